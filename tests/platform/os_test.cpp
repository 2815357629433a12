// OS wrapper layer: argument checks, failure lines and pass-through results.
#include <varda/os.h>

#include <gtest/gtest.h>
#include <test_util.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <regex.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Log lines of level 1 and 3 reach standard output; capture them there.
template <class F>
std::string OutputOf(F &&f)
{
    // Runs f while gtest captures standard output, then returns what was captured.
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

bool Exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

const auto &ReadFile = varda::test::read_file;

void WriteFile(const std::string &path, const std::string &text)
{
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when the function returns.
    std::ofstream(path, std::ios::trunc) << text;
}

// "/tmp" + "/." * n + tail: a long spelling of a short path.
std::string LongSpelling(std::size_t len, const std::string &tail)
{
    // Each "/." adds 2 characters, so a tail of odd length is needed for an odd total. For len
    // 4096 with "/f": p grows to 4094, and 4094 + 2 = 4096. For 4097 with "//f": p stops at 4094,
    // and 4094 + 3 = 4097.
    std::string p = "/tmp";
    while (p.size() + 2 + tail.size() <= len)
        p += "/.";
    p += tail;
    return p;
}

// ---- Memory ----

TEST(OsMemory, ZeroSizeGivesNullSilentlyAndZeroVariantClears)
{
    std::string out = OutputOf([] {
        // A zero size returns null without the failure line that a real allocation failure prints.
        EXPECT_EQ(dc_malloc(0, 0x1000C8), nullptr);
        EXPECT_EQ(dc_malloc_zero(0, 0x1000C8), nullptr);
    });
    EXPECT_EQ(out, "");

    auto *p = static_cast<unsigned char *>(dc_malloc_zero(300, 0x1B10001));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(dc_mem_area_is(p, 300, 0), 1);
    dc_free(p);
    dc_free(nullptr);
}

#if !defined(__SANITIZE_ADDRESS__)
// Cap the address space just above what the process uses, then ask for 2 GiB.
void AllocUnderCap(bool zero)
{
    // The first field of /proc/self/statm is the process's total size in pages. The cap leaves 64
    // MiB above it, far below the 2 GiB request.
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlim_t cap = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (64u << 20);
    struct rlimit rl {cap, cap};
    setrlimit(RLIMIT_AS, &rl);
    // The library's failure line goes to standard output. EXPECT_EXIT matches its regex against
    // standard error, so stdout is pointed there.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    void *p = zero ? dc_malloc_zero(0x7FFFFFF0, 1) : dc_malloc(0x7FFFFFF0, 1);
    // _exit skips stdio flushing, so the buffered line must be flushed here. Exit code 0 means the
    // allocation returned null.
    std::fflush(stdout);
    _exit(p == nullptr ? 0 : 1);
}

// Not built under AddressSanitizer, whose shadow memory needs far more address space than such a
// cap leaves. Each allocation runs in a death-test child, so the cap never affects the test
// process.
TEST(OsMemoryDeathTest, FailedAllocationLogsSizeInBothBases)
{
#if defined(__arm__)
    GTEST_SKIP() << "qemu-user reserves the guest's address space up front, "
                    "so an address-space cap does not make malloc fail there";
#endif
    // The size is logged in hex and decimal: 0x7ffffff0 = 2147483632.
    EXPECT_EXIT(AllocUnderCap(false), testing::ExitedWithCode(0), "malloc\\(0x7ffffff0=2147483632\\)");
    EXPECT_EXIT(AllocUnderCap(true), testing::ExitedWithCode(0), "calloc\\(0x7ffffff0=2147483632\\)");
}
#endif

TEST(OsMemory, AreaIsComparesUnsignedBytes)
{
    // 0xFF is above 127, so the test fails if the bytes are compared as signed char.
    std::array<unsigned char, 64> erased{};
    erased.fill(0xFF);
    EXPECT_EQ(dc_mem_area_is(erased.data(), erased.size(), 0xFF), 1);
    // A zero length counts as a match.
    EXPECT_EQ(dc_mem_area_is(erased.data(), 0, 0x00), 1);
    erased[63] = 0xFE;
    EXPECT_EQ(dc_mem_area_is(erased.data(), 64, 0xFF), 0);
    EXPECT_EQ(dc_mem_area_is(erased.data(), 63, 0xFF), 1);
}

// ---- Opening files ----

TEST(OsOpen, PathLengthLimits)
{
    WriteFile("/tmp/f", "x");
    // A 4096-character spelling of /tmp/f. It is accepted and prints nothing.
    std::string at_limit = LongSpelling(4096, "/f");
    ASSERT_EQ(at_limit.size(), 4096u);
    // One character more, and the empty path, are both refused with the path-check message.
    std::string over_limit = LongSpelling(4097, "//f");
    ASSERT_EQ(over_limit.size(), 4097u);

    std::string out = OutputOf([&] {
        int fd = dc_open2(at_limit.c_str(), O_RDONLY | O_NOFOLLOW);
        EXPECT_GE(fd, 0);
        dc_close(fd);
    });
    EXPECT_EQ(out, "");

    for (const std::string &bad : {over_limit, std::string()}) {
        out = OutputOf([&] { EXPECT_EQ(dc_open2(bad.c_str(), O_RDONLY | O_NOFOLLOW), -1); });
        EXPECT_NE(out.find("pathname check fail! err:"), std::string::npos) << bad.size();
    }

    // A null path is refused by both open variants before the path check.
    out = OutputOf([] { EXPECT_EQ(dc_open2(nullptr, O_RDONLY), -1); });
    EXPECT_NE(out.find("param is NULL"), std::string::npos);
    out = OutputOf([] { EXPECT_EQ(dc_open3(nullptr, O_RDONLY, 0), -1); });
    EXPECT_NE(out.find("param is NULL"), std::string::npos);
}

TEST(OsOpen, StatedLengthIsRangeChecked)
{
    WriteFile("/tmp/f", "x");
    for (uint32_t len : {0u, 4097u}) {
        // The stated length must lie between 1 and 4096. A null path gives the same message as an
        // out-of-range length.
        std::string out = OutputOf([&] { EXPECT_EQ(dc_open2_s("/tmp/f", len, O_RDONLY), -1); });
        EXPECT_NE(out.find("pathname check fail! err:"), std::string::npos) << len;
    }
    std::string out = OutputOf([] { EXPECT_EQ(dc_open2_s(nullptr, 5, O_RDONLY), -1); });
    EXPECT_NE(out.find("pathname check fail! err:"), std::string::npos);

    // The stated length is not the path's length: only its range counts.
    int fd = dc_open2_s("/tmp/f", 4096, O_RDONLY | O_NOFOLLOW);
    EXPECT_GE(fd, 0);
    dc_close(fd);
}

TEST(OsOpen, MissingFileNeedsCreate)
{
    unlink("/tmp/new_file");
    // Opening a missing file without O_CREAT fails quietly. Only a creating open logs its failure.
    std::string out = OutputOf([] { EXPECT_EQ(dc_open2("/tmp/new_file", O_RDONLY | O_NOFOLLOW), -1); });
    EXPECT_EQ(out, "");

    int fd = dc_open3("/tmp/new_file", O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "abc", 3), 3);
    EXPECT_EQ(dc_close(fd), 0);
    EXPECT_EQ(ReadFile("/tmp/new_file"), "abc");

    // A creating open that still fails names the path, flags, mode and errno.
    out = OutputOf([] {
        EXPECT_EQ(dc_open3("/tmp/no_dir/x", O_WRONLY | O_CREAT | O_NOFOLLOW, 0644), -1);
    });
    // The flag values differ between ABIs (O_NOFOLLOW is 0x20000 on x86, 0x8000 on ARM).
    char want[128];
    std::snprintf(want, sizeof want, "open(/tmp/no_dir/x, 0x%x, 0x1a4) errno<2>",
                  O_WRONLY | O_CREAT | O_NOFOLLOW);
    EXPECT_NE(out.find(want), std::string::npos) << out;
    // dc_open2 takes no mode, so its failure line shows mode 0x0.
    out = OutputOf([] { EXPECT_EQ(dc_open2("/tmp/no_dir/x", O_WRONLY | O_CREAT), -1); });
    std::snprintf(want, sizeof want, "open(/tmp/no_dir/x, 0x%x, 0x0) errno<2>", O_WRONLY | O_CREAT);
    EXPECT_NE(out.find(want), std::string::npos) << out;
}

TEST(OsOpen, FopenModesOnMissingAndExistingFiles)
{
    struct Case {
        const char *mode;
        bool creates;
    };
    for (const Case &c : {Case{"w", true}, Case{"a", true}, Case{"a+", true}, Case{"r", false},
                          Case{"r+", false}}) {
        unlink("/tmp/fopen_me");
        FILE *fp = nullptr;
        // Length 14 covers "/tmp/fopen_me" and its terminator. Whether the file appears depends
        // only on the mode.
        std::string out = OutputOf([&] { fp = dc_fopen_s("/tmp/fopen_me", 14, c.mode); });
        EXPECT_EQ(fp != nullptr, c.creates) << c.mode;
        EXPECT_EQ(Exists("/tmp/fopen_me"), c.creates) << c.mode;
        EXPECT_EQ(out, "") << c.mode;
        if (fp != nullptr)
            std::fclose(fp);
    }

    WriteFile("/tmp/fopen_me", "kept");
    // "/tmp/./fopen_me" opens the same file as "/tmp/fopen_me".
    FILE *fp = dc_fopen_s("/tmp/./fopen_me", 16, "r");
    ASSERT_NE(fp, nullptr);
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, fp), 4u);
    EXPECT_STREQ(buf, "kept");
    std::fclose(fp);
}

TEST(OsOpen, FopenRefusalsAreLogged)
{
    struct Case {
        const char *path;
        uint32_t len;
        const char *mode;
        const char *line;
    };
    // A null path or mode, a length of 0 or 4097, and a failing fopen each log their own line and
    // return null.
    for (const Case &c : {Case{nullptr, 5, "r", "param is NULL"},
                          Case{"/tmp/x", 5, nullptr, "param is NULL"},
                          Case{"/tmp/x", 0, "w", "invalid len: 0"},
                          Case{"/tmp/x", 4097, "w", "invalid len: 4097"},
                          Case{"/tmp/no_dir/x", 13, "w", "fopen /tmp/no_dir/x errno<2>"}}) {
        std::string out = OutputOf([&] { EXPECT_EQ(dc_fopen_s(c.path, c.len, c.mode), nullptr); });
        EXPECT_NE(out.find(c.line), std::string::npos) << c.line << " / " << out;
    }
}

TEST(OsFile, CloseAndIoctlPassResultsThrough)
{
    // Close failures are logged with errno; 9 is EBADF.
    std::string out = OutputOf([] { EXPECT_EQ(dc_close(-1), -1); });
    EXPECT_NE(out.find("close(-1) errno<9>"), std::string::npos) << out;

    WriteFile("/tmp/plain", "x");
    int fd = dc_open2("/tmp/plain", O_RDONLY | O_NOFOLLOW);
    ASSERT_GE(fd, 0);
    // The request is logged in decimal: TCGETS is 0x5401 = 21505. Errno 25 is ENOTTY, since a
    // regular file is not a terminal.
    out = OutputOf([&] { EXPECT_EQ(dc_ioctl2(fd, TCGETS), -1); });
    EXPECT_NE(out.find("ioctl(" + std::to_string(fd) + ", 21505) errno<25>"), std::string::npos) << out;

    // dc_ioctl3 leaves the words to its callers.
    struct termios tio {};
    // The same failure through dc_ioctl3 prints nothing.
    out = OutputOf([&] { EXPECT_EQ(dc_ioctl3(fd, TCGETS, &tio), -1); });
    EXPECT_EQ(out, "");
    int avail = -1;
    // FIONREAD on the one-byte file reports 1 byte left to read.
    EXPECT_EQ(dc_ioctl3(fd, FIONREAD, &avail), 0);
    EXPECT_EQ(avail, 1);
    EXPECT_EQ(dc_close(fd), 0);
}

TEST(OsFile, RmReportsUnlinkFailure)
{
    WriteFile("/tmp/doomed", "x");
    // Success gives DC_OK. Removing the now-missing file gives DC_OS_UNLINK; a null path gives
    // DC_OS_BAD_ARG.
    EXPECT_EQ(dc_rm("/tmp/doomed"), DC_OK);
    EXPECT_FALSE(Exists("/tmp/doomed"));
    EXPECT_EQ(dc_rm("/tmp/doomed"), DC_OS_UNLINK);
    EXPECT_EQ(dc_rm(nullptr), DC_OS_BAD_ARG);
}

// ---- Absolute paths ----

TEST(OsAbsPath, ResolvesDirectoryOfFileThatNeedNotExist)
{
    mkdir("/tmp/sub", 0755);
    // A link left by an earlier run is accepted.
    ASSERT_TRUE(symlink("/tmp/sub", "/tmp/sub_link") == 0 || errno == EEXIST);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Relative inputs resolve against the working directory, so the test moves to /tmp and
    // restores the old directory at the end.
    ASSERT_EQ(chdir("/tmp"), 0);

    struct Case {
        const char *in;
        const char *want;
    };
    // The directory part is resolved through ".", ".." and symlinks, and the last name is appended
    // whether or not it exists. "sub/" drops its trailing slash, and "/top" gets no doubled slash.
    for (const Case &c : {Case{"/tmp/new.txt", "/tmp/new.txt"},
                          Case{"/tmp/./sub/../new.txt", "/tmp/new.txt"},
                          Case{"/tmp/sub_link/x", "/tmp/sub/x"},
                          Case{"rel.txt", "/tmp/rel.txt"},
                          Case{"sub/", "/tmp/sub"},
                          Case{"/top", "/top"}}) {
        std::array<char, 4096> out{};
        EXPECT_EQ(dc_get_abs_path(c.in, out.data(), out.size()), 0) << c.in;
        EXPECT_STREQ(out.data(), c.want) << c.in;
    }
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(OsAbsPath, Refusals)
{
    std::array<char, 4096> out{};
    // A null input, a null output, or an output smaller than 4096 bytes gives -1.
    EXPECT_EQ(dc_get_abs_path(nullptr, out.data(), 4096), -1);
    EXPECT_EQ(dc_get_abs_path("/tmp/x", nullptr, 4096), -1);
    EXPECT_EQ(dc_get_abs_path("/tmp/x", out.data(), 4095), -1);
    // An input of 4097 characters gives -2.
    EXPECT_EQ(dc_get_abs_path(std::string(4097, 'a').c_str(), out.data(), 4096), -2);

    // A directory that does not exist gives -3 and logs errno 2 (ENOENT).
    std::string log = OutputOf([&] { EXPECT_EQ(dc_get_abs_path("/tmp/no_dir/x", out.data(), 4096), -3); });
    EXPECT_NE(log.find("file_path:/tmp/no_dir check fail! err:2"), std::string::npos) << log;
}

TEST(OsAbsPath, ResultMustFitInPathLimit)
{
    // "/tmp/" + name: 4095 characters fit with the terminator, 4096 do not.
    std::array<char, 4200> out{};
    std::string fits = "/tmp/" + std::string(4090, 'n');
    EXPECT_EQ(dc_get_abs_path(fits.c_str(), out.data(), out.size()), 0);
    EXPECT_EQ(std::string(out.data()), fits);

    std::string too_long = "/tmp/" + std::string(4091, 'n');
    int rc = 0;
    std::string log = OutputOf([&] { rc = dc_get_abs_path(too_long.c_str(), out.data(), out.size()); });
    EXPECT_LT(rc, 0);
    EXPECT_NE(log.find("errno:<"), std::string::npos);
    // Even on failure, the output holds fewer than 4096 characters.
    EXPECT_LT(std::strlen(out.data()), 4096u);
}

// ---- Process and system ----

TEST(OsProcess, GettidIsTheKernelThreadId)
{
    EXPECT_EQ(dc_gettid(), static_cast<int>(syscall(SYS_gettid)));
    // In the main thread, the thread id equals the process id.
    EXPECT_EQ(dc_gettid(), getpid());  // main thread
    int other = 0, other_sys = 0;
    std::thread([&] {
        other = dc_gettid();
        other_sys = static_cast<int>(syscall(SYS_gettid));
    }).join();
    EXPECT_EQ(other, other_sys);
    // Another thread has its own id, which matches the raw system call.
    EXPECT_NE(other, dc_gettid());
}

TEST(OsProcess, ReplacedStdoutReachesStreamAndChildren)
{
    int fd = open("/tmp/console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::printf("before|");
    // Returns the descriptor replaced. printf output from here on goes to the file, so the swap
    // works at descriptor level.
    int old = dc_set_stdout(fd);
    EXPECT_EQ(old, STDOUT_FILENO);
    EXPECT_EQ(dc_get_stdout(), fd);

    std::printf("parent\n");
    // Flushed before the fork, so the child does not inherit "parent\n" in its buffer and write it
    // a second time.
    std::fflush(stdout);
    // Command execution hands the current descriptor to its children.
    pid_t pid = fork();
    if (pid == 0) {
        // Points the child's descriptor 1 at the replacement, as command execution does.
        dup2(dc_get_stdout(), STDOUT_FILENO);
        execlp("echo", "echo", "child", static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::printf("pending");  // buffered: must land in the file, not on the console
    // "pending" appears in the file, so the swap back flushes stdio before changing the
    // descriptor.
    EXPECT_EQ(dc_set_stdout(old), fd);
    EXPECT_EQ(dc_get_stdout(), STDOUT_FILENO);
    close(fd);
    EXPECT_EQ(ReadFile("/tmp/console.txt"), "parent\nchild\npending");
}

TEST(OsProcess, ReplacedStderrWritesToNewDescriptor)
{
    int fd = open("/tmp/errors.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    int old = dc_set_stderr(fd);
    EXPECT_EQ(old, STDERR_FILENO);
    EXPECT_EQ(dc_get_stderr(), fd);
    // stderr is unbuffered, so "oops" reaches the file before the swap back.
    std::fprintf(stderr, "oops\n");
    EXPECT_EQ(dc_set_stderr(old), fd);
    EXPECT_EQ(dc_get_stderr(), STDERR_FILENO);
    close(fd);
    EXPECT_EQ(ReadFile("/tmp/errors.txt"), "oops\n");
}

// ---- Physical memory ----

constexpr uint64_t kLowPhys = 0x00200000;
constexpr uint64_t kHighPhys = 0x100000000ull + kLowPhys;  // aliases kLowPhys if cut to 32 bits

// Maps one page, fills it, and unmaps it, so later reads go through fresh mappings.
void FillPhys(uint64_t phys, unsigned char value)
{
    void *p = nullptr;
    ASSERT_EQ(dc_mmap(phys, 4096, &p), DC_OK);
    std::memset(p, value, 4096);
    EXPECT_EQ(dc_munmap(p, 4096), DC_OK);
}

// Returns -1 when mapping fails, otherwise 1 or 0 from dc_mem_area_is.
int PhysIs(uint64_t phys, unsigned char value)
{
    void *p = nullptr;
    if (dc_mmap(phys, 4096, &p) != DC_OK)
        return -1;
    int same = dc_mem_area_is(p, 4096, value);
    dc_munmap(p, 4096);
    return same;
}

TEST(OsMmap, MapsPhysicalMemoryBelowAndAbove4GiB)
{
    FillPhys(kLowPhys, 0x5A);
    EXPECT_EQ(PhysIs(kLowPhys, 0x5A), 1);
    if (sizeof(void *) == 4)
        GTEST_SKIP() << "qemu-user 7.2 cuts the mmap offsets of 32-bit programs to 32 bits, "
                        "so memory above 4 GiB cannot be reached under the emulator";
    FillPhys(kHighPhys, 0xA5);
    EXPECT_EQ(PhysIs(kHighPhys, 0xA5), 1);
    // The low page still holds 0x5A after the high page was filled. Offsets cut to 32 bits would
    // have overwritten it.
    EXPECT_EQ(PhysIs(kLowPhys, 0x5A), 1);

    // Two live mappings of one page see each other's writes.
    void *a = nullptr, *b = nullptr;
    // a covers two pages and b only the second, so a[4096 + 7] and b[7] are the same byte.
    ASSERT_EQ(dc_mmap(kHighPhys, 8192, &a), DC_OK);
    ASSERT_EQ(dc_mmap(kHighPhys + 4096, 4096, &b), DC_OK);
    // volatile forces a real store and load rather than a value kept in a register.
    static_cast<volatile unsigned char *>(a)[4096 + 7] = 0x3C;
    EXPECT_EQ(static_cast<volatile unsigned char *>(b)[7], 0x3C);
    EXPECT_EQ(dc_munmap(a, 8192), DC_OK);
    EXPECT_EQ(dc_munmap(b, 4096), DC_OK);
}

TEST(OsMmap, Refusals)
{
    void *p = reinterpret_cast<void *>(0x1234);
    // A zero size returns 1, not an error constant, and leaves the out pointer untouched.
    EXPECT_EQ(dc_mmap(kLowPhys, 0, &p), 1u);
    EXPECT_EQ(p, reinterpret_cast<void *>(0x1234));
    EXPECT_EQ(dc_mmap(kLowPhys, 4096, nullptr), DC_OS_BAD_ARG);
    // A physical address that is not page aligned gives DC_OS_MMAP.
    EXPECT_EQ(dc_mmap(kLowPhys + 1, 4096, &p), DC_OS_MMAP);
    EXPECT_EQ(dc_munmap(nullptr, 4096), DC_OS_BAD_ARG);
    // munmap mirrors this: a zero size gives 1, an unaligned address gives DC_OS_MUNMAP.
    EXPECT_EQ(dc_munmap(&p, 0), 1u);
    EXPECT_EQ(dc_munmap(reinterpret_cast<void *>(0x1001), 4096), DC_OS_MUNMAP);
}

// ---- Interval timer ----

void OnAlarm(int) {}

TEST(OsTimer, ArmsPeriodicAlarm)
{
    // A null handler is refused with this code and a message, and nothing is armed.
    std::string out = OutputOf([] { EXPECT_EQ(dc_timer_init(1, 0, nullptr), 0x2600001u); });
    EXPECT_NE(out.find("dc timer handle is NULL!"), std::string::npos);

    // A repeating timer of 7 s + 250000 µs.
    ASSERT_EQ(dc_timer_init(7, 250000, OnAlarm), DC_OK);
    struct itimerval tv {};
    ASSERT_EQ(getitimer(ITIMER_REAL, &tv), 0);
    EXPECT_EQ(tv.it_interval.tv_sec, 7);
    EXPECT_EQ(tv.it_interval.tv_usec, 250000);
    // A nonzero remaining time shows that the timer is armed, not just that the interval is
    // stored.
    EXPECT_GT(tv.it_value.tv_sec + tv.it_value.tv_usec, 0);
    struct sigaction act {};
    ASSERT_EQ(sigaction(SIGALRM, nullptr, &act), 0);
    // The handler passed in is installed for SIGALRM.
    EXPECT_EQ(act.sa_handler, &OnAlarm);

    struct itimerval off {};
    // Disarmed and reset so no alarm reaches later tests.
    setitimer(ITIMER_REAL, &off, nullptr);
    signal(SIGALRM, SIG_DFL);
}

// ---- Kernel command line ----

TEST(OsCmdline, FindsValueOfFirstMatchingWord)
{
    struct Case {
        const char *line;
        const char *name;
        uint32_t size;
        const char *want;  // nullptr: no result
    };
    // Only a word of exactly "name=" matches: "ab=1" and a bare "a" are skipped, and the first
    // match wins. The value runs to the next space, so a value at the line's end keeps its "\n". A
    // tab does not separate words. With size 8, a 7-character value fits beside its terminator and
    // an 8-character one does not.
    const Case cases[] = {
        {"console=ttyS0 ab=1 a=2 root=/dev/ram\n", "a", 16, "2"},
        {"a ab=1 a=2 quiet\n", "a", 16, "2"},
        {"a aa a\n", "a", 16, nullptr},
        {"ab=1\n", "a", 16, nullptr},
        {"quiet mem=512M\n", "mem", 16, "512M\n"},
        {"a=1 a=2\n", "a", 16, "1"},
        {"x=b=c y\n", "x", 16, "b=c"},
        {"x= y\n", "x", 16, ""},
        {"a=1  b=2\n", "b", 16, "2\n"},
        {"a=1\tb=2\n", "b", 16, nullptr},
        {"x=1234567 y\n", "x", 8, "1234567"},
        {"x=12345678 y\n", "x", 8, nullptr},
        {"", "a", 16, nullptr},
    };
    for (const Case &c : cases) {
        WriteFile("/proc/cmdline", c.line);
        std::array<char, 32> buf;
        // '#' marks every byte the function did not touch.
        buf.fill('#');
        char *got = dc_cmdline_get_var(c.name, buf.data(), c.size);
        if (c.want == nullptr) {
            EXPECT_EQ(got, nullptr) << c.line;
        } else {
            ASSERT_EQ(got, buf.data()) << c.line;
            EXPECT_STREQ(got, c.want) << c.line;
        }
        // The caller's buffer is cleared, and never written past size.
        EXPECT_EQ(buf[c.size], '#') << c.line;
        // When no value is returned, the buffer starts with a terminator.
        if (c.want == nullptr) {
            EXPECT_EQ(buf[0], '\0') << c.line;
        }
    }
}

TEST(OsCmdline, RefusesBadArguments)
{
    WriteFile("/proc/cmdline", "a=1\n");
    char buf[8];
    // A null or empty name, a null buffer, or a zero size returns null.
    EXPECT_EQ(dc_cmdline_get_var(nullptr, buf, sizeof buf), nullptr);
    EXPECT_EQ(dc_cmdline_get_var("", buf, sizeof buf), nullptr);
    EXPECT_EQ(dc_cmdline_get_var("a", nullptr, sizeof buf), nullptr);
    EXPECT_EQ(dc_cmdline_get_var("a", buf, 0), nullptr);
}

// ---- Small helpers ----

TEST(OsHelpers, RegexVerifyUsesBasicSyntax)
{
    struct Case {
        const char *text;
        const char *pattern;
        int want;
    };
    // POSIX basic syntax: "+" is a literal, so "^a+b$" matches "a+b" but not "aab", and counts
    // need "\{" "\}". Match gives 0, no match gives REG_NOMATCH, and a bad pattern gives regcomp's
    // error code.
    for (const Case &c : {Case{"abc123", "^abc[0-9]*$", 0}, Case{"abc", "^x", REG_NOMATCH},
                          Case{"a+b", "^a+b$", 0}, Case{"aab", "^a+b$", REG_NOMATCH},
                          Case{"aab", "^a\\{2\\}b$", 0}, Case{"x", "[a", REG_EBRACK},
                          Case{"x", "a\\{1", REG_EBRACE}}) {
        EXPECT_EQ(dc_regex_verify(c.text, c.pattern), c.want) << c.text << " ~ " << c.pattern;
    }
    std::string out = OutputOf([] {
        EXPECT_EQ(dc_regex_verify(nullptr, "a"), -1);
        EXPECT_EQ(dc_regex_verify("a", nullptr), -1);
    });
    EXPECT_EQ(out, "dc_regex_verify: param is NULL\ndc_regex_verify: param is NULL\n");
}

TEST(OsHelpers, ParaLegalityCheckFlagsLeadingZero)
{
    struct Case {
        const char *text;
        int want;
    };
    // Returns 1 when a number starts with '0' and has more digits: "a01", "a00,". A single "0" or
    // "10" is fine, and null gives -1.
    for (const Case &c : {Case{nullptr, -1}, Case{"", 0}, Case{"a", 0}, Case{"a,", 0}, Case{"a0", 0},
                          Case{"a0,1", 0}, Case{"a01", 1}, Case{"a00,", 1}, Case{"a10", 0}}) {
        EXPECT_EQ(dc_para_legality_check(c.text), c.want) << (c.text ? c.text : "(null)");
    }
}

const auto &DigestHex = varda::test::hex;

TEST(OsHelpers, Sha256KnownVectorsAndNullArguments)
{
    std::array<unsigned char, 32> out{};
    // The standard SHA-256 digests of "abc" and of the empty input. On success, the output pointer
    // is returned.
    EXPECT_EQ(sha256(out.data(), "abc", 3), out.data());
    EXPECT_EQ(DigestHex(out.data(), 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256(out.data(), "", 0), out.data());
    EXPECT_EQ(DigestHex(out.data(), 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // A null input, even with a nonzero length, or a null output returns null and logs a line.
    std::string log = OutputOf([&] {
        EXPECT_EQ(sha256(out.data(), nullptr, 3), nullptr);
        EXPECT_EQ(sha256(nullptr, "abc", 3), nullptr);
    });
    EXPECT_EQ(log, "sha256: param is NULL\nsha256: param is NULL\n");
}

// ---- Symbol search ----

TEST(OsSymbols, FindsGlobalSymbolsOfLoadedObjects)
{
    // A missing name or missing output gives DC_OS_BAD_ARG.
    EXPECT_EQ(dc_symbol_lookup(nullptr, nullptr, nullptr), DC_OS_BAD_ARG);

    void *a = nullptr, *b = nullptr;
    // Both output pointers receive the same address. The second may be null, as the call below
    // shows.
    ASSERT_EQ(dc_symbol_lookup("malloc", &a, &b), DC_OK);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(a, b);

    std::string log = OutputOf([&] {
        // The list of loaded objects is built on the first lookup. A later lookup prints no
        // "Dynamic lib:" lines.
        EXPECT_EQ(dc_symbol_lookup("gnu_get_libc_version", &a, nullptr), DC_OK);
    });
    EXPECT_EQ(a, dlsym(RTLD_DEFAULT, "gnu_get_libc_version"));
    EXPECT_EQ(log.find("Dynamic lib:"), std::string::npos) << "the walk runs once";

    // A name found in no object also gives DC_OS_BAD_ARG.
    EXPECT_EQ(dc_symbol_lookup("no_such_symbol_anywhere", &a, &b), DC_OS_BAD_ARG);
}

TEST(OsSymbols, ObjectsLoadedLaterAreNotSearched)
{
    // libssl is installed with the build dependencies on every ABI, and the
    // library itself links only libcrypto.
    const char *lib = "libssl.so.3";
    // RTLD_NOLOAD returns a handle only if the library is already present. The handle holds a
    // reference that dlclose drops.
    if (void *already = dlopen(lib, RTLD_LAZY | RTLD_NOLOAD)) {
        dlclose(already);
        GTEST_SKIP() << lib << " is loaded from the start";
    }
    void *addr = nullptr;
    // This lookup builds the object list before libssl is loaded.
    ASSERT_EQ(dc_symbol_lookup("malloc", &addr, nullptr), DC_OK);

    void *handle = dlopen(lib, RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr)
        GTEST_SKIP() << lib << " not installed";
    ASSERT_NE(dlsym(handle, "SSL_CTX_new"), nullptr);
    // dlsym finds the symbol, but the earlier list does not include libssl, so the lookup fails.
    EXPECT_EQ(dc_symbol_lookup("SSL_CTX_new", &addr, nullptr), DC_OS_BAD_ARG);
    dlclose(handle);
}

}  // namespace
