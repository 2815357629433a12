/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The 88-byte record of /dev/morvat's register commands.  One layout serves
 * every command and its fields overlap (the 64-bit address at 12 is not
 * aligned and covers the word at 16), so it is kept as bytes and read and
 * written little-endian at fixed offsets.
 */
#ifndef HAL_IOCTL_ARG_H
#define HAL_IOCTL_ARG_H

#include <linux/build_bug.h>
#include <linux/types.h>

#define HAL_IOCTL_ARG_SIZE	88

struct hal_ioctl_arg {
	u8 b[HAL_IOCTL_ARG_SIZE];
};

static_assert(sizeof(struct hal_ioctl_arg) == 88, "hal_ioctl_arg is 88 bytes");

/* Byte offsets of the fields. */
#define HAL_DEV_ID	0	/* device index, GPIO, PCIe number, location */
#define HAL_WIDTH	4	/* access width; second argument */
#define HAL_ADDR	8	/* offset or 32-bit address; third argument */
#define HAL_ADDR64	12	/* 64-bit address (unaligned); fourth argument */
#define HAL_ARG4	16	/* PCI/DTAP fourth argument, DTAP value */
#define HAL_VALUE	20	/* register value, GPIO level, BAR number */
#define HAL_ARG6	24	/* GPIO function argument; BAR base (64-bit) */
#define HAL_FUNC	28	/* GPIO function */
#define HAL_BAR_LEN	32	/* BAR length (64-bit) */
#define HAL_VENDOR	36
#define HAL_DEVICE	40
#define HAL_PCI_LOC	48
#define HAL_PCI_VAL	52

static inline u32 hal_get32(const struct hal_ioctl_arg *a, unsigned int off)
{
	return (u32)a->b[off] | (u32)a->b[off + 1] << 8 |
	       (u32)a->b[off + 2] << 16 | (u32)a->b[off + 3] << 24;
}

static inline u64 hal_get64(const struct hal_ioctl_arg *a, unsigned int off)
{
	return (u64)hal_get32(a, off) | (u64)hal_get32(a, off + 4) << 32;
}

static inline void hal_put16(struct hal_ioctl_arg *a, unsigned int off, u16 v)
{
	a->b[off] = v & 0xff;
	a->b[off + 1] = v >> 8;
}

static inline void hal_put32(struct hal_ioctl_arg *a, unsigned int off, u32 v)
{
	hal_put16(a, off, v & 0xffff);
	hal_put16(a, off + 2, v >> 16);
}

static inline void hal_put64(struct hal_ioctl_arg *a, unsigned int off, u64 v)
{
	hal_put32(a, off, (u32)v);
	hal_put32(a, off + 4, (u32)(v >> 32));
}

#endif
