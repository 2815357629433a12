/* Sleeps on the simulated board's time.
 *
 * With fast sleep on, a relative sleep returns at once and moves the board's
 * time (vsim_now_ns) forward by what it asked for, so that programs whose
 * waits are real on the board (a 1.5 s settle time, 1 ms polls) run in a
 * test at the speed of their work.  Counters that run by themselves read
 * the same time.  Off unless asked: env VARDA_SIM_FAST_SLEEP=1, or a test. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <dlfcn.h>
#include <sched.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "bridge.h"

static uint64_t skipped_ns;
/* What the calling thread itself slept on the board's time: a task's own
 * period, apart from what other threads' sleeps add to the board's time. */
static __thread uint64_t thread_skipped_ns;
static int fast = -1; /* -1: not decided yet */

static int fast_sleep_on(void)
{
    int on = __atomic_load_n(&fast, __ATOMIC_ACQUIRE);
    if (on < 0) {
        const char *env = getenv("VARDA_SIM_FAST_SLEEP");
        on = env != NULL && strcmp(env, "1") == 0;
        __atomic_store_n(&fast, on, __ATOMIC_RELEASE);
    }
    return on;
}

void vsim_set_fast_sleep(int on) { __atomic_store_n(&fast, on != 0, __ATOMIC_RELEASE); }
int vsim_fast_sleep(void) { return fast_sleep_on(); }

uint64_t vsim_now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec +
           __atomic_load_n(&skipped_ns, __ATOMIC_ACQUIRE);
}

uint64_t vsim_thread_slept_ns(void) { return thread_skipped_ns; }

static int real_clock_nanosleep(clockid_t clock, int flags, const struct timespec *req, struct timespec *rem);

/* 1 when the sleep was taken on the board's time.  A real-time thread (the
 * library's tasks are SCHED_FIFO) still gives up its processor for a moment:
 * looping on sleeps that return at once it would otherwise starve every
 * ordinary thread on that processor, the test's own among them. */
static int skip(const struct timespec *req)
{
    if (!fast_sleep_on() || req == NULL || req->tv_sec < 0 || req->tv_nsec < 0 || req->tv_nsec >= 1000000000)
        return 0;
    const uint64_t ns = (uint64_t)req->tv_sec * 1000000000u + (uint64_t)req->tv_nsec;
    __atomic_add_fetch(&skipped_ns, ns, __ATOMIC_ACQ_REL);
    thread_skipped_ns += ns;
    const int policy = sched_getscheduler(0);
    if (policy == SCHED_FIFO || policy == SCHED_RR) {
        const struct timespec moment = {0, 50000};
        (void)real_clock_nanosleep(CLOCK_MONOTONIC, 0, &moment, NULL);
    }
    return 1;
}

static int real_clock_nanosleep(clockid_t clock, int flags, const struct timespec *req, struct timespec *rem)
{
    static void *next;
    void *fn = __atomic_load_n(&next, __ATOMIC_ACQUIRE);
    if (fn == NULL) {
        fn = dlsym(RTLD_NEXT, "clock_nanosleep");
        __atomic_store_n(&next, fn, __ATOMIC_RELEASE);
    }
    if (fn == NULL) {
        long rc = syscall(SYS_clock_nanosleep, clock, flags, req, rem);
        return rc == 0 ? 0 : errno;
    }
    return ((int (*)(clockid_t, int, const struct timespec *, struct timespec *))fn)(clock, flags, req, rem);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec *req, struct timespec *rem)
{
    if ((flags & TIMER_ABSTIME) == 0 && skip(req))
        return 0;
    return real_clock_nanosleep(clock, flags, req, rem);
}

int nanosleep(const struct timespec *req, struct timespec *rem)
{
    if (skip(req))
        return 0;
    const int err = real_clock_nanosleep(CLOCK_REALTIME, 0, req, rem);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

int usleep(useconds_t us)
{
    const struct timespec req = {(time_t)(us / 1000000), (long)(us % 1000000) * 1000};
    return nanosleep(&req, NULL);
}

unsigned int sleep(unsigned int s)
{
    struct timespec req = {(time_t)s, 0}, rem = {0, 0};
    if (nanosleep(&req, &rem) != 0)
        return (unsigned)rem.tv_sec + (rem.tv_nsec > 0);
    return 0;
}
