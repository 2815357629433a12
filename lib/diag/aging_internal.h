// Shared state of the burn-in framework's files.
#pragma once

#include <varda/aging.h>

#include <cstdint>
#include <cstring>

// The newest node of a result list (null when empty or class above 9): the
// library's own way to a node; tests use it to reach `aging_result_delete`.
extern "C" aging_result_node *aging_result_first(uint32_t cls);

namespace varda::aging {

extern aging_state g_state;
extern uint32_t g_led_half_period_ms;
extern aging_seg_handler g_handlers[64];

inline bool configured() { return g_state.configured != 0; }

inline uint16_t get16(const void *p, uint32_t off)
{
    uint16_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(p) + off, 2);
    return v;
}
inline uint32_t get32(const void *p, uint32_t off)
{
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(p) + off, 4);
    return v;
}
inline void put16(void *p, uint32_t off, uint16_t v) { std::memcpy(static_cast<uint8_t *>(p) + off, &v, 2); }
inline void put32(void *p, uint32_t off, uint32_t v) { std::memcpy(static_cast<uint8_t *>(p) + off, &v, 4); }

// Drops the loaded lists and detail area, as a new process starts: the next
// call loads them again.  For the fuzz target, which loads one detail area
// after another in one process so that its coverage is seen.
void forget_results();

// Copies between the main areas and their backups.
enum class Copy { SegToBak = 1, BakToSeg, DetailToBak, BakToDetail };
int copy_area(Copy how);
bool seg_copy_valid(uint32_t flash, uint32_t offset);
// 0 valid; first part 1 invalid; second part 1 no magic, 2 CRC.
int detail_first_check(uint32_t flash, uint32_t offset);
int detail_second_check(uint32_t flash, uint32_t offset);
int pd_write(uint32_t which, uint32_t value);
int pd_read(uint32_t which, uint32_t *value);
// A word of the "sram_inner" map; false when it cannot be mapped.
bool sram_inner_write(uint32_t offset, uint32_t value);
bool sram_inner_read(uint32_t offset, uint32_t *value);

// Walks a detail area: fn(offset, length, tag) for each whole element up to
// the free space; returns the free space's offset, or size when none.
template <class F>
uint32_t walk_detail(const uint8_t *area, uint32_t size, F fn)
{
    uint32_t at = 0;
    while (uint64_t{at} + 4 <= size) {
        const uint16_t len = get16(area, at);
        const uint16_t tag = get16(area, at + 2);
        if (tag == 0xffff && len == 0xffff)
            return at;
        const uint64_t next = uint64_t{at} + 4 + len;
        if (next > size)
            return size;
        // An element cut while being written (tag still erased) or of no
        // class is stepped over.
        if (tag != 0xffff && (tag >> 8) <= 9)
            fn(at, len, tag);
        at = static_cast<uint32_t>(next);
    }
    return size;
}

}  // namespace varda::aging
