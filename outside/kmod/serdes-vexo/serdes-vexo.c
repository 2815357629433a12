// SPDX-License-Identifier: GPL-2.0
/* Stand-in for the SerDes module: every lane answers "no device". */
#include <linux/errno.h>
#include <linux/module.h>
#include <serdes_vexo.h>

// Expands to one exported function per lane operation listed by VEXO_SERDES_LANE_OPS; each ignores
// its arguments, leaves param untouched and returns -ENODEV.
#define VEXO_SERDES_STUB(op)					\
	int vexo_serdes_##op(u32 macro, u32 lane, void *param)	\
	{							\
		return -ENODEV;					\
	}							\
	EXPORT_SYMBOL(vexo_serdes_##op);
VEXO_SERDES_LANE_OPS(VEXO_SERDES_STUB)

int vexo_serdes_read_reg(u32 macro, u32 lane, u32 addr, u32 *val)
{
	*val = 0;
	// val is zeroed first, so a caller that ignores the error still reads 0.
	return -ENODEV;
}
EXPORT_SYMBOL(vexo_serdes_read_reg);

int vexo_serdes_write_reg(u32 macro, u32 lane, u32 addr, u32 val)
{
	return -ENODEV;
}
EXPORT_SYMBOL(vexo_serdes_write_reg);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("SerDes services (stand-in)");
