/* SPDX-License-Identifier: GPL-2.0 */
/* Start of the DSP application, at once or from the start thread. */
#ifndef CLK_YZO_H
#define CLK_YZO_H

#include <linux/types.h>

int Clk_YzoStartThread(void);
/* Module exit: stops the start thread if it was made, and releases it. */
void Clk_YzoStopThread(void);
u32 clk_chip_start_yzo_qiv(void);
u32 drv_clk_uhpc_zsp_qiv_start(void);
u32 clk_chip_fpga_rtc_init_on_krb21_chassis(void);

/* ---- the parts of the start ---- */
/* A poll's result when the DSP application was started: the thread ends. */
#define CLK_YZO_STARTED		0x5A5Au

struct task_struct;
/* The start thread's task, null when no thread runs. */
extern struct task_struct *g_startYzoTask;
/* Polls that waited for the peer board; kept for the module's life. */
extern u32 g_startYzoWaitCnt;

int Clk_YzoStartProc(void *data);
u32 clk_chip_yzo_start_proc(void);
bool clk_chip_get_dual_borad_yzo_start_flag(u32 state, u32 ccs, u32 xcs);
u32 clk_chip_set_yzo_accuracy_model(u32 chip);
u32 clk_chip_set_msdlycmp(u32 value, u32 sign);
u32 clk_chip_fpga_config_on_krb21_chassis(void);
u32 clk_chip_fpga_rtc_self_test(void);

#endif
