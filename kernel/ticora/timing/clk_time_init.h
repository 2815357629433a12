/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Time-module init: brings the chip's time and clock-distribution function
 * up from one record, then releases clock gates and resets, switches the
 * SyncE source and clears every interrupt status.
 */
#ifndef CLK_TIME_INIT_H
#define CLK_TIME_INIT_H

#include <linux/types.h>

#include "clk_ext_time.h"
#include "clk_intf_ms.h"
#include "clk_line.h"
#include "clk_pll_runtime.h"
#include "clk_time_fp.h"
#include "clk_time_mux.h"
#include "clk_time_srtc.h"

/* The record's layout is shared with the clock driver: offsets are part of
 * the interface (checked in clk_time_init.c). */
typedef struct {
	ClkMsInitParam ms;		/* 0 */
	ClkLineInitParam line;		/* 116 */
	ClkExtTimeInitParam ext;	/* 144 */
	ClkFpGenInitParam fp;		/* 160 */
	ClkSrtcInitParam srtc;		/* 248 */
	ClkOutMuxInitParam outMux;	/* 284 */
	u8 column;			/* 420: init-table column */
	u8 msScene;			/* 421 */
	u8 lineScene;			/* 422 */
	u8 rsv0;			/* 423 */
	u32 hybEt4Type;			/* 424 */
	u32 hybEt5Type;			/* 428 */
	u32 hybSys0Type;		/* 432 */
	u32 rsvType[2];			/* 436 */
	u32 hybSys3Type;		/* 444 */
	u32 cmnPllType;			/* 448 */
	u32 adpll0Type;			/* 452 */
	u32 adpll1Type;			/* 456 */
	u32 adpll2Type;			/* 460 */
	ClkCmnAdpllTgtRecord cmnTgt;	/* 464: unused, 472 fine-grain, 480 CDG */
} ClkTimeInitParam;

typedef struct {
	u32 id;
	u32 instances;
} ClkTimeIntfReg;

extern const ClkTimeIntfReg g_clkTimeIntfRegs[];
extern const u32 g_clkTimeIntfRegsSize;
extern const char *const g_pSDKVerion;

/* All-blocks masks of the reset and clock-gate registers. */
#define CLK_LOOP_RST_ALL	0xFFFu
#define CLK_SUB_RST_ALL		0x3FFFFFFu
#define CLK_LOOP_CKG_ALL	0x7FFu
#define CLK_SUB_CKG_ALL		0x3FFFFFFu

u32 clk_time_module_init(u32 chip, const ClkTimeInitParam *param);
u32 clkTimeModuleCmmInterfInit(u32 chip, const ClkTimeInitParam *param);
u32 clkTimeModuleAdpllInit(u32 chip, const ClkTimeInitParam *param);
u32 ClkTimeInitAdplls(u32 chip, const ClkTimeInitParam *param,
		      const ClkInitCfgTable *adpll1_extra);
u32 clkTimeModuleHybridPllInit(u32 chip, const ClkTimeInitParam *param);
u32 clk_time_init_loop_rst(u32 chip, u32 mask, u8 on);
u32 clk_time_init_sub_rst(u32 chip, u32 mask, u8 on);
u32 clk_time_init_loop_ckg(u32 chip, u32 mask, u8 on);
u32 clk_time_init_sub_ckg(u32 chip, u32 mask, u8 on);
u32 clkTimeModuleSetRst(u32 chip);
u32 clkTimeModuleSetCkg(u32 chip);
u32 clk_time_ars_wm_config(u32 chip);
u32 clkTimeModuleClearAllInterupt(u32 chip);
u32 clk_time_init_chk_reset_value(u32 v);

#endif
