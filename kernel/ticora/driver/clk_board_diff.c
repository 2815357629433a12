// SPDX-License-Identifier: GPL-2.0
#include "clk_board_diff.h"

ClkBoardDiffRecord g_stClkBoardDiffInfo = { 1, 0, 3, 0, 0, 0 };

bool clk_chip_is_krb21_chassis_series(void)
{
	return g_stClkBoardDiffInfo.flags & CLK_BOARD_KRB21_CHASSIS;
}
