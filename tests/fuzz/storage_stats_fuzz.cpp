// The storage statistics file read back by key: text that an earlier run,
// another program or a damaged disk left, then reads and updates of keys.
// The oracle follows the file's format (blocks of 10240 bytes of text in
// which a key is directly followed by a decimal number; the first block
// is read, its text ending at the first zero byte):
// - a file shorter than a block gives 8 and the value 0 (a read), or is
//   left as it is (an update);
// - a read gives the number after the key's last occurrence when every
//   occurrence is followed by a number of at most 32 bits (blanks before
//   it allowed, as the scanner always took them); a key that does not
//   occur gives 0 and the value 0; a number missing, signed negative or
//   too big for a counter gives 1;
// - an update of a key that occurs appends one block: the first one with
//   the new number and its terminator after the key's first occurrence
//   (or unchanged when they do not fit before the block's end), every
//   other byte as it was; the file before it is kept byte for byte; an
//   update of a key that does not occur changes nothing.
//
// Input: flags (1 byte: bit 0 pads the text with blanks to a whole block,
// bit 1 pads with more text past it), then operations of 6 bytes (key
// index, read or update, value) up to a zero byte, then the text.
#include <varda/dfx.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "fuzz.h"

namespace {

constexpr const char *kFile = "/tmp/storage_stats_fuzz";
constexpr std::size_t kBlock = DC_STORAGE_STAT_BLOCK;

// Keys that overlap one another and the digits after them.
constexpr const char *kKeys[] = {"eraseTimes", "eraseErrTimes", "Times", "wear", "ear", "k", "cuts", "e1"};

using varda_fuzz::read_file;
using varda_fuzz::write_file;

// The number after one occurrence, or nothing when it is not one.
std::optional<std::uint32_t> number_at(const std::string &text, std::size_t at)
{
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0)
        ++at;
    if (at < text.size() && text[at] == '+')
        ++at;
    std::uint64_t v = 0;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        v = v * 10 + std::uint64_t(text[at] - '0');
        if (v > 0xFFFFFFFFu)
            return std::nullopt;
        ++at;
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// The first block's text, up to its first zero byte.
std::string block_text(const std::string &file) { return std::string(file.substr(0, kBlock).c_str()); }

void check_read(const std::string &file, const char *key)
{
    std::uint32_t value = 0xA5A5A5A5;
    const int rc = dc_get_flash_last_stainfo(key, &value);
    if (file.size() < kBlock) {
        FUZZ_CHECK(rc == 8 && value == 0, "short file: rc %d value %u", rc, value);
        return;
    }
    const std::string text = block_text(file);
    const std::string k = key;
    std::optional<std::uint32_t> want = 0;
    for (std::size_t at = text.find(k); at != std::string::npos; at = text.find(k, at + k.size())) {
        want = number_at(text, at + k.size());
        if (!want)
            break;
    }
    if (!want) {
        FUZZ_CHECK(rc == 1, "key %s with a garbled number: rc %d value %u", key, rc, value);
        return;
    }
    FUZZ_CHECK(rc == 0 && value == *want, "key %s: rc %d value %u, the text gives %u", key, rc, value, *want);
}

void check_update(const std::string &before, const char *key, std::uint32_t value)
{
    const int rc = dc_set_flash_new_stainfo(key, value);
    const std::string after = read_file(kFile);
    if (before.size() < kBlock) {
        FUZZ_CHECK(rc == 8 && after == before, "short file: rc %d, %zu bytes became %zu", rc, before.size(),
                   after.size());
        return;
    }
    FUZZ_CHECK(rc == 0, "update of %s: rc %d", key, rc);
    const std::string text = block_text(before);
    const std::size_t at = text.find(key);
    if (at == std::string::npos) {
        FUZZ_CHECK(after == before, "update of absent key %s changed the file", key);
        return;
    }
    FUZZ_CHECK(after.size() == before.size() + kBlock, "update appended %zu bytes", after.size() - before.size());
    FUZZ_CHECK(after.compare(0, before.size(), before) == 0, "update changed the file's earlier bytes");
    std::string want = before.substr(0, kBlock);
    const std::string number = std::to_string(value) + '\0';
    const std::size_t from = at + std::string(key).size();
    if (from + number.size() <= kBlock)
        want.replace(from, number.size(), number);
    FUZZ_CHECK(after.compare(before.size(), kBlock, want) == 0, "appended block of %s=%u is not the first block "
               "with the number after the key", key, value);
}

bool set_up()
{
    return dc_create_storage_file(kFile) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool ready = set_up();
    FUZZ_CHECK(ready, "no statistics file");
    varda_fuzz::Input in(data, size);
    const std::uint8_t flags = in.take<std::uint8_t>();
    struct Op {
        const char *key;
        bool update;
        std::uint32_t value;
    };
    std::vector<Op> ops;
    while (!in.empty() && ops.size() < 8) {
        const std::uint8_t k = in.take<std::uint8_t>();
        if (k == 0)
            break;
        const bool update = in.take_bool();
        ops.push_back({kKeys[k % std::size(kKeys)], update, in.take<std::uint32_t>()});
    }
    const auto rest = in.rest();
    std::string text(rest.begin(), rest.end());
    if ((flags & 1) != 0 && text.size() < kBlock)
        text.resize(kBlock, ' ');
    if ((flags & 2) != 0)
        text += std::string(text.rbegin(), text.rend()) + "eraseTimes9";
    write_file(kFile, text);
    if (ops.empty())
        ops.push_back({kKeys[flags % std::size(kKeys)], false, 0});
    for (const Op &op : ops) {
        const std::string file = read_file(kFile);
        if (op.update)
            check_update(file, op.key, op.value);
        else
            check_read(file, op.key);
    }
    return 0;
}
