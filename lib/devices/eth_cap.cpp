// Raw Ethernet capture: a packet socket per handle, a receive task that
// dispatches every frame to the registered receive functions, and the
// handle's settings and diagnostics.
//
// Lifetime rules the public interface leaves to us: creation and deletion
// are serialised by one table lock; the receive task walks the list only
// with the handle's semaphore held and cannot be cancelled inside a receive
// function, so nothing it can reach is freed under it; deletion cancels the
// task and joins it before the socket is closed and the list freed, and a
// deletion that fails half-way remembers what it already did.
#include <varda/clock.h>
#include <varda/eth.h>
#include <varda/eth_cap.h>
#include <varda/log.h>
#include <varda/os.h>
#include <varda/print.h>
#include <varda/sem.h>
#include <varda/task.h>

#include <brakset.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr dc_errcode code(uint32_t reason) { return DC_ERRCODE(DC_CLASS_ETH_CAP, 0, reason); }
constexpr dc_log_id kErr = 0x1C00001;
constexpr dc_log_id kInfo = 0x1C00003;
// kFrameMax plus kTagRoom: 10240 + 20 = 10260 bytes. In the auxiliary mode a full-size frame read
// at offset kTagRoom still fits, and its header can be moved back into the room in front of it.
constexpr uint32_t kRecvBufLen = 10260;
constexpr uint32_t kFrameMax = 10240;
constexpr uint32_t kTagRoom = 20;
// Size asked for both socket buffers at creation: 0x300000 bytes, 3 MiB.
constexpr uint32_t kSockBuf = 0x300000;
// Number of per-call timing samples kept in ts.ring.
constexpr uint32_t kRing = 20000;
// In the auxiliary mode, frames shorter than this are counted as pkttype_err and dropped, well
// above the 12 address bytes that tag insertion moves.
constexpr uint32_t kMinAuxFrame = 32;

// One registered receive function. Entries form a circular doubly linked list whose head is a
// zero-filled sentinel owned by the handle. The list is kept in ascending priority, with equal
// priorities in registration order.
struct Entry {
    uint32_t priority;
    dc_eth_cap_recv_fn recvfunc;
    void *param;
    Entry *next;
    Entry *prev;
};

}  // namespace

// Everything one capture instance owns: the bound packet socket, the buffer the task reads into,
// the task and the semaphore guarding the receive list, plus counters, trace settings and the
// timing ring. It is built with placement new in zeroed memory from dc_malloc_zero and torn down
// by free_handle.
struct dc_eth_cap_handle {
    // -1 until the socket is opened and again after a deletion closes it; send and the MTU calls
    // refuse a negative value.
    int32_t cap_sockfd;
    uint8_t *recv_buf;
    // The buffer lengths last set successfully, or 0 if forcing the size at creation failed. The
    // setters skip a request equal to the recorded value.
    uint32_t sock_recvbuflen;
    uint32_t sock_sendbuflen;
    dc_task_id taskid;
    dc_sem_id semid;
    Entry *list;
    dc_eth_cap_stat_info stat_info;
    dc_eth_cap_init_param init_param;
    // Filled at creation with the interface index and ETH_P_ALL, and used both to bind and as the
    // destination of every send.
    sockaddr_ll addr;
    // Holds the receive function that dispatch is running, and nullptr between calls.
    std::atomic<dc_eth_cap_recv_fn> current;
    struct {
        // Atomic so the task sees flags changed from another thread. It is tested once per frame
        // for RX dumps and twice per receive call for timing.
        std::atomic<uint32_t> debug;
        // Bytes to dump per frame; 0, or a value larger than the frame, means the whole frame.
        uint32_t rx_print_len;
        uint32_t tx_print_len;
    } trace;
    struct {
        // Clock ticks at the start of the receive call being timed.
        uint64_t start;
        // Next ring slot, wrapping at kRing; it is also the count that dc_eth_cap_show_ts prints.
        uint32_t num;
        // Clock ticks per microsecond, worked out once from the clock frequency and 0 until then.
        uint32_t us_mod;
        uint32_t ring[kRing];
    } ts;
    // The receive task's thread, once it has started.
    std::atomic<bool> thread_known;
    // Valid only after thread_known is true; end_task cancels this thread.
    pthread_t thread;
    bool task_gone;    // cancelled and joined by a deletion
    bool socket_gone;  // closed by a deletion
    // Set at creation from the aux argument; it is what chooses aux_loop over plain_loop.
    bool aux;
};

extern "C" {
// Slots of live handles. A handle is accepted by the API only while it sits here, and slots are
// filled and cleared only under table_mu.
VARDA_API dc_eth_cap_handle *g_eth_cap_handle[DC_ETH_CAP_HANDLES] = {};
}

namespace {

// A function-local static, so the mutex exists on first use whatever the order of static
// initialisation.
std::mutex &table_mu()
{
    static std::mutex mu;
    return mu;
}

struct Label {
    char text[20];
};

// "%s%u" of name and number, whatever the number.
bool make_label(const dc_eth_cap_init_param &p, Label &out)
{
    // snprintf_s truncates to the 19 characters that fit, so a long name still yields a label;
    // only a negative return counts as failure.
    return snprintf_s(out.text, sizeof out.text, sizeof out.text - 1, "%s%u", p.eth_name, p.eth_no) >= 0;
}

// Gives a label for log lines even when formatting fails. In that case the text stays zero-filled
// and the failure is logged.
Label label_or_log(const dc_eth_cap_init_param &p)
{
    Label l{};
    if (!make_label(p, l))
        dc_log_msg(DC_LOG_INFO, "snprintf_s failed!rc = 0x%x\n", 0u);
    return l;
}

// The interface name for the kernel: the bare name without a number.
void if_name(const dc_eth_cap_init_param &p, char (&out)[IFNAMSIZ])
{
    // Cut to the kernel's name length, as the formatter does.
    if (p.eth_no == DC_ETH_NAME_ONLY)
        (void)snprintf_s(out, sizeof out, sizeof out - 1, "%s", p.eth_name);
    else
        (void)snprintf_s(out, sizeof out, sizeof out - 1, "%s%u", p.eth_name, p.eth_no);
}

// Compares pointers only, so it never reads through h and a freed pointer is simply not found.
bool in_table(const dc_eth_cap_handle *h)
{
    for (const dc_eth_cap_handle *slot : g_eth_cap_handle)
        if (slot == h)
            return true;
    return false;
}

// The common checks: 0 for a handle in the table.
dc_errcode check(const dc_eth_cap_handle *h)
{
    // A null handle gets reason 0x01 without a log line; one not in the table gets 0x03 and is
    // logged.
    if (h == nullptr)
        return code(0x01);
    if (!in_table(h)) {
        dc_log_msg(kErr, "Invalid handle\n");
        return code(0x03);
    }
    return DC_OK;
}

// The same for a call whose output the caller must give.
dc_errcode check(const dc_eth_cap_handle *h, const void *out) { return out == nullptr ? code(0x01) : check(h); }

// Treats bucket64 and the six counters after it in dc_eth_cap_stat_info as one array of seven, in
// the order kNames lists them. Example: len 64 stays in bucket 0, 65 moves to bucket 1, 1518 lands
// in bucket 5, and 1519 passes all six tops into bucket 6.
void count_len(uint32_t *bucket64, uint32_t len)
{
    // 64, 127, 255, 511, 1024, 1518, then the rest.
    static constexpr uint32_t kTops[] = {64, 127, 255, 511, 1024, 1518};
    uint32_t i = 0;
    while (i < 6 && len > kTops[i])
        ++i;
    ++bucket64[i];
}

// Prints a frame in hex, sixteen bytes per line, under a header giving the interface and the full
// length.
void dump(const dc_eth_cap_handle &h, const uint8_t *data, uint32_t len, bool rx)
{
    dc_mml_scmd_printf(rx ? "\n----------%s%d rx, pkt len(%u)----------\n" : "\n----------%s%d tx, pkt len(%u)----------\n",
                       h.init_param.eth_name, static_cast<int>(h.init_param.eth_no), len);
    const uint32_t want = rx ? h.trace.rx_print_len : h.trace.tx_print_len;
    // Example: with rx_print_len 64, a 60-byte frame prints all 60 bytes and a 1500-byte one
    // prints 64; with 0 the whole frame is printed.
    const uint32_t n = want != 0 && want <= len ? want : len;
    for (uint32_t i = 0; i < n; ++i) {
        dc_mml_scmd_printf("%02X ", data[i]);
        if ((i + 1) % 16 == 0)
            dc_mml_scmd_printf("\n");
    }
    // Ends a partial last line; a count that is a multiple of 16 already ended with a newline
    // inside the loop.
    if (n % 16 != 0)
        dc_mml_scmd_printf("\n");
}

// Hands one frame to the receive functions in list order; the stop word
// of one of them ends the walk and the task.
uint32_t dispatch(dc_eth_cap_handle &h, dc_eth_cap_pkt &pkt)
{
    // Starts after the sentinel and stops on returning to it, so an empty list does nothing. The
    // caller holds the semaphore, so no entry can be unlinked or freed during the walk.
    for (Entry *e = h.list->next; e != h.list; e = e->next) {
        // An entry registered with a null function stays in the list but is passed over.
        if (e->recvfunc == nullptr)
            continue;
        bool started = false;
        // The flag is read before and after the call separately. If timing was off at the start,
        // started stays false and nothing is recorded even if the flag is on afterwards.
        if ((h.trace.debug & DC_ETH_CAP_DEBUG_TIME) != 0) {
            if (const dc_errcode rc = dc_clock_get_64(0, &h.ts.start); rc != DC_OK)
                dc_log_msg(kErr, "dc_clock_get_64 error(%u)\n", rc);
            else
                started = true;
        }
        h.current = e->recvfunc;
        const auto rc = static_cast<uint32_t>(e->recvfunc(&pkt, &h.init_param, e->param));
        h.current = nullptr;
        if ((h.trace.debug & DC_ETH_CAP_DEBUG_TIME) != 0) {
            uint64_t end = 0;
            bool measured = started;
            if (const dc_errcode crc = dc_clock_get_64(0, &end); crc != DC_OK) {
                dc_log_msg(kErr, "dc_clock_get_64 error(%u)\n", crc);
                measured = false;
            }
            // Ticks per microsecond are worked out on the first measured call. A 100 MHz clock
            // gives 100, so a call of 2500 ticks records 25 microseconds. A clock under 1 MHz
            // leaves us_mod at 0, and each sample is then recorded as 0.
            if (measured && h.ts.us_mod == 0) {
                uint32_t freq = 0;
                if (const dc_errcode frc = dc_clock_get_freq(0, &freq); frc != DC_OK) {
                    dc_log_msg(kErr, "dc_clock_get_freq error(%u)\n", frc);
                    measured = false;
                } else {
                    h.ts.us_mod = freq / 1000000;
                }
            }
            if (measured) {
                uint32_t us = 0;
                if (h.ts.us_mod != 0) {
                    us = static_cast<uint32_t>((end - h.ts.start) / h.ts.us_mod);
                    if (us > h.stat_info.longest_time)
                        h.stat_info.longest_time = us;
                }
                // ts.num is kept below kRing, so the modulo never changes the index. After 20000
                // samples it wraps to 0 and older samples are overwritten from the front.
                h.ts.ring[h.ts.num % kRing] = us;
                h.ts.num = (h.ts.num + 1) % kRing;
            }
        }
        // Only the stop word matters; any other return goes on to the next entry. Later entries
        // never see a frame on which an earlier one stopped, and the task then ends.
        if (rc == DC_ETH_CAP_RECV_STOP)
            return rc;
    }
    return 0;
}

// Counts the frame and optionally dumps it, then dispatches it with the semaphore held, so
// registration, unregistration and deletion wait for the receive functions to return.
void accept_frame(dc_eth_cap_handle &h, uint8_t *data, uint32_t len, bool &stop)
{
    if ((h.trace.debug & DC_ETH_CAP_DEBUG_RX) != 0)
        dump(h, data, len, true);
    ++h.stat_info.rxpkt;
    count_len(&h.stat_info.rxpkt_64, len);
    // The packet points into the handle's receive buffer, which the next read overwrites.
    dc_eth_cap_pkt pkt{len, data};
    // If the semaphore cannot be taken, the frame is counted but given to no function, and the
    // task keeps running.
    if (dc_sem_down(h.semid) != DC_OK)
        return;
    stop = dispatch(h, pkt) == DC_ETH_CAP_RECV_STOP;
    (void)dc_sem_up(h.semid);
}

// Cancellation reaches the task only while it waits for a frame.
void cancel_point(bool open)
{
    int old = 0;
    pthread_setcancelstate(open ? PTHREAD_CANCEL_ENABLE : PTHREAD_CANCEL_DISABLE, &old);
}

// Runs first in each task so cancellation is off before anything else, then publishes the thread
// id. The release store pairs with the acquire load in end_task, so h.thread is set before it is
// read.
void task_started(dc_eth_cap_handle &h)
{
    cancel_point(false);
    h.thread = pthread_self();
    h.thread_known.store(true, std::memory_order_release);
}

void *plain_loop(void *arg)
{
    auto &h = *static_cast<dc_eth_cap_handle *>(arg);
    task_started(h);
    // Runs until a receive function returns the stop word, or until the task is cancelled while
    // waiting in recvfrom.
    for (bool stop = false; !stop;) {
        sockaddr_ll from{};
        socklen_t from_len = sizeof from;
        cancel_point(true);
        // Reads at most kFrameMax bytes; a longer datagram is cut by the socket and the excess is
        // lost.
        const ssize_t n = recvfrom(h.cap_sockfd, h.recv_buf, kFrameMax, 0, reinterpret_cast<sockaddr *>(&from),
                                   &from_len);
        cancel_point(false);
        // A failed read, including one ended by a receive timeout, is counted as rcverr and the
        // loop reads again.
        if (n == -1) {
            ++h.stat_info.rcverr;
            continue;
        }
        // Frames this host sent also appear on a packet socket; here they are counted as
        // pkttype_err and not dispatched.
        if (from.sll_pkttype == PACKET_OUTGOING) {
            ++h.stat_info.pkttype_err;
            continue;
        }
        accept_frame(h, h.recv_buf, static_cast<uint32_t>(n), stop);
    }
    return nullptr;
}

// Same loop as plain_loop, but it asks the kernel for packet auxiliary data and puts any VLAN tag
// the kernel stripped back into the frame before dispatch.
void *aux_loop(void *arg)
{
    auto &h = *static_cast<dc_eth_cap_handle *>(arg);
    task_started(h);
    // Room for the whole auxiliary record: on a 64-bit host it is larger
    // than on the target.
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(tpacket_auxdata))];
    for (bool stop = false; !stop;) {
        sockaddr_ll from{};
        // Reading at recv_buf + kTagRoom leaves kTagRoom bytes in front of the frame for the
        // header bytes that tag insertion moves back.
        iovec iov{h.recv_buf + kTagRoom, kFrameMax};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cancel_point(true);
        // With MSG_TRUNC a packet socket returns the frame's real length even when it did not fit,
        // which lets the size check below reject cut frames.
        const ssize_t n = recvmsg(h.cap_sockfd, &msg, MSG_TRUNC);
        cancel_point(false);
        if (n == -1) {
            // Interrupted and timed-out reads retry without counting; other errors count as
            // rcverr.
            if (errno != EINTR && errno != EAGAIN)
                ++h.stat_info.rcverr;
            continue;
        }
        // Outgoing frames are dropped without counting, unlike in plain_loop.
        if (from.sll_pkttype == PACKET_OUTGOING)
            continue;
        // Frames from another interface, frames longer than kFrameMax (which were cut short) and
        // frames shorter than kMinAuxFrame are counted as pkttype_err and dropped.
        if (from.sll_ifindex != h.addr.sll_ifindex || n > static_cast<ssize_t>(kFrameMax) ||
            n < static_cast<ssize_t>(kMinAuxFrame)) {
            ++h.stat_info.pkttype_err;
            continue;
        }
        uint8_t *data = h.recv_buf + kTagRoom;
        auto len = static_cast<uint32_t>(n);
        // Walks every control message, using only a full-size PACKET_AUXDATA record at the
        // SOL_PACKET level.
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_len < CMSG_LEN(sizeof(tpacket_auxdata)) || c->cmsg_level != SOL_PACKET ||
                c->cmsg_type != PACKET_AUXDATA)
                continue;
            tpacket_auxdata aux{};
            // Copied out because CMSG_DATA need not be aligned for tpacket_auxdata.
            std::memcpy(&aux, CMSG_DATA(c), sizeof aux);
            if ((aux.tp_status & TP_STATUS_VLAN_VALID) == 0)
                continue;
            // Put back the tag that the kernel took out of the frame, with
            // its own TPID where the kernel gives it: an 802.1ad tag must
            // not come back as an 802.1Q one.
            const uint16_t tpid =
                (aux.tp_status & TP_STATUS_VLAN_TPID_VALID) != 0 ? aux.tp_vlan_tpid : uint16_t{ETH_P_8021Q};
            // Example: a 60-byte frame read at recv_buf + 20 has its 12 address bytes moved to
            // recv_buf + 16. Bytes 12–13 then get the TPID and 14–15 the TCI in network order, the
            // old EtherType now sits at offset 16, and len becomes 64.
            std::memmove(data - 4, data, 12);
            data -= 4;
            data[12] = static_cast<uint8_t>(tpid >> 8);
            data[13] = static_cast<uint8_t>(tpid);
            const uint16_t tci = htons(aux.tp_vlan_tci);
            std::memcpy(data + 14, &tci, 2);
            len += 4;
        }
        accept_frame(h, data, len, stop);
    }
    return nullptr;
}

// Frees what a handle owns; the task and the socket must be gone.
void free_handle(dc_eth_cap_handle *h)
{
    if (h->list != nullptr) {
        // Takes the next pointer before each dc_free, because the entry's memory is gone
        // afterwards.
        for (Entry *e = h->list->next; e != h->list;) {
            Entry *next = e->next;
            dc_free(e);
            e = next;
        }
        dc_free(h->list);
    }
    if (h->semid != nullptr)
        (void)dc_sem_delete(h->semid);
    dc_free(h->recv_buf);
    h->~dc_eth_cap_handle();
    dc_free(h);
}

// Does nothing when no task was created or an earlier delete call already ended it. Otherwise it
// cancels the task, which takes effect only while the task waits in recvfrom or recvmsg, and waits
// for it to finish.
void end_task(dc_eth_cap_handle &h)
{
    if (h.task_gone || h.taskid == nullptr)
        return;
    // The task may not have run yet when a handle is deleted right after creation; yielding until
    // thread_known is set makes pthread_cancel target the right thread.
    while (!h.thread_known.load(std::memory_order_acquire))
        sched_yield();
    pthread_cancel(h.thread);
    (void)dc_task_wait(h.taskid);
    h.task_gone = true;
}

// Checks the arguments and the table, then makes the socket, semaphore, buffer, list and finally
// the task, so the task starts only after everything it touches exists. Any failure unwinds
// through free_handle, and the handle enters the table only on full success.
dc_errcode create(const dc_eth_cap_init_param *param, uint32_t aux, dc_eth_cap_handle **out)
{
    // An empty name is refused as a bad argument.
    if (out == nullptr || param == nullptr || param->eth_name[0] == '\0')
        return code(0x01);
    Label label{};
    if (!make_label(*param, label))
        return code(0x02);
    // Refuses a second handle for the same name and number, comparing up to 16 name characters;
    // the scan stops at the first empty slot.
    for (const dc_eth_cap_handle *slot : g_eth_cap_handle) {
        if (slot == nullptr)
            break;
        if (slot->init_param.eth_no == param->eth_no &&
            std::strncmp(slot->init_param.eth_name, param->eth_name, 16) == 0) {
            dc_log_msg(kErr, "%s is already init!\n", label.text);
            return code(0x02);
        }
    }
    // Only checks that an empty slot exists. The slot is taken at the end, and it cannot be lost
    // meanwhile because the caller holds table_mu.
    bool room = false;
    for (const dc_eth_cap_handle *slot : g_eth_cap_handle)
        room = room || slot == nullptr;
    if (!room) {
        dc_log_msg(kErr, "%s no mem!\n", label.text);
        return code(0x10);
    }

    void *mem = dc_malloc_zero(sizeof(dc_eth_cap_handle), kErr);
    if (mem == nullptr) {
        dc_log_msg(kErr, "%s malloc for handle error!\n", label.text);
        return code(0x05);
    }
    auto *h = new (mem) dc_eth_cap_handle();
    // In zeroed memory the descriptor would read as 0; -1 marks that no socket is open yet.
    h->cap_sockfd = -1;
    h->aux = aux != 0;
    if (snprintf_s(h->init_param.eth_name, sizeof h->init_param.eth_name, sizeof h->init_param.eth_name - 1, "%s",
                   param->eth_name) < 0) {
        free_handle(h);
        return code(0x02);
    }
    h->init_param.eth_no = param->eth_no;
    // Dumps start at 64 bytes per frame in each direction.
    h->trace.rx_print_len = 64;
    h->trace.tx_print_len = 64;

    dc_errcode rc = DC_OK;
    // ETH_P_ALL in network order makes the socket see every protocol; SOCK_CLOEXEC keeps the
    // descriptor out of programs started with exec.
    h->cap_sockfd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (h->cap_sockfd < 0) {
        dc_log_msg(kErr, "%s create socket error!err=%d\n", label.text, errno);
        free_handle(h);
        return code(0x3C);
    }
    h->addr.sll_family = AF_PACKET;
    ifreq ifr{};
    if_name(h->init_param, ifr.ifr_name);
    const int one = 1;
    uint32_t buf = kSockBuf;
    // The interface index comes from the kernel name built by if_name; without it the socket
    // cannot be bound to the interface.
    if (dc_ioctl3(h->cap_sockfd, SIOCGIFINDEX, &ifr) != 0) {
        dc_log_msg(kErr, "%s SIOCGIFINDEX error!handle\n", label.text);
        rc = code(0x3F);
    } else if (aux != 0 && setsockopt(h->cap_sockfd, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one) != 0) {
        dc_log_msg(kErr, "%s set PACKET_AUXDATA on fail!\n", label.text);
        rc = code(0x43);
    }
    if (rc == DC_OK) {
        // A failure to force either buffer size is only logged: creation goes on, and the recorded
        // length stays 0.
        if (setsockopt(h->cap_sockfd, SOL_SOCKET, SO_RCVBUFFORCE, &buf, sizeof buf) != 0)
            dc_log_msg(kErr, "%s should set eth buf=0x%x, errno = %d\n", label.text, kSockBuf, errno);
        else
            h->sock_recvbuflen = kSockBuf;
        if (setsockopt(h->cap_sockfd, SOL_SOCKET, SO_SNDBUFFORCE, &buf, sizeof buf) != 0)
            dc_log_msg(kErr, "%s should set eth send buf=0x%x, errno = %d\n", label.text, kSockBuf, errno);
        else
            h->sock_sendbuflen = kSockBuf;
        h->addr.sll_protocol = htons(ETH_P_ALL);
        h->addr.sll_ifindex = ifr.ifr_ifindex;
        // Binding to the interface index limits capture to that interface.
        if (const int brc = bind(h->cap_sockfd, reinterpret_cast<sockaddr *>(&h->addr), sizeof h->addr); brc != 0) {
            dc_log_msg(kErr, "%s bind error!rt=0x%x\n", label.text, static_cast<unsigned>(brc));
            rc = code(0x40);
        }
    }
    if (rc == DC_OK) {
        h->semid = dc_sem_create(0, 1, 0x1C00001);
        if (h->semid == nullptr) {
            dc_log_msg(kErr, "%s create sem error!\n", label.text);
            rc = code(0x28);
        }
    }
    if (rc == DC_OK) {
        h->recv_buf = static_cast<uint8_t *>(dc_malloc_zero(kRecvBufLen, kErr));
        if (h->recv_buf == nullptr) {
            dc_log_msg(kErr, "%s malloc recvbuf error!\n", label.text);
            rc = code(0x05);
        }
    }
    if (rc == DC_OK) {
        h->list = static_cast<Entry *>(dc_malloc_zero(sizeof(Entry), kErr));
        if (h->list == nullptr) {
            dc_log_msg(kErr, "%s malloc list error!\n", label.text);
            rc = code(0x05);
        } else {
            h->list->next = h->list;
            h->list->prev = h->list;
        }
    }
    if (rc == DC_OK) {
        char task_name[32];
        // The task name is cut to 31 characters; a formatting failure is logged and creation goes
        // on.
        if (snprintf_s(task_name, sizeof task_name, sizeof task_name - 1, "BspCap%s%u", h->init_param.eth_name,
                       h->init_param.eth_no) < 0)
            dc_log_msg(DC_LOG_INFO, "snprintf_s failed!rc = 0x%x\n", 0u);
        dc_log_msg(kInfo, "taskname:%s\r\n", task_name);
        // The entry point follows the aux argument, and the task receives the handle itself as its
        // argument.
        if (const dc_errcode trc = dc_task_create(&h->taskid, task_name, aux != 0 ? aux_loop : plain_loop, h, 30,
                                                  0x8000, 1);
            trc != DC_OK) {
            dc_log_msg(kErr, "%s create task error!rt=%x\n", label.text, trc);
            h->taskid = nullptr;
            rc = code(0x5A);
        }
    }
    // On any failure the socket is closed and everything made so far is freed. No task exists at
    // this point, because creating it is the last step.
    if (rc != DC_OK) {
        close(h->cap_sockfd);
        free_handle(h);
        return rc;
    }
    *out = h;
    // Takes the first empty slot; the room check above ensures there is one.
    for (dc_eth_cap_handle *&slot : g_eth_cap_handle) {
        if (slot == nullptr) {
            slot = h;
            break;
        }
    }
    dc_log_msg(kInfo, "%s handle!\n", label.text);
    return DC_OK;
}

// The task is ended before the socket closes and before anything is freed, because the task reads
// both. socket_gone and task_gone let a call that failed on the semaphore be repeated without
// cancelling or closing twice.
dc_errcode remove(dc_eth_cap_handle *h)
{
    if (const dc_errcode rc = check(h); rc != DC_OK)
        return rc;
    Label label{};
    if (!make_label(h->init_param, label))
        return code(0x6A);
    // The task first: nothing of the handle may go while it can run.
    end_task(*h);
    if (!h->socket_gone) {
        close(h->cap_sockfd);
        h->socket_gone = true;
        h->cap_sockfd = -1;
    }
    // Taking and giving back the semaphore waits for any other thread inside a locked section,
    // such as registration or a status print, to leave it before the list is freed.
    if (const dc_errcode rc = dc_sem_down(h->semid); rc != DC_OK) {
        dc_log_msg(kErr, "%s sem down err!rt=0x%x\n", label.text, rc);
        return code(0x29);
    }
    (void)dc_sem_up(h->semid);
    // Cleared before free_handle, so in_table stops accepting the pointer.
    for (dc_eth_cap_handle *&slot : g_eth_cap_handle)
        if (slot == h)
            slot = nullptr;
    free_handle(h);
    return DC_OK;
}

// option is SO_SNDTIMEO or SO_RCVTIMEO, and the seconds and microseconds go straight into a
// timeval. A receive timeout makes the task's reads end periodically: plain_loop counts each one
// as rcverr, while aux_loop retries quietly on EAGAIN.
dc_errcode set_timeout(dc_eth_cap_handle *h, int option, int32_t s, int32_t us, const char *what)
{
    if (const dc_errcode rc = check(h); rc != DC_OK)
        return rc;
    const timeval tv{s, us};
    if (setsockopt(h->cap_sockfd, SOL_SOCKET, option, &tv, sizeof tv) != 0) {
        dc_log_msg(kErr, "%s:%d set %s timeout fail, errno=%d\n", h->init_param.eth_name,
                   static_cast<int>(h->init_param.eth_no), what, errno);
        return code(0x4F);
    }
    dc_log_msg(kErr, "%s:%d set %s timeout (%d.%d)\n", h->init_param.eth_name, static_cast<int>(h->init_param.eth_no),
               what, static_cast<int>(s), static_cast<int>(us));
    return DC_OK;
}

}  // namespace

extern "C" {

dc_errcode dc_eth_cap_init_ext(const dc_eth_cap_init_param *param, uint32_t aux, dc_eth_cap_handle **out)
{
    // Holding the table lock makes the duplicate check, the free-slot check and the slot fill one
    // step against other creations and deletions.
    std::lock_guard lock(table_mu());
    return create(param, aux, out);
}

dc_errcode dc_eth_cap_delete(dc_eth_cap_handle *h)
{
    std::lock_guard lock(table_mu());
    return remove(h);
}

dc_errcode dc_eth_cap_reg_recvfunc(dc_eth_cap_handle *h, const dc_eth_cap_recv_func *f)
{
    // Priorities above DC_ETH_CAP_PRIO_MAX are refused.
    if (h == nullptr || f == nullptr || f->priority > DC_ETH_CAP_PRIO_MAX)
        return code(0x01);
    if (const dc_errcode rc = check(h); rc != DC_OK)
        return rc;
    if (h->list == nullptr)
        return code(0x01);
    const Label label = label_or_log(h->init_param);
    // The entry is allocated before the semaphore is taken, keeping the locked section short; if
    // the lock fails, the entry is freed.
    auto *e = static_cast<Entry *>(dc_malloc_zero(sizeof(Entry), kErr));
    if (e == nullptr)
        return code(0x05);
    e->priority = f->priority;
    e->recvfunc = f->recvfunc;
    e->param = f->param;
    if (const dc_errcode rc = dc_sem_down(h->semid); rc != DC_OK) {
        dc_free(e);
        dc_log_msg(kErr, "%s sem down err!rt=0x%x\n", label.text, rc);
        return code(0x29);
    }
    // Example: with priorities 1, 3, 3, 5, a new 3 goes after both 3s and before 5. With an empty
    // list it goes right after the sentinel.
    Entry *at = h->list->next;
    while (at != h->list && at->priority <= e->priority)
        at = at->next;
    e->next = at;
    e->prev = at->prev;
    at->prev->next = e;
    at->prev = e;
    // If giving the semaphore back fails, the entry stays linked even though an error is returned.
    if (const dc_errcode rc = dc_sem_up(h->semid); rc != DC_OK) {
        dc_log_msg(kErr, "%s sem up err!rt=0x%x,pri=0x%x\n", label.text, rc, f->priority);
        return code(0x2A);
    }
    dc_log_msg(kInfo, "%s reg ,pri=0x%x!\n", label.text, f->priority);
    return DC_OK;
}

dc_errcode dc_eth_cap_unreg_recvfunc(dc_eth_cap_handle *h, const dc_eth_cap_recv_func *f)
{
    if (h == nullptr || f == nullptr || f->priority > DC_ETH_CAP_PRIO_MAX)
        return code(0x01);
    if (const dc_errcode rc = check(h); rc != DC_OK)
        return rc;
    if (h->list == nullptr)
        return code(0x01);
    Label label{};
    if (!make_label(h->init_param, label))
        return code(0x02);
    if (dc_sem_down(h->semid) != DC_OK)
        return code(0x29);
    Entry *found = nullptr;
    for (Entry *e = h->list->next; e != h->list; e = e->next) {
        // Matches on priority and function only; param is not compared, and only the first match
        // is removed.
        if (e->priority == f->priority && e->recvfunc == f->recvfunc) {
            found = e;
            e->prev->next = e->next;
            e->next->prev = e->prev;
            break;
        }
    }
    (void)dc_sem_up(h->semid);
    if (found == nullptr) {
        dc_log_msg(kErr, "%s unreg ,pri=0x%x error!\n", label.text, f->priority);
        return code(0x03);
    }
    // Freed after the unlock: the entry is already out of the list, and dispatch walks the list
    // only with the semaphore held.
    dc_free(found);
    dc_log_msg(kInfo, "%s unreg ,pri=0x%x!\n", label.text, f->priority);
    return DC_OK;
}

// Counts and dumps first, so txpkt and the length buckets include frames whose send then fails.
// The frame goes unchanged to the interface the socket is bound to.
dc_errcode dc_eth_cap_send(dc_eth_cap_handle *h, const dc_eth_cap_pkt *pkt)
{
    if (const dc_errcode rc = check(h, pkt); rc != DC_OK)
        return rc;
    if (h->cap_sockfd < 0)
        return code(0x01);
    ++h->stat_info.txpkt;
    count_len(&h->stat_info.txpkt_64, pkt->len);
    if ((h->trace.debug & DC_ETH_CAP_DEBUG_TX) != 0)
        dump(*h, pkt->data, pkt->len, false);
    const ssize_t n = sendto(h->cap_sockfd, pkt->data, pkt->len, 0, reinterpret_cast<const sockaddr *>(&h->addr),
                             sizeof h->addr);
    if (n < 0) {
        dc_log_msg(kErr, "%s%d send pkt err!rt=0x%x,errno=%d\n", h->init_param.eth_name,
                   static_cast<int>(h->init_param.eth_no), static_cast<unsigned>(n), errno);
        ++h->stat_info.snderr;
        return code(0x41);
    }
    return DC_OK;
}

// Returns the first table slot that matches the number and the first 16 name characters; it
// returns null for a null name or when nothing matches.
dc_eth_cap_handle *dc_eth_cap_get_handle(const char *eth_name, uint32_t eth_no)
{
    if (eth_name == nullptr)
        return nullptr;
    for (dc_eth_cap_handle *slot : g_eth_cap_handle)
        if (slot != nullptr && slot->init_param.eth_no == eth_no &&
            std::strncmp(slot->init_param.eth_name, eth_name, 16) == 0)
            return slot;
    return nullptr;
}

// The descriptor stays owned by the handle, and a deletion closes it.
dc_errcode dc_eth_cap_get_sockfd(dc_eth_cap_handle *h, int32_t *fd)
{
    if (const dc_errcode rc = check(h, fd); rc != DC_OK)
        return rc;
    *fd = h->cap_sockfd;
    return DC_OK;
}

// ---- settings and diagnostics ----

dc_errcode dc_eth_cap_set_thread_priority(dc_eth_cap_handle *h, uint32_t priority)
{
    if (const dc_errcode rc = check(h); rc != DC_OK)
        return rc;
    const Label label = label_or_log(h->init_param);
    uint32_t now = 0;
    // Reads the current priority first, so an unchanged priority needs no set call.
    if (const dc_errcode rc = dc_task_get_priority(h->taskid, &now); rc != DC_OK) {
        dc_log_msg(kErr, "%s get priority fail!rt=0x%x\n", label.text, rc);
        return code(0x5C);
    }
    if (now == priority)
        return DC_OK;
    if (const dc_errcode rc = dc_task_set_priority(h->taskid, priority); rc != DC_OK) {
        dc_log_msg(kErr, "%s set priority=0x%x fail!rt=0x%x\n", label.text, priority, rc);
        return code(0x5B);
    }
    dc_log_msg(kErr, "%s set priority=0x%x ok!\n", label.text, priority);
    return DC_OK;
}

dc_errcode dc_eth_cap_get_thread_priority(dc_eth_cap_handle *h, uint32_t *priority)
{
    if (const dc_errcode rc = check(h, priority); rc != DC_OK)
        return rc;
    if (const dc_errcode rc = dc_task_get_priority(h->taskid, priority); rc != DC_OK) {
        dc_log_msg(kErr, "%s get priority fail!rt=0x%x\n", label_or_log(h->init_param).text, rc);
        return code(0x5C);
    }
    return DC_OK;
}

dc_errcode dc_eth_cap_set_recvbuflen(dc_eth_cap_handle *h, uint32_t len)
{
    if (h == nullptr) {
        dc_log_msg(kErr, "%s: cap handle null!\n", "dc_eth_cap_set_recvbuflen");
        return code(0x01);
    }
    if (const dc_errcode rc = check(h); rc != DC_OK)
        return rc;
    // Compared with the last recorded value, so repeating a request does nothing.
    if (len == h->sock_recvbuflen)
        return DC_OK;
    Label label{};
    if (!make_label(h->init_param, label))
        return code(0x42);
    // SO_RCVBUFFORCE needs CAP_NET_ADMIN on Linux, and the kernel keeps double the requested size;
    // the recorded value is the requested one.
    if (const int rc = setsockopt(h->cap_sockfd, SOL_SOCKET, SO_RCVBUFFORCE, &len, sizeof len); rc != 0) {
        dc_log_msg(kErr, "%s set recvbuf=0x%x fail!rt=0x%x\n", label.text, len, static_cast<unsigned>(rc));
        return code(0x42);
    }
    h->sock_recvbuflen = len;
    dc_log_msg(kErr, "%s set recvbuf=0x%x ok!\n", label.text, len);
    return DC_OK;
}

dc_errcode dc_eth_cap_set_sendbuflen(dc_eth_cap_handle *h, uint32_t len)
{
    if (h == nullptr) {
        dc_log_msg(kErr, "%s: cap handle null!\n", "dc_eth_cap_set_sendbuflen");
        return code(0x01);
    }
    // Zero is refused here, whereas the receive setter passes it on to the kernel.
    if (len == 0) {
        dc_log_msg(kErr, "buf len zero!\n");
        return code(0x01);
    }
    if (const dc_errcode rc = check(h); rc != DC_OK)
        return rc;
    if (len == h->sock_sendbuflen)
        return DC_OK;
    const Label label = label_or_log(h->init_param);
    if (const int rc = setsockopt(h->cap_sockfd, SOL_SOCKET, SO_SNDBUFFORCE, &len, sizeof len); rc != 0) {
        dc_log_msg(kErr, "%s sendbuf=0x%x fail!rt=0x%x\n", label.text, len, static_cast<unsigned>(rc));
        return code(0x42);
    }
    h->sock_sendbuflen = len;
    dc_log_msg(kInfo, "%s sendbuf=0x%x ok!\n", label.text, len);
    return DC_OK;
}

dc_errcode dc_eth_cap_set_send_timeout(dc_eth_cap_handle *h, int32_t seconds, int32_t microseconds)
{
    return set_timeout(h, SO_SNDTIMEO, seconds, microseconds, "send");
}

dc_errcode dc_eth_cap_set_receive_timeout(dc_eth_cap_handle *h, int32_t seconds, int32_t microseconds)
{
    return set_timeout(h, SO_RCVTIMEO, seconds, microseconds, "recv");
}

namespace {

// An MTU request on the handle's interface; the request's name goes into the
// log line when it fails.
dc_errcode mtu_request(dc_eth_cap_handle *h, uint32_t req, const char *req_name, ifreq &ifr, uint32_t fail)
{
    // ifr is both input and output: the caller fills ifr_mtu for a set and reads it back after a
    // get, while the interface name is filled in here from init_param. fail is the reason returned
    // when the ioctl fails.
    if (const dc_errcode rc = check(h); rc != DC_OK)
        return rc;
    if (h->cap_sockfd < 0)
        return code(0x01);
    if_name(h->init_param, ifr.ifr_name);
    if (const int rc = dc_ioctl3(h->cap_sockfd, req, &ifr); rc < 0) {
        dc_log_msg(kErr, "%s error:name=%s,rt=0x%x,errno=%d\n", req_name, ifr.ifr_name, static_cast<unsigned>(rc),
                   errno);
        return code(fail);
    }
    return DC_OK;
}

}  // namespace

// The handle is checked in the table too: a deleted handle's memory is
// gone.
dc_errcode dc_eth_cap_set_mtu(dc_eth_cap_handle *h, uint32_t mtu)
{
    if (h == nullptr || mtu == 0)
        return code(0x01);
    ifreq ifr{};
    ifr.ifr_mtu = static_cast<int>(mtu);
    if (const dc_errcode rc = mtu_request(h, SIOCSIFMTU, "SIOCSIFMTU", ifr, 0x4D); rc != DC_OK)
        return rc;
    dc_log_msg(kErr, "SIOCSIFMTU ok!name=%s,size=0x%x\n", ifr.ifr_name, mtu);
    return DC_OK;
}

dc_errcode dc_eth_cap_get_mtu(dc_eth_cap_handle *h, uint32_t *mtu)
{
    if (h == nullptr || mtu == nullptr)
        return code(0x01);
    ifreq ifr{};
    if (const dc_errcode rc = mtu_request(h, SIOCGIFMTU, "SIOCGIFMTU", ifr, 0x4E); rc != DC_OK)
        return rc;
    *mtu = static_cast<uint32_t>(ifr.ifr_mtu);
    return DC_OK;
}

void dc_eth_cap_set_debug(dc_eth_cap_handle *h, uint32_t flags)
{
    if (h == nullptr) {
        dc_log_msg(kErr, "handle is NULL!\n");
        return;
    }
    if (check(h) != DC_OK)
        return;
    // Turning timing on restarts the ring from slot 0; us_mod and longest_time keep their values.
    if ((flags & DC_ETH_CAP_DEBUG_TIME) != 0)
        h->ts.num = 0;
    // One atomic store; the task sees it on its next frame.
    h->trace.debug = flags;
}

dc_errcode dc_eth_cap_get_stat(dc_eth_cap_handle *h, dc_eth_cap_stat_info *out)
{
    if (const dc_errcode rc = check(h, out); rc != DC_OK)
        return rc;
    // Copies the whole counter struct in one piece.
    if (const errno_t rc = memcpy_s(out, sizeof *out, &h->stat_info, sizeof h->stat_info); rc != 0) {
        dc_log_msg(DC_LOG_INFO, "memcpy_s failed! ret = 0x%x\n", static_cast<unsigned>(rc));
        return static_cast<dc_errcode>(rc);
    }
    return DC_OK;
}

dc_errcode dc_eth_cap_clr_stat(dc_eth_cap_handle *h, uint32_t which)
{
    if (h == nullptr || which > 2)
        return code(0x01);
    if (const dc_errcode rc = check(h); rc != DC_OK)
        return rc;
    // which selects the reset: 0 clears only rxpkt and 1 only txpkt, keeping the length buckets
    // and error counters, while 2 clears the whole struct, longest_time included.
    if (which == 0)
        h->stat_info.rxpkt = 0;
    else if (which == 1)
        h->stat_info.txpkt = 0;
    else
        h->stat_info = {};
    return DC_OK;
}

void dc_eth_cap_show_status(dc_eth_cap_handle *h)
{
    if (h == nullptr) {
        dc_log_msg(kErr, "handle is NULL!\n");
        return;
    }
    if (check(h) != DC_OK)
        return;
    static constexpr const char *kNames[] = {"rxpkt",           "txpkt",          "rcverr",          "pkttype_err",
                                             "snderr",          "rxpkt_64",       "rxpkt_65_127",    "rxpkt_128_255",
                                             "rxpkt_256_511",   "rxpkt_512_1024", "rxpkt_1025_1518", "rxpkt_1519_max",
                                             "txpkt_64",        "txpkt_65_127",   "txpkt_128_255",   "txpkt_256_511",
                                             "txpkt_512_1024",  "txpkt_1025_1518", "txpkt_1519_max"};
    dc_mml_scmd_printf("cap_sockfd               : 0x%X\n", static_cast<unsigned>(h->cap_sockfd));
    dc_mml_scmd_printf("recv_buf: \n");
    dc_mml_scmd_printf("sock_recvbuflen          : 0x%X\n", h->sock_recvbuflen);
    dc_mml_scmd_printf("sock_sendbuflen          : 0x%X\n", h->sock_sendbuflen);
    dc_mml_scmd_printf("taskid: \n");
    dc_mml_scmd_printf("semid: \n");
    dc_mml_scmd_printf("init_param.eth_name      : %s\n", h->init_param.eth_name);
    dc_mml_scmd_printf("init_param.eth_no        : 0x%X\n", h->init_param.eth_no);
    dc_mml_scmd_printf("stat_info.longest_time   : 0x%X\n", h->stat_info.longest_time);
    // Prints the first 19 32-bit words of stat_info, labelled by kNames, so the names must keep
    // the struct's field order.
    const auto *words = reinterpret_cast<const uint32_t *>(&h->stat_info);
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        dc_mml_scmd_printf("stat_info.%-15s: 0x%X\n", kNames[i], words[i]);
    (void)dc_sem_down(h->semid);
    for (const Entry *e = h->list->next; e != h->list; e = e->next) {
        dc_mml_scmd_printf("recv_func.priority      : 0x%X\n", e->priority);
        dc_mml_scmd_printf("recv_func.recvfunc: \n");
        dc_mml_scmd_printf("recv_func.param: \n");
    }
    (void)dc_sem_up(h->semid);
    dc_mml_scmd_printf("trace: \n");
    dc_mml_scmd_printf("debug                   : 0x%X\n", h->trace.debug.load());
    dc_mml_scmd_printf("rx_print_len            : 0x%X\n", h->trace.rx_print_len);
    dc_mml_scmd_printf("tx_print_len            : 0x%X\n", h->trace.tx_print_len);
    dc_mml_scmd_printf("ts.num                  : 0x%X\n", h->ts.num);
    dc_mml_scmd_printf("ts.us_mod               : 0x%X\n", h->ts.us_mod);
}

void dc_eth_cap_show_ts(dc_eth_cap_handle *h)
{
    if (h == nullptr || check(h) != DC_OK)
        return;
    // Prints samples 0 to num-1, four per line; after a wrap, only the samples written since the
    // wrap are shown.
    const uint32_t n = h->ts.num;
    dc_mml_scmd_printf("\n----------%s%d ts(%u)----------\n", h->init_param.eth_name,
                       static_cast<int>(h->init_param.eth_no), n);
    for (uint32_t i = 0; i < n; ++i) {
        dc_mml_scmd_printf("%08X ", h->ts.ring[i]);
        if ((i + 1) % 4 == 0)
            dc_mml_scmd_printf("\n");
    }
    if (n % 4 != 0)
        dc_mml_scmd_printf("\n");
}

dc_errcode dc_eth_cap_show_recvfunc(dc_eth_cap_handle *h)
{
    if (h == nullptr) {
        dc_log_msg(kErr, "handle is NULL!\n");
        return code(0x01);
    }
    if (const dc_errcode rc = check(h); rc != DC_OK)
        return rc;
    (void)dc_sem_down(h->semid);
    // Logs each priority in list order, with the semaphore held for the same reason as the status
    // print.
    for (const Entry *e = h->list->next; e != h->list; e = e->next)
        dc_log_msg(kInfo, "%s%d handle,pri=%d\n", h->init_param.eth_name, static_cast<int>(h->init_param.eth_no),
                   static_cast<int>(e->priority));
    (void)dc_sem_up(h->semid);
    return DC_OK;
}

}  // extern "C"
