// SPDX-License-Identifier: GPL-2.0
/*
 * The CPLD, FPGA and flash lists from the device tree, and the mapping of
 * the CPLD and FPGA windows.
 */
#include <linux/io.h>
#include <linux/string.h>

#include <kbrakset.h>
#include <vintaro.h>

#include "morvat.h"

// Bounds the node name built from a resource prefix and an index, e.g. "cpld_resource0".
#define NAME_LEN	32

// Filled by board_flash_init and read by the /dev/board_reg flash-list command.
struct board_flash_list g_flash_info_list;

// One device-tree list: the parent node holding "num", the prefix of its per-entry nodes, and the
// entry limit that "num" may not pass.
struct list_desc {
	const char *node;
	const char *resource;
	const char *what;		/* "epld" or "fpga", for the log */
	u32 capacity;
	bool optional;			/* a missing node gives an empty list */
};

static const struct list_desc cpld_desc = {
	"board_cpld", "cpld_resource", "epld", BSP_LOGIC_MAX, false
};
// The FPGA list is the only optional one; a board without "board_fpga" gets an empty FPGA list
// instead of an error.
static const struct list_desc fpga_desc = {
	"board_fpga", "fpga_resource", "fpga", BSP_LOGIC_MAX, true
};
static const struct list_desc flash_desc = {
	"board_flash", "flash_resource", "flash", BSP_FLASH_MAX, false
};

/* 0 with the count, 1 for an optional list that is absent, -1 failure. */
static int read_count(const struct list_desc *d, u32 *count)
{
	if (dts_read_u32(d->node, "num", count)) {
		if (d->optional)
			return 1;
		bsp_err(TAG_REG, "dts_read_u32 %s num failed\n", d->node);
		return -1;
	}
	// Refusing a count above capacity keeps the loops from indexing past entry[].
	if (*count > d->capacity) {
		bsp_err(TAG_REG, "%s num %u is above %u\n", d->node, *count,
			d->capacity);
		return -1;
	}
	return 0;
}

/* One resource node: base and size (high word first), then its width. */
static int read_resource(const struct list_desc *d, u32 index, char *node,
			 u64 *base, u64 *size, u32 *width)
{
	u32 reg[4];

	if (sprintf_s(node, NAME_LEN, "%s%d", d->resource, index) == -1) {
		bsp_err(TAG_REG, "sprintf_s failed\n");
		return -1;
	}
	if (dts_read_u32_array(node, "reg_info", reg, 4)) {
		bsp_err(TAG_REG, "dts_read_u32_array %s reg_info failed\n", node);
		return -1;
	}
	*base = (u64)reg[0] << 32 | reg[1];
	*size = (u64)reg[2] << 32 | reg[3];
	if (dts_read_u32(node, "width", width)) {
		bsp_err(TAG_REG, "dts_read_u32 %s width failed\n", node);
		return -1;
	}
	return 0;
}

static int load_logic_list(const struct list_desc *d,
			   struct board_logic_list *list)
{
	char node[NAME_LEN];
	u32 count, i, width;
	int ret;

	// Zeroing first means an absent optional list ends with count 0 and every mapped pointer NULL.
	memset(list, 0, sizeof(*list));
	ret = read_count(d, &count);
	if (ret)
		return ret > 0 ? 0 : -1;
	list->count = count;
	for (i = 0; i < count; i++) {
		struct board_logic_entry *e = &list->entry[i];

		if (read_resource(d, i, node, &e->base, &e->size, &width))
			return -1;
		e->width = width;
	}
	return 0;
}

int init_board_epld_dts_info(void)
{
	return load_logic_list(&cpld_desc, &g_cpld_info_list);
}

int init_board_fpga_dts_info(void)
{
	return load_logic_list(&fpga_desc, &g_fpga_info_list);
}

int board_flash_init(void)
{
	const struct list_desc *d = &flash_desc;
	struct board_flash_list *list = &g_flash_info_list;
	char node[NAME_LEN];
	u32 count, i, width, mtd;

	memset(list, 0, sizeof(*list));
	if (read_count(d, &count))
		return -1;
	list->count = count;
	// Same walk as load_logic_list, but each flash node must also carry "mtd_num", and a missing
	// flash list is an error.
	for (i = 0; i < count; i++) {
		struct board_flash_entry *e = &list->entry[i];

		if (read_resource(d, i, node, &e->base, &e->size, &width))
			return -1;
		e->width = width;
		if (dts_read_u32(node, "mtd_num", &mtd)) {
			bsp_err(TAG_REG, "dts_read_u32 %s mtd_num failed\n", node);
			return -1;
		}
		e->mtd_num = mtd;
	}
	return 0;
}

static void unmap_list(struct board_logic_list *list)
{
	int i;

	// Walks every slot, not just count, and clears each pointer, so a repeated call only meets
	// NULLs.
	for (i = 0; i < BSP_LOGIC_MAX; i++) {
		if (list->entry[i].mapped)
			iounmap(list->entry[i].mapped);
		list->entry[i].mapped = NULL;
	}
}

/* All windows or none: a failure unmaps those mapped before it. */
static int map_list(const struct list_desc *d, struct board_logic_list *list)
{
	int i;

	// Each entry is mapped over its full device-tree size; count is also held to BSP_LOGIC_MAX
	// here.
	for (i = 0; i < list->count && i < BSP_LOGIC_MAX; i++) {
		struct board_logic_entry *e = &list->entry[i];

		e->mapped = ioremap(e->base, e->size);
		if (!e->mapped) {
			bsp_err(TAG_REG, "ioremap chip %d %s failed!\r\n", i,
				d->what);
			unmap_list(list);
			return BSP_ERR_MAP;
		}
	}
	return 0;
}

int epld_init(void)
{
	return map_list(&cpld_desc, &g_cpld_info_list);
}

int fpga_init(void)
{
	return map_list(&fpga_desc, &g_fpga_info_list);
}

int logic_reg_init(void)
{
	// The CPLD windows are mapped only if their list loaded; a failed CPLD list read is not itself
	// an error here.
	if (!init_board_epld_dts_info() && epld_init()) {
		bsp_err(TAG_REG, "init cpld failed!\r\n");
		return -1;
	}
	// A failed FPGA list read returns success with no FPGA mapping, while an absent FPGA list
	// reaches fpga_init with count 0, which maps nothing.
	if (init_board_fpga_dts_info())
		return 0;
	if (fpga_init()) {
		bsp_err(TAG_REG, "init fpga failed!\r\n");
		return -1;
	}
	return 0;
}

void logic_reg_clear(void)
{
	unmap_list(&g_cpld_info_list);
	unmap_list(&g_fpga_info_list);
}
