/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The chip's loss-of-signal checker: 21 first-group sources with 16-bit
 * windows and 12 second-group sources with 26-bit windows, each with a
 * live indication, an interrupt status, an enable and a force bit.
 */
#ifndef CLK_LOS_H
#define CLK_LOS_H

#include <linux/types.h>

#define CLK_LOS_FIRST_SOURCES	21
#define CLK_LOS_SECOND_SOURCES	12

typedef struct {
	u16 group;	/* 0 first, 1 second */
	u16 source;
	u32 window;	/* the start-up uses only this */
} ClkLosWinInitRow;

extern const ClkLosWinInitRow
	g_clkTimeLosCheckWinLosFirstInitCfg[CLK_LOS_FIRST_SOURCES];
extern const ClkLosWinInitRow
	g_clkTimeLosCheckWinLosSecondInitCfg[CLK_LOS_SECOND_SOURCES];

u32 clk_time_los_set_to_srtc_los_sel(u32 chip, u8 value);
u32 clk_time_los_get_first_los_ind_sts(u32 chip, u16 source, u32 *out);
u32 clk_time_los_get_second_los_ind_sts(u32 chip, u16 source, u32 *out);
u32 clk_time_los_get_first_los_his_sts(u32 chip, u16 source, u32 *out);
u32 clk_time_los_get_second_los_his_sts(u32 chip, u16 source, u32 *out);
u32 clk_time_los_set_first_los_intr_en(u32 chip, u16 source, u32 en);
u32 clk_time_los_set_second_los_intr_en(u32 chip, u16 source, u32 en);
u32 clk_time_los_set_first_los_force_intr_en(u32 chip, u16 source, u32 en);
u32 clk_time_los_set_second_los_force_intr_en(u32 chip, u16 source, u32 en);
u32 clk_time_los_set_first_window(u32 chip, u16 source, u16 window);
u32 clk_time_los_set_second_window(u32 chip, u16 source, u32 window);
u32 clk_time_los_get_los_ind(u32 chip, u8 group, u16 source, u32 *out);
u32 clk_time_los_get_los_int_status(u32 chip, u8 group, u16 source, u32 *out);
u32 clk_time_los_modu_init(u32 chip);

#endif
