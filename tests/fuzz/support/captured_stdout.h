// Standard output sent to a memory file, so that a target reads what one
// input printed and empties it before the next.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fuzz.h"

namespace varda_fuzz {

class CapturedStdout {
public:
    // Sends standard output to the memory file; false when it cannot.
    bool start(const char *name)
    {
        fd_ = memfd_create(name, 0);
        if (fd_ < 0)
            return false;
        std::fflush(stdout);
        return dup2(fd_, STDOUT_FILENO) == STDOUT_FILENO;
    }

    // What was printed since the last clear().
    std::string text() const
    {
        std::fflush(stdout);
        std::string text(static_cast<std::size_t>(lseek(fd_, 0, SEEK_END)), '\0');
        if (pread(fd_, text.data(), text.size(), 0) < 0)
            text.clear();
        return text;
    }

    void clear() const
    {
        std::fflush(stdout);
        FUZZ_CHECK(ftruncate(fd_, 0) == 0 && lseek(fd_, 0, SEEK_SET) == 0, "output not reset");
    }

private:
    int fd_ = -1;
};

}  // namespace varda_fuzz
