/* Diagnostics and service console: memory display and modify, management
 * commands, the shell whitelist, the patrol service and the register
 * patrol. */
#ifndef VARDA_DIAG_H
#define VARDA_DIAG_H

#include <stdio.h>
#include <varda/errcode.h>

VARDA_BEGIN_DECLS

/* ---- Memory display and modify ---- */

/* Hex dump of count items (0 means 64) of width bytes (2, 4 or 8; any other
 * width dumps bytes), 16 bytes a line with a text column.  Each line is
 * labelled with display_base plus the address, so callers can show physical
 * addresses or offsets.  Output goes through dc_mml_scmd_printf; the result
 * is that of the last print. */
VARDA_API int dc_d(const void *addr, uint32_t count, uint32_t width, uint64_t display_base);

/* Number parser of the memory commands.  Mode 0: decimal unless the text
 * starts with 0x or holds a hexadecimal letter; 1: hexadecimal; 2: decimal
 * only (a hexadecimal text gives 0). */
#define DC_STR2INT_AUTO 0u
#define DC_STR2INT_HEX  1u
#define DC_STR2INT_DEC  2u
VARDA_API uint64_t str2int(const char *text, uint32_t mode);

VARDA_API int dc_d_phy(uint64_t phys, uint32_t count, uint32_t width);
VARDA_API int dc_d_phy_uio(const char *uio_name, const char *map_name, uint32_t offset, uint32_t count,
                           uint32_t width);
VARDA_API int dc_cmd_d(int argc, char **argv);
/* Shows one location at a time and takes a new value from standard input
 * (hexadecimal; an empty line keeps it, a line starting with 'q' ends). */
VARDA_API void dc_m(void *addr, uint32_t width, uint64_t display_base);
VARDA_API int dc_m_phy(uint64_t phys, uint32_t width);
VARDA_API int dc_m_phy_one(uint64_t phys, uint32_t width, uint32_t value);
VARDA_API int dc_cmd_m(int argc, char **argv);

/* Reads and writes of the accessor forms go through the caller's functions. */
typedef struct dc_mem_accessor dc_mem_accessor;
struct dc_mem_accessor {
    uint64_t (*validate)(uint64_t value);
    void (*read)(uint32_t addr, void *out, uint32_t width, const dc_mem_accessor *self);
    void (*write)(uint32_t addr, const void *in, uint32_t width, const dc_mem_accessor *self);
};
/* Items shown at most by one dc_d_ext. */
#define DC_D_EXT_MAX_COUNT 512u
VARDA_API int dc_d_ext(const dc_mem_accessor *acc, uint32_t addr, uint32_t count, uint32_t width);
VARDA_API int dc_m_ext(const dc_mem_accessor *acc, uint32_t addr, uint32_t width);

/* ---- Management (MML) commands ---- */

#define DC_MML_OUT_FILE      "/tmp/mml.out"
#define DC_MML_BUF_SIZE      4096u
#define DC_MML_SEG_MIN       100u
#define DC_MML_SEG_MAX       3996u
#define DC_MML_PARSER_SLOTS  8u
#define DC_MML_NAME_SIZE     32u
#define DC_MML_KMSG_REGION   "/proc/trelk/regions/dfx"

#define DC_MML_ERR_PARAM     0x1B30001u
#define DC_MML_ERR_NOT_SHELL 0x1B30003u
#define DC_MML_ERR_NO_HANDLER 0x1B30004u
#define DC_MML_ERR_NO_MEM    0x1B30005u
#define DC_MML_ERR_OPEN      0x1B30007u
#define DC_MML_ERR_PATTERN   0x1B300ACu

/* A parser returns 0 when it has handled the command and written its
 * output into out_path; anything else passes the command on. */
typedef int (*dc_mml_parser_fn)(const char *cmd, const char *out_path);
typedef int (*dc_mml_scmd_handler)(const char *args);

/* The paging state: paging is 1 while a segmented result is pending; fd is
 * the output file's descriptor then, -1 after a paging run. */
typedef struct dc_mml_process {
    int32_t paging;
    int32_t fd;
} dc_mml_process;

typedef struct dc_mml_scmd_node {
    struct dc_mml_scmd_node *next;
    struct dc_mml_scmd_node *prev;
    char name[DC_MML_NAME_SIZE];
    dc_mml_scmd_handler handler;
    const char *help;
} dc_mml_scmd_node;

VARDA_API extern dc_mml_parser_fn g_mml_parser[DC_MML_PARSER_SLOTS];
VARDA_API extern dc_mml_process g_mml_process;
VARDA_API extern uint32_t g_cmd_result_len;
VARDA_API extern dc_mml_scmd_node g_mml_scmd_head;
VARDA_API extern FILE *g_mml_outbuff_fd;

VARDA_API int dc_mml_cmd(const char *cmd, char **out_buf, uint32_t *out_len);
VARDA_API int dc_mml_register_parser(uint32_t index, dc_mml_parser_fn parser);
VARDA_API int dc_mml_config_segment_length(uint32_t len);
VARDA_API int dc_mml_scmd_register(const char *name, dc_mml_scmd_handler handler, const char *help);
VARDA_API int dc_mml_scmd_parser(const char *cmd, const char *out_path);
VARDA_API int dc_mml_scmd_show_help(const char *args);
VARDA_API int dc_mml_cpudfx_dump_set(FILE *out);
VARDA_API int dc_mml_cpudfx_buf_dump(const void *buf, uint32_t len);
VARDA_API int dc_dfx_kmsg_clear(void);
VARDA_API int dc_dfx_kmsg_dump(FILE *out);

/* ---- Shell whitelist and operating-system sub-commands ---- */

#define DC_SHELL_CMD_SLOTS 128u
#define DC_SHELL_LIST_FULL 93
#define DC_DFX_CAT_LIST    "/zelkan/lib/DFX_CAT.TXT"

VARDA_API extern const char *g_shell_cmd_list[DC_SHELL_CMD_SLOTS];

VARDA_API int dc_mml_shell_parser(const char *cmd, const char *out_path);
VARDA_API int dc_mml_shell_register_cmd(const char **names, uint32_t count);
VARDA_API void dc_mml_shell_cmd_show(void);
VARDA_API int dc_mml_scmd_os_find(const char *args);
VARDA_API int dc_mml_scmd_os_cat(const char *args);
VARDA_API int dc_mml_scmd_os_ping(const char *args);
VARDA_API int dc_mml_scmd_os_du(const char *args);

/* ---- Patrol service ---- */

#define DC_PATROL_NAME_SIZE   30u
#define DC_PATROL_HEADER_NAME "PATROL_LOG_HEADER"
#define DC_PATROL_AREA_MIN    0x8000u
#define DC_PATROL_TINY_MAX    0x4000u

#define DC_PATROL_ERR_PARAM    0x1B10001u
#define DC_PATROL_ERR_NO_MEM   0x1B10005u
#define DC_PATROL_ERR_CREATE   0x1B10007u
#define DC_PATROL_ERR_NOT_INIT 0x1B1000Fu
#define DC_PATROL_ERR_NO_SPACE 0x1B10010u

/* Item flags. */
#define DC_PATROL_EVERY_PASS 0x1u
#define DC_PATROL_LAST_WORD  0x2u

typedef struct dc_patrol_param {
    uint64_t addr;        /* physical address of the area */
    uint32_t length;      /* at least DC_PATROL_AREA_MIN */
    const char *file;     /* path prefix of backups and archives */
    uint32_t file_length; /* size limit of each backup */
    uint32_t file_count;  /* archives kept */
    uint32_t period;      /* minutes between full passes; above 14 */
    uint32_t tiny;        /* seconds between tiny calls; above 2 */
} dc_patrol_param;

/* Head of the area, then the records one after the other. */
typedef struct dc_patrol_log_header {
    char name[DC_PATROL_NAME_SIZE];
    uint16_t len;
    uint32_t used;
} dc_patrol_log_header;

/* A record's 32-byte head as the area keeps it, and the data it points at. */
typedef struct dc_patrol_rec {
    char name[DC_PATROL_NAME_SIZE];
    uint16_t len;
    const void *data;
} dc_patrol_rec;
#define DC_PATROL_REC_HEAD 32u

typedef struct dc_patrol_item dc_patrol_item;
typedef void (*dc_patrol_fn)(void *arg, dc_patrol_item *row);
struct dc_patrol_item {
    uint32_t flags;
    dc_patrol_fn fn;
    void *arg;
};

/* What a tiny item gathers between full passes. */
typedef struct dc_patrol_tiny_buf {
    uint16_t capacity;
    uint16_t word;
    uint16_t used;
    uint8_t data[];
} dc_patrol_tiny_buf;

typedef void (*dc_patrol_tiny_fn)(void *arg, dc_patrol_tiny_buf *buf, uint32_t seconds);
typedef struct dc_patrol_tiny_item {
    char name[DC_PATROL_NAME_SIZE];
    uint32_t size;
    dc_patrol_tiny_fn fn;
    void *arg;
} dc_patrol_tiny_item;

VARDA_API int dc_patrol_init(const dc_patrol_param *param);
VARDA_API int dc_patrol_config(dc_patrol_item *items, uint32_t count);
VARDA_API int dc_patrol_add_item(const dc_patrol_item *item);
VARDA_API int dc_patrol_config_tiny(dc_patrol_tiny_item *items, uint32_t count);
VARDA_API int dc_patrol_add_tiny_item(const dc_patrol_tiny_item *item);
VARDA_API int dc_patrol_start(void);
VARDA_API int dc_patrol_record(const dc_patrol_rec *rec);
VARDA_API int dc_patrol_save_lastword(void);
VARDA_API int dc_patrol_mark_time(const char *name);
VARDA_API int dc_patrol_backup_mem_log_to_file(void);

/* ---- Register patrol and register dumps ---- */

#define DC_PATROL_REGS_FILE     "/zelkan/lib/PATROL_REGS.TXT"
#define DC_PATROL_REGS_UIO_FILE "/zelkan/lib/PATROL_REGS_UIO.TXT"
#define DC_DFX_REGS_FILE        "/zelkan/lib/DFX_REGS.TXT"
#define DC_DFX_REGS_UIO_FILE    "/zelkan/lib/DFX_REGS_UIO.TXT"
#define DC_PATROL_REGS_MAX_ROWS 4096u
/* Registers one record can carry: its data length is 16 bits. */
#define DC_PATROL_REGS_MAX      16383u

typedef struct dc_patrol_regs_info {
    uint32_t phys;
    uint32_t width;
    uint32_t count;
    volatile void *va;
    uint32_t size;
    uint32_t offset;
} dc_patrol_regs_info;

VARDA_API int dc_patrol_regs_config(const char *path);
VARDA_API int dc_patrol_regs(void);
VARDA_API int dc_patrol_regs_show(void);
VARDA_API int dc_dfx_regs_config(const char *path);
VARDA_API int dc_dfx_regs_dump(const char *arg);
VARDA_API int dc_dfx_regs_show_modules(void);
VARDA_API int dc_dfx_regs_show(const char *args);

#ifdef __cplusplus
#define DC_DIAG_LAYOUT static_assert
#else
#define DC_DIAG_LAYOUT _Static_assert
#endif
#if UINTPTR_MAX == 0xFFFFFFFFu
/* The board's 32-bit layouts. */
DC_DIAG_LAYOUT(sizeof(dc_mml_scmd_node) == 48, "command node");
DC_DIAG_LAYOUT(sizeof(dc_patrol_param) == 32, "patrol parameters");
DC_DIAG_LAYOUT(sizeof(dc_patrol_item) == 12, "patrol item");
DC_DIAG_LAYOUT(sizeof(dc_patrol_tiny_item) == 44, "tiny item");
DC_DIAG_LAYOUT(sizeof(dc_patrol_regs_info) == 24, "register row");
#endif
DC_DIAG_LAYOUT(sizeof(dc_patrol_log_header) == 36, "area header");
DC_DIAG_LAYOUT(sizeof(dc_patrol_tiny_buf) == 6, "tiny buffer head");

VARDA_END_DECLS

#endif
