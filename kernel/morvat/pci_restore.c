// SPDX-License-Identifier: GPL-2.0
/*
 * Recovery of a PCI device whose BARs were lost: reassign its resources,
 * restore MSI, enable it and check that it answers again.
 */
#include <linux/pci.h>

#include "morvat.h"

/* Devices whose other BARs belong to their firmware: BAR 0 only. */
static const struct {
	// Compared directly with the vendor and device fields of struct pci_dev.
	u16 vendor;
	u16 device;
} bar0_only[] = {
	{ 0x1DF0, 0x0001 },
	{ 0x1DF0, 0x0002 },
};

// Command register and first two BAR dwords, read before and after recovery; only the reading
// taken after decides success.
struct pci_cfg_state {
	u32 command;
	u32 bar0;
	u32 bar1;
};

static bool assigns_bar0_only(const struct pci_dev *dev)
{
	u32 i;

	for (i = 0; i < ARRAY_SIZE(bar0_only); i++)
		if (dev->vendor == bar0_only[i].vendor &&
		    dev->device == bar0_only[i].device)
			return true;
	return false;
}

// Assigns resources 0 through PCI_ROM_RESOURCE, or only 0 for the listed devices. A failure is
// logged and the loop goes on; only the last index's result is returned, so an earlier failure
// followed by a success returns 0.
int pci_restore_bars(struct pci_dev *dev)
{
	int last = assigns_bar0_only(dev) ? 0 : PCI_ROM_RESOURCE;
	int ret = 0;
	int i;

	for (i = 0; i <= last; i++) {
		ret = pci_assign_resource(dev, i);
		if (ret)
			printk(KERN_ERR "pci_restore_bars, vendor %u, device %u, devfn %u, class %u, ret %d, i %d\n",
			       dev->vendor, dev->device, dev->devfn, dev->class,
			       ret, i);
	}
	if (ret)
		printk(KERN_ERR "pci_restore_bars error:%d ", ret);
	return ret;
}

int pci_restore_device(struct pci_dev *dev)
{
	return pci_restore_bars(dev);
}

static void read_cfg_state(struct pci_dev *dev, const char *when,
			   struct pci_cfg_state *st)
{
	int ret;

	// The results are ORed, so any failed read is reported once; the values are printed either
	// way.
	ret = pci_read_config_dword(dev, PCI_COMMAND, &st->command);
	ret |= pci_read_config_dword(dev, PCI_BASE_ADDRESS_0, &st->bar0);
	ret |= pci_read_config_dword(dev, PCI_BASE_ADDRESS_1, &st->bar1);
	if (ret)
		printk(KERN_ERR "[pci_fix_device_bar] pci_read_config_dword error %s fix\n",
		       when);
	printk(KERN_INFO "\n\n[%s]PCI_COMMAND=0x%x", when, st->command);
	printk(KERN_INFO "\n[%s]PCI_BASE_ADDRESS_0=0x%x", when, st->bar0);
	printk(KERN_INFO "\n[%s]PCI_BASE_ADDRESS_1=0x%x", when, st->bar1);
}

/* The device answers memory or I/O cycles and has a usable BAR. */
static bool cfg_state_ok(const struct pci_cfg_state *st)
{
	// Bits 0 and 1 are the I/O and memory space enables; all ones means the device does not
	// answer. A BAR0 that is neither zero nor all ones passes, as does a zero BAR0 with a nonzero
	// BAR1.
	if (!(st->command & 3) || st->command == 0xFFFFFFFF)
		return false;
	if (st->bar0 && st->bar0 != 0xFFFFFFFF)
		return true;
	return !st->bar0 && st->bar1;
}

/* location: low 16 bits bus << 8 | devfn; domain in bits 23-16 when bit 31
 * is set, else in bits 31-16. */
static struct pci_dev *find_pci_device(u32 vendor, u32 device, u32 location)
{
	// Example: 0x80120305 has bit 31 set, so domain 0x12, bus 0x03, devfn 0x05; 0x00010203 gives
	// domain 1, bus 2, devfn 3.
	u32 domain = location & 0x80000000U ? (location >> 16) & 0xff :
					      location >> 16;
	struct pci_dev *dev = NULL;
	bool any = false;

	// pci_get_device drops the reference on the previous device and takes one on the next; the
	// device returned keeps its reference for the caller to put.
	while ((dev = pci_get_device(vendor, device, dev))) {
		any = true;
		if (dev->bus->number == ((location >> 8) & 0xff) &&
		    dev->devfn == (location & 0xff) &&
		    (u32)pci_domain_nr(dev->bus) == domain)
			return dev;
	}
	if (!any)
		printk(KERN_ERR "[restore_pci_device]pci_get_device fail, tring add bus..\n");
	return NULL;
}

int restore_pci_device(u32 vendor, u32 device, u32 location)
{
	struct pci_cfg_state st;
	struct pci_dev *dev;
	bool ok;

	dev = find_pci_device(vendor, device, location);
	if (!dev)
		return BSP_ERR_NOPCI;
	printk(KERN_INFO "[restore_pci_device]find name<%s> ,vendor_id[0x%04x], device_id[0x%04x], bus_no[0x%x], devfn[0x%x]\r\n",
	       pci_name(dev), dev->vendor, dev->device, dev->bus->number,
	       dev->devfn);
	read_cfg_state(dev, "before", &st);
	printk(KERN_INFO "\npci_fix_device_bar...");
	// Its result is ignored; success is judged only from the state read after enabling.
	pci_restore_bars(dev);
	pci_restore_msi_state(dev);
	if (pci_enable_device(dev)) {
		pci_dev_put(dev);
		return -1;
	}
	pci_set_master(dev);
	read_cfg_state(dev, "after", &st);
	ok = cfg_state_ok(&st);
	// The reference taken by find_pci_device is dropped on every path once a device was found.
	pci_dev_put(dev);
	if (ok)
		return 0;
	printk(KERN_ERR "[pci_fix_device_bar] fix bar fail.");
	return -1;
}
