// Timing rings: one request per call on /dev/vexo_tring0, which is opened
// and closed around it.
#include <varda/log.h>
#include <varda/os.h>
#include <varda/tring.h>

#include "../platform/raii.h"

#include <fcntl.h>

#include <array>
#include <cstdint>
#include <cstdio>

namespace {

// request returns either these small ints or a dc_errcode cast to int, so callers must compare
// against both kinds.
constexpr int kNoNode = 13;
constexpr int kBadInput = 1;
constexpr dc_errcode kRange = DC_ERRCODE(DC_CLASS_TRING, 0, DC_REASON_BAD_PARAM);
constexpr dc_errcode kFailed = DC_ERRCODE(DC_CLASS_TRING, 0, 0x5F);
constexpr dc_log_id kLog = DC_ERRCODE(DC_CLASS_TRING, 0, 1);
constexpr dc_log_id kInfo = DC_ERRCODE(DC_CLASS_TRING, 0, 3);

// to_ticks multiplies by this and shifts right by 10. For example, 25 * 168750000 = 4218750000,
// and >> 10 gives 4119873.
constexpr uint64_t kTicksPerUnit = 168750000;
// 26 gives 4284667, over 0x400000 = 4194304, so 25 is the largest interval the setter accepts.
constexpr uint32_t kMaxTicks = 0x400000;

constexpr uint64_t to_ticks(uint32_t v) { return (static_cast<uint64_t>(v) * kTicksPerUnit) >> 10; }
// Because the +1 wraps in 32 bits, 0xFFFFFFFF maps to 0. For example, 4119873 + 1 = 4119874, times
// 1024 and divided by 168750000, gives 25.
constexpr uint32_t from_ticks(uint32_t ticks)
{
    // The sum is taken in 32 bits, as the driver's value was.
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<uint32_t>(ticks + 1)) * 1024 / kTicksPerUnit);
}
static_assert(to_ticks(25) == 4119873 && to_ticks(26) > kMaxTicks);
static_assert(from_ticks(4119873) == 25 && from_ticks(0) == 0);

varda::LoggedFd open_ring() { return varda::LoggedFd(dc_open2("/dev/vexo_tring0", O_RDWR | O_NOFOLLOW)); }

// Opens the node, sends one request and closes it again.  `cmd_ok` false
// refuses the request with the node open.
int request(uint32_t cmd, uint32_t *rec, bool cmd_ok = true)
{
    // The node is opened before the command is judged, so a missing node reports kNoNode even for
    // a refused command.
    varda::LoggedFd fd = open_ring();
    if (!fd.ok()) {
        dc_log_msg(kLog, "tring open fail\n");
        return kNoNode;
    }
    if (!cmd_ok) {
        dc_log_msg(kLog, "param cmd invalid fail cmd=0x%x\n", cmd);
        return kBadInput;
    }
    // Any ioctl failure becomes kFailed; the ioctl's own code is only logged.
    if (const int rc = dc_ioctl3(fd.get(), cmd, rec); rc != 0) {
        dc_log_msg(kLog, "dc_ioctl3 failed!lRet(%d)\n", rc);
        return static_cast<int>(kFailed);
    }
    return 0;
}

// One label per word of the nine-word record, printed in record order.
constexpr std::array<const char *, 9> kDumpLines{
    "tring_id :              0x%x\n", "tring_en :              0x%x\n", "tring_int_stat :        0x%x\n",
    "tring_bsize :           0x%x\n", "tring_csize :           0x%x\n", "tring_count :           0x%x\n",
    "tring_fsm_stat :        0x%x\n", "tring_cur_bucket :      0x%x\n", "tring_wr_poe_timeout_st:0x%x\n",
};

}  // namespace

extern "C" {

int dc_tring_updown_set(uint32_t id, uint32_t value)
{
    // The record is two words, the ring id and then the value.
    uint32_t rec[2] = {id, value};
    return request(DC_TRING_CMD_UPDOWN_SET, rec);
}

int dc_tring_updown_get(uint32_t id, uint32_t *value)
{
    if (value == nullptr) {
        dc_log_msg(kLog, "pointer status is illegal!!! \n");
        return kBadInput;
    }
    // The second word is overwritten by a successful request, and value is written only when rc is
    // 0.
    uint32_t rec[2] = {id, 0xFFFFFFFFu};
    const int rc = request(DC_TRING_CMD_UPDOWN_GET, rec);
    if (rc == 0)
        *value = rec[1];
    return rc;
}

int dc_tring_interval_time_set(uint32_t id, uint32_t v)
{
    const uint64_t ticks = to_ticks(v);
    // The range check comes before the node is opened, so an oversized interval never reaches the
    // kernel.
    if (ticks > kMaxTicks) {
        dc_log_msg(kLog, "inter_time(0x%x) is too big!\n", v);
        return static_cast<int>(kRange);
    }
    uint32_t rec[2] = {id, static_cast<uint32_t>(ticks)};
    return request(DC_TRING_CMD_INTERVAL_SET, rec);
}

int dc_tring_interval_time_get(uint32_t id, uint32_t *v)
{
    if (v == nullptr) {
        dc_log_msg(kLog, "pointer inter_time is illegal!!! \n");
        return kBadInput;
    }
    uint32_t rec[2] = {id, 0};
    const int rc = request(DC_TRING_CMD_INTERVAL_GET, rec);
    if (rc == 0)
        *v = from_ticks(rec[1]);
    return rc;
}

int dc_tring_dfx_doing(uint32_t id, uint32_t cmd)
{
    // Nine words with the ring id first and the rest zero; the request fills them for the dump.
    std::array<uint32_t, 9> rec{id};
    // Only DC_TRING_CMD_DFX is accepted; any other command is refused with kBadInput after the
    // node opens.
    if (const int rc = request(cmd, rec.data(), cmd == DC_TRING_CMD_DFX); rc != 0)
        return rc;
    dc_log_msg(kInfo, "\n>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n");
    for (std::size_t i = 0; i < rec.size(); ++i)
        dc_log_msg(kInfo, kDumpLines[i], rec[i]);
    dc_log_msg(kInfo, "\n<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n");
    return 0;
}

int dc_tring_dfx_entry(const char *str)
{
    if (str == nullptr) {
        dc_log_msg(kLog, "string pointer cmd is illegal!!! \n");
        return kBadInput;
    }
    unsigned id = 0;
    unsigned n = 0;
    // The string must start with a colon: ":3,2", for example, gives id 3 and n 2. Anything else
    // returns kBadInput.
    if (std::sscanf(str, ":%u,%u", &id, &n) != 2) {
        dc_log_msg(kLog, "sscanf_s failed! [%s]para error\n", str);
        return kBadInput;
    }
    // The command is built from n, and request refuses it unless the result equals
    // DC_TRING_CMD_DFX.
    const int rc = dc_tring_dfx_doing(id, (n + 16) | 0xC0245400u);
    if (rc != 0)
        dc_log_msg(kLog, "dc_tring_dfx_doing[%d] error: %x\n", static_cast<int>(id), static_cast<unsigned>(rc));
    return rc;
}

}  // extern "C"
