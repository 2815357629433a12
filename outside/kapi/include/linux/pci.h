/*
 * Host stand-in for the PCI core: a list of devices that tests add
 * (kapi_test.h), their configuration space, resource assignment and
 * enabling, with reference counts checked.
 */
#ifndef KAPI_LINUX_PCI_H
#define KAPI_LINUX_PCI_H

#include <linux/types.h>

#define PCI_COMMAND		0x04
#define PCI_BASE_ADDRESS_0	0x10
#define PCI_BASE_ADDRESS_1	0x14
#define PCI_ROM_RESOURCE	6
#define PCI_CFG_WORDS		64

struct pci_bus {
	unsigned char number;
	int domain;
};

struct pci_dev {
	struct pci_bus *bus;
	unsigned int devfn;
	unsigned short vendor;
	unsigned short device;
	unsigned int class;
	/* the stand-in's own state */
	char name[32];
	u32 config[PCI_CFG_WORDS];
	u32 config_enabled[PCI_CFG_WORDS];	/* what enabling makes of it */
	u32 enabled_set;			/* words that enabling changes */
	int read_fails;
	int enable_result;
	int assign_result[PCI_ROM_RESOURCE + 1];
	u32 assigned;				/* bit per resource */
	int refs;
	int enabled, master, msi_restored;
};

#ifdef __cplusplus
extern "C" {
#endif
struct pci_dev *pci_get_device(unsigned int vendor, unsigned int device,
			       struct pci_dev *from);
void pci_dev_put(struct pci_dev *dev);
int pci_domain_nr(struct pci_bus *bus);
const char *pci_name(const struct pci_dev *dev);
int pci_read_config_dword(const struct pci_dev *dev, int where, u32 *val);
int pci_assign_resource(struct pci_dev *dev, int resno);
void pci_restore_msi_state(struct pci_dev *dev);
int pci_enable_device(struct pci_dev *dev);
void pci_set_master(struct pci_dev *dev);
#ifdef __cplusplus
}
#endif

#endif
