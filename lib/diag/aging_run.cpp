// Burn-in run: the results the boot firmware left in SRAM taken into the
// seg records, the flash and NAND tests with their power-down words, and
// the DDR error block.
#include <varda/flash.h>
#include <varda/log.h>
#include <varda/nand_test.h>
#include <varda/soc.h>
#include <varda/task.h>
#include <varda/uio.h>

#include <sys/mman.h>

#include <algorithm>

#include "aging_internal.h"

namespace varda::aging {
namespace {

// Bytes mapped for the DDR error block, also the upper bound accepted for its size word.
constexpr uint32_t kDdrMap = 0x4000;
// As read by aging_ddr_err_get: a channel mask at byte 4, one base offset per channel at words 6
// to 21, and per channel 32 error words, an entry count at word 32 and 7-word entries from word
// 34.
constexpr uint32_t kChannels = 16;
constexpr uint32_t kChannelCount = 32;  // word of the channel block
constexpr uint32_t kChannelEntries = 34;
constexpr uint32_t kEntryWords = 7;

// Blink task handle, null when none; created at the first record by aging_process_entry and joined
// by stop_led.
dc_task_id g_led_task = nullptr;

// Reads the callback once, starts with the LED off, toggles it every g_led_half_period_ms while
// led_running is nonzero, and leaves it off.
void *led_task(void *)
{
    void (*led)(int) = g_state.cfg.led_callback;
    if (led != nullptr)
        led(0);
    int on = 0;
    while (g_state.led_running != 0) {
        if (led != nullptr)
            led(on);
        on ^= 1;
        dc_task_sleep_milisecond(g_led_half_period_ms);
    }
    if (led != nullptr)
        led(0);
    return nullptr;
}

void stop_led()
{
    // Clearing the flag first is what lets the task's loop end, so the wait can return, at most
    // one half-period later.
    g_state.led_running = 0;
    if (g_led_task != nullptr) {
        (void)dc_task_wait(g_led_task);
        g_led_task = nullptr;
    }
}

// Writes the warm magic into inner SRAM at the CPU's qiv offset and, when power-down words are
// configured, marks the test word running. mark_test_end clears only the power-down word.
void mark_test_start()
{
    (void)sram_inner_write(dc_cpu_get_qiv_sram_offset() + AGING_SRAM_WARM, AGING_WARM_MAGIC);
    if (g_state.cfg.pd_offset != 0)
        (void)pd_write(AGING_PD_TEST, AGING_PD_RUNNING);
}

void mark_test_end()
{
    if (g_state.cfg.pd_offset != 0)
        (void)pd_write(AGING_PD_TEST, AGING_PD_CLEAR);
}

// The DDR error block at phys mapped; null when it cannot be (logged).
struct DdrBlock {
    // base is the uio mapping, lead the block's offset inside it, block = base + lead, and size
    // the block's first word. The destructor unmaps lead + kDdrMap bytes from base.
    void *base = nullptr;
    uint64_t lead = 0;
    const uint8_t *block = nullptr;
    uint32_t size = 0;
    explicit DdrBlock(uint64_t phys)
    {
        // A physical address not a multiple of 4 leaves block null.
        if (phys % 4 != 0) {
            dc_log_msg(DC_LOG_ERROR, "addr not align\n");
            return;
        }
        const int rc = uio_get_vaddr_with_phy_addr(phys, kDdrMap, 0, &base, &lead);
        if (rc != 0 || base == nullptr) {
            dc_log_msg(DC_LOG_ERROR, "get uio vaddr by phy addr(0x%lx) size(0x4000) err, rc<%d>\n",
                       static_cast<unsigned long>(phys), rc);
            base = nullptr;
            return;
        }
        block = static_cast<const uint8_t *>(base) + lead;
        size = get32(block, 0);
        // A size word above the mapped 0x4000 nulls block, but base stays set so the destructor
        // still unmaps.
        if (size > kDdrMap) {
            dc_log_msg(DC_LOG_ERROR, "read size %x more than 0x4000\n", size);
            block = nullptr;
        }
    }
    ~DdrBlock()
    {
        if (base != nullptr)
            munmap(base, static_cast<std::size_t>(lead + kDdrMap));
    }
};

// Both 0 and 0xffff mean no block address was recorded.
bool ddr_address_set(uint32_t addr) { return addr != 0 && addr != 0xffff; }

}  // namespace
}  // namespace varda::aging

using namespace varda::aging;

extern "C" {

// Runs only when configured and both the SRAM flag and the seg area's first word hold the seg
// magic; otherwise it returns arg unchanged. Records are read one after another, each still at
// status 0xffff runs its registered handler and is written back in place, then the LED stops, the
// SRAM flag is cleared and end_callback (if set) gets the last log result.
int aging_process_entry(int arg)
{
    if (!configured() || g_state.sram_flag == nullptr || *g_state.sram_flag != AGING_SEG_MAGIC)
        return arg;
    dc_log_msg(DC_LOG_INFO, "Aging mem flag is valid, start aging\n");
    uint32_t magic = 0;
    if (aging_seg_area_read(0, &magic, 4) != 0) {
        dc_log_msg(DC_LOG_INFO, "aging_seg_area_read failed.\n");
        return arg;
    }
    if (magic != AGING_SEG_MAGIC) {
        // With no flash magic the SRAM flag is cleared anyway.
        if (aging_clear_mem_flag() != 0)
            dc_log_msg(DC_LOG_INFO, "aging_clear_mem_flag failed.\n");
        dc_log_msg(DC_LOG_INFO, "Flash aging flag is not present\n");
        return arg;
    }
    aging_seg_record rec;
    // Slot 0 holds the magic; the bound keeps each record whole inside AGING_SEG_SIZE, and an id
    // of 0xffff ends the list earlier.
    for (uint32_t off = AGING_SEG_RECORD; off + AGING_SEG_RECORD <= AGING_SEG_SIZE; off += AGING_SEG_RECORD) {
        if (const int rc = aging_seg_area_read(off, &rec, sizeof rec); rc != 0) {
            dc_log_msg(DC_LOG_INFO, "aging_seg_area_read failed.\n");
            // The LED task must not outlive the run it shows.
            stop_led();
            return rc;
        }
        if (rec.id == 0xffff)
            break;
        // Blinking starts only once a real record is seen; a failed task creation leaves the run
        // going without it.
        if (g_led_task == nullptr) {
            g_state.led_running = 1;
            if (dc_task_create(&g_led_task, "BspAgingLed", led_task, nullptr, 1, 16 * 1024, 1) != DC_OK)
                g_led_task = nullptr;
        }
        // Only ids up to 63 index g_handlers, and only records not yet run are handled. The record
        // is written back whatever the handler returns.
        if (rec.id <= 63 && g_handlers[rec.id] != nullptr && rec.status == 0xffff) {
            (void)g_handlers[rec.id](&rec);
            dc_log_msg(DC_LOG_INFO, "Id<%d> TestStatus<0x%x> TestTimes<%d>\n", rec.id, rec.status, rec.times);
            (void)aging_seg_area_write(off, &rec, sizeof rec);
        }
    }
    stop_led();
    if (aging_clear_mem_flag() != 0)
        dc_log_msg(DC_LOG_INFO, "aging clear mem flag failed.\n");
    const int logged = dc_log_msg(DC_LOG_INFO, "End aging\n");
    if (g_state.cfg.end_callback != nullptr)
        return g_state.cfg.end_callback(logged);
    return logged;
}

// For id 1 with a set address, also copies the DDR error block into seg flash at AGING_DDR_SAVE.
int aging_mem_result_handler(aging_seg_record *rec)
{
    if (g_state.sram_flag == nullptr || *g_state.sram_flag != AGING_SEG_MAGIC)
        return AGING_OK;
    if (rec == nullptr) {
        dc_log_msg(DC_LOG_ERROR, "seg is null pointer!\r\n");
        return AGING_BAD_ARG;
    }
    uint8_t *area = g_state.sram_records;
    for (uint32_t at = 0; at + AGING_SEG_RECORD <= g_state.sram_records_size; at += AGING_SEG_RECORD) {
        auto *copy = reinterpret_cast<aging_seg_record *>(area + at);
        // The first SRAM copy with the same id and a status other than 0xffff is taken into rec.
        if (copy->id != rec->id || copy->status == 0xffff)
            continue;
        // With times 10 and failure 3, success becomes 7; the result is kept to 16 bits.
        copy->success = static_cast<uint16_t>(copy->times - copy->failure);
        std::memcpy(rec, copy, sizeof *rec);
        break;
    }
    if (rec->id != 1)
        return AGING_OK;
    // Byte 44 of record 1 holds the DDR block's physical address.
    const uint32_t addr = get32(rec, 44);
    if (!ddr_address_set(addr))
        return AGING_OK;
    dc_log_msg(DC_LOG_ERROR, "save ddr aging extend info from %x\n", addr);
    DdrBlock ddr(addr);
    if (ddr.block == nullptr)
        return AGING_BAD_ARG;
    // Straight to flash: the seg CRC follows with the record's write-back.
    const dc_errcode rc =
        dc_flash_write(g_state.cfg.seg_flash, g_state.cfg.seg_offset + AGING_DDR_SAVE, ddr.size, ddr.block);
    if (rc != DC_OK)
        dc_log_msg(DC_LOG_ERROR, "save to flash fail, rc=0x%x\n", rc);
    return static_cast<int>(rc);
}

// Fills rec from record 2 of the seg area. Missing record 2, or its pending bit 0x100 still set,
// counts every pass a success; otherwise status is record 2's bit 0, and on failure its counts are
// copied.
int aging_l3_result_handler(aging_seg_record *rec)
{
    if (rec == nullptr)
        return AGING_OK;
    aging_seg_record r2;
    bool found = false;
    // Scans every slot up to offset 65472, not stopping at an id of 0xffff.
    for (uint32_t off = AGING_SEG_RECORD; off <= 65472; off += AGING_SEG_RECORD) {
        if (const int rc = aging_seg_area_read(off, &r2, sizeof r2); rc != 0)
            return rc;
        if (r2.id == 2) {
            found = true;
            break;
        }
    }
    if (!found || (r2.status & 0x100) != 0) {
        rec->status = 0;
        rec->success = rec->times;
        rec->failure = 0;
        return AGING_OK;
    }
    rec->status = r2.status & 1;
    if (rec->status != 0) {
        rec->success = r2.success;
        rec->failure = r2.failure;
    } else {
        rec->success = rec->times;
        rec->failure = 0;
    }
    return AGING_OK;
}

// Runs up to rec->times test passes on one flash. The word at byte 48 selects configured flashes,
// bit 0x100 << flash of status marks pending and bit 1 << flash failure: for flash 1 that is 0x200
// and 0x02, as in child 2's row.
int aging_flash_handler(uint32_t flash, aging_seg_record *rec, void (*prepare)(dc_flash_test_handle *))
{
    if (rec == nullptr || flash >= 16)
        return AGING_BAD_ARG;
    const uint32_t fmask = get32(rec, 48);
    if ((fmask & (1u << flash)) == 0) {
        dc_log_msg(DC_LOG_ERROR, "Not config flash(0x%x) test\n", flash);
        return AGING_BAD_ARG;
    }
    const auto pending = static_cast<uint16_t>(0x100u << flash);
    const auto failed = static_cast<uint16_t>(1u << flash);
    if ((rec->status & pending) == 0) {
        dc_log_msg(DC_LOG_ERROR, "flash(0x%x) test have been done!!\n", flash);
        return AGING_BAD_ARG;
    }
    // Counts assume success and change only when flash 0 or 1 fails.
    rec->success = rec->times;
    rec->failure = 0;
    dc_flash_test_handle *h = nullptr;
    if (const dc_errcode rc = dc_flash_test_create(flash, &h); rc != DC_OK) {
        dc_log_msg(DC_LOG_ERROR, "dc_flash_test_create(%d), rc=0x%x\n", static_cast<int>(flash), rc);
        rec->status = 1;
        return static_cast<int>(rc);
    }
    mark_test_start();
    if (prepare != nullptr) {
        dc_log_msg(DC_LOG_INFO, "call user process flash test handle, rc=0x%x\n", 0u);
        prepare(h);
    }
    dc_flash_test_result result{};
    dc_errcode rc = DC_OK;
    uint32_t pass = 0;
    for (; pass < rec->times; ++pass) {
        std::memset(&result, 0, sizeof result);
        rc = dc_flash_test(h, &result);
        // The engine lists the blocks it found bad and may still return 0:
        // such a pass failed all the same.
        if (rc != DC_OK || result.failure_count != 0)
            break;
    }
    if (rc != DC_OK || pass < rec->times) {
        // For flash 2 and above a failed run returns with status unchanged, its pending bit still
        // set.
        if (flash >= 2) {
            (void)dc_flash_test_delete(h);
            mark_test_end();  // the test is over: no power loss to report
            return static_cast<int>(rc);
        }
        // Flash index, passes completed, then 88 bytes of the result. The tag is class 3 with low
        // byte 0x0C + flash, so flash 1 gives 0x30D, read by child 13.
        uint8_t detail[96];
        put32(detail, 0, flash);
        put32(detail, 4, pass);
        std::memcpy(detail + 8, &result, 88);
        const auto tag = static_cast<uint16_t>(0x300 | (0x0C + flash));
        (void)aging_result_add(tag, sizeof detail, detail);
        (void)aging_result_add_to_flash(tag, sizeof detail, detail);
        (void)dc_flash_test_delete(h);
        rec->status &= static_cast<uint16_t>(~pending);
        // A return code whose low 16 bits are 1 clears pending without recording a failure.
        if ((rc & 0xffff) != 1) {
            rec->status |= failed;
            rec->mask = result.failure_count;
            std::memcpy(rec->data, result.failed_block, 32);
            put16(rec, 44, result.init_error);
            put16(rec, 46, result.failure_code[0]);
            rec->failure = 1;
            rec->success = static_cast<uint16_t>(rec->times - 1);
        }
    } else {
        (void)dc_flash_test_delete(h);
        rec->status &= static_cast<uint16_t>(~(pending | failed));
    }
    // An all-ones flash mask reduces status to 1 on failure, else 0.
    if (fmask == 0xffffffffu)
        rec->status = (rec->status & failed) != 0 ? 1 : 0;
    mark_test_end();
    return static_cast<int>(rc);
}

// Runs rec->times NAND passes over the named MTDs. Each pass with a nonzero chip bitmap counts a
// failure, ORs the bitmap into the word at byte 44 and is stored under tag 0x40E in the list and
// in flash. mask keeps the last pass's bad block count, and any failure sets status 0xF0F0.
int aging_nand_handler(uint32_t count, const char **mtd, aging_seg_record *rec)
{
    if (count == 0 || mtd == nullptr || rec == nullptr)
        return AGING_BAD_ARG;
    rec->success = 0;
    rec->failure = 0;
    mark_test_start();
    put16(rec, 44, 0);
    dc_nand_test_result result{};
    for (uint32_t pass = 0; pass < rec->times; ++pass) {
        std::memset(&result, 0, sizeof result);
        if (const dc_errcode rc = dc_nand_test_by_mtd_name(count, mtd, &result); rc != DC_OK) {
            dc_log_msg(DC_LOG_ERROR, "Test process fail, rc=0x%x\n", rc);
            // An engine error ends the run with status 1, keeping earlier passes' counts.
            rec->status = 1;
            mark_test_end();
            return static_cast<int>(rc);
        }
        dc_log_msg(DC_LOG_INFO, "%d:time[%ds],total[%d],test[%d],bad[%d],new_bad[%d],ecc_fail[%d], bad_bitmap[0x%x]\n",
                   static_cast<int>(pass), static_cast<int>(result.seconds), static_cast<int>(result.total_blocks),
                   static_cast<int>(result.tested_blocks), static_cast<int>(result.bad_blocks),
                   static_cast<int>(result.new_bad_blocks), static_cast<int>(result.ecc_fail_blocks),
                   result.chip_bitmap);
        if (result.chip_bitmap == 0) {
            ++rec->success;
            continue;
        }
        ++rec->failure;
        put16(rec, 44, static_cast<uint16_t>(get16(rec, 44) | result.chip_bitmap));
        uint8_t detail[32];
        put32(detail, 0, pass);
        std::memcpy(detail + 4, &result, 28);
        (void)aging_result_add(0x40E, sizeof detail, detail);
        (void)aging_result_add_to_flash(0x40E, sizeof detail, detail);
    }
    rec->mask = static_cast<uint16_t>(rec->times == 0 ? 0 : result.bad_blocks);
    rec->status = rec->failure != 0 ? 0xF0F0 : 0;
    mark_test_end();
    return AGING_OK;
}

// Finds record 1 in the SRAM table and maps its DDR block. For each enabled channel it sets bit j
// of *mask when error word j is nonzero, ORing rather than clearing, then copies words 0, 2 and 4
// of up to max entries in total into out. Absent data still returns OK.
int aging_ddr_err_get(uint32_t *mask, uint32_t max, aging_ddr_err_entry *out)
{
    if (mask == nullptr || out == nullptr) {
        dc_log_msg(DC_LOG_ERROR, "param is NULL\n");
        return AGING_BAD_ARG;
    }
    const uint8_t *area = g_state.sram_records;
    if (area == nullptr)
        return AGING_OK;
    const aging_seg_record *r1 = nullptr;
    for (uint32_t at = 0; at + AGING_SEG_RECORD <= g_state.sram_records_size; at += AGING_SEG_RECORD) {
        if (get16(area, at) == 1) {
            r1 = reinterpret_cast<const aging_seg_record *>(area + at);
            break;
        }
    }
    if (r1 == nullptr || !ddr_address_set(get32(r1, 44)))
        return AGING_OK;
    DdrBlock ddr(get32(r1, 44));
    if (ddr.block == nullptr)
        return AGING_OK;
    const uint8_t *b = ddr.block;
    // Everything read stays inside the block's own size word.
    auto inside = [&](uint64_t off, uint64_t len) { return off + len <= ddr.size; };
    // 88 bytes cover the size word, the channel mask at byte 4 and the 16 base words ending at
    // byte 88.
    if (!inside(0, 88))
        return AGING_OK;
    const uint32_t channels = get32(b, 4);
    uint32_t written = 0;
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
        if ((channels & (1u << ch)) == 0)
            continue;
        const uint32_t base = get32(b, (6 + ch) * 4);
        if (!inside(base, uint64_t{kChannelEntries} * 4))
            continue;
        for (uint32_t j = 0; j < 32; ++j)
            if (get32(b, base + j * 4) != 0)
                *mask |= 1u << j;
        const uint32_t n = get32(b, base + kChannelCount * 4);
        for (uint32_t e = 0; e < n && written < max; ++e) {
            // With base 0x100, entry 2 sits at 0x100 + 136 + 56 = 0x1C0.
            const uint64_t at = base + uint64_t{kChannelEntries} * 4 + uint64_t{e} * kEntryWords * 4;
            if (!inside(at, kEntryWords * 4))
                break;
            const auto a = static_cast<uint32_t>(at);
            out[written++] = {{get32(b, a), get32(b, a + 8), get32(b, a + 16)}};
        }
    }
    return AGING_OK;
}

}  // extern "C"
