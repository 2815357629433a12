// Flash class throughput over simulated NOR against a plain copy of the same
// bytes: reads (one open a partition touched against pread on an open node)
// and verified writes (erase, program, read back against pwrite alone).
#include <varda/flash.h>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <varda_sim/mtd.h>

#include <vector>

namespace {

constexpr uint32_t kDev = 0;
constexpr uint32_t kBlock = 0x10000;
constexpr uint32_t kPart = 0x400000;

bool ready()
{
    static const bool ok = [] {
        for (int i = 0; i < 2; ++i) {
            varda::sim::MtdConfig c;
            c.name = i == 0 ? "bench0" : "bench1";
            c.size = kPart;
            c.erase_size = kBlock;
            c.index = i;
            c.fresh = true;
            if (!varda::sim::add_mtd(c).ok())
                return false;
        }
        const dc_flash_mtd_cfg cfg{2, {"/dev/mtd0", "/dev/mtd1"}};
        const dc_dev_cfg dev{dc_flash_mtd_install, &cfg};
        return dc_new_flash(kDev, &dev) == DC_OK;
    }();
    return ok;
}

std::vector<uint8_t> data(std::size_t len)
{
    std::vector<uint8_t> b(len);
    for (std::size_t i = 0; i < len; ++i)
        b[i] = static_cast<uint8_t>(i * 31 + 7);
    return b;
}

// The ranges start inside the first partition; the larger ones cross
// into the second.
uint32_t start_for(uint32_t len) { return kPart - len / 2; }

void BM_FlashRead(benchmark::State &state)
{
    if (!ready()) {
        state.SkipWithError("no flash device");
        return;
    }
    const auto len = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> buf(len);
    for (auto _ : state)
        if (dc_flash_read(kDev, start_for(len), len, buf.data()) != DC_OK)
            state.SkipWithError("dc_flash_read failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
}
BENCHMARK(BM_FlashRead)->Arg(4096)->Arg(kBlock)->Arg(4 * kBlock);

void BM_PlainPread(benchmark::State &state)
{
    if (!ready()) {
        state.SkipWithError("no flash device");
        return;
    }
    const auto len = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> buf(len);
    const int fd = ::open("/dev/mtd0", O_RDONLY);
    for (auto _ : state)
        benchmark::DoNotOptimize(::pread(fd, buf.data(), len, kPart - len));
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
}
BENCHMARK(BM_PlainPread)->Arg(4096)->Arg(kBlock)->Arg(4 * kBlock);

// Whole blocks: erase, blank test, program, read back.  A partial write
// into programmed bytes adds a read of the block before that.
void BM_FlashWriteVerified(benchmark::State &state)
{
    if (!ready()) {
        state.SkipWithError("no flash device");
        return;
    }
    const auto len = static_cast<uint32_t>(state.range(0));
    const bool aligned = len % kBlock == 0;
    const std::vector<uint8_t> bytes = data(len);
    const uint32_t addr = aligned ? kPart - kBlock : kPart - kBlock + 0x100;
    for (auto _ : state)
        if (dc_flash_write(kDev, addr, len, bytes.data()) != DC_OK)
            state.SkipWithError("dc_flash_write failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
}
BENCHMARK(BM_FlashWriteVerified)->Arg(4096)->Arg(kBlock)->Arg(4 * kBlock);

// The same bytes programmed over themselves: NOR keeps them, no erase.
void BM_PlainPwrite(benchmark::State &state)
{
    if (!ready()) {
        state.SkipWithError("no flash device");
        return;
    }
    const auto len = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> bytes = data(len);
    const int fd = ::open("/dev/mtd0", O_RDWR);
    for (auto _ : state)
        benchmark::DoNotOptimize(::pwrite(fd, bytes.data(), len, kPart - len));
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
}
BENCHMARK(BM_PlainPwrite)->Arg(4096)->Arg(kBlock)->Arg(4 * kBlock);

}  // namespace
