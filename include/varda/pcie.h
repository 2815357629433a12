/* PCIe control through /dev/pcie0 (opened by the first call, kept for the
 * life of the process) and the lane guard: register windows whose accessors
 * refuse to touch a link that is down.  Results are small ints: 0 success,
 * -1 bad argument or node not open, -2 request failed, unless said
 * otherwise. */
#ifndef VARDA_PCIE_H
#define VARDA_PCIE_H

#include <varda/errcode.h>

#include <semaphore.h>

VARDA_BEGIN_DECLS

#define DC_PCIE_CMD_CFG_READ       0x5001u
#define DC_PCIE_CMD_CFG_WRITE      0x5002u
#define DC_PCIE_CMD_ENABLERC       0x5005u
#define DC_PCIE_CMD_GETSTATUS      0x5008u
#define DC_PCIE_CMD_GET_BAR        0x501Fu
#define DC_PCIE_CMD_GETERRCOUNT    0x5020u
#define DC_PCIE_CMD_CLEARERRCOUNT  0x5021u
#define DC_PCIE_CMD_PROBE_DEV      0x5022u
#define DC_PCIE_CMD_ENABLERC_DUP   0x5023u
#define DC_PCIE_CMD_REMOVE_DEV     0x5024u
#define DC_PCIE_CMD_SNAPSHOT_INFO  0x5026u

/* The PCI configuration record of the configuration and BAR requests. */
typedef struct dc_pci_cfg_record {
    uint32_t domain;
    uint32_t bus;
    uint32_t device;
    uint32_t function;
    uint32_t offset; /* the BAR number for the BAR query */
    uint32_t unused;
    uint64_t buffer; /* the BAR base in the BAR query's answer */
    uint32_t length; /* the BAR size in the BAR query's answer */
    uint32_t unused2;
} dc_pci_cfg_record;

VARDA_API int nb_pcie_probe(uint32_t vendor, uint32_t device_id, uint32_t num);
VARDA_API int nb_pcie_init_all(void);
/* Five status words; word 0 is 0 while the link is not up. */
VARDA_API int nb_pcie_get_status(uint32_t ctrl, uint32_t *status);
VARDA_API int nb_pcie_get_err_count(uint32_t sel1, uint32_t sel2, uint32_t *count);
VARDA_API int nb_pcie_clear_err_count(uint32_t sel1, uint32_t sel2);
VARDA_API int nb_pci_get_device_bar(uint32_t domain, uint32_t bus, uint32_t device, uint32_t function,
                                    uint32_t bar, uint64_t *base, uint32_t *size);
VARDA_API int nb_pci_config_read32(uint32_t domain, uint32_t bus, uint32_t device, uint32_t function,
                                   uint32_t offset, uint32_t *value);
VARDA_API int nb_pci_config_write32(uint32_t domain, uint32_t bus, uint32_t device, uint32_t function,
                                    uint32_t offset, uint32_t value);
VARDA_API int nb_pci_device_probe(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6);
VARDA_API int nb_pci_hotplug_remove_device(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5,
                                           uint32_t a6);
/* buf is terminated at buf[len - 1] whatever the request gave. */
VARDA_API int nb_pci_get_snapshot_info(uint32_t ctrl, char *buf, uint32_t len);
/* The word at vaddr as it is (no byte reversal), when the link is up. */
VARDA_API int nb_pci_mem32_read(uint32_t ctrl, const uint32_t *vaddr, uint32_t *value);
VARDA_API int uio_pcie_get_status(void);

#define DC_PCIE_LANE_WINDOWS 20u
#define DC_PCIE_LANE_CMD_CHECK 0xF0000003u

/* The lane guard's state.  Window bases are addresses of this process;
 * a size of 0 marks a free slot.  The link-down flag is written by the
 * monitor thread only and read without the lock. */
typedef struct dc_pcie_lane_pri_info {
    sem_t lock;
    volatile uintptr_t link_down;
    uint64_t tag[DC_PCIE_LANE_WINDOWS];
    uintptr_t base[DC_PCIE_LANE_WINDOWS];
    uint32_t size[DC_PCIE_LANE_WINDOWS];
    uint32_t monitor_started;
} dc_pcie_lane_pri_info;

VARDA_API extern dc_pcie_lane_pri_info g_PcieLanePriInfo;

/* 0, or -1 for a null base or when all windows are in use.  The first
 * registration starts the link monitor when /dev/vexo_pcie_lane0 exists. */
VARDA_API int dc_pcie_lane_register_addr(uint64_t tag, void *base, uint32_t size);
/* Frees every window with this base: -1 for null, else 0. */
VARDA_API int dc_pcie_lane_unregister_addr(void *base);
/* -1 for null; the link-down flag when addr is in a window; else 0. */
VARDA_API int dc_pcie_lane_read_linkdown_flag(const void *addr);
/* Byte-reversed register access; -1 (a read gives 0xFFFFFFFF) inside a
 * window while the link is down. */
VARDA_API int dc_pcie_lane_reg_read(const uint32_t *addr, uint32_t *value);
VARDA_API int dc_pcie_lane_reg_write(uint32_t *addr, uint32_t value);

VARDA_END_DECLS

#endif
