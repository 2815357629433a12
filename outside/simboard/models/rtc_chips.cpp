// RTC chip models.
#include <varda_sim/i2c.h>
#include <varda_sim/rtc_chips.h>

namespace varda::sim {

namespace {

// One second on, in BCD; the register's top bit (a control bit) is kept.
uint8_t next_second(uint8_t b)
{
    // For example, 0x09 becomes 0x10, 0x59 becomes 0x60 and wraps to 0x00, and 0x85 becomes 0x86
    // with bit 7 kept.
    const uint8_t top = b & 0x80;
    uint8_t v = b & 0x7F;
    v = static_cast<uint8_t>((v & 0x0F) == 9 ? (v & 0x70) + 0x10 : v + 1);
    if (v >= 0x60)
        v = 0;
    return static_cast<uint8_t>(top | v);
}

}  // namespace

std::vector<uint8_t> RtcChip::regs(std::size_t first, std::size_t count) const
{
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(reg(first + i));
    return out;
}

void RtcChip::set_regs(std::size_t first, std::initializer_list<uint8_t> values)
{
    for (uint8_t v : values)
        set_reg(first++, v);
}

// Seconds advance on each read of the seconds register while running and not halted, so reads in a
// row see time move; other registers never change on read.
uint8_t RtcChip::on_read(std::size_t r)
{
    if (r == seconds_reg_ && running && !halted())
        regs_.at(r) = next_second(regs_.at(r));
    return regs_.at(r);
}

// Every write is logged, even one that is dropped; drop_writes counts down the writes that are
// discarded.
void RtcChip::on_write(std::size_t r, uint8_t v)
{
    writes.push_back({static_cast<uint8_t>(r), v});
    if (drop_writes > 0) {
        --drop_writes;
        return;
    }
    regs_.at(r) = v;
}

// Sets or clears bit 4 of register 0x0F and keeps the other bits.
void M41t83Chip::set_battery_low(bool low)
{
    set_reg(0x0F, static_cast<uint8_t>(low ? reg(0x0F) | 0x10 : reg(0x0F) & ~0x10));
}

// Halted when bit 6 of register 0x0C or bit 7 of register 0x01 is set.
bool M41t83Chip::halted() const { return (regs_.at(0x0C) & 0x40) != 0 || (regs_.at(0x01) & 0x80) != 0; }

VARDA_SIM_I2C_CHIP("m41t83", M41t83Chip);
VARDA_SIM_I2C_CHIP("kv4731", Kv4731Chip);
VARDA_SIM_I2C_CHIP("ds3231", Ds3231Chip);
VARDA_SIM_I2C_CHIP("rx8900ce", Rx8900Chip);

}  // namespace varda::sim
