// The secure-boot jump header: add, strip, length and L0 marker over any
// bytes.  Oracle: no call reads or writes outside its buffers, a refused
// call leaves out untouched, and every header that was added strips back to
// the exact image.
//
// Input: flags (1 byte: bit 0 puts the bind head inside the image with its
// self offset right, bit 1 also makes its word sum cover it and its CRC and
// sum right, so that the fuzzer gets past them), header length (2 bytes),
// then the image.
#include <varda/checksum.h>
#include <varda/secboot.h>

#include <cstring>
#include <vector>

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    varda_fuzz::Input in(data, size);
    const auto flags = in.take<std::uint8_t>();
    const std::uint32_t hdr_len = in.take<std::uint16_t>();
    const auto rest = in.rest();
    std::vector<std::uint8_t> image(rest.begin(), rest.end());
    image.shrink_to_fit();
    const auto len = static_cast<std::uint32_t>(image.size());
    auto word = [&](std::uint32_t off) {
        std::uint32_t v;
        std::memcpy(&v, image.data() + off, 4);
        return v;
    };
    auto set = [&](std::uint32_t off, std::uint32_t v) { std::memcpy(image.data() + off, &v, 4); };
    // Whether the image's own checks hold: then a strip gives back every
    // byte; otherwise every byte but the CRC and sum words it recomputes.
    bool checks_hold = false;
    std::uint32_t p = 0;
    if ((flags & 1) != 0 && len > 0x74 + 20) {
        p = 0x74 + (word(0x44) % (len - 0x74 - 20)) / 4 * 4;
        set(0x44, p);
        set(p, p);
        if ((flags & 2) != 0) {
            set(p + 8, p + 20);
            set(p + 12, dc_crc32(0, image.data(), p));
            set(p + 16, 0);
            std::uint32_t sum = 0;
            for (std::uint32_t off = 0; off < p + 20; off += 4)
                sum += word(off);
            set(p + 16, 0u - sum);
            checks_hold = true;
        }
    }
    const std::uint8_t *bytes = image.empty() ? &flags : image.data();

    std::uint32_t got = 0;
    (void)dc_get_hdr_head_len(bytes, len, &got);
    (void)dc_is_uefi_with_l0(bytes, len);

    std::vector<std::uint8_t> stripped(len, 0xA5);
    std::uint32_t stripped_len = 0;
    if (dc_del_hdr_head(bytes, len, stripped.data(), &stripped_len) == 0)
        FUZZ_CHECK(stripped_len < len, "stripped %u of %u", stripped_len, len);

    std::vector<std::uint8_t> file(std::size_t(len) + hdr_len, 0xA5);
    const std::vector<std::uint8_t> untouched = file;
    const int rc = dc_add_hdr_head(bytes, len, file.data(), static_cast<std::uint32_t>(file.size()), hdr_len);
    if (rc != 0) {
        FUZZ_CHECK(file == untouched, "refused add (%d) wrote out", rc);
        return 0;
    }
    FUZZ_CHECK(hdr_len >= DC_SBJH_MIN_LEN && hdr_len % 4 == 0, "header of %u accepted", hdr_len);
    // Below 256 bytes the length query refuses the buffer itself.
    if (file.size() >= 256) {
        std::uint32_t added = 0;
        const int found = dc_get_hdr_head_len(file.data(), static_cast<std::uint32_t>(file.size()), &added);
        FUZZ_CHECK(found == 0, "added header not found: %d", found);
        FUZZ_CHECK(added == hdr_len, "added header gives length %u, not %u", added, hdr_len);
    }
    std::vector<std::uint8_t> back(len, 0);
    std::uint32_t back_len = 0;
    const int del = dc_del_hdr_head(file.data(), static_cast<std::uint32_t>(file.size()), back.data(), &back_len);
    FUZZ_CHECK(del == 0, "added header does not strip: %d", del);
    FUZZ_CHECK(back_len == len, "strip gives %u bytes of %u", back_len, len);
    const std::uint32_t bind = word(0x44);
    for (std::uint32_t i = 0; i < len; ++i) {
        const bool recomputed = i >= bind + 12 && i < bind + 20;
        FUZZ_CHECK(back[i] == image[i] || (recomputed && !checks_hold), "strip changed byte %u", i);
    }
    return 0;
}
