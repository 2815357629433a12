// Seeds of the package target: packages of the test builder, behind the
// target's flags, row and id bytes.
#include "../bootif/spk_builder.h"
#include "seeds.h"

namespace {

using namespace spk_test;

// The layout the target takes apart: flags, row, the id with its low byte first, then the package.
Bytes seed(std::uint8_t flags, std::uint8_t row, std::uint32_t id, const Bytes &pkg)
{
    Bytes b = {flags, row, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
               static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 24)};
    append(b, pkg);
    return b;
}

}  // namespace

void varda_fuzz::write_seeds(SeedWriter &out)
{
    // The version text traced through the model gives V1.2.3.
    const Package small{{{0x35000001, ver_desc("x\n[Soft Ver]\nVersion={V1.2.3}\n"), {1, 2, 3}},
                         {0x08000005, boot_image(pattern(700)), {}},
                         {0xFE000005, pattern(64, 7), {}}},
                        {}};
    out.add("small", seed(0, 1, 0x08000005, small.build()));

    // 255 filler ids plus the version file make 256 entries. The version text "{{A}B}" checks
    // brace handling and gives "A".
    Package full;
    for (std::uint32_t i = 0; i < 255; ++i)
        full.files.push_back({0x1000 + i, {}, {}});
    full.files.push_back({0x35000001, ver_desc("[Soft Ver]{{A}B}"), {}});
    out.add("full_no_marker", seed(0, 255, 0x08000006, full.build()));

    const Package ext{{{0x08000005, pattern(40), {}}},
                      {{0x35000001, ver_desc("[Soft Ver] v={0123456789012345678901234567890123456789}"), {9}},
                       {0xFD000005, pattern(100, 3), {4, 5, 6}},
                       {0x08000006, {}, {}}}};
    out.add("extension", seed(0, 1, 0xFD000005, ext.build()));
    // Flags of 7 set all three CRCs right.
    out.add("extension_fixed_crcs", seed(7, 2, 0x08000006, ext.build()));
    out.add("empty", seed(0, 0, 0, Package{}.build()));
}
