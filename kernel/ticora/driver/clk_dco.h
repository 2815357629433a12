/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The board's DCO PLL images, its oscillator and product queries, and the
 * hooks the driver hands the timing library for board-specific tables.
 */
#ifndef CLK_DCO_H
#define CLK_DCO_H

#include <linux/build_bug.h>
#include <linux/stddef.h>
#include <linux/types.h>

#include "clk_board_diff.h"
#include "clk_comm.h"

/* One DCO PLL's record, passed as it is inside the phase-1 init record;
 * the table pointers sit in 8-byte slots on every build. */
typedef struct {
	u32 enable;
	u32 pllIndex;
	u32 mode;
	u32 unused12;
	u32 regCount;
	u32 unused20;
	union {
		const u32 *addrTable;
		u64 addrSlot;
	};
	union {
		const u32 *dataTable;
		u64 dataSlot;
	};
	u32 vcoKhz;
	u32 refKhz;
} ClkPllInitRecord;

static_assert(sizeof(ClkPllInitRecord) == 48, "DCO PLL record layout");
static_assert(offsetof(ClkPllInitRecord, addrSlot) == 24, "DCO PLL record layout");
static_assert(offsetof(ClkPllInitRecord, vcoKhz) == 40, "DCO PLL record layout");

#define CLK_TAVREL_NUM		4u
#define CLK_TAVREL_VERSION	0x20190330u

/* Oscillator types (board-difference word 0). */
#define CLK_OSC_38P88		1u
#define CLK_OSC_19P2		3u
#define CLK_OSC_19P2_USM	4u
#define CLK_OSC_38P88_USM	5u
#define CLK_OSC_19P2_TCXO	6u
#define CLK_OSC_ASK_BOARD	15u

extern ClkPllInitRecord g_clkTavrelInitParam[CLK_TAVREL_NUM];
extern u32 g_clkOscFreq;

bool clk_chip_is_support_mixed_insertion(void);
int clk_chip_need_start_thread(void);

u32 drv_clk_get_product_chip_solution(void);
u32 clk_kernel_GetBrdOscInfo(u32 chip, u32 *osc_type, u32 *second);
u32 clk_kernel_BrdOscFreqIs19p2Tcxo(void);
u32 clk_dev_if_need_40m(void);
void clk_get_adpll_update_param_for_40m(ClkInitCfgTable *time_top,
					ClkInitCfgTable *adpll1);

void clk_tavrel_param_init(void);
void clk_chip_all_init_usm_para_updata(void);

#endif
