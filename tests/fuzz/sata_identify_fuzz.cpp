// The SATA disk's IDENTIFY DEVICE data from arbitrary bytes, through SG_IO
// to the simulated disk: the read, its decoding into the record, and the
// SMART-enabled test.  The oracle decodes the data the caller got back from
// the IDENTIFY layout (256 little-endian words; strings of byte-swapped
// pairs with trailing blanks cut; numbers and bits from their words) and
// checks the record field by field, and that the SMART-enabled answer is
// the disk's own only when bits 15-14 of word 87 read 01.
//
// Input: flags (1 byte: bit 0 SMART enabled on the disk), then the
// IDENTIFY data (up to 512 bytes; the rest zero).
#include <varda/ata.h>

#include <varda_sim/board.h>
#include <varda_sim/sata.h>

#include <cstring>
#include <string>

#include "fuzz.h"

namespace {

using varda::sim::Board;
using varda::sim::SataDisk;

constexpr const char *kDisk = "/dev/sda";
constexpr int kNotSupported = 0x100004;

unsigned w(const std::uint8_t *raw, unsigned n) { return raw[2 * n] | raw[2 * n + 1] << 8; }

std::string ata_text(const std::uint8_t *raw, unsigned first_word, unsigned chars)
{
    std::string s;
    for (unsigned i = 0; i < chars; i += 2) {
        s += static_cast<char>(raw[2 * first_word + i + 1]);
        s += static_cast<char>(raw[2 * first_word + i]);
    }
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The field as a C string, and nothing but zeros after it.
void check_text(const char *field, std::size_t size, const std::string &want, const char *name)
{
    const std::string got(field, size);
    FUZZ_CHECK(got.compare(0, want.size(), want) == 0 && got.find_first_not_of('\0', want.size()) == std::string::npos,
               "%s differs", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static SataDisk &disk = Board::instance().emplace<SataDisk>(kDisk);
    varda_fuzz::Input in(data, size);
    const bool smart_on = in.take_bool();
    const auto page = in.bytes(512);
    disk.identify.fill(0);
    std::copy(page.begin(), page.end(), disk.identify.begin());
    disk.smart_enabled = smart_on;
    // The disk's records of this input only, so that memory stays flat
    // over a long run.
    disk.log.clear();
    disk.ioctl_log.clear();

    std::uint8_t raw[512];
    dc_ata_identify_info info;
    std::memset(&info, 0x5A, sizeof info);
    FUZZ_CHECK(dc_ata_scsi_read_identify_info(kDisk, &info, raw) == 0, "IDENTIFY refused");
    // What the disk returned: the data given, with its SMART bit and checksum.
    for (unsigned n = 0; n < 255; ++n)
        FUZZ_CHECK(w(raw, n) == (n == 85 ? (w(disk.identify.data(), 85) & ~1u) | smart_on : w(disk.identify.data(), n)),
                   "word %u of the reply", n);

    check_text(info.serial_no, sizeof info.serial_no, ata_text(raw, 10, 20), "serial number");
    check_text(info.firmware_ver, sizeof info.firmware_ver, ata_text(raw, 23, 8), "firmware version");
    check_text(info.model_no, sizeof info.model_no, ata_text(raw, 27, 40), "model number");
    const struct {
        unsigned got, want;
        const char *name;
    } fields[] = {
        {info.cylinders, w(raw, 1), "cylinders"},
        {info.heads, w(raw, 3), "heads"},
        {info.sectors_per_track, w(raw, 6), "sectors per track"},
        {info.sector_num_per_rwm, w(raw, 47) & 0xFF, "sectors per multiple"},
        {info.current_valid, w(raw, 53) & 1, "current valid"},
        {info.cycle_time_valid, (w(raw, 53) >> 1) & 1, "cycle time valid"},
        {info.current_cylinders, w(raw, 54), "current cylinders"},
        {info.current_heads, w(raw, 55), "current heads"},
        {info.current_sectors_per_track, w(raw, 56), "current sectors per track"},
        {info.current_total_sectors, w(raw, 57) | w(raw, 58) << 16, "current total sectors"},
        {info.multiple_sector_valid, (w(raw, 59) >> 8) & 1, "multiple sector valid"},
        {info.setting_sector_num_per_rwm, w(raw, 59) & 0xFF, "multiple sector setting"},
        {info.user_addrable_sectors, w(raw, 60) | w(raw, 61) << 16, "user addressable sectors"},
        {info.multi_dma_support, w(raw, 63) & 0xFF, "multiword DMA support"},
        {info.multi_dma_active, w(raw, 63) >> 8, "multiword DMA active"},
        {info.advanced_pio_support, w(raw, 64) & 0xFF, "advanced PIO"},
        {info.multi_dma_cycle_time_min, w(raw, 65), "DMA cycle minimum"},
        {info.multi_dma_cycle_time_suggest, w(raw, 66), "DMA cycle suggested"},
        {info.pio_cycle_time_min, w(raw, 67), "PIO cycle minimum"},
        {info.pio_cycle_time_min_with_fc, w(raw, 68), "PIO cycle with flow control"},
        {info.major_ver, w(raw, 80), "major version"},
        {info.minor_ver, w(raw, 81), "minor version"},
        {info.command_support, w(raw, 82), "command sets"},
        {info.security_status, w(raw, 128), "security status"},
    };
    for (const auto &f : fields)
        FUZZ_CHECK(f.got == f.want, "%s: %u, the data gives %u", f.name, f.got, f.want);

    unsigned char enabled = 0x77;
    const int rc = dc_ata_is_smart_enabled(kDisk, &enabled);
    if (w(raw, 87) >> 14 == 1)
        FUZZ_CHECK(rc == 0 && enabled == smart_on, "SMART test gave %d/%u, disk %d", rc, enabled, smart_on);
    else
        FUZZ_CHECK(rc == kNotSupported && enabled == 0x77, "SMART test with word 87 0x%x gave %d", w(raw, 87), rc);
    return 0;
}
