// The board I/O stand-in: register widths and faults, I2C to an attached
// chip, PCI answers, environment and boot record.
#include <gtest/gtest.h>
#include <kapi_test.h>

#include <cstring>

extern "C" {
#include <ferrox.h>
}

namespace {

class FerroxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kapi_reset();
        ferrox_reset();
    }
    void TearDown() override { ferrox_reset(); }
};

TEST_F(FerroxTest, RegistersShareOneCellPerOffset)
{
    // The 16-bit write of 0xAABB replaces only the low half of 0x11223344, giving 0x1122AABB, and
    // the 8-bit read returns the low byte 0xBB.
    EXPECT_EQ(iof_reg32_write(0xFFFFFFFF, 2, 0x10, 0x11223344), 0);
    EXPECT_EQ(iof_reg16_write(0xFFFFFFFF, 2, 0x10, 0xAABB), 0);
    u8 b = 0;
    u16 h = 0;
    u32 w = 0;
    EXPECT_EQ(iof_reg8_read(0xFFFFFFFF, 2, 0x10, &b), 0);
    EXPECT_EQ(iof_reg16_read(0xFFFFFFFF, 2, 0x10, &h), 0);
    EXPECT_EQ(iof_reg32_read(0xFFFFFFFF, 2, 0x10, &w), 0);
    EXPECT_EQ(b, 0xBBu);
    EXPECT_EQ(h, 0xAABBu);
    EXPECT_EQ(w, 0x1122AABBu);
    // Logic device 1 never had offset 0x10 written, so it reads 0.
    EXPECT_EQ(iof_reg32_read(0xFFFFFFFF, 1, 0x10, &w), 0);
    EXPECT_EQ(w, 0u) << "each logic device has its own file";
    EXPECT_EQ(iof_reg32_read(0, 2, 0x10, nullptr), FERROX_ERR_ARG);

    // the n-th write fails once and changes nothing; calls are stamped
    ferrox_calls_clear();
    // Writes are counted from here. Write 1 stores 1, write 2 returns 0x55 and stores nothing, and
    // write 3 stores 3. Every call is logged, the failed one included, stamped with the kapi
    // clock, here 1000 ns.
    ferrox_fail_nth_write(2, 0x55);
    kapi_clock_set_ns(1000);
    EXPECT_EQ(iof_reg16_write(0, 2, 0x20, 1), 0);
    EXPECT_EQ(iof_reg16_write(0, 2, 0x20, 2), 0x55);
    EXPECT_EQ(iof_reg16_write(0, 2, 0x20, 3), 0);
    EXPECT_EQ(ferrox_reg_peek(0, 2, 0x20), 3u);
    ASSERT_EQ(ferrox_call_count(), 3u);
    EXPECT_EQ(ferrox_call_at(1).result, 0x55);
    EXPECT_EQ(ferrox_call_at(1).ns, 1000u);
}

// A four-word fake chip behind the I2C callbacks: reg/4 % 4 picks the word, so reg 4 is g_chip[1].
// Nothing clears it between tests.
u32 g_chip[4];
u32 chip_read(u32 chip, u32 reg, u32 *v)
{
    *v = g_chip[reg / 4 % 4];
    // The word is filled for any chip, but only chip 0 reports success.
    return chip == 0 ? 0 : 1;
}
u32 chip_write(u32, u32 reg, u32 v)
{
    g_chip[reg / 4 % 4] = v;
    return 0;
}

TEST_F(FerroxTest, I2cReachesTheAttachedChipOnly)
{
    u32 v = 0x12345678;
    // With no callbacks attached, every I2C access gives FERROX_ERR_NODEV.
    EXPECT_EQ(iof_i2c_write_ex(0x1D, 0x70, 4, (const u8 *)&v, 4, nullptr), FERROX_ERR_NODEV)
        << "nothing attached";
    ferrox_i2c_attach(chip_read, chip_write);
    // The four bytes of v go to register 4, which is g_chip[1].
    EXPECT_EQ(iof_i2c_write_ex(0x1D, 0x70, 4, (const u8 *)&v, 4, nullptr), 0);
    EXPECT_EQ(g_chip[1], 0x12345678u);
    u32 back = 0;
    EXPECT_EQ(iof_i2c_read(0x1D, 0x70, 4, (u8 *)&back, 4), 0);
    EXPECT_EQ(back, 0x12345678u);
    // Changing either leading argument, to 0x71 or to 0x1C, gives FERROX_ERR_NODEV, and a 2-byte
    // read of the word is refused.
    EXPECT_EQ(iof_i2c_read(0x1D, 0x71, 4, (u8 *)&back, 4), FERROX_ERR_NODEV);
    EXPECT_EQ(iof_i2c_read(0x1C, 0x70, 4, (u8 *)&back, 4), FERROX_ERR_NODEV);
    EXPECT_EQ(iof_i2c_read(0x1D, 0x70, 4, (u8 *)&back, 2), FERROX_ERR_ARG);
}

TEST_F(FerroxTest, PciAnswers)
{
    const int dev = ferrox_pci_add(1, 2, 3, 1, 0x1C3A, 0x6409);
    ASSERT_GE(dev, 0);
    // With one failing probe, the first probe fails and the next succeeds; device id 0x6408 does
    // not match.
    ferrox_pci_fail_probes(dev, 1);
    const u32 addr = 1u << 16 | 3u << 3 | 1;
    EXPECT_NE(iof_pci_device_probe(0x1C3A, 0x6409, addr), 0) << "first probe fails";
    EXPECT_EQ(iof_pci_device_probe(0x1C3A, 0x6409, addr), 0);
    EXPECT_NE(iof_pci_device_probe(0x1C3A, 0x6408, addr), 0) << "another device id";

    ferrox_pci_set_bar(dev, 0x4000000000ull, 0x2000000);
    u64 base = 0;
    u32 size = 0;
    // The address packs the four numbers given to ferrox_pci_add: 1<<16 | 2<<8 | 3<<3 | 1 =
    // 0x10219. Only BAR 0 was set, so BAR 1 is refused.
    EXPECT_EQ(iof_pci_device_get_bar(1u << 16 | 2u << 8 | 3u << 3 | 1, 0, &base, &size), 0);
    EXPECT_EQ(base, 0x4000000000ull);
    EXPECT_EQ(size, 0x2000000u);
    EXPECT_NE(iof_pci_device_get_bar(1u << 16 | 2u << 8 | 3u << 3 | 1, 1, &base, &size), 0);

    u32 w = 0;
    // Config calls take the first two numbers packed as 1<<8 | 2 = 0x102 and the other two
    // separately. Offset 0 holds device id 0x6409 in the high half and vendor 0x1C3A in the low
    // half, and 0x103 names no device.
    EXPECT_EQ(iof_pci_config_read(1u << 8 | 2, 3, 1, 0, &w), 0);
    EXPECT_EQ(w, 0x64091C3Au) << "the identity word";
    EXPECT_EQ(iof_pci_config_write(1u << 8 | 2, 3, 1, 4, 0x6), 0);
    EXPECT_EQ(ferrox_pci_config_peek(dev, 4), 6u);
    EXPECT_NE(iof_pci_config_read(1u << 8 | 3, 3, 1, 0, &w), 0);
}

TEST_F(FerroxTest, EnvironmentAndBootRecord)
{
    char buf[8] = {};
    ferrox_env_set("board_reset_mode", "0");
    ferrox_memenv_set("reboot_fast", "1");
    EXPECT_EQ(k_getenv("board_reset_mode", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "0");
    EXPECT_EQ(k_getmemenv("reboot_fast", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "1");
    EXPECT_EQ(k_getenv("reboot_fast", buf, sizeof buf), FERROX_ERR_NOENV)
        << "the memory environment is apart";
    ferrox_env_set("testStub", "0x12345678");
    // "0x12345678" is 10 characters and needs 11 bytes, more than the 8-byte buffer, so the read
    // returns FERROX_ERR_RANGE.
    EXPECT_EQ(k_getenv("testStub", buf, sizeof buf), FERROX_ERR_RANGE);
    ferrox_env_fail("board_reset_mode", -7);
    EXPECT_EQ(k_getenv("board_reset_mode", buf, sizeof buf), -7);
    // Setting a null value removes the variable.
    ferrox_env_set("testStub", nullptr);
    EXPECT_EQ(k_getenv("testStub", buf, sizeof buf), FERROX_ERR_NOENV);

    // Each bsp_bootinfo_printf call formats exactly one record, kept in call order.
    bsp_bootinfo_printf("%s", "<HW-INFO> [CLK]x");
    bsp_bootinfo_printf("n=%d", 5);
    ASSERT_EQ(ferrox_bootinfo_count(), 2u);
    EXPECT_STREQ(ferrox_bootinfo_at(0), "<HW-INFO> [CLK]x");
    EXPECT_STREQ(ferrox_bootinfo_at(1), "n=5");
}

TEST_F(FerroxTest, ScriptedReadsAnswerInTurnAndFailOnRequest)
{
    const u32 seq[] = {0x0C00, 0x0C01, 0x3000};
    ASSERT_EQ(ferrox_reg_script(0xFFFFFFFF, 1, 0xC00, seq, 3), 0);
    // Reads of this register return the script's values in turn, and the rule fails read 2 with
    // 0x55.
    ASSERT_EQ(ferrox_reg_script_fail(0xFFFFFFFF, 1, 0xC00, 2, 0x55), 0);
    EXPECT_EQ(iof_reg16_write(0xFFFFFFFF, 1, 0xC00, 0x1111), 0);
    u16 v = 0;
    EXPECT_EQ(iof_reg16_read(0xFFFFFFFF, 1, 0xC00, &v), 0);
    EXPECT_EQ(v, 0x0C00u) << "a write does not change the answers";
    EXPECT_EQ(iof_reg16_read(0xFFFFFFFF, 1, 0xC00, &v), 0x55);
    // Once the three values are used, the last one, 0x3000, repeats; an 8-bit read then returns
    // its low byte 0x00.
    for (u16 want : {0x0C01, 0x3000, 0x3000}) {
        EXPECT_EQ(iof_reg16_read(0xFFFFFFFF, 1, 0xC00, &v), 0);
        EXPECT_EQ(v, want) << "a failed read takes no value; the last stays";
    }
    u8 b = 0;
    EXPECT_EQ(iof_reg8_read(0xFFFFFFFF, 1, 0xC00, &b), 0);
    EXPECT_EQ(b, 0x00u) << "narrow reads see the low bits";

    // A null script with zero values ends scripting, so the 0x1111 written earlier shows again. A
    // failure rule for a register with no script gives FERROX_ERR_NODEV.
    ASSERT_EQ(ferrox_reg_script(0xFFFFFFFF, 1, 0xC00, nullptr, 0), 0);
    EXPECT_EQ(iof_reg16_read(0xFFFFFFFF, 1, 0xC00, &v), 0);
    EXPECT_EQ(v, 0x1111u) << "the register's own value again";
    EXPECT_EQ(ferrox_reg_script_fail(0xFFFFFFFF, 1, 0xC00, 1, 1), FERROX_ERR_NODEV);

    u32 big[FERROX_SCRIPT_VALUES + 1] = {};
    // A script holds at most FERROX_SCRIPT_VALUES values, and FERROX_SCRIPTS registers can be
    // scripted at once; one more gives FERROX_ERR_FULL.
    EXPECT_EQ(ferrox_reg_script(1, 1, 0, big, FERROX_SCRIPT_VALUES + 1), FERROX_ERR_ARG);
    for (u32 i = 0; i < FERROX_SCRIPTS; ++i)
        ASSERT_EQ(ferrox_reg_script(1, 1, i, seq, 1), 0);
    EXPECT_EQ(ferrox_reg_script(1, 1, 99, seq, 1), FERROX_ERR_FULL);
    ferrox_reset();
    // Offset 0 on (1, 1) was scripted to answer 0x0C00, yet after the reset it reads 0.
    EXPECT_EQ(iof_reg16_read(1, 1, 0, &v), 0);
    EXPECT_EQ(v, 0u) << "a reset ends every script";
}

TEST_F(FerroxTest, ChassisFpga1588ReverseRegisterSwapsItsBytes)
{
    u16 v = 0;
    // On (1, 1), offset 0x100E swaps its two bytes, so 0x55AA reads back as 0xAA55, while 0x100C
    // beside it stores the value as written.
    EXPECT_EQ(iof_reg16_write(1, 1, 0x100E, 0x55AA), 0);
    EXPECT_EQ(iof_reg16_read(1, 1, 0x100E, &v), 0);
    EXPECT_EQ(v, 0xAA55u);
    EXPECT_EQ(iof_reg16_write(1, 1, 0x100C, 0x55AA), 0);
    EXPECT_EQ(iof_reg16_read(1, 1, 0x100C, &v), 0);
    EXPECT_EQ(v, 0x55AAu);
    EXPECT_EQ(iof_reg16_write(0xFFFFFFFF, 1, 0x100E, 0x55AA), 0);
    EXPECT_EQ(iof_reg16_read(0xFFFFFFFF, 1, 0x100E, &v), 0);
    EXPECT_EQ(v, 0x55AAu) << "only the chassis FPGA has the block";
}

}  // namespace
