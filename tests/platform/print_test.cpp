// Console printer: redirection, the cut at 511 characters, captured
// commands and their hooks, the capture file's safety, and the print lock
// shared by processes.
#include <varda/exec.h>
#include <varda/os.h>
#include <varda/print.h>

#include <gtest/gtest.h>
#include <test_util.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kCaptureHookFailed = 0x10006F;
// The capture file's path; the test below expects its removal command to read "rm -rf
// /tmp/sys_cmd.out".
const std::string kCapture = DC_CMD_CAPTURE_FILE;
// Target of every planted symbolic link; CaptureLink::SetUp fills it with "precious\n", and the
// tests check that this text survives.
const std::string kVictim = "/tmp/victim";

using varda::test::write_script;

using varda::test::read_file;

// lstat does not follow links, so a symbolic link left at the path counts even when its target is
// gone. The "capture file is gone" checks therefore also catch a leftover link.
bool lexists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A redirection target: a file the printer writes into through a stream.
class Redirected {
public:
    // The "w+" mode truncates the file, so text() returns only what was printed while this object
    // was installed. Output still accumulates across calls to text() within one object.
    explicit Redirected(const std::string &path = "/tmp/redirected.txt")
        : path_(path), stream_(std::fopen(path.c_str(), "w+"))
    {
        EXPECT_NE(stream_, nullptr);
        dc_mml_scmd_printf_set(stream_);
    }
    ~Redirected()
    {
        // The stream is detached before it is closed, so the printer is never left holding a
        // closed FILE.
        dc_mml_scmd_printf_set(nullptr);
        std::fclose(stream_);
    }
    Redirected(const Redirected &) = delete;
    Redirected &operator=(const Redirected &) = delete;

    std::string text()
    {
        // The printer writes through the stdio buffer, and read_file reads the path separately, so
        // without this flush the last text could be missing.
        std::fflush(stream_);
        return read_file(path_);
    }

private:
    std::string path_;
    FILE *stream_;
};

// TearDown clears every global hook and the redirection, so a test that fails midway does not
// change how the following tests print or run commands.
class Print : public testing::Test {
protected:
    void TearDown() override
    {
        g_system_hook = nullptr;
        g_qovi_popen_hook = nullptr;
        g_qovi_pclose_hook = nullptr;
        dc_mml_scmd_printf_set(nullptr);
    }
};

TEST_F(Print, GoesToStdoutUnlessRedirected)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(dc_mml_scmd_printf("plain %d\n", 1), 0);
    std::string before = testing::internal::GetCapturedStdout();
    std::string redirected;
    // Stdout is still captured while the stream is installed. The test expects `after` to hold
    // only "plain 2\n", which shows the redirected text never reached stdout.
    testing::internal::CaptureStdout();
    {
        Redirected r;
        EXPECT_EQ(dc_mml_scmd_printf("into %s\n", "stream"), 0);
        redirected = r.text();
    }
    dc_mml_scmd_printf("plain %d\n", 2);
    std::string after = testing::internal::GetCapturedStdout();

    EXPECT_EQ(before, "plain 1\n");
    EXPECT_EQ(redirected, "into stream\n");
    EXPECT_EQ(after, "plain 2\n");
    // The first print is expected to leave this lock file behind; the cross-process test later
    // probes the same path with flock.
    EXPECT_TRUE(lexists("/tmp/flock/00100001"));
}

TEST_F(Print, LongTextIsCutAt511CharactersWithoutTerminator)
{
    Redirected r;
    // With 600 characters in, exactly 511 come out and no newline is added.
    std::string text(600, 'a');
    dc_mml_scmd_printf("%s", text.c_str());
    EXPECT_EQ(r.text(), std::string(511, 'a'));

    const char *volatile no_format = nullptr;
    testing::internal::CaptureStdout();
    // A null format yields a message on stdout even though the redirection object r is still
    // installed.
    dc_mml_scmd_printf(no_format);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "the input parameter fmt is null!\n");
}

TEST_F(Print, CapturedCommandOutputReachesTheStreamAndTheFileGoes)
{
    // The script writes to both stdout and stderr and exits with 3. The test expects that status
    // as the return value, and both lines in order in the stream.
    write_script("/tmp/both.sh", "echo out\necho err >&2\nexit 3\n");
    Redirected r;
    EXPECT_EQ(dc_mml_system("/tmp/both.sh"), 3);
    EXPECT_EQ(r.text(), "out\nerr\n");
    EXPECT_FALSE(lexists(kCapture));

    // The capture runner has no 2000-character limit.
    std::string long_cmd = "echo " + std::string(3000, 'x');
    EXPECT_EQ(dc_mml_system(long_cmd.c_str()), 0);
    // The expected text starts with the earlier output because the redirected file is not
    // truncated between commands.
    EXPECT_EQ(r.text(), "out\nerr\n" + std::string(3000, 'x') + "\n");
    EXPECT_FALSE(lexists(kCapture));
}

TEST_F(Print, CaptureRunnerFailures)
{
    Redirected r;
    testing::internal::CaptureStdout();
    // The ';' is refused with 126 and a message, while a missing program gives 127 through execl.
    // The empty and null commands share one code, and none of this text reaches the stream.
    EXPECT_EQ(dc_mml_system("rm;ls"), 126);
    EXPECT_EQ(dc_mml_system("no_such_program_here"), 127);
    EXPECT_EQ(dc_mml_system(""), 0x1B30001);
    EXPECT_EQ(dc_mml_system(nullptr), 0x1B30001);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("cmd rm;ls"), std::string::npos) << out;
    EXPECT_NE(out.find("have special char, cmd is invalid"), std::string::npos) << out;
    EXPECT_NE(out.find("execl no_such_program_here"), std::string::npos) << out;
    EXPECT_EQ(r.text(), "");
    EXPECT_FALSE(lexists(kCapture));
}

TEST_F(Print, WithoutRedirectionCommandsWriteToStdout)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(dc_mml_system("echo direct"), 0);
    EXPECT_EQ(dc_mml_system_cap("echo direct_cap", DC_EXEC_CAP_HOUSEKEEPING), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "direct\ndirect_cap\n");
    EXPECT_FALSE(lexists(kCapture));
    // An empty or null command to the capturing call gives a different code from the one
    // dc_mml_system gives.
    EXPECT_EQ(dc_mml_system_cap("", 0), 0x2B00001);
    EXPECT_EQ(dc_mml_system_cap(nullptr, 0), 0x2B00001);
}

// ---- Hooks of the capturing call ----

struct SystemCall {
    // Each record holds one call's arguments to the system hook; low and high are the two 32-bit
    // halves of the mask.
    std::string cmd;
    uint32_t wait;
    uint32_t low;
    uint32_t high;
};
std::vector<SystemCall> g_capture_system_calls;
// An empty string means nothing is planted. The hook clears it on a match, so a plant happens once
// per setting.
std::string g_plant_link_on; // command on which the system hook plants a link
std::string g_plant_file_on; // ... or another user's file

void plant_link()
{
    // symlink fails on an existing path, so any file already there is removed first.
    unlink(kCapture.c_str());
    ASSERT_EQ(symlink(kVictim.c_str(), kCapture.c_str()), 0);
}

// Another user's file under the capture file's name, readable by them
// through a second name of their own.
const std::string kOtherCopy = "/tmp/other_copy";
void plant_other_users_file()
{
    unlink(kCapture.c_str());
    auto plant = [] {
        // O_EXCL makes the creation fail rather than reuse a file. fchmod restores 0666 in case
        // the umask narrowed it.
        const int fd = open(kCapture.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        // The hard link keeps a second name for the same inode, so its content can still be read
        // after the capture name is removed or replaced.
        return fd >= 0 && fchmod(fd, 0666) == 0 && close(fd) == 0 && link(kCapture.c_str(), kOtherCopy.c_str()) == 0;
    };
    if (!varda::test::as_other_user(plant)) {
        ASSERT_TRUE(plant()) << "no other uid in this sandbox: planted as this user";
    }
}

// Writes into the capture file itself, and removes it when asked to.
int file_writing_system(const char *cmd, uint32_t wait, uint32_t low, uint32_t high)
{
    g_capture_system_calls.push_back({cmd, wait, low, high});
    std::string c = cmd;
    if (!g_plant_link_on.empty() && c == g_plant_link_on) {
        g_plant_link_on.clear();
        plant_link();
        return 0;
    }
    if (!g_plant_file_on.empty() && c == g_plant_file_on) {
        g_plant_file_on.clear();
        plant_other_users_file();
        return 0;
    }
    // ENOENT counts as success, so a removal of an already absent file returns 0.
    if (c == "rm -rf " + kCapture)
        return unlink(kCapture.c_str()) == 0 || errno == ENOENT ? 0 : -1;
    // The hook appends to the capture file itself, so the test sees exactly what the capturing
    // call copied out of it.
    std::ofstream(kCapture, std::ios::app) << "hook ran " << c << "\n";
    return c == "fail" ? -1 : 0;
}

bool g_popen_plants_link = false;
FILE *text_popen(const char *cmd, const char *, uint32_t, uint32_t)
{
    if (std::string(cmd) == "rm -rf " + kCapture) {
        unlink(kCapture.c_str());
        // The removal returns a /dev/null stream rather than null, so the caller has a real stream
        // to hand to text_pclose.
        return std::fopen("/dev/null", "r");
    }
    if (std::string(cmd) == "fail")
        return nullptr;
    if (g_popen_plants_link)
        plant_link();
    static char text[] = "popen output\n";
    // Subtracting 1 drops the terminating NUL, so the stream yields exactly "popen output\n".
    return fmemopen(text, sizeof text - 1, "r");
}
int g_capture_pclose_result = 0;
int text_pclose(FILE *stream)
{
    std::fclose(stream);
    // The fixture chooses the result, so a nonzero close can be simulated while the stream is
    // still closed.
    return g_capture_pclose_result;
}

TEST_F(Print, CapturingCallUsesThePopenPairWhenBothAreSet)
{
    g_qovi_popen_hook = text_popen;
    g_qovi_pclose_hook = text_pclose;
    Redirected r;
    // With both popen and pclose hooks set, the command is not run: the stream receives only the
    // hook's fixed text.
    EXPECT_EQ(dc_mml_system_cap("echo not run", 0), 0);
    EXPECT_EQ(r.text(), "popen output\n");
    EXPECT_FALSE(lexists(kCapture));

    testing::internal::CaptureStdout();
    EXPECT_EQ(dc_mml_system_cap("fail", 0), kCaptureHookFailed);
    g_capture_pclose_result = 2;
    // A pclose result of 2 is reported as a failure even though the popen hook succeeded.
    EXPECT_EQ(dc_mml_system_cap("echo", 0), kCaptureHookFailed);
    g_capture_pclose_result = 0;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("g_qovi_popen_hook failed!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("qovi_excute failed! result_qovi_pclose(2)\n"), std::string::npos) << out;
    EXPECT_FALSE(lexists(kCapture));
}

TEST_F(Print, CapturingCallHandsTheSystemHookTheMaskAndCopiesWhatItWrote)
{
    g_capture_system_calls.clear();
    g_system_hook = file_writing_system;
    // Because only the popen half is set, the capturing call takes the system hook instead.
    g_qovi_popen_hook = text_popen; // without pclose: passed over
    Redirected r;
    // The mask 0x300000007 splits into low 7 and high 3, as the checks below confirm.
    EXPECT_EQ(dc_mml_system_cap("show", 0x300000007ULL), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(dc_mml_system_cap("fail", 0), kCaptureHookFailed);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("zembra_system failed!"), std::string::npos);
    EXPECT_EQ(r.text(), "hook ran show\nhook ran fail\n");
    EXPECT_FALSE(lexists(kCapture));

    // The capture file's removal is a housekeeping command with mask bit 34.
    ASSERT_GE(g_capture_system_calls.size(), 2u);
    EXPECT_EQ(g_capture_system_calls[0].cmd, "show");
    EXPECT_EQ(g_capture_system_calls[0].wait, 1u);
    EXPECT_EQ(g_capture_system_calls[0].low, 7u);
    EXPECT_EQ(g_capture_system_calls[0].high, 3u);
    EXPECT_EQ(g_capture_system_calls[1].cmd, "rm -rf /tmp/sys_cmd.out");
    EXPECT_EQ(g_capture_system_calls[1].low, 0u);
    // Bit 34 lies in the high word as 1 << (34 - 32), which is 4.
    EXPECT_EQ(g_capture_system_calls[1].high, 4u);
}

// ---- The capture file is never written through a symbolic link ----

class CaptureLink : public Print {
protected:
    void SetUp() override { std::ofstream(kVictim) << "precious\n"; }
};

TEST_F(CaptureLink, PlantedBeforehandIsRemovedNotFollowed)
{
    // The link exists before the command runs. The call must remove it rather than write through
    // it, and the victim keeps its text.
    plant_link();
    Redirected r;
    EXPECT_EQ(dc_mml_system("echo captured"), 0);
    EXPECT_EQ(r.text(), "captured\n");
    EXPECT_EQ(read_file(kVictim), "precious\n");
    EXPECT_FALSE(lexists(kCapture));
}

TEST_F(CaptureLink, PlantedBetweenRemovalAndCreationIsNeitherFollowedNorUsed)
{
    // The removal before creation runs through the system hook, which plants
    // a link or another user's file instead: the window between removal and
    // creation.  The command's output reaches neither.
    const std::string secret = "/tmp/root_only";
    std::ofstream(secret) << "top secret\n";
    // With 0600 the secret file is readable only by its owner, so its text is exactly what must
    // not leak into a planted file.
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    g_system_hook = file_writing_system;
    for (std::string *plant_on : {&g_plant_link_on, &g_plant_file_on}) {
        SCOPED_TRACE(plant_on == &g_plant_link_on ? "link" : "other user's file");
        // A stale capture file is written each round, so a removal always precedes creation and
        // the hook has its chance to plant.
        std::ofstream(kCapture) << "stale\n";
        *plant_on = "rm -rf " + kCapture;
        Redirected r;
        EXPECT_EQ(dc_mml_system(("cat " + secret).c_str()), 0);
        EXPECT_EQ(r.text(), "top secret\n");
        EXPECT_EQ(read_file(kVictim), "precious\n");
        EXPECT_FALSE(lexists(kCapture));
    }
    // Only the second round creates kOtherCopy. Reading it through that second name shows that no
    // command output went into the other user's file.
    EXPECT_EQ(read_file(kOtherCopy), "") << "the command's output went into the other user's file";
}

TEST_F(CaptureLink, AnotherUsersDirectoryThatStaysIsMovedAsideAndTheCommandRuns)
{
    // The removal (through a hook that only records it) leaves another
    // user's directory, holding one of its own, in place: it is moved aside
    // whole, never written into, and the commands run on every runner.
    unlink(kCapture.c_str());
    auto plant = [] {
        return mkdir(kCapture.c_str(), 0777) == 0 && chmod(kCapture.c_str(), 0777) == 0 &&
               mkdir((kCapture + "/d").c_str(), 0755) == 0;
    };
    if (!varda::test::as_other_user(plant)) {
        ASSERT_TRUE(plant());
    }
    g_capture_system_calls.clear();
    // The unary plus turns the capture-less lambda into a plain function pointer. Because the hook
    // only records, its rm -rf leaves the directory in place.
    g_system_hook = +[](const char *cmd, uint32_t wait, uint32_t low, uint32_t high) {
        g_capture_system_calls.push_back({cmd, wait, low, high});
        return 0;
    };
    Redirected r;
    EXPECT_EQ(dc_mml_system("echo ran"), 0);
    EXPECT_EQ(dc_mml_system_cap("echo ran", 0), 0);  // the hook writes nothing
    EXPECT_EQ(r.text(), "ran\n");
    const std::vector<std::string> aside = varda::test::entries_beside(kCapture);
    // The test expects exactly one entry beside the capture path, still holding d as a directory,
    // meaning the directory was moved whole.
    ASSERT_EQ(aside.size(), 1u);
    struct stat st {};
    ASSERT_EQ(lstat((aside[0] + "/d").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(CaptureLink, PlantedBeforeThePopenCopyIsRefused)
{
    g_qovi_popen_hook = text_popen;
    g_qovi_pclose_hook = text_pclose;
    // The link appears after the removal and before the copy opens the capture file. The call
    // still returns 0 but prints "fopen failed!" and copies nothing.
    g_popen_plants_link = true;
    Redirected r;
    testing::internal::CaptureStdout();
    EXPECT_EQ(dc_mml_system_cap("show", 0), 0);
    std::string out = testing::internal::GetCapturedStdout();
    g_popen_plants_link = false;
    EXPECT_NE(out.find("fopen failed!\n"), std::string::npos) << out;
    EXPECT_EQ(read_file(kVictim), "precious\n");
    EXPECT_EQ(r.text(), "");
    EXPECT_FALSE(lexists(kCapture));
}

TEST_F(CaptureLink, ClearAndDumpDoNotFollowIt)
{
    plant_link();
    // With a link in place, clearing returns -1, and dumping returns 0 and leaves the victim
    // untouched.
    EXPECT_EQ(dc_dfx_os_cmd_clear(), -1);
    EXPECT_EQ(dc_dfx_os_cmd_dump(nullptr), 0);
    EXPECT_EQ(read_file(kVictim), "precious\n");
}

// ---- Capture-file helpers ----

TEST_F(Print, CaptureFileHelpers)
{
    std::ofstream(kCapture) << "old text\n";
    // The old file is 0644 and non-empty. The checks below expect creat_tmpfile to leave an empty
    // 0600 file in its place.
    ASSERT_EQ(chmod(kCapture.c_str(), 0644), 0);
    EXPECT_EQ(dc_dfx_os_cmd_creat_tmpfile(), 0);
    struct stat st {};
    ASSERT_EQ(stat(kCapture.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "a fresh file, not the old one";

    std::ofstream(kCapture) << "dumped\n";
    testing::internal::CaptureStdout();
    // The return value 7 is the length of "dumped\n", the text the dump copied to stdout.
    EXPECT_EQ(dc_dfx_os_cmd_dump(nullptr), 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dumped\n");

    EXPECT_EQ(dc_dfx_os_cmd_clear(), 0);
    EXPECT_EQ(read_file(kCapture), "");

    EXPECT_EQ(dc_dfx_os_cmd_del_tmpfile(), 0);
    EXPECT_FALSE(lexists(kCapture));
    // Once the file is gone, dump gives 0 and clear gives -1, the same as with a planted link.
    EXPECT_EQ(dc_dfx_os_cmd_dump(nullptr), 0);
    EXPECT_EQ(dc_dfx_os_cmd_clear(), -1);
}

// ---- The print lock between processes ----

void wait_ok(pid_t pid)
{
    int status = 0;
    // ASSERT inside a void helper only returns from the helper, so the caller goes on to the next
    // child.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Print, TwoProcessesNeverInterleaveInsideALine)
{
    const std::string path = "/tmp/shared.txt";
    // Both children inherit this one descriptor, so their writes share a single file offset.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    constexpr int kLines = 300;
    // Each line is 300 letters plus a newline.
    constexpr std::size_t kWidth = 301; // lines that straddle every buffer boundary
    std::vector<pid_t> children;
    for (char letter : {'a', 'b'}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            FILE *out = fdopen(fd, "w");
            dc_mml_scmd_printf_set(out);
            std::string line(kWidth - 1, letter);
            for (int i = 0; i < kLines; ++i)
                dc_mml_scmd_printf("%s\n", line.c_str());
            // _exit skips stdio flushing and the test framework's exit handling in the child.
            // Every line must therefore already be written for the counts to reach 300.
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children)
        wait_ok(pid);
    close(fd);

    std::map<char, int> counts;
    std::istringstream text(read_file(path));
    for (std::string line; std::getline(text, line);) {
        ASSERT_EQ(line.size(), kWidth - 1);
        // npos means every character matches the first, so the line came whole from one child.
        ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "interleaved: " << line;
        ++counts[line[0]];
    }
    EXPECT_EQ(counts['a'], kLines);
    EXPECT_EQ(counts['b'], kLines);
}

TEST_F(Print, AnotherProcessPrintsOnlyAfterACapturedCommandEnded)
{
    // "started" signals that the script is running; "gate" blocks it until the parent writes.
    ASSERT_EQ(mkfifo("/tmp/started", 0600), 0);
    ASSERT_EQ(mkfifo("/tmp/gate", 0600), 0);
    write_script("/tmp/held.sh",
                 "echo command start\necho up > /tmp/started\nread x < /tmp/gate\necho command end\n");
    // Made before the children, so they start from the parent's lock.
    testing::internal::CaptureStdout();
    dc_mml_scmd_printf("parent\n");
    testing::internal::GetCapturedStdout();
    const std::string path = "/tmp/shared.txt";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);

    pid_t runner = fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
        dc_mml_scmd_printf_set(fdopen(fd, "w"));
        _exit(dc_mml_system("/tmp/held.sh") == 0 ? 0 : 1);
    }
    // Reading the FIFO blocks until the script writes "up", so the command is known to be running
    // from here on.
    EXPECT_EQ(read_file("/tmp/started"), "up\n"); // the command runs, under the lock

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t printer = fork();
    ASSERT_GE(printer, 0);
    if (printer == 0) {
        // This byte only shows that the printer is about to print. The flock probe below shows
        // that the lock is still held.
        ssize_t n = write(ready[1], "p", 1);
        (void)n;
        dc_mml_scmd_printf_set(fdopen(fd, "w"));
        dc_mml_scmd_printf("other process\n");
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // The lock file is held by the runner, so the printer waits.
    int probe = open("/tmp/flock/00100001", O_RDWR);
    ASSERT_GE(probe, 0);
    // A non-blocking exclusive lock fails because the runner holds the lock for the whole command.
    EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), -1);
    close(probe);
    // Writing to the gate releases the script's read, so the command ends and gives up the lock.
    std::ofstream("/tmp/gate") << "go\n";

    wait_ok(runner);
    wait_ok(printer);
    close(fd);
    close(ready[0]);
    close(ready[1]);
    // "other process" coming after "command end" shows that the printer waited until the command
    // finished.
    EXPECT_EQ(read_file(path), "command start\ncommand end\nother process\n");
}

}  // namespace
