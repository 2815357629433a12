// Memory display: a hex dump with a text column, 16 bytes a line, labelled
// with the address plus a display base.  Each line goes out in one print, so
// lines of other processes do not land inside it.
#include <varda/diag.h>
#include <varda/print.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kLineBytes = 16;
constexpr uint32_t kDefaultCount = 64;

// One output line being put together.
class Line {
public:
    void append(const char *fmt, ...) VARDA_PRINTF(2, 3)
    {
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(text_.data() + len_, text_.size() - len_, fmt, ap);
        va_end(ap);
        if (n > 0)
            len_ = std::min(len_ + static_cast<std::size_t>(n), text_.size() - 1);
    }
    void label(uint64_t display)
    {
        append("%08x-%08x:", static_cast<unsigned>(display >> 32), static_cast<unsigned>(display));
    }
    void blank_slot(uint32_t width) { append("%*s", static_cast<int>(2 * width + 1), ""); }
    // Ends the line with its text column; the result is the print's.
    int finish(const std::array<char, kLineBytes + 1> &column)
    {
        append(" *%16s*\n", column.data());
        const int rc = dc_mml_scmd_printf("%s", text_.data());
        len_ = 0;
        text_[0] = '\0';
        return rc;
    }

private:
    std::array<char, 256> text_{};
    std::size_t len_ = 0;
};

// One access of the item's width, as a register would want it.  `bytes`
// gets the item in memory order.
template <class T>
uint64_t load_as(uintptr_t addr, std::array<uint8_t, 8> &bytes)
{
    const T v = *reinterpret_cast<const volatile T *>(addr);
    std::memcpy(bytes.data(), &v, sizeof v);
    return v;
}

uint64_t load(uintptr_t addr, uint32_t width, std::array<uint8_t, 8> &bytes)
{
    switch (width) {
    case 2:
        return load_as<uint16_t>(addr, bytes);
    case 4:
        return load_as<uint32_t>(addr, bytes);
    case 8:
        return load_as<uint64_t>(addr, bytes);
    default:
        return load_as<uint8_t>(addr, bytes);
    }
}

void append_value(Line &line, uint64_t v, uint32_t width)
{
    switch (width) {
    case 2:
        line.append(" %04x", static_cast<unsigned>(v));
        break;
    case 4:
        line.append(" %08lx", static_cast<unsigned long>(v));
        break;
    case 8:
        line.append(" %016llx", static_cast<unsigned long long>(v));
        break;
    default:
        line.append(" %02x", static_cast<unsigned>(v));
        break;
    }
}

char shown(uint8_t b) { return static_cast<int8_t>(b) > 31 ? static_cast<char>(b) : '.'; }

}  // namespace

extern "C" int dc_d(const void *addr, uint32_t count, uint32_t width, uint64_t display_base)
{
    int rc = dc_mml_scmd_printf("NOTE: addr and values are displayed in hex mode\n");
    if (width != 2 && width != 4 && width != 8)
        width = 1;
    if (count == 0)
        count = kDefaultCount;
    const uintptr_t start = reinterpret_cast<uintptr_t>(addr) & ~static_cast<uintptr_t>(width - 1);

    std::array<char, kLineBytes + 1> column{};
    column.fill('.');
    column[kLineBytes] = '\0';
    Line line;

    uint64_t display = display_base + start;
    uint64_t line_no = display / kLineBytes;
    line.label(display);
    // The positions before the first item stay blank.
    const auto lead = static_cast<uint32_t>(display % kLineBytes);
    for (uint32_t p = 0; p < lead; p += width)
        line.blank_slot(width);
    std::memset(column.data(), ' ', lead);

    uint32_t items_in_line = 0;
    for (uint32_t i = 0; i < count; ++i) {
        std::array<uint8_t, 8> bytes{};
        append_value(line, load(start + uintptr_t{i} * width, width, bytes), width);
        const auto pos = static_cast<uint32_t>(display % kLineBytes);
        for (uint32_t k = 0; k < width && pos + k < kLineBytes; ++k)
            column[pos + k] = shown(bytes[k]);

        display += width;
        ++items_in_line;
        if (display / kLineBytes != line_no) {
            items_in_line = 0;
            rc = line.finish(column);
            column.fill('.');
            column[kLineBytes] = '\0';
            line_no = display / kLineBytes;
            if (i + 1 < count)
                line.label(display);
            else
                return rc;
        }
    }
    // A partial last line: blank the rest of its text column, and pad it
    // with a slot for each item it lacks (blanks before a first item that
    // started mid-line are not counted).
    const auto used = static_cast<uint32_t>(display % kLineBytes);
    std::memset(column.data() + used, ' ', kLineBytes - used);
    for (uint32_t n = items_in_line; n < kLineBytes / width; ++n)
        line.blank_slot(width);
    return line.finish(column);
}
