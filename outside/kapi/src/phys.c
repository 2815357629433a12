/*
 * Simulated physical space, ioremap and device accesses.  A mapping hands
 * out a private allocation as its cookie, so that every access can be
 * traced back to its mapping and checked.
 */
#include <linux/io.h>
#include <linux/ioport.h>
#include <linux/mm.h>

#include <stdlib.h>
#include <string.h>

#include "kapi_internal.h"

#define PAGE_BITS	12
/* Pages are 4096 bytes; an address's page number is phys >> 12. */
#define PAGE_LEN	(1u << PAGE_BITS)
#define BUCKETS		256

/* Sparse backing store created on the first write. Pages are chained in bucket pfn % 256, with new
   pages at the head. */
struct page {
	uint64_t pfn;
	struct page *next;
	uint8_t bytes[PAGE_LEN];
};

/* Links a cookie (a malloc block of size bytes) to its physical range, so cookie+k stands for
   phys+k for k below size. */
struct mapping {
	uintptr_t cookie;
	uint64_t phys;
	size_t size;
	struct mapping *next;
};

static struct page *buckets[BUCKETS];
static struct mapping *mappings;
static struct kapi_vec accesses = { .elem = sizeof(struct kapi_access) };
static struct kapi_vec failing = { .elem = sizeof(uint64_t) };
/* The kernel's own RAM: {first byte, byte past the end} pairs. */
static struct kapi_vec system_ram = { .elem = 2 * sizeof(uint64_t) };
/* Called before kapi_mu is taken, on every ioremap, including ones that then fail. */
static kapi_ioremap_hook ioremap_hook;
/* ioremap_calls counts every ioremap call. live counts mappings not yet passed to iounmap. */
static size_t ioremap_calls, live;
/* The next `fail_times` mappings fail, and every one of `fail_size` bytes. */
static size_t fail_times, fail_size;
/* While have_backend is set, the backend replaces the page store for device accesses and for peek
   and poke. */
static struct kapi_phys_backend backend;
static int have_backend;
/* May rewrite the value of a device write before it is stored; the logged value is the one the
   caller wrote. */
static kapi_write_hook write_hook;

/* Reads pass create 0, so reading untouched memory allocates nothing. */
static struct page *page_of(uint64_t pfn, int create)
{
	struct page **head = &buckets[pfn % BUCKETS];
	struct page *p;

	for (p = *head; p; p = p->next)
		if (p->pfn == pfn)
			return p;
	if (!create)
		return NULL;
	p = calloc(1, sizeof(*p));
	if (!p)
		abort();
	p->pfn = pfn;
	p->next = *head;
	*head = p;
	return p;
}

/* Assembles the value byte by byte, little-endian, so a read may cross pages. For example, bytes
   0x78 0x56 0x34 0x12 read at width 4 give 0x12345678. A missing page reads as zero. */
static uint64_t mem_read(uint64_t phys, unsigned int width)
{
	uint64_t v = 0;
	unsigned int i;

	for (i = 0; i < width; i++) {
		struct page *p = page_of((phys + i) >> PAGE_BITS, 0);
		uint64_t b = p ? p->bytes[(phys + i) & (PAGE_LEN - 1)] : 0;

		v |= b << (8 * i);
	}
	return v;
}

static void mem_write(uint64_t phys, unsigned int width, uint64_t v)
{
	unsigned int i;

	for (i = 0; i < width; i++) {
		struct page *p = page_of((phys + i) >> PAGE_BITS, 1);

		p->bytes[(phys + i) & (PAGE_LEN - 1)] = (uint8_t)(v >> (8 * i));
	}
}

static uint64_t store_read(uint64_t phys, unsigned int width)
{
	return have_backend ? backend.read(backend.ctx, phys, width) :
			      mem_read(phys, width);
}

static void store_write(uint64_t phys, unsigned int width, uint64_t v)
{
	if (have_backend)
		backend.write(backend.ctx, phys, width, v);
	else
		mem_write(phys, width, v);
}

/* NULL returns to the built-in page store. Otherwise the struct is copied, so the caller's copy
   need not outlive the call. */
void kapi_phys_set_backend(const struct kapi_phys_backend *b)
{
	pthread_mutex_lock(&kapi_mu);
	have_backend = b != NULL;
	if (b)
		backend = *b;
	pthread_mutex_unlock(&kapi_mu);
}

/* Poke and peek go straight to the store: no mapping check, no access log, no write hook. */
void kapi_phys_poke(uint64_t phys, unsigned int width, uint64_t val)
{
	pthread_mutex_lock(&kapi_mu);
	store_write(phys, width, val);
	pthread_mutex_unlock(&kapi_mu);
}

uint64_t kapi_phys_peek(uint64_t phys, unsigned int width)
{
	uint64_t v;

	pthread_mutex_lock(&kapi_mu);
	v = store_read(phys, width);
	pthread_mutex_unlock(&kapi_mu);
	return v;
}

void kapi_phys_set_write_hook(kapi_write_hook hook)
{
	write_hook = hook;
}

size_t kapi_access_count(void)
{
	return accesses.len;
}

/* An index past the log yields a zeroed record. */
struct kapi_access kapi_access_at(size_t i)
{
	struct kapi_access a = { 0 };

	pthread_mutex_lock(&kapi_mu);
	if (i < accesses.len)
		a = ((struct kapi_access *)accesses.data)[i];
	pthread_mutex_unlock(&kapi_mu);
	return a;
}

void kapi_access_clear(void)
{
	pthread_mutex_lock(&kapi_mu);
	kapi_vec_clear(&accesses);
	pthread_mutex_unlock(&kapi_mu);
}

void kapi_ioremap_fail_at(uint64_t phys)
{
	pthread_mutex_lock(&kapi_mu);
	*(uint64_t *)kapi_vec_push(&failing) = phys;
	pthread_mutex_unlock(&kapi_mu);
}

void kapi_ioremap_fail_times(size_t n)
{
	pthread_mutex_lock(&kapi_mu);
	fail_times = n;
	pthread_mutex_unlock(&kapi_mu);
}

void kapi_ioremap_fail_size(size_t size)
{
	pthread_mutex_lock(&kapi_mu);
	fail_size = size;
	pthread_mutex_unlock(&kapi_mu);
}

void kapi_system_ram_add(uint64_t start, uint64_t size)
{
	uint64_t *r;

	pthread_mutex_lock(&kapi_mu);
	r = kapi_vec_push(&system_ram);
	r[0] = start;
	/* The end is exclusive: start 0x1000, size 0x2000 stores [0x1000, 0x3000). */
	r[1] = start + size;
	pthread_mutex_unlock(&kapi_mu);
}

void kapi_ioremap_set_hook(kapi_ioremap_hook hook)
{
	ioremap_hook = hook;
}

/* Bytes of [start, end) that lie in System RAM; kapi_mu held. */
static uint64_t ram_bytes(uint64_t start, uint64_t end)
{
	uint64_t n = 0;
	size_t i;

	/* Sums the overlap with every listed range. Query [0x2000, 0x4000) against [0x1000, 0x3000)
	   gives lo 0x2000, hi 0x3000, so 0x1000 bytes. */
	for (i = 0; i < system_ram.len; i++) {
		const uint64_t *r = (const uint64_t *)system_ram.data + 2 * i;
		uint64_t lo = start > r[0] ? start : r[0];
		uint64_t hi = end < r[1] ? end : r[1];

		if (lo < hi)
			n += hi - lo;
	}
	return n;
}

/* Only System RAM with IORES_DESC_NONE is answered. Any other query is reported and treated as
   disjoint. */
int region_intersects(resource_size_t start, size_t size, unsigned long flags,
		      unsigned long desc)
{
	uint64_t n;

	if ((flags & IORESOURCE_SYSTEM_RAM) != IORESOURCE_SYSTEM_RAM ||
	    desc != IORES_DESC_NONE) {
		kapi_violation("region_intersects: only System RAM is modelled");
		return REGION_DISJOINT;
	}
	pthread_mutex_lock(&kapi_mu);
	n = ram_bytes(start, start + size);
	pthread_mutex_unlock(&kapi_mu);
	if (n == 0)
		return REGION_DISJOINT;
	/* For example, size 0x2000 with 0x1000 bytes in RAM gives REGION_MIXED; all 0x2000 gives
	   REGION_INTERSECTS. */
	return n == size ? REGION_INTERSECTS : REGION_MIXED;
}

size_t kapi_ioremap_calls(void)
{
	return ioremap_calls;
}

size_t kapi_mappings_live(void)
{
	return live;
}

/* Checks run in order: hook, counting, refusal of RAM, injected failures, listed failing
   addresses, zero size; only then is a mapping made. Every early exit returns NULL. */
void __iomem *ioremap(phys_addr_t addr, size_t size)
{
	struct mapping *m;
	size_t i;

	if (ioremap_hook)
		ioremap_hook(addr, size);
	pthread_mutex_lock(&kapi_mu);
	ioremap_calls++;
	/* the kernel warns and refuses: its RAM is not device memory */
	if (ram_bytes(addr, addr + size)) {
		pthread_mutex_unlock(&kapi_mu);
		kapi_violation("ioremap of System RAM at 0x%llx, %zu bytes",
			       (unsigned long long)addr, size);
		return NULL;
	}
	/* fail_times is consumed one call at a time; with 2, the next two calls fail. A fail_size
	   match fails every call of that size without consuming anything. */
	if (fail_times || (fail_size && size == fail_size)) {
		if (fail_times)
			fail_times--;
		pthread_mutex_unlock(&kapi_mu);
		return NULL;
	}
	for (i = 0; i < failing.len; i++) {
		if (((uint64_t *)failing.data)[i] == addr) {
			pthread_mutex_unlock(&kapi_mu);
			return NULL;
		}
	}
	if (size == 0) {
		pthread_mutex_unlock(&kapi_mu);
		return NULL;
	}
	m = calloc(1, sizeof(*m));
	if (!m)
		abort();
	/* a real allocation: cookies never overlap */
	m->cookie = (uintptr_t)malloc(size);
	if (!m->cookie)
		abort();
	m->phys = addr;
	m->size = size;
	m->next = mappings;
	mappings = m;
	live++;
	pthread_mutex_unlock(&kapi_mu);
	return (void __iomem *)m->cookie;
}

/* Only an exact cookie from ioremap matches. An address inside a mapping but not at its start is
   reported as unmapped. */
void iounmap(volatile void __iomem *addr)
{
	struct mapping **pm;

	pthread_mutex_lock(&kapi_mu);
	for (pm = &mappings; *pm; pm = &(*pm)->next) {
		struct mapping *m = *pm;

		if (m->cookie == (uintptr_t)addr) {
			*pm = m->next;
			free((void *)m->cookie);
			free(m);
			live--;
			pthread_mutex_unlock(&kapi_mu);
			return;
		}
	}
	pthread_mutex_unlock(&kapi_mu);
	kapi_violation("iounmap of %p, which is not mapped", (void *)addr);
}

/* The physical address of an access, or 0 with a violation recorded. */
static int resolve(const volatile void *addr, unsigned int width,
		   uint64_t *phys)
{
	/* Runs with kapi_mu held and returns with it held. The lock is released around each report and
	   retaken, so the caller's unlock stays balanced. Any nonzero result means the access was
	   refused. */
	uintptr_t a = (uintptr_t)addr;
	struct mapping *m;

	for (m = mappings; m; m = m->next) {
		if (a < m->cookie || a >= m->cookie + m->size)
			continue;
		/* The access starts inside the mapping but must also end inside it. For a mapping of 8
		   bytes, a 4-byte access at offset 6 reaches 10 and is refused. */
		if (a + width > m->cookie + m->size) {
			pthread_mutex_unlock(&kapi_mu);
			kapi_violation("access of %u bytes at 0x%llx runs past its mapping",
				       width, (unsigned long long)(m->phys + (a - m->cookie)));
			pthread_mutex_lock(&kapi_mu);
			return -1;
		}
		*phys = m->phys + (a - m->cookie);
		/* Alignment is judged on the physical address, not the cookie. For example, a 4-byte
		   access at 0x1002 leaves remainder 2 and is refused. */
		if (*phys % width) {
			pthread_mutex_unlock(&kapi_mu);
			kapi_violation("unaligned %u-byte access at 0x%llx", width,
				       (unsigned long long)*phys);
			pthread_mutex_lock(&kapi_mu);
			return -1;
		}
		return 0;
	}
	pthread_mutex_unlock(&kapi_mu);
	kapi_violation("access at %p outside every mapping", (const void *)addr);
	pthread_mutex_lock(&kapi_mu);
	return -1;
}

/* Called with kapi_mu held. locked records whether the caller held any lock, as counted by
   kapi_locks_held. */
static void log_access(uint64_t phys, unsigned int width, int write,
		       uint64_t value)
{
	struct kapi_access *a = kapi_vec_push(&accesses);

	a->phys = phys;
	a->width = width;
	a->write = write;
	a->locked = kapi_locks_held() > 0;
	a->value = value;
}

/* A refused read returns all ones, which readb, readw and readl truncate to their width. A refused
   access is not logged. */
static uint64_t dev_read(const volatile void *addr, unsigned int width)
{
	uint64_t phys, v;

	pthread_mutex_lock(&kapi_mu);
	if (resolve(addr, width, &phys)) {
		pthread_mutex_unlock(&kapi_mu);
		return ~0ULL;
	}
	v = store_read(phys, width);
	log_access(phys, width, 0, v);
	pthread_mutex_unlock(&kapi_mu);
	return v;
}

static void dev_write(volatile void *addr, unsigned int width, uint64_t v)
{
	uint64_t phys;

	pthread_mutex_lock(&kapi_mu);
	if (resolve(addr, width, &phys)) {
		pthread_mutex_unlock(&kapi_mu);
		return;
	}
	/* Logged before the hook runs, so the log shows the caller's value even if the hook changes
	   what is stored. */
	log_access(phys, width, 1, v);
	if (write_hook)
		write_hook(phys, width, &v);
	store_write(phys, width, v);
	pthread_mutex_unlock(&kapi_mu);
}

u8 readb(const volatile void __iomem *addr)
{
	return (u8)dev_read(addr, 1);
}

u16 readw(const volatile void __iomem *addr)
{
	return (u16)dev_read(addr, 2);
}

u32 readl(const volatile void __iomem *addr)
{
	return (u32)dev_read(addr, 4);
}

void writeb(u8 val, volatile void __iomem *addr)
{
	dev_write(addr, 1, val);
}

void writew(u16 val, volatile void __iomem *addr)
{
	dev_write(addr, 2, val);
}

void writel(u32 val, volatile void __iomem *addr)
{
	dev_write(addr, 4, val);
}

/* Also frees every cookie, so any address from an earlier ioremap lies outside every mapping
   afterwards. Hooks and the backend are dropped as well. */
void kapi_phys_reset(void)
{
	size_t i;

	pthread_mutex_lock(&kapi_mu);
	for (i = 0; i < BUCKETS; i++) {
		while (buckets[i]) {
			struct page *p = buckets[i];

			buckets[i] = p->next;
			free(p);
		}
	}
	while (mappings) {
		struct mapping *m = mappings;

		mappings = m->next;
		free((void *)m->cookie);
		free(m);
	}
	live = 0;
	ioremap_calls = 0;
	fail_times = fail_size = 0;
	kapi_vec_clear(&accesses);
	kapi_vec_clear(&failing);
	kapi_vec_clear(&system_ram);
	ioremap_hook = NULL;
	have_backend = 0;
	write_hook = NULL;
	pthread_mutex_unlock(&kapi_mu);
}
