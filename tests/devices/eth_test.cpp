// Ethernet control in the sandbox's own network namespace: veth pairs stand
// in for the board's ports; the driver requests that a veth lacks (private
// commands, link state, counters, self-test, link settings) are served by
// the simulated interface driver; /proc/net/dev is the kernel's or a fixture
// text.
#include <varda/eth.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <varda_sim/board.h>
#include <varda_sim/bootif.h>
#include <varda_sim/netif.h>

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/veth_fixture.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using varda::sim::NetIfModel;
using varda::test::run_program;
using varda::test::VethPair;

// Return codes of the interface calls, compared exactly; codes needed once are written inline.
constexpr dc_errcode kBad = 0x1F00001;
constexpr dc_errcode kNotFound = 0x1F00004;
constexpr dc_errcode kBadPort = 0x1F0000A;
constexpr dc_errcode kRequest = 0x1F00043;
constexpr dc_errcode kPton = 0x1F00044;
constexpr dc_errcode kSetAddr = 0x1F00045;
constexpr dc_errcode kGetAddr = 0x1F00046;
constexpr dc_errcode kSetMtu = 0x1F0004D;

// Reads the whole file; an unopenable path gives an empty string.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Asks the kernel for the interface's flags; if the request fails, the value-initialised request
// leaves 0.
short flags_of(const std::string &ifname)
{
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ioctl(s, SIOCGIFFLAGS, &ifr);
    close(s);
    return ifr.ifr_flags;
}

TEST(Eth, AddressMaskMtuAndMacRoundTrips)
{
    VethPair veth("eth1", "eth1peer");
    ASSERT_TRUE(veth.ok());
    const uint32_t addr = 0xC0A80101;  // 192.168.1.1, host order
    // set_ip takes and get_ip returns the host-order value, so it compares directly.
    ASSERT_EQ(dc_eth_set_ip("eth", 1, addr), DC_OK);
    uint32_t got = 0;
    ASSERT_EQ(dc_eth_get_ip("eth", 1, &got), DC_OK);
    EXPECT_EQ(got, addr);
    // The bare name with DC_ETH_NAME_ONLY reaches the same eth1 that "eth" and 1 name.
    ASSERT_EQ(dc_eth_set_subnetmask("eth1", DC_ETH_NAME_ONLY, 0xFFFF0000), DC_OK) << "the bare name";
    ASSERT_EQ(dc_eth_get_subnetmask("eth", 1, &got), DC_OK);
    EXPECT_EQ(got, 0xFFFF0000u);

    ASSERT_EQ(dc_eth_set_ip_bystring("eth", 1, "10.1.2.3"), DC_OK);
    ASSERT_EQ(dc_eth_set_subnetmask_bystring("eth", 1, "255.255.255.0"), DC_OK);
    ASSERT_EQ(dc_eth_get_ip("eth", 1, &got), DC_OK);
    EXPECT_EQ(got, 0x0A010203u);
    ASSERT_EQ(dc_eth_get_subnetmask("eth", 1, &got), DC_OK);
    EXPECT_EQ(got, 0xFFFFFF00u);
    // A string that is not a four-part dotted address, such as "10.1.2" or "mask", gets the parse
    // code.
    EXPECT_EQ(dc_eth_set_ip_bystring("eth", 1, "10.1.2"), kPton);
    EXPECT_EQ(dc_eth_set_subnetmask_bystring("eth", 1, "mask"), kPton);

    ASSERT_EQ(dc_eth_set_mtu("eth", 1, 1400), DC_OK);
    ASSERT_EQ(dc_eth_get_mtu("eth1", DC_ETH_NAME_ONLY, &got), DC_OK);
    EXPECT_EQ(got, 1400u);
    // Zero is a bad argument; a size the link refuses comes back with the MTU code.
    EXPECT_EQ(dc_eth_set_mtu("eth", 1, 0), kBad);
    EXPECT_EQ(dc_eth_set_mtu("eth", 1, 0x7FFFFFFF), kSetMtu);

    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(dc_eth_set_mac("eth", 1, mac), DC_OK);
    uint8_t back[6] = {};
    ASSERT_EQ(dc_eth_get_mac("eth", 1, back), DC_OK);
    EXPECT_EQ(std::memcmp(back, mac, 6), 0);
    // The first byte's low bit marks a group address, refused as a source address with its own
    // code.
    const uint8_t multicast_src[6] = {0x01, 0, 0, 0, 0, 1};
    EXPECT_EQ(dc_eth_set_mac("eth", 1, multicast_src), 0x1F00047u);

    // Errors: a missing interface, null arguments.
    EXPECT_EQ(dc_eth_set_ip("eth", 9, addr), kSetAddr);
    EXPECT_EQ(dc_eth_set_subnetmask("eth", 9, 0xFF000000), kSetAddr);
    EXPECT_EQ(dc_eth_get_ip("eth", 9, &got), kGetAddr);
    EXPECT_EQ(dc_eth_get_mtu("eth", 9, &got), 0x1F0004Eu);
    // A null name, address or output pointer each give kBad.
    EXPECT_EQ(dc_eth_set_ip(nullptr, 1, addr), kBad);
    EXPECT_EQ(dc_eth_set_mac("eth", 1, nullptr), kBad);
    EXPECT_EQ(dc_eth_get_mtu("eth", 1, nullptr), kBad);
}

TEST(Eth, FlagChangesTakeThePortAndKeepOtherFlags)
{
    VethPair veth("eth2", "eth2peer");
    ASSERT_TRUE(veth.ok());
    // IFF_RUNNING follows the carrier, which the kernel raises on its own
    // time after the pair came up: leave it out of this comparison.
    const short before = flags_of("eth2") & ~IFF_RUNNING;
    // Only 0 and 1 are statuses; 2 is refused and changes nothing.
    EXPECT_EQ(dc_eth_set_updown_status("eth", 2, 2), kBad);
    EXPECT_EQ(flags_of("eth2") & ~IFF_RUNNING, before) << "status 2 touches nothing";

    ASSERT_EQ(dc_eth_set_promisc_mode("eth", 2, 1), DC_OK);
    uint32_t on = 0;
    ASSERT_EQ(dc_eth_get_promisc_mode("eth", 2, &on), DC_OK);
    EXPECT_EQ(on, 1u);
    const short promisc = flags_of("eth2");
    ASSERT_EQ(dc_eth_set_updown_status("eth", 2, 1), DC_OK);
    // The up/down change keeps promiscuous mode: the result is the flags read before, with IFF_UP
    // and the IFF_RUNNING it implies cleared.
    EXPECT_EQ(flags_of("eth2"), static_cast<short>(promisc & ~IFF_UP & ~IFF_RUNNING))
        << "only IFF_UP cleared (and what the kernel derives from it)";
    uint32_t status = 9;
    ASSERT_EQ(dc_eth_get_updown_status("eth", 2, &status), DC_OK);
    // 1 is the status just set, reported while IFF_UP is clear.
    EXPECT_EQ(status, 1u);
    ASSERT_EQ(dc_eth_set_updown_status("eth", 2, 0), DC_OK);
    ASSERT_EQ(dc_eth_get_updown_status("eth2", DC_ETH_NAME_ONLY, &status), DC_OK);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(dc_eth_set_promisc_mode_v2("eth", 2, 0), DC_OK);
    ASSERT_EQ(dc_eth_get_promisc_mode("eth", 2, &on), DC_OK);
    EXPECT_EQ(on, 0u);

    // Flag changes know ports 0 to 7 only; the bare name is refused too.
    const struct {
        const char *name;
        uint32_t number;
        dc_errcode rc;
    } refused[] = {{"eth2", DC_ETH_NAME_ONLY, kBadPort}, {"eth", 8, kBadPort}, {"eth", 7, 0x1F0003D}};
    for (const auto &c : refused) {
        EXPECT_EQ(dc_eth_set_updown_status(c.name, c.number, 0), c.rc) << c.name << c.number;
        EXPECT_EQ(dc_eth_set_promisc_mode_v2(c.name, c.number, 1), c.rc) << c.name << c.number;
    }
    // Only 0 and 1 are modes.
    EXPECT_EQ(dc_eth_set_promisc_mode_v2("eth", 2, 2), kBad);
    EXPECT_EQ(dc_eth_set_promisc_mode(nullptr, 2, 1), kBad);
    // The getter takes port 7 as well and fails the same way on the missing interface.
    EXPECT_EQ(dc_eth_get_updown_status("eth", 7, &status), 0x1F0003Du);
}

// The address must stay on the interface's list after the call returns.
TEST(Eth, MulticastAddressJoinsTheInterfaceList)
{
    VethPair veth("eth3", "eth3peer");
    ASSERT_TRUE(veth.ok());
    // 01:00:5e is the IPv4 multicast MAC prefix.
    const uint8_t mc[6] = {0x01, 0x00, 0x5e, 0x11, 0x22, 0x33};
    ASSERT_EQ(dc_eth_set_mc_mac("eth", 3, mc), DC_OK);
    // dev_mcast lists addresses as lower-case hex without separators.
    const std::string after = read_file("/proc/net/dev_mcast");
    EXPECT_THAT(after, HasSubstr("01005e112233")) << after;
    // Deleting the address by hand succeeds and the entry is then gone, so the entry seen was the
    // one the call added.
    ASSERT_TRUE(run_program({"ip", "maddr", "del", "01:00:5e:11:22:33", "dev", "eth3"}));
    EXPECT_THAT(read_file("/proc/net/dev_mcast"), Not(HasSubstr("01005e112233")));

    EXPECT_EQ(dc_eth_set_mc_mac("eth", 3, nullptr), kBad);
    EXPECT_EQ(dc_eth_set_mc_mac(nullptr, 3, mc), kBad);
    EXPECT_EQ(dc_eth_set_mc_mac("eth", 9, mc), kSetAddr) << "no such interface";
}

class EthDriver : public testing::Test {
protected:
    // The veth member is built before SetUp; the simulated driver then answers eth4's driver
    // requests until TearDown stops serving it, before the pair itself is torn down.
    void SetUp() override { model_ = &varda::sim::serve_netif("eth4"); }
    void TearDown() override { varda::sim::unserve_netif("eth4"); }
    VethPair veth_{"eth4", "eth4peer"};
    // Points into the simulation; tests set its link and failure fields and read its record of
    // calls.
    NetIfModel *model_ = nullptr;
};

TEST_F(EthDriver, PrivateCommands)
{
    // Duplex 0 and speed 1 go through the model and read back unchanged by the bare name.
    ASSERT_EQ(dc_eth_set_duplex_speed("eth", 4, 0, 1), DC_OK);
    uint32_t duplex = 9, speed = 9, count = 0;
    ASSERT_EQ(dc_eth_get_duplex_speed("eth4", DC_ETH_NAME_ONLY, &duplex, &speed), DC_OK);
    EXPECT_EQ(duplex, 0u);
    EXPECT_EQ(speed, 1u);
    ASSERT_EQ(dc_eth_clr_stats("eth", 4), DC_OK);
    ASSERT_EQ(dc_eth_reinit_port("eth", 4), DC_OK);
    ASSERT_EQ(dc_eth_get_res_flwtbl_count("eth", 4, &count), DC_OK);
    // 16 is what the model reports.
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(model_->clears, 1u);
    EXPECT_EQ(model_->reinits, 1u);

    std::array<uint8_t, 88> entry{};
    for (std::size_t i = 0; i < entry.size(); ++i)
        entry[i] = static_cast<uint8_t>(i + 1);
    // Flow entries are 88 bytes; a shorter length is refused and the model gets no entry 3.
    EXPECT_EQ(dc_eth_set_flwtbl("eth", 4, 3, entry.data(), 87), kBad);
    EXPECT_EQ(model_->flows.count(3), 0u);
    ASSERT_EQ(dc_eth_set_flwtbl("eth", 4, 3, entry.data(), 88), DC_OK);
    // The model keeps the first 40 bytes of the entry.
    EXPECT_EQ(std::memcmp(model_->flows.at(3).data(), entry.data(), 40), 0) << "the first 40 bytes";
    std::array<uint8_t, 88> back{};
    back.fill(0xEE);
    EXPECT_EQ(dc_eth_get_flwtbl("eth", 4, 3, back.data(), 87), kBad);
    ASSERT_EQ(dc_eth_get_flwtbl("eth", 4, 3, back.data(), 88), DC_OK);
    EXPECT_EQ(std::memcmp(back.data(), entry.data(), 40), 0);
    // The read copies only those 40 bytes; the 0xEE fill beyond them stays.
    EXPECT_EQ(back[40], 0xEE) << "nothing past the entry";
    // Entry 4 was never set; the driver's refusal comes back as kRequest.
    EXPECT_EQ(dc_eth_get_flwtbl("eth", 4, 4, back.data(), 88), kRequest);
    EXPECT_EQ(dc_eth_get_res_flwtbl_count("eth", 4, nullptr), kBad);

    // The link state is whatever the model's link field holds at the time of the call; both
    // versions read it.
    model_->link = 1;
    uint32_t state = 9;
    ASSERT_EQ(dc_eth_get_linkup("eth", 4, &state), DC_OK);
    EXPECT_EQ(state, 1u);
    model_->link = 0;
    ASSERT_EQ(dc_eth_get_linkup_v2("eth", 4, &state), DC_OK);
    EXPECT_EQ(state, 0u);

    // From here every driver request fails with EIO, and each call reports it as kRequest.
    model_->fail_errno = EIO;
    EXPECT_EQ(dc_eth_set_duplex_speed("eth", 4, 1, 1), kRequest);
    EXPECT_EQ(dc_eth_get_duplex_speed("eth", 4, &duplex, &speed), kRequest);
    EXPECT_EQ(dc_eth_clr_stats("eth", 4), kRequest);
    EXPECT_EQ(dc_eth_reinit_port("eth", 4), kRequest);
    EXPECT_EQ(dc_eth_get_linkup("eth", 4, &state), kRequest);
    EXPECT_EQ(dc_eth_set_flwtbl("eth", 4, 3, entry.data(), 88), kRequest);
    EXPECT_EQ(dc_eth_get_res_flwtbl_count("eth", 4, &count), kRequest);
}

TEST_F(EthDriver, AutonegotiationThroughEthtool)
{
    // After the port: PHY address 5, duplex 7, speed 100, enable 1.
    ASSERT_EQ(dc_eth_set_autoneg("eth", 4, 5, 7, 100, 1), DC_OK);
    EXPECT_EQ(model_->phy_address, 5);
    EXPECT_EQ(model_->link_duplex, 1) << "any non-zero duplex is full";
    EXPECT_EQ(model_->link_speed, 100);
    // With autonegotiation on, the bits of 0x6A are set in both advertised masks.
    EXPECT_EQ(model_->advertising & 0x6A, 0x6Au);
    EXPECT_EQ(model_->lp_advertising & 0x6A, 0x6Au);
    uint32_t duplex = 0, speed = 0, enable = 0;
    ASSERT_EQ(dc_eth_get_autoneg("eth", 4, 5, &duplex, &speed, &enable), DC_OK);
    EXPECT_EQ(duplex, 1u);
    EXPECT_EQ(speed, 100u);
    EXPECT_EQ(enable, 1u);
    // Speed 0x10000 + 10 keeps 10; with enable 0 nothing is advertised.
    ASSERT_EQ(dc_eth_set_autoneg("eth", 4, 5, 0, 0x10000 + 10, 0), DC_OK);
    EXPECT_EQ(model_->link_speed, 10) << "the low 16 bits";
    EXPECT_EQ(model_->advertising, 0u);
    // A null output pointer is refused.
    EXPECT_EQ(dc_eth_get_autoneg("eth", 4, 5, &duplex, nullptr, &enable), kBad);
    model_->fail_errno = EIO;
    EXPECT_EQ(dc_eth_get_autoneg("eth", 4, 5, &duplex, &speed, &enable), kRequest);
    EXPECT_EQ(dc_eth_set_autoneg("eth", 4, 5, 0, 10, 0), kRequest);
}

TEST_F(EthDriver, CountersNeverWrittenPastTheirRoom)
{
    // A null buffer is not an error here: the call returns the count, 43, instead of a code.
    EXPECT_EQ(dc_eth_get_stats(nullptr, 0, nullptr, 0), 43u) << "null buffer: the number of counters";
    std::array<uint64_t, 48> out{};
    // Room for 42 is refused, and so is a null name with room for 43.
    EXPECT_EQ(dc_eth_get_stats("eth", 4, out.data(), 42), kBad);
    EXPECT_EQ(dc_eth_get_stats(nullptr, 4, out.data(), 43), kBad);

    const struct {
        std::size_t driver_count;
    } cases[] = {{43}, {10}, {60}};
    for (const auto &c : cases) {
        model_->counters.assign(c.driver_count, 0);
        for (std::size_t i = 0; i < c.driver_count; ++i)
            model_->counters[i] = 1000 + i;
        // 0xCAFE marks slots the call must not write.
        out.fill(0xCAFE);
        ASSERT_EQ(dc_eth_get_stats("eth", 4, out.data(), 43), DC_OK) << c.driver_count;
        for (std::size_t i = 0; i < 43; ++i)
            EXPECT_EQ(out[i], i < c.driver_count ? 1000 + i : 0u) << c.driver_count << " counter " << i;
        for (std::size_t i = 43; i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xCAFEu) << c.driver_count << ": written past 43 at " << i;
    }
    model_->fail_errno = EIO;
    EXPECT_EQ(dc_eth_get_stats("eth", 4, out.data(), 43), kRequest);
}

// One ethtool request for `ifname`; false where it fails (qemu-user does
// not pass ethtool requests to the kernel).
bool ethtool_request(const std::string &ifname, void *request)
{
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
    // The kernel reads the command from this buffer and writes its answer back into it.
    ifr.ifr_data = static_cast<char *>(request);
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    // If the socket failed, the request on -1 fails as well and the result is false.
    const bool served = ioctl(s, SIOCETHTOOL, &ifr) == 0;
    close(s);
    return served;
}

bool ethtool_reaches_kernel(const std::string &ifname)
{
    // Driver information is enough to see whether requests reach the kernel.
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    return ethtool_request(ifname, &info);
}

// The driver's counters as the kernel itself gives them for `ifname`,
// asked for with the driver's own count.
std::vector<uint64_t> kernel_counters(const std::string &ifname)
{
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    EXPECT_TRUE(ethtool_request(ifname, &info));
    // ethtool_stats is an 8-byte header, cmd and n_stats, followed by the counters, so one extra
    // uint64_t holds the header and the counters start at index 1.
    std::vector<uint64_t> buf(1 + info.n_stats, 0);
    auto *stats = reinterpret_cast<ethtool_stats *>(buf.data());
    stats->cmd = ETHTOOL_GSTATS;
    stats->n_stats = info.n_stats;
    EXPECT_TRUE(ethtool_request(ifname, stats));
    // The kernel writes the count it filled back into n_stats.
    EXPECT_EQ(stats->n_stats, info.n_stats);
    return std::vector<uint64_t>(buf.begin() + 1, buf.end());
}

// A veth of the sandbox's own network namespace: the kernel answers, and a
// request for another count than the driver's gets no counters at all.
TEST(Eth, CountersOfAVethComeFromTheKernel)
{
    VethPair veth("eth5", "eth5peer");
    ASSERT_TRUE(veth.ok());
    // Skips only under an emulator wrapper; natively a refused request fails the test in
    // kernel_counters instead.
    if (std::getenv("EXEC_WRAPPER") != nullptr && !ethtool_reaches_kernel("eth5"))
        GTEST_SKIP() << "the emulator passes no ethtool request to the kernel";
    const std::vector<uint64_t> want = kernel_counters("eth5");
    ASSERT_FALSE(want.empty()) << "the veth driver has counters";
    ASSERT_NE(want[0], 0u) << "a veth's first counter is its peer's interface index";
    std::array<uint64_t, 48> out{};
    out.fill(0xCAFE);
    ASSERT_EQ(dc_eth_get_stats("eth", 5, out.data(), 43), DC_OK);
    for (std::size_t i = 0; i < 43; ++i)
        EXPECT_EQ(out[i], i < want.size() ? want[i] : 0u) << "counter " << i;
    for (std::size_t i = 43; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xCAFEu) << "written past 43 at " << i;
    // No eth6 exists; the driver request fails and is reported as kRequest.
    EXPECT_EQ(dc_eth_get_stats("eth", 6, out.data(), 43), kRequest) << "no such interface";
}

TEST_F(EthDriver, LoopbackTest)
{
    // The model's self-test yields three results.
    model_->tests = {0x55, 0x66, 0x77};
    uint64_t result = 0;
    ASSERT_EQ(dc_eth_loopback_test("eth", 4, &result), DC_OK);
    EXPECT_EQ(result, 0x55u) << "the first result, with room for every result the driver has";
    model_->fail_errno = EIO;
    CaptureStdout();
    EXPECT_EQ(dc_eth_loopback_test("eth", 4, &result), kRequest);
    // The failure also prints the port name and the code in lower-case hex, here kRequest's.
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("eth4 loopback test error, ret=0x1f00043\n"));
}

// eth10 made first, so its line comes before eth1's.
TEST(Eth, ProcNetDevMatchesTheWholeName)
{
    // The line "eth10:" starts with "eth1", so only a match on the whole name keeps eth1 from
    // reading eth10's counters.
    VethPair ten("eth10", "eth10peer");
    VethPair one("eth1", "eth1peer");
    ASSERT_TRUE(ten.ok() && one.ok());
    ASSERT_TRUE(run_program({"ip", "link", "set", "eth10", "mtu", "1000"}));
    // Traffic on eth10 only: its counters move, eth1's stay 0.
    {
        // The peer lives only in this block; frames sent from eth10peer arrive as received on
        // eth10.
        varda::test::FramePeer peer("eth10peer", varda::test::FramePeer::Mode::kDrop, 0x88B5);
        varda::test::Frame f(60, 0xFF);
        f[12] = 0x88;
        f[13] = 0xB5;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(peer.send(f));
    }
    dc_eth_statistics st{};
    ASSERT_EQ(dc_eth_get_statistics("eth", 10, &st), DC_OK);
    EXPECT_GE(st.rx_packets, 3u);
    ASSERT_EQ(dc_eth_get_statistics("eth", 1, &st), DC_OK);
    EXPECT_EQ(st.rx_packets, 0u) << "eth1 must not take eth10's line";
    // No line for eth5 gives kNotFound.
    EXPECT_EQ(dc_eth_get_statistics("eth", 5, &st), kNotFound);
    // The peer's own line is found by its bare name.
    EXPECT_EQ(dc_eth_get_statistics("eth1peer", DC_ETH_NAME_ONLY, &st), DC_OK);
    EXPECT_EQ(dc_eth_get_statistics("eth", 1, nullptr), kBad);
}

TEST(Eth, ProcNetDevForms)
{
    struct Case {
        const char *what;
        std::string text;
        dc_errcode rc;
        dc_eth_statistics want;
    };
    // Header with compressed columns on both sides: 16 numbers a line.
    const std::string head17 =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
        "carrier compressed\n";
    // Header without compressed columns: 15 numbers a line.
    const std::string head16 =
        "Inter-|   Receive                                   |  Transmit\n"
        " face |bytes    packets errs drop fifo frame multicast|bytes    packets errs drop fifo colls carrier\n";
    dc_eth_statistics full{};
    full.rx_bytes = 1;
    full.rx_packets = 2;
    full.rx_errs = 3;
    full.rx_drop = 4;
    full.rx_fifo = 5;
    full.rx_frame = 6;
    full.rx_compressed = 7;
    full.rx_multicast = 8;
    full.tx_bytes = 9;
    full.tx_packets = 10;
    full.tx_errs = 11;
    full.tx_drop = 12;
    full.tx_fifo = 13;
    full.tx_colls = 14;
    full.tx_carrier = 15;
    // old is full without tx_compressed, which stays 0.
    dc_eth_statistics old = full;
    full.tx_compressed = 16;
    // In the 16-column form the 15 numbers fill the same first 15 fields in order, so
    // rx_compressed takes 7 and tx_compressed stays 0; the malformed "eth1: 1 2 x" is passed over
    // for the later eth1 line; with only eth10 listed, eth1 is not found.
    const Case cases[] = {
        {"17-column form", head17 + "  eth10: 99 99 0 0 0 0 0 0 99 99 0 0 0 0 0 0\n   eth1: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n",
         DC_OK, full},
        {"16-column form", head16 + "   eth1: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n", DC_OK, old},
        {"a malformed line is skipped", head17 + "   eth1: 1 2 x\n   eth1: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n",
         DC_OK, full},
        {"missing", head17 + "  eth10: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n", kNotFound, {}},
    };
    // Replaces /proc/net/dev for the calls below with the node's text.
    auto &node = varda::sim::Board::instance().emplace<varda::sim::TextNode>("/proc/net/dev");
    for (const Case &c : cases) {
        node.set_text(c.text);
        dc_eth_statistics st{};
        // Filled with 0xAB so a refusal that writes anything shows up against the copy.
        std::memset(&st, 0xAB, sizeof st);
        const dc_eth_statistics untouched = st;
        ASSERT_EQ(dc_eth_get_statistics("eth", 1, &st), c.rc) << c.what;
        if (c.rc == DC_OK)
            EXPECT_EQ(std::memcmp(&st, &c.want, sizeof st), 0) << c.what;
        else
            EXPECT_EQ(std::memcmp(&st, &untouched, sizeof st), 0) << c.what;
    }
    // Removes the fixture file so later tests read the kernel's.
    varda::sim::Board::instance().clear();
}

}  // namespace
