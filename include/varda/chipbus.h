/* Bus access that chip drivers receive in their init data.
 *
 * Chip drivers never call the bus classes: the board code hands them
 * functions bound to the chip's bus, with the bus number and device address
 * that the driver gives back on every call.  The shapes equal those of
 * dc_i2c_read, dc_i2c_write, dc_i2c_write_read, dc_spi_set_config_mode and
 * dc_spi_transfer, so a host may pass the bus classes' own functions.  Each returns 0 or a code, which the drivers
 * pass on. */
#ifndef VARDA_CHIPBUS_H
#define VARDA_CHIPBUS_H

#include <varda/errcode.h>
#include <varda/spi.h>

VARDA_BEGIN_DECLS

/* A plain read of len bytes from device addr. */
typedef dc_errcode (*dc_chip_i2c_read_fn)(uint32_t bus, uint32_t addr, uint32_t len, uint8_t *buf);
/* A plain write of len bytes to device addr. */
typedef dc_errcode (*dc_chip_i2c_write_fn)(uint32_t bus, uint32_t addr, uint32_t len, const uint8_t *buf);
/* A write followed by a read (a repeated start between them). */
typedef dc_errcode (*dc_chip_i2c_write_read_fn)(uint32_t bus, uint32_t addr, uint32_t wlen, const uint8_t *wbuf,
                                                uint32_t rlen, uint8_t *rbuf);
/* Sets the mode, bit width and speed of one chip select. */
typedef dc_errcode (*dc_chip_spi_configure_fn)(uint32_t bus, uint8_t cs, const dc_spi_mode_cfg *cfg);
/* One full-duplex transfer of len bytes. */
typedef dc_errcode (*dc_chip_spi_transfer_fn)(uint32_t bus, uint8_t cs, uint32_t len, const void *tx, void *rx);

VARDA_END_DECLS

#endif
