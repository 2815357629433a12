// The 24LC128 serial EEPROM.
#include <varda_sim/i2c.h>
#include <varda_sim/eeprom.h>

#include <cerrno>

namespace varda::sim {

int Eeprom24lc128::do_transfer(const uint8_t *wbuf, std::size_t wlen, uint8_t *rbuf, std::size_t rlen)
{
    if (busy_ > 0) {
        if (busy_ != kEndless)
            --busy_;
        ++refused;
        return -ENXIO;
    }
    if (wlen == 1)
        return -EIO;  // half an address: not modelled
    if (wlen >= 2) {
        const uint32_t addr = static_cast<uint32_t>(((wbuf[0] & 0x3F) << 8) | wbuf[1]);
        pointer_ = addr;
        if (wlen > 2) {
            // Data beyond the page's end wraps to the page's start.
            const uint32_t page = addr & ~(kPage - 1);
            writes.push_back({addr, std::vector<uint8_t>(wbuf + 2, wbuf + wlen)});
            for (std::size_t i = 2; i < wlen; ++i)
                mem[page | ((addr + (i - 2)) & (kPage - 1))] = wbuf[i];
            busy_ = cycle_polls;
            return 0;
        }
    }
    if (rlen == 0)
        return 0;
    if (wlen == 0)
        ++polls;
    else
        reads.push_back({pointer_, static_cast<uint32_t>(rlen)});
    // Sequential reads run on across pages and roll over at the chip's end.
    for (std::size_t i = 0; i < rlen; ++i) {
        rbuf[i] = mem[pointer_];
        pointer_ = (pointer_ + 1) % kSize;
    }
    return 0;
}

VARDA_SIM_I2C_CHIP("24lc128", Eeprom24lc128);

}  // namespace varda::sim
