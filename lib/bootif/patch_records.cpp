// Patch records, patch results and roll back: what the next start is to
// load on top of its package, how the last start fared with it, and the way
// back to the last good package.
#include <varda/bootif.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bootenv_reply.h"
#include "bootif_files.h"
#include "bootif_log.h"
#include "env_value.h"
#include "patch_check.h"

namespace varda::bootif {

namespace {

// Verdict codes that judge_patch returns as the second reply word of GetPatchResult: try again,
// give up and roll back.
constexpr uint32_t kTryAgain = 0x400670;
constexpr uint32_t kGiveUp = 0x400671;
constexpr uint32_t kRollBack = 0x400673;
// Values of the message's action byte: the first refreshes the flash data area before the
// variables are set, the second also runs deactivate.
constexpr uint8_t kActionRefresh = 1;
constexpr uint8_t kActionDeactivate = 4;

// False both when the variable cannot be read and when its value does not begin with prefix, so
// "enabled" also matches "enable".
bool env_starts_with(const char *var, std::string_view prefix)
{
    EnvValue buf;
    return get_env_value(var, buf) == 0 && std::string_view(buf.data()).starts_with(prefix);
}

// The record fields of a patch message, the file name joined onto the
// directory in the directory's own field.
struct PatchRecord {
    // All three point into the message itself: file into its dir field as rewritten by
    // join_record, state and runnum into their own fields. A record is valid only while msg is.
    const char *file;  // directory + file name
    const char *state;
    const char *runnum;
};

// False when a field runs past its width, the joined path would not fit its
// 128-byte field, or a path field climbs out with "..".
bool join_record(pdtif_msg *msg, PatchRecord &rec)
{
    // Each field must end within its width, so the views are terminated strings. Name goes right
    // behind dir with no separator: dir "abc/" (4) and name "p.pat" (5) need 9 bytes, at most the
    // dir field's size minus one for the terminator, and the field then reads "abc/p.pat".
    pdtif_patch_info *info = patch_info(msg);
    std::string_view name, dir, state, runnum;
    if (!field_text(info->name, name) || !field_text(info->dir, dir) || dir.size() + name.size() > sizeof info->dir - 1 ||
        !field_text(info->state, state) || !field_text(info->last_run_num, runnum))
        return false;
    if (has_dot_dot(dir) || has_dot_dot(name)) {
        BOOTIF_ERR("patch path %.*s/%.*s refused\n", static_cast<int>(dir.size()), dir.data(),
                   static_cast<int>(name.size()), name.data());
        return false;
    }
    // memmove: the caller's fields may hold anything, also overlapping text.
    std::memmove(info->dir + dir.size(), name.data(), name.size());
    info->dir[dir.size() + name.size()] = 0;
    rec = {info->dir, state.data(), runnum.data()};
    return true;
}

// Nothing of the patch stays for the next start: check files and trees.
// -1 when the check files' paths cannot be built.
int deactivate()
{
    // A failure building either check file path returns -1 before trees or environment are
    // touched, while tree removal failures are only logged. The variables are only set here; the
    // SaveEnv in SetNextPatchinfo stores them.
    BOOTIF_INFO("SetNextPatchinfo ucAction=deactive, clear patch info and dir \n");
    if (RemoveMpuPatchCheckFile(kMd5CheckName) != 0 || RemoveMpuPatchCheckFile(kSha256CheckName) != 0)
        return -1;
    remove_patch_trees();
    int ret = 0;
    // Only a flag starting with "enable" removes /boot/.verlist and marks the stat "delete"; the
    // variables below are cleared in every case.
    if (env_starts_with("mpu_patchflag", "enable")) {
        (void)::unlink("/boot/.verlist");
        BOOTIF_INFO("SetNextPatchinfo:ucAction=deactive, mpu_patch_flag=enable, clear mpu_patch_flag, set "
                    "mpu_patch_stat=delete \n");
        ret |= SetEnv("mpu_patch_stat", "delete");
    }
    // Results are ORed, so every SetEnv is tried even after one fails, and any nonzero bit fails
    // the step.
    ret |= SetEnv("mpu_patchflag", "");
    ret |= SetEnv("mpu_patch_valid", "");
    ret |= SetEnv("mpu_patch_err_retry", "0");
    ret |= SetEnv("mpu_patch_err_roll", "0");
    if (ret != 0) {
        BOOTIF_ERR("setenv mpu_patchflag/mpu_patch_valid fail, iRet = 0x%x \n", static_cast<unsigned>(ret));
        return -1;
    }
    BOOTIF_INFO("SetNextPatchinfo ucAction=deactive, clear patch info and dir end \n");
    return 0;
}

// A start-failure counter; a missing one is written as "0".
unsigned long read_counter(const char *var)
{
    // The "0" written for a missing counter is stored by GetPatchResult's SaveEnv. Text that is
    // not a decimal number reads as 0 through strtoul.
    EnvValue buf;
    const int r = get_env_value(var, buf);
    if (r != 0) {
        BOOTIF_INFO("Env:  %s didn't exist, iRet = 0x%x \n", var, static_cast<unsigned>(r));
        (void)SetEnv(var, "0");
        return 0;
    }
    BOOTIF_INFO("Env:  %s = %s \n", var, buf.data());
    return std::strtoul(buf.data(), nullptr, 10);
}

void reset_counters()
{
    (void)SetEnv("mpu_patch_err_retry", "0");
    (void)SetEnv("mpu_patch_err_roll", "0");
}

// The verdict of the last start: {flag, code}.
std::array<uint32_t, 2> judge_patch(unsigned long retry, unsigned long roll)
{
    // Another try or roll back is allowed only while roll is at most 1 and retry at most 2: retry
    // 2 with roll 1 allows it, retry 3 or roll 2 does not.
    const bool retry_allowed = roll <= 1 && retry <= 2;
    EnvValue stat;
    const int r = get_env_value("mpu_patch_stat", stat);
    if (r != 0) {
        BOOTIF_ERR("Env: mpu_patch_stat didn't exist, iRet = 0x%x \n", static_cast<unsigned>(r));
        reset_counters();
        return {0, 0};
    }
    const std::string_view s(stat.data());
    // Out of attempts: the stat becomes "bootfail", so the next call takes the bootfail branch,
    // and both counters go back to zero.
    auto give_up = [](const char *why) {
        BOOTIF_ERR("%s", why);
        (void)SetEnv("mpu_patch_stat", "bootfail");
        reset_counters();
        return std::array<uint32_t, 2>{1, kGiveUp};
    };
    if (s.starts_with("md5fail")) {
        BOOTIF_ERR("The patch has a problem while checking MD5SUM \n");
        if (retry_allowed) {
            BOOTIF_ERR("try it again! \n");
            return {1, kTryAgain};
        }
        return give_up("The patch has a problem too many times while booting, we will quit! \n");
    }
    // An existing "bootfail" stat always gives up and leaves counters and stat as they are.
    if (s.starts_with("bootfail")) {
        BOOTIF_ERR("The patch has a problem while booting, quit! \n");
        return {1, kGiveUp};
    }
    if (s.starts_with("rollback")) {
        BOOTIF_ERR("The upgrate (PKG or patch) has problems, rollback\n");
        if (retry_allowed) {
            BOOTIF_ERR("roll back! \n");
            return {1, kRollBack};
        }
        return give_up("The patch has a problem too many times while booting, quit! \n");
    }
    // Any other stat, such as the "delete" that deactivate writes, is no problem: {0, 0} and
    // counters reset.
    BOOTIF_INFO("The mpu patch stat is %s!\n", stat.data());
    reset_counters();
    return {0, 0};
}

}  // namespace

void remove_patch_trees()
{
    // Both trees are tried; a failure on the first does not stop the second.
    for (const char *tree : {kBootPatchRoot, kBackPatchRoot})
        if (bsp_rmdir_rf(tree) != 0)
            BOOTIF_ERR("rmdir %s failed. \n", tree);
}

}  // namespace varda::bootif

using namespace varda::bootif;  // NOLINT: this file's own helpers

extern "C" {

// Stores the record of the running patch in the last_* variables and saves the environment. A bad
// record gets a false status; SetEnv or SaveEnv failures return -1 without writing a status.
int SetPrePatchinfo(int, pdtif_msg *msg)
{
    if (msg == nullptr)
        return -1;
    BOOTIF_INFO("\r[PDTIF] call SetPrePatchinfo...\n");
    PatchRecord rec{};
    if (!join_record(msg, rec)) {
        BOOTIF_ERR("\r[SetPrePatchinfo function strncat_s fail\n");
        reply_status(msg, false);
        return -1;
    }
    int ret = SetEnv("last_patchfile", rec.file);
    ret |= SetEnv("last_patchstatefile", rec.state);
    ret |= SetEnv("last_patch_lastrunnum", rec.runnum);
    if (ret != 0) {
        BOOTIF_ERR("\r set PrePatchinfo fail, iRet = 0x%x\n", static_cast<unsigned>(ret));
        return -1;
    }
    if (const int r = SaveEnv(); r != 0) {
        BOOTIF_ERR("\r save env fail, iRet = 0x%x\n", static_cast<unsigned>(r));
        return -1;
    }
    BOOTIF_INFO("\r set last patchfile = %s ok \n", rec.file);
    reply_status(msg, true);
    return 0;
}

// Steps run in order: join the record, refresh the flash data area for the refresh action (result
// ignored), set the next_* variables, also the next_patchinfo trio for a PAT_STATE_NIL state,
// deactivate for the deactivate action, then one SaveEnv that stores all of it, deactivate's
// changes included.
int SetNextPatchinfo(int, pdtif_msg *msg)
{
    if (msg == nullptr)
        return -1;
    BOOTIF_INFO("\r[PDTIF] call SetNextPatchinfo...\n");
    PatchRecord rec{};
    if (!join_record(msg, rec)) {
        BOOTIF_ERR("\r The function strncat_s fail! \n");
        reply_status(msg, false);
        return -1;
    }
    const uint8_t action = patch_info(msg)->action;
    if (action == kActionRefresh) {
        syslog(LOG_ERR, "bsp_update_norflash_data_area update boot files to flash \n");
        (void)update_norflash_data_area();
    }
    int ret = SetEnv("next_patchfile", rec.file);
    ret |= SetEnv("next_patchstatefile", rec.state);
    ret |= SetEnv("next_patch_lastrunnum", rec.runnum);
    if (ret != 0) {
        BOOTIF_ERR("SetNextPatchinfo set next patchfile fail, iRet = 0x%x", static_cast<unsigned>(ret));
        reply_status(msg, false);
        return -1;
    }
    if (std::string_view(rec.state).starts_with("PAT_STATE_NIL")) {
        ret = SetEnv("next_patchinfo", rec.file);
        ret |= SetEnv("next_patch_state", rec.state);
        ret |= SetEnv("next_patch_last_runnum", rec.runnum);
        if (ret != 0) {
            BOOTIF_ERR("setenv ys pat state fail, iRet = 0x%x \n", static_cast<unsigned>(ret));
            return -1;
        }
    }
    // A deactivate failure returns -1 before SaveEnv is reached.
    if (action == kActionDeactivate && deactivate() != 0)
        return -1;
    if (const int r = SaveEnv(); r != 0) {
        BOOTIF_ERR("SetNextPatchinfo save env fail, iRet = 0x%x\n", static_cast<unsigned>(r));
        reply_status(msg, false);
        return -1;
    }
    reply_status(msg, true);
    BOOTIF_INFO("\r set next patchfile=%s ok \n", rec.file);
    return 0;
}

// Once msg is non-null the reply is always two words, 8 bytes, and the return 0: the first word 1
// when the stat showed a problem, the second its verdict code, both 0 otherwise. A SaveEnv failure
// is only logged.
int GetPatchResult(int, pdtif_msg *msg)
{
    BOOTIF_INFO("GetPatchResult enter. \n");
    if (msg == nullptr)
        return -1;
    const unsigned long retry = read_counter("mpu_patch_err_retry");
    const unsigned long roll = read_counter("mpu_patch_err_roll");
    const std::array<uint32_t, 2> pair = judge_patch(retry, roll);
    if (SaveEnv() != 0)
        syslog(LOG_ERR, "SaveEnv fail!");
    put_word(msg, 0, pair[0]);
    put_word(msg, 1, pair[1]);
    msg->length = 8;
    BOOTIF_INFO("GetPatchResult success ! \n");
    return 0;
}

// When last_bootfile still resolves and opens, next_bootfile gets its resolved path, start_flag
// and fail_times 0, and next_patchfile a copy of last_patchfile if that exists. When it is gone,
// start_flag 1 and fail_times 3 are saved and the answer is false with -1.
int ForceRollBack(int, pdtif_msg *msg)
{
    BOOTIF_INFO("ForceRollBack enter! \n");
    if (msg == nullptr) {
        BOOTIF_INFO("force roll back buffer null\n");
        return -1;
    }
    EnvValue last;
    if (get_env_value("last_bootfile", last) != 0) {
        reply_status(msg, false);
        return -1;
    }
    // A package that is gone (its path no longer resolves) is the case this
    // command exists for: it falls through to the roll back below.
    std::array<char, kPathMax + 1> resolved{};
    bool found = false;
    // Cleared so the test below sees only the errno that resolve_path leaves.
    errno = 0;
    if (resolve_path(last.data(), resolved.data())) {
        UniqueFd fd(::open(resolved.data(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        found = fd.ok();
    } else if (errno != ENOENT && errno != ENOTDIR) {
        syslog(LOG_ERR, "Realpath %s error.\n", last.data());
        reply_status(msg, false);
        return -1;
    }
    // Not found covers both a path that no longer resolves and one that resolves but cannot be
    // opened.
    if (!found) {
        int ret = SetEnv("start_flag", "1");
        ret |= SetEnv("fail_times", "3");
        ret |= SaveEnv();
        BOOTIF_INFO("Not found last_bootfile in main card, Rollback, set env result:0x%x\n",
                    static_cast<unsigned>(ret));
        reply_status(msg, false);
        return -1;
    }
    int ret = SetEnv("start_flag", "0");
    ret |= SetEnv("fail_times", "0");
    ret |= SetEnv("next_bootfile", resolved.data());
    BOOTIF_INFO("Found last_bootfile in main card, set next_bootfile=last_bootfile \n");
    EnvValue patch;
    // With no last_patchfile, next_patchfile keeps its old value.
    if (get_env_value("last_patchfile", patch) == 0)
        ret |= SetEnv("next_patchfile", patch.data());
    ret |= SaveEnv();
    if (ret != 0) {
        BOOTIF_INFO("force roll back can not save env, ret = %d\n", ret);
        reply_status(msg, false);
        return -1;
    }
    reply_status(msg, true);
    return 0;
}

}  // extern "C"
