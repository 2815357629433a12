// Ethernet control over the kernel's interface requests.  Every operation
// opens a socket of its own for its request and closes it again.
#include <varda/eth.h>
#include <varda/log.h>
#include <varda/os.h>

#include <brakset.h>

#include <varda/sem.h>

#include <arpa/inet.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../platform/raii.h"

namespace {

// The class number behind every code and log id below. Each of these codes uses driver 0.
constexpr uint32_t kEthClass = 0x1F;
constexpr dc_log_id kEthError = 0x1F00001;
constexpr dc_errcode kBadParam = DC_ERRCODE(kEthClass, 0, DC_REASON_BAD_PARAM);
constexpr dc_errcode kNoSocket = DC_ERRCODE(kEthClass, 0, 0x3C);
constexpr dc_errcode kRequestFailed = DC_ERRCODE(kEthClass, 0, 0x43);
constexpr dc_errcode kGetAddrFailed = DC_ERRCODE(kEthClass, 0, 0x46);
constexpr dc_errcode kGetMaskFailed = DC_ERRCODE(kEthClass, 0, 0x48);
constexpr dc_errcode kGetMacFailed = DC_ERRCODE(kEthClass, 0, 0x48);
constexpr dc_log_id kEthInfo = 0x1F00003;
constexpr dc_errcode kNotFound = DC_ERRCODE(kEthClass, 0, 0x04);
constexpr dc_errcode kOpenFailed = DC_ERRCODE(kEthClass, 0, 0x07);
constexpr dc_errcode kBadPort = DC_ERRCODE(kEthClass, 0, 0x0A);
constexpr dc_errcode kSemDown = DC_ERRCODE(kEthClass, 0, 0x29);
constexpr dc_errcode kGetFlags = DC_ERRCODE(kEthClass, 0, 0x3D);
constexpr dc_errcode kSetFlags = DC_ERRCODE(kEthClass, 0, 0x3E);
constexpr dc_errcode kPton = DC_ERRCODE(kEthClass, 0, 0x44);
constexpr dc_errcode kSetAddr = DC_ERRCODE(kEthClass, 0, 0x45);
constexpr dc_errcode kSetMask = DC_ERRCODE(kEthClass, 0, 0x47);
constexpr dc_errcode kSetMac = DC_ERRCODE(kEthClass, 0, 0x47);
constexpr dc_errcode kGetPromisc = DC_ERRCODE(kEthClass, 0, 0x4B);
constexpr dc_errcode kSetMtu = DC_ERRCODE(kEthClass, 0, 0x4D);
constexpr dc_errcode kGetMtu = DC_ERRCODE(kEthClass, 0, 0x4E);
constexpr dc_errcode kMulticast = DC_ERRCODE(kEthClass, 0, 0x4F);
// The interface numbers that change_flags accepts, and the size of the port_sem table.
constexpr uint32_t kPortCount = 8;
// One share id for all eight port semaphores.
constexpr uint32_t kPortShareId = 0x1F00001;

// The 32-bit target's request is 32 bytes; the host's is what its kernel
// takes, so the size always comes from the type.
#if defined(__arm__)
static_assert(sizeof(ifreq) == 32);
#endif
// The size is checked because the record's address goes straight to the kernel through ifr_data.
static_assert(sizeof(ethtool_cmd) == 44);

// A zeroed request for the interface name + number.
ifreq request_for(const char *name, uint32_t number)
{
    // Zeroed first, so the name stays NUL-terminated after a truncated format and the unused union
    // fields start at zero.
    ifreq ifr{};
    // Example: "eth" with number 1 gives "eth1", while DC_ETH_NAME_ONLY keeps the name as given.
    // The third argument caps the output one byte below the field's size.
    const int rc = number == DC_ETH_NAME_ONLY
                       ? snprintf_s(ifr.ifr_name, sizeof ifr.ifr_name, sizeof ifr.ifr_name - 1, "%s", name)
                       : snprintf_s(ifr.ifr_name, sizeof ifr.ifr_name, sizeof ifr.ifr_name - 1, "%s%u", name, number);
    // A failed format is only logged. The request is still returned, and the ioctl that follows
    // decides what happens.
    if (rc < 0)
        dc_log_msg(DC_LOG_INFO, "snprintf_s failed!rc = 0x%x\n", static_cast<unsigned>(rc));
    return ifr;
}

// One request whose failure is logged under the request's name.
dc_errcode named_request(uint32_t request, const char *request_name, dc_errcode failure, ifreq &ifr)
{
    // dc_eth_ioctl has already logged the raw failure. This adds the interface name and returns
    // the caller's own code.
    if (const dc_errcode rc = dc_eth_ioctl(request, &ifr); rc != DC_OK) {
        dc_log_msg(kEthError, "%s %s error!rt=0x%x\n", ifr.ifr_name, request_name, rc);
        return failure;
    }
    return DC_OK;
}

// One query whose answer is an IPv4 address in the request.
dc_errcode get_inet(const char *name, uint32_t number, uint32_t request, const char *request_name,
                    dc_errcode failure, uint32_t *out)
{
    if (name == nullptr || out == nullptr)
        return kBadParam;
    ifreq ifr = request_for(name, number);
    if (const dc_errcode rc = named_request(request, request_name, failure, ifr); rc != DC_OK)
        return rc;
    sockaddr_in sin{};
    // Copied rather than cast, because the kernel puts a sockaddr_in into the generic sockaddr
    // field.
    std::memcpy(&sin, &ifr.ifr_addr, sizeof sin);
    *out = ntohl(sin.sin_addr.s_addr);
    return DC_OK;
}

std::string mac_text(const uint8_t mac[6])
{
    // Twelve hex digits plus the terminator, for the six bytes of a MAC.
    char text[13];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// One setting of an IPv4 address or mask; `value` in network byte order.
dc_errcode set_inet(ifreq &ifr, uint32_t request, uint32_t value)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = value;
    std::memcpy(&ifr.ifr_addr, &sin, sizeof sin);
    return dc_eth_ioctl(request, &ifr);
}

// `shown` only goes into the log lines. dc_eth_set_ip passes the host-order value, and the string
// forms pass the network-order one.
dc_errcode set_ip_net(const char *name, uint32_t number, uint32_t net_addr, uint32_t shown)
{
    ifreq ifr = request_for(name, number);
    if (const dc_errcode rc = set_inet(ifr, SIOCSIFADDR, net_addr); rc != DC_OK) {
        dc_log_msg(kEthError, "%s SIOCSIFADDR error!ip=0x%08x,rt=0x%x\n", ifr.ifr_name, shown, rc);
        return kSetAddr;
    }
    dc_log_msg(kEthInfo, "%s SIOCSIFADDR ok!ip=0x%08x\n", ifr.ifr_name, shown);
    return DC_OK;
}

dc_errcode set_mask_net(const char *name, uint32_t number, uint32_t net_mask, uint32_t shown, dc_errcode failure)
{
    ifreq ifr = request_for(name, number);
    if (const dc_errcode rc = set_inet(ifr, SIOCSIFNETMASK, net_mask); rc != DC_OK) {
        dc_log_msg(kEthError, "%s SIOCSIFNETMASK error!mask=0x%08x,rt=0x%x\n", ifr.ifr_name, shown, rc);
        return failure;
    }
    dc_log_msg(kEthInfo, "%s set mask ok!mask=0x%08x\n", ifr.ifr_name, shown);
    return DC_OK;
}

// The port locks, one per interface number, made on first use and kept.
dc_sem_id port_sem(uint32_t number)
{
    // The mutex guards only the lazy creation inside this process. The semaphores it makes are the
    // cross-process part.
    static std::mutex mu;
    static dc_sem_id sems[kPortCount] = {};
    std::lock_guard lock(mu);
    // A failed creation leaves the entry null, so the next call tries again, and a semaphore once
    // made is never deleted. number must be below kPortCount, which change_flags checks first.
    if (sems[number] == nullptr)
        sems[number] = dc_sem_create(DC_SEM_CROSS_PROCESS, 1, kPortShareId);
    return sems[number];
}

// Sets (v > 0) or clears (v < 0) flag bits under the port's lock, from
// reading the flags to writing them back.
dc_errcode change_flags(const char *name, uint32_t number, int v)
{
    if (number >= kPortCount) {
        dc_log_msg(kEthError, "param error, eth_no %d!\n", static_cast<int>(number));
        dc_log_msg(kEthError, "get netifattr error!eth_name=%s, eth_no=%x.\n", name, number);
        return kBadPort;
    }
    const dc_sem_id sem = port_sem(number);
    if (sem == nullptr) {
        dc_log_msg(kEthError, "%d create sem error!\n", static_cast<int>(number));
        dc_log_msg(kEthError, "get netifattr error!eth_name=%s, eth_no=%x.\n", name, number);
        return kBadPort;
    }
    // Opened before the lock. Fd closes it on every return, including the early ones.
    const varda::Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.ok())
        return kNoSocket;
    ifreq ifr{};
    // Unlike request_for, this always appends the number to the name.
    if (snprintf_s(ifr.ifr_name, sizeof ifr.ifr_name, sizeof ifr.ifr_name - 1, "%s%u", name, number) < 0)
        std::printf("snprintf_s fail!!\n");
    // Held from reading the flags to writing them back, so a change that another process makes to
    // the same port cannot fall between the two ioctls.
    if (const dc_errcode rc = dc_sem_down(sem); rc != DC_OK) {
        dc_log_msg(kEthError, "process sem down err!rt=%x", rc);
        return kSemDown;
    }
    dc_errcode result = DC_OK;
    if (const int rc = dc_ioctl3(sock.get(), SIOCGIFFLAGS, &ifr); rc != 0) {
        dc_log_msg(kEthError, "SIOCGIFFLAGS error!rt=0x%x,err=%d\n", static_cast<unsigned>(rc), errno);
        result = kGetFlags;
    } else {
        const auto old_flags = static_cast<uint16_t>(ifr.ifr_flags);
        // Clearing relies on two's complement, where v - 1 equals ~(-v). Example with IFF_PROMISC
        // 0x100: v = -0x100 and v - 1 = -0x101 = ~0x100, so the AND drops only that bit, while
        // setting ORs 0x100 in. Example with IFF_UP 1: v - 1 = -2, which clears bit 0.
        ifr.ifr_flags = static_cast<short>(v > 0 ? (old_flags | v) : (old_flags & (v - 1)));
        if (const int set_rc = dc_ioctl3(sock.get(), SIOCSIFFLAGS, &ifr); set_rc != 0) {
            dc_log_msg(kEthError, "SIOCSIFFLAGS error!rt=0x%x,flag=0x%x,err=%d\n", static_cast<unsigned>(set_rc),
                       static_cast<unsigned>(static_cast<uint16_t>(ifr.ifr_flags)), errno);
            result = kSetFlags;
        }
    }
    (void)dc_sem_up(sem);
    return result;
}

// One private command; `words` is the whole record, the command first.
dc_errcode private_cmd(ifreq &ifr, void *record)
{
    // The driver reads the command from the record's first word. The callers then read its answers
    // back from the same record.
    ifr.ifr_data = static_cast<char *>(record);
    return dc_eth_ioctl(DC_ETH_SIOCPRIVATE, &ifr);
}

dc_errcode simple_private(const char *name, uint32_t number, uint32_t cmd)
{
    if (name == nullptr)
        return kBadParam;
    ifreq ifr = request_for(name, number);
    // A record made of the command word alone, for commands that carry no other data.
    uint32_t record[1] = {cmd};
    if (const dc_errcode rc = private_cmd(ifr, record); rc != DC_OK) {
        dc_log_msg(kEthError, "%s cmd(%d), rt=0x%x\n", ifr.ifr_name, static_cast<int>(cmd), rc);
        return kRequestFailed;
    }
    return DC_OK;
}

// Private record of the flow-table commands.
struct FlowRecord {
    // The command word comes first, as in the other private records, then the table index, then
    // the entry bytes.
    uint32_t cmd;
    uint32_t index;
    uint8_t entry[DC_ETH_FLWTBL_ENTRY];
};

// The driver's own counts of counters and self-test results; the records
// are sized by them, as the kernel writes as many as the driver has.
bool driver_counts(ifreq &ifr, uint32_t &n_stats, uint32_t &n_tests)
{
    // ETHTOOL_GDRVINFO fills n_stats and testinfo_len, the counts that size the later GSTATS and
    // TEST records.
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    ifr.ifr_data = reinterpret_cast<char *>(&info);
    if (dc_eth_ioctl(SIOCETHTOOL, &ifr) != DC_OK)
        return false;
    n_stats = info.n_stats;
    n_tests = info.testinfo_len;
    return true;
}

// Room for `n` u64 after an ethtool head of `head` bytes, 8-aligned.
std::vector<uint64_t> ethtool_buffer(std::size_t head, uint32_t n)
{
    // A vector of u64 gives the data arrays their 8-byte alignment. head / 8 rounds down, so it is
    // exact only for headers that are a multiple of 8 bytes. Example: an 8-byte head and n = 40
    // give 41 words.
    return std::vector<uint64_t>(head / 8 + n, 0);
}

// The name field of a /proc/net/dev line, blanks trimmed.
std::string dev_field(const char *line)
{
    // A line without a colon gives an empty name, which matches no interface. Example: "  eth0:
    // 1234 ..." gives "eth0".
    const char *colon = std::strchr(line, ':');
    if (colon == nullptr)
        return {};
    const char *b = line;
    while (b < colon && (*b == ' ' || *b == '\t'))
        ++b;
    const char *e = colon;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t'))
        --e;
    return std::string(b, e);
}

}  // namespace

extern "C" {

dc_errcode dc_eth_ioctl(uint32_t request, struct ifreq *ifr)
{
    if (ifr == nullptr) {
        dc_log_msg(kEthError, "param is NULL\n");
        return kBadParam;
    }
    // Each request gets a fresh AF_INET datagram socket, and Fd closes it on return.
    const varda::Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.ok())
        return kNoSocket;
    // Any nonzero result becomes kRequestFailed. errno only reaches the log.
    const int rc = dc_ioctl3(sock.get(), request, ifr);
    if (rc != 0) {
        dc_log_msg(kEthError, "Err ioctl!rt=0x%x,cmd=0x%x,err=%d\n", static_cast<unsigned>(rc), request, errno);
        return kRequestFailed;
    }
    return DC_OK;
}

dc_errcode dc_eth_get_ip(const char *name, uint32_t number, uint32_t *addr)
{
    // The address comes back in host byte order.
    return get_inet(name, number, SIOCGIFADDR, "SIOCGIFADDR", kGetAddrFailed, addr);
}

dc_errcode dc_eth_get_subnetmask(const char *name, uint32_t number, uint32_t *mask)
{
    return get_inet(name, number, SIOCGIFNETMASK, "SIOCGIFNETMASK", kGetMaskFailed, mask);
}

dc_errcode dc_eth_get_mac(const char *name, uint32_t number, uint8_t mac[6])
{
    if (name == nullptr || mac == nullptr)
        return kBadParam;
    ifreq ifr = request_for(name, number);
    if (const dc_errcode rc = named_request(SIOCGIFHWADDR, "SIOCGIFHWADDR", kGetMacFailed, ifr); rc != DC_OK)
        return rc;
    // Only the first six bytes of sa_data are copied out as the Ethernet address.
    std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return DC_OK;
}

dc_errcode dc_eth_set_ip(const char *name, uint32_t number, uint32_t addr)
{
    if (name == nullptr)
        return kBadParam;
    // Converted to network order for the kernel. The host-order value is the one the log shows.
    return set_ip_net(name, number, htonl(addr), addr);
}

dc_errcode dc_eth_set_ip_bystring(const char *name, uint32_t number, const char *addr)
{
    if (name == nullptr || addr == nullptr)
        return kBadParam;
    in_addr a{};
    // Only a result of 1 is success: 0, for text that is not a dotted-quad address, and -1 both
    // fail. The result is already in network order.
    if (inet_pton(AF_INET, addr, &a) != 1) {
        const ifreq ifr = request_for(name, number);
        dc_log_msg(kEthError, "%s inet_pton error!ip=%s,err=%d\n", ifr.ifr_name, addr, errno);
        return kPton;
    }
    return set_ip_net(name, number, a.s_addr, a.s_addr);
}

dc_errcode dc_eth_set_subnetmask(const char *name, uint32_t number, uint32_t mask)
{
    if (name == nullptr)
        return kBadParam;
    // The mask is given in host order, for example 0xFFFFFF00 for a /24.
    return set_mask_net(name, number, htonl(mask), mask, kSetAddr);
}

dc_errcode dc_eth_set_subnetmask_bystring(const char *name, uint32_t number, const char *mask)
{
    if (name == nullptr || mask == nullptr)
        return kBadParam;
    in_addr a{};
    if (inet_pton(AF_INET, mask, &a) != 1) {
        const ifreq ifr = request_for(name, number);
        dc_log_msg(kEthError, "%s inet_pton error!mask=%s,err=%d\n", ifr.ifr_name, mask, errno);
        return kPton;
    }
    return set_mask_net(name, number, a.s_addr, a.s_addr, kSetMask);
}

dc_errcode dc_eth_set_mtu(const char *name, uint32_t number, uint32_t mtu)
{
    // Zero is refused here. Any other value goes to the kernel unchecked.
    if (name == nullptr || mtu == 0)
        return kBadParam;
    ifreq ifr = request_for(name, number);
    ifr.ifr_mtu = static_cast<int>(mtu);
    if (const dc_errcode rc = dc_eth_ioctl(SIOCSIFMTU, &ifr); rc != DC_OK) {
        dc_log_msg(kEthError, "%s SIOCSIFMTU error!mtu=%x,rt=0x%x\n", ifr.ifr_name, mtu, rc);
        return kSetMtu;
    }
    dc_log_msg(kEthInfo, "%s SIOCSIFMTU ok!mtu=0x%x\n", ifr.ifr_name, mtu);
    return DC_OK;
}

dc_errcode dc_eth_get_mtu(const char *name, uint32_t number, uint32_t *mtu)
{
    if (name == nullptr || mtu == nullptr)
        return kBadParam;
    ifreq ifr = request_for(name, number);
    if (const dc_errcode rc = named_request(SIOCGIFMTU, "SIOCGIFMTU", kGetMtu, ifr); rc != DC_OK)
        return rc;
    *mtu = static_cast<uint32_t>(ifr.ifr_mtu);
    return DC_OK;
}

dc_errcode dc_eth_set_mac(const char *name, uint32_t number, const uint8_t mac[6])
{
    if (name == nullptr || mac == nullptr)
        return kBadParam;
    ifreq ifr = request_for(name, number);
    ifr.ifr_hwaddr.sa_family = 1;  // ARPHRD_ETHER
    std::memcpy(ifr.ifr_hwaddr.sa_data, mac, 6);
    if (const dc_errcode rc = dc_eth_ioctl(SIOCSIFHWADDR, &ifr); rc != DC_OK) {
        dc_log_msg(kEthError, "%s SIOCSIFHWADDR error!mac=%s,rt=0x%x\n", ifr.ifr_name, mac_text(mac).c_str(), rc);
        return kSetMac;
    }
    dc_log_msg(kEthInfo, "%s set mac ok!mac=%s\n", ifr.ifr_name, mac_text(mac).c_str());
    return DC_OK;
}

// The address joins the interface's own multicast list, which outlives the
// call (a packet socket's membership would end with the socket).
dc_errcode dc_eth_set_mc_mac(const char *name, uint32_t number, const uint8_t mac[6])
{
    if (name == nullptr)
        return kBadParam;
    ifreq ifr = request_for(name, number);
    // This only checks that the interface exists. Its answer fills ifr_ifindex, which shares the
    // union with ifr_hwaddr, so the request is built again below before the address goes in.
    if (dc_eth_ioctl(SIOCGIFINDEX, &ifr) != DC_OK) {
        dc_log_msg(kEthError, "SIOCSIFADDR error!ip\n");
        return kSetAddr;
    }
    if (mac == nullptr) {
        dc_log_msg(kEthError, "pmac is null pointer!\r\n");
        return kBadParam;
    }
    ifr = request_for(name, number);
    // AF_UNSPEC marks sa_data as a raw link-layer address for SIOCADDMULTI.
    ifr.ifr_hwaddr.sa_family = AF_UNSPEC;
    std::memcpy(ifr.ifr_hwaddr.sa_data, mac, 6);
    if (const dc_errcode rc = dc_eth_ioctl(SIOCADDMULTI, &ifr); rc != DC_OK) {
        dc_log_msg(kEthError, "%s SIOCADDMULTI error!mac=%s,rt=0x%x\n", ifr.ifr_name, mac_text(mac).c_str(), rc);
        return kMulticast;
    }
    return DC_OK;
}

dc_errcode dc_eth_set_updown_status(const char *name, uint32_t number, uint32_t status)
{
    if (name == nullptr || status > 1)
        return kBadParam;
    // Status 0 raises the interface and 1 takes it down, the same mapping that
    // dc_eth_get_updown_status reports. Values above 1 were refused above.
    const dc_errcode rc = change_flags(name, number, status == 0 ? IFF_UP : -IFF_UP);
    if (rc != DC_OK)
        dc_log_msg(kEthError, "name:%s no:%x status:%x set updown error,rt=0x%x\n", name, number, status, rc);
    else
        dc_log_msg(kEthInfo, "name:%s no:%x status:%x set updown OK!\n", name, number, status);
    return rc;
}

dc_errcode dc_eth_get_updown_status(const char *name, uint32_t number, uint32_t *status)
{
    if (name == nullptr || status == nullptr)
        return kBadParam;
    dc_errcode rc = DC_OK;
    ifreq ifr = request_for(name, number);
    // Uses its own socket instead of dc_eth_ioctl and takes no port lock, since it only reads the
    // flags.
    const varda::Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.ok()) {
        rc = kNoSocket;
    } else if (const int io = dc_ioctl3(sock.get(), SIOCGIFFLAGS, &ifr); io != 0) {
        dc_log_msg(kEthError, "SIOCGIFFLAGS error!rt=0x%x,err=%d\n", static_cast<unsigned>(io), errno);
        rc = kGetFlags;
    }
    if (rc != DC_OK) {
        dc_log_msg(kEthError, "%s get updown error!rt=0x%x\n", ifr.ifr_name, rc);
        return rc;
    }
    *status = (ifr.ifr_flags & IFF_UP) != 0 ? 0 : 1;
    return DC_OK;
}

dc_errcode dc_eth_set_promisc_mode_v2(const char *name, uint32_t number, uint32_t on)
{
    if (name == nullptr || on > 1)
        return kBadParam;
    // An `on` of 1 sets IFF_PROMISC and 0 clears it, under the same port lock as the up/down
    // change.
    const dc_errcode rc = change_flags(name, number, on != 0 ? IFF_PROMISC : -IFF_PROMISC);
    if (rc != DC_OK)
        dc_log_msg(kEthError, "%s%d setifflag error!rt=0x%x\n", name, static_cast<int>(number), rc);
    return rc;
}

dc_errcode dc_eth_set_promisc_mode(const char *name, uint32_t number, uint32_t on)
{
    if (name == nullptr) {
        dc_log_msg(kEthError, "param is NULL\n");
        return kBadParam;
    }
    // Adds a logged null check only. v2 checks the name again and refuses values above 1.
    return dc_eth_set_promisc_mode_v2(name, number, on);
}

dc_errcode dc_eth_get_promisc_mode(const char *name, uint32_t number, uint32_t *on)
{
    if (name == nullptr || on == nullptr)
        return kBadParam;
    ifreq ifr = request_for(name, number);
    // Goes through dc_eth_ioctl, so the raw failure is logged there as well.
    if (const dc_errcode rc = dc_eth_ioctl(SIOCGIFFLAGS, &ifr); rc != DC_OK) {
        dc_log_msg(kEthError, "%s get promisc error!rt=0x%x\n", ifr.ifr_name, rc);
        return kGetPromisc;
    }
    *on = (ifr.ifr_flags & IFF_PROMISC) != 0 ? 1 : 0;
    return DC_OK;
}

dc_errcode dc_eth_set_duplex_speed(const char *name, uint32_t number, uint32_t duplex, uint32_t speed)
{
    if (name == nullptr)
        return kBadParam;
    ifreq ifr = request_for(name, number);
    // The record is three u32 words: command, duplex, speed. Both values go to the driver
    // unchecked.
    uint32_t record[3] = {DC_ETH_PRIV_SET_DUPLEX_SPEED, duplex, speed};
    if (const dc_errcode rc = private_cmd(ifr, record); rc != DC_OK) {
        dc_log_msg(kEthError, "%s set duplex(%d) speed(%d) error, rt=0x%x\n", ifr.ifr_name,
                   static_cast<int>(duplex), static_cast<int>(speed), rc);
        return kRequestFailed;
    }
    dc_log_msg(kEthInfo, "%s set duplex(%d) speed(%d) ok\n", ifr.ifr_name, static_cast<int>(duplex),
               static_cast<int>(speed));
    return DC_OK;
}

dc_errcode dc_eth_get_duplex_speed(const char *name, uint32_t number, uint32_t *duplex, uint32_t *speed)
{
    if (name == nullptr || duplex == nullptr || speed == nullptr)
        return kBadParam;
    ifreq ifr = request_for(name, number);
    // The driver writes duplex and speed back into words 1 and 2. On failure, the log shows
    // whatever those words hold, which is zero unless the driver wrote them.
    uint32_t record[3] = {DC_ETH_PRIV_GET_DUPLEX_SPEED, 0, 0};
    if (const dc_errcode rc = private_cmd(ifr, record); rc != DC_OK) {
        dc_log_msg(kEthError, "%s get duplex(%d) speed(%d) error, rt=0x%x\n", ifr.ifr_name,
                   static_cast<int>(record[1]), static_cast<int>(record[2]), rc);
        return kRequestFailed;
    }
    *duplex = record[1];
    *speed = record[2];
    return DC_OK;
}

dc_errcode dc_eth_clr_stats(const char *name, uint32_t number)
{
    return simple_private(name, number, DC_ETH_PRIV_CLR_STATS);
}

dc_errcode dc_eth_reinit_port(const char *name, uint32_t number)
{
    return simple_private(name, number, DC_ETH_PRIV_REINIT);
}

dc_errcode dc_eth_get_res_flwtbl_count(const char *name, uint32_t number, uint32_t *count)
{
    if (name == nullptr || count == nullptr) {
        dc_log_msg(kEthError, "para error!\n");
        return kBadParam;
    }
    ifreq ifr = request_for(name, number);
    // Word 1 starts at zero and brings the driver's count back.
    uint32_t record[2] = {DC_ETH_PRIV_FLWTBL_COUNT, 0};
    if (const dc_errcode rc = private_cmd(ifr, record); rc != DC_OK) {
        dc_log_msg(kEthError, "%s get flwtbl cnt error = %d\n", ifr.ifr_name, static_cast<int>(rc));
        return kRequestFailed;
    }
    *count = record[1];
    dc_log_msg(kEthInfo, "%s get flwtbl cnt ok cnt = %d\n", ifr.ifr_name, static_cast<int>(record[1]));
    return DC_OK;
}

dc_errcode dc_eth_set_flwtbl(const char *name, uint32_t number, uint32_t index, const void *entry, uint32_t size)
{
    if (name == nullptr || entry == nullptr || size < DC_ETH_FLWTBL_MIN_SIZE) {
        dc_log_msg(kEthError, "para error!\n");
        return kBadParam;
    }
    ifreq ifr = request_for(name, number);
    FlowRecord record{DC_ETH_PRIV_SET_FLWTBL, index, {}};
    // Exactly DC_ETH_FLWTBL_ENTRY bytes are copied from entry. size itself is only compared with
    // the minimum.
    std::memcpy(record.entry, entry, sizeof record.entry);
    if (const dc_errcode rc = private_cmd(ifr, &record); rc != DC_OK) {
        dc_log_msg(kEthError, "%s set flwtbl index = %d error = %d\n", ifr.ifr_name, static_cast<int>(index),
                   static_cast<int>(rc));
        return kRequestFailed;
    }
    dc_log_msg(kEthInfo, "%s set flwtbl ok index = %d\n", ifr.ifr_name, static_cast<int>(index));
    return DC_OK;
}

dc_errcode dc_eth_get_flwtbl(const char *name, uint32_t number, uint32_t index, void *entry, uint32_t size)
{
    if (name == nullptr || entry == nullptr || size < DC_ETH_FLWTBL_MIN_SIZE) {
        dc_log_msg(kEthError, "para error!\n");
        return kBadParam;
    }
    ifreq ifr = request_for(name, number);
    FlowRecord record{DC_ETH_PRIV_GET_FLWTBL, index, {}};
    if (const dc_errcode rc = private_cmd(ifr, &record); rc != DC_OK) {
        dc_log_msg(kEthError, "%s get flwtbl index = %d error = %d\n", ifr.ifr_name, static_cast<int>(index),
                   static_cast<int>(rc));
        return kRequestFailed;
    }
    // memcpy_s refuses when size is below DC_ETH_FLWTBL_ENTRY, and that is reported as kBadParam
    // even though the driver has already answered.
    if (memcpy_s(entry, size, record.entry, sizeof record.entry) != 0)
        return kBadParam;
    dc_log_msg(kEthInfo, "%s get flwtbl ok index = %d\n", ifr.ifr_name, static_cast<int>(index));
    return DC_OK;
}

dc_errcode dc_eth_get_linkup(const char *name, uint32_t number, uint32_t *state)
{
    if (name == nullptr || state == nullptr)
        return kBadParam;
    ifreq ifr = request_for(name, number);
    if (const dc_errcode rc = named_request(SIOCGETLINKUP, "SIOCGETLINKUP", kRequestFailed, ifr); rc != DC_OK)
        return rc;
    uint16_t v = 0;
    // The state is read from the first two bytes of the request union. Copying it out avoids a
    // cast.
    std::memcpy(&v, &ifr.ifr_ifru, sizeof v);
    *state = v;
    return DC_OK;
}

dc_errcode dc_eth_get_linkup_v2(const char *name, uint32_t number, uint32_t *state)
{
    if (name == nullptr || state == nullptr)
        return kBadParam;
    ifreq ifr = request_for(name, number);
    uint32_t v = 0;
    // This form gives the driver a pointer to a 32-bit word to fill, instead of reading the answer
    // from the union.
    ifr.ifr_data = reinterpret_cast<char *>(&v);
    if (const dc_errcode rc = named_request(SIOCGETLINKUP, "SIOCGETLINKUP", kRequestFailed, ifr); rc != DC_OK)
        return rc;
    *state = v;
    return DC_OK;
}

dc_errcode dc_eth_get_autoneg(const char *name, uint32_t number, uint32_t phy_id, uint32_t *duplex, uint32_t *speed,
                              uint32_t *enable)
{
    if (name == nullptr || duplex == nullptr || speed == nullptr || enable == nullptr) {
        dc_log_msg(kEthError, "param is NULL\n");
        return kBadParam;
    }
    ifreq ifr = request_for(name, number);
    ethtool_cmd cmd{};
    cmd.cmd = ETHTOOL_GSET;
    // Only the low 8 bits of phy_id fit this field.
    cmd.phy_address = static_cast<uint8_t>(phy_id);
    ifr.ifr_data = reinterpret_cast<char *>(&cmd);
    if (const dc_errcode rc = dc_eth_ioctl(SIOCETHTOOL, &ifr); rc != DC_OK) {
        dc_log_msg(kEthError, "%s get phy_id(%u)  error, ret=0x%x\n", ifr.ifr_name, phy_id, rc);
        return kRequestFailed;
    }
    *duplex = cmd.duplex;
    *speed = cmd.speed;
    *enable = cmd.autoneg;
    dc_log_msg(kEthInfo, "%s get phy_id(%u) duplex(%u) speed(%u) enable(%u)\n", ifr.ifr_name, phy_id, *duplex,
               *speed, *enable);
    return DC_OK;
}

dc_errcode dc_eth_set_autoneg(const char *name, uint32_t number, uint32_t phy_id, uint32_t duplex, uint32_t speed,
                              uint32_t enable)
{
    if (name == nullptr)
        return kBadParam;
    ifreq ifr = request_for(name, number);
    ethtool_cmd cmd{};
    cmd.cmd = ETHTOOL_SSET;
    // speed is cut to 16 bits, while duplex and enable become 0 or 1, so any nonzero value means
    // full duplex or enabled.
    cmd.speed = static_cast<uint16_t>(speed);
    cmd.duplex = duplex != 0 ? 1 : 0;
    cmd.phy_address = static_cast<uint8_t>(phy_id);
    cmd.autoneg = enable != 0 ? 1 : 0;
    if (enable != 0) {
        // 10baseT, 100baseT and 1000baseT full, and autonegotiation.
        cmd.advertising |= 0x6A;
        cmd.lp_advertising |= 0x6A;
    }
    ifr.ifr_data = reinterpret_cast<char *>(&cmd);
    if (const dc_errcode rc = dc_eth_ioctl(SIOCETHTOOL, &ifr); rc != DC_OK) {
        dc_log_msg(kEthError, "%s set phy_id(%u) duplex(%u) speed(%u) enable(%u) error, ret=0x%x\n", ifr.ifr_name,
                   phy_id, duplex, speed, enable, rc);
        return kRequestFailed;
    }
    dc_log_msg(kEthInfo, "%s set phy_id(%u) duplex(%u) speed(%u) enable(%u)\n", ifr.ifr_name, phy_id, duplex,
               speed, enable);
    return DC_OK;
}

dc_errcode dc_eth_get_stats(const char *name, uint32_t number, uint64_t *counters, uint32_t count)
{
    // A null counters pointer makes this a size query: the number of counters is returned in place
    // of an error code, so callers can size their array first.
    if (counters == nullptr)
        return DC_ETH_STATS_NUM;
    // count only has to reach DC_ETH_STATS_NUM. Exactly that many counters are written, whatever
    // count says.
    if (count < DC_ETH_STATS_NUM || name == nullptr)
        return kBadParam;
    ifreq ifr = request_for(name, number);
    uint32_t n_stats = 0;
    uint32_t n_tests = 0;
    if (!driver_counts(ifr, n_stats, n_tests)) {
        dc_log_msg(kEthError, "%s get stats error, ret=0x%x\n", ifr.ifr_name, kRequestFailed);
        return kRequestFailed;
    }
    // Asked for exactly the driver's own count: current kernels answer any
    // other count with no counters at all (and success), older ones write
    // the driver's count whatever was asked.  The room is never below ours.
    const uint32_t room = n_stats > DC_ETH_STATS_NUM ? n_stats : DC_ETH_STATS_NUM;
    std::vector<uint64_t> buf = ethtool_buffer(sizeof(ethtool_stats), room);
    auto *stats = reinterpret_cast<ethtool_stats *>(buf.data());
    stats->cmd = ETHTOOL_GSTATS;
    stats->n_stats = n_stats;
    ifr.ifr_data = reinterpret_cast<char *>(stats);
    // The kernel writes its own count back. If it differs from the one asked for, the buffer was
    // not sized for that answer, so the call fails even though the ioctl succeeded.
    if (const dc_errcode rc = dc_eth_ioctl(SIOCETHTOOL, &ifr); rc != DC_OK || stats->n_stats != n_stats) {
        dc_log_msg(kEthError, "%s get stats error, ret=0x%x\n", ifr.ifr_name, rc != DC_OK ? rc : kRequestFailed);
        return kRequestFailed;
    }
    // Counters past the driver's count were zeroed with the buffer.
    std::memcpy(counters, stats->data, DC_ETH_STATS_NUM * sizeof(uint64_t));
    return DC_OK;
}

dc_errcode dc_eth_loopback_test(const char *name, uint32_t number, uint64_t *result)
{
    if (name == nullptr || result == nullptr)
        return kBadParam;
    ifreq ifr = request_for(name, number);
    uint32_t n_stats = 0;
    uint32_t n_tests = 0;
    dc_errcode rc = driver_counts(ifr, n_stats, n_tests) ? DC_OK : kRequestFailed;
    if (rc == DC_OK) {
        // Leaves room for at least one result, so data[0] exists even when the driver reports no
        // tests.
        const uint32_t room = n_tests > 1 ? n_tests : 1;
        std::vector<uint64_t> buf = ethtool_buffer(sizeof(ethtool_test), room);
        auto *test = reinterpret_cast<ethtool_test *>(buf.data());
        test->cmd = ETHTOOL_TEST;
        // A flags value of 0 leaves ETH_TEST_FL_OFFLINE clear.
        test->flags = 0;
        test->len = room;
        ifr.ifr_data = reinterpret_cast<char *>(test);
        rc = dc_eth_ioctl(SIOCETHTOOL, &ifr);
        // A len above the room would put results past the buffer, so such an answer counts as a
        // failure.
        if (rc == DC_OK && test->len > room)
            rc = kRequestFailed;
        if (rc == DC_OK)
            *result = test->data[0];
    }
    // Every failure, from the counts or from the test, prints its code to stdout and is reported
    // as kRequestFailed.
    if (rc != DC_OK) {
        std::printf("%s loopback test error, ret=0x%x\n", ifr.ifr_name, rc);
        return kRequestFailed;
    }
    return DC_OK;
}

dc_errcode dc_eth_get_statistics(const char *name, uint32_t number, dc_eth_statistics *out)
{
    if (name == nullptr || out == nullptr) {
        dc_log_msg(kEthError, "param is null pointer!\r\n");
        return kBadParam;
    }
    // Built only for its formatted name, which each line's name field is compared against.
    const ifreq ifr = request_for(name, number);
    // The "e" in the mode opens the file with close-on-exec set, a glibc mode letter.
    FILE *f = std::fopen("/proc/net/dev", "re");
    if (f == nullptr) {
        dc_log_msg(kEthError, "fopen /proc/net/dev error(%d)\n", errno);
        return kOpenFailed;
    }
    char line[512];
    bool compressed = false;
    // The first two lines are headings, and the second one decides whether the compressed columns
    // are there. A heading that cannot be read counts as an empty line, so compressed stays false.
    for (int head = 0; head < 2; ++head) {
        if (std::fgets(line, sizeof line, f) == nullptr) {
            std::printf("[dc_eth_get_statistics] fgets err\n");
            line[0] = '\0';
        }
        if (head == 1)
            compressed = std::strstr(line, "compressed") != nullptr;
    }
    dc_eth_statistics st{};
    dc_errcode rc = kNotFound;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // The whole name: eth1 must not take the line of eth10.
        if (dev_field(line) != ifr.ifr_name)
            continue;
        // Cleared for each matching line, so a line that parsed only partly leaves nothing behind.
        st = {};
        // %32[^:] stores at most 32 characters plus the terminator.
        char field[33];
        int got = 0;
        int want = 0;
        // With compressed columns there are 17 conversions, the name and 16 numbers. Without them
        // there are 16, and tx_compressed stays zero.
        if (compressed) {
            want = 17;
            got = std::sscanf(line, "%32[^:]:%llu%llu%u%u%u%u%u%u%llu%llu%u%u%u%u%u%u", field,
                              reinterpret_cast<unsigned long long *>(&st.rx_bytes),
                              reinterpret_cast<unsigned long long *>(&st.rx_packets), &st.rx_errs, &st.rx_drop,
                              &st.rx_fifo, &st.rx_frame, &st.rx_compressed, &st.rx_multicast,
                              reinterpret_cast<unsigned long long *>(&st.tx_bytes),
                              reinterpret_cast<unsigned long long *>(&st.tx_packets), &st.tx_errs, &st.tx_drop,
                              &st.tx_fifo, &st.tx_colls, &st.tx_carrier, &st.tx_compressed);
        } else {
            want = 16;
            got = std::sscanf(line, "%32[^:]:%llu%llu%u%u%u%u%u%u%llu%llu%u%u%u%u%u", field,
                              reinterpret_cast<unsigned long long *>(&st.rx_bytes),
                              reinterpret_cast<unsigned long long *>(&st.rx_packets), &st.rx_errs, &st.rx_drop,
                              &st.rx_fifo, &st.rx_frame, &st.rx_compressed, &st.rx_multicast,
                              reinterpret_cast<unsigned long long *>(&st.tx_bytes),
                              reinterpret_cast<unsigned long long *>(&st.tx_packets), &st.tx_errs, &st.tx_drop,
                              &st.tx_fifo, &st.tx_colls, &st.tx_carrier);
        }
        // A line that matched by name but did not parse is skipped, and the search goes on. If no
        // later line matches, the result stays kNotFound.
        if (got != want) {
            dc_log_msg(kEthError, "sscanf_s error(%d)\n", got);
            dc_log_msg(kEthError, "sscanf_s error\n");
            continue;
        }
        rc = DC_OK;
        break;
    }
    std::fclose(f);
    // The caller's record is written only on success.
    if (rc == DC_OK)
        *out = st;
    return rc;
}

}  // extern "C"
