/* NAND class: page, block and OOB access to raw NAND flash, bad blocks,
 * ECC statistics and verified block writes.  Devices 0 to 31; block writes
 * of all devices in all processes are serialised by one lock. */
#ifndef VARDA_NAND_H
#define VARDA_NAND_H

#include <varda/devclass.h>
#include <varda/sem.h>

VARDA_BEGIN_DECLS

#define DC_NAND_SLOTS    32u
#define DC_NAND_SEM_SHARE 0x2800001u

/* The MTD layer's counters. */
typedef struct dc_nand_ecc_stats {
    uint32_t corrected; /* bit errors corrected by ECC */
    uint32_t failed;    /* uncorrectable ECC failures */
    uint32_t badblocks; /* bad blocks known to the MTD layer */
} dc_nand_ecc_stats;

/* A page is addressed by (block, page within the block).  A page-with-OOB
 * buffer holds the page's bytes followed directly by its OOB bytes.
 * Mandatory: init, destroy, read_page, write_page, read_page_oob,
 * write_page_oob, get_block_num, get_page_size, erase_block. */
typedef struct dc_nand_interf {
    DC_DEV_COMMON_SLOTS(dc_nand_interf)
    dc_errcode (*read_page)(struct dc_nand_interf *obj, uint32_t block, uint32_t page, void *buf);
    dc_errcode (*write_page)(struct dc_nand_interf *obj, uint32_t block, uint32_t page, const void *buf);
    dc_errcode (*read_page_oob)(struct dc_nand_interf *obj, uint32_t block, uint32_t page, void *buf);
    dc_errcode (*write_page_oob)(struct dc_nand_interf *obj, uint32_t block, uint32_t page, const void *buf);
    dc_errcode (*get_block_num)(struct dc_nand_interf *obj, uint32_t *count);
    dc_errcode (*get_block_size)(struct dc_nand_interf *obj, uint32_t *bytes);
    dc_errcode (*get_page_size)(struct dc_nand_interf *obj, uint32_t *bytes);
    dc_errcode (*get_oob_size)(struct dc_nand_interf *obj, uint32_t *bytes);
    dc_errcode (*erase_block)(struct dc_nand_interf *obj, uint32_t block);
    dc_errcode (*mark_bad)(struct dc_nand_interf *obj, uint32_t block);
    /* *bad: 0 for a good block, nonzero for a bad one */
    dc_errcode (*get_block_status)(struct dc_nand_interf *obj, uint32_t block, uint32_t *bad);
    dc_errcode (*get_ecc_stats)(struct dc_nand_interf *obj, dc_nand_ecc_stats *stats);
} dc_nand_interf;

VARDA_API extern dc_nand_interf *g_nand_interf[DC_NAND_SLOTS];
VARDA_API extern dc_sem_id g_nand_sem[DC_NAND_SLOTS];

VARDA_API dc_errcode dc_new_nand(uint32_t index, const dc_dev_cfg *cfg);
VARDA_API dc_errcode dc_delete_nand(uint32_t index);
VARDA_API dc_errcode dc_nand_self_test(uint32_t index);
VARDA_API dc_errcode dc_nand_show(uint32_t index);
VARDA_API dc_errcode dc_nand_get_block_num(uint32_t index, uint32_t *count);
VARDA_API dc_errcode dc_nand_get_block_size(uint32_t index, uint32_t *bytes);
VARDA_API dc_errcode dc_nand_get_page_size(uint32_t index, uint32_t *bytes);
VARDA_API dc_errcode dc_nand_get_oob_size(uint32_t index, uint32_t *bytes);
VARDA_API dc_errcode dc_nand_get_pages_per_block(uint32_t index, uint32_t *pages);
/* Block size plus the OOB bytes of all its pages. */
VARDA_API dc_errcode dc_nand_get_block_size_with_oob(uint32_t index, uint32_t *bytes);
VARDA_API dc_errcode dc_nand_erase_block(uint32_t index, uint32_t block);
VARDA_API dc_errcode dc_nand_mark_block_bad(uint32_t index, uint32_t block);
VARDA_API dc_errcode dc_nand_get_block_status(uint32_t index, uint32_t block, uint32_t *bad);
VARDA_API dc_errcode dc_nand_get_ecc_stats(uint32_t index, dc_nand_ecc_stats *stats);
/* Writes every page of the block and reads it back; stops at the first
 * failure or mismatch (0x2800060), leaving the later pages unwritten. */
VARDA_API dc_errcode dc_nand_write_block(uint32_t index, uint32_t block, const void *data);
VARDA_API dc_errcode dc_nand_read_block(uint32_t index, uint32_t block, void *data);
/* The same with every page followed by its OOB bytes in data. */
VARDA_API dc_errcode dc_nand_write_block_with_oob(uint32_t index, uint32_t block, const void *data);
VARDA_API dc_errcode dc_nand_read_block_with_oob(uint32_t index, uint32_t block, void *data);

/* Driver over one MTD NAND partition's character device. */
typedef struct dc_nand_mtd_cfg {
    const char *path; /* copied at init */
} dc_nand_mtd_cfg;

VARDA_API dc_errcode dc_nand_mtd_install(void **obj);

VARDA_END_DECLS

#endif
