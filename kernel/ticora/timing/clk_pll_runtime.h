/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Run-time control of the lock-path PLLs: loop targets of the common PLL
 * and the ADPLLs (trimmed by the board's pre-data), lock indications,
 * phase and frequency-offset readings and the time-of-day write window of
 * the hybrid DPLLs, and the ADPLL reference selectors.
 *
 * Hybrid DPLLs 0-3 are the LP_ZSP modules' instances, 4-5 the ET_LP_ZSP
 * modules' instances 0-1.  96-bit values travel least significant word
 * first, 48-bit targets as u64.
 */
#ifndef CLK_PLL_RUNTIME_H
#define CLK_PLL_RUNTIME_H

#include <linux/types.h>

#define CLK_TGT_MAX		0xFFFFFFFFFFFFull	/* 48 bits */
#define CLK_HYB_DPLL_NUM	6
#define CLK_ADPLL_NUM		3

/* The tail of the time-module init record with the common ADPLL targets. */
typedef struct {
	u64 unused;
	u64 fgTarget;
	u64 cdgTarget;
} ClkCmnAdpllTgtRecord;

u64 CalcAdpllTargetVal(u64 base, u32 delta);
u64 clk_adpll_pre_adapt(u32 adpll, u64 base);

u32 clk_cmn_pll_get_crtc_pha_info(u32 chip, u32 out[3]);
u32 clk_cmn_pll_get_lock_ind(u32 chip, u32 out[3]);
u32 clk_cmn_pll_set_fg_ilp_tgt(u32 chip, const u32 in[3]);
u32 clk_cmn_pll_set_cdg_loop_tgt(u32 chip, const u32 in[3]);
u32 clk_hyb_dpll_get_cidco_sci(u32 chip, u8 dpll, u8 sel, u32 out[3]);
u32 clk_hyb_dpll_get_ptp_time(u32 chip, u8 dpll, u8 sel, u32 out[3]);
u32 clk_hyb_dpll_set_cidco_cpu_trw_cfg(u32 chip, u8 dpll, u8 sel,
				       const u32 in[4]);
u32 clk_hyb_dpll_set_ptp_time(u32 chip, u8 dpll, u8 sel, u64 low64,
			      u32 high32);
u32 clk_hyb_dpll_set_ars_work_mode(u32 chip, u8 dpll, u8 sel, u32 mode);
u32 clk_hyb_dpll_get_eec_fo_result(u32 chip, u8 dpll, u32 element,
				   u32 out[3]);
u32 clk_hyb_dpll_get_lock_ind(u32 chip, u8 dpll, u32 element, u8 *out);
u32 clk_hyb_dpll_set_tx_time_delay(u32 chip, u32 value);
u32 clk_hyb_dpll_set_tx_2m_delay(u32 chip, const u32 value[2]);
u32 clk_adpll_get_pll_lock_state(u32 chip, u8 adpll, u8 *out);
u32 clk_cmn_get_ci_freq_offset(u32 chip, u32 index, u32 *out);
u32 clk_adpll_set_ilp_and_cdg_tgt(u32 chip, u8 adpll, u64 base);
u32 clk_adpll_set_adpll_hr_fd_base_prd(u32 chip, u8 adpll, u64 value);
u32 clk_adpll_set_adpll_usra_bypass(u32 chip, u8 adpll, u8 channel,
				    u32 value);
u32 clk_top_lf_set_ad_ci_sel(u32 chip, u8 adpll, u8 route, u8 channel,
			     u16 reference, u8 los);
u32 clk_time_cmn_ms_align_diff_cfg_init(u32 chip, u32 column,
					const ClkCmnAdpllTgtRecord *record);

#endif
