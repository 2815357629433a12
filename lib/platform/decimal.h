// Decimal numbers as the library reads them from text that it does not
// trust: digits only, and never wrapped round or cut to a narrower word.
#pragma once

#include <cstdint>
#include <optional>

namespace varda {

// The decimal digits at p as a number, p left after them.  Empty when no
// digit stands there or the number needs more than 32 bits (its digits are
// passed over all the same).
inline std::optional<uint32_t> take_decimal_u32(const char *&p)
{
    const char *const start = p;
    uint64_t v = 0;
    bool wide = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (!wide) {
            v = v * 10 + static_cast<uint64_t>(*p - '0');
            wide = v > UINT32_MAX;
        }
    }
    if (p == start || wide)
        return std::nullopt;
    return static_cast<uint32_t>(v);
}

}  // namespace varda
