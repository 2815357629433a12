// The ADS7830 converter.
#include <varda_sim/i2c.h>
#include <varda_sim/sensors.h>

namespace varda::sim {

unsigned Ads7830::channel_of(uint8_t command)
{
    // Single-ended select bits C2-C0: even inputs 0, 2, 4, 6 on 000-011,
    // odd inputs on 100-111.
    const unsigned select = (command >> 4) & 7u;
    return ((select & 3u) << 1) | (select >> 2);
}

int Ads7830::do_transfer(const uint8_t *wbuf, std::size_t wlen, uint8_t *rbuf, std::size_t rlen)
{
    const uint8_t before = converted_;
    for (std::size_t i = 0; i < wlen; ++i) {
        commands.push_back(wbuf[i]);
        // Differential inputs are not wired on the board: they read 0.
        converted_ = (wbuf[i] & 0x80) != 0 ? values[channel_of(wbuf[i])] : 0;
    }
    for (std::size_t i = 0; i < rlen; ++i)
        rbuf[i] = before;
    return 0;
}

VARDA_SIM_I2C_CHIP("ads7830", Ads7830);

}  // namespace varda::sim
