// The parts of the flash test that keep the chip's contents and check the
// chip as a whole: the whole-chip CRC, the address-bus test, and the group
// and segment runners that save each group, test it and write it back.
#include "flashtest_internal.h"

#include <varda/checksum.h>
#include <varda/flash.h>
#include <varda/task.h>

#include <cstdio>
#include <cstdlib>

namespace varda::flashtest {
namespace {

// The codes kStepBackup and kStepWriteBack go into h.step_id for a whole stage. The others are
// passed to record_failure to mark which read or write of a block failed.
constexpr uint32_t kStepBackup = 0x100;
constexpr uint32_t kBackupReadAgain = 0x11;
constexpr uint32_t kBackupDiffers = 0x12;
constexpr uint32_t kStepWriteBack = 0xE00;
constexpr uint32_t kVerifyRead = 0xE01;
constexpr uint32_t kWriteBackFailed = 0xE02;
// kGroupUnstable is returned when a block reads back differently during backup. kBusReadBack is
// returned when the bus test's flipped byte does not read back.
constexpr dc_errcode kGroupUnstable = 18;
constexpr dc_errcode kBusReadBack = 129;
// This span goes to the backup and restore hooks around each one-byte write of the bus test. It
// starts at the pass's base address.
constexpr uint32_t kBusBackupLen = 0x20000;

struct Buffer {
    uint8_t *p;
    // calloc zero-fills the memory, and p stays null when allocation fails, so callers must check
    // it. Copying is deleted so that the single free in the destructor runs once.
    explicit Buffer(uint32_t n) : p(static_cast<uint8_t *>(std::calloc(1, n))) {}
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { std::free(p); }
};

// Returns the start of the i-th block-sized slot in the group buffer. The index is a position
// within the group, not a block number. The size_t cast keeps i * block_size from wrapping at 32
// bits.
uint8_t *slot(const Handle &h, uint32_t i) { return h.group_buf + static_cast<std::size_t>(i) * h.block_size; }

// ---- address bus --------------------------------------------------------------

struct Lines {
    // An inclusive range of address-line numbers, where line i means the address with only bit i
    // set.
    uint32_t start, end;
};

struct Pass {
    dc_errcode rc;  // ends the test when non-zero
    // The bitmap holds the lines whose byte followed the write at the base address.
    uint32_t bitmap;
};

dc_errcode read_byte(const Handle &h, uint64_t addr, uint8_t &v)
{
    return dc_flash_read(h.flash_index, static_cast<uint32_t>(addr), 1, &v);
}

// One pass at base address `base`, whose own line `own` (-1 for base 0) is
// not compared.
Pass bus_pass(Handle &h, const Lines &lines, uint64_t base, int own)
{
    // The base byte is the reference, and every other line's byte is compared with it before
    // anything is written.
    uint8_t v = 0;
    if (const dc_errcode rc = read_byte(h, base, v); rc != DC_OK)
        return {rc, 0};
    uint32_t bitmap = 0;
    for (uint32_t i = lines.start; i <= lines.end; ++i) {
        if (static_cast<int>(i) == own)
            continue;
        // A line of 32 or above cannot fit in a 32-bit bitmap, so it is reported and passed over.
        if (i >= 32) {
            std::printf("left shift overflow\n");
            continue;
        }
        uint8_t other = 0;
        if (const dc_errcode rc = read_byte(h, uint64_t{1} << i, other); rc != DC_OK)
            return {rc, 0};
        // A match alone may be chance; the flip below decides whether both addresses reach the
        // same cell.
        if (other == v)
            bitmap |= 1u << i;
    }
    // When no line matches, nothing is written and the flash is left untouched.
    if (bitmap == 0)
        return {DC_OK, 0};

    const auto at = static_cast<uint32_t>(base);
    // When set, the hook saves the span before the base byte changes. restore is called once the
    // original byte is back.
    if (h.backup != nullptr) {
        if (const int rc = h.backup(h.flash_index, at, kBusBackupLen); rc != 0)
            return {static_cast<dc_errcode>(rc), 0};
    }
    // The complement changes every bit. For example, v 0x5A gives 0xA5, so an aliased line must
    // now read 0xA5, while an independent line still reads 0x5A.
    const auto flipped = static_cast<uint8_t>(~v);
    uint8_t back = 0;
    const dc_errcode wrc = dc_flash_write(h.flash_index, at, 1, &flipped);
    const dc_errcode rrc = read_byte(h, base, back);
    if ((wrc | rrc) != DC_OK)
        return {wrc | rrc, 0};
    // If the base cannot hold the flipped value, the comparison below would show nothing, so the
    // pass stops.
    if (back != flipped) {
        std::printf("flash bus test: addr 0x%x write 0x%2x but read 0x%2x\n", at, flipped, back);
        return {kBusReadBack, 0};
    }
    // This loop clears each candidate that fails to read or does not show the flipped byte. The
    // lines left address the same cell as the base.
    for (uint32_t i = lines.start; i <= lines.end && i < 32; ++i) {
        if ((bitmap & (1u << i)) == 0)
            continue;
        uint8_t other = 0;
        if (read_byte(h, uint64_t{1} << i, other) != DC_OK || other != flipped)
            bitmap &= ~(1u << i);
    }
    // The original byte goes back before restore; if this write fails, the complement stays in
    // place.
    if (const dc_errcode rc = dc_flash_write(h.flash_index, at, 1, &v); rc != DC_OK) {
        std::printf("flash bus test: write backup data fail,rc = 0x%x\n", rc);
        return {rc, 0};
    }
    if (h.restore != nullptr)
        h.restore(h.flash_index, at, kBusBackupLen);
    if (bitmap != 0) {
        // The base-0 pass lists the lines that alias address 0. Other passes add their own bit to
        // the printed mask so both sides of each alias appear.
        if (own < 0)
            std::printf("flash bus test: addr bitmap 0x%08x has same value with addr0\n", bitmap);
        else
            std::printf("flash bus test: addr bitmap 0x%08x has same value\n", bitmap | (1u << own));
    }
    return {DC_OK, bitmap};
}

}  // namespace

// Each block is read twice, and the running CRC-32 is chained over the second copy. With
// block_count 0 the result is 0.
dc_errcode chip_crc(Handle &h, uint32_t &crc)
{
    const uint32_t bs = h.block_size;
    Buffer buf(bs);
    if (buf.p == nullptr)
        return DC_FLASH_TEST_NO_MEM;
    uint32_t running = 0;
    for (uint32_t b = 0; b < h.block_count; ++b) {
        const uint32_t at = b * bs;
        if (const dc_errcode rc = dc_flash_read(h.flash_index, at, bs, buf.p); rc != DC_OK)
            return rc;
        const uint32_t c0 = dc_crc32(0, buf.p, bs);
        if (const dc_errcode rc = dc_flash_read(h.flash_index, at, bs, buf.p); rc != DC_OK)
            return rc;
        const uint32_t c1 = dc_crc32(0, buf.p, bs);
        // Two reads that differ mark an unstable block. Policy 1 erases the block and rewrites the
        // second read, and any other policy ends with DC_FLASH_TEST_UNSTABLE.
        if (c0 != c1) {
            std::printf("crc failed, block(0x%x), crc0(0x%x), crc1(0x%x)\n", b, c0, c1);
            if (h.crc_err_policy != 1)
                return DC_FLASH_TEST_UNSTABLE;
            if (const dc_errcode rc = dc_flash_erase_block(h.flash_index, b); rc != DC_OK)
                return rc;
            if (const dc_errcode rc = dc_flash_write(h.flash_index, at, bs, buf.p); rc != DC_OK)
                return rc;
        }
        // The chain uses the second read, which is the same data rewritten under policy 1.
        running = dc_crc32(running, buf.p, bs);
    }
    crc = running;
    return DC_OK;
}

// Splits the segment into groups of at most blocks_per_group blocks and stops at the first group
// that fails.
dc_errcode run_segment(Handle &h, const dc_flash_test_seg &seg)
{
    std::printf("test segment : [0x%x -- 0x%x)\n", seg.start, seg.start + seg.length);
    // Only whole blocks are tested, so a trailing partial block is left out. A segment shorter
    // than one block returns success after the message.
    const uint32_t blocks = seg.length / h.block_size;
    if (blocks == 0) {
        std::printf("segment length error\n");
        return DC_OK;
    }
    const uint32_t per = h.blocks_per_group;
    Group g{seg.start / h.block_size, 0, h.alg_mask, h.alg_param};
    // done advances by the count just run. For example, 10 blocks at 4 per group run as groups of
    // 4, 4 and 2, starting at blocks s, s+4 and s+8.
    for (uint32_t done = 0; done < blocks; done += g.count) {
        g.first_block = seg.start / h.block_size + done;
        g.count = blocks - done < per ? blocks - done : per;
        if (const dc_errcode rc = run_group(h, g); rc != DC_OK) {
            std::printf("fail\n");
            return rc;
        }
    }
    std::printf("done\n");
    return DC_OK;
}

// Saves the group's blocks in memory with their CRCs, runs the phases, then writes the blocks back
// and checks them. The return reflects only the save and the write-back; phase failures stay in
// the failure list.
dc_errcode run_group(Handle &h, const Group &g)
{
    const uint32_t bs = h.block_size;
    const uint32_t f = g.first_block;
    const uint32_t n = g.count;
    std::printf("group[%4u, %4u] alg:0x%x: \n", f, f + n - 1, g.mask);
    std::fflush(stdout);

    uint32_t skipped = 0;
    // Skipped blocks are counted before any work, so a fully skipped group touches no flash. The
    // total is added to a 16-bit counter.
    for (uint32_t i = 0; i < n; ++i)
        skipped += is_skipped(h, f + i) ? 1 : 0;
    h.result->skipped_blocks = static_cast<uint16_t>(h.result->skipped_blocks + skipped);
    if (skipped == n) {
        std::printf("all block skipped\n");
        return DC_OK;
    }

    h.step_id = kStepBackup;
    std::printf("calculate crc begin\n");
    std::fflush(stdout);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t block = f + i;
        if (is_skipped(h, block))
            continue;
        ++h.result->tested_blocks;
        // Each saved block lives in slot i, with its CRC in block_crc[i], both indexed by position
        // in the group.
        if (const dc_errcode rc = dc_flash_read(h.flash_index, block * bs, bs, slot(h, i)); rc != DC_OK) {
            record_failure(h, block, kStepBackup);
            std::printf("read block:%u  for backup datafail, rc=0x%x\n", block, rc);
            std::printf("backup and calc crc failed\n");
            return rc;
        }
        h.block_crc[i] = dc_crc32(0, slot(h, i), bs);
        // The second read overwrites the slot. A block whose two reads disagree is no good as a
        // backup, so the group ends before any test writes.
        if (const dc_errcode rc = dc_flash_read(h.flash_index, block * bs, bs, slot(h, i)); rc != DC_OK) {
            record_failure(h, block, kBackupReadAgain);
            std::printf("step1: read block:%u  again datafail, rc=0x%x\n", block, rc);
            std::printf("backup and calc crc failed\n");
            return rc;
        }
        if (dc_crc32(0, slot(h, i), bs) != h.block_crc[i]) {
            std::printf("step1: read block:%u again is not same\n", block);
            record_failure(h, block, kBackupDiffers);
            std::printf("backup and calc crc failed\n");
            return kGroupUnstable;
        }
    }
    std::printf("calculate crc end\n");
    std::fflush(stdout);

    // The outside copy covers the whole group, skipped blocks included. restore runs only after
    // the write-back has been verified.
    if (h.backup != nullptr) {
        std::printf("backup data to other nvram begin\n");
        if (const int rc = h.backup(h.flash_index, f * bs, n * bs); rc != 0) {
            std::printf("backup and calc crc failed\n");
            return static_cast<dc_errcode>(rc);
        }
        std::printf("backup data to other nvram end\n");
    }

    // Phases run in order from 0 to kPhaseCount-1. The first failing phase ends the loop, but
    // control still falls through to the write-back.
    for (std::size_t phase = 0; phase < kPhaseCount; ++phase) {
        if (run_phase(h, g, phase) != DC_OK) {
            // The failure list holds what failed; the data goes back first.
            std::printf("dc flash test failed\n");
            break;
        }
    }

    h.step_id = kStepWriteBack;
    dc_errcode result = DC_OK;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t block = f + i;
        if (is_skipped(h, block)) {
            // A skipped block's slot holds no saved data, so it is not written; the loop waits a
            // second in its place.
            dc_task_sleep_second(1);
            continue;
        }
        // A failed write is listed and the loop goes on, so the remaining blocks still get their
        // data back.
        result = dc_flash_write(h.flash_index, block * bs, bs, slot(h, i));
        if (result != DC_OK) {
            record_failure(h, block, kWriteBackFailed);
            std::printf("step14: write backup data for block:%u fail, ret=0x%x\n", block, result);
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t block = f + i;
        if (is_skipped(h, block))
            continue;
        // Each written block is read back and its CRC compared with the one taken before the test.
        // A read failure returns at once, without calling restore.
        if (const dc_errcode rc = dc_flash_read(h.flash_index, block * bs, bs, slot(h, i)); rc != DC_OK) {
            record_failure(h, block, kVerifyRead);
            std::printf("step15: read block:%u for caculate crc fail, rc=0x%x\n", block, rc);
            std::printf("dc flash test recover data failed\n");
            return rc;
        }
        const uint32_t now = dc_crc32(0, slot(h, i), bs);
        // A different CRC means the block's contents changed across the test. The block is listed
        // and the group returns DC_FLASH_TEST_CHANGED.
        if (now != h.block_crc[i]) {
            record_failure(h, block, kWriteBackFailed);
            result = DC_FLASH_TEST_CHANGED;
            std::printf("step15:compare crc for block:%u fail, before:0x%x != after:0x%x\n", block, h.block_crc[i],
                        now);
        }
    }
    if (h.restore != nullptr)
        h.restore(h.flash_index, f * bs, n * bs);
    if (result == DC_OK) {
        std::printf(" ok\n");
        return DC_OK;
    }
    std::printf("dc flash test recover data failed\n");
    return result;
}

}  // namespace varda::flashtest

// Derives the line range from the chip and block sizes, then runs a pass at address 0 and one at
// each line's address.
extern "C" dc_errcode dc_flash_test_addr_bus(dc_flash_test_handle *h, uint32_t out[2])
{
    using namespace varda::flashtest;
    if (h == nullptr) {
        std::printf("handle test error\n");
        return DC_FLASH_TEST_BAD_PARAM;
    }
    if (const dc_errcode rc = dc_flash_get_size(h->flash_index, &h->chip_size); rc != DC_OK)
        return rc;
    if (const dc_errcode rc = dc_flash_get_block_size(h->flash_index, &h->block_size); rc != DC_OK)
        return rc;
    // The start line is block_size >> 17, so a 64 KiB block gives 0. For chips up to 128 KiB, the
    // top line stays 16.
    Lines lines{h->block_size >> 17, 16};
    if (h->chip_size > 0x20000) {
        lines.end = 17;
        // end stops at the highest line below the chip size. For a 1 MiB chip (2^20) it stops at
        // 19, because 1 << 20 is not less than the size.
        while ((uint64_t{1} << (lines.end + 1)) < h->chip_size)
            ++lines.end;
    }
    std::printf("flash test addr line: %u ~ %u\n", lines.start, lines.end);
    const Pass zero = bus_pass(*h, lines, 0, -1);
    if (zero.rc != DC_OK)
        return zero.rc;
    // The per-line passes only print their bitmaps, but any read or write error they hit ends the
    // test.
    for (uint32_t line = lines.start; line <= lines.end && line < 32; ++line) {
        const Pass p = bus_pass(*h, lines, uint64_t{1} << line, static_cast<int>(line));
        if (p.rc != DC_OK)
            return p.rc;
    }
    // out[0] gets the address-0 bitmap, and out[1] is always 0.
    if (out != nullptr) {
        out[0] = zero.bitmap;
        out[1] = 0;
    }
    // Only lines aliasing address 0 make the result DC_FLASH_TEST_ADDR_BUS.
    return zero.bitmap != 0 ? DC_FLASH_TEST_ADDR_BUS : DC_OK;
}
