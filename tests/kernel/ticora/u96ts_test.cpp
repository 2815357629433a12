// 96-bit timestamps: the edge cases, and random values against 128-bit
// arithmetic.
#include "ticora_fixture.h"

#include <algorithm>
#include <array>
#include <random>

namespace ticora_test {
namespace {

using U96 = std::array<uint32_t, 3>;  // least significant word first
using U96TsTest = TicoraTest;

TEST_F(U96TsTest, EdgeCases)
{
    // Words are least significant first; out[3] is the sign word, checked only by SSub and carried
    // over unchanged for the other ops.
    enum class Op { Cmp, Sub, Add, Neg, SSub };
    struct Case {
        const char *what;
        Op op;
        U96 a, b;
        std::array<uint32_t, 4> out;  // the result words (and sign)
        uint32_t result;
    };
    // cmp gives 1 when a >= b, so equal values give 1; the high word decides first, so {0,0,2}
    // beats {0xFFFFFFFF,0xFFFFFFFF,1}.
    const Case cases[] = {
        {"cmp equal", Op::Cmp, {1, 2, 3}, {1, 2, 3}, {}, 1},
        {"cmp high word first", Op::Cmp, {0, 0, 2}, {0xFFFFFFFF, 0xFFFFFFFF, 1}, {}, 1},
        {"cmp less", Op::Cmp, {0xFFFFFFFF, 0, 0}, {0, 1, 0}, {}, 0},
        {"sub borrow", Op::Sub, {0, 1, 0}, {1, 0, 0}, {0xFFFFFFFF, 0, 0}, 0},
        {"sub borrow through", Op::Sub, {0, 0, 1}, {1, 0xFFFFFFFF, 0}, {0xFFFFFFFF, 0, 0}, 0},
        {"sub wraps", Op::Sub, {0, 0, 0}, {1, 0, 0}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0},
        {"add carry through", Op::Add, {0xFFFFFFFF, 0xFFFFFFFF, 0}, {1, 0, 0}, {0, 0, 1}, 0},
        {"add drops the top carry", Op::Add, {0, 0, 0xFFFFFFFF}, {0, 0, 1}, {0, 0, 0}, 0},
        {"add carry into a full word", Op::Add, {0xFFFFFFFF, 0xFFFFFFFF, 5}, {0xFFFFFFFF, 0, 0},
         {0xFFFFFFFE, 0, 6}, 0},
        {"complement of 0", Op::Neg, {0, 0, 0}, {}, {0, 0, 0}, 0},
        {"complement of 1", Op::Neg, {1, 0, 0}, {}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0},
        {"signed negative", Op::SSub, {5, 0, 0}, {7, 0, 0}, {0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF, 1}, 0},
        {"signed positive", Op::SSub, {7, 0, 1}, {5, 0, 0}, {2, 0, 1, 0}, 0},
        {"signed equal", Op::SSub, {9, 9, 9}, {9, 9, 9}, {0, 0, 0, 0}, 0},
    };
    for (const Case &c : cases) {
        // 0xDEAD in the result words makes any word the call leaves unwritten show up as a
        // mismatch.
        std::array<uint32_t, 4> out = {0xDEAD, 0xDEAD, 0xDEAD, c.out[3]};
        uint32_t r = 0;
        switch (c.op) {
        // For cmp, out is replaced by the expected words, so only the return value is checked.
        case Op::Cmp: r = clk_u96ts_cmp(c.a.data(), c.b.data()); out = c.out; break;
        case Op::Sub: r = clk_u96ts_sub(c.a.data(), c.b.data(), out.data()); break;
        case Op::Add: r = clk_s96ts_add(c.a.data(), c.b.data(), out.data()); break;
        case Op::Neg: r = clk_u96ts_cal_complement_code(c.a.data(), out.data()); break;
        case Op::SSub: r = clk_s96ts_sub(c.a.data(), c.b.data(), out.data()); break;
        }
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
    }
}

TEST_F(U96TsTest, NullPointers)
{
    clk_time_log_register(capture_diag);
    const U96 a = {1, 2, 3};
    U96 out = {7, 7, 7};
    // A null input gives 0xFFFFFFFF, but a null output gives 2; out must stay untouched, and each
    // of the three calls logs one null-pointer line at level 8.
    EXPECT_EQ(clk_u96ts_cmp(nullptr, a.data()), 0xFFFFFFFFu);
    EXPECT_EQ(clk_u96ts_sub(a.data(), nullptr, out.data()), 0xFFFFFFFFu);
    EXPECT_EQ(clk_u96ts_sub(a.data(), a.data(), nullptr), 2u);
    EXPECT_EQ(out, (U96{7, 7, 7}));
    ASSERT_EQ(g_diag.size(), 3u);
    for (const DiagLine &d : g_diag) {
        EXPECT_EQ(d.tag, "[TIME_LP]");
        EXPECT_EQ(d.level, 8u);
        EXPECT_EQ(d.text, "The ptr parameter is null.");
    }
    std::array<uint32_t, 4> s = {7, 7, 7, 7};
    // The signed subtraction with a null input still returns 0, writes zero words with sign 1, and
    // logs.
    EXPECT_EQ(clk_s96ts_sub(nullptr, a.data(), s.data()), 0u);
    EXPECT_EQ(s, (std::array<uint32_t, 4>{0, 0, 0, 1}));
    EXPECT_GT(g_diag.size(), 3u);
}

// The reference: 128-bit integers where the compiler has them, else sums
// of 64-bit limbs.
#ifdef __SIZEOF_INT128__
using Wide = unsigned __int128;
// v[2] is the most significant word; narrow keeps the low 96 bits only, so the 128-bit wraparound
// reduces to modulo 2^96.
Wide wide(const U96 &v)
{
    return (Wide)v[2] << 64 | (Wide)v[1] << 32 | v[0];
}
U96 narrow(Wide w)
{
    return {(uint32_t)w, (uint32_t)(w >> 32), (uint32_t)(w >> 64)};
}
U96 ref_add(const U96 &a, const U96 &b) { return narrow(wide(a) + wide(b)); }
U96 ref_sub(const U96 &a, const U96 &b) { return narrow(wide(a) - wide(b)); }
bool ref_ge(const U96 &a, const U96 &b) { return wide(a) >= wide(b); }
#else
// The last carry is dropped, so the sum wraps modulo 2^96.
U96 ref_add(const U96 &a, const U96 &b)
{
    U96 r;
    uint64_t carry = 0;
    for (int i = 0; i < 3; ++i) {
        const uint64_t s = (uint64_t)a[i] + b[i] + carry;
        r[i] = (uint32_t)s;
        carry = s >> 32;
    }
    return r;
}
U96 ref_sub(const U96 &a, const U96 &b)
{
    // The subtraction is a + ~b + 1, two's complement over 96 bits.
    const U96 nb = {~b[0], ~b[1], ~b[2]};
    return ref_add(ref_add(a, nb), U96{1, 0, 0});
}
bool ref_ge(const U96 &a, const U96 &b)
{
    // The words are compared from the most significant end: b < a, or the two are equal.
    return std::lexicographical_compare(b.rbegin(), b.rend(), a.rbegin(), a.rend()) || a == b;
}
#endif

TEST_F(U96TsTest, RandomValuesAgainstTheReference)
{
    // The fixed seed makes every run draw the same values.
    std::mt19937 gen(96);
    // words near the edges make carries and borrows frequent
    auto word = [&] {
        // Each word is 0 with a quarter chance and all ones with a quarter chance, which forces
        // long carry and borrow chains.
        switch (gen() % 4) {
        case 0: return 0u;
        case 1: return 0xFFFFFFFFu;
        default: return (uint32_t)gen();
        }
    };
    for (int i = 0; i < 20000; ++i) {
        const U96 a = {word(), word(), word()};
        const U96 b = {word(), word(), word()};
        U96 out;
        ASSERT_EQ(clk_u96ts_cmp(a.data(), b.data()), ref_ge(a, b) ? 1u : 0u);
        clk_s96ts_add(a.data(), b.data(), out.data());
        ASSERT_EQ(out, ref_add(a, b));
        clk_u96ts_sub(a.data(), b.data(), out.data());
        ASSERT_EQ(out, ref_sub(a, b));
        clk_u96ts_cal_complement_code(a.data(), out.data());
        // The complement must equal 0 - a modulo 2^96.
        ASSERT_EQ(out, ref_sub(U96{0, 0, 0}, a));
        std::array<uint32_t, 4> s;
        clk_s96ts_sub(a.data(), b.data(), s.data());
        ASSERT_EQ((U96{s[0], s[1], s[2]}), ref_sub(a, b)) << "a - b mod 2^96 either way";
        // The sign word is 0 when a >= b and 1 otherwise, while the three result words are a - b
        // modulo 2^96 in both cases.
        ASSERT_EQ(s[3], ref_ge(a, b) ? 0u : 1u);
    }
}

}  // namespace
}  // namespace ticora_test
