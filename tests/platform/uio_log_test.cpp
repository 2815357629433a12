// The UIO log: areas found among the UIO devices, the line format, the ring,
// lock files, several processes; and the secure-boot log read.
#include <varda/os.h>
#include <varda/uio_log.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <test_util.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <varda_sim/board.h>
#include <varda_sim/uio_support.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using varda::sim::Board;
using varda::sim::SecBootDevice;

// Physical bases of the two fixture areas: kPub holds the public area of module 0, and kMod holds
// module 5's area. Tests that add more module areas place them at 0x10000 steps above kMod.
constexpr uint64_t kPub = 0x90000000;
constexpr uint64_t kMod = 0x90100000;
constexpr uint32_t kPubSize = 0x10000;
// dc_uio_log_init returns kNoDevice when no area device turns up among the UIO nodes. It returns
// kSetupFailed when a device that was found cannot be set up, when the lock path is unusable, and
// on a second init.
constexpr dc_errcode kNoDevice = 0x1B10004;
constexpr dc_errcode kSetupFailed = 0x1B1000B;

// Mirrors the 12-byte head at the start of each area. The text follows the head, so buff_len is
// the area size minus 12; for the public area that is 0x10000 - 12.
struct AreaHead {
    uint32_t magic;
    uint32_t write_pos;
    uint32_t buff_len;
};

// Uses EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a function that returns
// a value. A failed read gets reported and leaves the zeroed head.
AreaHead head(uint64_t phys)
{
    AreaHead h{};
    EXPECT_TRUE(Board::instance().physmem().read(phys, &h, sizeof h));
    return h;
}

// The string is sized first so the read fills it in place. Its length is exactly len, whatever the
// bytes are, NULs included.
std::string bytes(uint64_t phys, size_t len)
{
    std::string s(len, '\0');
    EXPECT_TRUE(Board::instance().physmem().read(phys, s.data(), len));
    return s;
}

// The area's text before WritePos.
std::string text(uint64_t phys) { return bytes(phys + 12, head(phys).write_pos); }

// A log area device: map 0 the memory, map 1's addr the module.
void add_area(const std::string &name, uint32_t module, uint64_t phys, uint32_t size)
{
    // An ASSERT inside a void helper only returns from the helper, so a failed add still lets the
    // calling test run on.
    ASSERT_GE(Board::instance().add_uio(name, {{"area", phys, 0, size}, {"module", module, 0, 0x1000}}), 0);
}

// Adds a foreign regs device first, so each area device sits behind it and init has to pass over a
// node that is not an area.
class UioLogTest : public testing::Test {
protected:
    void SetUp() override
    {
        Board::instance().add_uio("other_regs", {{"regs", 0x70000000, 0, 0x1000}});
        add_area("nb_uiolog_area0", 0, kPub, kPubSize);
        add_area("nb_uiolog_area1", 5, kMod, 0x1000);
    }
};

// The id 0x500003 reaches module 5's area at kMod. It does not reach module 6's area, which this
// test adds at kMod + 0x10000.
TEST_F(UioLogTest, LineIsStampedAndGoesToPublicAndModuleArea)
{
    add_area("nb_uiolog_area2", 6, kMod + 0x10000, 0x1000);
    ASSERT_EQ(dc_uio_log_init(), DC_OK);
    // Init sets buff_len to the area size less the head, and sets the magic to 0xFFFFFFFF.
    EXPECT_EQ(head(kPub).buff_len, kPubSize - 12);
    EXPECT_EQ(head(kPub).magic, 0xFFFFFFFFu);

    CaptureStdout();
    // The console gets exactly the stamped line that was stored. The return value is that line's
    // length, stamp included.
    int printed = dc_uio_log_msg(0x500003, "hello %d\n", 7);
    std::string out = GetCapturedStdout();
    const std::string line = text(kPub);
    EXPECT_EQ(out, line);
    EXPECT_EQ(printed, static_cast<int>(line.size()));
    // The stamp reads [date,time:hex:hex:p<pid>:t<tid>] and sits directly before the caller's
    // text.
    std::regex format("\\[\\d{4}-\\d\\d-\\d\\d,\\d\\d:\\d\\d:\\d\\d:[0-9A-F]+:[0-9A-F]+:p" +
                      std::to_string(getpid()) + ":t" + std::to_string(dc_gettid()) + "\\]hello 7\n");
    EXPECT_TRUE(std::regex_match(line, format)) << line;
    EXPECT_EQ(text(kMod), line);
    EXPECT_EQ(head(kMod + 0x10000).write_pos, 0u);  // another module's area
}

TEST_F(UioLogTest, ConsoleLevelAndRefusedLines)
{
    ASSERT_EQ(dc_uio_log_init(), DC_OK);
    // set_level returns the level it replaces: 3 by default here, then 0 after this call. At level
    // 0, an id of 1 is stored but not printed, and the call returns 0.
    EXPECT_EQ(dc_uio_log_set_level(0), 3u);
    CaptureStdout();
    EXPECT_EQ(dc_uio_log_msg(1, "quiet\n"), 0);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_NE(text(kPub).find("]quiet\n"), std::string::npos);  // stored all the same
    EXPECT_EQ(dc_uio_log_set_level(3), 0u);

    // A text that does not fit in 511 characters is neither stored nor printed.
    const uint32_t before = head(kPub).write_pos;
    CaptureStdout();
    EXPECT_LT(dc_uio_log_msg(1, "%s\n", std::string(600, 'x').c_str()), 0);
    // The 480 x's plus the newline fit within 511 on their own but not once the stamp is added. So
    // the limit counts the stamped line, while 400 x's still pass.
    EXPECT_LT(dc_uio_log_msg(1, "%s\n", std::string(480, 'x').c_str()), 0);
    EXPECT_EQ(GetCapturedStdout(), "");
    // Refused lines leave the write position where it was.
    EXPECT_EQ(head(kPub).write_pos, before);
    EXPECT_GT(dc_uio_log_msg(1, "%s\n", std::string(400, 'x').c_str()), 400);
}

// The area is 0x100 bytes, leaving 0xF4 = 244 bytes of text. Thirty stamped lines therefore wrap
// the ring several times, and each pass checks that the newest line sits whole between the
// previous write position and the new one.
TEST_F(UioLogTest, RingKeepsWholeLines)
{
    add_area("nb_uiolog_area2", 7, kMod + 0x10000, 0x100);
    ASSERT_EQ(dc_uio_log_init(), DC_OK);
    dc_uio_log_set_level(0);
    const uint64_t area = kMod + 0x10000;
    const uint32_t buff_len = head(area).buff_len;
    ASSERT_EQ(buff_len, 0x100u - 12);
    uint32_t prev = 0;
    int wraps = 0;
    for (int i = 0; i < 30; ++i) {
        const std::string tail = "]line " + std::to_string(i) + "\n";
        dc_uio_log_msg(0x700004, "line %d\n", i);
        const uint32_t pos = head(area).write_pos;
        uint32_t start = prev;
        if (pos <= prev) {  // started again at 0: the line did not fit after prev
            start = 0;
            ++wraps;
            // The wrapped line starts at 0, so pos is its length. It must be longer than the gap
            // buff_len - prev left at the end, or it would have gone there.
            EXPECT_LT(buff_len - prev, pos) << i;
        }
        // The newest line spans from start to pos; it must begin with the stamp's bracket and end
        // with its own text.
        const std::string line = bytes(area + 12 + start, pos - start);
        EXPECT_EQ(line[0], '[') << i;
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << i;
        ASSERT_LE(pos, buff_len);
        prev = pos;
    }
    EXPECT_GE(wraps, 5);
}

// A 64-byte fence of '#' sits right after each area's end (0x100 and 0x20 bytes). The 0x20 area
// has only 20 bytes of text space, less than any stamped line, so nothing is stored there and its
// write_pos stays 0.
TEST_F(UioLogTest, SpoiledHeadAndTinyAreaNeverWritePastTheArea)
{
    add_area("nb_uiolog_area2", 7, kMod + 0x10000, 0x100);
    add_area("nb_uiolog_area3", 8, kMod + 0x20000, 0x20);
    ASSERT_EQ(dc_uio_log_init(), DC_OK);
    const std::string fence(64, '#');
    auto &mem = Board::instance().physmem();
    mem.write(kMod + 0x10100, fence.data(), fence.size());
    mem.write(kMod + 0x20020, fence.data(), fence.size());
    // Another process spoils the head after set-up.
    AreaHead spoiled{0xFFFFFFFF, 0xF0, 0xFFFF};
    mem.write(kMod + 0x10000, &spoiled, sizeof spoiled);

    dc_uio_log_set_level(0);
    dc_uio_log_msg(0x700004, "after the spoil\n");
    // Module 8's area is the 0x20 one, too small for this line.
    dc_uio_log_msg(0x800004, "longer than the whole area\n");
    EXPECT_EQ(bytes(kMod + 0x10100, fence.size()), fence);
    EXPECT_EQ(bytes(kMod + 0x20020, fence.size()), fence);
    EXPECT_NE(bytes(kMod + 0x10000 + 12, 0x100 - 12).find("]after the spoil\n"), std::string::npos);
    EXPECT_EQ(head(kMod + 0x20000).write_pos, 0u);
}

TEST_F(UioLogTest, LockFilesUnderLogflock)
{
    ASSERT_EQ(dc_uio_log_init(), DC_OK);
    struct stat st{};
    ASSERT_EQ(stat("/tmp/logflock", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // No permission bit outside 0750 may be set: no group write, nothing for others, no special
    // bits.
    EXPECT_EQ(st.st_mode & 07777 & ~0750, 0u);
    EXPECT_TRUE(std::filesystem::exists("/tmp/logflock/01B10001"));
    EXPECT_TRUE(std::filesystem::exists("/tmp/logflock/01B10006"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/flock/01B10001"));
}

// Another local user's /tmp/logflock is made afresh before a lock file
// goes there.
TEST_F(UioLogTest, LogflockOfAnotherUserIsMadeAfresh)
{
    // The helper creates a world-writable /tmp/logflock owned by another uid. After init the path
    // must be a real directory (lstat, so a symlink fails S_ISDIR) owned by uid 0. This assumes
    // the tests run as root.
    ASSERT_TRUE(varda::test::as_other_user([] { return mkdir("/tmp/logflock", 0777) == 0; }));
    ASSERT_EQ(dc_uio_log_init(), DC_OK);
    struct stat st{};
    ASSERT_EQ(lstat("/tmp/logflock", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_TRUE(std::filesystem::exists("/tmp/logflock/01B10001"));
}

TEST_F(UioLogTest, LockPathThatIsNoDirectoryFailsTheSetUp)
{
    // A regular file at the lock path makes init fail. Either of two messages may report it, both
    // carrying the same code.
    std::ofstream("/tmp/logflock") << "a file";
    CaptureStdout();
    EXPECT_EQ(dc_uio_log_init(), kSetupFailed);
    std::string out = GetCapturedStdout();
    EXPECT_TRUE(out.find("_uio_log_add_module: 0x1b10005\n") != std::string::npos ||
                out.find("_uio_create_module_info fail: 0x1b10005\n") != std::string::npos)
        << out;
}

TEST_F(UioLogTest, SecondInitFailsAndKeepsTheAreas)
{
    ASSERT_EQ(dc_uio_log_init(), DC_OK);
    CaptureStdout();
    // The second init fails and prints, but the areas from the first set-up stay in use. The line
    // is stored once in the module area, so the second call added no duplicate entry.
    EXPECT_EQ(dc_uio_log_init(), kSetupFailed);
    EXPECT_NE(GetCapturedStdout().find("[dc_uio_log_init] already init!\n"), std::string::npos);
    dc_uio_log_set_level(0);
    dc_uio_log_msg(0x500004, "still here\n");
    const std::string pub = text(kPub);
    const std::string mod = text(kMod);
    EXPECT_NE(pub.find("]still here\n"), std::string::npos);
    EXPECT_EQ(mod.find("]still here\n"), mod.rfind("]still here\n"));  // stored once
    EXPECT_NE(mod.find("]still here\n"), std::string::npos);
}

TEST(UioLog, WithoutAreasOnlyPrints)
{
    Board::instance().add_uio("other_regs", {{"regs", 0x70000000, 0, 0x1000}});
    CaptureStdout();
    // With no area device, init fails, yet dc_uio_log_msg still prints the stamped line. It
    // returns that line's length, without the 31-character failure message printed before it.
    EXPECT_EQ(dc_uio_log_init(), kNoDevice);
    int n = dc_uio_log_msg(3, "printed only\n");
    std::string out = GetCapturedStdout();
    EXPECT_EQ(out.substr(0, 31), "failed to find any uio device!\n");
    EXPECT_EQ(n, static_cast<int>(out.size() - 31));
    EXPECT_NE(out.find("]printed only\n"), std::string::npos);
}

TEST(UioLog, ClassDirectoryMissing)
{
    std::filesystem::remove_all("/sys/class/uio");
    CaptureStdout();
    // Without /sys/class/uio the scan cannot start, and the printed errno is 2 (ENOENT).
    EXPECT_EQ(dc_uio_log_init(), 0x1B1000Du);
    EXPECT_EQ(GetCapturedStdout(), "call opendir fail: 2\n");
}

// A device that cannot be set up ends the scan: none of its areas stay.
TEST(UioLog, FailedScanKeepsNothing)
{
    // Each case gives the failing device's module number, its area size and the message that must
    // name the failure.
    struct Case {
        const char *what;
        uint32_t module;
        uint32_t size;
        const char *message;
    } cases[] = {
        {"public too small", 0, 2048, "[dc_uio_log_init] log len = 2048 is too small\n"},
        {"module too large", 9, 0x100000, "the parameter err pmodule->size: 0x100000\n"},
        {"module number too big", 0xFFFFFFFF, 0x1000, "result too big: 4294967295!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs in a forked child because init state lasts for the process, and a second
        // init fails. The child folds its checks into the exit code, since ASSERT failures in a
        // child would not reach the parent's report.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            add_area("nb_uiolog_area1", 5, kMod, 0x1000);
            // The failing device is scanned after the good module 5 area. The later "lost" line
            // must then be missing from kMod, so a failed scan drops areas already set up.
            add_area("nb_uiolog_area9", c.module, kPub, c.size);
            CaptureStdout();
            bool ok = dc_uio_log_init() == kSetupFailed;
            ok = GetCapturedStdout().find(c.message) != std::string::npos && ok;
            dc_uio_log_set_level(0);
            dc_uio_log_msg(0x500004, "lost\n");
            _exit(ok && text(kMod).find("]lost\n") == std::string::npos ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST(UioLog, MissingModuleMapEndsTheScan)
{
    // With map 0 only, reading the module number from map1/addr fails, and the three messages
    // appear in this order.
    Board::instance().add_uio("nb_uiolog_area0", {{"area", kPub, 0, kPubSize}});
    CaptureStdout();
    EXPECT_EQ(dc_uio_log_init(), kSetupFailed);
    EXPECT_EQ(GetCapturedStdout(), "File[/sys/class/uio/uio0/maps/map1/addr] path error\n"
                                   "_uio_log_get_prop(/sys/class/uio/uio0/maps/map1/addr) fail: -1\n"
                                   "_uio_log_get_number fail!\n");
}

TEST(UioLog, MagicDecidesWhetherOldTextSurvives)
{
    // With magic 0xFFFFFFFF the old head and text are kept (write_pos 4, "old!"). Any other magic
    // clears the text to zeros and resets write_pos to 0. Each value runs in its own child for a
    // fresh init.
    for (uint32_t magic : {0xFFFFFFFFu, 0x12345678u}) {
        SCOPED_TRACE(magic);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            add_area("nb_uiolog_area0", 0, kPub, 0x1000);
            AreaHead h{magic, 4, 0x1000 - 12};
            Board::instance().physmem().write(kPub, &h, sizeof h);
            Board::instance().physmem().write(kPub + 12, "old!", 4);
            bool ok = dc_uio_log_init() == DC_OK;
            std::string kept = bytes(kPub + 12, 4);
            ok = ok && (magic == 0xFFFFFFFFu ? kept == "old!" && head(kPub).write_pos == 4
                                             : kept == std::string(4, '\0') && head(kPub).write_pos == 0);
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST_F(UioLogTest, NextProcessReadsTheLogOfThePrevious)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The level can be set before init; the child then writes one line and exits.
        dc_uio_log_set_level(0);
        bool ok = dc_uio_log_init() == DC_OK;
        dc_uio_log_msg(0x500004, "written before the restart\n");
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The parent's init finds the magic left by the child, so the child's line survives. Both
    // areas must hold the child's line, found by its pid in the stamp, before the parent's.
    ASSERT_EQ(dc_uio_log_init(), DC_OK);
    dc_uio_log_set_level(0);
    dc_uio_log_msg(0x500004, "written after\n");
    for (uint64_t area : {kPub, kMod}) {
        const std::string t = text(area);
        const size_t before = t.find(":p" + std::to_string(pid) + ":");
        const size_t after = t.find("]written after\n");
        ASSERT_NE(before, std::string::npos) << t;
        ASSERT_NE(t.find("]written before the restart\n"), std::string::npos);
        ASSERT_NE(after, std::string::npos);
        EXPECT_LT(before, after);
    }
}

TEST(UioLog, ConcurrentProcessesNeverTearALine)
{
    // Six children each write 600 lines into one public area of the largest allowed size. The
    // lambda's result is a child's outcome, and the final check reads the whole area text.
    constexpr int kChildren = 6;
    constexpr int kLines = 600;
    add_area("nb_uiolog_area0", 0, kPub, DC_UIO_LOG_AREA_MAX);
    varda::test::run_children_together(kChildren, [](int k) {
        dc_uio_log_set_level(0);
        if (dc_uio_log_init() != DC_OK)
            return false;
        const std::string fill = varda::test::child_line_fill(k);
        for (int i = 0; i < kLines; ++i)
            dc_uio_log_msg(4, "child%d line%04d %s\n", k, i, fill.c_str());
        return true;
    });
    varda::test::expect_whole_child_lines(text(kPub), kChildren, kLines);
}

TEST(SecBootLog, ReadsTheDriversLog)
{
    // The simulated driver node serves the log text and records each request, its open flags and
    // its faults.
    auto &drv = Board::instance().emplace<SecBootDevice>("/dev/sec_boot");
    drv.log = "boot stage 2 ok";
    char buf[300];
    // Prefilling the buffer with 'x' shows how far the call writes: a NUL at index 255 and an
    // untouched byte at 256.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(dc_get_sec_log(buf, sizeof buf, 7), 0);
    EXPECT_STREQ(buf, "boot stage 2 ok");
    EXPECT_EQ(buf[255], '\0');
    EXPECT_EQ(buf[256], 'x');  // 256 bytes, no more
    ASSERT_EQ(drv.requests.size(), 1u);
    EXPECT_EQ(drv.requests[0].size, 264u);
    EXPECT_EQ(drv.requests[0].selector, 7u);
    EXPECT_EQ(drv.open_flags, std::vector<int>{O_RDWR | O_NOFOLLOW});

    // A 255-byte buffer gives -3 only after the driver was asked, which the second recorded
    // request shows.
    EXPECT_EQ(dc_get_sec_log(buf, 255, 1), -3);  // after a successful request
    EXPECT_EQ(drv.requests.size(), 2u);
    EXPECT_EQ(dc_get_sec_log(nullptr, 256, 1), -1);
    // A nonzero driver result comes back as it is. An ioctl error, or a missing node, gives -1.
    drv.result = 7;
    EXPECT_EQ(dc_get_sec_log(buf, 256, 1), 7);
    drv.result = 0;
    drv.faults.ioctl_errno = EIO;
    EXPECT_EQ(dc_get_sec_log(buf, 256, 1), -1);
    Board::instance().remove("/dev/sec_boot");
    EXPECT_EQ(dc_get_sec_log(buf, 256, 1), -1);
}

}  // namespace
