/*
 * calvane: the clock chip's access module.  Every function returns 0 for
 * success and a nonzero code otherwise.
 *
 * This stand-in models the chip's register space as a flat byte map (every
 * byte reads 0 until written), with per-address behaviours, an access log
 * and fault injection, controlled through the calvane_model_* functions.
 */
#ifndef CALVANE_H
#define CALVANE_H

#include <linux/types.h>

/* ---- the access functions ---- */
u32 clk_api_reg_read(u32 chip, u32 addr, u32 *value);
u32 clk_api_reg_write(u32 chip, u32 addr, u32 value);
/* `words` 32-bit words at addr, addr + 4, ...; `mode` is the burst mode
 * word (0: plain incrementing burst). */
u32 clk_api_mem_burst_read(u32 chip, u32 mode, u32 addr, u32 *buf, u32 words);
u32 clk_api_mem_burst_write(u32 chip, u32 mode, u32 addr, const u32 *buf,
			    u32 words);

/* Codes of the model's own failures. */
#define CALVANE_ERR_CHIP	0x10000	/* chip other than 0 */
#define CALVANE_ERR_ADDR	0x20000	/* outside the modelled space */
#define CALVANE_ERR_ARG		0x40000	/* null buffer or unaligned address */
#define CALVANE_SPACE		0x1000000u	/* bytes modelled */

/* ---- the model's controls ---- */
void calvane_model_reset(void);	/* empty space, no behaviours, no log */

/* A start from the chip's reset values: a reset as above, then each word
 * stored (not logged), so that read-modify-writes start where the chip
 * does.  The words come from the caller (the register database's
 * defaults). */
struct calvane_word {
	u32 addr;
	u32 value;
};
void calvane_model_start_from(const struct calvane_word *words, u32 count);

/* Test access: not logged, no behaviours, no faults. */
u32 calvane_model_peek32(u32 addr);
void calvane_model_poke32(u32 addr, u32 value);

enum calvane_behaviour {
	CALVANE_PLAIN,		/* stores what is written */
	CALVANE_W1C,		/* a written 1 clears that bit */
	CALVANE_READ_ONLY,	/* writes are dropped */
	CALVANE_CHANGES,	/* after `reads` reads it holds `later` */
	CALVANE_SELF_CLEAR,	/* a nonzero write is cleared by the chip on
				 * the `reads`-th read after it (that read
				 * gives 0); `reads` 0: never cleared */
};
/* For the 32-bit word at addr; at most 64 addresses. */
int calvane_model_set_behaviour(u32 addr, enum calvane_behaviour kind,
				u32 reads, u32 later);

/* Faults: the n-th access from now (1 the next) fails once; every access
 * touching [first, last] fails until cleared.  A failed access changes
 * nothing and leaves the caller's buffer alone. */
void calvane_model_fail_nth(u32 n, u32 code);
void calvane_model_fail_range(u32 first, u32 last, u32 code);
void calvane_model_clear_faults(void);

/* The access log: one entry per call of an access function. */
struct calvane_access {
	u32 addr;
	u32 width;	/* bytes: 4; a failed burst, 4 x words */
	u32 write;	/* 0 read, 1 write */
	u32 burst;	/* a burst logs each of its words */
	u32 value;	/* the word read or written */
	u32 result;
	u64 ns;		/* clock at the access (the virtual clock on the host) */
};
#define CALVANE_LOG_SIZE 8192	/* entries kept; later ones are counted */
u32 calvane_model_log_count(void);
struct calvane_access calvane_model_log_at(u32 i);
void calvane_model_log_clear(void);
void calvane_model_log_enable(bool on);	/* on after a reset */

/*
 * The APB bridge to the SerDes block: writing the control word (bits 0-15
 * the APB address, bit 31 write) runs the transfer between the data
 * register and the block at once; the status shows busy (bit 4) for the
 * reads set with calvane_model_apb_busy, then done (bit 0) once a
 * transfer has run.
 */
#define CALVANE_APB_CONTROL	0x20090u
#define CALVANE_APB_DATA	0x20094u
#define CALVANE_APB_STATUS	0x20098u
#define CALVANE_APB_BUSY	0x10u
#define CALVANE_APB_DONE	0x01u
void calvane_model_apb_busy(u32 reads);	/* the next `reads` status reads */
void calvane_model_apb_never_done(bool never);
u32 calvane_model_apb_peek(u32 apb_addr);
void calvane_model_apb_poke(u32 apb_addr, u32 value);

/*
 * SSPI peer: the chip's framed serial access, for the clock driver's SPI
 * slots.  A write frame is {opcode 2 or 0x82, n, address, n words, CRC};
 * a read command {opcode 1 or 0x81, n, address, CRC}, answered with
 * (n + 2) x 4 bytes: 2 unused, the n words, a 16-bit status, 4 unused.
 * Multi-byte fields are sent most significant byte first; the CRC is
 * CRC-32/BZIP2.  A bad opcode, count, length or CRC is refused
 * (CALVANE_ERR_ARG) and changes nothing.  Opcodes 0x81 and 0x82 reach the
 * configuration space, a store of its own.
 */
int calvane_sspi_init(u32 bus);
int calvane_sspi_write(u32 chip, const u8 *frame, u32 len);
int calvane_sspi_read(u32 chip, const u8 *cmd, u32 cmd_len, u8 *resp,
		      u32 resp_len);
void calvane_model_sspi_status(u16 status);	/* sent with every answer */
#define CALVANE_SSPI_FRAMES	64
#define CALVANE_SSPI_FRAME_MAX	80
struct calvane_sspi_frame {
	u32 kind;	/* 0 write frame, 1 read command */
	u32 len;
	u8 bytes[CALVANE_SSPI_FRAME_MAX];
};
u32 calvane_model_sspi_frame_count(void);
struct calvane_sspi_frame calvane_model_sspi_frame_at(u32 i);
u32 calvane_model_cfg_peek(u32 addr);
void calvane_model_cfg_poke(u32 addr, u32 value);

/*
 * The PTP coprocessor behind its host-port mailbox.  Writing 1 to the
 * doorbell records the command (opcode, count, parameter words) and starts
 * it; the status word then reads 1 until the `reads`-th status read, which
 * reads 2 and puts the scripted return value into the return word (reads
 * 0: it never answers).  Version, running word and run counter read as
 * set here, whatever the host writes; after a reset the coprocessor runs
 * (version 0x20240101, running word 0x55AA, counter 1) and answers on the
 * first status read with 0.
 */
#define CALVANE_ZSP_RUNNING	0x4F0000u
#define CALVANE_ZSP_COUNTER	0x4F0004u
#define CALVANE_ZSP_VERSION	0x4F0200u
#define CALVANE_ZSP_STATUS	0x4F0220u
#define CALVANE_ZSP_OPCODE	0x4F0224u
#define CALVANE_ZSP_COUNT	0x4F0228u
#define CALVANE_ZSP_RETURN	0x4F022Cu
#define CALVANE_ZSP_PARAM	0x4F0240u
#define CALVANE_ZSP_PARAMS	8	/* parameter words recorded a command */
#define CALVANE_ZSP_CMDS	32	/* commands recorded */
struct calvane_zsp_cmd {
	u32 opcode;
	u32 count;
	u32 param[CALVANE_ZSP_PARAMS];
};
void calvane_model_zsp_state(u32 version, u32 running, u32 counter);
void calvane_model_zsp_answer(u32 reads, u32 return_value);
u32 calvane_model_zsp_cmd_count(void);
struct calvane_zsp_cmd calvane_model_zsp_cmd_at(u32 i);

/*
 * A good chip on the management path, as the clock driver's pre-adaptation
 * finds it: 0x10C holds the chip's identification, 0x110 a nonzero
 * version, the scratch register 0x5880 keeps what is written, the die id
 * at 0x508 is ready (bit 0 of 0x50C) on the n-th status read after the
 * command 0x44 at 0x504, and SCPLL0 shows lock in bit 0 of 0xBA8 (register
 * space) and 0x140 (configuration space) as scripted, one script for both.
 * On at module load and after calvane_model_good_chip(); off after a
 * reset.  The words are stored as written and can be poked over.
 */
#define CALVANE_CHIP_ID_REG	0x10Cu
#define CALVANE_CHIP_VERSION_REG 0x110u
#define CALVANE_SCRATCH_REG	0x5880u
#define CALVANE_DIE_ID_CMD	0x504u
#define CALVANE_DIE_ID_REG	0x508u
#define CALVANE_DIE_ID_STATUS	0x50Cu
#define CALVANE_SCPLL0_LOCK	0xBA8u
#define CALVANE_SCPLL0_LOCK_CFG	0x140u
#define CALVANE_CHIP_ID		0x64091C3Au	/* chip id << 16 | vendor id */
#define CALVANE_CHIP_VERSION	0x00010000u
#define CALVANE_DIE_ID_V2	0x1C6A5400u	/* bits 9-10: version 2 */
/* Die id ready on status read 1, SCPLL0 always locked. */
void calvane_model_good_chip(void);
/* The die id and the status read (from the last command) that first shows
 * it ready; 0: never ready. */
void calvane_model_die_id(u32 die_id, u32 ready_read);
/* Lock status read i (from now) shows bit i of pattern while i < scripted
 * (at most 32), then `then`. */
void calvane_model_scpll0_lock(u32 pattern, u32 scripted, u32 then);
u32 calvane_model_scpll0_lock_reads(void);	/* since the last script */
u32 calvane_model_die_status_reads(void);	/* since the last command */

/* Module start: the model answers on the board's I2C path. */
int calvane_init(void);


/*
 * ---- the chip API of the clock driver's init sequence ----
 * Each call is recorded (function, its words, its result) in one ordered
 * log, the big records are copied, and every call can be made to fail.
 * A good chip by default: every call succeeds, the access type reads back
 * what was set (0 after a reset), the PLL lock words say locked (ids 4-7
 * answer 0, the others 1), the ECC words are 0, the self-test answers a
 * frequency per type, and 0x20080 reads the link state of the address
 * last written to 0x20084.
 */
struct clk_api_version {	/* {chip, text buffer, its size, 0} */
	u32 chip;
	char *text;
	u32 size;
	u32 rsv;
};
struct clk_api_fun_req {
	u32 chip;
	u32 rsv;
	u32 type;
};
struct clk_api_fun_data {
	u32 select;
	u32 value;
};
struct clk_api_bist_req {
	u32 rsv;
	u32 type;
};
struct clk_api_bist_result {
	u32 window;	/* 1000 */
	u32 freq;	/* out: the measured frequency */
	u32 rsv;
};
struct clk_api_pll_req {
	u32 chip;
	u32 pll;
};
struct clk_api_zsp_req {
	u32 chip;
	u32 zsp;
};
struct clk_api_zsp_image {
	const u8 *imem;
	u32 imem_size;
	const u8 *dmem;
	u32 dmem_size;
};
struct clk_api_ecc {
	u32 imem;
	u32 dmem;
};
struct clk_api_rst_req {
	u32 chip;
	u32 module;
};
struct clk_api_io_row {
	u32 io;
	u32 func;
	u32 option;
};
#define CALVANE_SOFT_INIT_SIZE	160
#define CALVANE_MAC_HEAD_SIZE	24
#define CALVANE_PHASE1_SIZE	568
#define CALVANE_PHASE1_RESULT	40
#define CALVANE_IO_ROWS		35

u32 clk_api_soft_init(u32 chip, const void *record);
u32 mac_api_set_pre_data(const void *head, const void *pre_data);
u32 clk_api_access_type_set(u32 chip, u32 type);
u32 clk_api_access_type_get(u32 chip, u32 *type);
u32 clk_api_pcie_swap(u32 chip);
u32 clk_api_check_pcie_rw(u32 chip);
u32 clk_api_cdk_version_get(struct clk_api_version *record, char **text);
u32 clk_api_init_chip_phase1(u32 chip, const void *record, void *result);
u32 clk_api_chip_fun_cfg(const struct clk_api_fun_req *req,
			 const struct clk_api_fun_data *data);
u32 clk_api_chip_clock_bist_result_get(const struct clk_api_bist_req *req,
				       struct clk_api_bist_result *result);
u32 clk_api_chip_pll_status_check(const struct clk_api_pll_req *req,
				  u32 *lock);
u32 clk_api_zsp_init(const struct clk_api_zsp_req *req,
		     const struct clk_api_zsp_image *image);
u32 clk_api_zsp_ram_ecc_check(const struct clk_api_zsp_req *req,
			      struct clk_api_ecc *ecc);
u32 clk_api_clk_in_mux_init(const u32 *chip, void *result);	/* 8 bytes */
u32 clk_api_chip_rst_ncfg_cfg(const struct clk_api_rst_req *req, u32 data);
u32 clk_api_chip_io_mux_cfg(const u32 *chip,
			    const struct clk_api_io_row *table);	/* 35 rows */
u32 clk_api_temperature_get(u32 chip, u32 zero, s32 *value);

#define CALVANE_LTSSM_ADDR	0x20084u
#define CALVANE_LTSSM_DATA	0x20080u
/* The link state the model answers for a link-state address. */
#define CALVANE_LTSSM_STATE(addr)	(0x11000000u | ((addr) & 0xFFFFu))
#define CALVANE_VERSION_TEXT	"CDK 1.0.0 (chip model)"

enum calvane_api {
	CALVANE_API_SOFT_INIT,		/* a: chip */
	CALVANE_API_MAC_PRE_DATA,	/* a: chip of the head, first pre-data word */
	CALVANE_API_ACCESS_SET,		/* a: chip, type */
	CALVANE_API_ACCESS_GET,		/* a: chip, type answered */
	CALVANE_API_PCIE_SWAP,		/* a: chip */
	CALVANE_API_PCIE_CHECK,		/* a: chip */
	CALVANE_API_CDK_VERSION,	/* a: chip, buffer size */
	CALVANE_API_PHASE1,		/* a: chip */
	CALVANE_API_FUN_CFG,		/* a: chip, type, select, value */
	CALVANE_API_BIST,		/* a: window, type, frequency answered */
	CALVANE_API_PLL_STATUS,		/* a: chip, id, lock word answered */
	CALVANE_API_ZSP_INIT,		/* a: chip, DSP, imem size, dmem size */
	CALVANE_API_ZSP_ECC,		/* a: chip, DSP, imem, dmem answered */
	CALVANE_API_IN_MUX,		/* a: chip */
	CALVANE_API_RST_NCFG,		/* a: chip, module, data */
	CALVANE_API_IO_MUX,		/* a: chip */
	CALVANE_API_TEMPERATURE,	/* a: chip, second word */
	CALVANE_API_COUNT,
};
#define CALVANE_API_ANY	0xFFFFFFFFu	/* every key */
struct calvane_api_call {
	u32 fn;		/* enum calvane_api */
	u32 a[4];
	u32 result;
};
#define CALVANE_API_LOG_SIZE	512
u32 calvane_model_api_count(void);
struct calvane_api_call calvane_model_api_at(u32 i);
void calvane_model_api_clear(void);	/* the log only */
/* Calls of fn whose key (a[1]: type, id, module or DSP; a[0] for calls
 * without one) equals key, or any key, fail with code until a reset;
 * at most 16 rules.  A function configuration also matches the key of
 * its type and select. */
#define CALVANE_FUN_KEY(type, select)	(0x80000000u | (type) << 8 | (select))
void calvane_model_api_fail(enum calvane_api fn, u32 key, u32 code);
/* Self-test frequency per type, PLL lock word per id, ECC words, the
 * temperature (45 after a reset). */
void calvane_model_bist_freq(u32 type, u32 freq);
void calvane_model_pll_lock(u32 id, u32 lock);
void calvane_model_zsp_ecc(u32 imem, u32 dmem);
void calvane_model_temperature(s32 value);
/* Copies of the last records handed over (zero before any). */
void calvane_model_soft_init_record(u8 out[CALVANE_SOFT_INIT_SIZE]);
void calvane_model_mac_head(u8 out[CALVANE_MAC_HEAD_SIZE]);
void calvane_model_phase1_record(u8 out[CALVANE_PHASE1_SIZE]);
void calvane_model_io_table(struct clk_api_io_row out[CALVANE_IO_ROWS]);
/* The bytes of DSP n's last loaded images: checksum (sum of bytes). */
u32 calvane_model_zsp_image_sum(u32 zsp, bool dmem);

#endif
