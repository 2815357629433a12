// Tools written by others (mtd-utils, smartctl, hdparm), run unchanged with
// the simulated board preloaded and a board file naming its nodes.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varda::test {

// The shared object that holds `symbol`; empty when unknown.
inline std::string library_of(const void *symbol)
{
    Dl_info info{};
    return symbol != nullptr && ::dladdr(symbol, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
}

// What LD_PRELOAD needs for the simulated board whose library holds
// `board_symbol`; empty when the host's tools cannot take it (ARM builds
// run under qemu-user, while the tools are the host's own programs).
inline std::string board_preload([[maybe_unused]] const void *board_symbol)
{
#if defined(__arm__) || defined(__aarch64__)
    return "";
#else
    std::string preload = library_of(board_symbol);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime must come first in a preloaded program.
    preload = library_of(::dlsym(RTLD_DEFAULT, "__asan_init")) + ":" + preload;
#endif
    return preload;
#endif
}

// What a child run left: its exit status and what it wrote.
struct ChildRun {
    int status = -1;  // exit status, or -1 when the child did not exit
    std::string out;  // what it wrote to the captured streams
};

using ToolRun = ChildRun;  // standard output and error

// A program and its whole environment, made before the fork: the child
// only calls execve, as a child of a process of several threads may (it
// inherits the locks they held, the allocator's among them).
class Command {
public:
    // argv[0] an absolute path; `env` set over this process's environment,
    // less the variables named in `unset`.
    Command(const std::vector<std::string> &argv, const std::vector<std::pair<std::string, std::string>> &env,
            const std::vector<std::string> &unset = {})
        : argv_(argv)
    {
        for (char **e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            const std::string_view name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const auto &[n, v] : env)
                replaced = replaced || n == name;
            for (const std::string &n : unset)
                replaced = replaced || n == name;
            if (!replaced)
                env_.emplace_back(entry);
        }
        for (const auto &[n, v] : env)
            env_.push_back(n + "=" + v);
        for (std::string &a : argv_)
            argv_p_.push_back(a.data());
        argv_p_.push_back(nullptr);
        for (std::string &e : env_)
            env_p_.push_back(e.data());
        env_p_.push_back(nullptr);
    }
    Command(const Command &) = delete;
    Command &operator=(const Command &) = delete;

    // In the child: replaces it by the program; 127 when it cannot start.
    [[noreturn]] void exec() const
    {
        ::execve(argv_p_[0], argv_p_.data(), env_p_.data());
        ::_exit(127);
    }

private:
    std::vector<std::string> argv_;
    std::vector<std::string> env_;
    std::vector<char *> argv_p_;
    std::vector<char *> env_p_;
};

// Forks a child that runs exec_child() (which does not return) with its
// standard output, and with_stderr its standard error too, on a pipe; waits
// for its end and collects what it wrote.  exec_child() does only what is
// safe after fork (a Command's exec), unless this process has one thread.
template <class ExecChild>
ChildRun run_captured(bool with_stderr, ExecChild exec_child)
{
    ChildRun r;
    int out[2];
    if (::pipe(out) != 0)
        return r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        if (with_stderr)
            ::dup2(out[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        exec_child();
    }
    ::close(out[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        r.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    return r;
}

// A tool run: argv (argv[0] an absolute path) with the board preloaded.
inline std::vector<std::pair<std::string, std::string>> tool_env(const std::string &preload,
                                                                 const std::string &board_file)
{
    return {{"LD_PRELOAD", preload},
            {"VARDA_BOARD", board_file},
            {"ASAN_OPTIONS", "detect_leaks=0"}};  // the tools' own leaks are not ours
}

// Runs argv (argv[0] an absolute path) with the board preloaded.
inline ToolRun run_tool(const std::string &preload, const std::string &board_file,
                        const std::vector<std::string> &argv)
{
    const Command tool(argv, tool_env(preload, board_file));
    return run_captured(true, [&] { tool.exec(); });
}

// The same with the tool's output thrown away, as a benchmark runs it: its
// exit status, -1 when it did not exit.
inline int run_tool_quiet(const std::string &preload, const std::string &board_file,
                          const std::vector<std::string> &argv)
{
    const Command tool(argv, tool_env(preload, board_file));
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        tool.exec();
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace varda::test
