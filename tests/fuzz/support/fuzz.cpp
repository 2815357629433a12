// Oracle failures, and the guard that keeps every fuzz target in the sandbox:
// the targets reach the board's absolute paths.
#include "fuzz.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace varda_fuzz {

void fail(const char *file, int line, const char *what, const char *format, ...)
{
    std::fprintf(stderr, "%s:%d: oracle failed: %s: ", file, line, what);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

namespace {

__attribute__((constructor)) void require_sandbox()
{
    if (std::getenv("VARDA_SANDBOX") != nullptr)
        return;
    std::fprintf(stderr,
                 "fuzz targets run only inside the sandbox; use ctest, scripts/fuzz.sh, "
                 "or outside/sandbox/varda-sandbox <target>\n");
    _exit(2);
}

}  // namespace
}  // namespace varda_fuzz
