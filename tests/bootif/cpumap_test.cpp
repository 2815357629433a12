// The CPU isolation map (from the boot environment, or from the cpuset and
// shared between processes) and the zq5105 configuration query.
#include <varda/bootif.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dranta_sim.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <varda_sim/board.h>
#include <varda_sim/morvat_node.h>
#include <varda_sim/syslog.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using varda::sim::Board;
using varda::sim::SyslogCapture;

constexpr const char *kCpuset = "/cgroup1/group0/cpuset.cpus";
constexpr const char *kKeyFile = "/opt/zedi8/tmp/cpu_iso_map";

class CpuMapTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(log.ok());
        // Every case starts as a fresh process would.
        g_cpu_isolate_map = nullptr;
        cpu_isolate_map = 0xFFFFFFFF;
    }

    bool logged(const std::string &text)
    {
        const auto texts = log.texts();
        return std::any_of(texts.begin(), texts.end(), [&](const std::string &t) { return t == text; });
    }

    // Through the command, as the product software asks.
    uint32_t query()
    {
        alignas(pdtif_msg) std::array<uint8_t, 64> bytes{};
        auto *msg = reinterpret_cast<pdtif_msg *>(bytes.data());
        msg->id = 0x80000024;
        msg->length = 99;
        EXPECT_EQ(bsp_control(-1, PDTIF_OP_GET, msg), 0);
        EXPECT_EQ(msg->length, 4u);
        uint32_t map;
        std::memcpy(&map, msg->data, 4);
        return map;
    }

    SyslogCapture log;
};

TEST_F(CpuMapTest, ParseList)
{
    struct Case {
        const char *list;
        uint32_t nbits;
        uint32_t mask;
        const char *error;  // logged, or null
    };
    const Case cases[] = {
        {"0-2,5", 32, 0x27, nullptr},
        {"0-3\n6", 32, 0xF, nullptr},
        {"31", 32, 0x80000000, nullptr},
        {"0-31", 32, 0xFFFFFFFF, nullptr},
        {"1,1,2-2", 32, 0x6, nullptr},
        {"3-1", 32, 0, "bit map parselist para check error\n"},
        {"40", 32, 0, "bit map parselist para check error\n"},
        {"32", 32, 0, "bit map parselist para check error\n"},
        {"7", 4, 0, "bit map parselist para check error\n"},
        {"4294967296", 32, 0, "bit map parselist para check error\n"},  // no wrap to 0
        {"0-4294967297", 32, 0, "bit map parselist para check error\n"},
        {"0-2,x", 32, 0x7, "bit map parselist para error\n"},
        {"0-", 32, 0, "bit map parselist para error\n"},
        {"1,,2", 32, 0x2, "bit map parselist para error\n"},
        {"", 32, 0, "bit map parselist para error\n"},
        {" 1", 32, 0, "bit map parselist para error\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        log.clear();
        uint32_t mask = 0;
        bitmap_parselist(c.list, &mask, c.nbits);
        EXPECT_EQ(mask, c.mask);
        if (c.error != nullptr) {
            EXPECT_THAT(log.texts(), testing::ElementsAre(c.error));
        } else {
            EXPECT_TRUE(log.texts().empty());
        }
    }
    // Bits are ORed into what the mask held; a second word takes CPUs 32 on.
    std::array<uint32_t, 2> wide{0x100, 0};
    bitmap_parselist("0,33-34", wide.data(), 64);
    EXPECT_EQ(wide[0], 0x101u);
    EXPECT_EQ(wide[1], 0x6u);

    uint32_t mask = 0;
    bitmap_parselist(nullptr, &mask, 32);
    bitmap_parselist("1", nullptr, 32);
    EXPECT_TRUE(logged("bit map parselist para is NULL\n"));
    EXPECT_TRUE(logged("maskp is NULL\n"));
}

// ---- Without dynamic CPU switching: isolate_cpus ----

TEST_F(CpuMapTest, FromIsolateCpus)
{
    ASSERT_EQ(varda_is_sup_dyn_cpu_sw(), 0);
    dranta_sim::set_env("isolate_cpus", "0xF0");
    EXPECT_EQ(query(), 0x0Fu);
    EXPECT_EQ(g_cpu_isolate_map, &cpu_isolate_map);
    EXPECT_TRUE(logged("bsp_info: varda => cpu_isolate_map[0]=0xf .\n"));
    // Once set, it is answered without reading the environment again.
    dranta_sim::set_env("isolate_cpus", "0x0F");
    EXPECT_EQ(query(), 0x0Fu);
}

TEST_F(CpuMapTest, UnsetMapIsWorkedOutAgain)
{
    dranta_sim::set_env("isolate_cpus", "255");  // every CPU: map 0, unset
    EXPECT_EQ(query(), 0u);
    dranta_sim::set_env("isolate_cpus", "0360");  // octal 0xF0
    EXPECT_EQ(query(), 0x0Fu);

    g_cpu_isolate_map = nullptr;
    cpu_isolate_map = 0xFFFFFFFF;
    dranta_sim::restart();  // no isolate_cpus at all
    EXPECT_EQ(query(), 0u);
    EXPECT_EQ(cpu_isolate_map, 0xFFFFFFFFu);
    EXPECT_TRUE(logged("bsp_info: varda => env isolate_cpus is NULL, set default 0xf.\n"));
}

TEST_F(CpuMapTest, BoundedOutput)
{
    dranta_sim::set_env("isolate_cpus", "0xF0");
    std::array<uint8_t, 4> small{0xAA, 0xAA, 0xAA, 0xAA};
    get_cpu_iso_map(reinterpret_cast<uint32_t *>(small.data()), 2);  // too small: refused
    EXPECT_THAT(small, testing::Each(0xAA));
    EXPECT_TRUE(logged("g_cpu_isolate_map error:err=162"));
    get_cpu_iso_map(nullptr, 4);
    EXPECT_TRUE(logged("iso_map is NULL"));
}

// ---- With dynamic CPU switching: the cpuset, shared ----

bool write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

class DynamicCpuMapTest : public CpuMapTest {
protected:
    void SetUp() override
    {
        CpuMapTest::SetUp();
        // The sandbox's root is a private copy: the cgroup tree and the
        // platform user may be made here.
        ASSERT_EQ(::mkdir("/cgroup1", 0755) == 0 || errno == EEXIST, true);
        ASSERT_EQ(::mkdir("/cgroup1/group0", 0755) == 0 || errno == EEXIST, true);
        ASSERT_EQ(::mkdir("/opt/zedi8/tmp", 0755) == 0 || errno == EEXIST, true);
        ASSERT_TRUE(write_file(kCpuset, "0-3\n"));
    }
};

TEST_F(DynamicCpuMapTest, ComplementOfGroupZero)
{
    ASSERT_EQ(varda_is_sup_dyn_cpu_sw(), 1);
    EXPECT_EQ(query(), 0xFFFFFFF0u);
    EXPECT_NE(g_cpu_isolate_map, &cpu_isolate_map);
    EXPECT_TRUE(logged("The cpu isolate map update to 0xfffffff0."));
    ASSERT_TRUE(write_file(kCpuset, "0-1\n"));
    EXPECT_EQ(query(), 0xFFFFFFF0u);  // answered from the word
    bsp_cpu_deploy_update();
    EXPECT_EQ(query(), 0xFFFFFFFCu);
}

TEST_F(DynamicCpuMapTest, EmptyOrMissingCpusetAnswersZero)
{
    ASSERT_TRUE(write_file(kCpuset, ""));
    EXPECT_EQ(query(), 0u);
    EXPECT_TRUE(logged("read update iso name error:len=0"));
    ASSERT_EQ(::unlink(kCpuset), 0);
    EXPECT_EQ(query(), 0u);
    ASSERT_TRUE(write_file(kCpuset, "2"));
    EXPECT_EQ(query(), 0xFFFFFFFBu);  // still unset until now, so read again
}

TEST_F(DynamicCpuMapTest, MapIsSharedBetweenProcesses)
{
    EXPECT_EQ(query(), 0xFFFFFFF0u);
    ASSERT_TRUE(write_file(kCpuset, "0-1"));

    // Another process starts, attaches the same word and works it out anew
    // (through the library, which logs: forked alone).
    const pid_t child = varda::test::spawn_alone([] {
        g_cpu_isolate_map = nullptr;
        uint32_t map = 0;
        get_cpu_iso_map(&map, sizeof map);
        return map == 0xFFFFFFFC;
    });
    ASSERT_GE(child, 0);
    EXPECT_EQ(varda::test::wait_child(child, 60000, "held"), 0);

    // This process sees the other's value without reading the file.
    ASSERT_TRUE(write_file(kCpuset, "0"));
    EXPECT_EQ(query(), 0xFFFFFFFCu);
}

TEST_F(DynamicCpuMapTest, KeyFileGoesToThePlatformUser)
{
    std::ofstream("/etc/passwd", std::ios::app) << "varidev8:x:1508:1509::/nonexistent:/bin/false\n";
    EXPECT_EQ(query(), 0xFFFFFFF0u);
    struct stat st {};
    ASSERT_EQ(::stat(kKeyFile, &st), 0);
    EXPECT_EQ(st.st_uid, 1508u);
    EXPECT_EQ(st.st_gid, 1509u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(DynamicCpuMapTest, WithoutThePlatformUserTheMapStillWorks)
{
    std::ifstream passwd("/etc/passwd");
    const std::string all((std::istreambuf_iterator<char>(passwd)), std::istreambuf_iterator<char>());
    if (all.find("\nvaridev8:") != std::string::npos || all.rfind("varidev8:", 0) == 0)
        GTEST_SKIP() << "this machine has the platform user";
    EXPECT_EQ(query(), 0xFFFFFFF0u);
    EXPECT_TRUE(logged("[CPU_ISO_MAP]PW Is Null"));
    EXPECT_TRUE(logged("change file own or mod unsuccess"));
}

// ---- The shared word's fixed names, reached by other local users ----

constexpr int kMapProject = 3;

bool logged_part(SyslogCapture &log, const std::string &part)
{
    const auto texts = log.texts();
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string &t) { return t.find(part) != std::string::npos; });
}

// A segment at the map's key made first by another user is never the map
// (they could write what every root process answers).  One of root's that
// was not made for the key file (no record of it: too small even for one)
// is left alone and the key file made afresh for a new key; the one the
// platform account made for the map is the map, shared by design.
TEST_F(DynamicCpuMapTest, SegmentAtTheKeyIsUsedOnlyWhenOursAndWhole)
{
    uid_t platform_uid = 0;
    gid_t platform_gid = 0;
    ASSERT_TRUE(varda::test::add_platform_account(&platform_uid, &platform_gid));
    struct Case {
        const char *what;
        uid_t uid;
        gid_t gid;
        size_t size;
        int mode;
        bool given_to_root;  // IPC_SET owner root: the maker stays theirs
        bool kept;
        bool removed;  // another user's: removed and told
    };
    const Case cases[] = {
        {"another user's, mode 0666", varda::test::kOtherUid, varda::test::kOtherGid, 4, 0666, false, false, true},
        {"another user's, given to root", varda::test::kOtherUid, varda::test::kOtherGid, 4, 0666, true, false, true},
        {"another user's of 1 byte", varda::test::kOtherUid, varda::test::kOtherGid, 1, 0600, false, false, true},
        {"root's of 1 byte", 0, 0, 1, 0600, false, false, false},
        // Made by the library as the platform account (kmenu), size 0: none.
        {"the platform account's", platform_uid, platform_gid, 0, 0660, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(varda_create_cpu_ios_map(), 1);
        ASSERT_EQ(varda_cpuisomap_file_changeown(), 0);
        const key_t key = ::ftok(kKeyFile, kMapProject);
        ASSERT_NE(key, -1);
        if (const int old = ::shmget(key, 0, 0); old >= 0)
            ::shmctl(old, IPC_RMID, nullptr);
        int planted = -1;
        const auto plant = [&] {
            if (c.size == 0) {
                g_cpu_isolate_map = nullptr;
                return varda_cpu_iso_shm_init(4) != nullptr;
            }
            planted = ::shmget(key, c.size, IPC_CREAT | IPC_EXCL | c.mode);
            void *word = planted < 0 ? reinterpret_cast<void *>(-1) : ::shmat(planted, nullptr, 0);
            if (word == reinterpret_cast<void *>(-1))
                return false;
            std::memset(word, 0x05, c.size);
            shmid_ds ds{};
            if (c.given_to_root) {
                if (::shmctl(planted, IPC_STAT, &ds) != 0)
                    return false;
                ds.shm_perm.uid = 0;
                ds.shm_perm.gid = 0;
                ds.shm_perm.mode = 0660;
                if (::shmctl(planted, IPC_SET, &ds) != 0)
                    return false;
            }
            return ::shmdt(word) == 0;
        };
        ASSERT_TRUE(c.uid == 0 ? plant() : varda::test::as_user(c.uid, c.gid, plant));
        if (c.uid != 0)
            planted = ::shmget(key, 0, 0);  // the child's identifier is the same
        log.clear();
        g_cpu_isolate_map = nullptr;
        EXPECT_EQ(query(), 0xFFFFFFF0u);
        const int in_use = ::shmget(::ftok(kKeyFile, kMapProject), 0, 0);
        shmid_ds ds{};
        ASSERT_EQ(::shmctl(in_use, IPC_STAT, &ds), 0);
        if (c.kept) {
            EXPECT_EQ(in_use, planted);
            continue;
        }
        EXPECT_NE(in_use, planted);
        EXPECT_EQ(ds.shm_perm.cuid, 0u);
        EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
        EXPECT_GE(ds.shm_segsz, 4u);
        EXPECT_EQ(logged_part(log, "cpu iso map share memory of /opt/zedi8/tmp/cpu_iso_map made by uid " +
                                       std::to_string(c.uid)),
                  c.removed);
        shmid_ds left{};
        EXPECT_EQ(::shmctl(planted, IPC_STAT, &left) == 0, !c.removed) << "root's own is left alone";
        if (!c.removed)
            ::shmctl(planted, IPC_RMID, nullptr);
    }
}

// The key file is given to the platform account: what stands at its name
// must be a file made for it, never another one.  A file of another user
// is moved aside and the key file made afresh; the platform account's own
// key file is kept.  A second name of root's own file there (made as root:
// it stands for one made by whoever may write that folder) is used, as a
// new key file would split the map, but not given away.
TEST_F(DynamicCpuMapTest, KeyFileIsNeverAnotherFileGivenAway)
{
    uid_t platform_uid = 0;
    gid_t platform_gid = 0;
    ASSERT_TRUE(varda::test::add_platform_account(&platform_uid, &platform_gid));
    constexpr const char *kRootsFile = "/opt/zedi8/roots_file";
    enum Plant { kSecondName, kTheirFile, kPlatformsFile };
    for (const Plant plant : {kSecondName, kTheirFile, kPlatformsFile}) {
        SCOPED_TRACE(plant == kSecondName ? "root's file" : plant == kTheirFile ? "their file" : "platform's");
        ::unlink(kKeyFile);
        ::unlink(kRootsFile);
        std::ofstream(kRootsFile) << "root's own";
        ASSERT_EQ(::chmod(kRootsFile, 0600), 0);
        if (plant == kSecondName) {
            ASSERT_EQ(::link(kRootsFile, kKeyFile), 0);
        } else {
            std::ofstream(kKeyFile) << "";
            const bool theirs = plant == kTheirFile;
            ASSERT_EQ(::chown(kKeyFile, theirs ? varda::test::kOtherUid : platform_uid,
                              theirs ? varda::test::kOtherGid : platform_gid),
                      0);
            ASSERT_EQ(::chmod(kKeyFile, theirs ? 0666 : 0640), 0);
        }
        struct stat planted {};
        ASSERT_EQ(::lstat(kKeyFile, &planted), 0);
        g_cpu_isolate_map = nullptr;
        EXPECT_EQ(query(), 0xFFFFFFF0u);

        struct stat st {};
        ASSERT_EQ(::lstat(kRootsFile, &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ASSERT_EQ(::lstat(kKeyFile, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_ino == planted.st_ino, plant != kTheirFile);
        if (plant == kSecondName)
            continue;  // root's, checked above
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_uid, platform_uid);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

// After the first root process the key file is the platform account's,
// and its owner may give it a second name (made here as root, standing for
// the platform account where it may write the folder).  A later root
// process keeps that key file, so the map stays one: a process started
// earlier sees the later one's update.
TEST_F(DynamicCpuMapTest, SecondNameOnThePlatformsKeyFileKeepsOneMap)
{
    uid_t platform_uid = 0;
    gid_t platform_gid = 0;
    ASSERT_TRUE(varda::test::add_platform_account(&platform_uid, &platform_gid));
    ::unlink(kKeyFile);
    ::unlink("/opt/zedi8/tmp/second");
    EXPECT_EQ(query(), 0xFFFFFFF0u);
    uint32_t *earlier = g_cpu_isolate_map;
    ASSERT_NE(earlier, nullptr);
    struct stat before {};
    ASSERT_EQ(::lstat(kKeyFile, &before), 0);
    ASSERT_EQ(before.st_uid, platform_uid);
    ASSERT_EQ(::link(kKeyFile, "/opt/zedi8/tmp/second"), 0);

    g_cpu_isolate_map = nullptr;  // a later process
    ASSERT_TRUE(write_file(kCpuset, "0-1"));
    bsp_cpu_deploy_update();
    EXPECT_EQ(*earlier, 0xFFFFFFFCu);
    struct stat after {};
    ASSERT_EQ(::lstat(kKeyFile, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, platform_uid);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    ::unlink("/opt/zedi8/tmp/second");
}

TEST_F(DynamicCpuMapTest, NoSharedWordAnswersZero)
{
    ::unlink(kKeyFile);
    ASSERT_EQ(::rmdir("/opt/zedi8/tmp"), 0);  // the key file cannot be made
    EXPECT_EQ(query(), 0u);
    EXPECT_EQ(g_cpu_isolate_map, nullptr);
    EXPECT_TRUE(logged("Fail to init cpu iso map share memory"));
    EXPECT_TRUE(logged("Fail to open /opt/zedi8/tmp/cpu_iso_map,fd=-1,errno=2"));
}

TEST_F(DynamicCpuMapTest, UpdateWithAPattern)
{
    ASSERT_TRUE(write_file("/tmp/cpus", "isolated cpus: 2-3\n"));
    EXPECT_EQ(update_cpu_iso_map("/tmp/cpus", "cpus: ", 0), 0);
    ASSERT_NE(g_cpu_isolate_map, nullptr);  // chosen as a query would
    EXPECT_EQ(*g_cpu_isolate_map, 0xCu);
    EXPECT_EQ(update_cpu_iso_map("/tmp/cpus", "absent", 0), 0);
    EXPECT_EQ(*g_cpu_isolate_map, 0u);
    EXPECT_TRUE(logged("The cpu isolate map set to default."));
    EXPECT_EQ(update_cpu_iso_map("/tmp/cpus", "", 1), 0);  // parsed from the start: nothing
    EXPECT_EQ(*g_cpu_isolate_map, 0xFFFFFFFFu);

    EXPECT_EQ(update_cpu_iso_map(nullptr, nullptr, 0), -1);
    EXPECT_TRUE(logged("update_cpu_iso_map filename is NULL."));
    EXPECT_EQ(update_cpu_iso_map("/tmp/none", nullptr, 0), -1);
    EXPECT_TRUE(logged("file name /tmp/none error:len=9"));
    const std::string too_long = "/" + std::string(4096, 'a');
    EXPECT_EQ(update_cpu_iso_map(too_long.c_str(), nullptr, 0), -1);
    EXPECT_EQ(varda_is_dir(nullptr), 0);
    EXPECT_TRUE(logged("varda_is_dir: param is NULL\n"));
    EXPECT_EQ(varda_is_dir(kCpuset), 0);
    EXPECT_EQ(varda_is_dir("/cgroup1/group0"), 1);
}

// ---- zq5105 configuration query ----

constexpr uint32_t kCfgReg = 0xF3E01090;

TEST_F(CpuMapTest, ConfigurationQueryThroughTheBoardServicesNode)
{
    auto &node = Board::instance().emplace<varda::sim::MorvatNode>("/dev/morvat");
    const uint32_t want = 0x5105A5C3;
    ASSERT_TRUE(Board::instance().physmem().write(kCfgReg, &want, sizeof want));
    uint32_t value = 0;
    EXPECT_EQ(varda_get_zq5105_cfg("/dev/morvat", &value), 0);
    EXPECT_EQ(value, want);
    EXPECT_THAT(node.commands, testing::ElementsAre(0xF0000004u));
    EXPECT_TRUE(log.texts().empty());
}

// Records the request and the 88 bytes it came with; answers like the node.
class RecordingNode : public varda::sim::Device {
public:
    int ioctl(unsigned long request, void *arg) override
    {
        requests.push_back(request);
        auto *b = static_cast<uint8_t *>(arg);
        seen.assign(b, b + 88);
        std::memcpy(b + 20, &answer, 4);
        return result;
    }
    std::vector<unsigned long> requests;
    std::vector<uint8_t> seen;
    uint32_t answer = 0;
    int result = 0;
};

TEST_F(CpuMapTest, ConfigurationQueryRecord)
{
    auto &node = Board::instance().emplace<RecordingNode>("/dev/morvat");
    node.answer = 0x01020304;
    uint32_t value = 0;
    EXPECT_EQ(varda_get_zq5105_cfg("/dev/morvat", &value), 0);
    EXPECT_EQ(value, 0x01020304u);
    ASSERT_EQ(node.requests.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(node.requests[0]), 0xF0000004u);
    std::vector<uint8_t> want(88, 0);
    want[4] = 4;
    const uint8_t addr[] = {0x90, 0x10, 0xE0, 0xF3};  // little-endian
    std::copy(std::begin(addr), std::end(addr), want.begin() + 8);
    EXPECT_EQ(node.seen, want);

    // A failed command: logged, and the record's word taken all the same.
    node.result = -EIO;
    node.answer = 0x77;
    EXPECT_EQ(varda_get_zq5105_cfg("/dev/morvat", &value), -1);
    EXPECT_EQ(value, 0x77u);
    EXPECT_TRUE(logged("bsp_err: varda => [varda_vesk_dev_ctl] ioctl failed: -1\r\n"));
}

TEST_F(CpuMapTest, ConfigurationQueryRefusals)
{
    Board::instance().remove("/dev/morvat");
    uint32_t value = 5;
    EXPECT_EQ(varda_get_zq5105_cfg(nullptr, &value), -1);
    EXPECT_EQ(varda_get_zq5105_cfg("/dev/morvat", nullptr), -1);
    EXPECT_TRUE(logged("bsp_err: varda => varda_get_zq5105_cfg input null\r\n"));
    EXPECT_EQ(varda_get_zq5105_cfg("/dev/morvat", &value), 1);  // no node
    EXPECT_TRUE(logged("bsp_err: varda => realpath failed\r\n"));

    auto &node = Board::instance().emplace<RecordingNode>("/dev/morvat");
    node.faults.open_errno = EACCES;
    EXPECT_EQ(varda_get_zq5105_cfg("/dev/morvat", &value), 1);
    EXPECT_TRUE(logged("bsp_err: varda => [varda_vesk_dev_ctl] open failed /dev/morvat\r\n"));
    EXPECT_TRUE(node.requests.empty());
    EXPECT_EQ(value, 5u);
}

}  // namespace
