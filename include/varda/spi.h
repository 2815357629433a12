/* SPI class: up to eight SPI devices, each bound to one controller (bus 0-3).
 * Per chip select the controller keeps a configuration (mode, bit width,
 * speed); data moves in full-duplex transfers. */
#ifndef VARDA_SPI_H
#define VARDA_SPI_H

#include <varda/devclass.h>

VARDA_BEGIN_DECLS

#define DC_SPI_DEV_NUM 8u
#define DC_SPI_BUS_MAX 3u
/* Chip selects 0-3, and 255. */
#define DC_SPI_CS_MAX   3u
#define DC_SPI_CS_SPECIAL 255u

/* Mode bits beyond the SPI mode (bits 0-1) go to the controller as given;
 * bit 3 sends the least significant bit first. */
#define DC_SPI_MODE_LSB_FIRST 0x08u

/* The configuration of one chip select. */
typedef struct dc_spi_mode_cfg {
    uint8_t mode;      /* SPI mode 0-3 in bits 0-1 */
    uint8_t bit_width; /* 8 or 16 */
    uint32_t speed;    /* Hz */
} dc_spi_mode_cfg;

typedef struct dc_spi_interf {
    DC_DEV_COMMON_SLOTS(dc_spi_interf)
    dc_errcode (*set_config_mode)(struct dc_spi_interf *obj, uint8_t cs, const dc_spi_mode_cfg *cfg);
    dc_errcode (*get_config_mode)(struct dc_spi_interf *obj, uint8_t cs, dc_spi_mode_cfg *cfg);
    /* tx or rx may be null, not both. */
    dc_errcode (*transfer)(struct dc_spi_interf *obj, uint8_t cs, uint32_t len, const void *tx, void *rx);
    dc_errcode (*reset)(struct dc_spi_interf *obj);
    dc_errcode (*set_gpio_cs)(struct dc_spi_interf *obj, const void *record);
} dc_spi_interf;

VARDA_API extern dc_spi_interf *g_spi_interf[DC_SPI_DEV_NUM];

VARDA_API dc_errcode dc_new_spi(uint32_t index, const dc_dev_cfg *cfg);
VARDA_API dc_errcode dc_delete_spi(uint32_t index);
VARDA_API dc_errcode dc_spi_self_test(uint32_t index);
VARDA_API dc_errcode dc_spi_show(uint32_t index);
VARDA_API dc_errcode dc_spi_reset(uint32_t index);
VARDA_API dc_errcode dc_spi_set_config_mode(uint32_t index, uint8_t cs, const dc_spi_mode_cfg *cfg);
VARDA_API dc_errcode dc_spi_get_config_mode(uint32_t index, uint8_t cs, dc_spi_mode_cfg *cfg);
VARDA_API dc_errcode dc_spi_transfer(uint32_t index, uint8_t cs, uint32_t len, const void *tx, void *rx);
/* The record goes to the controller unchanged. */
VARDA_API dc_errcode dc_spi_set_gpio_cs(uint32_t index, const void *record);

/* The user-space driver over /dev/vexo_spi<bus>; its init data points at
 * the bus number, of which only the first byte is read.  Failed requests
 * return the request's own result (-1). */
VARDA_API dc_errcode dc_spi_usr_install(void **obj);

/* Requests of /dev/vexo_spi<bus>. */
#define ZOSPI_CMD_CONFIG     0xFF010000u
#define ZOSPI_CMD_TRANS      0xFF010001u
#define ZOSPI_CMD_RESET      0xFF010002u
#define ZOSPI_CMD_GET_CONFIG 0xFF010003u
#define ZOSPI_CMD_GPIO_CS    0xFF010004u

/* Record of ZOSPI_CMD_CONFIG and ZOSPI_CMD_GET_CONFIG (16 bytes). */
typedef struct dc_spi_cfg_req {
    uint32_t reserved0;
    uint32_t bus;
    uint32_t speed;
    uint8_t cs;
    uint8_t mode;
    uint8_t bit_width;
    uint8_t reserved1;
} dc_spi_cfg_req;

/* Record of ZOSPI_CMD_TRANS (32 bytes); addresses in 64-bit slots, as the
 * kernel is 64-bit. */
typedef struct dc_spi_xfer_req {
    uint32_t cs;
    uint32_t reserved0;
    uint64_t tx; /* 0: nothing to send */
    uint64_t rx; /* 0: nothing to keep */
    uint32_t len;
    uint32_t reserved1;
} dc_spi_xfer_req;

VARDA_END_DECLS

#endif
