// The board backend: its table, the environment slots, the update lock,
// partition lookup, start-flag clearing, flash refresh and synchronisation,
// and the backup of the boot files.
#include <varda/bootif.h>

#include <gtest/gtest.h>

#include <dranta.h>
#include <dranta_sim.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <varda_sim/bootif.h>
#include <varda_sim/sim_time.h>
#include <varda_sim/syslog.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "brim_env.h"
#include "spk_builder.h"
#include "test_util.h"
#include "update_lock_waiter.h"

namespace {

using namespace spk_test;
using varda::sim::Board;
using varda::sim::BootFlash;
using varda::sim::SyslogCapture;

constexpr const char *kLockFile = "/tmp/tmp_for_bsp_sync";
constexpr uint32_t kBootMediaReg = 0xF601E088;

bool path_exists(const char *path)
{
    struct stat st {};
    return ::lstat(path, &st) == 0;
}

// Forks body, which calls the library, alone (the capture's reader
// stopped); returns its pid.  The child exits 0 when body returns true.
pid_t spawn(const std::function<bool()> &body) { return varda::test::spawn_alone(body); }

// The child's exit status; one still running after a minute holds a take
// for good (before the mends, a take waited for ever).
int exit_status(pid_t pid) { return varda::test::wait_child(pid, 60000, "the take was held"); }

class BackendTest : public testing::Test {
protected:
    void SetUp() override { dranta_sim::set_board_type(0x700); }
    void TearDown() override { varda_register_zq5103(); }

    bool logged(const std::string &text)
    {
        const auto texts = log.texts();
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string &t) { return t.find(text) != std::string::npos; });
    }

    SyslogCapture log;
};

TEST_F(BackendTest, TableIsFilledWhenLoadedAndClearedWhenUnloaded)
{
    EXPECT_EQ(g_fun_list_intf.update_start_flag, &UpdateStartFlag_Zq5103);
    EXPECT_EQ(g_fun_list_intf.update_norflash_data_area, &bsp_update_norflash_data_area_zq5103);
    EXPECT_EQ(g_fun_list_intf.setenv, &SetEnv_zq5103);
    EXPECT_EQ(g_fun_list_intf.getenv, &GetEnv_zq5103);
    EXPECT_EQ(g_fun_list_intf.saveenv, &SaveEnv_zq5103);
    EXPECT_EQ(g_fun_list_intf.get_ipsechw_flag, &get_ipsechw_flag);
    EXPECT_EQ(g_fun_list_intf.get_mtd_num_by_type, &get_mtd_num_by_type);
    EXPECT_EQ(get_ipsechw_flag(-1, nullptr), 1);

    EXPECT_EQ(varda_unregister_zq5103(), 0);
    const std::array<char, sizeof g_fun_list_intf> zero{};
    EXPECT_EQ(std::memcmp(&g_fun_list_intf, zero.data(), zero.size()), 0);
    std::array<char, 256> buf{};
    EXPECT_EQ(SetEnv("a", "b"), -1);
    EXPECT_EQ(GetEnv("a", buf.data()), -1);
    EXPECT_EQ(SaveEnv(), -1);
    EXPECT_EQ(bsp_update_norflash_data_area(), 0);
    EXPECT_TRUE(logged("bsp_err: varda => bsp_setenv is not init"));
    EXPECT_TRUE(logged("bsp_info: varda => bsp_update_norflash_data_area is not support"));

    EXPECT_EQ(varda_register_zq5103(), 0);
    EXPECT_TRUE(logged("bsp_info: varda => varda_register! "));
    EXPECT_EQ(g_fun_list_intf.setenv, &SetEnv_zq5103);
}

TEST_F(BackendTest, EnvironmentSlots)
{
    EXPECT_EQ(SetEnv_zq5103("next_bootfile", "a.spk"), 0);
    EXPECT_EQ(dranta_sim::env("next_bootfile"), "a.spk");
    std::array<char, 256> buf{};
    EXPECT_EQ(GetEnv_zq5103("next_bootfile", buf.data()), 0);
    EXPECT_STREQ(buf.data(), "a.spk");
    EXPECT_NE(GetEnv_zq5103("nothing", buf.data()), 0);
    EXPECT_EQ(SaveEnv_zq5103(), 0);
    EXPECT_EQ(dranta_sim::saved_env("next_bootfile"), "a.spk");

    EXPECT_EQ(SetEnv_zq5103(nullptr, "x"), -1);
    EXPECT_TRUE(logged("bsp_err: varda => SetEnv_zq5103 input null"));
    ASSERT_TRUE(dranta_sim::fail("bsp_setenv", 1, 7));
    EXPECT_EQ(SetEnv_zq5103("k", "v"), 7);
    EXPECT_TRUE(logged("bsp_err: varda => SetEnv_zq5103(k),val(v),fail(7)......."));
    ASSERT_TRUE(dranta_sim::fail("bsp_saveenv", 1, 5));
    EXPECT_EQ(SaveEnv_zq5103(), 5);
    EXPECT_TRUE(logged("bsp_err: varda => SaveEnv_zq5103 fail(5)......."));
}

TEST_F(BackendTest, PartitionTypesOutsideTheTableAreRefused)
{
    for (const uint32_t type : {0u, 255u, 264u, 0x1FFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        uint32_t num = 77;
        EXPECT_NE(get_mtd_num_by_type(type, &num), 0);
        EXPECT_EQ(num, 77u);
    }
    EXPECT_TRUE(logged("bsp_err: varda => mtd type 0x108 out of range"));
}

TEST_F(BackendTest, UpdateLockArguments)
{
    EXPECT_EQ(update_lock(-1, 5), -1);
    EXPECT_TRUE(logged("bsp_err: varda => unknown lock type 5"));
    EXPECT_EQ(update_lock(-1, LOCK_UN), -1);
    EXPECT_TRUE(logged("bsp_err: varda => open fd file fail......."));

    const int fd = update_lock(-1, LOCK_EX);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::stat(kLockFile, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~static_cast<unsigned>(::umask(0)));
    EXPECT_EQ(update_lock(fd, LOCK_UN), 0);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed

    // A link planted at the lock file's path is not followed: a file of
    // our own takes its place.
    ASSERT_EQ(::unlink(kLockFile), 0);
    std::ofstream("/tmp/target") << "keep";
    ASSERT_EQ(::symlink("/tmp/target", kLockFile), 0);
    const int replaced = update_lock(-1, LOCK_EX);
    EXPECT_GE(replaced, 0);
    ASSERT_EQ(::lstat(kLockFile, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(update_lock(replaced, LOCK_UN), 0);
    EXPECT_EQ(text_of("/tmp/target"), "keep");

    // What is no file and not another user's to replace fails the take.
    ASSERT_EQ(::unlink(kLockFile), 0);
    ASSERT_EQ(::mkdir(kLockFile, 0700), 0);
    EXPECT_EQ(update_lock(-1, LOCK_EX), -1);
    EXPECT_TRUE(logged("bsp_err: varda => /tmp/tmp_for_bsp_sync refused(21)"));
    EXPECT_TRUE(logged("bsp_err: varda => open tmp file fail......."));
}

// Two processes never hold the lock at once: the second waits until the
// first gives it back.
TEST_F(BackendTest, UpdateLockSerialisesProcesses)
{
    const int held = update_lock(-1, LOCK_EX);
    ASSERT_GE(held, 0);
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t child = spawn([&] {
        const int fd = update_lock(-1, LOCK_EX);
        const char c = 'x';
        const bool ok = fd >= 0 && ::write(pipefd[1], &c, 1) == 1;
        return ok && update_lock(fd, LOCK_UN) == 0;
    });
    ASSERT_GT(child, 0);
    ::close(pipefd[1]);
    ASSERT_TRUE(update_lock_test::someone_waits_for_update_lock());
    const int other = ::open(kLockFile, O_RDONLY);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
    ::close(other);
    ASSERT_EQ(update_lock(held, LOCK_UN), 0);
    char c = 0;
    EXPECT_EQ(::read(pipefd[0], &c, 1), 1);
    EXPECT_EQ(exit_status(child), 0);
    ::close(pipefd[0]);
}

// Another local user makes the lock file first and holds it for ever: root
// takes a lock file of its own at once and never waits on that user.
TEST_F(BackendTest, UpdateLockNeverUsesAnotherUsersFile)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(varda::test::kOtherGid) == 0 &&
                             ::setuid(varda::test::kOtherUid) == 0;
        const int fd = dropped ? ::open(kLockFile, O_RDWR | O_CREAT | O_EXCL, 0666) : -1;
        const char c = 'r';
        if (fd < 0 || ::fchmod(fd, 0666) != 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], &c, 1) != 1)
            _exit(1);
        ::pause();
        _exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    const pid_t taker = spawn([] {
        const int fd = update_lock(-1, LOCK_EX);
        struct stat st {};
        return fd >= 0 && ::lstat(kLockFile, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
               st.st_nlink == 1 && (st.st_mode & S_IWOTH) == 0 && update_lock(fd, LOCK_UN) == 0;
    });
    EXPECT_EQ(exit_status(taker), 0);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

// A second name on root's own lock file while a root process holds it: the
// next root process still waits for that holder (until the bounded wait
// ends, on the simulated clock) instead of taking a file of its own.  The
// link is made as root: it stands for another user's, which this machine's
// fs.protected_hardlinks forbids but a board without that setting allows.
TEST_F(BackendTest, UpdateLockFileWithASecondNameIsStillTheLock)
{
    const int held = update_lock(-1, LOCK_EX);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::link(kLockFile, "/tmp/second_name"), 0);
    struct stat before {};
    ASSERT_EQ(::fstat(held, &before), 0);
    const pid_t taker = spawn([] {
        varda::sim::set_fast_sleep(true);
        return update_lock(-1, LOCK_EX) == -1;
    });
    EXPECT_EQ(exit_status(taker), 0) << "took a lock while another process held it";
    struct stat after {};
    ASSERT_EQ(::lstat(kLockFile, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(update_lock(held, LOCK_UN), 0);
}

// Another user makes the lock file's name a directory of theirs holding a
// directory, which root cannot empty: it is moved aside and the lock file
// made, instead of every boot-file update failing.
TEST_F(BackendTest, UpdateLockNameBlockedByAnotherUsersDirectory)
{
    ASSERT_TRUE(varda::test::as_other_user([] {
        return ::mkdir(kLockFile, 0777) == 0 && ::mkdir("/tmp/tmp_for_bsp_sync/x", 0777) == 0;
    }));
    const int fd = update_lock(-1, LOCK_EX);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::lstat(kLockFile, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(update_lock(fd, LOCK_UN), 0);
}

// A holder that never lets go is given up on after the bounded wait, on
// the board's (here simulated) clock.
TEST_F(BackendTest, UpdateLockGivesUpOnAHolderThatNeverLetsGo)
{
    const int held = update_lock(-1, LOCK_EX);
    ASSERT_GE(held, 0);
    const pid_t taker = spawn([] {
        varda::sim::set_fast_sleep(true);
        const uint64_t start = varda::sim::now_ns();
        const int fd = update_lock(-1, LOCK_EX);
        const uint64_t waited_s = (varda::sim::now_ns() - start) / 1000000000u;
        return fd == -1 && waited_s >= 600 && waited_s < 610;
    });
    EXPECT_EQ(exit_status(taker), 0);
    EXPECT_TRUE(logged("bsp_err: varda => /tmp/tmp_for_bsp_sync held by another process for 600 s"));
    EXPECT_TRUE(logged("bsp_err: varda => set LOCK_EX fail.errno 11"));
    ASSERT_EQ(update_lock(held, LOCK_UN), 0);
}

TEST_F(BackendTest, SyncSkipsBoardsWithoutSecondSet)
{
    for (const int type : {0x77D, 0}) {
        SCOPED_TRACE(type);
        dranta_sim::set_board_type(type);
        dranta_sim::set_env("mainflash", "1");
        EXPECT_EQ(sync_bootfiles_to_flash(), 0);
        EXPECT_EQ(bsp_sync_bootfiles_to_flash(), 0);
        EXPECT_EQ(dranta_sim::env("mainflash"), "1");
        EXPECT_FALSE(path_exists(kLockFile));
    }
}

TEST_F(BackendTest, MissingPartitionsStopBeforeTheLock)
{
    // The sandbox's partition table is empty (or, on kernels without MTD,
    // absent): nothing is found.
    EXPECT_EQ(sync_bootfiles_to_flash(), 1);
    EXPECT_EQ(bsp_update_norflash_data_area_zq5103(), 1);
    EXPECT_EQ(bsp_update_norflash_data_area(), 1);
    EXPECT_FALSE(path_exists(kLockFile));
}

TEST_F(BackendTest, UpdateStartFlagClearsFailureRecords)
{
    dranta_sim::set_board_type(0);  // no synchronisation on this board
    for (const char *name : {"start_flag", "fail_times", "upbootrom_times", "verback_flag", "install_flag"})
        dranta_sim::set_env(name, "3");
    dranta_sim::set_env("switchcard", "yes");
    dranta_sim::set_env("maincard_retry", "2");
    for (const char *name : {"fail_bootfile_num", "fail_bootfile1"})
        ASSERT_EQ(bsp_setmemenv(name, "x"), 0);

    EXPECT_EQ(UpdateStartFlag_Zq5103(), 0);
    for (const char *name : {"start_flag", "fail_times", "upbootrom_times", "verback_flag", "install_flag"})
        EXPECT_EQ(dranta_sim::saved_env(name), "0") << name;
    EXPECT_EQ(dranta_sim::saved_env("switchcard"), "no");
    EXPECT_EQ(dranta_sim::saved_env("maincard_retry"), "");
    for (const char *name : {"fail_bootfile_num", "spk_fail_run_times", "fail_bootfile1", "fail_bootfile2",
                             "fail_bootfile3"})
        EXPECT_EQ(dranta_sim::saved_memenv(name), "") << name;
    EXPECT_TRUE(logged("bsp_info: varda => clear start_flag ok! "));

    struct Case {
        const char *call;
        const char *message;
    };
    for (const Case c : {Case{"bsp_setenv", "update startflag set env fail! iRet = 0x"},
                         Case{"bsp_setmemenv", "update startflag set env fail! iRet = 0x"},
                         Case{"bsp_saveenv", "update startflag save env fail! iRet = -1"},
                         Case{"bsp_savememenv", "update startflag bsp_savememenv fail! iRet = -1"}}) {
        SCOPED_TRACE(c.call);
        log.clear();
        ASSERT_TRUE(dranta_sim::fail(c.call, 1, -1));
        EXPECT_EQ(UpdateStartFlag_Zq5103(), -1);
        EXPECT_TRUE(logged(std::string("bsp_err: varda => ") + c.message));
        dranta_sim::clear_failures();
    }

    // A board with a second set whose partitions are missing.
    dranta_sim::set_board_type(0x700);
    EXPECT_EQ(UpdateStartFlag_Zq5103(), -1);
    EXPECT_TRUE(logged("bsp_err: varda => bootfiles sync to flash fail! iRet = 1"));
}

class BackBootTest : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        const std::array<std::pair<const char *, const char *>, 5> vars = {{
            {"kernel", "uImage_a.bin"}, {"initrd", "initrd_a.img"}, {"fdtfile", "dtb_a.bin"},
            {"bios", "bios_a.bin"}, {"bootloader", "boot_a.bin"}}};
        uint8_t seed = 1;
        for (const auto &[var, file] : vars) {
            dranta_sim::set_env(var, file);
            ASSERT_TRUE(write_bytes(std::string("/boot/") + file, pattern(1000, seed++)));
        }
        ASSERT_TRUE(write_bytes("/boot/ver_list.bin", pattern(10, 99)));
        dranta_sim::set_env("verback_flag", "0");
    }
};

TEST_F(BackBootTest, CopiesChangedFilesAndRecordsThem)
{
    ASSERT_EQ(::mkdir("/boot/backboot", 0755), 0);
    ASSERT_TRUE(write_bytes("/boot/backboot/initrd_a.img", pattern(1000, 2)));  // already the same
    EXPECT_EQ(BackLinuxBootFiles(), 0);
    for (const char *f : {"uImage_a.bin", "initrd_a.img", "dtb_a.bin", "bios_a.bin", "boot_a.bin", "ver_list.bin"})
        EXPECT_EQ(read_bytes(std::string("/boot/backboot/") + f), read_bytes(std::string("/boot/") + f)) << f;
    EXPECT_EQ(dranta_sim::env("last_kernel"), "backboot/uImage_a.bin");
    EXPECT_EQ(dranta_sim::env("last_initrd"), "backboot/initrd_a.img");
    EXPECT_EQ(dranta_sim::env("last_bootargs"), "backboot/dtb_a.bin");
    EXPECT_EQ(dranta_sim::env("last_bios"), "backboot/bios_a.bin");
    EXPECT_EQ(dranta_sim::env("last_bootloader"), "backboot/boot_a.bin");
}

TEST_F(BackBootTest, VerbackFlagSkipsTheCopy)
{
    ASSERT_EQ(::mkdir("/boot/backboot", 0755), 0);
    dranta_sim::set_env("verback_flag", "1");
    EXPECT_EQ(BackLinuxBootFiles(), 0);
    EXPECT_EQ(dranta_sim::env("verback_flag"), "0");
    EXPECT_FALSE(path_exists("/boot/backboot/uImage_a.bin"));
    EXPECT_FALSE(dranta_sim::env("last_kernel").has_value());
}

TEST_F(BackBootTest, FailuresLeaveTheRecordsAlone)
{
    // No backup directory: every copy fails.
    EXPECT_EQ(BackLinuxBootFiles(), -1);
    EXPECT_FALSE(dranta_sim::env("last_kernel").has_value());

    ASSERT_EQ(::mkdir("/boot/backboot", 0755), 0);
    dranta_sim::set_env("bios", "");
    EXPECT_EQ(BackLinuxBootFiles(), -1);
    EXPECT_FALSE(path_exists("/boot/backboot/uImage_a.bin"));
}

// A name that climbs out of /boot would copy a file from anywhere into the
// backup directory's surroundings: the backup is refused before any copy.
TEST_F(BackBootTest, NamesThatLeaveBootAreRefused)
{
    ASSERT_EQ(::mkdir("/boot/backboot", 0755), 0);
    ASSERT_EQ(::mkdir("/boot/tmp", 0755), 0);
    ASSERT_TRUE(write_bytes("/tmp/outside.bin", pattern(100, 7)));
    for (const auto &[var, file] : {std::pair{"kernel", "uImage_a.bin"}, std::pair{"bootloader", "boot_a.bin"}}) {
        SCOPED_TRACE(var);
        dranta_sim::set_env(var, "../tmp/outside.bin");
        EXPECT_EQ(BackLinuxBootFiles(), -1);
        dranta_sim::set_env(var, file);
        EXPECT_FALSE(path_exists("/boot/tmp/outside.bin"));
        EXPECT_FALSE(path_exists("/boot/backboot/uImage_a.bin"));
        EXPECT_FALSE(dranta_sim::env("last_bootloader").has_value());
        EXPECT_TRUE(logged(std::string("bsp_err: varda => BackLinuxBootFiles: ") + var +
                           " ../tmp/outside.bin leaves /boot"));
    }
}

// A board library that fills the whole 256-byte buffer leaves no
// terminator: the name ends at the buffer's last byte, as with every other
// reader of the environment, and nothing past the buffer is read.
std::vector<std::pair<std::string, std::string>> g_full_sets;

int recording_setenv(const char *name, const char *value)
{
    g_full_sets.emplace_back(name, value);
    return 0;
}

TEST_F(BackBootTest, NamesThatFillTheBufferEndAtItsLastByte)
{
    ASSERT_EQ(::mkdir("/boot/backboot", 0755), 0);
    const std::string vars[] = {"kernel", "initrd", "fdtfile", "bios", "bootloader"};
    for (const std::string &var : vars)
        ASSERT_TRUE(write_bytes("/boot/" + std::string(255, var[0]), pattern(100, static_cast<uint8_t>(var[0]))));
    g_full_sets.clear();
    brim_env::install({{"kernel", std::string(255, 'k') + 'Q'},
                       {"initrd", std::string(255, 'i') + 'Q'},
                       {"fdtfile", std::string(255, 'f') + 'Q'},
                       {"bios", std::string(255, 'b') + 'Q'},
                       {"bootloader", std::string(255, 'b') + 'Q'}});
    g_fun_list_intf.setenv = recording_setenv;
    EXPECT_EQ(BackLinuxBootFiles(), 0);
    for (const std::string &var : vars)
        EXPECT_TRUE(read_bytes("/boot/backboot/" + std::string(255, var[0])) ==
                    pattern(100, static_cast<uint8_t>(var[0])))
            << var;
    ASSERT_EQ(g_full_sets.size(), 5u);
    EXPECT_EQ(g_full_sets[0], std::make_pair(std::string("last_kernel"), "backboot/" + std::string(255, 'k')));
    EXPECT_EQ(g_full_sets[4], std::make_pair(std::string("last_bootloader"), "backboot/" + std::string(255, 'b')));
}

// ---- With a partition table ------------------------------------------------
//
// The table is served by a text node where the simulated board can serve
// /proc paths, else written into the sandbox's own /proc/mtd where the
// kernel has one to cover; without either these tests cannot run.

constexpr std::size_t kPart = 64 * 1024;

class FlashSetTest : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        std::ostringstream mtd;
        mtd << "dev:    size   erasesize  name\n";
        const char *names[] = {"linux boot0", "linux kernel0", "linux initrd0", "dtb0",
                               "linux boot1", "linux kernel1", "linux initrd1", "dtb1"};
        for (int i = 0; i < 8; ++i) {
            if (i == 0)  // a decoy that must not match "linux boot0"
                mtd << "mtd20: 00010000 00010000 \"linux boot01\"\n";
            mtd << "mtd" << i + 10 << ": 00010000 00010000 \"" << names[i] << "\"\n";
        }
        if (!set_table(mtd.str()))
            GTEST_SKIP() << "neither the simulated board nor this kernel gives a /proc/mtd";
        for (int i = 0; i < 8; ++i)
            parts[i] = &Board::instance().emplace<BootFlash>("/dev/mtdblock" + std::to_string(i + 10), kPart);
        Board::instance().emplace<BootFlash>("/dev/mtdblock20", kPart);
    }

    bool set_table(const std::string &text)
    {
        if (table_ == nullptr)
            table_ = &Board::instance().emplace<varda::sim::TextNode>("/proc/mtd", text);
        table_->set_text(text);
        if (text_of("/proc/mtd") != text)
            std::ofstream("/proc/mtd", std::ios::trunc) << text;
        return text_of("/proc/mtd") == text;
    }

    std::array<BootFlash *, 8> parts{};
    varda::sim::TextNode *table_ = nullptr;
};

TEST_F(FlashSetTest, RefreshFlashesSetZeroFromBoot)
{
    for (const uint32_t media : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(media);
        dranta_sim::set_reg32(2, kBootMediaReg, media);
        const Bytes bios = boot_image(pattern(4000, 1));
        const Bytes sfc = boot_image(pattern(4000, 2));
        ASSERT_TRUE(write_bytes("/boot/bios_zq5103_mpu.bin", bios));
        ASSERT_TRUE(write_bytes("/boot/bios_zq5103_mpu_sfc.bin", sfc));
        ASSERT_TRUE(write_bytes("/boot/uImage_zq5103_mpu.bin", boot_image(pattern(5000, 3))));
        ASSERT_TRUE(write_bytes("/boot/initrd_zq5103_mpu.img", boot_image(pattern(6000, 4))));
        ASSERT_TRUE(write_bytes("/boot/dtb_zq5103_mpu.bin", pattern(700, 5)));
        EXPECT_EQ(bsp_update_norflash_data_area(), 0);
        EXPECT_EQ(parts[0]->bytes(0, bios.size()), media == 2 ? sfc : bios);
        EXPECT_EQ(parts[1]->bytes(0, 5352), read_bytes("/boot/uImage_zq5103_mpu.bin"));
        EXPECT_EQ(parts[3]->bytes(0, 700), pattern(700, 5));
        EXPECT_TRUE(parts[4]->writes().empty());
    }
}

TEST_F(FlashSetTest, RefreshWaitsForTheUpdateLock)
{
    dranta_sim::set_reg32(2, kBootMediaReg, 0);
    ASSERT_TRUE(write_bytes("/boot/dtb_zq5103_mpu.bin", pattern(700, 5)));
    const int held = update_lock(-1, LOCK_EX);
    ASSERT_GE(held, 0);
    const pid_t child = spawn([] { return bsp_update_norflash_data_area() == 1; });  // only the dtb is there
    ASSERT_TRUE(update_lock_test::someone_waits_for_update_lock());
    EXPECT_EQ(parts[3]->bytes(0, 700), Bytes(700, 0xFF));
    ASSERT_EQ(update_lock(held, LOCK_UN), 0);
    EXPECT_EQ(exit_status(child), 0);
    EXPECT_EQ(parts[3]->bytes(0, 700), pattern(700, 5));
}

TEST_F(FlashSetTest, SyncCopiesTheSetThatBooted)
{
    const Bytes img = boot_image(pattern(3000, 7));
    for (const std::string mainflash : {"10", "0", ""}) {
        SCOPED_TRACE(mainflash);
        for (BootFlash *p : parts)
            p->set_bytes(0, Bytes(kPart, 0xFF));
        const bool from_one = mainflash == "10";
        for (int i = 0; i < 4; ++i)
            parts[from_one ? 4 + i : i]->set_bytes(0, img);
        dranta_sim::set_env("mainflash", mainflash);
        EXPECT_EQ(sync_bootfiles_to_flash(), 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(parts[from_one ? i : 4 + i]->bytes(0, img.size()), img) << i;
        EXPECT_EQ(dranta_sim::env("mainflash"), from_one ? "0" : mainflash);
    }
}

// A partition is found by its whole name: one whose name only holds the
// quoted name is another partition.
TEST_F(FlashSetTest, PartitionByWholeName)
{
    const std::string mtd = text_of("/proc/mtd");
    ASSERT_TRUE(set_table("dev:    size   erasesize  name\n"
                          "mtd30: 00010000 00010000 \"old \"linux boot0\" copy\"\n"
                          "mtd31: 00010000 00010000 \"\"dtb1\"\"\n" +
                          mtd.substr(mtd.find('\n') + 1)));
    uint32_t num = 0;
    EXPECT_EQ(get_mtd_num_by_type(BSP_MTD_BOOT0, &num), 0);
    EXPECT_EQ(num, 10u);
    EXPECT_EQ(get_mtd_num_by_type(BSP_MTD_BOOT0 + 7, &num), 0);
    EXPECT_EQ(num, 17u);
}

TEST_F(FlashSetTest, MissingSecondSetPartition)
{
    std::string mtd = text_of("/proc/mtd");
    mtd.erase(mtd.find("mtd17"));
    ASSERT_TRUE(set_table(mtd));
    EXPECT_EQ(sync_bootfiles_to_flash(), 1);
    EXPECT_FALSE(path_exists(kLockFile));
}

}  // namespace
