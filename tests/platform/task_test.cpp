// Tasks: real-time threads with checked handles, the background task that
// frees their records, and the outside task library.  ctest runs every case
// in a process of its own, so each one starts without tasks or reaper.
#include <varda/os.h>
#include <varda/task.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// 256 KiB; dc_task_show prints the stack in hex, which parse_row reads back with std::hex.
constexpr uint32_t kStack = 0x40000;

// Polls a condition that is expected to come true; the bound only turns a
// broken expectation into a failure instead of a hang.
bool wait_until(const std::function<bool()> &cond, Clock::duration limit = 10s)
{
    // The deadline is fixed once, and the condition is polled every 2 ms until it holds or the
    // deadline passes.
    const auto give_up = Clock::now() + limit;
    while (!cond()) {
        if (Clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

bool thread_gone(int tid)
{
    // /proc/self/task has one entry per live thread of this process, so a missing entry means that
    // thread no longer runs here.
    return !std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

// -1 in either field marks a scheduling query that failed.
struct Sched {
    int policy = -1;
    int priority = -1;
    bool operator==(const Sched &) const = default;
};

Sched sched_of(int tid)
{
    Sched s;
    sched_param p{};
    // sched_getscheduler returns -1 on failure, and priority stays -1 unless sched_getparam
    // succeeds.
    s.policy = sched_getscheduler(tid);
    if (sched_getparam(tid, &p) == 0)
        s.priority = p.sched_priority;
    return s;
}

// Threads of this process with SCHED_FIFO priority 1: the reaper, unless a
// test made one of its own.
int fifo1_threads()
{
    // Each entry's file name under /proc/self/task is a thread id.
    int n = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task"))
        if (sched_of(std::stoi(entry.path().filename())) == Sched{SCHED_FIFO, 1})
            ++n;
    return n;
}

// One line of dc_task_show.
struct Row {
    // Fields in dc_task_show column order. ext is the outside library's handle, 0 for tasks on the
    // task code's own threads.
    std::string name;
    unsigned priority = 0, stack = 0, joinable = 0, tid = 0, state = 0;
    unsigned long long ext = 0;
};

Row parse_row(const std::string &line)
{
    Row r;
    std::istringstream in(line);
    in >> r.name >> r.priority >> std::hex >> r.stack >> std::dec >> r.joinable >> r.tid >>
        r.state >> r.ext;
    return r;
}

std::string captured(dc_task_id t, dc_errcode *rc)
{
    // dc_task_show prints the text, so its result code is handed back through rc instead.
    testing::internal::CaptureStdout();
    *rc = dc_task_show(t);
    // Flushes stdout so everything printed reaches the capture before it is read.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

Row show_one(dc_task_id t)
{
    dc_errcode rc = 0;
    std::string out = captured(t, &rc);
    EXPECT_EQ(rc, DC_OK);
    return parse_row(out);
}

// Every listed task; the total line must agree with the rows.
std::vector<Row> show_all()
{
    dc_errcode rc = 0;
    // A null handle lists every record; the loop stops at the total line, and text after it is
    // ignored.
    std::istringstream in(captured(nullptr, &rc));
    EXPECT_EQ(rc, DC_OK);
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        unsigned total = 0;
        if (std::sscanf(line.c_str(), "Total task num is %u", &total) == 1) {
            EXPECT_EQ(total, rows.size());
            return rows;
        }
        rows.push_back(parse_row(line));
    }
    ADD_FAILURE() << "no total line";
    return rows;
}

std::vector<std::string> names(const std::vector<Row> &rows)
{
    std::vector<std::string> out;
    for (const auto &r : rows)
        out.push_back(r.name);
    return out;
}

// What a task body shares with its test.
struct Probe {
    // tid stays 0 until the body records it, and Task::create waits for that.
    std::atomic<int> tid{0};
    std::atomic<bool> open{false}; // the body returns once this is set
    std::atomic<bool> done{false};
    Sched sched;

    void release()
    {
        open = true;
        // The flag is set before waking, so a body blocked in open.wait(false) sees true and
        // returns.
        open.notify_all();
    }
};

void *record_and_return(void *arg)
{
    auto *p = static_cast<Probe *>(arg);
    int policy = 0;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    // Scheduling is read from inside the thread before tid is stored, so once create sees tid,
    // sched is final; done comes last.
    p->sched = {policy, param.sched_priority};
    p->tid = dc_gettid();
    p->done = true;
    return nullptr;
}

// Waits for its gate without passing a cancellation point.
void *wait_for_gate(void *arg)
{
    auto *p = static_cast<Probe *>(arg);
    p->tid = dc_gettid();
    // Blocks until release(); the thread exits only after that, which keeps a task RUNNING for as
    // long as a test needs.
    p->open.wait(false);
    p->done = true;
    return nullptr;
}

// Sleeps in small steps until cancelled.
void *sleep_forever(void *arg)
{
    auto *p = static_cast<Probe *>(arg);
    // tid is stored first so create returns once the loop is running; the thread leaves the loop
    // only by being cancelled.
    p->tid = dc_gettid();
    for (;;)
        dc_task_sleep_milisecond(5);
    return nullptr;
}

void *ignore_cancel_until_gate(void *arg)
{
    // Cancellation is turned off before anything else, so a delete issued after create returns
    // stays pending and the thread runs on until it returns.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    auto *p = static_cast<Probe *>(arg);
    p->tid = dc_gettid();
    p->open.wait(false);
    dc_task_sleep_milisecond(1); // a cancellation point, ignored
    p->done = true;
    return nullptr;
}

class Task : public testing::Test {
protected:
    void SetUp() override
    {
        if (!real_time_allowed())
            GTEST_SKIP() << "this machine refuses SCHED_FIFO threads (EPERM); tasks need them";
    }

    static bool real_time_allowed()
    {
        // Tries a real SCHED_FIFO priority-1 thread. Explicit scheduling is needed, or the thread
        // inherits the caller's policy and the attempt proves nothing.
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        sched_param param{};
        param.sched_priority = 1;
        pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
        pthread_attr_setschedparam(&attr, &param);
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_t thread;
        int rc = pthread_create(&thread, &attr, [](void *) -> void * { return nullptr; }, nullptr);
        pthread_attr_destroy(&attr);
        if (rc == 0)
            pthread_join(thread, nullptr);
        // Only EPERM counts as refused; any other failure lets the tests run and report it
        // themselves.
        return rc != EPERM;
    }

    static dc_task_id create(Probe &p, dc_task_entry body, uint32_t priority = 10,
                             uint32_t joinable = 1, const char *name = nullptr)
    {
        dc_task_id t = nullptr;
        // Failures are EXPECTs, so the handle is returned even when creation failed; waiting for
        // tid means the body has started.
        EXPECT_EQ(dc_task_create(&t, name, body, &p, priority, kStack, joinable), DC_OK);
        EXPECT_TRUE(wait_until([&] { return p.tid != 0; }));
        return t;
    }
};

// ---------------------------------------------------------------------------

TEST_F(Task, AnyFirstCallStartsTheReaperAndBadArgumentsCreateNothing)
{
    // The reaper runs as a SCHED_FIFO priority 1 thread, so a count above 0 means it was started
    // before this test.
    if (fifo1_threads() != 0)
        GTEST_SKIP() << "a reaper already runs in this process";
    auto entry = +[](void *) -> void * { return nullptr; };
    // Priority 0 is below the accepted 1 to 99 and is refused, yet this first call still starts
    // the reaper.
    EXPECT_EQ(dc_task_create(nullptr, "early", entry, nullptr, 0, kStack, 1), DC_OS_BAD_ARG);
    EXPECT_EQ(fifo1_threads(), 1) << "the refused call must still start dcTaskBg";

    EXPECT_EQ(dc_task_create(nullptr, "high", entry, nullptr, 100, kStack, 1), DC_OS_BAD_ARG);
    EXPECT_EQ(dc_task_create(nullptr, "noentry", nullptr, nullptr, 10, kStack, 1), DC_OS_BAD_ARG);
    // None of the refused calls left a record behind.
    EXPECT_TRUE(show_all().empty());
    EXPECT_EQ(fifo1_threads(), 1) << "one reaper per process";
}

TEST_F(Task, PrioritiesAtTheLimitsAreRealFifoPriorities)
{
    struct Case {
        uint32_t priority;
        uint32_t stack; // 1 is below the thread library's minimum: its default is used
    };
    // Both limits and a mid priority; the 4096 and 1 stacks also check that small stack sizes are
    // accepted.
    for (Case c : {Case{1, 1}, Case{99, kStack}, Case{50, 4096}}) {
        SCOPED_TRACE(c.priority);
        Probe p;
        dc_task_id t = nullptr;
        ASSERT_EQ(dc_task_create(&t, "prio", record_and_return, &p, c.priority, c.stack, 1), DC_OK);
        EXPECT_EQ(dc_task_wait(t), DC_OK);
        EXPECT_TRUE(p.done);
        // The body saw SCHED_FIFO at exactly the requested priority.
        EXPECT_EQ(p.sched, (Sched{SCHED_FIFO, static_cast<int>(c.priority)}));
    }
}

TEST_F(Task, NamesUpToThirtyOneCharactersAndNumberedDefaults)
{
    const std::string longest(31, 'n');
    const std::string too_long(32, 'x');
    Probe a, b, c, d;
    dc_task_id named = create(a, wait_for_gate, 10, 1, longest.c_str());
    EXPECT_EQ(show_one(named).name, longest);

    // 32 characters is one too many: the call is refused before any thread exists.
    EXPECT_EQ(dc_task_create(nullptr, too_long.c_str(), wait_for_gate, &d, 10, kStack, 1),
              DC_OS_BAD_ARG);
    EXPECT_EQ(d.tid, 0) << "no thread for a refused name";

    dc_task_id first = create(b, wait_for_gate);
    dc_task_id second = create(c, wait_for_gate);
    const std::string n1 = show_one(first).name, n2 = show_one(second).name;
    unsigned k1 = 0, k2 = 0;
    // Unnamed tasks are named BspTask plus a counter that rises by one per unnamed creation, so k2
    // is k1 + 1.
    ASSERT_EQ(std::sscanf(n1.c_str(), "BspTask%u", &k1), 1) << n1;
    ASSERT_EQ(std::sscanf(n2.c_str(), "BspTask%u", &k2), 1) << n2;
    EXPECT_EQ(k2, k1 + 1);
    std::vector<std::string> mine;
    // Other records may be listed, so only this test's names are kept before comparing.
    for (const auto &name : names(show_all()))
        if (name == longest || name == too_long || name == n1 || name == n2)
            mine.push_back(name);
    EXPECT_EQ(mine, (std::vector<std::string>{longest, n1, n2}))
        << "the refused name must leave no listed record";

    const std::vector<std::pair<Probe *, dc_task_id>> tasks = {
        {&a, named}, {&b, first}, {&c, second}};
    // Releases and joins every task so no thread or record is left running after the test.
    for (auto [p, t] : tasks) {
        p->release();
        EXPECT_EQ(dc_task_wait(t), DC_OK);
    }
}

TEST_F(Task, JoinableTaskIsWaitedForAndThenReleased)
{
    Probe p;
    dc_task_id t = create(p, wait_for_gate, 20, 1, "joinme");
    // The listed row reflects the creation arguments and the thread's own tid.
    Row r = show_one(t);
    EXPECT_EQ(r.state, DC_TASK_STATE_RUNNING);
    EXPECT_EQ(r.joinable, 1u);
    EXPECT_EQ(r.tid, static_cast<unsigned>(p.tid.load()));
    EXPECT_EQ(r.priority, 20u);
    EXPECT_EQ(r.stack, kStack);

    p.release();
    // After release, the record goes to ENDED on its own, before any join.
    ASSERT_TRUE(wait_until([&] { return show_one(t).state == DC_TASK_STATE_ENDED; }));
    EXPECT_EQ(dc_task_wait(t), DC_OK);
    EXPECT_TRUE(p.done);
    EXPECT_TRUE(thread_gone(p.tid));
    // A successful join frees the record, and every later call on that handle is refused.
    EXPECT_EQ(show_one(t).state, DC_TASK_STATE_FREE);
    // A released task is never joined, cancelled or rescheduled again.
    EXPECT_EQ(dc_task_wait(t), DC_OS_BAD_ARG);
    EXPECT_EQ(dc_task_delete(t), DC_OS_BAD_ARG);
    EXPECT_EQ(dc_task_set_priority(t, 30), DC_OS_BAD_ARG);
}

TEST_F(Task, DetachedTaskCannotBeWaitedForOrDeleted)
{
    Probe p;
    dc_task_id t = create(p, wait_for_gate, 10, 0);
    // Detached tasks refuse both join and delete with DC_OS_NEED_JOINABLE, and the refusal does
    // not disturb the task.
    EXPECT_EQ(dc_task_wait(t), DC_OS_NEED_JOINABLE);
    EXPECT_EQ(dc_task_delete(t), DC_OS_NEED_JOINABLE);
    EXPECT_EQ(show_one(t).state, DC_TASK_STATE_RUNNING);
    p.release();
    EXPECT_TRUE(wait_until([&] { return thread_gone(p.tid); }));
}

TEST_F(Task, DeleteCancelsARunningTask)
{
    Probe p;
    dc_task_id t = create(p, sleep_forever);
    // Delete cancels the sleeping thread, and its record then reads FREE, so the handle is refused
    // afterwards like a joined one.
    EXPECT_EQ(dc_task_delete(t), DC_OK);
    EXPECT_TRUE(wait_until([&] { return thread_gone(p.tid); }));
    EXPECT_EQ(show_one(t).state, DC_TASK_STATE_FREE);
    EXPECT_EQ(dc_task_delete(t), DC_OS_BAD_ARG);
    EXPECT_EQ(dc_task_wait(t), DC_OS_BAD_ARG);
}

size_t mapping_count()
{
    // One line per mapping of this process.
    std::ifstream maps("/proc/self/maps");
    size_t n = 0;
    for (std::string line; std::getline(maps, line);)
        ++n;
    return n;
}

// Nobody joins a deleted task, so its stack must go back when it ends:
// otherwise every delete keeps a stack mapped for good.
TEST_F(Task, DeletedTasksGiveTheirStacksBack)
{
    constexpr int kRounds = 24;
    auto round = [] {
        Probe p;
        dc_task_id t = create(p, sleep_forever);
        EXPECT_EQ(dc_task_delete(t), DC_OK);
        EXPECT_TRUE(wait_until([&] { return thread_gone(p.tid); }));
    };
    round(); // the first round may map a stack for good (the thread library's cache)
    const size_t before = mapping_count();
    for (int i = 0; i < kRounds; ++i)
        round();
    // A leaked stack per round would add about 24 mappings; the bound lets through at most 11 new
    // ones.
    EXPECT_LT(mapping_count(), before + kRounds / 2);
}

TEST_F(Task, PriorityChangeReachesTheThread)
{
    Probe p;
    dc_task_id t = create(p, wait_for_gate, 10);
    uint32_t prio = 0;

    EXPECT_EQ(dc_task_set_priority(t, 99), DC_OK);
    EXPECT_EQ(dc_task_get_priority(t, &prio), DC_OK);
    EXPECT_EQ(prio, 99u);
    EXPECT_EQ(sched_of(p.tid), (Sched{SCHED_FIFO, 99}));
    // Setting the priority the task already has still succeeds.
    EXPECT_EQ(dc_task_set_priority(t, 99), DC_OK);

    EXPECT_EQ(dc_task_set_priority(t, 1), DC_OK);
    EXPECT_EQ(sched_of(p.tid), (Sched{SCHED_FIFO, 1}));
    // 0 and 100 lie outside 1 to 99 and are refused, and the stored priority stays 1.
    for (uint32_t bad : {0u, 100u})
        EXPECT_EQ(dc_task_set_priority(t, bad), DC_OS_BAD_ARG) << bad;
    EXPECT_EQ(dc_task_get_priority(t, &prio), DC_OK);
    EXPECT_EQ(prio, 1u);
    EXPECT_EQ(dc_task_get_priority(t, nullptr), DC_OS_BAD_ARG);

    // An ended thread cannot be rescheduled; the stored priority stays true.
    p.release();
    ASSERT_TRUE(wait_until([&] { return show_one(t).state == DC_TASK_STATE_ENDED; }));
    // The ended thread cannot be rescheduled, so the call fails with DC_OS_SCHED_GET and the
    // stored 1 is kept.
    EXPECT_EQ(dc_task_set_priority(t, 60), DC_OS_SCHED_GET);
    EXPECT_EQ(dc_task_get_priority(t, &prio), DC_OK);
    EXPECT_EQ(prio, 1u);
    EXPECT_EQ(dc_task_wait(t), DC_OK);
}

TEST_F(Task, NullAndForgedHandlesAreRefused)
{
    // A zeroed static block cast to a handle, standing for a pointer that dc_task_create never
    // returned.
    alignas(std::max_align_t) static unsigned char zeros[512] = {};
    auto *forged = reinterpret_cast<dc_task_id>(zeros);
    uint32_t prio = 0;
    for (dc_task_id t : {static_cast<dc_task_id>(nullptr), forged}) {
        EXPECT_EQ(dc_task_delete(t), DC_OS_BAD_ARG);
        EXPECT_EQ(dc_task_wait(t), DC_OS_BAD_ARG);
        EXPECT_EQ(dc_task_set_priority(t, 10), DC_OS_BAD_ARG);
        EXPECT_EQ(dc_task_get_priority(t, &prio), DC_OS_BAD_ARG);
    }
    // Only the forged handle is tried here, since a null handle means "list every task" to
    // dc_task_show.
    EXPECT_EQ(dc_task_show(forged), DC_OS_BAD_ARG);
    EXPECT_EQ(dc_task_3rd_lib_register(nullptr), DC_OS_BAD_ARG);
}

// The only case that waits for a real reaper pass (every 3 s).
TEST_F(Task, ReaperFreesReleasedRecordsOnlyOnceTheirThreadHasEnded)
{
    // Needs a process with no earlier records, so the list order and sizes below belong to this
    // test alone.
    if (!show_all().empty())
        GTEST_SKIP() << "earlier tests in this process left records for the reaper";
    Probe stubborn, detached, joinable;
    dc_task_id s = create(stubborn, ignore_cancel_until_gate, 10, 1, "stubborn");
    // Delete returns OK and releases the record, but cancellation is off, so the thread keeps
    // running.
    ASSERT_EQ(dc_task_delete(s), DC_OK); // released, but its thread runs on
    create(detached, record_and_return, 10, 0, "detached");
    dc_task_id j = create(joinable, record_and_return, 10, 1, "joinable");
    ASSERT_TRUE(wait_until([&] { return thread_gone(detached.tid) && thread_gone(joinable.tid); }));
    // Three records: stubborn (released but running), detached (ended) and joinable (ended, not
    // yet joined).
    ASSERT_EQ(show_all().size(), 3u);

    // The stubborn record comes first and is released too, but its thread
    // still writes it: the reaper must pass it over and free the detached one.
    ASSERT_TRUE(wait_until([] { return show_all().size() == 2; }, 8s));
    // The detached record was freed; stubborn was passed over, and joinable is kept until it is
    // joined.
    EXPECT_EQ(names(show_all()), (std::vector<std::string>{"stubborn", "joinable"}));
    EXPECT_FALSE(thread_gone(stubborn.tid));

    stubborn.release(); // now it ends and writes its record for the last time
    EXPECT_TRUE(wait_until([&] { return thread_gone(stubborn.tid); }));
    EXPECT_TRUE(stubborn.done);
    // The joinable record survived every reaper pass in ENDED and is freed only by the join below.
    EXPECT_EQ(show_one(j).state, DC_TASK_STATE_ENDED);
    EXPECT_EQ(dc_task_wait(j), DC_OK);
}

// ---------------------------------------------------------------------------
// Sleeps

std::atomic<int> g_sleep_signals{0};

void count_sleep_signal(int)
{
    // An atomic increment is all the handler does.
    g_sleep_signals.fetch_add(1);
}

TEST(TaskSleep, SleepsLastTheirFullTimeThroughSignals)
{
    // old keeps the earlier handler so it can be restored after the sleepers are joined.
    struct sigaction sa {}, old {};
    sa.sa_handler = count_sleep_signal; // no SA_RESTART: every signal interrupts
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    struct Case {
        const char *what;
        std::function<dc_errcode()> sleep;
    };
    // Three units, each asking for a little more than one second.
    const std::vector<Case> cases = {
        {"second", [] { return dc_task_sleep_second(1); }},
        {"milisecond", [] { return dc_task_sleep_milisecond(1050); }},
        {"microsecond", [] { return dc_task_sleep_microsecond(1050000); }},
    };
    std::vector<dc_errcode> rc(cases.size(), 0xFFFFFFFFu);
    std::vector<Clock::duration> took(cases.size());
    std::atomic<int> finished{0};
    std::vector<std::thread> sleepers;
    g_sleep_signals = 0;
    for (size_t i = 0; i < cases.size(); ++i)
        sleepers.emplace_back([&, i] {
            auto start = Clock::now();
            rc[i] = cases[i].sleep();
            took[i] = Clock::now() - start;
            finished.fetch_add(1);
        });
    // Interrupt the sleepers every 10 ms until they have all woken: a sleep
    // that started its whole time again after each signal would never end.
    // The bound only reports such a sleep as held.
    const auto give_up = Clock::now() + 60s;
    while (finished.load() < static_cast<int>(cases.size()) && Clock::now() < give_up) {
        for (auto &t : sleepers)
            pthread_kill(t.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(10ms);
    }
    const bool held = finished.load() < static_cast<int>(cases.size());
    for (auto &t : sleepers)  // a held sleeper still ends, unsignalled
        t.join();
    sigaction(SIGUSR1, &old, nullptr);

    EXPECT_FALSE(held) << "a sleep held while signals kept coming";
    // More than 30 handled signals show that the sleeps really were interrupted many times.
    EXPECT_GT(g_sleep_signals.load(), 30);
    const std::vector<Clock::duration> wanted = {1s, 1050ms, 1050ms};
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(rc[i], DC_OK);
        // Interruptions must not shorten a sleep below the time it asked for.
        EXPECT_GE(took[i], wanted[i]);
    }
    // A zero-length sleep also returns DC_OK.
    EXPECT_EQ(dc_task_sleep_second(0), DC_OK);
}

// ---------------------------------------------------------------------------
// Refused real-time rights

// Runs in a child that switches its effective user (and so its rights to
// real-time scheduling) off and on; returns 0 or the failed step.
int refused_rights_steps()
{
    auto entry = +[](void *) -> void * { return nullptr; };
    // A nonzero effective uid removes the right to create real-time threads.
    if (seteuid(65534) != 0)
        return 1;
    // This first call cannot start the reaper, so it fails with DC_OS_TASK_SETUP and no task is
    // made.
    if (dc_task_create(nullptr, "a", entry, nullptr, 10, kStack, 1) != DC_OS_TASK_SETUP)
        return 2; // no reaper, so no tasks
    if (seteuid(0) != 0)
        return 3;
    dc_task_id t = nullptr;
    // Back as root, this call tries the set-up again and starts the reaper before creating b.
    if (dc_task_create(&t, "b", entry, nullptr, 10, kStack, 1) != DC_OK)
        return 4; // the set-up is tried again
    if (seteuid(65534) != 0)
        return 5;
    // The reaper already runs, so now only the task's own thread fails, which is reported as
    // DC_OS_THREAD_CREATE.
    if (dc_task_create(nullptr, "c", entry, nullptr, 10, kStack, 1) != DC_OS_THREAD_CREATE)
        return 6;
    if (seteuid(0) != 0 || dc_task_wait(t) != DC_OK)
        return 7;
    return 0;
}

TEST_F(Task, RefusedRealTimeFailsSetUpThenCreation)
{
    if (fifo1_threads() != 0)
        GTEST_SKIP() << "a reaper already runs in this process";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch real-time rights off and on";
    // Forks so the uid switching and the reaper it starts stay in the child, and _exit skips the
    // parent's cleanup handlers in that child.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(refused_rights_steps());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 0 means every step passed; any other status names the step that failed.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------------------
// The outside task library: a stand-in that runs each task on a plain thread.

struct OutsideLib {
    // Every create call is recorded, including failed ones, so created counts attempts.
    struct Created {
        std::string name;
        bool null_name;
        uint32_t priority, stack, joinable;
    };
    std::mutex lock;
    std::vector<Created> created;
    // Only successful creates add a thread, so the returned handles are 1, 2, 3 in order.
    std::vector<pthread_t> threads; // handle - 1
    std::vector<dc_task_ext_handle> deleted, joined;
    // A nonzero create_result makes create return it after recording the call; a nonzero
    // delete_result does the same for del and skips the cancel.
    int create_result = 0;
    int delete_result = 0;

    // A function-local static, so the plain-function ops below share one instance.
    static OutsideLib &get()
    {
        static OutsideLib lib;
        return lib;
    }

    static int create(dc_task_ext_handle *handle, const char *name, dc_task_entry entry, void *arg,
                      uint32_t priority, uint32_t stack, uint32_t joinable)
    {
        OutsideLib &lib = get();
        std::lock_guard guard(lib.lock);
        lib.created.push_back({name ? name : "", name == nullptr, priority, stack, joinable});
        if (lib.create_result != 0)
            return lib.create_result;
        pthread_t thread;
        // Plain default attributes: these threads get no real-time scheduling from this code.
        if (pthread_create(&thread, nullptr, entry, arg) != 0)
            return -1;
        lib.threads.push_back(thread);
        *handle = lib.threads.size();
        return 0;
    }
    static int del(dc_task_ext_handle handle)
    {
        OutsideLib &lib = get();
        std::lock_guard guard(lib.lock);
        // Every call is recorded, whether it cancels or not.
        lib.deleted.push_back(handle);
        if (lib.delete_result == 0)
            pthread_cancel(lib.threads.at(handle - 1));
        return lib.delete_result;
    }
    static int join(dc_task_ext_handle handle)
    {
        OutsideLib &lib = get();
        pthread_t thread;
        {
            std::lock_guard guard(lib.lock);
            lib.joined.push_back(handle);
            thread = lib.threads.at(handle - 1);
        }
        // The lock is dropped before joining, so a thread being waited for cannot block other
        // calls on the library.
        return pthread_join(thread, nullptr);
    }
};

TEST_F(Task, OutsideLibraryCreatesDeletesAndJoins)
{
    if (fifo1_threads() != 0)
        GTEST_SKIP() << "a reaper already runs in this process";
    OutsideLib &lib = OutsideLib::get();
    const dc_task_ops ops = {OutsideLib::create, OutsideLib::del, OutsideLib::join};
    // The ops must be registered before the first task call, because the reaper itself is created
    // through them.
    ASSERT_EQ(dc_task_3rd_lib_register(&ops), DC_OK);

    // The reaper comes first, through the library; its failure is the set-up's.
    Probe p;
    // The failing first create is the reaper's (created[0]), so the call fails as
    // DC_OS_TASK_SETUP.
    lib.create_result = 7;
    EXPECT_EQ(dc_task_create(nullptr, "x", record_and_return, &p, 10, kStack, 1), DC_OS_TASK_SETUP);
    lib.create_result = 0;
    dc_task_id t = nullptr;
    ASSERT_EQ(dc_task_create(&t, nullptr, record_and_return, &p, 42, kStack, 1), DC_OK);
    // created[0] is the failed reaper, created[1] the retried reaper that became handle 1, and
    // created[2] this task, handle 2.
    ASSERT_EQ(lib.created.size(), 3u);
    const auto &reaper = lib.created[1];
    EXPECT_EQ(reaper.name, "dcTaskBg");
    EXPECT_EQ(reaper.priority, 1u);
    EXPECT_EQ(reaper.stack, 4096u);
    EXPECT_EQ(reaper.joinable, 0u);
    const auto &task = lib.created[2];
    EXPECT_TRUE(task.null_name) << "the caller's name goes to the library unchanged";
    EXPECT_EQ(task.priority, 42u);
    EXPECT_EQ(task.stack, kStack);
    EXPECT_EQ(task.joinable, 1u);

    // The task sets its own scheduling, as the library's threads do not.
    EXPECT_EQ(dc_task_wait(t), DC_OK);
    // Joining the task went through the library with handle 2.
    EXPECT_EQ(lib.joined, (std::vector<dc_task_ext_handle>{2}));
    EXPECT_TRUE(p.done);
    EXPECT_EQ(p.sched, (Sched{SCHED_FIFO, 42}));
    Row r = show_one(t);
    // The ext column shows the library handle, while tid is still the one the thread recorded
    // itself.
    EXPECT_EQ(r.ext, 2u);
    EXPECT_EQ(r.tid, static_cast<unsigned>(p.tid.load()));

    Probe q;
    dc_task_id u = create(q, sleep_forever, 30, 1, "outdel");
    lib.delete_result = 5;
    // A refused library delete gives DC_OS_TASK_CANCEL and leaves the task RUNNING.
    EXPECT_EQ(dc_task_delete(u), DC_OS_TASK_CANCEL);
    EXPECT_EQ(show_one(u).state, DC_TASK_STATE_RUNNING);
    lib.delete_result = 0;
    EXPECT_EQ(dc_task_delete(u), DC_OK);
    // Both delete attempts reached the library for handle 3, the outdel task.
    EXPECT_EQ(lib.deleted, (std::vector<dc_task_ext_handle>{3, 3}));
    EXPECT_EQ(show_one(u).state, DC_TASK_STATE_FREE);
    // The library's own join is never called for a deleted task, so the test joins that thread
    // itself.
    EXPECT_EQ(pthread_join(lib.threads.at(2), nullptr), 0);

    lib.create_result = 9;
    // The reaper already runs, so a refused library create is the task's own failure,
    // DC_OS_THREAD_CREATE.
    EXPECT_EQ(dc_task_create(nullptr, "refused", record_and_return, &p, 10, kStack, 1),
              DC_OS_THREAD_CREATE);
    lib.create_result = 0;

    const dc_task_ops none = {};
    // All-null ops are accepted and send later tasks back to the task code's own threads.
    EXPECT_EQ(dc_task_3rd_lib_register(&none), DC_OK);
    Probe n;
    dc_task_id own = nullptr;
    ASSERT_EQ(dc_task_create(&own, "own", record_and_return, &n, 11, kStack, 1), DC_OK);
    EXPECT_EQ(dc_task_wait(own), DC_OK);
    EXPECT_EQ(show_one(own).ext, 0u) << "back to the library's own threads";
    // Five entries: the failed reaper, the reaper, t, outdel and the refused task; "own" added
    // none.
    EXPECT_EQ(lib.created.size(), 5u);
}

} // namespace
