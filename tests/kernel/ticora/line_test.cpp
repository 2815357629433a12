// Line block: its register operations on the chip model started from the
// reset values (the operations' vectors, the field rows they address, the
// read-modify-writes after a failed read), and the channel start-up in the
// two board scenes.
#include "ticora_fixture.h"

#include <functional>

extern "C" {
#include "clk_line.h"
}

namespace ticora_test {
namespace {

// Marks a vector whose call must leave no write in the access log; that vector's field id and
// index are then unused.
constexpr uint32_t kNoWrite = 0xFFFFFFFF;

// Fields as the database names them.
constexpr uint32_t kLineMode = 0x3C00086, kSendMode = 0x3C00088, kRecMode = 0x3C00090,
                   kSciDmEn = 0x3C000A0, kCciDmEn = 0x3C000A8, kSendMDmId = 0x3C000B0,
                   kSendNDmId = 0x3C000B1, kI2cChnEn = 0x3C000B3, kSigMultiSel = 0x3C000B5,
                   kSigAddr0 = 0x3C000B7, kSigAddr4 = 0x3C000BC, kLineSigComp = 0x3C000C0,
                   kMulAddr2 = 0x3C000C4, kMultiComp1 = 0x3C000C9, kAddrSel3 = 0x3C000D3,
                   kSubfrm0 = 0x3C000D5, kI2cOdSel = 0x3C000F5, kSpeed0 = 0x3C000FC,
                   kSpeed4 = 0x3C00101, kModu5mChnEn = 0x3C00120, kModuLowLimit = 0x3C00129,
                   kModuHighLimit = 0x3C0012A, kModuLowLevel = 0x3C0012C,
                   kModuHighLevel = 0x3C0012D, kModuLosSetWin = 0x3C00133,
                   kModuBigerrHis = 0x3C00139, kModuMidErrCnt = 0x3C00140,
                   kP300BaudRate = 0x3C00148, kP300PtSel = 0x3C00149, kP300TxDelay = 0x3C0014B,
                   kP300Idle = 0x3C0021A, kP300TxEn = 0x3C00144, kSmiChnEn = 0x3C00157,
                   kLineSmiFreq = 0x3C00159, kLineSmiBest = 0x3C0015A, kLineSmiThrs = 0x3C0015B,
                   kSmiSendDmId = 0x3C00162, kSmiRecHis = 0x3C00164, kSmiRecCh3 = 0x3C0016C,
                   kM38ChnEn = 0x3C001C8, kM38LowLimit = 0x3C001CA, kM38HighLevel = 0x3C001CD,
                   kM38CciId3 = 0x3C001D9, kM38DemoduEn = 0x3C001ED, kLineSciComp = 0x3C00212;

// Places a compensation integer above the 7 fraction bits, as the setters do with ClkCiComp. For
// example, packed(5375000) is 5375000 << 7 with sign and fraction 0.
constexpr uint32_t packed(uint32_t integer) { return integer << 7; }

class LineTest : public TicoraTest {
protected:
    void SetUp() override
    {
        TicoraTest::SetUp();
        clk_time_log_register(capture_diag);
        // The model is loaded before the channel table is saved. The hooks and the version 1.0
        // integer 2875000 are reset because a test that registers the USM hook leaves its value
        // behind in g_clkLineI2cChannCompV10.
        start_from_reset_values();
        // clk_time_line_update_i2c_chann_sigle writes into this table, so it is saved here and
        // copied back in TearDown.
        std::memcpy(saved_rows_, g_stClkLineI2cChann, sizeof saved_rows_);
        g_pClkGetUsmI2cChannCompFunc = nullptr;
        g_pClkGetWendleNpChanFunc = nullptr;
        g_clkLineI2cChannCompV10 = {0, 0, 2875000};
    }

    void TearDown() override
    {
        std::memcpy(g_stClkLineI2cChann, saved_rows_, sizeof saved_rows_);
        g_pClkGetUsmI2cChannCompFunc = nullptr;
        g_clkLineI2cChannCompV10 = {0, 0, 2875000};
        TicoraTest::TearDown();
    }

    static uint32_t field(uint32_t id, uint32_t index = 0)
    {
        uint32_t v = 0xDEADBEEF;
        // The 0xDEADBEEF preset shows up in a failed comparison if the read leaves v untouched.
        EXPECT_EQ(clk_read_reg32_field(0, 0, id, index, &v), 0u) << std::hex << id;
        return v;
    }

    static void set(uint32_t id, uint32_t value, uint32_t index = 0)
    {
        // Writes the field straight into the model word with peek and poke, keeping the other
        // bits. Presets made this way are not logged and do not count in writes().
        calvane_model_poke32(address_of(id, 0, index),
                             (calvane_model_peek32(address_of(id, 0, index)) &
                              ~(mask(id) << CLK_ROW_POS(&row_of(id)))) |
                                 value << CLK_ROW_POS(&row_of(id)));
    }

    static uint32_t mask(uint32_t id)
    {
        // A 32-bit field gets an all-ones mask without shifting 1 by 32.
        uint32_t bits = CLK_ROW_BITS(&row_of(id));
        return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    }

    static size_t writes()
    {
        size_t n = 0;
        // Each logged access adds its write flag, so only writes are counted.
        for (const calvane_access &a : accesses())
            n += a.write;
        return n;
    }

    static bool logged(const std::string &text)
    {
        // Returns true if any captured line matches the text exactly, wherever it was logged.
        for (const DiagLine &d : g_diag)
            if (d.text == text)
                return true;
        return false;
    }

    // Holds the copy of g_stClkLineI2cChann taken in SetUp and written back in TearDown.
    ClkLineI2cChannCfg saved_rows_[CLK_LINE_CHANNELS];
};

// The model starts where the chip does, so read-modify-writes keep the
// reset values of the other fields.
TEST_F(LineTest, ChipModelStartsFromTheResetValues)
{
    EXPECT_EQ(calvane_model_peek32(0x628000 + 0x3DC), 0x19191919u);  // I2C speeds 25
    EXPECT_EQ(calvane_model_peek32(0x628000 + 0x3E0), 0x00191919u);
    EXPECT_EQ(calvane_model_peek32(0x628000 + 0x468), 0x1E0Cu);      // limits 12, 30
    EXPECT_EQ(calvane_model_peek32(0x628000 + 0x46C), 0x1513u);      // levels 19, 21
    EXPECT_EQ(calvane_model_peek32(0x628000 + 0x9D4), 0x1210170Au);  // 10, 23, 16, 18
    EXPECT_EQ(calvane_model_peek32(0x628000 + 0x268), 0x06666666u);  // subframes 6
    EXPECT_EQ(calvane_model_peek32(0x628000 + 0xA88), 1000u);
    EXPECT_EQ(calvane_model_peek32(0x628000 + 0xA1C), 388800u);
    EXPECT_EQ(calvane_model_peek32(0x624800 + 4), 4096u) << "FLEXM_PHY_FD_BASE_PRD, bits 0-31";
    EXPECT_EQ(calvane_model_peek32(0x622800 + 0x24), 0u) << "0 elsewhere";
    EXPECT_EQ(calvane_model_log_count(), 0u) << "not logged";

    // Type 0, channel 5 sets byte 1 of the word at 0x3E0 from 25 to 40 (0x28). Bytes 0 and 2 keep
    // their reset value 25, giving 0x00192819.
    ASSERT_EQ(clk_time_line_set_i2c_speed(0, 0, 5, 40), 0u);
    EXPECT_EQ(calvane_model_peek32(0x628000 + 0x3E0), 0x00192819u);
    uint32_t prd[2] = {};
    // The two-word read returns word 0 as 0 and the reset value 4096 in word 1.
    EXPECT_EQ(clk_read_reg_field(0, 0, 0x4400000, 0, prd), 0u);
    EXPECT_EQ(prd[0], 0u);
    EXPECT_EQ(prd[1], 4096u);
}

// ---- register operations ----

struct Vector {
    const char *what;
    std::function<void()> before;  // chip state the case needs (not logged)
    // Runs the operation and returns the code that is compared with result.
    std::function<uint32_t()> call;
    uint32_t result;
    uint32_t id, index, value;  // the field afterwards; kNoWrite: nothing written
};

TEST_F(LineTest, OperationVectors)
{
    // Used where a vector needs no preset.
    const auto none = [] {};
    // The level vectors rely on the reset limits. For 5 MHz, a high level up to 30 and a low level
    // down to 12 pass; for 38 MHz, up to 23 and down to 10. A high level below the low one is
    // refused with 3.
    const Vector vectors[] = {
        {"send mode 4 is written as 1", none,
         [] { return clk_time_line_set_send_mode(0, 2, 4); }, 0, kSendMode + 2, 0, 1},
        {"send mode 5", none, [] { return clk_time_line_set_send_mode(0, 2, 5); }, 3, 0, 0,
         kNoWrite},
        {"send mode on channel 7", none, [] { return clk_time_line_set_send_mode(0, 7, 0); },
         3, 0, 0, kNoWrite},
        {"multi 0 on channel 5 clears bit 2", [] { set(kSigMultiSel, 0xF); },
         [] { return clk_time_line_set_i2c_sig_multi_sel(0, 5, 0); }, 0, kSigMultiSel, 0, 0xB},
        {"multi 1 on channel 2 sets bit 2", none,
         [] { return clk_time_line_set_i2c_sig_multi_sel(0, 2, 1); }, 0, kSigMultiSel, 0, 0x4},
        {"multi channel 4", none, [] { return clk_time_line_set_i2c_sig_multi_sel(0, 4, 1); },
         3, 0, 0, kNoWrite},
        {"multi channel 3 enable sets bit 6", none,
         [] { return clk_time_line_set_i2c_chn_en(0, 1, 3, 1); }, 0, kI2cChnEn, 0, 0x40},
        {"single channel 6 disable", [] { set(kI2cChnEn, 0x7F); },
         [] { return clk_time_line_set_i2c_chn_en(0, 0, 6, 0); }, 0, kI2cChnEn, 0, 0x3F},
        {"multi channel 4 enable", none, [] { return clk_time_line_set_i2c_chn_en(0, 1, 4, 1); },
         3, 0, 0, kNoWrite},
        {"all multi channels: bits 0-3", none,
         [] { return clk_time_line_set_all_i2c_chn_en(0, 1, 1); }, 0, kI2cChnEn, 0, 0xF},
        {"all single channels off", [] { set(kI2cChnEn, 0x7F); },
         [] { return clk_time_line_set_all_i2c_chn_en(0, 0, 0); }, 0, kI2cChnEn, 0, 0},
        {"SMI id 0xABCDEF", none,
         [] { return clk_time_line_set_smi_send_ts_dm_id(0, 11, 0xABCDEF); }, 0, kSmiSendDmId,
         11, 0xABCDF},
        {"SMI id element 12", none,
         [] { return clk_time_line_set_smi_send_ts_dm_id(0, 12, 1); }, 3, 0, 0, kNoWrite},
        {"5 MHz levels inside limits 30 and 12", none,
         [] { return clk_time_line_set_modu_5m_level(0, 22, 13); }, 0, kModuLowLevel, 0, 13},
        {"5 MHz high level above the limit", none,
         [] { return clk_time_line_set_modu_5m_level(0, 31, 19); }, 3, 0, 0, kNoWrite},
        {"5 MHz low level below the limit", none,
         [] { return clk_time_line_set_modu_5m_level(0, 21, 11); }, 3, 0, 0, kNoWrite},
        {"5 MHz high below low", none,
         [] { return clk_time_line_set_modu_5m_level(0, 19, 21); }, 3, 0, 0, kNoWrite},
        {"38 MHz levels inside limits 23 and 10", none,
         [] { return clk_time_line_set_modu_38m_level(0, 23, 10); }, 0, kM38HighLevel, 0, 23},
        {"38 MHz high level above the limit", none,
         [] { return clk_time_line_set_modu_38m_level(0, 24, 16); }, 3, 0, 0, kNoWrite},
        {"P300 delay sign 1", none, [] { return clk_time_line_set_p300_tx_delay(0, 1, 100); },
         0, kP300TxDelay, 0, 0x40000064},
        {"P300 delay sign 2 is too wide", none,
         [] { return clk_time_line_set_p300_tx_delay(0, 2, 100); }, 64, 0, 0, kNoWrite},
        {"P300 PT select 2 is too wide", none,
         [] { return clk_time_line_set_p300_pt_sel(0, 2); }, 64, 0, 0, kNoWrite},
        {"receive-ts history clears with 0xFFF", [] { set(kSmiRecHis, 0x5, 4); },
         [] {
             // out starts at 9 so that an unwritten output fails the check.
             uint8_t out = 9;
             uint32_t ret = clk_time_line_get_smi_rec_ts_dm_id_his(0, 4, 2, &out);
             // A nonzero driver result is passed through. Otherwise the vector returns 0 only if
             // bit 2 of the preset 0x5 came back as 1, and 99 makes the comparison fail.
             return ret ? ret : out == 1 ? 0u : 99u;
         },
         0, kSmiRecHis, 4, 0xFFF},
        {"multi address 2, index 15", none,
         [] { return clk_time_line_set_i2c_multi_addr(0, 2, 15, 0x21, 1); }, 0, kMulAddr2, 15,
         0xA1},
        {"multi address index 16", none,
         [] { return clk_time_line_set_i2c_multi_addr(0, 2, 16, 0x21, 1); }, 3, 0, 0, kNoWrite},
        {"subframe count 8", none,
         [] { return clk_time_line_set_i2c_rd_subfrm_num(0, 0, 0, 8); }, 3, 0, 0, kNoWrite},
        {"38 MHz demodulation bit 1", none,
         [] { return clk_time_line_set_demodu_38m_npps_en(0, 1, 1); }, 0, kM38DemoduEn, 0, 2},
        {"line mode 7 writes 3", none, [] { return clk_time_line_set_line_mode(0, 7); }, 0,
         kLineMode, 0, 3},
        {"chip 32", none, [] { return clk_time_line_set_i2c_od_en(32, 1); }, 1, 0, 0,
         kNoWrite},
        {"null compensation", none,
         [] { return clk_time_line_set_i2c_sig_comp(0, 9, nullptr); }, 2, 0, 0, kNoWrite},
    };
    for (const Vector &v : vectors) {
        SCOPED_TRACE(v.what);
        // Each vector starts from the reset values, so no preset or write carries over to the next
        // vector.
        start_from_reset_values();
        v.before();
        // Examples from the table: multi select on channel 5 clears bit 2 of the preset 0xF,
        // leaving 0xB. Address 0x21 with flag 1 is stored as 0x21 | 0x80 = 0xA1. P300 sign 1 with
        // 100 gives 0x40000064.
        EXPECT_EQ(v.call(), v.result);
        if (v.value == kNoWrite)
            EXPECT_EQ(writes(), 0u);
        else
            EXPECT_EQ(field(v.id, v.index), v.value);
    }
}

TEST_F(LineTest, ReceiveModeLimitsPerChannel)
{
    // Channels 0-1 accept receive modes up to 3, channels 2-5 up to 2, and channel 6 only up to 1.
    // One above the limit is refused with 3 and no write, and channel 7 is refused outright.
    const uint8_t limit[CLK_LINE_CHANNELS] = {3, 3, 2, 2, 2, 2, 1};  // highest mode
    for (uint8_t ch = 0; ch < CLK_LINE_CHANNELS; ++ch) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(clk_time_line_set_rec_mode(0, ch, limit[ch]), 0u);
        EXPECT_EQ(field(kRecMode + ch), limit[ch]);
        uint8_t out = 0;
        EXPECT_EQ(clk_time_line_get_rec_mode(0, ch, &out), 0u);
        EXPECT_EQ(out, limit[ch]);
        // Clearing the log here lets writes() count only the refused call.
        calvane_model_log_clear();
        EXPECT_EQ(clk_time_line_set_rec_mode(0, ch, limit[ch] + 1), 3u);
        EXPECT_EQ(writes(), 0u);
    }
    EXPECT_EQ(clk_time_line_set_rec_mode(0, 7, 0), 3u);
}

TEST_F(LineTest, LevelsWithinLimitsWriteBothLevelsAfterTheChecks)
{
    // The limits are the chip's reset values, 30 and 12.
    EXPECT_EQ(field(kModuHighLimit), 30u);
    EXPECT_EQ(field(kModuLowLimit), 12u);
    // With the log cleared, exactly two writes must follow. Both limit checks only read, and the
    // two level fields are written after them.
    calvane_model_log_clear();
    EXPECT_EQ(clk_time_line_set_modu_5m_level(0, 21, 19), 0u);
    EXPECT_EQ(field(kModuLowLevel), 19u);
    EXPECT_EQ(field(kModuHighLevel), 21u);
    EXPECT_EQ(writes(), 2u);

    // Limits moved first let wider levels through.
    EXPECT_EQ(clk_time_line_set_modu_5m_limit(0, 40, 5), 0u);
    EXPECT_EQ(clk_time_line_set_modu_5m_level(0, 40, 5), 0u);
    EXPECT_EQ(field(kModuHighLevel), 40u);
    EXPECT_EQ(field(kModuLowLevel), 5u);
}

TEST_F(LineTest, BigErrorHistoryGivesTheChannelsBit)
{
    set(kModuBigerrHis, 0x8);
    uint8_t out = 0;
    // The channel's bit is returned in place, 8 for channel 3, not shifted down to 1. Channel 2
    // reads 0, channel 6 is refused with 3, and a null output returns 2.
    EXPECT_EQ(clk_time_line_get_modu_5m_bigerr_his(0, 3, &out), 0u);
    EXPECT_EQ(out, 8);
    EXPECT_EQ(clk_time_line_get_modu_5m_bigerr_his(0, 2, &out), 0u);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(clk_time_line_get_modu_5m_bigerr_his(0, 6, &out), 3u);
    EXPECT_EQ(clk_time_line_get_modu_5m_bigerr_his(0, 3, nullptr), 2u);
}

// Each operation addresses the field the block's map gives (offset in the
// module, lowest bit, width, elements), including the groups whose fields
// skip a register row and the multi-address channels on hardware channel 2k.
TEST_F(LineTest, OperationsWriteTheFieldsOfTheMap)
{
    // Each case names a map row and the call that writes it. It lists the row's offset, lowest
    // bit, width and element count, and the element and value the call must leave.
    struct Case {
        const char *field;
        std::function<uint32_t()> call;
        uint32_t offset, pos, bits, elements, index, value;
    };
    // Sign 1, fraction 3 and integer 100 pack to 0x80000000 | 100 << 7 | 3 = 0x80003203 in every
    // compensation row.
    const ClkCiComp comp = {1, 3, 100};
    const Case cases[] = {
        {"send_mode_chn6", [] { return clk_time_line_set_send_mode(0, 6, 2); }, 0xD0, 12, 2, 1,
         0, 2},
        {"chn_mode_sel3", [] { return clk_time_line_set_chn_mode_sel(0, 3, 2); }, 0xD8, 6, 2, 1,
         0, 2},
        {"send_sci_dm_en_ch4", [] { return clk_time_line_set_send_sci_dm_en(0, 1, 2, 5); },
         0xDC, 16, 4, 1, 0, 5},
        {"send_cci_dm_en_ch6", [] { return clk_time_line_set_send_cci_dm_en(0, 0, 6, 9); },
         0xE0, 24, 4, 1, 0, 9},
        {"i2c_send_n_dm_id_cfg", [] { return clk_time_line_set_i2c_send_npps_domain(0, 3, 7); },
         0xE4, 16, 16, 4, 3, 7},
        {"i2c_send_m_dm_id_cfg", [] { return clk_time_line_set_i2c_send_mpps_domain(0, 2, 9); },
         0xE4, 0, 16, 4, 2, 9},
        {"i2c_sig_addr_3", [] { return clk_time_line_set_i2c_sig_addr(0, 3, 0x12, 1); }, 0xFC,
         24, 8, 1, 0, 0x92},
        {"i2c_sig_addr_4", [] { return clk_time_line_set_i2c_sig_addr(0, 4, 0x12, 0); }, 0x100,
         0, 8, 1, 0, 0x12},
        {"i2c_sig_comp", [comp] { return clk_time_line_set_i2c_sig_comp(0, 6, &comp); }, 0x104,
         0, 32, 7, 6, 0x80000000u | 100u << 7 | 3},
        {"i2c_multi_comp_1", [comp] { return clk_time_line_set_i2c_multi_comp(0, 1, 15, &comp); },
         0x1A0, 0, 32, 16, 15, 0x80000000u | 100u << 7 | 3},
        {"i2c_addr_sel_3", [] { return clk_time_line_set_i2c_rd_addr_sel(0, 3, 5); }, 0x264, 16,
         16, 1, 0, 0x20},
        {"i2c_rd_subfrm_num_2", [] { return clk_time_line_set_i2c_rd_subfrm_num(0, 1, 1, 3); },
         0x268, 8, 3, 1, 0, 3},
        {"i2c_mast_ctrl_en", [] { return clk_time_line_set_i2c_mast_ctrl_en(0, 1); }, 0x3D8, 4,
         1, 1, 0, 1},
        {"i2c_nod_nack_mod", [] { return clk_time_line_set_i2c_nod_nack_mode(0, 1); }, 0x3D8, 5,
         1, 1, 0, 1},
        {"i2c6_speed", [] { return clk_time_line_set_i2c_speed(0, 1, 3, 40); }, 0x3E0, 16, 8, 1,
         0, 40},
        {"i2c3_speed", [] { return clk_time_line_set_i2c_speed(0, 0, 3, 41); }, 0x3DC, 24, 8, 1,
         0, 41},
        {"modu_5m8k_n", [] { return clk_time_line_set_modu_5m_8k_period(0, 9); }, 0x45C, 15, 4,
         1, 0, 9},
        {"modu_5m8k_thrs", [] { return clk_time_line_set_modu_5m_8k_thrs(0, 0x7FFF); }, 0x45C, 0,
         15, 1, 0, 0x7FFF},
        {"modu_bigvld", [] { return clk_time_line_set_modu_5m_bigvld(0, 0xFFFF); }, 0x470, 0, 16,
         1, 0, 0xFFFF},
        {"modu_los_clr_cnt", [] { return clk_time_line_set_modu_5m_los_clr(0, 9, 77); }, 0x47C,
         28, 4, 1, 0, 9},
        {"modu_los_clr_win", [] { return clk_time_line_set_modu_5m_los_clr(0, 9, 77); }, 0x47C,
         0, 28, 1, 0, 77},
        {"p300_n_cfg", [] { return clk_time_line_set_p300_tx_num(0, 200); }, 0x4E4, 8, 8, 1, 0,
         200},
        {"baud_rate_cfg", [] { return clk_time_line_set_p300_baud_rate(0, 511); }, 0x4E4, 16, 9,
         1, 0, 511},
        {"p300_tx_snap_n_cfg", [] { return clk_time_line_set_p300_tx_snap_num(0, 255); }, 0x4EC,
         0, 8, 1, 0, 255},
        {"p300_tx_idle_cfg", [] { return clk_time_line_set_p300_idle(0, 1023); }, 0xA88, 0, 10,
         1, 0, 1023},
        {"smi_thrs_cfg", [] { return clk_time_line_set_smi_thrs(0, 6, 511); }, 0x504, 16, 9, 7,
         6, 511},
        {"smi_los_clr_cnt", [] { return clk_time_line_set_smi_los_clr(0, 2, 5000); }, 0x524, 28,
         4, 1, 0, 2},
        {"modu38m_cci3_id", [] { return clk_time_line_set_modu_38m_mpps_cci_id(0, 3, 0xBEEF); },
         0x9E4, 16, 16, 1, 0, 0xBEEF},
        {"modu38m_sci2_id", [] { return clk_time_line_set_modu_38m_npps_sci_id(0, 2, 0x1234); },
         0x9DC, 0, 16, 1, 0, 0x1234},
        {"modu38m_los_clr_win", [] { return clk_time_line_set_modu_38m_los_clr(0, 3, 0xFFFFFFF); },
         0x9F0, 0, 28, 1, 0, 0xFFFFFFF},
        {"modu38m_npps_det_win", [] { return clk_time_line_set_demodu_38m_npps_det_win(0, 5); },
         0xA1C, 0, 28, 1, 0, 5},
        {"i2c_smi_sci_comp", [comp] { return clk_time_line_set_i2c_sci_comp(0, 6, &comp); },
         0xA60, 0, 32, 7, 6, 0x80000000u | 100u << 7 | 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        // The row is looked up by its map name, so its layout is checked before the write.
        const ClkRegFieldEntry *r = row_named(15, c.field);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(CLK_ROW_OFFSET(r), c.offset);
        EXPECT_EQ(CLK_ROW_POS(r), c.pos);
        EXPECT_EQ(CLK_ROW_BITS(r), c.bits);
        EXPECT_EQ(CLK_ROW_COUNT(r), c.elements);
        start_from_reset_values();
        // The element address is the module base 0x628000 plus the row offset plus index times the
        // row stride; i2c_multi_comp_1 element 15 lies 15 strides past 0x1A0.
        const uint32_t addr = 0x628000 + c.offset + c.index * CLK_ROW_STRIDE(r);
        const uint32_t before = calvane_model_peek32(addr);
        EXPECT_EQ(c.call(), 0u);
        // A 32-bit row compares the whole word. Narrower rows are masked and shifted down, so
        // i2c_addr_sel_3 reads bits 16-31 and expects 1 << 5 = 0x20 for address 5, and
        // i2c_sig_addr_3 expects 0x12 | 0x80 = 0x92.
        const uint32_t m = c.bits >= 32 ? 0xFFFFFFFFu : ((1u << c.bits) - 1) << c.pos;
        const uint32_t after = calvane_model_peek32(addr);
        EXPECT_EQ(c.bits >= 32 ? after : (after & m) >> c.pos, c.value) << std::hex << after;
        // the clear operations write both fields of their register
        if (!std::strstr(c.field, "los_clr")) {
            EXPECT_EQ(after & ~m, before & ~m) << "other fields of the register kept";
        }
    }
}

TEST_F(LineTest, CountersAndSnapshotReadEveryField)
{
    set(0x3C0013C, 11, 5);  // high, element 5
    set(kModuMidErrCnt, 22, 5);
    set(0x3C0013E, 33, 5);  // low
    uint16_t cnt[3] = {};
    // The three counters of element 5 come back high, middle and low in cnt[0], cnt[1] and cnt[2].
    EXPECT_EQ(clk_time_line_get_modu_limit_err_cnt(0, 5, cnt), 0u);
    EXPECT_EQ(cnt[0], 11);
    EXPECT_EQ(cnt[1], 22);
    EXPECT_EQ(cnt[2], 33);
    set(0x3C001E8, 0xFFFF, 1);
    uint16_t crc = 0;
    // The CRC count returns the full value 0xFFFF for element 1; element 2 is refused with 3.
    EXPECT_EQ(clk_time_line_get_modu_38m_crc_err_cnt(0, 1, &crc), 0u);
    EXPECT_EQ(crc, 0xFFFF);
    EXPECT_EQ(clk_time_line_get_modu_38m_crc_err_cnt(0, 2, &crc), 3u);

    // These three words are the P300 transmit snapshot at offsets 0x4F4 to 0x4FC.
    calvane_model_poke32(0x628000 + 0x4F4, 0x11223344);
    calvane_model_poke32(0x628000 + 0x4F8, 0x55667788);
    calvane_model_poke32(0x628000 + 0x4FC, 0x99AABBCC);
    ClkP300SnapData snap;
    // 0xEE marks every byte the read leaves unfilled.
    std::memset(&snap, 0xEE, sizeof snap);
    // Word 0 goes whole to high. Word 1 splits into midLow (low half) and midHigh (high half).
    // Word 2's high half goes to lowHigh and its byte 1, 0xBB, to lowMid.
    EXPECT_EQ(clk_time_line_get_p300_tx_snap_data(0, &snap), 0u);
    EXPECT_EQ(snap.high, 0x11223344u);
    EXPECT_EQ(snap.midLow, 0x7788);
    EXPECT_EQ(snap.midHigh, 0x5566);
    EXPECT_EQ(snap.lowHigh, 0x99AA);
    EXPECT_EQ(snap.lowMid, 0xBB);
    EXPECT_EQ(snap.rsv, 0xEE) << "byte 11 is not written";

    set(kSmiRecCh3, 0xABCDE, 11);
    uint32_t id = 0;
    // Channel 3, element 11 returns the preset 0xABCDE unchanged.
    EXPECT_EQ(clk_time_line_get_smi_rec_ts_dm_id(0, 3, 11, &id), 0u);
    EXPECT_EQ(id, 0xABCDEu);
}

// A failed read: the SMI, modulated-link and demodulation enables still
// write, from 0, and report the read's code; the I2C enable stops.
TEST_F(LineTest, BitSetterAfterAFailedRead)
{
    // kCode is returned by the first access, which for these setters is the read of the word being
    // changed.
    constexpr uint32_t kCode = 0x100;
    struct Case {
        const char *what;
        uint32_t id;
        std::function<uint32_t()> call;
        bool writes;
        uint32_t after;
    };
    const Case cases[] = {
        {"SMI", kSmiChnEn, [] { return clk_time_line_set_smi_chn_en(0, 2, 1); }, true, 0x4},
        {"5 MHz", kModu5mChnEn, [] { return clk_time_line_set_modu_5m_chn_en(0, 5, 1); }, true,
         0x20},
        {"38 MHz", kM38ChnEn, [] { return clk_time_line_set_modu_38m_chn_en(0, 0, 1); }, true,
         0x1},
        {"demodulation", kM38DemoduEn, [] { return clk_time_line_set_demodu_38m_npps_en(0, 1, 1); },
         true, 0x2},
        {"I2C", kI2cChnEn, [] { return clk_time_line_set_i2c_chn_en(0, 0, 2, 1); }, false, 0x7B},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set(c.id, mask(c.id) & 0x7B);  // other bits set
        calvane_model_log_clear();
        // Only access 1, the read, fails.
        calvane_model_fail_nth(1, kCode);
        g_diag.clear();
        // Every setter returns the read's code, even when it goes on to write.
        EXPECT_EQ(c.call(), kCode);
        EXPECT_EQ(writes(), c.writes ? 1u : 0u);
        // A writing setter leaves only its own bit, for example 0x4 for SMI channel 2 and 0x20 for
        // 5 MHz channel 5. The I2C setter leaves the preset unchanged.
        EXPECT_EQ(field(c.id), c.writes ? c.after : (mask(c.id) & 0x7B));
        EXPECT_TRUE(logged("\r\nCLK_COM_RET_CHK check failed, ret=0x100"));
    }
}

TEST_F(LineTest, FailuresNameTheirMessages)
{
    // Failing the word at 0xD0, which holds channel 1's send mode, makes the write fail with
    // 0x200, logged as a write failure.
    calvane_model_fail_range(0x628000 + 0xD0, 0x628000 + 0xD3, 0x200);
    EXPECT_EQ(clk_time_line_set_send_mode(0, 1, 1), 0x200u);
    EXPECT_TRUE(logged("\r\nWrite reg failed, ret=0x200"));
    calvane_model_clear_faults();

    // The subframe word at 0x268 fails, and the message names the field id and the frame number 5.
    calvane_model_fail_range(0x628000 + 0x268, 0x628000 + 0x26B, 0x200);
    EXPECT_EQ(clk_time_line_set_i2c_rd_subfrm_num(0, 0, 6, 5), 0x200u);
    EXPECT_TRUE(logged("\r\nCLK_COM_RET_CHK check failed, field=0x3c000db, frameNum=0x5."));
    calvane_model_clear_faults();

    g_diag.clear();
    // Chip 40 returns 1 and multi channel 4 returns 3, each logged with its arguments. Send mode 9
    // is then refused with the para message tagged [TIME_INTF_LINE].
    EXPECT_EQ(clk_time_line_set_i2c_multi_addr(40, 0, 0, 0, 0), 1u);
    EXPECT_TRUE(logged("The ChipId(40) is Invalid."));
    EXPECT_EQ(clk_time_line_set_i2c_multi_addr(0, 4, 1, 0, 1), 3u);
    EXPECT_TRUE(logged("Inpara is Invalid, multiChnId(4),addrId(1), isSend(1)."));
    EXPECT_EQ(clk_time_line_set_send_mode(0, 0, 9), 3u);
    EXPECT_TRUE(logged("\r\nPara check failed, para : 9."));
    EXPECT_EQ(g_diag.back().tag, "[TIME_INTF_LINE]");

    // Every channel's enable failing: each one logged, channel 6's result back.
    calvane_model_fail_range(0x628000 + 0x500, 0x628000 + 0x503, 0x400);
    g_diag.clear();
    EXPECT_EQ(clk_time_line_set_all_smi_chn_en(0, 1), 0x400u);
    size_t n = 0;
    for (const DiagLine &d : g_diag)
        n += d.text == "\r\nSet smi chn enCtrl 1, return 0x400";
    EXPECT_EQ(n, 7u);
}

// ---- channel start-up ----

void usm_hook(ClkCiComp *value) { value->integer = 5375000; }

TEST_F(LineTest, DefaultRecordStartsEveryChannelAsI2c)
{
    // Runs scene 0 with the default record twice, first without and then with the USM hook
    // registered.
    for (bool usm : {false, true}) {
        SCOPED_TRACE(usm ? "USM hook" : "no hook");
        start_from_reset_values();
        g_diag.clear();
        if (usm)
            clk_get_usm_i2c_channl_comp_func_register(usm_hook);
        ASSERT_EQ(clk_time_line_set_intf_init(0, 0, &g_clkLineInitParam), 0u);
        // The stream is evaluated only if the check fails, which is when g_diag has a first line
        // to print.
        EXPECT_TRUE(g_diag.empty()) << g_diag[0].text;

        EXPECT_EQ(field(kLineMode), 0u);
        EXPECT_EQ(field(kI2cOdSel), 1u);
        EXPECT_EQ(field(kI2cChnEn), 0x7Fu);
        EXPECT_EQ(field(kSigMultiSel), 0u);
        EXPECT_EQ(field(kSmiChnEn), 0u);
        EXPECT_EQ(field(kModu5mChnEn), 0u) << "no receive scheme";
        EXPECT_EQ(field(kModuLosSetWin), 0u);
        // Expected per-channel speeds, DM enable masks, subframe counts and mode selections for
        // channels 0-6 under the default record.
        const uint8_t speed[7] = {31, 31, 21, 21, 31, 21, 21};
        const uint8_t mask[7] = {0, 0, 1, 15, 0, 1, 1};
        const uint8_t subfrm[7] = {1, 1, 1, 7, 1, 1, 1};
        const uint8_t mode_sel[7] = {0, 1, 1, 2, 0, 0, 0};
        for (uint32_t ch = 0; ch < 7; ++ch) {
            SCOPED_TRACE(ch);
            // Channels 1-3 always get 5375000. The others get the 1.0 value 2875000 unless the
            // hook has replaced it with 5375000.
            const bool v15 = ch >= 1 && ch <= 3;
            const uint32_t comp = packed(v15 || usm ? 5375000 : 2875000);
            EXPECT_EQ(field(kSendMode + ch), 0u);
            EXPECT_EQ(field(kRecMode + ch), 0u);
            EXPECT_EQ(field(0x3C00098 + ch), mode_sel[ch]);
            EXPECT_EQ(field(ch < 4 ? kSigAddr0 + ch : kSigAddr4 + ch - 4), 0xE0u);
            EXPECT_EQ(field(ch < 4 ? kSpeed0 + ch : kSpeed4 + ch - 4), speed[ch]);
            EXPECT_EQ(field(kLineSigComp, ch), comp);
            EXPECT_EQ(field(kLineSciComp, ch), comp);
            EXPECT_EQ(field(kSciDmEn + ch), mask[ch]);
            EXPECT_EQ(field(kCciDmEn + ch), mask[ch]);
            EXPECT_EQ(field(kSubfrm0 + ch), subfrm[ch]);
        }
        // The four N and M domain ids are set to their element numbers 0-3.
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(field(kSendNDmId, i), i);
            EXPECT_EQ(field(kSendMDmId, i), i);
        }
    }
    // The hook wrote 5375000 into g_clkLineI2cChannCompV10, which is why SetUp and TearDown reset
    // it.
    EXPECT_EQ(g_clkLineI2cChannCompV10.integer, 5375000u) << "the overwrite stays";
}

TEST_F(LineTest, LpuSceneStartsOnlySmiAnd38MhzOfChannels0And1)
{
    // Scene 1 uses channels 0 and 1 only. Channel 1 gets send mode 4 and receive mode 3; channel 0
    // gets send mode 1.
    ClkLineInitParam rec = g_clkLineInitParam;
    rec.sendMode[1] = 4;
    rec.sendMode[0] = 1;
    rec.recvMode[1] = 3;
    rec.sendMode[2] = 1;  // not a channel of this scene
    rec.chnEn[1] = 0;     // the enables are not read
    ASSERT_EQ(clk_time_line_set_intf_init(0, 1, &rec), 0u);
    EXPECT_EQ(field(kLineMode), 3u);
    // Send mode 4 gives channel 1 the SMI values 11, 7 and 212, while channel 0 with send mode 1
    // gets 9, 6 and 166.
    EXPECT_EQ(field(kLineSmiFreq, 1), 11u);
    EXPECT_EQ(field(kLineSmiBest, 1), 7u);
    EXPECT_EQ(field(kLineSmiThrs, 1), 212u);
    EXPECT_EQ(field(kLineSmiFreq, 0), 9u);
    EXPECT_EQ(field(kLineSmiBest, 0), 6u);
    EXPECT_EQ(field(kLineSmiThrs, 0), 166u);
    // Both SMI enables are on (bits 0 and 1), and only channel 1 has 38 MHz (bit 1).
    EXPECT_EQ(field(kSmiChnEn), 0x3u);
    EXPECT_EQ(field(kM38ChnEn), 0x2u);
    EXPECT_EQ(field(kM38LowLimit), 10u);
    EXPECT_EQ(field(0x3C0015D), 5000u);  // SMI LOS set window
    EXPECT_EQ(field(kSendMode + 1), 0u) << "no mode registers in this scene";
    EXPECT_EQ(field(kRecMode + 1), 0u);
    EXPECT_EQ(field(kI2cChnEn), 0u);
    EXPECT_EQ(field(kSendNDmId, 3), 0u) << "domain ids only in the MPU scene";
}

TEST_F(LineTest, MpuSceneSchemes)
{
    // Receive mode 3 on channel 0: accepted by the register, nothing started.
    ClkLineInitParam rec = {};
    rec.chnEn[0] = 1;
    rec.sendMode[0] = 3;  // no send scheme either
    rec.recvMode[0] = 3;
    // Both mode fields are written with 3, yet neither the 38 MHz enable nor the I2C enable
    // changes.
    EXPECT_EQ(clk_time_line_scence_mpu_init(0, &rec), 0u);
    EXPECT_EQ(field(kRecMode), 3u);
    EXPECT_EQ(field(kSendMode), 3u);
    EXPECT_EQ(field(kM38ChnEn), 0u);
    EXPECT_EQ(field(kI2cChnEn), 0u);
}

TEST_F(LineTest, MpuSceneSmiP300And5Mhz)
{
    ClkLineInitParam rec = {};
    // Channel 2 sends P300 and receives 5 MHz; channel 3 sends SMI with mode selection 1 and
    // receives I2C.
    rec.chnEn[2] = 1;
    rec.sendMode[2] = 2;  // P300, receive 5 MHz
    rec.recvMode[2] = 2;
    rec.chnEn[3] = 1;
    rec.sendMode[3] = 1;  // SMI, receive I2C
    rec.modeSel[3] = 1;
    EXPECT_EQ(clk_time_line_scence_mpu_init(0, &rec), 0u);
    // The record sets only enables and modes, so these P300 values come from the scene itself.
    EXPECT_EQ(field(kP300BaudRate), 327u);
    EXPECT_EQ(field(kP300PtSel), 1u);
    EXPECT_EQ(field(kP300Idle), 1000u);
    EXPECT_EQ(field(kP300TxEn), 1u);
    // 5 MHz is enabled for channel 2 only (0x4), with LOS set window 55000000.
    EXPECT_EQ(field(kModu5mChnEn), 0x4u);
    EXPECT_EQ(field(kModuLosSetWin), 55000000u);
    // Channel 3 gets its SMI bit 0x8, frequency 9 and SCI DM enable 15. Its I2C receive side sets
    // I2C enable bit 3 and compensation 5375000, since channel 3 lies within channels 1-3.
    EXPECT_EQ(field(kSmiChnEn), 0x8u);
    EXPECT_EQ(field(kLineSmiFreq, 3), 9u);
    EXPECT_EQ(field(kSciDmEn + 3), 15u);
    EXPECT_EQ(field(kI2cChnEn), 0x8u) << "the SMI channel's receive side is I2C";
    EXPECT_EQ(field(kLineSigComp, 3), packed(5375000));

    // Channel 6 has no 5 MHz receiver: refused, and the scene stops there.
    rec = {};
    rec.chnEn[6] = 1;
    rec.sendMode[6] = 3;
    rec.recvMode[6] = 2;
    // Receive mode 2 exceeds channel 6's limit of 1, so both the scene and
    // clk_time_line_recv_intf_init return 3. With mode 1 the scene succeeds.
    EXPECT_EQ(clk_time_line_scence_mpu_init(0, &rec), 3u);
    EXPECT_EQ(clk_time_line_recv_intf_init(0, 6, &rec), 3u);
    rec.recvMode[6] = 1;
    EXPECT_EQ(clk_time_line_scence_mpu_init(0, &rec), 0u);
}

TEST_F(LineTest, MultiAddressRow)
{
    const ClkLineI2cChannCfg cfg = {1, 50, 1, 3, 3, 0x30, 1, 2};
    // Multi channel 1 maps to hardware channel 2. Address 0x30 is stored with bit 7 set (0xB0) in
    // all 16 elements, each with compensation 5375000.
    EXPECT_EQ(clk_time_line_set_i2c_intf_init(0, 1, &cfg), 0u);
    // Multi select bit 1 marks multi channel 1.
    EXPECT_EQ(field(kSigMultiSel), 0x2u);
    EXPECT_EQ(field(kSpeed0 + 2), 50u) << "multi channel 1 is hardware channel 2";
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(field(0x3C000C3, i), 0xB0u);
        EXPECT_EQ(field(kMultiComp1, i), packed(5375000));
    }
    EXPECT_EQ(field(kLineSciComp, 2), packed(5375000));
    EXPECT_EQ(field(kSubfrm0 + 2), 2u);
    EXPECT_EQ(field(kSciDmEn + 2), 3u);
    // Only hardware channel 2's I2C enable bit is set.
    EXPECT_EQ(field(kI2cChnEn), 0x4u);
}

TEST_F(LineTest, HooksTablesAndArgumentChecks)
{
    // SetUp cleared both hooks, and registering a null USM hook leaves it null.
    EXPECT_EQ(clk_get_wendle_np_iic_chan_func(), nullptr);
    clk_get_usm_i2c_channl_comp_func_register(nullptr);
    EXPECT_EQ(g_pClkGetUsmI2cChannCompFunc, nullptr);

    ClkSmiFreqData fd = {};
    // Selection 0 on the second argument 1 gives 19, 11 and 336. Selection 2 is refused with 3,
    // but with a null output it returns 2, so the null check comes first. Chip 32 returns 1 even
    // then, so the chip is checked before both.
    EXPECT_EQ(clk_time_line_get_smi_freq_data(0, 1, 0, &fd), 0u);
    EXPECT_EQ(fd.freq, 19);
    EXPECT_EQ(fd.bestSamp, 11);
    EXPECT_EQ(fd.thrs, 336);
    EXPECT_EQ(clk_time_line_get_smi_freq_data(0, 0, 2, &fd), 3u);
    EXPECT_EQ(clk_time_line_get_smi_freq_data(0, 0, 2, nullptr), 2u);
    EXPECT_EQ(clk_time_line_get_smi_freq_data(32, 0, 2, nullptr), 1u);

    ClkLineInitParam rec = g_clkLineInitParam;
    // Channel 7 is refused with 3 and the lineChnId message. A null record returns 2, and chip 32
    // returns 1 for each scene entry point.
    EXPECT_EQ(clk_time_line_send_intf_init(0, 7, &rec), 3u);
    EXPECT_TRUE(logged("The lineChnId parameter is Invalid."));
    EXPECT_EQ(clk_time_line_send_intf_init(0, 0, nullptr), 2u);
    EXPECT_EQ(clk_time_line_scence_lpu_init(32, &rec), 1u);
    EXPECT_EQ(clk_time_line_set_intf_init(32, 0, &rec), 1u);
    EXPECT_EQ(clk_time_line_set_p300_intf_init(32), 1u);

    // Picking by interface version: the 1.0 value without calling the hook.
    clk_get_usm_i2c_channl_comp_func_register(usm_hook);
    // Version 0 writes 2875000 to channel 4's SIG compensation even with the hook registered.
    // Version 1 writes 5375000 to its SCI compensation.
    EXPECT_EQ(clk_time_line_set_i2c_comp_by_intfver(0, 4, 0, 0), 0u);
    EXPECT_EQ(field(kLineSigComp, 4), packed(2875000));
    EXPECT_EQ(clk_time_line_set_i2c_comp_by_intfver(0, 4, 0, 1), 0u);
    EXPECT_EQ(field(kLineSciComp, 4), packed(5375000));
}

// The row update checks its index: past the seventh row nothing is copied.
TEST_F(LineTest, RowUpdateRefusesAnIndexPastTheTable)
{
    const ClkLineI2cChannCfg row = {6, 99, 0, 2, 2, 0x41, 0, 3};
    // A byte copy of the whole table, used to prove the refused update leaves it untouched.
    uint8_t before[sizeof g_stClkLineI2cChann];
    std::memcpy(before, g_stClkLineI2cChann, sizeof before);

    // Index 7 is one past the last row (rows 0-6) and is refused before any copy.
    EXPECT_EQ(clk_time_line_update_i2c_chann_sigle(7, &row, sizeof row), 3u);
    EXPECT_TRUE(logged("The lineChnId parameter is Invalid."));
    EXPECT_EQ(std::memcmp(before, g_stClkLineI2cChann, sizeof before), 0);

    // The same row with a length of 9 is refused.
    EXPECT_NE(clk_time_line_update_i2c_chann_sigle(6, &row, 9), 0u) << "longer than a row";
    EXPECT_EQ(clk_time_line_update_i2c_chann_sigle(6, &row, sizeof row), 0u);
    EXPECT_EQ(g_stClkLineI2cChann[6].speed, 99);
    // Rows 0-5 are byte-for-byte unchanged; only row 6 took the copy.
    EXPECT_EQ(std::memcmp(before, g_stClkLineI2cChann, 6 * sizeof row), 0);
}

}  // namespace
}  // namespace ticora_test
