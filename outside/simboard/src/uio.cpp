// UIO devices: the sysfs attributes the kernel publishes, and a node whose
// map i is mmap'ed at offset i * page size from simulated physical memory.
#include "core.h"

#include <varda_sim/board.h>

#include <sys/mman.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

namespace varda::sim {
namespace {

// The maps are fixed when the device is built. The mmap offset only chooses a map (index = off /
// page), so with 4096-byte pages, off 8192 selects map 2. Any remainder of the offset within its
// page has no effect.
class UioDevice : public Device {
public:
    explicit UioDevice(std::vector<UioMap> maps) : maps_(std::move(maps)) {}

    void *mmap(void *addr, std::size_t len, int prot, int flags, off_t off) override
    {
        const uint64_t page = detail::page_size();
        const uint64_t index = static_cast<uint64_t>(off) / page;
        if (len == 0 || index >= maps_.size()) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        // As the kernel: the pages that hold the memory, from the page of
        // addr to offset + size.
        const UioMap &m = maps_[index];
        // first rounds addr down to its page, and span counts bytes from there through offset +
        // size. len may be at most span rounded up to whole pages. Example with 4096-byte pages:
        // addr 0x10000100, offset 0x100, size 0x2000 gives span 0x2200, so the limit is 0x3000 and
        // len 0x4000 is refused. The mapping always starts at first.
        const uint64_t first = m.addr & ~(page - 1);
        const uint64_t span = (m.addr - first) + m.offset + m.size;
        if (len > (span + page - 1) / page * page) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        return Board::instance().physmem().map(first, len, prot, flags, addr);
    }

private:
    const std::vector<UioMap> maps_;
};

// Each value is written as a sysfs attribute line: "0x", hex digits and a newline. 32 bytes holds
// "0x", 16 digits, the newline and the NUL.
std::string hex(uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIx64 "\n", value);
    return text;
}

}  // namespace

int Board::add_uio(const std::string &name, const std::vector<UioMap> &maps,
                   const std::string &version, bool by_name)
{
    if (!detail::sandbox_allows("UIO device " + name))
        return -1;
    // The name becomes a directory and device path component, so a slash, "." or ".." would point
    // at another place.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        std::fprintf(stderr, "varda-sim: bad UIO device name '%s'\n", name.c_str());
        return -1;
    }
    int number = -1;
    std::string entry = name;
    if (!by_name) {
        // Numbers are handed out under mu_, so calls made at the same time get distinct uioN
        // entries. A number is used up even when the writes below fail.
        detail::BoardLock lock(mu_);
        number = next_uio_++;
        entry = "uio" + std::to_string(number);
    }

    const std::string dir = "/sys/class/uio/" + entry;
    bool ok = detail::write_text(dir + "/name", name + "\n") &&
              detail::write_text(dir + "/version", version + "\n");
    // ok stops the loop at the first attribute that cannot be written.
    for (std::size_t i = 0; ok && i < maps.size(); ++i) {
        const std::string map = dir + "/maps/map" + std::to_string(i);
        ok = detail::write_text(map + "/name", maps[i].name + "\n") &&
             detail::write_text(map + "/addr", hex(maps[i].addr)) &&
             detail::write_text(map + "/offset", hex(maps[i].offset)) &&
             detail::write_text(map + "/size", hex(maps[i].size));
    }
    {
        detail::BoardLock lock(mu_);
        uio_dirs_.push_back(dir);  // clear() removes it, also when half made
    }
    if (!ok) {
        std::fprintf(stderr, "varda-sim: cannot write the attributes of %s\n", dir.c_str());
        return -1;
    }
    // The device keeps its own copy of the maps. Its mmap reads from simulated physical memory.
    if (!install("/dev/" + entry, std::make_unique<UioDevice>(maps)))
        return -1;
    return number;
}

}  // namespace varda::sim
