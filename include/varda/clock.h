/* Clock class: the board's free-running counter. */
#ifndef VARDA_CLOCK_H
#define VARDA_CLOCK_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

VARDA_API dc_errcode dc_clock_get_64(uint32_t index, uint64_t *count);

VARDA_END_DECLS

#endif
