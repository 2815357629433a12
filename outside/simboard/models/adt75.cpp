// The ADT75 temperature sensor.
#include <varda_sim/i2c.h>
#include <varda_sim/sensors.h>

namespace varda::sim {

// pointer_ keeps its value between transfers, so a write of the pointer alone followed by a
// read-only transfer reads that register. Its low two bits choose the register: 0 temperature, 1
// config (one byte), 2 hysteresis, 3 limit.
int Adt75::do_transfer(const uint8_t *wbuf, std::size_t wlen, uint8_t *rbuf, std::size_t rlen)
{
    if (wlen > 0) {
        pointer_ = wbuf[0] & 3u;
        pointers.push_back(wbuf[0]);
        if (pointer_ == 1 && wlen > 1)
            config = wbuf[1];
        else if (pointer_ >= 2 && wlen > 2)
            (pointer_ == 2 ? hysteresis : limit) = static_cast<uint16_t>((wbuf[1] << 8) | wbuf[2]);
    }
    for (std::size_t i = 0; i < rlen; ++i) {
        if (pointer_ == 1) {
            rbuf[i] = config;
            continue;
        }
        const uint16_t reg = pointer_ == 0 ? temperature : pointer_ == 2 ? hysteresis : limit;
        // Even byte positions give the high byte and odd ones the low byte. A 0x1900 register
        // therefore reads 0x19, 0x00, and longer reads repeat the pair.
        rbuf[i] = static_cast<uint8_t>(i % 2 == 0 ? reg >> 8 : reg & 0xFF);
    }
    return 0;
}

VARDA_SIM_I2C_CHIP("adt75", Adt75);

}  // namespace varda::sim
