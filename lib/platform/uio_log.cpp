// The UIO log: a second set of memory log areas, found by itself among the
// UIO devices (map 0 the memory, map 1's addr the module), with its own lock
// records and lock files, and its own console level.  Also the read of the
// secure-boot driver's log.
#include <varda/os.h>
#include <varda/uio_log.h>

#include "log_ring.h"
#include "sem_impl.h"
#include "shared_names.h"
#include "uio_sysfs.h"

#include <brakset.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

// A cross-process recursive semaphore record of a family of its own, with
// its lock file under /tmp/logflock.
struct dc_uio_log_lock : dc_sem_rec {};

namespace {

using varda::uio::AttrFault;

constexpr dc_errcode kNoDevice = DC_ERRCODE(DC_CLASS_LOG, 1, 0x04);
constexpr dc_errcode kNoMem = DC_ERRCODE(DC_CLASS_LOG, 1, DC_REASON_NO_MEM);
constexpr dc_errcode kSetupFailed = DC_ERRCODE(DC_CLASS_LOG, 1, 0x0B);
constexpr dc_errcode kNoClassDir = DC_ERRCODE(DC_CLASS_LOG, 1, 0x0D);
constexpr dc_errcode kMapFailed = DC_ERRCODE(DC_CLASS_LOG, 1, 0x6A);
// kOwner is the owner tag passed to every dc_malloc_zero call in this file: lock records and area
// records alike.
constexpr uint32_t kOwner = DC_ERRCODE(DC_CLASS_LOG, 1, 1);

constexpr const char *kClassDir = "/sys/class/uio";
constexpr const char *kAreaPrefix = "nb_uiolog_area";
constexpr uint32_t kLockFlags = DC_SEM_CROSS_PROCESS | DC_SEM_RECURSIVE;
// A module area's lock share id is (module + 1) | kShareBase. For example, module 2 gets
// 0x1B10003, and the public area, created with module 0, gets 0x1B10001.
constexpr uint32_t kShareBase = 0x1B10000;
constexpr size_t kAttrPath = 128;
constexpr size_t kAttrText = 64;
constexpr size_t kNodePath = 64;
// One byte more than DC_LOG_LINE_MAX, so a line of the full length still has room for its
// terminating zero.
constexpr uint32_t kLineBuf = DC_LOG_LINE_MAX + 1;

// ---- lock records ----

constinit varda::sem::Family g_locks{
    {varda::shared_names::kLogLockFolder.folder, varda::shared_names::kLogLockFolder.name, 0750}};

// Allocates a zeroed record and registers it in g_locks with kLockFlags, the value 1 and share_id.
// If registration fails the record is freed and null is returned; a failed allocation also comes
// back as null.
dc_uio_log_lock *lock_create(uint32_t share_id)
{
    auto *rec = static_cast<dc_uio_log_lock *>(dc_malloc_zero(sizeof(dc_uio_log_lock), kOwner));
    if (rec && !varda::sem::create_record(g_locks, *rec, kLockFlags, 1, share_id)) {
        dc_free(rec);
        return nullptr;
    }
    return rec;
}

// ---- areas ----

dc_uio_log_module *g_public = nullptr;
dc_uio_log_module *g_modules = nullptr;  // newest first
// Console threshold: dc_uio_log_msg prints a line only when the low four bits of its id are at or
// below this value. Writes to the areas do not depend on it.
std::atomic<uint32_t> g_level{DC_LOG_INFO};

// Areas are published with their head set up, so a line never meets a
// half-made one.
dc_uio_log_module *load_area(dc_uio_log_module *&slot)
{
    // Acquire pairs with the release in publish, so a reader that sees an area pointer also sees
    // its head setup and next links.
    return std::atomic_ref(slot).load(std::memory_order_acquire);
}

void publish(dc_uio_log_module *&slot, dc_uio_log_module *area)
{
    std::atomic_ref(slot).store(area, std::memory_order_release);
}

// Also used for half-built records. The mapping is released only when one exists, and a failed
// munmap is printed but does not stop the lock record and the memory from being freed.
void destroy_area(dc_uio_log_module *m)
{
    if (m->area && munmap(m->area, m->size) != 0)
        std::printf("munmap(0x%x):%d,%d\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(m->area)), -1,
                    errno);
    varda::sem::delete_record(g_locks, m->lock);
    dc_free(m);
}

void destroy_list(dc_uio_log_module *m)
{
    while (m) {
        // next is read before the node is freed.
        dc_uio_log_module *next = m->next;
        destroy_area(m);
        m = next;
    }
}

// Maps map 0 of the class entry: size bytes at offset 0 of /dev/<entry>.
void *map_area(const char *entry, uint32_t size)
{
    char node[kNodePath];
    if (snprintf_s(node, sizeof node, sizeof node - 1, "/dev/%s", entry) < 0) {
        std::printf("failed to get device path\n");
        return nullptr;
    }
    // The /dev node is resolved first and the resolved path is opened with O_NOFOLLOW.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(node, nullptr), &std::free);
    if (!real) {
        std::printf("File[%s] path error\n", node);
        return nullptr;
    }
    int fd = open(real.get(), O_RDWR | O_NOFOLLOW);
    if (fd < 0) {
        std::printf("failed to open %s\n", real.get());
        return nullptr;
    }
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // A shared mapping stays valid after its descriptor is closed, so the fd is not kept.
    close(fd);
    return p == MAP_FAILED ? nullptr : p;
}

// Builds the record in a fixed order: the lock, then the mapping. The ring head is left for
// init_head. If the lock fails only the record is freed; if the mapping fails destroy_area removes
// the lock record too.
dc_errcode create_area(const char *entry, uint32_t module, uint64_t phys, uint32_t size,
                       dc_uio_log_module **out)
{
    auto *m = static_cast<dc_uio_log_module *>(dc_malloc_zero(sizeof(dc_uio_log_module), kOwner));
    if (!m)
        return kNoMem;
    m->phys_addr = phys;
    m->size = size;
    m->module = module;
    m->lock = lock_create((module + 1) | kShareBase);
    if (!m->lock) {
        dc_free(m);
        return kNoMem;
    }
    m->area = static_cast<dc_log_area *>(map_area(entry, size));
    if (!m->area) {
        destroy_area(m);
        return kMapFailed;
    }
    *out = m;
    return DC_OK;
}

bool init_head(dc_uio_log_module &m)
{
    // A size of 0 or one above DC_UIO_LOG_AREA_MAX comes from the sysfs map size and is refused.
    if (m.size < 1 || m.size > DC_UIO_LOG_AREA_MAX) {
        std::printf("the parameter err pmodule->size: 0x%x\n", m.size);
        return false;
    }
    // Refused before the head is touched: it would not fit in the area.
    if (m.size < varda::log::kAreaHeadSize) {
        std::printf("operation error, %u %u\n", m.size, varda::log::kAreaHeadSize);
        return false;
    }
    // The head is written under the area's cross-process lock, so a holder of the same share id
    // does not meet a half-written head.
    varda::sem::Hold hold(m.lock);
    varda::log::ring_setup_head(*m.area, m.size);
    return true;
}

// ---- the scan ----

// At most 63 characters of an attribute of a class entry.
bool get_prop(const char *path, char (&text)[kAttrText])
{
    auto r = varda::uio::read_attr_text(path, text, sizeof text);
    // Each fault gets its own message, and every failing path ends with the same summary line and
    // false.
    switch (r.fault) {
    case AttrFault::none:
        return true;
    case AttrFault::path:
        std::printf("File[%s] path error\n", path);
        break;
    case AttrFault::open:
        std::printf("filed to open file %s,%d\n", path, r.err);
        break;
    case AttrFault::read:
        std::printf("failed to read: %d\n", r.err);
        break;
    }
    std::printf("_uio_log_get_prop(%s) fail: %d\n", path, -1);
    return false;
}

std::optional<uint64_t> get_number(const char *path)
{
    char text[kAttrText];
    if (!get_prop(path, text))
        return std::nullopt;
    auto v = varda::uio::parse_attr_number(text);
    // UINT64_MAX is refused along with unparsable text.
    if (!v || *v == UINT64_MAX) {
        std::printf("strtoul(%s,NULL,0) overflow: %d\n", text, ERANGE);
        return std::nullopt;
    }
    return v;
}

struct Found {
    uint32_t module;
    uint64_t addr;
    uint32_t size;
};

// The numbers of one nb_uiolog_area device, each failure in its own words.
std::optional<Found> read_area_numbers(const char *entry)
{
    char path[kAttrPath];
    if (snprintf_s(path, sizeof path, sizeof path - 1, "%s/%s/maps/map1/addr", kClassDir, entry) < 0) {
        std::printf("uio log index error!\n");
        return std::nullopt;
    }
    // The module number is taken from map1's addr attribute, not from a size or name.
    auto module = get_number(path);
    if (!module) {
        std::printf("_uio_log_get_number fail!\n");
        return std::nullopt;
    }
    // 0xFFFFFFFF and above are refused, which keeps the later cast to 32 bits exact. The same
    // holds for the size check below.
    if (*module >= 0xFFFFFFFFull) {
        std::printf("result too big: %llu!\n", static_cast<unsigned long long>(*module));
        return std::nullopt;
    }
    if (snprintf_s(path, sizeof path, sizeof path - 1, "%s/%s/maps/map0/addr", kClassDir, entry) < 0) {
        std::printf("uio log addr error!\n");
        return std::nullopt;
    }
    auto addr = get_number(path);
    if (!addr) {
        std::printf("failed to get addr: %d\n", -1);
        return std::nullopt;
    }
    if (snprintf_s(path, sizeof path, sizeof path - 1, "%s/%s/maps/map0/size", kClassDir, entry) < 0) {
        std::printf("uio log size error!\n");
        return std::nullopt;
    }
    auto size = get_number(path);
    if (!size) {
        std::printf("failed to get size: %d\n", -1);
        return std::nullopt;
    }
    if (*size >= 0xFFFFFFFFull) {
        std::printf("size to big: %llu\n", static_cast<unsigned long long>(*size));
        return std::nullopt;
    }
    return Found{static_cast<uint32_t>(*module), *addr, static_cast<uint32_t>(*size)};
}

// True for a class entry whose device name begins with nb_uiolog_area.
bool is_log_area(const char *entry)
{
    char path[kAttrPath];
    int rc = snprintf_s(path, sizeof path, sizeof path - 1, "%s/%s/name", kClassDir, entry);
    if (rc < 0) {
        std::printf("failed to call snprintf_s: %d\n", rc);
        return false;
    }
    char name[kAttrText];
    if (!get_prop(path, name)) {
        std::printf("failed to get fs entry!\n");
        return false;
    }
    // Only a prefix is compared, so any name that begins with nb_uiolog_area followed by more
    // characters counts.
    return std::strncmp(name, kAreaPrefix, std::strlen(kAreaPrefix)) == 0;
}

// What one dc_uio_log_init call has set up; published only when the whole
// scan succeeded, so a failed call leaves earlier areas and loggers alone.
struct Scan {
    dc_uio_log_module *pub = nullptr;
    dc_uio_log_module *modules = nullptr;  // newest first
    // Kept so commit can link the whole new list in front of the global one without walking it.
    dc_uio_log_module *modules_tail = nullptr;
    bool any = false;

    // Frees whatever was not committed; after commit both pointers are null and nothing is freed.
    ~Scan()
    {
        if (pub)
            destroy_area(pub);
        destroy_list(modules);
    }

    // The new modules go in front of the existing list, so dc_uio_log_msg meets a newer area for a
    // module number before an older one.
    void commit()
    {
        if (modules) {
            modules_tail->next = load_area(g_modules);
            publish(g_modules, std::exchange(modules, nullptr));
        }
        if (pub)
            publish(g_public, std::exchange(pub, nullptr));
    }

    bool add_module(const char *entry, const Found &f)
    {
        dc_uio_log_module *m = nullptr;
        if (dc_errcode rc = create_area(entry, f.module, f.addr, f.size, &m)) {
            std::printf("_uio_log_add_module: 0x%x\n", rc);
            return false;
        }
        // The record joins the list before its head is set up, so a failed init_head still leaves
        // it for the destructor to free. The first record pushed becomes the tail.
        m->next = modules;
        modules = m;
        if (!modules_tail)
            modules_tail = m;
        if (!init_head(*m)) {
            std::printf("init log module failed\n");
            std::printf("_uio_log_add_module: 0x%x\n", 1u);
            return false;
        }
        return true;
    }

    // Only one public area may exist: one already found in this scan or published by an earlier
    // init makes the whole init call fail. Its lock uses module 0.
    bool add_public(const char *entry, const Found &f)
    {
        if (pub || load_area(g_public)) {
            std::printf("[dc_uio_log_init] already init!\n");
            return false;
        }
        if (f.size < DC_LOG_AREA_MIN) {
            std::printf("[dc_uio_log_init] log len = %u is too small\n", f.size);
            return false;
        }
        dc_uio_log_module *m = nullptr;
        if (dc_errcode rc = create_area(entry, 0, f.addr, f.size, &m)) {
            std::printf("_uio_create_module_info fail: 0x%x\n", rc);
            return false;
        }
        // Held before init_head for the same reason as in add_module: a failure is then freed by
        // the destructor.
        pub = m;
        if (!init_head(*m)) {
            std::printf("init log module failed\n");
            return false;
        }
        return true;
    }

    bool add(const char *entry)
    {
        auto found = read_area_numbers(entry);
        if (!found)
            return false;
        // A module number of 0 from map1 marks the public area; any other number marks a module
        // area.
        if (!(found->module != 0 ? add_module(entry, *found) : add_public(entry, *found)))
            return false;
        any = true;
        return true;
    }
};

// The reservation is made under the lock and the copy follows it, so copies
// of different lines may run side by side.
void append(dc_uio_log_module &m, const char *line, uint32_t len)
{
    // If the lock cannot be taken, the line is dropped without notice.
    if (dc_sem_down(m.lock) != DC_OK)
        return;
    varda::log::RingSlot slot;
    const bool reserved = varda::log::ring_reserve(*m.area, m.size, len, slot);
    if (dc_sem_up(m.lock) != DC_OK || !reserved)
        return;  // a failed give-back leaves the reserved range as it was
    // The copy lands at the offset ring_reserve handed out inside the area's text.
    std::memcpy(m.area->text + slot.place, line, len);
}

// ---- secure-boot log ----

constexpr const char *kSecBootNode = "/dev/sec_boot";
constexpr unsigned long kSecBootReadLog = 0x4407;
constexpr uint32_t kSecLogBytes = 256;

// The block passed by address to the ioctl. The asserts below fix its size at 264 bytes, with size
// at offset 256 and selector at offset 260.
struct SecLogRequest {
    char log[kSecLogBytes];
    uint32_t size;
    uint32_t selector;
};
static_assert(sizeof(SecLogRequest) == 264);
static_assert(offsetof(SecLogRequest, size) == 256);
static_assert(offsetof(SecLogRequest, selector) == 260);

}  // namespace

extern "C" {

// Scans every entry of the UIO class directory. The first failing log area ends the scan with
// kSetupFailed, and Scan's destructor frees everything it built. No log area gives kNoDevice, and
// only a full success publishes.
dc_errcode dc_uio_log_init(void)
{
    DIR *dir = opendir(kClassDir);
    if (!dir) {
        std::printf("call opendir fail: %d\n", errno);
        return kNoClassDir;
    }
    Scan scan;
    bool failed = false;
    // readdir order is not fixed, and add_module pushes to the front, so the new module list runs
    // in reverse of the order the entries were read.
    while (const dirent *de = readdir(dir)) {
        if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0)
            continue;
        if (is_log_area(de->d_name) && !scan.add(de->d_name)) {
            failed = true;
            break;
        }
    }
    closedir(dir);
    if (failed)
        return kSetupFailed;  // the scan's areas go with it
    if (!scan.any) {
        std::printf("failed to find any uio device!\n");
        return kNoDevice;
    }
    scan.commit();
    return DC_OK;
}

int dc_uio_log_msg(dc_log_id id, const char *fmt, ...)
{
    if (!fmt) {
        std::printf("the input parameter fmt is null\n");
        return -1;
    }
    char now[20] = "";
    dc_wall_clock_get_time(now);
    timeval tv{};
    gettimeofday(&tv, nullptr);
    char line[kLineBuf];
    // The header holds the wall-clock text, then the seconds and microseconds in hex, then pid and
    // tid. For example, sec 0x5F and usec 0x1A give ":5F:1A:". The header's length becomes the
    // start of the message text.
    int at = snprintf_s(line, sizeof line, DC_LOG_LINE_MAX, "[%s:%lX:%lX:p%u:t%u]", now,
                        static_cast<unsigned long>(tv.tv_sec), static_cast<unsigned long>(tv.tv_usec),
                        static_cast<unsigned>(getpid()), static_cast<unsigned>(dc_gettid()));
    if (at < 0)
        return at;
    va_list ap;
    va_start(ap, fmt);
    // A text cut at 511 is refused whole, never stored cut.
    int n = vsnprintf_s(line + at, sizeof line - at, DC_LOG_LINE_MAX - at, fmt, ap);
    va_end(ap);
    if (n < 0)
        return n;
    // The length excludes the terminating zero, so stored lines carry none.
    const auto len = static_cast<uint32_t>(at + n);

    // A line goes to the public area when there is one, and to at most one module area.
    if (dc_uio_log_module *pub = load_area(g_public))
        append(*pub, line, len);
    for (dc_uio_log_module *m = load_area(g_modules); m; m = m->next) {
        // The module is the id's bits from 20 up. For example, id 0x00300004 selects module 3, and
        // its low nibble 4 is the level tested below.
        if (m->module == id >> 20) {
            append(*m, line, len);
            break;
        }
    }
    // Returns printf's count when the line is echoed, otherwise 0.
    if ((id & 0xFu) <= g_level.load(std::memory_order_relaxed))
        return std::printf("%s", line);
    return 0;
}

uint32_t dc_uio_log_set_level(uint32_t level)
{
    // Returns the previous level.
    return g_level.exchange(level);
}

// Returns -1 for a null buffer or a failed open, the ioctl's own result when it is nonzero, -3
// when memcpy_s reports an error, and 0 otherwise.
int dc_get_sec_log(char *buf, uint32_t size, uint32_t selector)
{
    if (!buf)
        return -1;
    // The request is zeroed, so log bytes the driver leaves untouched read as zero.
    SecLogRequest req{};
    req.size = sizeof req;
    req.selector = selector;
    int fd = open(kSecBootNode, O_RDWR | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    int rc = ioctl(fd, kSecBootReadLog, &req);
    close(fd);
    if (rc != 0)
        return rc;
    if (memcpy_s(buf, size < kSecLogBytes ? size : kSecLogBytes, req.log, kSecLogBytes) != EOK)
        return -3;
    return 0;
}

}  // extern "C"
