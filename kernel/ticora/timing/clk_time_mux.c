// SPDX-License-Identifier: GPL-2.0
/*
 * Clock-information muxes.  The input mux turns incoming time and clock
 * signals into CI words (sigma-delta dividers, demodulators, phase
 * corrections from the board's pre-data); the output mux routes CI
 * channels to the outputs and switches the SyncE source; the flex-mux
 * frequency detectors watch six CI channels.
 */
#include <linux/build_bug.h>
#include <linux/kernel.h>

#include "clk_comm.h"
#include "clk_regdb.h"
#include "clk_time_mux.h"

// Configures the chip's clock-information muxes by writing named register fields at instance 0
// unless a caller passes another instance. The per-field setters check one channel, element or
// select, then write their fields in a fixed order through mux_write_seq. The three init routines
// replay the const tables below through those setters. The input-mux init swaps in the board's CPS
// pairs when the stored pre-data is flagged changed. A SyncE switch is armed by writing its enable
// last, and clk_time_ci_out_mux_switch_cfg polls until the chip clears that enable.
static_assert(sizeof(ClkTciDemo) == 4, "wait, enable, threshold");
static_assert(sizeof(ClkCimTdcCfg) == 16, "TCI row");
static_assert(sizeof(ClkCimCtdcCfg) == 28, "CDTC row");
// The output-mux record is 136 bytes. The first 16 bytes hold the selects, the nPPS CI and the
// interval, then 16 PHY words run from 16 to 80 and 14 TS words from 80 to 136. ClkTimeInitParam
// places it at a fixed offset, so its size must not change.
static_assert(sizeof(ClkOutMuxInitParam) == 136, "output-mux record");
static_assert(offsetof(ClkOutMuxInitParam, syncePtSel) == 8, "PT select");
static_assert(offsetof(ClkOutMuxInitParam, synceSwthSel) == 9, "switch select");
static_assert(offsetof(ClkOutMuxInitParam, synceNppsCiSel) == 10, "nPPS CI");
static_assert(offsetof(ClkOutMuxInitParam, synceSwthIntv) == 12, "interval");
static_assert(offsetof(ClkOutMuxInitParam, phyCiSel) == 16, "PHY selects");
static_assert(offsetof(ClkOutMuxInitParam, tsCiSel) == 80, "TS selects");
static_assert(sizeof(ClkFlexmFdInitRow) == 16, "detector row");

#define RET_CHK_MSG "\r\nCLK_COM_RET_CHK check failed, ret=0x%x"

/* CIM_CPU_BASE */
#define F_TCI_CPS_ABS		0x1800001
#define F_TCI_CPS_SIG		0x1800002
#define F_TCI_SD_M		0x1800004
#define F_TCI_SD_N		0x1800006
#define F_TCI_DEMO_EN		0x1800008
#define F_TCI_DEMO_THR		0x1800009
#define F_TCI_DEMO_WAIT		0x180000A
#define F_CTDC_EN		0x180000E
#define F_CCI_SD_M		0x1800010
#define F_CCI_SD_N		0x1800012
#define F_CCI_DEMO_EN		0x1800014
#define F_CCI_DEMO_THR		0x1800015
#define F_FREQ_MON_WIN		0x1800023
#define F_FREQ_MON_IDEAL	0x180002C
#define F_FREQ_MON_THRS		0x180002E
/* CIM_CPU_CORE */
#define F_ALL_NS_CCI_SEL	0x1C00013
#define F_MS_NPPS_CI_SEL	0x1C00064
#define R_LOS_SEL_EN		0x1C0006D
/* CIM_ZSP */
#define F_T1_SNAP_SEL		0x3800020
#define F_T2_SNAP_SEL		0x3800021
#define F_T1_MON_SEL		0x3800032
#define F_T2_MON_SEL		0x3800033
#define F_T1T2_DIFF_THRS	0x3800035
#define F_T1T2_COMP		0x3800037
#define F_T1T2_ADJ_THRS		0x3800039
/* COM */
#define F_NPPS_SCI0_SEL		0x2000007
#define F_MPPS_CCI0_SEL		0x200000C
#define F_PT_SEL		0x200001A
#define F_SWTH_INTV		0x200001C
#define F_SWTH_SEL		0x200001E
#define F_SWTH_EN		0x2000020
#define F_SWTH_NPPS_IND		0x2000022
#define F_SWTH_EXT_IND		0x2000023
#define F_PHY_CI_SEL		0x2000025
#define F_TS_CI_SEL		0x2000027
#define F_SYNCE_NPPS_SEL	0x200002B
#define F_ECI_SCI0_EXCHG	0x200005A
/* FLEXM */
#define R_FD_BASE_PRD		0x4400000
#define F_FO_BIG_INT_EN		0x4400008
#define F_SNGL_CI_SEL		0x4400017
#define R_FD_FO_BIG_LIM		0x4400031
#define F_FD_AVG_LEN_POW	0x4400033
#define F_FD_FFO_LEN_POW	0x4400034
#define F_FO_BIG_CONT_LEN	0x4400035
#define F_FO_SML_CONT_LEN	0x4400036

/* The input mux's loss-of-signal sources: SFP, SerDes, link-down and the
 * checker's signals, three ports each. */
#define LOS_SEL_EN_INIT		0x360033

// Each message is tagged with the mux module and the source line of the call.
#define MUX_LOG(level, fmt, ...) \
	clk_comm_diag_log(CLK_MOD_TIME_LP_MUX, level, __LINE__, fmt, \
			  ##__VA_ARGS__)

// Default CPS pairs, used while the input-mux pre-data's changeFlag is zero; only channel 13 is
// non-zero, and every other channel gets a zero pair.
const ClkCpsPair g_stAdpDemoCfg[CLK_TCI_CHANNELS] = {
	[13] = { 3106, 1 },
};

// Positional in ClkCimTdcCfg order: enable (always 1 here), sigma-delta M and N, then demodulator
// wait, enable and threshold. For example, channel 0 gets M=2592, N=1 and a demodulator with wait
// 4, enable 1, threshold 21.
#define TDC(m, n, w, e, t)	{ 1, m, n, { w, e, t } }
const ClkCimTdcCfg g_stClkCimTdcAdpCfg[CLK_TCI_CHANNELS] = {
	[0] = TDC(2592, 1, 4, 1, 21),
	[13] = TDC(4860, 1, 4, 1, 21),
	[1] = TDC(1, 1, 0, 0, 20835),
	[15] = TDC(1, 1, 0, 0, 20835),
	[2] = TDC(1, 1, 0, 0, 24), [3] = TDC(1, 1, 0, 0, 24),
	[4] = TDC(1, 1, 0, 0, 24), [5] = TDC(1, 1, 0, 0, 24),
	[10] = TDC(1, 1, 0, 0, 24), [11] = TDC(1, 1, 0, 0, 24),
	[14] = TDC(1, 1, 0, 0, 24),
	[6] = TDC(15625, 512, 0, 3, 0), [7] = TDC(15625, 512, 0, 3, 0),
	[8] = TDC(15625, 512, 0, 3, 0), [9] = TDC(15625, 512, 0, 3, 0),
	[12] = TDC(1, 1, 0, 3, 0),
};

// Every CDTC row has M=N=1, a disabled demodulator with threshold 24, and a frequency monitor with
// window 0, ideal 38880000 and threshold 5. Only the enable differs: channels 0-3, 7, 8, 14 and 15
// are on.
#define CTDC(en)	{ en, { 1, 1 }, { 0, 24 }, { 0, 38880000, 5 } }
const ClkCimCtdcCfg g_stClkCimCtdcAdpCfg[CLK_CDTC_CHANNELS] = {
	CTDC(1), CTDC(1), CTDC(1), CTDC(1), CTDC(0), CTDC(0), CTDC(0),
	CTDC(1), CTDC(1), CTDC(0), CTDC(0), CTDC(0), CTDC(0), CTDC(0),
	CTDC(1), CTDC(1),
};

// Rows are {field id, width<<16|element, value}. The first six rows give each detector its CI,
// with the row index used as the detector. The other six rows go to every detector. The
// base-period row has width 6 and is written as two words: 65536000000 = 0xF42400000 splits into
// high word 0xF and low word 0x42400000.
#define FD_ROW(id, v)		{ id, 0x40000, v }
const ClkFlexmFdInitRow g_clkTimeFlexmFdInitCfg[CLK_FLEXM_FD_ROWS] = {
	{ F_SNGL_CI_SEL, 0x40000, 419 }, { F_SNGL_CI_SEL, 0x40001, 422 },
	{ F_SNGL_CI_SEL, 0x40002, 448 }, { F_SNGL_CI_SEL, 0x40003, 74 },
	{ F_SNGL_CI_SEL, 0x40004, 462 }, { F_SNGL_CI_SEL, 0x40005, 463 },
	FD_ROW(F_FD_AVG_LEN_POW, 5),
	FD_ROW(R_FD_FO_BIG_LIM, 10000000),
	{ R_FD_BASE_PRD, 0x60000, 65536000000ull },
	FD_ROW(F_FD_FFO_LEN_POW, 2),
	FD_ROW(F_FO_BIG_CONT_LEN, 3),
	FD_ROW(F_FO_SML_CONT_LEN, 3),
};

// One field write; the element comes from the caller of mux_write_seq.
struct mux_wr {
	u32 id;
	u32 value;
};

/* Writes the fields in order into one element, stopping at the first
 * failure, which is logged and returned. */
static u32 mux_write_seq(u32 chip, u32 instance, u32 element,
			 const struct mux_wr *w, u32 n)
{
	u32 i, ret;

	// Callers rely on this order to disable a divider or demodulator first and restore it in the
	// last write.
	for (i = 0; i < n; i++) {
		ret = clk_write_reg32_field(chip, instance, w[i].id, element,
					    w[i].value);
		if (ret) {
			MUX_LOG(CLK_LOG_ERR, RET_CHK_MSG, ret);
			return ret;
		}
	}
	return CLK_OK;
}

// A single field write at instance 0.
static u32 mux_write(u32 chip, u32 id, u32 element, u32 value)
{
	struct mux_wr w = { id, value };

	return mux_write_seq(chip, 0, element, &w, 1);
}

// Callers reach this only after finding a null pointer, so in practice it logs and returns
// CLK_ERR_NULL; a non-null pointer gives CLK_OK without a log.
static u32 mux_null(const void *p)
{
	if (p)
		return CLK_OK;
	MUX_LOG(CLK_LOG_ERR, CLK_MSG_PTR_NULL);
	return CLK_ERR_NULL;
}

// A chip index below CLK_CHIP_MAX gives CLK_OK; any other index is logged and returns
// CLK_ERR_CHIP.
static u32 mux_chip(u32 chip)
{
	if (chip < CLK_CHIP_MAX)
		return CLK_OK;
	MUX_LOG(CLK_LOG_ERR, CLK_MSG_CHIP_INVALID);
	return CLK_ERR_CHIP;
}

// Routes a CI to one of the six frequency detectors; a non-zero result from the range check is
// returned and nothing is written.
u32 clk_time_mntr_set_phy_ci_sel(u32 chip, u32 detector, u16 ci)
{
	u32 ret = clk_com_expr_chk(CLK_MOD_TIME_LP_MUX,
				   detector < CLK_FD_DETECTORS, CLK_ERR_PARA,
				   detector);

	return ret ? ret : mux_write(chip, F_SNGL_CI_SEL, detector, ci);
}

// Same detector check, then writes F_FO_BIG_INT_EN for that detector.
u32 clk_time_mntr_set_phy_fd_intrt_en(u32 chip, u32 detector, u32 value)
{
	u32 ret = clk_com_expr_chk(CLK_MOD_TIME_LP_MUX,
				   detector < CLK_FD_DETECTORS, CLK_ERR_PARA,
				   detector);

	return ret ? ret : mux_write(chip, F_FO_BIG_INT_EN, detector, value);
}

// Writes the four nPPS selects to consecutive ids from F_NPPS_SCI0_SEL, then the four mPPS selects
// from F_MPPS_CCI0_SEL, all at element 0. Writing stops at the first failure; a null record
// returns CLK_ERR_NULL.
u32 clk_time_out_mux_set_nm_map_sel(u32 chip, const ClkOutMuxInitParam *p)
{
	struct mux_wr w[8];
	u32 i;

	if (!p)
		return mux_null(p);
	for (i = 0; i < 4; i++) {
		w[i] = (struct mux_wr){ F_NPPS_SCI0_SEL + i, p->nppsSciSel[i] };
		w[4 + i] = (struct mux_wr){ F_MPPS_CCI0_SEL + i,
					    p->mppsCciSel[i] };
	}
	return mux_write_seq(chip, 0, 0, w, ARRAY_SIZE(w));
}

u32 clk_time_out_mux_set_synce_pt_sel(u32 chip, u16 select)
{
	// Selects 0-5 are accepted; anything above returns CLK_ERR_PARA without a log.
	if (select > 5)
		return CLK_ERR_PARA;
	return mux_write(chip, F_PT_SEL, 0, select);
}

u32 clk_time_out_mux_set_phy_sel(u32 chip, u8 element, u16 ci)
{
	// The element indexes the PHY select array and must be below 16; the TS setter below uses the
	// same rule with a bound of 14.
	if (element >= CLK_COM_PHY_SELS)
		return CLK_ERR_PARA;
	return mux_write(chip, F_PHY_CI_SEL, element, ci);
}

u32 clk_time_out_mux_set_ts_sel(u32 chip, u8 element, u16 ci)
{
	if (element >= CLK_COM_TS_SELS)
		return CLK_ERR_PARA;
	return mux_write(chip, F_TS_CI_SEL, element, ci);
}

u32 clk_time_out_mux_set_synce_npps_sel(u32 chip, u16 ci)
{
	return mux_write(chip, F_SYNCE_NPPS_SEL, 0, ci);
}

// Interval and select are written before the enable, so the switch starts with both in place. A
// failure stops the sequence before the enable is set, and the chip clears F_SWTH_EN when the
// switch is done.
u32 clk_time_out_mux_set_synce_swth_cfg(u32 chip, u32 interval, u8 select)
{
	const struct mux_wr w[] = {
		{ F_SWTH_INTV, interval },
		{ F_SWTH_SEL, select },
		{ F_SWTH_EN, 1 },
	};

	return mux_write_seq(chip, 0, 0, w, ARRAY_SIZE(w));
}

// Reads element 0 at instance 0 and keeps the low eight bits; on a null out or a failed read, *out
// is left unchanged.
static u32 mux_get_u8(u32 chip, u32 id, u8 *out)
{
	u32 v = 0, ret;

	if (!out)
		return mux_null(out);
	ret = clk_read_reg32_field(chip, 0, id, 0, &v);
	if (ret) {
		MUX_LOG(CLK_LOG_ERR, RET_CHK_MSG, ret);
		return ret;
	}
	*out = (u8)v;
	return CLK_OK;
}

u32 clk_time_out_mux_get_synce_ext_mode(u32 chip, u8 *out)
{
	return mux_get_u8(chip, F_SWTH_EXT_IND, out);
}

u32 clk_time_out_mux_get_synce_npps_mode(u32 chip, u8 *out)
{
	return mux_get_u8(chip, F_SWTH_NPPS_IND, out);
}

/* M is cleared first so that the divider never runs with a new N and the
 * old M. */
u32 clk_time_in_mux_set_tci_sd(u32 chip, u8 channel, const u32 v[2])
{
	if (!v)
		return mux_null(v);
	{
		// v[0] is M and v[1] is N; clk_time_ci_in_mux_init packs them from the table's sdM and
		// sdN.
		const struct mux_wr w[] = {
			{ F_TCI_SD_M, 0 }, { F_TCI_SD_N, v[1] },
			{ F_TCI_SD_M, v[0] },
		};

		return mux_write_seq(chip, 0, channel, w, ARRAY_SIZE(w));
	}
}

/* The demodulator is off while its threshold and wait change. */
u32 clk_time_in_mux_set_tci_demo(u32 chip, u8 channel, const ClkTciDemo *d)
{
	if (!d)
		return mux_null(d);
	{
		// The last write restores d->enable, so a zero enable leaves the demodulator off.
		const struct mux_wr w[] = {
			{ F_TCI_DEMO_EN, 0 }, { F_TCI_DEMO_THR, d->threshold },
			{ F_TCI_DEMO_WAIT, d->wait },
			{ F_TCI_DEMO_EN, d->enable },
		};

		return mux_write_seq(chip, 0, channel, w, ARRAY_SIZE(w));
	}
}

u32 clk_time_in_mux_set_tci_cps(u32 chip, u8 channel, const ClkCpsPair *c)
{
	if (!c)
		return mux_null(c);
	// Channels from CLK_TCI_CHANNELS up return CLK_MUX_ERR_CHANNEL; the absolute part is written
	// before the sign.
	if (channel >= CLK_TCI_CHANNELS)
		return CLK_MUX_ERR_CHANNEL;
	{
		const struct mux_wr w[] = {
			{ F_TCI_CPS_ABS, c->CpsAbs },
			{ F_TCI_CPS_SIG, c->CpsSig },
		};

		return mux_write_seq(chip, 0, channel, w, ARRAY_SIZE(w));
	}
}

u32 clk_time_in_mux_set_cdtc_sd(u32 chip, u8 channel, const ClkCdtcSd *sd)
{
	if (channel >= CLK_CDTC_CHANNELS)
		return CLK_MUX_ERR_CHANNEL;
	if (!sd)
		return mux_null(sd);
	{
		// Same order as the TCI divider, clearing M before N changes, for CDTC channels 0-15; the
		// channel is checked before the pointer.
		const struct mux_wr w[] = {
			{ F_CCI_SD_M, 0 }, { F_CCI_SD_N, sd->n },
			{ F_CCI_SD_M, sd->m },
		};

		return mux_write_seq(chip, 0, channel, w, ARRAY_SIZE(w));
	}
}

// Read-modify-write of the single F_CTDC_EN word, which holds one enable bit per CDTC channel.
// Enable 1 sets bit 'channel' and any other value clears it; for example, channel 7 with enable 0
// clears 0x80. A failed read returns before anything is written.
u32 clk_time_in_mux_set_cdtc_out(u32 chip, u8 channel, u8 enable)
{
	u32 v = 0, ret;

	if (channel >= CLK_CDTC_CHANNELS)
		return CLK_MUX_ERR_CHANNEL;
	ret = clk_read_reg32_field(chip, 0, F_CTDC_EN, 0, &v);
	if (ret) {
		MUX_LOG(CLK_LOG_ERR, RET_CHK_MSG, ret);
		return ret;
	}
	if (enable == 1)
		v |= 1u << channel;
	else
		v &= ~(1u << channel);
	return mux_write(chip, F_CTDC_EN, 0, v);
}

u32 clk_time_in_mux_set_cdtc_demo(u32 chip, u8 channel, const ClkCdtcDemo *d)
{
	if (channel >= CLK_CDTC_CHANNELS)
		return CLK_MUX_ERR_CHANNEL;
	if (!d)
		return mux_null(d);
	{
		const struct mux_wr w[] = {
			{ F_CCI_DEMO_EN, 0 }, { F_CCI_DEMO_THR, d->threshold },
			{ F_CCI_DEMO_EN, d->enable },
		};

		return mux_write_seq(chip, 0, channel, w, ARRAY_SIZE(w));
	}
}

u32 clk_time_in_mux_set_ctdc_freq_mon(u32 chip, u8 channel,
				      const ClkCdtcFreqMon *m)
{
	if (channel >= CLK_CDTC_CHANNELS)
		return CLK_MUX_ERR_CHANNEL;
	if (!m)
		return mux_null(m);
	{
		const struct mux_wr w[] = {
			{ F_FREQ_MON_WIN, m->window },
			{ F_FREQ_MON_IDEAL, m->ideal },
			{ F_FREQ_MON_THRS, m->threshold },
		};

		return mux_write_seq(chip, 0, channel, w, ARRAY_SIZE(w));
	}
}

u32 clk_time_in_mux_set_all_ns_sel(u32 chip, u8 value)
{
	return mux_write(chip, F_ALL_NS_CCI_SEL, 0, value);
}

u32 clk_time_in_mux_set_ms_npps_sel(u32 chip, u8 domain, u8 select)
{
	// The low bit of domain goes to bit 3 and the low three bits of select to bits 0-2; for
	// example, domain 1 with select 5 writes 0xD.
	if (select > 16)
		return CLK_MUX_ERR_CHANNEL;
	return mux_write(chip, F_MS_NPPS_CI_SEL, 0,
			 (u32)(domain & 1) << 3 | (select & 7));
}

/* One detector row written to all six detectors, results ORed. */
static u32 fd_row_all(u32 chip, const ClkFlexmFdInitRow *r)
{
	u32 ret = 0, d;

	for (d = 0; d < CLK_FD_DETECTORS; d++) {
		// A width-6 row holds a 64-bit value passed as two words, high word first; every other row
		// writes only the low 32 bits.
		if (r->widthElem >> 16 == 6) {
			const u32 words[2] = { (u32)(r->value >> 32),
					       (u32)r->value };

			ret |= clk_write_reg_field(chip, 0, r->id, d, words);
		} else {
			ret |= clk_write_reg32_field(chip, 0, r->id, d,
						     (u32)r->value);
		}
	}
	return ret;
}

// Runs three stages: the CI select of each detector from rows 0-5, then rows 6-11 written to all
// detectors, then each detector's interrupt enable. The first and last stages try every detector
// and OR the failures together. A failing shared row stops the init at once.
u32 clk_time_flexm_fd_modu_init(u32 chip)
{
	u32 ret = 0, d, row;

	if (chip >= CLK_CHIP_MAX)
		return mux_chip(chip);
	for (d = 0; d < CLK_FD_DETECTORS; d++)
		ret |= clk_time_mntr_set_phy_ci_sel(chip, d,
				(u16)g_clkTimeFlexmFdInitCfg[d].value);
	if (ret)
		goto fail;
	for (row = CLK_FD_DETECTORS; row < CLK_FLEXM_FD_ROWS; row++) {
		ret = fd_row_all(chip, &g_clkTimeFlexmFdInitCfg[row]);
		if (ret)
			goto fail;
	}
	for (d = 0; d < CLK_FD_DETECTORS; d++)
		ret |= clk_time_mntr_set_phy_fd_intrt_en(chip, d, 1);
	if (!ret)
		return CLK_OK;
fail:
	MUX_LOG(CLK_LOG_ERR, RET_CHK_MSG, ret);
	return ret;
}

// Checks the chip and record, then writes the nPPS and mPPS maps, the PT select, the PHY and TS
// selects and the SyncE nPPS CI, and finally clears F_ECI_SCI0_EXCHG. The first failing stage is
// logged and returned, but the PHY and TS loops try every element before the check. PHY and TS
// words are cut to 16 bits.
u32 clk_time_ci_out_mux_init(u32 chip, const ClkOutMuxInitParam *p)
{
	u32 ret, i;

	ret = mux_chip(chip);
	if (ret)
		return ret;
	if (!p)
		return mux_null(p);
	ret = clk_time_out_mux_set_nm_map_sel(chip, p);
	if (ret)
		goto fail;
	ret = clk_time_out_mux_set_synce_pt_sel(chip, p->syncePtSel);
	if (ret)
		goto fail;
	for (i = 0; i < CLK_COM_PHY_SELS; i++)
		ret |= clk_time_out_mux_set_phy_sel(chip, i,
						    (u16)p->phyCiSel[i]);
	for (i = 0; i < CLK_COM_TS_SELS; i++)
		ret |= clk_time_out_mux_set_ts_sel(chip, i, (u16)p->tsCiSel[i]);
	if (ret)
		goto fail;
	ret = clk_time_out_mux_set_synce_npps_sel(chip, p->synceNppsCiSel);
	if (ret)
		goto fail;
	ret = mux_write(chip, F_ECI_SCI0_EXCHG, 0, 0);
	if (!ret)
		return CLK_OK;
fail:
	MUX_LOG(CLK_LOG_ERR, RET_CHK_MSG, ret);
	return ret;
}

u32 clk_time_in_mux_zsp_t1t2_monitor_snap_init(u32 chip, u32 instance)
{
	// Seven fixed ZSP monitor and snapshot fields at the given instance. All of them are attempted
	// and the results ORed; the caller logs any failure.
	static const struct mux_wr w[] = {
		{ F_T1_MON_SEL, 444 }, { F_T2_MON_SEL, 445 },
		{ F_T1T2_DIFF_THRS, 100 }, { F_T1T2_COMP, 1280000000 },
		{ F_T1T2_ADJ_THRS, 8 }, { F_T1_SNAP_SEL, 29 },
		{ F_T2_SNAP_SEL, 71 },
	};
	u32 ret = 0, i;

	for (i = 0; i < ARRAY_SIZE(w); i++)
		ret |= clk_write_reg32_field(chip, instance, w[i].id, 0,
					     w[i].value);
	return ret;
}

/* Every step runs whatever the earlier ones gave: a channel that fails
 * must not keep the others unconfigured. */
u32 clk_time_ci_in_mux_init(u32 chip)
{
	// Points at the library's stored copy, which is zero until the driver stores pre-data, so
	// changeFlag is 0 and the default pairs apply until then.
	const ClkInMuxPreData *pre = clk_time_in_mux_get_pre_data();
	const ClkCpsPair *cps = g_stAdpDemoCfg;
	u32 ret = 0, c;

	for (c = 0; c < CLK_TCI_CHANNELS; c++) {
		const ClkCimTdcCfg *t = &g_stClkCimTdcAdpCfg[c];
		const u32 sd[2] = { t->sdM, t->sdN };

		// A row with enable 0 gets no divider, no demodulator and no CPS pair.
		if (!t->enable)
			continue;
		ret |= clk_time_in_mux_set_tci_sd(chip, c, sd);
		ret |= clk_time_in_mux_set_tci_demo(chip, c, &t->demo);
	}
	if (pre->changeFlag) {
		MUX_LOG(CLK_LOG_CHECK, "V1/V2 mux_init, change flag %d\r\n",
			(int)pre->changeFlag);
		// A non-zero flag swaps the whole default CPS table for the board's pairs.
		cps = pre->pair;
	}
	for (c = 0; c < CLK_TCI_CHANNELS; c++)
		if (g_stClkCimTdcAdpCfg[c].enable)
			ret |= clk_time_in_mux_set_tci_cps(chip, c, &cps[c]);
	for (c = 0; c < CLK_CDTC_CHANNELS; c++) {
		const ClkCimCtdcCfg *t = &g_stClkCimCtdcAdpCfg[c];

		// The output bit is written for every CDTC channel, so disabled channels have their bit
		// cleared; only enabled channels are configured further.
		ret |= clk_time_in_mux_set_cdtc_out(chip, c, (u8)t->enable);
		if (!t->enable)
			continue;
		ret |= clk_time_in_mux_set_cdtc_sd(chip, c, &t->sd);
		ret |= clk_time_in_mux_set_cdtc_demo(chip, c, &t->demo);
		ret |= clk_time_in_mux_set_ctdc_freq_mon(chip, c, &t->mon);
	}
	// Fixed tail: all-ns select 0, MS nPPS domain 0 with select 0, the LOS source mask, then the
	// ZSP monitors. One log covers every error ORed above.
	ret |= clk_time_in_mux_set_all_ns_sel(chip, 0);
	ret |= clk_time_in_mux_set_ms_npps_sel(chip, 0, 0);
	ret |= clk_write_reg32_field(chip, 0, R_LOS_SEL_EN, 0, LOS_SEL_EN_INIT);
	ret |= clk_time_in_mux_zsp_t1t2_monitor_snap_init(chip, 0);
	if (ret)
		MUX_LOG(CLK_LOG_ERR, RET_CHK_MSG, ret);
	return ret;
}

/*
 * Hands the SyncE source over and waits for the chip to clear the switch
 * flag.  A switch still pending after the last poll is not an error by
 * itself: the indications decide.
 */
u32 clk_time_ci_out_mux_switch_cfg(u32 chip, u32 interval, u8 select)
{
	// en starts at 1, so if reads fail before any succeeds the loop keeps polling.
	u32 ret, en = 1, ext = 0, npps = 0, reads = 0;

	ret = mux_chip(chip);
	if (ret)
		return ret;
	MUX_LOG(CLK_LOG_INFO, "ci_out_mux_switch_cfg start!\r\n");
	ret = clk_time_out_mux_set_synce_swth_cfg(chip, interval, select);
	if (ret)
		return ret;
	do {
		/* a failed read keeps the last value: the poll goes on */
		ret |= clk_read_reg32_field(chip, 0, F_SWTH_EN, 0, &en);
		clk_sdk_usleep(1000);
		reads++;
	} while (en == 1 && reads < CLK_SWTH_POLLS);
	MUX_LOG(CLK_LOG_INFO, "ci_out_mux_switch_cfg finish! wait(%d)ms\r\n",
		(int)reads);
	ret |= clk_read_reg32_field(chip, 0, F_SWTH_EXT_IND, 0, &ext);
	ret |= clk_read_reg32_field(chip, 0, F_SWTH_NPPS_IND, 0, &npps);
	// A read failure during polling or on the indications is returned in place of the switch
	// result.
	if (ret) {
		MUX_LOG(CLK_LOG_ERR, RET_CHK_MSG, ret);
		return ret;
	}
	// Success needs both the external and the nPPS indication to be non-zero; otherwise the result
	// is CLK_MUX_ERR_SWITCH.
	return ext && npps ? CLK_OK : CLK_MUX_ERR_SWITCH;
}
