// SPDX-License-Identifier: GPL-2.0
/* Stand-in for the CPU interrupt-number module: numbers map to themselves. */
#include <linux/module.h>
#include <kessle.h>

int bsp_get_cpu_irq(u32 irq, u32 *cpu_irq)
{
	*cpu_irq = irq;
	return 0;
}
EXPORT_SYMBOL(bsp_get_cpu_irq);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("CPU interrupt numbers (stand-in)");
