// The plain driver of a fuzz target, for the normal test run (no libFuzzer):
//
//   fuzz_<name> [--runs N] <directory or file>...
//   fuzz_<name> --flat K [--flat-allow B] <directory or file>...
//
// Feeds the entry point every file of the directories (a missing directory is
// empty) and every file named, then N pseudo-random inputs: fresh bytes and mutations of those
// files.  The inputs depend only on the files, so a failing run repeats.
//
// With --flat (built with AddressSanitizer), runs the first few of those
// inputs (or a few pseudo-random ones when there are no files) over and over
// instead, and fails when the memory in use after 10K rounds is more than a
// little above that after K:
// whatever a target keeps from one input to the next (its own records, the
// simulated board's) must not grow with the number of inputs, or a long
// fuzzing run ends in a false out-of-memory.  B is what the library itself
// is known to keep of each input, in bytes (0 by default).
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

#if defined(__SANITIZE_ADDRESS__)
#define VARDA_REPLAY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARDA_REPLAY_ASAN 1
#endif
#endif
#ifdef VARDA_REPLAY_ASAN
// The sanitizer runtime's count (its header does not come with every
// compiler).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
extern "C" void __sanitizer_print_memory_profile(std::size_t top_percent, std::size_t max_number_of_contexts);
#endif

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

#ifdef VARDA_REPLAY_ASAN
// Bytes the program holds from the heap: live blocks only, so neither the
// sanitizer's quarantine of freed blocks nor the allocator's free lists
// count.  (Without the sanitizer the allocator's own figures move with its
// caches for a while before they settle: no measure for this.)
std::size_t heap_in_use() { return __sanitizer_get_current_allocated_bytes(); }

// What --flat runs: enough inputs to reach the target's paths, few enough
// to stay quick.
constexpr std::size_t kFlatInputs = 4;
// Growth allowed between K and 10K rounds: the same inputs over and over
// reach no new state, but a block or two may still move (a buffer grown to
// a larger size, a free list).  A record kept for each input grows by its
// size times 9K.
constexpr std::size_t kFlatSlack = 1024;

int check_flat(long rounds, long allowed_per_input, std::vector<Case> cases)
{
    if (cases.empty()) {
        Random rng;
        for (std::size_t i = 0; i < kFlatInputs; ++i)
            cases.push_back({"pseudo-random input", random_bytes(rng)});
    }
    if (cases.size() > kFlatInputs)
        cases.resize(kFlatInputs);
    const auto round = [&cases](long count) {
        for (long i = 0; i < count; ++i)
            for (const Case &c : cases)
                run(c.bytes);
    };
    // The first rounds set up what the target keeps for good.
    round(2);
    const std::size_t start = heap_in_use();
    round(rounds);
    const std::size_t at_k = heap_in_use();
    round(9 * rounds);
    const std::size_t at_10k = heap_in_use();
    const auto growth = [start](std::size_t now) {
        return static_cast<long long>(now) - static_cast<long long>(start);
    };
    // On the error stream: a target may have taken the standard output.
    std::fprintf(stderr, "%zu inputs: heap grew %lld bytes over %ld rounds, %lld over %ld\n", cases.size(),
                 growth(at_k), rounds, growth(at_10k), 10 * rounds);
    const long long allowed =
        static_cast<long long>(kFlatSlack) + 9LL * rounds * static_cast<long long>(cases.size()) * allowed_per_input;
    if (growth(at_10k) > growth(at_k) + allowed) {
        std::fprintf(stderr,
                     "replay: the memory in use grows with the number of inputs: %lld bytes more after %ld rounds "
                     "than after %ld\n",
                     growth(at_10k) - growth(at_k), 10 * rounds, rounds);
        // Where the live blocks come from: what grew is among the largest.
        __sanitizer_print_memory_profile(90, 12);
        return 1;
    }
    return 0;
}
#else
int check_flat(long, long, std::vector<Case>)
{
    std::fprintf(stderr, "replay: --flat needs AddressSanitizer's count of live blocks\n");
    return 2;
}
#endif

}  // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);
    long runs = 256;
    long flat = 0;
    long flat_allow = 0;
    std::vector<Case> cases;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::strtol(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--flat") == 0 && i + 1 < argc)
            flat = std::strtol(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--flat-allow") == 0 && i + 1 < argc)
            flat_allow = std::strtol(argv[++i], nullptr, 10);
        else
            add_path(argv[i], cases);
    }
    if (flat > 0)
        return check_flat(flat, flat_allow, std::move(cases));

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
