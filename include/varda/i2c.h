/* I2C bus class: up to eight buses, each a device over /dev/vexo_i2c<bus>.
 * Every transfer is one request of an optional write phase and an optional
 * read phase; transfers on all buses of all processes exclude each other. */
#ifndef VARDA_I2C_H
#define VARDA_I2C_H

#include <varda/devclass.h>

VARDA_BEGIN_DECLS

#define DC_I2C_DEV_MAX 8u

typedef struct dc_i2c_interf {
    DC_DEV_COMMON_SLOTS(dc_i2c_interf)
    /* A zero length skips its phase; the read address is a byte. */
    dc_errcode (*transfer)(struct dc_i2c_interf *obj, uint32_t waddr, uint32_t wlen, const uint8_t *wbuf,
                           uint8_t raddr, uint32_t rlen, uint8_t *rbuf);
} dc_i2c_interf;

VARDA_API extern dc_i2c_interf *g_i2c_interf[DC_I2C_DEV_MAX];

/* Init data of the user-space driver, also the configure request's record. */
typedef struct dc_i2c_bus_cfg {
    uint32_t bus;        /* /dev/vexo_i2c<bus> */
    uint32_t speed_khz;
    uint32_t high_ratio; /* of the clock period, in percent */
} dc_i2c_bus_cfg;

/* The transfer request on the bus node; pointers widened to 64 bits. */
typedef struct dc_i2c_xfer_req {
    uint32_t waddr;
    uint32_t wlen;
    uint64_t wbuf;
    uint32_t raddr; /* low 8 bits only */
    uint32_t rlen;
    uint64_t rbuf;
} dc_i2c_xfer_req;

/* Requests on /dev/vexo_i2c<bus>. */
#define DC_I2C_REQ_CONFIG      0xFF010000u /* dc_i2c_bus_cfg * */
#define DC_I2C_REQ_TRANSFER    0xFF010004u /* dc_i2c_xfer_req * */
#define DC_I2C_REQ_RELEASE     0xFF010006u /* no argument */
#define DC_I2C_REQ_RESET_COUNT 0xFF010009u /* uint32_t * */

/* Share id of the semaphore of every bus (lock file /tmp/flock/01610001). */
#define DC_I2C_SHARE_ID 0x1610001u

VARDA_API dc_errcode dc_new_i2c(uint32_t index, const dc_dev_cfg *cfg);
VARDA_API dc_errcode dc_delete_i2c(uint32_t index);
VARDA_API dc_errcode dc_i2c_self_test(uint32_t index);
VARDA_API dc_errcode dc_i2c_show(uint32_t index);

/* The transfers give back the request's own result (0 or -1) once they
 * reach the device; the class's codes otherwise. */
VARDA_API dc_errcode dc_i2c_read(uint32_t index, uint32_t addr, uint32_t len, uint8_t *buf);
VARDA_API dc_errcode dc_i2c_write(uint32_t index, uint32_t addr, uint32_t len, const uint8_t *buf);
VARDA_API dc_errcode dc_i2c_write_read(uint32_t index, uint32_t addr, uint32_t wlen, const uint8_t *wbuf,
                                       uint32_t rlen, uint8_t *rbuf);
/* One write phase of buf1 followed by buf2. */
VARDA_API dc_errcode dc_i2c_write_buf2(uint32_t index, uint32_t addr, uint32_t len1, const uint8_t *buf1,
                                       uint32_t len2, const uint8_t *buf2);

VARDA_API dc_errcode dc_i2c_usr_install(void **obj);

VARDA_END_DECLS

#endif
