/*
 * Character devices, the user mappings of device memory, module
 * parameters, kernel timers and kzalloc's failures: what a module needs to
 * serve a node and that tests check afterwards.
 */
#include <linux/cdev.h>
#include <linux/errno.h>
#include <linux/mm.h>
#include <linux/moduleparam.h>
#include <linux/slab.h>
#include <linux/timer.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kapi_internal.h"

/* ---- kzalloc ---- */
static size_t kzalloc_fail_n;

/* Arms a kzalloc failure: with n set, the n-th following call returns null, and 0 disarms it.
   Example: n = 2 lets the next call succeed and fails the one after. */
void kapi_kzalloc_fail_nth(size_t n)
{
	__atomic_store_n(&kzalloc_fail_n, n, __ATOMIC_RELAXED);
}

void *kapi_kzalloc(size_t size)
{
	size_t n = __atomic_load_n(&kzalloc_fail_n, __ATOMIC_RELAXED);

	/* The compare-exchange takes one off the counter per call, even when threads race; a failed
	   exchange reloads n with the current count, and the loop ends once it is 0. */
	while (n && !__atomic_compare_exchange_n(&kzalloc_fail_n, &n, n - 1, 0,
						 __ATOMIC_RELAXED,
						 __ATOMIC_RELAXED))
		;
	/* Only the call that moved the counter from 1 to 0 fails. */
	if (n == 1)
		return NULL;
	/* A zero size asks for one byte, so the result is a block that kfree can take. */
	return calloc(1, size ? size : 1);
}

/* ---- cdevs: records kept until a reset, so stale use is seen ---- */
static struct kapi_vec cdevs = { .elem = sizeof(struct cdev *) };

struct cdev *cdev_alloc(void)
{
	struct cdev *c;

	/* A one-shot failure from kapi_fail_next("cdev_alloc") is checked before kzalloc, so either
	   can make the allocation fail. */
	if (kapi_take_failure("cdev_alloc"))
		return NULL;
	c = kzalloc(sizeof(*c), GFP_KERNEL);
	if (!c)
		return NULL;
	/* Each allocated cdev is recorded, so kapi_devnode_reset can free it and its flags can still
	   be checked after cdev_del. */
	pthread_mutex_lock(&kapi_mu);
	*(struct cdev **)kapi_vec_push(&cdevs) = c;
	pthread_mutex_unlock(&kapi_mu);
	return c;
}

void cdev_init(struct cdev *cdev, const struct file_operations *fops)
{
	/* Clears added and deleted too; a cdev that cdev_alloc did not return is not in the list that
	   cdev_at and kapi_cdevs_live scan. */
	memset(cdev, 0, sizeof(*cdev));
	cdev->ops = fops;
}

int cdev_add(struct cdev *cdev, dev_t dev, unsigned int count)
{
	if (!cdev || cdev->deleted) {
		kapi_violation("cdev_add of a cdev not allocated or deleted");
		return -EINVAL;
	}
	if (kapi_take_failure("cdev_add"))
		return -EBUSY;
	/* Claims count device numbers starting at dev. */
	cdev->dev = dev;
	cdev->count = count;
	cdev->added = 1;
	return 0;
}

void cdev_del(struct cdev *cdev)
{
	if (!cdev || cdev->deleted) {
		kapi_violation("cdev_del of a cdev deleted before");
		return;
	}
	cdev->added = 0;
	/* The record stays listed with deleted set, so a later cdev_add or cdev_del on it is reported
	   as a violation. */
	cdev->deleted = 1;	/* the kernel frees it with its last reference */
}

static struct cdev *cdev_at(uint64_t devt)
{
	size_t i;

	/* The first added cdev, in allocation order, whose range holds devt wins. Example: dev 10 with
	   count 2 matches 10 and 11 but not 12. */
	for (i = 0; i < cdevs.len; i++) {
		struct cdev *c = ((struct cdev **)cdevs.data)[i];

		if (c->added && devt >= c->dev && devt < c->dev + c->count)
			return c;
	}
	return NULL;
}

const struct file_operations *kapi_cdev_fops(uint64_t devt)
{
	struct cdev *c = cdev_at(devt);

	return c ? c->ops : NULL;
}

size_t kapi_cdevs_live(void)
{
	size_t i, n = 0;

	for (i = 0; i < cdevs.len; i++)
		n += ((struct cdev **)cdevs.data)[i]->added;
	return n;
}

/* ---- user mappings ---- */
static struct kapi_vec remaps = { .elem = sizeof(struct kapi_remap) };

int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr,
		    unsigned long pfn, unsigned long size, pgprot_t prot)
{
	struct kapi_remap *r;

	/* These checks only report a violation, and the mapping is still recorded. Example: an area
	   from 0x1000 to 0x3000 with addr 0x2000 and size 0x2000 ends at 0x4000, which is past the
	   end. */
	if (size == 0)
		kapi_violation("remap_pfn_range of size 0 (BUG in the kernel)");
	else if (addr < vma->vm_start || addr + size > vma->vm_end)
		kapi_violation("remap_pfn_range past the caller's area");
	if (kapi_take_failure("remap_pfn_range"))
		return -EAGAIN;
	pthread_mutex_lock(&kapi_mu);
	r = kapi_vec_push(&remaps);
	r->addr = addr;
	r->pfn = pfn;
	r->size = size;
	r->prot = pgprot_val(prot);
	r->flags = vma->vm_flags;
	pthread_mutex_unlock(&kapi_mu);
	return 0;
}

size_t kapi_remap_count(void)
{
	return remaps.len;
}

struct kapi_remap kapi_remap_at(size_t i)
{
	struct kapi_remap none = { 0 };

	return i < remaps.len ? ((struct kapi_remap *)remaps.data)[i] : none;
}

/* ---- module parameters ---- */
struct param {
	char name[64];
	char type[16];
	void *addr;
	unsigned int perm;
};
static struct kapi_vec params = { .elem = sizeof(struct param) };

void kapi_module_param_register(const char *name, void *addr,
				const char *type, unsigned int perm)
{
	struct param *p;

	pthread_mutex_lock(&kapi_mu);
	p = kapi_vec_push(&params);
	/* A name longer than 63 characters, or a type longer than 15, is cut. A repeated name adds a
	   second record, and param_at returns the first. */
	snprintf(p->name, sizeof(p->name), "%s", name);
	snprintf(p->type, sizeof(p->type), "%s", type);
	p->addr = addr;
	p->perm = perm;
	pthread_mutex_unlock(&kapi_mu);
}

static struct param *param_at(const char *name)
{
	size_t i;

	for (i = 0; i < params.len; i++) {
		struct param *p = &((struct param *)params.data)[i];

		if (strcmp(p->name, name) == 0)
			return p;
	}
	return NULL;
}

int kapi_module_param_perm(const char *name)
{
	struct param *p = param_at(name);

	return p ? (int)p->perm : -1;
}

void *kapi_module_param_addr(const char *name)
{
	struct param *p = param_at(name);

	return p ? p->addr : NULL;
}

const char *kapi_module_param_type(const char *name)
{
	struct param *p = param_at(name);

	return p ? p->type : NULL;
}

/* ---- kernel timers: armed, never fired unless a test says one fired ---- */
unsigned long jiffies;
static size_t timer_waits;

/* The timer is no longer pending and is marked running, so the next del_timer_sync counts one
   wait. Its callback is never called. */
void kapi_timer_fired(struct timer_list *t)
{
	t->pending = 0;
	t->running = 1;
}

size_t kapi_timer_waits(void)
{
	return timer_waits;
}

void timer_setup(struct timer_list *t, void (*fn)(struct timer_list *),
		 unsigned int flags)
{
	memset(t, 0, sizeof(*t));
	t->function = fn;
	t->flags = flags;
	t->initialised = 1;
}

static void check_timer(const struct timer_list *t, const char *op)
{
	if (!t->initialised || !t->function)
		kapi_violation("%s of a timer not set up", op);
}

void add_timer(struct timer_list *t)
{
	check_timer(t, "add_timer");
	if (t->pending)
		kapi_violation("add_timer of a pending timer (BUG in the kernel)");
	t->pending = 1;
}

int mod_timer(struct timer_list *t, unsigned long expires)
{
	/* Returns whether the timer was pending before. A timer that was not set up is still armed
	   after the violation. */
	int was = t->pending;

	check_timer(t, "mod_timer");
	t->expires = expires;
	t->pending = 1;
	return was;
}

int del_timer(struct timer_list *t)
{
	int was = t->pending;

	t->pending = 0;
	return was;
}

/* Waits for a callback that runs: here it ends at once. */
int del_timer_sync(struct timer_list *t)
{
	/* Only a timer marked by kapi_timer_fired counts as a wait, and it counts once. */
	if (t->running) {
		timer_waits++;
		t->running = 0;
	}
	return del_timer(t);
}

int timer_pending(const struct timer_list *t)
{
	return t->pending;
}

/* Frees every cdev ever allocated, deleted or not, so a pointer that a module kept must not be
   used after this. Module parameters stay registered. */
void kapi_devnode_reset(void)
{
	size_t i;

	__atomic_store_n(&kzalloc_fail_n, 0, __ATOMIC_RELAXED);
	pthread_mutex_lock(&kapi_mu);
	for (i = 0; i < cdevs.len; i++)
		free(((struct cdev **)cdevs.data)[i]);
	kapi_vec_clear(&cdevs);
	kapi_vec_clear(&remaps);
	jiffies = 0;
	timer_waits = 0;
	pthread_mutex_unlock(&kapi_mu);
}
