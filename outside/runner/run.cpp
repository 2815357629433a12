// Starts kmenu on the simulated board in this terminal, as the board's boot
// scripts start it on the serial console: flash with the menu password
// area and its spare place, main and backup NAND cards, the watchdog control entry, Ethernet
// port eth0, and a sample package on a stand-in server.  The session ends
// when kmenu does, or when it asks for a reboot (the board then restarts at
// once, so kmenu goes no further).  Afterwards prints what kmenu asked of
// the board: commands, watchdog writes, boot environment.
//
// Runs inside the sandbox (outside/sandbox); everything it writes is there.
#include <dranta_sim.h>
#include <kmenu_board.h>
#include <program_run.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <varda_sim/wdtctl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

constexpr const char *kPackage = "sample.spk";
// Every command kmenu starts, in order (exec_log.c).
constexpr const char *kExecLog = "/run/varda/kmenu-exec.log";
// Ahead of the sandbox's stand-ins on kmenu's PATH.
constexpr const char *kBoardBin = "/run/varda/board-bin";

std::string read_text(const char *path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The board's logs grow over every session of one sandbox; a session
// reports what was added while it ran.
struct LogMark {
    const char *path;
    std::size_t start = read_text(path).size();
    std::string added() const
    {
        const std::string text = read_text(path);
        return text.substr(std::min(start, text.size()));
    }
};

// The board restarts at once on reboot: the stand-in records the call as
// the sandbox's does, then ends the program that asked (its parent), which
// on the board would not run another instruction.
void install_reboot()
{
    ::mkdir(kBoardBin, 0755);
    const std::string path = std::string(kBoardBin) + "/reboot";
    std::ofstream(path) << "#!/bin/sh\n"
                           "printf '%s\\n' \"reboot${*:+ $*}\" >> " << varda::sim::kCommandLog << "\n"
                           "kill -KILL $PPID\n";
    ::chmod(path.c_str(), 0755);
}

bool asked_for_reboot(const std::string &commands)
{
    std::istringstream lines(commands);
    for (std::string line; std::getline(lines, line);)
        if (line == "reboot" || line.starts_with("reboot "))
            return true;
    return false;
}

void bring_up_board()
{
    varda::test::write_kmenu_board({});
    varda::test::write_kmenu_package(std::string(varda::test::kKmenuServerDir) + "/" + kPackage);
    dranta_sim::set_cmdline("console=ttyS0,115200 serverip=192.168.1.1 ipaddr=192.168.1.2 "
                            "netmask=255.255.255.0 gateway=192.168.1.254");
    dranta_sim::set_saved_env("next_bootfile", "/opt/zedi8/home/old.spk");
    dranta_sim::restart();
    // The board's Ethernet port, its far end standing for the network.  A
    // second session in one sandbox finds it there.
    std::system("ip link show eth0 >/dev/null 2>&1 || "
                "{ ip link add eth0 type veth peer name lan0 && ip link set eth0 up && ip link set lan0 up; }");
    install_reboot();
    std::ofstream(kExecLog, std::ios::trunc).close();
}

void print_keys()
{
    std::printf(
        "== kmenu on the simulated board (console: this terminal)\n"
        "   Within one second of the banner press Ctrl+B to open the Kernel Menu\n"
        "   (Ctrl+R asks for the factory-reset phrase instead).\n"
        "   The password flash is fresh: type a new password and Enter, the same\n"
        "   again and Enter (8 or more characters of two kinds, e.g. Service2024),\n"
        "   then y and Enter.\n"
        "   In the menu type a key and Enter: 0 card list, 1 ethernet page, 7 boot\n"
        "   settings, 8 reboot (ends the session), U one page up.\n"
        "   On the ethernet page, 1 and Enter (Set Eth Config) asks eight rows;\n"
        "   type each answer and Enter:\n"
        "     server ip      192.168.1.1\n"
        "     target ip      192.168.1.2\n"
        "     gateway ip     nothing, just Enter\n"
        "     net mask       255.255.255.0\n"
        "     file name      %s\n"
        "     user name      any, e.g. ftpuser\n"
        "     user password  any, e.g. secret (shown as *)\n"
        "     ftp or sftp    nothing, just Enter (ftp)\n"
        "   then 2 and Enter (DownLoad Package) fetches %s onto /cfcard1.\n"
        "   To leave: U and Enter back to the top page, U and Enter there, then\n"
        "   y and Enter.\n"
        "== press Enter to power on ",
        kPackage, kPackage);
    std::fflush(stdout);
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
}

// The user's terminal lives on the machine's own pty file system, which the
// sandbox cannot see, so it cannot be bound over /dev/ttyS0 itself.  A pty
// of the sandbox stands for the serial line, and this process carries the
// bytes between it and the user's terminal, which is raw meanwhile.
struct SerialLine {
    int master = -1;
    std::string slave;
};

bool open_serial_line(SerialLine &line)
{
    line.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.master < 0 || ::grantpt(line.master) != 0 || ::unlockpt(line.master) != 0)
        return false;
    const char *name = ::ptsname(line.master);
    if (name == nullptr)
        return false;
    line.slave = name;
    winsize size{};
    if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0)
        ::ioctl(line.master, TIOCSWINSZ, &size);
    return varda::test::bind_kmenu_console(line.slave);
}

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%#x", value);
    return text;
}

// kmenu on the board, with the board's commands first on its path.
varda::test::Command kmenu_command()
{
    const char *path = std::getenv("PATH");
    return varda::test::board_command(
        std::string(VARDASIM_LIB) + ":" + EXEC_LOG_LIB, varda::test::kKmenuBoardFile, KMENU_EXE,
        {"0", hex(varda::test::kKmenuPasswdAddr), "0", hex(varda::test::kKmenuPasswdSpare)},
        {{"VARDA_EXEC_LOG", kExecLog},
         {"PATH", std::string(kBoardBin) + ":" + (path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin")}});
}

// kmenu's standard streams and controlling terminal are the serial line,
// as on the board.  In the child: system calls only.
[[noreturn]] void start_kmenu(const SerialLine &line, const varda::test::Command &kmenu)
{
    ::setsid();
    const int fd = ::open(line.slave.c_str(), O_RDWR);
    if (fd < 0)
        ::_exit(127);
    ::ioctl(fd, TIOCSCTTY, 0);
    for (int std_fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        ::dup2(fd, std_fd);
    if (fd > STDERR_FILENO)
        ::close(fd);
    kmenu.exec();
}

bool copy_once(int from, int to)
{
    char buf[4096];
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n <= 0)
        return false;
    for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
        if (w <= 0)
            return false;
        done += w;
    }
    return true;
}

// Relays until kmenu has ended and its last output is shown.
int relay_until_exit(const SerialLine &line, pid_t pid)
{
    termios saved{};
    const bool raw = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (raw) {
        termios t = saved;
        ::cfmakeraw(&t);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    int status = 0;
    bool ended = false;
    while (!ended) {
        pollfd fds[2] = {{line.master, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, 100) > 0) {
            if (fds[0].revents & POLLIN)
                copy_once(line.master, STDOUT_FILENO);
            if (fds[1].revents & POLLIN)
                copy_once(STDIN_FILENO, line.master);
        }
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    // What kmenu wrote just before it ended.
    for (pollfd fd{line.master, POLLIN, 0}; ::poll(&fd, 1, 50) > 0 && copy_once(line.master, STDOUT_FILENO);) {
    }
    if (raw)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return status;
}

// The boot environment as kmenu left it (the working set), each value
// marked with what the next start reads (the saved set).
void print_boot_env()
{
    const auto working = dranta_sim::env_vars();
    const auto saved = dranta_sim::saved_env_vars();
    std::set<std::string> names;
    for (const auto *vars : {&working, &saved})
        for (const auto &[name, value] : *vars)
            names.insert(name);
    std::printf("== boot environment as kmenu left it (saved: what the next start reads)\n");
    for (const std::string &name : names) {
        const auto w = working.find(name);
        const auto v = saved.find(name);
        const std::string shown = w == working.end() ? name + " unset" : name + "=" + w->second;
        std::string mark;
        if (w != working.end() && v != saved.end() && w->second == v->second)
            mark = "saved";
        else
            mark = "not saved (saved: " + (v == saved.end() ? std::string("unset") : name + "=" + v->second) + ")";
        std::printf("%-40s  %s\n", shown.c_str(), mark.c_str());
    }
}

}  // namespace

int main()
{
    if (std::getenv("VARDA_SANDBOX") == nullptr) {
        std::fprintf(stderr, "varda-run: run me inside the sandbox (outside/sandbox)\n");
        return 2;
    }
    bring_up_board();
    SerialLine line;
    if (!isatty(STDIN_FILENO) || !open_serial_line(line)) {
        std::fprintf(stderr, "varda-run: kmenu needs a terminal\n");
        return 2;
    }
    const LogMark board_commands{varda::sim::kCommandLog};
    const LogMark wdt_writes{varda::sim::kWdtCtlLog};
    print_keys();

    const varda::test::Command kmenu = kmenu_command();
    const pid_t pid = ::fork();
    if (pid == 0)
        start_kmenu(line, kmenu);
    if (pid < 0)
        return 1;
    const int status = relay_until_exit(line, pid);
    const bool rebooted = asked_for_reboot(board_commands.added());

    if (rebooted)
        std::printf("\n== the board reboots");
    std::printf("\n== commands kmenu ran on the board\n%s", read_text(kExecLog).c_str());
    std::printf("== watchdog control writes\n%s", wdt_writes.added().c_str());
    print_boot_env();
    if (rebooted) {
        std::printf("== kmenu stopped by the reboot\n");
        return 0;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("== kmenu exit status %d\n", code);
    return code;
}
