// Driver requests of the board's network interfaces; see varda_sim/netif.h.
#include <varda_sim/netif.h>

#include "../src/bridge.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <memory>

extern "C" {
// Number of interfaces in the table; it is changed only under the table lock, with release
// ordering, when an interface is added or removed.
VSIM_HIDDEN int vsim_netif_count;
}

namespace varda::sim {

namespace {

// Private request numbers that vsim_netif_ioctl accepts besides SIOCETHTOOL.
constexpr unsigned long kPrivate = 0x89F9;
constexpr unsigned long kLinkUp = 0x89FA;
constexpr unsigned long kDfx = 0x89F6;

// Function-local statics, so the mutex and the table exist on first use whatever the order of
// static initialisation.
std::mutex &table_mu()
{
    static std::mutex mu;
    return mu;
}

std::map<std::string, std::unique_ptr<NetIfModel>> &table()
{
    static std::map<std::string, std::unique_ptr<NetIfModel>> t;
    return t;
}

// rec[0] selects the operation, and every command, unknown ones included, is logged in
// private_cmds first. Command 6 creates or overwrites the 40-byte flow rec[1] from rec + 2, and
// command 7 copies it back or fails with -ENOENT.
int private_cmd(NetIfModel &m, uint32_t *rec)
{
    m.private_cmds.push_back(rec[0]);
    switch (rec[0]) {
    case 0: m.duplex = rec[1]; m.speed = rec[2]; return 0;
    case 1: rec[1] = m.duplex; rec[2] = m.speed; return 0;
    case 2: ++m.clears; return 0;
    case 5: rec[1] = m.free_flows; return 0;
    case 6: std::memcpy(m.flows[rec[1]].data(), rec + 2, 40); return 0;
    case 7: {
        const auto it = m.flows.find(rec[1]);
        if (it == m.flows.end())
            return -ENOENT;
        std::memcpy(rec + 2, it->second.data(), 40);
        return 0;
    }
    case 9: ++m.reinits; return 0;
    default: return -EINVAL;
    }
}

// The first 4 bytes of every ethtool structure hold the command. A return of 1 means the command
// is not modelled and the request goes on unserved.
int ethtool(NetIfModel &m, void *data)
{
    uint32_t cmd = 0;
    std::memcpy(&cmd, data, 4);
    switch (cmd) {
    case ETHTOOL_GDRVINFO: {
        auto *info = static_cast<ethtool_drvinfo *>(data);
        std::strncpy(info->driver, "vardasim", sizeof info->driver - 1);
        info->n_stats = static_cast<uint32_t>(m.counters.size());
        info->testinfo_len = static_cast<uint32_t>(m.tests.size());
        return 0;
    }
    case ETHTOOL_GSTATS: {
        // As the kernel does: as many counters as the driver has, whatever
        // room the caller said it has.
        auto *st = static_cast<ethtool_stats *>(data);
        st->n_stats = static_cast<uint32_t>(m.counters.size());
        std::memcpy(st->data, m.counters.data(), m.counters.size() * 8);
        return 0;
    }
    case ETHTOOL_TEST: {
        auto *t = static_cast<ethtool_test *>(data);
        // The test results are returned as 8-byte values, and their number is written to len.
        t->len = static_cast<uint32_t>(m.tests.size());
        std::memcpy(t->data, m.tests.data(), m.tests.size() * 8);
        return 0;
    }
    // Only these fields are filled; the rest of the caller's structure is left as it was.
    case ETHTOOL_GSET: {
        auto *c = static_cast<ethtool_cmd *>(data);
        c->speed = m.link_speed;
        c->duplex = m.link_duplex;
        c->autoneg = m.autoneg;
        c->advertising = m.advertising;
        c->lp_advertising = m.lp_advertising;
        return 0;
    }
    // phy_address is stored here even though GSET never returns it.
    case ETHTOOL_SSET: {
        const auto *c = static_cast<const ethtool_cmd *>(data);
        m.link_speed = c->speed;
        m.link_duplex = c->duplex;
        m.autoneg = c->autoneg;
        m.phy_address = c->phy_address;
        m.advertising = c->advertising;
        m.lp_advertising = c->lp_advertising;
        return 0;
    }
    default: return 1;
    }
}

}  // namespace

// For SIOCETHTOOL the command is checked before fail_errno, so commands that are not modelled pass
// on even while a failure is injected; every other request fails first. The result is 1 to pass
// the request on, a negative errno, or 0.
int NetIfModel::serve(unsigned long request, void *arg)
{
    auto *ifr = static_cast<ifreq *>(arg);
    std::lock_guard lock(mu);
    if (request == SIOCETHTOOL) {
        if (ifr->ifr_data == nullptr)
            return -EFAULT;
        uint32_t cmd = 0;
        std::memcpy(&cmd, ifr->ifr_data, 4);
        if (cmd != ETHTOOL_GDRVINFO && cmd != ETHTOOL_GSTATS && cmd != ETHTOOL_TEST && cmd != ETHTOOL_GSET &&
            cmd != ETHTOOL_SSET)
            return 1;
        if (fail_errno != 0)
            return -fail_errno;
        return ethtool(*this, ifr->ifr_data);
    }
    if (fail_errno != 0)
        return -fail_errno;
    if (request == kDfx) {
        // The driver prints its diagnostics itself: keep only the code.
        uint16_t code = 0;
        std::memcpy(&code, &ifr->ifr_ifru, sizeof code);
        dfx_codes.push_back(code);
        return 0;
    }
    if (request == kLinkUp) {
        // A pointer in the data area gets the state as a u32; a zeroed data
        // area receives it as 16 bits.
        uint32_t *out = nullptr;
        // The pointer is copied out with memcpy because ifr_ifru is a union and the pointer may
        // not be aligned there.
        std::memcpy(&out, &ifr->ifr_data, sizeof out);
        if (out != nullptr) {
            *out = link;
            return 0;
        }
        std::memcpy(&ifr->ifr_ifru, &link, sizeof link);
        return 0;
    }
    // Private commands need a record of u32 words in the data area.
    if (ifr->ifr_data == nullptr)
        return -EFAULT;
    return private_cmd(*this, reinterpret_cast<uint32_t *>(ifr->ifr_data));
}

// The first call for a name creates its model and raises the count; later calls return the same
// model.
NetIfModel &serve_netif(const std::string &ifname)
{
    std::lock_guard lock(table_mu());
    auto &slot = table()[ifname];
    if (slot == nullptr) {
        slot = std::make_unique<NetIfModel>();
        __atomic_add_fetch(&vsim_netif_count, 1, __ATOMIC_RELEASE);
    }
    return *slot;
}

// The count drops only when an entry was really erased, so it stays equal to the table size.
void unserve_netif(const std::string &ifname)
{
    std::lock_guard lock(table_mu());
    if (table().erase(ifname) != 0)
        __atomic_sub_fetch(&vsim_netif_count, 1, __ATOMIC_RELEASE);
}

}  // namespace varda::sim

// Returns 0 to leave the request unhandled (other requests, a null argument or an unknown
// interface), and 1 when the model served it, with the result in *res.
extern "C" int vsim_netif_ioctl(int, unsigned long request, void *arg, int *res)
{
    using namespace varda::sim;
    // Only the low 32 bits are compared, so a request value carrying extra high bits still
    // matches.
    request &= 0xFFFFFFFFul;
    if ((request != kPrivate && request != kLinkUp && request != kDfx && request != SIOCETHTOOL) || arg == nullptr)
        return 0;
    const auto *ifr = static_cast<const ifreq *>(arg);
    // strnlen bounds the copy, because a name that fills ifr_name has no terminator.
    std::string name(ifr->ifr_name, strnlen(ifr->ifr_name, sizeof ifr->ifr_name));
    NetIfModel *m = nullptr;
    {
        std::lock_guard lock(table_mu());
        const auto it = table().find(name);
        if (it == table().end())
            return 0;
        m = it->second.get();
    }
    const int r = m->serve(request, arg);
    if (r == 1)
        return 0;
    // A failure looks like a failing system call: errno is set and the result is -1.
    if (r < 0) {
        errno = -r;
        *res = -1;
    } else {
        *res = r;
    }
    return 1;
}
