// SPDX-License-Identifier: GPL-2.0
/*
 * Register access by device type: CPLD and FPGA windows mapped at load, and
 * physical registers mapped around each access.  Every access is made under
 * g_reg_lock.
 */
#include <linux/io.h>
#include <linux/module.h>

#include "morvat.h"

struct board_logic_list g_cpld_info_list;
struct board_logic_list g_fpga_info_list;
/*
 * Initialised statically: /dev/morvat serves physical accesses before the
 * lists are loaded, so the lock must never be re-initialised while in use.
 */
DEFINE_SPINLOCK(g_reg_lock);

#define PHYS_MAP_LEN		16
#define PHYS_LOW_BASE		0xEE800000ULL
#define PHYS_LOW_SPAN		0x800000ULL
#define PHYS_HIGH_BASE		0xF0000000ULL
#define PHYS_LIMIT_32		0xFFFFFFFFULL
#define PHYS_LIMIT_64		0x2FFFFFFFFULL

enum window_result {
	WINDOW_OK,
	WINDOW_EMPTY,		/* no list: rejected without a message */
	WINDOW_BAD,		/* bad index, offset, mapping or alignment */
};

static enum window_result window_lookup(u32 type, u32 id, u32 offset,
					u32 width, bool aligned,
					void __iomem **addr)
{
	const struct board_logic_list *list =
		type == BSP_DEV_CPLD ? &g_cpld_info_list : &g_fpga_info_list;
	const struct board_logic_entry *e;
	void __iomem *reg;

	if (list->count <= 0)
		return WINDOW_EMPTY;
	if (id >= (u32)list->count || id >= BSP_LOGIC_MAX)
		return WINDOW_BAD;
	e = &list->entry[id];
	/* the whole access must lie inside the window */
	if (!e->mapped || (u64)offset + width > e->size)
		return WINDOW_BAD;
	reg = e->mapped + offset;
	if (aligned && ((uintptr_t)reg & (width - 1)))
		return WINDOW_BAD;
	*addr = reg;
	return WINDOW_OK;
}

static u32 locked_read(void __iomem *reg, u32 width)
{
	unsigned long flags;
	u32 val;

	spin_lock_irqsave(&g_reg_lock, flags);
	if (width == 1)
		val = readb(reg);
	else if (width == 2)
		val = readw(reg);
	else
		val = readl(reg);
	rmb();
	spin_unlock_irqrestore(&g_reg_lock, flags);
	return val;
}

static void locked_write(void __iomem *reg, u32 width, u32 val)
{
	unsigned long flags;

	spin_lock_irqsave(&g_reg_lock, flags);
	wmb();
	if (width == 1)
		writeb(val, reg);
	else if (width == 2)
		writew(val, reg);
	else
		writel(val, reg);
	spin_unlock_irqrestore(&g_reg_lock, flags);
}

/*
 * Physical registers: the two board windows, 32-bit aligned, since an
 * unaligned device access faults the CPU.
 */
static bool phys_addr_ok(u64 addr, u64 limit)
{
	if (addr & 3)
		return false;
	if (addr >= PHYS_HIGH_BASE && addr <= limit)
		return true;
	return addr >= PHYS_LOW_BASE && addr - PHYS_LOW_BASE <= PHYS_LOW_SPAN;
}

/* Maps outside the lock (mapping may sleep); NULL when mapping failed. */
static void __iomem *phys_map(u64 addr)
{
	return ioremap(addr, PHYS_MAP_LEN);
}

static void phys_read(void __iomem *base, u32 *val)
{
	*val = locked_read(base, 4);
	iounmap(base);
}

static void phys_write(void __iomem *base, u32 val)
{
	locked_write(base, 4, val);
	iounmap(base);
}

int bsp_reg8_read(u32 uiDevType, u32 uiDevId, u32 offset, u8 *val)
{
	void __iomem *reg;

	if (uiDevType != BSP_DEV_CPLD) {
		bsp_reg_err("bsp  reg8 read input err, uiDevType(%d)\r\n",
			    uiDevType);
		return BSP_ERR_ARG;
	}
	if (window_lookup(uiDevType, uiDevId, offset, 1, false, &reg))
		return BSP_ERR_ARG;
	*val = locked_read(reg, 1);
	return 0;
}
EXPORT_SYMBOL(bsp_reg8_read);

int bsp_reg8_write(u32 uiDevType, u32 uiDevId, u32 offset, u8 val)
{
	void __iomem *reg;
	enum window_result r;

	if (uiDevType != BSP_DEV_CPLD) {
		bsp_reg_err("bsp reg8 write input err, uiDevType(%d)\r\n",
			    uiDevType);
		return BSP_ERR_ARG;
	}
	r = window_lookup(uiDevType, uiDevId, offset, 1, false, &reg);
	if (r == WINDOW_BAD)
		bsp_reg_err("bsp reg8 write input err, uiDevType(%d) uiDevId(0x%x)\r\n",
			    uiDevType, uiDevId);
	if (r != WINDOW_OK)
		return BSP_ERR_ARG;
	locked_write(reg, 1, val);
	return 0;
}
EXPORT_SYMBOL(bsp_reg8_write);

int bsp_reg16_read(u32 uiDevType, u32 uiDevId, u32 offset, u16 *val)
{
	void __iomem *reg;
	enum window_result r;

	if (uiDevType != BSP_DEV_CPLD && uiDevType != BSP_DEV_FPGA) {
		bsp_reg_err("bsp  reg16 read input err, uiDevType(%d)\r\n",
			    uiDevType);
		return BSP_ERR_ARG;
	}
	r = window_lookup(uiDevType, uiDevId, offset, 2, true, &reg);
	if (r == WINDOW_BAD)
		bsp_reg_err("bsp reg16 read input err, uiDevType(%d) uiDevId(0x%x)\r\n",
			    uiDevType, uiDevId);
	if (r != WINDOW_OK)
		return BSP_ERR_ARG;
	*val = locked_read(reg, 2);
	return 0;
}
EXPORT_SYMBOL(bsp_reg16_read);

int bsp_reg16_write(u32 uiDevType, u32 uiDevId, u32 offset, u16 val)
{
	void __iomem *reg;
	enum window_result r;

	if (uiDevType != BSP_DEV_CPLD && uiDevType != BSP_DEV_FPGA) {
		bsp_reg_err("bsp reg16 write input err, uiDevType(%d)\r\n",
			    uiDevType);
		return BSP_ERR_ARG;
	}
	r = window_lookup(uiDevType, uiDevId, offset, 2, true, &reg);
	if (r == WINDOW_BAD)
		bsp_reg_err("bsp reg16 write input err, uiDevType(%d) uiDevId(0x%x)\r\n",
			    uiDevType, uiDevId);
	if (r != WINDOW_OK)
		return BSP_ERR_ARG;
	locked_write(reg, 2, val);
	return 0;
}
EXPORT_SYMBOL(bsp_reg16_write);

int bsp_reg32_read(u32 uiDevType, u32 uiDevId, u32 addr, u32 *val)
{
	void __iomem *reg;
	enum window_result r;

	if (uiDevType == BSP_DEV_PHYS) {
		if (!phys_addr_ok(addr, PHYS_LIMIT_32))
			return BSP_ERR_ARG;
		reg = phys_map(addr);
		if (!reg) {
			bsp_reg_err("bsp reg32 read ccsr ioremap error!!\r\n");
			return BSP_ERR_MAP;
		}
		phys_read(reg, val);
		return 0;
	}
	if (uiDevType != BSP_DEV_FPGA) {
		bsp_reg_err("bsp reg32 read input err, uiDevType(%d)\r\n",
			    uiDevType);
		return BSP_ERR_ARG;
	}
	r = window_lookup(uiDevType, uiDevId, addr, 4, true, &reg);
	if (r == WINDOW_BAD)
		bsp_reg_err("bsp reg32 read input err, uiDevType(%d) uiDevId(0x%x)\r\n",
			    uiDevType, uiDevId);
	if (r != WINDOW_OK)
		return BSP_ERR_ARG;
	*val = locked_read(reg, 4);
	return 0;
}
EXPORT_SYMBOL(bsp_reg32_read);

int bsp_reg32_write(u32 uiDevType, u32 uiDevId, u32 addr, u32 val)
{
	void __iomem *reg;
	enum window_result r;

	if (uiDevType == BSP_DEV_PHYS) {
		if (!phys_addr_ok(addr, PHYS_LIMIT_32))
			return BSP_ERR_ARG;
		reg = phys_map(addr);
		if (!reg) {
			bsp_reg_err("bsp reg32 write ccsr ioremap error!!\r\n");
			return BSP_ERR_MAP;
		}
		phys_write(reg, val);
		return 0;
	}
	if (uiDevType != BSP_DEV_FPGA) {
		bsp_reg_err("bsp reg32 write input err, uiDevType(%d)\r\n",
			    uiDevType);
		return BSP_ERR_ARG;
	}
	r = window_lookup(uiDevType, uiDevId, addr, 4, true, &reg);
	if (r == WINDOW_BAD)
		bsp_reg_err("bsp reg32 write input err, uiDevType(%d) uiDevId(0x%x)\r\n",
			    uiDevType, uiDevId);
	if (r != WINDOW_OK)
		return BSP_ERR_ARG;
	locked_write(reg, 4, val);
	return 0;
}
EXPORT_SYMBOL(bsp_reg32_write);

int bsp_reg64_read(u32 uiDevType, u32 uiDevId, u64 addr, u32 *val)
{
	void __iomem *reg;

	if (uiDevType != BSP_DEV_PHYS) {
		bsp_reg_err("bsp reg64 read input err, uiDevType(%d)\r\n",
			    uiDevType);
		return BSP_ERR_ARG;
	}
	if (!phys_addr_ok(addr, PHYS_LIMIT_64))
		return BSP_ERR_ARG;
	reg = phys_map(addr);
	if (!reg) {
		bsp_reg_err("bsp reg64 read ccsr ioremap error!!\r\n");
		return BSP_ERR_MAP;
	}
	phys_read(reg, val);
	return 0;
}
EXPORT_SYMBOL(bsp_reg64_read);

int bsp_reg64_write(u32 uiDevType, u32 uiDevId, u64 addr, u32 val)
{
	void __iomem *reg;

	if (uiDevType != BSP_DEV_PHYS) {
		bsp_reg_err("bsp reg64 write input err, uiDevType(%d)\r\n",
			    uiDevType);
		return BSP_ERR_ARG;
	}
	if (!phys_addr_ok(addr, PHYS_LIMIT_64))
		return BSP_ERR_ARG;
	reg = phys_map(addr);
	if (!reg) {
		bsp_reg_err("bsp reg64 write ccsr ioremap error!!\r\n");
		return BSP_ERR_MAP;
	}
	phys_write(reg, val);
	return 0;
}
EXPORT_SYMBOL(bsp_reg64_write);
