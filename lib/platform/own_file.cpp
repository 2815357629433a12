#include "own_file.h"

#include "raii.h"
#include "shared_names.h"

#include <varda/log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/shm.h>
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

// The folder at `path`, opened with O_PATH (working in a folder needs no
// more than passing through it did) and no link in any component.
int open_folder_without_links(const char *path)
{
    const int wanted = O_PATH | O_DIRECTORY | O_CLOEXEC;
    const int fd = openat2_without_links(path, wanted);
    return fd < 0 && (errno == ENOSYS || errno == EPERM) ? walk_without_links(path, wanted) : fd;
}

constexpr dc_log_id kOsError = 0x100001;

// The platform account, when the rules share the name with it and it
// exists.  Looked up only for an entry of neither root nor us.
bool platform_shares(unsigned rules, uid_t *uid, gid_t *gid)
{
    return (rules & kSharedWithPlatform) != 0 && platform_account(uid, gid);
}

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

uint64_t draw_name()
{
    uint64_t draw = 0;
    if (getrandom(&draw, sizeof draw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof draw)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        draw = static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30 ^
               static_cast<uint64_t>(getpid()) << 40;
    }
    return draw;
}

// A name beside `name`, hard to foresee: another user who puts something
// there first only makes us draw again.  A fresh entry is made at
// ".<name>.<draw>", a moved-aside one goes to "<name>.moved-<draw>".
std::string drawn_name(const char *before, const char *name, const char *after)
{
    std::array<char, 24> draw{};
    std::snprintf(draw.data(), draw.size(), "%016" PRIx64, draw_name());
    return before + std::string(name) + after + draw.data();
}

std::string fresh_name(const char *name) { return drawn_name(".", name, "."); }

// The path of `name` in the folder at `folder`.
std::string joined(std::string_view folder, std::string_view name)
{
    return std::string(folder == "/" ? "" : folder).append("/").append(name);
}

// A folder's own trust: its owner trusted, and nobody else may write it,
// or others may only add entries of their own.
bool trusted_dir(const struct stat &st, unsigned rules)
{
    return S_ISDIR(st.st_mode) && trusted_owner(st.st_uid, rules) &&
           (written_only_by_trusted(st.st_mode, st.st_gid, rules) || (st.st_mode & S_ISVTX) != 0);
}

// The last component of `path` and the folder before it ("/" for "/x").
bool split_path(const char *path, std::string *dir, std::string *name)
{
    const std::string_view p(path);
    const std::size_t slash = p.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == p.size()) {
        errno = EINVAL;
        return false;
    }
    *dir = slash == 0 ? std::string("/") : std::string(p.substr(0, slash));
    *name = std::string(p.substr(slash + 1));
    return true;
}

// Moves the entry `fresh` of `dir`, which came out of an exchange at
// `name`, aside beside the name: removed, a folder of theirs could hold
// what we cannot remove, and their file is theirs.  Returns where it went.
std::string move_aside(const SharedDir &dir, const char *fresh, const char *name)
{
    for (int draw = 0; draw < 4; ++draw) {
        const std::string aside = drawn_name("", name, ".moved-");
        if (renameat2(dir.fd(), fresh, dir.fd(), aside.c_str(), RENAME_NOREPLACE) == 0)
            return dir.path_of(aside.c_str());
    }
    return dir.path_of(fresh);
}

// Says what came out of an exchange at `name` of `dir` and was another
// user's, once it is aside.
void log_moved(const SharedDir &dir, const char *fresh, const char *name, const struct stat &st)
{
    const std::string aside = move_aside(dir, fresh, name);
    log_shared_name("%s of uid %u moved aside to %s\n", dir.path_of(name).c_str(), static_cast<unsigned>(st.st_uid),
                    aside.c_str());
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

namespace {

// A group whose members may share what root or we hold: root's, ours, or
// the platform account's where the rules share the name with it.
bool trusted_group(gid_t gid, unsigned rules)
{
    uid_t platform = 0;
    gid_t group = 0;
    return gid == 0 || gid == getegid() || (platform_shares(rules, &platform, &group) && gid == group);
}

}  // namespace

bool written_only_by_trusted(mode_t mode, gid_t gid, unsigned rules)
{
    if ((mode & S_IWOTH) != 0)
        return false;
    return (mode & S_IWGRP) == 0 || trusted_group(gid, rules);
}

bool trusted_entry(const struct stat &st, mode_t type, unsigned rules)
{
    return (st.st_mode & S_IFMT) == type && !foreign(st, rules);
}

PlantDeadline::PlantDeadline(long ms)
{
    clock_gettime(CLOCK_MONOTONIC, &end_);
    end_.tv_sec += ms / 1000;
    end_.tv_nsec += (ms % 1000) * 1000000L;
    if (end_.tv_nsec >= 1000000000L) {
        end_.tv_sec += 1;
        end_.tv_nsec -= 1000000000L;
    }
}

bool PlantDeadline::passed() const
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > end_.tv_sec || (now.tv_sec == end_.tv_sec && now.tv_nsec >= end_.tv_nsec);
}

SharedDir::~SharedDir()
{
    if (fd_ >= 0)
        close(fd_);
}

SharedDir::SharedDir(SharedDir &&o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }

SharedDir &SharedDir::operator=(SharedDir &&o) noexcept
{
    if (this != &o) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        o.fd_ = -1;
    }
    return *this;
}

int SharedDir::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

std::string SharedDir::path_of(const char *name) const
{
    return joined(path_, name);
}

bool SharedDir::open(const char *path, unsigned rules)
{
    const int fd = open_folder_without_links(path);
    if (fd < 0)
        return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !trusted_dir(st, rules)) {
        close(fd);
        errno = EPERM;
        return false;
    }
    *this = SharedDir();
    fd_ = fd;
    path_ = path;
    return true;
}

namespace {

// Takes flock's lock on `fd`, again after a signal.
int flock_again(int fd, int op)
{
    int rc;
    do {
        rc = flock(fd, op);
    } while (rc == -1 && errno == EINTR);
    return rc;
}

// What put_in_place did.
enum class Put {
    kPlaced,  // ours is at the name now
    kAgain,   // the name changed since the look: ours is dropped, look again
    kFailed,  // errno tells
};

// Puts the entry `fresh` (made by this process in `dir`, `mine` its stat)
// at `name`, where the look found `seen` (null: nothing), with one rename:
// RENAME_NOREPLACE where it was free, RENAME_EXCHANGE against what stood
// there, so that the name is never free.  Called under the placement lock:
// no process whose entries count as ours places the name meanwhile, so what
// comes out is what the look found (removed when ours: replaced) or a plant
// another user made since (moved aside, and logged).
Put put_in_place(const SharedDir &dir, const char *fresh, const char *name, const struct stat &mine, unsigned rules,
                 const struct stat *seen)
{
    const int d = dir.fd();
    const auto drop_mine = [&] { unlinkat(d, fresh, S_ISDIR(mine.st_mode) ? AT_REMOVEDIR : 0); };
    if (renameat2(d, fresh, d, name, seen == nullptr ? RENAME_NOREPLACE : RENAME_EXCHANGE) != 0) {
        const int err = errno;
        drop_mine();
        errno = err;
        return err == EEXIST || err == ENOENT ? Put::kAgain : Put::kFailed;  // a plant came or went
    }
    struct stat out {};
    if (seen == nullptr || fstatat(d, fresh, &out, AT_SYMLINK_NOFOLLOW) != 0)
        return Put::kPlaced;
    if (foreign(out, rules)) {
        log_moved(dir, fresh, name, out);
    } else if (same_entry(out, *seen)) {
        if (unlinkat(d, fresh, S_ISDIR(out.st_mode) ? AT_REMOVEDIR : 0) != 0)
            log_moved(dir, fresh, name, out);  // a folder of ours that is not empty
    } else if (renameat2(d, fresh, d, name, RENAME_EXCHANGE) == 0) {
        // Another entry of ours than the one looked at: only a process that
        // root never trusts here places without the lock (see NameLock), and
        // it crossed one of its own peers.  Theirs goes back.
        if (fstatat(d, fresh, &out, AT_SYMLINK_NOFOLLOW) == 0 && same_entry(out, mine))
            drop_mine();
        return Put::kAgain;
    }
    return Put::kPlaced;
}

// A lock folder's own trust: root's, nobody reaches it whom its `mode`
// keeps out, and nobody else may write it but the group `group` (none: -1).
bool sound_lock_dir(const struct stat &st, mode_t mode, gid_t group)
{
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IRWXG | S_IRWXO) & ~mode) == 0 &&
           (st.st_mode & S_IWOTH) == 0 && ((st.st_mode & S_IWGRP) == 0 || st.st_gid == group);
}

// Says why the lock folder `shown` failed, with the cause; errno is kept.
int lock_dir_failed(const std::string &shown, const char *what, const char *more = "")
{
    const int err = errno;
    log_shared_name("%s: %s (%d, %s)%s\n", shown.c_str(), what, err, std::strerror(err), more);
    errno = err;
    return -1;
}

// Makes the lock folder `name` in `parent` with `mode` in `group`: under a
// fresh name, put in place whole with one rename.  True also where a
// peer's came first.
bool make_lock_dir(int parent, const char *name, mode_t mode, gid_t group)
{
    const std::string fresh = fresh_name(name);
    if (mkdirat(parent, fresh.c_str(), 0700) != 0)
        return false;
    if (fchownat(parent, fresh.c_str(), 0, group, AT_SYMLINK_NOFOLLOW) != 0 ||
        fchmodat(parent, fresh.c_str(), mode, 0) != 0 ||
        (renameat2(parent, fresh.c_str(), parent, name, RENAME_NOREPLACE) != 0 && errno != EEXIST)) {
        const int err = errno;
        unlinkat(parent, fresh.c_str(), AT_REMOVEDIR);
        errno = err;
        return false;
    }
    unlinkat(parent, fresh.c_str(), AT_REMOVEDIR);  // there still when a peer's came first
    return true;
}

// Opens the lock folder `name` in `parent` (`shown` for log lines), root
// making it with `mode` in `group` where it is missing.  Each failure is
// said once, with its cause.
int open_lock_dir(int parent, const char *name, const std::string &shown, mode_t mode, gid_t group)
{
    for (int round = 0; round < 2; ++round) {
        Fd fd(openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (fd.ok()) {
            if (fstat(fd.get(), &st) != 0)
                return lock_dir_failed(shown, "cannot be looked at");
            if (sound_lock_dir(st, mode, group))
                return fd.release();
            log_shared_name("%s: uid %u, mode 0%o: another user's or open to others, refused\n", shown.c_str(),
                            static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
            errno = EPERM;
            return -1;
        }
        if (errno != ENOENT || geteuid() != 0)
            return lock_dir_failed(shown, "cannot be opened", errno == ENOENT ? ", and only root makes it" : "");
        if (!make_lock_dir(parent, name, mode, group))
            return lock_dir_failed(shown, "cannot be made");
    }
    errno = EAGAIN;
    return lock_dir_failed(shown, "taken away as soon as made");
}

// Whether a lock file is sound: a plain file of ours with one name (a
// second could be another lock, held by this very process), that nobody
// else may open (whoever could open it could hold it).
bool sound_lock_file(const struct stat &st, unsigned rules)
{
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && trusted_owner(st.st_uid, rules) &&
           (st.st_mode & S_IRWXO) == 0 && ((st.st_mode & S_IRWXG) == 0 || trusted_group(st.st_gid, rules));
}

// Whether `name` in the folder `dfd` still leads to the file of `held`.
bool still_named_at(int dfd, const char *name, const struct stat &held)
{
    struct stat named {};
    return fstatat(dfd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_entry(held, named);
}

// Whether this process's entries at a name of `rules` count as ours to
// root: root's own, and the platform account's at a name shared with it.
// Only such a process places under the lock.
bool root_peer(unsigned rules)
{
    uid_t platform = 0;
    gid_t group = 0;
    return geteuid() == 0 || (platform_shares(rules, &platform, &group) && geteuid() == platform);
}

// The lock folder of names of `rules`.
const shared_names::Name &lock_folder_of(unsigned rules)
{
    return (rules & kSharedWithPlatform) != 0 ? shared_names::kSharedLockFolder : shared_names::kRootLockFolder;
}

// The path of a fixed name, for log lines.
std::string full_path(const shared_names::Name &name) { return joined(name.folder, name.name); }

}  // namespace

int open_lock_folder(unsigned rules)
{
    namespace names = shared_names;
    constexpr gid_t kNoGroup = static_cast<gid_t>(-1);
    const Fd slash(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!slash.ok() || fstat(slash.get(), &st) != 0 || !sound_lock_dir(st, 0755, kNoGroup)) {
        log_shared_name("/: not root's alone, refused\n");
        errno = EPERM;
        return -1;
    }
    const Fd run(open_lock_dir(slash.get(), names::kRunFolder.name, full_path(names::kRunFolder), 0755, kNoGroup));
    if (!run.ok())
        return -1;
    const Fd top(open_lock_dir(run.get(), names::kLockFolder.name, full_path(names::kLockFolder), 0755, kNoGroup));
    if (!top.ok())
        return -1;
    const names::Name &folder = lock_folder_of(rules);
    uid_t platform = 0;
    gid_t group = 0;
    // In the platform account's group, which shares its new entries
    // (setgid); where there is no such account, root's alone.
    const bool account = (rules & kSharedWithPlatform) != 0 && platform_account(&platform, &group);
    return open_lock_dir(top.get(), folder.name, full_path(folder), account ? 02770 : 0700,
                         account ? group : kNoGroup);
}

NameLock::~NameLock()
{
    // Unlocked, not only closed: a child forked meanwhile by another
    // thread shares the description, and would hold the lock for its life.
    if (fd_ >= 0) {
        flock(fd_, LOCK_UN);
        close(fd_);
    }
}

bool NameLock::take_key(const char *key_name, unsigned rules)
{
    return take(std::string(key_name).append(shared_names::kKeyLockSuffix).c_str(), rules);
}

bool NameLock::take(const char *lock_name, unsigned rules)
{
    if (!root_peer(rules))
        return true;
    const Fd dir(open_lock_folder(rules));
    if (!dir.ok())
        return false;
    const mode_t mode = (rules & kSharedWithPlatform) != 0 ? 0660 : 0600;
    Fd fd(openat(dir.get(), lock_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok() && errno == ENOENT) {
        // Made whole under a fresh name, then put in place; one a peer put
        // there first is used.
        const std::string fresh = fresh_name(lock_name);
        fd.reset(openat(dir.get(), fresh.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd.ok())
            return false;
        const bool placed =
            fchmod(fd.get(), mode) == 0 && renameat2(dir.get(), fresh.c_str(), dir.get(), lock_name, RENAME_NOREPLACE) == 0;
        const int err = errno;
        if (!placed) {
            unlinkat(dir.get(), fresh.c_str(), 0);
            if (err != EEXIST) {
                errno = err;
                return false;
            }
            fd.reset(openat(dir.get(), lock_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        }
    }
    struct stat st {};
    if (!fd.ok() || fstat(fd.get(), &st) != 0)
        return false;
    // Waited for without bound: only those it is sound for can hold it.
    const bool sound = sound_lock_file(st, rules);
    if (sound && flock_again(fd.get(), LOCK_EX) == 0) {
        if (fstat(fd.get(), &st) == 0 && sound_lock_file(st, rules) && still_named_at(dir.get(), lock_name, st)) {
            fd_ = fd.release();
            return true;
        }
        flock(fd.get(), LOCK_UN);
    } else if (sound) {
        return false;
    }
    const std::string folder = full_path(lock_folder_of(rules));
    log_shared_name("%s/%s: mode 0%o of uid %u, %u name(s): not a lock of ours alone, refused\n", folder.c_str(),
                    lock_name, static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid),
                    static_cast<unsigned>(st.st_nlink));
    errno = EPERM;
    return false;
}

namespace {

// A folder made under the fresh name `fresh` of `dfd` with `mode` and
// opened with `flags`; removed again where it cannot be opened.
int make_dir_at(int dfd, const char *fresh, mode_t mode, int flags)
{
    if (mkdirat(dfd, fresh, mode) != 0)
        return -1;
    const int fd = openat(dfd, fresh, flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        unlinkat(dfd, fresh, AT_REMOVEDIR);
        errno = err;
    }
    return fd;
}

// Opens what stands at `name` of `dir` with `flags` where it is an entry
// of ours of the type `type` (0: none is used) other than `replace`; else
// puts there a fresh entry that `make` makes (its descriptor, made at the
// fresh name it is given) and returns that.  The look and the put are one
// step under the placement lock, taken again where another user's plant
// came or went since the look, until the deadline.  `existed` (may be
// null) tells whether anything stood there.  The descriptor, or -1 with
// errno (EISDIR: a folder of ours where a file is wanted; EEXIST: another
// entry of ours of another type).
template <class Make>
int place(const SharedDir &dir, const char *name, unsigned rules, mode_t type, int flags, const struct stat *replace,
          bool *existed, Make make)
{
    NameLock lock;
    if (!lock.take(shared_names::kPlaceLock.name, rules))
        return -1;
    const int dfd = dir.fd();
    const PlantDeadline deadline;
    while (!deadline.passed()) {
        struct stat st {};
        const bool found = fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!found && errno != ENOENT)
            return -1;
        if (found && type != 0 && !foreign(st, rules) && (replace == nullptr || !same_entry(st, *replace))) {
            if ((st.st_mode & S_IFMT) != type) {
                errno = type == S_IFREG && S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
                return -1;
            }
            Fd fd(openat(dfd, name, flags | O_NOFOLLOW));
            struct stat opened {};
            if (fd.ok() && fstat(fd.get(), &opened) == 0 && same_entry(opened, st))
                return fd.release();
            // Another entry there since the look (the platform account may
            // change its own without the lock): look again.
            if (!fd.ok() && errno != ENOENT && errno != ELOOP && errno != ENOTDIR && errno != EISDIR && errno != ENXIO)
                return -1;
            continue;
        }
        const std::string fresh = fresh_name(name);
        Fd made(make(fresh.c_str()));
        struct stat mine {};
        if (!made.ok() && errno == EEXIST)
            continue;
        if (!made.ok())
            return -1;
        if (fstat(made.get(), &mine) != 0) {
            const int err = errno;
            if (unlinkat(dfd, fresh.c_str(), 0) != 0)
                unlinkat(dfd, fresh.c_str(), AT_REMOVEDIR);
            errno = err;
            return -1;
        }
        switch (put_in_place(dir, fresh.c_str(), name, mine, rules, found ? &st : nullptr)) {
        case Put::kPlaced:
            if (existed != nullptr)
                *existed = found;
            return made.release();
        case Put::kFailed:
            return -1;
        case Put::kAgain:
            break;
        }
    }
    errno = EAGAIN;
    return -1;
}

}  // namespace

bool SharedDir::open_dir(const char *name, mode_t mode, unsigned rules, SharedDir &sub) const
{
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    const int fd = place(*this, name, rules, S_IFDIR, kFlags, nullptr, nullptr,
                         [&](const char *fresh) { return make_dir_at(fd_, fresh, mode, kFlags); });
    if (fd < 0)
        return false;
    sub = SharedDir();
    sub.fd_ = fd;
    sub.path_ = path_of(name);
    return true;
}

int SharedDir::open_file(const char *name, int flags, mode_t mode, unsigned rules, const struct stat *replace) const
{
    // Without blocking: a planted FIFO would hold the open forever.
    const int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    Fd fd(place(*this, name, rules, S_IFREG, base, replace, nullptr,
                [&](const char *fresh) { return openat(fd_, fresh, base | O_CREAT | O_EXCL, mode); }));
    return fd.ok() && keep_blocking_mode(fd.get(), flags) ? fd.release() : -1;
}

bool SharedDir::still_named(const char *name, int fd) const
{
    struct stat held {};
    return fstat(fd, &held) == 0 && still_named_at(fd_, name, held);
}

namespace {

// The record at the end of a segment made for a key file; its magic is
// written last.
struct SegmentRecord {
    uint64_t magic;
    uint64_t dev;
    uint64_t ino;
    uint64_t kind;
    uint64_t a;
    uint64_t b;
    uint64_t size;
};
constexpr uint64_t kSegmentMagic = 0x47455341'44524156ull;

std::size_t segment_bytes(std::size_t size) { return (size + 7) / 8 * 8 + sizeof(SegmentRecord); }

SegmentRecord *record_in(void *addr, std::size_t segsz)
{
    return reinterpret_cast<SegmentRecord *>(static_cast<char *>(addr) + segsz - sizeof(SegmentRecord));
}

// Makes the segment at `key` with IPC_EXCL, attached, its record written.
bool make_segment(key_t key, const SegmentRequest &req, const SegmentRecord &want, KeyedSegment *out)
{
    const std::size_t bytes = segment_bytes(req.size);
    const int id = shmget(key, bytes, IPC_CREAT | IPC_EXCL | req.shm_mode);
    if (id < 0)
        return false;
    void *addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void *>(-1)) {
        const int err = errno;
        shmctl(id, IPC_RMID, nullptr);
        errno = err;
        return false;
    }
    SegmentRecord *rec = record_in(addr, bytes);
    *rec = want;
    rec->magic = 0;
    __atomic_store_n(&rec->magic, kSegmentMagic, __ATOMIC_RELEASE);
    *out = KeyedSegment{id, addr};
    return true;
}

enum class Found { kAttached, kAnother, kFailed, kAgain };

// A trusted owner's segment `id`: attached when its record is `want`.
Found check_trusted(int id, const shmid_ds &ds, const SegmentRequest &req, const SegmentRecord &want,
                    KeyedSegment *out)
{
    if (ds.shm_segsz < sizeof(SegmentRecord))
        return Found::kAnother;  // no room for a record: not one made for a key file
    void *addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void *>(-1))
        return errno == EINVAL || errno == EIDRM ? Found::kAgain : Found::kFailed;
    // Judged at once: its maker held the key's lock until the record was
    // written, so a segment without one is no live peer's in the making.
    const SegmentRecord *rec = record_in(addr, ds.shm_segsz);
    const bool same = __atomic_load_n(&rec->magic, __ATOMIC_ACQUIRE) == kSegmentMagic && rec->dev == want.dev &&
                      rec->ino == want.ino && rec->kind == want.kind && rec->a == want.a && rec->b == want.b;
    if (!same) {
        shmdt(addr);
        return Found::kAnother;
    }
    if (rec->size < req.size || ds.shm_segsz - sizeof(SegmentRecord) < req.size) {
        shmdt(addr);
        if ((req.rules & kReplaceSmall) == 0) {
            errno = EINVAL;
            return Found::kFailed;
        }
        shmctl(id, IPC_RMID, nullptr);
        return Found::kAgain;
    }
    *out = KeyedSegment{id, addr};
    return Found::kAttached;
}

// The segment at `key` for the key file `name` (for notes).
Found find_segment(key_t key, const char *name, const SegmentRequest &req, const SegmentRecord &want,
                   KeyedSegment *out)
{
    const PlantDeadline deadline;
    while (!deadline.passed()) {
        if (make_segment(key, req, want, out))
            return Found::kAttached;
        if (errno != EEXIST)
            return Found::kFailed;
        const int id = shmget(key, 0, 0);
        shmid_ds ds{};
        if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0) {
            if (errno == ENOENT || errno == EIDRM || (id >= 0 && errno == EINVAL))
                continue;  // removed meanwhile
            return Found::kFailed;
        }
        // The identifier, not the key again: the key may name a new
        // segment by now.
        const unsigned rules = req.rules;
        const bool trusted = trusted_owner(ds.shm_perm.uid, rules) && trusted_owner(ds.shm_perm.cuid, rules) &&
                             written_only_by_trusted(ds.shm_perm.mode, ds.shm_perm.gid, rules);
        if (trusted) {
            const Found found = check_trusted(id, ds, req, want, out);
            if (found != Found::kAgain)
                return found;
            continue;
        }
        // Removed and made again back to back, told only after: the key is
        // free for as short a time as can be.
        const bool removed = shmctl(id, IPC_RMID, nullptr) == 0 || errno == EINVAL || errno == EIDRM;
        const int err = errno;
        const bool made = removed && make_segment(key, req, want, out);
        if (req.note != nullptr)
            req.note(name, ds, removed);
        if (made)
            return Found::kAttached;
        if (!removed) {
            errno = err;
            return Found::kFailed;
        }
    }
    errno = EAGAIN;
    return Found::kFailed;
}

}  // namespace

key_t key_of(const struct stat &st, int project)
{
    return static_cast<key_t>((st.st_ino & 0xffffu) | ((st.st_dev & 0xffu) << 16) |
                              ((static_cast<unsigned>(project) & 0xffu) << 24));
}

bool attach_keyed_segment(const SharedDir &dir, const char *name, const SegmentRequest &req, KeyedSegment *out)
{
    // From the first look at the key file to the segment's record: no peer
    // keeps a key file that this one replaces, nor judges this one's
    // segment before its record is there.
    NameLock lock;
    if (!lock.take_key(name, req.rules))
        return false;
    const std::string shown = dir.path_of(name);
    const PlantDeadline deadline;
    struct stat old {};
    const struct stat *replace = nullptr;
    while (!deadline.passed()) {
        Fd fd(dir.open_file(name, O_RDWR | O_CLOEXEC, req.file_mode, req.rules, replace));
        struct stat st {};
        if (!fd.ok() || fstat(fd.get(), &st) != 0)
            return false;
        if (req.on_key_file != nullptr)
            req.on_key_file(fd.get(), st);
        const SegmentRecord want{kSegmentMagic, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                                 req.tag.kind, req.tag.a, req.tag.b, req.size};
        switch (find_segment(key_of(st, req.project), shown.c_str(), req, want, out)) {
        case Found::kAttached:
            return true;
        case Found::kFailed:
        case Found::kAgain:
            return false;
        case Found::kAnother:
            log_shared_name("%s: its key names a segment of another key file, made afresh\n", shown.c_str());
            old = st;
            replace = &old;
            break;
        }
    }
    errno = EAGAIN;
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

bool open_folder_of(const char *path, SharedDir &dir, std::string *name, unsigned rules)
{
    std::string folder;
    return split_path(path, &folder, name) && dir.open(folder.c_str(), rules);
}

int put_fresh_file(const SharedDir &dir, const char *name, int flags, mode_t mode, unsigned rules, bool *existed)
{
    const int open_flags = (flags & ~O_TRUNC) | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY;
    return place(dir, name, rules, 0, 0, nullptr, existed,
                 [&](const char *fresh) { return openat(dir.fd(), fresh, open_flags, mode); });
}

int put_fresh_file(const char *path, int flags, mode_t mode, bool *existed)
{
    SharedDir dir;
    std::string name;
    return open_folder_of(path, dir, &name) ? put_fresh_file(dir, name.c_str(), flags, mode, 0, existed) : -1;
}

bool put_fresh_dir(const SharedDir &dir, const char *name, mode_t mode, unsigned rules)
{
    const Fd made(place(dir, name, rules, 0, 0, nullptr, nullptr,
                        [&](const char *fresh) { return make_dir_at(dir.fd(), fresh, mode, O_RDONLY); }));
    return made.ok();
}

int open_own_at(const SharedDir &dir, const char *name, int flags)
{
    // Opened without blocking, as a planted FIFO would hold the open
    // forever; truncated only once it proved ours, as a second name could
    // be another file of this user.
    const int fd = openat(dir.fd(), name, (flags & ~(O_CREAT | O_TRUNC)) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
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

int open_made_file(const SharedDir &dir, const char *name, int made, int flags)
{
    if (made < 0 || !dir.still_named(name, made))
        return open_own_at(dir, name, flags);
    // An open of its own, not a duplicate: a duplicate shares its position
    // with `made` and with whatever still writes through a copy of it.  The
    // process's link to `made` leads to that file by no name anyone else
    // can change; what it opened is taken only when it is that very file,
    // and emptied only then.  Without /proc, nothing is opened.
    std::array<char, 32> link{};
    std::snprintf(link.data(), link.size(), "/proc/self/fd/%d", made);
    Fd fd(open(link.data(), (flags & ~(O_CREAT | O_TRUNC | O_NOFOLLOW)) | O_NONBLOCK | O_NOCTTY));
    struct stat held {}, opened {};
    if (!fd.ok() || fstat(made, &held) != 0 || fstat(fd.get(), &opened) != 0)
        return -1;
    if (!same_entry(held, opened)) {
        errno = EPERM;
        return -1;
    }
    if (((flags & O_TRUNC) != 0 && ftruncate(fd.get(), 0) != 0) || !keep_blocking_mode(fd.get(), flags))
        return -1;
    return fd.release();
}

}  // namespace varda
