// Sensor chips on the board's serial buses: the ADS7830 and ADS7953
// converters and the ADT75 temperature sensor.  Tests set the values the
// chips convert and read back what the library sent.  Read the test-side
// members while no driver is using the chip.
#pragma once

#include <varda_sim/bus.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace varda::sim {

// 8-channel 8-bit converter on I2C.  A transfer writes a command byte
// (bit 7 single-ended, bits 6-4 the channel select, bits 3-2 power-down)
// and reads the conversion made at the previous command, so a reader
// that wants the channel it names asks twice.
class Ads7830 : public I2cChip {
public:
    // Test side.
    std::array<uint8_t, 8> values{};  // result of each input channel
    std::vector<uint8_t> commands;    // command bytes received, in order

    // The input a single-ended command selects.
    static unsigned channel_of(uint8_t command);

protected:
    int do_transfer(const uint8_t *wbuf, std::size_t wlen, uint8_t *rbuf, std::size_t rlen) override;

private:
    uint8_t converted_ = 0;  // what the next read returns
};

// 16-channel 12-bit converter on SPI, in manual mode.  Frames are 16-bit
// words (bit width 16, words in memory order); the channel that a frame
// programs (mode bits 15-12 = 0001 with bit 11 set, channel in bits 10-7)
// is answered two frames later as channel << 12 | result.
class Ads7953 : public SpiChip {
public:
    int transfer(const SpiConfig &cfg, const uint8_t *tx, uint8_t *rx, std::size_t len) override;

    // Test side.
    std::array<uint16_t, 16> values{};  // 12-bit result of each channel
    std::optional<uint16_t> answer;     // when set, every frame answers it
    std::vector<uint16_t> frames;       // frames received, in order
    std::vector<SpiConfig> configs;     // the configuration of each transfer

private:
    std::mutex mu_;
    std::array<unsigned, 2> queued_{};  // channels answered by the next two frames
};

// Temperature sensor on I2C: a pointer byte selects the 16-bit temperature
// register (0, read only), the 8-bit configuration (1), the hysteresis (2)
// or the over-temperature limit (3); registers are read most significant
// byte first.
class Adt75 : public I2cChip {
public:
    // Test side.
    uint16_t temperature = 0;  // raw: bits 15-5 signed eighths of a degree
    uint8_t config = 0;
    uint16_t hysteresis = 0x4B00;
    uint16_t limit = 0x5000;
    std::vector<uint8_t> pointers;  // pointer bytes written, in order

    // The raw register for a temperature in eighths of a degree.
    static uint16_t raw_of_eighths(int eighths) { return static_cast<uint16_t>((eighths & 0x7FF) << 5); }

protected:
    int do_transfer(const uint8_t *wbuf, std::size_t wlen, uint8_t *rbuf, std::size_t rlen) override;

private:
    uint8_t pointer_ = 0;
};

}  // namespace varda::sim
