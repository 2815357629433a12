// One register-patrol snapshot of 16000 registers (four windows of 4000
// words on the simulated board), against the least it could cost: volatile
// reads of the same windows and one copy of the values into the area.
#include <varda/diag.h>
#include <varda/uio.h>

#include <benchmark/benchmark.h>
#include <varda_sim/board.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

using varda::sim::Board;

constexpr uint64_t kArea = 0x90000000;
constexpr uint32_t kAreaLen = 0x20000;
constexpr uint64_t kRegs = 0x70000000;
constexpr uint32_t kWindows = 4;
constexpr uint32_t kPerWindow = 4000;
constexpr uint32_t kWindowBytes = kPerWindow * 4;

// The board, the list and the patrol service, once.
bool ready()
{
    static const bool ok = [] {
        Board::instance().add_uio("patrol_area", {{"area", kArea, 0, kAreaLen}});
        Board::instance().add_uio("regdev", {{"regs", kRegs, 0, 0x10000}});
        mkdir("/zelkan/lib", 0755);
        std::ofstream list(DC_PATROL_REGS_UIO_FILE);
        for (uint32_t w = 0; w < kWindows; ++w)
            list << "regdev regs 0x" << std::hex << w * kWindowBytes << " 4 0x" << kPerWindow << "\n";
        list.close();
        const dc_patrol_param p{kArea, kAreaLen, "/tmp/bench_patrol", kAreaLen, 1, 15, 5};
        return dc_patrol_init(&p) == 0 && dc_patrol_regs() == 0;
    }();
    return ok;
}

void BM_PatrolRegs(benchmark::State &state)
{
    if (!ready()) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(dc_patrol_regs());
        state.PauseTiming();
        dc_patrol_backup_mem_log_to_file();  // room for the next record
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kWindows * kPerWindow);
}
BENCHMARK(BM_PatrolRegs);

void BM_PlainReadsAndCopy(benchmark::State &state)
{
    if (!ready()) {
        state.SkipWithError("set-up failed");
        return;
    }
    const int fd = open("/dev/uio1", O_RDWR);
    std::array<volatile uint32_t *, kWindows> windows{};
    for (uint32_t w = 0; w < kWindows; ++w) {
        void *p = mmap(nullptr, (w + 1) * kWindowBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        windows[w] = reinterpret_cast<volatile uint32_t *>(static_cast<char *>(p) + w * kWindowBytes);
    }
    close(fd);
    void *area = nullptr;
    uint64_t offset = 0;
    uio_get_vaddr_with_phy_addr(kArea, kAreaLen, 0, &area, &offset);
    std::vector<uint32_t> values(kWindows * kPerWindow);
    for (auto _ : state) {
        uint32_t k = 0;
        for (volatile uint32_t *win : windows)
            for (uint32_t i = 0; i < kPerWindow; ++i)
                values[k++] = win[i];
        std::memcpy(static_cast<char *>(area) + 36 + 32, values.data(), values.size() * 4);
        benchmark::ClobberMemory();
        // What the patrol's pause does: the area goes to a backup file.
        state.PauseTiming();
        const int out = open("/tmp/bench_plain.P1", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        benchmark::DoNotOptimize(write(out, static_cast<char *>(area) + 36, 32 + values.size() * 4));
        close(out);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kWindows * kPerWindow);
}
BENCHMARK(BM_PlainReadsAndCopy);

}  // namespace
