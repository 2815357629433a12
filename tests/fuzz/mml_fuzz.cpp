// Management commands from a service engineer: a sequence of texts through
// dc_mml_cmd with the shell parser and the sub-command parser (the OS
// sub-commands, help and the register dump registered), a register-list
// file and a black-box text made from the input, and str2int.  Commands
// never run: the system hook records each line, and every recorded line
// must pass the checks of the route that made it.
//
// Input: flags (1 byte: segment length), register list (16-bit length and
// text), black-box text (8-bit length and text), a number (8-bit length and
// text, then its mode), then the command texts, one a line.
#include <varda/diag.h>
#include <varda/exec.h>
#include <varda/os.h>
#include <varda/print.h>

#include <varda_sim/blackbox.h>
#include <varda_sim/board.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz.h"

namespace {

using varda::sim::BlackBoxRegion;
using varda::sim::Board;

constexpr uint64_t kRegs = 0x70000000;
constexpr uint64_t kHousekeeping = 0x400000000ULL;
constexpr const char *kShellPattern = "^[a-zA-Z0-9]\\+\\( [a-zA-Z0-9\\./]\\+\\| -[a-zA-Z0-9]\\+\\|\\)*$";
constexpr const char *kPathPattern = "^[a-zA-Z0-9\\./_-]\\+$";

struct Ran {
    std::string cmd;
    uint64_t mask;
};
std::vector<Ran> g_ran;

int record(const char *cmd, uint32_t, uint32_t low, uint32_t high)
{
    g_ran.push_back({cmd, (uint64_t{high} << 32) | low});
    return 0;
}

bool matches(const std::string &text, const char *pattern) { return dc_regex_verify(text.c_str(), pattern) == 0; }

bool whitelisted(std::string_view line)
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

// The checks each route promises of the lines it runs.
void check_line(const Ran &r)
{
    const std::string &c = r.cmd;
    // The layer's and the printer's own clean-up of their fixed files.
    if (r.mask == kHousekeeping && (c == "rm -rf " DC_MML_OUT_FILE || c == "rm -rf " DC_CMD_CAPTURE_FILE))
        return;
    if (r.mask == kHousekeeping) {
        FUZZ_CHECK(c.find('>') == std::string::npos && matches(c, kShellPattern) && whitelisted(c),
                   "shell line ran: %s", c.c_str());
        return;
    }
    if (r.mask == 0x2000) {
        const std::string_view v(c);
        FUZZ_CHECK(v.starts_with("ping -c 1 -w 15 ") || v.starts_with("ping -w 15 "), "ping line: %s", c.c_str());
        FUZZ_CHECK(c.find("0.0.0.0") == std::string::npos && c.back() == ' ', "ping line: %s", c.c_str());
        return;
    }
    FUZZ_CHECK(r.mask == 0, "mask %llx for %s", static_cast<unsigned long long>(r.mask), c.c_str());
    if (c.rfind("find ", 0) == 0) {
        const std::size_t name = c.find(" -name ");
        FUZZ_CHECK(name != std::string::npos && c[5] != '-' && matches(c.substr(5, name - 5), kPathPattern),
                   "find line: %s", c.c_str());
    } else if (c.rfind("du ", 0) == 0) {
        FUZZ_CHECK(c[3] != '-' && matches(c.substr(3), kPathPattern) && c != "du /", "du line: %s", c.c_str());
    } else {
        FUZZ_CHECK(c.rfind("cat /", 0) == 0, "unexpected line: %s", c.c_str());
        const std::string path = c.substr(4);
        char *real = realpath(path.c_str(), nullptr);
        struct stat st {};
        const bool ok = real != nullptr && path == real && stat(real, &st) == 0 && S_ISREG(st.st_mode) &&
                        st.st_size <= 0x400000;
        std::free(real);
        FUZZ_CHECK(ok, "cat line: %s", c.c_str());
    }
}

BlackBoxRegion *set_up()
{
    static BlackBoxRegion *region = [] {
        mkdir("/zelkan/lib", 0755);
        std::ofstream("/tmp/cat_me") << "some text\n";
        Board::instance().add_uio("fz", {{"regs", kRegs, 0, 0x1000}});
        auto &r = Board::instance().emplace<BlackBoxRegion>(varda::sim::kBlackBoxDfx);
        dc_mml_scmd_register("find", dc_mml_scmd_os_find, nullptr);
        dc_mml_scmd_register("cat", dc_mml_scmd_os_cat, nullptr);
        dc_mml_scmd_register("ping", dc_mml_scmd_os_ping, nullptr);
        dc_mml_scmd_register("du", dc_mml_scmd_os_du, nullptr);
        dc_mml_scmd_register("help", dc_mml_scmd_show_help, "the names");
        dc_mml_scmd_register("regs", dc_dfx_regs_show, "register dump");
        dc_mml_register_parser(0, dc_mml_shell_parser);
        dc_mml_register_parser(1, dc_mml_scmd_parser);
        g_system_hook = record;
        return &r;
    }();
    return region;
}

void check_str2int(const std::string &text, uint32_t mode)
{
    const uint64_t v = str2int(text.c_str(), mode);
    // Plain decimal or plain hexadecimal digits agree with the C library
    // while they cannot overflow.
    std::size_t lead = 0;
    while (lead < text.size() && text[lead] >= 1 && text[lead] <= 32)
        ++lead;
    const std::string digits = text.substr(lead, text.find_first_not_of("0123456789", lead) - lead);
    const bool whole = lead + digits.size() == text.size() || text[lead + digits.size()] == ' ';
    if (!digits.empty() && digits.size() <= 19 && whole && mode != DC_STR2INT_HEX)
        FUZZ_CHECK(v == std::strtoull(digits.c_str(), nullptr, 10), "str2int(%s)", text.c_str());
    if (mode == DC_STR2INT_DEC && text.find_first_of("abcdefABCDEFxX") == std::string::npos && digits.empty())
        FUZZ_CHECK(v == 0, "str2int(%s) not a number", text.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    BlackBoxRegion *region = set_up();
    varda_fuzz::Input in(data, size);
    const uint8_t flags = in.take<uint8_t>();
    const auto list = in.sized_bytes(true);
    const std::string kmsg = in.sized_text();
    const std::string number = in.sized_text();
    const uint32_t mode = in.take<uint8_t>() % 3;
    const auto rest = in.rest();

    check_str2int(std::string(number.c_str()), mode);
    std::ofstream(DC_DFX_REGS_UIO_FILE, std::ios::binary).write(reinterpret_cast<const char *>(list.data()),
                                                               static_cast<std::streamsize>(list.size()));
    region->set_text(kmsg);
    // Each command's read of the region empties it with a write, which the
    // region keeps for tests.
    region->clear_written();
    dc_mml_config_segment_length(flags & 1 ? DC_MML_SEG_MIN + flags : DC_MML_SEG_MAX);

    std::string text(rest.begin(), rest.end());
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string cmd(text.c_str() + start, strnlen(text.c_str() + start, end - start));
        start = end + 1;
        g_ran.clear();
        char *buf = nullptr;
        uint32_t len = 0;
        const int rc = dc_mml_cmd(cmd.c_str(), &buf, &len);
        FUZZ_CHECK(rc == 0 || rc == 1, "dc_mml_cmd(%s) = %d", cmd.c_str(), rc);
        if (rc == 0) {
            FUZZ_CHECK(buf != nullptr && len <= DC_MML_BUF_SIZE, "buffer of %u bytes", len);
            FUZZ_CHECK(len == 0 || buf[len - 1] == '\0', "delivered text not terminated");
        } else {
            FUZZ_CHECK(buf == nullptr, "a buffer with result 1");
        }
        dc_free(buf);
        for (const Ran &r : g_ran)
            check_line(r);
    }
    // Leave the layer idle for the next input.
    if (g_mml_process.paging == 1) {
        char *buf = nullptr;
        uint32_t len = 0;
        dc_mml_cmd("q", &buf, &len);
        dc_free(buf);
    }
    return 0;
}
