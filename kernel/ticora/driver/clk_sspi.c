// SPDX-License-Identifier: GPL-2.0
/*
 * SSPI frames: opcode, word count, address and data words most significant
 * byte first, closed by a CRC-32/BZIP2 of everything before it.
 */
#include <linux/string.h>

#include "clk_comm.h"
#include "clk_hal.h"
#include "clk_sspi.h"

// The pre-access pair starts on the I2C functions; Kv6409_ChipSspiBusInit replaces both entries
// with the SSPI dispatchers, so every Kv6409_PreReadChip and Kv6409_PreWriteChip call goes to
// whichever pair was installed last.
ClkPreRwIntf g_kv6409V2RwIntf = { clk_i2c_read, clk_i2c_write };
// Nonzero makes the SSPI dispatchers use configuration-space opcodes, and zero makes them use
// register-space opcodes.
u32 g_kv6409SspiCmd;

#define CLK_SSPI_HEAD		6	/* opcode, count, address */
#define CLK_SSPI_CRC		4
// This sizes the response for the largest read: (16 + 2) * 4 = 72 bytes. The words start at byte
// 2, and the status is in the two bytes after the last word.
#define CLK_SSPI_RESP_SIZE	((CLK_SSPI_MAX_WORDS + 2) * 4)
#define CLK_CRC32_POLY		0x04C11DB7u

u32 Kv6409_PreReadChip(u32 chip, u32 addr, u32 *out)
{
	return g_kv6409V2RwIntf.read(chip, addr, out);
}

u32 Kv6409_PreWriteChip(u32 chip, u32 addr, u32 value)
{
	return g_kv6409V2RwIntf.write(chip, addr, value);
}

void Kv6409_PreSetSspiCmd(u32 value)
{
	g_kv6409SspiCmd = value;
}

// Writes the low width bits of value at bit pos of the word array, and spills into the next word
// when the field crosses 32 bits. For example, pos 30, width 4 and value 0xF give index 0, shift
// 30 and mask 0x3C0000000, which sets bits 30-31 of word 0 and bits 0-1 of word 1. A null array, a
// width of 0 or over 32, or a start word past count changes nothing, and a spill past the last
// word is dropped.
void Kv6409_SspiSetEntry(u32 words[], u32 count, u32 value, u32 pos,
			 u32 width)
{
	u32 index = pos / 32, shift = pos % 32;
	u64 field, mask;

	if (!words || width == 0 || width > 32 || index >= count)
		return;
	// The mask is built in 64 bits so that a width of 32 combined with a shift of up to 31 still
	// fits.
	mask = ((1ULL << width) - 1) << shift;
	field = ((u64)value << shift) & mask;
	words[index] = (words[index] & ~(u32)mask) | (u32)field;
	if (mask >> 32 && index + 1 < count)
		words[index + 1] = (words[index + 1] & ~(u32)(mask >> 32)) |
				   (u32)(field >> 32);
}

// Shifts most significant bit first and returns the complement of the register. With the
// 0xFFFFFFFF seed that the callers pass, this is the CRC-32/BZIP2 the frames carry. A null buffer
// returns ~init without reading anything.
u32 Kv6409_SspiCrc32For8Bit(u32 init, const u8 *bytes, u32 len)
{
	u32 crc = init, i;
	int bit;

	if (!bytes)
		return ~crc;
	for (i = 0; i < len; i++) {
		// Each byte enters at the top of the register because this CRC is not reflected.
		crc ^= (u32)bytes[i] << 24;
		for (bit = 0; bit < 8; bit++)
			crc = crc & 0x80000000u ? crc << 1 ^ CLK_CRC32_POLY
						: crc << 1;
	}
	return ~crc;
}

static void put_be32(u8 *p, u32 v)
{
	p[0] = v >> 24;
	p[1] = v >> 16;
	p[2] = v >> 8;
	p[3] = v;
}

static u32 get_be32(const u8 *p)
{
	return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

/* The response holds at most 16 words; a count of 0 frames nothing. */
static u32 check_count(u32 n)
{
	if (n == 0 || n > CLK_SSPI_MAX_WORDS) {
		clk_comm_diag_log(CLK_MOD_CKV2, CLK_LOG_ERR, __LINE__,
				  "sspi word count %u refused, room %u", n,
				  CLK_SSPI_MAX_WORDS);
		return CLK_ERR_PARA;
	}
	return 0;
}

u32 Kv6409_SspiBurstWrite(u32 chip, u32 opcode, u32 addr, const u32 *words,
			  u32 n)
{
	// 6 header bytes plus 16 * 4 data bytes plus 4 CRC bytes make 74 bytes; check_count keeps n
	// within that room.
	u8 frame[CLK_SSPI_HEAD + 4 * CLK_SSPI_MAX_WORDS + CLK_SSPI_CRC];
	u32 body, i;

	if (!words)
		return CLK_ERR_NULL;
	if (check_count(n))
		return CLK_ERR_PARA;
	frame[0] = opcode;
	frame[1] = n;
	put_be32(frame + 2, addr);
	for (i = 0; i < n; i++)
		put_be32(frame + CLK_SSPI_HEAD + 4 * i, words[i]);
	body = CLK_SSPI_HEAD + 4 * n;
	// The CRC covers the opcode, count, address and data bytes, and is appended big-endian after
	// them.
	put_be32(frame + body, Kv6409_SspiCrc32For8Bit(0xFFFFFFFFu, frame, body));
	return (u32)clk_hal_spi_write(chip, frame, body + CLK_SSPI_CRC);
}

u32 Kv6409_SspiBurstRead(u32 chip, u32 opcode, u32 addr, u32 *words, u32 n)
{
	u8 cmd[CLK_SSPI_HEAD + CLK_SSPI_CRC];
	u8 resp[CLK_SSPI_RESP_SIZE] = { 0 };
	u32 rc, status, i;

	if (!words)
		return CLK_ERR_NULL;
	if (check_count(n))
		return CLK_ERR_PARA;
	cmd[0] = opcode;
	cmd[1] = n;
	put_be32(cmd + 2, addr);
	put_be32(cmd + CLK_SSPI_HEAD,
		 Kv6409_SspiCrc32For8Bit(0xFFFFFFFFu, cmd, CLK_SSPI_HEAD));
	rc = (u32)clk_hal_spi_read(chip, cmd, sizeof(cmd), resp, (n + 2) * 4);
	// The status is taken big-endian from the two bytes after the last word, and the buffer was
	// zeroed so these bytes always hold a value. It is ORed into the result, so either a bus error
	// or a nonzero status makes the read fail.
	status = (u32)resp[4 * n + 2] << 8 | resp[4 * n + 3];
	// Words are copied out only when the bus transfer itself succeeded.
	if (!rc)
		for (i = 0; i < n; i++)
			words[i] = get_be32(resp + 2 + 4 * i);
	return rc | status;
}

u32 Kv6409_SspiRegRead(u32 chip, u32 addr, u32 *out)
{
	return Kv6409_SspiBurstRead(chip, CLK_SSPI_REG_READ, addr, out, 1);
}

u32 Kv6409_SspiRegWrite(u32 chip, u32 addr, u32 value)
{
	return Kv6409_SspiBurstWrite(chip, CLK_SSPI_REG_WRITE, addr, &value, 1);
}

u32 Kv6409_SspiCfgRead(u32 chip, u32 addr, u32 *out)
{
	return Kv6409_SspiBurstRead(chip, CLK_SSPI_CFG_READ, addr, out, 1);
}

u32 Kv6409_SspiCfgWrite(u32 chip, u32 addr, u32 value)
{
	return Kv6409_SspiBurstWrite(chip, CLK_SSPI_CFG_WRITE, addr, &value, 1);
}

u32 Kv6409_ReadChipBySpi(u32 chip, u32 addr, u32 *out)
{
	// The global flag picks configuration space or register space on every access.
	return g_kv6409SspiCmd ? Kv6409_SspiCfgRead(chip, addr, out)
			       : Kv6409_SspiRegRead(chip, addr, out);
}

u32 Kv6409_WriteChipBySpi(u32 chip, u32 addr, u32 value)
{
	return g_kv6409SspiCmd ? Kv6409_SspiCfgWrite(chip, addr, value)
			       : Kv6409_SspiRegWrite(chip, addr, value);
}

u32 Kv6409_ChipSspiBusInit(u32 chip)
{
	u32 rc, value = 0;
	int init;

	// The SSPI pair is installed before the bus init, so it stays in place even when
	// clk_hal_spi_init fails.
	g_kv6409V2RwIntf.read = Kv6409_ReadChipBySpi;
	g_kv6409V2RwIntf.write = Kv6409_WriteChipBySpi;
	init = clk_hal_spi_init(0xFFFFFFFFu);
	if (init) {
		clk_comm_diag_log(CLK_MOD_CKV2, CLK_LOG_ERR, __LINE__,
				  "spi_init ret:0x%x!", (u32)init);
		return (u32)init;
	}
	// Configuration space is selected only around the CFG_SW_RST access. Register space is
	// restored afterwards, so later pre-access calls use register opcodes.
	Kv6409_PreSetSspiCmd(1);
	rc = Kv6409_PreReadChip(chip, CLK_SSPI_CFG_SW_RST, &value);
	clk_comm_diag_log(CLK_MOD_CKV2, CLK_LOG_CHECK, __LINE__,
			  "CFG_SW_RST:0x%x, ret:0x%x!", value, rc);
	// Once the SPI init has succeeded, the function returns 0 whatever this write and the read
	// before it report.
	Kv6409_PreWriteChip(chip, CLK_SSPI_CFG_SW_RST, 6);
	Kv6409_PreSetSspiCmd(0);
	return 0;
}
