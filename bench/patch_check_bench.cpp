// Rebuilding the check files of a 64 MiB patch tree (the install command,
// whose work is the walk that digests every file) against the standard
// md5sum and sha256sum over the same files.  Figures for the record; run
// inside the sandbox:
//   outside/sandbox/varda-sandbox bench/patch_check_bench
#include <varda/bootif.h>

#include <benchmark/benchmark.h>
#include <dranta_sim.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Sixteen files of 4 MiB under lib/ make the 64 MiB tree.
constexpr const char *kTree = "/opt/rel2R015p03/nextpatch";
constexpr std::size_t kFiles = 16;
constexpr std::size_t kFileSize = 4 << 20;

// Each mkdir creates one level, so parents come first; EEXIST is accepted because both benchmarks
// call this. Files are truncated and rewritten from the same seed on every call, so the tree is
// the same each time, while each file takes the next 4 MiB of the stream, so no two files match.
bool make_tree()
{
    for (const char *dir : {"/opt/rel2R015p03", kTree, "/opt/rel2R015p03/nextpatch/lib"})
        if (::mkdir(dir, 0755) != 0 && errno != EEXIST)
            return false;
    std::vector<uint8_t> data(kFileSize);
    uint32_t x = 1;
    for (std::size_t f = 0; f < kFiles; ++f) {
        for (auto &b : data) {
            x = x * 1103515245 + 12345;
            b = uint8_t(x >> 16);
        }
        const std::string path = std::string(kTree) + "/lib/part" + std::to_string(f) + ".bin";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
            return false;
        ::close(fd);
    }
    const int fd = ::open((std::string(kTree) + "/lib/small.cfg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool ok = fd >= 0 && ::write(fd, "x=1\n", 4) == 4;
    ::close(fd);
    // Points cur_version at the directory above kTree, with a trailing slash.
    dranta_sim::set_env("cur_version", "/opt/rel2R015p03/");
    return ok;
}

void BM_install_rebuilds_check_files(benchmark::State &state)
{
    if (!make_tree()) {
        state.SkipWithError("tree");
        return;
    }
    // A zeroed 1024-byte buffer of 32-bit words, so msg is 4-byte aligned and every field not set
    // below is zero.
    std::vector<uint32_t> words(1024 / 4, 0);
    auto *msg = reinterpret_cast<pdtif_msg *>(words.data());
    msg->id = 0x80000026;
    // Names are placed at byte offsets 64 and 192 of the message data.
    std::strcpy(reinterpret_cast<char *>(msg->data) + 64, "small.cfg");
    std::strcpy(reinterpret_cast<char *>(msg->data) + 192, "/lib");
    for (auto _ : state)
        if (SetMpuPatchFlag(-1, msg) != 0)
            state.SkipWithError("install failed");
    // The byte figure counts only the 16 large files, not small.cfg.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFiles * kFileSize));
}

void BM_md5sum_and_sha256sum(benchmark::State &state)
{
    if (!make_tree()) {
        state.SkipWithError("tree");
        return;
    }
    const std::string cmd = std::string("cd ") + kTree + " && md5sum lib/* >/tmp/bench.md5 && sha256sum lib/* >/tmp/bench.sha256";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("tools failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFiles * kFileSize));
}

// Wall-clock time is used because the work in the second benchmark runs in child processes, whose
// CPU time is not charged to this process.
BENCHMARK(BM_install_rebuilds_check_files)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_md5sum_and_sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
