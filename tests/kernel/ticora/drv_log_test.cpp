// The driver's private log, its kernel-log lines, the hooks it hands to the
// library and to calvane, and the boot record.
#include "driver_fixture.h"

// GCC 12 warns falsely inside <regex> when built with the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <sstream>
#include <thread>

namespace ticora_test {
namespace {

// 2026-03-04 05:06:07.089 UTC
constexpr uint64_t kWallNs = 1772600767ull * 1000000000ull + 89000000ull;
// The header that every private-log line starts with for the wall time set in SetUp. Each expected
// line below is built from it, so changing kWallNs means changing this text to match.
const std::string kStamp = "[2026-03-04 05:06:07.089]";

// Each test starts with the log's folder present, no log file and a fixed wall clock, so a test
// can compare the whole file's text.
class DrvLogTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        make_dirs("/opt/zedi8/var/log");
        // The driver appends to this file, so a file left by an earlier test would come before
        // every expected text.
        unlink(CLK_DIAG_LOG_FILE);
        kapi_wall_set_ns(kWallNs);
    }
    // If the file is absent, the stream fails and the result is an empty string.
    static std::string log_file() { return file_text(CLK_DIAG_LOG_FILE); }
};

TEST_F(DrvLogTest, LineHeaderAndLevelNames)
{
    clk_kernel_diag_init();
    ASSERT_NE(g_clkDiagFileHandle, nullptr);
    struct stat st {};
    ASSERT_EQ(stat(CLK_DIAG_LOG_FILE, &st), 0);
    // The driver creates the file with permission bits 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    const struct {
        uint32_t level;
        const char *name;
    } cases[] = {{4, "INFO"}, {3, "INFO"}, {0, "INFO"}, {2, "WARNING"},
                 {1, "ERROR"}, {0x102, "WARNING"}};
    std::string expected;
    for (const auto &c : cases) {
        EXPECT_EQ(clk_kernel_log(c.level, "level %u\n", c.level), 0);
        expected += kStamp + "[" + c.name + "][CLK_KERNEL]level " +
                    std::to_string(c.level) + "\n";
    }
    EXPECT_EQ(log_file(), expected);
    // While the file is open, these lines reach the private file only and never the kernel log.
    EXPECT_EQ(kapi_log_count(), 0u) << "the private log alone";
}

TEST_F(DrvLogTest, LongMessageCutTo255Characters)
{
    clk_kernel_diag_init();
    const std::string text(300, 'm');
    EXPECT_EQ(clk_kernel_log(4, "%s", text.c_str()), 0);
    const std::string line = log_file();
    // A 300-character message is cut so that the whole line, header included, is 255 characters
    // long, with no newline added. A header of h characters leaves room for 255 − h of the 'm's.
    ASSERT_EQ(line.size(), 255u);
    const std::string head = kStamp + "[INFO][CLK_KERNEL]";
    EXPECT_EQ(line, head + text.substr(0, 255 - head.size()));
}

TEST_F(DrvLogTest, AppendsToTheFileAndNeverTruncates)
{
    { std::ofstream(CLK_DIAG_LOG_FILE) << "earlier\n"; }
    clk_kernel_diag_init();
    EXPECT_EQ(clk_kernel_log(1, "again\n"), 0);
    EXPECT_EQ(log_file(), "earlier\n" + kStamp + "[ERROR][CLK_KERNEL]again\n");
}

TEST_F(DrvLogTest, WithoutTheFileOnlyTheKernelLogHearsOfIt)
{
    clk_set_is_support_private_log(0);
    clk_kernel_diag_init();
    EXPECT_EQ(g_clkDiagFileHandle, nullptr);
    // Without the file, each call returns -1. The kernel log gets two lines, and the first reports
    // the failed open.
    EXPECT_EQ(clk_kernel_log(4, "lost"), -1);
    EXPECT_EQ(clk_kernel_log(1, "lost too"), -1);
    EXPECT_EQ(access(CLK_DIAG_LOG_FILE, F_OK), -1) << "no file created";
    ASSERT_EQ(kapi_log_count(), 2u);
    EXPECT_STREQ(kapi_log_text(0), "[CLK_KERNEL]Open log file failed.\r\n");

    kapi_log_clear();
    EXPECT_EQ(clk_kernel_log(4, nullptr), -1);
    EXPECT_STREQ(kapi_log_text(0), "[CLK_KERNEL]Input Is NULL.\r\n");

    // a failed write is reported with what was asked and what was written
    clk_set_is_support_private_log(1);
    clk_kernel_diag_init();
    kapi_log_clear();
    kapi_fail_next("kernel_write");
    // ToWrite 0x3f is the 63-character line: 25 characters of stamp, 6 of [INFO], 12 of
    // [CLK_KERNEL] and the 20 'w's. The written count comes from the failed kernel_write.
    EXPECT_EQ(clk_kernel_log(4, "%s", std::string(20, 'w').c_str()), -1);
    EXPECT_STREQ(kapi_log_text(0),
                 "[CLK_KERNEL]Write log file failed, ToWrite=0x3f, RealWriten=0x1f.\r\n");
}

TEST_F(DrvLogTest, CloseLogsAndLaterLinesReachOnlyTheKernelLog)
{
    clk_kernel_diag_init();
    clk_kernel_diag_close();
    EXPECT_EQ(g_clkDiagFileHandle, nullptr);
    // Closing writes the uninit line to both logs. The file line has no line end, while the kernel
    // log's copy ends in \r\n.
    EXPECT_EQ(log_file(), kStamp + "[INFO][CLK_KERNEL]clk diag uninit.");
    ASSERT_EQ(kapi_log_count(), 1u);
    EXPECT_STREQ(kapi_log_text(0), "[CLK_KERNEL]clk diag uninit.\r\n");
    EXPECT_EQ(clk_kernel_log(4, "after"), -1);
}

TEST_F(DrvLogTest, DriverMessagesGoToBothLogs)
{
    clk_kernel_diag_init();
    // CLK_KLOG sends the same text to both logs and adds \r\n to each.
    CLK_KLOG(CLK_KLOG_ERROR, "step %d failed", 3);
    EXPECT_EQ(log_file(), kStamp + "[ERROR][CLK_KERNEL]step 3 failed\r\n");
    ASSERT_EQ(kapi_log_count(), 1u);
    EXPECT_STREQ(kapi_log_text(0), "[CLK_KERNEL]step 3 failed\r\n");
}

TEST_F(DrvLogTest, LibraryAndCalvaneHooks)
{
    clk_kernel_diag_init();
    ASSERT_EQ(clk_time_log_register(clk_time_log_func), 0u);
    // the library's level does not matter: the private line is at level 4
    EXPECT_EQ(clk_comm_diag_log(CLK_MOD_CKV2, CLK_LOG_ERR, 77, "x=%d 100%%", 3), 0);
    clk_ctrl_log_func(0, "bus %s ok", "pcie");
    // The library hook's line carries [CLK TIME]: and the module tag in double brackets, then the
    // number. The %% in the format comes out as a single %. Calvane's hook uses [CLK_CTRL]:
    // instead.
    EXPECT_EQ(log_file(), kStamp + "[INFO][CLK_KERNEL][CLK TIME]:[[CKV2]][77]x=3 100%\r\n" +
                              kStamp + "[INFO][CLK_KERNEL][CLK_CTRL]:bus pcie ok\r\n");
    ASSERT_EQ(kapi_log_count(), 2u);
    EXPECT_STREQ(kapi_log_text(0), "[CLK_KERNEL][CLK TIME]:[[CKV2]][77]x=3 100%\r\n");
    EXPECT_STREQ(kapi_log_text(1), "[CLK_KERNEL][CLK_CTRL]:bus pcie ok\r\n");

    // the hook's text is bounded to 448 characters, prefix included
    kapi_log_clear();
    const std::string text(600, 't');
    EXPECT_EQ(clk_time_log_func(23, 8, "[TAG]", 5, text.c_str()), 0);
    const std::string prefix = "[[TAG]][5]";
    // The prefix "[[TAG]][5]" is 10 characters long, so 438 of the 't's are kept before the \r\n.
    EXPECT_EQ(std::string(kapi_log_text(0)),
              "[CLK_KERNEL][CLK TIME]:" + prefix + text.substr(0, 448 - prefix.size()) + "\r\n");

    // a formatting failure of calvane's line writes nothing
    kapi_log_clear();
    kapi_fail_next("vsnprintf_truncated_s");
    clk_ctrl_log_func(0, "dropped");
    EXPECT_EQ(kapi_log_count(), 0u);
}

TEST_F(DrvLogTest, BootRecordLinesCutAt256)
{
    clk_bootinfo_printf("<HW-INFO> [INIT][CLK_KER]step %d ok", 4);
    const std::string text(300, 'b');
    clk_bootinfo_printf("%s", text.c_str());
    kapi_fail_next("vsnprintf_truncated_s");
    clk_bootinfo_printf("dropped");
    // The line whose formatting failed is dropped, so only the first two lines reach the boot
    // record.
    ASSERT_EQ(ferrox_bootinfo_count(), 2u);
    EXPECT_STREQ(ferrox_bootinfo_at(0), "<HW-INFO> [INIT][CLK_KER]step 4 ok");
    // The 300-character line is kept as its first 256 characters.
    EXPECT_EQ(std::string(ferrox_bootinfo_at(1)), text.substr(0, 256));
}

TEST_F(DrvLogTest, TwoThreadsNeverTearALine)
{
    clk_kernel_diag_init();
    constexpr int kLines = 300;
    auto writer = [](char c) {
        const std::string fill(150, c);
        for (int i = 0; i < kLines; ++i)
            clk_kernel_log(4, "%c%04d %s\n", c, i, fill.c_str());
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();

    std::istringstream in(log_file());
    // A line matches only if it is a whole header, one writer's letter, a four-digit count and 150
    // copies of that same letter. Any mixing of the two writers' text fails the match.
    const std::regex whole(R"(\[[-0-9 :.]+\]\[INFO\]\[CLK_KERNEL\]([ab])(\d{4}) \1{150})");
    int seen[2] = {0, 0};
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << "torn line: " << line;
        const int k = m[1].str()[0] - 'a';
        // Each writer has its own counter, which checks that its lines appear in the order it
        // wrote them.
        EXPECT_EQ(std::stoi(m[2].str()), seen[k]++) << "lines of one writer in order";
    }
    EXPECT_EQ(seen[0], kLines);
    EXPECT_EQ(seen[1], kLines);
}

}  // namespace
}  // namespace ticora_test
