// CRC-32 against zlib's, PBKDF2-HMAC-SHA-256 against OpenSSL's.  Figures
// for the record; run inside the sandbox:
//   outside/sandbox/varda-sandbox bench/checksum_bench
#include <varda/checksum.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

// Linear congruential bytes from a fixed seed, so every call returns the same buffer and both CRC
// benchmarks hash identical input.
std::vector<uint8_t> Data(std::size_t len)
{
    std::vector<uint8_t> d(len);
    uint32_t x = 1;
    for (auto &b : d) {
        // Unsigned arithmetic wraps modulo 2^32. The byte is taken from bits 16-23 because the low
        // bits of such a generator repeat with short periods.
        x = x * 1103515245 + 12345;
        b = uint8_t(x >> 16);
    }
    return d;
}

void BM_dc_crc32(benchmark::State &state)
{
    const auto data = Data(std::size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(dc_crc32(0, data.data(), uint32_t(data.size())));
    // Bytes per iteration equal the buffer length given by the argument.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_zlib_crc32(benchmark::State &state)
{
    const auto crc = &::crc32;
    const auto data = Data(std::size_t(state.range(0)));
    // Both CRCs start from 0 over the same buffer; if they disagree the benchmark skips and no
    // timing is reported.
    if (crc(0, data.data(), uInt(data.size())) != dc_crc32(0, data.data(), uint32_t(data.size()))) {
        state.SkipWithError("results differ");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(crc(0, data.data(), uInt(data.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Buffer sizes of 64 bytes, 4 KiB and 1 MiB.
BENCHMARK(BM_dc_crc32)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_zlib_crc32)->Arg(64)->Arg(4096)->Arg(1 << 20);

constexpr std::array<uint8_t, 12> kPassword = {'c', 'o', 'n', 's', 'o', 'l', 'e', '-', 'p', 'w', 'd', '1'};
constexpr std::array<uint8_t, 16> kSalt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0};
// Each derivation runs 10000 iterations, so a single call takes milliseconds, which is why both
// PBKDF2 benchmarks report in that unit.
constexpr int kIterations = 10000;

void BM_tevo_PBKDF2_SHA256(benchmark::State &state)
{
    std::array<uint8_t, 32> out{};
    for (auto _ : state) {
        tevo_PBKDF2_SHA256(kPassword.data(), kPassword.size(), kSalt.data(), kSalt.size(),
                           kIterations, out.data(), out.size());
        // Keeps the output observable so the derivation is not optimised away.
        benchmark::DoNotOptimize(out);
    }
}

void BM_openssl_PBKDF2_SHA256(benchmark::State &state)
{
    std::array<uint8_t, 32> out{};
    for (auto _ : state) {
        // OpenSSL takes the password as char * and the lengths as int. The password, salt, count
        // and 32-byte output match the call above.
        PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(kPassword.data()), int(kPassword.size()),
                          kSalt.data(), int(kSalt.size()), kIterations, EVP_sha256(),
                          int(out.size()), out.data());
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(BM_tevo_PBKDF2_SHA256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_openssl_PBKDF2_SHA256)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main() for this benchmark binary.
BENCHMARK_MAIN();
