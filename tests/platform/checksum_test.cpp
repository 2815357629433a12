// CRC-32, SHA-256 context, PBKDF2-HMAC-SHA-256, salts and random bytes.
// OpenSSL serves as the oracle for SHA-256 and PBKDF2.
#include <varda/checksum.h>

#include <varda_sim/cpu_cache.h>

#include <gtest/gtest.h>
#include <test_util.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Seeded Mersenne Twister bytes, each the low 8 bits of one 32-bit draw, so the same seed rebuilds
// the same data and a failing length or offset can be replayed.
Bytes Pattern(std::size_t len, uint32_t seed)
{
    std::mt19937 gen(seed);
    Bytes b(len);
    for (auto &x : b)
        x = uint8_t(gen());
    return b;
}

// Copies the characters only, without a terminating zero, so "abc" is 3 bytes.
Bytes FromText(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

using varda::test::hex;

std::string Hex(const uint8_t *p, std::size_t len) { return hex(p, len); }
std::string Hex(const Bytes &b) { return hex(b.data(), b.size()); }

// ---- CRC-32 ----

// Bit at a time, straight from the definition: independent of the tables.
uint32_t BitwiseCrc(const uint8_t *p, std::size_t len)
{
    // Reflected CRC-32 register: it starts at all ones, each byte is XORed into the low end, and
    // eight right shifts each XOR in the polynomial whenever the bit shifted out was 1.
    uint32_t v = 0xFFFFFFFF;
    for (std::size_t i = 0; i < len; ++i) {
        v ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
    }
    // The final inversion means an empty input gives ~0xFFFFFFFF = 0, which is what the
    // empty-string check below expects.
    return ~v;
}

TEST(Crc32, CheckValues)
{
    // The first input is the usual CRC-32 check string, and the value is its well-known check
    // result.
    EXPECT_EQ(dc_crc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(dc_crc32(0, "The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
    EXPECT_EQ(dc_crc32(0, "", 0), 0u);
    // A zero length returns the incoming CRC unchanged, even when the pointer is null, so the
    // length is tested before the data is touched.
    EXPECT_EQ(dc_crc32(0x12345678, "x", 0), 0x12345678u);
    EXPECT_EQ(dc_crc32(0x12345678, nullptr, 0), 0x12345678u);
}

// Every short length at every alignment, and long runs around the sizes
// where the word loop, the 16-byte loop and the multi-lane loops take over.
TEST(Crc32, MatchesBitwiseDefinitionAtEveryLengthAndAlignment)
{
    // 70000 bytes leaves room for the longest run (65543) at the largest offset (7).
    const Bytes data = Pattern(70000, 1);
    // Each start is shifted by 0 to 7 bytes, so every way a run can begin relative to an 8-byte
    // word is compared against the bit-at-a-time reference.
    for (std::size_t offset = 0; offset < 8; ++offset) {
        for (std::size_t len = 0; len <= 150; ++len)
            ASSERT_EQ(dc_crc32(0, data.data() + offset, uint32_t(len)),
                      BitwiseCrc(data.data() + offset, len))
                << "offset " << offset << " len " << len;
        // Lengths on both sides of 256, 272, 512, 768, 784 and 1536, plus one run that is not a
        // multiple of any word size.
        for (std::size_t len : {255, 256, 257, 271, 272, 511, 512, 767, 768, 769, 783, 784, 1000, 1536,
                                1551, 4096, 65543})
            ASSERT_EQ(dc_crc32(0, data.data() + offset, uint32_t(len)),
                      BitwiseCrc(data.data() + offset, len))
                << "offset " << offset << " len " << len;
    }
}

TEST(Crc32, ChainedRunsEqualOneRun)
{
    const Bytes data = Pattern(5000, 2);
    const uint32_t whole = dc_crc32(0, data.data(), uint32_t(data.size()));
    // Splits at 0 and at 5000 leave one side empty, so an empty run must pass the CRC through
    // unchanged.
    for (std::size_t split : {0, 1, 7, 8, 9, 15, 16, 17, 1000, 4999, 5000}) {
        const uint32_t first = dc_crc32(0, data.data(), uint32_t(split));
        // The first argument is a finished CRC, not the raw register: feeding the result of one
        // run into the next must give the CRC of the two runs joined.
        EXPECT_EQ(dc_crc32(first, data.data() + split, uint32_t(data.size() - split)), whole)
            << "split at " << split;
    }
    // Three pieces of odd sizes.
    uint32_t crc = dc_crc32(0, data.data(), 3);
    // 3 + 2048 + (5000 - 2051) = 5000, so the three pieces cover the data exactly once.
    crc = dc_crc32(crc, data.data() + 3, 2048);
    crc = dc_crc32(crc, data.data() + 2051, uint32_t(data.size() - 2051));
    EXPECT_EQ(crc, whole);
}

// ---- SHA-256 ----

std::string Sha256InPieces(const Bytes &msg, const std::vector<std::size_t> &pieces)
{
    dc_sha256_ctx ctx;
    dc_Sha256Begin(&ctx);
    std::size_t at = 0;
    // Cycles through the piece sizes with i modulo their count and clips the last piece to what
    // remains. For example, 100 bytes with {63} are hashed as 63 then 37. For an empty message the
    // loop never runs, so End sees a freshly begun context.
    for (std::size_t i = 0; at < msg.size(); ++i) {
        const std::size_t n = std::min(pieces[i % pieces.size()], msg.size() - at);
        dc_Sha256Hash(msg.data() + at, uint32_t(n), &ctx);
        at += n;
    }
    std::array<uint8_t, 32> out{};
    dc_Sha256End(out.data(), out.size(), &ctx);
    return Hex(out.data(), out.size());
}

std::string OpenSslSha256(const Bytes &msg)
{
    std::array<uint8_t, 32> out{};
    SHA256(msg.data(), msg.size(), out.data());
    return Hex(out.data(), out.size());
}

// One byte per call, sizes just below, at and just above one 64-byte block, a Fibonacci mix, and a
// piece larger than every short message. The last pattern hashes the million-byte message in ten
// calls.
const std::vector<std::vector<std::size_t>> kPieceSizes = {
    {1}, {63}, {64}, {65}, {1, 2, 3, 5, 8, 13, 21, 34, 55, 89}, {100000}};

TEST(Sha256, PublishedVectorsInPieces)
{
    struct Case {
        Bytes msg;
        const char *digest;
    };
    // The empty message, "abc", and the two multi-block messages, with their published SHA-256
    // digests.
    const Case cases[] = {
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {FromText("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {FromText("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {FromText("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                  "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {Bytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case &c : cases)
        for (const auto &pieces : kPieceSizes)
            EXPECT_EQ(Sha256InPieces(c.msg, pieces), c.digest)
                << "message of " << c.msg.size() << " bytes, first piece " << pieces[0];
}

// Every length over one to four blocks, including 55, 56 and 64 (one or two
// final blocks), in several piece patterns.
TEST(Sha256, AgreesWithOracleOverLengths)
{
    const Bytes data = Pattern(260, 3);
    for (std::size_t len = 0; len <= data.size(); ++len) {
        // Every prefix of one buffer, so consecutive lengths differ by one byte.
        const Bytes msg(data.begin(), data.begin() + std::ptrdiff_t(len));
        const std::string want = OpenSslSha256(msg);
        for (const auto &pieces : kPieceSizes)
            ASSERT_EQ(Sha256InPieces(msg, pieces), want) << "len " << len;
    }
}

TEST(Sha256, EndRules)
{
    const Bytes msg = FromText("abc");
    const std::string want = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    dc_sha256_ctx ctx;

    // Too short an output: nothing written, the context left all zero.
    dc_Sha256Begin(&ctx);
    dc_Sha256Hash(msg.data(), uint32_t(msg.size()), &ctx);
    Bytes out(64, 0xEE);
    // Asks for 31 bytes, one short of a digest. The expectations show that End writes nothing and
    // zeroes the whole context.
    dc_Sha256End(out.data(), 31, &ctx);
    EXPECT_EQ(out, Bytes(64, 0xEE));
    const dc_sha256_ctx zero{};
    // Comparing the bytes with a value-initialised context checks every field, including the
    // buffered block.
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);

    // A larger output gets exactly 32 bytes; End again gives the same
    // digest; Hash after End changes nothing.
    dc_Sha256Begin(&ctx);
    dc_Sha256Hash(msg.data(), uint32_t(msg.size()), &ctx);
    // A 64-byte output still receives only the 32-byte digest; the check on the next lines shows
    // the rest keeps its 0xEE filler.
    dc_Sha256End(out.data(), 64, &ctx);
    EXPECT_EQ(Hex(out.data(), 32), want);
    EXPECT_EQ(Bytes(out.begin() + 32, out.end()), Bytes(32, 0xEE));
    // Input after End is ignored, so a second End must return the same digest.
    dc_Sha256Hash("more", 4, &ctx);
    std::array<uint8_t, 32> again{};
    dc_Sha256End(again.data(), again.size(), &ctx);
    EXPECT_EQ(Hex(again.data(), again.size()), want);

    // A null output finalises without writing.
    dc_Sha256Begin(&ctx);
    dc_Sha256Hash(msg.data(), uint32_t(msg.size()), &ctx);
    // A null output still finalises; the FINALISED flag is set, and a later End can still hand out
    // the digest.
    dc_Sha256End(nullptr, 32, &ctx);
    EXPECT_EQ(ctx.flags & DC_SHA256_FINALISED, DC_SHA256_FINALISED);
    dc_Sha256End(again.data(), again.size(), &ctx);
    EXPECT_EQ(Hex(again.data(), again.size()), want);
}

TEST(Sha256, ErrorStateRefusesEnd)
{
    const dc_sha256_ctx zero{};
    std::array<uint8_t, 32> out{};

    // A bit count that would pass 2^64 - 1.
    dc_sha256_ctx ctx;
    dc_Sha256Begin(&ctx);
    // The bit count is set to 2^64 - 16. Hashing "ab" adds 16 bits, which would reach 2^64 and
    // overflow the 64-bit count, so the error flag must be raised.
    ctx.bits_hi = 0xFFFFFFFF;
    ctx.bits_lo = 0xFFFFFFF0;
    dc_Sha256Hash("ab", 2, &ctx);
    EXPECT_EQ(ctx.flags & DC_SHA256_ERROR, DC_SHA256_ERROR);
    dc_Sha256Hash("x", 1, &ctx);
    // Once the error flag is set, further input is not buffered, and fill stays 0.
    EXPECT_EQ(ctx.fill, 0u);
    dc_Sha256End(out.data(), out.size(), &ctx);
    EXPECT_EQ(out, decltype(out){});
    // In the error state, End writes no digest and wipes the context to zero, as it does for a
    // short output.
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);

    // A refused bounded copy: input that overlaps the waiting block.
    dc_Sha256Begin(&ctx);
    dc_Sha256Hash("abcdef", 6, &ctx);
    // The source points into ctx.block, just past the 6 waiting bytes. The library refuses this
    // overlapping copy and marks the context as failed instead of hashing.
    dc_Sha256Hash(ctx.block + ctx.fill, 4, &ctx);
    EXPECT_EQ(ctx.flags & DC_SHA256_ERROR, DC_SHA256_ERROR);
    dc_Sha256End(out.data(), out.size(), &ctx);
    EXPECT_EQ(out, decltype(out){});
}

TEST(Sha256, NullAndEmptyArgumentsHaveNoEffect)
{
    // With a null context, each entry point returns without touching anything, and these calls
    // must not crash.
    dc_Sha256Begin(nullptr);
    dc_Sha256Hash("abc", 3, nullptr);
    dc_Sha256End(nullptr, 32, nullptr);

    dc_sha256_ctx ctx;
    dc_Sha256Begin(&ctx);
    dc_Sha256Hash("a", 1, &ctx);
    // Snapshot taken after one byte has been hashed. A null data pointer with a nonzero length and
    // a zero length with valid data must both leave every byte of the context as it was.
    const dc_sha256_ctx before = ctx;
    dc_Sha256Hash(nullptr, 5, &ctx);
    dc_Sha256Hash("bc", 0, &ctx);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
}

// ---- PBKDF2 ----

Bytes Derive(const Bytes &pw, const Bytes &salt, uint64_t iterations, uint32_t out_len)
{
    Bytes out(out_len);
    // An empty vector may return a null data(), which the function refuses (see
    // NullArgumentsAreRefused). A local byte gives a non-null pointer, and the zero length keeps
    // it from being read.
    const uint8_t empty = 0;
    EXPECT_EQ(tevo_PBKDF2_SHA256(pw.empty() ? &empty : pw.data(), uint32_t(pw.size()),
                                 salt.empty() ? &empty : salt.data(), uint32_t(salt.size()),
                                 iterations, out.data(), out_len),
              0);
    return out;
}

// OpenSSL oracle. PKCS5_PBKDF2_HMAC returns 1 on success and takes int lengths and iteration
// counts, hence the casts.
Bytes OpenSslDerive(const Bytes &pw, const Bytes &salt, int iterations, uint32_t out_len)
{
    Bytes out(out_len);
    const uint8_t empty = 0;
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(pw.empty() ? &empty : pw.data()),
                                int(pw.size()), salt.empty() ? &empty : salt.data(),
                                int(salt.size()), iterations, EVP_sha256(), int(out_len),
                                out.data()),
              1);
    return out;
}

// RFC 7914, section 11.
TEST(Pbkdf2, PublishedVectors)
{
    // Both requests are for 64 bytes, two 32-byte SHA-256 blocks. The counts are 1 and 80000
    // iterations.
    EXPECT_EQ(Hex(Derive(FromText("passwd"), FromText("salt"), 1, 64)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    EXPECT_EQ(Hex(Derive(FromText("Password"), FromText("NaCl"), 80000, 64)),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

// Keys below, at and above one block (longer ones are hashed first), salts
// of every shape, output lengths that cut a block or span several.
TEST(Pbkdf2, AgreesWithOracle)
{
    // 63, 64 and 65 sit around the 64-byte HMAC block. 131 is longer than two blocks.
    const std::size_t password_lengths[] = {0, 1, 8, 32, 63, 64, 65, 131};
    const std::size_t salt_lengths[] = {0, 1, 16, 60, 64, 200};
    const int iteration_counts[] = {1, 2, 3, 1000};
    // 1 and 20 cut the first 32-byte block, 32 fills it, 33 reaches one byte into the second
    // block, 64 fills two blocks, and 100 = 3 × 32 + 4 needs part of a fourth.
    const uint32_t out_lengths[] = {1, 20, 32, 33, 64, 100};
    // The seed is bumped twice per combination, so password and salt bytes never repeat. Its
    // remainder mod 6 then rotates the output length.
    uint32_t seed = 10;
    for (std::size_t pw_len : password_lengths)
        for (std::size_t salt_len : salt_lengths)
            for (int iterations : iteration_counts) {
                const Bytes pw = Pattern(pw_len, ++seed);
                const Bytes salt = Pattern(salt_len, ++seed);
                // For example, the first combination leaves the seed at 12, and 12 % 6 = 0 selects
                // an output length of 1.
                const uint32_t out_len = out_lengths[seed % std::size(out_lengths)];
                ASSERT_EQ(Hex(Derive(pw, salt, uint64_t(iterations), out_len)),
                          Hex(OpenSslDerive(pw, salt, iterations, out_len)))
                    << "password " << pw_len << " salt " << salt_len << " iterations "
                    << iterations << " out " << out_len;
            }
}

TEST(Pbkdf2, ZeroIterationsDeriveAsOneAndShortOutputIsAPrefix)
{
    const Bytes pw = FromText("kmenu password");
    const Bytes salt = Pattern(16, 4);
    // A count of 0 derives the same key as a count of 1.
    EXPECT_EQ(Derive(pw, salt, 0, 32), Derive(pw, salt, 1, 32));
    const Bytes full = Derive(pw, salt, 10000, 32);
    // 20 bytes fall inside the first 32-byte block, so the shorter output must equal the first 20
    // bytes of the longer one.
    EXPECT_EQ(Derive(pw, salt, 10000, 20), Bytes(full.begin(), full.begin() + 20));
    EXPECT_EQ(full, OpenSslDerive(pw, salt, 10000, 32));
}

TEST(Pbkdf2, NullArgumentsAreRefused)
{
    // 0xEE filler shows whether a refused call wrote anything.
    Bytes out(32, 0xEE);
    const uint8_t pw[] = {'p'};
    const uint8_t salt[] = {'s'};
    // Each null pointer is refused with -1 on its own, and the output keeps its filler.
    EXPECT_EQ(tevo_PBKDF2_SHA256(nullptr, 1, salt, 1, 1, out.data(), 32), -1);
    EXPECT_EQ(tevo_PBKDF2_SHA256(pw, 1, nullptr, 1, 1, out.data(), 32), -1);
    EXPECT_EQ(tevo_PBKDF2_SHA256(pw, 1, salt, 1, 1, nullptr, 32), -1);
    EXPECT_EQ(out, Bytes(32, 0xEE));
    // A zero output length with valid pointers succeeds (0) and writes nothing.
    EXPECT_EQ(tevo_PBKDF2_SHA256(pw, 1, salt, 1, 1, out.data(), 0), 0);
    EXPECT_EQ(out, Bytes(32, 0xEE));
}

// ---- salt and random bytes ----

TEST(Salt, LastByteIsZeroAndSaltsDiffer)
{
    // Only byte 15 is checked as the fixed zero, so a salt here fills 16 bytes.
    std::array<uint8_t, 16> a{}, b{};
    ASSERT_EQ(create_salt(a.data()), 0);
    ASSERT_EQ(create_salt(b.data()), 0);
    EXPECT_EQ(a[15], 0);
    EXPECT_EQ(b[15], 0);
    // Two salts made back to back must differ.
    EXPECT_NE(a, b);
    EXPECT_EQ(create_salt(nullptr), -1);
}

// The entropy source cannot be set up (an L1 size it refuses): the salt
// maker passes the failure on and leaves the output alone.
TEST(Salt, EntropyFailureIsPassedOn)
{
    // 256K is above the 128K that the entropy source accepts, so its set-up fails.
    ASSERT_TRUE(varda::sim::set_l1_dcache("256K\n", "64\n"));
    Bytes salt(16, 0xEE);
    EXPECT_EQ(create_salt(salt.data()), -1);
    EXPECT_EQ(salt, Bytes(16, 0xEE));
    std::array<uint8_t, 8> buf{};
    // get_random fails in the same way when entropy is unavailable.
    EXPECT_EQ(get_random(buf.data(), int32_t(buf.size())), -1);
}

TEST(Random, FillsWithoutRepeatsAndRefusesNull)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_random(nullptr, 8), -1);
    // The null refusal is also logged to standard output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "param is NULL\n");

    Bytes buf(2000, 0);
    ASSERT_EQ(get_random(buf.data(), int32_t(buf.size())), 0);
    // No byte equals its neighbour. The entropy stream leaves out any byte that repeats the
    // previous one.
    for (std::size_t i = 1; i < buf.size(); ++i)
        ASSERT_NE(buf[i], buf[i - 1]) << "at " << i;
    // Hashed output spreads over the byte values.
    std::array<bool, 256> seen{};
    for (uint8_t b : buf)
        seen[b] = true;
    // In 2000 bytes, more than 200 of the 256 possible values must appear.
    EXPECT_GT(std::count(seen.begin(), seen.end(), true), 200);

    Bytes none(4, 0xEE);
    // A zero length succeeds without writing.
    EXPECT_EQ(get_random(none.data(), 0), 0);
    EXPECT_EQ(none, Bytes(4, 0xEE));
}

}  // namespace
