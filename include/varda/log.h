/* Logging core: stamped lines into reset-surviving memory areas. */
#ifndef VARDA_LOG_H
#define VARDA_LOG_H

#include <varda/errcode.h>
#include <varda/sem.h>

VARDA_BEGIN_DECLS

typedef uint32_t dc_log_id;

/* Severity levels, numbered from 1 for errors up to 4 for debug messages. */
#define DC_LOG_ERROR 1u
#define DC_LOG_WARN  2u
#define DC_LOG_INFO  3u
#define DC_LOG_DEBUG 4u

#define DC_LOG_LINE_MAX     511u
#define DC_LOG_AREA_MAGIC   0xFFFFFFFFu
#define DC_LOG_AREA_MIN     2560u

/* Head of every memory log area; the text follows as a ring of whole lines. */
typedef struct dc_log_area {
    uint32_t MagicVal;
    uint32_t WritePos;
    uint32_t BuffLen;
    /* Flexible array member: the ring text begins right after the three 32-bit header words, so
       sizeof(dc_log_area) is 12 and counts no text. */
    char text[];
} dc_log_area;

/* In-process record of one configured area. */
typedef struct dc_log_module_node {
    /* Nodes form a singly linked list through next; a null next ends it. */
    struct dc_log_module_node *next;
    uint32_t module;
    uint64_t phys_addr;
    uint32_t size;
    dc_log_area *area;
    dc_sem_id sem;
    char *uio_name;
    char *map_name;
} dc_log_module_node;

/* One entry of the table given to dc_log_config_module. */
typedef struct dc_log_module_cfg {
    uint32_t module;
    /* addr_low and addr_high are the low and high 32-bit halves of one area's address, the same
       width as phys_addr in the node. */
    uint32_t addr_low;
    uint32_t addr_high;
    uint32_t size;
    uint32_t reserved[2];
} dc_log_module_cfg;

typedef int (*dc_log_version_fn)(char *buf, uint32_t size);

typedef struct dc_log_ext_config {
    uint32_t ext_value;
    dc_log_version_fn get_version;
} dc_log_ext_config;

VARDA_API extern uint32_t g_ulQivLogLevel;
VARDA_API extern dc_log_module_node *g_dc_log_public;
VARDA_API extern dc_log_module_node *g_dc_log_module;
VARDA_API extern dc_log_ext_config g_ext_config;
VARDA_API extern const char *g_saveLogDir;

/* VARDA_PRINTF(2, 3) names fmt as argument 2 and the values from argument 3 on, so the format and
   its arguments can be checked together like printf's. */
VARDA_API int dc_log_msg(dc_log_id id, const char *fmt, ...) VARDA_PRINTF(2, 3);
VARDA_API int dc_log_msg_ext(dc_log_id id, const char *fmt, ...) VARDA_PRINTF(2, 3);
VARDA_API dc_errcode dc_log_init(uint64_t phys, uint32_t size);
VARDA_API dc_errcode dc_log_ext_init(const char *uio_name, const char *map_name, uint32_t size);
VARDA_API dc_errcode dc_log_config_module(const dc_log_module_cfg *cfg, uint32_t count);
VARDA_API void dc_log_config_ext_info(const dc_log_ext_config *cfg);
VARDA_API uint32_t dc_log_set_level(uint32_t level);
VARDA_API const char *dc_log_set_save_log_dir(const char *dir);
VARDA_API int dc_log_save_pub_log(const char *path);
VARDA_API int dc_log_save_log(const char *path);
VARDA_API int dc_log_clear_pub_log(void);
VARDA_API int dc_wall_clock_get_time(char *buf);

VARDA_END_DECLS

#endif
