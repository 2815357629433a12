/*
 * Host stand-in for device memory: ioremap maps a window of the simulated
 * physical space; every read and write is checked against the mapping and
 * logged (kapi_test.h).
 */
#ifndef KAPI_LINUX_IO_H
#define KAPI_LINUX_IO_H

#include <asm/barrier.h>
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif
void __iomem *ioremap(phys_addr_t addr, size_t size);
void iounmap(volatile void __iomem *addr);
u8 readb(const volatile void __iomem *addr);
u16 readw(const volatile void __iomem *addr);
u32 readl(const volatile void __iomem *addr);
void writeb(u8 val, volatile void __iomem *addr);
void writew(u16 val, volatile void __iomem *addr);
void writel(u32 val, volatile void __iomem *addr);
#ifdef __cplusplus
}
#endif

#endif
