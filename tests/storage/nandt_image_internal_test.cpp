// The device record's step-PEB image: the stored offsets, whatever the
// width of the host's pointers; on the board the record is its own image.
#include "../../lib/storage/nandt_internal.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

namespace {

// Reads a little-endian 32-bit word; bytes 0B 00 00 00 give 11.
uint32_t word32_at(const std::array<uint8_t, NANDT_DEV_IMAGE_SIZE> &img, std::size_t at)
{
    return uint32_t{img[at]} | uint32_t{img[at + 1]} << 8 | uint32_t{img[at + 2]} << 16 | uint32_t{img[at + 3]} << 24;
}

// Each field gets a distinct value, so every expected word pins one field to its offset.
TEST(NandtImage, FieldsAtTheirOffsets)
{
    auto dev = std::make_unique<nandt_dev>();
    std::memset(dev.get(), 0, sizeof *dev);
    dev->free_list.next = dev->free_list.prev = &dev->free_list;
    dev->free_peb_count = 11;
    dev->unknown_peb_count = 16;
    dev->fd = -1;
    dev->type = 4;
    dev->mtd_num = 7;
    std::strcpy(dev->name, "userdata");
    std::strcpy(dev->type_str, "nand");
    dev->peb_count = 32770;
    dev->min_io_size = 2048;
    dev->mtd_size = 0x100040000ull;
    dev->bad_peb_limit = 31;
    dev->test_status = 5;
    dev->max_sqnum = 99;
    dev->config.flags = 0x10001;
    dev->config.max_beb_per1024 = 30;
    dev->result.beb_count = 2;
    dev->result.bitfilp_id_sum[0] = 21;
    dev->result.reserved2[2] = 0x77;
    dev->debug.stub_mark_bad = 1;

    auto img = std::make_unique<std::array<uint8_t, NANDT_DEV_IMAGE_SIZE>>();
    varda::nandt::dev_image(*dev, *img);
    // Offset 0 holds the self-linked free_list's address cut to 32 bits, and fd -1 reads as
    // 0xFFFFFFFF. The 64-bit mtd_size 0x100040000 splits into low word 0x00040000 at 184 and high
    // word 1 at 188.
    const std::pair<std::size_t, uint32_t> words[] = {
        {0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&dev->free_list))},
        {48, 11}, {68, 16}, {72, 0xFFFFFFFFu}, {76, 4}, {80, 7}, {164, 32770}, {180, 2048},
        {184, 0x00040000u}, {188, 1}, {192, 31}, {200, 5}, {204, 99}, {208, 0x10001}, {244, 30},
        {264, 2}, {264 + 40976, 21}, {264 + 57368, 0x77},
    };
    for (const auto &[at, v] : words)
        EXPECT_EQ(word32_at(*img, at), v) << at;
    EXPECT_STREQ(reinterpret_cast<const char *>(img->data() + 84), "userdata");
    EXPECT_STREQ(reinterpret_cast<const char *>(img->data() + 148), "nand");
    EXPECT_EQ((*img)[57636], 0x10);
#if UINTPTR_MAX == 0xFFFFFFFFu
    // With 32-bit pointers, the image is byte for byte the record itself.
    EXPECT_EQ(std::memcmp(img->data(), dev.get(), NANDT_DEV_IMAGE_SIZE), 0);
#endif
}

}  // namespace
