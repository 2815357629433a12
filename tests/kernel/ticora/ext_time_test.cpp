// External time channels: the default record on the chip model, the count
// rows each format writes for each interface clock, and the argument
// tests that stop a setter or the channel set-up.
#include "ticora_fixture.h"

#include <array>
#include <functional>

extern "C" {
#include "clk_ext_time.h"
}

namespace ticora_test {
namespace {

// Tests drive the external-time setters of clk_ext_time.h against the chip model and read the
// results back through clk_read_reg32_field, checking field values, write counts and captured
// diagnostic lines. The fixture sends the driver's log into g_diag, which has_text searches by
// exact line and other tests index directly. field() reads one element of a row for a given
// instance. writes() counts only the write entries in the model's access log. Table tests call
// calvane_model_reset between cases, so each case starts on a fresh chip and its own write count.
class ExtTimeTest : public TicoraTest {
protected:
    void SetUp() override
    {
        TicoraTest::SetUp();
        // Installed after the base set-up so every line the driver logs during the test lands in
        // g_diag.
        clk_time_log_register(capture_diag);
    }

    static uint32_t field(uint32_t id, uint32_t instance = 0, uint32_t index = 0)
    {
        // The output is preset before the read, so a read that returns success without storing
        // anything shows up as this value rather than as a plausible zero.
        uint32_t v = 0xDEADBEEF;
        // Arguments are chip 0, then instance, row id and element index; a nonzero return fails
        // the expectation and names the row in hex.
        EXPECT_EQ(clk_read_reg32_field(0, instance, id, index, &v), 0u) << std::hex << id;
        return v;
    }

    static size_t writes()
    {
        size_t n = 0;
        // accesses() holds reads and writes alike; adding the write flag, which is 0 or 1, counts
        // only the writes.
        for (const calvane_access &a : accesses())
            n += a.write;
        return n;
    }

    static bool has_text(const std::string &text)
    {
        // Whole-line comparison, so a message that carries extra text around the expected words
        // does not match.
        for (const DiagLine &d : g_diag)
            if (d.text == text)
                return true;
        return false;
    }
};

// Rows as the database names them.
constexpr uint32_t kRxBautRate = 0x240005A, kRxCpu10us = 0x240005E, kRxCpu1ms = 0x240005C,
                   kRxRtc25us = 0x2400060, kRx2kDiv = 0x2C00025, kRxPpsWidthDec = 0x240004E,
                   kRxPpsWidthH = 0x2400050, kRxPpsWidthL = 0x2400052, kRxCntDelay = 0x24000A3,
                   kRxChnSel = 0x2C0001C, kRxTypeSel = 0x2400035, kRxRs232En = 0x2400037,
                   kRxSendWait = 0x24000A7, kRxSendStart = 0x24000A9, kRxSendSample = 0x24000AB,
                   kRxSendBitTime = 0x24000AD, kRxSendTxEn = 0x240003B, kRxSendRxEn = 0x240003C;
// Transmit-side rows; like the receive rows above, they are read per channel by passing the
// channel as the instance.
constexpr uint32_t kTxRtc25us = 0x2800024, kTxLineDlyMode = 0x280000A, kTxBautRate = 0x2800022,
                   kTxPpsOutWidth = 0x2800005, kTxTypeSel = 0x2800009, kTxRs232En = 0x280000C,
                   kTxPpsOutEn = 0x2800013, kTxUartOutEn = 0x2800014, kTxPpsSendEn = 0x2800015,
                   kTxUartSendEn = 0x2800016, kTxSendWait = 0x2800018, kTxSendStart = 0x280001A,
                   kTxSendSample = 0x280001C, kTxSendBitTime = 0x280001E, kTxSendTxEn = 0x280000F,
                   kTxSendRxEn = 0x2800010;

// The counts the default record produces below are the clock-3 column of the format table, and its
// last two members reach the receive PPS width high and low rows (279936000 and 37).
const ClkExtTimeInitParam kDefault = {0, 0, 3, 0, 0, 279936000, 37};

TEST_F(ExtTimeTest, DefaultRecordSetsUpAllFourChannels)
{
    // Nonzero first, so that the zeros below are written ones.
    for (uint32_t ch = 0; ch < 4; ++ch) {
        ASSERT_EQ(clk_write_reg32_field(0, ch, kTxLineDlyMode, 0, 1), 0u);
        ASSERT_EQ(clk_write_reg32_field(0, ch, kTxTypeSel, 0, 2), 0u);
        ASSERT_EQ(clk_write_reg32_field(0, ch, kRxTypeSel, 0, 2), 0u);
        ASSERT_EQ(clk_write_reg32_field(0, ch, kTxPpsSendEn, 0, 1), 0u);
    }
    // Must return 0 and, per the next line, log nothing.
    ASSERT_EQ(clk_exttime_set_module_init(0, &kDefault), 0u);
    // The streamed message is evaluated only when the expectation fails, which means g_diag is
    // non-empty, so reading element 0 is in range.
    EXPECT_TRUE(g_diag.empty()) << g_diag[0].text;

    struct Want {
        uint32_t id, value;
        // Rows flagged here are checked only on channels 0 and 1; channels 2 and 3 are checked
        // separately below.
        bool low_channels_only;  // the output enables exist on channels 0 and 1
    };
    const Want want[] = {
        {kRxBautRate, 3038, false},     {kRxCpu10us, 4665, false},
        {kRxCpu1ms, 466559, false},     {kRxRtc25us, 11663, false},
        {kRxPpsWidthDec, 1, false},     {kRxPpsWidthH, 279936000, false},
        {kRxPpsWidthL, 37, false},      {kRxCntDelay, 0x7CA72D8F, false},
        {kRxTypeSel, 0, false},         {kRxRs232En, 1, false},
        {kTxRtc25us, 11663, false},     {kTxLineDlyMode, 0, false},
        {kTxBautRate, 3038, false},     {kTxPpsOutWidth, 0x02, false},
        {kTxTypeSel, 0, false},         {kTxRs232En, 1, false},
        {kTxPpsOutEn, 1, true},         {kTxUartOutEn, 1, true},
        {kTxPpsSendEn, 0, true},        {kTxUartSendEn, 0, true},
    };
    for (uint32_t ch = 0; ch < 4; ++ch) {
        for (const Want &w : want) {
            // Every other row is expected on all four channels.
            if (!w.low_channels_only || ch < 2) {
                EXPECT_EQ(field(w.id, ch), w.value) << "channel " << ch << " row " << std::hex << w.id;
            }
        }
    }
    // On the upper channels the PPS output enable reads 0, and the send enable keeps the 1 written
    // before init, so init writes neither row there.
    for (uint32_t ch = 2; ch < 4; ++ch) {
        EXPECT_EQ(field(kTxPpsOutEn, ch), 0u) << ch;
        EXPECT_EQ(field(kTxPpsSendEn, ch), 1u) << "left alone on channel " << ch;
    }
    // The shared receive rows have one instance and are read at instance 0; 233280 is the clock-3
    // value of the 2k divider.
    EXPECT_EQ(field(kRx2kDiv), 233280u);
    EXPECT_EQ(field(kRxChnSel), 1u);
}

// One row per format: the fields it writes and their values for clocks 0-3.
struct FormatCase {
    const char *name;
    // Takes a channel and an interface clock index 0-3 and returns the setter's result code.
    std::function<uint32_t(uint8_t ch, uint8_t clk)> run;
    // Each row id is paired with the expected value for clocks 0, 1, 2 and 3, indexed by the
    // clock.
    std::vector<std::pair<uint32_t, std::array<uint32_t, 4>>> fields;
};

TEST_F(ExtTimeTest, EachFormatWritesTheCountsOfItsClock)
{
    const FormatCase cases[] = {
        {"tx pps/tod",
         [](uint8_t ch, uint8_t clk) { return clk_exttime_set_tx_ppstod_module(0, ch, clk, 0); },
         {{kTxBautRate, {2441, 2531, 2560, 3038}}, {kTxPpsOutWidth, {2, 2, 2, 2}}}},
        {"rx pps/tod",
         [](uint8_t ch, uint8_t clk) { return clk_exttime_set_rx_ppstod_module(0, ch, clk, 0); },
         {{kRxBautRate, {2441, 2531, 2560, 3038}},
          {kRxCpu10us, {3749, 3887, 3931, 4665}},
          {kRxCpu1ms, {374999, 388799, 393215, 466559}},
          {kRxRtc25us, {9374, 9719, 9829, 11663}},
          {kRx2kDiv, {187500, 194400, 196608, 233280}}}},
        {"rx dcls",
         [](uint8_t ch, uint8_t clk) { return clk_exttime_set_rx_dcls_module(0, ch, clk); },
         {{kRxRtc25us, {9374, 9719, 9829, 11663}},
          {0x2400062, {79, 79, 79, 79}},
          {0x2400064, {81, 81, 81, 81}},
          {0x2400066, {199, 199, 199, 199}},
          {0x2400068, {201, 201, 201, 201}},
          {0x240006A, {319, 319, 319, 319}},
          {0x240006C, {321, 321, 321, 321}},
          {kRx2kDiv, {187500, 194400, 196608, 233280}},
          {kRxCpu1ms, {374999, 388799, 393215, 466559}}}},
        {"rx pr-dcls",
         [](uint8_t ch, uint8_t clk) { return clk_exttime_set_rx_pr_dcls_module(0, ch, clk); },
         {{0x2400070, {9000, 9331, 9437, 11197}},
          {0x2400072, {0x2616, 0x277D, 0x27F0, 0x2F62}},
          {0x2400074, {18375, 19051, 19268, 22861}},
          {0x2400076, {19125, 19829, 20054, 23795}},
          {0x2400078, {27750, 28771, 29098, 34525}},
          {0x240007A, {28500, 29549, 29884, 35459}},
          {0x240006E, {44999, 46655, 47185, 55986}}}},
        {"rx p300",
         [](uint8_t ch, uint8_t clk) { return clk_exttime_set_rx_p300_module(0, ch, clk); },
         {{0x2400080, {374, 388, 392, 466}},
          {0x240007E, {187, 194, 196, 233}},
          {0x240007C, {7688, 7970, 8061, 9564}},
          {0x2400056, {93749, 97199, 98303, 116639}}}},
    };
    for (const FormatCase &c : cases) {
        for (uint8_t clk = 0; clk < 4; ++clk) {
            // A fresh chip for each clock, so a value left by the previous clock cannot satisfy
            // the expectation.
            calvane_model_reset();
            // Every format is run on channel 1.
            ASSERT_EQ(c.run(1, clk), 0u) << c.name << " clock " << int(clk);
            for (const auto &[id, values] : c.fields) {
                // the shared receive block has one instance
                uint32_t instance = CLK_REG_ID_MODULE(id) == 11 ? 0 : 1;
                EXPECT_EQ(field(id, instance), values[clk])
                    << c.name << " clock " << int(clk) << " row " << std::hex << id;
            }
        }
    }
    // No case of any format logs anything.
    EXPECT_TRUE(g_diag.empty());
}

// The board-to-board send path: the receive block sends on channels 2
// and 3, the transmit block on channels 0 and 1.
TEST_F(ExtTimeTest, SendPathCountsGoToTheChannelsThatHaveThem)
{
    // Clock 3 and a final argument of 1 on each call; the receive format runs on channels 2 and 0,
    // the transmit format on channels 3 and 1.
    ASSERT_EQ(clk_exttime_set_rx_ppstod_module(0, 2, 3, 1), 0u);
    ASSERT_EQ(clk_exttime_set_rx_ppstod_module(0, 0, 3, 1), 0u);
    ASSERT_EQ(clk_exttime_set_tx_ppstod_module(0, 3, 3, 1), 0u);
    ASSERT_EQ(clk_exttime_set_tx_ppstod_module(0, 1, 3, 1), 0u);
    // Each entry names the row, the channel it is read on, and its expected value.
    const struct {
        uint32_t id, instance, value;
    } want[] = {
        {kRxSendWait, 2, 9563}, {kRxSendStart, 2, 233}, {kRxSendSample, 2, 466},
        {kRxSendRxEn, 2, 1},    {kRxSendBitTime, 2, 0}, {kRxSendBitTime, 0, 466},
        {kRxSendTxEn, 0, 1},    {kRxSendWait, 0, 0},    {kTxSendBitTime, 3, 466},
        {kTxSendTxEn, 3, 1},    {kTxSendWait, 3, 0},    {kTxSendWait, 1, 9563},
        {kTxSendStart, 1, 233}, {kTxSendSample, 1, 466}, {kTxSendRxEn, 1, 1},
    };
    for (const auto &w : want)
        EXPECT_EQ(field(w.id, w.instance), w.value) << std::hex << w.id << " on " << w.instance;
}

// Copying the high bound into the low one makes init fail at channel 0's receive side with result
// 3, before any other channel is touched.
TEST_F(ExtTimeTest, LowerBoundNotBelowUpperStopsAtChannelZero)
{
    ClkExtTimeInitParam p = kDefault;
    p.rxPpsWidthL = p.rxPpsWidthH;
    EXPECT_EQ(clk_exttime_set_module_init(0, &p), 3u);
    // The logged value is 279936000, the high bound the low one now equals.
    EXPECT_TRUE(has_text("\r\nPara check failed, para : 279936000."));
    EXPECT_TRUE(has_text("set rx module, ret=0x3"));
    EXPECT_TRUE(has_text("rx channel init, ret=0x3"));
    // The failing check comes before the width is written, so the field keeps its reset value of
    // 0.
    EXPECT_EQ(field(kRxPpsWidthH, 0), 0u) << "the width is not written";
    // nothing reached channels 1-3 of either side
    for (const calvane_access &a : accesses()) {
        // Every access of the call, read or write, must lie outside both address windows.
        EXPECT_FALSE(a.addr >= 0x655800 && a.addr < 0x657000) << std::hex << a.addr;
        EXPECT_FALSE(a.addr >= 0x658000 && a.addr < 0x65A000) << std::hex << a.addr;
    }
}

// A clock index of 4 is outside the four clocks the tables cover.
TEST_F(ExtTimeTest, BadClockFailsTheFirstStep)
{
    ClkExtTimeInitParam p = kDefault;
    p.clkIdx = 4;
    EXPECT_EQ(clk_exttime_set_module_init(0, &p), 3u);
    ASSERT_FALSE(g_diag.empty());
    // The check message is the first line logged, ahead of the step and channel lines.
    EXPECT_EQ(g_diag[0].text, "\r\nPara check failed, para : 4.");
    EXPECT_EQ(g_diag[0].tag, "[TIME_EXT_TIME]");
    EXPECT_TRUE(has_text("set rx module, ret=0x3"));
    // The step named here is never reached, so the failure stopped the receive set-up at its first
    // step.
    EXPECT_FALSE(has_text("set rx cnt delay, ret=0x3"));
    EXPECT_EQ(field(kRxBautRate, 0), 0u);
}

// Result 1 for an invalid chip and 2 for a null record, each with one line, and neither call
// reaches the model.
TEST_F(ExtTimeTest, ModuleInitTestsChipAndRecord)
{
    EXPECT_EQ(clk_exttime_set_module_init(32, &kDefault), 1u);
    EXPECT_EQ(clk_exttime_set_module_init(0, nullptr), 2u);
    ASSERT_EQ(g_diag.size(), 2u);
    EXPECT_EQ(g_diag[0].text, CLK_MSG_CHIP_INVALID);
    EXPECT_EQ(g_diag[1].text, CLK_MSG_PTR_NULL);
    EXPECT_EQ(calvane_model_log_count(), 0u);
}

TEST_F(ExtTimeTest, SetterArgumentTests)
{
    struct Case {
        const char *name;
        std::function<uint32_t()> call;
        uint32_t result;
        // When set, the case must log exactly this one line at error level.
        const char *message;  // null: none
        // The number of model writes the call makes, counted even when it fails.
        size_t writes;
    };
    // Some refusals come after a write: transmit type 3 writes its selection and returns 3 without
    // a message; receive type 3 succeeds with two writes; a value of 512 for the P300 start count
    // is refused by the register layer with 0x40 before any write.
    const Case cases[] = {
        {"out width 9.9", [] { return clk_exttime_set_tx_pps_out_width(0, 0, 9, 9); }, 3, nullptr, 0},
        {"out width 9.8", [] { return clk_exttime_set_tx_pps_out_width(0, 0, 9, 8); }, 0, nullptr, 1},
        {"out width high 10", [] { return clk_exttime_set_tx_pps_out_width(0, 0, 10, 0); }, 3,
         "\r\nPara check failed, para : 10.", 0},
        {"tx type 3", [] { return clk_exttime_set_tx_chn_mode(0, 0, 3, 1); }, 3, nullptr, 1},
        {"tx type 4", [] { return clk_exttime_set_tx_chn_mode(0, 0, 4, 1); }, 3,
         "\r\nPara check failed, para : 4.", 0},
        {"rx send counters on channel 1", [] { return clk_exttime_set_rx_send_cnt(0, 1, 1, 1, 1); }, 3,
         "\r\nPara check failed, para : 1.", 0},
        {"tx send counters on channel 2", [] { return clk_exttime_set_tx_send_cnt(0, 2, 1, 1, 1); }, 3,
         "\r\nPara check failed, para : 2.", 0},
        {"rx send counters on channel 3", [] { return clk_exttime_set_rx_send_cnt(0, 3, 1, 1, 1); }, 0,
         nullptr, 3},
        {"output enables on channel 2", [] { return clk_exttime_set_tx_ch_out_enable(0, 2, 1, 0); }, 3,
         "\r\nPara check failed, para : 2.", 0},
        {"rx bit time on channel 2", [] { return clk_exttime_set_rx_d2s_send_bit_time(0, 2, 1); }, 3,
         "\r\nPara check failed, para : 2.", 0},
        {"rx type 3 is P300", [] { return clk_exttime_set_rx_chn_mode(0, 0, 3, 1); }, 0, nullptr, 2},
        {"ptp kind 3", [] { return clk_exttime_set_tx_ptp_trans_en(0, 0, 3, 1); }, 3,
         "\r\nPara check failed, para : 3.", 0},
        {"rx selection 4", [] { return clk_exttime_set_rx_chn_sel(0, 4); }, 3,
         "\r\nPara check failed, para : 4.", 0},
        {"tx rtc clock 4", [] { return clk_exttime_set_tx_rtc_25us_cnt(0, 0, 4); }, 3,
         "\r\nPara check failed, para : 4.", 0},
        {"value wider than its field", [] { return clk_exttime_set_rx_p300_start_cnt(0, 0, 512); }, 64,
         "\r\nCLK_COM_RET_CHK check failed, ret=0x40", 0},
    };
    for (const Case &c : cases) {
        // Model and log are both cleared, so the write count and the message check see only this
        // case.
        calvane_model_reset();
        g_diag.clear();
        EXPECT_EQ(c.call(), c.result) << c.name;
        if (c.message) {
            ASSERT_EQ(g_diag.size(), 1u) << c.name;
            EXPECT_EQ(g_diag[0].text, c.message) << c.name;
            EXPECT_EQ(g_diag[0].level, CLK_LOG_ERR) << c.name;
        } else {
            EXPECT_TRUE(g_diag.empty()) << c.name;
        }
        EXPECT_EQ(writes(), c.writes) << c.name;
    }
    calvane_model_reset();
    // High 9 and low 8 share the width field, high in the upper nibble: 9 << 4 | 8 gives 0x98.
    ASSERT_EQ(clk_exttime_set_tx_pps_out_width(0, 0, 9, 8), 0u);
    EXPECT_EQ(field(kTxPpsOutWidth), 0x98u);
    // Even though the call returns 3, the type selection 3 has been written on channel 2.
    ASSERT_EQ(clk_exttime_set_tx_chn_mode(0, 2, 3, 1), 3u);
    EXPECT_EQ(field(kTxTypeSel, 2), 3u);
    // Receive type 3 sets the P300 enable and clears the RS232 enable on that channel.
    ASSERT_EQ(clk_exttime_set_rx_chn_mode(0, 1, 3, 1), 0u);
    EXPECT_EQ(field(kRxTypeSel, 1), 3u);
    EXPECT_EQ(field(0x240003A, 1), 1u) << "p300_en";
    EXPECT_EQ(field(kRxRs232En, 1), 0u);
}

// A transmit type the block has no format for fails the channel after the
// selection was written; the transmit side of channel 0 is the last touched.
TEST_F(ExtTimeTest, TransmitTypeThreeFailsTheChannel)
{
    // Only the transmit type differs from the default record.
    ClkExtTimeInitParam p = kDefault;
    p.txType = 3;
    EXPECT_EQ(clk_exttime_set_module_init(0, &p), 3u);
    EXPECT_TRUE(has_text("set tx channel mode, ret=0x3"));
    EXPECT_TRUE(has_text("tx channel init, ret=0x3"));
    // The selection is written on channel 0 before that channel fails.
    EXPECT_EQ(field(kTxTypeSel, 0), 3u);
    // Channel 1's receive RS232 enable is still at its reset value of 0.
    EXPECT_EQ(field(kRxRs232En, 1), 0u) << "channel 1 not set up";
}

TEST_F(ExtTimeTest, RegisterFailureIsReportedOnce)
{
    // Every access to this address window fails with code 0x20000.
    calvane_model_fail_range(0x655000, 0x6557FF, 0x20000);
    // The format on channel 0 at clock 0 returns the failure code.
    EXPECT_EQ(clk_exttime_set_rx_dcls_module(0, 0, 0), 0x20000u);
    size_t failed = 0;
    for (const DiagLine &d : g_diag)
        failed += d.text == "\r\nCLK_COM_RET_CHK check failed, ret=0x20000";
    // each of the five channel setters, then the format once
    EXPECT_EQ(failed, 6u);
    // 187500 is the clock-0 value; the shared row lies outside the failing window and is written
    // despite the earlier failures.
    EXPECT_EQ(field(kRx2kDiv), 187500u) << "the shared register is still written";
}

}  // namespace
}  // namespace ticora_test
