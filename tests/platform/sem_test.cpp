// Library semaphores: exclusion within a process and between processes,
// recursion, timed takes, deleted handles and interrupted waits.
#include <varda/os.h>
#include <varda/sem.h>

#include <gtest/gtest.h>
#include <test_util.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kCross = DC_SEM_CROSS_PROCESS;
constexpr uint32_t kRecursive = DC_SEM_RECURSIVE;

std::string lock_path(uint32_t share_id)
{
    char name[64];
    std::snprintf(name, sizeof name, "/tmp/flock/%08X", share_id);
    return name;
}

// Looks at a lock file through a description of its own, as another
// process would.
class LockFileProbe {
public:
    explicit LockFileProbe(uint32_t share_id) : fd_(open(lock_path(share_id).c_str(), O_RDWR)) {}
    ~LockFileProbe()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    LockFileProbe(const LockFileProbe &) = delete;
    LockFileProbe &operator=(const LockFileProbe &) = delete;

    bool held() const
    {
        EXPECT_GE(fd_, 0);
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK;
        flock(fd_, LOCK_UN);
        return false;
    }

private:
    int fd_;
};

dc_errcode in_other_thread(const std::function<dc_errcode()> &call)
{
    dc_errcode rc = 0xFFFFFFFFu;
    std::thread([&] { rc = call(); }).join();
    return rc;
}

std::string show(dc_sem_id s)
{
    testing::internal::CaptureStdout();
    dc_errcode rc = dc_sem_show(s);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, DC_OK);
    return out;
}

std::string block(uint32_t flags, uint32_t share_id, int fd, uint32_t owner, uint32_t depth)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "********id\n      flag: 0x%x\n  share_id: 0x%x\n  flock_fd: %d\n"
                  "      ower: %u\n recursive: %u\n",
                  flags, share_id, fd, owner, depth);
    return text;
}

template <class T>
T *map_shared()
{
    void *p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    return new (p) T{};
}

// Polls a condition that is expected to come true promptly; the bound only
// turns a broken expectation into a failure instead of a hang.
bool poll_until(const std::function<bool()> &cond)
{
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Exclusion between workers that each have their own record on one share id.

struct Contended {
    std::atomic<int> ready;
    std::atomic<int> inside;
    std::atomic<int> overlaps;
    std::atomic<int> counter;
};

constexpr int kWorkers = 2;
constexpr int kRounds = 300;

// Returns 0, or the step that failed.
int contend(Contended *shared, uint32_t share_id)
{
    dc_sem_id s = dc_sem_create(kCross, 1, share_id);
    if (s == nullptr)
        return 1;
    shared->ready.fetch_add(1);
    while (shared->ready.load() < kWorkers)
        sched_yield();
    for (int i = 0; i < kRounds; ++i) {
        if (dc_sem_down(s) != DC_OK)
            return 2;
        if (shared->inside.exchange(1) != 0)
            shared->overlaps.fetch_add(1);
        // A read-modify-write with a yield inside loses counts unless the
        // lock holds.
        int value = shared->counter.load(std::memory_order_relaxed);
        sched_yield();
        shared->counter.store(value + 1, std::memory_order_relaxed);
        shared->inside.store(0);
        if (dc_sem_up(s) != DC_OK)
            return 3;
    }
    return 0;
}

TEST(SemCrossProcess, TwoProcessesNeverHoldItTogether)
{
    constexpr uint32_t kShare = 0x1B10001;
    auto *shared = map_shared<Contended>();
    std::vector<pid_t> kids;
    for (int i = 0; i < kWorkers; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            _exit(contend(shared, kShare));
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(shared->overlaps.load(), 0);
    EXPECT_EQ(shared->counter.load(), kWorkers * kRounds);

    struct stat st {};
    ASSERT_EQ(stat("/tmp/flock/01B10001", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    munmap(shared, sizeof *shared);
}

TEST(SemCrossProcess, TwoRecordsInOneProcessExcludeEachOther)
{
    Contended shared{};
    std::vector<int> results(kWorkers, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWorkers; ++i)
        threads.emplace_back([&, i] { results[i] = contend(&shared, 0x1B10005); });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(results, std::vector<int>(kWorkers, 0));
    EXPECT_EQ(shared.overlaps.load(), 0);
    EXPECT_EQ(shared.counter.load(), kWorkers * kRounds);
}

// Kills the process that holds the lock file: the lock must go with it,
// and `s`, a record of this process, then takes and gives it back.
void expect_freed_with_holder(pid_t holder, const LockFileProbe &probe, dc_sem_id s)
{
    kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_FALSE(probe.held());
    EXPECT_EQ(dc_sem_down(s), DC_OK);
    EXPECT_TRUE(probe.held());
    EXPECT_EQ(dc_sem_up(s), DC_OK);
    EXPECT_FALSE(probe.held());
}

// The holder also starts a command that outlives it: the command must not
// keep the lock alive.
TEST(SemCrossProcess, KilledHolderFreesTheLock)
{
    constexpr uint32_t kShare = 0x1610001;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dc_sem_id s = dc_sem_create(kCross, 1, kShare);
        if (s == nullptr || dc_sem_down(s) != DC_OK)
            _exit(1);
        int exec_seen[2];
        if (pipe2(exec_seen, O_CLOEXEC) != 0)
            _exit(2);
        pid_t command = fork();
        if (command == 0) {
            execl("/bin/sleep", "sleep", "1000", static_cast<char *>(nullptr));
            _exit(127);
        }
        // End of file once the command's exec has closed the write end.
        close(exec_seen[1]);
        char none;
        if (command < 0 || read(exec_seen[0], &none, 1) != 0)
            _exit(3);
        (void)!write(ready[1], &command, sizeof command);
        for (;;)
            pause();
    }
    close(ready[1]);  // a child that fails ends the read
    pid_t command = 0;
    ASSERT_EQ(read(ready[0], &command, sizeof command), static_cast<ssize_t>(sizeof command));
    ASSERT_GT(command, 0);
    LockFileProbe probe(kShare);
    EXPECT_TRUE(probe.held());

    dc_sem_id s = dc_sem_create(kCross, 1, kShare);
    ASSERT_NE(s, nullptr);
    expect_freed_with_holder(pid, probe, s);
    kill(command, SIGKILL);
    close(ready[0]);
}

// A process forked after the semaphore was made shares the maker's lock-file
// description; its take must use a description of its own, or the lock would
// neither exclude the maker nor go away with the child.
TEST(SemCrossProcess, ChildForkedAfterCreationLocksOnItsOwn)
{
    constexpr uint32_t kShare = 0x1710001;
    dc_sem_id s = dc_sem_create(kCross, 1, kShare);
    ASSERT_NE(s, nullptr);
    int took[2];
    ASSERT_EQ(pipe(took), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (dc_sem_down(s) != DC_OK)
            _exit(1);
        (void)!write(took[1], "t", 1);
        for (;;)
            pause();
    }
    char c = 0;
    ASSERT_EQ(read(took[0], &c, 1), 1);
    LockFileProbe probe(kShare);
    EXPECT_TRUE(probe.held());

    expect_freed_with_holder(pid, probe, s);
    close(took[0]);
    close(took[1]);
}

// ---------------------------------------------------------------------------
// Recursion and ownership.

TEST(SemRecursive, OnlyTheLastGiveBackReleasesIt)
{
    constexpr uint32_t kShare = 0x1B10002;
    dc_sem_id s = dc_sem_create(kCross | kRecursive, 1, kShare);
    ASSERT_NE(s, nullptr);
    LockFileProbe probe(kShare);
    auto other_try = [s] { return in_other_thread([s] { return dc_sem_try_down(s, 0); }); };

    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(dc_sem_down(s), DC_OK);
    const auto me = static_cast<uint32_t>(dc_gettid());
    const std::string shown = show(s);
    EXPECT_EQ(shown.rfind("********id\n      flag: 0x3\n  share_id: 0x1b10002\n  flock_fd: ", 0), 0u)
        << shown;
    EXPECT_NE(shown.find("      ower: " + std::to_string(me) + "\n recursive: 2\n"), std::string::npos)
        << "depth counts the extra takes: " << shown;

    for (int remaining = 2; remaining > 0; --remaining) {
        EXPECT_EQ(dc_sem_up(s), DC_OK);
        EXPECT_TRUE(probe.held()) << remaining << " takes outstanding";
        EXPECT_EQ(other_try(), DC_OS_SEM) << remaining << " takes outstanding";
    }
    EXPECT_EQ(dc_sem_up(s), DC_OK);
    EXPECT_FALSE(probe.held());
    EXPECT_EQ(in_other_thread([s] {
                  dc_errcode rc = dc_sem_try_down(s, 0);
                  return rc != DC_OK ? rc : dc_sem_up(s);
              }),
              DC_OK);
}

TEST(SemRecursive, OnlyTheOwnerMayGiveItBack)
{
    dc_sem_id s = dc_sem_create(kRecursive, 1, 0);
    ASSERT_NE(s, nullptr);
    // Free: nobody owns it, so a give-back must not raise the count.
    EXPECT_EQ(dc_sem_up(s), DC_OS_SEM_NOT_OWNER);

    ASSERT_EQ(dc_sem_down(s), DC_OK);
    EXPECT_EQ(in_other_thread([s] { return dc_sem_up(s); }), DC_OS_SEM_NOT_OWNER);
    const auto me = static_cast<uint32_t>(dc_gettid());
    EXPECT_NE(show(s).find("      ower: " + std::to_string(me) + "\n"), std::string::npos);
    EXPECT_EQ(in_other_thread([s] { return dc_sem_try_down(s, 0); }), DC_OS_SEM);

    EXPECT_EQ(dc_sem_up(s), DC_OK);
    EXPECT_EQ(in_other_thread([s] {
                  dc_errcode rc = dc_sem_try_down(s, 0);
                  return rc != DC_OK ? rc : dc_sem_up(s);
              }),
              DC_OK);
}

TEST(SemCounting, AnyThreadMayGiveBackAPlainSemaphore)
{
    dc_sem_id signal = dc_sem_create(0, 0, 0);
    ASSERT_NE(signal, nullptr);
    EXPECT_EQ(dc_sem_try_down(signal, 0), DC_OS_SEM);
    EXPECT_EQ(in_other_thread([signal] { return dc_sem_up(signal); }), DC_OK);
    EXPECT_EQ(dc_sem_try_down(signal, 0), DC_OK);

    constexpr uint32_t kShare = 0x1B10003;
    dc_sem_id cross = dc_sem_create(kCross, 1, kShare);
    ASSERT_NE(cross, nullptr);
    LockFileProbe probe(kShare);
    ASSERT_EQ(dc_sem_down(cross), DC_OK);
    EXPECT_EQ(in_other_thread([cross] { return dc_sem_up(cross); }), DC_OK);
    EXPECT_FALSE(probe.held());
    EXPECT_EQ(dc_sem_try_down(cross, 0), DC_OK);
}

TEST(SemCreate, RecursiveIgnoresTheInitialValue)
{
    for (uint32_t flags : {kRecursive, kRecursive | kCross}) {
        dc_sem_id s = dc_sem_create(flags, 0, 0x1B10004);
        ASSERT_NE(s, nullptr) << flags;
        EXPECT_EQ(dc_sem_try_down(s, 0), DC_OK) << flags;
        EXPECT_EQ(dc_sem_up(s), DC_OK) << flags;
    }
}

TEST(SemCreate, MakesTheLockDirectoryAndFailsCleanly)
{
    std::filesystem::remove_all("/tmp/flock");
    std::ofstream("/tmp/flock") << "not a directory";
    EXPECT_EQ(dc_sem_create(kCross, 1, 0x77), nullptr);
    std::filesystem::remove("/tmp/flock");

    EXPECT_EQ(dc_sem_create(0, 0x80000000u, 0), nullptr) << "beyond the semaphore's range";

    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_NE(dc_sem_create(kCross, 1, 0x77), nullptr);
    struct stat st {};
    ASSERT_EQ(stat("/tmp/flock", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0770 & ~mask);
    ASSERT_EQ(lstat("/tmp/flock/00000077", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660 & ~mask);
}

// /tmp/flock made first by another local user: as a link to a directory of
// theirs, or as their own directory.  Its lock files would be theirs to
// remove under a holder, and two processes would then hold one lock: what
// they put there is moved aside, whatever it holds, and the directory made
// afresh.
TEST(SemCreate, LockDirectoryOfAnotherUserIsNeverUsed)
{
    struct Case {
        const char *what;
        bool (*plant)();
        bool directory;
    } cases[] = {
        {"a link", [] { return mkdir("/tmp/theirs", 0777) == 0 && symlink("/tmp/theirs", "/tmp/flock") == 0; }, false},
        {"their empty directory", [] { return mkdir("/tmp/flock", 0777) == 0 && chmod("/tmp/flock", 0777) == 0; },
         true},
        {"their directory with a lock file",
         [] { return mkdir("/tmp/flock", 0777) == 0 && close(open("/tmp/flock/00000078", O_CREAT | O_RDWR, 0666)) == 0; },
         true},
        // Beyond what root may empty: only a move frees the name.
        {"their directory holding a directory",
         [] { return mkdir("/tmp/flock", 0777) == 0 && mkdir("/tmp/flock/x", 0777) == 0; }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::filesystem::path> earlier;
        for (const auto &e : std::filesystem::directory_iterator("/tmp"))
            if (e.path().filename().string().starts_with("flock"))
                earlier.push_back(e.path());
        for (const auto &path : earlier)
            std::filesystem::remove_all(path);
        std::filesystem::remove_all("/tmp/theirs");
        ASSERT_TRUE(varda::test::as_other_user(c.plant));
        struct stat planted {};
        ASSERT_EQ(lstat("/tmp/flock", &planted), 0);
        testing::internal::CaptureStdout();
        dc_sem_id s = dc_sem_create(kCross, 1, 0x78);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_NE(s, nullptr) << out;
        struct stat st {};
        ASSERT_EQ(lstat("/tmp/flock", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
        EXPECT_FALSE(std::filesystem::exists("/tmp/theirs/00000078"));
        EXPECT_EQ(dc_sem_delete(s), DC_OK);

        // Theirs stays whole under a new name beside it, and the move is told.
        const std::size_t at = out.find("/tmp/flock of uid 65534 moved aside to /tmp/flock.moved-");
        ASSERT_NE(at, std::string::npos) << out;
        const std::string aside = out.substr(out.find("/tmp/flock.moved-", at), 33);
        ASSERT_EQ(lstat(aside.c_str(), &st), 0) << aside;
        EXPECT_TRUE(st.st_dev == planted.st_dev && st.st_ino == planted.st_ino);
        EXPECT_EQ(S_ISDIR(st.st_mode), c.directory);
    }
}

// kmenu runs as the platform account and may make /tmp/flock and a lock
// file in it first (umask 0007).  Its lock directory and lock files are the
// ones root uses: replaced, the lock file kmenu holds would no longer
// exclude root.
TEST(SemCreate, LockNamesOfThePlatformAccountAreShared)
{
    constexpr uint32_t kShare = 0x79;
    uid_t uid = 0;
    gid_t gid = 0;
    ASSERT_TRUE(varda::test::add_platform_account(&uid, &gid));
    std::filesystem::remove_all("/tmp/flock");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t kmenu = fork();
    ASSERT_GE(kmenu, 0);
    if (kmenu == 0) {
        umask(0007);
        const bool dropped = setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
        const int fd = dropped && mkdir("/tmp/flock", 0770) == 0
                           ? open(lock_path(kShare).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0660)
                           : -1;
        const char c = 'r';
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], &c, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    struct stat dir_before {}, file_before {};
    ASSERT_EQ(lstat("/tmp/flock", &dir_before), 0);
    ASSERT_EQ(lstat(lock_path(kShare).c_str(), &file_before), 0);

    dc_sem_id s = dc_sem_create(kCross, 1, kShare);
    ASSERT_NE(s, nullptr);
    struct stat dir_after {}, file_after {};
    ASSERT_EQ(lstat("/tmp/flock", &dir_after), 0);
    ASSERT_EQ(lstat(lock_path(kShare).c_str(), &file_after), 0);
    EXPECT_EQ(dir_after.st_ino, dir_before.st_ino);
    EXPECT_EQ(dir_after.st_uid, uid);
    EXPECT_EQ(file_after.st_ino, file_before.st_ino);
    LockFileProbe probe(kShare);
    EXPECT_TRUE(probe.held()) << "the lock file kmenu holds";
    expect_freed_with_holder(kmenu, probe, s);
    EXPECT_EQ(dc_sem_delete(s), DC_OK);
}

// The platform account may move a lock file of its folder aside and make
// another at its name.  A lock taken on the old file would exclude nobody
// who opens the name: the take locks the file the name leads to.
TEST(SemCreate, LockCountsOnlyOnTheFileItsNameLeadsTo)
{
    constexpr uint32_t kShare = 0x7A;
    uid_t uid = 0;
    gid_t gid = 0;
    ASSERT_TRUE(varda::test::add_platform_account(&uid, &gid));
    std::filesystem::remove_all("/tmp/flock");
    ASSERT_TRUE(varda::test::as_user(uid, gid, [] {
        umask(0007);
        return mkdir("/tmp/flock", 0770) == 0;
    }));
    dc_sem_id s = dc_sem_create(kCross, 1, kShare);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(varda::test::as_user(uid, gid, [] {
        const std::string name = lock_path(kShare);
        return rename(name.c_str(), (name + ".old").c_str()) == 0 &&
               close(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0660)) == 0;
    }));
    ASSERT_EQ(dc_sem_down(s), DC_OK);
    {
        LockFileProbe probe(kShare);
        EXPECT_TRUE(probe.held());
    }
    EXPECT_EQ(dc_sem_up(s), DC_OK);
    EXPECT_EQ(dc_sem_delete(s), DC_OK);
}

// The platform account owns /tmp/flock by design, and on another CPU keeps
// swapping it for a link to a folder of a third user it may not write.
// Root's lock files go only into the folder it checked: nothing is made,
// moved or removed in the third user's folder, however the swaps fall.
TEST(SemCreate, LockFolderSwappedForALinkLeadsNowhere)
{
    uid_t uid = 0;
    gid_t gid = 0;
    ASSERT_TRUE(varda::test::add_platform_account(&uid, &gid));
    std::filesystem::remove_all("/tmp/flock");
    std::filesystem::remove_all("/tmp/flock.link");
    std::filesystem::remove_all("/tmp/victim");
    ASSERT_TRUE(varda::test::as_other_user([] {
        return mkdir("/tmp/victim", 0755) == 0 && chmod("/tmp/victim", 0755) == 0 &&
               close(open("/tmp/victim/00000101", O_CREAT | O_WRONLY, 0644)) == 0;
    }));
    auto *stop = map_shared<std::atomic<int>>();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t account = fork();
    ASSERT_GE(account, 0);
    if (account == 0) {
        close(ready[0]);
        const bool dropped = setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
        const char c = 'r';
        if (!dropped || write(ready[1], &c, 1) != 1)
            _exit(1);
        // Bounded: the parent stops it, or it gives up after a while.
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (stop->load() == 0 && std::chrono::steady_clock::now() < give_up) {
            mkdir("/tmp/flock", 0770);
            symlink("/tmp/victim", "/tmp/flock.link");
            renameat2(AT_FDCWD, "/tmp/flock.link", AT_FDCWD, "/tmp/flock", RENAME_EXCHANGE);
        }
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);

    int made = 0;
    for (uint32_t id = 0x100; id < 0x100 + 400; ++id) {
        dc_sem_id s = dc_sem_create(kCross, 1, id);
        if (s == nullptr)
            continue;
        ++made;
        EXPECT_EQ(dc_sem_down(s), DC_OK);
        EXPECT_EQ(dc_sem_up(s), DC_OK);
        EXPECT_EQ(dc_sem_delete(s), DC_OK);
    }
    stop->store(1);
    int status = 0;
    ASSERT_EQ(waitpid(account, &status, 0), account);
    EXPECT_EQ(made, 400) << "no swap may keep root out";
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator("/tmp/victim"))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"00000101"});
    struct stat st {};
    ASSERT_EQ(lstat("/tmp/victim/00000101", &st), 0);
    EXPECT_EQ(st.st_uid, varda::test::kOtherUid);
    std::filesystem::remove_all("/tmp/flock");
    std::filesystem::remove_all("/tmp/flock.link");
}

// ---------------------------------------------------------------------------
// Timed takes.

TEST(SemTryDown, FailsAtOnceOrAfterTheTimeOutWhileHeld)
{
    dc_sem_id s = dc_sem_create(0, 1, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(dc_sem_down(s), DC_OK);
    EXPECT_EQ(dc_sem_try_down(s, 0), DC_OS_SEM);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dc_sem_try_down(s, 20), DC_OS_SEM);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(SemTryDown, SucceedsWhenGivenBackWithinTheTimeOut)
{
    dc_sem_id s = dc_sem_create(0, 1, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(dc_sem_down(s), DC_OK);
    std::thread giver([s] { EXPECT_EQ(dc_sem_up(s), DC_OK); });
    // 999 ms past a whole second carries into the deadline's seconds.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dc_sem_try_down(s, 30999), DC_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "woken by the give-back";
    giver.join();
}

// ---------------------------------------------------------------------------
// Deleted and bad handles.

TEST(SemDelete, EveryCallRefusesADeletedHandle)
{
    constexpr uint32_t kShare = 0xDE1E7ED1;
    dc_sem_id s = dc_sem_create(kCross, 1, kShare);
    ASSERT_NE(s, nullptr);
    dc_sem_id kept = dc_sem_create(0, 1, 0xA11FE);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(dc_sem_delete(s), DC_OK);

    const std::vector<std::pair<const char *, std::function<dc_errcode()>>> calls = {
        {"down", [s] { return dc_sem_down(s); }},
        {"try_down 0", [s] { return dc_sem_try_down(s, 0); }},
        {"try_down 10", [s] { return dc_sem_try_down(s, 10); }},
        {"up", [s] { return dc_sem_up(s); }},
        {"delete", [s] { return dc_sem_delete(s); }},
        {"show", [s] { return dc_sem_show(s); }},
    };
    for (const auto &[name, call] : calls)
        EXPECT_EQ(call(), DC_OS_BAD_ARG) << name;

    const std::string all = show(nullptr);
    const auto active = all.find("Active sem:\n");
    const auto deleted = all.find("Deleted sem:\n");
    ASSERT_EQ(active, 0u);
    ASSERT_NE(deleted, std::string::npos);
    const auto gone = all.find(block(kCross, kShare, -1, 0, 0));
    EXPECT_NE(gone, std::string::npos);
    EXPECT_GT(gone, deleted);
    const auto live = all.find(block(0, 0xA11FE, -1, 0, 0));
    EXPECT_GT(live, active);
    EXPECT_LT(live, deleted);
}

TEST(SemDelete, NullAndForeignHandlesAreRefused)
{
    alignas(64) unsigned char junk[256] = {};
    auto *foreign = reinterpret_cast<dc_sem_id>(junk);
    for (dc_sem_id s : {static_cast<dc_sem_id>(nullptr), foreign}) {
        EXPECT_EQ(dc_sem_down(s), DC_OS_BAD_ARG);
        EXPECT_EQ(dc_sem_try_down(s, 5), DC_OS_BAD_ARG);
        EXPECT_EQ(dc_sem_up(s), DC_OS_BAD_ARG);
        EXPECT_EQ(dc_sem_delete(s), DC_OS_BAD_ARG);
    }
    EXPECT_EQ(dc_sem_show(foreign), DC_OS_BAD_ARG);
}

// ---------------------------------------------------------------------------
// Interrupted waits: a handler installed without SA_RESTART interrupts the
// blocking calls, which must go on waiting.

std::atomic<int> g_signals{0};

void count_signal(int)
{
    g_signals.fetch_add(1);
}

class SemInterrupted : public testing::Test {
protected:
    void SetUp() override
    {
        struct sigaction sa {};
        sa.sa_handler = count_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        ASSERT_EQ(sigaction(SIGUSR1, &sa, &old_), 0);
        g_signals = 0;
    }
    void TearDown() override { sigaction(SIGUSR1, &old_, nullptr); }

    static char state_of(int tid)
    {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        auto paren = text.rfind(')');
        return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
    }

    // Runs wait in a thread, interrupts it once it sleeps, then calls
    // give_back; the wait's result is returned.
    static dc_errcode interrupted(const std::function<dc_errcode()> &wait,
                                  const std::function<void()> &give_back)
    {
        std::atomic<int> tid{0};
        std::atomic<bool> done{false};
        dc_errcode rc = 0xFFFFFFFFu;
        std::thread waiter([&] {
            tid = dc_gettid();
            rc = wait();
            done = true;
        });
        EXPECT_TRUE(poll_until([&] { return tid != 0 && (state_of(tid) == 'S' || done); }));
        if (!done) {
            pthread_kill(waiter.native_handle(), SIGUSR1);
            EXPECT_TRUE(poll_until([&] { return g_signals.load() > 0 || done; }))
                << "the handler never ran";
        }
        EXPECT_FALSE(done) << "returned while the semaphore was held";
        give_back();
        waiter.join();
        return rc;
    }

    struct sigaction old_ {};
};

TEST_F(SemInterrupted, DownKeepsWaitingForTheSemaphore)
{
    dc_sem_id s = dc_sem_create(0, 1, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(dc_sem_down(s), DC_OK);
    EXPECT_EQ(interrupted([s] { return dc_sem_down(s); }, [s] { dc_sem_up(s); }), DC_OK);
    EXPECT_EQ(g_signals.load(), 1);
}

TEST_F(SemInterrupted, DownKeepsWaitingForTheLockFile)
{
    constexpr uint32_t kShare = 0x1B10006;
    dc_sem_id holder = dc_sem_create(kCross, 1, kShare);
    dc_sem_id waiter = dc_sem_create(kCross, 1, kShare);
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(waiter, nullptr);
    ASSERT_EQ(dc_sem_down(holder), DC_OK);
    EXPECT_EQ(interrupted([waiter] { return dc_sem_down(waiter); }, [holder] { dc_sem_up(holder); }),
              DC_OK);
    EXPECT_TRUE(LockFileProbe(kShare).held());
    EXPECT_EQ(dc_sem_up(waiter), DC_OK);
}

TEST_F(SemInterrupted, TimedTakeKeepsWaitingUntilGivenBack)
{
    dc_sem_id s = dc_sem_create(0, 1, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(dc_sem_down(s), DC_OK);
    EXPECT_EQ(interrupted([s] { return dc_sem_try_down(s, 60000); }, [s] { dc_sem_up(s); }),
              DC_OK);
}

TEST_F(SemInterrupted, TimedTakeKeepsItsDeadline)
{
    dc_sem_id s = dc_sem_create(0, 1, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(dc_sem_down(s), DC_OK);
    std::atomic<bool> done{false};
    dc_errcode rc = 0xFFFFFFFFu;
    std::thread waiter([&] {
        rc = dc_sem_try_down(s, 200);
        done = true;
    });
    // Signals come far more often than the time-out: a wait that started
    // its time-out afresh after each would outlast them all.
    constexpr int kMaxSignals = 4000;
    int sent = 0;
    for (; !done && sent < kMaxSignals; ++sent) {
        pthread_kill(waiter.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(5ms);
    }
    waiter.join();
    EXPECT_LT(sent, kMaxSignals);
    EXPECT_EQ(rc, DC_OS_SEM);
}

} // namespace
