// kmenu end to end, as a service engineer sees it: the README's run
// launcher started in a tmux pane (a private server: own socket, no user
// configuration), keys sent with send-keys, the screen read with
// capture-pane, and what the board recorded looked at afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dranta_sim.h>
#include <kmenu.h>
#include <kmenu_board.h>
#include <test_util.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <varda_sim/board.h>
#include <varda_sim/wdtctl.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::Not;
using varda::test::read_file;

constexpr const char *kSocket = "/tmp/tmux.sock";

std::string shell_quote(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string run_capture(const std::string &cmd)
{
    std::string out;
    if (FILE *p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// One tmux server of the test's own; the pane runs the run launcher.
class Tmux {
public:
    Tmux()
    {
        const std::string tmux = std::string("tmux -S ") + kSocket + " -f /dev/null";
        tmux_ = tmux;
    }
    ~Tmux() { std::system((tmux_ + " kill-server 2>/dev/null").c_str()); }

    // Starts the launcher in a fresh window; the screen is read from there.
    void start()
    {
        std::string launcher = VARDA_RUN_EXE;
        if (const char *wrapper = std::getenv("EXEC_WRAPPER"))
            launcher = std::string(wrapper) + " " + launcher;
        const std::string cmd = launcher + "; echo \"== launcher status $?\"; sleep 600";
        const std::string start = started_ ? tmux_ + " new-window -t kmenu " + shell_quote(cmd)
                                           : tmux_ + " start-server \\; set -g history-limit 100000 \\; "
                                                     "new-session -d -s kmenu -x 200 -y 50 " + shell_quote(cmd);
        ASSERT_EQ(std::system(start.c_str()), 0);
        started_ = true;
        cursor_ = 0;
    }
    // Keys in tmux's send-keys notation.
    void keys(const std::string &k) { ASSERT_EQ(std::system((tmux_ + " send-keys -t kmenu " + k).c_str()), 0); }
    void text(const std::string &t) { keys("-l " + shell_quote(t)); }
    std::string screen() { return run_capture(tmux_ + " capture-pane -p -J -S - -t kmenu"); }

    // Waits until `needle` shows after the last match; the screen from there
    // up to and including it.
    std::string wait_for(const std::string &needle, int timeout_ms = 30000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::string shown;
        for (;;) {
            shown = screen();
            const std::size_t at = shown.find(needle, cursor_);
            if (at != std::string::npos) {
                std::string part = shown.substr(cursor_, at + needle.size() - cursor_);
                cursor_ = at + needle.size();
                return part;
            }
            if (std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        ADD_FAILURE() << "no \"" << needle << "\" on the screen:\n" << shown.substr(std::min(cursor_, shown.size()));
        return {};
    }
    // Answers a question once it is asked.
    void answer(const std::string &question, const std::string &typed)
    {
        wait_for(question);
        if (!typed.empty())
            text(typed);
        keys("Enter");
    }
    // Answers a hidden question once kmenu reads it: its prompt shows before
    // kmenu turns its terminal's echo off, and keys that come in between
    // are echoed as typed, as a service engineer typing ahead would see.
    void answer_hidden(const std::string &question, const std::string &typed)
    {
        wait_for(question);
        await_echo_off();
        text(typed);
        keys("Enter");
    }
    // Waits until kmenu's terminal (the launcher's serial line) has echo
    // off; a bound only for a kmenu that never asks.
    void await_echo_off()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const int line = kmenu_terminal();
            termios t{};
            const bool quiet = line >= 0 && ::tcgetattr(line, &t) == 0 && (t.c_lflag & ECHO) == 0;
            if (line >= 0)
                ::close(line);
            if (quiet)
                return;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "kmenu's terminal kept echoing";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    // kmenu's standard input, opened anew (the process found by its
    // program's name among its arguments, so under an emulator too); -1
    // while there is none.
    static int kmenu_terminal()
    {
        for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename();
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::istringstream args(read_file("/proc/" + pid + "/cmdline"));
            for (std::string arg; std::getline(args, arg, '\0');) {
                if (std::filesystem::path(arg).filename() != "kmenu")
                    continue;
                // Not tmux's own server, which names its session so.
                const std::string in = "/proc/" + pid + "/fd/0";
                const int fd = ::open(in.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0 && ::isatty(fd))
                    return fd;
                if (fd >= 0)
                    ::close(fd);
                break;
            }
        }
        return -1;
    }

    std::string tmux_;
    bool started_ = false;
    std::size_t cursor_ = 0;
};

constexpr const char *kPassword = "Service2024";

// Powers the board on and opens the window with Ctrl+B.
void power_on(Tmux &t, const char *key = "C-b")
{
    t.answer("press Enter to power on", "");
    t.wait_for("Press CTRL+B to enter Kernel Menu..1s");
    t.keys(key);
}

// As the README says: U and Enter on the top page, then y and Enter.
void leave_menu(Tmux &t)
{
    t.answer("Enter your choice: ", "U");
    t.answer("Are you sure to exit diag? [y/n]: ", "y");
}

// Sets the first password: it, Enter, it again, Enter, y and Enter.
void set_first_password(Tmux &t)
{
    t.answer_hidden("Please Input New Password:", kPassword);
    EXPECT_THAT(t.wait_for("Please Input New Password Again:"), HasSubstr("***********"));
    t.await_echo_off();
    t.text(kPassword);
    t.keys("Enter");
    t.answer("[Y/N]:", "y");
    t.wait_for("New password set success!");
}

// A fresh start up to the ethernet page's prompt.
void reach_ethernet_page(Tmux &t)
{
    t.start();
    power_on(t);
    set_first_password(t);
    t.answer("Enter your choice: ", "1");
    t.wait_for("Enter your choice: ");
}

// At the ethernet page's prompt: Set Eth Config's eight rows in the order
// asked ("" is a bare Enter).
void set_eth(Tmux &t, const char *protocol)
{
    t.text("1");
    t.keys("Enter");
    t.answer("server ip     : ", "192.168.1.1");
    t.answer("target ip     : ", "192.168.1.2");
    t.answer("gateway ip    : ", "");
    t.answer("net mask      : ", "255.255.255.0");
    t.answer("file name     : ", "sample.spk");
    t.answer("user name     : ", "ftpuser");
    t.answer_hidden("user password : ", "secret");
    t.answer("ftp or sftp   : ", protocol);
    t.wait_for("Set eth para Success");
}

// The same, then the download.
void set_eth_and_download(Tmux &t, const char *protocol)
{
    set_eth(t, protocol);
    t.answer("Enter your choice: ", "2");
    t.wait_for("Download file sample.spk Success");
}

// The lines of one section of the launcher's closing report.
std::vector<std::string> report_section(const std::string &screen, const std::string &heading)
{
    std::vector<std::string> lines;
    const std::size_t at = screen.find("\n" + heading);
    if (at == std::string::npos)
        return {"<no section " + heading + ">"};
    std::istringstream in(screen.substr(screen.find('\n', at + 1) + 1));
    for (std::string line; std::getline(in, line) && !line.starts_with("== ");)
        lines.push_back(line);
    return lines;
}

// Each line begins with its expected start, in order.
void expect_lines_start(const std::vector<std::string> &lines, const std::vector<std::string> &starts)
{
    ASSERT_EQ(lines.size(), starts.size()) << testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].starts_with(starts[i])) << lines[i] << "\nexpected: " << starts[i];
}

std::string wdt_echo(const char *value)
{
    return std::string("echo ") + value + " > /proc/bsp/wdtctl";
}

// The park's "2" runs through a shell kmenu starts itself, not through the
// C library's system.
std::string wdt_park() { return "/bin/sh -c " + wdt_echo("2"); }

class KmenuTmux : public testing::Test {
protected:
    Tmux tmux;
};

// The README's walk-through, key for key, then a second start of the same
// board whose three wrong passwords reboot it.
TEST_F(KmenuTmux, ReadmeWalkThroughThenThreeWrongPasswordsRebootTheBoard)
{
    tmux.start();
    EXPECT_THAT(tmux.wait_for("press Enter to power on"),
                HasSubstr("     gateway ip     nothing, just Enter\n"
                          "     net mask       255.255.255.0\n"));
    tmux.keys("Enter");
    tmux.wait_for("Press CTRL+B to enter Kernel Menu..1s");
    tmux.keys("C-b");
    set_first_password(tmux);
    const std::string root = tmux.wait_for("Enter your choice: ");
    for (const char *item : {" *** Kernel Menu ***", "<0> List file(s) in cfcard.", "<8> Reboot.", "<U> Upper Menu.."})
        EXPECT_THAT(root, HasSubstr(item));
    tmux.text("1");
    tmux.keys("Enter");
    const std::string eth = tmux.wait_for("Enter your choice: ");
    EXPECT_THAT(eth, HasSubstr(" *** ethernet submenu ***"));
    EXPECT_THAT(eth, HasSubstr("<2> DownLoad Package"));
    set_eth_and_download(tmux, "");
    EXPECT_EQ(read_file("/cfcard1/sample.spk").substr(0, 4), "SPK\n");
    EXPECT_FALSE(std::ifstream("/tmp/sample.spk").good()) << "moved, not copied";
    tmux.answer("Enter your choice: ", "U");
    leave_menu(tmux);
    const std::string report = tmux.wait_for("== launcher status 0");
    EXPECT_THAT(report, HasSubstr("== kmenu exit status 0\n"));
    EXPECT_THAT(report, Not(HasSubstr("reboots")));

    // Every command, the download's transfer among them, in order.
    expect_lines_start(report_section(report, "== commands kmenu ran on the board"),
                       {wdt_park(), "mkdir -p /cfcard1", "mkdir -p /cfcard2",
                        "mount -t yaffs2 -o lazy-loading-off", "mount -t yaffs2 -o lazy-loading-off",
                        "ifconfig eth0 192.168.1.2 netmask 255.255.255.0",
                        "ftpget -u ftpuser -p secret 192.168.1.1 /tmp/sample.spk sample.spk",
                        "mv -f /tmp/sample.spk /cfcard1/sample.spk", wdt_echo("3"), "umount /dev/mtdblock1",
                        "umount /dev/mtdblock2", "rm -f /cfcard1/*", "rm -f /cfcard2/*"});
    // The new password's mark is set but not saved; the preset boot file is.
    EXPECT_THAT(report_section(report, "== boot environment as kmenu left it"),
                testing::ElementsAre(testing::MatchesRegex("initrd_passwd_changed=changed +not saved \\(saved: unset\\)"),
                                     testing::MatchesRegex("next_bootfile=/opt/zedi8/home/old.spk +saved")));
    const std::string commands = read_file(varda::sim::kCommandLog);
    EXPECT_THAT(commands, HasSubstr("umount /dev/mtdblock1\numount /dev/mtdblock2\n"));
    EXPECT_EQ(varda::sim::WdtCtl::written(), varda::test::kmenu_wdt_writes("2\n3\n"))
        << "before the gate, and when the menu was left";
    EXPECT_THAT(read_file(varda::test::kKmenuToolLog),
                HasSubstr("ftpget -u ftpuser -p secret 192.168.1.1 /tmp/sample.spk sample.spk"));
    EXPECT_THAT(commands, Not(HasSubstr("reboot")));

    // The next start finds the password: three wrong ones reboot the board,
    // which ends the session; its report holds this session's alone.
    tmux.start();
    power_on(tmux);
    for (const char *wrong : {"Service2025", "short", "service2024"}) {
        tmux.answer_hidden("Please Input Password:", wrong);
        tmux.wait_for("Password Error!");
    }
    const std::string rebooted = tmux.wait_for("== launcher status 0");
    EXPECT_THAT(rebooted, HasSubstr("\n== the board reboots\n== commands kmenu ran on the board\n"));
    EXPECT_THAT(rebooted, HasSubstr("== kmenu stopped by the reboot\n"));
    expect_lines_start(report_section(rebooted, "== commands kmenu ran on the board"),
                       {wdt_park(), wdt_echo("3"), "reboot -f"});
    std::vector<std::string> this_session_writes;
    if (!varda::test::kmenu_wdt_writes("2\n3\n").empty())
        this_session_writes = {"2", "3"};
    EXPECT_EQ(report_section(rebooted, "== watchdog control writes"), this_session_writes);
    EXPECT_EQ(varda::sim::WdtCtl::written(), varda::test::kmenu_wdt_writes("2\n3\n2\n3\n"));
    EXPECT_THAT(read_file(varda::sim::kCommandLog), HasSubstr("reboot -f"));
}

// The menu's reboot item ends the session as the board's restart would:
// nothing after the reboot runs, and the report follows.
TEST_F(KmenuTmux, RebootItemEndsTheSessionWithItsReport)
{
    reach_ethernet_page(tmux);
    set_eth_and_download(tmux, "sftp");
    tmux.answer("Enter your choice: ", "U");
    tmux.answer("Enter your choice: ", "8");
    tmux.answer("Are you sure to reboot? [y/n]: ", "y");
    const std::string report = tmux.wait_for("== launcher status 0");
    EXPECT_THAT(report, HasSubstr("\n== the board reboots\n"));
    EXPECT_THAT(report, HasSubstr("== kmenu stopped by the reboot\n"));
    EXPECT_THAT(report, Not(HasSubstr("Enter your choice")));
    // The SFTP transfer is the script's, started by kmenu's own child.
    expect_lines_start(report_section(report, "== commands kmenu ran on the board"),
                       {wdt_park(), "mkdir -p /cfcard1", "mkdir -p /cfcard2",
                        "mount -t yaffs2 -o lazy-loading-off", "mount -t yaffs2 -o lazy-loading-off",
                        "ifconfig eth0 192.168.1.2 netmask 255.255.255.0",
                        "sh /etc/menu_download.sh ftpuser 192.168.1.1 get sample.spk /tmp/sample.spk",
                        "echo sample.spk",
                        "mv -f /tmp/sample.spk /cfcard1/sample.spk", "reboot -f"});
    EXPECT_THAT(read_file(varda::sim::kCommandLog), Not(HasSubstr("umount")));
}

// kmenu as the board starts it (the service account's process, the console
// its controlling terminal): the SFTP server's password question shows on
// the console, and the engineer's answer, typed when he is ready, hidden,
// reaches it.
TEST_F(KmenuTmux, SftpPasswordQuestionIsAnsweredOnTheConsole)
{
    std::ofstream(varda::test::kKmenuServerPassword) << "Sftp2024";
    reach_ethernet_page(tmux);
    set_eth(tmux, "sftp");
    tmux.answer("Enter your choice: ", "2");
    tmux.wait_for("ftpuser@192.168.1.1 password: ");
    std::this_thread::sleep_for(std::chrono::milliseconds(kTransferStallChecks * kTransferEndWaitMs * 3 / 2));
    tmux.text("Sftp2024");
    tmux.keys("Enter");
    tmux.wait_for("Download file sample.spk Success");
    tmux.answer("Enter your choice: ", "U");
    leave_menu(tmux);
    const std::string report = tmux.wait_for("== launcher status 0");
    EXPECT_THAT(report, HasSubstr("== kmenu exit status 0\n"));
    EXPECT_THAT(tmux.screen(), Not(HasSubstr("Sftp2024"))) << "typed with echo off";
    EXPECT_EQ(read_file("/cfcard1/sample.spk").substr(0, 4), "SPK\n");
}

TEST_F(KmenuTmux, FactoryResetPhraseMustBeExact)
{
    struct Case {
        const char *typed;
        const char *said;
        bool set;
    };
    const Case cases[] = {
        {"B mrlwndt sv jzmuaoz pmbdwzv ihtiejgujygsge ", "Bootloader:not set restore factory flag.", false},
        {"B mrlwndt sv jzmuaoz pmbdwzv ihtiejgujygsge", "Bootloader:set reset factory configurations flag successful.",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        tmux.start();
        power_on(tmux, "C-r");
        tmux.answer("(excluding quotation marks).", c.typed);
        tmux.wait_for(c.said);
        tmux.wait_for("== kmenu exit status 0");
        EXPECT_EQ(dranta_sim::saved_env("clear_config_status").value_or(""), c.set ? "rst_clear" : "");
    }
    EXPECT_THAT(read_file(varda::sim::kCommandLog), Not(HasSubstr("mount")));
}

}  // namespace
