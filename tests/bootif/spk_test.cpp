// Package files: header and extension checks, lookup by id, extraction,
// the package version command and the boot-file install.
#include <varda/bootif.h>

#include "test_msg.h"

#include <gtest/gtest.h>

#include <dranta_sim.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <varda_sim/syslog.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "brim_env.h"
#include "spk_builder.h"
#include "test_util.h"

namespace {

using namespace spk_test;
using varda::sim::SyslogCapture;

// Each test writes its package to kPkg. A version query extracts the package's version description
// to kVerDesc, which is why refusals are checked by that file being absent.
constexpr const char *kPkg = "/tmp/pkg.spk";
constexpr const char *kVerDesc = "/tmp/ver_desc.bin";

using VersionMsg = varda::test::BasicMsg<8 + 4200>;

// Uses lstat, so a link at the path counts as present even when its target does not exist.
bool file_exists(const char *path)
{
    struct stat st {};
    return ::lstat(path, &st) == 0;
}

// Unlike PatchRecordTest, logged here matches a substring, so prefixes and trailing characters may
// be left out.
class SpkTest : public testing::Test {
protected:
    bool logged(const std::string &text)
    {
        const auto texts = log.texts();
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string &t) { return t.find(text) != std::string::npos; });
    }

    // GetPktVer on kPkg through the command table; the result and the reply.
    std::pair<int, std::string> version()
    {
        // The command id with the package path as text. On success the length becomes the version
        // text plus its terminator; on failure it must stay exactly as it was.
        VersionMsg msg(0x80000011, kPkg);
        const uint32_t untouched = msg.length();
        const int rc = msg.get_op();
        if (rc == 0) {
            EXPECT_EQ(msg.length(), msg.text().size() + 1);
        } else {
            EXPECT_EQ(msg.length(), untouched);
        }
        return {rc, msg.text()};
    }

    SyslogCapture log;
};

// "123456789" is the standard check input for CRC-16/XMODEM, whose check value is 0x31C3.
TEST(SpkBuilder, CrcIsXmodem)
{
    const std::string check = "123456789";
    EXPECT_EQ(crc16_xmodem(reinterpret_cast<const uint8_t *>(check.data()), check.size()), 0x31C3);
}

// The library's CRC agrees with the format: a package built here is
// accepted and its rows come back in host order.
TEST_F(SpkTest, LooksUpRowsOfAValidHeader)
{
    // SPK_ID_BIOS appears in rows 1 and 2, so the length 100 and the words {0xA0B0C0D0, 5, 6} show
    // that row 1 is the one returned.
    Package p;
    p.files = {{0x11, pattern(10), {1, 2, 3}}, {SPK_ID_BIOS, pattern(100), {0xA0B0C0D0, 5, 6}},
               {SPK_ID_BIOS, pattern(7), {9, 9, 9}}};
    const Bytes pkg = p.build();
    ASSERT_TRUE(write_bytes(kPkg, pkg));
    spk_file_entry e{};
    ASSERT_EQ(GetSPKFileInfo(kPkg, &e, SPK_ID_BIOS), 0);
    // The first row of a duplicated id wins.
    EXPECT_EQ(e.id, SPK_ID_BIOS);
    // Compares against the offset field of row 1 (32 + 24 + 4). That field holds where build
    // appended the data, read here big-endian and returned by the library in host order.
    EXPECT_EQ(e.offset, get_be32(pkg, 32 + 24 + 4));
    EXPECT_EQ(e.length, 100u);
    EXPECT_EQ(e.words[0], 0xA0B0C0D0u);
    EXPECT_EQ(e.words[2], 6u);

    // An absent id, a null path, a null entry or a 4097-character path all give -1.
    EXPECT_EQ(GetSPKFileInfo(kPkg, &e, 0x12), -1);
    EXPECT_TRUE(logged("bsp_err: varda => File not found in package!"));
    EXPECT_EQ(GetSPKFileInfo(nullptr, &e, 0x11), -1);
    EXPECT_EQ(GetSPKFileInfo(kPkg, nullptr, 0x11), -1);
    EXPECT_EQ(GetSPKFileInfo(std::string(4097, 'a').c_str(), &e, 0x11), -1);
}

TEST_F(SpkTest, FullHeaderWithoutMarkerEndsTheSearch)
{
    // Every one of the 256 rows is an ordinary file, so row 255 holds id 0x1FF rather than the
    // marker. That row is found, and a search for an absent id stops without reading any
    // extension.
    Package p;
    for (uint32_t i = 0; i < 256; ++i)
        p.files.push_back({0x100 + i, pattern(4, static_cast<uint8_t>(i)), {}});
    ASSERT_TRUE(write_bytes(kPkg, p.build()));
    spk_file_entry e{};
    EXPECT_EQ(GetSPKFileInfo(kPkg, &e, 0x100 + 255), 0);  // 256 rows are accepted
    EXPECT_EQ(GetSPKFileInfo(kPkg, &e, 0x999), -1);
    EXPECT_TRUE(logged("File not found in package!"));
}

// The header itself holds only the version description. build pads rows 1 to 254 with placeholders
// and puts the marker in row 255, pointing at a block with 0x501 and a BIOS boot image.
Package extended_package()
{
    Package p;
    p.files = {{SPK_ID_VER_DESC, ver_desc("[Soft Ver]{V1}"), {}}};
    p.extension = {{0x501, pattern(33), {7, 8, 9}}, {SPK_ID_BIOS, boot_image(pattern(900, 3)), {0xFFFFFFFE, 0, 1}}};
    return p;
}

TEST_F(SpkTest, FindsFilesOfTheExtensionTable)
{
    const Bytes pkg = extended_package().build();
    ASSERT_TRUE(write_bytes(kPkg, pkg));
    spk_file_entry e{};
    ASSERT_EQ(GetSPKFileInfo(kPkg, &e, SPK_ID_BIOS), 0);
    EXPECT_EQ(e.id, SPK_ID_BIOS);
    EXPECT_EQ(e.words[0], 0xFFFFFFFEu);
    EXPECT_EQ(e.words[2], 1u);
    const Bytes bios = boot_image(pattern(900, 3));
    ASSERT_EQ(e.length, bios.size());
    // The returned offset lies inside the extension's data, and the bytes found there are the
    // whole boot image.
    EXPECT_TRUE(std::equal(bios.begin(), bios.end(), pkg.begin() + e.offset));
}

// Damage to the extension hides its files; the header's own stay.
TEST_F(SpkTest, RefusesADamagedExtension)
{
    const Bytes good = extended_package().build();
    // The block offset comes from the marker row's offset field. The extension table starts right
    // after the block's 352-byte head.
    const uint32_t block = get_be32(good, 32 + 255 * 24 + 4);
    const std::size_t table = block + kHeadSize;
    struct Case {
        const char *what;
        std::function<void(Bytes &)> damage;
    };
    // Each damage breaks one check only. Where a field under a CRC changes, the matching CRC is
    // recomputed so that only the intended check can fail. The byte at block + 100 lies inside the
    // head's CRC range, which runs from byte 8 to 352.
    const std::vector<Case> cases = {
        {"marker id", [](Bytes &b) { put_be32(b, 32 + 255 * 24, 0xABEE); Package::fix_header_crc(b); }},
        {"block id", [&](Bytes &b) { put_be32(b, block + 8, 0x12CE); }},
        {"block head CRC", [&](Bytes &b) { b[block + 100] ^= 1; }},
        {"block count over 256", [&](Bytes &b) {
             put_be32(b, block + 16, 257);
             put_be32(b, block + 4, crc16_xmodem(b.data() + block + 8, kHeadSize - 8));
         }},
        {"table count differs", [&](Bytes &b) { put_be32(b, table + 4, 1); }},
        {"table CRC", [&](Bytes &b) { b[table + 40] ^= 0x80; }},
        {"table cut off", [&](Bytes &b) { b.erase(b.begin() + static_cast<std::ptrdiff_t>(table + 40), b.end()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes pkg = good;
        c.damage(pkg);
        ASSERT_TRUE(write_bytes(kPkg, pkg));
        spk_file_entry e{};
        // BIOS lives only in the extension and must vanish, while the version description in the
        // header must still be found.
        EXPECT_EQ(GetSPKFileInfo(kPkg, &e, SPK_ID_BIOS), -1);
        EXPECT_EQ(GetSPKFileInfo(kPkg, &e, SPK_ID_VER_DESC), 0);
    }
}

// A refused package never reaches the version file, and says why.
TEST_F(SpkTest, RefusesBadPackagesBeforeWriting)
{
    Package p;
    p.files = {{0x22, pattern(50), {}}, {SPK_ID_VER_DESC, ver_desc("[Soft Ver]{V1.0}"), {}}};
    const Bytes good = p.build();
    // Row 1, the version description's row: field +4 is its offset and +8 its length.
    const std::size_t ver_row = 32 + 24;
    struct Case {
        const char *what;
        std::function<void(Bytes &)> damage;
        const char *message;
    };
    // "CRC upper half" keeps the low 16 bits correct and sets bit 16, so the whole 32-bit CRC
    // field is compared. The header is cut one byte short of 6180, and the file is cut by the last
    // 5 bytes of the version description.
    const std::vector<Case> cases = {
        {"header CRC", [](Bytes &b) { b[40] ^= 1; }, "Boot file CRC check error."},
        {"CRC upper half", [](Bytes &b) { put_be32(b, kHeaderSize - 4, 0x10000 | get_be32(b, kHeaderSize - 4)); },
         "Boot file CRC check error."},
        {"257 entries", [](Bytes &b) { put_be32(b, 4, 257); Package::fix_header_crc(b); },
         "File is wrong, file num is over upper limit"},
        {"entry past the end", [&](Bytes &b) { put_be32(b, ver_row + 4, static_cast<uint32_t>(b.size() - 10)); Package::fix_header_crc(b); },
         "Get subfile from /tmp/pkg.spk fail!"},
        {"huge entry", [&](Bytes &b) { put_be32(b, ver_row + 8, 0xFFFFFFF0); Package::fix_header_crc(b); },
         "Get subfile from /tmp/pkg.spk fail!"},
        {"empty entry", [&](Bytes &b) { put_be32(b, ver_row + 8, 0); Package::fix_header_crc(b); },
         "File length is error!"},
        {"truncated header", [](Bytes &b) { b.erase(b.begin() + kHeaderSize - 1, b.end()); }, "Get SPK header from /tmp/pkg.spk fail!"},
        {"truncated file", [](Bytes &b) { b.erase(b.end() - 5, b.end()); }, "Get subfile from /tmp/pkg.spk fail!"},
        {"file missing", [&](Bytes &b) { put_be32(b, ver_row, 0x35000002); Package::fix_header_crc(b); },
         "File not found in package!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes pkg = good;
        c.damage(pkg);
        ASSERT_TRUE(write_bytes(kPkg, pkg));
        log.clear();
        // version() also checks that a refused query leaves the reply length as it was.
        EXPECT_EQ(version().first, -1);
        EXPECT_FALSE(file_exists(kVerDesc));
        EXPECT_TRUE(logged(std::string("bsp_err: varda => ") + c.message));
    }
    // A package path that does not exist and a null message both give -1.
    VersionMsg missing(0x80000011, "/tmp/none.spk");
    EXPECT_EQ(GetPktVer(-1, missing.get()), -1);
    EXPECT_EQ(GetPktVer(-1, nullptr), -1);
}

TEST_F(SpkTest, VersionText)
{
    struct Case {
        std::string text;
        int rc;
        std::string version;
    };
    // The texts follow the 352-byte head. A '}' before the version's braces gives "". A
    // 40-character version is cut to 32. A missing closing brace runs to the end of the text. No
    // braces give "" with 0. A missing "[Soft Ver]" section or empty text gives -1.
    const std::vector<Case> cases = {
        {"[Product]\nName={X}\n[Soft Ver]\nVersion={V1.0}\nBuild={7}\n", 0, "V1.0"},
        {"[Soft Ver]\nA=}\nVersion={V2}\n", 0, ""},
        {"[Soft Ver]\nVersion={" + std::string(40, 'x') + "}", 0, std::string(32, 'x')},
        {"[Soft Ver]\nVersion={V3.1", 0, "V3.1"},
        {"[Soft Ver]\nnothing here", 0, ""},
        {"[Soft]\nVersion={V1.0}\n", -1, ""},
        {"", -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Package p;
        p.files = {{SPK_ID_VER_DESC, ver_desc(c.text), {}}};
        ASSERT_TRUE(write_bytes(kPkg, p.build()));
        const auto [rc, version] = this->version();
        EXPECT_EQ(rc, c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(version, c.version);
        }
    }
    // A marker inside the head does not count.
    Bytes desc(kHeadSize, 0);
    const Bytes marker = text_bytes("[Soft Ver]{V7}");
    std::copy(marker.begin(), marker.end(), desc.begin() + 100);
    Package p;
    p.files = {{SPK_ID_VER_DESC, desc, {}}};
    ASSERT_TRUE(write_bytes(kPkg, p.build()));
    EXPECT_EQ(version().first, -1);
    EXPECT_TRUE(logged("No version section in /tmp/ver_desc.bin!"));
}

// The version file is created afresh: a link planted at its path by an
// unprivileged user is replaced, never followed, and the file goes to the
// service account.
TEST_F(SpkTest, PlantedLinkAtVersionFileIsNotFollowed)
{
    // The sandbox's root is a private copy: the service account may be added.
    std::ofstream("/etc/passwd", std::ios::app) << "varidev8:x:1508:1508::/nonexistent:/bin/false\n";
    std::ofstream("/etc/group", std::ios::app) << "varidev8:x:1508:\n";
    // The owner checks below run only when both account entries were actually added.
    const bool have_account = ::getpwnam("varidev8") != nullptr && ::getgrnam("varidev8") != nullptr;

    // A file owned by root with mode 0644 and known content. If a link were followed, the owner,
    // mode or first line would change.
    const std::string victim = "/tmp/victim";
    std::ofstream(victim) << "root's file\n";
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);

    // The child drops to uid and gid 65534 and plants a link from kVerDesc to the victim. If it
    // cannot, exiting non-zero, root plants the link instead.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        _exit(dropped && ::symlink(victim.c_str(), kVerDesc) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ASSERT_EQ(::symlink(victim.c_str(), kVerDesc), 0);  // no other uid here: plant it as root
    }

    // The query must still answer V5 with the link in place.
    Package p;
    p.files = {{SPK_ID_VER_DESC, ver_desc("[Soft Ver]{V5}"), {}}};
    ASSERT_TRUE(write_bytes(kPkg, p.build()));
    const auto [rc, version] = this->version();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(version, "V5");

    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    std::ifstream in(victim);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "root's file");

    // The link has been replaced by a regular file of mode 0600 holding the whole extracted entry,
    // head included. When the account exists, it is owned by 1508.
    ASSERT_EQ(::lstat(kVerDesc, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (have_account) {
        EXPECT_EQ(st.st_uid, 1508u);
        EXPECT_EQ(st.st_gid, 1508u);
    }
    EXPECT_EQ(read_bytes(kVerDesc), ver_desc("[Soft Ver]{V5}"));
}

// Another user's directory (holding one of its own) at the version file's
// name neither blocks the query nor is written into; it is moved aside.
TEST_F(SpkTest, AnotherUsersDirectoryAtVersionFileDoesNotBlockQueries)
{
    // The other user's directory holds a subdirectory, so it cannot simply be removed while empty.
    ASSERT_TRUE(varda::test::as_other_user(
        [] { return ::mkdir(kVerDesc, 0755) == 0 && ::mkdir("/tmp/ver_desc.bin/d", 0755) == 0; }));
    Package p;
    p.files = {{SPK_ID_VER_DESC, ver_desc("[Soft Ver]{V8}"), {}}};
    ASSERT_TRUE(write_bytes(kPkg, p.build()));
    // Three rounds show that the directory does not return to block a later query, and that the
    // answers stay the same.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(version(), (std::pair<int, std::string>{0, "V8"}));
    }
    struct stat st {};
    ASSERT_EQ(::lstat(kVerDesc, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_bytes(kVerDesc), ver_desc("[Soft Ver]{V8}"));
}

// The platform account is given the version file, so it may remove it and
// put something else there at any moment: a FIFO, or a version text of its
// own.  A loop of it doing so on another CPU, as fast as it can, neither
// holds a query nor changes the version it answers.
TEST_F(SpkTest, PlatformAccountSwappingTheVersionFileChangesNothing)
{
    uid_t uid = 0;
    gid_t gid = 0;
    // The uid and gid of the account the swapping child runs as.
    ASSERT_TRUE(varda::test::add_platform_account(&uid, &gid));
    Package p;
    p.files = {{SPK_ID_VER_DESC, ver_desc("[Soft Ver]{V9}"), {}}};
    ASSERT_TRUE(write_bytes(kPkg, p.build()));
    const Bytes theirs = ver_desc("[Soft Ver]{THEIRS}");

    enum class Swap { kFifo, kText };
    for (const Swap swap : {Swap::kFifo, Swap::kText}) {
        SCOPED_TRACE(swap == Swap::kFifo ? "FIFO" : "text");
        // Both children allocate: forked alone (the capture's reader stopped).
        const pid_t swapper = varda::test::fork_alone();
        ASSERT_GE(swapper, 0);
        if (swapper == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The child drops its groups, then gid, then uid, and gives up if any step fails.
            const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
            if (!dropped)
                _exit(1);
            for (;;) {
                // Only a file it was given: until then root's file holds the
                // name, and the sticky /tmp keeps it out.
                struct stat st {};
                // The child only acts once the file at the name is a regular file owned by its
                // uid. It skips a file of the replacement's own size, which it has already put
                // there.
                if (::lstat(kVerDesc, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid ||
                    st.st_size == static_cast<off_t>(theirs.size()))
                    continue;
                // Made beside it and moved over it: the name is never free.
                ::unlink("/tmp/theirs");
                // Each replacement is built at /tmp/theirs and renamed over the version file, so
                // the name always refers to some file.
                if (swap == Swap::kFifo ? ::mkfifo("/tmp/theirs", 0666) == 0 : write_bytes("/tmp/theirs", theirs))
                    ::rename("/tmp/theirs", kVerDesc);
            }
        }
        // The queries in a child of their own, so that one held for good
        // ends the test instead of hanging it: 400 of them take well under
        // a second, even on a busy machine.
        const pid_t asker = varda::test::spawn_alone([] {
            // One wrong version or a failed query out of the 400 returns false.
            for (int i = 0; i < 400; ++i) {
                VersionMsg msg(0x80000011, kPkg);
                if (msg.get_op() != 0 || msg.text() != "V9")
                    return false;
            }
            return true;
        });
        // wait_child gets a 60000 limit and the message it reports for a query that was held. Any
        // status other than 0 or -1 is reported as a wrong version.
        const int status = varda::test::wait_child(asker, 60000, "a query was held");
        ::kill(swapper, SIGKILL);
        ::waitpid(swapper, nullptr, 0);
        EXPECT_TRUE(status == 0 || status == -1) << "a query answered another version (" << status << ")";
        ::unlink(kVerDesc);
    }
}

TEST_F(SpkTest, VersionFileWithoutServiceAccountStillAnswers)
{
    // Without the account, the chown fails and is logged, yet the query still answers V6.
    if (::getpwnam("varidev8") != nullptr)
        GTEST_SKIP() << "this machine has the service account";
    Package p;
    p.files = {{SPK_ID_VER_DESC, ver_desc("[Soft Ver]{V6}"), {}}};
    ASSERT_TRUE(write_bytes(kPkg, p.build()));
    EXPECT_EQ(version(), (std::pair<int, std::string>{0, "V6"}));
    EXPECT_TRUE(logged("bsp_err: varda => chown ver_desc.bin fail!"));
}

// Flash refresh stand-in for the install tests.
int g_refresh_calls = 0;
int g_refresh_result = 0;
// Stands in for update_norflash_data_area: it counts calls and returns g_refresh_result, so a test
// can make the flash step fail.
int fake_refresh()
{
    ++g_refresh_calls;
    return g_refresh_result;
}

// The whole function table is saved before update_norflash_data_area is replaced, and restored
// afterwards. This also undoes any getenv that a brim_env install put in.
class EquipTest : public SpkTest {
protected:
    void SetUp() override
    {
        saved_ = g_fun_list_intf;
        g_fun_list_intf.update_norflash_data_area = fake_refresh;
        g_refresh_calls = 0;
        g_refresh_result = 0;
    }
    void TearDown() override { g_fun_list_intf = saved_; }

    bsp_fun_list saved_{};
};

TEST_F(EquipTest, InstallsBootFilesFromEnvironmentAndDefaults)
{
    // BIOS sits in the extension and the other three files in the header. kernel and dtb are named
    // by the environment, initrd is empty and bios is unset, so these two take the default names
    // and each logs why.
    const Bytes bios = boot_image(pattern(5000, 1));
    const Bytes kernel = boot_image(pattern(7000, 2));
    const Bytes initrd = boot_image(pattern(3000, 3));
    const Bytes dtb = pattern(800, 4);
    Package p;
    p.files = {{SPK_ID_DTB, dtb, {}}, {SPK_ID_KERNEL, kernel, {}}, {SPK_ID_INITRD, initrd, {}}};
    p.extension = {{SPK_ID_BIOS, bios, {}}};
    ASSERT_TRUE(write_bytes(kPkg, p.build()));
    dranta_sim::set_env("kernel", "uImage_test.bin");
    dranta_sim::set_env("initrd", "");
    dranta_sim::set_env("dtb", "dtb_test.bin");

    EXPECT_EQ(EquipUpdateAllFile(kPkg), 0);
    EXPECT_EQ(g_refresh_calls, 1);
    EXPECT_EQ(read_bytes("/boot/bios_zq5105_mpu.bin"), bios);
    EXPECT_EQ(read_bytes("/boot/uImage_test.bin"), kernel);
    EXPECT_EQ(read_bytes("/boot/initrd_zq5105_mpu.img"), initrd);
    EXPECT_EQ(read_bytes("/boot/dtb_test.bin"), dtb);
    EXPECT_TRUE(logged("bsp_err: varda => EquipUpdateAllFile : get bios env variable fail."));
    EXPECT_TRUE(logged("bsp_err: varda => EquipUpdateAllFile : set default initrd env to initrd_zq5105_mpu.img."));
    // Installing boot files does not extract the version description.
    EXPECT_FALSE(file_exists(kVerDesc));

    // The flash step's result counts too.
    g_refresh_result = 1;
    // A refresh result of 1 becomes the install's result.
    EXPECT_EQ(EquipUpdateAllFile(kPkg), 1);
}

// Names from the environment that leave /boot, or that fill the whole
// buffer and make a path too long, refuse the install before anything is
// written.
TEST_F(EquipTest, BadNamesFromTheEnvironmentWriteNothing)
{
    Package p;
    p.files = {{SPK_ID_DTB, pattern(800, 4), {}}, {SPK_ID_BIOS, boot_image(pattern(600)), {}},
               {SPK_ID_KERNEL, boot_image(pattern(700)), {}}, {SPK_ID_INITRD, boot_image(pattern(800)), {}}};
    ASSERT_TRUE(write_bytes(kPkg, p.build()));
    // The escaped paths would land under /tmp/boot. Its existence lets the checks below prove that
    // nothing was written there.
    ASSERT_EQ(::mkdir("/tmp/boot", 0755), 0);
    struct Case {
        const char *var;
        std::string value;
        bool brim;
        const char *message;  // nullptr: no message of its own
    };
    // The first three names climb out of /boot with "..". The 256-character bios name fills the
    // whole buffer and has no message of its own.
    const Case cases[] = {
        {"kernel", "../tmp/boot/k.bin", false, "EquipUpdateAllFile : kernel env variable ../tmp/boot/k.bin leaves /boot."},
        {"initrd", "a/../../tmp/boot/i.img", false, "EquipUpdateAllFile : initrd env variable a/../../tmp/boot/i.img leaves /boot."},
        {"dtb", "../tmp/boot/d.bin", false, "EquipUpdateAllFile : dtb env variable ../tmp/boot/d.bin leaves /boot."},
        {"bios", std::string(256, 'b'), true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.var);
        if (c.brim)
            brim_env::install({{c.var, c.value}});
        else
            dranta_sim::set_env(c.var, c.value);
        log.clear();
        EXPECT_EQ(EquipUpdateAllFile(kPkg), -1);
        // Puts back the saved getenv, undoing a brim_env install, before clearing the variable so
        // the next case starts without it.
        g_fun_list_intf.getenv = saved_.getenv;
        ASSERT_EQ(bsp_clrenv(c.var), 0);
        for (const char *f : {"/boot/bios_zq5105_mpu.bin", "/boot/uImage_zq5105_mpu.bin",
                              "/boot/initrd_zq5105_mpu.img", "/tmp/boot/k.bin", "/tmp/boot/i.img", "/tmp/boot/d.bin"})
            EXPECT_FALSE(file_exists(f)) << f;
        // A refused install never reaches the flash refresh.
        EXPECT_EQ(g_refresh_calls, 0);
        if (c.message) {
            EXPECT_TRUE(logged(c.message));
        }
    }
}

TEST_F(EquipTest, RefusedPackageWritesNothing)
{
    Package p;
    p.files = {{SPK_ID_BIOS, boot_image(pattern(600)), {}}, {SPK_ID_KERNEL, boot_image(pattern(700)), {}},
               {SPK_ID_INITRD, boot_image(pattern(800)), {}}};
    Bytes pkg = p.build();
    // Flipping the header's last byte breaks its CRC, so the package is refused before any boot
    // file is written. A null name gives -1 and logs the reason.
    pkg[kHeaderSize - 1] ^= 1;
    ASSERT_TRUE(write_bytes(kPkg, pkg));
    EXPECT_NE(EquipUpdateAllFile(kPkg), 0);
    for (const char *f : {"/boot/bios_zq5105_mpu.bin", "/boot/uImage_zq5105_mpu.bin", "/boot/initrd_zq5105_mpu.img"})
        EXPECT_FALSE(file_exists(f)) << f;
    EXPECT_EQ(EquipUpdateAllFile(nullptr), -1);
    EXPECT_TRUE(logged("bsp_err: varda => EquipUpdateAllFile : szSpkFileName is NULL."));
}

}  // namespace
