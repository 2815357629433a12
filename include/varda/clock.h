/* Clock class: the board's free-running counter and its frequency.
 * One device, index 0; the log core stamps its lines with its count. */
#ifndef VARDA_CLOCK_H
#define VARDA_CLOCK_H

#include <varda/devclass.h>

VARDA_BEGIN_DECLS

typedef struct dc_clock_interf {
    DC_DEV_COMMON_SLOTS(dc_clock_interf)
    dc_errcode (*get_freq)(struct dc_clock_interf *obj, uint32_t *hz);        /* mandatory */
    dc_errcode (*get_count)(struct dc_clock_interf *obj, uint64_t *count);    /* mandatory */
    dc_errcode (*get_max_val)(struct dc_clock_interf *obj, uint64_t *max);
} dc_clock_interf;

/* The class's single slot. */
VARDA_API extern dc_clock_interf *g_clock_interf;

/* Longest wait of dc_clock_delay_us. */
#define DC_CLOCK_DELAY_MAX_US 10000000u

VARDA_API dc_errcode dc_new_clock(uint32_t index, const dc_dev_cfg *cfg);
VARDA_API dc_errcode dc_delete_clock(uint32_t index);
VARDA_API dc_errcode dc_clock_get_freq(uint32_t index, uint32_t *hz);
VARDA_API dc_errcode dc_clock_get_32(uint32_t index, uint32_t *count);
VARDA_API dc_errcode dc_clock_get_64(uint32_t index, uint64_t *count);
VARDA_API dc_errcode dc_clock_get_max_val(uint32_t index, uint64_t *max);
VARDA_API dc_errcode dc_clock_get_time(uint32_t index, uint64_t *seconds, uint32_t *nanoseconds);
VARDA_API dc_errcode dc_clock_delay_us(uint32_t index, uint32_t microseconds);

/* Drivers.  Init data of the first two: a pointer to the u32 physical base
 * of the register window (8 KiB for the system counter, 4 KiB for the
 * system clock). */
typedef struct dc_clock_timer64_v2_cfg {
    uint32_t phys_base;
    uint32_t freq_hz;
} dc_clock_timer64_v2_cfg;

typedef struct dc_clock_timer64_v3_cfg {
    uint32_t phys_base;
    uint32_t reg_offset; /* of the registers within the 4 KiB window */
    uint32_t freq_hz;
} dc_clock_timer64_v3_cfg;

/* The frequency comes from the SoC system-control node. */
typedef struct dc_clock_timer64_cfg {
    uint32_t phys_base;
    uint32_t reg_offset;
    uint32_t reserved[2];
} dc_clock_timer64_cfg;

/* Registers in a named UIO map rather than at a physical address. */
typedef struct dc_clock_timer64_ext_cfg {
    uint32_t phys_base; /* kept, not used */
    uint32_t reg_offset;
    const char *uio_name;
    const char *map_name;
} dc_clock_timer64_ext_cfg;

VARDA_API dc_errcode dc_syscounter_install(void **obj);
VARDA_API dc_errcode dc_clock_vexo_install(void **obj);
VARDA_API dc_errcode dc_clock_timer64_install(void **obj);
VARDA_API dc_errcode dc_clock_timer64_v2_install(void **obj);
VARDA_API dc_errcode dc_clock_timer64_v3_install(void **obj);
VARDA_API dc_errcode dc_clock_timer64_ext_install(void **obj);

VARDA_END_DECLS

#endif
