// Cost of one dc_log_msg line: console-only (no area configured yet), then
// stored in a memory area on the simulated board's reserved memory.
#include <varda/log.h>

#include <benchmark/benchmark.h>
#include <varda_sim/board.h>


namespace {

constexpr uint64_t kAreaPhys = 0x80000000;
constexpr uint32_t kAreaSize = 0x100000;
constexpr dc_log_id kDebugLine = 0x1B10004;  // below the console level: not printed

void BM_LogMsgNoArea(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(dc_log_msg(kDebugLine, "benchmark line %d of %s\n", 42, "no area"));
}
BENCHMARK(BM_LogMsgNoArea);

// Areas cannot be removed, so this runs after the benchmark without one.
void BM_LogMsgPublicArea(benchmark::State &state)
{
    static const bool ready = [] {
        varda::sim::Board::instance().add_uio("reserved_log", {{"log_map", kAreaPhys, 0, kAreaSize}});
        return dc_log_init(kAreaPhys, kAreaSize) == DC_OK;
    }();
    if (!ready) {
        state.SkipWithError("dc_log_init failed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(dc_log_msg(kDebugLine, "benchmark line %d of %s\n", 42, "public area"));
}
BENCHMARK(BM_LogMsgPublicArea);

}  // namespace
