// The Boot Info page: the boot package, FEAT, configuration and patch file
// of the next start, and the device lock that refuses configuration changes
// and packages without a device-lock member.
#include "kmenu.h"

#include <varda/diag_cmds.h>
#include <varda/exec.h>
#include <varda/soc.h>

#include <dranta.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

// kAnswerSize bounds every variable value read or stored. kPromptSize bounds the prompts and the
// card commands.
constexpr uint32_t kAnswerSize = 256;
constexpr uint32_t kPromptSize = 512;
using Answer = std::array<char, kAnswerSize>;

const char *card1() { return menu_cfcard_path_get(0); }

// The current value of a variable ("" when unset or unreadable).
Answer current(const char *name)
{
    // A failed read clears the buffer, so callers see "" and never partial text.
    Answer v{};
    if (bsp_getenv_s(name, v.data(), kAnswerSize) != 0)
        v.fill('\0');
    return v;
}

// "<var> <base name of its value> :" or "<var> :".
std::array<char, kPromptSize> base_prompt(const char *var)
{
    std::array<char, kPromptSize> prompt{};
    Answer now = current(var);
    path_correct(now.data());
    // The value goes through path_correct first. An empty value skips the base-name lookup and
    // gives the short prompt.
    const char *base = now[0] != '\0' ? package_name_get(now.data()) : nullptr;
    if (base != nullptr)
        std::snprintf(prompt.data(), prompt.size(), "%s %s :", var, base);
    else
        std::snprintf(prompt.data(), prompt.size(), "%s :", var);
    return prompt;
}

// Asks; false for Ctrl-C (after the variable's message) and for an empty
// answer.
bool ask(const char *prompt, const char *var, Answer &answer)
{
    answer.fill('\0');
    if (diag_read_line(prompt, answer.data(), static_cast<int>(answer.size())) < 0) {
        std::printf("Err input %s name!\r\n", var);
        return false;
    }
    return answer[0] != '\0';
}

// The command runner splits its lines on blanks: a name holding one would
// have the checks look at another file than the one that is stored.
bool one_word(const char *name) { return std::strpbrk(name, " \t\r\n\v\f") == nullptr; }

// The base name of a typed boot or patch file name, or null when it cannot
// name a file on the card.
const char *typed_base(Answer &copy)
{
    // Callers keep the full typed path in answer and pass a separate copy. The base returned here
    // is used only while that copy lives.
    return one_word(copy.data()) ? package_name_get(copy.data()) : nullptr;
}

// fmt must take two %s: the card path first, then the base name. A command that would be cut short
// returns -1 and is never run. Otherwise the dc_system status is returned, and callers tell some
// values apart, such as 2.
int run_on_card(const char *fmt, const char *base)
{
    std::array<char, kPromptSize> cmd{};
    const int n = std::snprintf(cmd.data(), cmd.size(), fmt, card1(), base);
    if (n < 0 || static_cast<std::size_t>(n) >= cmd.size())
        return -1;
    return dc_system(cmd.data());
}

// Sets every pair and saves; false when any step failed.
bool store(std::initializer_list<std::pair<const char *, const char *>> vars)
{
    bool ok = true;
    // The && stops at the first failure: later pairs are not set, nothing is saved, and pairs set
    // earlier are not undone.
    for (const auto &[name, value] : vars)
        ok = ok && bsp_setenv_s(name, value, kAnswerSize) == 0;
    return ok && bsp_saveenv() == 0;
}

}  // namespace

extern "C" {

// Device lock counts as on only when device_lock_en equals this value exactly. The volatile halves
// are read separately before being joined.
uint32_t device_lock_marker(void)
{
    // Put together here rather than kept as one constant in the image.
    volatile uint32_t high = 0x5A17;
    volatile uint32_t low = 0xC0DE;
    return (high << 16) | low;
}

uint32_t device_lock_en_get(void)
{
    Answer v{};
    if (bsp_getenv_s("device_lock_en", v.data(), kAnswerSize) != 0)
        return 0;
    // The variable is parsed as hexadecimal. Unset, unreadable or non-hex text gives 0, which
    // leaves the lock off.
    return static_cast<uint32_t>(std::strtoul(v.data(), nullptr, 16));
}

// Returns 0 to allow and 1 to refuse. The second argument is not used. path_correct changes the
// caller's buffer in place. When the lock is off, only the path check can refuse. When it is on,
// the package must yield a device_lock.info member on the card, or it is refused.
int check_device_lock(char *name, uint32_t)
{
    if (name == nullptr) {
        std::printf("package_name is NULL\r\n");
        return 1;
    }
    path_correct(name);
    Answer copy{};
    // The copy starts zeroed and strncpy copies at most 255 bytes, so the copy always ends in a
    // NUL even when name is longer.
    std::strncpy(copy.data(), name, copy.size() - 1);
    const char *base = package_name_get(copy.data());
    if (base == nullptr) {
        std::printf("Analysis path failed\r\n");
        return 1;
    }
    if (device_lock_en_get() != device_lock_marker())
        return 0;
    std::array<char, kPromptSize> cmd{};
    const int n = std::snprintf(cmd.data(), cmd.size(), "fsinit extractfile %s/%s %s/device_lock.info 0xff005678",
                                card1(), base, card1());
    if (n < 0 || static_cast<std::size_t>(n) >= cmd.size() || dc_system(cmd.data()) != 0)
        return 1;
    const int m = std::snprintf(cmd.data(), cmd.size(), "rm -f %s/device_lock.info", card1());
    if (m < 0 || static_cast<std::size_t>(m) >= cmd.size()) {
        std::printf("rm into path failed\r\n");
        return 1;
    }
    // The removal status is ignored: a leftover file does not change the verdict.
    dc_system(cmd.data());
    return 0;
}

// Steps run in order: ask, check the name, check the package, check the signature, check the
// device lock, then store. Any failing step prints its reason and stores nothing.
void startup_package_set(diag_menu_item *)
{
    Answer answer;
    if (!ask(base_prompt("next_bootfile").data(), "next_bootfile", answer))
        return;
    path_correct(answer.data());
    Answer copy = answer;
    const char *base = typed_base(copy);
    const char *fail = "Set next boot file fail\r\n";
    if (base == nullptr) {
        std::printf("Analysis path failed, not have correct package name\r\n%s", fail);
        return;
    }
    if (run_on_card("fsinit chkspkandsmallspk %s/%s", base) != 0) {
        std::printf("Check package fail!\r\n%s", fail);
        return;
    }
    const int status = run_on_card("checkcodesign forceverifypackage %s/%s 0", base);
    // A status of 2 gets its own message but still refuses the package.
    if (status != 0) {
        std::printf("%s%s", status == 2 ? "Not surpport digital signature!\r\n" : "Check package signature failed!\r\n",
                    fail);
        return;
    }
    std::printf("Check package signature success!\r\n");
    if (check_device_lock(answer.data(), kAnswerSize) != 0)
        return;
    // verback_flag is reset to "0" together with the new boot file, and both are saved in one
    // step.
    if (!store({{"verback_flag", "0"}, {"next_bootfile", answer.data()}})) {
        std::printf("%s", fail);
        return;
    }
    std::printf("Set next boot file Success\r\n");
}

void startup_feat_set(diag_menu_item *)
{
    Answer answer;
    if (!ask(base_prompt("next_featfile").data(), "next_featfile", answer))
        return;
    // No check is made on the feat name, and it is stored as typed, without path_correct.
    if (!store({{"next_featfile", answer.data()}})) {
        std::printf("Set next feat file fail\r\n");
        return;
    }
    std::printf("Set next feat file Success\r\n");
}

void startup_config_set(diag_menu_item *)
{
    // With the lock on, the question is not even asked.
    if (device_lock_en_get() == device_lock_marker()) {
        std::printf("Anti-theft is enabled and config file cannot be modified.\n");
        return;
    }
    Answer answer;
    if (!ask(base_prompt("next_cfgfile").data(), "next_cfgfile", answer))
        return;
    // The status flag is set to "1" along with the name, and both are saved together.
    if (!store({{"next_cfgfile", answer.data()}, {"boot_set_cfgfile_status", "1"}})) {
        std::printf("Set next config file fail\r\n");
        return;
    }
    std::printf("Set next config file Success\r\n");
}

void startup_patch_set(diag_menu_item *)
{
    std::array<char, kPromptSize> prompt{};
    const Answer now = current("next_patchfile");
    // Unlike base_prompt, this shows the whole current value, without path_correct. A prompt that
    // would be cut short stops the action.
    const int n = now[0] != '\0' ? std::snprintf(prompt.data(), prompt.size(), "next_patchfile %s :", now.data())
                                 : std::snprintf(prompt.data(), prompt.size(), "next_patchfile :");
    if (n < 0 || static_cast<std::size_t>(n) >= prompt.size()) {
        std::printf("snprintf_s Failed \n");
        return;
    }
    Answer answer;
    if (!ask(prompt.data(), "next_patchfile", answer))
        return;
    path_correct(answer.data());
    Answer copy = answer;
    const char *base = typed_base(copy);
    const char *fail = "Set next patch file failed!\r\n";
    if (base == nullptr) {
        std::printf("Analysis path failed, not have correct patch name\r\n%s", fail);
        return;
    }
    // The signature is checked only when g_dc_cpu is 5210, and there status 2 is accepted as well
    // as 0, unlike the boot package, where 2 refuses. On any other value no signature check runs.
    if (g_dc_cpu == 5210) {
        const int status = run_on_card("checkcodesign verifypatch %s/%s", base);
        if (status != 0 && status != 2) {
            std::printf("%s", fail);
            return;
        }
    }
    if (!store({{"next_patchfile", answer.data()},
                {"next_patchstatefile", "PAT_STATE_RUN"},
                {"mpu_patch_stat", "bootinstall"},
                {"mpu_patchflag", "disable"}})) {
        std::printf("%s", fail);
        return;
    }
    std::printf("Set next patch file success!\r\n");
}

void startup_patch_clear(diag_menu_item *)
{
    // If bsp_clrenv fails, store is not reached and nothing is saved. Success prints nothing.
    const bool ok = bsp_clrenv("mpu_patchflag") == 0 && store({{"next_patchstatefile", "PAT_STATE_NIL"}});
    if (!ok)
        std::printf("Clear the patch file fail\r\n");
}

}  // extern "C"
