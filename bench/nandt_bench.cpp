// NAND test engine over simulated NAND: a PEB read with its OOB and ECC
// accounting against a plain pread of the same PEB, the engine's CRC over a
// PEB against the library's CRC-32, and a whole test run against
// mtd-utils' nandtest with the same passes over the same partition.
#include <varda/checksum.h>
#include <varda/nandt.h>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <varda_sim/mtd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tool_run.h"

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

// ---- a whole run against nandtest ----

// 256 PEBs of 128 KiB, nine in ten holding user data (random bytes); its
// board file lets nandtest, preloaded with the board, reach the same cells.
constexpr uint32_t kRunBlocks = 256;
constexpr uint64_t kRunSize = uint64_t{kRunBlocks} * kPeb;
constexpr const char *kRunBoard = "/tmp/nandt_bench.board";
constexpr const char *kRunNode = "/dev/mtd1";

struct RunBench {
    varda::sim::MtdDevice *mtd = nullptr;
    std::vector<uint8_t> found;  // the data as set up
    std::string preload;
    bool ok = false;

    RunBench()
    {
        varda::sim::MtdConfig c;
        c.name = "nandrun";
        c.type = varda::sim::kMtdNandFlash;
        c.size = kRunSize;
        c.erase_size = kPeb;
        c.write_size = kPage;
        c.oob_size = kOob;
        c.index = 1;
        c.fresh = true;
        mtd = &varda::sim::add_mtd(c);
        if (!mtd->ok())
            return;
        std::mt19937 rng(256);
        std::vector<uint8_t> data(kPeb);
        for (uint32_t p = 0; p < kRunBlocks; ++p) {
            if (p % 10 == 9)
                continue;
            for (auto &byte : data)
                byte = static_cast<uint8_t>(rng());
            mtd->set_raw(uint64_t{p} * kPeb, data);
        }
        found = mtd->raw(0, kRunSize);
        char line[256];
        std::snprintf(line, sizeof line,
                      "node %s mtd index=1 name=nandrun type=nand size=%llu erasesize=%u writesize=%u oobsize=%u\n",
                      kRunNode, static_cast<unsigned long long>(kRunSize), kPeb, kPage, kOob);
        std::ofstream(kRunBoard) << line;
        preload = varda::test::board_preload(reinterpret_cast<const void *>(&varda::sim::add_mtd));
        ok = true;
    }
};

// Whether the runs left the partition as they found it, so that the
// iterations repeated one run: the data, no OOB byte, no bad PEB.
bool as_found(const RunBench &b)
{
    const std::vector<uint8_t> no_oob(kOob, 0xFF);
    if (b.mtd->raw(0, kRunSize) != b.found)
        return false;
    for (uint32_t page = 0; page < kRunBlocks * kPages; ++page)
        if (b.mtd->raw_oob(page) != no_oob)
            return false;
    for (uint32_t p = 0; p < kRunBlocks; ++p)
        if (b.mtd->is_bad(p))
            return false;
    return true;
}

RunBench &run_bench()
{
    static RunBench b;
    return b;
}

int drop_line(const char *, ...) { return 0; }

// The engine's whole run with `flags`, no re-checks, a ring of 4 and the
// lines dropped; every run leaves the partition as it found it.
void engine_run(benchmark::State &state, int32_t flags)
{
    RunBench &b = run_bench();
    if (!b.ok) {
        state.SkipWithError("no NAND partition");
        return;
    }
    nandt_config c{};
    c.flags = flags;
    c.check_block = 0;
    c.backup_pnums = 64;
    c.oob_avail_start_page = 1;
    c.oob_avail_step_offset = 2;
    c.oob_avail_step_size = 16;
    c.oob_avail_steps = 2;
    auto result = std::make_unique<nandt_result>();
    nandt_log_func_register(drop_line, drop_line, drop_line);
    for (auto _ : state) {
        if (nandt_mtd_dev_process("nandrun", &c, result.get()) != 0 || result->beb_count != 0) {
            state.SkipWithError("run failed");
            break;
        }
    }
    nandt_log_func_register(nullptr, nullptr, nullptr);
    if (!as_found(b))
        state.SkipWithError("the runs changed the partition");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRunSize));
}

// nandtest unchanged under the board, keeping the contents, its output
// thrown away: the whole process is timed.
void nandtest_run(benchmark::State &state, const char *passes)
{
    RunBench &b = run_bench();
    if (!b.ok || b.preload.empty() || ::access("/usr/sbin/nandtest", X_OK) != 0) {
        state.SkipWithError("nandtest cannot run on this build");
        return;
    }
    for (auto _ : state) {
        const int status =
            varda::test::run_tool_quiet(b.preload, kRunBoard, {"/usr/sbin/nandtest", "-k", "-p", passes, "-r", "3", kRunNode});
        if (status != 0) {
            state.SkipWithError(("nandtest ended with status " + std::to_string(status)).c_str());
            break;
        }
    }
    if (!as_found(b))
        state.SkipWithError("the runs changed the partition");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRunSize));
}

// One pattern: the diagonal march against one pass of three reads.
void BM_NandtRunDiagonal(benchmark::State &state) { engine_run(state, NANDT_FLAG_TEST | NANDT_FLAG_DIAGONAL); }
void BM_NandtestKeepOnePass(benchmark::State &state) { nandtest_run(state, "1"); }
// Three patterns against three passes.
void BM_NandtRunThreeMarches(benchmark::State &state)
{
    engine_run(state, NANDT_FLAG_TEST | NANDT_FLAG_DIAGONAL | NANDT_FLAG_PARALLEL | NANDT_FLAG_DIAGONAL_PARALLEL);
}
void BM_NandtestKeepThreePasses(benchmark::State &state) { nandtest_run(state, "3"); }

BENCHMARK(BM_NandtReadPebWithOob);
BENCHMARK(BM_PreadPeb);
BENCHMARK(BM_NandtCrc32Peb);
BENCHMARK(BM_DcCrc32Peb);
BENCHMARK(BM_NandtRunDiagonal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NandtestKeepOnePass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NandtRunThreeMarches)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NandtestKeepThreePasses)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
