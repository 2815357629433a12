// Library semaphores: a POSIX semaphore orders the threads of this process,
// an flock'ed lock file orders processes.  Records are never freed, so a
// stale handle is always safe to pass: its magic word refuses it.
#include "sem_impl.h"

#include "own_file.h"
#include "shared_names.h"

#include <varda/log.h>
#include <varda/os.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kRecordOwnerWord = 0x1000C8;
constexpr long kNsPerSec = 1000000000L;

using varda::sem::Family;
using varda::sem::List;

constinit Family g_sems{{varda::shared_names::kSemLockFolder.folder, varda::shared_names::kSemLockFolder.name, 0770}};

// Owner, depth and magic are read by threads that do not hold the record.
uint32_t load(uint32_t &field)
{
    return std::atomic_ref<uint32_t>(field).load(std::memory_order_relaxed);
}

void store(uint32_t &field, uint32_t value)
{
    std::atomic_ref<uint32_t>(field).store(value, std::memory_order_relaxed);
}

bool is_live(dc_sem_id s)
{
    return s != nullptr && load(s->magic) == DC_SEM_MAGIC;
}

bool is_recursive(const dc_sem_rec *s)
{
    return (s->flags & DC_SEM_RECURSIVE) != 0;
}

uint32_t caller_tid()
{
    return static_cast<uint32_t>(dc_gettid());
}

// A signal handler installed without SA_RESTART must not turn a wait into
// a failure: the call is simply made again.
template <class Call>
int retry_on_eintr(Call call)
{
    int rc;
    do {
        rc = call();
    } while (rc == -1 && errno == EINTR);
    return rc;
}

// The magic word changes under the mutex of the list the record joins.
void append(List &list, dc_sem_rec *rec, uint32_t magic)
{
    std::lock_guard guard(list.lock);
    store(rec->magic, magic);
    rec->next = &list.head;
    rec->prev = list.head.prev;
    list.head.prev->next = rec;
    list.head.prev = rec;
}

// Takes the record out of the active list; false when it is not in it
// (already deleted by a concurrent call).
bool unlink_active(List &active, dc_sem_rec *rec)
{
    std::lock_guard guard(active.lock);
    if (rec->next == nullptr || load(rec->magic) != DC_SEM_MAGIC)
        return false;
    rec->prev->next = rec->next;
    rec->next->prev = rec->prev;
    rec->next = rec->prev = nullptr;
    return true;
}

// The lock directory and its files sit under fixed names in /tmp: another
// user's directory or a link there would let that user remove a lock file
// under its holder, and two processes would then hold one lock.  kmenu
// takes these locks as the platform account: its entries are shared, never
// replaced under it.
constexpr unsigned kLockNameRules = varda::shared_names::kSemLockFolder.rules;

std::array<char, 16> lock_file_name(uint32_t share_id)
{
    std::array<char, 16> name{};
    std::snprintf(name.data(), name.size(), "%08X", share_id);
    return name;
}

// Opens the lock file of `share_id`, the directory opened once and the
// file opened relative to it: a directory swapped for a link after its
// check leads nowhere.  The file's descriptor (and the directory's in
// `dir_fd`), or -1.
int open_lock_file(const varda::sem::LockDir &dir, uint32_t share_id, int *dir_fd)
{
    varda::SharedDir top, locks;
    {
        // Its lines wait until the folder is open: logging may take a log
        // area's lock, whose folder is opened the same way.
        const varda::SharedNameLogHeld held;
        if (!top.open(dir.folder, kLockNameRules) || !top.open_dir(dir.name, dir.mode, kLockNameRules, locks)) {
            varda::log_shared_name("lock directory %s/%s refused(%d)\n", dir.folder, dir.name, errno);
            return -1;
        }
    }
    // Close-on-exec: a command started while the lock is held must not keep
    // the lock file's description (and so the lock) alive after we die.
    const std::array<char, 16> file = lock_file_name(share_id);
    const int fd = locks.open_file(file.data(), O_WRONLY | O_CLOEXEC, 0660, kLockNameRules);
    if (fd < 0) {
        varda::log_shared_name("lock file %s refused(%d)\n", locks.path_of(file.data()).c_str(), errno);
        return -1;
    }
    *dir_fd = locks.release();
    return fd;
}

// Puts a freshly opened lock file (and its directory) in the record's
// place, the old descriptors closed.
void replace_lock_file(dc_sem_id s, int fd, int dir_fd)
{
    close(s->flock_fd);
    if (s->lock_dir_fd >= 0)
        close(s->lock_dir_fd);
    s->flock_fd = fd;
    s->lock_dir_fd = dir_fd;
}

// A process forked after the record was made shares the maker's lock-file
// description, which flock treats as one holder: the first take in the new
// process opens a description of its own.  Called holding the in-process
// semaphore.
bool own_lock_file(dc_sem_id s)
{
    const pid_t me = getpid();
    if (s->lock_pid == me)
        return true;
    int dir_fd = -1;
    const int fd = open_lock_file(*s->lock_dir, s->share_id, &dir_fd);
    if (fd < 0)
        return false;
    replace_lock_file(s, fd, dir_fd);  // the maker's description stays with the maker
    s->lock_pid = me;
    return true;
}

// Whether the locked file is still the one its names lead to: the lock
// directory at its name in its folder, the file at its name in there.
// Another process opening the name would otherwise lock another file.
bool lock_still_named(const dc_sem_rec *s)
{
    varda::SharedDir top;
    const std::array<char, 16> file = lock_file_name(s->share_id);
    struct stat held {}, named {};
    return top.open(s->lock_dir->folder, kLockNameRules) && top.still_named(s->lock_dir->name, s->lock_dir_fd) &&
           fstat(s->flock_fd, &held) == 0 && fstatat(s->lock_dir_fd, file.data(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           varda::same_entry(held, named);
}

// Takes the lock file's lock, taken again on the file its names lead to
// when they no longer lead to the locked one.  Called holding the
// in-process semaphore.
bool lock_named_file(dc_sem_id s)
{
    const varda::PlantDeadline deadline;
    for (;;) {
        if (retry_on_eintr([fd = s->flock_fd] { return flock(fd, LOCK_EX); }) != 0)
            return false;
        if (lock_still_named(s))
            return true;
        flock(s->flock_fd, LOCK_UN);
        int dir_fd = -1;
        const int fd = deadline.passed() ? -1 : open_lock_file(*s->lock_dir, s->share_id, &dir_fd);
        if (fd < 0)
            return false;
        replace_lock_file(s, fd, dir_fd);
    }
}

// Steps shared by dc_sem_down and dc_sem_try_down; wait_in_process takes
// the POSIX semaphore and returns 0 or -1.
template <class Wait>
dc_errcode take(dc_sem_id s, Wait wait_in_process)
{
    if (!is_live(s))
        return DC_OS_BAD_ARG;
    const uint32_t me = caller_tid();
    if (is_recursive(s) && load(s->owner) == me) {
        store(s->depth, load(s->depth) + 1);
        return DC_OK;
    }
    // A take may open a lock file (the first in a process forked after the
    // record was made, or when the locked one lost its name), and what it
    // logs waits until this take is over.
    std::optional<varda::SharedNameLogHeld> held;
    if (s->flock_fd >= 0)
        held.emplace();
    if (wait_in_process(&s->sem) != 0)
        return DC_OS_SEM;
    if (s->flock_fd >= 0 && (!own_lock_file(s) || !lock_named_file(s))) {
        sem_post(&s->sem);
        return DC_OS_FLOCK;
    }
    store(s->owner, me);
    return DC_OK;
}

void print_record(dc_sem_rec *s)
{
    std::printf("********id\n      flag: 0x%x\n  share_id: 0x%x\n  flock_fd: %d\n"
                "      ower: %u\n recursive: %u\n",
                s->flags, s->share_id, s->flock_fd, load(s->owner), load(s->depth));
}

// The list is walked under its mutex: a record moving to the deleted list
// meanwhile would otherwise lead the walk astray.
void print_list(List &list)
{
    std::lock_guard guard(list.lock);
    for (dc_sem_rec *r = list.head.next; r != &list.head; r = r->next)
        print_record(r);
}

} // namespace

namespace varda::sem {

bool create_record(Family &family, dc_sem_rec &rec, uint32_t flags, uint32_t initial, uint32_t share_id)
{
    rec.flags = flags;
    rec.share_id = share_id;
    rec.flock_fd = -1;
    rec.lock_dir_fd = -1;
    if ((flags & DC_SEM_CROSS_PROCESS) != 0) {
        rec.flock_fd = open_lock_file(family.dir, share_id, &rec.lock_dir_fd);
        if (rec.flock_fd < 0)
            return false;
        rec.lock_pid = getpid();
        rec.lock_dir = &family.dir;
    }
    // A recursive semaphore is always a mutex.
    const unsigned value = is_recursive(&rec) ? 1u : initial;
    if (sem_init(&rec.sem, 0, value) != 0) {
        if (rec.flock_fd >= 0) {
            dc_close(rec.flock_fd);
            close(rec.lock_dir_fd);
        }
        return false;
    }
    append(family.active, &rec, DC_SEM_MAGIC);
    return true;
}

dc_errcode delete_record(Family &family, dc_sem_rec *s)
{
    if (!is_live(s) || !unlink_active(family.active, s))
        return DC_OS_BAD_ARG;
    if (s->flock_fd >= 0) {
        dc_close(s->flock_fd);
        s->flock_fd = -1;
        close(s->lock_dir_fd);
        s->lock_dir_fd = -1;
    }
    append(family.deleted, s, DC_SEM_MAGIC_DELETED);
    return DC_OK;
}

} // namespace varda::sem

extern "C" {

dc_sem_id dc_sem_create(uint32_t flags, uint32_t initial, uint32_t share_id)
{
    auto *rec = static_cast<dc_sem_rec *>(dc_malloc(sizeof(dc_sem_rec), kRecordOwnerWord));
    if (rec == nullptr)
        return nullptr;
    *rec = dc_sem_rec{};
    if (!varda::sem::create_record(g_sems, *rec, flags, initial, share_id)) {
        dc_free(rec);
        return nullptr;
    }
    return rec;
}

dc_errcode dc_sem_delete(dc_sem_id s)
{
    return varda::sem::delete_record(g_sems, s);
}

dc_errcode dc_sem_down(dc_sem_id s)
{
    return take(s, [](sem_t *sem) { return retry_on_eintr([sem] { return sem_wait(sem); }); });
}

dc_errcode dc_sem_try_down(dc_sem_id s, uint32_t ms)
{
    return take(s, [ms](sem_t *sem) {
        if (ms == 0)
            return retry_on_eintr([sem] { return sem_trywait(sem); });
        timespec deadline{};
        if (clock_gettime(CLOCK_REALTIME, &deadline) != 0)
            return -1;
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= kNsPerSec) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= kNsPerSec;
        }
        // An interrupted wait resumes towards the same deadline.
        return retry_on_eintr([sem, &deadline] { return sem_timedwait(sem, &deadline); });
    });
}

dc_errcode dc_sem_up(dc_sem_id s)
{
    if (!is_live(s))
        return DC_OS_BAD_ARG;
    if (is_recursive(s)) {
        if (load(s->owner) != caller_tid())
            return DC_OS_SEM_NOT_OWNER;
        if (const uint32_t depth = load(s->depth); depth > 0) {
            store(s->depth, depth - 1);
            return DC_OK;
        }
    }
    // A lock file still shared with the process that made the record is not
    // ours to unlock: this process never took it.
    if (s->flock_fd >= 0 && s->lock_pid == getpid() &&
        retry_on_eintr([fd = s->flock_fd] { return flock(fd, LOCK_UN); }) != 0)
        return DC_OS_FLOCK;
    store(s->owner, 0);
    if (sem_post(&s->sem) != 0)
        return DC_OS_SEM;
    return DC_OK;
}

dc_errcode dc_sem_show(dc_sem_id s)
{
    if (s != nullptr) {
        if (!is_live(s))
            return DC_OS_BAD_ARG;
        print_record(s);
        return DC_OK;
    }
    std::printf("Active sem:\n");
    print_list(g_sems.active);
    std::printf("Deleted sem:\n");
    print_list(g_sems.deleted);
    return DC_OK;
}

} // extern "C"
