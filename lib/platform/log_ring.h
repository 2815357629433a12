// The ring of whole lines inside a memory log area, shared by the logging
// core and the UIO log.  The head lives in memory that other processes and
// earlier boots wrote, so BuffLen and WritePos are never trusted beyond the
// bytes this process mapped.
#pragma once

#include <varda/log.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace varda::log {

inline constexpr uint32_t kAreaHeadSize = sizeof(dc_log_area);

// Text bytes usable in an area of which `mapped_size` bytes (head included,
// at least the head) are mapped.
inline uint32_t ring_room(const dc_log_area &a, uint32_t mapped_size)
{
    return std::min(a.BuffLen, mapped_size - kAreaHeadSize);
}

// Where one line goes: `place` bytes into the text, of `room` text bytes.
struct RingSlot {
    uint32_t place = 0;
    uint32_t room = 0;
};

// Reserves `len` bytes for one line: at WritePos when the line fits after
// it, else at 0.  False when the line is longer than the whole text (then
// only slot.room is set).  Call under the area's lock.
inline bool ring_reserve(dc_log_area &a, uint32_t mapped_size, uint32_t len, RingSlot &slot)
{
    slot.room = ring_room(a, mapped_size);
    if (len > slot.room)
        return false;
    uint32_t pos = a.WritePos;
    if (pos > slot.room || slot.room - pos < len)
        pos = 0;
    a.WritePos = pos + len;
    slot.place = pos;
    return true;
}

// Sets up the head of an area of `size` bytes (at least the head): a head
// without the magic is zeroed whole first, so text written before a warm
// restart survives only under a valid head.
inline void ring_setup_head(dc_log_area &a, uint32_t size)
{
    if (a.MagicVal != DC_LOG_AREA_MAGIC) {
        std::memset(&a, 0, size);
        a.MagicVal = DC_LOG_AREA_MAGIC;
    }
    a.BuffLen = size - kAreaHeadSize;
    if (a.WritePos >= a.BuffLen)
        a.WritePos = 0;
}

}  // namespace varda::log
