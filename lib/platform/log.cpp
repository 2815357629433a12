// Logging core: every line is stamped, appended to the public memory area
// and to its module's area (reserved memory that survives a warm restart and
// is shared by every process that maps it), and printed when its level is at
// or below the console level.
#include "log_area.h"
#include "log_ring.h"
#include "raii.h"
#include "sem_impl.h"

#include <varda/clock.h>
#include <varda/os.h>
#include <varda/uio.h>

#include <brakset.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

// These asserts fix the area head at 12 bytes, with MagicVal, WritePos and BuffLen as 4-byte
// fields ahead of the text, so every process that maps the same memory reads the same layout.
static_assert(sizeof(dc_log_area) == 12);
static_assert(offsetof(dc_log_area, MagicVal) == 0);
static_assert(offsetof(dc_log_area, WritePos) == 4);
static_assert(offsetof(dc_log_area, BuffLen) == 8);
static_assert(offsetof(dc_log_area, text) == 12);
// dc_log_config_module indexes its array as cfg[i], so each dc_log_module_cfg entry takes exactly
// these 24 bytes.
static_assert(sizeof(dc_log_module_cfg) == 24);

extern "C" {
// deliver prints a line when the low four bits of its id are at or below this value;
// dc_log_set_level replaces it and returns the old one.
uint32_t g_ulQivLogLevel = DC_LOG_INFO;
// Stays null until dc_log_init or dc_log_ext_init publishes an area, and while it is set, both of
// them refuse a second init.
dc_log_module_node *g_dc_log_public = nullptr;
// Newest node first, because dc_log_config_module pushes at the head; nothing in this file removes
// a node.
dc_log_module_node *g_dc_log_module = nullptr;
// Its ext_value goes into every stamp, and the package code reads get_version from it;
// dc_log_config_ext_info replaces the whole struct.
dc_log_ext_config g_ext_config = {0, nullptr};
// While this is set, each line appended to the public area is followed by a copy of the whole
// public text to CURNURLOG in this directory.
const char *g_saveLogDir = nullptr;
}

namespace {

constexpr dc_errcode kBadParam = DC_ERRCODE(DC_CLASS_LOG, 1, DC_REASON_BAD_PARAM);
constexpr dc_errcode kNoMem = DC_ERRCODE(DC_CLASS_LOG, 1, DC_REASON_NO_MEM);
constexpr dc_errcode kMapFailed = DC_ERRCODE(DC_CLASS_LOG, 1, 0x6A);
constexpr uint32_t kOwner = DC_ERRCODE(DC_CLASS_LOG, 1, 1);
constexpr dc_log_id kLogInfo = DC_ERRCODE(DC_CLASS_LOG, 1, DC_LOG_INFO);
constexpr dc_log_id kLogDebug = DC_ERRCODE(DC_CLASS_LOG, 1, DC_LOG_DEBUG);

// There is one byte beyond DC_LOG_LINE_MAX for the terminator, and both format helpers cap lengths
// at DC_LOG_LINE_MAX, so a line and its NUL always fit.
constexpr uint32_t kLineBuf = DC_LOG_LINE_MAX + 1;
constexpr uint32_t kHeadSize = varda::log::kAreaHeadSize;
// kSaveMax is kAreaMax minus the 12-byte head (0x400000 - 0xC = 0x3FFFF4): the most text a largest
// area can hold.
constexpr uint32_t kAreaMax = 0x400000;
constexpr uint32_t kSaveMax = 0x3FFFF4;
constexpr uint32_t kSemFlags = DC_SEM_CROSS_PROCESS | DC_SEM_RECURSIVE;
// The key is (module + 1) | kSemShareBase, so each module number has its own cross-process
// semaphore; the public area, created as module 0, gets kSemShareBase | 1.
constexpr uint32_t kSemShareBase = 0x1B10000;
constexpr size_t kPathMax = 4096;
// At most 127 bytes are read, which leaves the last byte of the zeroed buffer as a terminator.
constexpr size_t kCmdlineMax = 127;

dc_log_module_node *load(dc_log_module_node *&slot)
{
    // The acquire load pairs with the release store in publish, so a reader that sees a node also
    // sees its size, area and head.
    return std::atomic_ref(slot).load(std::memory_order_acquire);
}

// Areas are published only once their head is set up, so a concurrent
// dc_log_msg never sees a half-configured one.
void publish(dc_log_module_node *&slot, dc_log_module_node *node)
{
    std::atomic_ref(slot).store(node, std::memory_order_release);
}

// The text length this process mapped.  The head lives in shared memory,
// so its BuffLen and WritePos are never trusted beyond it.
uint32_t mapped_text(const dc_log_module_node &n) { return n.size - kHeadSize; }

using AreaLock = varda::sem::Hold;

// Append one line of `len` bytes; a line that does not fit in the room
// after WritePos starts again at offset 0.  Only the reservation is locked,
// so copies of different lines may run side by side.
void append(dc_log_module_node &n, const char *line, uint32_t len)
{
    // ring_reserve fills slot with a start (place) and an end (room) inside the text; the copy is
    // bounded by room - place.
    varda::log::RingSlot slot;
    bool reserved = false;
    {
        AreaLock lock(n.sem);
        reserved = varda::log::ring_reserve(*n.area, n.size, len, slot);
    }
    // If the reservation or the copy fails, the line is missing from this area and only a console
    // note shows it.
    if (!reserved || memcpy_s(n.area->text + slot.place, slot.room - slot.place, line, len) != EOK)
        std::printf("memcpy_s fail!");
}

// A failure inside the copy logs a line, which would copy again.
thread_local bool t_saving = false;

[[gnu::noinline, gnu::cold]] void copy_to_save_dir(dc_log_module_node &pub, const char *dir)
{
    // t_saving is thread_local, so it stops only this thread's nested save; another thread can
    // still copy at the same time.
    if (t_saving)
        return;
    char path[kPathMax + 1];
    int n = std::snprintf(path, sizeof path, "%s/CURNURLOG", dir);
    // If the directory plus "/CURNURLOG" would exceed 4096 characters, nothing is copied.
    if (n < 0 || static_cast<size_t>(n) > kPathMax)
        return;
    t_saving = true;
    {
        // Holding the public semaphore for the whole save stops any new reservation from moving
        // WritePos while area_save reads it.
        AreaLock lock(pub.sem);
        varda::log::area_save(pub, path);
    }
    t_saving = false;
}

int deliver(dc_log_id id, const char *line, uint32_t len)
{
    // A line goes to the public area first, then to at most one module area, so one line can be
    // stored twice.
    if (dc_log_module_node *pub = load(g_dc_log_public)) {
        append(*pub, line, len);
        if (const char *dir = g_saveLogDir)
            copy_to_save_dir(*pub, dir);
    }
    for (dc_log_module_node *n = load(g_dc_log_module); n; n = n->next) {
        // The module is taken from id >> 20; for example, id 0x00300003 goes to module 3 at level
        // 3. Only the first matching node gets the line, which is the newest one configured for
        // that module.
        if (n->module == id >> 20) {
            append(*n, line, len);
            break;
        }
    }
    // Returns printf's byte count, or 0 when the line is not printed, so the result says nothing
    // about storage.
    if ((id & 0xFu) <= g_ulQivLogLevel)
        return std::printf("%s", line);
    return 0;
}

// "[time:count:ext:pPID:tTID]"; its length, 0 when it cannot be formatted.
uint32_t format_stamp(char (&line)[kLineBuf])
{
    // This is 20 bytes because dc_wall_clock_get_time writes up to 19 characters and a NUL. On
    // failure it leaves an empty string, and the stamp starts "[:".
    char now[20] = "";
    dc_wall_clock_get_time(now);
    uint64_t count = 0;
    // A failed counter read shows as 0 in the stamp.
    if (dc_clock_get_64(0, &count) != 0)
        count = 0;
    int n = std::snprintf(line, sizeof line, "[%s:%llX:%u:p%u:t%u]", now,
                          static_cast<unsigned long long>(count), g_ext_config.ext_value,
                          static_cast<unsigned>(getpid()), static_cast<unsigned>(dc_gettid()));
    // snprintf reports the untruncated length, and the cap keeps the text offset inside the
    // buffer. A 600-character stamp gives at = 511, which leaves format_text exactly one byte for
    // its NUL.
    return n < 0 ? 0 : std::min(static_cast<uint32_t>(n), DC_LOG_LINE_MAX);
}

// The caller's text after `at`; the whole line's length, cut at 511.
uint32_t format_text(char (&line)[kLineBuf], uint32_t at, const char *fmt, va_list ap)
{
    int n = std::vsnprintf(line + at, sizeof line - at, fmt, ap);
    // On a format error the line keeps only its stamp.
    if (n < 0) {
        line[at] = '\0';
        return at;
    }
    // The result is capped the same way: at = 40 with 600 characters of text gives 511.
    return std::min(at + static_cast<uint32_t>(n), DC_LOG_LINE_MAX);
}

dc_errcode init_head(dc_log_module_node &n)
{
    // The area must hold at least the head and at most 4 MiB in total.
    if (n.size < kHeadSize || n.size > kAreaMax) {
        std::printf("the parameter err pmodule->size: 0x%x\n", n.size);
        return kBadParam;
    }
    // The head is set up under the area's semaphore, so no other process's reservation runs
    // against a half-written head.
    AreaLock lock(n.sem);
    varda::log::ring_setup_head(*n.area, n.size);
    return DC_OK;
}

// A record with its cross-process semaphore, not yet mapped.
dc_log_module_node *new_node(uint32_t module)
{
    // The node is tagged with kOwner and zeroed before use, so next, uio_name and map_name are
    // null if drop_node runs early.
    auto *n = static_cast<dc_log_module_node *>(dc_malloc(sizeof(dc_log_module_node), kOwner));
    if (!n)
        return nullptr;
    *n = dc_log_module_node{};
    n->module = module;
    n->sem = dc_sem_create(kSemFlags, 1, (module + 1) | kSemShareBase);
    if (!n->sem) {
        dc_free(n);
        return nullptr;
    }
    return n;
}

void drop_node(dc_log_module_node *n)
{
    // The names come from strdup and go back with free; the node came from dc_malloc and goes back
    // with dc_free.
    dc_sem_delete(n->sem);
    std::free(n->uio_name);
    std::free(n->map_name);
    dc_free(n);
}

// Area set-up on the reserved memory at [phys, phys + size).
dc_errcode setup_by_phys(uint32_t module, uint64_t phys, uint32_t size, dc_log_module_node **out)
{
    dc_log_module_node *n = new_node(module);
    if (!n)
        return kNoMem;
    void *base = nullptr;
    uint64_t offset = 0;
    // The mapping may begin before phys. offset locates phys in it, so the area starts at base +
    // offset and the unmap length is offset + size.
    int ret = uio_get_vaddr_with_phy_addr(phys, size, 0, &base, &offset);
    if (ret != 0) {
        std::printf("get uio vaddr by phy addr(0x%llx) size(0x%x) err, ret<%d>\n",
                    static_cast<unsigned long long>(phys), size, ret);
        drop_node(n);
        return kMapFailed;
    }
    n->phys_addr = phys;
    n->size = size;
    n->area = reinterpret_cast<dc_log_area *>(static_cast<char *>(base) + offset);
    if (dc_errcode rc = init_head(*n)) {
        munmap(base, offset + size);
        drop_node(n);
        return rc;
    }
    *out = n;
    return DC_OK;
}

bool write_all(int fd, const char *p, size_t len)
{
    // Write retries on EINTR and continues after short writes. A return of 0 counts as failure, so
    // the loop cannot spin.
    while (len > 0) {
        ssize_t w = write(fd, p, len);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        len -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

namespace varda::log {

int area_save(const dc_log_module_node &n, const char *path)
{
    const dc_log_area *a = n.area;
    // BuffLen and WritePos are read once from shared memory, and only these copies are checked and
    // used. WritePos must lie below both BuffLen and the mapped text; with size 0x1000 the mapped
    // text is 0xFF4, so WritePos 0xFF4 is refused.
    uint32_t buff_len = a->BuffLen;
    uint32_t write_pos = a->WritePos;
    if (buff_len < 1 || buff_len > kSaveMax || write_pos >= std::min(buff_len, mapped_text(n))) {
        std::printf("the parameter err plog->BuffLen:0x%x, plog->WritePos: 0x%x\n", buff_len, write_pos);
        return -1;
    }
    // O_NOFOLLOW refuses a symbolic link as the last component, and O_TRUNC discards an older
    // file's contents.
    int fd = dc_open3(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0660);
    if (fd < 0)
        return fd;
    bool written = write_all(fd, a->text, write_pos);
    if (!written)
        std::printf("[save_log_to_file] write err\n");
    int rc = dc_close(fd);
    // The result is dc_close's when every byte was written; a failed write gives -1 even though
    // the file was closed.
    return written ? rc : -1;
}

int area_clear(const dc_log_module_node &n)
{
    dc_log_area *a = n.area;
    uint32_t buff_len = a->BuffLen;
    uint32_t magic = a->MagicVal;
    if (buff_len < 1 || buff_len > kSaveMax || magic != DC_LOG_AREA_MAGIC) {
        std::printf("the parameter err log->BuffLen: 0x%x, log->MagicVal: 0x%x\n", buff_len, magic);
        return -1;
    }
    // Only the text both sides agree on is zeroed, and WritePos is rewound even if memset_s
    // reports an error, whose code is returned.
    uint32_t len = std::min(buff_len, mapped_text(n));
    int rc = memset_s(a->text, len, 0, len);
    a->WritePos = 0;
    return rc;
}

void log_cmdline(const char *reason)
{
    int fd = dc_open2("/proc/self/cmdline", O_RDONLY | O_NOFOLLOW);
    if (fd < 0) {
        dc_log_msg(kLogInfo, "Read cmdline fail\n");
        return;
    }
    char cmdline[kCmdlineMax + 1] = {};
    // The arguments in cmdline are separated by NULs, so "%s" shows only the first one. A read
    // error leaves an empty string.
    if (read(fd, cmdline, kCmdlineMax) < 0)
        cmdline[0] = '\0';
    dc_close(fd);
    dc_log_msg(kLogDebug, "%s {%s}\n", reason, cmdline);
}

}  // namespace varda::log

extern "C" {

int dc_log_msg(dc_log_id id, const char *fmt, ...)
{
    if (!fmt)
        return std::printf("the input parameter fmt is null\n");
    char line[kLineBuf];
    uint32_t at = format_stamp(line);
    va_list ap;
    va_start(ap, fmt);
    // The stamp comes first, and the caller's text is written after it within the same 512-byte
    // buffer.
    uint32_t len = format_text(line, at, fmt, ap);
    va_end(ap);
    return deliver(id, line, len);
}

int dc_log_msg_ext(dc_log_id id, const char *fmt, ...)
{
    if (!fmt)
        return std::printf("the input parameter fmt is null\n");
    char line[kLineBuf];
    va_list ap;
    va_start(ap, fmt);
    // This variant writes the caller's text at offset 0 with no stamp.
    uint32_t len = format_text(line, 0, fmt, ap);
    va_end(ap);
    return deliver(id, line, len);
}

dc_errcode dc_log_init(uint64_t phys, uint32_t size)
{
    if (load(g_dc_log_public))
        return kBadParam;
    if (size < DC_LOG_AREA_MIN) {
        std::printf("[dc_log_init] log len = %u is too small\n", size);
        return kBadParam;
    }
    dc_log_module_node *n = nullptr;
    // The public area is set up as module 0 for its semaphore key.
    if (dc_errcode rc = setup_by_phys(0, phys, size, &n))
        return rc;
    publish(g_dc_log_public, n);
    // This runs after publish, so the command-line line lands in the new area.
    varda::log::log_cmdline("@log init");
    return DC_OK;
}

dc_errcode dc_log_ext_init(const char *uio_name, const char *map_name, uint32_t size)
{
    if (load(g_dc_log_public) || !uio_name || !map_name)
        return kBadParam;
    if (size < DC_LOG_AREA_MIN) {
        std::printf("[dc_log_ext_init] log len = %u is too small\n", size);
        return kBadParam;
    }
    dc_log_module_node *n = new_node(0);
    if (!n)
        return kNoMem;
    // The names are kept on the node so that drop_node frees them; if either strdup fails, the
    // whole init fails.
    n->uio_name = strdup(uio_name);
    n->map_name = strdup(map_name);
    if (!n->uio_name || !n->map_name) {
        drop_node(n);
        return kNoMem;
    }
    void *addr = nullptr;
    // No offset is returned by this mapping, so a failed head unmaps just size bytes from addr.
    int ret = uio_get_map_vaddr(uio_name, map_name, size, 0, &addr);
    if (ret != 0) {
        std::printf("get uio by %s %s, size(0x%x) err, ret<%d>\n", uio_name, map_name, size, ret);
        drop_node(n);
        return kMapFailed;
    }
    n->size = size;
    n->area = static_cast<dc_log_area *>(addr);
    if (dc_errcode rc = init_head(*n)) {
        munmap(addr, size);
        drop_node(n);
        return rc;
    }
    publish(g_dc_log_public, n);
    varda::log::log_cmdline("@log init");
    return DC_OK;
}

dc_errcode dc_log_config_module(const dc_log_module_cfg *cfg, uint32_t count)
{
    if (!cfg || count == 0)
        return kBadParam;
    for (uint32_t i = 0; i < count; ++i) {
        // Example: addr_high 1 and addr_low 0x80000000 give 0x180000000.
        uint64_t phys = (static_cast<uint64_t>(cfg[i].addr_high) << 32) | cfg[i].addr_low;
        dc_log_module_node *n = nullptr;
        if (dc_errcode rc = setup_by_phys(cfg[i].module, phys, cfg[i].size, &n))
            return rc;
        // next is set before the release store, so a concurrent walk sees either the old list or
        // the new node with a complete link.
        n->next = load(g_dc_log_module);
        publish(g_dc_log_module, n);
    }
    return DC_OK;
}

void dc_log_config_ext_info(const dc_log_ext_config *cfg)
{
    if (cfg)
        g_ext_config = *cfg;
}

uint32_t dc_log_set_level(uint32_t level)
{
    // Returns the previous level; any value is accepted.
    return std::exchange(g_ulQivLogLevel, level);
}

// Stored by pointer; null switches the directory copy off again.
const char *dc_log_set_save_log_dir(const char *dir)
{
    g_saveLogDir = dir;
    return dir;
}

int dc_log_save_pub_log(const char *path)
{
    if (!path) {
        std::printf("%s: param is NULL\n", "dc_log_save_pub_log");
        return -1;
    }
    dc_log_module_node *pub = load(g_dc_log_public);
    // Returns -1 for a null path or when no public area exists, and area_save's result otherwise.
    return pub ? varda::log::area_save(*pub, path) : -1;
}

int dc_log_save_log(const char *path)
{
    // Results: -1 when not initialised or realpath fails for a reason other than ENOENT, -2 for
    // path, memory or file errors, -3 for a WritePos out of range, and 0 on success.
    dc_log_module_node *pub = load(g_dc_log_public);
    if (!pub) {
        std::printf("Log not init\n");
        return -1;
    }
    if (!path) {
        std::printf("File is NULL \n");
        return -2;
    }
    varda::MallocPtr<char> real(static_cast<char *>(std::malloc(kPathMax)));
    if (!real) {
        std::printf("malloc filepath failed\n");
        return -2;
    }
    // The path must be shorter than 4096 bytes, which is what the realpath buffer allows.
    if (strnlen(path, kPathMax) >= kPathMax) {
        std::printf("check file path failed\n");
        return -2;
    }
    static_assert(kPathMax >= PATH_MAX, "realpath needs PATH_MAX bytes");
    const char *target = path;
    // An existing path is resolved; on ENOENT the path is used as given, so a new file can be
    // created.
    if (realpath(path, real.get()))
        target = real.get();
    else if (errno != ENOENT) {
        std::printf("get file realpath failed\n");
        return -1;
    }
    // Checked before the file is opened, so a refused save leaves it as it was.
    uint32_t write_pos = pub->area->WritePos;
    // WritePos must lie below the bound that ring_room computes from the head and the mapped size.
    if (write_pos >= varda::log::ring_room(*pub->area, pub->size)) {
        std::printf("WritePos length out of BuffLen\n");
        return -3;
    }
    std::FILE *f = std::fopen(target, "wb");
    if (!f) {
        std::printf("open %s failed\n", target);
        return -2;
    }
    size_t written = std::fwrite(pub->area->text, 1, write_pos, f);
    // fclose always runs, and a short write or a failed close both give -2.
    if (std::fclose(f) != 0 || written != write_pos) {
        std::printf("write %s failed\n", target);
        return -2;
    }
    return 0;
}

int dc_log_clear_pub_log(void)
{
    dc_log_module_node *pub = load(g_dc_log_public);
    return pub ? varda::log::area_clear(*pub) : -1;
}

// buf needs 20 bytes: "2024-01-02,03:04:05" is 19 characters plus a NUL. A failed localtime_r
// leaves it empty and returns -1.
int dc_wall_clock_get_time(char *buf)
{
    if (!buf) {
        std::printf("%s: param is NULL\n", "dc_wall_clock_get_time");
        return -1;
    }
    time_t now = std::time(nullptr);
    struct tm tm;
    if (!localtime_r(&now, &tm)) {
        buf[0] = '\0';
        return -1;
    }
    snprintf_truncated_s(buf, 20, "%04d-%02d-%02d,%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                         tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return 0;
}

}  // extern "C"
