// SPDX-License-Identifier: GPL-2.0
/* 96-bit timestamps: word-wise arithmetic with carries, modulo 2^96. */
#include <linux/kernel.h>

#include "clk_comm.h"
#include "clk_u96ts.h"

static u32 ptr_null(u32 line, u32 code)
{
	clk_comm_diag_log(CLK_MOD_TIME_LP, CLK_LOG_ERR, line, CLK_MSG_PTR_NULL);
	return code;
}

u32 clk_u96ts_cmp(const u32 a[3], const u32 b[3])
{
	int i;

	if (!a || !b)
		return ptr_null(__LINE__, CLK_ERR_FAIL);
	for (i = 2; i >= 0; i--)
		if (a[i] != b[i])
			return a[i] > b[i];
	return 1;
}

u32 clk_u96ts_sub(const u32 a[3], const u32 b[3], u32 out[3])
{
	u32 borrow = 0;
	int i;

	if (!a || !b)
		return ptr_null(__LINE__, CLK_ERR_FAIL);
	if (!out)
		return ptr_null(__LINE__, CLK_ERR_NULL);
	for (i = 0; i < 3; i++) {
		u32 d = a[i] - b[i];
		/* a borrow out when b exceeds a, or the incoming borrow wraps */
		u32 next = a[i] < b[i] || d < borrow;

		out[i] = d - borrow;
		borrow = next;
	}
	return 0;
}

u32 clk_s96ts_add(const u32 a[3], const u32 b[3], u32 out[3])
{
	u32 carry = 0;
	int i;

	for (i = 0; i < 3; i++) {
		u32 s = a[i] + b[i];
		u32 next = s < a[i];

		out[i] = s + carry;
		next |= out[i] < s;
		carry = next;
	}
	return 0;
}

u32 clk_u96ts_cal_complement_code(const u32 a[3], u32 out[3])
{
	static const u32 one[3] = { 1, 0, 0 };
	u32 inv[3];
	int i;

	if (!a || !out)
		return ptr_null(__LINE__, CLK_ERR_NULL);
	for (i = 0; i < 3; i++)
		inv[i] = ~a[i];
	return clk_s96ts_add(inv, one, out);
}

u32 clk_s96ts_sub(const u32 a[3], const u32 b[3], u32 out[4])
{
	u32 diff[3] = { 0, 0, 0 };

	if (!out)
		return ptr_null(__LINE__, CLK_ERR_NULL);
	if (clk_u96ts_cmp(a, b) == 1) {
		clk_u96ts_sub(a, b, out);
		out[3] = 0;
	} else {
		/* also for a null a or b: the complement of 0 with sign 1 */
		clk_u96ts_sub(b, a, diff);
		clk_u96ts_cal_complement_code(diff, out);
		out[3] = 1;
	}
	return 0;
}
