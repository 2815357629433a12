/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The SyncE real-time counter (SRTC_MREG): it counts a local clock into
 * 10 ms, 100 ms and second ticks; its set-up follows the counted clock's
 * frequency, picked by an index into g_clkRtcInitDat, and the board's trims.
 */
#ifndef CLK_TIME_SRTC_H
#define CLK_TIME_SRTC_H

#include <linux/types.h>

#define CLK_RTC_FREQ_NUM	8

/* One frequency: index, KMN high, KMN low, thresholds 0 and 1, Hz, 375 us count. */
typedef struct {
	u32 index;
	u32 kmnHigh;
	u32 kmnLow;
	u32 threshold0;
	u32 threshold1;
	u32 freqHz;
	u32 count375us;
} ClkRtcInitDat;

/* The init record (36 bytes, part of the time-module init record). */
typedef struct {
	u32 tpsMode;		/* frame-pulse-in TPS mode, 0-7 */
	u32 freqIndex;		/* 0-7 */
	u32 cctFreqIndex;	/* frequency of the 10 ms CCT count, 0-7 */
	u8 cctSign;		/* 0 subtract the trim, else add */
	u8 cctTrim;
	u8 nstSign;
	u8 nstTrim;
	u8 ms100Trim;
	u8 rsv[3];
	u32 lnDlyHigh;		/* line delay bits 16-47 */
	u32 lnDlyLow;		/* line delay bits 0-15 in its low half */
	u8 rsv2[8];
} ClkSrtcInitParam;

extern const ClkRtcInitDat g_clkRtcInitDat[CLK_RTC_FREQ_NUM];
extern const u32 g_clkTimeSrtcTs100msReg[10];

u32 clk_time_srtc_set_fp_in_tps_mode(u32 chip, u32 mode);
u32 clk_time_srtc_set_t1t2_phase(u32 chip, u32 value);
u32 clk_time_srtc_set_ms_div_sel(u32 chip, u32 value);
u32 clk_time_srtc_set_ms_cct_10ms(u32 chip, u32 value);
u32 clk_time_srtc_set_ln_nst_10ms(u32 chip, u32 value);
u32 clk_time_srtc_set_ts_prec_correct(u32 chip, u32 value);
u32 clk_time_srtc_set_cct_scale(u32 chip, u32 value);
u32 clk_time_srtc_set_det_375us_pulse(u32 chip, u32 value);
u32 clk_time_srtc_set_pluse_10ms(u32 chip, u32 index);
u32 clk_time_srtc_set_trans_kmn(u32 chip, u32 index);
u32 clk_time_srtc_set_pps_t_sel(u32 chip, u32 value);
u32 clk_time_srtc_set_pps_p_sel(u32 chip, u32 value);
u32 clk_time_srtc_set_ptp_ln_dly(u32 chip, u32 high16, u32 mid16, u32 low16);
u32 clk_time_srtc_set_ts_ci_sel(u32 chip, u32 value);
u32 clk_time_srtc_set_fp_in_ts_upd_intr_en(u32 chip, u32 value);
u32 clk_time_srtc_set_fp_out_ts_upd_intr_en(u32 chip, u32 value);

u32 clk_time_srtc_int_crucial_moment(u32 chip, const ClkSrtcInitParam *p);
u32 clk_time_strc_init_split(u32 chip, const ClkSrtcInitParam *p);
u32 clk_time_strc_init(u32 chip, const ClkSrtcInitParam *p);

#endif
