// NAND test engine output: the three print hooks, the time-stamped print
// used without them, and the displays of the engine's records.
#include "nandt_internal.h"

#include <brakset.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {

// Process-wide: the engine runs once at a time in a process.
nandt_log_fn g_prt = nullptr;
// Each hook is replaced by every register call; passing null clears it.
nandt_log_fn g_err = nullptr;
nandt_log_fn g_dbg = nullptr;
// Shared by every nandt_printf call, so two prints may not overlap.
char g_text[4096];

constexpr const char *kSeparator = "nandt info: --------------------------------\r\n";

// A labelled field line: the label padded to `width` columns.
int field(int width, const char *label, const char *value_fmt, long long value)
{
    // Builds the line format from width and value_fmt. Example: width 17 and "%lld" give "nandt
    // info: %-17s: %lld\r\n", with the label left-aligned in 17 columns.
    char fmt[64];
    (void)snprintf_truncated_s(fmt, sizeof fmt, "nandt info: %%-%ds: %s\r\n", width, value_fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return NANDT_INFO(fmt, label, value);
#pragma GCC diagnostic pop
}

int dec(int width, const char *label, long long v) { return field(width, label, "%lld", v); }
int hex(int width, const char *label, unsigned long long v)
{
    // The bits travel through field's long long parameter and are printed as %llx.
    return field(width, label, "0x%llx", static_cast<long long>(v));
}

constexpr int kOobWidth = 17;
constexpr int kWide = 29;

}  // namespace

extern "C" {

void nandt_log_func_register(nandt_log_fn prt, nandt_log_fn err, nandt_log_fn dbg)
{
    // All three hooks are set together; nothing here checks them for null.
    g_prt = prt;
    g_err = err;
    g_dbg = dbg;
}

nandt_log_fn get_nandt_log_prt(void) { return g_prt; }
nandt_log_fn get_nandt_log_err(void) { return g_err; }
nandt_log_fn get_nandt_log_dbg(void) { return g_dbg; }

// Prints one line prefixed by local time to the millisecond, e.g. "[2000/01/02 03:04:05.123]" for
// tv_nsec 123456789. If localtime_r fails, the stamp is empty; if the clock cannot be read,
// nothing is printed and the result is -1.
int nandt_printf(const char *fmt, ...)
{
    if (fmt == nullptr)
        return std::printf("nandt_printf error\n");
    va_list ap;
    va_start(ap, fmt);
    // A long line is printed cut to the buffer, not dropped.
    const int n = vsnprintf_truncated_s(g_text, sizeof g_text, fmt, ap);
    va_end(ap);
    if (n < 0)
        return n;
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
        return -1;
    char stamp[64] = {};
    tm local{};
    if (localtime_r(&now.tv_sec, &local) != nullptr)
        (void)strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    // Returns printf's count, which includes the stamp.
    return std::printf("[%s.%03u]%s", stamp, static_cast<unsigned>(now.tv_nsec / 1000000), g_text);
}

int nandt_show_oob_info(const nandt_oob_info *info)
{
    if (info == nullptr)
        return NANDT_INFO("nandt info: nandt oob error\r\n");
    NANDT_INFO("nandt info: Diaplay nandt oob info: ------\r\n");
    hex(kOobWidth, "manage_crc32", info->manage_crc32);
    hex(kOobWidth, "magic", info->magic);
    dec(kOobWidth, "peb_type", info->peb_type);
    dec(kOobWidth, "cur_pnum", info->cur_pnum);
    dec(kOobWidth, "next_pnum", info->next_pnum);
    dec(kOobWidth, "backup_pnum", info->backup_pnum);
    hex(kOobWidth, "data_crc32", info->data_crc32);
    // The cast shows a negative status as 32-bit hex: -1 prints as 0xffffffff.
    hex(kOobWidth, "peb_status", static_cast<uint32_t>(info->peb_status));
    dec(kOobWidth, "ec", info->ec);
    dec(kOobWidth, "sqnum", info->sqnum);
    dec(kOobWidth, "bitflips", info->bitflips);
    return NANDT_INFO(kSeparator);
}

int nandt_show_result_info(const nandt_result *result)
{
    if (result == nullptr)
        return NANDT_INFO("nandt info: result error\r\n");
    char label[40];
    NANDT_INFO("nandt info: Diaplay nandt bad result info: ------\r\n");
    dec(kWide, "result.beb_count", result->beb_count);
    // Shows at most NANDT_MAX_BEB entries, whatever beb_count says; the bitflip loop below is
    // capped by NANDT_MAX_BITFLIP in the same way.
    for (int32_t i = 0; i < result->beb_count && i < NANDT_MAX_BEB; ++i) {
        (void)snprintf_truncated_s(label, sizeof label, "result.beb_id[%04d]", i);
        dec(kWide, label, result->beb_id[i]);
        (void)snprintf_truncated_s(label, sizeof label, "result.cross_beb_id[%04d]", i);
        dec(kWide, label, result->cross_beb_id[i]);
        (void)snprintf_truncated_s(label, sizeof label, "result.beb_reason[%04d]", i);
        field(kWide, label, "0x%llx\r\n", static_cast<uint32_t>(result->beb_reason[i]));
    }
    NANDT_INFO("nandt info: Diaplay nandt bitfilp result info:\r\n");
    dec(kWide, "result.bitfilp_peb_count", result->bitfilp_peb_count);
    for (int32_t i = 0; i < result->bitfilp_peb_count && i < NANDT_MAX_BITFLIP; ++i) {
        (void)snprintf_truncated_s(label, sizeof label, "result.bitfilp_id[%04d]", i);
        dec(kWide, label, result->bitfilp_id[i]);
        (void)snprintf_truncated_s(label, sizeof label, "result.bitfilp_id_sum[%04d]", i);
        field(kWide, label, "%lld\r\n", result->bitfilp_id_sum[i]);
    }
    return NANDT_INFO(kSeparator);
}

int nandt_show_dev_info(const nandt_dev *dev)
{
    if (dev == nullptr)
        return NANDT_INFO("nandt info: nandt dev error\r\n");
    NANDT_INFO("nandt info: Diaplay nandt device info    : ------\r\n");
    const std::pair<const char *, int32_t> counts[] = {
        {"free_peb_count", dev->free_peb_count}, {"data_peb_count", dev->data_peb_count},
        {"backup_peb_count", dev->backup_peb_count}, {"step_peb_count", dev->step_peb_count},
        {"bad_peb_count", dev->bad_peb_count}, {"unknown_peb_count", dev->unknown_peb_count},
        {"type", dev->type}, {"mtd_num", dev->mtd_num}};
    for (const auto &[label, v] : counts)
        dec(kWide, label, v);
    // Width 29 here matches kWide, so these string lines line up with the field lines.
    NANDT_INFO("nandt info: %-29s: %s\r\n", "name", dev->name);
    NANDT_INFO("nandt info: %-29s: %s\r\n", "type_str", dev->type_str);
    dec(kWide, "peb_count", dev->peb_count);
    dec(kWide, "page_num", dev->page_num);
    hex(kWide, "peb_size", static_cast<uint32_t>(dev->peb_size));
    hex(kWide, "oob_size", static_cast<uint32_t>(dev->oob_size));
    hex(kWide, "min_io_size", static_cast<uint32_t>(dev->min_io_size));
    // mtd_size is shown whole in hex, without a 32-bit cast.
    hex(kWide, "mtd_size", dev->mtd_size);
    dec(kWide, "bad_peb_limit", dev->bad_peb_limit);
    dec(kWide, "test_status", dev->test_status);
    dec(kWide, "max_sqnum", dev->max_sqnum);

    const nandt_config &c = dev->config;
    NANDT_INFO("nandt info: Diaplay nandt config info    : ------\r\n");
    hex(kWide, "config.flags", static_cast<uint32_t>(c.flags));
    const std::pair<const char *, int32_t> config[] = {
        {"config.bad_handle", c.bad_handle},
        {"config.check_block", c.check_block},
        {"config.empty_define", c.empty_define},
        {"config.backup_pnums", c.backup_pnums},
        {"config.oob_avail_start_page", c.oob_avail_start_page},
        {"config.oob_avail_step_offset", c.oob_avail_step_offset},
        {"config.oob_avail_step_size", c.oob_avail_step_size},
        {"config.oob_avail_steps", c.oob_avail_steps},
        {"config.max_beb_per1024", c.max_beb_per1024}};
    for (const auto &[label, v] : config)
        dec(kWide, label, v);
    NANDT_INFO(kSeparator);

    const nandt_debug &d = dev->debug;
    NANDT_INFO("nandt info: Diaplay nandt debug info     : ------\r\n");
    const std::pair<const char *, int> debug[] = {
        {"debug.emulate_bitflips", d.emulate_bitflips},
        {"debug.emulate_read_failures", d.emulate_read_failures},
        {"debug.emulate_write_failures", d.emulate_write_failures},
        {"debug.emulate_erase_failures", d.emulate_erase_failures},
        {"debug.stub_mark_bad", d.stub_mark_bad},
        {"debug.reserved", d.reserved}};
    for (const auto &[label, v] : debug)
        dec(kWide, label, v);
    return NANDT_INFO(kSeparator);
}

}  // extern "C"
