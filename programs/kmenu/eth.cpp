// The ethernet page: network and server settings, the package download by
// FTP (ftpget) or SFTP (/etc/menu_download.sh) onto card 1, its signature
// check, and the installation that makes it the next boot package and ends
// kmenu so that the boot goes on.
#include "kmenu.h"

#include "../../lib/platform/shared_names.h"
#include "../../lib/platform/raii.h"

#include <varda/diag_cmds.h>
#include <varda/exec.h>

#include <arpa/inet.h>
#include <brakset.h>
#include <dranta.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" {
net_param_string g_net_param_string[9] = {
    {"serverip", "server ip", eth_param_check_ip, ""},
    {"ipaddr", "target ip", eth_param_check_ip, ""},
    {"gatewayip", "gateway ip", eth_param_check_ip, ""},
    {"netmask", "net mask", eth_param_check_ip, ""},
    {"filename", "file name", eth_param_check_file, ""},
    {"username", "user name", eth_param_check_user, ""},
    {"userpasswd", "user password", eth_param_check_passwd, ""},
    {"ftporsftp", "ftp or sftp", eth_param_check_proto, "ftp"},
    {nullptr, nullptr, nullptr, ""},
};
}

namespace {

enum Row { kServer, kTarget, kGateway, kMask, kFile, kUser, kPasswd, kProto };

constexpr uint32_t kCmdSize = 250;
constexpr uint32_t kDownloadTries = 5;
// About a minute without a byte from the server ends a transfer.
constexpr useconds_t kCheckRestUs = 1000000 - kTransferEndWaitMs * 1000;

const char *value(Row r) { return g_net_param_string[r].value; }
bool is_set(Row r) { return value(r)[0] != '\0'; }
bool sftp() { return std::strcmp(value(kProto), "sftp") == 0; }
const char *outcome(bool ok) { return ok ? "Success" : "Fail"; }
const char *card1() { return menu_cfcard_path_get(0); }

void wipe(void *p, std::size_t n) { memset_s(p, n, 0, n); }

// Result of the last SFTP transfer: 0, the script's non-zero exit status,
// or 128 + the signal that ended it.
int g_sftp_status = 0;

bool invalid_input()
{
    std::printf("\r\nInput string is invalid\r\n");
    return false;
}

bool every_char(const char *v, bool (*ok)(unsigned char))
{
    for (const char *p = v; *p != '\0'; ++p)
        if (!ok(static_cast<unsigned char>(*p)))
            return invalid_input();
    return true;
}

// The package's base name in `name` (a copy of the file name value), or
// null after `refused` was printed.
char *base_of_file_value(std::array<char, kNetValueSize> &name, const char *refused)
{
    if (strncpy_s(name.data(), name.size(), value(kFile), name.size() - 1) != 0) {
        std::printf("memcpy_s fail\r\n");
        return nullptr;
    }
    path_correct(name.data());
    char *base = package_name_get(name.data());
    if (base == nullptr)
        std::printf("%s", refused);
    return base;
}

// The exit status of a finished child, or 128 + the signal that ended it.
int ended_with(int wait_status)
{
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Waits for the transfer run by process group `pid` into `target`; its
// status.  One that shows no progress (the file neither appears nor grows,
// and it waits for no answer of the engineer) for kTransferStallChecks
// checks in a row is ended, the whole group killed: a server that accepted
// the connection and then went quiet would otherwise hold the menu, and the
// parked watchdog, for ever.  kmenu has the console back afterwards.
int watch_transfer(pid_t pid, const std::string &target)
{
    // The C library's wrapper lacks C linkage in some builds: the call itself.
    // -1 where there are none: poll then only waits.
    const int end_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    off_t last = -1;
    int status = 0;
    for (int quiet = 0;;) {
        pollfd end{end_fd, POLLIN, 0};
        poll(&end, 1, kTransferEndWaitMs);
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            status = 127 << 8;
            break;
        }
        struct stat st {};
        const off_t size = stat(target.c_str(), &st) == 0 ? st.st_size : -1;
        quiet = size != last || kmenu_console_awaited_by(pid) ? 0 : quiet + 1;
        last = size;
        if (quiet >= kTransferStallChecks) {
            kill(-pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        usleep(kCheckRestUs);
    }
    kmenu_transfer_running(0);
    kmenu_console_lend_end();
    if (end_fd >= 0)
        close(end_fd);
    return ended_with(status);
}

// Runs `child` (which execs the transfer) in a child process of a process
// group of its own, so that a stalled transfer can be ended whole, which
// holds the console meanwhile; the child's pid, or -1.
template <class Child>
pid_t start_transfer(Child child)
{
    std::fflush(stdout);
    // No signal before the tear-down knows the group and the console's
    // holder.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);
    const bool lend = kmenu_console_lend_begin();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (lend)
            kmenu_console_lend_to(getpid());
        kmenu_child_signals_default(&before);
        closefrom(STDERR_FILENO + 1);  // the flash and console descriptors stay ours
        child();
        _exit(127);
    }
    if (pid > 0) {
        setpgid(pid, pid);
        if (lend)
            kmenu_console_lend_to(pid);
        kmenu_transfer_running(pid);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return pid;
}

// Runs the FTP line as the command runner would (its words split on
// blanks, the program found on PATH), watched for a stall.
int run_ftp(char *cmd, const char *base)
{
    std::array<char *, DC_EXEC_ARGV_MAX + 1> argv{};
    std::size_t n = 0;
    char *save = nullptr;
    for (char *word = strtok_r(cmd, " ", &save); word != nullptr && n < DC_EXEC_ARGV_MAX;
         word = strtok_r(nullptr, " ", &save))
        argv[n++] = word;
    const pid_t pid = start_transfer([&] { execvp(argv[0], argv.data()); });
    if (pid < 0)
        return -1;
    return watch_transfer(pid, std::string("/tmp/") + base);
}

// The transfer (ftpget, the SFTP script) and the later checks name the
// download target in /tmp by its path, so it cannot be written through a
// descriptor of ours.  Instead a new empty file of ours is put in place
// there first with one rename (anything planted there moved aside), which
// nobody else can move or replace in the sticky /tmp, and the transfer
// writes into it.
bool place_target(const char *base)
{
    const varda::shared_names::Name &target = varda::shared_names::kKmenuDownload;
    varda::SharedDir dir;
    const varda::Fd fd(dir.open(target.folder, target.rules)
                           ? varda::put_fresh_file(dir, base, O_WRONLY | O_CLOEXEC, 0600, target.rules)
                           : -1);
    return fd.ok();
}

// Runs the prepared download; 0, or the non-zero status of the transfer
// (-1 when it could not be prepared).
int fetch(const char *base)
{
    std::array<char, kCmdSize> cmd{};
    int status = -1;
    if (place_target(base) && eth_download_cmd_build(cmd.data(), base, value(kFile)) == 1) {
        if (sftp()) {
            status = dc_system(cmd.data());
            if (status == 0)
                status = g_sftp_status;
        } else {
            status = run_ftp(cmd.data(), base);
        }
    }
    wipe(cmd.data(), cmd.size());
    return status;
}

bool move_to_card(const char *base)
{
    std::array<char, kCmdSize> cmd{};
    std::snprintf(cmd.data(), cmd.size(), "mv -f /tmp/%s %s/%s", base, card1(), base);
    const int status = dc_system(cmd.data());
    if (status != 0) {
        std::printf("mv file to cfcard fail(0x%x)\r\n", static_cast<unsigned>(status));
        menu_file_remove(base, card1());
        menu_file_remove(base, "/tmp");
        return false;
    }
    return true;
}

int codesign(const char *dir, const char *base)
{
    std::array<char, kCmdSize + 64> cmd{};
    std::snprintf(cmd.data(), cmd.size(), "checkcodesign forceverifypackage %s/%s 0", dir, base);
    return dc_system(cmd.data());
}

bool settings_ready()
{
    if (!is_set(kServer) || !is_set(kFile) || !is_set(kUser) || !is_set(kPasswd)) {
        std::printf("Please config eth para firstly\r\n");
        return false;
    }
    return true;
}

// The base name of the package the settings name, or null after the line
// saying why not: settings missing or a bad path.
const char *package_base(std::array<char, kNetValueSize> &name)
{
    if (!settings_ready())
        return nullptr;
    return base_of_file_value(name, "Analysis path failed\r\n");
}

// The base name of the package to download, or null after the line saying
// why not: the checks above, or a file the boot environment names.
const char *download_base(std::array<char, kNetValueSize> &name)
{
    const char *base = package_base(name);
    if (base == nullptr)
        return nullptr;
    if (boot_file_in_use(base) == 0) {
        std::printf("Can't download this file\r\n");
        return nullptr;
    }
    return base;
}

// Whether the FTP line of the installation can be made (the SFTP one is
// made as it runs).
bool install_line_fits(const char *base)
{
    std::array<char, kCmdSize> probe{};
    if (!sftp() && eth_download_cmd_build(probe.data(), base, value(kFile)) != 1) {
        std::printf("Spk file is too long, please config again!\r\n");
        return false;
    }
    wipe(probe.data(), probe.size());
    return true;
}

// Makes the package the next boot package; false after the fail line when
// the boot environment did not take it.
bool set_next_boot(const char *base)
{
    std::array<char, 256> path{};
    if (snprintf_s(path.data(), path.size(), path.size() - 1, "/opt/zedi8/home/%s", base) < 0) {
        std::printf("snprintf_s fail\r\n");
        return false;
    }
    std::printf("Set boot package : %s\r\n", path.data());
    bool ok = true;
    for (const char *name : {"verback_flag", "mainflash", "install_flag", "pkg_fail_times", "fail_times"})
        ok = ok && bsp_setenv(name, "0") == 0;
    ok = ok && bsp_setenv_s("next_bootfile", path.data(), static_cast<unsigned>(path.size())) == 0;
    ok = ok && bsp_saveenv() == 0;
    if (!ok) {
        std::printf("Set boot package fail\r\n");
        return false;
    }
    std::printf("Continue boot!\r\n");
    return true;
}

// Downloads the package into /tmp (up to kDownloadTries times) and checks
// its signature there; false after the fail lines, nothing left in /tmp.
bool fetched_and_checked_in_ram(const char *base)
{
    std::printf("Download package begin!\r\n");
    int status = -1;
    for (uint32_t i = 0; i < kDownloadTries; ++i) {
        status = fetch(base);
        if (status == 0)
            break;
        sleep(3);
    }
    if (status != 0) {
        std::printf("%s get file fail(0x%x)\r\n", value(kProto), static_cast<unsigned>(status));
        menu_file_remove(base, "/tmp");
        std::printf("Download file %s %s\r\n", value(kFile), outcome(false));
        return false;
    }
    if (codesign("/tmp", base) != 0) {
        std::printf("Check package in ram failed!\r\n");
        menu_file_remove(base, "/tmp");
        std::printf("Download file %s %s\r\n", value(kFile), outcome(false));
        return false;
    }
    std::printf("Check package in ram success!\r\n");
    return true;
}

// The checked package from /tmp onto card 1, checked again there, and made
// the next boot package; ends kmenu so that the boot goes on.  Returns only
// after the fail line of a step that failed.
void install_from_ram(std::array<char, kNetValueSize> &name, const char *base)
{
    if (!move_to_card(base)) {
        std::printf("Download file %s %s\r\n", value(kFile), outcome(false));
        return;
    }
    std::printf("Download file %s %s\r\n", value(kFile), outcome(true));
    std::printf("Check package begin......\r\n");
    const int status = codesign(card1(), base);
    if (status != 0) {
        std::printf(status == 2 ? "Not surpport digital signature!\r\n" : "Check package signature failed!\r\n");
        menu_file_remove(base, card1());
        return;
    }
    std::printf("Check package success!\r\n");
    if (check_device_lock(name.data(), static_cast<uint32_t>(name.size())) != 0)
        return;
    if (!set_next_boot(base))
        return;
    kmenu_leaving();
    if (!kmenu_cards_release())
        std::exit(0);
    if (wdtctl_is_exist() == 0 && std::system("echo 3 > /proc/bsp/wdtctl") != 0)
        std::printf("echo error\n");
    std::exit(0);
}

}  // namespace

extern "C" {

int eth_param_check_ip(char *v, uint32_t size)
{
    for (uint32_t i = 0; i < size && v[i] != '\0'; ++i)
        if (v[i] == '\r' || v[i] == '\n')
            v[i] = '\0';
    in_addr addr{};
    return inet_pton(AF_INET, v, &addr) == 1 ? 1 : 0;
}

int eth_param_check_file(char *v, uint32_t)
{
    const std::size_t n = std::strlen(v);
    if (n == 0)
        return 0;
    if (std::isalnum(static_cast<unsigned char>(v[0])) == 0) {
        std::printf("\r\nfile name first character %c is not valid\r\n", v[0]);
        return 0;
    }
    if (!every_char(v, [](unsigned char c) { return std::isalnum(c) != 0 || c == '_' || c == '.' || c == '-'; }))
        return 0;
    if (std::isalnum(static_cast<unsigned char>(v[n - 1])) == 0) {
        std::printf("\r\nfile name last character %c is not valid\r\n", v[n - 1]);
        return 0;
    }
    return 1;
}

int eth_param_check_user(char *v, uint32_t)
{
    // The name is an argument of the transfer's tools: one that begins with
    // '-' would be taken for an option.  ':' and ',' are in no user name,
    // nor in a mail address used as one.
    if (v[0] == '-') {
        invalid_input();
        return 0;
    }
    return every_char(v, [](unsigned char c) {
               return std::isalnum(c) != 0 || std::strchr("~!@%^*-_=+?./\\", c) != nullptr;
           })
               ? 1
               : 0;
}

int eth_param_check_passwd(char *v, uint32_t)
{
    return every_char(v, [](unsigned char c) { return (c >= 0x21 && c <= 0x5F) || (c >= 0x61 && c <= 0x7E); }) ? 1
                                                                                                                 : 0;
}

int eth_param_check_proto(char *v, uint32_t size)
{
    if (std::strcmp(v, "sftp") != 0)
        strncpy_s(v, size, "ftp", 3);
    return 1;
}

void path_correct(char *path)
{
    if (path == nullptr)
        return;
    for (char *p = path; *p != '\0'; ++p)
        if (*p == '\\')
            *p = '/';
}

char *package_name_get(char *path)
{
    if (path == nullptr)
        return nullptr;
    char *slash = std::strrchr(path, '/');
    char *base = slash != nullptr ? slash + 1 : path;
    if (base[0] == '.' || base[0] == '-') {
        std::printf("'.' or '-' can not be used as the first character\n");
        return nullptr;
    }
    return base;
}

int boot_env_file_in_use(const char *env_name, const char *name)
{
    std::array<char, 256> current{};
    if (bsp_getenv_s(env_name, current.data(), static_cast<unsigned>(current.size())) != 0 || current[0] == '\0')
        return 0;
    path_correct(current.data());
    const char *base = package_name_get(current.data());
    if (base == nullptr || std::strcmp(base, name) != 0)
        return 0;
    std::array<char, 512> path{};
    const int n = std::snprintf(path.data(), path.size(), "%s/%s", card1(), name);
    if (n < 0 || static_cast<std::size_t>(n) >= path.size())
        return 1;
    return access(path.data(), F_OK) == 0 ? 1 : 0;
}

int boot_file_in_use(const char *name)
{
    for (const char *env : {"next_bootfile", "next_featfile", "next_cfgfile", "next_patchfile", "last_bootfile",
                            "last_featfile", "last_cfgfile", "last_patchfile"})
        if (boot_env_file_in_use(env, name) == 1)
            return 0;
    return 1;
}

int menu_file_remove(const char *name, const char *dir)
{
    if (name == nullptr || dir == nullptr) {
        std::printf("input is NULL\r\n");
        return 1;
    }
    std::array<char, 250> path{};
    if (snprintf_s(path.data(), path.size(), path.size() - 1, "%s/%s", dir, name) < 0) {
        std::printf("cmd get from path failed\r\n");
        return 1;
    }
    if (access(path.data(), F_OK) != 0)
        return 0;
    std::array<char, 260> cmd{};
    std::snprintf(cmd.data(), cmd.size(), "rm -f %s/%s", dir, name);
    if (dc_system(cmd.data()) != 0) {
        std::printf("rm file %s/%s fail\r\n", dir, name);
        return 1;
    }
    return 0;
}

int eth_download_cmd_build(char cmd[250], const char *base, const char *remote)
{
    if (!sftp()) {
        const int n = std::snprintf(cmd, kCmdSize, "ftpget -u %s -p %s %s /tmp/%s %s", value(kUser), value(kPasswd),
                                    value(kServer), base, remote);
        if (n < 0 || static_cast<uint32_t>(n) >= kCmdSize) {
            wipe(cmd, kCmdSize);
            std::printf("ftpget parameter error, please config again!\r\n");
            return -1;
        }
        return 1;
    }
    std::snprintf(cmd, kCmdSize, "echo %s", base);
    const pid_t pid = start_transfer([&] {
        std::array<char, kCmdSize> line{};
        std::array<char, kCmdSize> target{};
        if (std::snprintf(line.data(), line.size(), "echo %s", base) >= static_cast<int>(line.size())) {
            std::printf("file name wrong!\r\n");
            std::printf("sftp cmd sftp error, please config again!\r\n");
            _exit(1);
        }
        if (std::snprintf(target.data(), target.size(), "/tmp/%s", base) >= static_cast<int>(target.size())) {
            std::printf("sftp get target path wrong  please config again!\r\n");
            std::printf("sftp cmd sftp error, please config again!\r\n");
            _exit(1);
        }
        std::printf("cmd:%s,trans_patch:%s \r\n", line.data(), target.data());
        std::fflush(stdout);
        execl("/bin/sh", "sh", "/etc/menu_download.sh", value(kUser), value(kServer), "get", remote, target.data(),
              static_cast<char *>(nullptr));
    });
    if (pid < 0) {
        std::printf("Failed to fork monitor2 pid \r\n");
        return -1;
    }
    // A transfer that failed, stalled or was killed is no download, whatever
    // it left.
    g_sftp_status = watch_transfer(pid, std::string("/tmp/") + base);
    return 1;
}

void eth_info_modify(diag_menu_item *)
{
    bool refused = false;
    std::array<char, kNetValueSize> answer{};
    for (net_param_string *row = g_net_param_string; row->key != nullptr; ++row) {
        std::array<char, 32> prompt{};
        std::snprintf(prompt.data(), prompt.size(), "%-14s: ", row->prompt);
        answer.fill('\0');
        int n = 0;
        if (row == &g_net_param_string[kPasswd]) {
            diag_puts(prompt.data());
            n = passwrd_read(answer.data(), static_cast<uint32_t>(answer.size()));
            diag_puts("\r\n");
        } else {
            n = diag_read_line(prompt.data(), answer.data(), static_cast<int>(answer.size()));
        }
        diag_empty_input_fd();
        if (n <= 0 || answer[0] == '\0')
            continue;
        if (row->check(answer.data(), static_cast<uint32_t>(answer.size())) != 1) {
            refused = true;
            continue;
        }
        if (strncpy_s(row->value, sizeof row->value, answer.data(), sizeof row->value - 1) != 0) {
            wipe(answer.data(), answer.size());
            return;
        }
    }
    wipe(answer.data(), answer.size());
    if (refused || g_menu_info.eth_index == -1) {
        std::printf("Set eth para Fail\r\n");
        return;
    }
    if (!is_set(kTarget) || !is_set(kMask))
        return;
    const std::string cmd = "ifconfig eth" + std::to_string(g_menu_info.eth_index) + " " + value(kTarget) +
                            " netmask " + value(kMask);
    std::printf("Set eth para %s\r\n", outcome(dc_system(cmd.c_str()) == 0));
}

void eth_package_download(diag_menu_item *)
{
    std::array<char, kNetValueSize> name{};
    const char *base = download_base(name);
    if (base == nullptr)
        return;
    bool ok = false;
    const int status = fetch(base);
    if (status != 0) {
        if (status > 0)
            std::printf("%s get file fail(0x%x)\r\n", value(kProto), static_cast<unsigned>(status));
        menu_file_remove(base, "/tmp");
    } else {
        ok = move_to_card(base);
    }
    std::printf("Download file %s %s\r\n", value(kFile), outcome(ok));
}

void eth_package_check(diag_menu_item *)
{
    if (!is_set(kFile)) {
        std::printf("Please config package name firstly\r\n");
        return;
    }
    std::array<char, kNetValueSize> name{};
    const char *base = base_of_file_value(name, "Analysis path failed, not have correct package name\r\n");
    if (base == nullptr)
        return;
    const int status = codesign(card1(), base);
    std::printf(status == 0   ? "Check package success!\r\n"
                : status == 2 ? "Not surpport digital signature!\r\n"
                              : "Check package failed!\r\n");
}

void install_os_through_ethernet_with_check(diag_menu_item *)
{
    std::array<char, kNetValueSize> name{};
    const char *base = download_base(name);
    if (base == nullptr || !install_line_fits(base) || !fetched_and_checked_in_ram(base))
        return;
    install_from_ram(name, base);
}

void install_os_format_hard_disk_with_check(diag_menu_item *)
{
    // Whatever can refuse the installation is asked, and the package
    // downloaded and checked in RAM, before the cards are erased.  A package
    // the boot environment names is no reason: the format takes it off
    // card 1.
    std::array<char, kNetValueSize> name{};
    const char *base = package_base(name);
    if (base != nullptr && install_line_fits(base) && fetched_and_checked_in_ram(base)) {
        std::printf("Format Cfcard1\r\n");
        if (cfcard_format_immediately(0) == 0) {
            std::printf("Format Cfcard2\r\n");
            if (cfcard_format_immediately(1) == 0)
                install_from_ram(name, base);
        }
        menu_file_remove(base, "/tmp");
    }
    std::printf("Install OS Format Hard Disk with integrity check failed!\r\n");
}

}  // extern "C"
