// SPDX-License-Identifier: GPL-2.0
/*
 * Frame-pulse generator.  The setters come in a few shapes (one field per
 * output, one field per selector, one bit of a field, one field read);
 * each shape is a table of rows over one function, and each named
 * operation is one row of its table.
 */
#include <linux/build_bug.h>
#include <linux/kernel.h>

#include "clk_comm.h"
#include "clk_regdb.h"
#include "clk_time_fp.h"

// The layouts of the records shared with clk_time_fp.h are pinned here, so a change to one of them
// fails the build instead of silently shifting the fields that callers and the tables below fill
// in.
static_assert(sizeof(ClkFpOutDelay) == 3, "three bytes");
static_assert(sizeof(ClkCiComp) == 8, "sign, fraction, integer");
static_assert(sizeof(ClkFpBoardItemDiff) == 20, "item, alignment, 3 slots");
static_assert(sizeof(ClkFpGenInitParam) == 88, "frame-pulse init record");
static_assert(sizeof(ClkFpOutCfgRow) == 20, "one output row");

/* Field ids of module FP_GEN (13), and the block's reset in TIME_TOP. */
#define FP_ID(row)			CLK_REG_ID(13, row)
// Each id is the database's module 13 shifted left by 22 and ORed with the row, as in CLK_REG_ID;
// for example FP_ID(0x01) is 13 << 22 | 1 = 0x03400001. The access layer splits it again with
// CLK_REG_ID_MODULE and CLK_REG_ID_ROW.
#define FP_PPS_TIME_ERR_INT_STATUS	FP_ID(0x01)
#define FP_SYNCE_UNLOCK_INT_STATUS	FP_ID(0x02)
#define FP_CMN_UNLOCK_INT_STATUS	FP_ID(0x03)
#define FP_N_BUF_DROP_INT_STATUS	FP_ID(0x04)
#define FP_M_BUF_DROP_INT_STATUS	FP_ID(0x05)
#define FP_NPPS_DROP_INT_STATUS		FP_ID(0x06)
#define FP_NPPS_LOS_INT_STATUS		FP_ID(0x07)
#define FP_PPS_ERR_INT_EN		FP_ID(0x0C)
#define FP_SYNCE_UNLOCK_INT_EN		FP_ID(0x0D)
#define FP_CMN_UNLOCK_INT_EN		FP_ID(0x0E)
#define FP_N_BUF_DROP_INT_EN		FP_ID(0x0F)
#define FP_M_BUF_DROP_INT_EN		FP_ID(0x10)
#define FP_NPPS_DROP_INT_EN		FP_ID(0x11)
#define FP_NPPS_LOS_INT_EN		FP_ID(0x12)
// For n from 0 to 3 this gives rows 0x22 to 0x25, just below FP_DIGI_CLK_ALIGN_TUNE(0) at 0x27;
// the setter tables only pass selectors below 4.
#define FP_DIGI_CLK_DIV_CFG(n)		FP_ID(0x22 + (n))
#define FP_DIGI_CLK_ALIGN_TUNE(n)	FP_ID(0x27 + (n))
#define FP_MS_ALIGN_TUNE_SYNCE		FP_ID(0x2C)
#define FP_MS_ALIGN_TUNE_CMN		FP_ID(0x2D)
#define FP_MODULATOR_EN			FP_ID(0x2F)
#define FP_PPS_FLIP_EN			FP_ID(0x30)
#define FP_38M_FP_FREQ_SEL		FP_ID(0x31)
#define FP_38M_MODU_FREQ_SEL		FP_ID(0x32)
#define FP_INSERT_FLIP(n)		FP_ID(0x34 + (n))
#define FP_38M_PPS_DUTY			FP_ID(0x38)
#define FP_38M_CRC_ERR_INSERT_0		FP_ID(0x39)
#define FP_38M_BALANCE			FP_ID(0x3A)
#define FP_38M_CRC_ERR_INSERT_1		FP_ID(0x3B)
#define FP_38M_CRC_ERR_INSERT_2		FP_ID(0x3C)
#define FP_CMN_38M_PERIOD		FP_ID(0x3E)
#define FP_SYNCE_38M_PERIOD		FP_ID(0x40)
#define FP_8K_PERIOD_CMN		FP_ID(0x42)
#define FP_8K_PERIOD_SYNCE		FP_ID(0x44)
#define FP_NPPS_SCI_SEND_EN_0		FP_ID(0x46)
#define FP_NPPS_SCI_SEND_EN_1		FP_ID(0x47)
#define FP_MPPS_CCI_SEND_EN		FP_ID(0x49)
#define FP_SEND_N_DM_ID			FP_ID(0x4B)
#define FP_SEND_M_DM_ID			FP_ID(0x4D)
#define FP_NPPS_CCI_DLY_0		FP_ID(0x4F)
#define FP_NPPS_CCI_DLY_1		FP_ID(0x51)
#define FP_NPPS_CCI_DLY_2		FP_ID(0x53)
#define FP_CLK_DM_SEL			FP_ID(0x55)
#define FP_NPPS_MODU_EN			FP_ID(0x56)
#define FP_NPPS_SEL			FP_ID(0x57)
#define FP_TYPE_SEL			FP_ID(0x58)
#define FP_VALUE			FP_ID(0x59)
#define FP_OUT_EN			FP_ID(0x5A)
#define FP_NPPS_2K_PULSE_WIDTH		FP_ID(0x5B)
#define FP_2K_PULSE_WIDTH		FP_ID(0x5C)
#define FP_2K_PULSE_WIDTH_EN		FP_ID(0x5D)
#define FP_PPS_10MS_SEL			FP_ID(0x5E)
#define FP_8K_PULSE_WIDTH		FP_ID(0x60)
#define FP_NPPS_8K_PULSE_WIDTH		FP_ID(0x62)
#define FP_375US_PULSE_RANGE		FP_ID(0x64)
#define FP_NPPS_PULSE_FREQ(n)		FP_ID(0x66 + (n))
#define FP_NPPS_ALIGN_TUNE_SYNCE	FP_ID(0x6A)
#define FP_NPPS_ALIGN_TUNE_CMN		FP_ID(0x6B)
#define FP_DELAY_NUM_WORK_CLK		FP_ID(0x6D)
#define FP_DELAY_HALF_WORK_CLK		FP_ID(0x6E)
#define FP_DELAY_NUM_38M		FP_ID(0x6F)
// The rows step by two: n = 0 to 3 gives 0x71, 0x73, 0x75 and 0x77, and the next row, 0x79, is
// FP_MCCI_WIND_V1P5.
#define FP_NPPS_DELAY_CFG(n)		FP_ID(0x71 + 2 * (n))
#define FP_MCCI_WIND_V1P5		FP_ID(0x79)
#define FP_MCCI_WIND_V2P0		FP_ID(0x7B)
#define FP_SEND_FRAM_CNT		FP_ID(0x7D)
#define FP_N_BUF_DROP_CNT		FP_ID(0x7F)
#define FP_M_BUF_DROP_CNT		FP_ID(0x80)
#define FP_NPPS_CCI_TOD_INS_EN		FP_ID(0x82)
#define FP_NPPS_SCI_INS_EN		FP_ID(0x83)
#define FP_MPPS_CCI_INS_EN		FP_ID(0x84)
#define FP_NPPS_CCI_TOD_INS_SET		FP_ID(0x86)
#define FP_NPPS_SCI_INS_SET		FP_ID(0x88)
#define FP_MPPS_CCI_INS_SET		FP_ID(0x8A)
#define FP_SYNCE_V1P0_SNAP_EN		FP_ID(0x8C)
#define FP_SYNCE_V1P5_SNAP_EN		FP_ID(0x8D)
#define FP_CMN_V2P0_SNAP_EN		FP_ID(0x8E)
#define FP_SIG_SNAP_NUM			FP_ID(0x90)
#define FP_SYNCE_V1P0_DA		FP_ID(0x92)
#define FP_MULTI_SNAP_NUM		FP_ID(0x94)
#define FP_MULTI_DA_ADDR		FP_ID(0x96)
#define FP_MULTI_SNAP_DA		FP_ID(0x98)
// This is the only id outside module 13: module 25, row 0x32. The FP_SET_MODULE_RST row writes it
// with element 0.
#define FP_38M_RST_N			CLK_REG_ID(25, 0x32)

/* A selector that names no field: the call writes nothing. */
#define FP_NO_FIELD			0u

/* Cycle counts: 125 us and its parts at 38.88 MHz, 32.768 MHz, 25 MHz. */
#define FP_8K_PERIOD_38M88		4859
// 4859 and 4095 are one less than 4860 and 4096, the cycles in 125 us at 38.88 MHz and 32.768 MHz.
// The 8K widths are half of those counts (2430, 2048), the nPPS 8K widths three quarters (3645,
// 3072), and the 375 us values the full counts (38.88 x 375 = 14580, 32.768 x 375 = 12288, 25 x
// 375 = 9375).
#define FP_8K_PERIOD_32M768		4095
#define FP_8K_WIDTH_38M88		2430
#define FP_8K_WIDTH_32M768		2048
#define FP_NPPS_8K_WIDTH_38M88		3645
#define FP_NPPS_8K_WIDTH_32M768		3072
#define FP_375US_38M88			14580
#define FP_375US_32M768			12288
#define FP_375US_25M			9375

// Passed to clk_sdk_usleep after the reset is released, a 10 ms wait before the unlock statuses
// are read and cleared.
#define FP_STARTUP_WAIT_US		10000
// The value every nPPS domain's pulse-frequency field gets in clk_time_fp_set_npps_init.
#define FP_NPPS_PULSE_FREQ_INIT		7

// The logged line is the caller's __LINE__, because the macro expands at the call site.
#define FP_LOG(level, fmt, ...) \
	clk_comm_diag_log(CLK_MOD_TIME_INTF_FP, level, __LINE__, fmt, \
			  ##__VA_ARGS__)
// Traces of the pre-data adaptation go under CLK_MOD_CKV2 at CLK_LOG_CHECK level, not under the
// frame-pulse module and error level that FP_LOG uses.
#define FP_TRACE_PRE(fmt, ...) \
	clk_comm_diag_log(CLK_MOD_CKV2, CLK_LOG_CHECK, __LINE__, fmt, \
			  ##__VA_ARGS__)
// Logs a step's combined result at error level; the init functions call it once, on their failure
// path.
#define FP_STEP_FAIL(ret) \
	FP_LOG(CLK_LOG_ERR, "func ret fail ret=0x%x.", (u32)(ret))

/* The text a failed access logs; operations keep the one they have. */
enum fp_msg {
	FP_MSG_REG32,		/* "write reg32 fail", also for a failed read */
	FP_MSG_REG,		/* "write reg fail" */
	FP_MSG_READ_REG,	/* "read reg fail" */
};

/* The text a chip index out of range logs. */
enum fp_chip_msg {
	FP_CHIP_PLAIN,		/* "The ChipId is Invalid." */
	FP_CHIP_WITH_ID,	/* "The ChipId(%d) is Invalid." */
	FP_CHIP_SHORT,		/* "ChipId is Invalid." */
	FP_CHIP_SHORT_WITH_ID,	/* "ChipId(%d) is Invalid." */
};

// Only bounds the index against CLK_CHIP_MAX; whether the chip's table entry is set up is left to
// the access layer. For example, chip 32 fails with CLK_ERR_CHIP. FP_CHIP_PLAIN, and any value not
// listed, falls to the default text. Rows that leave chip_msg out are zero-initialised and so get
// FP_CHIP_PLAIN.
static u32 fp_chip_check(u32 chip, u8 msg)
{
	if (chip < CLK_CHIP_MAX)
		return CLK_OK;
	switch (msg) {
	case FP_CHIP_WITH_ID:
		FP_LOG(CLK_LOG_ERR, "The ChipId(%d) is Invalid.", (int)chip);
		break;
	case FP_CHIP_SHORT:
		FP_LOG(CLK_LOG_ERR, "ChipId is Invalid.");
		break;
	case FP_CHIP_SHORT_WITH_ID:
		FP_LOG(CLK_LOG_ERR, "ChipId(%d) is Invalid.", (int)chip);
		break;
	default:
		FP_LOG(CLK_LOG_ERR, CLK_MSG_CHIP_INVALID);
		break;
	}
	return CLK_ERR_CHIP;
}

// Hands the condition, CLK_ERR_PARA and the offending value to the common checker for this module;
// callers treat any nonzero return as failure. fp_set calls it with ok false to force the error
// and its log.
static u32 fp_para_check(bool ok, u32 para)
{
	return clk_com_expr_chk(CLK_MOD_TIME_INTF_FP, ok, CLK_ERR_PARA, para);
}

// A null pointer gives CLK_ERR_NULL with one log line; it is used for output pointers and input
// records alike.
static u32 fp_ptr_check(const void *p)
{
	if (p)
		return CLK_OK;
	FP_LOG(CLK_LOG_ERR, CLK_MSG_PTR_NULL);
	return CLK_ERR_NULL;
}

// FP_MSG_REG32 and any unlisted value fall to the default text, so reads tagged FP_MSG_REG32 also
// log "write reg32 fail".
static void fp_access_failed(u8 msg, u32 ret)
{
	switch (msg) {
	case FP_MSG_REG:
		FP_LOG(CLK_LOG_ERR, "write reg fail ret=0x%x.", ret);
		break;
	case FP_MSG_READ_REG:
		FP_LOG(CLK_LOG_ERR, "read reg fail ret=0x%x.", ret);
		break;
	default:
		FP_LOG(CLK_LOG_ERR, "write reg32 fail ret=0x%x.", ret);
		break;
	}
}

// Every access in this block uses instance 0; index is the element within the field. The access
// layer's code is returned unchanged, so it may carry the CLK_REG_ERR_* bits ORed with those of
// the access module.
static u32 fp_write(u32 chip, u32 id, u32 index, u32 value, u8 msg)
{
	u32 ret = clk_write_reg32_field(chip, 0, id, index, value);

	if (ret)
		fp_access_failed(msg, ret);
	return ret;
}

/* A read that fails leaves *value alone. */
static u32 fp_read(u32 chip, u32 id, u32 index, u32 *value, u8 msg)
{
	// The value goes to a local first, so *value changes only after a successful read.
	u32 v = 0;
	u32 ret = clk_read_reg32_field(chip, 0, id, index, &v);

	if (ret) {
		fp_access_failed(msg, ret);
		return ret;
	}
	*value = v;
	return CLK_OK;
}

/* ---- adaptation by the pre-data ---- */

static const ClkFpgenPreData *fp_pre_active(void)
{
	// Adaptation is active only while changeFlag is exactly 1; any other value makes each *_pre
	// function return its input unchanged, without a trace.
	return g_stKv6409V2FpgenData.changeFlag == 1 ?
	       &g_stKv6409V2FpgenData : NULL;
}

// adj is sign and magnitude: bit 31 set subtracts the low 31 bits, clear adds adj, and zero
// returns base. For example, base 0x100 with adj 0x80000010 gives 0xF0, and with adj 0x10 gives
// 0x110.
u32 CalcFpOutDly(u32 base, u32 adj)
{
	if (!adj)
		return base;
	if (adj & 0x80000000u)
		return base - (adj & 0x7FFFFFFFu);
	return base + adj;
}

/* The 3-bit alignment of domain 0 or 1 in a pre-data word; other domains
 * keep their value. */
static u32 fp_domain_align(u32 word, u8 domain, u32 shift0, u32 shift1,
			   u32 value)
{
	// For example, with shift0 = 2 and word 0x1C, domain 0 gets (0x1C >> 2) & 7 = 7. Domains 2 and
	// above return the caller's value as it is.
	if (domain == 0)
		return (word >> shift0) & 0x7;
	if (domain == 1)
		return (word >> shift1) & 0x7;
	return value;
}

// Domain 0 takes bits 2-4 of msFpAlign and domain 1 bits 5-7. The trace is written only when the
// pre-data is active, including for domains that keep their value.
u32 clk_time_fp_ms_align_pre(u8 domain, u8 value)
{
	const ClkFpgenPreData *pre = fp_pre_active();
	u32 res = value;

	if (!pre)
		return value;
	res = fp_domain_align(pre->msFpAlign, domain, 2, 5, value);
	FP_TRACE_PRE("V1/V2 fp_ms_align fpDomain[%d] %d -> %d", domain, value,
		     (int)res);
	return res;
}

// Same as the ms alignment, but from nppsAlign: bits 16-18 for domain 0 and bits 19-21 for domain
// 1.
u32 clk_time_npps_align_pre(u8 domain, u8 value)
{
	const ClkFpgenPreData *pre = fp_pre_active();
	u32 res = value;

	if (!pre)
		return value;
	res = fp_domain_align(pre->nppsAlign, domain, 16, 19, value);
	FP_TRACE_PRE("npps_align fpDomain[%d] %d -> %d", domain, value,
		     (int)res);
	return res;
}

// Only domains 1 and 2 are corrected, through CalcFpOutDly with nppsOut1Dly or nppsOut2Dly;
// domains 0 and 3 pass through but are still traced. fp_set uses this function directly as the
// adapt hook of FP_SET_NPPS_DOMAIN_DELAY.
u32 clk_time_fp_out_npps_delay_pre(u8 domain, u32 delay)
{
	const ClkFpgenPreData *pre = fp_pre_active();
	u32 res = delay;

	if (!pre)
		return delay;
	if (domain == 1)
		res = CalcFpOutDly(delay, pre->nppsOut1Dly);
	else if (domain == 2)
		res = CalcFpOutDly(delay, pre->nppsOut2Dly);
	FP_TRACE_PRE("fpoutDly npps Domain[%d] 0x%x -> 0x%x", domain, delay,
		     res);
	return res;
}

/* The pre-data word of an output's delay; null for outputs without one. */
static const u32 *fp_pre_out_dly(const ClkFpgenPreData *pre, u8 output)
{
	// Only outputs 1, 2, 7 and 8 have a delay word; every other output keeps the caller's delay.
	switch (output) {
	case 1: return &pre->fpOutdly1;
	case 2: return &pre->fpOutdly2;
	case 7: return &pre->fpOutdly7;
	case 8: return &pre->fpOutdly8;
	default: return NULL;
	}
}

// Copying *in to *out first means out holds the caller's delay whenever there is no pre-data or no
// word for the output. A null in or out returns with nothing written. The word packs PhaseDly in
// bits 0-3, IsHalfDly in bit 4 and Period38mDly in bits 5-7: for example, 0x6B gives PhaseDly 0xB,
// IsHalfDly 0 and Period38mDly 3.
void clk_time_fp_set_out_delay_pre(u8 output, const ClkFpOutDelay *in,
				   ClkFpOutDelay *out)
{
	const ClkFpgenPreData *pre = fp_pre_active();
	const u32 *word;

	if (!in || !out)
		return;
	*out = *in;
	if (!pre)
		return;
	word = fp_pre_out_dly(pre, output);
	if (word) {
		out->PhaseDly = *word & 0xF;
		out->IsHalfDly = (*word >> 4) & 0x1;
		out->Period38mDly = (*word >> 5) & 0x7;
	}
	FP_TRACE_PRE("fpoutDly fp[%d] Period38mDly:0x%x, IsHalfDly:0x%x, PhaseDly:0x%x",
		     output, out->Period38mDly, out->IsHalfDly, out->PhaseDly);
}

// The value is cut to u8 before the adaptation and the result is masked to 0xFF, matching the u8
// values that the align-tune wrappers pass in.
static u32 fp_adapt_ms_align(u8 domain, u32 value)
{
	return clk_time_fp_ms_align_pre(domain, (u8)value) & 0xFF;
}

static u32 fp_adapt_npps_align(u8 domain, u32 value)
{
	return clk_time_npps_align_pre(domain, (u8)value) & 0xFF;
}

/* ---- one field a selector (or an output) ---- */

typedef struct {
	u32 field[4];	/* by selector; per-output rows use field[0] */
	u8 sel_num;	/* selectors accepted; 0: the operation takes none */
	u8 per_output;	/* the selector is the element index of field[0] */
	u8 val_num;	/* values accepted (0 to val_num - 1); 0: any */
	// An fp_msg value choosing the text fp_write logs on a failed access.
	u8 msg;
	// An fp_chip_msg value for fp_chip_check; omitting it in a row gives 0, FP_CHIP_PLAIN.
	u8 chip_msg;
	const char *sel_msg;	/* own text for a bad selector, or null */
	u32 (*adapt)(u8 sel, u32 value);	/* after the checks */
} ClkFpSetter;

// Each enumerator indexes g_clkFpSetters through a designated initialiser, so a new operation
// needs both an enumerator and a row; a missing row is all zeros, which accepts any selector and
// value and writes field id 0.
enum fp_setter {
	FP_SET_OUT_EN,
	FP_SET_OUT_DM_SEL,
	FP_SET_OUT_NPPS_SEL,
	FP_SET_OUT_TYPE_SEL,
	FP_SET_OUT_PPS_10MS_SEL,
	FP_SET_OUT_VOLTAGE,
	FP_SET_OUT_NPPS_MODU_EN,
	FP_SET_OUT_2K_PULSE_WIDTH,
	FP_SET_OUT_2K_PULSE_WIDTH_EN,
	FP_SET_OUT_NPPS_2K_PULSE_WIDTH,
	FP_SET_OUT_8K_PULSE_WIDTH,
	FP_SET_OUT_NPPS_8K_PULSE_WIDTH,
	FP_SET_OUT_375US_PULSE_WIDTH,
	FP_SET_DIGI_ALIGN_TUNE,
	FP_SET_DIGI_DIV,
	FP_SET_38M_PERIOD,
	FP_SET_8K_PERIOD,
	FP_SET_MS_ALIGN_TUNE,
	FP_SET_NPPS_ALIGN_TUNE,
	FP_SET_NPPS_PULSE_FREQ,
	FP_SET_NPPS_DOMAIN_DELAY,
	FP_SET_INSERT_FLIP,
	FP_SET_BALANCE_SEL,
	FP_SET_PPS_DUTY,
	FP_SET_CRC_ERR_INSERT,
	FP_SET_MCCI_WIND,
	FP_SET_CI_INS_EN,
	FP_SET_SNAP_EN,
	FP_SET_MODULE_RST,
	FP_SET_NPPS_LOS_INT_EN,
	FP_SET_NPPS_DROP_INT_EN,
	FP_SET_BUF_DROP_INT_EN,
	FP_SET_UNLOCK_INT_EN,
};

// A per-output row accepts an output below CLK_FP_OUT_NUM as the element index of one field. vals
// 0 accepts any value, and no adaptation or chip message is set.
#define FP_OUT_ROW(id, vals) \
	{ .field = { id }, .sel_num = CLK_FP_OUT_NUM, .per_output = 1, \
	  .val_num = vals, .msg = FP_MSG_REG32 }

// Rows without sel_num ignore the selector and write field[0] at element 0; rows with val_num 0
// accept any value. Selector 0 of FP_SET_MCCI_WIND holds FP_NO_FIELD, so it passes the checks and
// then fails with CLK_ERR_FAIL. FP_SET_NPPS_DOMAIN_DELAY alone logs its own selector text.
static const ClkFpSetter g_clkFpSetters[] = {
	[FP_SET_OUT_EN] = FP_OUT_ROW(FP_OUT_EN, 2),
	[FP_SET_OUT_DM_SEL] = FP_OUT_ROW(FP_CLK_DM_SEL, 2),
	[FP_SET_OUT_NPPS_SEL] = FP_OUT_ROW(FP_NPPS_SEL, 3),
	[FP_SET_OUT_TYPE_SEL] = FP_OUT_ROW(FP_TYPE_SEL, 0),
	[FP_SET_OUT_PPS_10MS_SEL] = FP_OUT_ROW(FP_PPS_10MS_SEL, 0),
	[FP_SET_OUT_VOLTAGE] = FP_OUT_ROW(FP_VALUE, 0),
	[FP_SET_OUT_NPPS_MODU_EN] = FP_OUT_ROW(FP_NPPS_MODU_EN, 0),
	[FP_SET_OUT_2K_PULSE_WIDTH] = FP_OUT_ROW(FP_2K_PULSE_WIDTH, 0),
	[FP_SET_OUT_2K_PULSE_WIDTH_EN] = FP_OUT_ROW(FP_2K_PULSE_WIDTH_EN, 0),
	[FP_SET_OUT_NPPS_2K_PULSE_WIDTH] =
		FP_OUT_ROW(FP_NPPS_2K_PULSE_WIDTH, 0),
	[FP_SET_OUT_8K_PULSE_WIDTH] = FP_OUT_ROW(FP_8K_PULSE_WIDTH, 0),
	[FP_SET_OUT_NPPS_8K_PULSE_WIDTH] =
		FP_OUT_ROW(FP_NPPS_8K_PULSE_WIDTH, 0),
	[FP_SET_OUT_375US_PULSE_WIDTH] = FP_OUT_ROW(FP_375US_PULSE_RANGE, 0),
	[FP_SET_DIGI_ALIGN_TUNE] = {
		.field = { FP_DIGI_CLK_ALIGN_TUNE(0), FP_DIGI_CLK_ALIGN_TUNE(1),
			   FP_DIGI_CLK_ALIGN_TUNE(2), FP_DIGI_CLK_ALIGN_TUNE(3) },
		.sel_num = 4, .msg = FP_MSG_REG32 },
	[FP_SET_DIGI_DIV] = {
		.field = { FP_DIGI_CLK_DIV_CFG(0), FP_DIGI_CLK_DIV_CFG(1),
			   FP_DIGI_CLK_DIV_CFG(2), FP_DIGI_CLK_DIV_CFG(3) },
		.sel_num = 4, .msg = FP_MSG_REG },
	[FP_SET_38M_PERIOD] = {
		.field = { FP_SYNCE_38M_PERIOD, FP_CMN_38M_PERIOD },
		.sel_num = 2, .msg = FP_MSG_REG },
	[FP_SET_8K_PERIOD] = {
		.field = { FP_8K_PERIOD_SYNCE, FP_8K_PERIOD_CMN },
		.sel_num = 2, .msg = FP_MSG_REG },
	[FP_SET_MS_ALIGN_TUNE] = {
		.field = { FP_MS_ALIGN_TUNE_SYNCE, FP_MS_ALIGN_TUNE_CMN },
		.sel_num = 2, .msg = FP_MSG_REG, .chip_msg = FP_CHIP_WITH_ID,
		.adapt = fp_adapt_ms_align },
	[FP_SET_NPPS_ALIGN_TUNE] = {
		.field = { FP_NPPS_ALIGN_TUNE_SYNCE, FP_NPPS_ALIGN_TUNE_CMN },
		.sel_num = 2, .msg = FP_MSG_REG,
		.adapt = fp_adapt_npps_align },
	[FP_SET_NPPS_PULSE_FREQ] = {
		.field = { FP_NPPS_PULSE_FREQ(0), FP_NPPS_PULSE_FREQ(1),
			   FP_NPPS_PULSE_FREQ(2), FP_NPPS_PULSE_FREQ(3) },
		.sel_num = 4, .msg = FP_MSG_REG },
	[FP_SET_NPPS_DOMAIN_DELAY] = {
		.field = { FP_NPPS_DELAY_CFG(0), FP_NPPS_DELAY_CFG(1),
			   FP_NPPS_DELAY_CFG(2), FP_NPPS_DELAY_CFG(3) },
		.sel_num = 4, .msg = FP_MSG_REG,
		.sel_msg = "\r\nPara check failed, para[ucNppsDomain]: %lu.",
		.adapt = clk_time_fp_out_npps_delay_pre },
	[FP_SET_INSERT_FLIP] = {
		.field = { FP_INSERT_FLIP(0), FP_INSERT_FLIP(1),
			   FP_INSERT_FLIP(2), FP_INSERT_FLIP(3) },
		.sel_num = 4, .msg = FP_MSG_REG32 },
	[FP_SET_BALANCE_SEL] = {
		.field = { FP_38M_BALANCE }, .msg = FP_MSG_REG32 },
	[FP_SET_PPS_DUTY] = {
		.field = { FP_38M_PPS_DUTY }, .msg = FP_MSG_REG },
	[FP_SET_CRC_ERR_INSERT] = {
		.field = { FP_38M_CRC_ERR_INSERT_0, FP_38M_CRC_ERR_INSERT_1,
			   FP_38M_CRC_ERR_INSERT_2 },
		.sel_num = 3, .val_num = 2, .msg = FP_MSG_REG32 },
	[FP_SET_MCCI_WIND] = {
		.field = { FP_NO_FIELD, FP_MCCI_WIND_V1P5, FP_MCCI_WIND_V2P0 },
		.sel_num = 3, .msg = FP_MSG_REG32 },
	[FP_SET_CI_INS_EN] = {
		.field = { FP_NPPS_CCI_TOD_INS_EN, FP_NPPS_SCI_INS_EN,
			   FP_MPPS_CCI_INS_EN },
		.sel_num = 3, .val_num = 2, .msg = FP_MSG_REG32 },
	[FP_SET_SNAP_EN] = {
		.field = { FP_SYNCE_V1P0_SNAP_EN, FP_SYNCE_V1P5_SNAP_EN,
			   FP_CMN_V2P0_SNAP_EN },
		.sel_num = 3, .val_num = 2, .msg = FP_MSG_REG32 },
	[FP_SET_MODULE_RST] = {
		.field = { FP_38M_RST_N }, .val_num = 2, .msg = FP_MSG_REG },
	[FP_SET_NPPS_LOS_INT_EN] = {
		.field = { FP_NPPS_LOS_INT_EN }, .val_num = 2,
		.msg = FP_MSG_REG32 },
	[FP_SET_NPPS_DROP_INT_EN] = {
		.field = { FP_NPPS_DROP_INT_EN }, .val_num = 2,
		.msg = FP_MSG_REG32 },
	[FP_SET_BUF_DROP_INT_EN] = {
		.field = { FP_N_BUF_DROP_INT_EN, FP_M_BUF_DROP_INT_EN },
		.sel_num = 2, .val_num = 2, .msg = FP_MSG_REG32 },
	[FP_SET_UNLOCK_INT_EN] = {
		.field = { FP_SYNCE_UNLOCK_INT_EN, FP_CMN_UNLOCK_INT_EN },
		.sel_num = 2, .val_num = 2, .msg = FP_MSG_REG32,
		.chip_msg = FP_CHIP_SHORT },
};

/* Chip, then selector, then value; the value adapted; one field written. */
static u32 fp_set(enum fp_setter which, u32 chip, u32 sel, u32 value)
{
	// The checks run in a fixed order (chip, selector, value) and stop at the first failure, so
	// only that failure is logged and nothing is written.
	const ClkFpSetter *s = &g_clkFpSetters[which];
	u32 ret = fp_chip_check(chip, s->chip_msg);
	u32 id;

	if (ret)
		return ret;
	// A row with its own text logs it with the selector and returns CLK_ERR_PARA itself, without
	// the common checker; the other rows go through fp_para_check.
	if (s->sel_num && sel >= s->sel_num) {
		if (!s->sel_msg)
			return fp_para_check(false, sel);
		FP_LOG(CLK_LOG_ERR, s->sel_msg, (unsigned long)sel);
		return CLK_ERR_PARA;
	}
	// The range applies to the value as passed in; a value the adapt hook returns is not checked
	// again.
	if (s->val_num && value >= s->val_num)
		return fp_para_check(false, value);
	// Per-output rows write the selector as element index and return here, so they never use adapt
	// and never meet FP_NO_FIELD.
	if (s->per_output)
		return fp_write(chip, s->field[0], sel, value, s->msg);
	// For example, FP_SET_38M_PERIOD with selector 1 writes FP_CMN_38M_PERIOD; a row without
	// selectors uses field[0] whatever sel is.
	id = s->field[s->sel_num ? sel : 0];
	// Returns CLK_ERR_FAIL without a log line and without touching the chip.
	if (id == FP_NO_FIELD)
		return CLK_ERR_FAIL;
	// The selector reaching the hook is below sel_num (at most 4), so the u8 cast keeps it whole.
	if (s->adapt)
		value = s->adapt((u8)sel, value);
	return fp_write(chip, id, 0, value, s->msg);
}

u32 clk_time_fp_set_out_en(u32 chip, u8 output, u8 en)
{ return fp_set(FP_SET_OUT_EN, chip, output, en); }
u32 clk_time_fp_set_out_dm_sel(u32 chip, u8 output, u8 domain)
{ return fp_set(FP_SET_OUT_DM_SEL, chip, output, domain); }
u32 clk_time_fp_set_out_npps_sel(u32 chip, u8 output, u8 npps)
{ return fp_set(FP_SET_OUT_NPPS_SEL, chip, output, npps); }
u32 clk_time_fp_set_out_type_sel(u32 chip, u8 output, u8 type)
{ return fp_set(FP_SET_OUT_TYPE_SEL, chip, output, type); }
u32 clk_time_fp_set_out_pps_10ms_sel(u32 chip, u8 output, u8 sel)
{ return fp_set(FP_SET_OUT_PPS_10MS_SEL, chip, output, sel); }
u32 clk_time_fp_set_out_out_voltage(u32 chip, u8 output, u8 value)
{ return fp_set(FP_SET_OUT_VOLTAGE, chip, output, value); }
u32 clk_time_fp_set_out_npps_modu_en(u32 chip, u8 output, u8 en)
{ return fp_set(FP_SET_OUT_NPPS_MODU_EN, chip, output, en); }
u32 clk_time_fp_set_out_clk_2k_pulse_width(u32 chip, u8 output, u8 width)
{ return fp_set(FP_SET_OUT_2K_PULSE_WIDTH, chip, output, width); }
u32 clk_time_fp_set_out_2k_pulse_width_en(u32 chip, u8 output, u8 en)
{ return fp_set(FP_SET_OUT_2K_PULSE_WIDTH_EN, chip, output, en); }
u32 clk_time_fp_set_out_npps_2k_pulse_width(u32 chip, u8 output, u8 width)
{ return fp_set(FP_SET_OUT_NPPS_2K_PULSE_WIDTH, chip, output, width); }
// Any nonzero sel writes 2048 (the 32.768 MHz width), zero writes 2430; the nPPS variant below
// picks 3072 or 3645 the same way.
u32 clk_time_fp_set_out_clk_8k_pulse_width(u32 chip, u8 output, s16 sel)
{ return fp_set(FP_SET_OUT_8K_PULSE_WIDTH, chip, output, sel ? FP_8K_WIDTH_32M768 : FP_8K_WIDTH_38M88); }
u32 clk_time_fp_set_out_npps_8k_pulse_width(u32 chip, u8 output, s16 sel)
{ return fp_set(FP_SET_OUT_NPPS_8K_PULSE_WIDTH, chip, output, sel ? FP_NPPS_8K_WIDTH_32M768 : FP_NPPS_8K_WIDTH_38M88); }
// 0 writes 14580, 1 writes 12288, and any other value, negative included, writes 9375.
u32 clk_time_fp_set_out_375us_pulse_width(u32 chip, u8 output, s16 sel)
{ return fp_set(FP_SET_OUT_375US_PULSE_WIDTH, chip, output, sel == 0 ? FP_375US_38M88 : sel == 1 ? FP_375US_32M768 : FP_375US_25M); }

u32 clk_time_fp_set_digi_align_tune(u32 chip, u8 sel, u8 value)
{ return fp_set(FP_SET_DIGI_ALIGN_TUNE, chip, sel, value); }
// Any nonzero flag writes 9 and zero writes 11, while the 38M period below writes 9 only for a
// flag of exactly 1.
u32 clk_time_fp_set_digi_div(u32 chip, u8 sel, s16 flag)
{ return fp_set(FP_SET_DIGI_DIV, chip, sel, flag ? 9 : 11); }
u32 clk_time_fp_set_out_38m_period(u32 chip, u8 domain, s16 flag)
{ return fp_set(FP_SET_38M_PERIOD, chip, domain, flag == 1 ? 9 : 11); }
// Any nonzero flag writes 4095 and zero writes 4859, the 32.768 MHz and 38.88 MHz period counts.
u32 clk_time_fp_set_out_8k_period(u32 chip, u8 domain, s16 flag)
{ return fp_set(FP_SET_8K_PERIOD, chip, domain, flag ? FP_8K_PERIOD_32M768 : FP_8K_PERIOD_38M88); }
u32 clk_time_fp_set_ms_align_tune(u32 chip, u8 domain, u8 value)
{ return fp_set(FP_SET_MS_ALIGN_TUNE, chip, domain, value); }
u32 clk_time_fp_set_npps_align_tune(u32 chip, u8 domain, u8 value)
{ return fp_set(FP_SET_NPPS_ALIGN_TUNE, chip, domain, value); }
u32 clk_time_fp_set_out_npps_pulse_freq(u32 chip, u8 sel, u8 freq)
{ return fp_set(FP_SET_NPPS_PULSE_FREQ, chip, sel, freq); }
u32 clk_time_fp_set_out_npps_domain_delay(u32 chip, u8 domain, u32 delay)
{ return fp_set(FP_SET_NPPS_DOMAIN_DELAY, chip, domain, delay); }
u32 clk_time_fp_set_38m_modu_insert_flip(u32 chip, u8 sel, u8 value)
{ return fp_set(FP_SET_INSERT_FLIP, chip, sel, value); }
u32 clk_time_fp_set_38m_modu_balance_sel(u32 chip, u8 value)
{ return fp_set(FP_SET_BALANCE_SEL, chip, 0, value); }
u32 clk_time_fp_set_38m_modu_pps_duty(u32 chip, u8 value)
{ return fp_set(FP_SET_PPS_DUTY, chip, 0, value); }
u32 clk_time_fp_set_38m_modu_crc_err_insert(u32 chip, u8 sel, u8 en)
{ return fp_set(FP_SET_CRC_ERR_INSERT, chip, sel, en); }
// Selector 0 fails with CLK_ERR_FAIL; 1 and 2 write the whole u32 window unchecked.
u32 clk_time_fp_set_38m_modu_mcci_wind_after_npps(u32 chip, u8 sel, u32 window)
{ return fp_set(FP_SET_MCCI_WIND, chip, sel, window); }
u32 clk_time_fp_set_pps_ci_ins_en(u32 chip, u8 sel, u8 en)
{ return fp_set(FP_SET_CI_INS_EN, chip, sel, en); }
u32 clk_time_fp_set_38m_modu_snap_en(u32 chip, u8 sel, u8 en)
{ return fp_set(FP_SET_SNAP_EN, chip, sel, en); }
// Only 0 and 1 pass the value check; module init writes 0 before configuring the block and 1
// after.
u32 clk_time_fp_set_module_rst_clear(u32 chip, u8 release)
{ return fp_set(FP_SET_MODULE_RST, chip, 0, release); }
u32 clk_time_fp_set_38m_v2p0_npps_los_int_en(u32 chip, u8 en)
{ return fp_set(FP_SET_NPPS_LOS_INT_EN, chip, 0, en); }
u32 clk_time_fp_set_38m_v2p0_npps_drop_int_en(u32 chip, u8 en)
{ return fp_set(FP_SET_NPPS_DROP_INT_EN, chip, 0, en); }
u32 clk_time_fp_set_38m_v2p0_buf_drop_int_en(u32 chip, u8 sel, u8 en)
{ return fp_set(FP_SET_BUF_DROP_INT_EN, chip, sel, en); }
u32 clk_time_fp_set_unlock_err_int_en(u32 chip, u8 domain, u8 en)
{ return fp_set(FP_SET_UNLOCK_INT_EN, chip, domain, en); }

/* ---- operations of their own shape, over the same checks ---- */

u32 clk_time_fp_set_out_delay(u32 chip, u8 output, const ClkFpOutDelay *dly)
{
	// Checks run chip, output, pointer. The pre-data may replace the three parts for outputs 1, 2,
	// 7 and 8. The writes go in order and stop at the first failure, and the ones already made
	// stay in place.
	ClkFpOutDelay d;
	u32 ret = fp_chip_check(chip, FP_CHIP_PLAIN);

	ret = ret ? ret : fp_para_check(output < CLK_FP_OUT_NUM, output);
	ret = ret ? ret : fp_ptr_check(dly);
	if (ret)
		return ret;
	clk_time_fp_set_out_delay_pre(output, dly, &d);
	ret = fp_write(chip, FP_DELAY_NUM_WORK_CLK, output, d.PhaseDly,
		       FP_MSG_REG32);
	ret = ret ? ret : fp_write(chip, FP_DELAY_HALF_WORK_CLK, output,
				   d.IsHalfDly, FP_MSG_REG32);
	ret = ret ? ret : fp_write(chip, FP_DELAY_NUM_38M, output,
				   d.Period38mDly, FP_MSG_REG32);
	return ret;
}

// sel 0 picks the N field and 1 the M field; element must be below 4, and the 16-bit id is written
// whole.
u32 clk_time_fp_set_38m_modu_send_domain_id(u32 chip, u8 sel, u8 element,
					     u16 id)
{
	u32 ret = fp_chip_check(chip, FP_CHIP_PLAIN);

	ret = ret ? ret : fp_para_check(sel < 2, sel);
	ret = ret ? ret : fp_para_check(element < 4, element);
	if (ret)
		return ret;
	return fp_write(chip, sel ? FP_SEND_M_DM_ID : FP_SEND_N_DM_ID, element,
			id, FP_MSG_REG);
}

// The three words go to elements 0-2 of the chosen field. A failed write stops the loop and leaves
// the earlier elements written. A null data fails before any write.
u32 clk_time_fp_set_pps_ci_ins_data(u32 chip, u8 sel, const u32 data[3])
{
	static const u32 fields[] = { FP_NPPS_CCI_TOD_INS_SET,
				      FP_NPPS_SCI_INS_SET,
				      FP_MPPS_CCI_INS_SET };
	u32 ret = fp_chip_check(chip, FP_CHIP_PLAIN);
	u32 i;

	ret = ret ? ret : fp_para_check(sel < ARRAY_SIZE(fields), sel);
	ret = ret ? ret : fp_ptr_check(data);
	for (i = 0; !ret && i < 3; i++)
		ret = fp_write(chip, fields[sel], i, data[i], FP_MSG_REG32);
	return ret;
}

// Unlike the functions above, the pointer is checked before the selector, so with both bad only
// the null is reported. For selector 0, sign goes to bit 24 and the low 24 bits of integer below
// it: sign 1 with integer 0x123 gives 0x01000123.
u32 clk_time_fp_set_38m_modu_npps_cci_dly(u32 chip, u8 sel,
					   const ClkCiComp *dly)
{
	static const u32 fields[] = { FP_NPPS_CCI_DLY_0, FP_NPPS_CCI_DLY_1,
				      FP_NPPS_CCI_DLY_2 };
	u32 ret = fp_chip_check(chip, FP_CHIP_PLAIN);
	u32 v;

	ret = ret ? ret : fp_ptr_check(dly);
	ret = ret ? ret : fp_para_check(sel < ARRAY_SIZE(fields), sel);
	if (ret)
		return ret;
	/* the 25-bit field of selector 0 carries no fraction */
	if (sel == 0)
		v = (u32)(dly->sign & 1) << 24 | (dly->integer & 0xFFFFFF);
	else
		v = clk_ci_comp_pack(dly);
	return fp_write(chip, fields[sel], 0, v, FP_MSG_REG);
}

/* ---- one bit of a field ---- */

typedef struct {
	// One id per selector; only the nPPS SCI row has a second one.
	u32 field[2];	/* by selector */
	u8 sel_num;	/* 0: the operation takes no selector */
	// Bits accepted run from 0 to bit_num - 1.
	u8 bit_num;
	u8 en_first;	/* the enable is checked before the bit */
	// msg tags the write-back and read_msg the read, so a row can log different texts for the two
	// accesses.
	u8 msg;
	u8 read_msg;
} ClkFpBitSetter;

// Indexes g_clkFpBitSetters. FP_BIT_MODU_FREQ_SEL is used only by
// clk_time_fp_set_38m_modu_freq_sel, which treats its bit_num as an extra accepted bit.
enum fp_bit_setter {
	FP_BIT_PPS_TIME_ERR_INT_EN,
	FP_BIT_PPS_FLIP_EN,
	FP_BIT_MODU_EN,
	FP_BIT_NPPS_SCI_SEND_EN,
	FP_BIT_MPPS_CCI_SEND_EN,
	FP_BIT_MODU_FREQ_SEL,
};

// Only FP_BIT_MODU_EN checks the enable before the bit, and only FP_BIT_MPPS_CCI_SEND_EN logs a
// failed read as "read reg fail".
static const ClkFpBitSetter g_clkFpBitSetters[] = {
	[FP_BIT_PPS_TIME_ERR_INT_EN] = {
		.field = { FP_PPS_ERR_INT_EN }, .bit_num = 3,
		.msg = FP_MSG_REG32, .read_msg = FP_MSG_REG32 },
	[FP_BIT_PPS_FLIP_EN] = {
		.field = { FP_PPS_FLIP_EN }, .bit_num = 4,
		.msg = FP_MSG_REG, .read_msg = FP_MSG_REG },
	[FP_BIT_MODU_EN] = {
		.field = { FP_MODULATOR_EN }, .bit_num = 3, .en_first = 1,
		.msg = FP_MSG_REG, .read_msg = FP_MSG_REG },
	[FP_BIT_NPPS_SCI_SEND_EN] = {
		.field = { FP_NPPS_SCI_SEND_EN_0, FP_NPPS_SCI_SEND_EN_1 },
		.sel_num = 2, .bit_num = 4,
		.msg = FP_MSG_REG, .read_msg = FP_MSG_REG },
	[FP_BIT_MPPS_CCI_SEND_EN] = {
		.field = { FP_MPPS_CCI_SEND_EN }, .bit_num = 4,
		.msg = FP_MSG_REG, .read_msg = FP_MSG_READ_REG },
	[FP_BIT_MODU_FREQ_SEL] = {
		.field = { FP_38M_MODU_FREQ_SEL }, .bit_num = 3,
		.msg = FP_MSG_REG, .read_msg = FP_MSG_REG },
};

/* Read, set the bit when en is exactly 1 or clear it, write back. */
static u32 fp_rmw_bit(const ClkFpBitSetter *s, u32 chip, u32 id, u8 bit,
		      u8 en)
{
	// The field is read whole at element 0 and written back whole with only the one bit changed.
	// For example, v = 0x5 with bit 1 and en 1 gives 0x7; bit 2 with en 0 gives 0x1. A failed read
	// writes nothing.
	u32 v;
	u32 ret = fp_read(chip, id, 0, &v, s->read_msg);

	if (ret)
		return ret;
	if (en == 1)
		v |= 1u << bit;
	else
		v &= ~(1u << bit);
	return fp_write(chip, id, 0, v, s->msg);
}

// The order of the checks decides which bad parameter is logged when several are bad: chip,
// selector, then enable and bit in the order en_first gives. The enable must be 0 or 1 here,
// although fp_rmw_bit would clear on anything but 1.
static u32 fp_set_bit(enum fp_bit_setter which, u32 chip, u8 sel, u8 bit,
		      u8 en)
{
	const ClkFpBitSetter *s = &g_clkFpBitSetters[which];
	u32 ret = fp_chip_check(chip, FP_CHIP_PLAIN);

	if (!ret && s->sel_num)
		ret = fp_para_check(sel < s->sel_num, sel);
	if (!ret && s->en_first)
		ret = fp_para_check(en <= 1, en);
	ret = ret ? ret : fp_para_check(bit < s->bit_num, bit);
	if (!ret && !s->en_first)
		ret = fp_para_check(en <= 1, en);
	if (ret)
		return ret;
	return fp_rmw_bit(s, chip, s->field[s->sel_num ? sel : 0], bit, en);
}

u32 clk_time_fp_set_pps_time_err_int_en(u32 chip, u8 bit, u8 en)
{ return fp_set_bit(FP_BIT_PPS_TIME_ERR_INT_EN, chip, 0, bit, en); }
u32 clk_time_fp_set_38m_modu_pps_flip_en(u32 chip, u8 bit, u8 en)
{ return fp_set_bit(FP_BIT_PPS_FLIP_EN, chip, 0, bit, en); }
u32 clk_time_fp_set_38m_modu_en(u32 chip, u8 bit, u8 en)
{ return fp_set_bit(FP_BIT_MODU_EN, chip, 0, bit, en); }
u32 clk_time_fp_set_npps_sci_send_en(u32 chip, u8 sel, u8 bit, u8 en)
{ return fp_set_bit(FP_BIT_NPPS_SCI_SEND_EN, chip, sel, bit, en); }
u32 clk_time_fp_set_mpps_cci_send_en(u32 chip, u8 bit, u8 en)
{ return fp_set_bit(FP_BIT_MPPS_CCI_SEND_EN, chip, 0, bit, en); }

/*
 * Bits 0-2 are bits of the modulation frequency select; "bit" 3 is the
 * frame-pulse frequency select, a field of its own written whole.  The
 * enable is not checked: exactly 1 sets.
 */
u32 clk_time_fp_set_38m_modu_freq_sel(u32 chip, u8 bit, u8 en)
{
	// The bit may equal bit_num (3), one more than a plain bit setter accepts.
	const ClkFpBitSetter *s = &g_clkFpBitSetters[FP_BIT_MODU_FREQ_SEL];
	u32 ret = fp_chip_check(chip, FP_CHIP_PLAIN);

	ret = ret ? ret : fp_para_check(bit <= s->bit_num, bit);
	if (ret)
		return ret;
	// Bit 3 writes en as the whole value of the frame-pulse frequency field, so en 2 is written as
	// 2; for bits 0-2 any en other than 1 clears the bit.
	if (bit == s->bit_num)
		return fp_write(chip, FP_38M_FP_FREQ_SEL, 0, en, s->msg);
	return fp_rmw_bit(s, chip, s->field[0], bit, en);
}

/* ---- one field read ---- */

enum fp_get_by {
	FP_GET_BY_FIELD,	/* the selector picks the field */
	FP_GET_BY_ELEMENT,	/* the selector is the element of field[0] */
	FP_GET_BY_BIT,		/* the selector is a bit of field[0] */
};

// Describes one read operation: which field and element to read, how wide the caller's output is,
// and whether the status is cleared after reading.
typedef struct {
	u32 field[2];
	u8 sel_num;	/* 0: the operation takes no selector */
	u8 by;
	// 1 stores through a u8 pointer; any other value stores through a u16.
	u8 out_size;	/* bytes of the caller's output */
	u8 clear;	/* write 1 back: a write-1-clear status */
	u8 chip_msg;
} ClkFpGetter;

// Indexes g_clkFpGetters through designated initialisers; adding a getter needs both.
enum fp_getter {
	FP_GET_NPPS_LOS_INT_STS,
	FP_GET_NPPS_DROP_INT_STS,
	FP_GET_BUF_DROP_INT_STS,
	FP_GET_UNLOCK_INT_STS,
	FP_GET_PPS_TIME_ERR_INT_STS,
	FP_GET_SEND_FRAM_CNT,
	FP_GET_BUF_DROP_CNT,
	FP_GET_SNAP_NUM,
};

// Only the unlock status is cleared by reading. The PPS time-error status takes bit 0-2 of one
// field, and the sent-frame count takes element 0-2 of one field.
static const ClkFpGetter g_clkFpGetters[] = {
	[FP_GET_NPPS_LOS_INT_STS] = {
		.field = { FP_NPPS_LOS_INT_STATUS }, .out_size = 1 },
	[FP_GET_NPPS_DROP_INT_STS] = {
		.field = { FP_NPPS_DROP_INT_STATUS }, .out_size = 1,
		.chip_msg = FP_CHIP_SHORT_WITH_ID },
	[FP_GET_BUF_DROP_INT_STS] = {
		.field = { FP_N_BUF_DROP_INT_STATUS, FP_M_BUF_DROP_INT_STATUS },
		.sel_num = 2, .out_size = 1 },
	[FP_GET_UNLOCK_INT_STS] = {
		.field = { FP_SYNCE_UNLOCK_INT_STATUS, FP_CMN_UNLOCK_INT_STATUS },
		.sel_num = 2, .out_size = 1, .clear = 1 },
	[FP_GET_PPS_TIME_ERR_INT_STS] = {
		.field = { FP_PPS_TIME_ERR_INT_STATUS }, .sel_num = 3,
		.by = FP_GET_BY_BIT, .out_size = 1 },
	[FP_GET_SEND_FRAM_CNT] = {
		.field = { FP_SEND_FRAM_CNT }, .sel_num = 3,
		.by = FP_GET_BY_ELEMENT, .out_size = 2 },
	[FP_GET_BUF_DROP_CNT] = {
		.field = { FP_N_BUF_DROP_CNT, FP_M_BUF_DROP_CNT },
		.sel_num = 2, .out_size = 2 },
	[FP_GET_SNAP_NUM] = {
		.field = { FP_SIG_SNAP_NUM, FP_MULTI_SNAP_NUM },
		.sel_num = 2, .out_size = 2 },
};

/* Chip, selector, pointer; the output is set only when all went well. */
static u32 fp_get(enum fp_getter which, u32 chip, u8 sel, void *out)
{
	// As in fp_set, the checks stop at the first failure, and a null output is rejected before any
	// access.
	const ClkFpGetter *g = &g_clkFpGetters[which];
	u32 ret = fp_chip_check(chip, g->chip_msg);
	u32 id, index, v;

	if (!ret && g->sel_num)
		ret = fp_para_check(sel < g->sel_num, sel);
	ret = ret ? ret : fp_ptr_check(out);
	if (ret)
		return ret;
	// The selector picks the field only for FP_GET_BY_FIELD rows that take one; element and bit
	// rows always read field[0].
	id = g->field[g->by == FP_GET_BY_FIELD && g->sel_num ? sel : 0];
	index = g->by == FP_GET_BY_ELEMENT ? sel : 0;
	ret = fp_read(chip, id, index, &v, FP_MSG_REG32);
	// The 1 goes to the same field and element just read; the caller still gets the value from
	// before the clear. A failed clear means the output is not set.
	if (!ret && g->clear)
		ret = fp_write(chip, id, index, 1, FP_MSG_REG32);
	if (ret)
		return ret;
	// For example, v = 0x6 with selector 2 gives (0x6 >> 2) & 1 = 1.
	if (g->by == FP_GET_BY_BIT)
		v = (v >> sel) & 1;
	// The value is cut to the output's width; for example, 0x1234 read into a one-byte output
	// stores 0x34.
	if (g->out_size == 1)
		*(u8 *)out = (u8)v;
	else
		*(u16 *)out = (u16)v;
	return CLK_OK;
}

u32 clk_time_fp_get_38m_v2p0_npps_los_int_sts(u32 chip, u8 *sts)
{ return fp_get(FP_GET_NPPS_LOS_INT_STS, chip, 0, sts); }
u32 clk_time_fp_get_38m_v2p0_npps_drop_int_sts(u32 chip, u8 *sts)
{ return fp_get(FP_GET_NPPS_DROP_INT_STS, chip, 0, sts); }
u32 clk_time_fp_get_38m_v2p0_buf_drop_int_sts(u32 chip, u8 sel, u8 *sts)
{ return fp_get(FP_GET_BUF_DROP_INT_STS, chip, sel, sts); }
// Reading also clears the domain's status, because the FP_GET_UNLOCK_INT_STS row has clear set.
u32 clk_time_fp_get_unlock_err_int_sts(u32 chip, u8 domain, u8 *sts)
{ return fp_get(FP_GET_UNLOCK_INT_STS, chip, domain, sts); }
u32 clk_time_fp_get_pps_time_err_int_sts(u32 chip, u8 bit, u8 *sts)
{ return fp_get(FP_GET_PPS_TIME_ERR_INT_STS, chip, bit, sts); }
u32 clk_time_fp_get_38m_modu_send_fram_cnt(u32 chip, u8 element, u16 *cnt)
{ return fp_get(FP_GET_SEND_FRAM_CNT, chip, element, cnt); }
u32 clk_time_fp_get_38m_modu_buf_drop_cnt(u32 chip, u8 sel, u16 *cnt)
{ return fp_get(FP_GET_BUF_DROP_CNT, chip, sel, cnt); }
u32 clk_time_fp_get_38m_modu_snap_num(u32 chip, u8 sel, u16 *num)
{ return fp_get(FP_GET_SNAP_NUM, chip, sel, num); }

// Element i of FP_SYNCE_V1P0_DA goes to data[i]. A failed read stops the loop, keeps the words
// read before it and leaves the failing word as it was.
u32 clk_time_fp_get_38m_modu_synce_snap_data(u32 chip,
					      u32 data[CLK_FP_SYNCE_SNAP_WORDS])
{
	u32 ret = fp_chip_check(chip, FP_CHIP_PLAIN);
	u32 i;

	ret = ret ? ret : fp_ptr_check(data);
	for (i = 0; !ret && i < CLK_FP_SYNCE_SNAP_WORDS; i++)
		ret = fp_read(chip, FP_SYNCE_V1P0_DA, i, &data[i],
			      FP_MSG_REG32);
	return ret;
}

// The address is written before the data is read. A failed write skips the read, leaving *data
// unchanged.
u32 clk_time_fp_get_38m_modu_multi_snap_data(u32 chip, u8 addr, u32 *data)
{
	u32 ret = fp_chip_check(chip, FP_CHIP_PLAIN);

	ret = ret ? ret : fp_ptr_check(data);
	ret = ret ? ret : fp_write(chip, FP_MULTI_DA_ADDR, 0, addr,
				   FP_MSG_REG32);
	return ret ? ret : fp_read(chip, FP_MULTI_SNAP_DA, 0, data,
				   FP_MSG_REG32);
}

/* ---- configuration tables ---- */

#define FP_ROW(out, npps, type) \
	{ .output = out, .nppsSel = npps, .typeSel = type, .domainSel = 0, \
	  .nppsModuEn = 1, .outEn = 1 }

// The common rows, outputs 1 and 2, are loaded on every module init before the board's own table.
const ClkFpOutCfgRow g_clkFpCfgInfo[] = { FP_ROW(1, 2, 1), FP_ROW(2, 1, 1) };
const u32 g_clkFpCfgItem = ARRAY_SIZE(g_clkFpCfgInfo);

// Tables by board type, indexed through g_clkFpDiffTables; outputs 7, 8 and 0 are configured here.
const ClkFpOutCfgRow g_diffFpCfgInfoNpIicV10[] = { FP_ROW(7, 2, 1),
						   FP_ROW(8, 2, 1) };
const ClkFpOutCfgRow g_diffFpCfgInfoNpIicV15[] = { FP_ROW(7, 1, 1),
						   FP_ROW(8, 1, 1) };
const ClkFpOutCfgRow g_diffFpCfgInfoNpIicUsmV10[] = { FP_ROW(0, 2, 1) };
const ClkFpOutCfgRow g_diffFpCfgInfoNpIicUsmV15[] = { FP_ROW(0, 1, 1) };
const ClkFpOutCfgRow g_diffFpCfgInfoNpIicAltNpV10[] = { FP_ROW(7, 2, 3) };
/* no rows; one element only so that the table has an address */
const ClkFpOutCfgRow g_diffFpCfgInfoReserved[1];

// The position of each entry is the diff_type that selects it (0 to 4), so entries must not be
// reordered.
static const struct {
	const ClkFpOutCfgRow *rows;
	u32 count;
} g_clkFpDiffTables[] = {
	{ g_diffFpCfgInfoNpIicV10, ARRAY_SIZE(g_diffFpCfgInfoNpIicV10) },
	{ g_diffFpCfgInfoNpIicV15, ARRAY_SIZE(g_diffFpCfgInfoNpIicV15) },
	{ g_diffFpCfgInfoNpIicUsmV10, ARRAY_SIZE(g_diffFpCfgInfoNpIicUsmV10) },
	{ g_diffFpCfgInfoNpIicUsmV15, ARRAY_SIZE(g_diffFpCfgInfoNpIicUsmV15) },
	{ g_diffFpCfgInfoNpIicAltNpV10,
	  ARRAY_SIZE(g_diffFpCfgInfoNpIicAltNpV10) },
};

// A diff_type out of range gives the reserved table with a count of 0, so the result is never null
// and a load from it writes nothing. count may be null when the caller does not need it.
const ClkFpOutCfgRow *clk_time_fp_get_diff_cfg(u32 chip, u32 diff_type,
					       u32 *count)
{
	const ClkFpOutCfgRow *rows = g_diffFpCfgInfoReserved;
	u32 n = 0;

	if (diff_type < ARRAY_SIZE(g_clkFpDiffTables)) {
		rows = g_clkFpDiffTables[diff_type].rows;
		n = g_clkFpDiffTables[diff_type].count;
	}
	if (count)
		*count = n;
	return rows;
}

/* ---- start-up ---- */

u32 clk_time_fp_cfg_load(u32 chip, const ClkFpOutCfgRow *rows, u32 count,
			 s16 sel_b)
{
	// Being static and const, every part is zero; clk_time_fp_set_out_delay can still replace it
	// with pre-data for outputs 1, 2, 7 and 8.
	static const ClkFpOutDelay no_delay;
	u32 ret = 0;
	u32 i;
	u8 o;

	// A null table is an error only when count is nonzero; a count of 0 returns 0 without any
	// access.
	if (count && fp_ptr_check(rows))
		return CLK_ERR_NULL;
	/* every call of every row is made; the results are ORed */
	for (i = 0; i < count; i++) {
		// Because the results are ORed, a failing call does not stop the later ones, and the
		// returned code may mix bits from several failures.
		o = (u8)rows[i].output;
		ret |= clk_time_fp_set_out_clk_2k_pulse_width(chip, o, 0);
		ret |= clk_time_fp_set_out_npps_2k_pulse_width(chip, o, 0);
		// sel_b picks the width as in the wrappers: nonzero for the 32.768 MHz values, zero for
		// the 38.88 MHz ones.
		ret |= clk_time_fp_set_out_clk_8k_pulse_width(chip, o, sel_b);
		ret |= clk_time_fp_set_out_npps_8k_pulse_width(chip, o, sel_b);
		ret |= clk_time_fp_set_out_2k_pulse_width_en(chip, o, 0);
		// Here sel_b 0 gives 14580, 1 gives 12288, and anything else 9375.
		ret |= clk_time_fp_set_out_375us_pulse_width(chip, o, sel_b);
		ret |= clk_time_fp_set_out_type_sel(chip, o,
						    (u8)rows[i].typeSel);
		ret |= clk_time_fp_set_out_npps_sel(chip, o,
						    (u8)rows[i].nppsSel);
		ret |= clk_time_fp_set_out_delay(chip, o, &no_delay);
		ret |= clk_time_fp_set_out_out_voltage(chip, o, 0);
		ret |= clk_time_fp_set_out_dm_sel(chip, o,
						  (u8)rows[i].domainSel);
		ret |= clk_time_fp_set_out_npps_modu_en(chip, o,
							(u8)rows[i].nppsModuEn);
		// The output is enabled only after every other setting of its row has been written.
		ret |= clk_time_fp_set_out_en(chip, o, (u8)rows[i].outEn);
	}
	return ret;
}

// Domain 0 takes its periods from sel_a and sel_b, while domain 1 always gets the 38M period value
// 9 and the 8K period 4859. The steps stop at the first failure, which is logged once.
u32 clk_time_fp_set_common_cfg(u32 chip, s16 sel_a, s16 sel_b)
{
	u32 ret;

	/* the alignments pass through the pre-data adaptation */
	ret = clk_time_fp_set_ms_align_tune(chip, 0, 0);
	ret = ret ? ret : clk_time_fp_set_npps_align_tune(chip, 0, 0);
	ret = ret ? ret : clk_time_fp_set_out_38m_period(chip, 0, sel_a);
	ret = ret ? ret : clk_time_fp_set_out_8k_period(chip, 0, sel_b);
	ret = ret ? ret : clk_time_fp_set_ms_align_tune(chip, 1, 0);
	ret = ret ? ret : clk_time_fp_set_npps_align_tune(chip, 1, 0);
	ret = ret ? ret : clk_time_fp_set_out_38m_period(chip, 1, 1);
	ret = ret ? ret : clk_time_fp_set_out_8k_period(chip, 1, 0);
	if (ret)
		FP_STEP_FAIL(ret);
	return ret;
}

// The setup runs in three stages. Within a stage every call is made and the results are ORed; a
// failed stage jumps to the log and skips the later ones.
u32 clk_time_fp_set_npps_init(u32 chip, const ClkFpGenInitParam *init)
{
	u32 ret = fp_chip_check(chip, FP_CHIP_PLAIN);
	u8 i;

	ret = ret ? ret : fp_ptr_check(init);
	if (ret)
		return ret;

	// The domain-delay setter accepts selectors below 4 only, and domains 1 and 2 get the pre-data
	// correction on top of init->nppsDelay.
	for (i = 0; i < CLK_FP_NPPS_DOMAIN_NUM; i++) {
		ret |= clk_time_fp_set_out_npps_pulse_freq(chip, i,
						FP_NPPS_PULSE_FREQ_INIT);
		ret |= clk_time_fp_set_out_npps_domain_delay(chip, i,
						init->nppsDelay[i]);
	}
	if (ret)
		goto failed;

	// Bit 0 is set in both nPPS SCI send-enable fields and in the mPPS CCI one.
	ret |= clk_time_fp_set_npps_sci_send_en(chip, 0, 0, 1);
	ret |= clk_time_fp_set_npps_sci_send_en(chip, 1, 0, 1);
	ret |= clk_time_fp_set_mpps_cci_send_en(chip, 0, 1);
	// Element i of both the N and M domain-id fields gets the id i, for elements 0 to 3.
	for (i = 0; i < 4; i++) {
		ret |= clk_time_fp_set_38m_modu_send_domain_id(chip, 0, i, i);
		ret |= clk_time_fp_set_38m_modu_send_domain_id(chip, 1, i, i);
	}
	ret |= clk_time_fp_set_38m_modu_pps_duty(chip, 0);
	if (ret)
		goto failed;

	// Bit 3 writes the frame-pulse frequency select whole with the value 1, not a single bit.
	ret |= clk_time_fp_set_38m_modu_freq_sel(chip, 3, 1);
	for (i = 0; i < 4; i++)
		ret |= clk_time_fp_set_38m_modu_pps_flip_en(chip, i, 1);
	// The CCI delay setter accepts selectors below 3 and the modulator enable bits below 3, so
	// each index i must stay within those limits.
	for (i = 0; i < CLK_FP_CCI_DLY_NUM; i++) {
		ret |= clk_time_fp_set_38m_modu_npps_cci_dly(chip, i,
						&init->cciDelay[i]);
		ret |= clk_time_fp_set_38m_modu_en(chip, i, 1);
	}
	if (ret)
		goto failed;
	return CLK_OK;

failed:
	FP_STEP_FAIL(ret);
	return ret;
}

/* Board-item corrections; they always go to chip 0. */
u32 clk_time_fp_set_board_item_diff(const ClkFpGenInitParam *init)
{
	// Entry k of an item's dly array goes to outputs[k]; the 38M part is always 0, and the
	// pre-data can still override outputs 1, 2 and 7.
	static const u8 outputs[] = { 1, 2, 7 };
	const ClkFpBoardItemDiff *e;
	ClkFpOutDelay d;
	u32 ret = fp_ptr_check(init);
	u32 i, k;

	// Only items marked CLK_FP_BOARD_ITEM_APPLY are written. The first failure stops the loops, so
	// later items are skipped and the failure is logged once. A null init returns CLK_ERR_NULL
	// without any write.
	for (i = 0; !ret && i < CLK_FP_BOARD_ITEM_NUM; i++) {
		e = &init->boardItem[i];
		if (e->item != CLK_FP_BOARD_ITEM_APPLY)
			continue;
		for (k = 0; !ret && k < ARRAY_SIZE(outputs); k++) {
			d.Period38mDly = 0;
			d.IsHalfDly = e->dly[k].IsHalfDly;
			d.PhaseDly = e->dly[k].PhaseDly;
			ret = clk_time_fp_set_out_delay(0, outputs[k], &d);
		}
		// The item's digital alignment goes to selector 3, after its three output delays.
		if (!ret)
			ret = clk_time_fp_set_digi_align_tune(0, 3,
							      e->digiAlign);
		if (ret)
			FP_STEP_FAIL(ret);
	}
	return ret;
}

u32 clk_time_fp_set_module_init(u32 chip, const ClkFpGenInitParam *init)
{
	const ClkFpOutCfgRow *rows;
	u32 count = 0;
	u8 sts;
	u32 ret = fp_chip_check(chip, FP_CHIP_PLAIN);

	ret = ret ? ret : fp_ptr_check(init);
	if (ret)
		return ret;

	// The reset field is written 0 first; the block is configured while it is held and released
	// only after all tables are loaded.
	ret = clk_time_fp_set_module_rst_clear(chip, 0);
	ret = ret ? ret : clk_time_fp_set_common_cfg(chip, init->clkSelA,
						      init->clkSelB);
	ret = ret ? ret : clk_time_fp_set_npps_init(chip, init);
	ret = ret ? ret : clk_time_fp_cfg_load(chip, g_clkFpCfgInfo,
						g_clkFpCfgItem, init->clkSelB);
	if (ret)
		goto failed;
	// The board's diff_type chooses the extra rows, which are loaded with the same sel_b as the
	// common ones.
	rows = clk_time_fp_get_diff_cfg(chip, init->diffType, &count);
	if (fp_ptr_check(rows))
		return CLK_ERR_NULL;
	// An unknown diff_type gives 0 rows, so this load writes nothing and returns 0.
	ret = clk_time_fp_cfg_load(chip, rows, count, init->clkSelB);
	// Selector 3 of the digital clock divider gets 9 when clkSelA is nonzero, else 11.
	ret = ret ? ret : clk_time_fp_set_digi_div(chip, 3, init->clkSelA);
	ret = ret ? ret : clk_time_fp_set_module_rst_clear(chip, 1);
	if (ret)
		goto failed;
	// After release and the wait, both unlock statuses are read; each read writes 1 back to clear
	// the status.
	clk_sdk_usleep(FP_STARTUP_WAIT_US);
	/* the unlock statuses raised while the block started are cleared */
	ret = clk_time_fp_get_unlock_err_int_sts(chip, 0, &sts);
	// Both domains are read even when the first read fails; sts is only a sink for the values.
	ret |= clk_time_fp_get_unlock_err_int_sts(chip, 1, &sts);
	// Board corrections come last and go to chip 0 whatever chip was given.
	ret = ret ? ret : clk_time_fp_set_board_item_diff(init);
	if (ret)
		goto failed;
	return CLK_OK;

failed:
	FP_STEP_FAIL(ret);
	return ret;
}
