// Raw Ethernet frames from arbitrary bytes, sent by a peer over a veth pair
// in the sandbox's network namespace to the board's end, where three
// readers take them: a capture handle with the plain receive loop, one with
// the auxiliary-data loop (where packet sockets take PACKET_AUXDATA), and
// the ping's perf protocol.  A reference socket of the target's own sees
// what the kernel delivered (bytes, real length, the VLAN tag it took out).
// After each frame the peer sends a marker that no input can forge, so every
// reader is known to be done with the frame when it has the marker.
//
// The oracle, from the formats:
// - the plain loop hands on every delivered frame, cut to 10240 bytes, and
//   counts it in rxpkt and its length bucket;
// - the auxiliary loop refuses (pkttype_err) a frame shorter than 32 or
//   longer than 10240 bytes and hands on every other one with the tag the
//   kernel took out put back after the source address: the frame as it was
//   on the wire;
// - perf counts a frame as an answer only when it is exactly the frame size
//   long and carries EtherType 0xDDDD; everything else counts as another
//   frame;
// - the receive functions get no byte outside the frame (the sanitizers
//   see a read past the buffer).
//
// Input: the perf frame size (2 bytes, below 2048; perf raises it to 20),
// then the frame the peer sends (the rest, at most 12014 bytes).
#include <varda/diag_console.h>
#include <varda/diag_ping.h>
#include <varda/eth.h>
#include <varda/eth_cap.h>

#include <poll.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "fuzz.h"
#include <veth.h>

namespace {

using Frame = std::vector<std::uint8_t>;

constexpr const char *kBoard = "eth6";
constexpr const char *kPeer = "eth6peer";
constexpr unsigned kMtu = 12000;
constexpr std::size_t kMaxFrame = kMtu + 14;
constexpr std::size_t kCapMax = 10240;     // what a capture receive takes
constexpr std::size_t kAuxMin = 32;        // the auxiliary loop's shortest frame
constexpr std::uint16_t kMarkerType = 0x88B6;
constexpr std::size_t kMarkerLen = 60;
constexpr auto kWait = std::chrono::seconds(20);

// What one capture handle's receive function saw.
struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Frame> frames;
};

int record(dc_eth_cap_pkt *pkt, const dc_eth_cap_init_param *, void *param)
{
    auto *seen = static_cast<Seen *>(param);
    {
        std::lock_guard lock(seen->mu);
        seen->frames.emplace_back(pkt->data, pkt->data + pkt->len);
    }
    seen->cv.notify_all();
    return 0;
}

// A frame as the reference socket got it.
struct Delivered {
    Frame bytes;          // as delivered (the tag taken out, where there was one)
    std::size_t len = 0;  // real length
    bool tagged = false;
    std::uint16_t tpid = 0x8100;
    std::uint16_t tci = 0;
};

struct Rig {
    bool aux_supported = false;
    dc_eth_cap_handle *plain = nullptr;
    dc_eth_cap_handle *aux = nullptr;
    Seen plain_seen;
    Seen aux_seen;
    int peer = -1;
    sockaddr_ll peer_addr{};
    int reference = -1;
    std::uint64_t nonce = 0;
    int console = -1;  // perf's report
};

void must(bool ok, const char *what)
{
    FUZZ_CHECK(ok, "set-up: %s", what);
}

Rig &rig()
{
    static Rig *r = [] {
        auto *r = new Rig;
        // The link tool must not inherit a preloaded sanitizer runtime (the
        // fuzz run's), whose leak report would fail it.
        unsetenv("LD_PRELOAD");
        must(varda::test::make_veth(kBoard, kPeer) == 0, "veth pair");
        for (const char *name : {kBoard, kPeer})
            must(varda::test::run_program({"ip", "link", "set", name, "mtu", std::to_string(kMtu)}), "MTU");
        r->peer = varda::test::bound_raw_socket(kPeer, &r->peer_addr);
        sockaddr_ll addr{};
        r->reference = varda::test::bound_raw_socket(kBoard, &addr);
        must(r->peer >= 0 && r->reference >= 0, "raw sockets");
        const int one = 1;
        r->aux_supported = setsockopt(r->reference, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one) == 0;

        dc_eth_cap_init_param plain{};
        plain.eth_no = 6;
        std::strcpy(plain.eth_name, "eth");
        must(dc_eth_cap_init_ext(&plain, 0, &r->plain) == DC_OK, "plain capture");
        const dc_eth_cap_recv_func pf{0, record, &r->plain_seen};
        must(dc_eth_cap_reg_recvfunc(r->plain, &pf) == DC_OK, "plain registration");
        if (r->aux_supported) {
            dc_eth_cap_init_param aux{};
            aux.eth_no = DC_ETH_NAME_ONLY;
            std::strcpy(aux.eth_name, kBoard);
            must(dc_eth_cap_init_ext(&aux, 1, &r->aux) == DC_OK, "auxiliary capture");
            const dc_eth_cap_recv_func af{0, record, &r->aux_seen};
            must(dc_eth_cap_reg_recvfunc(r->aux, &af) == DC_OK, "auxiliary registration");
        }
        r->nonce = std::random_device{}() | std::uint64_t{std::random_device{}()} << 32;
        r->console = memfd_create("perf_report", MFD_CLOEXEC);
        must(r->console >= 0, "report file");
        return r;
    }();
    return *r;
}

Frame marker(std::uint64_t nonce)
{
    Frame m(kMarkerLen, 0);
    std::memset(m.data(), 0xFF, 6);
    m[6] = 0x02;
    m[12] = kMarkerType >> 8;
    m[13] = kMarkerType & 0xFF;
    std::memcpy(m.data() + 14, &nonce, sizeof nonce);
    return m;
}

bool send_frame(const Rig &r, const std::uint8_t *data, std::size_t len)
{
    return sendto(r.peer, data, len, 0, reinterpret_cast<const sockaddr *>(&r.peer_addr), sizeof r.peer_addr) ==
           static_cast<ssize_t>(len);
}

// The reference socket's frames up to the marker (not included).
std::vector<Delivered> delivered_until(const Rig &r, const Frame &mark)
{
    std::vector<Delivered> out;
    static std::vector<std::uint8_t> buf(1 << 16);
    for (;;) {
        pollfd p{r.reference, POLLIN, 0};
        FUZZ_CHECK(poll(&p, 1, 20000) == 1, "the marker never reached the board's end");
        sockaddr_ll from{};
        iovec iov{buf.data(), buf.size()};
        alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(tpacket_auxdata))];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(r.reference, &msg, MSG_TRUNC);
        FUZZ_CHECK(n >= 0, "reference receive failed");
        if (from.sll_pkttype == PACKET_OUTGOING)
            continue;
        Delivered d;
        d.len = static_cast<std::size_t>(n);
        d.bytes.assign(buf.begin(), buf.begin() + static_cast<long>(std::min(d.len, buf.size())));
        if (d.bytes == mark)
            return out;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_PACKET || c->cmsg_type != PACKET_AUXDATA)
                continue;
            tpacket_auxdata aux{};
            std::memcpy(&aux, CMSG_DATA(c), sizeof aux);
            d.tagged = (aux.tp_status & TP_STATUS_VLAN_VALID) != 0;
            d.tci = aux.tp_vlan_tci;
            if ((aux.tp_status & TP_STATUS_VLAN_TPID_VALID) != 0)
                d.tpid = aux.tp_vlan_tpid;
        }
        out.push_back(std::move(d));
    }
}

// A handle's frames up to the marker, once it has arrived.
std::vector<Frame> seen_until(Seen &seen, const Frame &mark, const char *who)
{
    std::unique_lock lock(seen.mu);
    const bool arrived =
        seen.cv.wait_for(lock, kWait, [&] { return !seen.frames.empty() && seen.frames.back() == mark; });
    FUZZ_CHECK(arrived, "%s capture: the marker never arrived (%zu frames)", who, seen.frames.size());
    std::vector<Frame> out(seen.frames.begin(), seen.frames.end() - 1);
    seen.frames.clear();
    return out;
}

dc_eth_cap_stat_info stats(dc_eth_cap_handle *h)
{
    dc_eth_cap_stat_info st{};
    FUZZ_CHECK(dc_eth_cap_get_stat(h, &st) == DC_OK, "statistics refused");
    return st;
}

// Accepted frames and length buckets went up by exactly these frames and the
// marker; refused frames by `refused`.
void check_counts(const dc_eth_cap_stat_info &before, const dc_eth_cap_stat_info &after,
                  const std::vector<Frame> &handed, std::uint32_t refused, const char *who)
{
    std::uint32_t buckets[7] = {};
    static constexpr std::size_t kTops[] = {64, 127, 255, 511, 1024, 1518};
    std::vector<std::size_t> lens{kMarkerLen};
    for (const Frame &f : handed)
        lens.push_back(f.size());
    for (std::size_t len : lens) {
        unsigned i = 0;
        while (i < 6 && len > kTops[i])
            ++i;
        ++buckets[i];
    }
    FUZZ_CHECK(after.rxpkt - before.rxpkt == lens.size(), "%s: rxpkt went up by %u for %zu frames", who,
               after.rxpkt - before.rxpkt, lens.size());
    FUZZ_CHECK(after.pkttype_err - before.pkttype_err == refused, "%s: pkttype_err went up by %u, not %u", who,
               after.pkttype_err - before.pkttype_err, refused);
    const std::uint32_t *b0 = &before.rxpkt_64, *a0 = &after.rxpkt_64;
    for (unsigned i = 0; i < 7; ++i)
        FUZZ_CHECK(a0[i] - b0[i] == buckets[i], "%s: length bucket %u went up by %u, not %u", who, i, a0[i] - b0[i],
                   buckets[i]);
}

std::string hex(const Frame &f)
{
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < f.size() && i < 24; ++i) {
        std::snprintf(b, sizeof b, "%02x", f[i]);
        s += b;
    }
    return s;
}

// A capture loop's frames against those it should have handed on.
void check_frames(const std::vector<Frame> &seen, const std::vector<Frame> &want, const char *who)
{
    FUZZ_CHECK(seen.size() == want.size(), "%s capture handed on %zu frames, not %zu", who, seen.size(), want.size());
    for (std::size_t i = 0; i < seen.size(); ++i)
        FUZZ_CHECK(seen[i] == want[i], "%s capture frame %zu: %zu bytes %s..., expected %zu bytes %s...", who, i,
                   seen[i].size(), hex(seen[i]).c_str(), want[i].size(), hex(want[i]).c_str());
}

unsigned perf_others(const Rig &r, void *ctx)
{
    const int saved = g_diag_io_fd;
    g_diag_io_fd = r.console;
    (void)ftruncate(r.console, 0);
    (void)lseek(r.console, 0, SEEK_SET);
    g_diag_perf_protocol.report(ctx);
    g_diag_io_fd = saved;
    char text[64] = {};
    (void)pread(r.console, text, sizeof text - 1, 0);
    unsigned others = ~0u;
    FUZZ_CHECK(std::sscanf(text, "perf: other packets cnt : %u", &others) == 1, "perf report \"%s\"", text);
    return others;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Rig &r = rig();
    varda_fuzz::Input in(data, size);
    const std::uint32_t perf_size = in.take<std::uint16_t>() % 2048;
    const auto sent = in.bytes(kMaxFrame);

    diag_ping_args args{kBoard, perf_size, 0, nullptr};
    void *perf = g_diag_perf_protocol.create(&args);
    FUZZ_CHECK(perf != nullptr, "perf refused the board's interface");
    const std::uint32_t frame_size = args.size;
    FUZZ_CHECK(frame_size == std::max<std::uint32_t>(perf_size, 20), "perf frame size %u for %u", frame_size,
               perf_size);

    const dc_eth_cap_stat_info plain_before = stats(r.plain);
    const dc_eth_cap_stat_info aux_before = r.aux != nullptr ? stats(r.aux) : dc_eth_cap_stat_info{};
    ++r.nonce;
    const Frame mark = marker(r.nonce);
    const bool went = send_frame(r, sent.data(), sent.size());
    FUZZ_CHECK(send_frame(r, mark.data(), mark.size()), "the marker could not be sent");

    const std::vector<Delivered> got = delivered_until(r, mark);
    FUZZ_CHECK(went || got.empty(), "a frame arrived that the peer could not send");

    // The plain loop: every frame, cut to what one receive takes.
    std::vector<Frame> want_plain;
    for (const Delivered &d : got)
        want_plain.emplace_back(d.bytes.begin(), d.bytes.begin() + static_cast<long>(std::min(d.len, kCapMax)));
    const std::vector<Frame> plain = seen_until(r.plain_seen, mark, "plain");
    check_frames(plain, want_plain, "plain");
    check_counts(plain_before, stats(r.plain), plain, 0, "plain");

    // The auxiliary loop: the frame as it was on the wire, tag and all.
    if (r.aux != nullptr) {
        std::vector<Frame> want_aux;
        std::uint32_t refused = 0;
        for (const Delivered &d : got) {
            if (d.len < kAuxMin || d.len > kCapMax) {
                ++refused;
                continue;
            }
            Frame f = d.bytes;
            if (d.tagged) {
                const std::uint8_t tag[4] = {static_cast<std::uint8_t>(d.tpid >> 8), static_cast<std::uint8_t>(d.tpid),
                                             static_cast<std::uint8_t>(d.tci >> 8), static_cast<std::uint8_t>(d.tci)};
                f.insert(f.begin() + 12, tag, tag + 4);
            }
            if (got.size() == 1)
                FUZZ_CHECK(f == Frame(sent.begin(), sent.end()), "the reference does not give back the frame sent");
            want_aux.push_back(std::move(f));
        }
        const std::vector<Frame> aux = seen_until(r.aux_seen, mark, "auxiliary");
        check_frames(aux, want_aux, "auxiliary");
        check_counts(aux_before, stats(r.aux), aux, refused, "auxiliary");
    }

    // perf: one receive per delivered frame and one for the marker.
    unsigned others = 0;
    for (const Delivered &d : got) {
        const bool answer = d.len == frame_size && d.bytes.size() >= 14 && d.bytes[12] == 0xDD && d.bytes[13] == 0xDD;
        const int rc = g_diag_perf_protocol.recv(perf, 0);
        FUZZ_CHECK(rc == (answer ? 1 : 0), "perf gave %d for a %zu-byte frame %s... (frame size %u)", rc, d.len,
                   hex(d.bytes).c_str(), frame_size);
        others += answer ? 0 : 1;
    }
    FUZZ_CHECK(g_diag_perf_protocol.recv(perf, 0) == 0, "perf counted the marker as an answer");
    ++others;
    FUZZ_CHECK(perf_others(r, perf) == others, "perf counted %u other frames, not %u", perf_others(r, perf), others);
    g_diag_perf_protocol.stop(perf);
    g_diag_perf_protocol.destroy(perf);
    return 0;
}
