// SPDX-License-Identifier: GPL-2.0
/*
 * Field setters of the two E1/T1 framers, the framer top block and the two
 * LIUs.  Every setter is a row of one table (its rows, how its index
 * arguments pick the register instance and the row, their limits and its
 * failure message) over one generic setter: check the indexes, write the
 * row, log a failed write.
 */
#include <linux/kernel.h>

#include "clk_comm.h"
#include "clk_dp_e1t1.h"
#include "clk_regdb.h"

/* How a setter's index arguments pick the register instance and row. */
enum clk_dp_select {
	// clk_dp_set tests these values in a fixed order. DP_BY_DIRECTION alone derives the column
	// from the direction value. DP_BY_INSTANCE alone turns the first index into the register
	// instance. Every other value, DP_BY_ROW included, takes the row-group path with instance 0.
	DP_BY_INSTANCE,	/* first: register instance; second: column */
	DP_BY_ROW,	/* first: row group (framer, LIU); instance 0 */
	DP_BY_DIRECTION, /* as DP_BY_ROW; second 1 egress, any other ingress */
};

// Chooses only the text that clk_dp_write logs after a failed write. The write itself and the code
// handed back to the caller are the same for both values.
enum clk_dp_message {
	DP_MSG_WRITE,	/* "write reg32 fail ret=0x%x." */
	DP_MSG_FUNC,	/* "func ret fail ret=0x%x." */
};

// Sized for the largest row table, the bits_lvl row: 2 LIUs times 4 levels gives 8 entries. A
// row-group setter must keep first_num times its column count within this limit. A DP_BY_INSTANCE
// setter must keep second_num within it.
#define DP_MAX_ROWS	8

// One table row. It describes how clk_dp_set turns a public setter's two index arguments into a
// register instance and a row, and how it reports failures. Rows are constant and shared by every
// call.
struct clk_dp_setter {
	const char *name;
	// Holds a clk_dp_select value.
	u8 select;
	// Holds a clk_dp_message value. DP_MSG_FUNC is chosen by the err_counter row, the two
	// per-second history interrupt rows and the rst_clk row.
	u8 message;
	// Only the bits_lvl row sets this, which is why the log text labels the two indexes liuId and
	// lvlId. Every other setter refuses a bad index without logging.
	u8 log_bad_index;	/* name the indexes when refusing them */
	// The first index is refused when it is not below this. Every row uses 2 except rst_clk, whose
	// 1 admits only 0.
	u8 first_num;		/* values of the first index */
	// Only the Sa row has a nonzero minimum, 4. Everywhere else the second index counts from 0.
	u8 second_min;		/* values of the second index: min ... */
	// With 0 the second index is neither checked nor used, and column 0 is taken. DIRECTION rows
	// still set 2 here, because clk_dp_set uses this value as the row-group stride even though it
	// never range-checks a direction.
	u8 second_num;		/* ... min + num - 1; 0 when there is none */
	// Read as rows[col] for DP_BY_INSTANCE and as rows[first * cols + col] otherwise. Slots past
	// those indexes keep the zero of a partial initializer and are not reached while the checks
	// hold.
	u32 rows[DP_MAX_ROWS];	/* [first group][second column] */
};

// Each id indexes g_clkDpSetters, and DP_SETTER_NUM sizes that table. A new setter needs an id
// placed before DP_SETTER_NUM and a matching row.
enum clk_dp_setter_id {
	DP_SET_FRAME_FORCE_RESYN,
	DP_SET_E1_FORCE_MFAS_RESYN_EN,
	DP_SET_E1_SA_CPUCFG_EN,
	DP_SET_E1_AUTO_RESYN_EN,
	DP_SET_E1_RCV_FRAM_MODE,
	DP_SET_E1_FRAM_RELATE_CRC_EN,
	DP_SET_E1_RA_AUTO_INS_EN,
	DP_SET_PLD_LOOP_EN,
	DP_SET_LOS_CLR_TH,
	DP_SET_E1_HZ_DI_MODIFY_EN,
	DP_SET_HZ_LVL_EDGE_SEL,
	DP_SET_ING_DFIFO_FORCE_RST,
	DP_SET_ING_DFIFO_CLOSE_EN,
	DP_SET_E1_SI_ODD_CFG,
	DP_SET_E1_RES_CFG,
	DP_SET_E1_EG_HZ_SEL,
	DP_SET_REMOTE_ALM_TX_MODE,
	DP_SET_E1_TS0_BYPASS_EN,
	DP_SET_E1_SI_EVEN_CFG,
	DP_SET_E1_SI_FROM_ING_EN,
	DP_SET_E1_FRAM13_BIT0_CFG,
	DP_SET_E1_FRAM15_BIT0_CFG,
	DP_SET_E1_EBIT_POLARITY_CFG,
	DP_SET_E1_SI_UNUSE_EN,
	DP_SET_E1_SI_BYPASS_EN,
	DP_SET_E1_REMOTE_ALM_BYPASS_EN,
	DP_SET_E1_SA_BYPASS_EN,
	DP_SET_E1_LOF_NOSERVICE_EN,
	DP_SET_E1_LOF_CONDITION_SEL,
	DP_SET_XSAU_UPDATE,
	DP_SET_FRAME_TYPE,
	DP_SET_SYS_INTF_RATE_L,
	DP_SET_SYS_CLK_MODE,
	DP_SET_E1_HZ_TH_CFG,
	DP_SET_E1_FRAME_HDB3_MODE,
	DP_SET_E1_AIS_CHK_MODE,
	DP_SET_E1_XSW,
	DP_SET_E1_XSP,
	DP_SET_EG_SYS_INTF_OFFSET,
	DP_SET_RC0,
	DP_SET_ING_SYS_INTF_OFFSET,
	DP_SET_E1_TSWM,
	DP_SET_E1_LOF_CRC4_MODE,
	DP_SET_CEC3_CNT_MODE,
	DP_SET_E1_RCV_CRC4_ERR_INT_EN,
	DP_SET_RCV_MFP_INT_EN,
	DP_SET_E1_MFP_LOF_8MS_INT_EN,
	DP_SET_LLESC_INT_EN,
	DP_SET_EG_AIS_EN,
	DP_SET_XMFP_EN,
	DP_SET_ISR2_EN,
	DP_SET_ING_DFIFO_EMPTY_HIS_INT_EN,
	DP_SET_ING_DFIFO_FULL_HIS_INT_EN,
	DP_SET_EG_DFIFO_FULL_HIS_INT_EN,
	DP_SET_EG_DFIFO_EMPTY_HIS_INT_EN,
	DP_SET_LOS_SET_TH,
	DP_SET_SYS_ING_FP_SEL,
	DP_SET_FRAME_DECODE_MODE,
	DP_SET_ING_DFIFO_DEPTH_MODE,
	DP_SET_E1_FRAME_MODE,
	DP_SET_FRAME_ENCODE_MODE,
	DP_SET_EG_DFIFO_DEPTH_MODE,
	DP_SET_LIM_EG_BAUDED_MODE,
	DP_SET_LIM_EG_DATA_SENCE,
	DP_SET_LIM_FRAME_TX_MODE,
	DP_SET_LIM_LIU_INTF_MODE,
	DP_SET_ERR_COUNTER,
	DP_SET_RCV_LOS_EN,
	DP_SET_SEC_OVER1S_HIS_INT_EN,
	DP_SET_ERR_IN1S_HIS_INT_EN,
	DP_TOP_SET_FRAME_MPI_CLKEN,
	DP_TOP_SET_FRAME_RST_CDR_DCO,
	DP_TOP_SET_FRAME_EXT_DCO_CLK_SEL,
	DP_TOP_SET_FRAME_ING_SYS_CLK_SEL,
	DP_TOP_SET_FRAME_EXT_OUT_HZ_SEL,
	DP_TOP_SET_FRAME_EG_LINE_CLK_SEL,
	DP_TOP_SET_FRAME_EG_SYS_CLK_SEL,
	DP_LIU_RX_SET_PD,
	DP_LIU_RX_SET_RST,
	DP_LIU_RX_SET_E1T1,
	DP_LIU_RX_SET_HZ_A,
	DP_LIU_RX_SET_IN_LVL,
	DP_LIU_RX_SET_IN_RES,
	DP_LIU_RX_SET_LOS_THRD,
	DP_LIU_TX_SET_PD,
	DP_LIU_TX_SET_RST,
	DP_LIU_TX_SET_E1T1,
	DP_LIU_TX_SET_HZ_A,
	DP_LIU_TX_SET_TERM_OFF,
	DP_LIU_TX_SET_TDO_OS,
	DP_LIU_TX_SET_OCP_VITH,
	DP_LIU_TX_SET_HZ_LVL,
	DP_SET_E1_TX_SA_X_CFG,
	DP_TOP_SET_FRAME_RST_EG_ING,
	DP_TOP_SET_FRAME_EG_ING_CLKEN,
	DP_TOP_SET_RST_CLK,
	DP_LIU_TX_SET_BITS_LVL,
	DP_SETTER_NUM,
};

// A setter that exists only on the E1 map: instance 0 or 1, and the second argument is ignored.
// rows[0] is always written. For example, instance 1 writes the e1 row on register instance 1.
#define E1_MAP(n, e1) \
	{ n, DP_BY_INSTANCE, DP_MSG_WRITE, 0, 2, 0, 0, { e1 } }
// A setter on both maps: instance 0 or 1 picks the register instance. Map 0 picks the e1 row and
// map 1 the t1 row; any other map value is refused with CLK_ERR_PARA.
#define TWO_MAP(n, e1, t1) \
	{ n, DP_BY_INSTANCE, DP_MSG_WRITE, 0, 2, 0, 2, { e1, t1 } }
// Same selection as TWO_MAP. It differs only in logging "func ret fail" when the write fails.
#define TWO_MAP_FUNC(n, e1, t1) \
	{ n, DP_BY_INSTANCE, DP_MSG_FUNC, 0, 2, 0, 2, { e1, t1 } }
/* Top-block fields of framer 0 and 1; LIU fields of LIU 0 and 1. */
#define PER_UNIT(n, r0, r1) \
	{ n, DP_BY_ROW, DP_MSG_WRITE, 0, 2, 0, 0, { r0, r1 } }
// Rows are laid out unit by unit, ingress before egress, so the stride of 2 puts unit u's egress
// row at index 2u + 1. For example, unit 1 egress reads rows[3], the eg1 entry.
#define DIRECTION(n, ing0, eg0, ing1, eg1) \
	{ n, DP_BY_DIRECTION, DP_MSG_WRITE, 0, 2, 0, 2,			\
	  { ing0, eg0, ing1, eg1 } }

// Designated initializers index the table by setter id. An id left without a row would be
// zero-filled: first_num 0 makes every first index fail the check, so each call would return
// CLK_ERR_PARA.
static const struct clk_dp_setter g_clkDpSetters[DP_SETTER_NUM] = {
	[DP_SET_FRAME_FORCE_RESYN] =
		TWO_MAP("clk_dp_e1t1_set_frame_force_resyn", 0x9, 0x40000B),
	[DP_SET_E1_FORCE_MFAS_RESYN_EN] =
		E1_MAP("clk_dp_e1t1_set_e1_force_mfas_resyn_en", 0x15),
	[DP_SET_E1_SA_CPUCFG_EN] =
		E1_MAP("clk_dp_e1t1_set_e1_sa_cpucfg_en", 0x13),
	[DP_SET_E1_AUTO_RESYN_EN] =
		E1_MAP("clk_dp_e1t1_set_e1_auto_resyn_en", 0x14),
	[DP_SET_E1_RCV_FRAM_MODE] =
		E1_MAP("clk_dp_e1t1_set_e1_rcv_fram_mode", 0x1D),
	[DP_SET_E1_FRAM_RELATE_CRC_EN] =
		E1_MAP("clk_dp_e1t1_set_e1_fram_relate_crc_en", 0x17),
	[DP_SET_E1_RA_AUTO_INS_EN] =
		TWO_MAP("clk_dp_e1t1_set_e1_ra_auto_ins_en", 0x18, 0x400017),
	[DP_SET_PLD_LOOP_EN] =
		TWO_MAP("clk_dp_e1t1_set_pld_loop_en", 0x19, 0x400018),
	[DP_SET_LOS_CLR_TH] =
		TWO_MAP("clk_dp_e1t1_set_los_clr_th", 0x61, 0x400054),
	[DP_SET_E1_HZ_DI_MODIFY_EN] =
		E1_MAP("clk_dp_e1t1_set_e1_hz_di_modify_en", 0x123),
	[DP_SET_HZ_LVL_EDGE_SEL] =
		TWO_MAP("clk_dp_e1t1_set_hz_lvl_edge_sel", 0x122, 0x4000EE),
	[DP_SET_ING_DFIFO_FORCE_RST] =
		TWO_MAP("clk_dp_e1t1_set_ing_dfifo_force_rst", 0x6F, 0x400063),
	[DP_SET_ING_DFIFO_CLOSE_EN] =
		TWO_MAP("clk_dp_e1t1_set_ing_dfifo_close_en", 0x1C, 0x40001F),
	[DP_SET_E1_SI_ODD_CFG] = E1_MAP("clk_dp_e1t1_set_e1_si_odd_cfg", 0x22),
	[DP_SET_E1_RES_CFG] = E1_MAP("clk_dp_e1t1_set_e1_res_cfg", 0x1F),
	[DP_SET_E1_EG_HZ_SEL] = E1_MAP("clk_dp_e1t1_set_e1_eg_hz_sel", 0x99),
	[DP_SET_REMOTE_ALM_TX_MODE] =
		TWO_MAP("clk_dp_e1t1_set_remote_alm_tx_mode", 0x20, 0x400026),
	[DP_SET_E1_TS0_BYPASS_EN] =
		E1_MAP("clk_dp_e1t1_set_e1_ts0_bypass_en", 0x29),
	[DP_SET_E1_SI_EVEN_CFG] =
		E1_MAP("clk_dp_e1t1_set_e1_si_even_cfg", 0x26),
	[DP_SET_E1_SI_FROM_ING_EN] =
		E1_MAP("clk_dp_e1t1_set_e1_si_from_ing_en", 0x27),
	[DP_SET_E1_FRAM13_BIT0_CFG] =
		E1_MAP("clk_dp_e1t1_set_e1_fram13_bit0_cfg", 0x25),
	[DP_SET_E1_FRAM15_BIT0_CFG] =
		E1_MAP("clk_dp_e1t1_set_e1_fram15_bit0_cfg", 0x24),
	[DP_SET_E1_EBIT_POLARITY_CFG] =
		E1_MAP("clk_dp_e1t1_set_e1_ebit_polarity_cfg", 0x28),
	[DP_SET_E1_SI_UNUSE_EN] =
		E1_MAP("clk_dp_e1t1_set_e1_si_unuse_en", 0x3D),
	[DP_SET_E1_SI_BYPASS_EN] =
		E1_MAP("clk_dp_e1t1_set_e1_si_bypass_en", 0x3C),
	[DP_SET_E1_REMOTE_ALM_BYPASS_EN] =
		E1_MAP("clk_dp_e1t1_set_e1_remote_alm_bypass_en", 0x3B),
	[DP_SET_E1_SA_BYPASS_EN] =
		E1_MAP("clk_dp_e1t1_set_e1_sa_bypass_en", 0x3A),
	[DP_SET_E1_LOF_NOSERVICE_EN] =
		E1_MAP("clk_dp_e1t1_set_e1_lof_noservice_en", 0x33),
	[DP_SET_E1_LOF_CONDITION_SEL] =
		E1_MAP("clk_dp_e1t1_set_e1_lof_condition_sel", 0x32),
	[DP_SET_XSAU_UPDATE] =
		TWO_MAP("clk_dp_e1t1_set_xsau_update", 0x126, 0x4000F3),
	[DP_SET_FRAME_TYPE] =
		TWO_MAP("clk_dp_e1t1_set_frame_type", 0x12, 0x400012),
	[DP_SET_SYS_INTF_RATE_L] =
		TWO_MAP("clk_dp_e1t1_set_sys_intf_rate_l", 0x6C, 0x40005F),
	[DP_SET_SYS_CLK_MODE] =
		TWO_MAP("clk_dp_e1t1_set_sys_clk_mode", 0x6A, 0x40005D),
	[DP_SET_E1_HZ_TH_CFG] = E1_MAP("clk_dp_e1t1_set_e1_hz_th_cfg", 0x116),
	[DP_SET_E1_FRAME_HDB3_MODE] =
		E1_MAP("clk_dp_e1t1_set_e1_frame_hdb3_mode", 0xB),
	[DP_SET_E1_AIS_CHK_MODE] =
		E1_MAP("clk_dp_e1t1_set_e1_ais_chk_mode", 0xA),
	[DP_SET_E1_XSW] = E1_MAP("clk_dp_e1t1_set_e1_xsw", 0x1E),
	[DP_SET_E1_XSP] = E1_MAP("clk_dp_e1t1_set_e1_xsp", 0x23),
	[DP_SET_EG_SYS_INTF_OFFSET] =
		TWO_MAP("clk_dp_e1t1_set_eg_sys_intf_offset", 0x2C, 0x40002E),
	[DP_SET_RC0] = TWO_MAP("clk_dp_e1t1_set_rc0", 0x2D, 0x40002F),
	[DP_SET_ING_SYS_INTF_OFFSET] =
		TWO_MAP("clk_dp_e1t1_set_ing_sys_intf_offset", 0x35, 0x400037),
	[DP_SET_E1_TSWM] = E1_MAP("clk_dp_e1t1_set_e1_tswm", 0x39),
	[DP_SET_E1_LOF_CRC4_MODE] =
		E1_MAP("clk_dp_e1t1_set_e1_lof_crc4_mode", 0x4B),
	[DP_SET_CEC3_CNT_MODE] =
		TWO_MAP("clk_dp_e1t1_set_cec3_cnt_mode", 0x77, 0x40006B),
	[DP_SET_E1_RCV_CRC4_ERR_INT_EN] =
		TWO_MAP("clk_dp_e1t1_set_e1_rcv_crc4_err_int_en", 0xE8, 0x4000C9),
	[DP_SET_RCV_MFP_INT_EN] =
		TWO_MAP("clk_dp_e1t1_set_rcv_mfp_int_en", 0xEA, 0x4000CB),
	[DP_SET_E1_MFP_LOF_8MS_INT_EN] =
		E1_MAP("clk_dp_e1t1_set_e1_mfp_lof_8ms_int_en", 0xEB),
	[DP_SET_LLESC_INT_EN] =
		TWO_MAP("clk_dp_e1t1_set_llesc_int_en", 0xF3, 0x4000D3),
	[DP_SET_EG_AIS_EN] =
		TWO_MAP("clk_dp_e1t1_set_eg_ais_en", 0xEF, 0x4000CF),
	[DP_SET_XMFP_EN] = TWO_MAP("clk_dp_e1t1_set_xmfp_en", 0xF1, 0x4000D1),
	[DP_SET_ISR2_EN] = TWO_MAP("clk_dp_e1t1_set_isr2_en", 0xF4, 0x4000D4),
	[DP_SET_ING_DFIFO_EMPTY_HIS_INT_EN] =
		TWO_MAP("clk_dp_e1t1_set_ing_dfifo_empty_his_int_en", 0xFE, 0x4000DE),
	[DP_SET_ING_DFIFO_FULL_HIS_INT_EN] =
		TWO_MAP("clk_dp_e1t1_set_ing_dfifo_full_his_int_en", 0xFF, 0x4000DF),
	[DP_SET_EG_DFIFO_FULL_HIS_INT_EN] =
		TWO_MAP("clk_dp_e1t1_set_eg_dfifo_full_his_int_en", 0x106, 0x4000E6),
	[DP_SET_EG_DFIFO_EMPTY_HIS_INT_EN] =
		TWO_MAP("clk_dp_e1t1_set_eg_dfifo_empty_his_int_en", 0x105, 0x4000E5),
	[DP_SET_LOS_SET_TH] =
		TWO_MAP("clk_dp_e1t1_set_los_set_th", 0x5F, 0x400052),
	[DP_SET_SYS_ING_FP_SEL] =
		TWO_MAP("clk_dp_e1t1_set_sys_ing_fp_sel", 0x73, 0x400067),
	[DP_SET_FRAME_DECODE_MODE] =
		TWO_MAP("clk_dp_e1t1_set_frame_decode_mode", 0xD, 0x40000D),
	[DP_SET_ING_DFIFO_DEPTH_MODE] =
		TWO_MAP("clk_dp_e1t1_set_ing_dfifo_depth_mode", 0x6B, 0x40005E),
	[DP_SET_E1_FRAME_MODE] = E1_MAP("clk_dp_e1t1_set_e1_frame_mode", 0x11),
	[DP_SET_FRAME_ENCODE_MODE] =
		TWO_MAP("clk_dp_e1t1_set_frame_encode_mode", 0xC, 0x40000C),
	[DP_SET_EG_DFIFO_DEPTH_MODE] =
		TWO_MAP("clk_dp_e1t1_set_eg_dfifo_depth_mode", 0x68, 0x40005B),
	[DP_SET_LIM_EG_BAUDED_MODE] =
		TWO_MAP("clk_dp_e1t1_set_lim_eg_bauded_mode", 0x59, 0x40004C),
	[DP_SET_LIM_EG_DATA_SENCE] =
		TWO_MAP("clk_dp_e1t1_set_lim_eg_data_sence", 0x58, 0x40004B),
	[DP_SET_LIM_FRAME_TX_MODE] =
		TWO_MAP("clk_dp_e1t1_set_lim_frame_tx_mode", 0x5C, 0x40004F),
	[DP_SET_LIM_LIU_INTF_MODE] =
		TWO_MAP("clk_dp_e1t1_set_lim_liu_intf_mode", 0x5B, 0x40004E),
	[DP_SET_ERR_COUNTER] =
		TWO_MAP_FUNC("clk_dp_e1t1_set_err_counter", 0x82, 0x400076),
	[DP_SET_RCV_LOS_EN] =
		TWO_MAP("clk_dp_e1t1_set_rcv_los_en", 0x97, 0x40008A),
	[DP_SET_SEC_OVER1S_HIS_INT_EN] =
		TWO_MAP_FUNC("clk_dp_e1t1_set_sec_over1s_his_int_en", 0x101, 0x4000E1),
	[DP_SET_ERR_IN1S_HIS_INT_EN] =
		TWO_MAP_FUNC("clk_dp_e1t1_set_err_in1s_his_int_en", 0x102, 0x4000E2),
	[DP_TOP_SET_FRAME_MPI_CLKEN] =
		PER_UNIT("clk_dp_e1t1_top_set_frame_mpi_clken", 0x800008, 0x80002A),
	[DP_TOP_SET_FRAME_RST_CDR_DCO] =
		PER_UNIT("clk_dp_e1t1_top_set_frame_rst_cdr_dco", 0x800022, 0x800044),
	[DP_TOP_SET_FRAME_EXT_DCO_CLK_SEL] =
		PER_UNIT("clk_dp_e1t1_top_set_frame_ext_dco_clk_sel", 0x80000D, 0x80002F),
	[DP_TOP_SET_FRAME_ING_SYS_CLK_SEL] =
		PER_UNIT("clk_dp_e1t1_top_set_frame_ing_sys_clk_sel", 0x80000F, 0x800031),
	[DP_TOP_SET_FRAME_EXT_OUT_HZ_SEL] =
		PER_UNIT("clk_dp_e1t1_top_set_frame_ext_out_hz_sel", 0x800015, 0x800037),
	[DP_TOP_SET_FRAME_EG_LINE_CLK_SEL] =
		PER_UNIT("clk_dp_e1t1_top_set_frame_eg_line_clk_sel", 0x800013, 0x800035),
	[DP_TOP_SET_FRAME_EG_SYS_CLK_SEL] =
		PER_UNIT("clk_dp_e1t1_top_set_frame_eg_sys_clk_sel", 0x800011, 0x800033),
	[DP_LIU_RX_SET_PD] =
		PER_UNIT("clk_dp_liu_rx_set_pd", 0xC00001, 0xC0003E),
	[DP_LIU_RX_SET_RST] =
		PER_UNIT("clk_dp_liu_rx_set_rst", 0xC00002, 0xC0003F),
	[DP_LIU_RX_SET_E1T1] =
		PER_UNIT("clk_dp_liu_rx_set_e1t1", 0xC00003, 0xC00040),
	[DP_LIU_RX_SET_HZ_A] =
		PER_UNIT("clk_dp_liu_rx_set_hz_a", 0xC00004, 0xC00041),
	[DP_LIU_RX_SET_IN_LVL] =
		PER_UNIT("clk_dp_liu_rx_set_in_lvl", 0xC00006, 0xC00043),
	[DP_LIU_RX_SET_IN_RES] =
		PER_UNIT("clk_dp_liu_rx_set_in_res", 0xC00008, 0xC00045),
	[DP_LIU_RX_SET_LOS_THRD] =
		PER_UNIT("clk_dp_liu_rx_set_los_thrd", 0xC0000A, 0xC00047),
	[DP_LIU_TX_SET_PD] =
		PER_UNIT("clk_dp_liu_tx_set_pd", 0xC00015, 0xC00052),
	[DP_LIU_TX_SET_RST] =
		PER_UNIT("clk_dp_liu_tx_set_rst", 0xC00016, 0xC00053),
	[DP_LIU_TX_SET_E1T1] =
		PER_UNIT("clk_dp_liu_tx_set_e1t1", 0xC00017, 0xC00054),
	[DP_LIU_TX_SET_HZ_A] =
		PER_UNIT("clk_dp_liu_tx_set_hz_a", 0xC00018, 0xC00055),
	[DP_LIU_TX_SET_TERM_OFF] =
		PER_UNIT("clk_dp_liu_tx_set_term_off", 0xC0001F, 0xC0005C),
	[DP_LIU_TX_SET_TDO_OS] =
		PER_UNIT("clk_dp_liu_tx_set_tdo_os", 0xC00030, 0xC0006D),
	[DP_LIU_TX_SET_OCP_VITH] =
		PER_UNIT("clk_dp_liu_tx_set_ocp_vith", 0xC00033, 0xC00070),
	[DP_LIU_TX_SET_HZ_LVL] =
		PER_UNIT("clk_dp_liu_tx_set_hz_lvl", 0xC00013, 0xC00050),
	/* Sa bits 4 to 8 of the E1 map */
	[DP_SET_E1_TX_SA_X_CFG] = { "clk_dp_e1t1_set_e1_tx_sa_x_cfg",
		DP_BY_INSTANCE, DP_MSG_WRITE, 0, 2, 4, 5,
		{ 0x41, 0x43, 0x45, 0x47, 0x49 } },
	[DP_TOP_SET_FRAME_RST_EG_ING] =
		DIRECTION("clk_dp_e1t1_top_set_frame_rst_eg_ing",
			  0x800003, 0x800004, 0x800025, 0x800026),
	[DP_TOP_SET_FRAME_EG_ING_CLKEN] =
		DIRECTION("clk_dp_e1t1_top_set_frame_eg_ing_clken",
			  0x800006, 0x800007, 0x800028, 0x800029),
	/* the reset of the whole framer block; no index */
	[DP_TOP_SET_RST_CLK] = { "clk_dp_e1t1_top_set_rst_clk",
		DP_BY_ROW, DP_MSG_FUNC, 0, 1, 0, 0, { 0x800001 } },
	/* transmit levels 0-3 of LIU 0, then of LIU 1 */
	[DP_LIU_TX_SET_BITS_LVL] = { "clk_dp_liu_tx_set_bits_lvl",
		DP_BY_ROW, DP_MSG_WRITE, 1, 2, 0, 4,
		{ 0xC0000E, 0xC0000F, 0xC00010, 0xC00012,
		  0xC0004B, 0xC0004C, 0xC0004D, 0xC0004F } },
};

// Takes the line from the caller, so a logged failure carries the public setter's own __LINE__
// rather than this helper's.
#define DP_LOG_ERR(line, fmt, ...) \
	clk_comm_diag_log(CLK_MOD_DP_E1T1, CLK_LOG_ERR, line, fmt, ##__VA_ARGS__)

// The single point of register access for this file. It writes value to one row on one register
// instance and logs any failure under the caller's line. It returns the register layer's result
// as-is.
static u32 clk_dp_write(u32 chip, u32 instance, u32 row, u32 value,
			u32 message, u32 line)
{
	// The fourth argument is 0 for every row written here. Any nonzero result is treated as
	// failure.
	u32 r = clk_write_reg32_field(chip, instance, row, 0, value);

	// Only failures are logged. The message id changes the text and nothing else.
	if (r)
		DP_LOG_ERR(line, message == DP_MSG_FUNC ?
			   "func ret fail ret=0x%x." :
			   "write reg32 fail ret=0x%x.", r);
	// The register layer's code passes through unchanged, so callers can tell its errors apart
	// from CLK_ERR_PARA.
	return r;
}

/*
 * The generic setter.  The chip index is left to the register layer, which
 * refuses it with 1; an index argument out of range is refused here, before
 * any access.  line is the named setter's own, so a failure names it.
 */
static u32 clk_dp_set(u32 which, u32 chip, u32 first, u32 second, u32 value,
		      u32 line)
{
	// which is not range-checked here. Every caller in this file passes an enum constant below
	// DP_SETTER_NUM.
	const struct clk_dp_setter *s = &g_clkDpSetters[which];
	// cols is the row-group stride. Setters without a second index get 1, so a row-group setter
	// reads rows[first]. DIRECTION rows get 2.
	u32 cols = s->second_num ? s->second_num : 1;
	// instance stays 0 for every select except DP_BY_INSTANCE. col stays 0 when the row has no
	// second index.
	u32 col = 0, instance = 0, row;
	// Checked for every select, before anything else. For example, rst_clk has first_num 1, so any
	// first other than 0 is refused.
	bool bad = first >= s->first_num;

	// The direction is never range-checked. Only CLK_E1T1_DIR_EGRESS gives column 1, and any other
	// value, out-of-range ones included, falls to column 0, the ingress row.
	if (s->select == DP_BY_DIRECTION) {
		col = second == CLK_E1T1_DIR_EGRESS;
	} else if (s->second_num) {
		bad |= second < s->second_min ||
		       second - s->second_min >= s->second_num;
		// Computed even when the index is bad, but the early return below means it is then never
		// used.
		col = second - s->second_min;
	}
	// The refusal comes before any register access, so a bad index leaves the hardware untouched
	// and the caller gets CLK_ERR_PARA rather than a register-layer code.
	if (bad) {
		if (s->log_bad_index)
			DP_LOG_ERR(line, "Inpara is Invalid. liuId(%d),lvlId(%d).",
				   (int)first, (int)second);
		return CLK_ERR_PARA;
	}
	// In this mode the first index goes to the register layer as the instance. The row depends
	// only on the column: rows[0] for E1_MAP, rows[map] for TWO_MAP, and rows[sa - 4] for the Sa
	// row.
	if (s->select == DP_BY_INSTANCE) {
		instance = first;
		row = s->rows[col];
	} else {
		// Row-group lookup. For bits_lvl, LIU 1 level 2 gives 1 * 4 + 2 = 6, which is 0xC0004D.
		// For PER_UNIT the stride is 1, so unit 1 gives rows[1]. The register instance stays 0.
		row = s->rows[first * cols + col];
	}
	// The value goes through as given; its width is not checked at this layer.
	return clk_dp_write(chip, instance, row, value, s->message, line);
}

// The TWO_MAP pattern: instance picks the register instance, and map 0 or 1 picks the E1 or T1
// row. Any other instance or map returns CLK_ERR_PARA without a write.
u32 clk_dp_e1t1_set_frame_force_resyn(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_FRAME_FORCE_RESYN, chip,
			  instance, map, value, __LINE__);
}

// The E1_MAP pattern: 0 is passed as the second index, which this row neither checks nor uses.
// Only instance is validated, and it must be 0 or 1.
u32 clk_dp_e1t1_set_e1_force_mfas_resyn_en(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_FORCE_MFAS_RESYN_EN, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_sa_cpucfg_en(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_SA_CPUCFG_EN, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_auto_resyn_en(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_AUTO_RESYN_EN, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_rcv_fram_mode(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_RCV_FRAM_MODE, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_fram_relate_crc_en(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_FRAM_RELATE_CRC_EN, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_ra_auto_ins_en(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_E1_RA_AUTO_INS_EN, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_pld_loop_en(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_PLD_LOOP_EN, chip,
			  instance, map, value, __LINE__);
}

// The u16 threshold is widened to u32 unchanged. No bound on the value is applied here.
u32 clk_dp_e1t1_set_los_clr_th(u32 chip, u32 instance, u32 map, u16 value)
{
	return clk_dp_set(DP_SET_LOS_CLR_TH, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_hz_di_modify_en(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_HZ_DI_MODIFY_EN, chip,
			  instance, 0, value, __LINE__);
}

// Writes row 0x122 for the E1 map and 0x4000EE for the T1 map on the chosen instance.
u32 clk_dp_e1t1_set_hz_lvl_edge_sel(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_HZ_LVL_EDGE_SEL, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_ing_dfifo_force_rst(u32 chip, u32 instance, u32 map,
					u8 value)
{
	return clk_dp_set(DP_SET_ING_DFIFO_FORCE_RST, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_ing_dfifo_close_en(u32 chip, u32 instance, u32 map,
				       u8 value)
{
	return clk_dp_set(DP_SET_ING_DFIFO_CLOSE_EN, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_si_odd_cfg(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_SI_ODD_CFG, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_res_cfg(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_RES_CFG, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_eg_hz_sel(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_EG_HZ_SEL, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_remote_alm_tx_mode(u32 chip, u32 instance, u32 map,
				       u8 value)
{
	return clk_dp_set(DP_SET_REMOTE_ALM_TX_MODE, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_ts0_bypass_en(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_TS0_BYPASS_EN, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_si_even_cfg(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_SI_EVEN_CFG, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_si_from_ing_en(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_SI_FROM_ING_EN, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_fram13_bit0_cfg(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_FRAM13_BIT0_CFG, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_fram15_bit0_cfg(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_FRAM15_BIT0_CFG, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_ebit_polarity_cfg(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_EBIT_POLARITY_CFG, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_si_unuse_en(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_SI_UNUSE_EN, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_si_bypass_en(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_SI_BYPASS_EN, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_remote_alm_bypass_en(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_REMOTE_ALM_BYPASS_EN, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_sa_bypass_en(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_SA_BYPASS_EN, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_lof_noservice_en(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_LOF_NOSERVICE_EN, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_lof_condition_sel(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_LOF_CONDITION_SEL, chip,
			  instance, 0, value, __LINE__);
}

// Like every TWO_MAP setter, this returns the register layer's code if the write fails.
u32 clk_dp_e1t1_set_xsau_update(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_XSAU_UPDATE, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_frame_type(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_FRAME_TYPE, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_sys_intf_rate_l(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_SYS_INTF_RATE_L, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_sys_clk_mode(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_SYS_CLK_MODE, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_hz_th_cfg(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_HZ_TH_CFG, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_frame_hdb3_mode(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_FRAME_HDB3_MODE, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_ais_chk_mode(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_AIS_CHK_MODE, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_xsw(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_XSW, chip, instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_xsp(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_XSP, chip, instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_eg_sys_intf_offset(u32 chip, u32 instance, u32 map,
				       u8 value)
{
	return clk_dp_set(DP_SET_EG_SYS_INTF_OFFSET, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_rc0(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_RC0, chip, instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_ing_sys_intf_offset(u32 chip, u32 instance, u32 map,
					u8 value)
{
	return clk_dp_set(DP_SET_ING_SYS_INTF_OFFSET, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_tswm(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_TSWM, chip, instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_lof_crc4_mode(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_LOF_CRC4_MODE, chip,
			  instance, 0, value, __LINE__);
}

// The map must be 0 or 1 even though both rows exist. A map of 2 is refused before any access.
u32 clk_dp_e1t1_set_cec3_cnt_mode(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_CEC3_CNT_MODE, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_rcv_crc4_err_int_en(u32 chip, u32 instance, u32 map,
					   u8 value)
{
	return clk_dp_set(DP_SET_E1_RCV_CRC4_ERR_INT_EN, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_rcv_mfp_int_en(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_RCV_MFP_INT_EN, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_mfp_lof_8ms_int_en(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_MFP_LOF_8MS_INT_EN, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_llesc_int_en(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_LLESC_INT_EN, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_eg_ais_en(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_EG_AIS_EN, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_xmfp_en(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_XMFP_EN, chip, instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_isr2_en(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_ISR2_EN, chip, instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_ing_dfifo_empty_his_int_en(u32 chip, u32 instance, u32 map,
					       u8 value)
{
	return clk_dp_set(DP_SET_ING_DFIFO_EMPTY_HIS_INT_EN, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_ing_dfifo_full_his_int_en(u32 chip, u32 instance, u32 map,
					      u8 value)
{
	return clk_dp_set(DP_SET_ING_DFIFO_FULL_HIS_INT_EN, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_eg_dfifo_full_his_int_en(u32 chip, u32 instance, u32 map,
					     u8 value)
{
	return clk_dp_set(DP_SET_EG_DFIFO_FULL_HIS_INT_EN, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_eg_dfifo_empty_his_int_en(u32 chip, u32 instance, u32 map,
					      u8 value)
{
	return clk_dp_set(DP_SET_EG_DFIFO_EMPTY_HIS_INT_EN, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_los_set_th(u32 chip, u32 instance, u32 map, u16 value)
{
	return clk_dp_set(DP_SET_LOS_SET_TH, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_sys_ing_fp_sel(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_SYS_ING_FP_SEL, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_frame_decode_mode(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_FRAME_DECODE_MODE, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_ing_dfifo_depth_mode(u32 chip, u32 instance, u32 map,
					 u8 value)
{
	return clk_dp_set(DP_SET_ING_DFIFO_DEPTH_MODE, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_e1_frame_mode(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_SET_E1_FRAME_MODE, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_set_frame_encode_mode(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_FRAME_ENCODE_MODE, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_eg_dfifo_depth_mode(u32 chip, u32 instance, u32 map,
					u8 value)
{
	return clk_dp_set(DP_SET_EG_DFIFO_DEPTH_MODE, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_lim_eg_bauded_mode(u32 chip, u32 instance, u32 map,
				       u8 value)
{
	return clk_dp_set(DP_SET_LIM_EG_BAUDED_MODE, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_lim_eg_data_sence(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_LIM_EG_DATA_SENCE, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_lim_frame_tx_mode(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_LIM_FRAME_TX_MODE, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_lim_liu_intf_mode(u32 chip, u32 instance, u32 map, u8 value)
{
	return clk_dp_set(DP_SET_LIM_LIU_INTF_MODE, chip,
			  instance, map, value, __LINE__);
}

// Uses the DP_MSG_FUNC row, so a failed write is logged as "func ret fail" under this function's
// line.
u32 clk_dp_e1t1_set_err_counter(u32 chip, u32 instance, u32 map, u16 value)
{
	return clk_dp_set(DP_SET_ERR_COUNTER, chip,
			  instance, map, value, __LINE__);
}

// A u16 value on a TWO_MAP row; the width is passed through unchanged.
u32 clk_dp_e1t1_set_rcv_los_en(u32 chip, u32 instance, u32 map, u16 value)
{
	return clk_dp_set(DP_SET_RCV_LOS_EN, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_sec_over1s_his_int_en(u32 chip, u32 instance, u32 map,
					  u8 value)
{
	return clk_dp_set(DP_SET_SEC_OVER1S_HIS_INT_EN, chip,
			  instance, map, value, __LINE__);
}

u32 clk_dp_e1t1_set_err_in1s_his_int_en(u32 chip, u32 instance, u32 map,
					u8 value)
{
	return clk_dp_set(DP_SET_ERR_IN1S_HIS_INT_EN, chip,
			  instance, map, value, __LINE__);
}

// The PER_UNIT pattern: instance does not reach the register layer as an instance. It selects
// framer 0's or framer 1's row, and register instance 0 is always used.
u32 clk_dp_e1t1_top_set_frame_mpi_clken(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_TOP_SET_FRAME_MPI_CLKEN, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_top_set_frame_rst_cdr_dco(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_TOP_SET_FRAME_RST_CDR_DCO, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_top_set_frame_ext_dco_clk_sel(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_TOP_SET_FRAME_EXT_DCO_CLK_SEL, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_top_set_frame_ing_sys_clk_sel(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_TOP_SET_FRAME_ING_SYS_CLK_SEL, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_top_set_frame_ext_out_hz_sel(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_TOP_SET_FRAME_EXT_OUT_HZ_SEL, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_top_set_frame_eg_line_clk_sel(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_TOP_SET_FRAME_EG_LINE_CLK_SEL, chip,
			  instance, 0, value, __LINE__);
}

u32 clk_dp_e1t1_top_set_frame_eg_sys_clk_sel(u32 chip, u32 instance, u8 value)
{
	return clk_dp_set(DP_TOP_SET_FRAME_EG_SYS_CLK_SEL, chip,
			  instance, 0, value, __LINE__);
}

// liu is widened from u16 and picks LIU 0's or LIU 1's row, on register instance 0. Any liu of 2
// or more is refused without logging.
u32 clk_dp_liu_rx_set_pd(u32 chip, u16 liu, u8 value)
{
	return clk_dp_set(DP_LIU_RX_SET_PD, chip, liu, 0, value, __LINE__);
}

u32 clk_dp_liu_rx_set_rst(u32 chip, u16 liu, u8 value)
{
	return clk_dp_set(DP_LIU_RX_SET_RST, chip, liu, 0, value, __LINE__);
}

u32 clk_dp_liu_rx_set_e1t1(u32 chip, u16 liu, u8 value)
{
	return clk_dp_set(DP_LIU_RX_SET_E1T1, chip, liu, 0, value, __LINE__);
}

u32 clk_dp_liu_rx_set_hz_a(u32 chip, u16 liu, u8 value)
{
	return clk_dp_set(DP_LIU_RX_SET_HZ_A, chip, liu, 0, value, __LINE__);
}

u32 clk_dp_liu_rx_set_in_lvl(u32 chip, u16 liu, u8 value)
{
	return clk_dp_set(DP_LIU_RX_SET_IN_LVL, chip, liu, 0, value, __LINE__);
}

u32 clk_dp_liu_rx_set_in_res(u32 chip, u16 liu, u8 value)
{
	return clk_dp_set(DP_LIU_RX_SET_IN_RES, chip, liu, 0, value, __LINE__);
}

u32 clk_dp_liu_rx_set_los_thrd(u32 chip, u16 liu, u8 value)
{
	return clk_dp_set(DP_LIU_RX_SET_LOS_THRD, chip,
			  liu, 0, value, __LINE__);
}

// Writes 0xC00015 for LIU 0 and 0xC00052 for LIU 1.
u32 clk_dp_liu_tx_set_pd(u32 chip, u16 liu, u8 value)
{
	return clk_dp_set(DP_LIU_TX_SET_PD, chip, liu, 0, value, __LINE__);
}

u32 clk_dp_liu_tx_set_rst(u32 chip, u16 liu, u8 value)
{
	return clk_dp_set(DP_LIU_TX_SET_RST, chip, liu, 0, value, __LINE__);
}

u32 clk_dp_liu_tx_set_e1t1(u32 chip, u16 liu, u8 value)
{
	return clk_dp_set(DP_LIU_TX_SET_E1T1, chip, liu, 0, value, __LINE__);
}

u32 clk_dp_liu_tx_set_hz_a(u32 chip, u16 liu, u8 value)
{
	return clk_dp_set(DP_LIU_TX_SET_HZ_A, chip, liu, 0, value, __LINE__);
}

u32 clk_dp_liu_tx_set_term_off(u32 chip, u16 liu, u8 value)
{
	return clk_dp_set(DP_LIU_TX_SET_TERM_OFF, chip,
			  liu, 0, value, __LINE__);
}

u32 clk_dp_liu_tx_set_tdo_os(u32 chip, u16 liu, u8 value)
{
	return clk_dp_set(DP_LIU_TX_SET_TDO_OS, chip, liu, 0, value, __LINE__);
}

u32 clk_dp_liu_tx_set_ocp_vith(u32 chip, u16 liu, u8 value)
{
	return clk_dp_set(DP_LIU_TX_SET_OCP_VITH, chip,
			  liu, 0, value, __LINE__);
}

u32 clk_dp_liu_tx_set_hz_lvl(u32 chip, u16 liu, u8 value)
{
	return clk_dp_set(DP_LIU_TX_SET_HZ_LVL, chip, liu, 0, value, __LINE__);
}

// sa must be 4 to 8. For example, sa 6 gives column 2 and writes 0x45 on the given instance. Sa
// values outside that range are refused with CLK_ERR_PARA.
u32 clk_dp_e1t1_set_e1_tx_sa_x_cfg(u32 chip, u32 instance, u32 sa, u8 value)
{
	return clk_dp_set(DP_SET_E1_TX_SA_X_CFG, chip,
			  instance, sa, value, __LINE__);
}

// instance 0 or 1 picks the framer's row pair, and direction picks within the pair. Register
// instance 0 is used. A direction that is not egress writes the ingress row.
u32 clk_dp_e1t1_top_set_frame_rst_eg_ing(u32 chip, u32 instance,
					 u32 direction, u8 value)
{
	return clk_dp_set(DP_TOP_SET_FRAME_RST_EG_ING, chip,
			  instance, direction,
			  value, __LINE__);
}

// Same lookup as rst_eg_ing: framer 1 egress gives rows[3], which is 0x800029.
u32 clk_dp_e1t1_top_set_frame_eg_ing_clken(u32 chip, u32 instance,
					   u32 direction, u8 value)
{
	return clk_dp_set(DP_TOP_SET_FRAME_EG_ING_CLKEN, chip, instance,
			  direction, value, __LINE__);
}

// Passes 0 for both indexes, which the one-entry row requires. Failures are logged with the "func
// ret fail" text.
u32 clk_dp_e1t1_top_set_rst_clk(u32 chip, u8 value)
{
	return clk_dp_set(DP_TOP_SET_RST_CLK, chip, 0, 0, value, __LINE__);
}

// liu must be 0 or 1 and level 0 to 3, otherwise both are logged and CLK_ERR_PARA is returned. LIU
// 0 level 3 gives rows[3], which is 0xC00012.
u32 clk_dp_liu_tx_set_bits_lvl(u32 chip, u16 liu, u16 level, u8 value)
{
	return clk_dp_set(DP_LIU_TX_SET_BITS_LVL, chip,
			  liu, level, value, __LINE__);
}

/*
 * The idle-channel selections: slot 0 selects nothing; the T1 map has
 * only three idle-channel registers, so slot 4 is the E1 map's in both.
 */
static const u32 g_clkDpIdleRows[2][4] = {
	{ 0x4E, 0x50, 0x52, 0x54 },
	{ 0x400043, 0x400045, 0x400047, 0x54 },
};

// Checks its indexes itself instead of going through g_clkDpSetters, and logs nothing when
// refusing them. instance goes to the register layer as the instance, and map and slot pick the
// row from g_clkDpIdleRows.
u32 clk_dp_e1t1_set_idle_channel(u32 chip, u32 instance, u32 map, u32 slot,
				 u8 value)
{
	// All three indexes are checked before the slot 0 shortcut. A bad instance or map is refused
	// even when slot is 0.
	if (instance > 1 || map > 1 || slot > 4)
		return CLK_ERR_PARA;
	// Slot 0 reports success without touching any register.
	if (slot == 0)
		return CLK_OK;
	// slot - 1 because slot 0 has no row. For example, map 1 slot 2 reads [1][1], which is
	// 0x400045. Failures use the plain write message and this function's line.
	return clk_dp_write(chip, instance, g_clkDpIdleRows[map][slot - 1],
			    value, DP_MSG_WRITE, __LINE__);
}
