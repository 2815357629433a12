/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The chip's two E1/T1 framers and the two line interface units (LIUs) in
 * front of them: one setter per configured field, the LIU initialisation
 * with its register lists from the board's pre-data, and the framer and
 * module initialisation built from the setters.
 */
#ifndef CLK_DP_E1T1_H
#define CLK_DP_E1T1_H

#include <linux/types.h>

#include "clk_time_pre_data.h"

/* Framer-map selector of the two-map setters. */
#define CLK_E1T1_MAP_E1		0u
/* Only the two-map setters take this selector; the framer initialisation always passes
   CLK_E1T1_MAP_E1. */
#define CLK_E1T1_MAP_T1		1u
/* Direction of the top block's per-framer reset and clock enable. */
#define CLK_E1T1_DIR_INGRESS	0u
/* The transmit-interface step resets and clocks the egress side with this value, while the
   receive-interface step uses CLK_E1T1_DIR_INGRESS. */
#define CLK_E1T1_DIR_EGRESS	1u

/* Raw chip register writes that adjust a LIU after its initialisation. */
typedef struct {
	u32 addr;	/* chip byte address */
	u32 value;
} ClkLiuRegPair;

/* Room of the per-call list, which is smaller than the CLK_LIU_EXT_PAIRS room of the stored
   extension list. */
#define CLK_LIU_PRE_PAIRS	10
#define CLK_LIU_EXT_PAIRS	17
/* clk_dp_e1t1_module_init_pre refuses any count other than this with CLK_ERR_PARA, matching the
   two-element arrays of the pre-data calls. */
#define CLK_LIU_NUM		2

/* One list per LIU, handed over with each init call. */
typedef struct {
	u32 changeFlag;		/* 0: nothing to do */
	ClkLiuRegPair pair[CLK_LIU_PRE_PAIRS];
	u32 pairNum;
} ClkLiuPreParam;

/* The extension list of one LIU, stored in the library beforehand. */
typedef struct {
	u32 changeFlag;
	ClkLiuRegPair pair[CLK_LIU_EXT_PAIRS];
	u32 pairNum;
} ClkLiuExtBlock;

typedef struct {
	ClkLiuExtBlock block[CLK_LIU_NUM];
} ClkLiuExtParam;

/* Holds one extension block per LIU, filled before initialisation.
   clk_dp_e1t1_liu_changed_ext_param_cfg and clk_dp_e1t1_liu_ext_param_print take no list argument,
   unlike their pre-list counterparts. */
extern ClkLiuExtParam g_liuParamChanInfoExt;

/* Records of the framer steps (u16 each; setters taking a u8 get the low
 * byte). */
typedef struct {
	/* clk_dp_e1t1_framer_e1_mode_init hands each field to its setter in the order declared here,
	   cutting it to the low byte, so a value of 300 would be written as 44. */
	u16 sysIntfRateL;
	u16 sysClkMode;
	u16 hzThCfg;
	u16 aisChkMode;
	u16 xsw;		/* MPI_FRAMER_E1_XSW, whole register */
	u16 xsp;		/* MPI_FRAMER_E1_XSP, whole register */
	/* The built-in record sets 156 here and in ingSysIntfOffset, which fits the byte the setter
	   takes. */
	u16 egSysIntfOffset;
	u16 rc0;		/* MPI_FRAMER_E1_RC0, whole register */
	u16 ingSysIntfOffset;
	u16 tswm;		/* MPI_FRAMER_E1_TSWM, whole register */
	u16 lofCrc4Mode;
	u16 cec3CntMode;
} ClkE1ModeParam;

/* clk_dp_e1t1_framer_isr_en_init writes every field, zero ones included. The built-in record
   leaves every field except xmfpEn at 0. */
typedef struct {
	u16 mfpLof8msIntEn;
	u16 rcvMfpIntEn;
	u16 rcvCrc4ErrIntEn;
	u16 xmfpEn;
	u16 egAisEn;
	u16 llescIntEn;
	u16 isr2En;		/* MPI_FRAMER_E1_ISR2_EN, whole register */
	u16 ingDfifoFullHisIntEn;
	u16 ingDfifoEmptyHisIntEn;
	u16 errIn1sHisIntEn;
	u16 secOver1sHisIntEn;
	u16 egDfifoFullHisIntEn;
	u16 egDfifoEmptyHisIntEn;
} ClkE1IsrEnParam;

typedef struct {
	/* Goes to clk_dp_e1t1_set_los_set_th whole, since that setter takes a u16; the built-in
	   records use 128. */
	u16 losSetTh;
	u16 dcoClkSel;		/* top block, per framer */
	u16 ingSysSel;		/* top block, per framer */
	u16 sysIngFpSel;
	u16 extOutHzSel;	/* top block, per framer */
	/* Written as one register field rather than through setters. The built-in records use 0x81 and
	   0x85, which differ only in bit 2. */
	u16 fmr2;		/* MPI_FRAMER_E1_FMR2, whole register */
	u16 decodeMode;
	/* The built-in records give framer 0 mode 3 and framer 1 mode 2. */
	u16 ingDfifoDepthMode;
} ClkE1RxIntfParam;

typedef struct {
	u16 egDfifoDepthMode;
	u16 egSysSel;		/* top block, per framer */
	u16 egLineSel;		/* top block, per framer */
	/* Never read by clk_dp_e1t1_framer_e1_tx_intf_set. */
	u16 unused;
	u16 encodeMode;
	/* Goes to clk_dp_e1t1_set_e1_frame_mode; the built-in record sets 1. */
	u16 framMode;
} ClkE1TxIntfParam;

typedef struct {
	/* clk_dp_e1t1_framer_idle_set writes element i to slot i + 1, so slot numbers run from 1, not
	   0. */
	u16 idleChannel[4];	/* selections 1 to 4 */
} ClkE1IdleParam;

/* Framer-map setters: instance is the framer (0 or 1); the two-map ones
 * take CLK_E1T1_MAP_E1 or CLK_E1T1_MAP_T1. */
u32 clk_dp_e1t1_set_frame_force_resyn(u32 chip, u32 instance, u32 map,
				      u8 value);
/* Setters with set_e1_ in their name take no map argument; the framer steps pass E1T1_MAP to every
   setter that does take one. */
u32 clk_dp_e1t1_set_e1_force_mfas_resyn_en(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_sa_cpucfg_en(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_auto_resyn_en(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_rcv_fram_mode(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_fram_relate_crc_en(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_ra_auto_ins_en(u32 chip, u32 instance, u32 map,
				      u8 value);
u32 clk_dp_e1t1_set_pld_loop_en(u32 chip, u32 instance, u32 map, u8 value);
/* Takes a u16, like clk_dp_e1t1_set_los_set_th, clk_dp_e1t1_set_err_counter and
   clk_dp_e1t1_set_rcv_los_en; the other framer-map setters take a u8. */
u32 clk_dp_e1t1_set_los_clr_th(u32 chip, u32 instance, u32 map, u16 value);
u32 clk_dp_e1t1_set_e1_hz_di_modify_en(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_hz_lvl_edge_sel(u32 chip, u32 instance, u32 map, u8 value);
u32 clk_dp_e1t1_set_ing_dfifo_force_rst(u32 chip, u32 instance, u32 map,
					u8 value);
u32 clk_dp_e1t1_set_ing_dfifo_close_en(u32 chip, u32 instance, u32 map,
				       u8 value);
u32 clk_dp_e1t1_set_e1_si_odd_cfg(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_res_cfg(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_eg_hz_sel(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_remote_alm_tx_mode(u32 chip, u32 instance, u32 map,
				       u8 value);
u32 clk_dp_e1t1_set_e1_ts0_bypass_en(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_si_even_cfg(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_si_from_ing_en(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_fram13_bit0_cfg(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_fram15_bit0_cfg(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_ebit_polarity_cfg(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_si_unuse_en(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_si_bypass_en(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_remote_alm_bypass_en(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_sa_bypass_en(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_lof_noservice_en(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_lof_condition_sel(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_xsau_update(u32 chip, u32 instance, u32 map, u8 value);
u32 clk_dp_e1t1_set_frame_type(u32 chip, u32 instance, u32 map, u8 value);
u32 clk_dp_e1t1_set_sys_intf_rate_l(u32 chip, u32 instance, u32 map, u8 value);
u32 clk_dp_e1t1_set_sys_clk_mode(u32 chip, u32 instance, u32 map, u8 value);
u32 clk_dp_e1t1_set_e1_hz_th_cfg(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_frame_hdb3_mode(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_ais_chk_mode(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_xsw(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_xsp(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_eg_sys_intf_offset(u32 chip, u32 instance, u32 map,
				       u8 value);
u32 clk_dp_e1t1_set_rc0(u32 chip, u32 instance, u32 map, u8 value);
u32 clk_dp_e1t1_set_ing_sys_intf_offset(u32 chip, u32 instance, u32 map,
					u8 value);
u32 clk_dp_e1t1_set_e1_tswm(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_e1_lof_crc4_mode(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_cec3_cnt_mode(u32 chip, u32 instance, u32 map, u8 value);
u32 clk_dp_e1t1_set_e1_rcv_crc4_err_int_en(u32 chip, u32 instance, u32 map,
					   u8 value);
u32 clk_dp_e1t1_set_rcv_mfp_int_en(u32 chip, u32 instance, u32 map, u8 value);
u32 clk_dp_e1t1_set_e1_mfp_lof_8ms_int_en(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_llesc_int_en(u32 chip, u32 instance, u32 map, u8 value);
u32 clk_dp_e1t1_set_eg_ais_en(u32 chip, u32 instance, u32 map, u8 value);
u32 clk_dp_e1t1_set_xmfp_en(u32 chip, u32 instance, u32 map, u8 value);
u32 clk_dp_e1t1_set_isr2_en(u32 chip, u32 instance, u32 map, u8 value);
u32 clk_dp_e1t1_set_ing_dfifo_empty_his_int_en(u32 chip, u32 instance, u32 map,
					       u8 value);
u32 clk_dp_e1t1_set_ing_dfifo_full_his_int_en(u32 chip, u32 instance, u32 map,
					      u8 value);
u32 clk_dp_e1t1_set_eg_dfifo_full_his_int_en(u32 chip, u32 instance, u32 map,
					     u8 value);
u32 clk_dp_e1t1_set_eg_dfifo_empty_his_int_en(u32 chip, u32 instance, u32 map,
					      u8 value);
u32 clk_dp_e1t1_set_los_set_th(u32 chip, u32 instance, u32 map, u16 value);
u32 clk_dp_e1t1_set_sys_ing_fp_sel(u32 chip, u32 instance, u32 map, u8 value);
u32 clk_dp_e1t1_set_frame_decode_mode(u32 chip, u32 instance, u32 map,
				      u8 value);
u32 clk_dp_e1t1_set_ing_dfifo_depth_mode(u32 chip, u32 instance, u32 map,
					 u8 value);
u32 clk_dp_e1t1_set_e1_frame_mode(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_set_frame_encode_mode(u32 chip, u32 instance, u32 map,
				      u8 value);
u32 clk_dp_e1t1_set_eg_dfifo_depth_mode(u32 chip, u32 instance, u32 map,
					u8 value);
u32 clk_dp_e1t1_set_lim_eg_bauded_mode(u32 chip, u32 instance, u32 map,
				       u8 value);
u32 clk_dp_e1t1_set_lim_eg_data_sence(u32 chip, u32 instance, u32 map,
				      u8 value);
u32 clk_dp_e1t1_set_lim_frame_tx_mode(u32 chip, u32 instance, u32 map,
				      u8 value);
u32 clk_dp_e1t1_set_lim_liu_intf_mode(u32 chip, u32 instance, u32 map,
				      u8 value);
/* clk_dp_e1t1_framer_init passes 191 through clk_dp_e1t1_framer_err_cnt_en for both framers. */
u32 clk_dp_e1t1_set_err_counter(u32 chip, u32 instance, u32 map, u16 value);
u32 clk_dp_e1t1_set_rcv_los_en(u32 chip, u32 instance, u32 map, u16 value);
u32 clk_dp_e1t1_set_sec_over1s_his_int_en(u32 chip, u32 instance, u32 map,
					  u8 value);
u32 clk_dp_e1t1_set_err_in1s_his_int_en(u32 chip, u32 instance, u32 map,
					u8 value);
u32 clk_dp_e1t1_set_e1_tx_sa_x_cfg(u32 chip, u32 instance, u32 sa, u8 value);
/* slot runs from 1 to 4 as clk_dp_e1t1_framer_idle_set passes it. */
u32 clk_dp_e1t1_set_idle_channel(u32 chip, u32 instance, u32 map, u32 slot,
				 u8 value);

/* Top-block setters: instance selects the framer-0 or framer-1 field. */
u32 clk_dp_e1t1_top_set_frame_mpi_clken(u32 chip, u32 instance, u8 value);
/* Pulsed 1 then 0 at the end of clk_dp_e1t1_framer_e1_mode_init, after that framer's mode fields
   are written. */
u32 clk_dp_e1t1_top_set_frame_rst_cdr_dco(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_top_set_frame_ext_dco_clk_sel(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_top_set_frame_ing_sys_clk_sel(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_top_set_frame_ext_out_hz_sel(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_top_set_frame_eg_line_clk_sel(u32 chip, u32 instance, u8 value);
u32 clk_dp_e1t1_top_set_frame_eg_sys_clk_sel(u32 chip, u32 instance, u8 value);
/* The receive step sets it to 1 with CLK_E1T1_DIR_INGRESS before configuring and back to 0 after;
   the transmit step does the same with CLK_E1T1_DIR_EGRESS. */
u32 clk_dp_e1t1_top_set_frame_rst_eg_ing(u32 chip, u32 instance,
					 u32 direction, u8 value);
u32 clk_dp_e1t1_top_set_frame_eg_ing_clken(u32 chip, u32 instance,
					   u32 direction, u8 value);
/* Takes no framer index: clk_dp_e1t1_framer_rst passes it 0 or 1 for the whole framer block. */
u32 clk_dp_e1t1_top_set_rst_clk(u32 chip, u8 value);

/* LIU setters. */
u32 clk_dp_liu_rx_set_pd(u32 chip, u16 liu, u8 value);
u32 clk_dp_liu_rx_set_rst(u32 chip, u16 liu, u8 value);
u32 clk_dp_liu_rx_set_e1t1(u32 chip, u16 liu, u8 value);
u32 clk_dp_liu_rx_set_hz_a(u32 chip, u16 liu, u8 value);
u32 clk_dp_liu_rx_set_in_lvl(u32 chip, u16 liu, u8 value);
u32 clk_dp_liu_rx_set_in_res(u32 chip, u16 liu, u8 value);
u32 clk_dp_liu_rx_set_los_thrd(u32 chip, u16 liu, u8 value);
u32 clk_dp_liu_tx_set_pd(u32 chip, u16 liu, u8 value);
u32 clk_dp_liu_tx_set_rst(u32 chip, u16 liu, u8 value);
u32 clk_dp_liu_tx_set_e1t1(u32 chip, u16 liu, u8 value);
u32 clk_dp_liu_tx_set_hz_a(u32 chip, u16 liu, u8 value);
u32 clk_dp_liu_tx_set_term_off(u32 chip, u16 liu, u8 value);
u32 clk_dp_liu_tx_set_tdo_os(u32 chip, u16 liu, u8 value);
u32 clk_dp_liu_tx_set_ocp_vith(u32 chip, u16 liu, u8 value);
u32 clk_dp_liu_tx_set_hz_lvl(u32 chip, u16 liu, u8 value);
u32 clk_dp_liu_tx_set_bits_lvl(u32 chip, u16 liu, u16 level, u8 value);

/* LIU initialisation and register lists. */
u32 clk_dp_e1t1_liu_hz_output_lvl_set(u32 chip, u16 liu, u8 level);
u32 clk_dp_e1t1_liu_tx_lv_update(u32 chip, u16 liu, const ClkLiuInitParam *p);
u32 clk_dp_e1t1_liu_intf_init(u32 chip, u16 liu, const ClkLiuInitParam *p);
/* Called by clk_dp_e1t1_module_init before the framers; a non-zero result stops initialisation
   there. */
u32 clk_dp_e1t1_liu_init(u32 chip, const ClkLiuInitParam *p);
u32 clk_dp_e1t1_liu_changed_param_cfg(u32 chip, u16 liu,
				      const ClkLiuPreParam *pre);
u32 clk_dp_e1t1_liu_changed_ext_param_cfg(u32 chip, u16 liu);
u32 clk_dp_e1t1_liu_intf_init_pre(u32 chip, u16 liu, const ClkLiuInitParam *p,
				  const ClkLiuPreParam *pre);
/* Takes both LIUs' records at once; clk_dp_e1t1_module_init_pre returns a non-zero result from it
   without logging it again. */
u32 clk_dp_e1t1_liu_init_pre(u32 chip, const ClkLiuInitParam p[2],
			     const ClkLiuPreParam pre[2]);
void clk_dp_e1t1_liu_param_print(u16 liu, const ClkLiuPreParam *pre);
u32 clk_dp_e1t1_liu_ext_param_print(u16 liu);
u32 clk_dp_e1t1_set_ext_para(const ClkLiuExtParam *p, u32 count);

/* Framer steps, framer initialisation and module init. */
u32 clk_dp_e1t1_framer_rst(u32 chip, u16 value);
u32 clk_dp_e1t1_framer_line_intf_mode_set(u32 chip, u16 framer);
/* All four selections are written even when an earlier write fails, and their codes are ORed. */
u32 clk_dp_e1t1_framer_idle_set(u32 chip, u16 framer,
				const ClkE1IdleParam *p);
u32 clk_dp_e1t1_framer_err_cnt_en(u32 chip, u16 framer, u16 value);
u32 clk_dp_e1t1_framer_rcv_los_en(u32 chip, u16 framer, u16 value);
u32 clk_dp_e1t1_framer_isr_en_init(u32 chip, u16 framer,
				   const ClkE1IsrEnParam *p);
/* Holds the whole framer block in reset for 200 microseconds first, so a call for one framer also
   resets the block the other framer sits in. */
u32 clk_dp_e1t1_framer_e1_mode_init(u32 chip, u16 framer,
				    const ClkE1ModeParam *p);
/* Stops at the first failing write and then leaves the ingress side in reset. The transmit step
   instead runs all its writes and always ends by releasing the egress reset. */
u32 clk_dp_e1t1_framer_e1_rx_intf_set(u32 chip, u16 framer,
				      const ClkE1RxIntfParam *p);
u32 clk_dp_e1t1_framer_e1_tx_intf_set(u32 chip, u16 framer,
				      const ClkE1TxIntfParam *p);
u32 clk_dp_e1t1_framer_isr_init(u32 chip, u16 framer);
u32 clk_dp_e1t1_framer_e1_init(u32 chip, u16 framer);
u32 clk_dp_e1t1_framer_e1_rx_init(u32 chip, u16 framer);
u32 clk_dp_e1t1_framer_e1_tx_init(u32 chip, u16 framer);
/* Returns at the first framer whose steps fail, so framer 1 is set up only after framer 0
   succeeds. */
u32 clk_dp_e1t1_framer_init(u32 chip);
/* Initialises the LIUs from p, then both framers. p is the only record the caller supplies; the
   framer settings are built in. */
u32 clk_dp_e1t1_module_init(u32 chip, const ClkLiuInitParam *p);
/* count must equal CLK_LIU_NUM, with one entry of p and one of pre per LIU. */
u32 clk_dp_e1t1_module_init_pre(u32 chip, const ClkLiuInitParam p[2],
				const ClkLiuPreParam pre[2], u32 count);

#endif
