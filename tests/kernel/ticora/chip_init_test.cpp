// The chip init sequence: soft init, bus check, control-path init (phase-1
// record, clock controls, self-test and lock check) and the whole
// sequence's stops and combined code, on the chip model.
#include "chip_init_fixture.h"

namespace ticora_test {
namespace {

using Cfg = std::tuple<uint32_t, uint32_t, uint32_t>;
// This all-ones value is the third member of the expected configuration tuples where the
// configuration passes no specific value.
constexpr uint32_t kAll = 0xFFFFFFFF;

// Reduces the recorded API calls to their function ids in call order, so that a whole call
// sequence can be compared as one vector.
std::vector<uint32_t> fns(const std::vector<calvane_api_call> &calls)
{
    std::vector<uint32_t> v;
    for (const auto &c : calls)
        v.push_back(c.fn);
    return v;
}

// Reads through memcpy so that a field at any byte offset of a record can be read, whether or not
// it is aligned. The value comes out in host byte order.
uint32_t word_at(const uint8_t *p, size_t at)
{
    uint32_t w;
    std::memcpy(&w, p + at, 4);
    return w;
}

// This is the 8-byte form of word_at, used for pointer slots. Callers widen the expected pointers
// through uintptr_t to uint64_t so that both sides have the same width.
uint64_t slot_at(const uint8_t *p, size_t at)
{
    uint64_t w;
    std::memcpy(&w, p + at, 8);
    return w;
}

class ChipInit : public ChipInitTest {};

TEST_F(ChipInit, SoftModeRunsOnlyTheSoftInitAndTheBusCheck)
{
    // In soft mode only the soft init and the bus check run, so exactly four API calls are
    // recorded, in this order.
    EXPECT_EQ(clk_chip_all_init(0, CLK_MODE_SOFT), 0u);

    EXPECT_EQ(fns(api_calls()),
              (std::vector<uint32_t>{CALVANE_API_SOFT_INIT, CALVANE_API_CDK_VERSION,
                                     CALVANE_API_PCIE_SWAP, CALVANE_API_PCIE_CHECK}));
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]Clk chip soft init..........pass!"));
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]Clk check pcie..........pass!"));
    // The soft-reset summary must be the very last boot line, which shows that nothing runs or
    // logs after the bus check in this mode.
    EXPECT_EQ(boot_lines().back(),
              "<HW-INFO> [INIT][CLK_KER]Clk chip all soft reset init..........pass!");
    // the word at 0x10C of the window is only logged
    EXPECT_TRUE(klog_has("clk pcie get bar address ok! size:0x1000,value = 0x64091c3a"));
    // the version print: driver, DCO PLL block and the module's own text
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]##########Kernel Version(20190510_YZO_V4.4)#####"));
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]##########Tavrel Version(0x20190330)######"));
    EXPECT_TRUE(boot_has(std::string("<HW-INFO> [INIT][CLK_KER]") + CALVANE_VERSION_TEXT + "\r\n"));
    // the library's log hook is the driver's
    EXPECT_EQ(g_clkDiagLogFunc, &clk_time_log_func);
}

TEST_F(ChipInit, AnSspiChipFailsTheBusCheckAndTheSequenceEndsWithSuccess)
{
    // Switching chip 0 to SSPI access makes the bus check fail, yet the whole sequence still
    // returns 0.
    g_clkChipBusIntfInfo[0].accessType = CLK_ACCESS_SSPI;

    EXPECT_EQ(clk_chip_all_init(0, CLK_MODE_HARD), 0u);

    const auto sets = api_calls(CALVANE_API_ACCESS_SET);
    // Two access-type sets are expected, the first carrying 3 and the second 2. After them,
    // register 0x170 of the model must hold 6.
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].a[1], 3u);
    EXPECT_EQ(sets[1].a[1], 2u);
    EXPECT_EQ(calvane_model_peek32(0x170), 6u);
    // the board's SPI init slot is empty: -1
    EXPECT_TRUE(boot_has("<HW-ERROR> [INIT][CLK_KER]Clk check pcie ..........failed! ret=0xffffffff"));
    EXPECT_TRUE(klog_has("clk ret check failed !! ret = -1, line=552"));
    // The failed bus check stops the sequence: phase 1 is never called, and neither is the PCIe
    // swap.
    EXPECT_TRUE(api_calls(CALVANE_API_PHASE1).empty()) << "nothing after the bus check";
    EXPECT_TRUE(api_calls(CALVANE_API_PCIE_SWAP).empty());

    // the soft-init record carries the SPI access, no window
    uint8_t rec[CALVANE_SOFT_INIT_SIZE];
    calvane_model_soft_init_record(rec);
    // For SPI access the word at 20 is 2 and both the window slot and the I2C read slot are zero.
    // The slots at 56 and 64 hold the HAL SPI read and write functions.
    EXPECT_EQ(word_at(rec, 20), 2u);
    EXPECT_EQ(slot_at(rec, 24), 0u);
    EXPECT_EQ(slot_at(rec, 40), 0u);
    EXPECT_EQ(slot_at(rec, 56), (uint64_t)(uintptr_t)&clk_hal_spi_read);
    EXPECT_EQ(slot_at(rec, 64), (uint64_t)(uintptr_t)&clk_hal_spi_write);
}

TEST_F(ChipInit, TheBusSoftInitRecordAndTheMacPreDataByChipVersion)
{
    struct Case {
        uint32_t version;
        uint32_t mac_fail;
        bool mac_call;
        uint32_t result;
    };
    // Version 1 skips the MAC pre-data call, while versions 2 and 3 make it. In the last case the
    // injected MAC failure 0x55 becomes the bus soft init's own result.
    for (const Case &c : {Case{1, 0, false, 0}, Case{2, 0, true, 0}, Case{3, 0, true, 0},
                          Case{2, 0x55, true, 0x55}}) {
        SCOPED_TRACE(c.version);
        // The model and the call log are reset for each case, so the MAC-call count and the record
        // belong to that version alone.
        calvane_model_reset();
        calvane_model_api_clear();
        if (c.mac_fail)
            calvane_model_api_fail(CALVANE_API_MAC_PRE_DATA, CALVANE_API_ANY, c.mac_fail);
        g_kv6409V2DataKer.chipVersion = c.version;
        // The first four bytes of the MAC pre-data are set to the version. The call's a[1] can
        // then match c.version only if those bytes are passed on.
        std::memcpy(g_kv6409V2DataKer.macPreData, &c.version, 4);

        EXPECT_EQ(CLK_ChipBusSoftInit(0), c.result);

        uint8_t rec[CALVANE_SOFT_INIT_SIZE];
        calvane_model_soft_init_record(rec);
        // With window access, word 20 is 0 and the record holds the window pointer and size, the
        // I2C functions and no SPI read. It also holds the control log function at 136 and a zero
        // slot at 144.
        EXPECT_EQ(word_at(rec, 20), 0u);
        EXPECT_EQ(slot_at(rec, 24), (uint64_t)(uintptr_t)window_);
        EXPECT_EQ(word_at(rec, 32), kWindowSize);
        EXPECT_EQ(slot_at(rec, 40), (uint64_t)(uintptr_t)&clk_i2c_read);
        EXPECT_EQ(slot_at(rec, 48), (uint64_t)(uintptr_t)&clk_i2c_write);
        EXPECT_EQ(slot_at(rec, 56), 0u);
        EXPECT_EQ(slot_at(rec, 136), (uint64_t)(uintptr_t)&clk_ctrl_log_func);
        EXPECT_EQ(slot_at(rec, 144), 0u);

        const auto mac = api_calls(CALVANE_API_MAC_PRE_DATA);
        ASSERT_EQ(mac.size(), c.mac_call ? 1u : 0u);
        if (c.mac_call) {
            EXPECT_EQ(mac[0].a[1], c.version) << "the MAC part of the pre-data";
            uint8_t head[CALVANE_MAC_HEAD_SIZE];
            calvane_model_mac_head(head);
            // Expected MAC head layout: zero words at 0 and 8, the window size at 12 and the
            // window pointer at 16.
            EXPECT_EQ(word_at(head, 0), 0u);
            EXPECT_EQ(word_at(head, 8), 0u);
            EXPECT_EQ(word_at(head, 12), kWindowSize);
            EXPECT_EQ(slot_at(head, 16), (uint64_t)(uintptr_t)window_);
        }
    }
}

TEST_F(ChipInit, ABusSoftInitFailureIsReportedAndTheSoftInitGoesOn)
{
    calvane_model_api_fail(CALVANE_API_SOFT_INIT, CALVANE_API_ANY, 0x21);

    // The injected 0x21 (33 in decimal) is returned and logged at two levels. The CDK version
    // query after it still runs once.
    EXPECT_EQ(clk_chip_soft_init(0), 0x21u);

    EXPECT_TRUE(klog_has("clk ret soft init failed !! ret = 33, line=469"));
    EXPECT_TRUE(klog_has("clk bus soft failed !! ret = 33, line=494"));
    EXPECT_EQ(api_calls(CALVANE_API_CDK_VERSION).size(), 1u);
    EXPECT_TRUE(boot_has("<HW-ERROR> [INIT][CLK_KER]Clk chip soft init.....failed! ret = 0x21"));
}

TEST_F(ChipInit, AFailedProbeTurnsTheSoftInitIntoTheLinkStateDump)
{
    // With the probe error flag set, the soft init only dumps the link state and returns 0.
    g_piceProbeErrFlag = 1;

    EXPECT_EQ(clk_chip_soft_init(0), 0u);

    std::vector<uint32_t> want;
    // Expected LTSSM address sequence. Because a grows by i before each push, the values from base
    // 0 are 0, 1, 3, 6 and so on up to 496 (0x1F0), and from base 0x400 they run to 0x5F0. These
    // match the 0x406 and 0x5f0 prints below.
    for (uint32_t base : {0u, 0x400u}) {
        uint32_t a = base;
        for (uint32_t i = 0; i < 32; ++i) {
            a += i;
            want.push_back(a);
        }
    }
    std::vector<uint32_t> written, states;
    for (const auto &a : accesses()) {
        // Writes to the address register and reads from the data register are split apart, so the
        // order of each can be checked on its own.
        if (a.write && a.addr == CALVANE_LTSSM_ADDR)
            written.push_back(a.value);
        if (!a.write && a.addr == CALVANE_LTSSM_DATA)
            states.push_back(a.value);
    }
    EXPECT_EQ(written, want);
    // One state is read per written address, 32 for each base. State [2] is the read after address
    // 3.
    ASSERT_EQ(states.size(), 64u);
    EXPECT_EQ(states[2], CALVANE_LTSSM_STATE(3u));
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]RDA_RADR = 0x406, LTSSM_RDA = 0x11000406"));
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]RDA_RADR = 0x5f0, LTSSM_RDA = 0x110005f0"));
    // the access type stays 1; nothing else of the soft init runs
    uint32_t type = 0;
    EXPECT_EQ(clk_api_access_type_get(0, &type), 0u);
    EXPECT_EQ(type, 1u);
    EXPECT_TRUE(api_calls(CALVANE_API_CDK_VERSION).empty());
    EXPECT_FALSE(boot_has("<HW-INFO> [INIT][CLK_KER]Clk chip soft init..........pass!"));

    // a failing read ends the dump with its code
    calvane_model_fail_range(CALVANE_LTSSM_DATA, CALVANE_LTSSM_DATA, 0x77);
    EXPECT_EQ(CLK_PcieLtssmStatusDump(0), 0x77u);
    EXPECT_TRUE(klog_has("read reg fail: ret = 0x77"));
}

// The phase-1 record, built here from the tables as the chip expects it.
std::vector<uint8_t> expected_phase1(bool forty)
{
    // The record starts as all zeros, and put copies 32-bit words at a byte offset. The tdc block
    // is 21 words (84 bytes) from 224, ending at 308. The 50-word block from 308 ends at 508, and
    // the 10 words from 508 end at 548.
    std::vector<uint8_t> r(CALVANE_PHASE1_SIZE, 0);
    auto put = [&](size_t at, std::vector<uint32_t> w) {
        std::memcpy(r.data() + at, w.data(), w.size() * 4);
    };
    put(4, {2, 2, 2, 3, 3, 4});
    // These 192 bytes are copied from the live global records, so clk_tavrel_param_init must have
    // run before this record is built.
    std::memcpy(r.data() + 32, g_clkTavrelInitParam, 192);
    std::vector<uint32_t> tdc = {0, 0xFFFF, 0, 1, 0xFFFF};
    tdc.insert(tdc.end(), 16, 1);
    put(224, tdc);
    // There are five rows of ten words. On a 40 MHz board the word at 420 (308 + 2*40 + 8*4, the
    // third row's ninth word, 0x17D783FF) is replaced by 3999999.
    put(308, {0, 0xF, 1, 0x4015, 0x155C, 0, 0x5572, 0x5572, 0x321161, 0,
              1, 0xF, 1, 0x47868, 0x17D77, 0, 0x5F5E0, 0x5F5E0, 0xBDD7F, 0,
              2, 0xF, 1, 0x927B, 0x30D3, 0, 0xC34F, 0xC34F, 0x17D783FF, 0,
              3, 0xF, 1, 0xAADB, 0x38F3, 0, 0xC, 0xE3CF, 0x4730FF, 0,
              4, 0xF, 1, 6, 2, 0, 9, 9, 0x3B537F, 0});
    put(508, {0, 0, 0xA, 0x194F, 0x6585B4, 0x2F, 4, 1, 0x1C4, 0x36B});
    put(548, {1, 1, 1, 0, 0});
    if (forty)
        put(420, {3999999});
    return r;
}

TEST_F(ChipInit, ThePhase1RecordByteForByte)
{
    // The records are filled once, before both passes, so that the driver's copy and
    // expected_phase1 read the same data.
    clk_tavrel_param_init();
    // The plain pass must come first, because use_40m_board is never undone within this test.
    for (bool forty : {false, true}) {
        SCOPED_TRACE(forty ? "40 MHz" : "plain");
        if (forty)
            use_40m_board();
        calvane_model_api_clear();

        EXPECT_EQ(clk_chip_ctrl_init_phase1(0), 0u);

        uint8_t rec[CALVANE_PHASE1_SIZE];
        calvane_model_phase1_record(rec);
        const auto want = expected_phase1(forty);
        // ASSERT stops at the first differing byte and reports its index, rather than flooding the
        // output with every later byte.
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(rec[i], want[i]) << "byte " << i;
        EXPECT_EQ(word_at(rec, 420), forty ? 3999999u : 0x17D783FFu);
        EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]Clk chip ctrl init phase1..........pass!"));
    }
    // A phase-1 API failure is returned as its own code, 9, with an HW-ERR line.
    calvane_model_api_fail(CALVANE_API_PHASE1, CALVANE_API_ANY, 9);
    EXPECT_EQ(clk_chip_ctrl_init_phase1(0), 9u);
    EXPECT_TRUE(boot_has("<HW-ERR> [INIT][CLK_KER]Clk chip ctrl init phase1......failed! ret = 9"));
}

TEST_F(ChipInit, TheControlPathConfigurationsInOrder)
{
    // Register 0x8280 is preset to 5, so the expected write 0x1005 shows the preset bits kept
    // alongside 0x1000.
    calvane_model_poke32(0x8280, 0x5);

    EXPECT_EQ(clk_chip_ctrl_all_init(0), 0u);

    std::vector<Cfg> want = {{1, 0, kAll},  {8, 0, 0},     {8, 1, 0},     {8, 2, 0},
                             {8, 3, 1},     {9, 2, kAll},  {10, 1, kAll}, {17, 0, 2},
                             {17, 1, 2},    {3, 1, kAll},  {12, 2, kAll}, {13, 2, kAll},
                             {4, 0, kAll}};
    // Selectors 0, 2, ..., 12 give seven (2, sel, 3) and (5, sel, 3) pairs, so 27 tuples are
    // expected in all.
    for (uint32_t sel = 0; sel <= 12; sel += 2) {
        want.emplace_back(2, sel, 3);
        want.emplace_back(5, sel, 3);
    }
    EXPECT_EQ(fun_cfgs(), want);
    for (const auto &c : api_calls(CALVANE_API_FUN_CFG))
        EXPECT_EQ(c.a[0], 0u) << "chip";

    const std::vector<std::pair<uint32_t, uint32_t>> writes = {
        {0x8280, 0x1005}, {0x82A0, 0},       {0x3020, 3},        {0x3024, 3},
        {0x3028, 3},      {0x3030, 3},       {0x3034, 3},        {0x3038, 3},
        {0x81E0, 0x3F},   {0x81B0, 0x77},    {0x8240, 0x333},    {0x81F0, 3},
        {0x81F4, 3},      {0x8200, 7},       {0x8210, 0x3D0101}, {0x8214, 0x3D0101},
        {0x8218, 0x3D0101}, {0x8204, 0}};
    EXPECT_EQ(chip_writes(), writes);
    // phase 1 between the SCPLL3 set and the clock controls, the lock check last
    const auto all = fns(api_calls());
    // Phase 1 is the second API call of the control path, and the PLL status query is the last.
    EXPECT_EQ(all[1], (uint32_t)CALVANE_API_PHASE1);
    EXPECT_EQ(all.back(), (uint32_t)CALVANE_API_PLL_STATUS);
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]Clk chip ctrl all init..........pass!"));
}

TEST_F(ChipInit, OutputClockSelectFailuresAreNotCountedOthersAre)
{
    // the select's code is its last call's, and it is not counted
    calvane_model_api_fail(CALVANE_API_FUN_CFG, 8, 0x10);
    EXPECT_EQ(clk_chip_ctrl_out_clock_select(0), 0u);
    calvane_model_api_fail(CALVANE_API_FUN_CFG, CALVANE_FUN_KEY(17, 1), 0x10);
    EXPECT_EQ(clk_chip_ctrl_clock_init(0), 0u);
    EXPECT_TRUE(klog_has("clk ctrl outpu clock select failed!! ret = 0x10"));

    calvane_model_reset();
    // A failure on (5, 4) is counted: the clock init returns 0x20, which is logged as 32.
    calvane_model_api_fail(CALVANE_API_FUN_CFG, CALVANE_FUN_KEY(5, 4), 0x20);
    EXPECT_EQ(clk_chip_ctrl_clock_init(0), 0x20u);
    EXPECT_TRUE(klog_has("clk ret check failed !! ret = 32, line=1014"));
    EXPECT_TRUE(klog_has("Time ctrl clock init failed!! ret = 0x20 "));
    EXPECT_TRUE(boot_has("<HW-ERR> [INIT][CLK_KER]Clk chip ctrl clock init..........failed! ret = 0x20"));

    calvane_model_reset();
    // A failed write to 0x81F4 is returned as 0x40. The expected values show that 0x8200 is still
    // written, while 0x8204 is left at 0.
    calvane_model_fail_range(0x81F4, 0x81F4, 0x40);
    EXPECT_EQ(clk_chip_ctrl_clock_init(0), 0x40u);
    EXPECT_TRUE(klog_has("clk ret check failed !! ret = 64, line=836"));
    EXPECT_EQ(calvane_model_peek32(0x8204), 0u);
    EXPECT_EQ(calvane_model_peek32(0x8200), 7u) << "the writes after a failure still run";
}

TEST_F(ChipInit, OnlyTheLastSelfTestRowDecides)
{
    struct Case {
        uint32_t failing_type;
        uint32_t result;
    };
    // All 15 self-test rows run in every case. A failure on the first row (0x19) or on 0x15 is
    // overwritten by the later rows' results, and only a failure on the last row (0x43) is
    // returned.
    for (const Case &c : {Case{0x19, 0}, Case{0x15, 0}, Case{0x43, 0x5}}) {
        SCOPED_TRACE(c.failing_type);
        calvane_model_reset();
        calvane_model_api_fail(CALVANE_API_BIST, c.failing_type, 0x5);
        // Row 0x43 is given a measured frequency of 24999, which the pass print reports.
        calvane_model_bist_freq(0x43, 24999);

        EXPECT_EQ(clk_chip_cbits_and_pll_check(0), c.result);

        const auto bist = api_calls(CALVANE_API_BIST);
        ASSERT_EQ(bist.size(), 15u);
        EXPECT_EQ(bist.front().a[1], 0x19u);
        EXPECT_EQ(bist.back().a[1], 0x43u);
        for (const auto &b : bist)
            EXPECT_EQ(b.a[0], 1000u) << "the measuring window";
        if (c.result == 0) {
            EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]cbist_type: [TM_CRG_EEC_CLK4]  monitored_clk_freq =[24999] "));
        }
    }
}

TEST_F(ChipInit, PllLockWordsByOscillator)
{
    struct Case {
        uint32_t osc;
        uint32_t pll4_id;
        uint32_t lock;
        const char *report;
    };
    // Oscillators 1 and 3 query ids 4 to 7, where a lock value of 0 reports LOCK. Oscillator 6
    // queries ids 14 to 17, where 1 reports LOCK.
    for (const Case &c : {Case{1, 4, 0, "LOCK"}, Case{1, 4, 1, "UNLOCK"}, Case{3, 4, 0, "LOCK"},
                          Case{6, 14, 1, "LOCK"}, Case{6, 14, 0, "UNLOCK"}}) {
        SCOPED_TRACE(c.osc);
        calvane_model_reset();
        ferrox_reset();
        g_clkOscFreq = c.osc;
        calvane_model_pll_lock(c.pll4_id, c.lock);

        EXPECT_EQ(clk_chip_cbits_and_pll_check(0), 0u);

        std::vector<uint32_t> ids;
        for (const auto &p : api_calls(CALVANE_API_PLL_STATUS))
            ids.push_back(p.a[1]);
        const uint32_t b = c.pll4_id;
        // Ids 0 to 3 are always queried first, then four consecutive ids from the oscillator's
        // base.
        EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 2, 3, b, b + 1, b + 2, b + 3}));
        EXPECT_TRUE(boot_has(std::string("<HW-INFO> [INIT][CLK_KER]the CMN_DPLL is ") + c.report + " "));
        EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]the SCPLL0 is LOCK "));
        EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]the SCPLL3 no use "));
        EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]the ADPLL_C is LOCK "));
    }
    // a failing query is ORed in
    calvane_model_api_fail(CALVANE_API_PLL_STATUS, 2, 0x100);
    calvane_model_api_fail(CALVANE_API_PLL_STATUS, 3, 0x200);
    EXPECT_EQ(clk_chip_cbits_and_pll_check(0), 0x300u);
    EXPECT_TRUE(boot_has("<HW-ERR> [INIT][CLK_KER]Clk chip cbits pll check......failed! ret = 0x300"));
}

TEST_F(ChipInit, PreResetBoardConfiguresBothOutputs)
{
    // The board pre-reset configures outputs 0 and 1 with the same value, 6.
    EXPECT_EQ(drv_clk_pre_reset_board(), 0u);
    EXPECT_EQ(fun_cfgs(), (std::vector<Cfg>{{7, 0, 6}, {7, 1, 6}}));
    EXPECT_TRUE(klog_has("pre reset board."));

    calvane_model_reset();
    calvane_model_api_fail(CALVANE_API_FUN_CFG, CALVANE_FUN_KEY(7, 0), 0x1);
    calvane_model_api_fail(CALVANE_API_FUN_CFG, CALVANE_FUN_KEY(7, 1), 0x4);
    // Both calls are still made when the first fails, and their codes are ORed: 1 | 4 gives 5.
    EXPECT_EQ(drv_clk_pre_reset_board(), 0x5u);
    EXPECT_TRUE(klog_has("clk ret check failed !! ret = 1, line=2518"));
    EXPECT_TRUE(klog_has("clk ret check failed !! ret = 4, line=2522"));
    EXPECT_EQ(fun_cfgs().size(), 2u);
}

TEST_F(ChipInit, AGoodHardInitRunsEveryStepInOrder)
{
    start_from_reset_values();

    EXPECT_EQ(clk_chip_all_init(0, CLK_MODE_HARD), 0u);

    const std::vector<std::string> milestones = {
        "Clk chip soft init..........pass!",
        "Clk check pcie..........pass!",
        "Clk chip ctrl all init..........pass!",
        "Clk zsp load zsp(0)..........pass!",
        "Clk time module init..........pass!",
        "Clk chip clk in mux init..........pass!",
        "Tavrel fcw contrl switch..........pass!",
        "Clk rst ncfg cfg..........pass!",
        "Clk dp e1t1 module init..........pass!",
        "Clk chip cbits pll check..........pass!",
        "Dladpll_frea_adj_cfg..........pass!",
        "Clk chip io mux cfg..........pass!",
        "Clk chip all hard reset init end ret:0x0!",
    };
    int last = -1;
    for (const auto &m : milestones) {
        // Each milestone is searched only after the previous one, so it must appear later in the
        // log. std::max keeps last from falling back when a lookup returns -1, so the later
        // milestones are still checked after a miss.
        const int at = boot_index("<HW-INFO> [INIT][CLK_KER]" + m, last + 1);
        EXPECT_GT(at, last) << m;
        last = std::max(last, at);
    }
    // The self-test is run twice, 15 rows each time, which gives 30 calls.
    EXPECT_EQ(api_calls(CALVANE_API_BIST).size(), 30u) << "self-test in STEP3 and again";
    EXPECT_EQ(api_calls(CALVANE_API_ZSP_INIT).size(), 1u);
    EXPECT_EQ(api_calls(CALVANE_API_IO_MUX).size(), 1u);
}

TEST_F(ChipInit, FailingLaterStepsAreOredAndNoneStops)
{
    start_from_reset_values();
    calvane_model_api_fail(CALVANE_API_ZSP_INIT, CALVANE_API_ANY, 0x1000);
    calvane_model_api_fail(CALVANE_API_IN_MUX, CALVANE_API_ANY, 0x2000);
    calvane_model_api_fail(CALVANE_API_FUN_CFG, CALVANE_FUN_KEY(21, 3), 0x4000);
    calvane_model_api_fail(CALVANE_API_IO_MUX, CALVANE_API_ANY, 0x8000);

    // The later steps' failures are only ORed into the end line (0x1000 | 0x2000 | 0x4000 | 0x8000
    // = 0xf000). The sequence itself returns 0.
    EXPECT_EQ(clk_chip_all_init(0, CLK_MODE_HARD), 0u);

    EXPECT_TRUE(klog_has("clk ret check failed !! ret = 4096, line=1748"));
    EXPECT_TRUE(klog_has("clk ret check failed !! ret = 8192, line=1756"));
    EXPECT_TRUE(klog_has("clk ret check failed !! ret = 16384, line=1760"));
    EXPECT_TRUE(klog_has("clk ret check failed !! ret = 32768, line=1787"));
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]Clk chip all hard reset init end ret:0xf000!"));
    // the steps after each failure still ran
    EXPECT_EQ(calvane_model_peek32(0x4228), 1u);
    // Five reset-configuration calls are expected: four from the reset configuration and one from
    // the E1/T1 step. Register 0x4228 is written by the input-mux step and 0x8148 by the DLADPLL
    // step.
    EXPECT_EQ(api_calls(CALVANE_API_RST_NCFG).size(), 5u);
    EXPECT_EQ(calvane_model_peek32(0x8148), 1u);
}

TEST_F(ChipInit, AFailingControlPathEndsTheSequenceWithSuccess)
{
    calvane_model_api_fail(CALVANE_API_PHASE1, CALVANE_API_ANY, 0x3);

    // A failed control path stops the sequence before the DSP load, and no end line is logged, yet
    // the whole sequence returns 0.
    EXPECT_EQ(clk_chip_all_init(0, CLK_MODE_HARD), 0u);

    EXPECT_TRUE(boot_has("<HW-ERR> [INIT][CLK_KER]Clk chip ctrl all init..........failed! ret = 0x3"));
    EXPECT_TRUE(api_calls(CALVANE_API_ZSP_INIT).empty());
    EXPECT_EQ(boot_index("<HW-INFO> [INIT][CLK_KER]Clk chip all hard reset init end ret:0x0!"), -1);
}

}  // namespace
}  // namespace ticora_test
