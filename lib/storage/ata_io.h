// The one SG_IO exchange behind the PIO operations, shared with the
// microcode download, which needs to know whether a transfer really reached
// the disk and was taken.
#pragma once

#include <varda/ata.h>

namespace varda::ata {

// How a PIO data-out ended, beyond what dc_ata_pio_data_out returns.
struct OutResult {
    int rc = 0;             // as dc_ata_pio_data_out
    bool completed = false; // the reply carried the disk's registers, no host or driver failure
};

// dc_ata_pio_data_out, telling also whether the transfer completed.
OutResult pio_data_out(const char *dev, dc_ata_regs *regs, const void *data, uint32_t size, uint32_t timeout_ms);

// dc_ata_scsi_pio_data_in, telling also whether the transfer completed.
OutResult pio_data_in(const char *dev, dc_ata_regs *regs, void *buf, uint32_t size, uint32_t timeout_ms);

// ATA status bits that say the disk did not take a command.
inline constexpr uint8_t kStatusErr = 0x01;
inline constexpr uint8_t kStatusDeviceFault = 0x20;

// Whether the disk took the command: its returned status shows neither an
// error nor a device fault.
inline bool taken(const dc_ata_regs &regs) { return (regs.command & (kStatusErr | kStatusDeviceFault)) == 0; }

// The IDENTIFY DEVICE read into `raw` (512 bytes) and decoded into `out`.
int read_identify(const char *dev, dc_ata_identify_info *out, void *raw);

}  // namespace varda::ata
