/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The pre-data record: the board's clock-chip trims, read from its
 * parameter file (or built-in defaults) during the pre-adaptation and read
 * by the later init steps.  Offsets are the file format (little-endian
 * words); areas the driver does not read are kept as bytes.
 */
#ifndef CLK_PREDATA_H
#define CLK_PREDATA_H

#include <linux/types.h>

#include "clk_apb.h"

#define CLK_PLL_BLOCK_REGS	130
typedef struct {
	u32 addr[CLK_PLL_BLOCK_REGS];
	u32 value[CLK_PLL_BLOCK_REGS];
	u32 count;
} ClkPllParaBlock;

typedef struct {
	u32 enable;
	u32 addr[5];
	u32 value[5];
} ClkMemInitRecord;

typedef struct {
	u32 enable;
	s32 para[4];	/* 149, 165, 795, -40 in the defaults */
} ClkTsensorPara;

#define CLK_MEM_STEP_REGS	15
#define CLK_MEM_STEP4_REGS	150
typedef struct {
	u32 enable;			/* steps 1-3 */
	u32 step1Addr[CLK_MEM_STEP_REGS];
	u32 step1Value[CLK_MEM_STEP_REGS];
	u32 step1Count;
	u32 step3Addr[CLK_MEM_STEP_REGS];
	u32 step3Value[CLK_MEM_STEP_REGS];
	u32 step3Count;
	u32 step4Enable;
	u32 step4Addr[CLK_MEM_STEP4_REGS];
	u32 step4Value[CLK_MEM_STEP4_REGS];
	u32 step4Count;
} ClkMemPreInit;

#define CLK_RESV_DLY_REGS	16
#define CLK_INIT_LIST_REGS	100
#define CLK_SSPI_CFG_REGS	10
#define CLK_PLL_BLOCKS		15
#define CLK_EXT_PLL_BLOCKS	4
#define CLK_IN_MUX_WORDS	16

typedef struct {
	u32 rsvd0;
	u32 chipVersion;			/* 4 */
	ClkMemInitRecord memInit;		/* 8 */
	ClkSerdesPara serdes;			/* 52 */
	u32 scpll0Enable;			/* 112 */
	u32 scpll0Flags;
	u32 scpll0Cfg1;
	u32 scpll0Cfg2;
	u32 rsvd128;
	u32 pllTableEnable;			/* 132 */
	ClkPllParaBlock pllBlock[CLK_PLL_BLOCKS];	/* 136 */
	u32 rsvd15796;
	u32 liuEnable;				/* 15800 */
	u8 liuInit[12];				/* 15804 */
	u32 delayChangeFlag;			/* 15816 */
	u32 cnmadpllDelta;
	u32 cciDelta;
	u32 sciDelta;
	u32 adpll2Delta;
	u32 adpll3Delta;
	u32 msFpAlign;				/* 15840 */
	u32 nppsAlign;
	u32 fpOutdly1;				/* 15848 */
	u32 fpOutdly2;
	u32 fpOutdly7;
	u32 fpOutdly8;
	u32 nppsOut1Dly;			/* 15864 */
	u32 nppsOut2Dly;
	u32 resvDlyAddr[CLK_RESV_DLY_REGS];	/* 15872 */
	u32 resvDlyValue[CLK_RESV_DLY_REGS];	/* 15936 */
	u32 resvDlyCount;			/* 16000 */
	u8 liuPreParam[88];			/* 16004 */
	u32 inMuxChangeFlag;			/* 16092 */
	u32 inMuxCorr[CLK_IN_MUX_WORDS];	/* 16096 */
	u8 macPreData[324];			/* 16160, MAC pre-data from here */
	u8 macMemIntf[128];			/* 16484 */
	u8 macRest[20040];			/* 16612 */
	ClkTsensorPara tsensor;			/* 36652 */
	u8 rsvd36672[2455];
	u8 rxCfg;				/* 39127 */
	ClkPllParaBlock extPllBlock[CLK_EXT_PLL_BLOCKS];	/* 39128 */
	u32 fcwEnable;				/* 43304 */
	u32 fcwRefA[4];
	u32 fcwVcoA[4];
	u32 fcwRefB[4];
	u32 fcwVcoB[4];
	u8 liuExt[144];				/* 43372 */
	u32 beforeInitEnable;			/* 43516 */
	u32 beforeInitAddr[CLK_INIT_LIST_REGS];
	u32 beforeInitValue[CLK_INIT_LIST_REGS];
	u32 beforeInitCount;			/* 44320 */
	u32 sspiCfgEnable;			/* 44324 */
	u32 sspiCfgValue[CLK_SSPI_CFG_REGS];
	u32 sspiCfgAddr[CLK_SSPI_CFG_REGS];
	u32 sspiCfgCount;			/* 44408 */
	u32 afterInitEnable;			/* 44412 */
	u32 afterInitAddr[CLK_INIT_LIST_REGS];
	u32 afterInitValue[CLK_INIT_LIST_REGS];
	u32 afterInitCount;			/* 45216 */
	ClkMemPreInit memPreInit;		/* 45220 */
} ClkPreData;

#define CLK_PREDATA_SIZE	46680u
/* The parameter file: record offsets 0-16611, then 36644-46679. */
#define CLK_PREFILE_PART1	16612u
#define CLK_PREFILE_PART2_AT	36644u
#define CLK_PREFILE_PART2	10036u
#define CLK_PREFILE_SIZE	(CLK_PREFILE_PART1 + CLK_PREFILE_PART2)

#define CLK_PREFILE_V1		"/home/expara/ckv2/clk_para_v1.dat"
#define CLK_PREFILE_V2		"/home/expara/ckv2/clk_para_v2.dat"
#define CLK_PREFILE_STUB_V1	"/opt/zedi8/home/clk_para_v1.dat"
#define CLK_PREFILE_STUB_V2	"/opt/zedi8/home/clk_para_v2.dat"
#define CLK_PREFLAG_UNREAD	3u	/* the environment flag could not be read */
#define CLK_ENV_VALUE_SIZE	20	/* characters of an environment value */

/* The test stub from the boot environment: check flag, chip version and
 * path flag (set by the pre-adaptation). */
typedef struct {
	u32 checkFlag;
	u32 chipVersion;
	u32 pathFlag;
} ClkTestStub;

extern ClkPreData g_kv6409V2DataKer;
extern ClkTestStub g_kv6409V2TestStubKer;

ClkPreData *DrvKv6409_GetPreDataPtr(void);
u32 Kv6409_GetPreFlag(void);
/* Hexadecimal with an optional 0x, up to the first other character. */
u32 Kv6409_ParseHex(const char *s);
u32 Kv6409_GetPreData(ClkPreData *rec);
u32 Kv6409_GetPreDataFile(ClkPreData *rec);
const char *Kv6409_PreDataFileName(const ClkPreData *rec);
void Kv6409_InitV2InnerPara(void);
void Kv6409_SetV2LiuInnerPara(void);
void Kv6409_SetV2TsenorInnerPara(void);
void Kv6409_SetV2MacApiMemInnerPara(void);
void Kv6409_SetV2MemInnerPara(void);
void Kv6409_PreDelaySet(u32 chip);

/*
 * The register lists of the record.  The counts come from the file; a
 * list is walked only through Kv6409_PreDataList, which refuses, with a
 * log line, a count beyond the list's room.
 */
enum clk_pre_list {
	CLK_PRE_LIST_RESV_DLY,		/* room 16 */
	CLK_PRE_LIST_BEFORE_INIT,	/* room 100 */
	CLK_PRE_LIST_SSPI_CFG,		/* room 10 */
	CLK_PRE_LIST_AFTER_INIT,	/* room 100 */
	CLK_PRE_LIST_MEM_STEP1,		/* room 15 */
	CLK_PRE_LIST_MEM_STEP3,		/* room 15 */
	CLK_PRE_LIST_MEM_STEP4,		/* room 150 */
	CLK_PRE_LIST_COUNT,
};

typedef struct {
	const u32 *addr;
	const u32 *value;
	u32 count;
} ClkPreRegList;

/* 0 and the list; CLK_ERR_PARA (list emptied) for an unknown list or a
 * count beyond its room, CLK_ERR_NULL for a null argument. */
u32 Kv6409_PreDataList(const ClkPreData *rec, enum clk_pre_list which,
		       ClkPreRegList *out);
/* The count a list's record gives, for messages (0 for a null record or
 * an unknown list); its entries are read only through Kv6409_PreDataList. */
u32 Kv6409_PreDataListCount(const ClkPreData *rec, enum clk_pre_list which);
/* PLL block 0-15 of the record (15 lies over the fields after block 14)
 * or, with ext, extension block 0-3; the same refusal for a count above
 * 130. */
u32 Kv6409_PreDataPllBlock(const ClkPreData *rec, bool ext, u32 index,
			   ClkPreRegList *out);

#endif
