// SoC queries over the system-control node, the CPU resource table, and the
// CPU diagnostic (DFX) and FMEA reads.
#include <varda/log.h>
#include <varda/os.h>
#include <varda/sbprov.h>
#include <varda/soc.h>

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "soc_node.h"

using varda::soc::CachedWord;
using varda::soc::kSysctlPath;
using varda::soc::open_sysctl;
using varda::soc::ProcessFd;
using varda::soc::ScopedFd;
using varda::soc::slot;

extern "C" {
const cpu_resource_info *g_dc_cpu_resource = nullptr;
uint32_t g_dc_cpu = 0;
}

namespace {

// Log id 1, the same id open_sysctl in soc_node.h logs under; diag_fd reports a diagnostic node
// that fails to open with it.
constexpr dc_log_id kLogError = 1;
constexpr uint32_t kCpuClass = 0x3F;
// Both codes carry class kCpuClass and are handed back cast to int. kBadParam is returned before
// any request is made, for null pointers or a length not above zero. kOpenFailed is returned when
// a diagnostic node does not open.
constexpr dc_errcode kBadParam = DC_ERRCODE(kCpuClass, 0, DC_REASON_BAD_PARAM);
constexpr dc_errcode kOpenFailed = DC_ERRCODE(kCpuClass, 0, DC_REASON_OPEN);

// These are plain return values, not DC_ERRCODE words. dc_cpu_config returns 4 when no slot holds
// the key. dc_cpu_reg_resource returns 1 for a null record or key 0, and 2 when every slot is
// taken by another key.
constexpr int kConfigNoKey = 4;
constexpr int kRegBadParam = 1;
constexpr int kRegTableFull = 2;

// System-control requests.
constexpr uint32_t kSramOffset = 0xFF010007;
constexpr uint32_t kSecBoot = 0xFF010008;
constexpr uint32_t kRealSecBoot = 0xFF010009;
constexpr uint32_t kVersion = 0xFF01000E;
constexpr uint32_t kVersionExt = 0xFF010010;

// ---- System-control queries ----

CachedWord g_sec_boot{kSecBoot};
// Each CachedWord asks the system-control node once. A failed open is not kept, so the next call
// tries again. A failed ioctl keeps 0 for the life of the process.
CachedWord g_real_sec_boot{kRealSecBoot};
CachedWord g_sram_offset{kSramOffset};

// ---- CPU resource table ----

struct ResourceSlot {
    // Key 0 with a null record marks a free slot.
    uint32_t key;
    const cpu_resource_info *record;
};

constexpr cpu_resource_info kZq5105{"zq5105", 0xF0000000, 0xF3017000, 0xF302C000, 0x5000};
constexpr cpu_resource_info kZq5102{"zq5102", 0x2FF00000, 0x20009000, 0x18020000, 0x4000};
constexpr cpu_resource_info kZq5103{"zq5103", 0xF6E18000, 0xF0110000, 0xF030C000, 0x1000};
constexpr cpu_resource_info kZq5210{"zq5210", 0x81000000, 0, 0, 0x5000};
constexpr cpu_resource_info kTm2356{"tm2356", 0x106F8000, 0, 0, 0x5000};

// Five slots are filled here. If DC_CPU_RESOURCE_SLOTS is larger, the rest are value-initialised
// to key 0 and a null record, which dc_cpu_reg_resource takes as free.
std::array<ResourceSlot, DC_CPU_RESOURCE_SLOTS> g_resources{{
    {5105, &kZq5105},
    {5102, &kZq5102},
    {5103, &kZq5103},
    {5210, &kZq5210},
    {2356, &kTm2356},
}};

// ---- DFX and FMEA requests ----

// The request size sits in bits 29-16 of these numbers.
constexpr uint32_t request_size(uint32_t cmd) { return (cmd >> 16) & 0x3FFF; }

// Traced through request_size: kDfxRead gives (0x8018 & 0x3FFF) = 24 bytes, kDfxCmdRead 32 and
// kFmeaExtRead 40. The static_asserts below hold each record to its number.
constexpr uint32_t kDfxRead = 0x80184300;
constexpr uint32_t kDfxCmdRead = 0x80204400;
constexpr uint32_t kFmeaParam = 0x80184500;
constexpr uint32_t kFmeaRead = 0x80184600;
constexpr uint32_t kFmeaExtRead = 0x80284700;

// a and b are passed through unchanged. The caller's buffer goes in as a 64-bit slot at offset 8,
// and its length at offset 16.
struct DfxReadReq {
    uint32_t a;
    uint32_t b;
    uint64_t buffer;
    uint32_t length;
    uint32_t reserved;
};
static_assert(sizeof(DfxReadReq) == request_size(kDfxRead));
static_assert(offsetof(DfxReadReq, buffer) == 8 && offsetof(DfxReadReq, length) == 16);

// The command pointer also travels as a 64-bit slot, at offset 0, ahead of b.
struct DfxCmdReadReq {
    uint64_t command;
    uint32_t b;
    uint32_t reserved0;
    uint64_t buffer;
    uint32_t length;
    uint32_t reserved1;
};
static_assert(sizeof(DfxCmdReadReq) == request_size(kDfxCmdRead));
static_assert(offsetof(DfxCmdReadReq, b) == 8 && offsetof(DfxCmdReadReq, buffer) == 16 &&
              offsetof(DfxCmdReadReq, length) == 24);

// The driver fills value and value2, which fmea_read copies out only after a zero result.
struct FmeaReq {
    uint32_t a;
    uint32_t b;
    uint64_t value;
    uint32_t value2;
    uint32_t reserved;
};
static_assert(sizeof(FmeaReq) == request_size(kFmeaRead));
static_assert(offsetof(FmeaReq, value) == 8 && offsetof(FmeaReq, value2) == 16);

// The head comes first, so fmea_read can read the two values from req.head. The extra buffer sits
// at 24 and its length at 32.
struct FmeaExtReq {
    FmeaReq head;
    uint64_t buffer;
    uint32_t length;
    uint32_t reserved;
};
static_assert(sizeof(FmeaExtReq) == request_size(kFmeaExtRead));
static_assert(offsetof(FmeaExtReq, buffer) == 24 && offsetof(FmeaExtReq, length) == 32);

// The parameter request carries no record type of its own, so the caller's record must be this
// size, 24 bytes.
constexpr uint32_t kFmeaParamSize = request_size(kFmeaParam);

// These nodes are opened on first use and stay open for the process. O_NOFOLLOW refuses a symbolic
// link at the node's name.
ProcessFd g_dfx_node{"/dev/cpu_dfx_info0", O_RDWR | O_NOFOLLOW};
ProcessFd g_zq5105_fmea_node{"/dev/fmea_zq5105_info0", O_RDWR | O_NOFOLLOW};

// The node's descriptor, or -1 after logging the failed open.
int diag_fd(ProcessFd &node)
{
    int fd = node.get();
    if (fd < 0)
        dc_log_msg(kLogError, "open %s fail errno<%d>\n", node.path, errno);
    return fd;
}

// Issues one diagnostic request; 0, the open failure or the ioctl's result.
int diag_request(ProcessFd &node, uint32_t cmd, void *record)
{
    // The open failure is turned into kOpenFailed. Otherwise dc_ioctl3's result is passed through
    // unchanged, so 0 means success.
    int fd = diag_fd(node);
    if (fd < 0)
        return static_cast<int>(kOpenFailed);
    return dc_ioctl3(fd, cmd, record);
}

// FMEA reads share the head of their record and hand back its two values.
template <class Req>
int fmea_read(ProcessFd &node, uint32_t cmd, Req &req, FmeaReq &head, uint64_t *value, uint32_t *value2)
{
    // The outputs are checked before the node is opened, so a null pointer costs no request.
    if (value == nullptr || value2 == nullptr)
        return static_cast<int>(kBadParam);
    int rc = diag_request(node, cmd, &req);
    if (rc == 0) {
        *value = head.value;
        *value2 = head.value2;
    }
    return rc;
}

int fmea(ProcessFd &node, uint32_t a, uint32_t b, uint64_t *value, uint32_t *value2)
{
    // The same record serves as both the request and the head the values are read from.
    FmeaReq req{a, b, 0, 0, 0};
    return fmea_read(node, kFmeaRead, req, req, value, value2);
}

}  // namespace

extern "C" {

// Any nonzero word reads as 1. A failed query reads as 0, the same as secure boot being off.
int dc_cpu_is_sec_boot(void) { return g_sec_boot.get() != 0 ? 1 : 0; }

int dc_cpu_is_real_sec_boot(void) { return g_real_sec_boot.get() != 0 ? 1 : 0; }

uint32_t dc_cpu_get_qiv_sram_offset(void) { return g_sram_offset.get(); }

uint32_t dc_cpu_get_version(void)
{
    // This node is opened for this one request and closed when fd leaves scope; the version is not
    // cached.
    ScopedFd fd(open_sysctl(O_RDWR));
    // Both failures show as UINT32_MAX.
    if (!fd.ok())
        return UINT32_MAX;
    uint32_t version = 0;
    if (dc_ioctl3(fd.get(), kVersion, &version) != 0)
        return UINT32_MAX;
    return version;
}

int dc_cpu_get_version_ext(uint32_t *first, uint32_t *second)
{
    ScopedFd fd(open_sysctl(O_RDWR));
    if (!fd.ok())
        return -1;
    // Null outputs are skipped, and the outputs are written only when the request succeeds.
    std::array<uint32_t, 2> words{};
    if (dc_ioctl3(fd.get(), kVersionExt, words.data()) != 0)
        return -1;
    if (first != nullptr)
        *first = words[0];
    if (second != nullptr)
        *second = words[1];
    return 0;
}

int dc_cpu_config(uint32_t key)
{
    // The scan takes the first slot whose key matches and whose record is set. It sets both
    // globals together; a miss leaves them as they were.
    for (const ResourceSlot &s : g_resources) {
        if (s.key == key && s.record != nullptr) {
            g_dc_cpu_resource = s.record;
            g_dc_cpu = key;
            return 0;
        }
    }
    return kConfigNoKey;
}

int dc_cpu_reg_resource(uint32_t key, const cpu_resource_info *record)
{
    // Key 0 marks an empty slot; a record under it would be lost.
    if (record == nullptr || key == 0)
        return kRegBadParam;
    // The scan stops at the first slot that holds the key or is free. For example, registering
    // 5102 replaces slot 1's record in place, while a new key takes the first free slot after the
    // five filled ones.
    for (ResourceSlot &s : g_resources) {
        if (s.key == key || s.key == 0) {
            s = {key, record};
            return 0;
        }
    }
    dc_log_msg(DC_ERRCODE(kCpuClass, 0, DC_LOG_ERROR), "cpu resource table full, key %u not registered\n",
               key);
    return kRegTableFull;
}

int dc_dfx_cpu_get(uint32_t a, uint32_t b, void *buf, int32_t len)
{
    if (buf == nullptr || len <= 0)
        return static_cast<int>(kBadParam);
    // len is positive here, so the cast to uint32_t keeps its value.
    DfxReadReq req{a, b, slot(buf), static_cast<uint32_t>(len), 0};
    return diag_request(g_dfx_node, kDfxRead, &req);
}

int dc_dfx_cpu_cmd_get(const void *command, uint32_t b, void *buf, int32_t len)
{
    if (command == nullptr || buf == nullptr || len <= 0)
        return static_cast<int>(kBadParam);
    DfxCmdReadReq req{slot(command), b, 0, slot(buf), static_cast<uint32_t>(len), 0};
    return diag_request(g_dfx_node, kDfxCmdRead, &req);
}

int dc_dfx_cpu_fmea(uint32_t a, uint32_t b, uint64_t *value, uint32_t *value2)
{
    // dc_nb_cpu_dfx_fmea is the same call under another name.
    return fmea(g_dfx_node, a, b, value, value2);
}

int dc_nb_cpu_dfx_fmea(uint32_t a, uint32_t b, uint64_t *value, uint32_t *value2)
{
    return dc_dfx_cpu_fmea(a, b, value, value2);
}

int dc_zq5105_cpu_fmea(uint32_t a, uint32_t b, uint64_t *value, uint32_t *value2)
{
    // This is the same request as dc_dfx_cpu_fmea, sent to the zq5105 FMEA node instead of the DFX
    // node.
    return fmea(g_zq5105_fmea_node, a, b, value, value2);
}

int dc_nb_ext_cpu_dfx_fmea(uint32_t a, uint32_t b, uint64_t *value, uint32_t *value2, const void *buf,
                           uint32_t len)
{
    // a and b go in the head, which receives the two values; buf and len fill the trailing slot.
    FmeaExtReq req{{a, b, 0, 0, 0}, slot(buf), len, 0};
    return fmea_read(g_dfx_node, kFmeaExtRead, req, req.head, value, value2);
}

int dc_nb_get_cpu_fmea_param(void *record)
{
    static_assert(kFmeaParamSize == 24);
    if (record == nullptr)
        return static_cast<int>(kBadParam);
    return diag_request(g_dfx_node, kFmeaParam, record);
}

}  // extern "C"
