// Seeds of the morvat target: each command of the table with a record that
// reaches its action, and the flash list.
#include "seeds.h"

#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes &b, std::size_t off, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One step: table row, device (0: /dev/morvat, 7: /dev/board_reg), fault
// (even: none), record.
Bytes step(std::uint8_t row, std::uint8_t where, std::uint8_t fault, std::uint32_t id, std::uint32_t width,
           std::uint32_t addr, std::uint32_t value)
{
    Bytes b = {row, where, fault};
    Bytes rec(88, 0);
    for (std::size_t i = 0; i < rec.size(); ++i)
        rec[i] = static_cast<std::uint8_t>(0xC0 + i);
    put32(rec, 0, id);
    put32(rec, 4, width);
    put32(rec, 8, addr);
    put32(rec, 20, value);
    b.insert(b.end(), rec.begin(), rec.end());
    return b;
}

}  // namespace

void varda_fuzz::write_seeds(SeedWriter &out)
{
    // Two CPLD and two FPGA windows of 4 KiB, two flashes, every outside
    // call succeeding.
    const Bytes setup = {0x0A, 10, 2, 0, 0, 0, 0};
    const std::vector<Bytes> steps = {
        step(0, 0, 0, 1, 2, 0x10, 0),            // CPLD 16-bit read
        step(1, 0, 0, 0, 2, 0xFFE, 0x1234),      // CPLD 16-bit write at the window's end
        step(2, 0, 0, 1, 4, 0x20, 0),            // FPGA 32-bit read
        step(3, 0, 0, 0, 4, 0xFFD, 7),           // FPGA write past the window
        step(4, 0, 0, 0, 4, 0xF3E01090, 0),      // physical read of the configuration query
        step(5, 0, 0, 0, 8, 0, 9),               // physical 64-bit write
        step(7, 0, 0, 0x0100, 0, 0x10, 0),       // PCI configuration read
        step(9, 0, 0, 38, 0, 0, 0),              // GPIO level
        step(12, 0, 0, 0, 0, 0, 2),              // PCI BAR
        step(13, 0, 0, 1, 2, 3, 0),              // DTAP read
        step(15, 0, 0, 0, 0, 0, 0),              // board id
        step(17, 0, 0, 0, 0, 0, 0),              // boot media, 4 bytes
        step(19, 0, 0, 0, 0, 0, 0),              // 2-byte result
        step(24, 0, 0, 0, 0, 0, 0),              // the two fixed writes
        step(4, 0, 41, 0, 4, 0xF3E01090, 0),     // record copy faulting at byte 41
        step(17, 0, 3, 0, 0, 0, 0),              // small copy faulting
        step(0, 7, 0, 0, 0, 0, 0),               // flash list
        step(0, 7, 101, 0, 0, 0, 0),             // flash list copy faulting
        step(255, 0, 0, 0, 0, 0, 0),             // a command outside the table
    };
    Bytes all = setup;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        Bytes one = setup;
        one.insert(one.end(), steps[i].begin(), steps[i].end());
        out.add("step" + std::to_string(i), one);
        if (i % 8 == 7 || i + 1 == steps.size()) {
            out.add("sequence" + std::to_string(i), all);
            all = setup;
        }
        all.insert(all.end(), steps[i].begin(), steps[i].end());
    }
}
