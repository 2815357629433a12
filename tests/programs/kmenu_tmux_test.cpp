// kmenu end to end, as a service engineer sees it: the README's run
// launcher started in a tmux pane (a private server: own socket, no user
// configuration), keys sent with send-keys, the screen read with
// capture-pane, and what the board recorded looked at afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dranta_sim.h>
#include <kmenu_board.h>
#include <test_util.h>
#include <unistd.h>
#include <varda_sim/board.h>
#include <varda_sim/wdtctl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
        const std::string cmd = launcher + "; echo PANE-DONE; sleep 600";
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

private:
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

void leave_menu(Tmux &t)
{
    t.answer("Enter your choice: ", "u");
    t.answer("Are you sure to exit diag? [y/n]: ", "y");
}

class KmenuTmux : public testing::Test {
protected:
    Tmux tmux;
};

TEST_F(KmenuTmux, FirstStartDownloadsThenThreeWrongPasswordsAskForAReboot)
{
    tmux.start();
    power_on(tmux);
    tmux.answer("Please Input New Password:", kPassword);
    EXPECT_THAT(tmux.wait_for("Please Input New Password Again:"), HasSubstr("***********"));
    tmux.text(kPassword);
    tmux.keys("Enter");
    tmux.answer("[Y/N]:", "y");
    tmux.wait_for("New password set success!");
    const std::string root = tmux.wait_for("Enter your choice: ");
    for (const char *item : {" *** Kernel Menu ***", "<0> List file(s) in cfcard.", "<8> Reboot.", "<U> Upper Menu.."})
        EXPECT_THAT(root, HasSubstr(item));
    tmux.text("1");
    tmux.keys("Enter");
    const std::string eth = tmux.wait_for("Enter your choice: ");
    EXPECT_THAT(eth, HasSubstr(" *** ethernet submenu ***"));
    EXPECT_THAT(eth, HasSubstr("<2> DownLoad Package"));
    tmux.text("1");
    tmux.keys("Enter");
    tmux.answer("server ip     : ", "192.168.1.1");
    tmux.answer("target ip     : ", "192.168.1.2");
    tmux.answer("gateway ip    : ", "");
    tmux.answer("net mask      : ", "255.255.255.0");
    tmux.answer("file name     : ", "sample.spk");
    tmux.answer("user name     : ", "ftpuser");
    tmux.answer("user password : ", "secret");
    tmux.answer("ftp or sftp   : ", "");
    tmux.wait_for("Set eth para Success");
    tmux.answer("Enter your choice: ", "2");
    tmux.wait_for("Download file sample.spk Success");
    EXPECT_EQ(read_file("/cfcard1/sample.spk").substr(0, 4), "SPK\n");
    EXPECT_FALSE(std::ifstream("/tmp/sample.spk").good()) << "moved, not copied";
    tmux.answer("Enter your choice: ", "U");
    leave_menu(tmux);
    tmux.wait_for("== kmenu exit status 0");

    const std::string commands = read_file(varda::sim::kCommandLog);
    EXPECT_THAT(commands, HasSubstr("mount -t yaffs2 -o lazy-loading-off"));
    EXPECT_THAT(commands, HasSubstr("umount /dev/mtdblock1\numount /dev/mtdblock2\n"));
    EXPECT_EQ(varda::sim::WdtCtl::written(), varda::test::kmenu_wdt_writes("2\n3\n"))
        << "before the gate, and when the menu was left";
    EXPECT_THAT(read_file(varda::test::kKmenuToolLog),
                HasSubstr("ftpget -u ftpuser -p secret 192.168.1.1 /tmp/sample.spk sample.spk"));
    EXPECT_THAT(commands, Not(HasSubstr("reboot")));

    // The next start finds the password: three wrong ones end in a reboot.
    tmux.start();
    power_on(tmux);
    for (const char *wrong : {"Service2025", "short", "service2024"}) {
        tmux.answer("Please Input Password:", wrong);
        tmux.wait_for("Password Error!");
    }
    tmux.wait_for("== kmenu exit status 0");
    EXPECT_EQ(varda::sim::WdtCtl::written(), varda::test::kmenu_wdt_writes("2\n3\n2\n3\n"));
    EXPECT_THAT(read_file(varda::sim::kCommandLog), HasSubstr("reboot -f"));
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
