// The simulated SATA disk against smartctl and hdparm, run unchanged with
// the simulated board preloaded: they must take it for a disk behind
// libata, and what smartctl reports must agree with what the library reads
// from the same disk.
#include <varda/ata.h>
#include <varda_sim/sata.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <test_util.h>
#include <tool_run.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace varda::sim;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;
using varda::test::board_preload;
using varda::test::read_file;
using varda::test::run_tool;
using varda::test::ToolRun;

namespace {

// The board file each tool run is given; SetUp writes one line to it that makes /dev/sda a SATA
// disk whose state lives at kState.
constexpr const char *kBoard = "/tmp/sata.board";
// disk() saves the disk here, and the board file points the tool runs at it, so smartctl sees
// exactly what the test set up.
constexpr const char *kState = "/tmp/sda.disk";
constexpr const char *kSmartctl = "/usr/sbin/smartctl";
constexpr const char *kHdparm = "/usr/sbin/hdparm";

using Bytes = std::vector<uint8_t>;

class SataTools : public testing::Test {
protected:
    // Skips rather than fails when the preload cannot reach the host's smartctl or smartctl is
    // missing; hdparm is checked only by the test that runs it.
    void SetUp() override
    {
        preload_ = board_preload(reinterpret_cast<const void *>(&identify_page));
        if (preload_.empty())
            GTEST_SKIP() << "the host's smartctl is an x86 program; the ARM interposer cannot be preloaded into it";
        if (::access(kSmartctl, X_OK) != 0)
            GTEST_SKIP() << "smartmontools is not installed";
        std::ofstream(kBoard) << "node /dev/sda sata-disk state=" << kState << "\n";
    }

    // The disk this process serves is the one the tool loads.
    SataDisk &disk(const Sector &identify, const Sector &smart, const Sector &thresholds)
    {
        // The disk is made in this process's board, where the library calls below read it; the
        // save is what carries it to the tool's process.
        SataDisk &d = Board::instance().emplace<SataDisk>("/dev/sda");
        d.identify = identify;
        d.smart = smart;
        d.thresholds = thresholds;
        // EXPECT rather than ASSERT, so the reference is returned even when the save fails and
        // that test goes on to fail on its own checks.
        EXPECT_TRUE(d.save(kState));
        return d;
    }

    ToolRun run(const std::vector<std::string> &argv) { return run_tool(preload_, kBoard, argv); }

    std::string preload_;
};

struct SmartctlReport {
    std::string model, serial, firmware;
    bool enabled = false, passed = false;
    // Keyed by id, so a repeated id in the JSON keeps only its last raw value.
    std::map<unsigned, uint64_t> raw;  // attribute id -> raw value
};

// Gives the first capture group of the first match, or the empty string when nothing matches, so a
// missing field compares as empty and a missing flag as false.
std::string match1(const std::string &text, const std::string &re)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(re)) ? m[1].str() : "";
}

SmartctlReport parse_json(const std::string &json)
{
    SmartctlReport r;
    r.model = match1(json, R"re("model_name": "([^"]*)")re");
    r.serial = match1(json, R"re("serial_number": "([^"]*)")re");
    r.firmware = match1(json, R"re("firmware_version": "([^"]*)")re");
    // Counts as enabled only when "available": true comes directly before "enabled", with only
    // whitespace between them.
    r.enabled = match1(json, R"re("smart_support": \{\s*"available": true,\s*"enabled": (\w+))re") == "true";
    r.passed = match1(json, R"re("smart_status": \{\s*"passed": (\w+))re") == "true";
    // The lazy gap pairs each id with the nearest raw value after it: "id": 9, …, "raw": {"value":
    // 1234 gives raw[9] = 1234.
    const std::regex entry(R"re("id": (\d+),[\s\S]*?"raw": \{\s*"value": (\d+))re");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), entry); it != std::sregex_iterator(); ++it)
        r.raw[static_cast<unsigned>(std::stoul((*it)[1]))] = std::stoull((*it)[2]);
    return r;
}

// The SMART READ DATA page as `-r ataioctl,2` dumps it.
Bytes dumped_smart_page(const std::string &out)
{
    Bytes page;
    const std::size_t start = out.find("[SMART READ ATTRIBUTE VALUES] DATA START (BASE-16)");
    // No dump header gives an empty page, which then cannot equal the library's bytes.
    if (start == std::string::npos)
        return page;
    std::istringstream in(out.substr(start));
    std::string line;
    // Skips the header line itself, so the rows start with the next line.
    std::getline(in, line);
    // A row is an offset pair such as "000-015: " followed by exactly 16 two-digit hex bytes; a
    // shorter row does not match.
    const std::regex row(R"re(^\d{3}-\d{3}: ((?:[0-9a-f]{2} ){16}))re");
    // Stops after 512 bytes or at the first line that is not a full row.
    while (page.size() < 512 && std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, row))
            break;
        std::istringstream hex(m[1].str());
        for (unsigned v; hex >> std::hex >> v;)
            page.push_back(static_cast<uint8_t>(v));
    }
    return page;
}

// The SMART page of a row: the standard layout for the parsers that read
// attribute raw fields, vendor bytes for the others; every third disk worn
// past a threshold.
Sector page_for(unsigned row, const char *prefix, bool standard, bool worn)
{
    if (standard) {
        SmartPage page;
        // Ids 1 to 30, flags 0x0032, current and worst 100, raw 500 + 37k + row; for example id 7
        // (k = 6) on row 2 gets 500 + 222 + 2 = 724.
        for (unsigned k = 0; k < 30; ++k)
            page.attrs[k] = {static_cast<uint8_t>(k + 1), 0x0032, 100, 100, 500 + 37 * k + row};
        page.attrs[0].flags = 0x0033;
        // With the threshold of 50 that the test gives id 1, a current value of 10 fails that
        // attribute and 100 passes it.
        page.attrs[0].current = worn ? 10 : 100;
        page.attrs[8].raw = std::string(prefix) == "SHSLM" ? 0x12345678ABULL : 0x4321;  // 40 bits at 103
        // Id 24's raw value is the percentage the test uses: on row 0, id 7's raw is 722, so the
        // expected extra_value is 722 * 30 / 100 = 216.
        page.attrs[23].raw = 30;                                                        // a percentage at 283
        return smart_page(page);
    }
    // Bytes 2 to 6 form one attribute entry (id 1, flags 0x33, current, worst) in the standard
    // place, so the pass/fail verdict can still come from a vendor page.
    Sector p{};
    p[0] = 0x10;
    p[2] = 1;
    p[3] = 0x33;
    p[5] = worn ? 10 : 100;
    p[6] = 100;
    for (unsigned i = 62; i < 98; ++i)  // the swissbit figures
        p[i] = static_cast<uint8_t>(i * 3 + row);
    // Stops before byte 511, which is left for seal().
    for (unsigned i = 386; i < 511; ++i)  // the TDK figures and chip tables
        p[i] = static_cast<uint8_t>(i * 7 + row);
    // Clears chips 0, 3, 6, 9, 12 and 15 in both two-byte tables, at 386 and at 418.
    for (unsigned chip = 0; chip < 16; chip += 3) {  // some chips of the RS2 layout report nothing
        p[386 + 2 * chip] = p[387 + 2 * chip] = 0;
        p[418 + 2 * chip] = p[419 + 2 * chip] = 0;
    }
    seal(p);
    return p;
}

TEST_F(SataTools, SmartctlAgreesWithTheLibraryOnEveryVendorRow)
{
    // raw48 makes smartctl print each raw field as one plain number, so the JSON values can be
    // compared with the library's fields.
    std::vector<std::string> raw48;
    for (unsigned id = 1; id <= 30; ++id) {
        raw48.push_back("-v");
        raw48.push_back(std::to_string(id) + ",raw48");
    }
    // The vendor table ends at the entry whose prefix is empty.
    for (unsigned row = 0; g_ata_vender_tbl[row].prefix[0] != '\0'; ++row) {
        const dc_ata_vender_entry &entry = g_ata_vender_tbl[row];
        SCOPED_TRACE(entry.prefix);
        const bool standard = entry.parse == dc_vender_smart_scsi_get_smart_info ||
                              entry.parse == dc_vender_slicon_md65_get_smart_info;
        SataIdentity id;
        id.model = std::string(entry.prefix) + " 16GB";
        id.serial = "SN" + std::to_string(4200 + row);
        id.firmware = "rs2." + std::to_string(row);
        const bool worn = row % 3 == 2;
        const Sector page = page_for(row, entry.prefix, standard, worn);
        disk(identify_page(id), page, threshold_page({{1, 50}}));

        std::vector<std::string> argv = {kSmartctl, "-d", "sat", "-i", "-H", "-A", "-j"};
        argv.insert(argv.end(), raw48.begin(), raw48.end());
        argv.push_back("/dev/sda");
        const ToolRun json = run(argv);
        // The low three bits of smartctl's exit status are command-line, open and command
        // failures; the disk-failing bits are allowed, since worn rows set them.
        EXPECT_EQ(json.status & 0x07, 0) << json.out;  // command line, open and command failures
        // The text report carries the checksum warnings and the raw pages.
        const ToolRun text = run({kSmartctl, "-d", "sat", "-i", "-A", "-r", "ataioctl,2", "/dev/sda"});
        EXPECT_THAT(text.out, Not(HasSubstr("checksum"))) << text.out;
        EXPECT_THAT(text.out, Not(HasSubstr("Warning"))) << text.out;
        const SmartctlReport report = parse_json(json.out);

        dc_ata_identify_info info;
        ASSERT_EQ(dc_ata_scsi_read_identify_info("/dev/sda", &info, nullptr), 0);
        EXPECT_EQ(report.model, info.model_no);
        EXPECT_EQ(report.serial, info.serial_no);
        EXPECT_EQ(report.firmware, info.firmware_ver);
        unsigned char enabled = 0;
        ASSERT_EQ(dc_ata_is_smart_enabled("/dev/sda", &enabled), 0);
        EXPECT_EQ(report.enabled, enabled == 1);
        EXPECT_EQ(report.passed, dc_vender_tdk_scsi_get_smart_status("/dev/sda") == 0);
        EXPECT_EQ(report.passed, !worn);

        dc_ata_smart_info smart;
        ASSERT_EQ(dc_ata_scsi_get_smart_info("/dev/sda", &smart), 0);
        if (standard) {
            // Entries 6, 8, 10, 11, 12, 13 and 23 hold the figures: ids 7, 9, 11, 12, 13, 14, 24.
            ASSERT_EQ(report.raw.size(), 30u) << json.out;
            if (entry.parse == dc_vender_smart_scsi_get_smart_info) {
                EXPECT_EQ(smart.erase_max_count, report.raw.at(13));
                EXPECT_EQ(smart.erase_total_count, report.raw.at(9));
                EXPECT_EQ(smart.extra_value, report.raw.at(7) * report.raw.at(24) / 100);
                EXPECT_EQ(smart.used_logic_blocks, report.raw.at(7) - smart.extra_value);
            } else {
                EXPECT_EQ(smart.erase_max_count, report.raw.at(13));
                EXPECT_EQ(smart.erase_min_count, report.raw.at(14));
                EXPECT_EQ(smart.erase_total_count, report.raw.at(12));
                EXPECT_EQ(smart.total_add_and_invalid_blocks, report.raw.at(11));
                EXPECT_EQ(smart.extra_value, report.raw.at(9));
            }
        } else {
            // Vendor pages have no attributes to compare, so smartctl's hex dump must match the
            // library's bytes one for one.
            EXPECT_THAT(dumped_smart_page(text.out), ElementsAreArray(smart.raw)) << text.out;
        }
        // The library's raw page must also equal the page the disk was given.
        EXPECT_THAT(smart.raw, ElementsAreArray(page));
    }
}

TEST_F(SataTools, SmartSwitchedOffAsBothSeeIt)
{
    SataDisk &d = disk(identify_page({}), Sector{}, Sector{});
    // disk() has already saved the disk with SMART on, so the state is saved again after switching
    // it off.
    d.smart_enabled = false;
    ASSERT_TRUE(d.save(kState));
    const ToolRun json = run({kSmartctl, "-d", "sat", "-i", "-j", "/dev/sda"});
    unsigned char enabled = 1;
    ASSERT_EQ(dc_ata_is_smart_enabled("/dev/sda", &enabled), 0);
    EXPECT_EQ(enabled, 0);
    EXPECT_FALSE(parse_json(json.out).enabled);
    // SMART is reported as supported but switched off, not as missing.
    EXPECT_THAT(json.out, HasSubstr(R"re("available": true)re"));
}

TEST_F(SataTools, HdparmDownloadsAreReassembled)
{
    if (::access(kHdparm, X_OK) != 0)
        GTEST_SKIP() << "hdparm is not installed";
    disk(identify_page({}), Sector{}, Sector{});
    // 40448 bytes is 79 sectors of 512.
    Bytes image(40448);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    std::ofstream("/tmp/fw.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    for (const char *mode : {"--fwdownload-mode3", "--fwdownload-mode7"}) {
        SCOPED_TRACE(mode);
        // Removes the previous mode's result, so a download that fails cannot pass on an old file.
        std::remove((std::string(kState) + ".firmware").c_str());
        const ToolRun r = run({kHdparm, mode, "/tmp/fw.bin", "--yes-i-know-what-i-am-doing",
                               "--please-destroy-my-drive", "/dev/sda"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_THAT(r.out, HasSubstr("Done."));
        // The disk writes the image it reassembled to kState + ".firmware".
        const std::string got = read_file(std::string(kState) + ".firmware");
        EXPECT_EQ(Bytes(got.begin(), got.end()), image);
    }
}

}  // namespace
