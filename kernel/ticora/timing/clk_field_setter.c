// SPDX-License-Identifier: GPL-2.0
/*
 * The generic setter of the interface blocks: argument tests in order,
 * then the rows, with the write results ORed and a failure logged once.
 */
#include "clk_comm.h"
#include "clk_field_setter.h"
#include "clk_regdb.h"

// The common failure message, used by clk_field_bit_update and by any setter whose msg is null;
// the result is the one format argument.
#define RET_CHK_MSG "\r\nCLK_COM_RET_CHK check failed, ret=0x%x"

// The chip is tested before the record, so an invalid chip with a null record gives CLK_ERR_CHIP.
// The record is tested only when has_rec is set, so a null rec passes when it is clear. `line` is
// only the number put in the log.
u32 clk_setter_chip_ptr_check(u32 module, u32 line, u32 chip,
			      const void *rec, bool has_rec)
{
	if (chip >= CLK_CHIP_MAX) {
		clk_comm_diag_log(module, CLK_LOG_ERR, line,
				  CLK_MSG_CHIP_INVALID);
		return CLK_ERR_CHIP;
	}
	if (has_rec && !rec) {
		clk_comm_diag_log(module, CLK_LOG_ERR, line, CLK_MSG_PTR_NULL);
		return CLK_ERR_NULL;
	}
	return CLK_OK;
}

// Makes the row's tests in table order and returns the first nonzero result from clk_com_expr_chk,
// so later tests are not made. The caller returns that result without its own log.
static u32 run_checks(const ClkFieldSetter *s, const u32 *arg)
{
	u32 i, ret;

	for (i = 0; i < s->checks; i++) {
		const ClkSetterCheck *c = &s->check[i];
		u32 v = arg[c->arg];
		bool ok;

		// A `below` test compares two arguments, for example index < count. A range test is half
		// open: CLK_CHK(0, 2) stores lo 0 and hi 2, so argument 0 passes only as 0 or 1.
		if (c->below != CLK_SETTER_NO_ARG)
			ok = v < arg[c->below];
		else
			ok = v >= c->lo && v < c->hi;
		ret = clk_com_expr_chk(s->module, ok, CLK_ERR_PARA, v);
		if (ret)
			return ret;
	}
	return CLK_OK;
}

// Example: first 0x100, n 5, step 2, per 4 gives 0x100 + 5 * 2 + 5 / 4 = 0x10B. A step of 0 counts
// as 1, and a per of 0 adds no skipped rows.
u32 clk_setter_field(u32 first, u32 n, u32 step, u32 per)
{
	return first + n * (step ? step : 1) + (per ? n / per : 0);
}

// The read and the write use instance 0 and element 0.
u32 clk_field_bit_update(u32 module, u32 line, u32 chip, u32 id, u32 bit,
			 bool set, bool go_on)
{
	u32 value = 0;
	u32 ret;

	ret = clk_read_reg32_field(chip, 0, id, 0, &value);
	if (ret && !go_on)
		goto out;
	// With go_on a failed read does not give a stale value: the write starts from 0, so only the
	// chosen bit can end up set.
	if (ret)
		value = 0;
	if (set)
		value |= 1u << bit;
	else
		value &= ~(1u << bit);
	// The OR keeps a failed read in the result even when the write succeeds.
	ret |= clk_write_reg32_field(chip, 0, id, 0, value);
out:
	if (ret)
		clk_comm_diag_log(module, CLK_LOG_ERR, line, RET_CHK_MSG, ret);
	return ret;
}

// Without CLK_SETTER_FIELD the stored id is written as it is. With it, the stored id is the first
// field of a group, and argument `sel` picks the field through clk_setter_field.
static u32 row_id(const ClkFieldSetter *s, const u32 *arg, u32 i)
{
	if (!(s->flags & CLK_SETTER_FIELD))
		return s->write[i].id;
	return clk_setter_field(s->write[i].id, arg[s->sel], s->step, s->per);
}

u32 clk_field_setter_run(const ClkFieldSetter *s, u32 chip, const void *rec,
			 const u32 *arg)
{
	// Argument 0 is the instance only with CLK_SETTER_CHANNEL. The element index comes from
	// argument `elem` only with CLK_SETTER_ELEMENT, and both are 0 otherwise.
	u32 instance = (s->flags & CLK_SETTER_CHANNEL) ? arg[0] : 0;
	u32 index = (s->flags & CLK_SETTER_ELEMENT) ? arg[s->elem] : 0;
	u32 last = s->writes;
	u32 ret, i;

	// has_rec is the CLK_SETTER_PTR bit, so a row with only CLK_SETTER_CHIP never tests the
	// record.
	if (s->flags & (CLK_SETTER_CHIP | CLK_SETTER_PTR)) {
		ret = clk_setter_chip_ptr_check(s->module, s->line, chip, rec,
						s->flags & CLK_SETTER_PTR);
		if (ret)
			return ret;
	}
	ret = run_checks(s, arg);
	if (ret)
		return ret;

	if (s->flags & CLK_SETTER_SELECT)
		last = s->first_sel;
	// A failed write does not stop the loop: every row is tried and the results are ORed.
	for (i = 0; i < last; i++)
		ret |= clk_write_reg32_field(chip, instance, row_id(s, arg, i),
					     index, arg[s->write[i].arg]);
	if (s->flags & CLK_SETTER_SELECT) {
		// Example for I2C_ADDR: first_sel is 0 and argument 0 is 1, so pick is 1 and write[1] is
		// written.
		u32 pick = s->first_sel + arg[s->sel];

		/* a choice the block has no row for: the rows before it
		 * stay written */
		if (pick >= s->writes)
			return ret | CLK_ERR_PARA;
		// The chosen row is written with its stored id. row_id is not used here, so
		// CLK_SETTER_FIELD has no effect on it.
		ret |= clk_write_reg32_field(chip, instance,
					     s->write[pick].id, index,
					     arg[s->write[pick].arg]);
	}
	if (ret)
		clk_comm_diag_log(s->module, CLK_LOG_ERR, s->line,
				  s->msg ? s->msg : RET_CHK_MSG, ret);
	return ret;
}
