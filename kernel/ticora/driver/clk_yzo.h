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

#endif
