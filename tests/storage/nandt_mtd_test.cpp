// NAND test engine MTD access over simulated NAND partitions: the partition
// by name, geometry checks, OOB and page transfers with ECC accounting,
// erase and bad blocks, and partitions above 4 GiB.
#include "nandt_fixture.h"

#include <gmock/gmock.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include <climits>
#include <functional>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <varda_sim/text_node.h>

using namespace varda::sim;
using namespace varda::test;
using testing::HasSubstr;
using testing::Not;

namespace {

// Lines are caught from SetUp on, so the bench's open messages can be matched too.
class NandtMtd : public testing::Test {
protected:
    void SetUp() override { nandt_catch_lines(); }
    void TearDown() override { nandt_log_func_register(nullptr, nullptr, nullptr); }
    NandtBench b_;
};

// Lookups by name and the device number each should give.
struct DevNum {
    const char *name;
    int want_rc;
    // -1 in the cases that fail, which confirms a failed lookup leaves the caller's number
    // unwritten.
    int32_t want_num;
};

void expect_dev_nums(std::initializer_list<DevNum> cases)
{
    for (const DevNum &c : cases) {
        SCOPED_TRACE(c.name);
        // The preset -1 shows whether nandt_mtd_get_dev_num wrote the number.
        int32_t num = -1;
        EXPECT_EQ(nandt_mtd_get_dev_num(c.name, &num), c.want_rc);
        EXPECT_EQ(num, c.want_num);
    }
}

// The count also includes ".", ".." and the directory's own descriptor. Only differences between
// two calls are used, so that constant cancels out.
int open_descriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

// An exact name wins over a longer one that ends with it ("data" must not
// open "userdata"); a name that only ends another is still found.
TEST_F(NandtMtd, PartitionByName)
{
    // These partitions are numbered 0, 1 and 2 in the order they are added.
    add_mtd(NandtBench::partition(4, 2, "userdata", 0));
    add_mtd(NandtBench::partition(4, 2, "data", 1));
    add_mtd(NandtBench::partition(4, 2, "user_cfg", 2));
    expect_dev_nums({
        {"data", 0, 1},
        {"userdata", 0, 0},
        {"ata", 0, 0},      // ends "userdata", listed first
        {"user", -3, -1},   // only begins names
        {"cfg", 0, 2},
        {"nothing", -3, -1},
    });
    int32_t num = 0;
    // A null name or a null output pointer gives -1.
    EXPECT_EQ(nandt_mtd_get_dev_num(nullptr, &num), -1);
    EXPECT_EQ(nandt_mtd_get_dev_num("data", nullptr), -1);

    std::unique_ptr<nandt_dev> dev = std::make_unique<nandt_dev>();
    std::memset(dev.get(), 0, sizeof *dev);
    ASSERT_EQ(nandt_mtd_get_dev_info("data", dev.get()), 0) << nandt_lines();
    EXPECT_EQ(dev->mtd_num, 1);
    EXPECT_STREQ(dev->name, "data");
    EXPECT_STREQ(dev->type_str, "nand");
    EXPECT_EQ(dev->peb_count, 2);
    EXPECT_EQ(dev->page_num, 4);
    // 4 pages × 2048 bytes give a PEB size of 8192. Two PEBs give 16384, which is the 0x4000
    // logged below.
    EXPECT_EQ(dev->peb_size, 4 * 2048);
    EXPECT_EQ(dev->oob_size, 64);
    EXPECT_EQ(dev->min_io_size, 2048);
    EXPECT_EQ(dev->mtd_size, 2u * 4 * 2048);
    EXPECT_THAT(nandt_lines(), HasSubstr("nandt info: Get mtd \"data\" device number 1\r\n"));
    EXPECT_THAT(nandt_lines(), HasSubstr("nandt info: mtd size 0x4000\r\n"));
    EXPECT_EQ(nandt_mtd_release_dev_info(dev.get()), 0);
    EXPECT_EQ(dev->fd, -1);
    // After a release the device holds no descriptor, so a second release fails with -1.
    EXPECT_EQ(nandt_mtd_release_dev_info(dev.get()), -1);

    // A lookup that fails closes nothing of the caller's.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // A live pipe end stands in as the caller's descriptor, so the test can see whether the failed
    // lookup closes it.
    dev->fd = pipe_fds[0];
    nandt_lines().clear();
    EXPECT_EQ(nandt_mtd_get_dev_info("user", dev.get()), -3);
    EXPECT_EQ(nandt_lines(), "nandt err: Failed to find MTD device \"user\".(ErrorCode=-3)\r\n");
    // F_GETFD succeeds only while the descriptor is still open.
    EXPECT_NE(fcntl(pipe_fds[0], F_GETFD), -1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// Only whole /proc/mtd lines after the header count, with a device number
// that fits: the tail of an over-long line, a signed number and a header
// that looks like a partition are not partitions.
TEST_F(NandtMtd, PartitionLinesOfTheirShapeOnly)
{
    // The mtd1 line runs past 260 bytes into "mtd9…", mtd-4 is signed, and 3000000000 does not fit
    // an int32_t. Of the partition lines, that leaves only mtd2 to count.
    varda::sim::Board::instance().emplace<varda::sim::TextNode>(
        "/proc/mtd", "mtd5: 00100000 00010000 \"cfg\"\n"
                     "mtd1: 00100000 00010000 \"" + std::string(260, 'x') + "mtd9: 0 0 \"nand\"\n"
                     "mtd-4: 00100000 00010000 \"nand\"\n"
                     "mtd3000000000: 00100000 00010000 \"nand\"\n"
                     "mtd2: 00100000 00010000 \"nand\"\n");
    expect_dev_nums({
        {"nand", 0, 2},
        {"cfg", -3, -1},  // only in the header line
    });
}

// A partition the engine cannot use is refused with its line, and its
// descriptor is closed.

TEST_F(NandtMtd, RefusedGeometries)
{
    struct Case {
        const char *what;
        MtdConfig part;
        const char *line;
    };
    MtdConfig big_oob = NandtBench::partition(4, 2);
    // 640 OOB bytes is more than the engine's per-page OOB buffer can hold.
    big_oob.oob_size = 640;
    MtdConfig nor = NandtBench::partition(4, 2);
    nor.type = kMtdNorFlash;
    // NOR without OOB is refused by the same OOB-size check, which prints size 0.
    nor.oob_size = 0;
    MtdConfig mlc = NandtBench::partition(4, 2);
    mlc.type = kMtdMlcNandFlash;
    const Case cases[] = {
        {"oob 640", big_oob,
         "nandt err: mtd2 (nandtest) has too big oob size 640, should increase MAX_NAND_TEST_OOB_USR_SIZE\r\n"},
        {"nor without oob", nor, "has too big oob size 0"},
        {"unknown type", mlc, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(add_mtd(c.part).ok());
        nandt_lines().clear();
        // Taken before the call, so a descriptor left open by a refused partition would raise the
        // count.
        const int before = open_descriptors();
        std::unique_ptr<nandt_dev> dev = std::make_unique<nandt_dev>();
        std::memset(dev.get(), 0, sizeof *dev);
        EXPECT_EQ(nandt_mtd_get_dev_info("nandtest", dev.get()), -1);
        // Even on refusal the device ends with fd -1 and no descriptor held.
        EXPECT_EQ(dev->fd, -1);
        EXPECT_EQ(open_descriptors(), before);
        if (c.line != nullptr)
            EXPECT_THAT(nandt_lines(), HasSubstr(c.line));
        else
            EXPECT_THAT(nandt_lines(), Not(HasSubstr("nandt err:")));
    }
    // With a null name and a null device the call gives -22, not the -1 of a refused geometry.
    EXPECT_EQ(nandt_mtd_get_dev_info(nullptr, nullptr), -22);
}

TEST_F(NandtMtd, OobReadEccAccounting)
{
    b_.open(NandtBench::partition(4, 4));
    // With 4 pages a PEB, page 5 is block 1, page 1, at byte 10240.
    const uint64_t page5 = 5 * 2048;  // block 1, page 1
    Bytes oob(64);
    struct Case {
        const char *what;
        std::function<void()> inject;
        int want;
        const char *line;  // expected among the lines, or null for none
    };
    const Case cases[] = {
        {"clean", [] {}, 0, nullptr},
        {"3 corrected", [&] { b_.mtd->inject_oob_bitflips(5, 3, 1); }, 3, nullptr},
        {"5 corrected", [&] { b_.mtd->inject_oob_bitflips(5, 5, 1); }, 5,
         "nandt info: block: 1, oob offset: 2048, corrected ECC: 5\r\n"},
        {"uncorrectable", [&] { b_.mtd->inject_oob_uncorrectable(5, 1); }, -74,
         "nandt err: oob ECC error when read 64 oob from mtd2 (offset 10240)\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        nandt_lines().clear();
        c.inject();
        // The return value is the corrected-bit count, or a negative error.
        EXPECT_EQ(nandt_mtd_read_oob(b_.dev.get(), page5, 64, oob.data()), c.want);
        if (c.line != nullptr)
            EXPECT_EQ(nandt_lines(), c.line);
        else
            EXPECT_EQ(nandt_lines(), "");
    }

    // Out of the partition, empty, or beyond the OOB area.
    EXPECT_EQ(nandt_mtd_read_oob(b_.dev.get(), 4 * 4 * 2048, 64, oob.data()), -22);
    EXPECT_EQ(nandt_mtd_read_oob(b_.dev.get(), page5, 0, oob.data()), -22);
    nandt_lines().clear();
    // An OOB offset of 8 plus 60 bytes gives 68, which is more than 64. 0x3c is 60 and 0x2808 is
    // 10248.
    EXPECT_EQ(nandt_mtd_write_oob(b_.dev.get(), page5 + 8, 60, oob.data()), -22);
    EXPECT_EQ(nandt_lines(), "nandt err: Cannot write 0x3c OOB bytes to addr 0x2808 (OOB offset 8) - mtd2 OOB size "
                             "is only 64 bytes\r\n");
    EXPECT_EQ(nandt_mtd_read_oob(nullptr, 0, 64, oob.data()), -22);
}

// Without the 64-bit OOB requests (ENOTTY) the 32-bit ones serve silently;
// any other failure of them is logged and the 32-bit ones still serve.
TEST_F(NandtMtd, OobFallbackTo32Bit)
{
    b_.open(NandtBench::partition(4, 4));
    const Bytes written = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const int err : {ENOTTY, EIO}) {
        SCOPED_TRACE(err);
        b_.mtd->erase_all();
        // Both 64-bit OOB requests fail with err, so each transfer has to use MEMREADOOB or
        // MEMWRITEOOB.
        b_.mtd->faults.ioctl_errno_for = {{MEMREADOOB64, err}, {MEMWRITEOOB64, err}};
        nandt_lines().clear();
        // The two corrected bits on page 3's OOB must come back through the 32-bit read as the
        // return value 2.
        b_.mtd->inject_oob_bitflips(3, 2, 1);
        // 3 × 2048 + 4 = 0x1804, the offset named in the EIO line.
        EXPECT_EQ(nandt_mtd_write_oob(b_.dev.get(), 3 * 2048 + 4, written.size(), written.data()), 0);
        Bytes back(written.size());
        EXPECT_EQ(nandt_mtd_read_oob(b_.dev.get(), 3 * 2048 + 4, back.size(), back.data()), 2);
        EXPECT_EQ(back, written);
        if (err == ENOTTY) {
            EXPECT_EQ(nandt_lines(), "");
        } else {
            EXPECT_THAT(nandt_lines(), HasSubstr("nandt err: MEMWRITEOOB64 ioctl failed for mtd2, offset 0x1804 "
                                                 "(eraseblock 0x0)(ret=-1)\r\n"));
            EXPECT_THAT(nandt_lines(), HasSubstr("nandt err: MEMREADOOB64 ioctl failed"));
        }
    }
    // Both failing: -5.
    b_.mtd->faults.ioctl_errno_for = {{MEMREADOOB64, EIO}, {MEMREADOOB, EIO}};
    Bytes back(8);
    // With the 32-bit read failing as well, the call returns -5.
    EXPECT_EQ(nandt_mtd_read_oob(b_.dev.get(), 0, back.size(), back.data()), -5);
}

TEST_F(NandtMtd, PageReadChecks)
{
    b_.open(NandtBench::partition(4, 4));
    Bytes buf(4 * 2048);
    Bytes oob(4 * 64);
    struct Case {
        const char *what;
        int32_t eb, offs, len, ooblen;
        bool with_oob;
        const char *line;
    };
    const Case cases[] = {
        {"unaligned offset", 0, 100, 2048, 0, false,
         "nandt err: read offset 100 is not aligned to mtd2 min. I/O size 2048\r\n"},
        {"length 0", 0, 0, 0, 0, false, "nandt err: read length 0 is not aligned to mtd2 min. I/O size 2048\r\n"},
        {"negative length", 0, 2048, -2048, 0, false, "nandt err: read length -2048 is not aligned"},
        {"past the PEB", 0, 6144, 4096, 0, false,
         "nandt err: bad offset 6144 or length 4096, mtd2 eraseblock size is 8192\r\n"},
        {"offset that wraps", 0, INT32_MAX - 2047, 4096, 0, false, "nandt err: bad offset 2147481600"},
        {"negative offset", 0, -2048, 2048, 0, false, "nandt err: bad offset -2048"},
        {"oob count", 0, 0, 4096, 64, true,
         "nandt err: page data num(len=4096,min_io_size=2048) != oob num(ooblen=64,oob_size=64)\r\n"},
        {"block", 4, 0, 2048, 0, false, "nandt err: bad eraseblock number 4, mtd2 has 4 eraseblocks\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        nandt_lines().clear();
        EXPECT_EQ(nandt_mtd_read(b_.dev.get(), c.eb, c.offs, buf.data(), c.len, c.with_oob ? oob.data() : nullptr,
                                 c.ooblen),
                  -22);
        EXPECT_THAT(nandt_lines(), HasSubstr(c.line));
    }
    // Every refusal happens before any flash access.
    EXPECT_TRUE(b_.mtd->ops().empty());
}

// Page reads count the corrected bits of each page; a driver that answers
// EUCLEAN has delivered the page, one that answers EBADMSG has not.
TEST_F(NandtMtd, PageReadBitflips)
{
    b_.open(NandtBench::partition(4, 4));
    Bytes data(4 * 2048);
    // i × 7 + 1 gives each page different bytes, so a page read from the wrong place would not
    // compare equal.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 1);
    // PEB 2 starts at 2 × 8192 and covers pages 8 to 11.
    b_.mtd->set_raw(2 * 8192, data);
    Bytes oob(64, 0x3C);
    // Page 9 is PEB 2's second page, so its OOB comes back at bytes 64 to 127 of oob_back.
    b_.mtd->set_raw_oob(9, oob);

    Bytes buf(4 * 2048);
    Bytes oob_back(4 * 64);
    b_.mtd->inject_bitflips(8, 2, 1);
    b_.mtd->inject_bitflips(10, 6, 1);
    nandt_lines().clear();
    // 2 + 6 corrected bits give 8. Only page 10, the page at offset 4096 with 6 bits, gets an info
    // line, as with 5 but not 3 in the OOB test.
    EXPECT_EQ(nandt_mtd_read(b_.dev.get(), 2, 0, buf.data(), 8192, oob_back.data(), 4 * 64), 8);
    EXPECT_EQ(buf, data);
    EXPECT_EQ(Bytes(oob_back.begin() + 64, oob_back.begin() + 128), oob);
    EXPECT_EQ(nandt_lines(), "nandt info: block: 2, offset: 4096, corrected ECC: 8\r\n");

    // From here on the driver answers the flipped read with EUCLEAN, yet the call still counts 1
    // bit and the buffer holds the data.
    b_.mtd->report_ecc_on_read();
    b_.mtd->inject_bitflips(9, 1, 1);
    std::fill(buf.begin(), buf.end(), 0);
    EXPECT_EQ(nandt_mtd_read(b_.dev.get(), 2, 0, buf.data(), 8192, nullptr, 0), 1);
    EXPECT_EQ(buf, data);

    b_.mtd->inject_uncorrectable(11, 1);
    nandt_lines().clear();
    // Page 11 is uncorrectable at offset 3 × 2048 = 6144, so the call returns -74.
    EXPECT_EQ(nandt_mtd_read(b_.dev.get(), 2, 0, buf.data(), 8192, nullptr, 0), -74);
    EXPECT_EQ(nandt_lines(), "nandt err: ECC error when read 2048 bytes from mtd2 (eraseblock 2, offset 6144)\r\n");
}

TEST_F(NandtMtd, WritesEraseAndBadBlocks)
{
    b_.open(NandtBench::partition(4, 4));
    const Bytes erased(2048, 0xFF);
    b_.mtd->clear_ops();
    // A page of all 0xFF issues no write.
    EXPECT_EQ(nandt_mtd_write_page(b_.dev.get(), 1, 2048, erased.data(), 2048, nullptr, 0, 0), 0);
    EXPECT_TRUE(b_.mtd->ops().empty());

    Bytes page(2048, 0x5A);
    Bytes oob(64, 0xFF);
    oob[10] = 0x11;
    // Block 1, offset 2048 is partition page 5, so its OOB is raw_oob(5).
    EXPECT_EQ(nandt_mtd_write(b_.dev.get(), 1, 2048, page.data(), 2048, oob.data(), 64, 0), 0);
    EXPECT_EQ(b_.mtd->raw(8192 + 2048, 2048), page);
    EXPECT_EQ(b_.mtd->raw_oob(5), oob);
    // Two pages of data with one page of OOB are refused.
    EXPECT_EQ(nandt_mtd_write(b_.dev.get(), 1, 0, page.data(), 4096, oob.data(), 64, 0), -22);
    // 1024 bytes is not a whole page, so the write is refused with -22.
    EXPECT_EQ(nandt_mtd_write_page(b_.dev.get(), 1, 0, page.data(), 1024, nullptr, 0, 0), -22);

    // A run of pages skips erased ones.
    Bytes run(3 * 2048, 0xFF);
    std::fill(run.begin(), run.begin() + 2048, 0x01);
    std::fill(run.begin() + 4096, run.end(), 0x02);
    b_.mtd->clear_ops();
    // Of PEB 3's pages 1 to 3, the erased middle page is skipped, so only pages 1 and 3 are
    // written.
    EXPECT_EQ(nandt_mtd_write(b_.dev.get(), 3, 2048, run.data(), 6144, nullptr, 0, 0), 0);
    EXPECT_EQ(b_.mtd->ops(), (std::vector<MtdOp>{{MtdOp::Kind::Write, 3 * 8192 + 2048, 2048},
                                                 {MtdOp::Kind::Write, 3 * 8192 + 6144, 2048}}));

    struct EraseCase {
        int32_t eb, count;
        int want;
    } erases[] = {{3, 2, -2}, {0, 0, -22}, {-1, 1, -2}, {2, 2, 0}};
    for (const EraseCase &c : erases) {
        SCOPED_TRACE(c.eb);
        // Blocks 3 and 4 run past the end (-2), a count of 0 gives -22, block -1 gives -2, and {2,
        // 2} erases blocks 2 and 3.
        EXPECT_EQ(nandt_mtd_erase_multi(b_.dev.get(), c.eb, c.count), c.want);
    }
    // Block 3 is erased by the {2, 2} case even though the {3, 2} case was refused.
    EXPECT_EQ(b_.mtd->raw(3 * 8192, 8192), Bytes(8192, 0xFF));
    b_.mtd->fail_erase(1);
    nandt_lines().clear();
    EXPECT_EQ(nandt_mtd_erase(b_.dev.get(), 1), -1);
    EXPECT_THAT(nandt_lines(), HasSubstr("nandt err: Failed to MEMERASE ioctl dev \"nandtest\", block 1, count 1."));

    b_.mtd->set_bad(2);
    b_.mtd->fail_bad_block_query(3);
    EXPECT_EQ(nandt_mtd_block_is_bad(b_.dev.get(), 0), 0);
    EXPECT_EQ(nandt_mtd_block_is_bad(b_.dev.get(), 2), 1);
    // A failed bad-block query gives -1, and block 4, out of range, gives -2.
    EXPECT_EQ(nandt_mtd_block_is_bad(b_.dev.get(), 3), -1);
    EXPECT_EQ(nandt_mtd_block_is_bad(b_.dev.get(), 4), -2);
    EXPECT_EQ(nandt_mtd_block_mark_bad(b_.dev.get(), 0), 0);
    // Marking block 0 bad reaches the simulated device.
    EXPECT_TRUE(b_.mtd->is_bad(0));
    b_.mtd->fail_mark_bad(1);
    nandt_lines().clear();
    EXPECT_EQ(nandt_mtd_block_mark_bad(b_.dev.get(), 1), -1);
    EXPECT_EQ(nandt_lines(), "nandt err: Failed to MEMSETBADBLOCK ioctl dev \"nandtest\" pnum 1.(ret=-1,errno=5)\r\n");
    // A failed mark leaves the block good.
    EXPECT_FALSE(b_.mtd->is_bad(1));
    EXPECT_EQ(nandt_mtd_block_is_bad(nullptr, 0), -22);
    // Unlike the other null-device calls, which give -22, this one gives -1.
    EXPECT_EQ(nandt_mtd_valid_erase_block(nullptr, 0), -1);
}

#if UINTPTR_MAX > 0xFFFFFFFFu
// 4 GiB and two PEBs: the size comes from /proc/mtd, a record above 4 GiB
// is read from its own PEB, and the 32-bit erase is refused there.
TEST_F(NandtMtd, PartitionAbove4GiB)
{
    MtdConfig part = NandtBench::partition(64, 0);
    // 64 pages make 131072-byte PEBs; 4 GiB + 2 × 131072 gives 32770 PEBs and a size of
    // 0x100040000.
    part.size = (4ull << 30) + 2 * part.erase_size;
    b_.open(part);
    EXPECT_EQ(b_.dev->mtd_size, part.size);
    EXPECT_EQ(b_.dev->peb_count, 32770);
    EXPECT_THAT(nandt_lines(), HasSubstr("nandt info: mtd size 0x100040000\r\n"));

    // 32769 × 131072 = 4 GiB + 131072, so taken modulo 4 GiB this PEB's bytes fall on PEB 1.
    const int32_t high = 32769;  // its record pages lie above 4 GiB
    nandt_oob_info rec{};
    rec.magic = NANDT_MAGIC;
    rec.cur_pnum = high;
    rec.sqnum = 77;
    const Bytes data(2 * 2048, 0xAD);
    // The record is written along with two pages of 0xAD data.
    ASSERT_EQ(nandt_mtd_set_oob_info(b_.dev.get(), &rec, high, data.data()), 0);
    nandt_oob_info back{};
    EXPECT_EQ(nandt_mtd_get_oob_info(b_.dev.get(), &back, high), 0);
    EXPECT_EQ(std::memcmp(&back, &rec, sizeof rec), 0);
    // Reading the block's data with its record must give back the same record.
    EXPECT_EQ(nandt_mtd_get_block_data_oob_info(b_.dev.get(), &back, high, b_.read_buf.data()), 0);
    EXPECT_EQ(std::memcmp(&back, &rec, sizeof rec), 0);
    // The PEB at the same address less 4 GiB is untouched.
    EXPECT_EQ(b_.mtd->raw_oob(65), Bytes(64, 0xFF));
    EXPECT_EQ(b_.mtd->raw_oob(66), Bytes(64, 0xFF));

    b_.mtd->refuse_64bit_requests();
    nandt_lines().clear();
    // With only 32-bit requests, an erase offset can cover blocks up to 32767, so block 32769 is
    // refused with -22 while block 1 still erases.
    EXPECT_EQ(nandt_mtd_erase(b_.dev.get(), high), -22);
    EXPECT_EQ(nandt_lines(), "nandt err: this system can addr only 32767 eraseblocks\r\n");
    EXPECT_EQ(nandt_mtd_erase(b_.dev.get(), 1), 0);
}
#endif

}  // namespace
