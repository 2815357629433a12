// Interrupt layer over /dev/vexo_gic0.  Process-wide state, made once by
// initialisation and never torn down: the device descriptor, the vector,
// threshold and time tables (indexed by device interrupt number, 0 to
// g_max_irq_no), the caller's map, and up to three interrupt tasks.
#include <varda/clock.h>
#include <varda/gic.h>
#include <varda/log.h>
#include <varda/os.h>
#include <varda/print.h>
#include <varda/sem.h>
#include <varda/task.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>

extern "C" {
// Stays -1 until initialisation opens the driver; every operation that needs the driver tests it
// for a negative value.
VARDA_API int32_t g_gic_fd = -1;
// The highest valid device number; each table holds g_max_irq_no + 1 entries. Initialisation
// replaces 159 with the driver's answer and puts 159 back if it fails after that point.
VARDA_API int32_t g_max_irq_no = 159;
}

// dc_gic_event is filled in by the driver's wait request, so its layout has to match what the
// driver writes.
static_assert(sizeof(dc_gic_event) == 12 && sizeof(dc_gic_time) == 16 && sizeof(dc_gic_vector_map) == 8);

namespace {

constexpr dc_errcode code(uint32_t reason) { return DC_ERRCODE(DC_CLASS_GIC, 0, reason); }
constexpr dc_errcode kBad = code(0x01);
constexpr dc_errcode kInited = code(0x02);
constexpr dc_errcode kNotInit = code(0x03);
constexpr dc_errcode kRange = code(0x04);
constexpr dc_errcode kNoMem = code(0x05);
constexpr dc_errcode kOpen = code(0x0D);
constexpr dc_errcode kSemCreate = code(0x28);
constexpr dc_errcode kSemDown = code(0x29);
constexpr dc_errcode kSemUp = code(0x2A);
constexpr dc_errcode kTask = code(0x5A);
constexpr dc_errcode kRefused = code(0x5F);
constexpr dc_log_id kErr = 0x2300001;
constexpr dc_log_id kWarn = 0x2300002;
constexpr dc_log_id kInfo = 0x2300003;
constexpr const char *kPath = "/dev/vexo_gic0";
constexpr uint32_t kFirstThreshold = 1000;
constexpr uint32_t kLastThreshold = 0x0FFFFFFF;

struct TaskSpec {
    const char *name;
    uint32_t priority;
    uint32_t wait_cmd;
};
// Indexed by class, 0 to 2. A higher class gets a higher task priority, and each task blocks on
// its own wait request.
constexpr TaskSpec kTasks[3] = {{"BspGicLow", 97, ZOGIC_CMD_WAIT_LOW},
                                {"BspGicMid", 98, ZOGIC_CMD_WAIT_MID},
                                {"BspGicHigh", 99, ZOGIC_CMD_WAIT_HIGH}};

// Vector entries and thresholds are changed only under `sem`. `inited` is set only after the
// tables and map are in place; `times` exists only when initialisation starts the tasks.
struct State {
    dc_gic_irq_entry *vectors = nullptr;
    dc_gic_time *times = nullptr;
    uint32_t *thresholds = nullptr;
    dc_gic_vector_map *map = nullptr;
    uint32_t map_count = 0;
    dc_sem_id sem = nullptr;
    bool inited = false;
    dc_task_id tasks[3] = {};
};
State g;
// Initialisation is one step at a time.
dc_sem_id init_lock()
{
    // A function-local static, so the semaphore is created once, on the first call, and C++ makes
    // that first call thread-safe.
    static dc_sem_id sem = dc_sem_create(0, 1, 0);
    return sem;
}

// Atomics, so the interrupt tasks read flags and hooks without taking the semaphore.
std::atomic<uint32_t> g_debug{0};
std::atomic<uint32_t> g_serial{0};
std::atomic<dc_gic_hook> g_before{nullptr};
std::atomic<dc_gic_hook> g_after{nullptr};
std::atomic<dc_gic_hook> g_first{nullptr};
std::atomic<dc_gic_hook> g_last{nullptr};
// g_trace[0] holds the device number whose handler is running, or -1 when none is. The other three
// are only set and shown.
std::atomic<int32_t> g_trace[4] = {-1, -1, -1, -1};

bool in_range(int64_t irq) { return irq >= 0 && irq <= g_max_irq_no; }

// The device number for a caller's number; every result indexes the tables
// safely (a map pair whose device number is out of range is refused too).
dc_errcode translate(uint32_t irq, uint32_t &dev)
{
    // Sign extension makes a number with the top bit set negative, so it fails in_range instead of
    // indexing far past the tables. Example: 0xFFFFFFFF becomes -1 and gets kRange. The first pair
    // whose key matches wins; an unmatched number is used directly as a device number.
    int64_t out = static_cast<int32_t>(irq);
    for (uint32_t i = 0; g.map != nullptr && i < g.map_count; ++i) {
        if (g.map[i].key == irq) {
            out = static_cast<int32_t>(g.map[i].irq);
            break;
        }
    }
    if (!in_range(out)) {
        dc_log_msg(kErr, "not support(%d)\n", static_cast<int>(irq));
        return kRange;
    }
    dev = static_cast<uint32_t>(out);
    return DC_OK;
}

dc_errcode lock(const char *fmt = "dc_sem_down error(0x%X)\n")
{
    if (const dc_errcode rc = dc_sem_down(g.sem); rc != DC_OK) {
        dc_log_msg(kErr, fmt, rc);
        return kSemDown;
    }
    return DC_OK;
}

dc_errcode unlock()
{
    if (const dc_errcode rc = dc_sem_up(g.sem); rc != DC_OK) {
        dc_log_msg(kErr, "dc_sem_up error(0x%X)\n", rc);
        return kSemUp;
    }
    return DC_OK;
}

// The device number for a caller's number, once the driver is open; the
// refusal names the number unless the caller's message never did.
dc_errcode opened_device(uint32_t irq, uint32_t &dev, bool name_irq = true)
{
    if (g_gic_fd < 0) {
        if (name_irq)
            dc_log_msg(kErr, "not init(%d)\n", static_cast<int>(irq));
        else
            dc_log_msg(kErr, "not init\n");
        return kNotInit;
    }
    return translate(irq, dev);
}

// A driver request whose failure leaves the vector unusable.
dc_errcode request(uint32_t cmd, void *rec)
{
    // Any driver refusal is reported as kNotInit, with the driver's result and errno logged.
    if (const int rc = dc_ioctl3(g_gic_fd, cmd, rec); rc != 0) {
        dc_log_msg(kErr, "dc_ioctl3 error(%d), errno(%d)\n", rc, errno);
        return kNotInit;
    }
    return DC_OK;
}

// Enable or disable of a connected vector, on a device number.
dc_errcode switch_irq(uint32_t dev, uint32_t cmd)
{
    if (const dc_errcode rc = dc_sem_down(g.sem); rc != DC_OK) {
        dc_log_msg(kErr, "dc_sem_down(%d), error(0x%X)\n", static_cast<int>(dev), rc);
        return kSemDown;
    }
    dc_errcode result = DC_OK;
    // A vector never connected is refused before the driver is asked.
    if (g.vectors[dev].registered == 0) {
        dc_log_msg(kErr, "not register(%d)\n", static_cast<int>(dev));
        result = kNotInit;
    } else {
        // The device number itself is the ioctl argument, not a pointer to it.
        result = request(cmd, reinterpret_cast<void *>(static_cast<uintptr_t>(dev)));
    }
    if (unlock() != DC_OK)
        return kSemUp;
    return result;
}

dc_errcode switch_by_number(uint32_t irq, uint32_t cmd)
{
    uint32_t dev = 0;
    if (const dc_errcode rc = opened_device(irq, dev); rc != DC_OK)
        return rc;
    return switch_irq(dev, cmd);
}

void call_hook(const std::atomic<dc_gic_hook> &hook, uint32_t irq)
{
    if (const dc_gic_hook h = hook.load(); h != nullptr)
        h(irq);
}

void *irq_task(void *arg)
{
    const auto cls = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    const int fd = g_gic_fd;
    if (fd < 0) {
        dc_log_msg(kErr, "not init\n");
        return reinterpret_cast<void *>(static_cast<uintptr_t>(kNotInit));
    }
    uint32_t freq = 0;
    // A frequency of 0 turns timing off for this task.
    if (dc_clock_get_freq(0, &freq) != DC_OK)
        freq = 0;
    if (cls > DC_GIC_CLASS_HIGH) {
        dc_log_msg(kErr, "para error(%d)\n", static_cast<int>(cls));
        return reinterpret_cast<void *>(static_cast<uintptr_t>(kBad));
    }
    const uint32_t wait_cmd = kTasks[cls].wait_cmd;
    bool slow_clock_logged = false;
    for (;;) {
        dc_gic_event ev{};
        // A failed wait is retried at once. A number from the driver outside 0 to g_max_irq_no is
        // dropped, so the tables are never indexed with it.
        if (dc_ioctl3(fd, wait_cmd, &ev) != 0)
            continue;
        const int64_t signed_irq = static_cast<int32_t>(ev.irq);
        if (!in_range(signed_irq))
            continue;
        const uint32_t irq = ev.irq;

        if (lock() != DC_OK)
            continue;
        // The handler and parameter are copied under the semaphore, and the handler runs after the
        // unlock. It can therefore call functions here that take the same semaphore.
        dc_gic_irq_entry &v = g.vectors[irq];
        const dc_gic_handler func = v.func;
        const uintptr_t para = v.para;
        ++v.count;
        // Logs when the count reaches the threshold, then multiplies the threshold by 10. Example:
        // count 1000 logs and the threshold becomes 10000; count 10000 logs and it becomes 100000.
        // Once the threshold passes kLastThreshold, no more logs are written.
        if (g.thresholds[irq] <= kLastThreshold && g.thresholds[irq] == v.count) {
            dc_log_msg(kInfo, "irq(%d) count(%d)\n", static_cast<int>(irq), static_cast<int>(v.count));
            g.thresholds[irq] *= 10;
        }
        if (unlock() != DC_OK)
            continue;

        // An event for a vector with no handler, never set or cleared by disconnect, disables the
        // vector and skips the re-enable below.
        if (func == nullptr) {
            dc_mml_scmd_printf("int[%u] error null function\n", irq);
            // The device number as it came: no second translation.
            (void)switch_irq(irq, ZOGIC_CMD_DISABLE);
            continue;
        }

        uint64_t start = 0;
        // Decided before the call and checked again after, so clearing the flag while the handler
        // runs drops that measurement.
        const bool timing = (g_debug.load() & DC_GIC_DEBUG_TIME) != 0 && freq != 0;
        if (timing)
            (void)dc_clock_get_64(0, &start);
        call_hook(g_first, irq);
        call_hook(g_before, irq);
        g_trace[0] = static_cast<int32_t>(irq);
        func(static_cast<uint32_t>(para));
        g_trace[0] = -1;
        call_hook(g_after, irq);

        if (timing && (g_debug.load() & DC_GIC_DEBUG_TIME) != 0) {
            uint64_t end = 0;
            (void)dc_clock_get_64(0, &end);
            const uint32_t serial = ++g_serial;
            if (freq < 1000000) {
                // Too slow a clock for microseconds: no measurement, but the
                // interrupt goes on being served.
                if (!slow_clock_logged)
                    dc_log_msg(kErr, "frep equl 0\n");
                slow_clock_logged = true;
            } else {
                // All three counts are treated as ticks of clock 0 and divided into microseconds.
                // Example: freq 50 MHz gives 50 ticks per µs. A stamp of 1000 µs, start 1030 and
                // end 1100 give kernel_cur 30, handle_cur 100 and a printed handler time of 70.
                const uint64_t ticks = freq / 1000000;
                const uint64_t stamp_us = ((static_cast<uint64_t>(ev.stamp_hi) << 32) | ev.stamp_lo) / ticks;
                const uint64_t start_us = start / ticks;
                const uint64_t end_us = end / ticks;
                const auto kernel_cur = static_cast<uint32_t>(start_us - stamp_us);
                const auto handle_cur = static_cast<uint32_t>(end_us - stamp_us);
                if ((g_debug.load() & DC_GIC_DEBUG_PRINT) != 0)
                    dc_mml_scmd_printf("int[%u]:%u:%llu:%llu:%llu:%u:%u(us)\n", irq, serial,
                                       static_cast<unsigned long long>(stamp_us),
                                       static_cast<unsigned long long>(start_us),
                                       static_cast<unsigned long long>(end_us), kernel_cur,
                                       static_cast<uint32_t>(end_us - start_us));
                if (g.times != nullptr) {
                    dc_gic_time &t = g.times[irq];
                    t.kernel_cur = kernel_cur;
                    t.handle_cur = handle_cur;
                    if (kernel_cur > t.kernel_max)
                        t.kernel_max = kernel_cur;
                    if (handle_cur > t.handle_max)
                        t.handle_max = handle_cur;
                }
            }
        }
        (void)switch_irq(irq, ZOGIC_CMD_ENABLE);
        // Runs after the re-enable request just above, whatever that request returned.
        call_hook(g_last, irq);
    }
}

dc_errcode start_task(uint32_t cls)
{
    // The class value itself is the task argument. Starting a class twice overwrites its slot in
    // g.tasks.
    return dc_task_create(&g.tasks[cls], kTasks[cls].name, irq_task, reinterpret_cast<void *>(uintptr_t{cls}),
                          kTasks[cls].priority, 0x8000, 1);
}

// Undoes steps 3 to 6 of a failed initialisation.
void undo_init()
{
    // Leaves the state as it was before initialisation. `inited` is still false there, so a later
    // initialisation can start over.
    dc_free(g.vectors);
    dc_free(g.thresholds);
    dc_free(g.times);
    dc_free(g.map);
    g.vectors = nullptr;
    g.thresholds = nullptr;
    g.times = nullptr;
    g.map = nullptr;
    g.map_count = 0;
    if (g_gic_fd >= 0)
        dc_close(g_gic_fd);
    g_gic_fd = -1;
    if (g.sem != nullptr)
        (void)dc_sem_delete(g.sem);
    g.sem = nullptr;
}

dc_errcode do_init(const dc_gic_vector_map *map, uint32_t count, bool with_tasks)
{
    if (g.inited) {
        dc_log_msg(kWarn, "inited\n");
        return kInited;
    }
    if (map == nullptr) {
        dc_log_msg(kErr, "table is null\n");
        return kBad;
    }
    g.sem = dc_sem_create(0, 1, 0x2300001);
    if (g.sem == nullptr) {
        dc_log_msg(kErr, "dc_sem_create error\n");
        return kSemCreate;
    }
    g_gic_fd = dc_open2(kPath, O_RDWR | O_NOFOLLOW);
    if (g_gic_fd < 0) {
        dc_log_msg(kErr, "dc_open2 %s error, errno(%d)\n", kPath, errno);
        undo_init();
        return kOpen;
    }
    // The driver's highest interrupt number; a negative answer ends initialisation.
    const int max = dc_ioctl2(g_gic_fd, ZOGIC_CMD_MAX_IRQ);
    dc_log_msg(kInfo, "g_max_irq_no(%d)\n", max);
    // A failed or negative answer would size the tables at nothing.
    if (max < 0) {
        undo_init();
        return kOpen;
    }
    // Example: max 159 gives 160 entries in each table.
    const uint32_t n = static_cast<uint32_t>(max) + 1;
    g.vectors = static_cast<dc_gic_irq_entry *>(dc_malloc_zero(n * sizeof(dc_gic_irq_entry), kErr));
    g.thresholds = static_cast<uint32_t *>(dc_malloc_zero(n * sizeof(uint32_t), kErr));
    if (g.vectors == nullptr || g.thresholds == nullptr) {
        dc_log_msg(kErr, "dc_malloc_zero error(0x%X)\n", static_cast<unsigned>(n * sizeof(dc_gic_irq_entry)));
        undo_init();
        return kNoMem;
    }
    if (with_tasks) {
        g.times = static_cast<dc_gic_time *>(dc_malloc_zero(n * sizeof(dc_gic_time), kErr));
        if (g.times == nullptr) {
            dc_log_msg(kErr, "dc_malloc_zero gic handle time error(0x%X)\n",
                       static_cast<unsigned>(n * sizeof(dc_gic_time)));
            undo_init();
            return kNoMem;
        }
    }
    // The size, thresholds and map copy are published together under the semaphore.
    if (const dc_errcode rc = lock(); rc != DC_OK) {
        undo_init();
        return rc;
    }
    g_max_irq_no = max;
    for (uint32_t i = 0; i < n; ++i)
        g.thresholds[i] = kFirstThreshold;
    if (count != 0) {
        g.map = static_cast<dc_gic_vector_map *>(dc_malloc_zero(count * sizeof(dc_gic_vector_map), kErr));
        if (g.map == nullptr) {
            (void)unlock();
            // The tables are freed next, so the default size is restored with them.
            g_max_irq_no = 159;
            undo_init();
            return kOpen;
        }
        std::memcpy(g.map, map, count * sizeof(dc_gic_vector_map));
    }
    g.map_count = count;
    if (unlock() != DC_OK) {
        g_max_irq_no = 159;
        undo_init();
        return kSemUp;
    }
    // Set before any task starts. If a task fails to start, the tables stay and a later
    // initialisation returns kInited; dc_gic_start_thread_ext can then start a class.
    g.inited = true;
    if (!with_tasks)
        return DC_OK;
    // Tasks start low, mid, high, stopping at the first failure.
    for (uint32_t cls = 0; cls < 3; ++cls) {
        if (start_task(cls) != DC_OK) {
            dc_log_msg(kErr, "dc_task_create(%s) error\n", kTasks[cls].name);
            return kTask;
        }
    }
    return DC_OK;
}

dc_errcode serialised_init(const dc_gic_vector_map *map, uint32_t count, bool with_tasks)
{
    // Serialises initialisations, since do_init's `inited` test alone would let two callers both
    // pass it.
    const dc_sem_id sem = init_lock();
    (void)dc_sem_down(sem);
    const dc_errcode rc = do_init(map, count, with_tasks);
    (void)dc_sem_up(sem);
    return rc;
}

void show_vector(uint32_t dev)
{
    const dc_gic_irq_entry &v = g.vectors[dev];
    if (v.registered != 0) {
        dc_mml_scmd_printf("------vec %d----\n", static_cast<int>(dev));
        dc_mml_scmd_printf("priority    = %d\n", static_cast<int>(v.priority));
        dc_mml_scmd_printf("func\n");
        dc_mml_scmd_printf("para        = 0x%X\n", static_cast<unsigned>(v.para));
        dc_mml_scmd_printf("count       = %d\n", static_cast<int>(v.count));
    }
    if (g.times != nullptr) {
        const dc_gic_time &t = g.times[dev];
        dc_mml_scmd_printf("handle max time = 0x%d\n", static_cast<int>(t.handle_max));
        dc_mml_scmd_printf("handle cur time = 0x%d\n", static_cast<int>(t.handle_cur));
        dc_mml_scmd_printf("kernel max time = 0x%d\n", static_cast<int>(t.kernel_max));
        dc_mml_scmd_printf("kernel cur time = 0x%d\n", static_cast<int>(t.kernel_cur));
    }
}

}  // namespace

extern "C" {

// Allocates the time table and starts all three tasks.
dc_errcode dc_gic_init(const dc_gic_vector_map *map, uint32_t count) { return serialised_init(map, count, true); }

// Allocates no time table, so timings are neither stored nor shown. The caller starts tasks with
// dc_gic_start_thread_ext.
dc_errcode dc_gic_init_ext(const dc_gic_vector_map *map, uint32_t count)
{
    return serialised_init(map, count, false);
}

dc_errcode dc_gic_start_thread_ext(uint32_t cls)
{
    if (cls > DC_GIC_CLASS_HIGH) {
        dc_log_msg(kErr, "error: priority(%d) is not supported\n", static_cast<int>(cls));
        return kBad;
    }
    if (const dc_errcode rc = start_task(cls); rc != DC_OK) {
        dc_log_msg(kErr, "dc_task_create(%d) error(0x%08X)\n", static_cast<int>(cls), rc);
        return kTask;
    }
    return DC_OK;
}

// The first connect of a vector asks the driver and resets its entry and threshold. A later
// connect only swaps the handler and parameter, without the driver.
dc_errcode dc_gic_connect(uint32_t irq, dc_gic_handler func, uintptr_t para)
{
    uint32_t dev = 0;
    if (const dc_errcode rc = opened_device(irq, dev, false); rc != DC_OK)
        return rc;
    if (const dc_errcode rc = lock(); rc != DC_OK)
        return rc;
    dc_errcode result = DC_OK;
    dc_gic_irq_entry &v = g.vectors[dev];
    if (v.registered != 0) {
        v.func = func;
        v.para = para;
    } else if (const int rc = dc_ioctl3(g_gic_fd, ZOGIC_CMD_CONNECT, reinterpret_cast<void *>(uintptr_t{dev}));
               rc != 0) {
        dc_log_msg(kErr, "dc_ioctl3 error(0x%X)\n", static_cast<unsigned>(rc));
        result = kRefused;
    } else {
        v = {para, func, 0, 1, 0};
        g.thresholds[dev] = kFirstThreshold;
    }
    if (unlock() != DC_OK)
        return kSemUp;
    return result;
}

dc_errcode dc_gic_disconnect(uint32_t irq)
{
    uint32_t dev = 0;
    if (const dc_errcode rc = opened_device(irq, dev, false); rc != DC_OK)
        return rc;
    // Disables through the caller's number, which is translated again there. The entry is then
    // cleared but stays registered.
    if (const dc_errcode rc = dc_gic_disable(irq); rc != DC_OK) {
        dc_log_msg(kErr, "para error(%d)\n", static_cast<int>(rc));
        return rc;
    }
    if (const dc_errcode rc = lock(); rc != DC_OK)
        return rc;
    g.vectors[dev].para = 0;
    g.vectors[dev].func = nullptr;
    g.vectors[dev].count = 0;
    g.thresholds[dev] = kFirstThreshold;
    return unlock();
}

dc_errcode dc_gic_enable(uint32_t irq) { return switch_by_number(irq, ZOGIC_CMD_ENABLE); }
dc_errcode dc_gic_disable(uint32_t irq) { return switch_by_number(irq, ZOGIC_CMD_DISABLE); }

dc_errcode dc_gic_set_priority(uint32_t irq, uint32_t priority)
{
    uint32_t dev = 0;
    if (const dc_errcode rc = opened_device(irq, dev); rc != DC_OK)
        return rc;
    if (const dc_errcode rc = lock(); rc != DC_OK)
        return rc;
    dc_errcode result = DC_OK;
    // The driver is asked only when the priority changes, and the cached value is updated only if
    // it accepts.
    if (g.vectors[dev].priority != priority) {
        uint32_t rec[2] = {dev, priority};
        result = request(ZOGIC_CMD_PRIORITY, rec);
        if (result == DC_OK)
            g.vectors[dev].priority = priority;
    }
    if (unlock() != DC_OK)
        return kSemUp;
    return result;
}

dc_errcode dc_gic_config(uint32_t irq, uint32_t value)
{
    uint32_t dev = 0;
    if (const dc_errcode rc = opened_device(irq, dev); rc != DC_OK)
        return rc;
    uint32_t rec[2] = {dev, value};
    return request(ZOGIC_CMD_CONFIG, rec);
}

dc_errcode dc_gic_get_count(uint32_t irq, uint32_t *kernel_count, uint32_t *count)
{
    // The caller's number must itself be in range, even when the map would translate it.
    if (!in_range(static_cast<int32_t>(irq)) || kernel_count == nullptr || count == nullptr) {
        dc_log_msg(kErr, "para error(%d)\n", static_cast<int>(irq));
        return kBad;
    }
    uint32_t dev = 0;
    if (const dc_errcode rc = opened_device(irq, dev); rc != DC_OK)
        return rc;
    uint32_t rec = dev;
    // The driver writes its own count back into `rec`.
    if (const dc_errcode rc = request(ZOGIC_CMD_COUNT, &rec); rc != DC_OK)
        return rc;
    *kernel_count = rec;
    *count = g.vectors[dev].count;
    return DC_OK;
}

dc_errcode dc_gic_get_int_num(uint32_t *number)
{
    if (number == nullptr) {
        dc_log_msg(kErr, "para null\n");
        return kBad;
    }
    // Before initialisation this reports 160, from the default 159.
    if (g_max_irq_no == 0) {
        dc_log_msg(kErr, "g_max_irq_no=0\n");
        return kRange;
    }
    *number = static_cast<uint32_t>(g_max_irq_no) + 1;
    return DC_OK;
}

dc_errcode dc_gic_get_init_info(dc_gic_vector_map **map, uint32_t *count)
{
    if (map == nullptr || count == nullptr) {
        dc_log_msg(kErr, "null\n");
        return kBad;
    }
    if (!g.inited) {
        dc_log_msg(kWarn, "not init!\n");
        return kNotInit;
    }
    *map = g.map;
    *count = g.map_count;
    return DC_OK;
}

// Uses its own descriptor, so it works before initialisation. Each pair's device number is
// translated in place; the first failure stops the loop and leaves earlier pairs translated.
dc_errcode dc_gic_get_virtual_int_no(dc_gic_vector_map *pairs, uint32_t count)
{
    if (pairs == nullptr) {
        dc_log_msg(kErr, "null\n");
        return kBad;
    }
    const int fd = dc_open2(kPath, O_RDWR | O_NOFOLLOW);
    if (fd < 0) {
        dc_log_msg(kErr, "dc_open2 %s error, errno(%d)\n", kPath, errno);
        return kOpen;
    }
    dc_errcode result = DC_OK;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t rec[2] = {pairs[i].irq, 0};
        if (dc_ioctl3(fd, ZOGIC_CMD_TRANSLATE, rec) != 0) {
            dc_log_msg(kErr, "dc_ioctl3 error\n");
            result = kRefused;
            break;
        }
        pairs[i].irq = rec[1];
    }
    dc_close(fd);
    return result;
}

dc_errcode dc_gic_get_irq_no(uint32_t irq, uint32_t *key)
{
    if (key == nullptr) {
        dc_log_msg(kErr, "irq_no is null pointer!\r\n");
        return kBad;
    }
    // A reverse lookup: the first pair whose device number matches gives its key. No match, or no
    // map, gives kBad.
    for (uint32_t i = 0; g.map != nullptr && i < g.map_count; ++i) {
        if (g.map[i].irq == irq) {
            *key = g.map[i].key;
            return DC_OK;
        }
    }
    return kBad;
}

void dc_gic_add_hook(dc_gic_hook before, dc_gic_hook after)
{
    // The two stores are separate, so a running task may briefly see the new before hook with the
    // old after hook.
    g_before = before;
    g_after = after;
}

void dc_gic_gpio_handle_hook(dc_gic_hook first, dc_gic_hook last)
{
    g_first = first;
    g_last = last;
}

uint32_t dc_gic_set_debug(uint32_t flags)
{
    // Read again on every event, so a change takes effect on the next interrupt.
    g_debug = flags;
    return flags;
}

int32_t dc_gic_set_trace_1st(int32_t value) { return g_trace[0] = value; }
int32_t dc_gic_set_trace_2nd(int32_t value) { return g_trace[1] = value; }
int32_t dc_gic_set_trace_3rd(int32_t value) { return g_trace[2] = value; }
int32_t dc_gic_set_trace_4th(int32_t value) { return g_trace[3] = value; }

void dc_gic_trace_show(void)
{
    dc_mml_scmd_printf("1st=%d-2nd=%d-3rd=%d-4th=%d\r\n", static_cast<int>(g_trace[0]),
                       static_cast<int>(g_trace[1]), static_cast<int>(g_trace[2]), static_cast<int>(g_trace[3]));
}

dc_errcode dc_gic_show(uint32_t irq)
{
    // Before initialisation there is no table to show.
    if (g.vectors == nullptr) {
        dc_log_msg(kErr, "not init\n");
        return kNotInit;
    }
    // Selection order: a mapped key whose device number is in range, then the caller's number as a
    // device number, then every vector. Example: 0xFFFFFFFF with no pair shows all of them.
    for (uint32_t i = 0; g.map != nullptr && i < g.map_count; ++i) {
        if (g.map[i].key == irq && in_range(static_cast<int32_t>(g.map[i].irq))) {
            show_vector(g.map[i].irq);
            return DC_OK;
        }
    }
    if (in_range(static_cast<int32_t>(irq))) {
        show_vector(irq);
        return DC_OK;
    }
    for (int32_t dev = 0; dev <= g_max_irq_no; ++dev)
        show_vector(static_cast<uint32_t>(dev));
    return DC_OK;
}

}  // extern "C"
