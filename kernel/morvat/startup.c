// SPDX-License-Identifier: GPL-2.0
/*
 * Module load and unload.  Load never fails: a failed step leaves its part
 * missing and the rest running.
 */
#include <linux/init.h>
#include <linux/module.h>
#include <linux/proc_fs.h>

#include "morvat.h"

// Root of /proc/bsp, exported for other modules. It stays NULL until bsp_reg_init gets all the way
// through, and bsp_reg_exit sets it back to NULL after removing it.
struct proc_dir_entry *bsp_proc_root;
EXPORT_SYMBOL(bsp_proc_root);

int bsp_reg_init(void)
{
	u32 id = 0;
	int cpld_fpga, flash;

	// Each step runs only if the ones before it succeeded, so any failure returns -1 before
	// proc_mkdir and leaves bsp_proc_root NULL.
	if (board_reg_device_init())
		return -1;
	if (board_type_get(&id)) {
		bsp_err(TAG_REG, "get board type err\n");
		bsp_err(TAG_REG, "board type init failed, ret=%d!\r\n", -1);
		return -1;
	}
	// g_board_type_hw_id is set only after a successful read, and the log shows just the low 16
	// bits of the id.
	g_board_type_hw_id = id;
	bsp_info(TAG_REG, 0, "board type:0x%x \r\n", id & 0xffff);

	// Both inits run before either result is checked, and the logged code ORs their two returns.
	cpld_fpga = logic_reg_init();
	flash = board_flash_init();
	if (cpld_fpga || flash) {
		bsp_err(TAG_REG, "logic reg or flash init failed, ret=%d!\r\n",
			cpld_fpga | flash);
		return -1;
	}
	bsp_proc_root = proc_mkdir("bsp", NULL);
	if (!bsp_proc_root) {
		printk(KERN_ERR "proc_mkdir bsp failed\n");
		return -1;
	}
	return 0;
}

// Runs every cleanup however far bsp_reg_init got; the proc removal is the only step guarded by a
// check.
void bsp_reg_exit(void)
{
	board_reg_device_clean();
	logic_reg_clear();
	/* other modules' entries under /proc/bsp are gone with their modules */
	if (bsp_proc_root) {
		proc_remove(bsp_proc_root);
		bsp_proc_root = NULL;
	}
	printk(KERN_INFO "bsp_logic_exit come in\n");
}

int bsp_pci_init(void)
{
	return 0;
}

void bsp_pci_exit(void)
{
}

void bsp_gpio_int_init(void)
{
}

int iof_irq_init(void)
{
	return 0;
}

void iof_irq_exit(void)
{
}

int bsp_util_init(void)
{
	return 0;
}

int bsp_util_exit(void)
{
	return 0;
}

int bsp_dmc_check(void)
{
	return 0;
}

int bsp_qos_check(void)
{
	return 0;
}

int bsp_sram_check0(void)
{
	return 0;
}

int bsp_sram_check1(void)
{
	return 0;
}

int bsp_cpu_core_check0(void)
{
	return 0;
}

int bsp_cpu_core_check1(void)
{
	return 0;
}

int bsp_fabric_check(void)
{
	return 0;
}

// Every step's result is ignored and 0 is returned, so the module always loads; a failing
// bsp_reg_init only shows in its own log lines.
int __init morvat_init(void)
{
	i2c_init();
	bsp_pci_init();
	device_init();
	bsp_reg_init();
	bsp_gpio_int_init();
	return 0;
}

// Undoes the i2c, device, PCI and register setup, with bsp_reg_exit last, so /proc/bsp is removed
// after the other parts are cleaned.
void __exit morvat_exit(void)
{
	i2c_exit();
	device_clean();
	bsp_pci_exit();
	bsp_reg_exit();
}

module_init(morvat_init);
module_exit(morvat_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Board services: register access, board identity, buses");
MODULE_SOFTDEP("pre: quopra cfi_cmdset_0002 sattoq tirvok serdes-vexo ulmero vintaro kbrakset kessle");
