// Operating-system commands for management commands: "sh:" lines admitted
// by a whitelist, and the find, cat, ping and du sub-commands, each built
// from one checked argument.  Every argument is matched against a pattern
// before anything runs.
#include "mml_out.h"

#include "../platform/own_file.h"
#include "../platform/print_bytes.h"
#include "../platform/raii.h"

#include <varda/diag.h>
#include <varda/log.h>
#include <varda/os.h>
#include <varda/print.h>

#include <brakset.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" {
const char *g_shell_cmd_list[DC_SHELL_CMD_SLOTS] = {
    "netstat", "dmesg", "ps", "pwd", "df", "pidof", "printenv", "stat",
};
}

namespace {

using varda::mml::File;

constexpr dc_log_id kFormatLog = 3;
constexpr uint64_t kCapShell = 0x400000000ULL;  // CAP_SYSLOG
constexpr uint64_t kCapPing = 0x2000;           // CAP_NET_RAW
constexpr uint64_t kCapNone = 0;
constexpr std::size_t kCmdSize = 128;
constexpr std::size_t kCatSizeLimit = 0x400000;

constexpr const char *kShellPattern =
    "^[a-zA-Z0-9]\\+\\( [a-zA-Z0-9\\./]\\+\\| -[a-zA-Z0-9]\\+\\|\\)*$";
constexpr const char *kFindPattern = "^[a-zA-Z0-9\\./_-]\\+ -name \\([?\\*a-zA-Z0-9\\./_-]\\+\\)$";
constexpr const char *kCatPattern = "^[a-zA-Z0-9\\.\\:/_-]\\+$";
constexpr const char *kDuPattern = "^[a-zA-Z0-9\\./_-]\\+$";
constexpr const char *kPingPattern =
    "^\\([0-9]\\|[1-9][0-9]\\|1[0-9][0-9]\\|2[0-1][0-9]\\|22[0-3]\\|24[0-9]\\|25[0-5]\\)\\."
    "\\([0-9]\\|[1-9][0-9]\\|1[0-9][0-9]\\|2[0-4][0-9]\\|25[0-5]\\)\\."
    "\\([0-9]\\|[1-9][0-9]\\|1[0-9][0-9]\\|2[0-4][0-9]\\|25[0-5]\\)\\."
    "\\([0-9]\\|[1-9][0-9]\\|1[0-9][0-9]\\|2[0-4][0-9]\\|25[0-4]\\)"
    "\\( -c \\([1-9]\\|[1-9][0-9]\\{1,2\\}\\)\\|\\)$";

constexpr const char *kInvalid = "Invalid command format!\n";

bool matches(const char *text, const char *pattern) { return dc_regex_verify(text, pattern) == 0; }

// The argument text starts at the colon after the sub-command's name.
const char *after_colon(const char *args) { return args[0] != '\0' ? args + 1 : args; }

// Formats one command line into `cmd`; false (logged) when it does not fit.
template <class... A>
bool format_cmd(std::array<char, kCmdSize> &cmd, const char *fmt, A... args)
{
    const int rc = snprintf_s(cmd.data(), cmd.size(), cmd.size() - 1, fmt, args...);
    if (rc < 0) {
        dc_log_msg(kFormatLog, "snprintf_s failed!rc = 0x%x\n", static_cast<unsigned>(rc));
        return false;
    }
    return true;
}

bool admitted_by_whitelist(std::string_view line)
{
    for (const char *name : g_shell_cmd_list) {
        if (name == nullptr)
            break;
        const std::string_view n(name);
        if (line.starts_with(n) && (line.size() == n.size() || static_cast<unsigned char>(line[n.size()]) <= ' '))
            return true;
    }
    return false;
}

// What the built-in commands may be given.  They run with CAP_SYSLOG over
// the operator's line, so no option that reads or writes a file, changes
// the kernel log or its console level, or never ends (and so would hold
// the print lock for good) is admitted.
enum class Operands { kNone, kWords, kPaths };  // kWords: no '/'
struct ShellArgs {
    std::string_view name;
    std::string_view options;  // letters admitted after '-'
    Operands operands;
};
constexpr ShellArgs kShellArgs[] = {
    {"netstat", "aAeginNoprstuvwWx46", Operands::kWords},  // not -c (continuous)
    // Not -F/-K (read a file), -C/-c (clear), -D/-E (console on/off), -n
    // (console level), -w/-W (follow), -H (pager).
    {"dmesg", "defhklLPrsStTuVx", Operands::kWords},
    {"ps", "aAcdeEfFgGhHjlLmMNopqsStTuUvVwxyZ", Operands::kWords},
    {"pwd", "LP", Operands::kNone},
    {"df", "aBhHiklmPtTvx", Operands::kPaths},
    {"pidof", "cnoqsxwz", Operands::kPaths},
    {"printenv", "0", Operands::kWords},
    {"stat", "cfLtZ", Operands::kPaths},
};

// The arguments of a built-in command against its rules; a command that
// a host registered brings no rules, and only the line pattern applies.
bool arguments_admitted(std::string_view line)
{
    const std::size_t blank = line.find(' ');
    const std::string_view name = line.substr(0, blank);
    const ShellArgs *rules = nullptr;
    for (const ShellArgs &a : kShellArgs)
        if (a.name == name)
            rules = &a;
    if (rules == nullptr || blank == std::string_view::npos)
        return true;
    std::string_view rest = line.substr(blank + 1);
    while (!rest.empty()) {
        const std::size_t end = rest.find(' ');
        const std::string_view arg = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (arg.starts_with('-')) {
            if (arg.substr(1).find_first_not_of(rules->options) != std::string_view::npos)
                return false;
        } else if (rules->operands == Operands::kNone ||
                   (rules->operands == Operands::kWords && arg.find('/') != std::string_view::npos)) {
            return false;
        }
    }
    return true;
}

// A refused shell line: the message is the command's output.
int refuse_shell(const char *out_path, const char *msg)
{
    File out = varda::mml::create_output(out_path, "[shell_cmd_security_check] file existed\n");
    if (!out)
        return static_cast<int>(DC_MML_ERR_OPEN);
    std::fputs(msg, out.get());
    return 0;
}

// The cat list: the part of a listed line from its first '/' must occur in
// the path.  No list file means no check.
bool cat_list_admits(const char *path)
{
    FILE *list = std::fopen(DC_DFX_CAT_LIST, "rb");
    if (list == nullptr)
        return true;
    File owner(list);
    std::array<char, 256> line;
    while (std::fgets(line.data(), static_cast<int>(line.size()), list) != nullptr) {
        char *slash = std::strchr(line.data(), '/');
        if (slash == nullptr)
            continue;
        line[std::strcspn(line.data(), "\n")] = '\0';
        line[std::strcspn(line.data(), "\r")] = '\0';
        if (std::strstr(path, slash) != nullptr)
            return true;
    }
    return false;
}

}  // namespace

extern "C" {

int dc_mml_shell_parser(const char *cmd, const char *out_path)
{
    if (cmd == nullptr || out_path == nullptr || strnlen(out_path, DC_PATH_MAX + 1) > DC_PATH_MAX)
        return static_cast<int>(DC_MML_ERR_PARAM);
    if (std::strlen(cmd) <= 3 || std::strncmp(cmd, "sh:", 3) != 0)
        return static_cast<int>(DC_MML_ERR_NOT_SHELL);
    const char *line = cmd + 3;
    if (std::strchr(line, '>') != nullptr)
        return refuse_shell(out_path, "Cannot use '>'\n");
    if (!matches(line, kShellPattern))
        return refuse_shell(out_path, kInvalid);
    if (!admitted_by_whitelist(line))
        return refuse_shell(out_path, "not support this cmd\n");
    // Not handled: the layer answers "param not support!".
    if (!arguments_admitted(line))
        return static_cast<int>(DC_MML_ERR_PARAM);

    File out = varda::mml::create_output(out_path, "[shell_cmd_security_check] file existed\n");
    if (!out)
        return static_cast<int>(DC_MML_ERR_OPEN);
    dc_mml_scmd_printf_set(out.get());
    // A non-zero status counts as not handled: the next slot gets the line.
    const int rc = dc_mml_system_cap(line, kCapShell);
    std::fflush(out.get());
    dc_mml_scmd_printf_set(nullptr);
    return rc;
}

int dc_mml_shell_register_cmd(const char **names, uint32_t count)
{
    if (names == nullptr || count == 0)
        return static_cast<int>(DC_MML_ERR_PARAM);
    uint32_t next = 0;
    for (const char *&slot : g_shell_cmd_list) {
        if (next == count)
            break;
        if (slot == nullptr)
            slot = names[next++];
    }
    return next == count ? 0 : DC_SHELL_LIST_FULL;
}

void dc_mml_shell_cmd_show(void)
{
    for (const char *name : g_shell_cmd_list)
        if (name != nullptr)
            dc_mml_scmd_printf("%s\r\n", name);
}

int dc_mml_scmd_os_find(const char *args)
{
    if (args == nullptr)
        return static_cast<int>(DC_MML_ERR_PARAM);
    if (std::strstr(args, "-name") == nullptr) {
        dc_mml_scmd_printf("Must specify a key word with opt '-name'\n");
        return 0;
    }
    const char *text = after_colon(args);
    // A starting point beginning with '-' would be taken as an expression
    // such as -delete.
    if (text[0] == '-' || !matches(text, kFindPattern)) {
        dc_mml_scmd_printf("%s", kInvalid);
        return 0;
    }
    std::array<char, kCmdSize> cmd;
    if (format_cmd(cmd, "find %s", text))
        dc_mml_system_cap(cmd.data(), kCapNone);
    return 0;
}

int dc_mml_scmd_os_cat(const char *args)
{
    if (args == nullptr)
        return static_cast<int>(DC_MML_ERR_PARAM);
    const char *path = after_colon(args);
    if (path[0] == '\0') {
        dc_mml_scmd_printf("Must specify a file name\n");
        return 0;
    }
    if (!matches(path, kCatPattern)) {
        dc_mml_scmd_printf("%s", kInvalid);
        return 0;
    }
    if (std::strstr(path, "..") != nullptr) {
        dc_mml_scmd_printf("ErrMsg: Can't Open %s\n", path);
        return 0;
    }
    // The list is checked against the resolved name, and that name is then
    // opened once without following a link in any component and read from
    // the descriptor: a link whose own name holds a listed directory, or a
    // component swapped for a link after the check, reaches nothing else.
    varda::MallocPtr<char> real(realpath(path, nullptr));
    if (!real) {
        dc_mml_scmd_printf("stat file <%s> fail, %d\n", path, errno);
        return 0;
    }
    if (!matches(real.get(), kCatPattern) || !cat_list_admits(real.get())) {
        dc_mml_scmd_printf("ErrMsg: Can't Open %s\n", path);
        return 0;
    }
    varda::Fd file(varda::open_without_links(real.get(), O_RDONLY | O_CLOEXEC));
    if (!file.ok()) {
        if (errno == ELOOP || errno == ENOTDIR)
            dc_mml_scmd_printf("ErrMsg: Can't Open %s\n", path);
        else
            dc_mml_scmd_printf("stat file <%s> fail, %d\n", path, errno);
        return 0;
    }
    struct stat st {};
    if (fstat(file.get(), &st) != 0) {
        dc_mml_scmd_printf("stat file <%s> fail, %d\n", path, errno);
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        dc_mml_scmd_printf("file <%s> is not a regular file\n", path);
        return 0;
    }
    if (static_cast<uint64_t>(st.st_size) > kCatSizeLimit) {
        dc_mml_scmd_printf("file <%s> size too large\n", path);
        return 0;
    }
    // The name keeps the limit of the "cat %s" line it once went into.
    if (std::strlen(real.get()) + 4 >= kCmdSize)
        return static_cast<int>(DC_MML_ERR_PARAM);
    // At most the limit, also from a file that grows while it is read.
    std::array<char, 4096> chunk;
    for (std::size_t total = 0; total < kCatSizeLimit;) {
        const ssize_t n = read(file.get(), chunk.data(), std::min(chunk.size(), kCatSizeLimit - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        varda::print_bytes(chunk.data(), static_cast<std::size_t>(n));
        total += static_cast<std::size_t>(n);
    }
    return 0;
}

int dc_mml_scmd_os_ping(const char *args)
{
    if (args == nullptr)
        return static_cast<int>(DC_MML_ERR_PARAM);
    const char *text = after_colon(args);
    if (text[0] == '\0')
        return 0;
    if (!matches(text, kPingPattern) || std::strstr(text, "0.0.0.0") != nullptr) {
        dc_mml_scmd_printf("%s", kInvalid);
        return 0;
    }
    const char *count = "";
    if (std::strstr(text, "-c") == nullptr) {
        dc_mml_scmd_printf("use opt -c to specify the count of ping\n");
        count = " -c 1";
    }
    std::array<char, kCmdSize> cmd;
    if (format_cmd(cmd, "ping%s -w 15 %s ", count, text))
        dc_mml_system_cap(cmd.data(), kCapPing);
    return 0;
}

int dc_mml_scmd_os_du(const char *args)
{
    if (args == nullptr)
        return static_cast<int>(DC_MML_ERR_PARAM);
    const char *path = args;
    if (args[0] != '\0') {
        path = args + 1;
        if (std::strcmp(path, "/") == 0) {
            dc_mml_scmd_printf("use /xxx to specify a directory\n");
            return 0;
        }
    } else {
        std::array<char, 64> cwd;
        if (getcwd(cwd.data(), cwd.size()) != nullptr && std::strcmp(cwd.data(), "/") == 0) {
            dc_mml_scmd_printf("use /xxx to specify a directory\n");
            return 0;
        }
    }
    // A path beginning with '-' would be taken as an option.
    if (path[0] == '-' || !matches(path, kDuPattern)) {
        dc_mml_scmd_printf("%s", kInvalid);
        return 0;
    }
    std::array<char, kCmdSize> cmd;
    if (format_cmd(cmd, "du %s", path))
        dc_mml_system_cap(cmd.data(), kCapNone);
    return 0;
}

}  // extern "C"
