/* Log packages: the memory log areas, the kernel's black-box regions, a few
 * /proc files, the version text and reserved-memory areas packed into a
 * gzip-compressed tar file; the rotating series, the dump task and the copy
 * of the flash log. */
#ifndef VARDA_LOG_PACKAGE_H
#define VARDA_LOG_PACKAGE_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

#define DC_LOG_MEM_NAME_LEN      16u
#define DC_LOG_MEM_AREA_MAX      0x400000u
#define DC_LOG_FILE_PATH_LEN     4097u
#define DC_LOG_FILE_NAMES        21u
#define DC_LOG_FILE_NAME_LEN     30u
#define DC_LOG_SAVE_NUM_MAX      16u
/* Longest package path: the housekeeping commands must fit their buffers. */
#define DC_LOG_PACKAGE_PATH_MAX  70u
#define DC_FLASH_LOG_MAGIC       0x5A5AA5A5u
#define DC_FLASH_LOG_HEAD_LEN    64u
#define DC_FLASH_LOG_DATA_MAX    0xFFFC0u

/* One reserved-memory area saved into every package under `name`. */
typedef struct dc_log_mem_area {
    uint32_t addr_low;
    uint32_t addr_high;
    uint32_t dwLength; /* 1 .. 4 MiB */
    char name[DC_LOG_MEM_NAME_LEN];
} dc_log_mem_area;

/* Files of each package also moved into `pathname` (when set). */
typedef struct dc_log_file_config {
    char pathname[DC_LOG_FILE_PATH_LEN];
    char names[DC_LOG_FILE_NAMES][DC_LOG_FILE_NAME_LEN];
    uint32_t file_num; /* 0 .. 21 */
} dc_log_file_config;

VARDA_API extern dc_log_mem_area *g_pstrPhyMemArea;
VARDA_API extern uint32_t g_dwMemAreaNum;
VARDA_API extern char *g_szLogSaveDir;
VARDA_API extern uint32_t g_dwMaxLogSaveNum;

VARDA_API dc_errcode dc_log_config_phy_mem_area(const dc_log_mem_area *areas, uint32_t count);
VARDA_API int dc_uboot_empty(void);
VARDA_API dc_errcode dc_log_config_dir_and_num(const char *dir, uint32_t count);
VARDA_API dc_errcode dc_log_config_file_info(const dc_log_file_config *cfg);
VARDA_API dc_errcode dc_log_save_to_file(const char *path);
VARDA_API dc_errcode dc_log_save_all_logs(void);
VARDA_API dc_errcode dc_log_dump_init(const char *path, uint32_t period);
VARDA_API int dc_save_flash_log(uint32_t index, uint32_t offset, const char *path);

VARDA_END_DECLS

#endif
