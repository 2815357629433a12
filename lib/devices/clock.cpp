// Clock class. Until a clock driver is installed there is no clock object,
// and the log core stamps its lines with a count of 0.
#include <varda/clock.h>

namespace {
constexpr dc_errcode kBadParam = DC_ERRCODE(DC_CLASS_CLOCK, 0, DC_REASON_BAD_PARAM);
constexpr dc_errcode kNoClock = DC_ERRCODE(DC_CLASS_CLOCK, 0, DC_REASON_SLOT_EMPTY);
}  // namespace

extern "C" dc_errcode dc_clock_get_64(uint32_t index, uint64_t *count)
{
    if (index != 0 || count == nullptr)
        return kBadParam;
    return kNoClock;
}
