// Diag bus and storage commands, each run in a child whose console is a
// pseudo-terminal the test answers on: the MDIO scan and write, SPI
// settings and the signal generator, flash and NAND displays, NAND names,
// SATA disks and PCIe links.
#include <varda/ata.h>
#include <varda/diag_bus.h>
#include <varda/diag_console.h>
#include <varda/flash.h>
#include <varda/mdio.h>
#include <varda/nand_test.h>
#include <varda/spi.h>

#include <gtest/gtest.h>

#include <varda_sim/board.h>
#include <varda_sim/dfx_nodes.h>
#include <varda_sim/mdio.h>
#include <varda_sim/mtd.h>
#include <varda_sim/sim_time.h>
#include <varda_sim/sata.h>
#include <varda_sim/spi.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "converse.h"
#include "pty_fixture.h"
#include "test_util.h"

namespace {

using varda::sim::Board;
using varda::test::Pty;

using varda::test::Answers;

// Runs command in a child on a fresh console, answering each prompt as typed.
std::string converse(const std::function<void()> &command, const Answers &answers = {})
{
    // Answers are typed in order, each one once its prompt has appeared on the console.
    return varda::test::converse(command, answers, "");
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Runs command with the console on a line of its own, while standard output
// stays where the test's own goes (the console is then not descriptor 1).
std::string converse_beside_stdout(const std::function<void()> &command)
{
    Pty tty;
    const pid_t child = varda::test::spawn_child(nullptr, [&] {
        diag_config_io(tty.slave().c_str(), 0);
        if (diag_init_io() != 0 || diag_get_out_fd() == 1)
            return 3;
        command();
        diag_printf("<DONE>");
        return 0;
    });
    // Waiting for the marker makes sure everything the command printed has been read before the
    // text is returned.
    tty.wait_for("<DONE>");
    EXPECT_EQ(varda::test::wait_child(child), 0);
    return tty.shown();
}

// Gives four zero-padded hex digits: 0x100 gives "0100", and 0x104 gives "0104".
std::string hex4(uint32_t v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04x", v);
    return buf;
}

// A device whose control register reads all ones, as a floating bus does.
class FloatingPhy : public varda::sim::MdioPhy {
public:
    // Register 0 reads 0xFFFF, so the scan has to pass over this device. The scan test checks that
    // address 6 is never listed.
    uint16_t read(uint8_t reg) override { return reg == 0 ? 0xFFFF : 0x1234; }
    void write(uint8_t, uint16_t) override {}
};

class BusCmds : public testing::Test {
protected:
    void TearDown() override
    {
        // Every MDIO slot is deleted and the board is emptied, so the next test starts with no
        // buses and no device nodes.
        for (uint32_t i = 0; i < DC_MDIO_DEV_NUM; ++i)
            dc_delete_mdio(i);
        Board::instance().clear();
    }
    static void new_mdio(uint32_t index, uint32_t bus)
    {
        const dc_mdio_bus_cfg bus_cfg{bus, 0};
        const dc_dev_cfg cfg{dc_mdio_usr_install, &bus_cfg};
        ASSERT_EQ(dc_new_mdio(index, &cfg), DC_OK);
    }
};

TEST_F(BusCmds, MdioScanListsDevicesOfExistingBuses)
{
    // Before any MDIO node or bus exists, the scan reports that it found nothing.
    EXPECT_TRUE(has(converse(diag_mdio_scan), "Can not find any mdio device\n"));

    auto &node = Board::instance().emplace<varda::sim::MdioDevice>("/dev/vexo_mdio0");
    // Only the device at address 5 on bus 1 answers properly. The scan is expected to show the
    // identifier it reads from it.
    node.attach(1, 5, std::make_shared<varda::sim::Phy88e1512>(3));
    node.attach(1, 6, std::make_shared<FloatingPhy>());
    // Slot 0 sits on bus 0, which is empty, and slot 2 sits on bus 1, which has the devices. The
    // expected "scan bus 0" and "scan bus 2", with no "scan bus 1", show that the scan names buses
    // by slot index, not by bus number.
    new_mdio(0, 0);  // a bus with nothing on it
    new_mdio(2, 1);
    const std::string shown = converse(diag_mdio_scan);
    EXPECT_TRUE(has(shown, "[...]scan bus 0\n[...]scan bus 2\n[...]addr 5 find device <0x01410dd3>\n")) << shown;
    EXPECT_FALSE(has(shown, "addr 6")) << shown;
    EXPECT_FALSE(has(shown, "scan bus 1")) << shown;
    EXPECT_FALSE(has(shown, "Can not find")) << shown;
}

TEST_F(BusCmds, MdioWriteOnlyOnYes)
{
    auto &node = Board::instance().emplace<varda::sim::MdioDevice>("/dev/vexo_mdio0");
    node.attach(1, 5, std::make_shared<varda::sim::Phy88e1512>(0));
    new_mdio(0, 1);
    // The command runs in a child: it shows the register as it left it.
    const auto write_then_show = [] {
        diag_mdio_test_write();
        uint16_t now = 0;
        dc_mdio_read(0, 5, 4, &now);
        diag_printf("reg4=%04x\n", now);
    };
    const struct {
        const char *answer;
        bool written;
    } cases[] = {{"n\n", false}, {"yes\n", false}, {"\n", false}, {"Y\n", true}, {"y\n", true}};
    // The value goes up each round, from 0x100 to 0x104, so a match can only come from this
    // round's write.
    uint16_t value = 0x100;
    for (const auto &c : cases) {
        const std::string shown = converse(write_then_show, {{"write bus: ", "0\n"},
                                                             {"write device addr: ", "0x5\n"},
                                                             {"write register addr: ", "4\n"},
                                                             {"write value: ", std::to_string(value) + "\n"},
                                                             {"[y/n]: ", c.answer}});
        // The echo pads the value to four digits while the success line does not: for 0x103, the
        // echo shows "0x0103" and the success line shows "write 103 success".
        EXPECT_TRUE(has(shown, "Your input is: 0, 0x5, 0x4, 0x" + hex4(value) + "\n")) << shown;
        EXPECT_EQ(has(shown, "write " + hex4(value).substr(1) + " success\n"), c.written) << shown;
        EXPECT_EQ(has(shown, "reg4=" + hex4(value)), c.written) << shown;
        ++value;
    }
    // Ctrl-C at a question.
    EXPECT_TRUE(has(converse(diag_mdio_test_write, {{"write bus: ", "\x03\n"}}), "read fail\n"));

    // "05" is taken as 5 and echoed as 0x5.
    const std::string read = converse(diag_mdio_test_read, {{"read bus: ", "0\n"},
                                                            {"read device addr: ", "05\n"},
                                                            {"read register addr: ", "2\n"}});
    EXPECT_TRUE(has(read, "Your input is: 0, 0x5, 0x2\nread success, value = 0x0141\n")) << read;
}

TEST_F(BusCmds, SpiSignalUntilAKey)
{
    // Simulated SPI bus 0 is installed as SPI device index 0.
    auto &bus = Board::instance().emplace<varda::sim::SpiBusDevice>("/dev/vexo_spi0", 0);
    uint8_t bus_no = 0;
    const dc_dev_cfg cfg{dc_spi_usr_install, &bus_no};
    ASSERT_EQ(dc_new_spi(0, &cfg), DC_OK);
    // The key goes in once the loop has made a transfer: the loop looks for
    // a key before each, so one that came first would end it before any.
    int began[2];
    // The pipe tells the parent that the generator has made its first transfer, so the key is
    // typed only after that.
    ASSERT_EQ(pipe(began), 0);
    // The callback runs in the child, where the transfers happen. It writes one byte the first
    // time only, and keeps trying on later transfers until that write succeeds.
    bus.on_transfer = [fd = began[1], told = false](const varda::sim::SpiBusDevice::Transfer &) mutable {
        if (!told)
            told = write(fd, "t", 1) == 1;
    };
    Pty tty;
    const pid_t child = varda::test::spawn_child(&tty, [&] {
        diag_config_io(tty.slave().c_str(), 0);
        if (diag_init_io() != 0)
            return 3;
        diag_spi_show_signal();
        // The check is false if there was no transfer at all. Otherwise every transfer must be 512
        // bytes, transmit only, on chip select 1.
        bool whole = !bus.transfers.empty();
        for (const auto &t : bus.transfers)
            whole = whole && t.len == 512 && t.tx && !t.rx && t.cs == 1;
        diag_printf("<DONE %d>", whole ? 1 : 0);
        return 0;
    });
    for (const auto &[prompt, answer] : Answers{{"index: ", "0\n"}, {"chip select: ", "0x101\n"},
                                                 {"such as 0x55: ", "0x5a\n"}}) {
        tty.wait_for(prompt);
        tty.type(answer);
    }
    tty.wait_for("press <enter> key to quit");
    pollfd first{began[0], POLLIN, 0};
    // Gives the child up to 60 seconds to make its first transfer.
    EXPECT_EQ(poll(&first, 1, 60000), 1) << "the loop made no transfer";
    tty.type("\n");
    // The result digit is printed between "<DONE" and ">", so waiting for both makes sure the
    // digit has arrived before it is checked.
    tty.wait_for("<DONE");
    tty.wait_for(">");
    EXPECT_EQ(varda::test::wait_child(child), 0);
    // The callback holds the pipe's write end, so it is dropped before both ends are closed.
    bus.on_transfer = nullptr;
    close(began[0]);
    close(began[1]);
    EXPECT_TRUE(has(tty.shown(), "spi show signal exit\n<DONE 1>")) << tty.shown();

    // A transfer that fails ends the generator.
    bus.faults.ioctl_errno_for[varda::sim::SpiBusDevice::kTrans] = EIO;
    const std::string shown = converse(diag_spi_show_signal, {{"index: ", "0\n"}, {"chip select: ", "1\n"},
                                                              {"such as 0x55: ", "0x55\n"}});
    EXPECT_TRUE(has(shown, "spi transefer fail, rc=0x")) << shown;
    EXPECT_TRUE(has(shown, "spi show signal exit\n")) << shown;
    dc_delete_spi(0);
}

TEST_F(BusCmds, SpiSettingsShownAndChangedOnYes)
{
    auto &bus = Board::instance().emplace<varda::sim::SpiBusDevice>("/dev/vexo_spi2", 2);
    // On bus 2, chip select 1 is set to mode 3, 16 bits and 2000000. Chip selects 0, 2 and 3 keep
    // mode 0, 8 bits and speed 0, as the listing expects.
    bus.set_config(1, {3, 16, 2000000});
    uint8_t bus_no = 2;
    const dc_dev_cfg cfg{dc_spi_usr_install, &bus_no};
    // Only bus 2 gets a device, so spi0, spi1 and spi3 must not appear in the listing.
    ASSERT_EQ(dc_new_spi(2, &cfg), DC_OK);

    // Buses without a device are left out; every chip select of bus 2 is.
    const std::string shown = converse(diag_spi_show_config);
    EXPECT_TRUE(has(shown, "spi2 cs0 : mode:0 bit_width:8 speed:0\nspi2 cs1 : mode:3 bit_width:16 speed:2000000\n"
                           "spi2 cs2 : mode:0 bit_width:8 speed:0\nspi2 cs3 : mode:0 bit_width:8 speed:0\n"))
        << shown;
    EXPECT_FALSE(has(shown, "spi0") || has(shown, "spi1") || has(shown, "spi3")) << shown;

    // The command runs in a child: it shows the settings as it left them.
    const auto modify_then_show = [] {
        diag_spi_modify_config();
        diag_printf("<NOW>");
        diag_spi_show_config();
    };
    // The cases cover the following. "Y" applies the change, with speed 0x100 echoed as 256. "n"
    // and Ctrl-C leave chip select 1 as the fixture set it. A bus with no device, or chip select
    // 9, fails at the first read of the settings.
    const struct {
        const char *what;
        Answers answers;
        const char *said;
        const char *after;  // chip select 1 afterwards
    } cases[] = {
        {"yes",
         {{"index: ", "2\n"}, {"chip select: ", "1\n"}, {"mode [0-3]: ", "1\n"}, {"bit width [8/16]: ", "8\n"},
          {"speed: ", "0x100\n"}, {"[y/n]", "Y\n"}},
         "Your input is: index:2 cs:1 mode:1: bit_width:8 speed:256\nAre you sure to config? [y/n]set config success\n",
         "spi2 cs1 : mode:1 bit_width:8 speed:256\n"},
        {"no",
         {{"index: ", "2\n"}, {"chip select: ", "1\n"}, {"mode [0-3]: ", "1\n"}, {"bit width [8/16]: ", "8\n"},
          {"speed: ", "256\n"}, {"[y/n]", "n\n"}},
         "Your input is: index:2 cs:1 mode:1: bit_width:8 speed:256\nAre you sure to config? [y/n]<NOW>",
         "spi2 cs1 : mode:3 bit_width:16 speed:2000000\n"},
        {"Ctrl-C at a question",
         {{"index: ", "2\n"}, {"chip select: ", "1\n"}, {"mode [0-3]: ", "\x03\n"}},
         "read fail\n<NOW>",
         "spi2 cs1 : mode:3 bit_width:16 speed:2000000\n"},
        {"no such bus", {{"index: ", "1\n"}, {"chip select: ", "0\n"}}, "get config fail, rc=0x", ""},
        {"chip select out of range", {{"index: ", "2\n"}, {"chip select: ", "9\n"}}, "get config fail, rc=0x", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = converse(modify_then_show, c.answers);
        EXPECT_TRUE(has(out, c.said)) << out;
        EXPECT_TRUE(has(out, c.after)) << out;
        // When a case expects nothing after the failure, the mode question must never have been
        // asked.
        EXPECT_FALSE(has(out, "mode [0-3]") && std::string(c.after).empty()) << out;
    }
    dc_delete_spi(2);
}

// A number is read as the board's 32-bit strtoul reads it (one beyond 32
// bits is all ones, not its low word), and one wider than the request's
// field is refused as the class refuses a bad bus, not cut to its low bits:
// the echo shows what was typed, and no access goes elsewhere.
TEST_F(BusCmds, NumbersTheRequestCannotCarryAreRefused)
{
    // The PHY starts with register 4 at 0000, and chip select 1 on SPI bus 2 starts at
    // 3/16/2000000. This matches the untouched marker.
    auto &node = Board::instance().emplace<varda::sim::MdioDevice>("/dev/vexo_mdio0");
    node.attach(1, 5, std::make_shared<varda::sim::Phy88e1512>(0));
    new_mdio(0, 1);
    auto &bus = Board::instance().emplace<varda::sim::SpiBusDevice>("/dev/vexo_spi2", 2);
    bus.set_config(1, {3, 16, 2000000});
    uint8_t bus_no = 2;
    const dc_dev_cfg spi_cfg{dc_spi_usr_install, &bus_no};
    ASSERT_EQ(dc_new_spi(2, &spi_cfg), DC_OK);
    // Wraps a command so that, after it runs, the child prints register 4 and the chip select 1
    // settings. Any access that went elsewhere would change one of them.
    const auto show_after = [](void (*command)()) {
        return [command] {
            command();
            uint16_t reg4 = 0;
            dc_mdio_read(0, 5, 4, &reg4);
            dc_spi_mode_cfg cfg = {};
            dc_spi_get_config_mode(2, 1, &cfg);
            diag_printf("<reg4=%04x cs1=%d/%d/%u>", reg4, cfg.mode, cfg.bit_width, cfg.speed);
        };
    };
    const char *untouched = "<reg4=0000 cs1=3/16/2000000>";
    const struct {
        const char *what;
        void (*command)();
        Answers answers;
        const char *said;
    } cases[] = {
        {"device address above 8 bits", diag_mdio_test_write,
         {{"write bus: ", "0"}, {"device addr: ", "0x105"}, {"register addr: ", "4"}, {"value: ", "0x77"},
          {"[y/n]: ", "y"}},
         "Your input is: 0, 0x105, 0x4, 0x0077\nAre you sure to write? [y/n]: read fail, rc=1d00001\n"},
        {"register above 8 bits", diag_mdio_test_write,
         {{"write bus: ", "0"}, {"device addr: ", "5"}, {"register addr: ", "0x104"}, {"value: ", "0x77"},
          {"[y/n]: ", "y"}},
         "Your input is: 0, 0x5, 0x104, 0x0077\nAre you sure to write? [y/n]: read fail, rc=1d00001\n"},
        {"bus beyond 32 bits", diag_mdio_test_write,
         {{"write bus: ", "0x100000000"}, {"device addr: ", "5"}, {"register addr: ", "4"}, {"value: ", "0x77"},
          {"[y/n]: ", "y"}},
         "Your input is: -1, 0x5, 0x4, 0x0077\nAre you sure to write? [y/n]: read fail, rc=1d00001\n"},
        {"read of a register above 8 bits", diag_mdio_test_read,
         {{"read bus: ", "0"}, {"device addr: ", "5"}, {"register addr: ", "0x102"}},
         "Your input is: 0, 0x5, 0x102\nread fail, rc=1d00001\n"},
        {"chip select above 8 bits", diag_spi_modify_config,
         {{"index: ", "2"}, {"chip select: ", "0x101"}},
         "get config fail, rc=0x1700001\n"},
        {"mode above 8 bits", diag_spi_modify_config,
         {{"index: ", "2"}, {"chip select: ", "1"}, {"mode [0-3]: ", "0x100"}, {"[8/16]: ", "8"},
          {"speed: ", "5"}, {"[y/n]", "y"}},
         "Your input is: index:2 cs:1 mode:256: bit_width:8 speed:5\nAre you sure to config? [y/n]"
         "set config fail, rc=0x1700001\n"},
        {"bit width above 8 bits", diag_spi_modify_config,
         {{"index: ", "2"}, {"chip select: ", "1"}, {"mode [0-3]: ", "1"}, {"[8/16]: ", "0x108"},
          {"speed: ", "5"}, {"[y/n]", "y"}},
         "Your input is: index:2 cs:1 mode:1: bit_width:264 speed:5\nAre you sure to config? [y/n]"
         "set config fail, rc=0x1700001\n"},
    };
    // Answers in the table carry no newline; one is appended to each here before it is typed.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Answers typed;
        for (const auto &[prompt, answer] : c.answers)
            typed.push_back({prompt, answer + "\n"});
        const std::string shown = converse(show_after(c.command), typed);
        // The refusal must be followed directly by the untouched marker. That means it was the
        // command's last output and neither device changed.
        EXPECT_TRUE(has(shown, std::string(c.said) + untouched)) << shown;
    }
    dc_delete_spi(2);
}

TEST_F(BusCmds, NandListKeepsAtMostSixteenNames)
{
    std::vector<std::string> names;
    std::vector<const char *> ptrs;
    // Twenty names are given, but the list keeps sixteen. None of the names exists, so the test
    // fails with some error other than the too-many code.
    for (int i = 0; i < 20; ++i)
        names.push_back("/dev/nonand" + std::to_string(i));
    for (const auto &n : names)
        ptrs.push_back(n.c_str());
    diag_nand_config(20, ptrs.data());
    // The test logs the names it was given: sixteen of them.
    const std::string shown = converse(diag_nand_test_chip);
    EXPECT_TRUE(has(shown, "Test error, rc = 0x") && has(shown, "nand test fail\n")) << shown;
    char too_many[48];
    // Formats the too-many code the way the failure line would print it, so the test can show that
    // it never appears.
    std::snprintf(too_many, sizeof too_many, "rc = 0x%x\n", static_cast<unsigned>(DC_NAND_TEST_TOO_MANY));
    EXPECT_FALSE(has(shown, too_many)) << shown;
    // The list is reset so later tests start with no NAND names.
    diag_nand_config(0, nullptr);
}

TEST_F(BusCmds, NandShowListsEachPartitionAndItsBadBlocks)
{
    // The partition is 8 erase blocks of 0x1000, with 0x800-byte pages and 64 out-of-band bytes,
    // and shows up as /dev/mtd3.
    varda::sim::MtdConfig c;
    c.name = "nandshow";
    c.type = varda::sim::kMtdNandFlash;
    c.size = 8 * 0x1000;
    c.erase_size = 0x1000;
    c.write_size = 0x800;
    c.oob_size = 64;
    c.index = 3;
    c.fresh = true;
    varda::sim::MtdDevice &d = varda::sim::add_mtd(c);
    ASSERT_TRUE(d.ok());
    // Blocks 2 and 5 are marked bad, so the totals come to 8 blocks and 2 bad.
    d.set_bad(2);
    d.set_bad(5);
    // A name that is no partition is passed over.
    const char *names[] = {"/dev/nonand", "/dev/mtd3"};
    diag_nand_config(2, names);
    const std::string shown = converse(diag_nand_show);
    diag_nand_config(0, nullptr);
    EXPECT_TRUE(has(shown, "nand {/dev/mtd3} info>>>\nblock num : 0x8\nblock size : 0x1000\npage size: 0x800\n"
                           "oob size: 0x40\n"))
        << shown;
    // The listing comes as log lines, all before the command ends.
    const std::size_t done = shown.find("<DONE>");
    for (const char *line : {"nand {/dev/mtd3}", "block[2] is bad\n", "block[5] is bad\n",
                             "Total block : 8\nBad block   : 2\n"})
        EXPECT_LT(shown.find(line), done) << line << " in " << shown;
    // The first and last "info>>>" coincide, so only one of the two configured names was shown.
    EXPECT_EQ(shown.find("info>>>"), shown.rfind("info>>>")) << "one partition shown";
}

TEST_F(BusCmds, SataIdentifyWalksTheDisks)
{
    // Two disks exist; the walk must list both and go no further.
    Board::instance().emplace<varda::sim::SataDisk>("/dev/sda");
    Board::instance().emplace<varda::sim::SataDisk>("/dev/sdb");
    const std::string shown = converse(diag_sata_show_identify);
    EXPECT_TRUE(has(shown, "find dev: /dev/sda\n")) << shown;
    EXPECT_TRUE(has(shown, "find dev: /dev/sdb\n")) << shown;
    EXPECT_FALSE(has(shown, "/dev/sdc")) << shown;
    EXPECT_FALSE(has(shown, "No sata device find")) << shown;

    // Once the board is cleared, both SATA commands report that no device was found.
    Board::instance().clear();
    EXPECT_TRUE(has(converse(diag_sata_show_identify), "No sata device find\n"));
    EXPECT_TRUE(has(converse(diag_sata_show_smart_info), "No sata device find\n"));
}

// A disk model whose SMART data this test decodes itself.
int sim_smart(const char *dev, dc_ata_smart_info *out)
{
    // dev[7] is the letter that follows "/dev/sd": "/dev/sdb" gives "SIM-b".
    std::snprintf(out->controler, sizeof out->controler, "SIM-%c", dev[7]);
    out->chips_num = 1;
    out->chip[0] = {11, 22, 33};
    out->erase_max_count = 4242;
    return 0;
}

TEST_F(BusCmds, SataSmartShowsEachDiskThatAnswers)
{
    // Both "SIMSMART 8G" and "SIMSMART 16G" disks are decoded by sim_smart below, while an
    // "NOBODY" disk is not and counts as no disk.
    ASSERT_EQ(dc_ata_register_smart_parse_func("SIMSMART", sim_smart), 0);
    const struct {
        const char *what;
        std::vector<std::pair<const char *, const char *>> disks;  // node, model
        std::vector<std::string> shown;
        bool none;
    } cases[] = {
        {"no disk", {}, {}, true},
        {"one disk", {{"/dev/sda", "SIMSMART 8G"}}, {"controler : SIM-a\n"}, false},
        {"two disks", {{"/dev/sda", "SIMSMART 8G"}, {"/dev/sdb", "SIMSMART 16G"}},
         {"controler : SIM-a\n", "controler : SIM-b\n"}, false},
        {"a disk of no known model", {{"/dev/sda", "NOBODY"}}, {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Board::instance().clear();
        for (const auto &[node, model] : c.disks) {
            varda::sim::SataIdentity id;
            id.model = model;
            Board::instance().emplace<varda::sim::SataDisk>(node).identify = varda::sim::identify_page(id);
        }
        const std::string out = converse(diag_sata_show_smart_info);
        // Each search starts where the last match was found, so the parts must appear in the order
        // listed.
        std::size_t at = 0;
        for (const std::string &part : c.shown) {
            at = out.find(part, at);
            ASSERT_NE(at, std::string::npos) << part << " in " << out;
            // The printout reaches the console before the command ends.
            EXPECT_LT(at, out.find("<DONE>")) << out;
        }
        // The erase count line appears exactly when at least one disk was decoded.
        EXPECT_EQ(has(out, "erase_max_count : 4242\n"), !c.shown.empty()) << out;
        EXPECT_EQ(has(out, "No sata device find\n"), c.none) << out;
    }
}

TEST_F(BusCmds, PcieLinks)
{
    // Before the node exists, the capacity query fails and its code, 2, is printed.
    EXPECT_TRUE(has(converse(diag_pcie_show_link), "get pcie capacity fail: 2\n"));
    auto &node = Board::instance().emplace<varda::sim::PcieLinkNode>("/dev/pcie0");
    // There are three controllers, and only controller 1 reports link up.
    node.count = 3;
    node.links[1] = 1;
    std::string shown = converse(diag_pcie_show_link);
    EXPECT_TRUE(has(shown, "PCIE controler num : 3\ncontroler 0 is link down\ncontroler 1 is link up\n"
                           "controler 2 is link down\n<DONE>"))
        << shown;

    // 65 is one more than the limit of 64, so no per-controller lines are printed.
    node.count = 65;
    shown = converse(diag_pcie_show_link);
    EXPECT_TRUE(has(shown, "PCIE controler num : 65\ncontroler num is more than 64\n<DONE>")) << shown;

    node.count = 2;
    // The count still reads as 2, but the link query fails with EIO, which is printed as 5.
    node.faults.ioctl_errno_for[varda::sim::PcieLinkNode::kLinks] = EIO;
    shown = converse(diag_pcie_show_link);
    EXPECT_TRUE(has(shown, "PCIE controler num : 2\nget pcie capacity fail: 5\n<DONE>")) << shown;
}

// The erase block is 0x8000 bytes, and the NOR flash in the fixture has four of them.
constexpr uint32_t kBlock = 0x8000;
// The skip area list that skip_areas hands out. Each case sets it before the command runs.
const diag_flash_skip_area *g_skip = nullptr;
uint32_t g_skip_count = 0;

int skip_areas(uint32_t, const diag_flash_skip_area **areas, uint32_t *count)
{
    *areas = g_skip;
    *count = g_skip_count;
    return 0;
}

// Reports a 64-byte hold area at physical 0x80000000, which the test fills and then watches.
int hold_area(uint32_t, uint32_t *phys, uint32_t *len)
{
    *phys = 0x80000000;
    *len = 64;
    return 0;
}

class FlashCmds : public BusCmds {
protected:
    void SetUp() override
    {
        // Fast sleep is turned on for the flash commands. Flash chip 0 is one 4-block SPI NOR at
        // /dev/mtd0.
        varda::sim::set_fast_sleep(true);
        varda::sim::MtdConfig c;
        c.name = "nor";
        c.size = 4 * kBlock;
        c.erase_size = kBlock;
        c.flags = varda::sim::kMtdSpiFlash | varda::sim::kMtdSector4k;
        c.index = 0;
        c.fresh = true;
        ASSERT_TRUE(varda::sim::add_mtd(c).ok());
        dc_flash_mtd_cfg cfg{1, {"/dev/mtd0"}};
        const dc_dev_cfg dev{dc_flash_mtd_install, &cfg};
        ASSERT_EQ(dc_new_flash(0, &dev), DC_OK);
    }
    void TearDown() override
    {
        // The hooks are emptied and chip 0 is removed before the base teardown, so later tests
        // start with no flash hooks.
        diag_flash_config(&kNoHooks);
        dc_delete_flash(0);
        varda::sim::set_fast_sleep(false);
        BusCmds::TearDown();
    }
    static constexpr diag_flash_hooks kNoHooks = {};
};

// Skip areas cover every block they touch, whatever their alignment.
TEST_F(FlashCmds, StressTestSkipsEveryBlockAnAreaTouches)
{
    // Blocks tested is four minus the blocks an area touches. For example, {kBlock+100, kBlock}
    // ends at byte 2*kBlock+99, which touches blocks 1 and 2, so 2 blocks are tested. {3*kBlock+1,
    // kBlock} runs past 4*kBlock, so it is refused and all 4 blocks are tested.
    const struct {
        diag_flash_skip_area area;
        int tested;
    } cases[] = {
        {{kBlock, kBlock}, 3},            // one whole block
        {{kBlock + 100, kBlock}, 2},      // straddles blocks 1 and 2
        {{kBlock + 100, 200}, 3},         // inside block 1, shorter than a block
        {{3 * kBlock + 1, kBlock}, 4},    // runs past the flash: refused
    };
    const diag_flash_hooks hooks = {nullptr, skip_areas, nullptr};
    diag_flash_config(&hooks);
    for (const auto &c : cases) {
        g_skip = &c.area;
        g_skip_count = 1;
        const std::string shown = converse(diag_flash_test_chip, {{"bitmap:", "0\n"}, {"time:", "0\n"}});
        EXPECT_TRUE(has(shown, "Flash total block num 4\n       Test block num " + std::to_string(c.tested) + "\n"))
            << c.area.start << "+" << c.area.length << ": " << shown;
        EXPECT_TRUE(has(shown, "Test fail block num 0\n")) << shown;
    }
    // Block numbers past 16 bits are refused, not cut.
    const diag_flash_skip_area far = {0x10000u * kBlock, 1};
    g_skip = &far;
    const std::string shown = converse(diag_flash_test_chip, {{"bitmap:", "0\n"}, {"time:", "0\n"}});
    EXPECT_TRUE(has(shown, "Test block num 4\n")) << shown;
}

TEST_F(FlashCmds, SignalHoldWithOneChipDoesNotAsk)
{
    // With no hooks configured, the command only reports that the area function is not set.
    EXPECT_TRUE(has(converse(diag_flash_hold_signal), "func GetSignalHoldArea is not config\n"));
    const diag_flash_hooks hooks = {hold_area, nullptr, nullptr};
    diag_flash_config(&hooks);
    // Real sleeps here: the test waits on the child's progress by time.
    varda::sim::set_fast_sleep(false);
    // The area starts full of a non-zero pattern, which the hold loop is expected to clear to
    // zero.
    const std::vector<uint32_t> pattern(16, 0xA5A5A5A5);
    ASSERT_TRUE(Board::instance().physmem().write(0x80000000, pattern.data(), 64));
    Pty tty;
    const pid_t child = varda::test::spawn_child(&tty, [&] {
        diag_config_io(tty.slave().c_str(), 0);
        if (diag_init_io() != 0)
            return 3;
        diag_flash_hold_signal();
        diag_printf("<DONE>");
        return 0;
    });
    tty.wait_for("Press enter to exit test");
    // The loop runs until a key comes: wait until it has cleared the whole
    // area (the board's memory is shared with the child).
    bool cleared = false;
    // Polls up to 2000 times, 5 ms apart, which is about ten seconds, until all 16 words read
    // zero.
    for (int i = 0; i < 2000 && !cleared; ++i) {
        uint32_t words[16];
        ASSERT_TRUE(Board::instance().physmem().read(0x80000000, words, sizeof words));
        uint32_t ored = 0;
        for (uint32_t w : words)
            ored |= w;
        cleared = ored == 0;
        if (!cleared)
            usleep(5000);
    }
    EXPECT_TRUE(cleared);
    tty.type("\n");
    tty.wait_for("<DONE>");
    EXPECT_EQ(varda::test::wait_child(child), 0);
    // With only one chip there is no chip question, and the hold starts at the reported address
    // with length 0x40.
    EXPECT_FALSE(has(tty.shown(), "Please select chip")) << tty.shown();
    EXPECT_TRUE(has(tty.shown(), "Start flash signal hold at addr 0x80000000 len 0x40\n")) << tty.shown();
    EXPECT_TRUE(has(tty.shown(), "Signal hold test exit\n<DONE>")) << tty.shown();
}

TEST_F(FlashCmds, SignalHoldChipQuestionWithTwoChips)
{
    // A second chip, index 1, sits over the two-block /dev/mtd1, so the chip question is asked.
    varda::sim::MtdConfig c;
    c.name = "nor1";
    c.size = 2 * kBlock;
    c.erase_size = kBlock;
    c.index = 1;
    c.fresh = true;
    ASSERT_TRUE(varda::sim::add_mtd(c).ok());
    dc_flash_mtd_cfg cfg{1, {"/dev/mtd1"}};
    const dc_dev_cfg dev{dc_flash_mtd_install, &cfg};
    ASSERT_EQ(dc_new_flash(1, &dev), DC_OK);
    // "7" is out of range and falls back to 0, "1" selects 1, and "x" gives the default 0.
    for (const auto &[key, chip] : {std::pair{"7", 0}, std::pair{"1", 1}, std::pair{"x", 0}}) {
        const std::string shown = converse(diag_flash_hold_signal, {{"default to 0", std::string(key) + "\n"}});
        EXPECT_TRUE(has(shown, "Yor select is " + std::to_string(chip) + "\n")) << key << ": " << shown;
        EXPECT_TRUE(has(shown, "func GetSignalHoldArea is not config\n")) << shown;
    }
    dc_delete_flash(1);
}

// The flash class's display lands between its heading and the dashes,
// whether the console is the program's standard output or a line of its own.
TEST_F(FlashCmds, FlashShowLandsInOrderOnTheConsole)
{
    // The parts line gives the whole size, 0x20000, which is four blocks of 0x8000.
    const std::string display = "Flash chip 0\nflash info>>>\nblock num : 0x4\nblock size : 0x8000\nparts:\n"
                                " 0:size 0x20000: block size 0x8000: /dev/mtd0\n-----------------\n<DONE>";
    const struct {
        const char *what;
        std::function<std::string(const std::function<void()> &)> run;
    } cases[] = {
        {"console on standard output", [](const std::function<void()> &cmd) { return converse(cmd); }},
        {"console beside standard output", converse_beside_stdout},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shown = c.run(diag_flash_show);
        EXPECT_TRUE(has(shown, display)) << shown;
    }
    // Once chip 0 is deleted, the display reports that no flash chip was found.
    dc_delete_flash(0);
    EXPECT_TRUE(has(converse(diag_flash_show), "No flash chip found\n<DONE>"));
}

}  // namespace
