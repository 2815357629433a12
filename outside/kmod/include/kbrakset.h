/*
 * kbrakset: bounds-checked memory, string and formatting functions in the
 * kernel, with the results of their user-space form.
 *
 * Copies return EOK (0) on success, otherwise:
 *   KBRAKSET_EINVAL     dest is null                        - nothing touched
 *   KBRAKSET_ERANGE     dest_max is 0 or above KBRAKSET_MAX_SIZE - nothing touched
 *   EINVAL_AND_RESET    src is null                         - dest emptied
 *   ERANGE_AND_RESET    the result does not fit in dest_max - dest emptied
 *   EOVERLAP_AND_RESET  source and destination overlap     - dest emptied
 * "Emptied": memory functions zero dest up to dest_max, string functions
 * set dest[0] = '\0'.
 *
 * Formatting returns the number of characters written without the
 * terminator, or -1: dest or format null, dest_max 0 or too large, a
 * failing format, or (sprintf_s, vsprintf_s) output that does not fit,
 * which empties dest.  The _truncated_ forms keep what fits (dest_max - 1
 * characters at most), terminate and return the number kept.
 */
#ifndef KBRAKSET_H
#define KBRAKSET_H

#include <linux/stdarg.h>
#include <linux/types.h>

typedef int errno_t;

#define EOK			0
#define KBRAKSET_MAX_SIZE	0x7FFFFFFFUL
#define KBRAKSET_EINVAL		22
#define KBRAKSET_ERANGE		34
#define EINVAL_AND_RESET	(22 | 0x80)
#define ERANGE_AND_RESET	(34 | 0x80)
#define EOVERLAP_AND_RESET	(54 | 0x80)

errno_t memcpy_s(void *dest, size_t dest_max, const void *src, size_t count);
errno_t memset_s(void *dest, size_t dest_max, int c, size_t count);
errno_t strcpy_s(char *dest, size_t dest_max, const char *src);
errno_t strncpy_s(char *dest, size_t dest_max, const char *src, size_t count);

int sprintf_s(char *dest, size_t dest_max, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
int vsprintf_s(char *dest, size_t dest_max, const char *fmt, va_list ap)
	__attribute__((format(printf, 3, 0)));
int snprintf_truncated_s(char *dest, size_t dest_max, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
int vsnprintf_truncated_s(char *dest, size_t dest_max, const char *fmt,
			  va_list ap)
	__attribute__((format(printf, 3, 0)));

#endif
