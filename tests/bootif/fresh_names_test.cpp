// The fixed names in /tmp and /dev/shm that root makes afresh at each use:
// the version file, the command layer's output, the capture file and the
// diag recording.  Each plant another local user can put there, in turn,
// at each name: root uses none of them, is never held, and loses nothing.
#include <varda/bootif.h>
#include <varda/diag.h>
#include <varda/diag_console.h>
#include <varda/os.h>
#include <varda/print.h>

#include "test_msg.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "spk_builder.h"
#include "test_util.h"

namespace {

using spk_test::Package;

constexpr const char *kPkg = "/tmp/pkg.spk";
constexpr const char *kVictim = "/tmp/victim";          // a root file a link leads to
constexpr const char *kPrecious = "precious\n";
constexpr const char *kTheirs = "theirs\n";

// Beside `path` in its folder (a second name must be on the same file
// system): `leaf`.
std::string beside(const std::string &path, const char *leaf) { return path.substr(0, path.rfind('/') + 1) + leaf; }
// A root file given a second name, and the other user's own name of their
// file.
std::string root_file(const std::string &path) { return beside(path, "root_file"); }
std::string their_copy(const std::string &path) { return beside(path, "their_copy"); }

std::string read_all(int fd)
{
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    return text;
}

// Root's uses of each name; true when the use worked and gave back what
// was put in.
bool query_version()
{
    varda::test::BasicMsg<8 + 4200> msg(0x80000011, kPkg);
    return msg.get_op() == 0 && msg.text() == "V7";
}

int said(const char *args)
{
    dc_mml_scmd_printf("said%s\n", args);
    return 0;
}

bool run_mml_command()
{
    char *buf = nullptr;
    uint32_t len = 0;
    const int rc = dc_mml_cmd("say:it", &buf, &len);
    const std::string text = buf != nullptr ? buf : "";
    dc_free(buf);
    return rc == 0 && text.starts_with("said:it\n");
}

bool run_captured_command()
{
    char *text = nullptr;
    std::size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    dc_mml_scmd_printf_set(out);
    const int rc = dc_mml_system("echo captured");
    dc_mml_scmd_printf_set(nullptr);
    std::fclose(out);
    const std::string got(text, size);
    std::free(text);
    return rc == 0 && got == "captured\n";
}

bool record_and_replay()
{
    int sink[2];
    if (pipe(sink) != 0)
        return false;
    g_diag_io_fd = sink[1];
    const bool recorded = diag_start_output_recording() >= 0;
    diag_printf("page");
    diag_stop_output_recording();
    const bool replayed = diag_show_output_recording() == 0;
    g_diag_io_fd = -1;
    close(sink[1]);
    const std::string shown = read_all(sink[0]);
    close(sink[0]);
    return recorded && replayed && shown == "pagepage\n";
}

struct Name {
    const char *path;
    bool (*use)();
};

const Name kNames[] = {
    {"/tmp/ver_desc.bin", query_version},
    {DC_MML_OUT_FILE, run_mml_command},
    {DC_CMD_CAPTURE_FILE, run_captured_command},
    {DIAG_RECORD_FILE, record_and_replay},
};

// Root's use in a child of its own: one held for good (a FIFO opened
// without O_NONBLOCK, say) ends that child instead of the test.
bool use_unheld(const Name &name)
{
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        _exit(name.use() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Plants at `path`, by another user where this sandbox has one.  A second
// name on a root file is made as root: protected_hardlinks keeps another
// user from linking a file they do not own, so root's link stands for one.
enum class Plant { kNothing, kFile, kLink, kFifo, kDirectory, kSecondName };

bool plant(Plant kind, const std::string &path)
{
    auto as_them = [&](const std::function<bool()> &body) {
        return varda::test::as_other_user(body) || body();  // no other uid here: as root
    };
    switch (kind) {
    case Plant::kNothing:
        return true;
    case Plant::kFile:
        return as_them([&] {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            const bool written = fd >= 0 && fchmod(fd, 0666) == 0 && write(fd, kTheirs, 7) == 7;
            return fd >= 0 && close(fd) == 0 && written && link(path.c_str(), their_copy(path).c_str()) == 0;
        });
    case Plant::kLink:
        return as_them([&] { return symlink(kVictim, path.c_str()) == 0; });
    case Plant::kFifo:
        return as_them([&] { return mkfifo(path.c_str(), 0666) == 0 && chmod(path.c_str(), 0666) == 0; });
    case Plant::kDirectory:
        return as_them([&] { return mkdir(path.c_str(), 0777) == 0 && mkdir((path + "/d").c_str(), 0755) == 0; });
    case Plant::kSecondName:
        return link(root_file(path).c_str(), path.c_str()) == 0;
    }
    return false;
}

const char *plant_name(Plant kind)
{
    static const char *const names[] = {"nothing", "another user's file", "a symbolic link", "a FIFO",
                                        "another user's directory holding one", "a second name on a root file"};
    return names[static_cast<int>(kind)];
}

class FreshNames : public testing::Test {
protected:
    void SetUp() override
    {
        Package p;
        p.files = {{SPK_ID_VER_DESC, spk_test::ver_desc("[Soft Ver]{V7}"), {}}};
        ASSERT_TRUE(spk_test::write_bytes(kPkg, p.build()));
        ASSERT_EQ(dc_mml_scmd_register("say", said, nullptr), 0);
        ASSERT_EQ(dc_mml_register_parser(0, dc_mml_scmd_parser), 0);
    }

    // Root's own files beside the name, which plants lead to.
    static void make_root_files(const std::string &path)
    {
        std::ofstream(kVictim) << kPrecious;
        std::ofstream(root_file(path)) << kPrecious;
        ASSERT_EQ(chmod(root_file(path).c_str(), 0600), 0);
    }

    // Nothing root keeps was written or taken.
    static void expect_nothing_lost(const std::string &path)
    {
        EXPECT_EQ(varda::test::read_file(kVictim), kPrecious) << "written through a link";
        EXPECT_EQ(varda::test::read_file(root_file(path)), kPrecious) << "written through a second name";
    }

    // What stands at the name now is no plant: nothing, or a file of root's
    // with one name.
    static void expect_name_ours(const std::string &path)
    {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0)
            return;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
        EXPECT_EQ(st.st_uid, 0u) << path;
        EXPECT_EQ(st.st_nlink, 1u) << path;
    }
};

TEST_F(FreshNames, NoPlantIsUsedOrHoldsRootBack)
{
    for (const Name &name : kNames) {
        for (const Plant kind : {Plant::kNothing, Plant::kFile, Plant::kLink, Plant::kFifo, Plant::kDirectory,
                                 Plant::kSecondName}) {
            SCOPED_TRACE(std::string(name.path) + " holding " + plant_name(kind));
            make_root_files(name.path);
            unlink(their_copy(name.path).c_str());
            ASSERT_EQ(std::system((std::string("rm -rf ") + name.path).c_str()), 0);
            ASSERT_TRUE(plant(kind, name.path));
            // Twice: the second use meets what the first one left.
            EXPECT_TRUE(use_unheld(name)) << "root did not get its answer";
            EXPECT_TRUE(use_unheld(name)) << "root did not get its answer again";
            expect_nothing_lost(name.path);
            expect_name_ours(name.path);
            if (kind == Plant::kFile) {
                EXPECT_EQ(varda::test::read_file(their_copy(name.path)), kTheirs) << "their file was written";
            }
            if (kind == Plant::kDirectory) {
                const std::vector<std::string> aside = varda::test::entries_beside(name.path);
                EXPECT_TRUE(std::any_of(aside.begin(), aside.end(), [](const std::string &e) {
                    struct stat st {};
                    return lstat((e + "/d").c_str(), &st) == 0;
                })) << "their directory was not kept aside whole";
            }
        }
    }
}

// Another user plants at the name as fast as it can, on another CPU: a
// link, a FIFO and a directory in turn, wherever the name is free.  Every
// use of root's still works.
TEST_F(FreshNames, APlantingLoopHoldsRootBackNowhere)
{
    for (const Name &name : kNames) {
        SCOPED_TRACE(name.path);
        make_root_files(name.path);
        ASSERT_EQ(std::system((std::string("rm -rf ") + name.path).c_str()), 0);
        const pid_t planter = fork();
        ASSERT_GE(planter, 0);
        if (planter == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            cpu_set_t cpus;
            CPU_ZERO(&cpus);
            CPU_SET(1, &cpus);
            sched_setaffinity(0, sizeof cpus, &cpus);  // where there is one
            if (setgroups(0, nullptr) != 0 || setgid(varda::test::kOtherGid) != 0 ||
                setuid(varda::test::kOtherUid) != 0)
                _exit(1);
            for (unsigned i = 0;; ++i) {
                if (i % 3 == 0)
                    symlink(kVictim, name.path);
                else if (i % 3 == 1)
                    mkfifo(name.path, 0666);
                else
                    mkdir(name.path, 0777);
            }
        }
        int worked = 0;
        constexpr int kUses = 20;
        for (int i = 0; i < kUses; ++i)
            worked += use_unheld(name) ? 1 : 0;
        kill(planter, SIGKILL);
        waitpid(planter, nullptr, 0);
        EXPECT_EQ(worked, kUses);
        expect_nothing_lost(name.path);
    }
}

}  // namespace
