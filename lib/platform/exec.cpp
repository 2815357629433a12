// Command execution without a shell: the line is split on blanks, the
// program found on PATH and started in a vfork child.  Everything that may
// allocate, lock or log happens in the parent; the child only makes system
// calls and reports a failure through a pipe before it exits.
#include "exec_run.h"
#include "raii.h"

#include <varda/exec.h>
#include <varda/log.h>
#include <varda/os.h>

#include <brakset.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

extern "C" {
dc_system_hook_fn g_system_hook = nullptr;
dc_popen_hook_fn g_qovi_popen_hook = nullptr;
dc_pclose_hook_fn g_qovi_pclose_hook = nullptr;
}

namespace {

constexpr dc_log_id kOsError = 0x100001;
constexpr dc_log_id kCommandLog = 1;
constexpr dc_errcode kHookFailed = DC_OS_STRCOPY;

// Characters a program name may not hold; '&' is allowed only at its end.
constexpr std::string_view kRefusedChars = ";|`$><\\!\n";
constexpr int kHighestClosedFd = 1023;

using Argv = std::array<char *, DC_EXEC_ARGV_MAX + 1>;

bool name_refused(std::string_view name)
{
    if (name.find_first_of(kRefusedChars) != std::string_view::npos)
        return true;
    auto amp = name.find('&');
    return amp != std::string_view::npos && amp + 1 != name.size();
}

// Only the blank separates; no quoting.  The last entry takes the rest of
// the line, blanks included.
void split(char *line, Argv &argv)
{
    std::size_t n = 0;
    argv[n++] = line;
    char *p = line;
    while (n < DC_EXEC_ARGV_MAX && (p = std::strchr(p, ' ')) != nullptr) {
        while (*p == ' ')
            *p++ = '\0';
        if (*p == '\0')
            break;
        argv[n++] = p;
    }
    argv[n] = nullptr;
}

// The caller ignores SIGINT and SIGQUIT while its child runs, and takes
// SIGCHLD's default so that the child can be waited for.
class SignalGuard {
public:
    SignalGuard()
    {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        struct sigaction dfl = ign;
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGQUIT, &ign, &quit_);
        sigaction(SIGINT, &ign, &intr_);
        sigaction(SIGCHLD, &dfl, &chld_);
    }
    ~SignalGuard()
    {
        sigaction(SIGQUIT, &quit_, nullptr);
        sigaction(SIGINT, &intr_, nullptr);
        sigaction(SIGCHLD, &chld_, nullptr);
    }
    SignalGuard(const SignalGuard &) = delete;
    SignalGuard &operator=(const SignalGuard &) = delete;

private:
    struct sigaction quit_ {};
    struct sigaction intr_ {};
    struct sigaction chld_ {};
};

using varda::Fd;

// What the child tells the parent before it exits.
enum class ChildStage : int { SetPgid = 1, Exec = 2 };
struct ChildReport {
    ChildStage stage;
    int rc;
    int err;
};

// Everything the child needs, computed before vfork.
struct ChildPlan {
    char *const *argv;
    int out_fd;    // onto 1, or -1
    int err_fd;    // onto 2, or -1
    int report_fd; // write end of the report pipe, close-on-exec
    const sigset_t *mask;
};

void report(int fd, ChildStage stage, int rc, int err)
{
    ChildReport r{stage, rc, err};
    ssize_t ignored = write(fd, &r, sizeof r);
    (void)ignored;
}

// Runs in the vfork child, sharing the parent's memory: system calls only.
[[noreturn]] void child_main(const ChildPlan &plan)
{
    // A handler of the parent must never run on the parent's memory here.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa {};
        if (sigaction(sig, nullptr, &sa) != 0)
            continue;
        bool reset = sig == SIGINT || sig == SIGQUIT || sig == SIGCHLD ||
                     (sa.sa_handler != SIG_IGN && sa.sa_handler != SIG_DFL);
        if (reset) {
            sa.sa_handler = SIG_DFL;
            sa.sa_flags = 0;
            sigaction(sig, &sa, nullptr);
        }
    }
    sigprocmask(SIG_SETMASK, plan.mask, nullptr);

    if (plan.out_fd >= 0)
        dup2(plan.out_fd, 1);
    if (plan.err_fd >= 0)
        dup2(plan.err_fd, 2);
    for (int fd = 3; fd <= kHighestClosedFd; ++fd)
        if (fd != plan.report_fd)
            close(fd);
    int rc = setpgid(0, 0);
    if (rc != 0)
        report(plan.report_fd, ChildStage::SetPgid, rc, errno);
    rc = execvp(plan.argv[0], plan.argv);
    report(plan.report_fd, ChildStage::Exec, rc, errno);
    _exit(DC_EXEC_NOT_FOUND);
}

// Kept apart, so that no variable of the caller lives across vfork.
[[gnu::noinline]] pid_t start_child(const ChildPlan &plan)
{
    pid_t pid = vfork();
    if (pid == 0)
        child_main(plan);
    return pid;
}

// Descriptors the child duplicates onto 0-2 must not be 0-2 themselves
// (dup2 onto itself keeps close-on-exec); the report pipe must survive the
// closing of 3-1023, so it keeps a fixed place too.
int above_stdio(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

void log_child_reports(int fd, const char *cmd)
{
    ChildReport r{};
    ssize_t n;
    while ((n = read(fd, &r, sizeof r)) == static_cast<ssize_t>(sizeof r) ||
           (n < 0 && errno == EINTR)) {
        if (n < 0)
            continue;
        if (r.stage == ChildStage::SetPgid)
            dc_log_msg(kCommandLog, "setgid ret(%d), errno(%d)\n", r.rc, r.err);
        else
            dc_log_msg(kCommandLog, "execl %-64s failed: result(%d), errno(%d)\n", cmd, r.rc, r.err);
    }
}

int result_of(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return status;
}

using varda::FreeDeleter;

}  // namespace

namespace varda {

int exec_line(const ExecRequest &req)
{
    Argv argv{};
    split(req.line, argv);
    if (name_refused(argv[0])) {
        // Refused before any child is made; the caller sees what a child
        // exiting with 126 would have given it.
        dc_log_msg(kCommandLog, req.refused_fmt, req.cmd);
        return req.wait ? DC_EXEC_REFUSED : 0;
    }

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        pipe_fds[0] = pipe_fds[1] = -1;
    Fd report_rd(above_stdio(pipe_fds[0]));
    Fd report_wr(above_stdio(pipe_fds[1]));

    // A given output descriptor is always duplicated onto 1 and 2, so it
    // must not be one of them.
    int output = req.output_fd;
    Fd output_copy(output >= 0 && output <= 2 ? fcntl(output, F_DUPFD_CLOEXEC, 3) : -1);
    if (output_copy.get() >= 0)
        output = output_copy.get();
    int out = output >= 0 ? output : dc_get_stdout();
    int err = output >= 0 ? output : dc_get_stderr();
    ChildPlan plan{argv.data(), out != 1 ? out : -1, err != 2 ? err : -1, report_wr.get(), nullptr};

    // Output written before the command appears before its output.
    std::fflush(stdout);
    std::fflush(stderr);

    SignalGuard signals;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    plan.mask = &old;
    pid_t pid = start_child(plan);
    int vfork_errno = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    if (pid < 0) {
        dc_log_msg(req.vfork_log, "vfork failed(1)! pid(%d), errno(0x%x)\n", pid,
                   static_cast<unsigned>(vfork_errno));
        return static_cast<int>(req.vfork_failed);
    }
    report_wr.reset();
    if (report_rd.get() >= 0)
        log_child_reports(report_rd.get(), req.cmd);
    if (!req.wait)
        return 0;

    int status = 0;
    pid_t done;
    do {
        done = wait4(pid, &status, 0, nullptr);
    } while (done < 0 && errno == EINTR);
    if (done < 0) {
        dc_log_msg(req.wait_log, "wait4 ret -1,status=0x%x\n", static_cast<unsigned>(status));
        return static_cast<int>(req.wait_failed);
    }
    return result_of(status);
}

}  // namespace varda

extern "C" {

int dc_execute(const char *cmd, uint32_t wait)
{
    if (cmd == nullptr)
        return DC_OS_BAD_ARG;
    std::size_t len = strnlen(cmd, DC_EXEC_CMD_MAX + 1);
    if (len == 0 || len > DC_EXEC_CMD_MAX)
        return DC_OS_BAD_ARG;

    std::unique_ptr<char, FreeDeleter> line(
        static_cast<char *>(dc_malloc(static_cast<uint32_t>(len + 1), kOsError)));
    if (!line)
        return DC_OS_NO_MEM;
    if (strcpy_s(line.get(), len + 1, cmd) != EOK) {
        dc_log_msg(kOsError, "strcpy_s failed!\n");
        return DC_OS_STRCOPY;
    }
    return varda::exec_line({cmd, line.get(), wait != 0, -1,
                             "cmd %-64s contain special char, cmd is invalid\n", kOsError,
                             DC_OS_VFORK, kCommandLog, DC_OS_WAIT});
}

int dc_system(const char *cmd)
{
    if (cmd == nullptr)
        return DC_OS_BAD_ARG;
    return dc_execute(cmd, 1);
}

int dc_system_cap(const char *cmd, uint64_t mask)
{
    if (cmd == nullptr)
        return DC_OS_BAD_ARG;
    return dc_execute_cap(cmd, 1, static_cast<uint32_t>(mask), static_cast<uint32_t>(mask >> 32));
}

int dc_execute_cap(const char *cmd, uint32_t wait, uint32_t mask_low, uint32_t mask_high)
{
    if (cmd == nullptr || cmd[0] == '\0')
        return DC_OS_BAD_ARG;

    dc_popen_hook_fn popen_hook = g_qovi_popen_hook;
    dc_pclose_hook_fn pclose_hook = g_qovi_pclose_hook;
    if (popen_hook != nullptr && pclose_hook != nullptr && wait != 0) {
        FILE *stream = popen_hook(cmd, "r", mask_low, mask_high);
        if (stream == nullptr) {
            dc_log_msg(kOsError, "g_qovi_popen_hook failed! cmd:%s\n", cmd);
            return kHookFailed;
        }
        for (int c; (c = std::fgetc(stream)) != EOF;)
            std::fputc(c, stdout);
        std::fflush(stdout);
        int rc = pclose_hook(stream);
        if (rc != 0) {
            dc_log_msg(kOsError, "qovi_excute failed! cmd(%s) result_qovi_pclose(%d)\n", cmd, rc);
            return kHookFailed;
        }
        return 0;
    }
    if (dc_system_hook_fn system_hook = g_system_hook) {
        int rc = system_hook(cmd, wait, mask_low, mask_high);
        if (rc == -1) {
            dc_log_msg(kOsError, "zembra_system failed! status_zembra_system(%d)\n", rc);
            return kHookFailed;
        }
        return 0;
    }
    return dc_execute(cmd, wait);
}

void dc_system_add_hook(dc_system_hook_fn hook)
{
    g_system_hook = hook;
    dc_log_msg(kOsError, "reg system hook\n");
}

void dc_qovi_popen_add_hook(dc_popen_hook_fn hook)
{
    g_qovi_popen_hook = hook;
    dc_log_msg(kOsError, "reg qovi popen hook\n");
}

void dc_qovi_pclose_add_hook(dc_pclose_hook_fn hook) { g_qovi_pclose_hook = hook; }

}  // extern "C"
