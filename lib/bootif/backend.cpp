// The board backend table and the zq5103 backend: boot environment through
// the board library, two flash sets of the four boot partitions, their
// refresh from /boot and synchronisation, and the update lock that
// serialises every boot-partition rewrite across processes.
#include <varda/bootif.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "board_lib.h"
#include "bootif_files.h"
#include "bootif_log.h"
#include "env_value.h"
#include "patch_check.h"
#include "../platform/own_file.h"
#include "../platform/shared_names.h"
#include "../storage/proc_mtd.h"

namespace varda::bootif {

namespace {

// The lowest type that get_mtd_num_by_type accepts. type - kFirstType indexes kPartitionNames, so
// BSP_MTD_BOOT0 maps to boot0 and BSP_MTD_BOOT0 + 4 to boot1.
constexpr uint32_t kFirstType = BSP_MTD_BOOT0;
// Partition names as /proc/mtd quotes them, by type - 256.
constexpr std::array<const char *, 8> kPartitionNames = {
    "\"linux boot0\"", "\"linux kernel0\"", "\"linux initrd0\"", "\"dtb0\"",
    "\"linux boot1\"", "\"linux kernel1\"", "\"linux initrd1\"", "\"dtb1\"",
};

// Names the lock only in messages; the file actually opened is kLockName inside kLockFolder.
constexpr const char *kLockFile = "/tmp/tmp_for_bsp_sync";  // for log lines
constexpr const char *kLockFolder = varda::shared_names::kUpdateLock.folder;
constexpr const char *kLockName = varda::shared_names::kUpdateLock.name;
// A rewrite of another process is waited for far longer than a rewrite
// takes; only a holder that never lets go is given up on.  The wait is
// counted in sleeps, so that a test's simulated clock can run it out.
constexpr unsigned kLockWaitSeconds = 600;
constexpr long kLockPollNs = 50'000'000;
// 600 s at 50 ms per sleep: 600 * 20 = 12000 sleeps.
constexpr unsigned kLockPolls = kLockWaitSeconds * (1'000'000'000 / kLockPollNs);
constexpr const char *kMtdBlock = "/dev/mtdblock";
constexpr unsigned kBootMediaReg = 0xF601E088;
// Compared only with the low two bits of the register value.
constexpr unsigned kBootMediaSpiFlash = 2;
// With this board type, or with type 0, sync_bootfiles_to_flash does nothing and reports success.
constexpr int kBoardWithoutSync = 0x77D;

// MTD block paths of four consecutive partition types; 1 when one is
// missing, -1 when a path cannot be formatted.
using BlockPaths = std::array<std::array<char, 256>, 4>;
// Stops at the first missing type and leaves later entries as the caller initialised them, which
// is empty for the callers' zeroed arrays. Example: a type mapped to mtd 3 gives "/dev/mtdblock3".
int block_paths(uint32_t first_type, BlockPaths &paths)
{
    for (uint32_t i = 0; i < paths.size(); ++i) {
        uint32_t num = 0;
        if (get_mtd_num_by_type(first_type + i, &num) != 0)
            return 1;
        // At most 126 characters are formatted, although each buffer holds 256; a longer path
        // counts as a failure.
        const int n = std::snprintf(paths[i].data(), 127, "%s%u", kMtdBlock, num);
        if (n < 0 || n >= 127) {
            BOOTIF_ERR("sprintf_s fail.......\r\n");
            return -1;
        }
    }
    return 0;
}

// Gives the lock back; false (after logging who failed) when that fails.
bool unlock(int fd, const char *who)
{
    // update_lock closes the descriptor on LOCK_UN even when unlocking fails, so it is gone after
    // either outcome.
    if (update_lock(fd, LOCK_UN) == 0)
        return true;
    BOOTIF_ERR("%s free lock fail.......\r\n", who);
    return false;
}

// flock(LOCK_EX) within the bounded wait; false with errno (EWOULDBLOCK
// when the wait ran out).
bool lock_within_bound(int fd)
{
    // poll counts failed attempts, giving 12001 tries and 12000 naps of 50 ms, about 600 s, before
    // it gives up. EINTR and EWOULDBLOCK retry; any other errno fails at once and is left for the
    // caller.
    for (unsigned poll = 0;; ++poll) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (poll == kLockPolls) {
            BOOTIF_ERR("%s held by another process for %u s\r\n", kLockFile, kLockWaitSeconds);
            errno = EWOULDBLOCK;
            return false;
        }
        const timespec nap{0, kLockPollNs};
        ::nanosleep(&nap, nullptr);
    }
}


// When CompareFile reports 0, no copy is made and 0 is returned. Otherwise the copy's result is
// returned, with the destination created at mode 0640.
int copy_pair(const std::string &src, const std::string &dst)
{
    if (CompareFile(src.c_str(), dst.c_str()) == 0)
        return 0;
    return CopyFileMode(src.c_str(), dst.c_str(), 0640);
}

}  // namespace

// Returns 0 with *num set for the first /proc/mtd line whose quoted name matches. It returns 1 on
// a null argument, -1 without the file, -2 when the file is empty and -3 when no line matches. A
// failed close is printed only when nothing matched.
int find_mtd_num(const char *quoted_name, uint32_t *num)
{
    if (quoted_name == nullptr || num == nullptr) {
        std::printf("str is null pointer!\r\n");
        return 1;
    }
    bool found = false;
    const ProcMtdWalk walk = walk_proc_mtd([&](const char *line) {
        unsigned n = 0;
        if (proc_mtd_quoted_name(line) != quoted_name || !proc_mtd_number(line, &n))
            return false;
        *num = n;
        found = true;
        return true;
    });
    if (walk == ProcMtdWalk::kNoFile) {
        std::printf("open fail\n");
        return -1;
    }
    if (walk == ProcMtdWalk::kEmpty)
        return -2;
    if (found)
        return 0;
    if (walk == ProcMtdWalk::kCloseFailed)
        std::printf("close mtd error \r\n");
    return -3;
}

// Without a registered backend the call counts as done and returns 0; otherwise the entry's own
// code is returned.
int update_norflash_data_area()
{
    if (g_fun_list_intf.update_norflash_data_area == nullptr) {
        BOOTIF_INFO("bsp_update_norflash_data_area is not support\n");
        return 0;
    }
    BOOTIF_INFO("bsp_update_norflash_data_area start! \n");
    return g_fun_list_intf.update_norflash_data_area();
}

}  // namespace varda::bootif

using namespace varda::bootif;  // NOLINT: this file's own helpers

extern "C" {

// Holds the active backend's seven entries. The assertion fails the build if bsp_fun_list gains or
// loses a pointer-sized member, keeping it in step with the seven-entry initializer below.
bsp_fun_list g_fun_list_intf;
static_assert(sizeof(bsp_fun_list) == 7 * sizeof(void *));

int varda_register_zq5103(void)
{
    BOOTIF_INFO("varda_register! \n");
    // Aggregate initialisation is positional, so this list must follow bsp_fun_list's member
    // order.
    g_fun_list_intf = bsp_fun_list{
        UpdateStartFlag_Zq5103, bsp_update_norflash_data_area_zq5103,
        SetEnv_zq5103, GetEnv_zq5103, SaveEnv_zq5103, get_ipsechw_flag, get_mtd_num_by_type,
    };
    return 0;
}

int varda_unregister_zq5103(void)
{
    // Value-initialising sets every entry to null, after which update_norflash_data_area reports
    // no support.
    g_fun_list_intf = bsp_fun_list{};
    return 0;
}

// Before the library's other start-up registrations.
__attribute__((constructor(101))) static void varda_backend_load() { varda_register_zq5103(); }
// Destructors of priority 101 run after those with larger numbers, so the table is cleared late at
// unload.
__attribute__((destructor(101))) static void varda_backend_unload() { varda_unregister_zq5103(); }

// Weak, so another definition linked in replaces this forwarding to the table.
__attribute__((weak)) int bsp_update_norflash_data_area(void) { return update_norflash_data_area(); }

// With LOCK_EX and fd < 0, opens the shared lock file itself and returns a locked descriptor that
// the caller must hand back with LOCK_UN. With fd >= 0 it locks that descriptor and returns it.
// LOCK_UN closes any non-negative fd, whether or not unlocking worked; any other op returns -1.
int update_lock(int fd, int op)
{
    if (op == LOCK_EX) {
        const bool ours = fd < 0;
        varda::SharedDir tmp;
        if (ours && !tmp.open(kLockFolder)) {
            BOOTIF_ERR("%s refused(%d)\r\n", kLockFile, errno);
            BOOTIF_ERR("open tmp file fail.......\r\n");
            return -1;
        }
        // The lock counts only while the name still leads to the locked
        // file: a peer that replaced a plant meanwhile locks the new one.
        const varda::PlantDeadline deadline;
        for (;;) {
            if (ours) {
                // Only a file of root or ours: whoever can open the lock
                // file can hold it.
                fd = tmp.open_file(kLockName, O_WRONLY | O_CLOEXEC, 0640);
                if (fd < 0) {
                    BOOTIF_ERR("%s refused(%d)\r\n", kLockFile, errno);
                    BOOTIF_ERR("open tmp file fail.......\r\n");
                    return -1;
                }
            }
            // On failure the descriptor is closed, including one the caller passed in.
            if (!lock_within_bound(fd)) {
                // Saved before close, which may change errno.
                const int err = errno;
                ::close(fd);
                BOOTIF_ERR("set LOCK_EX fail.errno %d\r\n", err);
                return -1;
            }
            // A caller's descriptor is returned without the name check. If the name now leads to
            // another file, the lock is dropped by closing, and the file is opened and locked
            // again until the deadline passes.
            if (!ours || tmp.still_named(kLockName, fd))
                return fd;
            ::close(fd);
            if (deadline.passed())
                break;
        }
        BOOTIF_ERR("%s replaced while locking\r\n", kLockFile);
        return -1;
    }
    if (op == LOCK_UN) {
        if (fd < 0) {
            BOOTIF_ERR("open fd file fail.......\r\n");
            return -1;
        }
        const int r = ::flock(fd, LOCK_UN);
        const int err = errno;
        ::close(fd);
        if (r != 0) {
            BOOTIF_ERR("set LOCK_UN fail.errno %d\r\n", err);
            return -1;
        }
        return 0;
    }
    BOOTIF_ERR("unknown lock type %d\r\n", op);
    return -1;
}

// The lower bound is checked first so the unsigned difference cannot wrap; BSP_MTD_BOOT0 + 5 looks
// up "linux kernel1".
int get_mtd_num_by_type(uint32_t type, uint32_t *mtd_num)
{
    if (type < kFirstType || type - kFirstType >= kPartitionNames.size()) {
        BOOTIF_ERR("mtd type 0x%x out of range\r\n", type);
        return -1;
    }
    return find_mtd_num(kPartitionNames[type - kFirstType], mtd_num);
}

int SetEnv_zq5103(const char *name, const char *value)
{
    if (name == nullptr) {
        BOOTIF_ERR("SetEnv_zq5103 input null\r\n");
        return -1;
    }
    // A null value is passed on to bsp_setenv as it is; only the log line shows it as "null".
    const int r = bsp_setenv(name, value);
    if (r != 0)
        BOOTIF_ERR("SetEnv_zq5103(%s),val(%s),fail(%d).......\r\n", name, value != nullptr ? value : "null", r);
    return r;
}

// A plain pass-through: neither the pointers nor the buffer's size are checked here.
int GetEnv_zq5103(const char *name, char *buf) { return bsp_getenv(name, buf); }

int SaveEnv_zq5103(void)
{
    const int r = bsp_saveenv();
    if (r != 0)
        BOOTIF_ERR("SaveEnv_zq5103 fail(%d).......\r\n", r);
    return r;
}

// Ignores both arguments and returns 1 on every call.
int get_ipsechw_flag(int, pdtif_msg *) { return 1; }

int bsp_update_norflash_data_area_zq5103(void)
{
    BlockPaths dst{};
    // Paths are resolved before the lock is taken, so a missing partition returns block_paths' 1
    // or -1 without locking.
    if (const int r = block_paths(BSP_MTD_BOOT0, dst); r != 0)
        return r;
    BOOTIF_INFO("bsp_update_norflash_data_area for zq5103 enter\r\n");
    const int lock = update_lock(-1, LOCK_EX);
    if (lock < 0) {
        BOOTIF_ERR("supdate_norflash set lock fail.......\r\n");
        return -1;
    }
    static constexpr const char *kFreeFail = "supdate_norflash";
    unsigned media = 0;
    // A failed register read releases the lock and returns 1.
    if (bsp_reg32_read(2, 0, kBootMediaReg, &media) != 0) {
        BOOTIF_ERR("bsp update norflash data area get boot media fail.......\r\n");
        unlock(lock, kFreeFail);
        return 1;
    }
    // The bios image depends on the low two bits of the boot media register.
    const char *bios = (media & 3) == kBootMediaSpiFlash ? "/boot/bios_zq5103_mpu_sfc.bin"
                                                         : "/boot/bios_zq5103_mpu.bin";
    const std::array<const char *, 4> files = {bios, "/boot/uImage_zq5103_mpu.bin",
                                               "/boot/initrd_zq5103_mpu.img", "/boot/dtb_zq5103_mpu.bin"};
    int ret = 0;
    // All four partitions are compared and flushed even after a failure, and their codes are ORed.
    for (std::size_t i = 0; i < files.size(); ++i)
        ret |= cmp_and_flush_flash(files[i], std::strlen(files[i]) + 1, dst[i].data(), dst[i].size());
    // An unlock failure returns -1 even when every write succeeded.
    if (!unlock(lock, kFreeFail))
        return -1;
    if (ret != 0) {
        BOOTIF_ERR("bsp_update_norflash_data_area fail.......\r\n");
        return 1;
    }
    BOOTIF_INFO("bsp_update_norflash_data_area success.......\r\n");
    return 0;
}

int sync_bootfiles_to_flash(void)
{
    if (bsp_get_board_type() == kBoardWithoutSync || bsp_get_board_type() == 0)
        return 0;
    // Set 0 holds boot0 to dtb0, and set 1 holds the four types after them.
    std::array<BlockPaths, 2> sets{};
    for (uint32_t set = 0; set < 2; ++set)
        if (const int r = block_paths(BSP_MTD_BOOT0 + 4 * set, sets[set]); r != 0)
            return r;
    EnvValue mainflash{};
    // Only a readable mainflash starting with '1' copies set 1 over set 0; anything else,
    // including an unreadable variable, copies set 0 over set 1.
    const bool from_one = get_env_value("mainflash", mainflash) == 0 && mainflash[0] == '1';
    const BlockPaths &src = sets[from_one ? 1 : 0];
    const BlockPaths &dst = sets[from_one ? 0 : 1];

    const int lock = update_lock(-1, LOCK_EX);
    if (lock < 0) {
        BOOTIF_ERR("sync_bootfiles_to_flash set lock fail.......\r\n");
        return -1;
    }
    int ret = 0;
    // Passes 128 as both lengths, though the path buffers hold 256. All four pairs are processed
    // before the combined code is checked.
    for (std::size_t i = 0; i < src.size(); ++i)
        ret |= cmp_and_flush_flash(src[i].data(), 128, dst[i].data(), 128);
    if (!unlock(lock, "sync_bootfiles_to_flash"))
        return -1;
    if (ret != 0) {
        BOOTIF_ERR("bsp start,sync bootfile fail.......\r\n");
        return -1;
    }
    // After copying from set 1, mainflash is reset to 0; the results of these two calls are
    // ignored.
    if (from_one) {
        BOOTIF_INFO("boot recover from 1 to 0\r\n");
        (void)SetEnv("mainflash", "0");
        (void)SaveEnv();
    }
    BOOTIF_INFO("bsp start,sync bootfile success.......\r\n");
    return 0;
}

int bsp_sync_bootfiles_to_flash(void) { return sync_bootfiles_to_flash(); }

// Clears the boot counters and flags in the saved environment and in the memory environment, saves
// both, then synchronises the flash sets. Every setting is attempted before the ORed codes are
// checked, and any failure returns -1.
int UpdateStartFlag_Zq5103(void)
{
    BOOTIF_INFO("UpdateStartFlag for Zq5103 enter\n");
    int ret = 0;
    for (const char *name : {"start_flag", "fail_times", "upbootrom_times", "verback_flag", "install_flag"})
        ret |= SetEnv(name, "0");
    ret |= SetEnv("switchcard", "no");
    for (const char *name : {"fail_bootfile_num", "spk_fail_run_times", "fail_bootfile1", "fail_bootfile2",
                             "fail_bootfile3"})
        ret |= bsp_setmemenv(name, "");
    ret |= SetEnv("maincard_retry", "");
    if (ret != 0) {
        BOOTIF_ERR("update startflag set env fail! iRet = 0x%x \n", static_cast<unsigned>(ret));
        return -1;
    }
    // Nothing is saved unless every setting above succeeded.
    if (const int r = SaveEnv(); r != 0) {
        BOOTIF_ERR("update startflag save env fail! iRet = %d \n", r);
        return -1;
    }
    if (const int r = bsp_savememenv(); r != 0) {
        BOOTIF_ERR("update startflag bsp_savememenv fail! iRet = %d \n", r);
        return -1;
    }
    BOOTIF_INFO("clear start_flag ok! \n");
    // The sync runs only after both saves succeed.
    if (const int r = sync_bootfiles_to_flash(); r != 0) {
        BOOTIF_ERR("bootfiles sync to flash fail! iRet = %d\n", r);
        return -1;
    }
    return 0;
}

// Each of the five variables must be readable and nonempty, or -1 is returned before anything is
// changed.
int BackLinuxBootFiles(void)
{
    static constexpr std::array<const char *, 5> kVars = {"kernel", "initrd", "fdtfile", "bios", "bootloader"};
    static constexpr std::array<const char *, 5> kLastVars = {"last_kernel", "last_initrd", "last_bootargs",
                                                              "last_bios", "last_bootloader"};
    std::array<EnvValue, 5> values{};
    for (std::size_t i = 0; i < kVars.size(); ++i)
        if (get_env_value(kVars[i], values[i]) != 0 || values[i][0] == '\0')
            return -1;
    EnvValue verback{};
    if (get_env_value("verback_flag", verback) != 0)
        return -1;
    // A nonempty verback_flag other than "0", such as "1", is only reset to "0"; on that call no
    // file is checked or copied.
    if (std::strcmp(verback.data(), "0") != 0 && verback[0] != '\0')
        return SetEnv("verback_flag", "0") == 0 ? 0 : -1;

    for (std::size_t i = 0; i < kVars.size(); ++i) {
        // Every value is checked for ".." before any copy starts, and one hit stops the whole
        // backup.
        if (has_dot_dot(values[i].data())) {
            BOOTIF_ERR("BackLinuxBootFiles: %s %s leaves /boot \n", kVars[i], values[i].data());
            return -1;
        }
    }
    int ret = 0;
    // Each copy is attempted even after one fails; identical files are not rewritten.
    for (const auto &value : values)
        ret |= copy_pair(std::string("/boot/") + value.data(), std::string("/boot/backboot/") + value.data());
    ret |= copy_pair("/boot/ver_list.bin", "/boot/backboot/ver_list.bin");
    if (ret != 0)
        return -1;
    // Values pair with kLastVars by index, so the fdtfile value goes into last_bootargs. A kernel
    // value of "uImage" makes last_kernel "backboot/uImage".
    for (std::size_t i = 0; i < kLastVars.size(); ++i)
        ret |= SetEnv(kLastVars[i], (std::string("backboot/") + values[i].data()).c_str());
    return ret != 0 ? -1 : 0;
}

}  // extern "C"
