// The PCIe lane guard: its window table, the accessors while the link is
// down, and the monitor that follows the lane node's link events.
#include <varda/pcie.h>

#include <gtest/gtest.h>

#include <varda_sim/board.h>
#include <varda_sim/scripted_node.h>
#include <varda_sim/sim_time.h>

#include <array>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using varda::sim::Board;
using varda::sim::PcieLaneNode;

dc_pcie_lane_pri_info &g = g_PcieLanePriInfo;

// The monitor only writes the flag; without a lane node a test may set it.
void SetLinkDown(uintptr_t v) { __atomic_store_n(&g.link_down, v, __ATOMIC_RELEASE); }

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(g.base[0]) == 4, "window bases are 32-bit addresses here");
#endif

TEST(LaneWindows, SlotsFillInOrderAndUnregisterClearsEveryMatch)
{
    std::array<uint32_t, 64> mem{};
    // Size 0 takes no slot: the next registration overwrites it.
    ASSERT_EQ(dc_pcie_lane_register_addr(1, &mem[0], 0), 0);
    ASSERT_EQ(dc_pcie_lane_register_addr(2, &mem[8], 16), 0);
    EXPECT_EQ(g.base[0], reinterpret_cast<uintptr_t>(&mem[8]));
    EXPECT_EQ(g.tag[0], 2u);
    // The same base twice: two slots, both cleared by one call.
    ASSERT_EQ(dc_pcie_lane_register_addr(3, &mem[8], 4), 0);
    EXPECT_EQ(g.size[1], 4u);
    EXPECT_EQ(dc_pcie_lane_unregister_addr(&mem[8]), 0);
    EXPECT_EQ(g.size[0], 0u);
    EXPECT_EQ(g.size[1], 0u);
    EXPECT_EQ(dc_pcie_lane_unregister_addr(&mem[9]), 0);  // no match is no failure
    EXPECT_EQ(dc_pcie_lane_unregister_addr(nullptr), -1);
    EXPECT_EQ(dc_pcie_lane_register_addr(1, nullptr, 4), -1);

    for (unsigned i = 0; i < DC_PCIE_LANE_WINDOWS; ++i)
        ASSERT_EQ(dc_pcie_lane_register_addr(i, &mem[i], 4), 0) << i;
    EXPECT_EQ(dc_pcie_lane_register_addr(21, &mem[40], 4), -1);
    EXPECT_EQ(g.monitor_started, 1u);
}

TEST(LaneWindows, LinkDownRefusesInsideTheWindowsOnly)
{
    std::array<uint32_t, 16> mem{};
    mem[0] = 0x11223344;
    mem[4] = 0xA1B2C3D4;
    mem[5] = 0x01020304;
    uint32_t v = 0;
    // Before the first registration the flag reads 0 whatever it holds.
    SetLinkDown(1);
    EXPECT_EQ(dc_pcie_lane_read_linkdown_flag(&mem[0]), 0);
    EXPECT_EQ(dc_pcie_lane_read_linkdown_flag(nullptr), -1);
    SetLinkDown(0);

    ASSERT_EQ(dc_pcie_lane_register_addr(7, &mem[0], 16), 0);  // mem[0] to mem[4], end included
    EXPECT_EQ(dc_pcie_lane_reg_read(&mem[4], &v), 0);
    EXPECT_EQ(v, 0xD4C3B2A1u);

    SetLinkDown(1);
    struct Case {
        uint32_t *addr;
        bool inside;
    };
    for (const Case c : {Case{&mem[0], true}, Case{&mem[4], true}, Case{&mem[5], false}}) {
        v = 0;
        EXPECT_EQ(dc_pcie_lane_read_linkdown_flag(c.addr), c.inside ? 1 : 0);
        EXPECT_EQ(dc_pcie_lane_reg_read(c.addr, &v), c.inside ? -1 : 0);
        EXPECT_EQ(v, c.inside ? 0xFFFFFFFFu : 0x04030201u);
        const uint32_t before = *c.addr;
        EXPECT_EQ(dc_pcie_lane_reg_write(c.addr, 0xAABBCCDD), c.inside ? -1 : 0);
        EXPECT_EQ(*c.addr, c.inside ? before : 0xDDCCBBAAu);
    }
    EXPECT_EQ(dc_pcie_lane_reg_read(nullptr, &v), -1);
    EXPECT_EQ(dc_pcie_lane_reg_read(&mem[5], nullptr), -1);
    EXPECT_EQ(dc_pcie_lane_reg_write(nullptr, 1), -1);
}

class LaneMonitor : public testing::Test {
protected:
    void SetUp() override { varda::sim::set_fast_sleep(true); }
    std::array<uint32_t, 4> mem{};
};

TEST_F(LaneMonitor, EventSetsTheFlagUntilTheLinkCheckPasses)
{
    auto &lane = Board::instance().emplace<PcieLaneNode>("/dev/vexo_pcie_lane0");
    ASSERT_EQ(dc_pcie_lane_register_addr(1, &mem[0], 8), 0);
    ASSERT_TRUE(lane.wait_until([&] { return lane.idle(); }, 10s));
    EXPECT_EQ(lane.opens(), 2u);  // the check at registration, then the monitor's own
    EXPECT_EQ(dc_pcie_lane_read_linkdown_flag(&mem[0]), 0);

    lane.busy_for(3);
    // The monitor is held in its first link check, so the flag cannot clear
    // (board time runs fast) before it is looked at.
    lane.hold_checks(true);
    const uint64_t t0 = varda::sim::now_ns();
    lane.raise_event();
    ASSERT_TRUE(lane.wait_until([&] { return lane.checks() >= 1; }, 10s));
    EXPECT_EQ(dc_pcie_lane_read_linkdown_flag(&mem[0]), 1);
    uint32_t v = 0;
    EXPECT_EQ(dc_pcie_lane_reg_read(&mem[1], &v), -1);
    lane.hold_checks(false);

    ASSERT_TRUE(lane.wait_until([&] { return lane.checks() == 4 && lane.idle(); }, 10s));
    EXPECT_GE(varda::sim::now_ns() - t0, 3'000'000'000u);
    EXPECT_EQ(dc_pcie_lane_read_linkdown_flag(&mem[0]), 0);
    EXPECT_EQ(dc_pcie_lane_reg_read(&mem[1], &v), 0);
}

TEST_F(LaneMonitor, NoLaneNodeNoMonitor)
{
    ASSERT_EQ(dc_pcie_lane_register_addr(1, &mem[0], 8), 0);
    auto &lane = Board::instance().emplace<PcieLaneNode>("/dev/vexo_pcie_lane0");
    ASSERT_EQ(dc_pcie_lane_register_addr(2, &mem[2], 8), 0);
    lane.raise_event();
    EXPECT_EQ(lane.opens(), 0u);
    EXPECT_EQ(dc_pcie_lane_read_linkdown_flag(&mem[0]), 0);
}

TEST_F(LaneMonitor, TwoFirstRegistrationsStartOneMonitor)
{
    auto &lane = Board::instance().emplace<PcieLaneNode>("/dev/vexo_pcie_lane0");
    std::atomic<int> ready{0};
    auto reg = [&](uint32_t *p) {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        EXPECT_EQ(dc_pcie_lane_register_addr(1, p, 4), 0);
    };
    std::thread a(reg, &mem[0]);
    std::thread b(reg, &mem[2]);
    a.join();
    b.join();
    ASSERT_TRUE(lane.wait_until([&] { return lane.idle(); }, 10s));
    EXPECT_EQ(lane.opens(), 2u);
    EXPECT_NE(g.size[0], 0u);
    EXPECT_NE(g.size[1], 0u);
}

}  // namespace
