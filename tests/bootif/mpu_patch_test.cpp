// MPU patch install, preload and removal, end to end through the command
// table: the files where the next start finds them, check files that the
// standard tools accept, the preloaded image in its partition, and nothing
// left behind by a removal.
#include <varda/bootif.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <varda_sim/board.h>
#include <varda_sim/bootif.h>
#include <varda_sim/syslog.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "brim_env.h"
#include "patch_fixture.h"
#include "test_util.h"
#include "update_lock_waiter.h"

// Messages are written with designated initialisers that name only the
// fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace patch_test;
using spk_test::Bytes;
using varda::sim::Board;
using varda::sim::BootFlash;
using varda::sim::SyslogCapture;

// Command codes given to patch_msg and Msg; set_op and get_op run the matching handler through the
// command table, so each case reaches the library the way a caller would.
constexpr uint32_t kInstall = 0x80000026;
constexpr uint32_t kRemove = 0x80000027;
constexpr uint32_t kMpuPatchResult = 0x8000002E;
constexpr uint32_t kPreload = 0x80000044;

// The tree the next start reads and its copy under /bootbak; the check files sit at the root of
// each, and the tests expect files in the backup copy only while /bootbak is a separate mount.
const std::string kRoot = "/boot/nextpatch/root";
const std::string kBakRoot = "/bootbak/nextpatch/root";
const std::string kM = kRoot + "/patchfile.md5";
const std::string kSha = kRoot + "/patchfile.sha256";

// EVP_Digest sets len to the digest's real size (16 for MD5, 32 for SHA-256), so only those bytes
// of the EVP_MAX_MD_SIZE buffer are turned into hex.
std::string digest_hex(const EVP_MD *md, const std::string &data)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
    return varda::test::hex(out.data(), len);
}

// One line in the form md5sum reads: hex digest, two spaces, the listed path, newline; for "abc"
// listed as /x that is "900150983cd24fb0d6963f7d28e17f72  /x\n".
std::string md5_line(const std::string &data, const std::string &listed)
{
    return digest_hex(EVP_md5(), data) + "  " + listed + "\n";
}

// The children here call the library, which logs: each is forked alone
// (fork_alone), and one still running after a minute is held for good.
int child_exit_status(pid_t pid) { return varda::test::wait_child(pid, 60000, "held"); }

// Each case starts with syslog captured, cur_version set to the work path, the four source files
// written under kTree and the listed tree linked, so that the tool checks have the same setup in
// every case.
class MpuPatchTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A capture that failed aborts SetUp, so no case runs against a log it cannot read.
        ASSERT_TRUE(log.ok());
        // Install and removal take the work path from cur_version; InstallRefusals clears it to
        // get -1 and the GetSysWorkPath message.
        dranta_sim::set_env("cur_version", kWorkPath);
        // Four files in all, so a full install lists four lines in each check file, the count the
        // install cases check.
        for (const auto &[file, text] : tree_files)
            ASSERT_TRUE(put_file(std::string(kTree) + file, text));
        link_listed_tree();
    }
    void TearDown() override
    {
        // Injected failures are cleared here so that a fail() set in one case does not reach the
        // next; varda_register_zq5103 is the same call PreloadFlashTest::SetUp makes.
        dranta_sim::clear_failures();
        varda_register_zq5103();
    }

    // True only for an exact match with one captured message, trailing space and newline included,
    // as the library writes them.
    bool logged(const std::string &text)
    {
        const auto texts = log.texts();
        return std::any_of(texts.begin(), texts.end(), [&](const std::string &t) { return t == text; });
    }

    // Paths are relative to kTree; a.bin appears under both /boot and /other so the preload cases
    // can show that only the /boot line is replaced.
    const std::vector<std::pair<std::string, std::string>> tree_files = {
        {"/boot/a.bin", "boot patch a\n"},
        {"/boot/data.bin", "boot data\n"},
        {"/other/a.bin", "other a\n"},
        {"/lib/libx.so", std::string(3000, 'x')},
    };
    SyslogCapture log;
};

// ---- Install ----

TEST_F(MpuPatchTest, InstallWithoutBackupArea)
{
    // "delete" is the state a removal leaves, and the install must clear it.
    dranta_sim::set_env("mpu_patch_stat", "delete");
    Msg m = patch_msg(kInstall, {.name = "libx.so", .dir = "/lib"});
    EXPECT_EQ(m.set_op(), 0);
    EXPECT_EQ(text_of(kRoot + "/lib/libx.so"), std::string(3000, 'x'));
    for (const std::string &f : {kM, kSha})
        EXPECT_TRUE(exists(f)) << f;
    expect_tool_accepts("md5sum", kM);
    expect_tool_accepts("sha256sum", kSha);
    const std::string lines = text_of(kM);
    // One line per file of tree_files: the whole tree is listed, not only the installed file.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4);
    // The listed path is /mnt plus the tree path with the three characters after its first R set
    // to 000, the rule PatchCheckLine checks in patch_check_internal_test.
    EXPECT_NE(lines.find(md5_line("boot data\n", "/mnt/opt/rel2R000p03/nextpatch/boot/data.bin")), std::string::npos);

    // /bootbak lies on the root device: only its directory is made.
    EXPECT_TRUE(exists(kBakRoot + "/lib"));
    EXPECT_FALSE(exists(kBakRoot + "/lib/libx.so"));
    EXPECT_FALSE(exists(kBakRoot + "/patchfile.md5"));

    // Present and empty: the install overwrites the state instead of removing the variable.
    EXPECT_EQ(dranta_sim::env("mpu_patch_stat"), "");
    // saved_env reads what bsp_saveenv stored, so these values outlast a restart.
    EXPECT_EQ(dranta_sim::saved_env("mpu_patchflag"), "enable");
    EXPECT_EQ(dranta_sim::saved_env("mpu_patch_valid"), "yes");
    EXPECT_TRUE(logged("bsp_err: varda => SetMpuPatchFlag success! \n"));

    // Installing again rebuilds the check files rather than appending.
    EXPECT_EQ(m.set_op(), 0);
    // The same text as after the first run: a second set_op neither appends nor duplicates lines.
    EXPECT_EQ(text_of(kM), lines);
}

// A state that fills the whole buffer is read up to its last byte.
TEST_F(MpuPatchTest, InstallReadsAStateThatFillsTheBuffer)
{
    dranta_sim::set_env("mpu_patch_stat", "delete");
    brim_env::install({{"mpu_patch_stat", "delete"}});
    Msg m = patch_msg(kInstall, {.name = "libx.so", .dir = "/lib"});
    EXPECT_EQ(m.set_op(), 0);
    // Read whole, the state leads to the same clearing and flag as in InstallWithoutBackupArea.
    EXPECT_EQ(dranta_sim::env("mpu_patch_stat"), "");
    EXPECT_EQ(dranta_sim::saved_env("mpu_patchflag"), "enable");
}

TEST_F(MpuPatchTest, InstallWithBackupAreaMounted)
{
    // /bootbak becomes its own tmpfs here; where the sandbox refuses the mount, the case is
    // skipped.
    ASSERT_TRUE(make_dirs("/bootbak"));
    if (::mount("tmpfs", "/bootbak", "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "no tmpfs mount in this sandbox: " << std::strerror(errno);
    Msg m = patch_msg(kInstall, {.name = "a.bin", .dir = "/boot"});
    EXPECT_EQ(m.set_op(), 0);
    // With the mount in place, both trees get the file and check files of their own, each accepted
    // by the tools.
    for (const std::string &root : {kRoot, kBakRoot}) {
        SCOPED_TRACE(root);
        EXPECT_EQ(text_of(root + "/boot/a.bin"), "boot patch a\n");
        expect_tool_accepts("md5sum", root + "/patchfile.md5");
        expect_tool_accepts("sha256sum", root + "/patchfile.sha256");
    }
    // Unmounted so that later cases find /bootbak on the root device again.
    EXPECT_EQ(::umount("/bootbak"), 0);
}

TEST_F(MpuPatchTest, InstallWaitsForTheUpdateLockOfARacingWriter)
{
    // A racing writer (a preload in another process) holds the update lock
    // while it writes the check file: the install neither rebuilds nor
    // copies anything until the lock is free, and then builds its own.
    const int held = update_lock(-1, LOCK_EX);
    ASSERT_GE(held, 0);
    // The child's exit status is set_op's result: -1 becomes 255, so a status of 0 means the
    // install succeeded.
    const pid_t pid = varda::test::fork_alone();
    if (pid == 0)
        _exit(patch_msg(kInstall, {.name = "libx.so", .dir = "/lib"}).set_op());
    // Checked while the lock is still held, so a waiting child can only be blocked on this lock.
    const bool waited = update_lock_test::someone_waits_for_update_lock();
    // Written while the child waits: the text must still be whole after the wait, and must be gone
    // once the child has built its own file.
    ASSERT_TRUE(put_file(kM, "racing writer's line\n"));
    EXPECT_TRUE(waited) << "the install did not wait for the update lock";
    EXPECT_FALSE(exists(kRoot + "/lib/libx.so"));
    EXPECT_EQ(text_of(kM), "racing writer's line\n");
    ASSERT_EQ(update_lock(held, LOCK_UN), 0);
    // child_exit_status waits up to 60000 ms for the child to end.
    EXPECT_EQ(child_exit_status(pid), 0);
    EXPECT_EQ(text_of(kRoot + "/lib/libx.so"), std::string(3000, 'x'));
    const std::string lines = text_of(kM);
    // Four lines again: the racing writer's text is replaced, not kept.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines;
    EXPECT_EQ(lines.find("racing writer"), std::string::npos);
    expect_tool_accepts("md5sum", kM);
    expect_tool_accepts("sha256sum", kSha);
}

TEST_F(MpuPatchTest, ProductProgramsFillThePublicPatchRecord)
{
    // Filled through the public record, as a product program does: the
    // same bytes as the fixture's raw offsets, and the handlers take it.
    const Msg raw = patch_msg(kInstall, {.package = "pkg_a.bin", .name = "libx.so", .dir = "/lib", .action = 4,
                                         .state = "PAT_STATE_NIL", .runnum = "3", .owner = "101"});
    Msg m(kInstall);
    // The message's data area seen as the public pdtif_patch_info layout.
    auto *info = reinterpret_cast<pdtif_patch_info *>(m.get()->data);
    std::strcpy(info->package, "pkg_a.bin");
    std::strcpy(info->name, "libx.so");
    std::strcpy(info->dir, "/lib");
    info->action = 4;
    std::strcpy(info->state, "PAT_STATE_NIL");
    std::strcpy(info->last_run_num, "3");
    std::strcpy(info->owner, "101");
    // The message bytes start 8 before the record; the offsets are those of the seven fields in
    // the order they are filled, and comparing the first 4 bytes of each (1 at 580, where action
    // sits) shows that both ways of filling put every field at the same place.
    for (std::size_t off : {0u, 64u, 192u, 580u, 581u, 709u, 837u})
        EXPECT_EQ(std::memcmp(m.bytes.data() + 8 + off, raw.bytes.data() + 8 + off, off == 580 ? 1 : 4), 0) << off;
    EXPECT_EQ(m.set_op(), 0);
    EXPECT_EQ(text_of(kRoot + "/lib/libx.so"), std::string(3000, 'x'));
}

TEST_F(MpuPatchTest, InstallRefusals)
{
    struct Case {
        const char *what;
        std::string dir, name;
    };
    const Case cases[] = {
        {"missing source", "/lib", "none.so"},
        {"dot-dot in the name", "/lib", "../../../../etc/evil"},
        {"dot-dot in the directory", "/../../etc", "libx.so"},
        {"directory not starting a component", "x", "libx.so"},
        {"name without terminator", "/lib", std::string(128, 'n')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The name is cut to 127 characters so that patch_msg stores a terminated string; the
        // 128-character case then fills the whole name field (offset 64, 128 bytes) with 'n',
        // which leaves it without a terminator.
        Msg m = patch_msg(kInstall, {.name = c.name.substr(0, 127), .dir = c.dir});
        if (c.name.size() == 128)
            std::memset(m.get()->data + 64, 'n', 128);
        EXPECT_EQ(m.set_op(), -1);
        // A refused install never creates mpu_patchflag at all.
        EXPECT_FALSE(dranta_sim::env("mpu_patchflag").has_value());
    }
    EXPECT_FALSE(exists("/etc/evil"));
    // The directory "x" has no leading slash; joined to the root, it would have made
    // /boot/nextpatch/rootx.
    EXPECT_FALSE(exists("/boot/nextpatch/rootx"));

    // Without the work path nothing is done.
    ASSERT_EQ(bsp_clrenv("cur_version"), 0);
    Msg m = patch_msg(kInstall, {.name = "libx.so", .dir = "/lib"});
    EXPECT_EQ(m.set_op(), -1);
    EXPECT_TRUE(logged("bsp_err: varda => GetSysWorkPath fail. \n"));
    EXPECT_FALSE(exists(kRoot + "/lib/libx.so"));
}

TEST_F(MpuPatchTest, InstallEnvironmentFailures)
{
    // Each run starts from a restarted environment holding only cur_version, with a single
    // injected failure of the named call; the flag must not reach saved storage.
    for (const char *call : {"bsp_setenv", "bsp_saveenv"}) {
        SCOPED_TRACE(call);
        dranta_sim::restart();
        dranta_sim::set_env("cur_version", kWorkPath);
        ASSERT_TRUE(dranta_sim::fail(call, 1));
        Msg m = patch_msg(kInstall, {.name = "libx.so", .dir = "/lib"});
        EXPECT_EQ(m.set_op(), -1);
        EXPECT_NE(dranta_sim::saved_env("mpu_patchflag"), "enable");
        dranta_sim::clear_failures();
    }
    // One message from each of the two runs.
    EXPECT_TRUE(logged("bsp_err: varda => setenv mpu_patchflag/mpu_patch_valid fail, iRet = 0xffffffff .\n"));
    EXPECT_TRUE(logged("bsp_err: varda => saveenv mpu_patchflag/mpu_patch_valid fail, iRet = 0xffffffff .\n"));
}

// ---- Removal ----

TEST_F(MpuPatchTest, RemoveTakesEverythingAway)
{
    Msg m = patch_msg(kInstall, {.name = "libx.so", .dir = "/lib"});
    ASSERT_EQ(m.set_op(), 0);
    ASSERT_TRUE(put_file("/boot/.verlist", "v"));
    // The backup tree is removed, so the removal meets its rmdir failure, logs it and still
    // returns 0.
    ASSERT_EQ(::rmdir((kBakRoot + "/lib").c_str()), 0);
    ASSERT_EQ(::rmdir(kBakRoot.c_str()), 0);  // the backup tree is missing
    // A nonzero retry count makes its reset to "0" visible.
    dranta_sim::set_env("mpu_patch_err_retry", "2");

    Msg rm(kRemove);
    EXPECT_EQ(rm.set_op(), 0);
    // The removal deletes both check files from kTree, /boot/.verlist and the whole next-start
    // root.
    for (const std::string &f : {std::string(kTree) + "/patchfile.md5", std::string(kTree) + "/patchfile.sha256",
                                 std::string("/boot/.verlist"), kRoot})
        EXPECT_FALSE(exists(f)) << f;
    // The release tree's own files stay where they are.
    EXPECT_TRUE(exists(std::string(kTree) + "/lib/libx.so"));
    EXPECT_EQ(dranta_sim::saved_env("mpu_patchflag"), "");
    EXPECT_EQ(dranta_sim::saved_env("mpu_patch_valid"), "");
    // The state ends as "delete", the value the install cases start from.
    EXPECT_EQ(dranta_sim::saved_env("mpu_patch_stat"), "delete");
    EXPECT_EQ(dranta_sim::saved_env("mpu_patch_err_retry"), "0");
    EXPECT_EQ(dranta_sim::saved_env("mpu_patch_err_roll"), "0");
    EXPECT_TRUE(logged("bsp_err: varda => rmdir /bootbak/nextpatch/root failed. \n"));
    EXPECT_TRUE(logged("bsp_info: varda => ClearMpuPatchFlag success! \n"));

    // The verdict after such a removal: nothing to do.
    Msg result(kMpuPatchResult);
    // After such a removal both result words are 0.
    EXPECT_EQ(result.get_op(), 0);
    EXPECT_EQ(result.word(0), 0u);
    EXPECT_EQ(result.word(1), 0u);

    // A single injected saveenv failure makes a second removal return -1.
    ASSERT_TRUE(dranta_sim::fail("bsp_saveenv", 1));
    EXPECT_EQ(rm.set_op(), -1);
}

// ---- Preload ----

class PreloadTest : public MpuPatchTest {
protected:
    void SetUp() override
    {
        MpuPatchTest::SetUp();
        // The patch as installed for the next start, and the new file as
        // unpacked, also in its place in the release tree.
        Msg m = patch_msg(kInstall, {.name = "a.bin", .dir = "/boot"});
        ASSERT_EQ(m.set_op(), 0);
        ASSERT_TRUE(put_file("/temp/patch_temp_mnt/pkg_a.bin", kNew));
        // The same new content is placed in the release tree under rel2R015p03.
        ASSERT_TRUE(put_file("/opt/rel2R015p03/boot/a.bin", kNew));
        // With this hook cleared the preload logs "update fun is null, no update" and writes no
        // flash.
        g_fun_list_intf.get_mtd_num_by_type = nullptr;
    }

    // Defaults to /boot and owner 100, the case that sets mpu_boot_patchflag.
    Msg preload(const std::string &dir = "/boot", const std::string &owner = "100")
    {
        return patch_msg(kPreload, {.package = "pkg_a.bin", .name = "a.bin", .dir = dir, .owner = owner});
    }

    const std::string kNew = "boot patch a, second edition\n";
    // Unlike the install's lines, the preload's listed path has no nextpatch part and keeps the
    // double slash.
    const std::string kNewListed = "/mnt/opt/rel2R000p03//boot/a.bin";
};

TEST_F(PreloadTest, ReplacesTheFilesLineInBothCheckFiles)
{
    const std::string old_md5 = text_of(kM);
    Msg m = preload();
    EXPECT_EQ(m.set_op(), 0);
    EXPECT_EQ(text_of(kRoot + "/boot/a.bin"), kNew);

    // The new line first, then the other lines in their old order.
    std::string expected = md5_line(kNew, kNewListed);
    std::istringstream old(old_md5);
    // The expected text keeps each old line except the /nextpatch/boot/a.bin one.
    for (std::string line; std::getline(old, line);)
        if (line.find("/nextpatch/boot/a.bin") == std::string::npos)
            expected += line + "\n";
    EXPECT_EQ(text_of(kM), expected);
    EXPECT_NE(expected.find("/nextpatch/boot/data.bin"), std::string::npos);
    EXPECT_NE(expected.find("/nextpatch/other/a.bin"), std::string::npos);
    const std::string sha = text_of(kSha);
    // Offset 0: the new SHA-256 line comes first as well, and the old a.bin line is gone.
    EXPECT_EQ(sha.find(digest_hex(EVP_sha256(), kNew) + "  " + kNewListed + "\n"), 0u);
    EXPECT_EQ(sha.find("/nextpatch/boot/a.bin"), std::string::npos);
    expect_tool_accepts("md5sum", kM);
    expect_tool_accepts("sha256sum", kSha);
    // No _tmp file is left beside the check file.
    EXPECT_FALSE(exists(kM + "_tmp"));

    EXPECT_EQ(dranta_sim::saved_env("mpu_patchflag"), "enable");
    EXPECT_EQ(dranta_sim::saved_env("mpu_boot_patchflag"), "enable");
    EXPECT_EQ(dranta_sim::saved_env("mpu_patch_valid"), "yes");
    EXPECT_TRUE(logged("bsp_err: varda => update fun is null, no update\n"));

    // A second preload replaces its own earlier line.
    EXPECT_EQ(preload().set_op(), 0);
    EXPECT_EQ(text_of(kM), expected);
}

// Exactly the lines whose path ends with D/N on a component boundary go;
// a line longer than any line buffer stays whole.
TEST_F(PreloadTest, OtherLinesStayByteForByte)
{
    // A line longer than any line buffer; it holds "boot/a.bin/" but does not end with it, so it
    // must stay whole.
    const std::string long_line = "0123  /mnt/x/boot/a.bin/" + std::string(400, 'l') + "\n";
    // Kept and dropped lines interleaved; the kept ones must come out in
    // this order.
    const std::vector<std::pair<std::string, bool>> lines = {
        {"6  /mnt/opt/rel2R000p03/nextpatch/boot/a.bin\n", false},
        {"1  /mnt/opt/rel2R000p03/nextpatch/boot/data.bin\n", true},
        {"2  /mnt/opt/rel2R000p03/nextpatch/other/a.bin\n", true},
        {"7  /mnt/opt/rel2R000p03//boot//a.bin\n", false},
        {"3  /mnt/opt/rel2R000p03/nextpatch/boot/a.bin.old\n", true},
        {"4  /mnt/opt/rel2R000p03/nextpatch/xboot/a.bin\n", true},
        {long_line, true},
        {"8  /boot/a.bin\n", false},
        {"no separator /boot/a.bin\n", true},
        {"5  /last/without/newline", true},
    };
    // Dropped: lines whose path ends with boot/a.bin on a component boundary, doubled slashes
    // included ("//boot//a.bin", "/boot/a.bin"). Kept: "a.bin.old" and "xboot/a.bin" (not at a
    // boundary), the line with no two-space separator, and the last line with no newline, all byte
    // for byte.
    std::string old, kept;
    for (const auto &[line, keep] : lines) {
        old += line;
        if (keep)
            kept += line;
    }
    ASSERT_TRUE(put_file(kM, old));
    // The SHA-256 file is deleted so the preload meets only an MD5 file.
    ASSERT_EQ(::unlink(kSha.c_str()), 0);
    EXPECT_EQ(preload().set_op(), 0);
    // The new line, then the kept bytes unchanged, the unterminated last line included.
    EXPECT_EQ(text_of(kM), md5_line(kNew, kNewListed) + kept);
    // No sha256 file beside it: none is made.
    EXPECT_FALSE(exists(kSha));

    // No check file at all: the new line alone.
    ASSERT_EQ(::unlink(kM.c_str()), 0);
    EXPECT_EQ(preload().set_op(), 0);
    EXPECT_EQ(text_of(kM), md5_line(kNew, kNewListed));
}

TEST_F(PreloadTest, FileTypesAndTheBootFlag)
{
    struct Case {
        std::string dir, owner;
        int result;
        bool boot_flag;
    };
    // Owners 104, "ff" and the empty string give 1; /bootx with owner 100 succeeds but leaves the
    // boot flag unset.
    const Case cases[] = {
        {"/boot", "103", 0, true},
        {"/bootx", "100", 0, false},
        {"xboot", "101", 0, true},
        {"/boot", "104", 1, false},
        {"/boot", "ff", 1, false},
        {"/boot", "", 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir + " " + c.owner);
        // Both flags are cleared and saved, so each case sees only what its own preload saved.
        for (const char *var : {"mpu_patchflag", "mpu_boot_patchflag"})
            (void)bsp_clrenv(var);
        ASSERT_EQ(bsp_saveenv(), 0);
        ::unlink((kRoot + "/" + c.dir + "/a.bin").c_str());
        Msg m = preload(c.dir, c.owner);
        EXPECT_EQ(m.set_op(), c.result);
        // The file is copied before its type is looked at.
        EXPECT_EQ(text_of(kRoot + "/" + c.dir + "/a.bin"), kNew);
        EXPECT_EQ(dranta_sim::saved_env("mpu_boot_patchflag").has_value(), c.boot_flag);
        EXPECT_EQ(dranta_sim::saved_env("mpu_patchflag") == "enable", c.result == 0);
    }
    EXPECT_TRUE(logged("bsp_err: varda => preload file 0x104 fail.\n"));
}

TEST_F(PreloadTest, RefusalsTouchNothing)
{
    const std::string old_md5 = text_of(kM);
    struct Case {
        const char *what;
        std::string package, dir, name;
    };
    const Case cases[] = {
        {"missing package", "none.bin", "/boot", "a.bin"},
        {"dot-dot in the package", "../../etc/passwd", "/boot", "a.bin"},
        {"dot-dot in the directory", "pkg_a.bin", "../../../etc", "a.bin"},
        {"dot-dot in the name", "pkg_a.bin", "/boot", "../../../../../etc/a.bin"},
        // T and I would pass 255 characters.
        {"long paths", "pkg_a.bin", "/" + std::string(120, 'd'), std::string(120, 'n')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Msg m = patch_msg(kPreload, {.package = c.package, .name = c.name, .dir = c.dir, .owner = "100"});
        // Every refusal gives 1 and leaves the MD5 check file as it was.
        EXPECT_EQ(m.set_op(), 1);
        EXPECT_EQ(text_of(kM), old_md5);
    }
    EXPECT_FALSE(exists("/etc/a.bin"));
    EXPECT_FALSE(exists(kRoot + "/" + std::string(120, 'd')));
    // A package name that fills its field.
    Msg m = preload();
    // The package field filled with 64 'p' bytes, leaving it unterminated.
    std::memset(m.get()->data, 'p', 64);
    EXPECT_EQ(m.set_op(), 1);
    // The handler called directly with -1 and no message also refuses with 1.
    EXPECT_EQ(set_mpu_preload_patch_flag(-1, nullptr), 1);
    EXPECT_EQ(text_of(kM), old_md5);
}

// A write that fails at any byte (a full file system) leaves the old check
// file or the complete new one, never a cut one, and the old one only with
// the result 1.  One forked child limits its file size to k bytes for each
// k in turn and reports the first k that breaks this.
TEST_F(PreloadTest, CheckFileSurvivesAWriteFailureAtAnyByte)
{
    // One line besides the file's own keeps the sizes to go through small.
    auto keep_one_other = [](const std::string &text) {
        std::istringstream in(text);
        std::string kept;
        // Only the two /boot lines are kept, so the check files stay short and the loop over sizes
        // stays short too.
        for (std::string line; std::getline(in, line);)
            if (line.find("/boot/data.bin") != std::string::npos || line.find("/boot/a.bin") != std::string::npos)
                kept += line + "\n";
        return kept;
    };
    const std::string old_md5 = keep_one_other(text_of(kM));
    const std::string old_sha = keep_one_other(text_of(kSha));
    ASSERT_TRUE(put_file(kM, old_md5));
    ASSERT_TRUE(put_file(kSha, old_sha));
    ASSERT_EQ(preload().set_op(), 0);
    const std::string new_md5 = text_of(kM);
    const std::string new_sha = text_of(kSha);
    ASSERT_NE(new_md5, old_md5);
    // Two bytes past the larger file, so the last limits let both writes finish.
    const std::size_t largest = std::max(new_md5.size(), new_sha.size()) + 2;

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t pid = varda::test::fork_alone();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        for (std::size_t k = 0; k <= largest; ++k) {
            // The limit is lifted to restore the old files, then set to k bytes for the preload
            // alone.
            const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &unlimited);
            if (!put_file(kM, old_md5) || !put_file(kSha, old_sha))
                _exit(2);
            const rlimit lim{k, RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &lim);
            const int result = preload().set_op();
            const std::string md5_now = text_of(kM);
            const std::string sha_now = text_of(kSha);
            // Either both files are old and the result is 1, or both are new; any mix, cut file or
            // leftover _tmp file is a failure.
            const bool whole = (md5_now == old_md5 && sha_now == old_sha && result == 1) ||
                               (md5_now == new_md5 && sha_now == new_sha);
            const bool clean = !exists(kM + "_tmp") && !exists(kSha + "_tmp");
            if (!whole || !clean) {
                const std::string line = std::to_string(k) + " " + std::to_string(result) + "\n" + md5_now;
                (void)!::write(report[1], line.data(), line.size());
                _exit(1);
            }
        }
        _exit(0);
    }
    ::close(report[1]);
    std::string failed;
    char buf[512];
    ssize_t n;
    while ((n = ::read(report[0], buf, sizeof buf)) > 0)
        failed.append(buf, static_cast<std::size_t>(n));
    ::close(report[0]);
    EXPECT_EQ(child_exit_status(pid), 0) << "first size limit that breaks it, result, check file:\n" << failed;
}

// ---- Preload into flash ----

constexpr std::size_t kKernelPart = 64 * 1024;

class PreloadFlashTest : public PreloadTest {
protected:
    void SetUp() override
    {
        PreloadTest::SetUp();
        varda_register_zq5103();
        const std::string table = "dev:    size   erasesize  name\n"
                                  "mtd3: 00010000 00010000 \"linux boot0\"\n"
                                  "mtd4: 00010000 00010000 \"linux kernel0\"\n";
        // The simulated board provides the table; failing that, the kernel's /proc/mtd is written,
        // and the case is skipped if neither holds it.
        Board::instance().emplace<varda::sim::TextNode>("/proc/mtd", table);
        if (text_of("/proc/mtd") != table)
            std::ofstream("/proc/mtd", std::ios::trunc) << table;
        if (text_of("/proc/mtd") != table)
            GTEST_SKIP() << "neither the simulated board nor this kernel gives a /proc/mtd";
        // mtdblock4 is the "linux kernel0" entry; the test expects a fresh BootFlash to read as
        // 0xFF throughout.
        kernel = &Board::instance().emplace<BootFlash>("/dev/mtdblock4", kKernelPart);
        // A boot image built from a 5000-byte pattern, the package the kernel preload reads.
        image = spk_test::boot_image(spk_test::pattern(5000, 9));
        ASSERT_TRUE(spk_test::write_bytes("/temp/patch_temp_mnt/uImage_new.bin", image));
    }

    Msg kernel_preload()
    {
        return patch_msg(kPreload,
                         {.package = "uImage_new.bin", .name = "uImage_zq5103_mpu.bin", .dir = "/", .owner = "101"});
    }

    // True only if the file opens and a nonblocking exclusive flock succeeds; closing the
    // descriptor releases that lock again.
    bool lock_is_free()
    {
        const int fd = ::open("/tmp/tmp_for_bsp_sync", O_RDONLY | O_CLOEXEC);
        const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            ::close(fd);
        return free;
    }

    BootFlash *kernel = nullptr;
    Bytes image;
};

TEST_F(PreloadFlashTest, ImageReachesItsPartitionUnderTheUpdateLock)
{
    const int held = update_lock(-1, LOCK_EX);
    ASSERT_GE(held, 0);
    const pid_t pid = varda::test::fork_alone();
    if (pid == 0)
        _exit(kernel_preload().set_op());
    ASSERT_TRUE(update_lock_test::someone_waits_for_update_lock());
    // While the child waits, the partition is still erased.
    EXPECT_EQ(kernel->bytes(0, image.size()), Bytes(image.size(), 0xFF));
    ASSERT_EQ(update_lock(held, LOCK_UN), 0);
    EXPECT_EQ(child_exit_status(pid), 0);
    // Once the lock is free the child writes the whole image.
    EXPECT_EQ(kernel->bytes(0, image.size()), image);
    EXPECT_TRUE(lock_is_free());
}

TEST_F(PreloadFlashTest, BadImageOrMissingPartitionReturnsOneWithTheLockFree)
{
    Bytes bad = image;
    bad[400] ^= 0xFF;  // the body no longer matches its CRC
    ASSERT_TRUE(spk_test::write_bytes("/temp/patch_temp_mnt/uImage_new.bin", bad));
    EXPECT_EQ(kernel_preload().set_op(), 1);
    // Nothing reaches the partition: its first 16 bytes are still erased.
    EXPECT_EQ(kernel->bytes(0, 16), Bytes(16, 0xFF));
    EXPECT_TRUE(lock_is_free());
    EXPECT_TRUE(logged("bsp_err: varda => preload file 0x101 fail.\n"));

    // dtb0 is not in the table.
    Msg m = patch_msg(kPreload, {.package = "pkg_a.bin", .name = "dtb_x.bin", .dir = "/", .owner = "103"});
    EXPECT_EQ(m.set_op(), 1);
    EXPECT_TRUE(logged("bsp_err: varda => can't get mtdnum from type 0x103\n"));
    EXPECT_TRUE(lock_is_free());
}

}  // namespace
