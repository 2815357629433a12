// A 24LC128 serial EEPROM on I2C: 16 KiB, two address bytes (the top two
// bits of the first ignored), writes of at most one 64-byte page that wrap
// inside the page, and an internal write cycle after each write during which
// the chip acknowledges nothing (-ENXIO).  The cycle is counted in refused
// transfers, not in time.
#pragma once

#include <varda_sim/bus.h>

#include <cstdint>
#include <vector>

namespace varda::sim {

class Eeprom24lc128 : public I2cChip {
public:
    static constexpr uint32_t kSize = 16384;
    static constexpr uint32_t kPage = 64;
    static constexpr unsigned kEndless = ~0u;

    // Test side.
    std::vector<uint8_t> mem = std::vector<uint8_t>(kSize, 0xFF);
    unsigned cycle_polls = 2;  // transfers refused after each write; kEndless: the cycle never ends

    struct Write {
        uint32_t addr;              // as sent
        std::vector<uint8_t> data;  // the data bytes after the address
    };
    std::vector<Write> writes;  // data writes, in order
    struct Read {
        uint32_t addr;
        uint32_t len;
    };
    std::vector<Read> reads;   // reads at an address just written (random reads)
    unsigned polls = 0;        // plain reads answered (no write phase)
    unsigned refused = 0;      // transfers refused during a write cycle

protected:
    int do_transfer(const uint8_t *wbuf, std::size_t wlen, uint8_t *rbuf, std::size_t rlen) override;

private:
    uint32_t pointer_ = 0;
    unsigned busy_ = 0;  // transfers still to refuse
};

}  // namespace varda::sim
