// PLL run-time control on the chip model: target arithmetic with the
// ADPLL pre-data, parameter checks before any access, the reference
// selector, work modes and the hybrid DPLLs' time window.
#include "ticora_fixture.h"

extern "C" {
#include "clk_pll_runtime.h"
#include "clk_time_pre_data.h"
}

namespace ticora_test {
namespace {

// These are field ids for clk_read_reg_field and address_of, not model addresses.
constexpr uint32_t kAdFgIlp = 0x8000006, kAdCdgLoop = 0x8000008;
constexpr uint32_t kCrtcPha = 0x7C00000;
constexpr uint32_t kZspTrwCfg = 0x6C00007, kZspTrwUpt = 0x6C00009;
constexpr uint32_t kZspPecArsWm = 0x6800003;
constexpr uint32_t kCmFgIlp = 0x7800008, kCmCdgLoop = 0x780000A;

// w[0] holds the upper bits and w[1] the lower 32. For example, 0xABCD and 0 combine to
// 0xABCD00000000.
uint64_t read48(uint32_t instance, uint32_t id, uint32_t index = 0)
{
    uint32_t w[2] = {};
    EXPECT_EQ(clk_read_reg_field(0, instance, id, index, w), 0u);
    return (uint64_t)w[0] << 32 | w[1];
}

// The ADPLL pre-data is global, so it is zeroed before and after each test. That keeps a change
// flag from leaking into the next test.
class PllRuntime : public TicoraTest {
protected:
    void SetUp() override
    {
        TicoraTest::SetUp();
        g_stKv6409V2AdpllData = {};
        clk_time_log_register(capture_diag);
    }
    void TearDown() override
    {
        g_stKv6409V2AdpllData = {};
        TicoraTest::TearDown();
    }
    // Unlike the mux tests, this needs the whole message text to match exactly.
    static bool logged(const std::string &text)
    {
        for (const auto &d : g_diag)
            if (d.text == text)
                return true;
        return false;
    }
};

// Bit 31 of the delta selects subtraction and the lower 31 bits give the amount. For example, 0x10
// - 0x20 wraps to 2^48 - 0x10 = 0xFFFFFFFFFFF0.
TEST(PllTarget, CalcAdpllTargetVal)
{
    const struct {
        uint64_t base;
        uint32_t delta;
        uint64_t want;
    } kCases[] = {
        {0x10, 0x80000020, 0xFFFFFFFFFFF0},  // subtract, taken modulo 2^48
        {0x10, 0x20, 0x30},
        {5, 0, 5},
        {0xFFFFFFFFFFFF, 0x1, 0x1000000000000},  // an addition is not masked
        {0x100, 0x80000000, 0x100},               // minus zero
    };
    for (const auto &c : kCases)
        EXPECT_EQ(CalcAdpllTargetVal(c.base, c.delta), c.want) << std::hex << c.base << " " << c.delta;
}

TEST_F(PllRuntime, AdpllTargetsFromThePreData)
{
    // with the change flag the delta becomes the fine-grain target
    ClkAdpllPreData pre = {1, 0, 0x100, 0x80000001};
    ASSERT_EQ(clk_time_adpll_set_pre_data(&pre), 0u);
    EXPECT_EQ(clk_time_adpll_get_pre_data()->adpll2Delta, 0x100u);
    // ADPLL 1 gets the fine-grain target 0x100. The other target is its negation modulo 2^48:
    // 0xFFFFFFFFFF00.
    EXPECT_EQ(clk_adpll_set_ilp_and_cdg_tgt(0, 1, 0), 0u);
    EXPECT_EQ(read48(1, kAdFgIlp), 0x100u);
    EXPECT_EQ(read48(1, kAdCdgLoop), 0xFFFFFFFFFF00u);
    EXPECT_TRUE(logged("adpll2 cfg:0x0 new:0x100"));
    // ADPLL 2 subtracts 1 from base 0: the target wraps to 2^48 - 1
    EXPECT_EQ(clk_adpll_set_ilp_and_cdg_tgt(0, 2, 0), 0u);
    EXPECT_EQ(read48(2, kAdFgIlp), 0xFFFFFFFFFFFFu);
    EXPECT_EQ(read48(2, kAdCdgLoop), 1u);

    // without it: target 0, and of 2^48 only the lower 32 bits reach the field
    pre.changeFlag = 0;
    ASSERT_EQ(clk_time_adpll_set_pre_data(&pre), 0u);
    // The field's upper word is preset. The lower 32 bits of 2^48 are 0, so only the word at cdg +
    // 4 changes, and 0xABCD stays in bits 32-47.
    const uint32_t cdg = address_of(kAdCdgLoop, 1);
    calvane_model_poke32(cdg, 0x0000ABCD);
    calvane_model_poke32(cdg + 4, 0x11111111);
    EXPECT_EQ(clk_adpll_set_ilp_and_cdg_tgt(0, 1, 0), 0u);
    EXPECT_EQ(read48(1, kAdFgIlp), 0u);
    EXPECT_EQ(read48(1, kAdCdgLoop), 0xABCD00000000u) << "upper 16 bits kept";

    // refusals before any access
    calvane_model_log_clear();
    // ADPLL 3 gives 3 and chip 32 gives 1. A target of 2^48 or more gives 3 even with chip 32 or
    // 40, so the target is checked first. None of these calls touches the model.
    EXPECT_EQ(clk_adpll_set_ilp_and_cdg_tgt(0, 3, 0), 3u);
    EXPECT_EQ(clk_adpll_set_ilp_and_cdg_tgt(32, 1, 0), 1u);
    EXPECT_EQ(clk_adpll_set_ilp_and_cdg_tgt(32, 1, 0x1000000000000), 3u) << "target before chip";
    EXPECT_EQ(clk_adpll_set_adpll_hr_fd_base_prd(40, 0, 0x1000000000000), 3u);
    EXPECT_EQ(clk_adpll_set_adpll_hr_fd_base_prd(40, 0, 5), 1u);
    EXPECT_EQ(calvane_model_log_count(), 0u);

    // The same base period lands in indexes 0 and 1 of the field.
    EXPECT_EQ(clk_adpll_set_adpll_hr_fd_base_prd(0, 2, 0x123456789ABC), 0u);
    EXPECT_EQ(read48(2, kHrFdBasePrd, 0), 0x123456789ABCu);
    EXPECT_EQ(read48(2, kHrFdBasePrd, 1), 0x123456789ABCu);
}

TEST_F(PllRuntime, CommonAdpllTargets)
{
    // Without pre-data both targets are written as given. With a delta of 0x80000100, the
    // fine-grain target becomes 0x500 - 0x100 = 0x400. The other target becomes -0x400 modulo
    // 2^48, which is not the record's 0x777.
    const ClkCmnAdpllTgtRecord rec = {0, 0x500, 0x777};
    EXPECT_EQ(clk_time_cmn_ms_align_diff_cfg_init(0, 0, &rec), 0u);
    EXPECT_EQ(read48(0, kCmFgIlp), 0x500u);
    EXPECT_EQ(read48(0, kCmCdgLoop), 0x777u) << "taken as given";
    const ClkAdpllPreData pre = {1, 0x80000100, 0, 0};
    ASSERT_EQ(clk_time_adpll_set_pre_data(&pre), 0u);
    EXPECT_EQ(clk_time_cmn_ms_align_diff_cfg_init(0, 0, &rec), 0u);
    EXPECT_EQ(read48(0, kCmFgIlp), 0x400u);
    EXPECT_EQ(read48(0, kCmCdgLoop), 0xFFFFFFFFFC00u);
    EXPECT_TRUE(logged("comn fg:0x500 -> 0x400, cdg 0x777 -> 0xfffffffffc00"));
    EXPECT_EQ(clk_time_cmn_ms_align_diff_cfg_init(0, 0, nullptr), 2u);
    EXPECT_EQ(clk_time_cmn_ms_align_diff_cfg_init(32, 0, &rec), 1u);
}

TEST_F(PllRuntime, ArsWorkModeByDpllAndSelector)
{
    // DPLL 4 with selector 1, DPLL 6, and mode 4 are each refused with 3 before any access.
    EXPECT_EQ(clk_hyb_dpll_set_ars_work_mode(0, 4, 1, 2), 3u) << "no PEC loop on the ET DPLLs";
    EXPECT_EQ(clk_hyb_dpll_set_ars_work_mode(0, 6, 0, 2), 3u);
    EXPECT_EQ(clk_hyb_dpll_set_ars_work_mode(0, 0, 0, 4), 3u);
    EXPECT_EQ(calvane_model_log_count(), 0u);
    EXPECT_EQ(clk_hyb_dpll_set_ars_work_mode(0, 3, 1, 2), 0u);
    uint32_t v = 0;
    EXPECT_EQ(clk_read_reg32_field(0, 3, kZspPecArsWm, 0, &v), 0u);
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(accesses().back().addr, address_of(kZspPecArsWm, 3));
    EXPECT_STREQ(row_of(kZspPecArsWm).name, "lp_hyb_pec_ars_wm");
    // DPLL 5, selector 2: the PT loop of ET instance 1
    EXPECT_EQ(clk_hyb_dpll_set_ars_work_mode(0, 5, 2, 1), 0u);
    EXPECT_EQ(accesses().back().addr, address_of(0x700000A, 1));
}

TEST_F(PllRuntime, ReferenceSelectorChecksInOrder)
{
    // Each case makes every earlier parameter valid, so the first parameter still out of range is
    // the one reported. Each refusal logs two lines: the parameter message, then the return check.
    const struct {
        uint32_t chip;
        uint8_t adpll, route, channel;
        uint16_t reference;
        uint8_t los;
        uint32_t result;
        const char *message;
    } kCases[] = {
        {32, 3, 2, 2, 0x200, 0x40, 1, "The ChipId is Invalid."},
        {0, 3, 2, 2, 0x200, 0x40, 3, "\r\nPara check failed, para [ucAdpllId]: 3, line: "},
        {0, 2, 2, 2, 0x200, 0x40, 3, "\r\nPara check failed, para [ucRouteType]: 2, line: "},
        {0, 2, 1, 2, 0x200, 0x40, 3, "\r\nPara check failed, para [ucAdpllChnId]: 2, line: "},
        {0, 2, 1, 1, 0x200, 0x40, 3, "\r\nPara check failed, para [usCiSel]: 512, line: "},
        {0, 2, 1, 1, 0x1FF, 0x40, 3, "\r\nPara check failed, para [ucLosSel]: 64, line: "},
    };
    for (const auto &c : kCases) {
        g_diag.clear();
        EXPECT_EQ(clk_top_lf_set_ad_ci_sel(c.chip, c.adpll, c.route, c.channel, c.reference, c.los),
                  c.result);
        ASSERT_EQ(g_diag.size(), 2u);
        EXPECT_EQ(g_diag[0].text.rfind(c.message, 0), 0u) << g_diag[0].text;
        EXPECT_EQ(g_diag[0].tag, "[TIME_TOP_LF]");
        EXPECT_EQ(g_diag[1].text.rfind("\r\nCLK_COM_RET_CHK check failed, line: ", 0), 0u);
    }
    EXPECT_EQ(calvane_model_log_count(), 0u);

    const struct {
        uint8_t route, channel;
        uint32_t reg;
    } kRegs[] = {{0, 0, 0x5800046}, {0, 1, 0x5800049}, {1, 0, 0x580003E}, {1, 1, 0x5800041}};
    for (const auto &r : kRegs) {
        EXPECT_EQ(clk_top_lf_set_ad_ci_sel(0, 2, r.route, r.channel, 0x1FF, 0x3F), 0u);
        EXPECT_EQ(calvane_model_peek32(address_of(r.reg, 0, 2)), 0x3F01FFu) << std::hex << r.reg;
    }
}

TEST_F(PllRuntime, PtpTimeBelowThePhaseGivesANegativeWindow)
{
    // phase 0x10 (96 bits, most significant word at the lowest address)
    calvane_model_poke32(address_of(kCrtcPha) + 8, 0x10);
    uint32_t phase[3] = {};
    EXPECT_EQ(clk_cmn_pll_get_crtc_pha_info(0, phase), 0u);
    EXPECT_EQ(phase[0], 0x10u);
    calvane_model_log_clear();

    // Time 5 minus phase 0x10 is -11. It is written as a 97-bit two's complement: a sign word of
    // 1, two all-ones words and 0xFFFFFFF5.
    EXPECT_EQ(clk_hyb_dpll_set_ptp_time(0, 1, 2, 5, 0), 0u);
    uint32_t w[4] = {};
    EXPECT_EQ(clk_read_reg_field(0, 1, kZspTrwCfg, 2, w), 0u);
    EXPECT_EQ(w[0], 1u) << "bit 96: the sign";
    EXPECT_EQ(w[1], 0xFFFFFFFFu);
    EXPECT_EQ(w[2], 0xFFFFFFFFu);
    EXPECT_EQ(w[3], 0xFFFFFFF5u) << "5 - 0x10";
    // the update bit: 0 then 1
    std::vector<uint32_t> edge;
    for (const calvane_access &a : accesses())
        if (a.write && a.addr == address_of(kZspTrwUpt, 1, 2))
            edge.push_back(a.value & 1);
    EXPECT_EQ(edge, (std::vector<uint32_t>{0, 1}));

    // DPLL 6 gives 3 and chip 32 gives 1. When the phase read fails, its code 0x40 is returned.
    EXPECT_EQ(clk_hyb_dpll_set_ptp_time(0, 6, 0, 5, 0), 3u);
    EXPECT_EQ(clk_hyb_dpll_set_ptp_time(32, 0, 0, 5, 0), 1u);
    calvane_model_fail_range(address_of(kCrtcPha), address_of(kCrtcPha), 0x40);
    EXPECT_EQ(clk_hyb_dpll_set_ptp_time(0, 0, 0, 5, 0), 0x40u) << "a failed phase read stops it";
}

TEST_F(PllRuntime, ReadingsAndTheirChecks)
{
    uint32_t out[3] = {};
    uint8_t b = 0;
    // Each refusal returns before any model access: a null pointer gives 2, and an element or DPLL
    // out of range gives 3.
    EXPECT_EQ(clk_cmn_pll_get_lock_ind(0, nullptr), 2u);
    EXPECT_EQ(clk_hyb_dpll_get_lock_ind(0, 4, 2, &b), 3u) << "two elements on the ET DPLLs";
    EXPECT_EQ(clk_hyb_dpll_get_eec_fo_result(0, 5, 3, out), 3u);
    EXPECT_EQ(clk_hyb_dpll_get_cidco_sci(0, 4, 2, out), 3u);
    EXPECT_EQ(clk_hyb_dpll_get_ptp_time(0, 6, 0, out), 3u);
    EXPECT_EQ(clk_adpll_get_pll_lock_state(0, 3, &b), 3u);
    EXPECT_EQ(calvane_model_log_count(), 0u);

    calvane_model_poke32(address_of(0x6800013, 3, 2), 1);
    EXPECT_EQ(clk_hyb_dpll_get_lock_ind(0, 3, 2, &b), 0u);
    EXPECT_EQ(b, 1u);
    // Bits 0 and 2 set give out[0] = 1, out[1] = 0 and out[2] = 1.
    calvane_model_poke32(address_of(0x780000C), 0x5);  // fg and tg locked
    EXPECT_EQ(clk_cmn_pll_get_lock_ind(0, out), 0u);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(out[2], 1u);

    // the index is the instance: only index 0 reads
    calvane_model_poke32(address_of(0x7800010, 0, 2), 0x1234);
    uint32_t fo = 0;
    // Index 0 returns the word poked above. Index 1 returns 0xFFFFFFFF with a log line, and index
    // 3 is refused with 3.
    EXPECT_EQ(clk_cmn_get_ci_freq_offset(0, 0, &fo), 0u);
    EXPECT_EQ(fo, 0x1234u);
    EXPECT_EQ(clk_cmn_get_ci_freq_offset(0, 1, &fo), 0xFFFFFFFFu);
    EXPECT_TRUE(logged("\r\nget common freq offset data failed!"));
    EXPECT_EQ(clk_cmn_get_ci_freq_offset(0, 3, &fo), 3u);

    const uint32_t delay[2] = {0x12, 0x34567890};
    // The two words become one field, 0x12 over 0x34567890, read back at instance 1.
    EXPECT_EQ(clk_hyb_dpll_set_tx_2m_delay(0, delay), 0u);
    EXPECT_EQ(read48(1, 0x7000003), 0x1234567890u);
    EXPECT_EQ(clk_hyb_dpll_set_tx_2m_delay(0, nullptr), 2u);
}

}  // namespace
}  // namespace ticora_test
