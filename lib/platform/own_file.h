// Files the library keeps under fixed names in folders every user may write
// to (/tmp, /dev/shm): another user can plant a link or a file of their own
// under such a name, or put one there between our removal and our open.
#pragma once

#include <sys/types.h>

namespace varda {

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
