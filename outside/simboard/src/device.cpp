// The model base (what an unmodelled call does, the faults) and the memory
// model.
#include <varda_sim/board.h>
#include <varda_sim/memory.h>

#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace varda::sim {

// A driver without the operation.
int Device::open(int) { return 0; }
void Device::close() {}
// The defaults report failure as a negative errno, the convention every model call uses. bus_read
// and bus_write pass a negative result through unchanged, because std::min keeps the smaller
// value.
ssize_t Device::read(void *, std::size_t, off_t) { return -EINVAL; }
ssize_t Device::write(const void *, std::size_t, off_t) { return -EINVAL; }
int Device::ioctl(unsigned long, void *) { return -ENOTTY; }
void *Device::mmap(void *, std::size_t, int, int, off_t)
{
    // mmap alone reports through errno and MAP_FAILED, not a negative return, because vsim_mmap
    // hands its result straight back to the caller of mmap.
    errno = ENODEV;
    return MAP_FAILED;
}

// An injected open_errno is checked under records_mu_ before the model runs. The model's own open
// runs outside the lock, so it may block. open_count counts only opens that succeeded.
int Device::bus_open(int flags)
{
    {
        std::lock_guard lock(records_mu_);
        if (faults.open_errno != 0)
            return -faults.open_errno;
    }
    const int r = open(flags);
    if (r >= 0) {
        std::lock_guard lock(records_mu_);
        ++open_count;
    }
    return r;
}

ssize_t Device::bus_read(void *buf, std::size_t len, off_t off)
{
    {
        std::lock_guard lock(records_mu_);
        if (faults.short_read != 0)
            len = std::min(len, faults.short_read);
    }
    // A short_read fault caps the length the model sees. The clamp then also cuts a model that
    // returns more than it was asked for. Example: short_read=4 and len=16 give the model 4 bytes;
    // a reply of 10 comes back as 4.
    const ssize_t r = read(buf, len, off);
    return std::min(r, static_cast<ssize_t>(len));
}

ssize_t Device::bus_write(const void *buf, std::size_t len, off_t off)
{
    {
        std::lock_guard lock(records_mu_);
        if (faults.short_write != 0)
            len = std::min(len, faults.short_write);
    }
    // Same capping as bus_read, with short_write.
    const ssize_t r = write(buf, len, off);
    return std::min(r, static_cast<ssize_t>(len));
}

int Device::poll(short events, int)
{
    // With no model-specific wait, the device is ready at once for whichever plain read or write
    // events were asked, and the timeout is ignored. Example: POLLIN|POLLPRI yields POLLIN.
    return events & (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM);
}

int Device::bus_ioctl(unsigned long request, void *arg)
{
    int err;
    {
        std::lock_guard lock(records_mu_);
        // Every request is logged, even one that then fails.
        ioctl_log.push_back(request);
        const auto it = faults.ioctl_errno_for.find(request);
        // A per-request entry wins over the general ioctl_errno, and zero means no fault. Example:
        // ioctl_errno_for {X: 0} with ioctl_errno=5 lets X reach the model, while every other
        // request gets -5.
        err = it != faults.ioctl_errno_for.end() ? it->second : faults.ioctl_errno;
    }
    return err != 0 ? -err : ioctl(request, arg);
}

ssize_t MemoryDevice::read(void *buf, std::size_t len, off_t off)
{
    std::lock_guard lock(mu_);
    if (off < 0)
        return -EINVAL;
    // A start at or past the end is end of file. Otherwise the copy is clipped to the end: size
    // 100, off 90, len 20 copies 10 bytes.
    if (static_cast<uint64_t>(off) >= data_.size())
        return 0;
    const std::size_t n = std::min(len, data_.size() - static_cast<std::size_t>(off));
    std::memcpy(buf, data_.data() + off, n);
    return static_cast<ssize_t>(n);
}

ssize_t MemoryDevice::write(const void *buf, std::size_t len, off_t off)
{
    std::lock_guard lock(mu_);
    if (off < 0)
        return -EINVAL;
    // A zero-length write succeeds even past the end. A nonzero write there gets -ENOSPC, because
    // the buffer's size is fixed and never grows.
    if (len == 0)
        return 0;
    if (static_cast<uint64_t>(off) >= data_.size())
        return -ENOSPC;
    const std::size_t n = std::min(len, data_.size() - static_cast<std::size_t>(off));
    std::memcpy(data_.data() + off, buf, n);
    return static_cast<ssize_t>(n);
}

std::unique_ptr<Device> MemoryDevice::from_params(const ModelParams &params)
{
    constexpr uint64_t kMaxSize = 256u << 20;  // a node, not a disk
    for (const auto &[key, value] : params) {
        // Unknown keys are rejected before any value is parsed.
        if (key != "size" && key != "fill") {
            std::fprintf(stderr, "varda-sim: memory: unknown key %s\n", key.c_str());
            return nullptr;
        }
    }
    uint64_t size = 0;
    uint64_t fill = 0;
    if (!model_param(params, "size", size) || !model_param(params, "fill", fill))
        return nullptr;
    // kMaxSize is 256 MiB (268435456 bytes). A zero size is refused, and fill must fit the byte it
    // is narrowed to.
    if (size == 0 || size > kMaxSize || fill > 0xFF) {
        std::fprintf(stderr, "varda-sim: memory: needs size=1..%llu and fill=0..0xff\n",
                     static_cast<unsigned long long>(kMaxSize));
        return nullptr;
    }
    return std::make_unique<MemoryDevice>(static_cast<std::size_t>(size), static_cast<uint8_t>(fill));
}

}  // namespace varda::sim
