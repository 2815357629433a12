/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Register database of the kv6409 clock chip and the field access over it.
 *
 * A register id is module << 22 | row; with a chip (0-31), an instance and
 * an element index it names every register and field of the chip.  The
 * access functions check the four coordinates, compute the byte address
 * and go through the chip-access functions of the outside access module.
 */
#ifndef CLK_REGDB_H
#define CLK_REGDB_H

#include <linux/types.h>

#define CLK_CHIP_MAX		32
#define CLK_MODULE_NUM		33
#define CLK_REG_ID(module, row)	((u32)(module) << 22 | (u32)(row))
#define CLK_REG_ID_MODULE(id)	((id) >> 22)
#define CLK_REG_ID_ROW(id)	((id) & 0x3FFFFF)

/* Results of the access layer (ORed with the access module's codes). */
#define CLK_REG_ERR_CHIP	0x1
#define CLK_REG_ERR_MODULE	0x2
#define CLK_REG_ERR_INSTANCE	0x4
#define CLK_REG_ERR_ROW		0x8
#define CLK_REG_ERR_INDEX	0x10
#define CLK_REG_ERR_NULL	0x20
#define CLK_REG_ERR_VALUE	0x40
#define CLK_REG_ERR_WIDTH	0x80

/* Access kinds that change an access; every other kind is a plain one. */
#define CLK_REG_KIND_INT_SET	7	/* written without a read */
#define CLK_REG_KIND_INT_STATUS	8	/* written without a read */
#define CLK_REG_KIND_BURST	63	/* read through the burst function */

/* One row: a register, or one field of the register row before it. */
typedef struct {
	u32 id;
	u32 offset_flags;	/* 0-29 offset, 30 register row, 31 bit-packed */
	u32 kind_stride;	/* 0-6 access kind, 7-31 element stride */
	u32 width_count;	/* 0-9 register bytes, 10-31 element count */
	u32 pos_bits;		/* 0-13 lowest bit, 14-27 bits, 28 key flag */
	u32 default_value;
	const char *name;
} ClkRegFieldEntry;

#define CLK_ROW_OFFSET(r)	((r)->offset_flags & 0x3FFFFFFF)
#define CLK_ROW_IS_REG(r)	(((r)->offset_flags >> 30) & 1)
#define CLK_ROW_IS_PACKED(r)	((r)->offset_flags >> 31)
#define CLK_ROW_KIND(r)		((r)->kind_stride & 0x7F)
#define CLK_ROW_STRIDE(r)	((r)->kind_stride >> 7)
#define CLK_ROW_WIDTH(r)	((r)->width_count & 0x3FF)
#define CLK_ROW_COUNT(r)	((r)->width_count >> 10)
#define CLK_ROW_POS(r)		((r)->pos_bits & 0x3FFF)
#define CLK_ROW_BITS(r)		(((r)->pos_bits >> 14) & 0x3FFF)
#define CLK_ROW_IS_KEY(r)	(((r)->pos_bits >> 28) & 1)

#define CLK_ROW_REG		(1u << 30)
#define CLK_ROW_PACKED		(1u << 31)

typedef struct {
	u32 base;
	u32 end;		/* last byte address of the instance's space */
	u32 instance;
	u32 row_num;
	const ClkRegFieldEntry *rows;
} ClkRegInstanceEntry;

typedef struct {
	u32 module;
	u32 instance_num;
	const ClkRegInstanceEntry *instances;
	const char *name;
	u32 access_set;
} ClkRegModuleEntry;

typedef u32 (*ClkRegReadFn)(u32 chip, u32 addr, u32 *value);
typedef u32 (*ClkRegWriteFn)(u32 chip, u32 addr, u32 value);
typedef u32 (*ClkBurstReadFn)(u32 chip, u32 mode, u32 addr, u32 *buf,
			      u32 words);
typedef u32 (*ClkBurstWriteFn)(u32 chip, u32 mode, u32 addr, const u32 *buf,
			       u32 words);

typedef struct {
	ClkRegReadFn reg_read;
	ClkRegWriteFn reg_write;
	ClkBurstReadFn burst_read;
	ClkBurstWriteFn burst_write;
} ClkRegAccessApi;

typedef struct {
	u32 chip;
	u32 module_num;		/* 0 until initialised: every access fails */
	u32 burst_mode;
	const ClkRegModuleEntry *modules;
	const char *name;
	ClkRegReadFn reg_read;
	ClkRegWriteFn reg_write;
	ClkBurstReadFn burst_read;
	ClkBurstWriteFn burst_write;
	const ClkRegAccessApi *access_sets;
} ClkRegChipEntry;

typedef struct {
	u32 chip;
	u32 instance;
	u32 id;
	u32 index;
} ClkRegFieldPara;

typedef int (*ClkRegLogFn)(const char *file, const char *fmt, ...);
typedef void (*ClkKeyCfgRewriteFn)(u32 chip, u32 addr, u32 value);
typedef u32 (*ClkCdkReadStubFn)(u32 chip, u32 addr, u32 *value);

/* The database (generated tables). */
extern const ClkRegModuleEntry g_clkModuleType[CLK_MODULE_NUM];
extern const u32 g_clkModuleTypeNum;
extern const u32 g_clkRegRowTotal;

extern ClkRegChipEntry g_clkChipReg[CLK_CHIP_MAX];
extern const u32 g_clkChipRegNum;
extern const ClkRegAccessApi g_clkAccessApiList[1];
extern ClkRegLogFn g_clkLogFunc;
extern ClkKeyCfgRewriteFn g_clkKeyCfgRewriteFun;
extern ClkCdkReadStubFn g_clkCdkReadStub;

u32 clk_get_chip_reg_info_num(void);
void clk_init_reg_intf(u32 chip);
u32 cdk_reg_field_check_para_ext(const ClkRegFieldPara *para,
				 const ClkRegModuleEntry **module,
				 const ClkRegInstanceEntry **instance,
				 const ClkRegFieldEntry **row);

u32 clk_read_reg32_field(u32 chip, u32 instance, u32 id, u32 index, u32 *out);
u32 clk_write_reg32_field(u32 chip, u32 instance, u32 id, u32 index,
			  u32 value);
u32 clk_read_reg_field(u32 chip, u32 instance, u32 id, u32 index, u32 *out);
u32 clk_write_reg_field(u32 chip, u32 instance, u32 id, u32 index,
			const u32 *value);

void clk_get_field_info(u32 pos, u32 bits, u32 width, const u32 words[],
			u32 out[]);
void clk_set_field_info(u32 pos, u32 bits, u32 width, u32 words[],
			const u32 value[]);

u32 drv_clk_register_kv6409_cdk_read_stub(ClkCdkReadStubFn fn);
u32 drv_clk_etp_cdk_read(u32 chip, u32 addr, u32 *out);

#endif
