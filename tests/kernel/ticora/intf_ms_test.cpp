// Master/slave interface: the mode selection and the I2C, UART and P300
// set-ups from the time-module record, and in SMI mode the compensation
// values with the board's pre-data, the group order of the SMI set-up and
// its interrupt statuses.
#include "ticora_fixture.h"

#include <functional>

extern "C" {
#include "clk_intf_ms.h"
#include "clk_time_pre_data.h"
}

namespace ticora_test {
namespace {

// The clock driver's built-in record.
ClkMsInitParam default_record()
{
    // Entry 0 carries the marker 255 and the compensation {0, 56, 12}. The other two entries hold
    // 254, so with an entry count of 3, entry 0 is the last marked one. Traced through the SMI
    // tests below, sign 0, fraction 56 and integer 12 become 12 << 7 | 56 = 0x638 in both
    // compensation fields.
    ClkMsInitParam r{};
    r.smi[0] = {255, 1, {0, 56, 12}, {0, 56, 12}};
    r.smi[1].id = 254;
    r.smi[2].id = 254;
    r.i2c = {51, 1, 0x60, 0x60};
    r.p300.clkIdx = 2;
    r.p300.jit = {393, 40, 20};
    r.uart = {0, 0, 1, 1};
    return r;
}

constexpr uint32_t kMsBase = 0x62C000;
// Field ids passed to clk_read_reg32_field and clk_write_reg32_field. kCrcErrStatus names the word
// whose bits the SMI interrupt-status tests read and clear.
constexpr uint32_t kModeSel = 0x4800051, kSigComp = 0x48000CB, kSciComp = 0x48000ED,
                   kDmIdCh = 0x48000B8, kSciSendEn = 0x48000C2, kCciSendEn = 0x48000C3,
                   kSmiFreq = 0x48000AF, kSmiBest = 0x48000B0, kSmiThrs = 0x48000B1,
                   kSmiLosSetWin = 0x48000B3, kSmiTxEn = 0x48000AE, kSmiRxEn = 0x48000AD,
                   kCrcErrStatus = 0x4800028, kI2cLosCount = 0x4800066;

class IntfMsTest : public TicoraTest {
protected:
    void SetUp() override
    {
        TicoraTest::SetUp();
        // The driver global is zeroed both before and after each test, so whatever one test stores
        // in it is gone when the next test begins.
        std::memset(&g_stKv6409V2MsIntfData, 0, sizeof(g_stKv6409V2MsIntfData));
        // Driver log lines are collected into g_diag, where the tests match them by text, tag and
        // level.
        clk_time_log_register(capture_diag);
    }

    void TearDown() override
    {
        std::memset(&g_stKv6409V2MsIntfData, 0, sizeof(g_stKv6409V2MsIntfData));
        TicoraTest::TearDown();
    }

    static uint32_t field(uint32_t id, uint32_t index = 0)
    {
        // The 0xDEADBEEF preset shows up in a failed comparison if the read leaves v untouched. A
        // nonzero read result fails the test and prints the field id in hex.
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(clk_read_reg32_field(0, 0, id, index, &v), 0u) << std::hex << id;
        return v;
    }

    static void set(uint32_t id, uint32_t value, uint32_t index = 0)
    {
        // This write goes through the driver rather than poking the model, so it appears in the
        // model's access log and counts in writes() and calvane_model_log_count() until the log is
        // cleared or reset.
        ASSERT_EQ(clk_write_reg32_field(0, 0, id, index, value), 0u) << std::hex << id;
    }

    static size_t writes()
    {
        // Each logged access adds its write flag, so reads add 0 and writes add 1.
        size_t n = 0;
        for (const calvane_access &a : accesses())
            n += a.write;
        return n;
    }

    static std::vector<std::string> texts(uint32_t level)
    {
        // Keeps only the lines of the given level, in logged order. The pre-data test compares
        // them with the expected CLK_LOG_CHECK traces.
        std::vector<std::string> v;
        for (const DiagLine &d : g_diag)
            if (d.level == level)
                v.push_back(d.text);
        return v;
    }

    // The register word holding the SMI interrupt statuses, write-1-to-clear.
    static uint32_t smi_status_addr() { return address_of(kCrcErrStatus); }
};

TEST_F(IntfMsTest, ModeFourConfiguresNothing)
{
    const ClkMsInitParam rec = default_record();
    // Mode 4 lies outside the accepted modes 0 to 3 and returns 3 with the para message and tag.
    // Chip 32 returns 1 and a null record returns 2, and none of the three writes a register.
    EXPECT_EQ(clk_time_ms_set_all_intf_init(0, 4, &rec), 3u);
    ASSERT_GE(g_diag.size(), 1u);
    EXPECT_EQ(g_diag[0].text, "\r\nPara check failed, para : 4.");
    EXPECT_EQ(g_diag[0].tag, "[TIME_INTF_MS]");
    EXPECT_EQ(writes(), 0u);
    EXPECT_EQ(clk_time_ms_set_all_intf_init(32, 0, &rec), 1u);
    EXPECT_EQ(clk_time_ms_set_all_intf_init(0, 0, nullptr), 2u);
    EXPECT_EQ(writes(), 0u);
}

TEST_F(IntfMsTest, DefaultRecordInEachPlainMode)
{
    // Each row pairs a field id with the value that mode's set-up must leave. The rec.i2c values
    // (51, 0x60) come back in mode 0, and the rec.p300.jit values (393, 40, 20) in mode 2.
    struct Case {
        uint8_t mode;
        std::vector<std::pair<uint32_t, uint32_t>> fields;
    };
    const Case cases[] = {
        {0, {{kModeSel, 0}, {0x4800061, 51}, {0x480005D, 1}, {0x4800063, 0x60},
             {0x4800064, 0x60}, {0x480005C, 1}, {0x480005B, 1}, {kI2cLosCount, 705360},
             {0x48000CD, 1}}},
        {1, {{kModeSel, 1}, {0x4800077, 1}, {0x4800078, 0}, {0x4800072, 1},
             {0x4800073, 0}, {0x4800079, 1}, {0x4800074, 1}}},
        {2, {{kModeSel, 2}, {0x4800088, 392}, {0x480008E, 3932}, {0x4800091, 39322},
             {0x480008C, 393216000}, {0x4800087, 100}, {0x4800094, 393},
             {0x4800097, 40}, {0x4800096, 20}, {0x480008A, 0}, {0x480008F, 0},
             {0x4800092, 0}, {0x4800082, 1}, {0x4800083, 1}}},
    };
    const ClkMsInitParam rec = default_record();
    for (const Case &c : cases) {
        // Each mode starts on a fresh model with mode select preset to 3, so reading back 0, 1 or
        // 2 proves the call wrote it.
        calvane_model_reset();
        set(kModeSel, 3);
        EXPECT_EQ(clk_time_ms_set_all_intf_init(0, c.mode, &rec), 0u) << int(c.mode);
        for (const auto &[id, value] : c.fields)
            EXPECT_EQ(field(id), value) << "mode " << int(c.mode) << " row " << std::hex << id;
        // The plain modes leave the SMI compensation at the model's reset value 0.
        EXPECT_EQ(field(kSigComp), 0u) << "no SMI in mode " << int(c.mode);
    }
    // None of the three successful set-ups logs anything.
    EXPECT_TRUE(g_diag.empty());
}

TEST_F(IntfMsTest, P300BadClockWritesZeroCycles)
{
    // The four cycle fields are preset to 7 so that zeroing them on a bad clock index is visible.
    for (uint32_t id : {0x4800088u, 0x480008Eu, 0x4800091u, 0x480008Cu})
        set(id, 7);
    ClkMsP300Param p = default_record().p300;
    p.clkIdx = 5;
    // Clock index 5 has no frequency entry (clk_time_ms_get_p300_freq_data already refuses 4), so
    // the low two bits of the result carry the parameter code 3.
    uint32_t ret = clk_time_ms_set_p300_intf_init(0, &p);
    EXPECT_NE(ret & 3u, 0u);
    EXPECT_EQ(ret & 3u, 3u);
    for (uint32_t id : {0x4800088u, 0x480008Eu, 0x4800091u, 0x480008Cu})
        EXPECT_EQ(field(id), 0u) << std::hex << id;
    EXPECT_EQ(field(0x4800087), 100u) << "the later steps still run";
}

TEST_F(IntfMsTest, P300DelaysAndI2cEnable)
{
    // Sign 1 lands in bit 30 above the magnitude 5, giving 0x40000005 in the transmit field.
    const ClkMsP300Delay dly = {1, 5};
    EXPECT_EQ(clk_time_ms_set_p300_tx_delay(0, &dly), 0u);
    EXPECT_EQ(field(0x480008A), 0x40000005u);
    g_diag.clear();
    // The receive side refuses the same value with 64 and logs it as a CLK_COM_RET_CHK code of
    // 0x40.
    EXPECT_EQ(clk_time_ms_set_p300_rx_delay(0, &dly), 64u) << "signed delay in a 10-bit field";
    ASSERT_EQ(g_diag.size(), 1u);
    EXPECT_EQ(g_diag[0].text, "\r\nCLK_COM_RET_CHK check failed, ret=0x40");
    // With sign 0, the largest 10-bit magnitude, 1023, is written unchanged.
    const ClkMsP300Delay small = {0, 1023};
    EXPECT_EQ(clk_time_ms_set_p300_rx_delay(0, &small), 0u);
    EXPECT_EQ(field(0x480008F), 1023u);
    EXPECT_EQ(clk_time_ms_set_p300_tx_delay(0, nullptr), 2u);

    struct Case {
        uint8_t which, en;
        const char *message;
    } cases[] = {
        {2, 1, "\r\nPara check failed, para : 2."},
        {1, 2, "\r\nPara check failed, para : 2."},
        {2, 3, "\r\nPara check failed, para : 3."},  // the enable is tested first
    };
    // Each bad pair returns 3, logs exactly one para message and writes nothing. When both values
    // are out of range, the message names the enable.
    for (const Case &c : cases) {
        g_diag.clear();
        calvane_model_reset();
        EXPECT_EQ(clk_time_ms_set_i2c_en(0, c.which, c.en), 3u);
        ASSERT_EQ(g_diag.size(), 1u);
        EXPECT_EQ(g_diag[0].text, c.message);
        EXPECT_EQ(writes(), 0u);
    }
}

TEST_F(IntfMsTest, GetModeAndFrequencySets)
{
    // The preset 9 must be replaced by the register value 2.
    uint8_t mode = 9;
    set(kModeSel, 2);
    calvane_model_log_clear();
    EXPECT_EQ(clk_time_ms_get_mode_sel(0, &mode), 0u);
    EXPECT_EQ(mode, 2u);
    EXPECT_EQ(clk_time_ms_get_mode_sel(0, nullptr), 2u);
    ClkMsP300FreqData f{};
    // Clock index 3 gives baud 466 and 466560000 cycles per second. These come from a table rather
    // than registers, so only the mode read is logged.
    EXPECT_EQ(clk_time_ms_get_p300_freq_data(0, 3, &f), 0u);
    EXPECT_EQ(f.bautRate, 466u);
    EXPECT_EQ(f.cycle1s, 466560000u);
    EXPECT_EQ(clk_time_ms_get_p300_freq_data(0, 4, &f), 3u);
    ClkMsSmiFreqData s{};
    // SMI frequency selection 0 gives receive frequency 19 and threshold 356, the same values the
    // SMI set-up writes for an entry with freqSel 0. Selection 2 is refused.
    EXPECT_EQ(clk_time_ms_get_smi_freq_data(0, 0, &s), 0u);
    EXPECT_EQ(s.rxFreq, 19u);
    EXPECT_EQ(s.thrs, 356u);
    EXPECT_EQ(clk_time_ms_get_smi_freq_data(0, 2, &s), 3u);
    EXPECT_EQ(calvane_model_log_count(), 1u) << "only the mode is read";
}

// ---- SMI ----

TEST(CalcCiComp, SignMagnitudeAddition)
{
    // Bit 31 is the sign and bits 0-30 the magnitude. Equal signs add the magnitudes. Different
    // signs subtract the smaller magnitude from the larger and keep the larger one's sign. A zero
    // from equal magnitudes takes the second operand's sign: 5 + 0x80000005 gives 0x80000000,
    // while 0x80000005 + 5 gives 0.
    const struct {
        uint32_t a, b, sum;
    } cases[] = {
        {5, 3, 8},
        {0x80000005, 0x80000003, 0x80000008},
        {5, 0x80000003, 2},
        {3, 0x80000005, 0x80000002},
        {5, 0x80000005, 0x80000000},
        {0x80000005, 5, 0},
        {0x638, 0x80000038, 0x600},
        {0x7FFFFFFF, 1, 0x80000000},  // no saturation: the carry reaches the sign
    };
    for (const auto &c : cases)
        EXPECT_EQ(CalcCiComp(c.a, c.b), c.sum) << std::hex << c.a << " + " << c.b;
}

TEST_F(IntfMsTest, SmiDefaultRecord)
{
    // Every DM id element is preset to 0xFFFFF so that the SMI set-up's zeroing of all 13 elements
    // is observable.
    for (uint32_t i = 0; i < 13; ++i)
        set(kDmIdCh, 0xFFFFF, i);
    // The status word is made write-1-to-clear, so the later peek shows exactly which bits the
    // set-up acknowledged.
    ASSERT_EQ(calvane_model_set_behaviour(smi_status_addr(), CALVANE_W1C, 0, 0), 0);
    // MFAS (bit 16) and loss of signal (bit 15) pending
    calvane_model_poke32(smi_status_addr(), 1u << 16 | 1u << 15);
    const ClkMsInitParam rec = default_record();
    // Mode 3 runs the SMI set-up with entry 0 as the last marked entry. Its frequency selection 1
    // yields kSmiFreq 9, kSmiBest 6 and kSmiThrs 175.
    ASSERT_EQ(clk_time_ms_set_all_intf_init(0, 3, &rec), 0u);
    EXPECT_TRUE(g_diag.empty());

    const std::pair<uint32_t, uint32_t> want[] = {
        {kModeSel, 3},       {kSigComp, 0x638},   {kSciComp, 0x638},
        {kSciSendEn, 0xF},   {kCciSendEn, 0xF},   {kSmiTxEn, 1},
        {kSmiRxEn, 1},       {kSmiFreq, 9},       {kSmiBest, 6},
        {kSmiThrs, 175},     {kSmiLosSetWin, 150000000},
        {0x48000B5, 150000000}, {0x48000B6, 2},  {kI2cLosCount, 705360},
        {0x48000CE, 1},      {0x48000CD, 1},
    };
    for (const auto &[id, value] : want)
        EXPECT_EQ(field(id), value) << std::hex << id;
    for (uint32_t i = 0; i < 13; ++i)
        EXPECT_EQ(field(kDmIdCh, i), 0u) << "element " << i;
    EXPECT_EQ(calvane_model_peek32(smi_status_addr()), 1u << 15) << "only MFAS is cleared";
}

TEST_F(IntfMsTest, SmiPreDataShiftsTheCompensation)
{
    // Each case stores the pre-data, then runs the SMI set-up. Only flag 1 adds the deltas with
    // CalcCiComp: 0x638 + 0x80000038 = 0x600 and 0x638 + 8 = 0x640, each with one CLK_LOG_CHECK
    // trace tagged [CKV2]. Flags 0 and 2 leave 0x638 and log nothing.
    struct Case {
        uint32_t flag, cci_delta, sci_delta, cci, sci;
        std::vector<std::string> traces;
    };
    const Case cases[] = {
        {1, 0x80000038, 8, 0x600, 0x640, {"msCci 0x638->0x600.", "msSci 0x638->0x640."}},
        {2, 0x80000038, 8, 0x638, 0x638, {}},
        {0, 0x80000038, 8, 0x638, 0x638, {}},
    };
    const ClkMsInitParam rec = default_record();
    for (const Case &c : cases) {
        // Each case gets a fresh model, and the diag lines are cleared after the pre-data call so
        // that only the set-up's own traces are compared.
        calvane_model_reset();
        const ClkMsIntfPreData pre = {c.flag, c.cci_delta, c.sci_delta};
        ASSERT_EQ(clk_time_intf_ms_set_pre_data(&pre), 0u);
        g_diag.clear();
        ASSERT_EQ(clk_time_ms_set_smi_intf_init(0, &rec, 3), 0u) << c.flag;
        EXPECT_EQ(field(kSigComp), c.cci) << c.flag;
        EXPECT_EQ(field(kSciComp), c.sci) << c.flag;
        EXPECT_EQ(texts(CLK_LOG_CHECK), c.traces) << c.flag;
        for (const DiagLine &d : g_diag)
            EXPECT_EQ(d.tag, "[CKV2]");
    }
}

TEST_F(IntfMsTest, SmiLastMarkedEntrySuppliesTheValues)
{
    ClkMsInitParam rec = default_record();
    // Entry 2 becomes the last marked entry. Sign 1, fraction 3 and integer 2 give 0x80000000 | 2
    // << 7 | 3 = 0x80000103. Integer 0xFFFFFF with fraction 0x7F fills the 31 magnitude bits as
    // 0x7FFFFFFF.
    rec.smi[2] = {255, 0, {1, 3, 2}, {0, 0x7F, 0xFFFFFF}};
    ASSERT_EQ(clk_time_ms_set_smi_intf_init(0, &rec, 3), 0u);
    EXPECT_EQ(field(kSigComp), 0x80000103u);
    EXPECT_EQ(field(kSciComp), 0x7FFFFFFFu);
    // entry 2's frequency selection 0
    EXPECT_EQ(field(kSmiFreq), 19u);
    EXPECT_EQ(field(kSmiBest), 11u);
    EXPECT_EQ(field(kSmiThrs), 356u);

    // only the entries counted are scanned
    calvane_model_reset();
    // With a count of 2 the scan stops before entry 2, so entry 0 again supplies 0x638 and
    // frequency selection 1.
    ASSERT_EQ(clk_time_ms_set_smi_intf_init(0, &rec, 2), 0u);
    EXPECT_EQ(field(kSigComp), 0x638u);
    EXPECT_EQ(field(kSmiFreq), 9u);

    // no marked entry: zero values and set 0
    calvane_model_reset();
    // With both markers gone, the preset 0x1111 is overwritten with 0 and frequency selection 0
    // gives kSmiFreq 19.
    rec.smi[0].id = rec.smi[2].id = 254;
    set(kSigComp, 0x1111);
    ASSERT_EQ(clk_time_ms_set_smi_intf_init(0, &rec, 3), 0u);
    EXPECT_EQ(field(kSigComp), 0u);
    EXPECT_EQ(field(kSmiFreq), 19u);
}

TEST_F(IntfMsTest, SmiBadFrequencySelectionStopsAfterTheFirstGroup)
{
    ClkMsInitParam rec = default_record();
    rec.smi[0].freqSel = 2;
    // Frequency selection 2 is refused with 3 and the para message, and neither the LOS window nor
    // the compensation is written.
    EXPECT_EQ(clk_time_ms_set_smi_intf_init(0, &rec, 3), 3u);
    ASSERT_FALSE(g_diag.empty());
    EXPECT_EQ(g_diag[0].text, "\r\nPara check failed, para : 2.");
    EXPECT_EQ(field(kSmiLosSetWin), 0u);
    EXPECT_EQ(field(kSigComp), 0u);
}

TEST_F(IntfMsTest, SmiFailingGroupStopsTheLaterOnes)
{
    // The preset 5 in every DM id element survives, showing that the group that zeroes the ids
    // never ran.
    for (uint32_t i = 0; i < 13; ++i)
        set(kDmIdCh, 5, i);
    const uint32_t los = address_of(kSmiLosSetWin);
    // Every access to the four bytes of the LOS set window fails with 0x20000, which the set-up
    // returns unchanged.
    calvane_model_fail_range(los, los + 3, 0x20000);
    const ClkMsInitParam rec = default_record();
    EXPECT_EQ(clk_time_ms_set_smi_intf_init(0, &rec, 3), 0x20000u);
    // Faults are cleared before the reads, so the checks see the model's contents rather than
    // injected failures.
    calvane_model_clear_faults();
    EXPECT_EQ(field(0x48000B5), 150000000u) << "group 2 runs to its end";
    EXPECT_EQ(field(0x48000CD), 1u);
    EXPECT_EQ(field(kSigComp), 0u);
    EXPECT_EQ(field(kDmIdCh, 12), 5u);
    EXPECT_EQ(field(kCciSendEn), 0u);
    EXPECT_EQ(field(kSmiTxEn), 0u);
}

TEST_F(IntfMsTest, SmiEntryCountAboveThreeIsRefused)
{
    const ClkMsInitParam rec = default_record();
    // An entry count above 3, including 0xFFFFFFFF, is refused with 3 before any register access.
    // A null record returns 2 and chip 32 returns 1, also without any access.
    EXPECT_EQ(clk_time_ms_set_smi_intf_init(0, &rec, 4), 3u);
    ASSERT_EQ(g_diag.size(), 1u);
    EXPECT_EQ(g_diag[0].text, "\r\nPara check failed, para : 4.");
    EXPECT_EQ(calvane_model_log_count(), 0u) << "nothing read or written";
    EXPECT_EQ(clk_time_ms_set_smi_intf_init(0, &rec, 0xFFFFFFFF), 3u);
    EXPECT_EQ(clk_time_ms_set_smi_intf_init(0, nullptr, 3), 2u);
    EXPECT_EQ(clk_time_ms_set_smi_intf_init(32, &rec, 3), 1u);
    EXPECT_EQ(calvane_model_log_count(), 0u);
}

TEST_F(IntfMsTest, SmiSetters)
{
    // Element index 13 lies past elements 0-12 and is refused.
    EXPECT_EQ(clk_time_ms_set_smi_send_ts_dm_id_ch(0, 13, 0), 3u);
    EXPECT_EQ(g_diag.back().text, "\r\nPara check failed, para : 13.");
    EXPECT_EQ(clk_time_ms_set_smi_send_ts_dm_id_ch(0, 5, 0x1234), 0u);
    // Only element 5 changes; its neighbour, element 4, stays 0.
    EXPECT_EQ(field(kDmIdCh, 5), 0x120u);
    EXPECT_EQ(field(kDmIdCh, 4), 0u);

    set(kCciSendEn, 0x9);
    // Type 1 addresses kCciSendEn. Clearing bit 3 of the preset 0x9 leaves 0x1, setting bit 1 then
    // gives 0x3, and kSciSendEn stays 0.
    EXPECT_EQ(clk_time_ms_set_smi_ci_send_en(0, 1, 3, 0), 0u);
    EXPECT_EQ(clk_time_ms_set_smi_ci_send_en(0, 1, 1, 1), 0u);
    EXPECT_EQ(field(kCciSendEn), 0x3u);
    EXPECT_EQ(field(kSciSendEn), 0u);
    // Type 2, bit 4 and enable 2 are each out of range and each is refused with 3.
    for (auto args : {std::array<uint8_t, 3>{2, 0, 1}, {0, 4, 1}, {0, 0, 2}})
        EXPECT_EQ(clk_time_ms_set_smi_ci_send_en(0, args[0], args[1], args[2]), 3u);

    // a failed read starts from 0
    set(kSciSendEn, 0xC);
    // Only the first access, the read, fails. The setter still writes, starting from 0, so the
    // preset 0xC is lost and only bit 0 remains.
    calvane_model_fail_nth(1, 0x20000);
    EXPECT_EQ(clk_time_ms_set_smi_ci_send_en(0, 0, 0, 1), 0u);
    EXPECT_EQ(field(kSciSendEn), 0x1u);

    const ClkCiComp comp = {1, 0x7F, 0x1000000};  // integer beyond 24 bits dropped
    // Sign 1 goes to bit 31 and fraction 0x7F to the low 7 bits. The integer's bit 24 falls
    // outside the field, leaving 0x8000007F.
    EXPECT_EQ(clk_time_ms_set_smi_cci_comp(0, &comp), 0u);
    EXPECT_EQ(field(kSigComp), 0x8000007Fu);
    EXPECT_EQ(clk_time_ms_set_smi_sci_comp(0, nullptr), 2u);
}

TEST_F(IntfMsTest, SmiInterruptStatusIsReadAndCleared)
{
    const uint32_t addr = smi_status_addr();
    ASSERT_EQ(calvane_model_set_behaviour(addr, CALVANE_W1C, 0, 0), 0);
    // Status bits 0-14 and bit 16 are pending.
    calvane_model_poke32(addr, 0x7FFF | 1u << 16);
    uint32_t out = 0;
    // Index 0 returns bits 0-14 as 0x7FFF and clears them by writing exactly those bits back, so
    // bit 16 stays pending.
    EXPECT_EQ(clk_time_ms_get_smi_int_status(0, 0, &out), 0u);
    EXPECT_EQ(out, 0x7FFFu);
    EXPECT_EQ(calvane_model_peek32(addr), 1u << 16);
    const std::vector<calvane_access> log = accesses();
    // The model logs one read and one write, in that order.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].write, 1u);
    EXPECT_EQ(log[1].value, 0x7FFFu) << "the other statuses are written as 0";

    // Index 2 reports bit 16 as 1 and clears it, emptying the word. Index 12 is out of range, and
    // a null output returns 2.
    EXPECT_EQ(clk_time_ms_get_smi_int_status(0, 2, &out), 0u);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(calvane_model_peek32(addr), 0u);
    EXPECT_EQ(clk_time_ms_get_smi_int_status(0, 12, &out), 3u);
    EXPECT_EQ(clk_time_ms_get_smi_int_status(0, 0, nullptr), 2u);
}

}  // namespace
}  // namespace ticora_test
