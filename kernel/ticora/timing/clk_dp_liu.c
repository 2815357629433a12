// SPDX-License-Identifier: GPL-2.0
/*
 * The two LIUs: initialisation of one LIU from its level record, and the
 * two lists of raw register writes with which the board's pre-data adjusts
 * a LIU afterwards (one handed over with the init call, one stored here
 * beforehand).
 */
#include <linux/build_bug.h>
#include <linux/kernel.h>
#include <calvane.h>
#include <kbrakset.h>

#include "clk_comm.h"
#include "clk_dp_e1t1.h"
#include "clk_regdb.h"

static_assert(sizeof(ClkLiuPreParam) == 88, "flag, ten pairs, count");
static_assert(offsetof(ClkLiuPreParam, pairNum) == 84, "count at byte 84");
static_assert(sizeof(ClkLiuExtBlock) == 144, "flag, 17 pairs, count");
static_assert(offsetof(ClkLiuExtBlock, pairNum) == 140, "count at byte 140");
static_assert(sizeof(ClkLiuExtParam) == 288, "one block per LIU");

/* Zero at load: both change flags 0, nothing to do. */
ClkLiuExtParam g_liuParamChanInfoExt;

#define LIU_ERR(fmt, ...) \
	clk_comm_diag_log(CLK_MOD_DP_E1T1, CLK_LOG_ERR, __LINE__, fmt, \
			  ##__VA_ARGS__)
#define LIU_TRACE(fmt, ...) \
	clk_comm_diag_log(CLK_MOD_DP_E1T1, CLK_LOG_CHECK, __LINE__, fmt, \
			  ##__VA_ARGS__)

/* How long both resets of a LIU are held. */
#define LIU_RESET_US	200

u32 clk_dp_e1t1_liu_hz_output_lvl_set(u32 chip, u16 liu, u8 level)
{
	u32 r;

	if (chip >= CLK_CHIP_MAX) {
		LIU_ERR(CLK_MSG_CHIP_INVALID);
		return CLK_ERR_CHIP;
	}
	if (liu >= CLK_LIU_NUM)
		return CLK_ERR_PARA;
	r = clk_dp_liu_tx_set_hz_lvl(chip, liu, level);
	if (r)
		LIU_ERR("func ret fail ret=0x%x.", r);
	return r;
}

u32 clk_dp_e1t1_liu_tx_lv_update(u32 chip, u16 liu, const ClkLiuInitParam *p)
{
	u32 r = 0;
	u16 level;

	if (chip >= CLK_CHIP_MAX) {
		LIU_ERR(CLK_MSG_CHIP_INVALID);
		return CLK_ERR_CHIP;
	}
	if (liu >= CLK_LIU_NUM)
		return CLK_ERR_PARA;
	if (!p) {
		LIU_ERR(CLK_MSG_PTR_NULL);
		return CLK_ERR_NULL;
	}
	for (level = 0; level < ARRAY_SIZE(p->txLevel); level++)
		r |= clk_dp_liu_tx_set_bits_lvl(chip, liu, level,
						(u8)p->txLevel[level]);
	r |= clk_dp_e1t1_liu_hz_output_lvl_set(chip, liu, (u8)p->hzoLevel);
	if (r)
		LIU_ERR("func ret fail ret=0x%x.", r);
	return r;
}

/* Every step runs whatever the earlier ones gave, so the LIU is set up as
 * far as the chip accepts; the results are ORed. */
u32 clk_dp_e1t1_liu_intf_init(u32 chip, u16 liu, const ClkLiuInitParam *p)
{
	u32 r = 0;

	if (chip >= CLK_CHIP_MAX) {
		LIU_ERR(CLK_MSG_CHIP_INVALID "\r\n");
		return CLK_ERR_CHIP;
	}
	if (liu >= CLK_LIU_NUM)
		return CLK_ERR_PARA;
	if (!p) {
		LIU_ERR(CLK_MSG_PTR_NULL "\r\n");
		return CLK_ERR_NULL;
	}
	r |= clk_dp_liu_rx_set_pd(chip, liu, 0);
	r |= clk_dp_liu_tx_set_pd(chip, liu, 0);

	r |= clk_dp_liu_rx_set_rst(chip, liu, 1);
	r |= clk_dp_liu_tx_set_rst(chip, liu, 1);
	clk_sdk_usleep(LIU_RESET_US);
	r |= clk_dp_liu_rx_set_rst(chip, liu, 0);
	r |= clk_dp_liu_tx_set_rst(chip, liu, 0);

	r |= clk_dp_liu_rx_set_e1t1(chip, liu, 0);
	r |= clk_dp_liu_rx_set_hz_a(chip, liu, 0);
	r |= clk_dp_liu_tx_set_e1t1(chip, liu, 0);
	r |= clk_dp_liu_tx_set_hz_a(chip, liu, 0);
	r |= clk_dp_liu_tx_set_term_off(chip, liu, 0);

	r |= clk_dp_liu_rx_set_in_lvl(chip, liu, 1);
	r |= clk_dp_liu_rx_set_in_res(chip, liu, 0);
	r |= clk_dp_liu_rx_set_los_thrd(chip, liu, 1);
	r |= clk_dp_liu_tx_set_tdo_os(chip, liu, 0);

	r |= clk_dp_liu_tx_set_ocp_vith(chip, liu, (u8)p->ocpThreshold);
	r |= clk_dp_e1t1_liu_tx_lv_update(chip, liu, p);
	if (r)
		LIU_ERR("func ret fail ret=0x%x.\r\n", r);
	return r;
}

u32 clk_dp_e1t1_liu_init(u32 chip, const ClkLiuInitParam *p)
{
	u32 r;

	r = clk_dp_e1t1_liu_intf_init(chip, 0, p);
	r |= clk_dp_e1t1_liu_intf_init(chip, 1, p);
	if (r)
		LIU_ERR("func ret fail ret=0x%x.\r\n", r);
	return r;
}

/* The per-pair lines of both prints; never more pairs than the list holds,
 * whatever count it claims. */
static void liu_pairs_print(const ClkLiuRegPair *pair, u32 count, u32 room)
{
	u32 i;

	for (i = 0; i < count && i < room; i++)
		LIU_TRACE("V1/V2 liu_param_print, addr[%d]:0x%x, data[%d]:0x%x",
			  (int)i, pair[i].addr, (int)i, pair[i].value);
}

void clk_dp_e1t1_liu_param_print(u16 liu, const ClkLiuPreParam *pre)
{
	if (!pre)
		return;
	LIU_TRACE("V1/V2 liu_param_print, liu[%d], change flag %d, data length %d.",
		  (int)liu, (int)pre->changeFlag, (int)pre->pairNum);
	liu_pairs_print(pre->pair, pre->pairNum, CLK_LIU_PRE_PAIRS);
}

u32 clk_dp_e1t1_liu_ext_param_print(u16 liu)
{
	const ClkLiuExtBlock *b;

	if (liu >= CLK_LIU_NUM)
		return 0;
	b = &g_liuParamChanInfoExt.block[liu];
	LIU_TRACE("V1/V2 liu_ext_param_print, liu[%d], change flag %d, data length %d.",
		  (int)liu, (int)b->changeFlag, (int)b->pairNum);
	liu_pairs_print(b->pair, b->pairNum, CLK_LIU_EXT_PAIRS);
	return b->pairNum;
}

/*
 * Writes the pairs of one list in order and stops at the first failure,
 * naming its index; the pairs before it stay written.  A count above the
 * list's room is refused before anything is written, so no pair beyond
 * the record is ever read.
 */
static u32 liu_pairs_write(u32 chip, const ClkLiuRegPair *pair, u32 count,
			   u32 room)
{
	u32 i, r;

	if (count > room) {
		LIU_ERR("V1/V2 liu_changed_param_cfg pair count %u above %u.\r\n",
			count, room);
		return CLK_ERR_PARA;
	}
	for (i = 0; i < count; i++) {
		r = clk_api_reg_write(chip, pair[i].addr, pair[i].value);
		if (r) {
			LIU_ERR("V1/V2 liu_changed_param_cfg ret fail, index=0x%x, ret=0x%x.\r\n",
				i, r);
			return r;
		}
	}
	return CLK_OK;
}

u32 clk_dp_e1t1_liu_changed_param_cfg(u32 chip, u16 liu,
				      const ClkLiuPreParam *pre)
{
	if (chip >= CLK_CHIP_MAX) {
		LIU_ERR(CLK_MSG_CHIP_INVALID "\r\n");
		return CLK_ERR_CHIP;
	}
	if (liu >= CLK_LIU_NUM)
		return CLK_ERR_PARA;
	if (!pre) {
		LIU_ERR(CLK_MSG_PTR_NULL "\r\n");
		return CLK_ERR_NULL;
	}
	if (!pre->changeFlag)
		return CLK_OK;
	clk_dp_e1t1_liu_param_print(liu, pre);
	return liu_pairs_write(chip, pre->pair, pre->pairNum,
			       CLK_LIU_PRE_PAIRS);
}

/* Its only caller passes LIU 0 and 1; another LIU has no stored block. */
u32 clk_dp_e1t1_liu_changed_ext_param_cfg(u32 chip, u16 liu)
{
	const ClkLiuExtBlock *b;

	if (liu >= CLK_LIU_NUM)
		return CLK_ERR_PARA;
	b = &g_liuParamChanInfoExt.block[liu];
	if (!b->changeFlag)
		return CLK_OK;
	clk_dp_e1t1_liu_ext_param_print(liu);
	return liu_pairs_write(chip, b->pair, b->pairNum, CLK_LIU_EXT_PAIRS);
}

u32 clk_dp_e1t1_liu_intf_init_pre(u32 chip, u16 liu, const ClkLiuInitParam *p,
				  const ClkLiuPreParam *pre)
{
	u32 r;

	r = clk_dp_e1t1_liu_intf_init(chip, liu, p);
	r |= clk_dp_e1t1_liu_changed_param_cfg(chip, liu, pre);
	r |= clk_dp_e1t1_liu_changed_ext_param_cfg(chip, liu);
	return r;
}

u32 clk_dp_e1t1_liu_init_pre(u32 chip, const ClkLiuInitParam p[2],
			     const ClkLiuPreParam pre[2])
{
	u32 r;

	r = clk_dp_e1t1_liu_intf_init_pre(chip, 0, p, pre);
	r |= clk_dp_e1t1_liu_intf_init_pre(chip, 1, p ? &p[1] : NULL,
					   pre ? &pre[1] : NULL);
	if (r)
		LIU_ERR("func ret fail ret=0x%x.\r\n", r);
	return r;
}

u32 clk_dp_e1t1_set_ext_para(const ClkLiuExtParam *p, u32 count)
{
	if (count != CLK_LIU_NUM) {
		LIU_ERR("The init param size is invalid.\r\n");
		return CLK_ERR_PARA;
	}
	return (u32)memcpy_s(&g_liuParamChanInfoExt,
			     sizeof(g_liuParamChanInfoExt), p,
			     sizeof(g_liuParamChanInfoExt));
}
