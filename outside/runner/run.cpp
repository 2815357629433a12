// Starts kmenu on the simulated board in this terminal, as the board's boot
// scripts start it on the serial console: flash with the menu password
// area, main and backup NAND cards, the watchdog control entry, Ethernet
// port eth0, and a sample package on a stand-in server.  Afterwards prints
// what kmenu asked of the board: commands, watchdog writes, boot
// environment.
//
// Runs inside the sandbox (outside/sandbox); everything it writes is there.
#include <dranta_sim.h>
#include <kmenu_board.h>
#include <program_run.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <varda_sim/wdtctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr const char *kPackage = "sample.spk";

std::string read_text(const char *path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void bring_up_board()
{
    varda::test::write_kmenu_board({});
    varda::test::write_kmenu_package(std::string(varda::test::kKmenuServerDir) + "/" + kPackage);
    dranta_sim::set_cmdline("console=ttyS0,115200 serverip=192.168.1.1 ipaddr=192.168.1.2 "
                            "netmask=255.255.255.0 gateway=192.168.1.254");
    dranta_sim::set_saved_env("next_bootfile", "/opt/zedi8/home/old.spk");
    dranta_sim::restart();
    // The board's Ethernet port, its far end standing for the network.
    std::system("ip link add eth0 type veth peer name lan0 && ip link set eth0 up && ip link set lan0 up");
}

void print_keys()
{
    std::printf(
        "== kmenu on the simulated board (console: this terminal)\n"
        "   Within one second of the banner press Ctrl+B to open the Kernel Menu\n"
        "   (Ctrl+R asks for the factory-reset phrase instead).\n"
        "   The password flash is fresh: type a new password twice (8 or more\n"
        "   characters of two kinds, e.g. Service2024), then y and Enter.\n"
        "   In the menu type a key and Enter: 0 card list, 1 ethernet page, 7 boot\n"
        "   settings, U one page up (U at the top, then y, leaves kmenu).\n"
        "   On the ethernet page: 1 Set Eth Config (server ip 192.168.1.1, target ip\n"
        "   192.168.1.2, net mask 255.255.255.0, file name %s, any user name\n"
        "   and password), then 2 DownLoad Package.\n"
        "== press Enter to power on ",
        kPackage);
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

// kmenu's standard streams and controlling terminal are the serial line,
// as on the board.
[[noreturn]] void start_kmenu(const SerialLine &line)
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
    varda::test::exec_on_board(VARDASIM_LIB, varda::test::kKmenuBoardFile, KMENU_EXE, {"0", "0x20A0000", "0"});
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
    print_keys();

    const pid_t pid = ::fork();
    if (pid == 0)
        start_kmenu(line);
    if (pid < 0)
        return 1;
    const int status = relay_until_exit(line, pid);

    std::printf("\n== commands kmenu ran on the board\n%s", read_text(varda::sim::kCommandLog).c_str());
    std::printf("== watchdog control writes\n%s", varda::sim::WdtCtl::written().c_str());
    std::printf("== boot environment after the run\n");
    for (const char *name : {"next_bootfile", "initrd_passwd_changed", "clear_config_status"})
        std::printf("%s=%s\n", name, dranta_sim::saved_env(name).value_or("").c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("== kmenu exit status %d\n", code);
    return code;
}
