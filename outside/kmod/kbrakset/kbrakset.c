// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for the kernel's bounds-checked memory, string and formatting
 * functions (contract in kbrakset.h).  The host tests compile this same
 * source and may make a formatting call fail on request.
 */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/string.h>
#include <kbrakset.h>

#ifndef KBRAKSET_INJECTED_FAILURE
// With no outside definition the hook is 0, so format_into fails only on its other checks; the
// hook receives the public function's name as a string.
#define KBRAKSET_INJECTED_FAILURE(op) 0
#endif

// Every public function runs this first, so these two codes outrank all others: a null dest with a
// null src still reports KBRAKSET_EINVAL and touches nothing.
static errno_t check_dest(const void *dest, size_t dest_max)
{
	if (!dest)
		return KBRAKSET_EINVAL;
	if (dest_max == 0 || dest_max > KBRAKSET_MAX_SIZE)
		return KBRAKSET_ERANGE;
	return EOK;
}

// Tests whether the half-open ranges [a, a+alen) and [b, b+blen) intersect; an empty range never
// does. Example: a=100, b=103, both length 4: 100 < 107 and 103 < 104, so they overlap.
static bool overlaps(const void *a, size_t alen, const void *b, size_t blen)
{
	unsigned long pa = (unsigned long)a, pb = (unsigned long)b;

	return alen && blen && pa < pb + blen && pb < pa + alen;
}

// Memory functions empty the whole dest_max bytes, not only the count requested.
static errno_t zero_and(void *dest, size_t dest_max, errno_t result)
{
	memset(dest, 0, dest_max);
	return result;
}

// String functions empty only the first byte.
static errno_t empty_and(char *dest, errno_t result)
{
	dest[0] = '\0';
	return result;
}

errno_t memcpy_s(void *dest, size_t dest_max, const void *src, size_t count)
{
	errno_t e = check_dest(dest, dest_max);

	if (e)
		return e;
	// The order of the checks sets which code wins: null src, then too long, then overlap.
	if (!src)
		return zero_and(dest, dest_max, EINVAL_AND_RESET);
	if (count > dest_max)
		return zero_and(dest, dest_max, ERANGE_AND_RESET);
	// Overlap is judged over the count bytes actually copied on each side.
	if (overlaps(dest, count, src, count))
		return zero_and(dest, dest_max, EOVERLAP_AND_RESET);
	if (count)
		memcpy(dest, src, count);
	return EOK;
}
EXPORT_SYMBOL(memcpy_s);

errno_t memset_s(void *dest, size_t dest_max, int c, size_t count)
{
	errno_t e = check_dest(dest, dest_max);

	if (e)
		return e;
	if (count > dest_max)
		return zero_and(dest, dest_max, ERANGE_AND_RESET);
	// A count of 0 passes and writes nothing.
	memset(dest, c, count);
	return EOK;
}
EXPORT_SYMBOL(memset_s);

/* At most count characters of src, always terminated. */
static errno_t copy_string(char *dest, size_t dest_max, const char *src,
			   size_t count)
{
	errno_t e = check_dest(dest, dest_max);
	size_t len;

	if (e)
		return e;
	if (!src)
		return empty_and(dest, EINVAL_AND_RESET);
	/* never read src further than could fit or than count allows */
	len = strnlen(src, count < dest_max ? count : dest_max);
	// When count < dest_max, len is at most count and so below dest_max; strncpy_s then truncates
	// instead of failing.
	if (len >= dest_max)
		return empty_and(dest, ERANGE_AND_RESET);
	// The source span includes the terminator only when src ended before count. Example: "abc"
	// with count 2 gives len 2, source span 2 and dest span 3.
	if (overlaps(dest, len + 1, src, len < count ? len + 1 : len))
		return empty_and(dest, EOVERLAP_AND_RESET);
	memcpy(dest, src, len);
	dest[len] = '\0';
	return EOK;
}

errno_t strcpy_s(char *dest, size_t dest_max, const char *src)
{
	return copy_string(dest, dest_max, src, (size_t)-1);
}
EXPORT_SYMBOL(strcpy_s);

errno_t strncpy_s(char *dest, size_t dest_max, const char *src, size_t count)
{
	return copy_string(dest, dest_max, src, count);
}
EXPORT_SYMBOL(strncpy_s);

/* Formats into dest; output that does not fit is cut or refused. */
static int format_into(const char *op, char *dest, size_t dest_max, bool cut,
		       const char *fmt, va_list ap)
{
	int n;

	if (check_dest(dest, dest_max) != EOK)
		return -1;
	if (!fmt || KBRAKSET_INJECTED_FAILURE(op))
		return empty_and(dest, -1);
	// vsnprintf writes at most dest_max - 1 characters plus a terminator and returns the full
	// length the output would need.
	n = vsnprintf(dest, dest_max, fmt, ap);
	if (n < 0)
		return empty_and(dest, -1);
	// Example: dest_max 5 and output "hello!" gives n 6; the truncated form keeps "hell" and
	// returns 4, and the others empty dest.
	if ((size_t)n >= dest_max)
		return cut ? (int)(dest_max - 1) : empty_and(dest, -1);
	return n;
}

int vsprintf_s(char *dest, size_t dest_max, const char *fmt, va_list ap)
{
	return format_into("vsprintf_s", dest, dest_max, false, fmt, ap);
}
EXPORT_SYMBOL(vsprintf_s);

int sprintf_s(char *dest, size_t dest_max, const char *fmt, ...)
{
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = format_into("sprintf_s", dest, dest_max, false, fmt, ap);
	va_end(ap);
	return n;
}
EXPORT_SYMBOL(sprintf_s);

int vsnprintf_truncated_s(char *dest, size_t dest_max, const char *fmt,
			  va_list ap)
{
	return format_into("vsnprintf_truncated_s", dest, dest_max, true, fmt,
			   ap);
}
EXPORT_SYMBOL(vsnprintf_truncated_s);

int snprintf_truncated_s(char *dest, size_t dest_max, const char *fmt, ...)
{
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = format_into("snprintf_truncated_s", dest, dest_max, true, fmt, ap);
	va_end(ap);
	return n;
}
EXPORT_SYMBOL(snprintf_truncated_s);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Bounds-checked memory, string and formatting functions (stand-in)");
