// kmenu run whole on the kmenu board, its console a pseudo-terminal: the
// arguments, the Ctrl+B window, the first password and the menu pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <kmenu_board.h>
#include <program_run.h>
#include <pty_fixture.h>
#include <test_util.h>
#include <varda_sim/board.h>
#include <varda_sim/mtd.h>
#include <varda_sim/wdtctl.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::Not;
using varda::test::Pty;
using varda::test::read_file;

// Gives up at the gate: three empty first passwords.
void refuse_gate(Pty &pty)
{
    for (int i = 0; i < 3; ++i) {
        pty.wait_for("Please Input New Password:");
        pty.type("\n");
    }
}

// From the start in mode 7 to the menu: a first password, admitted
// without storing it.
void reach_menu(Pty &pty)
{
    for (const char *q : {"Please Input New Password:", "Please Input New Password Again:"}) {
        pty.wait_for(q);
        pty.type("Service2024\n");
    }
    pty.wait_for("[Y/N]:");
    pty.type("n\n");
    pty.wait_for("Enter your choice: ");
}

pid_t start_kmenu(Pty &pty, const std::vector<std::string> &args)
{
    const varda::test::Command kmenu =
        varda::test::board_command(VARDASIM_LIB, varda::test::kKmenuBoardFile, KMENU_EXE, args);
    return varda::test::spawn_child(&pty, [&] {
        kmenu.exec();
        return 127;
    });
}

class KmenuRun : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(varda::test::write_kmenu_board({}));
        ASSERT_TRUE(varda::test::bind_kmenu_console(pty.slave()));
    }
    // The program's status once it ended, after all it showed was read.
    int finish(pid_t pid)
    {
        const int status = varda::test::wait_child(pid, 60000);
        pty.hang_up();
        return status;
    }
    Pty pty;
};

TEST_F(KmenuRun, ArgumentsAndTheKeyWindow)
{
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string typed;  // once the banner is shown
        const char *shown;
        bool gate;          // the password gate was reached
    };
    const Case cases[] = {
        {"one argument", {"0"}, "", "\npasswdaddr 1s NULL !!!", false},
        {"password address 0", {"0", "0"}, "", "\npasswdaddr 1s NULL !!!", false},
        {"five arguments", {"0", "0x20A0000", "0", "0x20C0000", "1"}, "", "\npasswdaddr 1s NULL !!!", false},
        {"mode 1 ends at Ctrl+B", {"1", "0x20A0000"}, "\x02", "restore factory configurations.", false},
        {"30 plain keys", {"0", "0x20A0000"}, std::string(30, 'x') + "\x02", "Kernel Menu..1s\n", false},
        {"nothing typed", {"0", "0x20A0000"}, "", "Kernel Menu..1s\n", false},
        {"Ctrl+B opens the gate", {"0", "0x20A0000"}, "x\x02", "Please Input New Password:", true},
        {"mode 7 does not wait", {"7", "0x20A0000"}, "", "Please Input New Password:", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Pty term;
        ASSERT_EQ(::umount("/dev/ttyS0"), 0);
        ASSERT_TRUE(varda::test::bind_kmenu_console(term.slave()));
        const pid_t pid = start_kmenu(term, c.args);
        const bool started = c.args.size() >= 2 && c.args.size() <= 4 && c.args[1] != "0";
        const std::string shown = term.wait_for(started ? "restore factory configurations." : c.shown);
        if (started) {
            EXPECT_THAT(shown, HasSubstr("\neth_num -1 is invalid.\n"));
            if (c.args[0] != "1")
                term.wait_for("Kernel Menu..1s\n");
        }
        if (!c.typed.empty()) {
            term.await_raw();
            term.type(c.typed);
        }
        if (c.gate)
            refuse_gate(term);
        EXPECT_EQ(varda::test::wait_child(pid, 60000), 0);
        EXPECT_EQ(term.shown().find("Kernel Menu..1s") != std::string::npos, started && c.args[0] != "1");
        if (!c.gate) {
            EXPECT_THAT(term.shown(), Not(HasSubstr("Password")));
            EXPECT_EQ(varda::sim::WdtCtl::written(), "");
        }
    }
}

TEST_F(KmenuRun, NoAtTheFirstPasswordAdmitsWithoutStoringAndPagesWork)
{
    const pid_t pid = start_kmenu(pty, {"7", "0x20A0000"});
    reach_menu(pty);
    pty.type("9\n");
    EXPECT_EQ(pty.wait_for("Enter your choice: "), "Enter your choice: ") << "beyond the nine items";
    pty.type("L\n");
    const std::string chinese = pty.wait_for("<U> 返回到上一层菜单.. \n");
    EXPECT_THAT(chinese, HasSubstr(" *** 内核菜单 ***"));
    EXPECT_THAT(chinese, HasSubstr("<7> 设置启动文件和路径"));
    pty.wait_for("Enter your choice: ");
    pty.type("7\n");
    EXPECT_THAT(pty.wait_for("Enter your choice: "), HasSubstr("设置启动大包"));
    pty.type("0\n");
    pty.wait_for("next_bootfile :");
    pty.type("\n");
    pty.wait_for("Enter your choice: ");
    pty.type("U\n");
    EXPECT_THAT(pty.wait_for("Enter your choice: "), HasSubstr(" *** 内核菜单 ***"));
    pty.type("U\n");
    pty.wait_for("Are you sure to exit diag? [y/n]: ");
    pty.type("y\n");
    EXPECT_EQ(finish(pid), 0);

    // Admitted, but nothing was stored: the next start asks again.
    Pty again;
    ASSERT_EQ(::umount("/dev/ttyS0"), 0);
    ASSERT_TRUE(varda::test::bind_kmenu_console(again.slave()));
    const pid_t next = start_kmenu(again, {"7", "0x20A0000"});
    refuse_gate(again);
    EXPECT_EQ(varda::test::wait_child(next, 60000), 0);
}

bool same_terminal(const termios &a, const termios &b)
{
    return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME] && a.c_cc[VEOL] == b.c_cc[VEOL];
}

void clear_board_logs()
{
    std::ofstream(varda::sim::kCommandLog, std::ios::trunc).close();
    std::ofstream(varda::sim::kWdtCtlLog, std::ios::trunc).close();
}

constexpr const char *kCardsReleased = "umount /dev/mtdblock1\numount /dev/mtdblock2\n";

TEST_F(KmenuRun, ControlKeysAreKeysWhileKmenuOwnsTheConsole)
{
    pty.enable_signal_keys();
    const termios before = pty.settings();
    clear_board_logs();
    const pid_t pid = start_kmenu(pty, {"0", "0x20A0000"});
    pty.wait_for("Kernel Menu..1s\n");
    pty.await_raw();
    pty.type("\x03\x1c\x1a\x02");  // Ctrl-C, Ctrl-\, Ctrl-Z use up reads of the window; Ctrl+B opens it
    ASSERT_NE(pty.wait_for("Please Input New Password:"), "");
    pty.await_raw();
    pty.type("Serv\x03" "ice\x1c" "20\x1a" "24\n");  // ignored inside a hidden entry
    pty.wait_for("Please Input New Password Again:");
    pty.await_raw();
    pty.type("Service2024\n");
    pty.wait_for("[Y/N]:");
    pty.type("n\n");
    pty.wait_for("Enter your choice: ");
    pty.type("\x1a\x1c\n");  // no item
    pty.wait_for("Enter your choice: ");
    pty.type("7\n");
    pty.wait_for("Enter your choice: ");
    pty.type("0\n");
    pty.wait_for("next_bootfile :");
    // Ctrl-C ends the question at once, without Enter, and takes what was
    // typed before it on the line along: the question is not answered.
    pty.type("half.spk\x03");
    pty.wait_for("Err input next_bootfile name!\r\n");
    pty.wait_for("Enter your choice: ");
    pty.type("\x03");  // leaves the page
    EXPECT_THAT(pty.wait_for("Enter your choice: "), HasSubstr(" *** Kernel Menu ***"));
    pty.type("\x03");  // and the top page
    EXPECT_EQ(varda::test::wait_child(pid, 60000), 0);
    EXPECT_EQ(varda::sim::WdtCtl::written(), varda::test::kmenu_wdt_writes("2\n3\n"));
    EXPECT_THAT(read_file(varda::sim::kCommandLog), HasSubstr(kCardsReleased));
    EXPECT_TRUE(same_terminal(pty.settings(), before)) << "the console's settings are given back";
}

TEST_F(KmenuRun, KeysTypedAfterCtrlBReachThePasswordQuestions)
{
    const pid_t pid = start_kmenu(pty, {"0", "0x20A0000"});
    pty.wait_for("Kernel Menu..1s\n");
    pty.await_raw();
    pty.type("\x02Service2024\nService2024\nn\n");  // one burst
    ASSERT_NE(pty.wait_for("Enter your choice: "), "");
    pty.type("U\n");
    pty.wait_for("Are you sure to exit diag? [y/n]: ");
    pty.type("y\n");
    EXPECT_EQ(finish(pid), 0);
    EXPECT_THAT(pty.shown(), Not(HasSubstr("not the same")));
}

TEST_F(KmenuRun, SignalsFromOutsideLeaveThroughTheTearDown)
{
    enum class Stage { kKeyWindow, kGate, kMenu };
    struct Case {
        const char *what;
        int signal;
        Stage stage;
    };
    const Case cases[] = {
        {"SIGTERM in the key window", SIGTERM, Stage::kKeyWindow},
        {"SIGTERM at the first password", SIGTERM, Stage::kGate},
        {"SIGHUP at the first password", SIGHUP, Stage::kGate},
        {"SIGTERM in the menu", SIGTERM, Stage::kMenu},
        {"SIGHUP in the menu", SIGHUP, Stage::kMenu},
        {"SIGINT in the key window", SIGINT, Stage::kKeyWindow},
        {"SIGINT at the first password", SIGINT, Stage::kGate},
        {"SIGQUIT at the first password", SIGQUIT, Stage::kGate},
        {"SIGINT in the menu", SIGINT, Stage::kMenu},
        {"SIGQUIT in the menu", SIGQUIT, Stage::kMenu},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Pty term;
        ASSERT_EQ(::umount("/dev/ttyS0"), 0);
        ASSERT_TRUE(varda::test::bind_kmenu_console(term.slave()));
        term.enable_signal_keys();
        const termios before = term.settings();
        clear_board_logs();
        const pid_t pid = start_kmenu(term, {c.stage == Stage::kKeyWindow ? "0" : "7", "0x20A0000"});
        switch (c.stage) {
        case Stage::kKeyWindow:
            term.wait_for("Kernel Menu..1s\n");
            term.await_raw();
            break;
        case Stage::kGate:
            term.wait_for("Please Input New Password:");
            term.await_raw();
            break;
        case Stage::kMenu: reach_menu(term); break;
        }
        ASSERT_EQ(::kill(pid, c.signal), 0);
        EXPECT_EQ(varda::test::wait_child(pid, 60000), 0);
        EXPECT_EQ(varda::sim::WdtCtl::written(),
                  varda::test::kmenu_wdt_writes(c.stage == Stage::kKeyWindow ? "" : "2\n3\n"));
        const std::string commands = read_file(varda::sim::kCommandLog);
        if (c.stage == Stage::kMenu) {
            EXPECT_THAT(commands, HasSubstr(kCardsReleased));
        } else {
            EXPECT_THAT(commands, Not(HasSubstr("mount")));
        }
        EXPECT_TRUE(same_terminal(term.settings(), before)) << "the console's settings are given back";
    }
}

// Given only the password address, kmenu keeps the record in its 256
// bytes and touches nothing else of the flash: not at the first start
// (which resets a record without the magic), nor when a password is set,
// changed or cleared.
TEST_F(KmenuRun, WithoutASparePlaceOnlyTheRecordIsWritten)
{
    auto &board = varda::sim::Board::instance();
    board.clear();
    ASSERT_TRUE(board.load_file(varda::test::kKmenuBoardFile));
    varda::sim::MtdDevice &nor = *varda::sim::find_mtd(0u);
    // Data all around the record, and in its place a record without the magic.
    const uint32_t block = nor.config().erase_size;
    const uint64_t around = varda::test::kKmenuPasswdAddr - block;
    std::vector<uint8_t> data(3 * block);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    nor.set_raw(around, data);
    std::vector<std::vector<uint8_t>> before;
    for (unsigned n = 0; n < 3; ++n)
        before.push_back(varda::sim::find_mtd(n)->raw(0, varda::sim::find_mtd(n)->config().size));

    const pid_t pid = start_kmenu(pty, {"7", "0x20A0000"});
    const std::vector<std::pair<const char *, std::string>> dialogue = {
        {"Please Input New Password:", "Service2024"}, {"Again:", "Service2024"}, {"[Y/N]:", "y"},
        {"Enter your choice: ", "3"}, {"Old Password:", "Service2024"}, {"New Password:", "Service2025"},
        {"Again:", "Service2025"}, {"Enter your choice: ", "4"}, {"Old Password:", "Service2025"},
        {"[Y/N]:", "y"}, {"Enter your choice: ", "U"}, {"[y/n]: ", "y"}};
    for (const auto &[question, answer] : dialogue) {
        pty.wait_for(question);
        pty.type(answer + "\n");
    }
    EXPECT_EQ(finish(pid), 0);
    EXPECT_THAT(pty.shown(), HasSubstr("New password set success!"));
    EXPECT_THAT(pty.shown(), HasSubstr("Clear password success."));
    for (unsigned n = 0; n < 3; ++n) {
        SCOPED_TRACE("/dev/mtd" + std::to_string(n));
        std::vector<uint8_t> after = varda::sim::find_mtd(n)->raw(0, varda::sim::find_mtd(n)->config().size);
        if (n == 0) {
            const auto record = after.begin() + varda::test::kKmenuPasswdAddr;
            EXPECT_EQ(std::vector<uint8_t>(record, record + 256), std::vector<uint8_t>(256, 0xFF)) << "cleared";
            std::copy_n(before[0].begin() + varda::test::kKmenuPasswdAddr, 256, record);
        }
        const auto diff = std::mismatch(after.begin(), after.end(), before[n].begin());
        EXPECT_TRUE(diff.first == after.end()) << "changed at 0x" << std::hex << (diff.first - after.begin());
    }
}

// The sandbox's /bin/sh, in front of the real shell: the watchdog writes
// note their value in kParkLog, and the "2" first waits until the test
// opens kParkGate.
constexpr const char *kParkLog = "/tmp/park.log";
constexpr const char *kParkGate = "/tmp/park.gate";
constexpr const char *kParkStarted = "/tmp/park.started";

void hold_the_watchdog_park()
{
    ASSERT_EQ(::mkfifo(kParkGate, 0600), 0);
    ASSERT_EQ(::unlink("/usr/bin/sh"), 0);
    std::ofstream("/usr/bin/sh") << "#!/usr/bin/dash\n"
                                    "case \"$2\" in\n"
                                    "'echo 2 > /proc/bsp/wdtctl') : > " << kParkStarted << "; read go < " << kParkGate
                                 << "; echo 2 >> " << kParkLog << " ;;\n"
                                    "'echo 3 > /proc/bsp/wdtctl') echo 3 >> " << kParkLog << " ;;\n"
                                    "esac\n"
                                    "exec /usr/bin/dash \"$@\"\n";
    ASSERT_EQ(::chmod("/usr/bin/sh", 0755), 0);
}

// Polls `done` every few milliseconds for up to `timeout_ms`; whether it
// came true.
template <class Done>
bool within(int timeout_ms, Done done)
{
    for (int waited = 0;; waited += 5) {
        if (done())
            return true;
        if (waited >= timeout_ms)
            return false;
        ::poll(nullptr, 0, 5);
    }
}

// Whether the process ended or holds `sig` pending.  An emulator keeps a
// guest's pending signals to itself: there only the end shows.
bool signal_reached(pid_t pid, int sig)
{
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    if (status.empty() || status.find("State:\tZ") != std::string::npos)
        return true;
    const std::size_t at = status.find("ShdPnd:\t");
    return at != std::string::npos && ((std::stoull(status.substr(at + 8), nullptr, 16) >> (sig - 1)) & 1) != 0;
}

// A signal that comes while kmenu's own "2" is on its way to the watchdog
// entry: kmenu still leaves through the tear-down, its "3" after the "2".
TEST_F(KmenuRun, SignalWhileTheWatchdogIsParkedStillEndsWithThree)
{
    hold_the_watchdog_park();
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Pty term;
        ASSERT_EQ(::umount("/dev/ttyS0"), 0);
        ASSERT_TRUE(varda::test::bind_kmenu_console(term.slave()));
        clear_board_logs();
        ::unlink(kParkLog);
        ::unlink(kParkStarted);
        const pid_t pid = start_kmenu(term, {"7", "0x20A0000"});
        ASSERT_TRUE(within(20000, [] { return ::access(kParkStarted, F_OK) == 0; }));
        ASSERT_EQ(::kill(pid, sig), 0);
        within(2000, [&] { return signal_reached(pid, sig); });
        // The shell that writes the "2" is let go; one that is gone has no
        // end of the gate open.
        int gate = -1;
        within(10000, [&] { return (gate = ::open(kParkGate, O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
        EXPECT_GE(gate, 0) << "the watchdog's \"2\" is no longer on its way";
        if (gate >= 0) {
            EXPECT_EQ(::write(gate, "\n", 1), 1);
            ::close(gate);
        }
        EXPECT_EQ(varda::test::wait_child(pid, 20000), 0);
        within(10000, [] { return read_file(kParkLog).size() >= 4; });
        EXPECT_EQ(read_file(kParkLog), "2\n3\n");
        EXPECT_EQ(varda::sim::WdtCtl::written(), varda::test::kmenu_wdt_writes("2\n3\n"));
    }
}

}  // namespace
