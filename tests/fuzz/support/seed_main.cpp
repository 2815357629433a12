// Main of a seed writer: <writer> <directory>.
#include "seeds.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace varda_fuzz {

void SeedWriter::add(std::string_view name, std::span<const std::uint8_t> bytes)
{
    const std::string path = dir_ + "/" + std::string(name);
    // The "x" makes the open fail when the file already exists, so a name repeated within a target
    // marks the writer failed instead of overwriting the earlier seed.
    FILE *f = std::fopen(path.c_str(), "wbx");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "seed writer: %s: %s\n", path.c_str(), std::strerror(errno));
        failed_ = true;
    }
    // Buffered bytes may reach the file only at close, so a failed close also counts as a failed
    // seed.
    if (f != nullptr && std::fclose(f) != 0)
        failed_ = true;
}

}  // namespace varda_fuzz

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
        return 2;
    }
    varda_fuzz::SeedWriter out(argv[1]);
    varda_fuzz::write_seeds(out);
    // The exit status is 1 when any seed failed and 2 for a wrong argument count.
    return out.failed() ? 1 : 0;
}
