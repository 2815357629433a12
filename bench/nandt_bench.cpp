// NAND test engine over simulated NAND: a PEB read with its OOB and ECC
// accounting against a plain pread of the same PEB, and the engine's CRC
// over a PEB against the library's CRC-32.
#include <varda/checksum.h>
#include <varda/nandt.h>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <varda_sim/mtd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kPage = 2048;
constexpr uint32_t kOob = 64;
constexpr uint32_t kPages = 64;
constexpr uint32_t kPeb = kPage * kPages;

struct Bench {
    std::unique_ptr<nandt_dev> dev = std::make_unique<nandt_dev>();
    std::vector<uint8_t> buf = std::vector<uint8_t>(kPeb);
    std::vector<uint8_t> oob = std::vector<uint8_t>(kPages * kOob);
    bool ok = false;

    Bench()
    {
        varda::sim::MtdConfig c;
        c.name = "nandbench";
        c.type = varda::sim::kMtdNandFlash;
        c.size = 8ull * kPeb;
        c.erase_size = kPeb;
        c.write_size = kPage;
        c.oob_size = kOob;
        c.index = 0;
        c.fresh = true;
        varda::sim::MtdDevice &mtd = varda::sim::add_mtd(c);
        if (!mtd.ok())
            return;
        std::vector<uint8_t> data(kPeb);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 31 + 7);
        mtd.set_raw(kPeb, data);
        std::memset(dev.get(), 0, sizeof *dev);
        nandt_log_func_register(nullptr, nullptr, nullptr);
        ok = nandt_mtd_get_dev_info("nandbench", dev.get()) == 0;
    }
};

Bench &bench()
{
    static Bench b;
    return b;
}

void BM_NandtReadPebWithOob(benchmark::State &state)
{
    Bench &b = bench();
    if (!b.ok) {
        state.SkipWithError("no NAND partition");
        return;
    }
    for (auto _ : state)
        if (nandt_mtd_read(b.dev.get(), 1, 0, b.buf.data(), kPeb, b.oob.data(), kPages * kOob) < 0)
            state.SkipWithError("read failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * kPeb);
}

void BM_PreadPeb(benchmark::State &state)
{
    Bench &b = bench();
    if (!b.ok) {
        state.SkipWithError("no NAND partition");
        return;
    }
    const int fd = ::open("/dev/mtd0", O_RDONLY);
    for (auto _ : state)
        if (::pread(fd, b.buf.data(), kPeb, kPeb) != kPeb)
            state.SkipWithError("pread failed");
    ::close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * kPeb);
}

void BM_NandtCrc32Peb(benchmark::State &state)
{
    const std::vector<uint8_t> data(kPeb, 0x5A);
    for (auto _ : state)
        benchmark::DoNotOptimize(nandt_crc32(0, data.data(), kPeb));
    state.SetBytesProcessed(int64_t(state.iterations()) * kPeb);
}

void BM_DcCrc32Peb(benchmark::State &state)
{
    const std::vector<uint8_t> data(kPeb, 0x5A);
    for (auto _ : state)
        benchmark::DoNotOptimize(dc_crc32(0, data.data(), kPeb));
    state.SetBytesProcessed(int64_t(state.iterations()) * kPeb);
}

BENCHMARK(BM_NandtReadPebWithOob);
BENCHMARK(BM_PreadPeb);
BENCHMARK(BM_NandtCrc32Peb);
BENCHMARK(BM_DcCrc32Peb);

}  // namespace
