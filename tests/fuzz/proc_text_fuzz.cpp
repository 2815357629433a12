// The /proc and sysfs texts the library reads: /proc/mtd through its three
// kinds of lookup, and a UIO device's name and map attributes.
//
// /proc/mtd: the first line is the column header; every further line that
// counts starts with "mtd", the decimal device number (no sign, no blank,
// within 32 bits) and a colon, and ends with the partition name in double
// quotes (the text between the line's first and last quote).  The oracle
// splits the text into lines itself and checks:
// - the lookup by text: the first counting line whose text holds the pattern
//   gives its number; nothing else does;
// - the count by text: every line from the first holding the pattern;
// - the boot partitions by type: the line whose name is that partition's
//   name, whole;
// - the NAND engine's lookup by name: the first line whose name is the name,
//   whole, else the first whose name ends with it, with a number that fits
//   its signed field.
//
// UIO sysfs: the device's name file and a map's name, addr, offset and size
// files.  A name matches only as a whole (trailing newlines aside); a number
// is C notation (0x hexadecimal, leading 0 octal), after blanks and without
// a sign, filling the text up to trailing blanks, within 64 bits, and offset and size within 32 bits; a map
// whose numbers do not all read is not reported.
//
// Input: flags (1 byte), the pattern (sized), the /proc/mtd text (16-bit
// sized), then the UIO texts, each sized: name file, name looked up, map
// name file, map name looked up, addr, offset, size; the rest is one more
// number text.
#include <varda/mtd_lookup.h>
#include <varda/nandt.h>
#include <varda/uio.h>
#include <varda/bootif.h>

#include <varda_sim/board.h>
#include <varda_sim/text_node.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "fuzz.h"

namespace {

using varda::sim::Board;
using varda::sim::TextNode;

constexpr std::uint32_t kUntouched = 0xC0FFEE;
constexpr const char *kUioDir = "/sys/class/uio/uio0";

// ---- /proc/mtd ----

struct Line {
    std::string text;                 // as read, up to its first zero byte
    std::optional<std::uint32_t> num;  // of a counting line
    std::optional<std::string> name;  // between the first and the last quote
};

std::optional<std::uint32_t> number_of(std::string_view t)
{
    if (t.substr(0, 3) != "mtd")
        return std::nullopt;
    std::size_t i = 3;
    std::uint64_t n = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && n <= UINT32_MAX)
        n = n * 10 + static_cast<unsigned>(t[i++] - '0');
    if (i == 3 || n > UINT32_MAX || i >= t.size() || t[i] != ':')
        return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

// The lines after the header; nothing for an empty text.
std::optional<std::vector<Line>> lines_of(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    std::vector<Line> lines;
    std::size_t at = text.find('\n');
    at = at == std::string::npos ? text.size() : at + 1;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        Line l;
        const std::string raw = text.substr(at, end - at);
        l.text = raw.substr(0, raw.find('\0'));
        l.num = number_of(l.text);
        const std::size_t first = l.text.find('"');
        const std::size_t last = l.text.rfind('"');
        if (first != std::string::npos && last > first)
            l.name = l.text.substr(first + 1, last - first - 1);
        lines.push_back(std::move(l));
        at = end;
    }
    return lines;
}

void check_by_text(const std::optional<std::vector<Line>> &lines, const std::string &pattern)
{
    std::uint32_t num = kUntouched;
    const int r = aging_get_mtdnum_from_str(pattern.c_str(), &num);
    std::uint32_t count = kUntouched;
    const int rc = aging_get_mtdcount_from_str(pattern.c_str(), &count);
    if (!lines) {
        FUZZ_CHECK(r == -2 && num == kUntouched && rc == -2 && count == kUntouched, "empty /proc/mtd: %d %d", r, rc);
        return;
    }
    std::optional<std::uint32_t> want;
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < lines->size(); ++i) {
        const Line &l = (*lines)[i];
        if (l.text.find(pattern) == std::string::npos)
            continue;
        if (!first)
            first = i;
        if (!want && l.num)
            want = l.num;
    }
    if (want)
        FUZZ_CHECK(r == 0 && num == *want, "'%s': %d/%u, the lines give %u", pattern.c_str(), r, num, *want);
    else
        FUZZ_CHECK(r == -3 && num == kUntouched, "'%s': %d/%u from no counting line", pattern.c_str(), r, num);
    const std::uint32_t want_count = first ? static_cast<std::uint32_t>(lines->size() - *first) : 0;
    FUZZ_CHECK(rc == 0 && count == want_count, "'%s' counted %u, not %u", pattern.c_str(), count, want_count);
}

void check_boot_partitions(const std::optional<std::vector<Line>> &lines)
{
    static constexpr const char *kNames[] = {"linux boot0", "linux kernel0", "linux initrd0", "dtb0",
                                             "linux boot1", "linux kernel1", "linux initrd1", "dtb1"};
    for (std::uint32_t i = 0; i < 8; ++i) {
        std::uint32_t num = kUntouched;
        const int r = get_mtd_num_by_type(BSP_MTD_BOOT0 + i, &num);
        std::optional<std::uint32_t> want;
        if (lines)
            for (const Line &l : *lines)
                if (l.num && l.name == kNames[i]) {
                    want = l.num;
                    break;
                }
        if (want)
            FUZZ_CHECK(r == 0 && num == *want, "'%s': %d/%u, the lines give %u", kNames[i], r, num, *want);
        else
            FUZZ_CHECK(r != 0 && num == kUntouched, "'%s': %d/%u from no line of that name", kNames[i], r, num);
    }
}

void check_nandt_name(const std::optional<std::vector<Line>> &lines, const std::string &name)
{
    std::optional<std::uint32_t> exact, suffix;
    if (lines)
        for (const Line &l : *lines) {
            if (!l.num || *l.num > INT32_MAX || !l.name)
                continue;
            if (*l.name == name) {
                exact = l.num;
                break;
            }
            if (!suffix && !name.empty() && l.name->size() > name.size() &&
                l.name->compare(l.name->size() - name.size(), name.size(), name) == 0)
                suffix = l.num;
        }
    const auto want = exact ? exact : suffix;
    std::int32_t num = -7;
    const int r = nandt_mtd_get_dev_num(name.c_str(), &num);
    if (want)
        FUZZ_CHECK(r == 0 && num == static_cast<std::int32_t>(*want), "nandt '%s': %d/%d, the lines give %u",
                   name.c_str(), r, num, *want);
    else
        FUZZ_CHECK(r == -3, "nandt '%s': %d/%d from no line of that name", name.c_str(), r, num);
}

// ---- UIO sysfs ----

using varda_fuzz::write_file;

// What a name file says: its trailing newlines cut, then up to a zero byte.
std::string name_in(const std::string &file)
{
    std::string s = file;
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s.substr(0, s.find('\0'));
}

// A number in C notation with trailing blanks (the attribute's trailing
// newlines are cut before); nothing for anything else.
std::optional<std::uint64_t> number_in(const std::string &file)
{
    std::string s = name_in(file);
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    unsigned base = 10;
    if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    } else if (i < s.size() && s[i] == '0') {
        base = 8;
    }
    const std::size_t digits = i;
    std::uint64_t v = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        if (d >= base)
            break;
        if (__builtin_mul_overflow(v, base, &v) || __builtin_add_overflow(v, d, &v))
            return std::nullopt;
    }
    if (i == digits)
        return std::nullopt;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n'))
        ++i;
    if (i != s.size())
        return std::nullopt;
    return v;
}

struct UioTexts {
    std::string name_file, name, map_name_file, map_name, addr, offset, size;
};

void check_uio(const UioTexts &t)
{
    std::filesystem::create_directories(std::string(kUioDir) + "/maps/map0");
    write_file(std::string(kUioDir) + "/name", t.name_file);
    write_file(std::string(kUioDir) + "/version", "1\n");
    const std::string map = std::string(kUioDir) + "/maps/map0/";
    write_file(map + "name", t.map_name_file);
    write_file(map + "addr", t.addr);
    write_file(map + "offset", t.offset);
    write_file(map + "size", t.size);

    // A name that is not the device's own is not looked for further: the
    // class entry called like it does not exist (or is the device itself).
    const std::string name = t.name.c_str();
    if (name.find('/') == std::string::npos && name != "uio0" && name != "." && name != "..") {
        uio_dev_info dev;
        init_uio_dev_info(&dev);
        const int r = uio_find_dev(0, name.c_str(), &dev);
        if (name_in(t.name_file) == name)
            FUZZ_CHECK(r == 0 && dev.index == 0 && dev.name != nullptr && dev.name == name, "device not found: %d", r);
        else
            FUZZ_CHECK(r == -1 && dev.index == -1, "device found under another name: %d", r);
        destroy_uio_dev_info(&dev);
    }

    const std::string map_name = t.map_name.c_str();
    uio_map_info info;
    init_uio_map_info(&info);
    const int r = uio_find_dev_map(0, 0, map_name.c_str(), &info);
    const auto addr = number_in(t.addr);
    const auto offset = number_in(t.offset);
    const auto size = number_in(t.size);
    const bool named = name_in(t.map_name_file) == map_name;
    if (named && addr && offset && size && *offset <= UINT32_MAX && *size <= UINT32_MAX) {
        FUZZ_CHECK(r == 0 && info.map_index == 0 && info.addr == *addr && info.offset == *offset &&
                       info.size == *size && info.map_name != nullptr && info.map_name == map_name,
                   "map not reported as its files give it: %d", r);
    } else {
        FUZZ_CHECK(r != 0 && info.map_index == -1 && info.map_name == nullptr,
                   "map reported (%d) %s", r, named ? "with a number out of its shape" : "under another name");
    }
    destroy_uio_map_info(&info);
    FUZZ_CHECK(uio_find_dev_map(0, 0, map_name.c_str(), nullptr) == (named ? 0 : -1), "map index without a record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static TextNode &proc_mtd = Board::instance().emplace<TextNode>("/proc/mtd", "");
    varda_fuzz::Input in(data, size);
    (void)in.take<std::uint8_t>();
    const std::string pattern = std::string(in.sized_text().c_str());
    const auto mtd_bytes = in.sized_bytes(true);
    const std::string mtd(mtd_bytes.begin(), mtd_bytes.end());
    UioTexts uio;
    for (std::string *s : {&uio.name_file, &uio.name, &uio.map_name_file, &uio.map_name, &uio.addr, &uio.offset,
                           &uio.size})
        *s = in.sized_text();
    const auto rest = in.rest();

    proc_mtd.set_text(mtd);
    const auto lines = lines_of(mtd);
    check_by_text(lines, pattern);
    check_boot_partitions(lines);
    check_nandt_name(lines, pattern);
    if (lines && !lines->empty() && lines->front().name)
        check_nandt_name(lines, *lines->front().name);

    check_uio(uio);
    // A sysfs attribute holds at most a page.
    const auto page = rest.first(std::min<std::size_t>(rest.size(), 4000));
    const std::string number(page.begin(), page.end());
    UioTexts again = uio;
    again.addr = number;
    check_uio(again);
    return 0;
}
