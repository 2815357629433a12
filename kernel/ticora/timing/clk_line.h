/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The line block: seven channels that carry time and clock information
 * between boards over I2C (single or multi-address), SMI, a 5 MHz or
 * 38 MHz modulated link or P300; its register operations and its start-up
 * in the two board scenes (MPU and LPU).
 */
#ifndef CLK_LINE_H
#define CLK_LINE_H

#include <linux/types.h>

#include "clk_intf_ms.h"	/* ClkCiComp */

/* Channel counts. The 5 MHz link covers channels 0 to 5 and the 38 MHz link channels 0 and 1. The
   I2C init writes every one of the 16 address slots of a multi-address channel. */
#define CLK_LINE_CHANNELS	7
#define CLK_LINE_MULTI_CHANNELS	4
#define CLK_LINE_MULTI_ADDRS	16
#define CLK_LINE_5M_CHANNELS	6
#define CLK_LINE_38M_CHANNELS	2

/* Send modes of a channel. */
#define CLK_LINE_SEND_I2C	0
/* Value 3 has no name. The send init switch writes nothing for unnamed modes. */
#define CLK_LINE_SEND_SMI	1
#define CLK_LINE_SEND_P300	2
#define CLK_LINE_SEND_SMI_F2	4	/* SMI with the second frequency set */
/* Receive modes. */
#define CLK_LINE_RECV_I2C	0
/* Value 1 has no name. The MPU receive side acts only on 5 MHz and I2C, and the LPU scene only on
   38 MHz. */
#define CLK_LINE_RECV_5M	2
#define CLK_LINE_RECV_38M	3

/* The line part of the time-module init record, indexed by channel. */
typedef struct {
	u8 chnEn[CLK_LINE_CHANNELS];	/* exactly 1: configure (MPU scene) */
	u8 sendMode[CLK_LINE_CHANNELS];
	u8 recvMode[CLK_LINE_CHANNELS];
	/* It is passed unchanged as the v15 argument of clk_time_line_set_i2c_intf_init. */
	u8 modeSel[CLK_LINE_CHANNELS];	/* nonzero: version 1.5 I2C values */
} ClkLineInitParam;

/* chan, not the row position, is the channel that gets written. With multi 1 the SCI compensation
   goes to slot 2 × chan and the address to all 16 multi slots. */
typedef struct {
	u8 chan;
	u8 speed;
	u8 multi;	/* 0 single address, 1 multi-address */
	u8 dmEn;	/* SCI and CCI domain enables */
	u8 dmEn2;	/* not read */
	u8 addr;
	u8 addrFlag;	/* bit 7 of the written address */
	u8 subfrm;	/* read subframe count */
} ClkLineI2cChannCfg;

/* rateSel must be 0 or 1, or the frequency lookup fails. sigComp and sciComp go to the channel's
   I2C signal and SCI compensation registers. */
typedef struct {
	u8 chan;
	u8 rateSel;
	u8 dmEn;
	u8 dmEn2;	/* not read */
	ClkCiComp sigComp;
	ClkCiComp sciComp;
} ClkLineSmiChannCfg;

/* The four values are written in high/low pairs, limits then levels, to chip-wide registers of the
   5 MHz or 38 MHz link. */
typedef struct {
	u8 highLimit;
	u8 lowLimit;
	u8 highLevel;
	u8 lowLevel;
} ClkLineModuChannCfg;

/* Read by the SMI init and written in order to the channel's receive frequency, best sample and
   threshold registers. The four-byte size is asserted in clk_line.c. */
typedef struct {
	u8 freq;
	u8 bestSamp;
	u16 thrs;
} ClkSmiFreqData;

typedef struct {
	u32 high;	/* p300_tx_snap_da_h */
	u16 midLow;	/* low half of p300_tx_snap_da_m */
	u16 midHigh;	/* high half of p300_tx_snap_da_m */
	u16 lowHigh;	/* bits 16-31 of p300_tx_snap_da_l */
	u8 lowMid;	/* bits 8-15 of p300_tx_snap_da_l */
	u8 rsv;		/* not written */
} ClkP300SnapData;

/* The USM hook receives the writable version 1.0 compensation and may change it in place. The
   Wendle function is stored and returned by its getter, but this block never calls it. */
typedef void (*ClkUsmI2cCompFn)(ClkCiComp *value);
typedef void *(*ClkWendleNpChanFn)(void);

extern const ClkLineInitParam g_clkLineInitParam;
extern ClkLineI2cChannCfg g_stClkLineI2cChann[CLK_LINE_CHANNELS];
extern const ClkLineSmiChannCfg g_stClkLineSmiChann[CLK_LINE_CHANNELS];
extern const ClkLineModuChannCfg g_stClkLine5mChann[CLK_LINE_5M_CHANNELS];
extern const ClkLineModuChannCfg g_stClkLine38mChann[CLK_LINE_38M_CHANNELS];
extern ClkCiComp g_clkLineI2cChannCompV10;
extern const ClkCiComp g_clkLineI2cChannCompV15;
extern const ClkCiComp g_clkLineI2cChannUsmCompV10;
extern ClkUsmI2cCompFn g_pClkGetUsmI2cChannCompFunc;
extern ClkWendleNpChanFn g_pClkGetWendleNpChanFunc;

/* ---- register operations ---- */
u32 clk_time_line_set_line_mode(u32 chip, u8 mode);
u32 clk_time_line_set_send_mode(u32 chip, u8 chan, u8 mode);
u32 clk_time_line_set_rec_mode(u32 chip, u8 chan, u8 mode);
u32 clk_time_line_get_rec_mode(u32 chip, u8 chan, u8 *out);
u32 clk_time_line_set_chn_mode_sel(u32 chip, u8 chan, u8 value);
u32 clk_time_line_set_send_sci_dm_en(u32 chip, u8 multi, u8 chan, u8 mask);
u32 clk_time_line_set_send_cci_dm_en(u32 chip, u8 multi, u8 chan, u8 mask);

u32 clk_time_line_set_i2c_sig_multi_sel(u32 chip, u8 chan, u8 multi);
u32 clk_time_line_set_i2c_chn_en(u32 chip, u8 multi, u8 chan, u8 en);
u32 clk_time_line_set_all_i2c_chn_en(u32 chip, u8 multi, u8 en);
u32 clk_time_line_set_i2c_speed(u32 chip, u8 multi, u8 chan, u8 speed);
u32 clk_time_line_set_i2c_sig_addr(u32 chip, u8 chan, u8 addr, u8 flag);
u32 clk_time_line_set_i2c_sig_comp(u32 chip, u8 chan, const ClkCiComp *comp);
/* index runs from 0 to CLK_LINE_MULTI_ADDRS - 1 in the I2C init loop. */
u32 clk_time_line_set_i2c_multi_addr(u32 chip, u8 mchan, u8 index, u8 addr,
				     u8 flag);
u32 clk_time_line_set_i2c_multi_comp(u32 chip, u8 mchan, u8 index,
				     const ClkCiComp *comp);
u32 clk_time_line_set_i2c_sci_comp(u32 chip, u8 chan, const ClkCiComp *comp);
u32 clk_time_line_set_i2c_rd_addr_sel(u32 chip, u8 mchan, u8 index);
u32 clk_time_line_set_i2c_rd_subfrm_num(u32 chip, u8 multi, u8 chan, u8 count);
/* The line start-up calls both domain setters for elements 0 to 3 with an id equal to the element. */
u32 clk_time_line_set_i2c_send_npps_domain(u32 chip, u8 element, u16 id);
u32 clk_time_line_set_i2c_send_mpps_domain(u32 chip, u8 element, u16 id);
u32 clk_time_line_set_i2c_od_en(u32 chip, u8 en);
u32 clk_time_line_set_i2c_nod_nack_mode(u32 chip, u8 en);
u32 clk_time_line_set_i2c_mast_ctrl_en(u32 chip, u8 en);

u32 clk_time_line_set_smi_chn_en(u32 chip, u8 chan, u8 en);
u32 clk_time_line_set_all_smi_chn_en(u32 chip, u8 en);
u32 clk_time_line_set_smi_rcv_freq(u32 chip, u8 chan, u8 value);
u32 clk_time_line_set_smi_best_samp(u32 chip, u8 chan, u8 value);
u32 clk_time_line_set_smi_thrs(u32 chip, u8 chan, u16 value);
u32 clk_time_line_set_smi_los_win(u32 chip, u32 window);
u32 clk_time_line_set_smi_los_clr(u32 chip, u8 count, u32 window);
u32 clk_time_line_set_smi_send_ts_dm_id(u32 chip, u8 element, u32 id);
u32 clk_time_line_get_smi_rec_ts_dm_id_his(u32 chip, u8 chan, u8 bit, u8 *out);
u32 clk_time_line_get_smi_rec_ts_dm_id(u32 chip, u8 chan, u8 element,
				       u32 *out);

u32 clk_time_line_set_modu_5m_chn_en(u32 chip, u8 chan, u8 en);
u32 clk_time_line_set_modu_5m_8k_period(u32 chip, u8 value);
u32 clk_time_line_set_modu_5m_8k_thrs(u32 chip, u16 value);
u32 clk_time_line_get_modu_5m_8k_sts_ind(u32 chip, u8 chan, u8 *out);
u32 clk_time_line_get_modu_5m_8k_sts_his(u32 chip, u8 chan, u8 *out);
u32 clk_time_line_set_modu_5m_limit(u32 chip, u8 high, u8 low);
u32 clk_time_line_set_modu_5m_level(u32 chip, u8 high, u8 low);
u32 clk_time_line_set_modu_5m_bigvld(u32 chip, u16 value);
u32 clk_time_line_set_modu_5m_los_win(u32 chip, u32 window);
u32 clk_time_line_set_modu_5m_los_clr(u32 chip, u8 count, u32 window);
u32 clk_time_line_get_modu_5m_data_equal_his(u32 chip, u8 chan, u8 *out);
u32 clk_time_line_get_modu_5m_bigerr_his(u32 chip, u8 chan, u8 *out);
u32 clk_time_line_get_modu_5m_cort3_his(u32 chip, u8 chan, u8 *out);
u32 clk_time_line_get_modu_limit_err_cnt(u32 chip, u8 chan, u16 out[3]);
u32 clk_time_line_get_modu_crc_err_cnt(u32 chip, u8 chan, u16 *out);

u32 clk_time_line_set_modu_38m_chn_en(u32 chip, u8 chan, u8 en);
u32 clk_time_line_set_modu_38m_limit(u32 chip, u8 high, u8 low);
u32 clk_time_line_set_modu_38m_level(u32 chip, u8 high, u8 low);
u32 clk_time_line_set_modu_38m_npps_sci_id(u32 chip, u8 index, u16 id);
u32 clk_time_line_set_modu_38m_mpps_cci_id(u32 chip, u8 index, u16 id);
u32 clk_time_line_set_modu_38m_los_win(u32 chip, u32 window);
u32 clk_time_line_set_modu_38m_los_clr(u32 chip, u8 count, u32 window);
u32 clk_time_line_get_modu_38m_limit_err_cnt(u32 chip, u8 chan, u16 out[3]);
u32 clk_time_line_get_modu_38m_crc_err_cnt(u32 chip, u8 chan, u16 *out);
u32 clk_time_line_get_modu_38m_len_err_int_info(u32 chip, u8 index, u8 *out);
u32 clk_time_line_set_demodu_38m_npps_en(u32 chip, u8 bit, u8 en);
u32 clk_time_line_set_demodu_38m_npps_det_win(u32 chip, u32 window);

u32 clk_time_line_set_p300_tx_en(u32 chip, u8 en);
u32 clk_time_line_set_p300_v1_crc_en(u32 chip, u8 en);
u32 clk_time_line_set_p300_tod_mod(u32 chip, u8 value);
u32 clk_time_line_set_p300_tx_num(u32 chip, u8 value);
u32 clk_time_line_set_p300_baud_rate(u32 chip, u16 value);
u32 clk_time_line_set_p300_pt_sel(u32 chip, u8 value);
/* The sign and magnitude are separate arguments, as in ClkMsP300Delay. The P300 init passes 0, 0. */
u32 clk_time_line_set_p300_tx_delay(u32 chip, u32 sign, u32 magnitude);
u32 clk_time_line_set_p300_tx_snap_en(u32 chip, u8 en);
u32 clk_time_line_set_p300_tx_snap_num(u32 chip, u8 value);
u32 clk_time_line_get_p300_tx_snap_data(u32 chip, ClkP300SnapData *out);
u32 clk_time_line_set_p300_idle(u32 chip, u16 value);

/* ---- channel start-up ---- */
u32 clk_time_line_set_intf_init(u32 chip, u8 mode,
				const ClkLineInitParam *data);
u32 clk_time_line_scence_mpu_init(u32 chip, const ClkLineInitParam *data);
u32 clk_time_line_scence_lpu_init(u32 chip, const ClkLineInitParam *data);
u32 clk_time_line_send_intf_init(u32 chip, u8 chan,
				 const ClkLineInitParam *data);
u32 clk_time_line_recv_intf_init(u32 chip, u8 chan,
				 const ClkLineInitParam *data);
u32 clk_time_line_set_i2c_intf_init(u32 chip, u8 v15,
				    const ClkLineI2cChannCfg *cfg);
u32 clk_time_line_set_smi_intf_init(u32 chip, u8 chan, u8 variant,
				    const ClkLineSmiChannCfg *cfg);
u32 clk_time_line_set_modu5m_intf_init(u32 chip, u8 chan,
				       const ClkLineModuChannCfg *cfg);
u32 clk_time_line_set_modu_38m_intf_init(u32 chip, u8 chan,
					 const ClkLineModuChannCfg *cfg);
u32 clk_time_line_set_p300_intf_init(u32 chip);
u32 clk_time_line_get_smi_freq_data(u32 chip, u8 variant, u8 rate_sel,
				    ClkSmiFreqData *out);
ClkCiComp *clk_time_line_set_i2c_get_channl_comp(void);
u32 clk_time_line_set_i2c_comp_by_intfver(u32 chip, u8 chan, u32 v15, u32 usm);
void clk_get_usm_i2c_channl_comp_func_register(ClkUsmI2cCompFn fn);
void clk_get_wendle_np_iic_chan_func_register(ClkWendleNpChanFn fn);
ClkWendleNpChanFn clk_get_wendle_np_iic_chan_func(void);
/* Copies length raw bytes from p over row index of the I2C table. The next I2C init of that
   channel uses the new row. */
u32 clk_time_line_update_i2c_chann_sigle(u32 index, const void *p, u32 length);

#endif
