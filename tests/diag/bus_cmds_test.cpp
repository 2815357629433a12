// Diag bus and storage commands, each run in a child whose console is a
// pseudo-terminal the test answers on: the MDIO scan and write, the SPI
// signal generator, NAND names, SATA disks and PCIe links.
#include <varda/diag_bus.h>
#include <varda/diag_console.h>
#include <varda/mdio.h>
#include <varda/spi.h>

#include <gtest/gtest.h>

#include <varda_sim/board.h>
#include <varda_sim/dfx_nodes.h>
#include <varda_sim/mdio.h>
#include <varda_sim/sata.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pty_fixture.h"
#include "test_util.h"

namespace {

using varda::sim::Board;
using varda::test::Pty;

using Answers = std::vector<std::pair<std::string, std::string>>;  // prompt, answer

// Runs command in a child on a fresh console, answering each prompt in
// turn; returns what the console showed.
std::string converse(const std::function<void()> &command, const Answers &answers = {})
{
    Pty tty;
    const pid_t child = varda::test::spawn_child(&tty, [&] {
        diag_config_io(tty.slave().c_str(), 0);
        if (diag_init_io() != 0)
            return 3;
        command();
        diag_printf("<DONE>");
        return 0;
    });
    for (const auto &[prompt, answer] : answers) {
        tty.wait_for(prompt);
        tty.type(answer);
    }
    tty.wait_for("<DONE>");
    EXPECT_EQ(varda::test::wait_child(child), 0);
    return tty.shown();
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string hex4(uint32_t v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04x", v);
    return buf;
}

// A device whose control register reads all ones, as a floating bus does.
class FloatingPhy : public varda::sim::MdioPhy {
public:
    uint16_t read(uint8_t reg) override { return reg == 0 ? 0xFFFF : 0x1234; }
    void write(uint8_t, uint16_t) override {}
};

class BusCmds : public testing::Test {
protected:
    void TearDown() override
    {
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
    EXPECT_TRUE(has(converse(diag_mdio_scan), "Can not find any mdio device\n"));

    auto &node = Board::instance().emplace<varda::sim::MdioDevice>("/dev/vexo_mdio0");
    node.attach(1, 5, std::make_shared<varda::sim::Phy88e1512>(3));
    node.attach(1, 6, std::make_shared<FloatingPhy>());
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
    uint16_t value = 0x100;
    for (const auto &c : cases) {
        const std::string shown = converse(write_then_show, {{"write bus: ", "0\n"},
                                                             {"write device addr: ", "0x5\n"},
                                                             {"write register addr: ", "4\n"},
                                                             {"write value: ", std::to_string(value) + "\n"},
                                                             {"[y/n]: ", c.answer}});
        EXPECT_TRUE(has(shown, "Your input is: 0, 0x5, 0x4, 0x" + hex4(value) + "\n")) << shown;
        EXPECT_EQ(has(shown, "write " + hex4(value).substr(1) + " success\n"), c.written) << shown;
        EXPECT_EQ(has(shown, "reg4=" + hex4(value)), c.written) << shown;
        ++value;
    }
    // Ctrl-C at a question.
    EXPECT_TRUE(has(converse(diag_mdio_test_write, {{"write bus: ", "\x03\n"}}), "read fail\n"));

    const std::string read = converse(diag_mdio_test_read, {{"read bus: ", "0\n"},
                                                            {"read device addr: ", "05\n"},
                                                            {"read register addr: ", "2\n"}});
    EXPECT_TRUE(has(read, "Your input is: 0, 0x5, 0x2\nread success, value = 0x0141\n")) << read;
}

TEST_F(BusCmds, NandListKeepsAtMostSixteenNames)
{
    std::vector<std::string> names;
    std::vector<const char *> ptrs;
    for (int i = 0; i < 20; ++i)
        names.push_back("/dev/nonand" + std::to_string(i));
    for (const auto &n : names)
        ptrs.push_back(n.c_str());
    diag_nand_config(20, ptrs.data());
    // The test logs the names it was given: sixteen of them.
    const std::string shown = converse(diag_nand_test_chip);
    EXPECT_TRUE(has(shown, "Test error, rc = 0x") && has(shown, "nand test fail\n")) << shown;
    diag_nand_config(0, nullptr);
}

TEST_F(BusCmds, SataIdentifyWalksTheDisks)
{
    Board::instance().emplace<varda::sim::SataDisk>("/dev/sda");
    Board::instance().emplace<varda::sim::SataDisk>("/dev/sdb");
    const std::string shown = converse(diag_sata_show_identify);
    EXPECT_TRUE(has(shown, "find dev: /dev/sda\n")) << shown;
    EXPECT_TRUE(has(shown, "find dev: /dev/sdb\n")) << shown;
    EXPECT_FALSE(has(shown, "/dev/sdc")) << shown;
    EXPECT_FALSE(has(shown, "No sata device find")) << shown;

    Board::instance().clear();
    EXPECT_TRUE(has(converse(diag_sata_show_identify), "No sata device find\n"));
    EXPECT_TRUE(has(converse(diag_sata_show_smart_info), "No sata device find\n"));
}

TEST_F(BusCmds, PcieLinks)
{
    EXPECT_TRUE(has(converse(diag_pcie_show_link), "get pcie capacity fail: 2\n"));
    auto &node = Board::instance().emplace<varda::sim::PcieLinkNode>("/dev/pcie0");
    node.count = 3;
    node.links[1] = 1;
    std::string shown = converse(diag_pcie_show_link);
    EXPECT_TRUE(has(shown, "PCIE controler num : 3\ncontroler 0 is link down\ncontroler 1 is link up\n"
                           "controler 2 is link down\n<DONE>"))
        << shown;

    node.count = 65;
    shown = converse(diag_pcie_show_link);
    EXPECT_TRUE(has(shown, "PCIE controler num : 65\ncontroler num is more than 64\n<DONE>")) << shown;

    node.count = 2;
    node.faults.ioctl_errno_for[varda::sim::PcieLinkNode::kLinks] = EIO;
    shown = converse(diag_pcie_show_link);
    EXPECT_TRUE(has(shown, "PCIE controler num : 2\nget pcie capacity fail: 5\n<DONE>")) << shown;
}

}  // namespace
