/* Interrupt layer: user-space handling of the interrupts that the driver
 * behind /dev/vexo_gic0 delivers.  Three tasks, one per priority class, wait
 * in the driver, run the hooks and the handler, count and optionally time
 * each interrupt, and enable it again.  Interrupt numbers are the caller's
 * keys when the map given at initialisation holds them, else device
 * numbers. */
#ifndef VARDA_GIC_H
#define VARDA_GIC_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

#define DC_CLASS_GIC 0x023u

/* Interrupt classes (and tasks). */
#define DC_GIC_CLASS_LOW  0u
#define DC_GIC_CLASS_MID  1u
#define DC_GIC_CLASS_HIGH 2u

/* Debug flags: time every interrupt; print a line per timed interrupt. */
#define DC_GIC_DEBUG_TIME  0x1u
#define DC_GIC_DEBUG_PRINT 0x2u

typedef void (*dc_gic_handler)(uint32_t para);
typedef void (*dc_gic_hook)(uint32_t irq);

/* One pair of the caller's map: its number and the device's. */
typedef struct dc_gic_vector_map {
    uint32_t key;
    uint32_t irq;
} dc_gic_vector_map;

/* One vector, by device interrupt number. */
typedef struct dc_gic_irq_entry {
    uintptr_t para;
    dc_gic_handler func;
    uint32_t priority;
    uint32_t registered; /* the device accepted the connection */
    uint32_t count;      /* since the last connection or disconnection */
} dc_gic_irq_entry;

/* Microseconds from the driver's time stamp to the start and to the end of
 * the handling. */
typedef struct dc_gic_time {
    uint32_t kernel_max;
    uint32_t kernel_cur;
    uint32_t handle_max;
    uint32_t handle_cur;
} dc_gic_time;

/* What the wait commands fill: the interrupt and the driver's 64-bit stamp
 * (high word first) in ticks of clock 0's counter. */
typedef struct dc_gic_event {
    uint32_t irq;
    uint32_t stamp_hi;
    uint32_t stamp_lo;
} dc_gic_event;

/* Descriptor of the device (-1: not initialised) and its highest interrupt
 * number. */
VARDA_API extern int32_t g_gic_fd;
VARDA_API extern int32_t g_max_irq_no;

VARDA_API dc_errcode dc_gic_init(const dc_gic_vector_map *map, uint32_t count);
VARDA_API dc_errcode dc_gic_init_ext(const dc_gic_vector_map *map, uint32_t count);
VARDA_API dc_errcode dc_gic_start_thread_ext(uint32_t cls);
VARDA_API dc_errcode dc_gic_connect(uint32_t irq, dc_gic_handler func, uintptr_t para);
VARDA_API dc_errcode dc_gic_disconnect(uint32_t irq);
VARDA_API dc_errcode dc_gic_enable(uint32_t irq);
VARDA_API dc_errcode dc_gic_disable(uint32_t irq);
VARDA_API dc_errcode dc_gic_set_priority(uint32_t irq, uint32_t priority);
VARDA_API dc_errcode dc_gic_config(uint32_t irq, uint32_t value);
VARDA_API dc_errcode dc_gic_get_count(uint32_t irq, uint32_t *kernel_count, uint32_t *count);
VARDA_API dc_errcode dc_gic_get_int_num(uint32_t *number);
VARDA_API dc_errcode dc_gic_get_init_info(dc_gic_vector_map **map, uint32_t *count);
VARDA_API dc_errcode dc_gic_get_virtual_int_no(dc_gic_vector_map *pairs, uint32_t count);
VARDA_API dc_errcode dc_gic_get_irq_no(uint32_t irq, uint32_t *key);
VARDA_API void dc_gic_add_hook(dc_gic_hook before, dc_gic_hook after);
VARDA_API void dc_gic_gpio_handle_hook(dc_gic_hook first, dc_gic_hook last);
VARDA_API uint32_t dc_gic_set_debug(uint32_t flags);
VARDA_API int32_t dc_gic_set_trace_1st(int32_t value);
VARDA_API int32_t dc_gic_set_trace_2nd(int32_t value);
VARDA_API int32_t dc_gic_set_trace_3rd(int32_t value);
VARDA_API int32_t dc_gic_set_trace_4th(int32_t value);
VARDA_API void dc_gic_trace_show(void);
VARDA_API dc_errcode dc_gic_show(uint32_t irq);

/* Commands of /dev/vexo_gic0. */
#define ZOGIC_CMD_CONNECT   0xFF010000u
#define ZOGIC_CMD_ENABLE    0xFF010001u
#define ZOGIC_CMD_DISABLE   0xFF010002u
#define ZOGIC_CMD_WAIT_LOW  0xFF010003u
#define ZOGIC_CMD_WAIT_MID  0xFF010004u
#define ZOGIC_CMD_WAIT_HIGH 0xFF010005u
#define ZOGIC_CMD_PRIORITY  0xFF010006u
#define ZOGIC_CMD_CONFIG    0xFF010007u
#define ZOGIC_CMD_MAX_IRQ   0xFF010009u
#define ZOGIC_CMD_COUNT     0xFF01000Bu
#define ZOGIC_CMD_TRANSLATE 0xFF01000Cu

VARDA_END_DECLS

#endif
