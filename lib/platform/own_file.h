// Files the library keeps under fixed names in folders every user may write
// to (/tmp, /dev/shm): another user can plant a link or a file of their own
// under such a name, or put one there between our removal and our open.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace varda {

// Whether two stat results are of one file.
bool same_entry(const struct stat &a, const struct stat &b);

// Whether what stands under a fixed name that other users reach (/tmp, the
// System V key space) may be used: made by root or by this effective user,
// and writable by nobody else (group write only for root's group or ours).
bool trusted_owner(uid_t uid);
bool written_only_by_trusted(mode_t mode, gid_t gid);

// The same for what lstat or fstat found there, also of file type `type`
// (S_IFREG, S_IFDIR) and, unless a directory, with no other name.
bool trusted_entry(const struct stat &st, mode_t type);

// Opens the file at the fixed shared name `path` with `flags` (an access
// mode and O_CLOEXEC, say), making it with `mode` when missing.  What
// another user put there (a link, a file or FIFO of theirs or that others
// may write, a file with a second name) is removed and the file made afresh
// with O_EXCL.  The descriptor, or -1 with errno (EPERM when that entry
// cannot be removed, EEXIST when an entry of our own is no plain file).
int open_shared_file(const char *path, int flags, mode_t mode);

// Makes the directory at the fixed shared name `path` with `mode` when
// missing.  What another user put there is removed when that is safe (a
// link, a file, a directory with no directory in it) and the directory
// made afresh; false with errno otherwise (ENOTEMPTY for a directory of
// theirs that holds a directory, EEXIST for a file of our own).
bool make_shared_dir(const char *path, mode_t mode);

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
