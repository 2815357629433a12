/* Diag menu commands for buses and storage: MDIO scan, read and write; SPI
 * configuration and a signal generator; flash display, signal hold and
 * stress test; NAND display and test; SATA identify and SMART; PCIe links.
 * Each asks its questions on the diag console. */
#ifndef VARDA_DIAG_BUS_H
#define VARDA_DIAG_BUS_H

#include <varda/flash_test.h>

VARDA_BEGIN_DECLS

#define DIAG_NAND_MAX 16u
/* NAND objects of the commands sit at this index plus the list position. */
#define DIAG_NAND_FIRST_INDEX 16u
#define DIAG_PCIE_COUNT_REQUEST 0x501Bu
#define DIAG_PCIE_LINK_REQUEST 0x501Au
#define DIAG_PCIE_MAX 64u

/* An area the flash stress test leaves alone, in bytes from the flash's
 * start. */
typedef struct diag_flash_skip_area {
    uint32_t start;
    uint32_t length;
} diag_flash_skip_area;

typedef struct diag_flash_hooks {
    int (*get_signal_hold_area)(uint32_t chip, uint32_t *phys_addr, uint32_t *length);
    int (*get_skip_areas)(uint32_t chip, const diag_flash_skip_area **areas, uint32_t *count);
    void (*setup_test)(dc_flash_test_handle *test);
} diag_flash_hooks;

VARDA_API void diag_mdio_scan(void);
VARDA_API void diag_mdio_test_read(void);
VARDA_API void diag_mdio_test_write(void);
VARDA_API void diag_spi_show_config(void);
VARDA_API void diag_spi_modify_config(void);
VARDA_API void diag_spi_show_signal(void);
VARDA_API void diag_flash_config(const diag_flash_hooks *hooks);
VARDA_API void diag_flash_show(void);
VARDA_API void diag_flash_hold_signal(void);
VARDA_API void diag_flash_test_chip(void);
VARDA_API void diag_nand_config(uint32_t count, const char *const names[]);
VARDA_API void diag_nand_show(void);
VARDA_API void diag_nand_test_chip(void);
VARDA_API void diag_sata_show_identify(void);
VARDA_API void diag_sata_show_smart_info(void);
VARDA_API void diag_pcie_show_link(void);

VARDA_END_DECLS

#endif
