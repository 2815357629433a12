// The SyncE real-time counter set up on the chip model from the frequency
// table and the board's trims.
#include "ticora_fixture.h"

extern "C" {
#include "clk_time_srtc.h"
}

namespace ticora_test {
namespace {

// Drives the chip model through the SRTC init calls and then reads the results back by row id with
// clk_read_reg32_field. The Srtc fixture registers capture_diag so that the init's log lines land
// in g_diag, and it gives each test a base record, rec_, to adjust. The tests cover the values
// written for each frequency index, the trims and the line-delay split, the argument refusals, how
// the interrupt status is written, and that a failing step stops the init.
constexpr uint32_t kCct10ms = 0x5C00008, kNst10ms = 0x5C0000A, kScale = 0x5C0000E,
                   kUs375 = 0x5C00010, kPls10ms = 0x5C00012, kKmnL = 0x5C00014,
                   kKmnH = 0x5C00016, kMs100_9 = 0x5C0003A, kMs100_0 = 0x5C00027,
                   kThrd0 = 0x5C00024, kThrd1 = 0x5C00025, kSrtcIntStatus = 0x5C00000,
                   kFpMod = 0x5C00002, kLnDlyH = 0x5C0001C, kLnDlyL = 0x5C0001E,
                   kIntEn = 0x5C00021;

// The read's return code is expected to be 0; if the read fails, the test records a failure and
// this returns 0.
uint32_t read_field(uint32_t id)
{
    uint32_t v = 0;
    EXPECT_EQ(clk_read_reg32_field(0, 0, id, 0, &v), 0u);
    return v;
}

class Srtc : public TicoraTest {
protected:
    void SetUp() override
    {
        TicoraTest::SetUp();
        clk_time_log_register(capture_diag);
    }
    // the clock driver's record
    ClkSrtcInitParam rec_ = {7, 0, 0, 0, 0, 0, 0, 10, {}, 0, 0, {}};
};

TEST_F(Srtc, ByFrequencyIndex)
{
    const struct {
        uint32_t index;
        uint32_t cct, ms100_9, scale, pulse, kmn_h, kmn_l, us375, thrd0, thrd1;
    } kCases[] = {
        {0, 4665600, 466559989, 466559999, 4665600, 35116, 0x991BBDFB, 21, 23328000, 443232000},
        {2, 3750000, 374999989, 374999999, 3750000, 43690, 0xAAAAAAAB, 140625, 18750000, 356250000},
        // indexes 4-7 take the index-0 pulse and KMN; their thresholds are 0
        {5, 1944000, 194399989, 194399999, 4665600, 35116, 0x991BBDFB, 0, 0, 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.index);
        // The model is reset between cases so that values left by the previous index cannot
        // satisfy this one.
        calvane_model_reset();
        rec_.freqIndex = c.index;
        rec_.cctFreqIndex = c.index;
        EXPECT_EQ(clk_time_strc_init(0, &rec_), 0u);
        // The expected values chain together: for index 0, scale is ms100_9 + 10 = 466559999, and
        // ms100_0 is 466559989 - 9000 = 466550989.
        EXPECT_EQ(read_field(kCct10ms), c.cct);
        EXPECT_EQ(read_field(kNst10ms), 10000000u);
        EXPECT_EQ(read_field(kMs100_9), c.ms100_9) << "frequency - 1 - the 100 ms trim of 10";
        EXPECT_EQ(read_field(kMs100_0), c.ms100_9 - 9000);
        EXPECT_EQ(read_field(kScale), c.scale);
        EXPECT_EQ(read_field(kPls10ms), c.pulse);
        EXPECT_EQ(read_field(kKmnH), c.kmn_h);
        EXPECT_EQ(read_field(kKmnL), c.kmn_l);
        EXPECT_EQ(read_field(kUs375), c.us375);
        EXPECT_EQ(read_field(kThrd0), c.thrd0);
        EXPECT_EQ(read_field(kThrd1), c.thrd1);
        EXPECT_EQ(read_field(kFpMod), 7u);
        EXPECT_EQ(read_field(kIntEn), 3u) << "both timestamp-update interrupts";
    }
    EXPECT_TRUE(g_diag.empty());
}

TEST_F(Srtc, TrimsAndLineDelay)
{
    rec_.cctFreqIndex = 2;
    rec_.cctSign = 0;
    rec_.cctTrim = 5;
    rec_.nstSign = 1;
    rec_.nstTrim = 7;
    rec_.lnDlyHigh = 0x12345678;
    rec_.lnDlyLow = 0xFFFF9ABC;
    EXPECT_EQ(clk_time_strc_init(0, &rec_), 0u);
    // Sign 0 subtracts the trim and sign 1 adds it: 3750000 - 5 = 3749995 and 10000000 + 7 =
    // 10000007.
    EXPECT_EQ(read_field(kCct10ms), 3750000u - 5);
    EXPECT_EQ(read_field(kNst10ms), 10000007u);
    // The high register gets the upper 16 bits of lnDlyHigh (0x1234). The low register joins the
    // lower 16 bits of lnDlyHigh (0x5678) with the lower 16 bits of lnDlyLow (0x9ABC).
    EXPECT_EQ(read_field(kLnDlyH), 0x1234u);
    EXPECT_EQ(read_field(kLnDlyL), 0x56789ABCu);
}

TEST_F(Srtc, RefusalsWriteNothing)
{
    // Codes: 3 for a record value out of range, 1 for chip 32, 2 for a null record.
    rec_.tpsMode = 8;
    EXPECT_EQ(clk_time_strc_init(0, &rec_), 3u);
    rec_.tpsMode = 7;
    rec_.cctFreqIndex = 8;  // indexes the 8-row table: refused like the other index
    EXPECT_EQ(clk_time_strc_init(0, &rec_), 3u);
    EXPECT_EQ(clk_time_srtc_int_crucial_moment(0, &rec_), 3u);
    rec_.cctFreqIndex = 0;
    rec_.freqIndex = 8;
    EXPECT_EQ(clk_time_strc_init_split(0, &rec_), 3u);
    EXPECT_EQ(clk_time_strc_init(32, &rec_), 1u);
    EXPECT_EQ(clk_time_strc_init(0, nullptr), 2u);
    EXPECT_EQ(clk_time_srtc_set_ts_prec_correct(0, 2), 3u);
    // The model logged no access at all, so every refusal happened before the chip was touched.
    EXPECT_EQ(calvane_model_log_count(), 0u);
}

TEST_F(Srtc, StatusWrittenWholeWithoutARead)
{
    const uint32_t status = address_of(kSrtcIntStatus);
    // The status register is preset to 0xF0; the last access must then be a plain write of 3, with
    // no read at the status address anywhere.
    calvane_model_poke32(status, 0xF0);
    EXPECT_EQ(clk_time_strc_init(0, &rec_), 0u);
    auto log = accesses();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().addr, status);
    EXPECT_EQ(log.back().write, 1u);
    EXPECT_EQ(log.back().value, 3u);
    for (const calvane_access &a : log)
        EXPECT_FALSE(a.addr == status && !a.write) << "no read of the status register";
}

TEST_F(Srtc, AFailingStepStopsTheInit)
{
    // Accesses to the pulse register fail with code 0x40.
    calvane_model_fail_range(address_of(kPls10ms), address_of(kPls10ms), 0x40);
    EXPECT_EQ(clk_time_strc_init(0, &rec_), 0x40u);
    // The check relies on the fixture giving a fresh model, where the KMN field reads 0 unless the
    // init wrote it.
    EXPECT_EQ(read_field(kKmnL), 0u) << "the KMN step after it did not run";
    ASSERT_FALSE(g_diag.empty());
    EXPECT_EQ(g_diag[0].text, "\r\nCLK_COM_RET_CHK check failed, ret=0x40");
    EXPECT_EQ(g_diag[0].tag, "[TIME_SYNCE_RTC]");
}

}  // namespace
}  // namespace ticora_test
