// CRC-32, SHA-256 with a caller-held context, HMAC-SHA-256, PBKDF2, salts and
// random bytes.  Self-contained: the password hashes do not depend on which
// cryptographic library the board happens to carry.
#include <varda/checksum.h>
#include <varda/entropy.h>

#include <brakset.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VARDA_SHA_NI 1
#endif
#if defined(__arm__)
#include <sys/auxv.h>
#endif

namespace {

// ---- CRC-32 -------------------------------------------------------------

// Sixteen tables for slicing-by-16: table[0] is the classic byte table
// (entry n is n shifted right eight times through the polynomial); table[k]
// advances table[k-1] by one more zero byte.  The result equals the byte loop.
constexpr auto kCrcTables = [] {
    std::array<std::array<uint32_t, 256>, 16> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][n] = c;
    }
    for (std::size_t k = 1; k < t.size(); ++k)
        for (uint32_t n = 0; n < 256; ++n)
            t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}();
static_assert(kCrcTables[0][1] == 0x77073096u && kCrcTables[0][255] == 0x2D02EF8Du);

// Byte by byte, so that it works unaligned and on either byte order; the
// compiler makes one load of it.
inline uint32_t load_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Four look-ups for the 32-bit word that lies k + 3 .. k bytes before the end
// of a 16-byte step.
[[gnu::always_inline]] inline uint32_t crc_word(uint32_t w, int k)
{
    const auto &t = kCrcTables;
    return (t[k + 3][w & 0xFF] ^ t[k + 2][(w >> 8) & 0xFF]) ^
           (t[k + 1][(w >> 16) & 0xFF] ^ t[k][w >> 24]);
}

inline uint64_t load_le64(const uint8_t *p)
{
    return uint64_t(load_le32(p)) | uint64_t(load_le32(p + 4)) << 32;
}

// One 16-byte step of the (uninverted) CRC register.
[[gnu::always_inline]] inline uint32_t crc_step16(uint32_t v, const uint8_t *p)
{
    const uint64_t lo = load_le64(p) ^ v;
    const uint64_t hi = load_le64(p + 8);
    return (crc_word(uint32_t(lo), 12) ^ crc_word(uint32_t(lo >> 32), 8)) ^
           (crc_word(uint32_t(hi), 4) ^ crc_word(uint32_t(hi >> 32), 0));
}

// Long runs go as three independent lanes of kLane bytes, so that the table
// look-ups of one lane overlap the others' instead of waiting on one chain.
// The CRC register is linear: running data from register r equals running
// it from 0, XOR r run through as many zero bytes.  kLaneShift is that zero
// run for kLane bytes, as four byte-indexed tables.
constexpr uint32_t kLane = 256;

constexpr uint32_t zero_run(uint32_t r, uint32_t bytes)
{
    for (uint32_t i = 0; i < bytes; ++i)
        r = kCrcTables[0][r & 0xFF] ^ (r >> 8);
    return r;
}

constexpr auto kLaneShift = [] {
    std::array<uint32_t, 32> basis{};
    for (int bit = 0; bit < 32; ++bit)
        basis[bit] = zero_run(uint32_t(1) << bit, kLane);
    std::array<std::array<uint32_t, 256>, 4> t{};
    for (int k = 0; k < 4; ++k)
        for (uint32_t n = 0; n < 256; ++n)
            for (int bit = 0; bit < 8; ++bit)
                if ((n >> bit) & 1)
                    t[k][n] ^= basis[8 * k + bit];
    return t;
}();

inline uint32_t lane_shift(uint32_t r)
{
    const auto &t = kLaneShift;
    return t[0][r & 0xFF] ^ t[1][(r >> 8) & 0xFF] ^ t[2][(r >> 16) & 0xFF] ^ t[3][r >> 24];
}

// ---- CRC-32 with the CPU's own instructions -------------------------------

// Whether the running CPU has them is asked once; the answer does not change.
#if defined(__x86_64__)
// Carry-less multiplication folds 128 bytes a step in eight independent
// 128-bit lanes, then reduces to 32 bits with a Barrett step.  The constants
// are x^n mod P(x) for the reflected polynomial, each shifted left by one:
// fold distances of 8x128+32 / 8x128-32 bits, 128+32 / 128-32 bits, 64 bits,
// and P(x) with its Barrett quotient.
constexpr uint64_t kFold8Lo = 0x1e88ef372, kFold8Hi = 0x14a7fe880;
constexpr uint64_t kFold1Lo = 0x1751997d0, kFold1Hi = 0x0ccaa009e;
constexpr uint64_t kFold64 = 0x163cd6124;
constexpr uint64_t kPoly = 0x1db710641, kMu = 0x1f7011641;
constexpr uint32_t kFoldMin = 32;

bool crc_hw_present()
{
    static const bool present = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return present;
}

[[gnu::target("pclmul,sse4.1"), gnu::always_inline]] inline __m128i load(const uint8_t *q)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
}

// x (as two 64-bit halves) moved forward by the distance of k.
[[gnu::target("pclmul,sse4.1"), gnu::always_inline]] inline __m128i fold(__m128i x, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// CPUs with 512-bit carry-less multiplication fold four 128-bit lanes per
// instruction: sixteen lanes, 256 bytes a step (fold distance 16x128 bits),
// then the four registers into one (4x128) and its four lanes into one
// (3x128, 2x128, 1x128).
constexpr uint64_t kFold16Lo = 0x11542778a, kFold16Hi = 0x1322d1430;
constexpr uint64_t kFold4Lo = 0x154442bd4, kFold4Hi = 0x1c6e41596;
constexpr uint64_t kFold3Lo = 0x03db1ecdc, kFold3Hi = 0x174359406;
constexpr uint64_t kFold2Lo = 0x0f1da05aa, kFold2Hi = 0x15a546366;
constexpr uint32_t kWideMin = 256;

bool crc_wide_present()
{
    static const bool present =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
    return present;
}

#define VARDA_CRC_WIDE_TARGET gnu::target("avx512f,vpclmulqdq,pclmul,sse4.1")

[[VARDA_CRC_WIDE_TARGET, gnu::always_inline]] inline __m512i fold_wide(__m512i z, __m512i k)
{
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(z, k, 0x00), _mm512_clmulepi64_epi128(z, k, 0x11));
}

[[VARDA_CRC_WIDE_TARGET, gnu::always_inline]] inline __m512i load512(const uint8_t *q)
{
    return _mm512_loadu_si512(q);
}

// The same 128-bit constant pair in all four lanes.
[[VARDA_CRC_WIDE_TARGET, gnu::always_inline]] inline __m512i lanes(uint64_t lo, uint64_t hi)
{
    return _mm512_set_epi64(int64_t(hi), int64_t(lo), int64_t(hi), int64_t(lo), int64_t(hi), int64_t(lo),
                            int64_t(hi), int64_t(lo));
}

// Folds the whole multiples of 256 bytes of p into one 128-bit lane, ready
// for the 16-byte loop; p and len move past what was taken.
[[VARDA_CRC_WIDE_TARGET]] __m128i crc_fold_wide(uint32_t v, const uint8_t *&p, uint32_t &len)
{
    __m512i z[4];
    for (int i = 0; i < 4; ++i)
        z[i] = load512(p + 64 * i);
    z[0] = _mm512_xor_si512(z[0], _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, int(v)));
    p += 256;
    len -= 256;
    const __m512i k16 = lanes(kFold16Lo, kFold16Hi);
    for (; len >= 256; len -= 256, p += 256)
        for (int i = 0; i < 4; ++i)
            z[i] = _mm512_xor_si512(fold_wide(z[i], k16), load512(p + 64 * i));
    const __m512i k4 = lanes(kFold4Lo, kFold4Hi);
    __m512i w = z[0];
    for (int i = 1; i < 4; ++i)
        w = _mm512_xor_si512(fold_wide(w, k4), z[i]);
    alignas(64) __m128i l[4];
    _mm512_store_si512(l, w);
    return _mm_xor_si128(_mm_xor_si128(fold(l[0], _mm_set_epi64x(int64_t(kFold3Hi), int64_t(kFold3Lo))),
                                       fold(l[1], _mm_set_epi64x(int64_t(kFold2Hi), int64_t(kFold2Lo)))),
                         _mm_xor_si128(fold(l[2], _mm_set_epi64x(int64_t(kFold1Hi), int64_t(kFold1Lo))), l[3]));
}

// Runs len bytes (a multiple of 16, at least 16) through the uninverted
// register v.
[[gnu::target("pclmul,sse4.1")]] uint32_t crc_hw(uint32_t v, const uint8_t *p, uint32_t len)
{
    const __m128i k1 = _mm_set_epi64x(int64_t(kFold1Hi), int64_t(kFold1Lo));
    __m128i x;
    if (len >= kWideMin && crc_wide_present()) {
        x = crc_fold_wide(v, p, len);
    } else if (len >= 128) {
        x = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(v)));
        __m128i lane[8];
        lane[0] = x;
        for (int i = 1; i < 8; ++i)
            lane[i] = load(p + 16 * i);
        p += 128;
        len -= 128;
        const __m128i k8 = _mm_set_epi64x(int64_t(kFold8Hi), int64_t(kFold8Lo));
        for (; len >= 128; len -= 128, p += 128)
            for (int i = 0; i < 8; ++i)
                lane[i] = _mm_xor_si128(fold(lane[i], k8), load(p + 16 * i));
        x = lane[0];
        for (int i = 1; i < 8; ++i)
            x = _mm_xor_si128(fold(x, k1), lane[i]);
    } else {
        x = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(v)));
        p += 16;
        len -= 16;
    }
    for (; len >= 16; len -= 16, p += 16)
        x = _mm_xor_si128(fold(x, k1), load(p));

    // 128 to 64 bits (appending the 32 zero bits the CRC definition adds),
    // then 64 to 32 by Barrett reduction.
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    x = _mm_xor_si128(_mm_clmulepi64_si128(k1, x, 0x01), _mm_srli_si128(x, 8));
    const __m128i hi = _mm_srli_si128(x, 4);
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), _mm_set_epi64x(0, int64_t(kFold64)), 0x00), hi);
    const __m128i pmu = _mm_set_epi64x(int64_t(kMu), int64_t(kPoly));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), pmu, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), pmu, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(t, x), 1));
}
#elif defined(__arm__)
// ARMv8 CPUs running 32-bit code have CRC-32 instructions for this very
// polynomial: one word a step.
constexpr uint32_t kFoldMin = 16;

bool crc_hw_present()
{
    static const bool present = (getauxval(AT_HWCAP2) & (1u << 4)) != 0;  // HWCAP2_CRC32
    return present;
}

uint32_t crc_hw(uint32_t v, const uint8_t *p, uint32_t len)
{
    for (; len >= 4; len -= 4, p += 4) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        asm(".arch armv8-a\n.arch_extension crc\ncrc32w %0, %0, %1" : "+r"(v) : "r"(w));
    }
    return v;
}
#else
constexpr uint32_t kFoldMin = 0;
bool crc_hw_present() { return false; }
uint32_t crc_hw(uint32_t v, const uint8_t *, uint32_t) { return v; }
#endif

// ---- SHA-256 compression -------------------------------------------------

constexpr std::array<uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

inline uint32_t load_be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void compress_portable(uint32_t *h, const uint8_t *p, std::size_t blocks)
{
    for (; blocks > 0; --blocks, p += 64) {
        std::array<uint32_t, 64> w;
        for (int i = 0; i < 16; ++i)
            w[i] = load_be32(p + 4 * i);
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = hh + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) +
                                ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            const uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) +
                                ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
}

#ifdef VARDA_SHA_NI
// The x86 SHA extensions, when the processor has them: same result, several
// times faster, which matters for the 10000-iteration password hashes.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_sha_ni(uint32_t *h, const uint8_t *p,
                                                                  std::size_t blocks)
{
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // The instructions keep the state as ABEF and CDGH.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0xB1);
    __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);
    cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);

    for (; blocks > 0; --blocks, p += 64) {
        const __m128i abef_in = abef;
        const __m128i cdgh_in = cdgh;
        __m128i m[4];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            __m128i w;
            if (i < 4) {
                w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)),
                                     byte_swap);
            } else {
                w = _mm_sha256msg1_epu32(m[i & 3], m[(i + 1) & 3]);
                w = _mm_add_epi32(w, _mm_alignr_epi8(m[(i + 3) & 3], m[(i + 2) & 3], 4));
                w = _mm_sha256msg2_epu32(w, m[(i + 3) & 3]);
            }
            m[i & 3] = w;
            __m128i wk = _mm_add_epi32(
                w, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kRound.data() + 4 * i)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            wk = _mm_shuffle_epi32(wk, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }

    tmp = _mm_shuffle_epi32(abef, 0x1B);
    cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_blend_epi16(tmp, cdgh, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h + 4), _mm_alignr_epi8(cdgh, tmp, 8));
}

bool cpu_has_sha_ni()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSE4_1) == 0 || (c & bit_SSSE3) == 0)
        return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_SHA) != 0;
}
#endif

// Compresses whole 64-byte blocks into h.
void sha256_blocks(uint32_t *h, const uint8_t *p, std::size_t blocks)
{
#ifdef VARDA_SHA_NI
    static const auto compress = cpu_has_sha_ni() ? compress_sha_ni : compress_portable;
    compress(h, p, blocks);
#else
    compress_portable(h, p, blocks);
#endif
}

// ---- SHA-256 context ----------------------------------------------------

constexpr std::array<uint32_t, 8> kSha256Init = {0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                                 0xa54ff53a, 0x510e527f, 0x9b05688c,
                                                 0x1f83d9ab, 0x5be0cd19};

// Wipes memory that held key material; the compiler may not drop it.
void wipe(void *p, std::size_t len)
{
    explicit_bzero(p, len);
}

void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Appends to the waiting block; a refused copy marks the context failed.
bool append_block(dc_sha256_ctx *ctx, const uint8_t *data, uint32_t len)
{
    if (memcpy_s(ctx->block + ctx->fill, sizeof ctx->block - ctx->fill, data, len) != EOK) {
        ctx->flags |= DC_SHA256_ERROR;
        return false;
    }
    ctx->fill += len;
    return true;
}

// ---- HMAC-SHA-256 -------------------------------------------------------

constexpr uint32_t kDigestLen = DC_SHA256_DIGEST_LEN;
using Digest = std::array<uint8_t, kDigestLen>;

// Inner context first, outer second.
struct HmacPair {
    dc_sha256_ctx inner;
    dc_sha256_ctx outer;
};

void hmac_key(HmacPair &pair, const uint8_t *key, uint32_t key_len)
{
    Digest hashed{};
    if (key_len > 64) {
        dc_sha256_ctx ctx;
        dc_Sha256Begin(&ctx);
        dc_Sha256Hash(key, key_len, &ctx);
        dc_Sha256End(hashed.data(), hashed.size(), &ctx);
        key = hashed.data();
        key_len = kDigestLen;
    }
    std::array<uint8_t, 64> pad;
    for (uint8_t fill : {uint8_t(0x36), uint8_t(0x5C)}) {
        pad.fill(fill);
        for (uint32_t i = 0; i < key_len; ++i)
            pad[i] ^= key[i];
        dc_sha256_ctx &ctx = fill == 0x36 ? pair.inner : pair.outer;
        dc_Sha256Begin(&ctx);
        dc_Sha256Hash(pad.data(), pad.size(), &ctx);
    }
    wipe(pad.data(), pad.size());
    wipe(hashed.data(), hashed.size());
}

void hmac_finish(HmacPair &pair, uint8_t *out)
{
    Digest inner;
    dc_Sha256End(inner.data(), inner.size(), &pair.inner);
    dc_Sha256Hash(inner.data(), inner.size(), &pair.outer);
    dc_Sha256End(out, kDigestLen, &pair.outer);
    wipe(inner.data(), inner.size());
}

}  // namespace

extern "C" {

uint32_t dc_crc32(uint32_t crc, const void *buf, uint32_t len)
{
    if (buf == nullptr)
        return crc;
    const auto *p = static_cast<const uint8_t *>(buf);
    uint32_t v = ~crc;
    if (kFoldMin != 0 && len >= kFoldMin && crc_hw_present()) {
        const uint32_t n = len & ~15u;
        v = crc_hw(v, p, n);
        p += n;
        len -= n;
    }
    for (; len >= 3 * kLane; len -= 3 * kLane, p += 3 * kLane) {
        uint32_t a = v, b = 0, c = 0;
        for (uint32_t i = 0; i < kLane; i += 16) {
            a = crc_step16(a, p + i);
            b = crc_step16(b, p + kLane + i);
            c = crc_step16(c, p + 2 * kLane + i);
        }
        v = lane_shift(lane_shift(a) ^ b) ^ c;
    }
    for (; len >= 16; len -= 16, p += 16)
        v = crc_step16(v, p);
    for (; len > 0; --len, ++p)
        v = kCrcTables[0][(v ^ *p) & 0xFF] ^ (v >> 8);
    return ~v;
}

void dc_Sha256Begin(dc_sha256_ctx *ctx)
{
    if (ctx == nullptr)
        return;
    std::memset(ctx, 0, sizeof *ctx);
    std::memcpy(ctx->h, kSha256Init.data(), sizeof ctx->h);
    ctx->digest_len = kDigestLen;
}

void dc_Sha256Hash(const void *data, uint32_t len, dc_sha256_ctx *ctx)
{
    if (data == nullptr || len == 0 || ctx == nullptr ||
        (ctx->flags & (DC_SHA256_FINALISED | DC_SHA256_ERROR)) != 0)
        return;
    const uint64_t bits = uint64_t(ctx->bits_hi) << 32 | ctx->bits_lo;
    const uint64_t added = uint64_t(len) * 8;
    if (bits > UINT64_MAX - added) {
        ctx->flags |= DC_SHA256_ERROR;
        return;
    }
    ctx->bits_lo = uint32_t(bits + added);
    ctx->bits_hi = uint32_t((bits + added) >> 32);

    const auto *p = static_cast<const uint8_t *>(data);
    if (ctx->fill > 0) {
        if (ctx->fill + len < 64) {
            append_block(ctx, p, len);
            return;
        }
        const uint32_t take = 64 - ctx->fill;
        if (!append_block(ctx, p, take))
            return;
        sha256_blocks(ctx->h, ctx->block, 1);
        ctx->fill = 0;
        std::memset(ctx->block, 0, sizeof ctx->block);
        p += take;
        len -= take;
    }
    if (len >= 64) {
        sha256_blocks(ctx->h, p, len / 64);
        p += len - len % 64;
        len %= 64;
    }
    append_block(ctx, p, len);
}

void dc_Sha256End(uint8_t *out, uint32_t out_len, dc_sha256_ctx *ctx)
{
    if (ctx == nullptr)
        return;
    if ((ctx->flags & DC_SHA256_ERROR) != 0 || out_len < ctx->digest_len) {
        wipe(ctx, sizeof *ctx);
        return;
    }
    if ((ctx->flags & DC_SHA256_FINALISED) == 0) {
        ctx->block[ctx->fill] = 0x80;
        if (ctx->fill + 1 > 56) {
            std::memset(ctx->block + ctx->fill + 1, 0, 64 - ctx->fill - 1);
            sha256_blocks(ctx->h, ctx->block, 1);
            std::memset(ctx->block, 0, 56);
        } else {
            std::memset(ctx->block + ctx->fill + 1, 0, 56 - ctx->fill - 1);
        }
        put_be32(ctx->block + 56, ctx->bits_hi);
        put_be32(ctx->block + 60, ctx->bits_lo);
        sha256_blocks(ctx->h, ctx->block, 1);
        std::memset(ctx->block, 0, sizeof ctx->block);
        ctx->fill = 0;
        ctx->flags |= DC_SHA256_FINALISED;
    }
    if (out == nullptr)
        return;
    const uint32_t words = std::min(out_len, ctx->digest_len) / 4;
    for (uint32_t i = 0; i < words; ++i)
        put_be32(out + 4 * i, ctx->h[i]);
}

int tevo_PBKDF2_SHA256(const uint8_t *password, uint32_t password_len, const uint8_t *salt,
                       uint32_t salt_len, uint64_t iterations, uint8_t *out, uint32_t out_len)
{
    if (password == nullptr || salt == nullptr || out == nullptr)
        return -1;
    // Keyed once: every iteration starts from a copy of the keyed pair,
    // which equals keying it with the password again.
    HmacPair keyed;
    hmac_key(keyed, password, password_len);
    HmacPair salted = keyed;
    dc_Sha256Hash(salt, salt_len, &salted.inner);

    HmacPair work;
    Digest u;
    Digest t;
    std::array<uint8_t, 4> index;
    for (uint32_t produced = 0, i = 1; produced < out_len; produced += kDigestLen, ++i) {
        work = salted;
        put_be32(index.data(), i);
        dc_Sha256Hash(index.data(), index.size(), &work.inner);
        hmac_finish(work, u.data());
        t = u;
        for (uint64_t j = 2; j <= iterations; ++j) {
            work = keyed;
            dc_Sha256Hash(u.data(), u.size(), &work.inner);
            hmac_finish(work, u.data());
            for (std::size_t k = 0; k < t.size(); ++k)
                t[k] ^= u[k];
        }
        std::memcpy(out + produced, t.data(), std::min(kDigestLen, out_len - produced));
    }
    wipe(&keyed, sizeof keyed);
    wipe(&salted, sizeof salted);
    wipe(&work, sizeof work);
    wipe(u.data(), u.size());
    wipe(t.data(), t.size());
    return 0;
}

int create_salt(uint8_t out[16])
{
    if (out == nullptr)
        return -1;
    std::array<uint8_t, 64> random;
    const int rc = get_random(random.data(), int32_t(random.size()));
    if (rc != 0)
        return rc;
    Digest d;
    dc_sha256_ctx ctx;
    dc_Sha256Begin(&ctx);
    dc_Sha256Hash(random.data(), 16, &ctx);
    dc_Sha256End(d.data(), d.size(), &ctx);
    for (int i = 0; i < 15; ++i)
        out[i] = uint8_t(d[i] + d[i + 16]);
    out[15] = 0;
    wipe(random.data(), random.size());
    wipe(d.data(), d.size());
    return 0;
}

int get_random(uint8_t *buf, int32_t len)
{
    if (buf == nullptr) {
        std::printf("param is NULL\n");
        return -1;
    }
    return entropy_get(buf, len);
}

}  // extern "C"
