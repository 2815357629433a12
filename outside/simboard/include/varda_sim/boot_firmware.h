// The boot firmware's part of a burn-in, over the board's simulated
// physical memory: at a warm restart it runs the memory tests that the
// product handed over in the SRAM page, marking each record run with the
// status and counts the test is set to give, and may leave a DDR error
// block for record 1.  A cold restart loses the SRAM page.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace varda::sim {

class BootFirmware {
public:
    // The page's physical address (SRAM base plus the in-house offset) and
    // the SRAM base, where the 0x4000-byte "sram_inner" map starts.
    BootFirmware(uint64_t sram_base, uint32_t page_offset) : base_(sram_base), page_(sram_base + page_offset) {}

    static constexpr uint32_t kRecords = 0x800;
    static constexpr uint32_t kRecordsEnd = 0xFC0;  // the flag word
    static constexpr uint32_t kFlag = 0xFC0;
    static constexpr uint32_t kFlagMagic = 0x3cc3f00f;
    static constexpr uint32_t kWarmMarker = 0x940;  // from the page

    // What the test of a record id gives.  Unset ids pass every pass.
    struct Outcome {
        uint16_t status = 0;
        uint16_t failures = 0;
    };
    std::map<uint16_t, Outcome> outcomes;
    // When not empty: written at `ddr_address` and put into record 1 at 44.
    std::vector<uint8_t> ddr_block;
    uint32_t ddr_address = 0;

    // A warm restart: runs the handed-over records when the flag is set.
    // Returns the number of records it ran.
    unsigned warm_restart();
    // A cold restart: the whole SRAM map and the warm-restart marker read 0.
    void cold_restart();

    uint32_t word(uint32_t page_offset) const;
    void set_word(uint32_t page_offset, uint32_t value);

private:
    uint64_t base_;
    uint64_t page_;
};

}  // namespace varda::sim
