// SPDX-License-Identifier: GPL-2.0
/*
 * The ioctl commands of /dev/morvat and /dev/board_reg, apart from the file
 * operations that carry them.
 */
#include <linux/uaccess.h>
#include <linux/errno.h>
#include <linux/string.h>

#include <quopra.h>
#include <ulmero.h>

#include "hal_ioctl_arg.h"
#include "morvat.h"

// A command is HAL_CMD_BASE plus its table index, 0 through 0x53.
#define HAL_CMD_BASE		0xF0000000U
#define HAL_CMD_COUNT		0x54
// The only command /dev/board_reg accepts.
#define BOARD_REG_FLASH_LIST	0x4504

enum hal_out {
	OUT_NONE,
	OUT_REC_OK,		/* the record, on success */
	OUT_REC_ALWAYS,		/* the record, whatever the result */
	OUT_U32,		/* 4 bytes at the argument, on success */
	OUT_U16,		/* 2 bytes at the argument, on success */
};

// rec is the user record (copied in only for commands with in set), small carries the
// OUT_U32/OUT_U16 result, and call is set by a handler just before the call it names.
struct hal_ctx {
	struct hal_ioctl_arg rec;
	u32 small;		/* result of the OUT_U32/OUT_U16 commands */
	const char *call;	/* what failed, for the log; NULL: no message */
};

// in says whether the user record is copied in before run; commands without it run on a zeroed
// record. tag selects the log tag for every message about the command.
struct hal_cmd {
	int (*run)(struct hal_ctx *c);
	bool in;
	enum hal_out out;
	const char *tag;
};

static u32 width_of(struct hal_ctx *c)
{
	return hal_get32(&c->rec, HAL_WIDTH);
}

/* A 16-bit read fills the low half of the value and keeps the rest. */
static int logic_read(struct hal_ctx *c, u32 type, bool allow32)
{
	u32 id = hal_get32(&c->rec, HAL_DEV_ID);
	u32 off = hal_get32(&c->rec, HAL_ADDR);
	int ret;

	if (width_of(c) == 2) {
		u16 v;

		c->call = "bsp_reg16_read";
		ret = bsp_reg16_read(type, id, off, &v);
		if (!ret)
			hal_put16(&c->rec, HAL_VALUE, v);
		return ret;
	}
	// CPLD passes allow32 false, so a width of 4 on a CPLD is refused.
	if (width_of(c) == 4 && allow32) {
		u32 v;

		c->call = "bsp_reg32_read";
		ret = bsp_reg32_read(type, id, off, &v);
		if (!ret)
			hal_put32(&c->rec, HAL_VALUE, v);
		return ret;
	}
	// Any other width is refused before call is set, so morvat_hal_ioctl logs nothing for it.
	return BSP_ERR_ARG;
}

static int logic_write(struct hal_ctx *c, u32 type, bool allow32)
{
	u32 id = hal_get32(&c->rec, HAL_DEV_ID);
	u32 off = hal_get32(&c->rec, HAL_ADDR);
	u32 v = hal_get32(&c->rec, HAL_VALUE);

	if (width_of(c) == 2) {
		c->call = "bsp_reg16_write";
		// Only the low 16 bits of the record's value are written.
		return bsp_reg16_write(type, id, off, v & 0xffff);
	}
	if (width_of(c) == 4 && allow32) {
		c->call = "bsp_reg32_write";
		return bsp_reg32_write(type, id, off, v);
	}
	return BSP_ERR_ARG;
}

static int cpld_read(struct hal_ctx *c)
{
	return logic_read(c, BSP_DEV_CPLD, false);
}

static int cpld_write(struct hal_ctx *c)
{
	return logic_write(c, BSP_DEV_CPLD, false);
}

static int fpga_read(struct hal_ctx *c)
{
	return logic_read(c, BSP_DEV_FPGA, true);
}

static int fpga_write(struct hal_ctx *c)
{
	return logic_write(c, BSP_DEV_FPGA, true);
}

static int phys_read(struct hal_ctx *c)
{
	u32 id = hal_get32(&c->rec, HAL_DEV_ID);
	u32 v;
	int ret;

	// Width 4 takes its address from the 32-bit address field, width 8 from HAL_ADDR64.
	if (width_of(c) == 4) {
		c->call = "bsp_reg32_read";
		ret = bsp_reg32_read(BSP_DEV_PHYS, id,
				     hal_get32(&c->rec, HAL_ADDR), &v);
	} else if (width_of(c) == 8) {
		c->call = "bsp_reg64_read";
		ret = bsp_reg64_read(BSP_DEV_PHYS, id,
				     hal_get64(&c->rec, HAL_ADDR64), &v);
	} else {
		return BSP_ERR_ARG;
	}
	if (!ret)
		hal_put32(&c->rec, HAL_VALUE, v);
	return ret;
}

static int phys_write(struct hal_ctx *c)
{
	u32 id = hal_get32(&c->rec, HAL_DEV_ID);
	u32 v = hal_get32(&c->rec, HAL_VALUE);

	if (width_of(c) == 4) {
		c->call = "bsp_reg32_write";
		return bsp_reg32_write(BSP_DEV_PHYS, id,
				       hal_get32(&c->rec, HAL_ADDR), v);
	}
	if (width_of(c) == 8) {
		c->call = "bsp_reg64_write";
		return bsp_reg64_write(BSP_DEV_PHYS, id,
				       hal_get64(&c->rec, HAL_ADDR64), v);
	}
	return BSP_ERR_ARG;
}

static int pci_probe(struct hal_ctx *c)
{
	return bsp_pci_device_probe(hal_get32(&c->rec, HAL_VENDOR),
				    hal_get32(&c->rec, HAL_DEVICE),
				    hal_get32(&c->rec, HAL_DEV_ID));
}

static int pci_cfg_read(struct hal_ctx *c)
{
	// v starts as the caller's value and goes back whatever the result, as OUT_REC_ALWAYS
	// requires; call stays NULL, so a failure is not logged.
	u32 v = hal_get32(&c->rec, HAL_PCI_VAL);
	int ret;

	ret = bsp_pci_config_read(hal_get32(&c->rec, HAL_DEV_ID),
				  hal_get32(&c->rec, HAL_WIDTH),
				  hal_get32(&c->rec, HAL_ADDR),
				  hal_get32(&c->rec, HAL_ARG4), &v);
	hal_put32(&c->rec, HAL_PCI_VAL, v);
	return ret;
}

static int pci_cfg_write(struct hal_ctx *c)
{
	return bsp_pci_config_write(hal_get32(&c->rec, HAL_DEV_ID),
				    hal_get32(&c->rec, HAL_WIDTH),
				    hal_get32(&c->rec, HAL_ADDR),
				    hal_get32(&c->rec, HAL_ARG4),
				    hal_get32(&c->rec, HAL_PCI_VAL));
}

static int gpio_get(struct hal_ctx *c)
{
	// level starts from the record and is written back only on success.
	u32 level = hal_get32(&c->rec, HAL_VALUE);
	int ret;

	c->call = "bsp_gpio_level_get";
	ret = nb_iof_gpio_level_get(hal_get32(&c->rec, HAL_DEV_ID), &level);
	if (!ret)
		hal_put32(&c->rec, HAL_VALUE, level);
	return ret;
}

static int gpio_set(struct hal_ctx *c)
{
	c->call = "bsp_gpio_level_set";
	return nb_iof_gpio_level_set(hal_get32(&c->rec, HAL_DEV_ID),
				     hal_get32(&c->rec, HAL_VALUE));
}

static int gpio_func(struct hal_ctx *c)
{
	c->call = "iof_gpio_func_set";
	// HAL_ARG6 supplies the argument; a nonzero HAL_FUNC makes bsp_gpio_func_set return 0 without
	// configuring anything.
	return bsp_gpio_func_set(hal_get32(&c->rec, HAL_DEV_ID),
				 hal_get32(&c->rec, HAL_ARG6),
				 hal_get32(&c->rec, HAL_FUNC));
}

static int pci_bar(struct hal_ctx *c)
{
	// base and len are preloaded from the record and written back whatever the result.
	u64 base = hal_get64(&c->rec, HAL_ARG6);
	u64 len = hal_get64(&c->rec, HAL_BAR_LEN);
	int ret;

	ret = bsp_pci_device_get_bar(hal_get32(&c->rec, HAL_PCI_LOC),
				     hal_get32(&c->rec, HAL_VALUE), &base, &len);
	hal_put64(&c->rec, HAL_ARG6, base);
	hal_put64(&c->rec, HAL_BAR_LEN, len);
	return ret;
}

static int dtap_rd(struct hal_ctx *c)
{
	u32 v = hal_get32(&c->rec, HAL_ARG4);
	int ret;

	c->call = "bsp_dtap_read";
	ret = dtap_read(hal_get32(&c->rec, HAL_DEV_ID),
			hal_get32(&c->rec, HAL_WIDTH),
			hal_get32(&c->rec, HAL_ADDR),
			hal_get32(&c->rec, HAL_ADDR64), &v);
	if (!ret)
		hal_put32(&c->rec, HAL_ARG4, v);
	return ret;
}

static int dtap_wr(struct hal_ctx *c)
{
	c->call = "bsp_dtap_write";
	return dtap_write(hal_get32(&c->rec, HAL_DEV_ID),
			  hal_get32(&c->rec, HAL_WIDTH),
			  hal_get32(&c->rec, HAL_ADDR),
			  hal_get32(&c->rec, HAL_ADDR64),
			  hal_get32(&c->rec, HAL_ARG4));
}

static int board_id(struct hal_ctx *c)
{
	// The cached id, so this never fails.
	hal_put32(&c->rec, HAL_VALUE, bsp_get_board_type());
	return 0;
}

static int startup_type(struct hal_ctx *c)
{
	u32 type = 0;

	get_board_startup_type(&type);
	// The type goes into the HAL_DEV_ID field, not HAL_VALUE, and the command always succeeds.
	hal_put32(&c->rec, HAL_DEV_ID, type);
	return 0;
}

static int boot_media(struct hal_ctx *c)
{
	c->call = "get_boot_media_type";
	// The result lands in small, which OUT_U32 sends back only on success.
	return get_boot_media_type(&c->small);
}

static int bkp_type(struct hal_ctx *c)
{
	c->call = "get_bkp_type";
	return get_bkp_type(&c->small);
}

/* The 16-bit answers: the value goes back whatever the result. */
static int get16(struct hal_ctx *c, const char *call, int (*get)(u16 *))
{
	// v starts at 0, so small is defined even after a failed read, though OUT_U16 copies nothing
	// then.
	u16 v = 0;
	int ret;

	c->call = call;
	ret = get(&v);
	c->small = v;
	return ret;
}

static int r8w6_uhpc(struct hal_ctx *c)
{
	return get16(c, "is r8w6 support uhpc", is_r8w6_support_uhpc);
}

static int t5q_uhpc(struct hal_ctx *c)
{
	return get16(c, "is t5q support uhpc", is_t5q_support_uhpc);
}

static int cpld_reg_2e6(u16 *v)
{
	return bsp_reg16_read(BSP_DEV_CPLD, 0, 0x2E6, v);
}

static int cpld_2e6(struct hal_ctx *c)
{
	return get16(c, "bsp reg16 read", cpld_reg_2e6);
}

static int fixed_write(struct hal_ctx *c, u32 addr, u32 val)
{
	// Every fixed access targets physical device 0.
	c->call = "bsp reg32 write";
	return bsp_reg32_write(BSP_DEV_PHYS, 0, addr, val);
}

static int fixed_read(struct hal_ctx *c, u32 addr)
{
	c->call = "bsp reg32 read";
	return bsp_reg32_read(BSP_DEV_PHYS, 0, addr, &c->small);
}

static int write_fc4ffff0(struct hal_ctx *c)
{
	return fixed_write(c, 0xFC4FFFF0, 1);
}

static int read_fc4ffff0(struct hal_ctx *c)
{
	return fixed_read(c, 0xFC4FFFF0);
}

/* Both writes are made; the results add up. */
static int write_fe000300(struct hal_ctx *c)
{
	int ret = fixed_write(c, 0xFE000300, 0);

	// Two failures of -1 each give -2, and both writes log under the same call name.
	return ret + fixed_write(c, 0xFE000304, 3);
}

static int board_cfg_bit21(struct hal_ctx *c)
{
	int ret = fixed_read(c, (u32)BOARD_CFG_ADDR);

	// Bit 21 is kept in place, so a set bit gives 0x200000, not 1.
	c->small &= 0x200000;
	return ret;
}

static int write_fe00241c(struct hal_ctx *c)
{
	return fixed_write(c, 0xFE00241C, 0);
}

static int write_fe00245c(struct hal_ctx *c)
{
	return fixed_write(c, 0xFE00245C, 0);
}

// REC copies the record in and logs under TAG_VARDA; VESK skips the copy-in and logs under
// TAG_VESK.
#define REC(fn, out)	{ fn, true, out, TAG_VARDA }
#define VESK(fn, out)	{ fn, false, out, TAG_VESK }

// Indexed by command minus base. Unlisted slots are zero, so their NULL run marks them
// unsupported. Entry 0x36 copies the record in but logs under TAG_VESK.
static const struct hal_cmd hal_cmds[HAL_CMD_COUNT] = {
	[0x00] = REC(cpld_read, OUT_REC_OK),
	[0x01] = REC(cpld_write, OUT_NONE),
	[0x02] = REC(fpga_read, OUT_REC_OK),
	[0x03] = REC(fpga_write, OUT_NONE),
	[0x04] = REC(phys_read, OUT_REC_OK),
	[0x05] = REC(phys_write, OUT_NONE),
	[0x0B] = REC(pci_probe, OUT_NONE),
	[0x0C] = REC(pci_cfg_read, OUT_REC_ALWAYS),
	[0x0D] = REC(pci_cfg_write, OUT_NONE),
	[0x11] = REC(gpio_get, OUT_REC_OK),
	[0x12] = REC(gpio_set, OUT_NONE),
	[0x13] = REC(gpio_func, OUT_NONE),
	[0x2A] = REC(pci_bar, OUT_REC_ALWAYS),
	[0x32] = REC(dtap_rd, OUT_REC_OK),
	[0x33] = REC(dtap_wr, OUT_NONE),
	[0x36] = { board_id, true, OUT_REC_OK, TAG_VESK },
	[0x38] = REC(startup_type, OUT_REC_OK),
	[0x43] = VESK(boot_media, OUT_U32),
	[0x44] = VESK(bkp_type, OUT_U32),
	[0x47] = VESK(r8w6_uhpc, OUT_U16),
	[0x48] = VESK(t5q_uhpc, OUT_U16),
	[0x49] = VESK(cpld_2e6, OUT_U16),
	[0x4A] = VESK(write_fc4ffff0, OUT_NONE),
	[0x4B] = VESK(read_fc4ffff0, OUT_U32),
	[0x4F] = VESK(write_fe000300, OUT_NONE),
	[0x51] = VESK(board_cfg_bit21, OUT_U32),
	[0x52] = VESK(write_fe00241c, OUT_NONE),
	[0x53] = VESK(write_fe00245c, OUT_NONE),
};

/*
 * A failed user copy is logged with the number of bytes not copied and
 * reported as -EFAULT, so that callers never mistake it for a value.
 */
static long copy_result(const char *tag, const char *call, unsigned long left)
{
	if (left) {
		bsp_err(tag, "%s ret is %d\r\n", call, (int)left);
		return -EFAULT;
	}
	return 0;
}

static long copy_out(const char *tag, void __user *arg, const void *src,
		     unsigned long n)
{
	return copy_result(tag, "copy_to_user", copy_to_user(arg, src, n));
}

static long copy_in(const char *tag, void *dst, void __user *arg,
		    unsigned long n)
{
	return copy_result(tag, "copy_from_user", copy_from_user(dst, arg, n));
}

long morvat_hal_ioctl(unsigned int cmd, void __user *arg)
{
	const struct hal_cmd *hc = NULL;
	struct hal_ctx c;
	u8 small[4];
	long ret;

	// Commands without copy-in see an all-zero record, and small starts at 0.
	memset(&c, 0, sizeof(c));
	// The subtraction runs only after the >= check, so it cannot wrap; e.g. 0xF0000004 is index 4
	// and 0xF0000054 is refused.
	if (cmd >= HAL_CMD_BASE && cmd - HAL_CMD_BASE < HAL_CMD_COUNT)
		hc = &hal_cmds[cmd - HAL_CMD_BASE];
	if (!hc || !hc->run) {
		bsp_err(TAG_VARDA, "cmd:0x%x is not support!\n", cmd);
		return BSP_ERR_ARG;
	}
	if (hc->in) {
		ret = copy_in(hc->tag, &c.rec, arg, sizeof(c.rec));
		if (ret)
			return ret;
	}
	ret = hc->run(&c);
	// Handlers that left call NULL fail silently here.
	if (ret && c.call)
		bsp_err(hc->tag, "%s ret is %d\r\n", c.call, (int)ret);

	switch (hc->out) {
	case OUT_REC_ALWAYS:
		// A failed copy-out takes precedence over the command's own status.
		return copy_out(hc->tag, arg, &c.rec, sizeof(c.rec)) ?: ret;
	case OUT_REC_OK:
		// A failed command returns its status without copying anything back.
		return ret ?: copy_out(hc->tag, arg, &c.rec, sizeof(c.rec));
	case OUT_U32:
	case OUT_U16:
		if (ret)
			return ret;
		// Bytes go out least significant first, whatever the CPU order; OUT_U16 sends the first
		// two, e.g. 0x1234 goes out as 0x34 0x12.
		small[0] = c.small & 0xff;
		small[1] = (c.small >> 8) & 0xff;
		small[2] = (c.small >> 16) & 0xff;
		small[3] = c.small >> 24;
		return copy_out(hc->tag, arg, small, hc->out == OUT_U32 ? 4 : 2);
	default:
		return ret;
	}
}

long morvat_board_reg_ioctl(unsigned int cmd, void __user *arg)
{
	struct board_flash_list list;
	// The count is read before the copy-in; only count and the first n entries of the caller's
	// buffer are overwritten.
	s32 n = g_flash_info_list.count;
	long ret;

	if (cmd != BOARD_REG_FLASH_LIST) {
		bsp_err(TAG_REG, "cmd:0x%x is not support!\n", cmd);
		return BSP_ERR_ARG;
	}
	ret = copy_in(TAG_REG, &list, arg, sizeof(list));
	if (ret)
		return ret;
	/* entries beyond the count keep the caller's bytes */
	list.count = n;
	// Only counts from 1 to BSP_FLASH_MAX are copied, so memcpy stays inside entry[]; a count of 0
	// copies no entries.
	if (n > 0 && n <= BSP_FLASH_MAX)
		memcpy(list.entry, g_flash_info_list.entry,
		       n * sizeof(list.entry[0]));
	return copy_out(TAG_REG, arg, &list, sizeof(list));
}
