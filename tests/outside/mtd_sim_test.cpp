// The simulated MTD flash: NOR and NAND rules as the kernel's character
// device gives them, faults, power cuts and state kept across processes.
#include <varda_sim/mtd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <test_util.h>

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace varda::sim;
using testing::ElementsAre;
using testing::HasSubstr;
using varda::test::read_file;

namespace {

using Bytes = std::vector<uint8_t>;

// Produces deterministic bytes as (seed + 7*i + i/256) mod 256. For seed 3 that is 3, 10, 17, ....
// The i>>8 term shifts each 256-byte stretch, so a page does not repeat its first half.
Bytes pattern(std::size_t n, uint8_t seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

// Defaults to 16 KiB in 4 KiB erase blocks, which is four blocks. fresh asks for erased contents,
// and index picks /dev/mtdN.
MtdConfig nor(int index, uint64_t size = 0x4000, uint32_t erase = 0x1000)
{
    MtdConfig c;
    c.name = "nor" + std::to_string(index);
    c.size = size;
    c.erase_size = erase;
    c.index = index;
    c.fresh = true;
    return c;
}

// Sets 512-byte pages, four pages per 2048-byte block and 16 OOB bytes per page. The default 8
// blocks make 16384 bytes, the size sysfs reports later.
MtdConfig nand(int index, uint32_t blocks = 8)
{
    MtdConfig c;
    c.name = "nand" + std::to_string(index);
    c.type = kMtdNandFlash;
    c.erase_size = 4 * 512;
    c.write_size = 512;
    c.oob_size = 16;
    c.size = uint64_t{blocks} * c.erase_size;
    c.index = index;
    c.fresh = true;
    return c;
}

// An open node; -errno results as the kernel's callers see them.
class Node {
public:
    // fd_ stays negative if the open fails; tests check fd() before relying on it.
    explicit Node(const std::string &path, int flags = O_RDWR) : fd_(::open(path.c_str(), flags)) {}
    ~Node()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }
    template <class T>
    int ioctl(unsigned long request, T *arg) const
    {
        // Returns 0 on success and -errno otherwise, the form the kernel's callers see.
        return ::ioctl(fd_, request, arg) == 0 ? 0 : -errno;
    }
    int erase(uint64_t start, uint64_t len) const
    {
        // Start and length are narrowed to the 32-bit fields of the plain MEMERASE request.
        erase_info_user e{static_cast<uint32_t>(start), static_cast<uint32_t>(len)};
        return ioctl(MEMERASE, &e);
    }
    ssize_t pwrite(const Bytes &b, off_t off) const
    {
        const ssize_t r = ::pwrite(fd_, b.data(), b.size(), off);
        return r < 0 ? -errno : r;
    }
    // The vector is cut to what was read, so an error or the device's end gives an empty vector,
    // with errno left for the caller to inspect.
    Bytes pread(std::size_t n, off_t off) const
    {
        Bytes b(n);
        const ssize_t r = ::pread(fd_, b.data(), n, off);
        b.resize(r < 0 ? 0 : static_cast<std::size_t>(r));
        return b;
    }
    int is_bad(loff_t off) const
    {
        // MEMGETBADBLOCK answers 1 for a bad block and 0 for a good one, so the ioctl's own result
        // is returned instead of being mapped to 0.
        const int r = ::ioctl(fd_, MEMGETBADBLOCK, &off);
        return r < 0 ? -errno : r;
    }
    mtd_ecc_stats ecc() const
    {
        // A failed request is recorded through EXPECT_EQ and the zeroed stats are returned.
        mtd_ecc_stats s{};
        EXPECT_EQ(ioctl(ECCGETSTATS, &s), 0);
        return s;
    }

private:
    int fd_;
};

// A served node's text through open and read, in small pieces.
std::string read_node(const char *path)
{
    // Reads in 16-byte pieces so reads that continue from a non-zero file position are exercised.
    // A failed open gives "".
    std::string text;
    const int fd = ::open(path, O_RDONLY);
    char chunk[16];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    if (fd >= 0)
        ::close(fd);
    return text;
}

class MtdSim : public testing::Test {
protected:
    // Removing every device after each test lets the next test reuse the same /dev/mtdN indices.
    void TearDown() override { clear_mtd(); }
};

// ---- NOR ------------------------------------------------------------------

TEST_F(MtdSim, NorProgrammingOnlyClearsBitsAndEraseSetsTheBlock)
{
    MtdDevice &dev = add_mtd(nor(0));
    ASSERT_TRUE(dev.ok());
    Node n("/dev/mtd0");
    ASSERT_GE(n.fd(), 0);
    EXPECT_EQ(n.pread(4, 0x10), Bytes(4, 0xFF));  // starts erased

    // NOR programming ANDs the new byte into the cell: 0x0F&0xF0=0x00, 0xF0&0xFF=0xF0 and
    // 0x5A&0xA5=0x00.
    EXPECT_EQ(n.pwrite({0x0F, 0xF0, 0x5A}, 0x10), 3);
    EXPECT_EQ(n.pwrite({0xF0, 0xFF, 0xA5}, 0x10), 3);  // over it, no erase
    EXPECT_EQ(n.pread(3, 0x10), (Bytes{0x00, 0xF0, 0x00}));

    // A write through the file position, and a read back with lseek.
    ASSERT_EQ(::lseek(n.fd(), 0x1FFE, SEEK_SET), 0x1FFE);
    // 0x1FFE plus 4 bytes ends at 0x2001, past the 0x2000 block boundary.
    EXPECT_EQ(::write(n.fd(), "\x11\x22\x33\x44", 4), 4);  // crosses into block 2
    EXPECT_EQ(::lseek(n.fd(), 0, SEEK_END), 0x4000);

    EXPECT_EQ(n.erase(0, 0x1000), 0);
    EXPECT_EQ(n.pread(3, 0x10), Bytes(3, 0xFF));
    EXPECT_EQ(n.pread(4, 0x1FFE), (Bytes{0x11, 0x22, 0x33, 0x44}));  // other blocks keep theirs
    // Erasing 0x1000..0x2FFF covers both blocks the crossing write touched.
    EXPECT_EQ(n.erase(0x1000, 0x2000), 0);
    EXPECT_EQ(dev.raw(0x1FFE, 4), Bytes(4, 0xFF));
    // Only writes and erases are logged, in call order and with their offset and length; reads
    // leave no entry.
    EXPECT_THAT(dev.ops(), ElementsAre(MtdOp{MtdOp::Kind::Write, 0x10, 3}, MtdOp{MtdOp::Kind::Write, 0x10, 3},
                                       MtdOp{MtdOp::Kind::Write, 0x1FFE, 4}, MtdOp{MtdOp::Kind::Erase, 0, 0x1000},
                                       MtdOp{MtdOp::Kind::Erase, 0x1000, 0x2000}));
}

TEST_F(MtdSim, NorRequestsAnswerAsTheKernelDoes)
{
    // A 256 KiB device in 64 KiB blocks. The two flags appear in info.flags as 0x4 and 0x8 on top
    // of the writeable bits.
    MtdConfig c = nor(1, 0x40000, 0x10000);
    c.flags = kMtdSector4k | kMtdSpiFlash;
    MtdDevice &dev = add_mtd(c);
    Node n("/dev/mtd1");
    ASSERT_GE(n.fd(), 0);

    mtd_info_user info{};
    ASSERT_EQ(n.ioctl(MEMGETINFO, &info), 0);
    EXPECT_EQ(info.type, MTD_NORFLASH);
    EXPECT_EQ(info.flags, MTD_WRITEABLE | MTD_BIT_WRITEABLE | 0x4u | 0x8u);
    EXPECT_EQ(info.size, 0x40000u);
    EXPECT_EQ(info.erasesize, 0x10000u);
    // A NOR write size of 1 lets any single byte be programmed.
    EXPECT_EQ(info.writesize, 1u);
    EXPECT_EQ(info.oobsize, 0u);

    // With the 4096-byte sector bit, a sector erases alone.
    dev.set_raw(0x20000, Bytes(0x10000, 0));
    EXPECT_EQ(n.erase(0x23000, 0x1000), 0);
    EXPECT_EQ(dev.raw(0x22FFF, 1), Bytes{0});
    EXPECT_EQ(dev.raw(0x23000, 0x1000), Bytes(0x1000, 0xFF));
    EXPECT_EQ(dev.raw(0x24000, 1), Bytes{0});

    // 0x23800 is not on a 4 KiB boundary, 0x30000+0x20000 runs past 0x40000, and a start equal to
    // the size is out of range. A zero length succeeds and does nothing.
    struct Case {
        const char *what;
        uint64_t start, len;
        int result;
    } cases[] = {
        {"not sector aligned", 0x23800, 0x1000, -EINVAL},
        {"past the end", 0x30000, 0x20000, -EINVAL},
        {"start at the end", 0x40000, 0x10000, -EINVAL},
        {"zero length", 0x10000, 0, 0},
    };
    for (const Case &k : cases)
        EXPECT_EQ(n.erase(k.start, k.len), k.result) << k.what;

    // NOR has no bad blocks, so the query answers 0 while marking, OOB and MEMWRITE are
    // unsupported. An unknown request gives -ENOTTY.
    loff_t ofs = 0;
    EXPECT_EQ(n.ioctl(MEMGETBADBLOCK, &ofs), 0);
    EXPECT_EQ(n.ioctl(MEMSETBADBLOCK, &ofs), -EOPNOTSUPP);
    unsigned char oob[4];
    mtd_oob_buf ob{0, sizeof oob, oob};
    EXPECT_EQ(n.ioctl(MEMREADOOB, &ob), -EOPNOTSUPP);
    mtd_write_req wr{};
    EXPECT_EQ(n.ioctl(MEMWRITE, &wr), -EOPNOTSUPP);
    int regions = -1;
    EXPECT_EQ(n.ioctl(MEMGETREGIONCOUNT, &regions), 0);
    EXPECT_EQ(regions, 0);
    EXPECT_EQ(n.ioctl(_IO('M', 99), &regions), -ENOTTY);

    // A write starting at the end is -ENOSPC. Eight bytes from 0x3FFFC are cut to the 4 that
    // remain, and a read at the end comes back empty.
    EXPECT_EQ(n.pwrite({1}, 0x40000), -ENOSPC);
    EXPECT_EQ(n.pwrite(Bytes(8, 0), 0x3FFFC), 4);  // cut at the end
    EXPECT_TRUE(n.pread(4, 0x40000).empty());
}

// ---- NAND -----------------------------------------------------------------

TEST_F(MtdSim, NandPagesAndOob)
{
    MtdDevice &dev = add_mtd(nand(2));
    ASSERT_TRUE(dev.ok());
    EXPECT_EQ(dev.pages_per_block(), 4u);
    Node n("/dev/mtd2");

    mtd_info_user info{};
    ASSERT_EQ(n.ioctl(MEMGETINFO, &info), 0);
    EXPECT_EQ(info.type, MTD_NANDFLASH);
    EXPECT_EQ(info.flags, MTD_WRITEABLE);
    EXPECT_EQ(info.writesize, 512u);
    EXPECT_EQ(info.oobsize, 16u);

    // Writes must start on a page boundary and cover whole pages. Offset 1024 is page 2.
    EXPECT_EQ(n.pwrite(Bytes(100, 0), 512), -EINVAL);  // part of a page
    EXPECT_EQ(n.pwrite(Bytes(512, 0), 100), -EINVAL);
    const Bytes page = pattern(512, 3);
    EXPECT_EQ(n.pwrite(page, 1024), 512);
    EXPECT_EQ(n.pread(512, 1024), page);
    EXPECT_EQ(n.pread(10, 1030), Bytes(page.begin() + 6, page.begin() + 16));  // reads need no alignment

    // OOB: the plain and the 64-bit requests alike; the length is written back.
    Bytes oob = pattern(16, 9);
    // raw_oob takes a page number, so page 2's OOB holds what was written at offset 1024. The
    // 64-bit read at 1028 returns that OOB's bytes 4 through 9.
    mtd_oob_buf w{1024, 16, oob.data()};
    ASSERT_EQ(n.ioctl(MEMWRITEOOB, &w), 0);
    EXPECT_EQ(w.length, 16u);
    EXPECT_EQ(dev.raw_oob(2), oob);
    Bytes back(6);
    mtd_oob_buf64 r{1024 + 4, 0, 6, reinterpret_cast<uintptr_t>(back.data())};
    ASSERT_EQ(n.ioctl(MEMREADOOB64, &r), 0);
    EXPECT_EQ(back, Bytes(oob.begin() + 4, oob.begin() + 10));
    // A read may run on into the next pages' OOB, a write may not.
    Bytes two(32);
    // 32 bytes from page 2 read on into page 3's OOB. As writes, 32 bytes, or 9 bytes from byte 8
    // (ending at 17, past 16), cross a page and are refused.
    mtd_oob_buf r2{1024, 32, two.data()};
    ASSERT_EQ(n.ioctl(MEMREADOOB, &r2), 0);
    EXPECT_EQ(Bytes(two.begin(), two.begin() + 16), oob);
    mtd_oob_buf w2{1024, 32, two.data()};
    EXPECT_EQ(n.ioctl(MEMWRITEOOB, &w2), -EINVAL);
    mtd_oob_buf w3{1024 + 8, 9, two.data()};
    EXPECT_EQ(n.ioctl(MEMWRITEOOB, &w3), -EINVAL);

    // MEMWRITE: data with OOB; automatic placement skips the marker bytes.
    const Bytes data = pattern(1024, 5);
    const Bytes free_oob = pattern(28, 1);
    // Pages 4 and 5 take the 1024 data bytes. AUTO_OOB puts the 28 spare bytes into each page's
    // OOB bytes 2..15, 14 per page, and leaves byte 0 at 0xFF.
    mtd_write_req req{2048, 1024, 28, reinterpret_cast<uintptr_t>(data.data()),
                      reinterpret_cast<uintptr_t>(free_oob.data()), MTD_OPS_AUTO_OOB, {}};
    ASSERT_EQ(n.ioctl(MEMWRITE, &req), 0);
    EXPECT_EQ(n.pread(1024, 2048), data);
    const Bytes oob4 = dev.raw_oob(4);
    const Bytes oob5 = dev.raw_oob(5);
    EXPECT_EQ(oob4[0], 0xFF);
    EXPECT_EQ(Bytes(oob4.begin() + 2, oob4.end()), Bytes(free_oob.begin(), free_oob.begin() + 14));
    EXPECT_EQ(Bytes(oob5.begin() + 2, oob5.end()), Bytes(free_oob.begin() + 14, free_oob.end()));

    // Erase clears the OOB with the data; only whole blocks.
    EXPECT_EQ(n.erase(0, 1024), -EINVAL);
    EXPECT_EQ(n.erase(0, 2048), 0);
    EXPECT_EQ(dev.raw_oob(2), Bytes(16, 0xFF));
    EXPECT_EQ(n.pread(512, 1024), Bytes(512, 0xFF));
}

TEST_F(MtdSim, NandBadBlocks)
{
    MtdDevice &dev = add_mtd(nand(3));
    // Block 5 starts at 10240. Offset 4*2048+100 lies in good block 4, and 8*2048 equals the
    // device size, so it is -EINVAL.
    dev.set_bad(5);
    Node n("/dev/mtd3");
    EXPECT_EQ(n.is_bad(5 * 2048), 1);
    EXPECT_EQ(n.is_bad(4 * 2048 + 100), 0);
    EXPECT_EQ(n.is_bad(8 * 2048), -EINVAL);
    EXPECT_EQ(n.ecc().badblocks, 1u);

    loff_t ofs = 2 * 2048;
    EXPECT_EQ(n.ioctl(MEMSETBADBLOCK, &ofs), 0);
    // Marking block 2 a second time still succeeds but adds nothing to the count, which becomes 2.
    EXPECT_EQ(n.ioctl(MEMSETBADBLOCK, &ofs), 0);  // once counted
    EXPECT_TRUE(dev.is_bad(2));
    EXPECT_EQ(n.ecc().badblocks, 2u);

    // A bad block is not erased; an erase over it stops there.
    dev.set_raw(0, Bytes(3 * 2048, 0));
    EXPECT_EQ(n.erase(2 * 2048, 2048), -EIO);
    EXPECT_EQ(n.erase(0, 4 * 2048), -EIO);
    EXPECT_EQ(dev.raw(2047, 1), Bytes{0xFF});
    EXPECT_EQ(dev.raw(2 * 2048, 1), Bytes{0});
}

TEST_F(MtdSim, NandEccAsTheKernelReportsIt)
{
    MtdDevice &dev = add_mtd(nand(4));
    Node n("/dev/mtd4");
    const Bytes page = pattern(512, 1);
    ASSERT_EQ(n.pwrite(page, 512), 512);

    // The page argument is a page number: page 1 is offset 512 and page 6 is offset 3072. Two
    // clean reads of page 1 adding 6 to corrected means 3 per read.
    dev.inject_bitflips(1, 3);           // corrected on every read until erased
    dev.inject_uncorrectable(6, 2);      // the next two reads fail
    EXPECT_EQ(n.pread(512, 512), page);  // corrected data
    EXPECT_EQ(n.pread(512, 512), page);
    mtd_ecc_stats s = n.ecc();
    EXPECT_EQ(s.corrected, 6u);
    EXPECT_EQ(s.failed, 0u);

    // The first uncorrectable read returns data that is not the erased 0xFF and still reports full
    // length. The third read finds the never-written page, and failed counts 2.
    EXPECT_NE(n.pread(512, 6 * 512), Bytes(512, 0xFF));  // comes back as read
    EXPECT_EQ(n.pread(512, 6 * 512).size(), 512u);       // read() itself succeeds
    EXPECT_EQ(n.pread(512, 6 * 512), Bytes(512, 0xFF));  // the fault is used up
    s = n.ecc();
    EXPECT_EQ(s.failed, 2u);
    EXPECT_EQ(s.corrected, 6u);

    // OOB reads do not report ECC; an erase ends the bit flips.
    Bytes oob(16);
    mtd_oob_buf r{512, 16, oob.data()};
    ASSERT_EQ(n.ioctl(MEMREADOOB, &r), 0);
    EXPECT_EQ(n.erase(0, 2048), 0);
    n.pread(512, 512);
    EXPECT_EQ(n.ecc().corrected, 6u);
    EXPECT_EQ(dev.ecc_stats().corrected, 6u);
}

// ---- faults ---------------------------------------------------------------

TEST_F(MtdSim, InjectedFailuresAndOldKernels)
{
    MtdDevice &dev = add_mtd(nand(5));
    Node n("/dev/mtd5");
    // Block 1's erase fails once; block 2's writes, OOB writes included, fail every time without
    // touching the cells.
    dev.fail_erase(1, EIO, 1);
    dev.fail_write(2, EROFS);
    EXPECT_EQ(n.erase(2048, 2048), -EIO);
    EXPECT_EQ(n.erase(2048, 2048), 0);  // once only
    EXPECT_EQ(n.pwrite(Bytes(512, 0), 2 * 2048), -EROFS);
    EXPECT_EQ(n.pwrite(Bytes(512, 0), 2 * 2048), -EROFS);
    EXPECT_EQ(dev.raw(2 * 2048, 1), Bytes{0xFF});  // the cells were not touched
    Bytes oob(4, 0);
    mtd_oob_buf w{2 * 2048, 4, oob.data()};
    EXPECT_EQ(n.ioctl(MEMWRITEOOB, &w), -EROFS);
    // A read fault of block 3, after one read let through, once; a read
    // that reaches into the block meets it too.
    dev.fail_read(3, EIO, 1, 1);
    EXPECT_EQ(n.pread(512, 3 * 2048).size(), 512u);
    errno = 0;
    EXPECT_EQ(n.pread(4096, 2 * 2048 + 512).size(), 0u);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(n.pread(512, 3 * 2048).size(), 512u);

    // MEMERASE64, both 64-bit OOB requests and MEMWRITE answer -ENOTTY, while MEMERASE and
    // MEMREADOOB still work. clear_faults restores these and the block 2 writes.
    dev.refuse_64bit_requests();
    erase_info_user64 e64{0, 2048};
    mtd_oob_buf64 o64{0, 0, 4, reinterpret_cast<uintptr_t>(oob.data())};
    mtd_write_req wr{};
    EXPECT_EQ(n.ioctl(MEMERASE64, &e64), -ENOTTY);
    EXPECT_EQ(n.ioctl(MEMREADOOB64, &o64), -ENOTTY);
    EXPECT_EQ(n.ioctl(MEMWRITEOOB64, &o64), -ENOTTY);
    EXPECT_EQ(n.ioctl(MEMWRITE, &wr), -ENOTTY);
    EXPECT_EQ(n.erase(0, 2048), 0);  // the old requests still serve
    mtd_oob_buf r{0, 4, oob.data()};
    EXPECT_EQ(n.ioctl(MEMREADOOB, &r), 0);

    dev.clear_faults();
    EXPECT_EQ(n.ioctl(MEMERASE64, &e64), 0);
    EXPECT_EQ(n.pwrite(Bytes(512, 0), 2 * 2048), 512);
}

// ---- power cuts -----------------------------------------------------------

// Every bit of `cell` lies between the old and the new content: programming
// only clears bits the write asked to clear.
bool between(uint8_t cell, uint8_t old, uint8_t neu) { return (cell & ~old) == 0 && (cell & (old & neu)) == (old & neu); }

TEST_F(MtdSim, PowerCutGarblesTheNorWriteInFlight)
{
    MtdDevice &dev = add_mtd(nor(6));
    const Bytes data = pattern(0x800, 0x21);
    dev.set_raw(0, Bytes(0x800, 0xF7));  // old content
    const Bytes old = dev.raw(0, 0x800);
    {
        Node n("/dev/mtd6");
        // The cut falls after 300 bytes of the write. While power is off, reads are empty, erases
        // fail with -EIO and new opens fail with ENODEV.
        dev.power_cut_after(300, 7);
        EXPECT_EQ(n.pwrite(data, 0), -EIO);
        EXPECT_TRUE(dev.power_is_cut());
        // Everything refuses until power comes back.
        EXPECT_TRUE(n.pread(1, 0).empty());
        EXPECT_EQ(n.erase(0, 0x1000), -EIO);
        EXPECT_LT(::open("/dev/mtd6", O_RDONLY), 0);
        EXPECT_EQ(errno, ENODEV);
    }
    // The Node has closed at the end of the block above, before power returns.
    dev.power_on();
    const Bytes cells = dev.raw(0, 0x800);
    // Bytes 0..299 are fully programmed. Byte 300 lies in the second 256-byte buffer (256..511),
    // which is partly done, and 512 onward keeps the old content.
    for (std::size_t i = 0; i < 300; ++i)
        ASSERT_EQ(cells[i], old[i] & data[i]) << i;
    // The rest of the 256-byte write buffer in flight is half programmed...
    bool garbled = false;
    for (std::size_t i = 300; i < 512; ++i) {
        ASSERT_TRUE(between(cells[i], old[i], data[i])) << i;
        garbled = garbled || cells[i] != (old[i] & data[i]);
    }
    EXPECT_TRUE(garbled);
    // ...and what comes after it was never reached.
    EXPECT_EQ(Bytes(cells.begin() + 512, cells.end()), Bytes(old.begin() + 512, old.end()));
    Node n("/dev/mtd6");
    EXPECT_EQ(n.pread(1, 0).size(), 1u);
}

TEST_F(MtdSim, PowerCutDuringEraseAndNandProgram)
{
    MtdDevice &dev = add_mtd(nand(7));
    Node n("/dev/mtd7");
    dev.set_raw(0, Bytes(2048, 0));
    // The erase is cut 1000 bytes into a zeroed block. Page 0 (0..511) finished erasing and reads
    // without an ECC failure, while page 2 (1024..1535) lay past the cut and fails.
    dev.power_cut_after(1000, 3);
    EXPECT_EQ(n.erase(0, 2048), -EIO);
    dev.power_on();
    const Bytes cells = dev.raw(0, 2048);
    EXPECT_EQ(Bytes(cells.begin(), cells.begin() + 1000), Bytes(1000, 0xFF));
    EXPECT_NE(Bytes(cells.begin() + 1000, cells.end()), Bytes(1048, 0xFF));  // half erased
    EXPECT_NE(Bytes(cells.begin() + 1000, cells.end()), Bytes(1048, 0));
    // The pages the cut went through fail ECC; the one erased before it does not.
    Node again("/dev/mtd7");
    again.pread(512, 0);
    EXPECT_EQ(again.ecc().failed, 0u);
    again.pread(512, 1024);
    EXPECT_EQ(again.ecc().failed, 1u);

    // A page program cut in the middle: that page fails ECC until erased.
    ASSERT_EQ(again.erase(2048, 2048), 0);
    const Bytes data = pattern(1024, 4);
    // 612 bytes into the two-page write at 2048, page 4 is complete and page 5 is cut. Only page 5
    // adds a failure, and after an erase, reading it adds none.
    dev.power_cut_after(512 + 100);
    EXPECT_EQ(again.pwrite(data, 2048), -EIO);
    dev.power_on();
    Node third("/dev/mtd7");
    EXPECT_EQ(third.pread(512, 2048), Bytes(data.begin(), data.begin() + 512));
    const uint32_t failed = third.ecc().failed;
    third.pread(512, 2048 + 512);
    EXPECT_EQ(third.ecc().failed, failed + 1);
    ASSERT_EQ(third.erase(2048, 2048), 0);
    third.pread(512, 2048 + 512);
    EXPECT_EQ(third.ecc().failed, failed + 1);
}

TEST_F(MtdSim, ACutInsideANandPageCanLeaveItHalfProgrammedAndReadingClean)
{
    // A two-page write with OOB cut 100 bytes into the second page's data,
    // then an OOB write cut after 5 bytes: the bytes before each cut
    // programmed, the rest erased or a part of what was to be cleared, and
    // no ECC failure on reading, as a page whose ECC bytes give no sign.
    MtdDevice &dev = add_mtd(nand(10));
    const Bytes data = pattern(1024, 9);
    const Bytes spare = pattern(32, 0x31);
    // FirstBytes leaves the uncut rest erased, while SomeBits clears only part of the bits that
    // were to be cleared; some records which one happened.
    for (const auto how : {MtdDevice::CutPage::FirstBytes, MtdDevice::CutPage::SomeBits}) {
        const bool erased_rest = how == MtdDevice::CutPage::FirstBytes;
        Node n("/dev/mtd10");
        ASSERT_EQ(n.erase(0, 2048), 0);
        ASSERT_EQ(n.erase(2048, 2048), 0);
        dev.set_cut_page(how);
        // The raw write counts page 0's 512 data bytes, then its 16 OOB bytes, then 100 bytes of
        // page 1, so 612 data bytes land and page 1's OOB is never reached.
        dev.power_cut_after(512 + 16 + 100, 5);
        mtd_write_req req{};
        req.len = 1024;
        req.ooblen = 32;
        req.usr_data = reinterpret_cast<uintptr_t>(data.data());
        req.usr_oob = reinterpret_cast<uintptr_t>(spare.data());
        req.mode = MTD_OPS_RAW;
        EXPECT_EQ(n.ioctl(MEMWRITE, &req), -EIO);
        dev.power_on();
        Node m("/dev/mtd10");
        EXPECT_EQ(m.pread(612, 0), Bytes(data.begin(), data.begin() + 612));
        const Bytes rest = m.pread(412, 612);
        bool some = false;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            ASSERT_EQ(rest[i] & data[612 + i], data[612 + i]) << "byte " << i;  // only bits to clear
            some = some || rest[i] != 0xFF;
        }
        EXPECT_EQ(some, !erased_rest);
        EXPECT_EQ(dev.raw_oob(0), Bytes(spare.begin(), spare.begin() + 16));
        EXPECT_EQ(dev.raw_oob(1), Bytes(16, 0xFF));  // the cut came before it
        EXPECT_EQ(m.ecc().failed, 0u);

        // The OOB write to page 4 stops after 5 bytes; the bytes after that may hold only bits the
        // write meant to clear.
        dev.power_cut_after(5, 6);
        mtd_oob_buf ob{4u * 512, 16, const_cast<uint8_t *>(spare.data())};
        EXPECT_EQ(m.ioctl(MEMWRITEOOB, &ob), -EIO);
        dev.power_on();
        const Bytes oob = dev.raw_oob(4);
        EXPECT_EQ(Bytes(oob.begin(), oob.begin() + 5), Bytes(spare.begin(), spare.begin() + 5));
        for (std::size_t i = 5; i < 16; ++i)
            ASSERT_EQ(oob[i] & spare[i], spare[i]) << "OOB byte " << i;
        if (erased_rest) {
            EXPECT_EQ(Bytes(oob.begin() + 5, oob.end()), Bytes(11, 0xFF));
        }
        Node third("/dev/mtd10");
        Bytes back(16);
        mtd_oob_buf rb{4u * 512, 16, back.data()};
        EXPECT_EQ(third.ioctl(MEMREADOOB, &rb), 0);
        EXPECT_EQ(back, oob);
        EXPECT_EQ(third.ecc().failed, 0u);
    }
}

TEST_F(MtdSim, ACutAtEveryByteLeavesOnlyOldNewOrHalfDoneCells)
{
    // A 4 KiB device in 1 KiB blocks. worn_bytes counts erased plus programmed bytes, so one erase
    // and one program of a block give 0x400+0x400.
    MtdDevice &dev = add_mtd(nor(8, 0x1000, 0x400));
    Node n("/dev/mtd8");
    const Bytes data = pattern(0x400, 0x5C);
    // Measure one erase-and-program of a block, then cut it at every byte.
    const uint64_t before = dev.worn_bytes();
    ASSERT_EQ(n.erase(0x400, 0x400), 0);
    ASSERT_EQ(n.pwrite(data, 0x400), 0x400);
    const uint64_t total = dev.worn_bytes() - before;
    EXPECT_EQ(total, 0x800u);
    // Cuts fall at 1, 4, 7, .... Below 0x400 the erase fails and the cells left must still contain
    // 0x3C. From 0x400 up the erase finishes. At cut 0x401, byte 0 equals data[0] and the rest lie
    // between 0xFF and data.
    for (uint64_t cut = 1; cut < total; cut += 3) {
        // Each pass restores the block to 0x3C and opens a new Node, since the cut refuses the
        // earlier descriptors.
        dev.set_raw(0x400, Bytes(0x400, 0x3C));
        dev.power_cut_after(cut, static_cast<uint32_t>(cut));
        Node m("/dev/mtd8");
        const bool erased = m.erase(0x400, 0x400) == 0;
        if (erased) {
            EXPECT_EQ(m.pwrite(data, 0x400), -EIO);
        }
        ASSERT_TRUE(dev.power_is_cut()) << cut;
        dev.power_on();
        const Bytes cells = dev.raw(0x400, 0x400);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const bool done = erased ? i < cut - 0x400 : i < cut;
            const uint8_t want = erased ? data[i] : 0xFF;
            if (done)
                ASSERT_EQ(cells[i], want) << "cut " << cut << " byte " << i;
            else if (erased)
                ASSERT_TRUE(between(cells[i], 0xFF, data[i])) << "cut " << cut << " byte " << i;
            else
                ASSERT_EQ(cells[i] & 0x3C, 0x3C) << "cut " << cut << " byte " << i;  // only bits set
        }
        EXPECT_EQ(dev.raw(0, 1), Bytes{0xFF});  // other blocks untouched
    }
}

// ---- state across processes -------------------------------------------------

TEST_F(MtdSim, StateOutlivesAKilledProcess)
{
    MtdConfig c = nand(9);
    MtdDevice &dev = add_mtd(c);
    dev.set_bad(3);
    const Bytes data = pattern(512, 77);
    // The child marks block 6 bad through a non-fresh model over the same file and kills itself.
    // It reaches _exit(1) only if a step failed, which the parent sees as a normal exit.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A second process opens the same partition and dies mid-run.
        MtdConfig again = c;
        again.fresh = false;
        add_mtd(again);
        const int fd = ::open("/dev/mtd9", O_RDWR);
        loff_t bad = 6 * 2048;
        const bool ok = fd >= 0 && ::pwrite(fd, data.data(), data.size(), 2048) == 512 &&
                        ::ioctl(fd, MEMSETBADBLOCK, &bad) == 0;
        if (ok)
            ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child failed before its kill";

    // The next process (here: a new model over the same file) sees it all.
    MtdConfig again = c;
    again.fresh = false;
    MtdDevice &next = add_mtd(again);
    EXPECT_EQ(next.raw(2048, 512), data);
    EXPECT_TRUE(next.is_bad(3));
    EXPECT_TRUE(next.is_bad(6));
    EXPECT_EQ(next.ecc_stats().badblocks, 2u);

    // A different geometry, or fresh, starts erased.
    again.fresh = true;
    EXPECT_EQ(add_mtd(again).raw(2048, 1), Bytes{0xFF});
    EXPECT_FALSE(find_mtd(9u)->is_bad(3));
}

// ---- /proc/mtd, sysfs, board files ---------------------------------------------

TEST_F(MtdSim, ListedInProcAndSysfsAsTheKernelDoes)
{
    add_mtd(nor(0, 0x100000, 0x10000));
    MtdConfig c = nand(2);
    c.name = "rootfs data";
    add_mtd(c);
    // Size and erase size are printed as 8 hex digits, names quoted, in index order. The NAND
    // device is 8*2048 = 0x4000 with 0x800 blocks.
    const std::string want = "dev:    size   erasesize  name\n"
                             "mtd0: 00100000 00010000 \"nor0\"\n"
                             "mtd2: 00004000 00000800 \"rootfs data\"\n";
    EXPECT_EQ(proc_mtd_text(), want);
    EXPECT_EQ(read_node("/proc/mtd"), want);
    FILE *f = std::fopen("/proc/mtd", "r");
    ASSERT_NE(f, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(line, "dev:    size   erasesize  name\n");
    EXPECT_LT(::open("/proc/mtd", O_WRONLY), 0);

    struct stat st {};
    ASSERT_EQ(::stat("/dev/mtd2", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // The character device's minor is twice the index: mtd2 is 90:4.
    EXPECT_EQ(major(st.st_rdev), 90u);
    EXPECT_EQ(minor(st.st_rdev), 4u);

    const std::string sys = "/sys/class/mtd/mtd2/";
    EXPECT_EQ(read_file(sys + "dev"), "90:4\n");
    EXPECT_EQ(read_file(sys + "name"), "rootfs data\n");
    EXPECT_EQ(read_file(sys + "type"), "nand\n");
    EXPECT_EQ(read_file(sys + "size"), "16384\n");
    EXPECT_EQ(read_file(sys + "erasesize"), "2048\n");
    EXPECT_EQ(read_file(sys + "writesize"), "512\n");
    EXPECT_EQ(read_file(sys + "oobsize"), "16\n");
    // 0x400 is MTD_WRITEABLE, the same flag MEMGETINFO gave for NAND.
    EXPECT_EQ(read_file(sys + "flags"), "0x400\n");
    EXPECT_EQ(read_file("/sys/class/mtd/mtd0/type"), "nor\n");

    EXPECT_EQ(find_mtd("rootfs data"), find_mtd(2u));
    // Removal drops the name lookup, the sysfs directory and the /proc/mtd line together.
    remove_mtd(2);
    EXPECT_EQ(find_mtd("rootfs data"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(sys));
    EXPECT_THAT(read_node("/proc/mtd"), testing::Not(HasSubstr("mtd2")));
}

TEST_F(MtdSim, BadGeometryIsRefused)
{
    // 0x1800 is not a multiple of 0x1000, a NAND page of 500 is not a power of two, and index 64
    // is out of range. Each is refused with a "varda-sim" message and registers nothing at index
    // 0.
    struct Case {
        const char *what;
        MtdConfig cfg;
    } cases[] = {
        {"size not a multiple", [] { auto c = nor(0); c.size = 0x1800; return c; }()},
        {"zero erase size", [] { auto c = nor(0); c.erase_size = 0; return c; }()},
        {"OOB on NOR", [] { auto c = nor(0); c.oob_size = 16; return c; }()},
        {"page not a power of two", [] { auto c = nand(0); c.write_size = 500; return c; }()},
        {"index too high", [] { auto c = nor(0); c.index = 64; return c; }()},
    };
    for (const Case &k : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(add_mtd(k.cfg).ok()) << k.what;
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("varda-sim")) << k.what;
        EXPECT_EQ(find_mtd(0u), nullptr) << k.what;
    }
}

TEST_F(MtdSim, BoardFileTypes)
{
    const std::string file = "/tmp/mtd.board";
    std::FILE *f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Each line reads node, path, kind, key=value pairs. On ubi, bad=1 marks block 1, at 0x20000.
    // /dev/mtd4 is given index 5, so opening it gives ENXIO.
    std::fputs("node /dev/mtd1 mtd index=1 name=env size=0x20000 erasesize=0x10000 flags=0xc\n"
               "node /dev/mtd3 mtd index=3 name=ubi type=nand size=0x40000 erasesize=0x20000 "
               "writesize=2048 oobsize=64 bad=1\n"
               "node /dev/mtd4 mtd index=5 name=wrong size=0x10000 erasesize=0x10000\n"
               "node /dev/nb_mtd nb-mtd\n"
               "node /dev/cfi_info0 flash-info id=0x227e\n"
               "node /dev/spi_flash_dev0 spi-flash-dev id=c22018\n",
               f);
    std::fclose(f);
    ASSERT_TRUE(Board::instance().load_file(file));
    EXPECT_THAT(proc_mtd_text(), HasSubstr("mtd3: 00040000 00020000 \"ubi\"\n"));
    Node ubi("/dev/mtd3");
    EXPECT_EQ(ubi.is_bad(0x20000), 1);
    mtd_info_user info{};
    Node env("/dev/mtd1");
    ASSERT_EQ(env.ioctl(MEMGETINFO, &info), 0);
    EXPECT_EQ(info.flags & 0xCu, 0xCu);
    // A line whose index is not its node's number serves nothing.
    testing::internal::CaptureStderr();
    EXPECT_LT(::open("/dev/mtd4", O_RDONLY), 0);
    EXPECT_EQ(errno, ENXIO);
    testing::internal::GetCapturedStderr();
    uint16_t id = 0;
    Node info_node("/dev/cfi_info0", O_RDONLY);
    ASSERT_EQ(info_node.ioctl(0xFF010000 + 1, &id), 0);
    EXPECT_EQ(id, 0x227E);
    // The spi-flash-dev answer returns the id's digits as bytes in order, followed by zeros.
    uint8_t sfc[12] = {};
    Node sfc_node("/dev/spi_flash_dev0", O_RDONLY);
    ASSERT_EQ(sfc_node.ioctl(0xFF010001, sfc), 0);
    EXPECT_EQ(sfc[0], 0xC2);
    EXPECT_EQ(sfc[2], 0x18);
    EXPECT_EQ(sfc[3], 0);
    Board::instance().clear();

    // A line with no index, an unknown type or an unknown key makes load_file return false.
    for (const char *line : {"node /dev/mtd0 mtd name=x size=0x10000 erasesize=0x10000\n",
                             "node /dev/mtd0 mtd index=0 name=x size=0x10000 erasesize=0x10000 type=ram\n",
                             "node /dev/mtd0 mtd index=0 name=x size=0x10000 erasesize=0x10000 colour=red\n"}) {
        f = std::fopen(file.c_str(), "w");
        std::fputs(line, f);
        std::fclose(f);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Board::instance().load_file(file)) << line;
        testing::internal::GetCapturedStderr();
    }
}

}  // namespace

namespace {

TEST_F(MtdSim, NorFaultsAliasUnstableReadsAndEraseDisturb)
{
    // A 32 KiB device in 8 KiB blocks; the 4 KiB sector flag lets the 0x6000 erase below cover one
    // sector.
    MtdConfig c = nor(0, 0x8000, 0x2000);
    c.flags = kMtdSector4k;
    MtdDevice &d = add_mtd(c);
    ASSERT_TRUE(d.ok());
    d.set_raw(0, pattern(0x8000, 3));
    Node n("/dev/mtd0");

    // Line 14 aliased: 0x4000 and up reach 0x0000 and up, for reads,
    // programs and erases alike; a range across the line splits.
    d.alias_address_line(14);
    EXPECT_EQ(n.pread(0x10, 0x4000), pattern(0x10, 3));
    const Bytes p = pattern(0x8000, 3);
    Bytes across(0x20);
    std::memcpy(across.data(), p.data() + 0x3FF0, 0x10);
    std::memcpy(across.data() + 0x10, p.data(), 0x10);
    EXPECT_EQ(n.pread(0x20, 0x3FF0), across);
    EXPECT_EQ(n.erase(0x4000, 0x2000), 0);
    EXPECT_EQ(d.raw(0, 0x10), Bytes(0x10, 0xFF));
    EXPECT_EQ(n.pwrite(Bytes{0x12}, 0x4000), 1);
    EXPECT_EQ(d.raw(0, 1), Bytes{0x12});
    EXPECT_EQ(d.raw(0x4000, 1), Bytes{p[0x4000]});
    d.clear_faults();

    // Of 3 unstable reads after 1 left alone: flip, pass, flip.
    const uint8_t v = d.raw(0x100, 1)[0];
    // Reading 4 bytes at 0xFE puts 0x100 at index 2. The first read is left alone, the next three
    // flip bit 0, pass, flip, and the fifth is stable.
    d.inject_unstable_reads(0x100, 3, 1);
    std::vector<uint8_t> seen;
    for (int i = 0; i < 5; ++i)
        seen.push_back(n.pread(4, 0xFE)[2]);
    EXPECT_THAT(seen, ElementsAre(v, v ^ 1, v, v ^ 1, v));

    // One sector erase disturbs the next sector once.
    const uint8_t w = d.raw(0x7000, 1)[0];
    // Erasing sector 0x6000 flips bit 0 at 0x7000 once. A second erase leaves it as it is.
    d.disturb_next_sector_erase(3);
    EXPECT_EQ(n.erase(0x6000, 0x1000), 0);
    EXPECT_EQ(d.raw(0x7000, 1)[0], w ^ 1);
    EXPECT_EQ(n.erase(0x6000, 0x1000), 0);
    EXPECT_EQ(d.raw(0x7000, 1)[0], w ^ 1);
}

}  // namespace
