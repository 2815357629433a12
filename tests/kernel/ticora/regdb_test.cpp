// The register database as data: the module list, the rules every row
// follows, and the rows the library's functions name, each where it must be.
#include "ticora_fixture.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>
#include <set>

namespace ticora_test {
namespace {

// Checks the register database, g_clkModuleType, against fixed expectations: each module's
// instances, bases and row counts; rules that every row must keep; that no two registers of a
// module share a byte; rows that the library looks up by id or by name; the bit of each reset and
// clock-gate field; and the interrupt-status registers. The first test proves that all instances
// of a module point at one row table, so the other tests read only instance 0's rows and apply
// them to the whole module. Module numbers used later (17 FLEXM, 18 MS, 25 TIME_TOP and so on) are
// positions in kModules, which is in the same order as g_clkModuleType.
struct ModuleCase {
    const char *name;
    // rows counts every row in the module's table, both registers and fields, and regs counts only
    // the register rows among them; instances must equal the number of entries in bases.
    uint32_t instances, rows, regs;
    std::vector<uint32_t> bases;
};

// The chip's 33 modules in register-id order.
const ModuleCase kModules[] = {
    {"MPI_FRAMER_E1", 2, 296, 73, {0x5EF000, 0x5F0000}},
    {"MPI_FRAMER_T1", 2, 245, 57, {0x5EF000, 0x5F0000}},
    {"MPI_TOP_FRAMER", 1, 70, 25, {0x5F1000}},
    {"LIU", 1, 162, 30, {0x5F2000}},
    {"PTP", 1, 246, 74, {0x600000}},
    {"PTP_1", 1, 12, 6, {0x600000}},
    {"CIM_CPU_BASE", 1, 49, 20, {0x620800}},
    {"CIM_CPU_CORE", 1, 154, 68, {0x620800}},
    {"COM", 1, 91, 38, {0x620400}},
    {"EXT_RX_CHN", 4, 178, 62, {0x655000, 0x655800, 0x656000, 0x656800}},
    {"EXT_TX_CHN", 4, 71, 30, {0x658000, 0x658800, 0x659000, 0x659800}},
    {"EXT_TIME_RX", 1, 38, 9, {0x654800}},
    {"EXT_TIME_TX", 1, 28, 7, {0x657800}},
    {"FP_GEN", 1, 163, 48, {0x622000}},
    {"CIM_ZSP", 1, 60, 28, {0x654400}},
    {"LINE", 1, 539, 169, {0x628000}},
    {"LOS_CHK", 1, 22, 11, {0x622800}},
    {"FLEXM", 1, 129, 48, {0x624800}},
    {"MS", 1, 242, 77, {0x62C000}},
    {"PWR_RX", 1, 65, 19, {0x654C00}},
    {"PWR_TX", 1, 53, 14, {0x657C00}},
    {"LP_LFPL", 1, 258, 80, {0x625140}},
    {"LP_TOP", 1, 128, 42, {0x624000}},
    {"SRTC_MREG", 1, 189, 91, {0x621000}},
    {"SRTC_SREG", 1, 90, 40, {0x654000}},
    {"TIME_TOP", 1, 192, 31, {0x620000}},
    {"LP_ZSP_CORE", 4, 891, 323, {0x648000, 0x64A000, 0x64C000, 0x64E000}},
    {"LP_ZSP_BASE", 4, 105, 44, {0x649000, 0x64B000, 0x64D000, 0x64F000}},
    {"ET_LP_ZSP_CORE", 2, 665, 243, {0x650000, 0x652000}},
    {"ET_LP_ZSP_BASE", 2, 97, 40, {0x651000, 0x653000}},
    {"LP_CM_CORE", 1, 895, 307, {0x640000}},
    {"LP_CM_BASE", 1, 40, 19, {0x641000}},
    {"LP_AD", 3, 570, 204, {0x642000, 0x644000, 0x646000}},
};

TEST(RegDb, ModuleListAsTheChipHasIt)
{
    // The loops below use the literal 33, so this count is asserted first rather than only
    // expected.
    ASSERT_EQ(g_clkModuleTypeNum, 33u);
    uint32_t total = 0;
    for (uint32_t m = 0; m < 33; ++m) {
        const ModuleCase &c = kModules[m];
        const ClkRegModuleEntry &e = g_clkModuleType[m];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(e.module, m);
        EXPECT_STREQ(e.name, c.name);
        EXPECT_EQ(e.access_set, 0u);
        ASSERT_EQ(e.instance_num, c.instances);
        for (uint32_t i = 0; i < c.instances; ++i) {
            const ClkRegInstanceEntry &in = e.instances[i];
            EXPECT_EQ(in.base, c.bases[i]);
            EXPECT_GT(in.end, in.base);
            // Every LP_AD instance reports instance number 0; every other module numbers its
            // instances 0, 1, 2 and so on.
            EXPECT_EQ(in.instance, c.name == std::string("LP_AD") ? 0u : i);
            EXPECT_EQ(in.row_num, c.rows);
            // The instances differ only in base and end, which is what lets the tests that follow
            // examine instance 0 alone.
            EXPECT_EQ(in.rows, e.instances[0].rows) << "one row table a module";
        }
        uint32_t regs = 0;
        for (uint32_t k = 0; k < c.rows; ++k)
            regs += CLK_ROW_IS_REG(&e.instances[0].rows[k]);
        EXPECT_EQ(regs, c.regs);
        total += c.rows;
    }
    // The rows in kModules add up to 7033, and the library's own total must agree with that sum.
    EXPECT_EQ(total, 7033u);
    EXPECT_EQ(g_clkRegRowTotal, 7033u);
}

TEST(RegDb, EveryRowFollowsTheRules)
{
    // These are the only kind and width values that any row may carry; a new row with another
    // value fails here until it is added to the set.
    static const std::set<uint32_t> kinds = {1, 2, 3, 7, 8, 9, 10, 47};
    static const std::set<uint32_t> widths = {4, 5, 6, 12, 13};
    for (uint32_t m = 0; m < 33; ++m) {
        const ClkRegInstanceEntry &in = g_clkModuleType[m].instances[0];
        // end is inclusive, so the span is end - base + 1 bytes.
        const uint32_t span = in.end - in.base + 1;
        const ClkRegFieldEntry *reg = nullptr;
        // reg keeps the most recent register row, and field rows are checked against it. It is
        // cleared only at the start of each module, so a module whose first row is a field fails
        // the assertion below.
        for (uint32_t k = 0; k < in.row_num; ++k) {
            const ClkRegFieldEntry *r = &in.rows[k];
            SCOPED_TRACE(::testing::Message() << g_clkModuleType[m].name << " row "
                                              << k << " " << r->name);
            // Row k of module m must carry exactly CLK_REG_ID(m, k), so an id alone locates its
            // row by position.
            ASSERT_EQ(r->id, CLK_REG_ID(m, k)) << "a row repeats its own id";
            ASSERT_NE(r->name, nullptr);
            EXPECT_NE(r->name[0], '\0');
            EXPECT_EQ(kinds.count(CLK_ROW_KIND(r)), 1u);
            EXPECT_EQ(widths.count(CLK_ROW_WIDTH(r)), 1u);
            EXPECT_GE(CLK_ROW_COUNT(r), 1u);
            EXPECT_LE(CLK_ROW_COUNT(r), 704u);
            EXPECT_FALSE(CLK_ROW_IS_PACKED(r));
            EXPECT_FALSE(CLK_ROW_IS_KEY(r));
            if (CLK_ROW_COUNT(r) > 1) {
                EXPECT_GE(CLK_ROW_STRIDE(r), CLK_ROW_WIDTH(r)) << "elements overlap";
            }
            // The end of the last element. Example: PTPM_PKT_GEN_MEM0 at offset 0x1000, with 704
            // elements of width 4 and stride 4, gives 0x1000 + 703*4 + 4 = 0x1B00, which must not
            // exceed the instance span.
            const uint32_t extent = CLK_ROW_OFFSET(r) +
                                    (CLK_ROW_COUNT(r) - 1) * CLK_ROW_STRIDE(r) +
                                    CLK_ROW_WIDTH(r);
            EXPECT_LE(extent, span) << "beyond the instance's space";
            // Width is in bytes, so the bits must fit in 8 times the width. LP_AD_HR_FD_BASE_PRD
            // uses all of it: 48 bits at position 0 in 6 bytes.
            EXPECT_LE(CLK_ROW_POS(r) + CLK_ROW_BITS(r), 8 * CLK_ROW_WIDTH(r));
            EXPECT_GE(CLK_ROW_BITS(r), 1u);
            // Register rows start at bit 0 and have no lower-case letters, while field rows may be
            // lower-case, as in cmn_lp_rst_n.
            if (CLK_ROW_IS_REG(r)) {
                EXPECT_EQ(CLK_ROW_POS(r), 0u);
                for (const char *p = r->name; *p; ++p)
                    EXPECT_FALSE(std::islower(static_cast<unsigned char>(*p)))
                        << "register rows carry upper-case names";
                reg = r;
                continue;
            }
            ASSERT_NE(reg, nullptr) << "a field before any register row";
            // A field copies the layout of the register above it, so the field inherits that
            // register's element count and stride.
            EXPECT_EQ(CLK_ROW_OFFSET(r), CLK_ROW_OFFSET(reg)) << "field outside " << reg->name;
            EXPECT_EQ(CLK_ROW_WIDTH(r), CLK_ROW_WIDTH(reg));
            EXPECT_EQ(CLK_ROW_COUNT(r), CLK_ROW_COUNT(reg));
            EXPECT_EQ(CLK_ROW_STRIDE(r), CLK_ROW_STRIDE(reg));
        }
    }
}

// Marks an offset or position that the test does not check: for those rows the check is skipped
// and only the remaining layout is compared.
constexpr uint32_t kAny = UINT32_MAX;

// Registers of one module never share a byte: a write to one cannot
// change another.  (Modules that are two maps over one range are apart.)
TEST(RegDb, RegistersOfAModuleDoNotOverlap)
{
    // Offsets here are relative to the instance base, and each module is checked alone. Two
    // modules that map the same range, such as PTP and PTP_1, are never compared with each other
    // in this test.
    for (uint32_t m = 0; m < 33; ++m) {
        const ClkRegInstanceEntry &in = g_clkModuleType[m].instances[0];
        // One entry for each byte covered by each element of each register, paired with the
        // register that covers it.
        std::vector<std::pair<uint32_t, const ClkRegFieldEntry *>> bytes;
        for (uint32_t k = 0; k < in.row_num; ++k) {
            const ClkRegFieldEntry *r = &in.rows[k];
            if (!CLK_ROW_IS_REG(r))
                continue;
            for (uint32_t e = 0; e < CLK_ROW_COUNT(r); ++e) {
                const uint32_t at = CLK_ROW_OFFSET(r) + e * CLK_ROW_STRIDE(r);
                for (uint32_t b = 0; b < CLK_ROW_WIDTH(r); ++b)
                    bytes.emplace_back(at + b, r);
            }
        }
        // Sorting by (offset, row) puts every copy of an offset next to each other, so any overlap
        // shows up as two equal neighbours. This also catches a register whose own elements
        // overlap.
        std::sort(bytes.begin(), bytes.end());
        for (size_t i = 1; i < bytes.size(); ++i)
            ASSERT_NE(bytes[i].first, bytes[i - 1].first)
                << g_clkModuleType[m].name << ": " << bytes[i - 1].second->name
                << " and " << bytes[i].second->name;
    }
}

struct NamedRow {
    uint32_t id;
    const char *name;
    bool reg;
    uint32_t offset, pos, bits;
    // The defaults describe a 4-byte row with one element, no stride and kind 1. Entries with more
    // initializers override them in this order; for example {..., 48, 6, 2, 8} means width 6,
    // count 2, stride 8.
    uint32_t width = 4, count = 1, stride = 0, kind = 1;
};

// Rows as the library's functions and the driver name them.
const NamedRow kNamedRows[] = {
    {0x6400016, "TIME_TOP_LOOP_RST", true, 0x8, 0, 32},
    {0x6400017, "cmn_lp_rst_n", false, 0x8, 0, 1},
    {0x6400032, "fp_38m_rst_n", false, 0xC, 16, 1},
    {0x80000C0, "LP_AD_HR_FD_BASE_PRD", true, 0x320, 0, 48, 6, 2, 8},
    {0x1400000, "PTPM_PKT_GEN_MEM0", true, 0x1000, 0, 32, 4, 704, 4},
    {0x1000017, "PTP_ZSP_T1_T3_H", true, 0x5C, 0, 32, 4, 3, 32},
    // E1/T1 framers: one field, two maps
    {0x9, "force_resyn", false, 0x70, 1, 1},
    {0x40000B, "force_resyn", false, 0x70, 3, 1},
    {0x1C, "ing_dfifo_close_en", false, 0x78, 5, 1},
    {0x40001F, "ing_dfifo_close_en", false, 0x7C, 5, 1},
    {0x1D, "rcv_fram_mode", false, 0x78, 6, 2},
    {0x61, "los_clr_th", false, 0xE4, 0, 8},
    {0x1E, "MPI_FRAMER_E1_XSW", true, 0x80, 0, 16},
    {0x4E, "idle_channel_sel_1", false, 0xC8, 0, 8},
    {0x400047, "idle_channel_sel_3", false, 0xD0, 0, 8},
    {0x800001, "rst_clk_cfg", false, 0x0, 0, 1},
    {0x800004, "rst_eg_cfg_0", false, 0x4, 1, 1},
    {0x80002A, "mpi_clken_1", false, 0x440, 2, 1},
    // LIU: LIU 1 rows 0x3D after LIU 0
    {0xC00008, "d2a_in_res_liu0_cfg", false, 0x0, 8, 2},
    {0xC00045, "d2a_in_res_liu1_cfg", false, 0x28, 8, 2},
    {0xC00013, "d2a_hzo_lvl_liu0_cfg", false, 0x8, 5, 6},
    {0xC00011, "LIU_D2A_LVL_CFG1_LIU0", true, 0x8, 0, 32},
    // frame pulses, CI muxes, loss of signal, line interfaces
    {0x3400001, "fp_pps_time_err_int_status", false, 0x0, 0, 3, 4, 1, 0, 8},
    {0x3400075, "npps_delay_cfg_2", false, 0x124, 0, 19},
    {0x3400059, "fp_value", false, 0x64, 6, 1, 4, 9, 4},
    {0x1800009, "tci_demo_thr_cfg", false, 0xC0, 4, 20, 4, 16, 4},
    {0x1C0006E, "ge_los_sfp_en", false, 0x5F0, 0, 3},
    {0x2000009, "npps_sci2_sel_cfg", false, 0xC, 16, 6},
    {0x4000001, "los_int_status_0", false, 0x4, 0, 21, 4, 1, 0, 8},
    {0x4000005, "los_int_set_0", false, 0xC, 0, 21, 4, 1, 0, 7},
    {0x4000011, "win_los", false, 0x24, 0, 16, 4, 21, 4},
    {0x3C000BD, "i2c_sig_addr_5", false, 0x100, 8, 8},
    {0x3C000D7, "i2c_rd_subfrm_num_2", false, 0x268, 8, 3},
    {0x3C00148, "baud_rate_cfg", false, 0x4E4, 16, 9},
    {0x3C0016A, "smi_rec_ts_dm_id_ch2", false, 0x5D4, 0, 20, 4, 12, 4},
    {0x3C001E0, "modu38m_los_clr_cnt", false, 0x9F0, 28, 4},
    // setters given by width only: where the field lies is the database's
    {0x2800009, "tx_type_sel", false, kAny, kAny, 2},
    {0x4800051, "ms_mode_sel", false, kAny, kAny, 2},
    {0x4800094, "ms_pps_dist_jit_cfg", false, kAny, kAny, 30},
};

TEST(RegDb, NamedRowsStandWhereTheLibraryFindsThem)
{
    for (const NamedRow &n : kNamedRows) {
        // The fixture resolves the id to its row; the expected name is then what ties the id to
        // the row the library means.
        const ClkRegFieldEntry &r = row_of(n.id);
        SCOPED_TRACE(::testing::Message() << std::hex << "0x" << n.id << " " << n.name);
        EXPECT_STREQ(r.name, n.name);
        EXPECT_EQ(CLK_ROW_IS_REG(&r) != 0, n.reg);
        if (n.offset != kAny) {
            EXPECT_EQ(CLK_ROW_OFFSET(&r), n.offset);
        }
        if (n.pos != kAny) {
            EXPECT_EQ(CLK_ROW_POS(&r), n.pos);
        }
        EXPECT_EQ(CLK_ROW_BITS(&r), n.bits);
        EXPECT_EQ(CLK_ROW_WIDTH(&r), n.width);
        EXPECT_EQ(CLK_ROW_COUNT(&r), n.count);
        EXPECT_EQ(CLK_ROW_STRIDE(&r), n.stride);
        EXPECT_EQ(CLK_ROW_KIND(&r), n.kind);
    }
    // Module 17 is FLEXM. This row is found by name, and only its default value is checked.
    const ClkRegFieldEntry *flexm = row_named(17, "FLEXM_PHY_FD_BASE_PRD");
    ASSERT_NE(flexm, nullptr);
    EXPECT_EQ(flexm->default_value, 4096u);
}

// The time-top reset and clock-gate registers hold one field a block, at
// the bit the design gives it.
TEST(RegDb, ResetAndClockGateFields)
{
    // Builds the names prefix+i+suffix for i from `from` up to and including `to`. For example,
    // ("adpll", 1, 3, "_lp_rst_n") gives adpll1_lp_rst_n, adpll2_lp_rst_n and adpll3_lp_rst_n.
    auto names = [](const char *prefix, int from, int to, const char *suffix) {
        std::vector<std::string> v;
        for (int i = from; i <= to; ++i)
            v.push_back(prefix + std::to_string(i) + suffix);
        return v;
    };
    // Joins the groups in order, so that fields[i] lines up with bits[i].
    auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> v;
        for (const auto &p : parts)
            v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    struct Reg {
        const char *name;
        std::vector<std::string> fields;
        std::vector<uint32_t> bits;
    };
    // For TIME_TOP_LOOP_RST the groups give 1 + 3 + 6 + 2 = 12 fields, matching bits 0 to 11. The
    // gaps in the SUB lists (14, 15, 17 and so on) are bits that no field uses.
    const Reg kRegs[] = {
        {"TIME_TOP_LOOP_RST",
         join({{"cmn_lp_rst_n"}, names("adpll", 1, 3, "_lp_rst_n"), names("hyb", 0, 5, "_rst_n"),
               {"lp_rst_n", "srtc_rst_n"}}),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"TIME_TOP_SUB_RST",
         join({names("line", 0, 6, "_rst_n"), {"line_cmn_rst_n"}, names("ext", 0, 3, "_rst_n"),
               {"ext_cmn_rst_n", "ms_rst_n", "fp_38m_rst_n", "mntr_rst_n", "lchk_rst_n",
                "ci_in_mux_rst_n", "ci_out_mux_rst_n"}}),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 20, 21, 24, 25}},
        {"TIME_TOP_LOOP_CKG",
         join({{"cmn_lp_clk_en"}, names("adpll", 1, 3, "_lp_clk_en"), names("hyb", 0, 5, "_clk_en"),
               {"srtc_clk_en"}}),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"TIME_TOP_SUB_CKG",
         join({names("line", 0, 6, "_clk_en"), names("ext", 0, 3, "_clk_en"),
               {"ms_clk_en", "fp_38m_clk_en", "mntr_clk_en", "lchk_clk_en", "in_mux_clk_en",
                "out_mux_clk_en"}}),
         {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 16, 20, 21, 24, 25}},
    };
    // Module 25 is TIME_TOP.
    const ClkRegInstanceEntry &in = g_clkModuleType[25].instances[0];
    for (const Reg &reg : kRegs) {
        ASSERT_EQ(reg.fields.size(), reg.bits.size()) << reg.name;
        const ClkRegFieldEntry *r = row_named(25, reg.name);
        ASSERT_NE(r, nullptr) << reg.name;
        std::map<std::string, uint32_t> got;
        // A register's fields are the field rows that follow it, up to the next register row or
        // the end of the table.
        for (const ClkRegFieldEntry *f = r + 1; f < in.rows + in.row_num && !CLK_ROW_IS_REG(f); ++f) {
            EXPECT_EQ(CLK_ROW_OFFSET(f), CLK_ROW_OFFSET(r)) << f->name;
            EXPECT_EQ(CLK_ROW_BITS(f), 1u) << f->name;
            // The map is keyed by name, so two fields with the same name would become one entry,
            // and the size check below would then fail.
            got[f->name] = CLK_ROW_POS(f);
        }
        // Equal sizes together with the lookups below mean the register has exactly the listed
        // fields and no others.
        EXPECT_EQ(got.size(), reg.fields.size()) << reg.name;
        for (size_t i = 0; i < reg.fields.size(); ++i) {
            ASSERT_TRUE(got.count(reg.fields[i])) << reg.name << " " << reg.fields[i];
            EXPECT_EQ(got[reg.fields[i]], reg.bits[i]) << reg.fields[i];
        }
    }
}

// The interrupt-status registers cleared at the time-module init: each
// exists and is of the write-1-to-clear kind.
TEST(RegDb, InterruptStatusRegistersExist)
{
    static const std::pair<uint32_t, const char *> kStatus[] = {
        {25, "TIME_TOP_CPU_TIME_INT_STATUS"}, {22, "LP_TOP_LP_TOP_CPU_INT_STATUS"},
        {22, "LP_TOP_LP_IERR_INT_STATUS"}, {32, "LP_AD_ZSP_INT_STATUS"},
        {32, "LP_AD_CPU_INT_STATUS"}, {30, "LP_CM_CORE_ZSP_INT_STATUS"},
        {30, "LP_CM_CORE_CPU_INT_STATUS"}, {28, "ET_LP_ZSP_CORE_LP_HYB_ZSP_PD_INT_STATUS"},
        {28, "ET_LP_ZSP_CORE_LP_HYB_ZSP_PPS_INT_STATUS"}, {28, "ET_LP_ZSP_CORE_LP_HYB_CPU_INT_STATUS"},
        {26, "LP_ZSP_CORE_LP_HYB_ZSP_PD_INT_STATUS"}, {26, "LP_ZSP_CORE_LP_HYB_ZSP_PPS_INT_STATUS"},
        {26, "LP_ZSP_CORE_LP_HYB_CPU_INT_STATUS"}, {17, "FLEXM_CPU_INT_STATUS"},
        {18, "MS_MS_I2C_INT_STATUS"}, {18, "MS_MS_UART_INT_STATUS"},
        {18, "MS_MS_P300_INT_STATUS"}, {18, "MS_MS_SMI_INT_STATUS"},
        {7, "CIM_CPU_CORE_CIM_INT_STATUS"}, {8, "COM_COM_INT_STATUS"},
        {23, "SRTC_MREG_SRTC_INT_STATUS"}, {24, "SRTC_SREG_TS_UPD_INT_STATUS"},
        {15, "LINE_LINE_INT_STATUS"}, {15, "LINE_I2C_INT_STATUS_0"},
        {15, "LINE_I2C_INT_STATUS_1"}, {15, "LINE_MODU_5M_INT_STATUS_0"},
        {15, "LINE_MODU_5M_INT_STATUS_1"}, {15, "LINE_SMI_INT_STATUS_0"},
        {15, "LINE_SMI_INT_STATUS_1"}, {15, "LINE_MODU_38M_INT_STATUS"},
        {16, "LOS_CHK_LOS_INT_STATUS_0"}, {16, "LOS_CHK_LOS_INT_STATUS_1"},
        {11, "EXT_TIME_RX_EXT_RX_ZSP_INT_STATUS"}, {11, "EXT_TIME_RX_EXT_RX_CPU_INT_STATUS"},
        {9, "EXT_RX_CHN_EXT_CHN_INT_STATUS"}, {12, "EXT_TIME_TX_EXT_TX_CPU_INT_STATUS"},
        {13, "FP_GEN_FP_M38M_INT_STATUS"},
    };
    // Each module number is a position in kModules; for example 25 is TIME_TOP, 15 is LINE and 7
    // is CIM_CPU_CORE.
    for (const auto &[module, name] : kStatus) {
        const ClkRegFieldEntry *r = row_named(module, name);
        ASSERT_NE(r, nullptr) << name;
        EXPECT_TRUE(CLK_ROW_IS_REG(r)) << name;
        EXPECT_EQ(CLK_ROW_KIND(r), 8u) << name;
        EXPECT_EQ(CLK_ROW_WIDTH(r), 4u) << name;
        // Two maps over one range (CIM_CPU_BASE and CIM_CPU_CORE) must not
        // put a configuration register where a status is cleared.
        const uint32_t at = g_clkModuleType[module].instances[0].base + CLK_ROW_OFFSET(r);
        for (uint32_t m = 0; m < g_clkModuleTypeNum; ++m) {
            const ClkRegInstanceEntry &in = g_clkModuleType[m].instances[0];
            // Putting m != module in the loop condition skips the status register's own module,
            // whose overlaps the earlier test already covers.
            for (uint32_t k = 0; m != module && k < in.row_num; ++k) {
                const ClkRegFieldEntry *o = &in.rows[k];
                // Each element of every register in every other module is checked, and at must not
                // fall inside the bytes from `from` to `from` + width - 1.
                for (uint32_t e = 0; CLK_ROW_IS_REG(o) && e < CLK_ROW_COUNT(o); ++e) {
                    const uint32_t from = in.base + CLK_ROW_OFFSET(o) + e * CLK_ROW_STRIDE(o);
                    EXPECT_FALSE(at >= from && at < from + CLK_ROW_WIDTH(o))
                        << name << " shares its address with " << o->name;
                }
            }
        }
    }
    // the SMI status fields the master/slave block reads and clears
    const ClkRegFieldEntry *smi = row_named(18, "MS_MS_SMI_INT_STATUS");
    // Module 18 is MS. The twelve ids 0x4800028 to 0x4800033, both included, must all be field
    // rows of the SMI status register.
    for (uint32_t id = 0x4800028; id <= 0x4800033; ++id) {
        EXPECT_FALSE(CLK_ROW_IS_REG(&row_of(id)));
        EXPECT_EQ(CLK_ROW_OFFSET(&row_of(id)), CLK_ROW_OFFSET(smi)) << row_of(id).name;
    }
}

}  // namespace
}  // namespace ticora_test
