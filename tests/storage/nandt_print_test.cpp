// NAND test engine output: hooks against time-stamped standard output, and
// the record displays line by line.
#include "nandt_fixture.h"

#include <gmock/gmock.h>

#include <ctime>
// GCC 12 warns falsely inside <regex> when built with the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <test_util.h>

using namespace varda::test;
using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Fixture whose TearDown registers three null hooks, so a test that installed the catching hooks
// leaves routing to standard output for the next test.
class NandtPrint : public testing::Test {
protected:
    void TearDown() override { nandt_log_func_register(nullptr, nullptr, nullptr); }
};

// A display field line: the label padded to its column.
std::string field(int width, const std::string &label, const std::string &value)
{
    // Builds one display line: the label padded with spaces to `width` columns, then ": " and the
    // value. With width 29, "free_peb_count" (14 characters) gets 15 spaces. The label must not be
    // longer than `width`, since the padding count is an unsigned difference.
    return "nandt info: " + label + std::string(static_cast<std::size_t>(width) - label.size(), ' ') + ": " + value +
           "\r\n";
}

// Closing line of the displays; DeviceDisplay expects it exactly twice in the device dump.
const std::string kSeparator = "nandt info: --------------------------------\r\n";

// Returns the hour from a leading "[YYYY/MM/DD HH:MM:SS.mmm]" stamp (capture 4), or -1 when the
// line does not start with one.
int hour_of(const std::string &line)
{
    std::smatch m;
    const std::regex stamp(R"(^\[(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3})\])");
    return std::regex_search(line, m, stamp) ? std::stoi(m[4]) : -1;
}

TEST_F(NandtPrint, StampedLinesWithoutHooks)
{
    // With TZ set to UTC, local time equals UTC, so the stamp's date can be compared with gmtime_r
    // of the time read before the call.
    setenv("TZ", "UTC0", 1);
    tzset();
    CaptureStdout();
    const time_t before = time(nullptr);
    nandt_printf("nandt err: %s %d\r\n", "erase failed", 4);
    const std::string utc = GetCapturedStdout();
    const std::regex whole(R"(\[\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\]nandt err: erase failed 4\r\n)");
    EXPECT_TRUE(std::regex_match(utc, whole)) << utc;
    char date[16];
    tm t{};
    gmtime_r(&before, &t);
    strftime(date, sizeof date, "[%Y/%m/%d", &t);
    // rfind with position 0 only matches at the start, so this checks that the output begins with
    // the date prefix.
    EXPECT_EQ(utc.rfind(date, 0), 0u) << utc;

    // The stamp is local time.
    setenv("TZ", "<+10>-10", 1);
    // "<+10>-10" is a POSIX zone ten hours ahead of UTC. Adding 24 keeps the difference
    // non-negative: UTC hour 20 and local hour 6 give (6 - 20 + 24) % 24 = 10.
    tzset();
    CaptureStdout();
    nandt_printf("x\n");
    const std::string local = GetCapturedStdout();
    EXPECT_EQ((hour_of(local) - hour_of(utc) + 24) % 24, 10) << utc << local;

    // A long line is cut to 4095 characters, not dropped.
    CaptureStdout();
    const std::string long_text(5000, 'q');
    // The return value must exceed 4095 even though only 4095 'q's follow the stamp's closing
    // bracket.
    EXPECT_GT(nandt_printf("%s", long_text.c_str()), 4095);
    const std::string cut = GetCapturedStdout();
    ASSERT_NE(cut.find(']'), std::string::npos);
    EXPECT_EQ(cut.substr(cut.find(']') + 1), std::string(4095, 'q'));

    CaptureStdout();
    // A null format prints a fixed message with no stamp and no "\r".
    nandt_printf(nullptr);
    EXPECT_EQ(GetCapturedStdout(), "nandt_printf error\n");
    // Clears TZ and calls tzset again, so later tests use the environment's own zone.
    unsetenv("TZ");
    tzset();
}

// Information and error lines go to their hooks, else to standard output;
// debug lines only to their hook.  Three nulls restore standard output.
TEST_F(NandtPrint, Routing)
{
    NandtBench b;
    b.open(NandtBench::partition(4, 4));
    nandt_dev &dev = *b.dev;
    // With all hooks null, information and error lines reach standard output and debug lines
    // appear nowhere, as checked just below.
    nandt_log_func_register(nullptr, nullptr, nullptr);
    CaptureStdout();
    nandt_add_to_list(&dev, 1, nullptr, 0, &dev.data_list);       // debug line
    nandt_dec_list_peb_count(&dev, &dev.free_list);               // error line
    nandt_search_peb_list(&dev, &dev.data_list, 1);               // information line
    std::string out = GetCapturedStdout();
    EXPECT_THAT(out, Not(HasSubstr("nandt dbg")));
    EXPECT_THAT(out, HasSubstr("]nandt err: Invalid free list peb count to decrease(peb_count=0), set to 0\r\n"));
    EXPECT_THAT(out, HasSubstr("]nandt info: Find pnum 1 in data list\r\n"));

    // After nandt_catch_lines the information hook is nandt_catch. Lines then collect in
    // nandt_lines() without stamps, and standard output stays empty.
    nandt_catch_lines();
    EXPECT_EQ(get_nandt_log_prt(), &nandt_catch);
    CaptureStdout();
    nandt_add_to_list(&dev, 2, nullptr, 0, &dev.data_list);
    nandt_dec_list_peb_count(&dev, &dev.free_list);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(nandt_lines(), "nandt dbg: add to data list: PEB 2\r\n"
                             "nandt err: Invalid free list peb count to decrease(peb_count=0), set to 0\r\n");

    // Registering three nulls clears all three getters, and error lines go back to stamped
    // standard output.
    nandt_log_func_register(nullptr, nullptr, nullptr);
    EXPECT_EQ(get_nandt_log_prt(), nullptr);
    EXPECT_EQ(get_nandt_log_err(), nullptr);
    EXPECT_EQ(get_nandt_log_dbg(), nullptr);
    CaptureStdout();
    nandt_dec_list_peb_count(&dev, &dev.free_list);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("]nandt err: Invalid free list"));
}

TEST_F(NandtPrint, RecordDisplay)
{
    nandt_catch_lines();
    // Initializers follow the record's field order. The leading 1 shows up as bitflips on the last
    // field line, so the display order differs from the field order.
    const nandt_oob_info rec = {1, 0x1234abcd, NANDT_MAGIC, 3, 5, 6, 2, 0xdeadbeef, 0x35b, 4, 9};
    nandt_show_oob_info(&rec);
    EXPECT_EQ(nandt_lines(), "nandt info: Diaplay nandt oob info: ------\r\n"
                             "nandt info: manage_crc32     : 0x1234abcd\r\n"
                             "nandt info: magic            : 0x6e616e64\r\n"
                             "nandt info: peb_type         : 3\r\n"
                             "nandt info: cur_pnum         : 5\r\n"
                             "nandt info: next_pnum        : 6\r\n"
                             "nandt info: backup_pnum      : 2\r\n"
                             "nandt info: data_crc32       : 0xdeadbeef\r\n"
                             "nandt info: peb_status       : 0x35b\r\n"
                             "nandt info: ec               : 4\r\n"
                             "nandt info: sqnum            : 9\r\n"
                             "nandt info: bitflips         : 1\r\n"
                             "nandt info: --------------------------------\r\n");
    // nandt_lines() returns a modifiable string; clearing it lets the three null checks be
    // compared from empty.
    nandt_lines().clear();
    // Each display given a null pointer prints a single error line instead of its fields.
    nandt_show_oob_info(nullptr);
    nandt_show_result_info(nullptr);
    nandt_show_dev_info(nullptr);
    EXPECT_EQ(nandt_lines(), "nandt info: nandt oob error\r\nnandt info: result error\r\nnandt info: nandt dev error\r\n");
}

TEST_F(NandtPrint, ResultDisplay)
{
    nandt_catch_lines();
    auto result = std::make_unique<nandt_result>();
    // Zeroing makes unset entries print as 0, as cross_beb_id[0] does below.
    std::memset(result.get(), 0, sizeof *result);
    result->beb_count = 2;
    result->beb_id[0] = 17;
    result->beb_reason[0] = 1;
    result->beb_id[1] = 30;
    result->cross_beb_id[1] = 12;
    result->beb_reason[1] = 5;
    result->bitfilp_peb_count = 1;
    result->bitfilp_id[0] = 8;
    result->bitfilp_id_sum[0] = 21;
    nandt_show_result_info(result.get());
    // Only entries below beb_count and bitfilp_peb_count are shown. Each reason and the last sum
    // carry an extra "\r\n", so an empty line follows them.
    const std::string want = "nandt info: Diaplay nandt bad result info: ------\r\n" +
                             field(29, "result.beb_count", "2") + field(29, "result.beb_id[0000]", "17") +
                             field(29, "result.cross_beb_id[0000]", "0") +
                             field(29, "result.beb_reason[0000]", "0x1\r\n") +
                             field(29, "result.beb_id[0001]", "30") + field(29, "result.cross_beb_id[0001]", "12") +
                             field(29, "result.beb_reason[0001]", "0x5\r\n") +
                             "nandt info: Diaplay nandt bitfilp result info:\r\n" +
                             field(29, "result.bitfilp_peb_count", "1") + field(29, "result.bitfilp_id[0000]", "8") +
                             field(29, "result.bitfilp_id_sum[0000]", "21\r\n") + kSeparator;
    EXPECT_EQ(nandt_lines(), want);
}

TEST_F(NandtPrint, DeviceDisplay)
{
    NandtBench b;
    b.open(NandtBench::partition(4, 4));
    nandt_dev &dev = *b.dev;
    // Non-zero values in dev, config and debug fields let the test find them in their own
    // sections.
    dev.free_peb_count = 3;
    dev.test_status = 5;
    dev.config.flags = 0x10001;
    dev.debug.stub_mark_bad = 1;
    nandt_catch_lines();
    nandt_show_dev_info(&dev);
    const std::string &out = nandt_lines();
    // mtd_size 0x8000 is peb_count 4 times peb_size 0x2000.
    const std::string lines[] = {
        "nandt info: Diaplay nandt device info    : ------\r\n",
        field(29, "free_peb_count", "3"),
        field(29, "name", "nandtest"),
        field(29, "type_str", "nand"),
        field(29, "peb_count", "4"),
        field(29, "peb_size", "0x2000"),
        field(29, "oob_size", "0x40"),
        field(29, "min_io_size", "0x800"),
        field(29, "mtd_size", "0x8000"),
        field(29, "test_status", "5"),
        "nandt info: Diaplay nandt config info    : ------\r\n",
        field(29, "config.flags", "0x10001"),
        field(29, "config.oob_avail_step_size", "16"),
        "nandt info: Diaplay nandt debug info     : ------\r\n",
        field(29, "debug.stub_mark_bad", "1"),
    };
    // Each search starts after the previous match, so these lines must appear in this order,
    // though other lines may lie between them.
    std::size_t at = 0;
    for (const std::string &line : lines) {
        const std::size_t found = out.find(line, at);
        EXPECT_NE(found, std::string::npos) << line;
        if (found != std::string::npos)
            at = found + line.size();
    }
    // Pins the total number of line ends to 40, so a field added to or dropped from the display
    // fails this check.
    EXPECT_EQ(count_of(out, "\r\n"), 1u + 19 + 1 + 10 + 1 + 1 + 6 + 1);
    EXPECT_EQ(count_of(out, kSeparator), 2u);
}

}  // namespace
