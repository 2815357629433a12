/* SPDX-License-Identifier: GPL-2.0 */
/* The character device /dev/CLK_KERNEL_CLKCHIP, its class and region. */
#ifndef CLK_DEV_H
#define CLK_DEV_H

#include <linux/types.h>

int clk_dev_register(void);
int clk_dev_create(void);
void clk_dev_module_exit(void);

#endif
