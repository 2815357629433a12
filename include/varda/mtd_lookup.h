/* MTD devices found through /proc/mtd: by a text of the partition's line
 * and by the device's MTD type. */
#ifndef VARDA_MTD_LOOKUP_H
#define VARDA_MTD_LOOKUP_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

/* 0 with the number of the first line holding pattern; 1 null argument, -1
 * no /proc/mtd, -2 empty, -3 no line holds it. */
VARDA_API int aging_get_mtdnum_from_str(const char *pattern, uint32_t *mtd);
/* 0 with the number of lines from the first holding pattern to the end;
 * 1, -1, -2 as above. */
VARDA_API int aging_get_mtdcount_from_str(const char *pattern, uint32_t *count);
/* 0 with the first number and the count of devices of the MTD type;
 * 0x2810001 null pointer, 0x2810007 open failure, 0x2810004 empty or none,
 * 0x281005f a device's information not read. */
VARDA_API int aging_get_mtdcount_from_type(uint8_t type, uint32_t *first, uint32_t *count);

VARDA_END_DECLS

#endif
