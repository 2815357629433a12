// The init-configuration tables as data checked against the register
// database, and their loaders on the chip model: columns, count mode,
// widths, failed rows, the per-PLL steps and the driver's 40 MHz and USM
// hooks.
#include "ticora_fixture.h"

#include <functional>
#include <map>
#include <set>

extern "C" {
#include "clk_init_cfg.h"
}

namespace ticora_test {
namespace {

constexpr uint32_t kLpTop = 22, kZspCore = 26, kZspBase = 27, kEtCore = 28,
                   kEtBase = 29, kCmCore = 30, kCmBase = 31, kLpAd = 32;

struct TableCase {
    const char *name;
    ClkInitCfgEntry *table;
    uint32_t size, rows;
    std::set<uint32_t> modules;
};

const TableCase kTables[] = {
    {"TimeTopIfInitCommCfg", g_clkTimeTopIfInitCommCfg, g_clkTimeTopIfInitCommCfgSize, 45, {kLpTop}},
    {"TimeTopIfInitCfgFor40m", g_clkTimeTopIfInitCfgFor40m, g_clkTimeTopIfInitCfgFor40mSize, 4, {kLpTop}},
    {"CmnInitCommCfg", g_clkCmnInitCommCfg, g_clkCmnInitCommCfgSize, 120, {kCmBase, kCmCore}},
    {"CmnInitCfgOsc38m", g_clkCmnInitCfgOsc38m, g_clkCmnInitCfgOsc38mSize, 4, {kCmBase, kCmCore}},
    {"CmnInitCfgOsc19m", g_clkCmnInitCfgOsc19m, g_clkCmnInitCfgOsc19mSize, 4, {kCmBase, kCmCore}},
    {"Adpll0InitCommCfg", g_clkAdpll0InitCommCfg, g_clkAdpll0InitCommCfgSize, 46, {kLpAd}},
    {"AdpllaInitCfgOsc38m", g_clkAdpllaInitCfgOsc38m, g_clkAdpllaInitCfgOsc38mSize, 4, {kLpAd}},
    {"AdpllaInitCfgOsc19m", g_clkAdpllaInitCfgOsc19m, g_clkAdpllaInitCfgOsc19mSize, 4, {kLpAd}},
    {"Adpll1InitCommCfg", g_clkAdpll1InitCommCfg, g_clkAdpll1InitCommCfgSize, 51, {kLpAd}},
    {"AdpllbInitCfgOsc38m", g_clkAdpllbInitCfgOsc38m, g_clkAdpllbInitCfgOsc38mSize, 6, {kLpAd}},
    {"AdpllbInitCfgOsc19m", g_clkAdpllbInitCfgOsc19m, g_clkAdpllbInitCfgOsc19mSize, 6, {kLpAd}},
    {"Adpll1InitCfgFor40m", g_clkAdpll1InitCfgFor40m, g_clkAdpll1InitCfgFor40mSize, 18, {kLpAd}},
    {"Adpll2InitCommCfg", g_clkAdpll2InitCommCfg, g_clkAdpll2InitCommCfgSize, 48, {kLpAd}},
    {"AdpllcInitCfg466p56m", g_clkAdpllcInitCfg466p56m, g_clkAdpllcInitCfg466p56mSize, 6, {kLpAd}},
    {"AdpllcInitCfg388p8m", g_clkAdpllcInitCfg388p8m, g_clkAdpllcInitCfg388p8mSize, 7, {kLpAd}},
    {"Hyb0InitCommCfg", g_clkHyb0InitCommCfg, g_clkHyb0InitCommCfgSize, 7, {kZspBase}},
    {"Hyb3InitCommCfg", g_clkHyb3InitCommCfg, g_clkHyb3InitCommCfgSize, 157, {kZspBase, kZspCore}},
    {"EtHybInitCommCfg", g_clkEtHybInitCommCfg, g_clkEtHybInitCommCfgSize, 122, {kEtBase, kEtCore}},
    {"TimeTopIfInitCommCfgUsm", g_clkTimeTopIfInitCommCfgUsm, g_clkTimeTopIfInitCommCfgUsmSize, 6, {kLpTop}},
    {"Adpll2InitCommCfgUsm", g_clkAdpll2InitCommCfgUsm, g_clkAdpll2InitCommCfgUsmSize, 4, {kLpAd}},
    {"Hyb3InitCfgExample", g_clkHyb3InitCfgExample, g_clkHyb3InitCfgExampleSize, 2, {kEtCore}},
};

// Every row names a field the loader can write: in a module of its table,
// 32-bit rows on 4-byte registers with values that fit, 48-bit rows only on
// 48-bit fields, elements and counts within the field's elements.
TEST(InitCfgTables, EveryRowFitsTheDatabase)
{
    uint32_t total = 0, w32 = 0, w48 = 0, counted = 0, differ = 0;
    for (const TableCase &t : kTables) {
        // The size exported with each table must equal the row count listed here, because the loop
        // below walks `t.size` rows and the totals at the end are sums of these counts.
        ASSERT_EQ(t.size, t.rows) << t.name;
        for (uint32_t i = 0; i < t.size; ++i) {
            const ClkInitCfgEntry &e = t.table[i];
            // Every failure reported below carries the table name, the row index and the row's id
            // in hex.
            SCOPED_TRACE(::testing::Message() << t.name << " row " << i << std::hex
                                              << " id 0x" << e.id);
            const uint32_t module = CLK_REG_ID_MODULE(e.id);
            // A std::set count is only 0 or 1, so this requires the row's module to be one of the
            // modules listed for its table.
            ASSERT_EQ(t.modules.count(module), 1u) << "module " << module;
            // The row part of the id must lie within instance 0's row table before `row_of` looks
            // the row up.
            ASSERT_LT(CLK_REG_ID_ROW(e.id), g_clkModuleType[module].instances[0].row_num);
            const ClkRegFieldEntry &r = row_of(e.id);
            const uint32_t bits = CLK_ROW_BITS(&r);
            // A selector of 0x100 or more is count mode: the low nibble n is how many elements are
            // written, starting at element 0, and only bits 0x10F may be set. For example, 0x102
            // gives n = 2, so elements 0 and 1 are written. Tables must use n of at least 1, even
            // though the loader accepts 0.
            if (e.selector >= 0x100) {
                const uint32_t n = e.selector & 0xF;
                EXPECT_EQ(e.selector & ~0x10Fu, 0u);
                EXPECT_GE(n, 1u);
                EXPECT_LE(n, CLK_ROW_COUNT(&r));
                ++counted;
            } else {
                // Otherwise the selector names one element, which must be below 16 and below the
                // field's element count.
                EXPECT_LT(e.selector, 16u);
                EXPECT_LT(e.selector, CLK_ROW_COUNT(&r));
            }
            // Both value columns are checked, since either one may be loaded.
            for (uint64_t v : {e.value_a, e.value_b}) {
                // A 32-bit row needs a 4-byte register, and its value must fit the field's bit
                // width. With bits = 12, 0xFFF passes, but 0x1000 fails because 0x1000 >> 12 is 1.
                if (e.width == 32) {
                    EXPECT_EQ(CLK_ROW_WIDTH(&r), 4u) << r.name;
                    EXPECT_LE(bits, 32u);
                    EXPECT_EQ(v >> bits, 0u) << "value wider than " << r.name;
                } else {
                    // Any width other than 32 must be 48, on a field of exactly 48 bits, and the
                    // value must fit in 48 bits.
                    EXPECT_EQ(e.width, 48u);
                    EXPECT_EQ(bits, 48u) << r.name;
                    EXPECT_EQ(v >> 48, 0u);
                }
            }
            ++total;
            w32 += e.width == 32;
            w48 += e.width == 48;
            differ += e.value_a != e.value_b;
        }
    }
    // 671 is the sum of the `rows` column of kTables. Since 577 + 94 = 671, no row has a width
    // other than 32 or 48. `counted` is the number of count-mode rows, and `differ` is the number
    // of rows whose two columns hold different values.
    EXPECT_EQ(total, 671u);
    EXPECT_EQ(w32, 577u);
    EXPECT_EQ(w48, 94u);
    EXPECT_EQ(counted, 114u);
    EXPECT_EQ(differ, 12u);
}

// An expected table row in flat form, where `a` and `b` stand for `value_a` and `value_b`.
struct Row {
    uint32_t id, selector, width;
    uint64_t a, b;
};

// Two rows match only if id, selector, width and both value columns are all equal.
bool same(const ClkInitCfgEntry &e, const Row &r)
{
    return e.id == r.id && e.selector == r.selector && e.width == r.width &&
           e.value_a == r.a && e.value_b == r.b;
}

// Rows the tables must carry where the loaders and the driver expect them.
TEST(InitCfgTables, TellingRows)
{
    // Single rows pinned at fixed positions, where the loaders and the driver look for them.
    const struct {
        const ClkInitCfgEntry *table;
        uint32_t at;
        Row row;
    } kAt[] = {
        {g_clkCmnInitCfgOsc38m, 0, {0x7800000, 0, 32, 1000, 1000}},
        {g_clkCmnInitCfgOsc38m, 1, {0x7800001, 0, 32, 13794, 13794}},
        {g_clkCmnInitCfgOsc19m, 0, {0x7800000, 0, 32, 1000, 1000}},
        {g_clkCmnInitCfgOsc19m, 1, {0x7800001, 0, 32, 13623, 13623}},
        {g_clkTimeTopIfInitCommCfg, 0, {0x5800000, 0, 32, 0xFFF, 0xFFF}},
        {g_clkTimeTopIfInitCommCfg, 1, {0x5800001, 0, 32, 0, 0}},
        {g_clkTimeTopIfInitCommCfg, 2, {0x5800002, 0, 32, 0x3F01FF, 0x3F01FF}},
        {g_clkAdpll2InitCommCfg, 3, {0x8000000, 0x102, 32, 3, 3}},
    };
    for (const auto &c : kAt)
        EXPECT_TRUE(same(c.table[c.at], c.row)) << std::hex << c.row.id;
    // The names tie the pinned ids to their fields in the register database.
    EXPECT_STREQ(row_of(0x7800000).name, "LP_CM_CORE_FTC_NUMER");
    EXPECT_STREQ(row_of(0x7800001).name, "LP_CM_CORE_FTC_DEN");
    EXPECT_STREQ(row_of(0x8000000).name, "LP_AD_LR_PM_SRC_ABN_CFG");
    EXPECT_STREQ(row_of(0x5800002).name, "LP_TOP_LP_CM_CI_SEL_HR_C0");

    // the two columns of the hybrid DPLL 3 table
    std::map<std::string, std::pair<unsigned long long, unsigned long long>> hyb3;
    // The map is keyed by field name, so if a field appears in more than one row, the last row
    // wins.
    for (uint32_t i = 0; i < g_clkHyb3InitCommCfgSize; ++i)
        hyb3[row_of(g_clkHyb3InitCommCfg[i].id).name] = {g_clkHyb3InitCommCfg[i].value_a,
                                                         g_clkHyb3InitCommCfg[i].value_b};
    // These two fields take different values in the two columns, so the column choice matters for
    // this table.
    EXPECT_EQ(hyb3["LP_ZSP_CORE_LP_HYB_PT_TD_VM_LOS_LEN"], std::make_pair(15000ull, 2400ull));
    EXPECT_EQ(hyb3["LP_ZSP_CORE_LP_HYB_CPU_INT_ENABLE"], std::make_pair(0x1264993ull, 0x124493ull));

    // the driver's four tables, row by row
    const Row kTt40[] = {{0x580003E, 1, 32, 0x3F001D, 0x3F001D}, {0x5800041, 1, 32, 0x70047, 0x70047},
                         {0x5800046, 1, 32, 0x3F0017, 0x3F0017}, {0x5800049, 1, 32, 0x70046, 0x70046}};
    // The 18 rows of the ADPLL 1 40 MHz table, mixing single-element, count-mode and 48-bit rows.
    const Row kAd40[] = {
        {0x8000037, 0x102, 32, 0x960, 0x960}, {0x8000039, 0x102, 32, 0x4B0, 0x4B0},
        {0x8000042, 0, 48, 0x9896800000, 0x9896800000}, {0x800004B, 0x102, 48, 0x9896800000, 0x9896800000},
        {0x8000051, 0, 48, 0x9896800000, 0x9896800000}, {0x8000057, 0, 32, 0x640000, 0x640000},
        {0x80000A5, 0x102, 32, 0x8, 0x8}, {0x80000AC, 0x102, 32, 0xF0, 0xF0},
        {0x80000AE, 0x102, 32, 0x78, 0x78}, {0x80000B7, 0, 48, 0x1E8480000, 0x1E8480000},
        {0x80000C0, 0x102, 48, 0xF42400000, 0xF42400000}, {0x80000CC, 0, 32, 0x640000, 0x640000},
        {0x8000123, 0, 32, 0x1, 0x1}, {0x800013B, 0, 32, 0x18, 0x18},
        {0x8000188, 0, 32, 0x5F5E100, 0x5F5E100}, {0x800018C, 0, 32, 0xFA0A1F00, 0xFA0A1F00},
        {0x80001A6, 0, 32, 0x3E8, 0x3E8}, {0x80001C7, 0, 32, 0x3B5380, 0x3B5380}};
    // The USM time-top rows reuse the ids of the 40 MHz table but with other selectors and values;
    // each one replaces a row of the common time-top table.
    const Row kTtUsm[] = {{0x580003E, 2, 32, 0x3F01BD, 0x3F01BD}, {0x5800041, 1, 32, 0x3F002F, 0x3F002F},
                          {0x5800041, 2, 32, 0x3F01BD, 0x3F01BD}, {0x5800046, 2, 32, 0x3F01AD, 0x3F01AD},
                          {0x5800049, 1, 32, 0x3F0023, 0x3F0023}, {0x5800049, 2, 32, 0x3F01AD, 0x3F01AD}};
    const Row kAdUsm[] = {{0x80000A1, 0x102, 32, 1, 1}, {0x80000AC, 0x102, 32, 0x1E, 0x1E},
                          {0x80000AE, 0x102, 32, 0x10, 0x10}, {0x80000C0, 0x102, 48, 0x1E8480000, 0x1E8480000}};
    // Each of these tables is compared in full, row by row, against the expected rows above.
    const struct {
        const ClkInitCfgEntry *table;
        const Row *rows;
        uint32_t n;
    } kWhole[] = {{g_clkTimeTopIfInitCfgFor40m, kTt40, 4},
                  {g_clkAdpll1InitCfgFor40m, kAd40, 18},
                  {g_clkTimeTopIfInitCommCfgUsm, kTtUsm, 6},
                  {g_clkAdpll2InitCommCfgUsm, kAdUsm, 4}};
    for (const auto &w : kWhole)
        for (uint32_t i = 0; i < w.n; ++i)
            EXPECT_TRUE(same(w.table[i], w.rows[i])) << std::hex << w.rows[i].id;
}

// Every USM replacement row finds its row (same id, same selector) in the
// table its hook adapts.
TEST(InitCfgTables, UsmRowsFindTheirRows)
{
    const struct {
        const ClkInitCfgEntry *repl;
        uint32_t n;
        const ClkInitCfgEntry *table;
        uint32_t rows;
    } kPairs[] = {
        {g_clkTimeTopIfInitCommCfgUsm, g_clkTimeTopIfInitCommCfgUsmSize, g_clkTimeTopIfInitCommCfg,
         g_clkTimeTopIfInitCommCfgSize},
        {g_clkAdpll2InitCommCfgUsm, g_clkAdpll2InitCommCfgUsmSize, g_clkAdpll2InitCommCfg,
         g_clkAdpll2InitCommCfgSize},
    };
    for (const auto &p : kPairs)
        for (uint32_t i = 0; i < p.n; ++i) {
            // The match must be exactly one, so a replacement with no target row fails, and so
            // does one whose id, selector and width occur twice. Values are not compared.
            uint32_t found = 0;
            for (uint32_t j = 0; j < p.rows; ++j)
                found += p.table[j].id == p.repl[i].id && p.table[j].selector == p.repl[i].selector &&
                         p.table[j].width == p.repl[i].width;
            EXPECT_EQ(found, 1u) << std::hex << p.repl[i].id << " " << p.repl[i].selector;
        }
}

// The application table is indexed by type. Entry i has type i and points to the type-specific
// table loaded after the common one: 0 and 1 for the common PLL oscillators, 2 to 5 for ADPLL a
// and b, 6 and 7 for ADPLL c. Type 8 falls past this table.
TEST(InitCfgTables, ApplicationTable)
{
    const ClkInitCfgEntry *tables[] = {g_clkCmnInitCfgOsc38m, g_clkCmnInitCfgOsc19m,
                                       g_clkAdpllaInitCfgOsc38m, g_clkAdpllaInitCfgOsc19m,
                                       g_clkAdpllbInitCfgOsc38m, g_clkAdpllbInitCfgOsc19m,
                                       g_clkAdpllcInitCfg466p56m, g_clkAdpllcInitCfg388p8m};
    const uint32_t rows[] = {4, 4, 4, 4, 6, 6, 6, 7};
    ASSERT_EQ(g_clkLpInitAppDiffCfgSize, 8u);
    for (uint32_t i = 0; i < 8; ++i) {
        // Types must equal their positions, so a type can be used directly as an index.
        EXPECT_EQ(g_clkLpInitAppDiffCfg[i].type, i);
        EXPECT_EQ(g_clkLpInitAppDiffCfg[i].table, tables[i]);
        EXPECT_EQ(g_clkLpInitAppDiffCfg[i].rows, rows[i]);
    }
}

// One captured register write: its address, access width in bytes and the word written.
struct CfgWrite {
    uint32_t addr, width, value;
    bool operator==(const CfgWrite &o) const
    {
        return addr == o.addr && width == o.width && value == o.value;
    }
};

// Where writes went, in order: a field's word depends on what the register
// held, so runs from a fresh chip agree on places, not always on words.
std::vector<std::pair<uint32_t, uint32_t>> places(const std::vector<CfgWrite> &w)
{
    std::vector<std::pair<uint32_t, uint32_t>> p;
    for (const CfgWrite &x : w)
        p.emplace_back(x.addr, x.width);
    return p;
}

// The hooks the driver would register, over the same tables.
int g_need40m_answer;
// The number of times the 40 MHz decision hook has run, reset in SetUp.
uint32_t g_need40m_calls;
// This hook ignores its arguments and returns whatever the test set in `g_need40m_answer`.
int need40m(ClkInitCfgTable *, ClkInitCfgTable *, ClkInitCfgTable **, ClkInitCfgTable **)
{
    ++g_need40m_calls;
    return g_need40m_answer;
}
// Fills the two descriptors with the 40 MHz time-top table and the 40 MHz ADPLL 1 table, together
// with their sizes.
void param40m(ClkInitCfgTable *tt, ClkInitCfgTable *ad)
{
    *tt = {g_clkTimeTopIfInitCfgFor40m, g_clkTimeTopIfInitCfgFor40mSize};
    *ad = {g_clkAdpll1InitCfgFor40m, g_clkAdpll1InitCfgFor40mSize};
}
// Overwrites matching rows of the given table in place with the USM time-top replacements. `rows`
// is the length of the table being adapted.
void usm_time_top(ClkInitCfgEntry *table, uint32_t rows)
{
    clk_init_cfg_table_update(table, rows, g_clkTimeTopIfInitCommCfgUsm,
                              g_clkTimeTopIfInitCommCfgUsmSize);
}
// The same in-place replacement for the ADPLL 2 common table, using its USM rows.
void usm_adpll2(ClkInitCfgEntry *table, uint32_t rows)
{
    clk_init_cfg_table_update(table, rows, g_clkAdpll2InitCommCfgUsm, g_clkAdpll2InitCommCfgUsmSize);
}

// Fixture for tests that load tables on the chip model and compare the writes they capture.
class InitCfgLoad : public TicoraTest {
protected:
    // Hook pointers are cleared so a hook registered in one test cannot affect the next one.
    // Diagnostics are routed to `g_diag` through `capture_diag`, and the two global tables that
    // USM hooks modify are saved.
    void SetUp() override
    {
        TicoraTest::SetUp();
        g_clkNeed40mFunc = nullptr;
        g_clkGet40mParamFunc = nullptr;
        g_clkUsmTimeTopIfInitFunc = nullptr;
        g_clkUsmI2cInitCommCfgFunc = nullptr;
        g_need40m_answer = 0;
        g_need40m_calls = 0;
        clk_time_log_register(capture_diag);
        // the USM hooks adapt these in place: every test starts from the originals
        tt_.assign(g_clkTimeTopIfInitCommCfg, g_clkTimeTopIfInitCommCfg + g_clkTimeTopIfInitCommCfgSize);
        ad2_.assign(g_clkAdpll2InitCommCfg, g_clkAdpll2InitCommCfg + g_clkAdpll2InitCommCfgSize);
    }
    // The saved tables are copied back before the base teardown, because the USM hooks change the
    // global tables themselves and later tests expect the originals.
    void TearDown() override
    {
        std::copy(tt_.begin(), tt_.end(), g_clkTimeTopIfInitCommCfg);
        std::copy(ad2_.begin(), ad2_.end(), g_clkAdpll2InitCommCfg);
        g_clkNeed40mFunc = nullptr;
        g_clkGet40mParamFunc = nullptr;
        g_clkUsmTimeTopIfInitFunc = nullptr;
        g_clkUsmI2cInitCommCfgFunc = nullptr;
        TicoraTest::TearDown();
    }

    // The writes that `run` makes, from a fresh chip.
    static std::vector<CfgWrite> writes_of(const std::function<void()> &run)
    {
        // The model is reset before the run, so each capture starts from a fresh chip and contains
        // only this run's accesses. Reads are dropped.
        calvane_model_reset();
        run();
        std::vector<CfgWrite> w;
        for (const calvane_access &a : accesses())
            if (a.write)
                w.push_back({a.addr, a.width, a.value});
        // The comparison relies on the access log having held every access, so the log count must
        // not exceed its capacity.
        EXPECT_LE(calvane_model_log_count(), (uint32_t)CALVANE_LOG_SIZE);
        return w;
    }

    // The reference writes for one table, loaded directly on chip 0 with column 0, for comparison
    // with the per-PLL entry points.
    static std::vector<CfgWrite> table_writes(uint32_t instance, const ClkInitCfgEntry *t, uint32_t n)
    {
        return writes_of([&] { EXPECT_EQ(clk_time_init_cfg_table_load(0, instance, 0, t, n), 0u); });
    }

    // Copies of the original time-top and ADPLL 2 common tables, taken in SetUp and restored in
    // TearDown.
    std::vector<ClkInitCfgEntry> tt_, ad2_;
};

// One small table over the row kinds: count mode, element, widths, columns.
TEST_F(InitCfgLoad, RowsAsTheirSelectorAndWidthSay)
{
    // Searches instance 0 of LP_TOP for a register row with 4-byte width and 4 elements, so that
    // element 3 is valid.
    const ClkRegFieldEntry *quad = nullptr;  // a 4-element 32-bit register of LP_TOP
    for (uint32_t k = 0; k < g_clkModuleType[kLpTop].instances[0].row_num && !quad; ++k) {
        const ClkRegFieldEntry *r = &g_clkModuleType[kLpTop].instances[0].rows[k];
        if (CLK_ROW_IS_REG(r) && CLK_ROW_WIDTH(r) == 4 && CLK_ROW_COUNT(r) == 4)
            quad = r;
    }
    ASSERT_NE(quad, nullptr);
    const uint32_t ci = 0x580003E;  // LP_TOP_LP_AD_CI_SEL_HR_C0, 3 elements
    // The first row is count mode with n = 0 and must write nothing. The 48-bit row targets
    // element 1 of `kHrFdBasePrd`.
    const ClkInitCfgEntry table[] = {
        {ci, 0x100, 32, 0x11, 0x21},          // count 0: nothing
        {ci, 0x102, 32, 0x12, 0x22},          // elements 0 and 1
        {quad->id, 0x3, 32, 0x13, 0x23},      // element 3
        {ci, 0x2, 16, 0x14, 0x24},            // width 16: skipped
        {kHrFdBasePrd, 0x1, 48, 0xBEEF12345678ull, 0x1234ABCDEF01ull},
    };
    // The same table is loaded once per column. Column 0 takes `value_a` and column 1 takes
    // `value_b`.
    for (uint32_t column : {0u, 1u}) {
        SCOPED_TRACE(column);
        auto w = writes_of([&] {
            EXPECT_EQ(clk_time_init_cfg_table_load(0, 0, column, table, 5), 0u);
        });
        // Column values differ in the high nibble. For example, the 0x102 row writes 0x12 to
        // elements 0 and 1 in column 0, and 0x22 in column 1.
        const uint32_t pick = column ? 0x20 : 0x10;
        // The 48-bit row becomes two 4-byte writes. For 0xBEEF12345678, 0xBEEF goes to the
        // element's address and 0x12345678 to the address 4 bytes above it.
        const std::vector<CfgWrite> want = {
            {address_of(ci, 0, 0), 4, pick + 2},
            {address_of(ci, 0, 1), 4, pick + 2},
            {address_of(quad->id, 0, 3), 4, pick + 3},
            {address_of(kHrFdBasePrd, 0, 1), 4, column ? 0x1234u : 0xBEEFu},
            {address_of(kHrFdBasePrd, 0, 1) + 4, 4, column ? 0xABCDEF01u : 0x12345678u},
        };
        EXPECT_EQ(w, want);
        uint32_t out[2] = {};
        // Reading the field back returns the same order: the high word in `out[0]` and the low
        // word in `out[1]`.
        EXPECT_EQ(clk_read_reg_field(0, 0, kHrFdBasePrd, 1, out), 0u);
        EXPECT_EQ(out[0], column ? 0x1234u : 0xBEEFu) << "high word first";
        EXPECT_EQ(out[1], column ? 0xABCDEF01u : 0x12345678u);
    }
    EXPECT_TRUE(g_diag.empty()) << "the skipped row says nothing";
}

TEST_F(InitCfgLoad, FailedRowsAreLoggedAndTheTableGoesOn)
{
    // A three-row table whose first two rows are made to fail. The third row checks that loading
    // continues after a failure.
    const uint32_t ci = 0x580003E;
    const ClkInitCfgEntry table[] = {
        {ci, 0x1, 32, 0x5, 0x5},
        {kHrFdBasePrd, 0x0, 48, 0x100000002ull, 0},
        {ci, 0x2, 32, 0x7, 0x7},
    };
    // Each fault covers one address, the element 1 word of `ci` and the base of `kHrFdBasePrd`,
    // with fault codes 0x40 and 0x80.
    calvane_model_fail_range(address_of(ci, 0, 1), address_of(ci, 0, 1), 0x40);
    calvane_model_fail_range(address_of(kHrFdBasePrd), address_of(kHrFdBasePrd), 0x80);
    // The loader returns 0 even with failed rows, and reports the failures only through the log.
    EXPECT_EQ(clk_time_init_cfg_table_load(0, 0, 0, table, 3), 0u);
    EXPECT_EQ(calvane_model_peek32(address_of(ci, 0, 2)), 0x7u) << "the last row still written";
    ASSERT_GE(g_diag.size(), 1u);
    // The 48-bit message prints 0x100000002 split into the high word (data[0] = 0x1) and the low
    // word (data[1] = 0x2).
    EXPECT_EQ(g_diag[0].text,
              "init_cfg_table_load: write reg failed!! FieldId = 0x80000c0, index=0, data[0]=0x1  data[1] = 0x2\r\n ");
    EXPECT_EQ(g_diag[0].tag, "[TIME_LP]");

    // Only the 32-bit fault is armed again, and only the first row is loaded, so the 32-bit
    // failure message appears alone.
    calvane_model_clear_faults();
    calvane_model_fail_range(address_of(ci, 0, 1), address_of(ci, 0, 1), 0x40);
    g_diag.clear();
    EXPECT_EQ(clk_time_init_cfg_table_load(0, 0, 0, table, 1), 0u);
    ASSERT_EQ(g_diag.size(), 1u);
    EXPECT_EQ(g_diag[0].text,
              "init_cfg_table_load: clk_write_reg32_field failed!! FieldId=0x580003e, index=1, data[0]=0x5.\r\n");

    // Argument checks come before any register access. A chip id of 32 returns 1 and a null table
    // returns 2, each with one message and no logged access.
    g_diag.clear();
    calvane_model_log_clear();
    EXPECT_EQ(clk_time_init_cfg_table_load(32, 0, 0, table, 3), 1u);
    EXPECT_EQ(clk_time_init_cfg_table_load(0, 0, 0, nullptr, 3), 2u);
    EXPECT_EQ(calvane_model_log_count(), 0u);
    ASSERT_EQ(g_diag.size(), 2u);
    EXPECT_EQ(g_diag[0].text, "The ChipId is Invalid.");
    EXPECT_EQ(g_diag[1].text, "The ptr parameter is null.");
}

// The per-PLL entry points are compared against loading their tables directly.
TEST_F(InitCfgLoad, PerPllSteps)
{
    // type 8: the common table alone
    EXPECT_EQ(writes_of([] { EXPECT_EQ(clk_time_cmn_dpll_init(0, 0, 8), 0u); }),
              table_writes(0, g_clkCmnInitCommCfg, g_clkCmnInitCommCfgSize));
    // type 0: the common table, then the 38.88 MHz rows
    auto cmn0 = table_writes(0, g_clkCmnInitCommCfg, g_clkCmnInitCommCfgSize);
    auto osc = table_writes(0, g_clkCmnInitCfgOsc38m, 4);
    cmn0.insert(cmn0.end(), osc.begin(), osc.end());
    EXPECT_EQ(places(writes_of([] { EXPECT_EQ(clk_time_cmn_dpll_init(0, 0, 0), 0u); })), places(cmn0));
    // refusals before any write: common PLL type 9, ET DPLL 3
    EXPECT_TRUE(writes_of([] { EXPECT_EQ(clk_time_cmn_dpll_init(0, 0, 9), 3u); }).empty());
    EXPECT_TRUE(writes_of([] { EXPECT_EQ(clk_time_hyb_et_dpll_init(0, 3, 0, 8, 0), 3u); }).empty());
    EXPECT_TRUE(writes_of([] { EXPECT_EQ(clk_time_hyb_sys_dpll_init(0, 3, 0, 9, 0), 3u); }).empty());
    EXPECT_TRUE(writes_of([] { EXPECT_EQ(clk_time_adpll_init(0, 3, 0, 8, nullptr), 3u); }).empty());
    // An ADPLL call with chip id 32 returns 1, the same code as the table loader.
    EXPECT_EQ(clk_time_adpll_init(32, 0, 0, 8, nullptr), 1u);
    // ADPLL type 9: the common table first, then the refusal
    EXPECT_EQ(writes_of([] { EXPECT_EQ(clk_time_adpll_init(0, 1, 0, 9, nullptr), 3u); }),
              table_writes(1, g_clkAdpll1InitCommCfg, g_clkAdpll1InitCommCfgSize));
    // ET DPLLs 4 and 5 on instances 0 and 1
    for (uint8_t dpll : {4, 5}) {
        // ET DPLL 4 must write only within 0x650000 to 0x651FFF, and DPLL 5 only within 0x652000
        // to 0x653FFF.
        const uint32_t lo = dpll == 4 ? 0x650000 : 0x652000;
        auto w = writes_of([&] { EXPECT_EQ(clk_time_hyb_et_dpll_init(0, dpll, 0, 8, 0), 0u); });
        ASSERT_FALSE(w.empty());
        for (const CfgWrite &x : w) {
            EXPECT_GE(x.addr, lo);
            EXPECT_LT(x.addr, lo + 0x2000) << "DPLL " << int(dpll);
        }
    }
    // DPLL 0 takes its own short table, DPLL 3 the long one, on their instances
    EXPECT_EQ(writes_of([] { EXPECT_EQ(clk_time_hyb_sys_dpll_init(0, 0, 0, 8, 0), 0u); }),
              table_writes(0, g_clkHyb0InitCommCfg, 7));
    // Only the write counts are compared: system DPLL 3 with third argument 1 against loading the
    // 157-row table with instance 3 and column 1.
    EXPECT_EQ(writes_of([] { EXPECT_EQ(clk_time_hyb_sys_dpll_init(0, 3, 1, 8, 0), 0u); }).size(),
              writes_of([] { clk_time_init_cfg_table_load(0, 3, 1, g_clkHyb3InitCommCfg, 157); }).size());
}

TEST_F(InitCfgLoad, FortyMegahertzTablesFollowTheCommonOnes)
{
    // The two descriptors the hooks fill in. The `out_` pointers show whether 40 MHz tables are in
    // use.
    ClkInitCfgTable tt{}, ad{};
    ClkInitCfgTable *out_tt = nullptr, *out_ad = nullptr;
    clk_time_if_need40m_func_register(need40m);
    clk_time_get_40m_param_func_register(param40m);

    // With the hook answering 0, the hook runs once and both outputs stay null.
    ClkTimeGetAdpllParamFor40M(&tt, &ad, &out_tt, &out_ad);
    EXPECT_EQ(g_need40m_calls, 1u);
    EXPECT_EQ(out_tt, nullptr) << "the board said no";
    EXPECT_EQ(out_ad, nullptr);

    // With the answer 1, the outputs point at the caller's descriptors, which `param40m` has
    // filled with the 4-row and 18-row tables.
    g_need40m_answer = 1;
    ClkTimeGetAdpllParamFor40M(&tt, &ad, &out_tt, &out_ad);
    ASSERT_EQ(out_tt, &tt);
    ASSERT_EQ(out_ad, &ad);
    EXPECT_EQ(tt.table, g_clkTimeTopIfInitCfgFor40m);
    EXPECT_EQ(ad.rows, 18u);

    // Time-top init with a 40 MHz table should write the common table and then the four 40 MHz
    // rows.
    auto want = table_writes(0, g_clkTimeTopIfInitCommCfg, g_clkTimeTopIfInitCommCfgSize);
    auto extra = table_writes(0, g_clkTimeTopIfInitCfgFor40m, 4);
    want.insert(want.end(), extra.begin(), extra.end());
    EXPECT_EQ(places(writes_of([&] { EXPECT_EQ(clk_top_lf_init(0, 0, out_tt), 0u); })), places(want));

    // ADPLL 1 with type 5 should write, in order, its common table, the 6-row application table
    // for type 5, and then the 18 rows of the 40 MHz table.
    want = table_writes(1, g_clkAdpll1InitCommCfg, g_clkAdpll1InitCommCfgSize);
    for (auto *t : {&g_clkAdpllbInitCfgOsc19m[0], &g_clkAdpll1InitCfgFor40m[0]}) {
        auto more = table_writes(1, t, t == g_clkAdpll1InitCfgFor40m ? 18 : 6);
        want.insert(want.end(), more.begin(), more.end());
    }
    EXPECT_EQ(places(writes_of([&] { EXPECT_EQ(clk_time_adpll_init(0, 1, 0, 5, out_ad), 0u); })),
              places(want));
}

TEST_F(InitCfgLoad, UsmHooksAdaptOnceAndStayPut)
{
    // With both USM hooks registered, each init applies the replacements to the global tables in
    // place.
    clk_get_usm_time_top_ifinit_comm_func_register(usm_time_top);
    clk_get_usm_i2c_init_comm_cfg_func_register(usm_adpll2);

    auto first = writes_of([] { EXPECT_EQ(clk_top_lf_init(0, 0, nullptr), 0u); });
    std::vector<ClkInitCfgEntry> adapted(g_clkTimeTopIfInitCommCfg,
                                         g_clkTimeTopIfInitCommCfg + g_clkTimeTopIfInitCommCfgSize);
    // A second init must give the same writes as the first and leave the table as the first run
    // left it.
    auto again = writes_of([] { EXPECT_EQ(clk_top_lf_init(0, 0, nullptr), 0u); });
    EXPECT_EQ(first, again);
    EXPECT_EQ(0, std::memcmp(adapted.data(), g_clkTimeTopIfInitCommCfg,
                             adapted.size() * sizeof(ClkInitCfgEntry)));
    // the six rows took the USM values, nothing else changed
    uint32_t changed = 0;
    // Exactly six rows differ from the saved original, one for each USM replacement row.
    for (uint32_t i = 0; i < g_clkTimeTopIfInitCommCfgSize; ++i)
        changed += std::memcmp(&tt_[i], &adapted[i], sizeof(ClkInitCfgEntry)) != 0;
    EXPECT_EQ(changed, 6u);
    for (const ClkInitCfgEntry &e : adapted) {
        if (e.id == 0x5800041 && e.selector == 1) {
            EXPECT_EQ(e.value_a, 0x3F002Fu);
        }
    }

    // ADPLL 2 loaded twice on instance 2 must give identical writes.
    auto a1 = writes_of([] { EXPECT_EQ(clk_time_adpll_init(0, 2, 0, 8, nullptr), 0u); });
    auto a2 = writes_of([] { EXPECT_EQ(clk_time_adpll_init(0, 2, 0, 8, nullptr), 0u); });
    EXPECT_EQ(a1, a2);
    // The count-mode row 0x102 reaches element 1, which holds the USM value 0x1E.
    EXPECT_EQ(calvane_model_peek32(address_of(0x80000AC, 2, 1)), 0x1Eu);
    uint32_t out[2] = {};
    // The two words read back, high word first, recombine into the 48-bit USM value 0x1E8480000.
    EXPECT_EQ(clk_read_reg_field(0, 2, 0x80000C0, 1, out), 0u);
    EXPECT_EQ((uint64_t)out[0] << 32 | out[1], 0x1E8480000ull);
}

}  // namespace
}  // namespace ticora_test
