// SPDX-License-Identifier: GPL-2.0
#include "clk_board_diff.h"

/* Board data is a build-time choice; a board whose peer decides when the
 * DSP application starts is built with CLK_BOARD_START_THREAD=1. */
#ifndef CLK_BOARD_START_THREAD
#define CLK_BOARD_START_THREAD	0
#endif

ClkBoardDiffRecord g_stClkBoardDiffInfo = { 1, 0, 3, CLK_BOARD_START_THREAD, 0, 0 };

bool clk_chip_is_krb21_chassis_series(void)
{
	return g_stClkBoardDiffInfo.flags & CLK_BOARD_KRB21_CHASSIS;
}
