// SPDX-License-Identifier: GPL-2.0
/* Stand-in for the die id, temperature and NOR-flash counter module. */
#include <linux/errno.h>
#include <linux/module.h>
#include <linux/string.h>
#include <sattoq.h>

// Every sensor reads a fixed 40 and the call succeeds; sensor is never looked at.
int nb_get_cpu_tsensor_temperature(u32 sensor, s32 *temp)
{
	*temp = 40;
	return 0;
}
EXPORT_SYMBOL(nb_get_cpu_tsensor_temperature);

int nb_get_cpu_dieid(u32 *buf, u32 len)
{
	// len counts u32 words, not bytes: len 4 clears 16 bytes of buf, and the call always succeeds.
	memset(buf, 0, len * sizeof(*buf));
	return 0;
}
EXPORT_SYMBOL(nb_get_cpu_dieid);

// Succeeds with max, min and avg all zero, whatever chip and range are asked for.
int nb_get_norflash_erase_count(u32 chip, u32 start, u32 count, u32 *max,
				u32 *min, u32 *avg)
{
	*max = 0;
	*min = 0;
	*avg = 0;
	return 0;
}
EXPORT_SYMBOL(nb_get_norflash_erase_count);

int nb_get_norflash_error_count(u32 chip, u32 *erase_err, u32 *write_err,
				u32 *read_err)
{
	*erase_err = 0;
	*write_err = 0;
	*read_err = 0;
	return 0;
}
EXPORT_SYMBOL(nb_get_norflash_error_count);

// Fails with -ENODEV and leaves info untouched.
int nb_get_norflash_chip_info(void *info)
{
	return -ENODEV;
}
EXPORT_SYMBOL(nb_get_norflash_chip_info);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("CPU and NOR-flash queries (stand-in)");
