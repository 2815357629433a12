// ATA pass-through and disk identity against the simulated SATA disk: the
// SG_IO requests as the disk receives them, the registers it returns, the
// IDENTIFY record, SMART on and off, and the record's printout.
#include <varda/ata.h>
#include <varda_sim/sata.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using namespace varda::sim;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Library codes compared exactly; ArgumentsAndPaths shows dc_ata_pio_data_out returning 1 or 93 in
// some cases where data-in returns these.
constexpr int kAtaBadArg = 0x100001;
constexpr int kAtaNotSupported = 0x100004;
constexpr int kOpenFailed = 0x100007;
constexpr const char *kAtaDisk = "/dev/sda";

using Regs = std::array<uint8_t, 7>;

// Regs holds feature, count, LBA low, mid, high, device and command in the order regs() reads them
// back, so table rows list registers in that order.
Regs regs_of(const dc_ata_regs &r) { return {r.feature, r.count, r.lba_low, r.lba_mid, r.lba_high, r.device, r.command}; }
dc_ata_regs regs(const Regs &r) { return {r[0], r[1], r[2], r[3], r[4], r[5], r[6]}; }

// Each call registers a disk at kAtaDisk with the given identity and a SMART page whose attribute
// 9 and first vendor byte are non-zero. The loops rely on each call starting a fresh command log.
SataDisk &make_ata_disk(const SataIdentity &id = {})
{
    SataDisk &d = Board::instance().emplace<SataDisk>(kAtaDisk);
    d.identify = identify_page(id);
    SmartPage page;
    page.attrs[0] = {9, 0x0032, 100, 100, 1234};
    page.vendor[0] = 0x5A;
    d.smart = smart_page(page);
    return d;
}

// direction is the dxfer_direction the disk received; cdb is the 16-byte command block it saw.
struct PassThroughCase {
    const char *name;
    bool data_in;
    Regs sent;
    uint32_t timeout;
    std::array<uint8_t, 16> cdb;
    int direction;
    Regs returned;
};

TEST(AtaPassThrough, RequestsAndReturnedRegisters)
{
    // Each CDB is ATA PASS-THROUGH(16), opcode 0x85. The protocol byte is 0x08 in and 0x0A out,
    // and the flags byte, 0x2E or 0x26, differs only in bit 3. Feature, count and the LBA bytes
    // sit in slots 4, 6, 8, 10 and 12, device in 13 and command in 14. Direction -3 is the sg
    // from-device value and -2 to-device.
    const PassThroughCase cases[] = {
        {"SMART READ DATA in", true, {0xD0, 0x6B, 0x94, 0x4F, 0xC2, 0xA0, 0xB0}, 50000,
         {0x85, 0x08, 0x2E, 0, 0xD0, 0, 0x6B, 0, 0x94, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}, -3,
         {0x00, 0x6B, 0x94, 0x4F, 0xC2, 0xA0, 0x50}},
        {"IDENTIFY in", true, {0, 1, 0, 0, 0, 0, 0xEC}, 100,
         {0x85, 0x08, 0x2E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0}, -3,
         {0, 1, 0, 0, 0, 0, 0x50}},
        {"DOWNLOAD MICROCODE out", false, {0x03, 0x01, 0x00, 0x20, 0x01, 0x00, 0x92}, 20,
         {0x85, 0x0A, 0x26, 0, 0x03, 0, 0x01, 0, 0x00, 0, 0x20, 0, 0x01, 0, 0x92, 0}, -2,
         {0, 1, 0, 0x20, 0x01, 0, 0x50}},
    };
    for (const PassThroughCase &c : cases) {
        SCOPED_TRACE(c.name);
        SataDisk &disk = make_ata_disk();
        std::vector<uint8_t> buf(512, 0xAA);
        // i*7 taken mod 256 gives each byte a position-dependent value, so an upload can be
        // matched byte for byte.
        for (std::size_t i = 0; i < buf.size(); ++i)
            buf[i] = static_cast<uint8_t>(i * 7);
        dc_ata_regs r = regs(c.sent);
        const int rc = c.data_in ? dc_ata_scsi_pio_data_in(kAtaDisk, &r, buf.data(), 512, c.timeout)
                                 : dc_ata_pio_data_out(kAtaDisk, &r, buf.data(), 512, c.timeout);
        EXPECT_EQ(rc, 0);
        // In every case feature returns as 0, the error register, and command as 0x50, the status;
        // the other five come back as sent.
        EXPECT_EQ(regs_of(r), c.returned);
        ASSERT_EQ(disk.log.size(), 1u);
        const SataDisk::Command &cmd = disk.log[0];
        EXPECT_EQ(cmd.interface_id, 'S');
        EXPECT_EQ(cmd.cdb, c.cdb);
        EXPECT_EQ(cmd.direction, c.direction);
        EXPECT_EQ(cmd.length, 512u);
        // Every request carries 512 bytes, room for 32 sense bytes and the caller's timeout
        // unchanged.
        EXPECT_EQ(cmd.sense_max, 32u);
        EXPECT_EQ(cmd.timeout, c.timeout);
        // Only SMART READ DATA is compared with a page; IDENTIFY content is checked in the
        // AtaIdentify tests.
        if (c.sent[6] == 0xB0) {
            EXPECT_THAT(buf, ElementsAreArray(disk.smart));
        }
        if (!c.data_in) {
            ASSERT_EQ(disk.downloads.size(), 1u);
            // The upload offset 0x120 is LBA high 0x01 placed above LBA mid 0x20.
            EXPECT_EQ(disk.downloads[0].offset, 0x120u);
            EXPECT_THAT(disk.downloads[0].data, ElementsAreArray(buf));
        }
    }
}

TEST(AtaPassThrough, RegistersComeFromTheStatusReturnDescriptor)
{
    SataDisk &disk = make_ata_disk();
    // A threshold crossed: RETURN STATUS answers with F4/2C in LBA mid/high.
    SmartPage page;
    // Attribute 5's current value 9 lies below its threshold 10, so RETURN STATUS must report the
    // crossing.
    page.attrs[0] = {5, 0x0033, 9, 9, 0};
    disk.smart = smart_page(page);
    disk.thresholds = threshold_page({{5, 10}});
    std::vector<uint8_t> buf(512, 0xAA);
    // Feature 0xDA with 0x4F and 0xC2 in LBA mid and high is the SMART RETURN STATUS request.
    dc_ata_regs r{0xDA, 0x01, 0x00, 0x4F, 0xC2, 0xA0, 0xB0};
    EXPECT_EQ(dc_ata_scsi_pio_data_in(kAtaDisk, &r, buf.data(), 512, 50000), 0);
    EXPECT_EQ(regs_of(r), (Regs{0x00, 0x01, 0x00, 0xF4, 0x2C, 0xA0, 0x50}));
    // A command without data moves none, and data-in zeroed the buffer first.
    EXPECT_EQ(buf, std::vector<uint8_t>(512, 0));

    // A rejected command is no failure of the operation: the disk's status
    // and error registers say it.
    r = {0, 0, 0, 0, 0, 0, 0xE5};
    EXPECT_EQ(dc_ata_scsi_pio_data_in(kAtaDisk, &r, buf.data(), 512, 100), 0);
    // Status 0x51 has the ATA error bit 0x01 set and error 0x04 the abort bit, yet the call
    // returns 0.
    EXPECT_EQ(r.command, 0x51);
    EXPECT_EQ(r.feature, 0x04);
    r = {0x05, 1, 0, 0, 0, 0, 0x92};
    EXPECT_EQ(dc_ata_pio_data_out(kAtaDisk, &r, buf.data(), 512, 100), 0);
    EXPECT_EQ(r.command, 0x51);
    EXPECT_EQ(r.feature, 0x04);
}

// When the ioctl itself fails both directions return 95 and overwrite every register with 0xFF,
// whatever was sent.
TEST(AtaPassThrough, IoctlFailureSetsEveryRegister)
{
    SataDisk &disk = make_ata_disk();
    disk.faults.ioctl_errno = EIO;
    std::vector<uint8_t> buf(512);
    dc_ata_regs r{0, 1, 0, 0, 0, 0, 0xEC};
    EXPECT_EQ(dc_ata_scsi_pio_data_in(kAtaDisk, &r, buf.data(), 512, 100), 95);
    EXPECT_EQ(regs_of(r), (Regs{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    r = {7, 1, 0, 0, 0, 0, 0x92};
    EXPECT_EQ(dc_ata_pio_data_out(kAtaDisk, &r, buf.data(), 512, 100), 95);
    EXPECT_EQ(regs_of(r), (Regs{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(AtaPassThrough, ArgumentsAndPaths)
{
    SataDisk &disk = make_ata_disk();
    std::vector<uint8_t> buf(512);
    dc_ata_regs r{0, 1, 0, 0, 0, 0, 0xEC};
    // "/" plus 4096 characters makes a path of 4097.
    const std::string too_long = "/" + std::string(4096, 'a');
    // Return codes differ by direction. Data-in rejects either null pointer or a zero size with
    // kAtaBadArg. Data-out returns 1 for a null path or register pointer and 0 for a null buffer
    // or zero size, and it still sends those commands. Where the node can't be opened data-out
    // returns 93.
    struct Case {
        const char *name;
        const char *dev;
        dc_ata_regs *regs;
        void *buf;
        uint32_t size;
        int in_rc, out_rc;
    } cases[] = {
        {"null path", nullptr, &r, buf.data(), 512, kAtaBadArg, 1},
        {"null registers", kAtaDisk, nullptr, buf.data(), 512, kAtaBadArg, 1},
        {"null buffer", kAtaDisk, &r, nullptr, 512, kAtaBadArg, 0},
        {"size 0", kAtaDisk, &r, buf.data(), 0, kAtaBadArg, 0},
        {"4097 characters", too_long.c_str(), &r, buf.data(), 512, kOpenFailed, 93},
        {"missing node", "/dev/sdq", &r, buf.data(), 512, kOpenFailed, 93},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset before each call because a completed call writes the disk's registers back into r.
        r = {0, 1, 0, 0, 0, 0, 0xEC};
        EXPECT_EQ(dc_ata_scsi_pio_data_in(c.dev, c.regs, c.buf, c.size, 100), c.in_rc);
        r = {0, 0, 0, 0, 0, 0, 0xE7};  // FLUSH CACHE: the disk aborts it, data-out still returns 0
        EXPECT_EQ(dc_ata_pio_data_out(c.dev, c.regs, c.buf, c.size, 100), c.out_rc);
    }
    // Data-out with neither data nor size still reaches the disk; data-in never did.
    EXPECT_EQ(disk.log.size(), 2u);

    // With open failing on EACCES, data-in still answers kOpenFailed, but data-out returns 1
    // rather than the 93 of a missing node.
    disk.faults.open_errno = EACCES;
    EXPECT_EQ(dc_ata_scsi_pio_data_in(kAtaDisk, &r, buf.data(), 512, 100), kOpenFailed);
    EXPECT_EQ(dc_ata_pio_data_out(kAtaDisk, &r, buf.data(), 512, 100), 1);
}

// ---- identity ------------------------------------------------------------

TEST(AtaIdentify, StringsAreSwappedAndTrimmed)
{
    struct Case {
        const char *model, *expect_model;
        const char *serial, *expect_serial;
        const char *firmware, *expect_firmware;
    } cases[] = {
        {"GBDriver RS2 16GB", "GBDriver RS2 16GB", "ABC", "ABC", "rs2.01", "rs2.01"},
        {"  LEADING", "  LEADING", " 12345", " 12345", "ABCDEFGH", "ABCDEFGH"},
        {"", "", "12345678901234567890", "12345678901234567890", "A", "A"},
        {"MODEL WITH  INNER  BLANKS", "MODEL WITH  INNER  BLANKS", "X Y", "X Y", "1 2", "1 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        SataIdentity id;
        id.model = c.model;
        id.serial = c.serial;
        id.firmware = c.firmware;
        make_ata_disk(id);
        dc_ata_identify_info info;
        // Filling with 0x55 first makes a string left unwritten or unterminated fail the
        // comparison.
        std::memset(&info, 0x55, sizeof info);
        EXPECT_EQ(dc_ata_scsi_read_identify_info(kAtaDisk, &info, nullptr), 0);
        EXPECT_STREQ(info.model_no, c.expect_model);
        EXPECT_STREQ(info.serial_no, c.expect_serial);
        EXPECT_STREQ(info.firmware_ver, c.expect_firmware);
    }
}

TEST(AtaIdentify, NumericFieldsAndRawCopy)
{
    SataIdentity id;
    // Word index and value pairs placed in the IDENTIFY page. Two-word values put the low word
    // first, so words 57 and 58 give 0x12345678 and words 60 and 61 give 0x00DEBEEF.
    id.words = {{1, 16383},  {3, 16},      {6, 63},      {47, 0x8010}, {53, 0x0007}, {54, 1000},
                {55, 15},    {56, 62},     {57, 0x5678}, {58, 0x1234}, {59, 0x0110}, {60, 0xBEEF},
                {61, 0x00DE}, {63, 0x0407}, {64, 0x0003}, {65, 120},    {66, 121},    {67, 240},
                {68, 122},    {80, 0x01F0}, {81, 0x0028}, {82, 0x000B}, {128, 0x0021}};
    SataDisk &disk = make_ata_disk(id);
    dc_ata_identify_info info;
    std::array<uint8_t, 512> raw{};
    EXPECT_EQ(dc_ata_scsi_read_identify_info(kAtaDisk, &info, raw.data()), 0);
    // The raw copy must equal the disk's page as served with SMART on, after passing through seal.
    Sector sent = disk.identify;
    sent[170] |= 1;  // word 85 bit 0: SMART enabled
    seal(sent);
    EXPECT_EQ(raw, sent);
    EXPECT_EQ(info.cylinders, 16383);
    EXPECT_EQ(info.heads, 16);
    EXPECT_EQ(info.sectors_per_track, 63);
    // Word 47 is 0x8010, and its low byte 0x10 is the value expected here.
    EXPECT_EQ(info.sector_num_per_rwm, 0x10);
    // Word 53 is 0x0007, whose bits 0 and 1 set both validity flags.
    EXPECT_EQ(info.current_valid, 1);
    EXPECT_EQ(info.cycle_time_valid, 1);
    EXPECT_EQ(info.current_cylinders, 1000);
    EXPECT_EQ(info.current_heads, 15);
    EXPECT_EQ(info.current_sectors_per_track, 62);
    EXPECT_EQ(info.current_total_sectors, 0x12345678u);
    // Word 59 is 0x0110: bit 8 sets the valid flag and the low byte 0x10 the setting.
    EXPECT_EQ(info.multiple_sector_valid, 1);
    EXPECT_EQ(info.setting_sector_num_per_rwm, 0x10);
    EXPECT_EQ(info.user_addrable_sectors, 0x00DEBEEFu);
    // Word 63 is 0x0407: the low byte 0x07 is the support mask and the high byte 0x04 the active
    // mode.
    EXPECT_EQ(info.multi_dma_support, 0x07);
    EXPECT_EQ(info.multi_dma_active, 0x04);
    EXPECT_EQ(info.advanced_pio_support, 3);
    EXPECT_EQ(info.multi_dma_cycle_time_min, 120);
    EXPECT_EQ(info.multi_dma_cycle_time_suggest, 121);
    EXPECT_EQ(info.pio_cycle_time_min, 240);
    EXPECT_EQ(info.pio_cycle_time_min_with_fc, 122);
    EXPECT_EQ(info.major_ver, 0x01F0);
    EXPECT_EQ(info.minor_ver, 0x0028);
    EXPECT_EQ(info.command_support, 0x000B);
    EXPECT_EQ(info.security_status, 0x0021);

    // A failed IDENTIFY leaves the record zeroed and passes the code on.
    disk.faults.ioctl_errno = EIO;
    // The 0x55 fill lets the all-zero comparison prove every byte was cleared.
    std::memset(&info, 0x55, sizeof info);
    EXPECT_EQ(dc_ata_scsi_read_identify_info(kAtaDisk, &info, nullptr), 95);
    const dc_ata_identify_info zero{};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);

    // Each null argument prints one "param is NULL" line to stdout and returns kAtaBadArg.
    CaptureStdout();
    EXPECT_EQ(dc_ata_scsi_read_identify_info(kAtaDisk, nullptr, nullptr), kAtaBadArg);
    EXPECT_EQ(dc_ata_scsi_read_identify_info(nullptr, &info, nullptr), kAtaBadArg);
    EXPECT_EQ(GetCapturedStdout(),
                                       "dc_ata_scsi_read_identify_info: param is NULL\n"
                                       "dc_ata_scsi_read_identify_info: param is NULL\n");
}

// The SMART state is reported only when bits 15 and 14 of word 87 read 0 and 1, as in 0x4000. With
// 0xC000 or 0 the call returns kAtaNotSupported and leaves the output byte at 0x77.
TEST(AtaIdentify, SmartEnabledFromWords85And87)
{
    struct Case {
        const char *name;
        uint16_t w87;
        bool enabled;
        int rc;
        unsigned char expect;
    } cases[] = {
        {"valid, enabled", 0x4000, true, 0, 1},
        {"valid, disabled", 0x4000, false, 0, 0},
        {"words not valid", 0xC000, true, kAtaNotSupported, 0x77},
        {"words not valid", 0x0000, true, kAtaNotSupported, 0x77},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SataIdentity id;
        id.words[87] = c.w87;
        SataDisk &disk = make_ata_disk(id);
        disk.smart_enabled = c.enabled;
        unsigned char enabled = 0x77;
        EXPECT_EQ(dc_ata_is_smart_enabled(kAtaDisk, &enabled), c.rc);
        EXPECT_EQ(enabled, c.expect);
    }
    // A failed IDENTIFY gives kAtaNotSupported rather than the ioctl's code, and the output byte
    // stays 0x77.
    make_ata_disk().faults.ioctl_errno = EIO;
    unsigned char enabled = 0x77;
    EXPECT_EQ(dc_ata_is_smart_enabled(kAtaDisk, &enabled), kAtaNotSupported);
    EXPECT_EQ(enabled, 0x77);
    CaptureStdout();
    EXPECT_EQ(dc_ata_is_smart_enabled(kAtaDisk, nullptr), kAtaBadArg);
    EXPECT_EQ(GetCapturedStdout(), "dc_ata_is_smart_enabled: param is NULL\n");
}

TEST(AtaIdentify, EnableAndDisableSmart)
{
    SataDisk &disk = make_ata_disk();
    // Argument 0 turns SMART off, so is_smart_enabled then reads 0 from the disk.
    EXPECT_EQ(dc_ata_enable_smart(kAtaDisk, 0), 0);
    EXPECT_FALSE(disk.smart_enabled);
    unsigned char enabled = 0x77;
    EXPECT_EQ(dc_ata_is_smart_enabled(kAtaDisk, &enabled), 0);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(dc_ata_enable_smart(kAtaDisk, 1), 0);
    EXPECT_TRUE(disk.smart_enabled);
    // Three commands: disable, the IDENTIFY behind is_smart_enabled, then enable. Entries 0 and 2
    // differ only in feature, 0xD9 then 0xD8, and carry 512 bytes and a 50000 timeout like SMART
    // READ DATA.
    ASSERT_EQ(disk.log.size(), 3u);
    for (std::size_t i : {0u, 2u}) {
        const SataDisk::Command &c = disk.log[i];
        const uint8_t feature = i == 0 ? 0xD9 : 0xD8;
        EXPECT_EQ(c.cdb, (std::array<uint8_t, 16>{0x85, 0x08, 0x2E, 0, feature, 0, 0x6B, 0, 0x94, 0, 0x4F, 0, 0xC2,
                                                   0xA0, 0xB0, 0}));
        EXPECT_EQ(c.length, 512u);
        EXPECT_EQ(c.timeout, 50000u);
    }
    EXPECT_EQ(dc_ata_enable_smart(nullptr, 1), kAtaBadArg);
}

// The record behind the expected printout; command_support 0x000A has bits 1 and 3 set.
dc_ata_identify_info printed_record()
{
    dc_ata_identify_info i{};
    i.cylinders = 16383;
    i.heads = 16;
    i.sectors_per_track = 63;
    std::strcpy(i.serial_no, "SN42");
    std::strcpy(i.firmware_ver, "rs2.01");
    std::strcpy(i.model_no, "GBDriver RS2 16GB");
    i.sector_num_per_rwm = 16;
    i.current_valid = 1;
    i.cycle_time_valid = 1;
    i.current_cylinders = 1000;
    i.current_heads = 15;
    i.current_sectors_per_track = 62;
    i.current_total_sectors = 0x12345678;
    i.multiple_sector_valid = 1;
    i.setting_sector_num_per_rwm = 16;
    i.user_addrable_sectors = 31277232;
    i.multi_dma_support = 7;
    i.multi_dma_active = 4;
    i.advanced_pio_support = 3;
    i.multi_dma_cycle_time_min = 120;
    i.multi_dma_cycle_time_suggest = 121;
    i.pio_cycle_time_min = 240;
    i.pio_cycle_time_min_with_fc = 122;
    i.major_ver = 0x1F0;
    i.minor_ver = 0x28;
    i.command_support = 0x000A;
    i.security_status = 0x21;
    return i;
}

TEST(AtaIdentify, Printout)
{
    // The %u is replaced with each run's cycle_time_valid. 31277232 prints as 0x1dd40b0.
    const std::string head =
        "                    cylinders : 16383 = 0x3fff\n"
        "                        heads : 16\n"
        "            sectors_per_track : 63\n"
        "                    serial_no : SN42\n"
        "                 firmware_ver : rs2.01\n"
        "                     model_no : GBDriver RS2 16GB\n"
        "           sector_num_per_rwm : 16\n"
        "                current_valid : 1\n"
        "             cycle_time_valid : %u\n"
        "            current_cylinders : 1000 = 0x3e8\n"
        "                current_heads : 15\n"
        "    current_sectors_per_track : 62\n"
        "        current_total_sectors : 305419896 = 0x12345678\n"
        "        multiple_sector_valid : 1\n"
        "   setting_sector_num_per_rwm : 16\n"
        "     user_addrable_sectors : 31277232 = 0x1dd40b0\n"
        "            multi_dma_support : 0x7\n"
        "             multi_dma_active : 0x4\n";
    // Printed only when cycle_time_valid is non-zero; with 0 these five lines are absent.
    const std::string timing =
        "         advanced_pio_support : 3\n"
        "     multi_dma_cycle_time_min : 120\n"
        " multi_dma_cycle_time_suggest : 121\n"
        "           pio_cycle_time_min : 240\n"
        "   pio_cycle_time_min_with_fc : 122\n";
    // The four command_support lines are bits 0 to 3 of the field, so 0x000A prints 0, 1, 0, 1.
    // The versions print hex then decimal: 0x1f0 is 496.
    const std::string tail =
        "                    major_ver : 0x1f0 = 496\n"
        "                    minor_ver : 0x28 = 40\n"
        "        command_support_smart : 0\n"
        "     command_support_security : 1\n"
        "       command_support_remove : 0\n"
        "command_support_power_manange : 1\n"
        "              security_status : 0x21\n";
    // One run with the timing block and one without.
    for (unsigned valid : {1u, 0u}) {
        SCOPED_TRACE(valid);
        dc_ata_identify_info info = printed_record();
        info.cycle_time_valid = static_cast<uint8_t>(valid);
        std::string expect = head;
        expect.replace(expect.find("%u"), 2, std::to_string(valid));
        if (valid != 0)
            expect += timing;
        expect += tail;
        CaptureStdout();
        EXPECT_EQ(dc_ata_printf_identify_info(&info), 0);
        EXPECT_EQ(GetCapturedStdout(), expect);
    }
    // A null record returns kAtaBadArg.
    EXPECT_EQ(dc_ata_printf_identify_info(nullptr), kAtaBadArg);
}

}  // namespace
