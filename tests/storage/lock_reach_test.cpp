// Root's own locks (the placement lock, a flash area's key lock) are
// reached by their path by nobody but root: neither another user nor the
// platform account can give one a second name, which root would refuse as
// not a lock of its own alone, and so stop every placement of its names
// until the next boot.
#include <varda/bootif.h>
#include <varda/flash_param.h>
#include <varda/print.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "peer_area.h"
#include "test_util.h"

namespace {

using namespace varda::test::peer_area;

// Where another user may make entries on /run's own file system, as in a
// board's /run/lock.
constexpr const char *kOpenFolder = "/run/lock";
constexpr const char *kSecondName = "/run/lock/second";

// What a user could do to a lock by its path.
enum Reach : int {
    kLooked = 1,  // stat: the path leads there
    kOpened = 2,
    kLinked = 4,  // a second name made
    kLinkRefused = 8,  // the kernel's fs.protected_hardlinks said no
};

// As `uid`: looks at, opens and links the lock at `path`.
int reach_as(uid_t uid, gid_t gid, const char *path)
{
    const pid_t child = varda::test::fork_alone();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(255);
        int reach = 0;
        struct stat st {};
        if (stat(path, &st) == 0)
            reach |= kLooked;
        const int fd = open(path, O_RDONLY | O_NONBLOCK);
        if (fd >= 0)
            reach |= kOpened;
        if (link(path, kSecondName) == 0)
            reach |= kLinked;
        else if (errno == EPERM)
            reach |= kLinkRefused;
        _exit(reach);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool update_lock_works()
{
    const int fd = update_lock(-1, LOCK_EX);
    return fd >= 0 && update_lock(fd, LOCK_UN) == 0;
}

bool flash_area_works()
{
    dc_flash_para_handle *h = dc_new_flash_para(&kArea);
    const bool worked = h != nullptr && dc_flash_para_init_item(h, kItems.data(), kItems.size()) == 0;
    if (h != nullptr)
        dc_delete_flash_para(h);
    return worked;
}

bool fresh_file_works() { return dc_dfx_os_cmd_creat_tmpfile() == 0; }

TEST(LockReach, NobodyButRootReachesRootsLocks)
{
    uid_t platform_uid = 0;
    gid_t platform_gid = 0;
    ASSERT_TRUE(varda::test::add_platform_account(&platform_uid, &platform_gid));
    varda::sim::MtdDevice &mtd = add_partition();
    ASSERT_TRUE(mtd.ok());
    ASSERT_TRUE(std::filesystem::create_directory(kOpenFolder));
    ASSERT_EQ(chmod(kOpenFolder, 01777), 0);
    const struct User {
        const char *who;
        uid_t uid;
        gid_t gid;
    } users[] = {{"another user", varda::test::kOtherUid, varda::test::kOtherGid},
                 {"the platform account", platform_uid, platform_gid}};
    for (const char *lock : {"/run/bsp_lock/root/place", "/run/bsp_lock/root/ftok_1_200.lock"}) {
        for (const User &user : users) {
            SCOPED_TRACE(std::string(user.who) + " at " + lock);
            std::error_code ec;
            for (const char *path : {"/run/bsp_lock", kSecondName, "/tmp/tmp_for_bsp_sync", "/tmp/ftok_1_200",
                                     "/tmp/sys_cmd.out"})
                std::filesystem::remove_all(path, ec);
            varda::test::remove_all_segments();
            mtd.set_raw(kMain, blank_copy());
            mtd.set_raw(kBak, blank_copy());
            // Root's processes have made the locks.
            ASSERT_TRUE(update_lock_works() && flash_area_works());
            ASSERT_EQ(access(lock, F_OK), 0);

            const int reach = reach_as(user.uid, user.gid, lock);
            ASSERT_GE(reach, 0);
            EXPECT_EQ(reach & (kLooked | kOpened | kLinked), 0) << "reach " << reach;
            // Where only the machine's fs.protected_hardlinks kept them from
            // the link, root makes it for them: a board may allow theirs.
            if ((reach & kLooked) != 0 && (reach & kLinkRefused) != 0) {
                ASSERT_EQ(link(lock, kSecondName), 0);
            }

            testing::internal::CaptureStdout();
            const bool updates = update_lock_works();
            const bool areas = flash_area_works();
            const bool fresh = fresh_file_works();
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_TRUE(updates) << out;
            EXPECT_TRUE(areas) << out;
            EXPECT_TRUE(fresh) << out;
        }
    }
}

}  // namespace
