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

// The program on the board, with `env` besides the board's own, made before
// the fork (Command): the sanitizer's runtime first in the preload, since
// the commands the program starts inherit it and are not built with the
// sanitizer.
inline Command board_command(std::string preload, const std::string &board_file, const std::string &exe,
                             const std::vector<std::string> &args,
                             std::vector<std::pair<std::string, std::string>> env = {})
{
#if defined(__SANITIZE_ADDRESS__)
    preload = library_of(::dlsym(RTLD_DEFAULT, "__asan_init")) + ":" + preload;
#endif
    env.insert(env.end(), {{"LD_PRELOAD", preload}, {"VARDA_BOARD", board_file}, {"VARDA_SIM_FAST_SLEEP", "1"}});
#if defined(__SANITIZE_ADDRESS__)
    // The interposer comes before the sanitizer's runtime in the preload.
    env.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
#endif
    std::vector<std::string> argv;
    if (const char *wrapper = std::getenv("EXEC_WRAPPER"))
        argv.emplace_back(wrapper);
    argv.push_back(exe);
    argv.insert(argv.end(), args.begin(), args.end());
    return Command(argv, env);
}

// Runs the program to its end, its standard output collected.
inline ProgramRun run_on_board(const std::string &preload, const std::string &board_file, const std::string &exe,
                               const std::vector<std::string> &args)
{
    const Command program = board_command(preload, board_file, exe, args);
    return run_captured(false, [&] { program.exec(); });
}

}  // namespace varda::test
