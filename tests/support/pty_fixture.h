// A pseudo-terminal for console tests: the test types into the master and
// reads what a program wrote on the slave.  The slave starts in canonical
// mode (line editing as a serial console has it) without echo, without
// signal characters (Ctrl-C arrives as the byte 0x03) and without output
// processing, so that what the test reads is byte for byte what was written.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "lone_child.h"

namespace varda::test {

class Pty {
public:
    Pty()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            return;
        }
        slave_ = ptsname(master_);
        // Held open so that the line lives as long as the fixture.
        hold_ = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        if (hold_ < 0 || tcgetattr(hold_, &t) != 0) {
            ADD_FAILURE() << "cannot open " << slave_;
            return;
        }
        t.c_lflag |= ICANON;
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
        EXPECT_EQ(tcsetattr(hold_, TCSANOW, &t), 0);
    }
    ~Pty()
    {
        if (hold_ >= 0)
            close(hold_);
        if (master_ >= 0)
            close(master_);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    int master() const { return master_; }
    // A child keeps only the slave it opens itself: with the test's ends
    // of the line open in it, the line could never go away.
    void close_in_child() const
    {
        close(master_);
        close(hold_);
    }
    const std::string &slave() const { return slave_; }
    // The slave's current settings.
    termios settings() const
    {
        termios t{};
        tcgetattr(hold_, &t);
        return t;
    }

    // Ctrl-C, Ctrl-\ and Ctrl-Z raise signals, as a serial console's line
    // discipline has it unless its owner says otherwise.
    void enable_signal_keys() const
    {
        termios t = settings();
        t.c_lflag |= ISIG;
        EXPECT_EQ(tcsetattr(hold_, TCSANOW, &t), 0);
    }

    // Waits until the program reads keys one at a time (canonical mode off);
    // keys typed before would wait for a line end.
    void await_raw(int timeout_ms = 10000) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while ((settings().c_lflag & ICANON) != 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the terminal stayed in canonical mode";
                return;
            }
            poll(nullptr, 0, 5);
        }
    }

    // Types text on the terminal's keyboard.
    void type(std::string_view text) const
    {
        while (!text.empty()) {
            const ssize_t n = write(master_, text.data(), text.size());
            if (n < 0 && errno == EINTR)
                continue;
            ASSERT_GT(n, 0) << "typing failed: " << std::strerror(errno);
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Reads the terminal's output until `needle` shows after the point the
    // last wait ended at; returns the output from that point up to and
    // including the needle ("" with a test failure when it never shows).
    std::string wait_for(std::string_view needle, int timeout_ms = 20000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const std::size_t at = seen_.find(needle, cursor_);
            if (at != std::string::npos) {
                std::string part = seen_.substr(cursor_, at + needle.size() - cursor_);
                cursor_ = at + needle.size();
                return part;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) {
                ADD_FAILURE() << "no \"" << needle << "\" on the terminal; after the last match it showed:\n"
                              << seen_.substr(cursor_);
                return {};
            }
        }
    }

    // The terminal goes away, as a serial line whose cable is pulled.
    void hang_up()
    {
        if (hold_ >= 0)
            close(hold_);
        if (master_ >= 0)
            close(master_);
        hold_ = master_ = -1;
    }

    // Everything the terminal showed so far.
    const std::string &shown() const { return seen_; }

private:
    // False on time-out or when no writer is left.
    bool read_some(int timeout_ms)
    {
        pollfd p{master_, POLLIN, 0};
        const int r = poll(&p, 1, timeout_ms);
        if (r <= 0)
            return false;
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0)
            return false;
        seen_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1;
    int hold_ = -1;
    std::string slave_;
    std::string seen_;
    std::size_t cursor_ = 0;
};

// Runs body() in a child process and _exits with its result.  With a pty,
// the child gets a session of its own whose controlling terminal is the
// pty's slave, on its standard input, output and error.
template <class Body>
pid_t spawn_child(const Pty *tty, Body body)
{
    const pid_t pid = fork_alone();
    if (pid != 0)
        return pid;
    if (tty != nullptr) {
        tty->close_in_child();
        setsid();
        const int fd = open(tty->slave().c_str(), O_RDWR);
        if (fd < 0)
            _exit(120);
        ioctl(fd, TIOCSCTTY, 0);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        if (fd > 2)
            close(fd);
    }
    const int rc = body();
    std::fflush(stdout);
    _exit(rc);
}

}  // namespace varda::test
