/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The management path to the clock chip before its bus is up: the driver's
 * I2C register access, or SSPI frames with a CRC-32 on boards whose chip
 * hangs on a serial bus.  The pre-access pair hides which one is in use.
 */
#ifndef CLK_SSPI_H
#define CLK_SSPI_H

#include <linux/types.h>

typedef struct {
	u32 (*read)(u32 chip, u32 addr, u32 *out);
	u32 (*write)(u32 chip, u32 addr, u32 value);
} ClkPreRwIntf;

extern ClkPreRwIntf g_kv6409V2RwIntf;
extern u32 g_kv6409SspiCmd;

#define CLK_SSPI_REG_READ	0x01u
#define CLK_SSPI_REG_WRITE	0x02u
#define CLK_SSPI_CFG_READ	0x81u
#define CLK_SSPI_CFG_WRITE	0x82u
#define CLK_SSPI_MAX_WORDS	16u	/* room of the read response */
#define CLK_SSPI_CFG_SW_RST	0x170u

u32 Kv6409_PreReadChip(u32 chip, u32 addr, u32 *out);
u32 Kv6409_PreWriteChip(u32 chip, u32 addr, u32 value);
void Kv6409_PreSetSspiCmd(u32 value);
u32 Kv6409_ChipSspiBusInit(u32 chip);
u32 Kv6409_ReadChipBySpi(u32 chip, u32 addr, u32 *out);
u32 Kv6409_WriteChipBySpi(u32 chip, u32 addr, u32 value);
u32 Kv6409_SspiRegRead(u32 chip, u32 addr, u32 *out);
u32 Kv6409_SspiRegWrite(u32 chip, u32 addr, u32 value);
u32 Kv6409_SspiCfgRead(u32 chip, u32 addr, u32 *out);
u32 Kv6409_SspiCfgWrite(u32 chip, u32 addr, u32 value);
u32 Kv6409_SspiBurstWrite(u32 chip, u32 opcode, u32 addr, const u32 *words,
			  u32 n);
u32 Kv6409_SspiBurstRead(u32 chip, u32 opcode, u32 addr, u32 *words, u32 n);
u32 Kv6409_SspiCrc32For8Bit(u32 init, const u8 *bytes, u32 len);
void Kv6409_SspiSetEntry(u32 words[], u32 count, u32 value, u32 pos,
			 u32 width);

#endif
