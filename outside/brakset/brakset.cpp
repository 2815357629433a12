// Bounds-checked copies, formatting and scanning; the contract is in brakset.h.
#include "brakset.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr size_t no_limit = SIZE_MAX;

bool overlaps(const void *a, size_t alen, const void *b, size_t blen)
{
    const auto pa = reinterpret_cast<uintptr_t>(a);
    const auto pb = reinterpret_cast<uintptr_t>(b);
    return alen != 0 && blen != 0 && pa < pb + blen && pb < pa + alen;
}

errno_t check_dest(const void *dest, size_t destMax)
{
    if (dest == nullptr)
        return BRAKSET_EINVAL;
    if (destMax == 0 || destMax > BRAKSET_MAX_SIZE)
        return BRAKSET_ERANGE;
    return EOK;
}

errno_t zero_and(void *dest, size_t destMax, errno_t result)
{
    std::memset(dest, 0, destMax);
    return result;
}

errno_t empty_and(char *dest, errno_t result)
{
    dest[0] = '\0';
    return result;
}

errno_t copy_memory(void *dest, size_t destMax, const void *src, size_t count, bool may_overlap)
{
    if (errno_t e = check_dest(dest, destMax))
        return e;
    if (src == nullptr)
        return zero_and(dest, destMax, EINVAL_AND_RESET);
    if (count > destMax)
        return zero_and(dest, destMax, ERANGE_AND_RESET);
    if (count == 0)
        return EOK;
    if (may_overlap) {
        std::memmove(dest, src, count);
        return EOK;
    }
    if (overlaps(dest, count, src, count))
        return zero_and(dest, destMax, EOVERLAP_AND_RESET);
    std::memcpy(dest, src, count);
    return EOK;
}

// Appends at most count characters of src to dest (replacing its contents
// when append is false) and terminates; the common body of the four string
// copies.
errno_t copy_string(char *dest, size_t destMax, const char *src, size_t count, bool append)
{
    if (errno_t e = check_dest(dest, destMax))
        return e;
    if (src == nullptr)
        return empty_and(dest, EINVAL_AND_RESET);
    const size_t at = append ? strnlen(dest, destMax) : 0;
    if (at == destMax)
        return empty_and(dest, EINVAL_AND_RESET);
    // Never read src further than could fit or than count allows.
    const size_t len = strnlen(src, std::min(count, destMax - at));
    if (at + len >= destMax)
        return empty_and(dest, ERANGE_AND_RESET);
    const size_t src_read = len < count ? len + 1 : len; // its terminator was read too
    if (overlaps(dest, at + len + 1, src, src_read))
        return empty_and(dest, EOVERLAP_AND_RESET);
    std::memcpy(dest + at, src, len);
    dest[at + len] = '\0';
    return EOK;
}

// Formats into at most room bytes of dest (room <= destMax).
// What happens to output that does not fit the room.
enum class Overflow {
    empty,         // dest emptied, -1
    cut_and_fail,  // dest keeps what fits, -1 (snprintf_s with count < destMax)
    cut_and_count, // dest keeps what fits, its length (the _truncated_ forms)
};

int format_into(char *dest, size_t destMax, size_t room, Overflow overflow, const char *format,
                va_list ap)
{
    if (check_dest(dest, destMax) != EOK)
        return -1;
    if (format == nullptr)
        return empty_and(dest, -1);
    const int n = vsnprintf(dest, room, format, ap);
    if (n < 0)
        return empty_and(dest, -1);
    if (static_cast<size_t>(n) >= room) {
        switch (overflow) {
        case Overflow::empty:
            return empty_and(dest, -1);
        case Overflow::cut_and_fail:
            return -1;
        case Overflow::cut_and_count:
            return static_cast<int>(room - 1);
        }
    }
    return n;
}

// ---- scanning -------------------------------------------------------------

// One conversion of a scan format with the literal text before it.  A
// directive with conv 0 holds only the text after the last conversion.
struct Directive {
    std::string literal; // passed to the C library as written
    bool suppress = false;
    size_t width = 0;    // 0: none given
    std::string length;  // length modifier
    char conv = 0;
    std::string set;     // "[...]" of a %[ conversion
};

bool takes_size(char conv)
{
    return conv == 's' || conv == 'c' || conv == '[';
}

std::optional<std::vector<Directive>> parse_format(const char *p)
{
    std::vector<Directive> out;
    Directive d;
    while (*p != '\0') {
        if (*p != '%') {
            d.literal += *p++;
            continue;
        }
        if (p[1] == '%') {
            d.literal += "%%";
            p += 2;
            continue;
        }
        ++p;
        if (*p == '*') {
            d.suppress = true;
            ++p;
        }
        const char *digits = p;
        while (*p >= '0' && *p <= '9') {
            const auto digit = static_cast<size_t>(*p++ - '0');
            if (d.width > (BRAKSET_MAX_SIZE - digit) / 10)
                return std::nullopt;
            d.width = d.width * 10 + digit;
        }
        if (*p == '$' || (p != digits && d.width == 0))
            return std::nullopt;
        if (*p == 'h' || *p == 'l') {
            d.length += *p++;
            if (*p == d.length[0])
                d.length += *p++;
        } else if (*p != '\0' && std::strchr("jztLq", *p) != nullptr) {
            d.length += *p++;
        }
        const char conv = *p++;
        if (conv == '\0' || conv == 'm')
            return std::nullopt;
        if (takes_size(conv) && !d.length.empty())
            return std::nullopt; // wide characters are not supported
        if (conv == 'n' && d.suppress)
            return std::nullopt;
        if (conv == '[') {
            const char *start = p - 1;
            if (*p == '^')
                ++p;
            if (*p == ']')
                ++p;
            while (*p != '\0' && *p != ']')
                ++p;
            if (*p == '\0')
                return std::nullopt;
            ++p;
            d.set.assign(start, p);
        } else if (std::strchr("diouxXaAeEfFgGpnsc", conv) == nullptr) {
            return std::nullopt;
        }
        d.conv = conv;
        out.push_back(std::move(d));
        d = Directive{};
    }
    if (!d.literal.empty())
        out.push_back(std::move(d));
    return out;
}

// The input: a string or a stream.  Each piece of format is run with one
// C library call that ends in %n, so the position is known after it.
class Input {
public:
    explicit Input(const char *text) : text_(text) {}
    explicit Input(FILE *stream) : stream_(stream) {}

    // Runs piece (ending in %n) storing into target when not null.  The
    // result is false when the piece did not run to its end; eof then tells
    // whether the input ran out.
    bool run(const std::string &piece, void *target, bool &eof)
    {
        int used = -1;
        int rc;
        if (text_ != nullptr)
            rc = target != nullptr ? sscanf(text_ + consumed_, piece.c_str(), target, &used)
                                   : sscanf(text_ + consumed_, piece.c_str(), &used);
        else
            rc = target != nullptr ? fscanf(stream_, piece.c_str(), target, &used)
                                   : fscanf(stream_, piece.c_str(), &used);
        eof = rc == EOF;
        if (used < 0)
            return false;
        consumed_ += static_cast<size_t>(used);
        return true;
    }

    size_t consumed() const { return consumed_; }

private:
    const char *text_ = nullptr;
    FILE *stream_ = nullptr;
    size_t consumed_ = 0;
};

void store_count(void *target, const std::string &length, size_t n)
{
    if (length == "hh")
        *static_cast<signed char *>(target) = static_cast<signed char>(n);
    else if (length == "h")
        *static_cast<short *>(target) = static_cast<short>(n);
    else if (length == "l")
        *static_cast<long *>(target) = static_cast<long>(n);
    else if (length == "ll" || length == "q" || length == "L")
        *static_cast<long long *>(target) = static_cast<long long>(n);
    else if (length == "j")
        *static_cast<intmax_t *>(target) = static_cast<intmax_t>(n);
    else if (length == "z")
        *static_cast<size_t *>(target) = n;
    else if (length == "t")
        *static_cast<ptrdiff_t *>(target) = static_cast<ptrdiff_t>(n);
    else
        *static_cast<int *>(target) = static_cast<int>(n);
}

int scan(Input in, const char *format, va_list ap)
{
    if (format == nullptr)
        return -1;
    const auto directives = parse_format(format);
    if (!directives)
        return -1;
    int assigned = 0;
    bool converted = false;
    bool eof = false;
    // Where a piece fails: EOF only for an input failure before any conversion.
    auto stopped = [&] { return eof && !converted ? EOF : assigned; };

    for (const Directive &d : *directives) {
        if (d.conv == 0) {
            in.run(d.literal + "%n", nullptr, eof); // trailing text; consumes input only
            break;
        }
        void *target = d.suppress ? nullptr : va_arg(ap, void *);
        if (!d.suppress && target == nullptr)
            return -1;
        if (d.conv == 'n') {
            if (!in.run(d.literal + "%n", nullptr, eof))
                return stopped();
            store_count(target, d.length, in.consumed());
            continue;
        }
        size_t size = 0;
        if (!d.suppress && takes_size(d.conv)) {
            size = va_arg(ap, size_t);
            if (size > BRAKSET_MAX_SIZE)
                return -1;
        }
        size_t width = d.width;
        bool may_overflow = false;
        if (!d.suppress && d.conv == 'c') {
            if (std::max<size_t>(width, 1) > size)
                return assigned;
        } else if (!d.suppress && takes_size(d.conv)) {
            if (size < 2) {
                if (size == 1)
                    static_cast<char *>(target)[0] = '\0';
                return assigned; // not even one character fits
            }
            if (width == 0 || width > size - 1) {
                width = size - 1;
                may_overflow = true;
            }
        }
        std::string piece = d.literal + '%';
        if (d.suppress)
            piece += '*';
        if (width != 0) {
            char digits[24];
            std::snprintf(digits, sizeof digits, "%zu", width);
            piece += digits;
        }
        piece += d.length;
        piece += d.conv == '[' ? d.set : std::string(1, d.conv);
        if (!in.run(piece + "%n", target, eof))
            return stopped();
        converted = true;
        if (!d.suppress)
            ++assigned;
        if (may_overflow) {
            // One more character of the field means it did not fit: refuse it.
            char spill[2];
            bool ignored;
            const std::string rest = d.conv == 's' ? "[^ \t\n\v\f\r]" : d.set;
            if (in.run("%1" + rest + "%n", spill, ignored)) {
                static_cast<char *>(target)[0] = '\0';
                return assigned - 1;
            }
        }
    }
    return assigned;
}

} // namespace

extern "C" {

errno_t memcpy_s(void *dest, size_t destMax, const void *src, size_t count)
{
    return copy_memory(dest, destMax, src, count, false);
}

errno_t memmove_s(void *dest, size_t destMax, const void *src, size_t count)
{
    return copy_memory(dest, destMax, src, count, true);
}

errno_t memset_s(void *dest, size_t destMax, int c, size_t count)
{
    if (errno_t e = check_dest(dest, destMax))
        return e;
    if (count > destMax)
        return zero_and(dest, destMax, ERANGE_AND_RESET);
    std::memset(dest, c, count);
    return EOK;
}

errno_t strcpy_s(char *dest, size_t destMax, const char *src)
{
    return copy_string(dest, destMax, src, no_limit, false);
}

errno_t strncpy_s(char *dest, size_t destMax, const char *src, size_t count)
{
    return copy_string(dest, destMax, src, count, false);
}

errno_t strcat_s(char *dest, size_t destMax, const char *src)
{
    return copy_string(dest, destMax, src, no_limit, true);
}

errno_t strncat_s(char *dest, size_t destMax, const char *src, size_t count)
{
    return copy_string(dest, destMax, src, count, true);
}

int vsprintf_s(char *dest, size_t destMax, const char *format, va_list ap)
{
    return format_into(dest, destMax, destMax, Overflow::empty, format, ap);
}

int sprintf_s(char *dest, size_t destMax, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = vsprintf_s(dest, destMax, format, ap);
    va_end(ap);
    return n;
}

int vsnprintf_s(char *dest, size_t destMax, size_t count, const char *format, va_list ap)
{
    // A count below destMax asks for at most count characters: longer
    // output is cut there (and reported); otherwise it must fit destMax.
    if (count < destMax)
        return format_into(dest, destMax, count + 1, Overflow::cut_and_fail, format, ap);
    return format_into(dest, destMax, destMax, Overflow::empty, format, ap);
}

int snprintf_s(char *dest, size_t destMax, size_t count, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf_s(dest, destMax, count, format, ap);
    va_end(ap);
    return n;
}

int vsnprintf_truncated_s(char *dest, size_t destMax, const char *format, va_list ap)
{
    return format_into(dest, destMax, destMax, Overflow::cut_and_count, format, ap);
}

int snprintf_truncated_s(char *dest, size_t destMax, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf_truncated_s(dest, destMax, format, ap);
    va_end(ap);
    return n;
}

int vsscanf_s(const char *buffer, const char *format, va_list ap)
{
    if (buffer == nullptr)
        return -1;
    return scan(Input(buffer), format, ap);
}

int sscanf_s(const char *buffer, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = vsscanf_s(buffer, format, ap);
    va_end(ap);
    return n;
}

int fscanf_s(FILE *stream, const char *format, ...)
{
    if (stream == nullptr)
        return -1;
    va_list ap;
    va_start(ap, format);
    const int n = scan(Input(stream), format, ap);
    va_end(ap);
    return n;
}

} // extern "C"
