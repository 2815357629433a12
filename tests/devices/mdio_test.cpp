// The MDIO class and its user-space driver against the simulated node
// /dev/vexo_mdio0 with 88E1512 PHYs on two buses.
#include <varda/mdio.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <varda_sim/board.h>
#include <varda_sim/mdio.h>

#include <dirent.h>

#include <memory>
#include <string>

namespace {

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using namespace varda::sim;

// Result codes of the MDIO class that the tests compare against. A failed ioctl on the node gives
// kMdioRequest, and an open that fails with ENOENT gives kMdioOpenFailed, as the fault tests below
// show.
constexpr dc_errcode kMdioBad = 0x1D00001;
constexpr dc_errcode kMdioUsed = 0x1D00002;
constexpr dc_errcode kMdioEmpty = 0x1D00003;
constexpr dc_errcode kMdioOpenFailed = 0x1D0000D;
constexpr dc_errcode kMdioRequest = 0x1D10008;

// Counts the entries under /proc/self/fd. The count includes the descriptor that opendir itself
// holds, plus "." and "..", so only the difference between two counts means anything: the extras
// cancel. An unopenable directory counts as 0.
int fd_dir_entries()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (d != nullptr && readdir(d) != nullptr)
        ++n;
    if (d != nullptr)
        closedir(d);
    return n;
}

// Each test starts with a fresh simulated node that has one PHY attached at bus 1, address 5.
// TearDown deletes every slot and ignores the codes, so empty slots do no harm. It then clears the
// board, so the next test's SetUp can place the node again.
class Mdio : public testing::Test {
protected:
    void SetUp() override
    {
        node_ = &Board::instance().emplace<MdioDevice>("/dev/vexo_mdio0");
        phy_ = std::make_shared<Phy88e1512>(3);
        node_->attach(1, 5, phy_);
    }
    void TearDown() override
    {
        for (uint32_t i = 0; i < DC_MDIO_DEV_NUM; ++i)
            dc_delete_mdio(i);
        Board::instance().clear();
    }
    // The configuration lives on this stack frame only. The setups check below shows the bus
    // setting is taken by value, so the struct does not need to outlive the call.
    static dc_errcode create(uint32_t index, uint32_t bus, uint32_t setting = 0)
    {
        const dc_mdio_bus_cfg bus_cfg{bus, setting};
        const dc_dev_cfg cfg{dc_mdio_usr_install, &bus_cfg};
        return dc_new_mdio(index, &cfg);
    }

    MdioDevice *node_ = nullptr;
    std::shared_ptr<Phy88e1512> phy_;
};

// An install whose object lacks init; the class refuses it and leaves the
// object to its maker.
dc_mdio_interf *g_refused = nullptr;
// Runs the real install, then clears init on the object it returns, so that dc_new_mdio has to
// refuse it. The object is kept in g_refused so that the test can destroy it itself and close its
// descriptor.
dc_errcode install_without_init(void **obj)
{
    const dc_errcode rc = dc_mdio_usr_install(obj);
    if (rc == DC_OK) {
        g_refused = static_cast<dc_mdio_interf *>(*obj);
        g_refused->init = nullptr;
    }
    return rc;
}


TEST_F(Mdio, ClassCodesAndMandatoryInit)
{
    const dc_mdio_bus_cfg bus_cfg{1, 0};
    const dc_dev_cfg no_init{install_without_init, &bus_cfg};
    // The descriptor count taken here is compared at the end. Across refused, created and deleted
    // instances, no descriptor may be left open.
    const int fds = fd_dir_entries();
    EXPECT_EQ(dc_new_mdio(0, &no_init), kMdioEmpty) << "the I2C and SPI classes accept a missing init; MDIO does not";
    EXPECT_EQ(g_mdio_interf[0], nullptr);
    ASSERT_NE(g_refused, nullptr);
    // The class does not free an object it refuses. Destroying it here closes its descriptor
    // before the final count.
    g_refused->destroy(g_refused);

    // Index 8, a null config and a config without init data are each refused with kMdioBad. Slot 0
    // stays empty after every one of them.
    EXPECT_EQ(create(8, 1), kMdioBad);
    EXPECT_EQ(dc_new_mdio(0, nullptr), kMdioBad);
    const dc_dev_cfg no_data{dc_mdio_usr_install, nullptr};
    EXPECT_EQ(dc_new_mdio(0, &no_data), kMdioBad) << "init without init data";
    EXPECT_EQ(g_mdio_interf[0], nullptr);

    ASSERT_EQ(create(0, 1, 0x55), DC_OK);
    EXPECT_EQ(create(0, 1), kMdioUsed);
    EXPECT_EQ(node_->setups(), std::vector<uint64_t>{0x55}) << "the bus setting goes by value";

    uint16_t v = 0;
    // Slot 1 was never created, so the read gives kMdioEmpty. Index 8 and a null output pointer
    // are refused with kMdioBad before any slot is looked at.
    EXPECT_EQ(dc_mdio_read(1, 5, 2, &v), kMdioEmpty);
    EXPECT_EQ(dc_mdio_read(8, 5, 2, &v), kMdioBad);
    EXPECT_EQ(dc_mdio_read(0, 5, 2, nullptr), kMdioBad);
    EXPECT_EQ(dc_delete_mdio(8), kMdioBad);
    EXPECT_EQ(dc_delete_mdio(0), DC_OK);
    EXPECT_EQ(dc_delete_mdio(0), kMdioEmpty);
    EXPECT_EQ(fd_dir_entries(), fds) << "destroy closes the descriptor";
}

// When the setup ioctl fails, init closes the descriptor itself and the slot stays empty.
// close_count of 1 shows that destroy did not close it a second time.
TEST_F(Mdio, FailedSetUpLeavesNoDescriptor)
{
    const int fds = fd_dir_entries();
    node_->faults.ioctl_errno_for[MdioDevice::kSetup] = EIO;
    EXPECT_EQ(create(0, 1), kMdioRequest);
    EXPECT_EQ(g_mdio_interf[0], nullptr);
    EXPECT_EQ(fd_dir_entries(), fds);
    EXPECT_EQ(node_->close_count, 1u) << "closed once by init, not again by destroy";

    // Clears the setup fault so that only the open failure applies to the second create.
    node_->faults = {};
    node_->faults.open_errno = ENOENT;
    EXPECT_EQ(create(0, 1), kMdioOpenFailed);
    EXPECT_EQ(fd_dir_entries(), fds);
}

// Each instance talks to its own bus. Instance 0 (bus 1) reads 0x0DD3 from register 3 of the PHY.
// Instance 1 (bus 2) has no PHY, so it gets the bus's empty_value: 0xFFFF by default, then 0 once
// that value is changed.
TEST_F(Mdio, ReadsAndWritesReachTheBusAndAddress)
{
    ASSERT_EQ(create(0, 1), DC_OK);
    ASSERT_EQ(create(1, 2), DC_OK);
    uint16_t v = 0;
    ASSERT_EQ(dc_mdio_read(0, 5, 3, &v), DC_OK);
    EXPECT_EQ(v, 0x0DD3);
    ASSERT_EQ(dc_mdio_read(1, 5, 3, &v), DC_OK) << "bus 2 has no PHY at 5: a read still succeeds";
    EXPECT_EQ(v, 0xFFFF);
    node_->empty_value[2] = 0;
    ASSERT_EQ(dc_mdio_read(1, 5, 3, &v), DC_OK);
    EXPECT_EQ(v, 0);

    EXPECT_EQ(dc_mdio_write(0, 5, 4, 0x1E1), DC_OK);
    EXPECT_EQ(phy_->peek(0, 4), 0x1E1);
    // Numbers above 255 reach the device as their low byte.
    EXPECT_EQ(dc_mdio_write(0, 0x105, 0x104, 0x0C01), DC_OK);
    EXPECT_EQ(phy_->peek(0, 4), 0x0C01);
    // In the last request, word 0 carries bus 1, and bytes 4 and 5 carry the low bytes of address
    // 0x105 and register 0x104, that is 5 and 4.
    const SocRequest last = node_->requests.back();
    EXPECT_EQ(last.word(0), 1u);
    EXPECT_EQ(last.in[4], 5);
    EXPECT_EQ(last.in[5], 4);

    // A failed read gives the class code kMdioRequest, but a failed write hands the raw -1 back as
    // 0xFFFFFFFF.
    node_->faults.ioctl_errno_for[MdioDevice::kRead] = EIO;
    EXPECT_EQ(dc_mdio_read(0, 5, 3, &v), kMdioRequest);
    node_->faults.ioctl_errno_for[MdioDevice::kWrite] = EIO;
    EXPECT_EQ(dc_mdio_write(0, 5, 4, 1), 0xFFFFFFFFu) << "a write passes the request's -1 back";
}

// Self test passes only if some address answers with neither 0xFFFF nor 0. Bus 3 starts with no
// PHY. Attaching one at address 31 shows the scan reaches the last address.
TEST_F(Mdio, SelfTestAndShowScanAllAddresses)
{
    ASSERT_EQ(create(0, 1), DC_OK);
    ASSERT_EQ(create(1, 3), DC_OK);
    EXPECT_EQ(dc_mdio_self_test(0), DC_OK);
    EXPECT_EQ(dc_mdio_self_test(1), kMdioRequest) << "0xFFFF at every address is no PHY";
    node_->empty_value[3] = 0;
    EXPECT_EQ(dc_mdio_self_test(1), kMdioRequest) << "nor is 0";
    node_->attach(3, 31, std::make_shared<Phy88e1512>());
    EXPECT_EQ(dc_mdio_self_test(1), DC_OK) << "the last of the 32 addresses";

    // Show prints registers 0 to 3 of each answering address. On bus 1 only the PHY at address 5
    // answers, so exactly four lines appear.
    CaptureStdout();
    EXPECT_EQ(dc_mdio_show(0), DC_OK);
    const std::string shown = GetCapturedStdout();
    EXPECT_EQ(shown,
              "phy[0x5], reg[0x0]=0x1140\nphy[0x5], reg[0x1]=0x0000\n"
              "phy[0x5], reg[0x2]=0x0141\nphy[0x5], reg[0x3]=0x0DD3\n");

    // With reads failing, both self test and show return kMdioRequest.
    node_->faults.ioctl_errno_for[MdioDevice::kRead] = EIO;
    EXPECT_EQ(dc_mdio_self_test(0), kMdioRequest);
    EXPECT_EQ(dc_mdio_show(0), kMdioRequest);
}

}  // namespace
