/* ISSU state through /dev/issu_qiv and the I/O-fabric kernel services
 * (CPU MDIO, SPI, GPIO, I2C, timer) through /dev/sattoq.  Each node is
 * opened by its first call and kept for the life of the process.
 *
 * ISSU: the getters return the value itself on success, otherwise a code
 * (0x19400001 bad argument, 0x1940000D node not opened, or the request's
 * negative result).  I/O fabric: 0, 1 bad argument, 13 node not opened, or
 * the request's negative result; a positive request result is success. */
#ifndef VARDA_IOFABRIC_H
#define VARDA_IOFABRIC_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

#define DC_ISSU_CMD_REFCNT_GET  0x19400000u
#define DC_ISSU_CMD_STATE_SET   0x19400001u
#define DC_ISSU_CMD_STATE_GET   0x19400002u
#define DC_ISSU_CMD_INS_GET     0x19400003u
#define DC_ISSU_CMD_DES_GET     0x19400004u

VARDA_API int nb_issu_dev_ctl(uint32_t request, void *record);
VARDA_API int nb_issu_refcnt_get(uint32_t module);
VARDA_API int nb_issu_state_get(uint32_t module);
VARDA_API int nb_issu_state_set(uint32_t module, uint32_t state);
VARDA_API int nb_issu_cmd_ins_get(uint32_t cmd);
VARDA_API int nb_issu_cmd_des_get(uint32_t cmd);

#define DC_IOF_CMD_I2C_CONFIG     0xF0000000u
#define DC_IOF_CMD_I2C_READ       0xF0000001u
#define DC_IOF_CMD_I2C_WRITE      0xF0000002u
#define DC_IOF_CMD_I2C_WRITE_READ 0xF0000003u
#define DC_IOF_CMD_GPIO_FUNC_SET  0xF0000004u
#define DC_IOF_CMD_GPIO_LEVEL_SET 0xF0000005u
#define DC_IOF_CMD_GPIO_LEVEL_GET 0xF0000006u
#define DC_IOF_CMD_SPI_CONFIG     0xF0000007u
#define DC_IOF_CMD_SPI_READ       0xF0000008u
#define DC_IOF_CMD_SPI_WRITE      0xF0000009u
#define DC_IOF_CMD_MDIO_READ      0xF000000Bu
#define DC_IOF_CMD_MDIO_WRITE     0xF000000Cu
#define DC_IOF_CMD_TIMER_BASE64   0xF0000010u
#define DC_IOF_CMD_TIMER_FREQ     0xF0000011u

VARDA_API int nb_iof_dev_ctl(uint32_t request, void *record);
/* The configuration records belong to the kernel module: passed unchanged. */
VARDA_API int nb_iof_i2c_config(const void *rec);
/* b travels as one byte. */
VARDA_API int nb_iof_i2c_read(uint32_t a, uint32_t b, uint32_t c, void *buf, uint32_t len);
VARDA_API int nb_iof_i2c_write(uint32_t a, uint32_t b, uint32_t c, const void *buf, uint32_t len);
VARDA_API int nb_iof_i2c_write_read(uint32_t a, uint32_t b, uint32_t wlen, const void *wbuf, uint32_t rlen,
                                    void *rbuf);
VARDA_API int nb_iof_gpio_func_set(uint32_t pin, uint32_t b, uint32_t c);
VARDA_API int nb_iof_gpio_level_set(uint32_t pin, uint32_t level);
/* *level is written after a failed request too. */
VARDA_API int nb_iof_gpio_level_get(uint32_t pin, uint32_t *level);
VARDA_API int nb_iof_spi_config(const void *rec);
VARDA_API int nb_iof_spi_read(uint32_t a, uint32_t b, void *buf, uint32_t len);
VARDA_API int nb_iof_spi_write(uint32_t a, uint32_t b, const void *buf, uint32_t len);
VARDA_API int nb_iof_cpu_mdio_read(uint32_t a, uint32_t b, uint32_t c, uint32_t *value);
VARDA_API int nb_iof_cpu_mdio_write(uint32_t a, uint32_t b, uint32_t c, uint32_t value);
VARDA_API int nb_iof_timer_get_base_64bit(uint32_t *low, uint32_t *high);
/* The frequency, or 0 on any failure. */
VARDA_API uint32_t nb_iof_timer_get_freq(void);

VARDA_END_DECLS

#endif
