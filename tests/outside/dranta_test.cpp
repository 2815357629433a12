// The board library stand-in: working and saved environments, failures on
// demand, registers by device type, board facts, command line, security log.
#include <dranta.h>
#include <dranta_sim.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>

namespace {

using testing::ElementsAre;

// Reads a variable into a zeroed 256-byte buffer and returns the text found there. The optional rc
// gets the raw result, so a caller can tell a missing variable from an empty one.
std::string Get(const char *name, int *rc = nullptr)
{
    std::array<char, 256> buf{};
    const int r = bsp_getenv(name, buf.data());
    if (rc)
        *rc = r;
    return buf.data();
}

TEST(DrantaEnv, SetChangesTheWorkingSetAndSaveMakesItPermanent)
{
    // bsp_setenv changes only the working set. saved_env stays empty until bsp_saveenv copies the
    // working set into the saved store.
    ASSERT_EQ(bsp_setenv("next_bootfile", "/opt/zedi8/home/a.spk"), 0);
    EXPECT_EQ(Get("next_bootfile"), "/opt/zedi8/home/a.spk");
    EXPECT_EQ(dranta_sim::saved_env("next_bootfile"), std::nullopt);

    ASSERT_EQ(bsp_saveenv(), 0);
    EXPECT_EQ(dranta_sim::saved_env("next_bootfile"), "/opt/zedi8/home/a.spk");

    // Set but not saved: gone after the next start.
    ASSERT_EQ(bsp_setenv("fail_times", "3"), 0);
    ASSERT_EQ(bsp_setenv("next_bootfile", "/b.spk"), 0);
    // restart rebuilds the working set from the saved store. fail_times was never saved, so it is
    // gone, and next_bootfile drops the unsaved "/b.spk" for the saved path.
    dranta_sim::restart();
    int rc = 0;
    Get("fail_times", &rc);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(Get("next_bootfile"), "/opt/zedi8/home/a.spk");
}

TEST(DrantaEnv, ClearEmptyAndMissingVariables)
{
    dranta_sim::set_saved_env("disable_aaa", "yes");
    dranta_sim::restart();
    EXPECT_EQ(Get("disable_aaa"), "yes");
    // An empty value keeps the variable, so the read succeeds with rc 0 and "". After bsp_clrenv
    // the read fails, and saving then removes the variable from the saved store as well.
    ASSERT_EQ(bsp_setenv("disable_aaa", ""), 0);  // cleared, still there
    int rc = -1;
    EXPECT_EQ(Get("disable_aaa", &rc), "");
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(bsp_clrenv("disable_aaa"), 0);
    Get("disable_aaa", &rc);
    EXPECT_NE(rc, 0);
    ASSERT_EQ(bsp_saveenv(), 0);
    EXPECT_EQ(dranta_sim::saved_env("disable_aaa"), std::nullopt);
}

TEST(DrantaEnv, PresetSavedValueWaitsForTheNextStart)
{
    // A value preset in the saved store does not reach the working set until restart, so the
    // working value 1 holds until then.
    ASSERT_EQ(bsp_setenv("mainflash", "1"), 0);
    dranta_sim::set_saved_env("mainflash", "2");
    EXPECT_EQ(Get("mainflash"), "1");
    dranta_sim::restart();
    EXPECT_EQ(Get("mainflash"), "2");
}

TEST(DrantaEnv, RefusesWhatCouldNotBeReadBack)
{
    // DRANTA_VALUE_MAX characters is the longest value accepted, and one more is refused. Names
    // containing '=' or a newline, an empty name, a value with a newline and null pointers are all
    // refused, and none of them changes the stored value.
    const std::string longest(DRANTA_VALUE_MAX, 'x');
    EXPECT_EQ(bsp_setenv("v", longest.c_str()), 0);
    EXPECT_EQ(Get("v"), longest);
    EXPECT_NE(bsp_setenv("v", (longest + "x").c_str()), 0);
    EXPECT_NE(bsp_setenv("a=b", "1"), 0);
    EXPECT_NE(bsp_setenv("a\nb", "1"), 0);
    EXPECT_NE(bsp_setenv("", "1"), 0);
    EXPECT_NE(bsp_setenv("v", "two\nlines"), 0);
    EXPECT_NE(bsp_setenv(nullptr, "1"), 0);
    EXPECT_NE(bsp_setenv("v", nullptr), 0);
    EXPECT_EQ(Get("v"), longest);

    // The sized forms: a value that does not fit, or is not terminated
    // within the size, is refused.
    std::array<char, 8> small{};
    // The size counts the terminator: "1234567" is 7 characters plus NUL, exactly 8 bytes, so it
    // fits, while "12345678" would need 9.
    EXPECT_EQ(bsp_setenv_s("w", "1234567", 8), 0);
    EXPECT_EQ(bsp_getenv_s("w", small.data(), 8), 0);
    EXPECT_STREQ(small.data(), "1234567");
    EXPECT_NE(bsp_setenv_s("w", "12345678", 8), 0);
    // The plain setenv accepts the 8-character value, so the sized read into 8 bytes must fail,
    // and it empties the buffer that still held "1234567".
    ASSERT_EQ(bsp_setenv("w", "12345678"), 0);
    EXPECT_NE(bsp_getenv_s("w", small.data(), 8), 0);
    EXPECT_STREQ(small.data(), "");
    EXPECT_NE(bsp_getenv(nullptr, small.data()), 0);
}

TEST(DrantaEnv, MemoryEnvironmentIsSeparate)
{
    // The memory environment is a store of its own. setmemenv leaves the working and saved
    // environments untouched, and only bsp_savememenv copies it into its own saved store.
    ASSERT_EQ(bsp_setmemenv("clear_config_status", "rst_clear"), 0);
    EXPECT_EQ(dranta_sim::memenv("clear_config_status"), "rst_clear");
    EXPECT_EQ(dranta_sim::env("clear_config_status"), std::nullopt);
    EXPECT_EQ(dranta_sim::saved_memenv("clear_config_status"), std::nullopt);
    ASSERT_EQ(bsp_savememenv(), 0);
    EXPECT_EQ(dranta_sim::saved_memenv("clear_config_status"), "rst_clear");
    EXPECT_EQ(dranta_sim::saved_env("clear_config_status"), std::nullopt);
}

TEST(DrantaEnv, AnotherProcessSeesTheWorkingSet)
{
    // The child sets the variable and reports through its exit code; _exit skips atexit handlers
    // and stdio flushing in the child copy of the test process. The parent then reads "4", so the
    // working set lives outside either process's private memory.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(bsp_setenv("board_reset_mode", "4") == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Get("board_reset_mode"), "4");
}

// ---- Failures on demand ----

struct CallCase {
    // The name is the key given to dranta_sim::fail; call runs the function once with fixed
    // arguments.
    const char *name;
    std::function<int()> call;
    int ok;  // what the call gives when it works
};

// Each ok value depends on the setup in AnyOneCallFailsTheAskedNumberOfTimes. bsp_clrenv of the
// never-set "gone" still gives 0. The register calls use valid, aligned offsets, with device 2
// taking the physical addresses.
const CallCase kCalls[] = {
    {"bsp_getenv", [] { std::array<char, 256> b{}; return bsp_getenv("k", b.data()); }, 0},
    {"bsp_getenv_s", [] { std::array<char, 256> b{}; return bsp_getenv_s("k", b.data(), 256); }, 0},
    {"bsp_setenv", [] { return bsp_setenv("k", "v"); }, 0},
    {"bsp_setenv_s", [] { return bsp_setenv_s("k", "v", 256); }, 0},
    {"bsp_clrenv", [] { return bsp_clrenv("gone"); }, 0},
    {"bsp_saveenv", [] { return bsp_saveenv(); }, 0},
    {"bsp_setmemenv", [] { return bsp_setmemenv("k", "v"); }, 0},
    {"bsp_savememenv", [] { return bsp_savememenv(); }, 0},
    {"bsp_reg16_read", [] { unsigned short v; return bsp_reg16_read(0, 0, 2, &v); }, 0},
    {"bsp_reg16_write", [] { return bsp_reg16_write(1, 0, 2, 7); }, 0},
    {"bsp_reg32_read", [] { unsigned v; return bsp_reg32_read(2, 0, 0xF3E0008C, &v); }, 0},
    {"bsp_reg32_write", [] { return bsp_reg32_write(2, 0, 0xF6013100, 0x40); }, 0},
    {"bsp_get_board_type", [] { return bsp_get_board_type(); }, 0x77D},
    {"bsp_get_board_type_is_ta_lpu", [] { return bsp_get_board_type_is_ta_lpu(); }, 1},
    {"bsp_get_board_type_is_tb_lpu", [] { return bsp_get_board_type_is_tb_lpu(); }, 1},
    {"bsp_get_cmdline_item", [] { std::array<char, 64> b{}; return bsp_get_cmdline_item("reset_func", b.data(), 64); }, 0},
    {"nb_record_bios_seclog", [] { return nb_record_bios_seclog("x"); }, 0},
};

TEST(DrantaFaults, AnyOneCallFailsTheAskedNumberOfTimes)
{
    // The saved "k" and the restart let bsp_getenv("k") succeed, and the board type and command
    // line give the board and cmdline calls their ok values.
    dranta_sim::set_saved_env("k", "v");
    dranta_sim::restart();
    dranta_sim::set_board_type(0x77D, true, true);
    dranta_sim::set_cmdline("console=ttyS0 reset_func=bd_soft");
    for (const CallCase &c : kCalls) {
        SCOPED_TRACE(c.name);
        // fail(name, 2, -5) makes the next two calls of that name return -5; the third returns its
        // normal result.
        ASSERT_TRUE(dranta_sim::fail(c.name, 2, -5));
        EXPECT_EQ(c.call(), -5);
        EXPECT_EQ(c.call(), -5);
        EXPECT_EQ(c.call(), c.ok);
        // The others are untouched.
        for (const CallCase &other : kCalls) {
            if (&other != &c) {
                EXPECT_EQ(other.call(), other.ok) << other.name;
            }
        }
    }
}

TEST(DrantaFaults, AlwaysFailsUntilCleared)
{
    // fail with only a name makes every call return -1, and nothing is saved while the rule holds.
    // clear_failures ends it, and an unknown name makes fail return false.
    ASSERT_TRUE(dranta_sim::fail("bsp_saveenv"));
    ASSERT_EQ(bsp_setenv("k", "v"), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bsp_saveenv(), -1);
    EXPECT_EQ(dranta_sim::saved_env("k"), std::nullopt);
    dranta_sim::clear_failures();
    EXPECT_EQ(bsp_saveenv(), 0);
    EXPECT_FALSE(dranta_sim::fail("bsp_no_such_call"));
}

// ---- Registers ----

TEST(DrantaRegs, EachDeviceTypeHasItsOwnSpace)
{
    // The same offset 0x10 holds 0x1234 on the CPLD and 0xABCD on the FPGA.
    ASSERT_EQ(bsp_reg16_write(DRANTA_DEV_CPLD, 0, 0x10, 0x1234), 0);
    ASSERT_EQ(bsp_reg16_write(DRANTA_DEV_FPGA, 0, 0x10, 0xABCD), 0);
    ASSERT_EQ(bsp_reg32_write(DRANTA_DEV_FPGA, 0, 0x20, 0xDEADBEEF), 0);
    unsigned short v16 = 0;
    unsigned v32 = 0;
    ASSERT_EQ(bsp_reg16_read(DRANTA_DEV_CPLD, 0, 0x10, &v16), 0);
    EXPECT_EQ(v16, 0x1234);
    ASSERT_EQ(bsp_reg16_read(DRANTA_DEV_FPGA, 0, 0x10, &v16), 0);
    EXPECT_EQ(v16, 0xABCD);
    ASSERT_EQ(bsp_reg32_read(DRANTA_DEV_FPGA, 0, 0x20, &v32), 0);
    EXPECT_EQ(v32, 0xDEADBEEFu);
    // Never written: zero.
    ASSERT_EQ(bsp_reg16_read(DRANTA_DEV_CPLD, 0, 0x12, &v16), 0);
    EXPECT_EQ(v16, 0);

    // The test side sees and presets the same registers.
    EXPECT_EQ(dranta_sim::reg16(DRANTA_DEV_CPLD, 0x10), 0x1234);
    // dranta_sim::reg16 and set_reg16 reach the same storage as the bsp calls.
    dranta_sim::set_reg16(DRANTA_DEV_FPGA, 0x8, 0x55);
    ASSERT_EQ(bsp_reg16_read(DRANTA_DEV_FPGA, 0, 0x8, &v16), 0);
    EXPECT_EQ(v16, 0x55);
}

TEST(DrantaRegs, PhysicalAddressesAreTheBoardsMemory)
{
    // A 32-bit write to DRANTA_DEV_PHYS lands in the memory that /dev/mem serves, where pread
    // takes the physical address as the file offset.
    ASSERT_EQ(bsp_reg32_write(DRANTA_DEV_PHYS, 0, 0xF6013100, 0x40), 0);
    // The same memory that /dev/mem maps.
    uint32_t word = 0;
    const int fd = open("/dev/mem", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pread(fd, &word, 4, 0xF6013100), 4);
    close(fd);
    EXPECT_EQ(word, 0x40u);
    dranta_sim::set_reg32(DRANTA_DEV_PHYS, 0xF601E088, 2);
    unsigned v = 0;
    ASSERT_EQ(bsp_reg32_read(DRANTA_DEV_PHYS, 0, 0xF601E088, &v), 0);
    EXPECT_EQ(v, 2u);
}

TEST(DrantaRegs, RefusesWhatTheDriverDoesNotServe)
{
    unsigned short v16 = 0;
    unsigned v32 = 0;
    // Only index 0 is served. 16-bit offsets must be even and 32-bit offsets multiples of 4. The
    // physical space has no 16-bit access and the CPLD no 32-bit access. Device 3 is unknown. A
    // 4-byte write at 0xFFFFFFFE would end past 0xFFFFFFFF.
    EXPECT_NE(bsp_reg16_read(DRANTA_DEV_CPLD, 1, 0, &v16), 0);     // index 1
    EXPECT_NE(bsp_reg16_read(DRANTA_DEV_CPLD, 0, 3, &v16), 0);     // odd offset
    EXPECT_NE(bsp_reg16_read(DRANTA_DEV_PHYS, 0, 0x1000, &v16), 0);
    EXPECT_NE(bsp_reg16_read(3, 0, 0, &v16), 0);
    EXPECT_NE(bsp_reg16_read(DRANTA_DEV_CPLD, 0, 0x10000, &v16), 0);  // past the window
    EXPECT_NE(bsp_reg16_read(DRANTA_DEV_CPLD, 0, 0, nullptr), 0);
    EXPECT_NE(bsp_reg32_read(DRANTA_DEV_CPLD, 0, 0, &v32), 0);
    EXPECT_NE(bsp_reg32_read(DRANTA_DEV_FPGA, 0, 2, &v32), 0);    // not a multiple of 4
    EXPECT_NE(bsp_reg32_write(DRANTA_DEV_PHYS, 0, 0xFFFFFFFE, 1), 0);  // runs past 4 GiB
}

// ---- Board facts, command line, security log ----

TEST(DrantaRegs, FpgaTestRegisterAnswersAsTheModeSays)
{
    // after_first and after_second are the values read back after writing 0x55 and then 0xAA to
    // FPGA offset 6.
    struct Case {
        const char *mode;
        uint16_t after_first, after_second;
    };
    // "complement" answers 0xAA to 0x55 and 0x55 to 0xAA; "once" answers 0xAA both times; the
    // empty mode reads back what was written.
    const Case cases[] = {{"complement", 0xAA, 0x55}, {"once", 0xAA, 0xAA}, {"never", 0, 0}, {"", 0x55, 0xAA}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // Zeroing the register before each mode is what makes "never" read 0.
        dranta_sim::set_reg16(DRANTA_DEV_FPGA, 6, 0);
        dranta_sim::set_fpga_answer(c.mode);
        unsigned short v = 0;
        ASSERT_EQ(bsp_reg16_write(DRANTA_DEV_FPGA, 0, 6, 0x55), 0);
        ASSERT_EQ(bsp_reg16_read(DRANTA_DEV_FPGA, 0, 6, &v), 0);
        EXPECT_EQ(v, c.after_first);
        ASSERT_EQ(bsp_reg16_write(DRANTA_DEV_FPGA, 0, 6, 0xAA), 0);
        ASSERT_EQ(bsp_reg16_read(DRANTA_DEV_FPGA, 0, 6, &v), 0);
        EXPECT_EQ(v, c.after_second);
    }
    // The CPLD is never an answering device.
    dranta_sim::set_fpga_answer("complement");
    // With the FPGA still in complement mode, the CPLD at the same offset returns exactly what was
    // written.
    unsigned short v = 0;
    ASSERT_EQ(bsp_reg16_write(DRANTA_DEV_CPLD, 0, 6, 0x55), 0);
    ASSERT_EQ(bsp_reg16_read(DRANTA_DEV_CPLD, 0, 6, &v), 0);
    EXPECT_EQ(v, 0x55);
}

TEST(DrantaRegs, LogsEveryAccessThatSucceeded)
{
    unsigned short v16 = 0;
    unsigned v32 = 0;
    dranta_sim::set_reg16(DRANTA_DEV_CPLD, 0x10A, 0x7);
    ASSERT_EQ(bsp_reg16_read(DRANTA_DEV_CPLD, 0, 0x10A, &v16), 0);
    ASSERT_EQ(bsp_reg16_write(DRANTA_DEV_CPLD, 0, 0x10A, 0x3), 0);
    // Offset 3 is odd, so this write is refused and logs nothing. The set_reg16 preset is not
    // logged either, which leaves exactly four entries.
    ASSERT_NE(bsp_reg16_write(DRANTA_DEV_CPLD, 0, 0x3, 0x3), 0);  // refused: not logged
    ASSERT_EQ(bsp_reg32_write(DRANTA_DEV_PHYS, 0, 0xF6013100, 0x40), 0);
    ASSERT_EQ(bsp_reg32_read(DRANTA_DEV_PHYS, 0, 0xF6013100, &v32), 0);
    using A = dranta_sim::RegAccess;
    // The entries show read or write, width, device, offset and value; the CPLD appears as device
    // 0 and DRANTA_DEV_PHYS as device 2.
    EXPECT_THAT(dranta_sim::reg_log(),
                testing::ElementsAre(A{false, 16, 0, 0x10A, 7}, A{true, 16, 0, 0x10A, 3},
                                     A{true, 32, 2, 0xF6013100, 0x40}, A{false, 32, 2, 0xF6013100, 0x40}));
}

TEST(DrantaBoard, TypeIsZeroUntilKnown)
{
    EXPECT_EQ(bsp_get_board_type(), 0);
    EXPECT_EQ(bsp_get_board_type_is_ta_lpu(), 0);
    // set_board_type takes the type and two LPU flags; with ta false and tb true, only the tb
    // query is non-zero.
    dranta_sim::set_board_type(0x5F3, false, true);
    EXPECT_EQ(bsp_get_board_type(), 0x5F3);
    EXPECT_EQ(bsp_get_board_type_is_ta_lpu(), 0);
    EXPECT_NE(bsp_get_board_type_is_tb_lpu(), 0);
}

TEST(DrantaBoard, CommandLineItems)
{
    // Items are separated by spaces. "quiet" has no '=' and reads as an empty value, and the
    // console value keeps its comma.
    dranta_sim::set_cmdline("console=ttyS0,115200 reset_func=bd_soft quiet fpga_gpio=12");
    struct Case {
        const char *key;
        unsigned size;
        int rc;  // 0 or non-zero
        const char *value;
    };
    // "reset" is refused even though "reset_func" starts with it. Size 7 is refused for "bd_soft"
    // because its 7 characters need an eighth byte for the terminator.
    const Case cases[] = {
        {"reset_func", 64, 0, "bd_soft"},
        {"fpga_gpio", 64, 0, "12"},
        {"console", 64, 0, "ttyS0,115200"},
        {"quiet", 64, 0, ""},
        {"reset", 64, 1, ""},         // a prefix of a key is not the key
        {"serverip", 64, 1, ""},
        {"reset_func", 7, 1, ""},     // does not fit
        {"reset_func", 8, 0, "bd_soft"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        std::array<char, 64> buf{};
        const int rc = bsp_get_cmdline_item(c.key, buf.data(), c.size);
        // Only whether rc is zero is compared, and the buffer is checked only when the call
        // succeeded.
        EXPECT_EQ(rc != 0, c.rc != 0);
        if (rc == 0) {
            EXPECT_STREQ(buf.data(), c.value);
        }
    }
}

TEST(DrantaBoard, SecurityLogKeepsOneEntryPerCall)
{
    // Each call adds one entry. The newline in the second message becomes a space, and a null
    // message is refused without adding an entry.
    EXPECT_EQ(nb_record_bios_seclog("menu passwd modify success."), 0);
    EXPECT_EQ(nb_record_bios_seclog("two\nlines"), 0);
    EXPECT_NE(nb_record_bios_seclog(nullptr), 0);
    EXPECT_THAT(dranta_sim::seclog(), ElementsAre("menu passwd modify success.", "two lines"));
}

}  // namespace
