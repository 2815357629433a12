// SPDX-License-Identifier: GPL-2.0
/* Stand-in for the device-tree reader: properties of nodes found by name. */
#include <linux/errno.h>
#include <linux/module.h>
#include <linux/of.h>
#include <vintaro.h>

int dts_read_u32_array(const char *node, const char *prop, u32 *vals, u32 n)
{
	struct device_node *np = of_find_node_by_name(NULL, node);
	int ret;

	if (!np)
		return -ENODEV;
	ret = of_property_read_u32_array(np, prop, vals, n);
	of_node_put(np);
	return ret;
}
EXPORT_SYMBOL(dts_read_u32_array);

int dts_read_u32(const char *node, const char *prop, u32 *val)
{
	return dts_read_u32_array(node, prop, val, 1);
}
EXPORT_SYMBOL(dts_read_u32);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Device-tree readers (stand-in)");
