// SPDX-License-Identifier: GPL-2.0
/*
 * The chip init sequence: the soft init that wires driver, access module
 * and timing library together, the check of the chip's bus, and the
 * control-path init (system PLLs, phase-1 record, clock controls, clock
 * self-test and PLL lock check).  Steps 4 to 12 are in clk_chip_steps.c.
 *
 * The sequence never fails the load: every step reports to the private
 * log, the kernel log and the boot record, and the later steps' codes are
 * combined into one code that is only reported.
 */
#include <linux/build_bug.h>
#include <linux/io.h>
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/stddef.h>
#include <linux/string.h>
#include <calvane.h>
#include <kbrakset.h>

#include "clk_chip_init.h"
#include "clk_comm.h"
#include "clk_dco.h"
#include "clk_drv_log.h"
#include "clk_hal.h"
#include "clk_predata.h"
#include "clk_preadp.h"
#include "clk_regdb.h"

// These checks pin the records to the layouts the access module reads: postDiv starts at 308 with
// 10 words per row, so postDiv[2][8] sits at 308 + (2 × 10 + 8) × 4 = 420, and dladpll follows at
// 308 + 50 × 4 = 508.
static_assert(sizeof(ClkBusSoftInitParam) == CALVANE_SOFT_INIT_SIZE,
	      "bus soft-init record");
static_assert(offsetof(ClkBusSoftInitParam, accessType) == 20, "layout");
static_assert(offsetof(ClkBusSoftInitParam, windowSlot) == 24, "layout");
static_assert(offsetof(ClkBusSoftInitParam, windowSize) == 32, "layout");
static_assert(offsetof(ClkBusSoftInitParam, i2cReadSlot) == 40, "layout");
static_assert(offsetof(ClkBusSoftInitParam, i2cWriteSlot) == 48, "layout");
static_assert(offsetof(ClkBusSoftInitParam, spiReadSlot) == 56, "layout");
static_assert(offsetof(ClkBusSoftInitParam, spiWriteSlot) == 64, "layout");
static_assert(offsetof(ClkBusSoftInitParam, logSlot) == 136, "layout");
static_assert(sizeof(ClkMacHeadParam) == CALVANE_MAC_HEAD_SIZE, "MAC head");
static_assert(sizeof(ClkPhase1InitParam) == CALVANE_PHASE1_SIZE, "phase 1");
static_assert(offsetof(ClkPhase1InitParam, tavrel) == 32, "layout");
static_assert(offsetof(ClkPhase1InitParam, tdc) == 224, "layout");
static_assert(offsetof(ClkPhase1InitParam, postDiv) == 308, "layout");
static_assert(offsetof(ClkPhase1InitParam, postDiv[2][8]) == 420, "layout");
static_assert(offsetof(ClkPhase1InitParam, dladpll) == 508, "layout");
static_assert(offsetof(ClkPhase1InitParam, moduleEn) == 548, "layout");

// The tables from here to g_clkmoduleEn are copied into the phase-1 record by
// clk_chip_ctrl_init_phase1; being const, they never change at run time.
const u32 g_st_scpll_init_param[CLK_SCPLL_WORDS] = { 2, 2, 2, 3, 3, 4 };

const u32 g_ast_tdc_init_param[CLK_TDC_WORDS] = {
	0, 0xFFFF, 0, 1, 0xFFFF,
	1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

const u32 g_clkPostDivInitParam[CLK_POST_DIV_ROWS][CLK_POST_DIV_WORDS] = {
	{ 0, 0xF, 1, 0x4015, 0x155C, 0, 0x5572, 0x5572, 0x321161, 0 },
	{ 1, 0xF, 1, 0x47868, 0x17D77, 0, 0x5F5E0, 0x5F5E0, 0xBDD7F, 0 },
	{ 2, 0xF, 1, 0x927B, 0x30D3, 0, 0xC34F, 0xC34F, 0x17D783FF, 0 },
	{ 3, 0xF, 1, 0xAADB, 0x38F3, 0, 0xC, 0xE3CF, 0x4730FF, 0 },
	{ 4, 0xF, 1, 6, 2, 0, 9, 9, 0x3B537F, 0 },
};

const u32 g_st_dladpll_init_param[CLK_DLADPLL_WORDS] = {
	0, 0, 0xA, 0x194F, 0x6585B4, 0x2F, 4, 1, 0x1C4, 0x36B,
};

// By the header's module order (time, dp, zsp0, zsp1, zsp2), the first three modules are enabled
// and zsp1 and zsp2 are not.
const u32 g_clkmoduleEn[CLK_NCFG_MODULE_NUM] = { 1, 1, 1, 0, 0 };

// Each type code is passed to the clock self-test as the row's request type; the name is used only
// in the reports.
const ClkCbistInfo g_cbistInfo[] = {
	{ 0x19, "TVRL_CRG_REF_CLK_DIG" },
	{ 0x12, "TVRL0_CRG_CLK_REF_DCO_TEST" },
	{ 0x08, "TVRL1_CRG_CLK_REF_DCO_TEST" },
	{ 0x01, "TVRL2_CRG_CLK_REF_DCO_TEST" },
	{ 0x11, "TVRL3_CRG_CLK_REF_DCO_TEST" },
	{ 0x09, "C1_CRG_CKO_DIG" },
	{ 0x00, "C2_CRG_CKO_DIG" },
	{ 0x10, "C3_CRG_CKO_DIG" },
	{ 0x0E, "SCPLL0_CRG_FOUTPOSTDIV" },
	{ 0x0D, "SCPLL2_CRG_FOUTPOSTDIV" },
	{ 0x0C, "SCPLL3_CRG_FOUTPOSTDIV" },
	{ 0x0F, "DLADPLL1_CRG_FOUT" },
	{ 0x15, "TPRO_TIME_BASE_CLK" },
	{ 0x3F, "TM_CRG_EEC_CLK0" },
	{ 0x43, "TM_CRG_EEC_CLK4" },
};
// Derived from the table, so rows can be added without changing the loop in
// clk_chip_cbits_and_pll_check.
const u32 g_cbistInfoSize = ARRAY_SIZE(g_cbistInfo);

// The index into this table is the PLL id the lock check asks for, except for indexes 4 to 7 on a
// TCXO board.
const char *const g_ast_pll_info[] = {
	"SCPLL0", "SCPLL1", "SCPLL2", "SCPLL3",
	"CMN_DPLL", "ADPLL_A", "ADPLL_B", "ADPLL_C",
};
const u32 g_ui_pll_info_size = ARRAY_SIZE(g_ast_pll_info);

const char g_version[] = "20190510_YZO_V4.4";

// Index of SCPLL3 in g_ast_pll_info; its status is read but it is reported as not in use.
#define CLK_SCPLL3_PLL		3u
// E.g. index 5 (ADPLL_A) is asked for as PLL 14 + 1 = 15 on a TCXO board.
#define CLK_TCXO_PLL_ID_BASE	14u	/* ids of PLLs 4-7 on a TCXO board */
// Handed to the self-test in res.window for every row.
#define CLK_CBIST_WINDOW	1000u
#define CLK_VERSION_TEXT_SIZE	60u
// Offset of the BAR word the bus check logs; the word is read only when the window is larger than
// this offset.
#define CLK_BAR_WORD_10C	0x10Cu

/* ---- function configuration ---- */
u32 clk_chip_cdk_api_fun_cfg(u32 chip, u32 type, u32 select, u32 value)
{
	struct clk_api_fun_req req = { .chip = chip, .type = type };
	struct clk_api_fun_data data = { .select = select, .value = value };
	u32 ret = clk_api_chip_fun_cfg(&req, &data);

	if (ret)
		CLK_KLOG(CLK_KLOG_ERROR,
			 "clk api chip fun cfg failed!! cfg_type=%d, ret = 0x%x ",
			 type, ret);
	return ret;
}

// Runs the same configuration (type 7, value 6) on chip 0 for selects 0 and 1; the second runs
// even if the first fails, and the two codes are ORed.
u32 drv_clk_pre_reset_board(void)
{
	u32 ret = 0, step;

	CLK_KLOG(CLK_KLOG_INFO, "pre reset board.");
	step = clk_chip_cdk_api_fun_cfg(0, 7, 0, 6);
	CLK_DRV_RET_CHK(step, 2518);
	ret |= step;
	step = clk_chip_cdk_api_fun_cfg(0, 7, 1, 6);
	CLK_DRV_RET_CHK(step, 2522);
	ret |= step;
	return ret;
}
EXPORT_SYMBOL(drv_clk_pre_reset_board);

/* ---- STEP1: soft init ---- */

/* The access type of the bus record; 0 (PCIe) when it cannot be read. */
static u32 clk_chip_access_type(u32 chip, u32 *ret)
{
	u32 type = 0;
	int rc = clk_bus_get_access_type(chip, &type);

	// The code goes back through ret so each caller decides whether a failed read matters; in that
	// case the returned type is the fallback.
	if (rc)
		type = 0;
	if (ret)
		*ret = (u32)rc;
	return type;
}

/* The access module holds this module's window and functions. */
static bool g_clkBusSoftInitHanded;

u32 CLK_ChipBusSoftInit(u32 chip)
{
	ClkPreData *pre = DrvKv6409_GetPreDataPtr();
	ClkBusSoftInitParam rec;
	ClkMacHeadParam head;
	void __iomem *window = NULL;
	u32 size = 0, type, rc = 0, ret, mac;

	memset(&rec, 0, sizeof(rec));
	memset(&head, 0, sizeof(head));
	// A failed access-type read is only logged, and the init goes on with the fallback type.
	type = clk_chip_access_type(chip, &rc);
	if (rc)
		CLK_KLOG(CLK_KLOG_ERROR,
			 "clk chip %d get access type failed!!  ret = 0x%x",
			 chip, rc);
	// The record depends on the bus: a PCIe chip gets the BAR window and I2C functions, an SSPI
	// chip gets the SPI functions, and any other type gets only the type and the log function.
	if (type == CLK_ACCESS_PCIE) {
		rc = (u32)clk_pcie_get_device_bar_vir(chip, &window, &size);
		if (rc) {
			CLK_KLOG(CLK_KLOG_ERROR,
				 "clk chip %d get bar base failed!! ret = 0x%x",
				 chip, rc);
			// Returning here skips clk_api_soft_init, so g_clkBusSoftInitHanded is left as it was.
			return rc;
		}
		rec.window = window;
		rec.windowSize = size;
		rec.i2cRead = clk_i2c_read;
		rec.i2cWrite = clk_i2c_write;
	} else if (type == CLK_ACCESS_SSPI) {
		rec.spiRead = clk_hal_spi_read;
		rec.spiWrite = clk_hal_spi_write;
	}
	rec.accessType = type;
	rec.log = clk_ctrl_log_func;

	ret = clk_api_soft_init(chip, &rec);
	// Set even when the soft init reports a failure, so CLK_ChipBusSoftExit takes the record back
	// once it was offered.
	g_clkBusSoftInitHanded = true;
	if (ret)
		CLK_KLOG(CLK_KLOG_ERROR,
			 "clk ret soft init failed !! ret = %d, line=%d",
			 (int)ret, 469);
	CLK_KLOG(CLK_KLOG_INFO, "[STEP2] Clk set pre data!!");
	// MAC pre-data goes only to chip versions 2 and 3, reusing the type and window found above;
	// its failure code replaces the soft-init code.
	if (pre->chipVersion == 2 || pre->chipVersion == 3) {
		head.chip = chip;
		head.accessType = type;
		head.windowSize = size;
		head.window = window;
		mac = mac_api_set_pre_data(&head, pre->macPreData);
		if (mac) {
			CLK_KLOG(CLK_KLOG_ERROR,
				 "Mac set pre data failed !! ret = %u", mac);
			return mac;
		}
	}
	return ret;
}

void CLK_ChipBusSoftExit(u32 chip)
{
	ClkBusSoftInitParam rec;
	u32 ret;

	if (!g_clkBusSoftInitHanded)
		return;
	/* an empty record: no window, no functions of a module that goes */
	memset(&rec, 0, sizeof(rec));
	// Handing over an all-zero record replaces what the access module holds; the flag is cleared
	// even if that call fails, so a second exit does nothing.
	ret = clk_api_soft_init(chip, &rec);
	if (ret)
		CLK_KLOG(CLK_KLOG_ERROR, "clk soft init release failed !! ret = %d",
			 (int)ret);
	g_clkBusSoftInitHanded = false;
}

u32 CLK_PcieLtssmStatusDump(u32 chip)
{
	static const u32 bases[] = { 0, 0x400 };
	u32 ret, type = 0, addr, state, r, i;

	// The dump forces access type 1 and reads it back; if the chip does not report type 1, nothing
	// is dumped and 0 is returned.
	ret = clk_api_access_type_set(chip, 1);
	if (ret) {
		CLK_KLOG(CLK_KLOG_ERROR, "set access fail: ret = 0x%x", ret);
		return ret;
	}
	ret = clk_api_access_type_get(chip, &type);
	if (ret) {
		CLK_KLOG(CLK_KLOG_ERROR, "get access fail: ret = 0x%x", ret);
		return ret;
	}
	CLK_KLOG(CLK_KLOG_INFO, "get access type: value = 0x%x", type);
	if (type != 1) {
		CLK_KLOG(CLK_KLOG_INFO, "set access type: value = 0x%x", type);
		return 0;
	}
	// Two passes of 32 reads, from base 0 and from base 0x400. Each read writes the select value
	// to the LTSSM address register and then reads the state from the data register; the first
	// failed access ends the dump with its code.
	for (r = 0; r < ARRAY_SIZE(bases); r++) {
		addr = bases[r];
		for (i = 0; i < 32; i++) {
			addr += i;
			ret = clk_api_reg_write(chip, CALVANE_LTSSM_ADDR, addr);
			if (ret) {
				CLK_KLOG(CLK_KLOG_ERROR,
					 "write reg fail: ret = 0x%x", ret);
				return ret;
			}
			state = 0;
			ret = clk_api_reg_read(chip, CALVANE_LTSSM_DATA,
					       &state);
			if (ret) {
				CLK_KLOG(CLK_KLOG_ERROR,
					 "read reg fail: ret = 0x%x", ret);
				return ret;
			}
			CLK_KLOG(CLK_KLOG_INFO,
				 "RDA_RADR = 0x%x, LTSSM_RDA = 0x%x", addr,
				 state);
			clk_bootinfo_printf(CLK_BOOT_INFO
					    "RDA_RADR = 0x%x, LTSSM_RDA = 0x%x",
					    addr, state);
		}
	}
	return 0;
}

void clk_chip_cdk_version_print(u32 chip)
{
	char buf[CLK_VERSION_TEXT_SIZE] = { 0 };
	struct clk_api_version rec = {
		.chip = chip, .text = buf, .size = CLK_VERSION_TEXT_SIZE,
	};
	const char *text;

	/* the version text is only printed; a failed query leaves it empty */
	(void)clk_api_cdk_version_get(&rec, &rec.text);
	// The query may replace rec.text, and a NULL text prints as an empty string.
	text = rec.text ? rec.text : "";
	CLK_KLOG(CLK_KLOG_INFO,
		 "###############Kernel Version(%s)##############", g_version);
	CLK_KLOG(CLK_KLOG_INFO,
		 "###############Tavrel Version(0x%x)###########",
		 CLK_TAVREL_VERSION);
	CLK_KLOG(CLK_KLOG_INFO, "###############CDK Version##############");
	CLK_KLOG(CLK_KLOG_INFO, "%s\r\n", text);
	clk_bootinfo_printf(CLK_BOOT_INFO "##########Kernel Version(%s)#####",
			    g_version);
	clk_bootinfo_printf(CLK_BOOT_INFO "##########Tavrel Version(0x%x)######",
			    CLK_TAVREL_VERSION);
	clk_bootinfo_printf(CLK_BOOT_INFO "##########CDK Version######");
	clk_bootinfo_printf(CLK_BOOT_INFO "%s\r\n", text);
}

u32 clk_chip_soft_init(u32 chip)
{
	u32 ret, step;

	// The register interface is set up before the bus soft init reaches the chip.
	clk_init_reg_intf(chip);
	ret = CLK_ChipBusSoftInit(chip);
	// A failed bus soft init is only logged and the rest still runs; a successful one with the
	// PCIe probe-error flag set for index 0 ends the soft init here with the LTSSM dump's result.
	if (ret)
		CLK_KLOG(CLK_KLOG_ERROR,
			 "clk bus soft failed !! ret = %d, line=%d", (int)ret,
			 494);
	else if (CLK_GetPcieProbeErrFlag(0) == 1)
		return CLK_PcieLtssmStatusDump(chip);

	// These run whatever the bus soft init returned; of them, only the time-log registration adds
	// its code to ret.
	clk_dco_40m_hooks_register();
	step = clk_time_log_register(clk_time_log_func);
	CLK_DRV_RET_CHK(step, 508);
	ret |= step;
	clk_tavrel_param_init();
	clk_chip_cdk_version_print(chip);

	if (!ret) {
		CLK_KLOG(CLK_KLOG_INFO, "[STEP1] Clk chip soft init ok!");
		clk_bootinfo_printf(CLK_BOOT_INFO
				    "Clk chip soft init..........pass!");
	} else {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "[STEP1] Clk chip soft init failed!!  ret = 0x%x",
			 ret);
		clk_bootinfo_printf(CLK_BOOT_ERROR
				    "Clk chip soft init.....failed! ret = 0x%x",
				    ret);
	}
	return ret;
}

/* ---- STEP2: bus check ---- */
u32 clk_chip_pcie_check(u32 chip)
{
	void __iomem *window = NULL;
	u32 ret = 0, step, rc = 0, type, size = 0, word;

	// A failed access-type read counts against the check, unlike in the soft init.
	type = clk_chip_access_type(chip, &rc);
	CLK_DRV_RET_CHK(rc, 539);
	ret |= rc;
	// For SSPI, the chip is switched to access type 3 for one register write, then to type 2, and
	// the local SPI unit is initialized; each call runs even after an earlier one failed.
	if (type == CLK_ACCESS_SSPI) {
		step = clk_api_access_type_set(chip, 3);
		CLK_DRV_RET_CHK(step, 543);
		ret |= step;
		step = clk_api_reg_write(chip, 0x170, 6);
		CLK_DRV_RET_CHK(step, 546);
		ret |= step;
		step = clk_api_access_type_set(chip, 2);
		CLK_DRV_RET_CHK(step, 549);
		ret |= step;
		step = (u32)clk_hal_spi_init(CLK_UNIT_LOCAL);
		CLK_DRV_RET_CHK(step, 552);
		ret |= step;
	} else if (type == CLK_ACCESS_PCIE) {
		// For PCIe, the swap, the BAR lookup and the read-write check all run; a failed BAR lookup
		// adds its code but does not stop the read-write check.
		step = clk_api_pcie_swap(chip);
		CLK_DRV_RET_CHK(step, 555);
		ret |= step;
		step = (u32)clk_pcie_get_device_bar_vir(chip, &window, &size);
		if (step) {
			CLK_KLOG(CLK_KLOG_ERROR,
				 "clk chip %d bus get bar base failed!!  ret = 0x%x",
				 chip, step);
			ret |= step;
		} else {
			/* only logged: the word does not decide the check */
			word = size > CLK_BAR_WORD_10C ?
			       readl(window + CLK_BAR_WORD_10C) : 0;
			CLK_KLOG(CLK_KLOG_INFO,
				 "clk pcie get bar address ok! size:0x%x,value = 0x%08x",
				 size, word);
		}
		step = clk_api_check_pcie_rw(chip);
		CLK_DRV_RET_CHK(step, 568);
		ret |= step;
	}

	if (ret) {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "[STEP2] Clk check pcie failed!! ret = 0x%x", ret);
		clk_bootinfo_printf(CLK_BOOT_ERROR
				    "Clk check pcie ..........failed! ret=0x%x",
				    ret);
	} else {
		CLK_KLOG(CLK_KLOG_INFO, "[STEP2] Clk check pcie ok!!");
		clk_bootinfo_printf(CLK_BOOT_INFO
				    "Clk check pcie..........pass!");
	}
	return ret;
}

/* ---- STEP3: control-path init ---- */
u32 clk_chip_ctrl_init_phase1(u32 chip)
{
	u8 result[CLK_PHASE1_RESULT_SIZE] = { 0 };
	ClkPhase1InitParam *rec;
	u32 ret;

	// kzalloc zeroes the record, so any part a copy misses stays 0; an allocation failure returns
	// (u32)-1 without a log line.
	rec = kzalloc(sizeof(*rec), GFP_KERNEL);
	if (!rec)
		return (u32)-1;
	rec->rsv0 = 0;
	// The || stops at the first failed copy, and that failure is only logged; the record is sent
	// to the chip either way.
	if (memcpy_s(rec->scpll, sizeof(rec->scpll), g_st_scpll_init_param,
		     sizeof(g_st_scpll_init_param)) ||
	    memcpy_s(rec->tavrel, sizeof(rec->tavrel), g_clkTavrelInitParam,
		     sizeof(rec->tavrel)) ||
	    memcpy_s(rec->tdc, sizeof(rec->tdc), g_ast_tdc_init_param,
		     sizeof(g_ast_tdc_init_param)) ||
	    memcpy_s(rec->postDiv, sizeof(rec->postDiv), g_clkPostDivInitParam,
		     sizeof(g_clkPostDivInitParam)) ||
	    memcpy_s(rec->dladpll, sizeof(rec->dladpll),
		     g_st_dladpll_init_param, sizeof(g_st_dladpll_init_param)) ||
	    memcpy_s(rec->moduleEn, sizeof(rec->moduleEn), g_clkmoduleEn,
		     sizeof(g_clkmoduleEn)))
		CLK_KLOG(CLK_KLOG_ERROR, "memcpy_s faild!");
	// With a 40 MHz reference, the word at postDiv[2][8] (offset 420), 0x17D783FF in the table,
	// becomes 3999999.
	if (clk_dev_if_need_40m())
		rec->postDiv[2][8] = CLK_PHASE1_40M_WORD;

	ret = clk_api_init_chip_phase1(chip, rec, result);
	if (ret) {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "clk_api_init_chip_phase1 failed!! ret = 0x%x ", ret);
		clk_bootinfo_printf(CLK_BOOT_ERR
				    "Clk chip ctrl init phase1......failed! ret = %d",
				    (int)ret);
	} else {
		CLK_KLOG(CLK_KLOG_INFO,
			 "clk_chip_ctrl_init_phase1 ok!! ret = 0x%x", ret);
		clk_bootinfo_printf(CLK_BOOT_INFO
				    "Clk chip ctrl init phase1..........pass!");
	}
	// The record is freed on both the success and the failure path; result is not read after the
	// call.
	kfree(rec);
	return ret;
}

/* One function configuration of a fixed list. */
typedef struct {
	u32 type;
	u32 select;
	u32 value;
	u32 line;	/* check line; 0: none of its own */
} ClkFunCfgRow;

// clk_chip_ctrl_out_clock_select does not use the line field; it logs each failure with the row's
// type instead.
static const ClkFunCfgRow g_clkOutClockSelect[] = {
	{ 8, 0, 0, 0 }, { 8, 1, 0, 0 }, { 8, 2, 0, 0 }, { 8, 3, 1, 0 },
	{ 9, 2, 0xFFFFFFFF, 0 }, { 10, 1, 0xFFFFFFFF, 0 },
	{ 17, 0, 2, 0 }, { 17, 1, 2, 0 },
};

// Types 2 and 5 alternate for selects 0 to 12 in steps of 2, and each pair shares the fixed
// numbers 1007 and 1014.
static const ClkFunCfgRow g_clkTimeCtrlClock[] = {
	{ 3, 1, 0xFFFFFFFF, 983 }, { 12, 2, 0xFFFFFFFF, 989 },
	{ 13, 2, 0xFFFFFFFF, 994 }, { 4, 0, 0xFFFFFFFF, 999 },
	{ 2, 0, 3, 1007 }, { 5, 0, 3, 1014 },
	{ 2, 2, 3, 1007 }, { 5, 2, 3, 1014 },
	{ 2, 4, 3, 1007 }, { 5, 4, 3, 1014 },
	{ 2, 6, 3, 1007 }, { 5, 6, 3, 1014 },
	{ 2, 8, 3, 1007 }, { 5, 8, 3, 1014 },
	{ 2, 10, 3, 1007 }, { 5, 10, 3, 1014 },
	{ 2, 12, 3, 1007 }, { 5, 12, 3, 1014 },
};

/* The output clock select: the result is the last call's code. */
u32 clk_chip_ctrl_out_clock_select(u32 chip)
{
	u32 ret = 0, i;

	for (i = 0; i < ARRAY_SIZE(g_clkOutClockSelect); i++) {
		const ClkFunCfgRow *r = &g_clkOutClockSelect[i];

		ret = clk_chip_cdk_api_fun_cfg(chip, r->type, r->select,
					       r->value);
		if (ret)
			CLK_KLOG(CLK_KLOG_ERROR,
				 "clk chip ctrl clock_init->clk api chip fun cfg failed!! func_type=%d, ret = 0x%x",
				 r->type, ret);
	}
	return ret;
}

u32 clk_chip_time_ctrl_clock_init(u32 chip)
{
	u32 ret = 0, step, i;

	// Every row runs; a failure is tagged with the row's fixed number and ORed into ret.
	for (i = 0; i < ARRAY_SIZE(g_clkTimeCtrlClock); i++) {
		const ClkFunCfgRow *r = &g_clkTimeCtrlClock[i];

		step = clk_chip_cdk_api_fun_cfg(chip, r->type, r->select,
						r->value);
		CLK_DRV_RET_CHK(step, r->line);
		ret |= step;
	}
	if (ret)
		CLK_KLOG(CLK_KLOG_ERROR, "Time ctrl clock init failed!! ret = 0x%x ",
			 ret);
	return ret;
}

/* A register write of a fixed list. */
typedef struct {
	u32 addr;
	u32 value;
	u32 line;	/* 0: checked together with the rows before it */
} ClkRegWriteRow;

static const ClkRegWriteRow g_clkDpCtrlClock[] = {
	{ 0x3020, 3, 0 }, { 0x3024, 3, 0 }, { 0x3028, 3, 0 },
	{ 0x3030, 3, 0 }, { 0x3034, 3, 0 }, { 0x3038, 3, 817 },
	{ 0x81E0, 0x3F, 821 }, { 0x81B0, 0x77, 825 }, { 0x8240, 0x333, 829 },
	{ 0x81F0, 3, 833 }, { 0x81F4, 3, 836 }, { 0x8200, 7, 841 },
	{ 0x8210, 0x3D0101, 845 }, { 0x8214, 0x3D0101, 847 },
	{ 0x8218, 0x3D0101, 849 }, { 0x8204, 0, 853 },
};

u32 clk_chip_dp_ctrl_clock_init(u32 chip)
{
	u32 ret = 0, group = 0, i;

	for (i = 0; i < ARRAY_SIZE(g_clkDpCtrlClock); i++) {
		const ClkRegWriteRow *r = &g_clkDpCtrlClock[i];

		group |= clk_api_reg_write(chip, r->addr, r->value);
		if (!r->line)
			continue;
		CLK_DRV_RET_CHK(group, r->line);
		ret |= group;
		group = 0;
	}
	CLK_KLOG(CLK_KLOG_INFO, "[STEP3] Clk chip dp ctrl all init ok!!");
	clk_bootinfo_printf(CLK_BOOT_INFO
			    "Clk chip dp ctrl all init..........pass!");
	if (ret)
		CLK_KLOG(CLK_KLOG_ERROR,
			 "clk chip dp ctrl clock_init failed!! ret = 0x%x", ret);
	return ret;
}

u32 clk_chip_ctrl_clock_init(u32 chip)
{
	u32 ret = 0, step, value = 0;

	step = clk_chip_ctrl_out_clock_select(chip);
	if (step)	/* reported, not counted */
		CLK_KLOG(CLK_KLOG_ERROR,
			 "clk ctrl outpu clock select failed!! ret = 0x%x",
			 step);

	// If the read fails, value stays 0 and the write sets only bit 12; otherwise bit 12 is added
	// to what was read.
	step = clk_api_reg_read(chip, 0x8280, &value);
	CLK_DRV_RET_CHK(step, 882);
	ret |= step;
	step = clk_api_reg_write(chip, 0x8280, value | (1u << 12));
	CLK_DRV_RET_CHK(step, 886);
	ret |= step;
	step = clk_api_reg_write(chip, 0x82A0, 0);
	CLK_DRV_RET_CHK(step, 890);
	ret |= step;

	// The time and DP control inits each report their own failures, and their combined code is
	// logged again here with its own number.
	step = clk_chip_time_ctrl_clock_init(chip);
	CLK_DRV_RET_CHK(step, 894);
	ret |= step;
	step = clk_chip_dp_ctrl_clock_init(chip);
	CLK_DRV_RET_CHK(step, 898);
	ret |= step;

	if (!ret) {
		CLK_KLOG(CLK_KLOG_INFO, "Clk chip ctrl clock init ok!!");
		clk_bootinfo_printf(CLK_BOOT_INFO
				    "Clk chip ctrl clock init..........pass!");
	} else {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "Clk chip ctrl clock init failed!! ret = 0x%x", ret);
		clk_bootinfo_printf(CLK_BOOT_ERR
				    "Clk chip ctrl clock init..........failed! ret = 0x%x",
				    ret);
	}
	return ret;
}

/* One line to all three channels. */
#define CLK_REPORT(fmt, ...)						\
	do {								\
		CLK_KLOG(CLK_KLOG_INFO, fmt, ##__VA_ARGS__);		\
		clk_bootinfo_printf(CLK_BOOT_INFO fmt, ##__VA_ARGS__);	\
	} while (0)

u32 clk_chip_cbits_and_pll_check(u32 chip)
{
	u32 ret = 0, i, lock, id;
	// The oscillator type decides both the PLL ids asked for and which lock value counts as
	// locked.
	bool tcxo = g_clkOscFreq == CLK_OSC_19P2_TCXO;

	for (i = 0; i < g_cbistInfoSize; i++) {
		struct clk_api_bist_req req = { .type = g_cbistInfo[i].type };
		struct clk_api_bist_result res = { .window = CLK_CBIST_WINDOW };

		/* only the last row's answer decides */
		ret = clk_api_chip_clock_bist_result_get(&req, &res);
		if (ret)
			CLK_KLOG(CLK_KLOG_ERROR,
				 "clk_api_chip_clock_bist_result_get failed!!  cbist_type: [%s], ret = 0x%x ",
				 g_cbistInfo[i].name, ret);
		CLK_REPORT("cbist_type: [%s]  monitored_clk_freq =[%d] ",
			   g_cbistInfo[i].name, (int)res.freq);
	}

	for (i = 0; i < g_ui_pll_info_size; i++) {
		struct clk_api_pll_req req = { .chip = chip };
		bool locked;

		id = i;
		// E.g. i = 6 asks for PLL 6 and counts lock 0 as locked on a non-TCXO board, but asks for
		// PLL 16 and counts lock 1 as locked on a TCXO board.
		if (i >= 4 && tcxo)
			id = CLK_TCXO_PLL_ID_BASE + (i - 4);
		req.pll = id;
		lock = 0;
		// SCPLL3's status code is still ORed before the PLL is reported as not in use.
		ret |= clk_api_chip_pll_status_check(&req, &lock);
		if (i == CLK_SCPLL3_PLL) {
			CLK_REPORT("the %s no use ", g_ast_pll_info[i]);
			continue;
		}
		/* PLLs 4-7 answer 0 for locked, except on a TCXO board */
		locked = (i < 4 || tcxo) ? lock == 1 : lock == 0;
		CLK_REPORT("the %s is %s ", g_ast_pll_info[i],
			   locked ? "LOCK" : "UNLOCK");
	}

	// ret here is the last self-test row's code ORed with every PLL status code.
	if (ret) {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "clk_chip_cbits_pll_check failed!! ret = 0x%x ", ret);
		clk_bootinfo_printf(CLK_BOOT_ERR
				    "Clk chip cbits pll check......failed! ret = 0x%x",
				    ret);
	} else {
		CLK_KLOG(CLK_KLOG_INFO, "clk_chip_cbits_pll_check ok!!");
		clk_bootinfo_printf(CLK_BOOT_INFO
				    "Clk chip cbits pll check..........pass!");
	}
	return ret;
}

u32 clk_chip_ctrl_all_init(u32 chip)
{
	u32 ret = 0, step;

	// SCPLL3 (type 1) is configured before the phase-1 record is sent; all four sub-steps run
	// whatever the earlier ones returned, and their codes are ORed.
	step = clk_chip_cdk_api_fun_cfg(chip, 1, 0, 0xFFFFFFFF);
	if (step)
		CLK_KLOG(CLK_KLOG_ERROR, "Clk scpll3 clk_set failed!! ret = 0x%x ",
			 step);
	else
		CLK_KLOG(CLK_KLOG_INFO,
			 "clk scpll3 clk set ok!!  cfg_data = 0x0,ret = 0x%x",
			 step);
	CLK_DRV_RET_CHK(step, 920);
	ret |= step;
	step = clk_chip_ctrl_init_phase1(chip);
	CLK_DRV_RET_CHK(step, 924);
	ret |= step;
	step = clk_chip_ctrl_clock_init(chip);
	CLK_DRV_RET_CHK(step, 928);
	ret |= step;
	step = clk_chip_cbits_and_pll_check(chip);
	CLK_DRV_RET_CHK(step, 932);
	ret |= step;

	if (!ret) {
		CLK_KLOG(CLK_KLOG_INFO, "[STEP3] Clk chip ctrl all init ok!!");
		clk_bootinfo_printf(CLK_BOOT_INFO
				    "Clk chip ctrl all init..........pass!");
	} else {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "[STEP3] Clk chip ctrl all init failed!! ret = 0x%x",
			 ret);
		clk_bootinfo_printf(CLK_BOOT_ERR
				    "Clk chip ctrl all init..........failed! ret = 0x%x",
				    ret);
	}
	return ret;
}

/* ---- the whole sequence ---- */
static u32 clk_chip_ncfg_step(u32 chip)
{
	return clk_chip_all_ncfg_config(chip, 0);
}

// The steps run in this order, each even if an earlier one failed; a failure is tagged with the
// step's fixed number and ORed into ret.
static const struct {
	u32 (*step)(u32 chip);
	u32 line;
} g_clkHardSteps[] = {
	{ clk_chip_zsp_load, 1748 },
	{ clk_chip_time_init, 1752 },
	{ clk_chip_clk_in_mux_init, 1756 },
	{ clk_chip_ctrl_fcw_control_switch, 1760 },
	{ clk_chip_ncfg_step, 1764 },
	{ clk_chip_zsp_init_check, 1768 },
	{ clk_chip_e1t1_init, 1775 },
	{ clk_chip_cbits_and_pll_check, 1779 },
	{ clk_dladpll_frea_adj_cfg, 1783 },
	{ clk_chip_io_mux_init, 1787 },
};

u32 clk_chip_all_init(u32 chip, u32 mode)
{
	u32 ret, step, i;

	// A failed soft init is only logged here; the bus check still decides whether the init goes
	// on.
	ret = clk_chip_soft_init(chip);
	CLK_DRV_RET_CHK(ret, 1725);
	/* a failed bus check or control path ends the init, not the load */
	if (clk_chip_pcie_check(chip))
		return 0;
	// Soft mode ends after the bus check; only hard mode programs the control path and the later
	// steps.
	if (mode == CLK_MODE_SOFT) {
		CLK_KLOG(CLK_KLOG_INFO, "Clk chip all soft reset init OK!! ");
		clk_bootinfo_printf(CLK_BOOT_INFO
				    "Clk chip all soft reset init..........pass!");
		return 0;
	}

	// Memory pre-init and the parameter update run before the control path is programmed.
	Kv6409_MemPreInit(chip);
	clk_chip_all_init_usm_para_updata();
	if (clk_chip_ctrl_all_init(chip))
		return 0;

	for (i = 0; i < ARRAY_SIZE(g_clkHardSteps); i++) {
		step = g_clkHardSteps[i].step(chip);
		CLK_DRV_RET_CHK(step, g_clkHardSteps[i].line);
		ret |= step;
	}
	// Runs after every step of the table, whatever those steps returned.
	Kv6409_ResvAfterInit(chip);
	CLK_KLOG(CLK_KLOG_INFO, "Clk chip all hard reset init end ret:0x%x!!",
		 ret);
	clk_bootinfo_printf(CLK_BOOT_INFO
			    "Clk chip all hard reset init end ret:0x%x!", ret);

	// The start-time result is only logged; every path through this function returns 0.
	step = CLK_CHIP_SynceStartTime(chip);
	if (step)
		CLK_KLOG(CLK_KLOG_ERROR,
			 "clk ret check failed !! ret = %d, line=%d",
			 (int)step, 1795);
	return 0;
}
