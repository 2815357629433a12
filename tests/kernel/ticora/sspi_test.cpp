// SSPI frames with their CRC, end to end against the chip model's SSPI
// peer, and the pre-access pair over I2C and SSPI.
#include "driver_fixture.h"

#include <array>

namespace ticora_test {
namespace {

// Tests SSPI frames, with their CRC, against the chip model's SSPI peer, and the pre-access pair,
// which uses I2C until the SSPI bus has been initialised. The fixture sends log output to g_diag.
// frame(i) copies the bytes of the i-th frame that the model captured. Per these tests, the first
// frame byte is 0x02 for a register write and 0x01 for a register read. With configuration mode on
// it is 0x82 or 0x81, and those frames reach the model's separate configuration space. Without
// install_sspi_peer, every SSPI call returns 0xFFFFFFFF.
class SspiTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        clk_time_log_register(capture_diag);
    }
    static std::vector<uint8_t> frame(uint32_t i)
    {
        const calvane_sspi_frame f = calvane_model_sspi_frame_at(i);
        return {f.bytes, f.bytes + f.len};
    }
};

TEST_F(SspiTest, Crc32Bzip2)
{
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The nine-byte string "123456789" is the usual CRC check input, and 0xFC891918 is the
    // CRC-32/BZIP2 result for it.
    EXPECT_EQ(Kv6409_SspiCrc32For8Bit(0xFFFFFFFF, check, sizeof check), 0xFC891918u);
    EXPECT_EQ(Kv6409_SspiCrc32For8Bit(0xFFFFFFFF, check, 0), 0u) << "nothing: init inverted";
}

TEST_F(SspiTest, WriteFrameEndToEnd)
{
    install_sspi_peer();
    EXPECT_EQ(Kv6409_SspiRegWrite(0, 0x5880, 0x12345678), 0u);
    ASSERT_EQ(calvane_model_sspi_frame_count(), 1u);
    // Bytes 4 and 5 hold the address 0x5880 and bytes 6 to 9 hold the value, both most significant
    // byte first.
    std::vector<uint8_t> expected = {0x02, 0x01, 0x00, 0x00, 0x58, 0x80, 0x12, 0x34, 0x56, 0x78};
    const uint32_t crc = Kv6409_SspiCrc32For8Bit(0xFFFFFFFF, expected.data(), 10);
    // The CRC of those ten bytes is appended high byte first, giving a 14-byte frame.
    for (int shift = 24; shift >= 0; shift -= 8)
        expected.push_back(static_cast<uint8_t>(crc >> shift));
    EXPECT_EQ(frame(0), expected);
    EXPECT_EQ(calvane_model_peek32(0x5880), 0x12345678u) << "the peer accepted the CRC";
}

TEST_F(SspiTest, ReadsAndTheResponseStatus)
{
    install_sspi_peer();
    calvane_model_poke32(0x110, 0xCAFE0001);
    u32 v = 0;
    EXPECT_EQ(Kv6409_SspiRegRead(0, 0x110, &v), 0u);
    EXPECT_EQ(v, 0xCAFE0001u);
    const auto cmd = frame(0);
    // A read command is ten bytes long, with a first byte of 0x01.
    ASSERT_EQ(cmd.size(), 10u);
    EXPECT_EQ(cmd[0], 0x01);
    EXPECT_EQ(cmd[1], 0x01);

    // a burst of 16 words, the most the response holds
    u32 words[16] = {};
    for (u32 i = 0; i < 16; ++i)
        calvane_model_poke32(0x2000 + 4 * i, 0x100 + i);
    // Words 0x100 to 0x10F were stored at 0x2000 onwards, so the sixteenth word read back must be
    // 0x10F.
    EXPECT_EQ(Kv6409_SspiBurstRead(0, CLK_SSPI_REG_READ, 0x2000, words, 16), 0u);
    EXPECT_EQ(words[15], 0x10Fu);

    // status 00 01 in the response makes the read fail with 1
    calvane_model_sspi_status(0x0001);
    EXPECT_EQ(Kv6409_SspiRegRead(0, 0x110, &v), 1u);
    calvane_model_sspi_status(0x8000);
    EXPECT_EQ(Kv6409_SspiRegRead(0, 0x110, &v), 0x8000u);
}

TEST_F(SspiTest, ModeWordSelectsConfigurationAccess)
{
    install_sspi_peer();
    // While this mode is set, writes and reads use the configuration opcodes and reach the
    // configuration space, not register 0x170.
    Kv6409_PreSetSspiCmd(1);
    EXPECT_EQ(Kv6409_WriteChipBySpi(0, 0x170, 6), 0u);
    EXPECT_EQ(frame(0)[0], 0x82);
    EXPECT_EQ(calvane_model_cfg_peek(0x170), 6u);
    EXPECT_EQ(calvane_model_peek32(0x170), 0u) << "not the register space";
    u32 v = 0;
    EXPECT_EQ(Kv6409_ReadChipBySpi(0, 0x170, &v), 0u);
    EXPECT_EQ(frame(1)[0], 0x81);
    EXPECT_EQ(v, 6u);

    Kv6409_PreSetSspiCmd(0);
    EXPECT_EQ(Kv6409_WriteChipBySpi(0, 0x170, 9), 0u);
    EXPECT_EQ(frame(2)[0], 0x02);
    EXPECT_EQ(calvane_model_peek32(0x170), 9u);
}

TEST_F(SspiTest, WordCountsOutsideOneTo16AreRefused)
{
    install_sspi_peer();
    u32 words[17] = {};
    // Zero, 17 and the largest u32 are all outside 1 to 16. Each call returns 3 and logs one line,
    // so each pass produces two log lines.
    for (u32 n : {0u, 17u, 0xFFFFFFFFu}) {
        g_diag.clear();
        EXPECT_EQ(Kv6409_SspiBurstRead(0, CLK_SSPI_REG_READ, 0x100, words, n), 3u) << n;
        EXPECT_EQ(Kv6409_SspiBurstWrite(0, CLK_SSPI_REG_WRITE, 0x100, words, n), 3u) << n;
        EXPECT_EQ(g_diag.size(), 2u) << "each refusal logged";
    }
    EXPECT_EQ(calvane_model_sspi_frame_count(), 0u) << "nothing sent";
    EXPECT_EQ(Kv6409_SspiBurstWrite(0, CLK_SSPI_REG_WRITE, 0x100, words, 16), 0u);
    // A count within range but a null buffer returns 2 instead.
    EXPECT_EQ(Kv6409_SspiBurstRead(0, CLK_SSPI_REG_READ, 0x100, nullptr, 1), 2u);
}

TEST_F(SspiTest, EmptySpiSlotsFailEveryCall)
{
    u32 v = 0x77;
    EXPECT_EQ(Kv6409_SspiRegRead(0, 0x110, &v), 0xFFFFFFFFu);
    EXPECT_EQ(v, 0x77u) << "out untouched";
    EXPECT_EQ(Kv6409_SspiRegWrite(0, 0x110, 1), 0xFFFFFFFFu);
    EXPECT_EQ(Kv6409_SspiCfgRead(0, 0x170, &v), 0xFFFFFFFFu);
    EXPECT_EQ(Kv6409_SspiCfgWrite(0, 0x170, 1), 0xFFFFFFFFu);

    // Bus init fails, logs one line at level 8 and does not switch the pre-access pair away from
    // SSPI.
    EXPECT_EQ(Kv6409_ChipSspiBusInit(0), 0xFFFFFFFFu);
    ASSERT_EQ(g_diag.size(), 1u);
    EXPECT_EQ(g_diag[0].text, "spi_init ret:0xffffffff!");
    EXPECT_EQ(g_diag[0].level, 8u);
    EXPECT_EQ(g_diag[0].tag, "[CKV2]");
    // the pair stays on SSPI, so every pre-access fails
    EXPECT_EQ(Kv6409_PreReadChip(0, 0x110, &v), 0xFFFFFFFFu);
    EXPECT_EQ(Kv6409_PreWriteChip(0, 0x110, 1), 0xFFFFFFFFu);
}

TEST_F(SspiTest, BusInitResetsTheSerialInterface)
{
    install_sspi_peer();
    // With 3 preset, bus init reads the configuration word (frame 0x81), logs the value it found,
    // and writes 6 back (frame 0x82).
    calvane_model_cfg_poke(0x170, 0x3);
    EXPECT_EQ(Kv6409_ChipSspiBusInit(0), 0u);
    ASSERT_EQ(calvane_model_sspi_frame_count(), 2u);
    EXPECT_EQ(frame(0)[0], 0x81);
    EXPECT_EQ(frame(1)[0], 0x82);
    EXPECT_EQ(calvane_model_cfg_peek(0x170), 6u);
    EXPECT_TRUE(diag_has("CFG_SW_RST:0x3, ret:0x0!"));
    EXPECT_EQ(g_kv6409SspiCmd, 0u) << "configuration mode off again";

    // from now on the pre-access pair speaks SSPI
    EXPECT_EQ(Kv6409_PreWriteChip(0, 0x5880, 0xAA5555AA), 0u);
    EXPECT_EQ(calvane_model_peek32(0x5880), 0xAA5555AAu);
    EXPECT_EQ(frame(2)[0], 0x02);
    EXPECT_EQ(board_calls(FERROX_I2C_WRITE).size(), 0u);
}

TEST_F(SspiTest, PreAccessStartsOnI2c)
{
    // Before any bus init, the pair goes through the board's I2C calls: one write and one read.
    EXPECT_EQ(Kv6409_PreWriteChip(0, 0x5880, 0x55AAAA55), 0u);
    u32 v = 0;
    EXPECT_EQ(Kv6409_PreReadChip(0, 0x5880, &v), 0u);
    EXPECT_EQ(v, 0x55AAAA55u);
    EXPECT_EQ(board_calls(FERROX_I2C_WRITE).size(), 1u);
    EXPECT_EQ(board_calls(FERROX_I2C_READ).size(), 1u);
}

TEST_F(SspiTest, SetEntryInsertsBitsAndSpills)
{
    // SetEntry writes the low `width` bits of value starting at bit pos of a `count`-word array.
    // Bits that run past 31 continue in the next word if there is one.
    const struct {
        uint32_t count, value, pos, width;
        std::array<uint32_t, 2> before, after;
    } cases[] = {
        {2, 0xF, 4, 4, {0, 0}, {0xF0, 0}},
        {2, 0x0, 4, 4, {0xFFFFFFFF, 0}, {0xFFFFFF0F, 0}},
        {2, 0xFF, 28, 8, {0, 0}, {0xF0000000, 0xF}},             // spills
        {1, 0xFF, 28, 8, {0, 0}, {0xF0000000, 0}},               // no next word
        {2, 0xFFFFFFFF, 32, 32, {0, 0}, {0, 0xFFFFFFFF}},
        {2, 0x1FF, 0, 8, {0, 0}, {0xFF, 0}},                     // low bits only
        {2, 1, 64, 1, {0, 0}, {0, 0}},                           // beyond the array
        {2, 1, 0, 33, {0, 0}, {0, 0}},                           // too wide
        {2, 1, 0, 0, {0, 0}, {0, 0}},
    };
    for (const auto &c : cases) {
        std::array<uint32_t, 2> w = c.before;
        Kv6409_SspiSetEntry(w.data(), c.count, c.value, c.pos, c.width);
        EXPECT_EQ(w, c.after) << "pos " << c.pos << " width " << c.width;
    }
}

TEST_F(SspiTest, PeerRefusesABadCrc)
{
    // The four CRC bytes are left as zero, and the peer must refuse the frame before storing
    // anything at 0x5880.
    uint8_t bad[14] = {0x02, 0x01, 0, 0, 0x58, 0x80, 1, 2, 3, 4, 0, 0, 0, 0};
    EXPECT_NE(calvane_sspi_write(0, bad, sizeof bad), 0);
    EXPECT_EQ(calvane_model_peek32(0x5880), 0u);
}

}  // namespace
}  // namespace ticora_test
