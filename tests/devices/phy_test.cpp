// The PHY class and the 88E1512 driver over the board's paged register
// functions, which here reach the simulated chip directly.
#include <varda/phy.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <varda_sim/mdio.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using varda::sim::Phy88e1512;
using PhyWrite = std::tuple<uint32_t, uint32_t, uint16_t>;

// Codes the PHY layer is expected to return, named so the expectations read by meaning. kBusFault
// is only ever produced by the board functions below, so when a call returns it, the board's
// failure was passed on unchanged.
constexpr dc_errcode kPhyBad = 0x2A00001;
constexpr dc_errcode kPhyUsed = 0x2A00002;
constexpr dc_errcode kPhyEmpty = 0x2A00003;
constexpr dc_errcode kPhyNoOp = 0x2A00004;
constexpr dc_errcode kWrongChip = 0x2A10006;
constexpr dc_errcode kBusFault = 0x5A5A;

// The board's functions: `user` is the chip's number in `chips`.
std::map<uint32_t, std::shared_ptr<Phy88e1512>> chips;
// The unsigned register number is cast to int and compared with this value, so -1 matches no
// register. Setting it to a register number makes both board functions fail for that register on
// every page.
int fail_reg = -1;  // a register whose access fails with kBusFault

dc_errcode board_read(uint32_t user, uint32_t reg, uint32_t page, uint16_t *value)
{
    if (static_cast<int>(reg) == fail_reg)
        return kBusFault;
    *value = chips.at(user)->read(page, reg);
    return DC_OK;
}

dc_errcode board_write(uint32_t user, uint32_t reg, uint32_t page, uint16_t value)
{
    // The failure is returned before the chip is reached, so a refused write never shows up in the
    // chip's write log.
    if (static_cast<int>(reg) == fail_reg)
        return kBusFault;
    chips.at(user)->write(page, reg, value);
    return DC_OK;
}

// Fixture with one simulated chip under board user 7, bound to PHY slot 0 through the driver's
// install function and the two board functions.
class Phy : public testing::Test {
protected:
    void SetUp() override
    {
        // chips and fail_reg are globals shared by every test, so both are reset here. Otherwise a
        // chip or failing register left by an earlier test would still be seen.
        chips.clear();
        fail_reg = -1;
        chip_ = std::make_shared<Phy88e1512>(0);
        chips[7] = chip_;
        // cfg carries only the address of regs_. As a fixture member, regs_ stays valid until the
        // fixture is destroyed.
        regs_ = {7, board_read, board_write};
        const dc_dev_cfg cfg{dc_phy_mvl1512_install, &regs_};
        // A failure here ends the test. For example, creation returns kPhyUsed if slot 0 was not
        // freed.
        ASSERT_EQ(dc_new_phy(0, &cfg), DC_OK);
        // Creating the device may already write registers. Clearing the log makes every expected
        // write list start from the operation under test.
        chip_->clear_writes();
    }
    void TearDown() override
    {
        // Deletes every slot and ignores the results, so empty slots cost nothing. The same sweep
        // lets OperationsOnRegisterImages call TearDown and SetUp between cases.
        for (uint32_t i = 0; i < DC_PHY_DEV_NUM; ++i)
            dc_delete_phy(i);
    }
    // Register images set before a step.
    void images(const std::map<std::pair<uint32_t, uint32_t>, uint16_t> &regs)
    {
        // The map key is (page, register), passed to poke in that order.
        for (const auto &[at, v] : regs)
            chip_->poke(at.first, at.second, v);
    }

    std::shared_ptr<Phy88e1512> chip_;
    dc_phy_reg_ops regs_{};
};

TEST_F(Phy, ClassCodes)
{
    const dc_dev_cfg cfg{dc_phy_mvl1512_install, &regs_};
    // Slot 0 is already taken by SetUp, so a second creation there is refused.
    EXPECT_EQ(dc_new_phy(0, &cfg), kPhyUsed);
    // Slot 16 is out of range.
    EXPECT_EQ(dc_new_phy(16, &cfg), kPhyBad);
    const dc_dev_cfg no_data{dc_phy_mvl1512_install, nullptr};
    // The install function gets no register functions, so creation fails with a non-class code and
    // slot 1 stays empty.
    EXPECT_EQ(dc_new_phy(1, &no_data), 0x2A10001u);
    EXPECT_EQ(g_phy_interf[1], nullptr);

    uint32_t v = 0;
    uint32_t w = 0;
    uint16_t r = 0;
    EXPECT_EQ(dc_phy_get_speed(16, &v), kPhyBad);
    EXPECT_EQ(dc_phy_get_speed(1, &v), kPhyEmpty);
    // Slot 0 holds a device, so kPhyBad here comes from the null output alone.
    EXPECT_EQ(dc_phy_get_speed(0, nullptr), kPhyBad);
    // Either output of get_auto_neg being null is refused.
    EXPECT_EQ(dc_phy_get_auto_neg(0, &v, nullptr), kPhyBad);
    EXPECT_EQ(dc_phy_get_auto_neg(0, nullptr, &w), kPhyBad);
    EXPECT_EQ(dc_phy_read_reg(0, 0, 0, nullptr), kPhyBad);
    // These calls reach a device whose driver offers none of them, and each one returns kPhyNoOp.
    EXPECT_EQ(dc_phy_set_mdix(0, 1), kPhyNoOp);
    EXPECT_EQ(dc_phy_get_mdix(0, &v), kPhyNoOp);
    EXPECT_EQ(dc_phy_set_flowctrl(0, 1), kPhyNoOp);
    EXPECT_EQ(dc_phy_get_flowctrl(0, &v), kPhyNoOp);
    EXPECT_EQ(dc_phy_query_flowctrl(0, &v), kPhyNoOp);
    EXPECT_EQ(dc_phy_query_powerstat(0, &v), kPhyNoOp);
    // A raw read of page 0 register 3 on the fresh chip gives 0x0DD0, the lowest value the self
    // test accepts below.
    EXPECT_EQ(dc_phy_read_reg(0, 3, 0, &r), DC_OK);
    EXPECT_EQ(r, 0x0DD0);

    v = 77;
    // 4 has no named code. Besides the return value, the test checks that the output is left
    // untouched.
    EXPECT_EQ(dc_phy_get_intf_mode(0, &v), 4u);
    EXPECT_EQ(v, 77u) << "the output stays untouched";
    EXPECT_EQ(dc_delete_phy(0), DC_OK);
    // The slot was emptied by the first delete, so the second finds nothing to delete.
    EXPECT_EQ(dc_delete_phy(0), kPhyEmpty);
}

// The self test accepts register 3 values from 0x0DD0 to 0x0DDF and refuses the neighbours 0x0DCF
// and 0x0DE0. get_devid places 0x0141 above the register value whatever it is, for example 0x0DE0
// gives 0x01410DE0, and it succeeds even when the self test refuses the chip.
TEST_F(Phy, IdentityByRevision)
{
    const struct {
        uint16_t id2;
        dc_errcode rc;
    } cases[] = {{0x0DD0, DC_OK}, {0x0DDF, DC_OK}, {0x0DE0, kWrongChip}, {0x0DCF, kWrongChip}};
    for (const auto &c : cases) {
        chip_->poke(0, 3, c.id2);
        uint32_t id = 0;
        EXPECT_EQ(dc_phy_get_devid(0, &id), DC_OK);
        EXPECT_EQ(id, 0x01410000u | c.id2);
        EXPECT_EQ(dc_phy_self_test(0), c.rc) << std::hex << c.id2;
    }
    // The self test reads register 2, and that read's failure is returned as is rather than as
    // kWrongChip.
    fail_reg = 2;
    EXPECT_EQ(dc_phy_self_test(0), kBusFault);
}

// Register images before an operation, and the writes and results after.
TEST_F(Phy, OperationsOnRegisterImages)
{
    using Regs = std::map<std::pair<uint32_t, uint32_t>, uint16_t>;
    struct Case {
        const char *what;
        Regs before;
        // Each case runs once, on a freshly created device.
        std::function<dc_errcode()> op;
        // 1, 93 and 170 are the literal codes the driver returns for these cases.
        dc_errcode rc;
        std::vector<PhyWrite> writes;  // page-0 writes unless stated
    };
    // Worked cases. set_speed(1) on 0x1140 writes 0x3100 and then the same value plus 0x8000.
    // Every control change here follows this pattern, except reset, which writes 0x1140 plus
    // 0x8000 only once. A refused argument (speed 3, duplex 2, loopback 3) returns 1 before any
    // register access. Auto-negotiation with an enable other than 1 only clears 0x1000 in the
    // control register: 0x1140 becomes 0x0140. Internal loopback with status 0x6C00 first writes
    // the control register three times, then sets 0x0400 in register 16, and finally sets 0x6100,
    // which is 0x2100 plus 0x4000.
    const Case cases[] = {
        {"set_speed(1) on 0x1140", {{{0, 0}, 0x1140}}, [] { return dc_phy_set_speed(0, 1); }, DC_OK,
         {{0, 0, 0x3100}, {0, 0, 0xB100}}},
        {"set_speed(2)", {{{0, 0}, 0x2100}}, [] { return dc_phy_set_speed(0, 2); }, DC_OK,
         {{0, 0, 0x0140}, {0, 0, 0x8140}}},
        {"set_speed(3) refused", {}, [] { return dc_phy_set_speed(0, 3); }, 1, {}},
        {"set_duplex(0)", {{{0, 0}, 0x0140}}, [] { return dc_phy_set_duplex(0, 0); }, DC_OK,
         {{0, 0, 0x0040}, {0, 0, 0x8040}}},
        {"set_duplex(2) refused", {}, [] { return dc_phy_set_duplex(0, 2); }, 1, {}},
        {"reset", {{{0, 0}, 0x1140}}, [] { return dc_phy_reset(0); }, DC_OK, {{0, 0, 0x9140}}},
        {"auto-neg 0 advertises 10 only",
         {{{0, 0}, 0x0140}, {{0, 4}, 0x01E1}, {{0, 9}, 0x0300}},
         [] { return dc_phy_set_auto_neg(0, 0, 1); },
         DC_OK,
         {{0, 0, 0x1140}, {0, 9, 0x0000}, {0, 4, 0x0C61}, {0, 0, 0x1340}}},
        {"auto-neg 1", {{{0, 0}, 0}, {{0, 4}, 0x0001}, {{0, 9}, 0x0300}},
         [] { return dc_phy_set_auto_neg(0, 1, 1); }, DC_OK,
         {{0, 0, 0x1000}, {0, 4, 0x0D41}, {0, 9, 0x0000}, {0, 0, 0x1200}}},
        {"auto-neg 2", {{{0, 0}, 0}, {{0, 4}, 0}, {{0, 9}, 0}},
         [] { return dc_phy_set_auto_neg(0, 2, 1); }, DC_OK,
         {{0, 0, 0x1000}, {0, 4, 0x0D40}, {0, 9, 0x0200}, {0, 0, 0x1200}}},
        {"auto-neg speed 7: no advertisement change", {{{0, 0}, 0}},
         [] { return dc_phy_set_auto_neg(0, 7, 1); }, DC_OK, {{0, 0, 0x1000}, {0, 0, 0x1200}}},
        {"auto-neg (2, 5) only clears enable", {{{0, 0}, 0x1140}},
         [] { return dc_phy_set_auto_neg(0, 2, 5); }, DC_OK, {{0, 0, 0x0140}}},
        {"interface mode", {{{18, 20}, 0x0005}}, [] { return dc_phy_set_intf_mode(0, 0xA); }, DC_OK,
         {{18, 20, 0x0002}, {18, 20, 0x8002}}},
        {"line loopback with link down", {{{0, 17}, 0}}, [] { return dc_phy_set_loopback(0, 2); }, 170, {}},
        {"loopback mode 3", {}, [] { return dc_phy_set_loopback(0, 3); }, 1, {}},
        {"loopback off when off", {}, [] { return dc_phy_set_loopback(0, 0); }, DC_OK, {}},
        {"line loopback on", {{{0, 17}, 0x0400}, {{2, 21}, 0x1006}},
         [] { return dc_phy_set_loopback(0, 2); }, DC_OK, {{2, 21, 0x5006}}},
        {"internal loopback at resolved 100 full",
         {{{0, 17}, 0x6C00}, {{0, 0}, 0x1140}, {{0, 16}, 0x0060}},
         [] { return dc_phy_set_loopback(0, 1); },
         DC_OK,
         {{0, 0, 0x0140},
          {0, 0, 0x2100},
          {0, 0, 0xA100},
          {0, 0, 0x2100},
          {0, 0, 0xA100},
          {0, 16, 0x0460},
          {0, 0, 0x6100}}},
        {"internal loopback with duplex unresolved", {{{0, 17}, 0x6400}},
         [] { return dc_phy_set_loopback(0, 1); }, 93, {}},
    };
    for (const Case &c : cases) {
        // SetUp asserts that it can create slot 0, so TearDown must free it first. Together they
        // give each case a new chip and a new device.
        TearDown();
        SetUp();
        images(c.before);
        // Cleared after the register images are set, so only the operation's own writes are
        // compared.
        chip_->clear_writes();
        EXPECT_EQ(c.op(), c.rc) << c.what;
        EXPECT_EQ(chip_->writes(), c.writes) << c.what;
    }
}

TEST_F(Phy, ReadsDecodeRegisterImages)
{
    struct Case {
        uint16_t ctrl, adv, gb, status;
        dc_errcode an_rc;
        uint32_t an_speed, an_enable;
        dc_errcode speed_rc;
        uint32_t speed;
        uint32_t duplex;
        dc_errcode qduplex_rc;
        uint32_t qspeed, link;
    };
    // Row one: control 0x1140, status 0xAC00. It reads as speed 2 with auto-negotiation enabled,
    // full duplex, resolved speed 2 and link up. Row four: control 0x2040. Both get_auto_neg and
    // get_speed return 93 there, while get_duplex still succeeds with 0. Row three's zero status
    // makes query_duplex return 93.
    const Case cases[] = {
        {0x1140, 0x0000, 0x0200, 0xAC00, DC_OK, 2, 1, DC_OK, 2, 1, DC_OK, 2, 1},
        {0x2100, 0x0100, 0x0000, 0x6C00, DC_OK, 1, 0, DC_OK, 1, 1, DC_OK, 1, 1},
        {0x0000, 0x0040, 0x0000, 0x0000, DC_OK, 0, 0, DC_OK, 0, 0, 93, 0, 0},
        {0x2040, 0x0000, 0x0000, 0x0800, 93, 0, 0, 93, 0, 0, DC_OK, 0, 0},
    };
    for (const Case &c : cases) {
        // Images are not reset between rows. Each row writes all four registers, so nothing
        // carries over from the row before.
        images({{{0, 0}, c.ctrl}, {{0, 4}, c.adv}, {{0, 9}, c.gb}, {{0, 17}, c.status}});
        // 9 marks outputs not yet written. They are only compared when the call succeeded.
        uint32_t speed = 9, enable = 9, duplex = 9, up = 9;
        EXPECT_EQ(dc_phy_get_auto_neg(0, &speed, &enable), c.an_rc) << std::hex << c.ctrl;
        if (c.an_rc == DC_OK) {
            EXPECT_EQ(speed, c.an_speed);
            EXPECT_EQ(enable, c.an_enable);
        }
        EXPECT_EQ(dc_phy_get_speed(0, &speed), c.speed_rc);
        if (c.speed_rc == DC_OK) {
            EXPECT_EQ(speed, c.speed);
        }
        EXPECT_EQ(dc_phy_get_duplex(0, &duplex), DC_OK);
        EXPECT_EQ(duplex, c.duplex);
        EXPECT_EQ(dc_phy_query_speed(0, &speed), DC_OK);
        EXPECT_EQ(speed, c.qspeed);
        EXPECT_EQ(dc_phy_query_linkstat(0, &up), DC_OK);
        EXPECT_EQ(up, c.link);
        EXPECT_EQ(dc_phy_query_duplex(0, &duplex), c.qduplex_rc);
    }
}

TEST_F(Phy, LoopbackStates)
{
    // Status 0xAC00 includes 0x0400, without which line loopback is refused with 170 (see
    // OperationsOnRegisterImages).
    images({{{0, 17}, 0xAC00}});
    uint32_t mode = 9;
    ASSERT_EQ(dc_phy_set_loopback(0, 2), DC_OK);
    EXPECT_EQ(dc_phy_get_loopback(0, &mode), DC_OK);
    EXPECT_EQ(mode, 2u);
    chip_->clear_writes();
    // While mode 2 is active, asking for mode 1 is refused without touching the chip. Only mode 0
    // leaves a loopback mode.
    EXPECT_EQ(dc_phy_set_loopback(0, 1), 1u) << "another mode only after switching off";
    EXPECT_TRUE(chip_->writes().empty());
    ASSERT_EQ(dc_phy_set_loopback(0, 0), DC_OK);
    // Leaving line loopback clears 0x4000 in page 2 register 21, the bit that entering it set.
    EXPECT_EQ(chip_->peek(2, 21) & 0x4000, 0);

    ASSERT_EQ(dc_phy_set_loopback(0, 1), DC_OK);
    EXPECT_NE(chip_->peek(0, 0) & 0x4000, 0);
    EXPECT_NE(chip_->peek(0, 16) & 0x0400, 0);
    ASSERT_EQ(dc_phy_set_loopback(0, 0), DC_OK);
    EXPECT_EQ(chip_->peek(0, 0) & 0x4000, 0);
    EXPECT_EQ(chip_->peek(0, 16) & 0x0400, 0);

    // A failed step leaves the state as it was.
    fail_reg = 16;
    // fail_reg is 16 here, so the step that writes register 16 fails. The device still reports
    // mode 0 afterwards.
    EXPECT_EQ(dc_phy_set_loopback(0, 1), kBusFault);
    EXPECT_EQ(dc_phy_get_loopback(0, &mode), DC_OK);
    EXPECT_EQ(mode, 0u);
}

TEST_F(Phy, ShowAndShowReg)
{
    images({{{0, 0}, 0x1140}, {{0, 9}, 0x0200}, {{0, 17}, 0xAC00}});
    CaptureStdout();
    EXPECT_EQ(dc_phy_show(0), DC_OK);
    // The header prints the device id in hex, 0x01410000 combined with 0x0DD0, and the board user
    // 7 taken from regs_.
    EXPECT_EQ(GetCapturedStdout(),
              "=== PHY[0x1410dd0] Index[0x7] config as follows ===\n"
              "     WorkMode : NEGOTIATE\n"
              "   LinkStatus : link up\n");

    images({{{0, 0}, 0x0100}, {{0, 9}, 0}, {{0, 4}, 0x0100}, {{0, 17}, 0x0800}});
    CaptureStdout();
    EXPECT_EQ(dc_phy_show(0), DC_OK);
    // Only the two lines after the header are checked.
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("     WorkMode : 100M HALF_DUPLEX\n   LinkStatus : link down\n"));

    CaptureStdout();
    EXPECT_EQ(dc_phy_show_reg(0, 3, 0), DC_OK);
    fail_reg = 3;
    // show_reg prints its line even when the read fails, with value 0, and still returns the
    // board's code. Both prints are collected by the one capture opened above.
    EXPECT_EQ(dc_phy_show_reg(0, 3, 0), kBusFault);
    EXPECT_EQ(GetCapturedStdout(),
              "PageAddr:0x0 RegAddr:0x3 Value:0xdd0\nPageAddr:0x0 RegAddr:0x3 Value:0x0\n");
}

}  // namespace
