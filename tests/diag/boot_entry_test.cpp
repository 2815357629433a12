// Diag mode at boot: the flag and language words of the SRAM page on the
// board's simulated physical memory, the menu run on a pseudo-terminal, and
// the reboot asked for through a registered system hook.
#include <varda/diag_menu.h>
#include <varda/exec.h>
#include <varda/soc.h>

#include <gtest/gtest.h>

#include <varda_sim/board.h>
#include <varda_sim/soc.h>

#include <fstream>
#include <string>

#include "pty_fixture.h"
#include "test_util.h"

namespace {

using varda::sim::Board;
using varda::test::Pty;
using varda::test::read_file;
using varda::test::spawn_child;
using varda::test::wait_child;

// kCpu goes to dc_cpu_config in SetUp. The tests reach the diag page at kSramBase plus the SRAM
// offset that the simulated sysctl device is given.
constexpr uint32_t kCpu = 5103;
constexpr uint64_t kSramBase = 0xF6E18000;  // the zq5103's
constexpr uint32_t kSramOffset = 0x2000;
// The tests read and write this page directly in the board's physical memory. The flag word sits
// at DIAG_SRAM_FLAG from it and the language word at DIAG_SRAM_LANGUAGE.
constexpr uint64_t kPage = kSramBase + kSramOffset;

class BootEntry : public testing::Test {
protected:
    void SetUp() override
    {
        // The sysctl node is installed with its sram_offset set before dc_cpu_config runs. Its
        // offset is what puts the diag page at kPage.
        Board::instance().emplace<varda::sim::SysctlDevice>("/dev/vexo_sysctl0").sram_offset = kSramOffset;
        ASSERT_EQ(dc_cpu_config(kCpu), 0);
    }
    static void put(uint32_t offset, uint32_t value)
    {
        // A failed write fails the test at once, so no case runs on a word it did not set.
        ASSERT_TRUE(Board::instance().physmem().write(kPage + offset, &value, sizeof value));
    }
    static uint32_t get(uint32_t offset)
    {
        uint32_t value = 0;
        // A failed read is not checked, so get then returns 0.
        Board::instance().physmem().read(kPage + offset, &value, sizeof value);
        return value;
    }
};

// The root menu page carries two titles. In the reboot test, language 1 shows the second title,
// and languages 2 and 0 show the first.
diag_menu_page g_root = {{"Diag", "诊断"}, nullptr, nullptr, {}, 0, nullptr};

// Records each command asked for, with the flag word as it read then.
int recording_hook(const char *cmd, uint32_t, uint32_t mask_low, uint32_t mask_high)
{
    // Starts as all ones, so a read that leaves the word untouched shows up in the log as
    // ffffffff.
    uint32_t flag = 0xFFFFFFFF;
    diag_get_flag(&flag);
    // Appends one line per call. The mask is rebuilt from its two halves: a high half of 0 and a
    // low half of 0x480020 print as "480020".
    std::ofstream("/tmp/asked", std::ios::app) << cmd << " flag=" << flag << " mask=" << std::hex
                                               << ((uint64_t{mask_high} << 32) | mask_low) << "\n";
    return 0;
}

// Logs each LED state it is handed, one per line, so the test can check both the order and the
// number of calls.
void switch_led(int on) { std::ofstream("/tmp/led", std::ios::app) << on << "\n"; }

// diag_3rd_entry has not run yet, so the page is not mapped. The getters leave out at 77, the
// setter returns 1, and clearing the flag writes nothing.
TEST_F(BootEntry, AccessorsNeedTheMappedPage)
{
    uint32_t out = 77;
    diag_get_flag(&out);
    diag_get_language(&out);
    EXPECT_EQ(out, 77u);
    EXPECT_EQ(diag_set_flag(DIAG_FLAG_MAGIC), 1);
    diag_clear_flag();
    EXPECT_EQ(get(DIAG_SRAM_FLAG), 0u);
}

TEST_F(BootEntry, OnlyTheFlagWordStartsDiagMode)
{
    dc_system_add_hook(recording_hook);
    // None of these words starts diag mode. For each one, the console stays unopened, the flag
    // word is left as it was, and the hook is never called.
    for (const uint32_t flag : {0x44523344u /* byte-reversed */, 0u, 0x44335245u}) {
        SCOPED_TRACE(flag);
        put(DIAG_SRAM_FLAG, flag);
        diag_3rd_entry(&g_root);
        EXPECT_EQ(g_diag_io_fd, -1) << "the console was touched";
        EXPECT_EQ(get(DIAG_SRAM_FLAG), flag);
    }
    EXPECT_EQ(read_file("/tmp/asked"), "");

    // Once mapped, the accessors work on the page.
    EXPECT_EQ(diag_set_flag(0x1234), 0);
    EXPECT_EQ(get(DIAG_SRAM_FLAG), 0x1234u);
    uint32_t out = 0;
    diag_get_flag(&out);
    EXPECT_EQ(out, 0x1234u);
    diag_clear_flag();
    EXPECT_EQ(get(DIAG_SRAM_FLAG), 0u);
}

TEST_F(BootEntry, DiagModeRunsTheMenuClearsTheFlagAndReboots)
{
    // Language 1 picks the second title, while 2 and any other value, such as 0, fall back to the
    // first.
    struct Case {
        uint32_t language;
        const char *title;
    } cases[] = {{1, " *** 诊断 ***"}, {2, " *** Diag ***"}, {0, " *** Diag ***"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        // Both logs are removed each round, so each check sees only the lines from this round.
        std::remove("/tmp/asked");
        std::remove("/tmp/led");
        put(DIAG_SRAM_FLAG, DIAG_FLAG_MAGIC);
        put(DIAG_SRAM_LANGUAGE, c.language);
        Pty tty;
        // The child opens the console on the pseudo-terminal. The reboot it asks for reaches only
        // the recording hook, and the child then returns 0.
        const pid_t child = spawn_child(&tty, [&] {
            diag_config_io(tty.slave().c_str(), 0);
            diag_config_switch_led(switch_led);
            dc_system_add_hook(recording_hook);
            diag_3rd_entry(&g_root);
            return 0;
        });
        EXPECT_NE(tty.wait_for("[DIAG]").find(c.title), std::string::npos);
        // While the menu is showing, the flag is still set.
        EXPECT_EQ(get(DIAG_SRAM_FLAG), DIAG_FLAG_MAGIC) << "cleared only when the menu is left";
        // Ctrl-C then Ctrl-D leave the menu. The hook then logs flag=0, which shows the flag was
        // cleared before the reboot was asked for, and the LED is switched off exactly once.
        tty.type("\x03\x04");
        EXPECT_EQ(wait_child(child), 0);
        EXPECT_EQ(read_file("/tmp/asked"), "reboot flag=0 mask=480020\n");
        EXPECT_EQ(read_file("/tmp/led"), "0\n");
        EXPECT_EQ(get(DIAG_SRAM_FLAG), 0u);
    }
}

TEST_F(BootEntry, WithoutAConsoleTheFlagStaysAndNothingReboots)
{
    put(DIAG_SRAM_FLAG, DIAG_FLAG_MAGIC);
    dc_system_add_hook(recording_hook);
    // The console path cannot be opened, so the menu never runs: the flag is kept and no reboot is
    // asked for.
    diag_config_io("/dev/no-such-console", 0);
    diag_3rd_entry(&g_root);
    EXPECT_EQ(get(DIAG_SRAM_FLAG), DIAG_FLAG_MAGIC);
    EXPECT_EQ(read_file("/tmp/asked"), "");
}

// This test has no fixture, so there is no sysctl device and no CPU setup. The entry maps nothing,
// the setter returns 1, and the console stays closed.
TEST(BootEntryWithoutCpu, NoPageNoMenu)
{
    diag_3rd_entry(&g_root);
    EXPECT_EQ(diag_set_flag(DIAG_FLAG_MAGIC), 1);
    EXPECT_EQ(g_diag_io_fd, -1);
}

}  // namespace
