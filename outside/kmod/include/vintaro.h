/* vintaro: device-tree readers by node and property name; 0 is success. */
#ifndef VINTARO_H
#define VINTARO_H

#include <linux/types.h>

int dts_read_u32(const char *node, const char *prop, u32 *val);
int dts_read_u32_array(const char *node, const char *prop, u32 *vals, u32 n);

#endif
