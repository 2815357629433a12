/* kbrakset: bounds-checked formatting in the kernel; -1 is failure. */
#ifndef KBRAKSET_H
#define KBRAKSET_H

#include <linux/types.h>

int sprintf_s(char *dest, size_t dest_max, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));

#endif
