#include "own_file.h"

#include "raii.h"

#include <varda/log.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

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

constexpr dc_log_id kOsError = 0x100001;

// The platform account, when the rules share the name with it and it
// exists.  Looked up only for an entry of neither root nor us.
bool platform_shares(unsigned rules, uid_t *uid, gid_t *gid)
{
    return (rules & kSharedWithPlatform) != 0 && platform_account(uid, gid);
}

// Another process may put a new entry there between our removal and our
// creation: a few rounds, then the caller's error.
constexpr int kReplaceRounds = 3;

// Whether the entry is another user's doing: a link, an entry of another
// owner or that others may write (with kOneName, a file with a second
// name).  Only such an entry is moved aside; one of our own of the wrong
// type is left for whoever put it there, and the caller fails.
bool foreign(const struct stat &st, unsigned rules)
{
    return S_ISLNK(st.st_mode) || !trusted_owner(st.st_uid, rules) ||
           !written_only_by_trusted(st.st_mode, st.st_gid, rules) ||
           ((rules & kOneName) != 0 && !S_ISDIR(st.st_mode) && st.st_nlink != 1);
}

// A name beside `path` in its folder, hard to foresee: another user who
// puts something there first only makes us draw again.
std::string aside_name(const char *path, const char *tag = ".moved-")
{
    uint64_t draw = 0;
    if (getrandom(&draw, sizeof draw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof draw)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        draw = static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30 ^
               static_cast<uint64_t>(getpid()) << 40;
    }
    std::array<char, 32> suffix{};
    std::snprintf(suffix.data(), suffix.size(), "%s%016" PRIx64, tag, draw);
    return std::string(path) + suffix.data();
}

// Moves what stands at path aside when it is foreign (and still the entry
// `seen`, when given); true when the caller may look again.  Renamed, not
// removed: a directory of theirs may hold what we cannot remove, and the
// name would stay blocked.
bool move_foreign_aside(const char *path, const struct stat *seen, unsigned rules)
{
    struct stat st {};
    if (lstat(path, &st) != 0)
        return errno == ENOENT;
    if (seen != nullptr && !same_entry(st, *seen))
        return true;
    if (!foreign(st, rules)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
        return false;
    }
    for (int round = 0; round < kReplaceRounds; ++round) {
        const std::string aside = aside_name(path);
        if (renameat2(AT_FDCWD, path, AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == ENOENT)
                return true;  // gone meanwhile
            if (errno != EEXIST)
                return false;
            continue;
        }
        struct stat moved {};
        if (lstat(aside.c_str(), &moved) == 0 && !same_entry(moved, st)) {
            // Put there after our look (another process's fresh entry, say):
            // it goes back.
            renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path, RENAME_NOREPLACE);
            return true;
        }
        log_shared_name("%s of uid %u moved aside to %s\n", path, static_cast<unsigned>(st.st_uid), aside.c_str());
        return true;
    }
    return false;
}

// Shared-name lines held back by this thread, and whether they are being
// logged now.
thread_local int t_log_held = 0;
thread_local bool t_log_saying = false;
thread_local std::vector<std::string> t_held_lines;

// Saying a line may take a semaphore whose lock file must be opened again,
// which may add a line: a few rounds, so that a name refused at every try
// cannot keep it going.
constexpr int kSayRounds = 3;

}  // namespace

bool same_entry(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void log_shared_name(const char *fmt, ...)
{
    std::array<char, 512> line{};
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line.data(), line.size(), fmt, ap);
    va_end(ap);
    if (t_log_held > 0 || t_log_saying)
        t_held_lines.emplace_back(line.data());
    else
        dc_log_msg(kOsError, "%s", line.data());
}

SharedNameLogHeld::SharedNameLogHeld() { ++t_log_held; }

SharedNameLogHeld::~SharedNameLogHeld()
{
    if (--t_log_held > 0 || t_log_saying)
        return;
    t_log_saying = true;
    for (int round = 0; round < kSayRounds && !t_held_lines.empty(); ++round) {
        std::vector<std::string> lines;
        lines.swap(t_held_lines);
        for (const std::string &line : lines)
            dc_log_msg(kOsError, "%s", line.c_str());
    }
    t_held_lines.clear();
    t_log_saying = false;
}

bool platform_account(uid_t *uid, gid_t *gid)
{
    std::array<char, 1024> strings{};
    passwd pw{};
    passwd *found = nullptr;
    if (getpwnam_r(kPlatformAccount, &pw, strings.data(), strings.size(), &found) != 0 || found == nullptr)
        return false;
    *uid = pw.pw_uid;
    *gid = pw.pw_gid;
    return true;
}

bool trusted_owner(uid_t uid, unsigned rules)
{
    uid_t platform = 0;
    gid_t group = 0;
    return uid == 0 || uid == geteuid() || (platform_shares(rules, &platform, &group) && uid == platform);
}

bool written_only_by_trusted(mode_t mode, gid_t gid, unsigned rules)
{
    if ((mode & S_IWOTH) != 0)
        return false;
    uid_t platform = 0;
    gid_t group = 0;
    return (mode & S_IWGRP) == 0 || gid == 0 || gid == getegid() ||
           (platform_shares(rules, &platform, &group) && gid == group);
}

bool trusted_entry(const struct stat &st, mode_t type, unsigned rules)
{
    return (st.st_mode & S_IFMT) == type && !foreign(st, rules);
}

int open_shared_file(const char *path, int flags, mode_t mode, unsigned rules)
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
            if (lstat(path, &st) == 0 && !foreign(st, rules)) {
                errno = err;  // ours, but not a file this user may open
                return -1;
            }
            if (!move_foreign_aside(path, nullptr, rules))
                return -1;
            continue;
        }
        if (fstat(fd, &st) == 0 && trusted_entry(st, S_IFREG, rules)) {
            if (keep_blocking_mode(fd, flags))
                return fd;
            close(fd);
            return -1;
        }
        close(fd);
        if (!move_foreign_aside(path, &st, rules))
            return -1;
    }
    errno = EEXIST;
    return -1;
}

bool make_shared_dir(const char *path, mode_t mode, unsigned rules)
{
    for (int round = 0; round < kReplaceRounds; ++round) {
        if (mkdir(path, mode) == 0)
            return true;
        if (errno != EEXIST)
            return false;
        struct stat st {};
        if (lstat(path, &st) == 0 && trusted_entry(st, S_IFDIR, rules))
            return true;
        if (!move_foreign_aside(path, nullptr, rules))
            return false;
    }
    errno = EEXIST;
    return false;
}

int get_shared_segment(key_t key, size_t size, int mode, const char *name, ForeignSegmentNote note, unsigned rules)
{
    for (int round = 0; round < kReplaceRounds; ++round) {
        const int made = shmget(key, size, IPC_CREAT | IPC_EXCL | mode);
        if (made >= 0 || errno != EEXIST)
            return made;
        const int id = shmget(key, 0, 0);
        shmid_ds ds{};
        if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0) {
            if (errno == ENOENT || errno == EIDRM || (id >= 0 && errno == EINVAL))
                continue;  // removed meanwhile
            return -1;
        }
        // The identifier, not the key again: the key may name a new
        // segment by now.
        const bool trusted = trusted_owner(ds.shm_perm.uid, rules) && trusted_owner(ds.shm_perm.cuid, rules) &&
                             written_only_by_trusted(ds.shm_perm.mode, ds.shm_perm.gid, rules);
        if (trusted && ds.shm_segsz >= size)
            return id;
        if (trusted && (rules & kReplaceSmall) == 0) {
            errno = EINVAL;
            return -1;
        }
        const bool removed = shmctl(id, IPC_RMID, nullptr) == 0 || errno == EINVAL || errno == EIDRM;
        const int err = errno;
        if (note != nullptr)
            note(name, ds, removed);
        if (!removed) {
            errno = err;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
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

namespace {

// How long putting an entry in place goes on while a loop of another user
// keeps changing what stands at the name: a time, not a count of rounds.
constexpr int kPlaceSeconds = 3;

bool place_time_left(const timespec &start)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec - start.tv_sec < kPlaceSeconds;
}

// A name beside `name` in its folder, hard to foresee.
std::string fresh_name(const char *name) { return aside_name(name, ".new-"); }

}  // namespace

SharedFolder::SharedFolder(const char *path) : path_(path) { open_checked(); }

SharedFolder::SharedFolder(const char *path, std::string *name)
{
    const std::string_view whole(path);
    const std::size_t slash = whole.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == whole.size()) {
        errno = EINVAL;
        return;
    }
    path_ = slash == 0 ? "/" : std::string(whole.substr(0, slash));
    *name = std::string(whole.substr(slash + 1));
    open_checked();
}

void SharedFolder::open_checked()
{
    Fd fd(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.ok() || fstat(fd.get(), &st) != 0)
        return;
    // Others may write only where the sticky bit keeps our entries ours.
    const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!S_ISDIR(st.st_mode) || !trusted_owner(st.st_uid) || (others_write && (st.st_mode & S_ISVTX) == 0)) {
        log_shared_name("%s is no folder for shared names (uid %u, mode %o)\n", path_.c_str(),
                        static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
        errno = EPERM;
        return;
    }
    fd_ = std::move(fd);
}

int make_fresh_file(const SharedFolder &folder, const char *name, int flags, mode_t mode, std::string *fresh)
{
    for (;;) {
        *fresh = fresh_name(name);
        const int fd = openat(folder.fd(), fresh->c_str(),
                              (flags & ~O_TRUNC) | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
}

bool make_fresh_dir(const SharedFolder &folder, const char *name, mode_t mode, std::string *fresh)
{
    for (;;) {
        *fresh = fresh_name(name);
        if (mkdirat(folder.fd(), fresh->c_str(), mode) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
}

bool put_in_place(const SharedFolder &folder, const std::string &fresh, const char *name, unsigned rules,
                  bool *existed)
{
    const int dir = folder.fd();
    if (existed != nullptr)
        *existed = false;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        if (renameat2(dir, fresh.c_str(), dir, name, RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EEXIST)
            return false;
        if (renameat2(dir, fresh.c_str(), dir, name, RENAME_EXCHANGE) != 0) {
            if (errno == ENOENT)
                continue;  // gone meanwhile: the name is free again
            return false;
        }
        if (existed != nullptr)
            *existed = true;
        struct stat out {};
        if (fstatat(dir, fresh.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0)
            return true;
        if (!S_ISDIR(out.st_mode) && !foreign(out, rules) && unlinkat(dir, fresh.c_str(), 0) == 0)
            return true;
        log_shared_name("%s/%s of uid %u moved aside to %s/%s\n", folder.path().c_str(), name,
                        static_cast<unsigned>(out.st_uid), folder.path().c_str(), fresh.c_str());
        return true;
    } while (place_time_left(start));
    errno = EAGAIN;
    return false;
}

int put_fresh_file(const char *path, int flags, mode_t mode, bool *existed)
{
    std::string name;
    const SharedFolder folder(path, &name);
    if (!folder.ok())
        return -1;
    std::string fresh;
    Fd fd(make_fresh_file(folder, name.c_str(), flags, mode, &fresh));
    if (!fd.ok())
        return -1;
    if (!put_in_place(folder, fresh, name.c_str(), 0, existed)) {
        const int err = errno;
        unlinkat(folder.fd(), fresh.c_str(), 0);
        errno = err;
        return -1;
    }
    return fd.release();
}

int open_own_at(const SharedFolder &folder, const char *name, int flags)
{
    // Opened without blocking, as a planted FIFO would hold the open
    // forever; truncated only once it proved ours, as a second name could
    // be another file of this user.
    const int fd = openat(folder.fd(), name, (flags & ~(O_CREAT | O_TRUNC)) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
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

int open_made_file(const SharedFolder &folder, const char *name, int made, int flags)
{
    struct stat ours {};
    struct stat there {};
    if (made < 0 || fstat(made, &ours) != 0 || fstatat(folder.fd(), name, &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_entry(ours, there))
        return open_own_at(folder, name, flags);
    Fd fd(fcntl(made, F_DUPFD_CLOEXEC, 0));
    if (!fd.ok() || ((flags & O_TRUNC) != 0 && ftruncate(fd.get(), 0) != 0) || lseek(fd.get(), 0, SEEK_SET) != 0)
        return -1;
    return fd.release();
}

}  // namespace varda
