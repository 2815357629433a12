/* SPDX-License-Identifier: GPL-2.0 */
/* The character device /dev/CLK_KERNEL_CLKCHIP, its class and region. */
#ifndef CLK_DEV_H
#define CLK_DEV_H

#include <linux/build_bug.h>
#include <linux/stddef.h>
#include <linux/types.h>

struct cdev;
struct file;
struct inode;
struct timer_list;
struct vm_area_struct;

#define CLK_DEV_CLASS_NAME	"3lk drv group"
#define CLK_DEV_REGION_NAME	"clk_kernel_driver"
#define CLK_DEV_MODULE_NAME	"CLK_KERNEL"
#define CLK_DEV_NODE_PREFIX	"CLK_KERNEL"
#define CLK_DEV_MAX		1u
#define CLK_DEV_MAP_MAX		0x6400000u	/* 100 MiB */

/* ioctl command word: bits 0-7 length, 12-15 chip, 16-19 command. */
#define CLK_IOC_LEN(cmd)	((cmd) & 0xFFu)
#define CLK_IOC_CHIP(cmd)	(((cmd) >> 12) & 0xFu)
#define CLK_IOC_CMD(cmd)	(((cmd) >> 16) & 0xFu)
#define CLK_IOC_GET_TEMPERATURE	1u

/* Built per load from the bus record of each device. */
typedef struct {
	u32 devCount;
	char moduleName[64];
	char nodePrefix[32];
	struct {
		u64 barBase;
		u32 barSize;
		u32 unused;
	} dev[CLK_DEV_MAX];
} ClkModuleParam;

static_assert(sizeof(ClkModuleParam) == 120, "module parameter layout");
static_assert(offsetof(ClkModuleParam, nodePrefix) == 68, "module parameter layout");
static_assert(offsetof(ClkModuleParam, dev) == 104, "module parameter layout");

typedef struct {
	u32 devNo;
	union {
		struct cdev *cdev;
		u64 cdevSlot;	/* keeps the layout on 32-bit builds */
	};
	char name[64];
	u64 barBase;
	u32 barSize;
} ClkModuleDevInfo;

static_assert(sizeof(ClkModuleDevInfo) == 96, "device record layout");
static_assert(offsetof(ClkModuleDevInfo, name) == 16, "device record layout");
static_assert(offsetof(ClkModuleDevInfo, barBase) == 80, "device record layout");

extern ClkModuleParam g_clkModuleParam;
extern ClkModuleDevInfo g_clkModuleDevInfo;
extern const char *const g_pacClkKernelName[CLK_DEV_MAX];

int clk_dev_register(void);
int clk_dev_create(void);
void clk_dev_module_exit(void);

void Clk_ModuleParamInit(void);
int Clk_OpenDevice(struct inode *inode, struct file *file);
int Clk_ReleaseDevice(struct inode *inode, struct file *file);
int Clk_MmapDevice(struct file *file, struct vm_area_struct *area);
long Clk_IoCtrlDevice(struct file *file, unsigned int cmd, unsigned long arg);
/* One command: 0 and the value, or nonzero. */
u32 Clk_IoConrtolProc(u32 cmd, u32 *value);

/* The module's one kernel timer; neither the load nor the node uses it. */
struct timer_list *clk_module_timer_get(void);
int clk_module_timer_arm(void);
int clk_module_timer_add(void);
void clk_module_timer_del(void);
void clk_module_timer_free(void);

/* ---- module load and exit ---- */
#define CLK_RESET_MODE_UNSET	255

extern int g_clkInputResetMode;		/* module parameter */
extern u32 g_clkResetMode;
extern u32 g_clkIsGetFlag;
extern void __iomem *g_clkChipVirtualAddrBase;

int Clk_DriverInit(void);	/* init_module */
void Clk_DriverExit(void);	/* cleanup_module */
int Clk_LoadDriver(void);
bool Clk_IsNeedToStopLoadKo(void);
void Clk_KernelUpdateDesc(void);
int CLK_KernelUpdateDescFunc(u32 hard_type);
int Clk_GetBoardResetMode(u32 *mode);
u32 Clk_ChipBusInit(u32 chip, u32 mode);
u32 clk_chip_bus_init(u32 chip);
int clk_chip_module_init(u32 mode);
int Clk_ChipAddMap(void);
void clk_dev_ioremap_proc(u64 base, u32 size);

#endif
