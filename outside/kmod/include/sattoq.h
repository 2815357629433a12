/* sattoq: CPU die id, temperature sensor and NOR-flash counters. */
#ifndef SATTOQ_H
#define SATTOQ_H

#include <linux/types.h>

int nb_get_cpu_tsensor_temperature(u32 sensor, s32 *temp);
int nb_get_cpu_dieid(u32 *buf, u32 len);
int nb_get_norflash_erase_count(u32 chip, u32 start, u32 count, u32 *max,
				u32 *min, u32 *avg);
int nb_get_norflash_error_count(u32 chip, u32 *erase_err, u32 *write_err,
				u32 *read_err);
int nb_get_norflash_chip_info(void *info);

#endif
