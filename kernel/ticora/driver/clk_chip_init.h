/* SPDX-License-Identifier: GPL-2.0 */
/* The chip init: soft init, bus check, control path and steps 4 to 12. */
#ifndef CLK_CHIP_INIT_H
#define CLK_CHIP_INIT_H

#include <linux/types.h>

#include "clk_time_init.h"

#define CLK_MODE_SOFT	1u
#define CLK_MODE_HARD	2u

u32 clk_chip_all_init(u32 chip, u32 mode);
u32 drv_clk_pre_reset_board(void);

/* Fills the time-module init record as the chip init hands it over. */
u32 clk_chip_time_para_init(u32 chip, ClkTimeInitParam *param);

#endif
