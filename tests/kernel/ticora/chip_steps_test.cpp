// Chip init steps 4 to 12: DSP loads, the time-module init record, the
// input mux, the FCW switch, the reset configuration, the DSP check, the
// E1/T1 step, the DLADPLL adjustment, the IO mux and the SyncE start time.
#include "chip_init_fixture.h"
#include "time_init_record.h"

extern "C" {
#include "clk_dp_e1t1.h"
}

namespace ticora_test {
namespace {

using Cfg = std::tuple<uint32_t, uint32_t, uint32_t>;

class ChipSteps : public ChipInitTest {};

TEST_F(ChipSteps, OnlyDspZeroIsLoadedWithItsImagesAndAnEccFindingAlonePasses)
{
    // An ECC finding of himem 1 and dmem 2 is only logged, so the load still passes.
    calvane_model_zsp_ecc(1, 2);

    EXPECT_EQ(clk_chip_zsp_load(0), 0u);

    const auto loads = api_calls(CALVANE_API_ZSP_INIT);
    ASSERT_EQ(loads.size(), 1u);
    // Only DSP 0 is loaded, with image sizes 188730 and 31406.
    EXPECT_EQ(loads[0].a[1], 0u);
    EXPECT_EQ(loads[0].a[2], 188730u);
    EXPECT_EQ(loads[0].a[3], 31406u);
    EXPECT_EQ(api_calls(CALVANE_API_ZSP_ECC).size(), 1u);
    EXPECT_NE(calvane_model_zsp_image_sum(0, false), calvane_model_zsp_image_sum(0, true));
    EXPECT_TRUE(klog_has("Clk zsp ram ecc check failed!! himem(1),dmem(2) "));
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]Clk zsp load zsp(0)..........pass!"));
    // the images of DSP 1 have their sizes even though it is not loaded
    EXPECT_EQ(sizeof(g_dp_zsp_imem_table), 83934u);
    EXPECT_EQ(sizeof(g_dp_zsp_dmem_table), 1346u);

    calvane_model_reset();
    calvane_model_api_fail(CALVANE_API_ZSP_ECC, CALVANE_API_ANY, 0x8);
    // A failing ECC query, unlike an ECC finding, is returned as the load's code.
    EXPECT_EQ(clk_chip_zsp_load(0), 0x8u);
    EXPECT_TRUE(klog_has("clk ret check failed !! ret = 8, line=1389"));
    EXPECT_TRUE(boot_has("<HW-ERR> [INIT][CLK_KER]Clk zsp load zsp(0)..........failed!"));
}

TEST_F(ChipSteps, TheTimeInitRecordIsTheGoldenRunsRecord)
{
    ClkTimeInitParam built;
    // Every byte, padding included, is set to 0xA5 first. A byte the init never writes then fails
    // the comparison unless the golden record also holds 0xA5 there.
    std::memset(&built, 0xA5, sizeof(built));

    EXPECT_EQ(clk_chip_time_para_init(0, &built), 0u);

    const ClkTimeInitParam golden = default_time_init_record();
    const auto *a = reinterpret_cast<const uint8_t *>(&built);
    const auto *b = reinterpret_cast<const uint8_t *>(&golden);
    for (size_t i = 0; i < sizeof(built); ++i)
        ASSERT_EQ(a[i], b[i]) << "byte " << i;
    // The master/slave query fails, but the state is reported as 0 and the init still returns 0.
    EXPECT_TRUE(klog_has("Current chip ms state is 0 (0--master  1--slave)"));
    EXPECT_TRUE(klog_has("clk hal msc get state error!! "));
}

TEST_F(ChipSteps, TheBoardItemReplacesItsOwnValueInTheBuiltInParts)
{
    // only a row keyed 0 or 1 makes the driver ask for the item
    g_clkCommLpDiffCfg[0].boardItem = 1;
    ClkTimeInitParam p;

    // empty slot: 0xFFFF, nothing changes
    EXPECT_EQ(clk_chip_time_para_init(0, &p), 0u);
    EXPECT_EQ(g_clkMsInitParam[6], 0xFEu);
    EXPECT_EQ(g_clkFpGenInitParam[17], 0xFEu);
    EXPECT_EQ(p.cmnTgt.fgTarget, 0u) << "key 1 is not the item 0xFFFF";
    EXPECT_TRUE(klog_has("clk_hal_get_board_type_item, faild!,ret = 0xffffffff"));

    // The registered HAL table is copied and only the item hook is replaced. A lambda without
    // captures converts to the plain function pointer the table holds.
    ClkHalFuncTable f = g_stClkHalFuncIntf;
    f.get_board_type_item = [](u32 *item) {
        *item = 0xFE;
        return 0;
    };
    ASSERT_EQ(clk_hal_func_intf_reg(&f), 0);
    EXPECT_EQ(clk_chip_time_para_init(0, &p), 0u);

    EXPECT_TRUE(klog_has("clk_hal_get_board_type_item ok!! boardItem = 0xfe"));
    // Once the hook returns 0xFE, the checked words of both built-in tables read 0xFF, and the
    // record p, filled after the change, carries them too.
    for (uint32_t w : {6u, 12u})
        EXPECT_EQ(g_clkMsInitParam[w], 0xFFu) << w;
    EXPECT_EQ(g_clkMsInitParam[0], 0xFFu);
    for (uint32_t w : {12u, 17u})
        EXPECT_EQ(g_clkFpGenInitParam[w], 0xFFu) << w;
    uint32_t ms[CLK_MS_INIT_WORDS], fp[CLK_FP_INIT_WORDS];
    std::memcpy(ms, &p.ms, sizeof(ms));
    std::memcpy(fp, &p.fp, sizeof(fp));
    EXPECT_EQ(ms[6], 0xFFu) << "the record is copied after the change";
    EXPECT_EQ(fp[17], 0xFFu);
}

TEST_F(ChipSteps, ApplicationTypesByOscillatorAndPllVariant)
{
    struct Case {
        uint32_t osc, variant;
        uint32_t cmn, ad0, ad1, ad2;
    };
    // Oscillators 3, 4 and 6 select cmn 1 and ADPLL types 3 and 5, while 1 and 5 select 0, 2 and
    // 4. Variant 1 turns ADPLL2 from 6 into 7. Oscillator 2 logs an error and leaves ADPLL0 and
    // ADPLL1 at 0.
    for (const Case &c : {Case{1, 0, 0, 2, 4, 6}, Case{5, 1, 0, 2, 4, 7}, Case{3, 0, 1, 3, 5, 6},
                          Case{4, 2, 1, 3, 5, 6}, Case{6, 1, 1, 3, 5, 7}, Case{2, 0, 0, 0, 0, 6}}) {
        SCOPED_TRACE(c.osc);
        g_stClkBoardDiffInfo.oscType = c.osc;
        g_stClkBoardDiffInfo.pll3Variant = c.variant;
        ClkTimeInitParam p;
        EXPECT_EQ(clk_chip_time_para_init(0, &p), 0u);
        EXPECT_EQ(p.cmnPllType, c.cmn);
        EXPECT_EQ(p.adpll0Type, c.ad0);
        EXPECT_EQ(p.adpll1Type, c.ad1);
        EXPECT_EQ(p.adpll2Type, c.ad2);
        EXPECT_EQ(p.hybEt4Type, 8u);
        EXPECT_EQ(p.hybSys3Type, 8u);
    }
    EXPECT_TRUE(klog_has("osc_type error!! "));

    // 15: ask the board; a failed query ends the filling with its code
    g_stClkBoardDiffInfo.oscType = 15;
    ClkHalFuncTable f = g_stClkHalFuncIntf;
    f.GetBrdOscInfo = [](u32, const ClkOscDesc *, u32 *) { return -7; };
    ASSERT_EQ(clk_hal_func_intf_reg(&f), 0);
    ClkTimeInitParam p;
    EXPECT_EQ(clk_chip_time_para_init(0, &p), (uint32_t)-7);
    EXPECT_TRUE(klog_has("clk chip adpll app type init, faild!"));
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]Clk GetBrdOscInfo failed!"));
    EXPECT_EQ(p.hybEt4Type, 0u) << "the parts are not filled";
}

TEST_F(ChipSteps, TimeInitRunsTheModuleInitAndTheMixedInsertion)
{
    start_from_reset_values();
    // A board without the mixed flag runs only the time-module init.
    EXPECT_EQ(clk_chip_time_init(0), 0u);
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]Clk time module init..........pass!"));
    EXPECT_FALSE(boot_has("<HW-INFO> [INIT][CLK_KER]Clk chip init for mixed insert..........pass!"));

    g_stClkBoardDiffInfo.flags |= CLK_BOARD_MIXED;
    EXPECT_EQ(clk_chip_time_init(0), 0u);
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]Clk chip init for mixed insert..........pass!"));
    EXPECT_TRUE(klog_has("[STEP5] Clk time mixed diff cfg ok!! ret = 0x0"));

    // Chip 0x20 is rejected: the call returns 1 and logs the invalid id.
    EXPECT_EQ(clk_chip_time_init(32), 1u);
    EXPECT_TRUE(klog_has("The chipId(0x20) is invalid!"));
}

TEST_F(ChipSteps, InputMuxAndTheReferenceFourDivider)
{
    // One input-mux call is made, followed by the divider write of 1 to 0x4228.
    EXPECT_EQ(clk_chip_clk_in_mux_init(0), 0u);
    EXPECT_EQ(api_calls(CALVANE_API_IN_MUX).size(), 1u);
    EXPECT_EQ(calvane_model_peek32(0x4228), 1u);

    calvane_model_reset();
    calvane_model_api_fail(CALVANE_API_IN_MUX, CALVANE_API_ANY, 0x30);
    // The mux failure's code is returned, and the divider is written anyway.
    EXPECT_EQ(clk_chip_clk_in_mux_init(0), 0x30u);
    EXPECT_EQ(calvane_model_peek32(0x4228), 1u) << "written after a failure too";

    calvane_model_reset();
    calvane_model_fail_range(0x4228, 0x4228, 0x9);
    // A failed divider write is only logged, and the step still returns 0.
    EXPECT_EQ(clk_chip_clk_in_mux_init(0), 0u) << "the divider write does not count";
    EXPECT_TRUE(klog_has("\r\n Set MASTER_CRG_CIM_TDC_SRC_DIV_NUM10 return 0x9"));
}

TEST_F(ChipSteps, FcwSwitchTakesTheLastCallsCode)
{
    EXPECT_EQ(clk_chip_ctrl_fcw_control_switch(0), 0u);
    // One (21, index, 0) configuration is made for each of the indexes 0 to 3.
    EXPECT_EQ(fun_cfgs(), (std::vector<Cfg>{{21, 0, 0}, {21, 1, 0}, {21, 2, 0}, {21, 3, 0}}));

    calvane_model_reset();
    calvane_model_api_fail(CALVANE_API_FUN_CFG, CALVANE_FUN_KEY(21, 0), 0x2);
    // Only the last call's code is returned, so a failure on index 0 is logged and the step
    // returns 0. A failure on index 3 becomes the result.
    EXPECT_EQ(clk_chip_ctrl_fcw_control_switch(0), 0u);
    EXPECT_TRUE(klog_has("fcw ctrl switch from time failed!! ret = 0x2 index=0"));

    calvane_model_reset();
    calvane_model_api_fail(CALVANE_API_FUN_CFG, CALVANE_FUN_KEY(21, 3), 0x6);
    EXPECT_EQ(clk_chip_ctrl_fcw_control_switch(0), 0x6u);
    EXPECT_TRUE(boot_has("<HW-ERR> [INIT][CLK_KER]Tavrel fcw contrl switch.....failed, ret = 0x6 "));
}

TEST_F(ChipSteps, ResetConfigurationOfTheModules)
{
    EXPECT_EQ(clk_chip_all_ncfg_config(0, 0), 0u);
    std::vector<std::pair<uint32_t, uint32_t>> sent;
    for (const auto &c : api_calls(CALVANE_API_RST_NCFG))
        sent.emplace_back(c.a[1], c.a[2]);
    // Mode 0 configures modules 0, 2, 3 and 4, the first two with 1 and the others with 0, and
    // then writes 0x20 to 0x5E0100.
    EXPECT_EQ(sent, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {2, 1}, {3, 0}, {4, 0}}));
    EXPECT_EQ(calvane_model_peek32(0x5E0100), 0x20u);

    calvane_model_reset();
    // Mode 1 configures only module 1, with 1.
    EXPECT_EQ(clk_chip_all_ncfg_config(0, 1), 0u);
    const auto dp = api_calls(CALVANE_API_RST_NCFG);
    ASSERT_EQ(dp.size(), 1u);
    EXPECT_EQ(dp[0].a[1], 1u);
    EXPECT_EQ(dp[0].a[2], 1u);

    // the step's code is the last module's
    struct Case {
        uint32_t module, result;
    };
    // The step returns the last module's code: a failure on module 2 is overwritten by the later
    // modules, while one on module 4 is returned.
    for (const Case &c : {Case{2, 0}, Case{4, 0x11}}) {
        calvane_model_reset();
        calvane_model_api_fail(CALVANE_API_RST_NCFG, c.module, 0x11);
        EXPECT_EQ(clk_chip_all_ncfg_config(0, 0), c.result) << c.module;
    }
}

TEST_F(ChipSteps, TheDspCheckReadsElevenWordsAndNeverFails)
{
    // The read at 0x456C08, the third of the check, is made to fail with 0x3.
    calvane_model_fail_range(0x456C08, 0x456C08, 0x3);

    EXPECT_EQ(clk_chip_zsp_init_check(0), 0u);

    std::vector<uint32_t> reads;
    for (const auto &a : accesses())
        if (!a.write)
            reads.push_back(a.addr);
    // Eleven reads are expected, from 0x456C00 to 0x456C28 in steps of 4. The failed read is
    // logged, and the check still returns 0.
    ASSERT_EQ(reads.size(), 11u);
    EXPECT_EQ(reads.front(), 0x456C00u);
    EXPECT_EQ(reads.back(), 0x456C28u);
    EXPECT_TRUE(klog_has("[STEP9] Clk chip zsp(0) init check failed!! ret =0x3"));
}

TEST_F(ChipSteps, E1t1StepTakesThePreDataLiuPathOnlyWhenEnabled)
{
    // a pre-data LIU list that writes one marker register
    ClkLiuPreParam list{};
    // The pre-data list holds one address/value pair with changeFlag set. Its marker value shows
    // up in the model only if the pre-data LIU path runs.
    list.changeFlag = 1;
    list.pair[0] = {0x123450, 0xBEEF};
    list.pairNum = 1;
    std::memcpy(g_kv6409V2DataKer.liuPreParam, &list, sizeof(list));
    std::memcpy(g_kv6409V2DataKer.liuInit, &g_clkLiuInitParam, sizeof(g_clkLiuInitParam));

    for (uint32_t enable : {0u, 1u}) {
        SCOPED_TRACE(enable);
        start_from_reset_values();
        calvane_model_api_clear();
        g_kv6409V2DataKer.liuEnable = enable;

        EXPECT_EQ(clk_chip_e1t1_init(0), 0u);

        // The configurations and the single reset-configuration call for module 1 are the same
        // whether or not the path is enabled.
        EXPECT_EQ(calvane_model_peek32(0x123450), enable ? 0xBEEFu : 0u);
        EXPECT_EQ(fun_cfgs(), (std::vector<Cfg>{{6, 0, 4}, {6, 1, 5}, {7, 0, 6}, {7, 1, 6}}));
        const auto dp = api_calls(CALVANE_API_RST_NCFG);
        ASSERT_EQ(dp.size(), 1u);
        EXPECT_EQ(dp[0].a[1], 1u);
        EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]Clk dp e1t1 module init..........pass!"));
    }

    calvane_model_api_fail(CALVANE_API_FUN_CFG, CALVANE_FUN_KEY(6, 1), 0x40);
    // A failure on (6, 1) is returned as 0x40 and logged as 64.
    EXPECT_EQ(clk_chip_e1t1_init(0), 0x40u);
    EXPECT_TRUE(klog_has("clk ret check failed !! ret = 64, line=1596"));
    EXPECT_TRUE(boot_has("<HW-ERR> [INIT][CLK_KER]Clk dp e1t1 module init..........failed! ret = 64"));
}

TEST_F(ChipSteps, DladpllAdjustmentWritesInOrderWithItsWaits)
{
    const uint64_t t0 = kapi_clock_ns();

    EXPECT_EQ(clk_dladpll_frea_adj_cfg(0), 0u);

    // The frequency adjustment is four writes in the 0x620060 block, followed by a clear and then
    // a set of 0x8148.
    EXPECT_EQ(chip_writes(), (std::vector<std::pair<uint32_t, uint32_t>>{
                                 {0x620068, 16}, {0x620060, 100}, {0x620064, 0x802C},
                                 {0x620068, 0}, {0x8148, 0}, {0x8148, 1}}));
    // The step waits at least 20 ms in total. Because accesses() is indexed directly, the two 10
    // ms gaps fall before each 0x8148 write only when the step logs no reads.
    EXPECT_GE(kapi_clock_ns() - t0, 20000000u);
    const auto acc = accesses();
    EXPECT_GE(acc[4].ns - acc[3].ns, 10000000u);
    EXPECT_GE(acc[5].ns - acc[4].ns, 10000000u);

    calvane_model_reset();
    calvane_model_fail_range(0x620060, 0x620060, 0x2);
    EXPECT_EQ(clk_dladpll_frea_adj_cfg(0), 0x2u);
    // A failed write is returned as the step's code, and the later writes still run, leaving
    // 0x8148 at 1.
    EXPECT_EQ(calvane_model_peek32(0x8148), 1u) << "the writes go on";
}

TEST_F(ChipSteps, IoMuxTableAndTheFortyMegahertzRow)
{
    for (bool forty : {false, true}) {
        SCOPED_TRACE(forty);
        if (forty)
            use_40m_board();
        calvane_model_api_clear();

        EXPECT_EQ(clk_chip_io_mux_init(0), 0u);

        clk_api_io_row rows[CALVANE_IO_ROWS];
        calvane_model_io_table(rows);
        for (uint32_t i = 0; i < CALVANE_IO_ROWS; ++i) {
            // Expected function per IO: 1 on IOs 2 and 8, 4 on IOs 7 and 16, and 0 elsewhere. A 40
            // MHz board changes IO 7 to 1.
            uint32_t func = (i == 2 || i == 8) ? 1 : (i == 7 || i == 16) ? 4 : 0;
            if (forty && i == 7)
                func = 1;
            // The option is 1 on the listed IOs and on every IO from 32 up.
            const bool opt = i == 3 || i == 9 || i == 10 || i == 11 || i == 14 || i == 15 ||
                             i == 20 || i == 22 || i == 24 || i >= 32;
            EXPECT_EQ(rows[i].io, i);
            EXPECT_EQ(rows[i].func, func) << "IO " << i;
            EXPECT_EQ(rows[i].option, opt ? 1u : 0u) << "IO " << i;
        }
    }
    // After the 40 MHz pass, row 7 of the built-in table still holds 4, so the 40 MHz change is
    // made outside that table.
    EXPECT_EQ(g_clkIoMuxCfg[7].func, 4u) << "the built-in table is unchanged";

    calvane_model_api_fail(CALVANE_API_IO_MUX, CALVANE_API_ANY, 0x12);
    EXPECT_EQ(clk_chip_io_mux_init(0), 0x12u);
    EXPECT_TRUE(boot_has("<HW-ERR> [INIT][CLK_KER]Clk chip io mux cfg..........failed! ret = 0x12"));
}

TEST_F(ChipSteps, SynceStartTimeWritesOnlyWithTheAdjustFlag)
{
    EXPECT_EQ(CLK_CHIP_SynceStartTime(0), 0u);
    // With the built-in adjust flag of 0, no register access is made at all.
    EXPECT_TRUE(accesses().empty()) << "built-in flag 0 writes nothing";

    start_from_reset_values();
    EXPECT_EQ(CLK_TIME_SetRtcAdjOffset(0, 1, 0x1234), 0u);
    std::vector<uint32_t> ids = {0x5C00032, 0x600004A, 0x6000050, 0x6000050, 0x5C00032};
    const auto w = chip_writes();
    ASSERT_EQ(w.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        // Each expected address is address_of of its id with the low two bits cleared, which makes
        // it word aligned. Id 0x6000050 is written twice, and 0x5C00032 both first and last.
        EXPECT_EQ(w[i].first, address_of(ids[i]) & ~3u) << i;
    }
    EXPECT_NE(calvane_model_peek32(address_of(0x600004A) & ~3u), 0u) << "the offset";

    // the first failure stops the sequence
    calvane_model_log_clear();
    // The second access is made to fail with 0x5. The call returns that code, and only the first
    // write is logged.
    calvane_model_fail_nth(2, 0x5);
    EXPECT_EQ(CLK_TIME_SetRtcAdjOffset(0, 1, 7), 0x5u);
    EXPECT_EQ(chip_writes().size(), 1u);
    // With flag 2 the call returns 0.
    EXPECT_EQ(CLK_TIME_SetRtcAdjOffset(0, 2, 7), 0u);
}

}  // namespace
}  // namespace ticora_test
