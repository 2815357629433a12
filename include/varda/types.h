/* Common definitions of the libvarda public headers. */
#ifndef VARDA_TYPES_H
#define VARDA_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VARDA_BEGIN_DECLS extern "C" {
#define VARDA_END_DECLS }
#else
#define VARDA_BEGIN_DECLS
#define VARDA_END_DECLS
#endif

/* Everything the library exports is marked; the rest is hidden. */
#define VARDA_API __attribute__((visibility("default")))

#define VARDA_PRINTF(fmt_index, first_arg) \
    __attribute__((format(printf, fmt_index, first_arg)))

#endif
