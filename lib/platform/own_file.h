// Files the library keeps under fixed names in folders every user may write
// to (/tmp, /dev/shm), and System V segments at keys anyone can work out:
// another user can plant a link, a file or a segment of their own under
// such a name, or put one there between our removal and our open.
#pragma once

#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "raii.h"

namespace varda {

// Whether two stat results are of one file.
bool same_entry(const struct stat &a, const struct stat &b);

// How a fixed shared name is held: 0, or these bits.
enum SharedNameRule : unsigned {
    // The platform account's entries count as ours: the names it shares
    // with root by design (kmenu runs as that account).
    kSharedWithPlatform = 1u,
    // A file with a second name is not ours: the file is to be given away,
    // and the other name could be any file of the same owner.
    kOneName = 2u,
    // A System V segment of ours that is too small is made afresh, not
    // refused: each process works out what it holds again.
    kReplaceSmall = 4u,
};

// The platform account, and its user and group; false when it does not
// exist.
inline constexpr const char *kPlatformAccount = "varidev8";
bool platform_account(uid_t *uid, gid_t *gid);

// Whether what stands under a fixed name that other users reach (/tmp, the
// System V key space) may be used: made by root or by this effective user
// (or, with kSharedWithPlatform, the platform account), and writable by
// nobody else (group write only for those owners' groups).
bool trusted_owner(uid_t uid, unsigned rules = 0);
bool written_only_by_trusted(mode_t mode, gid_t gid, unsigned rules = 0);

// The same for what lstat or fstat found there, also of file type `type`
// (S_IFREG, S_IFDIR) and, with kOneName, with no other name.
bool trusted_entry(const struct stat &st, mode_t type, unsigned rules = 0);

// Logs a line about a fixed shared name (another user's entry moved aside,
// a name refused).
void log_shared_name(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// While one lives, this thread's shared-name lines wait; the outermost one
// logs them when it ends.  A semaphore take that opens a lock file holds
// the in-process semaphore meanwhile, and a line logged there may need
// that very semaphore (a log area's): it would wait for itself.
class SharedNameLogHeld {
public:
    SharedNameLogHeld();
    ~SharedNameLogHeld();
    SharedNameLogHeld(const SharedNameLogHeld &) = delete;
    SharedNameLogHeld &operator=(const SharedNameLogHeld &) = delete;
};

// Opens the file at the fixed shared name `path` with `flags` (an access
// mode and O_CLOEXEC, say), making it with `mode` when missing.  What
// another user put there (a link, a file, FIFO or directory of theirs or
// that others may write; with kOneName also a file with a second name) is
// moved aside to a fresh name in the same folder, logged, and the file
// made afresh with O_EXCL.  A second name on a file of our own is no
// reason: only its inode is used, and nobody else may open it.  The
// descriptor, or -1 with errno (EPERM when that entry cannot be moved,
// EEXIST when an entry of our own is no plain file).
int open_shared_file(const char *path, int flags, mode_t mode, unsigned rules = 0);

// Makes the directory at the fixed shared name `path` with `mode` when
// missing.  What another user put there is moved aside as above, whatever
// it holds, and the directory made afresh; false with errno otherwise
// (EEXIST for a file of our own).
bool make_shared_dir(const char *path, mode_t mode, unsigned rules = 0);

// Told of a System V segment of another user at a shared key (or one too
// small to use) and whether it could be removed.
using ForeignSegmentNote = void (*)(const char *name, const struct shmid_ds &seen, bool removed);

// The System V segment at the shared key `key` (named `name` in notes) of
// at least `size` bytes: used when made and owned by a trusted owner (see
// trusted_owner) and writable by nobody else, otherwise removed and made
// afresh with IPC_EXCL and `mode`.  A trusted segment that is too small is
// refused (EINVAL), or with kReplaceSmall removed like a foreign one.  The
// identifier, or -1 with errno.
int get_shared_segment(key_t key, size_t size, int mode, const char *name, ForeignSegmentNote note,
                       unsigned rules = 0);

// A folder that holds fixed shared names, opened once without following a
// link and checked on its descriptor: a directory of root or this user
// that others may write only with the sticky bit on, so that what we put
// in it stays there.  Every open, creation, move and removal of a name in
// it is relative to this descriptor; the path is kept for log lines.
class SharedFolder {
public:
    // The folder at `path`; not ok() (errno set, EPERM when untrusted)
    // when it cannot be opened or trusted.
    explicit SharedFolder(const char *path);
    // The folder of the file at `path`, whose last component goes to
    // `name`.
    SharedFolder(const char *path, std::string *name);
    bool ok() const { return fd_.ok(); }
    int fd() const { return fd_.get(); }
    const std::string &path() const { return path_; }

private:
    void open_checked();
    Fd fd_;
    std::string path_;
};

// A new file in `folder` under an unforeseeable name beside `name`, open
// with `flags` (an access mode and O_CLOEXEC, say) and made with `mode`;
// the name goes to `fresh`.  The descriptor, or -1 with errno.
int make_fresh_file(const SharedFolder &folder, const char *name, int flags, mode_t mode, std::string *fresh);

// The same for a directory; false with errno.
bool make_fresh_dir(const SharedFolder &folder, const char *name, mode_t mode, std::string *fresh);

// Puts the fresh entry `fresh` in place at `name` with one rename, so the
// name is never free: where it is empty without replacing anything, else
// exchanged with what stands there, which then lies at `fresh`.  What came
// out is removed when it is a file of a trusted owner (see trusted_owner,
// with `rules`), else left there, aside, and logged: another user's entry
// is never used and never removed.  `existed` (may be null) tells whether
// something stood there.  False with errno when the entry could not be
// put in place (it stays at `fresh` for the caller).
bool put_in_place(const SharedFolder &folder, const std::string &fresh, const char *name, unsigned rules = 0,
                  bool *existed = nullptr);

// A new empty file put in place at `path` at once, for a file written
// after it holds its name: in a sticky folder nobody else can move or
// replace it there.  The descriptor (with `flags`), or -1 with errno.
int put_fresh_file(const char *path, int flags, mode_t mode, bool *existed = nullptr);

// Opens the file at `name` in `folder` only when it is a regular file of
// this effective user with no other name: for a file that a peer wrote by
// its path.  No link is followed, the open never blocks, and O_TRUNC is
// applied only once the file proved ours.  The descriptor, or -1 (EPERM
// when it is not ours).
int open_own_at(const SharedFolder &folder, const char *name, int flags);

// The file at `name` in `folder` read back through `made`, the descriptor
// that made it: a duplicate of it at its start (emptied with O_TRUNC) while
// the name still leads to that file; else, as a peer may have made the
// file again by its path, open_own_at(folder, name, flags).  -1 otherwise.
int open_made_file(const SharedFolder &folder, const char *name, int made, int flags);

// Opens the absolute path `path` without following a symbolic link in any
// of its components (openat2 with RESOLVE_NO_SYMLINKS where the kernel has
// it, else a walk with O_NOFOLLOW on each component), so that a component
// swapped for a link after the path was checked is refused.  Never blocks
// in the open (O_NONBLOCK is added and cleared again).  The descriptor, or
// -1 with errno set (ELOOP or ENOTDIR for a link).
int open_without_links(const char *path, int flags);

}  // namespace varda
