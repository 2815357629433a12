/*
 * Test side of the kernel-API stand-in: the simulated physical space and
 * its access log, mapping and user-copy faults, captured printk, the
 * device-tree table, the registry of devices and /proc entries, the
 * recording fakes of the outside modules, and symbols by name.
 *
 * Plain C with fixed-width types only, so C++ tests include it without the
 * kernel header stand-ins.
 */
#ifndef KAPI_TEST_H
#define KAPI_TEST_H

#include <stddef.h>
#include <stdint.h>

struct file_operations;
struct pci_dev;

#ifdef __cplusplus
extern "C" {
#endif

/* Everything back to a fresh machine (mappings still live are dropped). */
void kapi_reset(void);

/* ---- simulated physical space ---- */
/* Backing store; by default sparse memory that reads 0 where unwritten. */
struct kapi_phys_backend {
	uint64_t (*read)(void *ctx, uint64_t phys, unsigned int width);
	void (*write)(void *ctx, uint64_t phys, unsigned int width,
		      uint64_t val);
	void *ctx;
};
/* NULL: back to the built-in sparse memory. */
void kapi_phys_set_backend(const struct kapi_phys_backend *backend);
/* Test access, not logged. */
void kapi_phys_poke(uint64_t phys, unsigned int width, uint64_t val);
uint64_t kapi_phys_peek(uint64_t phys, unsigned int width);
/* Called for each device write before it is stored; may change it. */
typedef void (*kapi_write_hook)(uint64_t phys, unsigned int width,
				uint64_t *val);
void kapi_phys_set_write_hook(kapi_write_hook hook);

struct kapi_access {
	uint64_t phys;
	unsigned int width;	/* bytes */
	int write;
	int locked;		/* the accessing thread held a spinlock */
	uint64_t value;
};
size_t kapi_access_count(void);
struct kapi_access kapi_access_at(size_t i);
void kapi_access_clear(void);

/* Mappings: an ioremap at one of these addresses fails. */
void kapi_ioremap_fail_at(uint64_t phys);
/* The next n mappings fail; every mapping of `size` bytes fails (0: none). */
void kapi_ioremap_fail_times(size_t n);
void kapi_ioremap_fail_size(size_t size);
size_t kapi_ioremap_calls(void);
size_t kapi_mappings_live(void);
/* Called with each mapping's address and size before it is made. */
typedef void (*kapi_ioremap_hook)(uint64_t phys, size_t size);
void kapi_ioremap_set_hook(kapi_ioremap_hook hook);
/* The kernel's own RAM, as region_intersects finds it; an ioremap that
 * touches it is refused and counted as a violation (the kernel warns). */
void kapi_system_ram_add(uint64_t start, uint64_t size);

/*
 * Misuse found: access outside a live mapping or across its end, an
 * unaligned device access, unmapping what is not mapped, a lock taken
 * twice or released unheld.  Each adds one; the last is described.
 */
size_t kapi_violations(void);
const char *kapi_last_violation(void);

/* ---- user copies ---- */
/* Copies at `addr` reach only its first `accessible` bytes. */
void kapi_user_fault(const void *addr, size_t accessible);
size_t kapi_user_bytes_to(void);	/* bytes copy_to_user wrote */

/* ---- printk ---- */
size_t kapi_log_count(void);
const char *kapi_log_text(size_t i);	/* without the level prefix */
char kapi_log_level(size_t i);		/* '0'..'7'; '4' when none given */
void kapi_log_clear(void);
/* Every captured line joined, for substring checks. */
const char *kapi_log_all(void);

/* ---- device tree (read through dts_read_u32 / dts_read_u32_array) ---- */
void kapi_dt_set(const char *node, const char *prop, const uint32_t *words,
		 size_t n);
void kapi_dt_set_u32(const char *node, const char *prop, uint32_t value);
void kapi_dt_clear(void);

/* ---- registry: character devices, classes, nodes, /proc ---- */
/* One-shot failure of the next call of `op`: "register_chrdev",
 * "class_create", "device_create", "proc_mkdir", and kbrakset's
 * formatting functions by name ("sprintf_s", "vsnprintf_truncated_s", ...). */
void kapi_fail_next(const char *op);
unsigned int kapi_chrdev_major(const char *name);	/* 0: none */
const struct file_operations *kapi_chrdev_fops(const char *name);
int kapi_class_live(const char *name);
int kapi_device_live(const char *name);
int kapi_proc_live(const char *name);

/* ---- recording fakes of the outside modules ---- */
#define KAPI_CALL_ARGS 8
struct kapi_call {
	char name[48];
	int argc;
	uint64_t args[KAPI_CALL_ARGS];
};
size_t kapi_call_count(void);
struct kapi_call kapi_call_at(size_t i);
void kapi_calls_clear(void);
/* Number of recorded calls of `name`. */
size_t kapi_calls_of(const char *name);
/* What a fake returns, and the value it stores through its output pointer
 * (none unless set). */
void kapi_fake_result(const char *name, long result);
void kapi_fake_out(const char *name, uint64_t value);
/* The seek hook last registered with nb_iof_i2c_register_seek_func. */
typedef int (*kapi_seek_fn)(uint32_t channel, uint32_t dev_id, uint32_t offset,
			    uint8_t *buf, uint32_t *len);
kapi_seek_fn kapi_seek_hook(void);

/* ---- PCI devices ---- */
struct pci_dev *kapi_pci_add(uint16_t vendor, uint16_t device, int domain,
			     int bus, unsigned int devfn, uint32_t cls);
/* A configuration word: its value, and its value once enabled. */
void kapi_pci_config(struct pci_dev *dev, int where, uint32_t before,
		     uint32_t after);
/* "read": every configuration read fails; "enable" and "assign<n>": that
 * call returns `code`. */
void kapi_pci_fail(struct pci_dev *dev, const char *what, int code);
uint32_t kapi_pci_assigned(const struct pci_dev *dev);	/* bit per resource */
/* "refs", "enabled", "master", "msi" */
int kapi_pci_state(const struct pci_dev *dev, const char *what);

/* ---- virtual clock behind udelay, mdelay, ndelay and msleep ---- */
/* Busy waits and sleeps add their duration to the clock at once; it
 * starts at 0.  ktime_get_ns reads it. */
uint64_t kapi_clock_ns(void);
void kapi_clock_set_ns(uint64_t ns);
uint64_t kapi_busy_waits(void);	/* number of busy-wait calls */
uint64_t kapi_sleeps(void);	/* number of msleep calls */
/* Wall-clock time (ktime_get_real_ts64): ns since 1970 UTC now, running
 * on with the virtual clock; 0 after a reset. */
void kapi_wall_set_ns(uint64_t ns);

/* ---- kernel file access ---- */
size_t kapi_files_open(void);	/* opened by filp_open, not yet closed */
/* Files under dir act as on a read-only mount: opening one for writing
 * fails with -EROFS.  Null or "" ends it; a reset ends it. */
void kapi_fs_read_only(const char *dir);

/* ---- character-device regions, cdevs, user mappings ---- */
/* Whether the region of that name is registered, and its first number. */
int kapi_chrdev_region_live(const char *name, uint64_t *first);
size_t kapi_regions_live(void);
size_t kapi_classes_live(void);
size_t kapi_devices_live(void);
uint64_t kapi_device_devt(const char *name);	/* 0: no such node */
/* The handlers of the cdev added for that device number, if any. */
const struct file_operations *kapi_cdev_fops(uint64_t devt);
size_t kapi_cdevs_live(void);
/* The n-th kzalloc from now (1 the next) returns NULL; cdev_alloc is one. */
void kapi_kzalloc_fail_nth(size_t n);
/* remap_pfn_range calls: protection bits as <linux/mm.h> has them. */
#define KAPI_PROT_EXEC_BIT	0x1u
#define KAPI_PROT_NONCACHED_BIT	0x2u
struct kapi_remap {
	uint64_t addr, pfn, size, prot, flags;
};
size_t kapi_remap_count(void);
struct kapi_remap kapi_remap_at(size_t i);

/* ---- kernel timers ---- */
struct timer_list;
/* The timer fired: no longer pending, its callback now running on another
 * CPU until a del_timer_sync waits for it. */
void kapi_timer_fired(struct timer_list *t);
size_t kapi_timer_waits(void);	/* del_timer_sync calls that waited */

/* ---- module parameters (registered at program start) ---- */
int kapi_module_param_perm(const char *name);	/* -1: none of that name */
void *kapi_module_param_addr(const char *name);
const char *kapi_module_param_type(const char *name);

/* ---- symbols by name ---- */
void kapi_symbol_provide(const char *name, void *addr);
int kapi_symbol_refs(const char *name);	/* gets minus puts */

/* ---- kernel threads (<linux/kthread.h>) ---- */
/* A one-shot kapi_fail_next("kthread_create") makes the next creation
 * fail with -ENOMEM. */
#define KAPI_KTHREAD_BUSY	(-2)	/* did not settle within a minute */
#define KAPI_KTHREAD_NONE	(-1)	/* no thread of that name */
#define KAPI_KTHREAD_ENDED	0	/* its function returned */
#define KAPI_KTHREAD_ASLEEP	1	/* in msleep, waiting for the clock */
#define KAPI_KTHREAD_NOT_WOKEN	2	/* made, never woken */
/* Waits until the newest thread named `name` waits only for the test. */
int kapi_kthread_settle(const char *name);
/* Moves the virtual clock on, waking the threads whose sleep ends. */
void kapi_clock_advance_ns(uint64_t ns);
size_t kapi_kthreads_running(void);
/* 1 when the newest task of that name was freed, 0 not, -1 none. */
int kapi_kthread_freed(const char *name);

#ifdef __cplusplus
}
#endif

#endif
