// One storage scenario run twice: inside the test tier's guest against the
// kernel's own nandsim and mtdram, and on the host against the simulated
// MTD set up alike.  Each run writes what it observed (geometry, bad-block
// lists, data read back, ECC statistics, result codes) as "key value"
// lines, and the host compares the two records.
#pragma once

#include <cstdint>
#include <string>

namespace storage_scenario {

// The guest's devices, as its kernel command line and module parameters
// make them (guest.sh) and as the host's simulated MTD repeats them.
inline constexpr const char *kNandPath = "/dev/mtd0";   // nandsim's partition 0
inline constexpr const char *kFlashPath = "/dev/mtd2";  // mtdram
inline constexpr uint32_t kNandBlocks = 16;
inline constexpr uint32_t kNandBlockSize = 0x4000;
inline constexpr uint32_t kNandPageSize = 512;
inline constexpr uint32_t kNandOobSize = 16;
inline constexpr uint32_t kNandBadBlocks[] = {3, 5};
inline constexpr uint32_t kNandWeakBlock = 9;  // its erases fail
inline constexpr uint32_t kNandWeakPageBlock = 7;  // programs of its first page fail
inline constexpr uint32_t kFlashSize = 0x40000;
inline constexpr uint32_t kFlashEraseSize = 0x4000;

// Runs the scenario on the devices at kNandPath and kFlashPath; returns
// the record.
std::string run();

}  // namespace storage_scenario
