// The memory commands' number parser over arbitrary text, in its three
// modes, against the parser written from the number format: leading bytes 1
// to 32 passed over; digits and hexadecimal letters (a letter makes the
// number hexadecimal); "0x" after a single 0 restarts the digits as
// hexadecimal; any other byte ends the number, or gives 0 before a digit;
// at most 20 digits; a hexadecimal number gives 0 when only decimal is
// allowed, else its first 16 digits; a decimal one wraps in 64 bits.
//
// Input: the text (the whole input, cut at its first zero byte).
#include <varda/diag.h>

#include <string>

#include "fuzz.h"

namespace {

std::uint64_t reference(const std::string &text, std::uint32_t mode)
{
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 1 && static_cast<unsigned char>(text[i]) <= 32)
        ++i;
    std::string digits;  // values 0..15
    bool hex = mode == DC_STR2INT_HEX;
    for (; digits.size() < 20; ++i) {
        const int c = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
        if (c >= '0' && c <= '9') {
            digits += static_cast<char>(c - '0');
        } else if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
            digits += static_cast<char>((c | 0x20) - 'a' + 10);
            hex = true;
        } else if ((c == 'x' || c == 'X') && digits == std::string(1, '\0')) {
            hex = true;
            digits.clear();
        } else {
            if (digits.empty())
                return 0;
            break;
        }
    }
    std::uint64_t value = 0;
    if (hex) {
        if (mode == DC_STR2INT_DEC)
            return 0;
        for (std::size_t d = 0; d < digits.size() && d < 16; ++d)
            value = value * 16 + static_cast<unsigned char>(digits[d]);
    } else {
        for (const char d : digits)
            value = value * 10 + static_cast<unsigned char>(d);
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    for (std::uint32_t mode : {DC_STR2INT_AUTO, DC_STR2INT_HEX, DC_STR2INT_DEC}) {
        const std::uint64_t got = str2int(text.c_str(), mode);
        const std::uint64_t want = reference(text, mode);
        FUZZ_CHECK(got == want, "mode %u: '%s' gave 0x%llx, expected 0x%llx", mode, text.c_str(),
                   static_cast<unsigned long long>(got), static_cast<unsigned long long>(want));
    }
    return 0;
}
