/* Bounds-checked string and memory functions (user-space form).
 *
 * Copies (memcpy_s ... strncat_s) return EOK (0) on success, otherwise:
 *   BRAKSET_EINVAL      dest is null                  - nothing touched
 *   BRAKSET_ERANGE      destMax is 0 or above BRAKSET_MAX_SIZE - nothing touched
 *   EINVAL_AND_RESET    src is null, or (strcat_s/strncat_s) dest holds no
 *                       terminator within destMax     - dest emptied
 *   ERANGE_AND_RESET    the result does not fit in destMax - dest emptied
 *   EOVERLAP_AND_RESET  source and destination overlap (memmove_s excepted;
 *                       dest == src counts as overlap) - dest emptied
 * "Emptied" means: memory functions fill dest with zeros up to destMax,
 * string functions set dest[0] = '\0'.  A failed copy therefore never
 * leaves a half-written or unterminated result behind.
 *
 * A copy of count 0 succeeds and changes nothing (strncpy_s leaves an
 * empty string).  strncpy_s and strncat_s copy at most count characters,
 * stop earlier at the end of src, and always terminate; count may exceed
 * the length of src, and src need not be terminated within count.
 *
 * Formatting (sprintf_s ... vsnprintf_s) returns the number of characters
 * written, not counting the terminator, or -1 when dest or the format is
 * null, destMax is 0 or above BRAKSET_MAX_SIZE, the formatting itself
 * fails, or the output plus terminator does not fit.  The room is destMax
 * bytes for sprintf_s; for snprintf_s it is min(destMax, count + 1), so at
 * most count characters are written.  With count < destMax, longer output
 * is cut after count characters and terminated, and the result is -1; with
 * count >= destMax, output of destMax characters or more is a truncation
 * error.  On every other -1 with a usable dest, dest is emptied.  The _truncated_ forms never fail for
 * lack of room: they keep what fits (destMax - 1 characters at most),
 * terminate and return the number of characters kept.
 */
#ifndef BRAKSET_H
#define BRAKSET_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Only the functions below leave the library. */
#define BRAKSET_API __attribute__((visibility("default")))

typedef int errno_t;

#define EOK 0
#define BRAKSET_MAX_SIZE 0x7FFFFFFFUL

/* Results (besides EOK). */
#define BRAKSET_EINVAL 22             /* null dest: nothing touched */
#define BRAKSET_ERANGE 34             /* destMax 0 or too large: nothing touched */
#define EINVAL_AND_RESET  (22 | 0x80) /* null source or unterminated dest; dest emptied */
#define ERANGE_AND_RESET  (34 | 0x80) /* does not fit; dest emptied */
#define EOVERLAP_AND_RESET (54 | 0x80) /* source and destination overlap; dest emptied */

BRAKSET_API errno_t memcpy_s(void *dest, size_t destMax, const void *src, size_t count);
BRAKSET_API errno_t memmove_s(void *dest, size_t destMax, const void *src, size_t count);
BRAKSET_API errno_t memset_s(void *dest, size_t destMax, int c, size_t count);
BRAKSET_API errno_t strcpy_s(char *dest, size_t destMax, const char *src);
BRAKSET_API errno_t strncpy_s(char *dest, size_t destMax, const char *src, size_t count);
BRAKSET_API errno_t strcat_s(char *dest, size_t destMax, const char *src);
BRAKSET_API errno_t strncat_s(char *dest, size_t destMax, const char *src, size_t count);

BRAKSET_API int sprintf_s(char *dest, size_t destMax, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
BRAKSET_API int vsprintf_s(char *dest, size_t destMax, const char *format, va_list ap)
    __attribute__((format(printf, 3, 0)));
BRAKSET_API int snprintf_s(char *dest, size_t destMax, size_t count, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
BRAKSET_API int vsnprintf_s(char *dest, size_t destMax, size_t count, const char *format,
                            va_list ap)
    __attribute__((format(printf, 4, 0)));
/* Output that does not fit is cut (and terminated); the result is the
 * number of characters kept, or -1 for bad arguments or a failing format. */
BRAKSET_API int snprintf_truncated_s(char *dest, size_t destMax, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
BRAKSET_API int vsnprintf_truncated_s(char *dest, size_t destMax, const char *format, va_list ap)
    __attribute__((format(printf, 3, 0)));

/* Scanning follows the standard scanf rules, except that every %s, %c and
 * %[ conversion that assigns takes an extra size_t argument, the size of
 * its buffer in bytes, right after the buffer pointer (%*s, %*c and %*[
 * take none).
 *   - %s and %[ need room for at least one character and the terminator.
 *     A field longer than its buffer (or than the buffer's size - 1 when
 *     the format's own width is larger) is refused: the buffer is emptied
 *     and scanning stops there.  A width in the format that fits the buffer
 *     cuts the field as usual.
 *   - %c with width w (1 when absent) needs a size of at least w; otherwise
 *     scanning stops there and the buffer is untouched.
 * The result is the number of fields assigned up to the point where
 * scanning stopped, EOF (-1) on an input failure before the first
 * conversion, and -1 for a null buffer, stream, format or argument
 * pointer, a size above BRAKSET_MAX_SIZE, or a format this library does
 * not support (positional %n$ arguments, the m modifier, wide %lc/%ls/%l[,
 * an unknown conversion).  A bad format is found before anything is read. */
BRAKSET_API int sscanf_s(const char *buffer, const char *format, ...);
BRAKSET_API int vsscanf_s(const char *buffer, const char *format, va_list ap);
BRAKSET_API int fscanf_s(FILE *stream, const char *format, ...);

#ifdef __cplusplus
}
#endif

#endif
