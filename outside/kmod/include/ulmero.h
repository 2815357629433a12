/* ulmero: DTAP register access. */
#ifndef ULMERO_H
#define ULMERO_H

#include <linux/types.h>

int dtap_read(u32 a, u32 b, u32 c, u32 d, u32 *val);
int dtap_write(u32 a, u32 b, u32 c, u32 d, u32 val);

#endif
