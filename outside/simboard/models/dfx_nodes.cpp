// Diagnostic driver nodes; see varda_sim/dfx_nodes.h.
#include <varda_sim/dfx_nodes.h>

#include <cerrno>
#include <cstring>

namespace varda::sim {

// The record is an 8-byte buffer address, a 4-byte length and five 32-bit words at byte 12. The
// words and the length are logged before address and length are checked, so refused requests are
// logged too.
int CpuDfxNode::ioctl(unsigned long request, void *arg)
{
    if (static_cast<uint32_t>(request) != kInfo)
        return -ENOTTY;
    if (arg == nullptr)
        return -EFAULT;
    uint64_t addr = 0;
    uint32_t len = 0;
    std::array<uint32_t, 5> v{};
    std::memcpy(&addr, arg, 8);
    std::memcpy(&len, static_cast<const char *>(arg) + 8, 4);
    std::memcpy(v.data(), static_cast<const char *>(arg) + 12, sizeof v);
    std::lock_guard lock(mu_);
    values.push_back(v);
    lengths.push_back(len);
    if (addr == 0 || len == 0)
        return -EFAULT;
    auto *buf = reinterpret_cast<char *>(static_cast<uintptr_t>(addr));
    // The text is copied whole when it is shorter than len, and cut to len - 1 otherwise, always
    // followed by a zero. "abc" with len 2 gives "a\0"; with len 10 it gives "abc\0".
    const std::size_t n = text.size() < len ? text.size() : len - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return 0;
}

// The erase count goes at bytes 20-23 of info and the erase-error count at bytes 24-27.
void NandDfxNode::set_erase_counts(uint32_t erase, uint32_t erase_err)
{
    std::lock_guard lock(mu_);
    std::memcpy(info.data() + 20, &erase, 4);
    std::memcpy(info.data() + 24, &erase_err, 4);
}

// kShow only counts and needs no argument. kChipId reads a chip number from the first 4 bytes and
// writes its 5 id bytes after it, or returns -ENODEV for an unknown chip. kInfo copies the whole
// info block, and kPinErr one byte.
int NandDfxNode::ioctl(unsigned long request, void *arg)
{
    std::lock_guard lock(mu_);
    switch (static_cast<uint32_t>(request)) {
    case kShow: ++shows; return 0;
    case kChipId: {
        if (arg == nullptr)
            return -EFAULT;
        uint32_t chip = 0;
        std::memcpy(&chip, arg, 4);
        const auto it = ids.find(chip);
        if (it == ids.end())
            return -ENODEV;
        std::memcpy(static_cast<char *>(arg) + 4, it->second.data(), 5);
        return 0;
    }
    case kInfo:
        if (arg == nullptr)
            return -EFAULT;
        std::memcpy(arg, info.data(), info.size());
        return 0;
    case kPinErr:
        if (arg == nullptr)
            return -EFAULT;
        *static_cast<uint8_t *>(arg) = pin_err;
        return 0;
    default: return -ENOTTY;
    }
}

// arg is checked before the request, so a null arg gets -EFAULT even for an unknown request.
// kCount writes 4 bytes; kLinks writes the whole links array.
int PcieLinkNode::ioctl(unsigned long request, void *arg)
{
    std::lock_guard lock(mu_);
    if (arg == nullptr)
        return -EFAULT;
    switch (static_cast<uint32_t>(request)) {
    case kCount: std::memcpy(arg, &count, 4); return 0;
    case kLinks: std::memcpy(arg, links.data(), links.size()); return 0;
    default: return -ENOTTY;
    }
}

}  // namespace varda::sim
