/* Secure-boot provisioning: the key material handed to the SoC's secure-boot
 * register window, and the process-info record kept in two flash copies
 * that the secure-boot firmware fills with its results. */
#ifndef VARDA_SBPROV_H
#define VARDA_SBPROV_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

#define DC_SB_PROC_MAGIC        0x942B0250u
#define DC_SB_PROC_INFO_LEN     2080u
#define DC_SB_ACTIVE_MAGIC      0x11223344u
#define DC_SB_ACTIVE_LEN        8u
#define DC_SB_KEY_LEN           768u
#define DC_SB_RESULT_LEN        256u
#define DC_SB_CRTM_LEN          224u

/* Commands of dc_sec_boot_ate_entry. */
#define DC_SB_CMD_CONFIG        0u
#define DC_SB_CMD_ENABLE        1u
#define DC_SB_CMD_INFO          2u
#define DC_SB_CMD_RESULT        3u
#define DC_SB_CMD_GET_ACTIVE    4u
#define DC_SB_CMD_SET_ACTIVE    5u

/* Smallest `out` that holds the whole output of command 2, per info mode
 * (with the terminator): mode 0 the two header lines with a CRTM text of at
 * most 223 characters and the 74- and 592-character dumps; mode 1 one dump;
 * mode 2 one dump and the closing line. */
#define DC_SB_INFO_OUT_MODE0    950u
#define DC_SB_INFO_OUT_MODE1    593u
#define DC_SB_INFO_OUT_MODE2    618u

#define DC_SB_OK                0
#define DC_SB_NULL              ((int)0x80000000u)
#define DC_SB_READ_FAILED       ((int)0x80000001u)
#define DC_SB_WRITE_FAILED      ((int)0x80000002u)
#define DC_SB_BAD_MAGIC         ((int)0x80000003u)
#define DC_SB_COPIES_DIFFER     ((int)0x80000004u)
#define DC_SB_BAD_CONFIG        ((int)0x80000012u)
#define DC_SB_NOT_CONFIGURED    ((int)0x80000013u)
#define DC_SB_BAD_WINDOW        ((int)0x80000015u)
#define DC_SB_BAD_MODE          ((int)0x80000016u)
#define DC_SB_CHECK_FAILED      ((int)0x80000017u)

typedef int (*dc_sb_read_fn)(uint32_t addr, uint32_t len, void *buf);
typedef int (*dc_sb_write_fn)(uint32_t addr, uint32_t len, const void *buf);

/* Where one copy lives and how it is read and written (0 on success). */
typedef struct sb_copy_cfg {
    uint32_t addr;
    uint32_t reserved;
    dc_sb_read_fn read;
    dc_sb_write_fn write;
} sb_copy_cfg;

/* Command 0's configuration: each copy holds the record at its address and
 * the 8-byte active-state record right after it.  Keep the two copies in
 * different erase blocks, so that one power cut cannot damage both. */
typedef struct sb_block_cfg {
    uint32_t word0;
    uint32_t word1;
    sb_copy_cfg copy[2];
} sb_block_cfg;

VARDA_API extern uint32_t g_sb_dbg_switch;

/* arg: command 0 the sb_block_cfg, command 1 the 768 bytes of key material,
 * command 2 the info mode and command 5 the state as a number.  result:
 * 256 bytes for the outcome line.  out: command 2 the dump text, command 4
 * a uint32_t for the active state. */
VARDA_API int dc_sec_boot_ate_entry(uint32_t cmd, void *arg, char *result, void *out);
VARDA_API int dc_cpu_is_real_sec_boot(void);

VARDA_END_DECLS

#endif
