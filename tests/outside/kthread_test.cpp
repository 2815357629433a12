// Kernel threads of the kernel-API stand-in: they run only once woken, a
// task is freed when its function returns unless referenced, a stop of a
// freed task is a violation, and a thread's sleep waits for the virtual
// clock.
#include <gtest/gtest.h>
#include <kapi_test.h>

#include <atomic>
#include <cerrno>

extern "C" {
#include <linux/delay.h>
#include <linux/kthread.h>
#include <linux/sched/task.h>
}

namespace {

// Counts how many times a thread body reached its work. It is atomic because thread functions and
// the test body both touch it.
std::atomic<int> g_runs;

int returns_seven(void *)
{
    ++g_runs;
    return 7;
}

// Returns 1 if a stop was requested by the time the 100 ms sleep ends, otherwise 2.
int sleeps_100ms(void *)
{
    msleep(100);
    ++g_runs;
    return kthread_should_stop() ? 1 : 2;
}

// Bumps g_runs once per loop and then sleeps 500 ms. It leaves only after a stop request, and its
// 3 is what kthread_stop hands back.
int polls_until_stopped(void *)
{
    while (!kthread_should_stop()) {
        ++g_runs;
        msleep(500);
    }
    return 3;
}

// Resets the kapi state and the counter before each test and resets again after it, so threads a
// test leaves polling are stopped.
class KthreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kapi_reset();
        g_runs = 0;
    }
    void TearDown() override { kapi_reset(); }
};

TEST_F(KthreadTest, RunsOnlyOnceWoken)
{
    // kthread_create does not wake the thread. "kt_%d" with 1 names it "kt_1", the name settle and
    // freed look up.
    struct task_struct *t = kthread_create(returns_seven, nullptr, "kt_%d", 1);
    ASSERT_FALSE(IS_ERR(t));
    EXPECT_EQ(kapi_kthread_settle("kt_1"), KAPI_KTHREAD_NOT_WOKEN);
    // Stopping a never-woken thread returns -EINTR, its function never runs, and the task is freed
    // without a violation.
    EXPECT_EQ(kthread_stop(t), -EINTR) << "stopped before it ran";
    EXPECT_EQ(g_runs, 0);
    EXPECT_EQ(kapi_kthread_freed("kt_1"), 1);
    EXPECT_EQ(kapi_violations(), 0u) << kapi_last_violation();

    t = kthread_run(returns_seven, nullptr, "kt_2");
    EXPECT_EQ(kapi_kthread_settle("kt_2"), KAPI_KTHREAD_ENDED);
    EXPECT_EQ(g_runs, 1);
}

TEST_F(KthreadTest, StoppingAFreedTaskIsAViolation)
{
    // No reference is taken, so once the function returns the task is freed, and the later stop
    // counts as a violation.
    struct task_struct *t = kthread_run(returns_seven, nullptr, "ends_alone");
    ASSERT_EQ(kapi_kthread_settle("ends_alone"), KAPI_KTHREAD_ENDED);
    EXPECT_EQ(kapi_kthread_freed("ends_alone"), 1);
    EXPECT_EQ(kthread_stop(t), -EINTR);
    EXPECT_EQ(kapi_violations(), 1u);
    EXPECT_STREQ(kapi_last_violation(), "kthread_stop on a freed task");
}

TEST_F(KthreadTest, AReferenceKeepsAnEndedTaskStoppable)
{
    struct task_struct *t = kthread_create(returns_seven, nullptr, "held");
    // The reference is taken before the wake, so the ended task stays stoppable and kthread_stop
    // returns the function's 7. The last put frees it, and a second put has no reference left.
    get_task_struct(t);
    wake_up_process(t);
    ASSERT_EQ(kapi_kthread_settle("held"), KAPI_KTHREAD_ENDED);
    EXPECT_EQ(kapi_kthread_freed("held"), 0);
    EXPECT_EQ(kthread_stop(t), 7);
    put_task_struct(t);
    EXPECT_EQ(kapi_kthread_freed("held"), 1);
    EXPECT_EQ(kapi_violations(), 0u) << kapi_last_violation();
    put_task_struct(t);
    EXPECT_EQ(kapi_violations(), 1u) << "a put without a reference";
}

TEST_F(KthreadTest, SleepInAThreadWaitsForTheClock)
{
    kthread_run(sleeps_100ms, nullptr, "sleeper");
    ASSERT_EQ(kapi_kthread_settle("sleeper"), KAPI_KTHREAD_ASLEEP);
    // The sleeper wakes only after 60 ms plus 40 ms of virtual time. After that the clock stands
    // at 100 ms, and the msleep(5) outside a thread moves it straight to 105 ms.
    kapi_clock_advance_ns(60'000'000);
    ASSERT_EQ(kapi_kthread_settle("sleeper"), KAPI_KTHREAD_ASLEEP);
    EXPECT_EQ(g_runs, 0);
    kapi_clock_advance_ns(40'000'000);
    ASSERT_EQ(kapi_kthread_settle("sleeper"), KAPI_KTHREAD_ENDED);
    EXPECT_EQ(g_runs, 1);

    // outside a kernel thread a sleep passes at once
    msleep(5);
    EXPECT_EQ(kapi_clock_ns(), 105'000'000u);
}

TEST_F(KthreadTest, StopEndsASleepAndWaitsForTheThread)
{
    struct task_struct *t = kthread_run(polls_until_stopped, nullptr, "poller");
    // The first settle sees one loop before the sleep. After 500 ms a second loop runs, so g_runs
    // is 2.
    ASSERT_EQ(kapi_kthread_settle("poller"), KAPI_KTHREAD_ASLEEP);
    kapi_clock_advance_ns(500'000'000);
    ASSERT_EQ(kapi_kthread_settle("poller"), KAPI_KTHREAD_ASLEEP);
    EXPECT_EQ(g_runs, 2);
    // The reference keeps the task alive while the stop ends its sleep and waits for the return of
    // 3.
    get_task_struct(t);
    EXPECT_EQ(kthread_stop(t), 3);
    EXPECT_EQ(kapi_kthreads_running(), 0u);
    put_task_struct(t);
    EXPECT_EQ(kapi_violations(), 0u) << kapi_last_violation();
}

TEST_F(KthreadTest, CreationFailsOnRequestAndResetStopsLeftovers)
{
    // The forced failure makes kthread_create return ERR_PTR(-ENOMEM), and no thread named "x"
    // exists.
    kapi_fail_next("kthread_create");
    EXPECT_EQ(PTR_ERR(kthread_create(returns_seven, nullptr, "x")), -ENOMEM);
    EXPECT_EQ(kapi_kthread_settle("x"), KAPI_KTHREAD_NONE);

    kthread_run(polls_until_stopped, nullptr, "left");
    ASSERT_EQ(kapi_kthread_settle("left"), KAPI_KTHREAD_ASLEEP);
    // kapi_reset stops the still-polling thread, so no thread is left running and its name is
    // gone.
    kapi_reset();
    EXPECT_EQ(kapi_kthreads_running(), 0u);
    EXPECT_EQ(kapi_kthread_settle("left"), KAPI_KTHREAD_NONE);
}

}  // namespace
