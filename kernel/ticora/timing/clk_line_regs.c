// SPDX-License-Identifier: GPL-2.0
/*
 * Register operations of the line block: the field setters are rows over
 * the generic field setter, the bit enables one read-modify-write, and the
 * getters one checked read each.
 */
#include <linux/build_bug.h>
#include <linux/kernel.h>

#include "clk_comm.h"
#include "clk_field_setter.h"
#include "clk_line.h"
#include "clk_regdb.h"

// Fails the build if either record changes size, so a layout edit to the snapshot record or the
// compensation value shows up here first.
static_assert(sizeof(ClkP300SnapData) == 12, "snapshot record");
static_assert(sizeof(ClkCiComp) == 8, "compensation value");

// __LINE__ expands where the macro is used, so each log names the calling line; every message is
// logged at error level under the line module.
#define LINE_LOG(fmt, ...) \
	clk_comm_diag_log(CLK_MOD_TIME_INTF_LINE, CLK_LOG_ERR, __LINE__, fmt, \
			  ##__VA_ARGS__)
// The text line_done logs for any nonzero result, with the result code.
#define RET_CHK_MSG "\r\nCLK_COM_RET_CHK check failed, ret=0x%x"

/* Fields of the LINE module (the first of a group where one per channel). */
#define F_LINE_MODE		0x3C00086
#define F_SEND_MODE		0x3C00088
// Some fields are one per channel and are addressed as base plus channel:
// clk_time_line_get_rec_mode reads F_REC_MODE + chan, and the multi-address, subframe and
// length-info fields are used the same way.
#define F_REC_MODE		0x3C00090
#define F_CHN_MODE_SEL		0x3C00098
#define F_SCI_DM_EN		0x3C000A0
#define F_CCI_DM_EN		0x3C000A8
#define F_SEND_M_DM_ID		0x3C000B0
#define F_SEND_N_DM_ID		0x3C000B1
#define F_I2C_CHN_EN		0x3C000B3
#define F_SIG_MULTI_SEL		0x3C000B5
#define F_I2C_SIG_ADDR		0x3C000B7	/* 4 a register */
#define F_I2C_SIG_COMP		0x3C000C0
#define F_I2C_MUL_ADDR		0x3C000C2
#define F_I2C_MULTI_COMP	0x3C000C7	/* one a register */
#define F_I2C_ADDR_SEL		0x3C000CF	/* 2 a register */
#define F_I2C_RD_SUBFRM		0x3C000D5
#define F_I2C_OD_SEL		0x3C000F5
#define F_I2C_MAST_CTRL_EN	0x3C000F9
#define F_I2C_NOD_NACK		0x3C000FA
#define F_I2C_SPEED		0x3C000FC	/* 4 a register */
#define F_MODU5M_CHN_EN		0x3C00120
#define F_MODU_5M8K_THRS	0x3C00122
#define F_MODU_5M8K_N		0x3C00123
#define F_MODU_5M8K_IND		0x3C00125
#define F_MODU_5M8K_HIS		0x3C00127
#define F_MODU_LOW_LIMIT	0x3C00129
#define F_MODU_HIGH_LIMIT	0x3C0012A
#define F_MODU_LOW_LEVEL	0x3C0012C
#define F_MODU_HIGH_LEVEL	0x3C0012D
#define F_MODU_BIGVLD		0x3C0012F
#define F_MODU_LOS_SET_WIN	0x3C00133
#define F_MODU_LOS_CLR_WIN	0x3C00135
#define F_MODU_LOS_CLR_CNT	0x3C00136
#define F_MODU_CORT3_HIS	0x3C00138
#define F_MODU_BIGERR_HIS	0x3C00139
#define F_MODU_DATA_EQUAL_HIS	0x3C0013A
#define F_MODU_HIGH_ERR_CNT	0x3C0013C
#define F_MODU_LOW_ERR_CNT	0x3C0013E
#define F_MODU_MID_ERR_CNT	0x3C00140
#define F_MODU_CRC_ERR_CNT	0x3C00142
#define F_P300_TX_EN		0x3C00144
#define F_P300_V1_CRC_EN	0x3C00145
#define F_P300_TOD_MOD		0x3C00146
#define F_P300_N		0x3C00147
#define F_P300_BAUD_RATE	0x3C00148
#define F_P300_PT_SEL		0x3C00149
#define F_P300_TX_DELAY		0x3C0014B
#define F_P300_SNAP_N		0x3C0014D
#define F_P300_SNAP_EN		0x3C0014F
#define F_P300_SNAP_H		0x3C00151
#define F_P300_SNAP_M		0x3C00153
#define F_P300_SNAP_L		0x3C00155
#define F_SMI_CHN_EN		0x3C00157
#define F_SMI_FREQ		0x3C00159
#define F_SMI_BEST		0x3C0015A
#define F_SMI_THRS		0x3C0015B
#define F_SMI_LOS_SET_WIN	0x3C0015D
#define F_SMI_LOS_CLR_WIN	0x3C0015F
#define F_SMI_LOS_CLR_CNT	0x3C00160
#define F_SMI_SEND_DM_ID	0x3C00162
#define F_SMI_REC_DM_ID_HIS	0x3C00164
#define F_SMI_REC_DM_ID		0x3C00166	/* one a register */
#define F_M38_CHN_EN		0x3C001C8
#define F_M38_LOW_LIMIT		0x3C001CA
#define F_M38_HIGH_LIMIT	0x3C001CB
#define F_M38_LOW_LEVEL		0x3C001CC
#define F_M38_HIGH_LEVEL	0x3C001CD
#define F_M38_SCI_ID		0x3C001CF	/* 2 a register */
#define F_M38_CCI_ID		0x3C001D5	/* 2 a register */
#define F_M38_LOS_SET_WIN	0x3C001DD
#define F_M38_LOS_CLR_WIN	0x3C001DF
#define F_M38_LOS_CLR_CNT	0x3C001E0
#define F_M38_HIGH_ERR_CNT	0x3C001E2
#define F_M38_LOW_ERR_CNT	0x3C001E4
#define F_M38_MID_ERR_CNT	0x3C001E6
#define F_M38_CRC_ERR_CNT	0x3C001E8
#define F_M38_LEN_ERR_INFO	0x3C001EA
#define F_M38_DEMODU_EN		0x3C001ED
#define F_M38_DET_WIN		0x3C001EF
#define F_P300_TX_IDLE		0x3C0021A
#define F_SCI_COMP		0x3C00212

// 0xFFF sets the 12 low bits, one for each bit the history getter may test (bit <
// SMI_DM_ID_ELEMENTS), and is written back to clear the element after a read.
#define SMI_REC_DM_ID_CLEAR	0xFFF
#define SMI_DM_ID_ELEMENTS	12

// Row numbers of line_setters; LINE_SETTERS is both the count and the table size, so a new row
// goes before it.
enum {
	LINE_MODE, SEND_MODE, REC_MODE, CHN_MODE_SEL, SCI_DM_EN, CCI_DM_EN,
	I2C_SPEED, I2C_SIG_ADDR, I2C_SIG_COMP, I2C_MULTI_COMP, I2C_SCI_COMP,
	I2C_RD_ADDR_SEL, I2C_NPPS_DOMAIN, I2C_MPPS_DOMAIN, I2C_OD_EN,
	I2C_NOD_NACK, I2C_MAST_CTRL,
	SMI_RCV_FREQ, SMI_BEST_SAMP, SMI_THRS, SMI_LOS_WIN, SMI_LOS_CLR,
	SMI_SEND_DM_ID,
	M5_8K_PERIOD, M5_8K_THRS, M5_LIMIT, M5_BIGVLD, M5_LOS_WIN, M5_LOS_CLR,
	M38_LIMIT, M38_SCI_ID, M38_CCI_ID, M38_LOS_WIN, M38_LOS_CLR,
	M38_DET_WIN,
	P300_TX_EN, P300_V1_CRC, P300_TOD_MOD, P300_TX_NUM, P300_BAUD,
	P300_PT_SEL, P300_TX_DELAY, P300_SNAP_EN, P300_SNAP_NUM, P300_IDLE,
	LINE_SETTERS
};

// Every row carries CLK_SETTER_CHIP and the line module; nchk and nwr give how many entries of
// .check and .write are used.
#define ROW(fl, nchk, nwr) .line = __LINE__, \
			.module = CLK_MOD_TIME_INTF_LINE, \
			.flags = CLK_SETTER_CHIP | (fl), .checks = (nchk), \
			.writes = (nwr)
/* A value without a test of its own (the field width still holds). */
#define ONE(id)		{ ROW(0, 0, 1), .write = { CLK_WR(id, 0) } }
// Argument 0 must be below lim and is then written to the field, so BELOW(id, 2) takes only 0 or
// 1.
#define BELOW(id, lim)	{ ROW(0, 1, 1), .check = { CLK_CHK(0, lim) }, \
			  .write = { CLK_WR(id, 0) } }
/* Two fields of one argument each, written in the order given. */
#define TWO(id0, a0, id1, a1) { ROW(0, 0, 2), \
			  .write = { CLK_WR(id0, a0), CLK_WR(id1, a1) } }
/* Argument 1 to element `arg 0` (below lim) of an array field. */
#define ELEM(id, lim, fl) { ROW(CLK_SETTER_ELEMENT | (fl), 1, 1), \
			  .check = { CLK_CHK(0, lim) }, \
			  .write = { CLK_WR(id, 1) } }
/* One field of a group, chosen by argument `s`. */
#define PICK(s, st, pr)	.sel = (s), .step = (st), .per = (pr)

// In CLK_CHK and CLK_WR the first number is a position in the argument array that LINE_SET builds.
// For example, SEND_MODE checks argument 0 against the channel count and argument 1 against 5,
// then writes argument 2.
static const ClkFieldSetter line_setters[LINE_SETTERS] = {
	[LINE_MODE] = ONE(F_LINE_MODE),
	/* {channel, mode, written value} */
	[SEND_MODE] = { ROW(CLK_SETTER_FIELD, 2, 1), PICK(0, 1, 0),
		.msg = "\r\nWrite reg failed, ret=0x%x",
		.check = { CLK_CHK(0, CLK_LINE_CHANNELS), CLK_CHK(1, 5) },
		.write = { CLK_WR(F_SEND_MODE, 2) } },
	/* {channel, mode, the channel's mode limit} */
	[REC_MODE] = { ROW(CLK_SETTER_FIELD, 2, 1), PICK(0, 1, 0),
		.check = { CLK_CHK(0, CLK_LINE_CHANNELS), CLK_CHK_BELOW(1, 2) },
		.write = { CLK_WR(F_REC_MODE, 1) } },
	[CHN_MODE_SEL] = { ROW(CLK_SETTER_FIELD, 1, 1), PICK(0, 1, 0),
		.check = { CLK_CHK(0, CLK_LINE_CHANNELS) },
		.write = { CLK_WR(F_CHN_MODE_SEL, 1) } },
	/* {channel, mask, channel limit, hardware channel} */
	[SCI_DM_EN] = { ROW(CLK_SETTER_FIELD, 2, 1), PICK(3, 1, 0),
		.check = { CLK_CHK_BELOW(0, 2), CLK_CHK(1, 16) },
		.write = { CLK_WR(F_SCI_DM_EN, 1) } },
	[CCI_DM_EN] = { ROW(CLK_SETTER_FIELD, 2, 1), PICK(3, 1, 0),
		.check = { CLK_CHK_BELOW(0, 2), CLK_CHK(1, 16) },
		.write = { CLK_WR(F_CCI_DM_EN, 1) } },
	/* {multi, channel, speed, channel limit, hardware channel} */
	[I2C_SPEED] = { ROW(CLK_SETTER_FIELD, 2, 1), PICK(4, 1, 4),
		.check = { CLK_CHK(0, 2), CLK_CHK_BELOW(1, 3) },
		.write = { CLK_WR(F_I2C_SPEED, 2) } },
	/* {channel, flag, address with the flag} */
	[I2C_SIG_ADDR] = { ROW(CLK_SETTER_FIELD, 2, 1), PICK(0, 1, 4),
		.check = { CLK_CHK(0, CLK_LINE_CHANNELS), CLK_CHK(1, 2) },
		.write = { CLK_WR(F_I2C_SIG_ADDR, 2) } },
	/* {channel, packed value}; the record before the channel */
	[I2C_SIG_COMP] = ELEM(F_I2C_SIG_COMP, CLK_LINE_CHANNELS,
			      CLK_SETTER_PTR),
	/* {multi channel, index, packed value} */
	[I2C_MULTI_COMP] = { ROW(CLK_SETTER_PTR | CLK_SETTER_FIELD |
				 CLK_SETTER_ELEMENT, 2, 1), PICK(0, 2, 0),
		.elem = 1,
		.check = { CLK_CHK(0, CLK_LINE_MULTI_CHANNELS),
			   CLK_CHK(1, CLK_LINE_MULTI_ADDRS) },
		.write = { CLK_WR(F_I2C_MULTI_COMP, 2) } },
	[I2C_SCI_COMP] = ELEM(F_SCI_COMP, CLK_LINE_CHANNELS, CLK_SETTER_PTR),
	/* {multi channel, index, 1 << index} */
	[I2C_RD_ADDR_SEL] = { ROW(CLK_SETTER_FIELD, 2, 1), PICK(0, 1, 2),
		.check = { CLK_CHK(0, CLK_LINE_MULTI_CHANNELS),
			   CLK_CHK(1, CLK_LINE_MULTI_ADDRS) },
		.write = { CLK_WR(F_I2C_ADDR_SEL, 2) } },
	[I2C_NPPS_DOMAIN] = ELEM(F_SEND_N_DM_ID, 4, 0),
	[I2C_MPPS_DOMAIN] = ELEM(F_SEND_M_DM_ID, 4, 0),
	[I2C_OD_EN] = BELOW(F_I2C_OD_SEL, 2),
	[I2C_NOD_NACK] = BELOW(F_I2C_NOD_NACK, 2),
	[I2C_MAST_CTRL] = BELOW(F_I2C_MAST_CTRL_EN, 2),

	[SMI_RCV_FREQ] = ELEM(F_SMI_FREQ, CLK_LINE_CHANNELS, 0),
	[SMI_BEST_SAMP] = ELEM(F_SMI_BEST, CLK_LINE_CHANNELS, 0),
	[SMI_THRS] = ELEM(F_SMI_THRS, CLK_LINE_CHANNELS, 0),
	[SMI_LOS_WIN] = ONE(F_SMI_LOS_SET_WIN),
	/* {count, window} */
	[SMI_LOS_CLR] = TWO(F_SMI_LOS_CLR_CNT, 0, F_SMI_LOS_CLR_WIN, 1),
	[SMI_SEND_DM_ID] = ELEM(F_SMI_SEND_DM_ID, SMI_DM_ID_ELEMENTS, 0),

	[M5_8K_PERIOD] = ONE(F_MODU_5M8K_N),
	[M5_8K_THRS] = ONE(F_MODU_5M8K_THRS),
	/* {high, low}: the low limit first */
	[M5_LIMIT] = TWO(F_MODU_LOW_LIMIT, 1, F_MODU_HIGH_LIMIT, 0),
	[M5_BIGVLD] = ONE(F_MODU_BIGVLD),
	[M5_LOS_WIN] = ONE(F_MODU_LOS_SET_WIN),
	[M5_LOS_CLR] = TWO(F_MODU_LOS_CLR_CNT, 0, F_MODU_LOS_CLR_WIN, 1),

	[M38_LIMIT] = TWO(F_M38_LOW_LIMIT, 1, F_M38_HIGH_LIMIT, 0),
	/* {index, id} */
	[M38_SCI_ID] = { ROW(CLK_SETTER_FIELD, 1, 1), PICK(0, 1, 2),
		.check = { CLK_CHK(0, 4) },
		.write = { CLK_WR(F_M38_SCI_ID, 1) } },
	[M38_CCI_ID] = { ROW(CLK_SETTER_FIELD, 1, 1), PICK(0, 1, 2),
		.check = { CLK_CHK(0, 4) },
		.write = { CLK_WR(F_M38_CCI_ID, 1) } },
	[M38_LOS_WIN] = ONE(F_M38_LOS_SET_WIN),
	[M38_LOS_CLR] = TWO(F_M38_LOS_CLR_CNT, 0, F_M38_LOS_CLR_WIN, 1),
	[M38_DET_WIN] = ONE(F_M38_DET_WIN),

	[P300_TX_EN] = BELOW(F_P300_TX_EN, 2),
	[P300_V1_CRC] = BELOW(F_P300_V1_CRC_EN, 2),
	[P300_TOD_MOD] = ONE(F_P300_TOD_MOD),
	[P300_TX_NUM] = ONE(F_P300_N),
	[P300_BAUD] = ONE(F_P300_BAUD_RATE),
	[P300_PT_SEL] = ONE(F_P300_PT_SEL),
	[P300_TX_DELAY] = ONE(F_P300_TX_DELAY),
	[P300_SNAP_EN] = BELOW(F_P300_SNAP_EN, 2),
	[P300_SNAP_NUM] = ONE(F_P300_SNAP_N),
	[P300_IDLE] = ONE(F_P300_TX_IDLE),
};

// The compound literal puts the arguments in call order, so a row's argument indexes refer to that
// order. LINE_SET_REC also hands the record pointer to the runner.
#define LINE_SET(row, chip, ...) \
	clk_field_setter_run(&line_setters[row], chip, NULL, \
			     (const u32[]){ __VA_ARGS__ })
#define LINE_SET_REC(row, chip, rec, ...) \
	clk_field_setter_run(&line_setters[row], chip, rec, \
			     (const u32[]){ __VA_ARGS__ })

/* Multi-address channel k is hardware channel 2k. */
static u32 hw_chan(u8 multi, u8 chan)
{
	// Any multi other than 1 counts as single mode. For example, multi 1 and chan 3 give hardware
	// channel 6, and multi 0 and chan 3 give 3.
	return multi == 1 ? 2u * chan : chan;
}

static u32 chan_limit(u8 multi)
{
	// Channel limit used by the checks, chosen with the same multi == 1 test as hw_chan.
	return multi == 1 ? CLK_LINE_MULTI_CHANNELS : CLK_LINE_CHANNELS;
}

/* Highest receive mode + 1 of each channel. */
static const u8 rec_mode_limit[CLK_LINE_CHANNELS] = { 4, 4, 3, 3, 3, 3, 2 };

// The row has no check, so any nonzero mode writes 3 and zero writes 0.
u32 clk_time_line_set_line_mode(u32 chip, u8 mode)
{ return LINE_SET(LINE_MODE, chip, mode ? 3 : 0); }

u32 clk_time_line_set_send_mode(u32 chip, u8 chan, u8 mode)
{
	// Only the written value is remapped: the row still checks the caller's raw mode against 5,
	// while CLK_LINE_SEND_SMI_F2 is written as CLK_LINE_SEND_SMI.
	u32 value = mode == CLK_LINE_SEND_SMI_F2 ? CLK_LINE_SEND_SMI : mode;

	return LINE_SET(SEND_MODE, chip, chan, mode, value);
}

u32 clk_time_line_set_rec_mode(u32 chip, u8 chan, u8 mode)
{
	// The channel's mode limit travels as argument 2 for the row to check the mode against. An
	// out-of-range channel passes 0 instead of indexing past rec_mode_limit, and the row's channel
	// check then rejects it. For example, the last entry allows only modes 0 and 1.
	return LINE_SET(REC_MODE, chip, chan, mode,
			chan < CLK_LINE_CHANNELS ? rec_mode_limit[chan] : 0);
}

u32 clk_time_line_set_chn_mode_sel(u32 chip, u8 chan, u8 value)
{ return LINE_SET(CHN_MODE_SEL, chip, chan, value); }
// The row checks chan against the limit for multi and mask below 16, and picks the field by the
// hardware channel. For example, multi 1 and chan 2 pick the field of hardware channel 4.
u32 clk_time_line_set_send_sci_dm_en(u32 chip, u8 multi, u8 chan, u8 mask)
{ return LINE_SET(SCI_DM_EN, chip, chan, mask, chan_limit(multi),
		  hw_chan(multi, chan)); }
u32 clk_time_line_set_send_cci_dm_en(u32 chip, u8 multi, u8 chan, u8 mask)
{ return LINE_SET(CCI_DM_EN, chip, chan, mask, chan_limit(multi),
		  hw_chan(multi, chan)); }
// Argument order is multi, channel, speed, limit, hardware channel. The row refuses multi above 1
// and a channel at or over the limit for that mode.
u32 clk_time_line_set_i2c_speed(u32 chip, u8 multi, u8 chan, u8 speed)
{ return LINE_SET(I2C_SPEED, chip, multi, chan, speed, chan_limit(multi),
		  hw_chan(multi, chan)); }
u32 clk_time_line_set_i2c_sig_addr(u32 chip, u8 chan, u8 addr, u8 flag)
{ return LINE_SET(I2C_SIG_ADDR, chip, chan, flag, addr | (u32)flag << 7); }
u32 clk_time_line_set_i2c_sig_comp(u32 chip, u8 chan, const ClkCiComp *comp)
{ return LINE_SET_REC(I2C_SIG_COMP, chip, comp, chan,
		      comp ? clk_ci_comp_pack(comp) : 0); }
u32 clk_time_line_set_i2c_multi_comp(u32 chip, u8 mchan, u8 index,
				     const ClkCiComp *comp)
{ return LINE_SET_REC(I2C_MULTI_COMP, chip, comp, mchan, index,
		      comp ? clk_ci_comp_pack(comp) : 0); }
u32 clk_time_line_set_i2c_sci_comp(u32 chip, u8 chan, const ClkCiComp *comp)
{ return LINE_SET_REC(I2C_SCI_COMP, chip, comp, chan,
		      comp ? clk_ci_comp_pack(comp) : 0); }
u32 clk_time_line_set_i2c_rd_addr_sel(u32 chip, u8 mchan, u8 index)
{ return LINE_SET(I2C_RD_ADDR_SEL, chip, mchan, index,
		  index < CLK_LINE_MULTI_ADDRS ? 1u << index : 0); }
// The element must be below 4; the id is written to that element of the n-domain field.
u32 clk_time_line_set_i2c_send_npps_domain(u32 chip, u8 element, u16 id)
{ return LINE_SET(I2C_NPPS_DOMAIN, chip, element, id); }
u32 clk_time_line_set_i2c_send_mpps_domain(u32 chip, u8 element, u16 id)
{ return LINE_SET(I2C_MPPS_DOMAIN, chip, element, id); }
u32 clk_time_line_set_i2c_od_en(u32 chip, u8 en)
{ return LINE_SET(I2C_OD_EN, chip, en); }
u32 clk_time_line_set_i2c_nod_nack_mode(u32 chip, u8 en)
{ return LINE_SET(I2C_NOD_NACK, chip, en); }
u32 clk_time_line_set_i2c_mast_ctrl_en(u32 chip, u8 en)
{ return LINE_SET(I2C_MAST_CTRL, chip, en); }

u32 clk_time_line_set_smi_rcv_freq(u32 chip, u8 chan, u8 value)
{ return LINE_SET(SMI_RCV_FREQ, chip, chan, value); }
u32 clk_time_line_set_smi_best_samp(u32 chip, u8 chan, u8 value)
{ return LINE_SET(SMI_BEST_SAMP, chip, chan, value); }
u32 clk_time_line_set_smi_thrs(u32 chip, u8 chan, u16 value)
{ return LINE_SET(SMI_THRS, chip, chan, value); }
u32 clk_time_line_set_smi_los_win(u32 chip, u32 window)
{ return LINE_SET(SMI_LOS_WIN, chip, window); }
u32 clk_time_line_set_smi_los_clr(u32 chip, u8 count, u32 window)
{ return LINE_SET(SMI_LOS_CLR, chip, count, window); }

/* Bits 0-1 of the id stay, bits 6-23 move down to bits 2-19. */
u32 clk_time_line_set_smi_send_ts_dm_id(u32 chip, u8 element, u32 id)
{ return LINE_SET(SMI_SEND_DM_ID, chip, element,
		  (id & 3) | ((id >> 4) & 0xFFFFC)); }

u32 clk_time_line_set_modu_5m_8k_period(u32 chip, u8 value)
{ return LINE_SET(M5_8K_PERIOD, chip, value); }
u32 clk_time_line_set_modu_5m_8k_thrs(u32 chip, u16 value)
{ return LINE_SET(M5_8K_THRS, chip, value); }
u32 clk_time_line_set_modu_5m_limit(u32 chip, u8 high, u8 low)
{ return LINE_SET(M5_LIMIT, chip, high, low); }
u32 clk_time_line_set_modu_5m_bigvld(u32 chip, u16 value)
{ return LINE_SET(M5_BIGVLD, chip, value); }
u32 clk_time_line_set_modu_5m_los_win(u32 chip, u32 window)
{ return LINE_SET(M5_LOS_WIN, chip, window); }
u32 clk_time_line_set_modu_5m_los_clr(u32 chip, u8 count, u32 window)
{ return LINE_SET(M5_LOS_CLR, chip, count, window); }

u32 clk_time_line_set_modu_38m_limit(u32 chip, u8 high, u8 low)
{ return LINE_SET(M38_LIMIT, chip, high, low); }
u32 clk_time_line_set_modu_38m_npps_sci_id(u32 chip, u8 index, u16 id)
{ return LINE_SET(M38_SCI_ID, chip, index, id); }
u32 clk_time_line_set_modu_38m_mpps_cci_id(u32 chip, u8 index, u16 id)
{ return LINE_SET(M38_CCI_ID, chip, index, id); }
u32 clk_time_line_set_modu_38m_los_win(u32 chip, u32 window)
{ return LINE_SET(M38_LOS_WIN, chip, window); }
u32 clk_time_line_set_modu_38m_los_clr(u32 chip, u8 count, u32 window)
{ return LINE_SET(M38_LOS_CLR, chip, count, window); }
u32 clk_time_line_set_demodu_38m_npps_det_win(u32 chip, u32 window)
{ return LINE_SET(M38_DET_WIN, chip, window); }

u32 clk_time_line_set_p300_tx_en(u32 chip, u8 en)
{ return LINE_SET(P300_TX_EN, chip, en); }
u32 clk_time_line_set_p300_v1_crc_en(u32 chip, u8 en)
{ return LINE_SET(P300_V1_CRC, chip, en); }
u32 clk_time_line_set_p300_tod_mod(u32 chip, u8 value)
{ return LINE_SET(P300_TOD_MOD, chip, value); }
u32 clk_time_line_set_p300_tx_num(u32 chip, u8 value)
{ return LINE_SET(P300_TX_NUM, chip, value); }
u32 clk_time_line_set_p300_baud_rate(u32 chip, u16 value)
{ return LINE_SET(P300_BAUD, chip, value); }
u32 clk_time_line_set_p300_pt_sel(u32 chip, u8 value)
{ return LINE_SET(P300_PT_SEL, chip, value); }
/* A sign above 1 lands above the field and is refused by the register
 * layer. */
u32 clk_time_line_set_p300_tx_delay(u32 chip, u32 sign, u32 magnitude)
{ return LINE_SET(P300_TX_DELAY, chip,
		  sign << 30 | (magnitude & 0x3FFFFFFF)); }
// Enable values above 1 are refused by the row.
u32 clk_time_line_set_p300_tx_snap_en(u32 chip, u8 en)
{ return LINE_SET(P300_SNAP_EN, chip, en); }
u32 clk_time_line_set_p300_tx_snap_num(u32 chip, u8 value)
{ return LINE_SET(P300_SNAP_NUM, chip, value); }
u32 clk_time_line_set_p300_idle(u32 chip, u16 value)
{ return LINE_SET(P300_IDLE, chip, value); }

/* ---- checks and reads of the hand-written operations ---- */

static u32 line_chip(u32 chip, u32 line)
{
	// Chip check only: no pointer is passed, and false turns the pointer test off.
	return clk_setter_chip_ptr_check(CLK_MOD_TIME_INTF_LINE, line, chip,
					 NULL, false);
}

static u32 line_para(bool ok, u32 value)
{
	// The result of clk_com_expr_chk is returned as is when ok is false; value goes along for its
	// report.
	return clk_com_expr_chk(CLK_MOD_TIME_INTF_LINE, ok, CLK_ERR_PARA,
				value);
}

static u32 line_ptr(const void *p, u32 line)
{
	// A null pointer is logged at the caller's line and gives CLK_ERR_NULL.
	if (p)
		return CLK_OK;
	clk_comm_diag_log(CLK_MOD_TIME_INTF_LINE, CLK_LOG_ERR, line,
			  CLK_MSG_PTR_NULL);
	return CLK_ERR_NULL;
}

/* The checks of a getter: chip, its one parameter below `lim`, pointer. */
static u32 line_get_check(u32 line, u32 chip, u32 value, u32 lim,
			  const void *out)
{
	// Each check runs only while the previous ones passed, so the first failure is the one
	// returned.
	u32 ret = line_chip(chip, line);

	if (!ret)
		ret = line_para(value < lim, value);
	if (!ret)
		ret = line_ptr(out, line);
	return ret;
}

static u32 line_done(u32 ret, u32 line)
{
	// The code passes through unchanged, so callers can return line_done(...) directly.
	if (ret)
		clk_comm_diag_log(CLK_MOD_TIME_INTF_LINE, CLK_LOG_ERR, line,
				  RET_CHK_MSG, ret);
	return ret;
}

/* A read whose failure is logged; `v` holds what the layer left. */
static u32 line_read(u32 line, u32 chip, u32 id, u32 index, u32 *v)
{
	// Whatever the read layer leaves in *v stays there even when the read fails; only the failure
	// is logged here.
	return line_done(clk_read_reg32_field(chip, 0, id, index, v), line);
}

/* A checked bit of an enable field: channel `chan` below `lim` owns bit
 * `bit`. */
static u32 line_bit(u32 line, u32 chip, u32 id, u32 chan, u32 lim, u32 bit,
		    u8 en, bool go_on)
{
	// Order of checks: chip, channel below lim, then en as 0 or 1. en == 1 sets the bit and 0
	// clears it; go_on goes on to clk_field_bit_update unchanged.
	u32 ret = line_chip(chip, line);

	if (!ret)
		ret = line_para(chan < lim, chan);
	if (!ret)
		ret = line_para(en < 2, en);
	if (ret)
		return ret;
	return clk_field_bit_update(CLK_MOD_TIME_INTF_LINE, line, chip, id,
				    bit, en == 1, go_on);
}

u32 clk_time_line_get_rec_mode(u32 chip, u8 chan, u8 *out)
{
	u32 v = 0;
	u32 ret;

	// Any failure here or in the read returns before *out is touched.
	ret = line_get_check(__LINE__, chip, chan, CLK_LINE_CHANNELS, out);
	if (!ret)
		ret = line_read(__LINE__, chip, F_REC_MODE + chan, 0, &v);
	if (ret)
		return ret;
	// A value of 4 or more is refused with CLK_ERR_FAIL, and the caller's byte keeps its old
	// contents.
	if (v >= 4) {
		LINE_LOG("get_rec_mode data:0x%x", v);
		return CLK_ERR_FAIL;
	}
	*out = (u8)v;
	return CLK_OK;
}

/* Multi 1 gives a multi-address channel (0-3) its own bit; multi 0 clears
 * the bit of the pair the single channel belongs to. */
u32 clk_time_line_set_i2c_sig_multi_sel(u32 chip, u8 chan, u8 multi)
{
	// The channel check uses chan_limit(multi) before multi itself is checked. That order works
	// because chan_limit treats any multi other than 1 as single.
	u32 ret = line_chip(chip, __LINE__);

	if (!ret)
		ret = line_para(chan < chan_limit(multi), chan);
	if (!ret)
		ret = line_para(multi < 2, multi);
	if (ret)
		return ret;
	// For example, multi 1 and chan 3 set bit 3, and multi 0 and chan 5 clear bit 2.
	return clk_field_bit_update(CLK_MOD_TIME_INTF_LINE, __LINE__, chip,
				    F_SIG_MULTI_SEL, multi ? chan : chan / 2,
				    multi == 1, false);
}

static u32 i2c_chn_check(u32 line, u32 chip, u8 multi)
{
	// Shared by both I2C channel-enable setters: chip first, then multi as 0 or 1.
	u32 ret = line_chip(chip, line);

	if (!ret)
		ret = line_para(multi < 2, multi);
	return ret;
}

u32 clk_time_line_set_i2c_chn_en(u32 chip, u8 multi, u8 chan, u8 en)
{
	u32 ret = i2c_chn_check(__LINE__, chip, multi);

	if (ret)
		return ret;
	/* a failed read ends the call */
	return line_bit(__LINE__, chip, F_I2C_CHN_EN, chan, chan_limit(multi),
			hw_chan(multi, chan), en, false);
}

/* Bits 0-3 also in multi mode: the positions are not doubled here. */
u32 clk_time_line_set_all_i2c_chn_en(u32 chip, u8 multi, u8 en)
{
	u32 ret = i2c_chn_check(__LINE__, chip, multi);
	u32 bit;

	if (!ret)
		ret = line_para(en < 2, en);
	// Stops at the first failing bit; bits already written stay written.
	for (bit = 0; !ret && bit < chan_limit(multi); bit++)
		ret = clk_field_bit_update(CLK_MOD_TIME_INTF_LINE, __LINE__,
					   chip, F_I2C_CHN_EN, bit, en == 1,
					   false);
	return ret;
}

u32 clk_time_line_set_i2c_multi_addr(u32 chip, u8 mchan, u8 index, u8 addr,
				     u8 flag)
{
	// Checked here directly instead of through line_chip, with its own message.
	if (chip >= CLK_CHIP_MAX) {
		LINE_LOG("The ChipId(%d) is Invalid.", chip);
		return CLK_ERR_CHIP;
	}
	// The flag may be only 0 or 1, since it is written to bit 7 above the address.
	if (mchan >= CLK_LINE_MULTI_CHANNELS ||
	    index >= CLK_LINE_MULTI_ADDRS || flag > 1) {
		LINE_LOG("Inpara is Invalid, multiChnId(%d),addrId(%d), isSend(%d).",
			 mchan, index, flag);
		return CLK_ERR_PARA;
	}
	// The multi channel picks the field as base plus mchan, and index picks the element within it.
	return line_done(clk_write_reg32_field(chip, 0, F_I2C_MUL_ADDR + mchan,
					       index,
					       addr | (u32)flag << 7),
			 __LINE__);
}

u32 clk_time_line_set_i2c_rd_subfrm_num(u32 chip, u8 multi, u8 chan, u8 count)
{
	u32 id, ret = line_chip(chip, __LINE__);

	// The count must be below 8, so it fits in three bits.
	if (!ret)
		ret = line_para(count < 8, count);
	if (!ret)
		ret = line_para(chan < chan_limit(multi), chan);
	if (ret)
		return ret;
	// For example, multi 1 and chan 2 write to F_I2C_RD_SUBFRM + 4, and multi 0 and chan 2 write
	// to F_I2C_RD_SUBFRM + 2.
	id = F_I2C_RD_SUBFRM + hw_chan(multi, chan);
	ret = clk_write_reg32_field(chip, 0, id, 0, count);
	if (ret)
		LINE_LOG("\r\nCLK_COM_RET_CHK check failed, field=0x%x, frameNum=0x%x.",
			 id, count);
	return ret;
}

/* ---- SMI ---- */

u32 clk_time_line_set_smi_chn_en(u32 chip, u8 chan, u8 en)
{ return line_bit(__LINE__, chip, F_SMI_CHN_EN, chan, CLK_LINE_CHANNELS,
		  chan, en, true); }

// Every channel is tried even after a failure. The result is only the last channel's, so an
// earlier failure shows only in the log.
u32 clk_time_line_set_all_smi_chn_en(u32 chip, u8 en)
{
	u32 ret = CLK_OK;
	u8 chan;

	for (chan = 0; chan < CLK_LINE_CHANNELS; chan++) {
		ret = clk_time_line_set_smi_chn_en(chip, chan, en);
		if (ret)
			LINE_LOG("\r\nSet smi chn enCtrl %u, return 0x%x", en,
				 ret);
	}
	return ret;
}

/* Reading the history clears the channel's element. */
u32 clk_time_line_get_smi_rec_ts_dm_id_his(u32 chip, u8 chan, u8 bit, u8 *out)
{
	u32 v = 0;
	u32 ret = line_chip(chip, __LINE__);

	if (!ret)
		ret = line_para(chan < CLK_LINE_CHANNELS, chan);
	if (!ret)
		ret = line_para(bit < SMI_DM_ID_ELEMENTS, bit);
	if (!ret)
		ret = line_ptr(out, __LINE__);
	// The history is read before it is cleared; a failed read skips both the clear and the output.
	if (!ret)
		ret = line_read(__LINE__, chip, F_SMI_REC_DM_ID_HIS, chan, &v);
	// A failed clear returns its error without writing *out, even though the read worked.
	if (!ret)
		ret = line_done(clk_write_reg32_field(chip, 0,
						      F_SMI_REC_DM_ID_HIS, chan,
						      SMI_REC_DM_ID_CLEAR),
				__LINE__);
	// For example, v = 0x24 and bit 2 give 1, and bit 3 gives 0.
	if (!ret)
		*out = (v >> bit) & 1;
	return ret;
}

u32 clk_time_line_get_smi_rec_ts_dm_id(u32 chip, u8 chan, u8 element,
				       u32 *out)
{
	u32 ret = line_chip(chip, __LINE__);

	if (!ret)
		ret = line_para(chan < CLK_LINE_CHANNELS, chan);
	if (!ret)
		ret = line_para(element < SMI_DM_ID_ELEMENTS, element);
	if (!ret)
		ret = line_ptr(out, __LINE__);
	// The channel picks the field through clk_setter_field and the element picks within it. The
	// value is read straight into *out, which keeps what the layer left if the read fails.
	if (!ret)
		ret = line_read(__LINE__, chip,
				clk_setter_field(F_SMI_REC_DM_ID, chan, 2, 0),
				element, out);
	return ret;
}

/* ---- modulated links ---- */

u32 clk_time_line_set_modu_5m_chn_en(u32 chip, u8 chan, u8 en)
{ return line_bit(__LINE__, chip, F_MODU5M_CHN_EN, chan, CLK_LINE_5M_CHANNELS,
		  chan, en, true); }
u32 clk_time_line_set_modu_38m_chn_en(u32 chip, u8 chan, u8 en)
{ return line_bit(__LINE__, chip, F_M38_CHN_EN, chan, CLK_LINE_38M_CHANNELS,
		  chan, en, true); }
// Only bits 0 and 1 exist for this field, so bit must be below 2.
u32 clk_time_line_set_demodu_38m_npps_en(u32 chip, u8 bit, u8 en)
{ return line_bit(__LINE__, chip, F_M38_DEMODU_EN, bit, 2, bit, en, true); }

/* The whole status field; the channel is only range-checked. */
static u32 modu_5m_get(u32 line, u32 chip, u8 chan, u8 *out, u32 id)
{
	u32 v = 0;
	u32 ret;

	// The channel is only checked; the read always takes element 0 of the field.
	ret = line_get_check(line, chip, chan, CLK_LINE_5M_CHANNELS, out);
	if (!ret)
		ret = line_read(line, chip, id, 0, &v);
	// The byte cast keeps the low 8 bits of the field value.
	if (!ret)
		*out = (u8)v;
	return ret;
}

u32 clk_time_line_get_modu_5m_8k_sts_ind(u32 chip, u8 chan, u8 *out)
{ return modu_5m_get(__LINE__, chip, chan, out, F_MODU_5M8K_IND); }
u32 clk_time_line_get_modu_5m_8k_sts_his(u32 chip, u8 chan, u8 *out)
{ return modu_5m_get(__LINE__, chip, chan, out, F_MODU_5M8K_HIS); }

/* The channel's bit of a history field; written also after a failed read. */
static u32 modu_5m_his(u32 line, u32 chip, u8 chan, u8 *out, u32 id)
{
	u32 v = 0;
	u32 ret;

	ret = line_get_check(line, chip, chan, CLK_LINE_5M_CHANNELS, out);
	if (ret)
		return ret;
	// *out is written whether or not the read worked, so a failed read leaves the masked value of
	// v, which starts at 0.
	ret = line_read(line, chip, id, 0, &v);
	*out = (u8)(v & (1u << chan));
	return ret;
}

u32 clk_time_line_get_modu_5m_data_equal_his(u32 chip, u8 chan, u8 *out)
{ return modu_5m_his(__LINE__, chip, chan, out, F_MODU_DATA_EQUAL_HIS); }
u32 clk_time_line_get_modu_5m_bigerr_his(u32 chip, u8 chan, u8 *out)
{ return modu_5m_his(__LINE__, chip, chan, out, F_MODU_BIGERR_HIS); }
u32 clk_time_line_get_modu_5m_cort3_his(u32 chip, u8 chan, u8 *out)
{ return modu_5m_his(__LINE__, chip, chan, out, F_MODU_CORT3_HIS); }

/* Rows of the modulated-link counters and limits of one link. */
struct modu_link {
	u32 chans;
	u32 high_err, mid_err, low_err, crc_err;
	u32 high_limit, low_limit, high_level, low_level;
	// Only the 5M link adds a failed low-limit read to the level setter's result.
	bool or_low_read;	/* the low-limit read counts in the result */
};

static const struct modu_link modu_5m = {
	CLK_LINE_5M_CHANNELS, F_MODU_HIGH_ERR_CNT, F_MODU_MID_ERR_CNT,
	F_MODU_LOW_ERR_CNT, F_MODU_CRC_ERR_CNT, F_MODU_HIGH_LIMIT,
	F_MODU_LOW_LIMIT, F_MODU_HIGH_LEVEL, F_MODU_LOW_LEVEL, true,
};

static const struct modu_link modu_38m = {
	CLK_LINE_38M_CHANNELS, F_M38_HIGH_ERR_CNT, F_M38_MID_ERR_CNT,
	F_M38_LOW_ERR_CNT, F_M38_CRC_ERR_CNT, F_M38_HIGH_LIMIT,
	F_M38_LOW_LIMIT, F_M38_HIGH_LEVEL, F_M38_LOW_LEVEL, false,
};

static u32 modu_err_cnt(u32 line, u32 chip, const struct modu_link *m,
			u8 chan, u16 out[3])
{
	// The output order is high, mid, low, which differs from the order the counter fields are
	// declared in.
	const u32 ids[3] = { m->high_err, m->mid_err, m->low_err };
	u32 ret, i;

	ret = line_get_check(line, chip, chan, m->chans, out);
	if (ret)
		return ret;
	for (i = 0; i < 3; i++) {
		u32 v = 0;

		// Results are ORed so that all three counters are read; each slot is filled even when its
		// own read fails.
		ret |= clk_read_reg32_field(chip, 0, ids[i], chan, &v);
		out[i] = (u16)v;
	}
	return line_done(ret, line);
}

static u32 modu_crc_cnt(u32 line, u32 chip, const struct modu_link *m,
			u8 chan, u16 *out)
{
	u32 v = 0;
	u32 ret;

	// The check tests the pointer before the read, so a null out never reaches the cast store.
	ret = line_get_check(line, chip, chan, m->chans, out);
	if (!ret)
		ret = line_read(line, chip, m->crc_err, chan, &v);
	if (!ret)
		*out = (u16)v;
	return ret;
}

u32 clk_time_line_get_modu_limit_err_cnt(u32 chip, u8 chan, u16 out[3])
{ return modu_err_cnt(__LINE__, chip, &modu_5m, chan, out); }
u32 clk_time_line_get_modu_crc_err_cnt(u32 chip, u8 chan, u16 *out)
{ return modu_crc_cnt(__LINE__, chip, &modu_5m, chan, out); }
u32 clk_time_line_get_modu_38m_limit_err_cnt(u32 chip, u8 chan, u16 out[3])
{ return modu_err_cnt(__LINE__, chip, &modu_38m, chan, out); }
u32 clk_time_line_get_modu_38m_crc_err_cnt(u32 chip, u8 chan, u16 *out)
{ return modu_crc_cnt(__LINE__, chip, &modu_38m, chan, out); }

/* Levels are written only inside the limits already on the chip:
 * low limit <= low level <= high level <= high limit. */
static u32 modu_level(u32 line, u32 chip, const struct modu_link *m, u8 high,
		      u8 low)
{
	u32 limit = 0;
	u32 ret, rd;

	ret = line_chip(chip, line);
	if (!ret)
		ret = line_para(high >= low, high);
	if (ret)
		return ret;
	// The read result rd is not part of the return here; the comparison uses whatever limit holds
	// afterwards.
	rd = clk_read_reg32_field(chip, 0, m->high_limit, 0, &limit);
	ret = line_para(high <= limit, high);
	if (ret)
		return ret;
	// Reset so that a low-limit read that leaves limit untouched does not compare against the high
	// limit.
	limit = 0;
	rd = clk_read_reg32_field(chip, 0, m->low_limit, 0, &limit);
	// For example, with limits 10 and 200, levels low 20 and high 150 pass, while low 5 fails this
	// check.
	ret = line_para(low >= limit, low);
	if (m->or_low_read)
		ret |= rd;
	if (ret)
		return ret;
	// The low level is written before the high level. Both writes are attempted, and their errors
	// are ORed.
	ret = clk_write_reg32_field(chip, 0, m->low_level, 0, low);
	ret |= clk_write_reg32_field(chip, 0, m->high_level, 0, high);
	return line_done(ret, line);
}

u32 clk_time_line_set_modu_5m_level(u32 chip, u8 high, u8 low)
{ return modu_level(__LINE__, chip, &modu_5m, high, low); }
u32 clk_time_line_set_modu_38m_level(u32 chip, u8 high, u8 low)
{ return modu_level(__LINE__, chip, &modu_38m, high, low); }

u32 clk_time_line_get_modu_38m_len_err_int_info(u32 chip, u8 index, u8 *out)
{
	u32 v = 0;
	u32 ret;

	// Two length-info fields, addressed as base plus index.
	ret = line_get_check(__LINE__, chip, index, 2, out);
	if (!ret)
		ret = line_read(__LINE__, chip, F_M38_LEN_ERR_INFO + index, 0,
				&v);
	if (!ret)
		*out = (u8)v;
	return ret;
}

/* ---- P300 snapshot ---- */

u32 clk_time_line_get_p300_tx_snap_data(u32 chip, ClkP300SnapData *out)
{
	u32 h = 0, m = 0, l = 0;
	u32 ret;

	// Here true turns the pointer test on, so a null out stops the call before any read.
	ret = clk_setter_chip_ptr_check(CLK_MOD_TIME_INTF_LINE, __LINE__, chip,
					out, true);
	if (ret)
		return ret;
	// All three reads are attempted, and the record is filled even if one failed.
	ret = clk_read_reg32_field(chip, 0, F_P300_SNAP_H, 0, &h);
	ret |= clk_read_reg32_field(chip, 0, F_P300_SNAP_M, 0, &m);
	ret |= clk_read_reg32_field(chip, 0, F_P300_SNAP_L, 0, &l);
	out->high = h;
	// The 32-bit middle word splits into two 16-bit halves.
	out->midLow = (u16)m;
	out->midHigh = (u16)(m >> 16);
	// Only bits 8-31 of the low word are kept. For example, l = 0xAABBCCDD gives lowHigh 0xAABB
	// and lowMid 0xCC.
	out->lowHigh = (u16)(l >> 16);
	out->lowMid = (u8)(l >> 8);
	return line_done(ret, __LINE__);
}
