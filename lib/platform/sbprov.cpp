// Secure-boot provisioning: one manufacturing entry that hands the key
// material to the SoC's secure-boot window and keeps the process-info
// record in two flash copies, repaired against each other before every
// load.  Every write of a copy leaves the other one whole, so a power cut
// during any write still leaves one good copy to repair from.
#include <varda/log.h>
#include <varda/sbprov.h>
#include <varda/uio.h>

#include <brakset.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(sb_block_cfg) == 40);
#endif
static_assert(offsetof(sb_block_cfg, copy) == 8);

extern "C" {
uint32_t g_sb_dbg_switch = 0x11;
}

namespace {

constexpr dc_log_id kLogSb = 0x4400001;
constexpr dc_log_id kLogError = 1;
constexpr uint32_t kMagicAlt = 0xA5A5A5A5;
constexpr size_t kWords = DC_SB_PROC_INFO_LEN / 4;
constexpr size_t kCheckWord = 0x00C / 4;
constexpr size_t kRepairWord = 0x014 / 4;
constexpr size_t kResultWord = 0x008 / 4;
constexpr size_t kCrtmOff = 0x020;
constexpr size_t kFeatureOff = 0x100;
constexpr size_t kFeatureLen = 32;
constexpr size_t kKeyOff = 0x120;
constexpr size_t kMode1Off = 0x420;
constexpr size_t kMode2Off = 0x520;
constexpr size_t kMode0Off = 0x720;
constexpr size_t kDumpLen = 256;
constexpr size_t kCopyRange = DC_SB_PROC_INFO_LEN + DC_SB_ACTIVE_LEN;
constexpr uint32_t kWindowLen = 0x3000;
constexpr uint32_t kCrtmLimit = 0x10700;  // version 1.7.0
constexpr size_t kCrtmPartMax = 16;

enum RepairState : uint32_t { kEqualValid = 9, kEqualBad = 10, kCopy0 = 11, kCopy1 = 12, kBothBad = 13 };

using Record = std::array<uint8_t, DC_SB_PROC_INFO_LEN>;

struct Context {
    bool configured = false;
    sb_block_cfg cfg{};
    Record work{};
    Record second{};
};
Context g_ctx;

// Traces to standard output when their bit of g_sb_dbg_switch is set.
constexpr uint32_t kTraceErr = 0x1;
constexpr uint32_t kTraceOk = 0x100;

[[gnu::format(printf, 2, 3)]] void trace(uint32_t bit, const char *fmt, ...)
{
    if ((g_sb_dbg_switch & bit) == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}

const char *cmd_name(uint32_t cmd)
{
    static const char *const names[] = {"cfg security boot active block info", "enable security boot active",
                                        "get security boot info",              "get security boot active result",
                                        "get active state",                    "set active state"};
    return cmd < std::size(names) ? names[cmd] : "invalide cmd_code";
}

uint32_t word(const Record &r, size_t i)
{
    uint32_t v;
    std::memcpy(&v, r.data() + 4 * i, 4);
    return v;
}

void set_word(Record &r, size_t i, uint32_t v) { std::memcpy(r.data() + 4 * i, &v, 4); }

// The check word that makes the sum of all words 0 (taken as 0 itself).
uint32_t check_code(const Record &r)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < kWords; ++i)
        sum += i == kCheckWord ? 0 : word(r, i);
    return 0u - sum;
}

bool check_valid(const Record &r) { return word(r, kCheckWord) == check_code(r); }

const sb_copy_cfg &copy_cfg(int c) { return g_ctx.cfg.copy[c]; }

int read_copy(int c, Record &r)
{
    if (copy_cfg(c).read(copy_cfg(c).addr, DC_SB_PROC_INFO_LEN, r.data()) != 0) {
        trace(kTraceErr, "proc_info_%d load. err, %s.\r\n", c, "read flash");
        return DC_SB_READ_FAILED;
    }
    return DC_SB_OK;
}

int write_copy(int c, const Record &r)
{
    if (copy_cfg(c).write(copy_cfg(c).addr, DC_SB_PROC_INFO_LEN, r.data()) != 0) {
        trace(kTraceErr, "proc_info_%d store. err, %s.\r\n", c, "write flash");
        return DC_SB_WRITE_FAILED;
    }
    trace(kTraceOk, "proc_info_%d store....success.\r\n", c);
    return DC_SB_OK;
}

int store_record(const Record &r)
{
    const uint32_t magic = word(r, 0);
    if (magic != DC_SB_PROC_MAGIC && magic != kMagicAlt) {
        trace(kTraceErr, "proc magic err(0x%x).\r\n", magic);
        return DC_SB_BAD_MAGIC;
    }
    for (int c = 0; c < 2; ++c)
        if (int rc = write_copy(c, r))
            return rc;
    return DC_SB_OK;
}

int set_active_copy(int c, uint32_t v)
{
    const uint32_t want[2] = {DC_SB_ACTIVE_MAGIC, v};
    const uint32_t addr = copy_cfg(c).addr + DC_SB_PROC_INFO_LEN;
    uint32_t have[2] = {};
    if (copy_cfg(c).read(addr, sizeof have, have) != 0) {
        trace(kTraceErr, "proc_active_state_%d get. err, %s.\r\n", c, "read flash");
        return DC_SB_READ_FAILED;
    }
    if (have[0] == want[0] && have[1] == want[1])
        return DC_SB_OK;
    // The magic goes last, and a valid one is taken away first: a write cut
    // short never shows a half-written state under a valid magic, and the
    // other copy answers meanwhile.
    const uint32_t none = 0;
    const bool written = (have[0] != DC_SB_ACTIVE_MAGIC || copy_cfg(c).write(addr, 4, &none) == 0) &&
                         copy_cfg(c).write(addr + 4, 4, &want[1]) == 0 && copy_cfg(c).write(addr, 4, &want[0]) == 0;
    if (!written) {
        trace(kTraceErr, "proc_active_state_%d set. err, %s.\r\n", c, "write flash");
        return DC_SB_WRITE_FAILED;
    }
    trace(kTraceOk, "proc_active_state_%d set....success.\r\n", c);
    return DC_SB_OK;
}

int set_active_state(uint32_t v)
{
    for (int c = 0; c < 2; ++c)
        if (int rc = set_active_copy(c, v))
            return rc;
    return DC_SB_OK;
}

// Chooses the good copy, marks it with the repair state and writes it to
// both copies.  A check code is recomputed only for a copy that held a
// valid one: a corrupt copy is never blessed.  The copy not chosen is
// written first, so a cut during either write leaves a good copy.
int repair_copies()
{
    Record copies[2];
    for (int c = 0; c < 2; ++c)
        if (int rc = read_copy(c, copies[c]))
            return rc;
    const bool valid[2] = {check_valid(copies[0]), check_valid(copies[1])};
    Record cmp[2] = {copies[0], copies[1]};
    set_word(cmp[0], kCheckWord, 0);
    set_word(cmp[1], kCheckWord, 0);

    int chosen = 0;
    uint32_t state;
    // Copies that differ only in their check words, one of them valid, are
    // different copies: the valid one is kept rather than overwritten.
    if (cmp[0] == cmp[1] && valid[0] == valid[1])
        state = valid[0] ? kEqualValid : kEqualBad;
    else if (valid[1])
        chosen = 1, state = kCopy1;
    else if (valid[0])
        state = kCopy0;
    else
        state = kBothBad;

    Record fixed = copies[chosen];
    set_word(fixed, kRepairWord, state);
    if (state == kEqualValid || state == kCopy0 || state == kCopy1)
        set_word(fixed, kCheckWord, check_code(fixed));
    for (int c : {1 - chosen, chosen}) {
        if (copies[c] == fixed)
            continue;
        if (int rc = write_copy(c, fixed))
            return rc;
    }
    return DC_SB_OK;
}

int load_record()
{
    if (int rc = repair_copies()) {
        trace(kTraceErr, "proc info fix_bug err. err, %s.\r\n", "repair");
        return rc;
    }
    if (int rc = read_copy(0, g_ctx.work))
        return rc;
    if (int rc = read_copy(1, g_ctx.second))
        return rc;
    for (const Record *r : {&g_ctx.work, &g_ctx.second}) {
        if (word(*r, 0) != DC_SB_PROC_MAGIC) {
            trace(kTraceErr, "proc magic err(0x%x).\r\n", word(*r, 0));
            return DC_SB_BAD_MAGIC;
        }
    }
    if (g_ctx.work != g_ctx.second) {
        trace(kTraceErr, "proc info differ. err, %s.\r\n", "compare");
        return DC_SB_COPIES_DIFFER;
    }
    return DC_SB_OK;
}

// The CRTM version as a << 16 | b << 8 | c; nothing when the text does not
// read as at most three components of at most 16 characters.
bool crtm_version(const Record &r, uint32_t &v)
{
    const char *text = reinterpret_cast<const char *>(r.data() + kCrtmOff);
    std::string_view rest(text, strnlen(text, DC_SB_CRTM_LEN));
    uint32_t parts[3] = {};
    for (size_t n = 0;; ++n) {
        const size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        if (n == 3 || part.size() > kCrtmPartMax)
            return false;
        parts[n] = static_cast<uint32_t>(std::strtol(std::string(part).c_str(), nullptr, 0));
        if (dot == std::string_view::npos)
            break;
        rest = rest.substr(dot + 1);
    }
    v = parts[0] << 16 | parts[1] << 8 | parts[2];
    return true;
}

std::string hex_dump(const uint8_t *p, size_t len)
{
    std::string s;
    char byte[3];
    for (size_t i = 0; i < len; ++i) {
        if (i != 0 && i % 32 == 0)
            s += "\r\n";
        if (i % 4 == 0)
            s += ' ';
        std::snprintf(byte, sizeof byte, "%02x", p[i]);
        s += byte;
    }
    return s + "\r\n";
}

// Appends one part of command 2's output (capacity: the mode's minimum).
void emit(char *out, size_t cap, size_t &used, const std::string &part)
{
    dc_log_msg(kLogSb, "%s", part.c_str());
    const size_t n = std::min(part.size(), cap - 1 - used);
    std::memcpy(out + used, part.data(), n);
    used += n;
    out[used] = '\0';
}

int info(uintptr_t mode, char *out)
{
    if (int rc = load_record())
        return rc;
    if (!out)
        return DC_SB_NULL;
    Record &r = g_ctx.work;
    if (!check_valid(r)) {
        dc_log_msg(kLogError, "sb manufacture result crc check err[0x%lx]\n",
                   static_cast<unsigned long>(static_cast<uint32_t>(DC_SB_CHECK_FAILED)));
        uint32_t v = 0;
        if (crtm_version(r, v) && v > kCrtmLimit)
            return DC_SB_CHECK_FAILED;
        set_word(r, kCheckWord, check_code(r));
        if (int rc = store_record(r))
            dc_log_msg(kLogError, "sb_store_proc_info error[0x%lx]\n",
                       static_cast<unsigned long>(static_cast<uint32_t>(rc)));
        else
            dc_log_msg(kLogError, "sb recover check sum successfully\n");
    }
    size_t used = 0;
    switch (mode) {
    case 0: {
        emit(out, DC_SB_INFO_OUT_MODE0, used, [&] {
            char line[DC_SB_CRTM_LEN + 64];
            const char *text = reinterpret_cast<const char *>(r.data() + kCrtmOff);
            std::snprintf(line, sizeof line, "CRTM Version: %.*s, Check_code: 0x%08x\r\n",
                          static_cast<int>(strnlen(text, DC_SB_CRTM_LEN - 1)), text, word(r, kCheckWord));
            return std::string(line);
        }());
        emit(out, DC_SB_INFO_OUT_MODE0, used, "CRTM Feature Code:\r\n");
        emit(out, DC_SB_INFO_OUT_MODE0, used, hex_dump(r.data() + kFeatureOff, kFeatureLen));
        emit(out, DC_SB_INFO_OUT_MODE0, used, hex_dump(r.data() + kMode0Off, kDumpLen));
        return DC_SB_OK;
    }
    case 1:
        emit(out, DC_SB_INFO_OUT_MODE1, used, hex_dump(r.data() + kMode1Off, kDumpLen));
        return DC_SB_OK;
    case 2:
        emit(out, DC_SB_INFO_OUT_MODE2, used, hex_dump(r.data() + kMode2Off, kDumpLen));
        emit(out, DC_SB_INFO_OUT_MODE2, used, "Print feature code end.\r\n");
        return DC_SB_OK;
    default:
        return DC_SB_BAD_MODE;
    }
}

int enable_result()
{
    if (int rc = load_record())
        return rc;
    if (dc_cpu_is_real_sec_boot() == 1)
        return DC_SB_OK;
    const uint32_t w = word(g_ctx.work, kResultWord) >> 2;
    if (w == 0x800000)
        return 1;
    if (w == 0)
        return 3;
    if (w >= 0x802D03 && w <= 0x802D08)
        return 2;
    return 4;
}

int get_active_state(uint32_t *out)
{
    if (!out)
        return DC_SB_NULL;
    for (int c = 0; c < 2; ++c) {
        uint32_t rec[2] = {};
        if (copy_cfg(c).read(copy_cfg(c).addr + DC_SB_PROC_INFO_LEN, sizeof rec, rec) != 0)
            return DC_SB_READ_FAILED;
        if (rec[0] == DC_SB_ACTIVE_MAGIC) {
            *out = rec[1];
            return DC_SB_OK;
        }
    }
    *out = 0;
    return DC_SB_OK;
}

int enable(const uint8_t *keys)
{
    if (!keys)
        return DC_SB_NULL;
    void *window = nullptr;
    if (uio_get_map_vaddr("sec_boot_reg", "sb_reg", kWindowLen, 0, &window) != 0) {
        trace(kTraceErr, "sb reg map err, %s.\r\n", "sec_boot_reg");
        return DC_SB_NULL;
    }
    const uintptr_t at = reinterpret_cast<uintptr_t>(window);
    if (at == 0 || at == 0xFFFFFFFFu || at == UINTPTR_MAX) {
        trace(kTraceErr, "sb reg addr err(0x%lx).\r\n", static_cast<unsigned long>(at));
        return DC_SB_BAD_WINDOW;
    }
    Record &r = g_ctx.work;
    r.fill(0);
    set_word(r, 0, DC_SB_PROC_MAGIC);
    set_word(r, 1, 0);
    std::memcpy(r.data() + kKeyOff, keys, DC_SB_KEY_LEN);
    set_word(r, kCheckWord, check_code(r));
    if (memcpy_s(window, kWindowLen, r.data(), r.size()) != EOK)
        dc_log_msg(kLogError, "memcpy_s error !\n");
    // The keys stay in the window only; the check word keeps counting them.
    memset_s(r.data() + kKeyOff, DC_SB_KEY_LEN, 0, DC_SB_KEY_LEN);
    // Copy 0 is finished, record and active state, before copy 1 is
    // touched: the active state shares its copy's erase block, so writing
    // it may rewrite that copy, and the new record's check word (which
    // counts the cleared keys) cannot tell the repair which copy is whole.
    // So the other copy must be whole, old or new, during every write.
    int rc = DC_SB_OK;
    for (int c = 0; c < 2 && rc == DC_SB_OK; ++c) {
        rc = write_copy(c, r);
        if (rc == DC_SB_OK)
            rc = set_active_copy(c, 1);
    }
    munmap(window, kWindowLen);
    return rc == DC_SB_OK ? DC_SB_OK : -1;
}

bool ranges_overlap(uint32_t a, uint32_t b)
{
    return (a < b ? b - a : a - b) < kCopyRange;
}

int configure(const sb_block_cfg *cfg, char *result)
{
    const auto refuse = [&] {
        std::snprintf(result, DC_SB_RESULT_LEN, "%s", "cfg sb active block info err.");
        dc_log_msg(kLogSb, "%s\n", result);
        return DC_SB_BAD_CONFIG;
    };
    if (!cfg)
        return refuse();
    if (g_ctx.configured)
        return DC_SB_OK;
    // Copies that overlap (or run past the end of the address space) would
    // overwrite each other: the second copy would be no copy at all.
    for (const sb_copy_cfg &c : cfg->copy)
        if (c.addr > UINT32_MAX - kCopyRange)
            return refuse();
    if (ranges_overlap(cfg->copy[0].addr, cfg->copy[1].addr))
        return refuse();
    g_ctx.cfg = *cfg;
    g_ctx.work.fill(0);
    g_ctx.second.fill(0);
    g_ctx.configured = true;
    return DC_SB_OK;
}

bool usable_config()
{
    if (!g_ctx.configured)
        return false;
    for (const sb_copy_cfg &c : g_ctx.cfg.copy)
        if (!c.read || !c.write)
            return false;
    return true;
}

void outcome(char *result, uint32_t cmd, int rc)
{
    std::snprintf(result, DC_SB_RESULT_LEN, "%s %s.", cmd_name(cmd), rc == DC_SB_OK ? "success" : "fail");
    dc_log_msg(kLogSb, "%s\n", result);
}

}  // namespace

extern "C" {

int dc_sec_boot_ate_entry(uint32_t cmd, void *arg, char *result, void *out)
{
    if (!result) {
        trace(kTraceErr, "rst chk err, %s.\r\n", cmd_name(cmd));
        return DC_SB_NULL;
    }
    const bool secure = dc_cpu_is_real_sec_boot() == 1;
    if (cmd == DC_SB_CMD_ENABLE && secure) {
        std::snprintf(result, DC_SB_RESULT_LEN, "%s", "already in security boot mode.");
        dc_log_msg(kLogSb, "%s\n", result);
        return DC_SB_OK;
    }
    if (cmd == DC_SB_CMD_CONFIG)
        return configure(static_cast<const sb_block_cfg *>(arg), result);
    if (!usable_config()) {
        std::snprintf(result, DC_SB_RESULT_LEN, "%s", "block cfg info is invalide.");
        dc_log_msg(kLogSb, "%s\n", result);
        return DC_SB_NOT_CONFIGURED;
    }
    int rc;
    switch (cmd) {
    case DC_SB_CMD_ENABLE:
        rc = enable(static_cast<const uint8_t *>(arg));
        break;
    case DC_SB_CMD_INFO:
        rc = info(reinterpret_cast<uintptr_t>(arg), static_cast<char *>(out));
        break;
    case DC_SB_CMD_RESULT:
        rc = enable_result();
        break;
    case DC_SB_CMD_GET_ACTIVE:
        rc = get_active_state(static_cast<uint32_t *>(out));
        break;
    case DC_SB_CMD_SET_ACTIVE:
        rc = set_active_state(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)));
        break;
    default:
        rc = -1;
        break;
    }
    // A load that failed says so in place of the outcome line.
    const bool load_failed = (rc == DC_SB_READ_FAILED || rc == DC_SB_WRITE_FAILED || rc == DC_SB_BAD_MAGIC ||
                              rc == DC_SB_COPIES_DIFFER);
    if (load_failed && (cmd == DC_SB_CMD_INFO || cmd == DC_SB_CMD_RESULT)) {
        std::snprintf(result, DC_SB_RESULT_LEN, "%s",
                      cmd == DC_SB_CMD_INFO ? "info load ctrl info err." : "state load ctrl info err.");
        dc_log_msg(kLogSb, "%s\n", result);
        return rc;
    }
    outcome(result, cmd, rc);
    return rc;
}

}  // extern "C"
