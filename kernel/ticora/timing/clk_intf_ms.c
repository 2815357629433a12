// SPDX-License-Identifier: GPL-2.0
/*
 * Master/slave interface: the mode, the field setters of its four
 * interfaces, their initialisations from the time-module record, and the
 * SMI compensation values with the board's pre-data adjustment.
 */
#include <linux/build_bug.h>
#include <linux/kernel.h>

#include "clk_comm.h"
#include "clk_field_setter.h"
#include "clk_intf_ms.h"
#include "clk_regdb.h"
#include "clk_time_pre_data.h"

/* The record is a fixed part of the time-module init record. */
static_assert(sizeof(ClkMsSmiEntry) == 24, "six words");
// The record layouts are checked at build time, so a field change that would shift the later parts
// of the time-module record fails to compile. 116 bytes is 29 words.
static_assert(sizeof(ClkMsInitParam) == 116, "29 words");

#define MS_LOG(fmt, ...) \
	clk_comm_diag_log(CLK_MOD_TIME_INTF_MS, CLK_LOG_ERR, __LINE__, fmt, \
			  ##__VA_ARGS__)
// Traces the compensation values under the CKV2 module at check level. MS_LOG reports errors of
// this interface instead.
#define CKV2_TRACE(fmt, ...) \
	clk_comm_diag_log(CLK_MOD_CKV2, CLK_LOG_CHECK, __LINE__, fmt, \
			  ##__VA_ARGS__)
#define RET_CHK_MSG "\r\nCLK_COM_RET_CHK check failed, ret=0x%x"

// The same row is written by the mode setter and read back by clk_time_ms_get_mode_sel.
#define MS_MODE_SEL		0x4800051
#define MS_I2C_LOS_COUNT_VALUE	705360
#define MS_P300_TX_NPPS		100
#define MS_SMI_LOS_WIN		150000000
#define MS_SMI_LOS_CLR_CNT	2
// CI compensation words are sign-magnitude: bit 31 is the sign and bits 0 to 30 the magnitude.
#define MS_CI_SIGN		0x80000000u
#define MS_CI_MAGNITUDE		0x7FFFFFFFu

// Indexed by the P300 clock index. clk_time_ms_get_p300_freq_data copies one whole row, and any
// index of 4 or more is refused.
static const ClkMsP300FreqData ms_p300_freq[4] = {
	{ 374, 3750, 37500, 375000000 },
	{ 388, 3888, 38880, 388800000 },
	{ 392, 3932, 39322, 393216000 },
	{ 466, 4666, 46656, 466560000 },
};

// Indexed by the SMI frequency selection of the record's compensation entry. Only 0 and 1 are
// valid.
static const ClkMsSmiFreqData ms_smi_freq[2] = {
	{ 19, 11, 356 },
	{ 9, 6, 175 },
};

/* The SMI interrupt statuses: {index, row}; index 0 is 15 bits wide. */
static const struct {
	// Picks the clear value clk_time_ms_get_smi_int_status writes: 0x7FFF for index 0, 1 for all
	// others.
	u32 index;
	u32 id;
} ms_smi_int_status[CLK_MS_SMI_INT_STATUSES] = {
	{ 0, 0x4800028 }, { 1, 0x4800029 }, { 2, 0x480002A },
	{ 3, 0x480002B }, { 4, 0x480002C }, { 5, 0x480002D },
	{ 6, 0x480002E }, { 7, 0x480002F }, { 8, 0x4800030 },
	{ 9, 0x4800031 }, { 10, 0x4800032 }, { 11, 0x4800033 },
};

// Indexes of ms_setters. MS_SETTERS is the table's size.
enum {
	MODE_SEL, UART_TX_EN, UART_TX_MODE, UART_TX_DELAY, UART_RX_EN,
	UART_RX_MODE, UART_RX_DELAY, P300_BAUD_RATE, P300_10US_CYCLE,
	P300_100US_CYCLE, P300_1S_CYCLE, P300_PPS_JIT, P300_TX_NPPS_NUM,
	P300_TX_DELAY, P300_RX_DELAY, P300_RX_NPPS_DLY, P300_RX_EN,
	P300_TX_EN, I2C_SPEED, I2C_OD_SEL, I2C_ADDR, I2C_EN, I2C_LOS_COUNT,
	I2C_SDA_LOS_2MUX_EN,
	SMI_RX_FREQ, SMI_BEST_FREQ, SMI_THRS_FREQ, SMI_LOS_SET_WIN,
	SMI_LOS_CLR, SMI_LOS_2MUX_EN, SMI_SEND_TS_DM_ID_CH, SMI_CCI_COMP,
	SMI_SCI_COMP, SMI_TX_EN, SMI_RX_EN, MS_SETTERS
};

// Every row has the chip test. __LINE__ expands at the table entry that uses the macro, so each
// setter logs under its own line.
#define ROW(fl, nchk, nwr) .line = __LINE__, .module = CLK_MOD_TIME_INTF_MS, \
			.flags = CLK_SETTER_CHIP | (fl), .checks = (nchk), \
			.writes = (nwr)
/* A value without a test of its own (the field width still holds). */
#define ONE(id)		{ ROW(0, 0, 1), .write = { CLK_WR(id, 0) } }
/* A value below `lim`. */
#define BELOW(id, lim)	{ ROW(0, 1, 1), .check = { CLK_CHK(0, lim) }, \
			  .write = { CLK_WR(id, 0) } }
/* Values packed from a record. */
#define REC(nwr)	ROW(CLK_SETTER_PTR, 0, nwr)

// Most rows write argument 0. I2C_ADDR and I2C_EN take the path in argument 0 (below 2), which
// picks one of their two rows, and write argument 1. SMI_LOS_CLR writes the count to its first row
// and the window to its second. SMI_SEND_TS_DM_ID_CH has elem 0, so argument 0 is the element
// index (tested) and argument 1 the value. The REC rows refuse a null record before any write.
static const ClkFieldSetter ms_setters[MS_SETTERS] = {
	[MODE_SEL] = BELOW(MS_MODE_SEL, 4),
	[UART_TX_EN] = BELOW(0x4800079, 2),
	[UART_TX_MODE] = BELOW(0x4800077, 4),
	[UART_TX_DELAY] = BELOW(0x4800078, 16),
	[UART_RX_EN] = BELOW(0x4800074, 2),
	[UART_RX_MODE] = BELOW(0x4800072, 4),
	[UART_RX_DELAY] = BELOW(0x4800073, 16),
	[P300_BAUD_RATE] = ONE(0x4800088),
	[P300_10US_CYCLE] = ONE(0x480008E),
	[P300_100US_CYCLE] = ONE(0x4800091),
	[P300_1S_CYCLE] = ONE(0x480008C),
	[P300_PPS_JIT] = { REC(3), .write = { CLK_WR(0x4800094, 0),
		CLK_WR(0x4800096, 1), CLK_WR(0x4800097, 2) } },
	[P300_TX_NPPS_NUM] = ONE(0x4800087),
	[P300_TX_DELAY] = { REC(1), .write = { CLK_WR(0x480008A, 0) } },
	/* packed like the transmit delay into 10 bits: the register layer
	 * refuses a sign or 1024 and more */
	[P300_RX_DELAY] = { REC(1), .write = { CLK_WR(0x480008F, 0) } },
	[P300_RX_NPPS_DLY] = ONE(0x4800092),
	[P300_RX_EN] = BELOW(0x4800082, 2),
	[P300_TX_EN] = BELOW(0x4800083, 2),
	[I2C_SPEED] = ONE(0x4800061),
	[I2C_OD_SEL] = BELOW(0x480005D, 2),
	[I2C_ADDR] = { ROW(CLK_SETTER_SELECT, 1, 2),
		.sel = 0, .first_sel = 0, .check = { CLK_CHK(0, 2) },
		.write = { CLK_WR(0x4800063, 1), CLK_WR(0x4800064, 1) } },
	/* the enable is tested before the choice */
	[I2C_EN] = { ROW(CLK_SETTER_SELECT, 2, 2),
		.sel = 0, .first_sel = 0,
		.check = { CLK_CHK(1, 2), CLK_CHK(0, 2) },
		.write = { CLK_WR(0x480005C, 1), CLK_WR(0x480005B, 1) } },
	[I2C_LOS_COUNT] = ONE(0x4800066),
	[I2C_SDA_LOS_2MUX_EN] = BELOW(0x48000CD, 2),

	[SMI_RX_FREQ] = ONE(0x48000AF),
	[SMI_BEST_FREQ] = ONE(0x48000B0),
	[SMI_THRS_FREQ] = ONE(0x48000B1),
	[SMI_LOS_SET_WIN] = ONE(0x48000B3),
	[SMI_LOS_CLR] = { ROW(0, 0, 2),
		.write = { CLK_WR(0x48000B6, 0), CLK_WR(0x48000B5, 1) } },
	[SMI_LOS_2MUX_EN] = BELOW(0x48000CE, 2),
	[SMI_SEND_TS_DM_ID_CH] = { ROW(CLK_SETTER_ELEMENT, 1, 1),
		.check = { CLK_CHK(0, CLK_MS_SMI_DM_ID_ELEMENTS) },
		.write = { CLK_WR(0x48000B8, 1) } },
	[SMI_CCI_COMP] = ONE(0x48000CB),
	[SMI_SCI_COMP] = ONE(0x48000ED),
	[SMI_TX_EN] = BELOW(0x48000AE, 2),
	[SMI_RX_EN] = BELOW(0x48000AD, 2),
};

// The arguments become a compound-literal u32 array in the order given. MS_SET passes a null
// record, so it suits only rows without CLK_SETTER_PTR.
#define MS_SET(row, chip, ...) \
	clk_field_setter_run(&ms_setters[row], chip, NULL, \
			     (const u32[]){ __VA_ARGS__ })
#define MS_SET_REC(row, chip, rec, ...) \
	clk_field_setter_run(&ms_setters[row], chip, rec, \
			     (const u32[]){ __VA_ARGS__ })

// Narrow parameters widen to u32. A value outside a BELOW row's limit is refused before any write.
// For example clk_time_ms_set_uart_tx_mode(chip, 4) writes nothing.
u32 clk_time_ms_set_mode_sel(u32 chip, u8 mode)
{ return MS_SET(MODE_SEL, chip, mode); }
u32 clk_time_ms_set_uart_tx_en(u32 chip, u8 en)
{ return MS_SET(UART_TX_EN, chip, en); }
u32 clk_time_ms_set_uart_tx_mode(u32 chip, u8 mode)
{ return MS_SET(UART_TX_MODE, chip, mode); }
u32 clk_time_ms_set_uart_tx_delay(u32 chip, u8 delay)
{ return MS_SET(UART_TX_DELAY, chip, delay); }
u32 clk_time_ms_set_uart_rx_en(u32 chip, u8 en)
{ return MS_SET(UART_RX_EN, chip, en); }
u32 clk_time_ms_set_uart_rx_mode(u32 chip, u8 mode)
{ return MS_SET(UART_RX_MODE, chip, mode); }
u32 clk_time_ms_set_uart_rx_delay(u32 chip, u8 delay)
{ return MS_SET(UART_RX_DELAY, chip, delay); }
u32 clk_time_ms_set_p300_baud_rate(u32 chip, u16 value)
{ return MS_SET(P300_BAUD_RATE, chip, value); }
u32 clk_time_ms_set_p300_10us_cycle(u32 chip, u16 value)
{ return MS_SET(P300_10US_CYCLE, chip, value); }
u32 clk_time_ms_set_p300_100us_cycle(u32 chip, u32 value)
{ return MS_SET(P300_100US_CYCLE, chip, value); }
u32 clk_time_ms_set_p300_1s_cycle(u32 chip, u32 value)
{ return MS_SET(P300_1S_CYCLE, chip, value); }
u32 clk_time_ms_set_p300_tx_npps_num(u32 chip, u8 value)
{ return MS_SET(P300_TX_NPPS_NUM, chip, value); }
u32 clk_time_ms_set_p300_rx_npps_dly(u32 chip, u32 value)
{ return MS_SET(P300_RX_NPPS_DLY, chip, value); }
u32 clk_time_ms_set_p300_rx_en(u32 chip, u8 en)
{ return MS_SET(P300_RX_EN, chip, en); }
u32 clk_time_ms_set_p300_tx_en(u32 chip, u8 en)
{ return MS_SET(P300_TX_EN, chip, en); }
u32 clk_time_ms_set_i2c_speed(u32 chip, u32 value)
{ return MS_SET(I2C_SPEED, chip, value); }
u32 clk_time_ms_set_i2c_od_sel(u32 chip, u8 value)
{ return MS_SET(I2C_OD_SEL, chip, value); }
// `which` (0 or 1) picks the address row, and the address itself is not range-tested here.
u32 clk_time_ms_set_i2c_addr(u32 chip, u8 which, u8 addr)
{ return MS_SET(I2C_ADDR, chip, which, addr); }
u32 clk_time_ms_set_i2c_en(u32 chip, u8 which, u8 en)
{ return MS_SET(I2C_EN, chip, which, en); }
u32 clk_time_ms_set_i2c_los_count(u32 chip, u32 value)
{ return MS_SET(I2C_LOS_COUNT, chip, value); }
u32 clk_time_ms_set_i2c_sda_los_2mux_en(u32 chip, u8 en)
{ return MS_SET(I2C_SDA_LOS_2MUX_EN, chip, en); }
u32 clk_time_ms_set_smi_rx_freq(u32 chip, u8 value)
{ return MS_SET(SMI_RX_FREQ, chip, value); }
u32 clk_time_ms_set_smi_best_freq(u32 chip, u8 value)
{ return MS_SET(SMI_BEST_FREQ, chip, value); }
u32 clk_time_ms_set_smi_thrs_freq(u32 chip, u16 value)
{ return MS_SET(SMI_THRS_FREQ, chip, value); }
u32 clk_time_ms_set_smi_los_set_win(u32 chip, u32 value)
{ return MS_SET(SMI_LOS_SET_WIN, chip, value); }
u32 clk_time_ms_set_smi_los_clr(u32 chip, u8 cnt, u32 win)
{ return MS_SET(SMI_LOS_CLR, chip, cnt, win); }
u32 clk_time_ms_set_smi_los_2mux_en(u32 chip, u8 en)
{ return MS_SET(SMI_LOS_2MUX_EN, chip, en); }
u32 clk_time_ms_set_smi_tx_en(u32 chip, u8 en)
{ return MS_SET(SMI_TX_EN, chip, en); }
u32 clk_time_ms_set_smi_rx_en(u32 chip, u8 en)
{ return MS_SET(SMI_RX_EN, chip, en); }

u32 clk_time_ms_set_smi_send_ts_dm_id_ch(u32 chip, u16 element, u32 value)
{
	// Bits 0 and 1 are kept, bits 2 to 5 are dropped, and bits 6 to 23 move down to bits 2 to 19.
	// Example: 0x123 gives 3 | 0x10 = 0x13.
	return MS_SET(SMI_SEND_TS_DM_ID_CH, chip, element,
		      (value & 3) | ((value >> 4) & 0xFFFFC));
}

u32 clk_time_ms_set_p300_pps_jit(u32 chip, const ClkMsP300Jitter *jit)
{
	// A null jit passes zeros, but the row's record test refuses it before anything is written.
	return MS_SET_REC(P300_PPS_JIT, chip, jit, jit ? jit->distJit : 0,
			  jit ? jit->lowJit : 0, jit ? jit->highJit : 0);
}

static u32 ms_delay_pack(const ClkMsP300Delay *dly)
{
	// The sign goes to bit 30 and the low 30 bits of the value below it. Example: sign 1, value 5
	// gives 0x40000005. A null record packs 0, and the row refuses it anyway.
	return dly ? (dly->sign & 1) << 30 | (dly->value & 0x3FFFFFFF) : 0;
}

u32 clk_time_ms_set_p300_tx_delay(u32 chip, const ClkMsP300Delay *dly)
{ return MS_SET_REC(P300_TX_DELAY, chip, dly, ms_delay_pack(dly)); }
u32 clk_time_ms_set_p300_rx_delay(u32 chip, const ClkMsP300Delay *dly)
{ return MS_SET_REC(P300_RX_DELAY, chip, dly, ms_delay_pack(dly)); }

// The record is always tested, so null gives CLK_ERR_NULL after the chip test.
static u32 ms_chip_ptr(u32 line, u32 chip, const void *p)
{
	return clk_setter_chip_ptr_check(CLK_MOD_TIME_INTF_MS, line, chip, p,
					 true);
}

// Logs a nonzero result under the given line and passes it through unchanged.
static u32 ms_done(u32 ret, u32 line)
{
	if (ret)
		clk_comm_diag_log(CLK_MOD_TIME_INTF_MS, CLK_LOG_ERR, line,
				  RET_CHK_MSG, ret);
	return ret;
}

u32 clk_time_ms_get_mode_sel(u32 chip, u8 *mode)
{
	u32 value = 0;
	u32 ret;

	ret = ms_chip_ptr(__LINE__, chip, mode);
	if (ret)
		return ret;
	ret = clk_read_reg32_field(chip, 0, MS_MODE_SEL, 0, &value);
	if (ret)
		return ms_done(ret, __LINE__);
	// A read value of 4 or more is refused. *mode is written only on success.
	if (value >= 4) {
		MS_LOG("get_mode_sel data:0x%x", value);
		return CLK_ERR_FAIL;
	}
	*mode = (u8)value;
	return CLK_OK;
}

u32 clk_time_ms_get_p300_freq_data(u32 chip, u8 clk, ClkMsP300FreqData *out)
{
	u32 ret;

	ret = ms_chip_ptr(__LINE__, chip, out);
	if (ret)
		return ret;
	ret = clk_com_expr_false_exit(CLK_MOD_TIME_INTF_MS,
				      clk < ARRAY_SIZE(ms_p300_freq), clk);
	if (ret)
		return ret;
	*out = ms_p300_freq[clk];
	return CLK_OK;
}

// All six steps run even if one fails, and the results are ORed and logged once. Modes and delays
// are written before the enables, so both directions come up with the new settings.
u32 clk_time_ms_set_uart_intf_init(u32 chip, const ClkMsUartParam *p)
{
	u32 ret;

	ret = ms_chip_ptr(__LINE__, chip, p);
	if (ret)
		return ret;
	ret = clk_time_ms_set_uart_tx_mode(chip, p->txMode);
	ret |= clk_time_ms_set_uart_tx_delay(chip, p->txDelay);
	ret |= clk_time_ms_set_uart_rx_mode(chip, p->rxMode);
	ret |= clk_time_ms_set_uart_rx_delay(chip, p->rxDelay);
	ret |= clk_time_ms_set_uart_tx_en(chip, 1);
	ret |= clk_time_ms_set_uart_rx_en(chip, 1);
	return ms_done(ret, __LINE__);
}

u32 clk_time_ms_set_p300_intf_init(u32 chip, const ClkMsP300Param *p)
{
	ClkMsP300FreqData freq = { 0 };
	u32 ret;

	ret = ms_chip_ptr(__LINE__, chip, p);
	if (ret)
		return ret;
	/* a bad clock index leaves the cycles at 0, and they are written */
	ret = clk_time_ms_get_p300_freq_data(chip, p->clkIdx, &freq);
	ret |= clk_time_ms_set_p300_baud_rate(chip, freq.bautRate);
	ret |= clk_time_ms_set_p300_10us_cycle(chip, freq.cycle10us);
	ret |= clk_time_ms_set_p300_100us_cycle(chip, freq.cycle100us);
	ret |= clk_time_ms_set_p300_1s_cycle(chip, freq.cycle1s);
	ret |= clk_time_ms_set_p300_pps_jit(chip, &p->jit);
	// The transmit NPPS count is always 100. The jitter and delays point into p, so their record
	// tests cannot fail here.
	ret |= clk_time_ms_set_p300_tx_npps_num(chip, MS_P300_TX_NPPS);
	ret |= clk_time_ms_set_p300_tx_delay(chip, &p->txDly);
	ret |= clk_time_ms_set_p300_rx_delay(chip, &p->rxDly);
	ret |= clk_time_ms_set_p300_rx_npps_dly(chip, p->rxNppsDly);
	ret |= clk_time_ms_set_p300_rx_en(chip, 1);
	ret |= clk_time_ms_set_p300_tx_en(chip, 1);
	return ms_done(ret, __LINE__);
}

// Each path gets its address written before its enable, path 0 first and then path 1. The loss
// count and 2-mux enable take fixed values.
u32 clk_time_ms_set_i2c_intf_init(u32 chip, const ClkMsI2cParam *p)
{
	u32 ret;

	ret = ms_chip_ptr(__LINE__, chip, p);
	if (ret)
		return ret;
	ret = clk_time_ms_set_i2c_speed(chip, p->speed);
	ret |= clk_time_ms_set_i2c_od_sel(chip, p->odSel);
	ret |= clk_time_ms_set_i2c_addr(chip, 0, p->sendAddr);
	ret |= clk_time_ms_set_i2c_en(chip, 0, 1);
	ret |= clk_time_ms_set_i2c_addr(chip, 1, p->slaveAddr);
	ret |= clk_time_ms_set_i2c_en(chip, 1, 1);
	ret |= clk_time_ms_set_i2c_los_count(chip, MS_I2C_LOS_COUNT_VALUE);
	ret |= clk_time_ms_set_i2c_sda_los_2mux_en(chip, 1);
	return ms_done(ret, __LINE__);
}

u32 clk_time_ms_set_all_intf_init(u32 chip, u8 mode,
				  const ClkMsInitParam *rec)
{
	u32 ret;

	ret = ms_chip_ptr(__LINE__, chip, rec);
	if (ret)
		return ret;
	// The mode is written first, and its failure ends the call before any interface is touched.
	// The mode setter refuses 4 and above, so the default case takes every other accepted mode
	// that is not SMI, I2C or UART.
	ret = clk_time_ms_set_mode_sel(chip, mode);
	if (ret)
		return ms_done(ret, __LINE__);
	switch (mode) {
	case CLK_MS_MODE_SMI:
		ret = clk_time_ms_set_smi_intf_init(chip, rec,
						    CLK_MS_SMI_ENTRIES);
		break;
	case CLK_MS_MODE_I2C:
		ret = clk_time_ms_set_i2c_intf_init(chip, &rec->i2c);
		break;
	case CLK_MS_MODE_UART:
		ret = clk_time_ms_set_uart_intf_init(chip, &rec->uart);
		break;
	default:
		ret = clk_time_ms_set_p300_intf_init(chip, &rec->p300);
		break;
	}
	// A failure inside an interface init is logged there and again here, under this line.
	return ms_done(ret, __LINE__);
}

/* ---- SMI ---- */

/*
 * Sign-magnitude addition (bit 31 the sign).  Same signs add the
 * magnitudes under the delta's sign without saturation, as the chip's
 * firmware expects; equal magnitudes of opposite sign give 0 with the
 * delta's sign.
 */
u32 CalcCiComp(u32 value, u32 delta)
{
	// Examples: 5 + 3 = 8. -5 (0x80000005) + 3 gives magnitudes 5 > 3, so 2 with value's sign,
	// 0x80000002. 3 + (-5) gives 0x80000002 from the delta's sign.
	u32 a = value & MS_CI_MAGNITUDE, b = delta & MS_CI_MAGNITUDE;

	if (!((value ^ delta) & MS_CI_SIGN))
		return delta + a;
	if (a > b)
		return (a - b) | (value & MS_CI_SIGN);
	return (b - a) | (delta & MS_CI_SIGN);
}

u32 clk_time_ms_smi_cci_comp_pre(u32 value)
{
	u32 r;

	// The board delta is applied only when changeFlag is exactly 1. Otherwise the value passes
	// unchanged and nothing is traced.
	if (g_stKv6409V2MsIntfData.changeFlag != 1)
		return value;
	r = CalcCiComp(value, g_stKv6409V2MsIntfData.cciDelta);
	CKV2_TRACE("msCci 0x%x->0x%x.", value, r);
	return r;
}

u32 clk_time_ms_smi_sci_comp_pre(u32 value)
{
	u32 r;

	if (g_stKv6409V2MsIntfData.changeFlag != 1)
		return value;
	r = CalcCiComp(value, g_stKv6409V2MsIntfData.sciDelta);
	CKV2_TRACE("msSci 0x%x->0x%x.", value, r);
	return r;
}

u32 clk_ci_comp_pack(const ClkCiComp *c)
{
	// The sign goes to bit 31, 24 integer bits to bits 7 to 30, and 7 fraction bits to bits 0 to
	// 6. Example: sign 0, integer 2, fraction 64 gives 0x140.
	return (u32)(c->sign & 1) << 31 | (c->integer & 0xFFFFFF) << 7 |
	       (c->fraction & 0x7F);
}

u32 clk_time_ms_set_smi_cci_comp(u32 chip, const ClkCiComp *comp)
{
	// The record is tested here because it is packed before the setter runs, and the setter row
	// has no record test.
	u32 ret = ms_chip_ptr(__LINE__, chip, comp);

	if (ret)
		return ret;
	return MS_SET(SMI_CCI_COMP, chip,
		      clk_time_ms_smi_cci_comp_pre(clk_ci_comp_pack(comp)));
}

u32 clk_time_ms_set_smi_sci_comp(u32 chip, const ClkCiComp *comp)
{
	u32 ret = ms_chip_ptr(__LINE__, chip, comp);

	if (ret)
		return ret;
	return MS_SET(SMI_SCI_COMP, chip,
		      clk_time_ms_smi_sci_comp_pre(clk_ci_comp_pack(comp)));
}

u32 clk_time_ms_set_smi_ci_send_en(u32 chip, u8 which, u8 bit, u8 en)
{
	static const u32 rows[2] = { 0x48000C2, 0x48000C3 };
	// The two numbers are this line and the next, so a failure on path 1 logs under a different
	// line than one on path 0.
	static const u16 lines[2] = { __LINE__, __LINE__ + 1 };
	u32 value = 0;
	u32 ret;

	// Chip, which, bit and en are tested in that order. Each later test runs only if every earlier
	// one passed, so one failure is reported.
	ret = clk_setter_chip_ptr_check(CLK_MOD_TIME_INTF_MS, __LINE__, chip,
					NULL, false);
	if (!ret)
		ret = clk_com_expr_chk(CLK_MOD_TIME_INTF_MS, which < 2,
				       CLK_ERR_PARA, which);
	if (!ret)
		ret = clk_com_expr_chk(CLK_MOD_TIME_INTF_MS, bit < 4,
				       CLK_ERR_PARA, bit);
	if (!ret)
		ret = clk_com_expr_chk(CLK_MOD_TIME_INTF_MS, en < 2,
				       CLK_ERR_PARA, en);
	if (ret)
		return ret;
	/* the read's own result is not part of the outcome: a failed read
	 * starts from 0 */
	if (clk_read_reg32_field(chip, 0, rows[which], 0, &value))
		value = 0;
	if (en)
		value |= 1u << bit;
	else
		value &= ~(1u << bit);
	ret = clk_write_reg32_field(chip, 0, rows[which], 0, value);
	return ms_done(ret, lines[which]);
}

u32 clk_time_ms_get_smi_freq_data(u32 chip, u8 sel, ClkMsSmiFreqData *out)
{
	u32 ret;

	ret = ms_chip_ptr(__LINE__, chip, out);
	if (ret)
		return ret;
	ret = clk_com_expr_chk(CLK_MOD_TIME_INTF_MS,
			       sel < ARRAY_SIZE(ms_smi_freq), CLK_ERR_PARA, sel);
	if (ret)
		return ret;
	*out = ms_smi_freq[sel];
	return CLK_OK;
}

u32 clk_time_ms_get_smi_int_status(u32 chip, u8 index, u32 *out)
{
	u32 ret, id;

	ret = ms_chip_ptr(__LINE__, chip, out);
	if (ret)
		return ret;
	ret = clk_com_expr_false_exit(CLK_MOD_TIME_INTF_MS,
				      index < CLK_MS_SMI_INT_STATUSES, index);
	if (ret)
		return ret;
	id = ms_smi_int_status[index].id;
	// The clear is written even when the read failed, and both results are ORed.
	ret = clk_read_reg32_field(chip, 0, id, 0, out);
	/* write-1-to-clear: all ones of the field */
	ret |= clk_write_reg32_field(chip, 0, id, 0,
				     ms_smi_int_status[index].index ? 1 : 0x7FFF);
	return ms_done(ret, __LINE__);
}

/* The entry that supplies the compensation values: the last one marked. */
static const ClkMsSmiEntry *smi_comp_entry(const ClkMsInitParam *rec,
					   u32 entry_count)
{
	const ClkMsSmiEntry *found = NULL;
	u32 i;

	// The search does not stop at the first match, so with entries 0 and 2 marked, entry 2 is
	// used. With no match or entry_count 0 the result is null.
	for (i = 0; i < entry_count; i++)
		if (rec->smi[i].id == CLK_MS_SMI_COMP_ID)
			found = &rec->smi[i];
	return found;
}

// Runs four stages: frequencies, loss supervision, domain ids with compensation, then enables and
// status. Within a stage every step runs and the results are ORed. A failing stage ends the init
// with a log under its own line.
u32 clk_time_ms_set_smi_intf_init(u32 chip, const ClkMsInitParam *rec,
				  u32 entry_count)
{
	// All fields are zero. Without a marked entry both compensation values are zero and the
	// frequency selection stays 0.
	static const ClkCiComp zero;
	const ClkMsSmiEntry *entry;
	const ClkCiComp *cci = &zero, *sci = &zero;
	ClkMsSmiFreqData freq = { 0 };
	u32 freq_sel = 0, dropped;
	u32 ret, i;

	ret = ms_chip_ptr(__LINE__, chip, rec);
	if (ret)
		return ret;
	/* the record holds three entries: read nothing beyond it */
	ret = clk_com_expr_chk(CLK_MOD_TIME_INTF_MS,
			       entry_count <= CLK_MS_SMI_ENTRIES, CLK_ERR_PARA,
			       entry_count);
	if (ret)
		return ret;
	entry = smi_comp_entry(rec, entry_count);
	if (entry) {
		cci = &entry->cci;
		sci = &entry->sci;
		freq_sel = entry->freqSel;
	}

	/* the frequency set; a selection of 2 or more gives 3 */
	ret = clk_com_expr_chk(CLK_MOD_TIME_INTF_MS,
			       freq_sel < ARRAY_SIZE(ms_smi_freq), CLK_ERR_PARA,
			       freq_sel);
	// When the selection is refused, freq stays all zero and the three fields are still written as
	// zero before the stage fails.
	if (!ret)
		ret = clk_time_ms_get_smi_freq_data(chip, (u8)freq_sel, &freq);
	ret |= clk_time_ms_set_smi_rx_freq(chip, freq.rxFreq);
	ret |= clk_time_ms_set_smi_best_freq(chip, freq.bestFreq);
	ret |= clk_time_ms_set_smi_thrs_freq(chip, freq.thrs);
	if (ret)
		return ms_done(ret, __LINE__);

	/* loss-of-signal supervision */
	ret = clk_time_ms_set_smi_los_set_win(chip, MS_SMI_LOS_WIN);
	ret |= clk_time_ms_set_smi_los_clr(chip, MS_SMI_LOS_CLR_CNT,
					   MS_SMI_LOS_WIN);
	// The I2C loss count and SDA 2-mux enable get the same values clk_time_ms_set_i2c_intf_init
	// writes.
	ret |= clk_time_ms_set_i2c_los_count(chip, MS_I2C_LOS_COUNT_VALUE);
	ret |= clk_time_ms_set_smi_los_2mux_en(chip, 1);
	ret |= clk_time_ms_set_i2c_sda_los_2mux_en(chip, 1);
	if (ret)
		return ms_done(ret, __LINE__);

	/* domain ids and the compensation values */
	ret = 0;
	// Every domain-id element is written with 0.
	for (i = 0; i < CLK_MS_SMI_DM_ID_ELEMENTS; i++)
		ret |= clk_time_ms_set_smi_send_ts_dm_id_ch(chip, (u16)i, 0);
	ret |= clk_time_ms_set_smi_cci_comp(chip, cci);
	ret |= clk_time_ms_set_smi_sci_comp(chip, sci);
	if (ret)
		return ms_done(ret, __LINE__);

	/* send enables, the link, and a clear MFAS status to start from */
	ret = 0;
	// Bits 0 to 3 are enabled on both send rows, the first row's bit before the second's.
	for (i = 0; i < 4; i++) {
		ret |= clk_time_ms_set_smi_ci_send_en(chip, 0, (u8)i, 1);
		ret |= clk_time_ms_set_smi_ci_send_en(chip, 1, (u8)i, 1);
	}
	ret |= clk_time_ms_set_smi_tx_en(chip, 1);
	ret |= clk_time_ms_set_smi_rx_en(chip, 1);
	// Reading the MFAS status also clears it. The read value goes to `dropped` and is not used.
	ret |= clk_time_ms_get_smi_int_status(chip, CLK_MS_SMI_INT_MFAS,
					      &dropped);
	if (ret)
		return ms_done(ret, __LINE__);
	return CLK_OK;
}
