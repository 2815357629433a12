// The boot environment as the board library hands it to the boot-file
// interface, in two forms.
//
// Records: the environment file of the board library (name=value lines) from
// the input.  The oracle reads the records from that format: every line must
// hold a name before its first '=', else no variable is found; a later record
// of a name replaces an earlier one; a value over 255 characters is not
// found.  A lookup gives exactly its own record's value (no prefix of a name,
// no name running into '='), the flag handlers answer 1 only for a value
// that equals "1" (v1tov2_time_flag) or "yes" (disable_aaa) exactly, the
// product type is the value read with the base its prefix tells, and a
// well-formed frequency record gives its four words.  Then sets: the file
// records, the frequency words, the preload path and a clear are read back
// as written, an unchanged file name writes nothing, and every other record
// keeps its value.
//
// Replies: the getenv slot of the backend table answers from the input (a
// code and up to 256 bytes written into the caller's zeroed buffer, the last
// byte too).  The value is the text up to the first zero among the first 255
// bytes; each handler must answer from that value, never from bytes past the
// buffer (the sanitizers see a read past it).
//
// Input: the records (16-bit sized), a file name (sized), four frequency
// words (16 bytes), then the replies: each a code byte (0 in the low two bits:
// found), a 16-bit length (mod 257) and the bytes.
#include <varda/bootif.h>

#include <dranta.h>
#include <dranta_sim.h>
#include <fcntl.h>
#include <unistd.h>
#include <varda_sim/board.h>
#include <varda_sim/varda_node.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz.h"

namespace {

using varda::sim::Board;
using varda::sim::VardaNode;
using Vars = std::map<std::string, std::string>;

constexpr const char *kWorkingEnv = "/run/varda/dranta/env";
constexpr std::size_t kValueMax = 255;

// A message with room for any reply, filled so that an untouched reply shows.
struct Msg {
    alignas(pdtif_msg) std::array<std::uint8_t, 512> bytes{};
    explicit Msg(const std::string &text = {})
    {
        bytes.fill(0xA5);
        std::memcpy(get()->data, text.c_str(), text.size() + 1);
    }
    pdtif_msg *get() { return reinterpret_cast<pdtif_msg *>(bytes.data()); }
    std::uint32_t word(std::size_t i)
    {
        std::uint32_t v;
        std::memcpy(&v, get()->data + 4 * i, 4);
        return v;
    }
};

struct Fixture {
    VardaNode *node = nullptr;
    int fd = -1;
};

Fixture &fixture()
{
    static Fixture f = [] {
        Fixture x;
        x.node = &Board::instance().emplace<VardaNode>("/dev/varda");
        (void)dranta_sim::env_vars();  // makes the board library's directory
        x.fd = bsp_open();
        return x;
    }();
    return f;
}

std::string c_str_of(const std::string &s) { return std::string(s.c_str()); }

// ---- Records ----

// The records of the environment file; nothing when a line is not a record.
std::optional<Vars> records_of(const std::string &text)
{
    Vars vars;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            return std::nullopt;
        vars[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 1;
    }
    return vars;
}

// The value a lookup of `name` (as a C string) must give.
std::optional<std::string> lookup(const std::optional<Vars> &vars, const std::string &name)
{
    if (!vars)
        return std::nullopt;
    const auto it = vars->find(c_str_of(name));
    if (it == vars->end() || it->second.size() > kValueMax)
        return std::nullopt;
    return it->second;
}

// The four words of a frequency record written as the handler writes it.
std::optional<std::array<std::uint32_t, 4>> canonical_freq(const std::string &v)
{
    if (v.size() != 4 * 10 + 3 * 2)
        return std::nullopt;
    std::array<std::uint32_t, 4> w{};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string field = v.substr(i * 12, 10);
        if (field.compare(0, 2, "0x") != 0 || field.find_first_not_of("0123456789abcdef", 2) != std::string::npos)
            return std::nullopt;
        if (i < 3 && v.compare(i * 12 + 10, 2, ", ") != 0)
            return std::nullopt;
        w[i] = static_cast<std::uint32_t>(std::strtoul(field.c_str() + 2, nullptr, 16));
    }
    return w;
}

std::int32_t product_type_of(const std::optional<std::string> &v)
{
    if (!v || c_str_of(*v).empty())
        return 0;
    return static_cast<std::int32_t>(std::strtol(v->c_str(), nullptr, 0));
}

void check_getenv(const std::optional<Vars> &vars, const std::string &name)
{
    std::array<char, 256 + 16> buf{};
    std::memset(buf.data() + 256, 0x7F, 16);
    const int r = GetEnv(name.c_str(), buf.data());
    const auto want = lookup(vars, name);
    FUZZ_CHECK((r == 0) == want.has_value(), "'%s': found %d, records say %d", name.c_str(), r == 0,
               want.has_value());
    for (std::size_t i = 256; i < buf.size(); ++i)
        FUZZ_CHECK(buf[i] == 0x7F, "'%s' written past its 256 bytes", name.c_str());
    if (want)
        FUZZ_CHECK(std::string(buf.data(), want->size()) == *want && buf[want->size()] == 0,
                   "'%s' gave another value", name.c_str());
}

void check_handlers(const std::optional<Vars> &vars)
{
    Fixture &f = fixture();
    {
        Msg m;
        FUZZ_CHECK(GetV1tov2TimeFlag(-1, m.get()) == 0 && m.get()->length == 4, "v1tov2 flag not read");
        const auto v = lookup(vars, "v1tov2_time_flag");
        FUZZ_CHECK(m.word(0) == (v && c_str_of(*v) == "1" ? 1u : 0u), "v1tov2 flag %u", m.word(0));
    }
    {
        Msg m;
        f.node->requests.clear();
        FUZZ_CHECK(GetNoLogInFlag(f.fd, m.get()) == 0 && m.get()->length == 4, "disable_aaa not read");
        const auto v = lookup(vars, "disable_aaa");
        FUZZ_CHECK(m.word(0) == (v && c_str_of(*v) == "yes" ? 1u : 0u), "disable_aaa flag %u", m.word(0));
        FUZZ_CHECK(f.node->requests.size() == 2 && !f.node->held(), "lock not taken and given back");
    }
    {
        Msg m;
        FUZZ_CHECK(GetBoardProductType(-1, m.get()) == 0, "product type not read");
        const auto want = product_type_of(lookup(vars, "product_service_type"));
        FUZZ_CHECK(static_cast<std::int32_t>(m.word(0)) == want, "product type %d, not %d",
                   static_cast<std::int32_t>(m.word(0)), want);
    }
    {
        Msg m;
        const std::uint32_t untouched = m.get()->length;
        const int r = GetTm238Freq(-1, m.get());
        const auto v = lookup(vars, "tm238freq");
        if (!v)
            FUZZ_CHECK(r == -1 && m.get()->length == untouched, "missing frequency record read");
        else if (const auto w = canonical_freq(c_str_of(*v)))
            FUZZ_CHECK(r == 0 && m.get()->length == 16 && m.word(0) == (*w)[0] && m.word(1) == (*w)[1] &&
                           m.word(2) == (*w)[2] && m.word(3) == (*w)[3],
                       "frequency record read as other words");
        if (r == 0)
            FUZZ_CHECK(m.get()->length == 16, "frequency reply length %u", m.get()->length);
    }
}

bool settable(const std::string &value) { return value.size() <= kValueMax && value.find('\n') == std::string::npos; }

// A file-record handler: an unchanged name (when the handler looks) writes
// nothing; any other settable name is stored and saved.
void check_file_record(int (*handler)(int, pdtif_msg *), const char *var, bool skip_same, const std::string &file,
                       std::optional<Vars> &model)
{
    const auto before = lookup(model, var);
    Msg m(file);
    const int r = handler(-1, m.get());
    if (skip_same && before && c_str_of(*before) == file) {
        FUZZ_CHECK(r == 0 && m.word(0) == 0, "%s: unchanged name not taken", var);
        return;
    }
    if (!settable(file)) {
        FUZZ_CHECK(r == -1 && m.word(0) == 1, "%s: unsettable name stored", var);
        return;
    }
    FUZZ_CHECK(r == 0 && m.get()->length == 4 && m.word(0) == 0, "%s: not stored (%d)", var, r);
    if (!model)
        model = Vars{};
    (*model)[var] = file;
    const auto saved = dranta_sim::saved_env(var);
    FUZZ_CHECK(saved && *saved == file, "%s: not saved", var);
}

void run_records(const std::string &text, const std::string &file, const std::array<std::uint32_t, 4> &freq)
{
    {
        std::ofstream out(kWorkingEnv, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ::unlink("/run/varda/dranta/env.saved");
    std::optional<Vars> model = records_of(text);

    std::vector<std::string> names = {"disable_aaa", "v1tov2_time_flag", "tm238freq", "product_service_type",
                                      "next_cfgfile", file};
    if (model) {
        std::size_t n = 0;
        for (const auto &[name, value] : *model) {
            if (n++ == 6)
                break;
            names.push_back(name);
            names.push_back(name.substr(0, name.size() - 1));
            names.push_back(name + value.substr(0, 1));
            names.push_back(name + "=" + value);
        }
    }
    for (const std::string &name : names)
        check_getenv(model, name);
    check_handlers(model);

    // Sets: each is read back, and nothing else moves.
    check_file_record(SetNextCfginfo, "next_cfgfile", true, file, model);
    check_file_record(SetNextCfginfo, "next_cfgfile", true, file, model);
    check_file_record(SetPreFeatinfo, "last_featfile", true, file, model);
    check_file_record(SetPreCfginfo, "last_cfgfile", false, file, model);
    {
        Msg m;
        for (std::size_t i = 0; i < 4; ++i)
            std::memcpy(m.get()->data + 4 * i, &freq[i], 4);
        FUZZ_CHECK(SetTm238Freq(-1, m.get()) == 0, "frequency words not stored");
        char text_words[64];
        std::snprintf(text_words, sizeof text_words, "0x%08x, 0x%08x, 0x%08x, 0x%08x", freq[0], freq[1], freq[2],
                      freq[3]);
        if (!model)
            model = Vars{};
        (*model)["tm238freq"] = text_words;
    }
    {
        Msg m(file);
        const int r = pkgpool_preload_path_set(-1, m.get());
        if (settable(c_str_of(file))) {
            FUZZ_CHECK(r == 0 && m.word(0) == 0, "preload path not stored");
            (*model)["PKG_POOL_PRELOAD"] = c_str_of(file);
        } else {
            FUZZ_CHECK(r == -1 && m.word(0) == 1, "unsettable preload path stored");
        }
    }
    FUZZ_CHECK(ClrEnv("v1tov2_time_flag") == 0, "clear failed");
    (*model)["v1tov2_time_flag"] = "";
    FUZZ_CHECK(dranta_sim::env_vars() == *model, "a set moved another record");
    check_handlers(model);
    check_getenv(model, "PKG_POOL_PRELOAD");
}

// ---- Replies ----

struct Reply {
    int code = 0;
    std::string bytes;  // as written into the buffer
    std::string value() const
    {
        const std::string head = bytes.substr(0, kValueMax);
        return head.substr(0, head.find('\0'));
    }
};

struct Script {
    varda_fuzz::Input *in = nullptr;
    bool no_dots = false;  // replies that stay under the directory they name
    std::vector<Reply> replies;
    std::vector<std::pair<std::string, std::string>> sets;
    unsigned saves = 0;
};
Script g_script;

int script_getenv(const char *, char *buf)
{
    varda_fuzz::Input &in = *g_script.in;
    Reply r;
    const auto code = in.take<std::uint8_t>();
    r.code = (code & 3) == 0 ? 0 : -static_cast<int>(code);
    const auto bytes = in.bytes(in.take<std::uint16_t>() % 257);
    r.bytes.assign(bytes.begin(), bytes.end());
    if (g_script.no_dots)
        std::replace(r.bytes.begin(), r.bytes.end(), '.', '_');
    std::memcpy(buf, r.bytes.data(), r.bytes.size());
    g_script.replies.push_back(r);
    return r.code;
}

int script_setenv(const char *name, const char *value)
{
    g_script.sets.emplace_back(name, value);
    return 0;
}

int script_saveenv()
{
    ++g_script.saves;
    return 0;
}

// The value of the last reply, when it found one.
std::optional<std::string> last_value()
{
    FUZZ_CHECK(!g_script.replies.empty(), "no environment read");
    const Reply &r = g_script.replies.back();
    return r.code == 0 ? std::optional(r.value()) : std::nullopt;
}

void run_replies(varda_fuzz::Input &in, const std::string &file)
{
    g_script = Script{};
    g_script.in = &in;
    g_fun_list_intf.getenv = script_getenv;
    g_fun_list_intf.setenv = script_setenv;
    g_fun_list_intf.saveenv = script_saveenv;
    Fixture &f = fixture();
    {
        Msg m;
        GetV1tov2TimeFlag(-1, m.get());
        const auto v = last_value();
        FUZZ_CHECK(m.word(0) == (v == "1" ? 1u : 0u), "v1tov2 flag from a reply");
    }
    {
        Msg m;
        f.node->requests.clear();
        GetNoLogInFlag(f.fd, m.get());
        const auto v = last_value();
        FUZZ_CHECK(m.word(0) == (v == "yes" ? 1u : 0u), "disable_aaa from a reply");
    }
    {
        Msg m;
        GetBoardProductType(-1, m.get());
        FUZZ_CHECK(static_cast<std::int32_t>(m.word(0)) == product_type_of(last_value()), "product type from a reply");
    }
    {
        Msg m;
        const int r = GetTm238Freq(-1, m.get());
        const auto v = last_value();
        if (!v)
            FUZZ_CHECK(r == -1, "frequency from a missing reply");
        else if (const auto w = canonical_freq(*v))
            FUZZ_CHECK(r == 0 && m.word(0) == (*w)[0] && m.word(3) == (*w)[3], "frequency from a reply");
    }
    using Handler = int (*)(int, pdtif_msg *);
    const std::pair<Handler, const char *> records[] = {{SetNextCfginfo, "next_cfgfile"},
                                                        {SetPreFeatinfo, "last_featfile"}};
    for (auto [handler, var] : records) {
        g_script.sets.clear();
        Msg m(file);
        FUZZ_CHECK(handler(-1, m.get()) == 0, "%s not stored", var);
        const auto v = last_value();
        if (v && *v == c_str_of(file))
            FUZZ_CHECK(g_script.sets.empty(), "%s: unchanged name written", var);
        else
            FUZZ_CHECK(g_script.sets.size() == 1 && g_script.sets[0].first == var &&
                           g_script.sets[0].second == c_str_of(file),
                       "%s: not written as given", var);
    }
    {
        // The five boot-file names, then verback_flag; a set flag is only
        // cleared.  Names that would lead to copies are not given.
        g_script.sets.clear();
        g_script.no_dots = true;
        const std::size_t first = g_script.replies.size();
        const int r = BackLinuxBootFiles();
        const std::size_t read = g_script.replies.size() - first;
        bool names = true;
        for (std::size_t i = 0; i < std::min<std::size_t>(read, 5); ++i) {
            const Reply &rep = g_script.replies[first + i];
            names = names && rep.code == 0 && !rep.value().empty();
        }
        if (!names || read < 6) {
            FUZZ_CHECK(r == -1 && g_script.sets.empty(), "boot files backed up without their names");
        } else {
            const Reply &verback = g_script.replies[first + 5];
            if (verback.code != 0)
                FUZZ_CHECK(r == -1 && g_script.sets.empty(), "boot files backed up without verback_flag");
            else if (verback.value() != "0" && !verback.value().empty())
                FUZZ_CHECK(r == 0 && g_script.sets.size() == 1 && g_script.sets[0].first == "verback_flag" &&
                               g_script.sets[0].second == "0",
                           "verback_flag not cleared");
        }
    }
    varda_register_zq5103();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The node's records of opens and requests, which no check reads.
    Fixture &f = fixture();
    f.node->ioctl_log.clear();
    f.node->open_flags.clear();
    f.node->requests.clear();
    varda_fuzz::Input in(data, size);
    const auto records = in.sized_bytes(true);
    const std::string text(records.begin(), records.end());
    const std::string file = c_str_of(in.sized_text());
    std::array<std::uint32_t, 4> freq{};
    for (auto &w : freq)
        w = in.take<std::uint32_t>();
    run_records(text, file, freq);
    run_replies(in, file);
    return 0;
}
