// Root's processes taking one cross-process semaphore while one of them
// stands still at a chosen system call of its opening, with another user's
// plants at the lock folder's name: never two holders at once.  The process is held by following its calls
// (held_call.h), not by timing.
#include <varda/sem.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/single_threaded.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "held_call.h"
#include "test_util.h"

namespace {

using namespace varda::test::held;

constexpr uint32_t kShare = 0x1B10100;

// Makes and takes the semaphore, says 'H' while it holds it ('F' for a
// failure), gives it back at the first byte it is sent and says 'D'.
void run_sem_user(int, int report, int release)
{
    dc_sem_id s = dc_sem_create(DC_SEM_CROSS_PROCESS, 1, kShare);
    if (s == nullptr || dc_sem_down(s) != DC_OK) {
        say(report, 'F');
        _exit(1);
    }
    say(report, 'H');
    char go = 0;
    if (read(release, &go, 1) != 1 || dc_sem_up(s) != DC_OK) {
        say(report, 'F');
        _exit(1);
    }
    say(report, 'D');
    _exit(0);
}

class SemPeers : public testing::Test {
protected:
    void TearDown() override { end_all(procs_); }

    void add(const std::vector<Stop> &stops)
    {
        // The C library's own word: an emulator's threads do not count.
        ASSERT_TRUE(__libc_single_threaded) << "a child of a process with threads may only do what is safe after fork";
        const Proc p = start(static_cast<int>(procs_.size()), stops, run_sem_user);
        ASSERT_GT(p.pid, 0);
        procs_.push_back(p);
        holding_.push_back(false);
    }

    // A word of process k: 'H' is counted, and must find nobody holding.
    void heard(std::size_t k, char word, const char *when)
    {
        if (word != 'H')
            return;
        for (std::size_t other = 0; other < procs_.size(); ++other) {
            EXPECT_FALSE(holding_[other]) << "processes " << other << " and " << k
                                          << " hold the semaphore at once, " << when;
        }
        holding_[k] = true;
    }

    // Gives back what process k holds and lets it end.
    void finish(std::size_t k)
    {
        ASSERT_TRUE(let_go(procs_[k]));
        ASSERT_EQ(next_word(procs_[k], kHeldForGoodMs), 'D') << "process " << k;
        holding_[k] = false;
        int status = 0;
        ASSERT_EQ(waitpid(procs_[k].pid, &status, 0), procs_[k].pid);
        procs_[k].pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << k;
    }

    std::vector<Proc> procs_;  // the held one first
    std::vector<bool> holding_;
};

// Another user's folder at /tmp/flock, so that root's first process
// replaces it.  That process is held at its exchange, inside the placement
// lock: its peers wait for it, neither taking the semaphore in a folder of
// their own nor failing, and once it goes on they hold the semaphore one
// at a time.
TEST_F(SemPeers, NeverTwoHoldersWhileALockFolderIsPlaced)
{
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/tmp", ec))
        if (e.path().filename().string().starts_with("flock"))
            std::filesystem::remove_all(e.path(), ec);
    ASSERT_TRUE(varda::test::as_other_user([] { return mkdir("/tmp/flock", 0777) == 0 && chmod("/tmp/flock", 0777) == 0; }));

    add({{Call::kExchange, 1}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(next_word(procs_[0], kHeldForGoodMs), 'S') << "the first process never reached its exchange";
    add({});
    add({});
    ASSERT_FALSE(HasFatalFailure());
    const auto watched = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStillHeldMs);
    for (std::size_t k = 1; k < procs_.size(); ++k) {
        const char word = next_word(procs_[k], ms_until(watched));
        EXPECT_EQ(word, 0) << "process " << k << " went on (" << word << ") while the folder's placer stood at its exchange";
        heard(k, word, "while the first stood at its exchange");
    }
    ASSERT_TRUE(let_go(procs_[0]));

    // Each holder gives it back in turn; nobody else may hold it meanwhile.
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<std::size_t> who;
        for (std::size_t k = 0; k < procs_.size(); ++k) {
            if (procs_[k].pid > 0 && !holding_[k]) {
                fds.push_back({procs_[k].report, POLLIN, 0});
                who.push_back(k);
            }
        }
        const auto holder = std::find(holding_.begin(), holding_.end(), true);
        // Words already said count before the holder gives it back.
        const int wait = holder == holding_.end() ? kHeldForGoodMs : 0;
        if (fds.empty() && holder == holding_.end())
            break;
        const int ready = fds.empty() ? 0 : poll(fds.data(), fds.size(), wait);
        ASSERT_TRUE(ready > 0 || holder != holding_.end()) << "a process held for good";
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if ((fds[i].revents & POLLIN) == 0)
                continue;
            const char word = next_word(procs_[who[i]], 0);
            ASSERT_EQ(word, 'H') << "process " << who[i] << " failed";
            heard(who[i], word, "as the others gave it back");
        }
        if (holder != holding_.end()) {
            finish(static_cast<std::size_t>(holder - holding_.begin()));
            ASSERT_FALSE(HasFatalFailure());
        }
    }
    struct stat folder {};
    ASSERT_EQ(lstat("/tmp/flock", &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, 0u);
}

}  // namespace
