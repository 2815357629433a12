/* Entropy source: random bytes from CPU timing jitter over a buffer a little
 * larger than the level-1 data cache. */
#ifndef VARDA_ENTROPY_H
#define VARDA_ENTROPY_H

#include <varda/types.h>

VARDA_BEGIN_DECLS

/* Fills buf with len bytes, no byte equal to the one before it. Returns 0,
 * or -1 for a null buf or when the cache buffer cannot be set up. */
VARDA_API int entropy_get(uint8_t *buf, int32_t len);

/* The collector behind entropy_get; needs the set-up done. A null buf or a
 * len of 0 or less writes nothing. */
VARDA_API void dc_entropy_read(uint8_t *buf, int32_t len);

/* Sets up the walk buffer once per process. Returns 0 and, when all four
 * pointers are given, the walk length (L1 size + line), the line size and
 * the two buffer halves; -1 when the set-up fails (tried again next call). */
VARDA_API int cache_info_get(uint32_t *walk_len, uint32_t *line, void **half0, void **half1);

/* L1 data-cache geometry from sysfs, else from sysconf.
 * 0, -1 for a null pointer, -2 when not found. */
VARDA_API int dc_get_l1_dcache_size(uint32_t *size);
VARDA_API int dc_get_l1_dcache_line_size(uint32_t *line);
/* Both from sysfs only: 0, -1 null, -2 size not found, -3 line not found;
 * the outputs are written only when both are found. */
VARDA_API int dc_l1_dcache_size_get(uint32_t *size, uint32_t *line);

VARDA_END_DECLS

#endif
