// SerDes lanes through the kernel SerDes driver.  Every call is one request
// of the same shape (check, open the cached node, fill the record, send,
// copy out), written once below; each call is then one line naming its
// request and record.
#include <varda/log.h>
#include <varda/os.h>
#include <varda/serdes.h>

#include "../platform/soc_node.h"

#include <fcntl.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Exposes a kernel SerDes driver to C callers through fixed ioctl requests on /dev/serdes_para and
// /dev/serdes0. Most calls go through call, set_words or block, which check for a null buffer,
// make sure the node's descriptor is open, build a zeroed record that starts with the macro and
// lane, send it with dc_ioctl3 and copy the answer words back from after the inputs. The remaining
// calls build records of their own layout or pass a packed value. Power down and power status use
// reg_read and reg_write on three per-lane registers and stop at the first failed access.
constexpr dc_errcode code(uint32_t reason) { return DC_ERRCODE(DC_CLASS_SERDES, 0, reason); }
constexpr dc_errcode kBadArg = code(DC_REASON_BAD_PARAM);
constexpr dc_errcode kNoMem = code(DC_REASON_NO_MEM);
constexpr dc_errcode kOpenFailed = code(DC_REASON_OPEN);
// One code for every failed ioctl, with the kernel's result kept only in the log line.
constexpr dc_errcode kFailed = code(0x5F);
constexpr dc_log_id kLog = code(1);
constexpr dc_log_id kDebug = code(4);

// The parameter calls keep a descriptor of each node; the per-lane calls
// keep their own of /dev/serdes0.
varda::soc::ProcessFd g_para{"/dev/serdes_para", O_RDWR | O_NOFOLLOW};
// Two descriptors open the same node, one with O_SYNC for the parameter calls and one without for
// the per-lane calls, and each is used only by its own group.
varda::soc::ProcessFd g_serdes{"/dev/serdes0", O_RDWR | O_SYNC | O_NOFOLLOW};
varda::soc::ProcessFd g_lane{"/dev/serdes0", O_RDWR | O_NOFOLLOW};

// Default failure format for send; its %d receives the int result of dc_ioctl3.
constexpr const char *kIoctlError = "dc_ioctl3 error(%d)\n";

// Word records: macro, lane, inputs, then room for the answer.  The largest
// record is the DFE parameter read's 24 words.
using Record = std::array<uint32_t, 24>;

// The message goes in as an argument to "%s", so it is never read as a format. Every refusal
// returns the bad-parameter code.
dc_errcode refuse(const char *msg)
{
    dc_log_msg(kLog, "%s", msg);
    return kBadArg;
}

// get() yields the node's descriptor, and a negative value means it could not be opened, which
// maps to the open-failure code.
dc_errcode open_node(varda::soc::ProcessFd &node) { return node.get() < 0 ? kOpenFailed : DC_OK; }

// One request on an open node; a failure logs `fail` with the result.
dc_errcode send(varda::soc::ProcessFd &node, uint32_t cmd, void *arg, const char *fail = kIoctlError)
{
    // The record is passed by address, and the driver both reads the inputs and writes the answers
    // in place, which is why callers read results back from the same buffer.
    if (const int rc = dc_ioctl3(node.fd, cmd, arg); rc != 0) {
        dc_log_msg(kLog, fail, rc);
        return kFailed;
    }
    return DC_OK;
}

// Where a null output is noticed: before the node is opened, or after.
enum class Check { before, after };

// The common call: the record holds `in` and then `count` answer words,
// which are copied to `out` after a successful request.  A null `out` with
// a count is refused with `null_msg`.
dc_errcode call(varda::soc::ProcessFd &node, uint32_t cmd, std::initializer_list<uint32_t> in,
                uint32_t *out = nullptr, std::size_t count = 0, const char *null_msg = nullptr,
                Check check = Check::before)
{
    // A call that expects answers needs a destination. Check::before reports a null output ahead
    // of an open failure, and Check::after lets the open failure win.
    const bool missing = count != 0 && out == nullptr;
    if (missing && check == Check::before)
        return refuse(null_msg);
    if (const dc_errcode rc = open_node(node); rc != DC_OK)
        return rc;
    if (missing)
        return refuse(null_msg);
    // Zeroed on each call, so any words past the inputs start as 0. The largest input list here is
    // 7 words, well within the 24.
    Record rec{};
    std::copy(in.begin(), in.end(), rec.begin());
    if (const dc_errcode rc = send(node, cmd, rec.data()); rc != DC_OK)
        return rc;
    // Answers follow the inputs: get_tx_cfg sends {macro, lane}, and out receives words 2 through
    // 6. With no output, count is 0, so the copy moves no bytes.
    std::memcpy(out == nullptr ? rec.data() : out, rec.data() + in.size(), count * 4);
    return DC_OK;
}

// Sets: the words come from the caller's array.
dc_errcode set_words(varda::soc::ProcessFd &node, uint32_t cmd, uint32_t macro, uint32_t lane,
                     const uint32_t *words, std::size_t count, const char *null_msg)
{
    // Refused before the node is opened. count words, at most 6 here, land in words 2 onward after
    // the macro and lane.
    if (words == nullptr)
        return refuse(null_msg);
    if (const dc_errcode rc = open_node(node); rc != DC_OK)
        return rc;
    Record rec{macro, lane};
    std::memcpy(rec.data() + 2, words, count * 4);
    return send(node, cmd, rec.data());
}

// Byte blocks beside the macro and lane (the tap block, the CTLE and DFE
// parameter reads): `size` bytes in or out.
template <std::size_t Size>
struct BlockRecord {
    // Layout the driver expects for block calls: two words, then Size raw bytes. For the DFE read
    // that is 8 + 88 = 96 bytes, which is the 24 words named above.
    uint32_t macro;
    uint32_t lane;
    uint8_t block[Size];
};

// At least one of in and out must be given. in is copied into the block before the request and out
// receives the block after a successful one, and each caller passes only one of them.
template <std::size_t Size>
dc_errcode block(varda::soc::ProcessFd &node, uint32_t cmd, uint32_t macro, uint32_t lane, const void *in,
                 void *out, const char *null_msg)
{
    if (in == nullptr && out == nullptr)
        return refuse(null_msg);
    if (const dc_errcode rc = open_node(node); rc != DC_OK)
        return rc;
    BlockRecord<Size> rec{macro, lane, {}};
    if (in != nullptr)
        std::memcpy(rec.block, in, Size);
    if (const dc_errcode rc = send(node, cmd, &rec); rc != DC_OK)
        return rc;
    if (out != nullptr)
        std::memcpy(out, rec.block, Size);
    return DC_OK;
}

dc_errcode prbs_type_ok(uint32_t type)
{
    // Accepts PRBS types 0 through 7.
    if (type > 7) {
        dc_log_msg(kLog, "ulPrbsType (%d) error\n", static_cast<int>(type));
        return kBadArg;
    }
    return DC_OK;
}

dc_errcode macro_ok(uint32_t macro)
{
    // Accepts macros 0 through 3.
    if (macro > 3) {
        dc_log_msg(kLog, "param error, macro (%d)\n", static_cast<int>(macro));
        return kBadArg;
    }
    return DC_OK;
}

// The lane register map.
constexpr uint32_t lane_block(uint32_t lane) { return 0x4000 + lane * 0x200; }
// Offsets within a lane's block of registers; a lane's block starts at 0x4000 + lane * 0x200, so
// lane 2's RX power register is 0x4480.
constexpr uint32_t kTxPower = 0x000;
constexpr uint32_t kRxPower = 0x080;
constexpr uint32_t kCdr = 0x096;
constexpr uint32_t kDsPower = 0x100;
// Power-on bit in each of the three power registers: power down clears it, and power status
// requires it in all three.
constexpr uint32_t kPowerOn = 0x8000;

// One register visited by power down and power status, with the failure message each of them logs
// for it.
struct PowerReg {
    uint32_t offset;
    const char *down_fail;
    const char *status_fail;
};
// In the order power down and power status visit them.
constexpr std::array<PowerReg, 3> kPowerRegs{{
    {kDsPower, "Power down serdes(%u, %u) ds failed, ret=%u\n", "get serdes dsclk power(%u, %u) failed, ret=%u\n"},
    {kRxPower, "Power down serdes(%u, %u) rx failed, ret=%u\n", "get serdes  dsrx power(%u, %u) failed, ret=%u\n"},
    {kTxPower, "Power down serdes(%u, %u) tx failed, ret=%u\n", "get serdes dstx power(%u, %u) failed, ret=%u\n"},
}};

// Logs a failed read with macro, lane and register before returning the code, so callers add only
// their own context line.
dc_errcode reg_read_logged(uint32_t macro, uint32_t lane, uint32_t reg, uint32_t *value)
{
    const dc_errcode rc = nb_serdes_reg_read(macro, lane, reg, value);
    if (rc != DC_OK)
        dc_log_msg(kLog, "\nnb_serdes_reg_read(0x%x,0x%x,0x%x) failed,ret=0x%x\n", macro, lane, reg, rc);
    return rc;
}

constexpr std::size_t kQualityWords = 484;
// 3 header words plus 484 answer words gives 1948 bytes, which the assert holds to the driver's
// size. It is allocated on the heap rather than the stack.
struct QualityRecord {
    uint32_t macro;
    uint32_t lane;
    uint32_t type;
    uint32_t words[kQualityWords];
};
static_assert(sizeof(QualityRecord) == 1948);

// The eye scan's string buffer travels in one 32-bit word.
struct EyeScanRecord {
    // out_str carries the caller's buffer address truncated to 32 bits, which
    // nb_serdes_eye_scan_full only allows when the address fits. str_offset goes in with the
    // caller's value and comes back with the driver's.
    uint32_t macro;
    uint32_t lane;
    uint32_t out_str;
    uint32_t str_len;
    uint32_t str_offset;
};

}  // namespace

extern "C" {

// ---- parameter calls ----

dc_errcode dc_serdes_get_dfe_data(uint32_t macro, uint32_t lane, dc_serdes_dfe_data *out)
{
    // The output is checked before the node is opened.
    if (out == nullptr)
        return refuse("para null\n");
    if (const dc_errcode rc = open_node(g_para); rc != DC_OK)
        return rc;
    struct {
        uint32_t macro, lane, word[3];
        uint8_t byte;
    } rec{macro, lane, {}, 0};
    // Five words plus one byte, padded to 24 bytes; only the three answer words and the byte are
    // copied out.
    static_assert(sizeof rec == 24);
    if (const dc_errcode rc = send(g_para, 0xFF010006, &rec); rc != DC_OK)
        return rc;
    std::memcpy(out->word, rec.word, sizeof out->word);
    out->byte = rec.byte;
    return DC_OK;
}

dc_errcode dc_serdes_get_ffe_data(uint32_t macro, uint32_t lane, uint32_t sel, uint32_t *out)
{
    // Three inputs, so the single answer is word 3 of the record.
    return call(g_para, 0xFF010007, {macro, lane, sel}, out, 1, "para null\n");
}

dc_errcode dc_serdes_set_tx_para(uint32_t macro, uint32_t lane, const uint32_t para[5])
{
    // Five parameter words after the macro and lane, sent on the O_SYNC descriptor.
    return set_words(g_serdes, 0xFF010029, macro, lane, para, 5, "para null\n");
}

dc_errcode dc_serdes_set_ctle_rx(uint32_t macro, uint32_t lane, uint32_t sel, const uint32_t ctle[4])
{
    if (ctle == nullptr)
        return refuse("para null\n");
    // The first two CTLE values must be 0 to 3 and the last two 0 to 7; the call is refused before
    // the node is opened otherwise.
    if (ctle[0] > 3 || ctle[1] > 3 || ctle[2] > 7 || ctle[3] > 7)
        return refuse("para error2\n");
    return call(g_serdes, 0xFF01002A, {macro, lane, sel, ctle[0], ctle[1], ctle[2], ctle[3]});
}

dc_errcode dc_serdes_get_tx_cfg(uint32_t macro, uint32_t lane, uint32_t out[5])
{
    return call(g_serdes, 0xFF01002B, {macro, lane}, out, 5, "para null\n");
}

dc_errcode dc_serdes_get_rx_cfg(uint32_t macro, uint32_t lane, uint32_t sel, uint32_t out[4])
{
    return call(g_serdes, 0xFF01002C, {macro, lane, sel}, out, 4, "para null\n");
}

dc_errcode dc_serdes_get_eye_scope(uint32_t macro, uint32_t lane, uint32_t sel, uint32_t *out1, uint32_t *out2)
{
    // Both outputs are checked up front, and the answers pass through a local pair so that neither
    // output is written unless the request succeeds.
    if (out1 == nullptr || out2 == nullptr)
        return refuse("para null\n");
    uint32_t both[2];
    const dc_errcode rc = call(g_serdes, 0xFF01002D, {macro, lane, sel}, both, 2);
    if (rc == DC_OK) {
        *out1 = both[0];
        *out2 = both[1];
    }
    return rc;
}

dc_errcode dc_serdes_start_prbs_tx_test(uint32_t macro, uint32_t lane, uint32_t type)
{
    if (const dc_errcode rc = prbs_type_ok(type); rc != DC_OK)
        return rc;
    // The node is checked here so an open failure also prints its own console line; call then
    // checks it again before sending.
    if (open_node(g_serdes) != DC_OK) {
        std::printf("[user]dc_serdes_start_prbs_tx_test call dc_open2 fail.\n");
        return kOpenFailed;
    }
    if (const dc_errcode rc = call(g_serdes, 0xFF010030, {macro, lane, type}); rc != DC_OK)
        return rc;
    std::printf("[user]dc_serdes_start_prbs_tx_test end.\n");
    return DC_OK;
}

dc_errcode dc_serdes_stop_prbs_tx_test(uint32_t macro, uint32_t lane)
{
    return call(g_serdes, 0xFF010031, {macro, lane});
}

dc_errcode dc_serdes_start_prbs_rx_test(uint32_t macro, uint32_t lane, uint32_t type)
{
    if (const dc_errcode rc = prbs_type_ok(type); rc != DC_OK)
        return rc;
    if (open_node(g_serdes) != DC_OK) {
        std::printf("[user]dc_serdes_start_prbs_rx_test call dc_open2 fail.\n");
        return kOpenFailed;
    }
    Record rec{macro, lane, type};
    // Sent directly rather than through call so that a failure prints the result to the console as
    // well as to the log.
    if (const int rc = dc_ioctl3(g_serdes.fd, 0xFF010032, rec.data()); rc != 0) {
        std::printf("[user]dc_serdes_start_prbs_rx_test call dc_ioctl3 fail, rc=%d.\n", rc);
        dc_log_msg(kLog, kIoctlError, rc);
        return kFailed;
    }
    std::printf("[user]dc_serdes_start_prbs_rx_test end.\n");
    return DC_OK;
}

dc_errcode dc_serdes_stop_prbs_rx_test(uint32_t macro, uint32_t lane)
{
    return call(g_serdes, 0xFF010033, {macro, lane});
}

dc_errcode dc_serdes_get_prbstest_result(uint32_t macro, uint32_t lane, uint32_t *errcnt)
{
    if (errcnt == nullptr) {
        std::printf("[user]dc_serdes_get_prbstest_result return.\n");
        return refuse("para null\n");
    }
    if (open_node(g_serdes) != DC_OK) {
        std::printf("[user]dc_serdes_get_prbstest_result call dc_open2 fail.\n");
        return kOpenFailed;
    }
    Record rec{macro, lane};
    if (const int rc = dc_ioctl3(g_serdes.fd, 0xFF010034, rec.data()); rc != 0) {
        std::printf("[user]dc_serdes_get_prbstest_result call dc_ioctl3 fail, rc=%d.\n", rc);
        dc_log_msg(kLog, kIoctlError, rc);
        return kFailed;
    }
    *errcnt = rec[2];
    std::printf("[user]dc_serdes_get_prbstest_result errcnt:%u,*ulErrcnt:%u.\n", rec[2], *errcnt);
    return DC_OK;
}

dc_errcode dc_serdes_readapt_rx_ctle(uint32_t macro, uint32_t a, uint32_t b)
{
    // Only the macro is validated, and a and b are truncated to 16 bits into an 8-byte record that
    // has no lane field.
    if (const dc_errcode rc = macro_ok(macro); rc != DC_OK)
        return rc;
    if (const dc_errcode rc = open_node(g_serdes); rc != DC_OK)
        return rc;
    struct {
        uint32_t macro;
        uint16_t a, b;
    } rec{macro, static_cast<uint16_t>(a), static_cast<uint16_t>(b)};
    static_assert(sizeof rec == 8);
    // The driver receives exactly these 8 bytes, macro followed by two 16-bit values.
    return send(g_serdes, 0xFF01002E, &rec);
}

dc_errcode dc_serdes_readapt_rx_dfe(uint32_t macro, uint32_t a, uint32_t b, uint32_t c)
{
    if (const dc_errcode rc = macro_ok(macro); rc != DC_OK)
        return rc;
    if (const dc_errcode rc = open_node(g_serdes); rc != DC_OK)
        return rc;
    struct {
        uint32_t macro;
        uint16_t a, b, c, zero;
    } rec{macro, static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>(c), 0};
    // Three 16-bit values and an explicit zero halfword pad the record to 12 bytes.
    static_assert(sizeof rec == 12);
    return send(g_serdes, 0xFF01002F, &rec);
}

dc_errcode dc_serdes_get_ctle_para(uint32_t macro, uint32_t lane, void *out)
{
    // Read-only block of 21 words; out must be non-null because in is always null.
    return block<21 * 4>(g_serdes, 0xFF010035, macro, lane, nullptr, out, "para null\n");
}

dc_errcode dc_serdes_get_dfe_para(uint32_t macro, uint32_t lane, void *out)
{
    return block<22 * 4>(g_serdes, 0xFF010036, macro, lane, nullptr, out, "para null\n");
}

// ---- per-lane calls ----

dc_errcode nb_serdes_set_tx2rx_serial(uint32_t m, uint32_t l, uint32_t e) { return call(g_lane, 0xFF010000, {m, l, e}); }
// Each of these setters sends three words with no answer; e is passed unchecked to the driver.
dc_errcode nb_serdes_set_tx2rx_parallel(uint32_t m, uint32_t l, uint32_t e) { return call(g_lane, 0xFF010001, {m, l, e}); }
dc_errcode nb_serdes_set_rx2tx_parallel(uint32_t m, uint32_t l, uint32_t e) { return call(g_lane, 0xFF010002, {m, l, e}); }
dc_errcode nb_serdes_get_tx2rx_parallel(uint32_t m, uint32_t l, uint32_t *e)
{
    return call(g_lane, 0xFF01000B, {m, l}, e, 1, "Parameter enable is NULL\n");
}
dc_errcode nb_serdes_get_rx2tx_parallel(uint32_t m, uint32_t l, uint32_t *e)
{
    return call(g_lane, 0xFF01000C, {m, l}, e, 1, "Parameter enable is NULL\n");
}
dc_errcode nb_serdes_get_pll_status(uint32_t m, uint32_t l, uint32_t *s)
{
    return call(g_lane, 0xFF01000E, {m, l}, s, 1, "Parameter status is NULL\n");
}
dc_errcode nb_serdes_set_tx_fir(uint32_t m, uint32_t l, const uint32_t fir[3])
{
    return set_words(g_lane, 0xFF010010, m, l, fir, 3, "Parameter tx_fir is NULL\n");
}
dc_errcode nb_serdes_get_tx_fir(uint32_t m, uint32_t l, uint32_t fir[3])
{
    return call(g_lane, 0xFF010011, {m, l}, fir, 3, "Parameter tx_fir is NULL\n");
}
dc_errcode nb_serdes_set_rx_ctle(uint32_t m, uint32_t l, const uint32_t ctle[6])
{
    return set_words(g_lane, 0xFF010012, m, l, ctle, 6, "Parameter ctle is NULL\n");
}
dc_errcode nb_serdes_get_rx_ctle(uint32_t m, uint32_t l, uint32_t ctle[6])
{
    return call(g_lane, 0xFF010013, {m, l}, ctle, 6, "Parameter ctle is NULL\n");
}
dc_errcode nb_serdes_set_rx_tap(uint32_t m, uint32_t l, const void *tap)
{
    return block<80>(g_lane, 0xFF010015, m, l, tap, nullptr, "Parameter tap is NULL\n");
}
dc_errcode nb_serdes_get_rx_tap(uint32_t m, uint32_t l, void *tap)
{
    return block<80>(g_lane, 0xFF010016, m, l, nullptr, tap, "Parameter tap is NULL\n");
}
dc_errcode nb_serdes_set_loopback(uint32_t m, uint32_t l, uint32_t type)
{
    // The node is opened before the type is checked, so an open failure is reported even for an
    // invalid type. Loopback types 0 through 5 are accepted.
    if (const dc_errcode rc = open_node(g_lane); rc != DC_OK)
        return rc;
    if (type > 5) {
        dc_log_msg(kLog, "serdes set loopback para type(%d) err\n", static_cast<int>(type));
        return kBadArg;
    }
    return call(g_lane, 0xFF010017, {m, l, type});
}
dc_errcode nb_serdes_get_loopback(uint32_t m, uint32_t l, uint32_t *type)
{
    return call(g_lane, 0xFF010018, {m, l}, type, 1, "Parameter type is NULL\n");
}

dc_errcode nb_serdes_eye_scan_full(uint32_t m, uint32_t l, char *out_str, uint32_t str_len, uint32_t *str_offset)
{
    if (out_str == nullptr)
        return refuse("Parameter out_str is NULL\n");
    // A zero-length buffer is rejected, and str_offset must be given because it is both sent and
    // updated.
    if (str_len == 0) {
        dc_log_msg(kLog, "para err,out_str str_offset str_len:0x%x\n", str_len);
        return kBadArg;
    }
    if (str_offset == nullptr)
        return refuse("Parameter str_offset is NULL\n");
    // A cut address would let the driver write somewhere else.
    const auto addr = reinterpret_cast<uintptr_t>(out_str);
    // Only addresses that fit in 32 bits are allowed, since EyeScanRecord carries the address in
    // one word.
    if (addr > UINT32_MAX) {
        dc_log_msg(kLog, "eye scan buffer %p is above 4 GiB\n", static_cast<void *>(out_str));
        return kBadArg;
    }
    if (const dc_errcode rc = open_node(g_lane); rc != DC_OK)
        return rc;
    EyeScanRecord rec{m, l, static_cast<uint32_t>(addr), str_len, *str_offset};
    if (const dc_errcode rc = send(g_lane, 0xFF010019, &rec); rc != DC_OK)
        return rc;
    *str_offset = rec.str_offset;
    return DC_OK;
}

dc_errcode nb_serdes_eye_scan_four_point(uint32_t m, uint32_t l, uint32_t result[4])
{
    return call(g_lane, 0xFF010020, {m, l}, result, 4, "Parameter result is NULL\n");
}
dc_errcode nb_serdes_enable_rx_prbs(uint32_t m, uint32_t l, uint32_t v) { return call(g_lane, 0xFF010021, {m, l, v}); }
dc_errcode nb_serdes_get_rx_prbs(uint32_t m, uint32_t l, uint32_t *type)
{
    // These getters open the node before checking their output pointer, so an open failure takes
    // precedence over a null output.
    return call(g_lane, 0xFF010022, {m, l}, type, 1, "Parameter type is NULL\n", Check::after);
}
dc_errcode nb_serdes_enable_tx_prbs(uint32_t m, uint32_t l, uint32_t v) { return call(g_lane, 0xFF010023, {m, l, v}); }
dc_errcode nb_serdes_get_tx_prbs(uint32_t m, uint32_t l, uint32_t *type)
{
    return call(g_lane, 0xFF010024, {m, l}, type, 1, "Parameter type is NULL\n", Check::after);
}
dc_errcode nb_serdes_get_prbs_status(uint32_t m, uint32_t l, uint32_t status[5])
{
    return call(g_lane, 0xFF010025, {m, l}, status, 5, "Parameter status is NULL\n", Check::after);
}
dc_errcode nb_serdes_reg_read(uint32_t m, uint32_t l, uint32_t reg, uint32_t *value)
{
    return call(g_lane, 0xFF010027, {m, l, reg}, value, 1, "Parameter value is NULL\n", Check::after);
}
dc_errcode nb_serdes_reg_write(uint32_t m, uint32_t l, uint32_t reg, uint32_t v)
{
    return call(g_lane, 0xFF010028, {m, l, reg, v});
}

dc_errcode nb_serdes_set_lane_rate(uint32_t m, uint32_t l, uint32_t rate1, uint32_t rate2)
{
    // Reads the TX FIR and RX CTLE settings, changes the rate, then writes both back. The records
    // returned by the get requests already hold macro, lane and then the values in the layout the
    // set requests take, so each is resent unchanged.
    if (const dc_errcode rc = open_node(g_lane); rc != DC_OK)
        return rc;
    Record fir{m, l};
    Record ctle{m, l};
    Record rate{m, l, rate1, rate2};
    // Saved before the rate request; any failure stops the sequence, so a failed restore can leave
    // one or both settings at whatever the rate change left.
    if (const dc_errcode rc = send(g_lane, 0xFF010011, fir.data(), "get tx cfg error(%d)\n"); rc != DC_OK)
        return rc;
    if (const dc_errcode rc = send(g_lane, 0xFF010013, ctle.data(), "get rx cfg error(%d)\n"); rc != DC_OK)
        return rc;
    if (const dc_errcode rc = send(g_lane, 0xFF010037, rate.data()); rc != DC_OK)
        return rc;
    if (const dc_errcode rc = send(g_lane, 0xFF010010, fir.data(), "restore tx cfg error(%d)\n"); rc != DC_OK)
        return rc;
    return send(g_lane, 0xFF010012, ctle.data(), "restore rx cfg error(%d)\n");
}

dc_errcode nb_serdes_init_all(void)
{
    if (const dc_errcode rc = open_node(g_lane); rc != DC_OK)
        return rc;
    dc_log_msg(kDebug, "Serdes init all\n");
    // This request carries no record, so a null argument is passed.
    return send(g_lane, 0xFF010038, nullptr, "Serdes init all error(%d)\n");
}

dc_errcode nb_serdes_init(uint32_t macro, uint32_t lane)
{
    if (const dc_errcode rc = open_node(g_lane); rc != DC_OK)
        return rc;
    dc_log_msg(kDebug, "Serdes init(%u, %u)\n", macro, lane);
    // A packed value is passed in place of a pointer: macro 1 and lane 3 give 0x10003, with only
    // the low 8 bits of each kept.
    const uintptr_t value = ((macro & 0xFFu) << 16) | (lane & 0xFFu);
    if (const int rc = dc_ioctl3(g_lane.fd, 0xFF010039, reinterpret_cast<void *>(value)); rc != 0) {
        dc_log_msg(kLog, "Serdes init(%u, %u) error(%d)\n", macro, lane, rc);
        return kFailed;
    }
    return DC_OK;
}

dc_errcode nb_serdes_set_rx_cdr(uint32_t m, uint32_t l, uint32_t v)
{
    // The CDR register address is computed from the lane: lane 1 gives 0x4200 + 0x96 = 0x4296,
    // followed by the value to write.
    return call(g_lane, 0xFF01003A, {m, l, lane_block(l) + kCdr, v});
}
dc_errcode nb_serdes_set_lane_status(uint32_t m, uint32_t l, uint32_t s) { return call(g_lane, 0xFF01003B, {m, l, s}); }
dc_errcode nb_serdes_get_lane_status(uint32_t m, uint32_t l, uint32_t *s)
{
    return call(g_lane, 0xFF01003C, {m, l}, s, 1, "Parameter status is NULL\n", Check::after);
}
dc_errcode nb_serdes_single_lane_init(uint32_t m, uint32_t l, uint32_t a, uint32_t b)
{
    return call(g_lane, 0xFF01003D, {m, l, a, b});
}

dc_errcode nb_serdes_signal_quality_test(uint32_t macro, uint32_t lane, uint32_t type, void *out)
{
    // A null output is rejected before the node is opened, and the type, which must be 0 or 1, is
    // checked only after.
    if (out == nullptr) {
        std::printf("%s: param is NULL\n", "nb_serdes_signal_quality_test");
        return kBadArg;
    }
    if (const dc_errcode rc = open_node(g_lane); rc != DC_OK)
        return rc;
    if (type >= 2) {
        dc_log_msg(kLog, "serdes signal quality test type(%d) err\n", static_cast<int>(type));
        return kBadArg;
    }
    // MallocPtr owns the zeroed record, so it is released on every return path below.
    varda::MallocPtr<QualityRecord> rec(static_cast<QualityRecord *>(std::calloc(1, sizeof(QualityRecord))));
    if (rec == nullptr) {
        std::printf("para malloc fail\r\n");
        return kNoMem;
    }
    rec->macro = macro;
    rec->lane = lane;
    rec->type = type;
    if (const dc_errcode rc = send(g_lane, 0xFF01003E, rec.get()); rc != DC_OK)
        return rc;
    // out must hold all 484 answer words, 1936 bytes; the header words are not copied.
    std::memcpy(out, rec->words, sizeof rec->words);
    return DC_OK;
}

dc_errcode nb_serdes_eye_scan_firmware_four_point(uint32_t m, uint32_t l, uint32_t result[4])
{
    return call(g_lane, 0xFF01003F, {m, l}, result, 4, "Parameter result is NULL\n");
}
dc_errcode nb_serdes_get_tx2rx_serial(uint32_t m, uint32_t l, uint32_t *e)
{
    return call(g_lane, 0xFF010040, {m, l}, e, 1, "Parameter enable is NULL\n");
}
dc_errcode nb_serdes_set_rx_equalizer(uint32_t m, uint32_t l, uint32_t a, uint32_t b)
{
    return call(g_lane, 0xFF010041, {m, l, a, b});
}
dc_errcode nb_serdes_delayed_init(uint32_t m, uint32_t l, uint32_t a, uint32_t b)
{
    return call(g_lane, 0xFF010042, {m, l, a, b});
}

// Read-modify-write per register without a lock: not atomic against other
// writers of the same registers.
dc_errcode nb_serdes_power_down(uint32_t macro, uint32_t lane)
{
    dc_log_msg(kDebug, "Power down serdes(%u, %u)\n", macro, lane);
    // Visits the DS, RX and TX registers in that order and clears only the power-on bit in each. A
    // failure stops the loop, and registers already visited stay powered down.
    for (const PowerReg &r : kPowerRegs) {
        const uint32_t reg = lane_block(lane) + r.offset;
        uint32_t value = 0;
        dc_errcode rc = reg_read_logged(macro, lane, reg, &value);
        if (rc == DC_OK) {
            rc = nb_serdes_reg_write(macro, lane, reg, value & ~kPowerOn);
            if (rc != DC_OK)
                dc_log_msg(kLog, "\nnb_serdes_reg_write(0x%x,0x%x,0x%x) failed,ret=0x%x\n", macro, lane, reg, rc);
        }
        // A read failure and a write failure both reach this point, so the register's own
        // power-down message is logged after the specific one.
        if (rc != DC_OK) {
            dc_log_msg(kLog, r.down_fail, macro, lane, rc);
            return rc;
        }
    }
    return DC_OK;
}

dc_errcode nb_serdes_get_power_status(uint32_t macro, uint32_t lane, uint32_t *status)
{
    if (status == nullptr)
        return refuse("Parameter status is NULL\n");
    // Reports 1 only when the power-on bit is set in all three registers. The first failed read
    // returns without writing status.
    bool all_on = true;
    for (const PowerReg &r : kPowerRegs) {
        uint32_t value = 0;
        if (const dc_errcode rc = reg_read_logged(macro, lane, lane_block(lane) + r.offset, &value); rc != DC_OK) {
            dc_log_msg(kLog, r.status_fail, macro, lane, rc);
            return rc;
        }
        all_on = all_on && (value & kPowerOn) != 0;
    }
    *status = all_on ? 1 : 0;
    return DC_OK;
}

}  // extern "C"
