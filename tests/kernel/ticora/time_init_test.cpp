// Time-module init: the checks before anything is touched, a failing step
// that does not stop the sequence, the reset and clock-gate masks, the
// interrupt clear over every status register and the record's layout.
#include "ticora_fixture.h"
#include "time_init_record.h"

#include <functional>
#include <set>

namespace ticora_test {
namespace {

// Inside this anonymous namespace kLoopRst names the loop-reset address, hiding the fixture's row
// id of the same name; the four words at 0x620000, +4, +8 and +0xC are the loop clock gate, sub
// clock gate, loop reset and sub reset.
constexpr uint32_t kTimeTop = 0x620000, kLoopCkg = kTimeTop, kSubCkg = kTimeTop + 4,
                   kLoopRst = kTimeTop + 8, kSubRst = kTimeTop + 0xC;
constexpr uint32_t kInitSwthEn = 0x620428, kInitSwthInd = 0x62042C;

class TimeInitTest : public TicoraTest {
protected:
    // The order matters: the base SetUp resets the model and the library state, the hook then
    // sends diagnostics into g_diag, and the log is cleared last so that a test sees only its own
    // accesses, not the reset loading or the pokes.
    void SetUp() override
    {
        TicoraTest::SetUp();
        clk_time_log_register(capture_diag);
        start_from_reset_values();
        // The SyncE switch flag is cleared by the chip model on the third read, and both switch
        // indications start set, as in the golden run.
        calvane_model_set_behaviour(kInitSwthEn, CALVANE_SELF_CLEAR, 3, 0);
        calvane_model_poke32(kInitSwthInd, 3);
        calvane_model_log_clear();
    }

    // Unlike chip_writes(), failed writes are kept here, so a count of writes() includes writes to
    // a failing range.
    static std::vector<calvane_access> writes()
    {
        std::vector<calvane_access> v;
        for (const calvane_access &a : accesses())
            if (a.write)
                v.push_back(a);
        return v;
    }
};

// Both checks return before any chip access: chip 32 gives 1 and null gives 2, each after the
// version line, so the log stays empty.
TEST_F(TimeInitTest, BadChipAndNullRecord)
{
    EXPECT_EQ(clk_time_module_init(32, nullptr), 1u);
    ASSERT_EQ(g_diag.size(), 2u);
    EXPECT_EQ(g_diag[0].text, "SDK Current Verion----(3.2.05.114)----\r\n");
    EXPECT_EQ(g_diag[0].tag, "[TIME_LP]");
    EXPECT_EQ(g_diag[1].text, "The ChipId is Invalid.");
    g_diag.clear();
    EXPECT_EQ(clk_time_module_init(0, nullptr), 2u);
    ASSERT_EQ(g_diag.size(), 2u);
    EXPECT_EQ(g_diag[1].text, "The ptr parameter is null.");
    EXPECT_TRUE(accesses().empty());
}

// A frame-pulse block that cannot be written is logged as a failed step;
// everything after it still runs and the result is the interrupt clear's.
TEST_F(TimeInitTest, FailingStepIsLoggedAndTheSequenceGoesOn)
{
    const ClkTimeInitParam p = default_time_init_record();
    // The failing range starts one word past the block's base, so its status word at 0x622000 can
    // still be written; every other write there fails with 0x20000.
    calvane_model_fail_range(0x622004, 0x6227FF, 0x20000);  // FP_GEN but its status
    EXPECT_EQ(clk_time_module_init(0, &p), 0u);
    // The substring "ret=0x2" also matches the logged 0x20000.
    bool step_logged = false;
    for (const DiagLine &d : g_diag)
        step_logged |= d.text.find("CLK_COM_RET_CHK check failed, line: ") != std::string::npos &&
                       d.text.find("ret=0x2") != std::string::npos;
    EXPECT_TRUE(step_logged);
    EXPECT_EQ(calvane_model_peek32(kSubRst), 0x3FFFFFFu) << "resets released after it";
    EXPECT_EQ(calvane_model_peek32(0x62042C), 3u);
}

TEST_F(TimeInitTest, ResetAndClockGateMasks)
{
    // The op runs on `addr` preloaded with `before`; on a nonzero result the register must keep
    // `before`, else hold `after`; `writes` counts the write accesses the op makes.
    struct Case {
        const char *what;
        std::function<uint32_t()> op;
        uint32_t addr, before, result, after;
        size_t writes;
    } cases[] = {
        {"loop reset all held", [] { return clk_time_init_loop_rst(0, 0xFFF, 0); }, kLoopRst, 0xFFF, 0, 0, 1},
        {"loop reset blocks 0 and 2", [] { return clk_time_init_loop_rst(0, 0x5, 1); }, kLoopRst, 0, 0, 0x5, 2},
        {"loop reset hold block 2", [] { return clk_time_init_loop_rst(0, 0x4, 0); }, kLoopRst, 0xFFF, 0, 0xFFB, 1},
        {"on 2", [] { return clk_time_init_loop_rst(0, 0x5, 2); }, kLoopRst, 0, 0xFFFFFFFF, 0, 0},
        {"chip 32", [] { return clk_time_init_sub_ckg(32, 0x3FFFFFF, 1); }, kSubCkg, 0, 1, 0, 0},
        {"sub reset all", [] { return clk_time_init_sub_rst(0, 0x3FFFFFF, 1); }, kSubRst, 0, 0, 0x3FFFFFF, 1},
        {"sub reset bit 16", [] { return clk_time_init_sub_rst(0, 1u << 16, 1); }, kSubRst, 0, 0, 1u << 16, 1},
        {"sub reset bit 14 has no block", [] { return clk_time_init_sub_rst(0, 1u << 14 | 1, 1); }, kSubRst, 0, 3, 0, 0},
        {"sub gate bit 7 has no block", [] { return clk_time_init_sub_ckg(0, 1u << 7, 1); }, kSubCkg, 0, 3, 0, 0},
        {"loop gate bit 11 has no block", [] { return clk_time_init_loop_ckg(0, 1u << 11, 1); }, kLoopCkg, 0, 3, 0, 0},
        {"loop gate all", [] { return clk_time_init_loop_ckg(0, 0x7FF, 1); }, kLoopCkg, 0, 0, 0x7FF, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        calvane_model_poke32(c.addr, c.before);
        calvane_model_log_clear();
        EXPECT_EQ(c.op(), c.result);
        EXPECT_EQ(calvane_model_peek32(c.addr), c.result ? c.before : c.after);
        EXPECT_EQ(writes().size(), c.writes);
    }
    // 0x101 is accepted with 0, and 0x2 gives 0xFFFFFFFF.
    EXPECT_EQ(clk_time_init_chk_reset_value(0x101), 0u);
    EXPECT_EQ(clk_time_init_chk_reset_value(0x2), 0xFFFFFFFFu);
}

TEST_F(TimeInitTest, InterruptClearWritesEveryStatusRegister)
{
    // The 37 table entries give 56 writes because some entries cover several instances, such as
    // the four counted below.
    EXPECT_EQ(g_clkTimeIntfRegsSize, 37u);
    EXPECT_EQ(clkTimeModuleClearAllInterupt(0), 0u);
    const auto w = writes();
    ASSERT_EQ(w.size(), 56u);
    size_t zsp_cpu = 0, ext_chn = 0;
    for (const calvane_access &a : w) {
        EXPECT_EQ(a.value, 0xFFFFFFFFu);
        // zsp_cpu counts offset 0x14 of each 4 KiB page from 0x648000 to 0x64FFFF; ext_chn counts
        // the 2 KiB-aligned words 0x655000, 0x655800, 0x656000 and 0x656800.
        zsp_cpu += (a.addr & 0xFFF) == 0x14 && a.addr >= 0x648000 && a.addr < 0x650000;
        ext_chn += a.addr >= 0x655000 && a.addr <= 0x656800 && (a.addr & 0x7FF) == 0;
    }
    EXPECT_EQ(zsp_cpu, 4u) << "LP_ZSP_CORE_LP_HYB_CPU_INT_STATUS, instances 0-3";
    EXPECT_EQ(ext_chn, 4u) << "EXT_RX_CHN_EXT_CHN_INT_STATUS, instances 0-3";
    EXPECT_EQ(accesses().size(), 56u) << "status registers are written without a read";

    // With one status word failing, the clear returns that error and still writes all 56.
    calvane_model_fail_range(0x620010, 0x620013, 0x20000);
    calvane_model_log_clear();
    EXPECT_EQ(clkTimeModuleClearAllInterupt(0), 0x20000u) << "the others still cleared";
    EXPECT_EQ(writes().size(), 56u);
}

// The clear reaches the statuses the blocks themselves read and clear, and
// no configuration register that shares the status register's range.
TEST_F(TimeInitTest, InterruptClearHitsTheBlocksStatusesOnly)
{
    std::set<uint32_t> cleared;
    // The set of cleared addresses is recorded first; each getter below then makes exactly one
    // write, and that write must land on an address the clear covered.
    ASSERT_EQ(clkTimeModuleClearAllInterupt(0), 0u);
    for (const calvane_access &a : writes())
        cleared.insert(a.addr);

    // the SMI MFAS status and the frame-pulse unlock status, read and
    // cleared by their blocks' start-ups
    uint32_t smi = 0;
    uint8_t fp = 0;
    calvane_model_log_clear();
    ASSERT_EQ(clk_time_ms_get_smi_int_status(0, 2, &smi), 0u);
    ASSERT_EQ(clk_time_fp_get_unlock_err_int_sts(0, 0, &fp), 0u);
    const auto w = writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_TRUE(cleared.count(w[0].addr)) << "MS_MS_SMI_INT_STATUS at " << std::hex << w[0].addr;
    EXPECT_TRUE(cleared.count(w[1].addr)) << "FP_GEN_FP_M38M_INT_STATUS at " << std::hex << w[1].addr;

    // the input mux's TCI 0 compensation, in the map that shares the range
    // of the mux's interrupt status, keeps its value
    const ClkCpsPair cps = {5, 1};
    ASSERT_EQ(clk_time_in_mux_set_tci_cps(0, 0, &cps), 0u);
    ASSERT_EQ(clkTimeModuleClearAllInterupt(0), 0u);
    // The compensation pair {5, 1} is stored as 5 in the low bits and 1 at bit 24, and the clear
    // must leave that word unchanged.
    EXPECT_EQ(calvane_model_peek32(0x620800), 0x1000005u);
}

TEST_F(TimeInitTest, WorkModesOfAutomaticReferenceSwitching)
{
    EXPECT_EQ(clk_time_ars_wm_config(0), 0u);
    const auto w = writes();
    // Sixteen work-mode writes are made, ten of value 3 and six of value 2, and the first goes to
    // offset 0x510 of the block at 0x64E000.
    ASSERT_EQ(w.size(), 16u);
    size_t threes = 0, twos = 0;
    for (const calvane_access &a : w) {
        threes += a.value == 3;
        twos += a.value == 2;
    }
    EXPECT_EQ(threes, 10u);
    EXPECT_EQ(twos, 6u);
    EXPECT_EQ(w[0].addr, 0x64E000u + 0x510) << "hybrid DPLL 3 first";
}

// The driver's record: each part where the Part puts it.
TEST_F(TimeInitTest, DefaultRecordLayout)
{
    const ClkTimeInitParam p = default_time_init_record();
    const auto *b = reinterpret_cast<const uint8_t *>(&p);
    // The expected values are out_mux words read back through the fields: 0x3E4AE0 is 4082400,
    // 0x1AB (the upper half of the third word) is 427, 0x1C0 is 448 and 0x7D is 125.
    EXPECT_EQ(p.outMux.synceSwthSel, 1u);
    EXPECT_EQ(p.outMux.synceSwthIntv, 4082400u);
    EXPECT_EQ(p.outMux.synceNppsCiSel, 427u);
    EXPECT_EQ(p.outMux.phyCiSel[12], 448u);
    EXPECT_EQ(p.outMux.tsCiSel[13], 125u);
    EXPECT_EQ(b[421], 3u);
    uint64_t cdg;
    // Bytes 480-487 hold the common PLL's CDG target, set from -1335978.
    std::memcpy(&cdg, b + 480, 8);
    EXPECT_EQ((int64_t)cdg, -1335978);
}

}  // namespace
}  // namespace ticora_test
