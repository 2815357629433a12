// SPDX-License-Identifier: GPL-2.0
/*
 * PTP coprocessor mailbox: opcode, count and parameters, the doorbell,
 * up to 50 polls 1 ms apart, then the coprocessor's return value.  The
 * mailbox is reached with the access module's functions directly, not
 * through the register database.
 */
#include <linux/kernel.h>
#include <calvane.h>

#include "clk_comm.h"
#include "clk_ptp_zsp.h"
#include "clk_regdb.h"

// Every log from this file goes to CLK_MOD_DP_ZSP with the caller's source line.
#define ZSP_LOG(level, fmt, ...) \
	clk_comm_diag_log(CLK_MOD_DP_ZSP, level, __LINE__, fmt, ##__VA_ARGS__)

// Writes a raw chip byte address through the access module and logs any failure. The access
// layer's error code is passed back unchanged.
static u32 zsp_write(u32 chip, u32 addr, u32 value)
{
	u32 ret = clk_api_reg_write(chip, addr, value);

	if (ret)
		ZSP_LOG(CLK_LOG_ERR, "reg write fail ret=0x%x.", ret);
	return ret;
}

static u32 zsp_read(u32 chip, u32 addr, u32 *value)
{
	u32 ret = clk_api_reg_read(chip, addr, value);

	if (ret)
		ZSP_LOG(CLK_LOG_ERR, "reg read fail ret=0x%x.", ret);
	return ret;
}

// The opcode, the count and each parameter at CLK_ZSP_PARAM + 4 * i are all written before the
// doorbell, so the coprocessor sees a complete request. Any write failure stops before the
// doorbell is rung. STATUS is then polled once per millisecond. A read error returns at once,
// CLK_ZSP_DONE on polls 1-49 fetches the return value, and otherwise the call ends with
// CLK_ERR_TIMEOUT after 50 polls.
u32 clk_ptp_zsp_hpi_cmd(u32 chip, ClkZspHpiCmd *cmd)
{
	u32 ret, i, status;

	if (chip >= CLK_CHIP_MAX) {
		ZSP_LOG(CLK_LOG_ERR, CLK_MSG_CHIP_INVALID);
		return CLK_ERR_CHIP;
	}
	// A null params is accepted when count is 0.
	if (!cmd || (cmd->count && !cmd->params)) {
		ZSP_LOG(CLK_LOG_ERR, CLK_MSG_PTR_NULL);
		return CLK_ERR_NULL;
	}
	ret = zsp_write(chip, CLK_ZSP_OPCODE, cmd->opcode);
	if (!ret)
		ret = zsp_write(chip, CLK_ZSP_PARAM_NUM, cmd->count);
	for (i = 0; !ret && i < cmd->count; i++)
		ret = zsp_write(chip, CLK_ZSP_PARAM + 4 * i, cmd->params[i]);
	if (!ret)
		ret = zsp_write(chip, CLK_ZSP_STATUS, CLK_ZSP_DOORBELL);
	if (ret)
		return ret;
	for (i = 1; i <= CLK_ZSP_POLLS; i++) {
		clk_sdk_ms_delay(1);
		ret = zsp_read(chip, CLK_ZSP_STATUS, &status);
		if (ret)
			return ret;
		/* an answer seen on the last poll still counts as late */
		if (status == CLK_ZSP_DONE && i < CLK_ZSP_POLLS)
			return zsp_read(chip, CLK_ZSP_RETURN, &cmd->returnValue);
	}
	return CLK_ERR_TIMEOUT;
}

// Everything goes into one parameter word: port in bits 0-7, channel in bits 8-15, p1 in bits
// 16-23 and p2 in bits 24-31. For example, port 2, channel 1, count 1 and p1 1 give 0x00010102. A
// nonzero coprocessor return value becomes this function's result.
u32 clk_ptp_zsp_hpi_cmd_simple(u32 chip, u8 port, u8 chnl, u32 opcode,
			       const ClkZspHpiPara *para)
{
	u32 word = (u32)chnl << 8 | port;
	ClkZspHpiCmd cmd = { opcode, &word, 1, 0 };
	u32 ret;

	if (!para) {
		ZSP_LOG(CLK_LOG_ERR, CLK_MSG_PTR_NULL);
		return CLK_ERR_NULL;
	}
	if (para->count > 2) {
		ZSP_LOG(CLK_LOG_ERR, "HPI ptp paramNum(%d) invalid.",
			(int)para->count);
		return CLK_ERR_FAIL;
	}
	if (para->count >= 1)
		word |= (u32)para->p1 << 16;
	if (para->count == 2)
		word |= (u32)para->p2 << 24;
	ret = clk_ptp_zsp_hpi_cmd(chip, &cmd);
	if (ret) {
		ZSP_LOG(CLK_LOG_ERR, "ptp zsp_hpi_cmd fail ret=0x%x.", ret);
		return ret;
	}
	if (cmd.returnValue) {
		ZSP_LOG(CLK_LOG_ERR, "returnValue fail ret=0x%x.",
			cmd.returnValue);
		return cmd.returnValue;
	}
	return CLK_OK;
}

// Accepts ports 0-2 and channels 0-3.
u32 clk_ptp_zsp_base_param_chk(u32 chip, u32 port, u32 chnl)
{
	if (chip >= CLK_CHIP_MAX) {
		ZSP_LOG(CLK_LOG_ERR, "ChipId(%d) is invalid.", (int)chip);
		return CLK_ERR_CHIP;
	}
	if (port >= CLK_ZSP_PORTS || chnl >= CLK_ZSP_CHANNELS) {
		ZSP_LOG(CLK_LOG_ERR, "The port(%d) or chnl(%d) is invalid.",
			(int)port, (int)chnl);
		return CLK_ERR_PARA;
	}
	return CLK_OK;
}

/* The five one-byte commands. */
enum zsp_set {
	ZSP_PTP_ENABLE, ZSP_TS_MODE, ZSP_COPRO_MODE, ZSP_CIMAP_ENABLE,
	ZSP_GE_TX_ENABLE,
};

// Indexed by enum zsp_set, so the entries must follow the enum's order.
static const struct {
	u32 opcode;
	bool base_check;	/* port and channel too, else the chip only */
	const char *fail;
} zsp_sets[] = {
	[ZSP_PTP_ENABLE] = { CLK_ZSP_OP_PTP_ENABLE, true,
			     "Set ptp enable fail ret=0x%x." },
	[ZSP_TS_MODE] = { CLK_ZSP_OP_TS_MODE, true,
			  "Set ptp ts mode fail ret=0x%x." },
	[ZSP_COPRO_MODE] = { CLK_ZSP_OP_COPRO_MODE, true,
			     "Set ptp copro mode fail ret=0x%x." },
	[ZSP_CIMAP_ENABLE] = { CLK_ZSP_OP_CIMAP_ENABLE, false,
			       "Set cimap enable fail ret=0x%x." },
	[ZSP_GE_TX_ENABLE] = { CLK_ZSP_OP_GE_TX_ENABLE, false,
			       "Set ge tx enable fail ret=0x%x." },
};

// Sends value as the command's single byte parameter. Entries without base_check validate only the
// chip number, so their port is not bounded here.
static u32 zsp_set(u32 chip, u8 port, u8 chnl, enum zsp_set which, u8 value)
{
	const ClkZspHpiPara para = { 1, value, 0 };
	u32 ret;

	if (zsp_sets[which].base_check) {
		ret = clk_ptp_zsp_base_param_chk(chip, port, chnl);
		if (ret)
			return ret;
	} else if (chip >= CLK_CHIP_MAX) {
		ZSP_LOG(CLK_LOG_ERR, CLK_MSG_CHIP_INVALID);
		return CLK_ERR_CHIP;
	}
	ret = clk_ptp_zsp_hpi_cmd_simple(chip, port, chnl,
					 zsp_sets[which].opcode, &para);
	if (ret)
		ZSP_LOG(CLK_LOG_ERR, zsp_sets[which].fail, ret);
	return ret;
}

u32 clk_ptp_zsp_hpi_set_ptp_enable(u32 chip, u8 port, u8 chnl, u8 value) { return zsp_set(chip, port, chnl, ZSP_PTP_ENABLE, value); }
u32 clk_ptp_zsp_hpi_set_ptp_ts_mode(u32 chip, u8 port, u8 chnl, u8 value) { return zsp_set(chip, port, chnl, ZSP_TS_MODE, value); }
// These three commands take no channel, so channel 0 is packed into the parameter word.
u32 clk_ptp_zsp_hpi_set_ptp_copro_mode(u32 chip, u8 port, u8 value) { return zsp_set(chip, port, 0, ZSP_COPRO_MODE, value); }
u32 clk_ptp_zsp_hpi_set_cimap_enable(u32 chip, u8 port, u8 value) { return zsp_set(chip, port, 0, ZSP_CIMAP_ENABLE, value); }
u32 clk_ptp_zsp_hpi_set_ge_tx_enable(u32 chip, u8 port, u8 value) { return zsp_set(chip, port, 0, ZSP_GE_TX_ENABLE, value); }

// The reads stop at the first failure, which leaves the later outputs untouched.
u32 clk_ptp_zsp_get_zsp_status(u32 chip, u32 *version, u32 *running,
			       u32 *count)
{
	u32 ret;

	if (!version || !running || !count) {
		ZSP_LOG(CLK_LOG_ERR, CLK_MSG_PTR_NULL);
		return CLK_ERR_NULL;
	}
	ret = zsp_read(chip, CLK_ZSP_VERSION, version);
	if (!ret)
		ret = zsp_read(chip, CLK_ZSP_RUNNING, running);
	if (!ret)
		ret = zsp_read(chip, CLK_ZSP_RUN_COUNT, count);
	return ret;
}

u32 clk_ptp_zsp_hpi_set_running(u32 chip, u32 value)
{
	return zsp_write(chip, CLK_ZSP_RUNNING, value);
}

static u32 zsp_step(u32 ret)
{
	if (ret)
		ZSP_LOG(CLK_LOG_ERR, "func return fail ret=0x%x.", ret);
	return ret;
}

// Writes the running magic, waits 1 ms, then reads the status. The start counts as failed unless
// the version and count are nonzero and the running word reads back as the magic. Then, for each
// port whose bit is set in port_mask (bits 0-2), it sends coprocessor mode 1, GE TX off, CIMAP
// off, timestamp mode 1 and PTP enable on channel 0, stopping at the first failure.
u32 clk_ptp_zsp_protocol_init(u32 chip, u32 port_mask)
{
	u32 version = 0, running = 0, count = 0, ret;
	u8 port;

	if (chip >= CLK_CHIP_MAX) {
		ZSP_LOG(CLK_LOG_ERR, CLK_MSG_CHIP_INVALID);
		return CLK_ERR_CHIP;
	}
	ret = zsp_step(clk_ptp_zsp_hpi_set_running(chip,
						   CLK_ZSP_RUNNING_MAGIC));
	if (ret)
		return ret;
	clk_sdk_ms_delay(1);
	ret = zsp_step(clk_ptp_zsp_get_zsp_status(chip, &version, &running,
						  &count));
	if (ret)
		return ret;
	if (!version || running != CLK_ZSP_RUNNING_MAGIC || !count) {
		ZSP_LOG(CLK_LOG_ERR,
			"dp zsp init failed!! version=0x%08x runningState= 0x%x, runningCnt = %d",
			version, running, (int)count);
		return CLK_ERR_FAIL;
	}
	ZSP_LOG(CLK_LOG_CHECK,
		"dp zsp init OK! version=0x%08x runningState= 0x%x, runningCnt = %d",
		version, running, (int)count);
	for (port = 0; port < CLK_ZSP_PORTS; port++) {
		if (!(port_mask & (1u << port)))
			continue;
		ret = clk_ptp_zsp_hpi_set_ptp_copro_mode(chip, port, 1);
		if (!ret)
			ret = clk_ptp_zsp_hpi_set_ge_tx_enable(chip, port, 0);
		if (!ret)
			ret = clk_ptp_zsp_hpi_set_cimap_enable(chip, port, 0);
		if (!ret)
			ret = clk_ptp_zsp_hpi_set_ptp_ts_mode(chip, port, 0, 1);
		if (!ret)
			ret = clk_ptp_zsp_hpi_set_ptp_enable(chip, port, 0, 1);
		if (zsp_step(ret))
			return ret;
	}
	return CLK_OK;
}
