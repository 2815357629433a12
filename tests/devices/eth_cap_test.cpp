// Raw capture on veth pairs in the sandbox's own network namespace: the
// board's end is captured, the peer sends frames (tagged and untagged) and
// receives what the handle sends.
#include <varda/clock.h>
#include <varda/eth.h>
#include <varda/eth_cap.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <varda_sim/board.h>
#include <varda_sim/clock.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/veth_fixture.h"

namespace {

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using varda::test::Frame;
using varda::test::FramePeer;
using varda::test::VethPair;

// Return codes of the capture calls for the refusals exercised below; tests compare against them
// exactly, and codes needed only once are written inline.
constexpr dc_errcode kCapBad = 0x1C00001;
constexpr dc_errcode kDup = 0x1C00002;
constexpr dc_errcode kInvalid = 0x1C00003;
constexpr dc_errcode kFull = 0x1C00010;
// EtherType stored big-endian at bytes 12 and 13 of every test frame and handed to each FramePeer,
// so the peer and the checks can tell test frames from other traffic on the link.
constexpr uint16_t kType = 0x88B5;

// Builds a port description from a name and a number; the value-initialised struct plus copying at
// most size minus one bytes keeps the name terminated, and a longer name is cut short.
dc_eth_cap_init_param port(const char *name, uint32_t no)
{
    dc_eth_cap_init_param p{};
    p.eth_no = no;
    std::strncpy(p.eth_name, name, sizeof p.eth_name - 1);
    return p;
}

// Makes a frame of len bytes, which must be at least 14, filled with fill: broadcast destination,
// a source address starting with 0x02, and kType in bytes 12 and 13, e.g. 0x88B5 >> 8 gives 0x88
// and 0x88B5 & 0xFF gives 0xB5.
Frame frame(std::size_t len, uint8_t fill = 0x5A)
{
    Frame f(len, fill);
    for (int i = 0; i < 6; ++i)
        f[i] = 0xFF;
    f[6] = 0x02;
    f[12] = kType >> 8;
    f[13] = kType & 0xFF;
    return f;
}

// Whether packet sockets take PACKET_AUXDATA here (the armhf emulator
// refuses the option).
bool auxdata_supported()
{
    // Probes with a throwaway raw socket; a socket that cannot be opened counts as no support as
    // well.
    const int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    const int one = 1;
    const bool ok = fd >= 0 && setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

// Where the option is refused, the creation fails with its code and leaves
// nothing behind; the caller skips the rest.
bool aux_handle_or_refusal(const dc_eth_cap_init_param &p, dc_eth_cap_handle **h)
{
    // Passes 1 as the mode argument, the mode these tests use for auxiliary-data handles; on
    // success the handle lands in *h and is left for TearDown to delete.
    if (auxdata_supported()) {
        EXPECT_EQ(dc_eth_cap_init_ext(&p, 1, h), DC_OK);
        return true;
    }
    // The refusal must leave no handle registered under the port's name and number, checked
    // through the lookup.
    EXPECT_EQ(dc_eth_cap_init_ext(&p, 1, h), 0x1C00043u);
    EXPECT_EQ(dc_eth_cap_get_handle(p.eth_name, p.eth_no), nullptr);
    return false;
}

// Polls a condition that the receive task makes true soon; the bound only
// turns a broken expectation into a failure instead of a hang.
bool eventually(const std::function<bool()> &done)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The condition is checked before each 1 ms sleep, so one that is already true returns at
    // once.
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What the receive functions saw, by tag, and a way to wait for it.
struct Seen {
    // Guards calls and frames; receive tasks add under it while the test thread reads under it.
    std::mutex mu;
    std::condition_variable cv;
    // Tags in arrival order; frames[i] holds the bytes of the call recorded in calls[i], so both
    // vectors grow and are cleared together.
    std::vector<std::string> calls;
    std::vector<Frame> frames;

    // Copies pkt->len bytes from pkt->data so the test can compare them after the receive function
    // has returned; waiters are woken after the lock is released.
    void add(const std::string &who, const dc_eth_cap_pkt *pkt)
    {
        {
            std::lock_guard lock(mu);
            calls.push_back(who);
            frames.emplace_back(pkt->data, pkt->data + pkt->len);
        }
        cv.notify_all();
    }
    // Counts all calls since the last clear, not since the previous wait; returns false if fewer
    // than n arrived within 10 seconds.
    bool wait(std::size_t n)
    {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() >= n; });
    }
};
// Set by the fixture's SetUp to the running test's Seen; receive functions are plain function
// pointers and reach it only through here.
Seen *g_seen = nullptr;

// Records its param, a C string tag, and returns 0 so the walk goes on to the next receive
// function.
int recv_a(dc_eth_cap_pkt *pkt, const dc_eth_cap_init_param *, void *param)
{
    g_seen->add(static_cast<const char *>(param), pkt);
    return 0;
}
// Same body as recv_a but a distinct address, so registrations can differ by function while
// sharing the behaviour; unregistration matches on the function.
int recv_b(dc_eth_cap_pkt *pkt, const dc_eth_cap_init_param *, void *param)
{
    g_seen->add(static_cast<const char *>(param), pkt);
    return 0;
}
// The receive task that met the stop word.
std::atomic<pid_t> g_stopped_task{0};
// Returns the stop word instead of 0, which in DispatchOrderBucketsAndStop ends both this frame's
// walk and the receive task.
int recv_stop(dc_eth_cap_pkt *pkt, const dc_eth_cap_init_param *, void *)
{
    g_stopped_task = gettid();
    g_seen->add("stop", pkt);
    return static_cast<int>(DC_ETH_CAP_RECV_STOP);
}

// Only our test frames: the kernel sends little on these links, but not
// nothing.
class Capture : public testing::Test {
protected:
    void SetUp() override
    {
        // Published before any handle exists, so receive tasks started by the test find it.
        g_seen = &seen_;
        // The veth pair is built when the fixture is constructed, before SetUp; a failed build
        // stops the test here.
        ASSERT_TRUE(veth_.ok());
    }
    void TearDown() override
    {
        // Deletes every handle still in the global table, so a test that stops early at an ASSERT
        // or GTEST_SKIP leaves no handle or receive task behind; deleted and failed handles leave
        // null slots, which are passed over.
        for (dc_eth_cap_handle *h : g_eth_cap_handle) {
            if (h != nullptr) {
                EXPECT_EQ(dc_eth_cap_delete(h), DC_OK);
            }
        }
    }
    dc_eth_cap_stat_info stats(dc_eth_cap_handle *h)
    {
        // Zeroed first, so a failing query shows as all-zero counters next to the reported
        // failure.
        dc_eth_cap_stat_info st{};
        EXPECT_EQ(dc_eth_cap_get_stat(h, &st), DC_OK);
        return st;
    }
    // "eth" with number 5 and the bare name "eth5" both reach this board-side end; the peer end is
    // where FramePeer sends and captures.
    VethPair veth_{"eth5", "eth5peer"};
    Seen seen_;
};

TEST_F(Capture, CreationRules)
{
    dc_eth_cap_handle *h = nullptr;
    const auto p = port("eth", 5);
    // A null description, a null output pointer and an empty name share one refusal code; a name
    // and number that reach no interface get a different code.
    EXPECT_EQ(dc_eth_cap_init_ext(nullptr, 0, &h), kCapBad);
    EXPECT_EQ(dc_eth_cap_init_ext(&p, 0, nullptr), kCapBad);
    const auto empty = port("", 5);
    EXPECT_EQ(dc_eth_cap_init_ext(&empty, 0, &h), kCapBad);
    const auto missing = port("eth", 6);
    EXPECT_EQ(dc_eth_cap_init_ext(&missing, 0, &h), 0x1C0003Fu);
    EXPECT_EQ(g_eth_cap_handle[0], nullptr) << "a failed creation leaves nothing";

    ASSERT_EQ(dc_eth_cap_init_ext(&p, 0, &h), DC_OK);
    dc_eth_cap_handle *again = nullptr;
    // The mode argument does not matter to the duplicate check: the same name and number are
    // refused while a handle holds them.
    EXPECT_EQ(dc_eth_cap_init_ext(&p, 1, &again), kDup);
    EXPECT_EQ(dc_eth_cap_get_handle("eth", 5), h);
    // Lookup needs both parts to match; a null name yields null.
    EXPECT_EQ(dc_eth_cap_get_handle("eth", 4), nullptr);
    EXPECT_EQ(dc_eth_cap_get_handle(nullptr, 5), nullptr);
    int32_t fd = -1;
    ASSERT_EQ(dc_eth_cap_get_sockfd(h, &fd), DC_OK);
    EXPECT_GE(fd, 0);

    // The bare name; the label still carries the number.
    dc_eth_cap_handle *bare = nullptr;
    const auto named = port("eth5peer", DC_ETH_NAME_ONLY);
    CaptureStdout();
    ASSERT_EQ(dc_eth_cap_init_ext(&named, 0, &bare), DC_OK);
    // The receive task's label is "BspCap", the name and the number in decimal, so
    // DC_ETH_NAME_ONLY appears as 4294967295, the 0xFFFFFFFF that show_status prints for it.
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("taskname:BspCapeth5peer4294967295"));

    // Eight handles at most: the ninth is refused before anything is made.
    VethPair more[] = {{"eth30", "eth30p"}, {"eth31", "eth31p"}, {"eth32", "eth32p"}};
    const char *names[] = {"eth30", "eth30p", "eth31", "eth31p", "eth32", "eth32p"};
    // h, bare and these six make eight handles, filling the table.
    for (const char *n : names) {
        const auto q = port(n, DC_ETH_NAME_ONLY);
        dc_eth_cap_handle *x = nullptr;
        ASSERT_EQ(dc_eth_cap_init_ext(&q, 0, &x), DC_OK) << n;
    }
    // The ninth names eth5 by its bare name, the link h already captures on, yet the refusal is
    // for room, and the message joins name and number as the label does.
    const auto ninth = port("eth5", DC_ETH_NAME_ONLY);
    CaptureStdout();
    EXPECT_EQ(dc_eth_cap_init_ext(&ninth, 0, &again), kFull);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("eth54294967295 no mem!"));

    // A deleted handle is refused everywhere, also where only null was checked.
    ASSERT_EQ(dc_eth_cap_delete(h), DC_OK);
    EXPECT_EQ(dc_eth_cap_delete(h), kInvalid);
    // Null data is never reached: the handle check comes first.
    const dc_eth_cap_pkt pkt{60, nullptr};
    EXPECT_EQ(dc_eth_cap_send(h, &pkt), kInvalid);
    EXPECT_EQ(dc_eth_cap_set_mtu(h, 1500), kInvalid);
    EXPECT_EQ(dc_eth_cap_get_sockfd(h, &fd), kInvalid);
    // These three return nothing, so the check is that they print nothing about the deleted
    // handle, such as its socket field.
    CaptureStdout();
    dc_eth_cap_set_debug(h, 1);
    dc_eth_cap_show_status(h);
    dc_eth_cap_show_ts(h);
    EXPECT_EQ(GetCapturedStdout().find("cap_sockfd"), std::string::npos);
    EXPECT_EQ(dc_eth_cap_delete(nullptr), kCapBad);
    // Deleting h freed a slot, so the same description that was just refused now succeeds.
    ASSERT_EQ(dc_eth_cap_init_ext(&ninth, 0, &again), DC_OK) << "the slot is free again";
}

TEST_F(Capture, DispatchOrderBucketsAndStop)
{
    dc_eth_cap_handle *h = nullptr;
    const auto p = port("eth", 5);
    ASSERT_EQ(dc_eth_cap_init_ext(&p, 0, &h), DC_OK);
    char first[] = "5-first", one[] = "1", second[] = "5-second";
    // Two functions at priority 5 and one at 1, registered in the order 5, 1, 5.
    const dc_eth_cap_recv_func fa{5, recv_a, first}, fb{1, recv_b, one}, fc{5, recv_b, second};
    ASSERT_EQ(dc_eth_cap_reg_recvfunc(h, &fa), DC_OK);
    ASSERT_EQ(dc_eth_cap_reg_recvfunc(h, &fb), DC_OK);
    ASSERT_EQ(dc_eth_cap_reg_recvfunc(h, &fc), DC_OK);
    // Priority 16 is refused, while 0, 1, 3 and 5 are accepted in these tests.
    const dc_eth_cap_recv_func too_high{16, recv_a, nullptr};
    EXPECT_EQ(dc_eth_cap_reg_recvfunc(h, &too_high), kCapBad);

    // Raised on both ends so the 1518- and 1519-byte frames, whose payloads exceed 1500 bytes, get
    // through the link.
    ASSERT_TRUE(varda::test::run_program({"ip", "link", "set", "eth5", "mtu", "2000"}));
    ASSERT_TRUE(varda::test::run_program({"ip", "link", "set", "eth5peer", "mtu", "2000"}));
    FramePeer peer("eth5peer", FramePeer::Mode::kDrop, kType);
    const std::size_t lens[] = {60, 64, 1024, 1518, 1519};
    for (std::size_t len : lens)
        ASSERT_TRUE(peer.send(frame(len)));
    // Three registered functions per frame, so 5 frames give 15 calls.
    ASSERT_TRUE(seen_.wait(3 * std::size(lens)));
    {
        std::lock_guard lock(seen_.mu);
        // Only the first frame's walk is checked: lower priority numbers run first, and the two at
        // 5 run in registration order.
        EXPECT_EQ(std::vector<std::string>(seen_.calls.begin(), seen_.calls.begin() + 3),
                  (std::vector<std::string>{"1", "5-first", "5-second"}));
    }
    const dc_eth_cap_stat_info st = stats(h);
    // At least, because the kernel's own frames are counted too; the 60- and 64-byte frames both
    // fall in the 64 bucket, hence two or more there, while 1024, 1518 and 1519 each land alone in
    // their bucket.
    EXPECT_GE(st.rxpkt, 5u);
    EXPECT_GE(st.rxpkt_64, 2u);
    EXPECT_EQ(st.rxpkt_512_1024, 1u);
    EXPECT_EQ(st.rxpkt_1025_1518, 1u);
    EXPECT_EQ(st.rxpkt_1519_max, 1u);

    // Unregistration compares priority and function, not param.
    const dc_eth_cap_recv_func other_param{5, recv_b, nullptr}, wrong_prio{4, recv_b, nullptr};
    // No registration pairs priority 4 with recv_b.
    EXPECT_EQ(dc_eth_cap_unreg_recvfunc(h, &wrong_prio), kInvalid);
    // Matches fc, priority 5 with recv_b, although its param was "5-second", leaving recv_a at 5
    // and recv_b at 1.
    ASSERT_EQ(dc_eth_cap_unreg_recvfunc(h, &other_param), DC_OK);

    // A stop word ends this frame's walk and the reception for good.
    const dc_eth_cap_recv_func stop{3, recv_stop, nullptr};
    // Priority 3 sits between the 1 and the remaining 5, so the walk is "1", then "stop", and
    // recv_a at 5 never runs.
    ASSERT_EQ(dc_eth_cap_reg_recvfunc(h, &stop), DC_OK);
    const std::size_t before = seen_.calls.size();
    ASSERT_TRUE(peer.send(frame(100)));
    // Two calls for this frame: "1" and "stop".
    ASSERT_TRUE(seen_.wait(before + 2));
    ASSERT_TRUE(peer.send(frame(100)));
    // Nothing must arrive: the task ends at the stop word, before it can
    // take the second frame.
    const std::string task = "/proc/self/task/" + std::to_string(g_stopped_task.load());
    EXPECT_TRUE(eventually([&] { return access(task.c_str(), F_OK) != 0; }))
        << "the receive task went on after the stop word";
    std::lock_guard lock(seen_.mu);
    // Only the first frame's two calls after before: the second frame reached no receive function.
    EXPECT_EQ(std::vector<std::string>(seen_.calls.begin() + static_cast<long>(before), seen_.calls.end()),
              (std::vector<std::string>{"1", "stop"}));
}

// Frames this host sent (through the other handle: the kernel never hands
// a socket its own): the plain loop counts them as refused, the auxiliary
// loop ignores them.  A failed send still counts.
TEST_F(Capture, SendingAndOwnFrames)
{
    dc_eth_cap_handle *plain = nullptr, *aux = nullptr;
    // q names the same eth5 by its bare name, so a second handle on the link is allowed beside the
    // numbered one.
    const auto p = port("eth", 5), q = port("eth5", DC_ETH_NAME_ONLY);
    ASSERT_EQ(dc_eth_cap_init_ext(&p, 0, &plain), DC_OK);
    FramePeer peer("eth5peer", FramePeer::Mode::kDrop, kType);

    // 4000 bytes exceeds the link's MTU; the send fails with its own code yet is still counted in
    // txpkt and the 1519_max bucket, and in snderr.
    Frame big = frame(4000);
    const dc_eth_cap_pkt too_long{static_cast<uint32_t>(big.size()), big.data()};
    EXPECT_EQ(dc_eth_cap_send(plain, &too_long), 0x1C00041u);
    dc_eth_cap_stat_info st = stats(plain);
    EXPECT_EQ(st.txpkt, 1u);
    EXPECT_EQ(st.txpkt_1519_max, 1u);
    EXPECT_EQ(st.snderr, 1u);

    CaptureStdout();
    // With the TX debug bit each sent frame is dumped: a header with the name and length, then the
    // bytes in upper-case hex, 16 per line, each followed by a space, so 20 bytes make a line of
    // 16 and a line of 4.
    dc_eth_cap_set_debug(plain, DC_ETH_CAP_DEBUG_TX);
    Frame small = frame(20, 0xAB);
    const dc_eth_cap_pkt shortpkt{20, small.data()};
    // A 20-byte frame goes out as given; the peer receives the same 20 bytes.
    ASSERT_EQ(dc_eth_cap_send(plain, &shortpkt), DC_OK);
    dc_eth_cap_set_debug(plain, 0);
    EXPECT_EQ(GetCapturedStdout(), "\n----------eth5 tx, pkt len(20)----------\n"
                                   "FF FF FF FF FF FF 02 AB AB AB AB AB 88 B5 AB AB \nAB AB AB AB \n");
    ASSERT_TRUE(peer.wait_frames(1));
    EXPECT_EQ(peer.frames()[0], small);
    st = stats(plain);
    // The failed send counts too: 2 sent, the 20-byte one in the 64 bucket.
    EXPECT_EQ(st.txpkt, 2u);
    EXPECT_EQ(st.txpkt_64, 1u);

    if (!aux_handle_or_refusal(q, &aux))
        GTEST_SKIP() << "packet sockets refuse PACKET_AUXDATA here";
    Frame f = frame(100);
    const dc_eth_cap_pkt pkt{static_cast<uint32_t>(f.size()), f.data()};
    // Each handle sends the 100-byte frame once; with the 20-byte one the peer sees three frames,
    // the oversize frame never having left.
    ASSERT_EQ(dc_eth_cap_send(aux, &pkt), DC_OK);
    ASSERT_EQ(dc_eth_cap_send(plain, &pkt), DC_OK);
    ASSERT_TRUE(peer.wait_frames(3));
    // The plain handle sees the frame the aux handle sent as outgoing; waited for here, checked
    // below.
    eventually([&] { return stats(plain).pkttype_err >= 1; });
    EXPECT_GE(stats(plain).pkttype_err, 1u);
    // Neither handle counts the other's outgoing frame as received, and the aux handle does not
    // count it as refused either.
    EXPECT_EQ(stats(plain).rxpkt, 0u);
    EXPECT_EQ(stats(aux).pkttype_err, 0u);
    EXPECT_EQ(stats(aux).rxpkt, 0u);
    // 100 bytes falls in the 65 to 127 bucket.
    EXPECT_EQ(stats(plain).txpkt_65_127, 1u);
}

TEST_F(Capture, TagsPutBackWithAuxiliaryData)
{
    dc_eth_cap_handle *plain = nullptr, *aux = nullptr;
    const auto p = port("eth", 5), q = port("eth5", DC_ETH_NAME_ONLY);
    ASSERT_EQ(dc_eth_cap_init_ext(&p, 0, &plain), DC_OK);
    if (!aux_handle_or_refusal(q, &aux))
        GTEST_SKIP() << "packet sockets refuse PACKET_AUXDATA here";
    char pa[] = "plain", pb[] = "aux";
    // Both at priority 0 on different handles of the same link, so each tagged frame gives one
    // "plain" and one "aux" call.
    const dc_eth_cap_recv_func fa{0, recv_a, pa}, fb{0, recv_b, pb};
    ASSERT_EQ(dc_eth_cap_reg_recvfunc(plain, &fa), DC_OK);
    ASSERT_EQ(dc_eth_cap_reg_recvfunc(aux, &fb), DC_OK);

    // 64 bytes on the wire with the tag: 60 without it.  An 802.1ad tag
    // comes back as such, not as an 802.1Q one.
    FramePeer peer("eth5peer", FramePeer::Mode::kDrop, kType);
    // 0x8100 is the 802.1Q tag type and 0x88A8 the 802.1ad one.
    for (const uint16_t tpid : std::initializer_list<uint16_t>{0x8100, 0x88A8}) {
        SCOPED_TRACE(tpid);
        Frame tagged = frame(64);
        tagged[12] = static_cast<uint8_t>(tpid >> 8);
        tagged[13] = static_cast<uint8_t>(tpid);
        // TCI 0x2007: priority is 0x2007 >> 13 = 1 and VLAN is 0x2007 & 0xFFF = 7.
        tagged[14] = 0x20;
        tagged[15] = 0x07;  // priority 1, VLAN 7
        tagged[16] = kType >> 8;
        tagged[17] = kType & 0xFF;
        ASSERT_TRUE(peer.send(tagged));
        // Counts from zero each round, since the vectors are cleared at its end.
        ASSERT_TRUE(seen_.wait(2));
        std::lock_guard lock(seen_.mu);
        for (std::size_t i = 0; i < 2; ++i) {
            // The two handles' calls come in no fixed order, so each is identified by its tag.
            if (seen_.calls[i] == "aux") {
                EXPECT_EQ(seen_.frames[i], tagged) << "tag back after the source address";
            } else {
                Frame untagged = tagged;
                // The kernel strips the 4 tag bytes at offset 12, giving 60 bytes with kType back
                // at 12.
                untagged.erase(untagged.begin() + 12, untagged.begin() + 16);
                EXPECT_EQ(seen_.frames[i], untagged) << "the plain loop gets what the kernel gives";
            }
        }
        seen_.calls.clear();
        seen_.frames.clear();
    }
}

TEST_F(Capture, ShortFramesRefusedWithAuxiliaryData)
{
    dc_eth_cap_handle *aux = nullptr;
    // Here the numbered port gets the auxiliary handle, with no plain handle on the link.
    const auto q = port("eth", 5);
    if (!aux_handle_or_refusal(q, &aux))
        GTEST_SKIP() << "packet sockets refuse PACKET_AUXDATA here";
    FramePeer peer("eth5peer", FramePeer::Mode::kDrop, kType);
    // A 20-byte and a 32-byte frame; exactly one of the two is to be counted as refused and at
    // least one frame as received.
    ASSERT_TRUE(peer.send(frame(20)));
    ASSERT_TRUE(peer.send(frame(32)));
    eventually([&] { return stats(aux).rxpkt >= 1; });
    EXPECT_EQ(stats(aux).pkttype_err, 1u);
    EXPECT_GE(stats(aux).rxpkt, 1u);
}

// Whether a thread of this process sleeps (waits for something).
bool asleep(pid_t tid)
{
    // The file is empty once the thread has ended, so a finished thread reads as not asleep.
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The state letter follows ") " after the command name; rfind takes the last parenthesis in
    // case the name itself holds one.
    const std::size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S';
}

// A deletion while a receive function runs waits for it; nothing it uses
// is freed under it.
TEST_F(Capture, DeletionWhileAReceiveFunctionRuns)
{
    // Static, like the shared values of the later test, because the receive function is a lambda
    // without captures, which converts to a plain function pointer.
    static std::atomic<int> state{0};  // 1 inside, 2 may leave, 3 left
    dc_eth_cap_handle *h = nullptr;
    const auto p = port("eth", 5);
    ASSERT_EQ(dc_eth_cap_init_ext(&p, 0, &h), DC_OK);
    const dc_eth_cap_recv_func slow{0,
                                    [](dc_eth_cap_pkt *, const dc_eth_cap_init_param *port, void *) {
                                        state = 1;
                                        while (state != 2)
                                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                        // The port record is the handle's: still there.
                                        state = port->eth_no == 5 ? 3 : 4;
                                        return 0;
                                    },
                                    nullptr};
    ASSERT_EQ(dc_eth_cap_reg_recvfunc(h, &slow), DC_OK);
    FramePeer peer("eth5peer", FramePeer::Mode::kDrop, kType);
    ASSERT_TRUE(peer.send(frame(60)));
    // Spins until the receive task is inside the function, so the deletion below starts mid-call.
    while (state != 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> deleted{false};
    std::atomic<pid_t> deleter_tid{0};
    std::thread deleter([&] {
        deleter_tid = gettid();
        EXPECT_EQ(dc_eth_cap_delete(h), DC_OK);
        deleted = true;
    });
    // Waits until the deleter either finished, which the next check reports, or sleeps, taken as
    // blocked inside the deletion.
    eventually([&] { return deleted || (deleter_tid != 0 && asleep(deleter_tid)); });  // it ends or waits
    EXPECT_FALSE(deleted) << "the deletion waits for the receive function";
    // Lets the receive function return, after which the deletion completes and join returns.
    state = 2;
    deleter.join();
    EXPECT_EQ(state, 3);
    // The deletion cleared the slot, so TearDown finds nothing to delete.
    EXPECT_EQ(g_eth_cap_handle[0], nullptr);
}

TEST_F(Capture, Settings)
{
    dc_eth_cap_handle *h = nullptr;
    const auto p = port("eth5", DC_ETH_NAME_ONLY);
    ASSERT_EQ(dc_eth_cap_init_ext(&p, 0, &h), DC_OK);
    uint32_t prio = 0;
    ASSERT_EQ(dc_eth_cap_get_thread_priority(h, &prio), DC_OK);
    // 30 is the priority a new handle reports; 0 and 100 are refused while 30 and 40 are accepted.
    EXPECT_EQ(prio, 30u);
    EXPECT_EQ(dc_eth_cap_set_thread_priority(h, 30), DC_OK);
    EXPECT_EQ(dc_eth_cap_set_thread_priority(h, 0), 0x1C0005Bu);
    EXPECT_EQ(dc_eth_cap_set_thread_priority(h, 100), 0x1C0005Bu);
    ASSERT_EQ(dc_eth_cap_set_thread_priority(h, 40), DC_OK);
    ASSERT_EQ(dc_eth_cap_get_thread_priority(h, &prio), DC_OK);
    EXPECT_EQ(prio, 40u);

    // The remembered size answers at once.
    EXPECT_EQ(dc_eth_cap_set_recvbuflen(h, 0x300000), DC_OK);
    EXPECT_EQ(dc_eth_cap_set_sendbuflen(h, 0x300000), DC_OK);
    EXPECT_EQ(dc_eth_cap_set_sendbuflen(h, 0), kCapBad);
    EXPECT_EQ(dc_eth_cap_set_recvbuflen(h, 0x10000), DC_OK);
    EXPECT_EQ(dc_eth_cap_set_sendbuflen(h, 0x10000), DC_OK);
    EXPECT_EQ(dc_eth_cap_set_recvbuflen(nullptr, 1), kCapBad);
    // The second number is the microsecond part: 500 and 100,000 pass, 2,000,000 is refused.
    EXPECT_EQ(dc_eth_cap_set_send_timeout(h, 1, 500), DC_OK);
    EXPECT_EQ(dc_eth_cap_set_receive_timeout(h, 0, 100000), DC_OK);
    EXPECT_EQ(dc_eth_cap_set_receive_timeout(h, 0, 2000000), 0x1C0004Fu) << "microseconds out of range";

    // MTU by the bare name.
    ASSERT_EQ(dc_eth_cap_set_mtu(h, 1400), DC_OK);
    uint32_t mtu = 0;
    ASSERT_EQ(dc_eth_cap_get_mtu(h, &mtu), DC_OK);
    EXPECT_EQ(mtu, 1400u);
    // Zero gets the generic refusal; 0x7FFFFFFF a code of its own.
    EXPECT_EQ(dc_eth_cap_set_mtu(h, 0), kCapBad);
    EXPECT_EQ(dc_eth_cap_set_mtu(h, 0x7FFFFFFF), 0x1C0004Du);

    // Clear mode 3 is refused; modes 0 and 2 are used in RunTimesAndCounters.
    EXPECT_EQ(dc_eth_cap_clr_stat(h, 3), kCapBad);
    EXPECT_EQ(dc_eth_cap_clr_stat(nullptr, 0), kCapBad);
    CaptureStdout();
    dc_eth_cap_show_status(h);
    const std::string shown = GetCapturedStdout();
    // Each line pads the field name to a column and prints the value in hex: 0x10000 is the last
    // receive size set, 0xFFFFFFFF the DC_ETH_NAME_ONLY number, 0x40 is 64.
    EXPECT_THAT(shown, HasSubstr("sock_recvbuflen          : 0x10000\n"));
    EXPECT_THAT(shown, HasSubstr("init_param.eth_no        : 0xFFFFFFFF\n"));
    EXPECT_THAT(shown, HasSubstr("stat_info.rxpkt          : 0x"));
    EXPECT_THAT(shown, HasSubstr("stat_info.txpkt_1519_max : 0x0\n"));
    EXPECT_THAT(shown, HasSubstr("rx_print_len            : 0x40\n"));
}

// Run times on clock 0 at 25 MHz: the receive function moves the counter.
TEST_F(Capture, RunTimesAndCounters)
{
    // Static so the capture-less receive function can reach the registers.
    static varda::sim::CounterRegs *counter = nullptr;
    // Simulated timer registers at the base address the clock configuration below names.
    varda::sim::CounterRegs regs(varda::sim::kTimer64V2, 0xF0110000);
    regs.set_control(0x80);
    counter = &regs;
    // Same base address as the registers, counting at 25 MHz.
    dc_clock_timer64_v2_cfg cfg{0xF0110000, 25000000};
    const dc_dev_cfg dev{dc_clock_timer64_v2_install, &cfg};
    ASSERT_EQ(dc_new_clock(0, &dev), DC_OK);

    dc_eth_cap_handle *h = nullptr;
    const auto p = port("eth", 5);
    ASSERT_EQ(dc_eth_cap_init_ext(&p, 0, &h), DC_OK);
    static std::atomic<int> calls{0};
    const dc_eth_cap_recv_func timed{0,
                                     [](dc_eth_cap_pkt *, const dc_eth_cap_init_param *, void *) {
                                         // Advances the counter by 1000 ticks inside each call; at
                                         // 25 ticks per microsecond that is 1000 / 25 = 40
                                         // microseconds.
                                         counter->set_count(counter->count() + 1000);
                                         ++calls;
                                         return 0;
                                     },
                                     nullptr};
    ASSERT_EQ(dc_eth_cap_reg_recvfunc(h, &timed), DC_OK);
    // Times are kept while the time debug bit is set; it is cleared again before printing.
    dc_eth_cap_set_debug(h, DC_ETH_CAP_DEBUG_TIME);
    FramePeer peer("eth5peer", FramePeer::Mode::kDrop, kType);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(peer.send(frame(60)));
    eventually([&] { return calls >= 3; });
    // Exactly three, so no other frame reached the function.
    ASSERT_EQ(calls, 3);
    dc_eth_cap_set_debug(h, 0);
    CaptureStdout();
    dc_eth_cap_show_ts(h);
    // One 8-digit hex value per measured call, 0x28 = 40 each.
    EXPECT_EQ(GetCapturedStdout(), "\n----------eth5 ts(3)----------\n00000028 00000028 00000028 \n");
    dc_eth_cap_stat_info st = stats(h);
    EXPECT_EQ(st.longest_time, 40u);
    // Mode 0 resets rxpkt but leaves the size buckets; mode 2 also clears them and longest_time.
    ASSERT_EQ(dc_eth_cap_clr_stat(h, 0), DC_OK);
    st = stats(h);
    EXPECT_EQ(st.rxpkt, 0u);
    EXPECT_GE(st.rxpkt_64, 3u) << "buckets stay";
    ASSERT_EQ(dc_eth_cap_clr_stat(h, 2), DC_OK);
    st = stats(h);
    EXPECT_EQ(st.longest_time, 0u);
    EXPECT_EQ(st.rxpkt_64, 0u);
    // Deleted here, before clock 0 is removed, rather than in TearDown.
    ASSERT_EQ(dc_eth_cap_delete(h), DC_OK);
    dc_delete_clock(0);
}

}  // namespace
