// SATA cards by maker: the vendor table keyed by model prefix (SMART
// parser, status check, microcode download), the SMART parsers of the card
// families, the run-time table of firmware-family parsers, and the
// microcode download.
#include "ata_io.h"

#include "../platform/raii.h"

#include <varda/log.h>
#include <varda/os.h>
#include <varda/print.h>

#include <brakset.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using varda::MallocPtr;

extern "C" {
// The vendor table. Rows are filled from index 0 with no gaps, and a row counts as used when its
// prefix is non-empty. dc_ata_scsi_get_vender returns an index into this table, and the
// dispatchers read the row's parse, status and download slots.
dc_ata_vender_entry g_ata_vender_tbl[DC_ATA_VENDER_ROWS];
// Firmware-family parsers, filled from the front by dc_ata_reg_smart_parse_func. The first null
// slot ends the used part.
dc_ata_fw_parse_fn g_ata_smart_parse_tbl[DC_ATA_PARSE_TBL_SIZE];
}

namespace {

// The record crosses a C interface, so its size and these two offsets are pinned: a change to the
// layout fails the build instead of shifting what callers read.
static_assert(sizeof(dc_ata_smart_info) == 760);
static_assert(offsetof(dc_ata_smart_info, erase_total_count) == 224);
static_assert(offsetof(dc_ata_smart_info, raw) == 248);

// Failure codes this file hands back. Callers compare against these values.
constexpr int kBadArg = 0x100001;
constexpr int kNotSupported = 0x100004;
constexpr int kNoMem = 0x100005;
constexpr int kOpenFailed = 0x100007;
constexpr int kReadFailed = 0x100008;
constexpr int kIoctlFailed = 95;
// What the download functions give when they cannot allocate their buffer.
constexpr int kDownloadNoMem = 5;
constexpr dc_log_id kLog = 0x2000001;

// Longest prefix prefix_ok accepts. Its strnlen stops at kPrefixMax + 1, so a longer argument is
// never read to its end.
constexpr std::size_t kPrefixMax = 100;
// A prefix is stored with a destination limit of 30: 29 characters.
constexpr std::size_t kPrefixStore = 30;
// Milliseconds handed to the data-in and data-out calls: SMART reads, the single full-image
// transfer, and each chunk of the offset download.
constexpr uint32_t kSmartTimeoutMs = 50000;
constexpr uint32_t kFullSliceTimeoutMs = 1000;
constexpr uint32_t kOffsetTimeoutMs = 20;
// Bytes per transfer of the offset download. With 512-byte sectors, that is 32 sectors per
// command.
constexpr uint32_t kChunk = 0x4000;
// Sector counts and offsets of DOWNLOAD MICROCODE have 16 bits.
constexpr uint32_t kMaxImage = 0xFFFFu * DC_ATA_SECTOR_SIZE;

// Little-endian read of `bytes` bytes (at most 4) from raw[off]. The loop takes the highest byte
// first and shifts it up, so bytes 34 12 00 give 0x1234.
uint32_t le(const unsigned char *raw, unsigned off, unsigned bytes)
{
    uint32_t v = 0;
    for (unsigned i = bytes; i > 0; --i)
        v = v << 8 | raw[off + i - 1];
    return v;
}
// The same for up to 8 bytes, used for the 5- and 6-byte erase totals.
uint64_t le64(const unsigned char *raw, unsigned off, unsigned bytes)
{
    uint64_t v = 0;
    for (unsigned i = bytes; i > 0; --i)
        v = v << 8 | raw[off + i - 1];
    return v;
}

// A count one below the field size makes strncpy_s copy at most that many characters and
// terminate, so a longer name is cut to fit instead of rejected.
void set_controler(dc_ata_smart_info *out, const char *name)
{
    strncpy_s(out->controler, sizeof out->controler, name, sizeof out->controler - 1);
}

// SMART READ DATA.  A read the disk refused (SMART off, for one) or never
// answered brings no data: it fails, so that a zeroed block is not taken for
// the disk's figures.
int smart_read_data(const char *dev, unsigned char *raw)
{
    // Field order is feature, count, lba_low, lba_mid, lba_high, device, command, as the download
    // log prints them.
    dc_ata_regs regs{DC_ATA_SMART_READ_DATA, 0x6B, 0x94, 0x4F, 0xC2, 0xA0, DC_ATA_CMD_SMART};
    const varda::ata::OutResult r = varda::ata::pio_data_in(dev, &regs, raw, DC_ATA_SECTOR_SIZE, kSmartTimeoutMs);
    if (r.rc != 0)
        return r.rc;
    // A call that returned 0 may still have been refused or cut short. Only a completed command
    // that the disk took counts as data.
    return r.completed && varda::ata::taken(regs) ? 0 : kIoctlFailed;
}

// IDENTIFY into the record's raw block (the TDK parsers check the disk
// answers before they read its SMART data), then SMART READ DATA over it.
int identify_then_read(const char *dev, dc_ata_smart_info *out)
{
    dc_ata_identify_info id;
    // Identify data lands in out->raw and is then overwritten by the SMART block. Only the
    // identify's success is kept.
    int rc = varda::ata::read_identify(dev, &id, out->raw);
    if (rc != 0)
        return rc;
    return smart_read_data(dev, out->raw);
}

// The TDK parsers' start: arguments checked (a missing one named with
// `caller`), identify and SMART data read, controller named.
int tdk_read(const char *caller, const char *dev, dc_ata_smart_info *out)
{
    // The caller's name goes into the message, so the log tells which parser got the null
    // argument.
    if (dev == nullptr || out == nullptr) {
        std::printf("%s: param is NULL\n", caller);
        return kBadArg;
    }
    const int rc = identify_then_read(dev, out);
    if (rc != 0)
        return rc;
    set_controler(out, "TDK");
    return 0;
}

// The start of a parser that needs only the SMART data: arguments checked,
// data read, controller named.
int smart_only_read(const char *dev, dc_ata_smart_info *out, const char *controler)
{
    // Unlike tdk_read, this sends no IDENTIFY and prints nothing for a missing argument.
    if (dev == nullptr || out == nullptr)
        return kBadArg;
    const int rc = smart_read_data(dev, out->raw);
    if (rc != 0)
        return rc;
    set_controler(out, controler);
    return 0;
}

// An empty prefix matches any text.
bool prefix_matches(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool prefix_ok(const char *prefix) { return prefix != nullptr && strnlen(prefix, kPrefixMax + 1) <= kPrefixMax; }

// The first used row whose prefix begins with `prefix`.
dc_ata_vender_entry *first_row_beginning(const char *prefix)
{
    // The stored prefix must begin with the argument, so "GBDriver" reaches only the first row
    // that starts with it.
    for (dc_ata_vender_entry &row : g_ata_vender_tbl)
        if (row.prefix[0] != '\0' && prefix_matches(row.prefix, prefix))
            return &row;
    return nullptr;
}

// The disk's row, for the functions that dispatch through the table: 0 and
// the row, or the failure code after the message.
int row_of(const char *dev, const dc_ata_vender_entry **row)
{
    unsigned char index = DC_ATA_VENDER_NONE;
    const int rc = dc_ata_scsi_get_vender(dev, &index);
    // An index past the table becomes kNotSupported, so the row taken below stays in bounds. The
    // message is printed in both failure cases.
    if (rc != 0 || index >= DC_ATA_VENDER_ROWS) {
        std::printf("rc %d dc_ata_scsi_get_vender fail\n", rc);
        return rc != 0 ? rc : kNotSupported;
    }
    *row = &g_ata_vender_tbl[index];
    return 0;
}

// ---- microcode download -------------------------------------------------

bool image_len_ok(uint32_t len)
{
    // Zero is refused, and so is anything above 0xFFFF sectors, which the 16-bit count in
    // download_transfer cannot hold.
    if (len == 0 || len > kMaxImage) {
        dc_log_msg(kLog, "image length %u not in 1..%u\n", len, kMaxImage);
        return false;
    }
    return true;
}

// Rounds up to whole sectors. With 512-byte sectors, 1000 gives (1000+511)/512*512 = 1024, and
// 1024 stays 1024.
uint32_t padded(uint32_t len) { return (len + DC_ATA_SECTOR_SIZE - 1) / DC_ATA_SECTOR_SIZE * DC_ATA_SECTOR_SIZE; }

// The image padded to whole sectors with 0xFF.
int prepare_buffer(unsigned char *buf, uint32_t buf_len, const void *image, uint32_t len)
{
    // buf is the caller's unchecked malloc result. The null check sits here, where both download
    // functions share it.
    if (buf == nullptr) {
        dc_log_msg(kLog, "malloc failed\n");
        return kNoMem;
    }
    // The buffer is filled first and then copied into, so the bytes from len to buf_len keep 0xFF
    // as padding.
    if (memset_s(buf, buf_len, 0xFF, buf_len) != 0) {
        dc_log_msg(kLog, "memset_s failed\n");
        return kBadArg;
    }
    if (memcpy_s(buf, buf_len, image, len) != 0) {
        dc_log_msg(kLog, "memcpy_s failed\n");
        return kBadArg;
    }
    return 0;
}

// One DOWNLOAD MICROCODE transfer.  A transfer the disk did not take, or
// that never reached it, fails even where the raw data-out returns 0.
int download_transfer(const char *dev, uint8_t subcommand, const unsigned char *data, uint32_t len,
                      uint32_t offset, uint32_t timeout_ms)
{
    // Both values are counted in sectors, so len and offset are expected to be whole sectors.
    const uint32_t blocks = len / DC_ATA_SECTOR_SIZE;
    const uint32_t at = offset / DC_ATA_SECTOR_SIZE;
    // The sector count is split over count (low byte) and lba_low (high byte), and the sector
    // offset over lba_mid and lba_high. With 512-byte sectors, a 16 KiB chunk at byte 0x8000 sends
    // count 0x20, lba_low 0, lba_mid 0x40 and lba_high 0.
    dc_ata_regs regs{subcommand,
                     static_cast<uint8_t>(blocks & 0xFF),
                     static_cast<uint8_t>(blocks >> 8),
                     static_cast<uint8_t>(at & 0xFF),
                     static_cast<uint8_t>((at >> 8) & 0xFF),
                     0,
                     DC_ATA_CMD_DOWNLOAD_MCODE};
    const varda::ata::OutResult r = varda::ata::pio_data_out(dev, &regs, data, len, timeout_ms);
    // The call's own error is passed on as it is. A command that did not complete, or that the
    // disk did not take, becomes kIoctlFailed.
    if (r.rc != 0 || !r.completed || !varda::ata::taken(regs)) {
        // The registers are logged as the transfer left them.
        dc_log_msg(kLog, "download error, register status=%02X error=%02X\n", regs.command, regs.feature);
        return r.rc != 0 ? r.rc : kIoctlFailed;
    }
    dc_log_msg(kLog, "download success, register : er=%02x sc=%02x sn=%02x cl=%02x ch=%02x dh=%02x st=%02x]\n",
               regs.feature, regs.count, regs.lba_low, regs.lba_mid, regs.lba_high, regs.device, regs.command);
    return 0;
}

// ---- firmware-family parsers ---------------------------------------------

// The figures every family writes once its tag matched.
bool family_head(const dc_ata_identify_info *id, const unsigned char *raw, dc_ata_smart_info *out, const char *tag,
                 const char *controler)
{
    // Only the first three characters of the firmware version are compared. On a mismatch, nothing
    // in out is written.
    if (std::strncmp(id->firmware_ver, tag, 3) != 0)
        return false;
    set_controler(out, controler);
    // The erase figures sit at the same offsets for every family: 3-byte minimum and maximum at
    // 498 and 501, the chip at 504, and a 6-byte total at 505.
    out->erase_min_count = le(raw, 498, 3);
    out->erase_max_count = le(raw, 501, 3);
    out->erase_max_chip_no = raw[504];
    out->erase_total_count = le64(raw, 505, 6);
    out->extra_value = 0;
    return true;
}

// Tells a caller that this parser does not apply to the disk. It is distinct from kBadArg and from
// 1, the chip-count refusal.
constexpr int kTagMismatch = 4;

// rs3 and rs4 differ only in where the chip count is.
int rs_chips_with_totals(const dc_ata_identify_info *id, const unsigned char *raw, dc_ata_smart_info *out,
                         const char *tag, const char *controler, unsigned count_at)
{
    if (id == nullptr || raw == nullptr || out == nullptr)
        return kBadArg;
    if (!family_head(id, raw, out, tag, controler))
        return kTagMismatch;
    // The chip count is checked against DC_ATA_MAX_CHIPS before chip[] is indexed. When it is
    // refused, the head figures have already been written.
    out->chips_num = raw[count_at];
    if (out->chips_num > DC_ATA_MAX_CHIPS)
        return 1;
    for (unsigned i = 0; i < out->chips_num; ++i) {
        out->chip[i].sys_inv = le(raw, 388 + 2 * i, 2);
        // Every chip gets the same block figure, read from offset 448.
        out->chip[i].blocks = le(raw, 448, 4);
    }
    out->total_add_and_invalid_blocks = le(raw, 420, 4);
    out->total_logical_blocks = le(raw, 424, 4);
    out->used_logic_blocks = le(raw, 428, 4);
    return 0;
}

// ra8 and rs2: eight chips, figures in three tables.
int eight_chips(const dc_ata_identify_info *id, const unsigned char *raw, dc_ata_smart_info *out, const char *tag,
                const char *controler, unsigned erased_at, unsigned blocks_at, bool zero_first)
{
    if (id == nullptr || raw == nullptr || out == nullptr)
        return kBadArg;
    if (std::strncmp(id->firmware_ver, tag, 3) != 0)
        return kTagMismatch;
    // ra8 clears the whole record first. rs2 keeps the fields it does not set.
    if (zero_first)
        std::memset(out, 0, sizeof *out);
    // The tag was already checked above, so the result is not needed.
    family_head(id, raw, out, tag, controler);
    // Always eight chips. Each table holds 2-byte entries; the erased and block figures come from
    // the caller's offsets (402/418 for ra8, 418/450 for rs2).
    out->chips_num = 8;
    for (unsigned i = 0; i < 8; ++i) {
        out->chip[i].sys_inv = le(raw, 386 + 2 * i, 2);
        out->chip[i].erased = le(raw, erased_at + 2 * i, 2);
        out->chip[i].blocks = le(raw, blocks_at, 2);
    }
    return 0;
}

// ---- the table the library starts with -----------------------------------

struct Row {
    const char *prefix;
    dc_ata_smart_parse_fn parse;
};
struct Named {
    const char *prefix;
    dc_ata_mcode_download_fn download;
};

// Runs at load time, before main, so the table is ready for the first lookup without an init call.
__attribute__((constructor)) void fill_vender_table()
{
    std::memset(g_ata_vender_tbl, 0, sizeof g_ata_vender_tbl);
    // The parse list must come first: status and download registration only set slots on rows that
    // already exist. Its order also sets lookup priority, because dc_ata_scsi_get_vender takes the
    // first row whose prefix begins the model.
    const Row parsers[] = {
        {"SFSA", dc_vender_swissbit_scsi_get_smart_info},
        {"SHSLM", dc_vender_smart_scsi_get_smart_info},
        {"GBDriver GS1", dc_vender_tdk_scsi_get_smart_info},
        {"GBDriver SNS1", dc_vender_tdk_scsi_get_smart_info},
        {"GBDriver SDS1", dc_vender_tdk_scsi_get_smart_info},
        {"GBDriver CAS1", dc_vender_tdk_scsi_get_smart_info},
        {"GBDriver RS2", dc_vender_tdk_scsi_rs2_get_smart_info},
        {"GG5Z", dc_vender_swissbit_scsi_get_smart_info},
        {"MD651GE8JCE3S", dc_vender_slicon_md65_get_smart_info},
        {"MD619GE", dc_vender_slicon_md65_get_smart_info},
        {"MD619HECKDF4SA", dc_vender_slicon_md65_get_smart_info},
        {"MD651GE8LCE3S", dc_vender_slicon_md65_get_smart_info},
        {"IG5Z", dc_vender_swissbit_scsi_get_smart_info},
        {"SNS1", dc_vender_tdk_scsi_get_smart_info},
    };
    const char *const with_status[] = {"GBDriver GS1",  "GBDriver SNS1", "GBDriver SDS1", "GBDriver CAS1",
                                       "GBDriver RS2",  "MD651GE8JCE3S", "GG5Z"};
    const Named downloads[] = {
        {"SFSA", dc_ata_mcode_download_full_slice},
        {"SHSLM", dc_ata_mcode_download_full_slice},
        {"GBDriver", dc_ata_mcode_download_full_slice},
        {"GG5Z", dc_ata_mcode_download_offset},
        {"MD651GE8JCE3S", dc_ata_mcode_download_full_slice},
        {"MD619GE", dc_ata_mcode_download_full_slice},
        {"MD619HECKDF4SA", dc_ata_mcode_download_full_slice},
        {"MD651GE8LCE3S", dc_ata_mcode_download_full_slice},
        {"IG5Z", dc_ata_mcode_download_offset},
        {"SNS1", dc_ata_mcode_download_full_slice},
    };
    // Return codes are ORed only to learn whether every registration gave 0. The family parsers
    // are registered only in that case.
    int all = 0;
    for (const Row &r : parsers)
        all |= dc_ata_register_smart_parse_func(r.prefix, r.parse);
    for (const char *p : with_status)
        all |= dc_ata_register_smart_status_func(p, dc_vender_tdk_scsi_get_smart_status);
    for (const Named &d : downloads)
        all |= dc_ata_register_mcode_download_func(d.prefix, d.download);
    if (all == 0)
        dc_sata_rs_init();
}

// Sets one handler slot of the first row whose prefix begins with `prefix`.
template <auto Slot, typename Fn>
int set_row_function(const char *prefix, Fn fn)
{
    if (!prefix_ok(prefix) || fn == nullptr)
        return kBadArg;
    // Only one row is set, even when several begin with prefix. With no such row, kNotSupported is
    // returned.
    dc_ata_vender_entry *row = first_row_beginning(prefix);
    if (row == nullptr)
        return kNotSupported;
    // Slot is a pointer to member, so one template serves both the status and the download slot.
    row->*Slot = fn;
    return 0;
}

}  // namespace

extern "C" {

// ---- registration ---------------------------------------------------------

int dc_ata_register_smart_parse_func(const char *prefix, dc_ata_smart_parse_fn parse)
{
    if (!prefix_ok(prefix) || parse == nullptr)
        return kBadArg;
    std::size_t used = 0;
    // A used row that already begins with prefix means the prefix is covered, and the call
    // succeeds without touching that row. Registering "GBDriver" after "GBDriver GS1" adds
    // nothing.
    for (; used < DC_ATA_VENDER_ROWS && g_ata_vender_tbl[used].prefix[0] != '\0'; ++used)
        if (prefix_matches(g_ata_vender_tbl[used].prefix, prefix))
            return 0;  // already covered: rows are never replaced
    if (used == DC_ATA_VENDER_ROWS)
        return kNotSupported;
    dc_ata_vender_entry &row = g_ata_vender_tbl[used];
    // The prefix is stored with a limit of 30, so one of 30 to 100 characters passes prefix_ok but
    // fails here. The row is wiped so that it stays unused.
    if (strcpy_s(row.prefix, kPrefixStore, prefix) != 0) {
        std::memset(row.prefix, 0, sizeof row.prefix);
        return kBadArg;
    }
    // A row whose parse slot is null is skipped by dc_ata_scsi_get_vender.
    row.parse = parse;
    return 0;
}

int dc_ata_register_smart_status_func(const char *prefix, dc_ata_smart_status_fn status)
{
    return set_row_function<&dc_ata_vender_entry::status>(prefix, status);
}

int dc_ata_register_mcode_download_func(const char *prefix, dc_ata_mcode_download_fn download)
{
    return set_row_function<&dc_ata_vender_entry::download>(prefix, download);
}

int dc_ata_reg_smart_parse_func(dc_ata_fw_parse_fn parser)
{
    if (parser == nullptr)
        return kBadArg;
    // Slots fill from the front, so an already-registered parser is met before the first empty
    // slot. Registering it again returns 0 and adds nothing.
    for (dc_ata_fw_parse_fn &slot : g_ata_smart_parse_tbl) {
        if (slot == parser)
            return 0;
        if (slot == nullptr) {
            slot = parser;
            return 0;
        }
    }
    return kNotSupported;
}

int dc_sata_rs_init(void)
{
    // Return codes are ignored: a repeat gives 0, a full table gives kNotSupported, and either way
    // the init reports 0.
    dc_ata_reg_smart_parse_func(dc_sata_rs2_smart_parse);
    dc_ata_reg_smart_parse_func(dc_sata_rs3_smart_parse);
    dc_ata_reg_smart_parse_func(dc_sata_rs4_smart_parse);
    dc_ata_reg_smart_parse_func(dc_sata_ra8_smart_parse);
    return 0;
}

// ---- lookup and dispatch ------------------------------------------------

int dc_ata_scsi_get_vender(const char *dev, unsigned char *index)
{
    if (dev == nullptr || index == nullptr)
        return kBadArg;
    *index = DC_ATA_VENDER_NONE;
    // Identify needs a sector-sized raw buffer, though only the parsed model number is used here.
    MallocPtr<unsigned char> raw(static_cast<unsigned char *>(std::calloc(1, DC_ATA_SECTOR_SIZE)));
    if (!raw) {
        std::printf("raw_buff malloc fail\r\n");
        return kNoMem;
    }
    dc_ata_identify_info id;
    // Any identify failure, whatever its code, is reported as kNotSupported.
    if (varda::ata::read_identify(dev, &id, raw.get()) != 0)
        return kNotSupported;
    // Matching runs the other way from registration: the model must begin with the row's prefix,
    // and the first such row that has a parse wins.
    for (unsigned i = 0; i < DC_ATA_VENDER_ROWS; ++i) {
        const dc_ata_vender_entry &row = g_ata_vender_tbl[i];
        if (row.parse != nullptr && prefix_matches(id.model_no, row.prefix)) {
            *index = static_cast<unsigned char>(i);
            break;
        }
    }
    // Returns 0 even when no row matched. The index then stays DC_ATA_VENDER_NONE, and the caller
    // decides what to do.
    return 0;
}

int dc_ata_scsi_get_smart_info(const char *dev, dc_ata_smart_info *out)
{
    if (dev == nullptr || out == nullptr)
        return kBadArg;
    unsigned char index = DC_ATA_VENDER_NONE;
    int rc = dc_ata_scsi_get_vender(dev, &index);
    if (rc != 0)
        return rc;
    if (index == DC_ATA_VENDER_NONE) {
        std::printf("venderid is out of white list, terminate parsing\n");
        return kNotSupported;
    }
    // SMART is switched on when it reads as off or its state cannot be read. A failed switch is
    // only printed, and parsing goes on.
    unsigned char enabled = 0;
    rc = dc_ata_is_smart_enabled(dev, &enabled);
    if (rc != 0 || enabled == 0) {
        std::printf("rc %d isenable %d\n", rc, enabled);
        if (dc_ata_enable_smart(dev, 1) != 0)
            std::printf("%s enable smart failed\n", dev);
    }
    // Cleared before the parse, so fields a parser does not set read as 0, and the rs2 parser's
    // running totals start from 0.
    std::memset(out, 0, sizeof *out);
    const dc_ata_smart_parse_fn parse = g_ata_vender_tbl[index].parse;
    return parse != nullptr ? parse(dev, out) : kNotSupported;
}

int dc_ata_scsi_get_smart_status(const char *dev)
{
    if (dev == nullptr)
        return kBadArg;
    const dc_ata_vender_entry *row = nullptr;
    const int rc = row_of(dev, &row);
    if (rc != 0)
        return rc;
    // A row registered without a status function answers kNotSupported.
    if (row->status == nullptr) {
        std::printf("DC_ERR_NOT_SUPPORT \n");
        return kNotSupported;
    }
    return row->status(dev);
}

int dc_ata_mcode_download_buf(const char *dev, const void *image, uint32_t len)
{
    if (dev == nullptr || image == nullptr || len == 0)
        return kBadArg;
    const dc_ata_vender_entry *row = nullptr;
    const int rc = row_of(dev, &row);
    if (rc != 0)
        return rc;
    if (row->download == nullptr) {
        std::printf("DC_ERR_NOT_SUPPORT \n");
        return kNotSupported;
    }
    // The row's download function checks the upper bound and pads the image.
    return row->download(dev, image, len);
}

int dc_ata_printf_smart_info(const dc_ata_smart_info *info)
{
    if (info == nullptr)
        return kBadArg;
    const dc_ata_smart_info &s = *info;
    dc_mml_scmd_printf("%28s : %s\n", "controler", s.controler);
    dc_mml_scmd_printf("\n");
    dc_mml_scmd_printf("%28s : %u\n", "erase_max_chip_no", s.erase_max_chip_no);
    dc_mml_scmd_printf("%28s : %u\n", "erase_max_count", s.erase_max_count);
    dc_mml_scmd_printf("%28s : %u\n", "erase_min_count", s.erase_min_count);
    dc_mml_scmd_printf("%28s : %llu\n", "erase_total_count", static_cast<unsigned long long>(s.erase_total_count));
    dc_mml_scmd_printf("\n");
    dc_mml_scmd_printf("%28s : %u\n", "total_add_and_invalid_blocks", s.total_add_and_invalid_blocks);
    dc_mml_scmd_printf("%28s : %u\n", "total_logical_blocks", s.total_logical_blocks);
    dc_mml_scmd_printf("%28s : %u\n", "used_logic_blocks", s.used_logic_blocks);
    dc_mml_scmd_printf("\n");
    dc_mml_scmd_printf("chips_num : %u\n", s.chips_num);
    dc_mml_scmd_printf("---------------------------\n");
    // The header lines are printed before the count is checked. A count past the chip table prints
    // no chip lines and returns 1.
    if (s.chips_num > DC_ATA_MAX_CHIPS)
        return 1;
    for (unsigned i = 0; i < s.chips_num; ++i)
        dc_mml_scmd_printf("chip:%2u  sys.inv:%6u   erased:%6u     blocks:%6u\n", i, s.chip[i].sys_inv,
                           s.chip[i].erased, s.chip[i].blocks);
    return 0;
}

// ---- vendor parsers and status -------------------------------------------

int dc_vender_tdk_scsi_get_smart_info(const char *dev, dc_ata_smart_info *out)
{
    if (const int rc = tdk_read(__func__, dev, out); rc != 0)
        return rc;
    const unsigned char *raw = out->raw;
    // These cards report one chip. Erase minimum and maximum are 4 bytes and the total is 8 bytes,
    // at other offsets than the family parsers use.
    out->chips_num = 1;
    out->erase_max_chip_no = 1;
    out->erase_max_count = le(raw, 496, 4);
    out->erase_min_count = le(raw, 492, 4);
    out->erase_total_count = le64(raw, 500, 8);
    out->total_add_and_invalid_blocks = le(raw, 420, 4);
    out->total_logical_blocks = le(raw, 424, 4);
    out->used_logic_blocks = le(raw, 428, 4);
    return 0;
}

int dc_vender_tdk_scsi_rs2_get_smart_info(const char *dev, dc_ata_smart_info *out)
{
    if (const int rc = tdk_read(__func__, dev, out); rc != 0)
        return rc;
    const unsigned char *raw = out->raw;
    out->erase_max_chip_no = raw[504];
    out->erase_max_count = le(raw, 501, 3);
    out->erase_min_count = le(raw, 498, 3);
    out->erase_total_count = le64(raw, 505, 6);

    // One block figure, read from offset 450, serves every chip.
    const uint32_t blocks = le(raw, 450, 2);
    uint16_t count = 0;
    for (unsigned i = 0; i < DC_ATA_MAX_CHIPS; ++i) {
        dc_ata_chip_info &chip = out->chip[i];
        chip.sys_inv = le(raw, 386 + 2 * i, 2);
        chip.erased = le(raw, 418 + 2 * i, 2);
        // A chip counts only when either of its figures is non-zero, and only counted chips
        // receive the block figure.
        if (chip.sys_inv != 0 || chip.erased != 0) {
            chip.blocks = blocks;
            ++count;
        }
    }
    // With blocks at 1000 and three chips counted, total_logical_blocks is 3000.
    out->total_logical_blocks = blocks * count;
    // The totals run over the first `count` entries, as the cards report
    // their chips from the first one on.
    for (unsigned i = 0; i < count; ++i) {
        // The totals accumulate with +=, so out must start at zero. A chip with sys_inv 10 and
        // erased 200, at 1000 blocks, adds 10 here and 790 to used_logic_blocks.
        out->total_add_and_invalid_blocks += out->chip[i].sys_inv;
        out->used_logic_blocks += blocks - out->chip[i].sys_inv - out->chip[i].erased;
    }
    out->chips_num = static_cast<uint8_t>(count);
    return 0;
}

int dc_vender_smart_scsi_get_smart_info(const char *dev, dc_ata_smart_info *out)
{
    if (const int rc = smart_only_read(dev, out, "SMART"); rc != 0)
        return rc;
    const unsigned char *raw = out->raw;
    out->chips_num = 1;
    out->erase_max_chip_no = 1;
    // The minimum erase count is not read for this card; it is set to 0.
    out->erase_max_count = le(raw, 151, 2);
    out->erase_min_count = 0;
    out->erase_total_count = le64(raw, 103, 5);
    // The percentage at 283 of the figure at 79, rounded down. For example, 1000 and 25 give 250,
    // which leaves 750 for used_logic_blocks.
    out->extra_value = le(raw, 79, 2) * le(raw, 283, 2) / 100;
    out->used_logic_blocks = le(raw, 79, 2) - out->extra_value;
    return 0;
}

int dc_vender_slicon_md65_get_smart_info(const char *dev, dc_ata_smart_info *out)
{
    if (const int rc = smart_only_read(dev, out, "MD651GE8JCE3S"); rc != 0)
        return rc;
    const unsigned char *raw = out->raw;
    out->chips_num = 1;
    out->erase_max_chip_no = 1;
    out->erase_max_count = le(raw, 151, 2);
    out->erase_min_count = le(raw, 163, 2);
    // The total is read as 2 bytes here, narrower than the counters of the other cards.
    out->erase_total_count = le(raw, 139, 2);
    out->total_add_and_invalid_blocks = le(raw, 127, 2);
    out->used_logic_blocks = 0;
    out->extra_value = le(raw, 103, 2);
    return 0;
}

int dc_vender_swissbit_scsi_get_smart_info(const char *dev, dc_ata_smart_info *out)
{
    if (dev == nullptr || out == nullptr)
        return kBadArg;
    // Identify gets its own buffer, so it cannot overwrite the SMART block that is read into
    // out->raw below.
    MallocPtr<unsigned char> id_raw(static_cast<unsigned char *>(std::calloc(1, DC_ATA_SECTOR_SIZE)));
    if (!id_raw) {
        std::printf("raw_buff malloc fail\r\n");
        return kNoMem;
    }
    dc_ata_identify_info id;
    int rc = varda::ata::read_identify(dev, &id, id_raw.get());
    if (rc != 0)
        return rc;
    rc = smart_only_read(dev, out, "SWISSBIT");
    if (rc != 0)
        return rc;
    const unsigned char *raw = out->raw;
    out->chips_num = 1;
    out->erase_max_chip_no = 1;
    out->erase_max_count = le(raw, 86, 4);
    out->erase_min_count = le(raw, 94, 4);
    out->erase_total_count = le(raw, 78, 4);
    out->total_add_and_invalid_blocks = le(raw, 70, 4);
    out->extra_value = le(raw, 62, 4);
    return 0;
}

int dc_vender_tdk_scsi_get_smart_status(const char *dev)
{
    if (dev == nullptr)
        return kBadArg;
    MallocPtr<unsigned char> buf(static_cast<unsigned char *>(std::calloc(1, DC_ATA_SECTOR_SIZE)));
    if (!buf) {
        std::printf("raw malloc fail\r\n");
        return kNoMem;
    }
    // The answer is carried in the registers the disk hands back, not in the buffer.
    dc_ata_regs regs{DC_ATA_SMART_STATUS, 0x01, 0x00, 0x4F, 0xC2, 0xA0, DC_ATA_CMD_SMART};
    const int rc = dc_ata_scsi_pio_data_in(dev, &regs, buf.get(), DC_ATA_SECTOR_SIZE, kSmartTimeoutMs);
    if (rc != 0)
        return rc;
    // A refused command hands back the registers as they were sent: it
    // says nothing of the disk's health.
    if (!varda::ata::taken(regs))
        return kIoctlFailed;
    // The disk turns 4F/C2 into F4/2C when a threshold is exceeded.
    return regs.lba_mid == 0x4F && regs.lba_high == 0xC2 ? 0 : kNotSupported;
}

int dc_sata_rs4_smart_parse(const dc_ata_identify_info *id, const unsigned char raw[512], dc_ata_smart_info *out)
{
    // rs4 reads its chip count at 288 and rs3 at 286. The rest of the parse is shared.
    return rs_chips_with_totals(id, raw, out, "rs4", "RS4", 288);
}

int dc_sata_rs3_smart_parse(const dc_ata_identify_info *id, const unsigned char raw[512], dc_ata_smart_info *out)
{
    return rs_chips_with_totals(id, raw, out, "rs3", "RS3", 286);
}

int dc_sata_ra8_smart_parse(const dc_ata_identify_info *id, const unsigned char raw[512], dc_ata_smart_info *out)
{
    return eight_chips(id, raw, out, "ra8", "RA8", 402, 418, true);
}

int dc_sata_rs2_smart_parse(const dc_ata_identify_info *id, const unsigned char raw[512], dc_ata_smart_info *out)
{
    return eight_chips(id, raw, out, "rs2", "RS2", 418, 450, false);
}

// ---- microcode download ---------------------------------------------------

int dc_ata_mcode_download_full_slice(const char *dev, const void *image, uint32_t len)
{
    if (dev == nullptr || image == nullptr || !image_len_ok(len))
        return kBadArg;
    // buf owns the padded length and is freed on every return.
    const uint32_t total = padded(len);
    MallocPtr<unsigned char> buf(static_cast<unsigned char *>(std::malloc(total)));
    if (!buf)
        return kDownloadNoMem;
    const int rc = prepare_buffer(buf.get(), total, image, len);
    if (rc != 0)
        return rc;
    // The whole image goes in one transfer at offset 0.
    return download_transfer(dev, 0x07, buf.get(), total, 0, kFullSliceTimeoutMs);
}

int dc_ata_mcode_download_offset(const char *dev, const void *image, uint32_t len)
{
    if (dev == nullptr || image == nullptr || !image_len_ok(len))
        return kBadArg;
    const uint32_t total = padded(len);
    MallocPtr<unsigned char> buf(static_cast<unsigned char *>(std::malloc(total)));
    if (!buf)
        return kDownloadNoMem;
    int rc = prepare_buffer(buf.get(), total, image, len);
    if (rc != 0)
        return rc;
    // A total of 40960 is sent as chunks of 16384, 16384 and 8192 at offsets 0, 16384 and 32768.
    // The first failing chunk stops the loop, after the earlier chunks were already sent.
    for (uint32_t offset = 0; offset < total; offset += kChunk) {
        const uint32_t chunk = std::min(kChunk, total - offset);
        rc = download_transfer(dev, 0x03, buf.get() + offset, chunk, offset, kOffsetTimeoutMs);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int dc_ata_mcode_download(const char *dev, const char *image_file)
{
    if (dev == nullptr || image_file == nullptr)
        return kBadArg;
    MallocPtr<char> path(static_cast<char *>(std::calloc(1, DC_PATH_MAX)));
    if (!path) {
        dc_log_msg(kLog, "malloc path error.\n");
        return kBadArg;
    }
    // The length is checked before realpath, so an overlong name is refused early. A path that
    // does not resolve is also refused with kBadArg.
    if (strnlen(image_file, DC_PATH_MAX + 1) > DC_PATH_MAX || ::realpath(image_file, path.get()) == nullptr)
        return kBadArg;
    // fclose as the deleter closes the file on every early return.
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.get(), "rb"), std::fclose);
    if (!file) {
        dc_log_msg(kLog, "Open file fail errno<%d>\n", errno);
        return kOpenFailed;
    }
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return kNoMem;
    const long size = std::ftell(file.get());
    if (size < 0)
        return kNoMem;
    // Too big for the 16-bit sector count: refused before anything is sent.
    if (static_cast<unsigned long>(size) > kMaxImage) {
        dc_log_msg(kLog, "image length %ld above %u\n", size, kMaxImage);
        return kBadArg;
    }
    std::rewind(file.get());
    const auto len = static_cast<uint32_t>(size);
    const uint32_t total = padded(len);
    // An empty file gives a total of 0. One byte is allocated instead, and the read below is
    // skipped.
    MallocPtr<unsigned char> buf(static_cast<unsigned char *>(std::malloc(total == 0 ? 1 : total)));
    if (!buf)
        return kNoMem;
    std::memset(buf.get(), 0xFF, total);
    // Reads exactly len bytes, leaving the 0xFF padding after them.
    const std::size_t got = total == 0 ? 0 : std::fread(buf.get(), 1, len, file.get());
    // A file that shrank under us, or could not be read, is not sent.
    if (got == 0 || got != len) {
        // An empty file, a short read and a read error all end here, before anything is sent.
        dc_log_msg(kLog, "read %zu of %u bytes\n", got, len);
        return kReadFailed;
    }
    file.reset();
    // Unlike dc_ata_mcode_download_buf, there is no table lookup: this always uses the single
    // full-slice transfer.
    return download_transfer(dev, 0x07, buf.get(), total, 0, kFullSliceTimeoutMs);
}

}  // extern "C"
