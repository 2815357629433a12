// The clock library's field access against a direct access of the chip
// model: what the checks and address computation add to each access.
#include <benchmark/benchmark.h>

#include <cstdint>

extern "C" {
#include <calvane.h>

#include "clk_regdb.h"
}

namespace {

constexpr uint32_t kField = 0x6400032;   // fp_38m_rst_n: bit 16 of TIME_TOP + 0xC
constexpr uint32_t kRegister = 0x6400016; // TIME_TOP_LOOP_RST
constexpr uint32_t kFieldAddr = 0x620000 + 0xC;

void setup()
{
    calvane_model_reset();
    calvane_model_log_enable(false);
    clk_init_reg_intf(0);
    calvane_model_poke32(kFieldAddr, 0x12345678);
}

void BM_ModelRead(benchmark::State &state)
{
    setup();
    uint32_t v = 0;
    for (auto _ : state) {
        clk_api_reg_read(0, kFieldAddr, &v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ModelRead);

void read_reg32_loop(benchmark::State &state, uint32_t id)
{
    setup();
    uint32_t v = 0;
    for (auto _ : state) {
        clk_read_reg32_field(0, 0, id, 0, &v);
        benchmark::DoNotOptimize(v);
    }
}

void BM_ReadReg32Field(benchmark::State &state)
{
    read_reg32_loop(state, kField);
}
BENCHMARK(BM_ReadReg32Field);

void BM_ReadReg32Whole(benchmark::State &state)
{
    read_reg32_loop(state, kRegister);
}
BENCHMARK(BM_ReadReg32Whole);

// A field write is a read and a write of the register.
void BM_ModelReadModifyWrite(benchmark::State &state)
{
    setup();
    uint32_t v = 0, bit = 0;
    for (auto _ : state) {
        clk_api_reg_read(0, kFieldAddr, &v);
        clk_api_reg_write(0, kFieldAddr, (v & ~(1u << 16)) | bit << 16);
        bit ^= 1;
    }
}
BENCHMARK(BM_ModelReadModifyWrite);

void BM_WriteReg32Field(benchmark::State &state)
{
    setup();
    uint32_t bit = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(clk_write_reg32_field(0, 0, kField, 0, bit));
        bit ^= 1;
    }
}
BENCHMARK(BM_WriteReg32Field);

}  // namespace
