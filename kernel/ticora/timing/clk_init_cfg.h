/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Init-configuration tables of the lock-path PLLs and the time-top loop
 * filter, and the loaders that write them.  Each row names a register
 * field, an element (or a count of elements) and two alternative values;
 * the caller picks the column for the whole table.
 */
#ifndef CLK_INIT_CFG_H
#define CLK_INIT_CFG_H

#include <linux/types.h>

#include "clk_comm.h"

/* Selector: an element index below this, else the count-mode flag. */
#define CLK_INIT_CFG_COUNT_MODE	0x100u
#define CLK_INIT_CFG_ELEM_MASK	0xFu
/* The two widths a row can have; rows of any other width are skipped. */
#define CLK_INIT_CFG_WIDTH32	32u
#define CLK_INIT_CFG_WIDTH48	48u

/* Application type 8 adds no rows; above it is refused. */
#define CLK_APP_TYPE_NONE	8u

/* Every table, generated from regdb/kv6409_init_cfg.tbl. */
#define CLK_INIT_CFG_TABLES(X)			\
	X(g_clkTimeTopIfInitCommCfg)		\
	X(g_clkTimeTopIfInitCfgFor40m)		\
	X(g_clkCmnInitCommCfg)			\
	X(g_clkCmnInitCfgOsc38m)		\
	X(g_clkCmnInitCfgOsc19m)		\
	X(g_clkAdpll0InitCommCfg)		\
	X(g_clkAdpllaInitCfgOsc38m)		\
	X(g_clkAdpllaInitCfgOsc19m)		\
	X(g_clkAdpll1InitCommCfg)		\
	X(g_clkAdpllbInitCfgOsc38m)		\
	X(g_clkAdpllbInitCfgOsc19m)		\
	X(g_clkAdpll1InitCfgFor40m)		\
	X(g_clkAdpll2InitCommCfg)		\
	X(g_clkAdpllcInitCfg466p56m)		\
	X(g_clkAdpllcInitCfg388p8m)		\
	X(g_clkHyb0InitCommCfg)			\
	X(g_clkHyb3InitCommCfg)			\
	X(g_clkEtHybInitCommCfg)		\
	X(g_clkTimeTopIfInitCommCfgUsm)		\
	X(g_clkAdpll2InitCommCfgUsm)		\
	X(g_clkHyb3InitCfgExample)

#define CLK_INIT_CFG_DECLARE(t)			\
	extern ClkInitCfgEntry t[];		\
	extern const u32 t##Size;
CLK_INIT_CFG_TABLES(CLK_INIT_CFG_DECLARE)
#undef CLK_INIT_CFG_DECLARE

typedef struct {
	u32 type;
	ClkInitCfgEntry *table;
	u32 rows;
} ClkLpInitAppDiffCfg;

extern const ClkLpInitAppDiffCfg g_clkLpInitAppDiffCfg[];
extern const u32 g_clkLpInitAppDiffCfgSize;

u32 clk_time_init_cfg_table_load(u32 chip, u32 instance, u32 column,
				 const ClkInitCfgEntry *table, u32 rows);
u32 clk_time_app_diff_cfg_load(u32 chip, u32 instance, u32 column,
			       u32 app_type);
u32 clk_top_lf_init(u32 chip, u32 column, const ClkInitCfgTable *extra);
u32 clk_time_cmn_dpll_init(u32 chip, u32 column, u32 app_type);
u32 clk_time_adpll_init(u32 chip, u8 adpll, u32 column, u32 app_type,
			const ClkInitCfgTable *extra);
u32 clk_time_hyb_sys_dpll_init(u32 chip, u8 dpll, u32 column, u32 app_type,
			       u32 unused);
u32 clk_time_hyb_et_dpll_init(u32 chip, u8 dpll, u32 column, u32 app_type,
			      u32 unused);

ClkInitCfgEntry *clk_get_time_top_ifinit_comm_cfg(void);
ClkInitCfgEntry *clk_get_iic_init_comm_cfg(void);
void ClkTimeGetAdpllParamFor40M(ClkInitCfgTable *tt, ClkInitCfgTable *ad,
				ClkInitCfgTable **out_tt,
				ClkInitCfgTable **out_ad);

/*
 * The USM adaptation the driver's hooks perform: every replacement row
 * overwrites both values of the first table row with its register id and
 * selector; a replacement without such a row is skipped.  Applying it
 * again changes nothing.
 */
void clk_init_cfg_table_update(ClkInitCfgEntry *table, u32 rows,
			       const ClkInitCfgEntry *repl, u32 repl_rows);

#endif
