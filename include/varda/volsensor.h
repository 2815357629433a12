/* Voltage sensor class: raw conversion results of the analogue-to-digital
 * converters that watch the board's supplies, eight devices (indices 0-7),
 * and two drivers: the ADS7830 (8 channels, 8 bits, I2C) and the ADS7953
 * (16 channels, 12 bits, SPI).  Converting to volts is the caller's. */
#ifndef VARDA_VOLSENSOR_H
#define VARDA_VOLSENSOR_H

#include <varda/chipbus.h>
#include <varda/devclass.h>
#include <varda/spi.h>

VARDA_BEGIN_DECLS

typedef struct dc_volsensor_interf {
    DC_DEV_COMMON_SLOTS(dc_volsensor_interf)
    dc_errcode (*get_addata)(struct dc_volsensor_interf *obj, uint32_t channel, uint32_t *value);
    dc_errcode (*enable_interrefad)(struct dc_volsensor_interf *obj, uint32_t flag);
} dc_volsensor_interf;

VARDA_API extern dc_volsensor_interf *g_volsensor_interf[8];

VARDA_API dc_errcode dc_new_volsensor(uint32_t index, const dc_dev_cfg *cfg);
VARDA_API dc_errcode dc_delete_volsensor(uint32_t index);
VARDA_API dc_errcode dc_volsensor_self_test(uint32_t index);
VARDA_API dc_errcode dc_volsensor_show(uint32_t index);
VARDA_API dc_errcode dc_volsensor_get_addata(uint32_t index, uint32_t channel, uint32_t *value);
VARDA_API dc_errcode dc_volsensor_enable_interrefad(uint32_t index, uint32_t flag);

/* ADS7830 init data, copied at init. */
typedef struct dc_volsensor_ads7830_cfg {
    uint32_t addr; /* I2C device address (low byte) */
    uint32_t bus;  /* handed back to write_read */
    dc_chip_i2c_write_read_fn write_read;
} dc_volsensor_ads7830_cfg;

/* option_magic that makes option_mask valid. */
#define DC_ADS7953_OPTION_MAGIC 0x87654321u
/* Share id of the one lock of every ADS7953 device in every process. */
#define DC_ADS7953_SHARE_ID 0x1A20001u

/* ADS7953 init data, copied at init. */
typedef struct dc_volsensor_ads7953_cfg {
    uint32_t cs;  /* chip select (low byte) */
    uint32_t bus; /* SPI bus number */
    dc_spi_mode_cfg mode; /* set before every conversion; 16-bit width */
    dc_chip_spi_configure_fn configure;
    dc_chip_spi_transfer_fn transfer;
    uint32_t option_magic;
    uint32_t option_mask; /* bit n: channel n's command word gets bit 6 (0x40) */
} dc_volsensor_ads7953_cfg;

VARDA_API dc_errcode dc_volsensor_ads7830_install(void **obj);
VARDA_API dc_errcode dc_volsensor_ads7953_install(void **obj);

VARDA_END_DECLS

#endif
