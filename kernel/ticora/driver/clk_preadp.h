/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Pre-adaptation of a second-generation chip before its bus comes up,
 * the register lists around the chip init and the memory pre-init.
 */
#ifndef CLK_PREADP_H
#define CLK_PREADP_H

#include <linux/types.h>

u32 DrvKv6409_V2PreAdp(u32 chip, u32 mode);
u32 *DrvKv6409_GetResetFlag(void);

u32 Kv6409_ResvBeforeInit(u32 chip);
u32 Kv6409_ResvAfterInit(u32 chip);
u32 Kv6409_ResvDelaySet(u32 chip);
u32 Kv6409_MemPreInit(u32 chip);

u32 Kv6409_PreInitPcie(u32 chip);
u32 Kv6409_PreInitSspi(u32 chip);

#endif
