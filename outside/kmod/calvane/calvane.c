// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for the clock chip's access module: the chip's register space
 * as a sparse byte map of 4 KiB pages, allocated on the first write.  The
 * same source is the host tests' chip model, with the controls of
 * calvane.h.
 */
#include <linux/module.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <calvane.h>

#define PAGE_BYTES	4096u
#define PAGES		(CALVANE_SPACE / PAGE_BYTES)
#define BEHAVIOURS	64

struct behaviour {
	u32 addr;
	enum calvane_behaviour kind;
	u32 reads;
	u32 later;
};

static DEFINE_SPINLOCK(model_lock);
static u8 *pages[PAGES];
static struct behaviour behaviours[BEHAVIOURS];
static u32 behaviour_count;
static u32 fail_countdown, fail_nth_code;
static u32 fail_first, fail_last, fail_range_code;
static struct calvane_access access_log[CALVANE_LOG_SIZE];
static u32 log_count;
static bool log_on = true;

static u32 load32(u32 addr)
{
	const u8 *p = pages[addr / PAGE_BYTES];

	if (!p)
		return 0;
	p += addr % PAGE_BYTES;
	return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24;
}

/* Called with the lock held; the page comes from the caller when needed. */
static void store32(u32 addr, u32 value, u8 **spare)
{
	u8 **p = &pages[addr / PAGE_BYTES];
	u8 *b;

	if (!*p) {
		if (!value)
			return;	/* an absent page reads 0 already */
		*p = *spare;
		*spare = NULL;
	}
	b = *p + addr % PAGE_BYTES;
	b[0] = value;
	b[1] = value >> 8;
	b[2] = value >> 16;
	b[3] = value >> 24;
}

static struct behaviour *behaviour_at(u32 addr)
{
	u32 i;

	for (i = 0; i < behaviour_count; i++)
		if (behaviours[i].addr == addr)
			return &behaviours[i];
	return NULL;
}

static u32 read_word(u32 addr)
{
	struct behaviour *b = behaviour_at(addr);

	if (b && b->kind == CALVANE_CHANGES) {
		if (b->reads == 0)
			return b->later;
		b->reads--;
	}
	return load32(addr);
}

static void write_word(u32 addr, u32 value, u8 **spare)
{
	struct behaviour *b = behaviour_at(addr);

	if (b && b->kind == CALVANE_READ_ONLY)
		return;
	if (b && b->kind == CALVANE_W1C)
		value = load32(addr) & ~value;
	store32(addr, value, spare);
}

/* The fault for an access of `bytes` at addr, if any (lock held). */
static u32 fault(u32 chip, u32 addr, u32 bytes)
{
	u32 code = 0;

	if (fail_countdown && --fail_countdown == 0)
		code = fail_nth_code;
	if (!code && fail_range_code && addr <= fail_last &&
	    addr + bytes - 1 >= fail_first)
		code = fail_range_code;
	if (!code && chip != 0)
		code = CALVANE_ERR_CHIP;
	if (!code && (addr % 4 || bytes == 0))
		code = CALVANE_ERR_ARG;
	if (!code && (addr >= CALVANE_SPACE || CALVANE_SPACE - addr < bytes))
		code = CALVANE_ERR_ADDR;
	return code;
}

static void log_access(u32 addr, u32 bytes, u32 write, u32 burst, u32 value,
		       u32 result)
{
	if (!log_on)
		return;
	if (log_count < CALVANE_LOG_SIZE) {
		struct calvane_access *a = &access_log[log_count];

		a->addr = addr;
		a->width = bytes;
		a->write = write;
		a->burst = burst;
		a->value = value;
		a->result = result;
	}
	log_count++;
}

static u32 do_read(u32 chip, u32 addr, u32 *buf, u32 words, u32 burst)
{
	unsigned long flags;
	u32 code, i;

	if (!buf || !words)
		return CALVANE_ERR_ARG;
	spin_lock_irqsave(&model_lock, flags);
	code = fault(chip, addr, words * 4);
	if (!code)
		for (i = 0; i < words; i++)
			buf[i] = read_word(addr + 4 * i);
	log_access(addr, words * 4, 0, burst, code || !words ? 0 : buf[0],
		   code);
	spin_unlock_irqrestore(&model_lock, flags);
	return code;
}

/* Pages are allocated outside the lock, one per word at most. */
static u32 do_write(u32 chip, u32 addr, const u32 *buf, u32 words, u32 burst)
{
	unsigned long flags;
	u8 *spare = NULL;
	u32 code, i;

	if (!buf || !words)
		return CALVANE_ERR_ARG;
	for (i = 0; i < words; i++) {
		u32 a = addr + 4 * i;

		if (!spare && a < CALVANE_SPACE && !pages[a / PAGE_BYTES]) {
			spare = kzalloc(PAGE_BYTES, GFP_KERNEL);
			if (!spare)
				return CALVANE_ERR_ADDR;
		}
		spin_lock_irqsave(&model_lock, flags);
		if (i == 0) {
			code = fault(chip, addr, words * 4);
			log_access(addr, words * 4, 1, burst, buf[0],
				   code);
			if (code) {
				spin_unlock_irqrestore(&model_lock, flags);
				kfree(spare);
				return code;
			}
		}
		write_word(a, buf[i], &spare);
		spin_unlock_irqrestore(&model_lock, flags);
	}
	kfree(spare);
	return 0;
}

u32 clk_api_reg_read(u32 chip, u32 addr, u32 *value)
{
	return do_read(chip, addr, value, 1, 0);
}
EXPORT_SYMBOL(clk_api_reg_read);

u32 clk_api_reg_write(u32 chip, u32 addr, u32 value)
{
	return do_write(chip, addr, &value, 1, 0);
}
EXPORT_SYMBOL(clk_api_reg_write);

u32 clk_api_mem_burst_read(u32 chip, u32 mode, u32 addr, u32 *buf, u32 words)
{
	return do_read(chip, addr, buf, words, 1);
}
EXPORT_SYMBOL(clk_api_mem_burst_read);

u32 clk_api_mem_burst_write(u32 chip, u32 mode, u32 addr, const u32 *buf,
			    u32 words)
{
	return do_write(chip, addr, buf, words, 1);
}
EXPORT_SYMBOL(clk_api_mem_burst_write);

/* ---- controls ---- */
void calvane_model_reset(void)
{
	unsigned long flags;
	u32 i;

	for (i = 0; i < PAGES; i++) {
		kfree(pages[i]);
		pages[i] = NULL;
	}
	spin_lock_irqsave(&model_lock, flags);
	behaviour_count = 0;
	fail_countdown = fail_nth_code = 0;
	fail_first = fail_last = fail_range_code = 0;
	log_count = 0;
	log_on = true;
	spin_unlock_irqrestore(&model_lock, flags);
}
EXPORT_SYMBOL(calvane_model_reset);

u32 calvane_model_peek32(u32 addr)
{
	return addr <= CALVANE_SPACE - 4 ? load32(addr & ~3u) : 0;
}
EXPORT_SYMBOL(calvane_model_peek32);

void calvane_model_poke32(u32 addr, u32 value)
{
	unsigned long flags;
	u8 *spare;

	if (addr > CALVANE_SPACE - 4)
		return;
	spare = kzalloc(PAGE_BYTES, GFP_KERNEL);
	spin_lock_irqsave(&model_lock, flags);
	if (spare || pages[addr / PAGE_BYTES])
		store32(addr & ~3u, value, &spare);
	spin_unlock_irqrestore(&model_lock, flags);
	kfree(spare);
}
EXPORT_SYMBOL(calvane_model_poke32);

int calvane_model_set_behaviour(u32 addr, enum calvane_behaviour kind,
				u32 reads, u32 later)
{
	struct behaviour *b;
	unsigned long flags;
	int rc = 0;

	spin_lock_irqsave(&model_lock, flags);
	b = behaviour_at(addr);
	if (!b && behaviour_count < BEHAVIOURS)
		b = &behaviours[behaviour_count++];
	if (b) {
		b->addr = addr;
		b->kind = kind;
		b->reads = reads;
		b->later = later;
	} else {
		rc = -1;
	}
	spin_unlock_irqrestore(&model_lock, flags);
	return rc;
}
EXPORT_SYMBOL(calvane_model_set_behaviour);

void calvane_model_fail_nth(u32 n, u32 code)
{
	unsigned long flags;

	spin_lock_irqsave(&model_lock, flags);
	fail_countdown = n;
	fail_nth_code = code;
	spin_unlock_irqrestore(&model_lock, flags);
}
EXPORT_SYMBOL(calvane_model_fail_nth);

void calvane_model_fail_range(u32 first, u32 last, u32 code)
{
	unsigned long flags;

	spin_lock_irqsave(&model_lock, flags);
	fail_first = first;
	fail_last = last;
	fail_range_code = code;
	spin_unlock_irqrestore(&model_lock, flags);
}
EXPORT_SYMBOL(calvane_model_fail_range);

void calvane_model_clear_faults(void)
{
	calvane_model_fail_nth(0, 0);
	calvane_model_fail_range(0, 0, 0);
}
EXPORT_SYMBOL(calvane_model_clear_faults);

u32 calvane_model_log_count(void)
{
	return log_count;
}
EXPORT_SYMBOL(calvane_model_log_count);

struct calvane_access calvane_model_log_at(u32 i)
{
	struct calvane_access none = { 0 };

	return i < log_count && i < CALVANE_LOG_SIZE ? access_log[i] : none;
}
EXPORT_SYMBOL(calvane_model_log_at);

void calvane_model_log_clear(void)
{
	log_count = 0;
}
EXPORT_SYMBOL(calvane_model_log_clear);

void calvane_model_log_enable(bool on)
{
	log_on = on;
}
EXPORT_SYMBOL(calvane_model_log_enable);

/* Not static: the host build has no module_exit to take its address. */
void __exit calvane_exit(void)
{
	calvane_model_reset();
}
module_exit(calvane_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Clock chip access and register model (stand-in)");
