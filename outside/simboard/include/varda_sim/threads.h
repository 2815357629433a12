// The board's own threads: the syslog readers and the running counters.  A
// test whose child does more than the few calls that are safe after fork
// (allocates, formats, logs, calls the library) stops them around the fork:
// the child then comes from a process of one thread and inherits no lock
// that one of them held (the sanitizer's allocator takes none of its own
// around fork, as the C library's does).
#pragma once

#include <sys/types.h>

namespace varda::sim {

// A thread the board runs, which can be stopped and started again.
class BoardThread {
public:
    virtual ~BoardThread() = default;
    // Returns once the thread has ended; nothing when it does not run.
    virtual void stop_thread() = 0;
    virtual void start_thread() = 0;
};

// Every board thread of this process stopped for the life of the guard, and
// started again at its end in the process that made it; a child forked
// meanwhile has none, and forgets those of its parent.
class BoardThreadsStopped {
public:
    BoardThreadsStopped();
    ~BoardThreadsStopped();
    BoardThreadsStopped(const BoardThreadsStopped &) = delete;
    BoardThreadsStopped &operator=(const BoardThreadsStopped &) = delete;

    // How many this guard stopped.  A stopped thread has ended, but the
    // system may list it a moment longer.
    int count() const { return count_; }

private:
    pid_t owner_;
    int count_ = 0;
};

namespace detail {
// Listed from the start of the thread (which it starts, unless the board's
// threads are stopped) to its end; the owner stops it after removal.
void add_board_thread(BoardThread *thread);
void remove_board_thread(BoardThread *thread);
}  // namespace detail

}  // namespace varda::sim
