// SPDX-License-Identifier: GPL-2.0
/* Stand-in for the PCI services module: a board without PCI devices. */
#include <linux/errno.h>
#include <linux/module.h>
#include <tirvok.h>

// Fails with -EFAULT, not -ENODEV, whatever vendor and device are asked for.
int nb_pcie_probe(u32 vendor, u32 device, u32 pcie)
{
	return -EFAULT;
}
EXPORT_SYMBOL(nb_pcie_probe);

int nb_pci_config_read32(u32 bus, u32 devfn, u32 a, u32 b, u32 c, u32 *val)
{
	*val = 0xffffffff;
	// val is set to all ones before the failure, the pattern a read of an absent PCI function
	// returns.
	return -ENODEV;
}
EXPORT_SYMBOL(nb_pci_config_read32);

int nb_pci_config_write32(u32 bus, u32 devfn, u32 a, u32 b, u32 c, u32 val)
{
	return -ENODEV;
}
EXPORT_SYMBOL(nb_pci_config_write32);

int nb_pci_get_device_bar(u32 domain, u32 bus, u32 dev, u32 fn, u32 bar,
			  u64 *base, u64 *len)
{
	*base = 0;
	*len = 0;
	// base and len are both zeroed before failing.
	return -ENODEV;
}
EXPORT_SYMBOL(nb_pci_get_device_bar);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("PCI services (stand-in)");
