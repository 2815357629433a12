// SPDX-License-Identifier: GPL-2.0
/*
 * Module load and exit of the clock driver: class and region, HAL tables,
 * the early stop of boards that need no clock driver, the reset mode, the
 * pre-adaptation, the retried bus init, the chip window, the device node
 * and the chip init with the start of the DSP application.
 *
 * A load that fails returns a negative errno and leaves nothing behind;
 * a load that the pre-adaptation stops leaves the module loaded with its
 * class, region and log only, so that the kernel does not take a positive
 * code for an error.
 */
#include <linux/delay.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/string.h>
#include <ferrox.h>

#include "clk_board_diff.h"
#include "clk_chip_init.h"
#include "clk_dco.h"
#include "clk_dev.h"
#include "clk_drv_log.h"
#include "clk_hal.h"
#include "clk_preadp.h"
#include "clk_yzo.h"

int g_clkInputResetMode = CLK_RESET_MODE_UNSET;
module_param(g_clkInputResetMode, int, 0444);
MODULE_PARM_DESC(g_clkInputResetMode, "1 soft, 2 hard, 255 from board_reset_mode");

u32 g_clkResetMode;
u32 g_clkIsGetFlag;
void __iomem *g_clkChipVirtualAddrBase;

#define CLK_ENV_BUF_SIZE	256
#define CLK_BUS_INIT_TRIES	3
#define CLK_PROBE_TRIES		5
#define CLK_PROBE_WAIT_MS	20
#define CLK_MAP_TRIES		60
#define CLK_MAP_WAIT_MS		1000
#define CLK_MAP_TEST_SIZE	1000
#define CLK_PCIE_CMD_VALUE	0x146
#define CLK_STOP_HARD_TYPE	0x77Du
#define CLK_STOP_EPLD_REG	0x10Bu

/* Boot-record line numbers of the load's failures. */
#define CLK_LINE_BUS_INIT	422
#define CLK_LINE_ADDR_MAP	453

bool Clk_IsNeedToStopLoadKo(void)
{
	u32 hard_type = 0;
	u16 value = 0;
	int ret;

	ret = clk_hal_get_mpu_hardtype(&hard_type);
	if (ret) {
		clk_bootinfo_printf("<HW-INFO> [CLK]Get hardType ret = 0x%x.", ret);
		return false;
	}
	clk_bootinfo_printf("<HW-INFO> [CLK]Load driver hardType:0x%x.", hard_type);
	if (!hard_type || (hard_type & 0xFFFF) != CLK_STOP_HARD_TYPE)
		return false;
	ret = clk_hal_reg16_read(CLK_UNIT_LOCAL, CLK_LDEV_CPLD, CLK_STOP_EPLD_REG,
				 &value);
	if (ret) {
		clk_bootinfo_printf("<HW-INFO> [CLK]Get epld reg ret=0x%x, val=0x%x.",
				    ret, value);
		return false;
	}
	clk_bootinfo_printf("<HW-INFO> [CLK]Get epld regVal=0x%x.", value);
	return value & 1;
}

/* The board-description hook: nothing to update on these boards. */
int CLK_KernelUpdateDescFunc(u32 hard_type)
{
	return 0;
}

void Clk_KernelUpdateDesc(void)
{
	u32 hard_type = 0;
	int ret;

	ret = clk_hal_get_mpu_hardtype(&hard_type);
	if (ret) {
		CLK_KLOG(CLK_KLOG_ERROR, "Clk get hardType err:0x%x!", ret);
		return;
	}
	CLK_KLOG(CLK_KLOG_INFO, "Clk board load driver desc hardType:0x%x!",
		 hard_type);
	if (!hard_type)
		return;
	ret = CLK_KernelUpdateDescFunc(hard_type);
	if (ret)
		CLK_KLOG(CLK_KLOG_ERROR, "ret:0x%x hardtype:0x%x!", ret, hard_type);
}

/* board_reset_mode reads as 0 when its leading digits are all zeros, or
 * when it starts with no digit at all. */
static bool clk_reads_as_zero(const char *s)
{
	for (; *s >= '0' && *s <= '9'; s++)
		if (*s != '0')
			return false;
	return true;
}

static u32 clk_reset_mode_from_env(void)
{
	char buf[CLK_ENV_BUF_SIZE];
	u32 mode;
	int ret;

	memset(buf, 0, sizeof(buf));
	ret = k_getenv("board_reset_mode", buf, sizeof(buf));
	if (ret) {
		mode = CLK_MODE_HARD;
		CLK_KLOG(CLK_KLOG_INFO, "can not get reset mode, Ret=%d", ret);
	} else if (!buf[0]) {
		mode = CLK_MODE_HARD;
	} else {
		mode = clk_reads_as_zero(buf) ? CLK_MODE_SOFT : CLK_MODE_HARD;
	}
	CLK_KLOG(CLK_KLOG_INFO, "ResetMode str is [%s], ResetMode=%d", buf, mode);

	memset(buf, 0, sizeof(buf));
	ret = k_getmemenv("reboot_fast", buf, sizeof(buf));
	if (ret) {
		CLK_KLOG(CLK_KLOG_INFO, "can not get reset fast, Ret=%d\n", ret);
	} else {
		CLK_KLOG(CLK_KLOG_INFO, "ResetMode str is [%s]\n", buf);
		if (strcmp(buf, "true") == 0) {
			CLK_KLOG(CLK_KLOG_INFO, "reboot fast !\n");
			CLK_KLOG(CLK_KLOG_INFO, "reboot fast flag ture!\n");
		}
	}
	return mode;
}

int Clk_GetBoardResetMode(u32 *mode)
{
	if (g_clkIsGetFlag) {
		g_clkIsGetFlag++;
		*mode = g_clkResetMode;
		return 0;
	}
	if (g_clkInputResetMode == CLK_MODE_SOFT ||
	    g_clkInputResetMode == CLK_MODE_HARD) {
		g_clkResetMode = g_clkInputResetMode;
	} else {
		if (g_clkInputResetMode != CLK_RESET_MODE_UNSET)
			CLK_KLOG(CLK_KLOG_INFO, "clkInputResetMode:%x, is not right.",
				 g_clkInputResetMode);
		g_clkResetMode = clk_reset_mode_from_env();
	}
	CLK_KLOG(CLK_KLOG_INFO, "ClkInputResetMode:%x, Board reset mode:%x.",
		 g_clkInputResetMode, g_clkResetMode);
	g_clkIsGetFlag = 1;
	*mode = g_clkResetMode;
	return 0;
}

u32 clk_chip_bus_init(u32 chip)
{
	const ClkChipBusRecord *r = &g_stChipBusMngInfo.records[chip];
	u32 reg = 0, cnt;
	u32 ret = 0;
	int rc;

	CLK_KLOG(CLK_KLOG_INFO,
		 "PcieIntfParam domain(%d),busId(%d),devId(%d),funcId(%d)",
		 r->pcie.domain, r->pcie.bus, r->pcie.device, r->pcie.function);
	CLK_KLOG(CLK_KLOG_INFO, "probeType(%d)", r->probeType);
	CLK_KLOG(CLK_KLOG_INFO, "clk bus probe start!!");
	for (cnt = 0; cnt < CLK_PROBE_TRIES; cnt++) {
		ret = (u32)clk_pcie_device_probe(chip);
		if (!ret)
			ret = (u32)clk_hal_pcie_cfg_read32(&r->pcie, 0x0, &reg);
		if (!ret)
			break;
		msleep(CLK_PROBE_WAIT_MS);
		CLK_KLOG(CLK_KLOG_ERROR, "pcie probe failed N0.%d!  ret = 0x%x",
			 cnt, ret);
	}
	if (cnt == CLK_PROBE_TRIES) {
		CLK_KLOG(CLK_KLOG_ERROR, "clk bus probe failed!!  ret = 0x%x", ret);
		clk_bootinfo_printf("<HW-INFO> [INIT][CLK_KER]clk bus probe failed!  ret = 0x%x",
				    ret);
		return ret;
	}
	CLK_KLOG(CLK_KLOG_INFO, "clk bus probe OK!!  probe cnt = 0x%x, reg=0x%x",
		 cnt, reg);
	rc = clk_hal_pcie_cfg_write32(&r->pcie, 0x4, CLK_PCIE_CMD_VALUE);
	if (rc)
		CLK_KLOG(CLK_KLOG_ERROR,
			 "pcie cfg write failed, reg[0x4] = 0x146 !!, ret = 0x%x", rc);
	ret = (u32)rc;
	reg = 0;
	rc = clk_hal_pcie_cfg_read32(&r->pcie, 0x10, &reg);
	CLK_KLOG(CLK_KLOG_INFO, "pcie cfg read: reg[0x10] = 0x%x, ret = 0x%x", reg, rc);
	ret |= (u32)rc;
	reg = 0;
	rc = clk_hal_pcie_cfg_read32(&r->pcie, 0x4, &reg);
	CLK_KLOG(CLK_KLOG_INFO, "pcie cfg read: reg[0x4] = 0x%x, ret = 0x%x", reg, rc);
	return ret | (u32)rc;
}

u32 Clk_ChipBusInit(u32 chip, u32 mode)
{
	u32 type = 0xFFFFFFFF;
	u32 *reset_flag;
	int rc;
	u32 ret;

	rc = clk_chip_bus_info_init(g_clkChipBusIntfInfo, g_clkChipBusIntfInfoSize);
	if (rc) {
		CLK_KLOG(CLK_KLOG_ERROR, "clk bus init failed!!  ret = %d ", rc);
		return (u32)rc;
	}
	reset_flag = DrvKv6409_GetResetFlag();
	if (mode == CLK_MODE_HARD && !(reset_flag && *reset_flag))
		clk_chip_reset(chip);
	if (clk_bus_get_access_type(chip, &type) || type != CLK_ACCESS_PCIE)
		return 0;
	ret = clk_chip_bus_init(chip);
	if (ret)
		CLK_KLOG(CLK_KLOG_ERROR, "clk board dev intall failed!");
	return ret;
}

void clk_dev_ioremap_proc(u64 base, u32 size)
{
	void __iomem *probe;
	u32 cnt;

	for (cnt = 0; cnt < CLK_MAP_TRIES; cnt++) {
		g_clkChipVirtualAddrBase = ioremap(base, size);
		if (g_clkChipVirtualAddrBase)
			return;
		clk_kernel_log(CLK_KLOG_ERROR,
			       "clk iof_ioremap clkchip failed! cnt:%d\r\n", cnt);
		printk("[CLK_KERNEL]clk iof_ioremap clkchip failed! cnt:%d\r\n", cnt);
		printk("clk iof_ioremap clkchip failed! cnt:%d\r\n", cnt);
		msleep(CLK_MAP_WAIT_MS);
	}
	/* Tells a window that cannot be mapped from memory that is short. */
	probe = ioremap(base, CLK_MAP_TEST_SIZE);
	if (probe)
		iounmap(probe);
	else
		CLK_KLOG(CLK_KLOG_ERROR, "clk iof_ioremap fail!");
}

int Clk_ChipAddMap(void)
{
	u32 type = 0xFFFFFFFF;
	u64 base = 0;
	u32 size = 0;
	int ret;

	ret = clk_bus_get_access_type(0, &type);
	if (ret)
		CLK_KLOG(CLK_KLOG_ERROR,
			 "chip addr map, clk chip %d bus get access type failed!!  ret = %d",
			 0, ret);
	CLK_KLOG(CLK_KLOG_INFO, "chip addr map, clk chip %d bus get access type: %d",
		 0, (int)type);
	if (type != CLK_ACCESS_PCIE)
		return 0;
	ret = clk_pcie_get_device_bar(0, &base, &size);
	if (ret) {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "chip addr map, clk chip %d bus get bar base failed! ret = %d.",
			 0, ret);
		return -1;
	}
	CLK_KLOG(CLK_KLOG_INFO,
		 "clk_pcie_get_device_bar,ullBarBase_H = 0x%08x, ullBarBase_L=0x%08x, uiBarSize 0x%x",
		 (u32)(base >> 32), (u32)base, size);
	clk_dev_ioremap_proc(base, size);
	if (!g_clkChipVirtualAddrBase) {
		CLK_KLOG(CLK_KLOG_ERROR, "clk iof_ioremap clkchip failed!");
		return -1;
	}
	ret = clk_pcie_set_device_bar_vir(0, g_clkChipVirtualAddrBase, size);
	if (ret)
		CLK_KLOG(CLK_KLOG_ERROR,
			 "chip addr map, clk chip %d bus get bar base failed! ret = %d.",
			 0, ret);
	else
		clk_bootinfo_printf("<HW-INFO> [INIT][CLK_KER]Clk set device Bar......success !!");
	return 0;
}

/* The chip window unmapped and forgotten, in the bus record too. */
static void clk_chip_addr_unmap(void)
{
	if (!g_clkChipVirtualAddrBase)
		return;
	iounmap(g_clkChipVirtualAddrBase);
	g_clkChipVirtualAddrBase = NULL;
	g_clkChipBusIntfInfo[0].windowVirt = NULL;
}

int clk_chip_module_init(u32 mode)
{
	int ret;

	ret = Clk_ChipAddMap();
	if (ret) {
		CLK_KLOG(CLK_KLOG_ERROR, "clk chip addr map failed!");
		clk_bootinfo_printf("<HW-ERROR> [INIT][CLK_KER]Line %d,Clk ChipAddMap..........failed!",
				    CLK_LINE_ADDR_MAP);
		clk_dev_module_exit();
		return ret;
	}
	clk_bootinfo_printf("<HW-INFO> [INIT][CLK_KER]Clk ChipAddMap..........pass!");

	/*
	 * The node is the last step that can fail the load: the kernel frees
	 * a module whose load failed even while a process holds a file of
	 * its node, so nothing may fail once the node could be opened.
	 */
	ret = clk_dev_create();
	if (ret) {
		clk_dev_module_exit();
		clk_chip_addr_unmap();
		/* the name copy's code is positive: still a failed load */
		return ret < 0 ? ret : -1;
	}

	clk_chip_all_init(0, mode);

	if (!clk_chip_is_krb21_chassis_series() && mode == CLK_MODE_HARD) {
		if (clk_chip_need_start_thread() == 0)
			ret = Clk_YzoStartThread();
		else
			ret = (int)clk_chip_start_yzo_qiv();
		if (ret) {
			CLK_KLOG(CLK_KLOG_ERROR, "Clk yzo start thread failed, return 0x%x.",
				 ret);
			clk_bootinfo_printf("<HW-ERROR> [INIT][CLK_KER]yzo start thread....failed! ret =0x%x",
					    ret);
		}
	}
	clk_bootinfo_printf("<HW-INFO> [INIT][CLK_KER]Clk Driver Module Init..........success!");
	return 0;
}

int Clk_LoadDriver(void)
{
	u32 mode = CLK_MODE_HARD;
	u32 tries;
	u32 ret;

	if (clk_dev_register())
		return -1;
	clk_chip_hal_init();
	if (Clk_IsNeedToStopLoadKo()) {
		CLK_KLOG(CLK_KLOG_INFO, "Clock board no need to load ko!\n");
		return 0;
	}
	CLK_KLOG(CLK_KLOG_INFO, "Clk board load driver begin!");
	Clk_KernelUpdateDesc();
	Clk_GetBoardResetMode(&mode);
	CLK_KLOG(CLK_KLOG_INFO, "clk board reset mode is %d.(1-soft, 2-hard)!", mode);

	ret = DrvKv6409_V2PreAdp(0, mode);
	if (ret) {
		CLK_KLOG(CLK_KLOG_INFO, "Clk board v2 pre adp ret %d.", ret);
		return (int)ret;
	}

	for (tries = 0; tries < CLK_BUS_INIT_TRIES; tries++) {
		ret = Clk_ChipBusInit(0, mode);
		if (!ret)
			break;
	}
	if (!ret) {
		CLK_KLOG(CLK_KLOG_INFO, "Clk chip bus init ok!");
		clk_bootinfo_printf("<HW-INFO> [INIT][CLK_KER]Clk chip bus init..........pass!");
	} else {
		CLK_KLOG(CLK_KLOG_ERROR, "Clk chip bus init failed!");
		clk_bootinfo_printf("<HW-ERROR> [INIT][CLK_KER]Line %d,clk chip bus init......failed!",
				    CLK_LINE_BUS_INIT);
		CLK_SetPcieProbeErrFlag(0, 1);
	}

	return clk_chip_module_init(mode);
}

int __init Clk_DriverInit(void)
{
	int ret;

	g_clkIsGetFlag = 0;	/* the reset mode is decided afresh each load */
	clk_kernel_diag_init();
	ret = Clk_LoadDriver();
	if (ret == 0) {
		CLK_KLOG(CLK_KLOG_INFO, "Clk LoadDriver ........ success!");
		return 0;
	}
	CLK_KLOG(CLK_KLOG_ERROR, "Clk LoadDriver ........ failed!");
	if (ret > 0) {
		/* stopped by the pre-adaptation: stays loaded without a node */
		CLK_KLOG(CLK_KLOG_INFO, "Clk module stays without its device, ret %d.",
			 ret);
		return 0;
	}
	clk_kernel_diag_close();
	return ret;
}

void __exit Clk_DriverExit(void)
{
	clk_dev_module_exit();
	Clk_YzoStopThread();
	clk_module_timer_free();
	/* the access module outlives this one: it must keep nothing of it */
	CLK_ChipBusSoftExit(0);
	clk_kernel_diag_close();
	clk_chip_addr_unmap();
	g_clkIsGetFlag = 0;
}

module_init(Clk_DriverInit);
module_exit(Clk_DriverExit);
