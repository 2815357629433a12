// SPDX-License-Identifier: GPL-2.0
/*
 * The two HAL call tables with their wrappers, their implementations over
 * the board I/O module, the bus record of the clock chip and its
 * operations.
 */
#include <linux/delay.h>
#include <linux/kernel.h>
#include <linux/string.h>
#include <ferrox.h>

#include "clk_board_diff.h"
#include "clk_drv_log.h"
#include "clk_hal.h"

// Holds the two call tables through which the driver reaches board I/O and board functions, chip
// 0's bus record, and the chip operations built on them. clk_hal_init fills local tables with
// implementations over the board I/O module and copies them in. Each clk_hal wrapper checks its
// slot and pointers before calling through. Chip operations find the record by index through
// g_stChipBusMngInfo and use its PCIe address, I2C address or reset descriptor. A reset toggles
// CPLD bits with 20 ms waits, or on krb21 chassis writes whole registers.
ClkHalIoTable g_stClkHalIOIntf;
ClkHalFuncTable g_stClkHalFuncIntf;

// Members not named, among them probeType and presetBar, start at zero, so probing uses only the
// device address and the BAR is read from the device.
ClkChipBusRecord g_clkChipBusIntfInfo[] = {
	{
		.chip = 0,
		.accessType = CLK_ACCESS_PCIE,
		.vendorId = CLK_CHIP_PCI_VENDOR_ID,
		.deviceId = CLK_CHIP_PCI_DEVICE_ID,
		.pcie = { .domain = 1, .bus = 2, .device = 0, .function = 0 },
		.i2cBus = 0x1D,
		.i2cAddr = 0x70,
		.reserved = 0xFFFFFFFF,
		.reset = {
			.unit = 0, .device = CLK_LDEV_CPLD,
			.lockReg = CLK_REG_NONE, .level = 0,
			.enReg0 = 0xD2, .enBit0 = 0,
			.enReg1 = 0xD2, .enBit1 = 1,
			.rstReg0 = 0xD0, .rstBit0 = 0,
			.rstReg1 = 0xD0, .rstBit1 = 1,
		},
	},
};
const u32 g_clkChipBusIntfInfoSize = ARRAY_SIZE(g_clkChipBusIntfInfo);

// The table bus_record indexes; any chip number at or past count is refused.
ClkChipBusMng g_stChipBusMngInfo = {
	ARRAY_SIZE(g_clkChipBusIntfInfo), g_clkChipBusIntfInfo
};
// One flag for all chips; the chip number is only range-checked.
u32 g_piceProbeErrFlag;

/* Waits of the reset steps. */
#define CLK_BIT_WRITE_WAIT_MS	20
#define CLK_AFTER_RESET_WAIT_MS	20

int clk_hal_io_intf_reg(const ClkHalIoTable *table)
{
	if (!table)
		return -1;
	// Copied by value, so the caller may pass a local table; slots left NULL make their wrappers
	// fail or fall back.
	g_stClkHalIOIntf = *table;
	return 0;
}

int clk_hal_func_intf_reg(const ClkHalFuncTable *table)
{
	if (!table)
		return -1;
	g_stClkHalFuncIntf = *table;
	return 0;
}

/* ---- I/O wrappers ---- */
int clk_hal_get_device_base_range(void *a, void *b, void *c)
{
	// Every I/O wrapper returns -1 without calling when its slot is empty or a needed pointer is
	// NULL; otherwise it returns the hook's own code.
	if (!g_stClkHalIOIntf.get_device_base_range || !a || !b || !c)
		return -1;
	return g_stClkHalIOIntf.get_device_base_range(a, b, c);
}

int clk_hal_reg8_read(u32 unit, u32 dev, u32 offset, u8 *out)
{
	if (!g_stClkHalIOIntf.reg8_read || !out)
		return -1;
	return g_stClkHalIOIntf.reg8_read(unit, dev, offset, out);
}

int clk_hal_reg8_write(u32 unit, u32 dev, u32 offset, u32 value)
{
	if (!g_stClkHalIOIntf.reg8_write)
		return -1;
	// Truncated to 8 bits: 0x1A5 writes 0xA5.
	return g_stClkHalIOIntf.reg8_write(unit, dev, offset, (u8)value);
}

int clk_hal_reg16_read(u32 unit, u32 dev, u32 offset, u16 *out)
{
	if (!g_stClkHalIOIntf.reg16_read || !out)
		return -1;
	return g_stClkHalIOIntf.reg16_read(unit, dev, offset, out);
}

int clk_hal_reg16_write(u32 unit, u32 dev, u32 offset, u32 value)
{
	if (!g_stClkHalIOIntf.reg16_write)
		return -1;
	return g_stClkHalIOIntf.reg16_write(unit, dev, offset, (u16)value);
}

int clk_hal_reg32_read(u32 unit, u32 dev, u32 offset, u32 *out)
{
	if (!g_stClkHalIOIntf.reg32_read || !out)
		return -1;
	return g_stClkHalIOIntf.reg32_read(unit, dev, offset, out);
}

int clk_hal_reg32_write(u32 unit, u32 dev, u32 offset, u32 value)
{
	if (!g_stClkHalIOIntf.reg32_write)
		return -1;
	return g_stClkHalIOIntf.reg32_write(unit, dev, offset, value);
}

int clk_hal_i2c_read(u32 bus, u32 addr, u32 reg, u8 *out, u32 len)
{
	if (!g_stClkHalIOIntf.i2c_read || !out)
		return -1;
	return g_stClkHalIOIntf.i2c_read(bus, addr, reg, out, len);
}

int clk_hal_i2c_write(u32 bus, u32 addr, u32 reg, const u8 *data, u32 len)
{
	if (!g_stClkHalIOIntf.i2c_write || !data)
		return -1;
	return g_stClkHalIOIntf.i2c_write(bus, addr, reg, data, len);
}

int clk_hal_pcie_device_probe(const ClkPcieAddr *addr, u32 vendor,
			      u32 device)
{
	if (!g_stClkHalIOIntf.pcie_device_probe || !addr)
		return -1;
	return g_stClkHalIOIntf.pcie_device_probe(addr, vendor, device);
}

int clk_hal_pcie_get_device_bar(const ClkPcieAddr *addr, u32 bar, u64 *base,
				u32 *size)
{
	if (!g_stClkHalIOIntf.pcie_get_device_bar || !addr || !base || !size)
		return -1;
	return g_stClkHalIOIntf.pcie_get_device_bar(addr, bar, base, size);
}

int clk_hal_pcie_cfg_read32(const ClkPcieAddr *addr, u32 reg, u32 *out)
{
	if (!g_stClkHalIOIntf.pcie_cfg_read32 || !addr || !out)
		return -1;
	return g_stClkHalIOIntf.pcie_cfg_read32(addr, reg, out);
}

int clk_hal_pcie_cfg_write32(const ClkPcieAddr *addr, u32 reg, u32 value)
{
	if (!g_stClkHalIOIntf.pcie_cfg_write32 || !addr)
		return -1;
	return g_stClkHalIOIntf.pcie_cfg_write32(addr, reg, value);
}

int clk_hal_spi_init(u32 bus)
{
	if (!g_stClkHalIOIntf.spi_init)
		return -1;
	return g_stClkHalIOIntf.spi_init(bus);
}

int clk_hal_spi_read(u32 chip, const u8 *cmd, u32 cmd_len, u8 *resp,
		     u32 resp_len)
{
	if (!g_stClkHalIOIntf.spi_read || !cmd || !resp)
		return -1;
	return g_stClkHalIOIntf.spi_read(chip, cmd, cmd_len, resp, resp_len);
}

int clk_hal_spi_write(u32 chip, const u8 *frame, u32 len)
{
	if (!g_stClkHalIOIntf.spi_write || !frame)
		return -1;
	return g_stClkHalIOIntf.spi_write(chip, frame, len);
}

/* ---- board-function wrappers ---- */
int clk_hal_get_peer_online_status(u32 arg)
{
	// With an empty slot, peer status, slot id, MSC state, switch enable and board type return -1,
	// while the remaining board functions return 0.
	return g_stClkHalFuncIntf.get_peer_online_status ?
	       g_stClkHalFuncIntf.get_peer_online_status(arg) : -1;
}

int clk_hal_get_self_slotid(u32 arg)
{
	return g_stClkHalFuncIntf.get_self_slotid ?
	       g_stClkHalFuncIntf.get_self_slotid(arg) : -1;
}

int clk_hal_msc_get_state(u32 selector, u32 *state)
{
	if (!g_stClkHalFuncIntf.msc_get_state || !state)
		return -1;
	return g_stClkHalFuncIntf.msc_get_state(selector, state);
}

int clk_hal_reset_chip(u32 chip, const ClkResetDesc *desc)
{
	if (!g_stClkHalFuncIntf.reset_chip || !desc)
		return -1;
	return g_stClkHalFuncIntf.reset_chip(chip, desc);
}

int clk_hal_msc_get_switch_en(u32 arg)
{
	return g_stClkHalFuncIntf.msc_get_switch_en ?
	       g_stClkHalFuncIntf.msc_get_switch_en(arg) : -1;
}

int clk_hal_get_chassic_info(u32 arg)
{
	return g_stClkHalFuncIntf.get_chassic_info ?
	       g_stClkHalFuncIntf.get_chassic_info(arg) : 0;
}

int clk_hal_get_board_type_item(u32 *item)
{
	if (!item)
		return -1;
	// Without a hook the caller still gets a defined item, 0xFFFF, along with -1.
	if (!g_stClkHalFuncIntf.get_board_type_item) {
		*item = 0xFFFF;
		return -1;
	}
	return g_stClkHalFuncIntf.get_board_type_item(item);
}

int clk_hal_get_rsvd_mem(u32 a, u32 b, u32 c)
{
	return g_stClkHalFuncIntf.get_rsvd_mem ?
	       g_stClkHalFuncIntf.get_rsvd_mem(a, b, c) : 0;
}

int clk_hal_delay_time(u32 flag, u32 ms)
{
	return g_stClkHalFuncIntf.delay_time ?
	       g_stClkHalFuncIntf.delay_time(flag, ms) : 0;
}

int clk_hal_get_dev_reset_mode(u32 arg)
{
	return g_stClkHalFuncIntf.get_dev_reset_mode ?
	       g_stClkHalFuncIntf.get_dev_reset_mode(arg) : 0;
}

int clk_hal_GetBrdOscInfo(u32 chip, const ClkOscDesc *desc, u32 bits[2])
{
	// An empty slot reports success and leaves bits unwritten.
	return g_stClkHalFuncIntf.GetBrdOscInfo ?
	       g_stClkHalFuncIntf.GetBrdOscInfo(chip, desc, bits) : 0;
}

int clk_hal_get_mpu_hardtype(u32 *hard_type)
{
	return g_stClkHalFuncIntf.get_mpu_hardtype ?
	       g_stClkHalFuncIntf.get_mpu_hardtype(hard_type) : 0;
}

int clk_hal_set_sync_los_sel(u32 a, u32 b)
{
	return g_stClkHalFuncIntf.set_sync_los_sel ?
	       g_stClkHalFuncIntf.set_sync_los_sel(a, b) : 0;
}

int clk_hal_set_pic_atom_gps_8k_sel(u32 a, u32 b, u32 c, u32 d)
{
	return g_stClkHalFuncIntf.set_pic_atom_gps_8k_sel ?
	       g_stClkHalFuncIntf.set_pic_atom_gps_8k_sel(a, b, c, d) : 0;
}

int clk_hal_get_backplane_type(u32 *type)
{
	return g_stClkHalFuncIntf.get_backplane_type ?
	       g_stClkHalFuncIntf.get_backplane_type(type) : 0;
}

int clk_hal_get_env(const char *name, char *buf, u32 size)
{
	return g_stClkHalFuncIntf.get_env ?
	       g_stClkHalFuncIntf.get_env(name, buf, size) : 0;
}

/* ---- implementations over the board I/O module ---- */
static int iof_reg8_read_impl(u32 unit, u32 dev, u32 offset, u8 *out)
{
	return out ? iof_reg8_read(unit, dev, offset, out) : -1;
}

static int iof_reg16_read_impl(u32 unit, u32 dev, u32 offset, u16 *out)
{
	return out ? iof_reg16_read(unit, dev, offset, out) : -1;
}

static int iof_reg32_read_impl(u32 unit, u32 dev, u32 offset, u32 *out)
{
	return out ? iof_reg32_read(unit, dev, offset, out) : -1;
}

static int iof_i2c_read_impl(u32 bus, u32 addr, u32 reg, u8 *out, u32 len)
{
	u8 option[16] = { 0 };

	if (!out)
		return -1;
	return iof_i2c_read_ex(bus, addr, reg, out, len, option);
}

static int iof_i2c_write_impl(u32 bus, u32 addr, u32 reg, const u8 *data,
			      u32 len)
{
	u8 option[16] = { 0 };

	return iof_i2c_write_ex(bus, addr, reg, data, len, option);
}

static u32 devfn(const ClkPcieAddr *a)
{
	// Device number in bits 3-7 and function in bits 0-2; device 3, function 2 gives 0x1A.
	return ((u32)a->device << 3 | (a->function & 7)) & 0xFF;
}

static int iof_pcie_probe_impl(const ClkPcieAddr *addr, u32 vendor,
			       u32 device)
{
	if (!addr)
		return -1;
	/* the probe's address carries no bus number */
	return iof_pci_device_probe(vendor, device,
				    (u32)addr->domain << 16 | devfn(addr));
}

static int iof_pcie_bar_impl(const ClkPcieAddr *addr, u32 bar, u64 *base,
			     u32 *size)
{
	if (!addr || !base || !size)
		return -1;
	// For the record's domain 1, bus 2, device 0 and function 0, this gives 0x10200, while the
	// probe's address is 0x10000.
	return iof_pci_device_get_bar((u32)addr->domain << 16 |
				      (u32)addr->bus << 8 | devfn(addr),
				      bar, base, size);
}

static int iof_pcie_cfg_read_impl(const ClkPcieAddr *addr, u32 reg, u32 *out)
{
	if (!addr || !out)
		return -1;
	// Config access packs domain and bus as domain << 8 | bus, which is 0x102 for the record, and
	// passes device and function separately.
	return iof_pci_config_read((u32)addr->domain << 8 | addr->bus,
				   addr->device, addr->function, reg, out);
}

static int iof_pcie_cfg_write_impl(const ClkPcieAddr *addr, u32 reg,
				   u32 value)
{
	if (!addr)
		return -1;
	return iof_pci_config_write((u32)addr->domain << 8 | addr->bus,
				    addr->device, addr->function, reg, value);
}

static int delay_time_impl(u32 flag, u32 ms)
{
	u32 i;

	// Only flag 0 waits, one busy millisecond at a time; any other flag returns at once.
	if (flag == 0)
		for (i = 0; i < ms; i++)
			mdelay(1);
	return 0;
}

static int osc_info_impl(u32 chip, const ClkOscDesc *desc, u32 bits[2])
{
	u16 v;
	int rc;

	if (!desc || !bits)
		return -1;
	// Each of two 16-bit registers yields one bit. A failed second read returns with bits[0]
	// already written.
	rc = iof_reg16_read(desc->unit, desc->device, desc->regA, &v);
	if (rc)
		return rc;
	bits[0] = (v >> desc->bitA) & 1;
	rc = iof_reg16_read(desc->unit, desc->device, desc->regB, &v);
	if (rc)
		return rc;
	bits[1] = (v >> desc->bitB) & 1;
	return 0;
}

static int mpu_hardtype_impl(u32 *hard_type)
{
	// Adds the low 16 bits of the board type to 0x90000000, so board type 0x12345 gives
	// 0x90002345.
	if (!hard_type)
		return -1;
	*hard_type = 0x90000000u + (iof_get_board_type() & 0xFFFF);
	return 0;
}

static int backplane_type_impl(u32 *type)
{
	// Reports success without writing type.
	return 0;
}

int clk_hal_iof_i2c_read(u32 bus, u32 addr, u32 reg, u8 *out, u32 len)
{
	return out ? iof_i2c_read(bus, addr, reg, out, len) : -1;
}

int clk_hal_iof_i2c_write(u32 bus, u32 addr, u32 reg, const u8 *data,
			  u32 len)
{
	return iof_i2c_write(bus, addr, reg, data, len);
}

int clk_hal_spi_init_placeholder(u32 bus)
{
	return 0;
}

int clk_hal_spi_read_placeholder(u32 chip, const u8 *cmd, u32 cmd_len,
				 u8 *resp, u32 resp_len)
{
	return cmd && resp ? 0 : -1;
}

int clk_hal_spi_write_placeholder(u32 chip, const u8 *frame, u32 len)
{
	return frame ? 0 : -1;
}

int clk_hal_init(void)
{
	ClkHalIoTable io = { 0 };
	ClkHalFuncTable fn = { 0 };

	io.reg8_read = iof_reg8_read_impl;
	io.reg8_write = iof_reg8_write;
	io.reg16_read = iof_reg16_read_impl;
	io.reg16_write = iof_reg16_write;
	io.reg32_read = iof_reg32_read_impl;
	io.reg32_write = iof_reg32_write;
	io.i2c_read = iof_i2c_read_impl;
	io.i2c_write = iof_i2c_write_impl;
	io.pcie_device_probe = iof_pcie_probe_impl;
	io.pcie_get_device_bar = iof_pcie_bar_impl;
	io.pcie_cfg_read32 = iof_pcie_cfg_read_impl;
	io.pcie_cfg_write32 = iof_pcie_cfg_write_impl;

	fn.reset_chip = clk_hal_reset_chip_v2;
	fn.delay_time = delay_time_impl;
	fn.GetBrdOscInfo = osc_info_impl;
	fn.get_mpu_hardtype = mpu_hardtype_impl;
	fn.get_backplane_type = backplane_type_impl;

	// Both registrations fail only on a NULL table, so this returns 0. Slots not filled here, such
	// as SPI and peer status, stay NULL.
	return clk_hal_io_intf_reg(&io) | clk_hal_func_intf_reg(&fn);
}

int clk_chip_hal_init(void)
{
	return clk_hal_init();
}

/* ---- bit write and hardware reset ---- */
int clk_hal_reg16_write_by_bit_v2(u32 unit, u32 dev, u32 reg, u32 bit,
				  u32 level)
{
	u16 v;
	int rc;

	// A register of CLK_REG_NONE counts as success without access, so a descriptor can leave steps
	// out.
	if (reg == CLK_REG_NONE)
		return 0;
	rc = clk_hal_reg16_read(unit, dev, reg, &v);
	if (rc)
		return rc;
	// Read-modify-write of one bit: level 1 sets it and any other value clears it. For example,
	// 0x0004 with bit 1 set becomes 0x0006. Each successful write is followed by a 20 ms sleep.
	if (level == 1)
		v |= (u16)(1u << bit);
	else
		v &= (u16)~(1u << bit);
	rc = clk_hal_reg16_write(unit, dev, reg, v);
	if (rc)
		return rc;
	msleep(CLK_BIT_WRITE_WAIT_MS);
	return 0;
}

int clk_hal_reset_chip_v2(u32 chip, const ClkResetDesc *d)
{
	u32 on, off;
	int rc;

	if (!d)
		return -1;
	// level is the asserting level, and off is its opposite. For the record's level 0, bits are
	// cleared to assert and set to release.
	on = d->level;
	off = on ? 0 : 1;
	// When there is a lock register, 0x5A is written before any bit changes and 0 after the last
	// one.
	if (d->lockReg != CLK_REG_NONE) {
		rc = clk_hal_reg16_write(d->unit, d->device, d->lockReg, 0x5A);
		if (rc)
			return rc;
	}
	// Enables 0 and 1 are asserted, resets 0 and 1 are each pulsed, then the enables are released
	// in reverse order. With all eight registers present, the sleeps alone take 160 ms.
	rc = clk_hal_reg16_write_by_bit_v2(d->unit, d->device, d->enReg0,
					   d->enBit0, on);
	if (rc)
		return rc;
	rc = clk_hal_reg16_write_by_bit_v2(d->unit, d->device, d->enReg1,
					   d->enBit1, on);
	if (rc)
		return rc;
	/* a reset pulse is always ended, even when its start failed */
	rc = clk_hal_reg16_write_by_bit_v2(d->unit, d->device, d->rstReg0,
					   d->rstBit0, on);
	rc |= clk_hal_reg16_write_by_bit_v2(d->unit, d->device, d->rstReg0,
					    d->rstBit0, off);
	if (rc)
		return rc;
	rc = clk_hal_reg16_write_by_bit_v2(d->unit, d->device, d->rstReg1,
					   d->rstBit1, on);
	rc |= clk_hal_reg16_write_by_bit_v2(d->unit, d->device, d->rstReg1,
					    d->rstBit1, off);
	if (rc)
		return rc;
	rc = clk_hal_reg16_write_by_bit_v2(d->unit, d->device, d->enReg1,
					   d->enBit1, off);
	if (rc)
		return rc;
	rc = clk_hal_reg16_write_by_bit_v2(d->unit, d->device, d->enReg0,
					   d->enBit0, off);
	if (rc)
		return rc;
	if (d->lockReg != CLK_REG_NONE)
		rc = clk_hal_reg16_write(d->unit, d->device, d->lockReg, 0);
	return rc;
}

/* ---- bus records ---- */
static ClkChipBusRecord *bus_record(u32 chip)
{
	// NULL when there is no record table or the chip is at or past count.
	if (!g_stChipBusMngInfo.records || chip >= g_stChipBusMngInfo.count)
		return NULL;
	return &g_stChipBusMngInfo.records[chip];
}

int clk_chip_bus_info_init(ClkChipBusRecord *records, u32 count)
{
	// An empty table is refused, so count stays at least 1.
	if (!records || count == 0)
		return -1;
	g_stChipBusMngInfo.records = records;
	g_stChipBusMngInfo.count = count;
	return 0;
}

int clk_bus_get_access_type(u32 chip, u32 *type)
{
	ClkChipBusRecord *r = bus_record(chip);

	if (!r || !type)
		return -1;
	*type = r->accessType;
	return 0;
}

int CLK_SetPcieProbeErrFlag(u32 chip, u32 flag)
{
	if (!bus_record(chip))
		return -1;
	g_piceProbeErrFlag = flag;
	return 0;
}

int CLK_GetPcieProbeErrFlag(u32 chip)
{
	if (!bus_record(chip))
		return -1;
	return (int)g_piceProbeErrFlag;
}

int clk_pcie_device_probe(u32 chip)
{
	ClkChipBusRecord *r = bus_record(chip);
	ClkPcieAddr root;
	int rc;

	if (!r)
		return -1;
	// The root address keeps the domain and function but uses bus 0, device 0.
	root = (ClkPcieAddr){ r->pcie.domain, 0, 0, r->pcie.function };
	// probeType 1 probes the root and then the device, stopping at the first failure. 2 probes
	// only the root, and any other value only the device.
	switch (r->probeType) {
	case 1:
		rc = clk_hal_pcie_device_probe(&root, r->vendorId, r->deviceId);
		if (rc)
			return rc;
		return clk_hal_pcie_device_probe(&r->pcie, r->vendorId,
						 r->deviceId);
	case 2:
		return clk_hal_pcie_device_probe(&root, r->vendorId,
						 r->deviceId);
	default:
		return clk_hal_pcie_device_probe(&r->pcie, r->vendorId,
						 r->deviceId);
	}
}

int clk_pcie_get_device_bar(u32 chip, u64 *base, u32 *size)
{
	ClkChipBusRecord *r = bus_record(chip);
	int rc;

	if (!r || !base || !size)
		return -1;
	// A BAR marked with CLK_PRESET_BAR is used without asking the device: its address without the
	// marker, and the size last stored by clk_pcie_set_device_bar_vir.
	if (r->presetBar & CLK_PRESET_BAR) {
		*base = r->presetBar & ~CLK_PRESET_BAR;
		*size = r->windowSize;
		return 0;
	}
	// Otherwise BAR 0 is read from the device and its size is capped at CLK_BAR_MAX_SIZE.
	rc = clk_hal_pcie_get_device_bar(&r->pcie, 0, base, size);
	if (rc)
		return rc;
	if (*size > CLK_BAR_MAX_SIZE)
		*size = CLK_BAR_MAX_SIZE;
	return 0;
}

int clk_pcie_set_device_bar_vir(u32 chip, void __iomem *addr, u32 size)
{
	ClkChipBusRecord *r = bus_record(chip);

	if (!r || !addr || size == 0)
		return -1;
	// The stored size is also what a preset BAR reports.
	r->windowVirt = addr;
	r->windowSize = size;
	return 0;
}

int clk_pcie_get_device_bar_vir(u32 chip, void __iomem **addr, u32 *size)
{
	ClkChipBusRecord *r = bus_record(chip);

	if (!r || !addr || !size)
		return -1;
	*addr = r->windowVirt;
	*size = r->windowSize;
	// The outputs are written even on failure; -1 means no mapping or no size is stored.
	return r->windowVirt && r->windowSize ? 0 : -1;
}

u32 clk_i2c_read(u32 chip, u32 reg, u32 *out)
{
	ClkChipBusRecord *r = bus_record(chip);

	if (!r || !out)
		return (u32)-1;
	// The four bytes received fill the u32 in memory order; any HAL failure becomes (u32)-1.
	return clk_hal_i2c_read(r->i2cBus, r->i2cAddr, reg, (u8 *)out, 4) ?
	       (u32)-1 : 0;
}

u32 clk_i2c_write(u32 chip, u32 reg, u32 value)
{
	ClkChipBusRecord *r = bus_record(chip);

	if (!r)
		return (u32)-1;
	// Sends the u32's four bytes in memory order.
	return clk_hal_i2c_write(r->i2cBus, r->i2cAddr, reg, (const u8 *)&value,
				 4) ? (u32)-1 : 0;
}

/* ---- chip reset ---- */
void clk_chip_reset(u32 chip)
{
	ClkChipBusRecord *r = bus_record(chip);
	ClkResetDesc d;
	int rc;

	if (!r)
		return;
	// krb21 chassis use the whole-register sequence and skip the descriptor.
	if (clk_chip_is_krb21_chassis_series()) {
		clk_chip_reset_on_krb21_chassis(chip);
		return;
	}
	// A copy, so the failure log shows exactly the descriptor that was used.
	d = r->reset;
	CLK_KLOG(CLK_KLOG_INFO, "clk chip reset start!");
	rc = clk_hal_reset_chip(chip, &d);
	if (!rc) {
		CLK_KLOG(CLK_KLOG_INFO, "clk chip reset ok!  ret = 0x%x  ", rc);
		// Adds 20 ms after the waits inside the reset itself.
		msleep(CLK_AFTER_RESET_WAIT_MS);
		CLK_KLOG(CLK_KLOG_INFO, "clk chip after reset,delay 20ms!");
		return;
	}
	CLK_KLOG(CLK_KLOG_INFO, "clk chip reset failed!  ret = 0x%x ", rc);
	CLK_KLOG(CLK_KLOG_ERROR, "reset glb data %d-%d-%d-%d", d.unit, d.device,
		 d.lockReg, d.level);
	CLK_KLOG(CLK_KLOG_ERROR, "reset en data %d-%d-%d-%d", d.enBit0,
		 d.enReg0, d.enBit1, d.enReg1);
	CLK_KLOG(CLK_KLOG_ERROR, "reset data %d-%d-%d-%d", d.rstReg0,
		 d.rstBit0, d.rstReg1, d.rstBit1);
}

/* One chassis reset write with its log; true when it succeeded. */
static bool chassis_write(const ClkChipBusRecord *r, u32 reg, u32 value,
			  u32 wait_ms)
{
	// Always uses unit 1, whatever reset.unit holds. The log text shows any value other than 0x5A
	// as 0xff.
	int rc = clk_hal_reg16_write(1, r->reset.device, reg, value);

	if (rc) {
		if (value == 0x5A)
			CLK_KLOG(CLK_KLOG_ERROR, "clk reg16 write(1,0,0x%x,0x5a ) failed, ret=0x%x",
				 reg, rc);
		else
			CLK_KLOG(CLK_KLOG_ERROR, "clk reg16 write(1,0,0x%x,0xff ) failed, ret=0x%x",
				 reg, rc);
		return false;
	}
	if (value == 0x5A)
		CLK_KLOG(CLK_KLOG_INFO, "clk reg16 write(1,0,0x%x,0x5a ) success! ", reg);
	else
		CLK_KLOG(CLK_KLOG_INFO, "clk reg16 write(1,0,0x%x,0xff ) success! ", reg);
	msleep(wait_ms);
	return true;
}

void clk_chip_reset_on_krb21_chassis(u32 chip)
{
	ClkChipBusRecord *r = bus_record(chip);
	u32 e, rst;

	if (!r)
		return;
	e = r->reset.enReg0;
	rst = r->reset.rstReg0;
	// Stops at the first failed write. Otherwise it writes 0x5A to enable and then reset, and 0xFF
	// to reset and then enable, waiting 5, 10, 5 and 100 ms (120 ms in all). The record gives
	// registers 0xD2 and 0xD0.
	if (chassis_write(r, e, 0x5A, 5) && chassis_write(r, rst, 0x5A, 10) &&
	    chassis_write(r, rst, 0xFF, 5) && chassis_write(r, e, 0xFF, 100))
		CLK_KLOG(CLK_KLOG_INFO, "clk chip reset ok! delay 100ms ");
}

int clk_chip_cfg_pcie_mem_cpu5105(u32 chip, const ClkPcieAddr *addr)
{
	ClkChipBusRecord *r = bus_record(chip);
	u32 value;
	int rc;

	if (!r)
		return -1;
	// Offset 0x10 is BAR0 of the PCI config header. It gets the low 32 bits of a marked preset
	// BAR, or else 0x1000000. A failure is logged and returned.
	value = r->presetBar & CLK_PRESET_BAR ? (u32)r->presetBar : 0x1000000u;
	rc = clk_hal_pcie_cfg_write32(addr, 0x10, value);
	if (rc)
		CLK_KLOG(CLK_KLOG_ERROR, "pcie cfg write32 failed! regid = 0x10, regValue = 0x%x, ret = 0x%x",
			 value, rc);
	return rc;
}
