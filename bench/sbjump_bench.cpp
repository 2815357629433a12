// The jump header on an 8 MiB image: adding and stripping it against the
// floor of one copy and one CRC-32 of the same bytes.
#include <varda/checksum.h>
#include <varda/secboot.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// 8 << 20 is 8,388,608 bytes (8 MiB). Each output buffer below is kImage + kHdr bytes, so the
// image fits behind a 4096-byte header.
constexpr uint32_t kImage = 8u << 20;
constexpr uint32_t kHdr = 4096;
constexpr uint32_t kBind = 0x1000;

// memcpy stores the value's 4 bytes in host order at any offset, so no alignment is needed. off +
// 4 must not pass b.size().
void put(std::vector<uint8_t> &b, uint32_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); }

// An image whose bind head sits early and whose word sum covers it all.
std::vector<uint8_t> image()
{
    std::vector<uint8_t> b(kImage);
    // i * 7 is cut to a byte, so the pattern repeats every 256 bytes. For example, i = 37 gives
    // 259, which is stored as 3.
    for (uint32_t i = 0; i < kImage; ++i)
        b[i] = uint8_t(i * 7);
    // The word at 0x44 gets 0x1000, the offset where the words below are written. The word at
    // 0x1000 + 8 then gets the full image length.
    put(b, 0x44, kBind);
    put(b, 0x70, 0);
    put(b, kBind, kBind);
    put(b, kBind + 8, kImage);
    b[kBind + 0x40] = 'Z';
    return b;
}

void BM_CopyAndCrc(benchmark::State &state)
{
    const auto img = image();
    std::vector<uint8_t> out(kImage + kHdr);
    for (auto _ : state) {
        // The copy lands after the first kHdr bytes, and the CRC runs over the whole kImage + kHdr
        // buffer. That is the same buffer size the header add is given as its output.
        std::memcpy(out.data() + kHdr, img.data(), kImage);
        benchmark::DoNotOptimize(dc_crc32(0, out.data(), kImage + kHdr));
    }
    // All three benchmarks count kImage bytes per iteration, with the header left out, so their
    // throughputs can be compared directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * kImage);
}
BENCHMARK(BM_CopyAndCrc)->Unit(benchmark::kMillisecond);

void BM_AddHeader(benchmark::State &state)
{
    const auto img = image();
    std::vector<uint8_t> out(kImage + kHdr);
    for (auto _ : state)
        benchmark::DoNotOptimize(dc_add_hdr_head(img.data(), kImage, out.data(), kImage + kHdr, kHdr));
    state.SetBytesProcessed(int64_t(state.iterations()) * kImage);
}
BENCHMARK(BM_AddHeader)->Unit(benchmark::kMillisecond);

void BM_StripHeader(benchmark::State &state)
{
    const auto img = image();
    std::vector<uint8_t> file(kImage + kHdr);
    // The headed file is built once, before timing starts. If adding the header fails, the
    // benchmark is skipped instead of timing a strip of an invalid file.
    if (dc_add_hdr_head(img.data(), kImage, file.data(), kImage + kHdr, kHdr) != 0) {
        state.SkipWithError("add failed");
        return;
    }
    std::vector<uint8_t> out(kImage);
    uint32_t out_len = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(dc_del_hdr_head(file.data(), kImage + kHdr, out.data(), &out_len));
    state.SetBytesProcessed(int64_t(state.iterations()) * kImage);
}
BENCHMARK(BM_StripHeader)->Unit(benchmark::kMillisecond);

}  // namespace
