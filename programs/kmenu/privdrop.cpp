// Leaving root for the service account while keeping a fixed set of
// capabilities, raised as ambient ones so that the commands kmenu starts
// hold them too.
#include "kmenu.h"

#include "../../lib/platform/own_file.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kLookupError = 0xfe;
constexpr int kNoAccount = 0xfd;

// The capabilities this process may still hold at all.  A set asked for
// beyond it cannot be granted, so it is left out rather than failing the
// whole change (on the board the bounding set is full).
uint64_t bounding_set()
{
    uint64_t set = 0;
    for (int cap = 0; cap < 64; ++cap)
        if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1)
            set |= uint64_t{1} << cap;
    return set;
}

}  // namespace

extern "C" {

int nonroot_account_switch(const char *account)
{
    passwd pw{};
    passwd *found = nullptr;
    std::array<char, 128> strings{};
    const int rc = getpwnam_r(account, &pw, strings.data(), strings.size(), &found);
    if (rc != 0 || found == nullptr) {
        std::printf("[change account] get uidgid by account %s fail, 0x%x.", account,
                    rc != 0 ? kLookupError : kNoAccount);
        return -1;
    }
    if (initgroups(account, pw.pw_gid) != 0 || setgid(pw.pw_gid) != 0 || setuid(pw.pw_uid) != 0)
        return -1;
    return 0;
}

int sdk_set_nonroot_usr_with_cap(const char *account, uint64_t permitted, uint64_t inheritable, uint64_t effective,
                                 uint64_t ambient)
{
    if (account == nullptr) {
        std::printf("[set usr with cap] input ptr is NULL. ");
        return -1;
    }
    std::array<char, 64> name{};
    if (const int n = std::snprintf(name.data(), name.size(), "%s", account); n < 0)
        return n;
    if (std::strcmp(name.data(), "root") == 0)
        return 0;
    // The folder of the locks the account shares with root's processes:
    // only root makes it, so it is made while we are root still.
    if (const int folder = geteuid() == 0 ? varda::open_lock_folder(varda::kSharedWithPlatform) : -1; folder >= 0)
        close(folder);
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || nonroot_account_switch(name.data()) != 0) {
        std::printf("[set usr with cap] pid %d init authority %s fail.", static_cast<int>(getpid()), name.data());
        nonroot_account_switch("root");
        return -1;
    }
    const uint64_t allowed = bounding_set();
    permitted &= allowed;
    inheritable &= allowed;
    effective &= allowed;
    ambient &= allowed;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {
        {static_cast<uint32_t>(effective), static_cast<uint32_t>(permitted), static_cast<uint32_t>(inheritable)},
        {static_cast<uint32_t>(effective >> 32), static_cast<uint32_t>(permitted >> 32),
         static_cast<uint32_t>(inheritable >> 32)},
    };
    if (syscall(SYS_capset, &header, data) != 0) {
        std::printf("[init cap] pid %d set cap fail, err is %d.", static_cast<int>(getpid()), errno);
        return -1;
    }
    for (int cap = 0; cap < 64; ++cap)
        if ((ambient >> cap) & 1)
            prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0);
    umask(0007);
    return 0;
}

}  // extern "C"
