// Operating-system commands of the management layer, run for real in the
// sandbox: the "sh:" whitelist and its refusals, and the find, cat, ping
// and du sub-commands with their argument checks.  Where the exact command
// line matters, a system hook records it instead of running it.
#include "mml_client.h"

#include <varda/diag.h>
#include <varda/exec.h>
#include <varda/print.h>

#include <gtest/gtest.h>
#include <test_util.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <string>
#include <vector>

namespace {

using varda::test::mml;

// Each command the hook records is stored as its text, then " @", then one 64-bit value. The list
// is emptied in SetUp and again before every checked case.
std::vector<std::string> g_ran;

// Takes the place of running a command: it only records it. The two 32-bit halves are joined high
// over low, so high 4 and low 0 record as "@17179869184", which is 0x400000000. Returning 0
// reports success, so the layer carries on as if the command had run.
int record_only(const char *cmd, uint32_t, uint32_t low, uint32_t high)
{
    g_ran.push_back(std::string(cmd) + " @" + std::to_string((uint64_t{high} << 32) | low));
    return 0;
}

// Fills parser slot 1 so a test can see which line reached the slot after the shell parser.
int next_slot(const char *cmd, const char *out)
{
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the parser returns.
    std::ofstream(out) << "next slot got " << cmd << "\n";
    return 0;
}

void register_subcommands()
{
    // The static's initializer runs only on the first call, so the SetUp of each case does not
    // register the four names again.
    static const bool done = [] {
        EXPECT_EQ(dc_mml_scmd_register("find", dc_mml_scmd_os_find, nullptr), 0);
        EXPECT_EQ(dc_mml_scmd_register("cat", dc_mml_scmd_os_cat, nullptr), 0);
        EXPECT_EQ(dc_mml_scmd_register("ping", dc_mml_scmd_os_ping, nullptr), 0);
        EXPECT_EQ(dc_mml_scmd_register("du", dc_mml_scmd_os_du, nullptr), 0);
        return true;
    }();
    (void)done;
}

class Shell : public varda::test::MmlLayer {
protected:
    void SetUp() override
    {
        MmlLayer::SetUp();
        register_subcommands();
        // The shell parser goes in slot 0 and the sub-command parser in slot 1. A line the shell
        // parser does not take, such as "cat:...", is answered by slot 1.
        dc_mml_register_parser(0, dc_mml_shell_parser);
        dc_mml_register_parser(1, dc_mml_scmd_parser);
        g_ran.clear();
    }
    // Later cases run their commands for real again.
    void TearDown() override { g_system_hook = nullptr; }

    // The command's text without the sub-command parser's rc line.
    static std::string out(const std::string &cmd)
    {
        // The sub-command parser ends its text with the rc line. For example, "hello\nrc=0x0=0"
        // becomes "hello" once the rc line and then one line end are dropped.
        std::string text = mml(cmd).str();
        const std::string rc = "rc=0x0=0";
        if (text.size() >= rc.size() && text.compare(text.size() - rc.size(), rc.size(), rc) == 0)
            text.erase(text.size() - rc.size());
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
};

TEST_F(Shell, WhitelistedLinesRunAndOthersAreRefused)
{
    // The header line that "ps -ef" prints holds "PID", which shows the command really ran.
    EXPECT_NE(out("sh:ps -ef").find("PID"), std::string::npos);
    char cwd[256];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(out("sh:pwd"), std::string(cwd));

    struct Case {
        const char *cmd;
        const char *text;
    } refused[] = {
        {"sh:ps>x", "Cannot use '>'"},
        {"sh:ps -ef > /tmp/x", "Cannot use '>'"},
        {"sh:psx", "not support this cmd"},
        {"sh:ls", "not support this cmd"},
        {"sh:ps;ls", "Invalid command format!"},
        {"sh:ps  -ef", "Invalid command format!"},
        {"sh:ps -e|f", "Invalid command format!"},
        {"sh:stat $(id)", "Invalid command format!"},
        {"sh:", "param not support!"},
        {"sh", "param not support!"},
    };
    // The shell parser answers each of these itself, so the text has no rc line.
    for (const Case &c : refused)
        EXPECT_EQ(mml(c.cmd).str(), c.text) << c.cmd;
    // Called directly, "sh:" with nothing after it counts as "not a shell line". Through mml, no
    // other slot knows it either, so the answer is "param not support!".
    EXPECT_EQ(dc_mml_shell_parser("sh:", DC_MML_OUT_FILE), static_cast<int>(DC_MML_ERR_NOT_SHELL));
    EXPECT_EQ(dc_mml_shell_parser("xx:ps", DC_MML_OUT_FILE), static_cast<int>(DC_MML_ERR_NOT_SHELL));
    EXPECT_EQ(dc_mml_shell_parser(nullptr, DC_MML_OUT_FILE), static_cast<int>(DC_MML_ERR_PARAM));
}

TEST_F(Shell, BuiltInCommandsTakeOnlyTheirOwnArguments)
{
    // A root-only file: the kernel log reader must not print it.
    std::ofstream("/tmp/rootonly") << "top secret line\n";
    ASSERT_EQ(chmod("/tmp/rootonly", 0600), 0);
    // Here dmesg's -F option would read the named file, so the line is refused before anything
    // runs.
    const varda::test::MmlResult read_file = mml("sh:dmesg -F /tmp/rootonly");
    EXPECT_EQ(read_file.str(), "param not support!");
    EXPECT_EQ(read_file.str().find("top secret"), std::string::npos);

    // The rest only recorded: none of the refused lines may run.
    g_system_hook = record_only;
    // These are refused: options that read a file, clear or disable the log, set the console
    // level, or keep following it, as well as any argument a command does not take.
    const char *refused[] = {
        "sh:dmesg -F /tmp/rootonly", "sh:dmesg -rF /tmp/rootonly", "sh:dmesg -K /tmp/rootonly",
        "sh:dmesg /tmp/rootonly",    "sh:dmesg -C",                 "sh:dmesg -c",
        "sh:dmesg -D",                "sh:dmesg -E",                 "sh:dmesg -n 1",
        "sh:dmesg -n1",               "sh:dmesg -w",                 "sh:dmesg -Tw",
        "sh:netstat -c",              "sh:pwd x",                    "sh:printenv /etc/shadow",
        "sh:ps -ef /tmp",
    };
    const char *admitted[] = {
        "sh:dmesg", "sh:dmesg -T", "sh:dmesg -l err", "sh:dmesg -rx", "sh:netstat -an", "sh:ps aux",
        "sh:ps -ef", "sh:pwd -P", "sh:df -h /tmp", "sh:pidof init", "sh:printenv PATH", "sh:stat -L /tmp/rootonly",
    };
    // Entries that start with "rm -rf" are dropped, because the layer's own clean-up also goes
    // through the hook. The " @..." suffix is cut off each remaining entry.
    auto commands_run = [] {
        std::vector<std::string> got;
        for (const std::string &r : g_ran)
            if (r.rfind("rm -rf", 0) != 0)
                got.push_back(r.substr(0, r.find(" @")));
        return got;
    };
    for (const char *cmd : refused) {
        g_ran.clear();
        EXPECT_EQ(mml(cmd).str(), "param not support!") << cmd;
        EXPECT_EQ(commands_run(), std::vector<std::string>{}) << cmd;
    }
    for (const char *cmd : admitted) {
        g_ran.clear();
        mml(cmd);
        // cmd + 3 skips "sh:", so "sh:dmesg -T" must record exactly "dmesg -T" and nothing else.
        EXPECT_EQ(commands_run(), std::vector<std::string>{cmd + 3}) << cmd;
    }
}

TEST_F(Shell, AFailingWhitelistedCommandGoesToTheNextSlot)
{
    dc_mml_register_parser(1, next_slot);
    // stat fails on a missing file, so slot 1 receives the whole original line, "sh:" prefix
    // included.
    EXPECT_EQ(mml("sh:stat /no/such/file").str(), "next slot got sh:stat /no/such/file");
    std::ofstream("/tmp/here") << "x";
    EXPECT_NE(mml("sh:stat /tmp/here").str().find("File: /tmp/here"), std::string::npos);
}

TEST_F(Shell, RegistrationFillsTheFreeSlotsAndShowListsThem)
{
    // These are static, so the names, and the pointers taken from them, last for the rest of the
    // process.
    static std::vector<std::string> names;
    static std::vector<const char *> ptrs;
    // Slots 0 to 7 hold the built-in names, from netstat to stat, which leaves 120 free slots (8
    // to 127). So cmd0 lands in slot 8 and cmd119 in slot 127, and cmd120 has no room, which gives
    // DC_SHELL_LIST_FULL.
    for (int i = 0; i < 121; ++i)
        names.push_back("cmd" + std::to_string(i));
    for (const std::string &n : names)
        ptrs.push_back(n.c_str());
    EXPECT_EQ(dc_mml_shell_register_cmd(ptrs.data(), 121), DC_SHELL_LIST_FULL);
    EXPECT_STREQ(g_shell_cmd_list[8], "cmd0");
    EXPECT_STREQ(g_shell_cmd_list[127], "cmd119");
    // A count of zero or a null list is refused.
    EXPECT_EQ(dc_mml_shell_register_cmd(ptrs.data(), 0), static_cast<int>(DC_MML_ERR_PARAM));
    EXPECT_EQ(dc_mml_shell_register_cmd(nullptr, 1), static_cast<int>(DC_MML_ERR_PARAM));
    // A registered name admits its line (and runs it, here only recorded).
    g_system_hook = record_only;
    mml("sh:cmd119 -x");
    ASSERT_FALSE(g_ran.empty());
    EXPECT_EQ(g_ran[0], "cmd119 -x @" + std::to_string(0x400000000ULL));

    FILE *f = std::tmpfile();
    // The show output goes to the temporary file. The null call afterwards undoes that before the
    // file is read back.
    dc_mml_scmd_printf_set(f);
    dc_mml_shell_cmd_show();
    dc_mml_scmd_printf_set(nullptr);
    std::rewind(f);
    std::string shown;
    for (int c; (c = std::fgetc(f)) != EOF;)
        shown += static_cast<char>(c);
    std::fclose(f);
    // Every name ends with "\r\n". The first 25 bytes are netstat (9), dmesg (7), ps (4) and pwd
    // (5).
    EXPECT_EQ(shown.substr(0, 25), "netstat\r\ndmesg\r\nps\r\npwd\r\n");
    // stat, the last built-in name, is followed directly by the registered names.
    EXPECT_NE(shown.find("stat\r\ncmd0\r\ncmd1\r\n"), std::string::npos);
    // The last 8 bytes are "cmd119" followed by "\r\n".
    EXPECT_EQ(shown.substr(shown.size() - 8), "cmd119\r\n");
}

TEST_F(Shell, CatChecksPathListSizeAndWhatTheNameResolvesTo)
{
    ASSERT_EQ(mkdir("/tmp/logs", 0755), 0);
    ASSERT_EQ(mkdir("/tmp/logs/dir", 0755), 0);
    std::ofstream("/tmp/logs/a.txt") << "hello\n";
    std::ofstream("/tmp/other.txt") << "other\n";
    std::ofstream("/tmp/logs/link_target_outside") << "x";
    // Sparse files above the limit: 3 GiB (negative as 32 bits) and
    // 4 GiB + 100 bytes (100 as 32 bits).
    for (auto [path, size] : {std::pair{"/tmp/logs/big3g", 3ULL << 30}, std::pair{"/tmp/logs/big4g", (4ULL << 30) + 100}}) {
        const int fd = open(path, O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        close(fd);
    }
    // A link whose own name holds the listed directory.
    ASSERT_EQ(mkdir("/tmp/x", 0755), 0);
    ASSERT_EQ(symlink("/tmp/other.txt", "/tmp/x/tmp_logs_evil"), 0);
    ASSERT_EQ(mkdir("/tmp/x/tmp", 0755), 0);
    // The text of the path "/tmp/x/tmp/logs" holds "/tmp/logs", but the path resolves to
    // /tmp/other.txt. It is refused, so the check goes by what the name resolves to and not by its
    // text.
    ASSERT_EQ(symlink("/tmp/other.txt", "/tmp/x/tmp/logs"), 0);

    // Before the list exists every regular file is admitted.
    EXPECT_EQ(out("cat:/tmp/other.txt"), "other");
    ASSERT_EQ(mkdir("/zelkan/lib", 0755), 0);
    // The "/tmp/logs" line ends in "\r\n", yet /tmp/logs/a.txt is still admitted. Only that
    // directory is listed, so /tmp/other.txt is refused from here on.
    std::ofstream("/zelkan/lib/DFX_CAT.TXT") << "no slash here\n/tmp/logs\r\n";

    struct Case {
        const char *cmd;
        std::string text;
    } cases[] = {
        {"cat:/tmp/logs/a.txt", "hello"},
        {"cat:/tmp/other.txt", "ErrMsg: Can't Open /tmp/other.txt"},
        {"cat:/var/../etc/x", "ErrMsg: Can't Open /var/../etc/x"},
        {"cat:/tmp/logs/dir", "file </tmp/logs/dir> is not a regular file"},
        {"cat:/tmp/logs/big3g", "file </tmp/logs/big3g> size too large"},
        {"cat:/tmp/logs/big4g", "file </tmp/logs/big4g> size too large"},
        {"cat:/tmp/x/tmp/logs", "ErrMsg: Can't Open /tmp/x/tmp/logs"},
        {"cat:/tmp/logs/none", "stat file </tmp/logs/none> fail, 2"},
        {"cat:/tmp/logs/a b", "Invalid command format!"},
        {"cat:", "Must specify a file name"},
        {"cat", "Must specify a file name"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(out(c.cmd), c.text) << c.cmd;
}

TEST_F(Shell, CatReadsWhatItCheckedEvenWhenAComponentBecomesALink)
{
    // /tmp/logs is listed; pub below it belongs to another user, who swaps
    // its sub-directory for a link to a root-only directory after the path
    // was resolved and while the list is read (the list is a FIFO that
    // another thread feeds once the swap is done).
    ASSERT_EQ(mkdir("/tmp/secret", 0700), 0);
    std::ofstream("/tmp/secret/a.txt") << "top secret\n";
    ASSERT_EQ(mkdir("/tmp/logs", 0755), 0);
    ASSERT_EQ(mkdir("/tmp/logs/pub", 0755), 0);
    ASSERT_EQ(mkdir("/tmp/logs/pub/sub", 0755), 0);
    std::ofstream("/tmp/logs/pub/sub/a.txt") << "hello\n";
    // chown can fail when the test is not root. The swap is then made as this user.
    const bool other_user = chown("/tmp/logs/pub", varda::test::kOtherUid, varda::test::kOtherGid) == 0;
    ASSERT_EQ(mkdir("/zelkan/lib", 0755), 0);
    // The list is a FIFO. The feeder's open blocks until the handler opens the list for reading,
    // so the swap always comes after that open. The handler's read then waits for the write.
    ASSERT_EQ(mkfifo(DC_DFX_CAT_LIST, 0644), 0);

    bool swapped = false;
    std::thread feeder([&] {
        const int fd = open(DC_DFX_CAT_LIST, O_WRONLY);  // once the handler opens the list
        auto swap = [] {
            // The original sub-directory stays reachable as "old", and "sub" now points into the
            // root-only directory.
            return rename("/tmp/logs/pub/sub", "/tmp/logs/pub/old") == 0 && symlink("/tmp/secret", "/tmp/logs/pub/sub") == 0;
        };
        // A child of this thread while the command runs: system calls only.
        using varda::test::kOtherUid, varda::test::kOtherGid;
        swapped = other_user ? varda::test::as_user_syscalls_only(kOtherUid, kOtherGid, swap) : swap();
        const std::string list = "/tmp/logs\n";
        // Closing the write end after the write gives the handler end-of-file on the list.
        EXPECT_EQ(write(fd, list.data(), list.size()), static_cast<ssize_t>(list.size()));
        close(fd);
    });
    const std::string text = out("cat:/tmp/logs/pub/sub/a.txt");
    feeder.join();
    ASSERT_TRUE(swapped);
    // The handler refuses the swapped path, and no text from the secret file appears in the
    // answer.
    EXPECT_EQ(text, "ErrMsg: Can't Open /tmp/logs/pub/sub/a.txt");
    EXPECT_EQ(text.find("top secret"), std::string::npos);

    // Once the list is a plain file again, the resolved name is read.
    ASSERT_EQ(unlink(DC_DFX_CAT_LIST), 0);
    std::ofstream(DC_DFX_CAT_LIST) << "/tmp/logs\n";
    // "pub/old/a.txt" is the file first checked. With a plain list file it is read normally.
    EXPECT_EQ(out("cat:/tmp/logs/pub/old/a.txt"), "hello");
}

TEST_F(Shell, PingRunsOnTheLoopbackAndRefusesOtherAddresses)
{
    // Two echo replies on the loopback show that ping really runs.
    const std::string real = out("ping:127.0.0.1 -c 2");
    EXPECT_NE(real.find("2 packets transmitted, 2 received"), std::string::npos) << real;

    g_system_hook = record_only;
    // In the rows below, a line without -c gets "-c 1" added, along with the note. Every line that
    // runs gets "-w 15" and is recorded with value 8192. Refused: a ".0" or ".255" last part, a
    // 224 address, a count outside 1 to 999, and ";". An empty address prints nothing and runs
    // nothing.
    struct Case {
        const char *cmd;
        std::string text;
        std::string ran;  // empty: nothing runs
    } cases[] = {
        {"ping:192.168.1.1", "use opt -c to specify the count of ping\n", "ping -c 1 -w 15 192.168.1.1  @8192"},
        {"ping:10.1.2.3 -c 999", "", "ping -w 15 10.1.2.3 -c 999  @8192"},
        {"ping:10.0.0.0", "Invalid command format!\n", ""},
        {"ping:224.0.0.1", "Invalid command format!\n", ""},
        {"ping:1.2.3.255", "Invalid command format!\n", ""},
        {"ping:1.2.3.4 -c 0", "Invalid command format!\n", ""},
        {"ping:1.2.3.4 -c 1000", "Invalid command format!\n", ""},
        {"ping:1.2.3.4;reboot", "Invalid command format!\n", ""},
        {"ping:", "", ""},
    };
    for (const Case &c : cases) {
        g_ran.clear();
        // Every answer here comes from the sub-command parser, so it ends in its rc line.
        EXPECT_EQ(mml(c.cmd).str(), c.text + "rc=0x0=0") << c.cmd;
        // The layer's own clean-up goes through the hook too.
        std::vector<std::string> want;
        if (!c.ran.empty())
            want.push_back(c.ran);
        std::vector<std::string> got;
        for (const std::string &r : g_ran)
            if (r.rfind("rm -rf", 0) != 0)
                got.push_back(r);
        EXPECT_EQ(got, want) << c.cmd;
    }
}

TEST_F(Shell, DuAndFindTakeOnlyCheckedPaths)
{
    ASSERT_EQ(mkdir("/tmp/d", 0755), 0);
    // x1 holds 5000 bytes, so du has more than an empty file to report.
    std::ofstream("/tmp/d/x1") << std::string(5000, 'x');
    std::ofstream("/tmp/d/y") << "y";
    // "-name x*" matches only x1; y is left out.
    EXPECT_EQ(out("find:/tmp/d -name x*"), "/tmp/d/x1");
    EXPECT_NE(out("du:/tmp/d").find("\t/tmp/d"), std::string::npos);

    g_system_hook = record_only;
    // In the rows below, only "du:/var" and "find:/tmp -name a?c" run, each recorded with value 0.
    // A bare "/", arguments that start with '-', "-delete", a find without "-name", and a path of
    // 131 characters all run nothing.
    struct Case {
        std::string cmd;
        std::string text;
        std::string ran;
    } cases[] = {
        {"du:/var", "", "du /var @0"},
        {"du:/", "use /xxx to specify a directory\n", ""},
        {"du:-a", "Invalid command format!\n", ""},
        {"du:--files0-from=x", "Invalid command format!\n", ""},
        {"du:", "Invalid command format!\n", ""},
        {"find:/tmp -name a?c", "", "find /tmp -name a?c @0"},
        {"find:-delete -name x", "Invalid command format!\n", ""},
        {"find:/tmp -name x -delete", "Invalid command format!\n", ""},
        {"find:/tmp", "Must specify a key word with opt '-name'\n", ""},
        {"find:/" + std::string(130, 'a') + " -name x", "", ""},
    };
    for (const Case &c : cases) {
        g_ran.clear();
        EXPECT_EQ(mml(c.cmd).str(), c.text + "rc=0x0=0") << c.cmd;
        std::vector<std::string> got;
        for (const std::string &r : g_ran)
            if (r.rfind("rm -rf", 0) != 0)
                got.push_back(r);
        EXPECT_EQ(got, c.ran.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.ran}) << c.cmd;
    }
    // Nothing was deleted.
    EXPECT_EQ(access("/tmp/d/y", F_OK), 0);
    // du without an argument in "/" is refused; elsewhere the empty path is.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(out("du"), "use /xxx to specify a directory");
    ASSERT_EQ(chdir("/tmp"), 0);
    EXPECT_EQ(out("du"), "Invalid command format!");
    // Each of the four handlers refuses a null argument with DC_MML_ERR_PARAM.
    for (auto handler : {dc_mml_scmd_os_find, dc_mml_scmd_os_cat, dc_mml_scmd_os_ping, dc_mml_scmd_os_du})
        EXPECT_EQ(handler(nullptr), static_cast<int>(DC_MML_ERR_PARAM));
}

}  // namespace
