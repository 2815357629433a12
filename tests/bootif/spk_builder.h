// Builds package (SPK) files and boot images for tests from tables, so that
// no test ships binary input.  Everything here is written from the formats
// alone (big-endian fields, CRC-16/XMODEM computed bit by bit), apart from
// the library.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace spk_test {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t kHeaderSize = 6180;
constexpr std::size_t kHeadSize = 352;
constexpr std::size_t kEntrySize = 24;
constexpr std::size_t kMaxRows = 256;
constexpr uint32_t kExtMarkerId = 0x0000ABEF;
constexpr uint32_t kExtBlockId = 0x000012CD;

inline uint16_t crc16_xmodem(const uint8_t *p, std::size_t len)
{
    uint16_t crc = 0;
    for (std::size_t i = 0; i < len; ++i) {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// b must already hold the field.
inline void put_be32(Bytes &b, std::size_t off, uint32_t v)
{
    (void)b.at(off + 3);
    b[off] = static_cast<uint8_t>(v >> 24);
    b[off + 1] = static_cast<uint8_t>(v >> 16);
    b[off + 2] = static_cast<uint8_t>(v >> 8);
    b[off + 3] = static_cast<uint8_t>(v);
}

inline uint32_t get_be32(const Bytes &b, std::size_t off)
{
    return uint32_t{b[off]} << 24 | uint32_t{b[off + 1]} << 16 | uint32_t{b[off + 2]} << 8 | b[off + 3];
}

// n bytes of a recognisable pattern.
inline Bytes pattern(std::size_t n, uint8_t seed = 1)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
    return b;
}

// Byte by byte: GCC 12 on 32-bit targets warns falsely about insert here.
inline void append(Bytes &to, const Bytes &from)
{
    to.reserve(to.size() + from.size());
    for (const uint8_t c : from)
        to.push_back(c);
}

inline Bytes text_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A boot image: 352-byte head (body length at 340, body CRC at 344) and the
// body, filled with zeros to a multiple of 8 unless `fill` says otherwise.
inline Bytes boot_image(const Bytes &body, int fill = -1)
{
    Bytes img(kHeadSize, 0);
    put_be32(img, 340, static_cast<uint32_t>(body.size()));
    put_be32(img, 344, crc16_xmodem(body.data(), body.size()));
    append(img, body);
    const std::size_t pad = fill >= 0 ? static_cast<std::size_t>(fill) : (8 - img.size() % 8) % 8;
    img.resize(img.size() + pad, 0);
    return img;
}

// The version description file: a 352-byte head and the text.
inline Bytes ver_desc(const std::string &text)
{
    Bytes b(kHeadSize, 0);
    const Bytes t = text_bytes(text);
    append(b, t);
    return b;
}

struct File {
    uint32_t id;
    Bytes data;
    std::array<uint32_t, 3> words{};
};

// A package: the header's rows in order and, when `extension` is not empty,
// an extension table behind a full header (rows beyond `files` filled with
// empty placeholder files, row 255 the marker).
struct Package {
    std::vector<File> files;
    std::vector<File> extension;
    uint32_t marker_id = kExtMarkerId;  // id put in row 255 of a full header

    Bytes build() const
    {
        std::vector<File> rows = files;
        if (!extension.empty()) {
            for (uint32_t i = static_cast<uint32_t>(rows.size()); i < kMaxRows - 1; ++i)
                rows.push_back({0x7F000000u + i, {}, {}});
        }
        Bytes out(kHeaderSize, 0);
        const auto row_count = static_cast<uint32_t>(rows.size() + (extension.empty() ? 0 : 1));
        put_be32(out, 4, row_count);
        auto place = [&out](const File &f, std::size_t row_off) {
            put_be32(out, row_off, f.id);
            put_be32(out, row_off + 4, static_cast<uint32_t>(out.size()));
            put_be32(out, row_off + 8, static_cast<uint32_t>(f.data.size()));
            for (std::size_t w = 0; w < 3; ++w)
                put_be32(out, row_off + 12 + 4 * w, f.words[w]);
            append(out, f.data);
        };
        for (std::size_t i = 0; i < rows.size(); ++i)
            place(rows[i], 32 + i * kEntrySize);
        if (!extension.empty()) {
            const std::size_t marker_row = 32 + (kMaxRows - 1) * kEntrySize;
            const auto block_off = static_cast<uint32_t>(out.size());
            Bytes block = extension_block(static_cast<uint32_t>(out.size()));
            put_be32(out, marker_row, marker_id);
            put_be32(out, marker_row + 4, block_off);
            put_be32(out, marker_row + 8, static_cast<uint32_t>(block.size()));
            append(out, block);
            // The extension's files follow its block; their offsets were
            // computed from where they land.
        }
        fix_header_crc(out);
        return out;
    }

    static void fix_header_crc(Bytes &pkg) { put_be32(pkg, kHeaderSize - 4, crc16_xmodem(pkg.data(), kHeaderSize - 4)); }

private:
    // Head + table + the extension's files, laid out from `at`.
    Bytes extension_block(uint32_t at) const
    {
        const auto count = static_cast<uint32_t>(extension.size());
        const std::size_t table_size = count * kEntrySize + 36;
        Bytes head(kHeadSize, 0);
        put_be32(head, 8, kExtBlockId);
        put_be32(head, 16, count);
        put_be32(head, 4, crc16_xmodem(head.data() + 8, kHeadSize - 8));
        Bytes table(table_size, 0);
        put_be32(table, 4, count);
        Bytes data;
        std::size_t file_off = at + kHeadSize + table_size;
        for (std::size_t i = 0; i < extension.size(); ++i) {
            const File &f = extension[i];
            const std::size_t row = 32 + i * kEntrySize;
            put_be32(table, row, f.id);
            put_be32(table, row + 4, static_cast<uint32_t>(file_off));
            put_be32(table, row + 8, static_cast<uint32_t>(f.data.size()));
            for (std::size_t w = 0; w < 3; ++w)
                put_be32(table, row + 12 + 4 * w, f.words[w]);
            append(data, f.data);
            file_off += f.data.size();
        }
        put_be32(table, table_size - 4, crc16_xmodem(table.data(), table_size - 4));
        Bytes block = head;
        append(block, table);
        append(block, data);
        return block;
    }
};

inline bool write_bytes(const std::string &path, const Bytes &b)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(f);
}

inline Bytes read_bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Through open and read, which the simulated board serves (the C++
// library's own file streams bypass it).
inline std::string text_of(const std::string &path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

}  // namespace spk_test
