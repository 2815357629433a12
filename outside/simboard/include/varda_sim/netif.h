// The driver side of the board's network interfaces that a veth lacks: the
// private requests 0x89F9 (commands in a record that ifr_data points at)
// and 0x89FA (link state), and the ethtool requests for driver info,
// counters, self-test and link settings.  The interposer hands these
// requests on sockets to the model of the interface that the request names;
// every other request, and every other interface, goes to the kernel.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace varda::sim {

class NetIfModel {
public:
    // Test side; the model's lock is taken by the requests, so set these
    // before the library runs or through `locked`.
    uint32_t duplex = 1;
    uint32_t speed = 2;
    uint32_t free_flows = 16;
    std::map<uint32_t, std::array<uint8_t, 40>> flows;
    uint16_t link = 1;
    std::vector<uint64_t> counters;  // the driver's counters, any number
    std::vector<uint64_t> tests{0};  // self-test results
    int fail_errno = 0;              // every served request fails with it
    // ethtool link settings as the last SSET left them.
    uint16_t link_speed = 1000;
    uint8_t link_duplex = 1;
    uint8_t autoneg = 1;
    uint8_t phy_address = 0;
    uint32_t advertising = 0;
    uint32_t lp_advertising = 0;
    // Commands of 0x89F9 seen, in order; and resets by command 9, clears
    // by command 2.
    std::vector<uint32_t> private_cmds;
    unsigned reinits = 0;
    unsigned clears = 0;
    // Codes of the diagnostics request 0x89F6 served, in order.
    std::vector<uint16_t> dfx_codes;

    std::mutex mu;
    // 0 or -errno; 1 when the request is not one the model serves.
    int serve(unsigned long request, void *ifreq_arg);
};

// Serves the requests for interface `ifname` (the whole name) until
// unserved; the reference stays valid until then.
NetIfModel &serve_netif(const std::string &ifname);
void unserve_netif(const std::string &ifname);

}  // namespace varda::sim
