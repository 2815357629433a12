// Seeds of the boot-image target: images of the test builder behind the
// target's kind, flags, size and change bytes.
#include "../bootif/spk_builder.h"
#include "seeds.h"

namespace {

using namespace spk_test;

// Builds one fuzz input as a six-byte header followed by src: kind, flags, then dst_units and
// differ_at, each as a little-endian 16-bit word. For example, dst_units 63 becomes the bytes 63,
// 0, and differ_at 0xFFFF becomes 0xFF, 0xFF.
Bytes seed(std::uint8_t kind, std::uint8_t flags, std::uint16_t dst_units, std::uint16_t differ_at, const Bytes &src)
{
    Bytes b = {kind,
               flags,
               static_cast<std::uint8_t>(dst_units),
               static_cast<std::uint8_t>(dst_units >> 8),
               static_cast<std::uint8_t>(differ_at),
               static_cast<std::uint8_t>(differ_at >> 8)};
    append(b, src);
    return b;
}

}  // namespace

void varda_fuzz::write_seeds(SeedWriter &out)
{
    const Bytes img = boot_image(pattern(1500));
    out.add("image_same", seed(0, 0, 63, 0xFFFF, img));
    out.add("image_head_changed", seed(0, 0, 63, 10, img));
    // Points differ_at at the last byte index of img; the cast keeps only the low 16 bits of that
    // index.
    out.add("image_tail_changed", seed(0, 4, 63, static_cast<std::uint16_t>(img.size() - 1), img));
    out.add("image_write_fails_twice", seed(0, 8, 63, 600, img));
    out.add("image_fill", seed(0, 0, 63, 0, boot_image(pattern(1000), 7)));
    // Works on a copy so img stays intact for the seeds that follow; img must be at least 348
    // bytes long.
    Bytes bad_crc = img;
    bad_crc[344] = bad_crc[345] = bad_crc[346] = bad_crc[347] = 0;
    out.add("image_crc_zero", seed(0, 0, 63, 0, bad_crc));
    out.add("plain", seed(1, 0, 20, 700, pattern(900)));
    out.add("plain_too_large", seed(1, 0, 4, 5, pattern(900)));
    out.add("partition", seed(2, 0, 63, 3, img));
    out.add("partition_short", seed(2, 0, 63, 3, pattern(200)));
}
