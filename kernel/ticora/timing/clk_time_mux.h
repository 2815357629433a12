/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Clock-information muxes: the input mux's time-to-digital converters, the
 * output mux with its SyncE switch, and the flex-mux frequency detectors.
 */
#ifndef CLK_TIME_MUX_H
#define CLK_TIME_MUX_H

#include <linux/types.h>

#include "clk_time_pre_data.h"

/* Gives the mux channel counts, error codes and row layouts shared by clk_time_mux.c and the
   time-module init record. The row structs mirror the const init tables: a TCI row with a divider
   and demodulator, and a CDTC row that adds a frequency monitor. The output-mux record is embedded
   in ClkTimeInitParam, and in the flex-mux row widthElem chooses between a 32-bit and a 64-bit
   write. Static asserts in the .c file fix their sizes and the output-mux offsets. */
#define CLK_CDTC_CHANNELS	16
#define CLK_FD_DETECTORS	6
#define CLK_COM_PHY_SELS	16
#define CLK_COM_TS_SELS		14
/* Also returned by clk_time_in_mux_set_ms_npps_sel for a select above 16. */
#define CLK_MUX_ERR_CHANNEL	0x108u	/* TCI/CDTC channel above 15 */
#define CLK_MUX_ERR_SWITCH	0x10Au	/* SyncE switch indications not set */
/* Each poll is followed by a 1 ms sleep, which bounds the switch wait at about 500 ms. */
#define CLK_SWTH_POLLS		500

/* TCI demodulator. */
typedef struct {
	/* Field order matters: the TDC() macro in the .c fills wait, enable and threshold by position. */
	u8 wait;
	u8 enable;
	u16 threshold;
} ClkTciDemo;

typedef struct {
	/* Zero makes clk_time_ci_in_mux_init skip the channel entirely, including its CPS pair. */
	u32 enable;
	u32 sdM;
	u32 sdN;
	ClkTciDemo demo;
} ClkCimTdcCfg;

typedef struct {
	u32 m;
	u32 n;
} ClkCdtcSd;

typedef struct {
	u16 enable;
	u16 threshold;
} ClkCdtcDemo;

typedef struct {
	u32 window;
	u32 ideal;
	u32 threshold;
} ClkCdtcFreqMon;

typedef struct {
	/* Non-zero sets the channel's F_CTDC_EN bit and turns on divider, demodulator and monitor
	   setup; zero only clears the bit. */
	u32 enable;
	ClkCdtcSd sd;
	ClkCdtcDemo demo;
	ClkCdtcFreqMon mon;
} ClkCimCtdcCfg;

/* The output mux's part of the time-module init record. */
typedef struct {
	u8 nppsSciSel[4];
	u8 mppsCciSel[4];
	u8 syncePtSel;		/* 0-5 */
	u8 synceSwthSel;
	u16 synceNppsCiSel;
	u32 synceSwthIntv;
	u32 phyCiSel[CLK_COM_PHY_SELS];	/* low 16 bits used */
	u32 tsCiSel[CLK_COM_TS_SELS];	/* low 16 bits used */
} ClkOutMuxInitParam;

typedef struct {
	u32 id;
	u32 widthElem;	/* byte width << 16 | element (not used) */
	/* Rows 0-5 carry a CI number that is cut to 16 bits; a width-6 row uses all 64 bits. */
	u64 value;
} ClkFlexmFdInitRow;

/* Six per-detector CI rows, then six rows written to every detector. */
#define CLK_FLEXM_FD_ROWS	12

extern const ClkCpsPair g_stAdpDemoCfg[CLK_TCI_CHANNELS];
extern const ClkCimTdcCfg g_stClkCimTdcAdpCfg[CLK_TCI_CHANNELS];
extern const ClkCimCtdcCfg g_stClkCimCtdcAdpCfg[CLK_CDTC_CHANNELS];
extern const ClkFlexmFdInitRow g_clkTimeFlexmFdInitCfg[CLK_FLEXM_FD_ROWS];

u32 clk_time_mntr_set_phy_ci_sel(u32 chip, u32 detector, u16 ci);
u32 clk_time_mntr_set_phy_fd_intrt_en(u32 chip, u32 detector, u32 value);
u32 clk_time_out_mux_set_nm_map_sel(u32 chip, const ClkOutMuxInitParam *p);
u32 clk_time_out_mux_set_synce_pt_sel(u32 chip, u16 select);
u32 clk_time_out_mux_set_phy_sel(u32 chip, u8 element, u16 ci);
u32 clk_time_out_mux_set_ts_sel(u32 chip, u8 element, u16 ci);
u32 clk_time_out_mux_set_synce_npps_sel(u32 chip, u16 ci);
u32 clk_time_out_mux_set_synce_swth_cfg(u32 chip, u32 interval, u8 select);
u32 clk_time_out_mux_get_synce_ext_mode(u32 chip, u8 *out);
u32 clk_time_out_mux_get_synce_npps_mode(u32 chip, u8 *out);
u32 clk_time_in_mux_set_tci_sd(u32 chip, u8 channel, const u32 v[2]);
u32 clk_time_in_mux_set_tci_demo(u32 chip, u8 channel, const ClkTciDemo *d);
u32 clk_time_in_mux_set_tci_cps(u32 chip, u8 channel, const ClkCpsPair *c);
u32 clk_time_in_mux_set_cdtc_sd(u32 chip, u8 channel, const ClkCdtcSd *sd);
u32 clk_time_in_mux_set_cdtc_out(u32 chip, u8 channel, u8 enable);
u32 clk_time_in_mux_set_cdtc_demo(u32 chip, u8 channel,
				  const ClkCdtcDemo *d);
u32 clk_time_in_mux_set_ctdc_freq_mon(u32 chip, u8 channel,
				      const ClkCdtcFreqMon *m);
u32 clk_time_in_mux_set_all_ns_sel(u32 chip, u8 value);
u32 clk_time_in_mux_set_ms_npps_sel(u32 chip, u8 domain, u8 select);

u32 clk_time_flexm_fd_modu_init(u32 chip);
u32 clk_time_ci_out_mux_init(u32 chip, const ClkOutMuxInitParam *p);
u32 clk_time_ci_in_mux_init(u32 chip);
u32 clk_time_in_mux_zsp_t1t2_monitor_snap_init(u32 chip, u32 instance);
u32 clk_time_ci_out_mux_switch_cfg(u32 chip, u32 interval, u8 select);

#endif
