// LIU initialisation and its register lists, the framer steps and the E1/T1
// module init, on the calvane chip model.
#include "ticora_fixture.h"

extern "C" {
#include "clk_dp_e1t1.h"
#include "clk_time_pre_data.h"
}

namespace ticora_test {
namespace {

// These are the model's register bases for the two framers, the shared top block and the LIU
// block. Framer f's top registers start at kTop + 0x400 * f.
constexpr uint32_t kFramer[2] = {0x5EF000, 0x5F0000};
constexpr uint32_t kTop = 0x5F1000;
constexpr uint32_t kLiu = 0x5F2000;
constexpr uint32_t kFail = 0x200;  // the access module's failure code

// Takes the bits-wide field at bit pos of a model register. For example, field(a, 5, 6) gives bits
// 5 to 10. bits must stay below 32, because the mask shifts 1u by bits.
uint32_t field(uint32_t addr, uint32_t pos, uint32_t bits)
{
    return calvane_model_peek32(addr) >> pos & ((1u << bits) - 1);
}

// capture_diag becomes the library's log hook, so messages land in g_diag. The global extension
// table is cleared because clk_dp_e1t1_set_ext_para fills it and it would otherwise carry over
// between tests.
class E1t1InitTest : public TicoraTest {
protected:
    void SetUp() override
    {
        TicoraTest::SetUp();
        clk_time_log_register(capture_diag);
        std::memset(&g_liuParamChanInfoExt, 0, sizeof(g_liuParamChanInfoExt));
    }

    // The whole text must match exactly, trailing \r\n included. Some messages end in \r\n and
    // some do not, as the expectations below show.
    static bool logged(const std::string &text)
    {
        for (const DiagLine &d : g_diag)
            if (d.text == text)
                return true;
        return false;
    }

    // Writes that reached [first, last].
    static std::vector<calvane_access> writes_in(uint32_t first, uint32_t last)
    {
        std::vector<calvane_access> w;
        for (const calvane_access &a : accesses())
            if (a.write && a.addr >= first && a.addr <= last)
                w.push_back(a);
        return w;
    }

    // Counts reads and writes alike, so a zero means the range was never touched at all.
    static size_t accesses_in(uint32_t first, uint32_t last)
    {
        size_t n = 0;
        for (const calvane_access &a : accesses())
            n += a.addr >= first && a.addr <= last;
        return n;
    }
};

// ---- LIU ----

TEST_F(E1t1InitTest, BuiltInRecordSetsBothLius)
{
    struct Liu {
        uint32_t rx, lvl, lvl3, tdo;  // register offsets of the LIU
    };
    // LIU 1's registers lie 0x28 above LIU 0's.
    const Liu lius[2] = {{0x0, 0x4, 0x8, 0x14}, {0x28, 0x2C, 0x30, 0x3C}};
    for (int n = 0; n < 2; ++n)
        calvane_model_poke32(kLiu + lius[n].rx, 0x3);  // powered down, in reset
    EXPECT_EQ(clk_dp_e1t1_liu_init(0, &g_clkLiuInitParam), 0u);
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const Liu &l = lius[n];
        // The expected values are those of the built-in record g_clkLiuInitParam.
        EXPECT_EQ(field(kLiu + l.lvl, 0, 5), 14u);
        EXPECT_EQ(field(kLiu + l.lvl, 5, 5), 14u);
        EXPECT_EQ(field(kLiu + l.lvl, 10, 5), 0u);
        EXPECT_EQ(field(kLiu + l.lvl3, 0, 5), 0u);
        EXPECT_EQ(field(kLiu + l.lvl3, 5, 6), 36u) << "high-impedance level";
        EXPECT_EQ(field(kLiu + l.tdo, 8, 2), 3u) << "over-current threshold";
        EXPECT_EQ(field(kLiu + l.rx, 0, 2), 0u) << "powered, out of reset";
        EXPECT_EQ(field(kLiu + l.rx, 5, 1), 1u) << "input level";
        EXPECT_EQ(field(kLiu + l.rx, 12, 2), 1u) << "LOS threshold";
    }
    EXPECT_TRUE(g_diag.empty());
}

TEST_F(E1t1InitTest, LiuResetIsHeld200MicrosecondsOfVirtualTime)
{
    // Only LIU 1 is initialised here.
    EXPECT_EQ(clk_dp_e1t1_liu_intf_init(0, 1, &g_clkLiuInitParam), 0u);
    // the receive and transmit resets of LIU 1: bit 1 at 0x28 and at 0x34
    std::vector<calvane_access> rx = writes_in(kLiu + 0x28, kLiu + 0x28);
    std::vector<calvane_access> tx = writes_in(kLiu + 0x34, kLiu + 0x34);
    // the virtual clock starts at 0 with the test
    const uint64_t none = ~0ull;
    uint64_t set = none, cleared = none;
    // set takes the time of a write with bit 1 set. cleared takes the first later write with bit 1
    // clear. Their difference is how long the reset was held, in virtual nanoseconds.
    for (const calvane_access &a : rx) {
        if (a.value & 2)
            set = a.ns;
        else if (set != none && cleared == none)
            cleared = a.ns;
    }
    ASSERT_NE(set, none);
    ASSERT_NE(cleared, none);
    // 200000 ns is the 200 µs hold. The upper bound of 250 µs catches a wait far longer than
    // asked.
    EXPECT_GE(cleared - set, 200000u);
    EXPECT_LT(cleared - set, 250000u);
    bool tx_set = false;
    for (const calvane_access &a : tx)
        tx_set |= (a.value & 2) != 0 && a.ns < cleared;
    EXPECT_TRUE(tx_set) << "transmit reset set before the wait";
    // Both resets end released.
    EXPECT_EQ(field(kLiu + 0x28, 1, 1) | field(kLiu + 0x34, 1, 1), 0u);
}

TEST_F(E1t1InitTest, LiuInitArgumentsAndLevels)
{
    // Chip 32 returns 1, LIU 2 returns 3 and a null record returns 2. The same failure's text ends
    // in \r\n for some functions and not for others.
    EXPECT_EQ(clk_dp_e1t1_liu_intf_init(32, 0, &g_clkLiuInitParam), 1u);
    EXPECT_EQ(g_diag.back().text, "The ChipId is Invalid.\r\n");
    EXPECT_EQ(clk_dp_e1t1_liu_intf_init(0, 2, &g_clkLiuInitParam), 3u);
    EXPECT_EQ(clk_dp_e1t1_liu_intf_init(0, 0, nullptr), 2u);
    EXPECT_EQ(g_diag.back().text, "The ptr parameter is null.\r\n");
    EXPECT_EQ(clk_dp_e1t1_liu_tx_lv_update(0, 0, nullptr), 2u);
    EXPECT_EQ(g_diag.back().text, "The ptr parameter is null.");
    EXPECT_EQ(clk_dp_e1t1_liu_hz_output_lvl_set(32, 0, 1), 1u);
    EXPECT_EQ(g_diag.back().text, "The ChipId is Invalid.");
    EXPECT_EQ(clk_dp_e1t1_liu_hz_output_lvl_set(0, 2, 1), 3u);
    // No call with a bad argument reached the model.
    EXPECT_EQ(calvane_model_log_count(), 0u);

    // a level out of its field fails that write only; the rest still run
    ClkLiuInitParam p = g_clkLiuInitParam;
    // 32 does not fit a 5-bit level field (0 to 31). The result 64 (0x40) is that write's failure
    // code, and LIU 0's level 0 and its high-impedance level are still written.
    p.txLevel[1] = 32;
    g_diag.clear();
    EXPECT_EQ(clk_dp_e1t1_liu_intf_init(0, 0, &p), 64u);
    EXPECT_EQ(field(kLiu + 0x4, 0, 5), 14u);
    EXPECT_EQ(field(kLiu + 0x8, 5, 6), 36u);
    EXPECT_EQ(g_diag.back().text, "func ret fail ret=0x40.\r\n");
}

// Fills every one of the CLK_LIU_PRE_PAIRS pairs, with address first_addr + 4i and value 0x100 +
// i. Only pairNum of them count, and changeFlag is set.
ClkLiuPreParam pre_list(uint32_t pairs, uint32_t first_addr)
{
    ClkLiuPreParam pre{};
    pre.changeFlag = 1;
    pre.pairNum = pairs;
    for (uint32_t i = 0; i < CLK_LIU_PRE_PAIRS; ++i)
        pre.pair[i] = {first_addr + 4 * i, 0x100 + i};
    return pre;
}

TEST_F(E1t1InitTest, ListStopsAtItsFirstFailingWrite)
{
    const uint32_t base = kLiu + 0x100;
    ClkLiuPreParam pre = pre_list(5, base);
    // The failing range covers pair 2 alone. Pairs 0 and 1 are written, the model's code is
    // returned unchanged and the message names index 2.
    calvane_model_fail_range(base + 8, base + 11, kFail);
    EXPECT_EQ(clk_dp_e1t1_liu_changed_param_cfg(0, 0, &pre), kFail);
    EXPECT_EQ(g_diag.back().text,
              "V1/V2 liu_changed_param_cfg ret fail, index=0x2, ret=0x200.\r\n");
    EXPECT_EQ(calvane_model_peek32(base), 0x100u);
    EXPECT_EQ(calvane_model_peek32(base + 4), 0x101u);
    EXPECT_EQ(writes_in(base + 12, base + 0x40).size(), 0u) << "later pairs not written";
}

TEST_F(E1t1InitTest, ListFlagAndCount)
{
    ClkLiuPreParam pre = pre_list(3, kLiu + 0x100);
    // With changeFlag 0, the list is neither printed nor written.
    pre.changeFlag = 0;
    EXPECT_EQ(clk_dp_e1t1_liu_changed_param_cfg(0, 1, &pre), 0u);
    EXPECT_TRUE(g_diag.empty());
    EXPECT_EQ(calvane_model_log_count(), 0u);

    // With the flag set and a count of 0, only the header line is printed, at level 32, and
    // nothing is written.
    pre = pre_list(0, kLiu + 0x100);
    EXPECT_EQ(clk_dp_e1t1_liu_changed_param_cfg(0, 1, &pre), 0u);
    ASSERT_EQ(g_diag.size(), 1u);
    EXPECT_EQ(g_diag[0].text, "V1/V2 liu_param_print, liu[1], change flag 1, data length 0.");
    EXPECT_EQ(g_diag[0].level, 32u);
    EXPECT_EQ(calvane_model_log_count(), 0u);

    pre = pre_list(2, kLiu + 0x100);
    g_diag.clear();
    EXPECT_EQ(clk_dp_e1t1_liu_changed_param_cfg(0, 0, &pre), 0u);
    ASSERT_EQ(g_diag.size(), 3u);
    EXPECT_EQ(g_diag[2].text, "V1/V2 liu_param_print, addr[1]:0x5f2104, data[1]:0x101");

    EXPECT_EQ(clk_dp_e1t1_liu_changed_param_cfg(32, 0, &pre), 1u);
    EXPECT_EQ(clk_dp_e1t1_liu_changed_param_cfg(0, 2, &pre), 3u);
    EXPECT_EQ(clk_dp_e1t1_liu_changed_param_cfg(0, 0, nullptr), 2u);
}

// A count above the list's room would read pairs beyond the record: the
// list is refused before anything is written.
TEST_F(E1t1InitTest, CountsAboveTheRoomAreRefused)
{
    // 11 pairs is above the list's room of 10. The list is refused with 3 and nothing is written,
    // while its print shows only 10 pair lines.
    ClkLiuPreParam pre = pre_list(11, kLiu + 0x100);
    EXPECT_EQ(clk_dp_e1t1_liu_changed_param_cfg(0, 0, &pre), 3u);
    EXPECT_TRUE(logged("V1/V2 liu_changed_param_cfg pair count 11 above 10.\r\n"));
    EXPECT_EQ(calvane_model_log_count(), 0u);
    size_t pair_lines = 0;
    for (const DiagLine &d : g_diag)
        pair_lines += d.text.find("addr[") != std::string::npos;
    EXPECT_EQ(pair_lines, 10u) << "the print stays within the record";

    pre = pre_list(10, kLiu + 0x100);
    EXPECT_EQ(clk_dp_e1t1_liu_changed_param_cfg(0, 0, &pre), 0u);
    // A count of exactly 10 is accepted. Pair 9, at offset 4 * 9 = 36, gets 0x109.
    EXPECT_EQ(calvane_model_peek32(kLiu + 0x100 + 36), 0x109u);

    ClkLiuExtParam ext{};
    ext.block[1].changeFlag = 1;
    // An extension block holds at most 17 pairs, so a count of 18 is refused in the same way.
    ext.block[1].pairNum = 18;
    for (uint32_t i = 0; i < CLK_LIU_EXT_PAIRS; ++i)
        ext.block[1].pair[i] = {kLiu + 0x200 + 4 * i, i + 1};
    ASSERT_EQ(clk_dp_e1t1_set_ext_para(&ext, 2), 0u);
    calvane_model_log_clear();
    g_diag.clear();
    EXPECT_EQ(clk_dp_e1t1_liu_changed_ext_param_cfg(0, 1), 3u);
    EXPECT_TRUE(logged("V1/V2 liu_changed_param_cfg pair count 18 above 17.\r\n"));
    EXPECT_EQ(calvane_model_log_count(), 0u);
    // Block 0's flag is 0, so it passes without writing anything. Block 2 does not exist and
    // returns 3, and printing it returns 0.
    EXPECT_EQ(clk_dp_e1t1_liu_changed_ext_param_cfg(0, 0), 0u) << "block 0 has flag 0";
    EXPECT_EQ(clk_dp_e1t1_liu_changed_ext_param_cfg(0, 2), 3u) << "no block 2";
    EXPECT_EQ(clk_dp_e1t1_liu_ext_param_print(2), 0u);

    // Editing the stored table directly brings the count within range. The print returns the 17
    // pairs it printed, and pair 16, at offset 64, gets 17.
    g_liuParamChanInfoExt.block[1].pairNum = 17;
    EXPECT_EQ(clk_dp_e1t1_liu_ext_param_print(1), 17u);
    EXPECT_EQ(clk_dp_e1t1_liu_changed_ext_param_cfg(0, 1), 0u);
    EXPECT_EQ(calvane_model_peek32(kLiu + 0x200 + 64), 17u);
}

TEST_F(E1t1InitTest, ExtensionTableStore)
{
    ClkLiuExtParam ext{};
    ext.block[0].changeFlag = 1;
    ext.block[0].pairNum = 1;
    // A block count of 2 is accepted. A count of 1 is refused with 3 and leaves the stored table
    // as it was.
    ASSERT_EQ(clk_dp_e1t1_set_ext_para(&ext, 2), 0u);
    ClkLiuExtParam other{};
    EXPECT_EQ(clk_dp_e1t1_set_ext_para(&other, 1), 3u);
    EXPECT_EQ(g_diag.back().text, "The init param size is invalid.\r\n");
    EXPECT_EQ(g_liuParamChanInfoExt.block[0].pairNum, 1u) << "table unchanged";
    EXPECT_NE(clk_dp_e1t1_set_ext_para(nullptr, 2), 0u);
}

// ---- framer steps ----

TEST_F(E1t1InitTest, FramerStepArguments)
{
    const ClkE1ModeParam mode{};
    EXPECT_EQ(clk_dp_e1t1_framer_e1_mode_init(32, 0, nullptr), 1u);
    EXPECT_EQ(g_diag.back().text, "The ChipId is Invalid.");
    // The framer index is checked before the pointer: with both wrong, the result is 3, not 2.
    EXPECT_EQ(clk_dp_e1t1_framer_e1_mode_init(0, 2, nullptr), 3u);
    EXPECT_EQ(clk_dp_e1t1_framer_e1_mode_init(0, 0, nullptr), 2u);
    EXPECT_EQ(g_diag.back().text, "The ptr parameter is null.");
    EXPECT_EQ(clk_dp_e1t1_framer_e1_mode_init(0, 2, &mode), 3u);
    EXPECT_EQ(clk_dp_e1t1_framer_e1_rx_init(0, 2), 3u);
    EXPECT_EQ(clk_dp_e1t1_framer_line_intf_mode_set(0, 2), 3u);
    EXPECT_EQ(clk_dp_e1t1_framer_rst(0, 2), 3u);
    EXPECT_EQ(clk_dp_e1t1_framer_rst(32, 0), 1u);
    EXPECT_EQ(calvane_model_log_count(), 0u);
}

TEST_F(E1t1InitTest, ReceiveFailureLeavesIngressInReset)
{
    // The failure is set on framer 1's register at 0xE0, named los_set_th.
    ClkE1RxIntfParam rx{128, 0, 1, 1, 0, 0x81, 3, 3};
    calvane_model_fail_range(kFramer[1] + 0xE0, kFramer[1] + 0xE3, kFail);  // los_set_th
    EXPECT_EQ(clk_dp_e1t1_framer_e1_rx_intf_set(0, 1, &rx), kFail);
    // The receive set stops at its failure. The ingress clock enable written before it stays, the
    // ingress reset stays set and FMR2 at +0x78 is never written.
    EXPECT_EQ(field(kTop + 0x404, 0, 1), 1u) << "ingress reset of framer 1 held";
    EXPECT_EQ(field(kTop + 0x440, 0, 1), 1u) << "ingress clock enabled before";
    EXPECT_EQ(calvane_model_peek32(kFramer[1] + 0x78), 0u) << "later steps not run";
    EXPECT_EQ(g_diag.back().text, "func ret fail ret=0x200.");
}

TEST_F(E1t1InitTest, TransmitFailureStillReleasesEgress)
{
    // Here the failure is on encode_mode of framer 0.
    ClkE1TxIntfParam tx{0, 1, 0, 0, 3, 1};
    calvane_model_fail_range(kFramer[0] + 0x70, kFramer[0] + 0x73, kFail);  // encode_mode
    EXPECT_EQ(clk_dp_e1t1_framer_e1_tx_intf_set(0, 0, &tx), kFail);
    // The transmit set goes on past its failure. It still writes the frame mode, releases egress
    // reset and selects the system clock.
    EXPECT_EQ(field(kFramer[0] + 0x74, 3, 1), 1u) << "E1 frame mode written";
    EXPECT_EQ(field(kTop + 0x4, 1, 1), 0u) << "egress reset released";
    EXPECT_EQ(field(kTop + 0x8C, 0, 1), 1u) << "egress system clock select";
}

// ---- module init ----

TEST_F(E1t1InitTest, ModuleInitBringsBothFramersUp)
{
    // The built-in record brings both framers up without a message. FMR2 differs between them,
    // 0x81 on framer 0 and 0x85 on framer 1.
    EXPECT_EQ(clk_dp_e1t1_module_init(0, &g_clkLiuInitParam), 0u);
    EXPECT_TRUE(g_diag.empty());
    EXPECT_EQ(calvane_model_peek32(kFramer[0] + 0x78), 0x81u) << "FMR2";
    EXPECT_EQ(calvane_model_peek32(kFramer[1] + 0x78), 0x85u) << "FMR2";
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        const uint32_t b = kFramer[f];
        EXPECT_EQ(calvane_model_peek32(b + 0x180), 191u) << "DEC";
        EXPECT_EQ(field(b + 0x340, 0, 1), 1u) << "receive LOS";
        EXPECT_EQ(field(b + 0x5E4, 4, 1), 1u) << "xmfp_en";
        EXPECT_EQ(field(b + 0x70, 2, 1), 1u) << "ais_chk_mode";
        EXPECT_EQ(field(b + 0x70, 4, 2), 3u) << "encode";
        EXPECT_EQ(field(b + 0x70, 6, 2), 3u) << "decode";
        EXPECT_EQ(field(b + 0x620, 0, 6), 40u) << "hz_th_cfg";
        EXPECT_EQ(calvane_model_peek32(b + 0x84), 3u) << "XSP";
        EXPECT_EQ(field(b + 0x8C, 0, 8), 156u);
        EXPECT_EQ(field(b + 0x94, 0, 8), 156u);
        EXPECT_EQ(field(b + 0xDC, 1, 2), 2u) << "framer_tx_mode";
        // The ingress FIFO depth is 3 on framer 0 and 2 on framer 1.
        EXPECT_EQ(field(b + 0xF8, 5, 2), f == 0 ? 3u : 2u) << "ingress FIFO depth";
        EXPECT_EQ(field(b + 0x74, 3, 2), 1u) << "fram_mode 1, fram_type 0";
        const uint32_t t = kTop + 0x400 * f;
        EXPECT_EQ(field(t + 0x4, 0, 2), 0u) << "both directions out of reset";
        EXPECT_EQ(field(t + 0x40, 0, 3), 7u) << "clocks enabled";
        EXPECT_EQ(field(t + 0x88, 0, 1), 1u) << "ingress system clock";
    }
    // the block reset, pulsed in each framer's mode step
    std::vector<uint32_t> pulses;
    // Bit 0 of the block reset register is written 1 and then 0 by each framer's mode step, giving
    // two pulses in turn.
    for (const calvane_access &a : writes_in(kTop, kTop))
        pulses.push_back(a.value & 1);
    EXPECT_EQ(pulses, (std::vector<uint32_t>{1, 0, 1, 0}));
    // LIUs before framers
    const std::vector<calvane_access> all = accesses();
    // Compares the index of the last LIU access with that of the first access below kLiu. Every
    // LIU access must come before any framer or top access.
    size_t last_liu = 0, first_framer = all.size();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].addr >= kLiu && all[i].addr < kLiu + 0x1000)
            last_liu = i;
        else if (all[i].addr < kLiu && first_framer == all.size())
            first_framer = i;
    }
    EXPECT_LT(last_liu, first_framer);
}

TEST_F(E1t1InitTest, LiuFailureLeavesFramersUntouched)
{
    // The failing register is LIU 1's level register. The test checks only that the 0x200 bits are
    // present in the result.
    calvane_model_fail_range(kLiu + 0x2C, kLiu + 0x2F, kFail);  // LIU 1 levels
    EXPECT_EQ(clk_dp_e1t1_module_init(0, &g_clkLiuInitParam) & kFail, kFail);
    // The range runs from framer 0 through the end of the top block, so no framer was touched at
    // all.
    EXPECT_EQ(accesses_in(kFramer[0], kTop + 0xFFF), 0u);
    EXPECT_TRUE(logged("func ret fail ret=0x200.\r\n"));
}

TEST_F(E1t1InitTest, Framer0FailureLeavesFramer1Untouched)
{
    // A failure on framer 0 at +0xD8 leaves framer 1 and its top registers untouched, while framer
    // 0's own steps go on.
    calvane_model_fail_range(kFramer[0] + 0xD8, kFramer[0] + 0xDB, kFail);
    EXPECT_EQ(clk_dp_e1t1_framer_init(0) & kFail, kFail);
    EXPECT_EQ(accesses_in(kFramer[1], kFramer[1] + 0xFFF), 0u);
    EXPECT_EQ(accesses_in(kTop + 0x400, kTop + 0xFFF), 0u);
    // framer 0's later steps still ran
    EXPECT_EQ(calvane_model_peek32(kFramer[0] + 0x78), 0x81u);
}

TEST_F(E1t1InitTest, ModuleInitPreChecksBeforeAnyAccess)
{
    const ClkLiuInitParam p[2] = {g_clkLiuInitParam, g_clkLiuInitParam};
    const ClkLiuPreParam pre[2] = {};
    // Every pre check fails before any access: two records are required, then both pointers and
    // the chip id are checked.
    EXPECT_EQ(clk_dp_e1t1_module_init_pre(0, p, pre, 1), 3u);
    EXPECT_EQ(g_diag.back().text, "The init param size is invalid.\r\n");
    EXPECT_EQ(clk_dp_e1t1_module_init_pre(0, p, nullptr, 2), 2u);
    EXPECT_EQ(g_diag.back().text, "The ptr parameter is null.\r\n");
    EXPECT_EQ(clk_dp_e1t1_module_init_pre(0, nullptr, pre, 2), 2u);
    EXPECT_EQ(clk_dp_e1t1_module_init_pre(32, p, pre, 2), 1u);
    EXPECT_EQ(g_diag.back().text, "The ChipId is Invalid.\r\n");
    EXPECT_EQ(clk_dp_e1t1_module_init(0, nullptr), 2u);
    EXPECT_EQ(clk_dp_e1t1_module_init(32, &g_clkLiuInitParam), 1u);
    EXPECT_EQ(calvane_model_log_count(), 0u);
}

TEST_F(E1t1InitTest, ModuleInitPreAppliesBothListsAfterEachLiu)
{
    ClkLiuInitParam p[2] = {g_clkLiuInitParam, g_clkLiuInitParam};
    // LIU 1's level 0 is changed here, but the extension below writes over it.
    p[1].txLevel[0] = 20;
    ClkLiuPreParam pre[2] = {pre_list(1, kLiu + 0x100), pre_list(1, kLiu + 0x180)};
    ClkLiuExtParam ext{};
    for (int n = 0; n < 2; ++n) {
        ext.block[n].changeFlag = 1;
        ext.block[n].pairNum = 1;
        // Each LIU's extension writes 0x1F to its level register, at kLiu + 0x4 or kLiu + 0x2C.
        // Reading 0x1F back shows the extension ran after the record's levels.
        ext.block[n].pair[0] = {kLiu + 0x4 + 0x28 * n, 0x1F};  // level 0 overridden
    }
    ASSERT_EQ(clk_dp_e1t1_set_ext_para(&ext, 2), 0u);
    EXPECT_EQ(clk_dp_e1t1_module_init_pre(0, p, pre, 2), 0u);
    EXPECT_EQ(calvane_model_peek32(kLiu + 0x100), 0x100u);
    EXPECT_EQ(calvane_model_peek32(kLiu + 0x180), 0x100u);
    EXPECT_EQ(calvane_model_peek32(kLiu + 0x4), 0x1Fu) << "extension after the init";
    EXPECT_EQ(calvane_model_peek32(kLiu + 0x2C), 0x1Fu);
    EXPECT_EQ(calvane_model_peek32(kFramer[1] + 0x78), 0x85u) << "framers follow";

    // a failing list ends the init before the framers
    calvane_model_reset();
    // LIU 1's list fails at 0x180. The call returns 0x200 and the framers are never reached, yet
    // LIU 1's extension still writes its 0x1F.
    calvane_model_fail_range(kLiu + 0x180, kLiu + 0x183, kFail);
    EXPECT_EQ(clk_dp_e1t1_module_init_pre(0, p, pre, 2), kFail);
    EXPECT_EQ(accesses_in(kFramer[0], kTop + 0xFFF), 0u);
    EXPECT_EQ(field(kLiu + 0x2C, 0, 5), 0x1Fu) << "LIU 1's extension still ran";
}

}  // namespace
}  // namespace ticora_test
