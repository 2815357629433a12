// Whole-program runs: LD_PRELOAD=libvardasim.so VARDA_BOARD=<board file>.
// Keep this file last in the library's sources: its constructor must run
// after every model type has registered.
#include <varda_sim/board.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void load_board_from_env()
{
    const char *file = std::getenv("VARDA_BOARD");
    if (file == nullptr || file[0] == '\0')
        return;
    if (!varda::sim::Board::instance().load_file(file)) {
        // A program on half a board fails in ways far from the cause.
        std::fprintf(stderr, "varda-sim: board file %s not loaded; stopping\n", file);
        _exit(125);
    }
}

}  // namespace
