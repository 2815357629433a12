/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Commands to the PTP coprocessor program on one of the chip's DSP cores,
 * through its host-port mailbox, and the protocol start.
 */
#ifndef CLK_PTP_ZSP_H
#define CLK_PTP_ZSP_H

#include <linux/types.h>

/* Mailbox words (chip byte addresses). */
#define CLK_ZSP_RUNNING		0x4F0000u
#define CLK_ZSP_RUN_COUNT	0x4F0004u
#define CLK_ZSP_VERSION		0x4F0200u
#define CLK_ZSP_STATUS		0x4F0220u
#define CLK_ZSP_OPCODE		0x4F0224u
#define CLK_ZSP_PARAM_NUM	0x4F0228u
#define CLK_ZSP_RETURN		0x4F022Cu
#define CLK_ZSP_PARAM		0x4F0240u

#define CLK_ZSP_RUNNING_MAGIC	0x55AAu
#define CLK_ZSP_DOORBELL	1u
#define CLK_ZSP_DONE		2u
#define CLK_ZSP_POLLS		50u
#define CLK_ZSP_PORTS		3u
#define CLK_ZSP_CHANNELS	4u

/* Opcodes. */
#define CLK_ZSP_OP_PTP_ENABLE	3u
#define CLK_ZSP_OP_TS_MODE	5u
#define CLK_ZSP_OP_COPRO_MODE	0x21u
#define CLK_ZSP_OP_CIMAP_ENABLE	0x24u
#define CLK_ZSP_OP_GE_TX_ENABLE	0x25u

typedef struct {
	u32 opcode;
	const u32 *params;
	u32 count;
	u32 returnValue;	/* filled on success */
} ClkZspHpiCmd;

/* Byte parameters of a simple command: count 0-2, then the bytes. */
typedef struct {
	u8 count;
	u8 p1;
	u8 p2;
} ClkZspHpiPara;

u32 clk_ptp_zsp_hpi_cmd(u32 chip, ClkZspHpiCmd *cmd);
u32 clk_ptp_zsp_hpi_cmd_simple(u32 chip, u8 port, u8 chnl, u32 opcode,
			       const ClkZspHpiPara *para);
u32 clk_ptp_zsp_base_param_chk(u32 chip, u32 port, u32 chnl);
u32 clk_ptp_zsp_hpi_set_ptp_enable(u32 chip, u8 port, u8 chnl, u8 value);
u32 clk_ptp_zsp_hpi_set_ptp_ts_mode(u32 chip, u8 port, u8 chnl, u8 value);
u32 clk_ptp_zsp_hpi_set_ptp_copro_mode(u32 chip, u8 port, u8 value);
u32 clk_ptp_zsp_hpi_set_cimap_enable(u32 chip, u8 port, u8 value);
u32 clk_ptp_zsp_hpi_set_ge_tx_enable(u32 chip, u8 port, u8 value);
u32 clk_ptp_zsp_get_zsp_status(u32 chip, u32 *version, u32 *running,
			       u32 *count);
u32 clk_ptp_zsp_hpi_set_running(u32 chip, u32 value);
u32 clk_ptp_zsp_protocol_init(u32 chip, u32 port_mask);

#endif
