/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The driver's three report channels: its private log file, the kernel log
 * and the board's boot record, and the log hooks it hands to the timing
 * library and to calvane.
 */
#ifndef CLK_DRV_LOG_H
#define CLK_DRV_LOG_H

#include <linux/printk.h>
#include <linux/types.h>

#define CLK_DIAG_LOG_FILE	"/opt/zedi8/var/log/pdt_clk_ko.log"
#define CLK_DIAG_LOG_MODE	0640
#define CLK_LOG_LINE_MAX	255	/* characters of a private-log line */
#define CLK_LOG_BUF_SIZE	257	/* the line's buffer, and the write limit */
#define CLK_BOOTINFO_MAX	256

/* Levels the driver logs at. */
#define CLK_KLOG_ERROR		1u
#define CLK_KLOG_WARNING	2u
#define CLK_KLOG_INFO		4u

typedef struct {
	u32 level;
	char name[12];
} ClkLogLevelName;

extern const ClkLogLevelName g_clkLogLevelMap[];
extern const u32 g_clkLogLevelMapSize;
extern u32 g_clkIsSupportPrivateLog;
extern struct file *g_clkDiagFileHandle;

u32 clk_is_support_private_log(void);
void clk_set_is_support_private_log(u32 value);

void clk_kernel_diag_init(void);
void clk_kernel_diag_close(void);
int clk_kernel_log(u32 level, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));
int clk_kernel_write_log(const char *line, u32 limit);
void clk_bootinfo_printf(const char *fmt, ...)
	__attribute__((format(printf, 1, 2)));

/* The timing library's diagnostics hook: its text is taken literally. */
int clk_time_log_func(u32 source, u32 level, const char *tag, u32 line,
		      const char *text);
/* calvane's log hook. */
void clk_ctrl_log_func(u32 unused, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));

/* A driver message: the private log and, prefixed, the kernel log. */
#define CLK_KLOG(level, fmt, ...)					\
	do {								\
		clk_kernel_log(level, fmt "\r\n", ##__VA_ARGS__);	\
		printk("[CLK_KERNEL]" fmt "\r\n", ##__VA_ARGS__);	\
	} while (0)

#endif
