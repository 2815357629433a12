// NAND test engine records: the engine's CRC, the sealed manage record and
// its checks, and the record's placement across the OOB chunks on flash.
#include "nandt_fixture.h"

#include <gmock/gmock.h>

#include <set>

using namespace varda::sim;
using namespace varda::test;
using testing::HasSubstr;

namespace {

// SetUp starts capturing the engine's log lines so tests can compare nandt_lines(). TearDown
// registers null hooks again so later tests do not log into this capture.
class NandtRecord : public testing::Test {
protected:
    void SetUp() override { nandt_catch_lines(); }
    void TearDown() override { nandt_log_func_register(nullptr, nullptr, nullptr); }
};

TEST_F(NandtRecord, CrcAndSizes)
{
    // Pinned CRC for seed 0 over "abc". The split call below must reach the same value, which
    // shows the seed carries the running state.
    EXPECT_EQ(nandt_crc32(0, "abc", 3), 0xCA6598D0u);
    EXPECT_EQ(nandt_crc32(0x1234, "abc", 0), 0x1234u);
    // A zero or negative length returns the seed unchanged, with no bytes read.
    EXPECT_EQ(nandt_crc32(0x1234, "abc", -1), 0x1234u);
    // A result passed back as seed continues it.
    EXPECT_EQ(nandt_crc32(nandt_crc32(0, "ab", 2), "c", 1), 0xCA6598D0u);

    // These sizes and offsets pin the on-flash layout. The 44-byte record is what the placement
    // cases split into chunks, for example 16 + 16 + 12.
    EXPECT_EQ(sizeof(nandt_oob_info), 44u);
    EXPECT_EQ(sizeof(nandt_config), 44u);
    EXPECT_EQ(sizeof(nandt_result), 57372u);
    EXPECT_EQ(offsetof(nandt_result, bitfilp_id_sum), 40976u);
    // sqnum fills the last 4 of the record's 44 bytes.
    EXPECT_EQ(offsetof(nandt_oob_info, sqnum), 40u);
    EXPECT_EQ(offsetof(nandt_config, max_beb_per1024), 36u);
}

// A sealed record passes its checks; its bitflips word lies outside the
// manage CRC, every other field inside.
TEST_F(NandtRecord, SealAndCheck)
{
    NandtBench b;
    b.open(NandtBench::partition(4, 4));
    nandt_dev &dev = *b.dev;
    std::fill(b.read_buf.begin(), b.read_buf.end(), 0x5C);
    // Filling the record takes sqnum as max_sqnum + 1, here 42, and stores it back in the device
    // (checked below).
    dev.max_sqnum = 41;
    ASSERT_EQ(nandt_add_to_list(&dev, 3, nullptr, 0, &dev.data_list), 0);
    nandt_peb *node = nandt_search_peb_list(&dev, &dev.data_list, 3);
    ASSERT_NE(node, nullptr);
    // Preset to -1 to show that filling resets bitflips to 0.
    node->oob.bitflips = -1;
    // Arguments in order: type BACKUP, next 7, backup 2, status 0x35B. The ec of a freshly added
    // node comes out as 1.
    nandt_fill_oob_info(&dev, node, NANDT_PEB_BACKUP, 7, 2, 0x35B);
    const nandt_oob_info &r = node->oob;
    EXPECT_EQ(r.magic, NANDT_MAGIC);
    EXPECT_EQ(std::memcmp(&r.magic, "dnan", 4), 0);  // bytes 64 6E 61 6E
    EXPECT_EQ(r.peb_type, NANDT_PEB_BACKUP);
    EXPECT_EQ(r.cur_pnum, 3);
    EXPECT_EQ(r.next_pnum, 7);
    EXPECT_EQ(r.backup_pnum, 2);
    EXPECT_EQ(r.peb_status, 0x35B);
    EXPECT_EQ(r.ec, 1);
    EXPECT_EQ(r.sqnum, 42);
    EXPECT_EQ(dev.max_sqnum, 42);
    EXPECT_EQ(r.bitflips, 0);
    EXPECT_EQ(r.data_crc32, nandt_crc32(0, b.read_buf.data(), static_cast<int32_t>(b.read_buf.size())));
    // The manage CRC spans bytes 8 to 43 (36 bytes) with seed 0. The first 8 bytes lie outside it.
    EXPECT_EQ(r.manage_crc32, nandt_crc32(0, reinterpret_cast<const uint8_t *>(&r) + 8, 36));
    EXPECT_EQ(nandt_check_oob_manage_crc(&r), 0);
    EXPECT_EQ(nandt_check_data_crc(r.data_crc32, b.read_buf.data(), static_cast<int32_t>(b.read_buf.size())), 0);

    // A changed bitflips word still passes, but a changed ec breaks the CRC and logs the expected
    // value.
    nandt_oob_info changed = r;
    changed.bitflips = 99;
    EXPECT_EQ(nandt_check_oob_manage_crc(&changed), 0);
    nandt_lines().clear();
    changed.ec = 2;
    EXPECT_EQ(nandt_check_oob_manage_crc(&changed), -1);
    EXPECT_THAT(nandt_lines(), HasSubstr("nandt err: The oob manage has a CRC error, expected CRC: "));
    changed = r;
    // A wrong magic fails before the CRC is considered. The message prints both magics as 32-bit
    // hex values.
    changed.magic = 0x12345678;
    nandt_lines().clear();
    EXPECT_EQ(nandt_check_oob_manage_crc(&changed), -1);
    EXPECT_EQ(nandt_lines(),
              "nandt err: Invalid oob manage magic, expected magic: 6e616e64, actual magic: 12345678\r\n");
    // Flipping one data bit makes the stored data CRC mismatch.
    b.read_buf[100] ^= 1;
    EXPECT_EQ(nandt_check_data_crc(r.data_crc32, b.read_buf.data(), static_cast<int32_t>(b.read_buf.size())), -1);
    // A null buffer, and below a null record, give -1.
    EXPECT_EQ(nandt_check_data_crc(0, nullptr, 1), -1);
    EXPECT_EQ(nandt_check_oob_manage_crc(nullptr), -1);

    // Small helpers.
    nandt_oob_info blank;
    // An all-0xFF record, as read from an erased page. An erased ec counts as 0 here, so the first
    // increment yields 1.
    std::memset(&blank, 0xFF, sizeof blank);
    EXPECT_EQ(nandt_inc_ec(&blank), 1);
    EXPECT_EQ(nandt_inc_ec(&blank), 2);
    // The erased bitflips value -1 is replaced by 3, not added to it.
    nandt_add_bitflips(&blank, 3);  // -1 becomes 3
    nandt_add_bitflips(&blank, 4);
    EXPECT_EQ(blank.bitflips, 7);
    const uint8_t ff[3] = {0xFF, 0xFF, 0xFF};
    // Both -1 and 0xFF match all-0xFF bytes, and a zero length always matches.
    EXPECT_EQ(nandt_check_pattern(ff, -1, 3), 1);
    EXPECT_EQ(nandt_check_pattern(ff, 0xFF, 3), 1);
    EXPECT_EQ(nandt_check_pattern(ff, 0xFE, 3), 0);
    EXPECT_EQ(nandt_check_pattern(ff, 0, 0), 1);
    EXPECT_EQ(nandt_check_pattern(nullptr, -1, 3), -1);
}

// The record is spread over chunks of consecutive record pages; every other
// OOB byte of a record page stays 0xFF and other pages get no OOB.
TEST_F(NandtRecord, PlacementOnFlash)
{
    // One piece of the record: record bytes [from, from+len) go into the OOB of PEB page `page` at
    // offset `at`.
    struct Chunk {
        uint32_t page;   // of the PEB
        uint32_t at;     // OOB offset
        uint32_t from;   // record byte
        uint32_t len;
    };
    struct Case {
        const char *what;
        int32_t step_size, steps, offset, start_page;
        std::vector<Chunk> chunks;
    };
    // In these cases the steps sit 64 / steps bytes apart in the 64-byte OOB. For example, "16 x 2
    // steps" at offset 2 puts 16 bytes at 2 and 16 at 34 of page 1. The remaining 12 bytes go to
    // offset 2 of page 2.
    const Case cases[] = {
        {"16 x 2 steps", 16, 2, 2, 1, {{1, 2, 0, 16}, {1, 34, 16, 16}, {2, 2, 32, 12}}},
        {"12 x 2 steps", 12, 2, 4, 1, {{1, 4, 0, 12}, {1, 36, 12, 12}, {2, 4, 24, 12}, {2, 36, 36, 8}}},
        {"44 in one chunk", 44, 1, 8, 3, {{3, 8, 0, 44}}},
        {"8 x 8 steps", 8, 8, 0, 2, {{2, 0, 0, 8}, {2, 8, 8, 8}, {2, 16, 16, 8}, {2, 24, 24, 8}, {2, 32, 32, 8},
                                     {2, 40, 40, 4}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NandtBench b;
        b.open(NandtBench::partition(8, 4), NandtBench::record_layout(c.step_size, c.steps, c.offset, c.start_page));
        nandt_oob_info rec;
        auto *bytes = reinterpret_cast<uint8_t *>(&rec);
        // Distinct bytes 0x10 + i make a misplaced or swapped chunk show up in the comparison.
        for (uint32_t i = 0; i < sizeof rec; ++i)
            bytes[i] = static_cast<uint8_t>(0x10 + i);
        const Bytes data(4 * 2048, 0xAD);
        ASSERT_EQ(nandt_mtd_set_oob_info(b.dev.get(), &rec, 2, data.data()), 0);

        // The expected OOB of every page of the PEB: erased except for the chunks.
        std::vector<Bytes> want(8, Bytes(64, 0xFF));
        for (const Chunk &k : c.chunks)
            std::copy(bytes + k.from, bytes + k.from + k.len, want[k.page].begin() + k.at);
        std::set<uint32_t> record_pages;
        for (const Chunk &k : c.chunks)
            record_pages.insert(k.page);
        for (uint32_t p = 0; p < 8; ++p) {
            SCOPED_TRACE(p);
            // Page 2 * 8 + p is page p of PEB 2, since PEBs here hold 8 pages of 2048 bytes.
            EXPECT_EQ(b.mtd->raw_oob(2 * 8 + p), want[p]);
            const bool rec_page = record_pages.count(p) != 0;
            // Only pages that carry a chunk are programmed with data, 0xAD. The others stay
            // erased.
            EXPECT_EQ(b.mtd->raw(2 * 8 * 2048 + p * 2048, 2048), Bytes(2048, rec_page ? 0xAD : 0xFF));
        }
        nandt_oob_info back;
        std::memset(&back, 0, sizeof back);
        EXPECT_EQ(nandt_mtd_get_oob_info(b.dev.get(), &back, 2), 0);
        EXPECT_EQ(std::memcmp(&back, &rec, sizeof rec), 0);
        std::memset(&back, 0, sizeof back);
        // The block-data reader rebuilds the same record while also reading the data into
        // read_buf.
        EXPECT_EQ(nandt_mtd_get_block_data_oob_info(b.dev.get(), &back, 2, b.read_buf.data()), 0);
        EXPECT_EQ(std::memcmp(&back, &rec, sizeof rec), 0);
    }
}

// Reading a record counts the corrected bits of each record page's OOB;
// an uncorrectable one fails the read.
TEST_F(NandtRecord, RecordReadCountsOobBitflips)
{
    NandtBench b;
    b.open(NandtBench::partition(8, 4));
    nandt_oob_info rec;
    std::memset(&rec, 0x42, sizeof rec);
    const Bytes data(2 * 2048, 0xAD);
    ASSERT_EQ(nandt_mtd_set_oob_info(b.dev.get(), &rec, 1, data.data()), 0);
    // These hit PEB 1's pages 1 and 2, its two record pages. 2 + 3 corrected bits give the read's
    // result, 5.
    b.mtd->inject_oob_bitflips(8 + 1, 2, 1);
    b.mtd->inject_oob_bitflips(8 + 2, 3, 1);
    nandt_oob_info back{};
    EXPECT_EQ(nandt_mtd_get_oob_info(b.dev.get(), &back, 1), 5);
    EXPECT_EQ(std::memcmp(&back, &rec, sizeof rec), 0);
    // A single uncorrectable OOB fails the whole read with -74, EBADMSG on Linux.
    b.mtd->inject_oob_uncorrectable(8 + 2, 1);
    EXPECT_EQ(nandt_mtd_get_oob_info(b.dev.get(), &back, 1), -74);
    EXPECT_EQ(nandt_mtd_get_oob_info(nullptr, &back, 1), -1);
}

// A layout whose chunks would leave the OOB area (a configuration that was
// never checked) places no record at all rather than stray bytes.
TEST_F(NandtRecord, LayoutOutsideTheOobPlacesNothing)
{
    NandtBench b;
    b.open(NandtBench::partition(8, 4));
    struct Case {
        const char *what;
        int32_t step_size, steps, offset, start_page;
    } cases[] = {
        {"negative offset", 16, 2, -4, 1},
        {"past the step", 16, 2, 20, 1},
        {"negative start page", 16, 2, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // One bench is reused, so each case overwrites the device's config directly and clears the
        // op log.
        b.dev->config = NandtBench::record_layout(c.step_size, c.steps, c.offset, c.start_page);
        b.mtd->clear_ops();
        nandt_oob_info rec;
        std::memset(&rec, 0x42, sizeof rec);
        // The write reports success, yet no flash operation may be issued.
        EXPECT_EQ(nandt_mtd_set_oob_info(b.dev.get(), &rec, 1, b.read_buf.data()), 0);
        EXPECT_TRUE(b.mtd->ops().empty());
        nandt_oob_info back;
        // The record is preset to 0xFF so the check can see that the read left it untouched.
        std::memset(&back, 0xFF, sizeof back);
        EXPECT_EQ(nandt_mtd_get_oob_info(b.dev.get(), &back, 1), 0);
        EXPECT_EQ(back.magic, 0xFFFFFFFFu);
    }
}

}  // namespace
