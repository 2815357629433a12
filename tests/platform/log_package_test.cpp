// Log packages read back with the real tar: what a package holds (memory log
// areas, black-box regions, /proc files copied by cp children that load the
// same board, reserved memory), the rotating series, failures that must
// leave packages and areas as they were, a kill at every command, the dump
// task on board time, and the flash log copy with power cuts.
#include <varda/exec.h>
#include <varda/flash.h>
#include <varda/log.h>
#include <varda/log_package.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nor_flash.h>
#include <test_util.h>
#include <tool_run.h>
#include <varda_sim/blackbox.h>
#include <varda_sim/mtd.h>
#include <varda_sim/sim_time.h>
#include <varda_sim/text_node.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace varda::sim;
using testing::HasSubstr;
using varda::test::read_file;
using varda::test::run_captured;

// The exact codes the library returns for refused input (kBadParam) and for a save that failed
// (kFailed); the tests compare against these values as they stand.
constexpr dc_errcode kBadParam = 0x1B10001;
constexpr dc_errcode kFailed = 0x1B1000F;

// The board's reserved log memory, mapped in SetUp as one uio region of 4 MiB. Each area below is
// an offset into it: public area at +0, module area at +0x4000, UBOOT at +0x10000 and the 1 MiB
// big area from +0x100000 to +0x200000, so none overlap and all fit.
constexpr uint64_t kLogMem = 0x90000000;
constexpr uint32_t kLogMemSize = 0x400000;
constexpr uint64_t kPubArea = kLogMem;
constexpr uint32_t kPubAreaSize = 0x4000;
constexpr uint64_t kModArea = kLogMem + 0x4000;
constexpr uint32_t kModSize = 0x1000;
// 0x15 is 21, which is why the module area's member is named LOG_MOD21. Messages logged with id
// 0x1500003 are expected to land there.
constexpr uint32_t kModule = 0x15;
constexpr uint64_t kUboot = kLogMem + 0x10000;
constexpr uint32_t kUbootSize = 0x2000;
constexpr uint64_t kBigArea = kLogMem + 0x100000;
constexpr uint32_t kBigSize = 0x100000;

// The default folder of the rotating QIVLOGn.TGZ series. It sits under /zelkan/ofs1, which SetUp
// creates.
constexpr const char *kLogDir = "/zelkan/ofs1/bios/log";
constexpr const char *kBoardFile = "/tmp/log_package.board";
// The same bytes are written into the board file in escaped form, so the in-process nodes and the
// cp children's nodes hold identical text.
constexpr const char *kMtrc = "mtrc: 3 traces\n";
constexpr const char *kEtrelk = "etrelk\tready\n";

// Counts calls to the ext-info callback. Each save writes "run N" into VER.TXT, so a package shows
// which save made it: after six saves QIVLOG0 holds "run 6" and QIVLOG4 holds "run 2".
int g_runs = 0;
int version_text(char *buf, uint32_t size)
{
    std::snprintf(buf, size, "run %d\n", ++g_runs);
    return 0;
}

// The plain shell, started with its bytes made before the fork: the library's
// dump task may run meanwhile.
varda::test::ChildRun sh_run(const std::string &cmd)
{
    // The argument vector is built here, in the parent, so the forked child only has to exec it
    // while the library's dump task may be running.
    const varda::test::Command shell({"/bin/sh", "-c", cmd}, {}, {"LD_PRELOAD"});
    return run_captured(true, [&] { shell.exec(); });
}

// The shell's captured output, whatever its exit status.
std::string sh(const std::string &cmd) { return sh_run(cmd).out; }

// The shell's exit status alone; used to ask tar whether a package reads back.
int sh_status(const std::string &cmd) { return sh_run(cmd).status; }

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

// Passing an error_code makes a failure return false instead of throwing. A folder that already
// exists is not an error.
bool make_dirs(const std::string &dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return !ec;
}

// The members of a package, as tar lists them.
std::set<std::string> members(const std::string &package)
{
    // Only lines under "BOXTEMP/" with something after that 8-character prefix are kept, stripped
    // of it. "BOXTEMP/VER.TXT" becomes "VER.TXT", and the bare "BOXTEMP/" directory line is
    // dropped.
    std::set<std::string> out;
    std::istringstream in(sh("tar -tzf " + package));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("BOXTEMP/", 0) == 0 && line.size() > 8)
            out.insert(line.substr(8));
    return out;
}

// One member's bytes, extracted by tar.
std::string member(const std::string &package, const std::string &name)
{
    // -O makes tar write the member's bytes to stdout, so binary members such as panic compare
    // byte for byte.
    return sh("tar -xzOf " + package + " BOXTEMP/" + name);
}

// Every test starts with the reserved memory mapped, the two /proc text nodes present, the public
// and module areas configured and the version callback set. cp_sees_board records whether cp
// children get the board preload, and with it whether the mtd, mtrc and etrelk members can be
// expected.
struct LogPackage : testing::Test {
    bool cp_sees_board = false;

    void SetUp() override
    {
        ASSERT_TRUE(make_dirs("/zelkan/ofs1"));  // the board's flash file system
        Board &b = Board::instance();
        // Maps the whole reserved log memory as one region, so every area read or written below
        // falls inside it.
        b.add_uio("reserved_log", {{"mem", kLogMem, 0, kLogMemSize}});
        // The library's own process reads the regions; the cp children load
        // the board file for the /proc text nodes.
        b.emplace<TextNode>("/proc/mtrc", kMtrc);
        b.emplace<TextNode>("/proc/etrelk", kEtrelk);
        std::ofstream(kBoardFile) << "node /proc/mtrc text text=mtrc:\\x203\\x20traces\\n\n"
                                     "node /proc/etrelk text text=etrelk\\tready\\n\n"
                                     "node /dev/mtd0 mtd index=0 name=bootlog size=0x10000 erasesize=0x1000\n";
        // An empty result means no preload library is available. Children then see only the host's
        // files, and the three board-backed members are not expected.
        const std::string preload = varda::test::board_preload(reinterpret_cast<const void *>(&add_mtd));
        if (!preload.empty()) {
            ::setenv("LD_PRELOAD", preload.c_str(), 1);
            ::setenv("VARDA_BOARD", kBoardFile, 1);
            ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            cp_sees_board = true;
        }
        // Sets up the public area, which is read back at kPubArea + 12 below.
        ASSERT_EQ(dc_log_init(kPubArea, kPubAreaSize), DC_OK);
        // The cast to 32 bits keeps the address whole, since 0x90004000 fits.
        const dc_log_module_cfg mod{kModule, static_cast<uint32_t>(kModArea), 0, kModSize, {}};
        ASSERT_EQ(dc_log_config_module(&mod, 1), DC_OK);
        // Hooks version_text so each save writes its VER.TXT.
        const dc_log_ext_config ext{0, &version_text};
        dc_log_config_ext_info(&ext);
    }
    // Keeps the preload from reaching children of later tests unless their SetUp sets it again.
    void TearDown() override { ::unsetenv("LD_PRELOAD"); }

    // UBOOT is always configured. A BIGAREA of big_len bytes is added only when big_len is
    // nonzero, and both are passed in one call.
    static void config_uboot(uint64_t big_len = 0)
    {
        std::vector<dc_log_mem_area> areas{{static_cast<uint32_t>(kUboot), 0, kUbootSize, "UBOOT"}};
        if (big_len)
            areas.push_back({static_cast<uint32_t>(kBigArea), 0, static_cast<uint32_t>(big_len), "BIGAREA"});
        ASSERT_EQ(dc_log_config_phy_mem_area(areas.data(), static_cast<uint32_t>(areas.size())), DC_OK);
    }

    // The area's 12-byte head holds the write position in its second word. Text is read from area
    // + 12 for that many bytes.
    static uint32_t write_pos(uint64_t area)
    {
        uint32_t head[3] = {};
        Board::instance().physmem().read(area, head, sizeof head);
        return head[1];
    }

    static std::string mem(uint64_t phys, std::size_t len)
    {
        std::string s(len, '\0');
        Board::instance().physmem().read(phys, s.data(), len);
        return s;
    }

    // Four members are always packed. The three board-backed ones are added only when cp children
    // load the board file. UBOOT is absent because SetUp configures no reserved memory.
    std::set<std::string> expected_plain_members() const
    {
        std::set<std::string> m{"VER.TXT", "QIVLOG", "LOG_MOD21", "cmdline"};
        if (cp_sees_board)
            m.insert({"mtd", "mtrc", "etrelk"});
        return m;
    }
};

TEST_F(LogPackage, SixRunsKeepFiveInOrderAndEmptyTheAreas)
{
    // The panic region is built with an explicit length of 7 so the bytes after the NUL are kept.
    // The packed member must match them exactly.
    Board::instance().emplace<BlackBoxRegion>("/proc/trelk/regions/dfx", "dfx: lane 3 down\n");
    Board::instance().emplace<BlackBoxRegion>("/proc/trelk/regions/panic", std::string("oops\0\x01\x02", 7));
    for (int run = 1; run <= 6; ++run) {
        dc_log_msg(0x1500003, "module line of run %d\n", run);
        ASSERT_EQ(dc_log_save_all_logs(), DC_OK) << "run " << run;
        // Emptied; the public area then takes the line that says so.
        const std::string pub = mem(kPubArea + 12, write_pos(kPubArea));
        EXPECT_THAT(pub, HasSubstr("@after log backup {"));
        EXPECT_THAT(pub, testing::Not(HasSubstr("module line")));
        // The module area is emptied too: its write position is back to zero.
        EXPECT_EQ(write_pos(kModArea), 0u);
    }
    // Five packages survive six saves, newest first. QIVLOGk holds "run 6-k", so run 1's package
    // was dropped and none was shuffled out of order.
    for (int k = 0; k < 5; ++k) {
        const std::string pkg = std::string(kLogDir) + "/QIVLOG" + std::to_string(k) + ".TGZ";
        ASSERT_TRUE(exists(pkg)) << pkg;
        EXPECT_EQ(member(pkg, "VER.TXT"), "run " + std::to_string(6 - k) + "\n") << pkg;
        struct stat st{};
        ASSERT_EQ(::stat(pkg.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0660u);
    }
    // The series stops at five, and the work folder is removed after each save.
    EXPECT_FALSE(exists(std::string(kLogDir) + "/QIVLOG5.TGZ"));
    EXPECT_FALSE(exists("/tmp/BOXTEMP"));

    const std::string newest = std::string(kLogDir) + "/QIVLOG0.TGZ";
    std::set<std::string> want = expected_plain_members();
    want.insert({"dfx", "panic"});
    EXPECT_EQ(members(newest), want);
    EXPECT_THAT(member(newest, "QIVLOG"), HasSubstr("module line of run 6\n"));
    // Run 5's line would read "module line of run 5". Its absence shows the area was emptied
    // before run 6 wrote.
    EXPECT_THAT(member(newest, "QIVLOG"), testing::Not(HasSubstr("run 5")));
    EXPECT_THAT(member(newest, "LOG_MOD21"), HasSubstr("module line of run 6\n"));
    EXPECT_EQ(member(newest, "dfx"), "dfx: lane 3 down\n");
    EXPECT_EQ(member(newest, "panic"), std::string("oops\0\x01\x02", 7));
    // cmdline is copied from the host's own /proc/cmdline, not from the board.
    EXPECT_EQ(member(newest, "cmdline"), read_file("/proc/cmdline"));
    if (cp_sees_board) {
        EXPECT_EQ(member(newest, "mtrc"), kMtrc);
        EXPECT_EQ(member(newest, "etrelk"), kEtrelk);
        EXPECT_THAT(member(newest, "mtd"), HasSubstr("\"bootlog\"\n"));
    }
}

TEST_F(LogPackage, WithoutRegionsTheOtherFilesAreThere)
{
    // Precondition: no region folder exists, so the save must go ahead without black-box members.
    ASSERT_FALSE(exists("/proc/trelk/regions"));
    ASSERT_EQ(dc_log_save_to_file("/tmp/one.tgz"), DC_OK);
    EXPECT_EQ(members("/tmp/one.tgz"), expected_plain_members());
}

TEST_F(LogPackage, ReservedMemoryIsPackedThenZeroed)
{
    // Returns 0 while nothing is configured and also while the area holds text. After the save it
    // returns 2.
    EXPECT_EQ(dc_uboot_empty(), 0) << "nothing configured";
    config_uboot();
    // The 22-byte prefix plus the fill makes exactly kUbootSize bytes, so the member's whole
    // length is checked.
    const std::string boot_text = "U-Boot 2026.01 ddr ok\n" + std::string(kUbootSize - 22, 'u');
    Board::instance().physmem().write(kUboot, boot_text.data(), boot_text.size());
    EXPECT_EQ(dc_uboot_empty(), 0);
    ASSERT_EQ(dc_log_save_to_file("/tmp/boot.tgz"), DC_OK);
    EXPECT_EQ(member("/tmp/boot.tgz", "UBOOT"), boot_text);
    // Packing zeroes the whole reserved area.
    EXPECT_EQ(mem(kUboot, kUbootSize), std::string(kUbootSize, '\0'));
    EXPECT_EQ(dc_uboot_empty(), 2);
}

TEST_F(LogPackage, FileNumZeroMovesTheSevenDefaultNames)
{
    config_uboot();
    ASSERT_TRUE(make_dirs("/tmp/kept"));
    // The zero-initialised config leaves file_num at 0. Only the pathname is set.
    dc_log_file_config cfg{};
    std::strcpy(cfg.pathname, "/tmp/kept");
    ASSERT_EQ(dc_log_config_file_info(&cfg), DC_OK);
    ASSERT_EQ(dc_log_save_to_file("/tmp/moved.tgz"), DC_OK);
    // Seven names when cp sees the board: these four plus the three board-backed ones. The module
    // area's LOG_MOD21 is not among them.
    std::vector<std::string> names{"UBOOT", "QIVLOG", "cmdline", "VER.TXT"};
    if (cp_sees_board)
        names.insert(names.end(), {"mtd", "mtrc", "etrelk"});
    for (const std::string &n : names)
        EXPECT_TRUE(exists("/tmp/kept/" + n)) << n;
    // The kept copy and the packed copy match, so both come from the same VER.TXT of this save.
    EXPECT_EQ(read_file("/tmp/kept/VER.TXT"), member("/tmp/moved.tgz", "VER.TXT"));
}

TEST_F(LogPackage, RefusedConfigurationAndPaths)
{
    // A count of 17 is refused, while 1 and 3 are accepted elsewhere in this file.
    EXPECT_EQ(dc_log_config_dir_and_num("/tmp/x", 17), kBadParam);
    EXPECT_EQ(dc_log_config_dir_and_num(nullptr, 3), kBadParam);
    EXPECT_EQ(dc_log_config_phy_mem_area(nullptr, 1), kBadParam);
    dc_log_file_config cfg{};
    EXPECT_EQ(dc_log_config_file_info(&cfg), kBadParam) << "no pathname";
    std::strcpy(cfg.pathname, "/tmp");
    // A file_num of 22 is refused even with a valid pathname.
    cfg.file_num = 22;
    EXPECT_EQ(dc_log_config_file_info(&cfg), kBadParam);
    EXPECT_EQ(dc_log_config_file_info(nullptr), kBadParam);
    EXPECT_EQ(dc_log_save_to_file(nullptr), kBadParam);

    // "/tmp/" is 5 characters, plus 61 plus ".tgz" gives 4 more: 70 characters, which is accepted.
    // One more character is refused.
    const std::string seventy = "/tmp/" + std::string(61, 'p') + ".tgz";
    ASSERT_EQ(seventy.size(), 70u);
    EXPECT_EQ(dc_log_save_to_file(seventy.c_str()), DC_OK);
    EXPECT_EQ(members(seventy), expected_plain_members());
    const std::string seventy_one = "/tmp/" + std::string(62, 'p') + ".tgz";
    dc_log_msg(3, "kept text\n");
    // The refused path leaves no package and no work folder behind.
    EXPECT_EQ(dc_log_save_to_file(seventy_one.c_str()), kFailed);
    EXPECT_FALSE(exists(seventy_one));
    EXPECT_FALSE(exists("/tmp/BOXTEMP"));
}

TEST_F(LogPackage, SeriesWhoseMovesDoNotFitKeepsItsPackages)
{
    // The package path fits (70 characters) but the moves of the series do not.
    const std::string dir = "/tmp/" + std::string(53, 'd');
    ASSERT_TRUE(make_dirs(dir));
    ASSERT_EQ(dc_log_config_dir_and_num(dir.c_str(), 1), DC_OK);
    // With a count of 1 there is no older package to move, so this save succeeds.
    ASSERT_EQ(dc_log_save_all_logs(), DC_OK) << "one package: nothing to move";
    const std::string first = read_file(dir + "/QIVLOG0.TGZ");
    ASSERT_FALSE(first.empty());
    // Two hand-made older packages, equal to the first, give the series something to move.
    for (const char *older : {"/QIVLOG1.TGZ", "/QIVLOG2.TGZ"})
        std::ofstream(dir + older, std::ios::binary) << first;
    ASSERT_EQ(dc_log_config_dir_and_num(dir.c_str(), 3), DC_OK);
    dc_log_msg(3, "kept text\n");
    // The failed save must leave all three packages and the area's text as they were, with no
    // ".new" left over.
    EXPECT_EQ(dc_log_save_all_logs(), 0x1B1006Au);
    for (const char *kept : {"/QIVLOG0.TGZ", "/QIVLOG1.TGZ", "/QIVLOG2.TGZ"})
        EXPECT_EQ(read_file(dir + kept), first) << kept;
    EXPECT_FALSE(exists(dir + "/QIVLOG0.TGZ.new"));
    EXPECT_THAT(mem(kPubArea + 12, write_pos(kPubArea)), HasSubstr("kept text\n"));
}

TEST_F(LogPackage, FullFileSystemKeepsSeriesAndAreas)
{
    ASSERT_TRUE(make_dirs(kLogDir));
    // A 256 KiB tmpfs holds the first package but not the second.
    if (::mount("tmpfs", kLogDir, "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no tmpfs mount in this sandbox: " << std::strerror(errno);
    ASSERT_EQ(dc_log_save_all_logs(), DC_OK);
    const std::string first = read_file(std::string(kLogDir) + "/QIVLOG0.TGZ");
    ASSERT_FALSE(first.empty());

    // An area of random bytes does not compress: the package cannot fit.
    config_uboot(kBigSize);
    std::string noise(kBigSize, '\0');
    std::mt19937 gen(7);
    std::generate(noise.begin(), noise.end(), [&] { return static_cast<char>(gen()); });
    Board::instance().physmem().write(kBigArea, noise.data(), noise.size());
    const std::string boot_text(kUbootSize, 'b');
    Board::instance().physmem().write(kUboot, boot_text.data(), boot_text.size());
    dc_log_msg(3, "text that must survive\n");
    const uint32_t pos = write_pos(kPubArea);

    // The failure must leave everything untouched: the series unchanged, no new package, the
    // public area not cleared, and neither reserved area zeroed, unlike a successful save.
    EXPECT_EQ(dc_log_save_all_logs(), kFailed);
    EXPECT_EQ(read_file(std::string(kLogDir) + "/QIVLOG0.TGZ"), first);
    EXPECT_FALSE(exists(std::string(kLogDir) + "/QIVLOG1.TGZ"));
    EXPECT_FALSE(exists(std::string(kLogDir) + "/QIVLOG0.TGZ.new"));
    EXPECT_GE(write_pos(kPubArea), pos) << "the public area was not cleared";
    EXPECT_THAT(mem(kPubArea + 12, write_pos(kPubArea)), HasSubstr("text that must survive\n"));
    EXPECT_EQ(mem(kUboot, kUbootSize), boot_text);
    EXPECT_EQ(mem(kBigArea, kBigSize), noise);
    ::umount(kLogDir);
}

// A host hook that runs each command and ends the process at the k-th.
int g_kill_at = 0;
// The hook counts commands from 1 and ends the process before running the k-th. With g_kill_at at
// 0 it never ends it.
int g_commands = 0;
int run_or_die(const char *cmd, uint32_t, uint32_t, uint32_t)
{
    if (++g_commands == g_kill_at)
        ::_exit(0);
    const int st = std::system(cmd);
    // A command the shell could not start gives -1; otherwise the command's exit code.
    return st == -1 ? -1 : WEXITSTATUS(st);
}

TEST_F(LogPackage, KillAtEveryCommandLeavesOnlyWholePackages)
{
    ::unsetenv("LD_PRELOAD");  // the hook's shell runs the plain tools
    dc_system_add_hook(&run_or_die);
    g_kill_at = 0;
    g_commands = 0;
    // Two unkilled saves count the commands and leave at least two packages. Per run is half the
    // total, taking both saves to run the same number of commands.
    ASSERT_EQ(dc_log_save_all_logs(), DC_OK);
    ASSERT_EQ(dc_log_save_all_logs(), DC_OK);
    const int per_run = g_commands / 2;
    ASSERT_GT(per_run, 5);
    for (int k = 1; k <= per_run; ++k) {
        const pid_t pid = ::fork();
        // Each kill point runs in its own forked child, so the parent's counter and hook state
        // stay as they were. The child resets its counter and sets the point.
        if (pid == 0) {
            g_kill_at = k;
            g_commands = 0;
            dc_log_save_all_logs();
            ::_exit(0);
        }
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        DIR *dir = ::opendir(kLogDir);
        ASSERT_NE(dir, nullptr);
        int packages = 0;
        while (const dirent *e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() < 4 || name.substr(name.size() - 4) != ".TGZ")
                continue;
            ++packages;
            // Every .TGZ left after the kill must read back with tar. A half-written package would
            // fail here.
            EXPECT_EQ(sh_status("tar -tzf " + std::string(kLogDir) + "/" + name + " >/dev/null"), 0)
                << name << " after a kill at command " << k;
        }
        ::closedir(dir);
        // The killed save may not cost a package: at least the two made before it remain.
        EXPECT_GE(packages, 2) << "kill at command " << k;
    }
    dc_system_add_hook(nullptr);
}

// A host hook that runs each command; right after the work directory's
// removal another user plants a link there to a folder of theirs, or a
// folder of theirs holding one, as one who wins the race between the
// removal and the directory's creation.  The plant neither stops the
// package nor receives any of it.
const std::string kOtherFolder = "/tmp/other_folder";
// g_planted makes the plant happen once per save. g_plant_folder picks a folder holding d, or a
// link to the other user's folder.
bool g_planted = false;
bool g_plant_folder = false;
int run_and_plant(const char *cmd, uint32_t, uint32_t, uint32_t)
{
    // The command runs first, so the plant lands right after the work folder's removal.
    const int st = std::system(cmd);
    if (!g_planted && std::string(cmd) == "rm -rf /tmp/BOXTEMP") {
        g_planted = true;
        auto plant = [] {
            return g_plant_folder ? ::mkdir("/tmp/BOXTEMP", 0777) == 0 && ::mkdir("/tmp/BOXTEMP/d", 0755) == 0
                                  : ::symlink(kOtherFolder.c_str(), "/tmp/BOXTEMP") == 0;
        };
        // The plant is made as another user when the sandbox has one, else as this user. A plant
        // that fails both ways fails the command.
        if (!varda::test::as_other_user(plant) && !plant())
            return -1;
    }
    return st == -1 ? -1 : WEXITSTATUS(st);
}

TEST_F(LogPackage, WorkDirectoryPlantedIsMovedAsideAndNeverWrittenThrough)
{
    ::unsetenv("LD_PRELOAD");  // the hook's shell runs the plain tools
    // chmod after mkdir so the umask cannot narrow 0777.
    auto folder = [] { return ::mkdir(kOtherFolder.c_str(), 0777) == 0 && ::chmod(kOtherFolder.c_str(), 0777) == 0; };
    if (!varda::test::as_other_user(folder)) {
        ASSERT_TRUE(folder()) << "no other uid in this sandbox: made as this user";
    }
    config_uboot();
    for (const bool plant_folder : {false, true}) {
        SCOPED_TRACE(plant_folder ? "a folder of theirs" : "a link to a folder of theirs");
        // A different fill each round shows the package's UBOOT comes from this round's memory.
        const std::string boot_text(kUbootSize, plant_folder ? 'f' : 'u');
        Board::instance().physmem().write(kUboot, boot_text.data(), boot_text.size());
        dc_log_msg(3, "text that must survive\n");
        g_planted = false;
        g_plant_folder = plant_folder;
        dc_system_add_hook(&run_and_plant);
        EXPECT_EQ(dc_log_save_all_logs(), DC_OK);
        dc_system_add_hook(nullptr);
        ASSERT_TRUE(g_planted);

        // Nothing may appear in the other user's folder. An unreadable folder leaves the list
        // empty.
        std::vector<std::string> written;
        if (DIR *dir = ::opendir(kOtherFolder.c_str())) {
            while (const dirent *e = ::readdir(dir))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    written.push_back(e->d_name);
            ::closedir(dir);
        }
        EXPECT_THAT(written, testing::IsEmpty()) << "written through the planted link";
        // The plant went aside whole and the package was made in a
        // directory of ours.
        const std::vector<std::string> aside = varda::test::entries_beside("/tmp/BOXTEMP");
        ASSERT_EQ(aside.size(), 1u);
        struct stat st {};
        ASSERT_EQ(::lstat((plant_folder ? aside[0] + "/d" : aside[0]).c_str(), &st), 0);
        EXPECT_TRUE(plant_folder ? S_ISDIR(st.st_mode) : S_ISLNK(st.st_mode));
        const std::string package = std::string(kLogDir) + "/QIVLOG0.TGZ";
        EXPECT_THAT(member(package, "QIVLOG"), HasSubstr("text that must survive\n"));
        EXPECT_EQ(member(package, "UBOOT"), boot_text);
        EXPECT_FALSE(exists("/tmp/BOXTEMP"));
        // Removes the moved plant so the next round again finds exactly one entry.
        ASSERT_EQ(std::system(("rm -rf " + aside[0]).c_str()), 0);
    }
}

TEST_F(LogPackage, DumpTaskPacksEveryPeriodOfBoardTime)
{
    // Board time runs ahead of wall time, so a 600-second period passes within the 20-second real
    // wait.
    set_fast_sleep(true);
    ASSERT_TRUE(make_dirs("/tmp/dump"));
    const uint64_t start = now_ns();
    ASSERT_EQ(dc_log_dump_init("/tmp/dump/QIVLOGDUMP.TGZ", 600), DC_OK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!exists("/tmp/dump/QIVLOGDUMP.TGZ") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(exists("/tmp/dump/QIVLOGDUMP.TGZ"));
    // The file appears only after at least 600 seconds of board time, in nanoseconds.
    EXPECT_GE(now_ns() - start, 600ull * 1000000000ull);
    EXPECT_EQ(sh_status("tar -tzf /tmp/dump/QIVLOGDUMP.TGZ >/dev/null"), 0);
}

// ---- the flash log -------------------------------------------------------------

constexpr uint32_t kFlashDev = 2;
// Where the log head starts inside the flash device.
constexpr uint32_t kLogAt = 0x2000;

// Installs a 0x40000-byte NOR flash as device 2 and empties /tmp/flash.log before each test.
// TearDown removes the device.
struct FlashLog : testing::Test {
    MtdDevice *mtd = nullptr;

    void SetUp() override
    {
        mtd = varda::test::install_nor_flash(kFlashDev, "flashlog", 0x40000);
        ASSERT_NE(mtd, nullptr);
        std::ofstream("/tmp/flash.log") << "";
    }
    void TearDown() override { dc_delete_flash(kFlashDev); }

    std::vector<uint8_t> head(uint32_t read, uint32_t write, uint32_t size, uint32_t count)
    {
        // The 64-byte head starts as 0xEE, and only the magic, read, size, write and count words
        // are set, in host byte order. The untouched 0xEE bytes let tests see which words a save
        // rewrites.
        std::vector<uint8_t> h(64, 0xEE);
        const uint32_t words[][2] = {{0, DC_FLASH_LOG_MAGIC}, {8, read}, {12, size}, {16, write}, {24, count}};
        for (const auto &w : words)
            std::memcpy(&h[w[0]], &w[1], 4);
        return h;
    }
    void put(const std::vector<uint8_t> &h, uint32_t size)
    {
        std::vector<uint8_t> img = h;
        for (uint32_t i = 0; i < size; ++i)
            img.push_back(static_cast<uint8_t>(i * 7 + (i >> 8)));
        mtd->set_raw(kLogAt, img);
    }
    std::string data(uint32_t from, uint32_t to)
    {
        // The expected bytes for data offsets [from, to), by the same formula as put.
        std::string s;
        for (uint32_t i = from; i < to; ++i)
            s += static_cast<char>(i * 7 + (i >> 8));
        return s;
    }
    uint32_t word(uint32_t off)
    {
        const auto b = mtd->raw(kLogAt + off, 4);
        uint32_t v;
        std::memcpy(&v, b.data(), 4);
        return v;
    }
};

TEST_F(FlashLog, CopiesTheUnreadBytesThenReadsEmpty)
{
    // With read at 0x100 and write at 0x300, the file gets the 0x200 bytes between them.
    put(head(0x100, 0x300, 0x1000, 41), 0x1000);
    ASSERT_EQ(dc_save_flash_log(kFlashDev, kLogAt, "/tmp/flash.log"), 0);
    EXPECT_EQ(read_file("/tmp/flash.log"), data(0x100, 0x300));
    // After the copy the write word equals the read position, so nothing is left unread, and the
    // count rises from 41 to 42.
    EXPECT_EQ(word(16), 0x100u) << "write position";
    EXPECT_EQ(word(24), 42u) << "dump count";
    EXPECT_EQ(mtd->raw(kLogAt + 28, 4), std::vector<uint8_t>(4, 0xEE)) << "other head bytes kept";

    // A second call finds nothing unread, says so and still returns 0.
    testing::internal::CaptureStdout();
    EXPECT_EQ(dc_save_flash_log(kFlashDev, kLogAt, "/tmp/flash.log"), 0);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("No flash log record\n"));
}

TEST_F(FlashLog, RefusedHeads)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> h;
        int rc;
    } cases[] = {
        {"no magic", std::vector<uint8_t>(64, 0xFF), static_cast<int>(kFailed)},
        {"size too large", head(0, 0x10, 0xFFFC1, 0), static_cast<int>(kFailed)},
        {"write past the data", head(0x10, 0x1001, 0x1000, 0), static_cast<int>(kBadParam)},
    };
    for (const Case &c : cases) {
        put(c.h, 0x1000);
        EXPECT_EQ(dc_save_flash_log(kFlashDev, kLogAt, "/tmp/flash.log"), c.rc) << c.what;
        // A refused head is left byte for byte as written.
        EXPECT_EQ(mtd->raw(kLogAt, 64), c.h) << c.what << ": the head is not consumed";
    }
    EXPECT_EQ(dc_save_flash_log(kFlashDev, kLogAt, nullptr), static_cast<int>(kBadParam));
    // A file that cannot be opened returns 1, and an uninstalled device returns its own code.
    EXPECT_EQ(dc_save_flash_log(kFlashDev, kLogAt, "/tmp/no/such/dir/file"), 1);
    EXPECT_EQ(dc_save_flash_log(kFlashDev + 1, kLogAt, "/tmp/flash.log"), 0x2000003) << "no such flash";
}

TEST_F(FlashLog, CutDuringTheHeadWriteFindsTheFileComplete)
{
    put(head(0x100, 0x300, 0x1000, 1), 0x1000);
    // The image to restore before each cut: the head plus all 0x1000 data bytes.
    const std::vector<uint8_t> committed = mtd->raw(kLogAt, 64 + 0x1000);
    const uint64_t before = mtd->worn_bytes();
    ASSERT_EQ(dc_save_flash_log(kFlashDev, kLogAt, "/tmp/flash.log"), 0);
    // The bytes a full save wears on flash bound the cut points to try.
    const uint64_t bytes = mtd->worn_bytes() - before;
    ASSERT_GT(bytes, 0u);
    for (uint64_t cut = 1; cut < bytes; ++cut) {  // 0 would cut the reads too
        // Each cut starts from the same flash image and an empty file.
        mtd->set_raw(kLogAt, committed);
        std::ofstream("/tmp/flash.log") << "";
        mtd->power_cut_after(cut, static_cast<uint32_t>(cut) + 1);
        const int rc = dc_save_flash_log(kFlashDev, kLogAt, "/tmp/flash.log");
        mtd->power_on();
        EXPECT_NE(rc, 0) << "the cut is reported, cut after " << cut;
        // Whatever byte the power cut stops at, the test expects the file to already hold all
        // 0x200 unread bytes and the call to report the cut.
        EXPECT_EQ(read_file("/tmp/flash.log"), data(0x100, 0x300)) << "cut after " << cut;
    }
}

}  // namespace
