// SPDX-License-Identifier: GPL-2.0
/*
 * Board identity from the board's registers, the board table queries and
 * the small board status readers.  Identity and status registers are read
 * through one-shot mappings, without g_reg_lock.
 */
#include <linux/io.h>
#include <linux/module.h>

#include <kbrakset.h>
#include <vintaro.h>

#include "morvat.h"

u32 g_board_type_hw_id;

#define BOARD_ID_ALIAS		0x6666	/* stands for 0xFBF */
#define BOARD_ID_ALIASED	0xFBF
// The 1024-byte EEPROM window covers both id bytes at offsets 0x260 and 0x262, which are read
// through one mapping in board_type_from_eeprom.
#define EEPROM_MAP_LEN		1024
#define EEPROM_ID_HI		0x260
#define EEPROM_ID_LO		0x262
#define BKP_TYPE_ADDR		0x220000000ULL
#define R8W6_UHPC_ADDR		0x21000013CULL
#define T5Q_UHPC_ADDR		0x23000000AULL

/* Startup type 1 has its own address map. */
static u64 eeprom_addr(u32 startup)
{
	return startup == 1 ? 0xEE000000ULL : 0x218000000ULL;
}

// Uses the same startup-type split as eeprom_addr; both the CS4 read and the EEPROM fallback map
// their window here.
static u64 cs4_addr(u32 startup)
{
	return startup == 1 ? 0xEE800000ULL : 0x220000000ULL;
}

// Only the alias value is replaced and every other id passes unchanged, e.g. 0x6666 gives 0xFBF
// and 0x1234 stays 0x1234.
static u32 unalias(u32 id)
{
	return id == BOARD_ID_ALIAS ? BOARD_ID_ALIASED : id;
}

/* One read of `width` bytes at the start of a fresh `len`-byte mapping. */
static int oneshot_read(u64 addr, u32 len, u32 width, u32 *val)
{
	// The mapping lives only for this one read. If the map fails, *val is left untouched and
	// BSP_ERR_MAP is returned.
	void __iomem *base = ioremap(addr, len);

	if (!base)
		return BSP_ERR_MAP;
	*val = width == 2 ? readw(base) : readl(base);
	// Orders the device read before the unmap that follows.
	rmb();
	iounmap(base);
	return 0;
}

// The mode is bits 5-6 of the register, so it is always 0-3; e.g. 0x40 gives 2. A map failure is
// returned as BSP_ERR_REMAP.
int get_board_mode(u32 *mode)
{
	u32 v;

	if (!mode)
		return -1;
	if (oneshot_read(BOARD_MODE_ADDR, 4, 4, &v))
		return BSP_ERR_REMAP;
	*mode = (v >> 5) & 3;
	return 0;
}

int get_board_startup_type(u32 *type)
{
	u32 v;

	if (!type)
		return -1;
	*type = dts_read_u32("board_startup_type", "type", &v) ? 0 : v;
	return 0;
}

// The 16-bit value at the start of the CS4 window, with the alias resolved. The startup-type
// status is not checked because that call only fails on null.
int board_type_get_from_cs4(u32 *id)
{
	u32 startup = 0;
	u32 v;

	get_board_startup_type(&startup);
	if (oneshot_read(cs4_addr(startup), 4, 2, &v)) {
		bsp_err(TAG_REG, "ioremap_nocache for board type failed !\r\n");
		return BSP_ERR_REMAP;
	}
	*id = unalias(v);
	printk(KERN_INFO "get board type from cs4, value is 0x%x!\n", *id);
	return 0;
}

int board_type_get_for_boardmode_one(u32 *id)
{
	u32 v = 0;

	// v stays 0 when the CS4 read fails, because oneshot_read does not write on failure; the
	// function returns the id itself, not a status.
	board_type_get_from_cs4(&v);
	printk(KERN_INFO "get board type for boardmode 1:0x%x\n", v);
	*id = v;
	return v;
}

int board_type_get_from_boardcfg(u32 *id)
{
	u32 v;

	if (oneshot_read(BOARD_CFG_ADDR, 4, 4, &v)) {
		bsp_err(TAG_REG, "ioremap_nocache for board type failed !\r\n");
		return BSP_ERR_REMAP;
	}
	*id = v & 0x7FF;
	return 0;
}

void board_type_get_from_cpld(void)
{
}

static int board_type_from_eeprom(u32 *id)
{
	void __iomem *base;
	u32 startup = 0;
	u16 hi, lo;
	u32 v;

	if (get_board_startup_type(&startup)) {
		bsp_err(TAG_REG, "get board startup type fail!\n");
		return -1;
	}
	base = ioremap(eeprom_addr(startup), EEPROM_MAP_LEN);
	if (!base) {
		bsp_err(TAG_REG, "bd_type_vir_addr is null!\n");
		return -1;
	}
	lo = readw(base + EEPROM_ID_LO);
	rmb();
	hi = readw(base + EEPROM_ID_HI);
	rmb();
	iounmap(base);
	// Only the low byte of each word counts: hi 0x12 and lo 0x34 give 0x1234.
	v = (hi & 0xff) * 256 + (lo & 0xff);
	bsp_err(TAG_REG, "get board_type from e2prom, the value is 0x%x!\n", v);
	// v is at most 0xFFFF, so this only rejects 0 and 0xFFFF, the empty and erased patterns that
	// fall through to the CS4 read.
	if (v >= 1 && v <= 0xFFFE) {
		*id = unalias(v);
		bsp_err(TAG_REG,
			"get board_type from eeprom(phy_bd_type reg), the value is 0x%x!\n",
			*id);
		return 0;
	}
	/* an empty or erased image: the CS4 device knows the id */
	if (oneshot_read(cs4_addr(startup), 16, 2, &v)) {
		bsp_err(TAG_REG, "board_type_addr is null!\n");
		return -1;
	}
	*id = unalias(v);
	bsp_err(TAG_REG, "get board_type from CS4, the value is 0x%x!\n", *id);
	return 0;
}

// The 2-bit mode selects the source: 1 is CS4, 0 is EEPROM with a CS4 fallback, 2 is the board
// configuration register, and 3 gives id 0. The result is nonzero only for a null id, a failed
// mode read or a failed EEPROM path.
int board_type_get(u32 *id)
{
	u32 mode, startup;

	if (!id)
		return -1;
	if (get_board_mode(&mode)) {
		bsp_err(TAG_REG, "get board mode failed !\r\n");
		return -1;
	}
	if (get_board_startup_type(&startup)) {
		bsp_err(TAG_REG, "get board startup type fail!\n");
		return -1;
	}
	switch (mode) {
	case 1:
		bsp_err(TAG_REG, "cs4, case !\r\n");
		// The status is ignored; a failed CS4 read leaves *id at 0.
		board_type_get_for_boardmode_one(id);
		return 0;
	case 0:
		bsp_err(TAG_REG, "eeprom, case !\r\n");
		if (board_type_from_eeprom(id)) {
			bsp_err(TAG_REG,
				"get board type hw id for boardmode 0 failed!\r\n");
			return -1;
		}
		return 0;
	case 2:
		bsp_err(TAG_REG, "boardcfg, case !\r\n");
		if (board_type_get_from_boardcfg(id)) {
			bsp_err(TAG_REG, "get boardtype from boardcfg, failed !\r\n");
			*id = 0;
		}
		return 0;
	default:
		*id = 0;
		return 0;
	}
}

u32 bsp_get_board_type(void)
{
	// Returns the cached id without touching hardware. It is 0 until something stores an id, since
	// it is a zero-initialised global.
	return g_board_type_hw_id;
}
EXPORT_SYMBOL(bsp_get_board_type);

// Linear search for the first row whose hw_id matches; returns NULL when none matches.
static const struct board_tbl_entry *board_row(u32 id)
{
	int i;

	for (i = 0; i < BOARD_TBL_ROWS; i++)
		if (g_board_tbl[i].hw_id == id)
			return &g_board_tbl[i];
	return NULL;
}

void bsp_get_board_type_name(char *buf, u32 size)
{
	const struct board_tbl_entry *row;

	if (!buf) {
		bsp_err(TAG_REG,
			"get board type name failed for input para is null!\r\n");
		return;
	}
	row = board_row(g_board_type_hw_id);
	// The default id must have a row, because the second lookup's result is dereferenced without a
	// check.
	if (!row)
		row = board_row(BOARD_ID_DEFAULT);
	if (sprintf_s(buf, size, "%s", row->name) == -1)
		bsp_err(TAG_REG, "bsp get board type:%s failed!\r\n", row->name);
}
EXPORT_SYMBOL(bsp_get_board_type_name);

u32 bsp_get_board_type_is_ta_lpu(void)
{
	const struct board_tbl_entry *row = board_row(g_board_type_hw_id);

	// An id with no table row reads as 0, and the same holds in bsp_get_board_type_is_tb.
	return row ? row->is_ta_lpu : 0;
}

u32 bsp_get_board_type_is_tb(void)
{
	const struct board_tbl_entry *row = board_row(g_board_type_hw_id);

	return row ? row->is_tb : 0;
}

// The LPU and SFU queries below both answer with the same is_tb flag.
u32 bsp_get_board_type_is_tb_lpu(void)
{
	return bsp_get_board_type_is_tb();
}

u32 bsp_get_board_type_is_tb_sfu(void)
{
	return bsp_get_board_type_is_tb();
}

int get_boot_media_type(u32 *type)
{
	int ret;

	if (!type)
		return BSP_ERR_NULL;
	ret = bsp_reg32_read(BSP_DEV_PHYS, 0, BOOT_MEDIA_ADDR, type);
	// Only the low 2 bits are kept, and they are kept even after a failed read; the accessor's
	// status is returned.
	if (ret)
		bsp_err(TAG_REG, " bsp reg get boot media fail\n");
	*type &= 3;
	return ret;
}

int get_bkp_type(u32 *type)
{
	u32 v;

	if (!type)
		return BSP_ERR_NULL;
	if (oneshot_read(BKP_TYPE_ADDR, 4, 4, &v)) {
		bsp_err(TAG_REG, "ioremap cs4 addr fail\n");
		return BSP_ERR_MAP;
	}
	*type = (v >> 3) & 7;
	return 0;
}

static int uhpc_bit(u64 addr, u16 mask, u16 *bit)
{
	u32 v;

	if (!bit)
		return BSP_ERR_NULL;
	if (oneshot_read(addr, 2, 2, &v)) {
		bsp_err(TAG_REG, "ioremap uhpc status addr fail\n");
		return BSP_ERR_MAP;
	}
	*bit = v & mask;
	return 0;
}

int is_r8w6_support_uhpc(u16 *bit)
{
	return uhpc_bit(R8W6_UHPC_ADDR, 0x10, bit);
}

int is_t5q_support_uhpc(u16 *bit)
{
	return uhpc_bit(T5Q_UHPC_ADDR, 0x2, bit);
}

int bsp_get_mpu_active_status(void)
{
	u16 v;

	if (bsp_reg16_read(BSP_DEV_FPGA, 0, 0x7E, &v))
		return -1;
	// 1 only with bit 0x40 set and bit 0x4 clear: 0x40 gives 1, 0x44 gives 0, and a failed read
	// gives -1.
	return (v & 0x40) && !(v & 0x4) ? 1 : 0;
}
EXPORT_SYMBOL(bsp_get_mpu_active_status);

/* Memory sizes from the board configuration register. */
static int read_board_cfg(void *out, u32 *cfg)
{
	int ret;

	if (!out) {
		bsp_err(TAG_UTIL, "input param error! \r\n");
		return BSP_ERR_ARG;
	}
	ret = bsp_reg32_read(BSP_DEV_PHYS, 0, BOARD_CFG_ADDR, cfg);
	if (ret)
		bsp_err(TAG_UTIL,
			"bsp_reg32_read BOARD_CFG_ADDR fail, iRet = 0x%x\r\n", ret);
	return ret;
}

int bsp_get_ddr_size(u32 *mb)
{
	static const u32 ddr_mb[] = { 1024, 2048, 4096, 4096, 8192, 16384, 32768 };
	u32 cfg, code;
	int ret = read_board_cfg(mb, &cfg);

	if (ret)
		return ret;
	// The code is bits 25-27. Codes 0-6 index the table, with 2 and 3 both giving 4096, while code
	// 7 falls back to 4096 and returns -1; e.g. code 4 gives 8192.
	code = (cfg >> 25) & 7;
	if (code >= ARRAY_SIZE(ddr_mb)) {
		bsp_err(TAG_UTIL,
			"ddr_size_cfg = 0x%x, unrecognized, set default: 4G \r\n",
			code);
		*mb = 4096;
		return -1;
	}
	*mb = ddr_mb[code];
	return 0;
}
EXPORT_SYMBOL(bsp_get_ddr_size);

int bsp_get_nandflash_size(u32 *size)
{
	u32 cfg;
	int ret = read_board_cfg(size, &cfg);

	if (ret)
		return ret;
	*size = ((cfg >> 30) & 3) * 512 * (((cfg >> 28) & 3) + 1);
	return 0;
}
EXPORT_SYMBOL(bsp_get_nandflash_size);

int bsp_get_norflash_size(u32 *size)
{
	if (!size) {
		bsp_err(TAG_UTIL, "input param error! \r\n");
		return BSP_ERR_ARG;
	}
	*size = 64;
	return 0;
}
EXPORT_SYMBOL(bsp_get_norflash_size);
