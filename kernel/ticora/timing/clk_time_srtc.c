// SPDX-License-Identifier: GPL-2.0
/*
 * SyncE real-time counter set-up.  Every single-field setter is one row of
 * srtc_fields over one generic setter; the init functions stop at their
 * first failing step.
 */
#include <linux/build_bug.h>
#include <linux/kernel.h>

#include "clk_comm.h"
#include "clk_regdb.h"
#include "clk_time_srtc.h"

// The record is three u32 indexes (12 bytes), five u8 trims plus three reserved bytes (8), two u32
// delays (8) and eight reserved bytes, 36 in all; any change to a field fails the build here
// instead of shifting the enclosing init record.
static_assert(sizeof(ClkSrtcInitParam) == 36, "the init record's layout");

#define SRTC_INT_STATUS		0x5C00000u	/* whole register, write 1 to clear */
#define SRTC_ADJ_THRD0_CFG	0x5C00024u
// Written only by clk_time_strc_init, from threshold0 and threshold1 of the row chosen by
// freqIndex.
#define SRTC_ADJ_THRD1_CFG	0x5C00025u

// Rows follow the header's field order, so column two is kmnHigh and column three kmnLow, and each
// row's index equals its position. Only rows 0-3 carry KMN, thresholds and a 375 us count. Rows
// 4-7 give just freqHz, so with freqIndex 4-7 the init writes zero thresholds and a zero 375 us
// count, and the pulse and KMN setters fall back to row 0.
const ClkRtcInitDat g_clkRtcInitDat[CLK_RTC_FREQ_NUM] = {
	{ 0, 35116, 0x991BBDFB, 23328000, 443232000, 466560000, 21 },
	{ 1, 42139, 0xEAEE172D, 19440000, 369360000, 388800000, 21 },
	{ 2, 43690, 0xAAAAAAAB, 18750000, 356250000, 375000000, 140625 },
	{ 3, 41666, 0xAAAAAAAB, 19660800, 373555200, 393216000, 147458 },
	{ 4, 0, 0, 0, 0, 155520000, 0 },
	{ 5, 0, 0, 0, 0, 194400000, 0 },
	{ 6, 0, 0, 0, 0, 131072000, 0 },
	{ 7, 0, 0, 0, 0, 125000000, 0 },
};

/* MS100_9 .. MS100_0 */
const u32 g_clkTimeSrtcTs100msReg[10] = {
	0x5C0003A, 0x5C00038, 0x5C00036, 0x5C00034, 0x5C00031,
	0x5C0002F, 0x5C0002D, 0x5C0002B, 0x5C00029, 0x5C00027,
};

// Each value is a row index into srtc_fields. A new field needs both an enumerator and a row, or
// srtc_set reads past the table.
enum srtc_field {
	SRTC_FP_MOD, SRTC_PHASE, SRTC_DIV, SRTC_CCT_10MS, SRTC_NST_10MS,
	SRTC_PREC_MOD, SRTC_SCALE, SRTC_US_375, SRTC_PLS_10MS, SRTC_KMN_L,
	SRTC_KMN_H, SRTC_T_SEL, SRTC_P_SEL, SRTC_LN_DLY_H, SRTC_LN_DLY_L,
	SRTC_SRC, SRTC_FP_IN_INT_EN, SRTC_FP_OUT_INT_EN,
};

/* A field, the part of the argument it takes and the bound it must stay below (0: none). */
static const struct {
	// Register handed to clk_write_reg32_field.
	u32 id;
	// Applied to the argument before the bound check, so bits outside it are dropped without an
	// error.
	u32 mask;
	// Exclusive upper bound on the masked value; 0 skips the check.
	u32 limit;
} srtc_fields[] = {
	[SRTC_FP_MOD] = { 0x5C00002, 0xFFFFFFFF, 8 },
	[SRTC_PHASE] = { 0x5C00004, 0xFF, 0 },
	[SRTC_DIV] = { 0x5C00006, 0xFF, 0 },
	[SRTC_CCT_10MS] = { 0x5C00008, 0xFFFFFFFF, 0 },
	[SRTC_NST_10MS] = { 0x5C0000A, 0xFFFFFFFF, 0 },
	[SRTC_PREC_MOD] = { 0x5C0000C, 0xFF, 2 },
	[SRTC_SCALE] = { 0x5C0000E, 0xFFFFFFFF, 0 },
	[SRTC_US_375] = { 0x5C00010, 0xFFFFFFFF, 0 },
	[SRTC_PLS_10MS] = { 0x5C00012, 0xFFFFFFFF, 0 },
	[SRTC_KMN_L] = { 0x5C00014, 0xFFFFFFFF, 0 },
	[SRTC_KMN_H] = { 0x5C00016, 0xFFFFFFFF, 0 },
	[SRTC_T_SEL] = { 0x5C00018, 0xFF, 0 },
	[SRTC_P_SEL] = { 0x5C0001A, 0xFF, 0 },
	[SRTC_LN_DLY_H] = { 0x5C0001C, 0xFFFFFFFF, 0 },
	[SRTC_LN_DLY_L] = { 0x5C0001E, 0xFFFFFFFF, 0 },
	[SRTC_SRC] = { 0x5C00020, 0xFFFF, 0 },
	[SRTC_FP_IN_INT_EN] = { 0x5C00022, 0xFF, 0 },
	[SRTC_FP_OUT_INT_EN] = { 0x5C00023, 0xFF, 0 },
};

// Every message is an error-level entry of the SyncE RTC module, tagged with the source line where
// the macro is expanded.
#define SRTC_LOG(fmt, ...) \
	clk_comm_diag_log(CLK_MOD_TIME_SYNCE_RTC, CLK_LOG_ERR, __LINE__, fmt, \
			  ##__VA_ARGS__)
#define STEP_FAILED "\r\nCLK_COM_RET_CHK check failed, ret=0x%x"

// Writes the whole value to one register, and logs any nonzero code before returning it unchanged.
static u32 srtc_write(u32 chip, u32 id, u32 value)
{
	u32 ret = clk_write_reg32_field(chip, 0, id, 0, value);

	if (ret)
		SRTC_LOG(STEP_FAILED, ret);
	return ret;
}

// The argument is masked first and only the masked value is bounded. For SRTC_PREC_MOD (mask 0xFF,
// bound 2), 0x101 becomes 1 and is written. A value of 2 goes to clk_com_expr_false_exit, and the
// write is skipped when that returns nonzero.
static u32 srtc_set(u32 chip, enum srtc_field which, u32 value)
{
	u32 v = value & srtc_fields[which].mask;
	u32 ret;

	if (srtc_fields[which].limit) {
		ret = clk_com_expr_false_exit(CLK_MOD_TIME_SYNCE_RTC,
					      v < srtc_fields[which].limit, v);
		if (ret)
			return ret;
	}
	return srtc_write(chip, srtc_fields[which].id, v);
}

// Each setter is one srtc_fields row, whose mask and bound decide what reaches the register:
// set_fp_in_tps_mode(chip, 8) fails while 7 is written.
u32 clk_time_srtc_set_fp_in_tps_mode(u32 chip, u32 mode) { return srtc_set(chip, SRTC_FP_MOD, mode); }
u32 clk_time_srtc_set_t1t2_phase(u32 chip, u32 value) { return srtc_set(chip, SRTC_PHASE, value); }
u32 clk_time_srtc_set_ms_div_sel(u32 chip, u32 value) { return srtc_set(chip, SRTC_DIV, value); }
u32 clk_time_srtc_set_ms_cct_10ms(u32 chip, u32 value) { return srtc_set(chip, SRTC_CCT_10MS, value); }
u32 clk_time_srtc_set_ln_nst_10ms(u32 chip, u32 value) { return srtc_set(chip, SRTC_NST_10MS, value); }
u32 clk_time_srtc_set_ts_prec_correct(u32 chip, u32 value) { return srtc_set(chip, SRTC_PREC_MOD, value); }
u32 clk_time_srtc_set_cct_scale(u32 chip, u32 value) { return srtc_set(chip, SRTC_SCALE, value); }
u32 clk_time_srtc_set_det_375us_pulse(u32 chip, u32 value) { return srtc_set(chip, SRTC_US_375, value); }
u32 clk_time_srtc_set_pps_t_sel(u32 chip, u32 value) { return srtc_set(chip, SRTC_T_SEL, value); }
u32 clk_time_srtc_set_pps_p_sel(u32 chip, u32 value) { return srtc_set(chip, SRTC_P_SEL, value); }
u32 clk_time_srtc_set_ts_ci_sel(u32 chip, u32 value) { return srtc_set(chip, SRTC_SRC, value); }
u32 clk_time_srtc_set_fp_in_ts_upd_intr_en(u32 chip, u32 value) { return srtc_set(chip, SRTC_FP_IN_INT_EN, value); }
u32 clk_time_srtc_set_fp_out_ts_upd_intr_en(u32 chip, u32 value) { return srtc_set(chip, SRTC_FP_OUT_INT_EN, value); }

u32 clk_time_srtc_set_pluse_10ms(u32 chip, u32 index)
{
	/* indexes 0 and 4-7 count the 466.56 MHz clock's pulse */
	static const u32 pulse[4] = { 4665600, 3888000, 3750000, 3932160 };

	// Each entry is freqHz / 100 of table rows 0-3, the clock count in 10 ms; for example
	// 466560000 / 100 = 4665600. An index of 4 or more takes entry 0.
	return srtc_set(chip, SRTC_PLS_10MS, pulse[index < 4 ? index : 0]);
}

u32 clk_time_srtc_set_trans_kmn(u32 chip, u32 index)
{
	// Indexes 1-3 take their own row; 0 and every other index take row 0, since rows 4-7 hold no
	// KMN.
	const ClkRtcInitDat *d = &g_clkRtcInitDat[index >= 1 && index <= 3 ?
						  index : 0];
	u32 ret;

	// Both halves are written even when the first fails. The ORed code is nonzero if either write
	// failed, but it may equal neither code.
	ret = srtc_set(chip, SRTC_KMN_L, d->kmnLow);
	ret |= srtc_set(chip, SRTC_KMN_H, d->kmnHigh);
	return ret;
}

// high16 goes whole into LN_DLY_H; mid16 fills the upper half of LN_DLY_L and the low 16 bits of
// low16 fill its lower half.
u32 clk_time_srtc_set_ptp_ln_dly(u32 chip, u32 high16, u32 mid16, u32 low16)
{
	u32 ret;

	ret = srtc_set(chip, SRTC_LN_DLY_H, high16);
	// mid16 is not masked, so any bits above its low 16 are shifted out of the 32-bit word.
	ret |= srtc_set(chip, SRTC_LN_DLY_L, mid16 << 16 | (low16 & 0xFFFF));
	return ret;
}

// A nonzero sign adds the trim and zero subtracts it, with u32 wrap-around when the trim exceeds
// the value. Example: 3888000 with sign 0 and trim 5 gives 3887995.
static u32 trimmed(u32 value, u8 sign, u8 trim)
{
	return sign ? value + trim : value - trim;
}

/* Both frequency indexes are checked before anything is written: the one
 * of the CCT count indexes the same 8-row table. */
static u32 check_record(u32 chip, const ClkSrtcInitParam *p)
{
	if (chip >= CLK_CHIP_MAX) {
		SRTC_LOG(CLK_MSG_CHIP_INVALID);
		return CLK_ERR_CHIP;
	}
	if (!p) {
		SRTC_LOG(CLK_MSG_PTR_NULL);
		return CLK_ERR_NULL;
	}
	// An index of 8 or more would read past g_clkRtcInitDat. It is reported as a false condition
	// carrying the index, and nothing is written.
	if (p->freqIndex >= CLK_RTC_FREQ_NUM)
		return clk_com_expr_false_exit(CLK_MOD_TIME_SYNCE_RTC, false,
					       p->freqIndex);
	if (p->cctFreqIndex >= CLK_RTC_FREQ_NUM)
		return clk_com_expr_false_exit(CLK_MOD_TIME_SYNCE_RTC, false,
					       p->cctFreqIndex);
	return CLK_OK;
}

// Runs call once, then logs a nonzero result and returns it from the enclosing function. Because
// the setters log too, one failure is logged at each level it passes through.
#define STEP(call)						\
	do {							\
		u32 step_ret = (call);				\
		if (step_ret) {					\
			SRTC_LOG(STEP_FAILED, step_ret);	\
			return step_ret;			\
		}						\
	} while (0)

// Writes every count that follows the counted frequency: the 10 ms CCT and NST counts, the ten 100
// ms marks, the scale and the 375 us pulse count, in that order.
u32 clk_time_srtc_int_crucial_moment(u32 chip, const ClkSrtcInitParam *p)
{
	const ClkRtcInitDat *d;
	u32 ret = check_record(chip, p), freq, i;

	if (ret)
		return ret;
	d = &g_clkRtcInitDat[p->freqIndex];
	freq = d->freqHz;
	// The CCT count uses its own index: cctFreqIndex 1 gives 388800000 / 100 = 3888000 before the
	// trim.
	STEP(clk_time_srtc_set_ms_cct_10ms(chip,
		trimmed(g_clkRtcInitDat[p->cctFreqIndex].freqHz / 100,
			p->cctSign, p->cctTrim)));
	// The NST count starts from the fixed 10000000 and then takes its own sign and trim.
	STEP(clk_time_srtc_set_ln_nst_10ms(chip,
		trimmed(10000000, p->nstSign, p->nstTrim)));
	// The array runs from MS100_9 down to MS100_0, so MS100_9 gets freq - 1 - ms100Trim and each
	// following register 1000 less. For row 0 with trim 0 that is 466559999 down to 466550999. All
	// ten are written before the combined code is checked.
	for (i = 0; i < ARRAY_SIZE(g_clkTimeSrtcTs100msReg); i++)
		ret |= srtc_write(chip, g_clkTimeSrtcTs100msReg[i],
				  freq - 1 - p->ms100Trim - 1000 * i);
	STEP(ret);
	// freq - 1, for example 466559999 for row 0.
	STEP(clk_time_srtc_set_cct_scale(chip, freq - 1));
	STEP(clk_time_srtc_set_det_375us_pulse(chip, d->count375us));
	return CLK_OK;
}

// Checks the record itself, so it can be called directly. It writes the mode, a fixed phase of 1,
// divider 0 and precision correction 0, then the frequency counts, then the 10 ms pulse and KMN,
// which both take freqIndex and fall back to row 0 for 4-7.
u32 clk_time_strc_init_split(u32 chip, const ClkSrtcInitParam *p)
{
	u32 ret = check_record(chip, p);

	if (ret)
		return ret;
	STEP(clk_time_srtc_set_fp_in_tps_mode(chip, p->tpsMode));
	STEP(clk_time_srtc_set_t1t2_phase(chip, 1));
	STEP(clk_time_srtc_set_ms_div_sel(chip, 0));
	STEP(clk_time_srtc_set_ts_prec_correct(chip, 0));
	STEP(clk_time_srtc_int_crucial_moment(chip, p));
	STEP(clk_time_srtc_set_pluse_10ms(chip, p->freqIndex));
	STEP(clk_time_srtc_set_trans_kmn(chip, p->freqIndex));
	return CLK_OK;
}

// Runs the split init, then the PPS selects, line delay, thresholds, timestamp source, interrupts
// and the status clear. A failure anywhere returns its code and leaves the earlier writes in
// place.
u32 clk_time_strc_init(u32 chip, const ClkSrtcInitParam *p)
{
	const ClkRtcInitDat *d;
	u32 ret = check_record(chip, p);

	if (ret)
		return ret;
	d = &g_clkRtcInitDat[p->freqIndex];
	STEP(clk_time_strc_init_split(chip, p));
	// Both selects are written before the check, because the two codes are ORed into one step.
	STEP(clk_time_srtc_set_pps_t_sel(chip, 0) |
	     clk_time_srtc_set_pps_p_sel(chip, 0));
	// lnDlyHigh splits into its top and bottom halves, and only the low half of lnDlyLow is used:
	// lnDlyHigh 0x00012345 with lnDlyLow 0x6789 writes 0x1 and 0x23456789.
	STEP(clk_time_srtc_set_ptp_ln_dly(chip, p->lnDlyHigh >> 16,
					  p->lnDlyHigh & 0xFFFF,
					  p->lnDlyLow & 0xFFFF));
	// The thresholds come from freqIndex's row and are zero for rows 4-7; both writes run before
	// the combined check.
	STEP(srtc_write(chip, SRTC_ADJ_THRD0_CFG, d->threshold0) |
	     srtc_write(chip, SRTC_ADJ_THRD1_CFG, d->threshold1));
	STEP(clk_time_srtc_set_ts_ci_sel(chip, 0));
	// Both update interrupts are enabled before the status clear below.
	STEP(clk_time_srtc_set_fp_in_ts_upd_intr_en(chip, 1));
	STEP(clk_time_srtc_set_fp_out_ts_upd_intr_en(chip, 1));
	/* clear both pending timestamp-update statuses */
	STEP(srtc_write(chip, SRTC_INT_STATUS, 3));
	return CLK_OK;
}
