// A flash parameter area's caller's flash functions over the simulated MTD
// partition /dev/mtd<index> itself, erasing whole erase blocks of 512 bytes.
#pragma once

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace varda::test::param_flash {

// Erase block size in bytes; erase widens every range it is given to whole blocks of this size.
inline constexpr uint32_t kErase = 512;

inline int open_node(uint32_t index)
{
    const std::string path = "/dev/mtd" + std::to_string(index);
    return open(path.c_str(), O_RDWR);
}

// Opens the node anew on each call and returns 0 only when all len bytes are read at addr; a
// failed open or a short read gives -1.
inline int read(uint32_t index, uint32_t addr, uint32_t len, void *buf)
{
    const int fd = open_node(index);
    const bool ok = fd >= 0 && pread(fd, buf, len, addr) == static_cast<ssize_t>(len);
    close(fd);
    return ok ? 0 : -1;
}

inline int write(uint32_t index, uint32_t addr, uint32_t len, const void *buf)
{
    const int fd = open_node(index);
    const bool ok = fd >= 0 && pwrite(fd, buf, len, addr) == static_cast<ssize_t>(len);
    close(fd);
    return ok ? 0 : -1;
}

inline int erase(uint32_t index, uint32_t addr, uint32_t len)
{
    const int fd = open_node(index);
    // Rounds the range out to block bounds: addr 0x210 with len 64 gives start 512 and end 1024,
    // so one 512-byte block is erased.
    const uint32_t start = addr / kErase * kErase;
    erase_info_user e{start, (addr + len + kErase - 1) / kErase * kErase - start};
    const bool ok = fd >= 0 && ioctl(fd, MEMERASE, &e) == 0;
    close(fd);
    return ok ? 0 : -1;
}

}  // namespace varda::test::param_flash
