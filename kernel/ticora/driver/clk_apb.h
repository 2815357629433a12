/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The APB bridge to the chip's SerDes block (three registers reached with
 * the pre-access functions) and the SerDes parameters written through it.
 */
#ifndef CLK_APB_H
#define CLK_APB_H

#include <linux/types.h>

#define CLK_APB_CONTROL		0x20090u
#define CLK_APB_DATA		0x20094u
#define CLK_APB_STATUS		0x20098u
#define CLK_APB_STATUS_BUSY	(1u << 4)
#define CLK_APB_STATUS_DONE	(1u << 0)
#define CLK_APB_CTRL_KEEP	0x7FFF0000u
#define CLK_APB_CTRL_WRITE	0x80000000u
#define CLK_APB_STATUS_READS	30
#define CLK_SERDES_CTRL_REG	0x20050u
#define CLK_SERDES_CTRL_BIT	13
#define CLK_SERDES_PARAMS	14

typedef struct {
	u32 enable;	/* 1: program */
	u32 para[CLK_SERDES_PARAMS];
} ClkSerdesPara;

u32 GetOduranApbStatusIfNotBusy(u32 chip);
u32 GetOduranApbStatusIfRwSuccess(u32 chip);
u32 OduranApbRead(u32 chip, u32 apb_addr, u32 *out);
u32 OduranApbWrite(u32 chip, u32 apb_addr, u32 value);
u32 OduranUpdate(u32 chip, u32 apb_addr, u32 shift, u32 width, u32 value);
u32 Kv6409_InitOduran(u32 chip, const ClkSerdesPara *para);

#endif
