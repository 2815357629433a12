// Software RTC for boards without a clock chip: a shared time record that
// one process advances every second from SIGALRM, read and set by every
// process under one cross-process semaphore.
#include <varda/log.h>
#include <varda/os.h>
#include <varda/print.h>
#include <varda/rtc.h>
#include <varda/sem.h>
#include <varda/task.h>

#include <brakset.h>

#include "devclass.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace {

using varda::devclass::driver_of;

// Keeps calendar time for an RTC device with no clock chip in a shared dc_rtc_softsim_state that
// holds a running seconds count (ticks), an offset and broken-down date and time fields. soft_init
// must run first: it copies the config, creates the cross-process semaphore, points g_ticking at
// the record and, when cfg.tick is 1, starts the timer that calls tick. Reads rebuild the fields
// from ticks plus offset with date_of, and sets turn the new fields into seconds with seconds_of
// and store their difference from ticks as the offset. Reads and sets hold the semaphore through
// Locked, but tick does not. The asserts pin the record's layout: 16 bytes, with ticks at byte 8
// and offset at byte 12.
static_assert(sizeof(dc_rtc_softsim_state) == 16 && offsetof(dc_rtc_softsim_state, ticks) == 8 &&
              offsetof(dc_rtc_softsim_state, offset) == 12);

// Driver number 2 within the RTC class, folded into every error code and log id below.
constexpr uint32_t kDriver = 2;
constexpr dc_errcode kBadParam = DC_ERRCODE(DC_CLASS_RTC, kDriver, DC_REASON_BAD_PARAM);
constexpr dc_errcode kCheckFailed = DC_ERRCODE(DC_CLASS_RTC, kDriver, DC_REASON_CHECK_FAILED);
// The init and timer failures use their own reason values rather than a named DC_REASON constant.
constexpr dc_errcode kInitFailed = DC_ERRCODE(DC_CLASS_RTC, kDriver, 0x28);
constexpr dc_errcode kSemDownFailed = DC_ERRCODE(DC_CLASS_RTC, kDriver, DC_REASON_SEM_DOWN);
constexpr dc_errcode kTimerFailed = DC_ERRCODE(DC_CLASS_RTC, kDriver, 0x96);
constexpr dc_log_id kLogError = DC_ERRCODE(DC_CLASS_RTC, kDriver, DC_LOG_ERROR);
constexpr dc_log_id kLogInfo = DC_ERRCODE(DC_CLASS_RTC, kDriver, DC_LOG_INFO);

// Seconds per day, used both to split a second count into a day number and a time of day and to
// seed a fresh record.
constexpr uint32_t kDay = 86400;
// Year 0 counts as leap (366 days) and year 1 has 365, so 731 days of seconds is midnight on 1
// January of year 2.
constexpr uint32_t kFreshTicks = 731 * kDay;  // years 0 and 1

// The record the tick handler counts into; null once the device is gone,
// so a tick that comes after destroy touches nothing.
std::atomic<dc_rtc_softsim_state *> g_ticking{nullptr};
// tick runs inside a signal handler, where only lock-free atomics may be touched, so the build
// fails if this pointer atomic would need a lock.
static_assert(std::atomic<dc_rtc_softsim_state *>::is_always_lock_free);
// Created by soft_init and deleted by soft_destroy; every Locked scope downs and ups it, so it
// must exist before any get or set.
dc_sem_id g_sem = nullptr;

// ops comes first, and self recovers the SoftDriver from the interface pointer each op receives;
// cfg is the caller's config, copied in by soft_init, and its state pointer names the shared
// record.
struct SoftDriver {
    dc_rtc_interf ops;
    dc_rtc_softsim_cfg cfg;
};

SoftDriver *self(dc_rtc_interf *obj) { return driver_of<SoftDriver>(obj); }

// ---- calendar -------------------------------------------------------------------

constexpr bool leap(uint32_t y) { return y == 0 || (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)); }
// leap() treats year 0 as a leap year, so year 0 has 366 days.
constexpr uint32_t year_days(uint32_t y) { return leap(y) ? 366 : 365; }
// Month 2 follows leap(), and any other month number, including those outside 1 to 12, falls to
// the default of 31.
constexpr uint32_t month_days(uint32_t y, uint32_t m)
{
    switch (m) {
    case 2: return leap(y) ? 29 : 28;
    case 4: case 6: case 9: case 11: return 30;
    default: return 31;
    }
}

struct Date {
    uint32_t year, month, day;
};

// Day number d (from 1) since 1 January of year 0.
constexpr Date date_of(uint32_t d)
{
    // Whole years are peeled off while d exceeds the year's length; for example, d = 367 subtracts
    // 366 for year 0 and leaves day 1 of year 1.
    uint32_t y = 0;
    while (d > year_days(y)) {
        d -= year_days(y);
        ++y;
    }
    // Stops at month 12, so December takes whatever remains. d = 60 in year 0 passes January's 31
    // and leaves 29, which is 29 February because year 0 is leap.
    uint32_t m = 1;
    while (m < 12 && d > month_days(y, m)) {
        d -= month_days(y, m);
        ++m;
    }
    return {y, m, d};
}

// Inverse of date_of. Year 2, month 1, day 1 at 00:00:00 sums 366 + 365 = 731 days, which gives
// 731 * 86400 = kFreshTicks.
constexpr uint32_t seconds_of(const dc_rtc_softsim_state &s)
{
    uint32_t days = 0;
    for (uint32_t y = 0; y < s.year; ++y)
        days += year_days(y);
    // The m <= 12 bound keeps a month value above 12 from summing more than a full year of months.
    for (uint32_t m = 1; m < s.month && m <= 12; ++m)
        days += month_days(s.year, m);
    // Day 1 adds nothing, so a day of 0 would wrap the unsigned sum; soft_store replaces a zero
    // day or month with 1 before calling this.
    days += s.day - 1u;
    // Computed in 32-bit unsigned arithmetic, the same width as ticks and offset, so sums that
    // wrap still cancel in soft_store and soft_get_time.
    return ((days * 24 + s.hour) * 60 + s.minute) * 60 + s.second;
}

// Checks the leap-year-0 rule, the step from year 0 into year 1, and the fresh seed, at compile
// time.
static_assert(date_of(60).month == 2 && date_of(60).day == 29);
static_assert(date_of(366 + 60).month == 3 && date_of(366 + 60).day == 1);
static_assert(date_of(kFreshTicks / kDay + 1).year == 2);

// ---- locking ---------------------------------------------------------------------

class Locked {
public:
    // Takes the semaphore on construction. A failure is logged and kept in rc_, and callers must
    // check ok() before touching the record.
    Locked() : rc_(dc_sem_down(g_sem))
    {
        if (rc_ != DC_OK)
            dc_log_msg(kLogError, "sem down err!rt=%x\n", static_cast<unsigned>(rc_));
    }
    // Releases only a semaphore this object actually took, so a failed down is not matched by an
    // up.
    ~Locked()
    {
        if (rc_ == DC_OK)
            dc_sem_up(g_sem);
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    bool ok() const { return rc_ == DC_OK; }

private:
    dc_errcode rc_;
};

// ---- operations ------------------------------------------------------------------

void tick(int)
{
    // Runs from a signal, so it takes no semaphore. The count is bumped with a relaxed atomic
    // increment that cannot tear against readers in other processes, and a null g_ticking after
    // soft_destroy makes the tick a no-op.
    if (dc_rtc_softsim_state *s = g_ticking.load(std::memory_order_relaxed))
        std::atomic_ref<uint32_t>(s->ticks).fetch_add(1, std::memory_order_relaxed);
}

dc_errcode soft_init(dc_rtc_interf *obj, const void *param)
{
    SoftDriver &d = *self(obj);
    // The whole config struct is copied from param, and a config without a state record is
    // rejected along with a failed copy.
    if (memcpy_s(&d.cfg, sizeof d.cfg, param, sizeof d.cfg) != EOK || d.cfg.state == nullptr) {
        dc_log_msg(kLogError, "memcpy_s error!");
        return kInitFailed;
    }
    // A cross-process semaphore with count 1, keyed by DC_RTC_SOFTSIM_SHARE_ID, so every process
    // using the shared record serializes on the same lock.
    g_sem = dc_sem_create(DC_SEM_CROSS_PROCESS, 1, DC_RTC_SOFTSIM_SHARE_ID);
    if (g_sem == nullptr) {
        dc_log_msg(kLogError, "create sem err!");
        return kInitFailed;
    }
    dc_rtc_softsim_state &s = *d.cfg.state;
    // Published before the timer starts, so the very first tick already has a record to count
    // into.
    g_ticking.store(&s);
    // An all-zero date means the record has never been set. It is seeded to midnight, 1 January of
    // year 2, with ticks equal to that many seconds and offset left as found.
    if (s.year == 0 && s.month == 0 && s.day == 0 && s.weekday == 0) {
        s.ticks = kFreshTicks;
        s.year = 2;
        s.month = 1;
        s.day = 1;
        s.weekday = 2;
        s.hour = s.minute = s.second = 0;
        dc_log_msg(kLogInfo, "init softsim rtc to 1990-1-1!\n");
    }
    // Only a config with tick == 1 installs the one-second timer, so a single process drives the
    // count while the others only read and set.
    if (d.cfg.tick == 1) {
        if (const dc_errcode rc = dc_timer_init(1, 0, tick); rc != DC_OK) {
            dc_log_msg(kLogError, "init dc timer err!rt=%x\n", static_cast<unsigned>(rc));
            return kTimerFailed;
        }
    }
    return DC_OK;
}

dc_errcode soft_destroy(dc_rtc_interf *obj)
{
    // Deletes the semaphore once and nulls it, so a repeated destroy skips the delete.
    if (g_sem != nullptr) {
        dc_sem_delete(g_sem);
        g_sem = nullptr;
    }
    // Cleared before the driver is freed, so a tick arriving afterward finds null and leaves the
    // caller-owned record alone.
    g_ticking.store(nullptr);
    dc_free(self(obj));
    return DC_OK;
}

// Derives the time from the counter on each call rather than trusting the stored fields, then
// writes the result back into the shared record and into t.
dc_errcode soft_get_time(dc_rtc_interf *obj, dc_rtc_time *t)
{
    if (t == nullptr)
        return kBadParam;
    const Locked lock;
    if (!lock.ok())
        return kSemDownFailed;
    dc_rtc_softsim_state &s = *self(obj)->cfg.state;
    // Unsigned addition wraps modulo 2^32 and cancels the wrap in soft_store's subtraction. For
    // example, ticks 100 with offset set by soft_store to X - 100 reads as X.
    const uint32_t now = std::atomic_ref<uint32_t>(s.ticks).load(std::memory_order_relaxed) + s.offset;
    // Day numbers start at 1, hence the +1: now = 731 * 86400 gives day 732, which is 1 January of
    // year 2 at in_day 0.
    const Date date = date_of(now / kDay + 1);
    const uint32_t in_day = now % kDay;
    s.year = static_cast<uint8_t>(date.year);
    s.month = static_cast<uint8_t>(date.month);
    s.day = static_cast<uint8_t>(date.day);
    // No weekday is computed, so the stored and returned weekday is always 0.
    s.weekday = 0;
    s.reserved = 0;
    s.hour = static_cast<uint8_t>(in_day / 3600);
    s.minute = static_cast<uint8_t>((in_day / 60) % 60);
    s.second = static_cast<uint8_t>(in_day % 60);
    t->second = s.second;
    t->minute = s.minute;
    t->hour = s.hour;
    t->day = s.day;
    t->month = s.month;
    t->year = s.year;
    t->weekday = 0;
    return DC_OK;
}

// Stores the chosen fields into the record and moves the offset so that
// the running count reads as them.
dc_errcode soft_store(dc_rtc_interf *obj, const dc_rtc_time &t, bool time, bool date)
{
    // The fields and the offset change under one lock, so no reader sees new fields paired with an
    // old offset.
    const Locked lock;
    if (!lock.ok())
        return kSemDownFailed;
    dc_rtc_softsim_state &s = *self(obj)->cfg.state;
    if (date) {
        s.year = static_cast<uint8_t>(t.year);
        // A zero month or day becomes 1 so that seconds_of does not wrap. A date-only set keeps
        // the record's current hour, minute and second, and a time-only set keeps its date.
        s.month = static_cast<uint8_t>(t.month == 0 ? 1 : t.month);
        s.day = static_cast<uint8_t>(t.day == 0 ? 1 : t.day);
        s.weekday = static_cast<uint8_t>(t.weekday);
    }
    if (time) {
        s.hour = static_cast<uint8_t>(t.hour);
        s.minute = static_cast<uint8_t>(t.minute);
        s.second = static_cast<uint8_t>(t.second);
    }
    // Example: setting 731 * 86400 + 3600 while ticks is 100 stores offset 731 * 86400 + 3500, so
    // 60 ticks later soft_get_time reads 01:01:00 on 1 January of year 2.
    s.offset = seconds_of(s) - std::atomic_ref<uint32_t>(s.ticks).load(std::memory_order_relaxed);
    return DC_OK;
}

dc_errcode soft_set_time(dc_rtc_interf *obj, const dc_rtc_time *t)
{
    return t == nullptr ? kBadParam : soft_store(obj, *t, true, true);
}

dc_errcode soft_set_masked(dc_rtc_interf *obj, const dc_rtc_time *t, uint32_t mask)
{
    // The mask must be exactly one of the two masks; a combined mask or zero is rejected.
    if (t == nullptr || (mask != DC_RTC_MASK_TIME && mask != DC_RTC_MASK_DATE))
        return kBadParam;
    return soft_store(obj, *t, mask == DC_RTC_MASK_TIME, mask == DC_RTC_MASK_DATE);
}

// Reads the time twice, 2 seconds apart, and fails if the seconds field did not change, which is
// the result when no process is running the tick timer.
dc_errcode soft_self_test(dc_rtc_interf *obj)
{
    dc_rtc_time first{}, second{};
    dc_errcode rc = soft_get_time(obj, &first);
    if (rc == DC_OK)
        rc = dc_task_sleep_second(2);
    // A failure of either the first read or the sleep is printed with the same message and
    // returned.
    if (rc != DC_OK) {
        dc_mml_scmd_printf("rtc_softsim_get_time err,rc=0x%x\n", static_cast<unsigned>(rc));
        return rc;
    }
    if ((rc = soft_get_time(obj, &second)) != DC_OK)
        return rc;
    if (first.second == second.second) {
        dc_mml_scmd_printf("softsim does not work well!,sec[0]=%d,sec[1]=%d\n", static_cast<int>(first.second),
                           static_cast<int>(second.second));
        return kCheckFailed;
    }
    dc_mml_scmd_printf("rtc softsim work well!\n");
    return DC_OK;
}

// Prints one soft_get_time reading to the command console; the weekday line always shows 0 because
// soft_get_time never fills it.
dc_errcode soft_show(dc_rtc_interf *obj)
{
    dc_rtc_time t{};
    if (const dc_errcode rc = soft_get_time(obj, &t); rc != DC_OK) {
        dc_mml_scmd_printf("rtc_softsim_get_time err,rc=0x%x\n", static_cast<unsigned>(rc));
        return rc;
    }
    dc_mml_scmd_printf("----------this is softsim----------\n");
    dc_mml_scmd_printf("current time is     :%02d-%02d-%02d,%02d:%02d:%02d\n", static_cast<int>(t.year),
                       static_cast<int>(t.month), static_cast<int>(t.day), static_cast<int>(t.hour),
                       static_cast<int>(t.minute), static_cast<int>(t.second));
    dc_mml_scmd_printf("day in week         :%d\n", static_cast<int>(t.weekday));
    return DC_OK;
}

// No battery to report: the class answers that the operation is missing.
constexpr dc_rtc_interf kSoftOps{soft_init,     soft_destroy,  soft_self_test, soft_show,
                                 soft_set_time, soft_get_time, nullptr,        soft_set_masked};

}  // namespace

// Entry point for the RTC device class: install builds a SoftDriver with kSoftOps as its ops under
// class RTC and driver 2, and hands the object back through obj.
extern "C" dc_errcode dc_rtc_softsim_install(void **obj)
{
    return varda::devclass::install<SoftDriver, DC_CLASS_RTC, kDriver>(obj, kSoftOps);
}
