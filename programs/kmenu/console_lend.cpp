// The console lent to a download.  The SFTP script's ssh asks the engineer
// for a password, or about an unknown host key, on the console; a process
// group that is not the console's foreground group would be stopped as soon
// as it turned echo off or read an answer.  So while a download runs, its
// group holds the console, and kmenu takes it back, with its own settings,
// when the download ends or a signal ends kmenu.
#include "kmenu.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

volatile sig_atomic_t g_lent = 0;
termios g_settings{};  // kmenu's, before the download

// Makes `group` the console's foreground group.  SIGTTOU is ignored
// meanwhile: outside the foreground group it would stop the caller.  System
// calls only: it runs in a signal handler and between fork and exec.
void make_foreground(pid_t group)
{
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTTOU, &ignore, &old);
    tcsetpgrp(STDIN_FILENO, group);
    sigaction(SIGTTOU, &old, nullptr);
}

// The first bytes of a file, at most `n`; how many, -1 when it cannot be
// read.
ssize_t read_head(const char *path, void *buf, std::size_t n)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t got = read(fd, buf, n);
    close(fd);
    return got;
}

// The text of a small /proc file ("" when it cannot be read).
template <std::size_t N>
const char *proc_text(std::array<char, N> &buf, const char *path)
{
    const ssize_t n = read_head(path, buf.data(), buf.size() - 1);
    buf[n > 0 ? static_cast<std::size_t>(n) : 0] = '\0';
    return buf.data();
}

// The number of read(2) in the system call numbering of process `pid`:
// that of the machine its program was built for, which need not be kmenu's
// (a 32-bit program on a 64-bit kernel, or the other way round).
long read_call_of(pid_t pid)
{
    std::array<char, 64> path{};
    std::snprintf(path.data(), path.size(), "/proc/%d/exe", static_cast<int>(pid));
    Elf32_Ehdr head{};  // e_machine lies at the same place in both classes of ELF
    if (read_head(path.data(), &head, sizeof head) != static_cast<ssize_t>(sizeof head) ||
        std::memcmp(head.e_ident, ELFMAG, SELFMAG) != 0)
        return SYS_read;
    switch (head.e_machine) {
    case EM_X86_64: return 0;
    case EM_AARCH64: return 63;
    case EM_ARM:
    case EM_386: return 3;
    default: return SYS_read;
    }
}

// Whether process `pid` of `group` waits in a read of the console: of
// `console`, the device of kmenu's standard input, or of kmenu's
// controlling terminal, directly or through /dev/tty.  The two differ when
// kmenu's standard input is /dev/console and its terminal the serial port:
// a reader of /dev/tty then reads the serial port's number.
bool reads_console(pid_t pid, pid_t group, dev_t console)
{
    std::array<char, 64> path{};
    std::array<char, 512> text{};
    std::snprintf(path.data(), path.size(), "/proc/%d/stat", static_cast<int>(pid));
    // pid (name) state ppid pgrp session tty_nr ...; the name may hold anything.
    const char *after_name = std::strrchr(proc_text(text, path.data()), ')');
    int pgrp = 0;
    int session = 0;
    unsigned tty = 0;
    if (after_name == nullptr || std::sscanf(after_name + 1, " %*c %*d %d %d %u", &pgrp, &session, &tty) != 3 ||
        pgrp != group)
        return false;
    std::snprintf(path.data(), path.size(), "/proc/%d/syscall", static_cast<int>(pid));
    long call = -1;
    unsigned long fd = 0;
    if (std::sscanf(proc_text(text, path.data()), "%ld %lx", &call, &fd) != 2 ||
        call != read_call_of(pid))
        return false;
    std::snprintf(path.data(), path.size(), "/proc/%d/fd/%lu", static_cast<int>(pid), fd);
    struct stat file {};
    if (stat(path.data(), &file) != 0 || !S_ISCHR(file.st_mode))
        return false;
    // The terminal it reads; the controlling terminal's number (for
    // /dev/tty) is encoded as a device's.
    const dev_t terminal = file.st_rdev == makedev(5, 0) ? static_cast<dev_t>(tty) : file.st_rdev;
    // A process of kmenu's session has kmenu's controlling terminal, so its
    // number is kmenu's (kmenu's own /proc/self/stat is not asked: an
    // emulator makes that file up).
    const bool kmenus_terminal = tty != 0 && session == getsid(0) && terminal == static_cast<dev_t>(tty);
    return terminal == console || kmenus_terminal;
}

}  // namespace

extern "C" {

bool kmenu_console_lend_begin(void)
{
    return isatty(STDIN_FILENO) != 0 && tcgetpgrp(STDIN_FILENO) == getpgrp() &&
           tcgetattr(STDIN_FILENO, &g_settings) == 0;
}

void kmenu_console_lend_to(pid_t group)
{
    make_foreground(group);
    g_lent = 1;
}

void kmenu_console_take_back(void)
{
    if (g_lent == 0)
        return;
    make_foreground(getpgrp());
    g_lent = 0;
}

void kmenu_console_lend_end(void)
{
    if (g_lent == 0)
        return;
    kmenu_console_take_back();
    tcsetattr(STDIN_FILENO, TCSANOW, &g_settings);
}

bool kmenu_console_awaited_by(pid_t group)
{
    struct stat console {};
    if (g_lent == 0 || fstat(STDIN_FILENO, &console) != 0)
        return false;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return false;
    bool waits = false;
    while (const dirent *entry = readdir(proc)) {
        if (std::strspn(entry->d_name, "0123456789") != std::strlen(entry->d_name))
            continue;
        if (reads_console(static_cast<pid_t>(std::atoi(entry->d_name)), group, console.st_rdev)) {
            waits = true;
            break;
        }
    }
    closedir(proc);
    return waits;
}

}  // extern "C"
