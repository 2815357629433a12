// "Download debug log.": the network settings from the kernel command line,
// overridden on the console, an FTP user and password screened for shell
// metacharacters, and downlog.sh started with key=value arguments.
#include "kmenu.h"

#include <brakset.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// /proc/cmdline is read into this buffer, so at most 2047 bytes of it are kept.
constexpr uint32_t kCmdlineSize = 2048;
constexpr uint32_t kUserSize = 256;
constexpr uint32_t kPasswdSize = 257;
// Each key=value argument for downlog.sh must fit in 1999 characters; a longer one stops the
// download with -121.
constexpr uint32_t kArgSize = 2000;
// An IP answer is read with fgets limited to kAnswerMax+1, which gives at most 30 characters per
// read.
constexpr int kAnswerMax = 30;
// downlog_input_filter checks the user name and the password for each of these characters,
// backslash and newline included.
constexpr const char kForbidden[] = ";|&$><`!\\\n";

void wipe(void *p, std::size_t n) { memset_s(p, n, 0, n); }

// Gives the terminal a moment, then drops what was typed ahead.
void settle_terminal()
{
    // Waits 20 ms, then discards both the pending input and the pending output of the terminal.
    usleep(20000);
    tcflush(STDIN_FILENO, TCIOFLUSH);
}

using Getter = int (*)(const char *, char *, uint32_t);

// One number of "%u" (blanks, a sign, decimal digits), kept wide: scanf
// wraps a number past 32 bits, or a negative one, into what may pass as a
// part of an address, so such a number reads as the largest instead.
bool scan_part(const char *&p, uint32_t *value)
{
    while (std::isspace(static_cast<unsigned char>(*p)) != 0)
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (std::isdigit(static_cast<unsigned char>(*p)) == 0)
        return false;
    uint64_t v = 0;
    // The value is clamped at each digit, so "99999999999" becomes UINT32_MAX instead of wrapping.
    // "-5" also becomes UINT32_MAX, while "-0" stays 0, and DownLogCheckIpVal later rejects any
    // part above 255.
    for (; std::isdigit(static_cast<unsigned char>(*p)) != 0; ++p)
        v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(*p - '0'), UINT32_MAX);
    *value = negative && v != 0 ? UINT32_MAX : static_cast<uint32_t>(v);
    return true;
}

// "=%u.%u.%u.%u" at `p`: the count of numbers read, as scanf gives it.
int scan_address(const char *p, std::array<uint32_t, 4> &parts)
{
    if (*p++ != '=')
        return 0;
    for (int i = 0; i < 4; ++i) {
        // Each dot must come straight after a number, but blanks before a number are skipped. For
        // example, "=10.1.x" returns 2.
        if ((i > 0 && *p++ != '.') || !scan_part(p, &parts[i]))
            return i;
    }
    return 4;
}

void load_one(const char *cmdline, Getter get, const char *key, char *field)
{
    // A failed key only prints a warning and leaves the field empty, and the other keys are still
    // loaded.
    const int rc = get(cmdline, field, kDownLogFieldSize);
    if (rc != 0) {
        std::printf("WARNNING: no %s in /proc/cmdline, error code is %d.\n", key, rc);
        field[0] = '\0';
    }
}

// One field's question; `copy_fail` and `null_rec` are its codes.
int console_field(downlog_settings *s, char *field, const char *fmt, const char *copy_msg, int null_rec)
{
    // The prompt shows the field's current value. An empty answer (rc 0) keeps that value, and rc
    // 1 replaces it. After any answer, including a failed read, the field's final text is
    // validated, so a key that was missing and then skipped with Enter gives -28. A failed copy
    // returns null_rec-1, for example -51 for the server.
    if (s == nullptr)
        return null_rec;
    std::array<char, 96> prompt{};
    std::snprintf(prompt.data(), prompt.size(), fmt, field);
    std::array<char, kAnswerMax + 2> answer{};
    const int rc = DownLogConsoleGetIp(prompt.data(), answer.data(), static_cast<uint32_t>(answer.size()));
    if (rc == 1) {
        const int c = strncpy_s(field, kDownLogFieldSize, answer.data(), kDownLogFieldSize - 1);
        if (c != 0) {
            std::printf(copy_msg, c);
            return null_rec - 1;
        }
    } else if (rc < 0) {
        std::printf("ERROR! Failed to get the valid IP address\n");
    }
    return DownLogCheckIpStr(field);
}

}  // namespace

extern "C" {

int DownLogGetSysCmdline(char *buffer, uint32_t size)
{
    if (buffer == nullptr)
        return -1;
    if (size == 0)
        return -2;
    const int fd = open("/proc/cmdline", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        std::printf("Failed to open %s. ret %d. errno %d.\n", "/proc/cmdline", fd, errno);
        return -3;
    }
    // Only one read is made, of at most size-1 bytes, and the text is then terminated.
    const ssize_t n = read(fd, buffer, size - 1);
    close(fd);
    if (n < 0) {
        std::printf("Failed to read %s. result %d. errno %d.\n", "/proc/cmdline", static_cast<int>(n), errno);
        return -4;
    }
    buffer[n] = '\0';
    return 0;
}

int DownLogCheckIpVal(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    // Each position has its own code: -20 for the first part up to -23 for the fourth.
    if (a > 255)
        return -20;
    if (b > 255)
        return -21;
    if (c > 255)
        return -22;
    if (d > 255)
        return -23;
    return 0;
}

int DownLogParseIp(const char *cmdline, const char *key, char *out, uint32_t size)
{
    if (cmdline == nullptr)
        return -10;
    if (key == nullptr)
        return -11;
    if (out == nullptr)
        return -12;
    if (size == 0)
        return -13;
    // strstr finds the first occurrence of the key anywhere in the text. The first '=' after it is
    // then used, even if that '=' comes later on the line.
    const char *at = std::strstr(cmdline, key);
    if (at == nullptr)
        return -14;
    const char *eq = std::strchr(at + std::strlen(key), '=');
    if (eq == nullptr)
        return -15;
    std::array<uint32_t, 4> parts{};
    if (scan_address(eq, parts) != 4) {
        std::printf("failed to parse ip from %s\n", eq);
        return -16;
    }
    const auto [a, b, c, d] = parts;
    if (const int rc = DownLogCheckIpVal(a, b, c, d); rc != 0) {
        std::printf("failed to parse ip %s\n", eq);
        return rc;
    }
    const int n = std::snprintf(out, size, "%u.%u.%u.%u", a, b, c, d);
    if (n < 0 || static_cast<uint32_t>(n) >= size) {
        std::printf("failed to set ip. %d %d\n", n, static_cast<int>(size));
        return -17;
    }
    return 0;
}

int DownLogGetServerIp(const char *cmdline, char *out, uint32_t size)
{
    return DownLogParseIp(cmdline, "serverip", out, size);
}
int DownLogGetSelfIp(const char *cmdline, char *out, uint32_t size)
{
    return DownLogParseIp(cmdline, "ipaddr", out, size);
}
int DownLogGetNetmask(const char *cmdline, char *out, uint32_t size)
{
    return DownLogParseIp(cmdline, "netmask", out, size);
}
int DownLogGetGateway(const char *cmdline, char *out, uint32_t size)
{
    return DownLogParseIp(cmdline, "gateway", out, size);
}

int DownLogLoadConfig(downlog_settings *s)
{
    if (s == nullptr)
        return -30;
    char *cmdline = static_cast<char *>(std::calloc(kCmdlineSize, 1));
    if (cmdline == nullptr) {
        std::printf("failed to alloc for cmdline\n");
        return -31;
    }
    // A read failure returns its own code (-1 to -4). Once the text has been read, 0 is returned
    // even if all four keys are missing. The buffer is freed on both paths.
    const int rc = DownLogGetSysCmdline(cmdline, kCmdlineSize);
    if (rc != 0) {
        std::printf("failed to get command line %d.\n", rc);
        std::free(cmdline);
        return rc;
    }
    load_one(cmdline, DownLogGetServerIp, "serverip", s->server);
    load_one(cmdline, DownLogGetSelfIp, "ipaddr", s->self);
    load_one(cmdline, DownLogGetNetmask, "netmask", s->netmask);
    load_one(cmdline, DownLogGetGateway, "gateway", s->gateway);
    std::free(cmdline);
    return 0;
}

int DownLogCheckIpStr(const char *text)
{
    if (text == nullptr)
        return -24;
    int dots = 0;
    uint32_t value = 0;
    for (int i = 0; text[i] != '\0'; ++i) {
        const char c = text[i];
        if (c == '.') {
            if (dots == 3)
                return -29;
            ++dots;
            value = 0;
            continue;
        }
        if (c < '0' || c > '9')
            return -25;
        if (i >= 16)
            return -26;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 255)
            return -27;
    }
    return dots == 3 ? 0 : -28;
}

int DownLogConsoleGetIp(const char *prompt, char *buffer, uint32_t size)
{
    if (prompt == nullptr)
        return -40;
    if (buffer == nullptr)
        return -41;
    if (size == 0)
        return -42;
    // Asks again after each invalid address. It returns 0 on an empty line, 1 once the buffer
    // holds a valid address, and a negative code on end of input or an answer that does not fit in
    // `size`.
    for (;;) {
        std::printf("\r%s", prompt);
        std::fflush(stdout);
        settle_terminal();
        std::array<char, kAnswerMax + 2> line{};
        if (std::fgets(line.data(), kAnswerMax + 1, stdin) == nullptr) {
            std::printf("input error.\n");
            return -43;
        }
        if (line[0] == '\r' || line[0] == '\n')
            return 0;
        const std::size_t n = std::strlen(line.data());
        if (n == 0 || n >= size)
            return -43;
        // Line endings are cut from index 1 onward; a line ending at index 0 has already returned
        // 0.
        for (std::size_t i = 1; i < n; ++i)
            if (line[i] == '\r' || line[i] == '\n')
                line[i] = '\0';
        if (line[0] == '\0')
            return -44;
        if (DownLogCheckIpStr(line.data()) == 0) {
            std::memcpy(buffer, line.data(), std::strlen(line.data()) + 1);
            return 1;
        }
        std::printf("IP Invalid! Please input again!\n");
    }
}

int DownLogConsoleGetServerIp(downlog_settings *s)
{
    return console_field(s, s != nullptr ? s->server : nullptr, "server ip %s :",
                         "ERROR! Failed to copy server ip address! %d\n", -50);
}
int DownLogConsoleGetSelfIp(downlog_settings *s)
{
    return console_field(s, s != nullptr ? s->self : nullptr, "self ip %s :", "ERROR! Failed to copy self ip! %d\n",
                         -60);
}
int DownLogConsoleGetNetmask(downlog_settings *s)
{
    return console_field(s, s != nullptr ? s->netmask : nullptr, "netmask %s :",
                         "ERROR! Failed to copy netmask! %d\n", -70);
}
int DownLogConsoleGetGateway(downlog_settings *s)
{
    return console_field(s, s != nullptr ? s->gateway : nullptr, "gateway %s :",
                         "ERROR! Failed to copy gateway address! %d\n", -80);
}

int DownLogConsoleGetFtpInfo(const char *prompt, char *buffer, uint32_t size)
{
    if (prompt == nullptr)
        return -90;
    if (buffer == nullptr)
        return -91;
    if (size == 0)
        return -92;
    std::printf("\r%s", prompt);
    std::fflush(stdout);
    settle_terminal();
    std::memset(buffer, 0, size);
    // At most 254 characters are read. The text is cut at its first CR or LF, and an empty result
    // clears the buffer and returns -93.
    if (std::fgets(buffer, static_cast<int>(std::min<uint32_t>(size, 255)), stdin) == nullptr) {
        std::printf("input error.\n");
        return -93;
    }
    buffer[std::strcspn(buffer, "\r\n")] = '\0';
    const std::size_t n = std::strlen(buffer);
    if (n == 0 || n > 256) {
        std::memset(buffer, 0, size);
        return -93;
    }
    return 0;
}

int DownLogConsoleGetUsername(char *buffer, uint32_t size)
{
    if (buffer == nullptr)
        return -100;
    if (size == 0)
        return -101;
    const int rc = DownLogConsoleGetFtpInfo("user name  :", buffer, size);
    if (rc != 0)
        return rc;
    return buffer[0] == '\0' ? -102 : 0;
}

int DownLogConsoleGetPasswd(char *buffer, uint32_t size)
{
    if (buffer == nullptr)
        return -110;
    std::printf("\ruser password  :");
    std::fflush(stdout);
    settle_terminal();
    // A result of zero or less from passwrd_read counts as an empty or failed password.
    const int n = passwrd_read(buffer, size);
    if (n <= 0)
        return -112;
    std::printf("\r\n");
    return 0;
}

int downlog_input_filter(const char *text, uint32_t length)
{
    if (text == nullptr)
        return -120;
    // Only the first `length` bytes, or the text up to its terminator, are checked. The first
    // forbidden character found, in the order of kForbidden, is reported, then every character is
    // printed with its code, and the function returns -120. For example, "a;b" reports ';'.
    const std::string_view t(text, strnlen(text, length));
    for (std::size_t k = 0; k < sizeof kForbidden - 1; ++k) {
        if (t.find(kForbidden[k]) == std::string_view::npos)
            continue;
        std::printf("Illegal character! %c\n", kForbidden[k]);
        if (kForbidden[k] == '\n')
            std::printf("The illegal character is carrige return. %d\n", static_cast<int>(k));
        for (const char c : t)
            std::printf("%c %d\r", c, static_cast<int>(static_cast<unsigned char>(c)));
        return -120;
    }
    return 0;
}

int DownLogShellDiag(const downlog_settings *s, char *user, uint32_t user_size, char *password,
                     uint32_t password_size)
{
    if (s == nullptr || user == nullptr || password == nullptr) {
        std::printf("DownLogShellDiag input ptr is NULL\n");
        return -122;
    }
    // Only the user name and the password are filtered. The four addresses have already passed
    // DownLogCheckIpStr, which lets through only digits and dots.
    if (downlog_input_filter(user, user_size) != 0 || downlog_input_filter(password, password_size) != 0)
        return -120;
    std::array<std::array<char, kArgSize>, 6> args{};
    const std::pair<const char *, const char *> forms[6] = {
        {"svip=%s", s->server}, {"msk=%s", s->netmask}, {"gw=%s", s->gateway},
        {"slfip=%s", s->self},  {"user=%s", user},      {"pass=%s", password},
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const int n = std::snprintf(args[i].data(), kArgSize, forms[i].first, forms[i].second);
        if (n < 0 || static_cast<uint32_t>(n) >= kArgSize) {
            std::printf("ERROR! CAN NOT GET DOWNLOAD COMMAND! Error Code is %d.\r\n", n);
            for (auto &a : args)
                wipe(a.data(), a.size());
            return -121;
        }
    }
    // Flushing before the fork makes text still in the stdout buffer appear before the script's
    // output.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        std::printf("Fork failed\n");
        for (auto &a : args)
            wipe(a.data(), a.size());
        return -122;
    }
    if (pid == 0) {
        // The script is looked up on PATH and given six arguments in the order svip, msk, gw,
        // slfip, user, pass. If exec fails, the child exits with 127.
        execlp("downlog.sh", "downlog.sh", args[0].data(), args[1].data(), args[2].data(), args[3].data(),
               args[4].data(), args[5].data(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    // The wait is retried when interrupted. The function returns 0 whatever the script's exit
    // status was, and the arguments are wiped on every return path.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (auto &a : args)
        wipe(a.data(), a.size());
    return 0;
}

void debug_log_download(diag_menu_item *)
{
    downlog_settings s{};
    // The order of steps is: load the command line, then ask in turn for the server, self, netmask
    // and gateway addresses, stopping at the first invalid one, then read the user name and
    // password and run the script. Both answers are wiped at the end on every path that reaches
    // the user name question.
    int rc = DownLogLoadConfig(&s);
    if (rc != 0) {
        std::printf("ERROR! Failed to load configuration. Error code is %d.\r\n", rc);
        return;
    }
    if ((rc = DownLogConsoleGetServerIp(&s)) != 0) {
        std::printf("ERROR! server ip(%s) is invalid. Error code is %d.\r\n", s.server, rc);
        return;
    }
    if ((rc = DownLogConsoleGetSelfIp(&s)) != 0) {
        std::printf("ERROR! self ip(%s) is invalid. Error code is %d.\r\n", s.self, rc);
        return;
    }
    if ((rc = DownLogConsoleGetNetmask(&s)) != 0) {
        std::printf("ERROR! netmask(%s) is invalid. Error code is %d.\r\n", s.netmask, rc);
        return;
    }
    if ((rc = DownLogConsoleGetGateway(&s)) != 0) {
        std::printf("ERROR! gateway(%s) is invalid. Error code is %d.r\n", s.gateway, rc);
        return;
    }
    std::array<char, kUserSize> user{};
    std::array<char, kPasswdSize> password{};
    if (DownLogConsoleGetUsername(user.data(), kUserSize) != 0 ||
        DownLogConsoleGetPasswd(password.data(), kPasswdSize) != 0) {
        std::printf("\rThe ftp user name or password can not be null\r\n");
    } else if ((rc = DownLogShellDiag(&s, user.data(), kUserSize, password.data(), kPasswdSize)) != 0) {
        std::printf("\rERROR! UPLOAD FAIL %d\r\n", rc);
    }
    wipe(user.data(), user.size());
    wipe(password.data(), password.size());
}

}  // extern "C"
