// The flash test over a simulated NOR partition: its setters, the address
// bus, groups and segments, the backup reads and write-back, the chip CRC
// kept across whole runs, the wear statistics, and power cuts during a run.
#include <varda/flash.h>
#include <varda/flash_test.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <varda_sim/mtd.h>
#include <varda_sim/sim_time.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using namespace varda::sim;
using Bytes = std::vector<uint8_t>;

// Plain SPI NOR flags; kSpi4k adds the 4K-sector flag.
constexpr uint32_t kSpi = kMtdSpiFlash;
constexpr uint32_t kSpi4k = kMtdSpiFlash | kMtdSector4k;

// The same seed gives the same bytes; each byte is bits 16-23 of the state after a fixed linear
// congruential step.
Bytes noise(std::size_t len, uint32_t seed)
{
    Bytes b(len);
    for (auto &c : b) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

class FlashTest : public testing::Test {
protected:
    // Fast sleep is switched on for each test and off again in TearDown.
    void SetUp() override { set_fast_sleep(true); }
    void TearDown() override
    {
        // Tests that delete the handle themselves set h_ to null, so it is not deleted twice.
        if (h_ != nullptr)
            dc_flash_test_delete(h_);
        set_fast_sleep(false);
    }

    // A partition holding pseudo-random data, flash device 0 over it and a
    // test handle.
    MtdDevice &make(uint64_t size, uint32_t erase, uint32_t flags)
    {
        MtdConfig c;
        c.name = "nor";
        c.size = size;
        c.erase_size = erase;
        c.flags = flags;
        c.index = 0;
        c.fresh = true;
        MtdDevice &d = add_mtd(c);
        EXPECT_TRUE(d.ok());
        // The whole partition gets noise seeded 7; every check that the chip is unchanged compares
        // against original_.
        original_ = noise(static_cast<std::size_t>(size), 7);
        d.set_raw(0, original_);
        dc_flash_mtd_cfg cfg{1, {"/dev/mtd0"}};
        const dc_dev_cfg dev{dc_flash_mtd_install, &cfg};
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a void function and
        // this one returns a reference.
        EXPECT_EQ(dc_new_flash(0, &dev), DC_OK);
        EXPECT_EQ(dc_flash_test_create(0, &h_), DC_OK);
        return d;
    }

    void mask(uint32_t m, uint32_t param = 0)
    {
        const dc_flash_test_alg_cfg cfg{m, param};
        ASSERT_EQ(dc_flash_test_config_algorithm(h_, &cfg), DC_OK);
    }

    // A run with its output.
    dc_errcode run(std::string *out = nullptr)
    {
        // Output is captured for every run, so a failing check can print it.
        CaptureStdout();
        const dc_errcode rc = dc_flash_test(h_, &r_);
        const std::string text = GetCapturedStdout();
        if (out != nullptr)
            *out = text;
        return rc;
    }

    dc_flash_test_handle *h_ = nullptr;
    dc_flash_test_result r_{};
    Bytes original_;
};

std::vector<std::pair<uint16_t, uint16_t>> failures(const dc_flash_test_result &r)
{
    std::vector<std::pair<uint16_t, uint16_t>> v;
    for (uint16_t i = 0; i < r.failure_count; ++i)
        v.emplace_back(r.failed_block[i], r.failure_code[i]);
    return v;
}

std::vector<std::string> begun(const std::string &out)
{
    std::vector<std::string> names;
    const std::string head = "flash aging alg: ";
    const std::string tail = " test begin\n";
    // Picks the algorithm names between "flash aging alg: " and " test begin": "flash aging alg:
    // 0x55 test begin" gives "0x55", while a "... skipped" line is not collected.
    for (auto at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        const auto end = out.find('\n', at);
        const std::string line = out.substr(at, end + 1 - at);
        // The size check drops a line whose name would be empty.
        if (line.size() > head.size() + tail.size() && line.ends_with(tail))
            names.push_back(line.substr(head.size(), line.size() - head.size() - tail.size()));
    }
    return names;
}

TEST_F(FlashTest, SettersRefuseBadArguments)
{
    // Four 4 KB blocks: skip ranges must fit in blocks 0-3.
    make(4 * 0x1000, 0x1000, kSpi);
    char msg[4] = {'x'};
    const dc_flash_test_seg seg{0, 0x1000};
    const dc_flash_test_alg_cfg alg{0, 0};
    auto prev = [](dc_flash_test_handle *, dc_flash_test_result *) {};
    struct Case {
        const char *what;
        std::function<dc_errcode()> call;
        dc_errcode want;
    };
    // "skip wraps" adds 0xFFFFFFFF to 3 and must not pass through the wrap; "skip to end" (1 + 3 =
    // 4 blocks) is the largest range accepted.
    const Case cases[] = {
        {"policy 2", [&] { return dc_flash_test_config_crc_err_policy(h_, 2); }, DC_FLASH_TEST_BAD_PARAM},
        {"policy 1", [&] { return dc_flash_test_config_crc_err_policy(h_, 1); }, DC_OK},
        {"policy null", [&] { return dc_flash_test_config_crc_err_policy(nullptr, 0); }, DC_FLASH_TEST_BAD_PARAM},
        {"prev null fn", [&] { return dc_flash_test_config_prev_process(h_, nullptr); }, DC_FLASH_TEST_BAD_PARAM},
        {"prev", [&] { return dc_flash_test_config_prev_process(h_, prev); }, DC_OK},
        {"skip first at end", [&] { return dc_flash_test_config_skip_block(h_, 4, 1); }, DC_FLASH_TEST_BAD_PARAM},
        {"skip count 0", [&] { return dc_flash_test_config_skip_block(h_, 0, 0); }, DC_FLASH_TEST_BAD_PARAM},
        {"skip past end", [&] { return dc_flash_test_config_skip_block(h_, 1, 4); }, DC_FLASH_TEST_BAD_PARAM},
        {"skip wraps", [&] { return dc_flash_test_config_skip_block(h_, 3, 0xFFFFFFFF); }, DC_FLASH_TEST_BAD_PARAM},
        {"skip to end", [&] { return dc_flash_test_config_skip_block(h_, 1, 3); }, DC_OK},
        {"segment null", [&] { return dc_flash_test_config_segment(h_, nullptr, 1); }, DC_FLASH_TEST_BAD_PARAM},
        {"segment none", [&] { return dc_flash_test_config_segment(h_, &seg, 0); }, DC_FLASH_TEST_BAD_PARAM},
        {"algorithm null", [&] { return dc_flash_test_config_algorithm(h_, nullptr); }, DC_FLASH_TEST_BAD_PARAM},
        {"algorithm null handle", [&] { return dc_flash_test_config_algorithm(nullptr, &alg); },
         DC_FLASH_TEST_BAD_PARAM},
        {"msg size 0", [&] { return dc_flash_test_config_msg_buffer(h_, msg, 0); }, DC_FLASH_TEST_BAD_PARAM},
        {"msg", [&] { return dc_flash_test_config_msg_buffer(h_, msg, sizeof msg); }, DC_OK},
        {"group 0", [&] { return dc_flash_test_config_block_num_per_group(h_, 0); }, DC_FLASH_TEST_BAD_PARAM},
        {"group 1000", [&] { return dc_flash_test_config_block_num_per_group(h_, 1000); }, DC_OK},
        {"backup null handle", [&] { return dc_flash_test_config_backup_func(nullptr, nullptr, nullptr); },
         DC_FLASH_TEST_BAD_PARAM},
        {"backup none", [&] { return dc_flash_test_config_backup_func(h_, nullptr, nullptr); }, DC_OK},
        {"delete null", [&] { return dc_flash_test_delete(nullptr); }, DC_FLASH_TEST_BAD_PARAM},
        {"create null out", [&] { return dc_flash_test_create(0, nullptr); }, DC_FLASH_TEST_NO_MEM},
        {"create empty slot", [&] { return dc_flash_test_create(1, &h_); }, 0x2000003u},
        {"run null result", [&] { return dc_flash_test(h_, nullptr); }, DC_FLASH_TEST_BAD_PARAM},
    };
    CaptureStdout();
    for (const Case &c : cases)
        EXPECT_EQ(c.call(), c.want) << c.what;
    GetCapturedStdout();
    // Configuring the message buffer clears it, so its first byte becomes '\0'.
    EXPECT_EQ(msg[0], '\0');
    // A group size of 1000 is accepted but held at the chip's 4 blocks.
    EXPECT_EQ(h_->blocks_per_group, 4u);
    // Only the accepted skip call (blocks 1 to 3) is marked in the map.
    EXPECT_EQ(Bytes(h_->skip_map, h_->skip_map + 4), (Bytes{0, 1, 1, 1}));
}

TEST_F(FlashTest, SegmentsAreHeldAgainstTheChip)
{
    make(4 * 0x1000, 0x1000, kSpi);
    const dc_flash_test_seg three[3] = {{0, 0x1000}, {0x1000, 0x1000}, {0x2000, 0x2000}};
    CaptureStdout();
    EXPECT_EQ(dc_flash_test_config_segment(h_, three, 3), DC_OK);
    // With three segments already held, a second call with three more is refused and the count
    // stays 3.
    EXPECT_EQ(dc_flash_test_config_segment(h_, three, 3), DC_FLASH_TEST_TOO_MANY);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("flash test config seg num 3 is too big\n"));
    EXPECT_EQ(h_->seg_count, 3u);

    dc_flash_test_handle *other = nullptr;
    ASSERT_EQ(dc_flash_test_create(0, &other), DC_OK);
    // At the chip's end, and a length that wraps 32 bits: both left out.
    const dc_flash_test_seg bad[3] = {{0x4000, 0x10}, {0x1000, 0xFFFFF000}, {0x3000, 0x1000}};
    CaptureStdout();
    EXPECT_EQ(dc_flash_test_config_segment(other, bad, 3), DC_OK);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("block_num:0x4 block_size:0x1000\nseg start:0x4000 length:0x10 invalid\n"));
    EXPECT_THAT(out, HasSubstr("seg start:0x1000 length:0xfffff000 invalid\n"));
    ASSERT_EQ(other->seg_count, 1u);
    EXPECT_EQ(other->segments[0].start, 0x3000u);
    dc_flash_test_delete(other);
}

TEST_F(FlashTest, DefaultMaskRunsOnlyTheTwoFillsAndSpiFlashHasNoBusTest)
{
    // Two 8 KB blocks with 4K sectors, no mask set: the default.
    MtdDevice &d = make(2 * 0x2000, 0x2000, kSpi4k);
    std::string out;
    EXPECT_EQ(run(&out), DC_OK) << out;
    // Only the 0x55 and 0xaa fills begin.
    EXPECT_EQ(begun(out), (std::vector<std::string>{"0x55", "0xaa"}));
    EXPECT_THAT(out, HasSubstr("spi flash, no need to test addr bus...\n"));
    EXPECT_THAT(out, Not(HasSubstr("flash test addr line")));
    EXPECT_EQ(r_.addr_bus_bitmap, 0u);
    EXPECT_EQ(r_.init_error, 0);
    EXPECT_EQ(r_.failure_count, 0);
    EXPECT_EQ(r_.total_blocks, 2);
    EXPECT_EQ(r_.tested_blocks, 2);
    // The run writes back every block it tested, so the chip holds the same noise again.
    EXPECT_EQ(d.raw(0, original_.size()), original_);
}

// Every algorithm, with and without skipped blocks, leaves every byte.
TEST_F(FlashTest, WholeRunsKeepEveryByte)
{
    // Two 32 KB blocks, so the multi templates get a block of their full size.
    MtdDevice &d = make(2 * 0x8000, 0x8000, kSpi4k);
    struct Case {
        uint32_t mask;
        int skip;  // block to skip, or -1
    };
    // The special reads of a 32 KB block are many small reads: one block
    // of them is enough.
    for (const Case c : {Case{0, -1}, Case{0x3F, 1}}) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " skip " << c.skip);
        if (c.skip >= 0) {
            // The skip set in the second case stays on the handle; the first case runs with no
            // skip.
            ASSERT_EQ(dc_flash_test_config_skip_block(h_, static_cast<uint32_t>(c.skip), 1), DC_OK);
        }
        mask(c.mask);
        std::string out;
        EXPECT_EQ(run(&out), DC_OK);
        EXPECT_EQ(r_.failure_count, 0) << out;
        EXPECT_EQ(r_.init_error, 0);
        EXPECT_EQ(r_.skipped_blocks, c.skip >= 0 ? 1 : 0);
        // Every byte, skipped block or not, is the original after each run.
        EXPECT_EQ(d.raw(0, original_.size()), original_);
    }
}

TEST_F(FlashTest, MasksChooseTheRows)
{
    // Three 4 KB blocks, too small for the multi templates.
    MtdDevice &d = make(3 * 0x1000, 0x1000, kSpi);
    std::string out;
    // Special reads alone: the index check after the diagonal rows is left
    // out, so blocks holding data pass.
    mask(0x20);
    EXPECT_EQ(run(&out), DC_OK);
    EXPECT_EQ(begun(out), std::vector<std::string>{});
    EXPECT_THAT(out, HasSubstr("flash special read data test, cost"));
    EXPECT_EQ(r_.failure_count, 0) << out;

    // Diagonal rows and special reads: each block's index at byte 18, a
    // skipped middle block shifting nothing.  The multi templates need
    // 32 KB blocks.
    ASSERT_EQ(dc_flash_test_config_skip_block(h_, 1, 1), DC_OK);
    // Block 1 is skipped and the mask adds the diagonal rows to the special reads.
    mask(0x30);
    EXPECT_EQ(run(&out), DC_OK);
    EXPECT_EQ(begun(out), (std::vector<std::string>{"spanion cbd single", "mircon cbd single", "stress read"}));
    // The multi row reports itself skipped here rather than beginning.
    EXPECT_THAT(out, HasSubstr("flash aging alg: spanion cbd mutiplr skipped"));
    EXPECT_EQ(r_.failure_count, 0) << out;
    EXPECT_EQ(d.raw(0, original_.size()), original_);
}

TEST_F(FlashTest, AddressLinesTested)
{
    struct Case {
        uint64_t size;
        uint32_t block;
        const char *line;
    };
    // 16 MB is 2^24 bytes, so the top line is 23; a 0x20000 chip is 2^17, so the top is 16; the
    // lowest line reported goes from 1 to 0 when the block shrinks from 128 KB to 64 KB.
    const Case cases[] = {
        {16 << 20, 0x20000, "flash test addr line: 1 ~ 23\n"},
        {16 << 20, 0x10000, "flash test addr line: 0 ~ 23\n"},
        {0x20000, 0x10000, "flash test addr line: 0 ~ 16\n"},
    };
    for (const Case &c : cases) {
        // Flags 0: not SPI flash, so the address-bus test runs.
        make(c.size, c.block, 0);
        CaptureStdout();
        uint32_t out[2] = {9, 9};
        EXPECT_EQ(dc_flash_test_addr_bus(h_, out), DC_OK);
        EXPECT_THAT(GetCapturedStdout(), HasSubstr(c.line));
        // 0 in out[0] means no line was found aliased.
        EXPECT_EQ(out[0], 0u);
        // The handle and slot go before the next make reuses slot 0.
        dc_flash_test_delete(h_);
        h_ = nullptr;
        dc_delete_flash(0);
    }
}

TEST_F(FlashTest, AliasedAddressLineIsFoundAndByteZeroKept)
{
    MtdDevice &d = make(16 << 20, 0x20000, 0);
    // Distinct bytes at every line's address: only an alias matches.
    for (unsigned i = 0; i < 24; ++i)
        d.set_raw(uint64_t{1} << i, Bytes{static_cast<uint8_t>(i + 1)});
    // Byte 0 holds 0xA5, distinct from every line's byte i+1, so only an aliased line reads back
    // addr0's value.
    d.set_raw(0, Bytes{0xA5});
    d.alias_address_line(20);
    const Bytes before = d.raw(0, 0x20000);

    uint32_t out[2] = {};
    CaptureStdout();
    EXPECT_EQ(dc_flash_test_addr_bus(h_, out), DC_FLASH_TEST_ADDR_BUS);
    EXPECT_THAT(GetCapturedStdout(),
                HasSubstr("flash bus test: addr bitmap 0x00100000 has same value with addr0\n"));
    EXPECT_EQ(out[0], 1u << 20);
    // The bus test leaves the first 128 KB, byte 0 included, as it was.
    EXPECT_EQ(d.raw(0, 0x20000), before);

    // A run stops after the bus test and leaves the chip as it was.
    std::string text;
    EXPECT_EQ(run(&text), DC_FLASH_TEST_ADDR_BUS);
    EXPECT_THAT(text, HasSubstr("addr bus test fail\n"));
    // A run records the bus failure in init_error and the bitmap, and does no more.
    EXPECT_EQ(r_.init_error, DC_FLASH_TEST_INIT_BUS);
    EXPECT_EQ(r_.addr_bus_bitmap, 1u << 20);
    EXPECT_EQ(d.raw(0, 0x20000), before);
}

TEST_F(FlashTest, SegmentsRunInGroupsAndAShortOneDoesNotStopTheNext)
{
    MtdDevice &d = make(300 * 0x1000, 0x1000, kSpi);
    mask(0x40);  // no rows: save, write back, verify
    // The first segment is 0x800 bytes, shorter than one 4 KB block; the second covers all 300
    // blocks.
    const dc_flash_test_seg segs[2] = {{0x5000, 0x800}, {0, 300 * 0x1000}};
    CaptureStdout();
    ASSERT_EQ(dc_flash_test_config_segment(h_, segs, 2), DC_OK);
    GetCapturedStdout();
    std::string out;
    EXPECT_EQ(run(&out), DC_OK);
    // The short segment is reported and skipped, and the next segment still runs.
    EXPECT_THAT(out, HasSubstr("test segment : [0x5000 -- 0x5800)\nsegment length error\n"));
    // 300 blocks run in groups of 128: 0-127, 128-255 and the remaining 44 as 256-299.
    EXPECT_THAT(out, HasSubstr("group[   0,  127] alg:0x40: \n"));
    EXPECT_THAT(out, HasSubstr("group[ 128,  255] alg:0x40: \n"));
    EXPECT_THAT(out, HasSubstr("group[ 256,  299] alg:0x40: \n"));
    // Only the full segment counts its 300 blocks; the short one adds none.
    EXPECT_EQ(r_.tested_blocks, 300);
    EXPECT_EQ(d.raw(0, original_.size()), original_);
}

TEST_F(FlashTest, BackupReadsThatDifferStopBeforeAnyWrite)
{
    MtdDevice &d = make(4 * 0x1000, 0x1000, kSpi);
    // The chip CRC's two reads pass; the group's two backup reads differ.
    d.inject_unstable_reads(0x1010, 2, 2);
    d.clear_ops();
    std::string out;
    EXPECT_EQ(run(&out), 18u);
    // 0x1010 is in block 1, so the message and the single failure entry name block 1.
    EXPECT_THAT(out, HasSubstr("step1: read block:1 again is not same\n"));
    EXPECT_EQ(failures(r_), (std::vector<std::pair<uint16_t, uint16_t>>{{1, 0x12}}));
    // The log is empty: nothing was erased or written before the run stopped.
    EXPECT_TRUE(d.ops().empty());
    EXPECT_EQ(d.raw(0, original_.size()), original_);
}

TEST_F(FlashTest, UnstableBlockAtTheChipCrc)
{
    // Each policy gets a fresh chip, device and handle; the ones from the previous round are
    // deleted at the end of the loop.
    for (uint32_t policy : {0u, 1u}) {
        SCOPED_TRACE(policy);
        MtdDevice &d = make(4 * 0x1000, 0x1000, kSpi);
        ASSERT_EQ(dc_flash_test_config_crc_err_policy(h_, policy), DC_OK);
        mask(0x40);
        // The first read of block 2 is off by one bit, the second is right.
        d.inject_unstable_reads(0x2001, 2);
        d.clear_ops();
        std::string out;
        const dc_errcode rc = run(&out);
        EXPECT_THAT(out, HasSubstr("crc failed, block(0x2)"));
        // Policy 0 stops the run with no op on the chip; policy 1 carries on, and the first op is
        // block 2's erase.
        if (policy == 0) {
            EXPECT_EQ(rc, DC_FLASH_TEST_UNSTABLE);
            EXPECT_EQ(r_.init_error, DC_FLASH_TEST_INIT_CRC);
            EXPECT_TRUE(d.ops().empty());
        } else {
            EXPECT_EQ(rc, DC_OK) << out;
            ASSERT_FALSE(d.ops().empty());
            EXPECT_EQ(d.ops()[0], (MtdOp{MtdOp::Kind::Erase, 0x2000, 0x1000}));
        }
        EXPECT_EQ(d.raw(0, original_.size()), original_);
        dc_flash_test_delete(h_);
        h_ = nullptr;
        dc_delete_flash(0);
    }
}

TEST_F(FlashTest, FailedWriteBackIsListedAndTheOthersStillWritten)
{
    MtdDevice &d = make(3 * 0x1000, 0x1000, kSpi);
    mask(0x40);  // the write-back is the only programming
    // Block 1's write-back fails; blocks 0 and 2 must still be written.
    d.fail_write(1, EIO, 1);
    d.clear_ops();
    std::string out;
    EXPECT_EQ(run(&out), DC_FLASH_TEST_CHANGED);
    EXPECT_THAT(out, HasSubstr("step14: write backup data for block:1 fail"));
    EXPECT_EQ(failures(r_), (std::vector<std::pair<uint16_t, uint16_t>>{{1, 0xE02}}));
    EXPECT_EQ(r_.init_error, DC_FLASH_TEST_INIT_CHANGED);
    const auto ops = d.ops();
    // Block 2's write-back is in the log after block 1's failure, so the run went on.
    EXPECT_NE(std::find(ops.begin(), ops.end(), MtdOp{MtdOp::Kind::Write, 0x2000, 0x1000}), ops.end());
    // Blocks 0 and 2 hold their original bytes.
    EXPECT_EQ(d.raw(0, 0x1000), Bytes(original_.begin(), original_.begin() + 0x1000));
    EXPECT_EQ(d.raw(0x2000, 0x1000), Bytes(original_.begin() + 0x2000, original_.end()));
}

// The backup hook is a lambda with no captures, turned into a function pointer, so it reaches its
// state through globals.
MtdDevice *g_dev = nullptr;
uint32_t g_backup_calls = 0;

TEST_F(FlashTest, ByteChangedOutsideTheGroupFailsTheChipCrc)
{
    MtdDevice &d = make(4 * 0x1000, 0x1000, kSpi);
    g_dev = &d;
    mask(0x40);
    // The segment covers blocks 0 and 1; 0x3000 in block 3 lies outside it.
    const dc_flash_test_seg seg{0, 0x2000};
    ASSERT_EQ(dc_flash_test_config_segment(h_, &seg, 1), DC_OK);
    ASSERT_EQ(dc_flash_test_config_backup_func(h_,
                                               [](uint32_t, uint32_t, uint32_t) {
                                                   ++g_backup_calls;
                                                   // The hook programs a byte outside the group, so the
                                                   // chip CRC taken after the test no longer matches
                                                   // the one before.
                                                   g_dev->set_raw(0x3000, Bytes{0x12});
                                                   return 0;
                                               },
                                               nullptr),
              DC_OK);
    std::string out;
    EXPECT_EQ(run(&out), DC_FLASH_TEST_CHANGED);
    // One group means one backup call.
    EXPECT_EQ(g_backup_calls, 1u);
    EXPECT_EQ(r_.init_error, DC_FLASH_TEST_INIT_CHANGED);
    EXPECT_THAT(out, HasSubstr("After test, crc "));
}

TEST_F(FlashTest, EraseDisturbOnSpiFlashIsListed)
{
    // Two 16 KB blocks with 4K sectors, tested by the 0x55 fill only.
    MtdDevice &d = make(2 * 0x4000, 0x4000, kSpi4k);
    mask(DC_FLASH_TEST_ALG_55);
    d.disturb_next_sector_erase(1);
    std::string out;
    // The run still returns DC_OK; the disturbed block appears only in the failure list.
    EXPECT_EQ(run(&out), DC_OK);  // the list is the report
    EXPECT_THAT(out, HasSubstr("flash_compare ascend:0 fail"));
    EXPECT_EQ(failures(r_), (std::vector<std::pair<uint16_t, uint16_t>>{{1, 0x200}}));
    // The disturbed bytes are restored along with the rest of the chip.
    EXPECT_EQ(d.raw(0, original_.size()), original_);
}

// ---- wear statistics ----------------------------------------------------------

using Rec = FlashInfoDevice::MonitorRecord;

std::string analyse(dc_errcode want)
{
    // Room for five monitor records; the output text is returned for matching.
    std::vector<uint8_t> monitor(5 * DC_FLASH_TEST_MONITOR_REC);
    CaptureStdout();
    EXPECT_EQ(dc_test_monitor_info_analyse(monitor.data()), want);
    return GetCapturedStdout();
}

TEST(FlashTestWear, StatisticsFromTheMonitor)
{
    FlashInfoDevice &info = add_flash_info();
    // The first fields are 2, 4, 6 (min row: mean 4) and 10, 20, 30 (max row: mean 20); the second
    // record's third field is 0, which gives the div-zero line for i=1.
    info.set_monitor({Rec{2, 10, 2, 40, 1, 1, 1, 5}, Rec{4, 20, 0, 7, 1, 1, 1, 5}, Rec{6, 30, 5, 50, 1, 1, 1, 5}});
    const std::string out = analyse(DC_OK);
    EXPECT_THAT(out, HasSubstr("\r\n erase_count div zero:i=1,blk_num=3"));
    EXPECT_THAT(out, HasSubstr("\r\n[statistics.Erase] In 3 blocks of min, min=2,max=6,mean=4,std=2."));
    EXPECT_THAT(out, HasSubstr("\r\n[statistics.Erase] In 3 blocks of max, min=10,max=30,mean=20,std=66."));
    // 40/2, 7 kept undivided, 50/5.
    EXPECT_THAT(out, HasSubstr("\r\n[statistics.Erase] In 3 blocks of mean, min=7,max=20,mean=12,std=31.\n"));
    EXPECT_THAT(out, HasSubstr("\r\n[statistics.Write] In 3 blocks of mean, min=5,max=5,mean=5,std=0.\n"));
}

TEST(FlashTestWear, Failures)
{
    // A null buffer gives 1.
    EXPECT_EQ(dc_test_monitor_info_analyse(nullptr), 1u);
    // Called before any flash info device is added.
    analyse(0x3E00007);
    FlashInfoDevice &info = add_flash_info();
    // The monitor ioctl now fails with EIO, giving a different code.
    info.faults.ioctl_errno_for[DC_FLASH_TEST_MONITOR_IOC] = EIO;
    analyse(0x3E00008);
    info.faults.ioctl_errno_for.clear();
    info.set_monitor({});
    // An empty monitor is not an error.
    EXPECT_THAT(analyse(DC_OK), HasSubstr("In 0 blocks of min, min=0,max=0,mean=1,std=1."));
}

TEST_F(FlashTest, MonitorCountAboveTheBlocksIsCutToThem)
{
    make(2 * 0x1000, 0x1000, kSpi);
    FlashInfoDevice &info = add_flash_info();
    // The first fields 1 and 3 give min 1, max 3 and mean 2 over the two blocks.
    info.set_monitor({Rec{1, 1, 1, 1, 1, 1, 1, 1}, Rec{3, 3, 1, 3, 3, 3, 1, 3}});
    // A count of 100000 is cut to the chip's 2 blocks.
    info.set_monitor_count(100000);
    mask(0x40);
    std::string out;
    EXPECT_EQ(run(&out), DC_OK);
    EXPECT_THAT(out, HasSubstr("[statistics.Erase] In 2 blocks of min, min=1,max=3,mean=2,std=1."));
}

// ---- power cuts ---------------------------------------------------------------

struct Saved {
    // The partition that save_range reads from, and the last range it saved.
    MtdDevice *dev = nullptr;
    uint32_t addr = 0;
    Bytes bytes;
} g_saved;

// Backup hook: copies the range's raw bytes before it is tested; each call replaces the last, so
// only the latest group's range is kept.
int save_range(uint32_t, uint32_t addr, uint32_t len)
{
    g_saved.addr = addr;
    g_saved.bytes = g_saved.dev->raw(addr, len);
    return 0;
}

class FlashTestPowerCut : public FlashTest {
protected:
    // Runs with the power cut after `bytes`; afterwards every byte outside
    // the last saved range is the original, and the range restores it.
    void cut_at(MtdDevice &d, uint64_t bytes)
    {
        SCOPED_TRACE(testing::Message() << "cut after " << bytes);
        // Each cut starts from the original chip and an empty save.
        d.set_raw(0, original_);
        g_saved = {&d, 0, {}};
        // Power is lost once `bytes` worn bytes have gone to the cells.
        d.power_cut_after(bytes, static_cast<uint32_t>(bytes) + 1);
        run();
        d.power_on();
        Bytes now = d.raw(0, original_.size());
        Bytes want = original_;
        // Bytes in the saved range may be half-tested, so they are set equal before the
        // comparison; every other byte must already be original.
        for (std::size_t i = 0; i < g_saved.bytes.size(); ++i)
            now[g_saved.addr + i] = want[g_saved.addr + i];
        ASSERT_EQ(now, want);
        // Restoring the saved copy must give back the whole original chip.
        d.set_raw(g_saved.addr, g_saved.bytes);
        ASSERT_EQ(d.raw(0, original_.size()), original_);
    }

    void prepare(MtdDevice &d)
    {
        g_saved.dev = &d;
        ASSERT_EQ(dc_flash_test_config_backup_func(h_, save_range, nullptr), DC_OK);
    }
};

TEST_F(FlashTestPowerCut, AtEveryEraseAndProgramOfASmallRun)
{
    MtdDevice &d = make(4 * 0x2000, 0x2000, kSpi4k);
    prepare(d);
    // Groups of 2 blocks across the 4-block chip, so the saved range changes between groups.
    ASSERT_EQ(dc_flash_test_config_block_num_per_group(h_, 2), DC_OK);
    mask(DC_FLASH_TEST_ALG_55 | DC_FLASH_TEST_ALG_CKBOARD);
    d.clear_ops();
    const uint64_t start = d.worn_bytes();
    // A clean run first, to record the ops that the cuts are placed against.
    ASSERT_EQ(run(), DC_OK);
    ASSERT_EQ(d.raw(0, original_.size()), original_);
    const auto ops = d.ops();
    ASSERT_FALSE(ops.empty());
    uint64_t worn = 0;
    for (const MtdOp &op : ops)
        worn += op.len;
    // The ops' lengths must add up to the worn bytes, so a cut offset can be placed at a chosen
    // op.
    ASSERT_EQ(worn, d.worn_bytes() - start);
    uint64_t at = 0;
    for (const MtdOp &op : ops) {
        // A cut at the start of each op and one in its middle.
        cut_at(d, at);
        cut_at(d, at + op.len / 2);
        at += op.len;
    }
}

TEST_F(FlashTestPowerCut, AtEveryByteOfAGroupWriteBack)
{
    // Two 512-byte blocks in one group.
    MtdDevice &d = make(2 * 0x200, 0x200, kSpi);
    prepare(d);
    mask(0x40);  // nothing is programmed before the write-back
    const uint64_t start = d.worn_bytes();
    ASSERT_EQ(run(), DC_OK);
    const uint64_t total = d.worn_bytes() - start;
    // 4 * 0x200 is one erase and one write of each of the two blocks.
    ASSERT_EQ(total, 4u * 0x200);
    // A cut at every worn byte of the write-back.
    for (uint64_t k = 0; k < total; ++k)
        cut_at(d, k);
}

}  // namespace
