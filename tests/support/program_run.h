// Whole programs (kmenu, pyrmo) run on the simulated board as the board's
// start-up runs them: the interposer preloaded with a board file, fast
// sleep, and the emulator in front when the tests run under one.
#pragma once

#include <tool_run.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace varda::test {

using ProgramRun = ChildRun;  // standard output only

// In a child about to run the program: the board's environment.
inline void enter_board_env(std::string preload, const std::string &board_file)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime first: the commands the program starts inherit
    // the preload, and they are not built with the sanitizer.
    preload = library_of(::dlsym(RTLD_DEFAULT, "__asan_init")) + ":" + preload;
#endif
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    ::setenv("VARDA_BOARD", board_file.c_str(), 1);
    ::setenv("VARDA_SIM_FAST_SLEEP", "1", 1);
#if defined(__SANITIZE_ADDRESS__)
    // The interposer comes before the sanitizer's runtime in the preload.
    ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
#endif
}

// Replaces the calling child by the program on the board; 127 when it
// cannot be started.
[[noreturn]] inline void exec_on_board(const std::string &preload, const std::string &board_file,
                                       const std::string &exe, const std::vector<std::string> &args)
{
    enter_board_env(preload, board_file);
    std::vector<const char *> argv;
    if (const char *wrapper = std::getenv("EXEC_WRAPPER"))
        argv.push_back(wrapper);
    argv.push_back(exe.c_str());
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    ::execv(argv[0], const_cast<char *const *>(argv.data()));
    ::_exit(127);
}

// Runs the program to its end, its standard output collected.
inline ProgramRun run_on_board(const std::string &preload, const std::string &board_file, const std::string &exe,
                               const std::vector<std::string> &args)
{
    return run_captured(false, [&] { exec_on_board(preload, board_file, exe, args); });
}

}  // namespace varda::test
