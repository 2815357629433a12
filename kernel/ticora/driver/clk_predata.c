// SPDX-License-Identifier: GPL-2.0
/*
 * The pre-data record: the parameter file or the version-2 defaults, the
 * bounded access to its register lists, and the delay pieces handed to the
 * timing library.
 */
#include <linux/build_bug.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/stddef.h>
#include <kbrakset.h>
#include <ferrox.h>

#include "clk_comm.h"
#include "clk_predata.h"
#include "clk_time_pre_data.h"

// Pins the record to the parameter file layout: a field added, removed or resized that moves any
// of these offsets, or the total size, stops the build instead of misreading the file.
static_assert(sizeof(ClkPreData) == CLK_PREDATA_SIZE, "record size");
static_assert(sizeof(ClkPllParaBlock) == 1044, "PLL block");
static_assert(sizeof(ClkMemPreInit) == 1460, "memory pre-init area");
static_assert(offsetof(ClkPreData, serdes) == 52, "record layout");
static_assert(offsetof(ClkPreData, pllBlock) == 136, "record layout");
static_assert(offsetof(ClkPreData, liuEnable) == 15800, "record layout");
static_assert(offsetof(ClkPreData, delayChangeFlag) == 15816, "record layout");
static_assert(offsetof(ClkPreData, fpOutdly1) == 15848, "record layout");
static_assert(offsetof(ClkPreData, resvDlyCount) == 16000, "record layout");
static_assert(offsetof(ClkPreData, inMuxChangeFlag) == 16092, "record layout");
static_assert(offsetof(ClkPreData, macPreData) == 16160, "record layout");
static_assert(offsetof(ClkPreData, macMemIntf) == 16484, "record layout");
static_assert(offsetof(ClkPreData, tsensor) == 36652, "record layout");
static_assert(offsetof(ClkPreData, rxCfg) == 39127, "record layout");
static_assert(offsetof(ClkPreData, extPllBlock) == 39128, "record layout");
static_assert(offsetof(ClkPreData, fcwEnable) == 43304, "record layout");
static_assert(offsetof(ClkPreData, liuExt) == 43372, "record layout");
static_assert(offsetof(ClkPreData, beforeInitCount) == 44320, "record layout");
static_assert(offsetof(ClkPreData, sspiCfgCount) == 44408, "record layout");
static_assert(offsetof(ClkPreData, afterInitCount) == 45216, "record layout");
static_assert(offsetof(ClkPreData, memPreInit) == 45220, "record layout");
static_assert(offsetof(ClkPreData, memPreInit.step1Count) == 45344, "record layout");
static_assert(offsetof(ClkPreData, memPreInit.step3Count) == 45468, "record layout");
static_assert(offsetof(ClkPreData, memPreInit.step4Enable) == 45472, "record layout");
static_assert(offsetof(ClkPreData, memPreInit.step4Count) == 46676, "record layout");

// The single record the pre-adaptation fills and the list, memory and delay helpers read.
ClkPreData g_kv6409V2DataKer;
// Filled by Kv6409_GetTestStub; its path flag selects the stub directory for the parameter file.
ClkTestStub g_kv6409V2TestStubKer;

#define CKV2_LOG(level, fmt, ...) \
	clk_comm_diag_log(CLK_MOD_CKV2, level, __LINE__, fmt, ##__VA_ARGS__)
#define CKV2_TRACE(fmt, ...) CKV2_LOG(CLK_LOG_CHECK, fmt, ##__VA_ARGS__)

// Upper bound for a raised LIU transmit level.
#define CLK_LIU_LEVEL_MAX	31

/* Memory-interface parameters of the MAC pre-data (defaults). */
static const u32 g_kv6409V2MacApiMemPreData[32] = { 1, 0x1200, 0, 1 };

/* Memory pre-init defaults: steps 1 and 3 write these, step 4 is off. */
static const ClkMemPreInit g_kv6409V2MemPreData = {
	.enable = 1,
	.step1Addr = { 0x3018, 0x3010, 0x3014, 0xA38, 0xA10, 0xA10, 0xA10,
		       0xA1C, 0x100064 },
	.step1Value = { 0x1F, 7, 0, 1, 8, 0xA, 0xB, 0, 0x200 },
	.step1Count = 9,
	.step3Addr = { 0xA10 },
	.step3Value = { 0 },
	.step3Count = 1,
	.step4Enable = 0,
};

ClkPreData *DrvKv6409_GetPreDataPtr(void)
{
	return &g_kv6409V2DataKer;
}

/* Hexadecimal with an optional 0x; parsing stops at the first other
 * character. */
u32 Kv6409_ParseHex(const char *s)
{
	// s must not be null. Each digit shifts the value up 4 bits: "0x1A" gives 26, "12g" gives
	// 0x12, and past eight digits only the last eight remain.
	u32 v = 0;

	if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
		s += 2;
	for (;; s++) {
		if (*s >= '0' && *s <= '9')
			v = v << 4 | (u32)(*s - '0');
		else if (*s >= 'a' && *s <= 'f')
			v = v << 4 | (u32)(*s - 'a' + 10);
		else if (*s >= 'A' && *s <= 'F')
			v = v << 4 | (u32)(*s - 'A' + 10);
		else
			return v;
	}
}

// Returns 1 or 2 as read, 0 for any other value, and CLK_PREFLAG_UNREAD (3) when the variable
// cannot be read, so callers can tell an unset flag from a zero one. Chip version 3 selects the
// first variable name, every other version the second.
u32 Kv6409_GetPreFlag(void)
{
	char value[CLK_ENV_VALUE_SIZE + 1] = { 0 };
	const char *name = g_kv6409V2DataKer.chipVersion == 3 ?
			   "ENV_CL09_1_VER" : "ENV_CL09_2_VER";
	u32 flag;
	int rc;

	rc = k_getenv(name, value, CLK_ENV_VALUE_SIZE);
	value[CLK_ENV_VALUE_SIZE] = '\0';
	CKV2_TRACE("presuccess str is [%s]", value);
	if (rc) {
		CKV2_TRACE("can not get presuccess, Ret=%d", rc);
		return CLK_PREFLAG_UNREAD;
	}
	flag = Kv6409_ParseHex(value);
	CKV2_TRACE("get flag 0x%x.", flag);
	return flag == 1 || flag == 2 ? flag : 0;
}

// The path flag picks the stub directory; chip version 2 picks the v2 file, any other version the
// v1 file.
const char *Kv6409_PreDataFileName(const ClkPreData *rec)
{
	bool v2 = rec->chipVersion == 2;

	if (g_kv6409V2TestStubKer.pathFlag)
		return v2 ? CLK_PREFILE_STUB_V2 : CLK_PREFILE_STUB_V1;
	return v2 ? CLK_PREFILE_V2 : CLK_PREFILE_V1;
}

/* The file is only read: opened read-only, so a read-only mount loads. */
static struct file *GetPreDateFd(const ClkPreData *rec)
{
	return filp_open(Kv6409_PreDataFileName(rec), O_RDONLY, 0);
}

// Anything but exactly len bytes, short read or error, gives 1; a negative count is logged as 0.
static u32 read_part(struct file *f, void *to, u32 len, loff_t *pos)
{
	ssize_t n = kernel_read(f, to, len, pos);

	if (n == (ssize_t)len)
		return 0;
	CKV2_TRACE("read file failed, read count=%u", n > 0 ? (u32)n : 0);
	return 1;
}

// The file holds the record minus bytes 16612-36643: its first 16612 bytes fill offsets 0-16611,
// the next 10036 fill 36644 up to the end at 46680, so the skipped bytes keep what they held. The
// file name comes from the version before the read, which then overwrites chipVersion with the
// file's.
u32 Kv6409_GetPreDataFile(ClkPreData *rec)
{
	struct file *f;
	loff_t pos = 0;

	if (!rec) {
		CKV2_TRACE("save data is null");
		return 1;
	}
	f = GetPreDateFd(rec);
	if (IS_ERR_OR_NULL(f)) {
		CKV2_TRACE("open file failed!");
		return 1;
	}
	CKV2_TRACE("chipVersion=%u, size=%u, bufLen=%u", rec->chipVersion,
		   (u32)sizeof(*rec), CLK_PREFILE_PART1);
	// Each failed read closes the file before returning 1, and the record may already be partly
	// overwritten.
	if (read_part(f, rec, CLK_PREFILE_PART1, &pos)) {
		filp_close(f, NULL);
		return 1;
	}
	CKV2_TRACE("bufLen=%u, delay is use=%u, die id=0x%x", CLK_PREFILE_PART2,
		   rec->delayChangeFlag, *(const u32 *)rec->macPreData);
	if (read_part(f, (u8 *)rec + CLK_PREFILE_PART2_AT, CLK_PREFILE_PART2,
		      &pos)) {
		filp_close(f, NULL);
		return 1;
	}
	filp_close(f, NULL);
	CKV2_TRACE("get chip version=0x%x, rx cfg=0x%x", rec->chipVersion,
		   rec->rxCfg);
	return 0;
}

// Overwrites the temperature-sensor parameters with built-in values.
void Kv6409_SetV2TsenorInnerPara(void)
{
	static const ClkTsensorPara defaults = { 1, { 149, 165, 795, -40 } };

	g_kv6409V2DataKer.tsensor = defaults;
	CKV2_TRACE("SetV2TsenorInnerPara!");
}

// Copies 32 words, the whole 128-byte area.
void Kv6409_SetV2MacApiMemInnerPara(void)
{
	memcpy_s(g_kv6409V2DataKer.macMemIntf,
		 sizeof(g_kv6409V2DataKer.macMemIntf),
		 g_kv6409V2MacApiMemPreData,
		 sizeof(g_kv6409V2MacApiMemPreData));
	CKV2_TRACE("SetV2MacApiMemInnerPara");
}

// Replaces the whole memory pre-init area: steps 1-3 enabled with 9 and 1 list entries, step 4
// disabled, every other entry zero.
void Kv6409_SetV2MemInnerPara(void)
{
	g_kv6409V2DataKer.memPreInit = g_kv6409V2MemPreData;
}

// Only the areas these set change; the rest of the record keeps its contents.
void Kv6409_InitV2InnerPara(void)
{
	Kv6409_SetV2TsenorInnerPara();
	Kv6409_SetV2MacApiMemInnerPara();
	Kv6409_SetV2MemInnerPara();
}

// Adds 5 and caps at 31: level 20 gives 25, level 28 gives 31.
static u16 raised_level(u16 level)
{
	return level + 5 < CLK_LIU_LEVEL_MAX + 1 ? level + 5 : CLK_LIU_LEVEL_MAX;
}

// Starts from a copy of the global LIU defaults, raises both transmit levels and stores the result
// with the enable set; the defaults themselves are not changed.
void Kv6409_SetV2LiuInnerPara(void)
{
	ClkLiuInitParam liu = g_clkLiuInitParam;

	g_kv6409V2DataKer.liuEnable = 1;
	liu.txLevel[0] = raised_level(liu.txLevel[0]);
	liu.txLevel[1] = raised_level(liu.txLevel[1]);
	memcpy_s(g_kv6409V2DataKer.liuInit, sizeof(g_kv6409V2DataKer.liuInit),
		 &liu, sizeof(liu));
	CKV2_TRACE("SetV2LiuInnerPara");
}

// A readable environment flag, even 0, loads the file, whose failure is the only nonzero return.
// With the flag unread, a version-2 record gets the built-in defaults; any other version, or a
// null record, gets nothing and still 0.
u32 Kv6409_GetPreData(ClkPreData *rec)
{
	u32 flag = Kv6409_GetPreFlag();

	if (flag != CLK_PREFLAG_UNREAD)
		return Kv6409_GetPreDataFile(rec);
	if (rec && rec->chipVersion == 2) {
		Kv6409_InitV2InnerPara();
		Kv6409_SetV2LiuInnerPara();
		return 0;
	}
	CKV2_TRACE("v150 no need para.");
	return 0;
}

// Each of these setters builds the timing library's structure from record fields in order and
// hands it over; the library's result is only logged, and the delay change flag goes to each.
static void Kv6409_SetFpGenPreData(const ClkPreData *p)
{
	ClkFpgenPreData d = {
		p->delayChangeFlag, p->msFpAlign, p->nppsAlign,
		p->nppsOut1Dly, p->nppsOut2Dly, p->fpOutdly1, p->fpOutdly2,
		p->fpOutdly7, p->fpOutdly8,
	};

	CKV2_TRACE("SetFpGenPreData ret:0x%x!", clk_time_fpgen_set_pre_data(&d));
}

static void Kv6409_SetAdpllPreData(const ClkPreData *p)
{
	ClkAdpllPreData d = {
		p->delayChangeFlag, p->cnmadpllDelta, p->adpll2Delta,
		p->adpll3Delta,
	};

	CKV2_TRACE("SetAdpllPreData ret:0x%x!", clk_time_adpll_set_pre_data(&d));
}

static void Kv6409_SetMsInftPreData(const ClkPreData *p)
{
	ClkMsIntfPreData d = { p->delayChangeFlag, p->cciDelta, p->sciDelta };

	CKV2_TRACE("SetMsInftPreData ret:0x%x!",
		   clk_time_intf_ms_set_pre_data(&d));
}

// Splits each correction word: bits 0-23 the magnitude, bit 24 the sign; 0x01000010 gives CpsAbs
// 0x10 and CpsSig 1, and bits 25-31 are dropped.
static void Kv6409_SetTdcPreData(const ClkPreData *p)
{
	ClkInMuxPreData d = { .changeFlag = p->inMuxChangeFlag };
	u32 i;

	for (i = 0; i < CLK_IN_MUX_WORDS; i++) {
		d.pair[i].CpsAbs = p->inMuxCorr[i] & 0xFFFFFF;
		d.pair[i].CpsSig = (p->inMuxCorr[i] >> 24) & 1;
	}
	CKV2_TRACE("SetTdcPreData ret:0x%x!", clk_time_in_mux_set_pre_data(&d));
}

// The chip argument is not used; the four pieces come from the global record in this order.
void Kv6409_PreDelaySet(u32 chip)
{
	const ClkPreData *p = DrvKv6409_GetPreDataPtr();

	Kv6409_SetFpGenPreData(p);
	Kv6409_SetAdpllPreData(p);
	Kv6409_SetMsInftPreData(p);
	Kv6409_SetTdcPreData(p);
}

/* ---- bounded access to the register lists ---- */
struct pre_list_desc {
	// Byte offsets let one table describe every list; room is the capacity of the address and
	// value arrays.
	const char *name;
	size_t addr, value, count;	/* offsets in the record */
	u32 room;
};

#define PRE_LIST(n, a, v, c, r) \
	{ n, offsetof(ClkPreData, a), offsetof(ClkPreData, v), \
	  offsetof(ClkPreData, c), r }

// Indexed by the list enum; the SSPI list stores values before addresses in the record, which the
// offsets absorb.
static const struct pre_list_desc pre_lists[CLK_PRE_LIST_COUNT] = {
	[CLK_PRE_LIST_RESV_DLY] = PRE_LIST("resv dly", resvDlyAddr,
		resvDlyValue, resvDlyCount, CLK_RESV_DLY_REGS),
	[CLK_PRE_LIST_BEFORE_INIT] = PRE_LIST("before init", beforeInitAddr,
		beforeInitValue, beforeInitCount, CLK_INIT_LIST_REGS),
	[CLK_PRE_LIST_SSPI_CFG] = PRE_LIST("sspi cfg", sspiCfgAddr,
		sspiCfgValue, sspiCfgCount, CLK_SSPI_CFG_REGS),
	[CLK_PRE_LIST_AFTER_INIT] = PRE_LIST("after init", afterInitAddr,
		afterInitValue, afterInitCount, CLK_INIT_LIST_REGS),
	[CLK_PRE_LIST_MEM_STEP1] = PRE_LIST("mem step1", memPreInit.step1Addr,
		memPreInit.step1Value, memPreInit.step1Count,
		CLK_MEM_STEP_REGS),
	[CLK_PRE_LIST_MEM_STEP3] = PRE_LIST("mem step3", memPreInit.step3Addr,
		memPreInit.step3Value, memPreInit.step3Count,
		CLK_MEM_STEP_REGS),
	[CLK_PRE_LIST_MEM_STEP4] = PRE_LIST("mem step4", memPreInit.step4Addr,
		memPreInit.step4Value, memPreInit.step4Count,
		CLK_MEM_STEP4_REGS),
};

static u32 bounded_list(const char *name, const u32 *addr, const u32 *value,
			u32 count, u32 room, ClkPreRegList *out)
{
	// A count equal to room is accepted; one above it leaves out as the caller cleared it.
	if (count > room) {
		CKV2_LOG(CLK_LOG_ERR, "%s list count %u exceeds its room %u, refused",
			 name, count, room);
		return CLK_ERR_PARA;
	}
	out->addr = addr;
	out->value = value;
	out->count = count;
	return 0;
}

u32 Kv6409_PreDataList(const ClkPreData *rec, enum clk_pre_list which,
		       ClkPreRegList *out)
{
	const struct pre_list_desc *d;
	const u8 *base = (const u8 *)rec;

	// out is cleared before the other checks, so every refusal hands back an empty list.
	if (!out)
		return CLK_ERR_NULL;
	*out = (ClkPreRegList){ NULL, NULL, 0 };
	if (!rec)
		return CLK_ERR_NULL;
	// The cast makes a negative enum value fail the same test.
	if ((u32)which >= CLK_PRE_LIST_COUNT)
		return CLK_ERR_PARA;
	d = &pre_lists[which];
	return bounded_list(d->name, (const u32 *)(base + d->addr),
			    (const u32 *)(base + d->value),
			    *(const u32 *)(base + d->count), d->room, out);
}

u32 Kv6409_PreDataListCount(const ClkPreData *rec, enum clk_pre_list which)
{
	if (!rec || (u32)which >= CLK_PRE_LIST_COUNT)
		return 0;
	// The raw count, unchecked, may exceed the room; the entries still go only through
	// Kv6409_PreDataList.
	return *(const u32 *)((const u8 *)rec + pre_lists[which].count);
}

u32 Kv6409_PreDataPllBlock(const ClkPreData *rec, bool ext, u32 index,
			   ClkPreRegList *out)
{
	const ClkPllParaBlock *b;

	if (!out)
		return CLK_ERR_NULL;
	*out = (ClkPreRegList){ NULL, NULL, 0 };
	if (!rec)
		return CLK_ERR_NULL;
	// Index 15 of the main blocks starts at offset 136 + 15 × 1044 = 15796, and its 1044 bytes
	// stay inside the record.
	if (index > (ext ? CLK_EXT_PLL_BLOCKS - 1 : CLK_PLL_BLOCKS))
		return CLK_ERR_PARA;
	/* block 15 continues the array over the fields that follow it */
	b = ext ? &rec->extPllBlock[index] :
	    (const ClkPllParaBlock *)((const u8 *)rec +
				      offsetof(ClkPreData, pllBlock) +
				      index * sizeof(ClkPllParaBlock));
	// Every block, main or extension, has room for 130 entries.
	return bounded_list(ext ? "ext pll" : "pll", b->addr, b->value,
			    b->count, CLK_PLL_BLOCK_REGS, out);
}
