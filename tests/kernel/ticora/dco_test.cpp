// DCO PLL images, the board queries behind them and the library hooks.
#include "driver_fixture.h"

extern "C" {
#include "clk_dco.h"
#include "clk_init_cfg.h"
#include "clk_line.h"
}

namespace ticora_test {
namespace {

// The board as the HAL's own table would not show it: hard type and
// backplane type with their codes.
uint32_t g_hard_type, g_backplane;
// A nonzero code makes the scripted query fail without writing its output.
int g_hard_rc, g_backplane_rc;

// Answers the hard type query from g_hard_type. The output is written only on success, so on
// failure the caller's variable keeps its old value, which the tests rely on.
int scripted_hard_type(uint32_t *out)
{
    if (!g_hard_rc)
        *out = g_hard_type;
    return g_hard_rc;
}

int scripted_backplane(uint32_t *out)
{
    if (!g_backplane_rc)
        *out = g_backplane;
    return g_backplane_rc;
}

// The register address is given to osc_bits and to the bus record's oscillator entry alike. Both
// bit fields use the same unit, device and register and differ only in the bit position.
constexpr uint32_t kOscUnit = 0xFFFFFFFF, kOscDev = 2, kOscReg = 0x40;

class DcoTest : public DriverTest {
protected:
    // SetUp saves each global these tests rewrite: the PLL init records, the board diff info, the
    // two init config tables and the channel compensation. TearDown restores them all. Hooks are
    // cleared on both sides so no test inherits a registered hook.
    void SetUp() override
    {
        DriverTest::SetUp();
        std::memcpy(saved_tavrel_, g_clkTavrelInitParam, sizeof saved_tavrel_);
        saved_diff_ = g_stClkBoardDiffInfo;
        saved_tt_.assign(g_clkTimeTopIfInitCommCfg,
                         g_clkTimeTopIfInitCommCfg + g_clkTimeTopIfInitCommCfgSize);
        saved_ad2_.assign(g_clkAdpll2InitCommCfg,
                          g_clkAdpll2InitCommCfg + g_clkAdpll2InitCommCfgSize);
        saved_comp_ = g_clkLineI2cChannCompV10;
        clear_hooks();
        g_clkOscFreq = 0;
        g_hard_type = 0x90000713;
        g_hard_rc = 0;
        g_backplane = 0;
        g_backplane_rc = 0;
        // hard type and backplane from the test, the rest over ferrox
        ClkHalFuncTable fn = g_stClkHalFuncIntf;
        // Only the two board queries are replaced. The table is copied from the registered one, so
        // every other HAL call still goes to the same implementation.
        fn.get_mpu_hardtype = scripted_hard_type;
        fn.get_backplane_type = scripted_backplane;
        ASSERT_EQ(clk_hal_func_intf_reg(&fn), 0);
        // bit A and bit B: bits 0 and 1 of one CPLD register
        g_clkChipBusIntfInfo[0].osc = {kOscUnit, kOscDev, kOscReg, 0, kOscReg, 1};
    }

    void TearDown() override
    {
        // This restore is needed because clk_tavrel_param_init and the USM hooks write into these
        // globals; a later test would otherwise start from rewritten tables.
        std::memcpy(g_clkTavrelInitParam, saved_tavrel_, sizeof saved_tavrel_);
        g_stClkBoardDiffInfo = saved_diff_;
        std::copy(saved_tt_.begin(), saved_tt_.end(), g_clkTimeTopIfInitCommCfg);
        std::copy(saved_ad2_.begin(), saved_ad2_.end(), g_clkAdpll2InitCommCfg);
        g_clkLineI2cChannCompV10 = saved_comp_;
        clear_hooks();
        DriverTest::TearDown();
    }

    static void clear_hooks()
    {
        g_clkNeed40mFunc = nullptr;
        g_clkGet40mParamFunc = nullptr;
        g_clkUsmTimeTopIfInitFunc = nullptr;
        g_clkUsmI2cInitCommCfgFunc = nullptr;
        g_pClkGetUsmI2cChannCompFunc = nullptr;
    }

    // Hard type giving product solution s (0-4).
    static uint32_t hard_type_of(uint32_t s)
    {
        // Indexed by solution; s beyond 4 has no entry.
        static const uint32_t types[] = {0x90000713, 0x90422023, 0x9042077F,
                                         0x90015101, 0x90020786};
        return types[s];
    }

    static void osc_bits(uint32_t a, uint32_t b)
    {
        // Bit A goes to bit 0 and bit B to bit 1 of the register; osc_bits(0, 1) writes 2.
        ferrox_reg_poke(kOscUnit, kOscDev, kOscReg, a | b << 1);
    }

    static const ClkPllParaBlock &pre_block(uint32_t i)
    {
        return g_kv6409V2DataKer.pllBlock[i];
    }

    // Pre-data blocks with a count that names them.
    static void fill_pre_blocks()
    {
        // The counts name their block: regCount 13 means main block 3 was copied, and 41 means
        // extension block 1.
        for (uint32_t i = 0; i < CLK_PLL_BLOCKS; ++i)
            g_kv6409V2DataKer.pllBlock[i].count = 10 + i;
        for (uint32_t i = 0; i < CLK_EXT_PLL_BLOCKS; ++i)
            g_kv6409V2DataKer.extPllBlock[i].count = 40 + i;
    }

    ClkPllInitRecord saved_tavrel_[CLK_TAVREL_NUM]{};
    ClkBoardDiffRecord saved_diff_{};
    std::vector<ClkInitCfgEntry> saved_tt_, saved_ad2_;
    ClkCiComp saved_comp_{};
};

TEST_F(DcoTest, ProductSolutionFromTheHardTypesLow24Bits)
{
    const struct {
        uint32_t hard_type;
        uint32_t solution;
    } cases[] = {
        {0x90422021, 0}, {0x90422022, 1}, {0x12422025, 1}, {0x90422026, 0},
        {0x9042077F, 2}, {0x90015100, 3}, {0x90015101, 3}, {0x90015102, 0},
        {0x90020784, 4}, {0x90020786, 4}, {0x90020785, 0}, {0x90000713, 0},
    };
    // Traced through the table: 0x12422025 gives 1 like 0x90422022 despite its different top byte.
    // 0x90015100 and 0x90015101 give 3 while 0x90015102 gives 0. A type without a match gives 0.
    for (const auto &c : cases) {
        g_hard_type = c.hard_type;
        EXPECT_EQ(drv_clk_get_product_chip_solution(), c.solution)
            << std::hex << c.hard_type;
    }
    // When the hard type query fails, the solution falls back to 0 and the code is logged.
    g_hard_rc = 0x77;
    EXPECT_EQ(drv_clk_get_product_chip_solution(), 0u);
    EXPECT_TRUE(log_has("Clk get hardType err:0x77!"));
}

TEST_F(DcoTest, OscillatorTypeBySolutionAndBoardBits)
{
    const struct {
        uint32_t solution, a, b, type;
    } cases[] = {
        {1, 0, 0, 4}, {1, 1, 0, 5}, {2, 0, 1, 4}, {3, 1, 1, 5},
        {4, 0, 1, 6}, {4, 0, 0, 3}, {4, 1, 1, 3}, {4, 1, 0, 3},
        {0, 0, 1, 3}, {0, 1, 0, 1},
    };
    // Bit B is always copied to the second output. The type depends on solution and bits: solution
    // 4 gives 6 only for A=0 and B=1, and 3 otherwise. Solutions 1 to 3 give 4 or 5 by bit A.
    // Solution 0 gives 1 or 3.
    for (const auto &c : cases) {
        g_hard_type = hard_type_of(c.solution);
        osc_bits(c.a, c.b);
        uint32_t type = 0, second = 9;
        ASSERT_EQ(clk_kernel_GetBrdOscInfo(0, &type, &second), 0u);
        EXPECT_EQ(type, c.type) << c.solution << " " << c.a << c.b;
        EXPECT_EQ(second, c.b);
    }
    // The oscFreq 0x1 in the log comes from the last case, solution 0 with bit A set.
    EXPECT_TRUE(log_has("GetBrdOscInfo oscFreq = 0x1."));

    uint32_t type = 0;
    // Null outputs and unit 1 are refused with 0xFFFFFFFF before any register is read.
    EXPECT_EQ(clk_kernel_GetBrdOscInfo(0, nullptr, &type), 0xFFFFFFFFu);
    EXPECT_EQ(clk_kernel_GetBrdOscInfo(0, &type, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(clk_kernel_GetBrdOscInfo(1, &type, &type), 0xFFFFFFFFu);

    uint32_t second = 7;
    type = 7;
    // When the second read, bit B, fails with 0x1234, the call returns that code and writes
    // neither output, so both keep their 7.
    ferrox_fail_nth_read(2, 0x1234);  // register B
    EXPECT_EQ(clk_kernel_GetBrdOscInfo(0, &type, &second), 0x1234u);
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(second, 7u);
    EXPECT_TRUE(log_has("GetBrdOscInfo failed, ret 0x1234."));
}

TEST_F(DcoTest, TcxoQueryCountsAFailureAs19p2)
{
    g_hard_type = hard_type_of(4);
    osc_bits(0, 1);
    // Solution 4 with A=0 and B=1 is type 6, the 19.2 MHz TCXO, so the answer is 1. With A=1 the
    // type is 3 and the answer 0.
    EXPECT_EQ(clk_kernel_BrdOscFreqIs19p2Tcxo(), 1u);
    EXPECT_TRUE(log_has("ocxo freq is 6 (3--19.2  1--38.8 6--19.2tcxo)"));
    osc_bits(1, 1);
    EXPECT_EQ(clk_kernel_BrdOscFreqIs19p2Tcxo(), 0u);

    // A failing first read falls back to type 3, which is not the TCXO, so the answer is 0. The
    // failure also goes to the boot log.
    ferrox_fail_nth_read(1, 5);
    EXPECT_EQ(clk_kernel_BrdOscFreqIs19p2Tcxo(), 0u);
    EXPECT_TRUE(log_has("Clk GetBrdOscInfo failed!"));
    EXPECT_TRUE(log_has("ocxo freq is 3 "));
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]Clk GetBrdOscInfo failed!"));
}

TEST_F(DcoTest, FortyMegahertzByHardTypeAndBackplane)
{
    const struct {
        uint32_t hard_type, backplane, need;
    } cases[] = {
        {0x90001944, 16, 1}, {0x90001944, 18, 1}, {0x90031B44, 0x300C1, 1},
        {0x90031B44, 0x300F1, 1}, {0x90001944, 19, 0}, {0x90001944, 0x300B1, 0},
        {0x90001945, 16, 0}, {0x10001944, 16, 0},
    };
    // Per the table, only 0x90001944 with backplane 16 or 18, and 0x90031B44 with 0x300C1 or
    // 0x300F1, need 40 MHz. A neighbouring type, a different top byte or another backplane gives
    // 0.
    for (const auto &c : cases) {
        g_hard_type = c.hard_type;
        g_backplane = c.backplane;
        EXPECT_EQ(clk_dev_if_need_40m(), c.need) << std::hex << c.hard_type
                                                 << " " << c.backplane;
    }

    g_hard_type = 0x90001944;
    // Each query failing gives 0 and writes its own code to the boot log: first the backplane
    // query, then the hard type query.
    g_backplane_rc = 0x21;
    EXPECT_EQ(clk_dev_if_need_40m(), 0u);
    EXPECT_TRUE(boot_has("<HW-ERROR> [CLK]Get backplane type ret = 0x21."));
    g_hard_rc = 0x22;
    EXPECT_EQ(clk_dev_if_need_40m(), 0u);
    EXPECT_TRUE(boot_has("<HW-ERROR> [CLK]Get board type ret = 0x22."));

    // ferrox's own slots: its board types never reach 40 MHz
    ASSERT_EQ(clk_chip_hal_init(), 0);
    ferrox_set_board_type(0x1944);
    EXPECT_EQ(clk_dev_if_need_40m(), 0u);
}

TEST_F(DcoTest, LibraryGetsTheFortyMegahertzTablesThroughTheHooks)
{
    // Once the hooks are registered, the library's call reaches the driver's 40 MHz decision. With
    // backplane 17 the caller's two structs are filled with the 40 MHz tables, 4 and 18 rows, and
    // the output pointers are set to those structs.
    clk_dco_40m_hooks_register();
    ClkInitCfgTable tt{}, ad{};
    ClkInitCfgTable *out_tt = nullptr, *out_ad = nullptr;

    g_hard_type = 0x90001944;
    g_backplane = 17;
    ClkTimeGetAdpllParamFor40M(&tt, &ad, &out_tt, &out_ad);
    ASSERT_EQ(out_tt, &tt);
    ASSERT_EQ(out_ad, &ad);
    EXPECT_EQ(tt.table, g_clkTimeTopIfInitCfgFor40m);
    EXPECT_EQ(tt.rows, 4u);
    EXPECT_EQ(ad.table, g_clkAdpll1InitCfgFor40m);
    EXPECT_EQ(ad.rows, 18u);
    EXPECT_EQ(tt.table[1].id, 0x5800041u);
    EXPECT_EQ(tt.table[1].value_a, 0x70047u);
    EXPECT_EQ(ad.table[17].id, 0x80001C7u);
    EXPECT_EQ(ad.table[17].value_b, 0x3B5380u);

    out_tt = out_ad = nullptr;
    // Backplane 19 does not need 40 MHz, so both output pointers stay null.
    g_backplane = 19;
    ClkTimeGetAdpllParamFor40M(&tt, &ad, &out_tt, &out_ad);
    EXPECT_EQ(out_tt, nullptr);
    EXPECT_EQ(out_ad, nullptr);

    clk_get_adpll_update_param_for_40m(nullptr, nullptr);  // ignored
}

TEST_F(DcoTest, StartThreadAndBoardFlags)
{
    // startThread 1 means a timer is started and returns 0; 2 returns -1.
    g_stClkBoardDiffInfo.startThread = 1;
    EXPECT_EQ(clk_chip_need_start_thread(), 0);
    EXPECT_TRUE(log_has("Clk chip need start timer!"));
    g_stClkBoardDiffInfo.startThread = 2;
    EXPECT_EQ(clk_chip_need_start_thread(), -1);
    EXPECT_TRUE(log_has("Clk chip not need start timer!"));

    // CLK_BOARD_MIXED sets only mixed insertion, and CLK_BOARD_KRB21_CHASSIS does not imply it.
    g_stClkBoardDiffInfo.flags = CLK_BOARD_MIXED;
    EXPECT_TRUE(clk_chip_is_support_mixed_insertion());
    EXPECT_FALSE(clk_chip_is_krb21_chassis_series());
    g_stClkBoardDiffInfo.flags = CLK_BOARD_KRB21_CHASSIS;
    EXPECT_FALSE(clk_chip_is_support_mixed_insertion());
}

// ---- the image tables ----
struct Image {
    // One image: its name, its PLL, its address and data tables, and the address table's word
    // count.
    const char *name;
    uint32_t pll;
    const uint32_t *addr, *data;
    size_t entries;
};

// Expands once per entry of CLK_TAVREL_IMAGES. The array names are pasted from the PLL number and
// image name, keeping the "adrr" spelling of the symbols. The entry count assumes 4-byte words.
#define IMAGE_ROW(pll, name, n)                                                \
    {"g_Tavrel" #pll "_" #name, pll, g_Tavrel##pll##_adrr_##name,             \
     g_Tavrel##pll##_data_##name, sizeof(g_Tavrel##pll##_adrr_##name) / 4},
const Image kImages[] = {CLK_TAVREL_IMAGES(IMAGE_ROW)};
#undef IMAGE_ROW

TEST(DcoImages, SizesAndTheGivenWords)
{
    // Two tables per image, so 38 means 19 images.
    ASSERT_EQ(sizeof kImages / sizeof kImages[0] * 2, 38u);
    for (const Image &im : kImages) {
        SCOPED_TRACE(im.name);
        const std::string name = im.name;
        const bool usm = name.find("_usm") != std::string::npos;
        // Images with "_usm" in their name have 116 entries; all others have 98.
        ASSERT_EQ(im.entries, usm ? 116u : 98u);
        const size_t n = im.entries;
        const uint32_t addr_head[] = {0xC, 0x10, 0x14, 0x18, 0x1C, 0x20};
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(im.addr[i], addr_head[i]);
        EXPECT_EQ(im.addr[n - 3], 0x4B8u);
        EXPECT_EQ(im.addr[n - 2], 0x634u);
        EXPECT_EQ(im.addr[n - 1], 0x508u);
        // Every image shares the same first six and last three addresses and the same first five
        // and last two data words. Only data word 2 depends on the PLL, with PLL 0 differing from
        // the rest.
        const uint32_t data_head[] = {0x4041CF00, 0x4C698D0,
                                      im.pll == 0 ? 0x318C6318u : 0xB5AC6318u, 0,
                                      0x19389C8};
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(im.data[i], data_head[i]);
        EXPECT_EQ(im.data[n - 2], 0xA2A0001u);
        EXPECT_EQ(im.data[n - 1], 0x1000u);
    }
}

// ---- the selection ----
struct Expect {
    const uint32_t *addr;
    uint32_t count, vco, ref;
};

// Each selected record must be enabled, in mode 2 and carry its own index. A null expected address
// means no table was chosen, so the frequencies are then not compared.
void expect_pll(uint32_t pll, const Expect &e)
{
    const ClkPllInitRecord &r = g_clkTavrelInitParam[pll];
    SCOPED_TRACE("pll " + std::to_string(pll));
    EXPECT_EQ(r.enable, 1u);
    EXPECT_EQ(r.pllIndex, pll);
    EXPECT_EQ(r.mode, 2u);
    EXPECT_EQ(r.addrTable, e.addr);
    EXPECT_EQ(r.regCount, e.count);
    if (e.addr == nullptr)
        return;
    EXPECT_EQ(r.vcoKhz, e.vco);
    EXPECT_EQ(r.refKhz, e.ref);
}

// Every oscillator type is crossed with every PLL 3 variant. The type chooses the PLL 0-2 tables
// and is copied to g_clkOscFreq. The variant chooses PLL 3 on its own: 1 gives 5443.2, 0 gives
// 5598.72, 3 gives the TCXO table, and 2 or any other value, such as 9, gives the USM table.
TEST_F(DcoTest, BuiltInImagesByOscillatorAndPll3Variant)
{
    const struct {
        uint32_t osc;
        Expect pll[3];
    } oscs[] = {
        {1, {{g_Tavrel0_adrr_38p88_5250, 98, 5250000, 19440},
             {g_Tavrel1_adrr_38p88_5468p75, 98, 5468750, 19440},
             {g_Tavrel2_adrr_38p88_6000, 98, 6000000, 19440}}},
        {3, {{g_Tavrel0_adrr_19p2_5250, 98, 5250000, 19200},
             {g_Tavrel1_adrr_19p2_5468p75, 98, 5468750, 19200},
             {g_Tavrel2_adrr_19p2_5200, 98, 5200000, 19200}}},
        {4, {{g_Tavrel0_adrr_19p2_5250_usm, 116, 5250000, 19200},
             {g_Tavrel1_adrr_19p2_5468p75_usm, 116, 5468750, 19200},
             {g_Tavrel2_adrr_19p2_5200_usm, 116, 5200000, 19200}}},
        {5, {{g_Tavrel0_adrr_38p88_5250_usm, 116, 5250000, 19440},
             {g_Tavrel1_adrr_38p88_5468p75_usm, 116, 5468750, 19440},
             {g_Tavrel2_adrr_38p88_6000_usm, 116, 6000000, 19440}}},
        {6, {{g_Tavrel0_adrr_19p2_5250_tcxo, 98, 5250000, 19200},
             {g_Tavrel1_adrr_19p2_5468p75_tcxo, 98, 5468750, 19200},
             {g_Tavrel2_adrr_19p2_5200_tcxo, 98, 5200000, 19200}}},
    };
    const struct {
        uint32_t variant;
        Expect pll3;
    } variants[] = {
        {1, {g_Tavrel3_adrr_125_5443p2, 98, 5443200, 125000}},
        {0, {g_Tavrel3_adrr_125_5598p72, 98, 5598720, 125000}},
        {3, {g_Tavrel3_adrr_125_5598p72_tcxo, 98, 5598720, 125000}},
        {2, {g_Tavrel3_adrr_125_5598p72_usm, 116, 5598720, 125000}},
        {9, {g_Tavrel3_adrr_125_5598p72_usm, 116, 5598720, 125000}},
    };
    for (const auto &o : oscs)
        for (const auto &v : variants) {
            SCOPED_TRACE("osc " + std::to_string(o.osc) + " variant " +
                         std::to_string(v.variant));
            g_stClkBoardDiffInfo.oscType = o.osc;
            g_stClkBoardDiffInfo.pll3Variant = v.variant;
            clk_tavrel_param_init();
            for (uint32_t p = 0; p < 3; ++p)
                expect_pll(p, o.pll[p]);
            expect_pll(3, v.pll3);
            EXPECT_EQ(g_clkOscFreq, o.osc);
        }
    // each address table comes with its own data table (TCXO, variant 9 last)
    EXPECT_EQ(g_clkTavrelInitParam[2].dataTable, g_Tavrel2_data_19p2_5200_tcxo);
    EXPECT_EQ(g_clkTavrelInitParam[3].dataTable, g_Tavrel3_data_125_5598p72_usm);
}

TEST_F(DcoTest, AskingTheBoardFallsBackTo19p2)
{
    // Type 15 matches no table, so the board is asked. The first read fails, which falls back to
    // type 3 and its 19.2 MHz tables.
    g_stClkBoardDiffInfo.oscType = 15;
    ferrox_fail_nth_read(1, 3);
    clk_tavrel_param_init();
    EXPECT_EQ(g_clkOscFreq, 3u);
    expect_pll(0, {g_Tavrel0_adrr_19p2_5250, 98, 5250000, 19200});
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]Clk GetBrdOscInfo failed!"));
    EXPECT_TRUE(log_has("init ocxo freq is 3 (3--19.2  1--38.8)"));

    // a board that answers: solution 0, bit A set
    osc_bits(1, 0);
    // With SetUp's hard type as solution 0 and bit A set, the board answers type 1, and the 38.88
    // MHz tables follow.
    clk_tavrel_param_init();
    EXPECT_EQ(g_clkOscFreq, 1u);
    expect_pll(2, {g_Tavrel2_adrr_38p88_6000, 98, 6000000, 19440});
}

TEST_F(DcoTest, UnknownOscillatorSetsOnlyPll3)
{
    // Type 2 selects no table for PLL 0-2, which keep null tables and a count of 0. PLL 3 still
    // follows its variant, and g_clkOscFreq records 2.
    g_stClkBoardDiffInfo.oscType = 2;
    g_stClkBoardDiffInfo.pll3Variant = 1;
    clk_tavrel_param_init();
    for (uint32_t p = 0; p < 3; ++p)
        expect_pll(p, {nullptr, 0, 0, 0});
    expect_pll(3, {g_Tavrel3_adrr_125_5443p2, 98, 5443200, 125000});
    EXPECT_EQ(g_clkOscFreq, 2u);
}

TEST_F(DcoTest, PreDataBlocksBySetAndPll3Variant)
{
    fill_pre_blocks();
    g_kv6409V2DataKer.pllTableEnable = 1;
    const struct {
        uint32_t osc, variant, first_block, pll3_block;
    } cases[] = {{3, 1, 0, 12}, {1, 0, 3, 13}, {4, 2, 6, 14}, {5, 1, 9, 12}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.osc);
        g_stClkBoardDiffInfo.oscType = c.osc;
        g_stClkBoardDiffInfo.pll3Variant = c.variant;
        clk_tavrel_param_init();
        for (uint32_t p = 0; p < 3; ++p) {
            const ClkPllParaBlock &b = pre_block(c.first_block + p);
            EXPECT_EQ(g_clkTavrelInitParam[p].addrTable, b.addr);
            EXPECT_EQ(g_clkTavrelInitParam[p].dataTable, b.value);
            EXPECT_EQ(g_clkTavrelInitParam[p].regCount, b.count);
        }
        EXPECT_EQ(g_clkTavrelInitParam[3].addrTable, pre_block(c.pll3_block).addr);
        EXPECT_EQ(g_clkTavrelInitParam[3].regCount, 10 + c.pll3_block);
        // the frequencies stay those of the built-in selection
        EXPECT_EQ(g_clkTavrelInitParam[3].refKhz, 125000u);
    }
    // The first line comes from type 5 (block 9 + 2 = 11), the second from type 4 with variant 2.
    EXPECT_TRUE(log_has("tavrel[2] use pll[11] para."));
    EXPECT_TRUE(log_has("tavrel[3] use pll[14] para."));
}

TEST_F(DcoTest, TcxoTakesPll3MainBlockThenTheFourExtensionBlocks)
{
    fill_pre_blocks();
    g_kv6409V2DataKer.pllTableEnable = 1;
    g_stClkBoardDiffInfo.oscType = 6;
    g_stClkBoardDiffInfo.pll3Variant = 0;
    // For type 6 with variant 0, main block 13 is logged for PLL 3. Then all four PLLs take
    // extension blocks 0 to 3, with counts 40 to 43.
    clk_tavrel_param_init();
    for (uint32_t p = 0; p < 4; ++p) {
        const ClkPllParaBlock &b = g_kv6409V2DataKer.extPllBlock[p];
        EXPECT_EQ(g_clkTavrelInitParam[p].addrTable, b.addr);
        EXPECT_EQ(g_clkTavrelInitParam[p].dataTable, b.value);
        EXPECT_EQ(g_clkTavrelInitParam[p].regCount, 40 + p);
    }
    // in the log: PLL 3's main block first, no main block for PLL 0-2
    const std::string log = kapi_log_all();
    const size_t main3 = log.find("tavrel[3] use pll[13] para.");
    ASSERT_NE(main3, std::string::npos);
    size_t ext = main3, n = 0;
    // Counts the extension lines that come after PLL 3's main-block line.
    while ((ext = log.find("tavrel use ext pll para.", ext + 1)) != std::string::npos)
        ++n;
    EXPECT_EQ(n, 4u);
    EXPECT_LT(main3, log.find("tavrel use ext pll para."));
    EXPECT_EQ(log.find("tavrel[0] use pll"), std::string::npos);
    // the frequencies stay the built-in TCXO ones
    EXPECT_EQ(g_clkTavrelInitParam[2].vcoKhz, 5200000u);
}

TEST_F(DcoTest, Pll3VariantWithoutABlockKeepsTheBuiltInTables)
{
    fill_pre_blocks();
    // what a block past the last would read: the LIU and delay fields
    g_kv6409V2DataKer.liuEnable = 5;
    g_kv6409V2DataKer.pllTableEnable = 1;
    g_stClkBoardDiffInfo.oscType = 3;
    g_stClkBoardDiffInfo.pll3Variant = 3;
    // Variant 3 has no main block, so PLL 3 keeps the built-in TCXO table while PLL 0 still takes
    // block 0.
    clk_tavrel_param_init();
    expect_pll(3, {g_Tavrel3_adrr_125_5598p72_tcxo, 98, 5598720, 125000});
    EXPECT_EQ(g_clkTavrelInitParam[0].addrTable, pre_block(0).addr);
    EXPECT_TRUE(log_has("tavrel[3] variant 3 has no pll para, built-in kept."));

    // a block whose count is beyond its room is refused the same way
    g_stClkBoardDiffInfo.pll3Variant = 1;
    // A block is refused for its own PLL only: PLL 3 (count 131) and PLL 1 (count 500) fall back
    // to built-in tables while PLL 2 keeps block 2.
    g_kv6409V2DataKer.pllBlock[12].count = 131;
    g_kv6409V2DataKer.pllBlock[1].count = 500;
    clk_tavrel_param_init();
    expect_pll(3, {g_Tavrel3_adrr_125_5443p2, 98, 5443200, 125000});
    expect_pll(1, {g_Tavrel1_adrr_19p2_5468p75, 98, 5468750, 19200});
    EXPECT_EQ(g_clkTavrelInitParam[2].addrTable, pre_block(2).addr);
}

TEST_F(DcoTest, FcwOverrideReplacesOnlyTheFrequencyWords)
{
    ClkPreData &p = g_kv6409V2DataKer;
    p.fcwEnable = 1;
    for (uint32_t i = 0; i < 4; ++i) {
        p.fcwRefA[i] = 100 + i;
        p.fcwVcoA[i] = 200 + i;
        p.fcwRefB[i] = 300 + i;
        p.fcwVcoB[i] = 400 + i;
    }
    const struct {
        uint32_t osc, variant;
        bool a03, a3;
    } cases[] = {{3, 1, true, true}, {4, 0, true, false}, {6, 3, true, false},
                 {1, 1, false, true}, {5, 2, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.osc);
        g_stClkBoardDiffInfo.oscType = c.osc;
        g_stClkBoardDiffInfo.pll3Variant = c.variant;
        clk_tavrel_param_init();
        for (uint32_t n = 0; n < 4; ++n) {
            const bool a = n < 3 ? c.a03 : c.a3;
            EXPECT_EQ(g_clkTavrelInitParam[n].refKhz, (a ? 100u : 300u) + n);
            EXPECT_EQ(g_clkTavrelInitParam[n].vcoKhz, (a ? 200u : 400u) + n);
        }
    }
    // the tables stay the built-in ones (type 5, variant 2 last)
    EXPECT_EQ(g_clkTavrelInitParam[0].addrTable, g_Tavrel0_adrr_38p88_5250_usm);
    EXPECT_EQ(g_clkTavrelInitParam[3].addrTable, g_Tavrel3_adrr_125_5598p72_usm);
    // Both log lines come from the last case, type 5 with variant 2, except the A line for PLL 3,
    // which comes from an earlier variant 1 case.
    EXPECT_TRUE(log_has("tavrel0-2 fcw use B para."));
    EXPECT_TRUE(log_has("tavrel3 fcw use A para."));
}

// ---- USM hooks ----
TEST_F(DcoTest, UsmHooksBySolution)
{
    const struct {
        uint32_t solution;
        bool comp, tables;
    } cases[] = {{0, false, false}, {1, true, true}, {2, true, false},
                 {3, true, false}, {4, false, false}};
    // Solutions 1 to 3 register the channel compensation hook, and only solution 1 also registers
    // the two table hooks.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.solution);
        clear_hooks();
        g_hard_type = hard_type_of(c.solution);
        clk_chip_all_init_usm_para_updata();
        EXPECT_EQ(g_pClkGetUsmI2cChannCompFunc != nullptr, c.comp);
        EXPECT_EQ(g_clkUsmTimeTopIfInitFunc != nullptr, c.tables);
        EXPECT_EQ(g_clkUsmI2cInitCommCfgFunc != nullptr, c.tables);
    }
}

TEST_F(DcoTest, UsmHooksTwiceAreTheSameAsOnce)
{
    g_hard_type = hard_type_of(1);
    clk_chip_all_init_usm_para_updata();

    // The first getter calls apply the replacements; the second calls must leave both tables byte
    // for byte unchanged.
    ClkInitCfgEntry *tt = clk_get_time_top_ifinit_comm_cfg();
    ClkInitCfgEntry *ad = clk_get_iic_init_comm_cfg();
    const std::vector<ClkInitCfgEntry> tt1(tt, tt + g_clkTimeTopIfInitCommCfgSize);
    const std::vector<ClkInitCfgEntry> ad1(ad, ad + g_clkAdpll2InitCommCfgSize);
    clk_get_time_top_ifinit_comm_cfg();
    clk_get_iic_init_comm_cfg();
    EXPECT_EQ(std::memcmp(tt, tt1.data(), tt1.size() * sizeof tt[0]), 0);
    EXPECT_EQ(std::memcmp(ad, ad1.data(), ad1.size() * sizeof ad[0]), 0);

    // each replacement row landed on the first row of its id and selector;
    // other rows kept their values
    size_t changed = 0;
    // Six rows of the time-top table changed value_a. Replacement rows write the same value into
    // value_a and value_b, as rows 3 and 4 show.
    for (size_t i = 0; i < saved_tt_.size(); ++i)
        changed += tt[i].value_a != saved_tt_[i].value_a;
    EXPECT_EQ(changed, 6u);
    EXPECT_EQ(tt[3].id, 0x580003Eu);
    EXPECT_EQ(tt[3].value_a, 0x3F01BDu);
    EXPECT_EQ(tt[3].value_b, 0x3F01BDu);
    EXPECT_EQ(tt[4].value_a, 0x3F002Fu);
    for (size_t i = 0; i < saved_ad2_.size(); ++i)
        if (ad[i].id == 0x80000C0 && ad[i].selector == 0x102) {
            EXPECT_EQ(ad[i].value_a, 0x1E8480000u);
            break;
        }

    // the line interface's compensation of interface version 1.0
    ClkCiComp *comp = clk_time_line_set_i2c_get_channl_comp();
    // The compensation is a positive integer with no fraction, and a second call returns the same
    // value.
    EXPECT_EQ(comp->sign, 0u);
    EXPECT_EQ(comp->fraction, 0u);
    EXPECT_EQ(comp->integer, 0x520418u);
    EXPECT_EQ(clk_time_line_set_i2c_get_channl_comp()->integer, 0x520418u);

    // null tables are ignored
    clk_update_param_for_usm_i2c_channl_comp(nullptr);
    clk_update_param_for_usm_i2c_init_comp_cfg(nullptr, 3);
    clk_update_param_for_usm_time_top_if_init_comp_cfg(nullptr, 3);
}

TEST_F(DcoTest, UsmRowWithoutAMatchIsSkipped)
{
    ClkInitCfgEntry rows[] = {
        {0x580003E, 0x1, 32, 7, 8},   // other selector
        {0x5800049, 0x2, 32, 1, 2},   // match
        {0x5800049, 0x2, 32, 3, 4},   // second of the same: untouched
    };
    // The replacement lands only on row 1, the first row whose id and selector match, in both
    // value fields. Row 0 has a different selector and row 2 is a second match; both keep their
    // values.
    clk_update_param_for_usm_time_top_if_init_comp_cfg(rows, 3);
    EXPECT_EQ(rows[0].value_a, 7u);
    EXPECT_EQ(rows[0].value_b, 8u);
    EXPECT_EQ(rows[1].value_a, 0x3F01ADu);
    EXPECT_EQ(rows[1].value_b, 0x3F01ADu);
    EXPECT_EQ(rows[2].value_a, 3u);
}

}  // namespace
}  // namespace ticora_test
