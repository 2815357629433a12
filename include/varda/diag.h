/* Diagnostics and service console. */
#ifndef VARDA_DIAG_H
#define VARDA_DIAG_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

/* Hex dump of count items (0 means 64) of width bytes (2, 4 or 8; any other
 * width dumps bytes), 16 bytes a line with a text column.  Each line is
 * labelled with display_base plus the address, so callers can show physical
 * addresses or offsets.  Output goes through dc_mml_scmd_printf; the result
 * is that of the last print. */
VARDA_API int dc_d(const void *addr, uint32_t count, uint32_t width, uint64_t display_base);

VARDA_END_DECLS

#endif
