// SPDX-License-Identifier: GPL-2.0
/*
 * Chip pre-initialisation over the management path: the memory interface,
 * the system PLL SCPLL0 and, on PCIe boards, the SerDes, before the chip's
 * link or its own initialisation can work.  SCPLL0 sits at other addresses
 * on the I2C path (register space) and the SSPI path (configuration space);
 * one sequence serves both.
 */
#include <linux/delay.h>
#include <linux/kernel.h>

#include "clk_apb.h"
#include "clk_comm.h"
#include "clk_hal.h"
#include "clk_preadp.h"
#include "clk_sspi.h"

#define CKV2_LOG(level, fmt, ...) \
	clk_comm_diag_log(CLK_MOD_CKV2, level, __LINE__, fmt, ##__VA_ARGS__)

#define CLK_SCPLL0_HOLD		(1u << 7)	/* CFG1: held while configuring */
#define CLK_SCPLL0_FLAGS	0x113Fu		/* CFG1 bits 0-5, 8, 12 */
#define CLK_SCPLL0_CFG2_BITS	0x3FFFFu
#define CLK_SCPLL0_CFG3_BITS	0xFFFFFFu
#define CLK_SCPLL0_LOCK_READS	30
#define CLK_SCPLL0_LOCKED_RUN	3		/* consecutive locked reads */

/* SCPLL0 on one management path. */
struct scpll0_path {
	u32 cfg1, cfg2, cfg3, lock;
	u32 ctrl_a, ctrl_a_bits, ctrl_b, ctrl_b_bits;
	u32 hold_wait_ms;		/* around the release of the hold bit */
	const char *cfg2_msg, *cfg3_msg, *cfg1_msg;	/* null: not logged */
	const char *locked_msg;
	const char *fail_msg;
};

static const struct scpll0_path i2c_path = {
	.cfg1 = 0xB10, .cfg2 = 0xB30, .cfg3 = 0xB50, .lock = 0xBA8,
	.ctrl_a = 0x618, .ctrl_a_bits = 0x3, .ctrl_b = 0x3040, .ctrl_b_bits = 0x1,
	.cfg2_msg = "config SYSPLL_SCPLL0_CFG2, val 0x%x.",
	.cfg3_msg = "config SYSPLL_SCPLL0_CFG3, val 0x%x.",
	.cfg1_msg = "config SYSPLL_SCPLL0_CFG1, val 0x%x.",
	.fail_msg = "InitScpll0 Fails, ret:0x%x.",
};

static const struct scpll0_path sspi_path = {
	.cfg1 = 0x110, .cfg2 = 0x120, .cfg3 = 0x130, .lock = 0x140,
	.ctrl_a = 0x170, .ctrl_a_bits = 0x2, .ctrl_b = 0x150, .ctrl_b_bits = 0x1,
	.hold_wait_ms = 2,
	.cfg2_msg = "config SYSPLL_SCPLL0_CFG2, val 0x%x.\n",
	.cfg1_msg = "config SYSPLL_SCPLL0_CFG1, val 0x%x.\n",
	.locked_msg = "Scpll0 lock! tryTimes:%u",
	.fail_msg = "InitScpll0 Fails, ret:0x%x.\n",
};

/*
 * Read-modify-write of the bits in mask through the pre-access functions;
 * the new word is returned in *word.  A word that could not be read is not
 * written back.
 */
static u32 pre_update(u32 chip, u32 addr, u32 mask, u32 bits, u32 *word)
{
	u32 v = 0, rc;

	rc = Kv6409_PreReadChip(chip, addr, &v);
	if (!rc) {
		v = (v & ~mask) | (bits & mask);
		rc = Kv6409_PreWriteChip(chip, addr, v);
	}
	if (word)
		*word = v;
	return rc;
}

/* ---- memory init ---- */
static u32 init_memory(u32 chip, const ClkMemInitRecord *rec, u32 first,
		       const char *pair_msg)
{
	u32 rc, i;

	if (!rec)
		return CLK_ERR_NULL;
	if (rec->enable != 1)
		return 0;
	for (i = 0; i < 4; i++)
		CKV2_LOG(CLK_LOG_INFO, pair_msg, (int)i, rec->addr[i],
			 rec->value[i]);
	rc = Kv6409_PreWriteChip(chip, rec->addr[first], rec->value[first]);
	rc |= Kv6409_PreWriteChip(chip, rec->addr[first + 1],
				  rec->value[first + 1]);
	if (rc)
		CKV2_LOG(CLK_LOG_ERR, "Init Memony Write Fail. ret:0x%x!", rc);
	/* the chip's memory interface is checked by what follows */
	return 0;
}

u32 Kv6409_I2cInitMemory(u32 chip, const ClkMemInitRecord *rec)
{
	return init_memory(chip, rec, 0, "[%d]InitMemory addr 0x%x data 0x%x!");
}

u32 Kv6409_SspiInitMemory(u32 chip, const ClkMemInitRecord *rec)
{
	return init_memory(chip, rec, 2,
			   "[%d]SSPI InitMemory addr 0x%x data 0x%x!");
}

/* ---- SCPLL0 ---- */
static u32 scpll0_config(u32 chip, const struct scpll0_path *p,
			 const ClkPreData *pre)
{
	u32 rc, word = 0;

	if (!pre)
		return CLK_ERR_NULL;
	rc = pre_update(chip, p->cfg2, CLK_SCPLL0_CFG2_BITS, pre->scpll0Cfg1,
			&word);
	if (p->cfg2_msg)
		CKV2_LOG(CLK_LOG_CHECK, p->cfg2_msg, word);
	rc |= pre_update(chip, p->cfg3, CLK_SCPLL0_CFG3_BITS, pre->scpll0Cfg2,
			 &word);
	if (p->cfg3_msg)
		CKV2_LOG(CLK_LOG_CHECK, p->cfg3_msg, word);
	rc |= pre_update(chip, p->cfg1, CLK_SCPLL0_FLAGS, pre->scpll0Flags,
			 &word);
	if (p->cfg1_msg)
		CKV2_LOG(CLK_LOG_CHECK, p->cfg1_msg, word);
	if (rc)
		CKV2_LOG(CLK_LOG_ERR, "scpll0CfgConfig Fail, ret:0x%x.", rc);
	return rc;
}

u32 Kv6409_scpll0CfgConfig(u32 chip, const ClkPreData *pre)
{
	return scpll0_config(chip, &i2c_path, pre);
}

u32 Kv6409_SspiScpll0CfgConfig(u32 chip, const ClkPreData *pre)
{
	return scpll0_config(chip, &sspi_path, pre);
}

/*
 * At most 30 status reads; three locked reads in a row end the wait, an
 * unlocked one starts the run again.  A PLL that does not lock is not a
 * failure; a failed read counts as unlocked and is returned.
 */
static u32 wait_lock(u32 chip, const struct scpll0_path *p)
{
	u32 reads, run = 0, status, rc = 0, read_rc;

	for (reads = 1; reads <= CLK_SCPLL0_LOCK_READS; reads++) {
		status = 0;
		read_rc = Kv6409_PreReadChip(chip, p->lock, &status);
		rc |= read_rc;
		run = !read_rc && (status & 1) ? run + 1 : 0;
		if (run == CLK_SCPLL0_LOCKED_RUN) {
			if (p->locked_msg)
				CKV2_LOG(CLK_LOG_CHECK, p->locked_msg, reads);
			break;
		}
	}
	return rc;
}

u32 Kv6409_WaitScpllLock(u32 chip)
{
	return wait_lock(chip, &sspi_path);
}

static u32 init_scpll0(u32 chip, const struct scpll0_path *p)
{
	const ClkPreData *pre = DrvKv6409_GetPreDataPtr();
	u32 rc;

	if (pre->scpll0Enable != 1)
		return 0;
	rc = pre_update(chip, p->ctrl_a, p->ctrl_a_bits, 0, NULL);
	rc |= pre_update(chip, p->ctrl_b, p->ctrl_b_bits, 0, NULL);
	rc |= pre_update(chip, p->cfg1, CLK_SCPLL0_HOLD, CLK_SCPLL0_HOLD, NULL);
	rc |= scpll0_config(chip, p, pre);
	if (p->hold_wait_ms)
		msleep(p->hold_wait_ms);
	rc |= pre_update(chip, p->cfg1, CLK_SCPLL0_HOLD, 0, NULL);
	if (p->hold_wait_ms)
		msleep(p->hold_wait_ms);
	rc |= wait_lock(chip, p);
	rc |= pre_update(chip, p->ctrl_b, p->ctrl_b_bits, p->ctrl_b_bits, NULL);
	rc |= pre_update(chip, p->ctrl_a, p->ctrl_a_bits, p->ctrl_a_bits, NULL);
	if (rc)
		CKV2_LOG(CLK_LOG_ERR, p->fail_msg, rc);
	return rc;
}

u32 Kv6409_I2cInitScpll0(u32 chip)
{
	return init_scpll0(chip, &i2c_path);
}

u32 Kv6409_SspiInitScpll0(u32 chip)
{
	return init_scpll0(chip, &sspi_path);
}

/* ---- the two pre-inits ---- */
static const u32 dfx_apb_regs[] = { 0x81C, 0x84C, 0x82C, 0x800 };

static void dfx_line(u32 addr, u32 data, u32 rc)
{
	CKV2_LOG(CLK_LOG_INFO, "read addr 0x%x(%d) data 0x%x(%d), ret 0x%x!",
		 addr, (int)addr, data, (int)data, rc);
}

u32 Kv6409_PreInitPcieDfx(u32 chip, u32 flags)
{
	const ClkPreData *pre = DrvKv6409_GetPreDataPtr();
	const u32 regs[] = { pre->memInit.addr[0], pre->memInit.addr[1],
			     i2c_path.cfg1, i2c_path.cfg2, i2c_path.cfg3 };
	u32 i, data, rc;

	if (flags != 1)
		return 0;
	for (i = 0; i < ARRAY_SIZE(regs); i++) {
		data = 0;
		rc = Kv6409_PreReadChip(chip, regs[i], &data);
		dfx_line(regs[i], data, rc);
	}
	for (i = 0; i < ARRAY_SIZE(dfx_apb_regs); i++) {
		data = 0;
		rc = OduranApbRead(chip, dfx_apb_regs[i], &data);
		dfx_line(dfx_apb_regs[i], data, rc);
	}
	return 0;
}

u32 Kv6409_PreInitPcie(u32 chip)
{
	const ClkPreData *pre = DrvKv6409_GetPreDataPtr();
	u32 type = CLK_ACCESS_SSPI, rc;

	if (clk_bus_get_access_type(chip, &type) || type != CLK_ACCESS_PCIE)
		return 0;
	rc = Kv6409_I2cInitMemory(chip, &pre->memInit);
	if (rc) {
		CKV2_LOG(CLK_LOG_ERR, "InitMemory  ret:0x%x!", rc);
		return rc;
	}
	rc = Kv6409_I2cInitScpll0(chip);
	if (rc) {
		CKV2_LOG(CLK_LOG_ERR, "InitScpll0  ret:0x%x!", rc);
		return rc;
	}
	rc = Kv6409_InitOduran(chip, &pre->serdes);
	if (rc) {
		CKV2_LOG(CLK_LOG_ERR, "InitOduran ret:0x%x!", rc);
		return rc;
	}
	return Kv6409_PreInitPcieDfx(chip, 1);
}

u32 Kv6409_PreInitSspi(u32 chip)
{
	const ClkPreData *pre = DrvKv6409_GetPreDataPtr();
	u32 rc;

	rc = Kv6409_SspiInitMemory(chip, &pre->memInit);
	if (rc) {
		CKV2_LOG(CLK_LOG_ERR, "InitMemory  ret:0x%x!", rc);
		return rc;
	}
	rc = Kv6409_SspiInitScpll0(chip);
	if (rc)
		CKV2_LOG(CLK_LOG_ERR, "InitScpll0  ret:0x%x!", rc);
	return rc;
}
