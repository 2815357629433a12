/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The board that vintaro's guest build describes: an x86 guest has no
 * device tree, so its build carries this table instead.  The CPLD, FPGA and
 * flash windows lie in guest RAM that the kernel command line reserves
 * (memmap=), so window accesses land in plain memory.  The arm64 guest's
 * device tree describes the same board (board.dtsi), its windows in RAM
 * above mem=, so both tiers answer alike.  Shared by the module, the device
 * tree and the test programs that check what it serves; plain C, no kernel
 * types.
 */
#ifndef VINTARO_GUEST_H
#define VINTARO_GUEST_H

#define GUEST_RESERVED_BASE	0x70000000UL	/* memmap=16M$0x70000000 */
#define GUEST_RESERVED_SIZE	0x01000000UL

#define GUEST_STARTUP_TYPE	0

#define GUEST_CPLD_BASE		0x70000000UL
#define GUEST_CPLD_SIZE		0x1000UL
#define GUEST_CPLD_WIDTH	2
#define GUEST_FPGA_BASE		0x70100000UL
#define GUEST_FPGA_SIZE		0x1000UL
#define GUEST_FPGA_WIDTH	4

#define GUEST_FLASH_COUNT	2
#define GUEST_FLASH0_MTD	0
#define GUEST_FLASH0_BASE	0x70200000UL
#define GUEST_FLASH0_SIZE	0x00100000UL
#define GUEST_FLASH0_WIDTH	2
#define GUEST_FLASH1_MTD	3
#define GUEST_FLASH1_BASE	0x70400000UL
#define GUEST_FLASH1_SIZE	0x00200000UL
#define GUEST_FLASH1_WIDTH	1

#define GUEST_I2C_CHANNELS	2

#endif
