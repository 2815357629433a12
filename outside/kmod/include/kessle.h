/* kessle: CPU interrupt numbers. */
#ifndef KESSLE_H
#define KESSLE_H

#include <linux/types.h>

int bsp_get_cpu_irq(u32 irq, u32 *cpu_irq);

#endif
