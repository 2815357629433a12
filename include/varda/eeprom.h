/* EEPROM class: byte-addressed read and write of serial EEPROMs, eight
 * devices (indices 0-7), and the 24LC128 driver (16 KiB on I2C). */
#ifndef VARDA_EEPROM_H
#define VARDA_EEPROM_H

#include <varda/chipbus.h>
#include <varda/devclass.h>

VARDA_BEGIN_DECLS

typedef struct dc_eeprom_interf {
    DC_DEV_COMMON_SLOTS(dc_eeprom_interf)
    dc_errcode (*read)(struct dc_eeprom_interf *obj, uint32_t offset, uint32_t len, void *buf);
    dc_errcode (*write)(struct dc_eeprom_interf *obj, uint32_t offset, uint32_t len, const void *buf);
} dc_eeprom_interf;

VARDA_API extern dc_eeprom_interf *g_eeprom_interf[8];

VARDA_API dc_errcode dc_new_eeprom(uint32_t index, const dc_dev_cfg *cfg);
VARDA_API dc_errcode dc_delete_eeprom(uint32_t index);
VARDA_API dc_errcode dc_eeprom_self_test(uint32_t index);
VARDA_API dc_errcode dc_eeprom_show(uint32_t index);
VARDA_API dc_errcode dc_eeprom_read(uint32_t index, uint32_t offset, uint32_t len, void *buf);
VARDA_API dc_errcode dc_eeprom_write(uint32_t index, uint32_t offset, uint32_t len, const void *buf);

/* 24LC128: 16384 bytes, written at most one 64-byte page per bus write. */
#define DC_EEPROM_24LC128_SIZE 16384u
#define DC_EEPROM_24LC128_PAGE 64u
/* Share id of the one lock of every 24LC128 device in every process. */
#define DC_EEPROM_24LC128_SHARE_ID 0x1910001u

/* Init data, copied at init. */
typedef struct dc_eeprom_24lc128_cfg {
    uint32_t addr; /* I2C device address (low byte) */
    uint32_t bus;  /* handed back to the functions below */
    dc_chip_i2c_read_fn read;   /* one byte polls the chip after a write */
    dc_chip_i2c_write_fn write;
    dc_chip_i2c_write_read_fn write_read;
} dc_eeprom_24lc128_cfg;

VARDA_API dc_errcode dc_eeprom_24lc128_install(void **obj);

VARDA_END_DECLS

#endif
