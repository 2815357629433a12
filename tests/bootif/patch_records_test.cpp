// Patch records, the patch result after a start and the roll back, driven
// through the command table as the product software drives them.
#include <varda/bootif.h>

#include <gtest/gtest.h>

#include <dranta_sim.h>
#include <varda_sim/syslog.h>

#include <algorithm>
#include <optional>
#include <string>

#include "brim_env.h"
#include "patch_fixture.h"

// Messages are written with designated initialisers that name only the
// fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace patch_test;
using varda::sim::SyslogCapture;

// Command ids sent through Msg. kSetPre writes the last_patch* record. kSetNext writes the
// next_patch* record, or deactivates the patch when the action byte is 4. kForceRollBack restores
// the last boot package. kPatchResult is read with get_op.
constexpr uint32_t kSetPre = 0x8000000E;
constexpr uint32_t kSetNext = 0x8000000F;
constexpr uint32_t kForceRollBack = 0x80000012;
constexpr uint32_t kPatchResult = 0x8000002E;

// Each test starts with a working syslog capture. TearDown drops any failures still injected into
// the simulated board and calls varda_register_zq5103, so one case's injected failures cannot
// reach the next test.
class PatchRecordTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(log.ok()); }
    void TearDown() override
    {
        dranta_sim::clear_failures();
        varda_register_zq5103();
    }

    // Matches a whole logged line exactly, unlike SpkTest's substring match, so expected texts
    // must carry their trailing "\n" or "\r" as the code logs them.
    bool logged(const std::string &text)
    {
        const auto texts = log.texts();
        return std::any_of(texts.begin(), texts.end(), [&](const std::string &t) { return t == text; });
    }

    SyslogCapture log;
};

using Env = std::optional<std::string>;

// ---- Patch result ----

TEST_F(PatchRecordTest, PatchResultTable)
{
    // stat, retry and roll are the three variables before the query; an empty Env means the
    // variable is absent. flag and code are the two reply words, and the *_after fields are what
    // must reach the saved set.
    struct Case {
        Env stat, retry, roll;
        uint32_t flag, code;
        Env stat_after, retry_after, roll_after;
    };
    // Example from the rows below: md5fail with retry "2" replies 1 and 0x400670 and leaves both
    // counters alone. With retry "3" it replies 0x400671, turns the state into bootfail and zeroes
    // both counters.
    const Env none;
    const Case cases[] = {
        {none, "2", "1", 0, 0, none, "0", "0"},
        {"md5fail", "2", "1", 1, 0x400670, "md5fail", "2", "1"},
        {"md5fail", "3", "1", 1, 0x400671, "bootfail", "0", "0"},
        {"md5fail_x", "0", "2", 1, 0x400671, "bootfail", "0", "0"},
        {"rollback_x", none, none, 1, 0x400673, "rollback_x", "0", "0"},
        {"rollback", "3", "0", 1, 0x400671, "bootfail", "0", "0"},
        {"bootfail", "9", "9", 1, 0x400671, "bootfail", "9", "9"},
        {"delete", "1", "1", 0, 0, "delete", "0", "0"},
        {"", "1", "1", 0, 0, "", "0", "0"},
    };
    for (const Case &c : cases) {
        // Absent values show as "(missing)" or "-", so a failing row can be told apart from an
        // empty string.
        SCOPED_TRACE(c.stat.value_or("(missing)") + " " + c.retry.value_or("-") + " " + c.roll.value_or("-"));
        dranta_sim::restart();
        for (const auto &[var, value] : {std::pair{"mpu_patch_stat", c.stat}, std::pair{"mpu_patch_err_retry", c.retry},
                                         std::pair{"mpu_patch_err_roll", c.roll}}) {
            // An absent variable is cleared only when it is actually set, so the assertion on
            // bsp_clrenv only ever covers a variable that exists.
            if (value) {
                dranta_sim::set_env(var, *value);
            } else if (dranta_sim::env(var)) {
                ASSERT_EQ(bsp_clrenv(var), 0);
            }
        }
        // The values are saved and the board restarted before the query, so the query works from
        // the saved values alone.
        ASSERT_EQ(bsp_saveenv(), 0);
        dranta_sim::restart();
        // The reply is two 32-bit words, hence length 8: word 0 is the flag and word 1 the code.
        Msg m(kPatchResult);
        EXPECT_EQ(m.get_op(), 0);
        EXPECT_EQ(m.length(), 8u);
        EXPECT_EQ(m.word(0), c.flag);
        EXPECT_EQ(m.word(1), c.code);
        // saved_env is checked rather than env, so a result that changed only the live values
        // would fail here.
        EXPECT_EQ(dranta_sim::saved_env("mpu_patch_stat"), c.stat_after);
        EXPECT_EQ(dranta_sim::saved_env("mpu_patch_err_retry"), c.retry_after);
        EXPECT_EQ(dranta_sim::saved_env("mpu_patch_err_roll"), c.roll_after);
    }
    // Checked once after all rows, so each message only has to appear in at least one case.
    EXPECT_TRUE(logged("bsp_info: varda => GetPatchResult success ! \n"));
    EXPECT_TRUE(logged("bsp_err: varda => try it again! \n"));
    EXPECT_TRUE(logged("bsp_err: varda => roll back! \n"));
}

// Even when the one save fails, the query still replies and returns 0. The live state shows
// bootfail while the saved state does not.
TEST_F(PatchRecordTest, PatchResultRepliesWhenTheSaveFails)
{
    dranta_sim::set_env("mpu_patch_stat", "md5fail");
    dranta_sim::set_env("mpu_patch_err_retry", "5");
    dranta_sim::set_env("mpu_patch_err_roll", "0");
    ASSERT_TRUE(dranta_sim::fail("bsp_saveenv", 1));
    Msg m(kPatchResult);
    EXPECT_EQ(m.get_op(), 0);
    EXPECT_EQ(m.word(1), 0x400671u);
    EXPECT_TRUE(logged("SaveEnv fail!"));
    EXPECT_EQ(dranta_sim::env("mpu_patch_stat"), "bootfail");
    EXPECT_NE(dranta_sim::saved_env("mpu_patch_stat"), "bootfail");
}

// ---- Records ----

TEST_F(PatchRecordTest, RecordsJoinDirectoryAndName)
{
    // Fields left unnamed keep their PatchFields defaults: action 0, which is the record path, and
    // an empty package and owner. The directory and name are joined, "/opt/patch/" + "a.bin".
    Msg pre = patch_msg(kSetPre, {.name = "a.bin", .dir = "/opt/patch/", .state = "PAT_STATE_RUN", .runnum = "12"});
    EXPECT_EQ(pre.set_op(), 0);
    EXPECT_EQ(pre.length(), 4u);
    EXPECT_EQ(pre.word(0), 0u);
    EXPECT_EQ(dranta_sim::saved_env("last_patchfile"), "/opt/patch/a.bin");
    EXPECT_EQ(dranta_sim::saved_env("last_patchstatefile"), "PAT_STATE_RUN");
    EXPECT_EQ(dranta_sim::saved_env("last_patch_lastrunnum"), "12");
    EXPECT_TRUE(logged("bsp_info: varda => \r set last patchfile = /opt/patch/a.bin ok \n"));

    // Only a state that begins with PAT_STATE_NIL writes the second copy.
    for (const std::string state : {"PAT_STATE_RUN", "PAT_STATE_NIL_X"}) {
        // No restart happens between iterations, so the RUN case must come first. If NIL ran
        // first, its saved next_patchinfo would still be present and the absence check for RUN
        // would fail.
        SCOPED_TRACE(state);
        Msg next = patch_msg(kSetNext, {.name = "b.bin", .dir = "/p/", .state = state, .runnum = "3"});
        EXPECT_EQ(next.set_op(), 0);
        EXPECT_EQ(next.word(0), 0u);
        EXPECT_EQ(dranta_sim::saved_env("next_patchfile"), "/p/b.bin");
        EXPECT_EQ(dranta_sim::saved_env("next_patchstatefile"), state);
        EXPECT_EQ(dranta_sim::saved_env("next_patch_lastrunnum"), "3");
        const bool nil = state == "PAT_STATE_NIL_X";
        // next_patchinfo and the two keys after it exist only for a state that begins with
        // PAT_STATE_NIL, and they copy the same three values.
        EXPECT_EQ(dranta_sim::saved_env("next_patchinfo").has_value(), nil);
        if (nil) {
            EXPECT_EQ(dranta_sim::saved_env("next_patchinfo"), "/p/b.bin");
            EXPECT_EQ(dranta_sim::saved_env("next_patch_state"), state);
            EXPECT_EQ(dranta_sim::saved_env("next_patch_last_runnum"), "3");
        }
    }
}

// Too long (128 > 127 joined, or a field without its terminator) or
// climbing out with "..": status 1, -1, nothing stored.
TEST_F(PatchRecordTest, RecordsRefuseBadPaths)
{
    // With unterminated_state set, the 128-byte state field at offset 581 is filled with 'S' and
    // no terminator.
    struct Case {
        std::string dir, name;
        bool unterminated_state = false;
    };
    // Lengths joined: 1+99+28 = 128, one past the 127 limit. 1+98+3+25 = 127 fits by length but
    // climbs out with "..". The third case has ".." in the directory, the fourth a name that is
    // just "..", and the last an unterminated state.
    const Case cases[] = {
        {"/" + std::string(99, 'd'), std::string(28, 'n')},
        {"/" + std::string(98, 'd'), "../" + std::string(25, 'n')},
        {"/opt/../etc/", "a.bin"},
        {"/opt/", ".."},
        {"/opt/", "a.bin", true},
    };
    // Every case is run through both commands, and each must give status -1 with a one-word reply
    // of 1.
    for (const uint32_t id : {kSetPre, kSetNext}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(id) + " " + c.dir + " " + c.name);
            Msg m = patch_msg(id, {.name = c.name, .dir = c.dir});
            if (c.unterminated_state)
                std::memset(m.get()->data + 581, 'S', 128);
            EXPECT_EQ(m.set_op(), -1);
            EXPECT_EQ(m.length(), 4u);
            EXPECT_EQ(m.word(0), 1u);
        }
    }
    // Checked against the live values, not just the saved ones: a refusal stores nothing at all.
    EXPECT_FALSE(dranta_sim::env("last_patchfile").has_value());
    EXPECT_FALSE(dranta_sim::env("next_patchfile").has_value());
    // The pre record and the next record log different texts for the same refusal, so both must
    // appear.
    EXPECT_TRUE(logged("bsp_err: varda => \r[SetPrePatchinfo function strncat_s fail\n"));
    EXPECT_TRUE(logged("bsp_err: varda => \r The function strncat_s fail! \n"));

    // 127 characters joined still fit.
    Msg fits = patch_msg(kSetPre, {.name = std::string(27, 'n'), .dir = "/" + std::string(99, 'd')});
    // 1 + 99 + 27 = 127 characters, exactly the largest joined path that is stored.
    EXPECT_EQ(fits.set_op(), 0);
    EXPECT_EQ(dranta_sim::saved_env("last_patchfile")->size(), 127u);
}

TEST_F(PatchRecordTest, RecordFailuresOfTheEnvironment)
{
    // reply is 0xFFFFFFFF when the command must not write a reply word at all. Word 0 is
    // pre-filled with that value so an untouched reply can be detected.
    struct Case {
        uint32_t id;
        const char *call;
        int times;
        std::string state;
        uint32_t reply;  // 0xFFFFFFFF: none written
        const char *message;
    };
    // A failing setenv or saveenv leaves the pre-record reply untouched, while the next-record
    // command writes 1. Both commands return -1.
    const Case cases[] = {
        {kSetPre, "bsp_setenv", 1, "PAT_STATE_RUN", 0xFFFFFFFF, "bsp_err: varda => \r set PrePatchinfo fail, iRet = 0xffffffff\n"},
        {kSetPre, "bsp_saveenv", 1, "PAT_STATE_RUN", 0xFFFFFFFF, "bsp_err: varda => \r save env fail, iRet = 0xffffffff\n"},
        {kSetNext, "bsp_setenv", 1, "PAT_STATE_RUN", 1,
         "bsp_err: varda => SetNextPatchinfo set next patchfile fail, iRet = 0xffffffff"},
        {kSetNext, "bsp_saveenv", 1, "PAT_STATE_RUN", 1,
         "bsp_err: varda => SetNextPatchinfo save env fail, iRet = 0xffffffff\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.id));
        // Restarting the board and clearing the log per case makes the message and saved-set
        // checks see only this case.
        dranta_sim::restart();
        log.clear();
        ASSERT_TRUE(dranta_sim::fail(c.call, c.times));
        Msg m = patch_msg(c.id, {.name = "a.bin", .dir = "/p/", .state = c.state});
        m.set_word(0, 0xFFFFFFFF);
        // Keeps the action byte at 0, the record path, so action 4's deactivation is not taken.
        m.get()->data[580] = 0;
        const uint32_t len_before = m.length();
        EXPECT_EQ(m.set_op(), -1);
        if (c.reply == 0xFFFFFFFF) {
            EXPECT_EQ(m.length(), len_before);
        } else {
            EXPECT_EQ(m.length(), 4u);
            EXPECT_EQ(m.word(0), c.reply);
        }
        EXPECT_TRUE(logged(c.message));
        // Nothing reached the saved set.
        EXPECT_FALSE(dranta_sim::saved_env(c.id == kSetPre ? "last_patchfile" : "next_patchfile").has_value());
        // Drops the injected failure before the next case starts, in case the command did not use
        // up the failing call.
        dranta_sim::clear_failures();
    }
}

// Deactivation: check files and both trees go; /boot/.verlist and the
// "delete" state only when the patch was enabled.
TEST_F(PatchRecordTest, DeactivateRemovesThePatch)
{
    // cur_version is set again after each restart, alongside the other values the deactivation
    // reads.
    dranta_sim::set_env("cur_version", kWorkPath);
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        dranta_sim::restart();
        // Two check files and a payload in the work tree, installed copies under /boot and
        // /bootbak, and /boot/.verlist.
        for (const char *f : {"/opt/rel2R015p03/nextpatch/patchfile.md5", "/opt/rel2R015p03/nextpatch/patchfile.sha256",
                              "/opt/rel2R015p03/nextpatch/a.bin", "/boot/nextpatch/root/lib/a.bin",
                              "/bootbak/nextpatch/root/lib/a.bin", "/boot/.verlist"})
            ASSERT_TRUE(put_file(f, "x"));
        dranta_sim::set_env("cur_version", kWorkPath);
        dranta_sim::set_env("mpu_patchflag", enabled ? "enable" : "");
        dranta_sim::set_env("mpu_patch_valid", "yes");
        dranta_sim::set_env("mpu_patch_stat", "bootinstall");
        dranta_sim::set_env("mpu_patch_err_retry", "2");
        // Action 4 selects deactivation instead of storing a record.
        Msg m = patch_msg(kSetNext, {.name = "a.bin", .dir = "/p/", .action = 4});
        EXPECT_EQ(m.set_op(), 0);
        EXPECT_EQ(m.word(0), 0u);
        // Only the check files leave the work tree; the payload a.bin stays.
        EXPECT_FALSE(exists("/opt/rel2R015p03/nextpatch/patchfile.md5"));
        EXPECT_FALSE(exists("/opt/rel2R015p03/nextpatch/patchfile.sha256"));
        EXPECT_TRUE(exists("/opt/rel2R015p03/nextpatch/a.bin"));
        EXPECT_FALSE(exists("/boot/nextpatch/root"));
        EXPECT_FALSE(exists("/bootbak/nextpatch/root"));
        // The enabled flag decides both /boot/.verlist's removal and the "delete" state. The flags
        // and counters are reset in either case.
        EXPECT_EQ(exists("/boot/.verlist"), !enabled);
        EXPECT_EQ(dranta_sim::saved_env("mpu_patch_stat"), enabled ? "delete" : "bootinstall");
        EXPECT_EQ(dranta_sim::saved_env("mpu_patchflag"), "");
        EXPECT_EQ(dranta_sim::saved_env("mpu_patch_valid"), "");
        EXPECT_EQ(dranta_sim::saved_env("mpu_patch_err_retry"), "0");
        EXPECT_EQ(dranta_sim::saved_env("mpu_patch_err_roll"), "0");
    }
    // Without the work path the check files cannot be named: -1, no reply.
    ASSERT_EQ(bsp_clrenv("cur_version"), 0);
    // Word 0 is pre-filled so the check below can show that no reply was written.
    Msg m = patch_msg(kSetNext, {.name = "a.bin", .dir = "/p/", .action = 4});
    m.set_word(0, 0xFFFFFFFF);
    EXPECT_EQ(m.set_op(), -1);
    EXPECT_EQ(m.word(0), 0xFFFFFFFFu);
}

// Values that fill the whole buffer are read up to its last byte.
TEST_F(PatchRecordTest, ValuesThatFillTheBufferEndAtItsLastByte)
{
    // Per the heading, the brim_env values fill the whole buffer. Even so, "rollback" with zero
    // counters gives flag 1 and 0x400673, the same as the rollback_x row of the table.
    brim_env::install({{"mpu_patch_stat", "rollback"}, {"mpu_patch_err_retry", "0"}, {"mpu_patch_err_roll", "0"}});
    Msg result(kPatchResult);
    EXPECT_EQ(result.get_op(), 0);
    EXPECT_EQ(result.word(0), 1u);
    EXPECT_EQ(result.word(1), 0x400673u);

    // An mpu_patchflag of "enable" that fills the buffer still counts as enabled: .verlist goes
    // and the state becomes "delete".
    dranta_sim::set_env("cur_version", kWorkPath);
    ASSERT_TRUE(put_file("/boot/.verlist", "x"));
    brim_env::install({{"mpu_patchflag", "enable"}});
    Msg deactivate = patch_msg(kSetNext, {.name = "a.bin", .dir = "/p/", .action = 4});
    EXPECT_EQ(deactivate.set_op(), 0);
    EXPECT_FALSE(exists("/boot/.verlist"));
    EXPECT_EQ(dranta_sim::saved_env("mpu_patch_stat"), "delete");

    // "/opt/" plus 250 characters makes 255. The package is created at the brim_env::seen form of
    // that path, so the roll back finds it there and stores that same form.
    const std::string last = "/opt/" + std::string(250, 'p');
    ASSERT_TRUE(put_file(brim_env::seen(last), "package"));
    brim_env::install({{"last_bootfile", last}, {"last_patchfile", "/q/" + std::string(252, 'q')}});
    Msg roll(kForceRollBack);
    EXPECT_EQ(roll.set_op(), 0);
    EXPECT_EQ(dranta_sim::saved_env("next_bootfile"), brim_env::seen(last));
    EXPECT_EQ(dranta_sim::saved_env("next_patchfile"), brim_env::seen("/q/" + std::string(252, 'q')));
}

// ---- Roll back ----

TEST_F(PatchRecordTest, ForceRollBackToTheLastGoodPackage)
{
    // last_bootfile names a link, and the roll back stores the link's target as next_bootfile. It
    // also copies last_patchfile to next_patchfile and resets start_flag and fail_times to "0".
    ASSERT_TRUE(put_file("/opt/zedi8/pkg/good.spk", "package"));
    ASSERT_EQ(::symlink("/opt/zedi8/pkg/good.spk", "/opt/zedi8/last.spk"), 0);
    dranta_sim::set_env("last_bootfile", "/opt/zedi8/last.spk");
    dranta_sim::set_env("last_patchfile", "/p/a.bin");
    dranta_sim::set_env("start_flag", "1");
    // Both operations, through bsp_control with descriptor -1, give the same reply: status 0 and
    // one word of 0.
    for (const uint32_t op : {PDTIF_OP_GET, PDTIF_OP_SET}) {
        Msg m(kForceRollBack);
        EXPECT_EQ(bsp_control(-1, op, m.get()), 0);
        EXPECT_EQ(m.length(), 4u);
        EXPECT_EQ(m.word(0), 0u);
    }
    EXPECT_EQ(dranta_sim::saved_env("start_flag"), "0");
    EXPECT_EQ(dranta_sim::saved_env("fail_times"), "0");
    EXPECT_EQ(dranta_sim::saved_env("next_bootfile"), "/opt/zedi8/pkg/good.spk");
    EXPECT_EQ(dranta_sim::saved_env("next_patchfile"), "/p/a.bin");

    // A failing save: reply 1, -1.
    ASSERT_TRUE(dranta_sim::fail("bsp_saveenv", 1));
    Msg failing(kForceRollBack);
    EXPECT_EQ(failing.set_op(), -1);
    EXPECT_EQ(failing.word(0), 1u);
    EXPECT_TRUE(logged("bsp_info: varda => force roll back can not save env, ret = -1\n"));
}

TEST_F(PatchRecordTest, ForceRollBackWithThePackageGone)
{
    // The first case is a missing file in an existing directory, the second a directory that is
    // missing too. Both reply 1 and save start_flag "1" and fail_times "3", while the live
    // next_bootfile stays as it was.
    for (const char *gone : {"/opt/zedi8/pkg/gone.spk", "/opt/zedi8/nodir/gone.spk"}) {
        SCOPED_TRACE(gone);
        dranta_sim::set_env("last_bootfile", gone);
        dranta_sim::set_env("next_bootfile", "/opt/zedi8/new.spk");
        Msg m(kForceRollBack);
        EXPECT_EQ(m.set_op(), -1);
        EXPECT_EQ(m.length(), 4u);
        EXPECT_EQ(m.word(0), 1u);
        EXPECT_EQ(dranta_sim::saved_env("start_flag"), "1");
        EXPECT_EQ(dranta_sim::saved_env("fail_times"), "3");
        EXPECT_EQ(dranta_sim::env("next_bootfile"), "/opt/zedi8/new.spk");
    }
    EXPECT_TRUE(logged("bsp_info: varda => Not found last_bootfile in main card, Rollback, set env result:0x0\n"));

    // No record of a last package at all.
    ASSERT_EQ(bsp_clrenv("last_bootfile"), 0);
    Msg m(kForceRollBack);
    EXPECT_EQ(m.set_op(), -1);
    EXPECT_EQ(m.word(0), 1u);
    EXPECT_EQ(ForceRollBack(-1, nullptr), -1);
}

}  // namespace
