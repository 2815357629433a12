// NAND test engine march test of one PEB on worn simulated flash, its
// patterns, and the configuration with its defaults and checks.
#include "nandt_fixture.h"

#include <gmock/gmock.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <functional>

using namespace varda::sim;
using namespace varda::test;
using testing::HasSubstr;

namespace {

// Each test PEB has 8 pages, which is 8 × 2048 = 16384 bytes.
constexpr uint32_t kMarchPages = 8;
constexpr uint32_t kMarchPeb = kMarchPages * NandtBench::kPage;
constexpr int32_t kPnum = 2;
// PEB 2 begins at byte 2 × 16384 = 32768.
constexpr uint64_t kAt = uint64_t{kPnum} * kMarchPeb;

// The diagonal generator fills the pattern buffer with this 32-byte period (byte i equals
// kDiagonal[i % 32]).
const Bytes kDiagonal = {0x7F, 0x80, 0xBF, 0x40, 0xDF, 0x20, 0xEF, 0x10, 0xF7, 0x08, 0xFB,
                         0x04, 0xFD, 0x02, 0xFE, 0x01, 0x7F, 0x80, 0xBF, 0x40, 0xDF, 0x20,
                         0xEF, 0x10, 0xF7, 0x08, 0xFB, 0x04, 0xFD, 0x02, 0xFE, 0x01};

// Each test gets a 4-PEB partition, a node for PEB 2, and a pattern buffer that already holds the
// diagonal pattern.
class NandtMarch : public testing::Test {
protected:
    void SetUp() override
    {
        nandt_catch_lines();
        b_.open(NandtBench::partition(kMarchPages, 4));
        node_ = std::make_unique<nandt_peb>();
        // The 0xFF fill leaves every field of the node's record at its no-record value; the test
        // then sets only the pnum.
        std::memset(node_.get(), 0xFF, sizeof *node_);
        node_->pnum = kPnum;
        // The march writes and compares the bench's pattern buffer, so that buffer has to be
        // filled before any pass.
        ASSERT_EQ(nandt_gen_pattern_diagonal(b_.dev.get()), 0);
        b_.mtd->set_raw(kAt, Bytes(kMarchPeb, 0x33));  // user data, lost to the test
    }
    void TearDown() override { nandt_log_func_register(nullptr, nullptr, nullptr); }

    // Counts the ECCGETSTATS requests logged by the simulated device; the march makes these around
    // its reads.
    std::size_t ecc_requests() const
    {
        return static_cast<std::size_t>(std::count(b_.mtd->ioctl_log.begin(), b_.mtd->ioctl_log.end(), ECCGETSTATS));
    }

    NandtBench b_;
    std::unique_ptr<nandt_peb> node_;
};

TEST_F(NandtMarch, PatternsFillThePeb)
{
    struct Case {
        const char *what;
        int (*gen)(nandt_dev *);
        Bytes first;
    };
    const Case cases[] = {
        {"diagonal", nandt_gen_pattern_diagonal, kDiagonal},
        {"parallel", nandt_gen_pattern_parallel,
         {0x55, 0xAA, 0x33, 0xCC, 0x0F, 0xF0, 0xAA, 0x55, 0xCC, 0x33, 0xF0, 0x0F, 0x55, 0xAA, 0xAA, 0x55,
          0x55, 0xAA, 0x33, 0xCC, 0x0F, 0xF0, 0xAA, 0x55, 0xCC, 0x33, 0xF0, 0x0F, 0x55, 0xAA, 0xAA, 0x55}},
        {"diagonal-parallel", nandt_gen_pattern_diagonal_parallel,
         {0x7F, 0x80, 0xBF, 0x40, 0xDF, 0x20, 0xEF, 0x10, 0x55, 0xAA, 0x33, 0xCC, 0x0F, 0xF0, 0xAA, 0x55,
          0xCC, 0x33, 0xF0, 0x0F, 0x55, 0xAA, 0xAA, 0x55, 0xF7, 0x08, 0xFB, 0x04, 0xFD, 0x02, 0xFE, 0x01}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Zeroing first means a byte that a generator skips cannot pass by keeping the previous
        // generator's value.
        std::fill(b_.pattern_buf.begin(), b_.pattern_buf.end(), 0);
        EXPECT_EQ(c.gen(b_.dev.get()), 0);
        for (std::size_t i = 0; i < b_.pattern_buf.size(); ++i)
            ASSERT_EQ(b_.pattern_buf[i], c.first[i % 32]) << i;
        // No pattern byte is 0x00 or 0xFF, so neither the pattern nor its complement can be
        // mistaken for an erased page.
        for (uint8_t v : c.first)
            EXPECT_TRUE(v != 0x00 && v != 0xFF);
    }
    nandt_lines().clear();
    EXPECT_EQ(nandt_gen_pattern_parallel(nullptr), -1);
    EXPECT_EQ(nandt_lines(), "nandt err: para is NULL\r\n");
}

// After a pass the PEB and the pattern buffer hold the complement.
TEST_F(NandtMarch, PassLeavesTheComplement)
{
    nandt_lines().clear();
    // One full pass over PEB 2. The captured lines are printed only when the pass fails.
    EXPECT_EQ(nandt_slc_march_test_peb(b_.dev.get(), node_.get()), 0) << nandt_lines();
    Bytes complement(kMarchPeb);
    for (std::size_t i = 0; i < complement.size(); ++i)
        complement[i] = static_cast<uint8_t>(~kDiagonal[i % 32]);
    EXPECT_EQ(b_.mtd->raw(kAt, kMarchPeb), complement);
    // The pass also leaves the complement in the pattern buffer, so a second pass would start from
    // the inverted pattern.
    EXPECT_EQ(b_.pattern_buf, complement);
    EXPECT_EQ(node_->oob.ec, 1);
    EXPECT_EQ(nandt_lines(), "");
}

// A weak cell on every page passes, with the corrected bits of steps 3, 7
// and 9 in the node's record.
TEST_F(NandtMarch, WeakCellsPassAndCount)
{
    // Two weak bits on each of the 8 pages of PEB 2 (pages 16 to 23 of the partition).
    for (uint32_t p = 0; p < kMarchPages; ++p)
        b_.mtd->set_weak_page(kPnum * kMarchPages + p, 2);
    node_->oob.ec = 6;
    EXPECT_EQ(nandt_slc_march_test_peb(b_.dev.get(), node_.get()), 0) << nandt_lines();
    // Three counting steps × 8 pages × 2 bits give 48.
    EXPECT_EQ(node_->oob.bitflips, 3 * kMarchPages * 2);
    // A pass counts one erase on the record, taking 6 to 7.
    EXPECT_EQ(node_->oob.ec, 7);
}

// Bits that cannot be set or cleared fail the compare after the erase or
// after the write, and the first differing page is dumped.
TEST_F(NandtMarch, StuckBitsFailWithADump)
{
    struct Case {
        const char *what;
        int32_t pnum;
        uint32_t page;
        uint32_t byte;
        bool stuck_at_one;
        const char *line;
        const char *read_dump;  // the read page's first lines
    };
    const Case cases[] = {
        {"erase cannot set", 2, 0, 5, false, "nandt err: pnum 2: data not all 0xff after e3\r\n",
         "nandt info: \tff ff ff ff ff fe ff ff  ff ff ff ff ff ff ff ff\r\n"},
        {"program cannot clear", 1, 3, 16, true,
         "nandt err: pnum 1: data not equal after w~Patt down, r~Patt down\r\n",
         "nandt info: \t80 7f 40 bf 20 df 10 ef  08 f7 04 fb 02 fd 01 fe\r\n"
         "nandt info: \t81 7f 40 bf 20 df 10 ef  08 f7 04 fb 02 fd 01 fe\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The pattern is regenerated because the previous case's pass may have left the complement
        // in the buffer.
        ASSERT_EQ(nandt_gen_pattern_diagonal(b_.dev.get()), 0);
        node_->pnum = c.pnum;
        // The bit's byte address is pnum × 16384 + page × 2048 + byte. For the first case that is
        // 2 × 16384 + 0 + 5 = 32773, and for the second 16384 + 3 × 2048 + 16 = 22544.
        b_.mtd->stick_bit(uint64_t{kMarchPeb} * c.pnum + c.page * 2048 + c.byte, 0, c.stuck_at_one);
        nandt_lines().clear();
        EXPECT_EQ(nandt_slc_march_test_peb(b_.dev.get(), node_.get()), NANDT_STEP_DATA_FAIL);
        const std::string &out = nandt_lines();
        EXPECT_THAT(out, HasSubstr(c.line));
        const std::string page = std::to_string(c.page);
        EXPECT_THAT(out, HasSubstr("nandt info: Begin to dump pattern buf page " + page + ":\r\n"));
        EXPECT_THAT(out, HasSubstr("nandt info: \r\nBegin to dump read buf page " + page + ":\r\n" + c.read_dump));
        // Two pages are dumped (the pattern page and the read page) at 16 bytes a line: 2 × 2048 /
        // 16 = 256 lines.
        EXPECT_EQ(count_of(out, "nandt info: \t"), 2u * 2048 / 16);  // 128 lines a page
        // In the erase case, the dumped pattern page 0 must still show the first 16 bytes of
        // kDiagonal.
        if (!c.stuck_at_one) {
            EXPECT_THAT(out, HasSubstr("pattern buf page 0:\r\nnandt info: \t7f 80 bf 40 df 20 ef 10  f7 08 fb 04 "
                                       "fd 02 fe 01\r\n"));
        }
    }
}

TEST_F(NandtMarch, FailuresEndTheTest)
{
    // The first write (the last page) fails: no read after it.
    b_.mtd->fail_write(kPnum);
    // The op and ioctl logs are cleared so that only this one march call is compared.
    b_.mtd->clear_ops();
    b_.mtd->ioctl_log.clear();
    EXPECT_EQ(nandt_slc_march_test_peb(b_.dev.get(), node_.get()), NANDT_STEP_WRITE_FAIL);
    // The failed write at page 7 (kAt + 7 × 2048) is the last op, with no read or erase after it.
    EXPECT_EQ(b_.mtd->ops(), (std::vector<MtdOp>{{MtdOp::Kind::Erase, kAt, kMarchPeb},
                                                 {MtdOp::Kind::Write, kAt + (kMarchPages - 1) * 2048, 2048}}));
    EXPECT_EQ(ecc_requests(), 2u * kMarchPages);  // the reads of the erased PEB only
    // Each fault is cleared before the next case, so every case sees only its own failure.
    b_.mtd->clear_faults();

    b_.mtd->fail_erase(kPnum);
    EXPECT_EQ(nandt_slc_march_test_peb(b_.dev.get(), node_.get()), NANDT_STEP_ERASE_FAIL);
    b_.mtd->clear_faults();

    b_.mtd->faults.ioctl_errno_for[ECCGETSTATS] = EIO;  // no read can be accounted for
    EXPECT_EQ(nandt_slc_march_test_peb(b_.dev.get(), node_.get()), NANDT_STEP_READ_FAIL);
    // A null device or a null node gives -1 before any flash access.
    EXPECT_EQ(nandt_slc_march_test_peb(nullptr, node_.get()), -1);
    EXPECT_EQ(nandt_slc_march_test_peb(b_.dev.get(), nullptr), -1);
}

// ---- configuration ----

struct ConfigDev {
    // The config functions read only the geometry fields here, so a zeroed device with these three
    // set is enough.
    std::unique_ptr<nandt_dev> dev = std::make_unique<nandt_dev>();
    explicit ConfigDev(int32_t peb_count, int32_t page_num = 64, int32_t oob_size = 64)
    {
        std::memset(dev.get(), 0, sizeof *dev);
        dev->peb_count = peb_count;
        dev->page_num = page_num;
        dev->oob_size = oob_size;
    }
};

// The expected rings fit peb_count / backup_pnums: 1024 / 512 = 2 and 100000 / 10 = 10000. A ring
// of 1 (1024 / 1024) is too small, and 10 / 1 = 10 covers the whole partition, so both fall back
// to 10%, which is 102 of 1024 and 1 of 10.
TEST(NandtConfig, DefaultsFromThePebCount)
{
    struct Case {
        int32_t peb_count, backup_pnums, max_beb;
        int32_t want_ring, want_limit;
        const char *line;
    };
    const Case cases[] = {
        {1024, 0, 30, 102, 31, "nandt info: backup pnums not config, use default 10% 102\r\n"},
        {1024, -3, 30, 102, 31, "nandt info: backup pnums not config, use default 10% 102\r\n"},
        {1024, 512, 30, 2, 31, ""},
        {1024, 1024, 30, 102, 31, "nandt info: backup pnums is too little, use default 10% 102\r\n"},
        {10, 1, 30, 1, 1, "nandt info: backup pnums is too many, use default 10% 1\r\n"},
        {1024, 10, 0, 102, 31, "nandt info: max bab peb per 1024 not config, use default 30 per 1024\r\n"},
        {100000, 10, 30, 10000, 2048, "nandt info: max bab peb limits too big, set it 2048\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.peb_count << "/" << c.backup_pnums << "/" << c.max_beb);
        nandt_catch_lines();
        ConfigDev d(c.peb_count);
        nandt_config cfg{};
        cfg.flags = NANDT_FLAG_TEST;
        cfg.backup_pnums = c.backup_pnums;
        cfg.max_beb_per1024 = c.max_beb;
        // A field that the defaults do not cover must survive nandt_mtd_dev_config unchanged.
        cfg.reserved = 0x5A5A;
        nandt_mtd_dev_config(d.dev.get(), &cfg);
        EXPECT_EQ(d.dev->config.backup_pnums, c.want_ring);
        EXPECT_EQ(d.dev->bad_peb_limit, c.want_limit);
        EXPECT_EQ(d.dev->config.reserved, 0x5A5A);
        EXPECT_EQ(nandt_lines(), c.line);
    }
    nandt_log_func_register(nullptr, nullptr, nullptr);
    // The null call has no expectation; it runs with logging unregistered and only has to return.
    nandt_mtd_dev_config(nullptr, nullptr);
}

TEST(NandtConfig, Checks)
{
    // A config the check accepts; each case below changes one or two fields of it.
    const auto base = [] {
        nandt_config c{};
        c.flags = NANDT_FLAG_TEST | NANDT_FLAG_DIAGONAL;
        c.oob_avail_start_page = 1;
        c.oob_avail_step_offset = 8;
        c.oob_avail_step_size = 8;
        c.oob_avail_steps = 4;
        return c;
    };
    struct Case {
        const char *what;
        std::function<void(nandt_config &)> change;
        const char *line;  // null: accepted
    };
    const Case cases[] = {
        {"valid", [](nandt_config &) {}, nullptr},
        {"flags 0", [](nandt_config &c) { c.flags = 0; }, "nandt err: invalid config flags 0\r\n"},
        {"bad handle 2", [](nandt_config &c) { c.bad_handle = 2; }, "nandt err: invalid config bad handle 2\r\n"},
        {"bad handle -1", [](nandt_config &c) { c.bad_handle = -1; }, "nandt err: invalid config bad handle -1\r\n"},
        {"check block 4", [](nandt_config &c) { c.check_block = 4; }, "nandt err: invalid config check block 4\r\n"},
        {"check block -2", [](nandt_config &c) { c.check_block = -2; },
         "nandt err: invalid config check block -2\r\n"},
        {"empty define -1", [](nandt_config &c) { c.empty_define = -1; },
         "nandt err: invalid config empty define -1\r\n"},
        {"start page 0", [](nandt_config &c) { c.oob_avail_start_page = 0; },
         "nandt err: invalid config oob para zero(start_page=0,step_size=8,steps=4)\r\n"},
        {"start page -1", [](nandt_config &c) { c.oob_avail_start_page = -1; },
         "nandt err: invalid config oob para zero(start_page=-1,step_size=8,steps=4)\r\n"},
        {"step size -8", [](nandt_config &c) { c.oob_avail_step_size = -8; },
         "nandt err: invalid config oob para zero(start_page=1,step_size=-8,steps=4)\r\n"},
        {"steps 3", [](nandt_config &c) { c.oob_avail_steps = 3; },
         "nandt err: oob avail steps not aligned(oob_size=64,steps=3)\r\n"},
        {"256 bytes a page", [](nandt_config &c) { c.oob_avail_steps = 2; c.oob_avail_step_size = 128; },
         "nandt err: invalid config oob para(step_size=128,steps=2)\r\n"},
        {"offset 10", [](nandt_config &c) { c.oob_avail_step_offset = 10; },
         "nandt err: invalid config oob avail step offset 10, oob avail page size 8, oob step size 16\r\n"},
        {"offset -4", [](nandt_config &c) { c.oob_avail_step_offset = -4; },
         "nandt err: invalid config oob avail step offset -4, oob avail page size 8, oob step size 16\r\n"},
        {"start page 63", [](nandt_config &c) {
             c.oob_avail_start_page = 63; c.oob_avail_steps = 2; c.oob_avail_step_offset = 0; },
         "nandt err: invalid config oob para(start_page=63,step_size=8,steps=2)\r\n"},
        {"start page 60", [](nandt_config &c) {
             c.oob_avail_start_page = 60; c.oob_avail_steps = 2; c.oob_avail_step_offset = 0; }, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        nandt_catch_lines();
        ConfigDev d(1024);
        d.dev->config = base();
        c.change(d.dev->config);
        // Every refusal returns -22 and prints exactly one error line; an accepted config prints
        // nothing.
        EXPECT_EQ(nandt_mtd_check_config(d.dev.get()), c.line == nullptr ? 0 : -22);
        EXPECT_EQ(nandt_lines(), c.line == nullptr ? "" : c.line);
    }
    nandt_log_func_register(nullptr, nullptr, nullptr);
    // A null device is refused with -22, the same value as a bad config.
    EXPECT_EQ(nandt_mtd_check_config(nullptr), -22);
}

}  // namespace
