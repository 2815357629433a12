/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The driver reaches the board only through two call tables, the I/O
 * table and the board-function table; each slot may be empty and a thin
 * wrapper per slot checks it.  Beside them: the bus record that describes
 * the clock chip on the board, its operations, and the chip reset.
 */
#ifndef CLK_HAL_H
#define CLK_HAL_H

#include <linux/build_bug.h>
#include <linux/stddef.h>
#include <linux/types.h>

/* The board I/O module's unit of the local board and its logic devices. */
#define CLK_UNIT_LOCAL		0xFFFFFFFFu
#define CLK_LDEV_FPGA		1u
#define CLK_LDEV_CPLD		2u
#define CLK_REG_NONE		0xFFFFu	/* "no register" in a description */

/* The clock chip's PCI identity (board constants). */
#define CLK_CHIP_PCI_VENDOR_ID	0x1C3Au
#define CLK_CHIP_PCI_DEVICE_ID	0x6409u

#define CLK_BAR_MAX_SIZE	0x1000000u	/* 16 MiB */
#define CLK_PRESET_BAR		(1ULL << 63)

enum clk_access_type {
	CLK_ACCESS_PCIE = 0,
	CLK_ACCESS_SSPI = 2,
};

typedef struct {
	u8 domain;
	u8 bus;
	u8 device;
	u8 function;
} ClkPcieAddr;

typedef struct {
	u32 unit;
	u32 device;
	u32 lockReg;		/* CLK_REG_NONE: none */
	u32 level;		/* active level */
	u32 enReg0, enBit0, enReg1, enBit1;
	u32 rstReg0, rstBit0, rstReg1, rstBit1;
} ClkResetDesc;

typedef struct {
	u32 unit;
	u32 device;
	u32 regA, bitA, regB, bitB;
} ClkOscDesc;

typedef struct {
	u32 chip;
	u32 accessType;
	u32 vendorId;
	u32 deviceId;
	ClkPcieAddr pcie;
	u32 unused20;
	u64 presetBar;		/* bit 63: bits 0-62 the BAR, windowSize its size */
	union {
		void __iomem *windowVirt;
		u64 windowSlot;	/* keeps the layout on 32-bit builds */
	};
	u32 windowSize;
	u32 probeType;
	u32 i2cBus;
	u32 i2cAddr;
	u32 reserved;
	ClkResetDesc reset;
	ClkOscDesc osc;
	u32 unused132;
} ClkChipBusRecord;

static_assert(sizeof(ClkChipBusRecord) == 136, "bus record layout");
static_assert(offsetof(ClkChipBusRecord, presetBar) == 24, "bus record layout");
static_assert(offsetof(ClkChipBusRecord, windowSize) == 40, "bus record layout");
static_assert(offsetof(ClkChipBusRecord, reset) == 60, "bus record layout");
static_assert(offsetof(ClkChipBusRecord, osc) == 108, "bus record layout");

typedef struct {
	u32 count;
	ClkChipBusRecord *records;
} ClkChipBusMng;

extern ClkChipBusRecord g_clkChipBusIntfInfo[];
extern const u32 g_clkChipBusIntfInfoSize;
extern ClkChipBusMng g_stChipBusMngInfo;
extern u32 g_piceProbeErrFlag;

/* ---- the I/O table ---- */
typedef struct {
	int (*get_device_base_range)(void *a, void *b, void *c);
	int (*reg8_read)(u32 unit, u32 dev, u32 offset, u8 *out);
	int (*reg8_write)(u32 unit, u32 dev, u32 offset, u8 value);
	int (*reg16_read)(u32 unit, u32 dev, u32 offset, u16 *out);
	int (*reg16_write)(u32 unit, u32 dev, u32 offset, u16 value);
	int (*reg32_read)(u32 unit, u32 dev, u32 offset, u32 *out);
	int (*reg32_write)(u32 unit, u32 dev, u32 offset, u32 value);
	int (*i2c_read)(u32 bus, u32 addr, u32 reg, u8 *out, u32 len);
	int (*i2c_write)(u32 bus, u32 addr, u32 reg, const u8 *data, u32 len);
	int (*pcie_device_probe)(const ClkPcieAddr *addr, u32 vendor,
				 u32 device);
	int (*pcie_get_device_bar)(const ClkPcieAddr *addr, u32 bar,
				   u64 *base, u32 *size);
	int (*pcie_cfg_read32)(const ClkPcieAddr *addr, u32 reg, u32 *out);
	int (*pcie_cfg_write32)(const ClkPcieAddr *addr, u32 reg, u32 value);
	int (*spi_init)(u32 bus);
	int (*spi_read)(u32 chip, const u8 *cmd, u32 cmd_len, u8 *resp,
			u32 resp_len);
	int (*spi_write)(u32 chip, const u8 *frame, u32 len);
} ClkHalIoTable;

/* ---- the board-function table ---- */
typedef struct {
	int (*get_peer_online_status)(u32 arg);
	int (*get_self_slotid)(u32 arg);
	int (*msc_get_state)(u32 selector, u32 *state);
	int (*reset_chip)(u32 chip, const ClkResetDesc *desc);
	int (*msc_get_switch_en)(u32 arg);
	int (*get_chassic_info)(u32 arg);
	int (*get_board_type_item)(u32 *item);
	int (*get_rsvd_mem)(u32 a, u32 b, u32 c);
	int (*delay_time)(u32 flag, u32 ms);
	int (*get_dev_reset_mode)(u32 arg);
	int (*GetBrdOscInfo)(u32 chip, const ClkOscDesc *desc, u32 bits[2]);
	int (*get_mpu_hardtype)(u32 *hard_type);
	int (*set_sync_los_sel)(u32 a, u32 b);
	int (*set_pic_atom_gps_8k_sel)(u32 a, u32 b, u32 c, u32 d);
	int (*get_backplane_type)(u32 *type);
	int (*get_env)(const char *name, char *buf, u32 size);
} ClkHalFuncTable;

static_assert(sizeof(ClkHalIoTable) == 16 * sizeof(void *), "16 slots");
static_assert(sizeof(ClkHalFuncTable) == 16 * sizeof(void *), "16 slots");

extern ClkHalIoTable g_stClkHalIOIntf;
extern ClkHalFuncTable g_stClkHalFuncIntf;

int clk_hal_io_intf_reg(const ClkHalIoTable *table);
int clk_hal_func_intf_reg(const ClkHalFuncTable *table);
int clk_hal_init(void);
int clk_chip_hal_init(void);

/* I/O wrappers: -1 for an empty slot or a null pointer argument. */
int clk_hal_get_device_base_range(void *a, void *b, void *c);
int clk_hal_reg8_read(u32 unit, u32 dev, u32 offset, u8 *out);
int clk_hal_reg8_write(u32 unit, u32 dev, u32 offset, u32 value);
int clk_hal_reg16_read(u32 unit, u32 dev, u32 offset, u16 *out);
int clk_hal_reg16_write(u32 unit, u32 dev, u32 offset, u32 value);
int clk_hal_reg32_read(u32 unit, u32 dev, u32 offset, u32 *out);
int clk_hal_reg32_write(u32 unit, u32 dev, u32 offset, u32 value);
int clk_hal_i2c_read(u32 bus, u32 addr, u32 reg, u8 *out, u32 len);
int clk_hal_i2c_write(u32 bus, u32 addr, u32 reg, const u8 *data, u32 len);
int clk_hal_pcie_device_probe(const ClkPcieAddr *addr, u32 vendor,
			      u32 device);
int clk_hal_pcie_get_device_bar(const ClkPcieAddr *addr, u32 bar, u64 *base,
				u32 *size);
int clk_hal_pcie_cfg_read32(const ClkPcieAddr *addr, u32 reg, u32 *out);
int clk_hal_pcie_cfg_write32(const ClkPcieAddr *addr, u32 reg, u32 value);
int clk_hal_spi_init(u32 bus);
int clk_hal_spi_read(u32 chip, const u8 *cmd, u32 cmd_len, u8 *resp,
		     u32 resp_len);
int clk_hal_spi_write(u32 chip, const u8 *frame, u32 len);

/* Board-function wrappers: an empty slot gives the fixed result of its
 * slot (-1 for slots 0-4, 0 afterwards; slot 6 also writes 0xFFFF). */
int clk_hal_get_peer_online_status(u32 arg);
int clk_hal_get_self_slotid(u32 arg);
int clk_hal_msc_get_state(u32 selector, u32 *state);
int clk_hal_reset_chip(u32 chip, const ClkResetDesc *desc);
int clk_hal_msc_get_switch_en(u32 arg);
int clk_hal_get_chassic_info(u32 arg);
int clk_hal_get_board_type_item(u32 *item);
int clk_hal_get_rsvd_mem(u32 a, u32 b, u32 c);
int clk_hal_delay_time(u32 flag, u32 ms);
int clk_hal_get_dev_reset_mode(u32 arg);
int clk_hal_GetBrdOscInfo(u32 chip, const ClkOscDesc *desc, u32 bits[2]);
int clk_hal_get_mpu_hardtype(u32 *hard_type);
int clk_hal_set_sync_los_sel(u32 a, u32 b);
int clk_hal_set_pic_atom_gps_8k_sel(u32 a, u32 b, u32 c, u32 d);
int clk_hal_get_backplane_type(u32 *type);
int clk_hal_get_env(const char *name, char *buf, u32 size);

/* Forwards over the board I/O module that this board does not install. */
int clk_hal_iof_i2c_read(u32 bus, u32 addr, u32 reg, u8 *out, u32 len);
int clk_hal_iof_i2c_write(u32 bus, u32 addr, u32 reg, const u8 *data,
			  u32 len);
int clk_hal_spi_init_placeholder(u32 bus);
int clk_hal_spi_read_placeholder(u32 chip, const u8 *cmd, u32 cmd_len,
				 u8 *resp, u32 resp_len);
int clk_hal_spi_write_placeholder(u32 chip, const u8 *frame, u32 len);

int clk_hal_reg16_write_by_bit_v2(u32 unit, u32 dev, u32 reg, u32 bit,
				  u32 level);
int clk_hal_reset_chip_v2(u32 chip, const ClkResetDesc *desc);

/* ---- bus-record operations: 0 or -1, chip checked against the count ---- */
int clk_chip_bus_info_init(ClkChipBusRecord *records, u32 count);
int clk_bus_get_access_type(u32 chip, u32 *type);
int CLK_SetPcieProbeErrFlag(u32 chip, u32 flag);
int CLK_GetPcieProbeErrFlag(u32 chip);
int clk_pcie_device_probe(u32 chip);
int clk_pcie_get_device_bar(u32 chip, u64 *base, u32 *size);
int clk_pcie_set_device_bar_vir(u32 chip, void __iomem *addr, u32 size);
int clk_pcie_get_device_bar_vir(u32 chip, void __iomem **addr, u32 *size);
/* The chip's register over I2C (4 bytes): 0, or 0xFFFFFFFF (-1). */
u32 clk_i2c_read(u32 chip, u32 reg, u32 *out);
u32 clk_i2c_write(u32 chip, u32 reg, u32 value);

void clk_chip_reset(u32 chip);
void clk_chip_reset_on_krb21_chassis(u32 chip);
int clk_chip_cfg_pcie_mem_cpu5105(u32 chip, const ClkPcieAddr *addr);

#endif
