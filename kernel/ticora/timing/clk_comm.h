/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Library-wide result codes, the diagnostics log with its module tags, the
 * hooks through which the clock driver answers board questions, and the
 * busy-wait delays.
 */
#ifndef CLK_COMM_H
#define CLK_COMM_H

#include <linux/types.h>

/* Result codes (the register layer adds its bits, clk_regdb.h). */
#define CLK_OK			0u
#define CLK_ERR_CHIP		1u	/* chip index not below 32 */
#define CLK_ERR_NULL		2u	/* null pointer argument */
#define CLK_ERR_PARA		3u	/* parameter out of range */
#define CLK_ERR_TIMEOUT		16u
#define CLK_ERR_FAIL		0xFFFFFFFFu

#define CLK_MSG_CHIP_INVALID	"The ChipId is Invalid."
#define CLK_MSG_PTR_NULL	"The ptr parameter is null."

/* Log levels. */
#define CLK_LOG_ERR		8u
#define CLK_LOG_CHECK		32u
#define CLK_LOG_INFO		64u

/* Module ids of the tag table. */
enum clk_log_module {
	CLK_MOD_TIME_LP_MUX,
	CLK_MOD_TIME_INTF_MS,
	CLK_MOD_TIME_INTF_FP,
	CLK_MOD_TIME_INTF_LINE,
	CLK_MOD_TIME_INTF_LP_MUX,
	CLK_MOD_TIME_EXT_TIME,
	CLK_MOD_TIME_SYNCE_RTC,
	CLK_MOD_TIME_LP,
	CLK_MOD_DP_E1T1,
	CLK_MOD_DP_ZSP,
	CLK_MOD_TIME_TOP_LF,
	CLK_MOD_CHIP_ALL,
	CLK_MOD_CKV2,
};

/* The first argument the diagnostics hook gets from every message. */
#define CLK_DIAG_LOG_SOURCE	23u
/* Room of a formatted message, and where it is always terminated. */
#define CLK_DIAG_LOG_LEN	449

typedef struct {
	u32 module;
	const char *tag;
} ClkModuleDesc;

extern const ClkModuleDesc g_clkKv6409ModuleDesc[];
extern const u32 g_clkKv6409ModuleDescSize;

/*
 * A clock-information compensation or delay value, sign-magnitude in units
 * of 1/128: the master/slave, frame-pulse and line interfaces all take it.
 */
typedef struct {
	u16 sign;	/* bit 0 */
	u16 fraction;	/* low 7 bits */
	u32 integer;	/* low 24 bits */
} ClkCiComp;

/* The 32-bit register form: sign at bit 31, integer above the fraction. */
u32 clk_ci_comp_pack(const ClkCiComp *c);

/* The row of an init-configuration table, and a table with its length. */
typedef struct {
	u32 id;
	u16 selector;
	u16 width;
	u64 value_a;
	u64 value_b;
} ClkInitCfgEntry;

typedef struct {
	ClkInitCfgEntry *table;
	u32 rows;
} ClkInitCfgTable;

typedef int (*ClkDiagLogFn)(u32 source, u32 level, const char *tag, u32 line,
			    const char *text);
typedef int (*ClkNeed40mFn)(ClkInitCfgTable *tt, ClkInitCfgTable *ad,
			    ClkInitCfgTable **out_tt, ClkInitCfgTable **out_ad);
typedef void (*ClkGet40mParamFn)(ClkInitCfgTable *tt, ClkInitCfgTable *ad);
typedef void (*ClkUsmTableFn)(ClkInitCfgEntry *table, u32 rows);
typedef void (*ClkHpgeLogFn)(u32 kind, const char *text);

/* The record of clk_hpge_soft_init: its first word is the error-log hook. */
typedef struct {
	ClkHpgeLogFn log;
} ClkHpgeSoftInitPara;

extern ClkDiagLogFn g_clkDiagLogFunc;
extern ClkNeed40mFn g_clkNeed40mFunc;
extern ClkGet40mParamFn g_clkGet40mParamFunc;
extern ClkUsmTableFn g_clkUsmTimeTopIfInitFunc;
extern ClkUsmTableFn g_clkUsmI2cInitCommCfgFunc;
extern ClkHpgeLogFn g_clkHpgeLogFunc;

int clk_comm_diag_log(u32 module, u32 level, u32 line, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));

void clk_kv6409_set_drv_diag_log(ClkDiagLogFn fn);
u32 clk_time_log_register(ClkDiagLogFn fn);
void clk_time_if_need40m_func_register(ClkNeed40mFn fn);
void clk_time_get_40m_param_func_register(ClkGet40mParamFn fn);
void clk_get_usm_time_top_ifinit_comm_func_register(ClkUsmTableFn fn);
void clk_get_usm_i2c_init_comm_cfg_func_register(ClkUsmTableFn fn);

u32 clk_hpge_soft_init(const ClkHpgeSoftInitPara *para);
int clk_ptp_zsp_log_func(u32 source, u32 level, const char *tag, u32 line,
			 const char *fmt, ...)
	__attribute__((format(printf, 5, 6)));

u32 clk_com_expr_chk(u32 module, bool ok, u32 code, u32 para);
u32 clk_com_expr_false_exit(u32 module, bool ok, u32 para);

void clk_sdk_ms_delay(u32 ms);
void clk_sdk_usleep(u32 us);

#endif
