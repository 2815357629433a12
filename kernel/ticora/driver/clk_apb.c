// SPDX-License-Identifier: GPL-2.0
/*
 * APB bridge transfers: wait until the bridge is idle, start the transfer
 * with the control word (bits 16-30 kept as read), wait until it is done.
 */
#include <linux/build_bug.h>
#include <linux/delay.h>
#include <linux/kernel.h>

#include "clk_apb.h"
#include "clk_comm.h"
#include "clk_sspi.h"

// 60 bytes is the enable word plus the 14 parameter words: 4 + 14 × 4.
static_assert(sizeof(ClkSerdesPara) == 60, "SerDes record layout");

#define CKV2_LOG(level, fmt, ...) \
	clk_comm_diag_log(CLK_MOD_CKV2, level, __LINE__, fmt, ##__VA_ARGS__)

/* Reads the status until (status & mask) == want, at most 30 times. */
static u32 wait_status(u32 chip, u32 mask, u32 want, const char *failure)
{
	u32 status, rc = 0;
	int i;

	// The reads follow each other with no delay; a failed read ends the wait at once with that
	// read's own code instead of CLK_ERR_FAIL.
	for (i = 0; i < CLK_APB_STATUS_READS; i++) {
		status = 0;
		rc = Kv6409_PreReadChip(chip, CLK_APB_STATUS, &status);
		if (rc)
			return rc;
		if ((status & mask) == want)
			return rc;
	}
	CKV2_LOG(CLK_LOG_ERR, "%s", failure);
	return CLK_ERR_FAIL;
}

// Waits for the busy bit (bit 4) to read 0 before a new transfer is started.
u32 GetOduranApbStatusIfNotBusy(u32 chip)
{
	return wait_status(chip, CLK_APB_STATUS_BUSY, 0,
			   "ApbStatus Is Not Ready!");
}

// Waits for the done bit (bit 0) to read 1 after a transfer was started.
u32 GetOduranApbStatusIfRwSuccess(u32 chip)
{
	return wait_status(chip, CLK_APB_STATUS_DONE, CLK_APB_STATUS_DONE,
			   "ApbStatus Read/write failed!");
}

u32 OduranApbRead(u32 chip, u32 apb_addr, u32 *out)
{
	u32 rc, control = 0;

	if (!out)
		return CLK_ERR_NULL;
	rc = GetOduranApbStatusIfNotBusy(chip);
	if (rc)
		return rc;
	// The control read and write are tried even if one fails, and their codes are ORed with the
	// done wait; the data register is read only when all three succeeded.
	rc = Kv6409_PreReadChip(chip, CLK_APB_CONTROL, &control);
	rc |= Kv6409_PreWriteChip(chip, CLK_APB_CONTROL,
				  (apb_addr & 0xFFFF) |
				  (control & CLK_APB_CTRL_KEEP));
	rc |= GetOduranApbStatusIfRwSuccess(chip);
	if (rc)
		return rc;
	return Kv6409_PreReadChip(chip, CLK_APB_DATA, out);
}

u32 OduranApbWrite(u32 chip, u32 apb_addr, u32 value)
{
	u32 rc, control = 0;

	rc = GetOduranApbStatusIfNotBusy(chip);
	if (rc)
		return rc;
	// The data is loaded before the control word because the control write, with bit 31 set, is
	// what starts the write.
	rc = Kv6409_PreWriteChip(chip, CLK_APB_DATA, value);
	rc |= Kv6409_PreReadChip(chip, CLK_APB_CONTROL, &control);
	rc |= Kv6409_PreWriteChip(chip, CLK_APB_CONTROL,
				  (apb_addr & 0xFFFF) |
				  (control & CLK_APB_CTRL_KEEP) |
				  CLK_APB_CTRL_WRITE);
	rc |= GetOduranApbStatusIfRwSuccess(chip);
	return rc;
}

static u32 apb_field_mask(u32 shift, u32 width)
{
	// The mask is built in 64 bits so width 32 never shifts a 32-bit 1 out of range; e.g. shift 8,
	// width 2 gives 0x3 << 8 = 0x300, and any shift of 32 or more gives 0.
	u64 bits = width >= 32 ? 0xFFFFFFFFull : (1ull << width) - 1;

	return shift >= 32 ? 0 : (u32)(bits << shift);
}

u32 OduranUpdate(u32 chip, u32 apb_addr, u32 shift, u32 width, u32 value)
{
	u32 rc, word = 0, mask = apb_field_mask(shift, width);

	rc = OduranApbRead(chip, apb_addr, &word);
	CKV2_LOG(CLK_LOG_CHECK, "Update addr 0x%x, data 0x%x ", apb_addr, word);
	/* a word that could not be read is not written back */
	if (!rc) {
		// Bits of value beyond the width are dropped: value 5 at shift 8, width 2 gives 0x500 &
		// 0x300 = 0x100, merged into the word with bits 8-9 cleared.
		word = (word & ~mask) | ((shift < 32 ? value << shift : 0) & mask);
		rc = OduranApbWrite(chip, apb_addr, word);
	}
	if (rc)
		CKV2_LOG(CLK_LOG_ERR, "OduranUpdate Update Fail, ret:0x%x.", rc);
	CKV2_LOG(CLK_LOG_CHECK, " | (%d << %d) --> 0x%x.", (int)value,
		 (int)shift, word);
	return rc;
}

/* Sets or clears the SerDes control bit; an unreadable word stays. */
static u32 serdes_ctrl_bit(u32 chip, bool set)
{
	u32 rc, v = 0;

	rc = Kv6409_PreReadChip(chip, CLK_SERDES_CTRL_REG, &v);
	if (rc)
		return rc;
	if (set)
		v |= 1u << CLK_SERDES_CTRL_BIT;
	else
		v &= ~(1u << CLK_SERDES_CTRL_BIT);
	return Kv6409_PreWriteChip(chip, CLK_SERDES_CTRL_REG, v);
}

// One step of the SerDes program: a field of an APB word, or a pause.
struct serdes_step {
	u16 apb_addr;
	u8 shift;
	u8 width;	/* 0: a 10 ms wait instead of a field */
};

static const struct serdes_step serdes_steps[] = {
	{ 0x81C, 12, 1 }, { 0x81C, 10, 2 }, { 0x81C, 8, 2 },
	{ 0, 0, 0 },
	{ 0x84C, 5, 1 }, { 0x82C, 16, 5 }, { 0x84C, 4, 1 }, { 0x82C, 8, 5 },
	{ 0, 0, 0 },
	{ 0x84C, 6, 1 }, { 0x800, 2, 1 }, { 0x800, 1, 1 }, { 0x800, 16, 4 },
	{ 0x800, 28, 3 }, { 0x800, 20, 4 }, { 0x800, 24, 4 },
};

u32 Kv6409_InitOduran(u32 chip, const ClkSerdesPara *para)
{
	u32 rc, i, word = 0;

	if (!para)
		return CLK_ERR_NULL;
	// Any enable value other than 1 skips the programming and reports success.
	if (para->enable != 1)
		return 0;
	// The control bit is cleared before the program and set after it; every step runs even after a
	// failure, and all codes are ORed.
	rc = serdes_ctrl_bit(chip, false);
	for (i = 0; i < ARRAY_SIZE(serdes_steps); i++) {
		const struct serdes_step *s = &serdes_steps[i];

		if (!s->width) {
			msleep(10);
			continue;
		}
		// Only field rows use a parameter, so the 14 field rows take para[0] to para[13] in order;
		// e.g. the row at index 4 ({0x84C, 5, 1}) takes para[3], since the pause before it takes
		// none.
		rc |= OduranUpdate(chip, s->apb_addr, s->shift, s->width,
				   para->para[word++]);
	}
	rc |= serdes_ctrl_bit(chip, true);
	return rc;
}
