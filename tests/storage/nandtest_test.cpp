// The NAND test over simulated NAND partitions with injected faults: what a
// run counts, marks, moves and records, the chip flags, the by-name entry
// points, and power cuts during a run.
#include <varda/nand.h>
#include <varda/nand_test.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <varda_sim/mtd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

// Event records compare and print field by field.
bool operator==(const dc_nand_test_dfx_record &a, const dc_nand_test_dfx_record &b)
{
    // EXPECT_EQ on vectors of event records needs equality, and PrintTo makes a mismatch print the
    // five fields instead of raw bytes.
    return a.kind == b.kind && a.nand == b.nand && a.line == b.line && a.block == b.block && a.target == b.target;
}

void PrintTo(const dc_nand_test_dfx_record &r, std::ostream *os)
{
    *os << "{" << r.kind << ", " << r.nand << ", " << r.line << ", " << r.block << ", " << r.target << "}";
}

namespace {

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using namespace varda::sim;
using Bytes = std::vector<uint8_t>;

// 0x4000 / 0x800 gives 8 pages per block, the factor used below to turn a block into its first
// page.
constexpr uint32_t kNandBlock = 0x4000;
constexpr uint32_t kNandPage = 0x800;

// Adds a fresh simulated NAND MTD of `blocks` erase blocks with a 64-byte OOB and returns it; the
// test fails, without stopping, if it did not come up.
MtdDevice &nand(int index, uint32_t blocks, uint32_t block = kNandBlock, uint32_t page = kNandPage)
{
    MtdConfig c;
    c.name = "nand" + std::to_string(index);
    c.type = kMtdNandFlash;
    c.size = uint64_t{blocks} * block;
    c.erase_size = block;
    c.write_size = page;
    c.oob_size = 64;
    c.index = index;
    c.fresh = true;
    MtdDevice &d = add_mtd(c);
    EXPECT_TRUE(d.ok());
    return d;
}

void attach(uint32_t slot, const std::string &path)
{
    const dc_nand_mtd_cfg cfg{path.c_str()};
    // ASSERT_EQ in a void helper returns only from attach; the calling test goes on.
    const dc_dev_cfg dev{dc_nand_mtd_install, &cfg};
    ASSERT_EQ(dc_new_nand(slot, &dev), DC_OK);
}

// Byte i of block n is n * 31 + i * 7 modulo 256, so each block's content differs and moved data
// shows where it came from.
Bytes data_of(uint32_t block, uint32_t size = kNandBlock)
{
    Bytes b(size);
    for (uint32_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(block * 31 + i * 7);
    return b;
}

std::vector<dc_nand_test_dfx_record> events()
{
    std::vector<dc_nand_test_dfx_record> v(DC_NAND_TEST_DFX_MAX);
    // The table is read into a buffer of the maximum size and cut to the count the call returns.
    v.resize(dc_nand_test_get_dfx_info(v.data()));
    return v;
}

// Tests one slot and captures what the test prints to stdout.
dc_errcode run(dc_nand_test_result &r, std::string *out = nullptr, uint32_t slot = 0)
{
    CaptureStdout();
    const dc_errcode rc = dc_nand_test(1, &slot, &r);
    const std::string text = GetCapturedStdout();
    if (out != nullptr)
        *out = text;
    return rc;
}

struct Case {
    const char *what;
    uint32_t blocks;
    std::vector<uint32_t> with_data;  // blocks holding data
    std::function<void(MtdDevice &)> fault;
    std::vector<dc_nand_test_dfx_record> want;
    dc_nand_test_result counts;  // seconds and chip bitmap not compared
    std::vector<std::pair<uint32_t, uint32_t>> moved;  // data of block a now in block b
    std::vector<uint32_t> now_bad;
};

TEST(NandTest, FaultsAreCountedMarkedAndMoved)
{
    // Case 2 traced: the write fails once on block 2, so two events name block 2, the second with
    // target 3; block 3 is the first empty good block after the data blocks 0 to 2, so it receives
    // block 2's data and block 2 is marked bad.
    const Case cases[] = {
        {"unreadable block stays good; blank block not written back",
         4,
         {1},
         [](MtdDevice &d) { d.inject_uncorrectable(1 * (kNandBlock / kNandPage) + 2); },
         {{3, 0, 190, 1, 0}},
         {0, 4, 4, 0, 0, 1, 0},
         {},
         {}},
        {"failed 0x55 write moves the data to the first empty good block",
         6,
         {0, 1, 2},
         [](MtdDevice &d) { d.fail_write(2, EIO, 1); },
         {{1, 0, 213, 2, 0}, {2, 0, 162, 2, 3}},
         {0, 6, 6, 1, 1, 0, 0},
         {{2, 3}},
         {2}},
        {"no empty block left: the data is lost",
         3,
         {0, 1, 2},
         [](MtdDevice &d) { d.fail_write(1, EIO, 1); },
         {{1, 0, 213, 1, 0}},
         {0, 3, 3, 1, 1, 0, 0},
         {},
         {1}},
        {"a candidate whose erase fails is marked and passed over",
         6,
         {0, 1, 2},
         [](MtdDevice &d) {
             d.fail_write(1, EIO, 1);
             // Block 0 is set not bad, which leaves blocks 3 to 5 empty; the erase of 3 fails, 3
             // is marked bad, and the data of 1 goes to 4.
             d.set_bad(0, false);
             d.fail_erase(3, EIO, 1);
         },
         {{1, 0, 213, 1, 0}, {1, 0, 154, 1, 3}, {2, 0, 162, 1, 4}, {1, 0, 325, 3, 0}},
         {0, 6, 5, 2, 2, 0, 0},
         {{1, 4}},
         {1, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh process per case: the event table only grows.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The parent waits for the child and takes its exit status as the case result, since the
        // child's failures are not seen in this process.
        if (pid != 0) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            continue;
        }
        // In the child: device, data and fault are set up, then the op log is cleared so ops()
        // holds only the test run.
        MtdDevice &d = nand(0, c.blocks);
        for (uint32_t b : c.with_data)
            d.set_raw(uint64_t{b} * kNandBlock, data_of(b));
        c.fault(d);
        attach(0, "/dev/mtd0");
        d.clear_ops();
        dc_nand_test_result r{};
        std::string out;
        EXPECT_EQ(run(r, &out), DC_OK);
        EXPECT_EQ(events(), c.want);
        EXPECT_EQ(r.total_blocks, c.counts.total_blocks);
        EXPECT_EQ(r.tested_blocks, c.counts.tested_blocks);
        EXPECT_EQ(r.bad_blocks, c.counts.bad_blocks);
        EXPECT_EQ(r.new_bad_blocks, c.counts.new_bad_blocks);
        EXPECT_EQ(r.ecc_fail_blocks, c.counts.ecc_fail_blocks);
        // Each block must be bad exactly when the case lists it.
        for (uint32_t b = 0; b < c.blocks; ++b) {
            const bool want_bad = std::find(c.now_bad.begin(), c.now_bad.end(), b) != c.now_bad.end();
            EXPECT_EQ(d.is_bad(b), want_bad) << "block " << b;
        }
        for (auto [from, to] : c.moved)
            EXPECT_EQ(d.raw(uint64_t{to} * kNandBlock, kNandBlock), data_of(from));
        // Data blocks that stay good must read back their original content after the pattern
        // writes.
        for (uint32_t b : c.with_data) {
            const bool gone = std::find(c.now_bad.begin(), c.now_bad.end(), b) != c.now_bad.end();
            if (!gone) {
                EXPECT_EQ(d.raw(uint64_t{b} * kNandBlock, kNandBlock), data_of(b)) << "block " << b;
            }
        }
        // In the ECC case block 0 gets 2 * 8 = 16 page writes and nothing after them.
        if (c.want[0].kind == 3) {
            EXPECT_THAT(out, HasSubstr(" ECC FAIL]\n"));
            // Block 0 was blank: two pattern writes, no write-back.
            unsigned writes = 0;
            for (const MtdOp &op : d.ops())
                writes += op.kind == MtdOp::Kind::Write && op.offset < kNandBlock ? 1 : 0;
            EXPECT_EQ(writes, 2u * (kNandBlock / kNandPage));
        }
        // _exit ends the child at once with a status that says whether any check failed.
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
}

TEST(NandTest, ChipOverTwoPercentBadIsFlagged)
{
    // One page a block keeps 2048 blocks quick.
    MtdDevice &d = nand(0, 2048, 0x1000, 0x1000);
    // The first 1024 blocks get 21 bad blocks (0 to 800), the next 1024 get 20 (1024 to 1784).
    for (uint32_t b = 0; b < 21; ++b)
        d.set_bad(b * 40);
    for (uint32_t b = 0; b < 20; ++b)
        d.set_bad(1024 + b * 40);
    attach(0, "/dev/mtd0");
    // Two chips of 1024 blocks: 21 of 1024 is about 2.05 %, over 2 %, 20 of 1024 is about 1.95 %,
    // so only bit 0 is set.
    ASSERT_EQ(dc_nand_test_config_chip_info(2, 1024 * 0x1000), DC_OK);
    dc_nand_test_result r{};
    std::string out;
    EXPECT_EQ(run(r, &out), DC_OK);
    EXPECT_EQ(r.chip_bitmap, 1u);
    EXPECT_EQ(r.bad_blocks, 41u);
    // 2048 blocks less the 41 bad ones.
    EXPECT_EQ(r.tested_blocks, 2048u - 41u);
    EXPECT_THAT(out, HasSubstr("nand chip0 bad block 21 num more than %2\n"));
}

TEST(NandTest, EventTableKeepsTheFirst128)
{
    MtdDevice &d = nand(0, 130);
    for (uint32_t b = 0; b < 130; ++b)
        d.set_bad(b);
    attach(0, "/dev/mtd0");
    dc_nand_test_result r{};
    run(r);
    EXPECT_EQ(r.bad_blocks, 130u);
    // 130 bad blocks give 130 events, but the table holds DC_NAND_TEST_DFX_MAX, and the listing
    // ends at index 127.
    EXPECT_EQ(events().size(), DC_NAND_TEST_DFX_MAX);
    CaptureStdout();
    EXPECT_EQ(dc_nand_test_get_dfx_info(nullptr), 1u);
    dc_nand_test_show_dfx();
    const std::string listing = GetCapturedStdout();
    EXPECT_THAT(listing, HasSubstr("000: nand[0], line[325], bb[0]\n"));
    EXPECT_THAT(listing, HasSubstr("127: nand[0], line[325], bb[127]\n"));
    EXPECT_THAT(listing, testing::Not(HasSubstr("128: ")));
}

TEST(NandTest, ConfigurationAndArguments)
{
    // A chip count of 0 or 13 and a chip size of 0 are each refused.
    EXPECT_EQ(dc_nand_test_config_chip_info(0, 1), DC_NAND_TEST_BAD_PARAM);
    EXPECT_EQ(dc_nand_test_config_chip_info(13, 1), DC_NAND_TEST_BAD_PARAM);
    EXPECT_EQ(dc_nand_test_config_chip_info(1, 0), DC_NAND_TEST_BAD_PARAM);
    EXPECT_EQ(dc_nand_test_config_fs_type(1), 1u);
    dc_nand_test_result r{};
    const uint32_t missing = 5;
    // Slot 5 has no device attached; a zero count and a null result are refused too.
    EXPECT_EQ(dc_nand_test(0, &missing, &r), DC_NAND_TEST_BAD_PARAM);
    EXPECT_EQ(dc_nand_test(1, &missing, &r), DC_NAND_TEST_BAD_PARAM);
    EXPECT_EQ(dc_nand_test(1, &missing, nullptr), DC_NAND_TEST_BAD_PARAM);
}

TEST(NandTest, ByNameLeavesEverySlotFree)
{
    nand(0, 4);
    nand(1, 4);
    const char *names[] = {"/dev/mtd0", "/dev/mtd1"};
    dc_nand_test_result r{};
    CaptureStdout();
    EXPECT_EQ(dc_nand_test_by_mtd_name(2, names, &r), DC_OK);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("aging nand mtd info: "));
    // Two devices of 4 blocks each give 8 in total; afterwards every slot is empty again.
    EXPECT_EQ(r.total_blocks, 8u);
    for (uint32_t i = 0; i < DC_NAND_SLOTS; ++i)
        EXPECT_EQ(g_nand_interf[i], nullptr) << i;

    // 33 names are refused with DC_NAND_TEST_TOO_MANY, yet each of the 33 names is still logged.
    std::vector<const char *> many(33, "/dev/mtd0");
    CaptureStdout();
    EXPECT_EQ(dc_nand_test_by_mtd_name(33, many.data(), &r), DC_NAND_TEST_TOO_MANY);
    const std::string logged = GetCapturedStdout();
    std::size_t names_logged = 0;
    for (auto at = logged.find("/dev/mtd0 "); at != std::string::npos; at = logged.find("/dev/mtd0 ", at + 1))
        ++names_logged;
    EXPECT_EQ(names_logged, 33u);
    EXPECT_EQ(dc_nand_test_by_mtd_name(1, &names[0], nullptr), DC_NAND_TEST_BAD_PARAM);
    for (uint32_t i = 0; i < DC_NAND_SLOTS; ++i)
        EXPECT_EQ(g_nand_interf[i], nullptr) << i;

    // The bad-block listing through its own slot.
    find_mtd(0u)->set_bad(2);
    CaptureStdout();
    EXPECT_EQ(dc_nand_test_show_bad_block("/dev/mtd0"), DC_OK);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Total block : 4\nBad block   : 1\n"));
    // The listing uses slot 16 and leaves it empty after.
    EXPECT_EQ(g_nand_interf[16], nullptr);
}

TEST(NandTest, ChipFlagsByMtdName)
{
    // 128 blocks of 4 KiB with 512-byte pages; blocks 64 and 65 are bad.
    MtdDevice &d = nand(0, 128, 0x1000, 0x200);
    for (uint32_t b = 0; b < 2; ++b)
        d.set_bad(64 + b);
    const char *names[] = {"/dev/mtd0"};
    uint32_t flags[2] = {7, 7};
    CaptureStdout();
    // No chip size configured: refused, not divided by.
    EXPECT_EQ(dc_nand_get_badblock_mtd(names, 1, flags, 0), DC_NAND_TEST_BAD_PARAM);
    EXPECT_EQ(g_nand_interf[0], nullptr);

    // 4 GiB chips, whose low word is 0: all 128 blocks in chip 0.
    ASSERT_EQ(dc_nand_test_config_chip_info(2, 4ull << 30), DC_OK);
    EXPECT_EQ(dc_nand_get_badblock_mtd(names, 1, flags, 2), DC_OK);
    // 2 of 128 is about 1.6 %, so the flag stays at 7.
    EXPECT_EQ(flags[0], 7u);  // 2 of 128 is not over 2 %

    // Chips of 64 blocks: chip 1 holds both bad blocks.
    ASSERT_EQ(dc_nand_test_config_chip_info(2, 64 * 0x1000), DC_OK);
    // Chip 1 holds blocks 64 to 127; 2 of 64 is about 3.1 %, over 2 %, so flags[1] is 1 and
    // flags[0] stays 0.
    flags[0] = flags[1] = 0;
    EXPECT_EQ(dc_nand_get_badblock_mtd(names, 1, flags, 2), DC_OK);
    EXPECT_EQ(flags[0], 0u);
    EXPECT_EQ(flags[1], 1u);

    // Chips of 4 blocks: block 80 falls in chip 20.
    ASSERT_EQ(dc_nand_test_config_chip_info(2, 4 * 0x1000), DC_OK);
    // The call returns 1 here and leaves slot 0 empty.
    EXPECT_EQ(dc_nand_get_badblock_mtd(names, 1, flags, 2), 1u);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("index(20) is too large!\n"));
    EXPECT_EQ(g_nand_interf[0], nullptr);
}

TEST(NandTest, PowerCutKeepsEveryOtherBlock)
{
    constexpr uint32_t kBlocks = 4;
    MtdDevice &d = nand(0, kBlocks);
    const std::vector<uint32_t> with_data = {0, 2};
    // Each pass starts from the same state: all erased, block 3 the only bad block, blocks 0 and 2
    // holding data.
    auto reset = [&] {
        d.erase_all();
        for (uint32_t b = 0; b < kBlocks; ++b)
            d.set_bad(b, b == 3);
        for (uint32_t b : with_data)
            d.set_raw(uint64_t{b} * kNandBlock, data_of(b));
    };
    reset();
    attach(0, "/dev/mtd0");
    d.clear_ops();
    dc_nand_test_result r{};
    ASSERT_EQ(run(r), DC_OK);
    // The ops of an uncut run set how far power runs on in each later pass.
    const auto ops = d.ops();
    uint64_t at = 0;
    for (const MtdOp &op : ops) {
        SCOPED_TRACE(testing::Message() << "cut at " << at);
        reset();
        const Bytes before = d.raw(0, kBlocks * kNandBlock);
        // The cut point `at` grows by each op's length, so pass after pass the cut falls at a
        // later op of the recorded run.
        d.power_cut_after(at, static_cast<uint32_t>(at) + 3);
        run(r);
        d.power_on();
        // The block under the cut op may end in any state and is skipped; every other block must
        // keep its bad-block mark and its data as before.
        const auto hit = static_cast<uint32_t>(op.offset / kNandBlock);
        for (uint32_t b = 0; b < kBlocks; ++b) {
            if (b == hit)
                continue;
            EXPECT_EQ(d.is_bad(b), b == 3) << "block " << b;
            EXPECT_EQ(d.raw(uint64_t{b} * kNandBlock, kNandBlock),
                      Bytes(before.begin() + b * kNandBlock, before.begin() + (b + 1) * kNandBlock))
                << "block " << b;
        }
        at += op.len;
    }
}

}  // namespace
