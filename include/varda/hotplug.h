/* Hot-plug monitor: kernel device events (uevents) of devices with a node,
 * handed to the callbacks that programs register; and the LED blinker: LEDs
 * driven by the caller's on and off functions, advanced by a 100 ms tick. */
#ifndef VARDA_HOTPLUG_H
#define VARDA_HOTPLUG_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

#define DC_CLASS_HOTPLUG 0x089u
#define DC_CLASS_LED     0x030u

#define DC_HOTPLUG_ADD    0u
#define DC_HOTPLUG_REMOVE 1u

/* One event; texts hold at most 15 characters. */
typedef struct dc_hotplug_event {
    uint32_t action;
    char subsystem[16];
    uint8_t major;
    uint8_t minor;
    char devname[16];
    char devtype[16]; /* empty when the event has none */
} dc_hotplug_event;

/* text: the whole event, its KEY=VALUE strings joined by line feeds. */
typedef void (*dc_hotplug_callback)(const dc_hotplug_event *event, const char *text);

VARDA_API dc_errcode dc_hotplug_reg_notify(dc_hotplug_callback callback);

typedef void (*dc_led_fn)(uint32_t para);

/* Phase 1 is the on phase, any other value the off phase. */
typedef struct dc_led_param {
    uint32_t on_time;  /* ms */
    uint32_t off_time; /* ms */
    uint32_t para;
    uint32_t start_phase;
    uint32_t stop_phase;
    dc_led_fn on_fn;
    dc_led_fn off_fn;
} dc_led_param;

VARDA_API dc_errcode dc_new_led(uint32_t id, const dc_led_param *cfg);
VARDA_API dc_errcode dc_delete_led(uint32_t id);
VARDA_API dc_errcode dc_led_start(uint32_t id);
VARDA_API dc_errcode dc_led_stop(uint32_t id);
VARDA_API dc_errcode dc_led_config(uint32_t id, const dc_led_param *cfg);
VARDA_API dc_errcode dc_led_start_task(void);
VARDA_API void dc_led_show(void);

VARDA_END_DECLS

#endif
