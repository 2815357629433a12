// Ethernet control over the kernel's interface requests.  Every operation
// opens a socket of its own for its request and closes it again.
#include <varda/eth.h>
#include <varda/log.h>
#include <varda/os.h>

#include <brakset.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../platform/raii.h"

namespace {

constexpr uint32_t kEthClass = 0x1F;
constexpr dc_log_id kEthError = 0x1F00001;
constexpr dc_errcode kBadParam = DC_ERRCODE(kEthClass, 0, DC_REASON_BAD_PARAM);
constexpr dc_errcode kNoSocket = DC_ERRCODE(kEthClass, 0, 0x3C);
constexpr dc_errcode kRequestFailed = DC_ERRCODE(kEthClass, 0, 0x43);
constexpr dc_errcode kGetAddrFailed = DC_ERRCODE(kEthClass, 0, 0x46);
constexpr dc_errcode kGetMaskFailed = DC_ERRCODE(kEthClass, 0, 0x48);
constexpr dc_errcode kGetMacFailed = DC_ERRCODE(kEthClass, 0, 0x48);

// A zeroed request for the interface name + number.
ifreq request_for(const char *name, uint32_t number)
{
    ifreq ifr{};
    const int rc = number == DC_ETH_NAME_ONLY
                       ? snprintf_s(ifr.ifr_name, sizeof ifr.ifr_name, sizeof ifr.ifr_name - 1, "%s", name)
                       : snprintf_s(ifr.ifr_name, sizeof ifr.ifr_name, sizeof ifr.ifr_name - 1, "%s%u", name, number);
    if (rc < 0)
        dc_log_msg(DC_LOG_INFO, "snprintf_s failed!rc = 0x%x\n", static_cast<unsigned>(rc));
    return ifr;
}

// One query whose answer is an IPv4 address in the request.
dc_errcode get_inet(const char *name, uint32_t number, uint32_t request, const char *request_name,
                    dc_errcode failure, uint32_t *out)
{
    if (name == nullptr || out == nullptr)
        return kBadParam;
    ifreq ifr = request_for(name, number);
    if (const dc_errcode rc = dc_eth_ioctl(request, &ifr); rc != DC_OK) {
        dc_log_msg(kEthError, "%s %s error!rt=0x%x\n", ifr.ifr_name, request_name, rc);
        return failure;
    }
    sockaddr_in sin{};
    std::memcpy(&sin, &ifr.ifr_addr, sizeof sin);
    *out = ntohl(sin.sin_addr.s_addr);
    return DC_OK;
}

}  // namespace

extern "C" {

dc_errcode dc_eth_ioctl(uint32_t request, struct ifreq *ifr)
{
    if (ifr == nullptr) {
        dc_log_msg(kEthError, "param is NULL\n");
        return kBadParam;
    }
    const varda::Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.ok())
        return kNoSocket;
    const int rc = dc_ioctl3(sock.get(), request, ifr);
    if (rc != 0) {
        dc_log_msg(kEthError, "Err ioctl!rt=0x%x,cmd=0x%x,err=%d\n", static_cast<unsigned>(rc), request, errno);
        return kRequestFailed;
    }
    return DC_OK;
}

dc_errcode dc_eth_get_ip(const char *name, uint32_t number, uint32_t *addr)
{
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
    if (const dc_errcode rc = dc_eth_ioctl(SIOCGIFHWADDR, &ifr); rc != DC_OK) {
        dc_log_msg(kEthError, "%s SIOCGIFHWADDR error!rt=0x%x\n", ifr.ifr_name, rc);
        return kGetMacFailed;
    }
    std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return DC_OK;
}

}  // extern "C"
