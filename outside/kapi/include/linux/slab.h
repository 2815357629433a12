/* Host stand-in for <linux/slab.h>: the C library's heap. */
#ifndef KAPI_LINUX_SLAB_H
#define KAPI_LINUX_SLAB_H

#include <stdlib.h>

#include <linux/types.h>

typedef unsigned int gfp_t;
#define GFP_KERNEL	0u
#define GFP_ATOMIC	1u

static inline void *kzalloc(size_t size, gfp_t flags)
{
	(void)flags;
	return calloc(1, size);
}

static inline void *kmalloc(size_t size, gfp_t flags)
{
	(void)flags;
	return malloc(size);
}

static inline void kfree(const void *p)
{
	free((void *)p);
}

#endif
