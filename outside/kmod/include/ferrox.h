/*
 * ferrox: the board I/O module.  Logic-device registers per (unit, logic
 * device), I2C, PCI configuration space and BARs, the board type, and the
 * boot environment with the boot record.  Every function returns 0 for
 * success and a nonzero code otherwise.
 *
 * This stand-in keeps the register files, PCI answers, environment and
 * boot record as tables that tests fill and read through the ferrox_*
 * controls, logs every call with a stamp of the monotonic clock (the
 * virtual clock on the host), and passes I2C transfers of the clock chip's
 * address to the access function attached to it (calvane's model).
 */
#ifndef FERROX_H
#define FERROX_H

#include <linux/types.h>

#define IOF_UNIT_LOCAL		0xFFFFFFFFu
#define IOF_DEV_FPGA		1u
#define IOF_DEV_CPLD		2u

int iof_reg8_read(u32 unit, u32 dev, u32 offset, u8 *value);
int iof_reg16_read(u32 unit, u32 dev, u32 offset, u16 *value);
int iof_reg32_read(u32 unit, u32 dev, u32 offset, u32 *value);
int iof_reg8_write(u32 unit, u32 dev, u32 offset, u8 value);
int iof_reg16_write(u32 unit, u32 dev, u32 offset, u16 value);
int iof_reg32_write(u32 unit, u32 dev, u32 offset, u32 value);

/* `option` points to a zeroed 16-byte option area. */
int iof_i2c_read_ex(u32 bus, u32 addr, u32 reg, u8 *buf, u32 len,
		    void *option);
int iof_i2c_write_ex(u32 bus, u32 addr, u32 reg, const u8 *buf, u32 len,
		     void *option);
int iof_i2c_read(u32 bus, u32 addr, u32 reg, u8 *buf, u32 len);
int iof_i2c_write(u32 bus, u32 addr, u32 reg, const u8 *buf, u32 len);

/* address: domain << 16 | device << 3 | function (no bus). */
int iof_pci_device_probe(u32 vendor, u32 device, u32 address);
/* address: domain << 16 | bus << 8 | device << 3 | function. */
int iof_pci_device_get_bar(u32 address, u32 bar, u64 *base, u32 *size);
/* dombus: domain << 8 | bus. */
int iof_pci_config_read(u32 dombus, u32 dev, u32 fn, u32 reg, u32 *value);
int iof_pci_config_write(u32 dombus, u32 dev, u32 fn, u32 reg, u32 value);

u32 iof_get_board_type(void);

/* Boot environment: the value, terminated, in buf of `size` bytes. */
int k_getenv(const char *name, char *buf, u32 size);
int k_getmemenv(const char *name, char *buf, u32 size);
/* One line of the boot record. */
void bsp_bootinfo_printf(const char *fmt, ...)
	__attribute__((format(printf, 1, 2)));

/* Codes of the stand-in's own failures. */
#define FERROX_ERR_ARG		0x1001	/* null pointer, bad length */
#define FERROX_ERR_NODEV	0x1002	/* nothing answers at that address */
#define FERROX_ERR_FULL		0x1003	/* a table of the stand-in is full */
#define FERROX_ERR_NOENV	0x1004	/* no such variable */
#define FERROX_ERR_RANGE	0x1005	/* the value does not fit the buffer */

/* ---- controls ---- */
void ferrox_reset(void);	/* empty tables, no faults, board type 0 */

/* Register files: every register reads 0 until written.  Widths share
 * one 32-bit cell per offset; narrower accesses see its low bits. */
void ferrox_reg_poke(u32 unit, u32 dev, u32 offset, u32 value);
u32 ferrox_reg_peek(u32 unit, u32 dev, u32 offset);
/* The n-th register access of that direction from now (1 the next) fails
 * once with `code` and changes nothing. */
void ferrox_fail_nth_read(u32 n, int code);
void ferrox_fail_nth_write(u32 n, int code);

/* I2C: transfers of 4 bytes to (bus, addr) go to this pair (chip 0);
 * null detaches. */
typedef u32 (*ferrox_chip_read_fn)(u32 chip, u32 reg, u32 *value);
typedef u32 (*ferrox_chip_write_fn)(u32 chip, u32 reg, u32 value);
#define FERROX_CHIP_I2C_BUS	0x1Du
#define FERROX_CHIP_I2C_ADDR	0x70u
void ferrox_i2c_attach(ferrox_chip_read_fn read, ferrox_chip_write_fn write);

/* PCI: a device answers probes of its vendor and device id at its own
 * (domain, device, function), except its first `failing` probes; its BAR 0
 * and configuration words are its own.  Returns the device's index or -1. */
int ferrox_pci_add(u32 domain, u32 bus, u32 device, u32 function,
		   u32 vendor_id, u32 device_id);
void ferrox_pci_fail_probes(int index, u32 failing);
void ferrox_pci_set_bar(int index, u64 base, u32 size);
void ferrox_pci_config_poke(int index, u32 reg, u32 value);
u32 ferrox_pci_config_peek(int index, u32 reg);

void ferrox_set_board_type(u32 type);

/* Environment: a null value removes the variable; a variable set to fail
 * makes its reads return `code`. */
void ferrox_env_set(const char *name, const char *value);
void ferrox_memenv_set(const char *name, const char *value);
void ferrox_env_fail(const char *name, int code);

/* The boot record, one line per call. */
#define FERROX_BOOTINFO_LINE	1024
u32 ferrox_bootinfo_count(void);
const char *ferrox_bootinfo_at(u32 i);

/* The call log. */
enum ferrox_op {
	FERROX_REG_READ,	/* a: unit, dev, offset, width (bytes), value */
	FERROX_REG_WRITE,
	FERROX_I2C_READ,	/* a: bus, addr, reg, len, first word */
	FERROX_I2C_WRITE,
	FERROX_PCI_PROBE,	/* a: vendor, device, address */
	FERROX_PCI_BAR,		/* a: address, bar, size */
	FERROX_PCI_CFG_READ,	/* a: dombus, dev, fn, reg, value */
	FERROX_PCI_CFG_WRITE,
	FERROX_BOARD_TYPE,
};
struct ferrox_call {
	enum ferrox_op op;
	u32 a[5];
	int result;
	u64 ns;		/* monotonic clock at the call */
};
#define FERROX_LOG_SIZE 1024	/* calls kept; later ones are counted */
u32 ferrox_call_count(void);
struct ferrox_call ferrox_call_at(u32 i);
void ferrox_calls_clear(void);

/* ---- scripted registers ---- */
/*
 * Reads of one register answer `values` in turn, the last one from then
 * on, whatever is written to it (the FPGA's master/slave state registers
 * 0xC00-0xC02, a presence register); count 0 ends the script.  The n-th
 * read of it from now (1 the next) fails once with `code` and takes no
 * value.  At most FERROX_SCRIPTS registers of FERROX_SCRIPT_VALUES values.
 */
#define FERROX_SCRIPTS		8
#define FERROX_SCRIPT_VALUES	64
int ferrox_reg_script(u32 unit, u32 dev, u32 offset, const u32 *values,
		      u32 count);
int ferrox_reg_script_fail(u32 unit, u32 dev, u32 offset, u32 n, int code);

/* The krb21 chassis FPGA, unit 1: its 1588 block's reverse register holds
 * what is written there with its low two bytes swapped (0x55AA reads back
 * 0xAA55). */
#define FERROX_KRB21_UNIT	1u
#define FERROX_FPGA1588_REVERSE	0x100Eu

#endif
