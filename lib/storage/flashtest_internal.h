// The flash test's own pieces, shared by its three files and reached by the
// internal tests: the algorithm rows and their phases, the failure list, the
// pattern generator, and the group, segment and chip-wide steps.
#pragma once

#include <varda/flash_test.h>

#include <array>
#include <cstdint>

namespace varda::flashtest {

using Handle = dc_flash_test_handle;

// Blocks [first_block, first_block + count) run with the handle's mask and
// parameter.
struct Group {
    uint32_t first_block;
    uint32_t count;
    uint32_t mask;
    uint32_t param;
};

using FillFn = void (*)(uint8_t *pattern, uint32_t block_size);
using TestFn = dc_errcode (*)(Handle &h, const Group &g, uint32_t row_param);

struct Alg {
    FillFn fill;
    TestFn test;
    char name[128];
    uint32_t mask;
    uint32_t step_id;
    uint32_t row_param;
    uint32_t is_default;
};

inline constexpr std::size_t kAlgCount = 10;
extern const std::array<Alg, kAlgCount> kAlgs;
inline constexpr std::size_t kPhaseCount = 6;
// Both multi templates need this much room.
inline constexpr uint32_t kTemplateSize = 0x8000;

// One output of the process-wide generator.
uint16_t random16();

bool is_skipped(const Handle &h, uint32_t block);
// Lists `block` with `code` when the list has room and does not hold it.
void record_failure(Handle &h, uint32_t block, uint32_t code);

// Phase i (0-5) over the group: 0 or the first failure of its rows.
dc_errcode run_phase(Handle &h, const Group &g, std::size_t phase);

// Whole-chip CRC-32 with the handle's unstable-block policy.
dc_errcode chip_crc(Handle &h, uint32_t &crc);
dc_errcode run_group(Handle &h, const Group &g);
dc_errcode run_segment(Handle &h, const dc_flash_test_seg &seg);

// The wear statistics over at most `limit` records.
dc_errcode monitor_analyse(void *monitor, uint32_t limit);

// Elapsed whole seconds on the monotonic clock.
int64_t now_seconds();

}  // namespace varda::flashtest
