/* Version report: this library and the loaded board driver modules. */
#ifndef VARDA_VERSION_H
#define VARDA_VERSION_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

/* Fills buf with "QivDrv:" and the library version, then for each loaded
 * module its label, its version in a 7-byte field (unused bytes 0) and ";".
 * 0, 0x2200001 for a null buf or len 0, 0x2200010 when buf is too small or
 * a version cannot be read. */
VARDA_API int dc_version_get(char *buf, uint32_t len);

VARDA_END_DECLS

#endif
