// The MTD flash drivers on simulated partitions: geometry from MEMGETINFO,
// where a flat address lands, the second driver's placed partitions, limits
// of the 16-bit block numbers, and the drivers' own failure codes.
#include <varda/flash.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <varda_sim/mtd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using namespace varda::sim;
using Bytes = std::vector<uint8_t>;

constexpr dc_errcode kFlashNoOp = 0x2000004;
constexpr dc_errcode kMtdBadParam = 0x2010001;
constexpr dc_errcode kOpen = 0x2010007;
constexpr dc_errcode kShort = 0x2010008;
constexpr dc_errcode kGeometry = 0x201005D;
constexpr dc_errcode kMtd = 0x201005F;
constexpr uint32_t k4K = 0x1000;
constexpr uint32_t k64K = 0x10000;
constexpr uint32_t k1M = 0x100000;

// Adds a fresh simulated partition with MTD index `index`, reached at node(index). By default it
// is NOR with 64 KiB erase blocks and no flags. A failed add is recorded as a test failure, but
// the reference is still returned so the test goes on.
MtdDevice &nor(int index, uint64_t size, uint32_t erase = k64K, uint32_t flags = 0, uint8_t type = kMtdNorFlash)
{
    MtdConfig c;
    c.name = "part" + std::to_string(index);
    c.size = size;
    c.erase_size = erase;
    c.flags = flags;
    c.type = type;
    c.index = index;
    c.fresh = true;
    MtdDevice &d = add_mtd(c);
    EXPECT_TRUE(d.ok());
    return d;
}

std::string node(int i) { return "/dev/mtd" + std::to_string(i); }

dc_errcode make_joined(uint32_t slot, const std::vector<std::string> &paths)
{
    // The count is the full list size even when the list holds more than DC_FLASH_MTD_MAX_PARTS
    // paths. Only that many pointers are copied, so an overlong list reaches the driver with its
    // real count. The pointers borrow from `paths` for the length of the call.
    dc_flash_mtd_cfg cfg{static_cast<uint32_t>(paths.size()), {}};
    for (size_t i = 0; i < paths.size() && i < DC_FLASH_MTD_MAX_PARTS; ++i)
        cfg.path[i] = paths[i].c_str();
    const dc_dev_cfg dev{dc_flash_mtd_install, &cfg};
    return dc_new_flash(slot, &dev);
}

dc_errcode make_placed(uint32_t slot, const std::vector<std::pair<std::string, uint32_t>> &parts)
{
    // As in make_joined, but each part also carries the flat flash address where the second driver
    // places it.
    dc_flash_mtd_v2_cfg cfg{static_cast<uint32_t>(parts.size()), {}};
    for (size_t i = 0; i < parts.size() && i < DC_FLASH_MTD_MAX_PARTS; ++i)
        cfg.part[i] = {parts[i].first.c_str(), parts[i].second};
    const dc_dev_cfg dev{dc_flash_mtd_v2_install, &cfg};
    return dc_new_flash(slot, &dev);
}

Bytes mtd_pattern(std::size_t len, uint8_t seed)
{
    // Byte i is seed ^ (i * 13) cut to 8 bits: with seed 1, i = 20 gives 260 ^ 1 = 261, stored as
    // 5. Different seeds give different buffers, so the two halves of a read across partitions can
    // be told apart.
    Bytes b(len);
    for (std::size_t i = 0; i < len; ++i)
        b[i] = static_cast<uint8_t>(seed ^ (i * 13));
    return b;
}

uint32_t geometry(uint32_t slot, dc_errcode (*get)(uint32_t, uint32_t *))
{
    // Starts at a value no expected geometry has, so a getter that returns DC_OK without writing
    // shows up as a mismatch.
    uint32_t v = 0xDEAD;
    EXPECT_EQ(get(slot, &v), DC_OK);
    return v;
}

// A node that answers MEMGETINFO with a given record and nothing else.
struct InfoOnly : Device {
    explicit InfoOnly(mtd_info_user i) : info(i) {}
    int ioctl(unsigned long request, void *arg) override
    {
        if (request != MEMGETINFO)
            return -ENOTTY;
        std::memcpy(arg, &info, sizeof info);
        return 0;
    }
    mtd_info_user info;
};

TEST(FlashMtd, PartitionsJoinIntoOneFlatFlash)
{
    MtdDevice &a = nor(0, k1M);
    MtdDevice &b = nor(1, 2 * k1M);
    nor(2, k1M);
    ASSERT_EQ(make_joined(0, {node(0), node(1), node(2)}), DC_OK);

    // 1 + 2 + 1 MiB in 64 KiB blocks gives 16 + 32 + 16 = 64 blocks and 4 MiB. Without board
    // flags, sector size and flash type read as 0.
    EXPECT_EQ(geometry(0, dc_flash_get_block_size), k64K);
    EXPECT_EQ(geometry(0, dc_flash_get_block_num), 64u);
    EXPECT_EQ(geometry(0, dc_flash_get_size), 4 * k1M);
    EXPECT_EQ(geometry(0, dc_flash_get_page_size), 32u);
    EXPECT_EQ(geometry(0, dc_flash_get_sector_size), 0u);
    EXPECT_EQ(geometry(0, dc_flash_get_flash_type), 0u);

    // 0x20000 bytes at 0xF0000: the end of the first partition and the
    // start of the second.
    const Bytes tail = mtd_pattern(k64K, 1), head = mtd_pattern(k64K, 2);
    // The first partition's last block covers flat 0xF0000 to 0xFFFFF; the second partition begins
    // at flat 0x100000.
    a.set_raw(k1M - k64K, tail);
    b.set_raw(0, head);
    Bytes got(2 * k64K);
    ASSERT_EQ(dc_flash_read(0, 0xF0000, 2 * k64K, got.data()), DC_OK);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + k64K), tail);
    EXPECT_EQ(Bytes(got.begin() + k64K, got.end()), head);

    // Block 16 is the second partition's first, block 48 the third's.
    b.clear_ops();
    EXPECT_EQ(dc_flash_erase_block(0, 16), DC_OK);
    // Block 16 starts at 16 * 0x10000 = 0x100000, so the second partition logs one erase of one
    // block at its own offset 0.
    EXPECT_EQ(b.ops(), (std::vector<MtdOp>{MtdOp{MtdOp::Kind::Erase, 0, k64K}}));
    EXPECT_EQ(b.raw(0, 4), Bytes(4, 0xFF));
    // Blocks are numbered 0 to 63, so 64 is one past the last.
    EXPECT_EQ(dc_flash_erase_block(0, 64), kOpen);

    CaptureStdout();
    EXPECT_EQ(dc_flash_show(0), DC_OK);
    EXPECT_EQ(GetCapturedStdout(), "flash info>>>\nblock num : 0x40\nblock size : 0x10000\nparts:\n"
                                   " 0:size 0x100000: block size 0x10000: /dev/mtd0\n"
                                   " 1:size 0x200000: block size 0x10000: /dev/mtd1\n"
                                   " 2:size 0x100000: block size 0x10000: /dev/mtd2\n");
    EXPECT_EQ(dc_flash_self_test(0), DC_OK);
}

TEST(FlashMtd, NandPartitionEndsTheList)
{
    nor(0, k1M);
    nor(1, k1M);
    MtdConfig c;
    c.name = "nand";
    c.type = kMtdNandFlash;
    c.size = 8 * 0x20000;
    c.erase_size = 0x20000;
    c.index = 2;
    c.oob_size = 64;
    c.fresh = true;
    ASSERT_TRUE(add_mtd(c).ok());
    nor(3, k1M);
    nor(4, k1M);
    ASSERT_EQ(make_joined(0, {node(0), node(1), node(2), node(3), node(4)}), DC_OK);
    // Only the two NOR partitions before the NAND one count, 16 + 16 = 32 blocks; the two after it
    // are left out, although the install succeeds.
    EXPECT_EQ(geometry(0, dc_flash_get_block_num), 32u);
    uint32_t dummy = 0;
    // Flat 2 MiB is the first byte past those 32 blocks.
    EXPECT_EQ(dc_flash_read(0, 2 * k1M, 1, &dummy), 0x2000001u);
}

TEST(FlashMtd, PartitionCountLimits)
{
    nor(0, k4K, k4K);
    // One 4 KiB partition of one block, named 64 times; each repeat counts as a partition of its
    // own, so 63 names give 63 blocks.
    const std::vector<std::string> paths(64, node(0));
    EXPECT_EQ(make_joined(0, std::vector<std::string>(paths.begin(), paths.begin() + 63)), DC_OK);
    EXPECT_EQ(geometry(0, dc_flash_get_block_num), 63u);
    EXPECT_EQ(make_joined(1, paths), kMtdBadParam);
    EXPECT_EQ(g_flash_interf[1], nullptr);

    std::vector<std::pair<std::string, uint32_t>> parts;
    for (uint32_t i = 0; i < 65; ++i)
        parts.emplace_back(node(0), i * k4K);
    EXPECT_EQ(make_placed(2, parts), kMtdBadParam);
    parts.pop_back();
    EXPECT_EQ(make_placed(2, parts), DC_OK);
    EXPECT_EQ(geometry(2, dc_flash_get_block_num), 64u);

    const dc_dev_cfg no_cfg{dc_flash_mtd_install, nullptr};
    EXPECT_EQ(dc_new_flash(3, &no_cfg), kMtdBadParam);
    EXPECT_EQ(dc_flash_mtd_install(nullptr), kMtdBadParam);
    EXPECT_EQ(dc_flash_mtd_v2_install(nullptr), kMtdBadParam);

    // No partitions: a device on which every range fails.
    EXPECT_EQ(make_joined(3, {}), DC_OK);
    uint8_t byte = 0;
    // A device with no partitions still installs, but even a one-byte read at 0 lies in no
    // partition.
    EXPECT_EQ(dc_flash_read(3, 0, 1, &byte), 0x2000001u);
}

TEST(FlashMtd, ZeroSizesAreRefused)
{
    mtd_info_user info{};
    info.type = MTD_NORFLASH;
    info.size = k64K;
    info.erasesize = 0;
    Board::instance().emplace<InfoOnly>("/dev/mtd5", info);
    CaptureStdout();
    EXPECT_EQ(make_joined(0, {"/dev/mtd5"}), kGeometry);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("erasesize(0) or size(65536) is 0\n"));
    CaptureStdout();
    // The second driver refuses the same record with a plain 1 and its own log line.
    EXPECT_EQ(make_placed(0, {{"/dev/mtd5", 0}}), 1u);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("pthis->parts[i].block_size is zero!\n"));

    // A partition of no bytes would make its last block number wrap to
    // 65535 and claim every block: refused by both.
    info.size = 0;
    info.erasesize = k64K;
    Board::instance().emplace<InfoOnly>("/dev/mtd5", info);
    EXPECT_EQ(make_joined(0, {"/dev/mtd5"}), kGeometry);
    EXPECT_EQ(make_placed(0, {{"/dev/mtd5", 0}}), kGeometry);
    // Slot 0 stays unset after every refusal above.
    EXPECT_EQ(g_flash_interf[0], nullptr);
}

TEST(FlashMtd, BoardFlagsGiveSectorsAndSpiType)
{
    MtdDevice &a = nor(0, 4 * k64K, k64K, kMtdSector4k | kMtdSpiFlash);
    ASSERT_EQ(make_joined(0, {node(0)}), DC_OK);
    // The 4K-sector and SPI flags give 4096-byte sectors and flash type 1.
    EXPECT_EQ(geometry(0, dc_flash_get_sector_size), 4096u);
    EXPECT_EQ(geometry(0, dc_flash_get_flash_type), 1u);

    a.set_raw(2 * k64K, Bytes(k64K, 0x00));
    a.clear_ops();
    // Offset 0x3000 in block 2 is flat 0x20000 + 0x3000 = 0x23000; exactly 0x1000 bytes are
    // erased, and the bytes on either side keep the 0x00 written above.
    ASSERT_EQ(dc_flash_erase_sector(0, 2, 0x3000), DC_OK);
    EXPECT_EQ(a.ops(), (std::vector<MtdOp>{MtdOp{MtdOp::Kind::Erase, 2 * k64K + 0x3000, 0x1000}}));
    EXPECT_EQ(a.raw(2 * k64K + 0x2FFF, 1), Bytes{0x00});
    EXPECT_EQ(a.raw(2 * k64K + 0x3000, 0x1000), Bytes(0x1000, 0xFF));
    EXPECT_EQ(a.raw(2 * k64K + 0x4000, 1), Bytes{0x00});

    // A sector must lie inside its block.
    EXPECT_EQ(dc_flash_erase_sector(0, 2, k64K - 0x800), kGeometry);
    EXPECT_EQ(dc_flash_erase_sector(0, 2, 0xFFFFF000), kGeometry);
}

TEST(FlashMtd, PlacedPartitionsMustFollowEachOtherWithoutGap)
{
    MtdDevice &a = nor(0, k1M);
    MtdDevice &b = nor(1, k1M);
    nor(2, k1M);
    // mtd0 covers flat 0 to 1 MiB and mtd1 covers 2 to 3 MiB, with a 1 MiB gap between them. The
    // count is the 16 + 16 blocks of the parts, while mtd1's first block is number 32 by its
    // address.
    ASSERT_EQ(make_placed(0, {{node(0), 0}, {node(1), 2 * k1M}}), DC_OK);
    EXPECT_EQ(geometry(0, dc_flash_get_block_num), 32u);
    EXPECT_EQ(geometry(0, dc_flash_get_page_size), 32u);

    Bytes buf(2 * k64K);
    CaptureStdout();
    // The second half of the read, flat 0x100000 to 0x10FFFF, falls in the gap, so the whole read
    // fails and the log names that piece.
    EXPECT_EQ(dc_flash_read(0, 0xF0000, 2 * k64K, buf.data()), 0x2000001u);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("para error: addr(0x100000) len(0x10000)\n"));

    const Bytes data = mtd_pattern(64, 7);
    b.set_raw(0, data);
    Bytes got(64);
    ASSERT_EQ(dc_flash_read(0, 2 * k1M, 64, got.data()), DC_OK);
    EXPECT_EQ(got, data);
    a.clear_ops();
    ASSERT_EQ(dc_flash_erase_block(0, 32), DC_OK);  // the first block of mtd1
    EXPECT_EQ(b.raw(0, 64), Bytes(64, 0xFF));
    EXPECT_TRUE(a.ops().empty());

    uint32_t v = 0;
    // The placed driver has no sector size, flash type or sector erase, and each gives kFlashNoOp.
    EXPECT_EQ(dc_flash_get_sector_size(0, &v), kFlashNoOp);
    EXPECT_EQ(dc_flash_get_flash_type(0, &v), kFlashNoOp);
    EXPECT_EQ(dc_flash_erase_sector(0, 0, 0), kFlashNoOp);

    CaptureStdout();
    EXPECT_EQ(dc_flash_show(0), DC_OK);
    EXPECT_EQ(GetCapturedStdout(), "flash info>>>\nblock num : 0x20\nblock size : 0x10000\nparts:\n"
                                   " 0:offset 0x0: size 0x100000: block size 0x10000: /dev/mtd0\n"
                                   " 1:offset 0x200000: size 0x100000: block size 0x10000: /dev/mtd1\n");

    // Adjacent partitions: one range runs through both.
    ASSERT_EQ(make_placed(1, {{node(1), 2 * k1M}, {node(2), 3 * k1M}}), DC_OK);
    const Bytes across = mtd_pattern(0x200, 9);
    // Of 0x200 bytes at 3 MiB - 0x100, the first 0x100 land in mtd1's last bytes and the rest at
    // mtd2's offset 0; mtd1 is shared with slot 0 here.
    ASSERT_EQ(dc_flash_write(1, 3 * k1M - 0x100, 0x200, across.data()), DC_OK);
    EXPECT_EQ(b.raw(k1M - 0x100, 0x100), Bytes(across.begin(), across.begin() + 0x100));
    EXPECT_EQ(find_mtd(2u)->raw(0, 0x100), Bytes(across.begin() + 0x100, across.end()));
}

// Block numbers are 16-bit: a device that would need more is refused
// rather than having its numbers wrap onto other partitions.
TEST(FlashMtd, BlockNumbersBeyondSixteenBitsAreRefused)
{
    nor(0, 1040 * k4K, k4K);
    nor(1, 1041 * k4K, k4K);
    // 63 names of 1040 blocks each make 63 * 1040 = 65520 blocks, within 16-bit numbers.
    EXPECT_EQ(make_joined(0, std::vector<std::string>(63, node(0))), DC_OK);  // 65520 blocks
    EXPECT_EQ(geometry(0, dc_flash_get_block_num), 65520u);
    CaptureStdout();
    // 63 * 1041 = 65583, past 65535.
    EXPECT_EQ(make_joined(1, std::vector<std::string>(63, node(1))), kGeometry);  // 65583
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("beyond block 0xffff"));
    EXPECT_EQ(g_flash_interf[1], nullptr);

    // The second driver: a partition placed past block 65535.
    nor(2, k64K, k4K);
    // With 4 KiB blocks, the base 0xFFFF0000 is block 0xFFFF0, far past 65535.
    EXPECT_EQ(make_placed(1, {{node(2), 0xFFFF0000}}), kGeometry);
    // With 64 KiB blocks the same base is block 65535, the last there is;
    // a range that would wrap past 4 GiB is still refused.
    nor(3, k64K);
    ASSERT_EQ(make_placed(1, {{node(3), 0xFFFF0000}}), DC_OK);
    Bytes buf(0x200);
    // 0xFFFFFE00 + 0x200 ends exactly at 4 GiB and is accepted; 0xFFFFFF00 + 0x200 would pass it
    // by 0x100, and the read and the write are refused with different codes.
    EXPECT_EQ(dc_flash_read(1, 0xFFFFFE00, 0x200, buf.data()), DC_OK);
    EXPECT_EQ(dc_flash_read(1, 0xFFFFFF00, 0x200, buf.data()), 0x2000001u);
    EXPECT_EQ(dc_flash_write(1, 0xFFFFFF00, 0x200, buf.data()), 0x2000004u);
}

TEST(FlashMtd, MixedEraseSizesAreAddressedInDeviceBlocks)
{
    MtdDevice &small = nor(0, k64K, k4K);
    MtdDevice &large = nor(1, 2 * k64K, k64K);
    ASSERT_EQ(make_joined(0, {node(0), node(1)}), DC_OK);
    // The joined block size is the largest erase size, 64 KiB, so mtd0 counts as 1 block and mtd1
    // as 2.
    EXPECT_EQ(geometry(0, dc_flash_get_block_size), k64K);
    EXPECT_EQ(geometry(0, dc_flash_get_block_num), 3u);

    small.set_raw(0, Bytes(k64K, 0x00));
    const Bytes data = mtd_pattern(k64K, 3);
    // 64 KiB at flat 0x8000 covers mtd0's upper half and mtd1's first half. mtd0's lower half
    // keeps its 0x00, so the rest of that device block is left as it was.
    ASSERT_EQ(dc_flash_write(0, k64K / 2, k64K, data.data()), DC_OK);
    EXPECT_EQ(small.raw(0, k64K / 2), Bytes(k64K / 2, 0x00));
    EXPECT_EQ(small.raw(k64K / 2, k64K / 2), Bytes(data.begin(), data.begin() + k64K / 2));
    EXPECT_EQ(large.raw(0, k64K / 2), Bytes(data.begin() + k64K / 2, data.end()));

    // A partition that is not whole device blocks cannot be numbered.
    nor(2, 0x9000, k4K);
    EXPECT_EQ(make_joined(1, {node(2), node(1)}), kGeometry);
}

TEST(FlashMtd, DriverFailuresGiveTheirCodesAndLogLines)
{
    MtdDevice &a = nor(0, 4 * k64K);
    nor(1, 4 * k64K);

    CaptureStdout();
    // The second name has no node, so the install stops at index 1 of 2 with errno 2, ENOENT.
    EXPECT_EQ(make_joined(0, {node(0), "/dev/mtd9"}), kOpen);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("i 1, count 2, open</dev/mtd9> errno<2>\n"));

    // mtd0's ioctls now fail with EIO; the fault is reset afterwards so that the next install can
    // succeed.
    a.faults.ioctl_errno = EIO;
    CaptureStdout();
    EXPECT_EQ(make_joined(0, {node(0)}), kMtd);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("</dev/mtd0> ioctl<"));
    a.faults.ioctl_errno = 0;

    ASSERT_EQ(make_joined(0, {node(0), node(1)}), DC_OK);
    Bytes buf(0x100);
    a.faults.short_read = 0x10;
    CaptureStdout();
    // With a short read set on mtd0, the driver returns kShort and logs the address and length it
    // asked for.
    EXPECT_EQ(dc_flash_read(0, 0x200, 0x100, buf.data()), kShort);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("read<0x200, 0x100> errno<"));
    a.faults.short_read = 0;

    a.fail_erase(1, EIO);
    CaptureStdout();
    // Erases on mtd0 are set to fail with EIO; block 1, flat 0x10000, lies in mtd0, and errno 5 is
    // EIO.
    EXPECT_EQ(dc_flash_erase_block(0, 1), kMtd);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("errno(5)\n"));

    remove_mtd(1);
    // The flash was joined while mtd1 existed; once its node is removed, a read at its first byte,
    // flat 4 * 64 KiB, gives kOpen.
    EXPECT_EQ(dc_flash_read(0, 4 * k64K, 0x100, buf.data()), kOpen);
}

}  // namespace
