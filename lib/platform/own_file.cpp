#include "own_file.h"

#include "raii.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace varda {

namespace {

bool keep_blocking_mode(int fd, int flags)
{
    const int now = fcntl(fd, F_GETFL);
    return now >= 0 && fcntl(fd, F_SETFL, (now & ~O_NONBLOCK) | (flags & O_NONBLOCK)) == 0;
}

// openat2 of a path resolved without links; -1 with ENOSYS where the
// kernel (or the emulator) lacks the call.
int openat2_without_links(const char *path, int flags)
{
#ifdef SYS_openat2
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
#else
    (void)path;
    (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}

// The same by hand: each directory opened below the last one, none of them
// nor the file itself through a link.
int walk_without_links(const char *path, int flags)
{
    std::string_view rest(path);
    if (!rest.starts_with('/')) {
        errno = EINVAL;
        return -1;
    }
    Fd dir(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    while (dir.ok()) {
        rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
        const std::size_t end = rest.find('/');
        const std::string name(rest.substr(0, end));
        if (name.empty()) {
            errno = EISDIR;
            return -1;
        }
        if (end == std::string_view::npos || rest.find_first_not_of('/', end) == std::string_view::npos)
            return openat(dir.get(), name.c_str(), flags | O_NOFOLLOW);
        rest.remove_prefix(end);
        dir.reset(openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return -1;
}

// Another process may put a new entry there between our removal and our
// creation: a few rounds, then the caller's error.
constexpr int kReplaceRounds = 3;

// Whether the entry is another user's doing: a link, an entry of another
// owner or that others may write, a file with a second name.  Only such an
// entry is removed; one of our own of the wrong type is left for whoever
// put it there, and the caller fails.
bool foreign(const struct stat &st)
{
    return S_ISLNK(st.st_mode) || !trusted_owner(st.st_uid) || !written_only_by_trusted(st.st_mode, st.st_gid) ||
           (!S_ISDIR(st.st_mode) && st.st_nlink != 1);
}

// Unlinks the entries of a foreign directory (lock files that another
// account left, say) so that it can go; a directory below it is not
// walked into, and the directory stays.  Relative to the directory opened
// without following a link, so nothing outside it is touched.
bool empty_dir(const char *path, const struct stat &seen)
{
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    DIR *dir = fstat(fd, &st) == 0 && same_entry(st, seen) ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        close(fd);
        errno = ENOTEMPTY;
        return false;
    }
    bool ok = true;
    while (const dirent *e = readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..")
            continue;
        if (unlinkat(dirfd(dir), e->d_name, 0) != 0 && errno != ENOENT) {
            ok = false;
            break;
        }
    }
    closedir(dir);
    if (!ok)
        errno = ENOTEMPTY;
    return ok;
}

// Removes what stands at path when it is foreign (and still the entry
// `seen`, when given); true when the caller may look again.
bool remove_foreign(const char *path, const struct stat *seen)
{
    struct stat st {};
    if (lstat(path, &st) != 0)
        return errno == ENOENT;
    if (seen != nullptr && !same_entry(st, *seen))
        return true;
    if (!foreign(st)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
        return false;
    }
    if (S_ISDIR(st.st_mode))
        return (empty_dir(path, st) && rmdir(path) == 0) || errno == ENOENT;
    return unlink(path) == 0 || errno == ENOENT;
}

}  // namespace

bool same_entry(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool trusted_owner(uid_t uid) { return uid == 0 || uid == geteuid(); }

bool written_only_by_trusted(mode_t mode, gid_t gid)
{
    return (mode & S_IWOTH) == 0 && ((mode & S_IWGRP) == 0 || gid == 0 || gid == getegid());
}

bool trusted_entry(const struct stat &st, mode_t type)
{
    return (st.st_mode & S_IFMT) == type && trusted_owner(st.st_uid) && written_only_by_trusted(st.st_mode, st.st_gid) &&
           (type == S_IFDIR || st.st_nlink == 1);
}

int open_shared_file(const char *path, int flags, mode_t mode)
{
    // Without blocking: a planted FIFO would hold the open forever.
    const int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    for (int round = 0; round < kReplaceRounds; ++round) {
        int fd = open(path, base | O_CREAT | O_EXCL, mode);
        if (fd < 0 && errno != EEXIST)
            return -1;
        if (fd < 0)
            fd = open(path, base);
        struct stat st {};
        if (fd < 0) {
            const int err = errno;
            if (lstat(path, &st) == 0 && !foreign(st)) {
                errno = err;  // ours, but not a file this user may open
                return -1;
            }
            if (!remove_foreign(path, nullptr))
                return -1;
            continue;
        }
        if (fstat(fd, &st) == 0 && trusted_entry(st, S_IFREG)) {
            if (keep_blocking_mode(fd, flags))
                return fd;
            close(fd);
            return -1;
        }
        close(fd);
        if (!remove_foreign(path, &st))
            return -1;
    }
    errno = EEXIST;
    return -1;
}

bool make_shared_dir(const char *path, mode_t mode)
{
    for (int round = 0; round < kReplaceRounds; ++round) {
        if (mkdir(path, mode) == 0)
            return true;
        if (errno != EEXIST)
            return false;
        struct stat st {};
        if (lstat(path, &st) == 0 && trusted_entry(st, S_IFDIR))
            return true;
        if (!remove_foreign(path, nullptr))
            return false;
    }
    errno = EEXIST;
    return false;
}

int open_without_links(const char *path, int flags)
{
    const int wanted = flags | O_NONBLOCK | O_NOCTTY;
    int fd = openat2_without_links(path, wanted);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        fd = walk_without_links(path, wanted);
    if (fd >= 0 && !keep_blocking_mode(fd, flags)) {
        close(fd);
        return -1;
    }
    return fd;
}

int create_fresh(const char *path, int flags, mode_t mode, bool *existed)
{
    struct stat st {};
    const bool there = lstat(path, &st) == 0;
    if (existed != nullptr)
        *existed = there;
    if (there)
        unlink(path);
    return open(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

int open_own(const char *path, int flags)
{
    // Truncated only once it proved ours: a second name could be another
    // file of this user that a truncating open would empty.  Opened without
    // blocking, as a planted FIFO would hold the open forever.
    const int fd = open(path, (flags & ~(O_CREAT | O_TRUNC)) | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
        ((flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0) || !keep_blocking_mode(fd, flags)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

}  // namespace varda
