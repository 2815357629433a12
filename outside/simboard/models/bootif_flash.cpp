// Flash partitions behind their block devices.
#include <varda_sim/bootif.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace varda::sim {

// The flash bytes live in an anonymous memfd of the given size. If the memfd cannot be made or
// sized, the failure goes to stderr and the object stays without a backing file (fd_ may be
// negative).
BootFlash::BootFlash(std::size_t size, uint8_t fill) : size_(size)
{
    fd_ = ::memfd_create("bootif-flash", MFD_CLOEXEC);
    if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        std::fprintf(stderr, "varda-sim: bootif-flash: no backing file: %s\n", std::strerror(errno));
        return;
    }
    // A fill of 0 needs no write, since a freshly sized file reads as zeros.
    if (fill != 0)
        set_bytes(0, std::vector<uint8_t>(size, fill));
}

BootFlash::~BootFlash()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Reads are clipped to the flash. An offset at or past the end returns 0 (end of file), and a
// pread error comes back as a negative errno.
ssize_t BootFlash::read(void *buf, std::size_t len, off_t off)
{
    if (off < 0)
        return -EINVAL;
    if (static_cast<std::size_t>(off) >= size_)
        return 0;
    len = std::min(len, size_ - static_cast<std::size_t>(off));
    const ssize_t n = ::pread(fd_, buf, len, off);
    return n < 0 ? -errno : n;
}

// Every write is recorded first, with its requested offset and length, including ones refused
// below. fail_writes(2) makes the next two writes return -EIO, and those are recorded with their
// failure flag set.
ssize_t BootFlash::write(const void *buf, std::size_t len, off_t off)
{
    {
        std::lock_guard lock(mu_);
        const bool fail = fail_writes_ > 0;
        if (fail)
            --fail_writes_;
        writes_.push_back({off, len, fail});
        if (fail)
            return -EIO;
    }
    if (off < 0)
        return -EINVAL;
    // A write starting at or past the end gets -ENOSPC. One that runs over the end is cut short
    // and returns the shorter count.
    if (static_cast<std::size_t>(off) >= size_)
        return -ENOSPC;
    len = std::min(len, size_ - static_cast<std::size_t>(off));
    const ssize_t n = ::pwrite(fd_, buf, len, off);
    return n < 0 ? -errno : n;
}

// Only ranges inside the flash are mapped. The memfd itself is mapped, so a MAP_SHARED mapping
// sees and changes the same bytes as read, write and bytes().
void *BootFlash::mmap(void *addr, std::size_t len, int prot, int flags, off_t off)
{
    if (off < 0 || static_cast<std::size_t>(off) + len > size_) {
        errno = ENXIO;
        return MAP_FAILED;
    }
    return ::mmap(addr, len, prot, flags, fd_, off);
}

// The range is clamped to the flash. For a 4096-byte flash, off 4000 with len 200 returns 96
// bytes. A short pread returns an empty vector.
std::vector<uint8_t> BootFlash::bytes(std::size_t off, std::size_t len) const
{
    off = std::min(off, size_);
    len = std::min(len, size_ - off);
    std::vector<uint8_t> out(len);
    if (len > 0 && ::pread(fd_, out.data(), len, static_cast<off_t>(off)) != static_cast<ssize_t>(len))
        out.clear();
    return out;
}

// Data that does not fit entirely is dropped, not written in part, and the pwrite result is
// ignored.
void BootFlash::set_bytes(std::size_t off, const std::vector<uint8_t> &data)
{
    if (off + data.size() <= size_ && !data.empty())
        (void)!::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(off));
}

std::vector<BootFlash::Write> BootFlash::writes() const
{
    std::lock_guard lock(mu_);
    return writes_;
}

void BootFlash::clear_writes()
{
    std::lock_guard lock(mu_);
    writes_.clear();
}

void BootFlash::fail_writes(unsigned n)
{
    std::lock_guard lock(mu_);
    fail_writes_ = n;
}

// Changes size and contents without replacing the memfd. The write log and the pending failure
// count are cleared under mu_.
void BootFlash::reset(std::size_t size, uint8_t fill)
{
    // Truncating to 0 first drops the old bytes.
    if (::ftruncate(fd_, 0) != 0 || ::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        std::fprintf(stderr, "varda-sim: bootif-flash: cannot resize: %s\n", std::strerror(errno));
    size_ = size;
    if (fill != 0)
        set_bytes(0, std::vector<uint8_t>(size, fill));
    std::lock_guard lock(mu_);
    writes_.clear();
    fail_writes_ = 0;
}

// `size` has no default, so a board line without it is refused. `fill` defaults to 0xFF.
std::unique_ptr<Device> BootFlash::from_params(const ModelParams &params)
{
    uint64_t size = 0;
    uint64_t fill = 0xFF;
    if (!model_param(params, "size", size) || !model_param(params, "fill", fill))
        return nullptr;
    // Example: size=0x100000 fill=0 is accepted, while fill=0x100 or a size above 256 MiB is
    // refused with a message.
    if (size == 0 || size > (uint64_t{256} << 20) || fill > 0xFF) {
        std::fprintf(stderr, "bootif-flash: size must be 1 .. 256 MiB and fill a byte\n");
        return nullptr;
    }
    return std::make_unique<BootFlash>(static_cast<std::size_t>(size), static_cast<uint8_t>(fill));
}

// Creates or truncates the file with mode 0644 and sets its length. It returns false if either the
// open or the ftruncate fails.
bool make_sized_file(const std::string &path, off_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::ftruncate(fd, size) == 0;
    ::close(fd);
    return ok;
}

VARDA_SIM_MODEL("bootif-flash", BootFlash);

}  // namespace varda::sim
