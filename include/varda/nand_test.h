/* NAND test: tests every good block of NAND class devices in place.  Each
 * block is saved, erased, written and erased with 0x55 and 0xAA, and its
 * data written back; a block that fails is marked bad and its data moved to
 * the next empty good block.  Events are kept in a process-wide table. */
#ifndef VARDA_NAND_TEST_H
#define VARDA_NAND_TEST_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

#define DC_NAND_TEST_BAD_PARAM 0x2720001u
#define DC_NAND_TEST_NO_MEM    0x2720005u
#define DC_NAND_TEST_TOO_MANY  0x272005Du

#define DC_NAND_TEST_MAX_CHIPS    12u
#define DC_NAND_TEST_MAX_NAMES    32u
#define DC_NAND_TEST_DFX_MAX      128u
#define DC_NAND_TEST_FLAG_CHIPS   20u

typedef struct dc_nand_test_result {
    uint32_t seconds;
    uint32_t total_blocks;
    uint32_t tested_blocks;   /* good when reached */
    uint32_t bad_blocks;      /* bad when reached, plus newly failed */
    uint32_t new_bad_blocks;
    uint32_t ecc_fail_blocks; /* read failures */
    uint32_t chip_bitmap;     /* bit k: chip k has more than 2 % bad blocks */
} dc_nand_test_result;

/* Event kinds. */
#define DC_NAND_TEST_DFX_BAD   1u
#define DC_NAND_TEST_DFX_MOVED 2u
#define DC_NAND_TEST_DFX_READ  3u

typedef struct dc_nand_test_dfx_record {
    uint32_t kind;
    uint16_t nand;
    uint16_t line;   /* event code */
    uint16_t block;
    uint16_t target; /* relocation candidate or new block, 0 when none */
} dc_nand_test_dfx_record;

VARDA_API dc_errcode dc_nand_test(uint32_t count, const uint32_t nand[], dc_nand_test_result *result);
VARDA_API dc_errcode dc_nand_test_by_mtd_name(uint32_t count, const char *mtd[], dc_nand_test_result *result);
VARDA_API dc_errcode dc_nand_test_config_chip_info(uint32_t chip_count, uint64_t chip_size);
VARDA_API uint32_t dc_nand_test_config_fs_type(uint32_t fs_type);
/* buf has room for 128 records; returns their number, 1 for a null buf. */
VARDA_API uint32_t dc_nand_test_get_dfx_info(void *buf);
VARDA_API void dc_nand_test_show_dfx(void);
VARDA_API dc_errcode dc_nand_test_show_bad_block(const char *mtd);
VARDA_API dc_errcode dc_nand_get_badblock_mtd(const char *mtd[], uint32_t count, uint32_t flags[], uint32_t chips);

VARDA_END_DECLS

#endif
