// The plain driver of a fuzz target, for the normal test run (no libFuzzer):
//
//   fuzz_<name> [--runs N] <directory or file>...
//
// Feeds the entry point every file of the directories (a missing directory is
// empty) and every file named, then N pseudo-random inputs: fresh bytes and mutations of those
// files.  The inputs depend only on the files, so a failing run repeats.
#include "fuzz.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Case {
    std::string name;
    Bytes bytes;
};

void add_path(const std::string &dir, std::vector<Case> &cases)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        if (errno == ENOTDIR) {
            std::ifstream in(dir, std::ios::binary);
            cases.push_back({dir, Bytes(std::istreambuf_iterator<char>(in), {})});
        }
        return;
    }
    std::vector<std::string> names;
    while (const dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        cases.push_back({dir + "/" + name, Bytes(std::istreambuf_iterator<char>(in), {})});
    }
}

// xorshift64*: small, and the same sequence on every architecture.
class Random {
public:
    std::uint64_t next()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : next() % bound; }

private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

Bytes random_bytes(Random &rng)
{
    // Lengths spread over orders of magnitude: 0 .. 8 KiB.
    const std::size_t len = rng.below(std::size_t{1} << rng.below(14));
    Bytes b(len);
    for (auto &byte : b)
        byte = static_cast<std::uint8_t>(rng.next() >> 56);
    return b;
}

Bytes mutate(Bytes b, Random &rng)
{
    const std::size_t edits = 1 + rng.below(8);
    for (std::size_t i = 0; i < edits; ++i) {
        switch (rng.below(4)) {
        case 0:  // one byte changed
            if (!b.empty())
                b[rng.below(b.size())] = static_cast<std::uint8_t>(rng.next() >> 56);
            break;
        case 1:  // one bit flipped
            if (!b.empty())
                b[rng.below(b.size())] ^= static_cast<std::uint8_t>(1u << rng.below(8));
            break;
        case 2:  // cut short
            b.resize(rng.below(b.size() + 1));
            break;
        default:  // a run of bytes inserted
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(rng.below(b.size() + 1)),
                     1 + rng.below(16), static_cast<std::uint8_t>(rng.next() >> 56));
            break;
        }
    }
    return b;
}

void run(const Bytes &bytes)
{
    // An exact-size copy, as libFuzzer passes it, so that the sanitizer sees
    // a read past the end.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
}

}  // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);
    long runs = 256;
    std::vector<Case> cases;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::strtol(argv[++i], nullptr, 10);
        else
            add_path(argv[i], cases);
    }

    for (const Case &c : cases) {
        std::fprintf(stderr, "replay: %s (%zu bytes)\n", c.name.c_str(), c.bytes.size());
        run(c.bytes);
    }
    Random rng;
    for (long i = 0; i < runs; ++i) {
        const bool fresh = cases.empty() || (i % 2) == 0;
        const Bytes bytes = fresh ? random_bytes(rng) : mutate(cases[rng.below(cases.size())].bytes, rng);
        std::fprintf(stderr, "replay: pseudo-random input %ld (%zu bytes)\n", i, bytes.size());
        run(bytes);
    }
    std::printf("replayed %zu files and %ld pseudo-random inputs\n", cases.size(), runs);
    return 0;
}
