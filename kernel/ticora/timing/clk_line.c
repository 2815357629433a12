// SPDX-License-Identifier: GPL-2.0
/*
 * The line block's channel tables and its start-up: the MPU scene starts
 * each enabled channel's send and receive scheme from the init record, the
 * LPU scene only the SMI and 38 MHz schemes of channels 0 and 1.
 */
#include <linux/build_bug.h>
#include <linux/kernel.h>
#include <kbrakset.h>

#include "clk_comm.h"
#include "clk_line.h"
#include "clk_regdb.h"

// These asserts fix the byte layout of the tables. A row is overwritten by memcpy_s with a
// caller-given length, so any added field or new padding stops the build instead of shifting data.
// For example, ClkLineInitParam is four u8[7] arrays, which is 4 × 7 = 28 bytes with no padding.
static_assert(sizeof(ClkLineInitParam) == 28, "four rows of seven");
static_assert(sizeof(ClkLineI2cChannCfg) == 8, "I2C row");
static_assert(sizeof(ClkLineSmiChannCfg) == 20, "SMI row");
static_assert(sizeof(ClkLineModuChannCfg) == 4, "modulated-link row");
static_assert(sizeof(ClkSmiFreqData) == 4, "SMI frequency data");

// Passes __LINE__ at each place where it is used, so the log names the line that called it, not
// this macro.
#define LINE_LOG(fmt, ...) \
	clk_comm_diag_log(CLK_MOD_TIME_INTF_LINE, CLK_LOG_ERR, __LINE__, fmt, \
			  ##__VA_ARGS__)
#define RET_CHK_MSG "\r\nCLK_COM_RET_CHK check failed, ret=0x%x"
#define CHAN_MSG "The lineChnId parameter is Invalid."

// The SMI and 5 MHz loss-of-signal set window is also passed as the window of the matching clear
// call, so setting and clearing count over the same span.
#define SMI_LOS_WIN		5000
#define SMI_LOS_CLR_CNT		2
#define MODU_5M_LOS_WIN		55000000
#define MODU_5M_LOS_CLR_CNT	2
#define P300_BAUD_RATE		327
#define P300_PT_SEL		1
#define P300_TX_NUM		100
#define P300_IDLE		1000

// Every channel is enabled. sendMode and recvMode are zero-filled, so every channel sends and
// receives I2C. Example: in the MPU scene, channel 1 has modeSel 1. That reaches
// clk_time_line_set_i2c_intf_init as v15=1 and selects the 5375000 compensation. Its receive side
// does nothing, because it also sends I2C.
const ClkLineInitParam g_clkLineInitParam = {
	.chnEn = { 1, 1, 1, 1, 1, 1, 1 },
	.modeSel = { 0, 1, 1, 2, 0, 0, 0 },
};

// Not const, because clk_time_line_update_i2c_chann_sigle overwrites rows at run time. Each row's
// chan equals its index. Every row has multi 0, so each row is set up as a single-address channel
// whose SCI compensation slot equals its channel.
ClkLineI2cChannCfg g_stClkLineI2cChann[CLK_LINE_CHANNELS] = {
	{ 0, 31, 0, 0, 0, 0x60, 1, 1 },
	{ 1, 31, 0, 0, 0, 0x60, 1, 1 },
	{ 2, 21, 0, 1, 1, 0x60, 1, 1 },
	{ 3, 21, 0, 15, 15, 0x60, 1, 7 },
	{ 4, 31, 0, 0, 0, 0x60, 1, 1 },
	{ 5, 21, 0, 1, 1, 0x60, 1, 1 },
	{ 6, 21, 0, 1, 1, 0x60, 1, 1 },
};

// Every row has rateSel 1, so the send variant alone chooses the frequency row. Only channel 2 has
// nonzero compensation values. The other rows write zero compensation and zero domain enables.
const ClkLineSmiChannCfg g_stClkLineSmiChann[CLK_LINE_CHANNELS] = {
	{ .chan = 0, .rateSel = 1 },
	{ .chan = 1, .rateSel = 1 },
	{ .chan = 2, .rateSel = 1, .dmEn = 1, .dmEn2 = 1,
	  .sigComp = { 0, 0, 8375000 }, .sciComp = { 0, 0, 8375000 } },
	{ .chan = 3, .rateSel = 1, .dmEn = 15, .dmEn2 = 15 },
	{ .chan = 4, .rateSel = 1 },
	{ .chan = 5, .rateSel = 1 },
	{ .chan = 6, .rateSel = 1 },
};

/* Both tables hold the chip's reset values. */
const ClkLineModuChannCfg g_stClkLine5mChann[CLK_LINE_5M_CHANNELS] = {
	{ 30, 12, 21, 19 }, { 30, 12, 21, 19 }, { 30, 12, 21, 19 },
	{ 30, 12, 21, 19 }, { 30, 12, 21, 19 }, { 30, 12, 21, 19 },
};

// Only two rows, for channels 0 and 1. The LPU loop's bound, CLK_LINE_38M_CHANNELS, keeps its
// index inside them.
const ClkLineModuChannCfg g_stClkLine38mChann[CLK_LINE_38M_CHANNELS] = {
	{ 23, 10, 18, 16 }, { 23, 10, 18, 16 },
};

/* Interface version 1.0; a USM board's hook rewrites it in place. */
ClkCiComp g_clkLineI2cChannCompV10 = { 0, 0, 2875000 };
// These two are read-only. Only the version 1.0 value is exposed to the USM hook.
const ClkCiComp g_clkLineI2cChannCompV15 = { 0, 0, 5375000 };
const ClkCiComp g_clkLineI2cChannUsmCompV10 = { 0, 0, 5375000 };

// Both hooks stay null until registered. The register functions ignore null, so once a hook is
// set, these functions cannot clear it.
ClkUsmI2cCompFn g_pClkGetUsmI2cChannCompFunc;
ClkWendleNpChanFn g_pClkGetWendleNpChanFunc;

// Each row gives freq, bestSamp and thrs in that order. Rate 0 has a single row that is used
// whatever the variant is. Rate 1 has one row per SMI send mode.
static const ClkSmiFreqData smi_freq_rate0 = { 19, 11, 336 };
static const ClkSmiFreqData smi_freq_rate1[2] = {
	{ 9, 6, 166 },		/* send mode 1 */
	{ 11, 7, 212 },		/* send mode 4 */
};

/* chip above 31 gives 1, a null pointer 2 */
static u32 chip_ptr(u32 line, u32 chip, const void *p)
{
	// The chip is checked before the pointer, so a call with a bad chip and a null pointer reports
	// only the chip error. The logged line is the caller's line.
	if (chip >= CLK_CHIP_MAX) {
		clk_comm_diag_log(CLK_MOD_TIME_INTF_LINE, CLK_LOG_ERR, line,
				  CLK_MSG_CHIP_INVALID);
		return CLK_ERR_CHIP;
	}
	if (!p) {
		clk_comm_diag_log(CLK_MOD_TIME_INTF_LINE, CLK_LOG_ERR, line,
				  CLK_MSG_PTR_NULL);
		return CLK_ERR_NULL;
	}
	return CLK_OK;
}

// Logs only a nonzero result and returns it unchanged, so callers can end with return
// checked(...). Callers OR several results together, so the logged value can be the bitwise OR of
// several error codes.
static u32 checked(u32 ret, u32 line)
{
	if (ret)
		clk_comm_diag_log(CLK_MOD_TIME_INTF_LINE, CLK_LOG_ERR, line,
				  RET_CHK_MSG, ret);
	return ret;
}

// Checks the chip, then the pointer, then that the channel is below 7. It stops at the first
// failure.
static u32 chan_check(u32 line, u32 chip, u8 chan, const void *data)
{
	u32 ret = chip_ptr(line, chip, data);

	if (ret)
		return ret;
	if (chan >= CLK_LINE_CHANNELS) {
		clk_comm_diag_log(CLK_MOD_TIME_INTF_LINE, CLK_LOG_ERR, line,
				  CHAN_MSG);
		return CLK_ERR_PARA;
	}
	return CLK_OK;
}

// The chip is only validated here, never used in the lookup. Only rate_sel 0 or 1 passes the
// check, and any nonzero variant picks the second rate-1 row. Example: rate_sel 1 with variant 1
// gives freq 11, bestSamp 7, thrs 212.
u32 clk_time_line_get_smi_freq_data(u32 chip, u8 variant, u8 rate_sel,
				    ClkSmiFreqData *out)
{
	u32 ret = chip_ptr(__LINE__, chip, out);

	if (ret)
		return ret;
	ret = clk_com_expr_chk(CLK_MOD_TIME_INTF_LINE, rate_sel <= 1,
			       CLK_ERR_PARA, rate_sel);
	if (ret)
		return ret;
	*out = rate_sel ? smi_freq_rate1[variant ? 1 : 0] : smi_freq_rate0;
	return CLK_OK;
}

// Each call first lets a registered hook rewrite the version 1.0 value in place, then returns a
// pointer to that global. A change made by the hook therefore stays for every later reader, not
// only this caller.
ClkCiComp *clk_time_line_set_i2c_get_channl_comp(void)
{
	if (g_pClkGetUsmI2cChannCompFunc)
		g_pClkGetUsmI2cChannCompFunc(&g_clkLineI2cChannCompV10);
	return &g_clkLineI2cChannCompV10;
}

// v15 wins over usm. Both the signal and the SCI compensation of chan get the same values. The two
// results are ORed, so the second write is attempted even if the first fails.
u32 clk_time_line_set_i2c_comp_by_intfver(u32 chip, u8 chan, u32 v15, u32 usm)
{
	const ClkCiComp *comp = v15 ? &g_clkLineI2cChannCompV15 :
				usm ? &g_clkLineI2cChannUsmCompV10 :
				&g_clkLineI2cChannCompV10;
	u32 ret;

	ret = clk_time_line_set_i2c_sig_comp(chip, chan, comp);
	ret |= clk_time_line_set_i2c_sci_comp(chip, chan, comp);
	return checked(ret, __LINE__);
}

void clk_get_usm_i2c_channl_comp_func_register(ClkUsmI2cCompFn fn)
{
	if (fn)
		g_pClkGetUsmI2cChannCompFunc = fn;
}

void clk_get_wendle_np_iic_chan_func_register(ClkWendleNpChanFn fn)
{
	if (fn)
		g_pClkGetWendleNpChanFunc = fn;
}

ClkWendleNpChanFn clk_get_wendle_np_iic_chan_func(void)
{
	return g_pClkGetWendleNpChanFunc;
}

/* The table has seven rows: an index beyond them is refused before any
 * byte is copied. */
u32 clk_time_line_update_i2c_chann_sigle(u32 index, const void *p, u32 length)
{
	if (index >= CLK_LINE_CHANNELS) {
		LINE_LOG(CHAN_MSG);
		return CLK_ERR_PARA;
	}
	return memcpy_s(&g_stClkLineI2cChann[index],
			sizeof(g_stClkLineI2cChann[index]), p, length);
}

/* ---- one scheme on one channel ---- */

u32 clk_time_line_set_i2c_intf_init(u32 chip, u8 v15,
				    const ClkLineI2cChannCfg *cfg)
{
	const ClkCiComp *comp;
	u32 ret, sci, i;

	// Only the chip and cfg are checked. cfg->chan goes to the register calls unchecked. From here
	// on, results are ORed, so every write is attempted after a failure, and the channel enable is
	// always the last write.
	ret = chip_ptr(__LINE__, chip, cfg);
	if (ret)
		return ret;
	ret = clk_time_line_set_i2c_sig_multi_sel(chip, cfg->chan, cfg->multi);
	ret |= clk_time_line_set_i2c_speed(chip, cfg->multi, cfg->chan,
					   cfg->speed);
	// Values other than version 1.5 come through the hook-aware getter, so a USM board's rewritten
	// version 1.0 values are the ones written.
	comp = v15 ? &g_clkLineI2cChannCompV15 :
		     clk_time_line_set_i2c_get_channl_comp();
	// A multi-address channel gets the same address and compensation in all 16 slots. Its SCI
	// compensation index is twice the channel: channel 3 uses SCI slot 6, while a single-address
	// channel 3 uses slot 3.
	if (cfg->multi) {
		for (i = 0; i < CLK_LINE_MULTI_ADDRS; i++) {
			ret |= clk_time_line_set_i2c_multi_addr(chip, cfg->chan,
					i, cfg->addr, cfg->addrFlag);
			ret |= clk_time_line_set_i2c_multi_comp(chip, cfg->chan,
								i, comp);
		}
		sci = 2u * cfg->chan;
	} else {
		ret |= clk_time_line_set_i2c_sig_addr(chip, cfg->chan,
						      cfg->addr, cfg->addrFlag);
		ret |= clk_time_line_set_i2c_sig_comp(chip, cfg->chan, comp);
		sci = cfg->chan;
	}
	ret |= clk_time_line_set_i2c_sci_comp(chip, (u8)sci, comp);
	ret |= clk_time_line_set_i2c_rd_subfrm_num(chip, cfg->multi, cfg->chan,
						   cfg->subfrm);
	ret |= clk_time_line_set_send_sci_dm_en(chip, cfg->multi, cfg->chan,
						cfg->dmEn);
	ret |= clk_time_line_set_send_cci_dm_en(chip, cfg->multi, cfg->chan,
						cfg->dmEn);
	ret |= clk_time_line_set_i2c_chn_en(chip, cfg->multi, cfg->chan, 1);
	return checked(ret, __LINE__);
}

u32 clk_time_line_set_smi_intf_init(u32 chip, u8 chan, u8 variant,
				    const ClkLineSmiChannCfg *cfg)
{
	// freq starts zeroed. If the rate lookup is refused, its error is kept in ret while the later
	// writes still run.
	ClkSmiFreqData freq = { 0 };
	u32 ret;

	ret = chip_ptr(__LINE__, chip, cfg);
	if (ret)
		return ret;
	ret = clk_time_line_get_smi_freq_data(chip, variant, cfg->rateSel,
					      &freq);
	ret |= clk_time_line_set_smi_rcv_freq(chip, chan, freq.freq);
	ret |= clk_time_line_set_smi_best_samp(chip, chan, freq.bestSamp);
	ret |= clk_time_line_set_smi_thrs(chip, chan, freq.thrs);
	// The SMI loss-of-signal set and clear are chip-wide, not per channel. Each SMI channel's init
	// rewrites them with the same constants.
	ret |= clk_time_line_set_smi_los_win(chip, SMI_LOS_WIN);
	ret |= clk_time_line_set_smi_los_clr(chip, SMI_LOS_CLR_CNT,
					     SMI_LOS_WIN);
	// An SMI channel's compensation goes through the I2C signal and SCI compensation registers of
	// the same channel number. The domain enables are written with multi 0.
	ret |= clk_time_line_set_i2c_sig_comp(chip, chan, &cfg->sigComp);
	ret |= clk_time_line_set_i2c_sci_comp(chip, chan, &cfg->sciComp);
	ret |= clk_time_line_set_send_sci_dm_en(chip, 0, chan, cfg->dmEn);
	ret |= clk_time_line_set_send_cci_dm_en(chip, 0, chan, cfg->dmEn);
	ret |= clk_time_line_set_smi_chn_en(chip, chan, 1);
	return checked(ret, __LINE__);
}

u32 clk_time_line_set_modu5m_intf_init(u32 chip, u8 chan,
				       const ClkLineModuChannCfg *cfg)
{
	u32 ret;

	ret = chip_ptr(__LINE__, chip, cfg);
	if (ret)
		return ret;
	// The window, limits and levels are chip-wide. Only the channel enable is per channel, so with
	// several 5 MHz channels the last one initialised sets the shared values.
	ret = clk_time_line_set_modu_5m_los_win(chip, MODU_5M_LOS_WIN);
	ret |= clk_time_line_set_modu_5m_los_clr(chip, MODU_5M_LOS_CLR_CNT,
						 MODU_5M_LOS_WIN);
	ret |= clk_time_line_set_modu_5m_limit(chip, cfg->highLimit,
					       cfg->lowLimit);
	ret |= clk_time_line_set_modu_5m_level(chip, cfg->highLevel,
					       cfg->lowLevel);
	ret |= clk_time_line_set_modu_5m_chn_en(chip, chan, 1);
	return checked(ret, __LINE__);
}

/* The 38 MHz LOS windows keep their reset values. */
u32 clk_time_line_set_modu_38m_intf_init(u32 chip, u8 chan,
					 const ClkLineModuChannCfg *cfg)
{
	u32 ret;

	ret = chip_ptr(__LINE__, chip, cfg);
	if (ret)
		return ret;
	// The limit and level registers are shared by both 38 MHz channels, as on the 5 MHz side.
	ret = clk_time_line_set_modu_38m_limit(chip, cfg->highLimit,
					       cfg->lowLimit);
	ret |= clk_time_line_set_modu_38m_level(chip, cfg->highLevel,
						cfg->lowLevel);
	ret |= clk_time_line_set_modu_38m_chn_en(chip, chan, 1);
	return checked(ret, __LINE__);
}

// Not tied to a channel: every channel whose send mode is P300 rewrites the same chip-wide P300
// settings. The transmit delay is set to sign 0, magnitude 0.
u32 clk_time_line_set_p300_intf_init(u32 chip)
{
	u32 ret;

	if (chip >= CLK_CHIP_MAX) {
		LINE_LOG(CLK_MSG_CHIP_INVALID);
		return CLK_ERR_CHIP;
	}
	ret = clk_time_line_set_p300_baud_rate(chip, P300_BAUD_RATE);
	ret |= clk_time_line_set_p300_tod_mod(chip, 0);
	ret |= clk_time_line_set_p300_pt_sel(chip, P300_PT_SEL);
	ret |= clk_time_line_set_p300_tx_num(chip, P300_TX_NUM);
	ret |= clk_time_line_set_p300_tx_delay(chip, 0, 0);
	ret |= clk_time_line_set_p300_idle(chip, P300_IDLE);
	ret |= clk_time_line_set_p300_tx_en(chip, 1);
	return checked(ret, __LINE__);
}

/* ---- a channel's two sides ---- */

u32 clk_time_line_send_intf_init(u32 chip, u8 chan,
				 const ClkLineInitParam *data)
{
	u32 ret = chan_check(__LINE__, chip, chan, data);

	if (ret)
		return ret;
	// modeSel is passed through as the version 1.5 flag. SMI_F2 differs from SMI only in variant
	// 1. An unknown send mode writes nothing and returns the successful result of chan_check.
	switch (data->sendMode[chan]) {
	case CLK_LINE_SEND_I2C:
		ret = clk_time_line_set_i2c_intf_init(chip,
				data->modeSel[chan], &g_stClkLineI2cChann[chan]);
		break;
	case CLK_LINE_SEND_SMI:
		ret = clk_time_line_set_smi_intf_init(chip, chan, 0,
						&g_stClkLineSmiChann[chan]);
		break;
	case CLK_LINE_SEND_SMI_F2:
		ret = clk_time_line_set_smi_intf_init(chip, chan, 1,
						&g_stClkLineSmiChann[chan]);
		break;
	case CLK_LINE_SEND_P300:
		ret = clk_time_line_set_p300_intf_init(chip);
		break;
	default:
		break;
	}
	return checked(ret, __LINE__);
}

/* An I2C channel is configured once, by its send side. */
u32 clk_time_line_recv_intf_init(u32 chip, u8 chan,
				 const ClkLineInitParam *data)
{
	u32 ret = chan_check(__LINE__, chip, chan, data);

	if (ret)
		return ret;
	// Only channels 0 to 5 have a 5 MHz row. Channel 6 in 5 MHz receive mode fails with
	// CLK_ERR_PARA. Receive modes other than 5 MHz and I2C, including 38 MHz, write nothing here.
	if (data->recvMode[chan] == CLK_LINE_RECV_5M) {
		ret = clk_com_expr_chk(CLK_MOD_TIME_INTF_LINE,
				       chan < CLK_LINE_5M_CHANNELS,
				       CLK_ERR_PARA, chan);
		if (!ret)
			ret = clk_time_line_set_modu5m_intf_init(chip, chan,
						&g_stClkLine5mChann[chan]);
	} else if (data->recvMode[chan] == CLK_LINE_RECV_I2C &&
		   data->sendMode[chan] != CLK_LINE_SEND_I2C) {
		ret = clk_time_line_set_i2c_intf_init(chip,
				data->modeSel[chan], &g_stClkLineI2cChann[chan]);
	}
	return checked(ret, __LINE__);
}

/* ---- the two scenes ---- */

u32 clk_time_line_scence_mpu_init(u32 chip, const ClkLineInitParam *data)
{
	u32 ret = chip_ptr(__LINE__, chip, data);
	u8 c;

	if (ret)
		return ret;
	// Each step runs only if the previous one succeeded: send mode, mode select, receive mode,
	// send side, receive side. The first failure ends the whole loop, so later channels stay
	// unconfigured.
	for (c = 0; c < CLK_LINE_CHANNELS; c++) {
		if (data->chnEn[c] != 1)
			continue;
		ret = clk_time_line_set_send_mode(chip, c, data->sendMode[c]);
		if (!ret)
			ret = clk_time_line_set_chn_mode_sel(chip, c,
							     data->modeSel[c]);
		if (!ret)
			ret = clk_time_line_set_rec_mode(chip, c,
							 data->recvMode[c]);
		if (!ret)
			ret = clk_time_line_send_intf_init(chip, c, data);
		if (!ret)
			ret = clk_time_line_recv_intf_init(chip, c, data);
		if (ret)
			return checked(ret, __LINE__);
	}
	return CLK_OK;
}

static bool send_is_smi(u8 mode)
{
	return mode == CLK_LINE_SEND_SMI || mode == CLK_LINE_SEND_SMI_F2;
}

/* Only channels 0 and 1, only SMI and 38 MHz; no mode registers. */
u32 clk_time_line_scence_lpu_init(u32 chip, const ClkLineInitParam *data)
{
	u32 ret = chip_ptr(__LINE__, chip, data);
	u8 c;

	if (ret)
		return ret;
	// A channel can get both an SMI send setup and a 38 MHz receive setup. Only SMI_F2 selects
	// variant 1.
	for (c = 0; c < CLK_LINE_38M_CHANNELS; c++) {
		u8 send = data->sendMode[c];

		if (send_is_smi(send)) {
			ret = clk_time_line_set_smi_intf_init(chip, c,
					send == CLK_LINE_SEND_SMI_F2,
					&g_stClkLineSmiChann[c]);
			if (ret)
				return checked(ret, __LINE__);
		}
		if (data->recvMode[c] == CLK_LINE_RECV_38M) {
			ret = clk_time_line_set_modu_38m_intf_init(chip, c,
						&g_stClkLine38mChann[c]);
			if (ret)
				return checked(ret, __LINE__);
		}
	}
	return CLK_OK;
}

u32 clk_time_line_set_intf_init(u32 chip, u8 mode,
				const ClkLineInitParam *data)
{
	u32 ret;
	u8 i;

	// The data pointer is not checked here but in the scene function. If the line mode or
	// open-drain write fails, no scene runs. A nonzero mode selects the LPU scene.
	if (chip >= CLK_CHIP_MAX) {
		LINE_LOG(CLK_MSG_CHIP_INVALID);
		return CLK_ERR_CHIP;
	}
	ret = clk_time_line_set_line_mode(chip, mode);
	if (ret)
		return checked(ret, __LINE__);
	ret = clk_time_line_set_i2c_od_en(chip, 1);
	if (ret)
		return checked(ret, __LINE__);
	if (mode) {
		ret = clk_time_line_scence_lpu_init(chip, data);
	} else {
		/* the domain ids are set whatever the scene gave */
		ret = clk_time_line_scence_mpu_init(chip, data);
		// Elements 0 to 3 each get their own index as both nPPS and mPPS domain id; for example,
		// element 2 gets id 2. These results are ORed into the scene's result.
		for (i = 0; i < 4; i++) {
			ret |= clk_time_line_set_i2c_send_npps_domain(chip, i,
								      i);
			ret |= clk_time_line_set_i2c_send_mpps_domain(chip, i,
								      i);
		}
	}
	return checked(ret, __LINE__);
}
