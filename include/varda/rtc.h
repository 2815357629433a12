/* RTC class: up to eight real-time clocks, and their drivers (four I2C
 * chips reached through board register functions, and a software clock). */
#ifndef VARDA_RTC_H
#define VARDA_RTC_H

#include <varda/devclass.h>

VARDA_BEGIN_DECLS

#define DC_RTC_DEV_MAX 8u

typedef struct dc_rtc_time {
    uint32_t second;  /* 0-59 */
    uint32_t minute;  /* 0-59 */
    uint32_t hour;    /* 0-23 */
    uint32_t day;     /* of month, 1-31 */
    uint32_t month;   /* 1-12 */
    uint32_t year;    /* within the century, 0-99 */
    uint32_t weekday; /* 1-7 */
    uint32_t reserved[2];
} dc_rtc_time;

/* Masks of set_time_with_mask. */
#define DC_RTC_MASK_TIME 0x10000u /* second, minute, hour */
#define DC_RTC_MASK_DATE 0x10001u /* weekday, day, month, year */

typedef struct dc_rtc_interf {
    DC_DEV_COMMON_SLOTS(dc_rtc_interf)
    dc_errcode (*set_time)(struct dc_rtc_interf *obj, const dc_rtc_time *time);
    dc_errcode (*get_time)(struct dc_rtc_interf *obj, dc_rtc_time *time);
    dc_errcode (*get_battery_lowlevel)(struct dc_rtc_interf *obj, uint32_t *low);
    dc_errcode (*set_time_with_mask)(struct dc_rtc_interf *obj, const dc_rtc_time *time, uint32_t mask);
} dc_rtc_interf;

VARDA_API extern dc_rtc_interf *g_rtc_interf[DC_RTC_DEV_MAX];

VARDA_API dc_errcode dc_new_rtc(uint32_t index, const dc_dev_cfg *cfg);
VARDA_API dc_errcode dc_delete_rtc(uint32_t index);
VARDA_API dc_errcode dc_rtc_self_test(uint32_t index);
VARDA_API dc_errcode dc_rtc_show(uint32_t index);
VARDA_API dc_errcode dc_rtc_set_time(uint32_t index, const dc_rtc_time *time);
VARDA_API dc_errcode dc_rtc_get_time(uint32_t index, dc_rtc_time *time);
VARDA_API dc_errcode dc_rtc_get_battery_lowlevel(uint32_t index, uint32_t *low);
VARDA_API dc_errcode dc_rtc_set_time_with_mask(uint32_t index, const dc_rtc_time *time, uint32_t mask);

/* Chip drivers.  Their init data: the board's register access, bound to the
 * chip's bus and address; each returns 0 or a code that the driver passes on. */
typedef dc_errcode (*dc_rtc_reg_fn)(uint32_t reg, uint32_t len, uint8_t *buf);

typedef struct dc_rtc_reg_ops {
    dc_rtc_reg_fn read_reg;
    dc_rtc_reg_fn write_reg;
} dc_rtc_reg_ops;

VARDA_API dc_errcode dc_rtc_m41t83_install(void **obj);
VARDA_API dc_errcode dc_rtc_kv4731_install(void **obj);
VARDA_API dc_errcode dc_rtc_ds3231_install(void **obj);
VARDA_API dc_errcode dc_rtc_rx890ce_install(void **obj);

/* Marks that an RX8900CE on this board has been set up before. */
#define DC_RTC_RX890CE_MARKER "/zelkan/ofs1/rtc_ver_tag"

/* Software RTC: a time record, usually in memory shared by processes, that
 * one process advances every second. */
typedef struct dc_rtc_softsim_state {
    uint8_t year;    /* 0-99 */
    uint8_t month;   /* 1-12 */
    uint8_t day;
    uint8_t weekday; /* 0 after every read */
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t reserved;
    uint32_t ticks;  /* seconds counted by the ticking process */
    uint32_t offset; /* added to ticks: the time is ticks + offset seconds after year 0 */
} dc_rtc_softsim_state;

typedef struct dc_rtc_softsim_cfg {
    dc_rtc_softsim_state *state;
    uint32_t tick; /* 1: this process advances the record every second */
} dc_rtc_softsim_cfg;

/* Share id of the software RTC's semaphore. */
#define DC_RTC_SOFTSIM_SHARE_ID 0x1520001u

VARDA_API dc_errcode dc_rtc_softsim_install(void **obj);

VARDA_END_DECLS

#endif
