// Children that do more than the few calls that are safe after fork
// (allocate, format, log, call the library, check expectations).  A child
// inherits the locks that other threads held at the fork, and the
// sanitizer's allocator does not take its own around fork as the C
// library's does: such a child is forked from a process of one thread.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <varda_sim/threads.h>

#include <chrono>
#include <cstdio>

namespace varda::test {

// The threads this process has (/proc/self/task), and had when it started
// (the emulator's own, under one), before any test ran.
int thread_count();
int threads_at_start();

// fork() with the simulated board's threads (syslog reader, running
// counters) stopped across it.  Any other thread still running fails the
// test and gives -1: its locks would be the child's.
inline pid_t fork_alone()
{
    std::fflush(stdout);
    std::fflush(stderr);
    const varda::sim::BoardThreadsStopped stopped;
    // A stopped thread has returned from its join but may stay listed a
    // moment (under the emulator until it has cleaned up): a few seconds
    // for that, only while it could be one of them.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int threads = thread_count();
    while (threads > threads_at_start() && threads <= threads_at_start() + stopped.count() &&
           std::chrono::steady_clock::now() < give_up) {
        ::poll(nullptr, 0, 1);
        threads = thread_count();
    }
    if (threads != threads_at_start()) {
        ADD_FAILURE() << "a child that allocates is forked while " << threads - threads_at_start()
                      << " other thread(s) run";
        return -1;
    }
    return ::fork();
}

// A child forked alone that exits 0 when body() returns true; its pid, or
// -1.
template <class Body>
pid_t spawn_alone(Body body)
{
    const pid_t pid = fork_alone();
    if (pid == 0)
        _exit(body() ? 0 : 1);
    return pid;
}

// The child's exit status (128 + signal when killed).  A child still
// running after timeout_ms is held for good: it is killed, the test fails
// with `held`, and the result is -1.
inline int wait_child(pid_t pid, int timeout_ms = 30000, const char *held = "did not end")
{
    if (pid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "child " << pid << ": " << held;
            return -1;
        }
        ::poll(nullptr, 0, 5);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace varda::test
