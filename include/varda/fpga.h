/* FPGA class: loads up to three FPGAs (0-2) through callbacks that the
 * board code supplies; the class fixes their order and checks the result.
 * A ready-made set serves boards built around the zq5103 SoC. */
#ifndef VARDA_FPGA_H
#define VARDA_FPGA_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

#define DC_FPGA_NUM 3u

/* Loading callbacks, each taking the FPGA index first.  pre_load and
 * post_load are optional, the other five mandatory. */
typedef struct dc_fpga_ops {
    /* Called with len 0; its result goes to post_load. */
    int (*pre_load)(uint32_t index, const void *image, uint32_t len, uint32_t arg);
    int (*load)(uint32_t index, const void *image, uint32_t len, uint32_t arg); /* 0: loaded */
    int (*post_load)(uint32_t index, int pre_load_result);
    int (*clear)(uint32_t index);         /* 0: cleared */
    int (*is_load)(uint32_t index);       /* non-zero: the FPGA reports itself loaded */
    int (*reg_check)(uint32_t index);     /* 0: the loaded FPGA answers correctly */
    int (*is_need_clear)(uint32_t index); /* non-zero: must be cleared */
} dc_fpga_ops;

/* Copies ops; an index stays configured for the life of the process. */
VARDA_API dc_errcode dc_fpga_config(uint32_t index, const dc_fpga_ops *ops);
/* Runs pre_load, load, post_load, then dc_fpga_self_test. */
VARDA_API dc_errcode dc_fpga_load(uint32_t index, const void *image, uint32_t len, uint32_t arg);
VARDA_API dc_errcode dc_fpga_self_test(uint32_t index);
VARDA_API dc_errcode dc_fpga_clear(uint32_t index);
VARDA_API dc_errcode dc_fpga_reg_check(uint32_t index);
/* 0 for a bad or unconfigured index. */
VARDA_API int dc_fpga_is_load(uint32_t index);
VARDA_API int dc_fpga_is_need_clear(uint32_t index);
VARDA_API dc_errcode dc_fpga_show(void);

/* The zq5103 set: the bitstream goes to SPI device 0, chip select 1
 * (arg of load: byte order, 0 sends least significant bit first), the
 * program signals are GPIOs 45 (low to clear) and 46 (high to clear), the
 * done signal GPIO 118.  Its waits run on clock device 0. */
VARDA_API dc_errcode dc_fpga_get_zq5103_defaut_loading_config(uint32_t index, dc_fpga_ops *out);

#define DC_FPGA_ZQ5103_SPI_DEV   0u
#define DC_FPGA_ZQ5103_SPI_CS    1u
#define DC_FPGA_ZQ5103_PROG_LOW  45u  /* driven low to clear */
#define DC_FPGA_ZQ5103_PROG_HIGH 46u  /* driven high to clear */
#define DC_FPGA_ZQ5103_DONE      118u
#define DC_FPGA_CHUNK  0x100000u      /* bytes per transfer */
#define DC_FPGA_TAIL   1000u          /* 0xFF bytes after the image */

VARDA_END_DECLS

#endif
