// Field access: the coordinate checks before anything reaches the chip,
// addresses, the read and write paths of each kind, the wide paths, and
// the results of the access module passed on.
#include "ticora_fixture.h"

namespace ticora_test {
namespace {

using RegAccessTest = TicoraTest;

// Selects which of the four field accessors run() calls.
enum class Fn { Read32, Write32, Read, Write };

// Calls the chosen accessor with a zeroed buffer (value 0 for the 32-bit write), so the result
// depends only on the coordinate checks and the accesses they allow.
uint32_t run(Fn fn, uint32_t chip, uint32_t instance, uint32_t id, uint32_t index)
{
    uint32_t words[4] = {0, 0, 0, 0};
    switch (fn) {
    case Fn::Read32: return clk_read_reg32_field(chip, instance, id, index, words);
    case Fn::Write32: return clk_write_reg32_field(chip, instance, id, index, 0);
    case Fn::Read: return clk_read_reg_field(chip, instance, id, index, words);
    case Fn::Write: return clk_write_reg_field(chip, instance, id, index, words);
    }
    // Reached only for a value outside the enum.
    return 0xFFFF;
}

TEST_F(RegAccessTest, CheckFailuresTouchNothing)
{
    struct Case {
        const char *what;
        uint32_t chip, instance, id, index, result;
        const char *message;
    };
    // Each check has its own result bit: 1 for chip, 2 for module, 4 for instance, 8 for row, 16
    // for element. The logged id is module << 22 | row; for example, CLK_REG_ID(25, 192) prints as
    // 0x64000c0. Chip 1 fails on the module check because its entry has no modules.
    const Case cases[] = {
        {"chip 32", 32, 0, kLoopRst, 0, 1, "num=32 (32, 0, 0x6400016, 0) error code 0x1."},
        {"module 33", 0, 0, CLK_REG_ID(33, 0), 0, 2, "num=33 (0, 0, 0x8400000, 0) error code 0x2."},
        {"chip never initialised", 1, 0, kLoopRst, 0, 2, "num=0 (1, 0, 0x6400016, 0) error code 0x2."},
        {"instance", 0, 3, CLK_REG_ID(32, 0), 0, 4, "num=3 (0, 3, 0x8000000, 0) error code 0x4."},
        {"row", 0, 0, CLK_REG_ID(25, 192), 0, 8, "reg_num=192 (0, 0, 0x64000c0, 0) error code 0x8."},
        {"element 704", 0, 0, kPktGenMem, 704, 16, "num=704 (0, 0, 0x1400000, 704) error code 0x10."},
    };
    // Sends CDK log lines into g_cdk_log so each refusal can be matched exactly.
    g_clkLogFunc = capture_cdk;
    for (Fn fn : {Fn::Read32, Fn::Write32, Fn::Read, Fn::Write}) {
        for (const Case &c : cases) {
            g_cdk_log.clear();
            EXPECT_EQ(run(fn, c.chip, c.instance, c.id, c.index), c.result) << c.what;
            ASSERT_EQ(g_cdk_log.size(), 1u) << c.what;
            EXPECT_EQ(g_cdk_log[0], std::string("CDK_sdk.log:\r\n") + c.message) << c.what;
        }
    }
    EXPECT_EQ(calvane_model_log_count(), 0u);
    // the last element passes
    EXPECT_EQ(run(Fn::Read32, 0, 0, kPktGenMem, 703), 0u);
    // Element 703 is the last one, at 0x600000 + 0x1000 + 703 * 4 = 0x601AFC.
    EXPECT_EQ(accesses().at(0).addr, 0x600000u + 0x1000 + 703 * 4);
}

TEST_F(RegAccessTest, RefusedValuesTouchNothing)
{
    uint32_t out = 0;
    g_clkLogFunc = capture_cdk;
    // Result 64 means a value wider than the field, 128 means a row wider than the 4 bytes the
    // 32-bit accessors handle, and 32 means a null buffer.
    EXPECT_EQ(clk_write_reg32_field(0, 0, kLoopRstN, 0, 2), 64u) << "2 in a 1-bit field";
    EXPECT_EQ(g_cdk_log.back(),
              "CDK_sdk.log:\r\nwidth=1 cdk_write_reg32_field(0, 0, 0x6400017, 0, 2) error code 0x40.");
    EXPECT_EQ(clk_read_reg32_field(0, 0, kHrFdBasePrd, 0, &out), 128u) << "a 6-byte row";
    EXPECT_EQ(g_cdk_log.back(),
              "CDK_sdk.log:\r\nreg_bytes=6 clk_read_reg32_field(0, 0, 0x80000c0, 0) error code 0x80.");
    EXPECT_EQ(clk_write_reg32_field(0, 0, kHrFdBasePrd, 0, 1), 128u);
    EXPECT_EQ(g_cdk_log.back(),
              "CDK_sdk.log:\r\nreg_bytes=6  cdk_write_reg32_field(0, 0, 0x80000c0, 0) error code 0x80.");
    EXPECT_EQ(clk_read_reg32_field(0, 0, kLoopRst, 0, nullptr), 32u);
    EXPECT_EQ(clk_read_reg_field(0, 0, kHrFdBasePrd, 0, nullptr), 32u);
    EXPECT_EQ(clk_write_reg_field(0, 0, kHrFdBasePrd, 0, nullptr), 32u);
    EXPECT_EQ(calvane_model_log_count(), 0u);
}

TEST_F(RegAccessTest, WritePathsByKind)
{
    const uint32_t loop = address_of(kLoopRst);
    const uint32_t sub = address_of(kFp38mRstN);
    const uint32_t los_status = address_of(kLosIntStatus0);
    const uint32_t los_set = address_of(kLosIntSet0);
    for (uint32_t a : {loop, sub, los_status, los_set})
        calvane_model_poke32(a, 0xFFFF0000);

    // a field: one read, one write, the other bits kept
    EXPECT_EQ(clk_write_reg32_field(0, 0, kFp38mRstN, 0, 0), 0u);
    auto log = accesses();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].write, 0u);
    EXPECT_EQ(log[1].write, 1u);
    EXPECT_EQ(log[1].addr, 0x620000u + 0xC);
    EXPECT_EQ(calvane_model_peek32(sub), 0xFFFE0000u);

    // a whole register: one write
    calvane_model_log_clear();
    EXPECT_EQ(clk_write_reg32_field(0, 0, kLoopRst, 0, 0x1234), 0u);
    log = accesses();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].write, 1u);
    EXPECT_EQ(calvane_model_peek32(loop), 0x1234u);

    // interrupt status and set fields: one write, the other bits 0
    for (uint32_t id : {kLosIntStatus0, kLosIntSet0}) {
        calvane_model_log_clear();
        EXPECT_EQ(clk_write_reg32_field(0, 0, id, 0, 5), 0u);
        log = accesses();
        ASSERT_EQ(log.size(), 1u) << std::hex << id;
        EXPECT_EQ(log[0].write, 1u);
        EXPECT_EQ(log[0].value, 5u);
    }
}

TEST_F(RegAccessTest, ReadPaths)
{
    calvane_model_poke32(address_of(kFp38mRstN), 0x00010000);
    uint32_t out = 7;
    EXPECT_EQ(clk_read_reg32_field(0, 0, kFp38mRstN, 0, &out), 0u);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(clk_read_reg32_field(0, 0, CLK_REG_ID(25, 2), 0, &out), 0u)
        << "any row of TIME_TOP";

    // a failed field read still produces an output
    calvane_model_fail_nth(1, 0x100);
    out = 7;
    EXPECT_EQ(clk_read_reg32_field(0, 0, kFp38mRstN, 0, &out), 0x100u);
    EXPECT_EQ(out, 0u);
}

uint32_t g_stub_answer;
uint32_t g_stub_calls;
// Counts its calls, always supplies 0xABCD0001, and returns g_stub_answer.
uint32_t read_stub(uint32_t, uint32_t, uint32_t *out)
{
    ++g_stub_calls;
    *out = 0xABCD0001;
    return g_stub_answer;
}

TEST_F(RegAccessTest, ReadStubAnswersFirst)
{
    g_clkLogFunc = capture_cdk;
    // A null stub is refused with 32, and with no stub installed drv_clk_etp_cdk_read returns 0.
    EXPECT_EQ(drv_clk_register_kv6409_cdk_read_stub(nullptr), 32u);
    ASSERT_EQ(g_cdk_log.size(), 1u);
    EXPECT_NE(g_cdk_log[0].find("drv_clk_register_kv6409_cdk_read_stub"), std::string::npos);
    EXPECT_EQ(drv_clk_etp_cdk_read(0, 0, nullptr), 0u) << "none installed";

    ASSERT_EQ(drv_clk_register_kv6409_cdk_read_stub(read_stub), 0u);
    // An answer of 1 means the stub's word is used and the chip is never read; kLoopRstN then
    // takes bit 0 of 0xABCD0001, which is 1.
    g_stub_answer = 1;
    uint32_t out = 0;
    EXPECT_EQ(clk_read_reg32_field(0, 0, kLoopRst, 0, &out), 0u);
    EXPECT_EQ(out, 0xABCD0001u);
    EXPECT_EQ(clk_read_reg32_field(0, 0, kLoopRstN, 0, &out), 0u);
    EXPECT_EQ(out, 1u) << "a field from the stub's word";
    EXPECT_EQ(calvane_model_log_count(), 0u);

    g_stub_answer = 0;  // anything but 1: the chip is read
    calvane_model_poke32(address_of(kLoopRst), 0x55);
    EXPECT_EQ(clk_read_reg32_field(0, 0, kLoopRst, 0, &out), 0u);
    EXPECT_EQ(out, 0x55u);
    EXPECT_EQ(calvane_model_log_count(), 1u);
}

TEST_F(RegAccessTest, AccessModuleFailuresAreOred)
{
    const uint32_t a = address_of(kFp38mRstN);
    calvane_model_fail_nth(1, 0x100);           // the read
    calvane_model_fail_range(a, a, 0x200);      // and the write
    // The read failure (0x100) and the write failure (0x200) are ORed rather than stopping early,
    // so both accesses take place.
    EXPECT_EQ(clk_write_reg32_field(0, 0, kFp38mRstN, 0, 1), 0x300u);
    EXPECT_EQ(calvane_model_log_count(), 2u);

    calvane_model_clear_faults();
    const uint32_t b = address_of(kHrFdBasePrdField);
    calvane_model_fail_nth(1, 0x1000);
    calvane_model_fail_range(b, b + 7, 0x2000);
    const uint32_t v[2] = {0, 1};
    EXPECT_EQ(clk_write_reg_field(0, 0, kHrFdBasePrdField, 0, v), 0x3000u);
}

TEST_F(RegAccessTest, WideRegisterElementsAtTheirStride)
{
    // element 1 of the 6-byte LP_AD_HR_FD_BASE_PRD of instance 1
    const uint32_t a = 0x644000 + CLK_ROW_OFFSET(&row_of(kHrFdBasePrd)) + 8;
    calvane_model_poke32(a, 0x0000BEEF);
    calvane_model_poke32(a + 4, 0x12345678);
    uint32_t out[2] = {};
    EXPECT_EQ(clk_read_reg_field(0, 1, kHrFdBasePrd, 1, out), 0u);
    EXPECT_EQ(out[0], 0xBEEFu) << "most significant word first";
    EXPECT_EQ(out[1], 0x12345678u);
    auto log = accesses();
    ASSERT_EQ(log.size(), 2u) << "one burst read, logged word by word";
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(log[i].addr, a + 4 * i);
        EXPECT_EQ(log[i].width, 4u);
        EXPECT_EQ(log[i].burst, 1u);
    }

    const uint32_t in[2] = {0x1, 0x2};
    // Writing a whole wide row is a single two-word burst with no read before it.
    EXPECT_EQ(clk_write_reg_field(0, 1, kHrFdBasePrd, 1, in), 0u);
    EXPECT_EQ(calvane_model_peek32(a), 1u);
    EXPECT_EQ(calvane_model_peek32(a + 4), 2u);
    EXPECT_EQ(accesses().size(), 4u) << "one burst write of two words, no read";
}

// The 48-bit field of a 6-byte register written through the wide path.
TEST_F(RegAccessTest, WideFieldWriteKeepsUpperBitsOfAPartialChunk)
{
    const uint32_t a = address_of(kHrFdBasePrdField);
    struct Case {
        uint32_t value[2];
        uint32_t upper, lower;  // register words afterwards, most significant first
    };
    const Case cases[] = {
        {{0x0000FFFF, 0x12345678}, 0xAAAAFFFF, 0x12345678},
        {{0x00010000, 0x12345678}, 0xAAAA0000, 0x12345678},  // too wide: upper part kept
    };
    for (const Case &c : cases) {
        calvane_model_poke32(a, 0xAAAA0000);
        calvane_model_poke32(a + 4, 0);
        calvane_model_log_clear();
        EXPECT_EQ(clk_write_reg_field(0, 0, kHrFdBasePrdField, 0, c.value), 0u);
        EXPECT_EQ(calvane_model_peek32(a), c.upper);
        EXPECT_EQ(calvane_model_peek32(a + 4), c.lower);
        auto log = accesses();
        ASSERT_EQ(log.size(), 4u) << "one burst read, one burst write, two words each";
        EXPECT_EQ(log[0].write + log[1].write, 0u);
        EXPECT_EQ(log[2].write + log[3].write, 2u);
    }
    uint32_t out[2] = {};
    EXPECT_EQ(clk_read_reg_field(0, 0, kHrFdBasePrdField, 0, out), 0u);
    EXPECT_EQ(out[0], 0x0000u) << "the field's 16 upper bits only";
    EXPECT_EQ(out[1], 0x12345678u);
}

TEST(FieldInfo, StraddlingFieldsRoundTrip)
{
    struct Case {
        const char *what;
        uint32_t pos, bits, width;
        std::vector<uint32_t> value;   // most significant word first
        std::vector<uint32_t> before, after;
    };
    // pos counts from the least significant bit of the whole register, and words are stored most
    // significant first. For example, 0xC389ABCDEF << 20 gives 0xDEF00000 in the lowest word and
    // 0x0C389ABC in the next.
    const Case cases[] = {
        {"48 bits at 0 of 6 bytes", 0, 48, 6, {0x0000FFFF, 0x12345678},
         {0xAAAA0000, 0x00000000}, {0xAAAAFFFF, 0x12345678}},
        {"48 bits at 16 of 12 bytes", 16, 48, 12, {0x0000ABCD, 0x12345678},
         {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFF, 0xABCD1234, 0x5678FFFF}},
        {"40 bits at 20 of 12 bytes", 20, 40, 12, {0x000000C3, 0x89ABCDEF},
         {0, 0, 0}, {0, 0x0C389ABC, 0xDEF00000}},
        {"96 bits at 0 of 12 bytes", 0, 96, 12, {1, 2, 3}, {0, 0, 0}, {1, 2, 3}},
        {"8 bits at 28 of 6 bytes", 28, 8, 6, {0xA5}, {0, 0}, {0xA, 0x50000000}},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> words = c.before;
        clk_set_field_info(c.pos, c.bits, c.width, words.data(), c.value.data());
        EXPECT_EQ(words, c.after) << c.what;
        // Filling the buffer with 0xDEAD first makes the get write every word of the value.
        std::vector<uint32_t> back(c.value.size(), 0xDEAD);
        clk_get_field_info(c.pos, c.bits, c.width, words.data(), back.data());
        EXPECT_EQ(back, c.value) << c.what;
    }
}

TEST_F(RegAccessTest, InitFillsTheChipEntry)
{
    // There are 32 chip slots. Init fills chip 0 only; an id of 32 is ignored, and chip 1 keeps 0
    // modules, which is why the checks reject it with 2.
    EXPECT_EQ(clk_get_chip_reg_info_num(), 32u);
    const ClkRegChipEntry &c = g_clkChipReg[0];
    EXPECT_EQ(c.module_num, 33u);
    EXPECT_EQ(c.burst_mode, 0u);
    EXPECT_EQ(c.modules, g_clkModuleType);
    EXPECT_STREQ(c.name, "clk");
    EXPECT_EQ(c.access_sets, g_clkAccessApiList);
    EXPECT_EQ(g_clkAccessApiList[0].reg_read, clk_api_reg_read);
    EXPECT_EQ(c.burst_write, clk_api_mem_burst_write);
    clk_init_reg_intf(32);  // ignored
    EXPECT_EQ(g_clkChipReg[1].module_num, 0u);
}

}  // namespace
}  // namespace ticora_test
