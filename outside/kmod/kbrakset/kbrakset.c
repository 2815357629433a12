// SPDX-License-Identifier: GPL-2.0
/* Stand-in for the kernel's bounds-checked formatting. */
#include <linux/kernel.h>
#include <linux/module.h>
#include <kbrakset.h>

int sprintf_s(char *dest, size_t dest_max, const char *fmt, ...)
{
	va_list ap;
	int n;

	if (!dest || !fmt || dest_max == 0)
		return -1;
	va_start(ap, fmt);
	n = vsnprintf(dest, dest_max, fmt, ap);
	va_end(ap);
	if (n < 0 || (size_t)n >= dest_max) {
		dest[0] = '\0';
		return -1;
	}
	return n;
}
EXPORT_SYMBOL(sprintf_s);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Bounds-checked formatting (stand-in)");
