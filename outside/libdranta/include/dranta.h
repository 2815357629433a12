/* The board library: boot environment, memory environment, register access
 * by device type, board type, kernel command-line items and the BIOS
 * security log.
 *
 * Every call returns 0 on success unless said otherwise; names and values
 * are zero-terminated.  Values hold at most DRANTA_VALUE_MAX characters, so
 * a 256-byte buffer always takes one.  A set changes the working
 * environment; only a save makes it the one the next start sees. */
#ifndef DRANTA_H
#define DRANTA_H

#ifdef __cplusplus
extern "C" {
#endif

#define DRANTA_API __attribute__((visibility("default")))

#define DRANTA_VALUE_MAX 255

/* Device types of the register calls. */
#define DRANTA_DEV_CPLD 0u
#define DRANTA_DEV_FPGA 1u
#define DRANTA_DEV_PHYS 2u

/* 0 with the value in buf (at most DRANTA_VALUE_MAX + 1 bytes written);
 * non-zero when the variable does not exist. */
DRANTA_API int bsp_getenv(const char *name, char *buf);
/* The same; non-zero (and an empty buf) when the value does not fit size. */
DRANTA_API int bsp_getenv_s(const char *name, char *buf, unsigned int size);
DRANTA_API int bsp_setenv(const char *name, const char *value);
/* value must be terminated within size bytes. */
DRANTA_API int bsp_setenv_s(const char *name, const char *value, unsigned int size);
DRANTA_API int bsp_clrenv(const char *name);
DRANTA_API int bsp_saveenv(void);

DRANTA_API int bsp_setmemenv(const char *name, const char *value);
DRANTA_API int bsp_savememenv(void);

/* Device index 0 only.  16-bit access: CPLD and FPGA, even offsets;
 * 32-bit access: FPGA (offsets a multiple of 4) and physical addresses. */
DRANTA_API int bsp_reg16_read(unsigned int dev_type, unsigned int dev_id, unsigned int reg,
                              unsigned short *value);
DRANTA_API int bsp_reg16_write(unsigned int dev_type, unsigned int dev_id, unsigned int reg,
                               unsigned short value);
DRANTA_API int bsp_reg32_read(unsigned int dev_type, unsigned int dev_id, unsigned int reg,
                              unsigned int *value);
DRANTA_API int bsp_reg32_write(unsigned int dev_type, unsigned int dev_id, unsigned int reg,
                               unsigned int value);

/* The board type id, 0 when none is known. */
DRANTA_API int bsp_get_board_type(void);
/* Non-zero for a board of that family. */
DRANTA_API int bsp_get_board_type_is_ta_lpu(void);
DRANTA_API int bsp_get_board_type_is_tb_lpu(void);

/* 0 when key is on the kernel command line, its value (empty for a bare
 * key) in buf; non-zero when missing or when the value does not fit. */
DRANTA_API int bsp_get_cmdline_item(const char *key, char *buf, unsigned int size);

/* 0 when text was added to the security log. */
DRANTA_API int nb_record_bios_seclog(const char *text);

#ifdef __cplusplus
}
#endif

#endif
