// The walk over /proc/mtd's partition lines that every lookup by text or
// number shares.  Plain libc, so that any part of the library may use it.
#pragma once

#include <cstdio>
#include <cstdlib>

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

// The N of a line "mtdN: ...".
inline bool proc_mtd_number(const char *line, unsigned *n) { return std::sscanf(line, "mtd%u: %*s", n) == 1; }

}  // namespace varda
