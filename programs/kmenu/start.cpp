// kmenu's main flow: the Ctrl+B / Ctrl+R window, the watchdog writes, the
// password gate, the cards around the menu, and the root page's hooks.
#include "kmenu.h"

#include <varda/diag_cmds.h>
#include <varda/soc.h>

#include <termios.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// Ctrl+B is the key that opens the menu and Ctrl+R is the key that starts recovery. The window
// reads at most 30 keys, and each read waits up to one second. Because of this, a stream of other
// keys also closes the window after 30 of them.
constexpr int kCtrlB = 0x02;
constexpr int kCtrlR = 0x12;
constexpr int kWaitReads = 30;
// In kModeNoMenu, Ctrl+B closes the window without opening the menu. In kModeNoWait, the window is
// skipped and kmenu goes straight to the password gate.
constexpr uint32_t kModeNoMenu = 1;
constexpr uint32_t kModeNoWait = 7;

struct ModelKey {
    uint32_t passwd_addr;
    uint32_t key;
};
// Boards are identified by their password address. A match sets g_dc_cpu and configures the CPU
// with that key. An address that is not in the table leaves both of them untouched.
constexpr ModelKey kModelKeys[] = {{0x20A0000, 5210}, {0x180000, 2356}, {0x360000, 5105}, {0x960000, 5103}};

// The command goes through the C library's system only when the watchdog control file exists. A
// nonzero status prints a note and is otherwise ignored.
void wdtctl_write(const char *cmd)
{
    if (wdtctl_is_exist() == 0 && std::system(cmd) != 0)
        std::printf("echo error");
}

// Holds the settings that kmenu_console_take returned, with the signal keys already off. restore
// therefore goes back to those settings, not to the ones found at start.
class Terminal {
public:
    bool save() { return kmenu_console_take(&saved_); }
    // Keys one at a time, no echo, a read giving up after one second.
    void key_window()
    {
        termios t = saved_;
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        t.c_iflag &= INLCR | ICRNL;
        // With VMIN 0 and VTIME 10, a read returns nothing after one second without a key, and
        // kmenu_console_key then gives EOF.
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 10;
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    void restore() { tcsetattr(STDIN_FILENO, TCSANOW, &saved_); }

private:
    termios saved_{};
};

}  // namespace

extern "C" {

// Probes /dev/mtd0 and upward until a name does not resolve. For example, if mtd0 to mtd3 exist,
// *count becomes 4 and the function returns 0. If all 64 names resolve, it returns 1 and *count is
// left untouched.
int menu_mtd_num_get(uint32_t *count)
{
    for (uint32_t n = 0; n < 64; ++n) {
        std::array<char, 32> path{};
        const int rc = std::snprintf(path.data(), path.size(), "/dev/mtd%u", n);
        if (rc < 0 || static_cast<std::size_t>(rc) >= path.size()) {
            std::printf("format str: /dev/mtd%d failure, ret: %d\n", static_cast<int>(n), rc);
            return 1;
        }
        std::array<char, PATH_MAX + 1> real{};
        if (realpath(path.data(), real.data()) == nullptr) {
            *count = n;
            return 0;
        }
    }
    return 1;
}

int wdtctl_is_exist(void)
{
    std::array<char, PATH_MAX + 1> real{};
    return realpath(kWdtCtl, real.data()) != nullptr ? 0 : -1;
}

void kernel_menu_on_enter(diag_menu_page *) { diag_config_prompt("Enter your choice: ", 19); }

void kernel_menu_on_exit(diag_menu_page *)
{
    // The leaving signals are blocked first, so the handler's tear-down cannot run alongside this
    // one. The watchdog is written only for card types inside the range.
    kmenu_leaving();
    const uint32_t type = g_menu_info.type;
    if (type >= kCardMainBackup && type <= kCardSingleSata)
        wdtctl_write("echo 3 > /proc/bsp/wdtctl");
}

int kmenu_main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    // Two to four arguments must follow the program name. A missing or zero password address ends
    // kmenu before the console is touched; strtoul also gives 0 for text that is not a number.
    const bool argc_ok = argc >= 3 && argc <= 5;
    const uint32_t passwd_addr = argc_ok ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)) : 0;
    if (!argc_ok || passwd_addr == 0) {
        std::printf("\npasswdaddr 1s NULL !!!");
        return 0;
    }
    const uint32_t mode = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0));
    int32_t eth = -1;
    // The service account is taken on only when an eth argument is given, so with three arguments
    // kmenu stays root. An eth above 2 is reported but is still stored later.
    if (argc >= 4) {
        eth = static_cast<int32_t>(std::strtol(argv[3], nullptr, 0));
        if (eth > 2)
            std::printf("\neth_num %d is invalid.\n", eth);
        sdk_set_nonroot_usr_with_cap(kServiceAccount, kServiceCaps, kServiceCaps, kServiceCaps, kServiceCaps);
    } else {
        std::printf("\neth_num %d is invalid.\n", eth);
    }
    passwdaddr_set(passwd_addr);
    // A spare place for the record only where the board gives one.
    kmenu_passwd_spare_set(argc == 5 ? static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0)) : 0);

    std::printf("\nPress Ctrl+R to enter the Recovery mode and restore factory configurations.");
    if (mode != kModeNoMenu)
        std::printf("\nPress CTRL+B to enter Kernel Menu..1s\n");

    Terminal term;
    if (!term.save())
        return 0;
    term.key_window();
    if (mode != kModeNoWait) {
        bool enter = false;
        for (int i = 0; i < kWaitReads && !enter; ++i) {
            // A second without a key ends the window.
            const int c = kmenu_console_key();
            if (c == EOF)
                break;
            // Ctrl+R clears the configuration through the bootloader and leaves at once, in every
            // mode.
            if (c == kCtrlR) {
                bootload_set_clear_conf_lwd(passwd_addr);
                term.restore();
                return 0;
            }
            if (c == kCtrlB) {
                if (mode == kModeNoMenu) {
                    term.restore();
                    return 0;
                }
                enter = true;
            }
        }
        // If no Ctrl+B came before the window closed, kmenu exits with 0. The watchdog is never
        // parked on this path.
        if (!enter) {
            term.restore();
            return 0;
        }
    }
    term.restore();
    kmenu_watchdog_park();

    // A failed password blocks the leaving signals, writes the watchdog back and reboots. The
    // cards are never mounted on this path.
    if (kmenu_password_gate() != 0) {
        kmenu_leaving();
        wdtctl_write("echo 3 > /proc/bsp/wdtctl");
        menu_direct_reboot();
        return 0;
    }
    term.restore();
    kmenu_card_layout_detect();
    g_menu_info.eth_index = eth;
    // The flag is set before mounting, so a leaving signal that arrives during the mount also runs
    // the release.
    kmenu_cards_held(true);
    kmenu_cards_mount();

    for (const ModelKey &m : kModelKeys)
        if (m.passwd_addr == passwd_addr) {
            g_dc_cpu = m.key;
            dc_cpu_config(m.key);
        }
    diag_config_io("/dev/ttyS0", 13);
    menu_entry(&g_kernel_menu);
    // The signals are blocked before the release, so the handler cannot release the cards a second
    // time.
    kmenu_leaving();
    kmenu_cards_release();
    return 0;
}

}  // extern "C"
