// The SATA vendor table, the SMART parsers, the status check and the
// microcode download, against the simulated SATA disk.  Each test runs in
// a process of its own, so each starts with the table the library loads with.
#include <varda/ata.h>
#include <varda_sim/sata.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace varda::sim;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Return codes the library is expected to give, compared as plain numbers; 95, used throughout for
// failed commands, is written out where it appears.
constexpr int kBadArg = 0x100001;
constexpr int kNotSupported = 0x100004;
constexpr int kReadFailed = 0x100008;
// Every test talks to one simulated disk at this path, so each `make_disk` call puts a new disk
// under the same name that the library then opens.
constexpr const char *kDisk = "/dev/sda";

using Bytes = std::vector<uint8_t>;

// Writes the low `bytes` bytes of `v` into the sector least significant first; for example
// `put_le(p, 498, 3, 0x000102)` stores 02 01 00 at offsets 498 to 500. There is no bounds check,
// so `off + bytes` must stay inside the sector.
void put_le(Sector &s, unsigned off, unsigned bytes, uint64_t v)
{
    for (unsigned i = 0; i < bytes; ++i)
        s[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Each case calls this once and then works only through the returned reference, so the model,
// SMART page and faults it sets belong to that case alone. The library's row lookup matches
// against the model placed in the IDENTIFY page here.
SataDisk &make_disk(const std::string &model, const Sector &smart = Sector{}, const std::string &firmware = "1.0")
{
    SataDisk &d = Board::instance().emplace<SataDisk>(kDisk);
    SataIdentity id;
    id.model = model;
    id.firmware = firmware;
    d.identify = identify_page(id);
    d.smart = smart;
    return d;
}

// Lists the feature byte (cdb[4]) of each logged command whose command byte (cdb[14]) equals
// `command`, in the order sent. After an enable and then a read, `features_sent(d, 0xB0)` gives
// {0xD8, 0xD0}; an empty result means no such command reached the disk.
std::vector<uint8_t> features_sent(const SataDisk &d, uint8_t command)
{
    std::vector<uint8_t> out;
    for (const SataDisk::Command &c : d.log)
        if (c.cdb[14] == command)
            out.push_back(c.cdb[4]);
    return out;
}

// ---- the table the library loads with -------------------------------------

TEST(SataVendor, TableAtLoad)
{
    // Short names for the library's functions, so each expected row below fits on one line.
    const auto swissbit = dc_vender_swissbit_scsi_get_smart_info;
    const auto tdk = dc_vender_tdk_scsi_get_smart_info;
    const auto md65 = dc_vender_slicon_md65_get_smart_info;
    const auto status = dc_vender_tdk_scsi_get_smart_status;
    const auto full = dc_ata_mcode_download_full_slice;
    const auto offset = dc_ata_mcode_download_offset;
    // Expected rows in table order. Lookup takes the first row whose prefix starts the model, so
    // order matters: "GBDriver SNS1" is row 3, while a model that is just "SNS1 …" only matches
    // row 13.
    const dc_ata_vender_entry expect[] = {
        {"SFSA", swissbit, nullptr, full},
        {"SHSLM", dc_vender_smart_scsi_get_smart_info, nullptr, full},
        {"GBDriver GS1", tdk, status, full},
        {"GBDriver SNS1", tdk, status, nullptr},
        {"GBDriver SDS1", tdk, status, nullptr},
        {"GBDriver CAS1", tdk, status, nullptr},
        {"GBDriver RS2", dc_vender_tdk_scsi_rs2_get_smart_info, status, nullptr},
        {"GG5Z", swissbit, status, offset},
        {"MD651GE8JCE3S", md65, status, full},
        {"MD619GE", md65, nullptr, full},
        {"MD619HECKDF4SA", md65, nullptr, full},
        {"MD651GE8LCE3S", md65, nullptr, full},
        {"IG5Z", swissbit, nullptr, offset},
        {"SNS1", tdk, nullptr, full},
    };
    // Rows past the expected list must equal a value-initialised entry. `EXPECT_STREQ` counts two
    // null prefixes as equal, so empty rows pass.
    for (unsigned i = 0; i < DC_ATA_VENDER_ROWS; ++i) {
        SCOPED_TRACE(i);
        const dc_ata_vender_entry &row = g_ata_vender_tbl[i];
        const dc_ata_vender_entry empty{};
        const dc_ata_vender_entry &want = i < std::size(expect) ? expect[i] : empty;
        EXPECT_STREQ(row.prefix, want.prefix);
        EXPECT_EQ(row.parse, want.parse);
        EXPECT_EQ(row.status, want.status);
        EXPECT_EQ(row.download, want.download);
    }
    // The family parse table starts with four parsers, and every remaining slot in the array is
    // expected to be null.
    const dc_ata_fw_parse_fn families[DC_ATA_PARSE_TBL_SIZE] = {dc_sata_rs2_smart_parse, dc_sata_rs3_smart_parse,
                                                               dc_sata_rs4_smart_parse, dc_sata_ra8_smart_parse};
    EXPECT_THAT(g_ata_smart_parse_tbl, ElementsAreArray(families));
}

// Each case maps a model to the row index expected. Matching is a case-sensitive prefix test
// against whole row prefixes, so "sfsa", "" and the bare "GBDriver" or "MD619" find no row. They
// still return 0, with index 0xFF.
TEST(SataVendor, LookupByModelPrefix)
{
    struct Case {
        const char *model;
        unsigned index;
    } cases[] = {
        {"SFSA016GQ1AA1TO-I-DB", 0}, {"SHSLM 32G", 1},        {"GBDriver GS1 8GB", 2},  {"GBDriver SNS1 4G", 3},
        {"GBDriver SDS1", 4},        {"GBDriver CAS1 2G", 5}, {"GBDriver RS2 16GB", 6}, {"GG5ZXXX", 7},
        {"MD651GE8JCE3S", 8},        {"MD619GE-16G", 9},      {"MD619HECKDF4SA", 10},   {"MD651GE8LCE3S 1", 11},
        {"IG5Z", 12},                {"SNS1 8G", 13},         {"GBDriver", 0xFF},       {"MD619", 0xFF},
        {"", 0xFF},                  {"sfsa", 0xFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        make_disk(c.model);
        // Preset to a value no case expects, which proves the call writes the index on every path.
        unsigned char index = 0x11;
        EXPECT_EQ(dc_ata_scsi_get_vender(kDisk, &index), 0);
        EXPECT_EQ(index, c.index);
    }
    // No answer from the disk: no row, and a failure.
    make_disk("SFSA").faults.ioctl_errno = EIO;
    // When IDENTIFY fails with EIO the lookup returns kNotSupported and still writes 0xFF.
    unsigned char index = 0x11;
    EXPECT_EQ(dc_ata_scsi_get_vender(kDisk, &index), kNotSupported);
    EXPECT_EQ(index, 0xFF);
    // Null arguments are refused with kBadArg.
    EXPECT_EQ(dc_ata_scsi_get_vender(nullptr, &index), kBadArg);
    EXPECT_EQ(dc_ata_scsi_get_vender(kDisk, nullptr), kBadArg);
}

// Fakes that return distinct codes (0x77, 0x78, 0x79), so a dispatcher's return value shows which
// registered function it called.
int my_parse(const char *, dc_ata_smart_info *) { return 0x77; }
int my_status(const char *) { return 0x78; }
int my_download(const char *, const void *, uint32_t) { return 0x79; }
int my_family(const dc_ata_identify_info *, const unsigned char *, dc_ata_smart_info *) { return 0; }

TEST(SataVendor, Registration)
{
    // A prefix already covered by a row changes nothing, rows are never replaced.
    EXPECT_EQ(dc_ata_register_smart_parse_func("GBDriver", my_parse), 0);
    // "SFSA" is already a row prefix, so the call returns 0 without adding a row.
    EXPECT_EQ(dc_ata_register_smart_parse_func("SFSA", my_parse), 0);
    // Row 0 keeps its original parser, and row 14, the first empty one, stays empty.
    EXPECT_EQ(g_ata_vender_tbl[0].parse, dc_vender_swissbit_scsi_get_smart_info);
    EXPECT_EQ(g_ata_vender_tbl[14].prefix[0], '\0');

    // Prefix lengths chosen around the limit: 29 characters are accepted, while 30 and 101 are
    // refused with kBadArg.
    const std::string p29(29, 'P'), p30(30, 'Q'), p101(101, 'R');
    struct Case {
        const char *name;
        const char *prefix;
        dc_ata_smart_parse_fn parse;
        int rc;
    } cases[] = {
        {"null prefix", nullptr, my_parse, kBadArg},
        {"null function", "NEW", nullptr, kBadArg},
        {"101 characters", p101.c_str(), my_parse, kBadArg},
        {"30 characters", p30.c_str(), my_parse, kBadArg},
        {"29 characters", p29.c_str(), my_parse, 0},
    };
    // Only the 29-character case succeeds, and it is appended at row 14, the first free row.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dc_ata_register_smart_parse_func(c.prefix, c.parse), c.rc);
    }
    EXPECT_EQ(std::string(g_ata_vender_tbl[14].prefix), p29);
    EXPECT_EQ(g_ata_vender_tbl[14].parse, my_parse);

    // The new row works for lookup, status and download.
    make_disk(p29 + "X");
    // The disk's model is the 29-character prefix plus "X", so lookup lands on row 14, and status
    // and download can attach to that row.
    EXPECT_EQ(dc_ata_register_smart_status_func(p29.c_str(), my_status), 0);
    EXPECT_EQ(dc_ata_register_mcode_download_func(p29.c_str(), my_download), 0);
    // Each dispatcher passes back the registered function's own code unchanged: 0x78 for status,
    // 0x79 for download, 0x77 for parse.
    EXPECT_EQ(dc_ata_scsi_get_smart_status(kDisk), 0x78);
    const uint8_t image[4] = {1, 2, 3, 4};
    EXPECT_EQ(dc_ata_mcode_download_buf(kDisk, image, sizeof image), 0x79);
    dc_ata_smart_info info;
    EXPECT_EQ(dc_ata_scsi_get_smart_info(kDisk, &info), 0x77);

    // Status and download land on the first row beginning with the prefix, never a new one.
    EXPECT_EQ(dc_ata_register_smart_status_func("GBDriver", my_status), 0);
    // Rows 2 to 6 all begin with "GBDriver", but only row 2, the first of them, gets the new
    // status function.
    EXPECT_EQ(g_ata_vender_tbl[2].status, my_status);
    EXPECT_EQ(g_ata_vender_tbl[3].status, dc_vender_tdk_scsi_get_smart_status);
    // No row begins with "UNKNOWN", so status and download registration fail with kNotSupported
    // instead of adding a row.
    EXPECT_EQ(dc_ata_register_smart_status_func("UNKNOWN", my_status), kNotSupported);
    EXPECT_EQ(dc_ata_register_mcode_download_func("UNKNOWN", my_download), kNotSupported);
    EXPECT_EQ(dc_ata_register_smart_status_func(nullptr, my_status), kBadArg);
    EXPECT_EQ(dc_ata_register_mcode_download_func("SFSA", nullptr), kBadArg);

    // The 33rd row does not fit.
    for (int i = 15; i < 32; ++i)
        EXPECT_EQ(dc_ata_register_smart_parse_func(("ROW" + std::to_string(i)).c_str(), my_parse), 0);
    // The loop filled rows 15 to 31, which makes 32 rows, so a new prefix is refused with
    // kNotSupported.
    EXPECT_EQ(dc_ata_register_smart_parse_func("ROW32", my_parse), kNotSupported);
    // An already covered prefix still returns 0 with the table full, so that check needs no free
    // row.
    EXPECT_EQ(dc_ata_register_smart_parse_func("ROW20", my_parse), 0);  // covered

    // The run-time parse table: a duplicate changes nothing, 16 entries at most.
    EXPECT_EQ(dc_ata_reg_smart_parse_func(dc_sata_rs3_smart_parse), 0);
    // After `dc_sata_rs_init` returns, slot 4 is still null.
    EXPECT_EQ(dc_sata_rs_init(), 0);
    EXPECT_EQ(g_ata_smart_parse_tbl[4], nullptr);
    // A new parser goes into the first null slot, which is 4.
    EXPECT_EQ(dc_ata_reg_smart_parse_func(my_family), 0);
    EXPECT_EQ(g_ata_smart_parse_tbl[4], my_family);
    // Writes slots 5 to the end directly so that the table is full.
    for (unsigned i = 5; i < DC_ATA_PARSE_TBL_SIZE; ++i)
        g_ata_smart_parse_tbl[i] = my_family;  // stand-ins for the rest
    // A parser already present returns 0 even with no free slot.
    EXPECT_EQ(dc_ata_reg_smart_parse_func(dc_sata_rs2_smart_parse), 0);
    // A new parser, here a captureless lambda that converts to the function pointer type, is
    // refused with kNotSupported once every slot is taken.
    EXPECT_EQ(dc_ata_reg_smart_parse_func(
                  [](const dc_ata_identify_info *, const unsigned char *, dc_ata_smart_info *) { return 1; }),
              kNotSupported);
    EXPECT_EQ(dc_ata_reg_smart_parse_func(nullptr), kBadArg);
}

// ---- vendor parsers --------------------------------------------------------

struct ParserCase {
    // The model picks the vendor row, `page` is the SMART sector the simulated disk returns, and
    // `expect` holds the figures that row's parser must produce from it.
    const char *model;
    Sector page;
    dc_ata_smart_info expect;  // raw not compared here
    // True when the parser sends its own IDENTIFY before the SMART read. This sets the command
    // order checked in ParsersByRow and which command is made to fail in ParserFailures.
    bool identify_first;
};

// Builds an expected record from a zeroed one with all chip entries left zero; `strcpy` means each
// controller name must fit in the `controler` field.
dc_ata_smart_info record(const char *controler, uint8_t chips, uint8_t max_chip, uint32_t max, uint32_t min,
                         uint64_t total, uint32_t add_inv, uint32_t logical, uint32_t used, uint32_t extra)
{
    dc_ata_smart_info r{};
    std::strcpy(r.controler, controler);
    r.chips_num = chips;
    r.erase_max_chip_no = max_chip;
    r.erase_max_count = max;
    r.erase_min_count = min;
    r.erase_total_count = total;
    r.total_add_and_invalid_blocks = add_inv;
    r.total_logical_blocks = logical;
    r.used_logic_blocks = used;
    r.extra_value = extra;
    return r;
}

std::vector<ParserCase> parser_cases()
{
    std::vector<ParserCase> cases;
    {
        // Offsets 420, 424 and 428 feed add/invalid (77), logical (15000) and used (9000). Offset
        // 492 feeds min (100), 496 feeds max (5000), and the 8-byte value at 500 feeds the erase
        // total.
        Sector p{};
        put_le(p, 420, 4, 77);
        put_le(p, 424, 4, 15000);
        put_le(p, 428, 4, 9000);
        put_le(p, 492, 4, 100);
        put_le(p, 496, 4, 5000);
        put_le(p, 500, 8, 0x123456789AULL);
        seal(p);
        cases.push_back({"GBDriver GS1 8GB", p, record("TDK", 1, 1, 5000, 100, 0x123456789AULL, 77, 15000, 9000, 0),
                         true});
    }
    {
        // Chips 0 and 2 report, chip 1 reads zero: two chips counted, and
        // the totals run over entries 0 and 1.
        Sector p{};
        // Per-chip 16-bit fields: sys_inv from offset 386 and erased from offset 418, two bytes
        // per chip. The one block count at 450 applies to every chip.
        put_le(p, 386, 2, 10);
        put_le(p, 418, 2, 20);
        put_le(p, 390, 2, 30);
        put_le(p, 422, 2, 40);
        put_le(p, 450, 2, 2048);
        // Min and max are 3-byte values at 498 and 501, the max chip number is the byte at 504,
        // and the erase total is 6 bytes at 505.
        put_le(p, 498, 3, 0x000102);
        put_le(p, 501, 3, 0x030201);
        p[504] = 2;
        put_le(p, 505, 6, 0x0000A0B0C0D0ULL);
        seal(p);
        // Worked totals over entries 0 and 1: add/invalid = 10 + 0; logical = 2 × 2048 = 4096;
        // used = (2048 − 10 − 20) + (2048 − 0 − 0) = 4066. Chip 2's entry is still reported in
        // full.
        dc_ata_smart_info r = record("TDK", 2, 2, 0x030201, 0x000102, 0xA0B0C0D0ULL, 10, 4096,
                                     (2048 - 10 - 20) + 2048, 0);
        r.chip[0] = {10, 20, 2048};
        r.chip[2] = {30, 40, 2048};
        cases.push_back({"GBDriver RS2 16GB", p, r, true});
    }
    {
        // Thirty attributes with ids 1 to 30 and raw values of zero; the parsers pick fields by
        // attribute position in the page.
        SmartPage page;
        for (int k = 0; k < 30; ++k)
            page.attrs[k] = {static_cast<uint8_t>(k + 1), 0x0032, 100, 100, 0};
        page.attrs[6].raw = 1000;                // offset 79
        page.attrs[8].raw = 0x0102030405ULL;     // offset 103, 40 bits
        page.attrs[12].raw = 3000;               // offset 151
        page.attrs[23].raw = 25;                 // offset 283
        // SHSLM: max comes from attribute index 12 (3000), total from index 8, and extra is 10 ×
        // the raw of index 23 (25 → 250). Used is index 6 minus extra: 1000 − 250 = 750.
        cases.push_back({"SHSLM 32G", smart_page(page),
                         record("SMART", 1, 1, 3000, 0, 0x0102030405ULL, 0, 0, 1000 - 250, 250), false});
        // The same page is reused for the next case, so indexes 6, 12 and 23 still hold 1000, 3000
        // and 25.
        page.attrs[8].raw = 0x1234;   // 103
        page.attrs[10].raw = 0x2345;  // 127
        page.attrs[11].raw = 0x3456;  // 139
        page.attrs[13].raw = 0x0042;  // 163
        // MD65: max from index 12, min from index 13, total from index 11, add/invalid from index
        // 10, extra from index 8. Indexes 6 and 23 are ignored. The controller string is
        // "MD651GE8JCE3S" even though the model is "MD619GE-16G".
        cases.push_back({"MD619GE-16G", smart_page(page),
                         record("MD651GE8JCE3S", 1, 1, 3000, 0x42, 0x3456, 0x2345, 0, 0, 0x1234), false});
    }
    {
        Sector p{};
        put_le(p, 62, 4, 0x11111111);
        put_le(p, 70, 4, 0x22222222);
        put_le(p, 78, 4, 0x33333333);
        put_le(p, 86, 4, 0x44444444);
        put_le(p, 94, 4, 0x05555555);
        seal(p);
        // Swissbit: 4-byte fields 8 apart, where 62 gives extra, 70 add/invalid, 78 the total, 86
        // max and 94 min.
        cases.push_back({"SFSA016G", p,
                         record("SWISSBIT", 1, 1, 0x44444444, 0x05555555, 0x33333333, 0x22222222, 0, 0, 0x11111111),
                         true});
    }
    return cases;
}

TEST(SataVendor, ParsersByRow)
{
    for (const ParserCase &c : parser_cases()) {
        SCOPED_TRACE(c.model);
        SataDisk &disk = make_disk(c.model, c.page);
        dc_ata_smart_info info;
        // Filled with 0x55 so that any field the parser fails to write shows up as a mismatch
        // below.
        std::memset(&info, 0x55, sizeof info);
        EXPECT_EQ(dc_ata_scsi_get_smart_info(kDisk, &info), 0);
        // `raw` must hold the SMART sector exactly as the disk returned it.
        EXPECT_THAT(info.raw, ElementsAreArray(c.page));
        std::memcpy(info.raw, c.expect.raw, sizeof info.raw);
        EXPECT_STREQ(info.controler, c.expect.controler);
        EXPECT_EQ(info.chips_num, c.expect.chips_num);
        for (unsigned i = 0; i < DC_ATA_MAX_CHIPS; ++i) {
            EXPECT_EQ(info.chip[i].sys_inv, c.expect.chip[i].sys_inv) << i;
            EXPECT_EQ(info.chip[i].erased, c.expect.chip[i].erased) << i;
            EXPECT_EQ(info.chip[i].blocks, c.expect.chip[i].blocks) << i;
        }
        EXPECT_EQ(info.erase_max_chip_no, c.expect.erase_max_chip_no);
        EXPECT_EQ(info.erase_max_count, c.expect.erase_max_count);
        EXPECT_EQ(info.erase_min_count, c.expect.erase_min_count);
        EXPECT_EQ(info.erase_total_count, c.expect.erase_total_count);
        EXPECT_EQ(info.total_add_and_invalid_blocks, c.expect.total_add_and_invalid_blocks);
        EXPECT_EQ(info.total_logical_blocks, c.expect.total_logical_blocks);
        EXPECT_EQ(info.used_logic_blocks, c.expect.used_logic_blocks);
        EXPECT_EQ(info.extra_value, c.expect.extra_value);
        // Lookup and the SMART test each read IDENTIFY; then the parser's own commands.
        std::vector<uint8_t> tail;
        // Skips the first two logged commands, the IDENTIFY reads that the comment above names,
        // and keeps the command byte of each later one.
        for (std::size_t i = 2; i < disk.log.size(); ++i)
            tail.push_back(disk.log[i].cdb[14]);
        EXPECT_EQ(tail, (c.identify_first ? std::vector<uint8_t>{0xEC, 0xB0} : std::vector<uint8_t>{0xB0}));
        // The parser's last command is the SMART data read, sent with a 50000 timeout.
        EXPECT_EQ(disk.log.back().cdb[4], 0xD0);
        EXPECT_EQ(disk.log.back().timeout, 50000u);
    }
}

TEST(SataVendor, ParserFailures)
{
    for (const ParserCase &c : parser_cases()) {
        SCOPED_TRACE(c.model);
        // The parser's own command fails: its IDENTIFY where it has one, else the read.
        SataDisk &disk = make_disk(c.model, c.page);
        // With a skip count of 2, the lookup's and the SMART test's IDENTIFY reads succeed, so the
        // fault hits the parser's own IDENTIFY. Without one, the fault lands on the read (0xB0 /
        // 0xD0).
        disk.faults_on.push_back({SataDisk::Fault::kIoctlError, static_cast<uint8_t>(c.identify_first ? 0xEC : 0xB0),
                                  c.identify_first ? -1 : 0xD0, c.identify_first ? 2u : 0u, 1});
        dc_ata_smart_info info;
        // Every one of these command failures is reported as 95.
        EXPECT_EQ(dc_ata_scsi_get_smart_info(kDisk, &info), 95);
        // The disk refuses SMART READ DATA, or never answers it: no figures
        // are read, so none are reported.
        for (const auto kind : {SataDisk::Fault::kAbort, SataDisk::Fault::kTimeout}) {
            make_disk(c.model, c.page).faults_on.push_back({kind, 0xB0, 0xD0, 0, 1});
            EXPECT_EQ(dc_ata_scsi_get_smart_info(kDisk, &info), 95) << kind;
        }
    }
    dc_ata_smart_info info;
    // Only the two TDK parsers' messages are captured and compared; the other three null checks
    // test only the return code.
    CaptureStdout();
    EXPECT_EQ(dc_vender_tdk_scsi_get_smart_info(nullptr, &info), kBadArg);
    EXPECT_EQ(dc_vender_tdk_scsi_rs2_get_smart_info(kDisk, nullptr), kBadArg);
    EXPECT_EQ(GetCapturedStdout(), "dc_vender_tdk_scsi_get_smart_info: param is NULL\n"
                                   "dc_vender_tdk_scsi_rs2_get_smart_info: param is NULL\n");
    EXPECT_EQ(dc_vender_smart_scsi_get_smart_info(nullptr, &info), kBadArg);
    EXPECT_EQ(dc_vender_slicon_md65_get_smart_info(kDisk, nullptr), kBadArg);
    EXPECT_EQ(dc_vender_swissbit_scsi_get_smart_info(nullptr, &info), kBadArg);
}

TEST(SataVendor, SmartInfoEnablesSmartFirst)
{
    const ParserCase c = parser_cases()[0];
    SataDisk &disk = make_disk(c.model, c.page);
    // With SMART off, the dispatcher sends the enable (feature 0xD8) before the read (0xD0), as
    // the feature list on the next lines shows.
    disk.smart_enabled = false;
    dc_ata_smart_info info;
    CaptureStdout();
    EXPECT_EQ(dc_ata_scsi_get_smart_info(kDisk, &info), 0);
    EXPECT_EQ(GetCapturedStdout(), "rc 0 isenable 0\n");
    EXPECT_EQ(features_sent(disk, 0xB0), (std::vector<uint8_t>{0xD8, 0xD0}));
    // A figure from the page, showing that the read after the enable returned data.
    EXPECT_EQ(info.erase_max_count, 5000u);

    // Enabling fails: said, and the parser runs all the same; the disk,
    // with SMART still off, refuses the read, and the parser says so.
    SataDisk &stuck = make_disk(c.model, c.page);
    stuck.smart_enabled = false;
    // The enable command fails with an ioctl error.
    stuck.faults_on.push_back({SataDisk::Fault::kIoctlError, 0xB0, 0xD8, 0, 1});
    CaptureStdout();
    EXPECT_EQ(dc_ata_scsi_get_smart_info(kDisk, &info), 95);
    EXPECT_EQ(GetCapturedStdout(), "rc 0 isenable 0\n/dev/sda enable smart failed\n");
    EXPECT_EQ(features_sent(stuck, 0xB0), (std::vector<uint8_t>{0xD8, 0xD0}));

    // A model with no row stops before any parser runs, giving kNotSupported and the printed
    // message.
    make_disk("UNKNOWN MODEL");
    CaptureStdout();
    EXPECT_EQ(dc_ata_scsi_get_smart_info(kDisk, &info), kNotSupported);
    EXPECT_EQ(GetCapturedStdout(), "venderid is out of white list, terminate parsing\n");
    // If IDENTIFY fails the lookup fails, so the SMART call gives kNotSupported too.
    make_disk("SFSA").faults.ioctl_errno = EIO;
    EXPECT_EQ(dc_ata_scsi_get_smart_info(kDisk, &info), kNotSupported);
    EXPECT_EQ(dc_ata_scsi_get_smart_info(nullptr, &info), kBadArg);
}

// ---- firmware-family parsers -----------------------------------------------

Sector family_page()
{
    // Forty-one 16-bit words from offset 386 hold 100 to 140, so word k reads 100 + k. Each value
    // a family parser reports therefore shows which word it came from.
    Sector p{};
    for (unsigned k = 0; k <= 40; ++k)
        put_le(p, 386 + 2 * k, 2, 100 + k);
    // Byte 286 is the chip count rs3 reports (2), and byte 288 the one rs4 reports (3). ra8 and
    // rs2 report 8 whatever these hold.
    p[286] = 2;
    p[288] = 3;
    // Same layout as the RS2 vendor page: min at 498, max at 501, max chip number at 504, total at
    // 505.
    put_le(p, 498, 3, 1000);
    put_le(p, 501, 3, 2000);
    p[504] = 3;
    put_le(p, 505, 6, 123456789);
    return p;
}

TEST(SataVendor, FirmwareFamilyParsers)
{
    const Sector page = family_page();
    // Words 31 and 32, at offsets 448 and 450, read as one 32-bit value: 131 + 132 × 65536.
    // Likewise add/invalid uses words 17 and 18, logical words 19 and 20, and used words 21 and
    // 22.
    const uint32_t rs_blocks = 131 + (132u << 16);
    struct Case {
        const char *firmware;
        dc_ata_fw_parse_fn parse;
        const char *controler;
        uint8_t chips;
        std::vector<dc_ata_chip_info> chip;
        uint32_t add_inv, logical, used;
    } cases[] = {
        {"rs4.0001", dc_sata_rs4_smart_parse, "RS4", 3, {{101, 0, rs_blocks}, {102, 0, rs_blocks}, {103, 0, rs_blocks}},
         117 + (118u << 16), 119 + (120u << 16), 121 + (122u << 16)},
        {"rs3", dc_sata_rs3_smart_parse, "RS3", 2, {{101, 0, rs_blocks}, {102, 0, rs_blocks}},
         117 + (118u << 16), 119 + (120u << 16), 121 + (122u << 16)},
        {"ra8x", dc_sata_ra8_smart_parse, "RA8", 8,
         {{100, 108, 116}, {101, 109, 116}, {102, 110, 116}, {103, 111, 116},
          {104, 112, 116}, {105, 113, 116}, {106, 114, 116}, {107, 115, 116}}, 0, 0, 0},
        {"rs2", dc_sata_rs2_smart_parse, "RS2", 8,
         {{100, 116, 132}, {101, 117, 132}, {102, 118, 132}, {103, 119, 132},
          {104, 120, 132}, {105, 121, 132}, {106, 122, 132}, {107, 123, 132}}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.firmware);
        dc_ata_identify_info id{};
        std::strcpy(id.firmware_ver, c.firmware);
        dc_ata_smart_info out{};
        // Preset so the check below proves the parser clears it to 0.
        out.extra_value = 0x99;
        EXPECT_EQ(c.parse(&id, page.data(), &out), 0);
        EXPECT_STREQ(out.controler, c.controler);
        EXPECT_EQ(out.erase_min_count, 1000u);
        EXPECT_EQ(out.erase_max_count, 2000u);
        EXPECT_EQ(out.erase_max_chip_no, 3);
        EXPECT_EQ(out.erase_total_count, 123456789u);
        EXPECT_EQ(out.extra_value, 0u);
        ASSERT_EQ(out.chips_num, c.chips);
        for (unsigned i = 0; i < DC_ATA_MAX_CHIPS; ++i) {
            const dc_ata_chip_info want = i < c.chip.size() ? c.chip[i] : dc_ata_chip_info{};
            EXPECT_EQ(out.chip[i].sys_inv, want.sys_inv) << i;
            EXPECT_EQ(out.chip[i].erased, want.erased) << i;
            EXPECT_EQ(out.chip[i].blocks, want.blocks) << i;
        }
        EXPECT_EQ(out.total_add_and_invalid_blocks, c.add_inv);
        EXPECT_EQ(out.total_logical_blocks, c.logical);
        EXPECT_EQ(out.used_logic_blocks, c.used);

        // Another family's firmware: 4, nothing written.
        std::strcpy(id.firmware_ver, "rs5");
        // A firmware string of another family makes the parser return 4, and a byte-wise compare
        // against the 0x55 pattern proves nothing was written. Longer strings such as "rs4.0001"
        // and "ra8x" are accepted above.
        dc_ata_smart_info untouched;
        std::memset(&untouched, 0x55, sizeof untouched);
        dc_ata_smart_info again = untouched;
        EXPECT_EQ(c.parse(&id, page.data(), &again), 4);
        EXPECT_EQ(std::memcmp(&again, &untouched, sizeof again), 0);
    }
    // ra8 starts from a zeroed record; rs2 writes over what is there.
    dc_ata_identify_info id{};
    dc_ata_smart_info out;
    // Filled with 0x55, so chip[8] and raw[0] coming back as 0 show the record was cleared, even
    // beyond the eight chips ra8 fills.
    std::memset(&out, 0x55, sizeof out);
    std::strcpy(id.firmware_ver, "ra8");
    EXPECT_EQ(dc_sata_ra8_smart_parse(&id, page.data(), &out), 0);
    EXPECT_EQ(out.chip[8].sys_inv, 0u);
    EXPECT_EQ(out.raw[0], 0);

    // More chips than the record holds.
    Sector many = page;
    // With a count of 17, rs4 returns 1 and stores chips_num = 17, but writes no chip entries, so
    // chip[0] keeps the zero set before the call.
    many[288] = 17;
    std::strcpy(id.firmware_ver, "rs4");
    std::memset(&out, 0, sizeof out);
    EXPECT_EQ(dc_sata_rs4_smart_parse(&id, many.data(), &out), 1);
    EXPECT_EQ(out.chips_num, 17);
    EXPECT_EQ(out.chip[0].sys_inv, 0u);
}

// ---- status --------------------------------------------------------------

TEST(SataVendor, SmartStatus)
{
    // Attribute 5 with current value 100. The worn copy drops it to 10, equal to the threshold set
    // below, and the status call then gives kNotSupported.
    SmartPage healthy;
    healthy.attrs[0] = {5, 0x0033, 100, 100, 0};
    SmartPage worn = healthy;
    worn.attrs[0].current = 10;
    struct Case {
        const char *name;
        const char *model;
        SmartPage page;
        int rc;
        const char *out;
    } cases[] = {
        {"healthy", "GBDriver GS1 8GB", healthy, 0, ""},
        {"threshold exceeded", "MD651GE8JCE3S", worn, kNotSupported, ""},
        {"row without status", "SFSA016G", healthy, kNotSupported, "DC_ERR_NOT_SUPPORT \n"},
        {"no row", "UNKNOWN", healthy, kNotSupported, "rc 0 dc_ata_scsi_get_vender fail\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SataDisk &disk = make_disk(c.model, smart_page(c.page));
        // Gives attribute 5 a threshold of 10.
        disk.thresholds = threshold_page({{5, 10}});
        CaptureStdout();
        EXPECT_EQ(dc_ata_scsi_get_smart_status(kDisk), c.rc);
        EXPECT_EQ(GetCapturedStdout(), c.out);
        // Only cases with no printout reach the status command; in the others the last logged
        // command is something else.
        if (std::string(c.out).empty()) {
            const SataDisk::Command &cmd = disk.log.back();
            // Pins the exact 16-byte command block and timeout of the status request.
            EXPECT_EQ(cmd.cdb, (std::array<uint8_t, 16>{0x85, 0x08, 0x2E, 0, 0xDA, 0, 0x01, 0, 0x00, 0, 0x4F, 0, 0xC2,
                                                         0xA0, 0xB0, 0}));
            EXPECT_EQ(cmd.timeout, 50000u);
        }
    }
    // No answer to the status command: not healthy.
    make_disk("GBDriver GS1").faults_on.push_back({SataDisk::Fault::kTimeout, 0xB0, 0xDA, 0, 1});
    // A time-out on the status command gives kNotSupported, while an ioctl error or an abort gives
    // 95.
    EXPECT_EQ(dc_ata_scsi_get_smart_status(kDisk), kNotSupported);
    make_disk("GBDriver GS1").faults_on.push_back({SataDisk::Fault::kIoctlError, 0xB0, 0xDA, 0, 1});
    EXPECT_EQ(dc_ata_scsi_get_smart_status(kDisk), 95);
    // The disk refuses the status command (SMART off, for one): not healthy.
    make_disk("GBDriver GS1").faults_on.push_back({SataDisk::Fault::kAbort, 0xB0, 0xDA, 0, 1});
    EXPECT_EQ(dc_ata_scsi_get_smart_status(kDisk), 95);
    make_disk("GBDriver GS1").faults.ioctl_errno = EIO;
    CaptureStdout();
    EXPECT_EQ(dc_ata_scsi_get_smart_status(kDisk), kNotSupported);
    // The lookup's rc is printed in decimal: 0x100004 = 1048576 + 4 = 1048580. In the "no row"
    // case the lookup returned 0 with index 0xFF.
    EXPECT_EQ(GetCapturedStdout(), "rc 1048580 dc_ata_scsi_get_vender fail\n");
    EXPECT_EQ(dc_ata_scsi_get_smart_status(nullptr), kBadArg);
    EXPECT_EQ(dc_vender_tdk_scsi_get_smart_status(nullptr), kBadArg);
}

// ---- printout ------------------------------------------------------------

TEST(SataVendor, Printout)
{
    dc_ata_smart_info info{};
    std::strcpy(info.controler, "TDK");
    info.chips_num = 2;
    info.chip[0] = {10, 20, 2048};
    info.chip[1] = {123456, 0, 4096};
    info.erase_max_chip_no = 1;
    info.erase_max_count = 5000;
    info.erase_min_count = 100;
    // Printed in decimal: 0x123456789A = 18 × 4294967296 + 0x3456789A = 78187493530.
    info.erase_total_count = 0x123456789AULL;
    info.total_add_and_invalid_blocks = 77;
    info.total_logical_blocks = 15000;
    info.used_logic_blocks = 9000;
    info.extra_value = 4242;
    const std::string head =
        "                   controler : TDK\n"
        "\n"
        "           erase_max_chip_no : 1\n"
        "             erase_max_count : 5000\n"
        "             erase_min_count : 100\n"
        "           erase_total_count : 78187493530\n"
        "\n"
        "total_add_and_invalid_blocks : 77\n"
        "        total_logical_blocks : 15000\n"
        "           used_logic_blocks : 9000\n"
        "\n";
    CaptureStdout();
    EXPECT_EQ(dc_ata_printf_smart_info(&info), 0);
    // Chip fields use fixed widths, so 123456 fills its six-character column with no leading
    // space.
    EXPECT_EQ(GetCapturedStdout(), head +
                                       "chips_num : 2\n"
                                       "---------------------------\n"
                                       "chip: 0  sys.inv:    10   erased:    20     blocks:  2048\n"
                                       "chip: 1  sys.inv:123456   erased:     0     blocks:  4096\n");
    // A count above the record's capacity makes the printout return 1; it prints the count and the
    // divider but no chip lines.
    info.chips_num = 17;
    CaptureStdout();
    EXPECT_EQ(dc_ata_printf_smart_info(&info), 1);
    EXPECT_EQ(GetCapturedStdout(), head + "chips_num : 17\n---------------------------\n");
    EXPECT_EQ(dc_ata_printf_smart_info(nullptr), kBadArg);
}

// ---- microcode download ----------------------------------------------------

Bytes microcode_of(std::size_t n)
{
    // Each byte depends on its index (i × 31 plus i / 256, truncated to 8 bits), so a chunk
    // written at the wrong offset does not match.
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
    return b;
}

Bytes padded(Bytes b, std::size_t to)
{
    // Pads with 0xFF up to `to` bytes, which is the image the disk is expected to hold once the
    // tail is filled out to whole sectors.
    b.resize(to, 0xFF);
    return b;
}

TEST(SataDownload, ChunksAtOffsets)
{
    // The GG5Z row downloads by offset, in chunks.
    SataDisk &disk = make_disk("GG5Z1234");
    const Bytes image = microcode_of(40000);
    CaptureStdout();
    EXPECT_EQ(dc_ata_mcode_download_buf(kDisk, image.data(), static_cast<uint32_t>(image.size())), 0);
    const std::string out = GetCapturedStdout();
    ASSERT_EQ(disk.downloads.size(), 3u);
    // 40000 bytes make 32 + 32 sectors and then 40000 − 32768 = 7232 bytes, rounded up to 15
    // sectors = 7680. Offsets count in sectors: 0, 32, 64.
    const unsigned sizes[] = {16384, 16384, 7680}, offsets[] = {0, 32, 64};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(disk.downloads[i].subcommand, 3);
        EXPECT_EQ(disk.downloads[i].offset, offsets[i]);
        EXPECT_EQ(disk.downloads[i].sectors * 512, sizes[i]);
        EXPECT_EQ(disk.downloads[i].data.size(), sizes[i]);
        const SataDisk::Command &c = disk.log[disk.log.size() - 3 + i];
        EXPECT_EQ(c.timeout, 20u);
        // Each chunk is sent with a 20 timeout, direction −2, and its sector count in cdb[6].
        EXPECT_EQ(c.direction, -2);
        EXPECT_EQ(c.cdb[6], sizes[i] / 512);
    }
    // 32 + 32 + 15 = 79 sectors = 40448 bytes, with the tail past 40000 filled with 0xFF.
    EXPECT_EQ(disk.firmware, padded(image, 40448));
    // The register dump shows count and offset in hex: sc=20, cl=20 is 32 sectors at offset 32,
    // and sc=0f, cl=40 is 15 sectors at offset 64.
    EXPECT_THAT(out, HasSubstr("download success, register : er=00 sc=20 sn=00 cl=20 ch=00 dh=00 st=50]\n"));
    EXPECT_THAT(out, HasSubstr("download success, register : er=00 sc=0f sn=00 cl=40 ch=00 dh=00 st=50]\n"));

    // A row without download.
    SataDisk &plain = make_disk("GBDriver SDS1");
    // The SDS1 row has no download function, so it prints a message and no 0x92 command reaches
    // the disk.
    CaptureStdout();
    EXPECT_EQ(dc_ata_mcode_download_buf(kDisk, image.data(), 100), kNotSupported);
    EXPECT_EQ(GetCapturedStdout(), "DC_ERR_NOT_SUPPORT \n");
    EXPECT_TRUE(features_sent(plain, 0x92).empty());
    make_disk("UNKNOWN");
    EXPECT_EQ(dc_ata_mcode_download_buf(kDisk, image.data(), 100), kNotSupported);
    // A zero length or a null buffer is refused with kBadArg.
    EXPECT_EQ(dc_ata_mcode_download_buf(kDisk, image.data(), 0), kBadArg);
    EXPECT_EQ(dc_ata_mcode_download_buf(kDisk, nullptr, 100), kBadArg);
}

TEST(SataDownload, FullSlice)
{
    struct Case {
        std::size_t len;
        uint8_t count, lba_low;
    } cases[] = {{1000, 2, 0}, {512, 1, 0}, {300 * 512 - 1, 0x2C, 0x01}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        SataDisk &disk = make_disk("SFSA016G");
        const Bytes image = microcode_of(c.len);
        EXPECT_EQ(dc_ata_mcode_download_buf(kDisk, image.data(), static_cast<uint32_t>(image.size())), 0);
        ASSERT_EQ(disk.downloads.size(), 1u);
        const SataDisk::Command &cmd = disk.log.back();
        // A full-slice download is a single command with subcommand 7 and a 1000 timeout.
        EXPECT_EQ(cmd.cdb[4], 0x07);
        EXPECT_EQ(cmd.cdb[6], c.count);
        EXPECT_EQ(cmd.cdb[8], c.lba_low);
        EXPECT_EQ(cmd.cdb[10], 0);
        EXPECT_EQ(cmd.cdb[12], 0);
        EXPECT_EQ(cmd.timeout, 1000u);
        EXPECT_EQ(disk.firmware, padded(image, (c.len + 511) / 512 * 512));
    }
}

TEST(SataDownload, RejectedOrLostTransfersFail)
{
    const Bytes image = microcode_of(40000);
    struct Case {
        const char *name;
        SataDisk::Fault fault;
        int rc;
        std::size_t sent;  // DOWNLOAD MICROCODE commands that reached the disk
        const char *line;
    } cases[] = {
        {"ERR on the second chunk", {SataDisk::Fault::kAbort, 0x92, -1, 1, 1}, 95, 2,
         "download error, register status=51 error=04\n"},
        {"time-out on the first chunk", {SataDisk::Fault::kTimeout, 0x92, -1, 0, 1}, 95, 1,
         "download error, register status=00 error=00\n"},
        {"ioctl failure", {SataDisk::Fault::kIoctlError, 0x92, -1, 0, 1}, 95, 1,
         "download error, register status=FF error=FF\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SataDisk &disk = make_disk("IG5Z");
        disk.faults_on.push_back(c.fault);
        CaptureStdout();
        EXPECT_EQ(dc_ata_mcode_download_offset(kDisk, image.data(), static_cast<uint32_t>(image.size())), c.rc);
        const std::string out = GetCapturedStdout();
        EXPECT_THAT(out, HasSubstr(c.line));
        EXPECT_EQ(features_sent(disk, 0x92).size(), c.sent);

        // Calls the full-slice routine directly on the same model, bypassing the row's offset
        // download.
        SataDisk &whole = make_disk("IG5Z");
        whole.faults_on.push_back(c.fault);
        // Full slice sends only one command, so the skip is cleared to make that first command
        // fail.
        whole.faults_on.back().skip = 0;
        CaptureStdout();
        EXPECT_EQ(dc_ata_mcode_download_full_slice(kDisk, image.data(), static_cast<uint32_t>(image.size())), c.rc);
        EXPECT_THAT(GetCapturedStdout(), Not(HasSubstr("download success")));
    }
}

TEST(SataDownload, ImagesTooBigForTheSectorCount)
{
    // 65535 sectors is the most the 16-bit count and offset can say.
    const uint32_t too_big = 65535u * 512 + 1;
    SataDisk &disk = make_disk("SFSA016G");
    const Bytes image(too_big, 0x11);
    EXPECT_EQ(dc_ata_mcode_download_full_slice(kDisk, image.data(), too_big), kBadArg);
    EXPECT_EQ(dc_ata_mcode_download_offset(kDisk, image.data(), too_big), kBadArg);
    EXPECT_EQ(dc_ata_mcode_download_buf(kDisk, image.data(), too_big), kBadArg);
    // The largest 32-bit length is refused as well; rounding it up by 511 would not fit in 32
    // bits.
    EXPECT_EQ(dc_ata_mcode_download_full_slice(kDisk, image.data(), 0xFFFFFFFFu), kBadArg);
    // `truncate` makes a sparse file of too_big bytes, so the file path's size check runs without
    // writing about 32 MB.
    std::ofstream("/tmp/big.bin").close();
    ASSERT_EQ(::truncate("/tmp/big.bin", too_big), 0);
    EXPECT_EQ(dc_ata_mcode_download(kDisk, "/tmp/big.bin"), kBadArg);
    // None of the refusals sent a download command.
    EXPECT_TRUE(features_sent(disk, 0x92).empty());
}

// A file that shrank between taking its size and reading it.
class ShrunkFile : public Device {
public:
    // Reports 8192 bytes, but reads return 0x22 bytes only below offset 1000.
    off_t size() const override { return 8192; }
    ssize_t read(void *buf, std::size_t len, off_t off) override
    {
        // For example, read(8192 bytes at offset 0) gives 1000, and any read at offset 1000 or
        // beyond gives 0.
        const std::size_t n = off >= 1000 ? 0 : std::min<std::size_t>(len, static_cast<std::size_t>(1000 - off));
        std::memset(buf, 0x22, n);
        return static_cast<ssize_t>(n);
    }
};

TEST(SataDownload, FromAFile)
{
    // SHSLM uses full slice: 5000 bytes round up to 10 sectors (5120), sent as subcommand 7 with a
    // 1000 timeout.
    SataDisk &disk = make_disk("SHSLM 32G");
    const Bytes image = microcode_of(5000);
    std::ofstream("/tmp/fw.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    EXPECT_EQ(dc_ata_mcode_download(kDisk, "/tmp/fw.bin"), 0);
    ASSERT_EQ(disk.downloads.size(), 1u);
    EXPECT_EQ(disk.downloads[0].subcommand, 7);
    EXPECT_EQ(disk.log.back().cdb[6], 10);
    EXPECT_EQ(disk.log.back().timeout, 1000u);
    EXPECT_EQ(disk.firmware, padded(image, 5120));

    // An empty file gives kReadFailed, while a missing file or a null argument gives kBadArg.
    std::ofstream("/tmp/empty.bin").close();
    struct Case {
        const char *name;
        const char *dev;
        const char *file;
        int rc;
    } cases[] = {
        {"missing file", kDisk, "/tmp/none.bin", kBadArg},
        {"null file", kDisk, nullptr, kBadArg},
        {"null disk", nullptr, "/tmp/fw.bin", kBadArg},
        {"empty file", kDisk, "/tmp/empty.bin", kReadFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dc_ata_mcode_download(c.dev, c.file), c.rc);
    }
    // A file that gives fewer bytes than its size said is not sent padded.
    Board::instance().emplace<ShrunkFile>("/tmp/shrunk.bin");
    // The short read gives kReadFailed, and the disk's download list still holds only the earlier
    // one.
    EXPECT_EQ(dc_ata_mcode_download(kDisk, "/tmp/shrunk.bin"), kReadFailed);
    EXPECT_EQ(disk.downloads.size(), 1u);
}

}  // namespace
