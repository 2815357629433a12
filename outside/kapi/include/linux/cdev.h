/*
 * Host stand-in for character devices: a cdev added for a device number is
 * found by tests through that number (kapi_cdev_fops), so they call its
 * handlers as the VFS would.  cdev_alloc takes its record from kzalloc, so
 * an allocation failure set there reaches it.
 */
#ifndef KAPI_LINUX_CDEV_H
#define KAPI_LINUX_CDEV_H

#include <linux/fs.h>
#include <linux/types.h>

struct module;

struct cdev {
	struct module *owner;
	const struct file_operations *ops;
	dev_t dev;
	unsigned int count;
	int added;
	int deleted;
};

#ifdef __cplusplus
extern "C" {
#endif
/* Also fails once after kapi_fail_next("cdev_alloc"). */
struct cdev *cdev_alloc(void);
void cdev_init(struct cdev *cdev, const struct file_operations *fops);
/* kapi_fail_next("cdev_add") fails one. */
int cdev_add(struct cdev *cdev, dev_t dev, unsigned int count);
void cdev_del(struct cdev *cdev);
#ifdef __cplusplus
}
#endif

#endif
