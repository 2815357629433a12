/* Temperature sensor class: eight sensors (indices 0-7) handing out their
 * raw temperature register, the ADT75 driver, and single-byte access to the
 * board's TPM through /dev/tpm_char0. */
#ifndef VARDA_TEMPSENSOR_H
#define VARDA_TEMPSENSOR_H

#include <varda/chipbus.h>
#include <varda/devclass.h>

VARDA_BEGIN_DECLS

typedef struct dc_tempsensor_interf {
    DC_DEV_COMMON_SLOTS(dc_tempsensor_interf)
    dc_errcode (*read_temp)(struct dc_tempsensor_interf *obj, int *value);
} dc_tempsensor_interf;

VARDA_API extern dc_tempsensor_interf *g_tempsensor_interf[8];

VARDA_API dc_errcode dc_new_tempsensor(uint32_t index, const dc_dev_cfg *cfg);
VARDA_API dc_errcode dc_delete_tempsensor(uint32_t index);
VARDA_API dc_errcode dc_tempsensor_self_test(uint32_t index);
VARDA_API dc_errcode dc_tempsensor_show(uint32_t index);
/* The raw 16-bit register, not sign-extended: bits 15-5 are a two's-complement
 * count of eighths of a degree Celsius. */
VARDA_API dc_errcode dc_tempsensor_read_temp(uint32_t index, int *value);

/* ADT75 init data, copied at init. */
typedef struct dc_tempsensor_adt75_cfg {
    uint32_t addr; /* I2C device address (low byte) */
    uint32_t bus;  /* handed back to write_read */
    dc_chip_i2c_write_read_fn write_read;
} dc_tempsensor_adt75_cfg;

VARDA_API dc_errcode dc_tempsensor_adt75_install(void **obj);

/* TPM bytes: 0, -1 (bad argument or open failed) or -2 (the request failed
 * ten times). */
#define DC_TPM_DEV "/dev/tpm_char0"
#define DC_TPM_IOC_READ  0xFF010000u
#define DC_TPM_IOC_WRITE 0xFF010001u
#define DC_TPM_READ_MARK 0x30u

/* The request record handed to the node. */
typedef struct dc_tpm_req {
    uint8_t data;   /* the byte written; in a read, the byte read */
    uint8_t op;     /* DC_TPM_READ_MARK in a read */
    uint8_t reserved[2];
    uint32_t addr;  /* TPM register address */
} dc_tpm_req;

VARDA_API int dc_tpm_read_byte(uint32_t addr, uint8_t *value);
VARDA_API int dc_tpm_write_byte(uint32_t addr, uint8_t value);

VARDA_END_DECLS

#endif
