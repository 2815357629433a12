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
#include <sys/wait.h>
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

}  // namespace

int main()
{
    if (std::getenv("VARDA_SANDBOX") == nullptr) {
        std::fprintf(stderr, "varda-run: run me inside the sandbox (outside/sandbox)\n");
        return 2;
    }
    bring_up_board();
    if (!isatty(STDIN_FILENO) || !varda::test::bind_kmenu_console("/proc/self/fd/0")) {
        std::fprintf(stderr, "varda-run: kmenu needs a terminal\n");
        return 2;
    }
    print_keys();

    const pid_t pid = ::fork();
    if (pid == 0)
        varda::test::exec_on_board(VARDASIM_LIB, varda::test::kKmenuBoardFile, KMENU_EXE,
                                   {"0", "0x20A0000", "0"});
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return 1;

    std::printf("\n== commands kmenu ran on the board\n%s", read_text(varda::sim::kCommandLog).c_str());
    std::printf("== watchdog control writes\n%s", varda::sim::WdtCtl::written().c_str());
    std::printf("== boot environment after the run\n");
    for (const char *name : {"next_bootfile", "initrd_passwd_changed", "clear_config_status"})
        std::printf("%s=%s\n", name, dranta_sim::saved_env(name).value_or("").c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("== kmenu exit status %d\n", code);
    return code;
}
