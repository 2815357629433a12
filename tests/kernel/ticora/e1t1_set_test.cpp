// E1/T1 framer, top-block and LIU setters, one table over every setter:
// each field the framers and LIUs configure, where it lies (byte address
// of framer 0 and 1, LIU 0 and 1, bit position and width), the index
// values that are refused, and the message a failed write is logged with.
#include "ticora_fixture.h"

#include <algorithm>

extern "C" {
#include "clk_dp_e1t1.h"
}

namespace ticora_test {
namespace {

using SetFn = uint32_t (*)(uint32_t chip, uint32_t unit, uint32_t sel, uint32_t value);

// unit: framer (instance), top-block framer or LIU; sel: map, direction,
// Sa bit, (map << 8 | idle slot) or transmit level.
#define E1(fn) [](uint32_t c, uint32_t u, uint32_t, uint32_t v) { return fn(c, u, (uint8_t)v); }
// Adapts a setter that takes (chip, instance, selector, u8 value) to SetFn. A captureless lambda
// converts to a plain function pointer. The value is cast to uint8_t, so a table value above 255
// reaches the setter reduced modulo 256.
#define TWO(fn) [](uint32_t c, uint32_t u, uint32_t s, uint32_t v) { return fn(c, u, s, (uint8_t)v); }
// Same shape as TWO, but the value is narrowed to uint16_t. Rows built with it set value_bits to
// 16, so the overflow check can send values such as 300 that the 8-bit cast would wrap.
#define TWO16(fn) [](uint32_t c, uint32_t u, uint32_t s, uint32_t v) { return fn(c, u, s, (uint16_t)v); }
// TOP expands to E1, and DIR and SA below expand to TWO, unchanged. The separate names only mark
// in the table which kind of index the unit and sel columns carry.
#define TOP(fn) E1(fn)
#define DIR(fn) TWO(fn)
#define SA(fn) TWO(fn)
// LIU setters take the LIU number as uint16_t and have no selector argument. The sel column is
// therefore ignored, and every LIU row lists sel 0.
#define LIU(fn) [](uint32_t c, uint32_t u, uint32_t, uint32_t v) { return fn(c, (uint16_t)u, (uint8_t)v); }
// The level setter takes both the LIU index and the level index as uint16_t. When it refuses a
// pair, its diagnostic names the pair by those two numbers, which RefusedIndexesTouchNothing
// checks.
#define LVL(fn) [](uint32_t c, uint32_t u, uint32_t s, uint32_t v) { return fn(c, (uint16_t)u, (uint16_t)s, (uint8_t)v); }
// Packs two setter arguments into one sel value: the high byte is the map and the low byte is the
// idle slot. So sel 0x103 calls the setter with map 1 and slot 3, and the refused 0x201 asks for
// map 2, slot 1.
#define IDLE(fn) [](uint32_t c, uint32_t u, uint32_t s, uint32_t v) { return fn(c, u, s >> 8, s & 0xFF, (uint8_t)v); }
// The reset-clock setter takes only chip and value, so unit and sel are dropped. Its row lists a
// single place at unit 0 and no refused indexes.
#define RST(fn) [](uint32_t c, uint32_t, uint32_t, uint32_t v) { return fn(c, (uint8_t)v); }

// Chooses which diagnostic format a failing setter is expected to log: kWrite gives the
// register-write text and kFunc the function-return text, as failure_text maps them.
enum Message { kWrite, kFunc };

// One expected effect of a setter call. Calling with this unit and sel must change exactly bits
// pos to pos + bits - 1 of the 32-bit register at byte address addr, and nothing else.
struct FieldPlace {
    uint32_t unit, sel, addr, pos, bits;
    // Printed in failure traces. A name starting with "MPI_" marks a row where the setter replaces
    // the whole register instead of merging the field into the bits around it.
    const char *field;
};

// A unit/sel pair the setter must reject with return 3, logging no register access.
struct Index {
    uint32_t unit, sel;
};

// One row of the test table, pairing a setter with everything the table-driven tests check for it.
struct Setter {
    // Also compared as text to pick out the level setter in RefusedIndexesTouchNothing, so that
    // row's name decides which diagnostic branch its refused indexes take.
    const char *name;
    SetFn fn;
    // Affects only the expected log text; the return codes checked on failure are the same for
    // both kinds.
    Message message;
    uint32_t value_bits;  // 8 for a u8 value, 16 for a u16 one
    // Every row needs at least one place, because FailuresAreLoggedAndReturned runs its chip,
    // width and fault checks on places.front().
    std::vector<FieldPlace> places;
    // May be empty, as in the reset-clock row; the refusal test then runs no checks for that
    // setter.
    std::vector<Index> refused;
};

// Framer 1 registers sit 0x1000 bytes above framer 0's (0x5EF070 and 0x5F0070). Top-block framer 1
// sits 0x400 above framer 0 (0x5F1004 and 0x5F1404), and LIU 1 sits 0x28 above LIU 0 (0x5F2000 and
// 0x5F2028). Unit 2 is refused by every setter that takes a unit, and two-index framer setters
// also refuse sel 2. The direction rows accept sel 2 and expect it to hit the same field as sel 0.
// Where several selectors share one place, each is checked to write the same bits.
const std::vector<Setter> kSetters = {
    {"clk_dp_e1t1_top_set_frame_rst_eg_ing", DIR(clk_dp_e1t1_top_set_frame_rst_eg_ing), kWrite, 8,
     {{0, 0x0, 0x5F1004, 0, 1, "rst_ing_cfg_0"},
      {0, 0x1, 0x5F1004, 1, 1, "rst_eg_cfg_0"},
      {0, 0x2, 0x5F1004, 0, 1, "rst_ing_cfg_0"},
      {1, 0x0, 0x5F1404, 0, 1, "rst_ing_cfg_1"},
      {1, 0x1, 0x5F1404, 1, 1, "rst_eg_cfg_1"},
      {1, 0x2, 0x5F1404, 0, 1, "rst_ing_cfg_1"}},
     {{2, 0x0}, {2, 0x1}}},
    {"clk_dp_e1t1_top_set_frame_eg_ing_clken", DIR(clk_dp_e1t1_top_set_frame_eg_ing_clken), kWrite, 8,
     {{0, 0x0, 0x5F1040, 0, 1, "ing_clken_0"},
      {0, 0x1, 0x5F1040, 1, 1, "eg_clken_0"},
      {0, 0x2, 0x5F1040, 0, 1, "ing_clken_0"},
      {1, 0x0, 0x5F1440, 0, 1, "ing_clken_1"},
      {1, 0x1, 0x5F1440, 1, 1, "eg_clken_1"},
      {1, 0x2, 0x5F1440, 0, 1, "ing_clken_1"}},
     {{2, 0x0}, {2, 0x1}}},
    {"clk_dp_e1t1_set_frame_force_resyn", TWO(clk_dp_e1t1_set_frame_force_resyn), kWrite, 8,
     {{0, 0x0, 0x5EF070, 1, 1, "force_resyn"},
      {0, 0x1, 0x5EF070, 3, 1, "force_resyn"},
      {1, 0x0, 0x5F0070, 1, 1, "force_resyn"},
      {1, 0x1, 0x5F0070, 3, 1, "force_resyn"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_e1_force_mfas_resyn_en", E1(clk_dp_e1t1_set_e1_force_mfas_resyn_en), kWrite, 8,
     {{0, 0x0, 0x5EF074, 7, 1, "force_mfas_resyn_en"},
      {1, 0x0, 0x5F0074, 7, 1, "force_mfas_resyn_en"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_sa_cpucfg_en", E1(clk_dp_e1t1_set_e1_sa_cpucfg_en), kWrite, 8,
     {{0, 0x0, 0x5EF074, 5, 1, "sa_cpucfg_en"},
      {1, 0x0, 0x5F0074, 5, 1, "sa_cpucfg_en"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_auto_resyn_en", E1(clk_dp_e1t1_set_e1_auto_resyn_en), kWrite, 8,
     {{0, 0x0, 0x5EF074, 6, 1, "auto_resyn_en"},
      {1, 0x0, 0x5F0074, 6, 1, "auto_resyn_en"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_rcv_fram_mode", E1(clk_dp_e1t1_set_e1_rcv_fram_mode), kWrite, 8,
     {{0, 0x0, 0x5EF078, 6, 2, "rcv_fram_mode"},
      {1, 0x0, 0x5F0078, 6, 2, "rcv_fram_mode"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_fram_relate_crc_en", E1(clk_dp_e1t1_set_e1_fram_relate_crc_en), kWrite, 8,
     {{0, 0x0, 0x5EF078, 0, 1, "fram_relate_crc_en"},
      {1, 0x0, 0x5F0078, 0, 1, "fram_relate_crc_en"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_ra_auto_ins_en", TWO(clk_dp_e1t1_set_e1_ra_auto_ins_en), kWrite, 8,
     {{0, 0x0, 0x5EF078, 1, 1, "ra_auto_ins_en"},
      {0, 0x1, 0x5EF078, 1, 1, "ra_auto_ins_en"},
      {1, 0x0, 0x5F0078, 1, 1, "ra_auto_ins_en"},
      {1, 0x1, 0x5F0078, 1, 1, "ra_auto_ins_en"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_pld_loop_en", TWO(clk_dp_e1t1_set_pld_loop_en), kWrite, 8,
     {{0, 0x0, 0x5EF078, 2, 1, "pld_loop_en"},
      {0, 0x1, 0x5EF078, 2, 1, "pld_loop_en"},
      {1, 0x0, 0x5F0078, 2, 1, "pld_loop_en"},
      {1, 0x1, 0x5F0078, 2, 1, "pld_loop_en"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_los_clr_th", TWO16(clk_dp_e1t1_set_los_clr_th), kWrite, 16,
     {{0, 0x0, 0x5EF0E4, 0, 8, "los_clr_th"},
      {0, 0x1, 0x5EF0E4, 0, 8, "los_clr_th"},
      {1, 0x0, 0x5F00E4, 0, 8, "los_clr_th"},
      {1, 0x1, 0x5F00E4, 0, 8, "los_clr_th"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_e1_hz_di_modify_en", E1(clk_dp_e1t1_set_e1_hz_di_modify_en), kWrite, 8,
     {{0, 0x0, 0x5EF7C0, 7, 1, "hz_di_modify_en"},
      {1, 0x0, 0x5F07C0, 7, 1, "hz_di_modify_en"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_hz_lvl_edge_sel", TWO(clk_dp_e1t1_set_hz_lvl_edge_sel), kWrite, 8,
     {{0, 0x0, 0x5EF7C0, 6, 1, "hz_lvl_edge_sel"},
      {0, 0x1, 0x5EF7C0, 6, 1, "hz_lvl_edge_sel"},
      {1, 0x0, 0x5F07C0, 6, 1, "hz_lvl_edge_sel"},
      {1, 0x1, 0x5F07C0, 6, 1, "hz_lvl_edge_sel"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_ing_dfifo_force_rst", TWO(clk_dp_e1t1_set_ing_dfifo_force_rst), kWrite, 8,
     {{0, 0x0, 0x5EF0FC, 5, 1, "ing_dfifo_force_rst"},
      {0, 0x1, 0x5EF0FC, 5, 1, "ing_dfifo_force_rst"},
      {1, 0x0, 0x5F00FC, 5, 1, "ing_dfifo_force_rst"},
      {1, 0x1, 0x5F00FC, 5, 1, "ing_dfifo_force_rst"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_ing_dfifo_close_en", TWO(clk_dp_e1t1_set_ing_dfifo_close_en), kWrite, 8,
     {{0, 0x0, 0x5EF078, 5, 1, "ing_dfifo_close_en"},
      {0, 0x1, 0x5EF07C, 5, 1, "ing_dfifo_close_en"},
      {1, 0x0, 0x5F0078, 5, 1, "ing_dfifo_close_en"},
      {1, 0x1, 0x5F007C, 5, 1, "ing_dfifo_close_en"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_e1_si_odd_cfg", E1(clk_dp_e1t1_set_e1_si_odd_cfg), kWrite, 8,
     {{0, 0x0, 0x5EF080, 7, 1, "si_odd_cfg"},
      {1, 0x0, 0x5F0080, 7, 1, "si_odd_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_res_cfg", E1(clk_dp_e1t1_set_e1_res_cfg), kWrite, 8,
     {{0, 0x0, 0x5EF080, 0, 5, "res_cfg"},
      {1, 0x0, 0x5F0080, 0, 5, "res_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_eg_hz_sel", E1(clk_dp_e1t1_set_e1_eg_hz_sel), kWrite, 8,
     {{0, 0x0, 0x5EF344, 0, 1, "eg_hz_sel"},
      {1, 0x0, 0x5F0344, 0, 1, "eg_hz_sel"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_remote_alm_tx_mode", TWO(clk_dp_e1t1_set_remote_alm_tx_mode), kWrite, 8,
     {{0, 0x0, 0x5EF080, 5, 1, "remote_alm_tx_mode"},
      {0, 0x1, 0x5EF080, 5, 1, "remote_alm_tx_mode"},
      {1, 0x0, 0x5F0080, 5, 1, "remote_alm_tx_mode"},
      {1, 0x1, 0x5F0080, 5, 1, "remote_alm_tx_mode"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_e1_ts0_bypass_en", E1(clk_dp_e1t1_set_e1_ts0_bypass_en), kWrite, 8,
     {{0, 0x0, 0x5EF084, 5, 1, "ts0_bypass_en"},
      {1, 0x0, 0x5F0084, 5, 1, "ts0_bypass_en"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_si_even_cfg", E1(clk_dp_e1t1_set_e1_si_even_cfg), kWrite, 8,
     {{0, 0x0, 0x5EF084, 2, 1, "si_even_cfg"},
      {1, 0x0, 0x5F0084, 2, 1, "si_even_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_si_from_ing_en", E1(clk_dp_e1t1_set_e1_si_from_ing_en), kWrite, 8,
     {{0, 0x0, 0x5EF084, 3, 1, "si_from_ing_en"},
      {1, 0x0, 0x5F0084, 3, 1, "si_from_ing_en"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_fram13_bit0_cfg", E1(clk_dp_e1t1_set_e1_fram13_bit0_cfg), kWrite, 8,
     {{0, 0x0, 0x5EF084, 1, 1, "fram13_bit0_cfg"},
      {1, 0x0, 0x5F0084, 1, 1, "fram13_bit0_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_fram15_bit0_cfg", E1(clk_dp_e1t1_set_e1_fram15_bit0_cfg), kWrite, 8,
     {{0, 0x0, 0x5EF084, 0, 1, "fram15_bit0_cfg"},
      {1, 0x0, 0x5F0084, 0, 1, "fram15_bit0_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_ebit_polarity_cfg", E1(clk_dp_e1t1_set_e1_ebit_polarity_cfg), kWrite, 8,
     {{0, 0x0, 0x5EF084, 4, 1, "ebit_polarity_cfg"},
      {1, 0x0, 0x5F0084, 4, 1, "ebit_polarity_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_si_unuse_en", E1(clk_dp_e1t1_set_e1_si_unuse_en), kWrite, 8,
     {{0, 0x0, 0x5EF0A4, 7, 1, "si_unuse_en"},
      {1, 0x0, 0x5F00A4, 7, 1, "si_unuse_en"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_si_bypass_en", E1(clk_dp_e1t1_set_e1_si_bypass_en), kWrite, 8,
     {{0, 0x0, 0x5EF0A4, 6, 1, "si_bypass_en"},
      {1, 0x0, 0x5F00A4, 6, 1, "si_bypass_en"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_remote_alm_bypass_en", E1(clk_dp_e1t1_set_e1_remote_alm_bypass_en), kWrite, 8,
     {{0, 0x0, 0x5EF0A4, 5, 1, "remote_alm_bypass_en"},
      {1, 0x0, 0x5F00A4, 5, 1, "remote_alm_bypass_en"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_sa_bypass_en", E1(clk_dp_e1t1_set_e1_sa_bypass_en), kWrite, 8,
     {{0, 0x0, 0x5EF0A4, 0, 5, "sa_bypass_en"},
      {1, 0x0, 0x5F00A4, 0, 5, "sa_bypass_en"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_lof_noservice_en", E1(clk_dp_e1t1_set_e1_lof_noservice_en), kWrite, 8,
     {{0, 0x0, 0x5EF090, 7, 1, "lof_noservice_en"},
      {1, 0x0, 0x5F0090, 7, 1, "lof_noservice_en"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_lof_condition_sel", E1(clk_dp_e1t1_set_e1_lof_condition_sel), kWrite, 8,
     {{0, 0x0, 0x5EF090, 6, 1, "lof_condition_sel"},
      {1, 0x0, 0x5F0090, 6, 1, "lof_condition_sel"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_xsau_update", TWO(clk_dp_e1t1_set_xsau_update), kWrite, 8,
     {{0, 0x0, 0x5EF7C8, 0, 1, "xsa_update_mask"},
      {0, 0x1, 0x5EF7C8, 0, 1, "xsa_update_mask"},
      {1, 0x0, 0x5F07C8, 0, 1, "xsa_update_mask"},
      {1, 0x1, 0x5F07C8, 0, 1, "xsa_update_mask"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_frame_type", TWO(clk_dp_e1t1_set_frame_type), kWrite, 8,
     {{0, 0x0, 0x5EF074, 4, 1, "fram_type"},
      {0, 0x1, 0x5EF074, 4, 1, "fram_type"},
      {1, 0x0, 0x5F0074, 4, 1, "fram_type"},
      {1, 0x1, 0x5F0074, 4, 1, "fram_type"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_sys_intf_rate_l", TWO(clk_dp_e1t1_set_sys_intf_rate_l), kWrite, 8,
     {{0, 0x0, 0x5EF0F8, 7, 1, "sys_intf_rate_l"},
      {0, 0x1, 0x5EF0F8, 7, 1, "sys_intf_rate_l"},
      {1, 0x0, 0x5F00F8, 7, 1, "sys_intf_rate_l"},
      {1, 0x1, 0x5F00F8, 7, 1, "sys_intf_rate_l"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_sys_clk_mode", TWO(clk_dp_e1t1_set_sys_clk_mode), kWrite, 8,
     {{0, 0x0, 0x5EF0F8, 3, 2, "sys_clk_mode"},
      {0, 0x1, 0x5EF0F8, 3, 2, "sys_clk_mode"},
      {1, 0x0, 0x5F00F8, 3, 2, "sys_clk_mode"},
      {1, 0x1, 0x5F00F8, 3, 2, "sys_clk_mode"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_e1_hz_th_cfg", E1(clk_dp_e1t1_set_e1_hz_th_cfg), kWrite, 8,
     {{0, 0x0, 0x5EF620, 0, 6, "hz_th_cfg"},
      {1, 0x0, 0x5F0620, 0, 6, "hz_th_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_frame_hdb3_mode", E1(clk_dp_e1t1_set_e1_frame_hdb3_mode), kWrite, 8,
     {{0, 0x0, 0x5EF070, 3, 1, "e1_hdb3_mode"},
      {1, 0x0, 0x5F0070, 3, 1, "e1_hdb3_mode"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_ais_chk_mode", E1(clk_dp_e1t1_set_e1_ais_chk_mode), kWrite, 8,
     {{0, 0x0, 0x5EF070, 2, 1, "ais_chk_mode"},
      {1, 0x0, 0x5F0070, 2, 1, "ais_chk_mode"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_xsw", E1(clk_dp_e1t1_set_e1_xsw), kWrite, 8,
     {{0, 0x0, 0x5EF080, 0, 16, "MPI_FRAMER_E1_XSW"},
      {1, 0x0, 0x5F0080, 0, 16, "MPI_FRAMER_E1_XSW"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_xsp", E1(clk_dp_e1t1_set_e1_xsp), kWrite, 8,
     {{0, 0x0, 0x5EF084, 0, 16, "MPI_FRAMER_E1_XSP"},
      {1, 0x0, 0x5F0084, 0, 16, "MPI_FRAMER_E1_XSP"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_eg_sys_intf_offset", TWO(clk_dp_e1t1_set_eg_sys_intf_offset), kWrite, 8,
     {{0, 0x0, 0x5EF08C, 0, 8, "eg_sys_intf_offset"},
      {0, 0x1, 0x5EF08C, 0, 8, "eg_sys_intf_offset"},
      {1, 0x0, 0x5F008C, 0, 8, "eg_sys_intf_offset"},
      {1, 0x1, 0x5F008C, 0, 8, "eg_sys_intf_offset"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_rc0", TWO(clk_dp_e1t1_set_rc0), kWrite, 8,
     {{0, 0x0, 0x5EF090, 0, 16, "MPI_FRAMER_E1_RC0"},
      {0, 0x1, 0x5EF090, 0, 16, "MPI_FRAMER_T1_RC0"},
      {1, 0x0, 0x5F0090, 0, 16, "MPI_FRAMER_E1_RC0"},
      {1, 0x1, 0x5F0090, 0, 16, "MPI_FRAMER_T1_RC0"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_ing_sys_intf_offset", TWO(clk_dp_e1t1_set_ing_sys_intf_offset), kWrite, 8,
     {{0, 0x0, 0x5EF094, 0, 8, "ing_sys_intf_offset"},
      {0, 0x1, 0x5EF094, 0, 8, "ing_sys_intf_offset"},
      {1, 0x0, 0x5F0094, 0, 8, "ing_sys_intf_offset"},
      {1, 0x1, 0x5F0094, 0, 8, "ing_sys_intf_offset"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_e1_tswm", E1(clk_dp_e1t1_set_e1_tswm), kWrite, 8,
     {{0, 0x0, 0x5EF0A4, 0, 16, "MPI_FRAMER_E1_TSWM"},
      {1, 0x0, 0x5F00A4, 0, 16, "MPI_FRAMER_E1_TSWM"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_lof_crc4_mode", E1(clk_dp_e1t1_set_e1_lof_crc4_mode), kWrite, 8,
     {{0, 0x0, 0x5EF0C4, 0, 1, "lof_crc4_mode"},
      {1, 0x0, 0x5F00C4, 0, 1, "lof_crc4_mode"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_cec3_cnt_mode", TWO(clk_dp_e1t1_set_cec3_cnt_mode), kWrite, 8,
     {{0, 0x0, 0x5EF118, 4, 1, "cec3_cnt_mode"},
      {0, 0x1, 0x5EF118, 4, 1, "cec3_cnt_mode"},
      {1, 0x0, 0x5F0118, 4, 1, "cec3_cnt_mode"},
      {1, 0x1, 0x5F0118, 4, 1, "cec3_cnt_mode"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_e1_rcv_crc4_err_int_en", TWO(clk_dp_e1t1_set_e1_rcv_crc4_err_int_en), kWrite, 8,
     {{0, 0x0, 0x5EF5E0, 2, 1, "rcv_crc4_err_int_en"},
      {0, 0x1, 0x5EF5E0, 2, 1, "rcv_crc4_err_int_en"},
      {1, 0x0, 0x5F05E0, 2, 1, "rcv_crc4_err_int_en"},
      {1, 0x1, 0x5F05E0, 2, 1, "rcv_crc4_err_int_en"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_rcv_mfp_int_en", TWO(clk_dp_e1t1_set_rcv_mfp_int_en), kWrite, 8,
     {{0, 0x0, 0x5EF5E0, 4, 1, "rcv_mfp_int_en"},
      {0, 0x1, 0x5EF5E0, 4, 1, "rcv_mfp_int_en"},
      {1, 0x0, 0x5F05E0, 4, 1, "rcv_mfp_int_en"},
      {1, 0x1, 0x5F05E0, 4, 1, "rcv_mfp_int_en"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_e1_mfp_lof_8ms_int_en", E1(clk_dp_e1t1_set_e1_mfp_lof_8ms_int_en), kWrite, 8,
     {{0, 0x0, 0x5EF5E0, 5, 1, "mfp_lof_8ms_int_en"},
      {1, 0x0, 0x5F05E0, 5, 1, "mfp_lof_8ms_int_en"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_llesc_int_en", TWO(clk_dp_e1t1_set_llesc_int_en), kWrite, 8,
     {{0, 0x0, 0x5EF5E4, 7, 1, "llesc_int_en"},
      {0, 0x1, 0x5EF5E4, 7, 1, "llesc_int_en"},
      {1, 0x0, 0x5F05E4, 7, 1, "llesc_int_en"},
      {1, 0x1, 0x5F05E4, 7, 1, "llesc_int_en"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_eg_ais_en", TWO(clk_dp_e1t1_set_eg_ais_en), kWrite, 8,
     {{0, 0x0, 0x5EF5E4, 2, 1, "eg_ais_en"},
      {0, 0x1, 0x5EF5E4, 2, 1, "eg_ais_en"},
      {1, 0x0, 0x5F05E4, 2, 1, "eg_ais_en"},
      {1, 0x1, 0x5F05E4, 2, 1, "eg_ais_en"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_xmfp_en", TWO(clk_dp_e1t1_set_xmfp_en), kWrite, 8,
     {{0, 0x0, 0x5EF5E4, 4, 1, "xmfp_en"},
      {0, 0x1, 0x5EF5E4, 4, 1, "xmfp_en"},
      {1, 0x0, 0x5F05E4, 4, 1, "xmfp_en"},
      {1, 0x1, 0x5F05E4, 4, 1, "xmfp_en"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_isr2_en", TWO(clk_dp_e1t1_set_isr2_en), kWrite, 8,
     {{0, 0x0, 0x5EF5E8, 0, 16, "MPI_FRAMER_E1_ISR2_EN"},
      {0, 0x1, 0x5EF5E8, 0, 16, "MPI_FRAMER_T1_ISR2_EN"},
      {1, 0x0, 0x5F05E8, 0, 16, "MPI_FRAMER_E1_ISR2_EN"},
      {1, 0x1, 0x5F05E8, 0, 16, "MPI_FRAMER_T1_ISR2_EN"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_ing_dfifo_empty_his_int_en", TWO(clk_dp_e1t1_set_ing_dfifo_empty_his_int_en), kWrite, 8,
     {{0, 0x0, 0x5EF5EC, 0, 1, "ing_dfifo_empty_his_int_en"},
      {0, 0x1, 0x5EF5EC, 0, 1, "ing_dfifo_empty_his_int_en"},
      {1, 0x0, 0x5F05EC, 0, 1, "ing_dfifo_empty_his_int_en"},
      {1, 0x1, 0x5F05EC, 0, 1, "ing_dfifo_empty_his_int_en"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_ing_dfifo_full_his_int_en", TWO(clk_dp_e1t1_set_ing_dfifo_full_his_int_en), kWrite, 8,
     {{0, 0x0, 0x5EF5EC, 1, 1, "ing_dfifo_full_his_int_en"},
      {0, 0x1, 0x5EF5EC, 1, 1, "ing_dfifo_full_his_int_en"},
      {1, 0x0, 0x5F05EC, 1, 1, "ing_dfifo_full_his_int_en"},
      {1, 0x1, 0x5F05EC, 1, 1, "ing_dfifo_full_his_int_en"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_eg_dfifo_full_his_int_en", TWO(clk_dp_e1t1_set_eg_dfifo_full_his_int_en), kWrite, 8,
     {{0, 0x0, 0x5EF5F0, 7, 1, "eg_dfifo_full_his_int_en"},
      {0, 0x1, 0x5EF5F0, 7, 1, "eg_dfifo_full_his_int_en"},
      {1, 0x0, 0x5F05F0, 7, 1, "eg_dfifo_full_his_int_en"},
      {1, 0x1, 0x5F05F0, 7, 1, "eg_dfifo_full_his_int_en"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_eg_dfifo_empty_his_int_en", TWO(clk_dp_e1t1_set_eg_dfifo_empty_his_int_en), kWrite, 8,
     {{0, 0x0, 0x5EF5F0, 6, 1, "eg_dfifo_empty_his_int_en"},
      {0, 0x1, 0x5EF5F0, 6, 1, "eg_dfifo_empty_his_int_en"},
      {1, 0x0, 0x5F05F0, 6, 1, "eg_dfifo_empty_his_int_en"},
      {1, 0x1, 0x5F05F0, 6, 1, "eg_dfifo_empty_his_int_en"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_los_set_th", TWO16(clk_dp_e1t1_set_los_set_th), kWrite, 16,
     {{0, 0x0, 0x5EF0E0, 0, 8, "los_set_th"},
      {0, 0x1, 0x5EF0E0, 0, 8, "los_set_th"},
      {1, 0x0, 0x5F00E0, 0, 8, "los_set_th"},
      {1, 0x1, 0x5F00E0, 0, 8, "los_set_th"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_sys_ing_fp_sel", TWO(clk_dp_e1t1_set_sys_ing_fp_sel), kWrite, 8,
     {{0, 0x0, 0x5EF114, 3, 1, "sys_ing_fp_sel"},
      {0, 0x1, 0x5EF114, 3, 1, "sys_ing_fp_sel"},
      {1, 0x0, 0x5F0114, 3, 1, "sys_ing_fp_sel"},
      {1, 0x1, 0x5F0114, 3, 1, "sys_ing_fp_sel"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_frame_decode_mode", TWO(clk_dp_e1t1_set_frame_decode_mode), kWrite, 8,
     {{0, 0x0, 0x5EF070, 6, 2, "decode_mode"},
      {0, 0x1, 0x5EF070, 6, 2, "decode_mode"},
      {1, 0x0, 0x5F0070, 6, 2, "decode_mode"},
      {1, 0x1, 0x5F0070, 6, 2, "decode_mode"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_ing_dfifo_depth_mode", TWO(clk_dp_e1t1_set_ing_dfifo_depth_mode), kWrite, 8,
     {{0, 0x0, 0x5EF0F8, 5, 2, "ing_dfifo_depth_mode"},
      {0, 0x1, 0x5EF0F8, 5, 2, "ing_dfifo_depth_mode"},
      {1, 0x0, 0x5F00F8, 5, 2, "ing_dfifo_depth_mode"},
      {1, 0x1, 0x5F00F8, 5, 2, "ing_dfifo_depth_mode"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_e1_frame_mode", E1(clk_dp_e1t1_set_e1_frame_mode), kWrite, 8,
     {{0, 0x0, 0x5EF074, 3, 1, "fram_mode"},
      {1, 0x0, 0x5F0074, 3, 1, "fram_mode"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_frame_encode_mode", TWO(clk_dp_e1t1_set_frame_encode_mode), kWrite, 8,
     {{0, 0x0, 0x5EF070, 4, 2, "encode_mode"},
      {0, 0x1, 0x5EF070, 4, 2, "encode_mode"},
      {1, 0x0, 0x5F0070, 4, 2, "encode_mode"},
      {1, 0x1, 0x5F0070, 4, 2, "encode_mode"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_eg_dfifo_depth_mode", TWO(clk_dp_e1t1_set_eg_dfifo_depth_mode), kWrite, 8,
     {{0, 0x0, 0x5EF0F8, 0, 2, "eg_dfifo_depth_mode"},
      {0, 0x1, 0x5EF0F8, 0, 2, "eg_dfifo_depth_mode"},
      {1, 0x0, 0x5F00F8, 0, 2, "eg_dfifo_depth_mode"},
      {1, 0x1, 0x5F00F8, 0, 2, "eg_dfifo_depth_mode"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_lim_eg_bauded_mode", TWO(clk_dp_e1t1_set_lim_eg_bauded_mode), kWrite, 8,
     {{0, 0x0, 0x5EF0D8, 7, 1, "eg_bauded_mode"},
      {0, 0x1, 0x5EF0D8, 7, 1, "eg_bauded_mode"},
      {1, 0x0, 0x5F00D8, 7, 1, "eg_bauded_mode"},
      {1, 0x1, 0x5F00D8, 7, 1, "eg_bauded_mode"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_lim_eg_data_sence", TWO(clk_dp_e1t1_set_lim_eg_data_sence), kWrite, 8,
     {{0, 0x0, 0x5EF0D8, 6, 1, "eg_data_sence"},
      {0, 0x1, 0x5EF0D8, 6, 1, "eg_data_sence"},
      {1, 0x0, 0x5F00D8, 6, 1, "eg_data_sence"},
      {1, 0x1, 0x5F00D8, 6, 1, "eg_data_sence"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_lim_frame_tx_mode", TWO(clk_dp_e1t1_set_lim_frame_tx_mode), kWrite, 8,
     {{0, 0x0, 0x5EF0DC, 1, 2, "framer_tx_mode"},
      {0, 0x1, 0x5EF0DC, 1, 2, "framer_tx_mode"},
      {1, 0x0, 0x5F00DC, 1, 2, "framer_tx_mode"},
      {1, 0x1, 0x5F00DC, 1, 2, "framer_tx_mode"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_lim_liu_intf_mode", TWO(clk_dp_e1t1_set_lim_liu_intf_mode), kWrite, 8,
     {{0, 0x0, 0x5EF0DC, 0, 1, "liu_intf_mode"},
      {0, 0x1, 0x5EF0DC, 0, 1, "liu_intf_mode"},
      {1, 0x0, 0x5F00DC, 0, 1, "liu_intf_mode"},
      {1, 0x1, 0x5F00DC, 0, 1, "liu_intf_mode"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_err_counter", TWO16(clk_dp_e1t1_set_err_counter), kFunc, 16,
     {{0, 0x0, 0x5EF180, 0, 16, "MPI_FRAMER_E1_DEC"},
      {0, 0x1, 0x5EF180, 0, 16, "MPI_FRAMER_T1_DEC"},
      {1, 0x0, 0x5F0180, 0, 16, "MPI_FRAMER_E1_DEC"},
      {1, 0x1, 0x5F0180, 0, 16, "MPI_FRAMER_T1_DEC"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_rcv_los_en", TWO16(clk_dp_e1t1_set_rcv_los_en), kWrite, 16,
     {{0, 0x0, 0x5EF340, 0, 1, "rcv_los_en"},
      {0, 0x1, 0x5EF340, 0, 1, "rcv_los_en"},
      {1, 0x0, 0x5F0340, 0, 1, "rcv_los_en"},
      {1, 0x1, 0x5F0340, 0, 1, "rcv_los_en"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_sec_over1s_his_int_en", TWO(clk_dp_e1t1_set_sec_over1s_his_int_en), kFunc, 8,
     {{0, 0x0, 0x5EF5EC, 6, 1, "sec_over1s_his_int_en"},
      {0, 0x1, 0x5EF5EC, 6, 1, "sec_over1s_his_int_en"},
      {1, 0x0, 0x5F05EC, 6, 1, "sec_over1s_his_int_en"},
      {1, 0x1, 0x5F05EC, 6, 1, "sec_over1s_his_int_en"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_set_err_in1s_his_int_en", TWO(clk_dp_e1t1_set_err_in1s_his_int_en), kFunc, 8,
     {{0, 0x0, 0x5EF5EC, 7, 1, "err_in1s_his_int_en"},
      {0, 0x1, 0x5EF5EC, 7, 1, "err_in1s_his_int_en"},
      {1, 0x0, 0x5F05EC, 7, 1, "err_in1s_his_int_en"},
      {1, 0x1, 0x5F05EC, 7, 1, "err_in1s_his_int_en"}},
     {{2, 0x0}, {0, 0x2}, {2, 0x1}}},
    {"clk_dp_e1t1_top_set_frame_mpi_clken", TOP(clk_dp_e1t1_top_set_frame_mpi_clken), kWrite, 8,
     {{0, 0x0, 0x5F1040, 2, 1, "mpi_clken_0"},
      {1, 0x0, 0x5F1440, 2, 1, "mpi_clken_1"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_top_set_frame_rst_cdr_dco", TOP(clk_dp_e1t1_top_set_frame_rst_cdr_dco), kWrite, 8,
     {{0, 0x0, 0x5F1108, 0, 1, "rst_cdr_dco_0"},
      {1, 0x0, 0x5F1508, 0, 1, "rst_cdr_dco_1"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_top_set_frame_ext_dco_clk_sel", TOP(clk_dp_e1t1_top_set_frame_ext_dco_clk_sel), kWrite, 8,
     {{0, 0x0, 0x5F1084, 1, 1, "dco_clk_sel_0"},
      {1, 0x0, 0x5F1484, 1, 1, "dco_clk_sel_1"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_top_set_frame_ing_sys_clk_sel", TOP(clk_dp_e1t1_top_set_frame_ing_sys_clk_sel), kWrite, 8,
     {{0, 0x0, 0x5F1088, 0, 1, "ing_sys_sel_0"},
      {1, 0x0, 0x5F1488, 0, 1, "ing_sys_sel_1"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_top_set_frame_ext_out_hz_sel", TOP(clk_dp_e1t1_top_set_frame_ext_out_hz_sel), kWrite, 8,
     {{0, 0x0, 0x5F1094, 0, 1, "ext_out_hz_sel_0"},
      {1, 0x0, 0x5F1494, 0, 1, "ext_out_hz_sel_1"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_top_set_frame_eg_line_clk_sel", TOP(clk_dp_e1t1_top_set_frame_eg_line_clk_sel), kWrite, 8,
     {{0, 0x0, 0x5F1090, 0, 2, "eg_line_sel_0"},
      {1, 0x0, 0x5F1490, 0, 2, "eg_line_sel_1"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_top_set_frame_eg_sys_clk_sel", TOP(clk_dp_e1t1_top_set_frame_eg_sys_clk_sel), kWrite, 8,
     {{0, 0x0, 0x5F108C, 0, 1, "eg_sys_sel_0"},
      {1, 0x0, 0x5F148C, 0, 1, "eg_sys_sel_1"}},
     {{2, 0x0}}},
    {"clk_dp_liu_rx_set_pd", LIU(clk_dp_liu_rx_set_pd), kWrite, 8,
     {{0, 0x0, 0x5F2000, 0, 1, "d2a_rx_pd_liu0_cfg"},
      {1, 0x0, 0x5F2028, 0, 1, "d2a_rx_pd_liu1_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_liu_rx_set_rst", LIU(clk_dp_liu_rx_set_rst), kWrite, 8,
     {{0, 0x0, 0x5F2000, 1, 1, "d2a_rx_rst_liu0_cfg"},
      {1, 0x0, 0x5F2028, 1, 1, "d2a_rx_rst_liu1_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_liu_rx_set_e1t1", LIU(clk_dp_liu_rx_set_e1t1), kWrite, 8,
     {{0, 0x0, 0x5F2000, 2, 1, "d2a_e1t1_rx_liu0_cfg"},
      {1, 0x0, 0x5F2028, 2, 1, "d2a_e1t1_rx_liu1_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_liu_rx_set_hz_a", LIU(clk_dp_liu_rx_set_hz_a), kWrite, 8,
     {{0, 0x0, 0x5F2000, 3, 1, "d2a_hz_a_rx_liu0_cfg"},
      {1, 0x0, 0x5F2028, 3, 1, "d2a_hz_a_rx_liu1_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_liu_rx_set_in_lvl", LIU(clk_dp_liu_rx_set_in_lvl), kWrite, 8,
     {{0, 0x0, 0x5F2000, 5, 1, "d2a_in_lvl_liu0_cfg"},
      {1, 0x0, 0x5F2028, 5, 1, "d2a_in_lvl_liu1_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_liu_rx_set_in_res", LIU(clk_dp_liu_rx_set_in_res), kWrite, 8,
     {{0, 0x0, 0x5F2000, 8, 2, "d2a_in_res_liu0_cfg"},
      {1, 0x0, 0x5F2028, 8, 2, "d2a_in_res_liu1_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_liu_rx_set_los_thrd", LIU(clk_dp_liu_rx_set_los_thrd), kWrite, 8,
     {{0, 0x0, 0x5F2000, 12, 2, "d2a_los_liu0_cfg"},
      {1, 0x0, 0x5F2028, 12, 2, "d2a_los_liu1_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_liu_tx_set_pd", LIU(clk_dp_liu_tx_set_pd), kWrite, 8,
     {{0, 0x0, 0x5F200C, 0, 1, "d2a_tx_pd_liu0_cfg"},
      {1, 0x0, 0x5F2034, 0, 1, "d2a_tx_pd_liu1_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_liu_tx_set_rst", LIU(clk_dp_liu_tx_set_rst), kWrite, 8,
     {{0, 0x0, 0x5F200C, 1, 1, "d2a_tx_rst_liu0_cfg"},
      {1, 0x0, 0x5F2034, 1, 1, "d2a_tx_rst_liu1_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_liu_tx_set_e1t1", LIU(clk_dp_liu_tx_set_e1t1), kWrite, 8,
     {{0, 0x0, 0x5F200C, 2, 1, "d2a_e1t1_tx_liu0_cfg"},
      {1, 0x0, 0x5F2034, 2, 1, "d2a_e1t1_tx_liu1_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_liu_tx_set_hz_a", LIU(clk_dp_liu_tx_set_hz_a), kWrite, 8,
     {{0, 0x0, 0x5F200C, 3, 1, "d2a_hz_a_tx_liu0_cfg"},
      {1, 0x0, 0x5F2034, 3, 1, "d2a_hz_a_tx_liu1_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_liu_tx_set_term_off", LIU(clk_dp_liu_tx_set_term_off), kWrite, 8,
     {{0, 0x0, 0x5F200C, 10, 1, "d2a_tx_term_off_liu0_cfg"},
      {1, 0x0, 0x5F2034, 10, 1, "d2a_tx_term_off_liu1_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_liu_tx_set_tdo_os", LIU(clk_dp_liu_tx_set_tdo_os), kWrite, 8,
     {{0, 0x0, 0x5F2014, 4, 2, "d2a_tdo_os_liu0_cfg"},
      {1, 0x0, 0x5F203C, 4, 2, "d2a_tdo_os_liu1_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_liu_tx_set_ocp_vith", LIU(clk_dp_liu_tx_set_ocp_vith), kWrite, 8,
     {{0, 0x0, 0x5F2014, 8, 2, "d2a_ocp_vth_liu0_cfg"},
      {1, 0x0, 0x5F203C, 8, 2, "d2a_ocp_vth_liu1_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_liu_tx_set_hz_lvl", LIU(clk_dp_liu_tx_set_hz_lvl), kWrite, 8,
     {{0, 0x0, 0x5F2008, 5, 6, "d2a_hzo_lvl_liu0_cfg"},
      {1, 0x0, 0x5F2030, 5, 6, "d2a_hzo_lvl_liu1_cfg"}},
     {{2, 0x0}}},
    {"clk_dp_e1t1_set_e1_tx_sa_x_cfg", SA(clk_dp_e1t1_set_e1_tx_sa_x_cfg), kWrite, 8,
     {{0, 0x4, 0x5EF0B0, 0, 8, "tx_sa4_cfg"},
      {0, 0x5, 0x5EF0B4, 0, 8, "tx_sa5_cfg"},
      {0, 0x6, 0x5EF0B8, 0, 8, "tx_sa6_cfg"},
      {0, 0x7, 0x5EF0BC, 0, 8, "tx_sa7_cfg"},
      {0, 0x8, 0x5EF0C0, 0, 8, "tx_sa8_cfg"},
      {1, 0x4, 0x5F00B0, 0, 8, "tx_sa4_cfg"},
      {1, 0x5, 0x5F00B4, 0, 8, "tx_sa5_cfg"},
      {1, 0x6, 0x5F00B8, 0, 8, "tx_sa6_cfg"},
      {1, 0x7, 0x5F00BC, 0, 8, "tx_sa7_cfg"},
      {1, 0x8, 0x5F00C0, 0, 8, "tx_sa8_cfg"}},
     {{2, 0x4}, {0, 0x3}, {0, 0x9}}},
    {"clk_dp_e1t1_set_idle_channel", IDLE(clk_dp_e1t1_set_idle_channel), kWrite, 8,
     {{0, 0x1, 0x5EF0C8, 0, 8, "idle_channel_sel_1"},
      {0, 0x2, 0x5EF0CC, 0, 8, "idle_channel_sel_2"},
      {0, 0x3, 0x5EF0D0, 0, 8, "idle_channel_sel_3"},
      {0, 0x4, 0x5EF0D4, 0, 8, "idle_channel_sel_4"},
      {0, 0x101, 0x5EF0C8, 0, 8, "idle_channel_sel_1"},
      {0, 0x102, 0x5EF0CC, 0, 8, "idle_channel_sel_2"},
      {0, 0x103, 0x5EF0D0, 0, 8, "idle_channel_sel_3"},
      {0, 0x104, 0x5EF0D4, 0, 8, "idle_channel_sel_4"},
      {1, 0x1, 0x5F00C8, 0, 8, "idle_channel_sel_1"},
      {1, 0x2, 0x5F00CC, 0, 8, "idle_channel_sel_2"},
      {1, 0x3, 0x5F00D0, 0, 8, "idle_channel_sel_3"},
      {1, 0x4, 0x5F00D4, 0, 8, "idle_channel_sel_4"},
      {1, 0x101, 0x5F00C8, 0, 8, "idle_channel_sel_1"},
      {1, 0x102, 0x5F00CC, 0, 8, "idle_channel_sel_2"},
      {1, 0x103, 0x5F00D0, 0, 8, "idle_channel_sel_3"},
      {1, 0x104, 0x5F00D4, 0, 8, "idle_channel_sel_4"}},
     {{2, 0x1}, {0, 0x201}, {0, 0x5}, {0, 0x105}}},
    {"clk_dp_e1t1_top_set_rst_clk", RST(clk_dp_e1t1_top_set_rst_clk), kFunc, 8,
     {{0, 0x0, 0x5F1000, 0, 1, "rst_clk_cfg"}},
     {}},
    {"clk_dp_liu_tx_set_bits_lvl", LVL(clk_dp_liu_tx_set_bits_lvl), kWrite, 8,
     {{0, 0x0, 0x5F2004, 0, 5, "d2a_tx_lvl0_liu0_cfg"},
      {0, 0x1, 0x5F2004, 5, 5, "d2a_tx_lvl1_liu0_cfg"},
      {0, 0x2, 0x5F2004, 10, 5, "d2a_tx_lvl2_liu0_cfg"},
      {0, 0x3, 0x5F2008, 0, 5, "d2a_tx_lvl3_liu0_cfg"},
      {1, 0x0, 0x5F202C, 0, 5, "d2a_tx_lvl0_liu1_cfg"},
      {1, 0x1, 0x5F202C, 5, 5, "d2a_tx_lvl1_liu1_cfg"},
      {1, 0x2, 0x5F202C, 10, 5, "d2a_tx_lvl2_liu1_cfg"},
      {1, 0x3, 0x5F2030, 0, 5, "d2a_tx_lvl3_liu1_cfg"}},
     {{2, 0x0}, {0, 0x4}}},
};

#undef E1
#undef TWO
#undef TWO16
#undef TOP
#undef DIR
#undef SA
#undef LIU
#undef LVL
#undef IDLE
#undef RST

// Fixture for the setter tests. Each check calls fresh() before invoking a setter, so the accesses
// and diagnostics it then inspects come from that call alone.
class E1t1SetTest : public TicoraTest {
protected:
    void SetUp() override
    {
        TicoraTest::SetUp();
        // Routes the driver's log calls to capture_diag. That is what fills g_diag with the text,
        // tag and level entries the tests compare.
        clk_time_log_register(capture_diag);
    }

    // Resets the register model and empties g_diag. Every check calls this before its setter call,
    // so one call's accesses or log lines are not counted against the next.
    void fresh()
    {
        calvane_model_reset();
        g_diag.clear();
    }

    // Keeps only the write accesses the model recorded. A setter that reads a register before
    // merging a field into it therefore still counts as exactly one write.
    static std::vector<calvane_access> writes()
    {
        std::vector<calvane_access> w;
        for (const calvane_access &a : accesses())
            if (a.write)
                w.push_back(a);
        return w;
    }
};

// The format strings carry a %x slot for the return code. Tests compare the whole logged text with
// the formatted result, so a change in wording or punctuation on either side fails them.
const char *failure_text(Message m)
{
    return m == kFunc ? "func ret fail ret=0x%x." : "write reg32 fail ret=0x%x.";
}

// Builds the expected diagnostic for a return code. For example, failure(kWrite, 64) gives "write
// reg32 fail ret=0x40.". The 64-byte buffer holds either format plus eight hex digits.
std::string failure(Message m, uint32_t r)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, failure_text(m), r);
    return buf;
}

// Calls every setter at every listed place with an all-ones value. It checks the resulting
// register contents, that exactly one write hit the listed address, and that nothing was logged.
TEST_F(E1t1SetTest, EverySetterWritesItsFieldOnly)
{
    for (const Setter &s : kSetters) {
        // All rows run inside one test, so the setter name and, below, the field name are attached
        // to any failure to show which row broke.
        SCOPED_TRACE(s.name);
        for (const FieldPlace &p : s.places) {
            SCOPED_TRACE(p.field);
            // a whole-register row replaces the register; a field keeps
            // the bits around it
            const bool whole = std::strncmp(p.field, "MPI_", 4) == 0;
            // The value sent is all ones across the field, capped by what the adapter's cast can
            // carry. A 2-bit field gets 3, while a 16-bit whole register fed by a u8 setter gets
            // only 0xFF.
            const uint32_t ones = (1u << std::min(p.bits, s.value_bits)) - 1;
            // The field mask shifted into place. Width 32 is special-cased because shifting 1u by
            // 32 is undefined. For rcv_fram_mode (pos 6, 2 bits) the mask is 0xC0.
            const uint32_t mask = (p.bits == 32 ? ~0u : (1u << p.bits) - 1) << p.pos;
            fresh();
            // Preloading ~mask sets every bit outside the field and clears the field itself. A
            // write that disturbs a neighbouring bit, or fails to set the field, then changes the
            // result checked below.
            calvane_model_poke32(p.addr, ~mask);
            // With chip 0 and a listed index, a value that fits must be accepted with return 0.
            EXPECT_EQ(s.fn(0, p.unit, p.sel, ones), 0u) << "unit " << p.unit << " sel " << p.sel;
            // A field row expects ~mask | ones << pos; in the 0xC0 example that is 0xFFFFFFFF. A
            // whole-register row expects the register to equal ones, so for MPI_FRAMER_E1_XSW the
            // preloaded 0xFFFF0000 must become 0x000000FF.
            EXPECT_EQ(calvane_model_peek32(p.addr), whole ? ones : ~mask | ones << p.pos);
            std::vector<calvane_access> w = writes();
            // ASSERT returns from the whole test body on a wrong count. Reading w[0] is thus never
            // reached with no writes, but the remaining rows are skipped after such a failure.
            ASSERT_EQ(w.size(), 1u);
            EXPECT_EQ(w[0].addr, p.addr);
            EXPECT_TRUE(g_diag.empty());
        }
    }
}

// Each refused index must be rejected with return 3 before the model records any access. Only the
// level setter may log, and its line must name the rejected pair.
TEST_F(E1t1SetTest, RefusedIndexesTouchNothing)
{
    for (const Setter &s : kSetters) {
        SCOPED_TRACE(s.name);
        for (const Index &i : s.refused) {
            fresh();
            // The value 1 fits every field in the table, so only the index can cause the
            // rejection.
            EXPECT_EQ(s.fn(0, i.unit, i.sel, 1), 3u) << "unit " << i.unit << " sel " << i.sel;
            EXPECT_EQ(calvane_model_log_count(), 0u);
            // only the level setter names what it refused
            if (std::string(s.name) == "clk_dp_liu_tx_set_bits_lvl") {
                ASSERT_EQ(g_diag.size(), 1u);
                char want[64];
                // For example, the refused pair {0, 4} must log "Inpara is Invalid.
                // liuId(0),lvlId(4).".
                std::snprintf(want, sizeof want, "Inpara is Invalid. liuId(%u),lvlId(%u).", i.unit, i.sel);
                EXPECT_EQ(g_diag[0].text, want);
            } else {
                EXPECT_TRUE(g_diag.empty());
            }
        }
    }
}

// Checks three failure paths for each setter at its first place: a chip index the register layer
// rejects, a value too wide for the field, and a fault injected by the register model.
TEST_F(E1t1SetTest, FailuresAreLoggedAndReturned)
{
    for (const Setter &s : kSetters) {
        SCOPED_TRACE(s.name);
        // For most rows this is unit 0 sel 0. For the Sa row it is sel 4, and for the idle-channel
        // row it is map 0 slot 1.
        const FieldPlace &p = s.places.front();
        // the chip index is the register layer's to refuse
        fresh();
        // Chip 32 must fail with 1 and no model access. It must log one level-8 line tagged
        // "[DP_E1T1]" in the setter's own message format.
        EXPECT_EQ(s.fn(32, p.unit, p.sel, 0), 1u);
        EXPECT_EQ(calvane_model_log_count(), 0u);
        ASSERT_EQ(g_diag.size(), 1u);
        EXPECT_EQ(g_diag[0].text, failure(s.message, 1));
        EXPECT_EQ(g_diag[0].tag, "[DP_E1T1]");
        EXPECT_EQ(g_diag[0].level, 8u);

        // a value wider than the field, where the value's type can carry it
        if (p.bits < s.value_bits) {
            // The smallest value that no longer fits is 1 << bits, for example 2 for a 1-bit field
            // or 32 for a 5-bit one. An 8-bit field reaches this branch only through a u16 setter
            // (los_clr_th, los_set_th), and 300 is sent there.
            const uint32_t wide = p.bits == 8 ? 300 : 1u << p.bits;
            fresh();
            // A value too wide for the field must return 64 without touching the model, logged as
            // ret=0x40.
            EXPECT_EQ(s.fn(0, p.unit, p.sel, wide), 64u);
            EXPECT_EQ(calvane_model_log_count(), 0u);
            ASSERT_EQ(g_diag.size(), 1u);
            EXPECT_EQ(g_diag[0].text, failure(s.message, 64));
        }

        // the access module's own failure comes back unchanged
        fresh();
        // Faults the four bytes of the target register with code 0x200. Only that bit of the
        // result is checked, so the setter may combine it with other bits, but it must still log
        // exactly one line.
        calvane_model_fail_range(p.addr, p.addr + 3, 0x200);
        EXPECT_EQ(s.fn(0, p.unit, p.sel, 0) & 0x200, 0x200u);
        ASSERT_EQ(g_diag.size(), 1u);
    }
}

// Slot 0 is accepted (return 0) under both maps, yet no register is read or written. Slots 1 to 4
// map to idle_channel_sel_1 to _4, and slot 5 is refused.
TEST_F(E1t1SetTest, IdleSlotZeroSelectsNothing)
{
    for (uint32_t map : {0u, 1u}) {
        fresh();
        // The value 0xFF would fill an idle-channel register, so the empty access log shows that
        // slot 0 selects nothing rather than writing a zero.
        EXPECT_EQ(clk_dp_e1t1_set_idle_channel(0, 1, map, 0, 0xFF), 0u);
        EXPECT_EQ(calvane_model_log_count(), 0u);
    }
}

TEST_F(E1t1SetTest, BeforeTheDatabaseIsSetUpEveryWriteFails)
{
    // Zeroing g_clkChipReg leaves the register layer without its chip data.
    std::memset(g_clkChipReg, 0, sizeof(g_clkChipReg));
    // Unit 0, sel 0, value 1 is a valid call per the table, so only the cleared chip data can make
    // it return 2.
    EXPECT_EQ(clk_dp_e1t1_set_frame_force_resyn(0, 0, 0, 1), 2u);
    ASSERT_EQ(g_diag.size(), 1u);
    // The failure is reported with the write format and code 0x2, and no access reaches the model.
    EXPECT_EQ(g_diag[0].text, "write reg32 fail ret=0x2.");
    EXPECT_EQ(calvane_model_log_count(), 0u);
}

}  // namespace
}  // namespace ticora_test
