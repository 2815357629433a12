// The guarded PCIe register read with 20 windows registered, against a
// plain load and byte swap.  Figures for the record; run inside the sandbox:
//   outside/sandbox/varda-sandbox bench/pcie_lane_bench
#include <varda/pcie.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

namespace {

std::array<uint32_t, 256> g_mem{};

// 20 windows of 8 words; no lane node, so the link counts as up.
bool Registered()
{
    static const bool done = [] {
        for (unsigned i = 0; i < DC_PCIE_LANE_WINDOWS; ++i)
            if (dc_pcie_lane_register_addr(i, &g_mem[i * 8], 32) != 0)
                return false;
        return true;
    }();
    return done;
}

void BM_plain_load_bswap(benchmark::State &state)
{
    const volatile uint32_t *addr = &g_mem[19 * 8 + 3];
    for (auto _ : state)
        benchmark::DoNotOptimize(__builtin_bswap32(*addr));
}

void BM_dc_pcie_lane_reg_read(benchmark::State &state)
{
    if (!Registered()) {
        state.SkipWithError("registration failed");
        return;
    }
    uint32_t v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dc_pcie_lane_reg_read(&g_mem[19 * 8 + 3], &v));
        benchmark::DoNotOptimize(v);
    }
}

// With the link down the windows are searched: an address in none of them
// looks at all 20.
void BM_dc_pcie_lane_reg_read_link_down(benchmark::State &state)
{
    if (!Registered()) {
        state.SkipWithError("registration failed");
        return;
    }
    __atomic_store_n(&g_PcieLanePriInfo.link_down, uintptr_t{1}, __ATOMIC_RELEASE);
    uint32_t v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dc_pcie_lane_reg_read(&g_mem[200], &v));
        benchmark::DoNotOptimize(v);
    }
    __atomic_store_n(&g_PcieLanePriInfo.link_down, uintptr_t{0}, __ATOMIC_RELEASE);
}

BENCHMARK(BM_plain_load_bswap);
BENCHMARK(BM_dc_pcie_lane_reg_read);
BENCHMARK(BM_dc_pcie_lane_reg_read_link_down);

}  // namespace
