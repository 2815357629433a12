// The management-command layer: paging of results, the sub-command parser
// and its registry, help, the black-box region appended to every result,
// and the output file's safety against planted and swapped links.
#include "mml_client.h"

#include <varda/diag.h>
#include <varda/print.h>

#include <varda_sim/blackbox.h>
#include <varda_sim/board.h>

#include <gtest/gtest.h>
#include <test_util.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using varda::test::mml;
using varda::test::MmlResult;
using varda::test::read_file;

const std::string kOut = DC_MML_OUT_FILE;
const std::string kPrompt = "\n\rPress 'q' to exit or other to continue\n\r";
const std::string kRc0 = "rc=0x0=0\n";

bool exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// What the "blob" sub-command prints.
std::string g_blob;
std::vector<std::string> g_args;

int blob(const char *)
{
    if (!g_blob.empty())
        dc_mml_cpudfx_buf_dump(g_blob.data(), static_cast<uint32_t>(g_blob.size()));
    return 0;
}

int record_args(const char *args)
{
    g_args.push_back(args);
    return 7;
}

int second_echo(const char *)
{
    g_args.push_back("second");
    return 0;
}

// Registered once per process: nodes are never removed.
void register_all()
{
    static const bool done = [] {
        EXPECT_EQ(dc_mml_scmd_register("blob", blob, "prints the blob"), 0);
        EXPECT_EQ(dc_mml_scmd_register("echo", record_args, "records its arguments"), 0);
        EXPECT_EQ(dc_mml_scmd_register("echo", second_echo, nullptr), 0);
        EXPECT_EQ(dc_mml_scmd_register("nohandler", nullptr, nullptr), 0);
        EXPECT_EQ(dc_mml_scmd_register("help", dc_mml_scmd_show_help, nullptr), 0);
        return true;
    }();
    (void)done;
}

class Mml : public varda::test::MmlLayer {
protected:
    void SetUp() override
    {
        MmlLayer::SetUp();
        register_all();
        g_blob.clear();
        g_args.clear();
        dc_mml_register_parser(0, dc_mml_scmd_parser);
    }
};

TEST_F(Mml, SegmentsOfAResultAndTheirEnd)
{
    // A result of exactly one segment comes with the prompt, whose last
    // byte gives way to the terminator; the next request finds nothing.
    g_blob = std::string(DC_MML_SEG_MAX - kRc0.size(), 'a');
    MmlResult r = mml("blob");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.len, DC_MML_SEG_MAX + kPrompt.size());
    EXPECT_EQ(r.text, g_blob + kRc0 + kPrompt.substr(0, kPrompt.size() - 1) + '\0');
    EXPECT_EQ(g_mml_process.paging, 1);
    r = mml("anything");
    EXPECT_EQ(r.rc, 1);
    EXPECT_FALSE(r.has_buf);
    EXPECT_EQ(g_mml_process.paging, 0);
    EXPECT_FALSE(exists(kOut));

    // A short result: its own last byte (the line end) is the terminator.
    r = mml("echo:x");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.text, std::string("rc=0x7=7") + '\0');
    EXPECT_EQ(r.len, 9u);
    EXPECT_FALSE(exists(kOut));
}

TEST_F(Mml, FourMebibytesPagedToTheEndEqualTheOutputButItsLastByte)
{
    std::string data(4 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('0' + (i * 7 + i / 13) % 75);
    g_blob = data;
    const std::string whole = data + kRc0;
    ASSERT_EQ(dc_mml_config_segment_length(1000), 0);

    std::string got;
    MmlResult r = mml("blob");
    int segments = 0;
    // Any text but 'q' asks for the next segment; it is never parsed.
    for (; r.rc == 0 && g_mml_process.paging == 1; r = mml("echo:not parsed"), ++segments) {
        ASSERT_EQ(r.len, 1000 + kPrompt.size());
        got += r.text.substr(0, 1000);
    }
    ASSERT_EQ(r.rc, 0);
    got += r.str();
    EXPECT_EQ(segments, static_cast<int>(whole.size() / 1000));
    EXPECT_TRUE(g_args.empty());
    EXPECT_EQ(got, whole.substr(0, whole.size() - 1));
    EXPECT_FALSE(exists(kOut));
}

TEST_F(Mml, QuitEndsPagingButIsAnOrdinaryCommandWhenIdle)
{
    g_blob = std::string(5000, 'b');
    ASSERT_EQ(mml("blob").rc, 0);
    ASSERT_TRUE(exists(kOut));
    const MmlResult q = mml("quit please");
    ASSERT_EQ(q.rc, 0);
    EXPECT_EQ(q.text, std::string("Quit by 'q'") + '\0');
    EXPECT_EQ(q.len, 12u);
    EXPECT_EQ(g_mml_process.paging, 0);
    EXPECT_EQ(g_mml_process.fd, -1);
    EXPECT_FALSE(exists(kOut));

    // Idle: "q" goes to the parsers, and none knows it.
    const MmlResult idle = mml("q");
    EXPECT_EQ(idle.text, std::string("param not support!") + '\0');
    EXPECT_EQ(idle.len, 19u);
}

TEST_F(Mml, SubCommandDispatch)
{
    struct Case {
        const char *cmd;
        std::string text;        // delivered, terminator dropped
        std::vector<std::string> args;
    } cases[] = {
        {"echo", "rc=0x7=7", {""}},
        {"echo:", "rc=0x7=7", {":"}},
        {"echo:a b:c", "rc=0x7=7", {":a b:c"}},
        // A name registered twice: the first one answers.
        // No handler: the parser refuses and no other slot knows it.
        {"nohandler:x", "param not support!", {}},
        {"unknown", "param not support!", {}},
        {"ech", "param not support!", {}},
        {"", "param not support!", {}},
    };
    for (const Case &c : cases) {
        g_args.clear();
        const MmlResult r = mml(c.cmd);
        EXPECT_EQ(r.rc, 0) << c.cmd;
        EXPECT_EQ(r.str(), c.text) << c.cmd;
        EXPECT_EQ(g_args, c.args) << c.cmd;
        EXPECT_FALSE(exists(kOut)) << c.cmd;
    }
    EXPECT_EQ(dc_mml_scmd_parser("nohandler", kOut.c_str()), static_cast<int>(DC_MML_ERR_NO_HANDLER));
    EXPECT_EQ(dc_mml_scmd_parser("unknown", kOut.c_str()), static_cast<int>(DC_MML_ERR_PARAM));
    EXPECT_EQ(dc_mml_scmd_parser(nullptr, kOut.c_str()), static_cast<int>(DC_MML_ERR_PARAM));
    EXPECT_EQ(dc_mml_scmd_parser("echo", std::string(DC_PATH_MAX + 1, 'p').c_str()),
              static_cast<int>(DC_MML_ERR_PARAM));
}

TEST_F(Mml, HelpListsNamesInRegistrationOrder)
{
    struct Case {
        const char *cmd;
        std::string text;
    } cases[] = {
        {"help", "blob\necho\necho\nnohandler\nhelp\nrc=0x0=0"},
        // Both echo nodes match; the first one's help follows its name.
        {"help:echo", "echo\nrecords its arguments\necho\nrc=0x0=0"},
        {"help:e", "echo\necho\nrc=0x0=0"},
        {"help:a;b", "rc=0x1B300AC=28508332"},
        {"help::", "rc=0x1B300AC=28508332"},
        {"help:", "rc=0x1B30001=28508161"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mml(c.cmd).str(), c.text) << c.cmd;
    EXPECT_EQ(dc_mml_scmd_show_help("x"), static_cast<int>(DC_MML_ERR_PARAM));
}

TEST_F(Mml, RefusedSettingsAndNames)
{
    EXPECT_EQ(dc_mml_config_segment_length(100), 0);
    for (uint32_t bad : {99u, 3997u, 0u})
        EXPECT_EQ(dc_mml_config_segment_length(bad), static_cast<int>(DC_MML_ERR_PARAM)) << bad;
    EXPECT_EQ(g_cmd_result_len, 100u);
    EXPECT_EQ(dc_mml_config_segment_length(DC_MML_SEG_MAX), 0);

    EXPECT_EQ(dc_mml_scmd_register(std::string(32, 'n').c_str(), record_args, nullptr),
              static_cast<int>(DC_MML_ERR_PARAM));
    EXPECT_EQ(dc_mml_scmd_register(nullptr, record_args, nullptr), static_cast<int>(DC_MML_ERR_PARAM));
    const std::string longest(31, 'l');
    ASSERT_EQ(dc_mml_scmd_register(longest.c_str(), record_args, nullptr), 0);
    EXPECT_EQ(mml(longest + ":z").str(), "rc=0x7=7");

    EXPECT_EQ(dc_mml_register_parser(8, dc_mml_scmd_parser), static_cast<int>(DC_MML_ERR_PARAM));
    char *buf = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(dc_mml_cmd(nullptr, &buf, &len), static_cast<int>(DC_MML_ERR_PARAM));
    EXPECT_EQ(dc_mml_cmd("echo", nullptr, &len), static_cast<int>(DC_MML_ERR_PARAM));
    EXPECT_EQ(dc_mml_cmd("echo", &buf, nullptr), static_cast<int>(DC_MML_ERR_PARAM));
}

TEST_F(Mml, BlackBoxTextFollowsTheRcLineAndTheRegionIsLeftEmpty)
{
    auto &region = varda::sim::Board::instance().emplace<varda::sim::BlackBoxRegion>(varda::sim::kBlackBoxDfx);
    // What the kernel logged before the command is cleared when it starts.
    region.set_text("old kernel text\n");
    g_blob = "before\n";
    dc_mml_register_parser(0, [](const char *cmd, const char *out) {
        int rc = dc_mml_scmd_parser(cmd, out);
        return rc;
    });
    ASSERT_EQ(dc_mml_scmd_register("kmsg", [](const char *) {
        static_cast<varda::sim::BlackBoxRegion *>(
            varda::sim::Board::instance().find(varda::sim::kBlackBoxDfx))->set_text("kernel: link down\n");
        return 0;
    }, nullptr), 0);
    EXPECT_EQ(mml("kmsg").str(), "rc=0x0=0\nkernel: link down");
    EXPECT_EQ(region.text(), "");
    // Cleared at the start, and again after the copy: each time one 'c'.
    EXPECT_EQ(region.written(), "cc");

    // The CPU-DFX stream is back on standard output afterwards.
    EXPECT_EQ(g_mml_outbuff_fd, nullptr);
    EXPECT_EQ(g_mml_print_fd, nullptr);

    // An unreadable region adds nothing.
    region.faults.open_errno = EACCES;
    EXPECT_EQ(mml("echo").str(), "rc=0x7=7");
    EXPECT_LT(dc_dfx_kmsg_clear(), 0);
    EXPECT_EQ(dc_dfx_kmsg_dump(nullptr), 0);
    EXPECT_EQ(dc_mml_cpudfx_buf_dump(nullptr, 1), 0x2B00006);
    EXPECT_EQ(dc_mml_cpudfx_buf_dump("x", 0), 0x2B00006);
}

TEST_F(Mml, APlantedLinkAtTheOutputFileIsNeverWrittenThrough)
{
    const std::string victim = "/tmp/victim";
    std::ofstream(victim) << "precious";
    ASSERT_EQ(symlink(victim.c_str(), kOut.c_str()), 0);
    EXPECT_EQ(mml("echo:x").str(), "rc=0x7=7");
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_FALSE(exists(kOut));

    // Another user's directory there, holding one of its own, is moved
    // aside whole and the output made all the same.
    auto plant = [] { return mkdir(kOut.c_str(), 0777) == 0 && mkdir((kOut + "/keep").c_str(), 0700) == 0; };
    if (!varda::test::as_other_user(plant)) {
        ASSERT_TRUE(plant()) << "no other uid here: planted as this user";
    }
    EXPECT_EQ(mml("echo:x").str(), "rc=0x7=7");
    EXPECT_FALSE(exists(kOut));
    const std::vector<std::string> aside = varda::test::entries_beside(kOut);
    EXPECT_TRUE(std::any_of(aside.begin(), aside.end(), [](const std::string &e) { return exists(e + "/keep"); }));
}

TEST_F(Mml, ALinkSwappedInAfterTheParserWroteIsNotReadBack)
{
    const std::string victim = "/tmp/secret";
    std::ofstream(victim) << "secret";
    dc_mml_register_parser(0, [](const char *cmd, const char *out) {
        const int rc = dc_mml_scmd_parser(cmd, out);
        unlink(out);
        EXPECT_EQ(symlink("/tmp/secret", out), 0);
        return rc;
    });
    const MmlResult r = mml("echo:x");
    EXPECT_EQ(r.rc, 0);
    ASSERT_TRUE(r.has_buf);
    EXPECT_EQ(r.len, 0u);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(read_file(victim), "secret");
    EXPECT_FALSE(exists(kOut));
}

}  // namespace
