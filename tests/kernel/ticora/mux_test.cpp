// Clock-information muxes: the TDC phase corrections from the pre-data or
// the built-in pairs, the single-field operations' refusals, the input-mux
// start-up that runs to its end, the frequency detectors and the SyncE
// switch poll on the virtual clock.
#include "ticora_fixture.h"

#include <functional>

extern "C" {
#include "clk_time_mux.h"
#include "clk_time_pre_data.h"
}

namespace ticora_test {
namespace {

// Base addresses of the model register blocks used below. The per-TCI words are 4 bytes apart, 16
// channels each.
constexpr uint32_t kCim = 0x620800, kCom = 0x620400, kFlexm = 0x624800, kZsp = 0x654400;
constexpr uint32_t kTciCps = kCim, kTciSdM = kCim + 0x40, kTciSdN = kCim + 0x80,
                   kTciDemo = kCim + 0xC0, kCtdcEn = kCim + 0x104, kLosSelEn = kCim + 0x5F0,
                   kMsNppsSel = kCim + 0x5E0;
constexpr uint32_t kPtSel = kCom + 0x1C, kSwthIntv = kCom + 0x20, kSwthSel = kCom + 0x24,
                   kSwthEn = kCom + 0x28, kSwthInd = kCom + 0x2C;

// Each test starts from reset values with an all-zero pre-data record, so the change flag is 0 and
// the built-in pairs apply. TearDown installs the zero record again so no later test inherits set
// pre-data.
class MuxTest : public TicoraTest {
protected:
    void SetUp() override
    {
        TicoraTest::SetUp();
        clk_time_log_register(capture_diag);
        start_from_reset_values();
        ClkInMuxPreData none{};
        clk_time_in_mux_set_pre_data(&none);
        // Installing the record may log a message, so g_diag is cleared after it.
        g_diag.clear();
    }
    void TearDown() override
    {
        ClkInMuxPreData none{};
        clk_time_in_mux_set_pre_data(&none);
        TicoraTest::TearDown();
    }

    static size_t writes_to(uint32_t addr)
    {
        size_t n = 0;
        for (const calvane_access &a : accesses())
            n += a.write && a.addr == addr;
        return n;
    }
    static size_t reads_of(uint32_t addr)
    {
        size_t n = 0;
        for (const calvane_access &a : accesses())
            n += !a.write && a.addr == addr;
        return n;
    }
    // Matches by substring, so a message can be checked by its start or by any part of it.
    static bool logged(const std::string &text)
    {
        for (const DiagLine &d : g_diag)
            if (d.text.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// Without pre-data only TCI 13 gets a correction; with it every pair
// comes from the driver's record.
TEST_F(MuxTest, PhaseCorrectionsFromBuiltInPairsOrPreData)
{
    ClkInMuxPreData pre{};
    pre.changeFlag = 1;
    for (uint32_t c = 0; c < 16; ++c)
        pre.pair[c] = {0x100 + c, c & 1};

    struct Case {
        const char *what;
        bool use_pre;
    } cases[] = {{"flag 0", false}, {"flag 1", true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Resets the model and the pre-data for each case before the record is installed.
        SetUp();
        if (k.use_pre) {
            ASSERT_EQ(clk_time_in_mux_set_pre_data(&pre), 0u);
        }
        EXPECT_EQ(clk_time_ci_in_mux_init(0), 0u);
        for (uint32_t c = 0; c < 16; ++c) {
            uint32_t want = k.use_pre ? (pre.pair[c].CpsAbs | pre.pair[c].CpsSig << 24)
                                      : (c == 13 ? 3106u | 1u << 24 : 0u);
            EXPECT_EQ(calvane_model_peek32(kTciCps + 4 * c), want) << "TCI " << c;
        }
        // The change-flag line is logged only when a record with flag 1 is installed.
        EXPECT_EQ(logged("V1/V2 mux_init, change flag 1"), k.use_pre);
    }
}

// The refusals of the single-field operations and what the good calls write.
TEST_F(MuxTest, SingleFieldOperations)
{
    // These are static so the capture-less lambdas can pass their addresses.
    static const ClkCpsPair pair{1, 0};
    static const ClkCdtcSd sd{1, 1};
    static uint8_t out;
    // result is the expected return code. message tells whether a g_diag line is expected, and
    // touches whether any model access is expected.
    struct Case {
        const char *what;
        std::function<uint32_t()> op;
        uint32_t result;
        bool message, touches;
    } cases[] = {
        {"CDTC channel 16", [] { return clk_time_in_mux_set_cdtc_out(0, 16, 1); }, 264, false, false},
        {"CDTC sd channel first", [] { return clk_time_in_mux_set_cdtc_sd(0, 16, nullptr); }, 264, false, false},
        {"CDTC sd null", [] { return clk_time_in_mux_set_cdtc_sd(0, 1, nullptr); }, 2, true, false},
        {"CPS null first", [] { return clk_time_in_mux_set_tci_cps(0, 16, nullptr); }, 2, true, false},
        {"CPS channel 16", [] { return clk_time_in_mux_set_tci_cps(0, 16, &pair); }, 264, false, false},
        {"PT select 6", [] { return clk_time_out_mux_set_synce_pt_sel(0, 6); }, 3, false, false},
        {"PHY element 16", [] { return clk_time_out_mux_set_phy_sel(0, 16, 1); }, 3, false, false},
        {"TS element 14", [] { return clk_time_out_mux_set_ts_sel(0, 14, 1); }, 3, false, false},
        {"nPPS select 17", [] { return clk_time_in_mux_set_ms_npps_sel(0, 0, 17); }, 264, false, false},
        {"detector 6", [] { return clk_time_mntr_set_phy_ci_sel(0, 6, 1); }, 3, true, false},
        {"ext mode null", [] { return clk_time_out_mux_get_synce_ext_mode(0, nullptr); }, 2, true, false},
        {"out record null", [] { return clk_time_ci_out_mux_init(0, nullptr); }, 2, true, false},
        {"out chip 32", [] { return clk_time_ci_out_mux_init(32, nullptr); }, 1, true, false},
        {"sd good", [] { return clk_time_in_mux_set_cdtc_sd(0, 15, &sd); }, 0, false, true},
        {"ext mode good", [] { return clk_time_out_mux_get_synce_ext_mode(0, &out); }, 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        calvane_model_log_clear();
        g_diag.clear();
        EXPECT_EQ(c.op(), c.result);
        EXPECT_EQ(!g_diag.empty(), c.message);
        EXPECT_EQ(!accesses().empty(), c.touches);
    }
}

TEST_F(MuxTest, FieldValues)
{
    // Domain 1 sets bit 3 and select 5 fills the low bits: 1 << 3 | 5 = 13.
    EXPECT_EQ(clk_time_in_mux_set_ms_npps_sel(0, 1, 5), 0u);
    EXPECT_EQ(calvane_model_peek32(kMsNppsSel), 13u) << "domain 1 at bit 3, select 5";

    calvane_model_poke32(kCtdcEn, 0xFFFF);
    // Enable 2 clears bit 3 of the CDTC word (0xFFFF to 0xFFF7), and enable 1 sets it again.
    EXPECT_EQ(clk_time_in_mux_set_cdtc_out(0, 3, 2), 0u);
    EXPECT_EQ(calvane_model_peek32(kCtdcEn), 0xFFF7u) << "enable 2 clears";
    EXPECT_EQ(clk_time_in_mux_set_cdtc_out(0, 3, 1), 0u);
    EXPECT_EQ(calvane_model_peek32(kCtdcEn), 0xFFFFu);

    // M is cleared before N changes, then written.
    calvane_model_log_clear();
    const uint32_t sd[2] = {4860, 1};
    // TCI 13's words sit at 13 * 4 = 52 bytes. M is written 0, then N is written 1, then M is
    // written 4860.
    EXPECT_EQ(clk_time_in_mux_set_tci_sd(0, 13, sd), 0u);
    std::vector<std::pair<uint32_t, uint32_t>> w;
    for (const calvane_access &a : accesses())
        if (a.write)
            w.push_back({a.addr, a.value});
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {kTciSdM + 52, 0}, {kTciSdN + 52, 1}, {kTciSdM + 52, 4860}};
    EXPECT_EQ(w, want);

    // A failing middle write stops a multi-write setter.
    calvane_model_log_clear();
    // The word at kTciDemo + 4 fails with 0x20000. The setter returns nonzero, and that word sees
    // a single write attempt.
    calvane_model_fail_range(kTciDemo + 4, kTciDemo + 7, 0x20000);
    const ClkTciDemo d{4, 1, 21};
    EXPECT_NE(clk_time_in_mux_set_tci_demo(0, 1, &d), 0u);
    EXPECT_EQ(writes_to(kTciDemo + 4), 1u) << "only the first write was tried";
}

// Start-up: every table row lands, the LOS sources get their enable word
// and the T1/T2 monitor its selects.
TEST_F(MuxTest, InputMuxStartUp)
{
    EXPECT_EQ(clk_time_ci_in_mux_init(0), 0u);
    // The CDTC enable word 0xC18F has bits 0-3, 7, 8, 14 and 15 set. The ideal-count word of
    // channel 4 stays 0 because bit 4 is clear.
    EXPECT_EQ(calvane_model_peek32(kLosSelEn), 0x360033u);
    EXPECT_EQ(calvane_model_peek32(kCtdcEn), 0xC18Fu) << "CDTC 0-3, 7, 8, 14, 15";
    EXPECT_EQ(calvane_model_peek32(kTciSdM), 2592u);
    EXPECT_EQ(calvane_model_peek32(kTciSdM + 4 * 6), 15625u);
    EXPECT_EQ(calvane_model_peek32(kTciSdN + 4 * 6), 512u);
    // The first demo word packs 4 << 24 | 21 << 4 | 1.
    EXPECT_EQ(calvane_model_peek32(kTciDemo), 4u << 24 | 21u << 4 | 1u);
    EXPECT_EQ(calvane_model_peek32(kTciDemo + 4), 20835u << 4);
    EXPECT_EQ(calvane_model_peek32(kCim + 0x29C + 4 * 7), 38880000u) << "ideal count";
    EXPECT_EQ(calvane_model_peek32(kCim + 0x29C + 4 * 4), 0u) << "disabled CDTC";
    EXPECT_EQ(calvane_model_peek32(kZsp + 0x35C), 445u << 12 | 444u);
    EXPECT_EQ(calvane_model_peek32(kZsp + 0x364), 1280000000u);
    EXPECT_EQ(calvane_model_peek32(kZsp + 0x3C), 71u << 12 | 29u);
}

TEST_F(MuxTest, FailingFirstWriteStillRunsEveryStep)
{
    // Channel 0's M word fails. Start-up still writes channel 1, the LOS enable word and the last
    // step's ZSP word, then returns nonzero and logs the check.
    calvane_model_fail_range(kTciSdM, kTciSdM + 3, 0x20000);
    EXPECT_NE(clk_time_ci_in_mux_init(0), 0u);
    EXPECT_EQ(calvane_model_peek32(kTciSdM + 4), 1u) << "channel 1 still set";
    EXPECT_EQ(calvane_model_peek32(kLosSelEn), 0x360033u);
    EXPECT_EQ(calvane_model_peek32(kZsp + 0x3C), 71u << 12 | 29u) << "last step ran";
    EXPECT_TRUE(logged("CLK_COM_RET_CHK check failed"));
}

TEST_F(MuxTest, FrequencyDetectors)
{
    // Six detectors are set up. Each has a select word at +0x50 + 4d, a two-word base period at
    // +0x100 * d, configuration words at +0x600 + 0x10 * d and an interrupt word at +0x18 + 4d.
    EXPECT_EQ(clk_time_flexm_fd_modu_init(0), 0u);
    const uint32_t ci[6] = {419, 422, 448, 74, 462, 463};
    for (uint32_t d = 0; d < 6; ++d) {
        SCOPED_TRACE(d);
        EXPECT_EQ(calvane_model_peek32(kFlexm + 0x50 + 4 * d), ci[d]);
        EXPECT_EQ(calvane_model_peek32(kFlexm + 0x100 * d), 0xFu) << "base period, high word";
        EXPECT_EQ(calvane_model_peek32(kFlexm + 0x100 * d + 4), 0x42400000u);
        EXPECT_EQ(calvane_model_peek32(kFlexm + 0x600 + 0x10 * d), 3u << 16 | 3u << 8 | 2u << 4 | 5u);
        EXPECT_EQ(calvane_model_peek32(kFlexm + 0x604 + 0x10 * d), 10000000u);
        EXPECT_EQ(calvane_model_peek32(kFlexm + 0x18 + 4 * d), 2u) << "frequency-offset interrupt";
    }
    EXPECT_EQ(clk_time_flexm_fd_modu_init(32), 1u);
}

TEST_F(MuxTest, OutputMuxWithTheDefaultRecord)
{
    // Element 0 goes to the lowest byte of each packed select word. The nPPS bytes 16, 63, 63, 63
    // give 0x3F3F3F10, and the mPPS bytes 23, 29, 35, 63 give 0x3F231D17.
    ClkOutMuxInitParam p{};
    const uint8_t npps[4] = {16, 63, 63, 63}, mpps[4] = {23, 29, 35, 63};
    std::memcpy(p.nppsSciSel, npps, 4);
    std::memcpy(p.mppsCciSel, mpps, 4);
    p.syncePtSel = 3;
    p.synceSwthSel = 1;
    p.synceNppsCiSel = 427;
    p.synceSwthIntv = 4082400;
    p.phyCiSel[12] = 448;
    p.phyCiSel[14] = 47;
    p.tsCiSel[12] = 124;
    p.tsCiSel[13] = 125;
    EXPECT_EQ(clk_time_ci_out_mux_init(0, &p), 0u);
    EXPECT_EQ(calvane_model_peek32(kCom + 0xC), 0x3F3F3F10u);
    EXPECT_EQ(calvane_model_peek32(kCom + 0x10), 0x3F231D17u);
    EXPECT_EQ(calvane_model_peek32(kPtSel), 3u);
    EXPECT_EQ(calvane_model_peek32(kCom + 0x30 + 4 * 12), 448u);
    EXPECT_EQ(calvane_model_peek32(kCom + 0x70 + 4 * 13), 125u);
    EXPECT_EQ(calvane_model_peek32(kCom + 0xAC), 427u);

    // A PT select of 6 is refused with 3, just as the single-field setter refuses it. The PHY
    // select words written after it stay untouched.
    p.syncePtSel = 6;
    calvane_model_log_clear();
    EXPECT_EQ(clk_time_ci_out_mux_init(0, &p), 3u) << "stops after the PT select";
    EXPECT_EQ(writes_to(kCom + 0x30), 0u);
}

// The switch poll: reads until the chip clears the flag (or 500 reads,
// 1 ms apart on the virtual clock); the indications decide the result.
TEST_F(MuxTest, SyncESwitch)
{
    // clear_after is the number of reads before the model clears the enable flag. The result is 0
    // only when both indication bits are 1; otherwise it is 266, whether or not the poll timed
    // out.
    struct Case {
        const char *what;
        uint32_t clear_after;  // 0: never
        uint32_t ind;          // bit 0 nPPS, bit 1 ext
        uint32_t result, reads;
    } cases[] = {
        {"cleared after 3 reads", 3, 3, 0, 3},
        {"never cleared", 0, 3, 0, 500},
        {"ext 1, nPPS 0", 3, 2, 266, 3},
        {"nPPS 1, ext 0, never cleared", 0, 1, 266, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Resets the model before the self-clear behaviour and the indications are set.
        SetUp();
        calvane_model_set_behaviour(kSwthEn, CALVANE_SELF_CLEAR, c.clear_after, 0);
        calvane_model_poke32(kSwthInd, c.ind);
        const uint64_t t0 = kapi_clock_ns();
        EXPECT_EQ(clk_time_ci_out_mux_switch_cfg(0, 4082400, 1), c.result);
        EXPECT_EQ(reads_of(kSwthEn), c.reads);
        // Each poll read costs 1 ms on the virtual clock, so 500 reads advance the clock 500 ms.
        EXPECT_EQ(kapi_clock_ns() - t0, c.reads * 1000000ull);
        EXPECT_TRUE(logged("ci_out_mux_switch_cfg finish! wait(" + std::to_string(c.reads) + ")ms"));
        EXPECT_EQ(calvane_model_peek32(kSwthIntv), 4082400u);
        EXPECT_EQ(calvane_model_peek32(kSwthSel), 1u);
        // The interval and the select are written, and the enable flag is written exactly once.
        EXPECT_EQ(writes_to(kSwthEn), 1u);
    }
    EXPECT_EQ(clk_time_ci_out_mux_switch_cfg(32, 1, 1), 1u);
}

}  // namespace
}  // namespace ticora_test
