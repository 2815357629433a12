// The diag ping on a veth pair in the sandbox's own network namespace: the
// board's end is eth0, a frame peer on the other end echoes, drops or alters
// the perf frames.  Its console output goes to a file.
#include <varda/diag_console.h>
#include <varda/diag_ping.h>
#include <varda/eth.h>
#include <varda/task.h>

#include <gtest/gtest.h>

#include <varda_sim/sim_time.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"
#include "veth_fixture.h"

namespace {

using varda::test::FramePeer;
using varda::test::read_file;
using varda::test::VethPair;

// Output files, truncated at each ping, so each read sees only that run.
constexpr const char *kConsole = "/tmp/console.out";
constexpr const char *kStderr = "/tmp/stderr.out";

// Runs the ping with these arguments; stderr and the console are kept in
// files.
int ping(std::vector<std::string> words)
{
    // words is taken by value, so argv points into strings that live until the call returns.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // Flushing before each dup2 keeps buffered stderr text out of the wrong file. fd 2 is saved
    // here and put back after the call.
    std::fflush(stderr);
    const int saved = dup(2);
    const int err = open(kStderr, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    close(err);
    // The ping's console output goes through g_diag_io_fd, which is set back to -1 after the run.
    g_diag_io_fd = open(kConsole, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = cmd_diag_ping(static_cast<int>(words.size()), argv.data());
    close(g_diag_io_fd);
    g_diag_io_fd = -1;
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return rc;
}

// An empty part is always found, so an empty expectation in the cases below checks nothing.
bool mentions(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

int threads()
{
    int n = 0;
    // The entries include . and .., so only differences between two counts are meaningful.
    DIR *d = opendir("/proc/self/task");
    while (readdir(d) != nullptr)
        ++n;
    closedir(d);
    return n;
}

class DiagPing : public testing::Test {
protected:
    VethPair veth{"eth0", "eth0peer"};
};

TEST_F(DiagPing, EchoedFramesAreAllCounted)
{
    ASSERT_TRUE(veth.ok());
    // The peer echoes frames of the perf ethertype back to eth0.
    FramePeer peer(veth.peer(), FramePeer::Mode::kEcho, DIAG_PERF_ETHERTYPE);
    // With no -c, ten frames go out, as the console line shows.
    EXPECT_EQ(ping({"diag_ping", "-I", "eth0", "-s", "10", "-i", "0"}), 0);
    const std::string console = read_file(kConsole);
    EXPECT_TRUE(mentions(console, "protocol: perf\n")) << console;
    EXPECT_TRUE(mentions(console, "diag_ping: send 10, recv 10\n")) << console;
    EXPECT_TRUE(mentions(console, "total send time ")) << console;

    uint8_t mac[6] = {};
    ASSERT_EQ(dc_eth_get_mac("eth0", DC_ETH_NAME_ONLY, mac), 0u);
    ASSERT_TRUE(peer.wait_frames(10));
    const std::vector<varda::test::Frame> frames = peer.frames();
    ASSERT_EQ(frames.size(), 10u);
    for (uint32_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const varda::test::Frame &f = frames[i];
        // Each frame has a broadcast destination, eth0's MAC as its source, bytes 0xDD 0xDD at
        // offsets 12 and 13, its index as sequence number, and zeros from byte 20 to byte 59.
        ASSERT_EQ(f.size(), 60u) << "-s 10 is raised to the least frame";
        EXPECT_EQ(varda::test::hex(f.data(), 6), "ffffffffffff");
        EXPECT_EQ(0, std::memcmp(f.data() + 6, mac, 6));
        EXPECT_EQ(f[12], 0xDD);
        EXPECT_EQ(f[13], 0xDD);
        uint32_t seq = 0;
        std::memcpy(&seq, f.data() + DIAG_PERF_SEQ_OFFSET, 4);
        EXPECT_EQ(seq, i);
        EXPECT_EQ(varda::test::hex(f.data() + 20, 40), std::string(80, '0'));
    }
}

TEST_F(DiagPing, UnansweredOrAlteredFramesFailAfterTheWait)
{
    ASSERT_TRUE(veth.ok());
    // Fast sleep lets the 3-second wait for answers pass in board time. Dropped, lengthened and
    // retyped answers all count as none, yet the peer still sees all ten frames.
    varda::sim::set_fast_sleep(true);
    for (const auto mode : {FramePeer::Mode::kDrop, FramePeer::Mode::kLonger, FramePeer::Mode::kOtherType}) {
        SCOPED_TRACE(static_cast<int>(mode));
        FramePeer peer(veth.peer(), mode, DIAG_PERF_ETHERTYPE);
        const uint64_t start = varda::sim::now_ns();
        EXPECT_EQ(ping({"diag_ping", "-I", "eth0", "-i", "0", "-c", "10"}), -1);
        EXPECT_GE(varda::sim::now_ns() - start, 3000000000u) << "the run waits 3 s for answers";
        EXPECT_TRUE(mentions(read_file(kConsole), "diag_ping: send 10, recv 0\n"));
        EXPECT_TRUE(peer.wait_frames(10));
    }
    varda::sim::set_fast_sleep(false);
}

TEST_F(DiagPing, PerfCountsOnlyItsOwnKindOfFrameAsAnswer)
{
    ASSERT_TRUE(veth.ok());
    // The peer is used here only to send the frames below.
    FramePeer peer(veth.peer(), FramePeer::Mode::kDrop, 0xDDDE);
    // Asks for 10 bytes, and create raises the size to 20, perf's header.
    diag_ping_args args{"eth0", 10, 0, nullptr};
    void *ctx = g_diag_perf_protocol.create(&args);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(args.size, 20u) << "perf raises a size below its header";
    varda::test::Frame answer(20, 0);
    answer[12] = 0xDD;
    answer[13] = 0xDD;
    varda::test::Frame longer = answer;
    longer.resize(24);
    varda::test::Frame other_type = answer;
    other_type[13] = 0xDE;
    // Sent in this order, the 24-byte frame and the frame of type 0xDDDE each make recv return 0
    // and are counted as other packets. Only the 20-byte answer returns 1, so report prints 2.
    for (const varda::test::Frame *f : {&longer, &other_type, &answer})
        ASSERT_TRUE(peer.send(*f));
    EXPECT_EQ(g_diag_perf_protocol.recv(ctx, 0), 0);
    EXPECT_EQ(g_diag_perf_protocol.recv(ctx, 0), 0);
    EXPECT_EQ(g_diag_perf_protocol.recv(ctx, 0), 1);
    g_diag_io_fd = open(kConsole, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    g_diag_perf_protocol.report(ctx);
    close(g_diag_io_fd);
    g_diag_io_fd = -1;
    EXPECT_EQ(read_file(kConsole), "perf: other packets cnt : 2\n");
    // After stop, recv returns -1. destroy is called last.
    g_diag_perf_protocol.stop(ctx);
    EXPECT_EQ(g_diag_perf_protocol.recv(ctx, 0), -1) << "a stopped socket receives nothing";
    g_diag_perf_protocol.destroy(ctx);
}

TEST_F(DiagPing, ArgumentCases)
{
    ASSERT_TRUE(veth.ok());
    FramePeer peer(veth.peer(), FramePeer::Mode::kEcho, DIAG_PERF_ETHERTYPE);
    // -c 0 sends nothing and succeeds. Without -I, perf prints its protocol line and then fails. A
    // bad option or a missing value prints the usage to the console.
    struct Case {
        std::vector<std::string> args;
        int result;
        const char *on_stderr;
        const char *on_console;
    } cases[] = {
        {{"diag_ping", "-I", "eth0", "-c", "0"}, 0, "", "diag_ping: send 0, recv 0\n"},
        {{"diag_ping", "-I", "eth0", "-T", "nosuch"}, -1,
         "diag_ping: parmeter T (protocol) invalid, valid protocols are listed bellow:\n perf\n", ""},
        {{"diag_ping", "-I", "eth0", "-c", "-1"}, -1, "diag_ping: parmeter c (count) invalid\n", ""},
        {{"diag_ping", "-I", "eth0", "-s", "-5"}, -1, "diag_ping: parmeter s (size) invalid\n", ""},
        {{"diag_ping", "-I", "eth0", "-i", "x"}, -1, "diag_ping: parmeter i (interval) invalid\n", ""},
        {{"diag_ping", "-c", "1"}, -1, "diag_ping:perf: need config ether device name\n", "protocol: perf\n"},
        {{"diag_ping", "-I", "nosuch0", "-c", "1"}, -1, "ioctl SIOCGIFINDEX by name <nosuch0>", ""},
        {{"diag_ping", "-x"}, -1, "", "support protocols:\n"},
        {{"diag_ping", "-I"}, -1, "", "   -T TYPE    Use protocol TYPE\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(ping(c.args), c.result);
        EXPECT_TRUE(mentions(read_file(kStderr), c.on_stderr)) << read_file(kStderr);
        EXPECT_TRUE(mentions(read_file(kConsole), c.on_console)) << read_file(kConsole);
    }
    // No case sends a frame, and a null argv is refused.
    EXPECT_EQ(peer.frames().size(), 0u);
    EXPECT_EQ(cmd_diag_ping(1, nullptr), -1);
}

// A protocol that only counts, and an outside task library that cannot
// start the receive task.
struct Counted {
    // Counts the send calls and destroy calls of the counting protocol across the test.
    int sends = 0;
    int destroyed = 0;
} g_counted;

// A protocol named count whose create hands out g_counted, whose send bumps sends, whose receive
// reports one answer on every call, and whose destroy bumps destroyed.
diag_ping_protocol g_counting = {
    "count",
    [](diag_ping_args *) -> void * { return &g_counted; },
    nullptr,
    [](void *ctx, uint32_t) { return ++static_cast<Counted *>(ctx)->sends, 0; },
    [](void *, uint32_t) { return 1; },
    nullptr,
    [](void *) {},
    [](void *ctx) { ++static_cast<Counted *>(ctx)->destroyed; },
};

// Task hook that refuses only the task named diag_ping_recv and runs every other entry as a plain
// pthread, with the handle holding the pthread_t.
int create_all_but_recv(dc_task_ext_handle *handle, const char *name, dc_task_entry entry, void *arg, uint32_t,
                        uint32_t, uint32_t)
{
    if (std::strcmp(name, "diag_ping_recv") == 0)
        return -1;
    pthread_t t{};
    if (pthread_create(&t, nullptr, entry, arg) != 0)
        return -1;
    *handle = static_cast<dc_task_ext_handle>(t);
    return 0;
}
// Join and detach map straight to the pthread calls on that handle.
int join_thread(dc_task_ext_handle handle) { return pthread_join(static_cast<pthread_t>(handle), nullptr); }
int detach_thread(dc_task_ext_handle handle) { return pthread_detach(static_cast<pthread_t>(handle)); }

TEST(DiagPingTasks, FailedReceiveTaskLeavesNoThreadBehind)
{
    // Slot 0 is perf's from the first run on; a protocol registered before
    // would be replaced there.
    EXPECT_EQ(cmd_diag_ping(0, nullptr), -1);
    // Registration takes the first free slot, 1, since slot 0 is perf's.
    ASSERT_EQ(diag_ping_reg_protocol(&g_counting), 0);
    EXPECT_EQ(g_diag_ping_protocols[1], &g_counting);
    const dc_task_ops ops{create_all_but_recv, detach_thread, join_thread};
    // From here on, every task is created through the hooks above.
    ASSERT_EQ(dc_task_3rd_lib_register(&ops), 0u);
    // The task service's own background task comes with the first task.
    dc_task_id first = nullptr;
    // Creating and waiting for one task first brings up the background task, so the thread count
    // taken next already includes it.
    ASSERT_EQ(dc_task_create(&first, "first", [](void *) -> void * { return nullptr; }, nullptr, 10, 65536, 1), 0u);
    ASSERT_EQ(dc_task_wait(first), 0u);

    const int before = threads();
    // There is no -I because the counting protocol needs no device. The run fails with a code
    // other than -1, leaves no thread, sends nothing and destroys the context once.
    const int rc = ping({"diag_ping", "-T", "count", "-i", "0"});
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, -1);
    EXPECT_TRUE(mentions(read_file(kStderr), "create recv task fail"));
    EXPECT_EQ(threads(), before);
    EXPECT_EQ(g_counted.sends, 0) << "the released send task sent nothing";
    EXPECT_EQ(g_counted.destroyed, 1);

    // Registered protocols fill the free slots; slot 0 is perf's again at
    // every run.
    int taken = 1;
    // taken starts at 1 for the registration above. The loop ends at the first refusal, once every
    // slot but 0 is full.
    while (diag_ping_reg_protocol(&g_counting) == 0)
        ++taken;
    EXPECT_EQ(taken, DIAG_PING_PROTOCOL_SLOTS - 1);
    EXPECT_EQ(g_diag_ping_protocols[0], &g_diag_perf_protocol);
}

}  // namespace
