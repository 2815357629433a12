// Frame-pulse generator: its fields where the chip has them, each
// operation's write by address, the checks before anything reaches the
// chip, the reads, the block's start-up on the chip model and the
// adaptation by the board's pre-data.
#include "ticora_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>

extern "C" {
#include "clk_time_fp.h"
#include "clk_time_pre_data.h"
}

namespace ticora_test {
namespace {

// Tests the frame-pulse generator driver of clk_time_fp.h and the board pre-data of
// clk_time_pre_data.h against the chip model: the database layout of each field, the word each
// setter leaves at its address, refusals that make no model access, the getters, the start-up
// sequence, and adaptation by pre-data and board items. peek reads a model word at an absolute
// address and fp reads one at an offset from kFpBase. The fixture captures the log into g_diag and
// zeroes the global pre-data before and after each test, since active pre-data changes what
// several setters write. Table tests call fresh() between cases, so accesses() and g_diag hold
// only that case's traffic.
constexpr uint32_t kFpBase = 0x622000;
constexpr uint32_t kRstReg = 0x62000C;     // TIME_TOP_SUB_RST, fp_38m_rst_n bit 16
// Offset 0 of the block is the interrupt status word; the tests that read or clear it configure it
// as write-1-clear.
constexpr uint32_t kIntStatus = kFpBase + 0x0;
constexpr uint32_t kOutCfg = kFpBase + 0x64;
constexpr uint32_t kOutDly = kFpBase + 0xF8;

uint32_t peek(uint32_t addr) { return calvane_model_peek32(addr); }
uint32_t fp(uint32_t offset) { return peek(kFpBase + offset); }

class FpTest : public TicoraTest {
protected:
    void SetUp() override
    {
        TicoraTest::SetUp();
        clk_time_log_register(capture_diag);
        // Pre-data left by an earlier test would change the alignment and delay writes checked
        // here.
        g_stKv6409V2FpgenData = {};
    }
    void TearDown() override
    {
        // Cleared again so pre-data set by this test does not reach whatever runs next.
        g_stKv6409V2FpgenData = {};
        TicoraTest::TearDown();
    }

    static std::vector<std::string> texts()
    {
        std::vector<std::string> v;
        for (const auto &d : g_diag)
            v.push_back(d.text);
        return v;
    }
    static size_t writes()
    {
        size_t n = 0;
        for (const auto &a : accesses())
            n += a.write;
        return n;
    }
    // Fresh chip and log between the cases of a table.
    static void fresh()
    {
        // Resets the model's registers and access log before the log is cleared.
        calvane_model_reset();
        g_diag.clear();
    }
    // The default frame-pulse record of the clock driver.
    static ClkFpGenInitParam default_record()
    {
        // Zero-initialised, so nPPS delay 0, the diff type, the clock selectors and the board item
        // data are all 0.
        ClkFpGenInitParam p{};
        // These three delays appear at 0x120, 0x124 and 0x128 after start-up.
        p.nppsDelay[1] = 48600;
        p.nppsDelay[2] = 24300;
        p.nppsDelay[3] = 48600;
        // With item 254 the board entries change nothing, as the board item test shows.
        p.boardItem[0].item = 254;
        p.boardItem[1].item = 254;
        return p;
    }
};

using ::testing::Contains;
using ::testing::Not;

// ---- the database ----

struct FpField {
    // Row id in the register database.
    uint32_t id;
    const char *name;
    // Offset from kFpBase, first bit, width in bits, element count (elements are consecutive
    // words) and the row kind the database reports.
    uint32_t offset, pos, bits, count, kind;
};

constexpr uint32_t S = 8;   // interrupt status: written without a read

// The frame-pulse fields as the chip documents them.
const FpField kFpFields[] = {
    {0x3400001, "fp_pps_time_err_int_status", 0x0, 0, 3, 1, S},
    {0x3400002, "fp_synce_unlock_err_int_status", 0x0, 3, 1, 1, S},
    {0x3400003, "fp_cmn_unlock_err_int_status", 0x0, 4, 1, 1, S},
    {0x3400004, "m38_v2p0_n_buf_n_drop_int_status", 0x0, 5, 1, 1, S},
    {0x3400005, "m38_v2p0_m_buf_m_drop_int_status", 0x0, 6, 1, 1, S},
    {0x3400006, "m38_v2p0_npps_drop_int_status", 0x0, 7, 1, 1, S},
    {0x3400007, "m38_v2p0_npps_los_int_status", 0x0, 8, 1, 1, S},
    {0x340000C, "fp_pps_err_int_en", 0x4, 0, 3, 1, 1},
    {0x340000D, "fp_synce_unlock_err_int_en", 0x4, 3, 1, 1, 1},
    {0x340000E, "fp_cmn_unlock_err_int_en", 0x4, 4, 1, 1, 1},
    {0x340000F, "m38_v2p0_n_buf_n_drop_int_en", 0x4, 5, 1, 1, 1},
    {0x3400010, "m38_v2p0_m_buf_m_drop_int_en", 0x4, 6, 1, 1, 1},
    {0x3400011, "m38_v2p0_npps_drop_int_en", 0x4, 7, 1, 1, 1},
    {0x3400012, "m38_v2p0_npps_los_int_en", 0x4, 8, 1, 1, 1},
    {0x3400022, "digi_clk_div_cfg_0", 0xC, 0, 8, 1, 1},
    {0x3400023, "digi_clk_div_cfg_1", 0xC, 8, 8, 1, 1},
    {0x3400024, "digi_clk_div_cfg_2", 0xC, 16, 8, 1, 1},
    {0x3400025, "digi_clk_div_cfg_3", 0xC, 24, 8, 1, 1},
    {0x3400027, "digi_clk_align_tune_0", 0x10, 0, 3, 1, 1},
    {0x3400028, "digi_clk_align_tune_1", 0x10, 3, 3, 1, 1},
    {0x3400029, "digi_clk_align_tune_2", 0x10, 6, 3, 1, 1},
    {0x340002A, "digi_clk_align_tune_3", 0x10, 9, 3, 1, 1},
    {0x340002C, "fp_ms_align_tune_synce", 0x14, 2, 3, 1, 1},
    {0x340002D, "fp_ms_align_tune_cmn", 0x14, 5, 3, 1, 1},
    {0x340002F, "modulator_en", 0x18, 4, 3, 1, 1},
    {0x3400030, "pps_flip_en", 0x18, 8, 4, 1, 1},
    {0x3400031, "fp_38m_fp_freq_sel", 0x18, 12, 1, 1, 1},
    {0x3400032, "fp_38m_modu_freq_sel", 0x18, 13, 3, 1, 1},
    {0x3400034, "insert_flip_0", 0x1C, 0, 1, 1, 1},
    {0x3400035, "insert_flip_1", 0x1C, 1, 1, 1, 1},
    {0x3400036, "insert_flip_2", 0x1C, 2, 1, 1, 1},
    {0x3400037, "insert_flip_3", 0x1C, 3, 1, 1, 1},
    {0x3400038, "fp_38m_pps_duty_cfg", 0x1C, 4, 5, 1, 1},
    {0x3400039, "fp_38m_crc_err_insert_0", 0x1C, 9, 1, 1, 1},
    {0x340003A, "fp_38m_balance_cfg", 0x1C, 10, 1, 1, 1},
    {0x340003B, "fp_38m_crc_err_insert_1", 0x1C, 11, 1, 1, 1},
    {0x340003C, "fp_38m_crc_err_insert_2", 0x1C, 12, 1, 1, 1},
    {0x340003E, "clk_cmn_38m_period_cfg", 0x20, 0, 8, 1, 1},
    {0x3400040, "clk_synce_38m_period_cfg", 0x24, 0, 8, 1, 1},
    {0x3400042, "clk_8k_period_cfg_cmn", 0x28, 0, 15, 1, 1},
    {0x3400044, "clk_8k_period_cfg_synce", 0x2C, 0, 15, 1, 1},
    {0x3400046, "npps_sci_send_en_0", 0x30, 0, 4, 1, 1},
    {0x3400047, "npps_sci_send_en_1", 0x30, 4, 4, 1, 1},
    {0x3400049, "mpps_cci_send_en", 0x34, 0, 4, 1, 1},
    {0x340004B, "m38m_send_n_dm_id_cfg", 0x38, 0, 16, 4, 1},
    {0x340004D, "m38m_send_m_dm_id_cfg", 0x48, 0, 16, 4, 1},
    {0x340004F, "m38m_npps_cci_dly_0", 0x58, 7, 25, 1, 1},
    {0x3400051, "m38m_npps_cci_dly_1", 0x5C, 0, 32, 1, 1},
    {0x3400053, "m38m_npps_cci_dly_2", 0x60, 0, 32, 1, 1},
    {0x3400055, "fp_clk_dm_sel", 0x64, 0, 1, 9, 1},
    {0x3400056, "npps_modu_en", 0x64, 1, 1, 9, 1},
    {0x3400057, "fp_npps_sel", 0x64, 2, 2, 9, 1},
    {0x3400058, "fp_type_sel", 0x64, 4, 2, 9, 1},
    {0x3400059, "fp_value", 0x64, 6, 1, 9, 1},
    {0x340005A, "fp_out_en", 0x64, 7, 1, 9, 1},
    {0x340005B, "npps_2k_pulse_width", 0x64, 8, 1, 9, 1},
    {0x340005C, "fp_2k_pulse_width", 0x64, 9, 2, 9, 1},
    {0x340005D, "clk_2k_pulse_width_en", 0x64, 11, 1, 9, 1},
    {0x340005E, "pps_10ms_sel", 0x64, 12, 3, 9, 1},
    {0x3400060, "clk_8k_pulse_width_cfg", 0x88, 0, 15, 9, 1},
    {0x3400062, "npps_8k_pulse_width_cfg", 0xAC, 0, 15, 9, 1},
    {0x3400064, "fp_375us_pulse_range", 0xD0, 0, 15, 9, 1},
    {0x3400066, "npps_pulse_freq_synce_0", 0xF4, 0, 4, 1, 1},
    {0x3400067, "npps_pulse_freq_synce_1", 0xF4, 4, 4, 1, 1},
    {0x3400068, "npps_pulse_freq_synce_2", 0xF4, 8, 4, 1, 1},
    {0x3400069, "npps_pulse_freq_cmn", 0xF4, 12, 4, 1, 1},
    {0x340006A, "npps_align_tune_synce", 0xF4, 16, 3, 1, 1},
    {0x340006B, "npps_align_tune_cmn", 0xF4, 19, 3, 1, 1},
    {0x340006D, "delay_num_work_clk", 0xF8, 0, 4, 9, 1},
    {0x340006E, "delay_half_work_clk", 0xF8, 4, 1, 9, 1},
    {0x340006F, "delay_num_38m", 0xF8, 5, 3, 9, 1},
    {0x3400071, "npps_delay_cfg_0", 0x11C, 0, 19, 1, 1},
    {0x3400073, "npps_delay_cfg_1", 0x120, 0, 19, 1, 1},
    {0x3400075, "npps_delay_cfg_2", 0x124, 0, 19, 1, 1},
    {0x3400077, "npps_delay_cfg_3", 0x128, 0, 19, 1, 1},
    {0x3400079, "m38m_mcci_wind_after_npps_v1p5", 0x12C, 0, 30, 1, 1},
    {0x340007B, "m38m_mcci_wind_after_npps_v2p0", 0x130, 0, 30, 1, 1},
    {0x340007D, "m38m_send_fram_cnt", 0x134, 0, 16, 3, 1},
    {0x340007F, "m38m_v2p0_n_buf_drop_cnt", 0x144, 0, 16, 1, 1},
    {0x3400080, "m38m_v2p0_m_buf_drop_cnt", 0x144, 16, 16, 1, 1},
    {0x3400082, "npps_cci_tod_ins_en_cfg", 0x148, 0, 3, 1, 1},
    {0x3400083, "npps_sci_ins_en_cfg", 0x148, 4, 2, 1, 1},
    {0x3400084, "mpps_cci_ins_en_cfg", 0x148, 8, 1, 1, 1},
    {0x3400086, "npps_cci_tod_ins_set_cfg", 0x14C, 0, 32, 3, 1},
    {0x3400088, "npps_sci_ins_set_cfg", 0x158, 0, 32, 3, 1},
    {0x340008A, "mpps_cci_ins_set_cfg", 0x164, 0, 32, 3, 1},
    {0x340008C, "m38m_synce_v1p0_snap_en", 0x170, 0, 1, 1, 1},
    {0x340008D, "m38m_synce_v1p5_snap_en", 0x170, 1, 1, 1, 1},
    {0x340008E, "m38m_cmn_v2p0_snap_en", 0x170, 2, 1, 1, 1},
    {0x3400090, "m38m_sig_snap_num", 0x174, 0, 9, 1, 1},
    {0x3400092, "m38m_synce_v1p0_da", 0x178, 0, 32, 5, 1},
    {0x3400094, "m38m_multi_snap_num", 0x18C, 0, 11, 1, 1},
    {0x3400096, "m38m_multi_da_addr", 0x190, 0, 6, 1, 1},
    {0x3400098, "m38m_multi_snap_da", 0x194, 0, 32, 1, 1},
};

// Each field, written all ones in its last element, lands on its own bits
// at its own address and nowhere else.
TEST_F(FpTest, FieldsSitWhereTheChipHasThem)
{
    // The table holds 94 fields.
    ASSERT_EQ(std::size(kFpFields), 94u);
    for (const FpField &f : kFpFields) {
        SCOPED_TRACE(f.name);
        // row_of looks the id up in the driver's database; the name, count and kind there must
        // match the table.
        const ClkRegFieldEntry &r = row_of(f.id);
        EXPECT_STREQ(r.name, f.name);
        // Each entry is a field row, not a whole-register row.
        EXPECT_FALSE(CLK_ROW_IS_REG(&r));
        EXPECT_EQ(CLK_ROW_COUNT(&r), f.count);
        EXPECT_EQ(CLK_ROW_KIND(&r), f.kind);
        // The last element is the farthest from the base: for a nine-element field it is word 8.
        const uint32_t last = f.count - 1;
        // A 32-bit width is special-cased because shifting 1u by 32 is undefined in C++.
        const uint32_t ones = f.bits == 32 ? 0xFFFFFFFFu : (1u << f.bits) - 1;
        fresh();
        // Writes all ones to the last element on chip 0, instance 0.
        ASSERT_EQ(clk_write_reg32_field(0, 0, f.id, last, ones), 0u);
        // For example, fp_clk_dm_sel at 0x64 with count 9 lands at kFpBase + 0x64 + 32, which is
        // 0x622084.
        const uint32_t at = kFpBase + f.offset + last * 4;
        // On a reset model the register holds only the field's own bits: all ones shifted to the
        // field's first bit.
        EXPECT_EQ(peek(at), f.bits == 32 ? ones : ones << f.pos);
        // Reads count as well, so a read-modify-write of the same register is allowed but any
        // other address is not.
        for (const auto &a : accesses())
            EXPECT_EQ(a.addr, at) << "one register touched";
    }
    // Pins the row count of instance 0 of g_clkModuleType[13] at 163, so adding or removing a row
    // there fails this test.
    EXPECT_EQ(g_clkModuleType[13].instances[0].row_num, 163u);
}

// ---- setters, by address ----

struct WriteCase {
    const char *what;
    std::function<uint32_t()> call;
    // Whole words are compared, so every other bit of the register must stay 0.
    uint32_t offset;   // from the block's base (TIME_TOP's reset given whole)
    uint32_t word;
};

TEST_F(FpTest, EachSetterWritesItsField)
{
    // 7 lands in bits 5-7 (delay_num_38m), 1 in bit 4 (delay_half_work_clk) and 15 in bits 0-3
    // (delay_num_work_clk).
    const ClkFpOutDelay dly{7, 1, 15};
    // For delay elements 1 and 2 the word is ((1 << 24 | 0x123456) << 7) | 5, which is 0x891A2B05:
    // the first member lands in bit 31, the third in bits 7-30 and the second in bits 0-6; element
    // 0 has no low bits, so the 5 is dropped.
    const ClkCiComp cci{1, 5, 0x123456};
    // Nine-element rows sit at 4-byte steps from their base, for example output 4 of fp_value at
    // 0x64 + 16 = 0x74. The selector cases pick a fixed count: the 375us width gives 14580, 12288
    // or 9375 for selectors 0, 1 and 2. The 38m period gives 9 for synce with flag 1 and 11 for
    // cmn with flag 2. For freq_sel, bit 3 is fp_38m_fp_freq_sel at bit 12, while bits 0-2 fall in
    // the three-bit field starting at bit 13, so bit 2 is bit 15.
    const WriteCase cases[] = {
        // nine-element output registers: output 8 is the last word
        {"out_en 8", [] { return clk_time_fp_set_out_en(0, 8, 1); }, 0x84, 1u << 7},
        {"out_dm_sel 8", [] { return clk_time_fp_set_out_dm_sel(0, 8, 1); }, 0x84, 1u << 0},
        {"out_npps_sel 8", [] { return clk_time_fp_set_out_npps_sel(0, 8, 2); }, 0x84, 2u << 2},
        {"out_type_sel 8", [] { return clk_time_fp_set_out_type_sel(0, 8, 3); }, 0x84, 3u << 4},
        {"pps_10ms_sel 0", [] { return clk_time_fp_set_out_pps_10ms_sel(0, 0, 5); }, 0x64, 5u << 12},
        {"out_voltage 4", [] { return clk_time_fp_set_out_out_voltage(0, 4, 1); }, 0x74, 1u << 6},
        {"npps_modu_en 1", [] { return clk_time_fp_set_out_npps_modu_en(0, 1, 1); }, 0x68, 1u << 1},
        {"clk_2k_pulse_width 2", [] { return clk_time_fp_set_out_clk_2k_pulse_width(0, 2, 3); }, 0x6C, 3u << 9},
        {"2k_pulse_width_en 3", [] { return clk_time_fp_set_out_2k_pulse_width_en(0, 3, 1); }, 0x70, 1u << 11},
        {"npps_2k_pulse_width 5", [] { return clk_time_fp_set_out_npps_2k_pulse_width(0, 5, 1); }, 0x78, 1u << 8},
        {"8k width, selector 0", [] { return clk_time_fp_set_out_clk_8k_pulse_width(0, 4, 0); }, 0x98, 2430},
        {"8k width, selector -1", [] { return clk_time_fp_set_out_clk_8k_pulse_width(0, 4, -1); }, 0x98, 2048},
        {"npps 8k width, selector 0", [] { return clk_time_fp_set_out_npps_8k_pulse_width(0, 8, 0); }, 0xCC, 3645},
        {"npps 8k width, selector 2", [] { return clk_time_fp_set_out_npps_8k_pulse_width(0, 8, 2); }, 0xCC, 3072},
        {"375us, selector 0", [] { return clk_time_fp_set_out_375us_pulse_width(0, 2, 0); }, 0xD8, 14580},
        {"375us, selector 1", [] { return clk_time_fp_set_out_375us_pulse_width(0, 2, 1); }, 0xD8, 12288},
        {"375us, selector 2", [] { return clk_time_fp_set_out_375us_pulse_width(0, 2, 2); }, 0xD8, 9375},
        {"out_delay 3", [&] { return clk_time_fp_set_out_delay(0, 3, &dly); }, 0x104, 15u | 1u << 4 | 7u << 5},
        // one field a selector
        {"digi_align_tune 2", [] { return clk_time_fp_set_digi_align_tune(0, 2, 5); }, 0x10, 5u << 6},
        {"digi_div 3, flag 0", [] { return clk_time_fp_set_digi_div(0, 3, 0); }, 0xC, 11u << 24},
        {"digi_div 1, flag 7", [] { return clk_time_fp_set_digi_div(0, 1, 7); }, 0xC, 9u << 8},
        {"38m period synce, flag 1", [] { return clk_time_fp_set_out_38m_period(0, 0, 1); }, 0x24, 9},
        {"38m period cmn, flag 2", [] { return clk_time_fp_set_out_38m_period(0, 1, 2); }, 0x20, 11},
        {"8k period synce, flag 0", [] { return clk_time_fp_set_out_8k_period(0, 0, 0); }, 0x2C, 4859},
        {"8k period cmn, flag 5", [] { return clk_time_fp_set_out_8k_period(0, 1, 5); }, 0x28, 4095},
        {"ms_align cmn", [] { return clk_time_fp_set_ms_align_tune(0, 1, 6); }, 0x14, 6u << 5},
        {"npps_align cmn", [] { return clk_time_fp_set_npps_align_tune(0, 1, 5); }, 0xF4, 5u << 19},
        {"npps_pulse_freq cmn", [] { return clk_time_fp_set_out_npps_pulse_freq(0, 3, 0xA); }, 0xF4, 0xAu << 12},
        {"npps domain 2 delay", [] { return clk_time_fp_set_out_npps_domain_delay(0, 2, 0x7FFFF); }, 0x124, 0x7FFFF},
        {"insert_flip 3", [] { return clk_time_fp_set_38m_modu_insert_flip(0, 3, 1); }, 0x1C, 1u << 3},
        {"balance", [] { return clk_time_fp_set_38m_modu_balance_sel(0, 1); }, 0x1C, 1u << 10},
        {"pps duty", [] { return clk_time_fp_set_38m_modu_pps_duty(0, 0x1F); }, 0x1C, 0x1Fu << 4},
        {"crc_err_insert 0", [] { return clk_time_fp_set_38m_modu_crc_err_insert(0, 0, 1); }, 0x1C, 1u << 9},
        {"crc_err_insert 1", [] { return clk_time_fp_set_38m_modu_crc_err_insert(0, 1, 1); }, 0x1C, 1u << 11},
        {"crc_err_insert 2", [] { return clk_time_fp_set_38m_modu_crc_err_insert(0, 2, 1); }, 0x1C, 1u << 12},
        {"mcci window v1.5", [] { return clk_time_fp_set_38m_modu_mcci_wind_after_npps(0, 1, 194400000); }, 0x12C, 194400000},
        {"mcci window v2.0", [] { return clk_time_fp_set_38m_modu_mcci_wind_after_npps(0, 2, 0x3FFFFFFF); }, 0x130, 0x3FFFFFFF},
        {"send M domain id 3", [] { return clk_time_fp_set_38m_modu_send_domain_id(0, 1, 3, 0xBEEF); }, 0x54, 0xBEEF},
        {"send N domain id 1", [] { return clk_time_fp_set_38m_modu_send_domain_id(0, 0, 1, 0x1234); }, 0x3C, 0x1234},
        {"ci_ins_en sci", [] { return clk_time_fp_set_pps_ci_ins_en(0, 1, 1); }, 0x148, 1u << 4},
        {"ci_ins_en mpps", [] { return clk_time_fp_set_pps_ci_ins_en(0, 2, 1); }, 0x148, 1u << 8},
        {"snap_en cmn v2.0", [] { return clk_time_fp_set_38m_modu_snap_en(0, 2, 1); }, 0x170, 1u << 2},
        {"cci delay 1", [&] { return clk_time_fp_set_38m_modu_npps_cci_dly(0, 1, &cci); }, 0x5C, 0x891A2B05},
        {"cci delay 2", [&] { return clk_time_fp_set_38m_modu_npps_cci_dly(0, 2, &cci); }, 0x60, 0x891A2B05},
        {"cci delay 0, no fraction", [&] { return clk_time_fp_set_38m_modu_npps_cci_dly(0, 0, &cci); }, 0x58, (1u << 24 | 0x123456) << 7},
        {"los int en", [] { return clk_time_fp_set_38m_v2p0_npps_los_int_en(0, 1); }, 0x4, 1u << 8},
        {"drop int en", [] { return clk_time_fp_set_38m_v2p0_npps_drop_int_en(0, 1); }, 0x4, 1u << 7},
        {"buf drop int en M", [] { return clk_time_fp_set_38m_v2p0_buf_drop_int_en(0, 1, 1); }, 0x4, 1u << 6},
        {"buf drop int en N", [] { return clk_time_fp_set_38m_v2p0_buf_drop_int_en(0, 0, 1); }, 0x4, 1u << 5},
        {"unlock int en cmn", [] { return clk_time_fp_set_unlock_err_int_en(0, 1, 1); }, 0x4, 1u << 4},
        {"unlock int en synce", [] { return clk_time_fp_set_unlock_err_int_en(0, 0, 1); }, 0x4, 1u << 3},
        // one bit of a field, from a clear register
        {"pps time err int en bit 2", [] { return clk_time_fp_set_pps_time_err_int_en(0, 2, 1); }, 0x4, 1u << 2},
        {"pps flip bit 3", [] { return clk_time_fp_set_38m_modu_pps_flip_en(0, 3, 1); }, 0x18, 1u << 11},
        {"modulator bit 2", [] { return clk_time_fp_set_38m_modu_en(0, 2, 1); }, 0x18, 1u << 6},
        {"sci send 1 bit 3", [] { return clk_time_fp_set_npps_sci_send_en(0, 1, 3, 1); }, 0x30, 1u << 7},
        {"mpps cci send bit 3", [] { return clk_time_fp_set_mpps_cci_send_en(0, 3, 1); }, 0x34, 1u << 3},
        {"freq sel bit 3: frame-pulse select", [] { return clk_time_fp_set_38m_modu_freq_sel(0, 3, 1); }, 0x18, 1u << 12},
        {"freq sel bit 2", [] { return clk_time_fp_set_38m_modu_freq_sel(0, 2, 1); }, 0x18, 1u << 15},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        EXPECT_EQ(c.call(), 0u);
        EXPECT_EQ(fp(c.offset), c.word);
        // A successful setter logs nothing.
        EXPECT_TRUE(g_diag.empty());
    }

    fresh();
    // The reset clear writes bit 16 of the TIME_TOP reset register rather than a word at a
    // frame-pulse offset.
    EXPECT_EQ(clk_time_fp_set_module_rst_clear(0, 1), 0u);
    EXPECT_EQ(peek(kRstReg), 1u << 16) << "the block's reset is in TIME_TOP";
}

TEST_F(FpTest, BitSettersKeepTheOtherBits)
{
    // 0x7F70 sets the modulator bits 4-6, all four flip bits 8-11 and bits 12-14 of the frequency
    // selects.
    calvane_model_poke32(kFpBase + 0x18, 0x7F70);
    // Clearing flip bit 1 clears bit 9 only: 0x7F70 minus 0x200 is 0x7D70.
    EXPECT_EQ(clk_time_fp_set_38m_modu_pps_flip_en(0, 1, 0), 0u);
    EXPECT_EQ(fp(0x18), 0x7D70u);
    // A value of 5 counts as clear, so bit 1 of the modulation select, bit 14, drops: 0x7D70
    // becomes 0x3D70.
    EXPECT_EQ(clk_time_fp_set_38m_modu_freq_sel(0, 1, 5), 0u) << "only exactly 1 sets";
    EXPECT_EQ(fp(0x18), 0x3D70u);
    // Index 3 writes the whole one-bit fp_38m_fp_freq_sel at bit 12: 0x3D70 becomes 0x2D70.
    EXPECT_EQ(clk_time_fp_set_38m_modu_freq_sel(0, 3, 0), 0u) << "bit 3: the whole select";
    EXPECT_EQ(fp(0x18), 0x2D70u);
    // The driver passes a value of 2 through for index 3; the register layer refuses it because it
    // does not fit the one-bit field, and the register is unchanged.
    EXPECT_EQ(clk_time_fp_set_38m_modu_freq_sel(0, 3, 2), CLK_REG_ERR_VALUE)
        << "a value too wide for the select is the register layer's";
    EXPECT_EQ(fp(0x18), 0x2D70u);
}

// The data setter writes elements 0, 1, 2 and stops at the first failure.
TEST_F(FpTest, InsertionDataStopsAtTheFirstFailure)
{
    const uint32_t data[3] = {0x11111111, 0x22222222, 0x33333333};
    // Selector 2 is the mpps set, three words from 0x164.
    EXPECT_EQ(clk_time_fp_set_pps_ci_ins_data(0, 2, data), 0u);
    EXPECT_EQ(fp(0x164), data[0]);
    EXPECT_EQ(fp(0x168), data[1]);
    EXPECT_EQ(fp(0x16C), data[2]);

    fresh();
    // 0x150 is element 1 of selector 0's words, which start at 0x14C.
    calvane_model_fail_range(kFpBase + 0x150, kFpBase + 0x150, 0x100);
    EXPECT_EQ(clk_time_fp_set_pps_ci_ins_data(0, 0, data), 0x100u);
    EXPECT_EQ(fp(0x14C), data[0]);
    // Element 2 at 0x154 is never written once element 1 fails.
    EXPECT_EQ(fp(0x154), 0u) << "nothing after the failing write";
    EXPECT_THAT(texts(), Contains("write reg32 fail ret=0x100."));
}

// ---- checks before anything reaches the chip ----

struct RefusedCase {
    const char *what;
    std::function<uint32_t()> call;
    uint32_t result;
    // A refusal with a null message may log any text, but must still log something unless its
    // result is 0xFFFFFFFF.
    const char *message;   // null: no message expected
};

TEST_F(FpTest, RefusedCallsTouchNothing)
{
    const ClkFpOutDelay dly{};
    const ClkCiComp cci{};
    const uint32_t data[3] = {};
    // These outputs are preset so the refused getters can be shown to leave them untouched.
    uint8_t u8v = 0xAA;
    uint16_t u16v = 0xAAAA;
    uint32_t words[5] = {};
    const ClkFpGenInitParam rec = default_record();
    // The order of checks differs by call. The delay setter tests the output index before the
    // pointer, and the cci setter tests the pointer before the selector. The flip setter checks
    // the bit before the enable value, and the modulator checks the enable value first. The chip
    // message differs in wording between setters. A type of 4 is passed through to the register
    // layer, which refuses it with CLK_REG_ERR_VALUE before any bus access. The mcci setter
    // returns 0xFFFFFFFF for selector 0.
    const RefusedCase cases[] = {
        {"chip 32", [] { return clk_time_fp_set_out_en(32, 0, 1); }, 1, "The ChipId is Invalid."},
        {"output 9", [] { return clk_time_fp_set_out_en(0, 9, 1); }, 3, "\r\nPara check failed, para : 9."},
        {"out_en 2", [] { return clk_time_fp_set_out_en(0, 0, 2); }, 3, "\r\nPara check failed, para : 2."},
        {"dm_sel 2", [] { return clk_time_fp_set_out_dm_sel(0, 0, 2); }, 3, "\r\nPara check failed, para : 2."},
        {"npps_sel 3", [] { return clk_time_fp_set_out_npps_sel(0, 0, 3); }, 3, "\r\nPara check failed, para : 3."},
        {"type 4: too wide for its field", [] { return clk_time_fp_set_out_type_sel(0, 0, 4); }, CLK_REG_ERR_VALUE, "write reg32 fail ret=0x40."},
        {"delay output before pointer", [] { return clk_time_fp_set_out_delay(0, 9, nullptr); }, 3, "\r\nPara check failed, para : 9."},
        {"delay null", [] { return clk_time_fp_set_out_delay(0, 0, nullptr); }, 2, "The ptr parameter is null."},
        {"delay chip 32", [&] { return clk_time_fp_set_out_delay(32, 0, &dly); }, 1, "The ChipId is Invalid."},
        {"digi_div selector 4", [] { return clk_time_fp_set_digi_div(0, 4, 0); }, 3, "\r\nPara check failed, para : 4."},
        {"38m period domain 2", [] { return clk_time_fp_set_out_38m_period(0, 2, 1); }, 3, nullptr},
        {"ms_align chip text", [] { return clk_time_fp_set_ms_align_tune(32, 0, 0); }, 1, "The ChipId(32) is Invalid."},
        {"npps domain 4", [] { return clk_time_fp_set_out_npps_domain_delay(0, 4, 0); }, 3, "\r\nPara check failed, para[ucNppsDomain]: 4."},
        {"crc insert 2", [] { return clk_time_fp_set_38m_modu_crc_err_insert(0, 0, 2); }, 3, nullptr},
        {"crc selector 3", [] { return clk_time_fp_set_38m_modu_crc_err_insert(0, 3, 1); }, 3, nullptr},
        {"mcci selector 0", [] { return clk_time_fp_set_38m_modu_mcci_wind_after_npps(0, 0, 5); }, 0xFFFFFFFFu, nullptr},
        {"mcci selector 3", [] { return clk_time_fp_set_38m_modu_mcci_wind_after_npps(0, 3, 5); }, 3, "\r\nPara check failed, para : 3."},
        {"domain id selector 2", [] { return clk_time_fp_set_38m_modu_send_domain_id(0, 2, 0, 1); }, 3, nullptr},
        {"domain id element 4", [] { return clk_time_fp_set_38m_modu_send_domain_id(0, 0, 4, 1); }, 3, "\r\nPara check failed, para : 4."},
        {"ins_en 2", [] { return clk_time_fp_set_pps_ci_ins_en(0, 0, 2); }, 3, nullptr},
        {"ins data selector before pointer", [] { return clk_time_fp_set_pps_ci_ins_data(0, 3, nullptr); }, 3, nullptr},
        {"ins data null", [] { return clk_time_fp_set_pps_ci_ins_data(0, 0, nullptr); }, 2, "The ptr parameter is null."},
        {"ins data chip", [&] { return clk_time_fp_set_pps_ci_ins_data(32, 0, data); }, 1, nullptr},
        {"cci pointer before selector", [] { return clk_time_fp_set_38m_modu_npps_cci_dly(0, 3, nullptr); }, 2, nullptr},
        {"cci selector 3", [&] { return clk_time_fp_set_38m_modu_npps_cci_dly(0, 3, &cci); }, 3, nullptr},
        {"snap_en 2", [] { return clk_time_fp_set_38m_modu_snap_en(0, 0, 2); }, 3, nullptr},
        {"reset 2", [] { return clk_time_fp_set_module_rst_clear(0, 2); }, 3, "\r\nPara check failed, para : 2."},
        {"los int en 2", [] { return clk_time_fp_set_38m_v2p0_npps_los_int_en(0, 2); }, 3, nullptr},
        {"buf drop int en selector 2", [] { return clk_time_fp_set_38m_v2p0_buf_drop_int_en(0, 2, 1); }, 3, nullptr},
        {"unlock int en chip text", [] { return clk_time_fp_set_unlock_err_int_en(32, 0, 1); }, 1, "ChipId is Invalid."},
        {"time err bit 3", [] { return clk_time_fp_set_pps_time_err_int_en(0, 3, 1); }, 3, "\r\nPara check failed, para : 3."},
        {"flip: bit before enable", [] { return clk_time_fp_set_38m_modu_pps_flip_en(0, 4, 2); }, 3, "\r\nPara check failed, para : 4."},
        {"modulator: enable before bit", [] { return clk_time_fp_set_38m_modu_en(0, 3, 2); }, 3, "\r\nPara check failed, para : 2."},
        {"modulator bit 3", [] { return clk_time_fp_set_38m_modu_en(0, 3, 1); }, 3, "\r\nPara check failed, para : 3."},
        {"sci send selector 2", [] { return clk_time_fp_set_npps_sci_send_en(0, 2, 0, 1); }, 3, nullptr},
        {"mpps send enable 2", [] { return clk_time_fp_set_mpps_cci_send_en(0, 0, 2); }, 3, nullptr},
        {"freq sel bit 4", [] { return clk_time_fp_set_38m_modu_freq_sel(0, 4, 1); }, 3, nullptr},
        {"drop sts chip text", [&] { return clk_time_fp_get_38m_v2p0_npps_drop_int_sts(32, &u8v); }, 1, "ChipId(32) is Invalid."},
        {"los sts null", [] { return clk_time_fp_get_38m_v2p0_npps_los_int_sts(0, nullptr); }, 2, nullptr},
        {"unlock sts domain before pointer", [] { return clk_time_fp_get_unlock_err_int_sts(0, 2, nullptr); }, 3, nullptr},
        {"time err sts bit 3", [&] { return clk_time_fp_get_pps_time_err_int_sts(0, 3, &u8v); }, 3, nullptr},
        {"frame count element 3", [&] { return clk_time_fp_get_38m_modu_send_fram_cnt(0, 3, &u16v); }, 3, nullptr},
        {"snap num selector 2", [&] { return clk_time_fp_get_38m_modu_snap_num(0, 2, &u16v); }, 3, nullptr},
        {"synce snap null", [] { return clk_time_fp_get_38m_modu_synce_snap_data(0, nullptr); }, 2, nullptr},
        {"synce snap chip", [&] { return clk_time_fp_get_38m_modu_synce_snap_data(32, words); }, 1, nullptr},
        {"multi snap null", [] { return clk_time_fp_get_38m_modu_multi_snap_data(0, 1, nullptr); }, 2, nullptr},
        {"start-up chip", [&] { return clk_time_fp_set_module_init(32, &rec); }, 1, nullptr},
        {"start-up null", [] { return clk_time_fp_set_module_init(0, nullptr); }, 2, nullptr},
        {"nPPS init null", [] { return clk_time_fp_set_npps_init(0, nullptr); }, 2, nullptr},
        {"board items null", [] { return clk_time_fp_set_board_item_diff(nullptr); }, 2, nullptr},
        {"configuration rows null", [] { return clk_time_fp_cfg_load(0, nullptr, 2, 0); }, 2, nullptr},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        EXPECT_EQ(c.call(), c.result);
        // calvane_model_log_count counts model accesses, so 0 means the call stopped before any
        // read or write.
        EXPECT_EQ(calvane_model_log_count(), 0u) << "nothing reached the chip";
        if (c.message) {
            EXPECT_THAT(texts(), Contains(c.message));
        }
        // Selector 0 of the mcci window returns 0xFFFFFFFF and is the one case not required to
        // log.
        if (c.result != 0xFFFFFFFFu) {
            EXPECT_FALSE(g_diag.empty()) << "a refusal is logged";
        }
    }
    // Every refused getter left its output as it was.
    EXPECT_EQ(u8v, 0xAA);
    EXPECT_EQ(u16v, 0xAAAA);
}

// ---- reads ----

TEST_F(FpTest, GettersReadTheirFields)
{
    struct Case {
        const char *what;
        uint32_t offset, word;
        // Each lambda narrows to the getter's own output type, then widens the value into a
        // uint32_t for one common comparison.
        std::function<uint32_t(uint32_t *)> call;
        uint32_t out;
    };
    // Each status getter returns one bit. With every bit set except bit 5, the N buffer drop reads
    // 0, so neighbouring bits do not leak in. Snap numbers are masked to 9 and 11 bits, giving
    // 0x1FF and 0x7FF from an all-ones word. The drop count word holds M in its upper half and N
    // in its lower half.
    const Case cases[] = {
        {"npps los", 0x0, 1u << 8, [](uint32_t *o) { uint8_t v; auto r = clk_time_fp_get_38m_v2p0_npps_los_int_sts(0, &v); *o = v; return r; }, 1},
        {"npps drop", 0x0, 1u << 7, [](uint32_t *o) { uint8_t v; auto r = clk_time_fp_get_38m_v2p0_npps_drop_int_sts(0, &v); *o = v; return r; }, 1},
        {"M buffer drop", 0x0, 1u << 6, [](uint32_t *o) { uint8_t v; auto r = clk_time_fp_get_38m_v2p0_buf_drop_int_sts(0, 1, &v); *o = v; return r; }, 1},
        {"N buffer drop, other bits set", 0x0, ~(1u << 5), [](uint32_t *o) { uint8_t v; auto r = clk_time_fp_get_38m_v2p0_buf_drop_int_sts(0, 0, &v); *o = v; return r; }, 0},
        {"time error bit 1", 0x0, 0x2, [](uint32_t *o) { uint8_t v; auto r = clk_time_fp_get_pps_time_err_int_sts(0, 1, &v); *o = v; return r; }, 1},
        {"time error bit 2 clear", 0x0, 0x3, [](uint32_t *o) { uint8_t v; auto r = clk_time_fp_get_pps_time_err_int_sts(0, 2, &v); *o = v; return r; }, 0},
        {"frame count element 2", 0x13C, 0xFFFF1234, [](uint32_t *o) { uint16_t v; auto r = clk_time_fp_get_38m_modu_send_fram_cnt(0, 2, &v); *o = v; return r; }, 0x1234},
        {"M buffer drop count", 0x144, 0xABCD0001, [](uint32_t *o) { uint16_t v; auto r = clk_time_fp_get_38m_modu_buf_drop_cnt(0, 1, &v); *o = v; return r; }, 0xABCD},
        {"N buffer drop count", 0x144, 0xABCD0001, [](uint32_t *o) { uint16_t v; auto r = clk_time_fp_get_38m_modu_buf_drop_cnt(0, 0, &v); *o = v; return r; }, 1},
        {"single snap number", 0x174, 0xFFFFFFFF, [](uint32_t *o) { uint16_t v; auto r = clk_time_fp_get_38m_modu_snap_num(0, 0, &v); *o = v; return r; }, 0x1FF},
        {"multi snap number", 0x18C, 0xFFFFFFFF, [](uint32_t *o) { uint16_t v; auto r = clk_time_fp_get_38m_modu_snap_num(0, 1, &v); *o = v; return r; }, 0x7FF},
        {"multi snap data", 0x194, 0xCAFEF00D, [](uint32_t *o) { return clk_time_fp_get_38m_modu_multi_snap_data(0, 0x2A, o); }, 0xCAFEF00D},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        calvane_model_poke32(kFpBase + c.offset, c.word);
        // Preset, so a getter that returns 0 without storing a value would fail the comparison.
        uint32_t out = 0xEEEE;
        EXPECT_EQ(c.call(&out), 0u);
        EXPECT_EQ(out, c.out);
    }
    // The last case left 0x2A at 0x190, so the multi snap getter writes the snapshot address
    // before it reads the data word.
    EXPECT_EQ(fp(0x190), 0x2Au) << "the snapshot address is written first";

    fresh();
    // Five consecutive words from 0x178 receive 0x100 to 0x104.
    for (uint32_t i = 0; i < 5; ++i)
        calvane_model_poke32(kFpBase + 0x178 + 4 * i, 0x100 + i);
    uint32_t words[5] = {};
    EXPECT_EQ(clk_time_fp_get_38m_modu_synce_snap_data(0, words), 0u);
    EXPECT_EQ(std::vector<uint32_t>(words, words + 5),
              (std::vector<uint32_t>{0x100, 0x101, 0x102, 0x103, 0x104}));
    // 0x180 is the third word, index 2.
    calvane_model_fail_range(kFpBase + 0x180, kFpBase + 0x180, 0x200);
    std::fill(std::begin(words), std::end(words), 0xEE);
    EXPECT_EQ(clk_time_fp_get_38m_modu_synce_snap_data(0, words), 0x200u);
    // Words read before the failure are kept: index 1 still holds its data, over the 0xEE fill.
    EXPECT_EQ(words[1], 0x101u);
    EXPECT_EQ(words[3], 0xEEu) << "the first failure ends the call";
}

// The unlock status is a write-1-clear bit: the getter clears what it
// returns, and only that bit.
TEST_F(FpTest, UnlockGetterClearsWhatItReturns)
{
    // Writing a 1 to a bit of the status word clears that bit in the model.
    ASSERT_EQ(calvane_model_set_behaviour(kIntStatus, CALVANE_W1C, 0, 0), 0);
    // Bit 3 is the synce unlock status, bit 4 the cmn unlock status and bit 8 the nPPS loss
    // status.
    calvane_model_poke32(kIntStatus, 1u << 3 | 1u << 4 | 1u << 8);
    uint8_t v = 0xAA;
    // Domain 0 reads bit 3 and then writes it back to clear it.
    EXPECT_EQ(clk_time_fp_get_unlock_err_int_sts(0, 0, &v), 0u);
    EXPECT_EQ(v, 1u);
    // Only bit 3 was cleared; bits 4 and 8 remain.
    EXPECT_EQ(peek(kIntStatus), 1u << 4 | 1u << 8);
    EXPECT_EQ(clk_time_fp_get_unlock_err_int_sts(0, 0, &v), 0u);
    EXPECT_EQ(v, 0u) << "a second call gives 0";
    EXPECT_EQ(clk_time_fp_get_unlock_err_int_sts(0, 1, &v), 0u);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(peek(kIntStatus), 1u << 8);

    // a failed read or clear leaves the output alone
    calvane_model_poke32(kIntStatus, 1u << 3);
    v = 0xAA;
    // The first access, the status read, fails.
    calvane_model_fail_nth(1, 0x100);
    EXPECT_EQ(clk_time_fp_get_unlock_err_int_sts(0, 0, &v), 0x100u);
    EXPECT_EQ(v, 0xAA);
    // Now the read succeeds and the second access, the clearing write, fails; the output is still
    // not stored.
    calvane_model_fail_nth(2, 0x200);
    EXPECT_EQ(clk_time_fp_get_unlock_err_int_sts(0, 0, &v), 0x200u);
    EXPECT_EQ(v, 0xAA);
    EXPECT_EQ(peek(kIntStatus), 1u << 3) << "not cleared";
    EXPECT_THAT(texts(), Contains("write reg32 fail ret=0x200."));
}

// A bit setter whose read fails writes nothing; the messages differ by
// operation.
TEST_F(FpTest, BitSetterWithAFailedReadWritesNothing)
{
    const struct {
        const char *what;
        std::function<uint32_t()> call;
        const char *message;
    } cases[] = {
        {"time error enable", [] { return clk_time_fp_set_pps_time_err_int_en(0, 0, 1); }, "write reg32 fail ret=0x100."},
        {"pps flip", [] { return clk_time_fp_set_38m_modu_pps_flip_en(0, 0, 1); }, "write reg fail ret=0x100."},
        {"modulator", [] { return clk_time_fp_set_38m_modu_en(0, 0, 1); }, "write reg fail ret=0x100."},
        {"sci send", [] { return clk_time_fp_set_npps_sci_send_en(0, 0, 0, 1); }, "write reg fail ret=0x100."},
        {"mpps send", [] { return clk_time_fp_set_mpps_cci_send_en(0, 0, 1); }, "read reg fail ret=0x100."},
        {"modulation frequency", [] { return clk_time_fp_set_38m_modu_freq_sel(0, 0, 1); }, "write reg fail ret=0x100."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        // Access 1 is the read of the read-modify-write.
        calvane_model_fail_nth(1, 0x100);
        EXPECT_EQ(c.call(), 0x100u);
        EXPECT_EQ(writes(), 0u);
        EXPECT_EQ(texts(), std::vector<std::string>{c.message});
    }
    fresh();
    // Failing the second access, the write, gives the mpps setter its write message.
    calvane_model_fail_nth(2, 0x100);
    EXPECT_EQ(clk_time_fp_set_mpps_cci_send_en(0, 0, 1), 0x100u);
    EXPECT_EQ(texts(), std::vector<std::string>{"write reg fail ret=0x100."});
}

// ---- pre-data ----

TEST_F(FpTest, CalcFpOutDlyVectors)
{
    const struct {
        // Bit 31 of the adjustment is a sign and the lower bits are the magnitude: 0x80000064
        // subtracts 100. The sum wraps modulo 2^32, so 50 - 100 gives 0xFFFFFFCE and 0xFFFFFFFF +
        // 2 gives 1.
        uint32_t base, adj, out;
    } cases[] = {
        {1000, 0x80000064, 900},
        {1000, 100, 1100},
        {1000, 0, 1000},
        {1000, 0x80000000, 1000},        // minus zero
        {50, 0x80000064, 0xFFFFFFCE},    // wraps below zero
        {0xFFFFFFFF, 2, 1},              // and above
    };
    for (const auto &c : cases)
        EXPECT_EQ(CalcFpOutDly(c.base, c.adj), c.out) << c.base << ", 0x" << std::hex << c.adj;
}

TEST_F(FpTest, PreDataAdaptsAlignmentsAndDelaysOnlyWhenFlagIsOne)
{
    ClkFpgenPreData pre{};
    // Only flag 1 turns the adaptation on; flag 2 is tested at the end.
    pre.changeFlag = 1;
    // 0x6C is 3 << 2 | 3 << 5, the raw bits of both ms align fields at offset 0x14.
    pre.msFpAlign = 0x6C;                 // 3 for both domains
    // The raw bits of the two nPPS align fields at offset 0xF4: 5 for synce at bit 16 and 2 for
    // cmn at bit 19.
    pre.nppsAlign = 5u << 16 | 2u << 19;
    // Domain 1's delay loses 100, domain 2's gains 100.
    pre.nppsOut1Dly = 0x80000064;
    pre.nppsOut2Dly = 100;
    pre.fpOutdly8 = 0xB5;                 // phase 5, half 1, periods 5
    ASSERT_EQ(clk_time_fpgen_set_pre_data(&pre), 0u);
    // Clears anything the pre-data call logged, so only the setters' traces are checked.
    g_diag.clear();

    const ClkFpOutDelay none{};
    // With the flag at 1 the caller's value is replaced by the pre-data value, so 0 and 5 both
    // give 3.
    for (uint8_t value : {0, 5}) {
        fresh();
        EXPECT_EQ(clk_time_fp_set_ms_align_tune(0, 0, value), 0u);
        EXPECT_EQ(clk_time_fp_set_ms_align_tune(0, 1, value), 0u);
        EXPECT_EQ(fp(0x14), 3u << 2 | 3u << 5) << "whatever is passed";
    }
    // Each adaptation is traced with the value passed and the value written; here domain 1, 5 ->
    // 3.
    EXPECT_THAT(texts(), Contains("V1/V2 fp_ms_align fpDomain[1] 5 -> 3"));
    EXPECT_EQ(g_diag.back().tag, "[CKV2]");
    // The trace carries its own tag and level 32, unlike the error lines of the other tests.
    EXPECT_EQ(g_diag.back().level, 32u);

    fresh();
    EXPECT_EQ(clk_time_fp_set_npps_align_tune(0, 0, 1), 0u);
    EXPECT_EQ(clk_time_fp_set_npps_align_tune(0, 1, 1), 0u);
    EXPECT_EQ(clk_time_fp_set_out_npps_domain_delay(0, 0, 1000), 0u);
    EXPECT_EQ(clk_time_fp_set_out_npps_domain_delay(0, 1, 1000), 0u);
    EXPECT_EQ(clk_time_fp_set_out_npps_domain_delay(0, 2, 1000), 0u);
    EXPECT_EQ(clk_time_fp_set_out_npps_domain_delay(0, 3, 1000), 0u);
    EXPECT_EQ(clk_time_fp_set_out_delay(0, 8, &none), 0u);
    EXPECT_EQ(clk_time_fp_set_out_delay(0, 3, &none), 0u);
    // Both align fields take the pre-data values in place of 1.
    EXPECT_EQ(fp(0xF4), 5u << 16 | 2u << 19);
    // Domains 0 and 3 have no pre-data adjustment, so 1000 stays 1000; domain 1 becomes 1000 - 100
    // = 900 and domain 2 1000 + 100 = 1100.
    EXPECT_EQ(fp(0x11C), 1000u);
    EXPECT_EQ(fp(0x120), 900u);
    EXPECT_EQ(fp(0x124), 1100u);
    EXPECT_EQ(fp(0x128), 1000u);
    // Output 8 takes the raw pre-data word 0xB5 in place of the zero delay passed.
    EXPECT_EQ(fp(0xF8 + 4 * 8), 0xB5u);
    EXPECT_EQ(fp(0xF8 + 4 * 3), 0u) << "output 3 has no pre-data delay";
    // Traces follow the call order; delays are printed in hex, and an output without pre-data is
    // still traced with its zero fields.
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "npps_align fpDomain[0] 1 -> 5",
                           "npps_align fpDomain[1] 1 -> 2",
                           "fpoutDly npps Domain[0] 0x3e8 -> 0x3e8",
                           "fpoutDly npps Domain[1] 0x3e8 -> 0x384",
                           "fpoutDly npps Domain[2] 0x3e8 -> 0x44c",
                           "fpoutDly npps Domain[3] 0x3e8 -> 0x3e8",
                           "fpoutDly fp[8] Period38mDly:0x5, IsHalfDly:0x1, PhaseDly:0x5",
                           "fpoutDly fp[3] Period38mDly:0x0, IsHalfDly:0x0, PhaseDly:0x0",
                       }));

    // flag 2: nothing adapted, nothing traced
    pre.changeFlag = 2;
    // The stored pre-data still holds the same values, and only the flag differs.
    ASSERT_EQ(clk_time_fpgen_set_pre_data(&pre), 0u);
    fresh();
    EXPECT_EQ(clk_time_fp_set_ms_align_tune(0, 0, 5), 0u);
    EXPECT_EQ(clk_time_fp_set_npps_align_tune(0, 1, 1), 0u);
    EXPECT_EQ(clk_time_fp_set_out_npps_domain_delay(0, 1, 1000), 0u);
    EXPECT_EQ(clk_time_fp_set_out_delay(0, 8, &none), 0u);
    // Only domain 0 was written after the reset, with the value passed.
    EXPECT_EQ(fp(0x14), 5u << 2);
    // 1 at bit 19 is the cmn value as passed.
    EXPECT_EQ(fp(0xF4), 1u << 19);
    EXPECT_EQ(fp(0x120), 1000u);
    // The zero delay passed is written as it is.
    EXPECT_EQ(fp(0xF8 + 4 * 8), 0u);
    EXPECT_TRUE(g_diag.empty());
}

// ---- start-up ----

// Per output: modulation, nPPS select, type, enable as the tables give.
constexpr uint32_t out_word(uint32_t npps, uint32_t type)
{
    return 1u << 1 | npps << 2 | type << 4 | 1u << 7;
}

TEST_F(FpTest, DefaultStartUpOnTheModel)
{
    // Both unlock statuses are set on a write-1-clear word, so clearing them at the end of
    // start-up is visible.
    ASSERT_EQ(calvane_model_set_behaviour(kIntStatus, CALVANE_W1C, 0, 0), 0);
    calvane_model_poke32(kIntStatus, 1u << 3 | 1u << 4);
    // The reset bit starts released, so the hold written by start-up can be told apart from the
    // initial state.
    calvane_model_poke32(kRstReg, 1u << 16);
    const ClkFpGenInitParam rec = default_record();
    // Model time, so the 10 ms wait can be measured without real waiting.
    const uint64_t t0 = kapi_clock_ns();

    ASSERT_EQ(clk_time_fp_set_module_init(0, &rec), 0u);

    // reset held by the first write, released once, then 10 ms, then the
    // unlock statuses
    const auto log = accesses();
    // Scans for the first write to the reset register with bit 16 set, the release; the log size
    // is the not-found marker.
    size_t release = log.size();
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].write && log[i].addr == kRstReg) {
            if (release == log.size() && (log[i].value >> 16 & 1))
                release = i;
        }
    // Access 1 must be the write that holds the block in reset with bit 16 at 0.
    ASSERT_TRUE(log[1].write);
    EXPECT_EQ(log[1].addr, kRstReg);
    EXPECT_EQ(log[1].value >> 16 & 1, 0u) << "held first";
    // A release must exist and at least one access must follow it.
    ASSERT_LT(release + 1, log.size());
    // Between the hold and the release the reset register is not written again.
    for (size_t i = 2; i < release; ++i)
        EXPECT_FALSE(log[i].write && log[i].addr == kRstReg) << "no release before step 7";
    // The next access comes exactly 10 ms of model time after the release and goes to the
    // interrupt status word.
    EXPECT_EQ(log[release + 1].ns - log[release].ns, 10'000'000u);
    EXPECT_EQ(log[release + 1].addr, kIntStatus);
    // All the time start-up spends is that single 10 ms busy wait.
    EXPECT_EQ(kapi_clock_ns() - t0, 10'000'000u);
    EXPECT_EQ(kapi_busy_waits(), 1u);
    EXPECT_EQ(peek(kRstReg), 1u << 16);
    EXPECT_EQ(peek(kIntStatus), 0u) << "both unlock statuses cleared";

    // common configuration with selectors 0
    EXPECT_EQ(fp(0x14), 0u);
    // With selectors 0 the synce period is 11 and the cmn period is 9, the reverse of the flag
    // cases in the setter test.
    EXPECT_EQ(fp(0x24), 11u);
    EXPECT_EQ(fp(0x20), 9u);
    EXPECT_EQ(fp(0x2C), 4859u);
    EXPECT_EQ(fp(0x28), 4859u);
    // nPPS and modulator
    EXPECT_EQ(fp(0xF4), 0x7777u);
    // nPPS domain delays 0, 48600, 24300 and 48600, straight from the default record.
    EXPECT_EQ(fp(0x11C), 0u);
    EXPECT_EQ(fp(0x120), 48600u);
    EXPECT_EQ(fp(0x124), 24300u);
    EXPECT_EQ(fp(0x128), 48600u);
    // Bit 0 of npps_sci_send_en_0 and bit 0 of npps_sci_send_en_1 at bit 4.
    EXPECT_EQ(fp(0x30), 0x11u);
    EXPECT_EQ(fp(0x34), 0x1u);
    for (uint32_t i = 0; i < 4; ++i) {
        // Both domain id tables hold their element index.
        EXPECT_EQ(fp(0x38 + 4 * i), i);
        EXPECT_EQ(fp(0x48 + 4 * i), i);
    }
    EXPECT_EQ(fp(0x1C), 0u) << "duty 0";
    // 0x70 is the three modulator enables, 0xF00 the four flip enables, plus bit 12.
    EXPECT_EQ(fp(0x18), 0x70u | 0xF00u | 1u << 12) << "modulator, flips, fp_38m_fp_freq_sel 1";
    EXPECT_EQ(fp(0x58), 0u);
    EXPECT_EQ(fp(0x5C), 0u);
    // outputs 1, 2 (every board) and 7, 8 (diff type 0)
    const uint32_t want[9] = {0, out_word(2, 1), out_word(1, 1), 0, 0, 0, 0,
                              out_word(2, 1), out_word(2, 1)};
    for (uint32_t o = 0; o < 9; ++o) {
        SCOPED_TRACE(o);
        EXPECT_EQ(fp(0x64 + 4 * o), want[o]);
        // The three width registers are written only for enabled outputs, with the selector-0
        // widths 2430, 3645 and 14580; output delays stay 0.
        const bool on = want[o] != 0;
        EXPECT_EQ(fp(0x88 + 4 * o), on ? 2430u : 0u);
        EXPECT_EQ(fp(0xAC + 4 * o), on ? 3645u : 0u);
        EXPECT_EQ(fp(0xD0 + 4 * o), on ? 14580u : 0u);
        EXPECT_EQ(fp(0xF8 + 4 * o), 0u);
    }
    EXPECT_EQ(fp(0xC), 11u << 24) << "divider 3";
    // Board items 254 leave digital align tune at 0.
    EXPECT_EQ(fp(0x10), 0u) << "no board item applied";
    EXPECT_TRUE(g_diag.empty());
}

TEST_F(FpTest, DiffTypeChoosesTheExtraOutputs)
{
    const struct {
        uint32_t type;
        uint32_t count;
        uint32_t out0, out7, out8;
    } cases[] = {
        {0, 2, 0, out_word(2, 1), out_word(2, 1)},
        {1, 2, 0, out_word(1, 1), out_word(1, 1)},
        {2, 1, out_word(2, 1), 0, 0},
        {3, 1, out_word(1, 1), 0, 0},
        {4, 1, 0, out_word(2, 3), 0},
        {5, 0, 0, 0, 0},
        {7, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        fresh();
        uint32_t count = 99;
        // A non-null table comes back even for the types with no extra outputs, and count gives
        // the number of extra outputs.
        EXPECT_NE(clk_time_fp_get_diff_cfg(0, c.type, &count), nullptr);
        EXPECT_EQ(count, c.count);
        ClkFpGenInitParam rec = default_record();
        rec.diffType = c.type;
        // Clock selector B 1 changes output 1's 8k and 375us widths and the synce 8k period.
        rec.clkSelB = 1;
        ASSERT_EQ(clk_time_fp_set_module_init(0, &rec), 0u);
        // Type 2 or 3 enables output 0; types 0, 1 and 4 output 7, and of those only 0 and 1 also
        // enable output 8.
        EXPECT_EQ(fp(0x64), c.out0);
        EXPECT_EQ(fp(0x64 + 4), out_word(2, 1));
        EXPECT_EQ(fp(0x64 + 8), out_word(1, 1));
        EXPECT_EQ(fp(0x64 + 28), c.out7);
        EXPECT_EQ(fp(0x64 + 32), c.out8);
        EXPECT_EQ(fp(0x88 + 4), 2048u) << "selector B 1";
        EXPECT_EQ(fp(0xD0 + 4), 12288u);
        EXPECT_EQ(fp(0x2C), 4095u);
    }
}

TEST_F(FpTest, StartUpWithPreDataAdaptsAlignmentsAndDelays)
{
    ClkFpgenPreData pre{};
    pre.changeFlag = 1;
    pre.msFpAlign = 0x6C;
    pre.nppsAlign = 7u << 16 | 1u << 19;
    // Bit 31 makes it a subtraction: 48600 - 600 gives 48000 for domain 1.
    pre.nppsOut1Dly = 0x80000000 | 600;
    // Raw delay words for outputs 1 and 7.
    pre.fpOutdly1 = 0x2A;
    pre.fpOutdly7 = 0x13;
    ASSERT_EQ(clk_time_fpgen_set_pre_data(&pre), 0u);
    const ClkFpGenInitParam rec = default_record();
    ASSERT_EQ(clk_time_fp_set_module_init(0, &rec), 0u);
    // The ms align word is the pre-data value, not the record's 0.
    EXPECT_EQ(fp(0x14), 0x6Cu);
    // The pre-data align bits are ORed with the 0x7777 of the frequency fields.
    EXPECT_EQ(fp(0xF4), 0x7777u | 7u << 16 | 1u << 19);
    EXPECT_EQ(fp(0x120), 48000u);
    EXPECT_EQ(fp(0xF8 + 4), 0x2Au);
    EXPECT_EQ(fp(0xF8 + 28), 0x13u);
    EXPECT_EQ(fp(0xF8 + 32), 0u) << "no pre-data delay for output 8";
}

TEST_F(FpTest, BoardItemCorrections)
{
    ClkFpGenInitParam rec = default_record();
    for (auto &e : rec.boardItem) {
        // digiAlign goes to digi_clk_align_tune_3 at bit 9.
        e.digiAlign = 5;
        // The three entries apply to outputs 1, 2 and 7 in that order; the second member sets the
        // half-clock bit and the third sets the phase count.
        e.dly[0] = {0, 1, 3, 0};
        e.dly[1] = {0, 0, 9, 0};
        e.dly[2] = {0, 1, 15, 0};
    }
    // item 254: the entries change nothing
    ASSERT_EQ(clk_time_fp_set_module_init(0, &rec), 0u);
    // A snapshot of the block's first 106 words (offsets 0 to 0x1A4) after start-up with the
    // filled entries.
    std::vector<uint32_t> plain;
    for (uint32_t off = 0; off < 0x1A8; off += 4)
        plain.push_back(fp(off));
    fresh();
    const ClkFpGenInitParam untouched = default_record();
    ASSERT_EQ(clk_time_fp_set_module_init(0, &untouched), 0u);
    // Start-up from the plain default record must give the identical block.
    for (uint32_t off = 0; off < 0x1A8; off += 4)
        EXPECT_EQ(fp(off), plain[off / 4]) << std::hex << off;

    // item 255 on the second entry
    fresh();
    // The first entry keeps item 254, so only the second entry's data is applied.
    rec.boardItem[1].item = 255;
    rec.boardItem[1].digiAlign = 6;
    ASSERT_EQ(clk_time_fp_set_module_init(0, &rec), 0u);
    // Output 1 gets phase 3 with the half bit, output 2 phase 9 and output 7 phase 15 with the
    // half bit; output 8 has no entry.
    EXPECT_EQ(fp(0xF8 + 4), 3u | 1u << 4);
    EXPECT_EQ(fp(0xF8 + 8), 9u);
    EXPECT_EQ(fp(0xF8 + 28), 15u | 1u << 4);
    EXPECT_EQ(fp(0xF8 + 32), 0u);
    EXPECT_EQ(fp(0x10), 6u << 9);

    // with active pre-data for output 1, output 1 keeps the pre-data delay
    ClkFpgenPreData pre{};
    pre.changeFlag = 1;
    pre.fpOutdly1 = 0xE7;
    ASSERT_EQ(clk_time_fpgen_set_pre_data(&pre), 0u);
    fresh();
    // Called directly after a fresh model, without the rest of start-up.
    ASSERT_EQ(clk_time_fp_set_board_item_diff(&rec), 0u);
    EXPECT_EQ(fp(0xF8 + 4), 0xE7u);
    EXPECT_EQ(fp(0xF8 + 8), 0u) << "active pre-data holds for output 2 as well";
    // Under active pre-data, the align tune from the board item is still written.
    EXPECT_EQ(fp(0x10), 6u << 9);
}

// Stop on failure: a start-up that fails in step 3 leaves the block held in
// reset and does not wait.
TEST_F(FpTest, StartUpFailingInStepThreeLeavesTheBlockInReset)
{
    calvane_model_poke32(kRstReg, 1u << 16);
    // This write fails with 0x100.
    calvane_model_fail_range(kFpBase + 0x11C, kFpBase + 0x11C, 0x100);  // nPPS domain 0 delay
    const ClkFpGenInitParam rec = default_record();
    // The failing delay write does not stop the rest of the nPPS group, but start-up returns
    // before the next group, before output configuration, and before the reset release and wait.
    const uint32_t ret = clk_time_fp_set_module_init(0, &rec);
    EXPECT_EQ(ret, 0x100u);
    // Hold was written and never released.
    EXPECT_EQ(peek(kRstReg), 0u) << "fp_38m_rst_n stays 0";
    EXPECT_EQ(kapi_busy_waits(), 0u);
    EXPECT_EQ(fp(0xF4), 0x7777u) << "group 1 runs through";
    EXPECT_EQ(fp(0x120), 48600u);
    EXPECT_EQ(fp(0x30), 0u) << "group 2 does not run";
    EXPECT_EQ(fp(0x64 + 4), 0u) << "step 4 does not run";
    const auto t = texts();
    // Two lines, one from each of the two levels, with the same text.
    EXPECT_EQ(std::count(t.begin(), t.end(), "func ret fail ret=0x100."), 2)
        << "the nPPS set-up and the start-up each log it";
}

// Output configuration ORs every call of every row, whatever failed.
TEST_F(FpTest, ConfigurationLoadGoesOnAfterAFailure)
{
    // Every access to output 1's 8k width register fails with 0x100.
    calvane_model_fail_range(kFpBase + 0x88 + 4, kFpBase + 0x88 + 4, 0x100);
    // Loads the driver's own configuration rows with selector 0; the combined result carries the
    // failure code.
    EXPECT_EQ(clk_time_fp_cfg_load(0, g_clkFpCfgInfo, g_clkFpCfgItem, 0), 0x100u);
    EXPECT_EQ(fp(0x64 + 4), out_word(2, 1)) << "output 1's later calls ran";
    EXPECT_EQ(fp(0x64 + 8), out_word(1, 1)) << "and output 2's";
    // Output 2's width was written after output 1 failed.
    EXPECT_EQ(fp(0x88 + 8), 2430u);
    EXPECT_THAT(texts(), Contains("write reg32 fail ret=0x100."));
    // The loader logs only the register-layer line, not the function-level one that start-up adds.
    EXPECT_THAT(texts(), Not(Contains("func ret fail ret=0x100.")));
}

}  // namespace
}  // namespace ticora_test
