// Seeds of the burn-in target: detail areas as the burn-in tests leave them
// ({length, tag, value} elements, then erased space), from a few results to
// a full 8 KiB area, and one with an element cut while being written.
#include <cstdint>
#include <vector>

#include "seeds.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void element(Bytes &b, std::uint16_t tag, const Bytes &value)
{
    const auto len = static_cast<std::uint16_t>(value.size());
    b.insert(b.end(), {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                       static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8)});
    b.insert(b.end(), value.begin(), value.end());
}

Bytes value(std::size_t n, std::uint8_t seed)
{
    Bytes v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(seed + 7 * i);
    return v;
}

// A DDR error entry (three words) as the memory test records it.
Bytes ddr_entry(std::uint32_t addr, std::uint32_t expect, std::uint32_t got)
{
    Bytes v;
    for (std::uint32_t w : {addr, expect, got})
        for (int i = 0; i < 4; ++i)
            v.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return v;
}

void erased(Bytes &b, std::size_t n) { b.insert(b.end(), n, 0xFF); }

}  // namespace

void varda_fuzz::write_seeds(SeedWriter &out)
{
    Bytes few;
    element(few, 0x101, ddr_entry(0x80001000, 0x55AA55AA, 0x55AA57AA));
    element(few, 0x30C, value(8, 1));
    element(few, 0x40E, value(4, 9));
    element(few, 0x101, ddr_entry(0x80002000, 0xFFFFFFFF, 0xFFFF7FFF));
    element(few, 0x905, {});
    erased(few, 16);
    out.add("few_results", few);

    Bytes cut = few;
    cut.resize(cut.size() - 16);
    element(cut, 0xFFFF, value(8, 3));  // tag still erased
    element(cut, 0xA01, value(4, 5));   // no class
    element(cut, 0x202, value(6, 4));
    erased(cut, 8);
    out.add("cut_and_classless", cut);

    // Full to the last byte: nothing more fits.
    Bytes full;
    for (std::uint8_t i = 0; i < 127; ++i)
        element(full, static_cast<std::uint16_t>(0x100 * (1 + i % 9) + i), value(60, i));
    Bytes nearly = full;
    element(full, 0x303, value(0x2000 - full.size() - 4, 0x33));
    out.add("full_area", full);

    // Erased space of exactly one more 8-byte result.
    nearly.resize(126 * 64);
    element(nearly, 0x707, value(0x2000 - nearly.size() - 4 - 12, 2));
    erased(nearly, 0x2000 - nearly.size());
    out.add("nearly_full", nearly);

    // An element whose length runs past the area.
    Bytes over;
    element(over, 0x505, value(12, 6));
    over.insert(over.end(), {0xF0, 0x7F, 0x06, 0x05});
    over.resize(64, 0);
    out.add("length_past_end", over);
}
