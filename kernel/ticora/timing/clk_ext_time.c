// SPDX-License-Identifier: GPL-2.0
/*
 * External time channels: the field setters of the receive and transmit
 * sides, the per-format set-ups with their count tables, and the channel
 * and module initialisation from one record.
 */
#include <linux/kernel.h>

#include "clk_comm.h"
#include "clk_ext_time.h"
#include "clk_field_setter.h"

#define EXT_LOG(fmt, ...) \
	clk_comm_diag_log(CLK_MOD_TIME_EXT_TIME, CLK_LOG_ERR, __LINE__, fmt, \
			  ##__VA_ARGS__)
#define RET_CHK_MSG "\r\nCLK_COM_RET_CHK check failed, ret=0x%x"

// Rows are indexed by interface clock, and the columns follow the field order of
// ClkExtTimeRxPpsTodCnt. In every row cpu1msCnt is twice clk2kDiv less one, e.g. 2 × 187500 − 1 =
// 374999.
const ClkExtTimeRxPpsTodCnt g_clkExtTimeRxPpsTodCntCfg[CLK_EXT_CLOCKS] = {
	{ 2441, 3749, 9374, 374, 374999, 187500, 374, 187, 7687 },
	{ 2531, 3887, 9719, 388, 388799, 194400, 388, 194, 7969 },
	{ 2560, 3931, 9829, 392, 393215, 196608, 392, 196, 8060 },
	{ 3038, 4665, 11663, 466, 466559, 233280, 466, 233, 9563 },
};

// Rows are indexed by clock, with columns in ClkExtTimeRxPrDclsCnt field order, so the three
// decrements come before the three increments. The first two columns keep the relation 374999 = 2
// × 187500 − 1. rtc25usCnt repeats the PPS/TOD table's column, so both tables change together.
const ClkExtTimeRxPrDclsCnt g_clkExtTimeRxPrDclsCntCfg[CLK_EXT_CLOCKS] = {
	{ 187500, 374999, 9374, 9000, 18375, 27750, 0x2616, 19125, 28500, 44999 },
	{ 194400, 388799, 9719, 9331, 19051, 28771, 0x277D, 19829, 29549, 46655 },
	{ 196608, 393215, 9829, 9437, 19268, 29098, 0x27F0, 20054, 29884, 47185 },
	{ 233280, 466559, 11663, 11197, 22861, 34525, 0x2F62, 23795, 35459, 55986 },
};

// rtc250usCnt plus one is a quarter of the other tables' cpu1msCnt plus one: 93750 × 4 = 375000,
// and 97200 × 4 = 388800.
const ClkExtTimeRxP300Cnt g_clkExtTimeRxP300CntCfg[CLK_EXT_CLOCKS] = {
	{ 93749, 374, 187, 7688 },
	{ 97199, 388, 194, 7970 },
	{ 98303, 392, 196, 8061 },
	{ 116639, 466, 233, 9564 },
};

/* Constants by clock index. */
static const u16 tx_rtc_25us_cnt[CLK_EXT_CLOCKS] = { 9374, 9719, 9829, 11663 };
// Holds one whole word per clock, which clk_exttime_set_rx_cpu_cnt_delay writes unchanged through
// the RX_CPU_CNT_DELAY row.
static const u32 rx_cnt_delay[CLK_EXT_CLOCKS] = {
	0x7067249E, 0x7A27256C, 0x70672665, 0x7CA72D8F,
};

typedef struct {
	u16 bautRate;
	u16 bitTime;
	u16 waitCnt;
	u16 startCnt;
} ClkExtTimeTxPpsTodCnt;

// Each row repeats the receive PPS/TOD row of the same clock: bautRate, sendBitTime, sendWaitCnt
// and sendStartCnt (row 0: 2441, 374, 7687, 187). Edit both tables together.
static const ClkExtTimeTxPpsTodCnt tx_ppstod_cnt[CLK_EXT_CLOCKS] = {
	{ 2441, 374, 7687, 187 },
	{ 2531, 388, 7969, 194 },
	{ 2560, 392, 8060, 196 },
	{ 3038, 466, 9563, 233 },
};

/* Fixed DCLS receive thresholds: {decrement, increment}. */
#define DCLS_2MS_DEC	79
// Each pair sits one either side of a centre: 79/81 around 80, 199/201 around 200, 319/321 around
// 320.
#define DCLS_2MS_INC	81
#define DCLS_5MS_DEC	199
#define DCLS_5MS_INC	201
#define DCLS_8MS_DEC	319
#define DCLS_8MS_INC	321

/* The setters; argument 0 is the channel unless the row says otherwise. */
enum {
	// Each name indexes its row of ext_setters, and EXT_SETTERS, last, is the row count. A new
	// setter needs a name before EXT_SETTERS and a row in the table.
	TX_CHN_MODE, TX_LINE_DLY_MODE, TX_CH_OUT_ENABLE, TX_RTC_25US_CNT,
	TX_PTP_TRANS_EN, TX_PPS_BAUT_RATE, TX_PPS_OUT_WIDTH,
	TX_PPS_LINE_DELAY, TX_TOD_LENGTH, TX_PR_DCLS_CLOCK_ID,
	TX_DCLS_LINE_DELAY, TX_D2S_SEND_RX_EN, TX_SEND_CNT,
	TX_D2S_SEND_BIT_TIME, TX_D2S_SEND_TX_EN,
	RX_BAUT_RATE, RX_CPU_10US_CNT, RX_CPU_1MS_CNT, RX_RTC_25US_CNT,
	RX_2K_DIV_RATIO, RX_D2S_SEND_BIT_TIME, RX_D2S_SEND_TX_EN, RX_SEND_CNT,
	RX_D2S_SEND_RX_EN, RX_PPS_WIDTH_CFG, RX_DCLS_2MS_THR, RX_DCLS_5MS_THR,
	RX_DCLS_8MS_THR, RX_PR_DCLS_25US_THR, RX_PR_DCLS_50US_THR,
	RX_PR_DCLS_75US_THR, RX_PR_DCLS_120US_CNT, RX_P300_SAMPLE_CNT,
	RX_P300_START_CNT, RX_P300_WAIT_CNT, RX_P300_RTC_250US_CNT,
	RX_CPU_CNT_DELAY, RX_CHN_SEL, RX_CHN_MODE, EXT_SETTERS
};

#define CHN		CLK_SETTER_CHANNEL
// SEL sets .flags itself, with the channel flag included, so a row that uses it must not set
// .flags again. A later designator would override it.
#define SEL(from, arg)	.flags = CHN | CLK_SETTER_SELECT, .first_sel = (from), \
			.sel = (arg)
// .line takes the line where ROW is expanded, so each row carries its own place in the table.
// checks and writes give how many .check and .write entries are used, and they must match the
// lists the row gives.
#define ROW(nchk, nwr)	.line = __LINE__, .module = CLK_MOD_TIME_EXT_TIME, \
			.checks = (nchk), .writes = (nwr)
/* The channel test most setters make first. */
#define CHN_LT(n)	CLK_CHK(0, n)
/* A setter of one value on a channel below 4. */
#define CHN_ONE(id)	{ ROW(1, 1), .flags = CHN, .check = { CHN_LT(4) }, \
			  .write = { CLK_WR(id, 1) } }
/* A setter of a value pair (decrement, increment) on a channel below 4. */
#define CHN_PAIR(dec, inc) { ROW(1, 2), .flags = CHN, .check = { CHN_LT(4) }, \
			     .write = { CLK_WR(dec, 1), CLK_WR(inc, 2) } }
/* An enable on a channel below 4. */
#define CHN_EN(id)	{ ROW(2, 1), .flags = CHN, \
			  .check = { CHN_LT(4), CLK_CHK(1, 2) }, \
			  .write = { CLK_WR(id, 1) } }

// In each row, CLK_CHK(i, n) tests argument i below n and CLK_WR(addr, i) writes argument i to
// addr. Argument 0 is the channel in rows flagged CHN. TX_CH_OUT_ENABLE, TX_SEND_CNT and
// RX_D2S_SEND_BIT_TIME accept only channels 0 and 1.
static const ClkFieldSetter ext_setters[EXT_SETTERS] = {
	/* transmit side */
	[TX_CHN_MODE] = { ROW(3, 4), SEL(1, 1),
		.check = { CHN_LT(4), CLK_CHK(2, 2), CLK_CHK(1, 4) },
		.write = { CLK_WR(0x2800009, 1), CLK_WR(0x280000C, 2),
			   CLK_WR(0x280000D, 2), CLK_WR(0x280000E, 2) } },
	[TX_LINE_DLY_MODE] = CHN_ONE(0x280000A),
	[TX_CH_OUT_ENABLE] = { ROW(2, 4), .flags = CHN,
		.check = { CHN_LT(2), CLK_CHK(1, 2) },
		.write = { CLK_WR(0x2800013, 1), CLK_WR(0x2800014, 1),
			   CLK_WR(0x2800015, 2), CLK_WR(0x2800016, 2) } },
	[TX_RTC_25US_CNT] = { ROW(2, 1), .flags = CHN,
		.check = { CHN_LT(4), CLK_CHK(1, CLK_EXT_CLOCKS) },
		.write = { CLK_WR(0x2800024, 2) } },
	[TX_PTP_TRANS_EN] = { ROW(3, 3), SEL(0, 1),
		.check = { CHN_LT(4), CLK_CHK(1, 3), CLK_CHK(2, 2) },
		.write = { CLK_WR(0x2800026, 2), CLK_WR(0x2800027, 2),
			   CLK_WR(0x2800028, 2) } },
	[TX_PPS_BAUT_RATE] = CHN_ONE(0x2800022),
	[TX_PPS_OUT_WIDTH] = { ROW(3, 1), .flags = CHN,
		.check = { CHN_LT(4), CLK_CHK(1, 10), CLK_CHK(2, 10) },
		.write = { CLK_WR(0x2800005, 3) } },
	[TX_PPS_LINE_DELAY] = CHN_ONE(0x2800003),
	[TX_TOD_LENGTH] = CHN_ONE(0x2800007),
	[TX_PR_DCLS_CLOCK_ID] = CHN_ONE(0x280002A),
	[TX_DCLS_LINE_DELAY] = CHN_ONE(0x2800001),
	[TX_D2S_SEND_RX_EN] = CHN_EN(0x2800010),
	[TX_SEND_CNT] = { ROW(1, 3), .flags = CHN, .check = { CHN_LT(2) },
		.write = { CLK_WR(0x2800018, 1), CLK_WR(0x280001A, 2),
			   CLK_WR(0x280001C, 3) } },
	[TX_D2S_SEND_BIT_TIME] = CHN_ONE(0x280001E),
	[TX_D2S_SEND_TX_EN] = CHN_EN(0x280000F),

	/* receive side */
	[RX_BAUT_RATE] = CHN_ONE(0x240005A),
	[RX_CPU_10US_CNT] = CHN_ONE(0x240005E),
	[RX_CPU_1MS_CNT] = CHN_ONE(0x240005C),
	[RX_RTC_25US_CNT] = CHN_ONE(0x2400060),
	/* the shared receive registers: no channel, argument 0 the value */
	[RX_2K_DIV_RATIO] = { ROW(0, 1), .write = { CLK_WR(0x2C00025, 0) } },
	[RX_D2S_SEND_BIT_TIME] = { ROW(1, 1), .flags = CHN,
		.check = { CHN_LT(2) }, .write = { CLK_WR(0x24000AD, 1) } },
	[RX_D2S_SEND_TX_EN] = CHN_ONE(0x240003B),
	[RX_SEND_CNT] = { ROW(1, 3), .flags = CHN,
		.check = { CLK_CHK_RANGE(0, 2, 4) },
		.write = { CLK_WR(0x24000A7, 1), CLK_WR(0x24000A9, 2),
			   CLK_WR(0x24000AB, 3) } },
	[RX_D2S_SEND_RX_EN] = CHN_EN(0x240003C),
	[RX_PPS_WIDTH_CFG] = { ROW(3, 3), .flags = CHN,
		.check = { CHN_LT(4), CLK_CHK(1, 2), CLK_CHK_BELOW(3, 2) },
		.write = { CLK_WR(0x240004E, 1), CLK_WR(0x2400050, 2),
			   CLK_WR(0x2400052, 3) } },
	[RX_DCLS_2MS_THR] = CHN_PAIR(0x2400062, 0x2400064),
	[RX_DCLS_5MS_THR] = CHN_PAIR(0x2400066, 0x2400068),
	[RX_DCLS_8MS_THR] = CHN_PAIR(0x240006A, 0x240006C),
	[RX_PR_DCLS_25US_THR] = CHN_PAIR(0x2400070, 0x2400072),
	[RX_PR_DCLS_50US_THR] = CHN_PAIR(0x2400074, 0x2400076),
	[RX_PR_DCLS_75US_THR] = CHN_PAIR(0x2400078, 0x240007A),
	[RX_PR_DCLS_120US_CNT] = CHN_ONE(0x240006E),
	[RX_P300_SAMPLE_CNT] = CHN_ONE(0x2400080),
	[RX_P300_START_CNT] = CHN_ONE(0x240007E),
	[RX_P300_WAIT_CNT] = CHN_ONE(0x240007C),
	[RX_P300_RTC_250US_CNT] = CHN_ONE(0x2400056),
	[RX_CPU_CNT_DELAY] = { ROW(2, 1), .flags = CHN,
		.check = { CHN_LT(4), CLK_CHK(1, CLK_EXT_CLOCKS) },
		.write = { CLK_WR(0x24000A3, 2) } },
	[RX_CHN_SEL] = { ROW(1, 1), .check = { CLK_CHK(0, 4) },
		.write = { CLK_WR(0x2C0001C, 0) } },
	[RX_CHN_MODE] = { ROW(3, 5), SEL(1, 1),
		.check = { CHN_LT(4), CLK_CHK(1, 4), CLK_CHK(2, 2) },
		.write = { CLK_WR(0x2400035, 1), CLK_WR(0x2400037, 2),
			   CLK_WR(0x2400038, 2), CLK_WR(0x2400039, 2),
			   CLK_WR(0x240003A, 2) } },
};

// The arguments after chip become a temporary u32 array in call order, so argument 0 is the first
// of them. Narrower values are widened, e.g. a u8 channel 3 becomes 3.
#define EXT_SET(row, chip, ...) \
	clk_field_setter_run(&ext_setters[row], chip, NULL, \
			     (const u32[]){ __VA_ARGS__ })

u32 clk_exttime_set_tx_chn_mode(u32 chip, u8 chn, u8 type, u8 en)
{ return EXT_SET(TX_CHN_MODE, chip, chn, type, en); }
u32 clk_exttime_set_tx_line_dly_mode(u32 chip, u8 chn, u8 mode)
{ return EXT_SET(TX_LINE_DLY_MODE, chip, chn, mode); }
u32 clk_exttime_set_tx_ch_out_enable(u32 chip, u8 chn, u8 out, u8 send)
{ return EXT_SET(TX_CH_OUT_ENABLE, chip, chn, out, send); }
u32 clk_exttime_set_tx_ptp_trans_en(u32 chip, u8 chn, u8 kind, u8 en)
{ return EXT_SET(TX_PTP_TRANS_EN, chip, chn, kind, en); }
u32 clk_exttime_set_tx_pps_baut_rate(u32 chip, u8 chn, u16 value)
{ return EXT_SET(TX_PPS_BAUT_RATE, chip, chn, value); }
u32 clk_exttime_set_tx_pps_line_delay(u32 chip, u8 chn, u16 value)
{ return EXT_SET(TX_PPS_LINE_DELAY, chip, chn, value); }
u32 clk_exttime_set_tx_tod_length(u32 chip, u8 chn, u32 value)
{ return EXT_SET(TX_TOD_LENGTH, chip, chn, value); }
u32 clk_exttime_set_tx_pr_dcls_clock_id(u32 chip, u8 chn, u32 value)
{ return EXT_SET(TX_PR_DCLS_CLOCK_ID, chip, chn, value); }
u32 clk_exttime_set_tx_dcls_line_delay(u32 chip, u8 chn, u32 value)
{ return EXT_SET(TX_DCLS_LINE_DELAY, chip, chn, value); }
u32 clk_exttime_set_tx_chn_d2s_send_rx_en(u32 chip, u8 chn, u32 en)
{ return EXT_SET(TX_D2S_SEND_RX_EN, chip, chn, en); }
u32 clk_exttime_set_tx_send_cnt(u32 chip, u8 chn, u16 wait, u16 start,
				u16 sample)
{ return EXT_SET(TX_SEND_CNT, chip, chn, wait, start, sample); }
u32 clk_exttime_set_tx_d2s_send_bit_time(u32 chip, u8 chn, u32 value)
{ return EXT_SET(TX_D2S_SEND_BIT_TIME, chip, chn, value); }
u32 clk_exttime_set_tx_chn_d2s_send_tx_en(u32 chip, u8 chn, u32 en)
{ return EXT_SET(TX_D2S_SEND_TX_EN, chip, chn, en); }

u32 clk_exttime_set_tx_rtc_25us_cnt(u32 chip, u8 chn, u8 clk)
{
	// The row checks the clock as argument 1, but the table is read here first. An index of 4 or
	// more is therefore replaced by 0 to keep the read inside tx_rtc_25us_cnt, and the row's check
	// then refuses it.
	return EXT_SET(TX_RTC_25US_CNT, chip, chn, clk,
		       clk < CLK_EXT_CLOCKS ? tx_rtc_25us_cnt[clk] : 0);
}

u32 clk_exttime_set_tx_pps_out_width(u32 chip, u8 chn, u8 high, u8 low)
{
	/* 9.9 is refused without a message, once the ranges have passed */
	if (chn < CLK_EXT_CHANNELS && high == 9 && low == 9)
		return CLK_ERR_PARA;
	// high goes to the upper nibble and low to the lower: high 3, low 5 gives 0x35. The row
	// refuses either value above 9. With a bad channel the 9/9 test above is skipped and the row's
	// channel check refuses instead.
	return EXT_SET(TX_PPS_OUT_WIDTH, chip, chn, high, low,
		       ((u32)high << 4 & 0xF0) | (low & 0xF));
}

u32 clk_exttime_set_rx_baut_rate(u32 chip, u8 chn, u16 value)
{ return EXT_SET(RX_BAUT_RATE, chip, chn, value); }
u32 clk_exttime_set_rx_cpu_10us_cnt(u32 chip, u8 chn, u16 value)
{ return EXT_SET(RX_CPU_10US_CNT, chip, chn, value); }
u32 clk_exttime_set_rx_cpu_1ms_cnt(u32 chip, u8 chn, u32 value)
{ return EXT_SET(RX_CPU_1MS_CNT, chip, chn, value); }
u32 clk_exttime_set_rx_rtc_25us_cnt(u32 chip, u8 chn, u16 value)
{ return EXT_SET(RX_RTC_25US_CNT, chip, chn, value); }
u32 clk_exttime_set_rx_2k_div_ratio(u32 chip, u32 value)
{ return EXT_SET(RX_2K_DIV_RATIO, chip, value); }
u32 clk_exttime_set_rx_d2s_send_bit_time(u32 chip, u8 chn, u16 value)
{ return EXT_SET(RX_D2S_SEND_BIT_TIME, chip, chn, value); }
u32 clk_exttime_set_rx_chn_d2s_send_tx_en(u32 chip, u8 chn, u32 en)
{ return EXT_SET(RX_D2S_SEND_TX_EN, chip, chn, en); }
u32 clk_exttime_set_rx_send_cnt(u32 chip, u8 chn, u16 wait, u16 start,
				u16 sample)
{ return EXT_SET(RX_SEND_CNT, chip, chn, wait, start, sample); }
u32 clk_exttime_set_rx_chn_d2s_send_rx_en(u32 chip, u8 chn, u32 en)
{ return EXT_SET(RX_D2S_SEND_RX_EN, chip, chn, en); }
u32 clk_exttime_set_rx_pps_width_cfg(u32 chip, u8 chn, u8 mode, u32 high,
				     u32 low)
{ return EXT_SET(RX_PPS_WIDTH_CFG, chip, chn, mode, high, low); }
u32 clk_exttime_set_rx_dcls_2ms_thr(u32 chip, u8 chn, u8 dec, u8 inc)
{ return EXT_SET(RX_DCLS_2MS_THR, chip, chn, dec, inc); }
u32 clk_exttime_set_rx_dcls_5ms_thr(u32 chip, u8 chn, u8 dec, u8 inc)
{ return EXT_SET(RX_DCLS_5MS_THR, chip, chn, dec, inc); }
u32 clk_exttime_set_rx_dcls_8ms_thr(u32 chip, u8 chn, u16 dec, u16 inc)
{ return EXT_SET(RX_DCLS_8MS_THR, chip, chn, dec, inc); }
u32 clk_exttime_set_rx_pr_dcls_25us_thr(u32 chip, u8 chn, u16 dec, u16 inc)
{ return EXT_SET(RX_PR_DCLS_25US_THR, chip, chn, dec, inc); }
u32 clk_exttime_set_rx_pr_dcls_50us_thr(u32 chip, u8 chn, u16 dec, u16 inc)
{ return EXT_SET(RX_PR_DCLS_50US_THR, chip, chn, dec, inc); }
u32 clk_exttime_set_rx_pr_dcls_75us_thr(u32 chip, u8 chn, u16 dec, u16 inc)
{ return EXT_SET(RX_PR_DCLS_75US_THR, chip, chn, dec, inc); }
u32 clk_exttime_set_rx_pr_dcls_120us_cnt(u32 chip, u8 chn, u32 value)
{ return EXT_SET(RX_PR_DCLS_120US_CNT, chip, chn, value); }
u32 clk_exttime_set_rx_p300_sample_cnt(u32 chip, u8 chn, u16 value)
{ return EXT_SET(RX_P300_SAMPLE_CNT, chip, chn, value); }
u32 clk_exttime_set_rx_p300_start_cnt(u32 chip, u8 chn, u16 value)
{ return EXT_SET(RX_P300_START_CNT, chip, chn, value); }
u32 clk_exttime_set_rx_p300_wait_cnt(u32 chip, u8 chn, u16 value)
{ return EXT_SET(RX_P300_WAIT_CNT, chip, chn, value); }
u32 clk_exttime_set_rx_p300_rtc_250us_cnt(u32 chip, u8 chn, u32 value)
{ return EXT_SET(RX_P300_RTC_250US_CNT, chip, chn, value); }
u32 clk_exttime_set_rx_chn_sel(u32 chip, u8 sel)
{ return EXT_SET(RX_CHN_SEL, chip, sel); }
u32 clk_exttime_set_rx_chn_mode(u32 chip, u8 chn, u8 type, u8 en)
{ return EXT_SET(RX_CHN_MODE, chip, chn, type, en); }

u32 clk_exttime_set_rx_cpu_cnt_delay(u32 chip, u8 chn, u8 clk)
{
	// An index of 4 or more reads 0 instead of a word past rx_cnt_delay, and the row's clock check
	// then refuses it.
	return EXT_SET(RX_CPU_CNT_DELAY, chip, chn, clk,
		       clk < CLK_EXT_CLOCKS ? rx_cnt_delay[clk] : 0);
}

/* The tests every format function but the transmit PPS/TOD one makes. */
static u32 format_check(u8 chn, u8 clk)
{
	u32 ret;

	// The channel is tested before the clock, so when both are out of range the channel's error is
	// the one returned.
	ret = clk_com_expr_chk(CLK_MOD_TIME_EXT_TIME, chn < CLK_EXT_CHANNELS,
			       CLK_ERR_PARA, chn);
	if (ret)
		return ret;
	return clk_com_expr_chk(CLK_MOD_TIME_EXT_TIME, clk < CLK_EXT_CLOCKS,
				CLK_ERR_PARA, clk);
}

// Takes the caller's line so the message names the format set-up that failed, not this helper. ret
// is returned unchanged.
static u32 format_done(u32 ret, u32 line)
{
	if (ret)
		clk_comm_diag_log(CLK_MOD_TIME_EXT_TIME, CLK_LOG_ERR, line,
				  RET_CHK_MSG, ret);
	return ret;
}

// Makes no format_check. The setters still test the channel, and the clock index is handled below.
u32 clk_exttime_set_tx_ppstod_module(u32 chip, u8 chn, u8 clk, u8 d2s)
{
	static const ClkExtTimeTxPpsTodCnt none;
	// A clock of 4 or more takes the static zero record rather than a row past tx_ppstod_cnt.
	const ClkExtTimeTxPpsTodCnt *c =
		clk < CLK_EXT_CLOCKS ? &tx_ppstod_cnt[clk] : &none;
	u32 ret;

	ret = clk_exttime_set_tx_pps_baut_rate(chip, chn, c->bautRate);
	// Fixed width: high 0, low 2, packed as 0x02.
	ret |= clk_exttime_set_tx_pps_out_width(chip, chn, 0, 2);
	// Both calls in this source pass d2s 0, so this branch runs only for outside callers that pass
	// 1.
	if (d2s == 1) {
		// Channels 2 and 3 get the bit time and the transmit enable. Channels 0 and 1 get the
		// three send counts, with bitTime as the sample count, and the receive enable; TX_SEND_CNT
		// accepts only those two channels.
		if (chn == 2 || chn == 3) {
			ret |= clk_exttime_set_tx_d2s_send_bit_time(chip, chn,
								    c->bitTime);
			ret |= clk_exttime_set_tx_chn_d2s_send_tx_en(chip, chn,
								     1);
		} else {
			ret |= clk_exttime_set_tx_send_cnt(chip, chn, c->waitCnt,
							   c->startCnt,
							   c->bitTime);
			ret |= clk_exttime_set_tx_chn_d2s_send_rx_en(chip, chn,
								     1);
		}
	}
	return format_done(ret, __LINE__);
}

u32 clk_exttime_set_rx_ppstod_module(u32 chip, u8 chn, u8 clk, u8 d2s)
{
	const ClkExtTimeRxPpsTodCnt *r;
	// Both indices are checked first, so the table row below is never read out of range.
	u32 ret = format_check(chn, clk);

	if (ret)
		return ret;
	r = &g_clkExtTimeRxPpsTodCntCfg[clk];
	ret = clk_exttime_set_rx_baut_rate(chip, chn, r->bautRate);
	ret |= clk_exttime_set_rx_cpu_10us_cnt(chip, chn, r->cpu10usCnt);
	ret |= clk_exttime_set_rx_cpu_1ms_cnt(chip, chn, r->cpu1msCnt);
	ret |= clk_exttime_set_rx_rtc_25us_cnt(chip, chn, r->rtc25usCnt);
	// This divider register is shared by all channels, so each channel's set-up rewrites it and
	// the last one stands.
	ret |= clk_exttime_set_rx_2k_div_ratio(chip, r->clk2kDiv);
	if (d2s == 1) {
		// This mirrors the transmit side. Channels 2 and 3 get the send counts and the receive
		// enable, matching RX_SEND_CNT's channel range. Channels 0 and 1 get the bit time, which
		// RX_D2S_SEND_BIT_TIME accepts only below 2.
		if (chn == 2 || chn == 3) {
			ret |= clk_exttime_set_rx_send_cnt(chip, chn,
							   r->sendWaitCnt,
							   r->sendStartCnt,
							   r->sendSampleCnt);
			ret |= clk_exttime_set_rx_chn_d2s_send_rx_en(chip, chn,
								     1);
		} else {
			ret |= clk_exttime_set_rx_d2s_send_bit_time(chip, chn,
								    r->sendBitTime);
			ret |= clk_exttime_set_rx_chn_d2s_send_tx_en(chip, chn,
								     1);
		}
	}
	return format_done(ret, __LINE__);
}

u32 clk_exttime_set_rx_dcls_module(u32 chip, u8 chn, u8 clk)
{
	const ClkExtTimeRxPrDclsCnt *r;
	u32 ret = format_check(chn, clk);

	if (ret)
		return ret;
	r = &g_clkExtTimeRxPrDclsCntCfg[clk];
	// DCLS takes the row's 25 µs count, divider and 1 ms count plus the fixed thresholds. The
	// PR-DCLS thresholds in the same row are left to the PR-DCLS set-up.
	ret = clk_exttime_set_rx_rtc_25us_cnt(chip, chn, r->rtc25usCnt);
	ret |= clk_exttime_set_rx_dcls_2ms_thr(chip, chn, DCLS_2MS_DEC,
					       DCLS_2MS_INC);
	ret |= clk_exttime_set_rx_dcls_5ms_thr(chip, chn, DCLS_5MS_DEC,
					       DCLS_5MS_INC);
	ret |= clk_exttime_set_rx_dcls_8ms_thr(chip, chn, DCLS_8MS_DEC,
					       DCLS_8MS_INC);
	ret |= clk_exttime_set_rx_2k_div_ratio(chip, r->clk2kDiv);
	ret |= clk_exttime_set_rx_cpu_1ms_cnt(chip, chn, r->cpu1msCnt);
	return format_done(ret, __LINE__);
}

u32 clk_exttime_set_rx_pr_dcls_module(u32 chip, u8 chn, u8 clk)
{
	const ClkExtTimeRxPrDclsCnt *r;
	u32 ret = format_check(chn, clk);

	if (ret)
		return ret;
	r = &g_clkExtTimeRxPrDclsCntCfg[clk];
	// PR-DCLS writes only the three threshold pairs and the 120 µs count. The counts the DCLS
	// set-up takes from the same row are not written here.
	ret = clk_exttime_set_rx_pr_dcls_25us_thr(chip, chn, r->thr25usDec,
						  r->thr25usInc);
	ret |= clk_exttime_set_rx_pr_dcls_50us_thr(chip, chn, r->thr50usDec,
						   r->thr50usInc);
	ret |= clk_exttime_set_rx_pr_dcls_75us_thr(chip, chn, r->thr75usDec,
						   r->thr75usInc);
	ret |= clk_exttime_set_rx_pr_dcls_120us_cnt(chip, chn, r->cpu120usCnt);
	return format_done(ret, __LINE__);
}

u32 clk_exttime_set_rx_p300_module(u32 chip, u8 chn, u8 clk)
{
	const ClkExtTimeRxP300Cnt *r;
	u32 ret = format_check(chn, clk);

	if (ret)
		return ret;
	r = &g_clkExtTimeRxP300CntCfg[clk];
	ret = clk_exttime_set_rx_p300_sample_cnt(chip, chn, r->sampleCnt);
	ret |= clk_exttime_set_rx_p300_start_cnt(chip, chn, r->startCnt);
	ret |= clk_exttime_set_rx_p300_wait_cnt(chip, chn, r->waitCnt);
	ret |= clk_exttime_set_rx_p300_rtc_250us_cnt(chip, chn, r->rtc250usCnt);
	return format_done(ret, __LINE__);
}

// p is read without a test. An rxType other than 0, 1 or 2 takes the P300 path.
u32 clk_exttime_set_rx_module(u32 chip, u8 chn, const ClkExtTimeInitParam *p)
{
	u32 ret;

	switch (p->rxType) {
	case CLK_EXT_TYPE_PPSTOD:
		ret = clk_exttime_set_rx_ppstod_module(chip, chn, p->clkIdx, 0);
		// Runs even if the PPS/TOD set-up failed, with both results ORed. Mode 1 is passed with
		// the record's two bounds.
		ret |= clk_exttime_set_rx_pps_width_cfg(chip, chn, 1,
							p->rxPpsWidthH,
							p->rxPpsWidthL);
		return ret;
	case CLK_EXT_TYPE_DCLS:
		return clk_exttime_set_rx_dcls_module(chip, chn, p->clkIdx);
	case CLK_EXT_TYPE_PR_DCLS:
		return clk_exttime_set_rx_pr_dcls_module(chip, chn, p->clkIdx);
	default:
		return clk_exttime_set_rx_p300_module(chip, chn, p->clkIdx);
	}
}

// txType values 0 to 2 each have a branch. Any larger value writes nothing here and returns
// CLK_OK.
u32 clk_exttime_set_tx_module(u32 chip, u8 chn, const ClkExtTimeInitParam *p)
{
	u32 ret;

	switch (p->txType) {
	case CLK_EXT_TYPE_PPSTOD:
		ret = clk_exttime_set_tx_ppstod_module(chip, chn, p->clkIdx, 0);
		// The output enable exists only on channels 0 and 1, matching that row's channel check. It
		// passes out 1 and send 0.
		if (chn < 2)
			ret |= clk_exttime_set_tx_ch_out_enable(chip, chn, 1, 0);
		// lineDlyMode is compared whole, so only exactly 1 writes the delay.
		if (p->lineDlyMode == 1)
			ret |= clk_exttime_set_tx_pps_line_delay(chip, chn,
								 p->lineDly);
		return ret;
	case CLK_EXT_TYPE_DCLS:
		if (p->lineDlyMode == 1)
			return clk_exttime_set_tx_dcls_line_delay(chip, chn,
								  p->lineDly);
		return CLK_OK;
	case CLK_EXT_TYPE_PR_DCLS:
		// The clock id is written as 0 whatever the record holds.
		return clk_exttime_set_tx_pr_dcls_clock_id(chip, chn, 0);
	default:
		return CLK_OK;
	}
}

// Stops at the first failing step and returns its error. The channel mode with its enable is
// written last, after the counts, the delay and the selection.
u32 clk_exttime_rx_channel_init(u32 chip, u8 chn,
				const ClkExtTimeInitParam *p)
{
	u32 ret;

	ret = clk_exttime_set_rx_module(chip, chn, p);
	if (ret) {
		EXT_LOG("set rx module, ret=0x%x", ret);
		return ret;
	}
	// Reached only when the format set-up succeeded, and every one of those set-ups passed
	// format_check, so clkIdx is below 4 here.
	ret = clk_exttime_set_rx_cpu_cnt_delay(chip, chn, p->clkIdx);
	if (ret) {
		EXT_LOG("set rx cnt delay, ret=0x%x", ret);
		return ret;
	}
	/* the selection ends at channel 1 whichever channels are set up */
	ret = clk_exttime_set_rx_chn_sel(chip, 1);
	if (ret) {
		EXT_LOG("set rx channel sel, ret=0x%x", ret);
		return ret;
	}
	// An rxType of 4 or more passes clk_exttime_set_rx_module as P300 but is refused here by the
	// row's type check below 4.
	ret = clk_exttime_set_rx_chn_mode(chip, chn, p->rxType, 1);
	if (ret)
		EXT_LOG("set rx channel mode, ret=0x%x", ret);
	return ret;
}

// The first two steps stop on failure. The format and mode steps then both run with their errors
// ORed, so the mode enable is written even if the format set-up failed.
u32 clk_exttime_tx_channel_init(u32 chip, u8 chn,
				const ClkExtTimeInitParam *p)
{
	u32 ret;

	// The row checks clkIdx, so a bad clock stops this channel before anything else is written to
	// it.
	ret = clk_exttime_set_tx_rtc_25us_cnt(chip, chn, p->clkIdx);
	if (ret) {
		EXT_LOG("set tx rtc cnt, ret=0x%x", ret);
		return ret;
	}
	// Only the low byte reaches the register: lineDlyMode 0x0101 writes 1.
	ret = clk_exttime_set_tx_line_dly_mode(chip, chn,
					       (u8)(p->lineDlyMode & 0xFF));
	if (ret) {
		EXT_LOG("set tx line delay mode, ret=0x%x", ret);
		return ret;
	}
	ret = clk_exttime_set_tx_module(chip, chn, p);
	// txType meets the mode row's type check below 4.
	ret |= clk_exttime_set_tx_chn_mode(chip, chn, p->txType, 1);
	if (ret)
		EXT_LOG("set tx channel mode, ret=0x%x", ret);
	return ret;
}

u32 clk_exttime_set_module_init(u32 chip, const ClkExtTimeInitParam *p)
{
	u32 ret;
	u8 chn;

	// Checks chip and p. It is the only null test of p on the path down to the setters.
	ret = clk_setter_chip_ptr_check(CLK_MOD_TIME_EXT_TIME, __LINE__, chip,
					p, true);
	if (ret)
		return ret;
	// Every channel gets the same record, receive before transmit. The loop stops at the first
	// failing channel and leaves the earlier channels configured.
	for (chn = 0; chn < CLK_EXT_CHANNELS; chn++) {
		ret = clk_exttime_rx_channel_init(chip, chn, p);
		if (ret) {
			EXT_LOG("rx channel init, ret=0x%x", ret);
			return ret;
		}
		ret = clk_exttime_tx_channel_init(chip, chn, p);
		if (ret) {
			EXT_LOG("tx channel init, ret=0x%x", ret);
			return ret;
		}
	}
	return CLK_OK;
}
