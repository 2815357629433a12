// PCIe control through /dev/pcie0 and the lane guard over registered
// register windows.
#include <varda/log.h>
#include <varda/pcie.h>
#include <varda/task.h>

#include "../platform/soc_node.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

// Lane-guard state shared across the process: registered windows with tags, the link-down flag,
// the semaphore and the monitor-started marker.
dc_pcie_lane_pri_info g_PcieLanePriInfo;

namespace {

constexpr dc_log_id kLog = 0x8400001;
// kBadArg also covers an unopened node and, on the GETSTATUS and snapshot paths, a failed request;
// kFailed marks other failed requests.
constexpr int kBadArg = -1;
constexpr int kFailed = -2;

// ---- control ----

int g_pcie_fd = -1;

// Opens /dev/pcie0 once; -1 when it cannot be opened (the next call tries
// again).
int open_pcie()
{
    // Once open, the descriptor is reused for the rest of the process.
    if (g_pcie_fd >= 0)
        return 0;
    g_pcie_fd = ::open("/dev/pcie0", O_RDWR | O_SYNC | O_NOFOLLOW);
    if (g_pcie_fd < 0) {
        dc_log_msg(kLog, "nb_pcie_probe can't open /dev/pcie0.\n");
        return kBadArg;
    }
    return 0;
}

// Expects open_pcie to have succeeded, since it uses g_pcie_fd as it is.
bool request(uint32_t cmd, void *rec) { return ::ioctl(g_pcie_fd, cmd, rec) >= 0; }

// A request that only reports its failure: -2 after `fail`.
int simple(uint32_t cmd, void *rec, const char *fail)
{
    if (open_pcie() != 0)
        return kBadArg;
    if (!request(cmd, rec)) {
        dc_log_msg(kLog, "%s", fail);
        return kFailed;
    }
    return 0;
}

struct SnapshotRecord {
    uint32_t ctrl;
    uint32_t unused;
    uint64_t buffer;
    uint32_t length;
    uint32_t pad;
};
static_assert(sizeof(SnapshotRecord) == 24);
static_assert(sizeof(dc_pci_cfg_record) == 40 && offsetof(dc_pci_cfg_record, buffer) == 24 &&
              offsetof(dc_pci_cfg_record, length) == 32);

// Arguments {1, 2, 3, 4, 5, 6} go out as {3, 4, 5, 6, 1, 2}.
int device_request(uint32_t cmd, const uint32_t (&args)[6], const char *fail)
{
    // The driver takes the arguments 3, 4, 5, 6, 1, 2 in that order.
    uint32_t rec[6] = {args[2], args[3], args[4], args[5], args[0], args[1]};
    return simple(cmd, rec, fail);
}

// ---- lane guard ----

dc_pcie_lane_pri_info &g = g_PcieLanePriInfo;
// The flag and window bases are read and written with atomic builtins at pointer width.
static_assert(sizeof(g.base[0]) == sizeof(void *) && sizeof(g.link_down) == sizeof(void *),
              "window bases and the flag are as wide as this process's addresses");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(g.base[0]) == 4, "32-bit addresses on a 32-bit build");
#endif

constexpr const char *kLaneNode = "/dev/vexo_pcie_lane0";
// Makes sem_init run exactly once, also when the first two callers race.
std::once_flag g_lock_once;

void lock_ready()
{
    std::call_once(g_lock_once, [] { sem_init(&g.lock, 0, 1); });
}

struct Guard {
    // Retries sem_wait until it succeeds, so an interrupted wait never proceeds without the lock.
    Guard() { while (sem_wait(&g.lock) != 0) {} }
    ~Guard() { sem_post(&g.lock); }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
};


// Acquire and release pair the monitor's flag writes with the guarded accesses that read it.
uintptr_t load_flag() { return __atomic_load_n(&g.link_down, __ATOMIC_ACQUIRE); }
void store_flag(uintptr_t v) { __atomic_store_n(&g.link_down, v, __ATOMIC_RELEASE); }

// The window that decides for addr: the first in slot order containing it
// (the end is inclusive); -1 for none.
int deciding_window(const void *addr)
{
    const auto a = reinterpret_cast<uintptr_t>(addr);
    for (unsigned i = 0; i < DC_PCIE_LANE_WINDOWS; ++i) {
        // Size is loaded before base; registration stores base first and size with release, so a
        // nonzero size comes with its base.
        const uint32_t size = __atomic_load_n(&g.size[i], __ATOMIC_RELAXED);
        const uintptr_t base = __atomic_load_n(&g.base[i], __ATOMIC_RELAXED);
        // base <= a keeps a - base from wrapping, and the end counts: base 0x1000 and size 0x100
        // match 0x1100 but not 0x1101.
        if (size != 0 && base <= a && a - base <= size)
            return static_cast<int>(i);
    }
    return -1;
}

// True when the link is down and addr lies in a window.
bool refused(const void *addr) { return load_flag() != 0 && deciding_window(addr) >= 0; }

void *monitor(void *)
{
    // The monitor opens its own descriptor and keeps it for as long as it runs.
    const int fd = ::open(kLaneNode, O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        (void)::poll(&p, 1, -1);  // a failed wait counts as an event
        // Every wake-up marks the link down before checking it.
        store_flag(1);
        // Checks once a second until the check request returns 0, then clears the flag.
        while (::ioctl(fd, DC_PCIE_LANE_CMD_CHECK, nullptr) != 0)
            (void)dc_task_sleep_milisecond(1000);
        store_flag(0);
    }
}

void start_monitor()
{
    // Opening and closing here only tests that the node exists before a thread is created.
    const int fd = ::open(kLaneNode, O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return;  // no lane node: the link counts as up for good
    ::close(fd);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (pthread_create(&thread, &attr, monitor, nullptr) != 0)
        dc_log_msg(kLog, "pcie lane monitor not started\n");
    pthread_attr_destroy(&attr);
    // The flag is cleared even when the thread could not be created.
    store_flag(0);
}

}  // namespace

extern "C" {

int nb_pcie_probe(uint32_t vendor, uint32_t device_id, uint32_t num)
{
    if (open_pcie() != 0)
        return kBadArg;
    uint32_t rec[3] = {num, vendor, device_id};
    if (const int rc = ::ioctl(g_pcie_fd, DC_PCIE_CMD_ENABLERC, rec); rc < 0) {
        dc_log_msg(kLog, "ioctl(PCIE_CMD_ENABLERC) error Num:0x%x,Vendor:0x%x,DevID:0x%x ret:0x%x\n", num, vendor,
                   device_id, static_cast<unsigned>(rc));
        return kFailed;
    }
    return 0;
}

int nb_pcie_init_all(void)
{
    uint32_t rec[3] = {0, 0, 0};
    return simple(DC_PCIE_CMD_ENABLERC_DUP, rec, "ioctl(PCIE_CMD_ENABLERC_DUPLICATED) error\n");
}

int nb_pcie_get_status(uint32_t ctrl, uint32_t *status)
{
    if (status == nullptr) {
        dc_log_msg(kLog, "status NULL\r\n");
        return kBadArg;
    }
    if (open_pcie() != 0)
        return kBadArg;
    // Word 0 carries ctrl; the driver fills words 1 to 5, which become the caller's status.
    uint32_t rec[6] = {ctrl};
    if (!request(DC_PCIE_CMD_GETSTATUS, rec)) {
        dc_log_msg(kLog, "ioctl(PCIE_CMD_GETSTATUS) error.\n");
        return kBadArg;
    }
    // status must have room for five words.
    std::memcpy(status, rec + 1, 5 * sizeof *status);
    return 0;
}

int nb_pcie_get_err_count(uint32_t sel1, uint32_t sel2, uint32_t *count)
{
    if (open_pcie() != 0)
        return kBadArg;
    if (count == nullptr) {
        dc_log_msg(kLog, "ulErrCount NULL\r\n");
        return kBadArg;
    }
    uint32_t rec[3] = {sel1, sel2, 0};
    if (const int rc = simple(DC_PCIE_CMD_GETERRCOUNT, rec, "ioctl(PCIE_CMD_GETERRCOUNT) error.\n"); rc != 0)
        return rc;
    *count = rec[2];
    return 0;
}

int nb_pcie_clear_err_count(uint32_t sel1, uint32_t sel2)
{
    uint32_t rec[3] = {sel1, sel2, 0};
    return simple(DC_PCIE_CMD_CLEARERRCOUNT, rec, "ioctl(PCIE_CMD_CLEARERRCOUNT) error.\n");
}

int nb_pci_get_device_bar(uint32_t domain, uint32_t bus, uint32_t device, uint32_t function, uint32_t bar,
                          uint64_t *base, uint32_t *size)
{
    if (open_pcie() != 0)
        return kBadArg;
    if (base == nullptr || size == nullptr) {
        dc_log_msg(kLog, "size AND base NULL\r\n");
        return kBadArg;
    }
    // buffer and length come back holding the BAR's base and size.
    dc_pci_cfg_record rec{domain, bus, device, function, bar, 0, 0, 0, 0};
    if (const int rc = ::ioctl(g_pcie_fd, DC_PCIE_CMD_GET_BAR, &rec); rc < 0) {
        dc_log_msg(kLog, "ioctl(0x%x) error(%d).\n", DC_PCIE_CMD_GET_BAR, rc);
        return kFailed;
    }
    *base = rec.buffer;
    *size = rec.length;
    return 0;
}

int nb_pci_config_read32(uint32_t domain, uint32_t bus, uint32_t device, uint32_t function, uint32_t offset,
                         uint32_t *value)
{
    if (value == nullptr) {
        dc_log_msg(kLog, " data NULL\r\n");
        return kBadArg;
    }
    if (open_pcie() != 0)
        return kBadArg;
    // The driver writes the word straight into the caller's.
    dc_pci_cfg_record rec{domain, bus, device, function, offset, 0, varda::soc::slot(value), 4, 0};
    return request(DC_PCIE_CMD_CFG_READ, &rec) ? 0 : kFailed;
}

int nb_pci_config_write32(uint32_t domain, uint32_t bus, uint32_t device, uint32_t function, uint32_t offset,
                          uint32_t value)
{
    if (open_pcie() != 0)
        return kBadArg;
    // The record points at this copy of value, so the driver reads the word from the stack.
    dc_pci_cfg_record rec{domain, bus, device, function, offset, 0, varda::soc::slot(&value), 4, 0};
    if (const int rc = ::ioctl(g_pcie_fd, DC_PCIE_CMD_CFG_WRITE, &rec); rc < 0) {
        dc_log_msg(kLog, "ioctl(0x%x) error(%d).\n", DC_PCIE_CMD_CFG_WRITE, rc);
        return kFailed;
    }
    return 0;
}

int nb_pci_device_probe(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6)
{
    return device_request(DC_PCIE_CMD_PROBE_DEV, {a1, a2, a3, a4, a5, a6}, "ioctl(PCIE_CMD_PROBE_DEV) error\n");
}

int nb_pci_hotplug_remove_device(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6)
{
    return device_request(DC_PCIE_CMD_REMOVE_DEV, {a1, a2, a3, a4, a5, a6}, "ioctl(PCIE_CMD_REMOVE_DEV) error\n");
}

int nb_pci_get_snapshot_info(uint32_t ctrl, char *buf, uint32_t len)
{
    if (buf == nullptr || len == 0) {
        dc_log_msg(kLog, "pci get snapshot info para error, buf_len(%d).\r\n", static_cast<int>(len));
        return kBadArg;
    }
    int rc = open_pcie();
    if (rc == 0) {
        SnapshotRecord rec{ctrl, 0, varda::soc::slot(buf), len, 0};
        if (!request(DC_PCIE_CMD_SNAPSHOT_INFO, &rec)) {
            dc_log_msg(kLog, "ioctl(PCIE_CMD_GET_SNAPSHOT_INFO) error.\n");
            rc = kBadArg;
        }
    }
    // Runs even when the request failed, so the caller always gets a terminated string of at most
    // len - 1 characters.
    buf[len - 1] = '\0';
    return rc;
}

int nb_pci_mem32_read(uint32_t ctrl, const uint32_t *vaddr, uint32_t *value)
{
    if (vaddr == nullptr || value == nullptr) {
        dc_log_msg(kLog, "vaddr AND data NULL\r\n");
        return kBadArg;
    }
    uint32_t status[5] = {};
    if (nb_pcie_get_status(ctrl, status) != 0) {
        dc_log_msg(kLog, "nb_pci_mem32_read: nb_pcie_get_status\n");
        return kBadArg;
    }
    // A zero first status word stops the read with -2 before the address is touched.
    if (status[0] == 0)
        return kFailed;
    *value = *static_cast<const volatile uint32_t *>(vaddr);
    return 0;
}

// Always -1.
int uio_pcie_get_status(void) { return -1; }

int dc_pcie_lane_register_addr(uint64_t tag, void *base, uint32_t size)
{
    if (base == nullptr)
        return -1;
    lock_ready();
    // Only the first registration of the process starts the monitor, also
    // when two come at once.
    if (__atomic_exchange_n(&g.monitor_started, 1u, __ATOMIC_ACQ_REL) == 0)
        start_monitor();
    // The lock is taken after the monitor start, so starting it never happens under the semaphore.
    Guard lock;
    for (unsigned i = 0; i < DC_PCIE_LANE_WINDOWS; ++i) {
        // A free slot has size 0; base is stored first and size last with release, so a lookup
        // that sees the size also sees the base.
        if (g.size[i] == 0) {
            g.tag[i] = tag;
            __atomic_store_n(&g.base[i], reinterpret_cast<uintptr_t>(base), __ATOMIC_RELAXED);
            __atomic_store_n(&g.size[i], size, __ATOMIC_RELEASE);
            return 0;
        }
    }
    // Every window is in use.
    return -1;
}

int dc_pcie_lane_unregister_addr(void *base)
{
    if (base == nullptr)
        return -1;
    lock_ready();
    Guard lock;
    for (unsigned i = 0; i < DC_PCIE_LANE_WINDOWS; ++i) {
        // Every slot with this base is cleared, not just the first; size goes first so lookups
        // stop matching before base changes.
        if (g.base[i] == reinterpret_cast<uintptr_t>(base)) {
            __atomic_store_n(&g.size[i], 0u, __ATOMIC_RELEASE);
            __atomic_store_n(&g.base[i], uintptr_t{0}, __ATOMIC_RELAXED);
            g.tag[i] = 0;
        }
    }
    // Returns 0 even when no window matched.
    return 0;
}

int dc_pcie_lane_read_linkdown_flag(const void *addr)
{
    if (addr == nullptr)
        return -1;
    // Before any registration there is no monitor, so the link reads as up.
    if (__atomic_load_n(&g.monitor_started, __ATOMIC_ACQUIRE) == 0)
        return 0;
    lock_ready();
    Guard lock;
    // The flag counts only for an address inside a registered window; others report 0.
    return deciding_window(addr) >= 0 ? static_cast<int>(load_flag()) : 0;
}

// The flag is looked at first: while the link is up no window is searched.
int dc_pcie_lane_reg_read(const uint32_t *addr, uint32_t *value)
{
    if (addr == nullptr || value == nullptr)
        return -1;
    if (refused(addr)) {
        *value = 0xFFFFFFFFu;
        return -1;
    }
    *value = __builtin_bswap32(*static_cast<const volatile uint32_t *>(addr));
    return 0;
}

int dc_pcie_lane_reg_write(uint32_t *addr, uint32_t value)
{
    if (addr == nullptr || refused(addr))
        return -1;
    *static_cast<volatile uint32_t *>(addr) = __builtin_bswap32(value);
    return 0;
}

}  // extern "C"
