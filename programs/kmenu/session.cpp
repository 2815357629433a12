// kmenu's hold on the console and its way out.  From the key window to its
// end kmenu owns the serial console: the line discipline's signal keys are
// off, so that Ctrl-C, Ctrl-\ and Ctrl-Z reach the questions as keys and
// never end the program halfway, the watchdog left parked and the cards
// mounted.  A SIGTERM, SIGHUP, SIGINT or SIGQUIT from outside still ends
// it, through the tear-down that leaving the menu runs, and the console gets
// its settings back on every way out.
#include "kmenu.h"

#include <varda/exec.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

termios g_found{};  // the console's settings as kmenu found them
volatile sig_atomic_t g_console = 0;
volatile sig_atomic_t g_parked = 0;
volatile sig_atomic_t g_cards = 0;
volatile sig_atomic_t g_transfer = 0;  // process group of a running download

constexpr cc_t kCtrlC = 0x03;

// The signals that end kmenu through its tear-down.
constexpr int kLeavingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

sigset_t leaving_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kLeavingSignals)
        sigaddset(&set, sig);
    return set;
}

void give_console_back()
{
    if (g_console != 0)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_found);
}

// Starts argv[0] (found on PATH) and waits for it.  Both run in the signal
// handler, so they make system calls only: no allocation, no lock that the
// interrupted code may hold.  Every caller holds the leaving signals back.
int spawn_and_wait(char *const argv[])
{
    const pid_t pid = fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        kmenu_child_signals_default(&none);
        execvp(argv[0], argv);
        _exit(DC_EXEC_NOT_FOUND);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A command line run as the command runner runs it: its words split on
// blanks, no shell.
int run_from_handler(const char *line)
{
    static char words[DC_EXEC_CMD_MAX + 1];
    static char *argv[DC_EXEC_ARGV_MAX + 1];
    std::size_t len = 0;
    for (; line[len] != '\0' && len < DC_EXEC_CMD_MAX; ++len)
        words[len] = line[len] == ' ' ? '\0' : line[len];
    words[len] = '\0';
    std::size_t n = 0;
    for (std::size_t i = 0; i < len && n < DC_EXEC_ARGV_MAX; ++i)
        if (words[i] != '\0' && (i == 0 || words[i - 1] == '\0'))
            argv[n++] = &words[i];
    argv[n] = nullptr;
    return n == 0 ? 0 : spawn_and_wait(argv);
}

// A watchdog control line, run as the menu's own writes run it: through a
// shell.
int watchdog_write(const char *line)
{
    static char sh[] = "/bin/sh";
    static char c[] = "-c";
    char *const argv[] = {sh, c, const_cast<char *>(line), nullptr};
    return spawn_and_wait(argv);
}

[[noreturn]] void leave_on_signal(int)
{
    // A download runs in a group of its own, which no terminal signal
    // reaches: it must not go on writing after kmenu.
    if (g_transfer > 0)
        kill(-static_cast<pid_t>(g_transfer), SIGKILL);
    kmenu_console_take_back();  // the download may hold the console
    if (g_parked != 0)
        watchdog_write("echo 3 > /proc/bsp/wdtctl");
    if (g_cards != 0)
        kmenu_cards_release_with(run_from_handler);
    give_console_back();
    _exit(0);
}

}  // namespace

extern "C" {

bool kmenu_console_take(termios *owned)
{
    if (tcgetattr(STDIN_FILENO, &g_found) != 0)
        return false;
    *owned = g_found;
    owned->c_lflag &= ~static_cast<tcflag_t>(ISIG);
    // Ctrl-C also ends a line as it is typed, so that a line question takes
    // it at once instead of after Enter.
    owned->c_cc[VEOL] = kCtrlC;
    tcsetattr(STDIN_FILENO, TCSANOW, owned);
    g_console = 1;
    std::atexit(give_console_back);
    struct sigaction leave {};
    leave.sa_handler = leave_on_signal;
    leave.sa_mask = leaving_signals();
    for (const int sig : kLeavingSignals)
        sigaction(sig, &leave, nullptr);
    return true;
}

int kmenu_console_key(void)
{
    unsigned char c = 0;
    ssize_t n = 0;
    while ((n = read(STDIN_FILENO, &c, 1)) < 0 && errno == EINTR) {
    }
    return n == 1 ? c : EOF;
}

void kmenu_watchdog_park(void)
{
    if (wdtctl_is_exist() != 0)
        return;
    // Not through the C library's system, which drops a SIGINT or SIGQUIT
    // held back meanwhile: a signal that came waits until the "2" is
    // written, and then ends kmenu.
    const sigset_t leave = leaving_signals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &leave, &before);
    g_parked = 1;
    if (watchdog_write("echo 2 > /proc/bsp/wdtctl") != 0)
        std::printf("echo error");
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void kmenu_cards_held(bool held) { g_cards = held ? 1 : 0; }

void kmenu_transfer_running(pid_t group) { g_transfer = group; }

void kmenu_leaving(void)
{
    const sigset_t leave = leaving_signals();
    sigprocmask(SIG_BLOCK, &leave, nullptr);
}

void kmenu_child_signals_default(const sigset_t *mask)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (const int sig : kLeavingSignals)
        sigaction(sig, &dfl, nullptr);
    sigprocmask(SIG_SETMASK, mask, nullptr);
}

}  // extern "C"
