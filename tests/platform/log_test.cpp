// Logging core: line format, memory areas on the simulated board's reserved
// memory, the ring of whole lines, console level, several processes.
#include <varda/log.h>

#include <gtest/gtest.h>
#include <test_util.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <varda_sim/board.h>

#include <cstdio>
#include <cstring>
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

// Physical window that SetUp registers as map "log_map" of device "reserved_log". Every area the
// tests configure must lie inside it, or configuration fails with kMapFailed.
constexpr uint64_t kMapBase = 0x80000000;
constexpr uint32_t kMapSize = 0x100000;
// A separate 4 MiB window, registered only by the concurrency test, so that eight children writing
// 2000 lines each have room.
constexpr uint64_t kBigMapBase = 0x90000000;
constexpr uint32_t kBigMapSize = 0x400000;
// Codes returned for a refused argument and for an address or name that no UIO map covers. The
// tests compare them as whole values.
constexpr dc_errcode kLogBadParam = 0x1B10001;
constexpr dc_errcode kMapFailed = 0x1B1006A;

// The 12-byte header at the start of every area. The text starts right after it, which is why the
// helpers add 12. After configuration, buff_len equals the area size minus 12.
struct Head {
    uint32_t magic;
    uint32_t write_pos;
    uint32_t buff_len;
};

// Reads in binary mode so that the NUL bytes and newlines of saved logs come back unchanged.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class LogTest : public testing::Test {
protected:
    // Each test starts with the reserved_log/log_map window covering kMapBase..kMapBase+kMapSize
    // on the simulated board. Areas are carved out of that window at fixed offsets.
    void SetUp() override { Board::instance().add_uio("reserved_log", {{"log_map", kMapBase, 0, kMapSize}}); }

    // Reads the header through the board's physical memory rather than the library's mapping, so
    // the test sees what another process would see. It uses EXPECT because gtest's ASSERT macros
    // only work in functions returning void.
    static Head head(uint64_t phys)
    {
        Head h{};
        EXPECT_TRUE(Board::instance().physmem().read(phys, &h, sizeof h));
        return h;
    }
    // Writes a header, and optional text at offset 12, straight into physical memory. Called
    // before configuration, this makes the library find an area that earlier content already
    // occupies.
    static void plant(uint64_t phys, Head h, const std::string &text = "")
    {
        ASSERT_TRUE(Board::instance().physmem().write(phys, &h, sizeof h));
        if (!text.empty()) {
            ASSERT_TRUE(Board::instance().physmem().write(phys + 12, text.data(), text.size()));
        }
    }
    // Raw bytes at a physical address, NULs included. A failed read leaves zeros and records a
    // test failure.
    static std::string bytes(uint64_t phys, size_t len)
    {
        std::string s(len, '\0');
        EXPECT_TRUE(Board::instance().physmem().read(phys, s.data(), len));
        return s;
    }
    // The area's text before WritePos.
    static std::string text(uint64_t phys) { return bytes(phys + 12, head(phys).write_pos); }

    // Splits the 64-bit physical address into low and high 32-bit words. For example, 0x80001000
    // gives {0x80001000, 0}. It configures exactly one module entry.
    static dc_errcode config_module(uint32_t module, uint64_t phys, uint32_t size)
    {
        dc_log_module_cfg cfg{module, static_cast<uint32_t>(phys), static_cast<uint32_t>(phys >> 32), size, {0, 0}};
        return dc_log_config_module(&cfg, 1);
    }
};

// /proc/self/cmdline holds NUL-separated arguments. After cutting at 127 bytes, c_str() stops at
// the first NUL, so only argv[0] (at most 127 bytes) remains. That is the text expected inside the
// braces of the "@log init" line.
std::string self_cmdline()
{
    std::string s = slurp("/proc/self/cmdline").substr(0, 127);
    return s.c_str();
}

TEST_F(LogTest, LineIsStampedWithTimeCountExtPidAndTid)
{
    // The ext value 42 must show up in every stamp, after the count field.
    dc_log_ext_config ext{42, nullptr};
    dc_log_config_ext_info(&ext);
    // A null configuration must leave the earlier 42 in place: the regex below still expects
    // ":42:".
    dc_log_config_ext_info(nullptr);

    CaptureStdout();
    int printed = dc_log_msg(3, "hello %d\n", 7);
    std::string out = GetCapturedStdout();

    // Expected stamp: date,time, then count 0, ext 42, pid and tid, in brackets directly before
    // the message.
    std::regex line(R"(\[\d{4}-\d{2}-\d{2},\d{2}:\d{2}:\d{2}:0:42:p)" + std::to_string(getpid()) + ":t" +
                    std::to_string(gettid()) + R"(\]hello 7\n)");
    EXPECT_TRUE(std::regex_match(out, line)) << out;
    // The return value counts every byte printed, stamp included.
    EXPECT_EQ(printed, static_cast<int>(out.size()));

    CaptureStdout();
    // dc_log_msg_ext prints no stamp. A null format prints a fixed notice instead of formatting.
    dc_log_msg_ext(3, "continued %s\n", "text");
    dc_log_msg(3, nullptr);
    EXPECT_EQ(GetCapturedStdout(), "continued text\nthe input parameter fmt is null\n");
}

TEST_F(LogTest, LongLineIsCutAt511InAreaAndOnConsole)
{
    // The 0x10000 area is large enough that the 511 bytes are appended without wrapping.
    ASSERT_EQ(dc_log_init(kMapBase, 0x10000), DC_OK);
    uint32_t before = head(kMapBase).write_pos;
    std::string msg(600, 'x');

    CaptureStdout();
    dc_log_msg(1, "%s", msg.c_str());
    std::string out = GetCapturedStdout();

    // 511 bytes in all, with the stamp counted in. The message's 600 x's are cut, so the output
    // ends in x's and has no newline.
    EXPECT_EQ(out.size(), 511u);
    EXPECT_EQ(out.substr(out.size() - 10), std::string(10, 'x'));
    EXPECT_EQ(head(kMapBase).write_pos, before + 511);
    EXPECT_EQ(bytes(kMapBase + 12 + before, 511), out);
}

TEST_F(LogTest, ConsoleLevelDecidesWhatIsPrinted)
{
    CaptureStdout();
    dc_log_msg(3, "three\n");
    dc_log_msg(0x1500004, "four\n");
    // Module number in bits 20 and up, level in the low bits: 0x1500004 is module 0x15 at level 4.
    // With console level 3 it is only stored. dc_log_set_level returns the previous level.
    EXPECT_EQ(dc_log_set_level(4), 3u);
    dc_log_msg(0x1500004, "four again\n");
    dc_log_msg(5, "five\n");
    std::string out = GetCapturedStdout();

    EXPECT_NE(out.find("]three\n"), std::string::npos);
    EXPECT_EQ(out.find("]four\n"), std::string::npos);
    EXPECT_NE(out.find("]four again\n"), std::string::npos);
    EXPECT_EQ(out.find("five"), std::string::npos);
    // Restoring level 3 also proves the previous level was 4.
    EXPECT_EQ(dc_log_set_level(3), 4u);
}

// An area of BuffLen 100 whose head is planted before it is configured.
TEST_F(LogTest, RingKeepsWholeLines)
{
    // Each case below gets its own area 0x1000 further on and its own module number, so no case
    // sees another's header.
    constexpr uint64_t kArea = kMapBase + 0x1000;
    constexpr uint32_t kModule = 0x21;
    // The planted text fills all 100 bytes with 'o', so any byte the line overwrites shows up in
    // the comparison.
    const std::string old(100, 'o');
    const std::string line = "ABCDEFGHIJKLMNOPQRS\n";  // 20 bytes
    // Traces: case 1 has 90+20 > 100, so the line goes to offset 0 and WritePos becomes 20. Case 2
    // has 80+20 = 100, which fits exactly. Case 4's 101 bytes exceed BuffLen, so nothing is stored
    // and WritePos stays 7.
    struct Case {
        uint32_t write_pos;
        std::string text;
        uint32_t place;
        uint32_t new_pos;
    } cases[] = {
        {90, line, 0, 20},      // no room after 90: starts again at 0
        {80, line, 80, 100},    // exactly fits at the end
        {100, line, 0, 20},     // WritePos at BuffLen is reset by the configuration
        {7, std::string(101, 'L'), 0, 7},  // longer than the area: not stored
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.write_pos);
        uint64_t area = kArea + 0x1000 * (&c - cases);
        uint32_t module = kModule + static_cast<uint32_t>(&c - cases);
        // Magic 0xFFFFFFFF counts as valid, so configuration keeps the planted text instead of
        // zeroing it.
        plant(area, {0xFFFFFFFF, c.write_pos, 100}, old);
        // Size 112 = 12-byte header + 100 bytes of text.
        ASSERT_EQ(config_module(module, area, 112), DC_OK);

        CaptureStdout();
        // Level 4 keeps the line off the console, so out only ever holds the error text of the
        // too-long case.
        dc_log_msg_ext((module << 20) | 4, "%s", c.text.c_str());
        std::string out = GetCapturedStdout();

        EXPECT_EQ(head(area).write_pos, c.new_pos);
        EXPECT_EQ(head(area).buff_len, 100u);
        std::string expect = old;
        // Only a stored line changes the expected bytes. The rest of the old 'o' text must stay as
        // it was.
        if (c.text.size() <= 100)
            expect.replace(c.place, c.text.size(), c.text);
        else
            EXPECT_EQ(out, "memcpy_s fail!");
        EXPECT_EQ(bytes(area + 12, 100), expect);
    }
}

// The head is shared memory: a WritePos or BuffLen that another writer
// spoiled must not lead the append outside the mapped area.
TEST_F(LogTest, SpoiledHeadNeverWritesPastTheArea)
{
    constexpr uint64_t kArea = kMapBase + 0x2000;
    // Fence bytes placed right after the 112-byte area. Any write past the area would change them.
    const std::string fence(16, 'F');
    Board::instance().physmem().write(kArea + 112, fence.data(), fence.size());
    ASSERT_EQ(config_module(0x30, kArea, 112), DC_OK);

    // First case: WritePos far beyond the area. Second: BuffLen 0x10000, so 95+11 would pass the
    // real 100 bytes. In both, the line must land at text offset 0.
    for (Head spoiled : {Head{0xFFFFFFFF, 0xFFFFFFF0, 100}, Head{0xFFFFFFFF, 95, 0x10000}}) {
        plant(kArea, spoiled);
        dc_log_msg_ext((0x30 << 20) | 4, "%s", "0123456789\n");
        // The line is written at the start of the text rather than where the spoiled header
        // points.
        EXPECT_EQ(bytes(kArea + 12, 11), "0123456789\n");
        EXPECT_EQ(bytes(kArea + 112, fence.size()), fence);
    }
}

TEST_F(LogTest, LinesGoToPublicModuleAreaAndConsole)
{
    // The public area takes the first 0x10000 bytes. The two module areas follow at 0x10000 and
    // 0x20000, so none overlap.
    constexpr uint64_t kMod15 = kMapBase + 0x10000;
    constexpr uint64_t kMod16 = kMapBase + 0x20000;
    ASSERT_EQ(dc_log_init(kMapBase, 0x10000), DC_OK);
    ASSERT_EQ(config_module(0x15, kMod15, 0x1000), DC_OK);
    ASSERT_EQ(config_module(0x16, kMod16, 0x1000), DC_OK);

    CaptureStdout();
    // Level 1 reaches the console. The level-4 line to module 0x16 is only stored.
    dc_log_msg(0x1500001, "to module 15\n");
    dc_log_msg(0x1600004, "to module 16\n");
    std::string out = GetCapturedStdout();

    EXPECT_NE(out.find("]to module 15\n"), std::string::npos);
    EXPECT_EQ(out.find("to module 16"), std::string::npos);
    // The public area collects both lines. Each module area holds only lines carrying its own
    // module number.
    std::string pub = text(kMapBase);
    EXPECT_NE(pub.find("]to module 15\n"), std::string::npos);
    EXPECT_NE(pub.find("]to module 16\n"), std::string::npos);
    EXPECT_NE(text(kMod15).find("]to module 15\n"), std::string::npos);
    EXPECT_EQ(text(kMod15).find("to module 16"), std::string::npos);
    EXPECT_NE(text(kMod16).find("]to module 16\n"), std::string::npos);
    EXPECT_EQ(text(kMod16).find("to module 15"), std::string::npos);
}

TEST_F(LogTest, ValidMagicKeepsTextOtherwiseAreaIsZeroed)
{
    struct Case {
        Head planted;
        uint32_t write_pos;
        bool kept;
    } cases[] = {
        {{0xFFFFFFFF, 5, 0x7F4}, 5, true},
        {{0xFFFFFFFF, 0x1000, 0x7F4}, 0, true},  // WritePos beyond the text: rewound, text kept
        {{0x12345678, 5, 0x7F4}, 0, false},
        {{0, 5, 0x7F4}, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.planted.magic);
        uint64_t area = kMapBase + 0x1000 * (&c - cases);
        plant(area, c.planted, "hello");
        // 'Z' goes into the area's last byte, 0x7FF = 0x800 - 1. When the text is kept, it proves
        // the whole text survives and not just its first bytes.
        Board::instance().physmem().write(area + 0x7FF, "Z", 1);
        // Case index + 1 serves as the module number, so each case configures a different module.
        ASSERT_EQ(config_module(1 + static_cast<uint32_t>(&c - cases), area, 0x800), DC_OK);

        Head h = head(area);
        EXPECT_EQ(h.magic, 0xFFFFFFFFu);
        // BuffLen is rewritten from the configured size, 0x800 - 12 = 0x7F4, whatever was planted.
        EXPECT_EQ(h.buff_len, 0x800u - 12);
        // A WritePos of 0x1000 is larger than BuffLen 0x7F4, so it is rewound to 0 while the text
        // stays. Any magic other than 0xFFFFFFFF zeroes the whole text instead.
        EXPECT_EQ(h.write_pos, c.write_pos);
        std::string body = bytes(area + 12, 0x800 - 12);
        if (c.kept) {
            EXPECT_EQ(body.substr(0, 5), "hello");
            EXPECT_EQ(body.back(), 'Z');
        } else {
            EXPECT_EQ(body, std::string(0x800 - 12, '\0'));
        }
    }
}

TEST_F(LogTest, ConfigModuleStopsAtFirstFailureAndKeepsEarlierAreas)
{
    // A null array or a count of 0 is refused before any entry is looked at.
    EXPECT_EQ(dc_log_config_module(nullptr, 1), kLogBadParam);
    dc_log_module_cfg cfg[2] = {
        {0x15, static_cast<uint32_t>(kMapBase), 0, 0x1000, {0, 0}},
        {0x16, 0x10000000, 0, 0x1000, {0, 0}},  // no UIO map covers it
    };
    // The second entry's address lies outside every registered UIO map.
    EXPECT_EQ(dc_log_config_module(cfg, 0), kLogBadParam);

    CaptureStdout();
    // Entries are processed in order, and processing stops at the failure. ret<-2> is the lookup's
    // own result, quoted in the message.
    EXPECT_EQ(dc_log_config_module(cfg, 2), kMapFailed);
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("get uio vaddr by phy addr(0x10000000) size(0x1000) err, ret<-2>\n"), std::string::npos) << out;

    // The first entry stays linked as the only node of the module list.
    ASSERT_NE(g_dc_log_module, nullptr);
    EXPECT_EQ(g_dc_log_module->module, 0x15u);
    EXPECT_EQ(g_dc_log_module->next, nullptr);
    dc_log_msg(0x1500004, "kept\n");
    EXPECT_NE(text(kMapBase).find("]kept\n"), std::string::npos);

    // Running past the map's end, and a size the head refuses: nothing added.
    EXPECT_EQ(config_module(0x17, kMapBase + kMapSize - 0x800, 0x1000), kMapFailed);
    CaptureStdout();
    // Size 8 cannot even hold the 12-byte header, so it is refused with kLogBadParam. Neither
    // refused call adds a node.
    EXPECT_EQ(config_module(0x18, kMapBase + 0x8000, 8), kLogBadParam);
    EXPECT_EQ(GetCapturedStdout(), "the parameter err pmodule->size: 0x8\n");
    EXPECT_EQ(g_dc_log_module->module, 0x15u);
    EXPECT_EQ(g_dc_log_module->next, nullptr);
}

TEST_F(LogTest, InitRefusesSmallAreasAndSecondInit)
{
    CaptureStdout();
    // 2560 is the smallest length accepted. Both init functions apply the same limit and leave the
    // public area unset.
    EXPECT_EQ(dc_log_init(kMapBase, 2559), kLogBadParam);
    EXPECT_EQ(dc_log_ext_init("reserved_log", "log_map", 2559), kLogBadParam);
    EXPECT_EQ(GetCapturedStdout(),
              "[dc_log_init] log len = 2559 is too small\n"
              "[dc_log_ext_init] log len = 2559 is too small\n");
    EXPECT_EQ(g_dc_log_public, nullptr);

    // At the minimum of 2560, BuffLen is 2548.
    ASSERT_EQ(dc_log_init(kMapBase, 2560), DC_OK);
    Head h = head(kMapBase);
    EXPECT_EQ(h.magic, 0xFFFFFFFFu);
    EXPECT_EQ(h.buff_len, 2560u - 12);
    // The "@log init" line is level 4: stored, not printed.
    std::string t = text(kMapBase);
    EXPECT_NE(t.find("]@log init {" + self_cmdline() + "}\n"), std::string::npos) << t;

    // Once the public area exists, a second init is refused even with the same arguments.
    EXPECT_EQ(dc_log_init(kMapBase, 2560), kLogBadParam);
    EXPECT_EQ(dc_log_ext_init("reserved_log", "log_map", 2560), kLogBadParam);
}

TEST_F(LogTest, ExtInitFindsAreaByDeviceAndMapName)
{
    // A null device name is refused before any lookup.
    EXPECT_EQ(dc_log_ext_init(nullptr, "log_map", 0x1000), kLogBadParam);
    CaptureStdout();
    EXPECT_EQ(dc_log_ext_init("reserved_log", "no_map", 0x1000), kMapFailed);
    EXPECT_NE(GetCapturedStdout().find("get uio by reserved_log no_map, size(0x1000) err, ret<-2>\n"),
              std::string::npos);
    EXPECT_EQ(g_dc_log_public, nullptr);

    // The map is found by its device and map names. The area then starts at that map's physical
    // base, kMapBase, where the header is checked.
    ASSERT_EQ(dc_log_ext_init("reserved_log", "log_map", 0x1000), DC_OK);
    ASSERT_NE(g_dc_log_public, nullptr);
    EXPECT_STREQ(g_dc_log_public->uio_name, "reserved_log");
    EXPECT_STREQ(g_dc_log_public->map_name, "log_map");
    dc_log_msg(4, "by name\n");
    EXPECT_EQ(head(kMapBase).buff_len, 0x1000u - 12);
    EXPECT_NE(text(kMapBase).find("]by name\n"), std::string::npos);
}

TEST_F(LogTest, ConcurrentProcessesNeverTearALine)
{
    constexpr int kChildren = 8;
    constexpr int kLines = 2000;
    Board::instance().add_uio("big_log", {{"log_map", kBigMapBase, 0, kBigMapSize}});
    // Every child is a separate process with its own library state, so each can call dc_log_init
    // on the same shared area.
    varda::test::run_children_together(kChildren, [](int k) {
        // A child's init must keep text already in the area. Otherwise lines from children that
        // started earlier would be lost.
        if (dc_log_init(kBigMapBase, kBigMapSize) != DC_OK)
            return false;
        const std::string fill = varda::test::child_line_fill(k);
        for (int i = 0; i < kLines; ++i)
            dc_log_msg(4, "child%d line%04d %s\n", k, i, fill.c_str());
        return true;
    });
    // Besides the children's lines, each child's "@log init" line.
    const int inits = varda::test::expect_whole_child_lines(text(kBigMapBase), kChildren, kLines, "@log init \\{.*\\}");
    // Each child's init writes exactly one "@log init" line, so the count must equal the number of
    // children.
    EXPECT_EQ(inits, kChildren);
}

TEST_F(LogTest, NextProcessReadsTheLogOfThePrevious)
{
    // The child writes into the area and exits. The parent's later init then plays the next
    // process starting on the same reserved memory.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        bool ok = dc_log_init(kMapBase, 0x10000) == DC_OK;
        dc_log_msg(4, "written before the restart\n");
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The magic left by the child is valid, so this init keeps the text and appends after the
    // child's WritePos.
    ASSERT_EQ(dc_log_init(kMapBase, 0x10000), DC_OK);
    dc_log_msg(4, "written after\n");
    std::string t = text(kMapBase);
    // The child's pid in a stamp shows that the line came from the earlier process.
    size_t first = t.find(":p" + std::to_string(pid) + ":");
    size_t before = t.find("]written before the restart\n");
    size_t after = t.find("]written after\n");
    ASSERT_NE(first, std::string::npos) << t;
    ASSERT_NE(before, std::string::npos);
    ASSERT_NE(after, std::string::npos);
    EXPECT_LT(before, after);
}

// A process forked after the area was set up opens a lock file of its own
// at its first line.  When another user took the lock directory's name
// meanwhile, the line that tells of moving theirs aside is logged from
// inside that very take: it must not wait for the semaphore its own thread
// holds.
TEST_F(LogTest, ForkedProcessLogsWhenTheLockDirectoryWasTakenMeanwhile)
{
    ASSERT_EQ(dc_log_init(kMapBase, 0x10000), DC_OK);
    // The test's own lock directory is moved out of the way. A directory owned by another user
    // then takes its name.
    ASSERT_EQ(rename("/tmp/flock", "/tmp/flock.ours"), 0);
    // The other user's directory must exist before the fork, so the child meets it at its first
    // line.
    ASSERT_TRUE(varda::test::as_other_user([] { return mkdir("/tmp/flock", 0777) == 0; }));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dc_log_msg(4, "first line after the fork\n");
        _exit(0);
    }
    int status = 0;
    pid_t done = 0;
    // Polls for up to 600 × 50 ms = 30 s. A child still running by then is counted as hanging and
    // is killed.
    for (int i = 0; i < 600 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++i)
        usleep(50 * 1000);
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the child hangs in its first line";
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string t = text(kMapBase);
    // The notice about moving the other user's directory aside must itself be stored in the area.
    EXPECT_NE(t.find("/tmp/flock of uid 65534 moved aside to /tmp/flock.moved-"), std::string::npos) << t;
    EXPECT_NE(t.find("]first line after the fork\n"), std::string::npos) << t;
}

TEST_F(LogTest, SaveAndClearWithoutPublicArea)
{
    CaptureStdout();
    // Without a public area, saving returns -1 and prints "Log not init".
    EXPECT_EQ(dc_log_save_log("/tmp/a.log"), -1);
    dc_log_save_pub_log(nullptr);
    // With no public area, saving the public log prints nothing and creates no file.
    dc_log_save_pub_log("/tmp/b.log");
    dc_log_clear_pub_log();
    dc_wall_clock_get_time(nullptr);
    EXPECT_EQ(GetCapturedStdout(),
              "Log not init\n"
              "dc_log_save_pub_log: param is NULL\n"
              "dc_wall_clock_get_time: param is NULL\n");
    struct stat st;
    EXPECT_NE(stat("/tmp/b.log", &st), 0);

    // "YYYY-MM-DD,HH:MM:SS" is 19 characters; the 20th byte holds the terminator.
    char now[20];
    EXPECT_EQ(dc_wall_clock_get_time(now), 0);
    EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d{2}-\d{2},\d{2}:\d{2}:\d{2})"))) << now;
}

TEST_F(LogTest, SaveWritesTextBeforeWritePos)
{
    ASSERT_EQ(dc_log_init(kMapBase, 0x10000), DC_OK);
    dc_log_msg(4, "saved line\n");
    const std::string expect = text(kMapBase);

    // Both save functions write exactly the text before WritePos and nothing after it.
    EXPECT_EQ(dc_log_save_log("/tmp/saved.log"), 0);
    EXPECT_EQ(slurp("/tmp/saved.log"), expect);
    EXPECT_EQ(dc_log_save_pub_log("/tmp/pub.log"), 0);
    EXPECT_EQ(slurp("/tmp/pub.log"), expect);

    struct Case {
        const char *path;
        int result;
        const char *message;
    } cases[] = {
        {nullptr, -2, "File is NULL \n"},
        {"/tmp/no_such_dir/x.log", -2, "open /tmp/no_such_dir/x.log failed\n"},
    };
    // "/tmp/" + 4091 characters = 4096 characters, which the path check refuses.
    std::string long_path = "/tmp/" + std::string(4091, 'p');
    for (const Case &c : cases) {
        CaptureStdout();
        EXPECT_EQ(dc_log_save_log(c.path), c.result);
        EXPECT_EQ(GetCapturedStdout(), c.message);
    }
    CaptureStdout();
    // A refused path gives -2, the same result as a null path or an open that fails.
    EXPECT_EQ(dc_log_save_log(long_path.c_str()), -2);
    EXPECT_EQ(GetCapturedStdout(), "check file path failed\n");

    // A spoiled head: nothing is written, an earlier save stays whole.
    Head h = head(kMapBase);
    // WritePos is set equal to BuffLen, 0x10000 - 12 = 0xfff4. The save functions treat this as
    // out of range.
    plant(kMapBase, {h.magic, h.buff_len, h.buff_len});
    CaptureStdout();
    // save_log returns -3 and save_pub_log returns -1, each with its own message.
    EXPECT_EQ(dc_log_save_log("/tmp/saved.log"), -3);
    EXPECT_EQ(dc_log_save_pub_log("/tmp/other.log"), -1);
    EXPECT_EQ(GetCapturedStdout(), "WritePos length out of BuffLen\n"
                                   "the parameter err plog->BuffLen:0xfff4, plog->WritePos: 0xfff4\n");
    // The check comes before the file is opened, so the earlier saved copy is not truncated.
    EXPECT_EQ(slurp("/tmp/saved.log"), expect);
    struct stat st;
    EXPECT_NE(stat("/tmp/other.log", &st), 0);
}

TEST_F(LogTest, ClearZeroesTextAndKeepsHead)
{
    ASSERT_EQ(dc_log_init(kMapBase, 0x10000), DC_OK);
    dc_log_msg(4, "to be cleared\n");
    // Clearing zeroes the text and WritePos and keeps the magic.
    EXPECT_EQ(dc_log_clear_pub_log(), 0);
    Head h = head(kMapBase);
    EXPECT_EQ(h.magic, 0xFFFFFFFFu);
    EXPECT_EQ(h.write_pos, 0u);
    EXPECT_EQ(bytes(kMapBase + 12, h.buff_len), std::string(h.buff_len, '\0'));

    // A wrong magic makes clearing refuse with -1 and leave the area alone.
    plant(kMapBase, {0x1234, 0, h.buff_len});
    CaptureStdout();
    EXPECT_EQ(dc_log_clear_pub_log(), -1);
    EXPECT_EQ(GetCapturedStdout(), "the parameter err log->BuffLen: 0xfff4, log->MagicVal: 0x1234\n");
}

TEST_F(LogTest, SaveDirectoryGetsACopyAfterEveryLine)
{
    ASSERT_EQ(dc_log_init(kMapBase, 0x10000), DC_OK);
    ASSERT_EQ(mkdir("/tmp/savedir", 0770), 0);
    // The call returns the directory it now holds. Passing null at the end clears it and returns
    // null.
    EXPECT_STREQ(dc_log_set_save_log_dir("/tmp/savedir"), "/tmp/savedir");
    dc_log_msg(4, "copied\n");
    // After each line, the whole text before WritePos is copied to CURNURLOG in that directory.
    EXPECT_EQ(slurp("/tmp/savedir/CURNURLOG"), text(kMapBase));

    // A copy that fails logs its failure, which must not copy again.
    dc_log_set_save_log_dir("/tmp/missing_dir");
    // The copy into a missing directory fails and logs that failure. The line is still stored, and
    // the test only returns if that failure line does not start another copy.
    dc_log_msg(4, "not copied\n");
    EXPECT_NE(text(kMapBase).find("]not copied\n"), std::string::npos);
    EXPECT_EQ(dc_log_set_save_log_dir(nullptr), nullptr);
}

}  // namespace
