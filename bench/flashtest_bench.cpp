// The flash test and the NAND test over simulated partitions, each against
// mtd-utils' nandtest (-k -r 1: keep the data, one pass) on the same
// partition, and the special-read phase over one 64 KiB block.
#include <varda/flash.h>
#include <varda/flash_test.h>
#include <varda/nand.h>
#include <varda/nand_test.h>

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <varda_sim/mtd.h>
#include <varda_sim/sim_time.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tool_run.h"

namespace {

using namespace varda::sim;

// Board description written by Setup and passed to each nandtest process, together with the
// preload, through run_tool.
constexpr const char *kBoard = "/tmp/flashtest_bench.board";
// NOR: 4 MiB in 64 KiB blocks, 64 blocks in all.
constexpr uint32_t kNorSize = 4u << 20;
constexpr uint32_t kNorBlock = 0x10000;
constexpr uint32_t kNandBlock = 0x20000;
// NAND: 32 blocks of 128 KiB, also 4 MiB.
constexpr uint32_t kNandSize = 32 * kNandBlock;

// Built once by setup(). It creates three partitions, writes one board line for each, registers
// the flash and NAND devices and creates the test handles; ok stays false if any step fails.
struct Setup {
    std::string preload;
    bool ok = false;
    dc_flash_test_handle *nor = nullptr;
    dc_flash_test_handle *one_block = nullptr;

    Setup()
    {
        set_fast_sleep(true);
        std::string board;
        // Configures one partition, fills it with a pattern, appends its board line and returns
        // whether the device is usable.
        auto part = [&](int index, const char *name, uint8_t type, uint32_t size, uint32_t erase, uint32_t flags) {
            MtdConfig c;
            c.index = index;
            c.name = name;
            c.type = type;
            c.size = size;
            c.erase_size = erase;
            c.flags = flags;
            // Only NAND gets a page and OOB size. The board line therefore prints write_size from
            // d.config(), which also covers the NOR defaults.
            if (type == kMtdNandFlash) {
                c.write_size = 2048;
                c.oob_size = 64;
            }
            c.fresh = true;
            MtdDevice &d = add_mtd(c);
            std::vector<uint8_t> data(size);
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
            d.set_raw(0, data);
            char line[256];
            std::snprintf(line, sizeof line,
                          "node /dev/mtd%d mtd index=%d name=%s type=%s size=%u erasesize=%u writesize=%u "
                          "oobsize=%u flags=%u\n",
                          index, index, name, type == kMtdNandFlash ? "nand" : "nor", size, erase,
                          d.config().write_size, c.oob_size, flags);
            board += line;
            return d.ok();
        };
        // The && chain stops at the first failure. Indexes 0, 1 and 2 become /dev/mtd0 to
        // /dev/mtd2 in the board lines; the third partition is a single NOR block flagged
        // kMtdSpiFlash.
        ok = part(0, "norbench", kMtdNorFlash, kNorSize, kNorBlock, 0) &&
             part(1, "nandbench", kMtdNandFlash, kNandSize, kNandBlock, 0) &&
             part(2, "oneblock", kMtdNorFlash, kNorBlock, kNorBlock, kMtdSpiFlash);
        // The board file is written even when ok is false.
        std::ofstream(kBoard) << board;
        // An empty preload makes both nandtest benchmarks skip.
        preload = varda::test::board_preload(reinterpret_cast<const void *>(&add_mtd));
        dc_flash_mtd_cfg nor_cfg{1, {"/dev/mtd0"}};
        dc_flash_mtd_cfg one_cfg{1, {"/dev/mtd2"}};
        const dc_dev_cfg nor_dev{dc_flash_mtd_install, &nor_cfg};
        const dc_dev_cfg one_dev{dc_flash_mtd_install, &one_cfg};
        const dc_nand_mtd_cfg nand_cfg{"/dev/mtd1"};
        const dc_dev_cfg nand_dev{dc_nand_mtd_install, &nand_cfg};
        // Flash device 0 is the 4 MiB NOR and flash device 1 the single block; NAND device 0 is
        // /dev/mtd1. Creating the handles is skipped once any step has failed.
        ok = ok && dc_new_flash(0, &nor_dev) == DC_OK && dc_new_flash(1, &one_dev) == DC_OK &&
             dc_new_nand(0, &nand_dev) == DC_OK && dc_flash_test_create(0, &nor) == DC_OK &&
             dc_flash_test_create(1, &one_block) == DC_OK;
        // Only the one_block handle is switched to the special algorithm; nor keeps its default.
        const dc_flash_test_alg_cfg special{DC_FLASH_TEST_ALG_SPECIAL, 0};
        ok = ok && dc_flash_test_config_algorithm(one_block, &special) == DC_OK;
    }
};

// A function-local static, so Setup is built on first use, and C++ makes that initialisation
// thread-safe; every benchmark shares it.
Setup &setup()
{
    static Setup s;
    return s;
}

// Test output is not what is measured.
struct Quiet {
    // The member initialiser runs before the constructor body, so stdout is duplicated before
    // freopen points it at /dev/null; the destructor flushes and puts the saved descriptor back on
    // fd 1.
    int saved = ::dup(STDOUT_FILENO);
    Quiet()
    {
        std::fflush(stdout);
        std::freopen("/dev/null", "w", stdout);
    }
    ~Quiet()
    {
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
    }
};

// Skips when set-up failed, no preload exists or the nandtest binary is not executable. Otherwise
// it runs the tool once per iteration, and a nonzero status skips with the tool's output as the
// message.
void nandtest(benchmark::State &state, const char *node)
{
    Setup &s = setup();
    if (!s.ok || s.preload.empty() || ::access("/usr/sbin/nandtest", X_OK) != 0) {
        state.SkipWithError("nandtest cannot run on this build");
        return;
    }
    for (auto _ : state) {
        const auto r = varda::test::run_tool(s.preload, kBoard, {"/usr/sbin/nandtest", "-k", "-r", "1", node});
        if (r.status != 0)
            state.SkipWithError(r.out.c_str());
    }
}

// Calls `run` (true when the run went well) once per iteration with the
// output silenced; false when the set-up failed and nothing ran.
template <class Run>
bool quiet_runs(benchmark::State &state, Run run)
{
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("set-up failed");
        return false;
    }
    for (auto _ : state) {
        Quiet q;
        if (!run(s))
            state.SkipWithError("run failed");
    }
    return true;
}

void BM_FlashTestMask0Nor4M(benchmark::State &state)
{
    dc_flash_test_result r{};
    // A run counts only when it returns DC_OK with no failures; each iteration accounts for the
    // whole 4 MiB NOR.
    if (quiet_runs(state, [&](Setup &s) { return dc_flash_test(s.nor, &r) == DC_OK && r.failure_count == 0; }))
        state.SetBytesProcessed(int64_t(state.iterations()) * kNorSize);
}

void BM_NandtestNor4M(benchmark::State &state)
{
    nandtest(state, "/dev/mtd0");
    state.SetBytesProcessed(int64_t(state.iterations()) * kNorSize);
}

void BM_NandTest(benchmark::State &state)
{
    dc_nand_test_result r{};
    // A list of one NAND device, id 0, with the count 1 passed alongside.
    const uint32_t nand = 0;
    // The run fails if it reports any new bad block.
    if (quiet_runs(state, [&](Setup &) { return dc_nand_test(1, &nand, &r) == DC_OK && r.new_bad_blocks == 0; }))
        state.SetBytesProcessed(int64_t(state.iterations()) * kNandSize);
}

void BM_NandtestNand(benchmark::State &state)
{
    nandtest(state, "/dev/mtd1");
    state.SetBytesProcessed(int64_t(state.iterations()) * kNandSize);
}

// The special reads of one 64 KiB block (with the run around them: the
// chip CRC of that one block, its backup and write-back).
void BM_SpecialReadPerBlock64K(benchmark::State &state)
{
    dc_flash_test_result r{};
    // No byte count is set, so only the time per run of the single block is reported.
    quiet_runs(state, [&](Setup &s) { return dc_flash_test(s.one_block, &r) == DC_OK && r.failure_count == 0; });
}

// Every test run takes milliseconds, so all five benchmarks report in that unit.
BENCHMARK(BM_FlashTestMask0Nor4M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NandtestNor4M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NandTest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NandtestNand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpecialReadPerBlock64K)->Unit(benchmark::kMillisecond);

}  // namespace
