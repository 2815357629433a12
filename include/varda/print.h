/* Console print redirection and capture of command output.  One lock,
 * shared by every process, serialises prints, redirection changes and
 * captured commands. */
#ifndef VARDA_PRINT_H
#define VARDA_PRINT_H

#include <stdio.h>
#include <varda/errcode.h>

VARDA_BEGIN_DECLS

/* Share id of the print lock (lock file /tmp/flock/00100001). */
#define DC_PRINT_LOCK_SHARE_ID 0x00100001u
/* Where a captured command's output is collected. */
#define DC_CMD_CAPTURE_FILE "/tmp/sys_cmd.out"
/* Longest text of one dc_mml_scmd_printf, without the terminator. */
#define DC_MML_PRINT_MAX 511u

/* Where dc_mml_scmd_printf writes; null means standard output. */
VARDA_API extern FILE *g_mml_print_fd;

VARDA_API int dc_mml_scmd_printf_set(FILE *stream);
VARDA_API int dc_mml_scmd_printf(const char *fmt, ...) VARDA_PRINTF(1, 2);
VARDA_API int dc_mml_system(const char *cmd);
VARDA_API int dc_mml_system_cap(const char *cmd, uint64_t mask);

/* The capture file's helpers. */
VARDA_API int dc_dfx_os_cmd_creat_tmpfile(void);
VARDA_API int dc_dfx_os_cmd_del_tmpfile(void);
VARDA_API int dc_dfx_os_cmd_dump(FILE *stream);
VARDA_API int dc_dfx_os_cmd_clear(void);

VARDA_END_DECLS

#endif
