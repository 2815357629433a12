// SPDX-License-Identifier: GPL-2.0
/*
 * The library has no output of its own: every message is formatted here
 * and handed to the clock driver's diagnostics hook with its module tag.
 */
#include <linux/delay.h>
#include <linux/kernel.h>
#include <kbrakset.h>

#include "clk_comm.h"

// Formats the library's messages and passes each, with the tag of its module id, to a diagnostics
// hook the clock driver registers; with no hook set the text is formatted and then dropped. The
// register functions store a hook only when given a non-null pointer, so a later null call keeps
// the earlier one. clk_hpge_soft_init replaces the diagnostics hook with one that forwards only
// error-level messages, prefixed by tag and line, to the hook in its record. The parameter-check
// helpers log through the same path, and the delay helpers busy-wait.
const ClkModuleDesc g_clkKv6409ModuleDesc[] = {
	{ CLK_MOD_TIME_LP_MUX, "[TIME_LP_MUX]" },
	{ CLK_MOD_TIME_INTF_MS, "[TIME_INTF_MS]" },
	{ CLK_MOD_TIME_INTF_FP, "[TIME_INTF_FP]" },
	{ CLK_MOD_TIME_INTF_LINE, "[TIME_INTF_LINE]" },
	{ CLK_MOD_TIME_INTF_LP_MUX, "[TIME_INTF_LP_MUX]" },
	{ CLK_MOD_TIME_EXT_TIME, "[TIME_EXT_TIME]" },
	{ CLK_MOD_TIME_SYNCE_RTC, "[TIME_SYNCE_RTC]" },
	{ CLK_MOD_TIME_LP, "[TIME_LP]" },
	{ CLK_MOD_DP_E1T1, "[DP_E1T1]" },
	{ CLK_MOD_DP_ZSP, "[DP_ZSP]" },
	{ CLK_MOD_TIME_TOP_LF, "[TIME_TOP_LF]" },
	{ CLK_MOD_CHIP_ALL, "[CHIP_ALL]" },
	{ CLK_MOD_CKV2, "[CKV2]" },
};
// Bounds both the module-id check and the tag search of clk_comm_diag_log, so an id without a row
// here is refused with -1.
const u32 g_clkKv6409ModuleDescSize = ARRAY_SIZE(g_clkKv6409ModuleDesc);

ClkDiagLogFn g_clkDiagLogFunc;
ClkNeed40mFn g_clkNeed40mFunc;
ClkGet40mParamFn g_clkGet40mParamFunc;
ClkUsmTableFn g_clkUsmTimeTopIfInitFunc;
ClkUsmTableFn g_clkUsmI2cInitCommCfgFunc;
ClkHpgeLogFn g_clkHpgeLogFunc;

// Returns -1 for a null format or an unknown id, a negative formatter result as is, and 0 when no
// hook is set; otherwise it returns what the hook returns. For example, module 8 is sent with the
// tag "[DP_E1T1]".
int clk_comm_diag_log(u32 module, u32 level, u32 line, const char *fmt, ...)
{
	char text[CLK_DIAG_LOG_LEN + 1];
	ClkDiagLogFn hook = g_clkDiagLogFunc;
	va_list ap;
	u32 i;
	int n;

	if (!fmt || module >= g_clkKv6409ModuleDescSize)
		return -1;
	va_start(ap, fmt);
	n = vsnprintf_truncated_s(text, sizeof(text), fmt, ap);
	va_end(ap);
	if (n < 0)
		return n;
	// The buffer has 450 bytes, so the hook never gets more than 449 characters.
	text[CLK_DIAG_LOG_LEN] = '\0';
	if (!hook)
		return 0;
	for (i = 0; i < g_clkKv6409ModuleDescSize; i++)
		if (g_clkKv6409ModuleDesc[i].module == module)
			return hook(CLK_DIAG_LOG_SOURCE, level,
				    g_clkKv6409ModuleDesc[i].tag, line, text);
	return 0;
}

void clk_kv6409_set_drv_diag_log(ClkDiagLogFn fn)
{
	if (fn)
		g_clkDiagLogFunc = fn;
}

u32 clk_time_log_register(ClkDiagLogFn fn)
{
	clk_kv6409_set_drv_diag_log(fn);
	return 0;
}

void clk_time_if_need40m_func_register(ClkNeed40mFn fn)
{
	if (fn)
		g_clkNeed40mFunc = fn;
}

void clk_time_get_40m_param_func_register(ClkGet40mParamFn fn)
{
	if (fn)
		g_clkGet40mParamFunc = fn;
}

void clk_get_usm_time_top_ifinit_comm_func_register(ClkUsmTableFn fn)
{
	if (fn)
		g_clkUsmTimeTopIfInitFunc = fn;
}

void clk_get_usm_i2c_init_comm_cfg_func_register(ClkUsmTableFn fn)
{
	if (fn)
		g_clkUsmI2cInitCommCfgFunc = fn;
}

int clk_ptp_zsp_log_func(u32 source, u32 level, const char *tag, u32 line,
			 const char *fmt, ...)
{
	char text[CLK_DIAG_LOG_LEN + 1];
	ClkHpgeLogFn hook = g_clkHpgeLogFunc;
	va_list ap;
	int prefix, n;

	if (level != CLK_LOG_ERR || !hook)
		return 0;
	prefix = snprintf_truncated_s(text, sizeof(text), "[%s][%u]", tag,
				      line);
	if (prefix < 0)
		return -1;
	va_start(ap, fmt);
	n = vsnprintf_truncated_s(text + prefix, sizeof(text) - prefix,
				  fmt ? fmt : "", ap);
	va_end(ap);
	if (n < 0)
		return n;
	text[CLK_DIAG_LOG_LEN] = '\0';
	hook(2, text);
	return 0;
}

/*
 * As the diagnostics hook the coprocessor log gets finished text, which
 * must not be taken for a format: a '%' in it would read arguments that
 * were never passed.
 */
static int clk_ptp_zsp_diag_hook(u32 source, u32 level, const char *tag,
				 u32 line, const char *text)
{
	return clk_ptp_zsp_log_func(source, level, tag, line, "%s", text);
}

// A null record keeps the earlier error hook, but the diagnostics hook is swapped regardless.
u32 clk_hpge_soft_init(const ClkHpgeSoftInitPara *para)
{
	if (para)
		g_clkHpgeLogFunc = para->log;
	g_clkDiagLogFunc = clk_ptp_zsp_diag_hook;
	return 0;
}

u32 clk_com_expr_chk(u32 module, bool ok, u32 code, u32 para)
{
	if (ok)
		return 0;
	clk_comm_diag_log(module, CLK_LOG_ERR, __LINE__,
			  "\r\nPara check failed, para : %lu.",
			  (unsigned long)para);
	return code;
}

u32 clk_com_expr_false_exit(u32 module, bool ok, u32 para)
{
	return clk_com_expr_chk(module, ok, CLK_ERR_PARA, para);
}

void clk_sdk_ms_delay(u32 ms)
{
	u32 i;

	for (i = 0; i < ms; i++)
		mdelay(1);
}

void clk_sdk_usleep(u32 us)
{
	udelay(us);
}
