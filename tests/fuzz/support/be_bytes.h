// Byte helpers the image-format oracles share: the head CRC and big- and
// little-endian words, written from the layout alone so that the oracle does not lean on the
// library it checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace varda_fuzz {

using Bytes = std::vector<std::uint8_t>;

// CRC-16 with polynomial 0x1021, initial 0, no reflection, no final XOR.
inline std::uint16_t crc16(const std::uint8_t *p, std::size_t n)
{
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<std::uint16_t>(p[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

inline std::uint32_t be32(const Bytes &b, std::size_t off)
{
    return std::uint32_t{b[off]} << 24 | std::uint32_t{b[off + 1]} << 16 | std::uint32_t{b[off + 2]} << 8 |
           b[off + 3];
}

inline void put_be32(Bytes &b, std::size_t off, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

inline std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t off)
{
    return std::uint32_t{b[off]} | std::uint32_t{b[off + 1]} << 8 | std::uint32_t{b[off + 2]} << 16 |
           std::uint32_t{b[off + 3]} << 24;
}

inline void put_le32(std::span<std::uint8_t> b, std::size_t off, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace varda_fuzz
