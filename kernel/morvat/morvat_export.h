/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Board services that morvat exports to the product's other kernel modules.
 */
#ifndef MORVAT_EXPORT_H
#define MORVAT_EXPORT_H

#include <linux/types.h>

/* Forward declarations let callers pass these as pointers without including their full
   definitions. */
struct proc_dir_entry;
struct i2c_channel_cfg;

/* uiDevType of the register accessors. */
#define BSP_DEV_CPLD	0
/* These values are also bit positions: the accessors build their window masks as 1 << uiDevType,
   and any other type is rejected with BSP_ERR_ARG. */
#define BSP_DEV_FPGA	1
#define BSP_DEV_PHYS	2

/* Only CPLD windows are served; offset plus the width must lie inside the mapped window of entry
   uiDevId. A bad window on a read is rejected without a message. */
int bsp_reg8_read(u32 uiDevType, u32 uiDevId, u32 offset, u8 *val);
int bsp_reg8_write(u32 uiDevType, u32 uiDevId, u32 offset, u8 val);
/* CPLD or FPGA windows; the mapped address must be 2-byte aligned. */
int bsp_reg16_read(u32 uiDevType, u32 uiDevId, u32 offset, u16 *val);
int bsp_reg16_write(u32 uiDevType, u32 uiDevId, u32 offset, u16 val);
/* An FPGA window, or with BSP_DEV_PHYS a 4-byte aligned physical address in the board ranges up to
   0xFFFFFFFF and outside system RAM, mapped for this access alone. Results are 0, BSP_ERR_ARG or
   BSP_ERR_MAP; *val is written only on success. */
int bsp_reg32_read(u32 uiDevType, u32 uiDevId, u32 addr, u32 *val);
int bsp_reg32_write(u32 uiDevType, u32 uiDevId, u32 addr, u32 val);
/* The address is 64-bit but the value is 32-bit; only BSP_DEV_PHYS is served, with physical
   addresses up to 0x2FFFFFFFF, and every other type is rejected. */
int bsp_reg64_read(u32 uiDevType, u32 uiDevId, u64 addr, u32 *val);
int bsp_reg64_write(u32 uiDevType, u32 uiDevId, u64 addr, u32 val);

u32 bsp_get_board_type(void);
void bsp_get_board_type_name(char *buf, u32 size);
int bsp_get_mpu_active_status(void);
int bsp_get_ddr_size(u32 *mb);
int bsp_get_nandflash_size(u32 *size);
int bsp_get_norflash_size(u32 *size);

extern struct proc_dir_entry *bsp_proc_root;

int bsp_mdio_read(u32 bus, u32 phy, u32 reg, u16 *val);
int bsp_mdio_write(u32 bus, u32 phy, u32 reg, u16 val);
int bsp_gpio_level_get(u32 gpio, u32 *level);
int bsp_gpio_level_set(u32 gpio, u32 level);
int bsp_timer_get_base_64bit(u32 timer, u64 *base);
u32 bsp_timer_get_freq(void);
int bsp_get_tsensor_temperature(u32 sensor, s32 *temp);
int bsp_get_cpu_dieid(u32 *buf, u32 len);
int bsp_ecid_read(u32 *buf, u32 len);
int bsp_i2c_config(struct i2c_channel_cfg *cfg);
int bsp_i2c_read(u32 channel, u32 dev_id, u32 offset, u8 *buf, u32 len);
int bsp_i2c_write(u32 channel, u32 dev_id, u32 offset, u8 *buf, u32 len);
int bsp_i2c_write_read(u32 channel, u32 dev_id, u8 *wbuf, u32 wlen,
		       u8 *rbuf, u32 rlen);
int bsp_spi_config(void *cfg);
int bsp_spi_write(u32 channel, u32 cs, u8 *buf, u32 len);
int bsp_spi_read(u32 channel, u32 cs, u8 *buf, u32 len);
int bsp_get_norflash_erase_count(u32 chip, u32 start, u32 count, u32 *max,
				 u32 *min, u32 *avg);
int bsp_get_norflash_error_count(u32 chip, u32 *erase_err, u32 *write_err,
				 u32 *read_err);
int bsp_get_norflash_chip_info(void *info);

int bsp_serdes_set_tx_fir(u32 macro, u32 lane, void *param);
int bsp_serdes_get_tx_fir(u32 macro, u32 lane, void *param);
int bsp_serdes_set_rx_ctle(u32 macro, u32 lane, void *param);
int bsp_serdes_get_rx_ctle(u32 macro, u32 lane, void *param);
int bsp_serdes_set_rx_tap(u32 macro, u32 lane, void *param);
int bsp_serdes_get_rx_tap(u32 macro, u32 lane, void *param);
int bsp_serdes_set_loopback(u32 macro, u32 lane, void *param);
int bsp_serdes_get_loopback(u32 macro, u32 lane, void *param);
int bsp_serdes_eye_scan_four_point(u32 macro, u32 lane, void *param);
int bsp_serdes_set_rx_prbs(u32 macro, u32 lane, void *param);
int bsp_serdes_get_rx_prbs(u32 macro, u32 lane, void *param);
int bsp_serdes_set_tx_prbs(u32 macro, u32 lane, void *param);
int bsp_serdes_get_tx_prbs(u32 macro, u32 lane, void *param);
int bsp_serdes_get_prbs_status(u32 macro, u32 lane, void *param);
int bsp_serdes_get_pll_status(u32 macro, u32 lane, void *param);
int bsp_serdes_read_reg(u32 macro, u32 lane, u32 addr, u32 *val);
int bsp_serdes_write_reg(u32 macro, u32 lane, u32 addr, u32 val);

int bsp_pci_device_probe(u32 vendor, u32 device, u32 pcie);
int bsp_pci_config_read(u32 location, u32 a, u32 b, u32 c, u32 *val);
int bsp_pci_config_write(u32 location, u32 a, u32 b, u32 c, u32 val);
int bsp_pci_device_get_bar(u32 location, u32 bar, u64 *base, u64 *len);

int bsp_gpio_func_set(u32 gpio, u32 arg, u32 func);
int bsp_usb_uart_set_flag(u32 unused, u32 flag);

typedef u32 (*bsp_map_irq_fn)(u32 irq, u32 a, u32 b);
int bsp_register_mapping_irq(bsp_map_irq_fn hook);
u32 bsp_mapping_irq(u32 irq, u32 a, u32 b);
u32 bsp_find_mapping(u32 irq);

int bsp_check_bios(void);
int bsp_ClearResetType(void);
void SYSCTL_SetInnerWdogThreshold(void);
int bsp_pci_dma_transmit(void);
int bsp_cpu_core_common_check(void);
int bsp_cp15_l1cache_read(void);
int bsp_cp15_l2cache_read(void);

#endif
