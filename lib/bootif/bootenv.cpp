// The boot environment: the four wrappers over the board backend's slots,
// the boot-file records for the next start, the console-authentication flag
// under the /dev/varda lock, and the few flags kept in the environment.
#include <varda/bootif.h>

#include <sys/ioctl.h>
#include <syslog.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bootenv_reply.h"
#include "bootif_log.h"
#include "env_value.h"

namespace varda::bootif {

namespace {

// Requests of the /dev/varda driver's lock.
constexpr unsigned long kVardaLock = 0x8000;
constexpr unsigned long kVardaUnlock = 0x8001;

// One boot-file record: which variable, whether an unchanged name is left
// alone, and the handler's own messages.
struct FileRecord {
    const char *name;         // handler, for the success line
    const char *var;
    bool skip_same;           // read the variable first; equal: nothing written
    // When false, a failed SetEnv or SaveEnv returns -1 and leaves the message's data as it was;
    // kPrePkt is the only record with it false.
    bool reply_on_failure;
    const char *same_fmt;     // info line for an unchanged name ("%s": the name when asked)
    // Must match same_fmt: true passes the file name after BOOTIF_TAG for a second %s, as
    // kNextCfg's format needs, while kPreFeat's format has only the prefix's %s.
    bool same_with_name;
    // The format starts with ERR_PREFIX, so it takes BOOTIF_TAG first and then the result cast to
    // unsigned.
    const char *set_fail_fmt;   // one %x: the result
    const char *save_fail_fmt;
};

// Stores the name at the start of the data in rec.var and saves: 0 with
// status 0, or -1 with status 1 (where the record replies on failure).
int store_file_record(pdtif_msg *msg, const FileRecord &rec)
{
    if (msg == nullptr)
        return -1;
    const char *file = input_text(msg);
    auto fail = [&] {
        if (rec.reply_on_failure)
            reply_status(msg, false);
        return -1;
    };
    // A variable that cannot be read counts as different, so the name is written and saved.
    if (rec.skip_same) {
        EnvValue cur;
        const bool exists = get_env_value(rec.var, cur) == 0;
        if (exists && std::strcmp(cur.data(), file) == 0) {
            if (rec.same_with_name)
                syslog(LOG_ERR, rec.same_fmt, BOOTIF_TAG, file);
            else
                syslog(LOG_ERR, rec.same_fmt, BOOTIF_TAG);
            // An unchanged name succeeds with status 0 without calling SetEnv or SaveEnv.
            reply_status(msg, true);
            return 0;
        }
    }
    // SaveEnv runs only after SetEnv returned 0, so a failed set never saves.
    int r = SetEnv(rec.var, file);
    if (r != 0) {
        syslog(LOG_ERR, rec.set_fail_fmt, BOOTIF_TAG, static_cast<unsigned>(r));
        return fail();
    }
    r = SaveEnv();
    if (r != 0) {
        syslog(LOG_ERR, rec.save_fail_fmt, BOOTIF_TAG, static_cast<unsigned>(r));
        return fail();
    }
    BOOTIF_INFO("%s: %s = %s\n", rec.name, rec.var, file);
    reply_status(msg, true);
    return 0;
}

// These repeat BOOTIF_ERR's and BOOTIF_INFO's prefixes so that the record formats, passed straight
// to syslog, read like the other log lines; their %s takes BOOTIF_TAG.
#define ERR_PREFIX "bsp_err: %s => "
#define INFO_PREFIX "bsp_info: %s => "

constexpr FileRecord kPrePkt{
    "SetPrePktinfo", "last_bootfile", false, false, nullptr, false,
    ERR_PREFIX "set prepktinfo for SetEnv fail, iRet = 0x%x\n",
    ERR_PREFIX "set prepktinfo for SaveEnv fail, iRet = 0x%x\n",
};
constexpr FileRecord kPreCfg{
    "SetPreCfginfo", "last_cfgfile", false, true, nullptr, false,
    ERR_PREFIX "set last_cfgfile for SetEnv fail, iRet = 0x%x\n",
    ERR_PREFIX "set last_cfgfile for SaveEnv fail, iRet = 0x%x\n",
};
// The only record whose unchanged-name line also prints the name.
constexpr FileRecord kNextCfg{
    "SetNextCfginfo", "next_cfgfile", true, true, INFO_PREFIX "next_cfgfile is same, %s\n", true,
    ERR_PREFIX "set next cfgfile fail for SetEnv, iRet = 0x%x",
    ERR_PREFIX "set next cfgfile fail for SaveEnv, iRet = 0x%x\n",
};
constexpr FileRecord kPreFeat{
    "SetPreFeatinfo", "last_featfile", true, true, INFO_PREFIX "last_featfile is same\n", false,
    ERR_PREFIX "SetPreFeatinfo:set lastfeat fail, iRet = 0x%x\n",
    ERR_PREFIX "SetPreFeatinfo:save env fail, iRet = 0x%x\n",
};
constexpr FileRecord kNextFeat{
    "SetNextFeatinfo", "next_featfile", false, true, nullptr, false,
    ERR_PREFIX "set next featfile fail for SetEnv, iRet = 0x%x",
    ERR_PREFIX "set next featfile fail for SaveEnv, iRet = 0x%x",
};

// The variable equals `want` exactly.
bool env_is(const char *var, const char *want)
{
    EnvValue buf;
    // A missing or unreadable variable never equals want.
    return get_env_value(var, buf) == 0 && std::strcmp(buf.data(), want) == 0;
}

int set_and_save(const char *var, const char *value)
{
    // The && short-circuits, so SaveEnv runs only after a successful SetEnv; any nonzero result
    // from either becomes -1.
    return SetEnv(var, value) == 0 && SaveEnv() == 0 ? 0 : -1;
}

// SetTm238Freq writes and GetTm238Freq reads with this one format. For example, words 1, 2, 3, 4
// give "0x00000001, 0x00000002, 0x00000003, 0x00000004": 46 characters plus the terminator, well
// inside the 64-byte buffer.
constexpr const char *kTm238Format = "0x%08x, 0x%08x, 0x%08x, 0x%08x";

}  // namespace

}  // namespace varda::bootif

using namespace varda::bootif;  // NOLINT: this file's own helpers

extern "C" {

// The result is the backend's own code, or -1 when an argument is null or the backend slot is
// empty.
int SetEnv(const char *name, const char *value)
{
    if (name == nullptr || value == nullptr) {
        BOOTIF_ERR("SetEnv input is NULL\n");
        return -1;
    }
    if (g_fun_list_intf.setenv == nullptr) {
        BOOTIF_ERR("bsp_setenv is not init\n");
        return -1;
    }
    return g_fun_list_intf.setenv(name, value);
}

int GetEnv(const char *name, char *buf)
{
    if (name == nullptr || buf == nullptr) {
        BOOTIF_ERR("GetEnv input is NULL\n");
        return -1;
    }
    if (g_fun_list_intf.getenv == nullptr) {
        BOOTIF_ERR("bsp_getenv is not init\n");
        return -1;
    }
    // No buffer size is passed on; how much is written into buf is up to the backend.
    return g_fun_list_intf.getenv(name, buf);
}

int SaveEnv(void)
{
    if (g_fun_list_intf.saveenv == nullptr) {
        BOOTIF_ERR("bsp_saveenv is not init\n");
        return -1;
    }
    return g_fun_list_intf.saveenv();
}

int ClrEnv(const char *name)
{
    if (name == nullptr) {
        BOOTIF_ERR("ClrEnv, input null.......\r\n");
        return -1;
    }
    // Clearing stores an empty value rather than removing the variable, and nothing is saved here;
    // callers call SaveEnv themselves.
    const int r = SetEnv(name, "");
    if (r != 0) {
        BOOTIF_ERR("ClrEnv(%s), failed(%d).......\r\n", name, r);
        return -1;
    }
    return 0;
}

// ---- Boot-file records ----

int SetPrePktinfo(int, pdtif_msg *msg) { return store_file_record(msg, kPrePkt); }
int SetPreCfginfo(int, pdtif_msg *msg) { return store_file_record(msg, kPreCfg); }
int SetNextCfginfo(int, pdtif_msg *msg) { return store_file_record(msg, kNextCfg); }
int SetPreFeatinfo(int, pdtif_msg *msg) { return store_file_record(msg, kPreFeat); }

int SetNextFeatinfo(int, pdtif_msg *msg)
{
    // Checked here as well as in store_file_record so that a null message leaves a log line
    // instead of a silent -1.
    if (msg == nullptr) {
        BOOTIF_ERR("call SetNextFeatinfo, input param error...\n");
        return -1;
    }
    return store_file_record(msg, kNextFeat);
}

// Both variables name the package; nothing is saved unless both were set.
int SetNextPktinfo(int, pdtif_msg *msg)
{
    if (msg == nullptr)
        return -1;
    const char *file = input_text(msg);
    // r keeps the code of the first step that fails. If setting next_spk_pkg fails, next_bootfile
    // has already been set but is not saved.
    int r = SetEnv("next_bootfile", file);
    if (r != 0) {
        BOOTIF_ERR("set next bootfile fail, iRet = 0x%x", static_cast<unsigned>(r));
    } else if ((r = SetEnv("next_spk_pkg", file)) != 0) {
        BOOTIF_ERR("set next_spk_pkg fail, iRet = 0x%x", static_cast<unsigned>(r));
    } else if ((r = SaveEnv()) != 0) {
        BOOTIF_ERR("set next bootfile fail for SaveEnv, iRet = 0x%x", static_cast<unsigned>(r));
    } else {
        BOOTIF_INFO("SetNextPktinfo: next_bootfile = %s\n", file);
    }
    // The status is written on success and on failure alike.
    reply_status(msg, r == 0);
    return r == 0 ? 0 : -1;
}

// ---- Console authentication flag, under the driver's lock ----

int GetNoLogInFlag(int fd, pdtif_msg *msg)
{
    if (msg == nullptr) {
        BOOTIF_ERR("GetNoLogInFlag pbuffer is NULL! \n");
        return -1;
    }
    // The environment is read only while the driver's lock is held. The unlock's result is not
    // checked.
    if (::ioctl(fd, kVardaLock, 0) != 0) {
        BOOTIF_ERR("GetNoLogInFlag fail for CMD_LOCK! \n");
        return -1;
    }
    // Any value other than exactly "yes", including a missing variable, answers 0.
    const bool off = env_is("disable_aaa", "yes");
    ::ioctl(fd, kVardaUnlock, 0);
    reply_value(msg, off ? 1 : 0);
    return 0;
}

int ClearNoLogInFlag(int fd, pdtif_msg *)
{
    if (::ioctl(fd, kVardaLock, 0) != 0) {
        BOOTIF_ERR("ClearNoLogInFlag fail for CMD_LOCK! \n");
        return -1;
    }
    // Only the set is done under the lock; the save runs after unlocking. No reply is written, and
    // msg is never used.
    int r = SetEnv("disable_aaa", "no");
    ::ioctl(fd, kVardaUnlock, 0);
    if (r != 0) {
        BOOTIF_ERR("ClearNoLogInFlag fail for SetEnv, iRet = 0x%x \n", static_cast<unsigned>(r));
        return -1;
    }
    r = SaveEnv();
    if (r != 0) {
        BOOTIF_ERR("ClearNoLogInFlag fail for SaveEnv, iRet = 0x%x \n", static_cast<unsigned>(r));
        return -1;
    }
    return 0;
}

// ---- Other flags ----

int GetV1tov2TimeFlag(int, pdtif_msg *msg)
{
    if (msg == nullptr) {
        BOOTIF_ERR("GetV1tov2TimeFlag input ptr is NULL \n");
        return -1;
    }
    // Only the exact value "1" answers 1; any other value, or a missing variable, answers 0.
    reply_value(msg, env_is("v1tov2_time_flag", "1") ? 1 : 0);
    return 0;
}

// Writes no reply; the result is 0 or -1 from set_and_save.
int ClearV1tov2TimeFlag(int, pdtif_msg *) { return set_and_save("v1tov2_time_flag", "0"); }

int SetTm238Freq(int, pdtif_msg *msg)
{
    if (msg == nullptr)
        return -1;
    std::array<char, 64> text{};
    // Formats the first four words of the message data.
    const int n = std::snprintf(text.data(), text.size(), kTm238Format, word_at(msg, 0), word_at(msg, 1),
                                word_at(msg, 2), word_at(msg, 3));
    // A negative result or one that would not fit counts as failure, so a truncated text is never
    // stored.
    if (n < 0 || static_cast<std::size_t>(n) >= text.size())
        return -1;
    return set_and_save("tm238freq", text.data());
}

int GetTm238Freq(int, pdtif_msg *msg)
{
    if (msg == nullptr)
        return -1;
    EnvValue buf;
    if (get_env_value("tm238freq", buf) != 0)
        return -1;
    std::array<unsigned, 4> w{};
    // All four fields must parse; otherwise -1 is returned and the message is left untouched.
    if (std::sscanf(buf.data(), kTm238Format, &w[0], &w[1], &w[2], &w[3]) != 4)
        return -1;
    for (std::size_t i = 0; i < w.size(); ++i)
        put_word(msg, i, w[i]);
    // Four words, 4 bytes each.
    msg->length = 16;
    return 0;
}

int GetBoardProductType(int, pdtif_msg *msg)
{
    if (msg == nullptr)
        return -1;
    EnvValue buf;
    long value = 0;
    // Base 0 accepts decimal, 0x-prefixed hex and 0-prefixed octal, so "0x10" gives 16. A missing
    // or empty variable gives 0.
    if (get_env_value("product_service_type", buf) == 0 && buf[0] != 0)
        value = std::strtol(buf.data(), nullptr, 0);
    // Truncated to 32 bits before it is logged and replied.
    const auto word = static_cast<int32_t>(value);
    BOOTIF_ERR("GetBoardProductType is %d\n", word);
    put_word(msg, 0, static_cast<uint32_t>(word));
    return 0;
}

// Messages of this command carry no prefix.
int pkgpool_preload_path_set(int, pdtif_msg *msg)
{
    if (msg == nullptr)
        return -1;
    // Set first, as every later path writes one status word: 0 on success, 1 on failure.
    msg->length = 4;
    const char *path = input_text(msg);
    int r;
    // An empty path clears the variable instead of setting it.
    if (path[0] != 0) {
        syslog(LOG_ERR, "set pkg pool preload path to %s.", path);
        r = SetEnv("PKG_POOL_PRELOAD", path);
    } else {
        syslog(LOG_ERR, "clear pkg pool preload path.");
        r = ClrEnv("PKG_POOL_PRELOAD");
    }
    if (r != 0) {
        syslog(LOG_ERR, "set pkg pool preload path env fail, ret = 0x%x", static_cast<unsigned>(r));
        put_word(msg, 0, 1);
        return -1;
    }
    r = SaveEnv();
    if (r != 0) {
        syslog(LOG_ERR, "save pkg pool preload path env fail, ret = 0x%x", static_cast<unsigned>(r));
        put_word(msg, 0, 1);
        return -1;
    }
    put_word(msg, 0, 0);
    return 0;
}

int UpdateStartFlag(int, pdtif_msg *msg)
{
    if (msg == nullptr)
        return -1;
    // Unlike the environment wrappers, a missing backend slot here still replies with status 1.
    if (g_fun_list_intf.update_start_flag == nullptr) {
        BOOTIF_ERR("UpdateStartFlag is not init\n");
        reply_status(msg, false);
        return -1;
    }
    BOOTIF_INFO("UpdateStartFlag start!\n");
    if (g_fun_list_intf.update_start_flag() != 0) {
        BOOTIF_ERR("UpdateStartFlag  fail! \n");
        reply_status(msg, false);
        return -1;
    }
    BOOTIF_INFO("UpdateStartFlag success! \n");
    reply_status(msg, true);
    return 0;
}

}  // extern "C"
