/* Flash statistics: the NOR flash driver's counters of reads, writes and
 * erases and the chip identity, through one process-wide set of operations.
 *
 * The built-in set reads /dev/cfi_info0 (parallel NOR flash) or, when that
 * node is missing, /dev/spi_flash_info0 (SPI flash).  A registration is
 * permanent: deleting runs destroy but keeps the set registered. */
#ifndef VARDA_FLASH_STATS_H
#define VARDA_FLASH_STATS_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

#define DC_FLASH_STAT_INFO_NODE "/dev/cfi_info0"
#define DC_FLASH_STAT_SPI_INFO_NODE "/dev/spi_flash_info0"
#define DC_FLASH_STAT_SFC_NODE "/dev/spi_flash_dev0"

/* Requests of the statistics nodes. */
#define DC_FLASH_STAT_IOC_GET 0xFF010000u
#define DC_FLASH_STAT_IOC_ID  0xFF010001u

#define DC_FLASH_STAT_COUNTERS 18u
#define DC_FLASH_SFC_ID_SIZE   12u

/* Counter words; word 13 has no label and is not shown. */
enum dc_flash_stat_counter {
    DC_FLASH_STAT_READ_OK_TIMES = 0,
    DC_FLASH_STAT_READ_OK_BYTES,
    DC_FLASH_STAT_READ_ERR_TIMES,
    DC_FLASH_STAT_READ_ERR_BYTES,
    DC_FLASH_STAT_WRITE_OK_TIMES,
    DC_FLASH_STAT_WRITE_OK_BYTES,
    DC_FLASH_STAT_BUFFER_WRITE_ERR_TIMES,
    DC_FLASH_STAT_BUFFER_WRITE_ERR_BYTES,
    DC_FLASH_STAT_BUFFER_WRITE_OVERTIME_TIMES,
    DC_FLASH_STAT_BUFFER_WRITE_CHECKERR_TIMES,
    DC_FLASH_STAT_WORD_WRITE_ERR_TIMES,
    DC_FLASH_STAT_WORD_WRITE_ERR_BYTES,
    DC_FLASH_STAT_WORD_WRITE_OVERTIME_TIMES,
    DC_FLASH_STAT_UNLABELLED,
    DC_FLASH_STAT_ERASE_OK_TIMES,
    DC_FLASH_STAT_ERASE_ERR_TIMES,
    DC_FLASH_STAT_ERASE_OVERTIME_TIMES,
    DC_FLASH_STAT_ERASE_CHECKERR_TIMES
};

/* The record of DC_FLASH_STAT_IOC_GET: 168 bytes. */
typedef struct dc_flash_stat_info {
    uint32_t counter[DC_FLASH_STAT_COUNTERS];
    uint8_t driver[96]; /* the driver's own, not interpreted */
} dc_flash_stat_info;

typedef struct dc_flash_stat_interf {
    /* Called once at registration with the caller's set. */
    dc_errcode (*init)(const struct dc_flash_stat_interf *set);
    dc_errcode (*destroy)(void);
    dc_errcode (*show)(void);
    dc_errcode (*get)(dc_flash_stat_info *info);
    dc_errcode (*id_get)(uint16_t *id);
} dc_flash_stat_interf;

VARDA_API extern dc_flash_stat_interf g_flashstat_interf;
/* The built-in set's node, -1 while closed. */
VARDA_API extern int g_flashstat_fd;

/* init's result; 0x3E00001 for a null set or init; 0x3E00002 when a set is
 * already registered. */
VARDA_API dc_errcode dc_flash_stat_new(const dc_flash_stat_interf *set);
/* destroy's result; 0x3E00003 when none is registered. */
VARDA_API dc_errcode dc_flash_stat_delete(void);
VARDA_API dc_errcode dc_flash_stat_show(void);
/* 0x3E00003 also for a null argument. */
VARDA_API dc_errcode dc_flash_stat_get(dc_flash_stat_info *info);
VARDA_API dc_errcode dc_flash_id_get(uint16_t *id);
/* dc_flash_stat_new with the built-in set. */
VARDA_API dc_errcode dc_flash_stat_install(void);
VARDA_API dc_errcode dc_flash_stat_uninstall(void);
/* The SPI flash controller's 12-byte chip id: 0 or the request's own result
 * (not a dc_errcode); 0x3E00001 for a null id; 0x3E00007 when the node
 * cannot be opened. */
VARDA_API int dc_sfc_flash_id_get(void *id);

VARDA_END_DECLS

#endif
