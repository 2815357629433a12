/* Log packages: the memory log areas, black-box regions, a few /proc files,
 * a version text and reserved-memory areas packed into tar.gz files, a
 * rotating series of them, the dump task, and the copy of the flash log. */
#ifndef VARDA_LOG_PACKAGE_H
#define VARDA_LOG_PACKAGE_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

typedef struct dc_log_mem_area {
    uint32_t addr_low;
    uint32_t addr_high;
    uint32_t dwLength; /* 1 .. 4 MiB */
    char name[16];     /* the file name in the package */
} dc_log_mem_area;

#define DC_LOG_FILE_NAMES 21
typedef struct dc_log_file_config {
    char pathname[4097];
    char names[DC_LOG_FILE_NAMES][30];
    uint32_t file_num;
} dc_log_file_config;

#define DC_LOG_SAVE_MAX 16u
/* A package path fits the tar command only up to this length. */
#define DC_LOG_PACKAGE_PATH_MAX 70u

VARDA_API extern dc_log_mem_area *g_pstrPhyMemArea;
VARDA_API extern uint32_t g_dwMemAreaNum;
VARDA_API extern char *g_szLogSaveDir;
VARDA_API extern uint32_t g_dwMaxLogSaveNum;

VARDA_API dc_errcode dc_log_config_phy_mem_area(const dc_log_mem_area *table, uint32_t count);
/* 2 when the reserved area named UBOOT holds only zeros, 1 for a bad table,
 * else 0. */
VARDA_API int dc_uboot_empty(void);
VARDA_API dc_errcode dc_log_config_dir_and_num(const char *dir, uint32_t count);
VARDA_API dc_errcode dc_log_config_file_info(const dc_log_file_config *cfg);
VARDA_API dc_errcode dc_log_save_to_file(const char *path);
VARDA_API dc_errcode dc_log_save_all_logs(void);
VARDA_API dc_errcode dc_log_dump_init(const char *path, uint32_t period);
VARDA_API int dc_save_flash_log(uint32_t index, uint32_t offset, const char *path);

VARDA_END_DECLS

#endif
