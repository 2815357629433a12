// SPDX-License-Identifier: GPL-2.0
/*
 * Loss-of-signal checker: per-source getters and setters of the two
 * groups, and the start-up that writes every source's window.
 */
#include <linux/build_bug.h>
#include <linux/kernel.h>

#include "clk_comm.h"
#include "clk_field_setter.h"
#include "clk_los.h"
#include "clk_regdb.h"

// Fails the build if a window row stops being 8 bytes.
static_assert(sizeof(ClkLosWinInitRow) == 8, "window row");

#define RET_CHK_MSG "\r\nCLK_COM_RET_CHK check failed, ret=0x%x"

#define F_LOS_INT_STATUS_0	0x4000001
#define F_LOS_INT_EN_0		0x4000003
#define F_LOS_INT_SET_0		0x4000005
#define F_LOS_INT_STATUS_1	0x4000007
#define F_LOS_INT_EN_1		0x4000009
#define F_LOS_INT_SET_1		0x400000B
#define F_LOS_IND_0		0x400000D
#define F_LOS_IND_1		0x400000F
// One window element per source, written by the FIRST_WINDOW row.
#define F_WIN_LOS		0x4000011
#define F_WIN_LOS_1HZ		0x4000013
#define F_MAST_CLK_LOS_SEL	0x4000015

/* Every first-group status, written to clear them. */
#define LOS_FIRST_ALL		0x1FFFFF

// The values go in field order: group, source, window. The init uses only the window.
#define W(g, s, w)	{ g, s, w }
// The init indexes these rows by source number and reads CLK_LOS_FIRST_SOURCES of them, so row i
// must hold source i. There are 21 rows, sources 0 to 20.
const ClkLosWinInitRow g_clkTimeLosCheckWinLosFirstInitCfg[] = {
	W(0, 0, 25001), W(0, 1, 25001), W(0, 2, 25001), W(0, 3, 25001),
	W(0, 4, 26), W(0, 5, 26), W(0, 6, 26), W(0, 7, 26), W(0, 8, 26),
	W(0, 9, 26), W(0, 10, 7), W(0, 11, 7), W(0, 12, 14), W(0, 13, 14),
	W(0, 14, 14), W(0, 15, 14), W(0, 16, 14), W(0, 17, 14), W(0, 18, 14),
	W(0, 19, 14), W(0, 20, 14),
};

// 12 rows, sources 0 to 11, read the same way for the second group.
const ClkLosWinInitRow g_clkTimeLosCheckWinLosSecondInitCfg[] = {
	W(1, 0, 2500001), W(1, 1, 2500001), W(1, 2, 2500001),
	W(1, 3, 2500001), W(1, 4, 25001), W(1, 5, 25001),
	W(1, 6, 30000001), W(1, 7, 30000001), W(1, 8, 30000001),
	W(1, 9, 30000001), W(1, 10, 30000001), W(1, 11, 30000001),
};

/* The rows of one group. */
struct los_group {
	// Bound for the source checks of the group.
	u32 sources;
	u32 ind, status, en, set, win;
};

// The group number 0 or 1 is the index, as used by los_group_check.
static const struct los_group los_groups[2] = {
	{ CLK_LOS_FIRST_SOURCES, F_LOS_IND_0, F_LOS_INT_STATUS_0,
	  F_LOS_INT_EN_0, F_LOS_INT_SET_0, F_WIN_LOS },
	{ CLK_LOS_SECOND_SOURCES, F_LOS_IND_1, F_LOS_INT_STATUS_1,
	  F_LOS_INT_EN_1, F_LOS_INT_SET_1, F_WIN_LOS_1HZ },
};

enum { SRTC_LOS_SEL, FIRST_WINDOW, SECOND_WINDOW, LOS_SETTERS };

// Rows log under CLK_MOD_TIME_LP_MUX, not under a module of their own, and each writes exactly one
// field.
#define ROW(nchk, fl) .line = __LINE__, .module = CLK_MOD_TIME_LP_MUX, \
			.flags = CLK_SETTER_CHIP | (fl), .checks = (nchk), \
			.writes = 1

// The source select row writes its argument without a check.
static const ClkFieldSetter los_setters[LOS_SETTERS] = {
	[SRTC_LOS_SEL] = { ROW(0, 0), .write = { CLK_WR(F_MAST_CLK_LOS_SEL,
							0) } },
	/* {source, window} */
	[FIRST_WINDOW] = { ROW(1, CLK_SETTER_ELEMENT),
		.check = { CLK_CHK(0, CLK_LOS_FIRST_SOURCES) },
		.write = { CLK_WR(F_WIN_LOS, 1) } },
	[SECOND_WINDOW] = { ROW(1, CLK_SETTER_ELEMENT),
		.check = { CLK_CHK(0, CLK_LOS_SECOND_SOURCES) },
		.write = { CLK_WR(F_WIN_LOS_1HZ, 1) } },
};

#define LOS_SET(row, chip, ...) \
	clk_field_setter_run(&los_setters[row], chip, NULL, \
			     (const u32[]){ __VA_ARGS__ })

u32 clk_time_los_set_to_srtc_los_sel(u32 chip, u8 value)
{ return LOS_SET(SRTC_LOS_SEL, chip, value); }
u32 clk_time_los_set_first_window(u32 chip, u16 source, u16 window)
{ return LOS_SET(FIRST_WINDOW, chip, source, window); }
u32 clk_time_los_set_second_window(u32 chip, u16 source, u32 window)
{ return LOS_SET(SECOND_WINDOW, chip, source, window); }

static u32 los_done(u32 ret, u32 line)
{
	if (ret)
		clk_comm_diag_log(CLK_MOD_TIME_LP_MUX, CLK_LOG_ERR, line,
				  RET_CHK_MSG, ret);
	return ret;
}

static u32 los_source(const struct los_group *g, u16 source)
{
	// The source must be below the group's count; the source value goes into the report.
	return clk_com_expr_false_exit(CLK_MOD_TIME_LP_MUX,
				       source < g->sources, source);
}

/* Getter checks: chip, pointer, source. */
static u32 los_get_check(u32 line, u32 chip, const struct los_group *g,
			 u16 source, const void *out)
{
	// Order of checks: chip and pointer, then source.
	u32 ret = clk_setter_chip_ptr_check(CLK_MOD_TIME_LP_MUX, line, chip,
					    out, true);

	return ret ? ret : los_source(g, source);
}

/* Bit `source` of one of the group's fields. */
static u32 los_get_bit(u32 line, u32 chip, const struct los_group *g,
		       u32 id, u16 source, u32 *out)
{
	u32 v = 0;
	u32 ret = los_get_check(line, chip, g, source, out);

	if (ret)
		return ret;
	// The whole field is read as element 0, and the source picks the bit.
	ret = clk_read_reg32_field(chip, 0, id, 0, &v);
	if (ret)
		return los_done(ret, line);
	*out = (v >> source) & 1;
	return CLK_OK;
}

u32 clk_time_los_get_first_los_ind_sts(u32 chip, u16 source, u32 *out)
{ return los_get_bit(__LINE__, chip, &los_groups[0], F_LOS_IND_0, source,
		     out); }
u32 clk_time_los_get_second_los_ind_sts(u32 chip, u16 source, u32 *out)
{ return los_get_bit(__LINE__, chip, &los_groups[1], F_LOS_IND_1, source,
		     out); }
u32 clk_time_los_get_second_los_his_sts(u32 chip, u16 source, u32 *out)
{ return los_get_bit(__LINE__, chip, &los_groups[1], F_LOS_INT_STATUS_1,
		     source, out); }

/* Reading one first-group status clears all 21 of them. */
u32 clk_time_los_get_first_los_his_sts(u32 chip, u16 source, u32 *out)
{
	// The clear runs only after the read worked.
	u32 ret = los_get_bit(__LINE__, chip, &los_groups[0],
			      F_LOS_INT_STATUS_0, source, out);

	if (ret)
		return ret;
	// Writing ones to all 21 first-group bits clears them. A failed clear is returned even though
	// *out already holds the bit.
	return los_done(clk_write_reg32_field(chip, 0, F_LOS_INT_STATUS_0, 0,
					      LOS_FIRST_ALL), __LINE__);
}

/* Setter checks: chip, source, value; a failed read does not stop the
 * write, which then clears the other sources' bits. */
static u32 los_set_bit(u32 line, u32 chip, const struct los_group *g, u32 id,
		       u16 source, u32 en)
{
	// Order of checks: chip, source, then en as 0 or 1. en == 1 sets the source's bit.
	u32 ret = clk_setter_chip_ptr_check(CLK_MOD_TIME_LP_MUX, line, chip,
					    NULL, false);

	if (!ret)
		ret = los_source(g, source);
	if (!ret)
		ret = clk_com_expr_false_exit(CLK_MOD_TIME_LP_MUX, en <= 1, en);
	if (ret)
		return ret;
	return clk_field_bit_update(CLK_MOD_TIME_LP_MUX, line, chip, id,
				    source, en == 1, true);
}

u32 clk_time_los_set_first_los_intr_en(u32 chip, u16 source, u32 en)
{ return los_set_bit(__LINE__, chip, &los_groups[0], F_LOS_INT_EN_0, source,
		     en); }
u32 clk_time_los_set_second_los_intr_en(u32 chip, u16 source, u32 en)
{ return los_set_bit(__LINE__, chip, &los_groups[1], F_LOS_INT_EN_1, source,
		     en); }
u32 clk_time_los_set_first_los_force_intr_en(u32 chip, u16 source, u32 en)
{ return los_set_bit(__LINE__, chip, &los_groups[0], F_LOS_INT_SET_0, source,
		     en); }
u32 clk_time_los_set_second_los_force_intr_en(u32 chip, u16 source, u32 en)
{ return los_set_bit(__LINE__, chip, &los_groups[1], F_LOS_INT_SET_1, source,
		     en); }

/* chip, group (3 without a message), pointer, source */
static u32 los_group_check(u32 line, u32 chip, u8 group, u16 source,
			   const void *out)
{
	// The chip is checked before the group, so a bad chip reports first. A group above 1 returns
	// CLK_ERR_PARA with no log.
	u32 ret = clk_setter_chip_ptr_check(CLK_MOD_TIME_LP_MUX, line, chip,
					    NULL, false);

	if (ret)
		return ret;
	if (group > 1)
		return CLK_ERR_PARA;
	// The chip is checked again here, along with pointer and source, against the chosen group.
	return los_get_check(line, chip, &los_groups[group], source, out);
}

u32 clk_time_los_get_los_ind(u32 chip, u8 group, u16 source, u32 *out)
{
	u32 ret = los_group_check(__LINE__, chip, group, source, out);

	if (ret)
		return ret;
	// Any group above 1 never gets here, so a nonzero group means the second group.
	return group ? clk_time_los_get_second_los_ind_sts(chip, source, out) :
		       clk_time_los_get_first_los_ind_sts(chip, source, out);
}

/* The source's interrupt is enabled before its status is read. */
u32 clk_time_los_get_los_int_status(u32 chip, u8 group, u16 source, u32 *out)
{
	u32 ret = los_group_check(__LINE__, chip, group, source, out);

	if (ret)
		return ret;
	// Both calls run and their errors are ORed, so the status is read even if the enable failed.
	// For group 0 the read also clears every first-group status.
	if (group) {
		ret = clk_time_los_set_second_los_intr_en(chip, source, 1);
		ret |= clk_time_los_get_second_los_his_sts(chip, source, out);
	} else {
		ret = clk_time_los_set_first_los_intr_en(chip, source, 1);
		ret |= clk_time_los_get_first_los_his_sts(chip, source, out);
	}
	return los_done(ret, __LINE__);
}

/* Interrupt enables keep their reset value (0). */
u32 clk_time_los_modu_init(u32 chip)
{
	u32 ret, i;

	ret = clk_setter_chip_ptr_check(CLK_MOD_TIME_LP_MUX, __LINE__, chip,
					NULL, false);
	if (ret)
		return ret;
	// The source select is written before any window; if it fails, no windows are written.
	ret = clk_time_los_set_to_srtc_los_sel(chip, 0);
	if (ret)
		return los_done(ret, __LINE__);
	// Every first-group window is attempted. Errors are ORed, and any failure skips the second
	// group.
	for (i = 0; i < CLK_LOS_FIRST_SOURCES; i++)
		ret |= clk_time_los_set_first_window(chip, i,
			g_clkTimeLosCheckWinLosFirstInitCfg[i].window);
	if (ret)
		return los_done(ret, __LINE__);
	// Second-group windows, attempted even when earlier rows in this loop fail.
	for (i = 0; i < CLK_LOS_SECOND_SOURCES; i++)
		ret |= clk_time_los_set_second_window(chip, i,
			g_clkTimeLosCheckWinLosSecondInitCfg[i].window);
	return los_done(ret, __LINE__);
}
