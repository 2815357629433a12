/*
 * Host stand-in for character-device registration: the registry keeps the
 * file operations, so tests call them as the VFS would (kapi_test.h).
 */
#ifndef KAPI_LINUX_FS_H
#define KAPI_LINUX_FS_H

#include <linux/kdev_t.h>
#include <linux/types.h>

struct module;
struct inode;
struct file;

struct file_operations {
	struct module *owner;
	int (*open)(struct inode *inode, struct file *file);
	long (*unlocked_ioctl)(struct file *file, unsigned int cmd,
			       unsigned long arg);
	long (*compat_ioctl)(struct file *file, unsigned int cmd,
			     unsigned long arg);
};

#ifdef __cplusplus
extern "C" {
#endif
int register_chrdev(unsigned int major, const char *name,
		    const struct file_operations *fops);
void unregister_chrdev(unsigned int major, const char *name);
long compat_ptr_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
#ifdef __cplusplus
}
#endif

#endif
