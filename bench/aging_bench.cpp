// Adding a burn-in detail result to flash against a plain flash write of
// the same element into erased space, over simulated NOR.
#include <varda/aging.h>
#include <varda/flash.h>

#include <benchmark/benchmark.h>
#include <varda_sim/mtd.h>

#include <cstring>
#include <vector>

namespace {

// Erase-block size of the simulated NOR device: 64 KiB.
constexpr uint32_t kBlock = 0x10000;
constexpr uint32_t kArea = 0x400000;    // each side's share of the partition
constexpr uint32_t kElement = 96 + 4;   // a flash detail result
// Fixed iteration count so the plain writes never pass the end of their area: 0x400000 / 100 =
// 41943, minus 1 is 41942, and 41942 * 100 = 4194200 bytes, which stays inside the 4194304-byte
// area.
constexpr int64_t kIterations = kArea / kElement - 1;

bool ready()
{
    // Runs once on the first call, and both benchmarks share the result, so a failed set-up makes
    // each of them skip rather than retry.
    static const bool ok = [] {
        varda::sim::MtdConfig c;
        c.name = "bench";
        // Three areas of kArea each: the detail area starts at kArea and the plain writes start at
        // 2 * kArea, so the two benchmarks never write the same bytes.
        c.size = 3 * kArea;
        c.erase_size = kBlock;
        c.index = 0;
        c.fresh = true;
        if (!varda::sim::add_mtd(c).ok())
            return false;
        const dc_flash_mtd_cfg cfg{1, {"/dev/mtd0"}};
        const dc_dev_cfg dev{dc_flash_mtd_install, &cfg};
        if (dc_new_flash(0, &dev) != DC_OK)
            return false;
        aging_config_info info{};
        info.detail_offset = kArea;
        info.detail_size = kArea;
        // The && order makes aging_result_init run only after aging_config has succeeded.
        return aging_config(&info) == 0 && aging_result_init() == 0;
    }();
    return ok;
}

void BM_AddToFlash(benchmark::State &state)
{
    if (!ready()) {
        state.SkipWithError("no flash");
        return;
    }
    // Elements past the first three are zero-initialised, and the same id and value go in on every
    // iteration.
    uint8_t value[96] = {1, 2, 3};
    for (auto _ : state) {
        if (aging_result_add_to_flash(0x30C, sizeof value, value) != 0) {
            state.SkipWithError("add failed");
            break;
        }
    }
    // Counts kElement rather than the 96 value bytes, so both benchmarks report the same byte
    // figure per element.
    state.SetBytesProcessed(state.iterations() * kElement);
}
BENCHMARK(BM_AddToFlash)->Iterations(kIterations);

void BM_PlainFlashWrite(benchmark::State &state)
{
    if (!ready()) {
        state.SkipWithError("no flash");
        return;
    }
    uint8_t element[kElement] = {96, 0, 0x0C, 3, 1, 2, 3};
    // Advances by kElement each iteration, so every write lands on bytes not yet written. After
    // 41942 iterations it ends at 2 * kArea + 4194200, inside the partition.
    uint32_t at = 2 * kArea;
    for (auto _ : state) {
        if (dc_flash_write(0, at, kElement, element) != DC_OK) {
            state.SkipWithError("write failed");
            break;
        }
        at += kElement;
    }
    state.SetBytesProcessed(state.iterations() * kElement);
}
BENCHMARK(BM_PlainFlashWrite)->Iterations(kIterations);

}  // namespace
