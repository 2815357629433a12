// Served descriptors: which descriptor refers to which model.  A served
// descriptor is a real descriptor of the node's placeholder file, so its
// number is the operating system's, and its file position is kept by the
// kernel: shared by copies made with dup and fork, as a device's is.  The
// table is plain memory, which fork copies and exec drops.
#include "bridge.h"
#include "core.h"

#include <varda_sim/board.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

extern "C" {
unsigned char vsim_served_fds[VSIM_MAX_FDS];
int vsim_node_count;
__thread int vsim_busy;
}

namespace varda::sim {
namespace {

// One open of a node, shared by its copies (dup, fork), like the kernel's
// open file description.
struct OpenFile {
    OpenFile(std::shared_ptr<Device> d, int f) : dev(std::move(d)), flags(f) {}
    ~OpenFile() { dev->close(); }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    const std::shared_ptr<Device> dev;
    std::mutex mu;  // flags
    int flags;
};
using FileRef = std::shared_ptr<OpenFile>;

// Flags that F_SETFL may change.
constexpr int kSettableFlags = O_APPEND | O_NONBLOCK | O_ASYNC | O_DIRECT | O_NOATIME;

std::mutex g_mu;
// Never freed: descriptors are still closed while the process exits.
std::unordered_map<int, FileRef> *g_files;

[[maybe_unused]] const bool g_fork_safe = [] {
    pthread_atfork([] { g_mu.lock(); }, [] { g_mu.unlock(); }, [] { g_mu.unlock(); });
    return true;
}();

FileRef lookup(int fd)
{
    detail::BoardLock lock(g_mu);
    if (g_files == nullptr)
        return {};
    const auto it = g_files->find(fd);
    return it == g_files->end() ? FileRef{} : it->second;
}

// Under g_mu.  Returns the entry it replaces, to be dropped after the lock
// is released: the last reference calls the model's close.
FileRef set_locked(int fd, FileRef file)
{
    if (g_files == nullptr)
        g_files = new std::unordered_map<int, FileRef>;
    FileRef old;
    const auto it = g_files->find(fd);
    if (it != g_files->end()) {
        old = std::move(it->second);
        g_files->erase(it);
    }
    __atomic_store_n(&vsim_served_fds[fd], file ? 1 : 0, __ATOMIC_RELEASE);
    if (file)
        g_files->emplace(fd, std::move(file));
    return old;
}

// The served mark itself, for use under g_mu (vsim_fd_served says no to a
// thread that holds a board lock).
bool marked(int fd)
{
    return fd >= 0 && fd < VSIM_MAX_FDS && __atomic_load_n(&vsim_served_fds[fd], __ATOMIC_ACQUIRE) != 0;
}

// The call was for the board and failed with `err`.
int fail(int err)
{
    errno = err;
    return 1;
}

// The end of a read or write: the position moves past what was done (not
// while the model works: a model may block, as a driver may).
int finish(int fd, int positional, int64_t off, ssize_t r, ssize_t *res)
{
    if (r < 0)
        return fail(static_cast<int>(-r));
    if (!positional && vsim_real_lseek(fd, off + r, SEEK_SET) < 0)
        return 1;
    *res = r;
    return 1;
}

int accmode(OpenFile &f)
{
    std::lock_guard lock(f.mu);
    return f.flags & O_ACCMODE;
}

}  // namespace

Device *Board::device_for_fd(int fd)
{
    const FileRef f = lookup(fd);
    return f ? f->dev.get() : nullptr;
}

}  // namespace varda::sim

using namespace varda::sim;  // NOLINT: this file's own names

extern "C" {

int vsim_open(int dirfd, const char *path, int flags, int *res)
{
    if ((flags & O_PATH) != 0)
        return 0;  // names the placeholder only
    const auto canon = detail::canonical_path(dirfd, path);
    if (!canon)
        return 0;
    std::shared_ptr<Device> dev = Board::instance().node(*canon);
    if (!dev)
        return 0;

    *res = -1;
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
        return fail(EEXIST);
    if ((flags & O_DIRECTORY) != 0)
        return fail(ENOTDIR);
    const int r = dev->bus_open(flags);
    if (r < 0)
        return fail(-r);

    const int cloexec = flags & O_CLOEXEC;
    const std::string stand_in = detail::placeholder_path(*canon);
    int fd = vsim_real_open(stand_in.c_str(), O_RDWR | O_NOCTTY | cloexec, 0);
    if (fd < 0)
        fd = vsim_real_open(stand_in.c_str(), O_RDONLY | O_NOCTTY | cloexec, 0);
    if (fd < 0 || fd >= VSIM_MAX_FDS) {
        const int err = fd < 0 ? errno : EMFILE;
        if (fd >= 0)
            vsim_real_close(fd);
        dev->close();
        return fail(err);
    }
    auto file = std::make_shared<OpenFile>(std::move(dev), flags);
    FileRef old;
    {
        detail::BoardLock lock(g_mu);
        old = set_locked(fd, std::move(file));
    }
    *res = fd;
    return 1;
}

void vsim_forget(int fd)
{
    if (!vsim_fd_served(fd))
        return;
    FileRef old;
    detail::BoardLock lock(g_mu);
    old = set_locked(fd, nullptr);
    // `old` is released after the lock (declared first, destroyed last).
}

void vsim_forget_range(unsigned first, unsigned last)
{
    if (vsim_busy != 0)
        return;
    std::vector<FileRef> old;  // released after the lock
    detail::BoardLock lock(g_mu);
    for (unsigned fd = first; fd <= last && fd < VSIM_MAX_FDS; ++fd)
        if (marked(static_cast<int>(fd)))
            old.push_back(set_locked(static_cast<int>(fd), nullptr));
}

void vsim_link(int oldfd, int newfd)
{
    if (newfd < 0 || newfd >= VSIM_MAX_FDS || (!vsim_fd_served(oldfd) && !vsim_fd_served(newfd)))
        return;
    FileRef old;  // released after the lock
    detail::BoardLock lock(g_mu);
    FileRef shared;
    if (g_files != nullptr && marked(oldfd)) {
        const auto it = g_files->find(oldfd);
        if (it != g_files->end())
            shared = it->second;
    }
    old = set_locked(newfd, std::move(shared));
}

int vsim_read(int fd, void *buf, size_t len, int64_t off, int positional, ssize_t *res)
{
    const FileRef f = lookup(fd);
    if (!f)
        return 0;
    *res = -1;
    if (accmode(*f) == O_WRONLY)
        return fail(EBADF);
    if (positional && off < 0)
        return fail(EINVAL);
    if (!positional && (off = vsim_real_lseek(fd, 0, SEEK_CUR)) < 0)
        return 1;
    const ssize_t r = f->dev->bus_read(buf, len, off);
    return finish(fd, positional, off, r, res);
}

int vsim_write(int fd, const void *buf, size_t len, int64_t off, int positional, ssize_t *res)
{
    const FileRef f = lookup(fd);
    if (!f)
        return 0;
    *res = -1;
    if (accmode(*f) == O_RDONLY)
        return fail(EBADF);
    if (positional && off < 0)
        return fail(EINVAL);
    if (!positional) {
        std::unique_lock lock(f->mu);
        const bool append = (f->flags & O_APPEND) != 0;
        lock.unlock();
        off = append ? static_cast<int64_t>(f->dev->size()) : vsim_real_lseek(fd, 0, SEEK_CUR);
        if (off < 0)
            return 1;
    }
    const ssize_t r = f->dev->bus_write(buf, len, off);
    return finish(fd, positional, off, r, res);
}

int vsim_lseek(int fd, int64_t off, int whence, int64_t *res)
{
    const FileRef f = lookup(fd);
    if (!f)
        return 0;
    *res = -1;
    int64_t base;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = vsim_real_lseek(fd, 0, SEEK_CUR); break;
    case SEEK_END: base = f->dev->size(); break;
    default: return fail(EINVAL);
    }
    if (base < 0)
        return 1;
    if ((off > 0 && base > std::numeric_limits<int64_t>::max() - off) || base + off < 0)
        return fail(EINVAL);
    *res = vsim_real_lseek(fd, base + off, SEEK_SET);
    return 1;
}

int vsim_ioctl(int fd, unsigned long request, void *arg, int *res)
{
    const FileRef f = lookup(fd);
    if (!f)
        return 0;
    const int r = f->dev->bus_ioctl(request, arg);
    *res = r < 0 ? -1 : r;
    if (r < 0)
        errno = -r;
    return 1;
}

int vsim_poll(int fd, short events, int timeout_ms, short *revents)
{
    const FileRef f = lookup(fd);
    if (!f) {
        *revents = POLLNVAL;
        return 0;
    }
    const int r = f->dev->poll(events, timeout_ms);
    if (r < 0) {
        errno = -r;
        return -1;
    }
    *revents = static_cast<short>(r);
    return 0;
}

int vsim_mmap(void *addr, size_t len, int prot, int flags, int fd, int64_t off, void **res)
{
    const FileRef f = lookup(fd);
    if (!f)
        return 0;
    *res = MAP_FAILED;
    // The kernel's rules for mapping a file: readable, and writable for a
    // shared writable mapping; page-aligned offset.
    const int mode = accmode(*f);
    const bool shared = (flags & MAP_TYPE) == MAP_SHARED || (flags & MAP_TYPE) == MAP_SHARED_VALIDATE;
    if (mode == O_WRONLY || (shared && (prot & PROT_WRITE) != 0 && mode != O_RDWR))
        return fail(EACCES);
    if (off < 0 || static_cast<uint64_t>(off) % detail::page_size() != 0)
        return fail(EINVAL);
    *res = f->dev->mmap(addr, len, prot, flags, off);
    return 1;
}

int vsim_getfl(int fd, int *flags)
{
    const FileRef f = lookup(fd);
    if (!f)
        return 0;
    constexpr int kMine = O_ACCMODE | kSettableFlags;
    std::lock_guard lock(f->mu);
    *flags = (*flags & ~kMine) | (f->flags & kMine);
    return 1;
}

void vsim_setfl(int fd, int flags)
{
    const FileRef f = lookup(fd);
    if (!f)
        return;
    std::lock_guard lock(f->mu);
    f->flags = (f->flags & ~kSettableFlags) | (flags & kSettableFlags);
}

int vsim_path_node(int dirfd, const char *path, char *canon, size_t cap, uint64_t *rdev)
{
    const auto name = detail::canonical_path(dirfd, path);
    if (!name)
        return 0;
    const std::shared_ptr<Device> dev = Board::instance().node(*name);
    if (!dev || (canon != nullptr && name->size() >= cap))
        return 0;
    if (canon != nullptr) {
        name->copy(canon, name->size());
        canon[name->size()] = '\0';
    }
    if (rdev != nullptr)
        *rdev = dev->rdev();
    return 1;
}

int vsim_path_stand_in(int dirfd, const char *path, char *stand_in, size_t cap, uint64_t *rdev)
{
    const auto name = detail::canonical_path(dirfd, path);
    if (!name)
        return 0;
    const std::shared_ptr<Device> dev = Board::instance().node(*name);
    const std::string file = dev ? detail::placeholder_path(*name) : std::string();
    if (!dev || file.size() >= cap)
        return 0;
    file.copy(stand_in, file.size());
    stand_in[file.size()] = '\0';
    *rdev = dev->rdev();
    return 1;
}

int vsim_proc_dir(const char *path, char *stand_in, size_t cap)
{
    const auto name = detail::canonical_path(AT_FDCWD, path);
    if (!name || name->rfind("/proc/", 0) != 0)
        return 0;
    const std::string dir = detail::placeholder_path(*name);
    if (dir.size() >= cap)
        return 0;
    dir.copy(stand_in, dir.size());
    stand_in[dir.size()] = '\0';
    return 1;
}

int vsim_fd_rdev(int fd, uint64_t *rdev)
{
    const FileRef f = lookup(fd);
    if (!f)
        return 0;
    *rdev = f->dev->rdev();
    return 1;
}

}  // extern "C"
