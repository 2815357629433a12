// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for the board's I/O-fabric module: the calls answer as a board
 * without the buses would, so that morvat links and loads against it.
 */
#include <linux/errno.h>
#include <linux/module.h>
#include <quopra.h>

// Holds the last function given to nb_iof_i2c_register_seek_func; a later call replaces it, and
// null is stored as given.
static nb_i2c_seek_fn seek_fn;

// Reports no device but still writes *val, so the pointer must be valid.
int nb_iof_cpu_mdio_read(u32 bus, u32 phy, u32 reg, u16 *val)
{
	*val = 0xffff;
	return -ENODEV;
}
EXPORT_SYMBOL(nb_iof_cpu_mdio_read);

int nb_iof_cpu_mdio_write(u32 bus, u32 phy, u32 reg, u16 val)
{
	return -ENODEV;
}
EXPORT_SYMBOL(nb_iof_cpu_mdio_write);

// GPIO calls always succeed; the level reads 0 whatever was set, and settings are not kept.
int nb_iof_gpio_level_get(u32 gpio, u32 *level)
{
	*level = 0;
	return 0;
}
EXPORT_SYMBOL(nb_iof_gpio_level_get);

int nb_iof_gpio_level_set(u32 gpio, u32 level)
{
	return 0;
}
EXPORT_SYMBOL(nb_iof_gpio_level_set);

int nb_iof_gpio_config(u32 gpio, u32 arg, u32 func)
{
	return 0;
}
EXPORT_SYMBOL(nb_iof_gpio_config);

// The timer base is always 0, and the frequency is the constant 100000000.
int nb_iof_timer_get_base_64bit(u32 timer, u64 *base)
{
	*base = 0;
	return 0;
}
EXPORT_SYMBOL(nb_iof_timer_get_base_64bit);

u32 nb_iof_timer_get_freq(void)
{
	return 100000000;
}
EXPORT_SYMBOL(nb_iof_timer_get_freq);

// Only the channel number is checked: 0 to 3 pass, any other gives -EINVAL; cfg must not be null.
int nb_iof_i2c_config(struct i2c_channel_cfg *cfg)
{
	return cfg->channel < 4 ? 0 : -EINVAL;
}
EXPORT_SYMBOL(nb_iof_i2c_config);

// Every I2C transfer fails with -ENODEV and leaves the buffers alone.
int nb_iof_i2c_read(u32 channel, u32 dev_id, u32 offset, u8 *buf, u32 len)
{
	return -ENODEV;
}
EXPORT_SYMBOL(nb_iof_i2c_read);

int nb_iof_i2c_write(u32 channel, u32 dev_id, u32 offset, u8 *buf, u32 len)
{
	return -ENODEV;
}
EXPORT_SYMBOL(nb_iof_i2c_write);

int nb_iof_i2c_write_read(u32 channel, u32 dev_id, u8 *wbuf, u32 wlen,
			  u8 *rbuf, u32 rlen)
{
	return -ENODEV;
}
EXPORT_SYMBOL(nb_iof_i2c_write_read);

int nb_iof_i2c_register_seek_func(nb_i2c_seek_fn fn)
{
	WRITE_ONCE(seek_fn, fn);
	return 0;
}
EXPORT_SYMBOL(nb_iof_i2c_register_seek_func);

// SPI configuration succeeds, but both SPI transfers fail with -ENODEV like I2C.
int nb_iof_spi_config(void *cfg)
{
	return 0;
}
EXPORT_SYMBOL(nb_iof_spi_config);

int nb_iof_spi_write(u32 channel, u32 cs, u8 *buf, u32 len)
{
	return -ENODEV;
}
EXPORT_SYMBOL(nb_iof_spi_write);

int nb_iof_spi_read(u32 channel, u32 cs, u8 *buf, u32 len)
{
	return -ENODEV;
}
EXPORT_SYMBOL(nb_iof_spi_read);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("I/O-fabric services (stand-in)");
