// Version report over a small /sys/module tree, byte for byte.
#include <varda/version.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <varda_sim/soc.h>

#include <string>
#include <vector>

namespace {

using testing::HasSubstr;
using varda::sim::write_module_version;
using varda::sim::write_module_without_version;

// Return codes that dc_version_get gives back: the first when the buffer pointer is null or the
// length is zero, the second when the buffer runs out of room or a module's version cannot be
// used.
constexpr int kVersionBadParam = 0x2200001;
constexpr int kNoRoom = 0x2200010;

// The header always comes first in the report and is 15 bytes long, so a 16-byte buffer holds it
// plus its terminating zero and a 15-byte buffer does not.
const std::string kHeader = "QivDrv:10.60T0;";

template <class F>
std::string VersionOutputOf(F &&f)
{
    // Everything f prints to standard output is captured, so a test can check the error lines
    // dc_version_get writes next to its return code.
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// A label and a version padded with zeros to its 7-byte field, then ";".
std::string Field(const std::string &label, const std::string &version)
{
    // Callers pass versions of at most 7 characters. Field("Sysctl:", "1.0") gives "Sysctl:" +
    // "1.0" + four zero bytes + ";", 15 bytes in all.
    return label + version + std::string(7 - version.size(), '\0') + ";";
}

// The outcome of one dc_version_get call: its return code, the whole buffer afterwards and what it
// printed.
struct Report {
    int rc;
    std::string bytes;  // all len bytes of the buffer
    std::string log;
};

Report Get(uint32_t len)
{
    // The buffer starts as all 'x', so any byte the call leaves alone shows up in bytes and fails
    // the comparison with a zero-padded expectation.
    std::vector<char> buf(len, 'x');
    Report r{};
    r.log = VersionOutputOf([&] { r.rc = dc_version_get(buf.data(), len); });
    r.bytes.assign(buf.begin(), buf.end());
    return r;
}

std::string Padded(std::string s, std::size_t len)
{
    // Pads with zero bytes up to the buffer length, because the report is expected to clear every
    // byte it does not fill.
    s.resize(len, '\0');
    return s;
}

// Three loaded modules of the table (its first two rows and a later one),
// written out of report order, and some the report must pass over.
void WriteTree()
{
    // The blanks and the newline around 2.3.4 are expected to be trimmed away in the report.
    ASSERT_TRUE(write_module_version("net_rtc", "  2.3.4  \n"));
    // Twelve characters, of which only the first seven, 1234567, fit the field.
    ASSERT_TRUE(write_module_version("vexo_gic", "123456789012\n"));
    ASSERT_TRUE(write_module_version("vexo_sysctl", "1.0\n"));
    // A module without a version file and one that is not in the table are both expected to be
    // left out of the report.
    ASSERT_TRUE(write_module_without_version("cpu_misc"));
    ASSERT_TRUE(write_module_version("not_in_table", "9.9\n"));
}

const std::string kThreeModules =
    kHeader + Field("Sysctl:", "1.0") + Field("Gic:", "1234567") + Field("NetRtc:", "2.3.4");

TEST(VersionReport, LoadedModulesInTableOrder)
{
    WriteTree();
    Report r = Get(128);
    EXPECT_EQ(r.rc, 0);
    // The report takes 57 bytes (15 + 15 + 12 + 15), well under 128, and the other 71 bytes are
    // zero.
    EXPECT_EQ(r.bytes, Padded(kThreeModules, 128));
    EXPECT_EQ(r.log, "");
}

TEST(VersionReport, BufferTooSmallForTheNextModuleKeepsWhatFits)
{
    WriteTree();
    // A module needs its label, its field, ";" and a terminating zero.
    const std::size_t one = kHeader.size() + Field("Sysctl:", "1.0").size();
    const std::size_t two = one + Field("Gic:", "1234567").size();
    struct Case {
        uint32_t len;
        int rc;
        std::string written;
        const char *failed_label;
    };
    // The lengths land one byte short of each module's terminating zero: one + 4 + 8 = 42 holds
    // Gic's 12 bytes but not its zero, and two + 7 + 8 = 57 does the same for NetRtc. The module
    // that does not fit leaves none of its bytes behind. Only 58 = 57 + 1 lets all three through.
    const Case cases[] = {
        {16, kNoRoom, kHeader, "Sysctl:"},
        {static_cast<uint32_t>(one + 4 + 8), kNoRoom, kHeader + Field("Sysctl:", "1.0"), "Gic:"},
        {static_cast<uint32_t>(two + 7 + 8), kNoRoom, kHeader + Field("Sysctl:", "1.0") + Field("Gic:", "1234567"),
         "NetRtc:"},
        {static_cast<uint32_t>(kThreeModules.size() + 1), 0, kThreeModules, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        Report r = Get(c.len);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.bytes, Padded(c.written, c.len));
        if (c.failed_label != nullptr) {
            EXPECT_THAT(r.log, HasSubstr(std::string(c.failed_label) + " version error\n"));
        }
    }
}

TEST(VersionReport, HeaderOnlyAndBadArguments)
{
    // 16 = the 15-byte header plus its zero, so the call succeeds with the header alone.
    Report r = Get(16);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.bytes, Padded(kHeader, 16));

    // With no room even for the header, the whole buffer is expected to be zero and the header's
    // own error line is printed.
    r = Get(15);
    EXPECT_EQ(r.rc, kNoRoom);
    EXPECT_EQ(r.bytes, std::string(15, '\0'));
    EXPECT_THAT(r.log, HasSubstr("QivDrv version error\n"));

    // The error line gives the length in hex, 0x10 for 16.
    std::string log = VersionOutputOf([] { EXPECT_EQ(dc_version_get(nullptr, 16), kVersionBadParam); });
    EXPECT_THAT(log, HasSubstr("para error(0x10)\n"));
    char c = 'x';
    // With a zero length the single byte behind the pointer must stay 'x'.
    log = VersionOutputOf([&] { EXPECT_EQ(dc_version_get(&c, 0), kVersionBadParam); });
    EXPECT_THAT(log, HasSubstr("para error(0x0)\n"));
    EXPECT_EQ(c, 'x');
}

TEST(VersionReport, EmptyVersionStopsTheReport)
{
    ASSERT_TRUE(write_module_version("vexo_sysctl", "1.0\n"));
    // A version file holding only a newline gives an empty version.
    ASSERT_TRUE(write_module_version("vexo_gic", "\n"));
    ASSERT_TRUE(write_module_version("net_rtc", "2.0\n"));
    Report r = Get(128);
    EXPECT_EQ(r.rc, kNoRoom);
    // The Gic label is already written when the empty version stops the report, and NetRtc never
    // comes.
    EXPECT_EQ(r.bytes, Padded(kHeader + Field("Sysctl:", "1.0") + "Gic:", 128));
    EXPECT_THAT(r.log, HasSubstr("fscand_s error\n"));
}

}  // namespace
