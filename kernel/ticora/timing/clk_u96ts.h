/* SPDX-License-Identifier: GPL-2.0 */
/*
 * 96-bit time arithmetic on three u32 words, least significant first; a
 * signed difference adds a fourth word, the sign (1 negative).
 */
#ifndef CLK_U96TS_H
#define CLK_U96TS_H

#include <linux/types.h>

u32 clk_u96ts_cmp(const u32 a[3], const u32 b[3]);
u32 clk_u96ts_sub(const u32 a[3], const u32 b[3], u32 out[3]);
u32 clk_s96ts_add(const u32 a[3], const u32 b[3], u32 out[3]);
u32 clk_u96ts_cal_complement_code(const u32 a[3], u32 out[3]);
u32 clk_s96ts_sub(const u32 a[3], const u32 b[3], u32 out[4]);

#endif
