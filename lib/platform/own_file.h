// Files the library keeps under fixed names in folders every user may write
// to (/tmp, /dev/shm), and System V segments at keys anyone can work out:
// another user can plant a link, a file or a segment of their own under
// such a name, or put one there between our removal and our open.
#pragma once

#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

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

// How long a name is fought for against another user who keeps planting
// there: long enough that a loop of plants on another CPU cannot outlast
// it, short enough that a caller is never held.  Counted on the monotonic
// clock, not in rounds.
class PlantDeadline {
public:
    explicit PlantDeadline(long ms = kDefaultMs);
    bool passed() const;
    static constexpr long kDefaultMs = 3000;

private:
    timespec end_{};
};

// A folder that holds fixed shared names, opened once: its trust is
// checked on the descriptor, and every open, create, move and removal in
// it is relative to that descriptor, so that a folder swapped for a link
// after the check leads nowhere.
class SharedDir {
public:
    SharedDir() = default;
    ~SharedDir();
    SharedDir(SharedDir &&o) noexcept;
    SharedDir &operator=(SharedDir &&o) noexcept;
    SharedDir(const SharedDir &) = delete;
    SharedDir &operator=(const SharedDir &) = delete;

    // Opens the folder at the absolute `path`, no component through a
    // link.  Trusted when its owner is (see trusted_owner) and nobody else
    // may write it, or others may only add entries of their own (sticky
    // bit).  False with errno (EPERM when not trusted).
    bool open(const char *path, unsigned rules = 0);

    // Opens the subfolder `name`, making it with `mode` when missing, into
    // `sub`.  What another user put there (a link, a file, a folder of
    // theirs) is exchanged for a fresh folder and moved aside.  Placed under
    // the placement lock (see NameLock).  False with errno (EEXIST when an
    // entry of our own there is no folder).
    bool open_dir(const char *name, mode_t mode, unsigned rules, SharedDir &sub) const;

    // Opens the file `name` with `flags` (an access mode and O_CLOEXEC,
    // say), making it with `mode` when missing.  What another user put
    // there (a link, FIFO, folder, or file of theirs or that others may
    // write; with kOneName a file with a second name) is exchanged for a
    // fresh file and moved aside.  With `replace`, the file of that inode is
    // exchanged for a fresh one too.  Placed under the placement lock (see
    // NameLock).  Never blocks in the open.  The descriptor, or -1 with
    // errno (EISDIR when an entry of our own is a folder, EEXIST when it is
    // no plain file otherwise, EAGAIN when plants kept coming past the
    // deadline).
    int open_file(const char *name, int flags, mode_t mode, unsigned rules = 0,
                  const struct stat *replace = nullptr) const;

    // Whether `name` still leads to the file open at `fd`: a lock taken on
    // a file that lost its name holds nobody else off.
    bool still_named(const char *name, int fd) const;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Hands the folder's descriptor over; this handle keeps none.
    int release();
    // The folder's path, for log lines only.
    const std::string &path() const { return path_; }
    std::string path_of(const char *name) const;

private:
    int fd_ = -1;
    std::string path_;
};

// Told of a System V segment of another user at a shared key (or one too
// small to use) and whether it could be removed.
using ForeignSegmentNote = void (*)(const char *name, const struct shmid_ds &seen, bool removed);

// What a segment made for a key file holds, recorded in it when made
// (beyond the bytes its users read) with the key file's device and inode.
struct SegmentTag {
    uint64_t kind;  // a word of its users' own
    uint64_t a;     // which of theirs (a flash area's index and address)
    uint64_t b;
};

// How a segment for a key file is reached.
struct SegmentRequest {
    int project;           // ftok's
    mode_t file_mode;      // for a key file made afresh
    std::size_t size;      // the bytes its users read, from offset 0
    int shm_mode;          // for a segment made afresh
    SegmentTag tag;
    unsigned rules;        // SharedNameRule bits, for the key file and the segment
    ForeignSegmentNote note;  // may be null
    // Told of each key file opened (to give it away, say); may be null.
    void (*on_key_file)(int fd, const struct stat &st);
};

// A segment attached.
struct KeyedSegment {
    int id = -1;
    void *addr = nullptr;
};

// The folder of the locks that root's processes place fixed shared names
// and make keyed things under.  Root's own names' locks stand in
// shared_names::kRootLockFolder, which nobody but root may reach, so no
// other user can make, plant, precede, hold or give a second name to a lock
// there.  The locks of names shared with the platform account by design
// stand in shared_names::kSharedLockFolder, which that account may reach
// and write too.  Both stand in shared_names::kLockFolder in /run.  Root
// makes each where it is missing, /run too; one of another owner, open to
// others' writes, or (root's own) reached by anyone else is refused, and
// every failure is logged once with its cause.  The folder's descriptor
// (O_PATH) for a name of `rules`, or -1 with errno (ENOENT where it is
// missing and this process is not root).
int open_lock_folder(unsigned rules);

// A lock in the lock folder of `rules`, waited for without bound (only
// root's processes, and for a shared name the platform account's, can open
// it), used only while its name leads to it and it has no other, and
// released (unlocked, then closed) when the object ends.  Lines about
// shared names wait meanwhile: saying one may take a log area's lock.
// Taken only by a process whose entries root trusts at such a name (root,
// and the platform account for a shared one); for any other there is
// nothing to order, as it can neither take root's entries off a name nor be
// taken for one of them, and take() does nothing.
//
// Two kinds: the placement lock (shared_names::kPlaceLock), under which
// open_file, open_dir and put_fresh_* look at a name and put an entry in
// place, so that no two placements cross; and a key lock (take_key), held
// from the first look at a key file to its segment's record, so that no
// process keeps a key file that another replaces, nor judges a segment whose
// maker is still writing its record.  A key lock is taken before the
// placement lock, never after it.
class NameLock {
public:
    NameLock() = default;
    ~NameLock();
    NameLock(const NameLock &) = delete;
    NameLock &operator=(const NameLock &) = delete;

    // False with errno (EPERM when the lock file is another user's, open to
    // others or has a second name).
    bool take(const char *lock_name, unsigned rules);
    // The key lock of the key file `key_name`.
    bool take_key(const char *key_name, unsigned rules);

private:
    SharedNameLogHeld held_;
    int fd_ = -1;
};

// Opens (or makes) the key file `name` in `dir` and attaches the System V
// segment at its key, all under the name's key lock: made with IPC_EXCL when
// missing and its record written before the lock is given back.  A
// segment is used only when its owner is trusted and its record names this
// key file and `tag`.  Another user's is removed and made afresh at once,
// logged after; a trusted owner's that holds something else (keys collide:
// ftok keeps 16 bits of the inode) or has no record (its maker died before
// writing it) is left alone, and the key file made afresh for a new key.
// One of ours too small is refused (EINVAL), or with kReplaceSmall made
// afresh.  Rounds against another user's plants are bounded by time.
// False with errno.
bool attach_keyed_segment(const SharedDir &dir, const char *name, const SegmentRequest &req, KeyedSegment *out);

// ftok's key for the file whose stat is `st`, without its path again.
key_t key_of(const struct stat &st, int project);

// Opens the folder of the file at `path` into `dir` (see SharedDir::open)
// and puts the file's own name into `name`.  False with errno.
bool open_folder_of(const char *path, SharedDir &dir, std::string *name, unsigned rules = 0);

// For a name made afresh at each use (a command's output, the version
// file): a new file made under a fresh name in `dir` with `flags` (an
// access mode and O_CLOEXEC, say) and `mode`, and put in place at `name`
// at once, under the placement lock; what stood there comes out (ours
// removed, another user's moved aside).  Nobody else can move or replace it there
// in a sticky folder.  Written through the descriptor and read back from
// it, never by the name.  `existed` (may be null) tells whether something
// stood there.  The descriptor, or -1 with errno.
int put_fresh_file(const SharedDir &dir, const char *name, int flags, mode_t mode, unsigned rules = 0,
                   bool *existed = nullptr);
// The same at `path`, its folder opened as a SharedDir.
int put_fresh_file(const char *path, int flags, mode_t mode, bool *existed = nullptr);

// The same for a folder with `mode`; false with errno.
bool put_fresh_dir(const SharedDir &dir, const char *name, mode_t mode, unsigned rules = 0);

// Opens the file at `name` in `dir` only when it is a regular file of this
// effective user with no other name: for a file that a peer wrote by its
// path.  No link is followed, the open never blocks, and O_TRUNC is
// applied only once the file proved ours.  The descriptor, or -1 (EPERM
// when it is not ours).
int open_own_at(const SharedDir &dir, const char *name, int flags);

// The file at `name` in `dir` read back through `made`, the descriptor that
// made it: while the name still leads to that file, a new open of it (by
// the process's own link to `made`, /proc/self/fd) at its start, emptied
// with O_TRUNC; its position is its own, so a descriptor still written
// through is never moved.  Else, as a peer may have made the file again by
// its path, open_own_at(dir, name, flags).  -1 otherwise.
int open_made_file(const SharedDir &dir, const char *name, int made, int flags);

// Opens the absolute path `path` without following a symbolic link in any
// of its components (openat2 with RESOLVE_NO_SYMLINKS where the kernel has
// it, else a walk with O_NOFOLLOW on each component), so that a component
// swapped for a link after the path was checked is refused.  Never blocks
// in the open (O_NONBLOCK is added and cleared again).  The descriptor, or
// -1 with errno set (ELOOP or ENOTDIR for a link).
int open_without_links(const char *path, int flags);

}  // namespace varda
