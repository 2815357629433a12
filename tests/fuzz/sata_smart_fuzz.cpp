// SMART READ DATA from arbitrary bytes, through SG_IO to the simulated SATA
// disk: the vendor lookup by model prefix, the SMART information with the
// row's parser, the status check, the four firmware-family parsers and the
// printer.  The oracle knows the library's starting vendor table and each
// parser's figures (little-endian values at fixed byte offsets of the
// 512-byte block), and checks the record field by field: the row the model
// selects, every figure from its offsets, chip entries only where the format
// fills them, the raw block as the disk returned it, and a block the disk
// refused to send never reported as read.  SMART data carry no check the
// library applies: a page with any checksum or revision is parsed alike.
//
// Input: flags (1 byte: bits 0-3 the model, a table prefix or, from 14 on,
// the text that follows; bit 4 SMART on at the start; bit 5 the disk aborts
// SMART READ DATA; bit 6 the disk aborts SMART ENABLE; bit 7 the disk
// aborts RETURN STATUS), the firmware choice (1 byte: 0-3 a family tag and
// the text that follows, else the text alone), a model suffix (sized
// text), a firmware suffix (sized text), then the SMART block (up to 512
// bytes; the rest zero).
#include <varda/ata.h>
#include <varda/print.h>

#include <varda_sim/board.h>
#include <varda_sim/sata.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz.h"

namespace {

using varda::sim::Board;
using varda::sim::SataDisk;
using varda::sim::Sector;

constexpr const char *kDisk = "/dev/sda";
constexpr int kNotSupported = 0x100004;
constexpr unsigned kNoRow = 0xFF;
constexpr unsigned kMaxChips = 16;

enum class Parser { kTdk, kTdkRs2, kSmart, kMd65, kSwissbit };

// The rows the library starts with: prefix, parser, whether a status check.
struct Row {
    const char *prefix;
    Parser parser;
    bool status;
};
constexpr Row kRows[] = {
    {"SFSA", Parser::kSwissbit, false},        {"SHSLM", Parser::kSmart, false},
    {"GBDriver GS1", Parser::kTdk, true},      {"GBDriver SNS1", Parser::kTdk, true},
    {"GBDriver SDS1", Parser::kTdk, true},     {"GBDriver CAS1", Parser::kTdk, true},
    {"GBDriver RS2", Parser::kTdkRs2, true},   {"GG5Z", Parser::kSwissbit, true},
    {"MD651GE8JCE3S", Parser::kMd65, true},    {"MD619GE", Parser::kMd65, false},
    {"MD619HECKDF4SA", Parser::kMd65, false},  {"MD651GE8LCE3S", Parser::kMd65, false},
    {"IG5Z", Parser::kSwissbit, false},        {"SNS1", Parser::kTdk, false},
};
constexpr unsigned kRowCount = sizeof kRows / sizeof kRows[0];

const char *const kTags[] = {"rs2", "rs3", "rs4", "ra8"};

// LEn[o]: the little-endian value of `bytes` bytes from offset o.
uint64_t le(const Sector &p, unsigned o, unsigned bytes)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i)
        v |= uint64_t{p[o + i]} << (8 * i);
    return v;
}
uint32_t le32(const Sector &p, unsigned o, unsigned bytes) { return static_cast<uint32_t>(le(p, o, bytes)); }

void name(dc_ata_smart_info &r, const char *controler) { std::strncpy(r.controler, controler, sizeof r.controler - 1); }

// The record a row's parser gives for the block, from the format's table.
dc_ata_smart_info vendor_record(Parser parser, const Sector &p)
{
    dc_ata_smart_info r{};
    r.chips_num = 1;
    r.erase_max_chip_no = 1;
    switch (parser) {
    case Parser::kTdk:
        name(r, "TDK");
        r.erase_max_count = le32(p, 496, 4);
        r.erase_min_count = le32(p, 492, 4);
        r.erase_total_count = le(p, 500, 8);
        r.total_add_and_invalid_blocks = le32(p, 420, 4);
        r.total_logical_blocks = le32(p, 424, 4);
        r.used_logic_blocks = le32(p, 428, 4);
        break;
    case Parser::kTdkRs2: {
        name(r, "TDK");
        r.erase_max_chip_no = p[504];
        r.erase_max_count = le32(p, 501, 3);
        r.erase_min_count = le32(p, 498, 3);
        r.erase_total_count = le(p, 505, 6);
        const uint32_t blocks = le32(p, 450, 2);
        unsigned count = 0;
        for (unsigned i = 0; i < kMaxChips; ++i) {
            r.chip[i].sys_inv = le32(p, 386 + 2 * i, 2);
            r.chip[i].erased = le32(p, 418 + 2 * i, 2);
            if (r.chip[i].sys_inv != 0 || r.chip[i].erased != 0) {
                r.chip[i].blocks = blocks;
                ++count;
            }
        }
        r.chips_num = static_cast<uint8_t>(count);
        r.total_logical_blocks = blocks * count;
        for (unsigned i = 0; i < count; ++i) {
            r.total_add_and_invalid_blocks += r.chip[i].sys_inv;
            r.used_logic_blocks += blocks - r.chip[i].sys_inv - r.chip[i].erased;
        }
        break;
    }
    case Parser::kSmart:
        name(r, "SMART");
        r.erase_max_count = le32(p, 151, 2);
        r.erase_total_count = le(p, 103, 5);
        r.extra_value = le32(p, 79, 2) * le32(p, 283, 2) / 100;
        r.used_logic_blocks = le32(p, 79, 2) - r.extra_value;
        break;
    case Parser::kMd65:
        name(r, "MD651GE8JCE3S");
        r.erase_max_count = le32(p, 151, 2);
        r.erase_min_count = le32(p, 163, 2);
        r.erase_total_count = le(p, 139, 2);
        r.total_add_and_invalid_blocks = le32(p, 127, 2);
        r.extra_value = le32(p, 103, 2);
        break;
    case Parser::kSwissbit:
        name(r, "SWISSBIT");
        r.erase_max_count = le32(p, 86, 4);
        r.erase_min_count = le32(p, 94, 4);
        r.erase_total_count = le(p, 78, 4);
        r.total_add_and_invalid_blocks = le32(p, 70, 4);
        r.extra_value = le32(p, 62, 4);
        break;
    }
    std::memcpy(r.raw, p.data(), sizeof r.raw);
    return r;
}

// What a firmware-family parser leaves in `r` (which holds what the caller
// put there), and its result.
int family_record(unsigned family, const char *firmware, const Sector &p, dc_ata_smart_info &r)
{
    if (std::strncmp(firmware, kTags[family], 3) != 0)
        return 4;
    const bool ra8 = family == 3;
    if (ra8)
        std::memset(&r, 0, sizeof r);
    static const char *const controlers[] = {"RS2", "RS3", "RS4", "RA8"};
    name(r, controlers[family]);
    r.erase_min_count = le32(p, 498, 3);
    r.erase_max_count = le32(p, 501, 3);
    r.erase_max_chip_no = p[504];
    r.erase_total_count = le(p, 505, 6);
    r.extra_value = 0;
    if (family == 1 || family == 2) {
        r.chips_num = p[family == 2 ? 288 : 286];
        if (r.chips_num > kMaxChips)
            return 1;
        for (unsigned i = 0; i < r.chips_num; ++i) {
            r.chip[i].sys_inv = le32(p, 388 + 2 * i, 2);
            r.chip[i].blocks = le32(p, 448, 4);
        }
        r.total_add_and_invalid_blocks = le32(p, 420, 4);
        r.total_logical_blocks = le32(p, 424, 4);
        r.used_logic_blocks = le32(p, 428, 4);
        return 0;
    }
    r.chips_num = 8;
    for (unsigned i = 0; i < 8; ++i) {
        r.chip[i].sys_inv = le32(p, 386 + 2 * i, 2);
        r.chip[i].erased = le32(p, (ra8 ? 402 : 418) + 2 * i, 2);
        r.chip[i].blocks = le32(p, ra8 ? 418 : 450, 2);
    }
    return 0;
}

void check_record(const dc_ata_smart_info &got, const dc_ata_smart_info &want, const char *who)
{
    FUZZ_CHECK(std::memcmp(got.controler, want.controler, sizeof got.controler) == 0, "%s: controler %.16s",
               who, got.controler);
    const struct {
        uint64_t got, want;
        const char *name;
    } fields[] = {
        {got.chips_num, want.chips_num, "chips_num"},
        {got.erase_max_chip_no, want.erase_max_chip_no, "erase_max_chip_no"},
        {got.erase_max_count, want.erase_max_count, "erase_max_count"},
        {got.erase_min_count, want.erase_min_count, "erase_min_count"},
        {got.erase_total_count, want.erase_total_count, "erase_total_count"},
        {got.total_add_and_invalid_blocks, want.total_add_and_invalid_blocks, "total_add_and_invalid_blocks"},
        {got.total_logical_blocks, want.total_logical_blocks, "total_logical_blocks"},
        {got.used_logic_blocks, want.used_logic_blocks, "used_logic_blocks"},
        {got.extra_value, want.extra_value, "extra_value"},
    };
    for (const auto &f : fields)
        FUZZ_CHECK(f.got == f.want, "%s: %s is %llu, the block gives %llu", who, f.name,
                   static_cast<unsigned long long>(f.got), static_cast<unsigned long long>(f.want));
    for (unsigned i = 0; i < kMaxChips; ++i)
        FUZZ_CHECK(got.chip[i].sys_inv == want.chip[i].sys_inv && got.chip[i].erased == want.chip[i].erased &&
                       got.chip[i].blocks == want.chip[i].blocks,
                   "%s: chip %u is %u/%u/%u, the block gives %u/%u/%u", who, i, got.chip[i].sys_inv,
                   got.chip[i].erased, got.chip[i].blocks, want.chip[i].sys_inv, want.chip[i].erased,
                   want.chip[i].blocks);
    FUZZ_CHECK(std::memcmp(got.raw, want.raw, sizeof got.raw) == 0, "%s: raw block differs", who);
}

// The printer's lines: thirteen of head, then one per chip unless there are
// more than the record holds.
void check_printer(FILE *out, const dc_ata_smart_info &info)
{
    std::rewind(out);
    const int rc = dc_ata_printf_smart_info(&info);
    std::fflush(out);
    const long size = std::ftell(out);
    std::rewind(out);
    unsigned lines = 0;
    for (long i = 0; i < size; ++i)
        lines += std::fgetc(out) == '\n';
    const bool too_many = info.chips_num > kMaxChips;
    FUZZ_CHECK(rc == (too_many ? 1 : 0), "printer gave %d for %u chips", rc, info.chips_num);
    FUZZ_CHECK(lines == 13u + (too_many ? 0u : info.chips_num), "printer wrote %u lines for %u chips", lines,
               info.chips_num);
}

FILE *printer_output()
{
    static FILE *out = [] {
        FILE *f = std::tmpfile();
        dc_mml_scmd_printf_set(f);
        return f;
    }();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static SataDisk &disk = Board::instance().emplace<SataDisk>(kDisk);
    static FILE *const printed = printer_output();

    varda_fuzz::Input in(data, size);
    const auto flags = in.take<std::uint8_t>();
    const auto fw_choice = in.take<std::uint8_t>();
    const std::string model_suffix = in.sized_text();
    const std::string fw_suffix = in.sized_text();
    Sector page{};
    const auto block = in.bytes(page.size());
    std::copy(block.begin(), block.end(), page.begin());

    const unsigned model_choice = flags & 0x0F;
    const bool smart_on = (flags & 0x10) != 0;
    const bool read_aborts = (flags & 0x20) != 0;
    const bool enable_aborts = (flags & 0x40) != 0;
    const bool status_aborts = (flags & 0x80) != 0;

    varda::sim::SataIdentity identity;
    identity.model = (model_choice < kRowCount ? kRows[model_choice].prefix : "") + model_suffix;
    identity.firmware = (fw_choice < 4 ? kTags[fw_choice] : "") + fw_suffix;
    disk.identify = varda::sim::identify_page(identity);
    disk.smart = page;
    disk.thresholds.fill(0);
    disk.smart_enabled = smart_on;
    // The disk's records of this input only, so that memory stays flat
    // over a long run.
    disk.log.clear();
    disk.ioctl_log.clear();
    disk.faults_on.clear();
    if (read_aborts)
        disk.faults_on.push_back({SataDisk::Fault::kAbort, 0xB0, 0xD0, 0, 1});
    if (enable_aborts)
        disk.faults_on.push_back({SataDisk::Fault::kAbort, 0xB0, 0xD8, 0, 1});
    if (status_aborts)
        disk.faults_on.push_back({SataDisk::Fault::kAbort, 0xB0, 0xDA, 0, 1});

    // The model and firmware as the disk's IDENTIFY gives them (the IDENTIFY
    // target checks this decoding).
    dc_ata_identify_info id;
    FUZZ_CHECK(dc_ata_scsi_read_identify_info(kDisk, &id, nullptr) == 0, "IDENTIFY refused");
    unsigned row = kNoRow;
    for (unsigned i = 0; i < kRowCount && row == kNoRow; ++i)
        if (std::strncmp(id.model_no, kRows[i].prefix, std::strlen(kRows[i].prefix)) == 0)
            row = i;

    unsigned char index = 0x77;
    FUZZ_CHECK(dc_ata_scsi_get_vender(kDisk, &index) == 0, "lookup failed");
    FUZZ_CHECK(index == row, "model \"%s\" gave row %u, the table gives %u", id.model_no, index, row);

    dc_ata_smart_info info;
    std::memset(&info, 0x5A, sizeof info);
    const dc_ata_smart_info before = info;
    int rc = dc_ata_scsi_get_smart_info(kDisk, &info);
    if (row == kNoRow) {
        FUZZ_CHECK(rc == kNotSupported, "no row, yet SMART information gave %d", rc);
        FUZZ_CHECK(std::memcmp(&info, &before, sizeof info) == 0, "no row, yet the record was written");
    } else {
        // The read is refused when the disk aborts it or SMART stayed off.
        const bool refused = read_aborts || (!smart_on && enable_aborts);
        if (refused) {
            FUZZ_CHECK(rc != 0, "row %u: the disk refused SMART READ DATA, yet the parser reported success", row);
        } else {
            FUZZ_CHECK(rc == 0, "row %u: SMART information gave %d", row, rc);
            check_record(info, vendor_record(kRows[row].parser, page), kRows[row].prefix);
            check_printer(printed, info);
        }
    }

    // The status check: SMART is on now unless enabling failed.
    rc = dc_ata_scsi_get_smart_status(kDisk);
    if (row == kNoRow || !kRows[row].status)
        FUZZ_CHECK(rc == kNotSupported, "status without a check gave %d", rc);
    else if (status_aborts || (!smart_on && enable_aborts))
        FUZZ_CHECK(rc != 0, "row %u: the disk refused RETURN STATUS, yet it reported healthy", row);
    else
        FUZZ_CHECK(rc == 0, "row %u: status of a disk with no threshold gave %d", row, rc);

    // The firmware-family parsers on the same block.
    const dc_ata_fw_parse_fn families[] = {dc_sata_rs2_smart_parse, dc_sata_rs3_smart_parse, dc_sata_rs4_smart_parse,
                                           dc_sata_ra8_smart_parse};
    for (unsigned f = 0; f < 4; ++f) {
        dc_ata_smart_info got;
        std::memset(&got, 0x55, sizeof got);
        dc_ata_smart_info want = got;
        const int want_rc = family_record(f, id.firmware_ver, page, want);
        rc = families[f](&id, page.data(), &got);
        FUZZ_CHECK(rc == want_rc, "family %s with firmware \"%s\" gave %d, not %d", kTags[f], id.firmware_ver, rc,
                   want_rc);
        // Past its terminator the name's bytes are not the format's.
        FUZZ_CHECK(std::strncmp(got.controler, want.controler, sizeof got.controler) == 0,
                   "family %s: controler %.16s", kTags[f], got.controler);
        std::memcpy(want.controler, got.controler, sizeof want.controler);
        FUZZ_CHECK(std::memcmp(&got, &want, sizeof got) == 0, "family %s: record differs", kTags[f]);
        if (rc != 4)
            check_printer(printed, got);
    }
    return 0;
}
