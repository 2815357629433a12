/* quopra: the board's I/O-fabric module (MDIO, GPIO, timers, I2C, SPI). */
#ifndef QUOPRA_H
#define QUOPRA_H

#include <linux/types.h>

/* One I2C channel's set-up, handed to nb_iof_i2c_config. */
struct i2c_channel_cfg {
	u32 channel;
	u32 mode;
	u32 speed_khz;
	u32 high_pct;
	u32 low_pct;
	u8 reserved[20];
};

/*
 * Encodes a register offset into the address bytes sent ahead of an I2C
 * transfer: buf receives them, *len their number.
 */
typedef int (*nb_i2c_seek_fn)(u32 channel, u32 dev_id, u32 offset, u8 *buf,
			      u32 *len);

int nb_iof_cpu_mdio_read(u32 bus, u32 phy, u32 reg, u16 *val);
int nb_iof_cpu_mdio_write(u32 bus, u32 phy, u32 reg, u16 val);
int nb_iof_gpio_level_get(u32 gpio, u32 *level);
int nb_iof_gpio_level_set(u32 gpio, u32 level);
int nb_iof_gpio_config(u32 gpio, u32 arg, u32 func);
int nb_iof_timer_get_base_64bit(u32 timer, u64 *base);
u32 nb_iof_timer_get_freq(void);
int nb_iof_i2c_config(struct i2c_channel_cfg *cfg);
int nb_iof_i2c_read(u32 channel, u32 dev_id, u32 offset, u8 *buf, u32 len);
int nb_iof_i2c_write(u32 channel, u32 dev_id, u32 offset, u8 *buf, u32 len);
int nb_iof_i2c_write_read(u32 channel, u32 dev_id, u8 *wbuf, u32 wlen,
			  u8 *rbuf, u32 rlen);
int nb_iof_i2c_register_seek_func(nb_i2c_seek_fn fn);
int nb_iof_spi_config(void *cfg);
int nb_iof_spi_write(u32 channel, u32 cs, u8 *buf, u32 len);
int nb_iof_spi_read(u32 channel, u32 cs, u8 *buf, u32 len);

#endif
