// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for the board I/O module (contract in ferrox.h): register
 * files, PCI answers, environment and boot record as tables, every call
 * logged.  The same source is the host tests' board model.
 */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/timekeeping.h>
#include <ferrox.h>

// Capacity of the register table; once every cell is taken, a write to a new (unit, dev, offset)
// fails with FERROX_ERR_FULL and a poke to one is dropped.
#define REGS		256
#define PCI_DEVS	8
// Word i holds configuration bytes 4*i to 4*i+3, so the 64 words cover offsets 0x00 through 0xFF.
#define PCI_WORDS	64	/* configuration words 0x00-0xFC */
#define ENVS		32
#define ENV_NAME	32
#define ENV_VALUE	256
// Lines past this many are not stored, but boot_count still counts them.
#define BOOT_LINES	256

// One register keyed by (unit, dev, offset); value is the whole 32-bit content, and 8- and 16-bit
// writes merge into its low bits.
struct reg_cell {
	u32 unit, dev, offset, value;
};

// failing counts the probes still to be refused before the device answers; config[0] is seeded
// with the device and vendor IDs when the entry is added.
struct pci_entry {
	u32 domain, bus, device, function, vendor_id, device_id;
	u32 failing;
	u64 bar_base;
	u32 bar_size;
	u32 config[PCI_WORDS];
};

// A slot whose name starts with '\0' is free; a nonzero fail is returned by the getenv calls in
// place of the value.
struct env_var {
	char name[ENV_NAME];
	char value[ENV_VALUE];
	bool memory;	/* the memory environment, else the boot environment */
	int fail;
};

// One lock guards every table and counter below; helpers marked "Lock held" rely on the caller
// having taken it.
static DEFINE_SPINLOCK(board_lock);
static struct reg_cell regs[REGS];
static u32 reg_count;
// Countdowns for injected register faults; 0 means none is armed.
static u32 fail_read_n, fail_write_n;
static int fail_read_code, fail_write_code;
// Callbacks that answer the I2C calls, set by ferrox_i2c_attach; while either is NULL the I2C
// calls fail with FERROX_ERR_NODEV.
static ferrox_chip_read_fn chip_read;
static ferrox_chip_write_fn chip_write;
static struct pci_entry pci[PCI_DEVS];
static u32 pci_count;
static u32 board_type;
static struct env_var envs[ENVS];
static char boot_lines[BOOT_LINES][FERROX_BOOTINFO_LINE];
static u32 boot_count;
// call_count keeps counting past FERROX_LOG_SIZE, so a test can see the log overflowed while only
// the first FERROX_LOG_SIZE calls are kept.
static struct ferrox_call calls[FERROX_LOG_SIZE];
static u32 call_count;

/* Lock held. */
static void log_call(enum ferrox_op op, int result, u32 a0, u32 a1, u32 a2,
		     u32 a3, u32 a4)
{
	// Calls past the log's capacity are counted but not recorded; ferrox_call_at returns a zeroed
	// record for them.
	if (call_count < FERROX_LOG_SIZE) {
		struct ferrox_call *c = &calls[call_count];

		c->op = op;
		c->a[0] = a0;
		c->a[1] = a1;
		c->a[2] = a2;
		c->a[3] = a3;
		c->a[4] = a4;
		c->result = result;
		c->ns = ktime_get_ns();
	}
	call_count++;
}

/* Lock held; null when absent and not to be created or the table is full. */
static struct reg_cell *cell(u32 unit, u32 dev, u32 offset, bool create)
{
	u32 i;

	// Linear search: the first matching cell wins, and a cell is only ever added when no match
	// exists.
	for (i = 0; i < reg_count; i++)
		if (regs[i].unit == unit && regs[i].dev == dev &&
		    regs[i].offset == offset)
			return &regs[i];
	// Lookup-only callers (register reads, ferrox_reg_peek) get NULL for a register never written
	// and treat it as reading 0.
	if (!create || reg_count == REGS)
		return NULL;
	// A new cell starts at 0, so a narrow first write leaves the upper bits clear.
	regs[reg_count] = (struct reg_cell){ unit, dev, offset, 0 };
	return &regs[reg_count++];
}

/* Lock held: the failure set for this access, consumed. */
static int take_fault(u32 *n, int *code)
{
	// Counts down one access per call: armed with 3, the first two accesses pass (3 to 2, 2 to 1)
	// and the third takes 1 to 0 and gets the code. Once at 0 it stays disarmed, so each arming
	// fails one access. A code of 0 lets that access pass.
	if (*n && --*n == 0)
		return *code;
	return 0;
}

/* Scripted registers and the FPGA models (appended below); lock held. */
static bool script_read(u32 unit, u32 dev, u32 offset, u32 *value, int *rc);
static u32 model_write(u32 unit, u32 dev, u32 offset, u32 value);
static void script_reset(void);

static int reg_read(u32 unit, u32 dev, u32 offset, u32 width, u32 *value)
{
	// Indexed by the access width in bytes; the callers here pass only 1, 2 or 4.
	static const u32 masks[] = { 0, 0xFF, 0xFFFF, 0, 0xFFFFFFFF };
	struct reg_cell *c;
	unsigned long flags;
	int rc;

	spin_lock_irqsave(&board_lock, flags);
	// An armed read fault is checked first and consumed even when the register is scripted; on a
	// fault *value is left untouched.
	rc = take_fault(&fail_read_n, &fail_read_code);
	// A scripted register answers from its script, which may set rc through its own fault; only
	// unscripted registers read the cell table.
	if (!rc && !script_read(unit, dev, offset, value, &rc)) {
		c = cell(unit, dev, offset, false);
		*value = c ? c->value : 0;
	}
	// Narrows to the access width: a cell holding 0x12345678 read at width 2 gives 0x5678.
	if (!rc)
		*value &= masks[width];
	// A failed read is logged with value 0.
	log_call(FERROX_REG_READ, rc, unit, dev, offset, width,
		 rc ? 0 : *value);
	spin_unlock_irqrestore(&board_lock, flags);
	return rc;
}

static int reg_write(u32 unit, u32 dev, u32 offset, u32 width, u32 value)
{
	static const u32 masks[] = { 0, 0xFF, 0xFFFF, 0, 0xFFFFFFFF };
	struct reg_cell *c;
	unsigned long flags;
	int rc;

	spin_lock_irqsave(&board_lock, flags);
	rc = take_fault(&fail_write_n, &fail_write_code);
	if (!rc) {
		// Writing creates the cell, unlike reading.
		c = cell(unit, dev, offset, true);
		// Bits outside the width keep their old contents: an 8-bit write of 0xAB to a cell holding
		// 0x12345678 leaves 0x123456AB.
		if (c)
			c->value = (c->value & ~masks[width]) |
				   model_write(unit, dev, offset, value);
		else
			rc = FERROX_ERR_FULL;
	}
	// The log records the value as the caller passed it, not as model_write turned it.
	log_call(FERROX_REG_WRITE, rc, unit, dev, offset, width, value);
	spin_unlock_irqrestore(&board_lock, flags);
	return rc;
}

int iof_reg8_read(u32 unit, u32 dev, u32 offset, u8 *value)
{
	u32 v;
	int rc;

	// Rejected before reg_read, so a NULL pointer is neither logged nor consumes an armed fault.
	if (!value)
		return FERROX_ERR_ARG;
	rc = reg_read(unit, dev, offset, 1, &v);
	// On failure the caller's byte is left unchanged.
	if (!rc)
		*value = v;
	return rc;
}
EXPORT_SYMBOL(iof_reg8_read);

int iof_reg16_read(u32 unit, u32 dev, u32 offset, u16 *value)
{
	u32 v;
	int rc;

	if (!value)
		return FERROX_ERR_ARG;
	rc = reg_read(unit, dev, offset, 2, &v);
	if (!rc)
		*value = v;
	return rc;
}
EXPORT_SYMBOL(iof_reg16_read);

int iof_reg32_read(u32 unit, u32 dev, u32 offset, u32 *value)
{
	// The 32-bit read passes the caller's pointer straight through, so a failed read leaves it
	// unchanged as well.
	if (!value)
		return FERROX_ERR_ARG;
	return reg_read(unit, dev, offset, 4, value);
}
EXPORT_SYMBOL(iof_reg32_read);

int iof_reg8_write(u32 unit, u32 dev, u32 offset, u8 value)
{
	// Writes take the value by copy, so they need no pointer check.
	return reg_write(unit, dev, offset, 1, value);
}
EXPORT_SYMBOL(iof_reg8_write);

int iof_reg16_write(u32 unit, u32 dev, u32 offset, u16 value)
{
	return reg_write(unit, dev, offset, 2, value);
}
EXPORT_SYMBOL(iof_reg16_write);

int iof_reg32_write(u32 unit, u32 dev, u32 offset, u32 value)
{
	return reg_write(unit, dev, offset, 4, value);
}
EXPORT_SYMBOL(iof_reg32_write);

/* The chip's access functions are called without the lock: they take
 * their own. */
static int i2c_xfer(bool write, u32 bus, u32 addr, u32 reg, u8 *buf, u32 len)
{
	ferrox_chip_read_fn read_fn;
	ferrox_chip_write_fn write_fn;
	unsigned long flags;
	u32 word = 0;
	int rc;

	spin_lock_irqsave(&board_lock, flags);
	// The callbacks are copied under the lock and then called without it, so they can take their
	// own locks; a concurrent ferrox_i2c_attach affects only later transfers.
	read_fn = chip_read;
	write_fn = chip_write;
	spin_unlock_irqrestore(&board_lock, flags);

	// Only 4-byte transfers to the one bus and address of the attached chip are answered; the
	// chip's register is passed through as reg.
	if (!buf || len != 4)
		rc = FERROX_ERR_ARG;
	else if (bus != FERROX_CHIP_I2C_BUS || addr != FERROX_CHIP_I2C_ADDR ||
		 !read_fn || !write_fn)
		rc = FERROX_ERR_NODEV;
	else if (write) {
		// The four buffer bytes become one word in the CPU's native byte order, and a read copies
		// them back the same way.
		memcpy(&word, buf, 4);
		// Any nonzero return from a callback is reported as FERROX_ERR_NODEV.
		rc = write_fn(0, reg, word) ? FERROX_ERR_NODEV : 0;
	} else {
		rc = read_fn(0, reg, &word) ? FERROX_ERR_NODEV : 0;
		if (!rc)
			memcpy(buf, &word, 4);
	}
	spin_lock_irqsave(&board_lock, flags);
	// word is 0 in the log after an argument error or a failed read; after a failed write it is
	// the word that was attempted.
	log_call(write ? FERROX_I2C_WRITE : FERROX_I2C_READ, rc, bus, addr,
		 reg, len, word);
	spin_unlock_irqrestore(&board_lock, flags);
	return rc;
}

int iof_i2c_read_ex(u32 bus, u32 addr, u32 reg, u8 *buf, u32 len,
		    void *option)
{
	// option is ignored, so the _ex calls behave exactly like the plain ones.
	return i2c_xfer(false, bus, addr, reg, buf, len);
}
EXPORT_SYMBOL(iof_i2c_read_ex);

int iof_i2c_write_ex(u32 bus, u32 addr, u32 reg, const u8 *buf, u32 len,
		     void *option)
{
	// The const cast is harmless here because a write only copies out of buf.
	return i2c_xfer(true, bus, addr, reg, (u8 *)buf, len);
}
EXPORT_SYMBOL(iof_i2c_write_ex);

int iof_i2c_read(u32 bus, u32 addr, u32 reg, u8 *buf, u32 len)
{
	return i2c_xfer(false, bus, addr, reg, buf, len);
}
EXPORT_SYMBOL(iof_i2c_read);

int iof_i2c_write(u32 bus, u32 addr, u32 reg, const u8 *buf, u32 len)
{
	return i2c_xfer(true, bus, addr, reg, (u8 *)buf, len);
}
EXPORT_SYMBOL(iof_i2c_write);

/* Lock held. */
static struct pci_entry *pci_at_probe(u32 vendor, u32 device, u32 address)
{
	u32 i;

	// The probe address packs domain << 16 | device << 3 | function and leaves out the bus, e.g.
	// domain 1, device 0, function 0 gives 0x10000.
	for (i = 0; i < pci_count; i++)
		if (pci[i].vendor_id == vendor && pci[i].device_id == device &&
		    (pci[i].domain << 16 | pci[i].device << 3 |
		     pci[i].function) == address)
			return &pci[i];
	return NULL;
}

static struct pci_entry *pci_at(u32 domain, u32 bus, u32 device, u32 fn)
{
	u32 i;

	for (i = 0; i < pci_count; i++)
		if (pci[i].domain == domain && pci[i].bus == bus &&
		    pci[i].device == device && pci[i].function == fn)
			return &pci[i];
	return NULL;
}

int iof_pci_device_probe(u32 vendor, u32 device, u32 address)
{
	struct pci_entry *p;
	unsigned long flags;
	int rc = FERROX_ERR_NODEV;

	spin_lock_irqsave(&board_lock, flags);
	p = pci_at_probe(vendor, device, address);
	// With failing set to 2, the first two probes decrement it and fail with FERROX_ERR_NODEV, and
	// the third succeeds.
	if (p && p->failing)
		p->failing--;
	else if (p)
		rc = 0;
	log_call(FERROX_PCI_PROBE, rc, vendor, device, address, 0, 0);
	spin_unlock_irqrestore(&board_lock, flags);
	return rc;
}
EXPORT_SYMBOL(iof_pci_device_probe);

int iof_pci_device_get_bar(u32 address, u32 bar, u64 *base, u32 *size)
{
	struct pci_entry *p;
	unsigned long flags;
	int rc = FERROX_ERR_NODEV;

	if (!base || !size)
		return FERROX_ERR_ARG;
	spin_lock_irqsave(&board_lock, flags);
	// This address does carry the bus: 0x10210 decodes as domain 1, bus 2, device 2, function 0.
	p = pci_at(address >> 16, (address >> 8) & 0xFF, (address >> 3) & 0x1F,
		   address & 7);
	// Only BAR 0 is modelled, and only after a nonzero size was set; on failure *base and *size
	// are not written.
	if (p && bar == 0 && p->bar_size) {
		*base = p->bar_base;
		*size = p->bar_size;
		rc = 0;
	}
	log_call(FERROX_PCI_BAR, rc, address, bar, rc ? 0 : *size, 0, 0);
	spin_unlock_irqrestore(&board_lock, flags);
	return rc;
}
EXPORT_SYMBOL(iof_pci_device_get_bar);

static int pci_config(bool write, u32 dombus, u32 dev, u32 fn, u32 reg,
		      u32 *value)
{
	struct pci_entry *p;
	unsigned long flags;
	int rc = FERROX_ERR_NODEV;

	spin_lock_irqsave(&board_lock, flags);
	// dombus holds the domain above the low byte and the bus in it: 0x102 is domain 1, bus 2.
	p = pci_at(dombus >> 8, dombus & 0xFF, dev, fn);
	// The offset is checked before the device is looked up; it must be 4-aligned and below 0x100,
	// so 0x3E fails with FERROX_ERR_ARG even on a present device, and the failure is still logged.
	if (reg % 4 || reg / 4 >= PCI_WORDS)
		rc = FERROX_ERR_ARG;
	else if (p && write)
		p->config[reg / 4] = *value, rc = 0;
	else if (p)
		*value = p->config[reg / 4], rc = 0;
	// A failed read logs 0 because *value was not filled; a write always logs the value it tried
	// to store.
	log_call(write ? FERROX_PCI_CFG_WRITE : FERROX_PCI_CFG_READ, rc,
		 dombus, dev, fn, reg, rc && !write ? 0 : *value);
	spin_unlock_irqrestore(&board_lock, flags);
	return rc;
}

int iof_pci_config_read(u32 dombus, u32 dev, u32 fn, u32 reg, u32 *value)
{
	if (!value)
		return FERROX_ERR_ARG;
	return pci_config(false, dombus, dev, fn, reg, value);
}
EXPORT_SYMBOL(iof_pci_config_read);

int iof_pci_config_write(u32 dombus, u32 dev, u32 fn, u32 reg, u32 value)
{
	// Passes the address of its own copy, so the shared helper can treat reads and writes alike.
	return pci_config(true, dombus, dev, fn, reg, &value);
}
EXPORT_SYMBOL(iof_pci_config_write);

u32 iof_get_board_type(void)
{
	unsigned long flags;
	u32 type;

	spin_lock_irqsave(&board_lock, flags);
	type = board_type;
	// The board type has no failure mode; each query is still logged.
	log_call(FERROX_BOARD_TYPE, 0, type, 0, 0, 0, 0);
	spin_unlock_irqrestore(&board_lock, flags);
	return type;
}
EXPORT_SYMBOL(iof_get_board_type);

/* Lock held. */
static struct env_var *env_at(const char *name, bool memory, bool create)
{
	struct env_var *free_slot = NULL;
	u32 i;

	// Both environments share one table and are told apart by memory, so one name can exist once
	// in each; the first free slot is remembered in case a new entry must be made.
	for (i = 0; i < ENVS; i++) {
		if (!envs[i].name[0]) {
			if (!free_slot)
				free_slot = &envs[i];
		} else if (envs[i].memory == memory &&
			   strcmp(envs[i].name, name) == 0) {
			return &envs[i];
		}
	}
	// Names of 32 or more characters cannot be created, and looking them up simply misses.
	if (!create || !free_slot || strlen(name) >= ENV_NAME)
		return NULL;
	// The new slot is zeroed so it starts with an empty value and no failure code.
	memset(free_slot, 0, sizeof(*free_slot));
	memcpy(free_slot->name, name, strlen(name) + 1);
	free_slot->memory = memory;
	return free_slot;
}

static int getenv_of(bool memory, const char *name, char *buf, u32 size)
{
	struct env_var *e;
	unsigned long flags;
	int rc = 0;

	if (!name || !buf || !size)
		return FERROX_ERR_ARG;
	spin_lock_irqsave(&board_lock, flags);
	e = env_at(name, memory, false);
	// An entry with an empty value and no failure code reads as absent, and a failure code wins
	// over any value. Environment reads are not logged.
	if (!e || (!e->value[0] && !e->fail))
		rc = FERROX_ERR_NOENV;
	else if (e->fail)
		rc = e->fail;
	else if (strlen(e->value) >= size)
		rc = FERROX_ERR_RANGE;
	else
		memcpy(buf, e->value, strlen(e->value) + 1);
	spin_unlock_irqrestore(&board_lock, flags);
	return rc;
}

int k_getenv(const char *name, char *buf, u32 size)
{
	return getenv_of(false, name, buf, size);
}
EXPORT_SYMBOL(k_getenv);

int k_getmemenv(const char *name, char *buf, u32 size)
{
	return getenv_of(true, name, buf, size);
}
EXPORT_SYMBOL(k_getmemenv);

void bsp_bootinfo_printf(const char *fmt, ...)
{
	char line[FERROX_BOOTINFO_LINE];
	unsigned long flags;
	va_list ap;

	if (!fmt)
		return;
	va_start(ap, fmt);
	// Formatted before taking the lock; vsnprintf truncates, so a line keeps at most
	// FERROX_BOOTINFO_LINE - 1 characters plus its terminator.
	vsnprintf(line, sizeof(line), fmt, ap);
	va_end(ap);
	spin_lock_irqsave(&board_lock, flags);
	// Lines past BOOT_LINES are counted but dropped.
	if (boot_count < BOOT_LINES)
		memcpy(boot_lines[boot_count], line, sizeof(line));
	boot_count++;
	spin_unlock_irqrestore(&board_lock, flags);
}
EXPORT_SYMBOL(bsp_bootinfo_printf);

/* ---- controls ---- */
void ferrox_reset(void)
{
	unsigned long flags;

	// Everything is cleared under one hold of the lock, so no access sees a half-reset board.
	// Register cells and boot lines are dropped by zeroing their counts, and cell() zeroes a
	// reused cell as it hands it out.
	spin_lock_irqsave(&board_lock, flags);
	reg_count = 0;
	fail_read_n = fail_write_n = 0;
	fail_read_code = fail_write_code = 0;
	chip_read = NULL;
	chip_write = NULL;
	memset(pci, 0, sizeof(pci));
	pci_count = 0;
	board_type = 0;
	memset(envs, 0, sizeof(envs));
	boot_count = 0;
	call_count = 0;
	// Scripts are cleared here as well, so a reset leaves no register scripted.
	script_reset();
	spin_unlock_irqrestore(&board_lock, flags);
}
EXPORT_SYMBOL(ferrox_reset);

void ferrox_reg_poke(u32 unit, u32 dev, u32 offset, u32 value)
{
	struct reg_cell *c;
	unsigned long flags;

	// A poke sets the register directly: it skips fault injection, width masking, model_write and
	// the log. It is silently dropped when the table is full.
	spin_lock_irqsave(&board_lock, flags);
	c = cell(unit, dev, offset, true);
	if (c)
		c->value = value;
	spin_unlock_irqrestore(&board_lock, flags);
}
EXPORT_SYMBOL(ferrox_reg_poke);

u32 ferrox_reg_peek(u32 unit, u32 dev, u32 offset)
{
	struct reg_cell *c;
	unsigned long flags;
	u32 v;

	spin_lock_irqsave(&board_lock, flags);
	// Reads the cell table only: a scripted register's script is not consulted and not advanced.
	c = cell(unit, dev, offset, false);
	v = c ? c->value : 0;
	spin_unlock_irqrestore(&board_lock, flags);
	return v;
}
EXPORT_SYMBOL(ferrox_reg_peek);

static void arm_fault(u32 *nth, int *code, u32 n, int c)
{
	unsigned long flags;

	// Arming replaces any countdown still pending; n = 0 disarms, and n = 1 fails the very next
	// access.
	spin_lock_irqsave(&board_lock, flags);
	*nth = n;
	*code = c;
	spin_unlock_irqrestore(&board_lock, flags);
}

void ferrox_fail_nth_read(u32 n, int code)
{
	arm_fault(&fail_read_n, &fail_read_code, n, code);
}
EXPORT_SYMBOL(ferrox_fail_nth_read);

void ferrox_fail_nth_write(u32 n, int code)
{
	arm_fault(&fail_write_n, &fail_write_code, n, code);
}
EXPORT_SYMBOL(ferrox_fail_nth_write);

void ferrox_i2c_attach(ferrox_chip_read_fn read, ferrox_chip_write_fn write)
{
	unsigned long flags;

	// Passing NULL for either callback makes every I2C call fail with FERROX_ERR_NODEV.
	spin_lock_irqsave(&board_lock, flags);
	chip_read = read;
	chip_write = write;
	spin_unlock_irqrestore(&board_lock, flags);
}
EXPORT_SYMBOL(ferrox_i2c_attach);

int ferrox_pci_add(u32 domain, u32 bus, u32 device, u32 function,
		   u32 vendor_id, u32 device_id)
{
	unsigned long flags;
	int index = -1;

	spin_lock_irqsave(&board_lock, flags);
	// Returns the new entry's index, or -1 once all 8 entries are in use; entries are never
	// removed except by ferrox_reset.
	if (pci_count < PCI_DEVS) {
		index = pci_count++;
		memset(&pci[index], 0, sizeof(pci[index]));
		pci[index].domain = domain;
		pci[index].bus = bus;
		pci[index].device = device;
		pci[index].function = function;
		pci[index].vendor_id = vendor_id;
		pci[index].device_id = device_id;
		// Vendor 0x1C3A with device 0x6409 seeds word 0 with 0x64091C3A.
		pci[index].config[0] = device_id << 16 | (vendor_id & 0xFFFF);
	}
	spin_unlock_irqrestore(&board_lock, flags);
	return index;
}
EXPORT_SYMBOL(ferrox_pci_add);

static struct pci_entry *pci_index(int index)
{
	// Rejects -1 from a failed ferrox_pci_add, so the setters that take its result do nothing.
	return index >= 0 && (u32)index < pci_count ? &pci[index] : NULL;
}

void ferrox_pci_fail_probes(int index, u32 failing)
{
	// This setter and the three after it change the entry without taking board_lock.
	struct pci_entry *p = pci_index(index);

	if (p)
		p->failing = failing;
}
EXPORT_SYMBOL(ferrox_pci_fail_probes);

void ferrox_pci_set_bar(int index, u64 base, u32 size)
{
	struct pci_entry *p = pci_index(index);

	if (p) {
		p->bar_base = base;
		p->bar_size = size;
	}
}
EXPORT_SYMBOL(ferrox_pci_set_bar);

void ferrox_pci_config_poke(int index, u32 reg, u32 value)
{
	struct pci_entry *p = pci_index(index);

	// The offset is not checked for alignment here; it is rounded down, so 0x0E pokes word 3.
	if (p && reg / 4 < PCI_WORDS)
		p->config[reg / 4] = value;
}
EXPORT_SYMBOL(ferrox_pci_config_poke);

u32 ferrox_pci_config_peek(int index, u32 reg)
{
	struct pci_entry *p = pci_index(index);

	return p && reg / 4 < PCI_WORDS ? p->config[reg / 4] : 0;
}
EXPORT_SYMBOL(ferrox_pci_config_peek);

void ferrox_set_board_type(u32 type)
{
	// Set without the lock; readers take it only to log.
	board_type = type;
}
EXPORT_SYMBOL(ferrox_set_board_type);

static void env_put(bool memory, const char *name, const char *value)
{
	struct env_var *e;
	unsigned long flags;

	if (!name)
		return;
	spin_lock_irqsave(&board_lock, flags);
	// A NULL value deletes the entry, failure code included, and never creates one. A value of 256
	// or more characters is not copied, but the entry is still created with an empty value and so
	// reads as absent.
	e = env_at(name, memory, value != NULL);
	if (e && !value)
		memset(e, 0, sizeof(*e));
	else if (e && strlen(value) < ENV_VALUE)
		memcpy(e->value, value, strlen(value) + 1);
	spin_unlock_irqrestore(&board_lock, flags);
}

void ferrox_env_set(const char *name, const char *value)
{
	env_put(false, name, value);
}
EXPORT_SYMBOL(ferrox_env_set);

void ferrox_memenv_set(const char *name, const char *value)
{
	env_put(true, name, value);
}
EXPORT_SYMBOL(ferrox_memenv_set);

void ferrox_env_fail(const char *name, int code)
{
	struct env_var *e;
	unsigned long flags;

	if (!name)
		return;
	spin_lock_irqsave(&board_lock, flags);
	// Failures can only be set in the boot environment. An entry created here has an empty value,
	// so setting code 0 afterwards makes it read as absent.
	e = env_at(name, false, true);
	if (e)
		e->fail = code;
	spin_unlock_irqrestore(&board_lock, flags);
}
EXPORT_SYMBOL(ferrox_env_fail);

u32 ferrox_bootinfo_count(void)
{
	return boot_count;
}
EXPORT_SYMBOL(ferrox_bootinfo_count);

const char *ferrox_bootinfo_at(u32 i)
{
	// Indexes past the stored lines, including lines counted after BOOT_LINES filled, get an empty
	// string.
	return i < boot_count && i < BOOT_LINES ? boot_lines[i] : "";
}
EXPORT_SYMBOL(ferrox_bootinfo_at);

u32 ferrox_call_count(void)
{
	return call_count;
}
EXPORT_SYMBOL(ferrox_call_count);

struct ferrox_call ferrox_call_at(u32 i)
{
	struct ferrox_call none = { 0 };

	// Returned by value; indexes past the recorded calls get an all-zero record.
	return i < call_count && i < FERROX_LOG_SIZE ? calls[i] : none;
}
EXPORT_SYMBOL(ferrox_call_at);

void ferrox_calls_clear(void)
{
	unsigned long flags;

	spin_lock_irqsave(&board_lock, flags);
	// Only the count is reset; the old records are overwritten by later calls.
	call_count = 0;
	spin_unlock_irqrestore(&board_lock, flags);
}
EXPORT_SYMBOL(ferrox_calls_clear);

#ifdef MODULE
/*
 * The board that a test tier's guest gives the module at load: its type,
 * the clock chip on PCI with its BAR in reserved RAM, the FPGA's
 * master/slave state registers and the environment ("name=value").
 */
static uint board_type_param;
// Read-only in sysfs; copied into board_type once by ferrox_init.
module_param_named(board_type, board_type_param, uint, 0444);
MODULE_PARM_DESC(board_type, "board type (iof_get_board_type)");
// Defaults used for any elements not given at load; when fewer than six are given, the rest keep
// these values.
static uint chip_pci[6] = { 1, 2, 0, 0, 0x1C3A, 0x6409 };
static int chip_pci_n;
module_param_array(chip_pci, uint, &chip_pci_n, 0444);
MODULE_PARM_DESC(chip_pci, "domain,bus,device,function,vendor,device of the clock chip");
static ulong chip_bar;
module_param(chip_bar, ulong, 0444);
static uint chip_bar_size;
module_param(chip_bar_size, uint, 0444);
// A size of 0 skips adding the PCI entry, so probes and BAR queries fail with FERROX_ERR_NODEV.
MODULE_PARM_DESC(chip_bar_size, "the chip's BAR 0 size; 0: no chip on PCI");
/* Also written at run time, through /sys/module/ferrox/parameters. */
static int fpga_state_set(const char *val, const struct kernel_param *kp)
{
	int v[3] = { 0 };
	// "%i" accepts decimal, 0x-hex and 0-octal: "0x3,1" gives n = 2 and pokes 0xC00 = 3 and 0xC01
	// = 1, leaving 0xC02 as it was.
	int n = sscanf(val, "%i,%i,%i", &v[0], &v[1], &v[2]);
	int i;

	if (n < 1)
		return -EINVAL;
	for (i = 0; i < n; i++)
		ferrox_reg_poke(IOF_UNIT_LOCAL, IOF_DEV_FPGA, 0xC00 + i, v[i]);
	return 0;
}

static int fpga_state_get(char *buf, const struct kernel_param *kp)
{
	// The first register is printed in hex, the other two as unsigned decimals.
	return sprintf(buf, "0x%x,%u,%u\n",
		       ferrox_reg_peek(IOF_UNIT_LOCAL, IOF_DEV_FPGA, 0xC00),
		       ferrox_reg_peek(IOF_UNIT_LOCAL, IOF_DEV_FPGA, 0xC01),
		       ferrox_reg_peek(IOF_UNIT_LOCAL, IOF_DEV_FPGA, 0xC02));
}

static const struct kernel_param_ops fpga_state_ops = {
	.set = fpga_state_set,
	.get = fpga_state_get,
};
module_param_cb(fpga_state, &fpga_state_ops, NULL, 0644);
MODULE_PARM_DESC(fpga_state, "FPGA registers 0xC00, 0xC01, 0xC02 of the local board");
static char *env[8];
static int env_n;
// Up to 8 boot-environment and 4 memory-environment items, each "name=value".
module_param_array(env, charp, &env_n, 0444);
static char *memenv[4];
static int memenv_n;
module_param_array(memenv, charp, &memenv_n, 0444);

static void env_param(bool memory, char *item)
{
	// Items without '=' are ignored; only the first '=' splits, so "a=b=c" sets a to "b=c".
	char *eq = strchr(item, '=');

	if (!eq)
		return;
	*eq = '\0';
	env_put(memory, item, eq + 1);
	*eq = '=';
}

static int __init ferrox_init(void)
{
	int i;

	// Runs on freshly zeroed tables, so there is no need to call ferrox_reset first and
	// ferrox_pci_add cannot fail here.
	board_type = board_type_param;
	if (chip_bar_size) {
		i = ferrox_pci_add(chip_pci[0], chip_pci[1], chip_pci[2],
				   chip_pci[3], chip_pci[4], chip_pci[5]);
		ferrox_pci_set_bar(i, chip_bar, chip_bar_size);
	}
	// The environment is loaded after the PCI entry; a later item with the same name overwrites an
	// earlier one.
	for (i = 0; i < env_n; i++)
		env_param(false, env[i]);
	for (i = 0; i < memenv_n; i++)
		env_param(true, memenv[i]);
	return 0;
}
module_init(ferrox_init);

static void __exit ferrox_exit(void)
{
}
module_exit(ferrox_exit);
#endif

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Board I/O, environment and boot record (stand-in)");

/* ---- scripted registers and the krb21 chassis FPGA ---- */
struct reg_script {
	u32 unit, dev, offset;
	u32 values[FERROX_SCRIPT_VALUES];
	// count 0 marks a free slot; next stops at the last value, so the last value keeps being
	// answered.
	u32 count, next;	/* values, the next one answered */
	u32 fail_n;		/* reads until the failing one, 0 none */
	int fail_code;
};

static struct reg_script scripts[FERROX_SCRIPTS];

/* Lock held. */
static struct reg_script *script_at(u32 unit, u32 dev, u32 offset, bool create)
{
	struct reg_script *free_slot = NULL;
	u32 i;

	// Returns the matching script, or with create set the first free slot.
	for (i = 0; i < FERROX_SCRIPTS; i++) {
		struct reg_script *sc = &scripts[i];

		if (sc->count && sc->unit == unit && sc->dev == dev &&
		    sc->offset == offset)
			return sc;
		if (!sc->count && !free_slot)
			free_slot = sc;
	}
	return create ? free_slot : NULL;
}

static bool script_read(u32 unit, u32 dev, u32 offset, u32 *value, int *rc)
{
	struct reg_script *sc = script_at(unit, dev, offset, false);

	if (!sc)
		return false;
	*rc = take_fault(&sc->fail_n, &sc->fail_code);
	if (*rc)
		return true;
	*value = sc->values[sc->next];
	if (sc->next + 1 < sc->count)
		sc->next++;
	return true;
}

/* The 1588 block of the krb21 chassis FPGA answers on its reverse
 * register what was written there with the two bytes swapped. */
static u32 model_write(u32 unit, u32 dev, u32 offset, u32 value)
{
	// Swaps the two low bytes and keeps the upper half: writing 0x1234ABCD stores 0x1234CDAB, and
	// a later read returns that. ferrox_reg_poke bypasses this.
	if (unit == FERROX_KRB21_UNIT && dev == IOF_DEV_FPGA &&
	    offset == FERROX_FPGA1588_REVERSE)
		return (value & 0xFFFF0000) | (value & 0xFF) << 8 |
		       (value >> 8 & 0xFF);
	return value;
}

static void script_reset(void)
{
	// Called from ferrox_reset with the lock already held.
	memset(scripts, 0, sizeof(scripts));
}

int ferrox_reg_script(u32 unit, u32 dev, u32 offset, const u32 *values,
		      u32 count)
{
	struct reg_script *sc;
	unsigned long flags;
	int rc = 0;

	// At most FERROX_SCRIPT_VALUES values; count 0 means remove the script.
	if (count > FERROX_SCRIPT_VALUES || (count && !values))
		return FERROX_ERR_ARG;
	spin_lock_irqsave(&board_lock, flags);
	// Removing never creates a slot, so removing an unscripted register returns 0.
	sc = script_at(unit, dev, offset, count != 0);
	if (sc) {
		// Replacing a script restarts it at its first value and clears any failure armed on it.
		memset(sc, 0, sizeof(*sc));
		if (count) {
			sc->unit = unit;
			sc->dev = dev;
			sc->offset = offset;
			memcpy(sc->values, values, count * sizeof(*values));
			sc->count = count;
		}
	} else if (count) {
		rc = FERROX_ERR_FULL;
	}
	spin_unlock_irqrestore(&board_lock, flags);
	return rc;
}
EXPORT_SYMBOL(ferrox_reg_script);

int ferrox_reg_script_fail(u32 unit, u32 dev, u32 offset, u32 n, int code)
{
	struct reg_script *sc;
	unsigned long flags;

	spin_lock_irqsave(&board_lock, flags);
	// A failure can only be armed on an existing script; otherwise the call returns
	// FERROX_ERR_NODEV.
	sc = script_at(unit, dev, offset, false);
	if (sc) {
		sc->fail_n = n;
		sc->fail_code = code;
	}
	spin_unlock_irqrestore(&board_lock, flags);
	return sc ? 0 : FERROX_ERR_NODEV;
}
EXPORT_SYMBOL(ferrox_reg_script_fail);
