// MTD partitions by name: each call packs the name, offset and buffer into
// a request of the board's /dev/nb_mtd driver, which does the flash work.
#include <varda/log.h>
#include <varda/mtd_name.h>
#include <varda/os.h>

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace {

// Returned for a null argument. The two log ids set the level of each message through Outcome.
constexpr int kBadParam = 0x2800001;
constexpr dc_log_id kLogError = 0x2800001;
constexpr dc_log_id kLogInfo = 0x2800003;

// The driver's records: every field in the caller's word size, so 32 bits on
// the board; the request numbers carry the record sizes.
struct EraseReq {
    const char *part_name;
    // name_len counts the terminating zero, so the driver receives the name with its end marker.
    uint32_t name_len;
    uint32_t offset;
    uint32_t len;
};
struct WriteReq {
    const char *part_name;
    uint32_t name_len;
    uint32_t offset;
    const void *buf;
    uint32_t len;
    uint32_t flag;
};
struct ReadReq {
    const char *part_name;
    uint32_t name_len;
    uint32_t offset;
    void *buf;
    uint32_t len;
};
constexpr uint32_t kEraseReq = _IOW('M', 2, EraseReq);
constexpr uint32_t kWriteReq = _IOW('M', 3, WriteReq);
constexpr uint32_t kReadReq = _IOW('M', 4, ReadReq);
// On 32-bit builds, the request numbers must equal the driver's. Because _IOW packs each record's
// size into the number, a changed field layout fails to compile here.
static_assert(sizeof(void *) != 4 || (kEraseReq == 0x40104D02u && kWriteReq == 0x40184D03u && kReadReq == 0x40144D04u));

// Log levels for each operation: open_log for a failed open, and result_log for the ioctl's
// outcome, success or failure.
struct Outcome {
    const char *verb;
    dc_log_id open_log;
    dc_log_id result_log;
};
constexpr Outcome kErase{"Erase", kLogError, kLogInfo};
constexpr Outcome kWrite{"Write", kLogInfo, kLogInfo};
constexpr Outcome kRead{"Read", kLogError, kLogError};

uint32_t name_len(const char *name) { return static_cast<uint32_t>(std::strlen(name) + 1); }

// Opens the node, sends the request, logs the outcome, closes.
template <class Req>
int send(const Outcome &what, const char *part_name, uint32_t request, Req &req)
{
    // The node is opened read-write with O_NOFOLLOW on each call. A failed open returns
    // DC_MTD_NB_OPEN_FAILED without sending a request.
    const int fd = dc_open2(DC_MTD_NB_NODE, O_RDWR | O_NOFOLLOW);
    if (fd < 0) {
        dc_log_msg(what.open_log, "Open %s failed, errno=%d\n", DC_MTD_NB_NODE, errno);
        return DC_MTD_NB_OPEN_FAILED;
    }
    // The record is passed by address and its pointers go to the driver as they are, so the name
    // and buffer must stay valid for the call.
    const int r = dc_ioctl3(fd, request, &req);
    if (r < 0)
        dc_log_msg(what.result_log, "%s %s failed with %d\n", what.verb, part_name, errno);
    else
        dc_log_msg(what.result_log, "%s %s success\n", what.verb, part_name);
    dc_close(fd);
    // The ioctl's result is returned unchanged, with errno already logged on failure. The node is
    // closed either way.
    return r;
}

// Returns true, and logs an error, when either pointer is null. Callers with only one pointer to
// check pass it twice.
bool null_param(const void *a, const void *b)
{
    if (a != nullptr && b != nullptr)
        return false;
    dc_log_msg(kLogError, "param is NULL\n");
    return true;
}

}  // namespace

extern "C" {

int dc_mtd_erase(const char *part_name, uint32_t offset, uint32_t len)
{
    // Only the name is checked, since erase has no buffer.
    if (null_param(part_name, part_name))
        return kBadParam;
    EraseReq req{part_name, name_len(part_name), offset, len};
    return send(kErase, part_name, kEraseReq, req);
}

int dc_mtd_write_buf_ext(const char *part_name, uint32_t offset, const void *buf, uint32_t len, uint32_t flag)
{
    if (null_param(part_name, buf))
        return kBadParam;
    WriteReq req{part_name, name_len(part_name), offset, buf, len, flag};
    return send(kWrite, part_name, kWriteReq, req);
}

int dc_mtd_write_buf(const char *part_name, uint32_t offset, const void *buf, uint32_t len)
{
    // The plain write always sends flag 1 to the driver.
    return dc_mtd_write_buf_ext(part_name, offset, buf, len, 1);
}

int dc_mtd_update_buf(const char *part_name, uint32_t offset, const void *buf, uint32_t len)
{
    // The same check runs again inside dc_mtd_write_buf, so this call behaves like
    // dc_mtd_write_buf.
    if (null_param(part_name, buf))
        return kBadParam;
    return dc_mtd_write_buf(part_name, offset, buf, len);
}

int dc_mtd_read_buf(const char *part_name, uint32_t offset, void *buf, uint32_t len)
{
    // Only the name is checked here; buf goes to the driver as given.
    if (null_param(part_name, part_name))
        return kBadParam;
    ReadReq req{part_name, name_len(part_name), offset, buf, len};
    return send(kRead, part_name, kReadReq, req);
}

}  // extern "C"
