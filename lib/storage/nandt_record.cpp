// NAND test engine records: the engine's CRC, the placement of the manage
// record in the OOB area and the device record's step-PEB image.
#include "nandt_internal.h"

#include <varda/checksum.h>

#include <algorithm>
#include <cstring>

namespace varda::nandt {
namespace {

// Little-endian: byte i holds bits 8i to 8i+7, so 0x11223344 is stored as 44 33 22 11. at + 3 must
// stay inside the image.
void put32(std::span<uint8_t, NANDT_DEV_IMAGE_SIZE> out, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads words as an array of n int32 values, stored 4 bytes apart; config and result are written
// this way, word by word.
void put_words(std::span<uint8_t, NANDT_DEV_IMAGE_SIZE> out, std::size_t at, const void *words, std::size_t n)
{
    const auto *w = static_cast<const int32_t *>(words);
    for (std::size_t i = 0; i < n; ++i)
        put32(out, at + 4 * i, static_cast<uint32_t>(w[i]));
}

// Only the low 32 bits of the pointer are kept.
uint32_t low_word(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// Lays out the device record for the step PEB. The image is zeroed first, so gaps and short
// strings read as zeros. Offsets: list heads (next, prev) at 0 to 47, nine counts from 48, name at
// 84, type_str at 148, geometry from 164, mtd_size as low then high word at 184, state from 192,
// config from 208, buffer pointers at 252 to 263, result at NANDT_DEV_IMAGE_RESULT (where
// restore_results copies it back from) and debug at 57636.
void dev_image(const nandt_dev &dev, std::span<uint8_t, NANDT_DEV_IMAGE_SIZE> out)
{
    std::fill(out.begin(), out.end(), 0);
    const nandt_list_head *heads[] = {&dev.free_list,  &dev.data_list, &dev.backup_list,
                                      &dev.step_list,  &dev.bad_list,  &dev.unknown_list};
    for (std::size_t i = 0; i < 6; ++i) {
        put32(out, 8 * i, low_word(heads[i]->next));
        put32(out, 8 * i + 4, low_word(heads[i]->prev));
    }
    const int32_t counts[] = {dev.free_peb_count, dev.data_peb_count, dev.backup_peb_count, dev.step_peb_count,
                              dev.bad_peb_count,  dev.unknown_peb_count, dev.fd, dev.type, dev.mtd_num};
    put_words(out, 48, counts, 9);
    std::memcpy(out.data() + 84, dev.name, sizeof dev.name);
    std::memcpy(out.data() + 148, dev.type_str, sizeof dev.type_str);
    const int32_t geometry[] = {dev.peb_count, dev.page_num, dev.peb_size, dev.oob_size, dev.min_io_size};
    put_words(out, 164, geometry, 5);
    put32(out, 184, static_cast<uint32_t>(dev.mtd_size));
    put32(out, 188, static_cast<uint32_t>(dev.mtd_size >> 32));
    const int32_t state[] = {dev.bad_peb_limit, dev.reserved, dev.test_status, dev.max_sqnum};
    put_words(out, 192, state, 4);
    put_words(out, 208, &dev.config, sizeof dev.config / 4);
    put32(out, 252, low_word(dev.read_buf));
    put32(out, 256, low_word(dev.pattern_buf));
    put32(out, 260, low_word(dev.oob_buf));
    put_words(out, NANDT_DEV_IMAGE_RESULT, &dev.result, sizeof dev.result / 4);
    std::memcpy(out.data() + 57636, &dev.debug, sizeof dev.debug);
}

Placement Placement::of(const nandt_dev &dev)
{
    Placement p;
    const nandt_config &c = dev.config;
    p.start_page = c.oob_avail_start_page;
    p.step_size = c.oob_avail_step_size;
    p.steps = c.oob_avail_steps;
    p.offset = c.oob_avail_step_offset;
    if (p.step_size <= 0 || p.steps <= 0 || p.offset < 0 || p.start_page < 0 || dev.oob_size <= 0 ||
        dev.oob_size > NANDT_MAX_OOB_SIZE || p.step_size > NANDT_OOB_INFO_SIZE || p.steps > NANDT_MAX_OOB_SIZE)
        return p;  // no usable layout: no record pages
    // Chunk j of a page sits at j * stride + offset. Example: oob_size 64 and 4 steps give stride
    // 16; a step_size of 4 then carries 16 record bytes per page.
    p.stride = dev.oob_size / p.steps;
    p.per_page = p.step_size * p.steps;
    // Every chunk must lie inside the OOB area, or a record would be read
    // from or written to bytes that are not its own.
    const int32_t used = std::min(p.steps, (NANDT_OOB_INFO_SIZE + p.step_size - 1) / p.step_size);
    // Only the chunks the record can fill are checked. Continuing the example with offset 2 and 4
    // chunks used: 3 * 16 + 2 + 4 = 54, which is within 64. The 64-bit product keeps large strides
    // from overflowing.
    if (int64_t{used - 1} * p.stride + p.offset + p.step_size > dev.oob_size)
        return p;
    // Ceiling division: a record one byte longer than per_page needs two pages.
    p.pages = (p.per_page + NANDT_OOB_INFO_SIZE - 1) / p.per_page;
    return p;
}

// Page p carries record bytes from p * per_page onward, one step_size chunk per step. The last
// chunk is cut at the record's end, and a page past the record writes nothing.
void Placement::to_oob(const nandt_oob_info &info, int32_t page, uint8_t *oob) const
{
    const auto *rec = reinterpret_cast<const uint8_t *>(&info);
    for (int32_t j = 0; j < steps; ++j) {
        const int32_t pos = page * per_page + j * step_size;
        if (pos >= NANDT_OOB_INFO_SIZE)
            break;
        const int32_t n = std::min(step_size, NANDT_OOB_INFO_SIZE - pos);
        std::memcpy(oob + j * stride + offset, rec + pos, static_cast<std::size_t>(n));
    }
}

// Mirrors to_oob, chunk for chunk, so a record written with a placement reads back with the same
// placement.
void Placement::from_oob(const uint8_t *oob, int32_t page, nandt_oob_info &info) const
{
    auto *rec = reinterpret_cast<uint8_t *>(&info);
    for (int32_t j = 0; j < steps; ++j) {
        const int32_t pos = page * per_page + j * step_size;
        if (pos >= NANDT_OOB_INFO_SIZE)
            break;
        const int32_t n = std::min(step_size, NANDT_OOB_INFO_SIZE - pos);
        std::memcpy(rec + pos, oob + j * stride + offset, static_cast<std::size_t>(n));
    }
}

nandt_oob_info blank_record()
{
    nandt_oob_info info;
    // All 0xFF, which is how erased NAND reads; is_blank tests for exactly this.
    std::memset(&info, 0xFF, sizeof info);
    return info;
}

bool is_blank(const nandt_oob_info &info)
{
    const auto *p = reinterpret_cast<const uint8_t *>(&info);
    return std::all_of(p, p + sizeof info, [](uint8_t b) { return b == 0xFF; });
}

}  // namespace varda::nandt

extern "C" {

// The library's CRC inverts seed and result; this one does neither.
uint32_t nandt_crc32(uint32_t seed, const void *data, int32_t len)
{
    // Zero or negative length, or null data, gives back the seed unchanged.
    if (len <= 0 || data == nullptr)
        return seed;
    // The two inversions cancel the library's, so the value can be chained: feeding a then b gives
    // the same CRC as a and b together.
    return ~dc_crc32(~seed, data, static_cast<uint32_t>(len));
}

}  // extern "C"
