// RTC chips on the I2C buses: M41T83, kv4731, DS3231 and RX8900CE.  Each is
// a register file with the chip's BCD time registers, the control and
// status bits that the drivers use and its battery indication.
//
// Time runs only when the test says so: with `running`, the seconds
// register moves on by one second just before each read of it (carry into
// the minutes is not modelled).  A chip whose oscillator is halted by its
// own control bits does not move.
//
// Board files: chip types `m41t83`, `kv4731`, `ds3231`, `rx8900ce` on a
// `vexo-i2c` node (see varda_sim/i2c.h).
#pragma once

#include <varda_sim/bus.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace varda::sim {

class RtcChip : public I2cRegisterChip {
public:
    struct Write {
        uint8_t reg;
        uint8_t value;
        bool operator==(const Write &) const = default;
    };

    RtcChip(std::size_t nregs, uint8_t seconds_reg) : I2cRegisterChip(nregs), seconds_reg_(seconds_reg) {}

    // Test side.  Read the records while no other thread uses the chip.
    bool running = false;
    unsigned drop_writes = 0;      // the next n register writes leave the register as it was
    std::vector<Write> writes;     // every register write from the bus, dropped ones too
    std::vector<uint8_t> regs(std::size_t first, std::size_t count) const;
    void set_regs(std::size_t first, std::initializer_list<uint8_t> values);

protected:
    uint8_t on_read(std::size_t r) override;
    void on_write(std::size_t r, uint8_t v) override;
    virtual bool halted() const { return false; }

private:
    uint8_t seconds_reg_;
};

// Registers 0x00-0x1F: hundredths at 0x00, time from 0x01 (bit 7 of 0x01 is
// the stop bit), halt bit 6 of 0x0C, battery-low flag bit 4 of 0x0F, and
// the oscillator bit 0 of 0x13.
class M41t83Chip : public RtcChip {
public:
    M41t83Chip() : RtcChip(0x20, 0x01) {}
    void set_battery_low(bool low);

protected:
    bool halted() const override;
};

// Registers 0x00-0xFF: time from 0x13, battery level at 0x84 (below 0x90 is low).
class Kv4731Chip : public RtcChip {
public:
    Kv4731Chip() : RtcChip(0x100, 0x13) {}
    void set_battery_level(uint8_t level) { set_reg(0x84, level); }
};

// Registers 0x00-0x12: time from 0x00.
class Ds3231Chip : public RtcChip {
public:
    Ds3231Chip() : RtcChip(0x13, 0x00) {}
};

// Registers 0x00-0x1F: time from 0x00, the weekday as one bit of 0x03, and
// the extension register 0x0D whose bits 0x0C say the chip was set up.
class Rx8900Chip : public RtcChip {
public:
    Rx8900Chip() : RtcChip(0x20, 0x00) {}
};

}  // namespace varda::sim
