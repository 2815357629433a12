/* Host stand-in for <linux/kernel.h>. */
#ifndef KAPI_LINUX_KERNEL_H
#define KAPI_LINUX_KERNEL_H

#include <linux/printk.h>
#include <linux/types.h>

/* The kernel's formatting functions: the C library's. */
#include <stdarg.h>
#include <stdio.h>

#ifndef ARRAY_SIZE
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#endif

#endif
