// Diag menu commands, each run in a child whose console is a pseudo-terminal
// the test answers on: the answer patterns, the IP ping, the address set-up
// on a veth interface, the card file commands and the reboot.
#include <varda/clock.h>
#include <varda/diag_cmds.h>
#include <varda/eth.h>
#include <varda/exec.h>
#include <varda/os.h>

#include <gtest/gtest.h>

#include <varda_sim/board.h>
#include <varda_sim/clock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "converse.h"
#include "pty_fixture.h"
#include "test_util.h"
#include "veth_fixture.h"

namespace {

using varda::test::Pty;
using varda::test::read_file;
using varda::test::VethPair;

using varda::test::Answers;

// Runs command in a child on a fresh console, answering each prompt with a line.
std::string converse_lines(const std::function<void()> &command, const Answers &answers)
{
    // Each answer is typed followed by "\n", so an empty answer is a bare Enter. The text returned
    // is all the console showed, up to and including the "<DONE>" marker the child prints once the
    // command returns.
    return varda::test::converse(command, answers, "\n");
}

// std::string::find gives npos when the part is absent. An empty part is always found, at 0.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Commands asked for through a registered system hook, one a line with
// their capability mask.
int record_command(const char *cmd, uint32_t, uint32_t low, uint32_t high)
{
    // Opened for appending, so several commands asked in one run become successive lines in order.
    // The mask is printed in hex from high and low joined, for example high 0 and low 0x2000 give
    // "mask=2000". The second argument is not used.
    std::ofstream("/tmp/asked", std::ios::app) << cmd << " mask=" << std::hex << ((uint64_t{high} << 32) | low)
                                               << "\n";
    return 0;
}

TEST(DiagCmds, AnswerPatterns)
{
    // Each case says whether the text must match the IPv4 pattern and whether it must match the
    // MAC pattern. One leading zero as in "01" passes, but "001" fails. Octet 256, a leading
    // blank, dashes and one-digit MAC groups all fail, while upper- and lower-case hex may be
    // mixed.
    const struct {
        const char *text;
        bool ipv4;
        bool mac;
    } cases[] = {
        {"10.0.0.1", true, false},          {"01.2.3.4", true, false},        {"255.255.255.0", true, false},
        {"199.249.250.0", true, false},     {"10.0.0.256", false, false},     {"1.2.3", false, false},
        {"1.2.3.4.5", false, false},        {"001.2.3.4", false, false},      {" 1.2.3.4", false, false},
        {"", false, false},                 {"02:11:22:aa:BB:cc", false, true}, {"02:11:22:aa:BB", false, false},
        {"02-11-22-aa-bb-cc", false, false}, {"02:11:22:aa:bb:ccc", false, false}, {"2:11:22:aa:bb:cc", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // dc_regex_verify returns 0 on a match, so comparing with 0 turns its result into the
        // expected bool.
        EXPECT_EQ(dc_regex_verify(c.text, DIAG_IPV4_PATTERN) == 0, c.ipv4);
        EXPECT_EQ(dc_regex_verify(c.text, DIAG_MAC_PATTERN) == 0, c.mac);
    }
}

TEST(DiagCmds, IpPing)
{
    // An address failing the IPv4 pattern is reported and nothing is pinged.
    std::string shown = converse_lines(diag_eth_ping, {{"ping dest ip: ", "10.0.0.256"}});
    EXPECT_TRUE(contains(shown, "Invalid IP Address: 10.0.0.256\n")) << shown;

    shown = converse_lines(diag_eth_ping, {{"ping dest ip: ", "127.0.0.1"}});
    // No hook is registered yet, so ping really runs and its output reaches the console.
    EXPECT_TRUE(contains(shown, "start: ping -c 1 127.0.0.1\n")) << shown;
    EXPECT_TRUE(contains(shown, "1 received")) << "the real ping, on the sandbox's loopback:\n" << shown;

    // From here record_command is the system hook. The one line expected below shows the single
    // ping command the diag code asked for, with its mask.
    dc_system_add_hook(record_command);
    converse_lines(diag_eth_ping, {{"ping dest ip: ", "10.1.2.3"}});
    EXPECT_EQ(read_file("/tmp/asked"), "ping -c 1 10.1.2.3 mask=2000\n");
}

TEST(DiagCmds, AddressSetUp)
{
    VethPair veth("eth0", "eth0peer");
    ASSERT_TRUE(veth.ok());
    // Wraps the call so it fits the std::function<void()> that converse takes.
    const auto set_up = [] { diag_eth_config_ip("eth0"); };

    // Enter at every question changes nothing and runs nothing.
    dc_system_add_hook(record_command);
    std::string shown = converse_lines(set_up, {{"ip : [0.0.0.0] ", ""}, {"netmask : [0.0.0.0] ", ""}, {"mac: [", ""}});
    EXPECT_TRUE(contains(shown, "dc_eth_get_ip(eth0) fail, please set ip first!\n")) << shown;
    // An empty file means no command was asked for, since keeping every value runs nothing.
    EXPECT_EQ(read_file("/tmp/asked"), "");
    // A null hook takes record_command away, so the real change below runs its commands.
    dc_system_add_hook(nullptr);

    // Invalid answers end the command at that question.
    shown = converse_lines(set_up, {{"ip : ", "1.2.3"}});
    // The IP check comes first and an invalid answer ends the command, so the netmask question is
    // never shown.
    EXPECT_TRUE(contains(shown, "Invalid IP Address: 1.2.3\n")) << shown;
    EXPECT_FALSE(contains(shown, "netmask"));
    // Enter at the IP question keeps the current value and moves on to the mask check.
    shown = converse_lines(set_up, {{"ip : ", ""}, {"netmask : ", "255.255.0.256"}});
    EXPECT_TRUE(contains(shown, "Invalid Subnet Mask: 255.255.0.256\n")) << shown;
    shown = converse_lines(set_up, {{"ip : ", ""}, {"netmask : ", ""}, {"mac: ", "02:11:22:33:44"}});
    EXPECT_TRUE(contains(shown, "Invalid MAC Address: 02:11:22:33:44\n")) << shown;

    // A real change, through ifconfig in the sandbox's namespace.
    converse_lines(set_up, {{"ip : ", "192.168.7.2"}, {"netmask : ", "255.255.255.0"}, {"mac: ", "02:11:22:33:44:55"}});
    // Zeroed so a query that fails without writing cannot leave a matching value behind.
    uint32_t addr = 0;
    uint32_t mask = 0;
    uint8_t mac[6] = {};
    ASSERT_EQ(dc_eth_get_ip("eth0", DC_ETH_NAME_ONLY, &addr), 0u);
    EXPECT_EQ(addr, 0xC0A80702u);
    // The same interface, named here by base "eth" and number 0 rather than by its full name with
    // DC_ETH_NAME_ONLY.
    ASSERT_EQ(dc_eth_get_subnetmask("eth", 0, &mask), 0u) << "base name and number";
    EXPECT_EQ(mask, 0xFFFFFF00u);
    ASSERT_EQ(dc_eth_get_mac("eth0", DC_ETH_NAME_ONLY, mac), 0u);
    EXPECT_EQ(varda::test::hex(mac, 6), "021122334455");

    // After the change the prompts show the new values in brackets, and Enter at each keeps them
    // without any failure message.
    shown = converse_lines(set_up, {{"ip : [192.168.7.2] ", ""}, {"netmask : [255.255.255.0] ", ""},
                                    {"mac: [02:11:22:33:44:55] ", ""}});
    EXPECT_FALSE(contains(shown, "fail")) << shown;
}

TEST(DiagCmds, EthernetQueriesRefuseBadArguments)
{
    uint32_t v = 0;
    uint8_t mac[6];
    // A null name or a null output pointer gives one code. An unknown interface gives another for
    // the IP query and a third for the mask and MAC queries. All are compared as literal values.
    EXPECT_EQ(dc_eth_get_ip(nullptr, 0, &v), 0x1F00001u);
    EXPECT_EQ(dc_eth_get_ip("lo", DC_ETH_NAME_ONLY, nullptr), 0x1F00001u);
    EXPECT_EQ(dc_eth_get_subnetmask(nullptr, 0, &v), 0x1F00001u);
    EXPECT_EQ(dc_eth_get_mac("lo", DC_ETH_NAME_ONLY, nullptr), 0x1F00001u);
    EXPECT_EQ(dc_eth_get_ip("nosuch", 7, &v), 0x1F00046u);
    EXPECT_EQ(dc_eth_get_subnetmask("nosuch", 7, &v), 0x1F00048u);
    EXPECT_EQ(dc_eth_get_mac("nosuch", 7, mac), 0x1F00048u);
    EXPECT_EQ(dc_eth_ioctl(0x8915, nullptr), 0x1F00001u);
    ASSERT_EQ(dc_eth_get_ip("lo", DC_ETH_NAME_ONLY, &v), 0u);
    EXPECT_EQ(v, 0x7F000001u);
}

// Run in the test's own process: a child forked while the peer's and the
// counter's threads run could inherit a lock one of them holds.
std::string loopback_output(const char *ifname)
{
    // Console writes go to a file instead of a terminal. It is truncated on each call, so the text
    // read back is from this run only.
    g_diag_io_fd = open("/tmp/console.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    diag_eth_loopback_test(ifname);
    close(g_diag_io_fd);
    // Back to -1 so later diag output does not go to the closed descriptor.
    g_diag_io_fd = -1;
    return read_file("/tmp/console.out");
}

TEST(DiagCmds, LoopbackTestRunsTheDiagPing)
{
    // The pauses between frames are busy waits on clock 0.
    varda::sim::RunningCounter counter(varda::sim::kTimer64V2, 0xF0110000, 200000000);
    // The same base address and rate as the simulated counter above, so clock 0 reads that
    // counter.
    dc_clock_timer64_v2_cfg clock_cfg{0xF0110000, 200000000};
    const dc_dev_cfg clock_dev{dc_clock_timer64_v2_install, &clock_cfg};
    // Installed before the loopback test, whose pauses wait on clock 0.
    ASSERT_EQ(dc_new_clock(0, &clock_dev), 0u);
    VethPair veth("eth3", "eth3peer");
    ASSERT_TRUE(veth.ok());
    // The peer on the far end runs in echo mode. The "recv 10" expected below relies on it
    // returning each of the ten frames.
    varda::test::FramePeer peer(veth.peer(), varda::test::FramePeer::Mode::kEcho, 0xDDDD);
    std::string shown = loopback_output("eth3");
    EXPECT_TRUE(contains(shown, "diag_ping: send 10, recv 10\n")) << shown;
    EXPECT_TRUE(contains(shown, "diag loopback test pass\n")) << shown;
    // Waits until the peer has recorded ten frames. Each one the diag ping sent is 64 bytes long.
    ASSERT_TRUE(peer.wait_frames(10));
    EXPECT_EQ(peer.frames().size(), 10u);
    EXPECT_EQ(peer.frames().at(0).size(), 64u);
    // An interface that does not exist makes the loopback test report failure.
    shown = loopback_output("nosuch0");
    EXPECT_TRUE(contains(shown, "diag loopback test fail\n")) << shown;
    // Frees clock slot 0 again.
    dc_delete_clock(0);
}

// Cards under /tmp: files on them, a secret file and a directory off them,
// and links on the card that point there.
class Cards : public testing::Test {
protected:
    // mkdir must return 0, so none of these paths may exist when the test starts. Card 0 is
    // /tmp/card and card 1 is /tmp/card2. Three links on the cards lead to /tmp/outside, which
    // lies off both cards.
    void SetUp() override
    {
        for (const char *dir : {"/tmp/card", "/tmp/card/sub", "/tmp/card2", "/tmp/card2/sub", "/tmp/outside"})
            ASSERT_EQ(mkdir(dir, 0755), 0) << dir;
        for (const char *file : {"/tmp/card/victim", "/tmp/card/a", "/tmp/card/b", "/tmp/card2/a.bin",
                                 "/tmp/outside/secret"})
            std::ofstream(file) << file;
        ASSERT_EQ(symlink("/tmp/outside/secret", "/tmp/card/link_to_secret"), 0);
        ASSERT_EQ(symlink("/tmp/outside", "/tmp/card/linkdir"), 0);
        ASSERT_EQ(symlink("/tmp/outside", "/tmp/card2/linkdir"), 0);
        ASSERT_EQ(menu_cfcard_config("/tmp/card", "/tmp/card2"), 0);
    }
    // access follows links, so a link whose target is gone reads as absent.
    static bool exists(const char *path) { return access(path, F_OK) == 0; }
};

TEST_F(Cards, DeleteStaysOnTheCard)
{
    struct Case {
        const char *name;
        const char *shown;      // "" when nothing may be printed
        const char *gone;       // removed by the command, or null
        const char *kept;       // must still be there, or null
    } cases[] = {
        {"victim", "Delete file victim Success\r\n", "/tmp/card/victim", nullptr},
        {"../outside/secret", "", nullptr, "/tmp/outside/secret"},
        {"sub/../../outside/secret", "", nullptr, "/tmp/outside/secret"},
        {"link_to_secret", "", nullptr, "/tmp/outside/secret"},
        {"linkdir/secret", "", nullptr, "/tmp/outside/secret"},
        {"a b", "", nullptr, "/tmp/card/b"},
        {"missing", "", nullptr, nullptr},
        {"", "", nullptr, nullptr},
        {".", "", nullptr, "/tmp/card"},
        {"sub", "Delete file sub Fail\r\n", nullptr, "/tmp/card/sub"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh child per case, answering the single file-name question.
        const std::string shown = converse_lines([] { menu_cfcard_delete_file(0); }, {{"File name : ", c.name}});
        // 12 is the length of "File name : ", so after is everything shown past the prompt.
        const std::string after = shown.substr(shown.find("File name : ") + 12);
        if (*c.shown == '\0') {
            // Silent cases must print nothing at all: escaping names, links off the card, names
            // with a blank, missing files, "" and "." are all refused quietly.
            EXPECT_EQ(after, "<DONE>");
        } else {
            // Only the end is compared, so text shown before the message does not matter. The
            // directory "sub" is not deleted and is reported as a failure.
            EXPECT_TRUE(after.ends_with(std::string(c.shown) + "<DONE>")) << after;
        }
        if (c.gone != nullptr) {
            EXPECT_FALSE(exists(c.gone));
        }
        if (c.kept != nullptr) {
            EXPECT_TRUE(exists(c.kept));
        }
    }
    // Neither "a b" nor any other case touched "a", and the secret still has its original
    // contents.
    EXPECT_TRUE(exists("/tmp/card/a"));
    EXPECT_EQ(read_file("/tmp/outside/secret"), "/tmp/outside/secret");
}

TEST_F(Cards, RenameStaysOnTheCard)
{
    struct Case {
        uint32_t card;
        const char *src;
        const char *dst;
        const char *shown;
        const char *moved_to;  // where the source went, or null when it stays
    } cases[] = {
        {1, "a.bin", "sub/b.bin", "Rename file from a.bin to sub/b.bin Success\r\n", "/tmp/card2/sub/b.bin"},
        {0, "link_to_secret", "taken", "", nullptr},
        {0, "a", "linkdir/a", "", nullptr},
        {0, "a", "linkdir", "", nullptr},
        {0, "a", "../outside/a", "", nullptr},
        {0, "a b", "c", "", nullptr},
        {0, "a", "c d", "", nullptr},
        {0, "a", "", "", nullptr},
        {0, "missing", "c", "", nullptr},
        {0, "a", "sub", "Rename file from a to sub Success\r\n", "/tmp/card/sub/a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.src) + " -> " + c.dst);
        // A source name that cannot be one ends the command before the
        // second question.
        Answers answers = {{"Src file name  : ", c.src}, {"Dest file name : ", c.dst}};
        // A source with a blank is refused at once, so only its first answer is typed and the cut
        // below uses the first prompt.
        if (std::string_view(c.src).find(' ') != std::string_view::npos)
            answers.pop_back();
        const std::string shown = converse_lines([&] { menu_cfcard_rename_file(c.card); }, answers);
        // Cuts everything up to and including the last prompt answered. Unlike the delete test,
        // the rest must match exactly.
        const std::string after = shown.substr(shown.find(answers.back().first) + answers.back().first.size());
        EXPECT_EQ(after, std::string(c.shown) + "<DONE>");
        if (c.moved_to != nullptr) {
            EXPECT_TRUE(exists(c.moved_to));
        }
    }
    // No rename through a link or "../" reached /tmp/outside, and renaming the link
    // "link_to_secret" to "taken" did not happen.
    EXPECT_TRUE(exists("/tmp/outside/secret"));
    EXPECT_FALSE(exists("/tmp/outside/a"));
    EXPECT_FALSE(exists("/tmp/card/taken"));

    // Ctrl-C at the first question ends the command.
    const std::string shown = converse_lines([] { menu_cfcard_rename_file(0); }, {{"Src file name  : ", "\x03"}});
    EXPECT_FALSE(contains(shown, "Dest file name"));
}

TEST_F(Cards, ListAndPaths)
{
    EXPECT_STREQ(menu_cfcard_path_get(0), "/tmp/card");
    EXPECT_STREQ(menu_cfcard_path_get(1), "/tmp/card2");
    // A card number past 1 gives the second path, for example 9.
    EXPECT_STREQ(menu_cfcard_path_get(9), "/tmp/card2");
    dc_system_add_hook(record_command);
    menu_cfcard_list(0);
    menu_cfcard_list(1);
    menu_cfcard_list(2);
    // Card 2 asks for nothing, so only the two listings of cards 0 and 1 appear, each with mask 0.
    EXPECT_EQ(read_file("/tmp/asked"), "ls -l /tmp/card mask=0\nls -l /tmp/card2 mask=0\n");
    // An empty second path turns card 1 off. Its listing then prints the notice on standard
    // output, not on the diag console, which is why stdout is captured.
    ASSERT_EQ(menu_cfcard_config("/tmp/card", ""), 0);
    testing::internal::CaptureStdout();
    menu_cfcard_list(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cfcard2 doesn't exit\n");
    // A null first path is refused with -1.
    EXPECT_EQ(menu_cfcard_config(nullptr, ""), -1);
}

TEST(DiagCmdsReboot, ScriptOrForcedReboot)
{
    struct Case {
        bool script;
        const char *asked;
    } cases[] = {
        {false, "reboot -f mask=480020\n"},
        {true, "/etc/reboot.sh mask=0\n"},
    };
    dc_system_add_hook(record_command);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        // Cleared so each case reads only the command it asked for.
        std::remove("/tmp/asked");
        if (c.script)
            varda::test::write_script(DIAG_REBOOT_SCRIPT, "echo script >> /tmp/reboot-script\n");
        menu_direct_reboot();
        EXPECT_EQ(read_file("/tmp/asked"), c.asked);
    }
    dc_system_add_hook(nullptr);

    // Without hooks the commands run: the sandbox's reboot only records.
    std::remove(DIAG_REBOOT_SCRIPT);
    EXPECT_EQ(menu_direct_reboot(), 0);
    EXPECT_EQ(read_file(varda::sim::kCommandLog), "reboot -f\n");
    varda::test::write_script(DIAG_REBOOT_SCRIPT, "echo script >> /tmp/reboot-script\n");
    EXPECT_EQ(menu_direct_reboot(), 0);
    // The script really ran, because its echo line was appended.
    EXPECT_EQ(read_file("/tmp/reboot-script"), "script\n");
}

TEST(DiagCmdsReboot, OnlyYesReboots)
{
    dc_system_add_hook(record_command);
    // "n", an empty line, an unknown word and Ctrl-C all decline, so nothing is asked for.
    for (const char *answer : {"n", "", "maybe", "\x03"}) {
        SCOPED_TRACE(answer);
        converse_lines([] { menu_reboot(nullptr); }, {{"Are you sure to reboot? [y/n]: ", answer}});
        EXPECT_EQ(read_file("/tmp/asked"), "");
    }
    // "yes" accepts, and the forced reboot is asked for because no script is written in this test.
    converse_lines([] { menu_reboot(nullptr); }, {{"Are you sure to reboot? [y/n]: ", "yes"}});
    EXPECT_EQ(read_file("/tmp/asked"), "reboot -f mask=480020\n");
}

}  // namespace
