// Small services of the SoC driver nodes: network RTC, junction temperature,
// die id, SerDes low-power mode, CMS root certificate and GE link status.
#include <varda/log.h>
#include <varda/os.h>
#include <varda/soc.h>

#include <brakset.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>

#include "soc_node.h"

using varda::soc::kSysctlPath;
using varda::soc::ProcessFd;
using varda::soc::ScopedFd;

extern "C" {
// These descriptors are shared with other code: -1 while closed. The die id and certificate paths
// open them for one request and close them afterwards.
int g_dieid_fd = -1;
int g_bt_fd = -1;
}

namespace {

constexpr dc_log_id kLogError = 1;

// code puts a reason under a class. error_id and info_id put the log level where the reason goes,
// to make log ids of the same class.
constexpr dc_errcode code(uint32_t cls, uint32_t reason) { return DC_ERRCODE(cls, 0, reason); }
constexpr dc_log_id error_id(uint32_t cls) { return code(cls, DC_LOG_ERROR); }
constexpr dc_log_id info_id(uint32_t cls) { return code(cls, DC_LOG_INFO); }
constexpr int as_int(dc_errcode c) { return static_cast<int>(c); }

// ---- Network RTC ----

constexpr uint32_t kNetRtcClass = 0x45;
constexpr uint32_t kNetRtcInit = 0xFF010000;
constexpr uint32_t kNetRtcClock = 0xFF010001;
constexpr const char *kNetRtcPath = "/dev/net_rtc";

// The node is opened for each request and closed when fd leaves scope. An open failure and an
// ioctl failure each return their own code of class kNetRtcClass; an ioctl failure's own result is
// only logged.
int net_rtc_request(uint32_t cmd, void *arg)
{
    ScopedFd fd(dc_open2(kNetRtcPath, O_RDWR | O_NOFOLLOW));
    if (!fd.ok()) {
        dc_log_msg(error_id(kNetRtcClass), "dc_open2 %s error, errno(%d)\n", kNetRtcPath, errno);
        return as_int(code(kNetRtcClass, 0x0D));
    }
    int rc = dc_ioctl3(fd.get(), cmd, arg);
    if (rc != 0) {
        dc_log_msg(error_id(kNetRtcClass), "dc_ioctl3 error:%d\n", rc);
        return as_int(code(kNetRtcClass, 0x5F));
    }
    return 0;
}

// ---- Die id ----

constexpr uint32_t kDieIdClass = 0x41;
constexpr uint32_t kDieIdGet = 0xFF010006;

// 136 bytes: selector and count, then 32 reply words from offset 8, as the static_assert fixes.
struct DieIdReq {
    uint32_t selector;
    uint32_t count;
    uint32_t words[DC_DIEID_WORDS];
};
static_assert(sizeof(DieIdReq) == 136 && offsetof(DieIdReq, words) == 8);

// Closes the shared descriptor; a failed close keeps it.
void dieid_close()
{
    // After a failed close g_dieid_fd stays set, so the next dc_dieid_get_info reuses it rather
    // than opening again.
    int rc = dc_close(g_dieid_fd);
    if (rc == 0) {
        g_dieid_fd = -1;
        return;
    }
    dc_log_msg(error_id(kDieIdClass), "close %s error,ret %d!\n", kSysctlPath, rc);
    dc_log_msg(error_id(kDieIdClass), "dieid fd uninit error!\n");
}

// Copies the reply's words after the count; the count comes from the driver,
// so the copy is bounded by the 32 words of the reply.
int dieid_copy(const DieIdReq &req, uint32_t *out)
{
    // out holds DC_DIEID_WORDS + 1 words: the count first, then the words. The product is taken in
    // 64 bits so it cannot wrap. For example, count 5 copies 20 bytes, while count 40 asks for 160
    // bytes, more than the 128-byte bound, so memcpy_s refuses and its code is returned.
    out[0] = req.count;
    const uint64_t bytes = uint64_t{req.count} * sizeof req.words[0];
    const auto count = static_cast<std::size_t>(std::min<uint64_t>(bytes, SIZE_MAX));
    int rc = memcpy_s(out + 1, sizeof req.words, req.words, count);
    if (rc != EOK)
        dc_log_msg(error_id(kDieIdClass), "memcpy_s error!\n");
    return rc;
}

// ---- SerDes low-power mode ----

constexpr uint32_t kSdsClass = 0x2D;
// Set and get use the same record. Valid macros are 0 to 1 and valid lanes are 0 to 3.
constexpr uint32_t kSdsSet = 0xFF010002;
constexpr uint32_t kSdsGet = 0xFF010003;
constexpr uint32_t kSdsMacroMax = 1;
constexpr uint32_t kSdsLaneMax = 3;

struct SdsLowPowerReq {
    uint32_t macro;
    uint32_t lane;
    uint32_t enable;
};
static_assert(sizeof(SdsLowPowerReq) == 12);

// This system-control descriptor is opened read-only on first use and kept for the process, shared
// by the set and the get.
ProcessFd g_sds_node{kSysctlPath, O_RDONLY | O_NOFOLLOW};

// 0 when macro and lane are in range and the node is open, else the code.
int sds_prepare(uint32_t macro, uint32_t lane)
{
    if (macro > kSdsMacroMax || lane > kSdsLaneMax) {
        dc_log_msg(error_id(kSdsClass), "para error(%d,%d)\n", static_cast<int>(macro), static_cast<int>(lane));
        return as_int(code(kSdsClass, DC_REASON_BAD_PARAM));
    }
    // get() leaves errno from the failed open, and that errno is logged here.
    if (g_sds_node.get() < 0) {
        dc_log_msg(error_id(kSdsClass), "open /dev/vexo_sysctl0 fail errno<%d>\n", errno);
        return as_int(code(kSdsClass, DC_REASON_OPEN));
    }
    return 0;
}

// ---- CMS root certificate ----

constexpr uint32_t kCertClass = 0x46;
constexpr uint32_t kCertLen = 0xFF01000C;
constexpr uint32_t kCertGet = 0xFF01000D;

int cert_open()
{
    // An already-open descriptor is reused. This happens only when an earlier call left it set.
    if (g_bt_fd >= 0) {
        dc_log_msg(info_id(kCertClass), "init had ok\n");
        return 0;
    }
    g_bt_fd = dc_open2(kSysctlPath, O_RDWR | O_NOFOLLOW);
    if (g_bt_fd < 0) {
        g_bt_fd = -1;
        dc_log_msg(error_id(kCertClass), "open /dev/vexo_sysctl0 fail\n");
        return as_int(code(kCertClass, DC_REASON_OPEN));
    }
    return 0;
}

void cert_close()
{
    if (g_bt_fd < 0)
        return;
    // Unlike dieid_close, the descriptor is reset to -1 even when the close fails.
    int rc = dc_close(g_bt_fd);
    g_bt_fd = -1;
    if (rc != 0) {
        dc_log_msg(error_id(kCertClass), "close %s error,ret %d!\n", kSysctlPath, rc);
        dc_log_msg(error_id(kCertClass), "bt fd uninit error!\n");
    }
}

// Opens the node, issues one request and closes it again.
int cert_request(uint32_t cmd, void *arg)
{
    // Each certificate request opens the node, issues one ioctl and closes it again. Reading the
    // length and then the data therefore takes two opens.
    int rc = cert_open();
    if (rc != 0) {
        dc_log_msg(error_id(kCertClass), "fd init error![0x%x]\n", static_cast<unsigned>(rc));
        return rc;
    }
    rc = dc_ioctl3(g_bt_fd, cmd, arg);
    if (rc != 0)
        dc_log_msg(error_id(kCertClass), "get ioctl error![0x%x]\n", static_cast<unsigned>(rc));
    cert_close();
    return rc;
}

// ---- GE link status ----

constexpr uint32_t kGeLink = 0x4435;

struct GeLinkReq {
    uint32_t port;
    uint32_t status;
};
static_assert(sizeof(GeLinkReq) == 8);

ProcessFd g_misc_node{"/dev/cpu_misc", O_RDWR | O_NOFOLLOW};

}  // namespace

extern "C" {

int dc_net_rtc_init(uint32_t word0, uint32_t word1, uint32_t word2)
{
    // The three words go to the driver as one array.
    std::array<uint32_t, 3> words{word0, word1, word2};
    return net_rtc_request(kNetRtcInit, words.data());
}

int dc_net_rtc_set_clk(uint32_t clock) { return net_rtc_request(kNetRtcClock, &clock); }

int dc_get_cpu_junction_temperature(void *buf)
{
    // Returns 1 for a null buffer and 7 when the node fails to open; otherwise it returns the
    // ioctl result. The descriptor closes on return.
    if (buf == nullptr)
        return 1;
    ScopedFd fd(dc_open2(kSysctlPath, O_RDONLY | O_NOFOLLOW));
    if (!fd.ok()) {
        dc_log_msg(kLogError, "open /dev/vexo_sysctl0 fail errno<%d>\n", errno);
        return 7;
    }
    // The reply goes straight into buf, so buf must be as large as the driver's reply.
    return dc_ioctl3(fd.get(), 0xFF010005, buf);
}

int dc_dieid_get_info(uint32_t selector, uint32_t out[DC_DIEID_WORDS + 1])
{
    // The record is zeroed, so count and words start at 0 before the driver fills them.
    DieIdReq req{};
    if (out == nullptr) {
        dc_log_msg(error_id(kDieIdClass), "para is null\n");
        return 1;
    }
    // The descriptor is found open only when an earlier close failed.
    if (g_dieid_fd >= 0) {
        dc_log_msg(info_id(kDieIdClass), "init had ok\n");
    } else {
        g_dieid_fd = dc_open2(kSysctlPath, O_RDONLY | O_NOFOLLOW);
        if (g_dieid_fd < 0) {
            g_dieid_fd = -1;
            const dc_errcode rc = code(kDieIdClass, DC_REASON_OPEN);
            dc_log_msg(error_id(kDieIdClass), "open /dev/vexo_sysctl0 fail\n");
            dc_log_msg(error_id(kDieIdClass), "fd init error![0x%x]\n", rc);
            return as_int(rc);
        }
    }
    req.selector = selector;
    // On an ioctl failure the result is only logged and returned; out is not touched.
    int rc = dc_ioctl3(g_dieid_fd, kDieIdGet, &req);
    if (rc != 0)
        dc_log_msg(error_id(kDieIdClass), "get ioctl error![0x%x]\n", static_cast<unsigned>(rc));
    else
        rc = dieid_copy(req, out);
    // The descriptor is closed after every attempt, whether it succeeded or not.
    dieid_close();
    return rc;
}

int dc_set_zq5102_sds_low_power_mode(uint32_t macro, uint32_t lane, uint32_t enable)
{
    if (int rc = sds_prepare(macro, lane); rc != 0)
        return rc;
    SdsLowPowerReq req{macro, lane, enable};
    // sds_prepare has already opened the node, so its descriptor is used directly. Only a negative
    // result counts as failure.
    if (dc_ioctl3(g_sds_node.fd, kSdsSet, &req) < 0) {
        dc_log_msg(error_id(kSdsClass), "ioctl fail(%d)\n", errno);
        return as_int(code(kSdsClass, 0x09));
    }
    return 0;
}

int dc_get_zq5102_sds_low_power_mode(uint32_t macro, uint32_t lane, uint32_t *enable)
{
    if (enable == nullptr) {
        dc_log_msg(error_id(kSdsClass), "enable is null pointer!\r\n");
        return as_int(code(kSdsClass, DC_REASON_BAD_PARAM));
    }
    if (int rc = sds_prepare(macro, lane); rc != 0)
        return rc;
    // The driver fills enable, and it is copied out only on success.
    SdsLowPowerReq req{macro, lane, 0};
    if (dc_ioctl3(g_sds_node.fd, kSdsGet, &req) < 0) {
        dc_log_msg(error_id(kSdsClass), "ioctl fail(%d)\n", errno);
        return as_int(code(kSdsClass, 0x08));
    }
    *enable = req.enable;
    return 0;
}

int nb_get_cms_root_cert_len(uint32_t *length)
{
    if (length == nullptr) {
        dc_log_msg(error_id(kCertClass), "para is null\n");
        return as_int(code(kCertClass, DC_REASON_BAD_PARAM));
    }
    uint32_t len = 0;
    // length is written only when the request succeeds.
    int rc = cert_request(kCertLen, &len);
    if (rc == 0)
        *length = len;
    return rc;
}

int nb_get_cms_root_cert_info(char *buf, uint32_t len)
{
    if (buf == nullptr) {
        dc_log_msg(error_id(kCertClass), "para is null\n");
        return as_int(code(kCertClass, DC_REASON_BAD_PARAM));
    }
    uint32_t cert_len = 0;
    // The length is asked for again on every call and is not cached.
    int rc = nb_get_cms_root_cert_len(&cert_len);
    if (rc != 0) {
        dc_log_msg(error_id(kCertClass), "get ioctl error![0x%x]\n", static_cast<unsigned>(rc));
        return rc;
    }
    // The driver writes the whole certificate: it must fit.
    if (len < cert_len) {
        dc_log_msg(error_id(kCertClass), "buf len(%u) is less than cert len(%u)\n", len, cert_len);
        return as_int(code(kCertClass, DC_REASON_BAD_PARAM));
    }
    // On failure buf[0] is set to '\0', so the caller is left with an empty string.
    rc = cert_request(kCertGet, buf);
    if (rc != 0)
        buf[0] = '\0';
    return rc;
}

int dc_get_ge_link_status(uint32_t port, uint32_t *status)
{
    if (status == nullptr) {
        dc_log_msg(kLogError, "status NULL\r\n");
        return -1;
    }
    // Ports 0 through DC_GE_PORT_MAX inclusive are accepted.
    if (port > DC_GE_PORT_MAX) {
        dc_log_msg(kLogError, "num[0x%x] error\n", port);
        return -1;
    }
    int fd = g_misc_node.get();
    if (fd < 0) {
        dc_log_msg(kLogError, "open /dev/cpu_misc fail errno<%d>\n", errno);
        // Class 0x3F is the same value soc.cpp uses as kCpuClass.
        return as_int(code(0x3F, DC_REASON_OPEN));
    }
    GeLinkReq req{port, 0};
    // A nonzero ioctl result is returned unchanged, and status is written only on success.
    int rc = dc_ioctl3(fd, kGeLink, &req);
    if (rc != 0) {
        dc_log_msg(kLogError, "get ge[0x%x] link error[%d], errno<%d>\n", port, rc, errno);
        return rc;
    }
    *status = req.status;
    return 0;
}

}  // extern "C"
