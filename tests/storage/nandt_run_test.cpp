// NAND test engine results, step PEBs, backup ring, and whole runs with
// their modes, on a simulated partition.
#include "nandt_run_fixture.h"

#include <gmock/gmock.h>

using namespace varda::sim;
using namespace varda::test;
using testing::HasSubstr;

namespace {

using RB = NandtRunBench;

// An engine device over the run bench's partition with the run's buffers.
class NandtSteps : public testing::Test {
protected:
    void SetUp() override
    {
        nandt_catch_lines();
        b_.open(NandtBench::partition(RB::kPages, RB::kBlocks), RB::config());
        b_.dev->config.backup_pnums = 2;
        b_.dev->bad_peb_limit = 8;
    }
    void TearDown() override { nandt_log_func_register(nullptr, nullptr, nullptr); }

    nandt_dev &dev() { return *b_.dev; }

    // A step PEB written at pnum with `status` and sequence number `sqnum`.
    void put_step(int32_t pnum, int32_t status, int32_t sqnum)
    {
        nandt_peb node{};
        node.pnum = pnum;
        std::memset(&node.oob, 0xFF, sizeof node.oob);
        std::fill(b_.read_buf.begin(), b_.read_buf.end(), uint8_t(0x3C));
        dev().max_sqnum = sqnum - 1;
        nandt_fill_oob_info(&dev(), &node, NANDT_PEB_STEP, -1, -1, status);
        ASSERT_EQ(nandt_mtd_set_block_data_oob_info(&dev(), &node.oob, pnum, b_.read_buf.data()), 0);
    }
    void scan()
    {
        dev().max_sqnum = 0;
        ASSERT_EQ(nandt_dev_scan_all(&dev(), 0), 0) << nandt_lines();
    }

    NandtBench b_;
};

TEST_F(NandtSteps, StepListFoundAndRepaired)
{
    struct Case {
        const char *what;
        std::vector<std::array<int32_t, 3>> steps;  // pnum, status, sqnum
        int32_t status;
        std::vector<int32_t> kept;  // step PEBs of the old ones still in the list
        int32_t built;              // new step PEBs taken from the free list
    };
    const Case cases[] = {
        {"5 and 5", {{2, 5, 10}, {6, 5, 11}}, 5, {2, 6}, 0},
        {"5 and 6, newer second", {{2, 5, 10}, {6, 6, 11}}, 6, {6}, 1},
        {"6 and 5, newer first", {{2, 6, 12}, {6, 5, 11}}, 6, {2}, 1},
        {"none", {}, 1, {}, 2},
        {"one", {{6, 7, 3}}, 7, {6}, 1},
        {"three", {{2, 4, 5}, {6, 4, 9}, {9, 4, 7}}, 4, {6}, 1},
        {"equal and 10", {{2, 10, 5}, {6, 10, 6}}, 0, {2, 6}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        for (const auto &s : c.steps)
            put_step(s[0], s[1], s[2]);
        scan();
        ASSERT_EQ(nandt_build_step_list(&dev()), 0) << nandt_lines();
        EXPECT_EQ(dev().test_status, c.status);
        const std::vector<int32_t> steps = pnums(dev().step_list);
        ASSERT_EQ(steps.size(), 2u);
        for (int32_t k : c.kept)
            EXPECT_NE(std::find(steps.begin(), steps.end(), k), steps.end()) << k;
        int32_t fresh = 0;
        for (int32_t p : steps)
            if (std::find(c.kept.begin(), c.kept.end(), p) == c.kept.end())
                ++fresh;
        EXPECT_EQ(fresh, c.built);
        // A copy carries the kept PEB's status on flash.
        for (int32_t p : steps) {
            nandt_oob_info rec{};
            ASSERT_GE(nandt_mtd_get_oob_info(&dev(), &rec, p), 0);
            EXPECT_EQ(rec.peb_type, NANDT_PEB_STEP);
            if (c.status != 0) {
                EXPECT_EQ(rec.peb_status, c.status) << p;
            }
        }
        EXPECT_EQ(nandt_check_total_peb_count(&dev()), 0);
        nandt_dev_destroy(&dev());
        nandt_mtd_release_dev_info(&dev());
        clear_mtd();
    }
}

TEST_F(NandtSteps, ResultEntries)
{
    // Bit-flips add up per PEB; the 4097th PEB is dropped without a word.
    EXPECT_EQ(nandt_update_bitfilps_result(&dev(), 3, 2), 0);
    EXPECT_EQ(nandt_update_bitfilps_result(&dev(), 3, 5), 0);
    EXPECT_EQ(dev().result.bitfilp_peb_count, 1);
    EXPECT_EQ(dev().result.bitfilp_id_sum[0], 7);
    dev().result.bitfilp_peb_count = NANDT_MAX_BITFLIP;
    nandt_lines().clear();
    EXPECT_EQ(nandt_update_bitfilps_result(&dev(), 9, 1), 0);
    EXPECT_EQ(dev().result.bitfilp_peb_count, NANDT_MAX_BITFLIP);
    EXPECT_EQ(nandt_lines(), "");
    EXPECT_EQ(nandt_update_bitfilps_result(nullptr, 9, 1), -1);

    // Recording a bad PEB marks it; twice keeps one entry and the later
    // reason; over the limit gives -1.
    dev().bad_peb_limit = 1;
    EXPECT_EQ(nandt_record_bad_result(&dev(), 5, 0, NANDT_STEP_WRITE_FAIL, 0), 0);
    EXPECT_TRUE(b_.mtd->is_bad(5));
    EXPECT_EQ(nandt_record_bad_result(&dev(), 5, 11, NANDT_BAD_CROSS, 0), 0);
    EXPECT_EQ(dev().result.beb_count, 1);
    EXPECT_EQ(dev().result.beb_reason[0], NANDT_BAD_CROSS);
    EXPECT_EQ(dev().result.cross_beb_id[0], 11);
    EXPECT_EQ(nandt_record_bad_result(&dev(), 6, 0, NANDT_STEP_ERASE_FAIL, 0), 0);
    EXPECT_EQ(nandt_record_bad_result(&dev(), 8, 0, NANDT_STEP_ERASE_FAIL, 0), -1);
    EXPECT_THAT(nandt_lines(), HasSubstr("nandt err: Bad peb count 2 is too many to record.(max=1)\r\n"));
}

TEST_F(NandtSteps, StatusUpdatesRewriteBothStepPebs)
{
    scan();
    ASSERT_EQ(nandt_build_step_list(&dev()), 0);
    const std::vector<int32_t> steps = pnums(dev().step_list);
    ASSERT_EQ(steps, (std::vector<int32_t>{0, 1}));
    // 10 and 11 live in memory only.
    for (int32_t status : {10, 11}) {
        b_.mtd->clear_ops();
        EXPECT_EQ(nandt_set_test_status(&dev(), status), 0);
        EXPECT_EQ(dev().test_status, status);
        EXPECT_TRUE(b_.mtd->ops().empty());
    }
    EXPECT_EQ(nandt_set_test_status(&dev(), 12), -22);
    // A step PEB that cannot be written is replaced from the free list and
    // both are written again.
    dev().test_status = 3;
    b_.mtd->fail_write(1);
    ASSERT_EQ(nandt_set_test_status(&dev(), 4), 0) << nandt_lines();
    EXPECT_EQ(pnums(dev().step_list), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(pnums(dev().bad_list), (std::vector<int32_t>{1}));
    EXPECT_EQ(dev().result.beb_reason[0], NANDT_STEP_WRITE_FAIL);
    for (int32_t p : {0, 2}) {
        nandt_oob_info rec{};
        ASSERT_GE(nandt_mtd_get_oob_info(&dev(), &rec, p), 0);
        EXPECT_EQ(rec.peb_status, 4) << p;
    }
    // The image keeps the result: the bad PEB is in it.
    ASSERT_GE(nandt_mtd_read(&dev(), 2, 0, b_.read_buf.data(), RB::kPeb, nullptr, 0), 0);
    nandt_result stored{};
    std::memcpy(&stored, b_.read_buf.data() + NANDT_DEV_IMAGE_RESULT, sizeof stored);
    EXPECT_EQ(stored.beb_count, 1);
    EXPECT_EQ(stored.beb_id[0], 1);
}

class NandtRing : public NandtSteps {
protected:
    // Step PEBs 0 and 1, then a ring of `members` from the free list.
    void build(int32_t members)
    {
        dev().config.backup_pnums = members;
        scan();
        ASSERT_EQ(nandt_build_step_list(&dev()), 0);
        ASSERT_EQ(nandt_build_backup_list(&dev()), 0) << nandt_lines();
    }
    // The device afresh over the same flash.
    void rescan(int32_t members)
    {
        nandt_dev_destroy(&dev());
        const int32_t status = dev().test_status;
        init_lists(dev());
        dev().config.backup_pnums = members;
        scan();
        dev().test_status = status;
    }
};

TEST_F(NandtRing, IntactRingIsOnlyChecked)
{
    build(2);
    EXPECT_EQ(pnums(dev().backup_list), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(dev().test_status, NANDT_BUILD_BACKUP_DONE);
    rescan(2);
    b_.mtd->clear_ops();
    ASSERT_EQ(nandt_build_backup_list(&dev()), 0);
    EXPECT_TRUE(b_.mtd->ops().empty());
}

TEST_F(NandtRing, WrongLastLinkRewritesThatMemberOnly)
{
    build(3);
    // Member 4 names 9 instead of 2.
    nandt_peb *last = nandt_search_peb_list(&dev(), &dev().backup_list, 4);
    ASSERT_NE(last, nullptr);
    std::memcpy(b_.read_buf.data(), b_.mtd->raw(uint64_t{RB::kPeb} * 4, RB::kPeb).data(), RB::kPeb);
    ASSERT_EQ(nandt_mtd_erase(&dev(), 4), 0);
    nandt_fill_oob_info(&dev(), last, NANDT_PEB_BACKUP, 9, -1, (3 << 8) | NANDT_BACKUP_IDLE);
    ASSERT_EQ(nandt_mtd_set_block_data_oob_info(&dev(), &last->oob, 4, b_.read_buf.data()), 0);
    rescan(3);
    b_.mtd->clear_ops();
    ASSERT_EQ(nandt_build_backup_list(&dev()), 0) << nandt_lines();
    const auto ops = b_.mtd->ops();
    ASSERT_FALSE(ops.empty());
    for (const MtdOp &op : ops)
        EXPECT_EQ(op.offset / RB::kPeb, 4u);
    nandt_oob_info rec{};
    ASSERT_GE(nandt_mtd_get_oob_info(&dev(), &rec, 4), 0);
    EXPECT_EQ(rec.next_pnum, 2);
}

TEST_F(NandtRing, MissingMembersComeFromTheFreeListOrTheRunFails)
{
    build(2);
    // A ring of 4 configured with 2 found takes 2 free PEBs.
    rescan(4);
    ASSERT_EQ(nandt_build_backup_list(&dev()), 0) << nandt_lines();
    EXPECT_EQ(dev().backup_peb_count, 4);
    // None may be left without a free PEB.
    rescan(dev().free_peb_count + 4);
    EXPECT_EQ(nandt_build_backup_list(&dev()), -1);
    EXPECT_THAT(nandt_lines(), HasSubstr("nandt err: Free peb is not enough, can not build backup peb."));
}

TEST_F(NandtRing, UnknownMemberReturnsAtItsPlaceInTheChain)
{
    build(3);  // 2 -> 3 -> 4 -> 2
    // Member 3's data damaged: the scan finds it unknown.
    Bytes page = b_.mtd->raw(uint64_t{RB::kPeb} * 3 + 5 * NandtBench::kPage, 16);
    page[0] ^= 0xFF;
    b_.mtd->set_raw(uint64_t{RB::kPeb} * 3 + 5 * NandtBench::kPage, page);
    rescan(3);
    EXPECT_EQ(pnums(dev().unknown_list), (std::vector<int32_t>{3}));
    ASSERT_EQ(nandt_build_backup_list(&dev()), 0) << nandt_lines();
    EXPECT_EQ(pnums(dev().backup_list), (std::vector<int32_t>{2, 3, 4}));
    nandt_oob_info rec{};
    ASSERT_GE(nandt_mtd_get_oob_info(&dev(), &rec, 3), 0);
    EXPECT_EQ(rec.next_pnum, 4);
}

TEST_F(NandtRing, MemberNamingAUserPebLeavesItAlone)
{
    build(3);  // 2 -> 3 -> 4 -> 2
    // PEB 3 holds user data without a record: the ring's repair takes a
    // free PEB, not the user's.
    ASSERT_EQ(nandt_mtd_erase(&dev(), 3), 0);
    Bytes user(RB::kPeb);
    for (std::size_t i = 0; i < user.size(); ++i)
        user[i] = uint8_t(i * 13 + (i >> 11));
    b_.mtd->set_raw(uint64_t{RB::kPeb} * 3, user);
    rescan(3);
    ASSERT_EQ(pnums(dev().backup_list), (std::vector<int32_t>{2, 4}));
    b_.mtd->clear_ops();
    ASSERT_EQ(nandt_build_backup_list(&dev()), 0) << nandt_lines();
    EXPECT_EQ(pnums(dev().data_list), (std::vector<int32_t>{3}));
    EXPECT_EQ(dev().backup_peb_count, 3);
    for (const MtdOp &op : b_.mtd->ops())
        EXPECT_NE(op.offset / RB::kPeb, 3u);
    EXPECT_EQ(b_.mtd->raw(uint64_t{RB::kPeb} * 3, RB::kPeb), user);
}

TEST_F(NandtRing, RestoreFlagsLeaveTheirImages)
{
    build(2);
    const Bytes user(RB::kPeb, 0x5C);
    struct Case {
        int32_t flag;
        int32_t type_at_scan;  // what a scan makes of the target
        bool data;             // the user data is back
    };
    const Case cases[] = {
        {NANDT_RESTORE_ERASE, NANDT_PEB_FREE, false},
        {NANDT_RESTORE_FREE, NANDT_PEB_FREE, false},
        {NANDT_RESTORE_DATA, NANDT_PEB_DATA, true},
        {NANDT_RESTORE_DATA_OOB, NANDT_PEB_DATA, true},
    };
    nandt_peb *backup = nandt_search_peb_list(&dev(), &dev().backup_list, 2);
    nandt_peb *target = nandt_search_peb_list(&dev(), &dev().free_list, 8);
    ASSERT_TRUE(backup != nullptr && target != nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flag);
        // The backup holds the user data of 8.
        std::memcpy(b_.read_buf.data(), user.data(), user.size());
        ASSERT_EQ(nandt_mtd_erase(&dev(), 2), 0);
        nandt_fill_oob_info(&dev(), backup, NANDT_PEB_BACKUP, 3, 8, (6 << 8) | NANDT_BACKUP_HOLDS);
        ASSERT_EQ(nandt_mtd_set_block_data_oob_info(&dev(), &backup->oob, 2, b_.read_buf.data()), 0);
        ASSERT_EQ(nandt_mtd_erase(&dev(), 8), 0);
        b_.mtd->clear_ops();
        ASSERT_EQ(nandt_restore_from_backup(&dev(), backup, target, c.flag, 6), 0) << nandt_lines();
        bool wrote_target = false;
        for (const MtdOp &op : b_.mtd->ops())
            wrote_target |= op.offset / RB::kPeb == 8 && op.kind != MtdOp::Kind::Erase;
        EXPECT_EQ(wrote_target, c.flag != NANDT_RESTORE_ERASE);
        nandt_oob_info rec{};
        int32_t type = 0;
        int32_t flips = 0;
        ASSERT_EQ(nandt_get_peb_type(&dev(), &rec, 8, &type, &flips), 0);
        EXPECT_EQ(type, c.type_at_scan);
        EXPECT_EQ(rec.peb_type, c.flag == NANDT_RESTORE_FREE ? NANDT_PEB_FREE
                                : c.flag == NANDT_RESTORE_DATA_OOB ? NANDT_PEB_DATA
                                                                    : -1);
        EXPECT_EQ(b_.mtd->raw(uint64_t{RB::kPeb} * 8, RB::kPeb) == user, c.data);
        ASSERT_GE(nandt_mtd_get_oob_info(&dev(), &rec, 2), 0);
        EXPECT_EQ(rec.peb_status & 0xFF, NANDT_BACKUP_IDLE);
        EXPECT_EQ(rec.backup_pnum, 8);
    }
}

TEST_F(NandtRing, RescueGivesUpOrRunsOutOfPebs)
{
    build(2);
    nandt_peb *backup = nandt_search_peb_list(&dev(), &dev().backup_list, 2);
    ASSERT_NE(backup, nullptr);
    backup->oob.backup_pnum = 9;
    // bad_handle 1: nothing written, success.
    dev().config.bad_handle = 1;
    b_.mtd->clear_ops();
    EXPECT_EQ(nandt_rescue_data_peb(&dev(), backup, NANDT_RESTORE_DATA_OOB, 6), 0);
    EXPECT_TRUE(b_.mtd->ops().empty());
    // Three fresh PEBs that cannot be erased: -1, all three bad.
    dev().config.bad_handle = 0;
    const std::vector<int32_t> free = pnums(dev().free_list);
    for (std::size_t i = 0; i < 3; ++i)
        b_.mtd->fail_erase(uint32_t(free[i]));
    EXPECT_EQ(nandt_rescue_data_peb(&dev(), backup, NANDT_RESTORE_DATA_OOB, 6), -1) << nandt_lines();
    EXPECT_EQ(pnums(dev().bad_list), (std::vector<int32_t>{free[0], free[1], free[2]}));
    EXPECT_EQ(dev().result.beb_count, 3);
}


class NandtPass : public NandtRing {
protected:
    // User data at 6 and 9, step PEBs 0 and 1, ring 2 and 3, free and data
    // records written.
    void prepare(int32_t check_block, int32_t flags)
    {
        for (int32_t p : {6, 9}) {
            user_[p] = Bytes(RB::kPeb, static_cast<uint8_t>(0x11 * p));
            b_.mtd->set_raw(uint64_t{RB::kPeb} * uint32_t(p), user_[p]);
        }
        dev().config.check_block = check_block;
        dev().config.flags = flags;
        build(2);
        ASSERT_EQ(nandt_test_list(&dev(), &dev().free_list, NANDT_INIT_FREE_OOB_DONE), 0) << nandt_lines();
        ASSERT_EQ(nandt_test_list(&dev(), &dev().data_list, NANDT_INIT_DATA_OOB_DONE), 0) << nandt_lines();
        dev().test_status = NANDT_TEST_FREE_DONE;
    }
    std::map<int32_t, Bytes> user_;
};

TEST_F(NandtPass, NoMarchStillCopiesAndRestoresEveryPeb)
{
    prepare(0, NANDT_FLAG_TEST);
    b_.mtd->clear_ops();
    ASSERT_EQ(nandt_test_list(&dev(), &dev().data_list, NANDT_TEST_DATA_DONE), 0) << nandt_lines();
    for (const auto &[p, d] : user_) {
        int erases = 0;
        for (const MtdOp &op : b_.mtd->ops())
            erases += op.kind == MtdOp::Kind::Erase && op.offset == uint64_t{RB::kPeb} * uint32_t(p);
        EXPECT_EQ(erases, 1) << p;  // put back from its backup
        EXPECT_EQ(b_.mtd->raw(uint64_t{RB::kPeb} * uint32_t(p), RB::kPeb), d) << p;
    }
    EXPECT_THAT(nandt_lines(), testing::Not(HasSubstr("slc march")));
}

TEST_F(NandtPass, ReCheckFindsADamagedDataPeb)
{
    prepare(3, NANDT_FLAG_TEST | NANDT_FLAG_DIAGONAL);
    Bytes one = b_.mtd->raw(uint64_t{RB::kPeb} * 9 + 4096, 1);
    one[0] ^= 0x01;
    b_.mtd->set_raw(uint64_t{RB::kPeb} * 9 + 4096, one);
    ASSERT_EQ(nandt_test_list(&dev(), &dev().data_list, NANDT_TEST_DATA_DONE), 0) << nandt_lines();
    const auto bad = bad_pebs(dev().result);
    ASSERT_EQ(bad.count(9), 1u);
    EXPECT_EQ(bad.at(9), std::make_pair(int32_t(NANDT_BAD_CROSS), int32_t(6)));
    EXPECT_EQ(pnums(dev().bad_list), (std::vector<int32_t>{9}));
}

TEST_F(NandtPass, BackupThatCannotBeErasedIsReplaced)
{
    prepare(0, NANDT_FLAG_TEST | NANDT_FLAG_DIAGONAL);
    dev().test_status = NANDT_INIT_DATA_OOB_DONE;
    b_.mtd->fail_erase(2);
    ASSERT_EQ(nandt_test_list(&dev(), &dev().free_list, NANDT_TEST_FREE_DONE), 0) << nandt_lines();
    EXPECT_EQ(pnums(dev().bad_list), (std::vector<int32_t>{2}));
    EXPECT_EQ(dev().backup_peb_count, 2);
    EXPECT_EQ(bad_pebs(dev().result).at(2).first, NANDT_STEP_ERASE_FAIL);
    // The free PEB that met the failure was skipped, not tested.
    EXPECT_EQ(count_of(nandt_lines(), "Move pnum 2 from backup list to bad list"), 1u);
}

TEST_F(NandtPass, PassStartsAtTheNewestBackupsPeb)
{
    prepare(0, NANDT_FLAG_TEST | NANDT_FLAG_DIAGONAL);
    // The march of 9 fails: its backup keeps the data and is the newest, so
    // a later pass (as after a cut) starts from 9, not from the head.
    b_.mtd->fail_erase(9);  // the march of 9 fails before touching it
    nandt_lines().clear();
    ASSERT_EQ(nandt_test_list(&dev(), &dev().data_list, NANDT_TEST_DATA_DONE), 0);
    b_.mtd->clear_faults();
    rescan(2);
    dev().test_status = NANDT_TEST_FREE_DONE;
    nandt_lines().clear();
    dev().config.flags = NANDT_FLAG_TEST;
    ASSERT_EQ(nandt_test_list(&dev(), &dev().data_list, NANDT_TEST_DATA_DONE), 0) << nandt_lines();
    EXPECT_THAT(nandt_lines(), HasSubstr("nandt info: Find last test pnum 9, try to test from it"));
}

// Whole runs.
class NandtRun : public testing::Test {
protected:
    void SetUp() override
    {
        nandt_catch_lines();
        b_.open(false);
    }
    void TearDown() override
    {
        nandt_log_func_register(nullptr, nullptr, nullptr);
        clear_mtd();
    }
    int run(int32_t flags, nandt_result &r, int32_t check_block = 2)
    {
        nandt_config c = b_.cfg;
        c.flags = flags;
        c.check_block = check_block;
        return nandt_mtd_dev_process("nandtest", &c, &r);
    }
    int32_t step_status() const { return stored_step_status(*b_.mtd); }
    RB b_;
    std::unique_ptr<nandt_result> r_ = std::make_unique<nandt_result>();
};

TEST_F(NandtRun, RefusedArgumentsTouchNothing)
{
    b_.mtd->clear_ops();
    EXPECT_EQ(run(0, *r_), -22);
    nandt_config c = RB::config();
    c.oob_avail_start_page = 0;
    EXPECT_EQ(nandt_mtd_dev_process("nandtest", &c, r_.get()), -22);
    EXPECT_EQ(r_->peb_count, int32_t(RB::kBlocks));
    EXPECT_EQ(nandt_mtd_dev_process(nullptr, &c, r_.get()), -22);
    EXPECT_EQ(nandt_mtd_dev_process("nandtest", &c, nullptr), -22);
    EXPECT_TRUE(b_.mtd->ops().empty());
    EXPECT_THAT(nandt_lines(), HasSubstr("nandt err: Failed to check config of nandt dev\r\n"));
}

TEST_F(NandtRun, ModesRecoverOnlyAndTestRun)
{
    // Recover only on a fresh partition: step PEBs at 2 and the ring stay.
    ASSERT_EQ(run(NANDT_FLAG_RECOVER, *r_), 0) << nandt_lines();
    EXPECT_THAT(nandt_lines(), HasSubstr("nandt info: ONLY RECOVER, change test status to 11\r\n"));
    EXPECT_EQ(step_status(), NANDT_BUILD_BACKUP_DONE);
    for (const auto &[p, d] : b_.user)
        EXPECT_EQ(b_.peb(p), d) << p;
    // Bit 0 set ignores the recover bit: a whole run that leaves no trace.
    nandt_catch_lines();
    ASSERT_EQ(run(NANDT_FLAG_TEST | NANDT_FLAG_RECOVER | NANDT_FLAG_DIAGONAL, *r_), 0) << nandt_lines();
    EXPECT_THAT(nandt_lines(), testing::Not(HasSubstr("ONLY RECOVER")));
    EXPECT_EQ(b_.check_final(false), "");
    EXPECT_EQ(r_->beb_count, 0);
}

TEST_F(NandtRun, RecoverAndClearAfterACutTestStage)
{
    // A run cut in the data test stage, then recover and clear.
    b_.mtd->clear_ops();
    const Bytes start = b_.snapshot();
    ASSERT_EQ(run(NANDT_FLAG_TEST | NANDT_FLAG_DIAGONAL, *r_), 0);
    const uint64_t whole = b_.mtd->worn_bytes();
    b_.restore(start);
    ASSERT_EQ(b_.run_child(whole * 2 / 3, 5), kMtdCutExitStatus);
    ASSERT_NE(step_status(), -1);
    nandt_catch_lines();
    ASSERT_EQ(run(NANDT_FLAG_RECOVER_CLEAR, *r_), 0) << nandt_lines();
    EXPECT_THAT(nandt_lines(), HasSubstr("nandt info: RECOVER AND CLEAR, change test status to 6\r\n"));
    EXPECT_THAT(nandt_lines(), HasSubstr("nandt info: No need to do: test data peb.(test_status=6)\r\n"));
    EXPECT_EQ(b_.check_final(false), "");
}

// A run without re-checks (check_block 0) skips the data records, so its
// data PEBs hold only user data while the status says the records stage is
// done; a resumed run with re-checks must not take them for what a cut
// left of its own writes, and a recover and clear keeps them.
TEST_F(NandtRun, ResumeWithReChecksKeepsDataPebsThatARunWithoutThemLeftWithoutRecords)
{
    b_.cfg.check_block = 0;
    const Bytes start = b_.snapshot();
    ASSERT_EQ(run(NANDT_FLAG_TEST | NANDT_FLAG_DIAGONAL, *r_, 0), 0);
    const uint64_t whole = b_.mtd->worn_bytes();
    bool cut_in_free_test = false;
    for (uint64_t part = 2; part < 16 && !cut_in_free_test; ++part) {
        b_.restore(start);
        ASSERT_EQ(b_.run_child(whole * part / 16, 7), kMtdCutExitStatus);
        cut_in_free_test = step_status() == NANDT_INIT_DATA_OOB_DONE;
    }
    ASSERT_TRUE(cut_in_free_test) << "no cut in the free test stage";
    nandt_catch_lines();
    ASSERT_EQ(run(NANDT_FLAG_RECOVER_CLEAR, *r_, 2), 0) << nandt_lines();
    EXPECT_EQ(b_.check_final(false), "");
}

TEST_F(NandtRun, UserDataThatStartsLikeTheEnginesPebsIsKept)
{
    // A resumed run takes a PEB without a record for what a cut left of one
    // of its own writes when all it holds is the start of that write.  User
    // PEBs short of that stay, in fresh runs and in runs resumed after cuts
    // that leave pages half programmed, over a ring of 2 and a ring of 1:
    // the parallel pattern, whole or half programmed, with data further on;
    // a first page alone; the first page of another user PEB with data
    // further on; half of a free PEB's record page with data further on.
    static const uint8_t parallel[16] = {0x55, 0xAA, 0x33, 0xCC, 0x0F, 0xF0, 0xAA, 0x55,
                                         0xCC, 0x33, 0xF0, 0x0F, 0x55, 0xAA, 0xAA, 0x55};
    enum class First { Pattern, HalfPattern, Own, CopyOf12, HalfFreeRecord };
    auto user_peb = [&](int32_t p, First first, uint32_t data_page) {
        Bytes d = first == First::CopyOf12 ? b_.user.at(p) : Bytes(RB::kPeb, 0xFF);
        for (uint32_t i = 0; i < NandtBench::kPage; ++i) {
            const uint8_t noise = uint8_t(i * 37 + (i >> 3));
            switch (first) {
            case First::Pattern: d[i] = parallel[i % 16]; break;
            case First::HalfPattern: d[i] = parallel[i % 16] | (i < 1024 ? 0 : noise); break;
            case First::Own: d[i] = uint8_t(i * 7 + p); break;
            case First::CopyOf12: d[i] = b_.user.at(12)[i]; break;
            case First::HalfFreeRecord:
                d[i] = 0xFF;
                d[NandtBench::kPage + i] = 0xAD | noise;
                break;
            }
        }
        if (data_page != 0)
            std::fill_n(d.begin() + data_page * NandtBench::kPage, NandtBench::kPage, uint8_t(0x12));
        b_.mtd->set_raw(uint64_t{RB::kPeb} * uint32_t(p), d);
        b_.user[p] = d;
    };
    user_peb(10, First::Pattern, 5);
    user_peb(11, First::Own, 0);
    user_peb(15, First::HalfPattern, 4);
    user_peb(14, First::CopyOf12, 0);
    user_peb(6, First::HalfFreeRecord, 6);
    const Bytes start = b_.snapshot();
    const std::map<int32_t, Bytes> users = b_.user;
    for (const int32_t ring_divisor : {8, 0}) {
        SCOPED_TRACE("ring divisor " + std::to_string(ring_divisor));
        b_.cfg.backup_pnums = ring_divisor;
        // On a partition without step PEBs no run is under way: even the
        // pattern alone is user data.
        b_.restore(start);
        b_.user = users;
        user_peb(13, First::Pattern, 0);
        const uint64_t before = b_.mtd->worn_bytes();
        ASSERT_EQ(run(NANDT_FLAG_TEST | NANDT_FLAG_DIAGONAL, *r_), 0) << nandt_lines();
        const uint64_t whole = b_.mtd->worn_bytes() - before;
        EXPECT_EQ(b_.check_final(false), "");
        b_.user.erase(13);
        for (const uint64_t cut : {whole / 3, whole * 2 / 3}) {
            for (const auto how : {MtdDevice::CutPage::FirstBytes, MtdDevice::CutPage::SomeBits}) {
                b_.restore(start);
                ASSERT_EQ(b_.run_child(cut, 3, how), kMtdCutExitStatus);
                ASSERT_EQ(run(NANDT_FLAG_TEST | NANDT_FLAG_DIAGONAL, *r_), 0) << nandt_lines();
                EXPECT_EQ(b_.check_final(false), "") << "cut after " << cut;
            }
        }
    }
}

TEST_F(NandtRun, ACutInsidePageZeroOfARingMemberLeavesNoTrace)
{
    // A cut inside the first page program of ring member PEB 5 (the first
    // free PEB after the step PEBs 0 and 3): the page reads clean, half
    // programmed, and the PEB has no record.  The next run must know it
    // for its own and end with it erased, not keep it as user data.  Over
    // a ring of 2 and a ring of 1 (the default tenth of 16 PEBs), at the
    // ring build (the first program of the PEB's page 0) and, over the
    // ring of 1, where it takes the copy of the first data PEB (the
    // second).
    struct Case {
        int32_t backup_pnums;
        int which;  // programs of PEB 5's page 0 before the one cut
    };
    const Case cases[] = {{8, 0}, {0, 0}, {0, 1}};
    const Bytes start = b_.snapshot();
    for (const Case &c : cases) {
        for (const auto how : {MtdDevice::CutPage::FirstBytes, MtdDevice::CutPage::SomeBits}) {
            SCOPED_TRACE("ring divisor " + std::to_string(c.backup_pnums) + ", program " +
                         std::to_string(c.which) + (how == MtdDevice::CutPage::FirstBytes ? ", first bytes" : ", some bits"));
            b_.cfg.backup_pnums = c.backup_pnums;
            b_.restore(start);
            b_.mtd->clear_ops();
            ASSERT_EQ(run(NANDT_FLAG_TEST | NANDT_FLAG_DIAGONAL, *r_), 0) << nandt_lines();
            uint64_t worn = 0;
            int seen = 0;
            for (const MtdOp &op : b_.mtd->ops()) {
                if (op.kind == MtdOp::Kind::Write && op.offset == uint64_t{RB::kPeb} * 5 && seen++ == c.which)
                    break;
                worn += op.len;
            }
            ASSERT_EQ(seen, c.which + 1);
            b_.restore(start);
            ASSERT_EQ(b_.run_child(worn + NandtBench::kPage / 2, 9, how), kMtdCutExitStatus);
            ASSERT_NE(b_.mtd->raw(uint64_t{RB::kPeb} * 5, NandtBench::kPage), Bytes(NandtBench::kPage, 0xFF));
            nandt_catch_lines();
            ASSERT_EQ(run(NANDT_FLAG_TEST | NANDT_FLAG_DIAGONAL, *r_), 0) << nandt_lines();
            EXPECT_EQ(b_.check_final(false), "");
        }
    }
}

TEST_F(NandtRun, ARescueCopyCutInsidePageZeroInTheClearDataStageLeavesNoTrace)
{
    // User PEB 12 cannot be erased when the clear-data stage puts it back:
    // its data is rescued into the first free PEB, in that stage without a
    // record.  A cut inside the copy's first page leaves a PEB that reads
    // as user data; the next run, with PEB 12 healthy again, must put 12
    // back from its backup and end with the copy's PEB erased.
    const Bytes start = b_.snapshot();
    ASSERT_EQ(run(NANDT_FLAG_TEST | NANDT_FLAG_DIAGONAL, *r_), 0) << nandt_lines();
    const uint64_t peb12 = uint64_t{RB::kPeb} * 12;
    unsigned erases = 0;
    for (const MtdOp &op : b_.mtd->ops())
        erases += op.kind == MtdOp::Kind::Erase && op.offset == peb12 ? 1 : 0;
    ASSERT_GT(erases, 1u);
    // The engine tries an erase with the 64-bit request, then the old one.
    const auto failing = [&] { b_.mtd->fail_erase(12, EIO, 2, erases - 1); };
    // Where the rescue writes the copy's first page: the first page program
    // at the start of a PEB after the failed erase.
    b_.restore(start);
    failing();
    b_.mtd->clear_ops();
    const uint64_t before = b_.mtd->worn_bytes();
    ASSERT_EQ(run(NANDT_FLAG_TEST | NANDT_FLAG_DIAGONAL, *r_), 0) << nandt_lines();
    ASSERT_THAT(nandt_lines(), HasSubstr("nandt info: Try to rescue data pnum 12.(restore_flag=2"));
    uint64_t worn = 0;
    unsigned seen = 0;
    bool found = false;
    for (const MtdOp &op : b_.mtd->ops()) {
        // The failed requests are listed but wear nothing.
        const bool failed = op.kind == MtdOp::Kind::Erase && op.offset == peb12 && ++seen >= erases;
        if (seen >= erases && op.kind == MtdOp::Kind::Write && op.offset % RB::kPeb == 0 && op.offset != peb12) {
            found = true;
            break;
        }
        worn += failed ? 0 : op.len;
    }
    ASSERT_TRUE(found);
    ASSERT_LT(worn, b_.mtd->worn_bytes() - before);
    for (const auto how : {MtdDevice::CutPage::FirstBytes, MtdDevice::CutPage::SomeBits}) {
        b_.restore(start);
        failing();
        ASSERT_EQ(b_.run_child(worn + NandtBench::kPage / 2, 11, how), kMtdCutExitStatus);
        b_.mtd->clear_faults();
        nandt_catch_lines();
        ASSERT_EQ(run(NANDT_FLAG_TEST | NANDT_FLAG_DIAGONAL, *r_), 0) << nandt_lines();
        EXPECT_EQ(b_.check_final(false), "") << (how == MtdDevice::CutPage::FirstBytes ? "first bytes" : "some bits");
    }
}

TEST_F(NandtRun, FailuresOfTheScanAndSmallPebs)
{
    // A scan that fails still hands back the PEB count: three bad PEBs
    // against a limit of 1 fill the scan's table.
    nandt_result r{};
    for (uint32_t p : {3u, 5u, 8u})
        b_.mtd->set_bad(p);
    nandt_config c = RB::config();
    EXPECT_EQ(nandt_mtd_dev_process("nandtest", &c, &r), -1);
    EXPECT_THAT(nandt_lines(), HasSubstr("nandt err: Failed to scan mtd2:nandtest.(ret=-1)\r\n"));
    EXPECT_EQ(r.peb_count, int32_t(RB::kBlocks));
    // PEBs too small for the device record image: -22 at the step list.
    clear_mtd();
    add_mtd(NandtBench::partition(16, RB::kBlocks));
    nandt_catch_lines();
    EXPECT_EQ(nandt_mtd_dev_process("nandtest", &c, &r), -22);
    EXPECT_THAT(nandt_lines(), HasSubstr("nandt err: Failed to build step peb list.(ErrorCode=-22)\r\n"));
    // Fewer than 10 PEBs leave no PEB for the ring: refused before the
    // flash is touched, as no run could ever clear what it began.
    clear_mtd();
    MtdDevice &tiny = add_mtd(NandtBench::partition(RB::kPages, 8));
    nandt_catch_lines();
    EXPECT_EQ(nandt_mtd_dev_process("nandtest", &c, &r), -22);
    EXPECT_THAT(nandt_lines(), HasSubstr("nandt err: No backup peb for 8 pebs.(backup_pnums=0)\r\n"));
    EXPECT_TRUE(tiny.ops().empty());
}

}  // namespace
