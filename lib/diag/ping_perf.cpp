// The diag ping's built-in protocol "perf": raw broadcast Ethernet frames of
// EtherType 0xDDDD on one interface, answered by a loopback plug, a PHY
// loopback or a peer that echoes them.  Frames of the same kind and length
// that come back are counted; anything else counts only as another frame.
#include <varda/diag_console.h>
#include <varda/diag_ping.h>

#include <brakset.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Smallest frame length. perf_create raises a smaller requested size to this value and writes it
// back into args->size, so the caller sees the size that is actually sent.
constexpr uint32_t kMinFrame = 20;
// The receive buffer is this much longer than a sent frame, so a longer frame is not cut down to
// exactly size. For example, with size 64 a 70-byte frame reads as 70 and counts as another frame;
// without the slack it would read as 64 and could count as an echo.
constexpr uint32_t kRecvSlack = 16;
// The receive buffer asks for room for this many frames, clamped to the range from kRcvBufMin to
// INT32_MAX. With size 64 the product is 1,280,000, so kRcvBufMin applies; with size 1500 it is
// 30,000,000.
constexpr int kRcvBufFrames = 20000;
constexpr int kRcvBufMin = 10485760;

// perf_create allocates this and returns it as the opaque context that every other callback
// receives.
struct PerfCtx {
    std::atomic<int> sock{-1};  // closed by stop() while the receive task uses it
    // Bound in perf_create and reused as the sendto destination, which carries the interface
    // index.
    sockaddr_ll addr{};
    // perf_prepare reads this to look up the interface hardware address.
    char ifname[IFNAMSIZ]{};
    // Holds size bytes, zeroed by calloc. perf_prepare writes the header and perf_send writes the
    // sequence number.
    uint8_t *send_buf = nullptr;
    uint32_t size = 0;
    uint8_t *recv_buf = nullptr;
    uint32_t recv_size = 0;
    // Received frames that are neither our own outgoing copies nor matching echoes.
    uint32_t others = 0;
};

void close_socket(PerfCtx *c)
{
    // The exchange leaves -1 behind, so when both stop and release run, only the first call closes
    // the descriptor.
    const int fd = c->sock.exchange(-1);
    if (fd >= 0)
        close(fd);
}

// Works on a partly built context, because free accepts null pointers and close_socket skips -1.
void release(PerfCtx *c)
{
    close_socket(c);
    std::free(c->send_buf);
    std::free(c->recv_buf);
    delete c;
}

void *perf_create(diag_ping_args *args)
{
    if (args == nullptr || args->ifname == nullptr || args->ifname[0] == '\0') {
        std::fprintf(stderr, "diag_ping:perf: need config ether device name\n");
        return nullptr;
    }
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0) {
        std::fprintf(stderr, "diag_ping:perf: create socket fail:%d\n", errno);
        return nullptr;
    }
    ifreq ifr{};
    if (const errno_t rc = strncpy_s(ifr.ifr_name, sizeof ifr.ifr_name, args->ifname, IFNAMSIZ - 1); rc != 0) {
        std::fprintf(stderr, "strncpy_s failed! ret = %d\n", rc);
        close(fd);
        return nullptr;
    }
    if (ioctl(fd, SIOCGIFINDEX, &ifr) != 0) {
        std::fprintf(stderr, "diag_ping:perf: ioctl SIOCGIFINDEX by name <%s> fail:%d\n", ifr.ifr_name, errno);
        close(fd);
        return nullptr;
    }
    auto *c = new (std::nothrow) PerfCtx;
    if (c == nullptr) {
        std::fprintf(stderr, "diag_ping:calloc(%d) fail\n", static_cast<int>(sizeof(PerfCtx)));
        close(fd);
        return nullptr;
    }
    // From here on the context owns the descriptor, so the failure paths below call release
    // instead of close.
    c->sock = fd;
    std::memcpy(c->ifname, ifr.ifr_name, sizeof c->ifname);
    c->addr.sll_family = AF_PACKET;
    c->addr.sll_protocol = htons(ETH_P_ALL);
    c->addr.sll_ifindex = ifr.ifr_ifindex;
    if (bind(fd, reinterpret_cast<const sockaddr *>(&c->addr), sizeof c->addr) != 0) {
        std::fprintf(stderr, "diag_ping:perf: bind socket by index <%d> fail:%d\n", c->addr.sll_ifindex, errno);
        release(c);
        return nullptr;
    }
    args->size = std::max(args->size, kMinFrame);
    c->size = args->size;
    c->send_buf = static_cast<uint8_t *>(std::calloc(c->size, 1));
    if (c->send_buf == nullptr) {
        std::fprintf(stderr, "diag_ping:perf: malloc send_buf failed\n");
        release(c);
        return nullptr;
    }
    c->recv_size = c->size + kRecvSlack;
    c->recv_buf = static_cast<uint8_t *>(std::calloc(c->recv_size, 1));
    if (c->recv_buf == nullptr) {
        std::fprintf(stderr, "diag_ping:perf: malloc recv_buff failed!\n");
        release(c);
        return nullptr;
    }
    // Room for about one and a half frames, for example 96 bytes for a 64-byte frame.
    const int sndbuf = static_cast<int>(c->size + c->size / 2);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf) != 0) {
        std::fprintf(stderr, "diag_ping:perf: setsockopt SO_SNDBUF <%d> fail:<%d>\n", sndbuf, errno);
        release(c);
        return nullptr;
    }
    const long long wanted = static_cast<long long>(c->size) * kRcvBufFrames;
    const int rcvbuf = static_cast<int>(std::clamp<long long>(wanted, kRcvBufMin, INT32_MAX));
    // SO_RCVBUFFORCE can go past the system receive-buffer limit, but Linux requires CAP_NET_ADMIN
    // for it. Failure here aborts creation.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0) {
        std::fprintf(stderr, "diag_ping:perf: setsockopt SO_RCVBUFFORCE <%d> fail:<%d>\n", rcvbuf, errno);
        release(c);
        return nullptr;
    }
    return c;
}

// If the name copy or the hardware-address lookup fails, the source address stays zero and no
// error is returned.
void perf_prepare(void *ctx)
{
    auto *c = static_cast<PerfCtx *>(ctx);
    uint8_t *f = c->send_buf;
    std::memset(f, 0xFF, ETH_ALEN);
    ifreq ifr{};
    if (const errno_t rc = strcpy_s(ifr.ifr_name, sizeof ifr.ifr_name, c->ifname); rc != 0)
        std::fprintf(stderr, "perf_init_packet: strcpy_s fail:<%d>\n", rc);
    else if (ioctl(c->sock, SIOCGIFHWADDR, &ifr) == 0)
        std::memcpy(f + ETH_ALEN, ifr.ifr_hwaddr.sa_data, ETH_ALEN);
    // The EtherType goes into bytes 12 and 13, high byte first.
    f[12] = DIAG_PERF_ETHERTYPE >> 8;
    f[13] = DIAG_PERF_ETHERTYPE & 0xFF;
}

int perf_send(void *ctx, uint32_t seq)
{
    auto *c = static_cast<PerfCtx *>(ctx);
    // The sequence number is stored in host byte order, and nothing checks it on receive.
    std::memcpy(c->send_buf + DIAG_PERF_SEQ_OFFSET, &seq, sizeof seq);
    const ssize_t n = sendto(c->sock, c->send_buf, c->size, 0, reinterpret_cast<const sockaddr *>(&c->addr),
                             sizeof c->addr);
    return n < 0 ? -1 : 0;
}

// Returns -1 on a receive error, 0 for a frame to ignore and 1 for a matching echo. The sequence
// argument is not used.
int perf_recv(void *ctx, uint32_t)
{
    auto *c = static_cast<PerfCtx *>(ctx);
    sockaddr_ll from{};
    socklen_t from_len = sizeof from;
    const ssize_t n = recvfrom(c->sock, c->recv_buf, c->recv_size, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
    if (n < 0)
        return -1;
    // A packet socket also sees the frames this host sends. They are dropped uncounted so that our
    // own sends never pass as echoes.
    if (from.sll_pkttype == PACKET_OUTGOING)
        return 0;
    // A match needs only the exact length and the EtherType. The payload and sequence number are
    // not compared.
    if (static_cast<uint32_t>(n) == c->size && c->recv_buf[12] == (DIAG_PERF_ETHERTYPE >> 8) &&
        c->recv_buf[13] == (DIAG_PERF_ETHERTYPE & 0xFF))
        return 1;
    ++c->others;
    return 0;
}

void perf_report(void *ctx) { diag_printf("perf: other packets cnt : %d\n", static_cast<int>(static_cast<PerfCtx *>(ctx)->others)); }

// Buffers stay allocated. Later perf_recv or perf_send calls see descriptor -1, their calls fail,
// and they return -1.
void perf_stop(void *ctx) { close_socket(static_cast<PerfCtx *>(ctx)); }

void perf_destroy(void *ctx)
{
    if (ctx != nullptr)
        release(static_cast<PerfCtx *>(ctx));
}

}  // namespace

extern "C" {

// The order of the initialisers must follow the field order of diag_ping_protocol.
diag_ping_protocol g_diag_perf_protocol = {
    "perf", perf_create, perf_prepare, perf_send, perf_recv, perf_report, perf_stop, perf_destroy,
};

}  // extern "C"
