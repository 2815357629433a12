/*
 * Character-device regions, classes, device nodes and /proc directories:
 * kept by name so that tests see what a module left registered.
 */
#include <linux/device.h>
#include <linux/err.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/proc_fs.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kapi_internal.h"

/* Majors are handed out from here upward, one per register_chrdev or alloc_chrdev_region, and are
   not reused until a reset. */
#define FIRST_MAJOR 240

/* Destroying a class only clears live; the record stays until kapi_registry_reset. */
struct class {
	char name[64];
	int live;
};

/* device_destroy finds a node by its class pointer and devt together. */
struct device {
	struct class *cls;
	u32 devt;
	char name[64];
	int live;
};

struct proc_dir_entry {
	char name[64];
	int live;
};

/* Both kinds of registration share one vector. Each unregister function matches only its own kind,
   told apart by count. */
struct region {
	unsigned int major;
	unsigned int baseminor, count;	/* count 0: a register_chrdev major */
	char name[64];
	const struct file_operations *fops;
};

/* Regions are held by value. Removal moves the last entry into the freed slot, so the order
   changes. */
static struct kapi_vec regions = { .elem = sizeof(struct region) };
/* Records are never freed before a reset, so stale pointers stay checkable. */
static struct kapi_vec classes = { .elem = sizeof(struct class *) };
static struct kapi_vec devices = { .elem = sizeof(struct device *) };
static struct kapi_vec procs = { .elem = sizeof(struct proc_dir_entry *) };
static unsigned int next_major = FIRST_MAJOR;

/* An injected failure is checked first. A fixed major is refused, and the returned major is the
   newly assigned one. Names are cut to 63 characters. */
int register_chrdev(unsigned int major, const char *name,
		    const struct file_operations *fops)
{
	struct region *r;

	if (kapi_take_failure("register_chrdev"))
		return -EBUSY;
	if (major)
		return -EINVAL;		/* only dynamic majors are used */
	r = kapi_vec_push(&regions);
	r->major = next_major++;
	snprintf(r->name, sizeof(r->name), "%s", name);
	r->fops = fops;
	return (int)r->major;
}

void unregister_chrdev(unsigned int major, const char *name)
{
	struct region *r = regions.data;
	size_t i;

	for (i = 0; i < regions.len; i++) {
		if (!r[i].count && r[i].major == major &&
		    strcmp(r[i].name, name) == 0) {
			/* Removal by swapping in the last entry; a second, identical registration stays. */
			r[i] = r[--regions.len];
			return;
		}
	}
	kapi_violation("unregister_chrdev(%u, %s) not registered", major, name);
}

long compat_ptr_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	(void)file;
	(void)cmd;
	(void)arg;
	/* a 32-bit caller's pointer widened; the host has only native calls */
	kapi_violation("compat_ptr_ioctl called on the host");
	return -ENOTTY;
}

/* Stores a pointer to a zeroed record. The record keeps its address as the vector grows and is
   freed only by free_all. */
static void *push_ptr(struct kapi_vec *v, size_t size)
{
	void **slot = kapi_vec_push(v);

	*slot = calloc(1, size);
	if (!*slot)
		abort();
	return *slot;
}

/* An injected failure gives ERR_PTR(-ENOMEM). The same name may be registered again as a new
   record. */
struct class *class_create(struct module *owner, const char *name)
{
	struct class *c;

	(void)owner;
	if (kapi_take_failure("class_create"))
		return ERR_PTR(-ENOMEM);
	c = push_ptr(&classes, sizeof(*c));
	snprintf(c->name, sizeof(c->name), "%s", name);
	c->live = 1;
	return c;
}

/* Each live node still on the class is reported, but the class is still destroyed afterwards if it
   is live. */
void class_destroy(struct class *cls)
{
	size_t i;

	for (i = 0; i < devices.len; i++) {
		struct device *d = ((struct device **)devices.data)[i];

		if (d->live && d->cls == cls)
			kapi_violation("class %s destroyed with node %s", cls->name,
				       d->name);
	}
	if (!cls || IS_ERR(cls) || !cls->live) {
		kapi_violation("class_destroy of a class not live");
		return;
	}
	cls->live = 0;
}

/* A class that is not live is reported, yet the node is still created and counted as live. */
struct device *device_create(struct class *cls, struct device *parent,
			     u32 devt, void *drvdata, const char *fmt, ...)
{
	struct device *d;
	va_list ap;

	(void)parent;
	(void)drvdata;
	if (kapi_take_failure("device_create"))
		return ERR_PTR(-ENOMEM);
	if (!cls || IS_ERR(cls) || !cls->live)
		kapi_violation("device_create on a class not live");
	d = push_ptr(&devices, sizeof(*d));
	d->cls = cls;
	d->devt = devt;
	va_start(ap, fmt);
	vsnprintf(d->name, sizeof(d->name), fmt, ap);
	va_end(ap);
	d->live = 1;
	return d;
}

/* Only the first live node matching class and devt is destroyed. */
void device_destroy(struct class *cls, u32 devt)
{
	size_t i;

	for (i = 0; i < devices.len; i++) {
		struct device *d = ((struct device **)devices.data)[i];

		if (d->live && d->cls == cls && d->devt == devt) {
			d->live = 0;
			return;
		}
	}
	kapi_violation("device_destroy of a node not live");
}

/* An injected failure gives NULL rather than an ERR_PTR. */
struct proc_dir_entry *proc_mkdir(const char *name,
				  struct proc_dir_entry *parent)
{
	struct proc_dir_entry *p;

	(void)parent;
	if (kapi_take_failure("proc_mkdir"))
		return NULL;
	p = push_ptr(&procs, sizeof(*p));
	snprintf(p->name, sizeof(p->name), "%s", name);
	p->live = 1;
	return p;
}

/* NULL is ignored. A second removal is reported and leaves the entry not live. */
void proc_remove(struct proc_dir_entry *entry)
{
	if (!entry)
		return;
	if (!entry->live)
		kapi_violation("proc_remove of %s twice", entry->name);
	entry->live = 0;
}

/* Searches both kinds by name and takes the first in vector order. Returns 0 when no region has
   that name. */
unsigned int kapi_chrdev_major(const char *name)
{
	struct region *r = regions.data;
	size_t i;

	for (i = 0; i < regions.len; i++)
		if (strcmp(r[i].name, name) == 0)
			return r[i].major;
	return 0;
}

/* Gives NULL for a missing name and for regions from alloc_chrdev_region, which never set fops. */
const struct file_operations *kapi_chrdev_fops(const char *name)
{
	struct region *r = regions.data;
	size_t i;

	for (i = 0; i < regions.len; i++)
		if (strcmp(r[i].name, name) == 0)
			return r[i].fops;
	return NULL;
}

int kapi_class_live(const char *name)
{
	size_t i;

	for (i = 0; i < classes.len; i++) {
		struct class *c = ((struct class **)classes.data)[i];

		if (c->live && strcmp(c->name, name) == 0)
			return 1;
	}
	return 0;
}

int kapi_device_live(const char *name)
{
	size_t i;

	for (i = 0; i < devices.len; i++) {
		struct device *d = ((struct device **)devices.data)[i];

		if (d->live && strcmp(d->name, name) == 0)
			return 1;
	}
	return 0;
}

int kapi_proc_live(const char *name)
{
	size_t i;

	for (i = 0; i < procs.len; i++) {
		struct proc_dir_entry *p = ((struct proc_dir_entry **)procs.data)[i];

		if (p->live && strcmp(p->name, name) == 0)
			return 1;
	}
	return 0;
}

static void free_all(struct kapi_vec *v)
{
	size_t i;

	for (i = 0; i < v->len; i++)
		free(((void **)v->data)[i]);
	kapi_vec_clear(v);
}

/* Regions are held by value, so clearing is enough. Class, node and proc records are freed, so
   pointers a module still holds dangle. */
void kapi_registry_reset(void)
{
	kapi_vec_clear(&regions);
	free_all(&classes);
	free_all(&devices);
	free_all(&procs);
	next_major = FIRST_MAJOR;
}

/* ---- regions of device numbers ---- */
int alloc_chrdev_region(dev_t *dev, unsigned int baseminor, unsigned int count,
			const char *name)
{
	struct region *r;

	/* Argument checks come before kapi_take_failure, so a call with a NULL dev or a zero count
	   never reaches it. */
	if (!dev || !count)
		return -EINVAL;
	if (kapi_take_failure("alloc_chrdev_region"))
		return -EBUSY;
	r = kapi_vec_push(&regions);
	r->major = next_major++;
	r->baseminor = baseminor;
	r->count = count;
	snprintf(r->name, sizeof(r->name), "%s", name);
	*dev = MKDEV(r->major, baseminor);
	return 0;
}

/* Major, first minor and count must all match one region. Releasing part of a region is reported. */
void unregister_chrdev_region(dev_t from, unsigned int count)
{
	struct region *r = regions.data;
	size_t i;

	for (i = 0; i < regions.len; i++) {
		if (r[i].count && r[i].major == MAJOR(from) &&
		    r[i].baseminor == MINOR(from) && r[i].count == count) {
			r[i] = r[--regions.len];
			return;
		}
	}
	kapi_violation("unregister_chrdev_region(%u:%u, %u) not registered",
		       MAJOR(from), MINOR(from), count);
}

/* first may be NULL when only presence matters. Only alloc_chrdev_region entries are considered. */
int kapi_chrdev_region_live(const char *name, uint64_t *first)
{
	struct region *r = regions.data;
	size_t i;

	for (i = 0; i < regions.len; i++) {
		if (r[i].count && strcmp(r[i].name, name) == 0) {
			if (first)
				*first = MKDEV(r[i].major, r[i].baseminor);
			return 1;
		}
	}
	return 0;
}

uint64_t kapi_device_devt(const char *name)
{
	size_t i;

	for (i = 0; i < devices.len; i++) {
		struct device *d = ((struct device **)devices.data)[i];

		if (d->live && strcmp(d->name, name) == 0)
			return d->devt;
	}
	return 0;
}

size_t kapi_devices_live(void)
{
	size_t i, n = 0;

	for (i = 0; i < devices.len; i++)
		n += ((struct device **)devices.data)[i]->live;
	return n;
}

size_t kapi_classes_live(void)
{
	size_t i, n = 0;

	for (i = 0; i < classes.len; i++)
		n += ((struct class **)classes.data)[i]->live;
	return n;
}

/* Counts both kinds of registration, since both sit in one vector. */
size_t kapi_regions_live(void)
{
	return regions.len;
}
