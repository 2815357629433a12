// NAND test engine scan: every PEB of a partition classified from its data,
// its manage record and its bad-block state, as the record writer left it.
#include "nandt_fixture.h"

#include <gmock/gmock.h>

#include <map>

using namespace varda::sim;
using namespace varda::test;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr uint32_t kPages = 8;
constexpr uint32_t kPeb = kPages * NandtBench::kPage;

class NandtScan : public testing::Test {
protected:
    // The teardown registers null in place of the log function, so no log call made after this
    // test reaches the line capture that SetUp installed.
    void SetUp() override { nandt_catch_lines(); }
    void TearDown() override { nandt_log_func_register(nullptr, nullptr, nullptr); }

    // Writes PEB pnum as the engine does: `fill` in every page (0xFF: no
    // data, the record pages then 0xAD) with a sealed record.  `cur`
    // overrides the record's own number.  The record as written.
    static nandt_oob_info write_peb(NandtBench &b, int32_t pnum, int32_t type, int32_t status, uint8_t fill,
                                    int32_t cur = -2)
    {
        nandt_dev &dev = *b.dev;
        // The whole buffer takes `fill`, so every page of the PEB carries it; only for 0xFF are
        // bytes 2048 to 6143, pages 1 and 2, overwritten with 0xAD.
        std::fill(b.read_buf.begin(), b.read_buf.end(), fill);
        if (fill == 0xFF)
            std::fill(b.read_buf.begin() + 2048, b.read_buf.begin() + 3 * 2048, 0xAD);  // record pages 1, 2
        nandt_peb node{};
        node.pnum = pnum;
        std::memset(&node.oob, 0xFF, sizeof node.oob);
        nandt_fill_oob_info(&dev, &node, type, -1, -1, status);
        // With `cur` given, the manage CRC is recomputed over the 36 bytes from offset 8, so the
        // record stays sealed and the scan's only finding is the wrong PEB number, as PEB 5
        // expects.
        if (cur != -2) {
            node.oob.cur_pnum = cur;
            node.oob.manage_crc32 = nandt_crc32(0, reinterpret_cast<const uint8_t *>(&node.oob) + 8, 36);
        }
        EXPECT_EQ(nandt_mtd_set_block_data_oob_info(&dev, &node.oob, pnum, b.read_buf.data()), 0);
        return node.oob;
    }

    // Used by the later tests only; the first test opens a fresh bench for each rule.
    NandtBench b_;
};

TEST_F(NandtScan, EveryPebSortedAsWritten)
{
    // The same layout is scanned under empty_define 1 and 0; only PEB 1, a UBI header with later
    // pages not all erased, changes side: free under rule 1, data under rule 0.
    for (const int32_t rule : {1, 0}) {
        SCOPED_TRACE(rule);
        NandtBench b;
        // Thirteen PEBs, pnum 0 to 12, each kPages pages long.
        b.open(NandtBench::partition(kPages, 13));
        nandt_dev &dev = *b.dev;
        MtdDevice &mtd = *b.mtd;
        dev.config.empty_define = rule;

        // 0 erased.  1 a UBI erase-counter header, its second page erased.
        Bytes ubi(2048, 0x00);
        std::memcpy(ubi.data(), "UBI#", 4);
        mtd.set_raw(1 * kPeb, ubi);
        mtd.set_raw(1 * kPeb + 2 * 2048, Bytes(2048, 0x11));
        // Only PEBs whose record must survive the scan unchanged go into `written`: 2, 3, 10 and
        // 11.
        std::map<int32_t, nandt_oob_info> written;
        written[2] = write_peb(b, 2, NANDT_PEB_FREE, 3, 0xFF);
        written[3] = write_peb(b, 3, NANDT_PEB_DATA, 4, 0x3C);
        // PEB 4 holds data but no record; it is expected in the data list with cur_pnum -1.
        mtd.set_raw(4 * kPeb, Bytes(2048, 0x77));  // data, no record
        write_peb(b, 5, NANDT_PEB_DATA, 4, 0x3C, 9);                              // names another PEB
        write_peb(b, 6, NANDT_PEB_STEP, 3, 0x5E);
        // One byte of the last page is changed after the record was sealed, so the data no longer
        // matches and the step PEB lands in the unknown list.
        mtd.set_raw(6 * kPeb + 7 * 2048, Bytes{0x00});                         // damaged data
        write_peb(b, 7, NANDT_PEB_BACKUP, (2 << 8) | NANDT_BACKUP_HOLDS, 0x42);
        // The first byte is zeroed after sealing; the scan keeps (2 << 8) but sets the IDLE state,
        // logged as 0x25a.
        mtd.set_raw(7 * kPeb, Bytes{0x00});
        mtd.set_bad(8);
        // PEB 9 is not marked bad; only its bad-block query fails, yet it is expected in the bad
        // list with the same reason as PEB 8.
        mtd.fail_bad_block_query(9);
        written[10] = write_peb(b, 10, NANDT_PEB_BACKUP, (1 << 8) | NANDT_BACKUP_IDLE, 0xFF);
        // PEB 11 is written while max_sqnum is 49, and the field is zeroed again before the scan,
        // so the expected 50 can only come from the records read back.
        dev.max_sqnum = 49;
        written[11] = write_peb(b, 11, NANDT_PEB_STEP, 3, 0x6B);
        mtd.set_raw(12 * kPeb, Bytes(2048, 0x12));
        // The uncorrectable page makes reading PEB 12 fail, logged with ret=-74, and the PEB goes
        // to the unknown list.
        mtd.inject_uncorrectable(12 * kPages + 3, 0);
        // A page read that the driver answers with EUCLEAN.
        mtd.report_ecc_on_read();
        // One flip in page 4 of PEB 10 shows up as bitflips 1 in its record; every other written
        // PEB expects 0.
        mtd.inject_bitflips(10 * kPages + 4, 1, 1);
        dev.max_sqnum = 0;

        nandt_lines().clear();
        ASSERT_EQ(nandt_dev_scan_all(&dev, 0), 0) << nandt_lines();
        // The lists differ by rule only in where PEB 1 goes.
        const std::vector<int32_t> free_pebs = rule == 1 ? std::vector<int32_t>{0, 1, 2} : std::vector<int32_t>{0, 2};
        const std::vector<int32_t> data_pebs = rule == 1 ? std::vector<int32_t>{3, 4} : std::vector<int32_t>{1, 3, 4};
        EXPECT_EQ(pnums(dev.free_list), free_pebs);
        EXPECT_EQ(pnums(dev.data_list), data_pebs);
        EXPECT_EQ(pnums(dev.backup_list), std::vector<int32_t>{10});
        EXPECT_EQ(pnums(dev.step_list), std::vector<int32_t>{11});
        EXPECT_EQ(pnums(dev.bad_list), (std::vector<int32_t>{8, 9}));
        EXPECT_EQ(pnums(dev.unknown_list), (std::vector<int32_t>{5, 6, 7, 12}));
        EXPECT_EQ(dev.free_peb_count, static_cast<int32_t>(free_pebs.size()));
        EXPECT_EQ(dev.data_peb_count, static_cast<int32_t>(data_pebs.size()));
        EXPECT_EQ(dev.unknown_peb_count, 4);
        EXPECT_EQ(dev.bad_peb_count, 2);
        EXPECT_EQ(dev.max_sqnum, 50);
        EXPECT_EQ(dev.result.beb_count, 2);
        EXPECT_EQ(dev.result.beb_id[1], 9);
        EXPECT_EQ(dev.result.beb_reason[0], NANDT_BAD_SCANNED);
        EXPECT_EQ(dev.result.beb_reason[1], NANDT_BAD_SCANNED);

        // Records as written; bit-flips of the read counted in the record.
        for (const auto &[pnum, rec] : written) {
            SCOPED_TRACE(pnum);
            // A written PEB may sit in any of the four good lists; the first list that holds it
            // wins.
            nandt_list_head *lists[] = {&dev.free_list, &dev.data_list, &dev.backup_list, &dev.step_list};
            const nandt_peb *node = nullptr;
            for (nandt_list_head *l : lists)
                if (node == nullptr)
                    node = nandt_search_peb_list(&dev, l, pnum);
            ASSERT_NE(node, nullptr);
            // Bytes 4 to 43 of the scanned record must equal what write_peb returned; the first
            // four bytes are left out.
            EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t *>(&node->oob) + 4,
                                  reinterpret_cast<const uint8_t *>(&rec) + 4, 40),
                      0);
            EXPECT_EQ(node->oob.bitflips, pnum == 10 ? 1 : 0);
        }
        const nandt_peb *step = nandt_search_peb_list(&dev, &dev.unknown_list, 6);
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->oob.peb_status, 12);
        // The damaged step PEB keeps no sequence number.
        EXPECT_EQ(step->oob.sqnum, 0);
        const nandt_peb *backup = nandt_search_peb_list(&dev, &dev.unknown_list, 7);
        ASSERT_NE(backup, nullptr);
        EXPECT_EQ(backup->oob.peb_status, (2 << 8) | NANDT_BACKUP_IDLE);
        const nandt_peb *foreign = nandt_search_peb_list(&dev, &dev.unknown_list, 5);
        ASSERT_NE(foreign, nullptr);
        EXPECT_EQ(foreign->oob.magic, 0xFFFFFFFFu);  // cleared
        const nandt_peb *data = nandt_search_peb_list(&dev, &dev.data_list, 4);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->oob.cur_pnum, -1);

        const std::string &out = nandt_lines();
        EXPECT_THAT(out, HasSubstr("nandt err: Invalid oob manage pnum, expected: 5, actual: 9, clear oob info\r\n"));
        EXPECT_THAT(out, HasSubstr("nandt err: step pnum 6 data crc error, change peb status to 12\r\n"));
        EXPECT_THAT(out, HasSubstr("nandt err: backup pnum 7 data crc error, change peb status to 0x25a\r\n"));
        EXPECT_THAT(out, HasSubstr("nandt err: Failed to get pnum 12 peb type, mark it as unknown(ret=-74)\r\n"));
        EXPECT_THAT(out, HasSubstr("nandt info: show bad peb list [peb count 2]:\r\n"));
        // The bad list is printed at the end of the scan, the free list is not.
        EXPECT_THAT(out, Not(HasSubstr("show free peb list")));
    }
}

// The data of a page that the driver answered with EUCLEAN is whole.
TEST_F(NandtScan, CorrectedReadDeliversWholeData)
{
    b_.open(NandtBench::partition(kPages, 2));
    // i ^ (i >> 8) keeps pages from repeating each other, so a lost or shifted byte shows in the
    // comparison.
    Bytes data(kPeb);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i ^ (i >> 8));
    b_.mtd->set_raw(kPeb, data);
    b_.mtd->report_ecc_on_read();
    // Three flips on page 2 of PEB 1; the read returns that count and the buffer still equals the
    // written data.
    b_.mtd->inject_bitflips(kPages + 2, 3, 1);
    nandt_oob_info rec{};
    EXPECT_EQ(nandt_mtd_get_block_data_oob_info(b_.dev.get(), &rec, 1, b_.read_buf.data()), 3);
    EXPECT_EQ(b_.read_buf, data);
    // No record was written, so the OOB reads back erased.
    EXPECT_EQ(rec.magic, 0xFFFFFFFFu);
}

TEST_F(NandtScan, RefusedArguments)
{
    b_.open(NandtBench::partition(kPages, 2));
    nandt_dev &dev = *b_.dev;
    EXPECT_EQ(nandt_dev_scan_all(nullptr, 0), -22);
    nandt_lines().clear();
    EXPECT_EQ(nandt_dev_scan_all(&dev, -1), -22);
    EXPECT_EQ(nandt_lines(), "nandt err: Invalid start pnum -1 to scan all\r\n");
    // From PEB 1 the counts cannot add up.
    EXPECT_EQ(nandt_dev_scan_all(&dev, 1), -22);
    int32_t type = 0;
    int32_t flips = 0;
    nandt_oob_info rec{};
    // A null type pointer is refused; with it given, the erased PEB 0 reads as free.
    EXPECT_EQ(nandt_get_peb_type(&dev, &rec, 0, nullptr, &flips), -22);
    EXPECT_EQ(nandt_get_peb_type(&dev, &rec, 0, &type, &flips), 0);
    EXPECT_EQ(type, NANDT_PEB_FREE);
    EXPECT_EQ(nandt_block_is_empty(&dev, nullptr, nullptr), -22);
    EXPECT_EQ(nandt_dev_scan_peb(nullptr, 0), -22);
}

// Bad-PEB entries: one per PEB, the later reason kept, a cross PEB only
// for reason 5, and no more than the limit allows.
TEST_F(NandtScan, BadResultEntries)
{
    auto dev = std::make_unique<nandt_dev>();
    // Zeroing the whole device leaves the result table empty and beb_count 0 before the limit of 2
    // is set.
    std::memset(dev.get(), 0, sizeof *dev);
    dev->bad_peb_limit = 2;
    nandt_result &r = dev->result;
    struct Case {
        int32_t pnum, cross, reason;
        int want;
        int32_t count_after;
    } cases[] = {
        {4, 9, 2, 0, 1}, {4, 9, 5, 0, 1}, {6, 1, 3, 0, 2}, {6, 0, 6, 0, 2}, {7, 0, 4, 0, 3}, {8, 0, 4, -1, 3},
        {7, 0, 2, -1, 3},  // past the limit not even an update
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pnum);
        EXPECT_EQ(nandt_update_bad_result(dev.get(), c.pnum, c.cross, c.reason), c.want);
        EXPECT_EQ(r.beb_count, c.count_after);
    }
    EXPECT_EQ(r.beb_id[0], 4);
    EXPECT_EQ(r.beb_reason[0], 5);
    EXPECT_EQ(r.cross_beb_id[0], 9);
    EXPECT_EQ(r.beb_id[1], 6);
    EXPECT_EQ(r.cross_beb_id[1], 0);  // reason 3 keeps no cross PEB
    EXPECT_EQ(r.beb_reason[1], 6);
    EXPECT_THAT(nandt_lines(), HasSubstr("nandt err: Bad peb count 3 is too many to record.(max=2)\r\n"));
    // A null device returns -1, not -22 as the scan does.
    EXPECT_EQ(nandt_update_bad_result(nullptr, 1, 0, 1), -1);
}

}  // namespace
