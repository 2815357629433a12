/*
 * Host stand-in for user mappings of device memory: remap_pfn_range is
 * recorded (kapi_test.h) instead of mapped; a size of 0 is the kernel's
 * BUG and a range past the caller's area maps over other mappings, both
 * counted as violations.  region_intersects knows the System RAM that a
 * test names (kapi_system_ram_add in kapi_test.h).
 */
#ifndef KAPI_LINUX_MM_H
#define KAPI_LINUX_MM_H

#include <linux/types.h>

#define PAGE_SHIFT	12
#define PAGE_SIZE	(1UL << PAGE_SHIFT)

#define VM_READ		0x00000001UL
#define VM_WRITE	0x00000002UL
#define VM_EXEC		0x00000004UL
#define VM_SHARED	0x00000008UL
#define VM_IO		0x00004000UL
#define VM_DONTEXPAND	0x00040000UL
#define VM_DONTDUMP	0x04000000UL

/* The stand-in's protection bits (kapi_test.h repeats them). */
typedef struct {
	unsigned long pgprot;
} pgprot_t;
#define pgprot_val(x)	((x).pgprot)
#define __pgprot(x)	((pgprot_t){ (x) })
#define KAPI_PROT_EXEC		0x1UL
#define KAPI_PROT_NONCACHED	0x2UL

struct vm_area_struct {
	unsigned long vm_start;
	unsigned long vm_end;
	unsigned long vm_pgoff;
	unsigned long vm_flags;
	pgprot_t vm_page_prot;
};

static inline pgprot_t vm_get_page_prot(unsigned long vm_flags)
{
	return __pgprot(vm_flags & VM_EXEC ? KAPI_PROT_EXEC : 0);
}

static inline pgprot_t pgprot_noncached(pgprot_t prot)
{
	return __pgprot(pgprot_val(prot) | KAPI_PROT_NONCACHED);
}

enum {
	REGION_INTERSECTS,
	REGION_DISJOINT,
	REGION_MIXED,
};

#ifdef __cplusplus
extern "C" {
#endif
/* Only flags IORESOURCE_SYSTEM_RAM with IORES_DESC_NONE are modelled. */
int region_intersects(resource_size_t offset, size_t size, unsigned long flags,
		      unsigned long desc);
/* kapi_fail_next("remap_pfn_range") fails one with -EAGAIN. */
int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr,
		    unsigned long pfn, unsigned long size, pgprot_t prot);
#ifdef __cplusplus
}
#endif

#endif
