// SPDX-License-Identifier: GPL-2.0
/*
 * Run-time control of the lock-path PLLs.  Argument checks come before any
 * register access; the multi-field reads OR their results and still fill
 * every output word.
 */
#include <linux/kernel.h>

#include "clk_comm.h"
#include "clk_pll_runtime.h"
#include "clk_regdb.h"
#include "clk_time_pre_data.h"
#include "clk_u96ts.h"

/* Register and field ids. */
#define LP_TOP_LP_AD_CI_SEL_HR_C0	0x580003Eu
#define LP_TOP_LP_AD_CI_SEL_HR_C1	0x5800041u
#define LP_TOP_LP_AD_CI_SEL_LR_C0	0x5800046u
#define LP_TOP_LP_AD_CI_SEL_LR_C1	0x5800049u
#define LP_CM_BASE_CRTC_CMN_PHA		0x7C00000u
#define LP_CM_CORE_FG_ILP_TGT		0x7800008u
#define LP_CM_CORE_CDG_LOOP_TGT		0x780000Au
// clk_cmn_pll_get_lock_ind reads this id and the next two by adding 0, 1 and 2 to it, so those
// three ids must stay consecutive.
#define LP_CM_FG_LOCK_IND		0x780000Cu	/* then cdg, tg */
#define LP_CM_HR_FD_FO_CI		0x7800010u
#define LP_AD_FG_ILP_TGT		0x8000006u
#define LP_AD_CDG_LOOP_TGT		0x8000008u
#define LP_AD_LOCK_IND			0x800000Au
#define LP_AD_HR_USRA_BYPASS		0x800000Cu
#define LP_AD_HR_FD_BASE_PRD		0x80000C0u
#define ET_LP_HYB_FG_ILP_TGT		0x7000003u
#define LP_ZSP_KPPS_CP_BEF_LEN		0x6C0000Bu

/* The fields of one kind of hybrid DPLL (LP_ZSP or ET_LP_ZSP). */
struct hyb_fields {
	// The number of valid selectors: the SCI read and the time-window write reject any sel that is
	// not below it.
	u32 loops;		/* selectors */
	u32 sci[3];		/* by selector */
	// clk_hyb_dpll_set_ars_work_mode rejects a selector whose entry here is 0.
	u32 ars_wm[3];		/* by selector; 0: none */
	u32 trw_cfg, trw_upt;
	// clk_hyb_dpll_get_eec_fo_result reads these in this order into out[0], out[1] and out[2].
	u32 fd_fo[3];		/* ci, r2c, r2d */
	// lock_elems bounds the element that clk_hyb_dpll_get_lock_ind accepts.
	u32 lock_ind, lock_elems;
};

static const struct hyb_fields hyb_sys = {
	.loops = 3,
	.sci = { 0x6C00001, 0x6C00003, 0x6C00005 },
	.ars_wm = { 0x6800009, 0x6800003, 0x680000B },
	.trw_cfg = 0x6C00007, .trw_upt = 0x6C00009,
	.fd_fo = { 0x680000D, 0x680000F, 0x6800011 },
	.lock_ind = 0x6800013, .lock_elems = 3,
};

/* ET DPLLs: selector 0 EEC, 1 PT; the work mode takes 0 and 2. */
static const struct hyb_fields hyb_et = {
	.loops = 2,
	.sci = { 0x7400001, 0x7400003 },
	.ars_wm = { 0x7000008, 0, 0x700000A },
	.trw_cfg = 0x7400005, .trw_upt = 0x7400007,
	.fd_fo = { 0x700000C, 0x700000E, 0x7000010 },
	.lock_ind = 0x7000012, .lock_elems = 2,
};

// DPLL numbers 0-3 pick the LP_ZSP table and any higher number picks the ET table. hyb_of does no
// range check of its own, so callers bound dpll by CLK_HYB_DPLL_NUM before using what it returns.
static const struct hyb_fields *hyb_of(u8 dpll)
{
	return dpll < 4 ? &hyb_sys : &hyb_et;
}

// For example, DPLL 5 gives 5 & 3 = 1, which is ET instance 1, while DPLL 2 stays instance 2 of
// the LP_ZSP module.
static u32 hyb_instance(u8 dpll)
{
	return dpll < 4 ? dpll : dpll & 3;
}

// Passes the caller's source line, so each log line shows where it was raised.
#define LOG(module, level, fmt, ...) \
	clk_comm_diag_log(module, level, __LINE__, fmt, ##__VA_ARGS__)
#define STEP_FAILED "\r\nCLK_COM_RET_CHK check failed, ret=0x%x"

// Returns CLK_OK for a valid chip, otherwise logs and returns CLK_ERR_CHIP. Callers chain these
// checks behind if (!ret), so only the first failing check is logged.
static u32 chip_bad(u32 module, u32 chip)
{
	if (chip < CLK_CHIP_MAX)
		return CLK_OK;
	LOG(module, CLK_LOG_ERR, CLK_MSG_CHIP_INVALID);
	return CLK_ERR_CHIP;
}

static u32 null_bad(u32 module, const void *p)
{
	if (p)
		return CLK_OK;
	LOG(module, CLK_LOG_ERR, CLK_MSG_PTR_NULL);
	return CLK_ERR_NULL;
}

// clk_com_expr_false_exit gets para as the value to report when ok is false. Callers here only
// test whether the result is zero.
static u32 para_bad(bool ok, u32 para)
{
	return clk_com_expr_false_exit(CLK_MOD_TIME_LP, ok, para);
}

/* 48-bit values as the register layer takes them: high word first. */
static u32 write48(u32 chip, u32 instance, u32 id, u32 index, u64 value)
{
	// For example, 0x123456789ABC becomes the words {0x1234, 0x56789ABC}.
	const u32 words[2] = { (u32)(value >> 32), (u32)value };

	return clk_write_reg_field(chip, instance, id, index, words);
}

/* A 96-bit field, handed out least significant word first. */
static u32 read96(u32 chip, u32 instance, u32 id, u32 out[3])
{
	// The register layer fills words most significant first, and the copy below reverses them so
	// that out[0] is the low word. out is filled even when the read fails.
	u32 words[3] = { 0 };
	u32 ret = clk_read_reg_field(chip, instance, id, 0, words);

	out[0] = words[2];
	out[1] = words[1];
	out[2] = words[0];
	return ret;
}

// delta is sign and magnitude: with bit 31 set the low 31 bits are subtracted, otherwise they are
// added. For example, base 0x1000 with delta 0x80000010 gives 0xFF0, and with delta 0x10 gives
// 0x1010. A subtraction below zero wraps and is masked to 48 bits, but a sum is not masked, so
// callers compare the result against CLK_TGT_MAX.
u64 CalcAdpllTargetVal(u64 base, u32 delta)
{
	u64 magnitude = delta & 0x7FFFFFFFu;

	if (!delta)
		return base;
	if (delta & 0x80000000u)
		return (base - magnitude) & CLK_TGT_MAX;
	return base + magnitude;
}

// Only ADPLLs 1 and 2 are trimmed, and only when the pre-data's changeFlag is 1. ADPLL 1 uses
// adpll2Delta and ADPLL 2 uses adpll3Delta. Every other case returns base unchanged.
u64 clk_adpll_pre_adapt(u32 adpll, u64 base)
{
	const ClkAdpllPreData *p = &g_stKv6409V2AdpllData;
	u64 target;

	if (p->changeFlag != 1 || (adpll != 1 && adpll != 2))
		return base;
	target = CalcAdpllTargetVal(base, adpll == 1 ? p->adpll2Delta
						     : p->adpll3Delta);
	LOG(CLK_MOD_CKV2, CLK_LOG_CHECK,
	    adpll == 1 ? "adpll2 cfg:0x%llx new:0x%llx"
		       : "adpll3 cfg:0x%llx new:0x%llx",
	    (unsigned long long)base, (unsigned long long)target);
	return target;
}

u32 clk_cmn_pll_get_crtc_pha_info(u32 chip, u32 out[3])
{
	u32 ret = chip_bad(CLK_MOD_TIME_LP, chip);

	if (!ret)
		ret = null_bad(CLK_MOD_TIME_LP, out);
	if (ret)
		return ret;
	return read96(chip, 0, LP_CM_BASE_CRTC_CMN_PHA, out);
}

// Each read's error is ORed into ret, so all three words are attempted even after a failure. A
// nonzero result only says that at least one read failed.
u32 clk_cmn_pll_get_lock_ind(u32 chip, u32 out[3])
{
	u32 ret = chip_bad(CLK_MOD_TIME_LP, chip);
	u32 i;

	if (!ret)
		ret = null_bad(CLK_MOD_TIME_LP, out);
	if (ret)
		return ret;
	for (i = 0; i < 3; i++)
		ret |= clk_read_reg32_field(chip, 0, LP_CM_FG_LOCK_IND + i, 0,
					    &out[i]);
	return ret;
}

// Writes in[2] as the first word and in[1] as the second, and in[0] is not used. The words array
// is built before the null check, so the in ? guards keep that step from dereferencing a null
// pointer. chip_msg is used as a format string with the chip number as its argument.
static u32 cmn_set_target(u32 chip, u32 id, const u32 in[3],
			  const char *chip_msg)
{
	const u32 words[2] = { in ? in[2] : 0, in ? in[1] : 0 };
	u32 ret = null_bad(CLK_MOD_TIME_LP, in);

	if (ret)
		return ret;
	if (chip >= CLK_CHIP_MAX) {
		LOG(CLK_MOD_TIME_LP, CLK_LOG_ERR, chip_msg, (int)chip);
		return CLK_ERR_CHIP;
	}
	return clk_write_reg_field(chip, 0, id, 0, words);
}

u32 clk_cmn_pll_set_fg_ilp_tgt(u32 chip, const u32 in[3])
{
	return cmn_set_target(chip, LP_CM_CORE_FG_ILP_TGT, in,
			      "The ChipId(%d) is Invalid.");
}

u32 clk_cmn_pll_set_cdg_loop_tgt(u32 chip, const u32 in[3])
{
	/* the message takes no number: the argument is not read */
	return cmn_set_target(chip, LP_CM_CORE_CDG_LOOP_TGT, in,
			      CLK_MSG_CHIP_INVALID);
}

/* Null, chip, DPLL and selector checks shared by the hybrid functions. */
static u32 hyb_check(u32 chip, u8 dpll, u32 sel, u32 sel_limit,
		     const void *p)
{
	// A sel_limit of 0 skips the selector check, for callers whose bound depends on the DPLL's
	// table. The checks run in the order null, chip, DPLL, selector.
	u32 ret = null_bad(CLK_MOD_TIME_LP, p);

	if (!ret)
		ret = chip_bad(CLK_MOD_TIME_LP, chip);
	if (!ret)
		ret = para_bad(dpll < CLK_HYB_DPLL_NUM, dpll);
	if (!ret && sel_limit)
		ret = para_bad(sel < sel_limit, sel);
	return ret;
}

// The selector bound comes from the DPLL's table, 3 for DPLLs 0-3 and 2 for DPLLs 4-5, so it can
// only be checked after the DPLL number has passed.
u32 clk_hyb_dpll_get_cidco_sci(u32 chip, u8 dpll, u8 sel, u32 out[3])
{
	u32 ret = hyb_check(chip, dpll, 0, 0, out);

	if (!ret)
		ret = para_bad(sel < hyb_of(dpll)->loops, sel);
	if (ret)
		return ret;
	return read96(chip, hyb_instance(dpll), hyb_of(dpll)->sci[sel], out);
}

// Reads the same SCI field as clk_hyb_dpll_get_cidco_sci, which runs these checks again.
u32 clk_hyb_dpll_get_ptp_time(u32 chip, u8 dpll, u8 sel, u32 out[3])
{
	u32 ret = hyb_check(chip, dpll, 0, 0, out);

	if (ret)
		return ret;
	return clk_hyb_dpll_get_cidco_sci(chip, dpll, sel, out);
}

// in arrives least significant word first and is reversed into words, because the register layer
// takes the most significant word first.
u32 clk_hyb_dpll_set_cidco_cpu_trw_cfg(u32 chip, u8 dpll, u8 sel,
				       const u32 in[4])
{
	const struct hyb_fields *f = hyb_of(dpll);
	u32 ret = hyb_check(chip, dpll, 0, 0, in);
	u32 words[4], inst = hyb_instance(dpll);

	if (!ret)
		ret = para_bad(sel < f->loops, sel);
	if (ret)
		return ret;
	words[0] = in[3];
	words[1] = in[2];
	words[2] = in[1];
	words[3] = in[0];
	// The errors of the three writes are ORed together, so the update edge is still sent when the
	// window write failed.
	ret = clk_write_reg_field(chip, inst, f->trw_cfg, sel, words);
	/* the window applies on the 0-to-1 edge of its update bit */
	ret |= clk_write_reg32_field(chip, inst, f->trw_upt, sel, 0);
	ret |= clk_write_reg32_field(chip, inst, f->trw_upt, sel, 1);
	return ret;
}

// The time is high32 joined to low64 as a 96-bit value, least significant word first. The common
// PLL's current phase is subtracted from it with clk_s96ts_sub, and the difference is written as
// the DPLL's time window. diff is zeroed and sized for the four-word window write, and sel is
// checked only inside that write.
u32 clk_hyb_dpll_set_ptp_time(u32 chip, u8 dpll, u8 sel, u64 low64,
			      u32 high32)
{
	const u32 time[3] = { (u32)low64, (u32)(low64 >> 32), high32 };
	u32 phase[3] = { 0 }, diff[4] = { 0 };
	u32 ret = chip_bad(CLK_MOD_TIME_LP, chip);

	if (!ret)
		ret = para_bad(dpll < CLK_HYB_DPLL_NUM, dpll);
	if (ret)
		return ret;
	ret = clk_cmn_pll_get_crtc_pha_info(chip, phase);
	// The phase is logged before ret is tested, so it is logged even when the read failed.
	LOG(CLK_MOD_TIME_LP, CLK_LOG_CHECK,
	    "cmn_pll_get_crtc_pha: Dat H=0x%x,M=0x%x,L=0x%x",
	    phase[2], phase[1], phase[0]);
	if (ret) {
		LOG(CLK_MOD_TIME_LP, CLK_LOG_ERR, STEP_FAILED, ret);
		return ret;
	}
	ret = clk_s96ts_sub(time, phase, diff);
	LOG(CLK_MOD_TIME_LP, CLK_LOG_CHECK,
	    "clk_s96ts_sub: Dat H=0x%x,M=0x%x,L=0x%x",
	    diff[2], diff[1], diff[0]);
	if (ret) {
		LOG(CLK_MOD_TIME_LP, CLK_LOG_ERR, STEP_FAILED, ret);
		return ret;
	}
	ret = clk_hyb_dpll_set_cidco_cpu_trw_cfg(chip, dpll, sel, diff);
	if (ret)
		LOG(CLK_MOD_TIME_LP, CLK_LOG_ERR, STEP_FAILED, ret);
	return ret;
}

// sel < 3 passes for both tables. A zero field entry then rejects selector 1 on ET DPLLs, with sel
// as the reported value. mode must be 0-3.
u32 clk_hyb_dpll_set_ars_work_mode(u32 chip, u8 dpll, u8 sel, u32 mode)
{
	u32 ret = chip_bad(CLK_MOD_TIME_LP, chip);
	u32 field = 0;

	if (!ret)
		ret = para_bad(dpll < CLK_HYB_DPLL_NUM, dpll);
	if (!ret)
		ret = para_bad(sel < 3, sel);
	if (!ret)
		ret = para_bad(mode < 4, mode);
	if (!ret) {
		field = hyb_of(dpll)->ars_wm[sel];
		ret = para_bad(field != 0, sel);
	}
	if (ret)
		return ret;
	return clk_write_reg32_field(chip, hyb_instance(dpll), field, 0,
				     mode);
}

// The element must be 0-2, checked in hyb_check. Each read's error is ORed into ret, so all three
// offsets are attempted.
u32 clk_hyb_dpll_get_eec_fo_result(u32 chip, u8 dpll, u32 element,
				   u32 out[3])
{
	const struct hyb_fields *f = hyb_of(dpll);
	u32 ret = hyb_check(chip, dpll, element, 3, out);
	u32 i;

	if (ret)
		return ret;
	for (i = 0; i < 3; i++)
		ret |= clk_read_reg32_field(chip, hyb_instance(dpll),
					    f->fd_fo[i], element, &out[i]);
	return ret;
}

u32 clk_hyb_dpll_get_lock_ind(u32 chip, u8 dpll, u32 element, u8 *out)
{
	// The element bound is checked only after this, because it comes from the DPLL's table: 3 for
	// DPLLs 0-3 and 2 for DPLLs 4-5.
	u32 ret = hyb_check(chip, dpll, 0, 0, out);
	u32 v = 0;

	if (!ret)
		ret = para_bad(element < hyb_of(dpll)->lock_elems, element);
	if (ret)
		return ret;
	// The 32-bit reading is cut to its low byte, and *out is written whatever the read returned.
	ret = clk_read_reg32_field(chip, hyb_instance(dpll),
				   hyb_of(dpll)->lock_ind, element, &v);
	*out = (u8)v;
	return ret;
}

u32 clk_hyb_dpll_set_tx_time_delay(u32 chip, u32 value)
{
	u32 ret = chip_bad(CLK_MOD_TIME_LP, chip);

	if (ret)
		return ret;
	// Always writes LP_ZSP instance 3, element 0.
	return clk_write_reg32_field(chip, 3, LP_ZSP_KPPS_CP_BEF_LEN, 0,
				     value);
}

// Writes the same two-word value to ET_LP instances 0 and 1. The chip number is checked only by
// the register layer.
u32 clk_hyb_dpll_set_tx_2m_delay(u32 chip, const u32 value[2])
{
	u32 ret = null_bad(CLK_MOD_TIME_LP, value);

	if (ret)
		return ret;
	ret = clk_write_reg_field(chip, 0, ET_LP_HYB_FG_ILP_TGT, 0, value);
	ret |= clk_write_reg_field(chip, 1, ET_LP_HYB_FG_ILP_TGT, 0, value);
	return ret;
}

/* Chip and ADPLL checks. */
static u32 adpll_check(u32 chip, u8 adpll)
{
	u32 ret = chip_bad(CLK_MOD_TIME_LP, chip);

	if (!ret)
		ret = para_bad(adpll < CLK_ADPLL_NUM, adpll);
	return ret;
}

// The ADPLL number is used as the instance of the ADPLL module.
u32 clk_adpll_get_pll_lock_state(u32 chip, u8 adpll, u8 *out)
{
	u32 ret = null_bad(CLK_MOD_TIME_LP, out);
	u32 v = 0;

	if (!ret)
		ret = adpll_check(chip, adpll);
	if (ret)
		return ret;
	ret = clk_read_reg32_field(chip, adpll, LP_AD_LOCK_IND, 0, &v);
	*out = (u8)v;
	return ret;
}

u32 clk_cmn_get_ci_freq_offset(u32 chip, u32 index, u32 *out)
{
	u32 ret = null_bad(CLK_MOD_TIME_LP, out);

	if (!ret)
		ret = chip_bad(CLK_MOD_TIME_LP, chip);
	if (!ret)
		ret = para_bad(index < 3, index);
	if (ret)
		return ret;
	/* the index names the instance; the common PLL has only one */
	if (clk_read_reg32_field(chip, index, LP_CM_HR_FD_FO_CI, 2, out)) {
		LOG(CLK_MOD_TIME_LP, CLK_LOG_ERR,
		    "\r\nget common freq offset data failed!");
		return CLK_ERR_FAIL;
	}
	return CLK_OK;
}

// The target is trimmed first and range-checked before the chip and ADPLL checks, so an
// out-of-range target returns CLK_ERR_PARA without a log. The CDG target is 2^48 minus the FG
// target: an FG of 0x400000000000 gives a CDG of 0xC00000000000. The CDG target is written only
// after the FG write succeeds.
u32 clk_adpll_set_ilp_and_cdg_tgt(u32 chip, u8 adpll, u64 base)
{
	u64 target = clk_adpll_pre_adapt(adpll, base);
	u32 ret;

	if (target > CLK_TGT_MAX)
		return CLK_ERR_PARA;
	ret = adpll_check(chip, adpll);
	if (ret)
		return ret;
	ret = write48(chip, adpll, LP_AD_FG_ILP_TGT, 0, target);
	if (!ret)
		/* 2^48 for a target of 0: only its lower 32 bits fit */
		ret = write48(chip, adpll, LP_AD_CDG_LOOP_TGT, 0,
			      (CLK_TGT_MAX + 1) - target);
	if (ret)
		LOG(CLK_MOD_TIME_LP, CLK_LOG_ERR,
		    "\r\nCLK_COM_RET_CHK check failed, line: %d. ret=0x%x",
		    __LINE__, ret);
	return ret;
}

// Writes the same 48-bit value to elements 0 and 1, and stops at the first failure.
u32 clk_adpll_set_adpll_hr_fd_base_prd(u32 chip, u8 adpll, u64 value)
{
	u32 ret, i;

	if (value > CLK_TGT_MAX)
		return CLK_ERR_PARA;
	ret = adpll_check(chip, adpll);
	for (i = 0; !ret && i < 2; i++)
		ret = write48(chip, adpll, LP_AD_HR_FD_BASE_PRD, i, value);
	return ret;
}

// The channel, 0 or 1, is used as the field's element.
u32 clk_adpll_set_adpll_usra_bypass(u32 chip, u8 adpll, u8 channel,
				    u32 value)
{
	u32 ret = adpll_check(chip, adpll);

	if (!ret)
		ret = para_bad(channel < 2, channel);
	if (ret)
		return ret;
	return clk_write_reg32_field(chip, adpll, LP_AD_HR_USRA_BYPASS,
				     channel, value);
}

/* One named check of the reference selector: 3 and two log lines. */
static u32 ci_sel_check(bool ok, const char *name, u32 value, u32 line)
{
	if (ok)
		return CLK_OK;
	LOG(CLK_MOD_TIME_TOP_LF, CLK_LOG_ERR,
	    "\r\nPara check failed, para [%s]: %lu, line: %d.", name,
	    (unsigned long)value, (int)line);
	return CLK_ERR_PARA;
}

// The reference must fit 9 bits, with no bit set in 0xFE00, and los must fit 6 bits, with no bit
// set in 0xC0.
static u32 clk_check_top_lf_ad_ci_sel_input(u32 chip, u8 adpll, u8 route,
					    u8 channel, u16 reference, u8 los)
{
	u32 ret = chip_bad(CLK_MOD_TIME_TOP_LF, chip);

	if (!ret)
		ret = ci_sel_check(adpll < 3, "ucAdpllId", adpll, __LINE__);
	if (!ret)
		ret = ci_sel_check(route < 2, "ucRouteType", route, __LINE__);
	if (!ret)
		ret = ci_sel_check(channel < 2, "ucAdpllChnId", channel,
				   __LINE__);
	if (!ret)
		ret = ci_sel_check(!(reference & 0xFE00), "usCiSel",
				   reference, __LINE__);
	if (!ret)
		ret = ci_sel_check(!(los & 0xC0), "ucLosSel", los, __LINE__);
	return ret;
}

u32 clk_top_lf_set_ad_ci_sel(u32 chip, u8 adpll, u8 route, u8 channel,
			     u16 reference, u8 los)
{
	// Indexed by route, then channel: route 0 picks the LR registers and route 1 the HR ones.
	static const u32 regs[2][2] = {
		{ LP_TOP_LP_AD_CI_SEL_LR_C0, LP_TOP_LP_AD_CI_SEL_LR_C1 },
		{ LP_TOP_LP_AD_CI_SEL_HR_C0, LP_TOP_LP_AD_CI_SEL_HR_C1 },
	};
	u32 ret = clk_check_top_lf_ad_ci_sel_input(chip, adpll, route,
						   channel, reference, los);

	if (ret) {
		LOG(CLK_MOD_TIME_TOP_LF, CLK_LOG_ERR,
		    "\r\nCLK_COM_RET_CHK check failed, line: %d. ret=0x%x",
		    __LINE__, ret);
		return ret;
	}
	// The ADPLL number is the element. los goes to bits 16 and up, above the reference: los 3 with
	// reference 0x105 gives 0x30105.
	return clk_write_reg32_field(chip, 0, regs[route][channel], adpll,
				     (u32)los << 16 | reference);
}

// When changeFlag is 1, the FG target is trimmed by cnmadpllDelta and the CDG target is recomputed
// as 2^48 minus the new FG target, in place of the record's cdgTarget. Otherwise both targets are
// written as the record holds them. Both writes run, and their errors are ORed together.
u32 clk_time_cmn_ms_align_diff_cfg_init(u32 chip, u32 column,
					const ClkCmnAdpllTgtRecord *record)
{
	const ClkAdpllPreData *p = &g_stKv6409V2AdpllData;
	u64 fg, cdg;
	u32 ret = chip_bad(CLK_MOD_TIME_LP, chip);

	if (!ret)
		ret = null_bad(CLK_MOD_TIME_LP, record);
	if (ret)
		return ret;
	fg = record->fgTarget;
	cdg = record->cdgTarget;
	if (p->changeFlag == 1) {
		u64 fg_new = CalcAdpllTargetVal(fg, p->cnmadpllDelta);
		u64 cdg_new = (CLK_TGT_MAX + 1) - fg_new;

		LOG(CLK_MOD_CKV2, CLK_LOG_CHECK, "commonAdpll delta:0x%x",
		    p->cnmadpllDelta);
		LOG(CLK_MOD_CKV2, CLK_LOG_CHECK,
		    "comn fg:0x%llx -> 0x%llx, cdg 0x%llx -> 0x%llx",
		    (unsigned long long)fg, (unsigned long long)fg_new,
		    (unsigned long long)cdg, (unsigned long long)cdg_new);
		fg = fg_new;
		cdg = cdg_new;
	}
	ret = write48(chip, 0, LP_CM_CORE_FG_ILP_TGT, 0, fg);
	ret |= write48(chip, 0, LP_CM_CORE_CDG_LOOP_TGT, 0, cdg);
	if (ret)
		LOG(CLK_MOD_TIME_LP, CLK_LOG_ERR, STEP_FAILED, ret);
	return ret;
}
