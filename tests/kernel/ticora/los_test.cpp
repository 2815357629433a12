// Loss-of-signal checker: the source ranges of both groups, the history
// getter that clears the whole first group, the enable and force setters
// after a failed read, and the windows the start-up writes.
#include "ticora_fixture.h"

#include <functional>

extern "C" {
#include "clk_los.h"
}

namespace ticora_test {
namespace {

// Model addresses of the loss-of-signal register block. Each first-group source has one window
// word at kWin + 4 * s, and each second-group source has one at kWin1Hz + 4 * s. The start-up test
// reads both tables at these strides.
constexpr uint32_t kBase = 0x622800;
constexpr uint32_t kStatus0 = kBase + 0x4, kEn0 = kBase + 0x8, kSet0 = kBase + 0xC,
                   kStatus1 = kBase + 0x10, kEn1 = kBase + 0x14, kSet1 = kBase + 0x18,
                   kInd0 = kBase + 0x1C, kInd1 = kBase + 0x20, kWin = kBase + 0x24,
                   kWin1Hz = kBase + 0x78, kSrtcSel = kBase + 0xA8;

// Every test starts on a fresh model at its reset values. capture_diag gathers the driver's
// messages into g_diag, and the tests check that list.
class LosTest : public TicoraTest {
protected:
    void SetUp() override
    {
        TicoraTest::SetUp();
        clk_time_log_register(capture_diag);
        start_from_reset_values();
        // Interrupt statuses clear where a 1 is written.
        calvane_model_set_behaviour(kStatus0, CALVANE_W1C, 0, 0);
        calvane_model_set_behaviour(kStatus1, CALVANE_W1C, 0, 0);
    }

    // Counts only the writes in the model's access log since the last log clear. The flag adds 0
    // or 1 per access.
    static size_t writes()
    {
        size_t n = 0;
        for (const calvane_access &a : accesses())
            n += a.write;
        return n;
    }
};

// Every per-source operation: the last source of each group passes, the
// next one gives 3 and touches nothing.
TEST_F(LosTest, SourceRangesOfBothGroups)
{
    using Op = std::function<uint32_t(uint16_t)>;
    // The op wraps each call so the loop can pass only the source. last is the highest accepted
    // source: 20 for the first group and 11 for the second. Those are the 21 and 12 window writes
    // counted at start-up.
    struct Case {
        const char *what;
        Op op;
        uint16_t last;
    };
    // out is static so the lambdas, which capture nothing, can still hand out its address.
    static uint32_t out;
    const Case cases[] = {
        {"first ind", [](uint16_t s) { return clk_time_los_get_first_los_ind_sts(0, s, &out); }, 20},
        {"second ind", [](uint16_t s) { return clk_time_los_get_second_los_ind_sts(0, s, &out); }, 11},
        {"first his", [](uint16_t s) { return clk_time_los_get_first_los_his_sts(0, s, &out); }, 20},
        {"second his", [](uint16_t s) { return clk_time_los_get_second_los_his_sts(0, s, &out); }, 11},
        {"first enable", [](uint16_t s) { return clk_time_los_set_first_los_intr_en(0, s, 1); }, 20},
        {"second enable", [](uint16_t s) { return clk_time_los_set_second_los_intr_en(0, s, 1); }, 11},
        {"first force", [](uint16_t s) { return clk_time_los_set_first_los_force_intr_en(0, s, 1); }, 20},
        {"second force", [](uint16_t s) { return clk_time_los_set_second_los_force_intr_en(0, s, 1); }, 11},
        {"first window", [](uint16_t s) { return clk_time_los_set_first_window(0, s, 9); }, 20},
        {"second window", [](uint16_t s) { return clk_time_los_set_second_window(0, s, 9); }, 11},
        {"group 0 ind", [](uint16_t s) { return clk_time_los_get_los_ind(0, 0, s, &out); }, 20},
        {"group 1 ind", [](uint16_t s) { return clk_time_los_get_los_ind(0, 1, s, &out); }, 11},
        {"group 0 status", [](uint16_t s) { return clk_time_los_get_los_int_status(0, 0, s, &out); }, 20},
        {"group 1 status", [](uint16_t s) { return clk_time_los_get_los_int_status(0, 1, s, &out); }, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.op(c.last), 0u);
        // The log and g_diag are cleared after the valid call, so only the refused call is
        // measured. For example, the first group gives 0 for source 20, then 3 for source 21 with
        // the message "para : 21." and no access.
        calvane_model_log_clear();
        g_diag.clear();
        EXPECT_EQ(c.op(c.last + 1), 3u);
        EXPECT_EQ(calvane_model_log_count(), 0u);
        ASSERT_EQ(g_diag.size(), 1u);
        EXPECT_EQ(g_diag[0].text, "\r\nPara check failed, para : " + std::to_string(c.last + 1) + ".");
        EXPECT_EQ(g_diag[0].tag, "[TIME_LP_MUX]");
    }
    // An enable value of 2 is refused with 3, even though source 0 is valid.
    EXPECT_EQ(clk_time_los_set_first_los_intr_en(0, 0, 2), 3u);
    // Chip 32 gives 1. In the next call a null pointer with the bad source 30 gives 2, so the
    // pointer is checked before the source.
    EXPECT_EQ(clk_time_los_get_first_los_ind_sts(32, 0, &out), 1u);
    EXPECT_EQ(clk_time_los_get_first_los_ind_sts(0, 30, nullptr), 2u) << "pointer before source";
}

TEST_F(LosTest, FirstHistoryReadClearsEveryFirstGroupStatus)
{
    // Bits 2 and 5 are set. Reading source 5 returns 1 and writes the whole word back, which
    // clears bit 2 as well. The later read of source 2 then returns 0.
    calvane_model_poke32(kStatus0, 1u << 2 | 1u << 5);
    uint32_t out = 9;
    EXPECT_EQ(clk_time_los_get_first_los_his_sts(0, 5, &out), 0u);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(calvane_model_peek32(kStatus0), 0u) << "source 2's status is gone too";
    EXPECT_EQ(clk_time_los_get_first_los_his_sts(0, 2, &out), 0u);
    EXPECT_EQ(out, 0u);

    // The second group's statuses stay.
    calvane_model_poke32(kStatus1, 1u << 11 | 1u);
    // The second-group getter leaves the status word as it was. Bits 11 and 0 are still set
    // afterwards.
    EXPECT_EQ(clk_time_los_get_second_los_his_sts(0, 11, &out), 0u);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(calvane_model_peek32(kStatus1), 1u << 11 | 1u);

    // With enable: the source's interrupt enable is set first.
    calvane_model_poke32(kStatus1, 1u << 4);
    // The group form first sets the source's enable bit. Only bit 4 appears in kEn1, because kEn1
    // starts from reset.
    EXPECT_EQ(clk_time_los_get_los_int_status(0, 1, 4, &out), 0u);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(calvane_model_peek32(kEn1), 1u << 4);
    calvane_model_poke32(kStatus0, 1u << 20 | 1u << 3);
    // For group 0 it behaves like the first history getter: bit 3 is cleared together with bit 20.
    EXPECT_EQ(clk_time_los_get_los_int_status(0, 0, 20, &out), 0u);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(calvane_model_peek32(kEn0), 1u << 20);
    EXPECT_EQ(calvane_model_peek32(kStatus0), 0u);
}

TEST_F(LosTest, IndicationsAndGroupChecks)
{
    calvane_model_poke32(kInd0, 1u << 20);
    calvane_model_poke32(kInd1, 1u << 7);
    uint32_t out = 9;
    // Each indication bit comes back as 0 or 1. Bit 20 of group 0 and bit 7 of group 1 are set,
    // and the neighbouring bit 6 reads 0.
    EXPECT_EQ(clk_time_los_get_los_ind(0, 0, 20, &out), 0u);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(clk_time_los_get_los_ind(0, 1, 7, &out), 0u);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(clk_time_los_get_los_ind(0, 1, 6, &out), 0u);
    EXPECT_EQ(out, 0u);

    g_diag.clear();
    // Group 2 is refused with 3 in both getters and no message.
    EXPECT_EQ(clk_time_los_get_los_ind(0, 2, 0, &out), 3u);
    EXPECT_EQ(clk_time_los_get_los_int_status(0, 2, 0, &out), 3u);
    EXPECT_TRUE(g_diag.empty()) << "a group above 1 is refused silently";
    // Chip 32 gives 1 even with the bad group, so the chip is checked first. A null pointer gives
    // 2.
    EXPECT_EQ(clk_time_los_get_los_ind(32, 2, 0, &out), 1u);
    EXPECT_EQ(clk_time_los_get_los_ind(0, 0, 0, nullptr), 2u);
}

// Read-modify-writes of one bit; a failed read does not stop the write,
// which then starts from 0 and clears the other sources' bits.
TEST_F(LosTest, EnableAndForceSetters)
{
    using Op = uint32_t (*)(uint32_t, uint16_t, uint32_t);
    struct Case {
        const char *what;
        Op op;
        uint32_t addr;
    };
    const Case cases[] = {
        {"first enable", clk_time_los_set_first_los_intr_en, kEn0},
        {"second enable", clk_time_los_set_second_los_intr_en, kEn1},
        {"first force", clk_time_los_set_first_los_force_intr_en, kSet0},
        {"second force", clk_time_los_set_second_los_force_intr_en, kSet1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Sources 1 and 3 start set. Clearing source 3 leaves 0b0010, and setting source 5 then
        // gives 0b100010.
        calvane_model_poke32(c.addr, 0b1010);
        EXPECT_EQ(c.op(0, 3, 0), 0u);
        EXPECT_EQ(calvane_model_peek32(c.addr), 0b0010u);
        EXPECT_EQ(c.op(0, 5, 1), 0u);
        EXPECT_EQ(calvane_model_peek32(c.addr), 0b100010u);

        calvane_model_log_clear();
        g_diag.clear();
        // The read that starts the update fails with 0x100. The setter still makes its one write,
        // returns the read's code and logs the check message.
        calvane_model_fail_nth(1, 0x100);
        EXPECT_EQ(c.op(0, 0, 1), 0x100u);
        EXPECT_EQ(writes(), 1u);
        // Only source 0's bit is left, even though 0b100010 was stored before.
        EXPECT_EQ(calvane_model_peek32(c.addr), 0b1u) << "written from 0";
        ASSERT_FALSE(g_diag.empty());
        EXPECT_EQ(g_diag.back().text, "\r\nCLK_COM_RET_CHK check failed, ret=0x100");
    }
}

TEST_F(LosTest, StartUpWritesEveryWindow)
{
    // The select is preset to 1 to show that start-up writes it back to 0.
    calvane_model_poke32(kSrtcSel, 1);
    calvane_model_log_clear();
    ASSERT_EQ(clk_time_los_modu_init(0), 0u);
    EXPECT_EQ(calvane_model_peek32(kSrtcSel), 0u);
    EXPECT_EQ(calvane_model_peek32(kWin + 4 * 10), 7u);
    EXPECT_EQ(calvane_model_peek32(kWin1Hz + 4 * 6), 30000001u);
    // First-group windows are 25001 for sources 0-3, 26 for sources 4-9, 7 for sources 10-11 and
    // 14 for sources 12-20.
    for (uint32_t s = 0; s < CLK_LOS_FIRST_SOURCES; ++s)
        EXPECT_EQ(calvane_model_peek32(kWin + 4 * s),
                  s < 4 ? 25001u : s < 10 ? 26u : s < 12 ? 7u : 14u) << s;
    // Second-group windows are 2500001 for sources 0-3, 25001 for sources 4-5 and 30000001 for
    // sources 6-11.
    for (uint32_t s = 0; s < CLK_LOS_SECOND_SOURCES; ++s)
        EXPECT_EQ(calvane_model_peek32(kWin1Hz + 4 * s),
                  s < 4 ? 2500001u : s < 6 ? 25001u : 30000001u) << s;
    // The writes are one select, 21 first-group windows and 12 second-group windows. Nothing else
    // is written, so both enable words keep their reset value of 0.
    EXPECT_EQ(writes(), 1u + 21u + 12u);
    EXPECT_EQ(calvane_model_peek32(kEn0), 0u);
    EXPECT_EQ(calvane_model_peek32(kEn1), 0u);
    EXPECT_EQ(clk_time_los_modu_init(32), 1u);
}

// Stop-on-failure between the three steps; within a window step every
// write is made.
TEST_F(LosTest, StartUpStopsAfterAFailingStep)
{
    // Source 3's first-group window word fails with 0x200. Start-up returns that code. Sources
    // 4-20 are still written, but the second-group windows are never reached.
    calvane_model_fail_range(kWin + 4 * 3, kWin + 4 * 3 + 3, 0x200);
    calvane_model_log_clear();
    EXPECT_EQ(clk_time_los_modu_init(0), 0x200u);
    EXPECT_EQ(calvane_model_peek32(kWin + 4 * 20), 14u) << "the later first-group windows";
    EXPECT_EQ(calvane_model_peek32(kWin1Hz), 0u) << "second group not reached";
}

}  // namespace
}  // namespace ticora_test
