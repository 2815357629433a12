// kmenu's settings as the service engineer types them and as they come back
// from the boot environment and the kernel command line, in process.
//
// The console is a node that only holds the typed text: it never reports
// keys waiting, as a console does not while the engineer types each answer
// after its question, so every question takes its own line of the input.
// The line reader's format: a line ends at a line feed or the end of input,
// zero bytes are skipped, Ctrl-C refuses the question, and 249 characters
// end an answer (the next question takes what follows).
//
// Oracles, from the formats:
// - "Set Eth Config": an empty answer or Ctrl-C keeps the row; an address
//   row takes a dotted IPv4 address (up to the first carriage return), the
//   file name row a name of letters, digits, "_", "." and "-" that starts
//   and ends with a letter or digit, the user name row letters, digits and
//   the listed marks, not "-" first (no ":" nor ","), the protocol row "sftp" or else "ftp"; a refused
//   answer prints its message and leaves the row as it was.  The password
//   check takes printable characters without blank and backquote.
// - The FTP download line is exactly "ftpget -u U -p P S /tmp/B F" when it
//   fits 249 characters, else refused with its message and wiped.
// - "Modify the feat file" and "Modify the config file" store the answer
//   as typed and read it back equal (Ctrl-C: its message, nothing stored);
//   their prompts show the base name of what is stored; with the device
//   lock on the configuration file is refused and nothing is asked.
// - device_lock_en reads as the hexadecimal number it holds.
// - A package is in use exactly when a boot file row names it (backslashes
//   as slashes, its base name) and card 1 holds it.
// - The debug-log defaults from the kernel command line are the four
//   numbers after the first "=" that follows the key's first occurrence,
//   each at most 255 (no wrapped or negative number), else empty; any
//   address the check accepts is four dot-separated parts of at most 255.
// - The upload's screening refuses exactly the texts with ; | & $ > < ` !
//   a backslash or a line feed.
//
// Input: flags (1 byte: bit 0 starts the rows with values, bit 1 the device
// lock on), the typed console text (sized, 16-bit), the password row's
// text (sized), the eight boot file rows (sized each), the looked-up
// package name (1 byte kind, sized), device_lock_en (sized), then the
// kernel command line.
#include <kmenu.h>
#include <dranta.h>
#include <dranta_sim.h>
#include <varda/diag_cmds.h>
#include <varda/diag_console.h>

#include <varda_sim/board.h>
#include <varda_sim/memory.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captured_stdout.h"
#include "fuzz.h"

namespace {

constexpr const char *kConsole = "/dev/kmenu_fuzz_console";
constexpr const char *kCard = "/tmp/kmenu_fuzz_card";
constexpr const char *kOnCard = "pkg-1.cc";  // a package card 1 holds
constexpr std::size_t kLineMax = DIAG_LINE_SIZE - 1;
constexpr const char *kBootRows[] = {"next_bootfile", "next_featfile", "next_cfgfile", "next_patchfile",
                                     "last_bootfile", "last_featfile", "last_cfgfile", "last_patchfile"};

varda::sim::MemoryDevice *g_console = nullptr;
varda_fuzz::CapturedStdout g_out;

bool set_up()
{
    auto &board = varda::sim::Board::instance();
    g_console = &board.add(kConsole, std::make_unique<varda::sim::MemoryDevice>(0));
    g_diag_fd_in = open(kConsole, O_RDONLY | O_CLOEXEC);
    const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (g_diag_fd_in < 0 || none < 0 || !g_out.start("kmenu_out"))
        return false;
    // The hidden entry reads standard input: nobody types there.
    if (dup2(none, STDIN_FILENO) != STDIN_FILENO)
        return false;
    close(none);
    g_diag_io_fd = STDOUT_FILENO;
    mkdir(kCard, 0755);
    std::ofstream(std::string(kCard) + "/" + kOnCard) << "package";
    menu_cfcard_config(kCard, "");
    g_menu_info = {};
    g_menu_info.eth_index = -1;
    return true;
}

std::string shown()
{
    return g_out.text();
}

void forget_shown()
{
    g_out.clear();
}

bool said(const std::string &text) { return shown().find(text) != std::string::npos; }

// Types `text` at the console from its start.
void type(const std::string &text)
{
    g_console->data().assign(text.begin(), text.end());
    g_console->ioctl_log.clear();
    FUZZ_CHECK(lseek(g_diag_fd_in, 0, SEEK_SET) == 0, "console not rewound");
}

// What the engineer typed, read as the line reader reads it.
class Typed {
public:
    explicit Typed(std::string text) : text_(std::move(text)) {}

    // The next answer: nullopt for Ctrl-C, else its text.
    std::optional<std::string> line()
    {
        std::string got;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '\0')
                continue;
            if (c == 0x03)
                return std::nullopt;
            if (c == '\n')
                return got;
            got.push_back(c);
            if (got.size() > kLineMax) {
                got.pop_back();  // the 250th character is taken but not kept
                return got;
            }
        }
        return got;
    }

private:
    std::string text_;
    std::size_t at_ = 0;
};

// ---- the formats -------------------------------------------------------

// A dotted IPv4 address as the address rows take it: four decimal parts of
// at most 255, no leading zero.
bool dotted_quad(std::string_view v)
{
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        const std::size_t start = i;
        unsigned value = 0;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9' && i - start < 4)
            value = value * 10 + static_cast<unsigned>(v[i++] - '0');
        const std::size_t digits = i - start;
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && v[start] == '0'))
            return false;
        if (++parts == 4)
            return i == v.size();
        if (i >= v.size() || v[i] != '.')
            return false;
        ++i;
    }
}

bool alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The message a file name row refuses `v` with, or null.
std::optional<std::string> file_refusal(const std::string &v)
{
    if (!alnum(v.front()))
        return "\r\nfile name first character " + std::string(1, v.front()) + " is not valid\r\n";
    for (char c : v)
        if (!alnum(c) && c != '_' && c != '.' && c != '-')
            return std::string("\r\nInput string is invalid\r\n");
    if (!alnum(v.back()))
        return "\r\nfile name last character " + std::string(1, v.back()) + " is not valid\r\n";
    return std::nullopt;
}

bool user_ok(const std::string &v)
{
    if (v.front() == '-')
        return false;
    for (char c : v)
        if (!alnum(c) && (c == '\0' || std::string_view("~!@%^*-_=+?./\\").find(c) == std::string_view::npos))
            return false;
    return true;
}

bool passwd_ok(const std::string &v)
{
    for (unsigned char c : v)
        if (c < 0x21 || c > 0x7E || c == 0x60)
            return false;
    return true;
}

// The package a stored row names: backslashes as slashes, the text after
// the last slash, none when that starts with "." or "-".
std::optional<std::string> base_name(std::string v)
{
    for (char &c : v)
        if (c == '\\')
            c = '/';
    const auto slash = v.rfind('/');
    std::string base = slash == std::string::npos ? v : v.substr(slash + 1);
    if (!base.empty() && (base[0] == '.' || base[0] == '-'))
        return std::nullopt;
    return base;
}

// device_lock_en as a hexadecimal number (as strtoul reads it, to 32 bits).
uint32_t hex_value(const std::string &v)
{
    std::size_t i = 0;
    while (i < v.size() && std::isspace(static_cast<unsigned char>(v[i])) != 0)
        ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-'))
        negative = v[i++] == '-';
    if (i + 2 < v.size() + 1 && v[i] == '0' && i + 1 < v.size() && (v[i + 1] | 0x20) == 'x' && i + 2 < v.size() &&
        std::isxdigit(static_cast<unsigned char>(v[i + 2])) != 0)
        i += 2;
    uint64_t value = 0;
    bool over = false;
    for (; i < v.size() && std::isxdigit(static_cast<unsigned char>(v[i])) != 0; ++i) {
        const unsigned d = std::isdigit(static_cast<unsigned char>(v[i])) != 0 ? v[i] - '0' : (v[i] | 0x20) - 'a' + 10;
        over = over || value > (UINT64_MAX - d) / 16;
        value = value * 16 + d;
    }
    if (over)
        return 0xFFFFFFFF;
    return static_cast<uint32_t>(negative ? 0 - value : value);
}

// One number of "%u" at `i`: blanks, a sign, digits; nullopt when there are
// no digits, 256 for any value that is no part of an address.
std::optional<unsigned> number_at(std::string_view s, std::size_t &i)
{
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])) != 0)
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    const std::size_t start = i;
    unsigned value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        value = std::min(256u, value * 10 + static_cast<unsigned>(s[i] - '0'));
    if (i == start)
        return std::nullopt;
    return negative && value != 0 ? 256 : value;
}

// The debug-log default of `key` on the command line.
std::string cmdline_address(std::string_view line, const char *key)
{
    const auto at = line.find(key);
    if (at == std::string_view::npos)
        return "";
    const auto eq = line.find('=', at + std::strlen(key));
    if (eq == std::string_view::npos)
        return "";
    std::size_t i = eq + 1;
    std::string out;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= line.size() || line[i] != '.')
                return "";
            ++i;
        }
        const auto n = number_at(line, i);
        if (!n || *n > 255)
            return "";
        out += (part > 0 ? "." : "") + std::to_string(*n);
    }
    return out;
}

// What the address check accepts: four dot-separated parts, each empty or
// digits of at most 255, none past the 16th character.
bool check_accepts(std::string_view v)
{
    int dots = 0;
    unsigned value = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '.') {
            if (++dots > 3)
                return false;
            value = 0;
            continue;
        }
        if (v[i] < '0' || v[i] > '9' || i >= 16)
            return false;
        value = value * 10 + static_cast<unsigned>(v[i] - '0');
        if (value > 255)
            return false;
    }
    return dots == 3;
}

// ---- the checks --------------------------------------------------------

void check_eth_rows(Typed &typed, bool start_set, const std::string &password)
{
    static const std::array<const char *, 8> kSet = {"10.0.0.1", "10.0.0.2", "10.0.0.254", "255.255.255.0",
                                                     "pkg1.cc",  "admin",    "Secret12",   "ftp"};
    std::array<std::string, 8> want;
    for (std::size_t r = 0; r < want.size(); ++r) {
        want[r] = start_set ? kSet[r] : r == 7 ? "ftp" : "";
        std::strcpy(g_net_param_string[r].value, want[r].c_str());
    }
    std::vector<std::string> refusals;
    bool refused = false;
    for (std::size_t r = 0; r < want.size(); ++r) {
        if (r == 6)
            continue;  // the hidden entry: nobody types at standard input
        const auto answer = typed.line();
        if (!answer || answer->empty())
            continue;
        std::string v = *answer;
        bool ok = true;
        if (r < 4) {
            v = v.substr(0, v.find('\r'));
            ok = dotted_quad(v);
        } else if (r == 4) {
            if (const auto why = file_refusal(v)) {
                refusals.push_back(*why);
                ok = false;
            }
        } else if (r == 5) {
            ok = user_ok(v);
            if (!ok)
                refusals.push_back("\r\nInput string is invalid\r\n");
        } else {
            v = v == "sftp" ? "sftp" : "ftp";
        }
        if (ok)
            want[r] = v;
        refused = refused || !ok;
    }
    eth_info_modify(nullptr);
    for (std::size_t r = 0; r < want.size(); ++r)
        FUZZ_CHECK(want[r] == g_net_param_string[r].value, "row %s holds '%s', the answers give '%s'",
                   g_net_param_string[r].key, g_net_param_string[r].value, want[r].c_str());
    for (const auto &why : refusals)
        FUZZ_CHECK(said(why), "a refused answer without '%s'", why.c_str());
    FUZZ_CHECK(said("Set eth para Fail\r\n"), "settings taken without an Ethernet index (refused: %d)", refused);

    // The password row's own check, then the download line.
    std::string p = password;
    forget_shown();
    const int accepted = eth_param_check_passwd(p.data(), static_cast<uint32_t>(p.size() + 1));
    FUZZ_CHECK(accepted == (passwd_ok(password) ? 1 : 0), "password '%s' judged %d", password.c_str(), accepted);
    FUZZ_CHECK(accepted == 1 || said("\r\nInput string is invalid\r\n"), "a refused password without its message");
    if (accepted == 1 && !password.empty() && password.size() < kNetValueSize)
        std::strcpy(g_net_param_string[6].value, password.c_str());
    if (std::strcmp(g_net_param_string[7].value, "sftp") == 0 || g_net_param_string[4].value[0] == '\0')
        return;
    std::array<char, kNetValueSize> name{};
    std::strcpy(name.data(), g_net_param_string[4].value);
    path_correct(name.data());
    const char *base = package_name_get(name.data());
    FUZZ_CHECK(base != nullptr && std::strcmp(base, g_net_param_string[4].value) == 0,
               "a stored file name is no package name of its own");
    std::array<char, 250> cmd;
    cmd.fill('\x7F');
    forget_shown();
    const int built = eth_download_cmd_build(cmd.data(), base, g_net_param_string[4].value);
    const std::string line = std::string("ftpget -u ") + g_net_param_string[5].value + " -p " +
                             g_net_param_string[6].value + " " + g_net_param_string[0].value + " /tmp/" + base + " " +
                             g_net_param_string[4].value;
    if (line.size() < cmd.size()) {
        FUZZ_CHECK(built == 1 && line == cmd.data(), "download line '%s', the settings give '%s'", cmd.data(),
                   line.c_str());
    } else {
        FUZZ_CHECK(built == -1 && said("ftpget parameter error, please config again!\r\n"),
                   "a %zu-character download line built (%d)", line.size(), built);
        for (char c : cmd)
            FUZZ_CHECK(c == '\0', "a refused download line left in its buffer");
    }
}

void check_boot_rows(Typed &typed, bool locked, const std::array<std::string, 8> &rows)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        dranta_sim::set_env(kBootRows[i], rows[i]);
        dranta_sim::set_saved_env(kBootRows[i], rows[i]);
    }
    dranta_sim::set_env("boot_set_cfgfile_status", "0");
    dranta_sim::set_saved_env("boot_set_cfgfile_status", "0");
    for (const auto &[var, row, status] : {std::tuple{"next_featfile", 1, false}, {"next_cfgfile", 2, true}}) {
        forget_shown();
        const bool refused = status && locked;
        std::optional<std::string> answer;
        if (!refused)
            answer = typed.line();
        if (status)
            startup_config_set(nullptr);
        else
            startup_feat_set(nullptr);
        const auto base = base_name(rows[row]);
        const std::string prompt = base && !rows[row].empty() ? std::string(var) + " " + *base + " :"
                                                              : std::string(var) + " :";
        const auto stored = dranta_sim::saved_env(var);
        if (refused) {
            FUZZ_CHECK(said("Anti-theft is enabled and config file cannot be modified.\n") && !said(prompt),
                       "a locked configuration file asked for");
        } else {
            FUZZ_CHECK(said(prompt), "prompt '%s' not shown", prompt.c_str());
        }
        if (!answer)
            FUZZ_CHECK(refused || said(std::string("Err input ") + var + " name!\r\n"), "Ctrl-C without its line");
        const bool store = answer && !answer->empty() && !refused;
        FUZZ_CHECK(stored == (store ? *answer : rows[row]), "%s holds '%s' after '%s'", var,
                   stored.value_or("<none>").c_str(), answer.value_or("<Ctrl-C>").c_str());
        if (status)
            FUZZ_CHECK(dranta_sim::saved_env("boot_set_cfgfile_status") == (store ? "1" : "0"),
                       "configuration status not set with the file");
    }
}

// The rows as the settings above left them.
void check_in_use(const std::string &name)
{
    bool in_use = false;
    const bool on_card = name == kOnCard;
    for (const char *var : kBootRows) {
        const std::string row = dranta_sim::env(var).value_or("");
        const auto base = base_name(row);
        in_use = in_use || (!row.empty() && base && *base == name && on_card);
    }
    FUZZ_CHECK(boot_file_in_use(name.c_str()) == (in_use ? 0 : 1), "'%s' %s in use", name.c_str(),
               in_use ? "not" : "wrongly");
}

void check_downlog(const std::string &cmdline)
{
    {
        std::ofstream out("/proc/cmdline", std::ios::binary | std::ios::trunc);
        out << cmdline;
    }
    const std::string line = cmdline.substr(0, std::min(cmdline.find('\0'), std::size_t{2047}));
    downlog_settings s;
    std::memset(&s, 0x7F, sizeof s);
    FUZZ_CHECK(DownLogLoadConfig(&s) == 0, "defaults not loaded");
    const std::pair<const char *, const char *> fields[] = {
        {"serverip", s.server}, {"ipaddr", s.self}, {"netmask", s.netmask}, {"gateway", s.gateway}};
    for (const auto &[key, field] : fields) {
        FUZZ_CHECK(std::memchr(field, '\0', kDownLogFieldSize) != nullptr, "%s not terminated", key);
        const std::string want = cmdline_address(line, key);
        FUZZ_CHECK(want == field, "%s default '%s', the command line gives '%s'", key, field, want.c_str());
        FUZZ_CHECK(DownLogCheckIpStr(field) == (want.empty() ? -28 : 0), "%s default '%s' judged wrongly", key, field);
    }
    // The line's words as answers to the address check and the screening.
    std::size_t from = 0;
    for (int n = 0; n < 8 && from < line.size(); ++n) {
        const std::size_t to = std::min(line.find(' ', from), line.size());
        const std::string w = line.substr(from, to - from);
        from = to + 1;
        const int rc = DownLogCheckIpStr(w.c_str());
        const std::string_view cw(w.c_str());
        FUZZ_CHECK((rc == 0) == check_accepts(cw) && (rc == 0 || (rc <= -25 && rc >= -29)),
                   "address '%s' judged %d", w.c_str(), rc);
        forget_shown();
        const bool bad = cw.find_first_of(";|&$><`!\\\n") != std::string_view::npos;
        const int screened = downlog_input_filter(w.c_str(), static_cast<uint32_t>(cw.size()));
        FUZZ_CHECK(screened == (bad ? -120 : 0) && (!bad || said("Illegal character! ")),
                   "'%s' screened %d", w.c_str(), screened);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool ready = set_up();
    FUZZ_CHECK(ready, "console not set up");
    varda_fuzz::Input in(data, size);
    const auto flags = in.take<std::uint8_t>();
    const auto typed_bytes = in.sized_bytes(true);
    std::string password = in.sized_text();
    password = password.substr(0, password.find('\0'));
    std::array<std::string, 8> rows;
    for (auto &row : rows) {
        row = in.sized_text();
        row = row.substr(0, row.find_first_of(std::string("\n\0", 2)));
    }
    const auto name_kind = in.take<std::uint8_t>() % 3;
    std::string name = in.sized_text();
    name = name.substr(0, name.find('\0'));
    if (name_kind == 0 || name.empty())
        name = kOnCard;
    else if (name_kind == 1)
        name = "pkg-2.cc";
    std::string lock = in.sized_text();
    lock = lock.substr(0, lock.find_first_of(std::string("\n\0", 2)));
    const bool locked = (flags & 2) != 0;
    if (locked)
        lock = "5a17c0de";
    const auto rest = in.rest();
    const std::string cmdline(rest.begin(), rest.end());

    const std::string text(typed_bytes.begin(), typed_bytes.end());
    type(text);
    Typed typed(text);
    dranta_sim::clear_failures();
    dranta_sim::set_env("device_lock_en", lock);
    forget_shown();
    check_eth_rows(typed, (flags & 1) != 0, password);
    FUZZ_CHECK(device_lock_en_get() == hex_value(lock), "device_lock_en '%s' read as 0x%x", lock.c_str(),
               device_lock_en_get());
    check_boot_rows(typed, device_lock_en_get() == device_lock_marker(), rows);
    check_in_use(name);
    check_downlog(cmdline);
    return 0;
}
