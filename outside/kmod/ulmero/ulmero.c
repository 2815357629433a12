// SPDX-License-Identifier: GPL-2.0
/* Stand-in for the DTAP module. */
#include <linux/errno.h>
#include <linux/module.h>
#include <ulmero.h>

int dtap_read(u32 a, u32 b, u32 c, u32 d, u32 *val)
{
	*val = 0;
	// val is zeroed before the -ENODEV, so an unchecked read sees 0.
	return -ENODEV;
}
EXPORT_SYMBOL(dtap_read);

int dtap_write(u32 a, u32 b, u32 c, u32 d, u32 val)
{
	// Fails the same way and writes nothing.
	return -ENODEV;
}
EXPORT_SYMBOL(dtap_write);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("DTAP access (stand-in)");
