// SPDX-License-Identifier: GPL-2.0
/*
 * Register access by device type: CPLD and FPGA windows mapped at load, and
 * physical registers mapped around each access.  Every access is made under
 * g_reg_lock.
 */
#include <linux/io.h>
#include <linux/ioport.h>
#include <linux/mm.h>
#include <linux/module.h>

#include "morvat.h"

struct board_logic_list g_cpld_info_list;
struct board_logic_list g_fpga_info_list;
/*
 * Initialised statically: /dev/morvat serves physical accesses before the
 * lists are loaded, so the lock must never be re-initialised while in use.
 */
DEFINE_SPINLOCK(g_reg_lock);

/* Only the bytes accessed: a wider mapping may reach past the register. */
#define PHYS_MAP_LEN		sizeof(u32)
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

/* The access is aligned to its width (trivially so for a byte). */
static enum window_result window_lookup(u32 type, u32 id, u32 offset,
					u32 width, void __iomem **addr)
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
	if ((uintptr_t)reg & (width - 1))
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

#define WIN_CPLD	(1U << BSP_DEV_CPLD)
#define WIN_FPGA	(1U << BSP_DEV_FPGA)

/* What sets one accessor apart from the others. */
struct reg_op {
	const char *name;	/* the operation, as its messages name it */
	const char *gap;	/* reg8/reg16 read: 2 spaces in a message */
	u32 width;
	u32 windows;		/* WIN_* types served through the windows */
	u64 phys_limit;		/* 0: BSP_DEV_PHYS is not served */
	bool write;
	bool quiet;		/* a bad window is rejected without a message */
};

enum reg_op_id { R8, W8, R16, W16, R32, W32, R64, W64 };

/* name, type message gap, width, windows, physical limit, write, quiet */
static const struct reg_op reg_ops[] = {
	[R8]  = { "reg8 read", " ", 1, WIN_CPLD, 0, false, true },
	[W8]  = { "reg8 write", "", 1, WIN_CPLD, 0, true, false },
	[R16] = { "reg16 read", " ", 2, WIN_CPLD | WIN_FPGA, 0, false, false },
	[W16] = { "reg16 write", "", 2, WIN_CPLD | WIN_FPGA, 0, true, false },
	[R32] = { "reg32 read", "", 4, WIN_FPGA, PHYS_LIMIT_32, false, false },
	[W32] = { "reg32 write", "", 4, WIN_FPGA, PHYS_LIMIT_32, true, false },
	[R64] = { "reg64 read", "", 4, 0, PHYS_LIMIT_64, false, false },
	[W64] = { "reg64 write", "", 4, 0, PHYS_LIMIT_64, true, false },
};

static void store(void *val, u32 width, u32 v)
{
	if (width == 1)
		*(u8 *)val = v;
	else if (width == 2)
		*(u16 *)val = v;
	else
		*(u32 *)val = v;
}

/*
 * The path of every accessor.  A physical register is mapped outside the
 * lock (mapping may sleep) and unmapped after the access; a window register
 * is looked up.  A read stores into *rval, at the op's width, only on
 * success.
 */
static int reg_access(enum reg_op_id which, u32 type, u32 id, u64 addr,
		      void *rval, u32 wval)
{
	const struct reg_op *op = &reg_ops[which];
	bool phys = op->phys_limit && type == BSP_DEV_PHYS;
	void __iomem *reg;
	enum window_result r;

	if (phys) {
		if (!phys_addr_ok(addr, op->phys_limit))
			return BSP_ERR_ARG;
		/*
		 * The kernel's own RAM is never a register: an uncached alias
		 * of it would read and overwrite live kernel data.
		 */
		if (region_intersects(addr, PHYS_MAP_LEN, IORESOURCE_SYSTEM_RAM,
				      IORES_DESC_NONE) != REGION_DISJOINT) {
			bsp_reg_err("bsp %s addr 0x%llx is system RAM!\r\n",
				    op->name, (unsigned long long)addr);
			return BSP_ERR_ARG;
		}
		reg = ioremap(addr, PHYS_MAP_LEN);
		if (!reg) {
			bsp_reg_err("bsp %s ccsr ioremap error!!\r\n",
				    op->name);
			return BSP_ERR_MAP;
		}
	} else {
		if (type >= 32 || !(op->windows & (1U << type))) {
			bsp_reg_err("bsp %s%s input err, uiDevType(%d)\r\n",
				    op->gap, op->name, type);
			return BSP_ERR_ARG;
		}
		/* only reg64 takes wider addresses, and it has no windows */
		r = window_lookup(type, id, (u32)addr, op->width, &reg);
		if (r == WINDOW_BAD && !op->quiet)
			bsp_reg_err("bsp %s input err, uiDevType(%d) uiDevId(0x%x)\r\n",
				    op->name, type, id);
		if (r != WINDOW_OK)
			return BSP_ERR_ARG;
	}
	if (op->write)
		locked_write(reg, op->width, wval);
	else
		store(rval, op->width, locked_read(reg, op->width));
	if (phys)
		iounmap(reg);
	return 0;
}

int bsp_reg8_read(u32 uiDevType, u32 uiDevId, u32 offset, u8 *val)
{
	return reg_access(R8, uiDevType, uiDevId, offset, val, 0);
}
EXPORT_SYMBOL(bsp_reg8_read);

int bsp_reg8_write(u32 uiDevType, u32 uiDevId, u32 offset, u8 val)
{
	return reg_access(W8, uiDevType, uiDevId, offset, NULL, val);
}
EXPORT_SYMBOL(bsp_reg8_write);

int bsp_reg16_read(u32 uiDevType, u32 uiDevId, u32 offset, u16 *val)
{
	return reg_access(R16, uiDevType, uiDevId, offset, val, 0);
}
EXPORT_SYMBOL(bsp_reg16_read);

int bsp_reg16_write(u32 uiDevType, u32 uiDevId, u32 offset, u16 val)
{
	return reg_access(W16, uiDevType, uiDevId, offset, NULL, val);
}
EXPORT_SYMBOL(bsp_reg16_write);

int bsp_reg32_read(u32 uiDevType, u32 uiDevId, u32 addr, u32 *val)
{
	return reg_access(R32, uiDevType, uiDevId, addr, val, 0);
}
EXPORT_SYMBOL(bsp_reg32_read);

int bsp_reg32_write(u32 uiDevType, u32 uiDevId, u32 addr, u32 val)
{
	return reg_access(W32, uiDevType, uiDevId, addr, NULL, val);
}
EXPORT_SYMBOL(bsp_reg32_write);

int bsp_reg64_read(u32 uiDevType, u32 uiDevId, u64 addr, u32 *val)
{
	return reg_access(R64, uiDevType, uiDevId, addr, val, 0);
}
EXPORT_SYMBOL(bsp_reg64_read);

int bsp_reg64_write(u32 uiDevType, u32 uiDevId, u64 addr, u32 val)
{
	return reg_access(W64, uiDevType, uiDevId, addr, NULL, val);
}
EXPORT_SYMBOL(bsp_reg64_write);
