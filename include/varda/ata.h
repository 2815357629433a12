/* SATA disks through ATA PASS-THROUGH(16) over SCSI generic SG_IO: raw PIO
 * data-in and data-out, the IDENTIFY DEVICE record, SMART on and off; the
 * vendor table keyed by model prefix with its SMART parsers, status checks
 * and microcode download.
 *
 * Every call opens the disk node, issues its commands and closes it again;
 * nothing is kept between calls.  A disk that rejects a command shows it
 * only in the returned status and error registers: the raw operations
 * succeed all the same. */
#ifndef VARDA_ATA_H
#define VARDA_ATA_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

/* The ATA task-file registers: sent in, returned by the disk on the way out. */
typedef struct dc_ata_regs {
    uint8_t feature;  /* returned: error */
    uint8_t count;
    uint8_t lba_low;
    uint8_t lba_mid;
    uint8_t lba_high;
    uint8_t device;
    uint8_t command;  /* returned: status */
} dc_ata_regs;

#define DC_ATA_SG_IO        0x2285u
#define DC_ATA_SECTOR_SIZE  512u

/* ATA commands and SMART features this library sends. */
#define DC_ATA_CMD_IDENTIFY       0xECu
#define DC_ATA_CMD_SMART          0xB0u
#define DC_ATA_CMD_DOWNLOAD_MCODE 0x92u
#define DC_ATA_SMART_READ_DATA    0xD0u
#define DC_ATA_SMART_ENABLE       0xD8u
#define DC_ATA_SMART_DISABLE      0xD9u
#define DC_ATA_SMART_STATUS       0xDAu

/* The decoded IDENTIFY DEVICE record; strings are terminated. */
typedef struct dc_ata_identify_info {
    uint16_t cylinders;
    uint16_t heads;
    uint16_t sectors_per_track;
    char serial_no[21];
    char firmware_ver[9];
    char model_no[41];
    uint8_t sector_num_per_rwm;
    uint8_t current_valid;
    uint8_t cycle_time_valid;
    uint16_t current_cylinders;
    uint16_t current_heads;
    uint16_t current_sectors_per_track;
    uint32_t current_total_sectors;
    uint8_t multiple_sector_valid;
    uint8_t setting_sector_num_per_rwm;
    uint32_t user_addrable_sectors;
    uint8_t multi_dma_support;
    uint8_t multi_dma_active;
    uint8_t advanced_pio_support;
    uint16_t multi_dma_cycle_time_min;
    uint16_t multi_dma_cycle_time_suggest;
    uint16_t pio_cycle_time_min;
    uint16_t pio_cycle_time_min_with_fc;
    uint16_t major_ver;
    uint16_t minor_ver;
    uint16_t command_support; /* bit 0 SMART, 1 security, 2 removable, 3 power management */
    uint16_t security_status;
} dc_ata_identify_info;

VARDA_API int dc_ata_scsi_pio_data_in(const char *dev, dc_ata_regs *regs, void *buf, uint32_t size,
                                      uint32_t timeout_ms);
VARDA_API int dc_ata_pio_data_out(const char *dev, dc_ata_regs *regs, const void *data, uint32_t size,
                                  uint32_t timeout_ms);
/* raw: null, or 512 bytes that receive the IDENTIFY data as the disk sent it. */
VARDA_API int dc_ata_scsi_read_identify_info(const char *dev, dc_ata_identify_info *out, void *raw);
VARDA_API int dc_ata_printf_identify_info(const dc_ata_identify_info *info);
VARDA_API int dc_ata_is_smart_enabled(const char *dev, unsigned char *enabled);
VARDA_API int dc_ata_enable_smart(const char *dev, int enable);

/* ---- SMART by vendor ---------------------------------------------------- */

#define DC_ATA_MAX_CHIPS 16u

typedef struct dc_ata_chip_info {
    uint32_t sys_inv; /* system and invalid blocks */
    uint32_t erased;
    uint32_t blocks;
} dc_ata_chip_info;

/* The decoded SMART record: 760 bytes. */
typedef struct dc_ata_smart_info {
    char controler[16];
    uint8_t chips_num;
    dc_ata_chip_info chip[DC_ATA_MAX_CHIPS];
    uint8_t erase_max_chip_no;
    uint32_t erase_max_count;
    uint32_t erase_min_count;
    uint64_t erase_total_count;
    uint32_t total_add_and_invalid_blocks;
    uint32_t total_logical_blocks;
    uint32_t used_logic_blocks;
    uint32_t extra_value;
    uint8_t raw[512]; /* SMART READ DATA as the disk returned it */
} dc_ata_smart_info;

typedef int (*dc_ata_smart_parse_fn)(const char *dev, dc_ata_smart_info *out);
typedef int (*dc_ata_smart_status_fn)(const char *dev);
typedef int (*dc_ata_mcode_download_fn)(const char *dev, const void *image, uint32_t len);
/* A firmware-family parser of the run-time table. */
typedef int (*dc_ata_fw_parse_fn)(const dc_ata_identify_info *id, const unsigned char raw[512],
                                  dc_ata_smart_info *out);

#define DC_ATA_VENDER_ROWS    32u
#define DC_ATA_PREFIX_SIZE    32u
#define DC_ATA_PARSE_TBL_SIZE 16u
#define DC_ATA_VENDER_NONE    0xFFu

/* One row of the vendor table; an empty prefix is a free row. */
typedef struct dc_ata_vender_entry {
    char prefix[DC_ATA_PREFIX_SIZE];
    dc_ata_smart_parse_fn parse;
    dc_ata_smart_status_fn status;
    dc_ata_mcode_download_fn download;
} dc_ata_vender_entry;

VARDA_API extern dc_ata_vender_entry g_ata_vender_tbl[DC_ATA_VENDER_ROWS];
VARDA_API extern dc_ata_fw_parse_fn g_ata_smart_parse_tbl[DC_ATA_PARSE_TBL_SIZE];

VARDA_API int dc_ata_scsi_get_vender(const char *dev, unsigned char *index);
VARDA_API int dc_ata_scsi_get_smart_info(const char *dev, dc_ata_smart_info *out);
VARDA_API int dc_ata_printf_smart_info(const dc_ata_smart_info *info);
VARDA_API int dc_ata_scsi_get_smart_status(const char *dev);

/* Microcode download: by the disk's row, a file in one transfer, one
 * transfer (subcommand 7) or chunks of 16 KiB at offsets (subcommand 3). */
VARDA_API int dc_ata_mcode_download_buf(const char *dev, const void *image, uint32_t len);
VARDA_API int dc_ata_mcode_download(const char *dev, const char *image_file);
VARDA_API int dc_ata_mcode_download_full_slice(const char *dev, const void *image, uint32_t len);
VARDA_API int dc_ata_mcode_download_offset(const char *dev, const void *image, uint32_t len);

VARDA_API int dc_ata_register_smart_parse_func(const char *prefix, dc_ata_smart_parse_fn parse);
VARDA_API int dc_ata_register_smart_status_func(const char *prefix, dc_ata_smart_status_fn status);
VARDA_API int dc_ata_register_mcode_download_func(const char *prefix, dc_ata_mcode_download_fn download);
VARDA_API int dc_ata_reg_smart_parse_func(dc_ata_fw_parse_fn parser);
VARDA_API int dc_sata_rs_init(void);

/* The vendor functions the table is filled with. */
VARDA_API int dc_vender_tdk_scsi_get_smart_info(const char *dev, dc_ata_smart_info *out);
VARDA_API int dc_vender_tdk_scsi_rs2_get_smart_info(const char *dev, dc_ata_smart_info *out);
VARDA_API int dc_vender_smart_scsi_get_smart_info(const char *dev, dc_ata_smart_info *out);
VARDA_API int dc_vender_slicon_md65_get_smart_info(const char *dev, dc_ata_smart_info *out);
VARDA_API int dc_vender_swissbit_scsi_get_smart_info(const char *dev, dc_ata_smart_info *out);
VARDA_API int dc_vender_tdk_scsi_get_smart_status(const char *dev);

/* The firmware-family parsers of the run-time table. */
VARDA_API int dc_sata_rs2_smart_parse(const dc_ata_identify_info *id, const unsigned char raw[512],
                                      dc_ata_smart_info *out);
VARDA_API int dc_sata_rs3_smart_parse(const dc_ata_identify_info *id, const unsigned char raw[512],
                                      dc_ata_smart_info *out);
VARDA_API int dc_sata_rs4_smart_parse(const dc_ata_identify_info *id, const unsigned char raw[512],
                                      dc_ata_smart_info *out);
VARDA_API int dc_sata_ra8_smart_parse(const dc_ata_identify_info *id, const unsigned char raw[512],
                                      dc_ata_smart_info *out);

VARDA_END_DECLS

#endif
