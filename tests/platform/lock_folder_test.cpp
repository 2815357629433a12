// Root's lock folder, where the locks that order root's placements of the
// shared names stand: made by root where missing, and refused, with a line
// that says so, where it or a lock in it is not root's alone.  A refusal
// fails the use; nothing is placed without the lock.
#include <varda/bootif.h>
#include <varda/sem.h>

#include <gtest/gtest.h>
#include <test_util.h>

#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kFolder = "/run/bsp_lock";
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
        {"another user's placement lock",
         [other] { return make_dir(kFolder, 0755) && make_file("/run/bsp_lock/place", 0600, other); }, false, true,
         "/run/bsp_lock/place: mode 0600 of uid 65534, 1 name(s): not a lock of ours alone, refused"},
        {"a placement lock open to others",
         [] { return make_dir(kFolder, 0755) && make_file("/run/bsp_lock/place", 0666); }, false, true,
         "/run/bsp_lock/place: mode 0666 of uid 0, 1 name(s): not a lock of ours alone, refused"},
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
            // Made by root: root's, and nobody else may write it; the shared
            // one in the platform account's group, which it shares.
            EXPECT_EQ(folder.st_uid, 0u);
            EXPECT_EQ(folder.st_mode & 07777, 0755u);
            struct stat sub {};
            ASSERT_EQ(lstat(kShared, &sub), 0);
            EXPECT_EQ(sub.st_uid, 0u);
            EXPECT_EQ(sub.st_gid, platform_gid);
            EXPECT_EQ(sub.st_mode & 07777, 02770u);
        }
    }
}

}  // namespace
