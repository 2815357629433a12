/* SPDX-License-Identifier: GPL-2.0 */
/*
 * One generic field setter for the interface blocks: a setter is a row
 * that lists its argument tests, in the order they are made, and the
 * register rows it writes.  Each named setter hands its arguments (and any
 * value it packs from them) to clk_field_setter_run as a u32 array.
 */
#ifndef CLK_FIELD_SETTER_H
#define CLK_FIELD_SETTER_H

#include <linux/types.h>

#define CLK_SETTER_CHECKS	4
#define CLK_SETTER_WRITES	5
#define CLK_SETTER_NO_ARG	0xFF

/* Flags of a setter row. */
#define CLK_SETTER_CHIP		0x1	/* chip > 31 gives 1 first */
#define CLK_SETTER_PTR		0x2	/* then a null record gives 2 */
#define CLK_SETTER_CHANNEL	0x4	/* argument 0 is the instance */
#define CLK_SETTER_SELECT	0x8	/* one of the rows from `first_sel` on,
					 * chosen by argument `sel` */
#define CLK_SETTER_ELEMENT	0x10	/* argument `elem` (0 unless set) is
					 * the element index */
#define CLK_SETTER_FIELD	0x20	/* the rows are the first of a group of
					 * fields, the one written chosen by
					 * argument `sel` (see clk_setter_field) */

/* Argument `arg` passes when lo <= value < hi, or, with `below` set,
 * when it is below argument `below`.  A failing test logs the value. */
typedef struct {
	u8 arg;
	u8 below;
	u32 lo;
	u32 hi;
} ClkSetterCheck;

typedef struct {
	u32 id;
	u8 arg;		/* the argument written */
} ClkSetterWrite;

typedef struct {
	u16 line;	/* call-site number of the setter's messages */
	u8 module;	/* log module */
	u8 flags;
	u8 sel;
	u8 first_sel;
	u8 checks;
	u8 writes;
	u8 elem;	/* argument of the element index */
	u8 step;	/* CLK_SETTER_FIELD: rows between two fields */
	u8 per;		/* CLK_SETTER_FIELD: fields before a skipped row */
	const char *msg; /* failure message with the result; null: the
			  * common check message */
	ClkSetterCheck check[CLK_SETTER_CHECKS];
	ClkSetterWrite write[CLK_SETTER_WRITES];
} ClkFieldSetter;

/* Tests the arguments, writes the rows (instance 0, or argument 0 with
 * CLK_SETTER_CHANNEL; element 0, or argument 0 with CLK_SETTER_ELEMENT), ORs the write results and logs a
 * nonzero OR.  With CLK_SETTER_SELECT the rows before `first_sel` are
 * written and then the chosen one; a choice beyond the rows gives 3
 * without a message. */
u32 clk_field_setter_run(const ClkFieldSetter *s, u32 chip, const void *rec,
			 const u32 *arg);

/* Id of field n of a group that starts at `first`: the fields are `step`
 * rows apart (1 when 0), and the register row of the next register sits
 * between every `per` fields (0: one register). */
u32 clk_setter_field(u32 first, u32 n, u32 step, u32 per);

/* Sets (set true) or clears bit `bit` of a field with a read-modify-write.
 * With `go_on` a failed read does not stop the write, which then starts
 * from 0, and both results are ORed; otherwise the read's failure is
 * returned.  A nonzero result is logged with the common check message. */
u32 clk_field_bit_update(u32 module, u32 line, u32 chip, u32 id, u32 bit,
			 bool set, bool go_on);

/* The chip and record tests of the setters that take them. */
u32 clk_setter_chip_ptr_check(u32 module, u32 line, u32 chip,
			      const void *rec, bool has_rec);

/* A check of argument a below hi, and of a in [lo, hi). */
#define CLK_CHK(a, hi)		{ (a), CLK_SETTER_NO_ARG, 0, (hi) }
#define CLK_CHK_RANGE(a, lo, hi) { (a), CLK_SETTER_NO_ARG, (lo), (hi) }
/* argument a below argument b */
#define CLK_CHK_BELOW(a, b)	{ (a), (b), 0, 0 }
#define CLK_WR(id, a)		{ (id), (a) }

#endif
