// SPDX-License-Identifier: GPL-2.0
/*
 * The board queries built on the HAL (product solution, oscillator, 40 MHz
 * reference), the choice of the four DCO PLL images from the built-in
 * tables and the pre-data, and the hooks the timing library calls for
 * board-specific parameters.
 */
#include <linux/kernel.h>
#include <linux/string.h>

#include "clk_dco.h"
#include "clk_drv_log.h"
#include "clk_hal.h"
#include "clk_init_cfg.h"
#include "clk_line.h"
#include "clk_predata.h"

// PLL 3's reference is set only in the built-in record. The image step leaves it alone, and only
// clk_tavrel_fcw_init_ckv2 replaces it.
#define CLK_PLL3_REF_KHZ	125000u
#define CLK_TAVREL_MODE		2u

// Tables, VCO and reference frequencies are filled in by clk_tavrel_param_init. PLLs 0 to 2 start
// with no tables and a zero reference.
ClkPllInitRecord g_clkTavrelInitParam[CLK_TAVREL_NUM] = {
	{ .enable = 1, .pllIndex = 0, .mode = CLK_TAVREL_MODE },
	{ .enable = 1, .pllIndex = 1, .mode = CLK_TAVREL_MODE },
	{ .enable = 1, .pllIndex = 2, .mode = CLK_TAVREL_MODE },
	{ .enable = 1, .pllIndex = 3, .mode = CLK_TAVREL_MODE,
	  .refKhz = CLK_PLL3_REF_KHZ },
};
// Set at the end of clk_tavrel_param_init to the oscillator type that was used.
u32 g_clkOscFreq;

/* The driver's own I2C channel compensation of USM boards. */
const ClkCiComp g_clkLineI2cChannCompUsmV10 = { 0, 0, 0x520418 };

/* ---- board-difference queries ---- */
bool clk_chip_is_support_mixed_insertion(void)
{
	return g_stClkBoardDiffInfo.flags & CLK_BOARD_MIXED;
}

// Returns 0 when the timer thread is needed and -1 when it is not.
int clk_chip_need_start_thread(void)
{
	if (g_stClkBoardDiffInfo.startThread == 1) {
		CLK_KLOG(CLK_KLOG_INFO, "Clk chip need start timer!");
		return 0;
	}
	CLK_KLOG(CLK_KLOG_INFO, "Clk chip not need start timer!");
	return -1;
}

/* ---- board queries over the HAL ---- */
u32 drv_clk_get_product_chip_solution(void)
{
	// Maps the low 24 bits of the MPU hard type to a solution, with 0 for no match or a HAL
	// failure. Masking one bit lets each of the last two tests match a pair: 0x15100 and 0x15101
	// give 3, and 0x20784 and 0x20786 give 4.
	u32 hard_type = 0;
	u32 h;
	int rc;

	rc = clk_hal_get_mpu_hardtype(&hard_type);
	if (rc) {
		CLK_KLOG(CLK_KLOG_ERROR, "Clk get hardType err:0x%x!", rc);
		return 0;
	}
	h = hard_type & 0xFFFFFF;
	if (h >= 0x422022 && h <= 0x422025)
		return 1;
	if (h == 0x42077F)
		return 2;
	if ((h & ~1u) == 0x15100)
		return 3;
	if ((h & ~2u) == 0x20784)
		return 4;
	return 0;
}

// The HAL fills two words from a copy of the chip's bus-record descriptor. The first word selects
// 38.88 MHz over 19.2 MHz, except for solution 4, which never gives 38.88. There, {0, 1} gives the
// TCXO type and any other pair gives plain 19.2 MHz.
u32 clk_kernel_GetBrdOscInfo(u32 chip, u32 *osc_type, u32 *second)
{
	ClkOscDesc desc;
	u32 bits[2] = { 0, 0 };
	u32 solution;
	int rc;

	if (!osc_type || !second)
		return CLK_ERR_FAIL;
	if (chip >= g_stChipBusMngInfo.count || !g_stChipBusMngInfo.records) {
		CLK_KLOG(CLK_KLOG_ERROR, "GetBrdOscInfo chip %u has no bus record.",
			 chip);
		return CLK_ERR_FAIL;
	}
	desc = g_stChipBusMngInfo.records[chip].osc;
	rc = clk_hal_GetBrdOscInfo(chip, &desc, bits);
	if (rc) {
		CLK_KLOG(CLK_KLOG_ERROR, "GetBrdOscInfo failed, ret 0x%x.", rc);
		return rc;
	}
	CLK_KLOG(CLK_KLOG_INFO, "GetBrdOscInfo oscFreq = 0x%x.", bits[0]);

	solution = drv_clk_get_product_chip_solution();
	switch (solution) {
	case 1:
	case 2:
	case 3:
		*osc_type = bits[0] ? CLK_OSC_38P88_USM : CLK_OSC_19P2_USM;
		break;
	case 4:
		*osc_type = !bits[0] && bits[1] ? CLK_OSC_19P2_TCXO :
						  CLK_OSC_19P2;
		break;
	default:
		*osc_type = bits[0] ? CLK_OSC_38P88 : CLK_OSC_19P2;
		break;
	}
	*second = bits[1];
	return 0;
}

/* The board's oscillator type, 19.2 MHz when the board cannot tell. */
static u32 board_osc_type(void)
{
	// Only chip 0 is asked; any failure falls back to 19.2 MHz.
	u32 osc = CLK_OSC_19P2, second = 0;

	if (clk_kernel_GetBrdOscInfo(0, &osc, &second)) {
		CLK_KLOG(CLK_KLOG_ERROR, "Clk GetBrdOscInfo failed!");
		clk_bootinfo_printf("<HW-INFO> [INIT][CLK_KER]Clk GetBrdOscInfo failed!");
		osc = CLK_OSC_19P2;
	}
	return osc;
}

u32 clk_kernel_BrdOscFreqIs19p2Tcxo(void)
{
	u32 osc = board_osc_type();

	CLK_KLOG(CLK_KLOG_INFO, "ocxo freq is %d (3--19.2  1--38.8 6--19.2tcxo)",
		 osc);
	return osc == CLK_OSC_19P2_TCXO;
}

// The hard type is compared in full 32 bits here, not masked to 24 bits as in
// drv_clk_get_product_chip_solution.
static const u32 hard_types_40m[] = { 0x90001944, 0x90031B44 };
static const u32 backplanes_40m[] = {
	16, 17, 18, 0x300C1, 0x300A1, 0x30061, 0x30051, 0x30031, 0x300F1,
};

static bool in_list(u32 v, const u32 *list, size_t n)
{
	size_t i;

	for (i = 0; i < n; i++)
		if (list[i] == v)
			return true;
	return false;
}

// Returns 1 only when both the hard type and the backplane type are listed; either HAL failure
// gives 0.
u32 clk_dev_if_need_40m(void)
{
	u32 hard_type = 0, backplane = 0;
	int rc;

	rc = clk_hal_get_mpu_hardtype(&hard_type);
	if (rc) {
		clk_bootinfo_printf("<HW-ERROR> [CLK]Get board type ret = 0x%x.", rc);
		return 0;
	}
	if (!in_list(hard_type, hard_types_40m, ARRAY_SIZE(hard_types_40m)))
		return 0;
	rc = clk_hal_get_backplane_type(&backplane);
	if (rc) {
		clk_bootinfo_printf("<HW-ERROR> [CLK]Get backplane type ret = 0x%x.",
				    rc);
		return 0;
	}
	return in_list(backplane, backplanes_40m, ARRAY_SIZE(backplanes_40m));
}

// The table arguments are ignored; the hook reports only whether 40 MHz is needed.
int clk_dev_if_need_40m_hook(ClkInitCfgTable *tt, ClkInitCfgTable *ad,
			     ClkInitCfgTable **out_tt,
			     ClkInitCfgTable **out_ad)
{
	return clk_dev_if_need_40m();
}

// Each output that is not NULL receives the 40 MHz table and its size.
void clk_get_adpll_update_param_for_40m(ClkInitCfgTable *time_top,
					ClkInitCfgTable *adpll1)
{
	if (time_top)
		*time_top = (ClkInitCfgTable){ g_clkTimeTopIfInitCfgFor40m,
					       g_clkTimeTopIfInitCfgFor40mSize };
	if (adpll1)
		*adpll1 = (ClkInitCfgTable){ g_clkAdpll1InitCfgFor40m,
					     g_clkAdpll1InitCfgFor40mSize };
}

void clk_dco_40m_hooks_register(void)
{
	clk_time_if_need40m_func_register(clk_dev_if_need_40m_hook);
	clk_time_get_40m_param_func_register(clk_get_adpll_update_param_for_40m);
}

/* ---- DCO PLL selection ---- */
typedef struct {
	const u32 *addr;
	const u32 *data;
	u32 count;
} ClkTavrelImage;

// The count comes from the address array, so each data array must have at least as many entries.
#define IMAGE(pll, name)						\
	{ g_Tavrel##pll##_adrr_##name, g_Tavrel##pll##_data_##name,	\
	  ARRAY_SIZE(g_Tavrel##pll##_adrr_##name) }

/* PLL 0-2 by oscillator type. */
static const struct {
	u32 osc;
	ClkTavrelImage image[3];
	u32 vcoKhz[3];
	u32 refKhz;
} osc_images[] = {
	{ CLK_OSC_38P88,
	  { IMAGE(0, 38p88_5250), IMAGE(1, 38p88_5468p75), IMAGE(2, 38p88_6000) },
	  { 5250000, 5468750, 6000000 }, 19440 },
	{ CLK_OSC_19P2,
	  { IMAGE(0, 19p2_5250), IMAGE(1, 19p2_5468p75), IMAGE(2, 19p2_5200) },
	  { 5250000, 5468750, 5200000 }, 19200 },
	{ CLK_OSC_19P2_USM,
	  { IMAGE(0, 19p2_5250_usm), IMAGE(1, 19p2_5468p75_usm),
	    IMAGE(2, 19p2_5200_usm) },
	  { 5250000, 5468750, 5200000 }, 19200 },
	{ CLK_OSC_38P88_USM,
	  { IMAGE(0, 38p88_5250_usm), IMAGE(1, 38p88_5468p75_usm),
	    IMAGE(2, 38p88_6000_usm) },
	  { 5250000, 5468750, 6000000 }, 19440 },
	{ CLK_OSC_19P2_TCXO,
	  { IMAGE(0, 19p2_5250_tcxo), IMAGE(1, 19p2_5468p75_tcxo),
	    IMAGE(2, 19p2_5200_tcxo) },
	  { 5250000, 5468750, 5200000 }, 19200 },
};

/* PLL 3 by board-difference word 1; the last row serves any other value. */
static const struct {
	// The lookup stops at the last row without comparing its variant, so that row serves every
	// variant not listed earlier.
	u32 variant;
	ClkTavrelImage image;
	u32 vcoKhz;
} pll3_images[] = {
	{ 1, IMAGE(3, 125_5443p2), 5443200 },
	{ 0, IMAGE(3, 125_5598p72), 5598720 },
	{ 3, IMAGE(3, 125_5598p72_tcxo), 5598720 },
	{ 0xFFFFFFFF, IMAGE(3, 125_5598p72_usm), 5598720 },
};

static void set_image(u32 pll, const u32 *addr, const u32 *data, u32 count)
{
	g_clkTavrelInitParam[pll].addrTable = addr;
	g_clkTavrelInitParam[pll].dataTable = data;
	g_clkTavrelInitParam[pll].regCount = count;
}

// When the oscillator type matches a row, PLLs 0 to 2 get that row's tables, VCO frequencies and
// reference; an unlisted type leaves them as they were. PLL 3 always gets a table and a VCO
// frequency: variant 3 selects the TCXO row, and variant 2 falls through to the last row.
void clk_tavrel_param_init_para(u32 osc_type)
{
	u32 variant = g_stClkBoardDiffInfo.pll3Variant;
	size_t i, last = ARRAY_SIZE(pll3_images) - 1;
	u32 pll;

	for (i = 0; i < ARRAY_SIZE(osc_images); i++) {
		if (osc_images[i].osc != osc_type)
			continue;
		for (pll = 0; pll < 3; pll++) {
			const ClkTavrelImage *im = &osc_images[i].image[pll];

			set_image(pll, im->addr, im->data, im->count);
			g_clkTavrelInitParam[pll].vcoKhz = osc_images[i].vcoKhz[pll];
			g_clkTavrelInitParam[pll].refKhz = osc_images[i].refKhz;
		}
		break;
	}
	for (i = 0; i < last && pll3_images[i].variant != variant; i++)
		;
	set_image(3, pll3_images[i].image.addr, pll3_images[i].image.data,
		  pll3_images[i].image.count);
	g_clkTavrelInitParam[3].vcoKhz = pll3_images[i].vcoKhz;
}

/* A pre-data block for one PLL; a refused block keeps what the PLL has. */
static bool take_block(u32 pll, bool ext, u32 block)
{
	// A nonzero return from the pre-data lookup means no block, and the PLL keeps its current
	// table.
	ClkPreRegList list;

	if (Kv6409_PreDataPllBlock(DrvKv6409_GetPreDataPtr(), ext, block, &list))
		return false;
	set_image(pll, list.addr, list.value, list.count);
	return true;
}

/* Oscillator types 3, 1, 4, 5 use pre-data block sets 0 to 3. */
static const u32 block_set_osc[] = {
	CLK_OSC_19P2, CLK_OSC_38P88, CLK_OSC_19P2_USM, CLK_OSC_38P88_USM,
};
/* PLL 3's block 12 + v for board-difference word 1 = 1, 0, 2. */
static const u32 block_pll3_variant[] = { 1, 0, 2 };

// Set s gives PLL p block 3s+p. For example, 38.88 MHz is set 1, so PLLs 0 to 2 take blocks 3, 4
// and 5. PLL 3 takes block 12, 13 or 14 for variant 1, 0 or 2.
void clk_tavrel_param_init_ckv2(u32 osc_type)
{
	u32 set, pll, v;

	for (set = 0; set < ARRAY_SIZE(block_set_osc); set++) {
		if (block_set_osc[set] != osc_type)
			continue;
		for (pll = 0; pll < 3; pll++)
			if (take_block(pll, false, 3 * set + pll))
				CLK_KLOG(CLK_KLOG_INFO, "tavrel[%d] use pll[%d] para.",
					 pll, 3 * set + pll);
		break;
	}
	for (v = 0; v < ARRAY_SIZE(block_pll3_variant); v++)
		if (block_pll3_variant[v] == g_stClkBoardDiffInfo.pll3Variant)
			break;
	/* The record has blocks for these three variants only: the block
	 * after them would be read over the fields that follow. */
	if (v == ARRAY_SIZE(block_pll3_variant)) {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "tavrel[3] variant %u has no pll para, built-in kept.",
			 g_stClkBoardDiffInfo.pll3Variant);
		return;
	}
	if (take_block(3, false, 12 + v))
		CLK_KLOG(CLK_KLOG_INFO, "tavrel[3] use pll[%d] para.", 12 + v);
}

// The extension set gives PLL n its block n, from 0 to 3.
void clk_tavrel_param_init_ckv2_ext(void)
{
	u32 pll;

	for (pll = 0; pll < CLK_TAVREL_NUM; pll++)
		if (take_block(pll, true, pll))
			CLK_KLOG(CLK_KLOG_INFO, "tavrel use ext pll para.");
}

// The 19.2 MHz kinds use the A frequencies for PLLs 0 to 2 and every other type uses B. PLL 3 uses
// A only for variant 1. These writes replace the frequencies set by the image step, including PLL
// 3's 125000 kHz.
void clk_tavrel_fcw_init_ckv2(u32 osc_type)
{
	const ClkPreData *p = DrvKv6409_GetPreDataPtr();
	bool a = osc_type == CLK_OSC_19P2 || osc_type == CLK_OSC_19P2_USM ||
		 osc_type == CLK_OSC_19P2_TCXO;
	u32 pll;

	if (a)
		CLK_KLOG(CLK_KLOG_INFO, "tavrel0-2 fcw use A para.");
	else
		CLK_KLOG(CLK_KLOG_INFO, "tavrel0-2 fcw use B para.");
	for (pll = 0; pll < 3; pll++) {
		g_clkTavrelInitParam[pll].refKhz = a ? p->fcwRefA[pll] :
						       p->fcwRefB[pll];
		g_clkTavrelInitParam[pll].vcoKhz = a ? p->fcwVcoA[pll] :
						       p->fcwVcoB[pll];
	}
	a = g_stClkBoardDiffInfo.pll3Variant == 1;
	if (a)
		CLK_KLOG(CLK_KLOG_INFO, "tavrel3 fcw use A para.");
	else
		CLK_KLOG(CLK_KLOG_INFO, "tavrel3 fcw use B para.");
	g_clkTavrelInitParam[3].refKhz = a ? p->fcwRefA[3] : p->fcwRefB[3];
	g_clkTavrelInitParam[3].vcoKhz = a ? p->fcwVcoA[3] : p->fcwVcoB[3];
}

// The built-in images come first. When the pre-data enables them, the board's blocks override the
// built-in ones, and the TCXO type also takes the extension blocks. Pre-data FCW values, when
// enabled, override the frequencies last.
void clk_tavrel_param_init(void)
{
	const ClkPreData *p = DrvKv6409_GetPreDataPtr();
	u32 osc = g_stClkBoardDiffInfo.oscType;

	if (osc == CLK_OSC_ASK_BOARD)
		osc = board_osc_type();
	CLK_KLOG(CLK_KLOG_INFO, "init ocxo freq is %d (3--19.2  1--38.8)", osc);

	clk_tavrel_param_init_para(osc);
	if (p->pllTableEnable == 1) {
		clk_tavrel_param_init_ckv2(osc);
		if (osc == CLK_OSC_19P2_TCXO)
			clk_tavrel_param_init_ckv2_ext();
	}
	if (p->fcwEnable == 1)
		clk_tavrel_fcw_init_ckv2(osc);
	g_clkOscFreq = osc;
}

/* ---- USM hooks ---- */
void clk_update_param_for_usm_i2c_channl_comp(ClkCiComp *record)
{
	if (record)
		*record = g_clkLineI2cChannCompUsmV10;
}

void clk_update_param_for_usm_i2c_init_comp_cfg(ClkInitCfgEntry *rows,
						u32 count)
{
	clk_init_cfg_table_update(rows, count, g_clkAdpll2InitCommCfgUsm,
				  g_clkAdpll2InitCommCfgUsmSize);
}

void clk_update_param_for_usm_time_top_if_init_comp_cfg(ClkInitCfgEntry *rows,
							u32 count)
{
	clk_init_cfg_table_update(rows, count, g_clkTimeTopIfInitCommCfgUsm,
				  g_clkTimeTopIfInitCommCfgUsmSize);
}

// Solutions 1 to 3 register the I2C channel compensation hook; only solution 1 also registers the
// two table-update hooks.
void clk_chip_all_init_usm_para_updata(void)
{
	u32 solution = drv_clk_get_product_chip_solution();

	if (solution < 1 || solution > 3)
		return;
	clk_get_usm_i2c_channl_comp_func_register(
		clk_update_param_for_usm_i2c_channl_comp);
	if (solution != 1)
		return;
	clk_get_usm_time_top_ifinit_comm_func_register(
		clk_update_param_for_usm_time_top_if_init_comp_cfg);
	clk_get_usm_i2c_init_comm_cfg_func_register(
		clk_update_param_for_usm_i2c_init_comp_cfg);
}
