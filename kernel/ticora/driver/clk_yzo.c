// SPDX-License-Identifier: GPL-2.0
/*
 * Start of the chip's DSP-0 application: at once, from the start thread
 * once the peer board allows it, or through the exported start of the
 * krb21 chassis series with its FPGA set-up; and the FPGA's 1588 RTC
 * set-up of that series.
 */
#include <linux/compiler.h>
#include <linux/delay.h>
#include <linux/err.h>
#include <linux/export.h>
#include <linux/kthread.h>
#include <linux/sched/task.h>
#include <calvane.h>

#include "clk_dco.h"
#include "clk_drv_log.h"
#include "clk_hal.h"
#include "clk_yzo.h"

/* FPGA master/slave state (local board, logic device 1, 16-bit). */
#define CLK_FPGA_MS_STATE	0xC00u
#define CLK_FPGA_CCS_READY	0xC01u
#define CLK_FPGA_XCS_READY	0xC02u
// When both bits of the FPGA state are set, the peer board counts as absent and the start goes
// ahead without waiting.
#define CLK_PEER_ABSENT		0x3000u	/* bits 13 and 12 of the state */
// 40 polls at 500 ms each allow a wait of 20 s for the peer board before the start goes ahead
// anyway.
#define CLK_YZO_WAIT_MAX	40u
#define CLK_YZO_POLL_MS		500u

/* Chip registers of the start. */
#define CLK_REG_MS_STATE	0x14ACu
#define CLK_REG_ACC_MODEL	0x456D04u
#define CLK_REG_OSC_MODE	0x456CCCu
#define CLK_REG_MSDLY_SIGN	0x456D08u
#define CLK_REG_MSDLY_VALUE	0x456D0Cu
#define CLK_REG_YZO_START	0x456EC0u
#define CLK_MSDLY_VALUE		4052u

/* The krb21 chassis FPGA (unit 1, logic device 1). */
#define CLK_KRB21_UNIT		1u
#define CLK_FPGA_PRESENT	0x80022u
#define CLK_FPGA_PRESENT_TRIES	10
#define CLK_FPGA1588_RESET	0x180u
#define CLK_FPGA1588_FORWARD	0x100Cu
#define CLK_FPGA1588_REVERSE	0x100Eu
#define CLK_FPGA1588_TRIES	3

// Cleared both by the thread as it ends and by Clk_YzoStopThread; both writes use WRITE_ONCE.
struct task_struct *g_startYzoTask;
// Counts polls where the peer board was present but did not allow the start. Once the count
// reaches 40, every later poll starts at once.
u32 g_startYzoWaitCnt;
/* The thread's task, referenced from its creation to the module exit, so
 * that the exit never stops a task freed after the thread ended. */
static struct task_struct *yzo_task_ref;

#define CLK_INIT_INFO	"<HW-INFO> [INIT][CLK_KER]"
#define CLK_INIT_ERROR	"<HW-ERROR> [INIT][CLK_KER]"

/* A failed register access: its code and the check's number. */
static u32 check(u32 rc, u32 line)
{
	if (rc)
		CLK_KLOG(CLK_KLOG_ERROR, "clk ret check failed !! ret = %d, line=%d",
			 rc, line);
	return rc;
}

/* ---- register helpers of the start ---- */
u32 clk_chip_set_yzo_accuracy_model(u32 chip)
{
	u32 v = 0, rc;

	// Acts only with mixed insertion or product solution 1; otherwise it returns 0 without
	// touching the chip.
	if (!clk_chip_is_support_mixed_insertion() &&
	    drv_clk_get_product_chip_solution() != 1)
		return 0;
	rc = clk_api_reg_read(chip, CLK_REG_ACC_MODEL, &v);
	if (check(rc, 2065))
		return rc;
	// Keeps the upper half and sets the lower half to 1, so 0x12340000 becomes 0x12340001.
	v = (v & 0xFFFF0000) | 1;
	rc = clk_api_reg_write(chip, CLK_REG_ACC_MODEL, v);
	if (check(rc, 2074))
		return rc;
	CLK_KLOG(CLK_KLOG_INFO, "Clk kernel set accuracy model : 0x%x!", v);
	return 0;
}

u32 clk_chip_set_msdlycmp(u32 value, u32 sign)
{
	u32 v = 0, rc;

	// A sign above 1 is logged and returns 0, and nothing is written.
	if (sign > 1) {
		CLK_KLOG(CLK_KLOG_ERROR, "sign err: %d!", sign);
		return 0;
	}
	// Chip 0 is always used here, whatever chip the rest of the start names.
	rc = clk_api_reg_write(0, CLK_REG_MSDLY_SIGN, sign);
	if (check(rc, 2094))
		return rc;
	rc = clk_api_reg_write(0, CLK_REG_MSDLY_VALUE, value);
	if (check(rc, 2098))
		return rc;
	rc = clk_api_reg_read(0, CLK_REG_ACC_MODEL, &v);
	if (check(rc, 2102))
		return rc;
	// Keeps the lower half and writes 0x55AA into the upper half, so this and the accuracy model
	// each own one half of the register. For example, 0x00000001 becomes 0x55AA0001.
	rc = clk_api_reg_write(0, CLK_REG_ACC_MODEL, (v & 0xFFFF) | 0x55AA0000);
	return check(rc, 2107);
}

/* Product solution 1: the oscillator mode word and the compensation. */
static u32 set_usm_osc_mode(void)
{
	u32 osc = CLK_OSC_19P2, second = 0, v = 0, rc;

	rc = clk_kernel_GetBrdOscInfo(0, &osc, &second);
	if (rc) {
		CLK_KLOG(CLK_KLOG_ERROR, "Clk GetBrdOscInfo failed!");
		clk_bootinfo_printf(CLK_INIT_INFO "Clk GetBrdOscInfo failed!");
		return rc;
	}
	rc = clk_api_reg_read(0, CLK_REG_OSC_MODE, &v);
	if (check(rc, 2143))
		return rc;
	// The upper half is cleared before a mode is ORed in. For any other oscillator type the word
	// is not written back, and the register keeps its value.
	v &= 0xFFFF;
	if (osc == CLK_OSC_19P2_USM) {
		rc = clk_api_reg_write(0, CLK_REG_OSC_MODE, v | 0x30000);
		if (check(rc, 2148))
			return rc;
	} else if (osc == CLK_OSC_38P88_USM) {
		rc = clk_api_reg_write(0, CLK_REG_OSC_MODE, v | 0x10000);
		if (check(rc, 2152))
			return rc;
	}
	// The compensation is written for every oscillator type once the mode step has passed.
	return check(clk_chip_set_msdlycmp(CLK_MSDLY_VALUE, 0), 2155);
}

u32 clk_chip_start_yzo_qiv(void)
{
	u32 ms = 0, v = 0, rc;

	// The master/slave state is only logged here; the start does not depend on it.
	rc = clk_api_reg_read(0, CLK_REG_MS_STATE, &ms);
	if (check(rc, 2122))
		return rc;
	CLK_KLOG(CLK_KLOG_INFO, "Clk chip ms state is 0x%d (0--master, 1--slave)!",
		 ms);
	clk_bootinfo_printf(CLK_INIT_INFO
			    "Clk chip ms state is 0x%d (0--master, 1--slave)!", ms);

	rc = clk_chip_set_yzo_accuracy_model(0);
	if (check(rc, 2130))
		return rc;

	if (drv_clk_get_product_chip_solution() == 1) {
		rc = set_usm_osc_mode();
		if (rc)
			return rc;
	}

	// A read-back other than 1 is logged but still returns 0; only a failed access returns an
	// error.
	rc = clk_api_reg_write(0, CLK_REG_YZO_START, 1);
	if (check(rc, 2159))
		return rc;
	rc = clk_api_reg_read(0, CLK_REG_YZO_START, &v);
	if (check(rc, 2162))
		return rc;
	if (v == 1) {
		CLK_KLOG(CLK_KLOG_INFO, "Clk kernel start zsp0 yzo ok!");
		clk_bootinfo_printf(CLK_INIT_INFO "Clk kernel start zsp0 yzo ok!!");
	} else {
		CLK_KLOG(CLK_KLOG_ERROR, "Clk kernel start zsp0 yzo failed!");
		clk_bootinfo_printf(CLK_INIT_ERROR "Clk kernel start zsp0 yzo failed!!");
	}
	return 0;
}

/* ---- the start thread ---- */
bool clk_chip_get_dual_borad_yzo_start_flag(u32 state, u32 ccs, u32 xcs)
{
	// The start is allowed for two states when both ready bits are set, and for two others when
	// both are clear. For example, state 0x0C00 with ccs 1 and xcs 1 allows it, while 0x0C00 with
	// ccs 0 does not. Mixed ready bits never allow it.
	bool start = ((state == 0x0C00 || state == 0xCE00) && ccs && xcs) ||
		     ((state == 0x000C || state == 0x00CE) && !ccs && !xcs);

	if (start)
		CLK_KLOG(CLK_KLOG_INFO, "Clk peer brd online: (0x%x)!", state);
	return start;
}

static int fpga_read16(u32 offset, u32 *value, u32 line)
{
	u16 v = 0;
	// *value is set even when the read fails, in which case it is 0.
	int rc = clk_hal_reg16_read(CLK_UNIT_LOCAL, CLK_LDEV_FPGA, offset, &v);

	*value = v;
	return check(rc, line);
}

u32 clk_chip_yzo_start_proc(void)
{
	u32 state = 0, ccs = 0, xcs = 0;
	int rc;

	rc = fpga_read16(CLK_FPGA_MS_STATE, &state, 2223);
	if (!rc)
		rc = fpga_read16(CLK_FPGA_CCS_READY, &ccs, 2225);
	if (!rc)
		rc = fpga_read16(CLK_FPGA_XCS_READY, &xcs, 2227);
	if (rc)
		return rc;
	// Only bit 0 of each ready register counts.
	ccs &= 1;
	xcs &= 1;
	CLK_KLOG(CLK_KLOG_INFO,
		 "Clk ms work state reg:0x%x, ccsReady:0x%x, xcsReady:0x%x!",
		 state, ccs, xcs);

	// When the peer board is absent, the start goes ahead at once.
	if ((state & CLK_PEER_ABSENT) == CLK_PEER_ABSENT) {
		CLK_KLOG(CLK_KLOG_INFO, "Clk peer board not online: (0x%x)!", state);
		clk_bootinfo_printf(CLK_INIT_INFO "Clk peer board not online: (0x%x)!",
				    state);
	} else {
		bool allowed = clk_chip_get_dual_borad_yzo_start_flag(state, ccs,
								      xcs);

		// After 40 waiting polls, the start goes ahead whatever the flag says. Otherwise a start
		// that is not allowed is counted and returns 0, and the thread polls again.
		if (g_startYzoWaitCnt >= CLK_YZO_WAIT_MAX) {
			CLK_KLOG(CLK_KLOG_INFO,
				 "Clk start yzo wait time (%d x 500ms)!",
				 g_startYzoWaitCnt);
			clk_bootinfo_printf(CLK_INIT_INFO
					    "Clk start yzo wait time (%d x 500ms)!",
					    g_startYzoWaitCnt);
		} else if (!allowed) {
			g_startYzoWaitCnt++;
			return 0;
		}
	}

	clk_bootinfo_printf(CLK_INIT_INFO
			    "Fpga ms work state reg:0x%x, ccsReady:0x%x, xcsReady:0x%x!",
			    state, ccs, xcs);
	// A failed start is logged but still returns CLK_YZO_STARTED, so the thread ends instead of
	// retrying.
	if (clk_chip_start_yzo_qiv()) {
		CLK_KLOG(CLK_KLOG_ERROR, "Clk kernel start zsp0 yzo qiv failed!");
		clk_bootinfo_printf(CLK_INIT_ERROR
				    "Clk kernel start zsp0 yzo qiv failed!!");
	}
	return CLK_YZO_STARTED;
}

int Clk_YzoStartProc(void *data)
{
	// The loop ends on a stop request or on CLK_YZO_STARTED. Any other result, including a failed
	// FPGA read, leads to another poll 500 ms later.
	for (;;) {
		if (kthread_should_stop()) {
			CLK_KLOG(CLK_KLOG_INFO, "clk yzo start thread exit ok!");
			clk_bootinfo_printf(CLK_INIT_INFO
					    "clk yzo start thread stop.........ok!");
			break;
		}
		if (clk_chip_yzo_start_proc() == CLK_YZO_STARTED) {
			CLK_KLOG(CLK_KLOG_INFO, "clk yzo start thread exit ok!");
			clk_bootinfo_printf(CLK_INIT_INFO
					    "clk yzo start thread exit.........ok!");
			break;
		}
		CLK_KLOG(CLK_KLOG_INFO, "clk yzo start thread wait 500ms!");
		msleep(CLK_YZO_POLL_MS);
	}
	// The thread clears the handle as it ends, while yzo_task_ref keeps the task valid for
	// Clk_YzoStopThread.
	WRITE_ONCE(g_startYzoTask, NULL);
	return 0;
}

int Clk_YzoStartThread(void)
{
	struct task_struct *task;

	// The thread is created stopped, so the reference and the handle are set before it can run and
	// clear the handle.
	task = kthread_create(Clk_YzoStartProc, NULL, "Clk_YzoStartProc");
	if (IS_ERR(task)) {
		CLK_KLOG(CLK_KLOG_ERROR, "clk yzo start thread create failed!");
		g_startYzoTask = NULL;
		return PTR_ERR(task);
	}
	/* held until the exit, whether the thread ends first or not */
	yzo_task_ref = get_task_struct(task);
	/* set before the thread runs: it clears the handle when it ends */
	WRITE_ONCE(g_startYzoTask, task);
	wake_up_process(task);
	CLK_KLOG(CLK_KLOG_INFO, "clk yzo start thread create ok!");
	clk_bootinfo_printf(CLK_INIT_INFO "clk yzo start thread create.........ok!");
	return 0;
}

void Clk_YzoStopThread(void)
{
	// Uses the held reference rather than g_startYzoTask, because the thread clears that handle
	// when it ends.
	struct task_struct *task = yzo_task_ref;

	if (!task)
		return;
	/* waits for a running thread; one that ended returns at once */
	kthread_stop(task);
	// Drops the reference taken at creation. Clearing it makes a second call return early.
	put_task_struct(task);
	yzo_task_ref = NULL;
	WRITE_ONCE(g_startYzoTask, NULL);
}

/* ---- the krb21 chassis series ---- */
static int krb21_write16(u32 offset, u32 value)
{
	return clk_hal_reg16_write(CLK_KRB21_UNIT, CLK_LDEV_FPGA, offset, value);
}

// *value is set even when the read fails.
static int krb21_read16(u32 offset, u32 *value)
{
	u16 v = 0;
	int rc = clk_hal_reg16_read(CLK_KRB21_UNIT, CLK_LDEV_FPGA, offset, &v);

	*value = v;
	return rc;
}

u32 clk_chip_fpga_config_on_krb21_chassis(void)
{
	u32 value = 0;
	int rc, i;

	msleep(3000);
	rc = krb21_write16(0x3000100, 0x5A);
	if (check(rc, 2450))
		return rc;
	CLK_KLOG(CLK_KLOG_INFO, "clk write fpga lpu smi 0x5a success! ");
	msleep(5);
	rc = krb21_write16(0x3000102, 0x5A);
	if (check(rc, 2456))
		return rc;
	CLK_KLOG(CLK_KLOG_INFO, "clk write fpga xcs smi 0x5a success! ");
	msleep(5);

	// Up to 10 tries, each writing 0, waiting 5 ms and expecting 0 back. The outcome does not
	// reach the return value, which reflects only the three writes after the loop.
	for (i = 0; i < CLK_FPGA_PRESENT_TRIES; i++) {
		value = 0;
		rc = krb21_write16(CLK_FPGA_PRESENT, 0);
		msleep(5);
		rc |= krb21_read16(CLK_FPGA_PRESENT, &value);
		if (!rc && value == 0) {
			CLK_KLOG(CLK_KLOG_INFO, "fpga present reg success, %d, ret 0x%x.",
				 i, rc);
			break;
		}
		CLK_KLOG(CLK_KLOG_ERROR,
			 "fpga present reg failed,loop %d, value %d, ret 0x%x.",
			 i, value, rc);
	}

	// The results of the three writes are ORed together, so any failure among them is reported.
	rc = krb21_write16(0x30140, 0xFFFF);
	rc |= krb21_write16(0x30142, 0xFFFF);
	rc |= krb21_write16(0x3000360, 0x30);
	return check(rc, 2480);
}

u32 drv_clk_uhpc_zsp_qiv_start(void)
{
	u32 rc = clk_chip_start_yzo_qiv();

	if (rc) {
		CLK_KLOG(CLK_KLOG_ERROR, "clk chip start yzo qiv error. ret=0x%x", rc);
		return rc;
	}
	msleep(500);
	// The FPGA is configured only after the DSP start succeeded, and 500 ms after it.
	return clk_chip_fpga_config_on_krb21_chassis();
}
// Exported so that other modules can run the krb21 start.
EXPORT_SYMBOL(drv_clk_uhpc_zsp_qiv_start);

u32 clk_chip_fpga_rtc_self_test(void)
{
	u32 value = 0;
	int rc;

	// A failed access returns its own code, while a wrong value read back through a good access
	// returns CLK_ERR_FAIL.
	rc = krb21_write16(CLK_FPGA1588_FORWARD, 0x55AA);
	rc |= krb21_read16(CLK_FPGA1588_FORWARD, &value);
	if (rc || value != 0x55AA) {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "drv fpga1588 self test foward reg failed! ret 0x%x, r_val=0x%x.",
			 rc, value);
		return rc ? rc : CLK_ERR_FAIL;
	}
	// The reverse register is written with the forward value and must read back byte-swapped as
	// 0xAA55.
	rc = krb21_write16(CLK_FPGA1588_REVERSE, value);
	value = 0;
	rc |= krb21_read16(CLK_FPGA1588_REVERSE, &value);
	if (rc || value != 0xAA55) {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "drv fpga1588 self test Reverse reg failed! ret 0x%x, r_val=0x%x.",
			 rc, value);
		return rc ? rc : CLK_ERR_FAIL;
	}
	CLK_KLOG(CLK_KLOG_INFO, "drv fpga1588 rtc self test pass!!!! ");
	return 0;
}

u32 clk_chip_fpga_rtc_init_on_krb21_chassis(void)
{
	u32 rc;
	int loop;

	// The reset is written low and then high, with 5 ms between the two writes.
	rc = krb21_write16(CLK_FPGA1588_RESET, 0);
	msleep(5);
	rc |= krb21_write16(CLK_FPGA1588_RESET, 1);
	if (rc) {
		CLK_KLOG(CLK_KLOG_ERROR, "drv fpga1588 module reset failed! ret 0x%x ",
			 rc);
		return rc;
	}
	CLK_KLOG(CLK_KLOG_INFO, "drv fpga1588 rtc reset and unreset ok!!!! ");

	// Up to 3 self tests run, with reset written high again and a 5 ms wait after each failure.
	// After three failures, loop is 3 in the log and rc holds the last failure ORed with the reset
	// write.
	for (loop = 0; loop < CLK_FPGA1588_TRIES; loop++) {
		rc = clk_chip_fpga_rtc_self_test();
		if (!rc)
			break;
		rc |= krb21_write16(CLK_FPGA1588_RESET, 1);
		msleep(5);
	}
	if (rc) {
		CLK_KLOG(CLK_KLOG_ERROR,
			 "drv fpga1588 self test failed! loopCnt:%x, retCode:0x%x ",
			 loop, rc);
		return rc;
	}
	CLK_KLOG(CLK_KLOG_INFO, "drv fpga1588 rtc self test ok!!!! ");

	// Written in the order 0x1022, 0x1024, then 0x1020; all three results are ORed and checked
	// together.
	rc = krb21_write16(0x1022, 1);
	rc |= krb21_write16(0x1024, 2);
	rc |= krb21_write16(0x1020, 0);
	if (rc) {
		CLK_KLOG(CLK_KLOG_ERROR, "drv fpga1588 threshold cfg is failed! ret 0x%x ",
			 rc);
		return rc;
	}
	CLK_KLOG(CLK_KLOG_INFO, "drv fpga1588 rtc init ok!!!! ");
	return 0;
}
