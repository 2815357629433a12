// The DSP application's start: at once, from the start thread stepped on
// the virtual clock, and the krb21 chassis series' exported start and FPGA
// set-ups.
#include "driver_fixture.h"

#include <cerrno>

extern "C" {
#include "clk_dco.h"
#include "clk_yzo.h"
}

namespace ticora_test {
namespace {

// kLocal is the bus id the start probe reads the peer state from, and kKrb21 is the id the chassis
// set-ups write to. Both use FPGA unit kFpga.
constexpr uint32_t kLocal = 0xFFFFFFFF, kFpga = 1, kKrb21 = 1;
// These are words of the modelled chip memory. The application start sets kStartWord to 1. The
// accuracy-model and oscillator-mode steps read kAccModel and kOscMode, change part of them and
// write them back.
constexpr uint32_t kStartWord = 0x456EC0, kAccModel = 0x456D04, kOscMode = 0x456CCC;
// One virtual-clock step the length of the thread's 500 ms wait, so 40 steps make the 20 s of the
// forty-waits test.
constexpr uint64_t kPollNs = 500'000'000;
// The kapi fake finds the start thread by this name when it settles it, frees it or reports on it.
const char kThread[] = "Clk_YzoStartProc";

// SetUp resets this hard type to solution zero. Tests that need solution one overwrite it before
// calling the start.
uint32_t g_yzo_hard_type;

// SetUp registers this as get_mpu_hardtype. It copies g_yzo_hard_type out and returns 0, so the
// driver sees whatever hard type the test has set.
int scripted_yzo_hard_type(uint32_t *out)
{
    *out = g_yzo_hard_type;
    return 0;
}

// Each test starts with a zeroed wait counter, no start task and the scripted hard-type hook. Each
// test ends with the thread stopped and the board diff info restored.
class YzoTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        // The mixed-insertion test writes into this global, so a copy is kept for TearDown to put
        // back.
        saved_diff_ = g_stClkBoardDiffInfo;
        // These driver globals live across tests. Several tests assert exact counter values and a
        // null task, so both must start clean.
        g_startYzoWaitCnt = 0;
        g_startYzoTask = nullptr;
        g_yzo_hard_type = 0x90000713;  // product solution 0
        // The current table is copied so that only the hard-type hook changes and every other HAL
        // entry stays as the base fixture set it.
        ClkHalFuncTable fn = g_stClkHalFuncIntf;
        fn.get_mpu_hardtype = scripted_yzo_hard_type;
        ASSERT_EQ(clk_hal_func_intf_reg(&fn), 0);
    }

    void TearDown() override
    {
        // Stopping comes first so that a thread still asleep in a test is freed before the
        // no-threads check. The tests show that a stop with no thread, or after the thread ended
        // on its own, is harmless.
        Clk_YzoStopThread();
        EXPECT_EQ(kapi_kthreads_running(), 0u);
        // The info is restored only after the thread is gone, so no probe can run against the
        // restored values.
        g_stClkBoardDiffInfo = saved_diff_;
        DriverTest::TearDown();
    }

    // The peer state the FPGA shows, read by read (the last value stays).
    static void fpga_state(std::vector<uint32_t> state, std::vector<uint32_t> ccs,
                           std::vector<uint32_t> xcs)
    {
        // Per the log text, 0xC00 is the work-state register, 0xC01 the ccs ready flag and 0xC02
        // the xcs ready flag.
        ASSERT_EQ(ferrox_reg_script(kLocal, kFpga, 0xC00, state.data(), state.size()), 0);
        ASSERT_EQ(ferrox_reg_script(kLocal, kFpga, 0xC01, ccs.data(), ccs.size()), 0);
        ASSERT_EQ(ferrox_reg_script(kLocal, kFpga, 0xC02, xcs.data(), xcs.size()), 0);
    }

    // Successful 16-bit writes of the krb21 FPGA, as (offset, value).
    static std::vector<std::pair<uint32_t, uint32_t>> fpga_writes()
    {
        std::vector<std::pair<uint32_t, uint32_t>> v;
        for (const auto &c : board_calls(FERROX_REG_WRITE)) {
            // Failed writes are skipped, so the failing-write tests see only writes that landed.
            if (c.result)
                continue;
            EXPECT_EQ(c.a[0], kKrb21);
            EXPECT_EQ(c.a[1], kFpga);
            // a[3] is the access width in bytes; 2 matches the 16-bit writes. a[2] is the offset
            // and a[4] the value.
            EXPECT_EQ(c.a[3], 2u);
            v.emplace_back(c.a[2], c.a[4]);
        }
        return v;
    }

    // One poll of the running thread: it sleeps again, or ends.
    static int next_poll()
    {
        // The sleeping thread wakes only once the virtual clock passes its deadline. Settle then
        // runs it until it sleeps again or ends, and returns that state.
        kapi_clock_advance_ns(kPollNs);
        return kapi_kthread_settle(kThread);
    }

    ClkBoardDiffRecord saved_diff_{};
};

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

// Each row is one direct probe. If the start is made, the call returns 0x5A5A and sets the start
// word to 1. If it waits, the call returns 0, leaves the word at 0 and adds one to
// g_startYzoWaitCnt. For example, {0x0C00,1,0} waits, while {0x0C00,1,1} starts.
TEST_F(YzoTest, PollStartsByPeerStateAndReadyBits)
{
    const struct {
        uint32_t state, ccs, xcs;
        bool start;
    } cases[] = {
        {0x3000, 0, 0, true},  {0xF0CE, 1, 0, true},  {0x2000, 0, 0, false},
        {0x0C00, 1, 0, false}, {0x0C00, 0, 1, false}, {0x0C00, 1, 1, true},
        {0xCE00, 1, 1, true},  {0xCE00, 0, 0, false}, {0x000C, 0, 0, true},
        {0x000C, 1, 0, false}, {0x00CE, 0, 0, true},  {0x00CE, 0, 1, false},
        {0x0C00, 0xFFFF, 0x3, true},  // only bit 0 is the ready bit
        {0x000C, 0xFFFE, 0x2, true},
    };
    uint32_t waits = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + " " + std::to_string(c.ccs) + " " +
                     std::to_string(c.xcs));
        fpga_state({c.state}, {c.ccs}, {c.xcs});
        // The word is cleared before each row, so a row that waits reads 0 rather than a 1 left by
        // the row before.
        calvane_model_poke32(kStartWord, 0);
        EXPECT_EQ(clk_chip_yzo_start_proc(), c.start ? 0x5A5Au : 0u);
        EXPECT_EQ(calvane_model_peek32(kStartWord), c.start ? 1u : 0u);
        // SetUp resets the counter only once, so it accumulates across rows. The expected value is
        // the number of waiting rows so far.
        waits += !c.start;
        EXPECT_EQ(g_startYzoWaitCnt, waits);
    }
    // log_has and boot_has search two separate sinks. The first row's state 0x3000 appears in
    // both: in the log as the state line, and in the boot log as "not online".
    EXPECT_TRUE(log_has("Clk ms work state reg:0x3000, ccsReady:0x0, xcsReady:0x0!"));
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]Clk peer board not online: (0x3000)!"));
    EXPECT_TRUE(log_has("Clk peer brd online: (0xc00)!"));
    EXPECT_TRUE(boot_has(
        "<HW-INFO> [INIT][CLK_KER]Fpga ms work state reg:0xce00, ccsReady:0x1, xcsReady:0x1!"));
}

// The second read of 0xC01 fails with 0x99. The first probe waits (counter 1). The second returns
// 0x99, which is 153 in the log, and leaves the counter at 1. The third waits again (counter 2).
TEST_F(YzoTest, AFailedReadKeepsTheCounter)
{
    fpga_state({0x0C00}, {1}, {0});
    ASSERT_EQ(ferrox_reg_script_fail(kLocal, kFpga, 0xC01, 2, 0x99), 0);
    EXPECT_EQ(clk_chip_yzo_start_proc(), 0u);
    EXPECT_EQ(clk_chip_yzo_start_proc(), 0x99u);
    EXPECT_EQ(g_startYzoWaitCnt, 1u);
    EXPECT_TRUE(log_has("clk ret check failed !! ret = 153, line=2225"));
    EXPECT_EQ(clk_chip_yzo_start_proc(), 0u);
    EXPECT_EQ(g_startYzoWaitCnt, 2u);

    // Failures on the state register and on the xcs register also end the probe with the access's
    // code. They add no wait and never set the start word.
    ASSERT_EQ(ferrox_reg_script_fail(kLocal, kFpga, 0xC00, 1, 7), 0);
    EXPECT_EQ(clk_chip_yzo_start_proc(), 7u);
    ASSERT_EQ(ferrox_reg_script_fail(kLocal, kFpga, 0xC02, 1, 8), 0);
    EXPECT_EQ(clk_chip_yzo_start_proc(), 8u);
    EXPECT_TRUE(log_has("line=2223"));
    EXPECT_TRUE(log_has("line=2227"));
    EXPECT_EQ(g_startYzoWaitCnt, 2u);
    EXPECT_EQ(calvane_model_peek32(kStartWord), 0u);
}

// With state 0x3000 the thread starts on its first run, ends without sleeping and clears
// g_startYzoTask itself. The task is freed only by the later stop.
TEST_F(YzoTest, ThreadStartsAtOnceWhenThePeerIsAbsent)
{
    fpga_state({0x3000}, {0}, {0});
    ASSERT_EQ(Clk_YzoStartThread(), 0);
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]clk yzo start thread create.........ok!"));
    ASSERT_EQ(kapi_kthread_settle(kThread), KAPI_KTHREAD_ENDED);
    EXPECT_EQ(calvane_model_peek32(kStartWord), 1u);
    EXPECT_EQ(g_startYzoTask, nullptr);
    EXPECT_EQ(kapi_sleeps(), 0u);
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]clk yzo start thread exit.........ok!"));
    EXPECT_TRUE(log_has("clk yzo start thread exit ok!"));
    EXPECT_EQ(kapi_kthread_freed(kThread), 0) << "the driver holds the task";

    // the exit after the thread ended on its own: no stop of a freed task
    Clk_YzoStopThread();
    // The fake records any misuse of a task, such as stopping one that has already been freed.
    // Here none must occur.
    EXPECT_EQ(kapi_violations(), 0u) << kapi_last_violation();
    EXPECT_EQ(kapi_kthread_freed(kThread), 1);
    Clk_YzoStopThread();  // a second exit finds nothing to stop
}

// The xcs flag reads 0, 0, then 1 and stays 1. The first settle waits (counter 1) and the first
// clock step waits again (counter 2). The second step sees both flags set, writes the start word
// and ends without counting a wait.
TEST_F(YzoTest, ThreadWaitsForBothReadyBits)
{
    fpga_state({0x0C00}, {1}, {0, 0, 1});
    ASSERT_EQ(Clk_YzoStartThread(), 0);
    ASSERT_EQ(kapi_kthread_settle(kThread), KAPI_KTHREAD_ASLEEP);
    EXPECT_EQ(g_startYzoWaitCnt, 1u);
    EXPECT_NE(g_startYzoTask, nullptr);
    EXPECT_TRUE(log_has("clk yzo start thread wait 500ms!"));
    ASSERT_EQ(next_poll(), KAPI_KTHREAD_ASLEEP);
    EXPECT_EQ(g_startYzoWaitCnt, 2u);
    EXPECT_EQ(calvane_model_peek32(kStartWord), 0u);
    ASSERT_EQ(next_poll(), KAPI_KTHREAD_ENDED);
    EXPECT_EQ(calvane_model_peek32(kStartWord), 1u);
    EXPECT_EQ(g_startYzoWaitCnt, 2u);
    EXPECT_EQ(g_startYzoTask, nullptr);
}

// The ready flags never rise, so the thread gives up after forty waits and starts anyway. polls
// counts the first settle plus each clock step: 1 + 40 = 41. The cap of 100 stops a thread that
// never ends from hanging the test.
TEST_F(YzoTest, ThreadStartsAfterFortyWaitsAtTwentySeconds)
{
    fpga_state({0x0C00}, {0}, {0});
    ASSERT_EQ(Clk_YzoStartThread(), 0);
    int state = kapi_kthread_settle(kThread);
    uint32_t polls = 1;
    while (state == KAPI_KTHREAD_ASLEEP && polls < 100) {
        state = next_poll();
        ++polls;
    }
    ASSERT_EQ(state, KAPI_KTHREAD_ENDED);
    EXPECT_EQ(polls, 41u);
    EXPECT_EQ(g_startYzoWaitCnt, 40u);
    bool found = false;
    for (const auto &a : accesses())
        if (a.write && a.addr == kStartWord) {
            // Clock steps happen only in next_poll, so the write timestamp is 40 × 500 ms = 20 s.
            EXPECT_EQ(a.ns, 40 * kPollNs);  // 20 s after the thread began
            found = true;
        }
    EXPECT_TRUE(found);
    EXPECT_TRUE(log_has("Clk start yzo wait time (40 x 500ms)!"));
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]Clk start yzo wait time (40 x 500ms)!"));
}

// Stopping the thread while it sleeps frees it and clears the task pointer before it can write the
// start word.
TEST_F(YzoTest, ExitWhileTheThreadWaits)
{
    fpga_state({0x0C00}, {0}, {1});
    ASSERT_EQ(Clk_YzoStartThread(), 0);
    ASSERT_EQ(kapi_kthread_settle(kThread), KAPI_KTHREAD_ASLEEP);
    Clk_YzoStopThread();
    EXPECT_EQ(kapi_kthreads_running(), 0u);
    EXPECT_EQ(kapi_kthread_freed(kThread), 1);
    EXPECT_EQ(g_startYzoTask, nullptr);
    EXPECT_EQ(calvane_model_peek32(kStartWord), 0u) << "a stopped thread starts nothing";
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]clk yzo start thread stop.........ok!"));
    EXPECT_EQ(kapi_violations(), 0u) << kapi_last_violation();
}

// The driver passes on the -ENOMEM from kthread_create and leaves the task null. A stop afterwards
// has nothing to do, and settle finds no thread at all.
TEST_F(YzoTest, FailedThreadCreation)
{
    kapi_fail_next("kthread_create");
    EXPECT_EQ(Clk_YzoStartThread(), -ENOMEM);
    EXPECT_EQ(g_startYzoTask, nullptr);
    EXPECT_TRUE(log_has("clk yzo start thread create failed!"));
    Clk_YzoStopThread();
    EXPECT_EQ(kapi_kthread_settle(kThread), KAPI_KTHREAD_NONE);
}

// ---- the DSP application start ----
TEST_F(YzoTest, PlainStartReadsTheStateAndWritesTheStartWord)
{
    // The start logs this word as the chip's ms state. 1 makes it report the slave side.
    calvane_model_poke32(0x14AC, 1);
    EXPECT_EQ(clk_chip_start_yzo_qiv(), 0u);
    // In the plain case the start word is the only chip write.
    EXPECT_EQ(chip_writes(), (Writes{{kStartWord, 1}}));
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]Clk chip ms state is 0x1 (0--master, 1--slave)!"));
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]Clk kernel start zsp0 yzo ok!!"));

    // a start word that does not read back 1 is reported, not returned
    calvane_model_poke32(kStartWord, 0);
    // With the word read-only the write does not land and the read-back is 0. The start reports
    // this in both logs but still returns 0.
    ASSERT_EQ(calvane_model_set_behaviour(kStartWord, CALVANE_READ_ONLY, 0, 0), 0);
    EXPECT_EQ(clk_chip_start_yzo_qiv(), 0u);
    EXPECT_TRUE(log_has("Clk kernel start zsp0 yzo failed!"));
    EXPECT_TRUE(boot_has("<HW-ERROR> [INIT][CLK_KER]Clk kernel start zsp0 yzo failed!!"));
}

TEST_F(YzoTest, AFailingAccessEndsTheStartWithItsCode)
{
    const struct {
        uint32_t nth;
        const char *line;
    } cases[] = {{1, "line=2122"}, {2, "line=2159"}, {3, "line=2162"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // The nth chip-memory access fails with 0x44. Each of the first three accesses ends the
        // start with that code, 68 in the log.
        calvane_model_fail_nth(c.nth, 0x44);
        EXPECT_EQ(clk_chip_start_yzo_qiv(), 0x44u);
        EXPECT_TRUE(log_has(std::string("clk ret check failed !! ret = 68, ") + c.line));
    }
}

TEST_F(YzoTest, MixedInsertionSetsTheAccuracyModel)
{
    // The mixed flag adds an accuracy-model step before the start word. It keeps the high half and
    // sets the low half to 1, so 0xABCD1234 becomes 0xABCD0001.
    g_stClkBoardDiffInfo.flags = CLK_BOARD_MIXED;
    calvane_model_poke32(kAccModel, 0xABCD1234);
    EXPECT_EQ(clk_chip_start_yzo_qiv(), 0u);
    EXPECT_EQ(chip_writes(), (Writes{{kAccModel, 0xABCD0001}, {kStartWord, 1}}));
    EXPECT_TRUE(log_has("Clk kernel set accuracy model : 0xabcd0001!"));

    // Failing the model's read returns its code, and the failure is logged by both the helper and
    // the start.
    calvane_model_fail_nth(2, 0x21);  // the model's read
    EXPECT_EQ(clk_chip_start_yzo_qiv(), 0x21u);
    EXPECT_TRUE(log_has("line=2065"));
    EXPECT_TRUE(log_has("line=2130"));
}

TEST_F(YzoTest, SolutionOneSetsOscillatorModeAndCompensation)
{
    // Solution one adds oscillator mode, compensation and a second accuracy-model write. The
    // compensation writes match clk_chip_set_msdlycmp(4052, 0).
    g_yzo_hard_type = 0x90422024;
    const struct {
        uint32_t bit_a, mode;
    } cases[] = {{0, 0x35678}, {1, 0x15678}};  // types 4 and 5
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bit_a);
        // The chip log is cleared each round, so chip_writes holds only this round's writes.
        calvane_model_log_clear();
        ferrox_reg_poke(0, 0, 0, c.bit_a);  // the bus record's oscillator bits
        calvane_model_poke32(kAccModel, 0xABCD1234);
        calvane_model_poke32(kOscMode, 0x12345678);
        EXPECT_EQ(clk_chip_start_yzo_qiv(), 0u);
        EXPECT_EQ(chip_writes(), (Writes{{kAccModel, 0xABCD0001},
                                         {kOscMode, c.mode},
                                         {0x456D08, 0},
                                         {0x456D0C, 4052},
                                         {kAccModel, 0x55AA0001},
                                         {kStartWord, 1}}));
    }

}

TEST_F(YzoTest, SolutionOneStopsWhenTheOscillatorIsUnknown)
{
    g_yzo_hard_type = 0x90422024;
    // The first bus read, the oscillator-info read, fails. The start returns its code 0x31 and
    // never sets the start word.
    ferrox_fail_nth_read(1, 0x31);
    EXPECT_EQ(clk_chip_start_yzo_qiv(), 0x31u);
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]Clk GetBrdOscInfo failed!"));
    EXPECT_EQ(calvane_model_peek32(kStartWord), 0u);
}

TEST_F(YzoTest, CompensationSignAboveOneWritesNothing)
{
    // A sign above 1 is logged and returns 0 without touching chip memory.
    EXPECT_EQ(clk_chip_set_msdlycmp(5, 2), 0u);
    EXPECT_EQ(calvane_model_log_count(), 0u);
    EXPECT_TRUE(log_has("sign err: 2!"));

    calvane_model_poke32(kAccModel, 0x12345678);
    EXPECT_EQ(clk_chip_set_msdlycmp(7, 1), 0u);
    // With sign 1 and value 7, the sign goes to 0x456D08 and the value to 0x456D0C. The accuracy
    // model's high half then becomes 0x55AA: 0x12345678 becomes 0x55AA5678.
    EXPECT_EQ(chip_writes(), (Writes{{0x456D08, 1}, {0x456D0C, 7}, {kAccModel, 0x55AA5678}}));
}

// ---- the krb21 chassis series ----
TEST_F(YzoTest, ExportedStartThenTheFpgaSetUp)
{
    // The presence register reads 3, then 2, then 0. The three zero writes to 0x80022 in the list
    // show three polling rounds before the set-up moves on.
    const uint32_t present[] = {3, 2, 0};
    ASSERT_EQ(ferrox_reg_script(kKrb21, kFpga, 0x80022, present, 3), 0);
    EXPECT_EQ(drv_clk_uhpc_zsp_qiv_start(), 0u);
    EXPECT_EQ(calvane_model_peek32(kStartWord), 1u);
    EXPECT_EQ(fpga_writes(), (Writes{{0x3000100, 0x5A}, {0x3000102, 0x5A}, {0x80022, 0},
                                     {0x80022, 0}, {0x80022, 0}, {0x30140, 0xFFFF},
                                     {0x30142, 0xFFFF}, {0x3000360, 0x30}}));
    // The virtual clock moves only when the driver sleeps, so this is the sum, in ms, of every
    // sleep the start and the FPGA set-up take.
    EXPECT_EQ(kapi_clock_ns(), (500 + 3000 + 5 + 5 + 3 * 5) * 1'000'000ull);
    EXPECT_TRUE(log_has("fpga present reg failed,loop 1, value 2, ret 0x0."));
    EXPECT_TRUE(log_has("fpga present reg success, 2, ret 0x0."));
    EXPECT_TRUE(log_has("clk write fpga xcs smi 0x5a success! "));
}

TEST_F(YzoTest, FpgaSetUpGoesOnAfterTenAbsentReadsAndStopsOnAFailedWrite)
{
    const uint32_t absent[] = {1};
    // The presence register always reads 1. After ten rounds, each with its zero write, the set-up
    // carries on to the final write anyway.
    ASSERT_EQ(ferrox_reg_script(kKrb21, kFpga, 0x80022, absent, 1), 0);
    EXPECT_EQ(clk_chip_fpga_config_on_krb21_chassis(), 0u);
    Writes w = fpga_writes();
    EXPECT_EQ(std::count(w.begin(), w.end(), std::make_pair(0x80022u, 0u)), 10);
    EXPECT_EQ(w.back(), std::make_pair(0x3000360u, 0x30u));

    ferrox_calls_clear();
    // The second write fails with 0x66 (102), so only the first write lands and the set-up returns
    // that code.
    ferrox_fail_nth_write(2, 0x66);
    EXPECT_EQ(clk_chip_fpga_config_on_krb21_chassis(), 0x66u);
    EXPECT_EQ(fpga_writes().size(), 1u);
    EXPECT_TRUE(log_has("clk ret check failed !! ret = 102, line=2456"));

    ferrox_calls_clear();
    ferrox_fail_nth_write(14, 0x67);  // 0x30142, after ten presence writes
    EXPECT_EQ(clk_chip_fpga_config_on_krb21_chassis(), 0x67u);
    EXPECT_EQ(fpga_writes().back(), std::make_pair(0x3000360u, 0x30u));
    EXPECT_TRUE(log_has("line=2480"));

    // a failed start leaves the FPGA alone
    ferrox_calls_clear();
    // If the first chip-memory access fails, the exported start returns its code and never reaches
    // the FPGA set-up.
    calvane_model_fail_nth(1, 0x12);
    EXPECT_EQ(drv_clk_uhpc_zsp_qiv_start(), 0x12u);
    EXPECT_TRUE(fpga_writes().empty());
    EXPECT_TRUE(log_has("clk chip start yzo qiv error. ret=0x12"));
}

TEST_F(YzoTest, Fpga1588RtcSetUp)
{
    EXPECT_EQ(clk_chip_fpga_rtc_init_on_krb21_chassis(), 0u);
    // Reset goes 0 then 1. The test pattern 0x55AA is written to the forward and reverse registers
    // and read back. Three threshold writes follow once the test passes.
    EXPECT_EQ(fpga_writes(), (Writes{{0x180, 0}, {0x180, 1}, {0x100C, 0x55AA},
                                     {0x100E, 0x55AA}, {0x1022, 1}, {0x1024, 2},
                                     {0x1020, 0}}));
    // The modelled block swaps the bytes of 0x100E, so it reads back as 0xAA55.
    EXPECT_EQ(ferrox_reg_peek(kKrb21, kFpga, 0x100E), 0xAA55u) << "the block swaps";
    EXPECT_TRUE(log_has("drv fpga1588 rtc self test pass!!!! "));
    EXPECT_TRUE(log_has("drv fpga1588 rtc init ok!!!! "));

    // the reverse register answers unswapped once: one more reset write
    ferrox_calls_clear();
    // The reverse register reads back unswapped once and then swapped. One failed round adds one
    // reset write before the test passes, giving two writes of (0x180, 1).
    const uint32_t reverse[] = {0x55AA, 0xAA55};
    ASSERT_EQ(ferrox_reg_script(kKrb21, kFpga, 0x100E, reverse, 2), 0);
    EXPECT_EQ(clk_chip_fpga_rtc_init_on_krb21_chassis(), 0u);
    Writes w = fpga_writes();
    EXPECT_EQ(std::count(w.begin(), w.end(), std::make_pair(0x180u, 1u)), 2);
    EXPECT_TRUE(log_has("drv fpga1588 self test Reverse reg failed! ret 0x0, r_val=0x55aa."));
}

TEST_F(YzoTest, Fpga1588SelfTestFailingThreeTimes)
{
    const uint32_t wrong[] = {0x1234};
    // The reverse register always reads 0x1234, so every round fails. After three rounds there are
    // three pattern writes and four resets to 1, and the set-up ends on a reset with no threshold
    // writes.
    ASSERT_EQ(ferrox_reg_script(kKrb21, kFpga, 0x100E, wrong, 1), 0);
    const uint32_t rc = clk_chip_fpga_rtc_init_on_krb21_chassis();
    EXPECT_NE(rc, 0u) << "a mismatch alone fails the test";
    Writes w = fpga_writes();
    EXPECT_EQ(std::count(w.begin(), w.end(), std::make_pair(0x100Cu, 0x55AAu)), 3);
    EXPECT_EQ(std::count(w.begin(), w.end(), std::make_pair(0x180u, 1u)), 4);
    EXPECT_EQ(w.back(), std::make_pair(0x180u, 1u)) << "no threshold writes";
    EXPECT_TRUE(log_has("drv fpga1588 self test failed! loopCnt:3, retCode:"));

    // a failing forward access fails it with the access's code
    ferrox_calls_clear();
    // A null script of length 0 clears the earlier script for 0x100E.
    ASSERT_EQ(ferrox_reg_script(kKrb21, kFpga, 0x100E, nullptr, 0), 0);
    // The first read, of the forward register, fails with 0x40. The self test returns that code.
    ferrox_fail_nth_read(1, 0x40);
    EXPECT_EQ(clk_chip_fpga_rtc_self_test(), 0x40u);
    EXPECT_TRUE(log_has("drv fpga1588 self test foward reg failed! ret 0x40, r_val=0x0."));

    // The first write, the module reset, fails with 0x41. The set-up returns that code before any
    // self test.
    ferrox_fail_nth_write(1, 0x41);
    EXPECT_EQ(clk_chip_fpga_rtc_init_on_krb21_chassis(), 0x41u);
    EXPECT_TRUE(log_has("drv fpga1588 module reset failed! ret 0x41 "));
}

}  // namespace
}  // namespace ticora_test
