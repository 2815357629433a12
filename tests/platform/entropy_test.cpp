// Entropy source: cache geometry from sysfs, the walk buffer set-up and the
// byte stream.  ctest runs each case in a fresh process and sandbox, which
// the once-per-process set-up and first-read rule rely on; cases that need
// that say so with RequireFreshProcess().
#include <varda/entropy.h>

#include <varda_sim/cpu_cache.h>

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// A clock that stands still, for the reads that the library makes.
std::atomic<bool> g_clock_frozen{false};
constexpr long kFrozenNs = 123456789;

}  // namespace

// Replaces the C library's clock for this process; passes through unless
// frozen.
extern "C" int clock_gettime(clockid_t id, struct timespec *ts)
{
    if (id == CLOCK_REALTIME && g_clock_frozen.load()) {
        ts->tv_sec = 1000;
        ts->tv_nsec = kFrozenNs;
        return 0;
    }
    return int(syscall(SYS_clock_gettime, id, ts));
}

namespace {

using Bytes = std::vector<uint8_t>;

int g_cases_in_process = 0;

class Entropy : public testing::Test {
protected:
    void SetUp() override { first_in_process_ = g_cases_in_process++ == 0; }
    void TearDown() override { g_clock_frozen = false; }

    // The set-up and the first read happen once per process.
    bool RequireFreshProcess()
    {
        return first_in_process_;
    }

    bool first_in_process_ = false;
};

#define REQUIRE_FRESH_PROCESS()                                                   \
    do {                                                                          \
        if (!RequireFreshProcess())                                               \
            GTEST_SKIP() << "needs a process of its own (run it through ctest)"; \
    } while (0)

// ---- geometry ----

uint32_t SysconfOr0(int name)
{
    const long v = sysconf(name);
    return v > 0 ? uint32_t(v) : 0;
}

TEST_F(Entropy, SysfsNumbersAndFallback)
{
    struct Case {
        const char *text;
        std::optional<uint32_t> value;  // nothing: falls back to sysconf
    };
    const Case cases[] = {
        {"32K\n", 32768},  {"48k", 49152},     {"1M\n", 1048576}, {"64\n", 64},
        {"128\r\n", 128},  {"32Kjunk\n", 32768}, {"abc\n", {}},   {"32 K\n", {}},
        {"0\n", {}},       {"\n", {}},         {"", {}},
    };
    const uint32_t sc_size = SysconfOr0(_SC_LEVEL1_DCACHE_SIZE);
    const uint32_t sc_line = SysconfOr0(_SC_LEVEL1_DCACHE_LINESIZE);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "file holds \"" << c.text << "\"");
        ASSERT_TRUE(varda::sim::set_l1_dcache(c.text, c.text));
        uint32_t size = 7, line = 7;
        const int size_rc = dc_get_l1_dcache_size(&size);
        const int line_rc = dc_get_l1_dcache_line_size(&line);
        if (c.value) {
            EXPECT_EQ(size_rc, 0);
            EXPECT_EQ(size, *c.value);
            EXPECT_EQ(line_rc, 0);
            EXPECT_EQ(line, *c.value);
        } else {
            EXPECT_EQ(size_rc, sc_size != 0 ? 0 : -2);
            EXPECT_EQ(size, sc_size != 0 ? sc_size : 7);
            EXPECT_EQ(line_rc, sc_line != 0 ? 0 : -2);
            EXPECT_EQ(line, sc_line != 0 ? sc_line : 7);
        }
    }
    EXPECT_EQ(dc_get_l1_dcache_size(nullptr), -1);
    EXPECT_EQ(dc_get_l1_dcache_line_size(nullptr), -1);
}

TEST_F(Entropy, BothFilesWithoutFallback)
{
    uint32_t size = 7, line = 7;
    ASSERT_TRUE(varda::sim::set_l1_dcache(std::nullopt, std::nullopt));
    EXPECT_EQ(dc_l1_dcache_size_get(&size, &line), -2);
    ASSERT_TRUE(varda::sim::set_l1_dcache("32K\n", "junk\n"));
    EXPECT_EQ(dc_l1_dcache_size_get(&size, &line), -3);
    EXPECT_EQ(size, 7u) << "nothing written unless both are found";
    ASSERT_TRUE(varda::sim::set_l1_dcache("32K\n", std::nullopt));
    EXPECT_EQ(dc_l1_dcache_size_get(&size, &line), -3);
    ASSERT_TRUE(varda::sim::set_l1_dcache("32K\n", "64\n"));
    EXPECT_EQ(dc_l1_dcache_size_get(&size, &line), 0);
    EXPECT_EQ(size, 32768u);
    EXPECT_EQ(line, 64u);
    EXPECT_EQ(dc_l1_dcache_size_get(nullptr, &line), -1);
    EXPECT_EQ(dc_l1_dcache_size_get(&size, nullptr), -1);
}

// ---- set-up ----

TEST_F(Entropy, SetUpGivesTwoAdjacentHalves)
{
    REQUIRE_FRESH_PROCESS();
    ASSERT_TRUE(varda::sim::set_l1_dcache("32K\n", "64\n"));
    // Any null output: set-up only.
    uint32_t walk_len = 7;
    EXPECT_EQ(cache_info_get(&walk_len, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(walk_len, 7u);

    uint32_t line = 0;
    void *half0 = nullptr, *half1 = nullptr;
    ASSERT_EQ(cache_info_get(&walk_len, &line, &half0, &half1), 0);
    EXPECT_EQ(walk_len, 32768u + 64u);
    EXPECT_EQ(line, 64u);
    EXPECT_EQ(static_cast<uint8_t *>(half1) - static_cast<uint8_t *>(half0), walk_len);
    // The whole buffer is there (the sanitizer build checks the bounds).
    std::memset(half0, 0x5A, 2 * std::size_t(walk_len));

    // Kept for the process: a changed file no longer matters.
    ASSERT_TRUE(varda::sim::set_l1_dcache("16K\n", "32\n"));
    uint32_t walk_len2 = 0, line2 = 0;
    void *again0 = nullptr, *again1 = nullptr;
    ASSERT_EQ(cache_info_get(&walk_len2, &line2, &again0, &again1), 0);
    EXPECT_EQ(walk_len2, walk_len);
    EXPECT_EQ(again0, half0);
}

TEST_F(Entropy, UnknownGeometryUsesSysconfOrDefaults)
{
    REQUIRE_FRESH_PROCESS();
    ASSERT_TRUE(varda::sim::set_l1_dcache(std::nullopt, std::nullopt));
    const uint32_t sc_size = SysconfOr0(_SC_LEVEL1_DCACHE_SIZE);
    const uint32_t sc_line = SysconfOr0(_SC_LEVEL1_DCACHE_LINESIZE);
    const uint32_t size = sc_size != 0 ? sc_size : 0x20000;
    const uint32_t line = sc_line != 0 ? sc_line : 128;
    if (size > 0x20000 || line > 128)
        GTEST_SKIP() << "this machine's cache is larger than the source accepts";
    uint32_t walk_len = 0, got_line = 0;
    void *half0 = nullptr, *half1 = nullptr;
    ASSERT_EQ(cache_info_get(&walk_len, &got_line, &half0, &half1), 0);
    EXPECT_EQ(walk_len, size + line);
    EXPECT_EQ(got_line, line);
}

// Too large a cache or line is refused, and the set-up is tried again on
// the next call.
TEST_F(Entropy, RefusedGeometryFailsAndIsRetried)
{
    REQUIRE_FRESH_PROCESS();
    Bytes buf(8, 0xEE);
    ASSERT_TRUE(varda::sim::set_l1_dcache("129K\n", "64\n"));
    EXPECT_EQ(cache_info_get(nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(entropy_get(buf.data(), int32_t(buf.size())), -1);
    dc_entropy_read(buf.data(), int32_t(buf.size()));
    EXPECT_EQ(buf, Bytes(8, 0xEE));

    ASSERT_TRUE(varda::sim::set_l1_dcache("32K\n", "256\n"));
    EXPECT_EQ(entropy_get(buf.data(), int32_t(buf.size())), -1);

    ASSERT_TRUE(varda::sim::set_l1_dcache("128K\n", "128\n"));
    EXPECT_EQ(entropy_get(buf.data(), int32_t(buf.size())), 0);
    uint32_t walk_len = 0, line = 0;
    void *half0 = nullptr, *half1 = nullptr;
    ASSERT_EQ(cache_info_get(&walk_len, &line, &half0, &half1), 0);
    EXPECT_EQ(walk_len, 0x20000u + 128u);
}

// ---- the byte stream ----

TEST_F(Entropy, ArgumentsAndNoRepeatedNeighbours)
{
    ASSERT_TRUE(varda::sim::set_l1_dcache("8K\n", "64\n"));
    EXPECT_EQ(entropy_get(nullptr, 8), -1);
    Bytes none(4, 0xEE);
    EXPECT_EQ(entropy_get(none.data(), 0), 0);
    EXPECT_EQ(entropy_get(none.data(), -5), 0);
    EXPECT_EQ(none, Bytes(4, 0xEE));

    for (int call = 0; call < 3; ++call) {
        Bytes buf(1500, 0);
        ASSERT_EQ(entropy_get(buf.data(), int32_t(buf.size())), 0);
        // After the first read of the process the previous byte starts at 0.
        EXPECT_NE(buf[0], 0) << "call " << call;
        for (std::size_t i = 1; i < buf.size(); ++i)
            ASSERT_NE(buf[i], buf[i - 1]) << "call " << call << " at " << i;
    }
}

// The pool folded as the source does it: SHA-256 of its 8 bytes, the four
// 64-bit words of the digest XORed.
uint64_t Fold(uint64_t pool)
{
    std::array<uint8_t, 32> d{};
    SHA256(reinterpret_cast<const uint8_t *>(&pool), sizeof pool, d.data());
    std::array<uint64_t, 4> w;
    std::memcpy(w.data(), d.data(), d.size());
    return w[0] ^ w[1] ^ w[2] ^ w[3];
}

// Expected output of a read that starts from `pool` with `previous`.
Bytes Stream(uint64_t pool, uint8_t previous, std::size_t len)
{
    Bytes out;
    while (out.size() < len) {
        pool = Fold(pool);
        std::array<uint8_t, 8> b;
        std::memcpy(b.data(), &pool, b.size());
        for (uint8_t x : b) {
            if (out.size() == len)
                break;
            if (x != previous)
                out.push_back(previous = x);
        }
    }
    return out;
}

// A clock that does not move yields zero bits, not an error.  Each read
// starts its collector afresh: its first reading differs from the zero
// start, the second gives one 1 bit (the second difference falls back to
// 0), every later one a 0 bit after the tries run out.  So the first pool
// before hashing is 1, and each later collection only hashes the pool again.
TEST_F(Entropy, FrozenClockGivesTheHashChain)
{
    ASSERT_TRUE(varda::sim::set_l1_dcache("4K\n", "64\n"));
    ASSERT_EQ(cache_info_get(nullptr, nullptr, nullptr, nullptr), 0);
    g_clock_frozen = true;
    Bytes buf(40, 0);
    ASSERT_EQ(entropy_get(buf.data(), 0), 0);  // uses up the process's first read
    ASSERT_EQ(entropy_get(buf.data(), int32_t(buf.size())), 0);
    EXPECT_EQ(buf, Stream(1, 0, buf.size()));
}

// The first read of a process collects once more beforehand and never starts
// with that collection's top byte.
TEST_F(Entropy, FirstReadOfProcessSkipsTheWarmUpTopByte)
{
    REQUIRE_FRESH_PROCESS();
    ASSERT_TRUE(varda::sim::set_l1_dcache("4K\n", "64\n"));
    ASSERT_EQ(cache_info_get(nullptr, nullptr, nullptr, nullptr), 0);
    g_clock_frozen = true;
    Bytes buf(40, 0);
    ASSERT_EQ(entropy_get(buf.data(), int32_t(buf.size())), 0);
    const uint64_t warm_up = Fold(1);
    std::array<uint8_t, 8> b;
    std::memcpy(b.data(), &warm_up, b.size());
    EXPECT_EQ(buf, Stream(warm_up, b[7], buf.size()));
}

}  // namespace
