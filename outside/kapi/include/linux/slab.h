/* Host stand-in for <linux/slab.h>: the C library's heap; kzalloc can be
 * made to fail on its n-th call (kapi_kzalloc_fail_nth). */
#ifndef KAPI_LINUX_SLAB_H
#define KAPI_LINUX_SLAB_H

#include <stdlib.h>

#include <linux/types.h>

typedef unsigned int gfp_t;
#define GFP_KERNEL	0u
#define GFP_ATOMIC	1u

#ifdef __cplusplus
extern "C" {
#endif
void *kapi_kzalloc(size_t size);
#ifdef __cplusplus
}
#endif

static inline void *kzalloc(size_t size, gfp_t flags)
{
	(void)flags;
	return kapi_kzalloc(size);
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
