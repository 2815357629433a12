// Entropy source: one bit per timed walk over a buffer a little larger than
// the level-1 data cache (the sign of the second difference of successive
// clock readings), 64 bits hashed and folded, handed out byte by byte with
// equal neighbours dropped.  No kernel random device is needed.
#include <varda/entropy.h>
#include <varda/os.h>

#include <limits.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace {

constexpr const char *kL1SizeFile = "/sys/devices/system/cpu/cpu0/cache/index0/size";
constexpr const char *kL1LineFile =
    "/sys/devices/system/cpu/cpu0/cache/index0/coherency_line_size";

constexpr uint32_t kMaxL1Size = 0x20000;  // also the size assumed when unknown
constexpr uint32_t kMaxLine = 128;        // also the line assumed when unknown
constexpr int kMaxTries = 99;

// ---- cache geometry -----------------------------------------------------

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};

// The number in the first line of a sysfs file, with an optional K or M
// suffix.  0; -1 when the file cannot be opened or holds something else;
// -2 when nothing could be read.  Values too large for 32 bits saturate, so
// that an absurd size is refused rather than wrapped to a small one.
int read_sysfs_number(const char *path, uint32_t &value)
{
    std::array<char, PATH_MAX + 1> resolved{};
    static_assert(PATH_MAX >= 4096);
    if (::realpath(path, resolved.data()) == nullptr)
        return -1;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(resolved.data(), "rb"));
    if (!file)
        return -1;
    std::array<char, 64> line{};
    if (std::fgets(line.data(), int(line.size()), file.get()) == nullptr)
        return -2;

    uint64_t n = 0;
    for (const char *p = line.data(); *p != '\0' && *p != '\r' && *p != '\n'; ++p) {
        if (*p >= '0' && *p <= '9') {
            n = std::min<uint64_t>(n * 10 + uint64_t(*p - '0'), UINT32_MAX);
        } else if (*p == 'K' || *p == 'k') {
            n *= 1024;
            break;
        } else if (*p == 'M' || *p == 'm') {
            n *= 1048576;
            break;
        } else {
            return -1;
        }
    }
    value = uint32_t(std::min<uint64_t>(n, UINT32_MAX));
    return 0;
}

// Positive value from sysfs; 0 when it is not there.
uint32_t sysfs_value(const char *path)
{
    uint32_t v = 0;
    return read_sysfs_number(path, v) == 0 ? v : 0;
}

int geometry_value(uint32_t *out, const char *path, int sysconf_name)
{
    if (out == nullptr)
        return -1;
    uint32_t v = sysfs_value(path);
    if (v == 0) {
        const long sc = ::sysconf(sysconf_name);
        if (sc <= 0)
            return -2;
        v = uint32_t(std::min<unsigned long>(static_cast<unsigned long>(sc), UINT32_MAX));
    }
    *out = v;
    return 0;
}

// ---- walk buffer --------------------------------------------------------

struct WalkBuffer {
    uint32_t walk_len = 0;  // L1 size + line
    uint32_t line = 0;
    uint8_t *start = nullptr;  // 2 x walk_len bytes, kept for the process
};

std::mutex g_setup_mu;
std::atomic<bool> g_setup_done{false};
WalkBuffer g_walk;

std::atomic<uint32_t> g_samples{0};
std::atomic<bool> g_first_read_done{false};

// The set-up runs under a lock so that two first readers cannot both
// allocate, or one read a half-written geometry.
bool setup()
{
    if (g_setup_done.load(std::memory_order_acquire))
        return true;
    std::lock_guard lock(g_setup_mu);
    if (g_setup_done.load(std::memory_order_relaxed))
        return true;
    uint32_t size = 0;
    if (dc_get_l1_dcache_size(&size) != 0)
        size = kMaxL1Size;
    uint32_t line = 0;
    if (dc_get_l1_dcache_line_size(&line) != 0)
        line = kMaxLine;
    if (size > kMaxL1Size || line > kMaxLine)
        return false;
    const uint32_t walk_len = size + line;
    // Zeroed, so that every page is really there before the first timing.
    auto *start = new (std::nothrow) uint8_t[2 * std::size_t(walk_len)]();
    if (start == nullptr)
        return false;
    g_walk = {walk_len, line, start};
    g_setup_done.store(true, std::memory_order_release);
    return true;
}

// ---- collector ----------------------------------------------------------

struct Collector {
    uint64_t pool = 0;
    uint32_t last_ns = 0;
    uint32_t last_delta = 0;
    uint32_t last_second_difference = 0;
};

// Volatile reads: the walk is there for its timing, not its result.
void walk(const uint8_t *half)
{
    const volatile uint8_t *p = half;
    for (uint32_t off = 0; off < g_walk.walk_len; off += g_walk.line)
        (void)p[off];
}

uint32_t jitter_bit(Collector &c)
{
    for (int tries = 0; tries < kMaxTries; ++tries) {
        const uint32_t n = g_samples.fetch_add(1, std::memory_order_relaxed) + 1;
        walk((n & 1) != 0 ? g_walk.start : g_walk.start + g_walk.walk_len);
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        const auto ns = uint32_t(ts.tv_nsec);
        const uint32_t delta = ns - c.last_ns - (ns < c.last_ns ? 1 : 0);
        const uint32_t second = delta - c.last_delta;
        c.last_ns = ns;
        c.last_delta = delta;
        c.last_second_difference = second;
        if (second != 0)
            return second >> 31;
    }
    return 0;
}

void collect(Collector &c)
{
    jitter_bit(c);
    for (int i = 0; i < 64; ++i) {
        c.pool ^= jitter_bit(c);
        c.pool = std::rotl(c.pool, 1);
    }
    std::array<unsigned char, 8> bytes;
    std::memcpy(bytes.data(), &c.pool, bytes.size());
    std::array<unsigned char, 32> digest{};
    sha256(digest.data(), bytes.data(), uint32_t(bytes.size()));
    std::array<uint64_t, 4> words;
    std::memcpy(words.data(), digest.data(), digest.size());
    c.pool = words[0] ^ words[1] ^ words[2] ^ words[3];
}

std::array<uint8_t, 8> pool_bytes(const Collector &c)
{
    std::array<uint8_t, 8> bytes;
    std::memcpy(bytes.data(), &c.pool, bytes.size());
    return bytes;
}

}  // namespace

extern "C" {

int dc_get_l1_dcache_size(uint32_t *size)
{
    return geometry_value(size, kL1SizeFile, _SC_LEVEL1_DCACHE_SIZE);
}

int dc_get_l1_dcache_line_size(uint32_t *line)
{
    return geometry_value(line, kL1LineFile, _SC_LEVEL1_DCACHE_LINESIZE);
}

int dc_l1_dcache_size_get(uint32_t *size, uint32_t *line)
{
    if (size == nullptr || line == nullptr)
        return -1;
    const uint32_t s = sysfs_value(kL1SizeFile);
    if (s == 0)
        return -2;
    const uint32_t l = sysfs_value(kL1LineFile);
    if (l == 0)
        return -3;
    *size = s;
    *line = l;
    return 0;
}

int cache_info_get(uint32_t *walk_len, uint32_t *line, void **half0, void **half1)
{
    if (!setup())
        return -1;
    if (walk_len == nullptr || line == nullptr || half0 == nullptr || half1 == nullptr)
        return 0;
    *walk_len = g_walk.walk_len;
    *line = g_walk.line;
    *half0 = g_walk.start;
    *half1 = g_walk.start + g_walk.walk_len;
    return 0;
}

void dc_entropy_read(uint8_t *buf, int32_t len)
{
    // Callable on its own: without the walk buffer there is nothing to time.
    if (!setup())
        return;
    Collector c;
    uint8_t previous = 0;
    if (!g_first_read_done.exchange(true)) {
        collect(c);
        previous = pool_bytes(c)[7];
    }
    if (len <= 0 || buf == nullptr)
        return;
    int32_t written = 0;
    while (written < len) {
        collect(c);
        for (const uint8_t b : pool_bytes(c)) {
            if (written == len)
                break;
            if (b == previous)
                continue;
            buf[written++] = b;
            previous = b;
        }
    }
}

int entropy_get(uint8_t *buf, int32_t len)
{
    if (buf == nullptr || !setup())
        return -1;
    dc_entropy_read(buf, len);
    return 0;
}

}  // extern "C"
