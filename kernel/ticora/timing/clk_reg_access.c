// SPDX-License-Identifier: GPL-2.0
/*
 * Field access over the register database: every access names a row by
 * register id, instance and element; the coordinates are checked before
 * anything reaches the chip, and wide values travel as u32 words, most
 * significant first.
 */
#include <linux/kernel.h>
#include <linux/string.h>
#include <calvane.h>

#include "clk_regdb.h"

// Sizes the local images of the wide calls, which refuse any row needing more words with
// CLK_REG_ERR_WIDTH.
#define CLK_WIDE_WORDS	32	/* the widest register is 13 bytes */
#define CDK_LOG_FILE	"CDK_sdk.log"

// Per-chip tables filled by clk_init_reg_intf. Every access looks its chip up here, so a chip must
// be initialised before its registers are used.
ClkRegChipEntry g_clkChipReg[CLK_CHIP_MAX];
const u32 g_clkChipRegNum = CLK_CHIP_MAX;
ClkRegLogFn g_clkLogFunc;
ClkKeyCfgRewriteFn g_clkKeyCfgRewriteFun;
ClkCdkReadStubFn g_clkCdkReadStub;

// A module's access_set indexes this list to pick its read and write functions.
const ClkRegAccessApi g_clkAccessApiList[1] = {
	{ clk_api_reg_read, clk_api_reg_write, clk_api_mem_burst_read,
	  clk_api_mem_burst_write },
};

// Logs nothing until a log function has been set in g_clkLogFunc.
#define cdk_log(fmt, ...)						\
	do {								\
		if (g_clkLogFunc)					\
			g_clkLogFunc(CDK_LOG_FILE, fmt, ##__VA_ARGS__);	\
	} while (0)

u32 clk_get_chip_reg_info_num(void)
{
	return g_clkChipRegNum;
}

// Chip numbers that are out of range are ignored without a log. Burst mode starts at 0.
void clk_init_reg_intf(u32 chip)
{
	ClkRegChipEntry *c;

	if (chip >= CLK_CHIP_MAX)
		return;
	c = &g_clkChipReg[chip];
	c->chip = chip;
	c->module_num = g_clkModuleTypeNum;
	c->burst_mode = 0;
	c->modules = g_clkModuleType;
	c->name = "clk";
	c->reg_read = clk_api_reg_read;
	c->reg_write = clk_api_reg_write;
	c->burst_read = clk_api_mem_burst_read;
	c->burst_write = clk_api_mem_burst_write;
	c->access_sets = g_clkAccessApiList;
}

static u32 check_failed(const ClkRegFieldPara *p, u32 limit, u32 code)
{
	cdk_log("\r\nnum=%u (%u, %u, 0x%x, %u) error code 0x%x.", limit,
		p->chip, p->instance, p->id, p->index, code);
	return code;
}

// Walks chip, then module (taken from the id), instance, row (taken from the id) and element, each
// bounded by the table above it. The three outputs are written only when every check passes.
u32 cdk_reg_field_check_para_ext(const ClkRegFieldPara *p,
				 const ClkRegModuleEntry **module,
				 const ClkRegInstanceEntry **instance,
				 const ClkRegFieldEntry **row)
{
	const ClkRegChipEntry *c;
	const ClkRegModuleEntry *m;
	const ClkRegInstanceEntry *in;
	const ClkRegFieldEntry *r;
	u32 mod, row_idx;

	if (!p || !module || !instance || !row)
		return CLK_REG_ERR_NULL;
	if (p->chip >= CLK_CHIP_MAX)
		return check_failed(p, CLK_CHIP_MAX, CLK_REG_ERR_CHIP);
	c = &g_clkChipReg[p->chip];
	mod = CLK_REG_ID_MODULE(p->id);
	if (mod >= c->module_num)
		return check_failed(p, c->module_num, CLK_REG_ERR_MODULE);
	m = &c->modules[mod];
	if (p->instance >= m->instance_num)
		return check_failed(p, m->instance_num, CLK_REG_ERR_INSTANCE);
	in = &m->instances[p->instance];
	row_idx = CLK_REG_ID_ROW(p->id);
	if (row_idx >= in->row_num) {
		cdk_log("\r\nreg_num=%u (%u, %u, 0x%x, %u) error code 0x%x.",
			in->row_num, p->chip, p->instance, p->id, p->index,
			CLK_REG_ERR_ROW);
		return CLK_REG_ERR_ROW;
	}
	r = &in->rows[row_idx];
	if (p->index >= CLK_ROW_COUNT(r))
		return check_failed(p, CLK_ROW_COUNT(r), CLK_REG_ERR_INDEX);
	*module = m;
	*instance = in;
	*row = r;
	return 0;
}

/* One checked access: where it goes and through which functions. */
struct clk_access {
	ClkRegFieldPara para;
	const ClkRegFieldEntry *row;
	const ClkRegAccessApi *api;
	u32 burst_mode;
	u32 whole_addr;	/* the element's register */
	u32 field_addr;	/* the register word holding the field */
	u32 shift;	/* the field's lowest bit within it */
};

// The address starts at the instance base plus the row offset. In an unpacked row, element i is a
// register at base + i * stride, and the field sits at CLK_ROW_POS within it. In a packed row the
// stride counts bits and elements lie end to end: bit POS + i * stride is split into a register
// index and a shift. For example, width 4, pos 0, stride 5 and element 7 give bit 35, which is
// register 1 (base + 4) with shift 3.
static u32 access_prepare(struct clk_access *a, u32 chip, u32 instance,
			  u32 id, u32 index)
{
	const ClkRegModuleEntry *m;
	const ClkRegInstanceEntry *in;
	const ClkRegFieldEntry *r;
	u32 base, ret;

	a->para.chip = chip;
	a->para.instance = instance;
	a->para.id = id;
	a->para.index = index;
	ret = cdk_reg_field_check_para_ext(&a->para, &m, &in, &r);
	if (ret)
		return ret;
	a->row = r;
	a->api = &g_clkChipReg[chip].access_sets[m->access_set];
	a->burst_mode = g_clkChipReg[chip].burst_mode;
	base = in->base + CLK_ROW_OFFSET(r);
	a->whole_addr = base + index * CLK_ROW_STRIDE(r);
	if (CLK_ROW_IS_PACKED(r)) {
		u32 bit = CLK_ROW_POS(r) + index * CLK_ROW_STRIDE(r);
		u32 reg_bits = 8 * CLK_ROW_WIDTH(r);

		a->field_addr = base + CLK_ROW_WIDTH(r) * (bit / reg_bits);
		a->shift = bit % reg_bits;
	} else {
		a->field_addr = a->whole_addr;
		a->shift = CLK_ROW_POS(r);
	}
	return 0;
}

// Whole registers and 32-bit fields are written directly, without a read-modify-write.
static bool row_is_whole(const ClkRegFieldEntry *r)
{
	return CLK_ROW_IS_REG(r) || CLK_ROW_BITS(r) == 32;
}

// Rows of these kinds are not read before a partial write, so the bits outside the field are
// written as 0.
static bool kind_skips_read(const ClkRegFieldEntry *r)
{
	return CLK_ROW_KIND(r) == CLK_REG_KIND_INT_SET ||
	       CLK_ROW_KIND(r) == CLK_REG_KIND_INT_STATUS;
}

// Bytes rounded up to 32-bit words: 13 bytes give 4 words.
static u32 words_of(const ClkRegFieldEntry *r)
{
	return (CLK_ROW_WIDTH(r) + 3) / 4;
}

static u32 reg_field_mask(u32 bits)
{
	// The 32 case is handled apart because 1u << 32 is undefined in C.
	return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

/* A 32-bit register read the way the row's kind asks. */
static u32 read_word(const struct clk_access *a, u32 addr, u32 *word)
{
	if (CLK_ROW_KIND(a->row) == CLK_REG_KIND_BURST)
		return a->api->burst_read(a->para.chip, a->burst_mode, addr,
					  word, 1);
	if (drv_clk_etp_cdk_read(a->para.chip, addr, word) == 1)
		return 0;
	return a->api->reg_read(a->para.chip, addr, word);
}

// Only key rows are rewritten. The callback gets the address and the final word before the chip
// write.
static void key_cfg_rewrite(const struct clk_access *a, u32 addr, u32 value)
{
	if (!CLK_ROW_IS_KEY(a->row))
		return;
	if (g_clkKeyCfgRewriteFun)
		g_clkKeyCfgRewriteFun(a->para.chip, addr, value);
	else
		cdk_log("\r\n key cfg rewrite_fun is null.");
}

static u32 clk_read_reg32_field_whole(const struct clk_access *a, u32 *out)
{
	return read_word(a, a->whole_addr, out);
}

/*
 * The 32-bit field calls take only 4-byte registers.  The read and write
 * messages differ by their spacing, which log readers may match on.
 */
static u32 reg32_width_error(const struct clk_access *a, const char *gap,
			     const char *name)
{
	cdk_log("\r\nreg_bytes=%u%s%s(%u, %u, 0x%x, %u) error code 0x%x.",
		CLK_ROW_WIDTH(a->row), gap, name, a->para.chip,
		a->para.instance, a->para.id, a->para.index,
		CLK_REG_ERR_WIDTH);
	return CLK_REG_ERR_WIDTH;
}

static u32 clk_read_reg32_field_partial(const struct clk_access *a, u32 *out)
{
	u32 word = 0;
	u32 ret = read_word(a, a->field_addr, &word);

	/* the output is produced even when the read failed */
	*out = (word >> a->shift) & reg_field_mask(CLK_ROW_BITS(a->row));
	return ret;
}

// Takes only 4-byte rows. out is null-checked after the coordinate and width checks, so a bad
// coordinate is reported first.
u32 clk_read_reg32_field(u32 chip, u32 instance, u32 id, u32 index, u32 *out)
{
	struct clk_access a;
	u32 ret = access_prepare(&a, chip, instance, id, index);

	if (ret)
		return ret;
	if (CLK_ROW_WIDTH(a.row) != 4)
		return reg32_width_error(&a, " ", "clk_read_reg32_field");
	if (!out)
		return CLK_REG_ERR_NULL;
	if (row_is_whole(a.row))
		return clk_read_reg32_field_whole(&a, out);
	return clk_read_reg32_field_partial(&a, out);
}

static u32 clk_write_reg32_field_whole(const struct clk_access *a, u32 value)
{
	key_cfg_rewrite(a, a->whole_addr, value);
	return a->api->reg_write(a->para.chip, a->whole_addr, value);
}

// A value wider than the field is refused: 8 for a 3-bit field, for example. Otherwise the word is
// read, the field's bits are cleared and value << shift is ORed in. A read error is ORed with the
// write's result, and the write still happens.
static u32 clk_write_reg32_field_partial(const struct clk_access *a,
					 u32 value)
{
	u32 bits = CLK_ROW_BITS(a->row);
	u32 word = 0, ret = 0;

	if (value > reg_field_mask(bits)) {
		cdk_log("\r\nwidth=%u %s(%u, %u, 0x%x, %u, %u) error code 0x%x.",
			bits, "cdk_write_reg32_field", a->para.chip,
			a->para.instance, a->para.id, a->para.index, value,
			CLK_REG_ERR_VALUE);
		return CLK_REG_ERR_VALUE;
	}
	/* interrupt set and status registers: the other bits are written 0 */
	if (!kind_skips_read(a->row)) {
		if (CLK_ROW_KIND(a->row) == CLK_REG_KIND_BURST)
			ret = a->api->burst_read(a->para.chip, a->burst_mode,
						 a->field_addr, &word, 1);
		else
			ret = a->api->reg_read(a->para.chip, a->field_addr,
					       &word);
	}
	word &= ~(reg_field_mask(bits) << a->shift);
	word |= value << a->shift;
	key_cfg_rewrite(a, a->field_addr, word);
	return ret | a->api->reg_write(a->para.chip, a->field_addr, word);
}

u32 clk_write_reg32_field(u32 chip, u32 instance, u32 id, u32 index,
			  u32 value)
{
	struct clk_access a;
	u32 ret = access_prepare(&a, chip, instance, id, index);

	if (ret)
		return ret;
	if (CLK_ROW_WIDTH(a.row) != 4)
		return reg32_width_error(&a, "  ", "cdk_write_reg32_field");
	if (row_is_whole(a.row))
		return clk_write_reg32_field_whole(&a, value);
	return clk_write_reg32_field_partial(&a, value);
}

/*
 * Register images are u32 words, most significant first: bit b of an image
 * of n words lies in words[n - 1 - b / 32].
 */
static u32 image_bits(const u32 words[], u32 nwords, u32 bit)
{
	// Returns the 32 bits that start at bit, drawing on the next more significant word when the
	// start is not word-aligned. Bits past the image read as 0.
	u32 w = bit / 32, s = bit % 32;
	u32 v;

	if (w >= nwords)
		return 0;
	v = words[nwords - 1 - w] >> s;
	if (s && w + 1 < nwords)
		v |= words[nwords - 2 - w] << (32 - s);
	return v;
}

// Copies the field of bits at pos out of the image into out, most significant word first, and
// masks the top chunk. For example, pos 40 and 48 bits in a 13-byte image give two chunks: bits
// 40-71 go to out[1], and bits 72-87 go to out[0] masked to 16 bits.
void clk_get_field_info(u32 pos, u32 bits, u32 width, const u32 words[],
			u32 out[])
{
	u32 nwords = (width + 3) / 4;
	u32 nout = (bits + 31) / 32;
	u32 k;

	for (k = 0; k < nout; k++) {
		u32 v = image_bits(words, nwords, pos + 32 * k);

		if (k == nout - 1)
			v &= reg_field_mask(bits - 32 * k);
		out[nout - 1 - k] = v;
	}
}

/* Puts n bits of v at bit b of the image, crossing into the next word. */
static void image_insert(u32 words[], u32 nwords, u32 bit, u32 n, u32 v)
{
	// The low bits go into word w from bit s, and the rest into the bottom of the next more
	// significant word.
	u32 w = bit / 32, s = bit % 32;
	u32 low = n < 32 - s ? n : 32 - s;
	u32 *word;

	if (w >= nwords)
		return;
	word = &words[nwords - 1 - w];
	*word = (*word & ~(reg_field_mask(low) << s)) | (v & reg_field_mask(low)) << s;
	if (n > low && w + 1 < nwords) {
		word = &words[nwords - 2 - w];
		*word = (*word & ~reg_field_mask(n - low)) |
			((v >> low) & reg_field_mask(n - low));
	}
}

// value is most significant word first, and chunks are inserted from the least significant one.
// The loop stops at a final chunk with bits above the field's width, and the chunks already
// inserted stay in place.
void clk_set_field_info(u32 pos, u32 bits, u32 width, u32 words[],
			const u32 value[])
{
	u32 nwords = (width + 3) / 4;
	u32 nval = (bits + 31) / 32;
	u32 k;

	for (k = 0; k < nval; k++) {
		u32 chunk = value[nval - 1 - k];
		u32 n = bits - 32 * k < 32 ? bits - 32 * k : 32;

		/* a last chunk wider than the field's rest is not inserted */
		if (n < 32 && chunk >> n)
			break;
		image_insert(words, nwords, pos + 32 * k, n, chunk);
	}
}

// 4-byte rows go to the 32-bit path, so out then gets a single word. Whole-register rows are
// burst-read straight into out. Field rows are read into a local image and extracted, and out gets
// (bits + 31) / 32 words.
u32 clk_read_reg_field(u32 chip, u32 instance, u32 id, u32 index, u32 *out)
{
	u32 buf[CLK_WIDE_WORDS] = { 0 };
	struct clk_access a;
	u32 ret = access_prepare(&a, chip, instance, id, index);

	if (ret)
		return ret;
	if (CLK_ROW_WIDTH(a.row) == 4)
		return clk_read_reg32_field(chip, instance, id, index, out);
	if (!out)
		return CLK_REG_ERR_NULL;
	if (words_of(a.row) > CLK_WIDE_WORDS)
		return CLK_REG_ERR_WIDTH;
	if (CLK_ROW_IS_REG(a.row))
		return a.api->burst_read(chip, a.burst_mode, a.whole_addr, out,
					 words_of(a.row));
	ret = a.api->burst_read(chip, a.burst_mode, a.field_addr, buf,
				words_of(a.row));
	clk_get_field_info(a.shift, CLK_ROW_BITS(a.row), CLK_ROW_WIDTH(a.row),
			   buf, out);
	return ret;
}

static u32 clk_write_reg_field_whole(const struct clk_access *a,
				     const u32 *value)
{
	u32 i, n = words_of(a->row);

	for (i = 0; i < n; i++)
		key_cfg_rewrite(a, a->whole_addr + 4 * i, value[i]);
	return a->api->burst_write(a->para.chip, a->burst_mode, a->whole_addr,
				   value, n);
}

// Reads the image unless the row's kind skips the read, inserts the field, passes each word to the
// key rewrite, then burst-writes the whole image. A read error is ORed into the result.
static u32 clk_write_reg_field_partial(const struct clk_access *a,
				       const u32 *value)
{
	u32 buf[CLK_WIDE_WORDS] = { 0 };
	u32 i, n = words_of(a->row), ret = 0;

	if (!kind_skips_read(a->row))
		ret = a->api->burst_read(a->para.chip, a->burst_mode,
					 a->field_addr, buf, n);
	clk_set_field_info(a->shift, CLK_ROW_BITS(a->row), CLK_ROW_WIDTH(a->row),
			   buf, value);
	for (i = 0; i < n; i++)
		key_cfg_rewrite(a, a->field_addr + 4 * i, buf[i]);
	return ret | a->api->burst_write(a->para.chip, a->burst_mode,
					 a->field_addr, buf, n);
}

// value is null-checked after the coordinates. A 4-byte row takes only value[0].
u32 clk_write_reg_field(u32 chip, u32 instance, u32 id, u32 index,
			const u32 *value)
{
	struct clk_access a;
	u32 ret = access_prepare(&a, chip, instance, id, index);

	if (ret)
		return ret;
	if (!value)
		return CLK_REG_ERR_NULL;
	if (CLK_ROW_WIDTH(a.row) == 4)
		return clk_write_reg32_field(chip, instance, id, index,
					     value[0]);
	if (words_of(a.row) > CLK_WIDE_WORDS)
		return CLK_REG_ERR_WIDTH;
	if (CLK_ROW_IS_REG(a.row))
		return clk_write_reg_field_whole(&a, value);
	return clk_write_reg_field_partial(&a, value);
}

// A null fn is refused with a log, and any stub already set stays in place.
u32 drv_clk_register_kv6409_cdk_read_stub(ClkCdkReadStubFn fn)
{
	if (!fn) {
		cdk_log("\r\n%s: the read stub is null.",
			"drv_clk_register_kv6409_cdk_read_stub");
		return CLK_REG_ERR_NULL;
	}
	g_clkCdkReadStub = fn;
	return 0;
}

u32 drv_clk_etp_cdk_read(u32 chip, u32 addr, u32 *out)
{
	// With no stub set, this returns 0, which read_word treats as not handled.
	return g_clkCdkReadStub ? g_clkCdkReadStub(chip, addr, out) : 0;
}
