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

constexpr uint32_t kSwthEn = 0x620428, kSwthInd = 0x62042C, kSwthIntv = 0x620420;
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
        calvane_model_set_behaviour(kSwthEn, CALVANE_SELF_CLEAR, 3, 0);
        calvane_model_poke32(kSwthInd, 3);
        calvane_model_log_clear();
    }

    static InitRun run()
    {
        InitRun r;
        for (const calvane_word &w : reset_words())
            r.state[w.addr] = w.value;
        r.state[kSwthInd] = 3;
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
        "# from the register database's reset values; SyncE switch flag cleared by",
        "# the chip on the 3rd read, both switch indications set; no pre-data, no hooks.",
        "# One line a write: virtual time since the call, address, value, register",
        "# (#instance, [element], .w<word> of a wide register) and the fields it changes.",
        "# Placeholder data: the rows of the init-configuration tables (the PLL, time-top",
        "# and line tables loaded by the ADPLL, hybrid DPLL and common-PLL steps) are",
        "# our own placeholder values, and registers the database only holds as",
        "# placeholders (*_RSV_*, rsv_*) are our own layout.",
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
    for (uint32_t chn = 0; chn < 4; ++chn)
        EXPECT_EQ(field(r, 0x240005A, chn), 3038u) << "external channel " << chn << ": clock 3";
    EXPECT_EQ(field(r, 0x4000011, 0, 10), 7u) << "first LOS window 10";
    EXPECT_EQ(field(r, 0x4000013, 0, 6), 30000001u) << "second LOS window 6";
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

    const long sw = write_at(r, kSwthIntv, 4082400);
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
