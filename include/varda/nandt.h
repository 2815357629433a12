/* NAND test engine: march tests one MTD NAND partition erase block by erase
 * block while keeping its data, resumable after a power loss.  Every PEB the
 * engine manages carries a 44-byte manage record in the OOB bytes of some of
 * its pages.  Results are 0 or negative errno values unless said otherwise;
 * messages go to the hooks of nandt_log_func_register, else to standard
 * output through nandt_printf.  One run at a time in a process. */
#ifndef VARDA_NANDT_H
#define VARDA_NANDT_H

#include <varda/types.h>

VARDA_BEGIN_DECLS

#define NANDT_MAGIC 0x6E616E64u

/* PEB types of the manage record; UNKNOWN is never written to flash. */
#define NANDT_PEB_FREE    1
#define NANDT_PEB_DATA    2
#define NANDT_PEB_BACKUP  3
#define NANDT_PEB_STEP    4
#define NANDT_PEB_UNKNOWN 6

/* Low byte of a backup PEB's status. */
#define NANDT_BACKUP_IDLE 0x5A
#define NANDT_BACKUP_HOLDS 0x5B

/* Step codes of the march test and the per-PEB operations, which are also
 * the bad reasons of the result (with 1 and 5). */
#define NANDT_STEP_OK          0
#define NANDT_BAD_SCANNED      1
#define NANDT_STEP_READ_FAIL   2
#define NANDT_STEP_WRITE_FAIL  3
#define NANDT_STEP_ERASE_FAIL  4
#define NANDT_BAD_CROSS        5
#define NANDT_STEP_DATA_FAIL   6

/* Test status: each names the stage that is complete. */
enum nandt_test_status {
    NANDT_INIT = 0,
    NANDT_BUILD_STEP_DONE = 1,
    NANDT_BUILD_BACKUP_DONE = 2,
    NANDT_INIT_FREE_OOB_DONE = 3,
    NANDT_INIT_DATA_OOB_DONE = 4,
    NANDT_TEST_FREE_DONE = 5,
    NANDT_TEST_DATA_DONE = 6,
    NANDT_CLEAR_FREE_DONE = 7,
    NANDT_CLEAR_DATA_DONE = 8,
    NANDT_CLEAR_BACKUP_DONE = 9,
    NANDT_CLEAR_STEP_DONE = 10,
    NANDT_TEST_DONE = 11
};

/* Configuration flags. */
#define NANDT_FLAG_TEST            0x1
#define NANDT_FLAG_RECOVER         0x2
#define NANDT_FLAG_RECOVER_CLEAR   0x4
#define NANDT_FLAG_DIAGONAL        0x10000
#define NANDT_FLAG_PARALLEL        0x20000
#define NANDT_FLAG_DIAGONAL_PARALLEL 0x40000

#define NANDT_MAX_BEB       2048
#define NANDT_MAX_BITFLIP   4096
#define NANDT_MAX_OOB_SIZE  256
#define NANDT_OOB_INFO_SIZE 44
#define NANDT_PATTERN_SIZE  32
/* Bytes of the device record image at the start of each step PEB. */
#define NANDT_DEV_IMAGE_SIZE 57640
/* Offset of the result inside that image. */
#define NANDT_DEV_IMAGE_RESULT 264

/* The OOB manage record, little-endian words.  bitflips lies outside the
 * manage CRC, which covers bytes 8 to 43. */
typedef struct nandt_oob_info {
    int32_t bitflips;
    uint32_t manage_crc32;
    uint32_t magic;
    int32_t peb_type;
    int32_t cur_pnum;
    int32_t next_pnum;
    int32_t backup_pnum;
    uint32_t data_crc32;
    int32_t peb_status;
    int32_t ec;
    int32_t sqnum;
} nandt_oob_info;

typedef struct nandt_config {
    int32_t flags;
    int32_t bad_handle;
    int32_t check_block;
    int32_t empty_define;
    int32_t backup_pnums;
    int32_t oob_avail_start_page;
    int32_t oob_avail_step_offset;
    int32_t oob_avail_step_size;
    int32_t oob_avail_steps;
    int32_t max_beb_per1024;
    int32_t reserved;
} nandt_config;

typedef struct nandt_result {
    int32_t beb_count;
    int32_t peb_count;
    int32_t beb_id[NANDT_MAX_BEB];
    int32_t cross_beb_id[NANDT_MAX_BEB];
    int32_t beb_reason[NANDT_MAX_BEB];
    int32_t bitfilp_peb_count;
    int32_t reserved;
    int32_t bitfilp_id[NANDT_MAX_BITFLIP];
    int32_t bitfilp_id_sum[NANDT_MAX_BITFLIP];
    int32_t reserved2[3];
} nandt_result;

/* Links of a circular doubly linked list; a head points at itself when
 * its list is empty. */
typedef struct nandt_list_head {
    struct nandt_list_head *next;
    struct nandt_list_head *prev;
} nandt_list_head;

typedef struct nandt_peb {
    nandt_list_head list;
    nandt_oob_info oob; /* all 0xFF when the PEB has no record */
    int32_t pnum;
} nandt_peb;

typedef struct nandt_debug {
    uint8_t emulate_bitflips : 1;
    uint8_t emulate_read_failures : 1;
    uint8_t emulate_write_failures : 1;
    uint8_t emulate_erase_failures : 1;
    uint8_t stub_mark_bad : 1;
    uint8_t reserved : 3;
} nandt_debug;

/* The engine's device record.  On the board (32-bit) it is byte for byte
 * the image stored in the step PEBs; elsewhere the image is written field by
 * field with the same offsets. */
typedef struct nandt_dev {
    nandt_list_head free_list;
    nandt_list_head data_list;
    nandt_list_head backup_list;
    nandt_list_head step_list;
    nandt_list_head bad_list;
    nandt_list_head unknown_list;
    int32_t free_peb_count;
    int32_t data_peb_count;
    int32_t backup_peb_count;
    int32_t step_peb_count;
    int32_t bad_peb_count;
    int32_t unknown_peb_count;
    int32_t fd;          /* the open /dev/mtdN, -1 when closed */
    int32_t type;        /* MEMGETINFO type */
    int32_t mtd_num;
    char name[64];
    char type_str[16];
    int32_t peb_count;
    int32_t page_num;    /* pages per PEB */
    int32_t peb_size;
    int32_t oob_size;
    int32_t min_io_size; /* page size */
    uint64_t mtd_size;
    int32_t bad_peb_limit;
    int32_t reserved;
    int32_t test_status;
    int32_t max_sqnum;
    nandt_config config;
    uint8_t *read_buf;    /* peb_size bytes */
    uint8_t *pattern_buf; /* peb_size bytes */
    uint8_t *oob_buf;     /* page_num * oob_size bytes */
    nandt_result result;
    nandt_debug debug;
} nandt_dev;

/* ---- records and CRC ---- */

/* Reflected CRC-32 (0xEDB88320) without initial or final inversion; a len
 * of 0 or less gives seed. */
VARDA_API uint32_t nandt_crc32(uint32_t seed, const void *data, int32_t len);

/* ---- log hooks, print and displays ---- */

typedef int (*nandt_log_fn)(const char *fmt, ...);

VARDA_API void nandt_log_func_register(nandt_log_fn prt, nandt_log_fn err, nandt_log_fn dbg);
VARDA_API nandt_log_fn get_nandt_log_prt(void);
VARDA_API nandt_log_fn get_nandt_log_err(void);
VARDA_API nandt_log_fn get_nandt_log_dbg(void);
/* "[YYYY/mm/dd HH:MM:SS.mmm]" and the message (cut to 4095 characters) on
 * standard output; the result of printf, negative when formatting fails. */
VARDA_API int nandt_printf(const char *fmt, ...) VARDA_PRINTF(1, 2);
VARDA_API int nandt_show_oob_info(const nandt_oob_info *info);
VARDA_API int nandt_show_result_info(const nandt_result *result);
VARDA_API int nandt_show_dev_info(const nandt_dev *dev);

/* ---- PEB lists (a list is named by the address of its head in dev) ---- */

VARDA_API const char *nandt_list_name(nandt_dev *dev, nandt_list_head *list);
VARDA_API void nandt_inc_list_peb_count(nandt_dev *dev, nandt_list_head *list);
VARDA_API void nandt_dec_list_peb_count(nandt_dev *dev, nandt_list_head *list);
VARDA_API int nandt_add_to_list(nandt_dev *dev, int32_t pnum, const nandt_oob_info *info, int32_t at_head,
                                nandt_list_head *list);
VARDA_API nandt_peb *nandt_search_peb_list(nandt_dev *dev, nandt_list_head *list, int32_t pnum);
VARDA_API void nandt_move_list_ordered(nandt_peb *node, nandt_list_head *list, int32_t descending);
VARDA_API void nandt_destroy_peb_list(nandt_dev *dev, nandt_list_head *list);
VARDA_API void nandt_dev_destroy(nandt_dev *dev);
VARDA_API int nandt_check_total_peb_count(nandt_dev *dev);
VARDA_API void nandt_show_list_peb(nandt_dev *dev, nandt_list_head *list);
VARDA_API void nandt_show_list_oob_info(nandt_dev *dev, nandt_list_head *list);
VARDA_API void nandt_show_list_ec_info(nandt_dev *dev, nandt_list_head *list);

/* ---- MTD access: reads give the corrected bit-flips (0 or more) ---- */

VARDA_API int nandt_mtd_get_dev_num(const char *name, int32_t *mtd_num);
VARDA_API int nandt_mtd_get_dev_info(const char *name, nandt_dev *dev);
VARDA_API int nandt_mtd_release_dev_info(nandt_dev *dev);
VARDA_API int nandt_mtd_valid_erase_block(const nandt_dev *dev, int32_t eb);
VARDA_API int nandt_mtd_erase_multi(nandt_dev *dev, int32_t eb, int32_t count);
VARDA_API int nandt_mtd_erase(nandt_dev *dev, int32_t eb);
VARDA_API int nandt_mtd_block_is_bad(nandt_dev *dev, int32_t eb);
VARDA_API int nandt_mtd_block_mark_bad(nandt_dev *dev, int32_t eb);
VARDA_API int nandt_mtd_read_oob(nandt_dev *dev, uint64_t start, uint64_t length, void *data);
VARDA_API int nandt_mtd_write_oob(nandt_dev *dev, uint64_t start, uint64_t length, const void *data);
VARDA_API int nandt_mtd_read(nandt_dev *dev, int32_t eb, int32_t offs, void *buf, int32_t len, void *oob,
                             int32_t ooblen);
VARDA_API int nandt_mtd_write_page(nandt_dev *dev, int32_t eb, int32_t offs, const void *data, int32_t len,
                                   const void *oob, int32_t ooblen, uint8_t mode);
VARDA_API int nandt_mtd_write(nandt_dev *dev, int32_t eb, int32_t offs, const void *data, int32_t len,
                              const void *oob, int32_t ooblen, uint8_t mode);
/* The good, non-empty PEBs page by page (each page's OOB after it with
 * with_oob) into the existing file at path. */
VARDA_API int nandt_mtd_dump_to_file(nandt_dev *dev, const char *path, int32_t with_oob);

/* ---- manage records and scan ---- */

/* value is compared as a signed byte: -1 stands for 0xFF. */
VARDA_API int nandt_check_pattern(const void *buf, int32_t value, int32_t len);
VARDA_API int nandt_inc_ec(nandt_oob_info *info);
VARDA_API void nandt_add_bitflips(nandt_oob_info *info, int32_t n);
VARDA_API int nandt_check_oob_manage_crc(const nandt_oob_info *info);
VARDA_API int nandt_check_data_crc(uint32_t crc, const void *data, int32_t len);
/* Seals node's record; the read buffer must hold the PEB image first. */
VARDA_API void nandt_fill_oob_info(nandt_dev *dev, nandt_peb *node, int32_t peb_type, int32_t next_pnum,
                                   int32_t backup_pnum, int32_t peb_status);
VARDA_API int nandt_mtd_get_oob_info(nandt_dev *dev, nandt_oob_info *info, int32_t pnum);
VARDA_API int nandt_mtd_set_oob_info(nandt_dev *dev, const nandt_oob_info *info, int32_t pnum,
                                     const void *data);
VARDA_API int nandt_mtd_get_block_data_oob_info(nandt_dev *dev, nandt_oob_info *info, int32_t pnum, void *data);
VARDA_API int nandt_mtd_set_block_data_oob_info(nandt_dev *dev, const nandt_oob_info *info, int32_t pnum,
                                                const void *data);
VARDA_API int nandt_block_is_empty(nandt_dev *dev, const nandt_oob_info *info, const void *data);
VARDA_API int nandt_get_peb_type(nandt_dev *dev, nandt_oob_info *info, int32_t pnum, int32_t *peb_type,
                                 int32_t *bitflips);
VARDA_API int nandt_dev_scan_peb(nandt_dev *dev, int32_t pnum);
VARDA_API int nandt_dev_scan_all(nandt_dev *dev, int32_t start_pnum);

/* ---- results ---- */

VARDA_API int nandt_update_bad_result(nandt_dev *dev, int32_t pnum, int32_t cross_peb, int32_t bad_reason);
VARDA_API int nandt_update_bitfilps_result(nandt_dev *dev, int32_t pnum, int32_t bitflips);
/* Marks pnum bad, records it, and with persist rewrites the step PEBs. */
VARDA_API int nandt_record_bad_result(nandt_dev *dev, int32_t pnum, int32_t cross_peb, int32_t bad_reason,
                                      int32_t persist);
VARDA_API int nandt_record_bitflips(nandt_dev *dev, int32_t persist);

/* ---- step PEBs: the run's status and results on flash ---- */

VARDA_API int nandt_build_step_list(nandt_dev *dev);
VARDA_API int nandt_update_step(nandt_dev *dev, int32_t status);
VARDA_API int nandt_set_test_status(nandt_dev *dev, int32_t status);

/* ---- backup ring, restore and rescue ---- */

/* Restore flags: what becomes of the PEB put back. */
#define NANDT_RESTORE_ERASE     0
#define NANDT_RESTORE_FREE      1
#define NANDT_RESTORE_DATA      2
#define NANDT_RESTORE_DATA_OOB  3

VARDA_API int nandt_build_backup_list(nandt_dev *dev);
/* 0, or ((peb_type of the failing PEB * 256) & 0xFFFF) + its step code. */
VARDA_API int nandt_restore_from_backup(nandt_dev *dev, nandt_peb *backup, nandt_peb *target, int32_t restore_flag,
                                        int32_t stage);
VARDA_API int nandt_rescue_data_peb(nandt_dev *dev, nandt_peb *backup, int32_t restore_flag, int32_t stage);

/* ---- list test pass, checks and the run ---- */

VARDA_API int nandt_test_list(nandt_dev *dev, nandt_list_head *list, int32_t stage);
VARDA_API int nandt_check_list(nandt_dev *dev, nandt_list_head *list, int32_t tested_pnum);
VARDA_API int nandt_check_all_peb(nandt_dev *dev, int32_t tested_pnum);
/* The whole resumable test of the partition `name`; result receives the
 * result record.  0 when the run completed. */
VARDA_API int nandt_mtd_dev_process(const char *name, const nandt_config *config, nandt_result *result);

/* ---- patterns and march test ---- */

VARDA_API int nandt_gen_pattern_diagonal(nandt_dev *dev);
VARDA_API int nandt_gen_pattern_parallel(nandt_dev *dev);
VARDA_API int nandt_gen_pattern_diagonal_parallel(nandt_dev *dev);
/* 0 passed, or the step code of the failure; -1 for a null argument. */
VARDA_API int nandt_slc_march_test_peb(nandt_dev *dev, nandt_peb *node);
VARDA_API void nandt_dump_diff_page(nandt_dev *dev);

/* ---- configuration ---- */

VARDA_API void nandt_mtd_dev_config(nandt_dev *dev, const nandt_config *config);
VARDA_API int nandt_mtd_check_config(nandt_dev *dev);

VARDA_END_DECLS

#endif
