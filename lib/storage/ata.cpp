// ATA PASS-THROUGH(16) over SCSI generic SG_IO: PIO data-in and data-out,
// the IDENTIFY DEVICE record and its printout, SMART on and off.
#include "ata_io.h"

#include "../platform/raii.h"

#include <varda/os.h>
#include <varda/print.h>

#include <fcntl.h>
#include <scsi/sg.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace varda::ata {
namespace {

using varda::MallocPtr;

// Codes returned by the data-in, identify and SMART entry points; kIoctlFailed is what exchange
// returns when the SG_IO call itself fails.
constexpr int kBadArg = 0x100001;
constexpr int kNotSupported = 0x100004;
constexpr int kNoMem = 0x100005;
constexpr int kOpenFailed = 0x100007;
constexpr int kIoctlFailed = 95;
// dc_ata_pio_data_out's own codes.
constexpr int kOutBadArg = 1;
// dc_ata_pio_data_out returns this when the path is too long or does not resolve.
constexpr int kOutBadPath = 93;

// SG_IO timeouts in milliseconds: 100 ms for IDENTIFY DEVICE and 50 s for the SMART enable and
// disable command.
constexpr uint32_t kIdentifyTimeoutMs = 100;
constexpr uint32_t kSmartTimeoutMs = 50000;
// The sense buffer must reach at least byte 21, the last register byte read from the return
// descriptor.
constexpr unsigned kSenseLen = 32;
// Driver status that only says sense data came back.
constexpr unsigned kDriverSense = 0x08;

// exchange issues SG_IO, so the library's exported request code must equal the kernel's.
static_assert(DC_ATA_SG_IO == SG_IO);
// regs_from_sense treats dc_ata_regs as seven consecutive bytes starting at feature, so the struct
// must have no padding or extra fields.
static_assert(sizeof(dc_ata_regs) == 7);

enum class Dir { In, Out };

// The disk's registers in the ATA Status Return descriptor of descriptor
// sense data (response code 0x72, descriptor 0x09 at byte 8).
constexpr std::array<unsigned, 7> kSenseRegOffset = {11, 13, 15, 17, 19, 20, 21};

// Copies by position: the i-th offset fills the i-th byte of the struct. The returned error byte
// lands in feature and the status byte (offset 21) lands in command, which is where taken() looks
// for ERR and DF. Callers check completed to know whether these bytes came from a real descriptor.
void regs_from_sense(dc_ata_regs *regs, const std::array<uint8_t, kSenseLen> &sense)
{
    uint8_t *r = &regs->feature;
    for (std::size_t i = 0; i < kSenseRegOffset.size(); ++i)
        r[i] = sense[kSenseRegOffset[i]];
}

bool has_return_descriptor(const std::array<uint8_t, kSenseLen> &sense, unsigned char written)
{
    // The bytes count only when the kernel wrote at least 22 sense bytes (so offset 21 is real),
    // the response code with its top bit masked is descriptor format 0x72, and the first
    // descriptor is type 0x09.
    return written >= 22 && (sense[0] & 0x7F) == 0x72 && sense[8] == 0x09;
}

// One command: build the request, issue it, copy the returned registers.
// Returns 0 or kIoctlFailed; `completed` tells whether the disk answered.
int exchange(int fd, dc_ata_regs *regs, void *buf, uint32_t size, uint32_t timeout_ms, Dir dir, bool *completed)
{
    // Zeroing the header, cdb and sense buffers keeps the extend bit and the high-order register
    // bytes at zero, so a 28-bit command is sent.
    sg_io_hdr_t io;
    std::array<uint8_t, 16> cdb{};
    std::array<uint8_t, kSenseLen> sense{};
    std::memset(&io, 0, sizeof io);

    cdb[0] = 0x85;  // ATA PASS-THROUGH(16)
    // Protocol PIO data-in (4) or data-out (5); the flags ask for the
    // registers back (check condition) and count the transfer in blocks
    // given by the sector count field.
    cdb[1] = dir == Dir::In ? 0x08 : 0x0A;
    // 0x2E and 0x26 differ only in bit 3, the direction toward the host. The protocol sits in bits
    // 1-4 of byte 1, so 4 becomes 0x08 and 5 becomes 0x0A.
    cdb[2] = dir == Dir::In ? 0x2E : 0x26;
    // Each register goes in the low byte of its two-byte field, and the high bytes stay zero.
    cdb[4] = regs->feature;
    cdb[6] = regs->count;
    cdb[8] = regs->lba_low;
    cdb[10] = regs->lba_mid;
    cdb[12] = regs->lba_high;
    cdb[13] = regs->device;
    cdb[14] = regs->command;

    // 'S' marks the header as the SCSI generic v3 interface.
    io.interface_id = 'S';
    io.dxfer_direction = dir == Dir::In ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    io.cmd_len = static_cast<unsigned char>(cdb.size());
    io.mx_sb_len = static_cast<unsigned char>(sense.size());
    io.dxfer_len = size;
    io.dxferp = buf;
    io.cmdp = cdb.data();
    io.sbp = sense.data();
    io.timeout = timeout_ms;

    // On ioctl failure the registers are filled with 0xFF, so taken() sees ERR and DF set and
    // rejects the command. completed is not written here, so it stays false in an OutResult.
    if (dc_ioctl3(fd, SG_IO, &io) == -1) {
        std::memset(regs, 0xFF, sizeof *regs);
        return kIoctlFailed;
    }
    regs_from_sense(regs, sense);
    // completed requires no host error, no driver error beyond the sense-returned flag, and a
    // genuine return descriptor; a check-condition reply with registers still counts.
    if (completed != nullptr)
        *completed = io.host_status == 0 && (io.driver_status & ~kDriverSense) == 0 &&
                     has_return_descriptor(sense, io.sb_len_wr);
    return 0;
}

// A disk path as the operations take it: at most DC_PATH_MAX characters
// that resolve.
bool resolve(const char *dev, std::array<char, DC_PATH_MAX + 1> &out)
{
    // strnlen stops at DC_PATH_MAX + 1, so an over-long name is rejected without scanning further.
    // realpath then follows links and fails for a path that does not exist.
    if (strnlen(dev, DC_PATH_MAX + 1) > DC_PATH_MAX)
        return false;
    return ::realpath(dev, out.data()) != nullptr;
}

// Reads word n in little-endian order: bytes 0x34, 0x12 at offsets 2n and 2n+1 give 0x1234.
uint16_t word(const uint8_t *raw, unsigned n) { return static_cast<uint16_t>(raw[2 * n] | raw[2 * n + 1] << 8); }

// ATA strings hold the first character of each pair in the word's high
// byte; trailing blanks are padding.
void ata_string(char *dst, const uint8_t *src, unsigned len)
{
    // Swaps each byte pair, so source bytes 'b','A' become "Ab".
    for (unsigned i = 0; i + 1 < len; i += 2) {
        dst[i] = static_cast<char>(src[i + 1]);
        dst[i + 1] = static_cast<char>(src[i]);
    }
    if (len % 2 != 0)
        dst[len - 1] = static_cast<char>(src[len - 1]);
    // Replaces trailing blanks with NUL, working from the end back to the first non-blank; an
    // all-blank field becomes all NUL.
    for (unsigned i = len; i > 0 && dst[i - 1] == ' '; --i)
        dst[i - 1] = '\0';
}

void decode_identify(const uint8_t *raw, dc_ata_identify_info *out)
{
    // Strings start at byte 2 * word; the serial number at word 10 spans bytes 20 to 39.
    out->cylinders = word(raw, 1);
    out->heads = word(raw, 3);
    out->sectors_per_track = word(raw, 6);
    ata_string(out->serial_no, raw + 2 * 10, 20);
    ata_string(out->firmware_ver, raw + 2 * 23, 8);
    ata_string(out->model_no, raw + 2 * 27, 40);
    out->sector_num_per_rwm = static_cast<uint8_t>(word(raw, 47));
    out->current_valid = word(raw, 53) & 1;
    out->cycle_time_valid = (word(raw, 53) >> 1) & 1;
    out->current_cylinders = word(raw, 54);
    out->current_heads = word(raw, 55);
    out->current_sectors_per_track = word(raw, 56);
    // 32-bit values are stored low word first: word 57 = 0x5000 and word 58 = 0x0003 give 0x35000.
    out->current_total_sectors = word(raw, 57) | static_cast<uint32_t>(word(raw, 58)) << 16;
    // Word 59 holds the current multiple-sector setting in its low byte and its valid flag in bit
    // 8.
    out->multiple_sector_valid = (word(raw, 59) >> 8) & 1;
    out->setting_sector_num_per_rwm = static_cast<uint8_t>(word(raw, 59));
    out->user_addrable_sectors = word(raw, 60) | static_cast<uint32_t>(word(raw, 61)) << 16;
    out->multi_dma_support = static_cast<uint8_t>(word(raw, 63));
    out->multi_dma_active = static_cast<uint8_t>(word(raw, 63) >> 8);
    out->advanced_pio_support = static_cast<uint8_t>(word(raw, 64));
    out->multi_dma_cycle_time_min = word(raw, 65);
    out->multi_dma_cycle_time_suggest = word(raw, 66);
    out->pio_cycle_time_min = word(raw, 67);
    out->pio_cycle_time_min_with_fc = word(raw, 68);
    out->major_ver = word(raw, 80);
    out->minor_ver = word(raw, 81);
    out->command_support = word(raw, 82);
    out->security_status = word(raw, 128);
}

}  // namespace

OutResult pio_data_out(const char *dev, dc_ata_regs *regs, const void *data, uint32_t size, uint32_t timeout_ms)
{
    if (dev == nullptr || regs == nullptr)
        return {kOutBadArg, false};
    std::array<char, DC_PATH_MAX + 1> path{};
    if (!resolve(dev, path))
        return {kOutBadPath, false};
    // O_NOFOLLOW is applied to the already resolved path.
    const int fd = dc_open2(path.data(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return {kOutBadArg, false};
    OutResult r;
    // The request's data pointer is not const, but the disk only reads it.
    r.rc = exchange(fd, regs, const_cast<void *>(data), size, timeout_ms, Dir::Out, &r.completed);
    ::close(fd);
    return r;
}

OutResult pio_data_in(const char *dev, dc_ata_regs *regs, void *buf, uint32_t size, uint32_t timeout_ms)
{
    // A null or empty buffer is rejected before the device is touched; both a path failure and an
    // open failure report kOpenFailed.
    if (dev == nullptr || regs == nullptr || buf == nullptr || size == 0)
        return {kBadArg, false};
    std::array<char, DC_PATH_MAX + 1> path{};
    if (!resolve(dev, path))
        return {kOpenFailed, false};
    const int fd = dc_open2(path.data(), O_RDONLY | O_NOFOLLOW);
    if (fd == -1)
        return {kOpenFailed, false};
    // Zeroing first means any bytes the disk does not supply read back as zero.
    std::memset(buf, 0, size);
    OutResult r;
    r.rc = exchange(fd, regs, buf, size, timeout_ms, Dir::In, &r.completed);
    dc_close(fd);
    return r;
}

// raw, when given, must hold DC_ATA_SECTOR_SIZE bytes and receives the undecoded sector; otherwise
// a private buffer is used and freed on return.
int read_identify(const char *dev, dc_ata_identify_info *out, void *raw)
{
    MallocPtr<uint8_t> buf(static_cast<uint8_t *>(std::calloc(1, DC_ATA_SECTOR_SIZE)));
    if (!buf) {
        std::printf("buff malloc fail\r\n");
        return kNoMem;
    }
    // out is cleared first, so a failed read leaves zeros rather than stale values.
    std::memset(out, 0, sizeof *out);
    void *dest = raw != nullptr ? raw : buf.get();
    dc_ata_regs regs{0, 1, 0, 0, 0, 0, DC_ATA_CMD_IDENTIFY};
    // Goes through the C wrapper, so only the return code is kept.
    const int rc = dc_ata_scsi_pio_data_in(dev, &regs, dest, DC_ATA_SECTOR_SIZE, kIdentifyTimeoutMs);
    if (rc != 0)
        return rc;
    decode_identify(static_cast<const uint8_t *>(dest), out);
    return 0;
}

}  // namespace varda::ata

using namespace varda::ata;

extern "C" {

int dc_ata_scsi_pio_data_in(const char *dev, dc_ata_regs *regs, void *buf, uint32_t size, uint32_t timeout_ms)
{
    // Drops the completed flag; callers that need it call pio_data_in directly.
    return pio_data_in(dev, regs, buf, size, timeout_ms).rc;
}

int dc_ata_pio_data_out(const char *dev, dc_ata_regs *regs, const void *data, uint32_t size, uint32_t timeout_ms)
{
    return pio_data_out(dev, regs, data, size, timeout_ms).rc;
}

int dc_ata_scsi_read_identify_info(const char *dev, dc_ata_identify_info *out, void *raw)
{
    if (dev == nullptr || out == nullptr) {
        std::printf("%s: param is NULL\n", __func__);
        return kBadArg;
    }
    return read_identify(dev, out, raw);
}

int dc_ata_is_smart_enabled(const char *dev, unsigned char *enabled)
{
    if (dev == nullptr || enabled == nullptr) {
        std::printf("%s: param is NULL\n", __func__);
        return kBadArg;
    }
    // IDENTIFY is read into this buffer so that words 85 and 87, which the decoded struct lacks,
    // can be read raw.
    MallocPtr<uint8_t> raw(static_cast<uint8_t *>(std::calloc(1, DC_ATA_SECTOR_SIZE)));
    if (!raw) {
        std::printf("raw_buff malloc fail\r\n");
        return kNoMem;
    }
    dc_ata_identify_info id;
    // Any failure of the read is reported as kNotSupported, including allocation and path errors.
    if (read_identify(dev, &id, raw.get()) != 0)
        return kNotSupported;
    // Words 85-87 are valid only when bits 15-14 of word 87 read 01.
    if ((word(raw.get(), 87) >> 14) != 1)
        return kNotSupported;
    *enabled = word(raw.get(), 85) & 1;
    return 0;
}

int dc_ata_enable_smart(const char *dev, int enable)
{
    if (dev == nullptr)
        return kBadArg;
    MallocPtr<uint8_t> buf(static_cast<uint8_t *>(std::calloc(1, DC_ATA_SECTOR_SIZE)));
    if (!buf) {
        std::printf("raw malloc fail\r\n");
        return kNoMem;
    }
    // The feature register selects DC_ATA_SMART_ENABLE for a nonzero enable and
    // DC_ATA_SMART_DISABLE for zero; the fixed values fill count, LBA and device.
    dc_ata_regs regs{static_cast<uint8_t>(enable != 0 ? DC_ATA_SMART_ENABLE : DC_ATA_SMART_DISABLE),
                     0x6B, 0x94, 0x4F, 0xC2, 0xA0, DC_ATA_CMD_SMART};
    // Returns the transfer's code as is; the disk's returned status is not examined.
    return dc_ata_scsi_pio_data_in(dev, &regs, buf.get(), DC_ATA_SECTOR_SIZE, kSmartTimeoutMs);
}

int dc_ata_printf_identify_info(const dc_ata_identify_info *info)
{
    if (info == nullptr)
        return kBadArg;
    const dc_ata_identify_info &i = *info;
    // Each helper right-aligns its label in 29 columns, then prints the value in decimal, hex or
    // both.
    auto dec_hex = [](const char *label, unsigned v) { dc_mml_scmd_printf("%29s : %u = 0x%x\n", label, v, v); };
    auto hex_dec = [](const char *label, unsigned v) { dc_mml_scmd_printf("%29s : 0x%x = %u\n", label, v, v); };
    auto hex = [](const char *label, unsigned v) { dc_mml_scmd_printf("%29s : 0x%x\n", label, v); };
    auto dec = [](const char *label, unsigned v) { dc_mml_scmd_printf("%29s : %u\n", label, v); };
    auto str = [](const char *label, const char *v) { dc_mml_scmd_printf("%29s : %s\n", label, v); };

    dec_hex("cylinders", i.cylinders);
    dec("heads", i.heads);
    dec("sectors_per_track", i.sectors_per_track);
    str("serial_no", i.serial_no);
    str("firmware_ver", i.firmware_ver);
    str("model_no", i.model_no);
    dec("sector_num_per_rwm", i.sector_num_per_rwm);
    dec("current_valid", i.current_valid);
    dec("cycle_time_valid", i.cycle_time_valid);
    dec_hex("current_cylinders", i.current_cylinders);
    dec("current_heads", i.current_heads);
    dec("current_sectors_per_track", i.current_sectors_per_track);
    dec_hex("current_total_sectors", i.current_total_sectors);
    dec("multiple_sector_valid", i.multiple_sector_valid);
    dec("setting_sector_num_per_rwm", i.setting_sector_num_per_rwm);
    dc_mml_scmd_printf("     user_addrable_sectors : %u = 0x%x\n", i.user_addrable_sectors, i.user_addrable_sectors);
    hex("multi_dma_support", i.multi_dma_support);
    hex("multi_dma_active", i.multi_dma_active);
    // The timing words are printed only when bit 1 of word 53 marked them valid.
    if (i.cycle_time_valid != 0) {
        dec("advanced_pio_support", i.advanced_pio_support);
        dec("multi_dma_cycle_time_min", i.multi_dma_cycle_time_min);
        dec("multi_dma_cycle_time_suggest", i.multi_dma_cycle_time_suggest);
        dec("pio_cycle_time_min", i.pio_cycle_time_min);
        dec("pio_cycle_time_min_with_fc", i.pio_cycle_time_min_with_fc);
    }
    hex_dec("major_ver", i.major_ver);
    hex_dec("minor_ver", i.minor_ver);
    // The low four bits of command_support are each printed as a separate flag.
    dec("command_support_smart", i.command_support & 1);
    dec("command_support_security", (i.command_support >> 1) & 1);
    dec("command_support_remove", (i.command_support >> 2) & 1);
    dc_mml_scmd_printf("command_support_power_manange : %u\n", (i.command_support >> 3) & 1);
    hex("security_status", i.security_status);
    return 0;
}

}  // extern "C"
