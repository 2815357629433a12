// Reading the small text attributes of /sys/class/uio, for the UIO lookup
// and the UIO log, which report the failures each in its own words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace varda::uio {

enum class AttrFault { none, path, open, read };

struct AttrRead {
    AttrFault fault;
    int err;  // errno of the failing step
};

// At most cap - 1 characters of the file that `path` resolves to, into
// `buf` (terminated), trailing newlines removed.
AttrRead read_attr_text(const char *path, char *buf, std::size_t cap);

// A number in C notation (base 0: 0x for hexadecimal, 0 for octal) that
// fills the text up to trailing blanks; nothing for anything else and for
// values beyond 64 bits.
std::optional<uint64_t> parse_attr_number(const char *text);

}  // namespace varda::uio
