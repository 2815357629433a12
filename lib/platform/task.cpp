// Tasks: SCHED_FIFO threads with a name, a priority and a checked handle.
// Every record is listed; the background task dcTaskBg frees released ones,
// but only once nothing else can still touch them: neither the creating
// call (which stores the thread handle after the thread may have ended) nor
// the thread itself (a cancelled task runs on until a cancellation point).
#include <varda/log.h>
#include <varda/os.h>
#include <varda/sem.h>
#include <varda/task.h>

#include <brakset.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <mutex>

struct dc_task_rec {
    dc_task_rec *next;
    dc_task_rec **pprev; // the previous element's next field
    uint32_t magic;
    uint32_t state;
    pthread_t thread;
    char name[DC_TASK_NAME_SIZE];
    dc_task_entry entry;
    void *arg;
    uint32_t priority;
    uint32_t base_priority;
    uint32_t stack_size;
    uint32_t joinable;
    uint32_t tid;
    dc_task_ext_handle ext_handle;
    uint32_t outside; // created through the outside task library
    uint32_t pins;    // kPin* bits: who may still touch the record
};

namespace {

constexpr dc_log_id kLogError = 0x100001;
constexpr uint32_t kRecordOwner = 0x100064;

constexpr uint32_t kReaperPriority = 1;
constexpr uint32_t kReaperStack = 4096;
constexpr uint32_t kReaperPeriodSec = 3;
constexpr char kReaperName[] = "dcTaskBg";

constexpr uint32_t kPinCreator = 1; // dc_task_create still writes the record
constexpr uint32_t kPinThread = 2;  // the task's thread may still write it

template <class T>
T load(T &field)
{
    return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}

template <class T>
void store(T &field, T value)
{
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// The task, wait and delete race for the state: none may undo a release.
void advance(dc_task_rec *t, uint32_t from, uint32_t to)
{
    std::atomic_ref<uint32_t>(t->state).compare_exchange_strong(from, to,
                                                                std::memory_order_acq_rel);
}

void unpin(dc_task_rec *t, uint32_t pins)
{
    std::atomic_ref<uint32_t>(t->pins).fetch_and(~pins, std::memory_order_acq_rel);
}

bool is_valid(dc_task_id t)
{
    return t != nullptr && load(t->magic) == DC_TASK_MAGIC;
}

// A released task is as good as gone: its thread may be joined or ended,
// so joining, cancelling or scheduling it again would reach a dead thread.
bool is_usable(dc_task_id t)
{
    return is_valid(t) && load(t->state) != DC_TASK_STATE_FREE;
}

bool is_priority(uint32_t priority)
{
    return priority >= DC_TASK_PRIORITY_MIN && priority <= DC_TASK_PRIORITY_MAX;
}

struct OutsideOps {
    std::atomic<decltype(dc_task_ops::create)> create{nullptr};
    std::atomic<decltype(dc_task_ops::del)> del{nullptr};
    std::atomic<decltype(dc_task_ops::join)> join{nullptr};
};
constinit OutsideOps g_ops;

// Circular list through a sentinel that is never handed out.
constinit dc_task_rec g_head{&g_head, &g_head.next, 0, 0, {}, {}, nullptr, nullptr,
                             0, 0, 0, 0, 0, 0, 0, 0};
std::atomic<dc_sem_id> g_list_sem{nullptr};
std::atomic<uint32_t> g_name_counter{1};

std::mutex g_setup_lock;
std::atomic<bool> g_ready{false};
pthread_t g_reaper_thread{};
dc_task_ext_handle g_reaper_ext = 0;

class ListLock {
public:
    ListLock() : sem_(g_list_sem.load(std::memory_order_acquire))
    {
        if (dc_errcode rc = dc_sem_down(sem_); rc != 0)
            dc_log_msg(kLogError, "sem down err, ret:%u\n", rc);
    }
    ~ListLock()
    {
        if (dc_errcode rc = dc_sem_up(sem_); rc != 0)
            dc_log_msg(kLogError, "sem up err, ret:%u\n", rc);
    }
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;

private:
    dc_sem_id sem_;
};

void append(dc_task_rec *t)
{
    ListLock lock;
    t->next = &g_head;
    t->pprev = g_head.pprev;
    *g_head.pprev = t;
    g_head.pprev = &t->next;
}

// Unlinks the first released record that nobody touches any more.
dc_task_rec *take_released()
{
    ListLock lock;
    for (dc_task_rec *t = g_head.next; t != &g_head; t = t->next) {
        if (load(t->state) == DC_TASK_STATE_FREE && load(t->pins) == 0) {
            *t->pprev = t->next;
            t->next->pprev = t->pprev;
            return t;
        }
    }
    return nullptr;
}

dc_errcode sleep_for(timespec request)
{
    timespec left{};
    while (nanosleep(&request, &left) != 0) {
        if (errno != EINTR)
            return DC_OS_BAD_ARG;
        request = left;
    }
    return DC_OK;
}

void *reaper(void *)
{
    for (;;) {
        if (dc_errcode rc = dc_task_sleep_second(kReaperPeriodSec); rc != 0)
            dc_log_msg(kLogError, "sleep second err, ret:%u\n", rc);
        if (dc_task_rec *t = take_released()) {
            store(t->magic, 0u);
            dc_free(t);
        }
    }
    return nullptr;
}

class ThreadAttr {
public:
    ThreadAttr() : rc_(pthread_attr_init(&attr_)) {}
    ~ThreadAttr()
    {
        if (rc_ == 0)
            pthread_attr_destroy(&attr_);
    }
    ThreadAttr(const ThreadAttr &) = delete;
    ThreadAttr &operator=(const ThreadAttr &) = delete;

    // Explicit SCHED_FIFO scheduling; a stack size that the thread library
    // refuses (below its minimum, say) leaves its default in force.
    int spawn(pthread_t *out, uint32_t priority, uint32_t stack_size, bool joinable,
              dc_task_entry body, void *arg)
    {
        sched_param param{};
        param.sched_priority = static_cast<int>(priority);
        int rc = rc_;
        if (rc == 0)
            rc = pthread_attr_setschedpolicy(&attr_, SCHED_FIFO);
        if (rc == 0)
            rc = pthread_attr_setschedparam(&attr_, &param);
        if (rc == 0)
            rc = pthread_attr_setinheritsched(&attr_, PTHREAD_EXPLICIT_SCHED);
        if (rc == 0 && !joinable)
            rc = pthread_attr_setdetachstate(&attr_, PTHREAD_CREATE_DETACHED);
        if (rc == 0) {
            (void)pthread_attr_setstacksize(&attr_, stack_size);
            rc = pthread_create(out, &attr_, body, arg);
        }
        return rc;
    }

private:
    pthread_attr_t attr_{};
    int rc_;
};

bool start_reaper()
{
    if (auto create = g_ops.create.load()) {
        dc_task_ext_handle handle = 0;
        if (create(&handle, kReaperName, reaper, nullptr, kReaperPriority, kReaperStack, 0) != 0 ||
            handle == 0)
            return false;
        g_reaper_ext = handle;
        return true;
    }
    return ThreadAttr().spawn(&g_reaper_thread, kReaperPriority, kReaperStack, true, reaper,
                              nullptr) == 0;
}

// The list semaphore and the reaper come with the first creation and stay.
dc_errcode ensure_started()
{
    if (g_ready.load(std::memory_order_acquire))
        return DC_OK;
    std::lock_guard guard(g_setup_lock);
    if (g_ready.load(std::memory_order_relaxed))
        return DC_OK;
    if (g_list_sem.load() == nullptr) {
        dc_sem_id sem = dc_sem_create(0, 1, 0);
        if (sem == nullptr)
            return DC_OS_TASK_SETUP;
        g_list_sem.store(sem, std::memory_order_release);
    }
    if (!start_reaper())
        return DC_OS_TASK_SETUP;
    g_ready.store(true, std::memory_order_release);
    return DC_OK;
}

// Runs when the entry returns, and when the thread is cancelled or exits.
void finish(void *arg)
{
    auto *t = static_cast<dc_task_rec *>(arg);
    advance(t, DC_TASK_STATE_RUNNING, t->joinable ? DC_TASK_STATE_ENDED : DC_TASK_STATE_FREE);
    unpin(t, kPinThread); // this thread's last touch of the record
}

void *trampoline(void *arg)
{
    auto *t = static_cast<dc_task_rec *>(arg);
    pthread_cleanup_push(finish, t);
    advance(t, DC_TASK_STATE_CREATED, DC_TASK_STATE_RUNNING);
    store(t->tid, static_cast<uint32_t>(dc_gettid()));
    if (t->outside) {
        store(t->thread, pthread_self());
        sched_param param{};
        param.sched_priority = static_cast<int>(t->base_priority);
        if (int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); rc != 0)
            dc_log_msg(kLogError, "Set sched fail <0x%x>\n", static_cast<unsigned>(rc));
    }
    t->entry(t->arg);
    pthread_cleanup_pop(1);
    return nullptr;
}

int start_thread(dc_task_rec *t, const char *name)
{
    if (auto create = g_ops.create.load()) {
        t->outside = 1;
        append(t);
        return create(&t->ext_handle, name, trampoline, t, t->priority, t->stack_size, t->joinable);
    }
    ThreadAttr attr;
    pthread_t thread{};
    append(t);
    int rc = attr.spawn(&thread, t->priority, t->stack_size, t->joinable != 0, trampoline, t);
    if (rc == 0)
        store(t->thread, thread);
    return rc;
}

void print_task(dc_task_rec *t)
{
    std::printf("%15s %2u   0x%08x   %1u   %10u  %1u  %" PRIuPTR "\n", t->name, load(t->priority),
                t->stack_size, t->joinable, load(t->tid), load(t->state), load(t->ext_handle));
}

} // namespace

extern "C" {

dc_errcode dc_task_3rd_lib_register(const dc_task_ops *ops)
{
    if (ops == nullptr)
        return DC_OS_BAD_ARG;
    g_ops.create.store(ops->create);
    g_ops.del.store(ops->del);
    g_ops.join.store(ops->join);
    return DC_OK;
}

dc_errcode dc_task_create(dc_task_id *task, const char *name, dc_task_entry entry, void *arg,
                          uint32_t priority, uint32_t stack_size, uint32_t joinable)
{
    // Any call starts the reaper, even one with bad arguments.
    if (dc_errcode rc = ensure_started(); rc != DC_OK)
        return rc;
    if (!is_priority(priority) || entry == nullptr)
        return DC_OS_BAD_ARG;

    auto *t = static_cast<dc_task_rec *>(dc_malloc(sizeof(dc_task_rec), kRecordOwner));
    if (t == nullptr)
        return DC_OS_NO_MEM;
    *t = dc_task_rec{};
    t->state = DC_TASK_STATE_CREATED;
    t->entry = entry;
    t->arg = arg;
    t->priority = priority;
    t->base_priority = priority;
    t->stack_size = stack_size;
    t->joinable = joinable != 0 ? 1 : 0;
    if (name == nullptr) {
        std::snprintf(t->name, sizeof t->name, "BspTask%u", g_name_counter.fetch_add(1));
    } else if (strcpy_s(t->name, sizeof t->name, name) != EOK) {
        dc_free(t); // never listed, so nobody else would free it
        return DC_OS_BAD_ARG;
    }
    t->magic = DC_TASK_MAGIC;
    t->pins = kPinCreator | kPinThread;

    if (start_thread(t, name) != 0) {
        store(t->state, DC_TASK_STATE_FREE);
        unpin(t, kPinCreator | kPinThread);
        return DC_OS_THREAD_CREATE;
    }
    if (task != nullptr)
        *task = t;
    unpin(t, kPinCreator);
    return DC_OK;
}

dc_errcode dc_task_delete(dc_task_id t)
{
    if (!is_usable(t))
        return DC_OS_BAD_ARG;
    if (!t->joinable)
        return DC_OS_NEED_JOINABLE;
    auto del = g_ops.del.load();
    if (dc_task_ext_handle handle = load(t->ext_handle); handle != 0 && del != nullptr) {
        if (del(handle) != 0)
            return DC_OS_TASK_CANCEL;
    } else {
        pthread_t thread = load(t->thread);
        if (thread == pthread_t{} || pthread_cancel(thread) != 0)
            return DC_OS_TASK_CANCEL;
        // Nobody joins a deleted task: its stack goes when it ends.
        if (!t->outside)
            pthread_detach(thread);
    }
    store(t->state, DC_TASK_STATE_FREE);
    return DC_OK;
}

dc_errcode dc_task_wait(dc_task_id t)
{
    if (!is_usable(t))
        return DC_OS_BAD_ARG;
    if (!t->joinable)
        return DC_OS_NEED_JOINABLE;
    auto join = g_ops.join.load();
    if (dc_task_ext_handle handle = load(t->ext_handle); handle != 0 && join != nullptr) {
        join(handle);
    } else if (pthread_t thread = load(t->thread); thread != pthread_t{}) {
        pthread_join(thread, nullptr);
    }
    store(t->state, DC_TASK_STATE_FREE);
    return DC_OK;
}

dc_errcode dc_task_set_priority(dc_task_id t, uint32_t priority)
{
    if (!is_usable(t) || !is_priority(priority))
        return DC_OS_BAD_ARG;
    if (priority == load(t->priority))
        return DC_OK;
    pthread_t thread = load(t->thread);
    int policy = 0;
    sched_param param{};
    if (thread == pthread_t{} || pthread_getschedparam(thread, &policy, &param) != 0)
        return DC_OS_SCHED_GET;
    param.sched_priority = static_cast<int>(priority);
    if (pthread_setschedparam(thread, policy, &param) != 0)
        return DC_OS_SCHED_SET;
    // Stored only once the thread has it, so that a failure changes nothing.
    store(t->priority, priority);
    return DC_OK;
}

dc_errcode dc_task_get_priority(dc_task_id t, uint32_t *priority)
{
    if (!is_valid(t) || priority == nullptr)
        return DC_OS_BAD_ARG;
    *priority = load(t->priority);
    return DC_OK;
}

dc_errcode dc_task_sleep_second(uint32_t s)
{
    return sleep_for({static_cast<time_t>(s), 0});
}

dc_errcode dc_task_sleep_milisecond(uint32_t ms)
{
    return sleep_for({static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L});
}

dc_errcode dc_task_sleep_microsecond(uint32_t us)
{
    return sleep_for({static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000L});
}

dc_errcode dc_task_show(dc_task_id t)
{
    if (t != nullptr) {
        if (!is_valid(t))
            return DC_OS_BAD_ARG;
        print_task(t);
        return DC_OK;
    }
    uint32_t count = 0;
    if (g_list_sem.load(std::memory_order_acquire) != nullptr) {
        ListLock lock;
        for (dc_task_rec *r = g_head.next; r != &g_head; r = r->next, ++count)
            print_task(r);
    }
    std::printf("Total task num is %u\n", count);
    return DC_OK;
}

} // extern "C"
