/* The PCI core stand-in: devices added by tests, found by id. */
#include <linux/errno.h>
#include <linux/pci.h>

#include <stdio.h>
#include <stdlib.h>

#include "kapi_internal.h"

/* Pointers to calloc'd devices, kept in the order kapi_pci_add received them. pci_get_device walks
   this order, and a device's address stays fixed as the vector grows. */
static struct kapi_vec devs = { .elem = sizeof(struct pci_dev *) };

static struct pci_dev *dev_at(size_t i)
{
	return ((struct pci_dev **)devs.data)[i];
}

/* Each device gets its own bus record. The name takes the form domain:bus:slot.function; for
   example, domain 0, bus 3, devfn 0xfa gives "0000:03:1f.2", since 0xfa>>3 is 0x1f and 0xfa&7 is
   2. */
struct pci_dev *kapi_pci_add(uint16_t vendor, uint16_t device, int domain,
			     int bus, unsigned int devfn, uint32_t cls)
{
	struct pci_dev *d = calloc(1, sizeof(*d));

	if (!d)
		abort();
	d->bus = calloc(1, sizeof(*d->bus));
	if (!d->bus)
		abort();
	d->bus->number = (unsigned char)bus;
	d->bus->domain = domain;
	d->devfn = devfn;
	d->vendor = vendor;
	d->device = device;
	d->class = cls;
	snprintf(d->name, sizeof(d->name), "%04x:%02x:%02x.%u", domain & 0xffff, bus & 0xff,
		 devfn >> 3, devfn & 7);
	*(struct pci_dev **)kapi_vec_push(&devs) = d;
	return d;
}

/* Config word where/4 reads as before until pci_enable_device, which then replaces it with after.
   For example, where 0x10 uses word 4 and sets bit 4 of enabled_set. */
void kapi_pci_config(struct pci_dev *dev, int where, uint32_t before,
		     uint32_t after)
{
	dev->config[where / 4] = before;
	dev->config_enabled[where / 4] = after;
	dev->enabled_set |= 1u << (where / 4 % 32);
}

/* Only the first letter picks the failure. For "assign3", atoi skips the six letters and takes
   index 3, reduced modulo PCI_ROM_RESOURCE+1. */
void kapi_pci_fail(struct pci_dev *dev, const char *what, int code)
{
	if (what[0] == 'r')		/* "read" */
		dev->read_fails = 1;
	else if (what[0] == 'e')	/* "enable" */
		dev->enable_result = code;
	else				/* "assign<n>" */
		dev->assign_result[atoi(what + 6) % (PCI_ROM_RESOURCE + 1)] = code;
}

uint32_t kapi_pci_assigned(const struct pci_dev *dev)
{
	return dev->assigned;
}

/* "r…" gives refs, "e…" enabled, "ma…" master, any other "m…" msi_restored, and anything else -1. */
int kapi_pci_state(const struct pci_dev *dev, const char *what)
{
	switch (what[0]) {
	case 'r': return dev->refs;
	case 'e': return dev->enabled;
	case 'm': return what[1] == 'a' ? dev->master : dev->msi_restored;
	default: return -1;
	}
}

/* With from, the search resumes just past it and drops its reference. If from is not in the list,
   i ends past the end and NULL is returned. A match takes a reference. */
struct pci_dev *pci_get_device(unsigned int vendor, unsigned int device,
			       struct pci_dev *from)
{
	size_t i = 0;

	if (from) {
		while (i < devs.len && dev_at(i) != from)
			i++;
		i++;
		pci_dev_put(from);
	}
	for (; i < devs.len; i++) {
		struct pci_dev *d = dev_at(i);

		if (d->vendor == vendor && d->device == device) {
			d->refs++;
			return d;
		}
	}
	return NULL;
}

/* A put with no reference is reported, but the count still drops below zero. */
void pci_dev_put(struct pci_dev *dev)
{
	if (!dev)
		return;
	if (dev->refs <= 0)
		kapi_violation("pci_dev_put of %s without a reference", dev->name);
	dev->refs--;
}

int pci_domain_nr(struct pci_bus *bus)
{
	return bus->domain;
}

const char *pci_name(const struct pci_dev *dev)
{
	return dev->name;
}

/* A failing read fills *val with all ones and returns -EIO. Otherwise the word index wraps modulo
   PCI_CFG_WORDS. */
int pci_read_config_dword(const struct pci_dev *dev, int where, u32 *val)
{
	if (dev->read_fails) {
		*val = ~0u;
		return -EIO;
	}
	*val = dev->config[(where / 4) % PCI_CFG_WORDS];
	return 0;
}

int pci_assign_resource(struct pci_dev *dev, int resno)
{
	if (dev->refs <= 0)
		kapi_violation("%s used without a reference", dev->name);
	/* An injected result is returned without marking the resource assigned. */
	if (dev->assign_result[resno])
		return dev->assign_result[resno];
	dev->assigned |= 1u << resno;
	return 0;
}

void pci_restore_msi_state(struct pci_dev *dev)
{
	dev->msi_restored = 1;
}

/* An injected result stops enabling entirely. On success, only the words flagged in enabled_set
   switch to their after values. */
int pci_enable_device(struct pci_dev *dev)
{
	int i;

	if (dev->enable_result)
		return dev->enable_result;
	dev->enabled = 1;
	for (i = 0; i < 32; i++)
		if (dev->enabled_set & (1u << i))
			dev->config[i] = dev->config_enabled[i];
	return 0;
}

void pci_set_master(struct pci_dev *dev)
{
	dev->master = 1;
}

/* Devices are freed whatever their reference counts, so pointers tests still hold dangle. */
void kapi_pci_reset(void)
{
	size_t i;

	for (i = 0; i < devs.len; i++) {
		free(dev_at(i)->bus);
		free(dev_at(i));
	}
	kapi_vec_clear(&devs);
}
