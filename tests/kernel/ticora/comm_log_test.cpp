// The library's diagnostics: the tagged message into the driver's hook,
// its bound, the coprocessor log, the parameter checks and the busy waits.
#include "ticora_fixture.h"

namespace ticora_test {
namespace {

using CommLogTest = TicoraTest;

// The loop walks every module index 0 to 12 with the hook installed. Each message must reach the
// hook exactly once with source 23, the caller's level and line, the module's bracketed tag in
// kTags order, and the formatted text. The call returns whatever the hook returned, here the
// scripted 17.
TEST_F(CommLogTest, MessagesReachTheHookWithTheirTag)
{
    static const char *const kTags[] = {
        "[TIME_LP_MUX]", "[TIME_INTF_MS]", "[TIME_INTF_FP]", "[TIME_INTF_LINE]",
        "[TIME_INTF_LP_MUX]", "[TIME_EXT_TIME]", "[TIME_SYNCE_RTC]", "[TIME_LP]",
        "[DP_E1T1]", "[DP_ZSP]", "[TIME_TOP_LF]", "[CHIP_ALL]", "[CKV2]",
    };
    // kTags is indexed by module number, so the library's table must have the same 13 entries or
    // kTags[m] would not line up with module m.
    ASSERT_EQ(g_clkKv6409ModuleDescSize, 13u);
    // With no hook registered the message is dropped, and the call still reports 0 rather than an
    // error.
    EXPECT_EQ(clk_comm_diag_log(7, 8, 1, "dropped"), 0) << "no hook yet";

    EXPECT_EQ(clk_time_log_register(capture_diag), 0u);
    g_diag_result = 17;
    for (uint32_t m = 0; m < 13; ++m) {
        g_diag.clear();
        EXPECT_EQ(clk_comm_diag_log(m, 32, 100 + m, "step %u ret=0x%x", m, 0x10u), 17);
        ASSERT_EQ(g_diag.size(), 1u);
        EXPECT_EQ(g_diag[0].source, 23u);
        EXPECT_EQ(g_diag[0].level, 32u);
        EXPECT_EQ(g_diag[0].tag, kTags[m]);
        EXPECT_EQ(g_diag[0].line, 100 + m);
        EXPECT_EQ(g_diag[0].text, "step " + std::to_string(m) + " ret=0x10");
    }
}

TEST_F(CommLogTest, RefusedAndBoundedMessages)
{
    clk_time_log_register(capture_diag);
    // Module 13 is one past the last table entry and a null format is refused; both calls return
    // -1 and neither reaches the hook.
    EXPECT_EQ(clk_comm_diag_log(13, 8, 1, "x"), -1);
    EXPECT_EQ(clk_comm_diag_log(0, 8, 1, nullptr), -1);
    EXPECT_TRUE(g_diag.empty());

    const std::string long_text(600, 'q');
    EXPECT_EQ(clk_comm_diag_log(11, 8, 2, "%s", long_text.c_str()), 0);
    ASSERT_EQ(g_diag.size(), 1u);
    // A 600-character message arrives cut to 449 characters, so the formatted text is bounded at
    // 449 characters plus the terminator.
    EXPECT_EQ(g_diag[0].text, long_text.substr(0, 449));

    // The bounded vsnprintf is made to fail once: the call returns -1 and no second entry reaches
    // the hook.
    kapi_fail_next("vsnprintf_truncated_s");
    EXPECT_EQ(clk_comm_diag_log(11, 8, 3, "x"), -1) << "a formatting failure";
    EXPECT_EQ(g_diag.size(), 1u);
}

TEST_F(CommLogTest, RegistrationIgnoresNull)
{
    clk_kv6409_set_drv_diag_log(capture_diag);
    clk_kv6409_set_drv_diag_log(nullptr);
    // A null hook is ignored by both registration calls, so capture_diag from the first call stays
    // registered.
    EXPECT_EQ(clk_time_log_register(nullptr), 0u);
    EXPECT_EQ(g_clkDiagLogFunc, capture_diag);
}

TEST_F(CommLogTest, ParameterChecks)
{
    clk_time_log_register(capture_diag);
    EXPECT_EQ(clk_com_expr_false_exit(5, true, 9), 0u);
    EXPECT_EQ(clk_com_expr_chk(5, true, 77, 9), 0u);
    EXPECT_TRUE(g_diag.empty());
    // A failed check logs at level 8 with the parameter in decimal. clk_com_expr_false_exit then
    // returns 3, while clk_com_expr_chk returns the code it was given, 77. Module 5 logs under
    // "[TIME_EXT_TIME]" and module 9 under "[DP_ZSP]"; passing checks log nothing.
    EXPECT_EQ(clk_com_expr_false_exit(5, false, 4000000000u), 3u);
    EXPECT_EQ(clk_com_expr_chk(9, false, 77, 12), 77u);
    ASSERT_EQ(g_diag.size(), 2u);
    EXPECT_EQ(g_diag[0].level, 8u);
    EXPECT_EQ(g_diag[0].tag, "[TIME_EXT_TIME]");
    EXPECT_EQ(g_diag[0].text, "\r\nPara check failed, para : 4000000000.");
    EXPECT_EQ(g_diag[1].tag, "[DP_ZSP]");
}

// Collects (kind, text) from each coprocessor log call; every test clears it before use.
std::vector<std::pair<uint32_t, std::string>> g_cop;
void capture_cop(uint32_t kind, const char *text)
{
    g_cop.emplace_back(kind, text);
}

TEST_F(CommLogTest, CoprocessorLogTakesErrorsOnly)
{
    g_cop.clear();
    // Before soft init registers a coprocessor hook the call drops the message and still returns
    // 0.
    EXPECT_EQ(clk_ptp_zsp_log_func(23, 8, "[DP_ZSP]", 5, "x"), 0) << "no hook: dropped";

    const ClkHpgeSoftInitPara para = {capture_cop};
    clk_time_log_register(capture_diag);
    EXPECT_EQ(clk_hpge_soft_init(&para), 0u);
    EXPECT_NE(g_clkDiagLogFunc, capture_diag) << "the driver's hook is replaced";

    // Only level 8 passes to the coprocessor, as kind 2 with text "[tag][line]message"; levels 32
    // and 64 are dropped, yet all three calls return 0.
    EXPECT_EQ(clk_ptp_zsp_log_func(23, 8, "[DP_ZSP]", 41, "ret=%d", 3), 0);
    EXPECT_EQ(clk_ptp_zsp_log_func(23, 32, "[DP_ZSP]", 42, "dropped"), 0);
    EXPECT_EQ(clk_ptp_zsp_log_func(23, 64, "[DP_ZSP]", 43, "dropped"), 0);
    ASSERT_EQ(g_cop.size(), 1u);
    EXPECT_EQ(g_cop[0].first, 2u);
    EXPECT_EQ(g_cop[0].second, "[[DP_ZSP]][41]ret=3");

    // prefix and message stay within 449 bytes
    const std::string long_text(600, 'z');
    EXPECT_EQ(clk_ptp_zsp_log_func(23, 8, "T", 7, "%s", long_text.c_str()), 0);
    // The prefix "[T][7]" takes 6 of the 449 bytes, so only 443 characters of the message are
    // kept.
    EXPECT_EQ(g_cop.back().second, "[T][7]" + long_text.substr(0, 449 - 6));

    // the library's own messages now go there, as finished text: a '%' in
    // it is printed, not taken for a format
    EXPECT_EQ(clk_comm_diag_log(9, 8, 99, "%s", "100% %s %n"), 0);
    EXPECT_EQ(g_cop.back().second, "[[DP_ZSP]][99]100% %s %n");
    EXPECT_TRUE(g_diag.empty());

    g_cop.clear();
    // Soft init with null parameters leaves the coprocessor hook in place, so the next library
    // message still arrives there.
    EXPECT_EQ(clk_hpge_soft_init(nullptr), 0u) << "keeps the coprocessor hook";
    EXPECT_EQ(clk_comm_diag_log(9, 8, 1, "again"), 0);
    EXPECT_EQ(g_cop.size(), 1u);
}

TEST_F(CommLogTest, BusyWaitsOnTheVirtualClock)
{
    // A zero-millisecond delay neither advances the virtual clock nor busy-waits.
    clk_sdk_ms_delay(0);
    EXPECT_EQ(kapi_clock_ns(), 0u);
    EXPECT_EQ(kapi_busy_waits(), 0u);
    clk_sdk_ms_delay(5);
    EXPECT_EQ(kapi_clock_ns(), 5000000u);
    // 5 ms advances the clock by 5,000,000 ns through five 1 ms waits. usleep(7) then adds 7,000
    // ns with a single wait, giving 6 waits in total.
    EXPECT_EQ(kapi_busy_waits(), 5u) << "one 1 ms wait each";
    clk_sdk_usleep(7);
    EXPECT_EQ(kapi_clock_ns(), 5007000u);
    EXPECT_EQ(kapi_busy_waits(), 6u);
}

}  // namespace
}  // namespace ticora_test
