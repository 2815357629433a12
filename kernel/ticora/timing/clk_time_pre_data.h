/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The board's delay and phase corrections that the clock driver reads from
 * its parameter file and hands over before the time-module init; the
 * library keeps its own copy of each, and the LIU level record.
 */
#ifndef CLK_TIME_PRE_DATA_H
#define CLK_TIME_PRE_DATA_H

#include <linux/types.h>

/* Frame-pulse generator: alignments and output delays. */
typedef struct {
	u32 changeFlag;		/* adaptation active only when exactly 1 */
	u32 msFpAlign;
	u32 nppsAlign;
	u32 nppsOut1Dly;
	u32 nppsOut2Dly;
	u32 fpOutdly1;
	u32 fpOutdly2;
	u32 fpOutdly7;
	u32 fpOutdly8;
} ClkFpgenPreData;

/* ADPLL loop targets: sign-magnitude deltas (bit 31 subtract). */
typedef struct {
	u32 changeFlag;
	u32 cnmadpllDelta;
	u32 adpll2Delta;
	u32 adpll3Delta;
} ClkAdpllPreData;

/* Master/slave interface: CCI and SCI compensation deltas. */
typedef struct {
	u32 changeFlag;
	u32 cciDelta;
	u32 sciDelta;
} ClkMsIntfPreData;

#define CLK_TCI_CHANNELS 16
typedef struct {
	u32 CpsAbs;	/* 24-bit magnitude */
	u32 CpsSig;	/* sign, 0 or 1 */
} ClkCpsPair;

/* Input-mux TDC corrections, one pair per TCI channel. */
typedef struct {
	u32 changeFlag;	/* nonzero: use the pairs */
	ClkCpsPair pair[CLK_TCI_CHANNELS];
} ClkInMuxPreData;

/* LIU levels, one record per LIU (packed u16 fields). */
typedef struct {
	u16 txLevel[4];
	u16 hzoLevel;
	u16 ocpThreshold;
} ClkLiuInitParam;

extern ClkFpgenPreData g_stKv6409V2FpgenData;
extern ClkAdpllPreData g_stKv6409V2AdpllData;
extern ClkMsIntfPreData g_stKv6409V2MsIntfData;
extern ClkInMuxPreData g_stPredata;
extern ClkLiuInitParam g_clkLiuInitParam;

u32 clk_time_fpgen_set_pre_data(const ClkFpgenPreData *p);
void clk_time_fpgen_print_adp_data(const ClkFpgenPreData *p);
u32 clk_time_adpll_set_pre_data(const ClkAdpllPreData *p);
void clk_time_adpll_print_adp_data(const ClkAdpllPreData *p);
const ClkAdpllPreData *clk_time_adpll_get_pre_data(void);
u32 clk_time_intf_ms_set_pre_data(const ClkMsIntfPreData *p);
void clk_time_intf_ms_print_adp_data(const ClkMsIntfPreData *p);
u32 clk_time_in_mux_set_pre_data(const ClkInMuxPreData *p);
void clk_time_in_mux_print_adp_data(const ClkInMuxPreData *p);
const ClkInMuxPreData *clk_time_in_mux_get_pre_data(void);

#endif
