/* SPDX-License-Identifier: GPL-2.0 */
/* The chip init: soft init, bus check, control path and steps 4 to 12. */
#ifndef CLK_CHIP_INIT_H
#define CLK_CHIP_INIT_H

#include <linux/types.h>

#include "clk_dco.h"
#include "clk_drv_log.h"
#include "clk_time_init.h"

#define CLK_MODE_SOFT	1u
#define CLK_MODE_HARD	2u

u32 clk_chip_all_init(u32 chip, u32 mode);
u32 drv_clk_pre_reset_board(void);

/* Fills the time-module init record as the chip init hands it over. */
u32 clk_chip_time_para_init(u32 chip, ClkTimeInitParam *param);

/* ---- records handed to the chip's access module ---- */

/* The bus soft-init record: how the access module reaches the chip. */
typedef struct {
	u8 rsv0[20];
	u32 accessType;				/* 20 */
	union {
		void __iomem *window;		/* 24 */
		u64 windowSlot;
	};
	u32 windowSize;				/* 32 */
	u32 rsv36;
	union {
		u32 (*i2cRead)(u32 chip, u32 reg, u32 *out);	/* 40 */
		u64 i2cReadSlot;
	};
	union {
		u32 (*i2cWrite)(u32 chip, u32 reg, u32 value);	/* 48 */
		u64 i2cWriteSlot;
	};
	union {
		int (*spiRead)(u32 chip, const u8 *cmd, u32 cmd_len, u8 *resp,
			       u32 resp_len);			/* 56 */
		u64 spiReadSlot;
	};
	union {
		int (*spiWrite)(u32 chip, const u8 *frame, u32 len);	/* 64 */
		u64 spiWriteSlot;
	};
	u8 rsv72[64];
	union {
		void (*log)(u32 unused, const char *fmt, ...);	/* 136 */
		u64 logSlot;
	};
	u64 rsv144;				/* 144: 0 */
	u8 rsv152[8];
} ClkBusSoftInitParam;

/* The head record that goes with the MAC pre-data. */
typedef struct {
	u32 chip;
	u32 rsv4;
	u32 accessType;
	u32 windowSize;
	union {
		void __iomem *window;
		u64 windowSlot;
	};
} ClkMacHeadParam;

#define CLK_NCFG_MODULE_NUM		5	/* 0 time, 1 dp, 2 zsp0, 3 zsp1, 4 zsp2 */
#define CLK_POST_DIV_ROWS	5
#define CLK_POST_DIV_WORDS	10
#define CLK_TDC_WORDS		21
#define CLK_DLADPLL_WORDS	10
#define CLK_SCPLL_WORDS		6

/* The phase-1 init record: system PLLs, DCO PLLs, TDC, post-dividers,
 * DLADPLL and the module enables. */
typedef struct {
	u32 rsv0;
	u32 scpll[CLK_SCPLL_WORDS];				/* 4 */
	ClkPllInitRecord tavrel[CLK_TAVREL_NUM];		/* 32 */
	u32 tdc[CLK_TDC_WORDS];					/* 224 */
	u32 postDiv[CLK_POST_DIV_ROWS][CLK_POST_DIV_WORDS];	/* 308 */
	u32 dladpll[CLK_DLADPLL_WORDS];				/* 508 */
	u32 moduleEn[CLK_NCFG_MODULE_NUM];				/* 548 */
} ClkPhase1InitParam;

#define CLK_PHASE1_RESULT_SIZE	40
/* The post-divider word a 40 MHz reference replaces (record offset 420). */
#define CLK_PHASE1_40M_WORD	3999999u

extern const u32 g_st_scpll_init_param[CLK_SCPLL_WORDS];
extern const u32 g_ast_tdc_init_param[CLK_TDC_WORDS];
extern const u32 g_clkPostDivInitParam[CLK_POST_DIV_ROWS][CLK_POST_DIV_WORDS];
extern const u32 g_st_dladpll_init_param[CLK_DLADPLL_WORDS];
extern const u32 g_clkmoduleEn[CLK_NCFG_MODULE_NUM];

/* The clock self-test rows and the PLLs the lock check reports. */
typedef struct {
	u32 type;
	const char *name;
} ClkCbistInfo;

extern const ClkCbistInfo g_cbistInfo[];
extern const u32 g_cbistInfoSize;
extern const char *const g_ast_pll_info[];
extern const u32 g_ui_pll_info_size;
extern const char g_version[];

/* ---- the sequence's steps (0 success, else the ORed codes) ---- */
u32 clk_chip_cdk_api_fun_cfg(u32 chip, u32 type, u32 select, u32 value);
u32 clk_chip_soft_init(u32 chip);
u32 CLK_ChipBusSoftInit(u32 chip);
/* Takes back from the access module what the bus soft init handed it. */
void CLK_ChipBusSoftExit(u32 chip);
u32 CLK_PcieLtssmStatusDump(u32 chip);
void clk_chip_cdk_version_print(u32 chip);
u32 clk_chip_pcie_check(u32 chip);
u32 clk_chip_ctrl_all_init(u32 chip);
u32 clk_chip_ctrl_init_phase1(u32 chip);
u32 clk_chip_ctrl_clock_init(u32 chip);
u32 clk_chip_ctrl_out_clock_select(u32 chip);
u32 clk_chip_time_ctrl_clock_init(u32 chip);
u32 clk_chip_dp_ctrl_clock_init(u32 chip);
u32 clk_chip_cbits_and_pll_check(u32 chip);

/* ---- steps 4 to 12 ---- */
#define CLK_ZSP_NUM	3

extern const u32 g_clkZspValid[CLK_ZSP_NUM];

/* The DSP images (opaque firmware, loaded as they are). */
#define CLK_HACC_IMEM_SIZE	188730u
#define CLK_HACC_DMEM_SIZE	31406u
#define CLK_DP_ZSP_IMEM_SIZE	83934u
#define CLK_DP_ZSP_DMEM_SIZE	1346u
extern u8 hacc_imem_table[CLK_HACC_IMEM_SIZE];
extern u8 hacc_dmem_table[CLK_HACC_DMEM_SIZE];
extern u8 g_dp_zsp_imem_table[CLK_DP_ZSP_IMEM_SIZE];
extern u8 g_dp_zsp_dmem_table[CLK_DP_ZSP_DMEM_SIZE];
/* Fills the images before their first load (a fixed pattern per image:
 * the board's firmware is not part of this tree). */
void clk_zsp_images_prepare(void);

/* Built-in parts of the time-module init record (words as the record
 * holds them); the line part is the library's g_clkLineInitParam. */
#define CLK_MS_INIT_WORDS	29
#define CLK_EXT_INIT_WORDS	4
#define CLK_FP_INIT_WORDS	22
#define CLK_SRTC_INIT_WORDS	9
#define CLK_OUT_MUX_INIT_WORDS	34
extern u32 g_clkMsInitParam[CLK_MS_INIT_WORDS];
extern const u32 g_clkExtTimeInitParam[CLK_EXT_INIT_WORDS];
extern u32 g_clkFpGenInitParam[CLK_FP_INIT_WORDS];
extern const u32 g_cklkSynceRtcInitParam[CLK_SRTC_INIT_WORDS];
extern const u32 g_clkOutMuxInitParam[CLK_OUT_MUX_INIT_WORDS];

/* Loop targets of the common ADPLL per board item (255: every board). */
typedef struct {
	u32 boardItem;
	u32 rsv;
	s64 fgTarget;
	s64 cdgTarget;
} ClkCommLpDiffCfg;

#define CLK_BOARD_ITEM_ANY	255u
#define CLK_BOARD_ITEM_NONE	0xFFFFu
extern ClkCommLpDiffCfg g_clkCommLpDiffCfg[];
extern const u32 g_clkCommLpDiffCfgSize;

#define CLK_IO_MUX_ROWS	35
typedef struct {
	u32 io;
	u32 func;
	u32 option;
} ClkIoMuxCfg;
extern const ClkIoMuxCfg g_clkIoMuxCfg[CLK_IO_MUX_ROWS];

u32 clk_chip_zsp_load(u32 chip);
u32 clk_chip_time_init(u32 chip);
u32 clk_chip_board_item_para_init(u32 chip, ClkTimeInitParam *param);
u32 clk_chip_adpll_app_type_init(u32 chip, ClkTimeInitParam *param);
u32 clk_chip_init_mixed_diff_cfg(u32 chip);
u32 clk_chip_clk_in_mux_init(u32 chip);
u32 clk_chip_ctrl_fcw_control_switch(u32 chip);
u32 clk_chip_all_ncfg_config(u32 chip, u32 flag);
u32 clk_chip_zsp_init_check(u32 chip);
u32 clk_chip_e1t1_init(u32 chip);
u32 clk_dp_e1t1_module_init_all(u32 chip);
u32 clk_dladpll_frea_adj_cfg(u32 chip);
u32 clk_chip_io_mux_init(u32 chip);
u32 CLK_TIME_SetRtcAdjOffset(u32 chip, u8 flag, u32 offset);
u32 CLK_CHIP_SynceStartTime(u32 chip);

/* A failed sub-step: the check line with the step's fixed number. */
#define CLK_DRV_RET_CHK(ret, line)					\
	do {								\
		if (ret)						\
			CLK_KLOG(CLK_KLOG_ERROR,			\
				 "clk ret check failed !! ret = %d, line=%d", \
				 (int)(ret), (line));			\
	} while (0)

#define CLK_BOOT_INFO	"<HW-INFO> [INIT][CLK_KER]"
#define CLK_BOOT_ERROR	"<HW-ERROR> [INIT][CLK_KER]"
#define CLK_BOOT_ERR	"<HW-ERR> [INIT][CLK_KER]"

#endif
