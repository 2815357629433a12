// Memory display: a hex dump with a text column, 16 bytes a line, labelled
// with the address plus a display base.  Each line goes out in one print, so
// lines of other processes do not land inside it.
#include <varda/diag.h>
#include <varda/print.h>

#include "memory.h"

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


// Dumps count items read by `read(i, bytes)` (item i in memory order in
// bytes, its value returned).  `display` is the first item's address as
// shown; `labelled` puts it at the head of each line.
template <class Read>
int dump_items(Read read, uint64_t display, uint32_t count, uint32_t width, bool labelled)
{
    std::array<char, kLineBytes + 1> column{};
    column.fill('.');
    column[kLineBytes] = '\0';
    Line line;
    int rc = 0;

    uint64_t line_no = display / kLineBytes;
    if (labelled)
        line.label(display);
    // The positions before the first item stay blank.
    const auto lead = static_cast<uint32_t>(display % kLineBytes);
    for (uint32_t p = 0; p < lead; p += width)
        line.blank_slot(width);
    std::memset(column.data(), ' ', lead);

    uint32_t items_in_line = 0;
    for (uint32_t i = 0; i < count; ++i) {
        std::array<uint8_t, 8> bytes{};
        append_value(line, read(i, bytes), width);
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
            if (i + 1 >= count)
                return rc;
            if (labelled)
                line.label(display);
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

// The default accessor: memory itself, one aligned access of the width.
uint64_t plain_validate(uint64_t value) { return value; }

template <class T>
void plain_copy(T *to, const T *from)
{
    *const_cast<volatile T *>(to) = *const_cast<const volatile T *>(from);
}

template <class T>
bool plain_access(uint32_t addr, void *value, bool write)
{
    if (addr % sizeof(T) != 0)
        return false;
    T *mem = reinterpret_cast<T *>(static_cast<uintptr_t>(addr));
    T v;
    if (write) {
        std::memcpy(&v, value, sizeof v);
        plain_copy(mem, &v);
    } else {
        plain_copy(&v, mem);
        std::memcpy(value, &v, sizeof v);
    }
    return true;
}

void plain_rw(uint32_t addr, void *value, uint32_t width, bool write)
{
    switch (width) {
    case 1:
        plain_access<uint8_t>(addr, value, write);
        break;
    case 2:
        plain_access<uint16_t>(addr, value, write);
        break;
    case 4:
        plain_access<uint32_t>(addr, value, write);
        break;
    case 8:
        plain_access<uint64_t>(addr, value, write);
        break;
    default:
        break;
    }
}

void plain_read(uint32_t addr, void *out, uint32_t width, const dc_mem_accessor *)
{
    plain_rw(addr, out, width, false);
}

void plain_write(uint32_t addr, const void *in, uint32_t width, const dc_mem_accessor *)
{
    plain_rw(addr, const_cast<void *>(in), width, true);
}

constexpr dc_mem_accessor kPlainAccessor = {plain_validate, plain_read, plain_write};

}  // namespace

namespace varda::diag {

uint32_t dump_width(uint32_t width) { return width == 2 || width == 4 || width == 8 ? width : 1; }

uint32_t dump_count(uint32_t count) { return count == 0 ? kDefaultCount : count; }

const dc_mem_accessor *accessor_or_plain(const dc_mem_accessor *acc) { return acc ? acc : &kPlainAccessor; }

}  // namespace varda::diag

extern "C" int dc_d(const void *addr, uint32_t count, uint32_t width, uint64_t display_base)
{
    const int rc = dc_mml_scmd_printf("NOTE: addr and values are displayed in hex mode\n");
    width = varda::diag::dump_width(width);
    count = varda::diag::dump_count(count);
    const uintptr_t start = reinterpret_cast<uintptr_t>(addr) & ~static_cast<uintptr_t>(width - 1);
    const int last = dump_items([&](uint32_t i, std::array<uint8_t, 8> &bytes) {
        return load(start + uintptr_t{i} * width, width, bytes);
    }, display_base + start, count, width, true);
    (void)rc;
    return last;
}

extern "C" int dc_d_ext(const dc_mem_accessor *acc, uint32_t addr, uint32_t count, uint32_t width)
{
    acc = varda::diag::accessor_or_plain(acc);
    if (acc->validate == nullptr || acc->read == nullptr)
        return 0;
    dc_mml_scmd_printf("NOTE: memory values are displayed in hexadecimal.\n");
    width = varda::diag::dump_width(width);
    count = std::min(varda::diag::dump_count(count), uint32_t{DC_D_EXT_MAX_COUNT});
    const uint32_t start = addr & ~(width - 1);
    return dump_items([&](uint32_t i, std::array<uint8_t, 8> &bytes) {
        acc->read(start + i * width, bytes.data(), width, acc);
        uint64_t v = 0;
        switch (width) {
        case 2: { uint16_t x; std::memcpy(&x, bytes.data(), 2); v = x; break; }
        case 4: { uint32_t x; std::memcpy(&x, bytes.data(), 4); v = x; break; }
        case 8: std::memcpy(&v, bytes.data(), 8); break;
        default: v = bytes[0]; break;
        }
        return v;
    }, start, count, width, false);
}
