/* OS wrapper layer: memory, files and devices, process-wide helpers. */
#ifndef VARDA_OS_H
#define VARDA_OS_H

#include <signal.h>
#include <stdio.h>
#include <varda/errcode.h>

VARDA_BEGIN_DECLS

/* Longest path the library accepts, without the terminator. */
#define DC_PATH_MAX 4096

/* Memory. The owner word names the calling module; it is not used. */
VARDA_API void *dc_malloc(uint32_t size, uint32_t owner);
VARDA_API void *dc_malloc_zero(uint32_t size, uint32_t owner);
VARDA_API void dc_free(void *ptr);
VARDA_API int dc_mem_area_is(const void *buf, uint32_t len, uint8_t value);

/* Files and devices. */
VARDA_API int dc_open2(const char *path, int flags);
VARDA_API int dc_open2_s(const char *path, uint32_t len, int flags);
VARDA_API int dc_open3(const char *path, int flags, int mode);
VARDA_API FILE *dc_fopen_s(const char *path, uint32_t len, const char *mode);
VARDA_API int dc_close(int fd);
VARDA_API int dc_ioctl2(int fd, uint32_t cmd);
VARDA_API int dc_ioctl3(int fd, uint32_t cmd, void *arg);
VARDA_API dc_errcode dc_rm(const char *path);
VARDA_API int dc_get_abs_path(const char *path, char *out, uint32_t out_size);

/* Process and system. */
VARDA_API int dc_gettid(void);
VARDA_API int dc_get_stdout(void);
VARDA_API int dc_get_stderr(void);
VARDA_API int dc_set_stdout(int fd);
VARDA_API int dc_set_stderr(int fd);
VARDA_API dc_errcode dc_mmap(uint64_t phys, uint32_t len, void **out);
VARDA_API dc_errcode dc_munmap(void *addr, uint32_t len);
VARDA_API dc_errcode dc_timer_init(uint32_t sec, uint32_t usec, void (*handler)(int));
VARDA_API char *dc_cmdline_get_var(const char *name, char *buf, uint32_t size);
VARDA_API int dc_regex_verify(const char *text, const char *pattern);
VARDA_API int dc_para_legality_check(const char *text);
VARDA_API unsigned char *sha256(unsigned char *out, const void *data, uint32_t len);
VARDA_API dc_errcode dc_symbol_lookup(const char *name, void **out1, void **out2);

VARDA_END_DECLS

#endif
