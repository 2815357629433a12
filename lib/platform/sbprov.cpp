// Secure-boot provisioning: the key material goes to the SoC's secure-boot
// register window, the process-info record to two flash copies reached
// through the product's read and write functions, followed by an 8-byte
// active-state record.  Every load repairs the two copies against each other.
#include <varda/log.h>
#include <varda/secboot.h>
#include <varda/uio.h>

#include <sys/mman.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
uint32_t g_sb_dbg_switch = 0x11;
}

namespace {

constexpr dc_log_id kLogError = 1;
constexpr dc_log_id kLogOutcome = 0x4400001;

constexpr int kNull = int(0x80000000);
constexpr int kReadFailed = int(0x80000001);
constexpr int kWriteFailed = int(0x80000002);
constexpr int kNoMagic = int(0x80000003);
constexpr int kCopiesDiffer = int(0x80000004);
constexpr int kCfgRefused = int(0x80000012);
constexpr int kNotConfigured = int(0x80000013);
constexpr int kBadWindow = int(0x80000015);
constexpr int kBadMode = int(0x80000016);
constexpr int kCheckCode = int(0x80000017);

constexpr uint32_t kWords = DC_SB_PROC_INFO_LEN / 4;
constexpr uint32_t kMagic = 0x942B0250;
constexpr uint32_t kMagicAlt = 0xA5A5A5A5;
constexpr uint32_t kActiveMagic = 0x11223344;
constexpr uint32_t kActiveOff = DC_SB_PROC_INFO_LEN;

// Word indexes and byte offsets of the record.
constexpr uint32_t kWMagic = 0;
constexpr uint32_t kWZero = 1;
constexpr uint32_t kWResult = 2;
constexpr uint32_t kWCheck = 3;
constexpr uint32_t kWRepair = 5;
constexpr uint32_t kCrtmOff = 0x20;
constexpr uint32_t kCrtmLen = 224;
constexpr uint32_t kFeatureOff = 0x100;
constexpr uint32_t kKeyOff = 0x120;
constexpr uint32_t kKeyLen = DC_SB_KEY_MATERIAL_LEN;
constexpr uint32_t kMode1Off = 0x420;
constexpr uint32_t kMode2Off = 0x520;
constexpr uint32_t kMode0Off = 0x720;

constexpr uint32_t kWindowLen = 0x3000;

using Record = std::array<uint32_t, kWords>;
static_assert(sizeof(Record) == DC_SB_PROC_INFO_LEN);

struct Context {
    bool configured = false;
    sb_block_cfg cfg{};
    Record work{};
    Record second{};
};
Context g_ctx;

const char *command_name(uint32_t cmd)
{
    static constexpr const char *kNames[] = {
        "cfg security boot active block info", "enable security boot active", "get security boot info",
        "get security boot active result",     "get active state",            "set active state",
    };
    return cmd < 6 ? kNames[cmd] : "invalide cmd_code";
}

void trace(uint32_t bit, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void trace(uint32_t bit, const char *fmt, ...)
{
    if ((g_sb_dbg_switch & bit) == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}
constexpr uint32_t kTraceErr = 0x1;
constexpr uint32_t kTraceOk = 0x100;

const char *err_text(int rc) { return rc == 0 ? "success" : "fail"; }

uint8_t *bytes(Record &r) { return reinterpret_cast<uint8_t *>(r.data()); }
const uint8_t *bytes(const Record &r) { return reinterpret_cast<const uint8_t *>(r.data()); }

uint32_t check_code(const Record &r)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kWords; ++i)
        if (i != kWCheck)
            sum += r[i];
    return 0u - sum;
}

bool valid(const Record &r) { return r[kWCheck] == check_code(r); }

const sb_block_copy &copy_cfg(int n) { return g_ctx.cfg.copy[n]; }

int read_copy(int n, uint32_t off, uint32_t len, void *buf)
{
    if (copy_cfg(n).read(copy_cfg(n).addr + off, len, buf) != 0) {
        trace(kTraceErr, "proc_info_%d load. err, %s.\r\n", n, "flash read");
        return kReadFailed;
    }
    return 0;
}

int write_copy(int n, uint32_t off, uint32_t len, const void *buf)
{
    if (copy_cfg(n).write(copy_cfg(n).addr + off, len, buf) != 0) {
        trace(kTraceErr, "proc_info_%d store. err, %s.\r\n", n, "flash write");
        return kWriteFailed;
    }
    return 0;
}

int store(const Record &r)
{
    if (r[kWMagic] != kMagic && r[kWMagic] != kMagicAlt) {
        trace(kTraceErr, "proc magic err(0x%x).\r\n", r[kWMagic]);
        return kNoMagic;
    }
    for (int n = 0; n < 2; ++n)
        if (int rc = write_copy(n, 0, DC_SB_PROC_INFO_LEN, r.data()); rc != 0)
            return rc;
    return 0;
}

// The magic goes last: a write cut short leaves the copy without it, and
// the other copy answers.  A copy that holds another state loses its magic
// first, so a cut never shows a half-written state under a valid magic.
int set_active_state(uint32_t v)
{
    for (int n = 0; n < 2; ++n) {
        uint32_t rec[2] = {};
        if (int rc = read_copy(n, kActiveOff, sizeof rec, rec); rc != 0)
            return rc;
        if (rec[0] == kActiveMagic && rec[1] == v)
            continue;
        const uint32_t none = 0;
        int rc = 0;
        if (rec[0] == kActiveMagic)
            rc = write_copy(n, kActiveOff, 4, &none);
        if (rc == 0)
            rc = write_copy(n, kActiveOff + 4, 4, &v);
        if (rc == 0)
            rc = write_copy(n, kActiveOff, 4, &kActiveMagic);
        if (rc != 0)
            return rc;
        trace(kTraceOk, "proc_active_state_%d set....success.\r\n", n);
    }
    return 0;
}

bool equal_but_check(Record a, Record b)
{
    a[kWCheck] = 0;
    b[kWCheck] = 0;
    return a == b;
}

int repair()
{
    Record c[2];
    for (int n = 0; n < 2; ++n)
        if (int rc = read_copy(n, 0, DC_SB_PROC_INFO_LEN, c[n].data()); rc != 0)
            return rc;
    const bool ok[2] = {valid(c[0]), valid(c[1])};
    int chosen = 0;
    uint32_t state = 0;
    // Copies that differ only in their check words, one of them valid, are
    // different copies: the valid one is kept.
    if (equal_but_check(c[0], c[1]) && ok[0] == ok[1]) {
        state = ok[0] ? 9 : 10;
    } else if (ok[1]) {
        chosen = 1;
        state = 12;
    } else {
        state = ok[0] ? 11 : 13;
    }
    Record r = c[chosen];
    r[kWRepair] = state;
    // A copy whose check code was wrong keeps it, so that the info command
    // still sees the damage.
    if (state == 9 || state == 11 || state == 12)
        r[kWCheck] = check_code(r);
    // The other copy first: until the chosen one is rewritten it still
    // holds a whole record, whatever a cut leaves in the other.
    for (int n : {1 - chosen, chosen}) {
        if (c[n] == r)
            continue;
        if (int rc = write_copy(n, 0, DC_SB_PROC_INFO_LEN, r.data()); rc != 0)
            return rc;
    }
    return 0;
}

int load()
{
    if (int rc = repair(); rc != 0) {
        trace(kTraceErr, "proc info fix_bug err. err, %s.\r\n", "repair");
        return rc;
    }
    if (int rc = read_copy(0, 0, DC_SB_PROC_INFO_LEN, g_ctx.work.data()); rc != 0)
        return rc;
    if (int rc = read_copy(1, 0, DC_SB_PROC_INFO_LEN, g_ctx.second.data()); rc != 0)
        return rc;
    if (g_ctx.work[kWMagic] != kMagic || g_ctx.second[kWMagic] != kMagic) {
        trace(kTraceErr, "proc magic err(0x%x).\r\n", g_ctx.work[kWMagic]);
        return kNoMagic;
    }
    if (g_ctx.work != g_ctx.second)
        return kCopiesDiffer;
    return 0;
}

int enable(uintptr_t arg)
{
    const auto *keys = reinterpret_cast<const uint8_t *>(arg);
    if (keys == nullptr)
        return kNull;
    void *window = nullptr;
    if (uio_get_map_vaddr("sec_boot_reg", "sb_reg", kWindowLen, 0, &window) != 0) {
        trace(kTraceErr, "map sb reg err.\r\n");
        return kNull;
    }
    if (window == nullptr || reinterpret_cast<uintptr_t>(window) == 0xFFFFFFFFu) {
        if (window != nullptr)
            munmap(window, kWindowLen);
        return kBadWindow;
    }
    Record &r = g_ctx.work;
    r.fill(0);
    r[kWMagic] = kMagic;
    r[kWZero] = 0;
    std::memcpy(bytes(r) + kKeyOff, keys, kKeyLen);
    r[kWCheck] = check_code(r);
    std::memcpy(window, r.data(), DC_SB_PROC_INFO_LEN);
    // The keys live only in the window; the check code keeps the value
    // computed with them.
    std::memset(bytes(r) + kKeyOff, 0, kKeyLen);
    int rc = store(r);
    if (rc == 0)
        rc = set_active_state(1);
    munmap(window, kWindowLen);
    return rc == 0 ? 0 : -1;
}

// The CRTM version as a << 16 | b << 8 | c; false when the text is not of
// that shape (a component over 16 characters, or a fourth one).
bool crtm_version(const Record &r, uint32_t *v)
{
    const char *text = reinterpret_cast<const char *>(bytes(r) + kCrtmOff);
    const std::string s(text, strnlen(text, kCrtmLen));
    uint32_t parts[3] = {};
    std::size_t start = 0;
    for (int i = 0;; ++i) {
        const std::size_t dot = s.find('.', start);
        const std::string part = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (i >= 3 || part.size() > 16)
            return false;
        parts[i] = uint32_t(std::strtol(part.c_str(), nullptr, 0));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    *v = parts[0] << 16 | parts[1] << 8 | parts[2];
    return true;
}

void append(char *out, const std::string &part)
{
    std::strcat(out, part.c_str());
    dc_log_msg(kLogOutcome, "%s", part.c_str());
}

std::string hex_dump(const uint8_t *p, uint32_t len)
{
    std::string s;
    char two[3];
    for (uint32_t i = 0; i < len; ++i) {
        if (i != 0 && i % 32 == 0)
            s += "\r\n";
        if (i % 4 == 0)
            s += " ";
        std::snprintf(two, sizeof two, "%02x", p[i]);
        s += two;
    }
    return s + "\r\n";
}

int info(uintptr_t mode, void *out_buf)
{
    if (out_buf == nullptr)
        return kNull;
    Record &r = g_ctx.work;
    if (!valid(r)) {
        dc_log_msg(kLogError, "sb manufacture result crc check err[0x%lx]\n", static_cast<unsigned long>(kCheckCode));
        uint32_t v = 0;
        if (crtm_version(r, &v) && v > 0x10700)
            return kCheckCode;
        r[kWCheck] = check_code(r);
        if (int rc = store(r); rc != 0)
            dc_log_msg(kLogError, "sb_store_proc_info error[0x%lx]\n", static_cast<unsigned long>(uint32_t(rc)));
        else
            dc_log_msg(kLogError, "sb recover check sum successfully\n");
    }
    char *out = static_cast<char *>(out_buf);
    const uint8_t *b = bytes(r);
    switch (mode) {
    case 0: {
        out[0] = '\0';
        const char *crtm = reinterpret_cast<const char *>(b + kCrtmOff);
        char line[kCrtmLen + 64];
        std::snprintf(line, sizeof line, "CRTM Version: %.*s, Check_code: 0x%08x\r\n", int(kCrtmLen - 1), crtm,
                      r[kWCheck]);
        append(out, line);
        append(out, "CRTM Feature Code:\r\n");
        append(out, hex_dump(b + kFeatureOff, 32));
        append(out, hex_dump(b + kMode0Off, 256));
        return 0;
    }
    case 1:
        out[0] = '\0';
        append(out, hex_dump(b + kMode1Off, 256));
        return 0;
    case 2:
        out[0] = '\0';
        append(out, hex_dump(b + kMode2Off, 256));
        append(out, "Print feature code end.\r\n");
        return 0;
    default:
        return kBadMode;
    }
}

int enable_result()
{
    if (dc_cpu_is_real_sec_boot() == 1)
        return 0;
    const uint32_t w = g_ctx.work[kWResult] >> 2;
    if (w == 0x800000)
        return 1;
    if (w == 0)
        return 3;
    if (w >= 0x802D03 && w <= 0x802D08)
        return 2;
    return 4;
}

int active_state(void *out)
{
    if (out == nullptr)
        return kNull;
    uint32_t state = 0;
    for (int n = 0; n < 2; ++n) {
        uint32_t rec[2] = {};
        if (int rc = read_copy(n, kActiveOff, sizeof rec, rec); rc != 0)
            return rc;
        if (rec[0] == kActiveMagic) {
            state = rec[1];
            break;
        }
    }
    std::memcpy(out, &state, sizeof state);
    return 0;
}

void say(char *result, const char *text)
{
    std::snprintf(result, 256, "%s", text);
    dc_log_msg(kLogOutcome, "%s", text);
}

int configure(uintptr_t arg, char *result)
{
    const auto *cfg = reinterpret_cast<const sb_block_cfg *>(arg);
    if (cfg == nullptr) {
        say(result, "cfg sb active block info err.");
        return kCfgRefused;
    }
    if (g_ctx.configured)
        return 0;
    g_ctx.configured = true;
    g_ctx.cfg = *cfg;
    g_ctx.work.fill(0);
    g_ctx.second.fill(0);
    return 0;
}

bool usable()
{
    if (!g_ctx.configured)
        return false;
    for (const sb_block_copy &c : g_ctx.cfg.copy)
        if (c.read == nullptr || c.write == nullptr)
            return false;
    return true;
}

}  // namespace

extern "C" int dc_sec_boot_ate_entry(uint32_t cmd, uintptr_t arg, char *result, void *out)
{
    if (result == nullptr) {
        trace(kTraceErr, "rst chk err, %s.\r\n", command_name(cmd));
        return kNull;
    }
    const int real = dc_cpu_is_real_sec_boot();
    if (cmd == 1 && real == 1) {
        say(result, "already in security boot mode.");
        return 0;
    }
    if (cmd == 0)
        return configure(arg, result);
    if (!usable()) {
        say(result, "block cfg info is invalide.");
        return kNotConfigured;
    }

    // The results commands read the record repaired and loaded first.
    if (cmd == 2 || cmd == 3) {
        if (int rc = load(); rc != 0) {
            say(result, cmd == 2 ? "info load ctrl info err." : "state load ctrl info err.");
            return rc;
        }
    }
    int rc = -1;
    switch (cmd) {
    case 1:
        rc = enable(arg);
        break;
    case 2:
        rc = info(arg, out);
        break;
    case 3:
        rc = enable_result();
        break;
    case 4:
        rc = active_state(out);
        break;
    case 5:
        rc = set_active_state(uint32_t(arg));
        break;
    default:
        break;
    }
    char line[256];
    std::snprintf(line, sizeof line, "%s %s.", command_name(cmd), err_text(rc));
    say(result, line);
    if (rc == 0)
        trace(kTraceOk, "%s success.\r\n", command_name(cmd));
    else
        trace(kTraceErr, "%s err, 0x%x.\r\n", command_name(cmd), unsigned(rc));
    return rc;
}
