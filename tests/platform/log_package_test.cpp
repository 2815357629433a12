// Log packages read back with the real tar: the rotating series, the files
// a package holds, reserved-memory areas, the move of named files, a full
// file system, a process killed at any housekeeping command, the dump task
// on fast sleep, and the copy of the flash log over simulated NOR.
#include <varda/exec.h>
#include <varda/flash.h>
#include <varda/log.h>
#include <varda/log_package.h>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <varda_sim/board.h>
#include <varda_sim/mtd.h>
#include <varda_sim/sim_time.h>
#include <vector>

#include "test_util.h"

namespace {

using namespace varda::sim;
using varda::test::read_file;

constexpr uint64_t kLogBase = 0x80000000;
constexpr uint64_t kModArea = kLogBase + 0x10000;
constexpr uint32_t kModule = 5;
constexpr uint64_t kUboot = 0x81000000;
constexpr uint32_t kUbootLen = 0x2000;
constexpr const char *kDir = "/zelkan/ofs1/bios/log";
constexpr dc_errcode kFailed = 0x1B1000F;

// Output of a shell command.
std::string Sh(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::string Member(const std::string &pkg, const std::string &name)
{
    return Sh("tar -xzOf " + pkg + " BOXTEMP/" + name + " 2>/dev/null");
}

bool Lists(const std::string &pkg) { return std::system(("tar -tzf " + pkg + " >/dev/null 2>&1").c_str()) == 0; }

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

int g_run = 0;
int Version(char *buf, uint32_t size)
{
    std::snprintf(buf, size, "run %d", g_run);
    return 0;
}

std::string AreaText(uint64_t phys)
{
    uint32_t head[3] = {};
    Board::instance().physmem().read(phys, head, sizeof head);
    std::string s(head[1], '\0');
    Board::instance().physmem().read(phys + 12, s.data(), s.size());
    return s;
}

class LogPackage : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(std::system("mkdir -p /zelkan/ofs1"), 0);
        Board::instance().add_uio("reserved_log", {{"log_map", kLogBase, 0, 0x100000}});
        Board::instance().add_uio("uboot", {{"uboot_map", kUboot, 0, kUbootLen}});
        ASSERT_EQ(dc_log_init(kLogBase, 0x10000), DC_OK);
        dc_log_module_cfg cfg{kModule, uint32_t(kModArea), 0, 0x1000, {0, 0}};
        ASSERT_EQ(dc_log_config_module(&cfg, 1), DC_OK);
        const dc_log_ext_config ext{0, Version};
        dc_log_config_ext_info(&ext);
    }

    // Logs one line into the public and the module area.
    static void LogRun(int run)
    {
        g_run = run;
        dc_log_msg(3, "public line of run %d\n", run);
        dc_log_msg((kModule << 20) | 3, "module line of run %d\n", run);
    }

    static void PlantUboot(uint8_t fill)
    {
        std::vector<uint8_t> b(kUbootLen, fill);
        Board::instance().physmem().write(kUboot, b.data(), b.size());
    }
    static void ConfigUboot()
    {
        dc_log_mem_area a{uint32_t(kUboot), 0, kUbootLen, "UBOOT"};
        ASSERT_EQ(dc_log_config_phy_mem_area(&a, 1), DC_OK);
    }
    static std::string Pkg(int k) { return std::string(kDir) + "/QIVLOG" + std::to_string(k) + ".TGZ"; }
};

TEST_F(LogPackage, SeriesOfSixKeepsFiveNewestAndEmptiesTheAreas)
{
    for (int run = 1; run <= 6; ++run) {
        LogRun(run);
        ASSERT_EQ(dc_log_save_all_logs(), DC_OK) << run;
    }
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        const int run = 6 - k;
        ASSERT_TRUE(Lists(Pkg(k)));
        EXPECT_EQ(Member(Pkg(k), "VER.TXT"), "run " + std::to_string(run));
        const std::string pub = Member(Pkg(k), "QIVLOG");
        EXPECT_NE(pub.find("public line of run " + std::to_string(run) + "\n"), std::string::npos) << pub;
        EXPECT_EQ(pub.find("public line of run " + std::to_string(run - 1) + "\n"), std::string::npos)
            << "the areas were cleared after the previous package";
        const std::string mod = Member(Pkg(k), "LOG_MOD5");
        EXPECT_NE(mod.find("module line of run " + std::to_string(run) + "\n"), std::string::npos) << mod;
        EXPECT_EQ(Member(Pkg(k), "cmdline"), read_file("/proc/cmdline"));
        struct stat st {};
        ASSERT_EQ(stat(Pkg(k).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0660u);
    }
    EXPECT_FALSE(Exists(Pkg(5)));
    EXPECT_FALSE(Exists("/tmp/BOXTEMP"));
    EXPECT_EQ(AreaText(kLogBase).find("public line"), std::string::npos);
    EXPECT_EQ(AreaText(kModArea).find("module line"), std::string::npos);
}

TEST_F(LogPackage, PackageWithoutBlackBoxRegionsAndWithUboot)
{
    PlantUboot(0x5A);
    ConfigUboot();
    EXPECT_EQ(dc_uboot_empty(), 0);
    ASSERT_EQ(dc_log_save_to_file("/tmp/one.tgz"), DC_OK);
    const std::string list = Sh("tar -tzf /tmp/one.tgz");
    for (const char *name : {"VER.TXT", "QIVLOG", "LOG_MOD5", "cmdline", "UBOOT"})
        EXPECT_NE(list.find(std::string("BOXTEMP/") + name + "\n"), std::string::npos) << name << "\n" << list;
    EXPECT_EQ(Member("/tmp/one.tgz", "UBOOT"), std::string(kUbootLen, '\x5A'));
    EXPECT_EQ(dc_uboot_empty(), 2) << "the area is zeroed once packed";

    // An area of more than 4 MiB makes the table bad.
    dc_log_mem_area big[2] = {{0x82000000, 0, 5u << 20, "BIG"}, {uint32_t(kUboot), 0, kUbootLen, "UBOOT"}};
    ASSERT_EQ(dc_log_config_phy_mem_area(big, 2), DC_OK);
    EXPECT_EQ(dc_uboot_empty(), 1);
}

TEST_F(LogPackage, ConfigurationRefusals)
{
    EXPECT_EQ(dc_log_config_dir_and_num("/tmp/x", 17), 0x1B10001);
    EXPECT_EQ(dc_log_config_dir_and_num(nullptr, 3), 0x1B10001);
    EXPECT_EQ(dc_log_config_phy_mem_area(nullptr, 1), 0x1B10001);
    EXPECT_EQ(dc_log_config_file_info(nullptr), 0x1B10001);
    dc_log_file_config cfg{};
    cfg.file_num = 22;
    std::strcpy(cfg.pathname, "/tmp/moved");
    EXPECT_EQ(dc_log_config_file_info(&cfg), 0x1B10001);
    cfg.file_num = 0;
    cfg.pathname[0] = '\0';
    EXPECT_EQ(dc_log_config_file_info(&cfg), 0x1B10001);
    EXPECT_EQ(dc_log_save_to_file(nullptr), 0x1B10001);

    // 70 characters fit the tar command, 71 do not.
    ASSERT_EQ(mkdir("/tmp/d", 0700), 0);
    const std::string fits = "/tmp/d/" + std::string(70 - 7 - 4, 'a') + ".tgz";
    const std::string too_long = "/tmp/d/" + std::string(71 - 7 - 4, 'a') + ".tgz";
    ASSERT_EQ(fits.size(), 70u);
    EXPECT_EQ(dc_log_save_to_file(fits.c_str()), DC_OK);
    EXPECT_TRUE(Lists(fits));
    EXPECT_EQ(dc_log_save_to_file(too_long.c_str()), kFailed);
    EXPECT_FALSE(Exists(too_long));
}

TEST_F(LogPackage, NamedFilesMoveIntoTheConfiguredDirectory)
{
    ASSERT_EQ(mkdir("/tmp/moved", 0700), 0);
    dc_log_file_config cfg{};
    std::strcpy(cfg.pathname, "/tmp/moved");
    cfg.file_num = 0;  // keeps the default names
    ASSERT_EQ(dc_log_config_file_info(&cfg), DC_OK);
    PlantUboot(1);
    ConfigUboot();
    ASSERT_EQ(dc_log_save_to_file("/tmp/two.tgz"), DC_OK);
    for (const char *name : {"UBOOT", "QIVLOG", "cmdline", "VER.TXT"})
        EXPECT_TRUE(Exists(std::string("/tmp/moved/") + name)) << name;
    EXPECT_EQ(read_file("/tmp/moved/UBOOT"), std::string(kUbootLen, '\x01'));
}

// A full file system: tar fails, the series and the areas stay as they were.
TEST_F(LogPackage, FullFileSystemKeepsSeriesAndAreas)
{
    ASSERT_EQ(dc_log_config_dir_and_num("/tmp/full", 3), DC_OK);
    ASSERT_EQ(mkdir("/tmp/full", 0700), 0);
    if (mount("tmpfs", "/tmp/full", "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs in this sandbox";
    LogRun(1);
    ASSERT_EQ(dc_log_save_all_logs(), DC_OK);
    ASSERT_TRUE(Lists("/tmp/full/QIVLOG0.TGZ"));
    const std::string before = read_file("/tmp/full/QIVLOG0.TGZ");

    // A reserved area too random to compress leaves no room for the package.
    constexpr uint32_t kNoiseLen = 0x80000;
    std::vector<uint8_t> noise(kNoiseLen);
    uint32_t x = 12345;
    for (auto &b : noise) {
        x = x * 1103515245 + 12345;
        b = uint8_t(x >> 16);
    }
    Board::instance().add_uio("noise", {{"m", kUboot, 0, kNoiseLen}});
    ASSERT_TRUE(Board::instance().physmem().write(kUboot, noise.data(), noise.size()));
    dc_log_mem_area a{uint32_t(kUboot), 0, kNoiseLen, "UBOOT"};
    ASSERT_EQ(dc_log_config_phy_mem_area(&a, 1), DC_OK);
    LogRun(2);
    EXPECT_EQ(dc_log_save_all_logs(), kFailed);
    EXPECT_EQ(read_file("/tmp/full/QIVLOG0.TGZ"), before);
    EXPECT_FALSE(Exists("/tmp/full/QIVLOG1.TGZ"));
    EXPECT_NE(AreaText(kLogBase).find("public line of run 2\n"), std::string::npos);
    EXPECT_EQ(dc_uboot_empty(), 0) << "the reserved area keeps its bytes";
    umount("/tmp/full");
}

// The process dies at the k-th housekeeping command: every package in
// place is whole.
TEST_F(LogPackage, KilledAtAnyCommandLeavesWholePackages)
{
    for (int run = 1; run <= 2; ++run) {
        LogRun(run);
        ASSERT_EQ(dc_log_save_all_logs(), DC_OK);
    }
    for (int k = 1; k <= 16; ++k) {
        SCOPED_TRACE(k);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            static int left;
            left = k;
            dc_system_add_hook([](const char *cmd, uint32_t, uint32_t, uint32_t) {
                if (--left == 0)
                    _exit(9);
                return std::system(cmd) == 0 ? 0 : 1;
            });
            LogRun(10 + k);
            _exit(dc_log_save_all_logs() == DC_OK ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        for (int n = 0; n < 5; ++n)
            if (Exists(Pkg(n))) {
                EXPECT_TRUE(Lists(Pkg(n))) << n;
            }
        EXPECT_TRUE(Lists(Pkg(0)));
    }
}

// The task runs forever: a child process starts it and ends once the
// first package is there.
TEST_F(LogPackage, DumpTaskBuildsOnFastSleep)
{
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        set_fast_sleep(true);
        if (dc_log_dump_init("/tmp/dump.tgz", 600) != DC_OK)
            _exit(1);
        // Sleeps return at once here, so wait by polling; the package
        // appears whole, by rename.
        for (long i = 0; i < 20000000 && !Exists("/tmp/dump.tgz"); ++i)
            sched_yield();
        _exit(Exists("/tmp/dump.tgz") ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(Lists("/tmp/dump.tgz"));
}

// ---- The flash log ----

struct FlashLog : testing::Test {
    MtdDevice *mtd = nullptr;
    static constexpr uint32_t kOff = 0x4000;

    void SetUp() override
    {
        MtdConfig c;
        c.name = "log";
        c.size = 0x10000;
        c.erase_size = 0x1000;
        c.index = 0;
        c.fresh = true;
        mtd = &add_mtd(c);
        ASSERT_TRUE(mtd->ok());
        const dc_flash_mtd_cfg cfg{1, {"/dev/mtd0"}};
        const dc_dev_cfg dev{dc_flash_mtd_install, &cfg};
        ASSERT_EQ(dc_new_flash(1, &dev), DC_OK);
        std::fclose(std::fopen("/tmp/flash.log", "w"));
    }
    void TearDown() override { dc_delete_flash(1); }

    // A record: the head with its positions, then the data.
    std::vector<uint8_t> Plant(uint32_t magic, uint32_t rd, uint32_t size, uint32_t wr, uint32_t dumps)
    {
        std::vector<uint8_t> rec(64 + size);
        auto put = [&](uint32_t off, uint32_t v) { std::memcpy(rec.data() + off, &v, 4); };
        put(0, magic);
        put(4, 0xABCD);
        put(8, rd);
        put(12, size);
        put(16, wr);
        put(24, dumps);
        for (uint32_t i = 0; i < size; ++i)
            rec[64 + i] = uint8_t(i * 31 + 7);
        mtd->set_raw(kOff, rec);
        return rec;
    }
    uint32_t HeadWord(uint32_t off)
    {
        const auto b = mtd->raw(kOff + off, 4);
        uint32_t v;
        std::memcpy(&v, b.data(), 4);
        return v;
    }
};

TEST_F(FlashLog, CopiesTheUnreadBytesAndConsumesThem)
{
    const auto rec = Plant(0x5A5AA5A5, 0x100, 0x1000, 0x300, 4);
    ASSERT_EQ(dc_save_flash_log(1, kOff, "/tmp/flash.log"), 0);
    EXPECT_EQ(read_file("/tmp/flash.log"), std::string(rec.begin() + 64 + 0x100, rec.begin() + 64 + 0x300));
    EXPECT_EQ(HeadWord(16), 0x100u);
    EXPECT_EQ(HeadWord(24), 5u);
    EXPECT_EQ(HeadWord(4), 0xABCDu) << "other head bytes are written back unchanged";

    testing::internal::CaptureStdout();
    EXPECT_EQ(dc_save_flash_log(1, kOff, "/tmp/flash.log"), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("No flash log record\n"), std::string::npos);
}

TEST_F(FlashLog, Refusals)
{
    struct Case {
        const char *name;
        uint32_t magic, rd, size, wr;
        const char *path;
        int want;
    };
    const Case cases[] = {
        {"no magic", 0x12345678, 0, 0x100, 0x10, "/tmp/flash.log", int(kFailed)},
        {"size too large", 0x5A5AA5A5, 0, 0xFFFC1, 0x10, "/tmp/flash.log", int(kFailed)},
        {"write beyond the data", 0x5A5AA5A5, 0x10, 0x100, 0x101, "/tmp/flash.log", 0x1B10001},
        {"path does not resolve", 0x5A5AA5A5, 0, 0x100, 0x10, "/tmp/none/flash.log", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Plant(c.magic, c.rd, c.size > 0x1000 ? 0x100 : c.size, c.wr, 0);
        if (c.size > 0x1000) {
            const uint32_t size = c.size;
            mtd->set_raw(kOff + 12, std::span(reinterpret_cast<const uint8_t *>(&size), 4));
        }
        EXPECT_EQ(dc_save_flash_log(1, kOff, c.path), c.want);
        EXPECT_EQ(HeadWord(24), 0u) << "the head is not consumed";
    }
    EXPECT_EQ(dc_save_flash_log(1, kOff, nullptr), 0x1B10001);
    EXPECT_EQ(dc_save_flash_log(3, kOff, "/tmp/flash.log"), 0x2000003);
}

// Power lost at any byte of the head write (its erase and programming):
// the file is already whole.
TEST_F(FlashLog, CutDuringTheHeadWriteFindsTheFileComplete)
{
    const auto rec = Plant(0x5A5AA5A5, 0x40, 0x800, 0x240, 0);
    const std::string want(rec.begin() + 64 + 0x40, rec.begin() + 64 + 0x240);
    for (uint64_t cut = 1;; ++cut) {
        Plant(0x5A5AA5A5, 0x40, 0x800, 0x240, 0);
        std::fclose(std::fopen("/tmp/flash.log", "w"));
        mtd->power_cut_after(cut);
        const int rc = dc_save_flash_log(1, kOff, "/tmp/flash.log");
        const bool hit = mtd->power_is_cut();
        mtd->power_on();
        ASSERT_EQ(read_file("/tmp/flash.log"), want) << cut;
        if (!hit) {
            EXPECT_EQ(rc, 0);
            break;
        }
        EXPECT_NE(rc, 0) << "a cut head write is reported";
    }
}

}  // namespace
