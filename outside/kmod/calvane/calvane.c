// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for the clock chip's access module: the chip's register space
 * as a sparse byte map of 4 KiB pages, allocated on the first write.  The
 * same source is the host tests' chip model, with the controls of
 * calvane.h.  The model also answers on the board's I2C path (ferrox), has
 * the APB bridge to the SerDes block, and offers an SSPI peer.
 */
#include <linux/module.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/timekeeping.h>
#include <calvane.h>
#include <ferrox.h>

#define PAGE_BYTES	4096u
// The chip space is split into PAGES slots of 4 KiB, indexed by addr / PAGE_BYTES; for example,
// address 0x1234 is in slot 1 at offset 0x234.
#define PAGES		(CALVANE_SPACE / PAGE_BYTES)
// Capacity of the behaviour table; calvane_model_set_behaviour returns -1 once this many distinct
// addresses are scripted.
#define BEHAVIOURS	64

// A scripted register. For CALVANE_CHANGES, `reads` counts the reads that still return the stored
// word and `later` is the value returned after that. For CALVANE_SELF_CLEAR, `reads` is the
// countdown length and `later` is the live countdown, armed by a nonzero write.
struct behaviour {
	u32 addr;
	enum calvane_behaviour kind;
	u32 reads;
	u32 later;
};

// Serialises the register accesses, the SSPI and API entry points, and most controls over all the
// state below.
static DEFINE_SPINLOCK(model_lock);
// A NULL slot reads as zero. Pages are only freed by calvane_model_reset.
static u8 *pages[PAGES];
static struct behaviour behaviours[BEHAVIOURS];
static u32 behaviour_count;
// fail_countdown is decremented once per access call, not per word; fail_nth_code is returned by
// the call that takes it to zero.
static u32 fail_countdown, fail_nth_code;
// An inclusive address range; any access that overlaps it fails with fail_range_code. A code of 0
// disables the range.
static u32 fail_first, fail_last, fail_range_code;
// Only the first CALVANE_LOG_SIZE accesses are stored, but log_count keeps counting past that.
static struct calvane_access access_log[CALVANE_LOG_SIZE];
static u32 log_count;
static bool log_on = true;

/* A small word store: the SerDes block behind the APB bridge and the
 * chip's configuration space. */
#define SIDE_WORDS	64
// An unsorted list searched linearly. It holds at most SIDE_WORDS distinct addresses; further
// words are dropped and read as 0.
struct side_store {
	u32 addr[SIDE_WORDS];
	u32 value[SIDE_WORDS];
	u32 count;
};
static struct side_store apb_space, cfg_space;
// The number of APB status reads still to answer busy.
static u32 apb_busy_reads;
// apb_done is set by the first transfer and cleared only by a reset. apb_never_done hides it from
// status reads.
static bool apb_done, apb_never_done;

/* The PTP coprocessor's mailbox. */
static struct {
	// These three words are returned directly by reads of their registers, whatever is stored
	// there.
	u32 version, running, counter;
	// answer_reads is the number of status reads after a doorbell before the answer is posted;
	// return_value is the word posted to CALVANE_ZSP_RETURN.
	u32 answer_reads, return_value;
	u32 reads_left;		/* of the command in flight; 0: none */
	struct calvane_zsp_cmd cmds[CALVANE_ZSP_CMDS];
	// Counts every doorbell, including those beyond CALVANE_ZSP_CMDS that are not stored.
	u32 cmd_count;
} zsp = {
	.version = 0x20240101, .running = 0x55AA, .counter = 1,
	.answer_reads = 1,
};

// Every SSPI frame received, stored up to CALVANE_SSPI_FRAMES; the count goes on past that.
static struct calvane_sspi_frame sspi_frames[CALVANE_SSPI_FRAMES];
static u32 sspi_frame_count;
// Appended big-endian after the data words of every successful SSPI read response.
static u16 sspi_status;

/* The good chip's hooks (its block is at the end of the file). */
static bool good_chip_read(u32 addr, u32 stored, u32 *value);
static void good_chip_write(u32 addr, u32 value);
static u32 good_chip_cfg_read(u32 addr);
static void good_chip_off(void);
static void api_defaults(void);

// Assembles a little-endian word. The caller keeps addr 4-aligned so that the four bytes stay
// inside one page. The cast on p[3] keeps the shift out of the sign bit of int.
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
	// When a page is taken, *spare is cleared so that the caller's later kfree does not free it.
	// Without a spare, a nonzero store to an absent page is dropped.
	u8 **p = &pages[addr / PAGE_BYTES];
	u8 *b;

	if (!*p) {
		if (!value || !spare || !*spare)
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

// Returns the first match; calvane_model_set_behaviour keeps at most one entry per address.
static struct behaviour *behaviour_at(u32 addr)
{
	u32 i;

	for (i = 0; i < behaviour_count; i++)
		if (behaviours[i].addr == addr)
			return &behaviours[i];
	return NULL;
}

/* Lock held; a full store drops the word. */
static u32 *side_word(struct side_store *st, u32 addr, bool create)
{
	u32 i;

	for (i = 0; i < st->count; i++)
		if (st->addr[i] == addr)
			return &st->value[i];
	if (!create || st->count == SIDE_WORDS)
		return NULL;
	st->addr[st->count] = addr;
	st->value[st->count] = 0;
	return &st->value[st->count++];
}

static u32 side_load(struct side_store *st, u32 addr)
{
	u32 *w = side_word(st, addr, false);

	return w ? *w : 0;
}

static void side_store_word(struct side_store *st, u32 addr, u32 value)
{
	u32 *w = side_word(st, addr, true);

	if (w)
		*w = value;
}

/* Test controls reach the side spaces under the model lock. */
static u32 side_peek(struct side_store *st, u32 addr)
{
	unsigned long flags;
	u32 v;

	spin_lock_irqsave(&model_lock, flags);
	v = side_load(st, addr);
	spin_unlock_irqrestore(&model_lock, flags);
	return v;
}

static void side_poke(struct side_store *st, u32 addr, u32 value)
{
	unsigned long flags;

	spin_lock_irqsave(&model_lock, flags);
	side_store_word(st, addr, value);
	spin_unlock_irqrestore(&model_lock, flags);
}

// Busy reads are consumed first. For example, after calvane_model_apb_busy(2) and one transfer,
// status reads give BUSY, BUSY, then DONE from then on.
static u32 apb_status(void)
{
	if (apb_busy_reads) {
		apb_busy_reads--;
		return CALVANE_APB_BUSY;
	}
	return apb_done && !apb_never_done ? CALVANE_APB_DONE : 0;
}

/* Writing the control word runs the transfer at once. */
static void apb_start(u32 control, u8 **spare)
{
	u32 apb_addr = control & 0xFFFF;

	if (control & 0x80000000u)
		side_store_word(&apb_space, apb_addr,
				load32(CALVANE_APB_DATA));
	else
		store32(CALVANE_APB_DATA, side_load(&apb_space, apb_addr),
			spare);
	apb_done = true;
}

/* A running coprocessor that answers at once. */
static void zsp_defaults(void)
{
	memset(&zsp, 0, sizeof(zsp));
	zsp.version = 0x20240101;
	zsp.running = 0x55AA;
	zsp.counter = 1;
	zsp.answer_reads = 1;
}

/* The doorbell rang: record the command and start counting status reads. */
static void zsp_start(void)
{
	struct calvane_zsp_cmd *c;
	u32 i;

	if (zsp.cmd_count < CALVANE_ZSP_CMDS) {
		c = &zsp.cmds[zsp.cmd_count];
		c->opcode = load32(CALVANE_ZSP_OPCODE);
		c->count = load32(CALVANE_ZSP_COUNT);
		for (i = 0; i < CALVANE_ZSP_PARAMS && i < c->count; i++)
			c->param[i] = load32(CALVANE_ZSP_PARAM + 4 * i);
	}
	zsp.cmd_count++;
	zsp.reads_left = zsp.answer_reads;
}

/* Lock held; the mailbox page exists once the doorbell was written. */
static u32 zsp_status_read(void)
{
	u8 *none = NULL;

	if (zsp.reads_left && --zsp.reads_left == 0) {
		store32(CALVANE_ZSP_RETURN, zsp.return_value, &none);
		store32(CALVANE_ZSP_STATUS, 2, &none);
	}
	return load32(CALVANE_ZSP_STATUS);
}

// The precedence is the good chip's scripted bits, then the APB status, the mailbox words, and the
// LTSSM window derived from the word at CALVANE_LTSSM_ADDR, then behaviours, and finally the
// stored word.
static u32 read_word(u32 addr)
{
	struct behaviour *b = behaviour_at(addr);
	u32 scripted;

	if (good_chip_read(addr, load32(addr), &scripted))
		return scripted;
	if (addr == CALVANE_APB_STATUS)
		return apb_status();
	if (addr == CALVANE_ZSP_VERSION)
		return zsp.version;
	if (addr == CALVANE_ZSP_RUNNING)
		return zsp.running;
	if (addr == CALVANE_ZSP_COUNTER)
		return zsp.counter;
	if (addr == CALVANE_ZSP_STATUS)
		return zsp_status_read();
	if (addr == CALVANE_LTSSM_DATA)
		return CALVANE_LTSSM_STATE(load32(CALVANE_LTSSM_ADDR));

	// For example, with reads 2 and later 5, reads return the stored word twice, then 5 on every
	// read after that.
	if (b && b->kind == CALVANE_CHANGES) {
		if (b->reads == 0)
			return b->later;
		b->reads--;
	}
	// Each read counts down; the read that reaches zero clears the word and returns 0. For
	// example, with reads 3, after writing 1 the reads give 1, 1, 0.
	if (b && b->kind == CALVANE_SELF_CLEAR && b->later &&
	    --b->later == 0) {
		u8 *none = NULL;

		store32(addr, 0, &none);
	}
	return load32(addr);
}

// Behaviours act before the store, and the APB and mailbox triggers run after it, so they see the
// new word.
static void write_word(u32 addr, u32 value, u8 **spare)
{
	struct behaviour *b = behaviour_at(addr);

	if (b && b->kind == CALVANE_READ_ONLY)
		return;
	// Write-one-to-clear: for example, stored 0x0F written with 0x05 becomes 0x0A.
	if (b && b->kind == CALVANE_W1C)
		value = load32(addr) & ~value;
	/* the countdown of a self-clearing flag starts at the write */
	if (b && b->kind == CALVANE_SELF_CLEAR)
		b->later = value ? b->reads : 0;
	store32(addr, value, spare);
	good_chip_write(addr, value);
	if (addr == CALVANE_APB_CONTROL)
		apb_start(value, spare);
	if (addr == CALVANE_ZSP_STATUS && value == 1)
		zsp_start();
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

// Logging switched off drops both the entry and the count. The timestamp comes from ktime_get_ns,
// which is the virtual clock under the host tests.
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
		a->ns = ktime_get_ns();
	}
	log_count++;
}

// One fault check covers the whole burst. A failed burst logs a single entry with its total width
// and code, and leaves buf untouched; a successful one logs each word.
static u32 do_read(u32 chip, u32 addr, u32 *buf, u32 words, u32 burst)
{
	unsigned long flags;
	u32 code, i;

	if (!buf || !words)
		return CALVANE_ERR_ARG;
	spin_lock_irqsave(&model_lock, flags);
	code = fault(chip, addr, words * 4);
	if (!code)
		for (i = 0; i < words; i++) {
			buf[i] = read_word(addr + 4 * i);
			log_access(addr + 4 * i, 4, 0, burst, buf[i], 0);
		}
	else
		log_access(addr, words * 4, 0, burst, 0, code);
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

		if (!spare && a < CALVANE_SPACE &&
		    (!pages[a / PAGE_BYTES] ||
		     (a == CALVANE_APB_CONTROL &&
		      !pages[CALVANE_APB_DATA / PAGE_BYTES]))) {
			// A spare is allocated even for a zero word to a missing page; an unused spare is
			// freed at the end.
			spare = kzalloc(PAGE_BYTES, GFP_KERNEL);
			if (!spare)
				return CALVANE_ERR_ADDR;
		}
		spin_lock_irqsave(&model_lock, flags);
		// The fault check runs once, under the lock of the first word. A failure logs the first
		// data word with the total width.
		if (i == 0) {
			code = fault(chip, addr, words * 4);
			if (code) {
				log_access(addr, words * 4, 1, burst, buf[0],
					   code);
				spin_unlock_irqrestore(&model_lock, flags);
				kfree(spare);
				return code;
			}
		}
		log_access(a, 4, 1, burst, buf[i], 0);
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

// The mode argument is ignored; both burst calls differ from single accesses only by the burst
// flag in the log.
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
	memset(&apb_space, 0, sizeof(apb_space));
	memset(&cfg_space, 0, sizeof(cfg_space));
	apb_busy_reads = 0;
	apb_done = apb_never_done = false;
	sspi_frame_count = 0;
	sspi_status = 0;
	zsp_defaults();
	good_chip_off();
	api_defaults();
	spin_unlock_irqrestore(&model_lock, flags);
}
EXPORT_SYMBOL(calvane_model_reset);

// A NULL table gives a plain reset.
void calvane_model_start_from(const struct calvane_word *words, u32 count)
{
	u32 i;

	calvane_model_reset();
	for (i = 0; words && i < count; i++)
		calvane_model_poke32(words[i].addr, words[i].value);
}
EXPORT_SYMBOL(calvane_model_start_from);

// Bypasses faults, behaviours, scripting and the log; an unaligned address reads the aligned word
// below it.
u32 calvane_model_peek32(u32 addr)
{
	return addr <= CALVANE_SPACE - 4 ? load32(addr & ~3u) : 0;
}
EXPORT_SYMBOL(calvane_model_peek32);

// A page is allocated on every call and freed unless consumed. If allocation fails and the page is
// absent, the value is dropped. The store goes straight to memory, so W1C, read-only and the APB
// or mailbox triggers do not apply.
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

// Setting an already scripted address replaces its kind and restarts its counters.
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

// n = 0 disables the countdown; n = 1 fails the next access.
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

// An index past the stored entries returns a zeroed record.
struct calvane_access calvane_model_log_at(u32 i)
{
	struct calvane_access none = { 0 };

	return i < log_count && i < CALVANE_LOG_SIZE ? access_log[i] : none;
}
EXPORT_SYMBOL(calvane_model_log_at);

// Only the count is reset; the enable flag stays as it is.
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

/* ---- APB bridge controls ---- */
void calvane_model_apb_busy(u32 reads)
{
	unsigned long flags;

	spin_lock_irqsave(&model_lock, flags);
	apb_busy_reads = reads;
	spin_unlock_irqrestore(&model_lock, flags);
}
EXPORT_SYMBOL(calvane_model_apb_busy);

// Transfers still run; only the status never reports done while this is set.
void calvane_model_apb_never_done(bool never)
{
	apb_never_done = never;
}
EXPORT_SYMBOL(calvane_model_apb_never_done);

u32 calvane_model_apb_peek(u32 apb_addr)
{
	return side_peek(&apb_space, apb_addr);
}
EXPORT_SYMBOL(calvane_model_apb_peek);

void calvane_model_apb_poke(u32 apb_addr, u32 value)
{
	side_poke(&apb_space, apb_addr, value);
}
EXPORT_SYMBOL(calvane_model_apb_poke);

/* ---- PTP coprocessor controls ---- */
void calvane_model_zsp_state(u32 version, u32 running, u32 counter)
{
	unsigned long flags;

	spin_lock_irqsave(&model_lock, flags);
	zsp.version = version;
	zsp.running = running;
	zsp.counter = counter;
	spin_unlock_irqrestore(&model_lock, flags);
}
EXPORT_SYMBOL(calvane_model_zsp_state);

// Applies from the next doorbell, since zsp_start copies answer_reads into reads_left.
void calvane_model_zsp_answer(u32 reads, u32 return_value)
{
	unsigned long flags;

	spin_lock_irqsave(&model_lock, flags);
	zsp.answer_reads = reads;
	zsp.return_value = return_value;
	spin_unlock_irqrestore(&model_lock, flags);
}
EXPORT_SYMBOL(calvane_model_zsp_answer);

u32 calvane_model_zsp_cmd_count(void)
{
	return zsp.cmd_count;
}
EXPORT_SYMBOL(calvane_model_zsp_cmd_count);

struct calvane_zsp_cmd calvane_model_zsp_cmd_at(u32 i)
{
	struct calvane_zsp_cmd none = { 0 };

	return i < zsp.cmd_count && i < CALVANE_ZSP_CMDS ? zsp.cmds[i] : none;
}
EXPORT_SYMBOL(calvane_model_zsp_cmd_at);

/* ---- SSPI peer ---- */
static u32 sspi_crc32(const u8 *p, u32 len)
{
	u32 crc = 0xFFFFFFFFu;
	int bit;

	while (len--) {
		crc ^= (u32)*p++ << 24;
		for (bit = 0; bit < 8; bit++)
			crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u
						: crc << 1;
	}
	return ~crc;
}

static u32 be32(const u8 *p)
{
	return (u32)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

static void put_be32(u8 *p, u32 v)
{
	p[0] = v >> 24;
	p[1] = v >> 16;
	p[2] = v >> 8;
	p[3] = v;
}

/* Lock held. */
static void sspi_record(u32 kind, const u8 *bytes, u32 len)
{
	if (sspi_frame_count < CALVANE_SSPI_FRAMES) {
		struct calvane_sspi_frame *f = &sspi_frames[sspi_frame_count];

		f->kind = kind;
		f->len = len;
		memcpy(f->bytes, bytes,
		       len < CALVANE_SSPI_FRAME_MAX ? len
						    : CALVANE_SSPI_FRAME_MAX);
	}
	sspi_frame_count++;
}

/* A frame's opcode, word count and check: 0 when it is sound. */
static int sspi_check(const u8 *f, u32 len, u32 body, bool write)
{
	u8 op = f[0];

	if (write && op != 2 && op != 0x82)
		return CALVANE_ERR_ARG;
	if (!write && op != 1 && op != 0x81)
		return CALVANE_ERR_ARG;
	if (f[1] == 0 || f[1] > 16 || len != body + 4 || be32(f + 2) % 4 ||
	    be32(f + body) != sspi_crc32(f, body))
		return CALVANE_ERR_ARG;
	return 0;
}

int calvane_sspi_init(u32 bus)
{
	return 0;
}
EXPORT_SYMBOL(calvane_sspi_init);

// A frame is recorded once it passes the length floor, even if its check then fails. Opcode 0x82
// fills the configuration store; 2 writes the chip space through write_word, so behaviours and
// triggers apply but the access log and faults do not. A single spare means at most one new page
// per frame; words in a further absent page are skipped.
int calvane_sspi_write(u32 chip, const u8 *frame, u32 len)
{
	unsigned long flags;
	u8 *spare = NULL;
	u32 i, n, addr;
	int rc;

	if (!frame || len < 10)
		return CALVANE_ERR_ARG;
	spare = kzalloc(PAGE_BYTES, GFP_KERNEL);
	spin_lock_irqsave(&model_lock, flags);
	sspi_record(0, frame, len);
	n = frame[1];
	rc = sspi_check(frame, len, 6 + 4 * n, true);
	addr = be32(frame + 2);
	for (i = 0; !rc && i < n; i++) {
		u32 word = be32(frame + 6 + 4 * i);

		if (frame[0] == 0x82)
			side_store_word(&cfg_space, addr + 4 * i, word);
		else if (addr + 4 * i < CALVANE_SPACE &&
			 (spare || pages[(addr + 4 * i) / PAGE_BYTES]))
			write_word(addr + 4 * i, word, &spare);
	}
	spin_unlock_irqrestore(&model_lock, flags);
	kfree(spare);
	return rc;
}
EXPORT_SYMBOL(calvane_sspi_write);

// The command is exactly 6 header bytes plus 4 CRC bytes, and resp_len must be (n + 2) * 4. For
// example, n = 1 needs 12 bytes: the word at bytes 2–5, the status at 6–7, and the rest zero.
// Opcode 0x81 reads the configuration store; a chip address past the space reads 0.
int calvane_sspi_read(u32 chip, const u8 *cmd, u32 cmd_len, u8 *resp,
		      u32 resp_len)
{
	unsigned long flags;
	u32 i, n, addr;
	int rc;

	if (!cmd || !resp || cmd_len != 10)
		return CALVANE_ERR_ARG;
	spin_lock_irqsave(&model_lock, flags);
	sspi_record(1, cmd, cmd_len);
	n = cmd[1];
	rc = sspi_check(cmd, cmd_len, 6, false);
	if (!rc && resp_len != (n + 2) * 4)
		rc = CALVANE_ERR_ARG;
	addr = be32(cmd + 2);
	if (!rc) {
		memset(resp, 0, resp_len);
		for (i = 0; i < n; i++)
			put_be32(resp + 2 + 4 * i,
				 cmd[0] == 0x81 ?
				 good_chip_cfg_read(addr + 4 * i) :
				 addr + 4 * i < CALVANE_SPACE ?
				 read_word(addr + 4 * i) : 0);
		resp[4 * n + 2] = sspi_status >> 8;
		resp[4 * n + 3] = sspi_status;
	}
	spin_unlock_irqrestore(&model_lock, flags);
	return rc;
}
EXPORT_SYMBOL(calvane_sspi_read);

void calvane_model_sspi_status(u16 status)
{
	sspi_status = status;
}
EXPORT_SYMBOL(calvane_model_sspi_status);

u32 calvane_model_sspi_frame_count(void)
{
	return sspi_frame_count;
}
EXPORT_SYMBOL(calvane_model_sspi_frame_count);

struct calvane_sspi_frame calvane_model_sspi_frame_at(u32 i)
{
	struct calvane_sspi_frame none = { 0 };

	return i < sspi_frame_count && i < CALVANE_SSPI_FRAMES ?
	       sspi_frames[i] : none;
}
EXPORT_SYMBOL(calvane_model_sspi_frame_at);

u32 calvane_model_cfg_peek(u32 addr)
{
	return side_peek(&cfg_space, addr);
}
EXPORT_SYMBOL(calvane_model_cfg_peek);

void calvane_model_cfg_poke(u32 addr, u32 value)
{
	side_poke(&cfg_space, addr, value);
}
EXPORT_SYMBOL(calvane_model_cfg_poke);

/* ---- the chip API of the driver's init sequence ---- */
#define API_RULES	16
#define API_ANSWERS	32

// A failure rule: calls of fn whose key matches, or any call when key is CALVANE_API_ANY, return
// code.
struct api_rule {
	u32 fn, key, code;
};
struct api_answer {
	u32 key, value;
};

static struct {
	struct calvane_api_call log[CALVANE_API_LOG_SIZE];
	u32 count;
	struct api_rule rules[API_RULES];
	u32 rule_count;
	struct api_answer bist[API_ANSWERS], pll[API_ANSWERS];
	u32 bist_count, pll_count;
	u32 access_type;
	struct clk_api_ecc ecc;
	s32 temperature;
	u8 soft_init[CALVANE_SOFT_INIT_SIZE];
	u8 mac_head[CALVANE_MAC_HEAD_SIZE];
	u8 phase1[CALVANE_PHASE1_SIZE];
	struct clk_api_io_row io[CALVANE_IO_ROWS];
	u32 zsp_sum[3][2];
} api;

/* Lock held by the caller. */
static void api_defaults(void)
{
	memset(&api, 0, sizeof(api));
	api.temperature = 45;
}

static u32 answer_of(const struct api_answer *a, u32 n, u32 key, u32 dflt)
{
	u32 i;

	for (i = 0; i < n; i++)
		if (a[i].key == key)
			return a[i].value;
	return dflt;
}

// Updates an existing key or appends a new one; once API_ANSWERS keys exist, new keys are dropped.
static void set_answer(struct api_answer *a, u32 *n, u32 key, u32 value)
{
	unsigned long flags;
	u32 i;

	spin_lock_irqsave(&model_lock, flags);
	for (i = 0; i < *n && a[i].key != key; i++)
		;
	if (i < API_ANSWERS) {
		a[i].key = key;
		a[i].value = value;
		if (i == *n)
			(*n)++;
	}
	spin_unlock_irqrestore(&model_lock, flags);
}

/* Records one call and gives its result (lock held). */
static u32 api_call(u32 fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 key)
{
	u32 code = 0, i, key2 = fn == CALVANE_API_FUN_CFG ?
		CALVANE_FUN_KEY(a1, a2) : key;

	for (i = 0; i < api.rule_count && !code; i++)
		if (api.rules[i].fn == fn &&
		    (api.rules[i].key == CALVANE_API_ANY ||
		     api.rules[i].key == key || api.rules[i].key == key2))
			code = api.rules[i].code;
	if (api.count < CALVANE_API_LOG_SIZE) {
		struct calvane_api_call *c = &api.log[api.count];

		c->fn = fn;
		c->a[0] = a0;
		c->a[1] = a1;
		c->a[2] = a2;
		c->a[3] = a3;
		c->result = code;
	}
	api.count++;
	return code;
}

/* Sets the answer word of the call just recorded. */
static void api_note(u32 index, u32 value)
{
	if (api.count && api.count - 1 < CALVANE_API_LOG_SIZE)
		api.log[api.count - 1].a[index] = value;
}

// The record is captured even when a rule fails the call.
u32 clk_api_soft_init(u32 chip, const void *record)
{
	unsigned long flags;
	u32 code;

	if (!record)
		return CALVANE_ERR_ARG;
	spin_lock_irqsave(&model_lock, flags);
	code = api_call(CALVANE_API_SOFT_INIT, chip, 0, 0, 0, chip);
	memcpy(api.soft_init, record, sizeof(api.soft_init));
	spin_unlock_irqrestore(&model_lock, flags);
	return code;
}
EXPORT_SYMBOL(clk_api_soft_init);

u32 mac_api_set_pre_data(const void *head, const void *pre_data)
{
	unsigned long flags;
	u32 code, chip, first;

	if (!head || !pre_data)
		return CALVANE_ERR_ARG;
	// The chip number and first pre-data word are the leading 4 bytes of each buffer, read in
	// native byte order.
	memcpy(&chip, head, sizeof(chip));
	memcpy(&first, pre_data, sizeof(first));
	spin_lock_irqsave(&model_lock, flags);
	code = api_call(CALVANE_API_MAC_PRE_DATA, chip, first, 0, 0, chip);
	memcpy(api.mac_head, head, sizeof(api.mac_head));
	spin_unlock_irqrestore(&model_lock, flags);
	return code;
}
EXPORT_SYMBOL(mac_api_set_pre_data);

u32 clk_api_access_type_set(u32 chip, u32 type)
{
	unsigned long flags;
	u32 code;

	spin_lock_irqsave(&model_lock, flags);
	// Keyed by type, so a rule can refuse one access type; the type is kept only on success.
	code = api_call(CALVANE_API_ACCESS_SET, chip, type, 0, 0, type);
	if (!code)
		api.access_type = type;
	spin_unlock_irqrestore(&model_lock, flags);
	return code;
}
EXPORT_SYMBOL(clk_api_access_type_set);

u32 clk_api_access_type_get(u32 chip, u32 *type)
{
	unsigned long flags;
	u32 code;

	if (!type)
		return CALVANE_ERR_ARG;
	spin_lock_irqsave(&model_lock, flags);
	code = api_call(CALVANE_API_ACCESS_GET, chip, api.access_type, 0, 0,
			chip);
	if (!code)
		*type = api.access_type;
	spin_unlock_irqrestore(&model_lock, flags);
	return code;
}
EXPORT_SYMBOL(clk_api_access_type_get);

static u32 api_simple(u32 fn, u32 chip)
{
	unsigned long flags;
	u32 code;

	spin_lock_irqsave(&model_lock, flags);
	code = api_call(fn, chip, 0, 0, 0, chip);
	spin_unlock_irqrestore(&model_lock, flags);
	return code;
}

u32 clk_api_pcie_swap(u32 chip)
{
	return api_simple(CALVANE_API_PCIE_SWAP, chip);
}
EXPORT_SYMBOL(clk_api_pcie_swap);

u32 clk_api_check_pcie_rw(u32 chip)
{
	return api_simple(CALVANE_API_PCIE_CHECK, chip);
}
EXPORT_SYMBOL(clk_api_check_pcie_rw);

u32 clk_api_cdk_version_get(struct clk_api_version *record, char **text)
{
	unsigned long flags;
	u32 code;

	if (!record || !text)
		return CALVANE_ERR_ARG;
	spin_lock_irqsave(&model_lock, flags);
	code = api_call(CALVANE_API_CDK_VERSION, record->chip, record->size,
			0, 0, record->chip);
	spin_unlock_irqrestore(&model_lock, flags);
	// The text is built after the lock is dropped and cut to size - 1 characters plus a
	// terminator; for example, size 4 yields 3 characters. *text is set only on success with a
	// buffer.
	if (!code && record->text && record->size) {
		static const char version[] = CALVANE_VERSION_TEXT;
		u32 n = sizeof(version) - 1;

		if (n > record->size - 1)
			n = record->size - 1;

		memcpy(record->text, version, n);
		record->text[n] = 0;
		*text = record->text;
	}
	return code;
}
EXPORT_SYMBOL(clk_api_cdk_version_get);

u32 clk_api_init_chip_phase1(u32 chip, const void *record, void *result)
{
	unsigned long flags;
	u32 code;

	if (!record || !result)
		return CALVANE_ERR_ARG;
	spin_lock_irqsave(&model_lock, flags);
	code = api_call(CALVANE_API_PHASE1, chip, 0, 0, 0, chip);
	memcpy(api.phase1, record, sizeof(api.phase1));
	spin_unlock_irqrestore(&model_lock, flags);
	return code;
}
EXPORT_SYMBOL(clk_api_init_chip_phase1);

u32 clk_api_chip_fun_cfg(const struct clk_api_fun_req *req,
			 const struct clk_api_fun_data *data)
{
	unsigned long flags;
	u32 code;

	if (!req || !data)
		return CALVANE_ERR_ARG;
	spin_lock_irqsave(&model_lock, flags);
	code = api_call(CALVANE_API_FUN_CFG, req->chip, req->type,
			data->select, data->value, req->type);
	spin_unlock_irqrestore(&model_lock, flags);
	return code;
}
EXPORT_SYMBOL(clk_api_chip_fun_cfg);

u32 clk_api_chip_clock_bist_result_get(const struct clk_api_bist_req *req,
				       struct clk_api_bist_result *result)
{
	unsigned long flags;
	u32 code, freq;

	if (!req || !result)
		return CALVANE_ERR_ARG;
	spin_lock_irqsave(&model_lock, flags);
	// An unset type answers 100000 + type; for example, type 3 gives 100003. The logged chip slot
	// takes result->window.
	freq = answer_of(api.bist, api.bist_count, req->type,
			 100000 + req->type);
	code = api_call(CALVANE_API_BIST, result->window, req->type, 0, 0,
			req->type);
	if (!code) {
		result->freq = freq;
		api_note(2, freq);
	}
	spin_unlock_irqrestore(&model_lock, flags);
	return code;
}
EXPORT_SYMBOL(clk_api_chip_clock_bist_result_get);

u32 clk_api_chip_pll_status_check(const struct clk_api_pll_req *req,
				  u32 *lock)
{
	unsigned long flags;
	u32 code, word;

	if (!req || !lock)
		return CALVANE_ERR_ARG;
	spin_lock_irqsave(&model_lock, flags);
	// Unless set, PLLs 4 to 7 report unlocked (0) and the others locked (1). The answer is noted
	// in argument slot 2.
	word = answer_of(api.pll, api.pll_count, req->pll,
			 req->pll >= 4 && req->pll <= 7 ? 0 : 1);
	code = api_call(CALVANE_API_PLL_STATUS, req->chip, req->pll, 0, 0,
			req->pll);
	if (!code) {
		*lock = word;
		api_note(2, word);
	}
	spin_unlock_irqrestore(&model_lock, flags);
	return code;
}
EXPORT_SYMBOL(clk_api_chip_pll_status_check);

static u32 byte_sum(const u8 *p, u32 n)
{
	u32 s = 0;

	while (p && n--)
		s += *p++;
	return s;
}

u32 clk_api_zsp_init(const struct clk_api_zsp_req *req,
		     const struct clk_api_zsp_image *image)
{
	unsigned long flags;
	u32 code, isum, dsum;

	if (!req || !image)
		return CALVANE_ERR_ARG;
	// The sums are taken outside the lock and kept for coprocessors 0–2 even when a rule fails the
	// call.
	isum = byte_sum(image->imem, image->imem_size);
	dsum = byte_sum(image->dmem, image->dmem_size);
	spin_lock_irqsave(&model_lock, flags);
	code = api_call(CALVANE_API_ZSP_INIT, req->chip, req->zsp,
			image->imem_size, image->dmem_size, req->zsp);
	if (req->zsp < 3) {
		api.zsp_sum[req->zsp][0] = isum;
		api.zsp_sum[req->zsp][1] = dsum;
	}
	spin_unlock_irqrestore(&model_lock, flags);
	return code;
}
EXPORT_SYMBOL(clk_api_zsp_init);

u32 clk_api_zsp_ram_ecc_check(const struct clk_api_zsp_req *req,
			      struct clk_api_ecc *ecc)
{
	unsigned long flags;
	u32 code;

	if (!req || !ecc)
		return CALVANE_ERR_ARG;
	spin_lock_irqsave(&model_lock, flags);
	// The configured counts are logged in slots 2 and 3 and returned only on success.
	code = api_call(CALVANE_API_ZSP_ECC, req->chip, req->zsp,
			api.ecc.imem, api.ecc.dmem, req->zsp);
	if (!code)
		*ecc = api.ecc;
	spin_unlock_irqrestore(&model_lock, flags);
	return code;
}
EXPORT_SYMBOL(clk_api_zsp_ram_ecc_check);

u32 clk_api_clk_in_mux_init(const u32 *chip, void *result)
{
	if (!chip || !result)
		return CALVANE_ERR_ARG;
	return api_simple(CALVANE_API_IN_MUX, *chip);
}
EXPORT_SYMBOL(clk_api_clk_in_mux_init);

u32 clk_api_chip_rst_ncfg_cfg(const struct clk_api_rst_req *req, u32 data)
{
	unsigned long flags;
	u32 code;

	if (!req)
		return CALVANE_ERR_ARG;
	spin_lock_irqsave(&model_lock, flags);
	code = api_call(CALVANE_API_RST_NCFG, req->chip, req->module, data, 0,
			req->module);
	spin_unlock_irqrestore(&model_lock, flags);
	return code;
}
EXPORT_SYMBOL(clk_api_chip_rst_ncfg_cfg);

u32 clk_api_chip_io_mux_cfg(const u32 *chip,
			    const struct clk_api_io_row *table)
{
	unsigned long flags;
	u32 code;

	if (!chip || !table)
		return CALVANE_ERR_ARG;
	spin_lock_irqsave(&model_lock, flags);
	code = api_call(CALVANE_API_IO_MUX, *chip, 0, 0, 0, *chip);
	// Captures CALVANE_IO_ROWS rows whatever the call's result.
	memcpy(api.io, table, sizeof(api.io));
	spin_unlock_irqrestore(&model_lock, flags);
	return code;
}
EXPORT_SYMBOL(clk_api_chip_io_mux_cfg);

u32 clk_api_temperature_get(u32 chip, u32 zero, s32 *value)
{
	unsigned long flags;
	u32 code;

	if (!value)
		return CALVANE_ERR_ARG;
	spin_lock_irqsave(&model_lock, flags);
	code = api_call(CALVANE_API_TEMPERATURE, chip, zero, 0, 0, chip);
	if (!code)
		*value = api.temperature;
	spin_unlock_irqrestore(&model_lock, flags);
	return code;
}
EXPORT_SYMBOL(clk_api_temperature_get);

u32 calvane_model_api_count(void)
{
	return api.count;
}
EXPORT_SYMBOL(calvane_model_api_count);

struct calvane_api_call calvane_model_api_at(u32 i)
{
	// An index past the log gives fn CALVANE_API_COUNT, which the tests can tell apart from a real
	// call.
	struct calvane_api_call none = { .fn = CALVANE_API_COUNT };

	return i < api.count && i < CALVANE_API_LOG_SIZE ? api.log[i] : none;
}
EXPORT_SYMBOL(calvane_model_api_at);

void calvane_model_api_clear(void)
{
	unsigned long flags;

	spin_lock_irqsave(&model_lock, flags);
	// Rules, answers and captured records stay until a reset.
	api.count = 0;
	spin_unlock_irqrestore(&model_lock, flags);
}
EXPORT_SYMBOL(calvane_model_api_clear);

void calvane_model_api_fail(enum calvane_api fn, u32 key, u32 code)
{
	unsigned long flags;

	spin_lock_irqsave(&model_lock, flags);
	// Rules beyond API_RULES are dropped.
	if (api.rule_count < API_RULES) {
		api.rules[api.rule_count].fn = fn;
		api.rules[api.rule_count].key = key;
		api.rules[api.rule_count].code = code;
		api.rule_count++;
	}
	spin_unlock_irqrestore(&model_lock, flags);
}
EXPORT_SYMBOL(calvane_model_api_fail);

void calvane_model_bist_freq(u32 type, u32 freq)
{
	set_answer(api.bist, &api.bist_count, type, freq);
}
EXPORT_SYMBOL(calvane_model_bist_freq);

void calvane_model_pll_lock(u32 id, u32 lock)
{
	set_answer(api.pll, &api.pll_count, id, lock);
}
EXPORT_SYMBOL(calvane_model_pll_lock);

void calvane_model_zsp_ecc(u32 imem, u32 dmem)
{
	api.ecc.imem = imem;
	api.ecc.dmem = dmem;
}
EXPORT_SYMBOL(calvane_model_zsp_ecc);

void calvane_model_temperature(s32 value)
{
	api.temperature = value;
}
EXPORT_SYMBOL(calvane_model_temperature);

void calvane_model_soft_init_record(u8 out[CALVANE_SOFT_INIT_SIZE])
{
	memcpy(out, api.soft_init, sizeof(api.soft_init));
}
EXPORT_SYMBOL(calvane_model_soft_init_record);

void calvane_model_mac_head(u8 out[CALVANE_MAC_HEAD_SIZE])
{
	memcpy(out, api.mac_head, sizeof(api.mac_head));
}
EXPORT_SYMBOL(calvane_model_mac_head);

void calvane_model_phase1_record(u8 out[CALVANE_PHASE1_SIZE])
{
	memcpy(out, api.phase1, sizeof(api.phase1));
}
EXPORT_SYMBOL(calvane_model_phase1_record);

void calvane_model_io_table(struct clk_api_io_row out[CALVANE_IO_ROWS])
{
	memcpy(out, api.io, sizeof(api.io));
}
EXPORT_SYMBOL(calvane_model_io_table);

u32 calvane_model_zsp_image_sum(u32 zsp, bool dmem)
{
	return zsp < 3 ? api.zsp_sum[zsp][dmem ? 1 : 0] : 0;
}
EXPORT_SYMBOL(calvane_model_zsp_image_sum);

/* The temperature the chip answers, for a test tier's guest. */
static int temperature = 45;
module_param(temperature, int, 0444);
MODULE_PARM_DESC(temperature, "the chip's temperature");

/*
 * The chip also answers on the board's I2C bus.  Not static: the host
 * build has no module_init or module_exit to take their addresses, and
 * the tests attach the model themselves.
 */
int __init calvane_init(void)
{
	// The temperature is set first, then the read and write calls are attached to the I2C path,
	// then the good chip's identity and scripting are installed.
	calvane_model_temperature(temperature);
	ferrox_i2c_attach(clk_api_reg_read, clk_api_reg_write);
	calvane_model_good_chip();
	return 0;
}
module_init(calvane_init);

void __exit calvane_exit(void)
{
	// Detaches from the I2C path before the state is cleared.
	ferrox_i2c_attach(NULL, NULL);
	calvane_model_reset();
}
module_exit(calvane_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Clock chip access and register model (stand-in)");

/* ---- the good chip on the management path ---- */
static struct {
	bool on;
	// die_ready_read: the status read, counted from 1, on which the ready bit appears.
	u32 die_ready_read;	/* 0: never ready */
	u32 die_reads;		/* status reads since the last command */
	// Bit k of lock_pattern answers read k for the first lock_scripted reads; lock_then answers
	// after that.
	u32 lock_pattern, lock_scripted, lock_then;
	u32 lock_reads;
} good;

/* Lock held. */
static void good_chip_off(void)
{
	memset(&good, 0, sizeof(good));
}

/* Lock held: bit 0 of the next SCPLL0 lock status read. */
static u32 lock_status_bit(void)
{
	u32 bit = good.lock_reads < good.lock_scripted ?
		  good.lock_pattern >> good.lock_reads & 1 : good.lock_then;

	good.lock_reads++;
	return bit;
}

/* Lock held: the value read at addr, when the good chip scripts it. */
static bool good_chip_read(u32 addr, u32 stored, u32 *value)
{
	u32 bit;

	if (!good.on)
		return false;
	if (addr == CALVANE_DIE_ID_STATUS) {
		good.die_reads++;
		bit = good.die_ready_read && good.die_reads >= good.die_ready_read;
	} else if (addr == CALVANE_SCPLL0_LOCK) {
		bit = lock_status_bit();
	} else {
		return false;
	}
	*value = (stored & ~1u) | bit;
	return true;
}

/* Lock held: the die-id command starts a new count of status reads. */
static void good_chip_write(u32 addr, u32 value)
{
	if (good.on && addr == CALVANE_DIE_ID_CMD && value == 0x44)
		good.die_reads = 0;
}

/* Lock held: a word of the configuration space. */
static u32 good_chip_cfg_read(u32 addr)
{
	u32 stored = side_load(&cfg_space, addr);

	if (!good.on || addr != CALVANE_SCPLL0_LOCK_CFG)
		return stored;
	return (stored & ~1u) | lock_status_bit();
}

// The identity words are poked first, since poke32 allocates and takes the lock itself. The die is
// then ready on the first status read, and the lock bit reads 1 until calvane_model_scpll0_lock
// scripts it.
void calvane_model_good_chip(void)
{
	unsigned long flags;

	calvane_model_poke32(CALVANE_CHIP_ID_REG, CALVANE_CHIP_ID);
	calvane_model_poke32(CALVANE_CHIP_VERSION_REG, CALVANE_CHIP_VERSION);
	calvane_model_poke32(CALVANE_DIE_ID_REG, CALVANE_DIE_ID_V2);
	spin_lock_irqsave(&model_lock, flags);
	good_chip_off();
	good.on = true;
	good.die_ready_read = 1;
	good.lock_then = 1;
	spin_unlock_irqrestore(&model_lock, flags);
}
EXPORT_SYMBOL(calvane_model_good_chip);

// ready_read 0 keeps the die not ready.
void calvane_model_die_id(u32 die_id, u32 ready_read)
{
	unsigned long flags;

	calvane_model_poke32(CALVANE_DIE_ID_REG, die_id);
	spin_lock_irqsave(&model_lock, flags);
	good.die_ready_read = ready_read;
	good.die_reads = 0;
	spin_unlock_irqrestore(&model_lock, flags);
}
EXPORT_SYMBOL(calvane_model_die_id);

// Restarts the lock read count, so the pattern applies from the next read.
void calvane_model_scpll0_lock(u32 pattern, u32 scripted, u32 then)
{
	unsigned long flags;

	spin_lock_irqsave(&model_lock, flags);
	good.lock_pattern = pattern;
	good.lock_scripted = scripted < 32 ? scripted : 32;
	good.lock_then = then & 1;
	good.lock_reads = 0;
	spin_unlock_irqrestore(&model_lock, flags);
}
EXPORT_SYMBOL(calvane_model_scpll0_lock);

u32 calvane_model_scpll0_lock_reads(void)
{
	return good.lock_reads;
}
EXPORT_SYMBOL(calvane_model_scpll0_lock_reads);

u32 calvane_model_die_status_reads(void)
{
	return good.die_reads;
}
EXPORT_SYMBOL(calvane_model_die_status_reads);
