// The clock chip's register model: little-endian byte map, bursts, the
// per-address behaviours, the access log and fault injection.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

extern "C" {
#include <calvane.h>
}

namespace {

class CalvaneTest : public ::testing::Test {
protected:
    void SetUp() override { calvane_model_reset(); }
    void TearDown() override { calvane_model_reset(); }
};

TEST_F(CalvaneTest, WordsAndBurstsShareOneByteMap)
{
    uint32_t v = 1;
    // The very first access, this plain read, becomes log entry 0. The burst write then takes
    // entries 1 to 3, the read of 0x621000 takes entry 4 and the burst read takes entries 5 to 7,
    // which gives the count of 8 checked below. Peeks add nothing to the log.
    EXPECT_EQ(clk_api_reg_read(0, 0x620008, &v), 0u);
    EXPECT_EQ(v, 0u) << "unwritten space reads 0";

    const uint32_t words[3] = {0x11223344, 0x55667788, 0x99AABBCC};
    // Three words from 0x620FFC land at 0x620FFC, 0x621000 and 0x621004, so the second word starts
    // the next 0x1000 page and a single-word read there sees it.
    EXPECT_EQ(clk_api_mem_burst_write(0, 0, 0x620FFC, words, 3), 0u)
        << "a burst may cross a page";
    EXPECT_EQ(clk_api_reg_read(0, 0x621000, &v), 0u);
    EXPECT_EQ(v, 0x55667788u);
    // little-endian bytes: the upper half-word of the first word
    EXPECT_EQ(calvane_model_peek32(0x620FFC), 0x11223344u);

    uint32_t back[3] = {};
    EXPECT_EQ(clk_api_mem_burst_read(0, 0, 0x620FFC, back, 3), 0u);
    EXPECT_EQ(back[2], 0x99AABBCCu);

    // a burst logs each of its words
    ASSERT_EQ(calvane_model_log_count(), 8u);
    // Entry 1+i is the i-th word of the burst write and entry 5+i the i-th word of the burst read,
    // each at 0x620FFC plus 4*i with the burst flag set.
    for (uint32_t i = 0; i < 3; ++i) {
        const calvane_access w = calvane_model_log_at(1 + i);
        EXPECT_EQ(w.addr, 0x620FFCu + 4 * i);
        EXPECT_EQ(w.width, 4u);
        EXPECT_EQ(w.write, 1u);
        EXPECT_EQ(w.burst, 1u);
        EXPECT_EQ(w.value, words[i]);
        const calvane_access b = calvane_model_log_at(5 + i);
        EXPECT_EQ(b.write, 0u);
        EXPECT_EQ(b.burst, 1u);
        EXPECT_EQ(b.value, words[i]);
    }
    // The single read between the two bursts is logged with burst 0, which is how plain accesses
    // are told apart from burst words.
    const calvane_access r = calvane_model_log_at(4);
    EXPECT_EQ(r.width, 4u);
    EXPECT_EQ(r.write, 0u);
    EXPECT_EQ(r.burst, 0u);
    EXPECT_EQ(r.value, 0x55667788u);
}

TEST_F(CalvaneTest, Behaviours)
{
    calvane_model_poke32(0x100, 0xF0F0);
    ASSERT_EQ(calvane_model_set_behaviour(0x100, CALVANE_W1C, 0, 0), 0);
    // W1C: the stored 0xF0F0 with ones written at 0x00F0 loses exactly those bits, leaving 0xF000.
    EXPECT_EQ(clk_api_reg_write(0, 0x100, 0x00F0), 0u);
    EXPECT_EQ(calvane_model_peek32(0x100), 0xF000u) << "written ones clear";

    calvane_model_poke32(0x104, 7);
    ASSERT_EQ(calvane_model_set_behaviour(0x104, CALVANE_READ_ONLY, 0, 0), 0);
    // A write to a read-only word still returns 0, so the result gives no sign that the value was
    // dropped; only the stored 7 shows it.
    EXPECT_EQ(clk_api_reg_write(0, 0x104, 9), 0u);
    EXPECT_EQ(calvane_model_peek32(0x104), 7u);

    calvane_model_poke32(0x108, 1);
    // With count 2 and value 0x80, the first two reads return the poked 1 and every read after
    // them returns 0x80.
    ASSERT_EQ(calvane_model_set_behaviour(0x108, CALVANE_CHANGES, 2, 0x80), 0);
    uint32_t v = 0;
    for (uint32_t expect : {1u, 1u, 0x80u, 0x80u}) {
        EXPECT_EQ(clk_api_reg_read(0, 0x108, &v), 0u);
        EXPECT_EQ(v, expect);
    }

    // A flag the chip clears on the 3rd read after it was set; 0: never.
    ASSERT_EQ(calvane_model_set_behaviour(0x10C, CALVANE_SELF_CLEAR, 3, 0), 0);
    // Two rounds show that each write of 1 re-arms the count: reads 1 and 2 see the flag, read 3
    // clears it, and it stays 0 until the next write.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(clk_api_reg_write(0, 0x10C, 1), 0u);
        for (uint32_t expect : {1u, 1u, 0u, 0u}) {
            EXPECT_EQ(clk_api_reg_read(0, 0x10C, &v), 0u);
            EXPECT_EQ(v, expect) << "round " << round;
        }
    }
    // Setting the behaviour again with 0 switches clearing off; 600 reads go far past the count of
    // 3 used above.
    ASSERT_EQ(calvane_model_set_behaviour(0x10C, CALVANE_SELF_CLEAR, 0, 0), 0);
    EXPECT_EQ(clk_api_reg_write(0, 0x10C, 1), 0u);
    for (int i = 0; i < 600; ++i)
        clk_api_reg_read(0, 0x10C, &v);
    EXPECT_EQ(v, 1u) << "never cleared";
}

TEST_F(CalvaneTest, FaultsChangeNothingAndAreLogged)
{
    calvane_model_poke32(0x200, 5);
    uint32_t v = 0xDEAD;

    // The access count starts here. The read is access 1 and succeeds; the write is access 2,
    // fails with 0x300 and does not store 6. The next write goes through because the fault fires
    // once.
    calvane_model_fail_nth(2, 0x300);
    EXPECT_EQ(clk_api_reg_read(0, 0x200, &v), 0u);
    EXPECT_EQ(clk_api_reg_write(0, 0x200, 6), 0x300u) << "the second access";
    EXPECT_EQ(calvane_model_peek32(0x200), 5u);
    EXPECT_EQ(clk_api_reg_write(0, 0x200, 6), 0u) << "once only";

    calvane_model_fail_range(0x400, 0x40F, 0x500);
    const uint32_t two[2] = {1, 2};
    // The two words cover 0x3FC and 0x400; only the second lies inside 0x400..0x40F, yet the whole
    // burst returns 0x500.
    EXPECT_EQ(clk_api_mem_burst_write(0, 0, 0x3FC, two, 2), 0x500u)
        << "a burst touching the range";
    v = 0xDEAD;
    EXPECT_EQ(clk_api_reg_read(0, 0x40C, &v), 0x500u);
    EXPECT_EQ(v, 0xDEADu) << "a failed read leaves the buffer alone";
    // 0x410 lies just past the range and reads normally.
    EXPECT_EQ(clk_api_reg_read(0, 0x410, &v), 0u);
    calvane_model_clear_faults();
    EXPECT_EQ(clk_api_reg_read(0, 0x40C, &v), 0u);

    const uint32_t n = calvane_model_log_count();
    // The last three log entries are the failed read of 0x40C, the read of 0x410 and the read of
    // 0x40C after clearing. So n-3 is the failed read, which shows that failed accesses are logged
    // with their result.
    EXPECT_EQ(calvane_model_log_at(n - 3).result, 0x500u);

    // Chip 1 is refused. 0x202 is not 4-byte aligned. CALVANE_SPACE is the first address past the
    // modelled space. A null output pointer is refused.
    EXPECT_EQ(clk_api_reg_read(1, 0x200, &v), (uint32_t)CALVANE_ERR_CHIP);
    EXPECT_EQ(clk_api_reg_read(0, 0x202, &v), (uint32_t)CALVANE_ERR_ARG);
    EXPECT_EQ(clk_api_reg_write(0, CALVANE_SPACE, 1), (uint32_t)CALVANE_ERR_ADDR);
    EXPECT_EQ(clk_api_reg_read(0, 0x200, nullptr), (uint32_t)CALVANE_ERR_ARG);
}

TEST_F(CalvaneTest, LogKeepsCountingPastItsSize)
{
    // While logging is off, this read is neither stored nor counted.
    calvane_model_log_enable(false);
    uint32_t v;
    clk_api_reg_read(0, 0, &v);
    EXPECT_EQ(calvane_model_log_count(), 0u);
    calvane_model_log_enable(true);
    for (int i = 0; i < CALVANE_LOG_SIZE + 5; ++i)
        clk_api_reg_read(0, 0, &v);
    // The count keeps the total number of accesses even once more than CALVANE_LOG_SIZE have been
    // made; clearing the log sets it back to 0.
    EXPECT_EQ(calvane_model_log_count(), CALVANE_LOG_SIZE + 5u);
    calvane_model_log_clear();
    EXPECT_EQ(calvane_model_log_count(), 0u);
}

// ---- the chip API of the clock driver's init sequence ----
TEST_F(CalvaneTest, ApiCallsAreRecordedAndFailByKey)
{
    // a good chip: temperature, access type, lock words, link state
    int32_t t = 0;
    // The model answers 45 until calvane_model_temperature sets another value.
    EXPECT_EQ(clk_api_temperature_get(0, 0, &t), 0u);
    EXPECT_EQ(t, 45);
    calvane_model_temperature(-12);
    EXPECT_EQ(clk_api_temperature_get(0, 0, &t), 0u);
    EXPECT_EQ(t, -12);
    uint32_t type = 9;
    EXPECT_EQ(clk_api_access_type_get(0, &type), 0u);
    EXPECT_EQ(type, 0u);
    clk_api_pll_req pll = {0, 5};
    uint32_t lock = 9;
    EXPECT_EQ(clk_api_chip_pll_status_check(&pll, &lock), 0u);
    // On the same locked model, PLL 5 reports 0 and PLL 15 reports 1.
    EXPECT_EQ(lock, 0u) << "ids 4-7 answer 0 when locked";
    pll.pll = 15;
    EXPECT_EQ(clk_api_chip_pll_status_check(&pll, &lock), 0u);
    EXPECT_EQ(lock, 1u);
    uint32_t v = 0;
    // The link state is read indirectly: the value written to CALVANE_LTSSM_ADDR decides what
    // CALVANE_LTSSM_DATA returns, here CALVANE_LTSSM_STATE(0x406).
    EXPECT_EQ(clk_api_reg_write(0, CALVANE_LTSSM_ADDR, 0x406), 0u);
    EXPECT_EQ(clk_api_reg_read(0, CALVANE_LTSSM_DATA, &v), 0u);
    EXPECT_EQ(v, CALVANE_LTSSM_STATE(0x406u));

    // a rule fails one type, or one type and select
    calvane_model_api_fail(CALVANE_API_FUN_CFG, CALVANE_FUN_KEY(7, 1), 0x31);
    // The first rule matches type 7 only with select 1; the second matches type 9 with any select.
    // Since d0 and d1 differ only in their first field, req7 passes with d0 and fails with d1.
    calvane_model_api_fail(CALVANE_API_FUN_CFG, 9, 0x32);
    const clk_api_fun_req req7 = {0, 0, 7}, req9 = {0, 0, 9};
    const clk_api_fun_data d0 = {0, 6}, d1 = {1, 6};
    EXPECT_EQ(clk_api_chip_fun_cfg(&req7, &d0), 0u);
    EXPECT_EQ(clk_api_chip_fun_cfg(&req7, &d1), 0x31u);
    EXPECT_EQ(clk_api_chip_fun_cfg(&req9, &d0), 0x32u);
    EXPECT_EQ(clk_api_chip_fun_cfg(nullptr, &d0), (uint32_t)CALVANE_ERR_ARG);

    // Eight calls were recorded: two temperature reads, one access-type read, two PLL checks and
    // three fun_cfg calls. The last one being the req9 call shows that the call with a null
    // request was refused without being recorded.
    const uint32_t n = calvane_model_api_count();
    ASSERT_EQ(n, 8u);
    const calvane_api_call last = calvane_model_api_at(n - 1);
    EXPECT_EQ(last.fn, (uint32_t)CALVANE_API_FUN_CFG);
    EXPECT_EQ(last.a[1], 9u);
    EXPECT_EQ(last.result, 0x32u);

    // the version text fits the caller's buffer
    char buf[8];
    // With an 8-byte buffer, seven characters of the version text are copied and the eighth byte
    // ends the string; the pointer returned is the caller's own buffer.
    clk_api_version rec = {0, buf, sizeof(buf), 0};
    char *text = nullptr;
    EXPECT_EQ(clk_api_cdk_version_get(&rec, &text), 0u);
    EXPECT_EQ(text, buf);
    EXPECT_EQ(std::string(buf), std::string(CALVANE_VERSION_TEXT).substr(0, 7));

    // A reset empties the call record and drops both failure rules.
    calvane_model_reset();
    EXPECT_EQ(calvane_model_api_count(), 0u);
    EXPECT_EQ(clk_api_chip_fun_cfg(&req9, &d0), 0u) << "a reset clears the rules";
}

TEST_F(CalvaneTest, GoodChipOnTheManagementPath)
{
    uint32_t v = 0;
    // The die-id status reads 0 before calvane_model_good_chip, so its behaviour only starts when
    // asked for.
    EXPECT_EQ(clk_api_reg_read(0, CALVANE_DIE_ID_STATUS, &v), 0u);
    EXPECT_EQ(v, 0u) << "off until asked for";

    calvane_model_good_chip();
    EXPECT_EQ(calvane_model_peek32(CALVANE_CHIP_ID_REG), CALVANE_CHIP_ID);
    EXPECT_NE(calvane_model_peek32(CALVANE_CHIP_VERSION_REG), 0u);
    // The chip-id register has no behaviour, so a write of 5 replaces the preset CALVANE_CHIP_ID.
    EXPECT_EQ(clk_api_reg_write(0, CALVANE_CHIP_ID_REG, 5), 0u);
    EXPECT_EQ(clk_api_reg_read(0, CALVANE_CHIP_ID_REG, &v), 0u);
    EXPECT_EQ(v, 5u) << "stored as written";

    // the die id is ready on the n-th status read after each command
    calvane_model_die_id(0x400, 3);
    // With n = 3, status bit 0 is clear on reads 1 and 2 after each command write and set from
    // read 3 on; the second command starts the count again.
    for (int command = 0; command < 2; ++command) {
        EXPECT_EQ(clk_api_reg_write(0, CALVANE_DIE_ID_CMD, 0x44), 0u);
        for (uint32_t read = 1; read <= 4; ++read) {
            EXPECT_EQ(clk_api_reg_read(0, CALVANE_DIE_ID_STATUS, &v), 0u);
            EXPECT_EQ(v & 1, read >= 3 ? 1u : 0u) << read;
        }
    }
    // The status-read count is 4, the reads since the latest command, not the 8 made in total.
    EXPECT_EQ(calvane_model_die_status_reads(), 4u);
    EXPECT_EQ(clk_api_reg_read(0, CALVANE_DIE_ID_REG, &v), 0u);
    EXPECT_EQ(v, 0x400u);

    // one lock script for both spaces, then its last word
    calvane_model_poke32(CALVANE_SCPLL0_LOCK, 0xF0);
    // With 0xF0 preset, the first read returns it unchanged and the later reads return 0xF1; the
    // model counts all three reads.
    calvane_model_scpll0_lock(0x2, 2, 1);
    const uint32_t want[] = {0xF0, 0xF1, 0xF1};
    for (uint32_t w : want) {
        EXPECT_EQ(clk_api_reg_read(0, CALVANE_SCPLL0_LOCK, &v), 0u);
        EXPECT_EQ(v, w);
    }
    EXPECT_EQ(calvane_model_scpll0_lock_reads(), 3u);

    calvane_model_reset();
    // The reset also turns the lock script off, so the register reads back its zeroed value.
    EXPECT_EQ(clk_api_reg_read(0, CALVANE_SCPLL0_LOCK, &v), 0u);
    EXPECT_EQ(v, 0u) << "off after a reset";
}

}  // namespace
