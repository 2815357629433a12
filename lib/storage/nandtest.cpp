// NAND test: every good block of the listed NAND devices is saved, erased,
// written and erased with 0x55 and 0xAA and written back.  A failing block
// is marked bad and its data moved to the next empty good block; chips with
// more than 2 % bad blocks are flagged.
#include <varda/flash_test.h>
#include <varda/log.h>
#include <varda/nand.h>
#include <varda/nand_test.h>

#include <brakset.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// The record layout is fixed: dc_nand_test_get_dfx_info copies these records out byte for byte.
// The result is seven 32-bit counters.
static_assert(sizeof(dc_nand_test_dfx_record) == 12);
static_assert(sizeof(dc_nand_test_result) == 28);

namespace {

constexpr uint32_t kClass = 0x27;
constexpr dc_log_id kLogError = DC_ERRCODE(kClass, 0, DC_LOG_ERROR);
constexpr dc_log_id kLogInfo = DC_ERRCODE(kClass, 0, DC_LOG_INFO);
// Device slot that dc_nand_test_show_bad_block creates for its scan and deletes again.
constexpr uint32_t kShowSlot = 16;

// Event lines.
enum Line : uint16_t {
    // Each value tags the step an event came from; it is stored in the record's line field and
    // printed as line[...] by dc_nand_test_show_dfx.
    kFoundBad = 325,
    kReadFailed = 190,
    kErase1 = 203,
    kWrite55 = 213,
    kErase2 = 223,
    kWriteAA = 233,
    kErase3 = 243,
    kWriteBack = 254,
    kCandRead = 140,
    kCandErase = 154,
    kCandWrite = 159,
    kMoved = 162,
};

// One chip's range of run-wide block numbers (first, count) and the bad blocks found in that
// range.
struct Chip {
    uint32_t first;
    uint32_t count;
    uint32_t bad;
};

// Process-wide, as the product keeps them: one run at a time.
std::array<dc_nand_test_dfx_record, DC_NAND_TEST_DFX_MAX> g_dfx{};
// Events are appended by add_event up to DC_NAND_TEST_DFX_MAX.
uint32_t g_dfx_count = 0;
uint64_t g_chip_size = 0;
// Set by dc_nand_test_config_chip_info; build_chip_table sets it to 1 when it was never
// configured.
uint32_t g_chip_count = 0;
std::array<Chip, DC_NAND_TEST_MAX_CHIPS> g_chips{};
// Number of valid entries in g_chips for the current run.
uint32_t g_chip_entries = 0;
// Value 1 makes DeviceRun::empty ignore the first page of a block.
uint32_t g_fs_type = 0;

void add_event(uint32_t kind, uint32_t nand, uint16_t line, uint32_t block, uint32_t target)
{
    // Once the array is full, later events are dropped without notice.
    if (g_dfx_count >= DC_NAND_TEST_DFX_MAX)
        return;
    // The device and block numbers are narrowed to 16 bits, so block numbers of 65536 and above
    // wrap.
    g_dfx[g_dfx_count++] = {kind, static_cast<uint16_t>(nand), line, static_cast<uint16_t>(block),
                            static_cast<uint16_t>(target)};
}

void chip_bad(uint32_t block)
{
    for (uint32_t k = 0; k < g_chip_entries; ++k) {
        // The test is written as a subtraction so that first + count cannot overflow; a block in
        // no range is not counted.
        if (block >= g_chips[k].first && block - g_chips[k].first < g_chips[k].count) {
            ++g_chips[k].bad;
            return;
        }
    }
}

bool all_ff(const uint8_t *p, uint32_t n)
{
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0xFF; });
}

int64_t seconds_now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic whole seconds, so the run time does not jump with clock changes.
    return ts.tv_sec;
}

void build_chip_table(uint32_t count, const uint32_t nand[])
{
    // Blocks and bytes are summed over all listed devices to compare them with the configured
    // chips.
    uint64_t blocks = 0, bytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = 0, size = 0;
        dc_errcode rc = dc_nand_get_block_num(nand[i], &n);
        if (rc == DC_OK)
            rc = dc_nand_get_block_size(nand[i], &size);
        if (rc != DC_OK) {
            dc_log_msg(kLogError, "nand driver fail, rc = 0x%x\n", rc);
            // On a driver error the table stays as the previous run left it.
            return;
        }
        blocks += n;
        bytes += uint64_t{n} * size;
    }
    const auto all = static_cast<uint32_t>(blocks);
    // If the configured chips add up to exactly the devices' size, the blocks are split evenly.
    // Example: 2 chips and 4096 blocks give 0..2047 and 2048..4095; blocks beyond per * count
    // belong to no chip.
    if (g_chip_count != 0 && bytes == g_chip_size * g_chip_count) {
        const uint32_t per = all / g_chip_count;
        for (uint32_t k = 0; k < g_chip_count; ++k)
            g_chips[k] = {k * per, per, 0};
        g_chip_entries = g_chip_count;
        return;
    }
    // On a mismatch all blocks form a single chip. An unconfigured count becomes 1 and stays 1,
    // which also limits `chips` in dc_nand_get_badblock_mtd.
    if (g_chip_count != 0)
        dc_log_msg(kLogInfo, "all nand parts size 0x%llx != all chips size 0x%llx\n",
                   static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(g_chip_size * g_chip_count));
    else
        g_chip_count = 1;
    g_chips[0] = {0, all, 0};
    g_chip_entries = 1;
}

// One device's pass.  `base` numbers its blocks across the run.
struct DeviceRun {
    uint32_t nand;
    // The device's block 0 in the run-wide numbering that the chip table uses.
    uint32_t base;
    uint32_t blocks;
    uint32_t block_size;
    uint32_t page_size;
    // `saved` holds the block's original content for write-back or relocation; `work` is scratch
    // space for patterns and candidate reads.
    uint8_t *saved;
    uint8_t *work;
    // The cursor only moves forward within a device. A block that received data fails the empty
    // check later and is passed over.
    uint32_t cursor;  // where the next relocation looks first
    dc_nand_test_result counts;

    bool is_bad(uint32_t b) const
    {
        uint32_t bad = 0;
        // A block whose status cannot be read is left alone as if bad.
        return dc_nand_get_block_status(nand, b, &bad) != DC_OK || bad != 0;
    }

    bool empty(const uint8_t *p) const
    {
        // With fs_type 1 the first page is ignored, capped at the block size. Example: page 2048
        // and block 131072 check bytes 2048..131071; a page size of 0 checks the whole block.
        const uint32_t from = g_fs_type == 1 ? std::min(page_size, block_size) : 0;
        return all_ff(p + from, block_size - from);
    }

    void relocate(uint32_t b)
    {
        // Looks for the first good, readable, all-0xFF block at or after the cursor that takes the
        // saved data.
        for (; cursor < blocks; ++cursor) {
            const uint32_t c = cursor;
            if (is_bad(c))
                continue;
            if (dc_nand_read_block(nand, c, work) != DC_OK) {
                add_event(DC_NAND_TEST_DFX_READ, nand, kCandRead, b, c);
                // Blocks after b are counted later when the main loop tests them, so only blocks
                // before b are counted here.
                if (c < b)
                    ++counts.ecc_fail_blocks;
                continue;
            }
            // A block that already holds data is never used as a target.
            if (!empty(work))
                continue;
            // The line records which candidate step failed: the erase, or the write after a
            // successful erase.
            uint16_t line = kCandErase;
            if (dc_nand_erase_block(nand, c) == DC_OK) {
                line = kCandWrite;
                if (dc_nand_write_block(nand, c, saved) == DC_OK) {
                    add_event(DC_NAND_TEST_DFX_MOVED, nand, kMoved, b, c);
                    std::printf("->%u", c);
                    return;
                }
            }
            add_event(DC_NAND_TEST_DFX_BAD, nand, line, b, c);
            dc_nand_mark_block_bad(nand, c);
            ++counts.new_bad_blocks;
            // Blocks after b are counted as bad later by the main loop's status check, so only
            // earlier blocks add to bad_blocks here.
            if (c < b)
                ++counts.bad_blocks;
        }
        // No empty good block left: the block's data is lost.
    }

    void fail(uint32_t b, uint16_t line, bool move)
    {
        // Target 0 in this event means no relocation target.
        add_event(DC_NAND_TEST_DFX_BAD, nand, line, b, 0);
        dc_nand_mark_block_bad(nand, b);
        if (move)
            relocate(b);
        // This closes the "[block" entry opened by test_block.
        dc_log_msg(kLogInfo, " FAIL]\n");
        ++counts.bad_blocks;
        ++counts.new_bad_blocks;
        // The chip table uses the run-wide number, hence base + b.
        chip_bad(base + b);
    }

    void test_block(uint32_t b)
    {
        dc_log_msg(kLogInfo, "[%04d", static_cast<int>(b));
        std::fflush(stdout);
        ++counts.tested_blocks;
        // A block that cannot be read is left untouched and not marked bad; its content could not
        // be saved.
        if (dc_nand_read_block(nand, b, saved) != DC_OK) {
            add_event(DC_NAND_TEST_DFX_READ, nand, kReadFailed, b, 0);
            ++counts.ecc_fail_blocks;
            dc_log_msg(kLogInfo, " ECC FAIL]\n");
            return;
        }
        // A blank block has nothing to keep, so it is neither relocated nor written back.
        const bool blank = all_ff(saved, block_size);
        struct Step {
            uint16_t line;
            int fill;  // -1: erase
        };
        // Erase, all 0x55, erase, all 0xAA, erase; the first failing step names the event line.
        static constexpr Step steps[] = {
            {kErase1, -1}, {kWrite55, 0x55}, {kErase2, -1}, {kWriteAA, 0xAA}, {kErase3, -1},
        };
        for (const Step &s : steps) {
            dc_errcode rc;
            if (s.fill < 0) {
                rc = dc_nand_erase_block(nand, b);
            } else {
                std::memset(work, s.fill, block_size);
                rc = dc_nand_write_block(nand, b, work);
            }
            if (rc != DC_OK) {
                // Data is moved only if the block held any.
                fail(b, s.line, !blank);
                return;
            }
            dc_log_msg(kLogInfo, ".");
        }
        // Written back only after the final erase, so the block ends with its original content.
        if (!blank && dc_nand_write_block(nand, b, saved) != DC_OK) {
            fail(b, kWriteBack, true);
            return;
        }
        dc_log_msg(kLogInfo, "OK]\n");
    }
};

// Runs one device; false with `rc` when the run must end.
bool run_device(uint32_t nand, uint32_t base, dc_nand_test_result &total, dc_errcode &rc)
{
    // The counters start at zero; `cursor` 0 makes relocation search from the device's first
    // block.
    DeviceRun d{nand, base, 0, 0, 0, nullptr, nullptr, 0, {}};
    if ((rc = dc_nand_get_block_num(nand, &d.blocks)) != DC_OK) {
        dc_log_msg(kLogError, "get block num fail, ret = 0x%x\n", rc);
        return false;
    }
    if ((rc = dc_nand_get_block_size(nand, &d.block_size)) != DC_OK) {
        dc_log_msg(kLogError, "get block size fail, ret = 0x%x\n", rc);
        return false;
    }
    // Without a page size, the fs_type 1 empty check covers the whole block.
    if (dc_nand_get_page_size(nand, &d.page_size) != DC_OK)
        d.page_size = 0;
    d.saved = static_cast<uint8_t *>(std::malloc(d.block_size));
    d.work = static_cast<uint8_t *>(std::malloc(d.block_size));
    // A block size of 0 is refused even if both allocations succeeded; both buffers are freed
    // either way.
    if (d.saved == nullptr || d.work == nullptr || d.block_size == 0) {
        std::free(d.saved);
        std::free(d.work);
        rc = d.block_size == 0 ? DC_NAND_TEST_BAD_PARAM : DC_NAND_TEST_NO_MEM;
        return false;
    }
    bool go_on = true;
    for (uint32_t b = 0; b < d.blocks; ++b) {
        // Factory or earlier bad blocks are counted and logged but never tested.
        if (d.is_bad(b)) {
            chip_bad(base + b);
            add_event(DC_NAND_TEST_DFX_BAD, nand, kFoundBad, b, 0);
            ++d.counts.bad_blocks;
            continue;
        }
        // Abort is checked before each good block; the counts gathered so far are still added
        // below.
        if (dc_test_is_abort() != 0) {
            go_on = false;
            break;
        }
        d.test_block(b);
    }
    std::free(d.saved);
    std::free(d.work);
    // total_blocks gets the device's full block count even if the pass was aborted, since
    // dc_nand_test uses it to advance `base`.
    total.total_blocks += d.blocks;
    total.tested_blocks += d.counts.tested_blocks;
    total.bad_blocks += d.counts.bad_blocks;
    total.new_bad_blocks += d.counts.new_bad_blocks;
    total.ecc_fail_blocks += d.counts.ecc_fail_blocks;
    // An abort returns false with DC_OK, so the caller ends the run without an error code.
    rc = DC_OK;
    return go_on;
}

struct MtdObject {
    dc_nand_mtd_cfg cfg;
    dc_dev_cfg dev;
};

dc_errcode new_mtd_nand(uint32_t slot, const char *path)
{
    // The config lives in this stack frame and is valid only for the duration of the dc_new_nand
    // call.
    MtdObject o{{path}, {dc_nand_mtd_install, nullptr}};
    o.dev.param = &o.cfg;
    return dc_new_nand(slot, &o.dev);
}

}  // namespace

extern "C" {

dc_errcode dc_nand_test(uint32_t count, const uint32_t nand[], dc_nand_test_result *result)
{
    if (count == 0 || nand == nullptr || result == nullptr)
        return DC_NAND_TEST_BAD_PARAM;
    // Every device is checked before any block is touched.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = 0;
        if (dc_nand_get_block_num(nand[i], &n) != DC_OK)
            return DC_NAND_TEST_BAD_PARAM;
    }
    // The chip table is rebuilt for each run; chip bad counts start at 0.
    build_chip_table(count, nand);
    dc_test_abort_init();
    std::memset(result, 0, sizeof *result);
    const int64_t began = seconds_now();

    dc_errcode rc = DC_OK;
    uint32_t base = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (dc_test_is_abort() != 0)
            break;
        const uint32_t before = result->total_blocks;
        if (!run_device(nand[i], base, *result, rc))
            break;
        // The next device's blocks continue the numbering after this device's blocks.
        base += result->total_blocks - before;
    }
    for (uint32_t k = 0; k < g_chip_entries; ++k) {
        // More than 2 % in integer terms. Example: 1000 blocks allow 20 bad blocks; 21 set the
        // chip's bit.
        if (g_chips[k].bad > g_chips[k].count / 50) {
            result->chip_bitmap |= 1u << k;
            dc_log_msg(kLogError, "nand chip%d bad block %u num more than %%2\n", static_cast<int>(k), g_chips[k].bad);
        }
    }
    result->seconds = static_cast<uint32_t>(seconds_now() - began);
    // Pairs with dc_test_abort_init above; it is reached on abort and on device errors too.
    dc_test_abort_exit();
    return rc;
}

dc_errcode dc_nand_test_by_mtd_name(uint32_t count, const char *mtd[], dc_nand_test_result *result)
{
    if (count == 0 || mtd == nullptr || result == nullptr)
        return DC_NAND_TEST_BAD_PARAM;
    dc_log_msg(kLogInfo, "aging nand mtd info: ");
    for (uint32_t i = 0; i < count; ++i) {
        // Names are checked while they are logged, before any device is created.
        if (mtd[i] == nullptr)
            return DC_NAND_TEST_BAD_PARAM;
        dc_log_msg(kLogInfo, "%s ", mtd[i]);
    }
    dc_log_msg(kLogInfo, "\n");
    if (count > DC_NAND_TEST_MAX_NAMES)
        return DC_NAND_TEST_TOO_MANY;
    std::array<uint32_t, DC_NAND_TEST_MAX_NAMES> slots{};
    dc_errcode rc = DC_OK;
    uint32_t made = 0;
    // Devices are created in slots 0..count-1 and creation stops at the first failure, whose code
    // is returned.
    for (; made < count; ++made) {
        if ((rc = new_mtd_nand(made, mtd[made])) != DC_OK)
            break;
        slots[made] = made;
    }
    if (rc == DC_OK)
        rc = dc_nand_test(count, slots.data(), result);
    // Only the slots that were created are deleted.
    for (uint32_t i = 0; i < made; ++i)
        dc_delete_nand(i);
    return rc;
}

dc_errcode dc_nand_test_config_chip_info(uint32_t chip_count, uint64_t chip_size)
{
    // The count is bounded by the chip table; build_chip_table and dc_nand_get_badblock_mtd read
    // these values.
    if (chip_count == 0 || chip_count > DC_NAND_TEST_MAX_CHIPS || chip_size == 0)
        return DC_NAND_TEST_BAD_PARAM;
    g_chip_count = chip_count;
    g_chip_size = chip_size;
    return DC_OK;
}

uint32_t dc_nand_test_config_fs_type(uint32_t fs_type)
{
    // Any value is stored and returned; only 1 changes the empty check.
    g_fs_type = fs_type;
    return fs_type;
}

uint32_t dc_nand_test_get_dfx_info(void *buf)
{
    if (buf == nullptr) {
        std::printf("%s: para is NULL\n", "dc_nand_test_get_dfx_info");
        return 1;
    }
    if (g_dfx_count == 0)
        return 0;
    // The caller's buffer must hold DC_NAND_TEST_DFX_MAX records; only the recorded ones are
    // copied, and the return value is their number.
    if (const errno_t e = memcpy_s(buf, sizeof g_dfx, g_dfx.data(), g_dfx_count * sizeof g_dfx[0]); e != EOK)
        return static_cast<uint32_t>(e);
    return g_dfx_count;
}

void dc_nand_test_show_dfx(void)
{
    for (uint32_t i = 0; i < g_dfx_count; ++i) {
        const dc_nand_test_dfx_record &r = g_dfx[i];
        std::printf("%03u: nand[%u], line[%u], ", i, r.nand, r.line);
        if (r.kind == DC_NAND_TEST_DFX_BAD)
            std::printf("bb[%u]\n", r.block);
        else if (r.kind == DC_NAND_TEST_DFX_MOVED)
            std::printf("b[%u]->b[%u]\n", r.block, r.target);
        else
            std::printf("b[%u]\n", r.block);
    }
}

dc_errcode dc_nand_test_show_bad_block(const char *mtd)
{
    if (mtd == nullptr) {
        std::printf("%s: param is NULL\n", "dc_nand_test_show_bad_block");
        return DC_NAND_TEST_BAD_PARAM;
    }
    if (const dc_errcode rc = new_mtd_nand(kShowSlot, mtd); rc != DC_OK) {
        dc_log_msg(kLogError, "new nand {%s} fail, rc=0x%x\n", mtd, rc);
        return rc;
    }
    uint32_t blocks = 0;
    const dc_errcode rc = dc_nand_get_block_num(kShowSlot, &blocks);
    if (rc == DC_OK) {
        uint32_t bad_count = 0;
        for (uint32_t b = 0; b < blocks; ++b) {
            uint32_t bad = 0;
            // A status read error ends the scan; the device is deleted and the driver code is
            // returned.
            if (const dc_errcode src = dc_nand_get_block_status(kShowSlot, b, &bad); src != DC_OK) {
                dc_delete_nand(kShowSlot);
                return src;
            }
            if (bad != 0) {
                dc_log_msg(kLogInfo, "block[%d] is bad\n", static_cast<int>(b));
                ++bad_count;
            }
        }
        dc_log_msg(kLogInfo, "Total block : %d\nBad block   : %d\n", static_cast<int>(blocks),
                   static_cast<int>(bad_count));
    }
    dc_delete_nand(kShowSlot);
    return rc;
}

dc_errcode dc_nand_get_badblock_mtd(const char *mtd[], uint32_t count, uint32_t flags[], uint32_t chips)
{
    if (mtd == nullptr || flags == nullptr) {
        dc_log_msg(kLogError, "para is NULL\n");
        return 1;
    }
    // `chips` is bounded both by the flag arrays and by the configured chip count.
    if (chips > DC_NAND_TEST_FLAG_CHIPS || chips > g_chip_count) {
        dc_log_msg(kLogError, "para size[0x%x] err\n", chips);
        return DC_NAND_TEST_BAD_PARAM;
    }
    std::array<uint32_t, DC_NAND_TEST_FLAG_CHIPS> blocks{}, bad{};
    uint32_t running = 0;
    for (uint32_t k = 0; k < count; ++k) {
        // A device that cannot be created is skipped; its blocks are not counted, so the following
        // devices fall to lower chip indices.
        if (const dc_errcode rc = new_mtd_nand(k, mtd[k]); rc != DC_OK) {
            dc_log_msg(kLogError, "new nand {%s} fail, rc=0x%x\n", mtd[k] != nullptr ? mtd[k] : "", rc);
            continue;
        }
        uint32_t n = 0, size = 0;
        if (const dc_errcode rc = dc_nand_get_block_num(k, &n); rc != DC_OK) {
            dc_log_msg(kLogError, "get block num fail, ret = 0x%x\n", rc);
            dc_delete_nand(k);
            return rc;
        }
        if (const dc_errcode rc = dc_nand_get_block_size(k, &size); rc != DC_OK) {
            dc_log_msg(kLogError, "get block size fail, ret = 0x%x\n", rc);
            dc_delete_nand(k);
            return rc;
        }
        if (size == 0) {
            dc_delete_nand(k);
            return 1;
        }
        // The whole 64-bit chip size: its low word alone is 0 for 4 GiB.
        const uint64_t per_chip = g_chip_size / size;
        // A block larger than a chip gives no blocks per chip and is refused.
        if (per_chip == 0) {
            dc_log_msg(kLogError, "para size[0x%x] err\n", chips);
            dc_delete_nand(k);
            return DC_NAND_TEST_BAD_PARAM;
        }
        for (uint32_t b = 0; b < n; ++b) {
            // The chip index comes from the running block count across all devices. Example: a 1
            // GiB chip with 128 KiB blocks gives 8192 blocks per chip, so block 9000 falls in chip
            // 1.
            const uint64_t chip = running / per_chip;
            if (chip >= DC_NAND_TEST_FLAG_CHIPS) {
                dc_log_msg(kLogError, "index(%d) is too large!\n", static_cast<int>(chip));
                dc_delete_nand(k);
                return 1;
            }
            uint32_t is_bad = 0;
            // Blocks whose status cannot be read are skipped and do not advance `running`.
            if (const dc_errcode rc = dc_nand_get_block_status(k, b, &is_bad); rc != DC_OK) {
                dc_log_msg(kLogError, "new nand {%s} fail block_index 0x%x, rc=0x%x\n", mtd[k], b, rc);
                continue;
            }
            ++blocks[chip];
            if (is_bad != 0)
                ++bad[chip];
            ++running;
        }
        dc_delete_nand(k);
    }
    // Same 2 % rule as dc_nand_test. Flags are only ever set to 1, so the caller must clear them
    // first.
    for (uint32_t c = 0; c < chips; ++c)
        if (bad[c] > blocks[c] / 50)
            flags[c] = 1;
    return DC_OK;
}

}  // extern "C"
