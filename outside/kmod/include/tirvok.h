/* tirvok: PCI probe, configuration access and BAR queries. */
#ifndef TIRVOK_H
#define TIRVOK_H

#include <linux/types.h>

int nb_pcie_probe(u32 vendor, u32 device, u32 pcie);
int nb_pci_config_read32(u32 bus, u32 devfn, u32 a, u32 b, u32 c, u32 *val);
int nb_pci_config_write32(u32 bus, u32 devfn, u32 a, u32 b, u32 c, u32 val);
int nb_pci_get_device_bar(u32 domain, u32 bus, u32 dev, u32 fn, u32 bar,
			  u64 *base, u64 *len);

#endif
