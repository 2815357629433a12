// The flash class over simulated NOR: what reaches the cells for each kind
// of write and erase, ranges across partitions, range and argument codes,
// compare, the bit test, and one device shared by two processes.
#include <varda/flash.h>
#include <varda/os.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <varda_sim/mtd.h>

#include "test_util.h"

#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using namespace varda::sim;
using Bytes = std::vector<uint8_t>;

// Codes the class returns for refused calls; the tests only compare them by value, so each must
// match the code the class gives for that refusal.
constexpr dc_errcode kBad = 0x2000001;
constexpr dc_errcode kUsed = 0x2000002;
constexpr dc_errcode kEmpty = 0x2000003;
constexpr dc_errcode kNoOp = 0x2000004;
constexpr dc_errcode kMismatch = 0x2000060;
constexpr dc_errcode kShortIo = 0x2010008;
// Erase block of each simulated partition: two partitions of kPart hold sixteen such blocks, so
// the device ends at 0x10000, the limit the range cases test.
constexpr uint32_t kBlock = 0x1000;
constexpr uint32_t kPart = 0x8000;  // two partitions: blocks 0-7 and 8-15
// Slot the fixture installs the device in; the class-rule tests use slot 2 for a minimal driver,
// keep slot 3 empty, try new devices on slot 0 and treat 4 as an index out of range.
constexpr uint32_t kDev = 1;

// Expected entries of a partition's op log; the tests compare whole logs, so order and lengths
// must match exactly.
MtdOp erase_op(uint64_t off, uint64_t len) { return {MtdOp::Kind::Erase, off, len}; }
MtdOp write_op(uint64_t off, uint64_t len) { return {MtdOp::Kind::Write, off, len}; }

// Deterministic bytes: byte i is seed + 7*i modulo 256, so pattern(16, 1) starts 1, 8, 15, 22;
// different seeds give blocks that can be told apart after a rewrite.
Bytes pattern(std::size_t len, uint8_t seed)
{
    Bytes b(len);
    for (std::size_t i = 0; i < len; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// Each test starts with two fresh 32 KB partitions opened together as slot kDev; the helpers send
// device addresses below 0x8000 to mtd[0] and the rest to mtd[1].
struct FlashClass : testing::Test {
    MtdDevice *mtd[2] = {};

    void SetUp() override
    {
        for (int i = 0; i < 2; ++i) {
            MtdConfig c;
            c.name = i == 0 ? "boot" : "cfg";
            c.size = kPart;
            c.erase_size = kBlock;
            c.index = i;
            c.fresh = true;
            mtd[i] = &add_mtd(c);
            // A fatal failure returns from SetUp, and gtest then skips the test body instead of
            // running it without a device.
            ASSERT_TRUE(mtd[i]->ok());
        }
        // mtd0 is listed first; cells() and set_cells() assume the low half of the address space
        // lives on mtd[0].
        const dc_flash_mtd_cfg cfg{2, {"/dev/mtd0", "/dev/mtd1"}};
        const dc_dev_cfg dev{dc_flash_mtd_install, &cfg};
        ASSERT_EQ(dc_new_flash(kDev, &dev), DC_OK);
    }
    // Slots other than kDev that a test creates are deleted by that test itself.
    void TearDown() override { dc_delete_flash(kDev); }

    // Called after setup writes, so the op checks that follow see only the ops of the call under
    // test.
    void clear_ops()
    {
        mtd[0]->clear_ops();
        mtd[1]->clear_ops();
    }
    // The device's bytes as the cells hold them.
    Bytes cells(uint32_t addr, uint32_t len) const
    {
        Bytes out;
        // One byte per address lets a range cross the partition boundary: 0x7FFF reads mtd0 offset
        // 0x7FFF and 0x8000 reads mtd1 offset 0.
        for (uint32_t a = addr; a < addr + len; ++a)
            out.push_back(mtd[a / kPart]->raw(a % kPart, 1)[0]);
        return out;
    }
    // Writes the cells directly, around the flash class, to give blocks known non-erased content;
    // byte by byte for the same reason as cells().
    void set_cells(uint32_t addr, const Bytes &b)
    {
        for (uint32_t i = 0; i < b.size(); ++i)
            mtd[(addr + i) / kPart]->set_raw((addr + i) % kPart, std::span(&b[i], 1));
    }
};

TEST_F(FlashClass, SmallWriteIntoErasedWindowProgramsOnlyItsPages)
{
    // Block 1 stays erased except these 16 bytes, which lie past the window the write below may
    // touch.
    const Bytes keep = pattern(16, 0x30);
    set_cells(0x1040, keep);  // same block, outside the page window
    clear_ops();

    const Bytes data = pattern(16, 1);
    ASSERT_EQ(dc_flash_write(kDev, 0x1008, 16, data.data()), DC_OK);

    // The 16 bytes at 0x1008-0x1017 reach the cells as one 0x20-byte write from 0x1000 and no
    // erase, since the window was still erased.
    EXPECT_EQ(mtd[0]->ops(), std::vector<MtdOp>{write_op(0x1000, 0x20)});
    // Inside the written window only offsets 8-23 change; the 8 bytes on each side must still read
    // 0xFF.
    Bytes want(0x20, 0xFF);
    std::copy(data.begin(), data.end(), want.begin() + 8);
    EXPECT_EQ(cells(0x1000, 0x20), want);
    // 0x1040 is past the window's end at 0x1020, so these bytes survive only if the block was not
    // erased.
    EXPECT_EQ(cells(0x1040, 16), keep);
    Bytes back(16);
    ASSERT_EQ(dc_flash_read(kDev, 0x1008, 16, back.data()), DC_OK);
    EXPECT_EQ(back, data);
}

TEST_F(FlashClass, WriteIntoDirtyBlockErasesOnceAndKeepsTheRest)
{
    // The whole block holds data, so the new bytes cannot be programmed over it without an erase.
    const Bytes old = pattern(kBlock, 0x55);
    set_cells(0x1000, old);
    clear_ops();

    const Bytes data = pattern(16, 1);
    ASSERT_EQ(dc_flash_write(kDev, 0x1008, 16, data.data()), DC_OK);

    // One erase and one full-block write: the class merges the old block with the 16 new bytes and
    // programs it back in a single op.
    EXPECT_EQ(mtd[0]->ops(), (std::vector<MtdOp>{erase_op(0x1000, kBlock), write_op(0x1000, kBlock)}));
    Bytes want = old;
    std::copy(data.begin(), data.end(), want.begin() + 8);
    // Every byte of the block other than offsets 8-23 must still hold the old pattern.
    EXPECT_EQ(cells(0x1000, kBlock), want);
}

TEST_F(FlashClass, WholeBlocksAreErasedAndProgrammedBlockByBlock)
{
    set_cells(0x2000, pattern(2 * kBlock, 9));
    clear_ops();
    const Bytes data = pattern(2 * kBlock, 3);
    ASSERT_EQ(dc_flash_write(kDev, 0x2000, 2 * kBlock, data.data()), DC_OK);
    // Each block is erased and then programmed before the next one begins, so the log interleaves
    // the two ops.
    EXPECT_EQ(mtd[0]->ops(), (std::vector<MtdOp>{erase_op(0x2000, kBlock), write_op(0x2000, kBlock),
                                                 erase_op(0x3000, kBlock), write_op(0x3000, kBlock)}));
    EXPECT_EQ(cells(0x2000, 2 * kBlock), data);
}

TEST_F(FlashClass, RangesAcrossPartitionsWriteReadAndErase)
{
    // Blocks 7 (mtd0), 8 and 9 (mtd1): a partial first block, a middle
    // block and a partial last block.
    const Bytes old = pattern(3 * kBlock, 0x71);
    set_cells(0x7000, old);
    const Bytes data = pattern(0x2000, 0x12);
    // 0x7400 + 0x2000 ends at 0x9400: 0xC00 bytes of block 7 on mtd0, all of block 8 and 0x400
    // bytes of block 9 on mtd1.
    ASSERT_EQ(dc_flash_write(kDev, 0x7400, 0x2000, data.data()), DC_OK);

    Bytes want = old;
    // want starts at 0x7000, so the data goes at offset 0x400.
    std::copy(data.begin(), data.end(), want.begin() + 0x400);
    EXPECT_EQ(cells(0x7000, 3 * kBlock), want);
    Bytes back(3 * kBlock);
    ASSERT_EQ(dc_flash_read(kDev, 0x7000, 3 * kBlock, back.data()), DC_OK);
    EXPECT_EQ(back, want);
    // compare over the same range must find no difference across the partition boundary either.
    EXPECT_EQ(dc_flash_compare(kDev, 0x7400, 0x2000, data.data()), DC_OK);

    // Erase the same range: its bytes blank, the rest of blocks 7 and 9 kept.
    ASSERT_EQ(dc_flash_erase(kDev, 0x7400, 0x2000), DC_OK);
    // Offsets 0x400-0x23FF of want are device addresses 0x7400-0x93FF, the erased range.
    std::fill(want.begin() + 0x400, want.begin() + 0x2400, 0xFF);
    EXPECT_EQ(cells(0x7000, 3 * kBlock), want);
}

TEST_F(FlashClass, ErasingErasedBytesTouchesNothing)
{
    // Bytes 0x1000-0x1007 are programmed; the erase range 0x1010-0x102F after them is still blank.
    set_cells(0x1000, Bytes(8, 0x00));  // dirty, but outside the range
    clear_ops();
    EXPECT_EQ(dc_flash_erase(kDev, 0x1010, 0x20), DC_OK);
    // An empty log shows the class neither erased nor rewrote block 1 for a range that was already
    // 0xFF.
    EXPECT_TRUE(mtd[0]->ops().empty());

    // Aligned blocks: erased whatever they hold, no write back.
    EXPECT_EQ(dc_flash_erase(kDev, 0x1000, 2 * kBlock), DC_OK);
    // The range covers blocks 1 and 2 exactly, so each gets one erase and no write, although block
    // 1 holds programmed bytes.
    EXPECT_EQ(mtd[0]->ops(), (std::vector<MtdOp>{erase_op(0x1000, kBlock), erase_op(0x2000, kBlock)}));
    EXPECT_EQ(cells(0x1000, 8), Bytes(8, 0xFF));
}

TEST_F(FlashClass, OutOfRangeRequestsAreRefusedBeforeTheFlash)
{
    // Each case gives the code expected from write, read and erase, and the log line each of the
    // three calls must print.
    struct Case {
        uint32_t addr, len;
        dc_errcode write, read, erase;
        const char *log;
    } cases[] = {
        {0xF001, 0x1000, kNoOp, kBad, kBad, "addr error(1, 0xf001, 0x1000)"},  // one byte past the end
        {0x10000, 1, kNoOp, kBad, kBad, "addr error(1, 0x10000, 0x1)"},
        // addr + len wraps to 0x100 in 32 bits: must not pass.
        {0xFFFFFF00, 0x200, kNoOp, kBad, kBad, "addr error(1, 0xffffff00, 0x200)"},
        {0x1000, 0xFFFFF001, kNoOp, kBad, kBad, "addr error(1, 0x1000, 0xfffff001)"},
    };
    // Only 0x1000 bytes long while the cases ask for up to 0xFFFFF001, so a read or write that
    // passed the range check would run past it.
    Bytes buf(0x1000, 0);
    clear_ops();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log);
        CaptureStdout();
        // The write has no buffer of len bytes: refused before reading it.
        EXPECT_EQ(dc_flash_write(kDev, c.addr, c.len, buf.data()), c.write);
        EXPECT_EQ(dc_flash_read(kDev, c.addr, c.len, buf.data()), c.read);
        EXPECT_EQ(dc_flash_erase(kDev, c.addr, c.len), c.erase);
        const std::string out = GetCapturedStdout();
        // Counts each occurrence of the line; three calls must each log it once, so a missing or
        // repeated log shows as n != 3.
        size_t n = 0;
        for (size_t at = out.find(c.log); at != std::string::npos; at = out.find(c.log, at + 1))
            ++n;
        EXPECT_EQ(n, 3u) << out;
    }
    // Neither partition saw an op, so every refusal came before the flash was touched.
    EXPECT_TRUE(mtd[0]->ops().empty());
    EXPECT_TRUE(mtd[1]->ops().empty());

    CaptureStdout();
    // Zero length is refused too, but the write gives kBad with its own argument message while an
    // out-of-range write gives kNoOp.
    EXPECT_EQ(dc_flash_write(kDev, 0, 0, buf.data()), kBad);
    EXPECT_EQ(dc_flash_erase(kDev, 0, 0), kBad);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("dc_flash_write: from_buff is NULL or invalid index_v(1)/length(0)\n"));
    // The erase logs the plain address error for addr 0, len 0.
    EXPECT_THAT(out, HasSubstr("addr error(1, 0x0, 0x0)\n"));

    // The last byte is inside.
    EXPECT_EQ(dc_flash_write(kDev, 0xFFFF, 1, buf.data()), DC_OK);
}

TEST_F(FlashClass, CompareGivesMismatchAndCompareWithMemGivesTheOrder)
{
    const Bytes data = {0x10, 0x20, 0x30, 0x40};
    ASSERT_EQ(dc_flash_write(kDev, 0x300, 4, data.data()), DC_OK);
    // Equal data gives DC_OK from compare and 0 from compare_with_mem.
    EXPECT_EQ(dc_flash_compare(kDev, 0x300, 4, data.data()), DC_OK);
    EXPECT_EQ(dc_flash_compare_with_mem(kDev, 0x300, 4, data.data()), 0);

    Bytes higher = data;
    higher[2] = 0x31;  // flash holds less
    Bytes lower = data;
    lower[3] = 0x3F;  // flash holds more
    EXPECT_EQ(dc_flash_compare(kDev, 0x300, 4, higher.data()), kMismatch);
    // At index 2 the flash holds 0x30 against 0x31 in memory, so the result is negative; at index
    // 3 the flash holds 0x40 against 0x3F, giving a positive value.
    const int below = dc_flash_compare_with_mem(kDev, 0x300, 4, higher.data());
    EXPECT_LT(below, 0);
    EXPECT_GT(dc_flash_compare_with_mem(kDev, 0x300, 4, lower.data()), 0);
    // The negative value is an ordering result, not an error code; it must not collide with
    // kMismatch.
    EXPECT_NE(static_cast<dc_errcode>(below), kMismatch);

    // A difference after the first 512-byte chunk is found too.
    const Bytes big = pattern(1500, 4);
    ASSERT_EQ(dc_flash_write(kDev, 0x4000, 1500, big.data()), DC_OK);
    Bytes late = big;
    // Byte 1400 lies in the third 512-byte chunk (1024-1535), so a compare that stopped after one
    // chunk would report a match.
    late[1400] ^= 1;
    EXPECT_EQ(dc_flash_compare(kDev, 0x4000, 1500, late.data()), kMismatch);
}

TEST_F(FlashClass, BitTestProgramsEveryBitOneAtATime)
{
    clear_ops();
    CaptureStdout();
    EXPECT_EQ(dc_flash_test_bit_error(kDev, 0x2000, 4), DC_OK);
    EXPECT_EQ(GetCapturedStdout(), "start test\ntest is ok\n");
    // 4 bytes hold 32 bits; 32 writes of the same 4 bytes that end at all 0x00 show one more bit
    // programmed by each write.
    EXPECT_EQ(mtd[0]->ops(), std::vector<MtdOp>(32, write_op(0x2000, 4)));
    EXPECT_EQ(cells(0x2000, 4), Bytes(4, 0x00));

    // Run again over programmed cells: the area is erased first.
    clear_ops();
    CaptureStdout();
    EXPECT_EQ(dc_flash_test_bit_error(kDev, 0x2000, 4), DC_OK);
    GetCapturedStdout();
    // The cells now hold 0x00, so the second run must start by erasing the whole block containing
    // 0x2000.
    EXPECT_EQ(mtd[0]->ops().front(), erase_op(0x2000, kBlock));

    CaptureStdout();
    // A length of 257 is refused before any write, with the parameter message.
    EXPECT_EQ(dc_flash_test_bit_error(kDev, 0x2000, 257), kBad);
    EXPECT_EQ(GetCapturedStdout(), "start test\ntest parameter error\n");
    CaptureStdout();
    // Slot 2 has no device and gives kEmpty; index 4 is out of range and gives kBad; both print
    // the same index message.
    EXPECT_EQ(dc_flash_test_bit_error(2, 0, 4), kEmpty);
    EXPECT_EQ(dc_flash_test_bit_error(4, 0, 4), kBad);
    EXPECT_EQ(GetCapturedStdout(), "flash index_v param error\nflash index_v param error\n");
}

TEST_F(FlashClass, BitTestFailureShowsWhatWasWrittenAndRead)
{
    // The injected write error makes the test stop with kShortIo and dump both sides.
    mtd[0]->fail_write(2, EIO);
    CaptureStdout();
    EXPECT_EQ(dc_flash_test_bit_error(kDev, 0x2000, 4), kShortIo);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("start test\n"));
    EXPECT_THAT(out, HasSubstr("test fail.\nwrite data:\nNOTE: addr and values are displayed in hex mode\n"));
    const size_t read_at = out.find("read data:\n");
    ASSERT_NE(read_at, std::string::npos) << out;
    // The write dump shows fe ff ff ff, the pattern that was sent, while the read dump after it
    // shows the cells still at ff ff ff ff.
    EXPECT_THAT(out.substr(0, read_at), HasSubstr(" fe ff ff ff"));
    EXPECT_THAT(out.substr(read_at), HasSubstr(" ff ff ff ff"));
}

TEST_F(FlashClass, FailureMidWriteLeavesLaterBlocksUntouched)
{
    const Bytes old = pattern(3 * kBlock, 0x21);
    set_cells(0x1000, old);
    // The injected failure aborts the 3-block write with kShortIo.
    mtd[0]->fail_write(2, EIO);
    clear_ops();
    const Bytes data = pattern(3 * kBlock, 0x90);
    EXPECT_EQ(dc_flash_write(kDev, 0x1000, 3 * kBlock, data.data()), kShortIo);
    // Block 1 was written before the failure and holds the new data.
    EXPECT_EQ(cells(0x1000, kBlock), Bytes(data.begin(), data.begin() + kBlock));
    // Block 3 still holds its old data, and no logged op reaches 0x3000 or past it.
    EXPECT_EQ(cells(0x3000, kBlock), Bytes(old.begin() + 2 * kBlock, old.end()));
    for (const MtdOp &op : mtd[0]->ops())
        EXPECT_LT(op.offset, 0x3000u);
}

// Two processes rewrite neighbouring bytes of one block again and again:
// each rewrite reads, erases and programs the whole block, so without the
// slot lock one would put back the other's stale bytes.
TEST_F(FlashClass, TwoProcessesKeepEachOthersBytesInOneBlock)
{
    varda::test::run_children_together(2, [](int k) {
        // Child 0 writes at 0x1000 and child 1 at 0x1100, both in block 1, so each rewrite carries
        // the other's current bytes.
        const uint32_t at = 0x1000 + static_cast<uint32_t>(k) * 0x100;
        for (int round = 0; round < 25; ++round) {
            // Seeds k*100 + round; the last round (24) leaves seeds 24 and 124, which the checks
            // after the run expect.
            const Bytes data = pattern(16, static_cast<uint8_t>(k * 100 + round));
            // The compare right after the write catches the other child putting back stale bytes;
            // either failure ends that child with false.
            if (dc_flash_write(kDev, at, 16, data.data()) != DC_OK ||
                dc_flash_compare(kDev, at, 16, data.data()) != DC_OK)
                return false;
        }
        return true;
    });
    EXPECT_EQ(cells(0x1000, 16), pattern(16, 24));
    EXPECT_EQ(cells(0x1100, 16), pattern(16, 124));
}

// ---- class rules, with a host program's driver --------------------------------

struct FakeFlash {
    // ops is the only member, so its address is the object's address; fake_destroy frees the
    // object through the interface pointer.
    dc_flash_interf ops;
};
// Counts destroy calls, so a test can check that a failed init freed the object once.
int g_destroyed = 0;
// Set by a test to make fake_init fail with a chosen code.
dc_errcode g_init_rc = DC_OK;
// Lets a test free an object the class refused, since destroy is never called for it.
FakeFlash *g_last_made = nullptr;

dc_errcode fake_destroy(dc_flash_interf *obj)
{
    ++g_destroyed;
    dc_free(obj);
    return DC_OK;
}
dc_errcode fake_init(dc_flash_interf *, const void *) { return g_init_rc; }
dc_errcode fake_rw(dc_flash_interf *, uint32_t, uint32_t, const void *) { return DC_OK; }
dc_errcode fake_read(dc_flash_interf *, uint32_t, uint32_t, void *) { return DC_OK; }
// Serves both get_block_num and get_page_size, so both report 16.
dc_errcode fake_get(dc_flash_interf *, uint32_t *out)
{
    *out = 16;
    return DC_OK;
}
dc_errcode fake_erase(dc_flash_interf *, uint32_t) { return DC_OK; }
// Reports any non-zero length as in range and a zero length as out of range.
uint32_t fake_range(dc_flash_interf *, uint32_t, uint32_t len) { return len != 0; }

// Mandatory slots only, unless told to leave one out.
template <bool WithRange = true, bool NullObject = false>
dc_errcode fake_install(void **out)
{
    // Returns DC_OK without setting *out; the class answers this with kEmpty.
    if constexpr (NullObject)
        return DC_OK;
    // Slots not set below stay as dc_malloc_zero leaves them; the getters for those slots return
    // kNoOp on slot 2.
    auto *f = static_cast<FakeFlash *>(dc_malloc_zero(sizeof(FakeFlash), 0));
    f->ops.init = fake_init;
    f->ops.destroy = fake_destroy;
    f->ops.read = fake_read;
    f->ops.write = fake_rw;
    f->ops.get_block_num = fake_get;
    f->ops.erase_block = fake_erase;
    f->ops.get_page_size = fake_get;
    f->ops.check_range = WithRange ? fake_range : nullptr;
    *out = g_last_made = f;
    return DC_OK;
}

TEST_F(FlashClass, ClassCodes)
{
    const dc_dev_cfg minimal{fake_install<>, nullptr};
    const dc_dev_cfg no_range{fake_install<false>, nullptr};
    const dc_dev_cfg no_object{fake_install<true, true>, nullptr};
    const dc_dev_cfg no_install{nullptr, nullptr};
    // Slot 2 holds the minimal driver for the not-provided cases; slot 3 stays empty for the
    // kEmpty cases.
    ASSERT_EQ(dc_new_flash(2, &minimal), DC_OK);  // slot 2: optional slots empty
    uint32_t v = 0;
    uint8_t buf[4] = {};

    // Each case names the call, runs it and gives its expected code; "write: no block size" shows
    // a write on slot 2 needs a slot the minimal driver lacks.
    struct Case {
        const char *what;
        std::function<dc_errcode()> call;
        dc_errcode want;
    } cases[] = {
        {"new: index 4", [&] { return dc_new_flash(4, &minimal); }, kBad},
        {"new: no cfg", [&] { return dc_new_flash(0, nullptr); }, kBad},
        {"new: no install", [&] { return dc_new_flash(0, &no_install); }, kBad},
        {"new: slot used", [&] { return dc_new_flash(kDev, &minimal); }, kUsed},
        {"new: no check_range",
         [&] {
             const dc_errcode rc = dc_new_flash(0, &no_range);
             dc_free(g_last_made);  // refused objects are not the class's to free
             return rc;
         },
         kEmpty},
        {"new: no object", [&] { return dc_new_flash(0, &no_object); }, kEmpty},
        {"delete: index 4", [&] { return dc_delete_flash(4); }, kBad},
        {"delete: empty", [&] { return dc_delete_flash(3); }, kEmpty},
        {"getter: index 4", [&] { return dc_flash_get_block_num(4, &v); }, kBad},
        {"getter: no out", [&] { return dc_flash_get_block_num(kDev, nullptr); }, kBad},
        {"getter: empty", [&] { return dc_flash_get_page_size(3, &v); }, kEmpty},
        {"getter: not provided", [&] { return dc_flash_get_sector_size(2, &v); }, kNoOp},
        {"flash type: not provided", [&] { return dc_flash_get_flash_type(2, &v); }, kNoOp},
        {"block size: not provided", [&] { return dc_flash_get_block_size(2, &v); }, kNoOp},
        {"size: not provided", [&] { return dc_flash_get_size(2, &v); }, kNoOp},
        {"size: no out", [&] { return dc_flash_get_size(kDev, nullptr); }, kBad},
        {"self test: not provided", [&] { return dc_flash_self_test(2); }, kNoOp},
        {"show: empty", [&] { return dc_flash_show(3); }, kEmpty},
        {"read: no buffer", [&] { return dc_flash_read(kDev, 0, 4, nullptr); }, kBad},
        {"read: index 4", [&] { return dc_flash_read(4, 0, 4, buf); }, kBad},
        {"read: empty", [&] { return dc_flash_read(3, 0, 4, buf); }, kEmpty},
        {"write: no buffer", [&] { return dc_flash_write(kDev, 0, 4, nullptr); }, kBad},
        {"write: empty", [&] { return dc_flash_write(3, 0, 4, buf); }, kEmpty},
        {"write: no block size", [&] { return dc_flash_write(2, 0, 4, buf); }, kNoOp},
        {"erase: index 4", [&] { return dc_flash_erase(4, 0, 4); }, kBad},
        {"erase: empty", [&] { return dc_flash_erase(3, 0, 4); }, kEmpty},
        {"compare: len 0", [&] { return dc_flash_compare(kDev, 0, 0, buf); }, kBad},
        {"compare: no data", [&] { return dc_flash_compare(kDev, 0, 4, nullptr); }, kBad},
        {"compare: empty", [&] { return dc_flash_compare(3, 0, 4, buf); }, kEmpty},
        {"compare mem: empty", [&] { return static_cast<dc_errcode>(dc_flash_compare_with_mem(3, 0, 4, buf)); },
         kEmpty},
        {"compare mem: no data",
         [&] { return static_cast<dc_errcode>(dc_flash_compare_with_mem(kDev, 0, 4, nullptr)); }, kBad},
        {"erase block: index 4", [&] { return dc_flash_erase_block(4, 0); }, kBad},
        {"erase block: empty", [&] { return dc_flash_erase_block(3, 0); }, kEmpty},
        {"erase sector: not provided", [&] { return dc_flash_erase_sector(2, 0, 0); }, kNoOp},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.call(), c.want) << c.what;
    // None of the refused new calls on slot 0 left a device behind.
    EXPECT_EQ(g_flash_interf[0], nullptr);
    // Slot 2 must be deleted here, as TearDown only deletes kDev.
    EXPECT_EQ(dc_delete_flash(2), DC_OK);
}

TEST_F(FlashClass, FailedInitLeavesNoDeviceAndNoSemaphore)
{
    const dc_dev_cfg minimal{fake_install<>, nullptr};
    g_init_rc = 0x2010001;
    g_destroyed = 0;
    // dc_new_flash passes init's own code back unchanged.
    EXPECT_EQ(dc_new_flash(0, &minimal), 0x2010001u);
    // The failed object is destroyed exactly once, and neither the slot nor its semaphore is left
    // set.
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(g_flash_interf[0], nullptr);
    EXPECT_EQ(g_flash_sem[0], nullptr);

    // Deleted and made again: a fresh semaphore each time.
    g_init_rc = DC_OK;
    ASSERT_EQ(dc_new_flash(0, &minimal), DC_OK);
    // A successful new creates the slot's semaphore and delete clears it; the destroy count rises
    // to 2 with the delete.
    EXPECT_NE(g_flash_sem[0], nullptr);
    EXPECT_EQ(dc_delete_flash(0), DC_OK);
    EXPECT_EQ(g_flash_sem[0], nullptr);
    EXPECT_EQ(g_destroyed, 2);
    // A third new on the same slot succeeds, so the earlier delete freed the slot.
    EXPECT_EQ(dc_new_flash(0, &minimal), DC_OK);
    EXPECT_EQ(dc_delete_flash(0), DC_OK);
}

}  // namespace
