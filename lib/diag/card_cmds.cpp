// Diag menu commands for the storage cards and the reboot.  File names come
// from the console, so a name may only ever reach a file on its card: the
// resolved source, and the directory the destination resolves into, must
// lie under the card's own resolved path, and a name that the command runner
// would split into further arguments is refused.
#include <varda/diag_cmds.h>
#include <varda/exec.h>

#include <brakset.h>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using CardPath = std::array<char, DIAG_CARD_PATH_SIZE>;
CardPath g_main_card{};
CardPath g_backup_card{};

using Line = std::array<char, 256>;

const char *card_path(uint32_t card) { return card == 0 ? g_main_card.data() : g_backup_card.data(); }

// The canonical form of path, or "" when it does not resolve.
std::string resolved(const std::string &path)
{
    std::array<char, PATH_MAX + 1> out{};
    return realpath(path.c_str(), out.data()) != nullptr ? std::string(out.data()) : std::string();
}

bool below(std::string_view path, std::string_view dir)
{
    return !dir.empty() && path.size() > dir.size() && path.starts_with(dir) &&
           (dir.back() == '/' || path[dir.size()] == '/');
}

bool within(std::string_view path, std::string_view dir) { return path == dir || below(path, dir); }

bool has_blank(std::string_view text) { return text.find_first_of(" \t\r\n\v\f") != std::string_view::npos; }

// A typed name that may be used at all: not empty, no way up, one word.
bool acceptable_name(const char *name)
{
    return name[0] != '\0' && std::strstr(name, "..") == nullptr && !has_blank(name);
}

// Asks; the answer, or null for Ctrl-C.
const char *ask(const char *prompt, Line &line)
{
    line.fill('\0');
    if (diag_read_line(prompt, line.data(), static_cast<int>(line.size())) < 0)
        return nullptr;
    return line.data();
}

const char *outcome(int status) { return status == 0 ? "Success" : "Fail"; }

// The resolved file name on the card, or "" when it is not one.
std::string file_on_card(const std::string &card_real, const std::string &card, const char *name)
{
    if (card_real.empty())
        return {};
    const std::string path = card + "/" + name;
    if (path.size() >= DIAG_CARD_PATH_SIZE)
        return {};
    const std::string real = resolved(path);
    if (!below(real, card_real) || has_blank(real))
        return {};
    return real;
}

// Whether `name` as a destination on the card stays on it: what it names,
// when it exists (a directory it links to takes the file in), else the
// directory it would be made in.
bool destination_on_card(const std::string &card_real, const std::string &card, const char *name)
{
    const std::string path = card + "/" + name;
    std::string real = resolved(path);
    if (real.empty()) {
        const std::size_t slash = path.find_last_of('/');
        real = resolved(path.substr(0, slash == 0 ? 1 : slash));
    }
    return !real.empty() && within(real, card_real);
}

}  // namespace

extern "C" {

int menu_cfcard_config(const char *main_path, const char *backup_path)
{
    if (main_path == nullptr || backup_path == nullptr) {
        std::printf("param is NULL\n");
        return -1;
    }
    if (strncpy_s(g_main_card.data(), g_main_card.size(), main_path, g_main_card.size() - 1) != 0 ||
        strncpy_s(g_backup_card.data(), g_backup_card.size(), backup_path, g_backup_card.size() - 1) != 0)
        return -1;
    return 0;
}

const char *menu_cfcard_path_get(uint32_t card) { return card_path(card); }

int menu_cfcard_list(uint32_t card)
{
    if (card > 1)
        return 0;
    if (card == 1 && g_backup_card[0] == '\0') {
        std::printf("cfcard2 doesn't exit\n");
        return 0;
    }
    std::array<char, 256> cmd{};
    const int n = std::snprintf(cmd.data(), cmd.size(), "ls -l %s", card_path(card));
    if (n < 0 || static_cast<std::size_t>(n) >= cmd.size())
        return -1;
    return dc_system_cap(cmd.data(), 0);
}

void menu_cfcard_delete_file(uint32_t card)
{
    Line line;
    const char *name = ask("File name : ", line);
    if (name == nullptr || !acceptable_name(name))
        return;
    const std::string cardp = card_path(card);
    const std::string file = file_on_card(resolved(cardp), cardp, name);
    if (file.empty())
        return;
    const std::string cmd = "rm " + file;
    if (cmd.size() >= 256)
        return;
    diag_printf("Delete file %s %s\r\n", name, outcome(dc_system_cap(cmd.c_str(), 0)));
}

void menu_cfcard_rename_file(uint32_t card)
{
    Line src_line;
    Line dst_line;
    const char *src = ask("Src file name  : ", src_line);
    if (src == nullptr || !acceptable_name(src))
        return;
    const char *dst = ask("Dest file name : ", dst_line);
    if (dst == nullptr || !acceptable_name(dst))
        return;
    const std::string cardp = card_path(card);
    const std::string card_real = resolved(cardp);
    const std::string file = file_on_card(card_real, cardp, src);
    if (file.empty() || !destination_on_card(card_real, cardp, dst) || has_blank(cardp))
        return;
    const std::string cmd = "mv " + file + " " + cardp + "/" + dst;
    if (cmd.size() >= 256)
        return;
    diag_printf("Rename file from %s to %s %s\r\n", src, dst, outcome(dc_system_cap(cmd.c_str(), 0)));
}

int menu_direct_reboot(void)
{
    if (access(DIAG_REBOOT_SCRIPT, F_OK) == 0)
        return dc_system_cap(DIAG_REBOOT_SCRIPT, 0);
    return dc_system_cap("reboot -f", DIAG_REBOOT_CAPS);
}

void menu_reboot(diag_menu_item *)
{
    Line line;
    const char *answer = ask("Are you sure to reboot? [y/n]: ", line);
    if (answer != nullptr && (answer[0] == 'y' || answer[0] == 'Y'))
        menu_direct_reboot();
}

}  // extern "C"
