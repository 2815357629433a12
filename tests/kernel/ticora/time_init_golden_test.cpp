// The time-module init with the driver's default record on the chip model,
// write by write: every write is decoded through the register database
// into one line and the whole run is compared with a reviewed file.  The
// values the design fixes are also asserted from the log itself, so that
// a wrong file cannot be accepted by rewriting it.
//
// To rewrite the file after a reviewed change:
//   VARDA_GOLDEN_UPDATE=1 ctest -R TimeInitGolden --output-on-failure
// prints the new file between the marker lines (the sandbox keeps no
// files); tests/kernel/ticora/golden/update.sh does this and saves it.
#include "ticora_fixture.h"
#include "time_init_record.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace ticora_test {
namespace {

constexpr uint32_t kGoldenSwthEn = 0x620428, kGoldenSwthInd = 0x62042C, kGoldenSwthIntv = 0x620420;
constexpr const char *kGolden = VARDA_TICORA_GOLDEN_DIR "/time_module_init.txt";
constexpr const char *kBegin = "----8<---- time_module_init.txt begin";
constexpr const char *kEnd = "----8<---- time_module_init.txt end";

// The register (and element) an address falls in, and its field rows.
struct Place {
    const ClkRegModuleEntry *module = nullptr;
    uint32_t instance = 0, element = 0, word = 0;
    const ClkRegFieldEntry *reg = nullptr;
    const ClkRegInstanceEntry *in = nullptr;
};

// Every register an address falls in: modules that are two maps over one
// range can both hold one.
std::vector<Place> places_of(uint32_t addr)
{
    std::vector<Place> found;
    for (uint32_t m = 0; m < g_clkModuleTypeNum; ++m) {
        const ClkRegModuleEntry &mod = g_clkModuleType[m];
        for (uint32_t i = 0; i < mod.instance_num; ++i) {
            const ClkRegInstanceEntry &in = mod.instances[i];
            if (addr < in.base || addr > in.end)
                continue;
            const uint32_t rel = addr - in.base;
            for (uint32_t k = 0; k < in.row_num; ++k) {
                const ClkRegFieldEntry *r = &in.rows[k];
                if (!CLK_ROW_IS_REG(r))
                    continue;
                for (uint32_t e = 0; e < CLK_ROW_COUNT(r); ++e) {
                    const uint32_t at = CLK_ROW_OFFSET(r) + e * CLK_ROW_STRIDE(r);
                    if (rel >= at && rel < at + CLK_ROW_WIDTH(r))
                        found.push_back({&mod, i, e, (rel - at) / 4, r, &in});
                }
            }
        }
    }
    return found;
}

std::string hex(uint32_t v, int digits)
{
    char b[16];
    std::snprintf(b, sizeof(b), "0x%0*X", digits, v);
    return b;
}

// The fields of a 4-byte register whose bits a write changes, with their
// new values; placeholder fields are left out.
std::string changed_fields(const Place &p, uint32_t before, uint32_t after)
{
    std::string s;
    if (CLK_ROW_WIDTH(p.reg) != 4)
        return s;
    for (const ClkRegFieldEntry *f = p.reg + 1;
         f < p.in->rows + p.in->row_num && !CLK_ROW_IS_REG(f); ++f) {
        if (std::string(f->name).rfind("rsv_", 0) == 0)
            continue;
        const uint32_t bits = CLK_ROW_BITS(f), pos = CLK_ROW_POS(f);
        const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1) << pos;
        if ((before ^ after) & mask)
            s += std::string(" ") + f->name + "=" + std::to_string((after & mask) >> pos);
    }
    return s;
}

struct InitRun {
    uint32_t result = 0;
    std::vector<calvane_access> log;
    std::vector<std::string> lines;
    std::map<uint32_t, uint32_t> state;  // the chip as the writes leave it
    uint64_t t0 = 0;
};

class TimeInitGolden : public TicoraTest {
protected:
    void SetUp() override
    {
        TicoraTest::SetUp();
        start_from_reset_values();
        calvane_model_set_behaviour(kGoldenSwthEn, CALVANE_SELF_CLEAR, 3, 0);
        calvane_model_poke32(kGoldenSwthInd, 3);
        calvane_model_log_clear();
    }

    static InitRun run()
    {
        InitRun r;
        for (const calvane_word &w : reset_words())
            r.state[w.addr] = w.value;
        r.state[kGoldenSwthInd] = 3;
        const ClkTimeInitParam p = default_time_init_record();
        r.t0 = kapi_clock_ns();
        r.result = clk_time_module_init(0, &p);
        const uint64_t end = kapi_clock_ns();
        EXPECT_LE(calvane_model_log_count(), (uint32_t)CALVANE_LOG_SIZE) << "log overflowed";
        uint32_t reads = 0, writes = 0;
        for (uint32_t i = 0; i < calvane_model_log_count(); ++i) {
            const calvane_access a = calvane_model_log_at(i);
            r.log.push_back(a);
            if (!a.write) {
                ++reads;
                continue;
            }
            ++writes;
            const uint32_t before = r.state[a.addr];
            r.state[a.addr] = a.value;
            std::string what;
            for (const Place &pl : places_of(a.addr)) {
                what += what.empty() ? "" : " / ";
                what += pl.reg->name;
                if (pl.module->instance_num > 1)
                    what += "#" + std::to_string(pl.instance);
                if (CLK_ROW_COUNT(pl.reg) > 1)
                    what += "[" + std::to_string(pl.element) + "]";
                if (CLK_ROW_WIDTH(pl.reg) > 4)
                    what += ".w" + std::to_string(pl.word);
                what += changed_fields(pl, before, a.value);
            }
            if (what.empty())
                what = "?";
            r.lines.push_back(std::to_string((a.ns - r.t0) / 1000) + "us " + hex(a.addr, 6) + " " +
                              hex(a.value, 8) + " " + what);
        }
        r.lines.push_back("reads " + std::to_string(reads) + " writes " + std::to_string(writes) +
                          " end " + std::to_string((end - r.t0) / 1000) + "us");
        return r;
    }

    // A field's value as the writes left it.
    static uint32_t field(const InitRun &r, uint32_t id, uint32_t instance = 0, uint32_t element = 0)
    {
        const ClkRegInstanceEntry &in = g_clkModuleType[CLK_REG_ID_MODULE(id)].instances[instance];
        const ClkRegFieldEntry *f = &in.rows[CLK_REG_ID_ROW(id)];
        const uint32_t addr = in.base + CLK_ROW_OFFSET(f) + element * CLK_ROW_STRIDE(f);
        const auto it = r.state.find(addr);
        const uint32_t v = it == r.state.end() ? 0 : it->second;
        const uint32_t bits = CLK_ROW_BITS(f);
        return bits >= 32 ? v : (v >> CLK_ROW_POS(f)) & ((1u << bits) - 1);
    }

    // Index of the first (or last) write of value to addr; -1 when none.
    static long write_at(const InitRun &r, uint32_t addr, uint32_t value, bool last = false)
    {
        long found = -1;
        for (size_t i = 0; i < r.log.size(); ++i)
            if (r.log[i].write && r.log[i].addr == addr && r.log[i].value == value) {
                found = (long)i;
                if (!last)
                    break;
            }
        return found;
    }
};

std::vector<std::string> golden_header()
{
    return {
        "# clk_time_module_init(0, driver default record) on the chip model, started",
        "# from the register database's reset values (0 where the database gives no",
        "# default); SyncE switch flag cleared by the chip on the 3rd read, both switch",
        "# indications set; no pre-data, no hooks.",
        "# One line a write: virtual time since the call, address, value, register",
        "# (#instance, [element], .w<word> of a wide register, most significant word",
        "# first) and the fields it changes.",
        "# Our placeholder data, not fixed by the design:",
        "# - the rows of the init-configuration tables written by the time-top,",
        "#   common-PLL, ADPLL and hybrid-DPLL steps (LP_TOP, LP_CM_*, LP_AD, LP_ZSP_*,",
        "#   ET_LP_ZSP_*): which registers, elements and values, except the rows the",
        "#   design gives (the first three time-top rows, FTC_NUMER 1000 and FTC_DEN",
        "#   13794 of the common PLL, the count mode (not the value) of ADPLL 2's",
        "#   LR_PM_SRC_ABN_CFG row, PT_TD_VM_LOS_LEN 15000 and CPU_INT_ENABLE",
        "#   0x1264993 of hybrid DPLL 3);",
        "#   the upper CDG-target word of ADPLL 1 is such a value, left by its table;",
        "# - the place of every register and field the design names without an",
        "#   offset or bit position: the addresses of the *_RSV_* and *_ROW_*",
        "#   registers (and the fields in them), of most interrupt-status registers",
        "#   and of the reset and clock-gate registers other than TIME_TOP_LOOP_RST",
        "#   and TIME_TOP_SUB_RST.",
    };
}

TEST_F(TimeInitGolden, MatchesTheReviewedFile)
{
    InitRun r = run();
    std::vector<std::string> now = golden_header();
    now.insert(now.end(), r.lines.begin(), r.lines.end());

    if (std::getenv("VARDA_GOLDEN_UPDATE")) {
        std::printf("%s\n", kBegin);
        for (const std::string &l : now)
            std::printf("%s\n", l.c_str());
        std::printf("%s\n", kEnd);
    }
    std::ifstream f(kGolden);
    std::vector<std::string> want;
    for (std::string l; std::getline(f, l);)
        want.push_back(l);
    ASSERT_FALSE(want.empty()) << "no golden file at " << kGolden;
    size_t shown = 0;
    for (size_t i = 0; i < std::max(now.size(), want.size()) && shown < 10; ++i) {
        const std::string a = i < want.size() ? want[i] : "(none)";
        const std::string b = i < now.size() ? now[i] : "(none)";
        if (a != b) {
            ADD_FAILURE() << "line " << i + 1 << "\n  file: " << a << "\n  run:  " << b;
            ++shown;
        }
    }
    EXPECT_EQ(now.size(), want.size());
}

// What the design fixes by value, checked from the log of the run.
TEST_F(TimeInitGolden, FixedValuesFromTheLog)
{
    InitRun r = run();
    EXPECT_EQ(r.result, 0u);

    EXPECT_EQ(field(r, 0x4800051), 3u) << "ms_mode_sel: SMI";
    EXPECT_EQ(field(r, 0x48000CB), 0x638u) << "SMI CCI compensation";
    EXPECT_EQ(field(r, 0x48000ED), 0x638u) << "SMI SCI compensation";
    // the four external channels, receive and transmit, at clock 3
    static const std::pair<const char *, uint32_t> kRx[] = {
        {"baut_rate", 3038}, {"cpu_10us_cnt", 4665}, {"cpu_1ms_cnt", 466559},
        {"rtc_25us_cnt", 11663}, {"cnt_delay", 0x7CA72D8F}};
    static const std::pair<const char *, uint32_t> kTx[] = {{"baut_rate", 3038},
                                                            {"rtc_25us_cnt", 11663}};
    for (uint32_t chn = 0; chn < 4; ++chn) {
        for (const auto &[name, want] : kRx)
            EXPECT_EQ(field(r, row_named(9, name)->id, chn), want) << "receive " << chn << " " << name;
        for (const auto &[name, want] : kTx)
            EXPECT_EQ(field(r, row_named(10, name)->id, chn), want) << "transmit " << chn << " " << name;
    }
    // every LOS window of both groups
    for (uint32_t s = 0; s < 21; ++s)
        EXPECT_EQ(field(r, 0x4000011, 0, s), s < 4 ? 25001u : s < 10 ? 26u : s < 12 ? 7u : 14u)
            << "first-group window " << s;
    for (uint32_t s = 0; s < 12; ++s)
        EXPECT_EQ(field(r, 0x4000013, 0, s), s < 4 ? 2500001u : s < 6 ? 25001u : 30000001u)
            << "second-group window " << s;

    // Loop targets, most significant word at the lower address.  The common
    // PLL's registers are written whole from +472 and +480; ADPLLs 1 and 2
    // get fine-grain 0 and CDG 2^48, whose upper chunk does not fit the
    // field, so only the CDG's lower 32 bits are written and its upper word
    // keeps what was there.
    EXPECT_EQ(r.state[0x640020], 0u);
    EXPECT_EQ(r.state[0x640024], 1335977u);
    EXPECT_EQ(r.state[0x640510], 0xFFFFFFFFu);
    EXPECT_EQ(r.state[0x640514], 0xFFEB9D56u);
    for (uint32_t base : {0x644000u, 0x646000u}) {
        EXPECT_EQ(r.state[base + 0x370], 0u);
        EXPECT_EQ(r.state[base + 0x374], 0u);
        EXPECT_EQ(r.state[base + 0x394], 0u);
        const long last = write_at(r, base + 0x390, r.state[base + 0x390], true);
        ASSERT_GE(last, 0);
        uint32_t before = 0;
        for (long i = 0; i < last; ++i)
            if (r.log[i].write && r.log[i].addr == base + 0x390)
                before = r.log[i].value;
        EXPECT_EQ(r.log[last].value, before) << "CDG upper word of " << std::hex << base;
    }
    EXPECT_EQ(field(r, 0x1C0006D), 0x360033u) << "CIM_CPU_CORE_LOS_SEL_EN";

    const long ckg_loop = write_at(r, 0x620000, 0x7FF), ckg_sub = write_at(r, 0x620004, 0x3FFFFFF);
    const long rst_loop = write_at(r, 0x620008, 0xFFF), rst_sub = write_at(r, 0x62000C, 0x3FFFFFF);
    ASSERT_GE(ckg_loop, 0);
    ASSERT_GE(ckg_sub, 0);
    ASSERT_GE(rst_loop, 0);
    ASSERT_GE(rst_sub, 0);
    EXPECT_LT(ckg_loop, ckg_sub);
    EXPECT_LT(ckg_sub, rst_loop);
    EXPECT_LT(rst_loop, rst_sub);

    const long sw = write_at(r, kGoldenSwthIntv, 4082400);
    ASSERT_GT(sw, rst_sub);
    EXPECT_EQ(r.log[sw].ns - r.log[rst_sub].ns, 100000000ull) << "100 ms before the switch";
    EXPECT_EQ(field(r, 0x200001E), 1u) << "switch select";

    // The 56 interrupt clears are the last writes.
    std::vector<calvane_access> w;
    for (const calvane_access &a : r.log)
        if (a.write)
            w.push_back(a);
    ASSERT_GE(w.size(), 56u);
    for (size_t i = w.size() - 56; i < w.size(); ++i) {
        EXPECT_EQ(w[i].value, 0xFFFFFFFFu);
        bool status = false;
        for (const Place &p : places_of(w[i].addr))
            status |= CLK_ROW_KIND(p.reg) == CLK_REG_KIND_INT_STATUS;
        EXPECT_TRUE(status) << hex(w[i].addr, 6);
    }
    EXPECT_NE(w[w.size() - 57].value, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace ticora_test
