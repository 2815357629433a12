/* Host stand-in for the kernel's <linux/types.h>. */
#ifndef KAPI_LINUX_TYPES_H
#define KAPI_LINUX_TYPES_H

/* The user-space header keeps __u32 and friends for the C library. */
#include_next <linux/types.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;
typedef u64 phys_addr_t;
typedef u64 resource_size_t;
typedef unsigned short umode_t;
#include <sys/types.h>	/* loff_t, as the C library has it */
typedef s64 time64_t;

#define __user
#define __iomem
#define __force

#endif
