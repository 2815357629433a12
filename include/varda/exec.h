/* Command execution without a shell, and the hooks a host program may
 * register to decide how commands run. */
#ifndef VARDA_EXEC_H
#define VARDA_EXEC_H

#include <stdio.h>
#include <varda/errcode.h>

VARDA_BEGIN_DECLS

/* Capability mask of the library's own housekeeping commands (bit 34). */
#define DC_EXEC_CAP_HOUSEKEEPING 0x400000000ULL

/* Longest command dc_execute accepts, without the terminator. */
#define DC_EXEC_CMD_MAX 1999u
/* Entries of the argument vector: the program and 31 arguments. */
#define DC_EXEC_ARGV_MAX 32u

/* Exit codes of a child that could not run the program. */
#define DC_EXEC_REFUSED   126
#define DC_EXEC_NOT_FOUND 127

/* A system hook returns -1 for failure; a popen hook null; pclose 0 is success. */
typedef int (*dc_system_hook_fn)(const char *cmd, uint32_t wait, uint32_t mask_low,
                                 uint32_t mask_high);
typedef FILE *(*dc_popen_hook_fn)(const char *cmd, const char *mode, uint32_t mask_low,
                                  uint32_t mask_high);
typedef int (*dc_pclose_hook_fn)(FILE *stream);

VARDA_API extern dc_system_hook_fn g_system_hook;
VARDA_API extern dc_popen_hook_fn g_qovi_popen_hook;
VARDA_API extern dc_pclose_hook_fn g_qovi_pclose_hook;

VARDA_API int dc_execute(const char *cmd, uint32_t wait);
VARDA_API int dc_system(const char *cmd);
VARDA_API int dc_system_cap(const char *cmd, uint64_t mask);
VARDA_API int dc_execute_cap(const char *cmd, uint32_t wait, uint32_t mask_low, uint32_t mask_high);

/* A null hook clears its slot. */
VARDA_API void dc_system_add_hook(dc_system_hook_fn hook);
VARDA_API void dc_qovi_popen_add_hook(dc_popen_hook_fn hook);
VARDA_API void dc_qovi_pclose_add_hook(dc_pclose_hook_fn hook);

VARDA_END_DECLS

#endif
