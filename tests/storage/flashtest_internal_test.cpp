// The flash test's algorithm pieces: the generator's sequence, the fills as
// byte images, the failure list's rules, and the stress read.
#include "../../lib/storage/flashtest_internal.h"

#include <varda/flash.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <varda_sim/mtd.h>

#include <cstring>
#include <vector>

namespace {

using namespace varda::flashtest;
using namespace varda::sim;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using Bytes = std::vector<uint8_t>;

// Little-endian 16-bit word: bytes 0xFF, 0x00 at off give 0x00FF.
uint16_t word_at(const Bytes &b, std::size_t off) { return static_cast<uint16_t>(b[off] | b[off + 1] << 8); }

TEST(FlashTestAlg, GeneratorStartsTheSameInEveryProcess)
{
    // The generator is drawn in a child, so this process's generator does not advance.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The first four draws in a new process must be these fixed values.
        const bool ok = random16() == 0xA424 && random16() == 0xEFA6 && random16() == 0xEAAA && random16() == 0x9738;
        // _exit ends the child without running gtest's teardown or atexit handlers in the copied
        // process; the status carries the result.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

Bytes filled(std::size_t row, uint32_t size)
{
    // Pre-filled with 0x11, so any byte the fill leaves alone shows as 0x11, not as a pattern.
    Bytes b(size, 0x11);
    kAlgs[row].fill(b.data(), size);
    return b;
}

TEST(FlashTestAlg, SimpleFills)
{
    struct Case {
        std::size_t row;
        std::size_t off;
        std::vector<uint16_t> words;
    };
    // Each case gives a row of kAlgs, a byte offset and the words expected from there; row 0's
    // word 16 repeats word 0.
    const Case cases[] = {
        {9, 0, {0x5555, 0x5555}},
        {8, 0x3FE, {0xAAAA}},
        {6, 0, {0x00FF, 0x00FF, 0x00FF, 0x00FF, 0x00FF, 0x00FF, 0x00FF, 0x00FF, 0xFF00}},
        {6, 128, {0xFF00, 0xFF00, 0xFF00, 0xFF00, 0xFF00, 0xFF00, 0xFF00, 0xFF00, 0x00FF}},
        {7, 30, {0x55AA, 0xAA55}},
        {1, 62, {0xAA55, 0x55AA}},
        {0, 0, {0xFF7F, 0xFFBF, 0xFFDF, 0xFFEF, 0xFFF7, 0xFFFB, 0xFFFD, 0xFFFE, 0x7FFF, 0xBFFF, 0xDFFF, 0xEFFF,
                0xF7FF, 0xFBFF, 0xFDFF, 0xFEFF, 0xFF7F}},
    };
    for (const Case &c : cases) {
        const Bytes b = filled(c.row, 0x1000);
        for (std::size_t i = 0; i < c.words.size(); ++i)
            EXPECT_EQ(word_at(b, c.off + 2 * i), c.words[i]) << kAlgs[c.row].name << " word " << i;
    }
}

TEST(FlashTestAlg, MultiTemplates)
{
    // Template regions of both variants.
    const Bytes ffff = filled(2, 0x8000);
    const Bytes aa55 = filled(3, 0x8000);
    struct Case {
        const Bytes *b;
        std::size_t off;
        std::vector<uint16_t> words;
    };
    const Case cases[] = {
        {&ffff, 0x0800, {0x0000, 0xFFFF}},
        {&ffff, 0x1000, {0xC9C3, 0x6699, 0x63C3, 0xC9C3}},
        {&ffff, 0x2800, {0xFFFF, 0xFFFF, 0x0000, 0xFFFF}},
        {&ffff, 0x2A00, {0x0000, 0x0000, 0xFFFF, 0x0000}},
        {&ffff, 0x4400, {0xFFFF, 0xFFFF, 0xFFFF, 0x0000, 0xFFFF}},
        {&ffff, 0x45FE, {0x0000}},
        {&ffff, 0x3BFA, {0x5555, 0x0000, 0x0000}},
        {&ffff, 0x5000, {0x0100, 0x0000}},
        {&ffff, 0x5020, {0x0200, 0x0000}},
        {&ffff, 0x51E0, {0x0080, 0x0000}},
        {&ffff, 0x5200, {0xFFFF, 0xFEFF}},
        {&ffff, 0x5800, {0x9669}},
        {&ffff, 0x5A00, {0x6996}},
        {&ffff, 0x5C00, {0x9669}},
        {&ffff, 0x6020, {0xF0F0}},
        {&aa55, 0x2800, {0xFFFF, 0xFFFF, 0xAA55, 0x55AA}},
        {&aa55, 0x4600, {0x0000, 0x0000, 0x55AA, 0xAA55}},
    };
    for (const Case &c : cases)
        for (std::size_t i = 0; i < c.words.size(); ++i)
            EXPECT_EQ(word_at(*c.b, c.off + 2 * i), c.words[i]) << std::hex << c.off << " word " << i;

    // 64 KB: the template twice, no further random words.
    const Bytes b64 = filled(2, 0x10000);
    // A 64 KB fill is the 32 KB template twice, with no random words added.
    EXPECT_TRUE(std::equal(b64.begin(), b64.begin() + 0x8000, b64.begin() + 0x8000));

    // 128 KB: four times, with one random word every 512 bytes from 0x8000
    // up to 0x18000.
    const Bytes b128 = filled(3, 0x20000);
    // In the 128 KB fill the last 32 KB matches the first.
    EXPECT_TRUE(std::equal(b128.begin(), b128.begin() + 0x8000, b128.begin() + 0x18000));
    unsigned changed = 0;
    // Between 0x8000 and 0x18000 each word is compared with the template word at off % 0x8000;
    // only words on 512-byte boundaries may differ.
    for (std::size_t off = 0x8000; off < 0x18000; off += 2) {
        const bool same = word_at(b128, off) == word_at(b128, off % 0x8000);
        if (off % 512 != 0)
            EXPECT_TRUE(same) << std::hex << off;
        else
            changed += same ? 0 : 1;
    }
    // There are 128 boundary words in that span, and more than 120 must differ; this leaves room
    // for a few random words that happen to equal the template.
    EXPECT_GT(changed, 120u);  // a random word may match by chance
}

TEST(FlashTestAlg, FailureListKeepsFirstCodeAndSixteenBlocks)
{
    dc_flash_test_result r{};
    dc_flash_test_handle h{};
    h.result = &r;
    record_failure(h, 3, 0x200);
    // A second failure in block 3 adds no entry, and its code 0x300 does not replace the first
    // code 0x200.
    record_failure(h, 3, 0x300);
    for (uint32_t b = 100; b < 117; ++b)
        record_failure(h, b, 0xD01);
    // Block 3 plus blocks 100-114 make 16 entries; blocks 115 and 116 are dropped, so the last
    // entry is 114.
    ASSERT_EQ(r.failure_count, 16);
    EXPECT_EQ(r.failed_block[0], 3);
    EXPECT_EQ(r.failure_code[0], 0x200);
    EXPECT_EQ(r.failed_block[15], 114);
    // Once the list is full, a new block is dropped and the count stays 16.
    record_failure(h, 200, 1);
    EXPECT_EQ(r.failure_count, 16);
}

class StressRead : public testing::Test {
protected:
    void SetUp() override
    {
        // Two 4 KB blocks of SPI NOR as flash slot 0, with a test handle whose result is r_.
        MtdConfig c;
        c.name = "nor";
        c.size = 2 * 0x1000;
        c.erase_size = 0x1000;
        c.flags = kMtdSpiFlash;
        c.index = 0;
        c.fresh = true;
        dev_ = &add_mtd(c);
        dc_flash_mtd_cfg cfg{1, {"/dev/mtd0"}};
        const dc_dev_cfg dev{dc_flash_mtd_install, &cfg};
        ASSERT_EQ(dc_new_flash(0, &dev), DC_OK);
        ASSERT_EQ(dc_flash_test_create(0, &h_), DC_OK);
        h_->result = &r_;
        // Row 4's step id is set on the handle before its test function is called directly.
        h_->step_id = kAlgs[4].step_id;
    }
    void TearDown() override { dc_flash_test_delete(h_); }

    dc_errcode stress(uint32_t param)
    {
        CaptureStdout();
        // Runs row 4's test function directly, output discarded.
        const dc_errcode rc = kAlgs[4].test(*h_, Group{0, 2, 0x10, param}, 0);
        GetCapturedStdout();
        return rc;
    }

    MtdDevice *dev_ = nullptr;
    dc_flash_test_handle *h_ = nullptr;
    dc_flash_test_result r_{};
};

TEST_F(StressRead, UnstableReadIsListed)
{
    // 546*9 is 4914, or 0x1332, inside block 1 (0x1000-0x1FFF), so the failure is recorded against
    // block 1.
    dev_->inject_unstable_reads(546 * 9, 2);  // in block 1
    EXPECT_EQ(stress(0), DC_FLASH_TEST_CHANGED);
    ASSERT_EQ(r_.failure_count, 1);
    EXPECT_EQ(r_.failed_block[0], 1);
    EXPECT_EQ(r_.failure_code[0], 0xC00);
}

TEST_F(StressRead, ParamZeroMakesOneSweep)
{
    // The first sweep's two reads pass; a second sweep would meet the flip.
    dev_->inject_unstable_reads(546 * 3, 1, 2);
    // 546*3 is 0x666, in block 0; with param 0 the single sweep's reads pass and nothing is
    // listed.
    EXPECT_EQ(stress(0), DC_OK);
    EXPECT_EQ(r_.failure_count, 0);
}

}  // namespace
