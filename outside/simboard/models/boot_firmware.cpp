// The boot firmware's burn-in memory tests over simulated physical memory.
#include <varda_sim/board.h>
#include <varda_sim/boot_firmware.h>

#include <cstring>

namespace varda::sim {

// Reads a 32-bit word at page_ + page_offset in simulated physical memory; v starts at 0.
uint32_t BootFirmware::word(uint32_t page_offset) const
{
    uint32_t v = 0;
    Board::instance().physmem().read(page_ + page_offset, &v, sizeof v);
    return v;
}

void BootFirmware::set_word(uint32_t page_offset, uint32_t value)
{
    Board::instance().physmem().write(page_ + page_offset, &value, sizeof value);
}

// Does nothing unless the flag word holds kFlagMagic. It walks 64-byte records from kRecords to
// kRecordsEnd. A record is pending when its id is neither 0 nor 0xffff and its status is 0xffff.
// Each pending record gets its outcome's status at byte 2 and failure count at byte 8, and the
// number of records written back is returned.
unsigned BootFirmware::warm_restart()
{
    if (word(kFlag) != kFlagMagic)
        return 0;
    PhysMem &mem = Board::instance().physmem();
    unsigned ran = 0;
    for (uint32_t at = kRecords; at + 64 <= kRecordsEnd; at += 64) {
        uint8_t rec[64];
        // The walk stops at the first record that cannot be read, and the records after it stay
        // pending.
        if (!mem.read(page_ + at, rec, sizeof rec))
            break;
        uint16_t id = 0, status = 0, times = 0;
        std::memcpy(&id, rec, 2);
        std::memcpy(&status, rec + 2, 2);
        std::memcpy(&times, rec + 4, 2);
        if (id == 0 || id == 0xffff || status != 0xffff)
            continue;
        const auto it = outcomes.find(id);
        // An id with no entry in outcomes gets a default-constructed Outcome.
        const Outcome out = it != outcomes.end() ? it->second : Outcome{};
        std::memcpy(rec + 2, &out.status, 2);
        std::memcpy(rec + 8, &out.failures, 2);
        // Only test id 1 with a ddr_block set copies that block to ddr_address and stores the
        // address at byte 44 of the record.
        if (id == 1 && !ddr_block.empty()) {
            mem.write(ddr_address, ddr_block.data(), ddr_block.size());
            std::memcpy(rec + 44, &ddr_address, 4);
        }
        mem.write(page_ + at, rec, sizeof rec);
        ++ran;
    }
    return ran;
}

// Clears 16 KiB from base_ and the 4 KiB record page at page_.
void BootFirmware::cold_restart()
{
    Board::instance().physmem().clear(base_, 0x4000);
    Board::instance().physmem().clear(page_, 0x1000);
}

}  // namespace varda::sim
