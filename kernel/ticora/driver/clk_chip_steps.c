// SPDX-License-Identifier: GPL-2.0
/*
 * Chip init steps 4 to 12 (hard mode): the DSP loads, the time-module
 * init with the record built here from the board data, the clock input
 * mux, the DCO PLL frequency-control switch, the modules' reset
 * configuration, the DSP check, the E1/T1 framers and line interfaces,
 * the DLADPLL frequency adjustment, the IO multiplexing, and the SyncE
 * start time.  No step stops the sequence; each reports and returns its
 * code for the caller to combine.
 */
#include <linux/build_bug.h>
#include <linux/delay.h>
#include <linux/kernel.h>
#include <linux/stddef.h>
#include <linux/string.h>
#include <calvane.h>
#include <kbrakset.h>

#include "clk_chip_init.h"
#include "clk_comm.h"
#include "clk_dco.h"
#include "clk_dp_e1t1.h"
#include "clk_drv_log.h"
#include "clk_hal.h"
#include "clk_pll_runtime.h"
#include "clk_predata.h"
#include "clk_preadp.h"
#include "clk_ptp_zsp.h"
#include "clk_regdb.h"
#include "clk_time_fp.h"
#include "clk_time_mux.h"

// The time-module record must stay 488 bytes, and each built-in word array must match the record
// part that clk_chip_time_para_init copies it into, so a header or count change fails the build
// instead of cutting a copy short.
static_assert(sizeof(ClkTimeInitParam) == 488, "time-module init record");
static_assert(sizeof(g_clkMsInitParam) == sizeof(ClkMsInitParam), "part");
static_assert(sizeof(g_clkExtTimeInitParam) == sizeof(ClkExtTimeInitParam),
	      "part");
static_assert(sizeof(g_clkFpGenInitParam) == sizeof(ClkFpGenInitParam), "part");
static_assert(sizeof(g_cklkSynceRtcInitParam) == sizeof(ClkSrtcInitParam),
	      "part");
static_assert(sizeof(g_clkOutMuxInitParam) == sizeof(ClkOutMuxInitParam),
	      "part");
// clk_chip_io_mux_init copies the IO table byte for byte into the library's row type, and
// clk_dp_e1t1_module_init_all copies the LIU sizes out of byte areas of the pre-data, so these
// sizes must agree.
static_assert(sizeof(ClkCommLpDiffCfg) == 24, "loop-difference row");
static_assert(sizeof(ClkIoMuxCfg) == sizeof(struct clk_api_io_row), "IO row");
static_assert(sizeof(ClkLiuExtBlock) == 144, "LIU extension block");
static_assert(sizeof(ClkLiuPreParam) == 88, "LIU pre-data list");
static_assert(sizeof(ClkLiuInitParam) == 12, "LIU init entry");

// Steps 4 and 9 skip any DSP whose entry is not exactly 1, so with these values only DSP 0 is
// loaded and checked.
const u32 g_clkZspValid[CLK_ZSP_NUM] = { 1, 0, 0 };

/* ---- built-in parts of the time-module init record ---- */
u32 g_clkMsInitParam[CLK_MS_INIT_WORDS] = {
	0xFF, 1, 0x380000, 0xC, 0x380000, 0xC, 0xFE, 0, 0, 0, 0, 0, 0xFE, 0,
	0, 0, 0, 0, 0x33, 0x606001, 2, 0, 0x189, 0x140028, 0, 0, 0, 0,
	0x1010000,
};

// The extension part is copied as it stands into the record's ext field.
const u32 g_clkExtTimeInitParam[CLK_EXT_INIT_WORDS] = {
	0x30000, 0, 0x10AF7C00, 0x25,
};

// The array is writable because clk_chip_board_item_para_init may rewrite entries 12 and 17 before
// the record is built.
u32 g_clkFpGenInitParam[CLK_FP_INIT_WORDS] = {
	0, 0xBDD8, 0x5EEC, 0xBDD8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0, 0, 0, 0,
	0xFE, 0, 0, 0, 0,
};

// Besides filling the record, CLK_CHIP_SynceStartTime reads byte 28 as a flag and bytes 32 to 35
// as an offset; those bytes lie in words 7 and 8, both zero here, so the start-time step writes
// nothing.
const u32 g_cklkSynceRtcInitParam[CLK_SRTC_INIT_WORDS] = {
	7, 0, 0, 0, 0xA, 0, 0, 0, 0,
};

// The output-mux part is copied unchanged into the record's outMux field.
const u32 g_clkOutMuxInitParam[CLK_OUT_MUX_INIT_WORDS] = {
	0x3F3F3F10, 0x3F231D17, 0x1AB0103, 0x3E4AE0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0x1C0, 0, 0x2F,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0x7C, 0x7D,
};

/* Writable: a board with its own loop differences changes the rows. */
ClkCommLpDiffCfg g_clkCommLpDiffCfg[] = {
	{ CLK_BOARD_ITEM_ANY, 0, 1335977, -1335978 },
};
// The count bounds both loops of clk_chip_board_item_para_init.
const u32 g_clkCommLpDiffCfgSize = ARRAY_SIZE(g_clkCommLpDiffCfg);

// Each row holds the IO number, its function and a third value in declaration order;
// clk_chip_io_mux_init finds a row by IO number and changes only the first match.
#define IO(n, f, o) { n, f, o }
const ClkIoMuxCfg g_clkIoMuxCfg[CLK_IO_MUX_ROWS] = {
	IO(0, 0, 0), IO(1, 0, 0), IO(2, 1, 0), IO(3, 0, 1), IO(4, 0, 0),
	IO(5, 0, 0), IO(6, 0, 0), IO(7, 4, 0), IO(8, 1, 0), IO(9, 0, 1),
	IO(10, 0, 1), IO(11, 0, 1), IO(12, 0, 0), IO(13, 0, 0), IO(14, 0, 1),
	IO(15, 0, 1), IO(16, 4, 0), IO(17, 0, 0), IO(18, 0, 0), IO(19, 0, 0),
	IO(20, 0, 1), IO(21, 0, 0), IO(22, 0, 1), IO(23, 0, 0), IO(24, 0, 1),
	IO(25, 0, 0), IO(26, 0, 0), IO(27, 0, 0), IO(28, 0, 0), IO(29, 0, 0),
	IO(30, 0, 0), IO(31, 0, 0), IO(32, 0, 1), IO(33, 0, 1), IO(34, 0, 1),
};
#undef IO

// Row 7 in the table has function 4; when a 40 MHz reference is needed, clk_chip_io_mux_init sets
// it to 1.
#define CLK_IO_40M		7u	/* the IO a 40 MHz reference re-assigns */
#define CLK_IO_40M_FUNC		1u
// This value is written to every hybrid application type of the record that is not otherwise set.
#define CLK_HYB_APP_TYPE_NONE	8u
// DSP 0 is checked by reading 11 registers at a 4-byte stride, from 0x456C00 up to 0x456C28.
#define CLK_ZSP0_CHECK_REG	0x456C00u
#define CLK_ZSP0_CHECK_REGS	11u
#define CLK_REF4_PPS_DIV	0x4228u
#define CLK_CORE_T_INTF_RST	0x5E0100u
#define CLK_NCFG_MODULE_DP	1u

/* ---- STEP4: DSP load ---- */
static void clk_chip_zsp_image(u32 zsp, struct clk_api_zsp_image *img)
{
	memset(img, 0, sizeof(*img));
	if (zsp == 0) {
		img->imem = hacc_imem_table;
		img->imem_size = sizeof(hacc_imem_table);
		img->dmem = hacc_dmem_table;
		img->dmem_size = sizeof(hacc_dmem_table);
	} else if (zsp == 1) {
		img->imem = g_dp_zsp_imem_table;
		img->imem_size = sizeof(g_dp_zsp_imem_table);
		img->dmem = g_dp_zsp_dmem_table;
		img->dmem_size = sizeof(g_dp_zsp_dmem_table);
	}
}

// Each valid DSP is initialised and then has its RAM ECC checked, and both codes are ORed into one
// result. That result runs across DSPs, so after one failure every later DSP is also logged as
// failed.
u32 clk_chip_zsp_load(u32 chip)
{
	u32 ret = 0, step, zsp;

	// The images are prepared once, before any DSP's tables are handed to the library.
	clk_zsp_images_prepare();
	for (zsp = 0; zsp < CLK_ZSP_NUM; zsp++) {
		struct clk_api_zsp_req req = { .chip = chip, .zsp = zsp };
		struct clk_api_zsp_image img;
		struct clk_api_ecc ecc = { 0 };

		if (g_clkZspValid[zsp] != 1)
			continue;
		clk_chip_zsp_image(zsp, &img);
		step = clk_api_zsp_init(&req, &img);
		CLK_DRV_RET_CHK(step, 1386);
		ret |= step;
		// The ECC check runs even when the init call failed, so both codes are always collected.
		step = clk_api_zsp_ram_ecc_check(&req, &ecc);
		CLK_DRV_RET_CHK(step, 1389);
		ret |= step;
		/* an ECC finding alone is reported, not counted */
		if (ecc.imem || ecc.dmem)
			CLK_KLOG(CLK_KLOG_ERROR,
				 "Clk zsp ram ecc check failed!! himem(%d),dmem(%d) ",
				 (int)ecc.imem, (int)ecc.dmem);
		if (ret) {
			CLK_KLOG(CLK_KLOG_ERROR,
				 "[STEP4] Clk zsp load zsp(%d) failed!! ret = 0x%x",
				 zsp, ret);
			clk_bootinfo_printf(CLK_BOOT_ERR
					    "Clk zsp load zsp(%d)..........failed!",
					    zsp);
		} else {
			CLK_KLOG(CLK_KLOG_INFO, "[STEP4] Clk zsp load zsp(%d) ok!!",
				 zsp);
			clk_bootinfo_printf(CLK_BOOT_INFO
					    "Clk zsp load zsp(%d)..........pass!",
					    zsp);
		}
	}
	return ret;
}

/* ---- STEP5: time init and its record ---- */
u32 clk_chip_board_item_para_init(u32 chip, ClkTimeInitParam *param)
{
	// item stays CLK_BOARD_ITEM_NONE unless a row asks for the real board item and the HAL read
	// succeeds.
	u32 item = CLK_BOARD_ITEM_NONE, i;
	bool ask = false;
	int rc;

	// A row whose boardItem is at most 1 needs the real board item, so the HAL is asked only then.
	for (i = 0; i < g_clkCommLpDiffCfgSize; i++)
		if (g_clkCommLpDiffCfg[i].boardItem <= 1)
			ask = true;
	if (ask) {
		rc = clk_hal_get_board_type_item(&item);
		if (rc)
			CLK_KLOG(CLK_KLOG_ERROR,
				 "clk_hal_get_board_type_item, faild!,ret = 0x%x",
				 (u32)rc);
		else
			CLK_KLOG(CLK_KLOG_INFO,
				 "clk_hal_get_board_type_item ok!! boardItem = 0x%x",
				 item);
	}
	// For product solution 1 the targets keep the zeros left by the caller's memset. Otherwise
	// each row that is for any board, or for this item, writes both targets, and a later matching
	// row overrides an earlier one. With the default row, fgTarget becomes 1335977, and -1335978
	// converts to 2^64 - 1335978.
	if (drv_clk_get_product_chip_solution() != 1) {
		for (i = 0; i < g_clkCommLpDiffCfgSize; i++) {
			const ClkCommLpDiffCfg *r = &g_clkCommLpDiffCfg[i];

			if (r->boardItem != CLK_BOARD_ITEM_ANY &&
			    r->boardItem != item)
				continue;
			param->cmnTgt.fgTarget = (u64)r->fgTarget;
			param->cmnTgt.cdgTarget = (u64)r->cdgTarget;
		}
	}
	/* The board's own item stands for "none" in the built-in parts;
	 * the change lasts for the module's life. */
	if (g_clkMsInitParam[0] == item)
		g_clkMsInitParam[0] = CLK_BOARD_ITEM_ANY;
	if (g_clkMsInitParam[6] == item)
		g_clkMsInitParam[6] = CLK_BOARD_ITEM_ANY;
	if (g_clkMsInitParam[12] == item)
		g_clkMsInitParam[12] = CLK_BOARD_ITEM_ANY;
	if (g_clkFpGenInitParam[12] == item)
		g_clkFpGenInitParam[12] = CLK_BOARD_ITEM_ANY;
	if (g_clkFpGenInitParam[17] == item)
		g_clkFpGenInitParam[17] = CLK_BOARD_ITEM_ANY;
	// The result is always 0; the caller does not check it.
	return 0;
}

// Sets the common PLL and ADPLL 0/1 types from the oscillator type. Both 19.2 MHz kinds give 1, 3,
// 5 and both 38.88 MHz kinds give 0, 2, 4. An unknown type is logged and still returns 0, leaving
// the zeros that clk_chip_time_para_init stored.
u32 clk_chip_adpll_app_type_init(u32 chip, ClkTimeInitParam *param)
{
	u32 osc = g_stClkBoardDiffInfo.oscType, second = 0, rc;

	// The board is read only when the board-difference word asks for it; a read failure is
	// returned and stops the record build.
	if (osc == CLK_OSC_ASK_BOARD) {
		rc = clk_kernel_GetBrdOscInfo(chip, &osc, &second);
		if (rc) {
			CLK_KLOG(CLK_KLOG_ERROR, "Clk GetBrdOscInfo failed!");
			clk_bootinfo_printf(CLK_BOOT_INFO
					    "Clk GetBrdOscInfo failed!");
			return rc;
		}
	}
	CLK_KLOG(CLK_KLOG_INFO, "ocxo freq is %d (3--19.2  1--38.8)", osc);
	switch (osc) {
	case CLK_OSC_19P2:
	case CLK_OSC_19P2_USM:
	case CLK_OSC_19P2_TCXO:
		param->cmnPllType = 1;
		param->adpll0Type = 3;
		param->adpll1Type = 5;
		break;
	case CLK_OSC_38P88:
	case CLK_OSC_38P88_USM:
		param->cmnPllType = 0;
		param->adpll0Type = 2;
		param->adpll1Type = 4;
		break;
	default:
		CLK_KLOG(CLK_KLOG_ERROR, "osc_type error!! ");
		break;
	}
	return 0;
}

/* The chip's master/slave state from the board; master when unknown. */
static u32 clk_chip_ms_state(void)
{
	u32 state = 0;

	// Only -1 counts as a HAL failure, and it falls back to master.
	if (clk_hal_msc_get_state(1, &state) == -1) {
		CLK_KLOG(CLK_KLOG_ERROR, "clk hal msc get state error!! ");
		state = 0;
	}
	CLK_KLOG(CLK_KLOG_INFO,
		 "Current chip ms state is %d (0--master  1--slave)", state);
	return state;
}

// The record is zeroed, then filled in order: master/slave state, board-item targets, ADPLL types,
// the scene bytes, and the built-in parts. If the ADPLL step fails, the function returns at once
// with no parts copied, and clk_chip_time_init still hands that record to the library.
u32 clk_chip_time_para_init(u32 chip, ClkTimeInitParam *param)
{
	u32 ret, state, i;

	if (!param)
		return CLK_ERR_NULL;
	memset(param, 0, sizeof(*param));
	state = clk_chip_ms_state();
	clk_chip_board_item_para_init(chip, param);
	ret = clk_chip_adpll_app_type_init(chip, param);
	if (ret) {
		CLK_KLOG(CLK_KLOG_ERROR, "clk chip adpll app type init, faild!");
		return ret;
	}

	// The column and scene fields are single bytes, so only the low byte of each board value is
	// kept.
	param->column = (u8)state;
	param->msScene = (u8)g_stClkBoardDiffInfo.timeItem;
	param->lineScene = (u8)g_stClkBoardDiffInfo.timeItem2;
	// PLL 3 variant 1 selects ADPLL 2 type 7; every other variant selects type 6.
	param->adpll2Type = g_stClkBoardDiffInfo.pll3Variant == 1 ? 7 : 6;
	param->hybEt4Type = CLK_HYB_APP_TYPE_NONE;
	param->hybEt5Type = CLK_HYB_APP_TYPE_NONE;
	param->hybSys0Type = CLK_HYB_APP_TYPE_NONE;
	for (i = 0; i < ARRAY_SIZE(param->rsvType); i++)
		param->rsvType[i] = CLK_HYB_APP_TYPE_NONE;
	param->hybSys3Type = CLK_HYB_APP_TYPE_NONE;

	// Each copy is bounded by the destination size, and the static_asserts keep it equal to the
	// source. The return codes are ORed so that one log line covers all six copies.
	ret = memcpy_s(&param->ms, sizeof(param->ms), g_clkMsInitParam,
		       sizeof(g_clkMsInitParam));
	ret |= memcpy_s(&param->line, sizeof(param->line), &g_clkLineInitParam,
			sizeof(g_clkLineInitParam));
	ret |= memcpy_s(&param->ext, sizeof(param->ext), g_clkExtTimeInitParam,
			sizeof(g_clkExtTimeInitParam));
	ret |= memcpy_s(&param->fp, sizeof(param->fp), g_clkFpGenInitParam,
			sizeof(g_clkFpGenInitParam));
	ret |= memcpy_s(&param->srtc, sizeof(param->srtc),
			g_cklkSynceRtcInitParam,
			sizeof(g_cklkSynceRtcInitParam));
	ret |= memcpy_s(&param->outMux, sizeof(param->outMux),
			g_clkOutMuxInitParam, sizeof(g_clkOutMuxInitParam));
	if (ret)
		CLK_KLOG(CLK_KLOG_ERROR, "memcpy_s faild!");
	return ret;
}

/* A failed group ends the mixed-insertion configuration. */
#define CLK_MIXED_CHK(expr)						\
	do {								\
		u32 rc_ = (expr);					\
		if (rc_) {						\
			CLK_KLOG(CLK_KLOG_ERROR,			\
				 "clk ret check failed !! ret = %d, line=%d", \
				 (int)rc_, __LINE__);			\
			return rc_;					\
		}							\
	} while (0)

// Groups run in order, and the first group that returns nonzero ends the function with that code.
// Inside a group, all calls run because bitwise OR evaluates every operand, so the returned code
// may combine several failures.
u32 clk_chip_init_mixed_diff_cfg(u32 chip)
{
	// These two words are passed as the TCI SD setting of time input 13.
	static const u32 tci_sd[2] = { 0x12FC, 1 };

	CLK_MIXED_CHK(clk_top_lf_set_ad_ci_sel(chip, 2, 1, 0, 429, 63) |
		      clk_top_lf_set_ad_ci_sel(chip, 2, 1, 1, 429, 63) |
		      clk_top_lf_set_ad_ci_sel(chip, 2, 0, 0, 445, 63) |
		      clk_top_lf_set_ad_ci_sel(chip, 2, 0, 1, 445, 63));
	CLK_MIXED_CHK(clk_top_lf_set_ad_ci_sel(chip, 1, 0, 1, 47, 63) |
		      clk_top_lf_set_ad_ci_sel(chip, 1, 1, 1, 35, 63));
	CLK_MIXED_CHK(clk_adpll_set_adpll_usra_bypass(chip, 2, 0, 1) |
		      clk_adpll_set_adpll_usra_bypass(chip, 2, 1, 1));
	CLK_MIXED_CHK(clk_time_in_mux_set_tci_sd(chip, 13, tci_sd));
	// The base period is wider than 32 bits, hence the 64-bit constant.
	CLK_MIXED_CHK(clk_adpll_set_adpll_hr_fd_base_prd(chip, 2,
							 8192000000ULL));
	CLK_MIXED_CHK(clk_time_fp_set_ms_align_tune(chip, 0, 4));
	CLK_MIXED_CHK(clk_time_fp_set_ms_align_tune(chip, 1, 4));
	CLK_MIXED_CHK(clk_time_fp_set_npps_align_tune(chip, 0, 4));
	CLK_MIXED_CHK(clk_time_fp_set_npps_align_tune(chip, 1, 4));
	CLK_KLOG(CLK_KLOG_INFO, "Clk chip init for mixed insert OK!! ");
	clk_bootinfo_printf(CLK_BOOT_INFO
			    "Clk chip init for mixed insert..........pass!");
	return 0;
}

// Builds the record, runs the library's time-module init, applies the mixed-insertion settings
// when the board has them, and then sets the reserved delay.
u32 clk_chip_time_init(u32 chip)
{
	ClkTimeInitParam param;
	u32 ret, mixed = 0;
	bool mixed_ran = false;

	if (chip >= CLK_CHIP_MAX) {
		CLK_KLOG(CLK_KLOG_ERROR, "The chipId(0x%x) is invalid!", chip);
		return CLK_ERR_CHIP;
	}
	ret = clk_chip_time_para_init(chip, &param);
	// A para-init failure is only logged; the module init still runs with whatever the record
	// holds.
	if (ret)	/* the library gets the record as it is */
		CLK_KLOG(CLK_KLOG_ERROR, "Clk time para init failed!! ret = 0x%x ",
			 ret);

	ret = clk_time_module_init(chip, &param);
	if (ret) {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "[STEP5] Clk time module init failed!! ret = 0x%x ", ret);
		clk_bootinfo_printf(CLK_BOOT_ERR
				    "Clk time module init......failed, ret = 0x%x ",
				    ret);
	} else {
		CLK_KLOG(CLK_KLOG_INFO,
			 "[STEP5] Clk time module init ok!! ret = 0x%x", ret);
		clk_bootinfo_printf(CLK_BOOT_INFO
				    "Clk time module init..........pass!");
	}

	if (clk_chip_is_support_mixed_insertion()) {
		mixed_ran = true;
		mixed = clk_chip_init_mixed_diff_cfg(chip);
		if (mixed)
			CLK_KLOG(CLK_KLOG_ERROR,
				 "[STEP5] Clk time mixed diff cfg init failed!! ret = 0x%x ",
				 mixed);
		else
			CLK_KLOG(CLK_KLOG_INFO,
				 "[STEP5] Clk time mixed diff cfg ok!! ret = 0x%x",
				 mixed);
	}
	// The reserved delay is set whatever the earlier results were.
	Kv6409_ResvDelaySet(chip);
	// A failed mixed-insertion step takes precedence over the module-init code. Otherwise the
	// module-init code is returned.
	return mixed_ran && mixed ? mixed : ret;
}

/* ---- STEP6: clock input mux ---- */
u32 clk_chip_clk_in_mux_init(u32 chip)
{
	// The eight result bytes are filled by the library but not read here.
	u8 result[8] = { 0 };
	u32 req = chip, ret, rc;

	ret = clk_api_clk_in_mux_init(&req, result);
	if (ret) {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "[STEP6] Clk chip clk in mux init failed!! ret = 0x%x ",
			 ret);
		clk_bootinfo_printf(CLK_BOOT_ERR
				    "Clk chip clk in mux init......failed, ret = 0x%x ",
				    ret);
	} else {
		CLK_KLOG(CLK_KLOG_INFO,
			 "[STEP6] Clk chip clk in mux init ok!! ret = 0x%x", ret);
		clk_bootinfo_printf(CLK_BOOT_INFO
				    "Clk chip clk in mux init..........pass!");
	}
	/* reference 4's 1PPS is left undivided; not counted */
	rc = clk_api_reg_write(chip, CLK_REF4_PPS_DIV, 1);
	if (rc)
		CLK_KLOG(CLK_KLOG_ERROR,
			 "\r\n Set MASTER_CRG_CIM_TDC_SRC_DIV_NUM10 return 0x%x",
			 rc);
	// Only the mux-init code is returned; the divider write is logged.
	return ret;
}

/* ---- STEP7: FCW control switch ---- */
u32 clk_chip_ctrl_fcw_control_switch(u32 chip)
{
	// Function 21 with value 0 is sent to each DCO PLL in turn.
	u32 ret = 0, sel;

	for (sel = 0; sel < CLK_TAVREL_NUM; sel++) {
		ret = clk_chip_cdk_api_fun_cfg(chip, 21, sel, 0);
		if (ret)
			CLK_KLOG(CLK_KLOG_ERROR,
				 "fcw ctrl switch from time failed!! ret = 0x%x index=%d",
				 ret, sel);
	}
	// ret holds only the last PLL's code, so an earlier failure appears in the loop's log but not
	// in this summary or the return value.
	if (ret) {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "[STEP7] Tavrel fcw contrl switch failed!! ret = 0x%x ",
			 ret);
		clk_bootinfo_printf(CLK_BOOT_ERR
				    "Tavrel fcw contrl switch.....failed, ret = 0x%x ",
				    ret);
	} else {
		CLK_KLOG(CLK_KLOG_INFO,
			 "[STEP7] Tavrel fcw contrl switch ok!! ret = 0x%x", ret);
		clk_bootinfo_printf(CLK_BOOT_INFO
				    "Tavrel fcw contrl switch..........pass!");
	}
	return ret;
}

/* ---- STEP8: reset configuration ---- */
static u32 clk_chip_rst_ncfg(u32 chip, u32 module, u32 data)
{
	// The module index and chip go in the request structure; data is the configuration value for
	// that module.
	struct clk_api_rst_req req = { .chip = chip, .module = module };

	return clk_api_chip_rst_ncfg_cfg(&req, data);
}

// Flag 1 configures only the DP module, with value 1, as step 10 needs. Any other flag configures
// every other module from g_clkmoduleEn. In both cases the returned code comes from the last
// module call alone.
u32 clk_chip_all_ncfg_config(u32 chip, u32 flag)
{
	u32 en[CLK_NCFG_MODULE_NUM] = { 0 };
	u32 ret = 0, rc, m;

	if (flag == 1) {
		ret = clk_chip_rst_ncfg(chip, CLK_NCFG_MODULE_DP, 1);
		CLK_KLOG(CLK_KLOG_INFO,
			 "[STEP8] Clk chip rst ncfg cfg! moduleID(%d),0--time 1--dp 2-zsp0,3-zsp1,4-zsp2, cfg_data=%d, ret=0x%x",
			 CLK_NCFG_MODULE_DP, 1, ret);
	} else {
		rc = memcpy_s(en, sizeof(en), g_clkmoduleEn,
			      sizeof(g_clkmoduleEn));
		if (rc)
			CLK_KLOG(CLK_KLOG_ERROR,
				 "[STEP8] Memcpy enableCfg faild, ret = 0x%x.",
				 rc);
		// DP is skipped here because step 10 configures it through flag 1, after its framers are
		// set up.
		for (m = 0; m < CLK_NCFG_MODULE_NUM; m++) {
			if (m == CLK_NCFG_MODULE_DP)
				continue;
			ret = clk_chip_rst_ncfg(chip, m, en[m]);
			CLK_KLOG(CLK_KLOG_INFO,
				 "[STEP8] Clk rst ncfg cfg ok!! moduleID(%d),0--time 1--dp 2-zsp0,3-zsp1,4-zsp2, cfg_data=%d ret=0x%x",
				 m, en[m], ret);
		}
	}
	/* releases the core time interface from reset; not counted */
	rc = clk_api_reg_write(chip, CLK_CORE_T_INTF_RST, 0x20);
	// The core time interface write is logged but never changes the result, and the pass line is
	// printed in every case.
	CLK_KLOG(CLK_KLOG_INFO, "nrst core_t_intf, ret =0x%x", rc);
	CLK_KLOG(CLK_KLOG_INFO, "[STEP8] Clk rst ncfg cfg finish!");
	clk_bootinfo_printf(CLK_BOOT_INFO "Clk rst ncfg cfg..........pass!");
	return ret;
}

/* ---- STEP9: DSP check (reported only) ---- */
u32 clk_chip_zsp_init_check(u32 chip)
{
	// Always returns 0; each valid DSP's outcome is only logged. For DSP 0 the reads are ORed and
	// the register values are printed. DSP 1 runs the PTP protocol init with argument 3.
	u32 ret, value, addr, zsp, i;

	for (zsp = 0; zsp < CLK_ZSP_NUM; zsp++) {
		if (g_clkZspValid[zsp] != 1)
			continue;
		ret = 0;
		if (zsp == 0) {
			for (i = 0; i < CLK_ZSP0_CHECK_REGS; i++) {
				addr = CLK_ZSP0_CHECK_REG + 4 * i;
				value = 0;
				ret |= clk_api_reg_read(chip, addr, &value);
				CLK_KLOG(CLK_KLOG_INFO,
					 "zsp0->Clk reg read: 0x%x, read: 0x%x",
					 addr, value);
			}
		} else if (zsp == 1) {
			ret = clk_ptp_zsp_protocol_init(chip, 3);
		}
		if (ret)
			CLK_KLOG(CLK_KLOG_ERROR,
				 "[STEP9] Clk chip zsp(%d) init check failed!! ret =0x%x",
				 zsp, ret);
		else
			CLK_KLOG(CLK_KLOG_INFO,
				 "[STEP9] Clk chip zsp(%d) init check ok!! ret =0x%x",
				 zsp, ret);
	}
	return 0;
}

/* ---- STEP10: E1/T1 framers and line interfaces ---- */
u32 clk_dp_e1t1_module_init_all(u32 chip)
{
	const ClkPreData *pre = DrvKv6409_GetPreDataPtr();
	ClkLiuExtParam ext;
	ClkLiuInitParam init[CLK_LIU_NUM];
	ClkLiuPreParam list[CLK_LIU_NUM];
	u32 enable, rc, i;

	// The first four bytes of the extension area hold the enable word; memcpy reads them without
	// needing alignment.
	memcpy(&enable, pre->liuExt, sizeof(enable));
	// The board's whole 144-byte block, including the enable word, is copied into each LIU's slot,
	// and the set result is only logged.
	if (enable == 1) {
		/* the board's one block serves both LIUs */
		for (i = 0; i < CLK_LIU_NUM; i++)
			memcpy(&ext.block[i], pre->liuExt, sizeof(ext.block[i]));
		rc = clk_dp_e1t1_set_ext_para(&ext, CLK_LIU_NUM);
		CLK_KLOG(CLK_KLOG_INFO, "e1t1_set_ext_para ret = 0x%x", rc);
	}
	// Without board pre-data for the LIUs, the built-in init parameters are used and their code is
	// returned directly.
	if (pre->liuEnable != 1)
		return clk_dp_e1t1_module_init(chip, &g_clkLiuInitParam);
	// The board's one init entry and one pre-data list are copied to every LIU.
	for (i = 0; i < CLK_LIU_NUM; i++) {
		memcpy(&init[i], pre->liuInit, sizeof(init[i]));
		memcpy(&list[i], pre->liuPreParam, sizeof(list[i]));
	}
	return clk_dp_e1t1_module_init_pre(chip, init, list, CLK_LIU_NUM);
}

// Each row gives a function type, a select, a value, and the tag handed to CLK_DRV_RET_CHK with
// that call's result.
static const struct {
	u32 type, select, value, line;
} g_clkE1t1FunCfg[] = {
	{ 6, 0, 4, 1592 }, { 6, 1, 5, 1596 },
	{ 7, 0, 6, 1601 }, { 7, 1, 6, 1605 },
};

// Every part runs even after one fails, and the codes are ORed into the result.
u32 clk_chip_e1t1_init(u32 chip)
{
	u32 ret = 0, step, sol, i;

	step = clk_dp_e1t1_module_init_all(chip);
	CLK_DRV_RET_CHK(step, 1579);
	ret |= step;
	sol = drv_clk_get_product_chip_solution();
	// The LIU rx and tx pd calls run only for product solutions 1 to 3.
	if (sol >= 1 && sol <= 3) {
		step = clk_dp_liu_rx_set_pd(0, 1, 1);
		step |= clk_dp_liu_tx_set_pd(0, 1, 1);
		CLK_DRV_RET_CHK(step, 1586);
		ret |= step;
	}
	for (i = 0; i < ARRAY_SIZE(g_clkE1t1FunCfg); i++) {
		step = clk_chip_cdk_api_fun_cfg(chip, g_clkE1t1FunCfg[i].type,
						g_clkE1t1FunCfg[i].select,
						g_clkE1t1FunCfg[i].value);
		CLK_DRV_RET_CHK(step, g_clkE1t1FunCfg[i].line);
		ret |= step;
	}
	// The DP module's reset configuration comes after its function settings.
	step = clk_chip_all_ncfg_config(chip, 1);
	CLK_DRV_RET_CHK(step, 1609);
	ret |= step;

	if (!ret) {
		CLK_KLOG(CLK_KLOG_INFO, "[STEP10] Clk dp e1t1 module init pass!! ");
		clk_bootinfo_printf(CLK_BOOT_INFO
				    "Clk dp e1t1 module init..........pass!");
	} else {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "[STEP10] Clk dp e1t1 module init failed!! ret = 0x%x",
			 ret);
		clk_bootinfo_printf(CLK_BOOT_ERR
				    "Clk dp e1t1 module init..........failed! ret = %d",
				    (int)ret);
	}
	return ret;
}

/* ---- STEP11: DLADPLL frequency adjustment ---- */
u32 clk_dladpll_frea_adj_cfg(u32 chip)
{
	// Writes go in table order. After the fourth and fifth writes the function sleeps 10 ms.
	// Register 0x620068 is set to 16 before the two others and back to 0 after them, and 0x8148
	// goes to 0 and then to 1. A failed write does not stop the rest.
	static const struct {
		u32 addr, value, line, wait_ms;
	} seq[] = {
		{ 0x620068, 16, 1510, 0 }, { 0x620060, 100, 1514, 0 },
		{ 0x620064, 0x802C, 1518, 0 }, { 0x620068, 0, 1522, 10 },
		{ 0x8148, 0, 1528, 10 }, { 0x8148, 1, 1533, 0 },
	};
	u32 ret = 0, step, i;

	for (i = 0; i < ARRAY_SIZE(seq); i++) {
		step = clk_api_reg_write(chip, seq[i].addr, seq[i].value);
		CLK_DRV_RET_CHK(step, seq[i].line);
		ret |= step;
		if (seq[i].wait_ms)
			msleep(seq[i].wait_ms);
	}
	if (!ret) {
		CLK_KLOG(CLK_KLOG_INFO, "[STEP11] Dladpll_frea_adj_cfg pass!! ");
		clk_bootinfo_printf(CLK_BOOT_INFO
				    "Dladpll_frea_adj_cfg..........pass!");
	} else {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "[STEP11] Dladpll_frea_adj_cfgfailed!! ret = 0x%x", ret);
		clk_bootinfo_printf(CLK_BOOT_ERR
				    "Dladpll_frea_adj_cfg..........failed! ret = %d",
				    (int)ret);
	}
	return ret;
}

/* ---- STEP12: IO multiplexing ---- */
u32 clk_chip_io_mux_init(u32 chip)
{
	// The table is zeroed first, so a failed copy hands the library zero rows rather than stack
	// contents.
	struct clk_api_io_row table[CLK_IO_MUX_ROWS];
	u32 req = chip, ret, i;

	memset(table, 0, sizeof(table));
	if (memcpy_s(table, sizeof(table), g_clkIoMuxCfg, sizeof(g_clkIoMuxCfg)))
		CLK_KLOG(CLK_KLOG_ERROR, "memcpy_s faild!");
	if (clk_dev_if_need_40m()) {
		for (i = 0; i < CLK_IO_MUX_ROWS; i++) {
			// Only the first row with the 40 MHz IO number is changed; the loop then stops.
			if (table[i].io == CLK_IO_40M) {
				table[i].func = CLK_IO_40M_FUNC;
				break;
			}
		}
	}
	ret = clk_api_chip_io_mux_cfg(&req, table);
	if (ret) {
		CLK_KLOG(CLK_KLOG_ERROR, "[STEP12] Clk chip io mux cfg failed!! ret = %d",
			 (int)ret);
		clk_bootinfo_printf(CLK_BOOT_ERR
				    "Clk chip io mux cfg..........failed! ret = 0x%x",
				    ret);
	} else {
		CLK_KLOG(CLK_KLOG_INFO, "[STEP12] Clk chip io mux cfg pass!! ");
		clk_bootinfo_printf(CLK_BOOT_INFO
				    "Clk chip io mux cfg..........pass!");
	}
	return ret;
}

/* ---- SyncE start time ---- */
#define CLK_SRTC_ADJ_EN		0x5C00032u
// These are the field IDs that CLK_TIME_SetRtcAdjOffset writes: enable, offset and load.
#define CLK_SRTC_ADJ_OFFSET	0x600004Au
#define CLK_SRTC_ADJ_LOAD	0x6000050u

// Does nothing unless flag is 1. Otherwise it writes, in order: enable 1, the offset, load 1, a 1
// µs wait, load 0, enable 0. The first failed write is logged and returned, and the later writes
// are skipped.
u32 CLK_TIME_SetRtcAdjOffset(u32 chip, u8 flag, u32 offset)
{
	static const struct {
		u32 id;
		bool is_offset;
		u32 value;
		u32 wait_us;
	} seq[] = {
		{ CLK_SRTC_ADJ_EN, false, 1, 0 },
		{ CLK_SRTC_ADJ_OFFSET, true, 0, 0 },
		{ CLK_SRTC_ADJ_LOAD, false, 1, 1 },
		{ CLK_SRTC_ADJ_LOAD, false, 0, 0 },
		{ CLK_SRTC_ADJ_EN, false, 0, 0 },
	};
	u32 ret, i;

	if (flag != 1)
		return 0;
	for (i = 0; i < ARRAY_SIZE(seq); i++) {
		ret = clk_write_reg32_field(chip, 0, seq[i].id, 0,
					    seq[i].is_offset ? offset :
							       seq[i].value);
		if (ret) {
			clk_comm_diag_log(CLK_MOD_TIME_SYNCE_RTC, CLK_LOG_ERR,
					  __LINE__,
					  "\r\nCLK_COM_RET_CHK check failed, ret=0x%x",
					  ret);
			return ret;
		}
		if (seq[i].wait_us)
			udelay(seq[i].wait_us);
	}
	return 0;
}

// Always returns 0; a failed offset write is only logged.
u32 CLK_CHIP_SynceStartTime(u32 chip)
{
	const u8 *srtc = (const u8 *)g_cklkSynceRtcInitParam;
	u32 offset, ret;

	// The offset is read with memcpy because bytes 32 to 35 of the word array are read through a
	// byte pointer.
	memcpy(&offset, srtc + 32, sizeof(offset));
	ret = CLK_TIME_SetRtcAdjOffset(chip, srtc[28], offset);
	if (ret)
		CLK_KLOG(CLK_KLOG_ERROR, "CLK_COM_RET_CHK check failed, ret=0x%x",
			 ret);
	return 0;
}
