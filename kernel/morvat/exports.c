// SPDX-License-Identifier: GPL-2.0
/*
 * Board services for other kernel modules: forwards to the outside modules
 * that provide them, and the few services with board rules of their own.
 */
#include <linux/compiler.h>
#include <linux/module.h>

#include <kessle.h>
#include <quopra.h>
#include <sattoq.h>
#include <serdes_vexo.h>
#include <tirvok.h>
#include <ulmero.h>

#include "morvat.h"

#define NP_MODE_REG_ADRS	0xF6013100U
#define RESET_TYPE_BIT		(1U << 6)
// Number of tries made by bsp_ClearResetType.
#define CLEAR_RESET_ATTEMPTS	6
#define USB_UART_GPIO		38
#define USB_UART_REG_BOARD	0x54B
#define USB_UART_REG0		0xF036002CU
#define USB_UART_REG1		0xF0360030U

// Set by bsp_register_mapping_irq. It is accessed with WRITE_ONCE/READ_ONCE so a reader sees
// either the old or the new pointer whole; NULL selects the built-in translation.
static bsp_map_irq_fn g_map_irq;

/*
 * A service that only hands its arguments on to an outside module's
 * function: defined and exported in one place each.
 */
#define BSP_FORWARD(ret, name, params, to, args)	\
	ret name params					\
	{						\
		return to args;				\
	}						\
	EXPORT_SYMBOL(name)

BSP_FORWARD(int, bsp_mdio_read, (u32 bus, u32 phy, u32 reg, u16 *val),
	    nb_iof_cpu_mdio_read, (bus, phy, reg, val));
BSP_FORWARD(int, bsp_mdio_write, (u32 bus, u32 phy, u32 reg, u16 val),
	    nb_iof_cpu_mdio_write, (bus, phy, reg, val));
BSP_FORWARD(int, bsp_gpio_level_get, (u32 gpio, u32 *level),
	    nb_iof_gpio_level_get, (gpio, level));
BSP_FORWARD(int, bsp_gpio_level_set, (u32 gpio, u32 level),
	    nb_iof_gpio_level_set, (gpio, level));
BSP_FORWARD(int, bsp_timer_get_base_64bit, (u32 timer, u64 *base),
	    nb_iof_timer_get_base_64bit, (timer, base));
BSP_FORWARD(u32, bsp_timer_get_freq, (void), nb_iof_timer_get_freq, ());
BSP_FORWARD(int, bsp_get_tsensor_temperature, (u32 sensor, s32 *temp),
	    nb_get_cpu_tsensor_temperature, (sensor, temp));
// bsp_get_cpu_dieid and bsp_ecid_read both reach the same nb_get_cpu_dieid call.
BSP_FORWARD(int, bsp_get_cpu_dieid, (u32 *buf, u32 len),
	    nb_get_cpu_dieid, (buf, len));
BSP_FORWARD(int, bsp_ecid_read, (u32 *buf, u32 len),
	    nb_get_cpu_dieid, (buf, len));
BSP_FORWARD(int, bsp_i2c_config, (struct i2c_channel_cfg *cfg),
	    nb_iof_i2c_config, (cfg));
BSP_FORWARD(int, bsp_i2c_read,
	    (u32 channel, u32 dev_id, u32 offset, u8 *buf, u32 len),
	    nb_iof_i2c_read, (channel, dev_id, offset, buf, len));
BSP_FORWARD(int, bsp_i2c_write,
	    (u32 channel, u32 dev_id, u32 offset, u8 *buf, u32 len),
	    nb_iof_i2c_write, (channel, dev_id, offset, buf, len));
BSP_FORWARD(int, bsp_i2c_write_read,
	    (u32 channel, u32 dev_id, u8 *wbuf, u32 wlen, u8 *rbuf, u32 rlen),
	    nb_iof_i2c_write_read, (channel, dev_id, wbuf, wlen, rbuf, rlen));
BSP_FORWARD(int, bsp_spi_config, (void *cfg), nb_iof_spi_config, (cfg));
BSP_FORWARD(int, bsp_spi_write, (u32 channel, u32 cs, u8 *buf, u32 len),
	    nb_iof_spi_write, (channel, cs, buf, len));
BSP_FORWARD(int, bsp_spi_read, (u32 channel, u32 cs, u8 *buf, u32 len),
	    nb_iof_spi_read, (channel, cs, buf, len));
BSP_FORWARD(int, bsp_get_norflash_erase_count,
	    (u32 chip, u32 start, u32 count, u32 *max, u32 *min, u32 *avg),
	    nb_get_norflash_erase_count, (chip, start, count, max, min, avg));
BSP_FORWARD(int, bsp_get_norflash_error_count,
	    (u32 chip, u32 *erase_err, u32 *write_err, u32 *read_err),
	    nb_get_norflash_error_count,
	    (chip, erase_err, write_err, read_err));
BSP_FORWARD(int, bsp_get_norflash_chip_info, (void *info),
	    nb_get_norflash_chip_info, (info));

// VEXO_SERDES_LANE_OPS applies this to each op name, giving an exported bsp_serdes_<op> that
// forwards (macro, lane, param) to vexo_serdes_<op>.
#define BSP_SERDES_FORWARD(op)						\
	BSP_FORWARD(int, bsp_serdes_##op, (u32 macro, u32 lane, void *param), \
		    vexo_serdes_##op, (macro, lane, param));
VEXO_SERDES_LANE_OPS(BSP_SERDES_FORWARD)
BSP_FORWARD(int, bsp_serdes_read_reg, (u32 macro, u32 lane, u32 addr, u32 *val),
	    vexo_serdes_read_reg, (macro, lane, addr, val));
BSP_FORWARD(int, bsp_serdes_write_reg, (u32 macro, u32 lane, u32 addr, u32 val),
	    vexo_serdes_write_reg, (macro, lane, addr, val));

BSP_FORWARD(int, bsp_pci_device_probe, (u32 vendor, u32 device, u32 pcie),
	    nb_pcie_probe, (vendor, device, pcie));

/* location: bus << 8 | devfn */
int bsp_pci_config_read(u32 location, u32 a, u32 b, u32 c, u32 *val)
{
	// E.g. location 0x0312 gives bus 3 and devfn 0x12.
	return nb_pci_config_read32(location >> 8, location & 0xff, a, b, c,
				    val);
}
EXPORT_SYMBOL(bsp_pci_config_read);

int bsp_pci_config_write(u32 location, u32 a, u32 b, u32 c, u32 val)
{
	return nb_pci_config_write32(location >> 8, location & 0xff, a, b, c,
				     val);
}
EXPORT_SYMBOL(bsp_pci_config_write);

/* location: domain << 16 | bus << 8 | device << 3 | function */
int bsp_pci_device_get_bar(u32 location, u32 bar, u64 *base, u64 *len)
{
	// E.g. 0x00010A19 gives domain 1, bus 0x0A, device 3 and function 1.
	return nb_pci_get_device_bar(location >> 16, (location >> 8) & 0xff,
				     (location >> 3) & 0x1f, location & 7, bar,
				     base, len);
}
EXPORT_SYMBOL(bsp_pci_device_get_bar);

// Unlike the services around it, the two dtap wrappers are not exported.
int bsp_dtap_read(u32 a, u32 b, u32 c, u32 d, u32 *val)
{
	return dtap_read(a, b, c, d, val);
}

int bsp_dtap_write(u32 a, u32 b, u32 c, u32 d, u32 val)
{
	return dtap_write(a, b, c, d, val);
}

/* Only the GPIO function may be selected from here. */
int bsp_gpio_func_set(u32 gpio, u32 arg, u32 func)
{
	// A nonzero func is only logged and reported as success, with nothing configured.
	if (func) {
		bsp_info(TAG_VARDA, 7,
			 "func input err,product need set gpio only,func = 0x%x\n",
			 func);
		return 0;
	}
	return nb_iof_gpio_config(gpio, arg, 0);
}
EXPORT_SYMBOL(bsp_gpio_func_set);

int bsp_usb_uart_set_flag(u32 unused, u32 flag)
{
	// On the board whose low 16 type bits match, flag 1 writes 0 and flag 0 writes 3 to both
	// registers. Other boards use GPIO 38 as a GPIO, driven low for flag 1 and high for flag 0.
	// Any other flag is only logged; the result is always 0, and write statuses are ignored.
	if ((bsp_get_board_type() & 0xffff) == USB_UART_REG_BOARD) {
		if (flag == 1 || flag == 0) {
			u32 v = flag ? 0 : 3;

			bsp_reg32_write(BSP_DEV_PHYS, 0, USB_UART_REG0, v);
			bsp_reg32_write(BSP_DEV_PHYS, 0, USB_UART_REG1, v);
		} else {
			bsp_err(TAG_VARDA, "usb_uard func input error\n");
		}
		return 0;
	}
	bsp_gpio_func_set(USB_UART_GPIO, 1, 0);
	if (flag == 1 || flag == 0)
		bsp_gpio_level_set(USB_UART_GPIO, flag ? 0 : 1);
	else
		bsp_err(TAG_VARDA, "usb_uard func input error\n");
	return 0;
}
EXPORT_SYMBOL(bsp_usb_uart_set_flag);

int bsp_register_mapping_irq(bsp_map_irq_fn hook)
{
	// Passing NULL restores the built-in translation.
	WRITE_ONCE(g_map_irq, hook);
	return 0;
}
EXPORT_SYMBOL(bsp_register_mapping_irq);

static bool irq_is_translated(u32 irq)
{
	// Only 48-50 and 104-107 are translated; e.g. 49 is, 51 is not.
	return (irq >= 48 && irq <= 50) || (irq >= 104 && irq <= 107);
}

u32 bsp_mapping_irq(u32 irq, u32 a, u32 b)
{
	bsp_map_irq_fn hook = READ_ONCE(g_map_irq);
	u32 cpu_irq = 0;

	// A registered hook answers for every irq, including those outside the translated ranges.
	if (hook)
		return hook(irq, a, b);
	if (!irq_is_translated(irq))
		return irq;
	// cpu_irq starts at 0 and the status of bsp_get_cpu_irq is ignored.
	bsp_get_cpu_irq(irq, &cpu_irq);
	return cpu_irq;
}
EXPORT_SYMBOL(bsp_mapping_irq);

u32 bsp_find_mapping(u32 irq)
{
	return bsp_mapping_irq(irq, 0, 0);
}
EXPORT_SYMBOL(bsp_find_mapping);

typedef int (*kdc_check_bios_fn)(u32 which);

int bsp_check_bios(void)
{
	kdc_check_bios_fn check;
	int ret = 0;

	// The checker is looked up at run time, so this module has no link-time need for it. Its
	// absence gives 3, the same value as both checks failing.
	check = (kdc_check_bios_fn)__symbol_get("kdc_check_bios");
	if (!check)
		return 3;
	// A nonzero check 1 sets bit 0 and a nonzero check 2 sets bit 1, e.g. only check 2 failing
	// gives 2.
	if (check(1))
		ret |= 1;
	if (check(2))
		ret |= 2;
	// Drops the module reference that __symbol_get took.
	__symbol_put("kdc_check_bios");
	return ret;
}
EXPORT_SYMBOL(bsp_check_bios);

/*
 * Read, change and write back the reset-type bit, then read it again.  No
 * write follows a failed read: it would store a value never read.
 */
static int reset_type_update(bool set, u32 *check)
{
	u32 val = 0;
	int ret;

	ret = bsp_reg32_read(BSP_DEV_PHYS, 0, NP_MODE_REG_ADRS, &val);
	if (!ret)
		ret |= bsp_reg32_write(BSP_DEV_PHYS, 0, NP_MODE_REG_ADRS,
				       set ? val | RESET_TYPE_BIT :
					     val & ~RESET_TYPE_BIT);
	// The read-back runs even after a failed step, so check holds a fresh value whenever it can be
	// read; all statuses are OR-ed into ret.
	ret |= bsp_reg32_read(BSP_DEV_PHYS, 0, NP_MODE_REG_ADRS, check);
	return ret;
}

int bsp_ClearResetType(void)
{
	u32 check = 0;
	int retry;
	int ret = 0;

	// Up to six tries, stopping at the first one that succeeds and reads bit 6 back as clear.
	// retry counts down from 5 and ends at -1 when every try fails.
	for (retry = CLEAR_RESET_ATTEMPTS - 1; retry >= 0; retry--) {
		check = 0;
		ret = reset_type_update(false, &check);
		if (ret)
			bsp_err(TAG_REG, "bsp_ClearResetType fail iRet = 0x%x\r\n",
				ret);
		/* a failed attempt proves nothing: try again */
		if (!ret && !(check & RESET_TYPE_BIT))
			break;
	}
	// The logged retry is the number of tries left, e.g. 5 after success on the first try; ret is
	// the last try's status.
	bsp_err(TAG_REG, "bsp_ClearResetType check 0x%x-0x%x try %d.\r\n",
		check, (check & RESET_TYPE_BIT) ? 1 : 0, retry);
	return ret;
}
EXPORT_SYMBOL(bsp_ClearResetType);

void SYSCTL_SetInnerWdogThreshold(void)
{
	u32 check = 0;
	// Sets the same reset-type bit that bsp_ClearResetType clears, and logs the read-back on
	// success.
	int ret = reset_type_update(true, &check);

	if (ret)
		printk(KERN_ERR "SYSCTL_SetInnerWdogThreshold fail(0x%x)! \r\n",
		       ret);
	else
		printk(KERN_INFO "SYSCTL_SetInnerWdogThreshold read(0x%x)! \r\n",
		       check);
}
EXPORT_SYMBOL(SYSCTL_SetInnerWdogThreshold);

int bsp_pci_dma_transmit(void)
{
	return BSP_ERR_DMA;
}
EXPORT_SYMBOL(bsp_pci_dma_transmit);

int bsp_cpu_core_common_check(void)
{
	return 0;
}
EXPORT_SYMBOL(bsp_cpu_core_common_check);

int bsp_cp15_l1cache_read(void)
{
	return 0;
}
EXPORT_SYMBOL(bsp_cp15_l1cache_read);

int bsp_cp15_l2cache_read(void)
{
	return 0;
}
EXPORT_SYMBOL(bsp_cp15_l2cache_read);
