/* SPDX-License-Identifier: GPL-2.0 */
/* What sets this board apart from the others for the clock driver. */
#ifndef CLK_BOARD_DIFF_H
#define CLK_BOARD_DIFF_H

#include <linux/types.h>

typedef struct {
	u32 oscType;
	u32 pll3Variant;
	u32 timeItem;
	u32 startThread;	/* 1: the start thread starts the DSP */
	u32 timeItem2;
	u32 flags;		/* CLK_BOARD_KRB21_CHASSIS, CLK_BOARD_MIXED */
} ClkBoardDiffRecord;

#define CLK_BOARD_KRB21_CHASSIS	(1u << 0)
#define CLK_BOARD_MIXED		(1u << 8)

extern ClkBoardDiffRecord g_stClkBoardDiffInfo;

bool clk_chip_is_krb21_chassis_series(void);

#endif
