// Root's lock folder, where the locks that order root's placements of the
// shared names stand: made by root where missing, and refused, with a line
// that says so, where it or a lock in it is not root's alone.  A refusal
// fails the use; nothing is placed without the lock.
#include <varda/bootif.h>
#include <varda/sem.h>

#include <gtest/gtest.h>
#include <test_util.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kFolder = "/run/bsp_lock";
constexpr const char *kRoots = "/run/bsp_lock/root";
constexpr const char *kShared = "/run/bsp_lock/shared";
constexpr const char *kUpdateLockFile = "/tmp/tmp_for_bsp_sync";
constexpr const char *kSemFolder = "/tmp/flock";

bool make_dir(const char *path, mode_t mode, uid_t uid = 0)
{
    return mkdir(path, mode) == 0 && chmod(path, mode) == 0 && chown(path, uid, 0) == 0;
}

bool make_file(const char *path, mode_t mode, uid_t uid = 0)
{
    const int fd = open(path, O_RDONLY | O_CREAT | O_EXCL, mode);
    return fd >= 0 && fchmod(fd, mode) == 0 && fchown(fd, uid, 0) == 0 && close(fd) == 0;
}

// A root-only name (the update lock) and a name shared with the platform
// account (a semaphore's lock folder), each used once; true when it worked.
bool update_lock_works()
{
    const int fd = update_lock(-1, LOCK_EX);
    return fd >= 0 && update_lock(fd, LOCK_UN) == 0;
}

bool shared_sem_works()
{
    dc_sem_id s = dc_sem_create(DC_SEM_CROSS_PROCESS, 1, 0x5A);
    const bool worked = s != nullptr && dc_sem_down(s) == DC_OK && dc_sem_up(s) == DC_OK;
    if (s != nullptr)
        dc_sem_delete(s);
    return worked;
}

TEST(LockFolder, RefusedUnlessRootsAlone)
{
    uid_t platform_uid = 0;
    gid_t platform_gid = 0;
    ASSERT_TRUE(varda::test::add_platform_account(&platform_uid, &platform_gid));
    const uid_t other = varda::test::kOtherUid;
    const struct Row {
        const char *what;
        std::function<bool()> put;  // what stands in the lock folder first
        bool root_only_works;
        bool shared_works;
        const char *said;  // in the log, where a use is refused
    } rows[] = {
        {"nothing: root makes it", [] { return true; }, true, true, nullptr},
        {"another user's folder", [other] { return make_dir(kFolder, 0755, other); }, false, false,
         "/run/bsp_lock: uid 65534, mode 0755: another user's or open to others, refused"},
        {"a folder open to others", [] { return make_dir(kFolder, 0777); }, false, false,
         "/run/bsp_lock: uid 0, mode 0777: another user's or open to others, refused"},
        {"a shared folder open to others",
         [] { return make_dir(kFolder, 0755) && make_dir(kShared, 0777); }, true, false,
         "/run/bsp_lock/shared: uid 0, mode 0777: another user's or open to others, refused"},
        {"root's folder open to others' look", [] { return make_dir(kFolder, 0755) && make_dir(kRoots, 0755); },
         false, true, "/run/bsp_lock/root: uid 0, mode 0755: another user's or open to others, refused"},
        {"root's folder open to its group", [] { return make_dir(kFolder, 0755) && make_dir(kRoots, 0710); },
         false, true, "/run/bsp_lock/root: uid 0, mode 0710: another user's or open to others, refused"},
        {"another user's placement lock",
         [other] {
             return make_dir(kFolder, 0755) && make_dir(kRoots, 0700) &&
                    make_file("/run/bsp_lock/root/place", 0600, other);
         },
         false, true, "/run/bsp_lock/root/place: mode 0600 of uid 65534, 1 name(s): not a lock of ours alone, refused"},
        {"a placement lock open to others",
         [] {
             return make_dir(kFolder, 0755) && make_dir(kRoots, 0700) && make_file("/run/bsp_lock/root/place", 0666);
         },
         false, true, "/run/bsp_lock/root/place: mode 0666 of uid 0, 1 name(s): not a lock of ours alone, refused"},
        {"a shared placement lock with a second name",
         [] {
             return make_dir(kFolder, 0755) && make_dir(kShared, 0700) && make_file("/run/bsp_lock/other", 0600) &&
                    link("/run/bsp_lock/other", "/run/bsp_lock/shared/place") == 0;
         },
         true, false, "/run/bsp_lock/shared/place: mode 0600 of uid 0, 2 name(s): not a lock of ours alone, refused"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        for (const char *path : {kFolder, kUpdateLockFile, kSemFolder})
            std::filesystem::remove_all(path);
        ASSERT_TRUE(row.put());
        testing::internal::CaptureStdout();
        const bool root_only = update_lock_works();
        const bool shared = shared_sem_works();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(root_only, row.root_only_works) << out;
        EXPECT_EQ(shared, row.shared_works) << out;
        // Nothing placed without its lock.
        EXPECT_EQ(access(kUpdateLockFile, F_OK) == 0, row.root_only_works);
        EXPECT_EQ(access(kSemFolder, F_OK) == 0, row.shared_works);
        if (row.said != nullptr) {
            EXPECT_NE(out.find(row.said), std::string::npos) << out;
        }
        struct stat folder {};
        ASSERT_EQ(lstat(kFolder, &folder), 0);
        if (row.said == nullptr) {
            // Made by root: root's, and nobody else may write it; root's
            // own locks where nobody else may reach them, the shared ones
            // in the platform account's group, which it shares.
            EXPECT_EQ(folder.st_uid, 0u);
            EXPECT_EQ(folder.st_mode & 07777, 0755u);
            struct stat roots {};
            ASSERT_EQ(lstat(kRoots, &roots), 0);
            EXPECT_EQ(roots.st_uid, 0u);
            EXPECT_EQ(roots.st_mode & 07777, 0700u);
            struct stat sub {};
            ASSERT_EQ(lstat(kShared, &sub), 0);
            EXPECT_EQ(sub.st_uid, 0u);
            EXPECT_EQ(sub.st_gid, platform_gid);
            EXPECT_EQ(sub.st_mode & 07777, 02770u);
        }
    }
}

// Whether `path` is a folder of root's with `mode`.
bool roots_folder(const char *path, mode_t mode)
{
    struct stat st {};
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == mode;
}

// How many times `text` stands in `out`.
int times_in(const std::string &out, const std::string &text)
{
    int n = 0;
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size()))
        ++n;
    return n;
}

// Runs body() in a child forked alone: its exit status and what it printed.
std::pair<int, std::string> in_child(const std::function<int()> &body)
{
    testing::internal::CaptureStdout();
    const pid_t child = varda::test::fork_alone();
    if (child == 0) {
        const int status = body();
        std::fflush(stdout);
        _exit(status);
    }
    const int status = varda::test::wait_child(child, 60000, "a use held for good");
    return {status, testing::internal::GetCapturedStdout()};
}

// Where the board has no /run, root makes it and goes on; where /run cannot
// be written, each use fails, says once that the lock folder cannot be made
// and why, and places nothing.  Each in a child of its own: the read-only
// /run in a mount namespace of its own, the missing one in a root of its
// own made in the sandbox's /tmp.
TEST(LockFolder, RunMissingMadeRunReadOnlySaid)
{
    uid_t platform_uid = 0;
    gid_t platform_gid = 0;
    ASSERT_TRUE(varda::test::add_platform_account(&platform_uid, &platform_gid));
    enum Exit { kWorked = 0, kSetUp = 10, kUseFailed, kUseWorked, kPlaced, kNotMade };
    {
        SCOPED_TRACE("/run read-only");
        const auto [status, out] = in_child([] {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(nullptr, "/run", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                return kSetUp;
            if (update_lock_works() || shared_sem_works())
                return kUseWorked;
            return access(kUpdateLockFile, F_OK) == 0 || access(kSemFolder, F_OK) == 0 ? kPlaced : kWorked;
        });
        EXPECT_EQ(status, kWorked) << out;
        // Once for each use, the root-only one and the shared one.
        EXPECT_EQ(times_in(out, "/run/bsp_lock: cannot be made (30, Read-only file system)\n"), 2) << out;
    }
    {
        SCOPED_TRACE("/run missing");
        constexpr const char *kNewRoot = "/tmp/board_root";
        ASSERT_TRUE(make_dir(kNewRoot, 0755));
        ASSERT_TRUE(make_dir("/tmp/board_root/tmp", 01777));
        const auto [status, out] = in_child([kNewRoot] {
            if (chroot(kNewRoot) != 0 || chdir("/") != 0)
                return kSetUp;
            if (!update_lock_works())
                return kUseFailed;
            return roots_folder("/run", 0755) && roots_folder(kFolder, 0755) && roots_folder(kRoots, 0700) ? kWorked
                                                                                                           : kNotMade;
        });
        EXPECT_EQ(status, kWorked) << out;
    }
}

}  // namespace
