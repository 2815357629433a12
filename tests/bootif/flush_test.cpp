// File compare, copy and flush to flash: the image check, the end-window
// compare that spares the flash, chunked writes with one retry, and the
// plain file helpers.
#include <varda/bootif.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <varda_sim/bootif.h>
#include <varda_sim/syslog.h>

#include <algorithm>
#include <string>
#include <vector>

#include "spk_builder.h"

namespace {

using namespace spk_test;
using varda::sim::Board;
using varda::sim::BootFlash;
using varda::sim::SyslogCapture;

// Size of each flash write; chunks_of uses it to split the expected write list the same way.
constexpr std::size_t kMiB = 0x100000;
constexpr const char *kFlash = "/dev/mtdblock3";
// The image name starts with bios_. The ImageHeadCheck cases show that bios_, initrd_ and uImage_
// files get the head check, while the dtb_ files in OtherFilesSkipTheImageCheck pass without one.
constexpr const char *kBios = "/boot/bios_zq5103_mpu.bin";

// Builds the write list a clean flush should leave: one 1 MiB entry per step from offset 0, with
// the last entry taking the remainder. For example, 0x280160 bytes gives {0,0x100000},
// {0x100000,0x100000}, {0x200000,0x80160}. A length of 0 gives an empty list. The third field is
// false for a write that went through; failed attempts appear with true.
std::vector<BootFlash::Write> chunks_of(std::size_t len)
{
    std::vector<BootFlash::Write> w;
    for (std::size_t off = 0; off < len; off += kMiB)
        w.push_back({static_cast<off_t>(off), std::min(kMiB, len - off), false});
    return w;
}

class FlushTest : public testing::Test {
protected:
    // Each test starts with a 4 MiB simulated flash registered under kFlash. The Board owns it,
    // and the fixture only keeps a pointer to it.
    void SetUp() override { flash = &Board::instance().emplace<BootFlash>(kFlash, 4 * kMiB); }

    // Flushes a file to kFlash with both offset arguments 0. Test bodies that need other devices
    // or offsets call cmp_and_flush_flash directly.
    int flush(const std::string &src) { return cmp_and_flush_flash(src.c_str(), 0, kFlash, 0); }

    // Matches on a substring of any captured syslog text, so expectations can name just the
    // telling part of a message.
    bool logged(const std::string &text)
    {
        const auto texts = log.texts();
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string &t) { return t.find(text) != std::string::npos; });
    }

    BootFlash *flash = nullptr;
    SyslogCapture log;
};

TEST_F(FlushTest, UnchangedImageIsNotRewritten)
{
    const Bytes img = boot_image(pattern(3000));
    ASSERT_TRUE(write_bytes(kBios, img));
    flash->set_bytes(0, img);
    EXPECT_EQ(flush(kBios), 0);
    EXPECT_TRUE(flash->writes().empty());
    EXPECT_TRUE(logged("bsp_info: varda => srcfile(/boot/bios_zq5103_mpu.bin) is same with dstfile(/dev/mtdblock3)"));

    // Only the two 512-byte ends are compared.
    Bytes middle = img;
    // The image is 3352 bytes, so its end windows are bytes 0..511 and 2840..3351. Byte 1500 lies
    // between them, so the compare misses it and the stale byte stays on flash with no write.
    middle[1500] ^= 0xFF;
    flash->set_bytes(0, middle);
    EXPECT_EQ(flush(kBios), 0);
    EXPECT_TRUE(flash->writes().empty());
}

TEST_F(FlushTest, ChangedHeadOrTailIsWrittenInChunks)
{
    const Bytes img = boot_image(pattern(2 * kMiB + kMiB / 2));
    ASSERT_TRUE(write_bytes(kBios, img));
    // These are the first and last byte of each 512-byte end window. A change at any edge of
    // either window must still trigger the full rewrite.
    for (const std::size_t changed : {std::size_t{0}, std::size_t{511}, img.size() - 512, img.size() - 1}) {
        SCOPED_TRACE(changed);
        Bytes old = img;
        old[changed] ^= 0x5A;
        flash->set_bytes(0, old);
        // Clearing the write list makes each round's writes comparable to chunks_of on their own.
        flash->clear_writes();
        EXPECT_EQ(flush(kBios), 0);
        EXPECT_EQ(flash->writes(), chunks_of(img.size()));
        // The whole image reads back, not only the changed byte, because every chunk is rewritten.
        EXPECT_EQ(flash->bytes(0, img.size()), img);
    }
    EXPECT_TRUE(logged("is different with dstfile(/dev/mtdblock3) for contents."));
}

TEST_F(FlushTest, FailedWriteIsRetriedOnce)
{
    const Bytes img = boot_image(pattern(kMiB + 4096));
    ASSERT_TRUE(write_bytes(kBios, img));
    // The next write fails. The expected list shows it is the first 1 MiB chunk, which is then
    // tried again at the same offset before the rest go on.
    flash->fail_writes(1);
    EXPECT_EQ(flush(kBios), 0);
    std::vector<BootFlash::Write> expected = chunks_of(img.size());
    expected.insert(expected.begin(), {0, kMiB, true});
    EXPECT_EQ(flash->writes(), expected);
    EXPECT_EQ(flash->bytes(0, img.size()), img);
    // The failed length is logged as 0xffffffff, a -1 shown unsigned. ulSrcLen 0x101160 is
    // 0x100000 + 0x1000 of body + 0x160 (352) of head.
    EXPECT_TRUE(logged("bsp_err: varda => write flash failed, write len(0xffffffff), ulSrcLen(0x101160)"));

    // A chunk that fails twice ends the flush there.
    flash->set_bytes(0, Bytes(img.size(), 0xFF));
    flash->clear_writes();
    log.clear();
    // Three failures are armed but only two are used. The first chunk fails, its one retry fails,
    // and the flush returns -1 without reaching a third write.
    flash->fail_writes(3);
    EXPECT_EQ(flush(kBios), -1);
    EXPECT_EQ(flash->writes(), (std::vector<BootFlash::Write>{{0, kMiB, true}, {0, kMiB, true}}));
    EXPECT_TRUE(logged("bsp_err: varda => write flash failed again"));
}

// A boot image that fails its head check never reaches flash.
TEST_F(FlushTest, ImageHeadCheck)
{
    // The lambda takes the image by value, so each case patches its own copy of a fresh boot
    // image.
    auto with_be32 = [](Bytes b, std::size_t off, uint32_t v) {
        put_be32(b, off, v);
        return b;
    };
    Bytes bad_body = boot_image(pattern(1000));
    bad_body[700] ^= 1;
    Bytes len1000(1000, 0x33);  // 1000 bytes, the head says 640
    // Offset 340 holds the big-endian length word and 344 the CRC word; both are checked by the
    // cases below.
    put_be32(len1000, 340, 640);
    put_be32(len1000, 344, 0x1234);
    struct Case {
        const char *name;
        Bytes image;
        int rc;
    };
    // The cases show these results: a zero CRC word gives -2, and a length word that disagrees
    // with the file size gives -3. The body's CRC-16/XMODEM matching in the low half while an
    // upper bit is set still gives -4, so the whole word counts. Up to 7 fill bytes after the body
    // pass, while one stray byte (initrd_c) fails.
    const std::vector<Case> cases = {
        {"bios_a.bin", with_be32(boot_image(pattern(1000)), 344, 0), -2},
        {"bios_b.bin", len1000, -3},
        {"initrd_c.img", with_be32(boot_image(pattern(1001), 0), 340, 1000), -3},  // 1353 bytes
        {"uImage_d.bin", with_be32(boot_image(pattern(1000)), 340, 1500), -3},
        {"bios_e.bin", bad_body, -4},
        {"bios_f.bin", with_be32(boot_image(pattern(1000)), 344, 0x10000 | crc16_xmodem(pattern(1000).data(), 1000)), -4},
        {"bios_g.bin", boot_image(pattern(641), 7), 0},   // 7 bytes of fill
        {"bios_h.bin", boot_image(pattern(645), 0), 0},   // length not a multiple of 8
        {"uImage_i.bin", boot_image(pattern(4000)), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/boot/") + c.name;
        ASSERT_TRUE(write_bytes(path, c.image));
        // The flash is filled with 0xFF in advance, so a refused image can be shown to leave every
        // byte untouched.
        flash->set_bytes(0, Bytes(8192, 0xFF));
        flash->clear_writes();
        EXPECT_EQ(flush(path), c.rc);
        if (c.rc != 0) {
            EXPECT_TRUE(flash->writes().empty());
            EXPECT_EQ(flash->bytes(0, 8192), Bytes(8192, 0xFF));
        } else {
            EXPECT_EQ(flash->bytes(0, c.image.size()), c.image);
        }
    }
    EXPECT_TRUE(logged("bsp_err: varda => spk head CRC err(0x0)"));
    // 0x280 is the 640 the head claims, and 0x3e8 is the file's 1000 bytes.
    EXPECT_TRUE(logged("bsp_err: varda => file len err spk.length(0x280)  filelen (0x3e8)"));
    EXPECT_TRUE(logged("bsp_err: varda => check src file(/boot/bios_e.bin) failed ret(-4)"));
}

TEST_F(FlushTest, OtherFilesSkipTheImageCheck)
{
    const Bytes dtb = pattern(2000);  // its "head" holds no CRC or length
    ASSERT_TRUE(write_bytes("/boot/dtb_zq5103_mpu.bin", dtb));
    EXPECT_EQ(flush("/boot/dtb_zq5103_mpu.bin"), 0);
    EXPECT_EQ(flash->bytes(0, dtb.size()), dtb);

    // Too short for the compare window.
    ASSERT_TRUE(write_bytes("/boot/dtb_small.bin", pattern(300)));
    flash->clear_writes();
    // 300 bytes is less than one 512-byte window, so the flush returns -1 before any write.
    EXPECT_EQ(flush("/boot/dtb_small.bin"), -1);
    EXPECT_TRUE(flash->writes().empty());
}

TEST_F(FlushTest, SourceLargerThanDeviceIsRefused)
{
    // The second device is 0x10000 bytes, and the source is 8 bytes larger (0x10008). The size
    // check refuses it before anything is written.
    BootFlash &small = Board::instance().emplace<BootFlash>("/dev/mtdblock9", 64 * 1024);
    ASSERT_TRUE(write_bytes("/boot/dtb_big.bin", pattern(64 * 1024 + 8)));
    EXPECT_EQ(cmp_and_flush_flash("/boot/dtb_big.bin", 0, "/dev/mtdblock9", 0), -1);
    EXPECT_TRUE(small.writes().empty());
    // A fresh simulated device reads 0xFF, so these bytes show nothing reached it.
    EXPECT_EQ(small.bytes(0, 16), Bytes(16, 0xFF));
    EXPECT_TRUE(logged("bsp_err: varda => src file(/boot/dtb_big.bin) size(0x10008) more than flash dev(/dev/mtdblock9) size(0x10000)"));
}

TEST_F(FlushTest, FlashSourceLengthComesFromItsHead)
{
    BootFlash &src = Board::instance().emplace<BootFlash>("/dev/mtdblock2", 2 * kMiB);
    // The 352-byte head plus 5001 body bytes with no fill makes 5353 bytes. The length from the
    // head is read rounded up to 5008, so 5360 bytes are copied.
    const Bytes img = boot_image(pattern(5001), 0);  // 5353 bytes, read as 5360
    src.set_bytes(0, img);
    EXPECT_EQ(cmp_and_flush_flash("/dev/mtdblock2", 128, kFlash, 128), 0);
    const std::size_t len = 352 + 5008;
    EXPECT_EQ(flash->writes(), chunks_of(len));
    EXPECT_EQ(flash->bytes(0, len), src.bytes(0, len));
    // The 8 bytes after the rounded length stay erased, showing the copy stops at the length the
    // head gives and not at the partition end.
    EXPECT_EQ(flash->bytes(len, 8), Bytes(8, 0xFF));

    // A head that claims more than the partition holds is refused.
    Bytes head(352, 0);
    // 3 MiB is more than the 2 MiB source partition holds, so the flush refuses without writing.
    put_be32(head, 340, 3 * kMiB);
    src.set_bytes(0, head);
    flash->clear_writes();
    EXPECT_EQ(cmp_and_flush_flash("/dev/mtdblock2", 128, kFlash, 128), -1);
    EXPECT_TRUE(flash->writes().empty());
    // Adding the 352-byte head to 0x7FFFFFF0 passes 0x7FFFFFFF. This case is expected to log len
    // overflow.
    put_be32(head, 340, 0x7FFFFFF0);
    src.set_bytes(0, head);
    EXPECT_EQ(cmp_and_flush_flash("/dev/mtdblock2", 128, kFlash, 128), -1);
    EXPECT_TRUE(logged("bsp_err: varda => len overflow"));
}

TEST_F(FlushTest, RefusesBadArguments)
{
    EXPECT_EQ(cmp_and_flush_flash(nullptr, 0, kFlash, 0), -1);
    EXPECT_TRUE(logged("bsp_err: varda => [cmp_and_flush_flash] input null"));
    EXPECT_EQ(cmp_and_flush_flash("/boot/none.bin", 0, kFlash, 0), -1);
    // A path of 4097 characters is refused with -1.
    EXPECT_EQ(cmp_and_flush_flash(std::string(4097, '/').c_str(), 0, kFlash, 0), -1);
    EXPECT_EQ(get_file_len(nullptr, 0), -1);
    EXPECT_TRUE(flash->writes().empty());
}

TEST_F(FlushTest, CompareAndCopyToFlash)
{
    const Bytes data = pattern(4096);
    ASSERT_TRUE(write_bytes("/tmp/part.bin", data));
    flash->set_bytes(0, data);
    EXPECT_EQ(compare_file_with_flash("/tmp/part.bin", kFlash), 0);
    // Changing only the last byte makes the compare report 1, which marks a difference, as opposed
    // to 0 for a match.
    flash->set_bytes(4095, {0});
    EXPECT_EQ(compare_file_with_flash("/tmp/part.bin", kFlash), 1);
    EXPECT_EQ(copy_file_to_flash("/tmp/part.bin", kFlash), 0);
    EXPECT_EQ(flash->bytes(0, data.size()), data);

    BootFlash &small = Board::instance().emplace<BootFlash>("/dev/mtdblock9", 4096);
    // A device exactly as large as the 4096-byte file is still refused by both copy and compare.
    EXPECT_EQ(copy_file_to_flash("/tmp/part.bin", "/dev/mtdblock9"), -1);
    EXPECT_EQ(compare_file_with_flash("/tmp/part.bin", "/dev/mtdblock9"), -1);
    EXPECT_TRUE(small.writes().empty());

    flash->clear_writes();
    flash->fail_writes(1);
    EXPECT_EQ(copy_file_to_flash("/tmp/part.bin", kFlash), 0);
    // The 4096 bytes fit in one write, so the two recorded writes are the failed attempt and its
    // single retry.
    EXPECT_EQ(flash->writes().size(), 2u);
}

TEST(FileOps, CompareFile)
{
    ASSERT_TRUE(write_bytes("/tmp/a", pattern(100)));
    ASSERT_TRUE(write_bytes("/tmp/b", pattern(100)));
    ASSERT_TRUE(write_bytes("/tmp/c", pattern(101)));
    Bytes d = pattern(100);
    d[50] ^= 1;
    ASSERT_TRUE(write_bytes("/tmp/d", d));
    ASSERT_TRUE(write_bytes("/tmp/e0", {}));
    ASSERT_TRUE(write_bytes("/tmp/e1", {}));
    EXPECT_EQ(CompareFile("/tmp/a", "/tmp/b"), 0);
    EXPECT_EQ(CompareFile("/tmp/a", "/tmp/c"), -1);
    EXPECT_EQ(CompareFile("/tmp/a", "/tmp/d"), -1);
    // Two empty files do not count as equal: the result is -1.
    EXPECT_EQ(CompareFile("/tmp/e0", "/tmp/e1"), -1);
    EXPECT_EQ(CompareFile("/tmp/a", "/tmp/none"), -1);
    EXPECT_EQ(CompareFile(nullptr, "/tmp/a"), -1);
    EXPECT_EQ(CompareFile_s("/tmp/a", 7, "/tmp/b", 7), 0);
    // The same pair is refused when 0 stands in place of 7.
    EXPECT_EQ(CompareFile_s("/tmp/a", 0, "/tmp/b", 7), -1);
}

TEST(FileOps, CopyFile)
{
    const Bytes data = pattern(5000);
    ASSERT_TRUE(write_bytes("/tmp/src", data));
    ASSERT_TRUE(write_bytes("/tmp/old", pattern(9000)));
    // The 9000-byte target is cut to the 5000-byte source.
    EXPECT_EQ(CopyFile("/tmp/src", "/tmp/old"), 0);  // truncated, not merged
    EXPECT_EQ(read_bytes("/tmp/old"), data);

    // Clearing the umask lets the 0640 mode land exactly. The saved umask is restored right after,
    // so later tests are unaffected.
    const mode_t saved = ::umask(0);
    EXPECT_EQ(CopyFileMode("/tmp/src", "/tmp/new", 0640), 0);
    ::umask(saved);
    struct stat st {};
    ASSERT_EQ(::stat("/tmp/new", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(read_bytes("/tmp/new"), data);

    EXPECT_EQ(CopyFile("/tmp/src", "/tmp/nodir/x"), -1);
    ASSERT_TRUE(write_bytes("/tmp/empty", {}));
    // An empty source is refused rather than copied as an empty file.
    EXPECT_EQ(CopyFile("/tmp/empty", "/tmp/y"), -1);
    EXPECT_EQ(CopyFile(nullptr, "/tmp/y"), -1);
    // 0 as the last argument is refused, while 1 copies.
    EXPECT_EQ(CopyFile_s("/tmp/src", 1, "/tmp/z", 0), -1);
    EXPECT_EQ(CopyFile_s("/tmp/src", 1, "/tmp/z", 1), 0);
}

TEST(FileOps, CheckMntBack)
{
    // Asserting 0 requires that /tmp/back does not already exist.
    ASSERT_EQ(::mkdir("/tmp/back", 0755), 0);
    // This returns 1 for a plain directory on the same mount as /tmp, and 0 for a separate mount,
    // a missing path or a null.
    EXPECT_EQ(Check_Mnt_Back("/tmp", "/tmp/back"), 1);
    EXPECT_EQ(Check_Mnt_Back("/tmp", "/dev/shm"), 0);  // a mount of its own
    EXPECT_EQ(Check_Mnt_Back("/tmp", "/tmp/none"), 0);
    EXPECT_EQ(Check_Mnt_Back(nullptr, "/tmp"), 0);
}

}  // namespace
