/* Timing rings through /dev/vexo_tring0, opened around each request.
 * Results: 0; 1 null output, bad dump command or bad diagnostic string;
 * 13 node not opened; 0x2F00001 interval out of range; 0x2F0005F request
 * failed. */
#ifndef VARDA_TRING_H
#define VARDA_TRING_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

#define DC_CLASS_TRING 0x02Fu
#define DC_TRING_CMD_UPDOWN_SET   0xC0085401u
#define DC_TRING_CMD_UPDOWN_GET   0xC0085402u
#define DC_TRING_CMD_INTERVAL_SET 0xC0085403u
#define DC_TRING_CMD_INTERVAL_GET 0xC0085404u
#define DC_TRING_CMD_DFX          0xC0245410u

VARDA_API int dc_tring_updown_set(uint32_t id, uint32_t value);
VARDA_API int dc_tring_updown_get(uint32_t id, uint32_t *value);
/* v: 0 to 25, sent as (v * 168750000) >> 10 ticks. */
VARDA_API int dc_tring_interval_time_set(uint32_t id, uint32_t v);
VARDA_API int dc_tring_interval_time_get(uint32_t id, uint32_t *v);
/* Logs the ring's nine registers; cmd must be DC_TRING_CMD_DFX. */
VARDA_API int dc_tring_dfx_doing(uint32_t id, uint32_t cmd);
/* ":<id>,<n>": n 0 dumps ring id. */
VARDA_API int dc_tring_dfx_entry(const char *str);

VARDA_END_DECLS

#endif
