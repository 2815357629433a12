/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Pre-adaptation of a second-generation chip before its bus comes up,
 * the register lists around the chip init and the memory pre-init.
 */
#ifndef CLK_PREADP_H
#define CLK_PREADP_H

#include <linux/types.h>

#include "clk_predata.h"

u32 DrvKv6409_V2PreAdp(u32 chip, u32 mode);
u32 *DrvKv6409_GetResetFlag(void);

u32 Kv6409_ResvBeforeInit(u32 chip);
u32 Kv6409_ResvAfterInit(u32 chip);
u32 Kv6409_ResvDelaySet(u32 chip);
u32 Kv6409_MemPreInit(u32 chip);

u32 Kv6409_PreInitPcie(u32 chip);
u32 Kv6409_PreInitSspi(u32 chip);

/* ---- the pre-adaptation's own steps ---- */
/* The chip registers the pre-adaptation reads over the management path. */
#define CLK_CHIP_ID_REG		0x10Cu
#define CLK_CHIP_VER_REG	0x110u
#define CLK_CHIP_SCRATCH_REG	0x5880u
#define CLK_DIE_ID_CMD_REG	0x504u
#define CLK_DIE_ID_REG		0x508u
#define CLK_DIE_ID_STATUS_REG	0x50Cu
#define CLK_DIE_ID_CMD		0x44u
#define CLK_DIE_ID_READS	100	/* status reads before giving up */
#define CLK_SSPI_CHECK_PASSES	10

extern u32 g_kv6409V2ResetFlag;
extern const u32 g_supportCKV2BrdType[];
extern const u32 g_supportCKV2BrdTypeLen;

void Kv6409_GetTestStub(void);
u32 Kv6409_IsBoardSupportV2(void);
u32 Kv6409_IsRwTestPass(u32 chip);
u32 KV6409_RegCheck(u32 chip);
u32 KV6409_CheckVersionRegs(u32 chip);
u32 KV6409_CheckRegRw(void);
u32 Kv6409_I2cRwCheck(u32 chip);
u32 Kv6409_SspiRwCheck(u32 chip);
u32 Kv6409_SspiRecover(u32 chip);
u32 Kv6409_IsPoilt(u32 chip);
u32 Kv6409_GetChipVersion(u32 chip);
u32 Kv6409_GetDieId(u32 chip, u32 *out, u32 unused);

u32 Kv6409_InitReg(u32 chip, const ClkPreData *rec);
u32 Kv6409_InitSspiCfg(u32 chip, const ClkPreData *rec);

u32 Kv6409_MemPreStep1(u32 chip);
u32 Kv6409_MemPreStep2(u32 chip);
u32 Kv6409_MemPreStep3(u32 chip);
u32 Kv6409_MemPreStep4(u32 chip);
u32 Kv6409_MemPreWriteField(u32 chip, u32 addr, u32 shift, u32 width,
			    u32 value);
u32 Kv6409_MemPreCpuWrite(u32 chip, u32 value);
u32 Kv6409_MemPreCpuCheck(u32 chip, u32 expected, u32 mask);

/* ---- chip pre-initialisation over the management path ---- */
u32 Kv6409_I2cInitMemory(u32 chip, const ClkMemInitRecord *rec);
u32 Kv6409_SspiInitMemory(u32 chip, const ClkMemInitRecord *rec);
u32 Kv6409_I2cInitScpll0(u32 chip);
u32 Kv6409_SspiInitScpll0(u32 chip);
u32 Kv6409_scpll0CfgConfig(u32 chip, const ClkPreData *pre);
u32 Kv6409_SspiScpll0CfgConfig(u32 chip, const ClkPreData *pre);
u32 Kv6409_WaitScpllLock(u32 chip);
u32 Kv6409_PreInitPcieDfx(u32 chip, u32 flags);

#endif
