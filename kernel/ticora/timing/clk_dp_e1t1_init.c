// SPDX-License-Identifier: GPL-2.0
/*
 * Brings the two E1/T1 framers and their LIUs into their working state:
 * the LIUs first, then framer 0 and framer 1, each always as an E1 framer
 * through the E1 register map.  Each framer step takes a record of
 * settings; the wrappers hand it the built-in one.
 */
#include <linux/kernel.h>

#include "clk_comm.h"
#include "clk_dp_e1t1.h"
#include "clk_regdb.h"

// __LINE__ expands where the macro is used, so each message carries its caller's line and the
// "[DP_E1T1]" tag.
#define E1T1_ERR(fmt, ...) \
	clk_comm_diag_log(CLK_MOD_DP_E1T1, CLK_LOG_ERR, __LINE__, fmt, \
			  ##__VA_ARGS__)

// Bounds the framer index in framer_check and in the loop of clk_dp_e1t1_framer_init.
#define E1T1_FRAMER_NUM		2
#define E1T1_MAP		CLK_E1T1_MAP_E1	/* the framers run as E1 */
/* The whole MPI_FRAMER_E1_FMR2 register. */
#define E1T1_FMR2_ROW		0x16
/* How long the framer block is held in reset. */
#define E1T1_RESET_US		200
/* Error counter set-up and receive LOS enable of the framer init. */
#define E1T1_ERR_CNT_INIT	191
// Passed unchanged as the u16 value of clk_dp_e1t1_set_rcv_los_en for both framers.
#define E1T1_RCV_LOS_INIT	1

// Shared by both framers. Each field is cut to its low byte on the way to its setter; 156 and 40
// fit unchanged.
static const ClkE1ModeParam g_clkE1ModeInit = {
	.sysIntfRateL = 0, .sysClkMode = 0, .hzThCfg = 40, .aisChkMode = 1,
	.xsw = 0, .xsp = 3, .egSysIntfOffset = 156, .rc0 = 0,
	.ingSysIntfOffset = 156, .tswm = 0, .lofCrc4Mode = 0,
	.cec3CntMode = 1,
};

// Designated initialisation zeroes every other field, so clk_dp_e1t1_framer_isr_init writes 0 to
// twelve interrupt enables and 1 to xmfpEn.
static const ClkE1IsrEnParam g_clkE1IsrEnInit = { .xmfpEn = 1 };

/* fmr2: fram_relate_crc_en 1, rcv_fram_mode 2; framer 1 adds pld_loop_en */
static const ClkE1RxIntfParam g_clkE1RxIntfInit[E1T1_FRAMER_NUM] = {
	{ .losSetTh = 128, .dcoClkSel = 0, .ingSysSel = 1, .sysIngFpSel = 1,
	  .extOutHzSel = 0, .fmr2 = 0x81, .decodeMode = 3,
	  .ingDfifoDepthMode = 3 },
	{ .losSetTh = 128, .dcoClkSel = 0, .ingSysSel = 1, .sysIngFpSel = 1,
	  .extOutHzSel = 0, .fmr2 = 0x85, .decodeMode = 3,
	  .ingDfifoDepthMode = 2 },
};

// Shared by both framers; its unused field stays 0 and is never read.
static const ClkE1TxIntfParam g_clkE1TxIntfInit = {
	.egDfifoDepthMode = 0, .egSysSel = 1, .egLineSel = 0,
	.encodeMode = 3, .framMode = 1,
};

// A static const object without an initialiser is zero-filled, so every framer gets 0 in all four
// idle-channel slots.
static const ClkE1IdleParam g_clkE1IdleInit;

/* The checks every framer step starts with, in this order. */
static u32 framer_check(u32 chip, u16 framer, bool has_record,
			const void *record)
{
	if (chip >= CLK_CHIP_MAX) {
		E1T1_ERR(CLK_MSG_CHIP_INVALID);
		return CLK_ERR_CHIP;
	}
	// An out-of-range framer returns CLK_ERR_PARA without a log line, unlike the chip and null
	// checks.
	if (framer >= E1T1_FRAMER_NUM)
		return CLK_ERR_PARA;
	// Checked after the framer, so a bad framer with a null record reports CLK_ERR_PARA rather
	// than CLK_ERR_NULL.
	if (has_record && !record) {
		E1T1_ERR(CLK_MSG_PTR_NULL);
		return CLK_ERR_NULL;
	}
	return CLK_OK;
}

// Logs a failed step's code in hex and returns it unchanged. Nested steps each log, so one failure
// can appear several times as it propagates up through mode init, framer init and module init.
static u32 step_result(u32 r)
{
	if (r)
		E1T1_ERR("func ret fail ret=0x%x.", r);
	return r;
}

u32 clk_dp_e1t1_framer_rst(u32 chip, u16 value)
{
	if (chip >= CLK_CHIP_MAX) {
		E1T1_ERR(CLK_MSG_CHIP_INVALID);
		return CLK_ERR_CHIP;
	}
	if (value > 1)
		return CLK_ERR_PARA;
	return step_result(clk_dp_e1t1_top_set_rst_clk(chip, (u8)value));
}

u32 clk_dp_e1t1_framer_line_intf_mode_set(u32 chip, u16 framer)
{
	u32 r = framer_check(chip, framer, false, NULL);

	if (r)
		return r;
	// Results are ORed, so all four writes run even after a failure, and codes 1 and 2 from
	// different writes combine to 3.
	r |= clk_dp_e1t1_set_lim_eg_bauded_mode(chip, framer, E1T1_MAP, 0);
	r |= clk_dp_e1t1_set_lim_eg_data_sence(chip, framer, E1T1_MAP, 0);
	r |= clk_dp_e1t1_set_lim_frame_tx_mode(chip, framer, E1T1_MAP, 2);
	r |= clk_dp_e1t1_set_lim_liu_intf_mode(chip, framer, E1T1_MAP, 0);
	return step_result(r);
}

u32 clk_dp_e1t1_framer_idle_set(u32 chip, u16 framer,
				const ClkE1IdleParam *p)
{
	u32 r = framer_check(chip, framer, true, p);
	u32 slot;

	if (r)
		return r;
	// Slots run from 1 to 4, reading idleChannel[0] to idleChannel[3].
	for (slot = 1; slot <= ARRAY_SIZE(p->idleChannel); slot++)
		r |= clk_dp_e1t1_set_idle_channel(chip, framer, E1T1_MAP, slot,
						  (u8)p->idleChannel[slot - 1]);
	return step_result(r);
}

u32 clk_dp_e1t1_framer_err_cnt_en(u32 chip, u16 framer, u16 value)
{
	u32 r = framer_check(chip, framer, false, NULL);

	if (r)
		return r;
	return step_result(clk_dp_e1t1_set_err_counter(chip, framer, E1T1_MAP,
						       value));
}

u32 clk_dp_e1t1_framer_rcv_los_en(u32 chip, u16 framer, u16 value)
{
	u32 r = framer_check(chip, framer, false, NULL);

	if (r)
		return r;
	return step_result(clk_dp_e1t1_set_rcv_los_en(chip, framer, E1T1_MAP,
						      value));
}

u32 clk_dp_e1t1_framer_isr_en_init(u32 chip, u16 framer,
				   const ClkE1IsrEnParam *p)
{
	u32 r = framer_check(chip, framer, true, p);

	if (r)
		return r;
	// Every setter runs even if an earlier one fails; the caller sees the OR of their codes.
	r |= clk_dp_e1t1_set_e1_rcv_crc4_err_int_en(chip, framer, E1T1_MAP,
						    (u8)p->rcvCrc4ErrIntEn);
	r |= clk_dp_e1t1_set_rcv_mfp_int_en(chip, framer, E1T1_MAP,
					    (u8)p->rcvMfpIntEn);
	r |= clk_dp_e1t1_set_e1_mfp_lof_8ms_int_en(chip, framer,
						   (u8)p->mfpLof8msIntEn);
	r |= clk_dp_e1t1_set_llesc_int_en(chip, framer, E1T1_MAP,
					  (u8)p->llescIntEn);
	r |= clk_dp_e1t1_set_eg_ais_en(chip, framer, E1T1_MAP, (u8)p->egAisEn);
	r |= clk_dp_e1t1_set_xmfp_en(chip, framer, E1T1_MAP, (u8)p->xmfpEn);
	r |= clk_dp_e1t1_set_isr2_en(chip, framer, E1T1_MAP, (u8)p->isr2En);
	r |= clk_dp_e1t1_set_ing_dfifo_empty_his_int_en(chip, framer, E1T1_MAP,
					(u8)p->ingDfifoEmptyHisIntEn);
	r |= clk_dp_e1t1_set_ing_dfifo_full_his_int_en(chip, framer, E1T1_MAP,
					(u8)p->ingDfifoFullHisIntEn);
	r |= clk_dp_e1t1_set_sec_over1s_his_int_en(chip, framer, E1T1_MAP,
					(u8)p->secOver1sHisIntEn);
	r |= clk_dp_e1t1_set_err_in1s_his_int_en(chip, framer, E1T1_MAP,
					(u8)p->errIn1sHisIntEn);
	r |= clk_dp_e1t1_set_eg_dfifo_full_his_int_en(chip, framer, E1T1_MAP,
					(u8)p->egDfifoFullHisIntEn);
	r |= clk_dp_e1t1_set_eg_dfifo_empty_his_int_en(chip, framer, E1T1_MAP,
					(u8)p->egDfifoEmptyHisIntEn);
	return step_result(r);
}

/*
 * The reset at the start holds the whole framer block, so framer 1's mode
 * init pulses it again after framer 0 has been set up.
 */
u32 clk_dp_e1t1_framer_e1_mode_init(u32 chip, u16 framer,
				    const ClkE1ModeParam *p)
{
	u32 r = framer_check(chip, framer, true, p);

	if (r)
		return r;
	// Asserts the block reset, holds it 200 microseconds, then releases it before any framer
	// register is written.
	r |= clk_dp_e1t1_framer_rst(chip, 1);
	clk_sdk_usleep(E1T1_RESET_US);
	r |= clk_dp_e1t1_framer_rst(chip, 0);

	// Fixed values are written between the record's fields and cannot be set through the record:
	// frame type 0, MPI clock enable 1, and 0 for hz-di modify, edge select and HDB3 mode.
	r |= clk_dp_e1t1_set_frame_type(chip, framer, E1T1_MAP, 0);
	r |= clk_dp_e1t1_set_sys_intf_rate_l(chip, framer, E1T1_MAP,
					     (u8)p->sysIntfRateL);
	r |= clk_dp_e1t1_set_sys_clk_mode(chip, framer, E1T1_MAP,
					  (u8)p->sysClkMode);
	r |= clk_dp_e1t1_top_set_frame_mpi_clken(chip, framer, 1);
	r |= clk_dp_e1t1_set_e1_hz_di_modify_en(chip, framer, 0);
	r |= clk_dp_e1t1_set_hz_lvl_edge_sel(chip, framer, E1T1_MAP, 0);
	r |= clk_dp_e1t1_set_e1_hz_th_cfg(chip, framer, (u8)p->hzThCfg);
	r |= clk_dp_e1t1_set_e1_frame_hdb3_mode(chip, framer, 0);
	r |= clk_dp_e1t1_set_e1_ais_chk_mode(chip, framer, (u8)p->aisChkMode);
	r |= clk_dp_e1t1_set_e1_xsw(chip, framer, (u8)p->xsw);
	r |= clk_dp_e1t1_set_e1_xsp(chip, framer, (u8)p->xsp);
	r |= clk_dp_e1t1_set_eg_sys_intf_offset(chip, framer, E1T1_MAP,
						(u8)p->egSysIntfOffset);
	r |= clk_dp_e1t1_set_rc0(chip, framer, E1T1_MAP, (u8)p->rc0);
	r |= clk_dp_e1t1_set_ing_sys_intf_offset(chip, framer, E1T1_MAP,
						 (u8)p->ingSysIntfOffset);
	r |= clk_dp_e1t1_set_e1_tswm(chip, framer, (u8)p->tswm);
	r |= clk_dp_e1t1_set_e1_lof_crc4_mode(chip, framer, (u8)p->lofCrc4Mode);
	r |= clk_dp_e1t1_set_cec3_cnt_mode(chip, framer, E1T1_MAP,
					   (u8)p->cec3CntMode);

	// The CDR/DCO reset of this framer is pulsed last, after every mode field is in place.
	r |= clk_dp_e1t1_top_set_frame_rst_cdr_dco(chip, framer, 1);
	r |= clk_dp_e1t1_top_set_frame_rst_cdr_dco(chip, framer, 0);
	return step_result(r);
}

/*
 * Stops at the first failure: the ingress side then stays in reset rather
 * than running half configured.
 */
u32 clk_dp_e1t1_framer_e1_rx_intf_set(u32 chip, u16 framer,
				      const ClkE1RxIntfParam *p)
{
	u32 r = framer_check(chip, framer, true, p);

	if (r)
		return r;
	// Ingress reset is asserted first; each later write runs only if every write before it
	// returned 0.
	r = clk_dp_e1t1_top_set_frame_rst_eg_ing(chip, framer,
						 CLK_E1T1_DIR_INGRESS, 1);
	if (!r)
		r = clk_dp_e1t1_top_set_frame_eg_ing_clken(chip, framer,
							   CLK_E1T1_DIR_INGRESS,
							   1);
	if (!r)
		r = clk_dp_e1t1_set_los_set_th(chip, framer, E1T1_MAP,
					       p->losSetTh);
	if (!r)
		r = clk_dp_e1t1_top_set_frame_ext_dco_clk_sel(chip, framer,
							      (u8)p->dcoClkSel);
	if (!r)
		r = clk_dp_e1t1_set_sys_ing_fp_sel(chip, framer, E1T1_MAP,
						   (u8)p->sysIngFpSel);
	if (!r)
		r = clk_dp_e1t1_top_set_frame_ing_sys_clk_sel(chip, framer,
							      (u8)p->ingSysSel);
	if (!r)
		r = clk_dp_e1t1_top_set_frame_ext_out_hz_sel(chip, framer,
							     (u8)p->extOutHzSel);
	// The record's fmr2 goes to the register directly, not through a setter.
	if (!r)
		r = clk_write_reg32_field(chip, framer, E1T1_FMR2_ROW, 0,
					  p->fmr2);
	if (!r)
		r = clk_dp_e1t1_set_frame_decode_mode(chip, framer, E1T1_MAP,
						      (u8)p->decodeMode);
	if (!r)
		r = clk_dp_e1t1_set_ing_dfifo_depth_mode(chip, framer, E1T1_MAP,
						(u8)p->ingDfifoDepthMode);
	// Reached only when every write above succeeds, so a failure anywhere above leaves the ingress
	// reset at 1.
	if (!r)
		r = clk_dp_e1t1_top_set_frame_rst_eg_ing(chip, framer,
							 CLK_E1T1_DIR_INGRESS,
							 0);
	return step_result(r);
}

u32 clk_dp_e1t1_framer_e1_tx_intf_set(u32 chip, u16 framer,
				      const ClkE1TxIntfParam *p)
{
	u32 r = framer_check(chip, framer, true, p);

	if (r)
		return r;
	// Unlike the receive step, the writes are ORed: every one runs, and the egress reset is
	// released at the end even if an earlier write failed.
	r |= clk_dp_e1t1_top_set_frame_rst_eg_ing(chip, framer,
						  CLK_E1T1_DIR_EGRESS, 1);
	r |= clk_dp_e1t1_top_set_frame_eg_ing_clken(chip, framer,
						    CLK_E1T1_DIR_EGRESS, 1);
	r |= clk_dp_e1t1_set_eg_dfifo_depth_mode(chip, framer, E1T1_MAP,
						 (u8)p->egDfifoDepthMode);
	r |= clk_dp_e1t1_top_set_frame_eg_sys_clk_sel(chip, framer,
						      (u8)p->egSysSel);
	r |= clk_dp_e1t1_top_set_frame_eg_line_clk_sel(chip, framer,
						       (u8)p->egLineSel);
	r |= clk_dp_e1t1_set_frame_encode_mode(chip, framer, E1T1_MAP,
					       (u8)p->encodeMode);
	r |= clk_dp_e1t1_set_e1_frame_mode(chip, framer, (u8)p->framMode);
	r |= clk_dp_e1t1_top_set_frame_rst_eg_ing(chip, framer,
						  CLK_E1T1_DIR_EGRESS, 0);
	return step_result(r);
}

// Feeds the built-in enable record to clk_dp_e1t1_framer_isr_en_init, which therefore never sees a
// null record from this path.
u32 clk_dp_e1t1_framer_isr_init(u32 chip, u16 framer)
{
	return clk_dp_e1t1_framer_isr_en_init(chip, framer, &g_clkE1IsrEnInit);
}

u32 clk_dp_e1t1_framer_e1_init(u32 chip, u16 framer)
{
	return clk_dp_e1t1_framer_e1_mode_init(chip, framer, &g_clkE1ModeInit);
}

// Framer 0 takes the first record (fmr2 0x81, ingress FIFO depth mode 3) and framer 1 the second
// (0x85, mode 2).
u32 clk_dp_e1t1_framer_e1_rx_init(u32 chip, u16 framer)
{
	/* the step refuses a framer above 1 before reading the record */
	return clk_dp_e1t1_framer_e1_rx_intf_set(chip, framer,
					&g_clkE1RxIntfInit[framer == 1]);
}

u32 clk_dp_e1t1_framer_e1_tx_init(u32 chip, u16 framer)
{
	return clk_dp_e1t1_framer_e1_tx_intf_set(chip, framer,
						 &g_clkE1TxIntfInit);
}

/* A failure of framer 0 leaves framer 1 alone. */
u32 clk_dp_e1t1_framer_init(u32 chip)
{
	u16 framer;
	u32 r;

	// For each framer the order is line mode, idle, error counter, LOS, interrupts, E1 mode with
	// its block reset, receive, then transmit. All eight steps run before r is tested.
	for (framer = 0; framer < E1T1_FRAMER_NUM; framer++) {
		r = clk_dp_e1t1_framer_line_intf_mode_set(chip, framer);
		r |= clk_dp_e1t1_framer_idle_set(chip, framer,
						 &g_clkE1IdleInit);
		r |= clk_dp_e1t1_framer_err_cnt_en(chip, framer,
						   E1T1_ERR_CNT_INIT);
		r |= clk_dp_e1t1_framer_rcv_los_en(chip, framer,
						   E1T1_RCV_LOS_INIT);
		r |= clk_dp_e1t1_framer_isr_init(chip, framer);
		r |= clk_dp_e1t1_framer_e1_init(chip, framer);
		r |= clk_dp_e1t1_framer_e1_rx_init(chip, framer);
		r |= clk_dp_e1t1_framer_e1_tx_init(chip, framer);
		// A failure of framer 0 returns here with framer 1 untouched; the logged r is the OR of
		// all eight steps.
		if (r)
			return step_result(r);
	}
	return CLK_OK;
}

u32 clk_dp_e1t1_module_init(u32 chip, const ClkLiuInitParam *p)
{
	u32 r;

	if (chip >= CLK_CHIP_MAX) {
		E1T1_ERR(CLK_MSG_CHIP_INVALID "\r\n");
		return CLK_ERR_CHIP;
	}
	if (!p) {
		E1T1_ERR(CLK_MSG_PTR_NULL "\r\n");
		return CLK_ERR_NULL;
	}
	// The LIUs come up first; if they fail, the function returns before any framer write.
	r = clk_dp_e1t1_liu_init(chip, p);
	if (r)
		return step_result(r);
	return clk_dp_e1t1_framer_init(chip);
}

u32 clk_dp_e1t1_module_init_pre(u32 chip, const ClkLiuInitParam p[2],
				const ClkLiuPreParam pre[2], u32 count)
{
	u32 r;

	if (chip >= CLK_CHIP_MAX) {
		E1T1_ERR(CLK_MSG_CHIP_INVALID "\r\n");
		return CLK_ERR_CHIP;
	}
	if (!p || !pre) {
		E1T1_ERR(CLK_MSG_PTR_NULL "\r\n");
		return CLK_ERR_NULL;
	}
	// Checked before any LIU is touched; only exactly two records are accepted.
	if (count != CLK_LIU_NUM) {
		E1T1_ERR("The init param size is invalid.\r\n");
		return CLK_ERR_PARA;
	}
	// Unlike clk_dp_e1t1_module_init, a LIU failure is returned here without another log line.
	r = clk_dp_e1t1_liu_init_pre(chip, p, pre);
	if (r)
		return r;
	return clk_dp_e1t1_framer_init(chip);
}
