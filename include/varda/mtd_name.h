/* MTD partitions by partition name.
 *
 * The board's /dev/nb_mtd driver finds the partition and erases, programs
 * or reads it; these functions only hand it the request.  Every call opens
 * and closes the node. */
#ifndef VARDA_MTD_NAME_H
#define VARDA_MTD_NAME_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

#define DC_MTD_NB_NODE "/dev/nb_mtd"
/* Result when the node cannot be opened. */
#define DC_MTD_NB_OPEN_FAILED (-2)

/* Results: 0; 0x2800001 for a null name (or a null buf of the write
 * functions); DC_MTD_NB_OPEN_FAILED; otherwise the request's own result
 * (-1 with errno on failure).  offset and len are bytes in the partition. */
VARDA_API int dc_mtd_erase(const char *part_name, uint32_t offset, uint32_t len);
/* flag is passed through to the driver. */
VARDA_API int dc_mtd_write_buf_ext(const char *part_name, uint32_t offset, const void *buf, uint32_t len,
                                   uint32_t flag);
/* dc_mtd_write_buf_ext with flag 1. */
VARDA_API int dc_mtd_write_buf(const char *part_name, uint32_t offset, const void *buf, uint32_t len);
VARDA_API int dc_mtd_update_buf(const char *part_name, uint32_t offset, const void *buf, uint32_t len);
VARDA_API int dc_mtd_read_buf(const char *part_name, uint32_t offset, void *buf, uint32_t len);

VARDA_END_DECLS

#endif
