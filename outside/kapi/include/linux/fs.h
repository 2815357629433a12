/*
 * Host stand-in for character-device registration: the registry keeps the
 * file operations, so tests call them as the VFS would (kapi_test.h).
 * Kernel file access (filp_open, kernel_read, kernel_write, filp_close)
 * reaches the sandbox's own file system.
 */
#ifndef KAPI_LINUX_FS_H
#define KAPI_LINUX_FS_H

#include <linux/kdev_t.h>
#include <linux/types.h>

#include <fcntl.h>	/* O_RDONLY and friends */

struct module;
struct vm_area_struct;

/* What a character device's handlers see of the opened node. */
struct inode {
	dev_t i_rdev;
};

struct file {
	void *private_data;
	int fd;		/* kernel file access (filp_open) */
	int append;
};

struct file_operations {
	struct module *owner;
	int (*open)(struct inode *inode, struct file *file);
	long (*unlocked_ioctl)(struct file *file, unsigned int cmd,
			       unsigned long arg);
	long (*compat_ioctl)(struct file *file, unsigned int cmd,
			     unsigned long arg);
	int (*release)(struct inode *inode, struct file *file);
	int (*mmap)(struct file *file, struct vm_area_struct *vma);
};

#ifdef __cplusplus
extern "C" {
#endif
int register_chrdev(unsigned int major, const char *name,
		    const struct file_operations *fops);
void unregister_chrdev(unsigned int major, const char *name);
/* Regions of device numbers (kapi_fail_next("alloc_chrdev_region")). */
int alloc_chrdev_region(dev_t *dev, unsigned int baseminor, unsigned int count,
			const char *name);
void unregister_chrdev_region(dev_t from, unsigned int count);
long compat_ptr_ioctl(struct file *file, unsigned int cmd, unsigned long arg);

typedef void *fl_owner_t;
/* An error pointer on failure; kapi_fail_next("filp_open") fails one. */
struct file *filp_open(const char *path, int flags, umode_t mode);
int filp_close(struct file *file, fl_owner_t id);
ssize_t kernel_read(struct file *file, void *buf, size_t count, loff_t *pos);
/* On a file opened with O_APPEND each call is one append, as in the kernel.
 * kapi_fail_next("kernel_write") makes one call write half. */
ssize_t kernel_write(struct file *file, const void *buf, size_t count,
		     loff_t *pos);
#ifdef __cplusplus
}
#endif

#endif
