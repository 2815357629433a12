/*
 * Host stand-in for the resource tree: the flags and descriptors with
 * which region_intersects (<linux/mm.h>) asks whether a physical range is
 * the kernel's own RAM.
 */
#ifndef KAPI_LINUX_IOPORT_H
#define KAPI_LINUX_IOPORT_H

#include <linux/types.h>

#define IORESOURCE_MEM		0x00000200
#define IORESOURCE_SYSRAM	0x01000000
#define IORESOURCE_SYSTEM_RAM	(IORESOURCE_MEM | IORESOURCE_SYSRAM)

#define IORES_DESC_NONE		0

#endif
