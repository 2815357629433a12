// The list of the board's own threads, stopped together around a fork.
#include <varda_sim/threads.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace varda::sim {

namespace {

struct Registry {
    std::mutex mu;
    std::vector<BoardThread *> threads;
    int stopped = 0;  // guards alive in this process
};

Registry &registry()
{
    // Never destroyed: captures made by statics end after it would.
    static Registry *const r = [] {
        auto *made = new Registry;
        // A child keeps none of its parent's threads: it forgets them, and
        // starts afresh those it makes itself.
        pthread_atfork([] { registry().mu.lock(); }, [] { registry().mu.unlock(); },
                       [] {
                           Registry &child = registry();
                           child.threads.clear();
                           child.stopped = 0;
                           child.mu.unlock();
                       });
        return made;
    }();
    return *r;
}

}  // namespace

BoardThreadsStopped::BoardThreadsStopped() : owner_(::getpid())
{
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    if (r.stopped++ != 0)
        return;
    for (BoardThread *t : r.threads)
        t->stop_thread();
    count_ = static_cast<int>(r.threads.size());
}

BoardThreadsStopped::~BoardThreadsStopped()
{
    if (::getpid() != owner_)
        return;  // in a child forked meanwhile
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    if (--r.stopped == 0)
        for (BoardThread *t : r.threads)
            t->start_thread();
}

namespace detail {

void add_board_thread(BoardThread *thread)
{
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    r.threads.push_back(thread);
    if (r.stopped == 0)
        thread->start_thread();
}

void remove_board_thread(BoardThread *thread)
{
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    r.threads.erase(std::remove(r.threads.begin(), r.threads.end(), thread), r.threads.end());
}

}  // namespace detail

}  // namespace varda::sim
