// Patch check files and the digests behind them: the exported MD5 and
// SHA-256 calls, the check-line format, the walk over a patch tree and the
// standard checksum tools reading what it wrote.
#include <varda/bootif.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <varda_sim/syslog.h>

#include <array>
#include <string>
#include <vector>

#include "../../lib/bootif/patch_check.h"
#include "patch_fixture.h"
#include "test_util.h"

// Messages are written with designated initialisers that name only the
// fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace patch_test;
using varda::test::hex;

// Like digest_hex in mpu_patch_test, but it also expects EVP_Digest to report success.
std::string evp_hex(const EVP_MD *md, const std::string &data)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr), 1);
    return hex(out.data(), len);
}

TEST(PatchDigest, AllSixCallsAgreeWithTheReference)
{
    const std::string mib(1 << 20, 'x');
    std::string varied(1 << 20, '\0');
    // Each byte depends on its index and shifts every 512 bytes; at i = 512, 131 * 512 = 0x10600,
    // so the low byte is 0x00 plus 1, that is 0x01.
    for (std::size_t i = 0; i < varied.size(); ++i)
        varied[i] = static_cast<char>(i * 131 + (i >> 9));
    struct Case {
        std::string data;
        std::string md5;
        std::string sha;
    };
    // "abc" is checked against its well-known digests; the two 1 MiB inputs against OpenSSL.
    const Case cases[] = {
        {"abc", "900150983cd24fb0d6963f7d28e17f72",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {mib, evp_hex(EVP_md5(), mib), evp_hex(EVP_sha256(), mib)},
        {varied, evp_hex(EVP_md5(), varied), evp_hex(EVP_sha256(), varied)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data.size());
        std::array<unsigned char, 16> m{};
        // md5 and sha256_sum return their output pointer, the _wd calls 1 and the bsp_ calls 0;
        // the buffer is zeroed before each call, so a call that writes nothing fails.
        EXPECT_EQ(md5(c.data.data(), c.data.size(), m.data()), m.data());
        EXPECT_EQ(hex(m.data(), 16), c.md5);
        m = {};
        EXPECT_EQ(md5_wd(c.data.data(), c.data.size(), m.data()), 1);
        EXPECT_EQ(hex(m.data(), 16), c.md5);
        m = {};
        EXPECT_EQ(bsp_md5_checksum(c.data.data(), c.data.size(), m.data()), 0);
        EXPECT_EQ(hex(m.data(), 16), c.md5);

        std::array<unsigned char, 32> s{};
        EXPECT_EQ(sha256_sum(c.data.data(), c.data.size(), s.data()), s.data());
        EXPECT_EQ(hex(s.data(), 32), c.sha);
        s = {};
        EXPECT_EQ(sha256_wd(c.data.data(), c.data.size(), s.data()), 1);
        EXPECT_EQ(hex(s.data(), 32), c.sha);
        s = {};
        EXPECT_EQ(bsp_sha256_checksum(c.data.data(), c.data.size(), s.data()), 0);
        EXPECT_EQ(hex(s.data(), 32), c.sha);
    }
}

// The line a path gets, or none: "000" goes over the three characters after
// the first "R", never over the terminator.
TEST(PatchCheckLine, Table)
{
    // The bytes of hexd, the MD5 of "abc".
    const std::array<uint8_t, 16> digest = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                            0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    const std::string hexd = "900150983cd24fb0d6963f7d28e17f72";
    struct Case {
        const char *path;
        const char *listed;  // nullptr: refused
    };
    // Fewer than three characters after R are refused; in "/x/R12R34" the three characters after
    // the first R, "12R", become 000, leaving "/x/R00034".
    const Case cases[] = {
        {"/opt/rel2R015p03/nextpatch/a.bin", "/mnt/opt/rel2R000p03/nextpatch/a.bin"},
        {"/opt/rel2r015p03/nextpatch/a.bin", nullptr},  // lower case only
        {"/opt/a/R", nullptr},
        {"/opt/a/Rx", nullptr},
        {"/opt/a/Rxy", nullptr},
        {"/opt/a/Rxyz", "/mnt/opt/a/R000"},
        {"/x/R12R34", "/mnt/x/R00034"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const std::string check = "/tmp/check.md5";
        ::unlink(check.c_str());
        std::array<char, 256> path{};
        std::strcpy(path.data(), c.path);
        // Bytes behind the terminator must stay out of the line.
        std::memset(path.data() + std::strlen(c.path) + 1, 'Z', 8);
        const int r = varda::bootif::write_checksum_file(check.c_str(), path.data(), digest.data(), digest.size());
        if (c.listed == nullptr) {
            EXPECT_EQ(r, -1);
            EXPECT_FALSE(exists(check));
            // A refused path is left unchanged in its buffer.
            EXPECT_STREQ(path.data(), c.path);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(text_of(check), hexd + "  " + c.listed + "\n");
        }
    }
    // Lines are appended, and the file is private.
    std::array<char, 256> path{};
    std::strcpy(path.data(), "/a/R123/b");
    // The file is not removed first, so this line goes after the table's last line.
    ASSERT_EQ(varda::bootif::write_checksum_file("/tmp/check.md5", path.data(), digest.data(), 16), 0);
    EXPECT_EQ(text_of("/tmp/check.md5"),
              hexd + "  /mnt/x/R00034\n" + hexd + "  /mnt/a/R000/b\n");
    struct stat st {};
    ASSERT_EQ(::stat("/tmp/check.md5", &st), 0);
    // Only the owner may read and write it: mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

class PatchTreeTest : public testing::Test {
protected:
    void SetUp() override
    {
        dranta_sim::set_env("cur_version", kWorkPath);
        ASSERT_TRUE(put_file(std::string(kTree) + "/a.bin", "first patch file\n"));
        ASSERT_TRUE(put_file(std::string(kTree) + "/lib/b.so", std::string(5000, 'b')));
        ASSERT_TRUE(put_file(std::string(kTree) + "/lib/deep/c.cfg", "x=1\n"));
        // The two files whose names start with a dot are not listed by the walk.
        ASSERT_TRUE(put_file(std::string(kTree) + "/.hidden", "not listed\n"));
        ASSERT_TRUE(put_file(std::string(kTree) + "/lib/.keep", ""));
        md5_file = std::string(kTree) + "/patchfile.md5";
        sha_file = std::string(kTree) + "/patchfile.sha256";
    }

    std::string md5_file;
    std::string sha_file;
};

TEST_F(PatchTreeTest, WalkListsEveryFileOnceAndTheToolsAcceptIt)
{
    // A stale check file in the tree is not listed in itself.
    ASSERT_TRUE(put_file(md5_file, ""));
    ASSERT_EQ(varda::bootif::opendirtree(kTree), 0);
    const std::string md5_text = text_of(md5_file);
    const std::string sha_text = text_of(sha_file);
    for (const char *f : {"/a.bin", "/lib/b.so", "/lib/deep/c.cfg"}) {
        const std::string listed = std::string("  ") + kListedTree + "/nextpatch" + f + "\n";
        EXPECT_NE(md5_text.find(listed), std::string::npos) << f;
        EXPECT_NE(sha_text.find(listed), std::string::npos) << f;
    }
    // Three lines: the dot files and the check files are skipped.
    EXPECT_EQ(std::count(md5_text.begin(), md5_text.end(), '\n'), 3);
    EXPECT_EQ(std::count(sha_text.begin(), sha_text.end(), '\n'), 3);
    EXPECT_EQ(md5_text.find("hidden"), std::string::npos);
    EXPECT_EQ(md5_text.find("patchfile"), std::string::npos);

    // Linked before the tools read the listed paths.
    link_listed_tree();
    expect_tool_accepts("md5sum", md5_file);
    expect_tool_accepts("sha256sum", sha_file);

    // Removal takes both away; without the work path nothing can be built.
    EXPECT_EQ(varda::bootif::RemoveMpuPatchCheckFile("patchfile.md5"), 0);
    EXPECT_EQ(varda::bootif::RemoveMpuPatchCheckFile("patchfile.sha256"), 0);
    EXPECT_FALSE(exists(md5_file));
    EXPECT_FALSE(exists(sha_file));
}

TEST_F(PatchTreeTest, MissingWorkPathOrTreeFails)
{
    varda::sim::SyslogCapture log;
    // A tree that does not exist gives -1 and the opendir message.
    EXPECT_EQ(varda::bootif::opendirtree("/opt/none"), -1);
    // With bsp_getenv failing, each of the three calls below returns -1.
    dranta_sim::fail("bsp_getenv");
    std::array<char, 256> out{};
    EXPECT_EQ(varda::bootif::get_mpu_patch_path(out.data(), "patchfile.md5"), -1);
    EXPECT_EQ(varda::bootif::RemoveMpuPatchCheckFile("patchfile.md5"), -1);
    EXPECT_EQ(varda::bootif::checksum_patch_file((std::string(kTree) + "/a.bin").c_str()), -1);
    dranta_sim::clear_failures();
    const auto texts = log.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "bsp_err: varda => opendir fail father_path: /opt/none \n"),
              texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "bsp_err: varda => GetSysWorkPath fail. \n"), texts.end());
}

// A subdirectory the walk cannot open ends it with -1; what was listed
// before stays.
TEST_F(PatchTreeTest, UnreadableSubdirectoryEndsTheWalk)
{
    const std::string dir = std::string(kTree) + "/lib";
    ASSERT_TRUE(make_dirs(dir + "/locked"));
    ASSERT_EQ(::chmod((dir + "/locked").c_str(), 0), 0);
    // The files of lib that the walk meets before the locked directory.
    std::vector<std::string> before;
    DIR *d = ::opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    // readdir order is the order the walk meets the entries, so the names before "locked" are the
    // files already listed when it stops.
    while (const dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "locked")
            break;
        if (name[0] != '.' && name != "deep")
            before.push_back(name);
    }
    ::closedir(d);

    const pid_t pid = ::fork();
    if (pid == 0)
        _exit(drop_dac_override() && varda::bootif::opendirtree(kTree) == -1 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string md5_text = text_of(md5_file);
    for (const std::string &name : before)
        EXPECT_NE(md5_text.find("/nextpatch/lib/" + name + "\n"), std::string::npos) << name;
    // Only whole lines.
    EXPECT_TRUE(md5_text.empty() || md5_text.back() == '\n');
}

TEST_F(PatchTreeTest, CheckFilesAreCopiedBesideTheInstalledPatch)
{
    ASSERT_EQ(varda::bootif::opendirtree(kTree), 0);
    ASSERT_TRUE(make_dirs("/boot/nextpatch/root"));
    // The SHA-256 check file is copied into the installed root unchanged.
    varda::bootif::copy_mpu_patch_check_file("/boot/nextpatch/root", "patchfile.sha256");
    EXPECT_EQ(text_of("/boot/nextpatch/root/patchfile.sha256"), text_of(sha_file));
    // A target directory that does not exist: logged, nothing else.
    varda::bootif::copy_mpu_patch_check_file("/boot/none", "patchfile.md5");
    EXPECT_FALSE(exists("/boot/none"));
}

}  // namespace
