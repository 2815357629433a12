/* Flash test: tests a NOR flash device of the flash class block by block
 * without losing its contents.  Each group of blocks is saved, overwritten
 * with test patterns, checked, written back and verified; the whole chip's
 * CRC-32 must be the same after a run as before it.  Output goes to
 * standard output.  One run at a time per process: the pattern generator is
 * process-wide. */
#ifndef VARDA_FLASH_TEST_H
#define VARDA_FLASH_TEST_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

#define DC_FLASH_TEST_MAX_FAILURES 16u
#define DC_FLASH_TEST_GROUP_BLOCKS 128u

/* Codes of the storage tests. */
#define DC_FLASH_TEST_BAD_PARAM  0x2710001u
#define DC_FLASH_TEST_NO_MEM     0x2710005u
#define DC_FLASH_TEST_TOO_MANY   0x271005Du
#define DC_FLASH_TEST_CHANGED    0x2710060u
#define DC_FLASH_TEST_UNSTABLE   0x2710068u
#define DC_FLASH_TEST_ADDR_BUS   0x27100ABu

/* Algorithm mask bits; mask 0 runs "0x55" and "0xaa". */
#define DC_FLASH_TEST_ALG_55        0x01u
#define DC_FLASH_TEST_ALG_AA        0x02u
#define DC_FLASH_TEST_ALG_CKBOARD   0x04u
#define DC_FLASH_TEST_ALG_RANDOM    0x08u
#define DC_FLASH_TEST_ALG_DIAGONAL  0x10u /* and "stress read" */
#define DC_FLASH_TEST_ALG_SPECIAL   0x20u /* the special reads */

/* init_error values. */
#define DC_FLASH_TEST_INIT_SIZE     0x11u
#define DC_FLASH_TEST_INIT_CRC      0x12u
#define DC_FLASH_TEST_INIT_GROUP    0x13u
#define DC_FLASH_TEST_INIT_CRC_ARR  0x14u
#define DC_FLASH_TEST_INIT_MONITOR  0x15u
#define DC_FLASH_TEST_INIT_TYPE     0x16u
#define DC_FLASH_TEST_INIT_SECTOR   0x17u
#define DC_FLASH_TEST_INIT_BUS      0x20u
#define DC_FLASH_TEST_INIT_CHANGED  0x21u

typedef struct dc_flash_test_seg {
    uint32_t start;  /* byte address */
    uint32_t length; /* bytes */
} dc_flash_test_seg;

typedef struct dc_flash_test_alg_cfg {
    uint32_t mask;
    uint32_t param; /* stress-read duration in minutes */
} dc_flash_test_alg_cfg;

typedef struct dc_flash_test_result {
    uint32_t seconds;
    uint16_t total_blocks;
    uint16_t tested_blocks;
    uint16_t failed_block[DC_FLASH_TEST_MAX_FAILURES];
    uint16_t failure_code[DC_FLASH_TEST_MAX_FAILURES]; /* first failure of each block */
    uint16_t failure_count;
    uint16_t skipped_blocks;
    uint16_t init_error;
    uint32_t addr_bus_bitmap; /* bit n: address line n aliases address 0 */
    uint32_t addr_bus_reserved;
} dc_flash_test_result;

struct dc_flash_test_handle;

/* Copies [addr, addr + len) elsewhere before it is overwritten; nonzero
 * stops the test. */
typedef int (*dc_flash_test_backup_fn)(uint32_t flash, uint32_t addr, uint32_t len);
typedef void (*dc_flash_test_restore_fn)(uint32_t flash, uint32_t addr, uint32_t len);
typedef void (*dc_flash_test_prev_fn)(struct dc_flash_test_handle *h, dc_flash_test_result *result);

typedef struct dc_flash_test_handle {
    dc_flash_test_seg *segments;
    dc_flash_test_result *result;
    uint32_t *block_crc;
    uint8_t *skip_map;
    uint8_t *group_buf;
    uint8_t *pattern_buf;
    uint8_t *monitor;
    char *msg_buf;
    uint32_t msg_size;
    uint32_t flash_index;
    uint32_t block_count;
    uint32_t sector_size;
    uint32_t block_size;
    uint32_t chip_size;
    uint32_t chip_crc;
    uint32_t seg_capacity;
    uint32_t seg_count;
    uint32_t crc_err_policy; /* 0: an unstable block fails; 1: it is rewritten */
    uint32_t blocks_per_group;
    dc_flash_test_backup_fn backup;
    dc_flash_test_restore_fn restore;
    dc_flash_test_prev_fn prev_process;
    uint32_t alg_mask;
    uint32_t alg_param;
    uint32_t step_id;
    uint32_t flash_type; /* 0: parallel NOR with an address bus to test */
} dc_flash_test_handle;

VARDA_API dc_errcode dc_flash_test_create(uint32_t flash, dc_flash_test_handle **out);
VARDA_API dc_errcode dc_flash_test_delete(dc_flash_test_handle *h);
VARDA_API dc_errcode dc_flash_test_config_crc_err_policy(dc_flash_test_handle *h, uint32_t policy);
VARDA_API dc_errcode dc_flash_test_config_prev_process(dc_flash_test_handle *h, dc_flash_test_prev_fn fn);
VARDA_API dc_errcode dc_flash_test_config_skip_block(dc_flash_test_handle *h, uint32_t first, uint32_t count);
VARDA_API dc_errcode dc_flash_test_config_segment(dc_flash_test_handle *h, const dc_flash_test_seg *segs,
                                                  uint32_t num);
VARDA_API dc_errcode dc_flash_test_config_algorithm(dc_flash_test_handle *h, const dc_flash_test_alg_cfg *cfg);
VARDA_API dc_errcode dc_flash_test_config_msg_buffer(dc_flash_test_handle *h, char *buf, uint32_t size);
VARDA_API dc_errcode dc_flash_test_config_block_num_per_group(dc_flash_test_handle *h, uint32_t n);
VARDA_API dc_errcode dc_flash_test_config_backup_func(dc_flash_test_handle *h, dc_flash_test_backup_fn backup,
                                                      dc_flash_test_restore_fn restore);
/* The address-bus test alone; out (may be null) gets {bitmap, 0}. */
VARDA_API dc_errcode dc_flash_test_addr_bus(dc_flash_test_handle *h, uint32_t out[2]);
/* Block failures are listed in the result, not returned. */
VARDA_API dc_errcode dc_flash_test(dc_flash_test_handle *h, dc_flash_test_result *result);

/* Abort hooks of the storage tests: they do nothing and return 0. */
VARDA_API int dc_test_abort_init(void);
VARDA_API int dc_test_is_abort(void);
VARDA_API int dc_test_abort_exit(void);

/* The flash driver's wear monitor (/dev/cfi_info0, request 0xFF010006):
 * a 32-byte header whose first word is the block count n, then n records
 * of 32 bytes.  Prints the erase and write statistics. */
#define DC_FLASH_TEST_MONITOR_IOC 0xFF010006u
#define DC_FLASH_TEST_MONITOR_REC 32u
typedef struct dc_flash_monitor_rec {
    uint32_t erase_min, erase_max, erase_count, erase_total;
    uint32_t write_min, write_max, write_count, write_total;
} dc_flash_monitor_rec;
VARDA_API dc_errcode dc_test_monitor_info_analyse(void *monitor);

VARDA_END_DECLS

#endif
