/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The four external time channels: PPS with serial time of day, DCLS,
 * PR-DCLS and (receive only) P300, each counted in cycles of one of four
 * interface clocks.
 */
#ifndef CLK_EXT_TIME_H
#define CLK_EXT_TIME_H

#include <linux/types.h>

/* Loop bound of clk_exttime_set_module_init and the channel limit in format_check. The setter rows
   write the limit out as 4, or as 2 for the rows restricted to channels 0 and 1. */
#define CLK_EXT_CHANNELS	4
/* Number of rows in each count table. clkIdx must be below this, or the format set-ups and the
   per-clock setters refuse it. */
#define CLK_EXT_CLOCKS		4

/* Time formats of a channel. */
#define CLK_EXT_TYPE_PPSTOD	0
#define CLK_EXT_TYPE_DCLS	1
#define CLK_EXT_TYPE_PR_DCLS	2
/* P300 is receive-only. A transmit side of this type gets no format-specific writes. */
#define CLK_EXT_TYPE_P300	3

/* The record that sets up all four channels. */
typedef struct {
	/* Values of 4 and up reach the P300 set-up but are then refused by the receive channel-mode
	   check. */
	u8 rxType;		/* 0 PPS/TOD, 1 DCLS, 2 PR-DCLS, other P300 */
	u8 txType;		/* 0 PPS/TOD, 1 DCLS, 2 PR-DCLS */
	/* Checked against CLK_EXT_CLOCKS by the format set-ups and by the transmit 25 µs setter. */
	u8 clkIdx;		/* interface clock 0-3 */
	/* Compared whole with 1 to decide the line-delay write, but only its low byte is written as
	   the transmit mode. */
	u16 lineDlyMode;	/* 1: the transmit side writes the line delay */
	u16 lineDly;
	/* Read only when the receive side is PPS/TOD, and passed there with mode 1. */
	u32 rxPpsWidthH;	/* receive PPS width bounds */
	u32 rxPpsWidthL;
} ClkExtTimeInitParam;

/* The field order is the column order of the initialisers in g_clkExtTimeRxPpsTodCntCfg, so moving
   a field rebinds the table's numbers. */
typedef struct {
	u16 bautRate;
	u16 cpu10usCnt;
	u16 rtc25usCnt;
	u16 sendBitTime;
	u32 cpu1msCnt;
	u32 clk2kDiv;
	u16 sendSampleCnt;
	u16 sendStartCnt;
	u16 sendWaitCnt;
} ClkExtTimeRxPpsTodCnt;

/* The same holds for g_clkExtTimeRxPrDclsCntCfg. The DCLS set-up also reads this table, using only
   clk2kDiv, cpu1msCnt and rtc25usCnt. */
typedef struct {
	u32 clk2kDiv;
	u32 cpu1msCnt;
	u16 rtc25usCnt;
	u16 thr25usDec;
	u16 thr50usDec;
	u16 thr75usDec;
	u16 thr25usInc;
	u16 thr50usInc;
	u16 thr75usInc;
	u16 cpu120usCnt;
} ClkExtTimeRxPrDclsCnt;

/* Its field order gives the columns of g_clkExtTimeRxP300CntCfg. */
typedef struct {
	u32 rtc250usCnt;
	u16 sampleCnt;
	u16 startCnt;
	u16 waitCnt;
} ClkExtTimeRxP300Cnt;

extern const ClkExtTimeRxPpsTodCnt g_clkExtTimeRxPpsTodCntCfg[CLK_EXT_CLOCKS];
extern const ClkExtTimeRxPrDclsCnt g_clkExtTimeRxPrDclsCntCfg[CLK_EXT_CLOCKS];
extern const ClkExtTimeRxP300Cnt g_clkExtTimeRxP300CntCfg[CLK_EXT_CLOCKS];

/* Transmit side. */
u32 clk_exttime_set_tx_chn_mode(u32 chip, u8 chn, u8 type, u8 en);
u32 clk_exttime_set_tx_line_dly_mode(u32 chip, u8 chn, u8 mode);
u32 clk_exttime_set_tx_ch_out_enable(u32 chip, u8 chn, u8 out, u8 send);
/* Takes a clock index, not a count; the count comes from a per-clock table. */
u32 clk_exttime_set_tx_rtc_25us_cnt(u32 chip, u8 chn, u8 clk);
u32 clk_exttime_set_tx_ptp_trans_en(u32 chip, u8 chn, u8 kind, u8 en);
u32 clk_exttime_set_tx_pps_baut_rate(u32 chip, u8 chn, u16 value);
/* high and low must each be below 10, and they may not both be 9. */
u32 clk_exttime_set_tx_pps_out_width(u32 chip, u8 chn, u8 high, u8 low);
u32 clk_exttime_set_tx_pps_line_delay(u32 chip, u8 chn, u16 value);
u32 clk_exttime_set_tx_tod_length(u32 chip, u8 chn, u32 value);
u32 clk_exttime_set_tx_pr_dcls_clock_id(u32 chip, u8 chn, u32 value);
u32 clk_exttime_set_tx_dcls_line_delay(u32 chip, u8 chn, u32 value);
u32 clk_exttime_set_tx_chn_d2s_send_rx_en(u32 chip, u8 chn, u32 en);
u32 clk_exttime_set_tx_send_cnt(u32 chip, u8 chn, u16 wait, u16 start,
				u16 sample);
u32 clk_exttime_set_tx_d2s_send_bit_time(u32 chip, u8 chn, u32 value);
u32 clk_exttime_set_tx_chn_d2s_send_tx_en(u32 chip, u8 chn, u32 en);

/* Receive side. */
u32 clk_exttime_set_rx_baut_rate(u32 chip, u8 chn, u16 value);
u32 clk_exttime_set_rx_cpu_10us_cnt(u32 chip, u8 chn, u16 value);
u32 clk_exttime_set_rx_cpu_1ms_cnt(u32 chip, u8 chn, u32 value);
u32 clk_exttime_set_rx_rtc_25us_cnt(u32 chip, u8 chn, u16 value);
/* Takes no channel: it writes one register shared by all channels. */
u32 clk_exttime_set_rx_2k_div_ratio(u32 chip, u32 value);
u32 clk_exttime_set_rx_d2s_send_bit_time(u32 chip, u8 chn, u16 value);
u32 clk_exttime_set_rx_chn_d2s_send_tx_en(u32 chip, u8 chn, u32 en);
u32 clk_exttime_set_rx_send_cnt(u32 chip, u8 chn, u16 wait, u16 start,
				u16 sample);
u32 clk_exttime_set_rx_chn_d2s_send_rx_en(u32 chip, u8 chn, u32 en);
u32 clk_exttime_set_rx_pps_width_cfg(u32 chip, u8 chn, u8 mode, u32 high,
				     u32 low);
u32 clk_exttime_set_rx_dcls_2ms_thr(u32 chip, u8 chn, u8 dec, u8 inc);
u32 clk_exttime_set_rx_dcls_5ms_thr(u32 chip, u8 chn, u8 dec, u8 inc);
u32 clk_exttime_set_rx_dcls_8ms_thr(u32 chip, u8 chn, u16 dec, u16 inc);
u32 clk_exttime_set_rx_pr_dcls_25us_thr(u32 chip, u8 chn, u16 dec, u16 inc);
u32 clk_exttime_set_rx_pr_dcls_50us_thr(u32 chip, u8 chn, u16 dec, u16 inc);
u32 clk_exttime_set_rx_pr_dcls_75us_thr(u32 chip, u8 chn, u16 dec, u16 inc);
u32 clk_exttime_set_rx_pr_dcls_120us_cnt(u32 chip, u8 chn, u32 value);
u32 clk_exttime_set_rx_p300_sample_cnt(u32 chip, u8 chn, u16 value);
u32 clk_exttime_set_rx_p300_start_cnt(u32 chip, u8 chn, u16 value);
u32 clk_exttime_set_rx_p300_wait_cnt(u32 chip, u8 chn, u16 value);
u32 clk_exttime_set_rx_p300_rtc_250us_cnt(u32 chip, u8 chn, u32 value);
u32 clk_exttime_set_rx_cpu_cnt_delay(u32 chip, u8 chn, u8 clk);
/* Takes no channel, and sel must be below 4. */
u32 clk_exttime_set_rx_chn_sel(u32 chip, u8 sel);
u32 clk_exttime_set_rx_chn_mode(u32 chip, u8 chn, u8 type, u8 en);

/* Formats. */
u32 clk_exttime_set_tx_ppstod_module(u32 chip, u8 chn, u8 clk, u8 d2s);
u32 clk_exttime_set_rx_ppstod_module(u32 chip, u8 chn, u8 clk, u8 d2s);
u32 clk_exttime_set_rx_dcls_module(u32 chip, u8 chn, u8 clk);
u32 clk_exttime_set_rx_pr_dcls_module(u32 chip, u8 chn, u8 clk);
u32 clk_exttime_set_rx_p300_module(u32 chip, u8 chn, u8 clk);

/* Channels and the module. */
u32 clk_exttime_set_rx_module(u32 chip, u8 chn, const ClkExtTimeInitParam *p);
u32 clk_exttime_set_tx_module(u32 chip, u8 chn, const ClkExtTimeInitParam *p);
u32 clk_exttime_rx_channel_init(u32 chip, u8 chn,
				const ClkExtTimeInitParam *p);
u32 clk_exttime_tx_channel_init(u32 chip, u8 chn,
				const ClkExtTimeInitParam *p);
u32 clk_exttime_set_module_init(u32 chip, const ClkExtTimeInitParam *p);

#endif
