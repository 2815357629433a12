// SPDX-License-Identifier: GPL-2.0
/*
 * Loaders of the init-configuration tables.  A failed row is logged and
 * the table goes on: one bad field must not leave the rest of a PLL
 * unconfigured.  The per-PLL loaders stop at their first failing step.
 */
#include <linux/kernel.h>

#include "clk_init_cfg.h"
#include "clk_regdb.h"

// __LINE__ expands at each LP_LOG use, so every message carries the number of the line that logged
// it.
#define LP_LOG(module, fmt, ...) \
	clk_comm_diag_log(module, CLK_LOG_ERR, __LINE__, fmt, ##__VA_ARGS__)
#define STEP_FAILED "\r\nCLK_COM_RET_CHK check failed, ret=0x%x"

// clk_time_app_diff_cfg_load uses the first entry whose type matches. Types 0 to 7 have entries
// and type 8 has none, so type 8 loads nothing and returns CLK_OK. The row counts are written here
// as literals and are not taken from the tables' Size constants.
const ClkLpInitAppDiffCfg g_clkLpInitAppDiffCfg[] = {
	{ 0, g_clkCmnInitCfgOsc38m, 4 },
	{ 1, g_clkCmnInitCfgOsc19m, 4 },
	{ 2, g_clkAdpllaInitCfgOsc38m, 4 },
	{ 3, g_clkAdpllaInitCfgOsc19m, 4 },
	{ 4, g_clkAdpllbInitCfgOsc38m, 6 },
	{ 5, g_clkAdpllbInitCfgOsc19m, 6 },
	{ 6, g_clkAdpllcInitCfg466p56m, 6 },
	{ 7, g_clkAdpllcInitCfg388p8m, 7 },
};
const u32 g_clkLpInitAppDiffCfgSize = ARRAY_SIZE(g_clkLpInitAppDiffCfg);

// The column picks value_a (0) or value_b (any nonzero column). A selector below
// CLK_INIT_CFG_COUNT_MODE writes one element, its low four bits. A selector at or above it writes
// elements 0 to count-1, where count is the low four bits: 0x103 writes elements 0, 1 and 2, and
// 0x100 writes nothing.
static void load_row(u32 chip, u32 instance, u32 column,
		     const ClkInitCfgEntry *e)
{
	u64 value = column ? e->value_b : e->value_a;
	u32 first = e->selector & CLK_INIT_CFG_ELEM_MASK, count = 1;
	// The high word comes first. Example: 0x0000123456789ABC gives { 0x1234, 0x56789ABC }.
	u32 words[2] = { (u32)(value >> 32), (u32)value };
	u32 ret = 0, k;

	if (e->selector >= CLK_INIT_CFG_COUNT_MODE) {
		count = first;
		first = 0;
	}
	// A 32-bit row writes only the low word of the value. Rows with any other width write nothing
	// and log nothing.
	if (e->width == CLK_INIT_CFG_WIDTH32) {
		for (k = 0; k < count; k++)
			ret |= clk_write_reg32_field(chip, instance, e->id,
						     first + k, (u32)value);
		if (ret)
			LP_LOG(CLK_MOD_TIME_LP,
			       "init_cfg_table_load: clk_write_reg32_field failed!! FieldId=0x%x, index=%d, data[0]=0x%llx.\r\n",
			       e->id, (int)(e->selector & CLK_INIT_CFG_ELEM_MASK),
			       (unsigned long long)value);
	} else if (e->width == CLK_INIT_CFG_WIDTH48) {
		for (k = 0; k < count; k++)
			ret |= clk_write_reg_field(chip, instance, e->id,
						   first + k, words);
		if (ret)
			LP_LOG(CLK_MOD_TIME_LP,
			       "init_cfg_table_load: write reg failed!! FieldId = 0x%x, index=%d, data[0]=0x%x  data[1] = 0x%x\r\n ",
			       e->id, (int)e->selector, words[0], words[1]);
	}
}

// Row failures are only logged: the table goes on and still returns CLK_OK. Only a bad chip or a
// null table gives an error. With zero rows nothing is written and the result is CLK_OK.
u32 clk_time_init_cfg_table_load(u32 chip, u32 instance, u32 column,
				 const ClkInitCfgEntry *table, u32 rows)
{
	u32 i;

	if (chip >= CLK_CHIP_MAX) {
		LP_LOG(CLK_MOD_TIME_LP, CLK_MSG_CHIP_INVALID);
		return CLK_ERR_CHIP;
	}
	if (!table) {
		LP_LOG(CLK_MOD_TIME_LP, CLK_MSG_PTR_NULL);
		return CLK_ERR_NULL;
	}
	for (i = 0; i < rows; i++)
		load_row(chip, instance, column, &table[i]);
	return CLK_OK;
}

u32 clk_time_app_diff_cfg_load(u32 chip, u32 instance, u32 column,
			       u32 app_type)
{
	u32 i, ret;

	if (chip >= CLK_CHIP_MAX) {
		LP_LOG(CLK_MOD_TIME_LP, CLK_MSG_CHIP_INVALID);
		return CLK_ERR_CHIP;
	}
	// This refusal is not logged. The per-PLL loaders test app_type with a logged check before
	// calling here.
	if (app_type > CLK_APP_TYPE_NONE)
		return CLK_ERR_PARA;
	for (i = 0; i < g_clkLpInitAppDiffCfgSize; i++) {
		const ClkLpInitAppDiffCfg *app = &g_clkLpInitAppDiffCfg[i];

		if (app->type != app_type)
			continue;
		ret = clk_time_init_cfg_table_load(chip, instance, column,
						   app->table, app->rows);
		if (ret)
			LP_LOG(CLK_MOD_TIME_LP, STEP_FAILED, ret);
		return ret;
	}
	return CLK_OK;
}

/* One step of a per-PLL loader: a failure is logged under the caller's
 * module and ends the loader. */
static u32 step(u32 module, u32 ret)
{
	if (ret)
		LP_LOG(module, STEP_FAILED, ret);
	return ret;
}

// A null extra is not an error and loads nothing. A non-null extra whose table is null gives
// CLK_ERR_NULL from the table loader, and step logs it.
static u32 load_extra(u32 module, u32 chip, u32 instance, u32 column,
		      const ClkInitCfgTable *extra)
{
	if (!extra)
		return CLK_OK;
	return step(module, clk_time_init_cfg_table_load(chip, instance,
							  column, extra->table,
							  extra->rows));
}

static u32 chip_check(u32 module, u32 chip)
{
	if (chip < CLK_CHIP_MAX)
		return CLK_OK;
	LP_LOG(module, CLK_MSG_CHIP_INVALID);
	return CLK_ERR_CHIP;
}

// The common table is loaded on instance 0 through its getter, so the registered hook can adjust
// it first. The extra table is loaded only after the common table succeeded.
u32 clk_top_lf_init(u32 chip, u32 column, const ClkInitCfgTable *extra)
{
	u32 ret = chip_check(CLK_MOD_TIME_TOP_LF, chip);

	if (ret)
		return ret;
	ret = step(CLK_MOD_TIME_TOP_LF,
		   clk_time_init_cfg_table_load(chip, 0, column,
						clk_get_time_top_ifinit_comm_cfg(),
						g_clkTimeTopIfInitCommCfgSize));
	if (ret)
		return ret;
	return load_extra(CLK_MOD_TIME_TOP_LF, chip, 0, column, extra);
}

/* A common table, then the application rows, on one instance. */
static u32 load_pll(u32 chip, u32 instance, u32 column, u32 app_type,
		    const ClkInitCfgEntry *table, u32 rows)
{
	u32 ret;

	ret = step(CLK_MOD_TIME_LP,
		   clk_time_init_cfg_table_load(chip, instance, column, table,
						rows));
	if (ret)
		return ret;
	return step(CLK_MOD_TIME_LP,
		    clk_time_app_diff_cfg_load(chip, instance, column,
					       app_type));
}

u32 clk_time_cmn_dpll_init(u32 chip, u32 column, u32 app_type)
{
	u32 ret = chip_check(CLK_MOD_TIME_LP, chip);

	if (ret)
		return ret;
	// The test here logs a bad app_type. The loader called later would refuse it without a
	// message.
	ret = clk_com_expr_false_exit(CLK_MOD_TIME_LP,
				      app_type <= CLK_APP_TYPE_NONE, app_type);
	if (ret)
		return ret;
	return load_pll(chip, 0, column, app_type, g_clkCmnInitCommCfg,
			g_clkCmnInitCommCfgSize);
}

// adpll picks the common table (0, 1 or 2) and is also the instance the rows are written to. adpll
// 2 goes through the getter, so its hook runs first. The extra table comes last and only after
// both earlier loads succeeded.
u32 clk_time_adpll_init(u32 chip, u8 adpll, u32 column, u32 app_type,
			const ClkInitCfgTable *extra)
{
	const ClkInitCfgEntry *table;
	u32 rows, ret;

	ret = chip_check(CLK_MOD_TIME_LP, chip);
	if (ret)
		return ret;
	ret = clk_com_expr_false_exit(CLK_MOD_TIME_LP, adpll < 3, adpll);
	if (ret)
		return ret;
	if (adpll == 0) {
		table = g_clkAdpll0InitCommCfg;
		rows = g_clkAdpll0InitCommCfgSize;
	} else if (adpll == 1) {
		table = g_clkAdpll1InitCommCfg;
		rows = g_clkAdpll1InitCommCfgSize;
	} else {
		table = clk_get_iic_init_comm_cfg();
		rows = g_clkAdpll2InitCommCfgSize;
	}
	ret = load_pll(chip, adpll, column, app_type, table, rows);
	if (ret)
		return ret;
	return load_extra(CLK_MOD_TIME_LP, chip, adpll, column, extra);
}

u32 clk_time_hyb_sys_dpll_init(u32 chip, u8 dpll, u32 column, u32 app_type,
			       u32 unused)
{
	u32 ret = chip_check(CLK_MOD_TIME_LP, chip);

	if (ret)
		return ret;
	ret = clk_com_expr_false_exit(CLK_MOD_TIME_LP,
				      app_type <= CLK_APP_TYPE_NONE, app_type);
	if (ret)
		return ret;
	// dpll 0 takes the Hyb0 table and every other value the Hyb3 table. dpll is not range-tested
	// here and is used as the instance, and `unused` is ignored.
	if (dpll == 0)
		return load_pll(chip, dpll, column, app_type,
				g_clkHyb0InitCommCfg, g_clkHyb0InitCommCfgSize);
	return load_pll(chip, dpll, column, app_type, g_clkHyb3InitCommCfg,
			g_clkHyb3InitCommCfgSize);
}

u32 clk_time_hyb_et_dpll_init(u32 chip, u8 dpll, u32 column, u32 app_type,
			      u32 unused)
{
	u32 ret = chip_check(CLK_MOD_TIME_LP, chip);

	if (ret)
		return ret;
	ret = clk_com_expr_false_exit(CLK_MOD_TIME_LP,
				      app_type <= CLK_APP_TYPE_NONE, app_type);
	// The dpll test runs only when app_type passed, so at most one failure is logged. Only dpll 4
	// and 5 are accepted.
	if (!ret)
		ret = clk_com_expr_false_exit(CLK_MOD_TIME_LP,
					      dpll == 4 || dpll == 5, dpll);
	if (ret)
		return ret;
	// The instance is the low two bits: 4 & 3 = 0 and 5 & 3 = 1.
	return load_pll(chip, dpll & 3, column, app_type,
			g_clkEtHybInitCommCfg, g_clkEtHybInitCommCfgSize);
}

ClkInitCfgEntry *clk_get_time_top_ifinit_comm_cfg(void)
{
	ClkUsmTableFn hook = g_clkUsmTimeTopIfInitFunc;

	// The hook, if registered, gets the table and its size on each call before the table is handed
	// out, so it can change the rows in place.
	if (hook)
		hook(g_clkTimeTopIfInitCommCfg, g_clkTimeTopIfInitCommCfgSize);
	return g_clkTimeTopIfInitCommCfg;
}

ClkInitCfgEntry *clk_get_iic_init_comm_cfg(void)
{
	ClkUsmTableFn hook = g_clkUsmI2cInitCommCfgFunc;

	if (hook)
		hook(g_clkAdpll2InitCommCfg, g_clkAdpll2InitCommCfgSize);
	return g_clkAdpll2InitCommCfg;
}

// Does nothing unless the need hook is registered and all four pointers are set. The param hook
// runs only when need returns 1. It then fills tt and ad, and the outputs are pointed at them. If
// need returns 1 but no param hook is registered, the outputs keep whatever need left in them.
void ClkTimeGetAdpllParamFor40M(ClkInitCfgTable *tt, ClkInitCfgTable *ad,
				ClkInitCfgTable **out_tt,
				ClkInitCfgTable **out_ad)
{
	ClkNeed40mFn need = g_clkNeed40mFunc;
	ClkGet40mParamFn param = g_clkGet40mParamFunc;

	if (!need || !tt || !ad || !out_tt || !out_ad)
		return;
	if (need(tt, ad, out_tt, out_ad) != 1 || !param)
		return;
	param(tt, ad);
	*out_tt = tt;
	*out_ad = ad;
}

void clk_init_cfg_table_update(ClkInitCfgEntry *table, u32 rows,
			       const ClkInitCfgEntry *repl, u32 repl_rows)
{
	u32 i, j;

	if (!table || !repl)
		return;
	// Only the first table row with a matching id and selector is updated, and later duplicates in
	// the table are left as they are. If repl holds one key twice, the later row wins. Null table
	// or repl does nothing.
	for (i = 0; i < repl_rows; i++)
		for (j = 0; j < rows; j++) {
			if (table[j].id != repl[i].id ||
			    table[j].selector != repl[i].selector)
				continue;
			table[j].value_a = repl[i].value_a;
			table[j].value_b = repl[i].value_b;
			break;
		}
}
