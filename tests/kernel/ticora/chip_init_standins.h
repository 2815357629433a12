// TEMPORARY: minimal definitions of the board-data and pre-adaptation
// functions the chip init calls, until their own sources are merged.
// Included once per test binary; delete this file (and its include in
// chip_init_fixture.h) when the link reports them twice.
#pragma once

extern "C" {
#include "clk_board_diff.h"
#include "clk_dco.h"
#include "clk_hal.h"
#include "clk_preadp.h"

ClkPllInitRecord g_clkTavrelInitParam[CLK_TAVREL_NUM];
u32 g_clkOscFreq;

// The result is true whenever the board flags include CLK_BOARD_MIXED, because any nonzero masked
// value converts to true.
bool clk_chip_is_support_mixed_insertion(void)
{
    return g_stClkBoardDiffInfo.flags & CLK_BOARD_MIXED;
}

// Returns 0 when the hardware-type query fails or no pattern matches. Only the low 24 bits of the
// type are compared, so both 0x0142077F and 0x4242077F give 2.
u32 drv_clk_get_product_chip_solution(void)
{
    u32 h = 0;

    if (clk_hal_get_mpu_hardtype(&h))
        return 0;
    h &= 0xFFFFFF;
    if (h >= 0x422022 && h <= 0x422025)
        return 1;
    if (h == 0x42077F)
        return 2;
    if (h == 0x15100 || h == 0x15101)
        return 3;
    // Bit 1 is cleared before the comparison, so both 0x20784 and 0x20786 give 4.
    if ((h & ~2u) == 0x20784)
        return 4;
    return 0;
}

u32 clk_kernel_GetBrdOscInfo(u32 chip, u32 *osc_type, u32 *second)
{
    u32 bits[2] = {0, 0};
    int rc;

    if (!osc_type || !second)
        return (u32)-1;
    // A nonzero HAL code is returned as it is, and the outputs are then left untouched. Otherwise
    // a nonzero bits[0] selects CLK_OSC_38P88, zero selects CLK_OSC_19P2, and bits[1] is passed
    // out unchanged.
    rc = clk_hal_GetBrdOscInfo(chip, &g_clkChipBusIntfInfo[0].osc, bits);
    if (rc)
        return (u32)rc;
    *osc_type = bits[0] ? CLK_OSC_38P88 : CLK_OSC_19P2;
    *second = bits[1];
    return 0;
}

u32 clk_dev_if_need_40m(void)
{
    u32 h = 0, bp = 0;

    // Answers 1 only for the two listed hardware types on backplane type 16, 17 or 18. A failed
    // query of either kind answers 0.
    if (clk_hal_get_mpu_hardtype(&h) || (h != 0x90001944 && h != 0x90031B44))
        return 0;
    if (clk_hal_get_backplane_type(&bp))
        return 0;
    return bp >= 16 && bp <= 18;
}

void clk_get_adpll_update_param_for_40m(ClkInitCfgTable *, ClkInitCfgTable *) {}

void clk_tavrel_param_init(void)
{
    // Each record is enabled and numbered by its position, and only record 3 gets a refKhz.
    // g_clkOscFreq is copied from the board's oscillator type, so the board info must be set
    // before this call.
    for (u32 i = 0; i < CLK_TAVREL_NUM; ++i) {
        g_clkTavrelInitParam[i].enable = 1;
        g_clkTavrelInitParam[i].pllIndex = i;
        g_clkTavrelInitParam[i].mode = 2;
        g_clkTavrelInitParam[i].regCount = 98;
    }
    g_clkTavrelInitParam[3].refKhz = 125000;
    g_clkOscFreq = g_stClkBoardDiffInfo.oscType;
}

void clk_chip_all_init_usm_para_updata(void) {}

// These three hooks do nothing, and each returns 0.
u32 Kv6409_MemPreInit(u32) { return 0; }
u32 Kv6409_ResvAfterInit(u32) { return 0; }
u32 Kv6409_ResvDelaySet(u32) { return 0; }
}
