// SPDX-License-Identifier: GPL-2.0
/*
 * /dev/CLK_KERNEL_CLKCHIP: user space maps the clock chip's PCIe window
 * through it and reads the chip's temperature.  The class and the region
 * are made first at load, the node last of all that can fail the load,
 * once the chip window is mapped; every removal clears what it released,
 * so that a removal after any load, failed or not, releases each thing
 * once.
 */
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/timer.h>
#include <linux/uaccess.h>
#include <calvane.h>
#include <kbrakset.h>

#include "clk_dev.h"
#include "clk_drv_log.h"
#include "clk_hal.h"

// Builds the one character node through which user space maps the clock chip's PCIe window and
// reads the chip's temperature. It also keeps a module timer that is allocated on first use.
// clk_dev_register reserves the class and a one-number region. clk_dev_create then fills
// g_clkModuleParam from chip 0's bus record and creates the node, copying the window into
// g_clkModuleDevInfo. Open hands that single record to the file, mmap maps page-aligned parts of
// the window uncached, and ioctl reads the temperature. clk_dev_module_exit releases whatever
// exists.
ClkModuleParam g_clkModuleParam;
// Set by clk_dev_create_one only after every creation step succeeded, so a non-NULL cdev here
// marks a live node for open and exit.
ClkModuleDevInfo g_clkModuleDevInfo;
// Suffixes appended to nodePrefix, one per node; index 0 with prefix CLK_KERNEL gives
// CLK_KERNEL_CLKCHIP.
const char *const g_pacClkKernelName[CLK_DEV_MAX] = { "_CLKCHIP" };

static struct class *g_clkDevClass;
static dev_t g_clkDevNum;
// Set only once alloc_chrdev_region succeeded, because the device number by itself cannot tell a
// reserved region from none.
static bool g_clkDevRegionMade;
// NULL until clk_module_timer_get allocates it, and NULL again once it is freed.
static struct timer_list *g_clkModuleTimer;

/* ioctl failures: the chip cannot answer what was asked. */
#define CLK_DEV_EIO	(-6)

// Native and compat ioctl share one handler because the argument is only ever a pointer to a u32.
static const struct file_operations g_clkModuleFileOps = {
	.owner = THIS_MODULE,
	.open = Clk_OpenDevice,
	.release = Clk_ReleaseDevice,
	.mmap = Clk_MmapDevice,
	.unlocked_ioctl = Clk_IoCtrlDevice,
	.compat_ioctl = Clk_IoCtrlDevice,
};

int clk_dev_register(void)
{
	struct class *cls;

	cls = class_create(THIS_MODULE, CLK_DEV_CLASS_NAME);
	if (IS_ERR_OR_NULL(cls)) {
		CLK_KLOG(CLK_KLOG_ERROR, "Clk module create class failed!");
		return -1;
	}
	g_clkDevClass = cls;
	// On a region failure the class is destroyed and its handle cleared, so a later
	// clk_dev_module_exit does not destroy it twice.
	if (alloc_chrdev_region(&g_clkDevNum, 0, 1, CLK_DEV_REGION_NAME)) {
		CLK_KLOG(CLK_KLOG_ERROR, "Clk module get dev number failed!");
		class_destroy(g_clkDevClass);
		g_clkDevClass = NULL;
		return -1;
	}
	g_clkDevRegionMade = true;
	return 0;
}

void Clk_ModuleParamInit(void)
{
	ClkModuleParam *p = &g_clkModuleParam;
	u32 type = 0xFFFFFFFF;
	u64 base = 0;
	u32 size = 0;
	int ret;

	// Zeroed first, so a chip that is not on PCIe keeps a zero barBase and barSize, and
	// Clk_MmapDevice refuses to map them.
	memset(p, 0, sizeof(*p));
	ret = clk_bus_get_access_type(0, &type);
	// Lookup failures are only logged and are not returned; the node is still created.
	if (ret)
		CLK_KLOG(CLK_KLOG_ERROR,
			 "module param init, clk chip %d bus get access type failed!!  ret = %d",
			 0, ret);
	CLK_KLOG(CLK_KLOG_INFO,
		 "module param init, clk chip %d bus get access type: %d. ", 0,
		 (int)type);
	if (type == CLK_ACCESS_PCIE) {
		ret = clk_pcie_get_device_bar(0, &base, &size);
		if (ret)
			CLK_KLOG(CLK_KLOG_ERROR,
				 "module param init, clk chip %d bus get bar base failed! ret = %d.",
				 0, ret);
		CLK_KLOG(CLK_KLOG_INFO,
			 "Clk_ModuleParamInit:clk_pcie_get_device_bar,ullBarBase_H = 0x%08x, barBase_L=0x%08x, barBase_=0x%016llx ",
			 (u32)(base >> 32), (u32)base,
			 (unsigned long long)base);
		p->dev[0].barBase = base;
		p->dev[0].barSize = size;
	}
	p->devCount = CLK_DEV_MAX;
	if (strncpy_s(p->moduleName, sizeof(p->moduleName),
		      CLK_DEV_MODULE_NAME, sizeof(p->moduleName) - 1) ||
	    strncpy_s(p->nodePrefix, sizeof(p->nodePrefix),
		      CLK_DEV_NODE_PREFIX, sizeof(p->nodePrefix) - 1))
		CLK_KLOG(CLK_KLOG_ERROR, "strncpy_s faild!");
}

/* Node i: cdev, node in the class, and the device record. */
static int clk_dev_create_one(u32 i)
{
	ClkModuleDevInfo *info = &g_clkModuleDevInfo;
	// Node i uses the i-th number of the region reserved by clk_dev_register, which must run
	// first.
	dev_t devno = g_clkDevNum + i;
	struct device *node;
	struct cdev *cdev;
	char name[64];
	int ret;

	ret = snprintf_truncated_s(name, sizeof(name), "%s%s",
				   g_clkModuleParam.nodePrefix,
				   g_pacClkKernelName[i]);
	if (ret < 0) {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "format device name faild, return code = 0x%x!", ret);
		return ret;
	}
	/* saved first: nothing may fail once the node is there */
	ret = strncpy_s(info->name, sizeof(info->name), name,
			sizeof(info->name) - 1);
	if (ret) {
		CLK_KLOG(CLK_KLOG_ERROR, "Save device %s faild!", name);
		return ret;
	}
	cdev = cdev_alloc();
	if (!cdev) {
		CLK_KLOG(CLK_KLOG_ERROR, "Get cdev %s faild!", name);
		return -1;
	}
	cdev->owner = THIS_MODULE;
	cdev->ops = &g_clkModuleFileOps;
	if (cdev_add(cdev, devno, 1)) {
		CLK_KLOG(CLK_KLOG_ERROR, "Add cdev %s faild!", name);
		// cdev_del also drops the reference taken by cdev_alloc, so the cdev that failed to add is
		// released.
		cdev_del(cdev);
		return -1;
	}
	node = device_create(g_clkDevClass, NULL, devno, NULL, "%s", name);
	if (IS_ERR_OR_NULL(node)) {
		CLK_KLOG(CLK_KLOG_ERROR, "Create device %s faild!", name);
		// info->cdev is still NULL, so exit will not touch this cdev again.
		cdev_del(cdev);
		return -1;
	}
	// These fields are written together and only here, so exit and open can rely on cdev alone.
	info->devNo = devno;
	info->cdev = cdev;
	info->barBase = g_clkModuleParam.dev[i].barBase;
	info->barSize = g_clkModuleParam.dev[i].barSize;
	return 0;
}

int clk_dev_create(void)
{
	int ret = 0;
	u32 i;

	Clk_ModuleParamInit();
	// Bounded by both the count and the array size. The first failing node ends the loop with its
	// code, and clk_dev_module_exit cleans up.
	for (i = 0; i < g_clkModuleParam.devCount && i < CLK_DEV_MAX; i++) {
		ret = clk_dev_create_one(i);
		if (ret)
			return ret;
	}
	return ret;
}

void clk_dev_module_exit(void)
{
	ClkModuleDevInfo *info = &g_clkModuleDevInfo;

	// The node and cdev are removed before the class, and the class before the region. Each handle
	// is cleared, so a second call does nothing.
	if (info->cdev) {
		device_destroy(g_clkDevClass, info->devNo);
		cdev_del(info->cdev);
		info->cdev = NULL;
	}
	if (g_clkDevClass) {
		class_destroy(g_clkDevClass);
		g_clkDevClass = NULL;
	}
	if (g_clkDevRegionMade) {
		unregister_chrdev_region(g_clkDevNum, 1);
		g_clkDevRegionMade = false;
	}
}

int Clk_OpenDevice(struct inode *inode, struct file *file)
{
	// Returns -19 before the node exists or when the inode's number is not this node's. Otherwise
	// the file keeps the record that mmap reads.
	if (!g_clkModuleDevInfo.cdev ||
	    inode->i_rdev != (dev_t)g_clkModuleDevInfo.devNo)
		return -19;
	file->private_data = &g_clkModuleDevInfo;
	return 0;
}

int Clk_ReleaseDevice(struct inode *inode, struct file *file)
{
	file->private_data = NULL;
	return 0;
}

int Clk_MmapDevice(struct file *file, struct vm_area_struct *area)
{
	const ClkModuleDevInfo *info = file->private_data;
	unsigned long offset, len;
	int ret;

	if (!info) {
		CLK_KLOG(CLK_KLOG_ERROR, "Map device private data is null.");
		return -1;
	}
	if (info->barSize > CLK_DEV_MAP_MAX) {
		CLK_KLOG(CLK_KLOG_ERROR, "Map device len(0x%x) over size!",
			 info->barSize);
		return -1;
	}
	/* No window (a chip not on PCIe): a base of 0 would map page 0. */
	if (!info->barSize || !info->barBase) {
		CLK_KLOG(CLK_KLOG_ERROR, "Map device %s has no window.",
			 info->name);
		return -1;
	}
	/*
	 * Whole pages of the BAR only: a page that began before the BAR or
	 * ran past its end would hand out what lies beside it.
	 */
	if ((info->barBase | info->barSize) & (PAGE_SIZE - 1)) {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "Map device bar(0x%llx, 0x%x) is not page aligned.",
			 (unsigned long long)info->barBase, info->barSize);
		return -1;
	}
	// vm_pgoff counts pages and must name a page inside the window; with 4 KiB pages and a 2 MiB
	// window, pages 0 to 511 pass.
	if (area->vm_pgoff >= info->barSize >> PAGE_SHIFT) {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "Map device offset(0x%lx pages) past the window(0x%x).",
			 area->vm_pgoff, info->barSize);
		return -1;
	}
	/* Within the caller's area and within the window. */
	offset = area->vm_pgoff << PAGE_SHIFT;
	// Example: base 0xE0000000, size 0x200000 and vm_pgoff 16 give offset 0x10000 and len
	// 0x1F0000. A 0x1000-byte area cuts len to 0x1000, mapped from pfn 0xE0010.
	len = info->barSize - offset;
	if (len > area->vm_end - area->vm_start)
		len = area->vm_end - area->vm_start;
	// Marks the area as device memory that cannot grow and stays out of core dumps; its pages are
	// uncached and never executable.
	area->vm_flags |= VM_IO | VM_DONTEXPAND | VM_DONTDUMP;
	area->vm_page_prot =
		pgprot_noncached(vm_get_page_prot(area->vm_flags & ~VM_EXEC));
	CLK_KLOG(CLK_KLOG_INFO, "Map device %s, addr is null: %d, %x.",
		 info->name, info->barBase != 0, info->barSize);
	ret = remap_pfn_range(area, area->vm_start,
			      (unsigned long)((info->barBase + offset) >> PAGE_SHIFT),
			      len, area->vm_page_prot);
	if (ret) {
		CLK_KLOG(CLK_KLOG_ERROR, "Map device fail.");
		// A remap failure returns -6, while every earlier refusal returns -1.
		return -6;
	}
	CLK_KLOG(CLK_KLOG_INFO, "Map device ok.");
	return 0;
}

u32 Clk_IoConrtolProc(u32 cmd, u32 *value)
{
	u32 chip = CLK_IOC_CHIP(cmd);
	s32 temperature = -1;
	u32 ret;

	// Example: 0x00010004 has length 4, chip 0 and command 1. The length must cover the four bytes
	// of the reply.
	if (CLK_IOC_LEN(cmd) <= 3) {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "<HW-ERROR>[CLK_KER]Clk_Io Conrtol Proc, check para failed!dateLen=0x%x",
			 CLK_IOC_LEN(cmd));
		return 1;
	}
	if (CLK_IOC_CMD(cmd) != CLK_IOC_GET_TEMPERATURE) {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "<HW-ERROR> [CLK_KER]Clk Io Conrtol Proc Invalid Cmd! cmd=0x%08x",
			 CLK_IOC_CMD(cmd));
		return 1;
	}
	if (chip >= g_stChipBusMngInfo.count) {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "<HW-ERROR> [CLK_KER]Clk Io Conrtol Proc Invalid chip! chip=%u",
			 chip);
		return 1;
	}
	// The signed reading is returned as its bit pattern: -5 becomes 0xFFFFFFFB.
	ret = clk_api_temperature_get(chip, 0, &temperature);
	if (ret) {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "<HW-ERROR> [CLK_KER]clk get_temperature failed! ret =0x%x",
			 ret);
		CLK_KLOG(CLK_KLOG_ERROR,
			 "<HW-ERROR> [CLK_KER]chip(%d) get temperature failed!ret=0x%08x",
			 (int)chip, ret);
		return ret;
	}
	*value = (u32)temperature;
	return 0;
}

long Clk_IoCtrlDevice(struct file *file, unsigned int cmd, unsigned long arg)
{
	u32 value = 0;

	// Any nonzero result of the command becomes CLK_DEV_EIO. On success, four bytes are copied to
	// arg whatever length the command word gave.
	if (Clk_IoConrtolProc(cmd, &value)) {
		CLK_KLOG(CLK_KLOG_ERROR, "Clk Io Conrtol Proc fail.");
		return CLK_DEV_EIO;
	}
	if (copy_to_user((void __user *)arg, &value, sizeof(value))) {
		CLK_KLOG(CLK_KLOG_ERROR, "copy_to_user fail.");
		return -14;
	}
	return 0;
}

/* ---- the module timer ---- */
static void clk_module_timer_proc(struct timer_list *t)
{
}

struct timer_list *clk_module_timer_get(void)
{
	// Allocated and set up on the first call with the empty callback, and later calls return the
	// same timer. After an allocation failure it returns NULL, and the next call tries again.
	if (!g_clkModuleTimer) {
		g_clkModuleTimer = kzalloc(sizeof(*g_clkModuleTimer), GFP_KERNEL);
		if (!g_clkModuleTimer) {
			CLK_KLOG(CLK_KLOG_ERROR, "Clk kmalloc timer failed!");
			return NULL;
		}
		timer_setup(g_clkModuleTimer, clk_module_timer_proc, 0);
	}
	return g_clkModuleTimer;
}

int clk_module_timer_arm(void)
{
	if (!g_clkModuleTimer)
		return -1;
	// Fires 100 jiffies from now. mod_timer rearms the timer whether or not it is pending, but
	// clk_module_timer_get must have run first.
	mod_timer(g_clkModuleTimer, jiffies + 100);
	return 0;
}

int clk_module_timer_add(void)
{
	if (!g_clkModuleTimer)
		return -1;
	// add_timer must not be given a pending timer, so a pending one is left as it is.
	if (!timer_pending(g_clkModuleTimer))
		add_timer(g_clkModuleTimer);
	return 0;
}

void clk_module_timer_del(void)
{
	// When del_timer deactivated a pending timer, the timer stays allocated; only a timer that was
	// not pending is waited for and freed.
	if (g_clkModuleTimer && !del_timer(g_clkModuleTimer)) {
		/* not pending, but its callback may be running: wait for it */
		del_timer_sync(g_clkModuleTimer);
		kfree(g_clkModuleTimer);
		g_clkModuleTimer = NULL;
	}
}

void clk_module_timer_free(void)
{
	if (g_clkModuleTimer) {
		// Waits out any running callback before the memory goes, whether or not the timer was
		// pending.
		del_timer_sync(g_clkModuleTimer);
		kfree(g_clkModuleTimer);
		g_clkModuleTimer = NULL;
	}
}
