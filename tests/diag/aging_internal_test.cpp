// Burn-in framework on a simulated NOR flash and the board's SRAM page:
// record areas, set-up through TLV items, results, power cuts at every
// byte, and a run across restarts with the boot firmware's model.
#include "../../lib/diag/aging_internal.h"
#include <varda/aging.h>
#include <varda/checksum.h>
#include <varda/flash.h>
#include <varda/nand_test.h>
#include <varda/soc.h>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <varda_sim/board.h>
#include <varda_sim/boot_firmware.h>
#include <varda_sim/mtd.h>
#include <varda_sim/sim_time.h>
#include <varda_sim/soc.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "test_util.h"

namespace {

using namespace varda::sim;
using Bytes = std::vector<uint8_t>;
using varda::aging::get16;

constexpr uint32_t kCpu = 5103;
// The simulated SRAM is a 0x4000-byte window at this address. The burn-in page starts kSramOffset
// (0x2000) into it, while the marker and the frequency slots are addressed from the window's
// start.
constexpr uint64_t kSramBase = 0xF6E18000;
constexpr uint32_t kSramOffset = 0x2000;
// Erase block of the simulated flash; every area offset below is a multiple of it.
constexpr uint32_t kBlock = 0x1000;
constexpr uint64_t kDdrBase = 0x80000000;
// Layout on flash 0.
constexpr uint32_t kSeg = 0x0;
// The seg area fills 0x0 to 0xFFFF, the 65536 bytes the bounds test finds. Power-down words follow
// at 0x10000, the seg backup at 0x20000, and the detail area from 0x30000 to 0x44FFF. The detail
// backup starts at 0x48000, and the last block, 0x5F000, takes the TU records.
constexpr uint32_t kPd = 0x10000;
constexpr uint32_t kSegBak = 0x20000;
constexpr uint32_t kDetail = 0x30000;
constexpr uint32_t kDetailSize = 0x15000;
constexpr uint32_t kDetailBak = 0x48000;
constexpr uint32_t kFlashSize = 0x60000;

// A 64-byte record as erased flash leaves it, all 0xFF, with only id, status and times set; status
// defaults to 0xffff and times to 1.
struct Rec {
    aging_seg_record r;
    Rec(uint16_t id, uint16_t status = 0xffff, uint16_t times = 1)
    {
        std::memset(&r, 0xFF, sizeof r);
        r.id = id;
        r.status = status;
        r.times = times;
    }
};

// The reflected CRC-32, bit by bit, as an oracle apart from the library's.
uint32_t crc32_bitwise(const uint8_t *p, std::size_t n)
{
    // Start with all ones, then for each bit shift right and XOR in 0xEDB88320 when the bit
    // shifted out was 1. 0u - (c & 1u) is all ones in that case and 0 otherwise, so no branch is
    // needed; the result is inverted at the end.
    uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Copies 4 bytes from any offset in host byte order, so unaligned words in records and flash
// images can be read.
uint32_t w32(const void *p, uint32_t off)
{
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(p) + off, 4);
    return v;
}

class Aging : public testing::Test {
protected:
    // SetUp orders the steps the library needs. The sysctl device gets its SRAM offset before
    // dc_cpu_config, and the SRAM and DDR regions are registered and mapped. Fresh, erased flash
    // becomes /dev/mtd0 in flash slot 0. config() is not called, so each test decides when the
    // areas become usable.
    void SetUp() override
    {
        Board::instance().emplace<SysctlDevice>("/dev/vexo_sysctl0").sram_offset = kSramOffset;
        ASSERT_EQ(dc_cpu_config(kCpu), 0);
        ASSERT_GE(Board::instance().add_uio("sram", {{"sram_inner", kSramBase, 0, 0x4000}}), 0);
        ASSERT_GE(Board::instance().add_uio("ddr_err", {{"ddr", kDdrBase, 0, 0x10000}}), 0);
        // The test's own shared mapping of the same physical SRAM. Through it the test reads what
        // the library wrote and writes what the boot firmware would.
        sram_ = static_cast<uint8_t *>(
            Board::instance().physmem().map(kSramBase, 0x4000, PROT_READ | PROT_WRITE, MAP_SHARED));
        ASSERT_NE(sram_, MAP_FAILED);
        MtdConfig c;
        c.name = "aging";
        c.size = kFlashSize;
        c.erase_size = kBlock;
        c.index = 0;
        c.fresh = true;
        dev_ = &add_mtd(c);
        ASSERT_TRUE(dev_->ok());
        dc_flash_mtd_cfg fc{1, {"/dev/mtd0"}};
        const dc_dev_cfg dev{dc_flash_mtd_install, &fc};
        ASSERT_EQ(dc_new_flash(0, &dev), DC_OK);
        // Reset first, so every field not set below, the callbacks among them, is zero.
        cfg_ = {};
        cfg_.seg_flash = 0;
        cfg_.seg_offset = kSeg;
        cfg_.sram = sram_ + kSramOffset;
        cfg_.pd_offset = kPd;
        cfg_.detail_flash = 0;
        cfg_.detail_offset = kDetail;
        cfg_.detail_size = kDetailSize;
        cfg_.bak_seg_flash = 0;
        cfg_.bak_seg_offset = kSegBak;
        cfg_.check_seg = 1;
        cfg_.bak_detail_flash = 0;
        cfg_.bak_detail_offset = kDetailBak;
        cfg_.check_detail = 1;
    }
    void TearDown() override
    {
        if (sram_ != nullptr && sram_ != MAP_FAILED)
            munmap(sram_, 0x4000);
    }
    // The result tells of the detail copies, invalid on erased flash.
    void config() { (void)aging_config(&cfg_); }
    uint32_t page_word(uint32_t off) const { return w32(sram_ + kSramOffset, off); }
    Bytes raw(uint32_t off, uint32_t len) const { return dev_->raw(off, len); }
    // Reads through the library, so the result reflects the area as the last config() loaded and
    // repaired it.
    aging_seg_record record(uint32_t index)
    {
        aging_seg_record r;
        EXPECT_EQ(aging_seg_read(index, &r), 0);
        return r;
    }
    // A burn-in set up from (tag, value words) items.
    void set_up(const std::vector<std::pair<uint16_t, std::vector<uint32_t>>> &items)
    {
        // The whole seg area is erased first so no earlier record is found. The list then gets one
        // element per item, four bytes of length per word, and the handle delete must null the
        // caller's pointer.
        ASSERT_EQ(aging_seg_area_erase(0, AGING_SEG_SIZE), 0);
        aging_tlv_handle *h = aging_tlv_handle_new();
        for (const auto &[tag, words] : items)
            ASSERT_EQ(aging_tlv_append(h, tag, words.data(), static_cast<uint16_t>(words.size() * 4)), 0);
        ASSERT_EQ(aging_seg_config(h), 0);
        aging_tlv_handle_delete(&h);
        EXPECT_EQ(h, nullptr);
    }

    uint8_t *sram_ = nullptr;
    MtdDevice *dev_ = nullptr;
    aging_config_info cfg_{};
};

TEST_F(Aging, AreasNeedTheConfigurationAndKeepTheirBounds)
{
    uint8_t buf[64] = {};
    // Before config() every area call gives 15.
    EXPECT_EQ(aging_seg_area_read(0, buf, 64), 15);
    EXPECT_EQ(aging_seg_area_write(0, buf, 64), 15);
    EXPECT_EQ(aging_seg_write_header(), 15);
    config();
    // 64 bytes at 65472 end exactly at 65536. One byte further is rejected with 1, and so are a
    // null buffer and an erase past the end.
    EXPECT_EQ(aging_seg_area_write(65472, buf, 64), 0);
    EXPECT_EQ(aging_seg_area_write(65473, buf, 64), 1);
    EXPECT_EQ(aging_seg_area_read(65473, buf, 64), 1);
    EXPECT_EQ(aging_seg_area_read(0, nullptr, 64), 1);
    EXPECT_EQ(aging_seg_write(0, nullptr), 1);
    EXPECT_EQ(aging_seg_area_erase(65473, 64), 1);
}

TEST_F(Aging, HeaderWriteRefreshesTheCrcAndTheBackup)
{
    config();
    // The flag is valid only once a header has been written: 0 on the erased area, 1 afterwards.
    EXPECT_EQ(aging_flash_flag_is_valid(), 0);
    const Rec r(3, 0x1234, 7);
    ASSERT_EQ(aging_seg_write(5, &r.r), 0);
    ASSERT_EQ(aging_seg_write_header(), 0);
    EXPECT_EQ(aging_flash_flag_is_valid(), 1);
    // Header layout: magic in word 0, a CRC-32 in word 4 over byte 64 to the end, bytes 8 to 63
    // left erased. Record n sits at n * 64, so index 5 is at byte 320. The library's dc_crc32 with
    // seed 0 must agree with the bitwise oracle.
    const Bytes area = raw(kSeg, AGING_SEG_SIZE);
    EXPECT_EQ(w32(area.data(), 0), AGING_SEG_MAGIC);
    EXPECT_EQ(Bytes(area.begin() + 8, area.begin() + 64), Bytes(56, 0xFF));
    EXPECT_EQ(w32(area.data(), 4), crc32_bitwise(area.data() + 64, AGING_SEG_SIZE - 64));
    EXPECT_EQ(w32(area.data(), 4), dc_crc32(0, area.data() + 64, AGING_SEG_SIZE - 64));
    EXPECT_EQ(std::memcmp(area.data() + 5 * 64, &r.r, 64), 0);
    EXPECT_EQ(raw(kSegBak, AGING_SEG_SIZE), area);
}

TEST_F(Aging, FindStopsAtTheFirstFreeRecord)
{
    config();
    aging_seg_record r;
    uint32_t index = 99;
    // Nothing matches on an erased area, so find returns 4 and index gives the first free record.
    // That is 1, since record 0 is the header.
    EXPECT_EQ(aging_seg_find(&r, 1, &index), 4);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(aging_seg_find(nullptr, 1, &index), 1);
    const Rec a(2), b(4, 0);
    ASSERT_EQ(aging_seg_write(1, &a.r), 0);
    ASSERT_EQ(aging_seg_write(2, &b.r), 0);
    // Record 2 (id 4, status 0) matches. An id with no record then reports index 3, the first free
    // slot after the two written.
    EXPECT_EQ(aging_seg_find(&r, 4, &index), 0);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(aging_seg_find(&r, 9, &index), 4);
    EXPECT_EQ(index, 3u);

    // A full area: no free index below 1024.
    Bytes full(AGING_SEG_SIZE, 0);
    for (uint32_t i = 1; i < AGING_SEG_RECORDS; ++i)
        full[i * 64] = 2;
    // Every record from 1 up has id 2 and zero elsewhere, so none is free and index comes back as
    // 1024, one past the last record.
    dev_->set_raw(kSeg, full);
    EXPECT_EQ(aging_seg_find(&r, 9, &index), 4);
    EXPECT_EQ(index, 1024u);
}

TEST_F(Aging, BackupCopiesFollowTheirOffsetWords)
{
    // A backup offset of 0 turns the backup copy off: the write and the erase below leave the
    // backup area erased.
    cfg_.bak_seg_offset = 0;
    config();
    const Rec r(2);
    EXPECT_EQ(aging_seg_write(1, &r.r), 0);
    EXPECT_EQ(aging_seg_area_erase(0, 64 * 2), 0);
    EXPECT_EQ(raw(kSegBak, 0x100), Bytes(0x100, 0xFF));

    // A failing backup copy is ORed into the result of a good write.
    cfg_.bak_seg_offset = kSegBak;
    config();
    // Every write to the backup's first block fails with EIO, yet the main copy still holds the
    // record, as record(1) shows.
    dev_->fail_write(kSegBak / kBlock, EIO, 0);
    EXPECT_NE(aging_seg_write(1, &r.r), 0);
    dev_->clear_faults();
    EXPECT_EQ(record(1).id, 2);
}

TEST_F(Aging, TuResultsAndPowerDownWords)
{
    config();
    // Three TU records, record k filled with the byte k + 1. Key 0x02020202 matches the second
    // record, so out[0] becomes 2.
    Bytes tu(3 * AGING_TU_RECORD, 0xFF);
    for (uint32_t k = 0; k < 3; ++k)
        std::memset(tu.data() + k * AGING_TU_RECORD, static_cast<int>(k + 1), AGING_TU_RECORD);
    dev_->set_raw(0x5F000, tu);
    uint8_t out[AGING_TU_RECORD];
    const uint32_t key2 = 0x02020202;
    struct Case {
        uint32_t size;
        bool copied;
    } cases[] = {{static_cast<uint32_t>(tu.size()), true}, {100, false}};
    for (const Case &c : cases) {
        std::memset(out, 0xAB, sizeof out);
        aging_init_tu_result_module(0, 0x5F000, c.size);
        EXPECT_EQ(aging_get_tu_result(key2, out), 0);
        EXPECT_EQ(out[0], c.copied ? 2 : 0xAB) << c.size;
    }

    EXPECT_EQ(aging_is_power_down(), 0);
    // Four 0x5a bytes at the lost-power word make aging_is_power_down report 1 until the flag is
    // cleared. With pd_offset 0 it reports 0.
    dev_->set_raw(kPd + AGING_PD_LOST, Bytes{0x5a, 0x5a, 0x5a, 0x5a});
    EXPECT_EQ(aging_is_power_down(), 1);
    EXPECT_EQ(aging_power_down_flag_clear(), 0);
    EXPECT_EQ(aging_is_power_down(), 0);
    cfg_.pd_offset = 0;
    config();
    EXPECT_EQ(aging_is_power_down(), 0);
}

TEST_F(Aging, DetailBlockAndItsChecks)
{
    config();
    Bytes block(AGING_DETAIL_SIZE, 0x11);
    // Magic in word 0 and a CRC-32 of bytes 8 to 887 in word 4 make the first part valid. The
    // check reports 1 on erased flash and 0 after a save, and the save also writes the backup
    // copy.
    std::memcpy(block.data(), &(const uint32_t &)AGING_DETAIL_MAGIC, 4);
    const uint32_t crc = dc_crc32(0, block.data() + 8, 880);
    std::memcpy(block.data() + 4, &crc, 4);
    EXPECT_EQ(aging_check_detail_rst(), 1);
    ASSERT_EQ(aging_save_detail_rst(block.data()), 0);
    EXPECT_EQ(aging_check_detail_rst(), 0);
    EXPECT_EQ(raw(kDetailBak, AGING_DETAIL_SIZE), block);
    Bytes back(AGING_DETAIL_SIZE);
    EXPECT_EQ(aging_get_detail_rst(back.data()), 0);
    EXPECT_EQ(back, block);
    EXPECT_EQ(aging_get_detail_rst(nullptr), 1);
    EXPECT_EQ(aging_erase_detail_rst(), 0);
    EXPECT_EQ(aging_check_detail_rst(), 1);
    // A detail size of 0 makes the area count as unconfigured: the read gives 15, as area calls do
    // before config().
    cfg_.detail_size = 0;
    config();
    EXPECT_EQ(aging_get_detail_rst(back.data()), 15);
}

// ---- Configuration ----

TEST_F(Aging, ItemsBuildRecords)
{
    config();
    // Each item is a tag with its value words; only the records and the SRAM contents afterwards
    // are checked.
    set_up({
        {1, {0, 3}},
        {4, {0, 5}},
        {2, {0, 0x77, 2}},
        {12, {0, 4, 0}},
        {13, {0, 2, 1}},
        {14, {0, 6}},
        {0, {1, 2}},
        {5, {1, 2}},
        {15, {1, 2}},
        {9, {0, 1}},  // shorter than the words its row reads: ignored
        {16, {0, 0x99, 0, kSramBase + 0x100}},
        {8, {0, 2}},
    });
    aging_seg_record r;
    uint32_t index = 0;
    ASSERT_EQ(aging_seg_find(&r, 1, &index), 0);
    EXPECT_EQ(index, 1u);
    // Record 1 gathers more than one item: tag 2's value 0x77 ends up in its word at byte 36, and
    // no record of id 2 is made (find gives 4 below).
    EXPECT_EQ(r.mask, 0x23);
    EXPECT_EQ(r.times, 5);
    EXPECT_EQ(w32(&r, 36), 0x77u);
    ASSERT_EQ(aging_seg_find(&r, 3, &index), 0);
    EXPECT_EQ(r.times, 4);
    EXPECT_EQ(w32(&r, 48), 0x3u);
    ASSERT_EQ(aging_seg_find(&r, 4, &index), 0);
    EXPECT_EQ(r.times, 6);
    EXPECT_EQ(aging_seg_find(&r, 2, &index), 4);
    ASSERT_EQ(aging_seg_find(&r, 8, &index), 0);
    EXPECT_EQ(w32(&r, 12), AGING_FREQ_MARKER);
    EXPECT_EQ(aging_flash_flag_is_valid(), 1);
    EXPECT_EQ(page_word(AGING_SRAM_FLAG), AGING_SEG_MAGIC);
    // The marker is at the start of the SRAM window, outside the page; the flag word is inside the
    // page.
    EXPECT_EQ(w32(sram_, AGING_SRAM_MARKER), AGING_MARKER_MAGIC);
    // Records 1 and 7 reach SRAM, the frequency slot its address.
    EXPECT_EQ(page_word(AGING_SRAM_RECORDS) & 0xffff, 1u);
    EXPECT_EQ(page_word(AGING_SRAM_RECORDS + 64) & 0xffff, 7u);
    // Tag 16's address, kSramBase + 0x100, names the slot: the running word goes into its first
    // word and 0x99 into the second.
    EXPECT_EQ(w32(sram_, 0x100), AGING_PD_RUNNING);
    EXPECT_EQ(w32(sram_, 0x104), 0x99u);
    EXPECT_EQ(aging_test_is_finished(), 0);
}

TEST_F(Aging, ListCutShortStopsTheWalk)
{
    config();
    aging_tlv_handle *h = aging_tlv_handle_new();
    const uint32_t v[2] = {0, 3};
    ASSERT_EQ(aging_tlv_append(h, 1, v, 8), 0);
    ASSERT_EQ(aging_tlv_append(h, 6, v, 8), 0);
    // One byte less than the list's length leaves the tag 6 element incomplete. The walk stops
    // before it, so only the tag 1 record is made.
    h->total -= 1;  // the last element cut short
    ASSERT_EQ(aging_seg_config(h), 0);
    aging_seg_record r;
    uint32_t index = 0;
    EXPECT_EQ(aging_seg_find(&r, 1, &index), 0);
    EXPECT_EQ(aging_seg_find(&r, 5, &index), 4);
    aging_tlv_handle_delete(&h);
}

TEST_F(Aging, OnlyFourMemoryRecordsReachSram)
{
    config();
    // Of five items only four records are copied to the page, ids 1, 2, 5 and 6 in item order; the
    // fifth slot stays zero.
    set_up({{1, {0, 1}}, {9, {0, 0, 1}}, {6, {0, 1}}, {7, {0, 1}}, {8, {0, 1}}});
    const uint16_t want[] = {1, 2, 5, 6};
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(page_word(AGING_SRAM_RECORDS + k * 64) & 0xffff, want[k]);
    EXPECT_EQ(page_word(AGING_SRAM_RECORDS + 4 * 64), 0u);
}

TEST_F(Aging, FrequencySlotsStayInsideTheMap)
{
    config();
    struct Case {
        uint64_t addr;
        bool written;
    } cases[] = {
        {kSramBase - 8, false}, {kSramBase + 16376, true}, {kSramBase + 16380, false}, {kSramBase + 0x102, false},
        {kSramBase + 0x200, true},
    };
    // The window is 16384 bytes and the value goes at addr + 4. At offset 16376 it ends exactly at
    // the window's end; 16380 and an address below the base are refused. 0x102, not a multiple of
    // four, is also refused, while 0x200 is written.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.addr - kSramBase);
        std::memset(sram_, 0, 0x4000);
        Rec r(8);
        // Record bytes 24 to 35 hold the slot as marker, value and a 32-bit address, so only the
        // low 32 bits of c.addr are stored.
        const uint32_t slot[3] = {AGING_FREQ_MARKER, 0x42, static_cast<uint32_t>(c.addr)};
        std::memcpy(reinterpret_cast<uint8_t *>(&r.r) + 24, slot, 12);
        aging_set_mem_frequency(&r.r, 1);
        Bytes after(sram_, sram_ + 0x4000);
        if (c.written) {
            EXPECT_EQ(w32(sram_, static_cast<uint32_t>(c.addr - kSramBase) + 4), 0x42u);
        } else {
            EXPECT_EQ(after, Bytes(0x4000, 0));
        }
    }
}

TEST_F(Aging, FinishedChecksPassOverFrequencyRecords)
{
    config();
    // Record 2 is id 8, a frequency record. It stays at status 0xffff yet does not keep the test
    // unfinished once record 3 is done. An id with no record, 9, counts as finished.
    const Rec a(1, 0x0000, 1), f(8), b(5, 0xFFFF, 1);
    Rec a2 = a;
    a2.r.mask = 1;
    Rec b2 = b;
    b2.r.mask = 1;
    ASSERT_EQ(aging_seg_write(1, &a2.r), 0);
    ASSERT_EQ(aging_seg_write(2, &f.r), 0);
    ASSERT_EQ(aging_seg_write(3, &b2.r), 0);
    ASSERT_EQ(aging_seg_write_header(), 0);
    EXPECT_EQ(aging_test_is_finished(), 0);
    EXPECT_EQ(aging_item_is_finished(1), 1);
    EXPECT_EQ(aging_item_is_finished(5), 0);
    EXPECT_EQ(aging_item_is_finished(9), 1);
    b2.r.status = 0;
    ASSERT_EQ(aging_seg_write(3, &b2.r), 0);
    EXPECT_EQ(aging_test_is_finished(), 1);
}

TEST_F(Aging, TlvWalks)
{
    // An element is a 16-bit length, a 16-bit tag and the value. 4 + 4 plus 4 + 8 use 20 of the 32
    // bytes, leaving 12, too few for a 9-byte value that needs 13.
    uint8_t list[32];
    int32_t room = sizeof list;
    const uint8_t v1[4] = {1, 2, 3, 4}, v2[8] = {};
    uint16_t *at = reinterpret_cast<uint16_t *>(list);
    at = tlv_append_v_to_tlv(at, &room, 7, v1, 4);
    ASSERT_NE(at, nullptr);
    at = tlv_append_v_to_tlv(at, &room, 9, v2, 8);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(room, 32 - 20);
    EXPECT_EQ(tlv_append_v_to_tlv(at, &room, 9, v2, 9), nullptr);
    auto *l = reinterpret_cast<uint16_t *>(list);
    uint16_t *found = nullptr;
    uint16_t len = 0;
    // The getter gives the element's own start, list + 8, not its value. A list length of 19 stops
    // short of that element's 20th byte, so it is not found.
    EXPECT_EQ(tlv_get_v_from_tlv(l, 20, 9, &found), 0);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(found), list + 8);
    EXPECT_EQ(tlv_get_v_len_from_tlv(l, 20, 9, &len), 0);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(tlv_get_v_from_tlv(l, 19, 9, &found), 4) << "an element past the list is not read";
    EXPECT_EQ(tlv_get_v_from_tlv(l, 20, 3, &found), 4);
    EXPECT_EQ(tlv_get_v_from_tlv(nullptr, 20, 3, &found), 1);
    int32_t left = 20;
    // The element after the first lies 8 bytes on; with only 8 bytes left, the first element is
    // the last.
    EXPECT_EQ(tlv_get_netx_tlv(l, &left), reinterpret_cast<uint16_t *>(list + 8));
    left = 8;
    EXPECT_EQ(tlv_get_netx_tlv(l, &left), nullptr) << "a single element filling the list has no next";
    left = 20;
    uint16_t *cur = nullptr;
    // Returns the following element, sets cur to the one just read, and lowers left by its 8 bytes
    // to 12.
    EXPECT_EQ(tlv_get_next_v_from_tlv(l, &left, &cur), reinterpret_cast<uint16_t *>(list + 8));
    EXPECT_EQ(cur, l);
    EXPECT_EQ(left, 12);
    // A whole replacement element: length 4, tag 7, value bytes 9. After the put, list[4], the
    // first value byte of tag 7, is 9.
    uint8_t repl[8] = {4, 0, 7, 0, 9, 9, 9, 9};
    EXPECT_EQ(tlv_put_v_to_tlv(l, 20, 7, repl), 0);
    EXPECT_EQ(list[4], 9);
    // An element's total length is 4 header bytes plus the value with no padding, so 5 gives 9.
    EXPECT_EQ(tlv_totol_len_get(5), 9u);
}

TEST_F(Aging, PowerLossFoundAtAColdStartOnly)
{
    config();
    ASSERT_EQ(aging_seg_write_header(), 0);
    dev_->set_raw(kPd + AGING_PD_TEST, Bytes{0x5a, 0x5a, 0x5a, 0x5a});
    // Warm: the marker says the test restarted the board itself.
    std::memcpy(sram_ + kSramOffset + AGING_SRAM_WARM, &(const uint32_t &)AGING_WARM_MAGIC, 4);
    config();
    EXPECT_EQ(aging_is_power_down(), 0);
    // After the firmware model's cold restart, the same running word counts as a power loss at the
    // next config().
    BootFirmware fw(kSramBase, kSramOffset);
    fw.cold_restart();
    config();
    EXPECT_EQ(aging_is_power_down(), 1);
}

TEST_F(Aging, RepairOfTheSegCopies)
{
    config();
    // older is written with the backup on, so both copies hold times 1. newer is written with it
    // off, so only the main copy moves to times 9. broken flips a bit at byte 100, inside the CRC
    // range.
    const Rec older(2, 0xffff, 1), newer(2, 0xffff, 9);
    ASSERT_EQ(aging_seg_write(1, &older.r), 0);
    const Bytes old_area = raw(kSeg, AGING_SEG_SIZE);
    cfg_.bak_seg_offset = 0;
    config();
    ASSERT_EQ(aging_seg_write(1, &newer.r), 0);
    const Bytes new_area = raw(kSeg, AGING_SEG_SIZE);
    cfg_.bak_seg_offset = kSegBak;
    Bytes broken = new_area;
    broken[100] ^= 1;
    struct Case {
        const char *what;
        Bytes main, bak;
        Bytes want;  // both copies afterwards
    } cases[] = {
        {"main valid, backup invalid", new_area, broken, new_area},
        {"main invalid, backup valid", broken, old_area, old_area},
        {"both valid, different", new_area, old_area, new_area},
        {"both invalid", broken, broken, broken},
    };
    // A valid main wins over any backup, a valid backup replaces an invalid main, and two invalid
    // copies are left as they are; in each case both copies end up equal.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dev_->set_raw(kSeg, c.main);
        dev_->set_raw(kSegBak, c.bak);
        config();
        EXPECT_EQ(raw(kSeg, AGING_SEG_SIZE), c.want);
        EXPECT_EQ(raw(kSegBak, AGING_SEG_SIZE), c.want);
    }
}

// ---- Results ----

std::vector<std::pair<uint32_t, uint32_t>> g_calls;
// Packs class and tag as cls << 8 | tag, the form of the ids given to aging_result_add, together
// with the first value word.
void remember(uint32_t cls, uint32_t tag, const void *data, uint32_t)
{
    g_calls.push_back({cls << 8 | tag, w32(data, 0)});
}

TEST_F(Aging, ResultListsAndDetailArea)
{
    config();
    const uint32_t one = 1, two = 2;
    // Class 0x0A and a null value are both refused with 1.
    EXPECT_EQ(aging_result_add(0x0A01, 4, &one), 1);
    EXPECT_EQ(aging_result_add(0x30C, 4, nullptr), 1);
    ASSERT_EQ(aging_result_add_to_flash(0x30C, 4, &one), 0);
    // The first element lands at the start of the erased area.
    EXPECT_EQ(raw(kDetail, 8), (Bytes{4, 0, 0x0C, 3, 1, 0, 0, 0}));
    // The second element follows the first at byte 8.
    ASSERT_EQ(aging_result_add_to_flash(0x30D, 4, &two), 0);
    const Rec r3(3, 0xfeff, 2);
    Rec r = r3;
    std::memset(r.r.data + 36, 0, 4);  // flash mask 0 at 48
    r.r.data[36] = 1;
    ASSERT_EQ(aging_seg_write(1, &r.r), 0);
    uint32_t pass = 9;
    g_calls.clear();
    EXPECT_EQ(aging_seg_test_result_get(&pass, 3, remember), 0);
    EXPECT_EQ(pass, 0u);
    // Results come back newest first, 0x30D before 0x30C. The child getter for 12 hands over only
    // results with tag 0x0C.
    EXPECT_EQ(g_calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0x30D, 2}, {0x30C, 1}}));
    g_calls.clear();
    pass = 9;
    EXPECT_EQ(aging_seg_child_test_result_get(&pass, 12, remember), 0);
    EXPECT_EQ(pass, 0u);
    EXPECT_EQ(g_calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0x30C, 1}}));
    EXPECT_EQ(aging_seg_child_test_result_get(&pass, 13, remember), 4) << "still pending";
    EXPECT_EQ(aging_seg_child_test_result_get(&pass, 1, remember), 4);
    EXPECT_EQ(aging_seg_test_result_get(&pass, 4, remember), 4);

    // A delete leaves the loaded area usable.
    ASSERT_NE(aging_result_first(3), nullptr);
    // The flash space is not reused after a delete: the next add goes to byte 16, after the two
    // elements already written.
    EXPECT_EQ(aging_result_delete(aging_result_first(3)), 0);
    EXPECT_EQ(aging_result_delete(nullptr), 1);
    ASSERT_EQ(aging_result_add_to_flash(0x40E, 4, &two), 0);
    EXPECT_EQ(raw(kDetail + 16, 8), (Bytes{4, 0, 0x0E, 4, 2, 0, 0, 0}));
}

TEST_F(Aging, Id7LeavesPassAndCallsBack)
{
    config();
    // A record of id 7 leaves pass at 77, while its callback still gets the one result.
    const Rec r(7, 0);
    ASSERT_EQ(aging_seg_write(1, &r.r), 0);
    const uint32_t v = 5;
    ASSERT_EQ(aging_result_add(0x701, 4, &v), 0);
    uint32_t pass = 77;
    g_calls.clear();
    EXPECT_EQ(aging_seg_test_result_get(&pass, 7, remember), 0);
    EXPECT_EQ(pass, 77u);
    EXPECT_EQ(g_calls.size(), 1u);
}

// The free space of a damaged area may hold programmed bytes after its
// erased head: a result added there must still read back as given.
TEST_F(Aging, ResultAddedOverUnerasedSpaceReadsBack)
{
    Bytes area(64, 0xFF);
    std::fill(area.begin() + 4, area.begin() + 16, 0x00);
    dev_->set_raw(kDetail, area);
    config();
    const uint8_t v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(aging_result_add_to_flash(0x30C, sizeof v, v), 0);
    EXPECT_EQ(raw(kDetail, 12), (Bytes{8, 0, 0x0C, 0x03, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(raw(kDetail + 12, 4), Bytes(4, 0x00)) << "bytes after the element stay as they were";
}

TEST_F(Aging, FullDetailAreaGivesNoSpace)
{
    // A 32-byte area: a 12-byte value makes a 16-byte element, so two fill it exactly. 13 bytes
    // would need 17 of the 16 left and fails with 16. Once the area is full even an empty value, a
    // 4-byte element, fails, and nothing is written past byte 32.
    cfg_.detail_size = 0x20;
    config();
    const uint8_t v[12] = {};
    EXPECT_EQ(aging_result_add_to_flash(0x30C, 12, v), 0);
    EXPECT_EQ(aging_result_add_to_flash(0x30C, 13, v), 16) << "one byte too long";
    EXPECT_EQ(aging_result_add_to_flash(0x30C, 12, v), 0);
    EXPECT_EQ(aging_result_add_to_flash(0x30C, 0, v), 16);
    EXPECT_EQ(raw(kDetail + 32, 16), Bytes(16, 0xFF));
}

TEST_F(Aging, ListsAreRebuiltByANewProcess)
{
    config();
    // The child adds two results after the parent's config() loaded the lists. The parent sees
    // them only if reading results rebuilds the lists from flash, and they come back newest first.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uint32_t a = 0xA, b = 0xB;
        const bool ok = aging_result_add_to_flash(0x40E, 4, &a) == 0 && aging_result_add_to_flash(0x40E, 4, &b) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
    const Rec r(4, 0, 2);
    ASSERT_EQ(aging_seg_write(1, &r.r), 0);
    uint32_t pass = 0;
    g_calls.clear();
    EXPECT_EQ(aging_seg_child_test_result_get(&pass, 14, remember), 0);
    EXPECT_EQ(pass, 1u);
    EXPECT_EQ(g_calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0x40E, 0xB}, {0x40E, 0xA}}));
}

// ---- Power cuts at every byte ----

// Bytes programmed or erased by op, measured on a copy of the state.
template <class Op>
uint64_t measure(MtdDevice &d, Op op)
{
    // The difference gives the range of cut points the cut tests walk through.
    const uint64_t before = d.worn_bytes();
    op();
    return d.worn_bytes() - before;
}

// Each of the parameters 0 to 7 takes one eighth of the cut points, part p from p * total / 8 up
// to (p + 1) * total / 8, so the eight instances together cover the range.
class AgingCut : public Aging, public testing::WithParamInterface<int> {};

TEST_P(AgingCut, SegWriteGivesOldOrNewRecords)
{
    config();
    const Rec older(2, 0xffff, 1), newer(2, 0xffff, 2), later(2, 0xffff, 3);
    ASSERT_EQ(aging_seg_write(1, &older.r), 0);
    const Bytes start_main = raw(kSeg, AGING_SEG_SIZE), start_bak = raw(kSegBak, AGING_SEG_SIZE);
    // total is the wear of one full write of newer from the state after older; each cut starts
    // again from that state.
    const uint64_t total = measure(*dev_, [&] { ASSERT_EQ(aging_seg_write(1, &newer.r), 0); });
    const int parts = 8;
    // About 4096 cut points at most over the whole write, 512 per part.
    const uint64_t step = std::max<uint64_t>(1, total / 4096);
    for (uint64_t cut = GetParam() * total / parts; cut < (GetParam() + 1) * total / parts; cut += step) {
        SCOPED_TRACE(cut);
        dev_->set_raw(kSeg, start_main);
        dev_->set_raw(kSegBak, start_bak);
        // The cut falls after cut bytes of wear, counted as total was; power_on below brings the
        // flash back.
        dev_->power_cut_after(cut, static_cast<uint32_t>(cut));
        (void)aging_seg_write(1, &newer.r);
        dev_->power_on();
        config();
        // After a cut the area must hold the whole old record (times 1) or the whole new one
        // (times 2).
        const uint16_t times = record(1).times;
        ASSERT_TRUE(times == 1 || times == 2) << times;
        // A cut in the next write does not bring back anything older.
        dev_->power_cut_after(total / 2 + cut % 97);
        (void)aging_seg_write(1, &later.r);
        dev_->power_on();
        config();
        const uint16_t after = record(1).times;
        ASSERT_TRUE(after == times || after == 3) << after;
    }
}

TEST_P(AgingCut, DetailAddKeepsEarlierResults)
{
    config();
    // Three earlier 40-byte results of class 3 make up the state each cut starts from.
    const uint8_t v[40] = {1};
    for (uint16_t k = 0; k < 3; ++k)
        ASSERT_EQ(aging_result_add_to_flash(static_cast<uint16_t>(0x300 + k), sizeof v, v), 0);
    const Bytes start = raw(kDetail, kDetailSize);
    const uint64_t total = measure(*dev_, [&] { ASSERT_EQ(aging_result_add_to_flash(0x40E, sizeof v, v), 0); });
    const int parts = 8;
    for (uint64_t cut = GetParam() * total / parts; cut < (GetParam() + 1) * total / parts; ++cut) {
        SCOPED_TRACE(cut);
        dev_->set_raw(kDetail, start);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A fresh process per cut: the one that wrote dies with it.
            dev_->power_cut_after(cut);
            (void)aging_result_add_to_flash(0x40E, sizeof v, v);
            _exit(0);
        }
        int st = 0;
        waitpid(child, &st, 0);
        dev_->power_on();
        const pid_t reader = fork();
        ASSERT_GE(reader, 0);
        // A second fresh process reads from flash alone. It must find all three earlier results of
        // record id 3 and still be able to add; exit codes 2, 3 and 4 tell which step failed.
        if (reader == 0) {
            g_calls.clear();
            uint32_t pass = 0;
            const Rec r3(3, 0, 1);
            if (aging_seg_write(1, &r3.r) != 0)
                _exit(2);
            aging_seg_test_result_get(&pass, 3, remember);
            if (g_calls.size() != 3)
                _exit(3);
            if (aging_result_add_to_flash(0x40F, sizeof v, v) != 0)
                _exit(4);
            _exit(0);
        }
        waitpid(reader, &st, 0);
        ASSERT_EQ(WEXITSTATUS(st), 0);
    }
}

// A detail block whose both parts are valid, filled with seed.
Bytes detail_block(uint8_t seed)
{
    // Both parts get a magic and a CRC-32. Bytes 8 to 887 go into word 4, and bytes 888 to 82831
    // (888 + 81944) into the word at 82832, with the second magic at 50052 inside that range. The
    // seed byte at offset 8 names the version.
    Bytes b(AGING_DETAIL_SIZE, seed);
    auto put = [&](uint32_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); };
    put(0, AGING_DETAIL_MAGIC);
    put(50052, AGING_DETAIL_MAGIC2);
    put(4, crc32_bitwise(b.data() + 8, 880));
    put(82832, crc32_bitwise(b.data() + 888, 81944));
    return b;
}

TEST_P(AgingCut, DetailSaveGivesOldOrNewBlock)
{
    config();
    const Bytes older = detail_block(1), newer = detail_block(2), later = detail_block(3);
    ASSERT_EQ(aging_save_detail_rst(older.data()), 0);
    const Bytes start_main = raw(kDetail, AGING_DETAIL_SIZE), start_bak = raw(kDetailBak, AGING_DETAIL_SIZE);
    const uint64_t total = measure(*dev_, [&] { ASSERT_EQ(aging_save_detail_rst(newer.data()), 0); });
    const int parts = 8;
    // About 512 cut points at most over the save.
    const uint64_t step = std::max<uint64_t>(1, total / 512);
    for (uint64_t cut = GetParam() * total / parts; cut < (GetParam() + 1) * total / parts; cut += step) {
        SCOPED_TRACE(cut);
        dev_->set_raw(kDetail, start_main);
        dev_->set_raw(kDetailBak, start_bak);
        dev_->power_cut_after(cut, static_cast<uint32_t>(cut));
        (void)aging_save_detail_rst(newer.data());
        dev_->power_on();
        config();
        Bytes got(AGING_DETAIL_SIZE);
        ASSERT_EQ(aging_get_detail_rst(got.data()), 0);
        // A read after the cut must give the whole older or the whole newer block. A cut in the
        // save of later may then only move it forward to later.
        ASSERT_TRUE(got == older || got == newer) << int(got[8]);
        const Bytes first = got;
        dev_->power_cut_after(total / 3 + cut % 101);
        (void)aging_save_detail_rst(later.data());
        dev_->power_on();
        config();
        ASSERT_EQ(aging_get_detail_rst(got.data()), 0);
        ASSERT_TRUE(got == first || got == later) << int(got[8]);
    }
}

// A cut in a write, then a second cut in the repair at the next start: the
// start after that repairs to what a repair without the second cut gives,
// never to anything older.  Seg records with word 11, the detail block with
// word 14.
TEST_P(AgingCut, CutInTheRepairKeepsWhatTheRepairGives)
{
    config();
    struct Area {
        const char *what;
        uint32_t main, bak, size;
        // write(k) stores version k. version() reads what a start left: the times field for seg
        // records, and for the detail block its seed byte, or -1 when the read fails or the block
        // is not an exact detail_block.
        std::function<int(uint8_t)> write;  // version k
        std::function<int()> version;       // as read after a start
    } areas[] = {
        {"seg", kSeg, kSegBak, AGING_SEG_SIZE,
         [](uint8_t k) {
             const Rec r(2, 0xffff, k);
             return aging_seg_write(1, &r.r);
         },
         [this] { return static_cast<int>(record(1).times); }},
        {"detail", kDetail, kDetailBak, AGING_DETAIL_SIZE,
         [](uint8_t k) { return aging_save_detail_rst(detail_block(k).data()); },
         [] {
             Bytes got(AGING_DETAIL_SIZE);
             return aging_get_detail_rst(got.data()) == 0 && got == detail_block(got[8]) ? int(got[8]) : -1;
         }},
    };
    for (const Area &a : areas) {
        SCOPED_TRACE(a.what);
        ASSERT_EQ(a.write(1), 0);
        const Bytes start_main = raw(a.main, a.size), start_bak = raw(a.bak, a.size);
        const uint64_t total = measure(*dev_, [&] { ASSERT_EQ(a.write(2), 0); });
        const int parts = 8;
        const uint64_t step = std::max<uint64_t>(1, total / 128);
        unsigned second_cuts = 0;
        for (uint64_t cut = GetParam() * total / parts; cut < (GetParam() + 1) * total / parts; cut += step) {
            SCOPED_TRACE(cut);
            dev_->set_raw(a.main, start_main);
            dev_->set_raw(a.bak, start_bak);
            dev_->power_cut_after(cut, static_cast<uint32_t>(cut));
            (void)a.write(2);
            dev_->power_on();
            const Bytes cut_main = raw(a.main, a.size), cut_bak = raw(a.bak, a.size);
            // repair is the wear of the config() that mends the cut state; when it is zero no
            // second cut is tried.
            const uint64_t repair = measure(*dev_, [&] { config(); });
            const int repaired = a.version();
            ASSERT_TRUE(repaired == 1 || repaired == 2) << repaired;
            // Second cuts come early, midway and late in the repair, each from the same cut state.
            // The config() after power_on must reach the version the uncut repair gave.
            for (const uint64_t second : {repair / 5, repair / 2, repair - repair / 7}) {
                if (repair == 0)
                    break;
                dev_->set_raw(a.main, cut_main);
                dev_->set_raw(a.bak, cut_bak);
                dev_->power_cut_after(second, static_cast<uint32_t>(second));
                config();
                dev_->power_on();
                config();
                ASSERT_EQ(a.version(), repaired) << "second cut at " << second << " of " << repair;
                ++second_cuts;
            }
        }
        // At least one cut in this part must have led to a repair that wrote or erased something.
        EXPECT_GT(second_cuts, 0u);
        dev_->set_raw(a.main, start_main);
        dev_->set_raw(a.bak, start_bak);
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, AgingCut, testing::Range(0, 8));

// ---- Run across restarts ----

int g_end_arg = -1;
// Records the argument and returns 1234, which aging_process_entry passes back after a completed
// run.
int end_cb(int arg)
{
    g_end_arg = arg;
    return 1234;
}
// LED calls with the board time the LED task had slept by then.  On fast
// sleep the task calls as fast as it is scheduled, so only the first calls
// and the latest are kept (a run on a busy machine would otherwise pile up
// millions).
constexpr std::size_t kKeptBlinks = 64;
std::mutex g_blink_mu;
std::vector<std::pair<int, uint64_t>> g_blinks;
std::pair<int, uint64_t> g_last_blink;
std::size_t g_blink_count = 0;
// The mutex is needed because the LED task calls this while the test thread reads the calls
// through blinks() and blink_count().
void timed_led(int on)
{
    std::lock_guard lock(g_blink_mu);
    g_last_blink = {on, thread_slept_ns()};
    if (g_blinks.size() < kKeptBlinks)
        g_blinks.push_back(g_last_blink);
    ++g_blink_count;
}
// The first calls, then the latest if it is not among them.
std::vector<std::pair<int, uint64_t>> blinks()
{
    std::lock_guard lock(g_blink_mu);
    auto b = g_blinks;
    // The latest call is appended only when more calls happened than were kept, so it is never
    // listed twice.
    if (g_blink_count > g_blinks.size())
        b.push_back(g_last_blink);
    return b;
}
std::size_t blink_count()
{
    std::lock_guard lock(g_blink_mu);
    return g_blink_count;
}
void clear_blinks()
{
    std::lock_guard lock(g_blink_mu);
    g_blinks.clear();
    g_blink_count = 0;
}

TEST_F(Aging, RunTakesTheFirmwareResults)
{
    cfg_.end_callback = end_cb;
    cfg_.led_callback = timed_led;
    clear_blinks();
    config();
    set_up({{1, {0, 4}}, {9, {0, 0, 3}}, {8, {0, 2}}});
    BootFirmware fw(kSramBase, kSramOffset);
    // Record 1's outcome from the firmware, status 0x01 and one failure, as read back below.
    fw.outcomes[1] = {0x01, 1};
    Bytes ddr(0x200, 0);
    // The DDR block starts with its size word, 0x200. All 0x200 bytes end up in the seg area at
    // AGING_DDR_SAVE.
    const uint32_t size = 0x200;
    std::memcpy(ddr.data(), &size, 4);
    fw.ddr_block = ddr;
    fw.ddr_address = static_cast<uint32_t>(kDdrBase + 0x3000);
    // warm_restart returns 3 for this set-up; the results it left in SRAM are taken up by the next
    // config() and process_entry.
    EXPECT_EQ(fw.warm_restart(), 3u);
    config();
    // A run clears the SRAM flag and returns what the end callback returns. With no flag a later
    // call returns its own argument, 7.
    EXPECT_EQ(aging_process_entry(7), 1234);
    EXPECT_EQ(page_word(AGING_SRAM_FLAG), 0u);
    // record(3) holds id 7, the third record set up.
    const aging_seg_record r1 = record(1), r2 = record(2), r7 = record(3);
    EXPECT_EQ(r1.status, 0x01);
    EXPECT_EQ(r1.failure, 1);
    EXPECT_EQ(r1.success, 3);
    EXPECT_EQ(r2.status, 0);
    EXPECT_EQ(r2.success, 3);
    EXPECT_EQ(r7.id, 7);
    EXPECT_EQ(r7.status, 0);
    EXPECT_EQ(raw(kSeg + AGING_DDR_SAVE, 0x200), ddr);
    const auto b = blinks();
    ASSERT_GE(b.size(), 2u);
    // The LED is left off at the end.
    EXPECT_EQ(b.back().first, 0);
    EXPECT_EQ(aging_test_is_finished(), 1);
    // A second start: no flag, nothing runs.
    EXPECT_EQ(aging_process_entry(7), 7);
}

TEST_F(Aging, DdrErrorsStayInsideTheBlock)
{
    config();
    Bytes block(0x400, 0);
    auto put = [&](uint32_t off, uint32_t v) { std::memcpy(block.data() + off, &v, 4); };
    // Block layout as used here: size word, channel bitmap at byte 4, per-channel offsets from
    // word 6. At a channel's offset come its error words, an entry count at word 32 and 28-byte
    // entries from word 34.
    put(0, 0x400);
    put(4, 0x3);                 // channels 0 and 1
    put(6 * 4, 0x80);            // channel 0 at 0x80
    put(7 * 4, 0x3F0);           // channel 1 past the size word
    put(0x80 + 2 * 4, 1);        // error word 2
    put(0x80 + 32 * 4, 5);       // five entries
    for (uint32_t e = 0; e < 5; ++e)
        put(0x80 + 34 * 4 + e * 28, 100 + e);
    Board::instance().physmem().write(kDdrBase + 0x3000, block.data(), block.size());
    Rec r1(1, 0);
    const uint32_t addr = static_cast<uint32_t>(kDdrBase + 0x3000);
    // The block's DDR address goes into byte 44 of record 1, and that record is put in the first
    // SRAM record slot, where the getter looks.
    std::memcpy(reinterpret_cast<uint8_t *>(&r1.r) + 44, &addr, 4);
    std::memcpy(sram_ + kSramOffset + AGING_SRAM_RECORDS, &r1.r, 64);
    uint32_t mask = 0x100;
    aging_ddr_err_entry out[5] = {};
    EXPECT_EQ(aging_ddr_err_get(&mask, 2, out), 0);
    // Error word 2 of channel 0 ORs bit 2 into mask, 0x100 | 0x4 = 0x104. Only two of the five
    // entries are copied, as the call asks, so out[2] stays zero.
    EXPECT_EQ(mask, 0x104u);
    EXPECT_EQ(out[0].word[0], 100u);
    EXPECT_EQ(out[1].word[0], 101u);
    EXPECT_EQ(out[2].word[0], 0u);
    EXPECT_EQ(aging_ddr_err_get(nullptr, 2, out), 1);
}


// Result handlers by record id: counted; a held one waits (on real time,
// bounded) until the LED has been called a few times, so that a run lasts
// some blinks; a cutting one cuts the flash's power once.
std::map<uint16_t, int> g_handled;
MtdDevice *g_cut_dev = nullptr;
int counting_handler(aging_seg_record *rec)
{
    // Counts the call and marks the record done with status 0.
    ++g_handled[rec->id];
    rec->status = 0;
    return 0;
}
int held_handler(aging_seg_record *rec)
{
    // Spins on real time, up to 20 s, until at least 8 LED calls are kept, so a run lasts a few
    // blinks even with fast sleep.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (blinks().size() < 8 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    return counting_handler(rec);
}
int cutting_handler(aging_seg_record *rec)
{
    // Cuts the power at once, on the first call only, so this record cannot be written back.
    if (g_cut_dev != nullptr) {
        g_cut_dev->power_cut_after(0);
        g_cut_dev = nullptr;
    }
    return counting_handler(rec);
}

// Writes records of the ids (status 0xffff unless given) and hands them over.
void hand_over(const std::vector<std::pair<uint16_t, uint16_t>> &records)
{
    // Records go at indexes 1 upward, followed by the header and the SRAM flag that hands them to
    // aging_process_entry.
    uint32_t index = 1;
    for (const auto &[id, status] : records) {
        const Rec r(id, status, 1);
        ASSERT_EQ(aging_seg_write(index++, &r.r), 0);
    }
    ASSERT_EQ(aging_seg_write_header(), 0);
    ASSERT_EQ(aging_set_mem_flag(), 0);
}

TEST_F(Aging, LedBlinksOnBoardTimeWhileARunLasts)
{
    // Fast sleep lets board time run ahead of real time. It, the handler and the blink time are
    // process-wide, so all three are put back at the end.
    set_fast_sleep(true);
    cfg_.led_callback = timed_led;
    config();
    const uint64_t ms = 1000000;
    const struct {
        const char *what;
        uint16_t status;
        uint32_t half_period;  // 0: the default
        int handled;
    } cases[] = {
        {"every record run already", 0x0001, 0, 0},
        {"a record to take", 0xffff, 0, 1},
        {"half period of 200 ms", 0xffff, 200, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.half_period != 0)
            aging_set_led_blink_time(c.half_period);
        // The half period in board time, 500 ms by default.
        const uint64_t period = (c.half_period != 0 ? c.half_period : 500) * ms;
        aging_reg_seg_handler(5, held_handler);
        hand_over({{5, c.status}});
        g_handled.clear();
        clear_blinks();
        (void)aging_process_entry(0);
        EXPECT_EQ(g_handled[5], c.handled);
        EXPECT_EQ(page_word(AGING_SRAM_FLAG), 0u);
        const auto b = blinks();
        ASSERT_GE(b.size(), 2u);
        // A handled record holds the run until 8 calls are kept (held_handler).
        if (c.handled != 0) {
            EXPECT_GE(b.size(), 8u);
        }
        // Off first and last; on and off in turn between, each after a
        // half period of the task's board time.
        EXPECT_EQ(b.front().first, 0);
        EXPECT_EQ(b.back().first, 0);
        for (std::size_t i = 1; i + 1 < b.size(); ++i)
            ASSERT_EQ(b[i].first, int((i - 1) % 2)) << i;
        // The first interval is skipped because the first off call comes before the task's first
        // wait. Checking stops at kKeptBlinks because the appended latest call does not follow on
        // from the kept ones.
        for (std::size_t i = 2; i < std::min(b.size(), kKeptBlinks); ++i)
            ASSERT_EQ(b[i].second - b[i - 1].second, period) << i;
        // The task has ended: no call after the run.
        const std::size_t calls = blink_count();
        // A yield gives a task still running the chance to call again.
        std::this_thread::yield();
        EXPECT_EQ(blink_count(), calls);
    }
    aging_set_led_blink_time(500);
    aging_reg_seg_handler(5, aging_mem_result_handler);
    set_fast_sleep(false);
}

// A record read that fails in the middle of a run (the flash lost power)
// ends the run: the LED stops, the end callback is not called and the SRAM
// flag stays, so the next start takes up the records not yet written back.
TEST_F(Aging, AbortedRunIsTakenUpAtTheNextStart)
{
    set_fast_sleep(true);
    cfg_.led_callback = timed_led;
    cfg_.end_callback = end_cb;
    config();
    aging_reg_seg_handler(5, counting_handler);
    aging_reg_seg_handler(6, cutting_handler);
    aging_reg_seg_handler(9, counting_handler);
    hand_over({{5, 0xffff}, {6, 0xffff}, {9, 0xffff}});
    g_handled.clear();
    clear_blinks();
    g_end_arg = -1;
    g_cut_dev = dev_;
    const int rc = aging_process_entry(7);
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, 1234);
    EXPECT_EQ(g_end_arg, -1) << "no end callback for an aborted run";
    // Record 5 ran, and 6 ran as the cut came; 9 was never reached.
    EXPECT_EQ(g_handled, (std::map<uint16_t, int>{{5, 1}, {6, 1}}));
    const auto b = blinks();
    ASSERT_GE(b.size(), 2u);
    EXPECT_EQ(b.back().first, 0) << "the LED is left off";
    const std::size_t calls = blink_count();
    for (int i = 0; i < 100; ++i)
        std::this_thread::yield();
    EXPECT_EQ(blink_count(), calls) << "the LED task has ended";
    EXPECT_EQ(page_word(AGING_SRAM_FLAG), AGING_SEG_MAGIC);

    // The next start: record 6 was not written back, record 9 not reached.
    dev_->power_on();
    config();
    g_handled.clear();
    EXPECT_EQ(aging_process_entry(7), 1234);
    EXPECT_EQ(g_handled, (std::map<uint16_t, int>{{6, 1}, {9, 1}}));
    EXPECT_EQ(page_word(AGING_SRAM_FLAG), 0u);
    for (uint32_t i = 1; i <= 3; ++i)
        EXPECT_EQ(record(i).status, 0) << i;
    // Puts back aging_mem_result_handler for these ids, since registrations outlive the test.
    for (const uint16_t id : {5, 6, 9})
        aging_reg_seg_handler(id, aging_mem_result_handler);
    set_fast_sleep(false);
}

// Flash tests run on flash 0 and 2 over a partition of their own; the
// burn-in areas move to flash 1.
class AgingFlash : public Aging {
protected:
    void SetUp() override
    {
        Aging::SetUp();
        set_fast_sleep(true);
        MtdConfig c;
        c.name = "target";
        c.size = 4 * kBlock;
        c.erase_size = kBlock;
        c.flags = kMtdSpiFlash;
        c.index = 1;
        c.fresh = true;
        // The target: 4 blocks of SPI flash as /dev/mtd1.
        target_ = &add_mtd(c);
        ASSERT_TRUE(target_->ok());
        ASSERT_EQ(dc_delete_flash(0), DC_OK);
        // Slots 0 and 2 both open the target and slot 1 the burn-in flash. cfg_ then moves every
        // area to slot 1, so the areas keep their offsets on the same device.
        for (const auto &[slot, path] : {std::pair{0u, "/dev/mtd1"}, {1u, "/dev/mtd0"}, {2u, "/dev/mtd1"}}) {
            dc_flash_mtd_cfg fc{1, {path}};
            const dc_dev_cfg dev{dc_flash_mtd_install, &fc};
            ASSERT_EQ(dc_new_flash(slot, &dev), DC_OK);
        }
        cfg_.seg_flash = cfg_.detail_flash = cfg_.bak_seg_flash = cfg_.bak_detail_flash = 1;
        config();
    }
    void TearDown() override
    {
        set_fast_sleep(false);
        Aging::TearDown();
    }
    // Id 3 with the flash mask at data + 36, the word the flash handler checks for the flashes to
    // test.
    Rec flash_record(uint32_t flash_mask, uint16_t times)
    {
        Rec r(3, 0xffff, times);
        std::memcpy(r.r.data + 36, &flash_mask, 4);
        return r;
    }
    uint32_t pd_word() const { return w32(raw(kPd + AGING_PD_TEST, 4).data(), 0); }
    MtdDevice *target_ = nullptr;
};

TEST_F(AgingFlash, FaultFoundInTheFirstPass)
{
    Rec r = flash_record(0x1, 3);
    // Writes to block 1 of the target fail from the first pass on.
    target_->fail_write(1, EIO, 0);
    // The engine's own result: it lists the bad block and returns 0.
    EXPECT_EQ(aging_flash_handler(0, &r.r, nullptr), 0);
    // Of three passes one failed and two count as success. Bit 0x01 marks the fault and bit 0x100
    // is no longer pending; the running word is cleared and the warm marker set.
    EXPECT_EQ(r.r.failure, 1);
    EXPECT_EQ(r.r.success, 2);
    EXPECT_EQ(r.r.status & 0x01, 0x01);
    EXPECT_EQ(r.r.status & 0x100, 0);
    EXPECT_EQ(pd_word(), AGING_PD_CLEAR);
    EXPECT_EQ(w32(sram_ + kSramOffset, AGING_SRAM_WARM), AGING_WARM_MAGIC);
    const Bytes detail = raw(kDetail, 8);
    // The single detail element has length 96 and tag 0x30C (class 3, tag 12).
    EXPECT_EQ(detail[0], 96);
    EXPECT_EQ(detail[2], 0x0C);
    EXPECT_EQ(detail[3], 0x03);
    EXPECT_EQ(raw(kDetail + 100, 4), Bytes(4, 0xFF)) << "one detail only";
    ASSERT_EQ(aging_seg_write(1, &r.r), 0);
    uint32_t pass = 9;
    g_calls.clear();
    EXPECT_EQ(aging_seg_child_test_result_get(&pass, 12, remember), 0);
    EXPECT_EQ(pass, 0u);
    EXPECT_EQ(g_calls.size(), 1u) << "one detail in memory, not loaded again from flash";
    // A second run on the finished record returns 1.
    EXPECT_EQ(aging_flash_handler(0, &r.r, nullptr), 1) << "already done";
}

TEST_F(AgingFlash, PassingRunsAndFailuresOfOtherFlashes)
{
    Rec ok = flash_record(0x1, 2);
    EXPECT_EQ(aging_flash_handler(0, &ok.r, nullptr), 0);
    // A passing run leaves bits 0x1 and 0x100 clear, with every pass counted as a success.
    EXPECT_EQ(ok.r.status & 0x101, 0);
    EXPECT_EQ(ok.r.success, 2);
    EXPECT_EQ(ok.r.failure, 0);

    Rec two = flash_record(0x4, 3);
    target_->fail_write(1, EIO, 0);
    // A failure on flash 2 leaves its pending bit 0x400 set and writes no detail.
    EXPECT_EQ(aging_flash_handler(2, &two.r, nullptr), 0);
    EXPECT_EQ(two.r.status & 0x400, 0x400) << "still pending";
    EXPECT_EQ(raw(kDetail, 4), Bytes(4, 0xFF)) << "no detail for flash 2";
    EXPECT_EQ(pd_word(), AGING_PD_CLEAR) << "the next cold start finds no power loss";

    Rec none = flash_record(0x1, 1);
    EXPECT_EQ(aging_flash_handler(1, &none.r, nullptr), 1) << "not configured";
    EXPECT_EQ(aging_flash_handler(0, nullptr, nullptr), 1);
}

TEST_F(AgingFlash, NandFailuresLeaveNoRunningWord)
{
    Rec r(4, 0xffff, 2);
    const char *names[] = {"no-such-partition"};
    // Index 0 is refused. An unknown partition fails, sets status to 1, and still clears the
    // running word.
    EXPECT_EQ(aging_nand_handler(0, names, &r.r), 1);
    EXPECT_NE(aging_nand_handler(1, names, &r.r), 0);
    EXPECT_EQ(r.r.status, 1);
    EXPECT_EQ(pd_word(), AGING_PD_CLEAR);
}

// Details as the result getters hand them over: tag and value bytes.
std::vector<std::pair<uint32_t, Bytes>> g_details;
void keep_detail(uint32_t cls, uint32_t tag, const void *data, uint32_t)
{
    const auto *p = static_cast<const uint8_t *>(data);
    // Class 3 details are copied as 96 bytes and all others as 32.
    g_details.push_back({cls << 8 | tag, Bytes(p, p + (cls == 3 ? 96 : 32))});
}

// Two chips of 50 blocks, where more than one bad block (2 %) fails a chip:
// chip 0 holds one bad block from the start and a block that wears out in
// the second pass; chip 1 one bad block and one that wears out in the fourth.
TEST_F(AgingFlash, NandChipsCrossingTwoPercentInPassTwo)
{
    MtdConfig c;
    c.name = "nand";
    c.type = kMtdNandFlash;
    // 100 blocks of 4 KiB, with dc_nand_test_config_chip_info giving 50 per chip, so block 7 is in
    // chip 0 and block 60 in chip 1.
    c.size = 100 * 0x1000;
    c.erase_size = 0x1000;
    c.write_size = 0x1000;
    c.oob_size = 64;
    c.index = 2;
    c.fresh = true;
    MtdDevice &nand = add_mtd(c);
    ASSERT_TRUE(nand.ok());
    ASSERT_EQ(dc_nand_test_config_chip_info(2, 50 * 0x1000), DC_OK);
    nand.set_bad(7);
    nand.set_bad(60);
    // A pass erases a good block three times.
    nand.fail_erase(30, EIO, 0, 3);
    nand.fail_erase(80, EIO, 0, 9);
    const char *names[] = {"/dev/mtd2"};
    Rec r(4, 0xffff, 4);
    EXPECT_EQ(aging_nand_handler(1, names, &r.r), 0);
    EXPECT_EQ(r.r.failure, 3);
    EXPECT_EQ(r.r.success, 1);
    EXPECT_EQ(r.r.status, 0xF0F0);
    EXPECT_EQ(get16(&r.r, 44), 0x3) << "the chips of every failed pass";
    EXPECT_EQ(r.r.mask, 4) << "bad blocks of the last pass";
    EXPECT_EQ(pd_word(), AGING_PD_CLEAR);

    ASSERT_EQ(aging_seg_write(1, &r.r), 0);
    uint32_t pass = 9;
    g_details.clear();
    EXPECT_EQ(aging_seg_child_test_result_get(&pass, 14, keep_detail), 0);
    EXPECT_EQ(pass, 0u);
    // Newest first: passes 3, 2 and 1 with their chip bitmaps.
    ASSERT_EQ(g_details.size(), 3u);
    // Each 32-byte detail holds the pass in word 0, the bad count at byte 16 and the chip bitmap
    // at byte 28.
    const uint32_t want_pass[] = {3, 2, 1}, want_chips[] = {3, 1, 1}, want_bad[] = {4, 3, 3};
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(g_details[k].first, 0x40Eu);
        EXPECT_EQ(w32(g_details[k].second.data(), 0), want_pass[k]);
        EXPECT_EQ(w32(g_details[k].second.data(), 4 + 3 * 4), want_bad[k]);
        EXPECT_EQ(w32(g_details[k].second.data(), 4 + 6 * 4), want_chips[k]);
    }
}

// One burn-in across the board's restarts, each start a process of its own:
// set-up, a warm restart into the boot firmware's memory tests, their
// results taken, a flash test cut by a power loss, the cut found at the next
// cold start and the test run again, and the results read by a later start.
TEST_F(AgingFlash, BurnInAcrossRestarts)
{
    using varda::test::in_child;
    BootFirmware fw(kSramBase, kSramOffset);
    // Each in_child runs as a process of its own, as each start would. The three items set up
    // records 1, 5 and 3.
    in_child([&] {
        config();
        set_up({{1, {0, 2}}, {6, {0, 3}}, {12, {0, 2, 0}}});
        EXPECT_EQ(aging_test_is_finished(), 0);
    });
    fw.outcomes[1] = {0x01, 1};
    EXPECT_EQ(fw.warm_restart(), 2u) << "records 1 and 5";

    // Second start: the memory results go into the seg records, then the
    // flash test of flash 0 runs until the power goes.
    const pid_t cut = fork();
    ASSERT_GE(cut, 0);
    if (cut == 0) {
        config();
        (void)aging_process_entry(0);
        aging_seg_record r;
        uint32_t index = 0;
        // Exit code 2 means the memory results were not taken, or no record of id 3 exists to test
        // with.
        if (aging_seg_find(&r, 3, &index) != 0 || aging_item_is_finished(1) != 1 || aging_item_is_finished(5) != 1)
            _exit(2);
        // The cut falls halfway into the target's second block. The child then ends with
        // kMtdCutExitStatus instead of reaching _exit(3), and the running word stays set.
        target_->power_cut_after(kBlock + kBlock / 2, 3, true);
        (void)aging_flash_handler(0, &r, nullptr);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(cut, &status, 0), cut);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), kMtdCutExitStatus);
    EXPECT_EQ(pd_word(), AGING_PD_RUNNING);
    target_->power_on();
    // The firmware model's cold restart, after which the running word reads as a power loss.
    fw.cold_restart();

    // Third start, cold: the cut is found and cleared, and the flash test
    // runs again, this time to a bad block.
    in_child([&] {
        config();
        EXPECT_EQ(aging_is_power_down(), 1);
        EXPECT_EQ(aging_power_down_flag_clear(), 0);
        EXPECT_EQ(aging_process_entry(5), 5) << "nothing handed over";
        EXPECT_EQ(aging_test_is_finished(), 0);
        aging_seg_record r;
        uint32_t index = 0;
        ASSERT_EQ(aging_seg_find(&r, 3, &index), 0);
        EXPECT_EQ(r.status & 0x100, 0x100) << "still pending";
        // Block 2 now fails, so this run ends with the bad block the later start finds in the
        // detail.
        target_->fail_write(2, EIO, 0);
        EXPECT_EQ(aging_flash_handler(0, &r, nullptr), 0);
        ASSERT_EQ(aging_seg_write(index, &r), 0);
        EXPECT_EQ(aging_test_is_finished(), 1);
    });
    EXPECT_EQ(pd_word(), AGING_PD_CLEAR);

    // A later start reads the results and the flash test's detail.
    in_child([&] {
        config();
        EXPECT_EQ(aging_is_power_down(), 0);
        const struct {
            uint32_t id;
            uint32_t pass;
        } records[] = {{1, 0}, {5, 1}, {3, 0}};
        for (const auto &c : records) {
            uint32_t pass = 9;
            g_details.clear();
            EXPECT_EQ(aging_seg_test_result_get(&pass, c.id, keep_detail), 0) << c.id;
            EXPECT_EQ(pass, c.pass) << c.id;
            EXPECT_EQ(g_details.size(), c.id == 3 ? 1u : 0u) << c.id;
        }
        uint32_t pass = 9;
        g_details.clear();
        EXPECT_EQ(aging_seg_child_test_result_get(&pass, 12, keep_detail), 0);
        EXPECT_EQ(pass, 0u);
        ASSERT_EQ(g_details.size(), 1u);
        const Bytes &d = g_details[0].second;
        EXPECT_EQ(g_details[0].first, 0x30Cu);
        EXPECT_EQ(w32(d.data(), 0), 0u) << "flash index";
        EXPECT_EQ(w32(d.data(), 4), 0u) << "the first pass";
        // The detail holds flash index 0, pass 0, bad block 2 at byte 16, and a failure count of
        // at least 1 at byte 80.
        EXPECT_EQ(get16(d.data(), 8 + 8), 2) << "the bad block";
        EXPECT_GE(get16(d.data(), 8 + 72), 1) << "failure count";
    });
}

}  // namespace
