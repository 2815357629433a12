// SPDX-License-Identifier: GPL-2.0
/*
 * The two character devices: /dev/morvat with the register and board
 * commands, /dev/board_reg with the flash list.  Registration only; the
 * commands are in hal_ioctl.c.
 */
#include <linux/device.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/module.h>

#include "morvat.h"

// A zero major or NULL class means not registered; chrdev_destroy relies on this to skip teardown.
unsigned int g_uiHalDevMajor;
struct class *g_pstHalClass;
unsigned int g_uiRegDevMajor;
struct class *g_pstRegicClass;

// Opening keeps no per-file state; all work arrives through ioctl.
static int vesk_open(struct inode *inode, struct file *file)
{
	return 0;
}

static long vesk_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	// compat_ptr_ioctl converts 32-bit callers' pointers before they reach this handler, so both
	// paths end in the same command code.
	return morvat_hal_ioctl(cmd, (void __user *)arg);
}

static int board_reg_open(struct inode *inode, struct file *file)
{
	return 0;
}

static long board_reg_ioctl(struct file *file, unsigned int cmd,
			    unsigned long arg)
{
	return morvat_board_reg_ioctl(cmd, (void __user *)arg);
}

const struct file_operations g_stHalFileOps = {
	.owner = THIS_MODULE,
	.open = vesk_open,
	.unlocked_ioctl = vesk_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
};

const struct file_operations g_stLogicFileOps = {
	.owner = THIS_MODULE,
	.open = board_reg_open,
	.unlocked_ioctl = board_reg_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
};

/*
 * Region (minors 0 to 255), class and node 0, all named `name`; on failure
 * nothing stays registered.
 */
static int chrdev_create(const char *name, const char *tag, const char *who,
			 const struct file_operations *fops,
			 unsigned int *major, struct class **cls)
{
	struct device *dev;
	int ret;

	// Major 0 asks the kernel for a free major; on success register_chrdev returns that major
	// number.
	ret = register_chrdev(0, name, fops);
	if (ret < 0) {
		bsp_err(tag, "%s register_chrdev error:%d\n", who, ret);
		return -1;
	}
	*major = ret;
	*cls = class_create(THIS_MODULE, name);
	if (IS_ERR(*cls)) {
		unregister_chrdev(*major, name);
		*major = 0;
		*cls = NULL;
		bsp_err(tag, "%s class_create error\n", who);
		return -1;
	}
	// Creates node minor 0 under the same name, so userspace sees /dev/morvat or /dev/board_reg.
	dev = device_create(*cls, NULL, MKDEV(*major, 0), NULL, "%s", name);
	if (IS_ERR(dev)) {
		unregister_chrdev(*major, name);
		class_destroy(*cls);
		*major = 0;
		*cls = NULL;
		bsp_err(tag, "%s device_create error\n", who);
		return -1;
	}
	return 0;
}

static void chrdev_destroy(const char *name, unsigned int *major,
			   struct class **cls)
{
	// The device node is removed before its class is destroyed, the reverse of creation. The class
	// pointer is cleared afterwards so the step is not repeated.
	if (*cls) {
		device_destroy(*cls, MKDEV(*major, 0));
		class_destroy(*cls);
		*cls = NULL;
	}
	// Both fields end at zero/NULL, so a second call, or a call after a failed create, finds
	// nothing to release.
	if (*major) {
		unregister_chrdev(*major, name);
		*major = 0;
	}
}

int device_init(void)
{
	return chrdev_create("morvat", TAG_VARDA, "morvat", &g_stHalFileOps,
			     &g_uiHalDevMajor, &g_pstHalClass);
}

void device_clean(void)
{
	chrdev_destroy("morvat", &g_uiHalDevMajor, &g_pstHalClass);
}

int board_reg_device_init(void)
{
	return chrdev_create("board_reg", TAG_REG, "bsp_logic",
			     &g_stLogicFileOps, &g_uiRegDevMajor,
			     &g_pstRegicClass);
}

void board_reg_device_clean(void)
{
	chrdev_destroy("board_reg", &g_uiRegDevMajor, &g_pstRegicClass);
}
