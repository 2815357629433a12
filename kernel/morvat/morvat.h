/* SPDX-License-Identifier: GPL-2.0 */
/* morvat internals shared by its source files. */
#ifndef MORVAT_H
#define MORVAT_H

#include <linux/build_bug.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/spinlock.h>
#include <linux/stddef.h>
#include <linux/types.h>

#include "morvat_export.h"

/* Result codes of the module. */
#define BSP_ERR_ARG	(-15)	/* rejected argument or unsupported command */
#define BSP_ERR_MAP	(-19)	/* a mapping failed */
#define BSP_ERR_DMA	(-21)	/* DMA transfer not supported */
#define BSP_ERR_NOPCI	(-14)	/* PCI device not found */
#define BSP_ERR_NULL	(-4)	/* board readers: null pointer */
#define BSP_ERR_REMAP	(-7)	/* board readers: board id register unmappable */

#define TAG_VARDA	"drv_varda"
#define TAG_REG		"board_reg"
#define TAG_VESK	"VESK"
#define TAG_UTIL	"drv_bsp_util"

#define bsp_err(tag, fmt, ...) \
	printk(KERN_ERR "bsp_err: %s=> " fmt, tag, ##__VA_ARGS__)
/* The register accessors report at info level. */
#define bsp_reg_err(fmt, ...) \
	printk(KERN_INFO "bsp_err: %s=> " fmt, TAG_REG, ##__VA_ARGS__)
#define bsp_info(tag, level, fmt, ...) \
	printk(KERN_INFO "bsp_info: %s,level %d => " fmt, tag, level, \
	       ##__VA_ARGS__)

/* CPLD and FPGA register windows, from the device tree. */
#define BSP_LOGIC_MAX	6
struct board_logic_entry {
	s32 width;		/* stored only */
	u64 base;
	u64 size;
	void __iomem *mapped;	/* NULL while not mapped */
};

struct board_logic_list {
	s32 count;
	struct board_logic_entry entry[BSP_LOGIC_MAX];
};

/* The flash list, handed to user space as it is (136 bytes). */
#define BSP_FLASH_MAX	4
struct board_flash_entry {
	s32 mtd_num;
	u32 pad;
	u64 base;
	u64 size;
	u64 width;
};

struct board_flash_list {
	s32 count;
	u32 pad;
	struct board_flash_entry entry[BSP_FLASH_MAX];
};

static_assert(sizeof(struct board_flash_entry) == 32, "flash entry layout");
static_assert(offsetof(struct board_flash_entry, base) == 8, "flash base");
static_assert(offsetof(struct board_flash_entry, width) == 24, "flash width");
static_assert(offsetof(struct board_flash_list, entry) == 8, "flash entries");
static_assert(sizeof(struct board_flash_list) == 136, "flash list layout");

extern struct board_logic_list g_cpld_info_list;
extern struct board_logic_list g_fpga_info_list;
extern struct board_flash_list g_flash_info_list;
extern spinlock_t g_reg_lock;

/* Board identity and status (board_id.c). */
#define BOARD_CFG_ADDR		0xF601E090ULL
#define BOARD_MODE_ADDR		0xF601E094ULL
#define BOOT_MEDIA_ADDR		0xF601E088ULL

struct board_tbl_entry {
	u32 hw_id;
	char name[64];
	u32 is_ta_lpu;
	u32 is_tb;
};

static_assert(sizeof(struct board_tbl_entry) == 76, "board table row");

#define BOARD_TBL_ROWS	100
#define BOARD_ID_DEFAULT 0x5F3	/* its name stands for unknown ids */

extern const struct board_tbl_entry g_board_tbl[BOARD_TBL_ROWS];
extern u32 g_board_type_hw_id;

int board_type_get(u32 *id);
int get_board_mode(u32 *mode);
int get_board_startup_type(u32 *type);
int board_type_get_from_cs4(u32 *id);
int board_type_get_for_boardmode_one(u32 *id);
int board_type_get_from_boardcfg(u32 *id);
void board_type_get_from_cpld(void);
u32 bsp_get_board_type_is_ta_lpu(void);
u32 bsp_get_board_type_is_tb(void);
u32 bsp_get_board_type_is_tb_lpu(void);
u32 bsp_get_board_type_is_tb_sfu(void);
int get_boot_media_type(u32 *type);
int get_bkp_type(u32 *type);
int is_r8w6_support_uhpc(u16 *bit);
int is_t5q_support_uhpc(u16 *bit);

/* Module-internal forwards (exports.c). */
int bsp_dtap_read(u32 a, u32 b, u32 c, u32 d, u32 *val);
int bsp_dtap_write(u32 a, u32 b, u32 c, u32 d, u32 val);

/* PCI device recovery (pci_restore.c); kept for the product, no caller. */
struct pci_dev;
int pci_restore_bars(struct pci_dev *dev);
int pci_restore_device(struct pci_dev *dev);
int restore_pci_device(u32 vendor, u32 device, u32 location);

/* Character devices (hal_ioctl.c, chardev.c). */
long morvat_hal_ioctl(unsigned int cmd, void __user *arg);
long morvat_board_reg_ioctl(unsigned int cmd, void __user *arg);

/* I2C address encoding (i2c_seek.c). */
#define I2C_SEEK_IDS	16
#define I2C_CHANNELS	4
struct i2c_seek_table {
	u32 count;
	u32 dev_id[I2C_SEEK_IDS];
};

static_assert(sizeof(struct i2c_seek_table) == 68, "seek table layout");

extern struct i2c_seek_table g_bsp_i2c_seek_len1;
extern struct i2c_seek_table g_bsp_i2c_seek_len2;
extern struct i2c_seek_table g_bsp_i2c_seek_len3;
extern struct i2c_seek_table g_bsp_i2c_seek_len4;
extern u32 g_max_i2c_num;

int i2c_init(void);
void i2c_exit(void);
int init_i2c_seek_dts_info(void);
int i2c_dev_seek(u32 channel, u32 dev_id, u32 offset, u8 *buf, u32 *len);

/* Device-tree lists (dts_lists.c). */
int init_board_epld_dts_info(void);
int init_board_fpga_dts_info(void);
int board_flash_init(void);
int epld_init(void);
int fpga_init(void);
int logic_reg_init(void);
void logic_reg_clear(void);

/* Start-up and exit (startup.c, chardev.c). */
int morvat_init(void);
void morvat_exit(void);
int device_init(void);
void device_clean(void);
int board_reg_device_init(void);
void board_reg_device_clean(void);
int bsp_reg_init(void);
void bsp_reg_exit(void);
int bsp_pci_init(void);
void bsp_pci_exit(void);
void bsp_gpio_int_init(void);
int iof_irq_init(void);
void iof_irq_exit(void);
int bsp_util_init(void);
int bsp_util_exit(void);
int bsp_dmc_check(void);
int bsp_qos_check(void);
int bsp_sram_check0(void);
int bsp_sram_check1(void);
int bsp_cpu_core_check0(void);
int bsp_cpu_core_check1(void);
int bsp_fabric_check(void);

#endif
