// Shared fixture of the timing library's host tests: a fresh chip model,
// fresh library state with chip 0 initialised, and lookups of database rows
// by name.
#pragma once

#include <gtest/gtest.h>
#include <kapi_test.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <calvane.h>

#include "clk_comm.h"
#include "clk_regdb.h"
#include "clk_u96ts.h"
}

namespace ticora_test {

// One message as the driver's diagnostics hook received it.
struct DiagLine {
    uint32_t source, level;
    std::string tag;
    uint32_t line;
    std::string text;
};

inline std::vector<DiagLine> g_diag;
inline int g_diag_result = 0;

inline int capture_diag(uint32_t source, uint32_t level, const char *tag,
                        uint32_t line, const char *text)
{
    g_diag.push_back({source, level, tag ? tag : "(null)", line, text});
    return g_diag_result;
}

// The database's own log hook (hook("CDK_sdk.log", format, ...)).
inline std::vector<std::string> g_cdk_log;
inline int capture_cdk(const char *file, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_cdk_log.push_back(std::string(file) + ":" + buf);
    return 0;
}

class TicoraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kapi_reset();
        calvane_model_reset();
        std::memset(g_clkChipReg, 0, sizeof(g_clkChipReg));
        g_clkLogFunc = nullptr;
        g_clkKeyCfgRewriteFun = nullptr;
        g_clkCdkReadStub = nullptr;
        g_clkDiagLogFunc = nullptr;
        g_clkHpgeLogFunc = nullptr;
        g_diag.clear();
        g_diag_result = 0;
        g_cdk_log.clear();
        clk_init_reg_intf(0);
    }

    void TearDown() override
    {
        EXPECT_EQ(kapi_violations(), 0u) << kapi_last_violation();
        calvane_model_reset();
    }

    static std::vector<calvane_access> accesses()
    {
        std::vector<calvane_access> v;
        for (uint32_t i = 0; i < calvane_model_log_count(); ++i)
            v.push_back(calvane_model_log_at(i));
        return v;
    }

    // Successful writes of the chip model, in order, as (address, value).
    static std::vector<std::pair<uint32_t, uint32_t>> chip_writes()
    {
        std::vector<std::pair<uint32_t, uint32_t>> v;
        for (const auto &a : accesses())
            if (a.write && !a.result)
                v.emplace_back(a.addr, a.value);
        return v;
    }
};

// The chip's reset values as the database's defaults give them: every
// element of every 4-byte register, its register row's default ORed with
// each field's default in place (fields wider than their default keep the
// low bits only); a wide register row's default goes to its bits 0-31.
inline const std::vector<calvane_word> &reset_words()
{
    static const std::vector<calvane_word> words = [] {
        std::map<uint32_t, uint32_t> at;
        for (uint32_t m = 0; m < g_clkModuleTypeNum; ++m) {
            const ClkRegModuleEntry &mod = g_clkModuleType[m];
            for (uint32_t i = 0; i < mod.instance_num; ++i) {
                const ClkRegInstanceEntry &in = mod.instances[i];
                for (uint32_t k = 0; k < in.row_num; ++k) {
                    const ClkRegFieldEntry *r = &in.rows[k];
                    if (CLK_ROW_IS_PACKED(r) || !r->default_value)
                        continue;
                    // a wide register holds its bits 0-31 in its last word
                    uint32_t low_word = 0;
                    if (CLK_ROW_WIDTH(r) != 4) {
                        if (!CLK_ROW_IS_REG(r))
                            continue;
                        low_word = 4 * ((CLK_ROW_WIDTH(r) + 3) / 4 - 1);
                    }
                    uint32_t bits = CLK_ROW_BITS(r), pos = CLK_ROW_POS(r);
                    uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
                    uint32_t v = CLK_ROW_IS_REG(r) ? r->default_value
                                                   : (r->default_value & mask) << pos;
                    for (uint32_t e = 0; e < CLK_ROW_COUNT(r); ++e)
                        at[in.base + CLK_ROW_OFFSET(r) + e * CLK_ROW_STRIDE(r) + low_word] |= v;
                }
            }
        }
        std::vector<calvane_word> v;
        for (const auto &[addr, value] : at)
            v.push_back({addr, value});
        return v;
    }();
    return words;
}

// The chip model started from the reset values (after the fixture's reset).
inline void start_from_reset_values()
{
    calvane_model_start_from(reset_words().data(), (uint32_t)reset_words().size());
}

// The row named `name` in module `module`; null when there is none.
inline const ClkRegFieldEntry *row_named(uint32_t module, const std::string &name)
{
    const ClkRegInstanceEntry &in = g_clkModuleType[module].instances[0];
    for (uint32_t i = 0; i < in.row_num; ++i)
        if (name == in.rows[i].name)
            return &in.rows[i];
    return nullptr;
}

inline const ClkRegFieldEntry &row_of(uint32_t id)
{
    return g_clkModuleType[CLK_REG_ID_MODULE(id)].instances[0].rows[CLK_REG_ID_ROW(id)];
}

// Byte address of element `index` of a row in `instance`.
inline uint32_t address_of(uint32_t id, uint32_t instance = 0, uint32_t index = 0)
{
    const ClkRegFieldEntry &r = row_of(id);
    return g_clkModuleType[CLK_REG_ID_MODULE(id)].instances[instance].base +
           CLK_ROW_OFFSET(&r) + index * CLK_ROW_STRIDE(&r);
}

// Ids the tests use, as the database places them.
inline constexpr uint32_t kLoopRst = 0x6400016;       // TIME_TOP_LOOP_RST
inline constexpr uint32_t kLoopRstN = 0x6400017;      // cmn_lp_rst_n, bit 0
inline constexpr uint32_t kHrFdBasePrd = 0x80000C0;   // 6 bytes, 2 elements
inline constexpr uint32_t kHrFdBasePrdField = 0x80000C1;
inline constexpr uint32_t kPktGenMem = 0x1400000;     // 704 words
inline constexpr uint32_t kLosIntStatus0 = 0x4000001; // kind 8, 21 bits
inline constexpr uint32_t kLosIntSet0 = 0x4000005;    // kind 7, 21 bits
inline constexpr uint32_t kFp38mRstN = 0x6400032;     // bit 16 at 0xC

}  // namespace ticora_test
