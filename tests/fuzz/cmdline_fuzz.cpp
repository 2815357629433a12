// The kernel command line and the board's settings words.
//
// The command line from the input is /proc/cmdline; the library reads named
// values from it (its own lookup with any name and room, the DDR size, the
// console).  The oracle parses the line from its format: words separated by
// single blanks (the last keeps its newline), a value is what follows
// "<name>=" in the first word that starts so, and a value that does not fit
// the room gives nothing; the DDR size is that value as a number.
//
// The CPU frequency and debug-mode words on flash come from the input too:
// a word under its tag (0x1A1A / 0x1B1B in the high half) gives its low
// half; the frequency refuses any other word, the debug mode reads it as 2.
// A set over 0xFFFF is refused and leaves the word; any other is read back.
//
// Input: the frequency word (4 bytes), the debug word (4), a value to set
// (4), flags (1: bit 0 sets a small value), the looked-up name (sized), its
// room (1), then the command line.
#include <varda/board_words.h>
#include <varda/flash.h>
#include <varda/os.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz.h"
#include <nor_flash.h>

namespace {

constexpr std::uint32_t kFreqAt = 0x100;
constexpr std::uint32_t kDebugAt = 0x1100;
constexpr int kFreqCode = 0x8D00001;

varda::sim::MtdDevice *set_up()
{
    varda::sim::MtdDevice *mtd = varda::test::install_nor_flash(0, "words", 0x4000);
    if (mtd == nullptr)
        return nullptr;
    const dc_cpu_freq_cfg freq{0, kFreqAt, nullptr};
    dc_config_cpu_freq(&freq);
    const dc_debug_mode_cfg debug{0, kDebugAt};
    dc_config_debug_mode(&debug);
    return mtd;
}

// The value of `name` on `line`, as the format gives it.
std::optional<std::string> value_of(std::string_view line, std::string_view name)
{
    line = line.substr(0, std::min<std::size_t>(line.find('\0'), DC_PATH_MAX));
    while (true) {
        const std::size_t end = line.find(' ');
        const std::string_view word = line.substr(0, end);
        if (word.size() > name.size() && word.substr(0, name.size()) == name && word[name.size()] == '=')
            return std::string(word.substr(name.size() + 1));
        if (end == std::string_view::npos)
            return std::nullopt;
        line = line.substr(end + 1);
    }
}

void check_lookup(const std::string &line, const std::string &name, std::uint32_t room)
{
    std::string buf(room + 16, '\x7F');
    const char *got = dc_cmdline_get_var(name.c_str(), buf.data(), room);
    const std::string_view cname(name.c_str());  // as the library sees it
    const auto want = cname.empty() || room == 0 ? std::nullopt : value_of(line, cname);
    const bool fits = want && want->size() < room;
    FUZZ_CHECK((got != nullptr) == fits, "'%s' in %u bytes: %s", name.c_str(), room, got ? "found" : "none");
    FUZZ_CHECK(buf.compare(room, 16, std::string(16, '\x7F')) == 0, "'%s' written past its room", name.c_str());
    if (fits)
        FUZZ_CHECK(std::string(buf.c_str()) == *want && buf.find_first_not_of('\0', want->size()) >= room,
                   "'%s' value differs", name.c_str());
}

void check_words(std::uint32_t freq_word, std::uint32_t debug_word, std::uint32_t value)
{
    FUZZ_CHECK(dc_flash_erase(0, 0, 0x2000) == DC_OK, "words not erased");
    FUZZ_CHECK(dc_flash_write(0, kFreqAt, 4, &freq_word) == DC_OK && dc_flash_write(0, kDebugAt, 4, &debug_word) == DC_OK,
               "words not planted");
    std::uint32_t mhz = 0xDEAD, mode = 0xDEAD;
    const int freq_rc = dc_get_cpu_freq(&mhz);
    if (freq_word >> 16 == 0x1A1A)
        FUZZ_CHECK(freq_rc == 0 && mhz == (freq_word & 0xFFFF), "frequency word 0x%x gave %d/%u", freq_word, freq_rc, mhz);
    else
        FUZZ_CHECK(freq_rc == kFreqCode && mhz == 0xDEAD, "frequency word 0x%x gave %d/%u", freq_word, freq_rc, mhz);
    FUZZ_CHECK(dc_get_debug_mode(&mode) == 0, "debug word not read");
    FUZZ_CHECK(mode == (debug_word >> 16 == 0x1B1B ? (debug_word & 0xFFFF) : 2u), "debug word 0x%x gave %u", debug_word,
               mode);

    const int set_rc = dc_set_debug_mode(value);
    std::uint32_t stored = 0;
    FUZZ_CHECK(dc_flash_read(0, kDebugAt, 4, &stored) == DC_OK, "debug word not read back");
    if (value > 0xFFFF) {
        FUZZ_CHECK(set_rc != 0 && stored == debug_word, "debug mode %u set over the word's half", value);
    } else {
        FUZZ_CHECK(set_rc == 0 && stored == (0x1B1B0000u | value), "debug mode %u stored as 0x%x", value, stored);
        FUZZ_CHECK(dc_get_debug_mode(&mode) == 0 && mode == value, "debug mode %u read back as %u", value, mode);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static varda::sim::MtdDevice *const mtd = set_up();
    FUZZ_CHECK(mtd != nullptr, "flash not set up");
    // Nothing reads the flash's records of operations and requests: kept
    // over a long run they would fill the memory.
    mtd->clear_ops();
    mtd->ioctl_log.clear();
    varda_fuzz::Input in(data, size);
    const auto freq_word = in.take<std::uint32_t>();
    const auto debug_word = in.take<std::uint32_t>();
    auto value = in.take<std::uint32_t>();
    if (in.take_bool())
        value &= 0xFFFF;
    const std::string name = in.sized_text();
    const std::uint32_t room = in.take<std::uint8_t>() % 80;
    const auto rest = in.rest();
    const std::string line(rest.begin(), rest.end());

    check_words(freq_word, debug_word, value);

    {
        std::ofstream out("/proc/cmdline", std::ios::binary | std::ios::trunc);
        out << line;
    }
    check_lookup(line, name, room);
    check_lookup(line, "console", 40);
    const auto dram = value_of(line, "dramsize");
    const std::uint64_t want = dram && dram->size() < 32 ? std::strtoull(dram->c_str(), nullptr, 0) : 0;
    FUZZ_CHECK(dc_get_ddr_size() == want, "DDR size differs from the line's dramsize");
    return 0;
}
