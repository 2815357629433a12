// Boot environment records and board facts, driven through the command
// table as the product software drives them.
#include <varda/bootif.h>

#include "test_msg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dranta_sim.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <varda_sim/bootif.h>
#include <varda_sim/syslog.h>
#include <varda_sim/varda_node.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using varda::sim::Board;
using varda::sim::SyslogCapture;
using varda::sim::TextNode;
using varda::sim::VardaNode;

using varda::test::Msg;

class BootEnvTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(log.ok()); }
    // Registers the zq5103 backends again and clears the simulated failures, so replaced table
    // entries and rigged failures do not carry into the next test.
    void TearDown() override
    {
        varda_register_zq5103();
        dranta_sim::clear_failures();
    }

    // True only when a captured line matches text exactly.
    bool logged(const std::string &text)
    {
        const auto texts = log.texts();
        return std::any_of(texts.begin(), texts.end(), [&](const std::string &t) { return t == text; });
    }

    SyslogCapture log;
};

// ---- Environment wrappers ----

TEST_F(BootEnvTest, WrappersRefuseNullsAndAnEmptyBackend)
{
    // Zeroed buffer for the GetEnv call made once the backends are gone.
    std::array<char, 256> buf{};
    // Each wrapper checks its pointers first and returns -1 with a log line.
    EXPECT_EQ(SetEnv(nullptr, "v"), -1);
    EXPECT_EQ(SetEnv("n", nullptr), -1);
    EXPECT_EQ(GetEnv("n", nullptr), -1);
    EXPECT_EQ(ClrEnv(nullptr), -1);
    EXPECT_TRUE(logged("bsp_err: varda => SetEnv input is NULL\n"));
    EXPECT_TRUE(logged("bsp_err: varda => GetEnv input is NULL\n"));
    EXPECT_TRUE(logged("bsp_err: varda => ClrEnv, input null.......\r\n"));

    // ClrEnv on a set variable leaves it empty in the working environment.
    dranta_sim::set_env("n", "v");
    ASSERT_EQ(ClrEnv("n"), 0);
    EXPECT_EQ(dranta_sim::env("n"), "");

    // With the backends unregistered every wrapper finds its entry empty and returns -1; ClrEnv
    // logs its own failure with the -1 it got instead of a "not init" line.
    varda_unregister_zq5103();
    EXPECT_EQ(SetEnv("n", "v"), -1);
    EXPECT_EQ(GetEnv("n", buf.data()), -1);
    EXPECT_EQ(SaveEnv(), -1);
    EXPECT_EQ(ClrEnv("n"), -1);
    EXPECT_TRUE(logged("bsp_err: varda => bsp_setenv is not init\n"));
    EXPECT_TRUE(logged("bsp_err: varda => bsp_getenv is not init\n"));
    EXPECT_TRUE(logged("bsp_err: varda => bsp_saveenv is not init\n"));
    EXPECT_TRUE(logged("bsp_err: varda => ClrEnv(n), failed(-1).......\r\n"));
}

// ---- Boot-file records ----

struct RecordCase {
    uint32_t id;
    // Environment variables the command writes, in order; the next-package record writes two.
    std::vector<const char *> vars;
    const char *set_fail;   // log line when the (first) set fails, code 5
    const char *save_fail;  // log line when the save fails, code 6
    // Whether a failed command still writes a one-word reply of 1; when false the message keeps
    // its name.
    bool replies_on_failure;
};

// Each record sets its variables to the name in the message and then saves the environment.
const RecordCase kRecords[] = {
    {0x80000003, {"last_bootfile"}, "bsp_err: varda => set prepktinfo for SetEnv fail, iRet = 0x5\n",
     "bsp_err: varda => set prepktinfo for SaveEnv fail, iRet = 0x6\n", false},
    {0x80000004, {"next_bootfile", "next_spk_pkg"}, "bsp_err: varda => set next bootfile fail, iRet = 0x5",
     "bsp_err: varda => set next bootfile fail for SaveEnv, iRet = 0x6", true},
    {0x80000005, {"last_cfgfile"}, "bsp_err: varda => set last_cfgfile for SetEnv fail, iRet = 0x5\n",
     "bsp_err: varda => set last_cfgfile for SaveEnv fail, iRet = 0x6\n", true},
    {0x80000006, {"next_cfgfile"}, "bsp_err: varda => set next cfgfile fail for SetEnv, iRet = 0x5",
     "bsp_err: varda => set next cfgfile fail for SaveEnv, iRet = 0x6\n", true},
    {0x80000009, {"last_featfile"}, "bsp_err: varda => SetPreFeatinfo:set lastfeat fail, iRet = 0x5\n",
     "bsp_err: varda => SetPreFeatinfo:save env fail, iRet = 0x6\n", true},
    {0x8000000A, {"next_featfile"}, "bsp_err: varda => set next featfile fail for SetEnv, iRet = 0x5",
     "bsp_err: varda => set next featfile fail for SaveEnv, iRet = 0x6", true},
};

TEST_F(BootEnvTest, RecordsStoreAndSaveTheName)
{
    for (const RecordCase &c : kRecords) {
        // Hex id in the trace so a failing case names its command.
        SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << c.id);
        for (const char *var : c.vars)
            dranta_sim::set_saved_env(var, "/opt/old.cfg");
        // Restarts so the working environment starts from the saved values, the old name in every
        // variable.
        dranta_sim::restart();
        Msg msg(c.id, "/opt/zedi8/new.cfg");
        // Success gives result 0 and a single zero word.
        EXPECT_EQ(msg.set_op(), 0);
        EXPECT_EQ(msg.length(), 4u);
        EXPECT_EQ(msg.word(), 0u);
        for (const char *var : c.vars)
            EXPECT_EQ(dranta_sim::saved_env(var), "/opt/zedi8/new.cfg") << var;
    }
}

TEST_F(BootEnvTest, RecordFailuresSaveNothingAndReplyOne)
{
    for (const RecordCase &c : kRecords) {
        // Each record runs twice, once with the set failing with code 5 and once with the save
        // failing with code 6, each paired with its expected log line.
        for (const auto &[call, line] : {std::pair{"bsp_setenv", c.set_fail}, std::pair{"bsp_saveenv", c.save_fail}}) {
            SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << c.id << " failing " << call);
            for (const char *var : c.vars)
                dranta_sim::set_saved_env(var, "/opt/old.cfg");
            dranta_sim::restart();
            // Cleared so the line checked belongs to this run.
            log.clear();
            // Makes the named backend call return the chosen code, which shows up in hex in the
            // expected log line.
            ASSERT_TRUE(dranta_sim::fail(call, 1, std::string(call) == "bsp_setenv" ? 5 : 6));
            Msg msg(c.id, "/opt/zedi8/new.cfg");
            const Msg before = msg;
            EXPECT_EQ(msg.set_op(), -1);
            if (c.replies_on_failure) {
                EXPECT_EQ(msg.length(), 4u);
                EXPECT_EQ(msg.word(), 1u);
            } else {
                // For 0x80000003 no reply is written.
                EXPECT_EQ(msg.bytes, before.bytes);  // the name stays as it was
            }
            // Neither a failed set nor a failed save changes the saved values.
            for (const char *var : c.vars)
                EXPECT_EQ(dranta_sim::saved_env(var), "/opt/old.cfg") << var;
            EXPECT_TRUE(logged(line));
            // Cleared here as well as in TearDown so the next pair starts without the rigged
            // failure.
            dranta_sim::clear_failures();
        }
    }
}

// The second of the two package variables fails: the first stays set in the
// working environment, nothing is saved.
const char *g_fail_var = nullptr;
// Returns 9 for the variable named in g_fail_var and passes every other call on to the registered
// setenv.
int setenv_failing_one(const char *name, const char *value)
{
    if (g_fail_var != nullptr && std::strcmp(name, g_fail_var) == 0)
        return 9;
    return SetEnv_zq5103(name, value);
}

TEST_F(BootEnvTest, NextPackageFailingHalfWaySavesNothing)
{
    dranta_sim::set_saved_env("next_bootfile", "old.spk");
    dranta_sim::set_saved_env("next_spk_pkg", "old.spk");
    dranta_sim::restart();
    // next_bootfile is written first and succeeds; next_spk_pkg then fails with 9 and no save
    // happens, so only the working value of next_bootfile changes.
    g_fail_var = "next_spk_pkg";
    // The replaced entry is restored by TearDown's registration.
    g_fun_list_intf.setenv = setenv_failing_one;
    Msg msg(0x80000004, "new.spk");
    EXPECT_EQ(msg.set_op(), -1);
    EXPECT_EQ(msg.length(), 4u);
    EXPECT_EQ(msg.word(), 1u);
    EXPECT_EQ(dranta_sim::env("next_bootfile"), "new.spk");
    EXPECT_EQ(dranta_sim::env("next_spk_pkg"), "old.spk");
    EXPECT_EQ(dranta_sim::saved_env("next_bootfile"), "old.spk");
    EXPECT_EQ(dranta_sim::saved_env("next_spk_pkg"), "old.spk");
    EXPECT_TRUE(logged("bsp_err: varda => set next_spk_pkg fail, iRet = 0x9"));
}

TEST_F(BootEnvTest, UnchangedNameIsNotWrittenAgain)
{
    struct Case {
        uint32_t id;
        const char *var;
        const char *line;
    };
    const Case cases[] = {
        {0x80000006, "next_cfgfile", "bsp_info: varda => next_cfgfile is same, a.cfg\n"},
        {0x80000009, "last_featfile", "bsp_info: varda => last_featfile is same\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.var);
        // The saved value differs from the incoming name while the working value below equals it.
        dranta_sim::set_saved_env(c.var, "saved.cfg");
        dranta_sim::restart();
        dranta_sim::set_env(c.var, "a.cfg");  // working set differs from the saved one
        ASSERT_TRUE(dranta_sim::fail("bsp_saveenv"));  // a save would fail the command
        Msg msg(c.id, "a.cfg");
        // The command compares against the working environment, so an equal name skips both set
        // and save, returns 0 with a zero word and logs the "is same" line, leaving the saved
        // value as it was.
        EXPECT_EQ(msg.set_op(), 0);
        EXPECT_EQ(msg.length(), 4u);
        EXPECT_EQ(msg.word(), 0u);
        EXPECT_EQ(dranta_sim::saved_env(c.var), "saved.cfg");
        EXPECT_TRUE(logged(c.line));
        dranta_sim::clear_failures();
    }
    // Called directly with a null buffer, the next-feature setter returns -1 with its own log
    // line.
    EXPECT_EQ(SetNextFeatinfo(-1, nullptr), -1);
    EXPECT_TRUE(logged("bsp_err: varda => call SetNextFeatinfo, input param error...\n"));
}

// ---- Console authentication flag ----

// Records whether the lock was held at each environment access.
VardaNode *g_node = nullptr;
// One entry per probe call: "get", "set" or "save" followed by "locked" or "free".
std::vector<std::string> g_access;
// Each probe notes whether the node's lock is held, then passes the call on to the registered
// backend.
int getenv_probe(const char *name, char *buf)
{
    g_access.push_back(std::string("get ") + (g_node->held() ? "locked" : "free"));
    return GetEnv_zq5103(name, buf);
}
int setenv_probe(const char *name, const char *value)
{
    g_access.push_back(std::string("set ") + (g_node->held() ? "locked" : "free"));
    return SetEnv_zq5103(name, value);
}
int saveenv_probe()
{
    g_access.push_back(std::string("save ") + (g_node->held() ? "locked" : "free"));
    return SaveEnv_zq5103();
}

class NoLogInFlagTest : public BootEnvTest {
protected:
    void SetUp() override
    {
        BootEnvTest::SetUp();
        // The simulated device node records ioctl requests and tracks the lock; g_node lets the
        // probes read its state.
        g_node = &Board::instance().emplace<VardaNode>("/dev/varda");
        g_access.clear();
        // The probes replace these three entries; TearDown registers the originals again.
        g_fun_list_intf.getenv = getenv_probe;
        g_fun_list_intf.setenv = setenv_probe;
        g_fun_list_intf.saveenv = saveenv_probe;
        // The opened fd is passed to each command so its lock and unlock requests reach the node.
        fd = bsp_open();
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        bsp_close(fd);
        BootEnvTest::TearDown();
    }
    // Command numbers of the requests the node received, in order.
    std::vector<uint32_t> requests()
    {
        std::vector<uint32_t> r;
        for (const auto &q : g_node->requests)
            r.push_back(q.cmd);
        return r;
    }
    int fd = -1;
};

TEST_F(NoLogInFlagTest, ReadsDisableAaaUnderTheLock)
{
    // Only the exact value "yes" gives 1; other case, a trailing space, "no", empty or missing all
    // give 0.
    const std::pair<std::optional<std::string>, uint32_t> cases[] = {
        {"yes", 1}, {"YES", 0}, {"yes ", 0}, {"no", 0}, {"", 0}, {std::nullopt, 0},
    };
    for (const auto &[value, flag] : cases) {
        SCOPED_TRACE(value.value_or("(missing)"));
        if (value)
            dranta_sim::set_env("disable_aaa", *value);
        else
            dranta_sim::restart();  // nothing saved: the variable is gone
        // Cleared so only this case's requests and accesses are checked.
        g_node->requests.clear();
        g_access.clear();
        Msg msg(0x80000008);
        EXPECT_EQ(msg.get_op(fd), 0);
        EXPECT_EQ(msg.length(), 4u);
        EXPECT_EQ(msg.word(), flag);
        // Exactly one lock and one unlock, with the single read between them.
        EXPECT_THAT(requests(), testing::ElementsAre(VardaNode::kLock, VardaNode::kUnlock));
        EXPECT_THAT(g_access, testing::ElementsAre("get locked"));
    }
}

TEST_F(NoLogInFlagTest, ClearSetsNoUnderTheLockAndSavesAfter)
{
    // Starts with "yes" saved, so the check below shows the set replaced it.
    dranta_sim::set_saved_env("disable_aaa", "yes");
    dranta_sim::restart();
    Msg msg(0x80000008);
    const Msg before = msg;
    EXPECT_EQ(msg.set_op(fd), 0);
    EXPECT_EQ(msg.bytes, before.bytes);  // no reply
    EXPECT_EQ(dranta_sim::saved_env("disable_aaa"), "no");
    EXPECT_THAT(requests(), testing::ElementsAre(VardaNode::kLock, VardaNode::kUnlock));
    // "no" is set while locked, and the save runs after the unlock.
    EXPECT_THAT(g_access, testing::ElementsAre("set locked", "save free"));
}

TEST_F(NoLogInFlagTest, FailuresGiveTheLockBack)
{
    // The set fails with code 3, the command returns -1 and the lock is released.
    ASSERT_TRUE(dranta_sim::fail("bsp_setenv", 1, 3));
    Msg msg(0x80000008);
    EXPECT_EQ(msg.set_op(fd), -1);
    EXPECT_FALSE(g_node->held());
    EXPECT_TRUE(logged("bsp_err: varda => ClearNoLogInFlag fail for SetEnv, iRet = 0x3 \n"));

    // Now the set succeeds and the save fails with code 4; the lock is again not held afterwards.
    ASSERT_TRUE(dranta_sim::fail("bsp_saveenv", 1, 4));
    EXPECT_EQ(msg.set_op(fd), -1);
    EXPECT_FALSE(g_node->held());
    EXPECT_TRUE(logged("bsp_err: varda => ClearNoLogInFlag fail for SaveEnv, iRet = 0x4 \n"));

    // A refused lock: no environment access, no reply.
    g_node->faults.ioctl_errno_for[VardaNode::kLock] = EIO;
    // Cleared so the check below sees any access made after the refused lock.
    g_access.clear();
    Msg get(0x80000008);
    const Msg before = get;
    // With the lock refused both directions return -1 without touching the environment or the
    // message.
    EXPECT_EQ(get.get_op(fd), -1);
    EXPECT_EQ(get.set_op(fd), -1);
    EXPECT_EQ(get.bytes, before.bytes);
    EXPECT_TRUE(g_access.empty());
    EXPECT_TRUE(logged("bsp_err: varda => GetNoLogInFlag fail for CMD_LOCK! \n"));
    EXPECT_TRUE(logged("bsp_err: varda => ClearNoLogInFlag fail for CMD_LOCK! \n"));
    // The direct getter rejects a null buffer with its own log line.
    EXPECT_EQ(GetNoLogInFlag(fd, nullptr), -1);
    EXPECT_TRUE(logged("bsp_err: varda => GetNoLogInFlag pbuffer is NULL! \n"));
}

// ---- Other flags ----

TEST_F(BootEnvTest, V1tov2TimeFlag)
{
    // Only exactly "1" reads as 1; "11", a leading space or a missing variable give 0.
    const std::pair<std::optional<std::string>, uint32_t> cases[] = {
        {"1", 1}, {"0", 0}, {"11", 0}, {" 1", 0}, {std::nullopt, 0},
    };
    for (const auto &[value, flag] : cases) {
        SCOPED_TRACE(value.value_or("(missing)"));
        dranta_sim::restart();
        if (value)
            dranta_sim::set_env("v1tov2_time_flag", *value);
        Msg msg(0x8000000C);
        EXPECT_EQ(msg.get_op(), 0);
        EXPECT_EQ(msg.length(), 4u);
        EXPECT_EQ(msg.word(), flag);
    }
    Msg msg(0x8000000C);
    const Msg before = msg;
    // Setting writes "0" and saves it, writing no reply.
    EXPECT_EQ(msg.set_op(), 0);
    EXPECT_EQ(msg.bytes, before.bytes);
    EXPECT_EQ(dranta_sim::saved_env("v1tov2_time_flag"), "0");
    // A failed save makes the set return -1.
    ASSERT_TRUE(dranta_sim::fail("bsp_saveenv", 1));
    EXPECT_EQ(msg.set_op(), -1);
    EXPECT_EQ(GetV1tov2TimeFlag(-1, nullptr), -1);
    EXPECT_TRUE(logged("bsp_err: varda => GetV1tov2TimeFlag input ptr is NULL \n"));
}

TEST_F(BootEnvTest, Tm238FreqRoundTrip)
{
    Msg set(0x40000000);
    // Four words, the last all ones, so full 32-bit values must survive the round trip.
    const uint32_t words[] = {1, 2, 3, 0xFFFFFFFF};
    for (std::size_t i = 0; i < 4; ++i)
        set.set_word(i, words[i]);
    EXPECT_EQ(set.set_op(), 0);
    // Stored as four 8-digit lowercase hex values, each with 0x, joined by ", ".
    EXPECT_EQ(dranta_sim::saved_env("tm238freq"), "0x00000001, 0x00000002, 0x00000003, 0xffffffff");

    Msg get(0x40000000);
    EXPECT_EQ(get.get_op(), 0);
    // The get rebuilds the same four words, 16 bytes in all.
    EXPECT_EQ(get.length(), 16u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(get.word(i), words[i]);

    // Three values or unparsable text are refused with -1.
    for (const char *bad : {"0x00000001, 0x00000002, 0x00000003", "garbage"}) {
        dranta_sim::set_env("tm238freq", bad);
        Msg m(0x40000000);
        EXPECT_EQ(m.get_op(), -1) << bad;
    }
    // A failing getenv is treated like a missing variable.
    ASSERT_TRUE(dranta_sim::fail("bsp_getenv", 1));  // as if missing
    Msg missing(0x40000000);
    EXPECT_EQ(missing.get_op(), -1);
    ASSERT_TRUE(dranta_sim::fail("bsp_saveenv", 1));
    EXPECT_EQ(set.set_op(), -1);
}

TEST_F(BootEnvTest, BoardProductTypeTakesTheBaseFromThePrefix)
{
    // The base follows the prefix: "0x1F" is hex 31, "010" octal 8, "10" decimal; empty or missing
    // give 0, and "-2" wraps into the unsigned word as 0xFFFFFFFE.
    const std::pair<std::optional<std::string>, uint32_t> cases[] = {
        {"10", 10}, {"0x1F", 31}, {"010", 8}, {"", 0}, {std::nullopt, 0}, {"-2", 0xFFFFFFFE},
    };
    for (const auto &[value, want] : cases) {
        SCOPED_TRACE(value.value_or("(missing)"));
        dranta_sim::restart();
        if (value)
            dranta_sim::set_env("product_service_type", *value);
        log.clear();
        Msg msg(0x80000036);
        const uint32_t length = msg.length();
        EXPECT_EQ(msg.get_op(), 0);
        EXPECT_EQ(msg.word(), want);
        EXPECT_EQ(msg.length(), length);  // not written
        // Logged under the error prefix even on success, with the word printed as signed, so
        // 0xFFFFFFFE shows as -2.
        EXPECT_TRUE(logged("bsp_err: varda => GetBoardProductType is " +
                           std::to_string(static_cast<int32_t>(want)) + "\n"));
    }
}

TEST_F(BootEnvTest, PkgPoolPreloadPath)
{
    // Stores the path and saves it, replying with a zero word.
    Msg set(0x80000042, "/opt/pool");
    EXPECT_EQ(set.set_op(), 0);
    EXPECT_EQ(set.length(), 4u);
    EXPECT_EQ(set.word(), 0u);
    EXPECT_EQ(dranta_sim::saved_env("PKG_POOL_PRELOAD"), "/opt/pool");
    EXPECT_TRUE(logged("set pkg pool preload path to /opt/pool."));

    // An empty path clears the variable, logged as a clear.
    Msg clear(0x80000042, "");
    EXPECT_EQ(clear.set_op(), 0);
    EXPECT_EQ(clear.word(), 0u);
    EXPECT_EQ(dranta_sim::saved_env("PKG_POOL_PRELOAD"), "");
    EXPECT_TRUE(logged("clear pkg pool preload path."));

    // A set failing with code 2 returns -1 and replies 1.
    ASSERT_TRUE(dranta_sim::fail("bsp_setenv", 1, 2));
    Msg bad(0x80000042, "/opt/x");
    EXPECT_EQ(bad.set_op(), -1);
    EXPECT_EQ(bad.length(), 4u);
    EXPECT_EQ(bad.word(), 1u);
    EXPECT_TRUE(logged("set pkg pool preload path env fail, ret = 0x2"));
    // A save failing with code 3 also replies 1, and the saved value stays empty from the clear
    // above.
    ASSERT_TRUE(dranta_sim::fail("bsp_saveenv", 1, 3));
    Msg bad_save(0x80000042, "/opt/x");
    EXPECT_EQ(bad_save.set_op(), -1);
    EXPECT_EQ(bad_save.word(), 1u);
    EXPECT_TRUE(logged("save pkg pool preload path env fail, ret = 0x3"));
    EXPECT_EQ(dranta_sim::saved_env("PKG_POOL_PRELOAD"), "");
}

// Value the stub returns, set per case.
int g_start_flag_result = 0;
int start_flag_stub() { return g_start_flag_result; }

TEST_F(BootEnvTest, UpdateStartFlagRunsTheBackend)
{
    g_fun_list_intf.update_start_flag = start_flag_stub;
    // Only 0 counts as success; any other backend result, 1 or -1, gives -1 and a reply of 1.
    for (const int result : {0, 1, -1}) {
        SCOPED_TRACE(result);
        g_start_flag_result = result;
        Msg msg(0x80000007);
        EXPECT_EQ(msg.set_op(), result == 0 ? 0 : -1);
        EXPECT_EQ(msg.length(), 4u);
        EXPECT_EQ(msg.word(), result == 0 ? 0u : 1u);
    }
    EXPECT_TRUE(logged("bsp_info: varda => UpdateStartFlag success! \n"));
    EXPECT_TRUE(logged("bsp_err: varda => UpdateStartFlag  fail! \n"));
    // With no backend the command fails, still writing a reply of 1.
    g_fun_list_intf.update_start_flag = nullptr;
    Msg msg(0x80000007);
    EXPECT_EQ(msg.set_op(), -1);
    EXPECT_EQ(msg.word(), 1u);
    EXPECT_TRUE(logged("bsp_err: varda => UpdateStartFlag is not init\n"));
}

}  // namespace
