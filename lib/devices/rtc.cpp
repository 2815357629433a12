// RTC class: eight clock slots, their creation and dispatch.  The chip
// drivers are in rtc_chips.cpp and rtc_softsim.cpp.
#include <varda/rtc.h>

#include "devclass.h"

#include <cstdio>
#include <span>

extern "C" {
VARDA_API dc_rtc_interf *g_rtc_interf[DC_RTC_DEV_MAX] = {};
}

namespace {

using Rtc =
    varda::devclass::DeviceClass<varda::devclass::PlainClass<dc_rtc_interf, DC_CLASS_RTC, g_rtc_interf>>;

static_assert(sizeof(dc_rtc_time) == 36);

constexpr bool in_range(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

// The ranges that set_time accepts; the day is not checked against the month.
bool time_valid(const dc_rtc_time &t)
{
    return in_range(t.weekday, 1, 7) && in_range(t.day, 1, 31) && in_range(t.month, 1, 12) && t.year <= 99 &&
           t.second <= 59 && t.minute <= 59 && t.hour <= 23;
}

}  // namespace

extern "C" {

dc_errcode dc_new_rtc(uint32_t index, const dc_dev_cfg *cfg) { return Rtc::create(index, cfg); }
dc_errcode dc_delete_rtc(uint32_t index) { return Rtc::remove(index); }
dc_errcode dc_rtc_self_test(uint32_t index) { return Rtc::dispatch<&dc_rtc_interf::self_test>(index); }
dc_errcode dc_rtc_show(uint32_t index) { return Rtc::dispatch<&dc_rtc_interf::show>(index); }

dc_errcode dc_rtc_set_time(uint32_t index, const dc_rtc_time *time)
{
    return Rtc::dispatch_if<&dc_rtc_interf::set_time>(index, time != nullptr && time_valid(*time), time);
}

dc_errcode dc_rtc_get_time(uint32_t index, dc_rtc_time *time)
{
    return Rtc::dispatch<&dc_rtc_interf::get_time>(index, time);
}

dc_errcode dc_rtc_get_battery_lowlevel(uint32_t index, uint32_t *low)
{
    return Rtc::dispatch<&dc_rtc_interf::get_battery_lowlevel>(index, low);
}

// The one RTC dispatcher that says on standard output why it refused; the
// mask is the driver's to judge.
dc_errcode dc_rtc_set_time_with_mask(uint32_t index, const dc_rtc_time *time, uint32_t mask)
{
    if (time == nullptr) {
        std::printf("%s: param is NULL\n", __func__);
        return Rtc::error(DC_REASON_BAD_PARAM);
    }
    if (index >= DC_RTC_DEV_MAX) {
        std::printf("%s: invalid index: %u\n", __func__, index);
        return Rtc::error(DC_REASON_BAD_PARAM);
    }
    return Rtc::dispatch<&dc_rtc_interf::set_time_with_mask>(index, time, mask);
}

}  // extern "C"
