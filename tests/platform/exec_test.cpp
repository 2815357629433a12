// Command execution: splitting without a shell, refused program names, exit
// codes, the caller's signals and descriptors, and the execution hooks.
#include <varda/exec.h>
#include <varda/os.h>

#include <gtest/gtest.h>
#include <test_util.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Returned for a null, empty or over-long command.
constexpr int kBadArg = 0x100001;
// Returned when a hook path fails.
constexpr int kHookFailed = 0x10006F;

using varda::test::write_script;

using varda::test::read_file;

// Points the standard output stream (and so every command's output) at a
// file for as long as it lives.
class StdoutToFile {
public:
    // Members initialise in declaration order, so fd_ is already open when dc_set_stdout receives
    // it, and the previous descriptor it returns is kept in old_.
    explicit StdoutToFile(std::string path = "/tmp/stdout.txt")
        : path_(std::move(path)), fd_(open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644)),
          old_(dc_set_stdout(fd_))
    {
    }
    ~StdoutToFile() { restore(); }
    // A copy would restore and close the same descriptor twice.
    StdoutToFile(const StdoutToFile &) = delete;
    StdoutToFile &operator=(const StdoutToFile &) = delete;

    // Everything written so far; standard output is back to normal after.
    std::string text()
    {
        // Standard output goes back first, and the descriptor is closed before the file is read.
        restore();
        return read_file(path_);
    }

private:
    void restore()
    {
        // A negative fd_ means "already restored", so the destructor does nothing after text().
        if (fd_ < 0)
            return;
        dc_set_stdout(old_);
        close(fd_);
        fd_ = -1;
    }
    std::string path_;
    int fd_;
    int old_;
};

// Prints each argument in brackets, one a line.
const char *const kArgs = "/tmp/args.sh";
void write_args_script()
{
    write_script(kArgs, "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
}

// Runs the command with waiting on and returns everything it wrote to standard output. The return
// code is stored only when rc is given.
std::string run_for_output(const std::string &cmd, int *rc = nullptr)
{
    StdoutToFile out;
    int result = dc_execute(cmd.c_str(), 1);
    if (rc != nullptr)
        *rc = result;
    return out.text();
}

TEST(Execute, SplitsOnBlanksWithoutAShell)
{
    write_args_script();
    struct Case {
        const char *args;
        const char *expected;
    };
    // Runs of blanks collapse and trailing blanks vanish. Quotes, $, *, ; and | arrive literally
    // because no shell interprets them. No arguments prints nothing.
    const Case cases[] = {
        {"  -l   /tmp", "[-l]\n[/tmp]\n"},
        {" x   ", "[x]\n"},
        {"", ""},
        {" a;b 'x y' $HOME * a|b", "[a;b]\n['x]\n[y']\n[$HOME]\n[*]\n[a|b]\n"},
    };
    for (const Case &c : cases) {
        int rc = -1;
        EXPECT_EQ(run_for_output(std::string(kArgs) + c.args, &rc), c.expected) << c.args;
        EXPECT_EQ(rc, 0) << c.args;
    }
}

TEST(Execute, FortyWordsGiveThirtyOneArgumentsTheLastTakingTheRest)
{
    write_args_script();
    std::string cmd = kArgs;
    // Words w2..w40 follow the script name, with two blanks before w36.
    for (int w = 2; w <= 40; ++w)
        cmd += (w == 36 ? "  w" : " w") + std::to_string(w);
    std::string expected;
    for (int w = 2; w <= 31; ++w)
        expected += "[w" + std::to_string(w) + "]\n";
    // w2..w31 arrive as separate arguments. Everything from w32 on arrives as one argument,
    // unsplit, including the double blank.
    expected += "[w32 w33 w34 w35  w36 w37 w38 w39 w40]\n";
    EXPECT_EQ(run_for_output(cmd), expected);
}

TEST(Execute, RefusesSpecialCharactersInTheProgramName)
{
    write_script("/tmp/amp&", "exit 5\n");
    write_script("/tmp/a&b", "exit 0\n");
    // Each name contains a refused character. /tmp/a&b is refused even though the script exists.
    const char *const refused[] = {"true;", "true|x", "tr`ue", "$true", "true>x", "true<x",
                                   "tr\\ue", "true!", "tr\nue", "/tmp/a&b", "&true"};
    for (const char *cmd : refused) {
        testing::internal::CaptureStdout();
        int rc = dc_execute(cmd, 1);
        std::string out = testing::internal::GetCapturedStdout();
        // A refused name gives 126 and logs the reason.
        EXPECT_EQ(rc, 126) << cmd;
        EXPECT_NE(out.find("contain special char, cmd is invalid"), std::string::npos) << out;
    }
    // This script exits 5, so the result proves it was run rather than refused.
    EXPECT_EQ(dc_execute("/tmp/amp&", 1), 5) << "'&' ends the name";
}

TEST(Execute, ProgramNotFoundGives127AndIsLogged)
{
    testing::internal::CaptureStdout();
    int rc = dc_execute("no_such_program_here -x", 1);
    std::string out = testing::internal::GetCapturedStdout();
    // A missing program gives 127, and the log carries the failed execl with errno 2.
    EXPECT_EQ(rc, 127);
    EXPECT_NE(out.find("execl no_such_program_here -x"), std::string::npos) << out;
    EXPECT_NE(out.find("failed: result(-1), errno(2)"), std::string::npos) << out;

    testing::internal::CaptureStdout();
    // The leading blank leaves an empty program name, which also comes back as 127.
    EXPECT_EQ(dc_execute(" true", 1), 127) << "a leading blank leaves the program name empty";
    testing::internal::GetCapturedStdout();
}

TEST(Execute, CommandLengthLimit)
{
    std::string cmd = "true ";
    // resize pads "true " with 'x' up to exactly DC_EXEC_CMD_MAX characters, which is still
    // accepted.
    cmd.resize(DC_EXEC_CMD_MAX, 'x');
    EXPECT_EQ(dc_execute(cmd.c_str(), 1), 0);
    // One character over the limit gives kBadArg.
    cmd += 'x';
    EXPECT_EQ(dc_execute(cmd.c_str(), 1), kBadArg);
    EXPECT_EQ(dc_execute("", 1), kBadArg);
    EXPECT_EQ(dc_execute(nullptr, 1), kBadArg);
    EXPECT_EQ(dc_system(nullptr), kBadArg);
    EXPECT_EQ(dc_system_cap(nullptr, 0), kBadArg);
    EXPECT_EQ(dc_execute_cap("", 1, 0, 0), kBadArg);
}

TEST(Execute, ResultIsTheExitCodeOrTheRawStatusOfASignal)
{
    write_script("/tmp/exit3.sh", "exit 3\n");
    // The child gets SIGINT back at its default, though its parent ignores it.
    write_script("/tmp/interrupt.sh", "kill -INT $$\nexit 0\n");
    // A normal exit returns the exit code.
    EXPECT_EQ(dc_system("true"), 0);
    EXPECT_EQ(dc_system("false"), 1);
    EXPECT_EQ(dc_system("/tmp/exit3.sh"), 3);
    // A child killed by a signal returns the raw wait status, so the W* macros apply to the
    // result.
    int status = dc_system("/tmp/interrupt.sh");
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

volatile sig_atomic_t g_interrupts = 0;
void count_interrupt(int) { g_interrupts = g_interrupts + 1; }

TEST(Execute, CallerIgnoresInterruptAndQuitWhileTheChildRuns)
{
    // Counting handlers for SIGINT and SIGQUIT detect any signal that reaches the caller while the
    // child runs.
    struct sigaction counting {};
    counting.sa_handler = count_interrupt;
    sigemptyset(&counting.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &counting, nullptr), 0);
    ASSERT_EQ(sigaction(SIGQUIT, &counting, nullptr), 0);
    // An ignored SIGCHLD would make the child unwaitable.
    ASSERT_NE(signal(SIGCHLD, SIG_IGN), SIG_ERR);

    // The child signals its parent. A count of 0 shows both signals were ignored during the call.
    write_script("/tmp/signal_parent.sh", "kill -INT $PPID\nkill -QUIT $PPID\nexit 4\n");
    EXPECT_EQ(dc_system("/tmp/signal_parent.sh"), 4);
    EXPECT_EQ(g_interrupts, 0);

    struct sigaction now {};
    for (int sig : {SIGINT, SIGQUIT}) {
        // Afterwards the caller's own handlers are back, and SIGCHLD keeps the disposition the
        // test set.
        ASSERT_EQ(sigaction(sig, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, count_interrupt) << sig;
    }
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    // Raising SIGINT now reaches the handler, which proves it is active again.
    raise(SIGINT);
    EXPECT_EQ(g_interrupts, 1);
    // Defaults are restored so later tests in this process start clean.
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
}

TEST(Execute, ChildWritesToReplacedStdoutAndStderrAndInheritsNoOtherDescriptor)
{
    // Opening /tmp without close-on-exec and duplicating it to 1000 gives two descriptors the
    // child could inherit. The script reports any it sees under /proc.
    int inherited = open("/tmp", O_RDONLY); // no close-on-exec
    ASSERT_GE(inherited, 3);
    ASSERT_EQ(dup2(inherited, 1000), 1000);
    // Field 5 of /proc/<pid>/stat is the process group. "leader" is printed when the child's group
    // id is its own pid.
    write_script("/tmp/descriptors.sh",
                 "echo out\necho err >&2\n"
                 "for f in $1 1000; do [ -e /proc/$$/fd/$f ] && echo \"open $f\"; done\n"
                 "[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = \"$$\" ] && echo leader\n"
                 "exit 0\n");
    int err_fd = open("/tmp/stderr.txt", O_RDWR | O_CREAT | O_TRUNC, 0644);
    // The previous stderr descriptor is kept so it can be put back right after the run.
    int old_err = dc_set_stderr(err_fd);
    std::string out = run_for_output("/tmp/descriptors.sh " + std::to_string(inherited));
    dc_set_stderr(old_err);
    close(err_fd);
    close(inherited);
    close(1000);
    // No "open" lines appear, so neither descriptor reached the child.
    EXPECT_EQ(out, "out\nleader\n");
    EXPECT_EQ(read_file("/tmp/stderr.txt"), "err\n");
}

TEST(Execute, WithoutWaitReturnsWhileTheCommandRuns)
{
    // The script blocks reading this FIFO until something opens it for writing.
    ASSERT_EQ(mkfifo("/tmp/gate", 0600), 0);
    write_script("/tmp/gated.sh", "read x < /tmp/gate\nexit 4\n");
    // Waiting here would block for ever: the gate opens only after the call.
    EXPECT_EQ(dc_execute("/tmp/gated.sh", 0), 0);
    // Writing here releases the script only after dc_execute has already returned.
    std::ofstream("/tmp/gate") << "go\n";
    int status = 0;
    // The library does not reap a child it did not wait for, so the test collects it and its exit
    // 4.
    pid_t pid = waitpid(-1, &status, 0);
    ASSERT_GT(pid, 0) << "the child is left for the caller";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

// ---- Hooks ----

struct HookCall {
    std::string cmd;
    // The system hook's wait argument, or 0 for popen calls.
    uint32_t wait_or_0;
    // Low and high 32-bit halves of the capability mask the hook received.
    uint32_t low;
    uint32_t high;
};
std::vector<HookCall> g_system_calls;
std::vector<HookCall> g_popen_calls;
int g_system_result = 0;
int g_pclose_result = 0;
bool g_popen_fails = false;
int g_pclose_calls = 0;

int record_system(const char *cmd, uint32_t wait, uint32_t low, uint32_t high)
{
    g_system_calls.push_back({cmd, wait, low, high});
    return g_system_result;
}

// Returns a read stream over fixed text, or null when set to fail. sizeof - 1 drops the
// terminating zero.
FILE *record_popen(const char *cmd, const char *mode, uint32_t low, uint32_t high)
{
    g_popen_calls.push_back({cmd, 0, low, high});
    EXPECT_STREQ(mode, "r");
    if (g_popen_fails)
        return nullptr;
    static char text[] = "from the hook\n";
    return fmemopen(text, sizeof text - 1, "r");
}

// Closes the stream and returns the configured result, which the library treats as the command's
// status.
int record_pclose(FILE *stream)
{
    ++g_pclose_calls;
    std::fclose(stream);
    return g_pclose_result;
}

class Hooks : public testing::Test {
protected:
    void TearDown() override
    {
        // Clears every hook, so later tests and the plain-execution checks start with none set.
        g_system_hook = nullptr;
        g_qovi_popen_hook = nullptr;
        g_qovi_pclose_hook = nullptr;
    }
};

// The checks below show the hooks receive this mask split into 32-bit halves: low 5 and high 4.
constexpr uint64_t kMask = DC_EXEC_CAP_HOUSEKEEPING | 0x5;

TEST_F(Hooks, RegistrationIsLoggedAndNullClears)
{
    testing::internal::CaptureStdout();
    dc_system_add_hook(record_system);
    dc_qovi_popen_add_hook(record_popen);
    dc_qovi_pclose_add_hook(record_pclose);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("reg system hook\n"), std::string::npos) << out;
    EXPECT_NE(out.find("reg qovi popen hook\n"), std::string::npos) << out;
    EXPECT_EQ(g_system_hook, record_system);
    EXPECT_EQ(g_qovi_popen_hook, record_popen);
    EXPECT_EQ(g_qovi_pclose_hook, record_pclose);
    testing::internal::CaptureStdout();
    dc_system_add_hook(nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_system_hook, nullptr);
}

TEST_F(Hooks, PopenPairRunsTheCommandOnlyWhenBothAreSetAndTheCallerWaits)
{
    g_popen_calls.clear();
    g_pclose_calls = 0;
    g_qovi_popen_hook = record_popen;
    {
        StdoutToFile out;
        // With only the popen hook set, the command runs itself and prints its own output.
        EXPECT_EQ(dc_system_cap("echo itself", kMask), 0);
        EXPECT_EQ(out.text(), "itself\n") << "popen alone is not used";
    }
    EXPECT_TRUE(g_popen_calls.empty());

    g_qovi_pclose_hook = record_pclose;
    g_pclose_result = 0;
    {
        StdoutToFile out;
        EXPECT_EQ(dc_system_cap("echo itself", kMask), 0);
        // With both hooks set and waiting on, the library copies the popen stream's text to
        // standard output instead of running the command.
        EXPECT_EQ(out.text(), "from the hook\n");
    }
    ASSERT_EQ(g_popen_calls.size(), 1u);
    EXPECT_EQ(g_popen_calls[0].cmd, "echo itself");
    EXPECT_EQ(g_popen_calls[0].low, 5u);
    EXPECT_EQ(g_popen_calls[0].high, 4u);
    EXPECT_EQ(g_pclose_calls, 1);

    // Without waiting, the pair is passed over (no system hook: run itself).
    ASSERT_EQ(mkfifo("/tmp/nowait", 0600), 0);
    // read_file blocks on the FIFO until the script writes to it, so the script must really run
    // even without waiting.
    write_script("/tmp/nowait.sh", "echo done > /tmp/nowait\n");
    EXPECT_EQ(dc_execute_cap("/tmp/nowait.sh", 0, 0, 0), 0);
    EXPECT_EQ(read_file("/tmp/nowait"), "done\n");
    EXPECT_EQ(g_popen_calls.size(), 1u);
    // Reaps the script left running by the call that did not wait.
    waitpid(-1, nullptr, 0);
}

TEST_F(Hooks, PopenPairFailures)
{
    g_qovi_popen_hook = record_popen;
    g_qovi_pclose_hook = record_pclose;
    struct Case {
        bool popen_fails;
        int pclose_result;
        const char *message;
    };
    // A null popen stream and a nonzero pclose result both give kHookFailed, each with its own log
    // line. A mask of 0 still takes the hook path.
    const Case cases[] = {
        {true, 0, "g_qovi_popen_hook failed! cmd:echo x\n"},
        {false, 3, "qovi_excute failed! cmd(echo x) result_qovi_pclose(3)\n"},
    };
    for (const Case &c : cases) {
        g_popen_fails = c.popen_fails;
        g_pclose_result = c.pclose_result;
        testing::internal::CaptureStdout();
        int rc = dc_system_cap("echo x", 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, kHookFailed);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    g_popen_fails = false;
    g_pclose_result = 0;
}

TEST_F(Hooks, SystemHookGetsTheCallAndOnlyMinusOneIsAFailure)
{
    g_system_calls.clear();
    g_system_hook = record_system;
    g_qovi_popen_hook = record_popen; // without pclose: passed over
    struct Case {
        int hook_result;
        int expected;
    };
    // Any system-hook result except -1, 7 included, counts as success (0). -1 gives kHookFailed
    // and a log line.
    for (const Case &c : {Case{7, 0}, Case{0, 0}, Case{-1, kHookFailed}}) {
        g_system_result = c.hook_result;
        testing::internal::CaptureStdout();
        EXPECT_EQ(dc_system_cap("touch /tmp/never", kMask), c.expected) << c.hook_result;
        std::string out = testing::internal::GetCapturedStdout();
        if (c.hook_result == -1) {
            EXPECT_NE(out.find("zembra_system failed! status_zembra_system(-1)"), std::string::npos);
        }
    }
    ASSERT_EQ(g_system_calls.size(), 3u);
    EXPECT_EQ(g_system_calls[0].cmd, "touch /tmp/never");
    // dc_system_cap reaches the system hook with wait 1.
    EXPECT_EQ(g_system_calls[0].wait_or_0, 1u);
    EXPECT_EQ(g_system_calls[0].low, 5u);
    EXPECT_EQ(g_system_calls[0].high, 4u);

    // With the pair as well, a caller that does not wait goes to the system hook.
    g_qovi_pclose_hook = record_pclose;
    g_system_result = 0;
    // A call without waiting goes to the system hook even with both popen hooks set. Its wait
    // argument is 0.
    EXPECT_EQ(dc_execute_cap("touch /tmp/never", 0, 1, 2), 0);
    ASSERT_EQ(g_system_calls.size(), 4u);
    EXPECT_EQ(g_system_calls[3].wait_or_0, 0u);
    EXPECT_EQ(access("/tmp/never", F_OK), -1) << "the hook decides; nothing ran";
}

TEST_F(Hooks, PlainExecutionNeverConsultsThem)
{
    g_system_calls.clear();
    g_popen_calls.clear();
    g_system_hook = record_system;
    g_qovi_popen_hook = record_popen;
    g_qovi_pclose_hook = record_pclose;
    // dc_system and dc_execute run the commands themselves even with all three hooks set.
    EXPECT_EQ(dc_system("touch /tmp/ran1"), 0);
    EXPECT_EQ(dc_execute("touch /tmp/ran2", 1), 0);
    EXPECT_EQ(access("/tmp/ran1", F_OK), 0);
    EXPECT_EQ(access("/tmp/ran2", F_OK), 0);
    EXPECT_TRUE(g_system_calls.empty());
    EXPECT_TRUE(g_popen_calls.empty());
}

}  // namespace
