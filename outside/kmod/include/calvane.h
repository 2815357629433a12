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

#endif
