// The walk over /proc/mtd's partition lines that every lookup by text or
// number shares.  Plain libc and string views, so that any part of the
// library may use it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "../platform/decimal.h"

namespace varda {

enum class ProcMtdWalk {
    kNoFile,       // /proc/mtd does not open
    kEmpty,        // not even the header line
    kDone,         // walked (or stopped by the visitor)
    kCloseFailed,  // walked, but closing the file failed
};

// Hands each line after the header to visit(const char *line) until it
// returns true.  Lines are whole, however long.
template <class Visit>
ProcMtdWalk walk_proc_mtd(Visit visit)
{
    FILE *f = std::fopen("/proc/mtd", "re");
    if (f == nullptr)
        return ProcMtdWalk::kNoFile;
    char *line = nullptr;
    std::size_t cap = 0;
    ProcMtdWalk result = ProcMtdWalk::kDone;
    if (getline(&line, &cap, f) < 0) {
        result = ProcMtdWalk::kEmpty;
    } else {
        while (getline(&line, &cap, f) >= 0)
            if (visit(static_cast<const char *>(line)))
                break;
    }
    std::free(line);
    if (std::fclose(f) != 0 && result == ProcMtdWalk::kDone)
        result = ProcMtdWalk::kCloseFailed;
    return result;
}

// The N of a line "mtdN: ...": decimal digits right after "mtd" and right
// before the colon, within 32 bits.  A sign, a blank or a wider number is
// not a device number (a scan would take them, or wrap them round).
inline bool proc_mtd_number(const char *line, unsigned *n)
{
    if (std::strncmp(line, "mtd", 3) != 0)
        return false;
    const char *p = line + 3;
    const std::optional<uint32_t> v = take_decimal_u32(p);
    if (!v || *p != ':')
        return false;
    *n = *v;
    return true;
}

// The partition name of a line with its quotes: from the line's first
// double quote to its last; empty when it has no such pair.  A lookup by
// name compares this whole, so that a name holding another name in quotes
// is not taken for it.
inline std::string_view proc_mtd_quoted_name(const char *line)
{
    const char *first = std::strchr(line, '"');
    const char *last = first != nullptr ? std::strrchr(line, '"') : nullptr;
    if (last == nullptr || last == first)
        return {};
    return {first, static_cast<std::size_t>(last - first + 1)};
}

}  // namespace varda
