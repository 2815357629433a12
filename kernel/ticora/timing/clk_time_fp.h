/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Frame-pulse generator: the nine frame-pulse outputs, the four nPPS
 * domains and the 38 MHz modulator, their register operations, the block's
 * start-up and the adaptation of its delays and alignments by the board's
 * pre-data.
 */
#ifndef CLK_TIME_FP_H
#define CLK_TIME_FP_H

#include <linux/types.h>

#include "clk_comm.h"
#include "clk_time_pre_data.h"

#define CLK_FP_OUT_NUM		9
#define CLK_FP_NPPS_DOMAIN_NUM	4
#define CLK_FP_CCI_DLY_NUM	3
#define CLK_FP_BOARD_ITEM_NUM	2
#define CLK_FP_BOARD_ITEM_APPLY	255	/* the entry applies to this board */
#define CLK_FP_SYNCE_SNAP_WORDS	5

/* The delay of one output. */
typedef struct {
	u8 Period38mDly;	/* whole 38 MHz periods, 0-7 */
	u8 IsHalfDly;		/* 0-1 */
	u8 PhaseDly;		/* work-clock steps, 0-15 */
} ClkFpOutDelay;

/* One delay slot of a board-item correction. */
typedef struct {
	u8 rsv0;
	u8 IsHalfDly;
	u8 PhaseDly;
	u8 rsv1;
} ClkFpBoardItemDly;

typedef struct {
	u32 item;		/* 255: applies to the running board */
	u8 digiAlign;		/* digital-clock alignment of field 3 */
	u8 rsv[3];
	ClkFpBoardItemDly dly[3];	/* outputs 1, 2 and 7 */
} ClkFpBoardItemDiff;

/* The frame-pulse part of the time-module init record. */
typedef struct {
	u32 nppsDelay[CLK_FP_NPPS_DOMAIN_NUM];
	ClkCiComp cciDelay[CLK_FP_CCI_DLY_NUM];
	u32 diffType;		/* selects the board difference table */
	s16 clkSelA;		/* 38 MHz period of domain 0, divider 3 */
	s16 clkSelB;		/* 8 kHz period of domain 0, pulse widths */
	ClkFpBoardItemDiff boardItem[CLK_FP_BOARD_ITEM_NUM];
} ClkFpGenInitParam;

/* One output of a configuration table (low byte of each field used). */
typedef struct {
	u32 output;
	u32 nppsSel;
	u32 typeSel;
	u32 domainSel;
	u16 nppsModuEn;
	u16 outEn;
} ClkFpOutCfgRow;

extern const ClkFpOutCfgRow g_clkFpCfgInfo[];
extern const u32 g_clkFpCfgItem;
extern const ClkFpOutCfgRow g_diffFpCfgInfoNpIicV10[];
extern const ClkFpOutCfgRow g_diffFpCfgInfoNpIicV15[];
extern const ClkFpOutCfgRow g_diffFpCfgInfoNpIicUsmV10[];
extern const ClkFpOutCfgRow g_diffFpCfgInfoNpIicUsmV15[];
extern const ClkFpOutCfgRow g_diffFpCfgInfoNpIicAltNpV10[];
extern const ClkFpOutCfgRow g_diffFpCfgInfoReserved[];

/* Per-output setters: element `output` (0-8) of one output field. */
u32 clk_time_fp_set_out_en(u32 chip, u8 output, u8 en);
u32 clk_time_fp_set_out_dm_sel(u32 chip, u8 output, u8 domain);
u32 clk_time_fp_set_out_npps_sel(u32 chip, u8 output, u8 npps);
u32 clk_time_fp_set_out_type_sel(u32 chip, u8 output, u8 type);
u32 clk_time_fp_set_out_pps_10ms_sel(u32 chip, u8 output, u8 sel);
u32 clk_time_fp_set_out_out_voltage(u32 chip, u8 output, u8 value);
u32 clk_time_fp_set_out_npps_modu_en(u32 chip, u8 output, u8 en);
u32 clk_time_fp_set_out_clk_2k_pulse_width(u32 chip, u8 output, u8 width);
u32 clk_time_fp_set_out_2k_pulse_width_en(u32 chip, u8 output, u8 en);
u32 clk_time_fp_set_out_npps_2k_pulse_width(u32 chip, u8 output, u8 width);
u32 clk_time_fp_set_out_clk_8k_pulse_width(u32 chip, u8 output, s16 sel);
u32 clk_time_fp_set_out_npps_8k_pulse_width(u32 chip, u8 output, s16 sel);
u32 clk_time_fp_set_out_375us_pulse_width(u32 chip, u8 output, s16 sel);
u32 clk_time_fp_set_out_delay(u32 chip, u8 output, const ClkFpOutDelay *dly);

/* One-field setters. */
u32 clk_time_fp_set_digi_align_tune(u32 chip, u8 sel, u8 value);
u32 clk_time_fp_set_digi_div(u32 chip, u8 sel, s16 flag);
u32 clk_time_fp_set_out_38m_period(u32 chip, u8 domain, s16 flag);
u32 clk_time_fp_set_out_8k_period(u32 chip, u8 domain, s16 flag);
u32 clk_time_fp_set_ms_align_tune(u32 chip, u8 domain, u8 value);
u32 clk_time_fp_set_npps_align_tune(u32 chip, u8 domain, u8 value);
u32 clk_time_fp_set_out_npps_pulse_freq(u32 chip, u8 sel, u8 freq);
u32 clk_time_fp_set_out_npps_domain_delay(u32 chip, u8 domain, u32 delay);
u32 clk_time_fp_set_38m_modu_insert_flip(u32 chip, u8 sel, u8 value);
u32 clk_time_fp_set_38m_modu_balance_sel(u32 chip, u8 value);
u32 clk_time_fp_set_38m_modu_pps_duty(u32 chip, u8 value);
u32 clk_time_fp_set_38m_modu_crc_err_insert(u32 chip, u8 sel, u8 en);
u32 clk_time_fp_set_38m_modu_mcci_wind_after_npps(u32 chip, u8 sel,
						   u32 window);
u32 clk_time_fp_set_38m_modu_send_domain_id(u32 chip, u8 sel, u8 element,
					     u16 id);
u32 clk_time_fp_set_pps_ci_ins_en(u32 chip, u8 sel, u8 en);
u32 clk_time_fp_set_pps_ci_ins_data(u32 chip, u8 sel, const u32 data[3]);
u32 clk_time_fp_set_38m_modu_snap_en(u32 chip, u8 sel, u8 en);
u32 clk_time_fp_set_38m_modu_npps_cci_dly(u32 chip, u8 sel,
					   const ClkCiComp *dly);
u32 clk_time_fp_set_module_rst_clear(u32 chip, u8 release);
u32 clk_time_fp_set_38m_v2p0_npps_los_int_en(u32 chip, u8 en);
u32 clk_time_fp_set_38m_v2p0_npps_drop_int_en(u32 chip, u8 en);
u32 clk_time_fp_set_38m_v2p0_buf_drop_int_en(u32 chip, u8 sel, u8 en);
u32 clk_time_fp_set_unlock_err_int_en(u32 chip, u8 domain, u8 en);

/* Bit setters: read the field, set or clear one bit, write it back. */
u32 clk_time_fp_set_pps_time_err_int_en(u32 chip, u8 bit, u8 en);
u32 clk_time_fp_set_38m_modu_pps_flip_en(u32 chip, u8 bit, u8 en);
u32 clk_time_fp_set_38m_modu_en(u32 chip, u8 bit, u8 en);
u32 clk_time_fp_set_npps_sci_send_en(u32 chip, u8 sel, u8 bit, u8 en);
u32 clk_time_fp_set_mpps_cci_send_en(u32 chip, u8 bit, u8 en);
u32 clk_time_fp_set_38m_modu_freq_sel(u32 chip, u8 bit, u8 en);

/* Getters. */
u32 clk_time_fp_get_38m_v2p0_npps_los_int_sts(u32 chip, u8 *sts);
u32 clk_time_fp_get_38m_v2p0_npps_drop_int_sts(u32 chip, u8 *sts);
u32 clk_time_fp_get_38m_v2p0_buf_drop_int_sts(u32 chip, u8 sel, u8 *sts);
u32 clk_time_fp_get_unlock_err_int_sts(u32 chip, u8 domain, u8 *sts);
u32 clk_time_fp_get_pps_time_err_int_sts(u32 chip, u8 bit, u8 *sts);
u32 clk_time_fp_get_38m_modu_send_fram_cnt(u32 chip, u8 element, u16 *cnt);
u32 clk_time_fp_get_38m_modu_buf_drop_cnt(u32 chip, u8 sel, u16 *cnt);
u32 clk_time_fp_get_38m_modu_snap_num(u32 chip, u8 sel, u16 *num);
u32 clk_time_fp_get_38m_modu_synce_snap_data(u32 chip,
					      u32 data[CLK_FP_SYNCE_SNAP_WORDS]);
u32 clk_time_fp_get_38m_modu_multi_snap_data(u32 chip, u8 addr, u32 *data);

/* The block's start-up and its steps. */
u32 clk_time_fp_set_module_init(u32 chip, const ClkFpGenInitParam *init);
u32 clk_time_fp_set_common_cfg(u32 chip, s16 sel_a, s16 sel_b);
u32 clk_time_fp_set_npps_init(u32 chip, const ClkFpGenInitParam *init);
u32 clk_time_fp_cfg_load(u32 chip, const ClkFpOutCfgRow *rows, u32 count,
			 s16 sel_b);
const ClkFpOutCfgRow *clk_time_fp_get_diff_cfg(u32 chip, u32 diff_type,
					       u32 *count);
u32 clk_time_fp_set_board_item_diff(const ClkFpGenInitParam *init);

/* Adaptation by the pre-data (inputs unchanged while it is inactive). */
u32 clk_time_fp_ms_align_pre(u8 domain, u8 value);
u32 clk_time_npps_align_pre(u8 domain, u8 value);
u32 clk_time_fp_out_npps_delay_pre(u8 domain, u32 delay);
void clk_time_fp_set_out_delay_pre(u8 output, const ClkFpOutDelay *in,
				   ClkFpOutDelay *out);
u32 CalcFpOutDly(u32 base, u32 adj);

#endif
