// Simulated physical memory: the sparse file the sandbox creates.  Offsets
// in it are physical addresses, above 4 GiB too (64-bit offsets on every ABI).
#include "bridge.h"
#include "core.h"

#include <varda_sim/board.h>

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace varda::sim {
namespace {

// Accepts a range only when both its start and its end fit in a signed 64-bit file offset, which
// the casts below rely on. The check is written as len <= kMax - phys so that it cannot overflow:
// with phys = INT64_MAX and len = 1 it refuses, and with phys = 0 and len = 0 it accepts.
bool in_range(uint64_t phys, std::size_t len)
{
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return phys <= kMax && len <= kMax - phys;
}

}  // namespace

// Opens the file once and caches the descriptor under mu_. A failed open leaves fd_ negative, so
// the next call tries again. Outside the sandbox it opens nothing and fails with EPERM.
int PhysMem::fd()
{
    std::lock_guard lock(mu_);
    if (fd_ >= 0)
        return fd_;
    if (!detail::sandbox_allows(kPhysMemFile)) {
        errno = EPERM;
        return -1;
    }
    fd_ = vsim_real_open(kPhysMemFile, O_RDWR | O_CLOEXEC, 0);
    if (fd_ < 0) {
        // errno is saved before the message and restored after it, because fprintf and strerror
        // may change it and callers read it after a -1.
        const int err = errno;
        std::fprintf(stderr, "varda-sim: cannot open %s: %s\n", kPhysMemFile, std::strerror(err));
        errno = err;
    }
    return fd_;
}

void *PhysMem::map(uint64_t phys, std::size_t len, int prot, int flags, void *addr)
{
    // The range is checked before fd() is called, so a bad range fails with EINVAL without opening
    // the file.
    if (!in_range(phys, len)) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    const int file = fd();
    if (file < 0)
        return MAP_FAILED;
    return vsim_real_mmap(addr, len, prot, flags, file, static_cast<int64_t>(phys));
}

bool PhysMem::read(uint64_t phys, void *buf, std::size_t len)
{
    const int file = fd();
    if (file < 0 || !in_range(phys, len))
        return false;
    auto *p = static_cast<char *>(buf);
    // pread may return fewer bytes than asked, so the loop advances the buffer, the offset and the
    // count until all bytes are done. On failure, part of buf may already be filled.
    while (len > 0) {
        const ssize_t n = vsim_real_pread(file, p, len, static_cast<int64_t>(phys));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;  // error, or past the end of memory
        p += n;
        phys += static_cast<uint64_t>(n);
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

bool PhysMem::write(uint64_t phys, const void *buf, std::size_t len)
{
    const int file = fd();
    if (file < 0 || !in_range(phys, len))
        return false;
    const auto *p = static_cast<const char *>(buf);
    // Same loop as read: a short pwrite is continued, and an interrupted one is retried.
    while (len > 0) {
        const ssize_t n = vsim_real_pwrite(file, p, len, static_cast<int64_t>(phys));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        phys += static_cast<uint64_t>(n);
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// Returns nothing, so a failure leaves the range unchanged or only partly zeroed, with no sign to
// the caller. An empty range is skipped before any work is done.
void PhysMem::clear(uint64_t phys, std::size_t len)
{
    const int file = fd();
    if (file < 0 || !in_range(phys, len) || len == 0)
        return;
    // A hole reads as zeros and gives the space back.
    if (::fallocate(file, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(phys),
                    static_cast<off_t>(len)) == 0)
        return;
    // Fallback when hole punching fails: zeros are written in 64 KiB pieces. For example, 150 KiB
    // becomes writes of 64, 64 and 22 KiB. It stops at the first failed write.
    const std::vector<char> zeros(64 * 1024);
    while (len > 0) {
        const std::size_t n = std::min(len, zeros.size());
        if (!write(phys, zeros.data(), n))
            return;
        phys += n;
        len -= n;
    }
}

}  // namespace varda::sim
