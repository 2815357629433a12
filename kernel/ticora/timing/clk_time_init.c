// SPDX-License-Identifier: GPL-2.0
/*
 * Time-module init.  The sequence never stops at a failing step: each
 * step's failure is logged and the next one runs, so that one broken block
 * does not leave the rest of the chip unconfigured; only the final
 * interrupt clear reaches the caller.
 */
#include <linux/build_bug.h>
#include <linux/kernel.h>
#include <linux/stddef.h>

#include "clk_comm.h"
#include "clk_init_cfg.h"
#include "clk_los.h"
#include "clk_regdb.h"
#include "clk_time_init.h"

// These asserts fix the size of each sub-record and the offset of each field of the time-module
// init record, so the build fails if a field is moved or resized instead of silently shifting
// every later field; for example outMux starts at 284, so its switch select at 293 is byte 9 of
// that sub-record and its switch interval at 296 is byte 12.
static_assert(sizeof(ClkMsInitParam) == 116, "master/slave record");
static_assert(sizeof(ClkLineInitParam) == 28, "line record");
static_assert(sizeof(ClkExtTimeInitParam) == 16, "external-time record");
static_assert(sizeof(ClkFpGenInitParam) == 88, "frame-pulse record");
static_assert(sizeof(ClkSrtcInitParam) == 36, "SyncE RTC record");
static_assert(sizeof(ClkOutMuxInitParam) == 136, "output-mux record");
static_assert(sizeof(ClkTimeInitParam) == 488, "time-module init record");
static_assert(offsetof(ClkTimeInitParam, ms) == 0, "ms");
static_assert(offsetof(ClkTimeInitParam, line) == 116, "line");
static_assert(offsetof(ClkTimeInitParam, ext) == 144, "ext");
static_assert(offsetof(ClkTimeInitParam, fp) == 160, "fp");
static_assert(offsetof(ClkTimeInitParam, srtc) == 248, "srtc");
static_assert(offsetof(ClkTimeInitParam, outMux) == 284, "outMux");
static_assert(offsetof(ClkTimeInitParam, outMux.synceSwthSel) == 293,
	      "switch select");
static_assert(offsetof(ClkTimeInitParam, outMux.synceSwthIntv) == 296,
	      "switch interval");
static_assert(offsetof(ClkTimeInitParam, column) == 420, "column");
static_assert(offsetof(ClkTimeInitParam, msScene) == 421, "ms scene");
static_assert(offsetof(ClkTimeInitParam, lineScene) == 422, "line scene");
static_assert(offsetof(ClkTimeInitParam, rsv0) == 423, "not read");
static_assert(offsetof(ClkTimeInitParam, hybEt4Type) == 424, "ET DPLL 4");
static_assert(offsetof(ClkTimeInitParam, hybEt5Type) == 428, "ET DPLL 5");
static_assert(offsetof(ClkTimeInitParam, hybSys0Type) == 432, "DPLL 0");
static_assert(offsetof(ClkTimeInitParam, rsvType) == 436, "not read");
static_assert(offsetof(ClkTimeInitParam, hybSys3Type) == 444, "DPLL 3");
static_assert(offsetof(ClkTimeInitParam, cmnPllType) == 448, "common PLL");
static_assert(offsetof(ClkTimeInitParam, adpll0Type) == 452, "ADPLL 0");
static_assert(offsetof(ClkTimeInitParam, adpll1Type) == 456, "ADPLL 1");
static_assert(offsetof(ClkTimeInitParam, adpll2Type) == 460, "ADPLL 2");
static_assert(offsetof(ClkTimeInitParam, cmnTgt) == 464, "targets");
static_assert(offsetof(ClkTimeInitParam, cmnTgt.fgTarget) == 472,
	      "fine-grain target");
static_assert(offsetof(ClkTimeInitParam, cmnTgt.cdgTarget) == 480,
	      "CDG target");

// Only printed at the start of clk_time_module_init.
const char *const g_pSDKVerion = "3.2.05.114";

/* TIME_TOP */
#define R_LOOP_CKG		0x6400000
#define R_SUB_CKG		0x6400045
#define R_LOOP_RST		0x6400016
#define R_SUB_RST		0x6400031
/* automatic reference switching work modes */
#define R_LP_HYB_EEC_ARS_WM	0x6800008
#define R_LP_HYB_PT_ARS_WM	0x680000A
#define R_LP_HYB_PEC_ARS_WM	0x6800002
#define R_ET_HYB_EEC_ARS_WM	0x7000007
#define R_ET_HYB_PT_ARS_WM	0x7000009
#define R_CM_LR_ARS_WM		0x7800004
#define R_CM_HR_ARS_WM		0x7800005
#define R_CM_TS_ARS_WM		0x7800006
#define R_AD_LR_ARS_WM		0x8000003
#define R_AD_HR_ARS_WM		0x8000004

// Takes the caller's line and the return code, in that order.
#define STEP_CHK_MSG	"\r\nCLK_COM_RET_CHK check failed, line: %d. ret=0x%x"
#define WRITE_FAIL_MSG	"write reg32 fail ret=0x%x."

// __LINE__ expands at the call site, so the log gives the caller's line, not this macro's.
#define LP_LOG(level, fmt, ...) \
	clk_comm_diag_log(CLK_MOD_TIME_LP, level, __LINE__, fmt, ##__VA_ARGS__)
#define ALL_LOG(level, fmt, ...) \
	clk_comm_diag_log(CLK_MOD_CHIP_ALL, level, __LINE__, fmt, \
			  ##__VA_ARGS__)
/* A failing step is logged and the sequence goes on. */
#define STEP_CHK(ret) do { \
	if (ret) \
		ALL_LOG(CLK_LOG_ERR, STEP_CHK_MSG, __LINE__, (ret)); \
} while (0)

// Each entry is a status register and how many instances it has; the clear loop writes instances 0
// up to that count minus one, so an entry with 3 is written on instances 0, 1 and 2.
const ClkTimeIntfReg g_clkTimeIntfRegs[] = {
	{ 0x640000C, 1 },	/* TIME_TOP_CPU_TIME_INT_STATUS */
	{ 0x5800003, 1 },	/* LP_TOP_LP_TOP_CPU_INT_STATUS */
	{ 0x5800001, 1 },	/* LP_TOP_LP_IERR_INT_STATUS */
	{ 0x8000001, 3 },	/* LP_AD_ZSP_INT_STATUS */
	{ 0x8000002, 3 },	/* LP_AD_CPU_INT_STATUS */
	{ 0x7800002, 1 },	/* LP_CM_CORE_ZSP_INT_STATUS */
	{ 0x7800003, 1 },	/* LP_CM_CORE_CPU_INT_STATUS */
	{ 0x7000000, 2 },	/* ET_LP_ZSP_CORE_LP_HYB_ZSP_PD_INT_STATUS */
	{ 0x7000005, 2 },	/* ET_LP_ZSP_CORE_LP_HYB_ZSP_PPS_INT_STATUS */
	{ 0x7000006, 2 },	/* ET_LP_ZSP_CORE_LP_HYB_CPU_INT_STATUS */
	{ 0x6800006, 4 },	/* LP_ZSP_CORE_LP_HYB_ZSP_PD_INT_STATUS */
	{ 0x6800007, 4 },	/* LP_ZSP_CORE_LP_HYB_ZSP_PPS_INT_STATUS */
	{ 0x6800005, 4 },	/* LP_ZSP_CORE_LP_HYB_CPU_INT_STATUS */
	{ 0x4400002, 1 },	/* FLEXM_CPU_INT_STATUS */
	{ 0x4800000, 1 },	/* MS_MS_I2C_INT_STATUS */
	{ 0x4800001, 1 },	/* MS_MS_UART_INT_STATUS */
	{ 0x4800002, 1 },	/* MS_MS_P300_INT_STATUS */
	{ 0x4800027, 1 },	/* MS_MS_SMI_INT_STATUS */
	{ 0x1C00000, 1 },	/* CIM_CPU_CORE_CIM_INT_STATUS */
	{ 0x2000000, 1 },	/* COM_COM_INT_STATUS */
	{ 0x5C00000, 1 },	/* SRTC_MREG_SRTC_INT_STATUS */
	{ 0x6000000, 1 },	/* SRTC_SREG_TS_UPD_INT_STATUS */
	{ 0x3C00000, 1 },	/* LINE_LINE_INT_STATUS */
	{ 0x3C00001, 1 },	/* LINE_I2C_INT_STATUS_0 */
	{ 0x3C00002, 1 },	/* LINE_I2C_INT_STATUS_1 */
	{ 0x3C00003, 1 },	/* LINE_MODU_5M_INT_STATUS_0 */
	{ 0x3C00004, 1 },	/* LINE_MODU_5M_INT_STATUS_1 */
	{ 0x3C00005, 1 },	/* LINE_SMI_INT_STATUS_0 */
	{ 0x3C00006, 1 },	/* LINE_SMI_INT_STATUS_1 */
	{ 0x3C00007, 1 },	/* LINE_MODU_38M_INT_STATUS */
	{ 0x4000000, 1 },	/* LOS_CHK_LOS_INT_STATUS_0 */
	{ 0x4000006, 1 },	/* LOS_CHK_LOS_INT_STATUS_1 */
	{ 0x2C00000, 1 },	/* EXT_TIME_RX_EXT_RX_ZSP_INT_STATUS */
	{ 0x2C00001, 1 },	/* EXT_TIME_RX_EXT_RX_CPU_INT_STATUS */
	{ 0x2400000, 4 },	/* EXT_RX_CHN_EXT_CHN_INT_STATUS */
	{ 0x3000000, 1 },	/* EXT_TIME_TX_EXT_TX_CPU_INT_STATUS */
	{ 0x3400000, 1 },	/* FP_GEN_FP_M38M_INT_STATUS */
};
// Exported so other files can walk the table without knowing its length.
const u32 g_clkTimeIntfRegsSize = ARRAY_SIZE(g_clkTimeIntfRegs);

// The chip is checked first, so a bad chip number with a NULL record reports CLK_ERR_CHIP.
static u32 init_chip_ptr(u32 chip, const void *p)
{
	if (chip >= CLK_CHIP_MAX) {
		LP_LOG(CLK_LOG_ERR, CLK_MSG_CHIP_INVALID);
		return CLK_ERR_CHIP;
	}
	if (!p) {
		LP_LOG(CLK_LOG_ERR, CLK_MSG_PTR_NULL);
		return CLK_ERR_NULL;
	}
	return CLK_OK;
}

// Runs master/slave, line, frame-pulse, LOS and CI input-mux init in that order; only the last
// step's result is returned, and earlier failures only reach the log.
u32 clkTimeModuleCmmInterfInit(u32 chip, const ClkTimeInitParam *p)
{
	u32 ret = init_chip_ptr(chip, p);

	if (ret)
		return ret;
	/* the master/slave block reads the whole record from its start */
	ret = clk_time_ms_set_all_intf_init(chip, p->msScene, &p->ms);
	STEP_CHK(ret);
	ret = clk_time_line_set_intf_init(chip, p->lineScene, &p->line);
	STEP_CHK(ret);
	ret = clk_time_fp_set_module_init(chip, &p->fp);
	STEP_CHK(ret);
	ret = clk_time_los_modu_init(chip);
	STEP_CHK(ret);
	ret = clk_time_ci_in_mux_init(chip);
	STEP_CHK(ret);
	return ret;
}

// ADPLLs 0, 1 and 2 are set up in order, and only ADPLL 1 gets the extra table; the ILP/CDG target
// call follows the init of instances 1 and 2, and the result returned is that of the last target
// call.
u32 ClkTimeInitAdplls(u32 chip, const ClkTimeInitParam *p,
		      const ClkInitCfgTable *adpll1_extra)
{
	u32 ret;

	ret = clk_time_adpll_init(chip, 0, p->column, p->adpll0Type, NULL);
	if (ret)
		ALL_LOG(CLK_LOG_ERR, "CLK_COM_RET_CHK check failed, ret=0x%x",
			ret);
	ret = clk_time_adpll_init(chip, 1, p->column, p->adpll1Type,
				  adpll1_extra);
	if (ret)
		ALL_LOG(CLK_LOG_ERR, "CLK_COM_RET_CHK check failed, ret=0x%x",
			ret);
	ret = clk_adpll_set_ilp_and_cdg_tgt(chip, 1, 0);
	if (ret)
		clk_comm_diag_log(CLK_MOD_CKV2, CLK_LOG_ERR, __LINE__,
				  "Set ilp and cdg tgt adpll2 failed, ret=0x%x",
				  ret);
	ret = clk_time_adpll_init(chip, 2, p->column, p->adpll2Type, NULL);
	if (ret)
		ALL_LOG(CLK_LOG_ERR, "CLK_COM_RET_CHK check failed, ret=0x%x",
			ret);
	ret = clk_adpll_set_ilp_and_cdg_tgt(chip, 2, 0);
	if (ret)
		clk_comm_diag_log(CLK_MOD_CKV2, CLK_LOG_ERR, __LINE__,
				  "Set ilp and cdg tgt adpll3 failed, ret=0x%x",
				  ret);
	return ret;
}

// The extras start NULL, so if the 40 MHz getter sets none, clk_top_lf_init and ADPLL 1 receive
// NULL; the loop filter, common DPLL and alignment target run before the ADPLLs.
u32 clkTimeModuleAdpllInit(u32 chip, const ClkTimeInitParam *p)
{
	ClkInitCfgTable tt = { NULL, 0 }, ad = { NULL, 0 };
	ClkInitCfgTable *tt_extra = NULL, *ad_extra = NULL;
	u32 ret = init_chip_ptr(chip, p);

	if (ret)
		return ret;
	ClkTimeGetAdpllParamFor40M(&tt, &ad, &tt_extra, &ad_extra);
	ret = clk_top_lf_init(chip, p->column, tt_extra);
	STEP_CHK(ret);
	ret = clk_time_cmn_dpll_init(chip, p->column, p->cmnPllType);
	STEP_CHK(ret);
	ret = clk_time_cmn_ms_align_diff_cfg_init(chip, p->column, &p->cmnTgt);
	STEP_CHK(ret);
	return ClkTimeInitAdplls(chip, p, ad_extra);
}

// Sets up system DPLLs 0 and 3, then ET DPLLs 4 and 5, then the SyncE RTC; the RTC result alone is
// returned.
u32 clkTimeModuleHybridPllInit(u32 chip, const ClkTimeInitParam *p)
{
	u32 ret = init_chip_ptr(chip, p);

	if (ret)
		return ret;
	ret = clk_time_hyb_sys_dpll_init(chip, 0, p->column, p->hybSys0Type, 0);
	STEP_CHK(ret);
	ret = clk_time_hyb_sys_dpll_init(chip, 3, p->column, p->hybSys3Type, 0);
	STEP_CHK(ret);
	ret = clk_time_hyb_et_dpll_init(chip, 4, p->column, p->hybEt4Type, 0);
	STEP_CHK(ret);
	ret = clk_time_hyb_et_dpll_init(chip, 5, p->column, p->hybEt5Type, 0);
	STEP_CHK(ret);
	ret = clk_time_strc_init(chip, &p->srtc);
	STEP_CHK(ret);
	return ret;
}

/* A reset or clock-gate register: its all-blocks value and the bits
 * that hold a block's field. */
struct top_reg {
	// Register id, written as field 0 on instance 0.
	u32 id;
	// The mask that means every block; it selects one whole-register write of this value or of 0.
	u32 all;
	// Bits that belong to a block; for the loop reset 0xFFF allows bits 0 to 11, so a mask of
	// 0x1000 is refused.
	u32 fields;
};

static const struct top_reg top_loop_rst = { R_LOOP_RST, CLK_LOOP_RST_ALL,
					     0xFFF };
static const struct top_reg top_sub_rst = { R_SUB_RST, CLK_SUB_RST_ALL,
					    0x3313FFF };
static const struct top_reg top_loop_ckg = { R_LOOP_CKG, CLK_LOOP_CKG_ALL,
					     0x7FF };
static const struct top_reg top_sub_ckg = { R_SUB_CKG, CLK_SUB_CKG_ALL,
					    0x3311F7F };

// Writes field 0 of instance 0 and logs a failure before passing the code on.
static u32 top_write(u32 chip, u32 id, u32 value)
{
	u32 ret = clk_write_reg32_field(chip, 0, id, 0, value);

	if (ret)
		LP_LOG(CLK_LOG_ERR, WRITE_FAIL_MSG, ret);
	return ret;
}

/*
 * The all-blocks mask writes the whole register; any other mask sets or
 * clears the one-bit field of each block it names, in bit order.  A mask
 * naming a bit without a block is refused before anything is written.
 */
static u32 top_set(const struct top_reg *r, u32 chip, u32 mask, u8 on)
{
	u32 ret, v, i;

	if (chip >= CLK_CHIP_MAX) {
		LP_LOG(CLK_LOG_ERR, CLK_MSG_CHIP_INVALID);
		return CLK_ERR_CHIP;
	}
	// Only 0 and 1 are accepted for on.
	if (on > 1)
		return CLK_ERR_FAIL;
	// Tested before the field check, so the all-blocks value is accepted even if it has bits
	// outside fields.
	if (mask == r->all)
		return top_write(chip, r->id, on ? mask : 0);
	if (mask & ~r->fields)
		return clk_com_expr_chk(CLK_MOD_TIME_LP, false, CLK_ERR_PARA,
					mask);
	// Each named bit gets its own read-modify-write; mask 0x5 reads and writes the register for
	// bit 0 and then again for bit 2, and the first failure stops the loop with the earlier bits
	// already changed.
	for (i = 0; i < 32; i++) {
		if (!(mask & 1u << i))
			continue;
		// A failed read leaves v unused, since the write is skipped and the read's code is
		// returned.
		v = 0;
		ret = clk_read_reg32_field(chip, 0, r->id, 0, &v);
		if (!ret) {
			v = on ? v | 1u << i : v & ~(1u << i);
			ret = clk_write_reg32_field(chip, 0, r->id, 0, v);
		}
		if (ret) {
			LP_LOG(CLK_LOG_ERR, WRITE_FAIL_MSG, ret);
			return ret;
		}
	}
	return CLK_OK;
}

u32 clk_time_init_loop_rst(u32 chip, u32 mask, u8 on)
{
	return top_set(&top_loop_rst, chip, mask, on);
}

u32 clk_time_init_sub_rst(u32 chip, u32 mask, u8 on)
{
	return top_set(&top_sub_rst, chip, mask, on);
}

u32 clk_time_init_loop_ckg(u32 chip, u32 mask, u8 on)
{
	return top_set(&top_loop_ckg, chip, mask, on);
}

u32 clk_time_init_sub_ckg(u32 chip, u32 mask, u8 on)
{
	return top_set(&top_sub_ckg, chip, mask, on);
}

// Both reset registers get their all-blocks value with every bit set; the sub-reset result alone
// is returned.
u32 clkTimeModuleSetRst(u32 chip)
{
	u32 ret = clk_time_init_loop_rst(chip, CLK_LOOP_RST_ALL, 1);

	STEP_CHK(ret);
	ret = clk_time_init_sub_rst(chip, CLK_SUB_RST_ALL, 1);
	STEP_CHK(ret);
	return ret;
}

// Turns on every loop clock gate, then every sub gate; only the second result is returned.
u32 clkTimeModuleSetCkg(u32 chip)
{
	u32 ret = clk_time_init_loop_ckg(chip, CLK_LOOP_CKG_ALL, 1);

	STEP_CHK(ret);
	ret = clk_time_init_sub_ckg(chip, CLK_SUB_CKG_ALL, 1);
	STEP_CHK(ret);
	return ret;
}

u32 clk_time_ars_wm_config(u32 chip)
{
	// The LP hybrid work-mode registers are written on instance 3 only, the ET ones on instances 0
	// and 1, all with 3.
	static const u32 lp_hyb[] = { R_LP_HYB_EEC_ARS_WM, R_LP_HYB_PT_ARS_WM,
				      R_LP_HYB_PEC_ARS_WM };
	static const u32 et_hyb[] = { R_ET_HYB_EEC_ARS_WM, R_ET_HYB_PT_ARS_WM };
	u32 ret = 0, i, inst;

	// In the first two groups the first failing write stops the whole setup.
	for (i = 0; i < ARRAY_SIZE(lp_hyb); i++) {
		ret = clk_write_reg32_field(chip, 3, lp_hyb[i], 0, 3);
		if (ret)
			goto fail;
	}
	for (i = 0; i < ARRAY_SIZE(et_hyb); i++)
		for (inst = 0; inst < 2; inst++) {
			ret = clk_write_reg32_field(chip, inst, et_hyb[i], 0, 3);
			if (ret)
				goto fail;
		}
	// The common-module writes are ORed so all three are tried before the check; the logged code
	// is then the OR of their codes.
	ret = clk_write_reg32_field(chip, 0, R_CM_LR_ARS_WM, 0, 3);
	ret |= clk_write_reg32_field(chip, 0, R_CM_HR_ARS_WM, 0, 3);
	ret |= clk_write_reg32_field(chip, 0, R_CM_TS_ARS_WM, 0, 3);
	if (ret)
		goto fail;
	// Every ADPLL instance gets 2 in both registers, and every write is tried before the combined
	// result is checked.
	for (inst = 0; inst < CLK_ADPLL_NUM; inst++) {
		ret |= clk_write_reg32_field(chip, inst, R_AD_LR_ARS_WM, 0, 2);
		ret |= clk_write_reg32_field(chip, inst, R_AD_HR_ARS_WM, 0, 2);
	}
	if (!ret)
		return CLK_OK;
fail:
	LP_LOG(CLK_LOG_ERR, WRITE_FAIL_MSG, ret);
	return ret;
}

/* The statuses are write-1-to-clear: all ones clears whatever is pending. */
u32 clkTimeModuleClearAllInterupt(u32 chip)
{
	u32 ret = 0, i, inst;

	// Whatever failed, every instance of every listed register is written; the result is the OR of
	// all codes.
	for (i = 0; i < g_clkTimeIntfRegsSize; i++)
		for (inst = 0; inst < g_clkTimeIntfRegs[i].instances; inst++)
			ret |= clk_write_reg32_field(chip, inst,
						     g_clkTimeIntfRegs[i].id,
						     0, 0xFFFFFFFF);
	STEP_CHK(ret);
	return ret;
}

// Only the low byte counts: 0x101 has low byte 1 and passes, 0x02 fails.
u32 clk_time_init_chk_reset_value(u32 v)
{
	return (v & 0xFF) <= 1 ? CLK_OK : CLK_ERR_FAIL;
}

// Returns only the interrupt clear's result; every earlier step, including the switch and ARS
// setup, is just logged.
u32 clk_time_module_init(u32 chip, const ClkTimeInitParam *p)
{
	u32 ret;

	LP_LOG(CLK_LOG_INFO, "SDK Current Verion----(%s)----\r\n",
	       g_pSDKVerion);
	ret = init_chip_ptr(chip, p);
	if (ret)
		return ret;

	// The blocks are configured and their clocks enabled before the all-blocks reset write, and
	// the PLLs before the output mux.
	ret = clkTimeModuleCmmInterfInit(chip, p);
	STEP_CHK(ret);
	ret = clkTimeModuleAdpllInit(chip, p);
	STEP_CHK(ret);
	ret = clkTimeModuleHybridPllInit(chip, p);
	STEP_CHK(ret);
	ret = clk_time_ci_out_mux_init(chip, &p->outMux);
	STEP_CHK(ret);
	ret = clkTimeModuleSetCkg(chip);
	STEP_CHK(ret);
	ret = clk_time_flexm_fd_modu_init(chip);
	STEP_CHK(ret);
	ret = clk_exttime_set_module_init(chip, &p->ext);
	STEP_CHK(ret);
	ret = clkTimeModuleSetRst(chip);
	STEP_CHK(ret);

	/* the released blocks settle before the SyncE source moves */
	clk_sdk_ms_delay(100);
	// The switch interval is passed before the select, the reverse of their order in the record.
	ret = clk_time_ci_out_mux_switch_cfg(chip, p->outMux.synceSwthIntv,
					     p->outMux.synceSwthSel);
	// Switch and ARS failures are ORed and logged together at check level, not as errors.
	ret |= clk_time_ars_wm_config(chip);
	if (ret)
		ALL_LOG(CLK_LOG_CHECK,
			"\r\nCLK_COM_RET_CHK check, line: %d. ret=0x%x",
			__LINE__, ret);

	// Done last, so any status raised while the blocks were being configured or settling is
	// cleared before the caller goes on.
	return clkTimeModuleClearAllInterupt(chip);
}
