// Files the library keeps under fixed names in folders every user may write
// to (/tmp, /dev/shm), and System V segments at keys anyone can work out:
// another user can plant a link, a file or a segment of their own under
// such a name, or put one there between our removal and our open.
#pragma once

#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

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

// Creates `path` afresh with `flags` (an access mode and O_CLOEXEC, say):
// whatever stands there is unlinked first (a link itself, never what it
// points at), then the file is made with O_CREAT | O_EXCL | O_NOFOLLOW, so
// it is new and ours or the call fails.  `existed` (may be null) tells
// whether something stood there.  The descriptor, or -1.
int create_fresh(const char *path, int flags, mode_t mode, bool *existed = nullptr);

// Opens `path` only when it is still the file create_fresh made: no link
// followed, a regular file of this effective user with no other name.
// The descriptor, or -1.
int open_own(const char *path, int flags);

// Opens the absolute path `path` without following a symbolic link in any
// of its components (openat2 with RESOLVE_NO_SYMLINKS where the kernel has
// it, else a walk with O_NOFOLLOW on each component), so that a component
// swapped for a link after the path was checked is refused.  Never blocks
// in the open (O_NONBLOCK is added and cleared again).  The descriptor, or
// -1 with errno set (ELOOP or ENOTDIR for a link).
int open_without_links(const char *path, int flags);

}  // namespace varda
