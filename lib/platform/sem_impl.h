// Semaphore records inside the library.  Besides the public dc_sem_* handles,
// other parts keep families of records with lists and lock files of their
// own (the UIO log's locks); they take and give them back with dc_sem_down
// and dc_sem_up like any other record.
#pragma once

#include <varda/sem.h>

#include <mutex>

#include <semaphore.h>
#include <sys/types.h>

namespace varda::sem {
struct LockDir;
}

struct dc_sem_rec {
    dc_sem_rec *next;
    dc_sem_rec *prev;
    uint32_t magic;
    uint32_t flags;
    uint32_t share_id;
    sem_t sem;
    int flock_fd;
    uint32_t owner; // kernel thread id of the holder, 0 when free
    uint32_t depth; // extra takes of a recursive semaphore by its owner
    // The process that opened flock_fd and the family's lock directory: a
    // child forked later shares that open file description, and flock does
    // not exclude holders of one description, so the child opens its own.
    pid_t lock_pid;
    const varda::sem::LockDir *lock_dir;
    // The lock directory as opened with flock_fd: a lock counts only while
    // the directory's name and the lock file's name in it still lead there.
    int lock_dir_fd;
};

namespace varda::sem {

// A circular list through a sentinel record that is never handed out.
struct List {
    constexpr List() : head{&head, &head, 0, 0, 0, {}, -1, 0, 0, 0, nullptr, -1} {}
    dc_sem_rec head;
    std::mutex lock;
};

// Where a family's cross-process records keep their lock files.
struct LockDir {
    const char *folder;  // where the directory is
    const char *name;    // its name there
    mode_t mode;         // for the directory when it has to be made
};

// Records are never freed: a deleted one moves to `deleted`, where its magic
// word refuses it.
struct Family {
    constexpr explicit Family(LockDir d) : dir(d) {}
    List active;
    List deleted;
    const LockDir dir;
};

// Sets up `rec` (zeroed storage the caller owns) and adds it to the family's
// active list; false, with nothing left open, when it cannot.
bool create_record(Family &family, dc_sem_rec &rec, uint32_t flags, uint32_t initial, uint32_t share_id);

// Moves a live record of the family to its deleted list.
dc_errcode delete_record(Family &family, dc_sem_rec *rec);

// Holds a record from construction to destruction, when it could be taken.
struct Hold {
    explicit Hold(dc_sem_id s) : sem(s), held(dc_sem_down(s) == DC_OK) {}
    ~Hold() { if (held) dc_sem_up(sem); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;
    dc_sem_id sem;
    bool held;
};

} // namespace varda::sem
