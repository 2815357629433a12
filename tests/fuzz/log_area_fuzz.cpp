// Memory log areas read back after a warm restart: whatever an earlier boot
// or another writer left in the head (magic, WritePos, BuffLen) and text.
// The head's set-up runs over a buffer of exactly the input's area (the
// sanitizer sees any access past it); the public area, mapped from the
// simulated reserved memory, then takes one line, is saved to a file and is
// cleared.  The oracle follows the head's layout: a valid magic keeps the
// text and a WritePos inside it, any other head is zeroed; a line lands
// whole at WritePos or, when it does not fit there, at 0, never past the
// mapped area (a fence after it stays); the save writes exactly the text
// before a WritePos inside the area, and refuses any other head; the clear
// zeroes the text under a valid head only.
//
// Input: flags (1 byte: bit 0 makes the magic valid), WritePos (4), BuffLen
// (4), the line's length (2), then the area's text.
#include <varda/log.h>

#include <varda_sim/board.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz.h"
#include "platform/log_ring.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using varda::sim::Board;

constexpr std::uint64_t kBase = 0x80000000;
constexpr std::uint32_t kSize = 0x1000;
constexpr std::uint32_t kHead = 12;
constexpr std::uint32_t kText = kSize - kHead;
constexpr std::uint32_t kFence = 64;
constexpr std::uint32_t kSaveMax = 0x3FFFF4;  // the largest area's text
constexpr const char *kSaved = "/tmp/log_area_fuzz.txt";

struct Head {
    std::uint32_t magic, write_pos, buff_len;
};

bool set_up()
{
    Board::instance().add_uio("reserved_log", {{"log_map", kBase, 0, 0x10000}});
    dc_log_set_level(0);  // nothing on the console
    return dc_log_init(kBase, kSize) == DC_OK;
}

Bytes area()
{
    Bytes b(kSize + kFence);
    FUZZ_CHECK(Board::instance().physmem().read(kBase, b.data(), b.size()), "area not read");
    return b;
}

Head head_of(const Bytes &b)
{
    Head h;
    std::memcpy(&h, b.data(), sizeof h);
    return h;
}

void set_head(Bytes &b, const Head &h) { std::memcpy(b.data(), &h, sizeof h); }

// The head's set-up over an area of exactly the text given.
void check_setup(const Head &given, std::span<const std::uint8_t> text)
{
    const std::size_t size = kHead + text.size();
    auto *raw = static_cast<std::uint8_t *>(std::malloc(size));
    std::memcpy(raw, &given, kHead);
    std::memcpy(raw + kHead, text.data(), text.size());
    varda::log::ring_setup_head(*reinterpret_cast<dc_log_area *>(raw), static_cast<std::uint32_t>(size));
    Head h;
    std::memcpy(&h, raw, kHead);
    const bool kept = given.magic == DC_LOG_AREA_MAGIC;
    const auto len = static_cast<std::uint32_t>(text.size());
    FUZZ_CHECK(h.magic == DC_LOG_AREA_MAGIC && h.buff_len == len, "set-up head %x %u", h.magic, h.buff_len);
    const std::uint32_t pos = kept && given.write_pos < len ? given.write_pos : 0;
    FUZZ_CHECK(h.write_pos == pos, "set-up WritePos %u, expected %u", h.write_pos, pos);
    for (std::size_t i = 0; i < text.size(); ++i)
        FUZZ_CHECK(raw[kHead + i] == (kept ? text[i] : 0), "set-up text byte %zu", i);
    std::free(raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool ready = set_up();
    FUZZ_CHECK(ready, "public area not set up");
    varda_fuzz::Input in(data, size);
    const auto flags = in.take<std::uint8_t>();
    Head given{in.take<std::uint32_t>(), in.take<std::uint32_t>(), in.take<std::uint32_t>()};
    if (flags & 1)
        given.magic = DC_LOG_AREA_MAGIC;
    const std::uint32_t line_len = 1 + in.take<std::uint16_t>() % 600;
    const auto text = in.bytes(kText);
    check_setup(given, text);

    // The public area as a spoiled head left it, with a fence behind it.
    Bytes before(kSize + kFence, 0);
    set_head(before, given);
    std::copy(text.begin(), text.end(), before.begin() + kHead);
    std::fill(before.begin() + kSize, before.end(), 'F');
    FUZZ_CHECK(Board::instance().physmem().write(kBase, before.data(), before.size()), "area not planted");

    std::string line(line_len, 'x');
    for (std::uint32_t i = 0; i < line_len; ++i)
        line[i] = static_cast<char>('a' + i % 26);
    line.back() = '\n';
    dc_log_msg_ext(DC_LOG_DEBUG, "%s", line.c_str());
    const std::uint32_t len = std::min(line_len, DC_LOG_LINE_MAX);
    const std::uint32_t room = std::min(given.buff_len, kText);
    Bytes want = before;
    if (len <= room) {
        std::uint32_t pos = given.write_pos;
        if (pos > room || room - pos < len)
            pos = 0;
        std::copy_n(line.begin(), len, want.begin() + kHead + pos);
        set_head(want, {given.magic, pos + len, given.buff_len});
    }
    FUZZ_CHECK(area() == want, "line of %u bytes under head %x/%u/%u", len, given.magic, given.write_pos,
               given.buff_len);

    const Head h = head_of(want);
    const bool saves = h.buff_len >= 1 && h.buff_len <= kSaveMax && h.write_pos < std::min(h.buff_len, kText);
    std::remove(kSaved);
    const int saved = dc_log_save_pub_log(kSaved);
    FUZZ_CHECK((saved == 0) == saves, "save gave %d under head %u/%u", saved, h.write_pos, h.buff_len);
    if (saves) {
        std::ifstream f(kSaved, std::ios::binary);
        const Bytes file{std::istreambuf_iterator<char>(f), {}};
        FUZZ_CHECK(file == Bytes(want.begin() + kHead, want.begin() + kHead + h.write_pos),
                   "saved %zu bytes, WritePos %u", file.size(), h.write_pos);
    }

    const bool clears = h.buff_len >= 1 && h.buff_len <= kSaveMax && h.magic == DC_LOG_AREA_MAGIC;
    const int cleared = dc_log_clear_pub_log();
    FUZZ_CHECK((cleared == 0) == clears, "clear gave %d under head %x/%u", cleared, h.magic, h.buff_len);
    if (clears) {
        std::fill_n(want.begin() + kHead, std::min(h.buff_len, kText), 0);
        set_head(want, {h.magic, 0, h.buff_len});
    }
    FUZZ_CHECK(area() == want, "clear under head %x/%u", h.magic, h.buff_len);
    return 0;
}
