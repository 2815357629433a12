/* Flash class: byte-addressed, block-erased flash devices, indices 0-3.
 *
 * Writes are safe: the bytes of a block outside the written range survive,
 * every programmed byte is read back and compared, every erase made by a
 * write or dc_flash_erase is followed by a blank test.  Each slot has a
 * cross-process semaphore; all four share one lock file. */
#ifndef VARDA_FLASH_H
#define VARDA_FLASH_H

#include <varda/devclass.h>
#include <varda/sem.h>

VARDA_BEGIN_DECLS

#define DC_FLASH_COUNT      4u
#define DC_FLASH_SHARE_ID   0x2000001u

/* Reasons of the flash class and its drivers besides the class-layer ones. */
#define DC_FLASH_REASON_SHORT_IO  0x08u /* short read or write */
#define DC_FLASH_REASON_GEOMETRY  0x5Du /* outside the geometry, or a zero size */
#define DC_FLASH_REASON_SEEK      0x5Eu
#define DC_FLASH_REASON_MTD       0x5Fu /* an MTD request failed */
#define DC_FLASH_REASON_VERIFY    0x60u /* read-back or blank test failed */

typedef struct dc_flash_interf {
    DC_DEV_COMMON_SLOTS(dc_flash_interf)
    /* 1 for an SPI flash, 0 for a parallel one. */
    dc_errcode (*get_flash_type)(struct dc_flash_interf *obj, uint32_t *type);
    dc_errcode (*read)(struct dc_flash_interf *obj, uint32_t addr, uint32_t len, void *buf);     /* mandatory */
    /* Programs without erasing. */
    dc_errcode (*write)(struct dc_flash_interf *obj, uint32_t addr, uint32_t len, const void *buf); /* mandatory */
    dc_errcode (*get_block_num)(struct dc_flash_interf *obj, uint32_t *count);                   /* mandatory */
    dc_errcode (*get_block_size)(struct dc_flash_interf *obj, uint32_t *bytes);
    /* Size of the small erase unit, 0 when there is none. */
    dc_errcode (*get_sector_size)(struct dc_flash_interf *obj, uint32_t *bytes);
    dc_errcode (*erase_block)(struct dc_flash_interf *obj, uint32_t block);                     /* mandatory */
    /* Erases the sector at byte `offset` inside `block`. */
    dc_errcode (*erase_sector)(struct dc_flash_interf *obj, uint32_t block, uint32_t offset);
    dc_errcode (*get_page_size)(struct dc_flash_interf *obj, uint32_t *bytes);                  /* mandatory */
    /* Nonzero when len is not 0 and the whole range lies inside the device. */
    uint32_t (*check_range)(struct dc_flash_interf *obj, uint32_t addr, uint32_t len);          /* mandatory */
} dc_flash_interf;

VARDA_API extern dc_flash_interf *g_flash_interf[DC_FLASH_COUNT];
VARDA_API extern dc_sem_id g_flash_sem[DC_FLASH_COUNT];

VARDA_API dc_errcode dc_new_flash(uint32_t index, const dc_dev_cfg *cfg);
VARDA_API dc_errcode dc_delete_flash(uint32_t index);
VARDA_API dc_errcode dc_flash_self_test(uint32_t index);
VARDA_API dc_errcode dc_flash_show(uint32_t index);

VARDA_API dc_errcode dc_flash_read(uint32_t index, uint32_t addr, uint32_t len, void *buf);
VARDA_API dc_errcode dc_flash_write(uint32_t index, uint32_t addr, uint32_t len, const void *buf);
VARDA_API dc_errcode dc_flash_erase(uint32_t index, uint32_t addr, uint32_t len);
/* 0 when equal, 0x2000060 when not. */
VARDA_API dc_errcode dc_flash_compare(uint32_t index, uint32_t addr, uint32_t len, const void *data);
/* 0 when equal; at a difference a value ordered as memcmp orders the first
 * differing bytes; a failed read gives the read's code. */
VARDA_API int dc_flash_compare_with_mem(uint32_t index, uint32_t addr, uint32_t len, const void *data);
/* No blank test follows; the block number is the driver's to check. */
VARDA_API dc_errcode dc_flash_erase_block(uint32_t index, uint32_t block);
VARDA_API dc_errcode dc_flash_erase_sector(uint32_t index, uint32_t block, uint32_t offset);

VARDA_API dc_errcode dc_flash_get_block_num(uint32_t index, uint32_t *count);
VARDA_API dc_errcode dc_flash_get_block_size(uint32_t index, uint32_t *bytes);
VARDA_API dc_errcode dc_flash_get_sector_size(uint32_t index, uint32_t *bytes);
VARDA_API dc_errcode dc_flash_get_flash_type(uint32_t index, uint32_t *type);
VARDA_API dc_errcode dc_flash_get_page_size(uint32_t index, uint32_t *bytes);
VARDA_API dc_errcode dc_flash_get_size(uint32_t index, uint32_t *bytes);

/* Programs the range from all ones to all zeros one bit at a time, checking
 * each step; reports on standard output.  len at most 256. */
VARDA_API dc_errcode dc_flash_test_bit_error(uint32_t index, uint32_t addr, uint32_t len);

/* ---- drivers over Linux MTD partitions (driver 1) ---------------------- */

#define DC_FLASH_MTD_MAX_PARTS 64u
#define DC_FLASH_MTD_PATH_MAX  255u

/* Partitions joined in this order, blocks numbered from 0; count 0-63. */
typedef struct dc_flash_mtd_cfg {
    uint32_t count;
    const char *path[DC_FLASH_MTD_MAX_PARTS]; /* only the first count are read */
} dc_flash_mtd_cfg;

/* Each partition at a base address of its own; part_num 0-64. */
typedef struct dc_flash_mtd_v2_part {
    const char *dev_path;
    uint32_t base;
} dc_flash_mtd_v2_part;

typedef struct dc_flash_mtd_v2_cfg {
    uint32_t part_num;
    dc_flash_mtd_v2_part part[DC_FLASH_MTD_MAX_PARTS];
} dc_flash_mtd_v2_cfg;

VARDA_API dc_errcode dc_flash_mtd_install(void **obj);
VARDA_API dc_errcode dc_flash_mtd_v2_install(void **obj);

VARDA_END_DECLS

#endif
