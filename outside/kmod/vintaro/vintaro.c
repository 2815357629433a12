// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for the device-tree reader: properties of nodes found by name.
 * The guest build (VINTARO_GUEST_TABLE) answers from a table of its own, for
 * machines whose kernel has no device tree.
 */
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/string.h>
#include <vintaro.h>

#ifdef VINTARO_GUEST_TABLE
#include <vintaro_guest.h>

// One property of one node; only the first n words of vals are its contents.
struct guest_prop {
	const char *node;
	const char *prop;
	u32 n;
	u32 vals[4];
};

// Expands to the n and vals of a four-word property: 0, base, 0, size, each cut to 32 bits.
#define REG_INFO(base, size) \
	4, { 0, (u32)(base), 0, (u32)(size) }

// Matched by exact node and property name, the first entry winning; a pair absent here reads as a
// missing property.
static const struct guest_prop guest_props[] = {
	{ "board_startup_type", "type", 1, { GUEST_STARTUP_TYPE } },
	{ "board_cpld", "num", 1, { 1 } },
	{ "cpld_resource0", "reg_info", REG_INFO(GUEST_CPLD_BASE, GUEST_CPLD_SIZE) },
	{ "cpld_resource0", "width", 1, { GUEST_CPLD_WIDTH } },
	{ "board_fpga", "num", 1, { 1 } },
	{ "fpga_resource0", "reg_info", REG_INFO(GUEST_FPGA_BASE, GUEST_FPGA_SIZE) },
	{ "fpga_resource0", "width", 1, { GUEST_FPGA_WIDTH } },
	{ "board_flash", "num", 1, { GUEST_FLASH_COUNT } },
	{ "flash_resource0", "reg_info", REG_INFO(GUEST_FLASH0_BASE, GUEST_FLASH0_SIZE) },
	{ "flash_resource0", "width", 1, { GUEST_FLASH0_WIDTH } },
	{ "flash_resource0", "mtd_num", 1, { GUEST_FLASH0_MTD } },
	{ "flash_resource1", "reg_info", REG_INFO(GUEST_FLASH1_BASE, GUEST_FLASH1_SIZE) },
	{ "flash_resource1", "width", 1, { GUEST_FLASH1_WIDTH } },
	{ "flash_resource1", "mtd_num", 1, { GUEST_FLASH1_MTD } },
	{ "i2c_dev_seek", "num", 1, { GUEST_I2C_CHANNELS } },
	{ "i2c_dev_seek1", "dev_num", 1, { 1 } },
	{ "i2c_dev_seek1", "dev_id0", 1, { 0x50 } },
	{ "i2c_dev_seek2", "dev_num", 1, { 1 } },
	{ "i2c_dev_seek2", "dev_id0", 1, { 0x51 } },
};

int dts_read_u32_array(const char *node, const char *prop, u32 *vals, u32 n)
{
	const struct guest_prop *p;

	for (p = guest_props; p < guest_props + ARRAY_SIZE(guest_props); p++) {
		if (strcmp(p->node, node) || strcmp(p->prop, prop))
			continue;
		/* as the device-tree reader: the property must hold n words */
		if (n > p->n)
			return -EOVERFLOW;
		// Asking for fewer words than stored copies only the first n: reading reg_info with n 2
		// gives 0 and the base.
		memcpy(vals, p->vals, n * sizeof(*vals));
		return 0;
	}
	// -EINVAL for an unknown pair, the code the device-tree reader gives for a missing property.
	return -EINVAL;
}
#else
int dts_read_u32_array(const char *node, const char *prop, u32 *vals, u32 n)
{
	// Searches the whole tree by node name and takes a reference on the node found, which
	// of_node_put drops once the values are read.
	struct device_node *np = of_find_node_by_name(NULL, node);
	int ret;

	if (!np)
		return -ENODEV;
	// -EINVAL for a missing property, -EOVERFLOW when it holds fewer than n words.
	ret = of_property_read_u32_array(np, prop, vals, n);
	of_node_put(np);
	return ret;
}
#endif
EXPORT_SYMBOL(dts_read_u32_array);

int dts_read_u32(const char *node, const char *prop, u32 *val)
{
	// One word through the array call, so both builds answer alike.
	return dts_read_u32_array(node, prop, val, 1);
}
EXPORT_SYMBOL(dts_read_u32);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Device-tree readers (stand-in)");
