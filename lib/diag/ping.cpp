// The diag ping: one run sends a counted series of frames on a send task and
// counts answers on a receive task, through a protocol chosen by name.  The
// tasks start in a fixed order (receive ready before the first send) through
// two semaphores.
#include <varda/clock.h>
#include <varda/diag_console.h>
#include <varda/diag_ping.h>
#include <varda/sem.h>
#include <varda/task.h>

#include <brakset.h>

#include <getopt.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

extern "C" {
// Registry of protocols, filled from the first empty slot by diag_ping_reg_protocol. cmd_diag_ping
// overwrites slot 0 with the perf protocol on every call.
diag_ping_protocol *g_diag_ping_protocols[DIAG_PING_PROTOCOL_SLOTS] = {};
}

namespace {

constexpr uint32_t kDefaultInterval = 1000000;  // µs
constexpr uint32_t kDefaultCount = 10;
constexpr uint32_t kDefaultSize = 64;
// For example, 1500 µs busy-waits, while 15500 µs sleeps 15 ms: longer pauses are cut to whole
// milliseconds.
constexpr uint32_t kBusyWaitBelow = 10000;      // µs: shorter pauses busy-wait on clock 0
constexpr uint32_t kSendPriority = 10;
constexpr uint32_t kRecvPriority = 11;
constexpr uint32_t kTaskStack = 32 * 1024;
// After the send task ends, the caller waits at most about 3 s for outstanding answers.
constexpr int kAnswerPolls = 30;                // of 100 ms each
// Returned when the receive task cannot be released. The tasks and their record are then left in
// place.
constexpr int kReleaseFailed = 22;

struct RunParams {
    char ifname[16];
    uint32_t interval;
    uint32_t count;
    diag_ping_protocol *protocol;
    void *ctx;
};

// The caller and both tasks share this record. The counters and flags are atomic because the tasks
// and the caller touch them concurrently.
struct PingTasks {
    dc_task_id send_task = nullptr;
    dc_task_id recv_task = nullptr;
    uint32_t priority = kSendPriority;
    dc_sem_id send_may_start = nullptr;
    dc_sem_id recv_may_start = nullptr;
    std::atomic<uint32_t> sent{0};
    std::atomic<uint32_t> received{0};
    RunParams run{};
    // Set by the receive task before it releases the send task. It is therefore set before the
    // caller can reach its signal loop.
    std::atomic<pthread_t> recv_thread{};
    // Nonzero tells both tasks to stop. Only the caller and give_up_send_task set it.
    std::atomic<uint32_t> stop{0};
    // Set on both exit paths of the receive task. The caller's signal loop runs until it is true.
    std::atomic<bool> recv_done{false};
    timespec send_start{};
    timespec send_end{};
    timespec recv_end{};
};

// Only there so that SIGUSR1 interrupts a blocked receive.
void ignore_signal(int) {}

void install_wakeup_handler()
{
    struct sigaction sa {};
    sa.sa_handler = ignore_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the receive must fail with EINTR
    sigaction(SIGUSR1, &sa, nullptr);
}

void now(timespec *ts) { clock_gettime(CLOCK_MONOTONIC, ts); }

void print_span(const char *fmt, const timespec &from, const timespec &to)
{
    // Borrows a second when the nanoseconds go negative. For example, 2.1 s to 3.05 s gives sec 1
    // and nsec -50000000, which becomes 0 s and 950000000 ns.
    long sec = to.tv_sec - from.tv_sec;
    long nsec = to.tv_nsec - from.tv_nsec;
    if (nsec < 0) {
        --sec;
        nsec += 1000000000L;
    }
    diag_printf(fmt, static_cast<int>(sec), static_cast<int>(nsec));
}

void pause_between_frames(uint32_t interval)
{
    if (interval == 0)
        return;
    if (interval < kBusyWaitBelow)
        dc_clock_delay_us(0, interval);
    else
        dc_task_sleep_milisecond(interval / 1000);
}

void *recv_task(void *arg)
{
    auto *t = static_cast<PingTasks *>(arg);
    t->recv_thread = pthread_self();
    install_wakeup_handler();
    if (dc_sem_down(t->recv_may_start) != DC_OK) {
        std::printf("recv task wait sem is aborted\n");
        t->recv_done = true;
        return nullptr;
    }
    std::printf("recv task wait sem ok, start work\n");
    // The send task is released only here, so the receive side is ready before the first frame
    // goes out.
    dc_sem_up(t->send_may_start);
    uint32_t i = 0;
    // recv returns below 0 to end the loop, 0 for no answer (the same index is tried again), and
    // above 0 for an answer to frame i.
    while (t->stop == 0 && i < t->run.count) {
        const int rc = t->run.protocol->recv(t->run.ctx, i);
        if (rc < 0)
            break;
        if (rc > 0) {
            ++t->received;
            ++i;
        }
    }
    now(&t->recv_end);
    std::printf("recv task exit\n");
    t->recv_done = true;
    return nullptr;
}

void *send_task(void *arg)
{
    auto *t = static_cast<PingTasks *>(arg);
    if (dc_sem_down(t->send_may_start) != DC_OK) {
        std::printf("send task wait sem is aborted\n");
        return nullptr;
    }
    // Released without a receive task: the run is being given up.
    if (t->stop != 0)
        return nullptr;
    std::printf("send task wait sem ok, start work\n");
    // prepare is optional; a protocol without one starts sending at once.
    if (t->run.protocol->prepare != nullptr)
        t->run.protocol->prepare(t->run.ctx);
    now(&t->send_start);
    // A send failure ends the series early. sent counts only successful frames, and the pause
    // follows every frame, including the last.
    for (uint32_t i = 0; i < t->run.count; ++i) {
        if (t->run.protocol->send(t->run.ctx, i) < 0) {
            std::fprintf(stderr, "diag_ping: %d\n", errno);
            break;
        }
        ++t->sent;
        pause_between_frames(t->run.interval);
    }
    now(&t->send_end);
    std::printf("send task exit\n");
    return nullptr;
}

void list_protocols(FILE *out)
{
    // Names are printed in slot order, each after a space. A null name prints as empty.
    for (diag_ping_protocol *p : g_diag_ping_protocols)
        if (p != nullptr)
            std::fprintf(out, " %s", p->name != nullptr ? p->name : "");
    std::fprintf(out, "\n");
}

diag_ping_protocol *protocol_named(const char *name)
{
    for (diag_ping_protocol *p : g_diag_ping_protocols)
        if (p != nullptr && p->name != nullptr && std::strcmp(p->name, name) == 0)
            return p;
    return nullptr;
}

// A number with its base prefix; false for a negative or malformed one.
bool parse_number(const char *text, uint32_t *out)
{
    char *end = nullptr;
    errno = 0;
    // Base 0 accepts a 0x hex prefix and a leading 0 for octal, so "0x10" gives 16 and "010" gives
    // 8. Parsing into long long lets negatives and values above UINT32_MAX be refused.
    const long long v = std::strtoll(text, &end, 0);
    if (end == text || *end != '\0' || errno != 0 || v < 0 || v > UINT32_MAX)
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

void usage()
{
    diag_printf("Send packets to network hosts and receive echo packets\n"
                "   -c CNT     Send only CNT pings\n"
                "   -s SIZE    Send SIZE bytes in packets\n"
                "   -I IFACE   Use interface as source\n"
                "   -T TYPE    Use protocol TYPE\n");
    diag_printf("support protocols:\n");
    list_protocols(stdout);
}

// Fills the run's parameters from the options; false after saying why.
bool parse_options(int argc, char *argv[], RunParams *run, uint32_t *size, int *rest)
{
    // Setting optind to 0 makes glibc's getopt reinitialise. Each call in the same process then
    // parses from the first argument.
    optind = 0;
    // getopt prints nothing itself. An unknown option or a missing argument comes back as '?'.
    opterr = 0;
    for (int opt; (opt = getopt(argc, argv, "s:c:i:I:T:")) != -1;) {
        switch (opt) {
        case 'I':
            if (strncpy_s(run->ifname, sizeof run->ifname, optarg, sizeof run->ifname - 1) != 0) {
                std::fprintf(stderr, "diag_ping: parmeter I (ifname) invalid\n");
                return false;
            }
            break;
        case 'T':
            run->protocol = protocol_named(optarg);
            if (run->protocol == nullptr) {
                std::fprintf(stderr, "diag_ping: parmeter T (protocol) invalid, valid protocols are listed bellow:\n");
                list_protocols(stderr);
                return false;
            }
            break;
        case 'c':
            if (!parse_number(optarg, &run->count)) {
                std::fprintf(stderr, "diag_ping: parmeter c (count) invalid\n");
                return false;
            }
            break;
        case 'i':
            if (!parse_number(optarg, &run->interval)) {
                std::fprintf(stderr, "diag_ping: parmeter i (interval) invalid\n");
                return false;
            }
            break;
        case 's':
            if (!parse_number(optarg, size)) {
                std::fprintf(stderr, "diag_ping: parmeter s (size) invalid\n");
                return false;
            }
            // A size below the minimum is raised to the minimum rather than refused.
            if (*size < DIAG_PING_MIN_SIZE)
                *size = DIAG_PING_MIN_SIZE;
            break;
        case '?':
            usage();
            return false;
        default:
            diag_printf("default, result=%d\n", opt);
            break;
        }
    }
    *rest = optind;
    return true;
}

// Lets a send task that waits for its start go, and waits for it to end.
void give_up_send_task(PingTasks *t)
{
    // stop is set before the post, so the send task returns without sending when it wakes.
    t->stop = 1;
    dc_sem_up(t->send_may_start);
    dc_task_wait(t->send_task);
}

}  // namespace

extern "C" {

int diag_ping_reg_protocol(diag_ping_protocol *p)
{
    for (diag_ping_protocol *&slot : g_diag_ping_protocols) {
        if (slot == nullptr) {
            slot = p;
            return 0;
        }
    }
    return -1;
}

int cmd_diag_ping(int argc, char *argv[])
{
    g_diag_ping_protocols[0] = &g_diag_perf_protocol;
    if (argv == nullptr) {
        std::fprintf(stderr, "param is NULL\n");
        return -1;
    }
    RunParams run{};
    run.interval = kDefaultInterval;
    run.count = kDefaultCount;
    run.protocol = &g_diag_perf_protocol;
    uint32_t size = kDefaultSize;
    int rest = argc;
    if (!parse_options(argc, argv, &run, &size, &rest))
        return -1;

    diag_printf("protocol: %s\n", run.protocol->name);
    diag_ping_args args{run.ifname, size, argc - rest, argv + rest};
    // create gets pointers into run and argv. ctx is destroyed on every return below except the
    // kReleaseFailed one.
    run.ctx = run.protocol->create(&args);
    if (run.ctx == nullptr)
        return -1;

    // The tasks may outlive this frame when the receive task cannot be let
    // go, so their record is on the heap.
    auto tasks = std::make_unique<PingTasks>();
    PingTasks *t = tasks.get();
    t->run = run;
    // The caller posts recv_may_start; the receive task posts send_may_start. Each task blocks on
    // its own semaphore before doing any work.
    t->send_may_start = dc_sem_create(0, 0, 0);
    t->recv_may_start = dc_sem_create(0, 0, 0);
    auto drop_semaphores = [t] {
        dc_sem_delete(t->send_may_start);
        dc_sem_delete(t->recv_may_start);
    };
    // The send task is created first. It cannot send until the receive task posts send_may_start.
    dc_errcode rc = dc_task_create(&t->send_task, "diag_ping_send", send_task, t, kSendPriority, kTaskStack, 1);
    if (rc != DC_OK) {
        std::fprintf(stderr, "diag_ping: <%x>create send task fail\n", rc);
        run.protocol->destroy(run.ctx);
        drop_semaphores();
        return static_cast<int>(rc);
    }
    rc = dc_task_create(&t->recv_task, "diag_ping_recv", recv_task, t, kRecvPriority, kTaskStack, 1);
    if (rc != DC_OK) {
        std::fprintf(stderr, "[diag_ping]: <%x>create recv task fail\n", rc);
        give_up_send_task(t);
        run.protocol->destroy(run.ctx);
        drop_semaphores();
        return static_cast<int>(rc);
    }
    // Posting starts the chain: the receive task wakes, then it releases the send task.
    if (dc_sem_up(t->recv_may_start) != DC_OK) {
        t->stop = 1;
        (void)tasks.release();  // both tasks still hold it
        return kReleaseFailed;
    }

    dc_task_wait(t->send_task);
    // Polls only while answers are outstanding. For example, 10 sent and 10 received skips the
    // wait entirely.
    for (int polls = 0; polls < kAnswerPolls && t->sent != t->received; ++polls)
        dc_task_sleep_milisecond(100);
    // stop is set before the protocol's stop and the signals, so the receive loop exits once its
    // receive returns.
    t->stop = 1;
    if (run.protocol->stop != nullptr)
        run.protocol->stop(run.ctx);
    // A blocked receive ends on the signal; repeat it until the task is out,
    // since one sent before the task blocks would be lost.
    while (!t->recv_done) {
        pthread_kill(t->recv_thread, SIGUSR1);
        dc_task_sleep_milisecond(1);
    }
    dc_task_wait(t->recv_task);

    // The counts are read once here, after both tasks have ended.
    const uint32_t sent = t->sent;
    const uint32_t received = t->received;
    diag_printf("diag_ping: send %d, recv %d\n", static_cast<int>(sent), static_cast<int>(received));
    print_span("total send time %d.%d\n", t->send_start, t->send_end);
    print_span("from send to recv complete time %d.%d\n", t->send_start, t->recv_end);
    run.protocol->destroy(run.ctx);
    drop_semaphores();
    // Success only when every sent frame got an answer. A run with count 0 sends 0, receives 0 and
    // returns 0.
    return sent == received ? 0 : -1;
}

}  // extern "C"
