// The patrol service: named records of the board's health appended to an
// area of reserved memory that survives a warm restart, moved to two
// alternating backup files when the area runs low, and, at the next start,
// the area's last words saved and the backups packed into a numbered
// archive.  Nothing is dropped when a step of that fails: records stay in
// the area and backups stay on disk until they are safely elsewhere.
#include "../platform/raii.h"
#include "patrol_internal.h"

#include <varda/diag.h>
#include <varda/exec.h>
#include <varda/log.h>
#include <varda/os.h>
#include <varda/sem.h>
#include <varda/task.h>
#include <varda/uio.h>

#include <brakset.h>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

namespace {

constexpr dc_log_id kError = 0x1B10001;
constexpr dc_log_id kWarn = 0x1B10002;
constexpr dc_log_id kInfo = 0x1B10003;
constexpr dc_log_id kMapLog = 0x2110001;
// Seconds the task waits before its first pass and before it builds the tiny buffers.
constexpr uint32_t kFirstPassDelay = 300;
constexpr uint32_t kTinyMinSleep = 3;
constexpr uint32_t kTaskStack = 16 * 1024;
// The full pass moves the area to a backup when this little is left.
constexpr uintptr_t kLowSpace = 0xFFFE;
// How long the fatal path waits for the service's lock.
constexpr uint32_t kLastWordWaitMs = 100;
constexpr uint32_t kHeadSize = sizeof(dc_patrol_log_header);
// The record offsets and the `used` figure count from this head, whose layout other processes that
// map the area read too.
static_assert(kHeadSize == 36);

// All of the service's state, held in the single instance below; the item tables are the callers'
// own arrays, kept by pointer and never freed here.
struct Service {
    dc_patrol_param param{};
    std::string file, dir, base, p1, p2;
    int toggle = 0;  // 0: .P1 is the current backup
    // The head's start inside the mapping: map_base plus the offset the mapping call reports, with
    // map_len covering both.
    char *area = nullptr;
    void *map_base = nullptr;
    uint32_t map_len = 0;
    char *next = nullptr;  // where the next record goes
    char *last = nullptr;  // the area's last byte
    dc_patrol_item *items = nullptr;
    uint32_t item_count = 0;
    dc_patrol_tiny_item *tiny = nullptr;
    uint32_t tiny_count = 0;
    // One buffer per tiny slot, built by the task before its first pass; null until then and for
    // slots without a function.
    dc_patrol_tiny_buf **tiny_bufs = nullptr;
    dc_sem_id sem = nullptr;  // made last: it marks the service as initialised
};

Service g_priv_d;
// Set only by dc_patrol_save_lastword on its own thread, so only that thread's locks wait for a
// bounded time.
thread_local bool t_last_words = false;

dc_patrol_log_header *header() { return reinterpret_cast<dc_patrol_log_header *>(g_priv_d.area); }

// Other processes map the area too: one read of the figure, checked and
// then used, so that a change in between cannot slip past the check.
uint32_t used() { return *static_cast<volatile uint32_t *>(&header()->used); }

// Writes the zero-padded name, a zero `used` and resets both cursors; with a length of 0x10000,
// next is area+36 and last is area+0xFFFF.
void reset_area()
{
    dc_patrol_log_header *h = header();
    std::memset(h->name, 0, sizeof h->name);
    std::memcpy(h->name, DC_PATROL_HEADER_NAME, sizeof DC_PATROL_HEADER_NAME);
    h->len = 4;
    h->used = 0;
    g_priv_d.next = g_priv_d.area + kHeadSize;
    g_priv_d.last = g_priv_d.area + g_priv_d.param.length - 1;
}

// Whether the head names the area and `used` (read once by the caller)
// stays inside it.
bool header_valid(uint32_t used)
{
    // The stored name is compared with its zero padding, as reset_area writes it.
    char want[DC_PATROL_NAME_SIZE] = {};
    std::memcpy(want, DC_PATROL_HEADER_NAME, sizeof DC_PATROL_HEADER_NAME);
    // With a length of 0x10000, `used` may be at most 0x10000-36 = 0xFFDC.
    return std::memcmp(header()->name, want, sizeof want) == 0 && used <= g_priv_d.param.length - kHeadSize;
}

// The service's lock.  On the fatal path it waits only briefly: the task
// that holds it may be the one that failed, and the last words matter more.
class ServiceLock {
public:
    // Before init the semaphore is null and nothing is locked. A failed or timed-out wait clears
    // sem_, so the destructor does not release a lock it never took, and the caller goes on
    // without it.
    ServiceLock() : sem_(g_priv_d.sem)
    {
        if (sem_ == nullptr)
            return;
        const dc_errcode rc = t_last_words ? dc_sem_try_down(sem_, kLastWordWaitMs) : dc_sem_down(sem_);
        if (rc != DC_OK)
            sem_ = nullptr;
    }
    ~ServiceLock()
    {
        if (sem_ != nullptr)
            dc_sem_up(sem_);
    }
    ServiceLock(const ServiceLock &) = delete;
    ServiceLock &operator=(const ServiceLock &) = delete;

private:
    dc_sem_id sem_;
};

// A link at the name, or a file that cannot be read, counts as absent because of O_NOFOLLOW.
bool exists(const std::string &path)
{
    varda::Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return fd.ok();
}

// For n = 3 this gives the file name followed by "03.TGZ".
std::string archive_name(uint32_t n)
{
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02u.TGZ", n);
    return g_priv_d.file + suffix;
}

// Repeats short writes and retries on EINTR; on a zero or failed write it returns false, leaving
// part of the data written.
bool write_all(int fd, const char *data, std::size_t len)
{
    while (len > 0) {
        const ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// Clearing `area` makes append refuse any later record.
void unmap_area()
{
    if (g_priv_d.map_base != nullptr)
        dc_munmap(g_priv_d.map_base, g_priv_d.map_len);
    g_priv_d.map_base = nullptr;
    g_priv_d.area = nullptr;
}

// Lays a record out as a zeroed head (the name, then the length at DC_PATROL_NAME_SIZE) followed
// by the data, and updates `used` in the area's head so other mappers and the next start see it. A
// fresh area of 0x10000 bytes has room for 0xFFDC bytes of records.
int append(const dc_patrol_rec *rec)
{
    if (g_priv_d.area == nullptr)
        return static_cast<int>(DC_PATROL_ERR_PARAM);
    ServiceLock lock;
    const uintptr_t room = static_cast<uintptr_t>(g_priv_d.last - g_priv_d.next) + 1;
    if (uintptr_t{DC_PATROL_REC_HEAD} + rec->len > room) {
        dc_log_msg(kWarn, "dc_patrol_record no space\n");
        return static_cast<int>(DC_PATROL_ERR_NO_SPACE);
    }
    char head[DC_PATROL_REC_HEAD] = {};
    // Only NAME_SIZE-1 bytes are copied, so the zeroed head always ends the name with a zero byte.
    std::memcpy(head, rec->name, DC_PATROL_NAME_SIZE - 1);
    std::memcpy(head + DC_PATROL_NAME_SIZE, &rec->len, sizeof rec->len);
    std::memcpy(g_priv_d.next, head, sizeof head);
    if (rec->len != 0)
        std::memcpy(g_priv_d.next + sizeof head, rec->data, rec->len);
    g_priv_d.next += sizeof head + rec->len;
    header()->used = static_cast<uint32_t>(g_priv_d.next - g_priv_d.area) - kHeadSize;
    return 0;
}

// Turns each non-empty tiny buffer into one record named after its slot, at most `capacity` bytes
// long. The buffer is emptied whether or not the record was stored, and the lock is taken inside
// dc_patrol_record.
void flush_tiny()
{
    if (g_priv_d.tiny_bufs == nullptr)
        return;
    for (uint32_t i = 0; i < g_priv_d.tiny_count; ++i) {
        dc_patrol_tiny_buf *buf = g_priv_d.tiny_bufs[i];
        if (buf == nullptr || buf->used == 0)
            continue;
        dc_patrol_rec rec{};
        std::memcpy(rec.name, g_priv_d.tiny[i].name, DC_PATROL_NAME_SIZE);
        rec.len = std::min(buf->used, buf->capacity);
        rec.data = buf->data;
        if (dc_patrol_record(&rec) != 0)
            dc_log_msg(kWarn, "dc_patrol_record failed.\n");
        buf->used = 0;
        buf->word = 0;
    }
}

// The data follows the struct in the same zeroed block, so `used` and `word` start at 0 and
// `capacity` is at most DC_PATROL_TINY_MAX.
dc_patrol_tiny_buf *make_tiny_buf(uint32_t size)
{
    const auto cap = static_cast<uint16_t>(std::min(size, DC_PATROL_TINY_MAX));
    auto *buf = static_cast<dc_patrol_tiny_buf *>(dc_malloc_zero(sizeof(dc_patrol_tiny_buf) + cap, 0x1B10069));
    if (buf != nullptr)
        buf->capacity = cap;
    return buf;
}

// Buffers are made only for slots that have a function. On any allocation failure everything built
// so far is freed and the task gives up.
bool init_tiny_bufs()
{
    ServiceLock lock;
    if (g_priv_d.tiny == nullptr)
        return true;
    auto **table = static_cast<dc_patrol_tiny_buf **>(
        dc_malloc_zero(static_cast<uint32_t>(sizeof(dc_patrol_tiny_buf *) * g_priv_d.tiny_count), 0x1B10068));
    bool ok = table != nullptr;
    for (uint32_t i = 0; ok && i < g_priv_d.tiny_count; ++i)
        if (g_priv_d.tiny[i].fn != nullptr)
            ok = (table[i] = make_tiny_buf(g_priv_d.tiny[i].size)) != nullptr;
    if (!ok) {
        for (uint32_t i = 0; table != nullptr && i < g_priv_d.tiny_count; ++i)
            dc_free(table[i]);
        dc_free(table);
        dc_log_msg(kError, "init_tiny_buff fail\n");
        return false;
    }
    g_priv_d.tiny_bufs = table;
    return true;
}

// With an area of 0x20000 bytes this is true once `used` reaches 0xFFDD, since last-next is then
// 0xFFFE.
bool low_on_space()
{
    ServiceLock lock;
    return static_cast<uintptr_t>(g_priv_d.last - g_priv_d.next) <= kLowSpace;
}

// Item functions run without the service's lock, then the tiny buffers go into the area, and the
// area goes to a backup file once little room is left.
void full_pass()
{
    for (uint32_t i = 0; i < g_priv_d.item_count; ++i) {
        dc_patrol_item &row = g_priv_d.items[i];
        if (row.fn != nullptr && (row.flags & DC_PATROL_EVERY_PASS))
            row.fn(row.arg, &row);
    }
    flush_tiny();
    if (low_on_space())
        dc_patrol_backup_mem_log_to_file();
}

// Each slot is read under the lock but its function runs after the lock is released, so a slot
// filled meanwhile by dc_patrol_add_tiny_item is seen whole. `seconds` is the time since the last
// full pass.
void tiny_pass(uint32_t seconds)
{
    for (uint32_t i = 0; i < g_priv_d.tiny_count; ++i) {
        dc_patrol_tiny_fn fn;
        void *arg;
        dc_patrol_tiny_buf *buf;
        {
            ServiceLock lock;
            fn = g_priv_d.tiny[i].fn;
            arg = g_priv_d.tiny[i].arg;
            buf = g_priv_d.tiny_bufs[i];
        }
        if (fn != nullptr && buf != nullptr)
            fn(arg, buf, seconds);
    }
}

// With tiny = 5 and period = 15, each full pass is followed by 180 tiny passes at elapsed 0, 5, …,
// 895 seconds. If the buffers cannot be built, the task ends without a pass.
void *patrol_task(void *)
{
    dc_task_sleep_second(kFirstPassDelay);
    if (!init_tiny_bufs())
        return nullptr;
    const uint32_t nap = std::max(g_priv_d.param.tiny, kTinyMinSleep);
    const uint64_t full = uint64_t{g_priv_d.param.period} * 60;
    for (;;) {
        full_pass();
        uint64_t elapsed = 0;
        do {
            tiny_pass(static_cast<uint32_t>(elapsed));
            dc_task_sleep_second(nap);
            elapsed += nap;
        } while (elapsed < full);
    }
    return nullptr;
}

// ---- Initialisation's steps ----

void rotate_archives()
{
    // For a count of 3: 02 is removed, 01 becomes 02 and 00 becomes 01, which frees 00 for tar.
    // With fewer than two archives, 00 is simply overwritten.
    const uint32_t count = g_priv_d.param.file_count;
    if (count < 2)
        return;
    unlink(archive_name(count - 1).c_str());
    for (uint32_t n = count - 1; n-- > 0;)
        rename(archive_name(n).c_str(), archive_name(n + 1).c_str());
}

// Compares modification times by seconds, then by nanoseconds; it is false on equal times or when
// either stat fails.
bool newer(const std::string &a, const std::string &b)
{
    struct stat sa {}, sb {};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0)
        return false;
    if (sa.st_mtim.tv_sec != sb.st_mtim.tv_sec)
        return sa.st_mtim.tv_sec > sb.st_mtim.tv_sec;
    return sa.st_mtim.tv_nsec > sb.st_mtim.tv_nsec;
}

int create_backup(const std::string &path, int extra = 0)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | extra, 0660);
}

// The order matters. Archives are rotated, the area is mapped, the last words are appended to the
// newer backup, the backups are packed into 00.TGZ, and only then are files and area cleared, each
// step only if the one it depends on succeeded.
int init_locked(const dc_patrol_param *param)
{
    g_priv_d.param = *param;
    g_priv_d.file = param->file;
    {
        // dirname and basename may change their argument, so each works on its own copy.
        std::string d = g_priv_d.file, b = g_priv_d.file;
        g_priv_d.dir = dirname(d.data());
        g_priv_d.base = basename(b.data());
    }
    g_priv_d.p1 = g_priv_d.file + ".P1";
    g_priv_d.p2 = g_priv_d.file + ".P2";

    rotate_archives();
    bool have_p1 = exists(g_priv_d.p1);
    bool have_p2 = exists(g_priv_d.p2);

    void *base = nullptr;
    uint64_t offset = 0;
    // The area starts `offset` bytes into the mapping that the call returns at `base`.
    const int rc = uio_get_vaddr_with_phy_addr(param->addr, param->length, 0, &base, &offset);
    if (rc != 0) {
        dc_log_msg(kMapLog, "get uio vaddr by phy addr(0x%llx) size(0x%lx) err, ret<%d>\n",
                   static_cast<unsigned long long>(param->addr), static_cast<unsigned long>(param->length), rc);
        return -1;
    }
    g_priv_d.map_base = base;
    g_priv_d.map_len = static_cast<uint32_t>(offset + param->length);
    g_priv_d.area = static_cast<char *>(base) + offset;

    // The last words go to the newer backup.
    const bool into_p2 = have_p2 && (!have_p1 || newer(g_priv_d.p2, g_priv_d.p1));
    const std::string &target = into_p2 ? g_priv_d.p2 : g_priv_d.p1;
    // Appends to an existing backup; creates it only when it cannot be opened.
    varda::Fd fd(open(target.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) {
        fd.reset(create_backup(target));
        if (!fd.ok()) {
            dc_log_msg(kError, "Cannot create file {%s}\n", target.c_str());
            unmap_area();
            return static_cast<int>(DC_PATROL_ERR_CREATE);
        }
        (into_p2 ? have_p2 : have_p1) = true;  // it goes into the archive too
    }

    bool area_saved = true;
    // Read once, so the check and the copy use the same figure.
    const uint32_t last_used = used();
    const bool had_words = header_valid(last_used);
    if (had_words) {
        area_saved = write_all(fd.get(), g_priv_d.area + kHeadSize, last_used);
        if (!area_saved)
            std::printf("[sync_mem_log_to_fd] write err\n");
    } else {
        dc_log_msg(kInfo, "Not find lastword patrol log\n");
    }
    // A full card may also refuse the data at close.
    area_saved = (fsync(fd.get()) == 0 || errno == EINVAL) && area_saved;
    fd.reset();

    // With -C the archive holds bare names. For a file of /log/patrol: "tar -C /log -czvf
    // /log/patrol00.TGZ patrol.P1 patrol.P2". The target backup is always among them.
    std::string cmd = "tar -C " + g_priv_d.dir + " -czvf " + g_priv_d.file + "00.TGZ";
    if (have_p1)
        cmd += " " + g_priv_d.base + ".P1";
    if (have_p2)
        cmd += " " + g_priv_d.base + ".P2";
    const bool archived = dc_system_cap(cmd.c_str(), 0) == 0;
    // max(…, 1) covers 00.TGZ when file_count is 0.
    for (uint32_t n = 0; n < std::max(g_priv_d.param.file_count, 1u); ++n)
        chmod(archive_name(n).c_str(), 0660);

    // The backups go only once they are in the archive, and the area's
    // records only once they are in a backup; otherwise the next start
    // tries again.
    if (archived) {
        unlink(g_priv_d.p1.c_str());
        unlink(g_priv_d.p2.c_str());
    }
    if (area_saved || !had_words) {
        reset_area();
    } else {
        // The unsaved records are kept, and new ones are appended after them.
        g_priv_d.next = g_priv_d.area + kHeadSize + last_used;
        g_priv_d.last = g_priv_d.area + param->length - 1;
    }
    // The next backup starts with .P1.
    g_priv_d.toggle = 0;
    return 0;
}

}  // namespace

// Unmaps, frees the tiny buffers and the semaphore, then resets every field, leaving the service
// uninitialised; the callers' item tables are only forgotten.
void varda::patrol::forget_service()
{
    unmap_area();
    if (g_priv_d.tiny_bufs != nullptr)
        for (uint32_t i = 0; i < g_priv_d.tiny_count; ++i)
            dc_free(g_priv_d.tiny_bufs[i]);
    dc_free(g_priv_d.tiny_bufs);
    if (g_priv_d.sem != nullptr)
        dc_sem_delete(g_priv_d.sem);
    g_priv_d = Service{};
}

extern "C" {

// The semaphore is published only after init_locked succeeds. During init no lock is taken, a
// failed init leaves the service uninitialised, and a second init is refused. bad_alloc from the
// string work is caught here.
int dc_patrol_init(const dc_patrol_param *param)
{
    if (param == nullptr || param->length < DC_PATROL_AREA_MIN || param->tiny <= 2 || param->period <= 14 ||
        param->file == nullptr) {
        dc_log_msg(kError, "[dc_patrol_init] param error length<0x%x> period<%d> tiny<%d> file<>\n",
                   param ? param->length : 0u, param ? static_cast<int>(param->period) : 0,
                   param ? static_cast<int>(param->tiny) : 0);
        return static_cast<int>(DC_PATROL_ERR_PARAM);
    }
    if (g_priv_d.sem != nullptr) {
        dc_log_msg(kError, "[dc_patrol_init] already initialised\n");
        return static_cast<int>(DC_PATROL_ERR_PARAM);
    }
    dc_sem_id sem = dc_sem_create(0, 1, 0);
    if (sem == nullptr)
        return static_cast<int>(DC_PATROL_ERR_NO_MEM);
    int rc;
    try {
        rc = init_locked(param);
    } catch (const std::bad_alloc &) {
        dc_log_msg(kError, "malloc error\n");
        unmap_area();
        rc = static_cast<int>(DC_PATROL_ERR_NO_MEM);
    }
    if (rc != 0) {
        dc_sem_delete(sem);
        return rc;
    }
    g_priv_d.sem = sem;
    return 0;
}

// Keeps the caller's table in place; it can be set only once, so it must outlive the service.
int dc_patrol_config(dc_patrol_item *items, uint32_t count)
{
    if (items == nullptr || count == 0 || g_priv_d.items != nullptr)
        return static_cast<int>(DC_PATROL_ERR_PARAM);
    g_priv_d.items = items;
    g_priv_d.item_count = count;
    return 0;
}

// Fills the first slot without a function. A full table, or no table yet, is a parameter error.
int dc_patrol_add_item(const dc_patrol_item *item)
{
    if (item == nullptr || item->fn == nullptr || g_priv_d.items == nullptr)
        return static_cast<int>(DC_PATROL_ERR_PARAM);
    for (uint32_t i = 0; i < g_priv_d.item_count; ++i) {
        dc_patrol_item &row = g_priv_d.items[i];
        if (row.fn == nullptr) {
            row.flags = item->flags;
            row.arg = item->arg;
            row.fn = item->fn;
            return 0;
        }
    }
    return static_cast<int>(DC_PATROL_ERR_PARAM);
}

// The tiny buffers are built from this table when the task begins its passes, 300 seconds after it
// starts.
int dc_patrol_config_tiny(dc_patrol_tiny_item *items, uint32_t count)
{
    if (items == nullptr || count == 0 || g_priv_d.tiny != nullptr)
        return static_cast<int>(DC_PATROL_ERR_PARAM);
    g_priv_d.tiny = items;
    g_priv_d.tiny_count = count;
    return 0;
}

// When the buffers already exist, the slot's buffer is made first, so a failed allocation leaves
// the slot empty.
int dc_patrol_add_tiny_item(const dc_patrol_tiny_item *item)
{
    if (item == nullptr || item->fn == nullptr)
        return static_cast<int>(DC_PATROL_ERR_PARAM);
    ServiceLock lock;
    if (g_priv_d.tiny == nullptr)
        return static_cast<int>(DC_PATROL_ERR_PARAM);
    for (uint32_t i = 0; i < g_priv_d.tiny_count; ++i) {
        dc_patrol_tiny_item &row = g_priv_d.tiny[i];
        if (row.fn != nullptr)
            continue;
        if (g_priv_d.tiny_bufs != nullptr) {
            dc_patrol_tiny_buf *buf = make_tiny_buf(item->size);
            if (buf == nullptr)
                return static_cast<int>(DC_PATROL_ERR_NO_MEM);
            g_priv_d.tiny_bufs[i] = buf;
        }
        std::memcpy(row.name, item->name, DC_PATROL_NAME_SIZE);
        row.size = item->size;
        row.arg = item->arg;
        row.fn = item->fn;
        return 0;
    }
    return static_cast<int>(DC_PATROL_ERR_PARAM);
}

int dc_patrol_start(void)
{
    if (g_priv_d.sem == nullptr)
        return static_cast<int>(DC_PATROL_ERR_NOT_INIT);
    dc_task_id task = nullptr;
    const dc_errcode rc = dc_task_create(&task, "BspPatrol", patrol_task, nullptr, 1, kTaskStack, 0);
    if (rc != DC_OK)
        dc_log_msg(kError, "Create patrol task fail<%x>\n", rc);
    return static_cast<int>(rc);
}

int dc_patrol_record(const dc_patrol_rec *rec)
{
    // A zero-length record may have no data.
    if (rec == nullptr || (rec->len != 0 && rec->data == nullptr))
        return static_cast<int>(DC_PATROL_ERR_PARAM);
    return append(rec);
}

// Runs the last-word items and flushes the tiny buffers into the area. Nothing is written to a
// file here: the next start's init saves the area. Meanwhile each lock waits at most 100 ms.
int dc_patrol_save_lastword(void)
{
    t_last_words = true;
    for (uint32_t i = 0; i < g_priv_d.item_count; ++i) {
        dc_patrol_item &row = g_priv_d.items[i];
        if (row.fn != nullptr && (row.flags & DC_PATROL_LAST_WORD))
            row.fn(row.arg, &row);
    }
    flush_tiny();
    t_last_words = false;
    return 0;
}

int dc_patrol_mark_time(const char *name)
{
    if (name == nullptr)
        return static_cast<int>(DC_PATROL_ERR_PARAM);
    dc_patrol_rec rec{};
    if (strncpy_s(rec.name, sizeof rec.name, name, DC_PATROL_NAME_SIZE - 1) != EOK)
        return static_cast<int>(DC_PATROL_ERR_PARAM);
    char text[64] = {};
    const time_t now = time(nullptr);
    if (ctime_r(&now, text) != nullptr) {
        const std::size_t len = std::strlen(text);
        // Rounds up to a multiple of 4 with the buffer's zero bytes: 25 characters give ((24 & ~3)
        // + 4) = 28, and 24 stay 24. If ctime_r fails, the record carries no data.
        rec.len = static_cast<uint16_t>(len == 0 ? 0 : ((len - 1) & ~std::size_t{3}) + 4);
        rec.data = text;
    }
    return dc_patrol_record(&rec);
}

// Returns 0 before init and does nothing. The return codes 2–7 each name the step that failed, and
// 6 also covers a bad head. Only a complete write resets the area.
int dc_patrol_backup_mem_log_to_file(void)
{
    if (g_priv_d.sem == nullptr)
        return 0;
    ServiceLock lock;
    const std::string *path = g_priv_d.toggle ? &g_priv_d.p2 : &g_priv_d.p1;
    const uint32_t want = used();
    // Any process that maps the area may have changed the head since init:
    // its figures are checked again before a byte of the area is copied.
    if (!header_valid(want)) {
        dc_log_msg(kError, "patrol area head invalid, used<0x%x> length<0x%x>\n", want, g_priv_d.param.length);
        return 6;
    }
    varda::Fd fd;
    if (exists(*path)) {
        fd.reset(open(path->c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.ok()) {
            dc_log_msg(kError, "Open log file <%s> fail\n", path->c_str());
            return 2;
        }
        // The file is opened without O_APPEND, so this both measures it and places the write at
        // its end.
        const off_t size = lseek(fd.get(), 0, SEEK_END);
        if (size < 0)
            return 3;
        // With file_length 0x100000, a backup of 0xF8000 bytes and 0x10000 to add, the other
        // backup becomes current and is truncated.
        if (static_cast<uint64_t>(size) + want > g_priv_d.param.file_length) {
            fd.reset();
            g_priv_d.toggle ^= 1;
            path = g_priv_d.toggle ? &g_priv_d.p2 : &g_priv_d.p1;
            fd.reset(create_backup(*path));
            if (!fd.ok())
                return 4;
        }
    } else {
        fd.reset(create_backup(*path));
        if (!fd.ok())
            return 5;
    }
    if (want > g_priv_d.param.file_length) {
        dc_log_msg(kError, "want_write_length is too biger than g_priv_d.param.file_length\n");
        return 6;
    }
    if (!write_all(fd.get(), g_priv_d.area + kHeadSize, want)) {
        // The records stay in the area for the next backup.
        dc_log_msg(kError, "Write log data to file <%s> fail\n", path->c_str());
        return 7;
    }
    reset_area();
    return 0;
}

}  // extern "C"
