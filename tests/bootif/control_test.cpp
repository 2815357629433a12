// The product-interface call interface: the command table, dispatch by id
// and operation, and the /dev/varda handle.
#include <varda/bootif.h>

#include "test_msg.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <varda_sim/syslog.h>
#include <varda_sim/varda_node.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "lone_child.h"

namespace {

using testing::ElementsAre;
using varda::sim::Board;
using varda::sim::SyslogCapture;
using varda::sim::VardaNode;

using varda::test::Msg;

// One expected entry of the command table: the command id and the get and set handlers the library
// must hold for it, null where that operation is not offered. kRows lists them in table position
// order, so ids are deliberately not sorted (0x80000009 comes before 0x80000007, 0x40000000 sits
// among the 0x8 ids).
struct Row {
    uint32_t id;
    pdtif_handler get;
    pdtif_handler set;
};

// The table as the product software relies on it, in its order.
const std::array<Row, PDTIF_TBL_ROWS> kRows = {{
    {0x80000000, GetPkgDevType, nullptr},
    {0x80000001, GetProductType, nullptr},
    {0x80000002, GetCmpDevTypeResult, nullptr},
    {0x80000003, nullptr, SetPrePktinfo},
    {0x80000004, nullptr, SetNextPktinfo},
    {0x80000005, nullptr, SetPreCfginfo},
    {0x80000006, nullptr, SetNextCfginfo},
    {0x80000009, nullptr, SetPreFeatinfo},
    {0x8000000A, nullptr, SetNextFeatinfo},
    {0x80000007, nullptr, UpdateStartFlag},
    {0x80000008, GetNoLogInFlag, ClearNoLogInFlag},
    {0x8000000B, GetRootPath, nullptr},
    {0x8000000C, GetV1tov2TimeFlag, ClearV1tov2TimeFlag},
    {0x8000000D, GetEsn, nullptr},
    {0x40000000, GetTm238Freq, SetTm238Freq},
    {0x8000000E, nullptr, SetPrePatchinfo},
    {0x8000000F, nullptr, SetNextPatchinfo},
    {0x80000010, nullptr, SetBootInfo},
    {0x80000011, GetPktVer, nullptr},
    {0x80000012, ForceRollBack, ForceRollBack},
    {0x8000001A, GetTotalMemSize, nullptr},
    {0x8000001B, GetUseMemSize, nullptr},
    {0x8000001C, GetReserveMemSize, nullptr},
    {0x80000013, IsHcpkgExisted, nullptr},
    {0x80000014, QureyHcpkg, nullptr},
    {0x80000015, nullptr, SetHckgCurVer},
    {0x80000016, GetHcpkgName, nullptr},
    {0x80000017, GetHcpkgLen, nullptr},
    {0x80000018, GetHcpkgData, nullptr},
    {0x80000019, nullptr, SetHcpkgOffset},
    {0x8000001E, GetZUTRootPath, nullptr},
    {0x8000001F, GetDataPath, nullptr},
    {0x80000020, GetHomePath, nullptr},
    {0x80000021, GetInnerlogPath, nullptr},
    {0x80000022, GetAuxPath, nullptr},
    {0x80000023, GetLogPath, nullptr},
    {0x80000026, nullptr, SetMpuPatchFlag},
    {0x80000027, nullptr, ClearMpuPatchFlag},
    {0x8000002E, GetPatchResult, nullptr},
    {0x8000002C, GetDefaultCfgFile, nullptr},
    {0x80000024, GetIsolateCpuMap, nullptr},
    {0x80000033, GetIpsecHW, nullptr},
    {0x80000036, GetBoardProductType, nullptr},
    {0x80000042, nullptr, pkgpool_preload_path_set},
    {0x80000044, nullptr, set_mpu_preload_patch_flag},
}};

// Compares by position, not by id, so moving, dropping or inserting a library row fails here even
// when every id is still present; a wrong handler shows as a pointer mismatch on the traced row.
TEST(CommandTable, HoldsEveryRowInOrder)
{
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i);
        EXPECT_EQ(g_astvarda_tbl[i].id, kRows[i].id);
        EXPECT_EQ(g_astvarda_tbl[i].get, kRows[i].get);
        EXPECT_EQ(g_astvarda_tbl[i].set, kRows[i].set);
    }
}

// Dispatch, with the table's handlers replaced by probes that record how
// they were called.
struct Call {
    // Which probe ran: 'g' for ProbeGet, 's' for ProbeSet, 'o' for ProbeOther; fd and msg are
    // stored as received so tests can check bsp_control forwards them unchanged.
    char op;
    int fd;
    pdtif_msg *msg;
};
// Shared by all three probes; cleared in the fixture's SetUp and again before each operation
// tried.
std::vector<Call> g_calls;
// Each probe answers a distinct value (7, 8, 9), none equal to the -1 of a refused call, so the
// return of bsp_control alone shows which handler ran and that its result is passed back
// untouched.
int ProbeGet(int fd, pdtif_msg *msg)
{
    g_calls.push_back({'g', fd, msg});
    return 7;
}
int ProbeSet(int fd, pdtif_msg *msg)
{
    g_calls.push_back({'s', fd, msg});
    return 8;
}
int ProbeOther(int fd, pdtif_msg *msg)
{
    g_calls.push_back({'o', fd, msg});
    return 9;
}

class Dispatch : public testing::Test {
protected:
    void SetUp() override
    {
        // The whole table is saved before being rewritten; TearDown copies it back so later tests,
        // such as HandlerResultIsReturnedUnchanged, reach the real handlers.
        std::copy(std::begin(g_astvarda_tbl), std::end(g_astvarda_tbl), saved_.begin());
        for (auto &row : g_astvarda_tbl) {
            // Only present handlers become probes and null ones stay null, so the set of
            // operations each row offers is unchanged; a row holding the same handler for both,
            // like ForceRollBack, still gets ProbeGet and ProbeSet separately.
            row.get = row.get ? ProbeGet : nullptr;
            row.set = row.set ? ProbeSet : nullptr;
        }
        g_calls.clear();
    }
    void TearDown() override { std::copy(saved_.begin(), saved_.end(), std::begin(g_astvarda_tbl)); }

    std::array<pdtif_cmd_entry, PDTIF_TBL_ROWS> saved_{};
};

TEST_F(Dispatch, EveryRowReachesItsHandlerForEachOperation)
{
    for (const Row &row : kRows) {
        SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << row.id);
        // Each row is tried with both operations; the tuple carries the operation, whether the row
        // offers it, the probe's expected result and its tag.
        for (const auto &[op, present, result, tag] :
             {std::tuple{PDTIF_OP_GET, row.get != nullptr, 7, 'g'},
              std::tuple{PDTIF_OP_SET, row.set != nullptr, 8, 's'}}) {
            g_calls.clear();
            Msg msg(row.id);
            // A copy of the message bytes, compared afterwards to prove a refused call wrote
            // nothing.
            const Msg before = msg;
            // Only one command looks at the descriptor; the others take any.
            const int fd = row.id == 0x80000008 ? 5 : -1;
            if (present) {
                EXPECT_EQ(bsp_control(fd, op, msg.get()), result);
                ASSERT_EQ(g_calls.size(), 1u);
                EXPECT_EQ(g_calls[0].op, tag);
                EXPECT_EQ(g_calls[0].fd, fd);
                EXPECT_EQ(g_calls[0].msg, msg.get());
            } else {
                // A missing handler is refused with -1, no probe is reached and the message is
                // left as it was.
                EXPECT_EQ(bsp_control(fd, op, msg.get()), -1);
                EXPECT_TRUE(g_calls.empty());
                EXPECT_EQ(msg.bytes, before.bytes);
            }
        }
    }
}

TEST_F(Dispatch, FirstRowWithTheIdDecides)
{
    // Index 44 is the last of the 45 rows; giving it row 3's id 0x80000003 with ProbeOther makes
    // two rows match. The answer 8 and tag 's' come from row 3's ProbeSet, so the search stops at
    // the first match; TearDown restores both fields.
    g_astvarda_tbl[44].id = g_astvarda_tbl[3].id;
    g_astvarda_tbl[44].set = ProbeOther;
    Msg msg(0x80000003);
    EXPECT_EQ(bsp_control(0, PDTIF_OP_SET, msg.get()), 8);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].op, 's');
}

TEST_F(Dispatch, RefusedCallsLeaveTheMessageAlone)
{
    struct Case {
        uint32_t id;
        uint32_t op;
    };
    // Operation codes other than PDTIF_OP_GET and PDTIF_OP_SET, an operation a row lacks, and ids
    // absent from kRows must each answer -1 without touching the message.
    const Case cases[] = {
        {0x80000001, 0x80000001},   // a command id given as the operation
        {0x80000001, 0},
        {0x80000001, 0x8000003},
        {0x80000003, PDTIF_OP_GET},  // set-only row
        {0x80000000, PDTIF_OP_SET},  // get-only row
        {0x80000025, PDTIF_OP_GET},  // gaps in the numbering
        {0x80000034, PDTIF_OP_SET},
        {0x80000045, PDTIF_OP_GET},
        {0x80000043, PDTIF_OP_SET},
        {0x40000001, PDTIF_OP_GET},
        {0, PDTIF_OP_GET},
        {0xFFFFFFFF, PDTIF_OP_SET},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << c.id << " op 0x" << c.op);
        Msg msg(c.id);
        const Msg before = msg;
        EXPECT_EQ(bsp_control(3, c.op, msg.get()), -1);
        EXPECT_EQ(msg.bytes, before.bytes);
    }
    // A null message is refused for both operations, and no probe ran anywhere in this test.
    EXPECT_EQ(bsp_control(3, PDTIF_OP_GET, nullptr), -1);
    EXPECT_EQ(bsp_control(3, PDTIF_OP_SET, nullptr), -1);
    EXPECT_TRUE(g_calls.empty());
}

TEST(CommandTable, HandlerResultIsReturnedUnchanged)
{
    // The preload answers 1, its own failure code, for a directory that
    // fills its field, and writes no reply.
    Msg msg(0x80000044);
    // Fills 128 bytes from offset 192 of the data with 'd', leaving no terminator inside that
    // field.
    std::memset(msg.get()->data + 192, 'd', 128);
    const Msg before = msg;
    // The handler's own 1 comes back as is; bsp_control does not turn handler failures into -1.
    EXPECT_EQ(bsp_control(-1, PDTIF_OP_SET, msg.get()), 1);
    EXPECT_EQ(msg.bytes, before.bytes);
}

TEST(ReadWrite, ReportTheLengthAndTransferNothing)
{
    // The 0x5A fill lets any write into the buffer show; both calls just return the length asked
    // for, and a zero-length write returns 0.
    std::array<uint8_t, 77> buf;
    buf.fill(0x5A);
    const auto before = buf;
    EXPECT_EQ(bsp_read(-1, buf.data(), 77), 77);
    EXPECT_EQ(bsp_write(-1, buf.data(), 0), 0);
    EXPECT_EQ(bsp_write(-1, buf.data(), 77), 77);
    EXPECT_EQ(buf, before);
}

// ---- The /dev/varda handle ----

constexpr const char *kOpenFail = "bsp_err: varda => open /dev/varda fail! \n";

TEST(Handle, OpensTheNodeReadWriteWithoutFollowingLinks)
{
    SyslogCapture log;
    ASSERT_TRUE(log.ok());
    auto &node = Board::instance().emplace<VardaNode>("/dev/varda");
    const int fd = bsp_open();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(node.open_flags.size(), 1u);
    // O_LARGEFILE and O_CLOEXEC are masked off because the C library or the caller may add them;
    // what must remain is exactly read-write access plus O_NOFOLLOW.
    EXPECT_EQ(node.open_flags[0] & ~(O_LARGEFILE | O_CLOEXEC), O_RDWR | O_NOFOLLOW);
    EXPECT_EQ(bsp_close(fd), 0);
    // A close count of 1 shows bsp_close closed the node's own descriptor; a successful open and
    // close log nothing.
    EXPECT_EQ(node.close_count, 1u);
    EXPECT_TRUE(log.lines().empty());
}

TEST(Handle, FailedOpenLogsAndLeavesNothingOpen)
{
    SyslogCapture log;
    ASSERT_TRUE(log.ok());
    // With no node present the open fails by itself; the second attempt fails through the node's
    // injected EACCES, and open_count stays 0 because the refused open is not counted.
    const int missing = bsp_open();  // no node at all
    EXPECT_EQ(missing, -1);

    auto &node = Board::instance().emplace<VardaNode>("/dev/varda");
    node.faults.open_errno = EACCES;
    EXPECT_EQ(bsp_open(), -1);
    EXPECT_EQ(node.open_count, 0u);

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto &line : lines) {
        EXPECT_EQ(line.text, kOpenFail);
        // Masking with 7 drops the facility bits, leaving only the severity.
        EXPECT_EQ(line.priority & 7, LOG_ERR);
    }

    // Commands that do not use the handle still work without one.
    Msg msg(0x80000099);
    // The -1 from the failed open is passed in as the descriptor; the id is not in the table, so
    // the call is refused with -1 as any unknown id is.
    EXPECT_EQ(bsp_control(missing, PDTIF_OP_GET, msg.get()), -1);
}

TEST(Handle, OpenRefusesASymbolicLink)
{
    SyslogCapture log;
    ASSERT_TRUE(log.ok());
    auto &node = Board::instance().emplace<VardaNode>("/dev/varda_real");
    // The link points at a real node, but O_NOFOLLOW makes the open of /dev/varda fail, so the
    // node is never opened and the single failure line is logged.
    ASSERT_EQ(symlink("/dev/varda_real", "/dev/varda"), 0);
    EXPECT_EQ(bsp_open(), -1);
    EXPECT_EQ(node.open_count, 0u);
    EXPECT_THAT(log.texts(), ElementsAre(kOpenFail));
}

// ---- The node's lock, as the flag handlers use it ----

TEST(VardaLock, TakesAndGivesBackAndRecordsTheOrder)
{
    auto &node = Board::instance().emplace<VardaNode>("/dev/varda");
    std::vector<bool> seen;
    // on_request reports the held state after each recorded request, giving true after the lock
    // and false after the unlock.
    node.on_request = [&](uint32_t, bool held) { seen.push_back(held); };
    const int fd = bsp_open();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ioctl(fd, VardaNode::kLock, 0), 0);
    EXPECT_TRUE(node.held());
    EXPECT_EQ(ioctl(fd, VardaNode::kUnlock, 0), 0);
    EXPECT_FALSE(node.held());
    // Unlocking a lock that is not held fails, and neither it nor the unknown request 0x8002
    // (refused with ENOTTY) is recorded, which is why only two requests remain.
    EXPECT_EQ(ioctl(fd, VardaNode::kUnlock, 0), -1);  // not held
    EXPECT_EQ(ioctl(fd, 0x8002, 0), -1);
    EXPECT_EQ(errno, ENOTTY);
    ASSERT_EQ(node.requests.size(), 2u);
    EXPECT_EQ(node.requests[0].cmd, VardaNode::kLock);
    EXPECT_EQ(node.requests[1].cmd, VardaNode::kUnlock);
    EXPECT_THAT(seen, ElementsAre(true, false));
    bsp_close(fd);
}

TEST(VardaLock, SecondTakerWaitsForTheFirst)
{
    auto &node = Board::instance().emplace<VardaNode>("/dev/varda");
    const int fd = bsp_open();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ioctl(fd, VardaNode::kLock, 0), 0);
    // The second lock blocks inside the node until the unlock below, which is what orders the
    // three requests.
    std::thread other([fd] { EXPECT_EQ(ioctl(fd, VardaNode::kLock, 0), 0); });
    // The other taker cannot have got it: only our give-back lets it in, so
    // the recorded order is take, give, take.
    EXPECT_EQ(ioctl(fd, VardaNode::kUnlock, 0), 0);
    // join waits for the other thread's lock to return, so its request is recorded and the node is
    // left held by it.
    other.join();
    ASSERT_EQ(node.requests.size(), 3u);
    EXPECT_EQ(node.requests[1].cmd, VardaNode::kUnlock);
    EXPECT_EQ(node.requests[2].cmd, VardaNode::kLock);
    EXPECT_TRUE(node.held());
    bsp_close(fd);
}

TEST(VardaLock, RefusedLockComesFromTheFaults)
{
    auto &node = Board::instance().emplace<VardaNode>("/dev/varda");
    // The injected EIO refuses the lock before anything is recorded: not held, and no request
    // listed.
    node.faults.ioctl_errno_for[VardaNode::kLock] = EIO;
    const int fd = bsp_open();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ioctl(fd, VardaNode::kLock, 0), -1);
    EXPECT_FALSE(node.held());
    EXPECT_TRUE(node.requests.empty());
    bsp_close(fd);
}

// ---- The syslog capture ----

TEST(SyslogCaptureTest, KeepsManyMessagesInOrder)
{
    SyslogCapture log;
    ASSERT_TRUE(log.ok());
    // The tag and LOG_USER given here are what each captured line reports; priority is facility
    // and severity combined.
    openlog("probe", 0, LOG_USER);
    // Far more than a datagram socket queues by default.
    for (int i = 0; i < 200; ++i)
        syslog(LOG_ERR, "line %d", i);
    closelog();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(lines[i].text, "line " + std::to_string(i));
        EXPECT_EQ(lines[i].tag, "probe");
        EXPECT_EQ(lines[i].priority, LOG_USER | LOG_ERR);
    }
    log.clear();
    EXPECT_TRUE(log.lines().empty());
}

// A child forked alone has no reader thread (nor any other), and the
// parent's reader runs again after the fork: a child that logs far more
// than the socket queues is never held, and every line arrives.
TEST(SyslogCaptureTest, ReaderStopsAroundAForkAloneAndGoesOn)
{
    SyslogCapture log;
    ASSERT_TRUE(log.ok());
    // The capture's reader thread is the only one added since start.
    const int with_reader = varda::test::thread_count();
    EXPECT_EQ(with_reader, varda::test::threads_at_start() + 1);
    // The child checks that it runs with only the start threads, then logs 200 lines; a reader
    // blocked by the fork would stall it until wait_child gives up with the given message.
    const pid_t child = varda::test::spawn_alone([] {
        const bool alone = varda::test::thread_count() == varda::test::threads_at_start();
        openlog("child", 0, LOG_USER);
        for (int i = 0; i < 200; ++i)
            syslog(LOG_ERR, "line %d", i);
        closelog();
        return alone;
    });
    EXPECT_EQ(varda::test::wait_child(child, 60000, "the child's logging was held"), 0);
    // After the fork the parent's reader is running again, so the count is back to what it was.
    EXPECT_EQ(varda::test::thread_count(), with_reader);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_EQ(lines[199].text, "line 199");
    EXPECT_EQ(lines[199].tag, "child");
}

// A thread the board does not own would hold its locks in the child: the
// fork is refused.
TEST(SyslogCaptureTest, NoForkAloneBesideAnotherThread)
{
    // The pipe keeps the other thread blocked in read, alive while fork_alone runs; closing the
    // write end later makes that read return so the thread can be joined.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::thread other([&] {
        char c;
        (void)!::read(gate[0], &c, 1);
    });
    pid_t pid = 0;
    // fork_alone must report the other thread as a non-fatal failure and refuse, returning -1.
    EXPECT_NONFATAL_FAILURE(pid = varda::test::fork_alone(), "other thread(s) run");
    // Should a child have been made anyway, it leaves at once with _exit instead of running the
    // rest of the test.
    if (pid == 0)
        _exit(0);
    ::close(gate[1]);
    other.join();
    ::close(gate[0]);
    EXPECT_EQ(pid, -1);
}

}  // namespace
