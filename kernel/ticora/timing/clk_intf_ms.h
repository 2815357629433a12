/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The master/slave interface between the two clock boards of a chassis:
 * one of I2C, UART, P300 or SMI, and in SMI mode the CCI and SCI
 * compensation values shifted by the board's pre-data.
 */
#ifndef CLK_INTF_MS_H
#define CLK_INTF_MS_H

#include <linux/types.h>
#include "clk_comm.h"

/* The four values of an interface mode: I2C, UART, P300 and SMI. */
#define CLK_MS_MODE_I2C		0
#define CLK_MS_MODE_UART	1
#define CLK_MS_MODE_P300	2
#define CLK_MS_MODE_SMI		3

/* Length of the smi array in ClkMsInitParam. clk_time_ms_set_smi_intf_init receives the whole
   record together with a separate entry_count. */
#define CLK_MS_SMI_ENTRIES	3
/* An entry whose id holds this value is the compensation entry. Its freqSel, cci and sci fields
   carry the SMI settings. */
#define CLK_MS_SMI_COMP_ID	255	/* the entry that supplies the values */
#define CLK_MS_SMI_DM_ID_ELEMENTS 13
#define CLK_MS_SMI_INT_STATUSES	12
#define CLK_MS_SMI_INT_MFAS	2

/* One row of the SMI part of the init record. In SMI mode, cci and sci are the compensation values
   that the header says are shifted by the board's pre-data, through clk_time_ms_smi_cci_comp_pre
   and clk_time_ms_smi_sci_comp_pre. */
typedef struct {
	u32 id;		/* CLK_MS_SMI_COMP_ID marks the compensation entry */
	u32 freqSel;	/* SMI frequency set of the compensation entry */
	ClkCiComp cci;
	ClkCiComp sci;
} ClkMsSmiEntry;

typedef struct {
	u32 speed;
	u8 odSel;
	u8 slaveAddr;
	u8 sendAddr;
} ClkMsI2cParam;

typedef struct {
	u32 distJit;
	u16 highJit;
	u16 lowJit;
} ClkMsP300Jitter;

/* A delay given as a separate sign word and magnitude, not as a two's-complement value.
   clk_time_line_set_p300_tx_delay in the line block takes the same pair. */
typedef struct {
	u32 sign;
	u32 value;
} ClkMsP300Delay;

/* The P300 settings that clk_time_ms_set_p300_intf_init receives: one clock index, an nPPS receive
   delay, jitter limits, and signed transmit and receive delays. */
typedef struct {
	u8 clkIdx;
	u32 rxNppsDly;
	ClkMsP300Jitter jit;
	ClkMsP300Delay txDly;
	ClkMsP300Delay rxDly;
} ClkMsP300Param;

typedef struct {
	u8 rxDelay;
	u8 txDelay;
	u8 rxMode;
	u8 txMode;
} ClkMsUartParam;

/* The settings of every interface kind, side by side in one record. The UART, P300 and I2C init
   functions each take only their own part. The SMI init and clk_time_ms_set_all_intf_init take the
   whole record. */
typedef struct {
	ClkMsSmiEntry smi[CLK_MS_SMI_ENTRIES];
	ClkMsI2cParam i2c;
	ClkMsP300Param p300;
	ClkMsUartParam uart;
} ClkMsInitParam;

/* Output of clk_time_ms_get_p300_freq_data for one clock index: a baud rate and cycle counts at 10
   µs, 100 µs and 1 s. */
typedef struct {
	u16 bautRate;
	u16 cycle10us;
	u32 cycle100us;
	u32 cycle1s;
} ClkMsP300FreqData;

/* Output of clk_time_ms_get_smi_freq_data. Its three fields have the same widths as the arguments
   of clk_time_ms_set_smi_rx_freq, set_smi_best_freq and set_smi_thrs_freq (u8, u8, u16). */
typedef struct {
	u8 rxFreq;
	u8 bestFreq;
	u16 thrs;
} ClkMsSmiFreqData;

/* Mode, UART, P300 and I2C. */
u32 clk_time_ms_set_mode_sel(u32 chip, u8 mode);
u32 clk_time_ms_get_mode_sel(u32 chip, u8 *mode);
u32 clk_time_ms_set_uart_tx_en(u32 chip, u8 en);
u32 clk_time_ms_set_uart_tx_mode(u32 chip, u8 mode);
u32 clk_time_ms_set_uart_tx_delay(u32 chip, u8 delay);
u32 clk_time_ms_set_uart_rx_en(u32 chip, u8 en);
u32 clk_time_ms_set_uart_rx_mode(u32 chip, u8 mode);
u32 clk_time_ms_set_uart_rx_delay(u32 chip, u8 delay);
u32 clk_time_ms_set_p300_baud_rate(u32 chip, u16 value);
u32 clk_time_ms_set_p300_10us_cycle(u32 chip, u16 value);
u32 clk_time_ms_set_p300_100us_cycle(u32 chip, u32 value);
u32 clk_time_ms_set_p300_1s_cycle(u32 chip, u32 value);
u32 clk_time_ms_set_p300_pps_jit(u32 chip, const ClkMsP300Jitter *jit);
u32 clk_time_ms_set_p300_tx_npps_num(u32 chip, u8 value);
u32 clk_time_ms_set_p300_tx_delay(u32 chip, const ClkMsP300Delay *dly);
u32 clk_time_ms_set_p300_rx_delay(u32 chip, const ClkMsP300Delay *dly);
u32 clk_time_ms_set_p300_rx_npps_dly(u32 chip, u32 value);
u32 clk_time_ms_set_p300_rx_en(u32 chip, u8 en);
u32 clk_time_ms_set_p300_tx_en(u32 chip, u8 en);
u32 clk_time_ms_set_i2c_speed(u32 chip, u32 value);
u32 clk_time_ms_set_i2c_od_sel(u32 chip, u8 value);
u32 clk_time_ms_set_i2c_addr(u32 chip, u8 which, u8 addr);
u32 clk_time_ms_set_i2c_en(u32 chip, u8 which, u8 en);
u32 clk_time_ms_set_i2c_los_count(u32 chip, u32 value);
u32 clk_time_ms_set_i2c_sda_los_2mux_en(u32 chip, u8 en);
u32 clk_time_ms_get_p300_freq_data(u32 chip, u8 clk, ClkMsP300FreqData *out);
u32 clk_time_ms_set_uart_intf_init(u32 chip, const ClkMsUartParam *p);
u32 clk_time_ms_set_p300_intf_init(u32 chip, const ClkMsP300Param *p);
u32 clk_time_ms_set_i2c_intf_init(u32 chip, const ClkMsI2cParam *p);
u32 clk_time_ms_set_all_intf_init(u32 chip, u8 mode,
				  const ClkMsInitParam *rec);

/* SMI. */
u32 clk_time_ms_set_smi_rx_freq(u32 chip, u8 value);
u32 clk_time_ms_set_smi_best_freq(u32 chip, u8 value);
u32 clk_time_ms_set_smi_thrs_freq(u32 chip, u16 value);
u32 clk_time_ms_set_smi_los_set_win(u32 chip, u32 value);
u32 clk_time_ms_set_smi_los_clr(u32 chip, u8 cnt, u32 win);
u32 clk_time_ms_set_smi_los_2mux_en(u32 chip, u8 en);
u32 clk_time_ms_set_smi_send_ts_dm_id_ch(u32 chip, u16 element, u32 value);
u32 clk_time_ms_set_smi_cci_comp(u32 chip, const ClkCiComp *comp);
u32 clk_time_ms_set_smi_sci_comp(u32 chip, const ClkCiComp *comp);
u32 clk_time_ms_set_smi_ci_send_en(u32 chip, u8 which, u8 bit, u8 en);
u32 clk_time_ms_set_smi_tx_en(u32 chip, u8 en);
u32 clk_time_ms_set_smi_rx_en(u32 chip, u8 en);
u32 clk_time_ms_get_smi_freq_data(u32 chip, u8 sel, ClkMsSmiFreqData *out);
u32 clk_time_ms_get_smi_int_status(u32 chip, u8 index, u32 *out);
u32 clk_time_ms_set_smi_intf_init(u32 chip, const ClkMsInitParam *rec,
				  u32 entry_count);
u32 CalcCiComp(u32 value, u32 delta);
u32 clk_time_ms_smi_cci_comp_pre(u32 value);
u32 clk_time_ms_smi_sci_comp_pre(u32 value);

#endif
