// MTD lookups over /proc/mtd for the product software and the kernel menu.
#include <varda/log.h>
#include <varda/mtd_lookup.h>

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../platform/raii.h"
#include "../storage/proc_mtd.h"

namespace {

constexpr dc_log_id kMtdLog = 0x2810001;
constexpr int kNullPointer = 0x2810001;
constexpr int kNoneFound = 0x2810004;
constexpr int kOpenFailed = 0x2810007;
constexpr int kInfoFailed = 0x281005f;

}  // namespace

extern "C" {

// Gives the MTD number of the first /proc/mtd line that contains `pattern` and has a number that
// parses; the callback answers true to stop the walk there. It returns 1 on a null argument, -1
// when the file cannot be opened, -2 when it holds no lines and -3 when no line matched, and
// leaves *mtd alone on every failure.
int aging_get_mtdnum_from_str(const char *pattern, uint32_t *mtd)
{
    if (pattern == nullptr || mtd == nullptr) {
        dc_log_msg(DC_LOG_ERROR, "str/mtdnum is null pointer!\r\n");
        return 1;
    }
    bool found = false;
    const auto walk = varda::walk_proc_mtd([&](const char *line) {
        unsigned n = 0;
        // A line that holds the pattern but whose number does not parse is passed over and does
        // not end the search.
        if (std::strstr(line, pattern) == nullptr || !varda::proc_mtd_number(line, &n))
            return false;
        *mtd = n;
        found = true;
        return true;
    });
    if (walk == varda::ProcMtdWalk::kNoFile) {
        std::printf("open fail\n");
        return -1;
    }
    if (walk == varda::ProcMtdWalk::kEmpty)
        return -2;
    return found ? 0 : -3;
}

// Counts from the first line that contains `pattern` to the end, because once `lines` is non-zero
// every later line counts, match or not. For lines A, B (match), C, D the count is 3; with no
// match it is 0 and the call still succeeds.
int aging_get_mtdcount_from_str(const char *pattern, uint32_t *count)
{
    if (pattern == nullptr || count == nullptr) {
        dc_log_msg(DC_LOG_ERROR, "str/count is null pointer!\r\n");
        return 1;
    }
    uint32_t lines = 0;
    const auto walk = varda::walk_proc_mtd([&](const char *line) {
        if (lines > 0 || std::strstr(line, pattern) != nullptr)
            ++lines;
        return false;
    });
    if (walk == varda::ProcMtdWalk::kNoFile) {
        std::printf("open fail\n");
        return -1;
    }
    if (walk == varda::ProcMtdWalk::kEmpty)
        return -2;
    *count = lines;
    return 0;
}

// Opens /dev/mtdN for each numbered line, asks the driver for its info, and counts the devices of
// `type`, keeping the first one's number. An open or ioctl failure ends the walk and its code is
// returned even after matches; the outputs are written only on success.
int aging_get_mtdcount_from_type(uint8_t type, uint32_t *first, uint32_t *count)
{
    if (first == nullptr || count == nullptr) {
        dc_log_msg(kMtdLog, "param is NULL\n");
        return kNullPointer;
    }
    uint32_t matches = 0;
    uint32_t first_match = 0;
    int failure = 0;
    const auto walk = varda::walk_proc_mtd([&](const char *line) {
        unsigned n = 0;
        if (!varda::proc_mtd_number(line, &n))
            return false;
        const std::string path = "/dev/mtd" + std::to_string(n);
        const varda::Fd dev(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (!dev.ok()) {
            dc_log_msg(kMtdLog, "open mtd[%s] fail\n", path.c_str());
            failure = kOpenFailed;
            return true;
        }
        mtd_info_user info{};
        const int rc = ioctl(dev.get(), MEMGETINFO, &info);
        if (rc != 0) {
            dc_log_msg(kMtdLog, "<%s> ioctl<%d> ret<%d>\n", path.c_str(), static_cast<int>(MEMGETINFO), rc);
            failure = kInfoFailed;
            return true;
        }
        // The post-increment sets first_match only on the first hit: with mtd2 and mtd5 of the
        // type, *first is 2 and *count is 2.
        if (info.type == type && matches++ == 0)
            first_match = n;
        return false;
    });
    if (walk == varda::ProcMtdWalk::kNoFile) {
        dc_log_msg(kMtdLog, "open proc mtd fail\n");
        return kOpenFailed;
    }
    if (walk == varda::ProcMtdWalk::kEmpty) {
        dc_log_msg(kMtdLog, "fgets fail\n");
        return kNoneFound;
    }
    if (failure != 0)
        return failure;
    if (matches == 0)
        return kNoneFound;
    *first = first_match;
    *count = matches;
    return 0;
}

}  // extern "C"
