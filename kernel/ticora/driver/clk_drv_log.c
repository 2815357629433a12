// SPDX-License-Identifier: GPL-2.0
/*
 * Private log, kernel log and boot record.  Lines reach the private log
 * from the load, the start thread, the device handlers and the library and
 * calvane hooks at once: the file is opened for appending and every line
 * is one write, so lines never overwrite each other.
 */
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/string.h>
#include <linux/time.h>
#include <linux/timekeeping.h>
#include <kbrakset.h>
#include <ferrox.h>

#include "clk_drv_log.h"

// Formats driver messages into timestamped, level-tagged lines of at most 255 characters for a
// private log file, and passes boot-record text and the hooks' text through. clk_kernel_diag_init
// opens the file in append mode, and clk_kernel_write_log writes each line in a single call. The
// timing-library hook and the calvane hook bound their text to 448 characters before handing it to
// clk_kernel_log and printk.
const ClkLogLevelName g_clkLogLevelMap[] = {
	{ CLK_KLOG_INFO, "INFO" },
	{ CLK_KLOG_WARNING, "WARNING" },
	{ CLK_KLOG_ERROR, "ERROR" },
};
const u32 g_clkLogLevelMapSize = ARRAY_SIZE(g_clkLogLevelMap);

// Private logging starts enabled; while this is 0, clk_kernel_diag_init opens nothing and every
// private write fails.
u32 g_clkIsSupportPrivateLog = 1;
// Stays NULL while the file is closed or failed to open, and clk_kernel_write_log then refuses
// each line.
struct file *g_clkDiagFileHandle;

/* Room of the hooks' formatted text, and of its buffer. */
#define CLK_HOOK_TEXT_MAX	448
#define CLK_HOOK_BUF_SIZE	450

u32 clk_is_support_private_log(void)
{
	return g_clkIsSupportPrivateLog;
}

void clk_set_is_support_private_log(u32 value)
{
	g_clkIsSupportPrivateLog = value;
}

void clk_kernel_diag_init(void)
{
	struct file *f;

	if (!clk_is_support_private_log())
		return;
	// With O_APPEND, each kernel_write lands at the file's end whatever position it is given, so
	// the pos of 0 in clk_kernel_write_log never overwrites.
	f = filp_open(CLK_DIAG_LOG_FILE, O_RDWR | O_CREAT | O_APPEND,
		      CLK_DIAG_LOG_MODE);
	g_clkDiagFileHandle = IS_ERR_OR_NULL(f) ? NULL : f;
}

void clk_kernel_diag_close(void)
{
	clk_kernel_log(CLK_KLOG_INFO, "clk diag uninit.");
	printk("[CLK_KERNEL]clk diag uninit.\r\n");
	if (g_clkDiagFileHandle) {
		filp_close(g_clkDiagFileHandle, NULL);
		g_clkDiagFileHandle = NULL;
	}
}

static const char *level_name(u32 level)
{
	u32 i;

	// Only the low 8 bits of level are compared, and an unknown level takes the first entry's
	// name: 0x101 logs as ERROR and 8 as INFO.
	for (i = 0; i < g_clkLogLevelMapSize; i++)
		if (g_clkLogLevelMap[i].level == (level & 0xFF))
			return g_clkLogLevelMap[i].name;
	return g_clkLogLevelMap[0].name;
}

int clk_kernel_write_log(const char *line, u32 limit)
{
	struct file *f = g_clkDiagFileHandle;
	size_t len;
	loff_t pos = 0;
	ssize_t n;

	if (!f) {
		printk("[CLK_KERNEL]Open log file failed.\r\n");
		return -1;
	}
	// The line must end before limit bytes; a write shorter than the line also counts as a
	// failure.
	len = strnlen(line, limit);
	if (len >= limit) {
		printk("[CLK_KERNEL]Write log file failed, ToWrite=0x%x, BufSize=0x%x.\r\n",
		       (u32)len, limit);
		return -1;
	}
	n = kernel_write(f, line, len, &pos);
	if (n != (ssize_t)len) {
		printk("[CLK_KERNEL]Write log file failed, ToWrite=0x%x, RealWriten=0x%x.\r\n",
		       (u32)len, (u32)n);
		return -1;
	}
	return 0;
}

int clk_kernel_log(u32 level, const char *fmt, ...)
{
	char line[CLK_LOG_BUF_SIZE] = { 0 };
	struct timespec64 now;
	struct tm tm;
	va_list ap;
	int head, n;

	if (!fmt) {
		printk("[CLK_KERNEL]Input Is NULL.\r\n");
		return -1;
	}
	ktime_get_real_ts64(&now);
	time64_to_tm(now.tv_sec, 0, &tm);
	head = snprintf_truncated_s(line, sizeof(line),
				    "[%04u-%02u-%02u %02u:%02u:%02u.%03u][%s][CLK_KERNEL]",
				    (u32)(tm.tm_year + 1900), (u32)tm.tm_mon + 1,
				    (u32)tm.tm_mday, (u32)tm.tm_hour,
				    (u32)tm.tm_min, (u32)tm.tm_sec,
				    (u32)(now.tv_nsec / 1000000),
				    level_name(level));
	if (head < 0) {
		printk("[CLK_KERNEL]Return for sprintf time info buf overflow.\r\n");
		return -1;
	}
	va_start(ap, fmt);
	// Header and text together stay within 255 characters. For example, a 40-character header
	// leaves 216 bytes: 215 characters and the terminator.
	n = vsnprintf_truncated_s(line + head, CLK_LOG_LINE_MAX + 1 - head,
				  fmt, ap);
	va_end(ap);
	if (n < 0) {
		printk("[CLK_KERNEL]Return for sprintf user info buf overflow.\r\n");
		return -1;
	}
	return clk_kernel_write_log(line, CLK_LOG_BUF_SIZE);
}

void clk_bootinfo_printf(const char *fmt, ...)
{
	char text[CLK_BOOTINFO_MAX + 1] = { 0 };
	va_list ap;
	int n;

	if (!fmt)
		return;
	va_start(ap, fmt);
	n = vsnprintf_truncated_s(text, sizeof(text), fmt, ap);
	va_end(ap);
	if (n < 0)
		return;
	bsp_bootinfo_printf("%s", text);
}

int clk_time_log_func(u32 source, u32 level, const char *tag, u32 line,
		      const char *text)
{
	char buf[CLK_HOOK_BUF_SIZE] = { 0 };
	int prefix, n;

	prefix = snprintf_truncated_s(buf, sizeof(buf), "[%s][%u]",
				      tag ? tag : "", line);
	if (prefix < 0)
		return -1;
	// The text gets what remains of 448 characters, and a prefix that reaches 448 drops it.
	// Example: [pll][12] is 9 characters and leaves 439. The text goes through %s, so a percent
	// sign in it is not read as a format.
	if (prefix < CLK_HOOK_TEXT_MAX) {
		n = snprintf_truncated_s(buf + prefix,
					 CLK_HOOK_TEXT_MAX + 1 - prefix, "%s",
					 text ? text : "");
		if (n < 0)
			return n;
	}
	// The private-log copy is cut again to that log's 255-character line.
	clk_kernel_log(CLK_KLOG_INFO, "[CLK TIME]:%s\r\n", buf);
	printk("[CLK_KERNEL][CLK TIME]:%s\r\n", buf);
	return 0;
}

void clk_ctrl_log_func(u32 unused, const char *fmt, ...)
{
	char buf[CLK_HOOK_TEXT_MAX + 1] = { 0 };
	va_list ap;
	int n;

	if (!fmt)
		return;
	va_start(ap, fmt);
	n = vsnprintf_truncated_s(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	if (n < 0)
		return;
	clk_kernel_log(CLK_KLOG_INFO, "[CLK_CTRL]:%s\r\n", buf);
	printk("[CLK_KERNEL][CLK_CTRL]:%s\r\n", buf);
}
