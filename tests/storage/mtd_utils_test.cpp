// The simulated MTD flash against tools written by others: the system's
// mtd-utils (flash_erase, nandwrite, nanddump, mtd_debug), run unchanged
// with the simulated board preloaded, must find it a real MTD device.
#include <varda/nandt.h>
#include <varda_sim/mtd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <test_util.h>
#include <tool_run.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace varda::sim;
using testing::HasSubstr;
using varda::test::read_file;
using varda::test::run_tool;
using varda::test::ToolRun;
using varda::test::board_preload;

namespace {

using Bytes = std::vector<uint8_t>;

// The board file the child tools load. partition() rewrites it after each partition is added.
constexpr const char *kMtdBoard = "/tmp/mtd_utils.board";

// Byte i is seed + 13·i + i/512, mod 256. Since 13·256 is a multiple of 256, the last term is what
// breaks the 256-byte period: b[512] = seed + 1 while b[0] = seed. A read from a wrong offset
// therefore shows up as a mismatch.
Bytes utils_pattern(std::size_t n, uint8_t seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 9));
    return b;
}

void write_bytes(const std::string &path, const Bytes &b)
{
    // Truncates the file and writes all bytes; write errors are not checked.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()),
                                                static_cast<std::streamsize>(b.size()));
}

Bytes read_bytes(const std::string &path)
{
    const std::string s = read_file(path);
    return {s.begin(), s.end()};
}

class MtdUtils : public testing::Test {
protected:
    void SetUp() override
    {
        // An empty preload means the host's tools cannot take the simulated board, so the test is
        // skipped, not failed.
        preload_ = board_preload(reinterpret_cast<const void *>(&add_mtd));
        if (preload_.empty())
            GTEST_SKIP() << "the host's mtd-utils are x86 programs; the ARM interposer cannot be preloaded into them";
        if (::access("/usr/sbin/flash_erase", X_OK) != 0)
            GTEST_SKIP() << "mtd-utils are not installed";
    }
    void TearDown() override { clear_mtd(); }

    // Partitions made here (in this process, so the test can set them up and
    // look at them) and listed in the board file that the tools load: both
    // work on the same cells.
    MtdDevice &partition(MtdConfig c)
    {
        // Every partition starts fresh, so state from an earlier test cannot leak in.
        c.fresh = true;
        MtdDevice &dev = add_mtd(c);
        EXPECT_TRUE(dev.ok());
        // Indexed by c.type: 3 names "nor", 4 "nand" and 8 "mlc-nand"; other values below 9 give
        // an empty type. c.type must stay below 9 to index the table.
        static const char *const types[] = {"", "", "", "nor", "nand", "", "", "", "mlc-nand"};
        char line[256];
        // The write size is read back from the device's config rather than c. The tools then see
        // the same write size the in-process device uses, even when c left it unset.
        std::snprintf(line, sizeof line,
                      "node /dev/mtd%d mtd index=%d name=%s type=%s size=%llu erasesize=%u writesize=%u "
                      "oobsize=%u flags=%u\n",
                      c.index, c.index, c.name.c_str(), types[c.type], static_cast<unsigned long long>(c.size),
                      c.erase_size, dev.config().write_size, c.oob_size, c.flags);
        // All lines so far are kept and the whole file is rewritten, so every partition added in
        // this test stays listed.
        board_ += line;
        std::ofstream(kMtdBoard) << board_;
        return dev;
    }

    ToolRun run(const std::vector<std::string> &argv) { return run_tool(preload_, kMtdBoard, argv); }

    std::string preload_;
    std::string board_;
};

// Four 0x10000-byte erase blocks.
MtdConfig nor_part()
{
    MtdConfig c;
    c.index = 0;
    c.name = "boot";
    c.size = 0x40000;
    c.erase_size = 0x10000;
    return c;
}

// Eight 0x20000-byte blocks of 64 pages, each page 2048 data bytes plus 64 OOB bytes.
MtdConfig nand_part()
{
    MtdConfig c;
    c.index = 1;
    c.name = "data";
    c.type = kMtdNandFlash;
    c.size = 0x100000;
    c.erase_size = 0x20000;
    c.write_size = 2048;
    c.oob_size = 64;
    return c;
}

TEST_F(MtdUtils, NorEraseWriteAndReadWithMtdDebug)
{
    MtdDevice &nor = partition(nor_part());
    // Zeros make the erase visible as a change to 0xFF.
    nor.set_raw(0, Bytes(0x40000, 0x00));

    // A block count of 0 asks flash_erase to erase the whole device.
    ToolRun r = run({"/usr/sbin/flash_erase", "/dev/mtd0", "0", "0"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(nor.raw(0, 0x40000), Bytes(0x40000, 0xFF));

    const Bytes data = utils_pattern(3000, 1);
    write_bytes("/tmp/in", data);
    // 0x10100 + 3000 = 0x10CB8 stays inside block 1. The byte just before the write, 0x100FF, must
    // keep the 0xFF from the erase.
    r = run({"/usr/sbin/mtd_debug", "write", "/dev/mtd0", "0x10100", "3000", "/tmp/in"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(nor.raw(0x10100, 3000), data);
    EXPECT_EQ(nor.raw(0x100FF, 1), Bytes{0xFF});

    r = run({"/usr/sbin/mtd_debug", "read", "/dev/mtd0", "0x10100", "3000", "/tmp/out"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_bytes("/tmp/out"), data);

    r = run({"/usr/sbin/mtd_debug", "info", "/dev/mtd0"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("MTD_NORFLASH"));
    EXPECT_THAT(r.out, HasSubstr("mtd.erasesize = 65536"));

    // Erasing two blocks from the second leaves the others alone.
    nor.set_raw(0, Bytes(0x40000, 0x00));
    // Start 0x10000 with count 2 covers blocks 1 and 2 (0x10000..0x2FFFF). 0xFFFF and 0x30000 are
    // the untouched neighbours.
    r = run({"/usr/sbin/flash_erase", "/dev/mtd0", "0x10000", "2"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(nor.raw(0xFFFF, 1), Bytes{0});
    EXPECT_EQ(nor.raw(0x10000, 0x20000), Bytes(0x20000, 0xFF));
    EXPECT_EQ(nor.raw(0x30000, 1), Bytes{0});
}

TEST_F(MtdUtils, NandWriteAndDumpWithOob)
{
    MtdDevice &nand = partition(nand_part());
    const Bytes data = utils_pattern(5000, 7);
    write_bytes("/tmp/in", data);
    // 5000 bytes are two full pages plus 904 bytes. With -p the last page is padded with 0xFF to 3
    // × 2048 = 6144.
    ToolRun r = run({"/usr/sbin/nandwrite", "-p", "/dev/mtd1", "/tmp/in"});
    EXPECT_EQ(r.status, 0) << r.out;
    Bytes padded = data;
    padded.resize(3 * 2048, 0xFF);
    EXPECT_EQ(nand.raw(0, 3 * 2048), padded);

    r = run({"/usr/sbin/nanddump", "-l", "6144", "-f", "/tmp/out", "/dev/mtd1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_bytes("/tmp/out"), padded);

    // Pages with their OOB, in and out.
    Bytes with_oob;
    // The -o input interleaves each 2048-byte page with its 64 OOB bytes: two pages give 4224
    // bytes.
    for (int p = 0; p < 2; ++p) {
        const Bytes page = utils_pattern(2048, static_cast<uint8_t>(40 + p));
        const Bytes oob = utils_pattern(64, static_cast<uint8_t>(90 + p));
        with_oob.insert(with_oob.end(), page.begin(), page.end());
        with_oob.insert(with_oob.end(), oob.begin(), oob.end());
    }
    write_bytes("/tmp/in_oob", with_oob);
    r = run({"/usr/sbin/nandwrite", "-o", "-s", "0x20000", "/dev/mtd1", "/tmp/in_oob"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(nand.raw(0x20000, 2048), utils_pattern(2048, 40));
    // raw_oob is indexed by page number. Block 1 starts at page 64, so page 65 is the second
    // written page, seeded 91.
    EXPECT_EQ(nand.raw_oob(64 + 1), utils_pattern(64, 91));
    // --oob dumps the two pages in the same interleaved form, so the output must equal the input
    // exactly.
    r = run({"/usr/sbin/nanddump", "--oob", "-s", "0x20000", "-l", "4096", "-f", "/tmp/out_oob", "/dev/mtd1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_bytes("/tmp/out_oob"), with_oob);
}

TEST_F(MtdUtils, NanddumpSeesAPageLeftBrokenByAPowerCut)
{
    MtdDevice &nand = partition(nand_part());
    {
        // This process programs and loses power in the middle of page 1.
        const int fd = ::open("/dev/mtd1", O_RDWR);
        ASSERT_GE(fd, 0);
        const Bytes data = utils_pattern(4096, 3);
        // The cut comes 2048 + 1000 bytes in: page 0 completes, page 1 is left partly programmed,
        // and the pwrite fails.
        nand.power_cut_after(2048 + 1000);
        EXPECT_LT(::pwrite(fd, data.data(), data.size(), 0), 0);
        ::close(fd);
        nand.power_on();
    }
    // Another program after the restart finds the page uncorrectable.
    const ToolRun r = run({"/usr/sbin/nanddump", "-l", "4096", "-f", "/tmp/out", "/dev/mtd1"});
    // 0x800 = 2048 is the start of page 1. nanddump reports the error but still writes all 4096
    // bytes.
    EXPECT_THAT(r.out, HasSubstr("uncorrectable bitflip(s) at offset 0x00000800"));
    EXPECT_EQ(read_bytes("/tmp/out").size(), 4096u);
}

TEST_F(MtdUtils, BadBlocksAreSkipped)
{
    MtdDevice &nand = partition(nand_part());
    nand.set_raw(0, Bytes(0x100000, 0x00));
    // Block 2 covers 0x40000..0x5FFFF.
    nand.set_bad(2);

    ToolRun r = run({"/usr/sbin/flash_erase", "/dev/mtd1", "0", "0"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("Skipping bad block at 00040000"));
    EXPECT_EQ(nand.raw(0, 0x40000), Bytes(0x40000, 0xFF));
    // The bad block keeps its zeros. 0x60000 plus 0xA0000 bytes covers blocks 3 to 7, all erased.
    EXPECT_EQ(nand.raw(0x40000, 0x20000), Bytes(0x20000, 0x00));  // the bad block untouched
    EXPECT_EQ(nand.raw(0x60000, 0xA0000), Bytes(0xA0000, 0xFF));
    EXPECT_TRUE(nand.is_bad(2));

    // nandwrite goes round it.
    const Bytes data = utils_pattern(2 * 0x20000, 9);
    write_bytes("/tmp/in", data);
    // Two blocks' worth of data from block 1: block 2 is bad, so the second half lands in block 3
    // at 0x60000.
    r = run({"/usr/sbin/nandwrite", "-s", "0x20000", "/dev/mtd1", "/tmp/in"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(nand.raw(0x20000, 0x20000), Bytes(data.begin(), data.begin() + 0x20000));
    EXPECT_EQ(nand.raw(0x60000, 0x20000), Bytes(data.begin() + 0x20000, data.end()));

    r = run({"/usr/sbin/mtd_debug", "info", "/dev/mtd1"});
    EXPECT_THAT(r.out, HasSubstr("MTD_NANDFLASH"));
}

// The NAND test engine's dump of a partition is nanddump's, less the empty
// blocks: pages with their OOB, bad blocks skipped.
TEST_F(MtdUtils, NandTestEngineDumpMatchesNanddump)
{
    MtdDevice &nand = partition(nand_part());
    const uint32_t block = 0x20000;
    const uint32_t pages = block / 2048;
    nand.set_raw(0, utils_pattern(block, 1));                     // block 0: data
    // Block 3 holds one page of data at page 5. OOB is set on every seventh page of that block
    // (pages 0, 7, …, 63).
    nand.set_raw(3 * block + 5 * 2048, utils_pattern(2048, 2));  // block 3: one page
    for (uint32_t p = 0; p < pages; p += 7)
        nand.set_raw_oob(3 * pages + p, utils_pattern(64, static_cast<uint8_t>(p)));
    // Data written to block 5 but marked bad, so neither dump may include it.
    nand.set_raw(5 * block, utils_pattern(block, 3));             // block 5: data, but bad
    nand.set_bad(5);

    // Zeroed before use. The caller supplies a one-block read buffer and an OOB buffer of 64 pages
    // × 64 bytes.
    auto dev = std::make_unique<nandt_dev>();
    std::memset(dev.get(), 0, sizeof *dev);
    ASSERT_EQ(nandt_mtd_get_dev_info("data", dev.get()), 0);
    Bytes read_buf(block);
    Bytes oob_buf(pages * 64);
    dev->read_buf = read_buf.data();
    dev->oob_buf = oob_buf.data();
    std::ofstream("/tmp/engine_dump").close();  // the dump needs an existing file
    ASSERT_EQ(nandt_mtd_dump_to_file(dev.get(), "/tmp/engine_dump", 1), 0);
    nandt_mtd_release_dev_info(dev.get());

    const ToolRun r = run({"/usr/sbin/nanddump", "--oob", "-f", "/tmp/nanddump", "/dev/mtd1"});
    ASSERT_EQ(r.status, 0) << r.out;
    const Bytes tool = read_bytes("/tmp/nanddump");
    // One block as nanddump --oob writes it: 64 × (2048 + 64) = 135168 bytes. Eight blocks less
    // the bad one give 7 units.
    const std::size_t unit = std::size_t{pages} * (2048 + 64);
    ASSERT_EQ(tool.size(), 7 * unit);  // the bad block skipped
    Bytes without_empty;
    // A block counts as empty when every page's data bytes are 0xFF. OOB bytes are not looked at,
    // and the scan stops at the first page holding data.
    for (std::size_t at = 0; at < tool.size(); at += unit) {
        bool empty = true;
        for (std::size_t p = 0; p < pages && empty; ++p) {
            const auto page = tool.begin() + static_cast<std::ptrdiff_t>(at + p * (2048 + 64));
            empty = std::all_of(page, page + 2048, [](uint8_t b) { return b == 0xFF; });
        }
        if (!empty)
            without_empty.insert(without_empty.end(), tool.begin() + static_cast<std::ptrdiff_t>(at),
                                 tool.begin() + static_cast<std::ptrdiff_t>(at + unit));
    }
    // Only blocks 0 and 3 hold data, so two units remain and must equal the engine's dump byte for
    // byte.
    EXPECT_EQ(without_empty.size(), 2 * unit);
    EXPECT_EQ(read_bytes("/tmp/engine_dump"), without_empty);
}

}  // namespace
