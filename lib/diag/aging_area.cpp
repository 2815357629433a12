// Burn-in record areas on flash: the seg area and its backup, the detail
// block and its backup, the power-down words and the TU result area.
#include <varda/checksum.h>
#include <varda/flash.h>
#include <varda/log.h>
#include <varda/os.h>
#include <varda/soc.h>
#include <varda/uio.h>

#include <sys/mman.h>

#include <memory>

#include "aging_internal.h"

namespace varda::aging {

// Reads, writes and keeps consistent the burn-in records kept in flash, placed by the
// configuration in g_state.cfg that aging_config fills, so most entry points first require
// configured(). The seg area holds a header record at index 0 and fixed-size records after it. A
// CRC over every byte from 64 on is stored in word 4; a successful write re-reads the area,
// refreshes that CRC and then copies the whole area to its backup. The detail block is written
// whole and copied to its backup the same way. detail_first_check and detail_second_check test its
// two CRC-covered parts for the repair code in aging_config. Power-down words, the TU result area
// and inner-SRAM words are read and written one at a time.
aging_state g_state{};
// Changed only through aging_set_led_blink_time.
uint32_t g_led_half_period_ms = 500;

namespace {

constexpr uint32_t kDetailFirstEnd = 888;
constexpr uint32_t kDetailSecondLen = 81944;
constexpr uint32_t kDetailSecondCrc = 82832;
constexpr uint32_t kDetailMagic2At = 50052;
constexpr uint32_t kTuOwner = 0x666;
constexpr uint32_t kSramInnerSize = 0x4000;

const aging_config_info &cfg() { return g_state.cfg; }

struct Freer {
    void operator()(void *p) const { dc_free(p); }
};
using Buffer = std::unique_ptr<uint8_t, Freer>;
// Ties the dc_malloc memory to Freer so each early return below releases it; a null Buffer means
// the allocation failed.
Buffer alloc(uint32_t size) { return Buffer(static_cast<uint8_t *>(dc_malloc(size, kTuOwner))); }

// Admits a seg area access only once configured and when offset+len, summed in 64 bits so it
// cannot wrap, stays within AGING_SEG_SIZE; e.g. offset 0xFFFFFFF0 with len 0x20 is refused rather
// than wrapping to 0x10.
int seg_range(const void *buf, uint32_t offset, uint32_t len)
{
    if (!configured())
        return AGING_UNCONFIGURED;
    if (buf == nullptr || uint64_t{offset} + len > AGING_SEG_SIZE)
        return AGING_BAD_ARG;
    return AGING_OK;
}

// Rewrites the whole area with a fresh CRC in word 4, computed over bytes 64 up to AGING_SEG_SIZE,
// the same range seg_copy_valid checks; bytes 0 to 63 are not covered. A failed read is reported
// as AGING_BAD_ARG, a failed write as the flash code.
int refresh_seg_crc()
{
    Buffer area = alloc(AGING_SEG_SIZE);
    if (!area) {
        dc_log_msg(DC_LOG_ERROR, "Malloc failed!\r\n");
        return AGING_NO_MEM;
    }
    if (dc_flash_read(cfg().seg_flash, cfg().seg_offset, AGING_SEG_SIZE, area.get()) != DC_OK) {
        dc_log_msg(DC_LOG_ERROR, "read area from flash fail!\r\n");
        return AGING_BAD_ARG;
    }
    put32(area.get(), 4, dc_crc32(0, area.get() + 64, AGING_SEG_SIZE - 64));
    if (const dc_errcode rc = dc_flash_write(cfg().seg_flash, cfg().seg_offset, AGING_SEG_SIZE, area.get());
        rc != DC_OK) {
        dc_log_msg(DC_LOG_ERROR, "write crc to flash fail!\r\n");
        return static_cast<int>(rc);
    }
    return AGING_OK;
}

// Common guard for the detail calls: a zero detail_size counts as unconfigured, and who names the
// caller in the log.
int detail_block(const void *buf, const char *who)
{
    if (!configured() || cfg().detail_size == 0)
        return AGING_UNCONFIGURED;
    if (buf == nullptr) {
        dc_log_msg(DC_LOG_ERROR, "%s: param is NULL\n", who);
        return AGING_BAD_ARG;
    }
    return AGING_OK;
}

}  // namespace

// Copies one whole area between its main and backup places; a zero backup offset for the chosen
// pair means no backup is set up, and the copy is skipped with success. Source and target start as
// the seg pair and are swapped or replaced per direction, e.g. BakToSeg reads bak_seg_offset and
// writes seg_offset. The return is the read error or the write's result.
int copy_area(Copy how)
{
    const aging_config_info &c = cfg();
    const bool seg = how == Copy::SegToBak || how == Copy::BakToSeg;
    if ((seg ? c.bak_seg_offset : c.bak_detail_offset) == 0)
        return AGING_OK;
    uint32_t from_flash = c.seg_flash, from = c.seg_offset, to_flash = c.bak_seg_flash, to = c.bak_seg_offset;
    switch (how) {
    case Copy::SegToBak:
        break;
    case Copy::BakToSeg:
        std::swap(from_flash, to_flash);
        std::swap(from, to);
        break;
    case Copy::DetailToBak:
        from_flash = c.detail_flash, from = c.detail_offset, to_flash = c.bak_detail_flash, to = c.bak_detail_offset;
        break;
    case Copy::BakToDetail:
        to_flash = c.detail_flash, to = c.detail_offset, from_flash = c.bak_detail_flash, from = c.bak_detail_offset;
        break;
    }
    const uint32_t size = seg ? AGING_SEG_SIZE : AGING_DETAIL_SIZE;
    Buffer buf = alloc(AGING_DETAIL_SIZE);
    if (!buf) {
        dc_log_msg(DC_LOG_INFO, "1.Malloc err\n");
        return AGING_BAD_ARG;
    }
    if (const dc_errcode rc = dc_flash_read(from_flash, from, size, buf.get()); rc != DC_OK)
        return static_cast<int>(rc);
    return static_cast<int>(dc_flash_write(to_flash, to, size, buf.get()));
}

// True only when the copy reads and its word 4 matches the CRC of bytes 64 onward, the rule
// refresh_seg_crc writes; an allocation or read failure counts as invalid.
bool seg_copy_valid(uint32_t flash, uint32_t offset)
{
    Buffer buf = alloc(AGING_SEG_SIZE);
    if (!buf) {
        dc_log_msg(DC_LOG_ERROR, "Malloc failed\n");
        return false;
    }
    if (dc_flash_read(flash, offset, AGING_SEG_SIZE, buf.get()) != DC_OK) {
        dc_log_msg(DC_LOG_ERROR, "read from flash fail\n");
        return false;
    }
    return dc_crc32(0, buf.get() + 64, AGING_SEG_SIZE - 64) == get32(buf.get(), 4);
}

namespace {

// Returns 0 when the checked part is sound. The first part is bytes 8 to 887 (880 bytes), checked
// against word 4. The second part needs the second magic at byte 50052, then bytes 888 to 82831
// checked against the word at 82832. A read or allocation failure or a missing second magic gives
// 1; a second-part CRC mismatch gives 2.
int detail_check(uint32_t flash, uint32_t offset, bool second)
{
    Buffer buf = alloc(AGING_DETAIL_SIZE);
    if (!buf) {
        dc_log_msg(DC_LOG_ERROR, "Malloc failed\n");
        return 1;
    }
    if (dc_flash_read(flash, offset, AGING_DETAIL_SIZE, buf.get()) != DC_OK) {
        dc_log_msg(DC_LOG_ERROR, "read from flash fail\n");
        return 1;
    }
    const uint8_t *b = buf.get();
    if (!second)
        return dc_crc32(0, b + 8, kDetailFirstEnd - 8) == get32(b, 4) ? 0 : 1;
    if (get32(b, kDetailMagic2At) != AGING_DETAIL_MAGIC2)
        return 1;
    return dc_crc32(0, b + kDetailFirstEnd, kDetailSecondLen) == get32(b, kDetailSecondCrc) ? 0 : 2;
}

}  // namespace

int detail_first_check(uint32_t flash, uint32_t offset) { return detail_check(flash, offset, false); }
int detail_second_check(uint32_t flash, uint32_t offset) { return detail_check(flash, offset, true); }

// which is a byte offset from pd_offset on the seg flash device; one 4-byte word is written and
// the flash result returned.
int pd_write(uint32_t which, uint32_t value)
{
    const uint32_t at = cfg().pd_offset + which;
    dc_log_msg(DC_LOG_INFO, "to_offset<0x%x> from_buff= , length=<0x%x>\n", at, 4u);
    const dc_errcode rc = dc_flash_write(cfg().seg_flash, at, 4, &value);
    dc_log_msg(DC_LOG_INFO, rc == DC_OK ? "success\n" : "fail\n");
    return static_cast<int>(rc);
}

int pd_read(uint32_t which, uint32_t *value)
{
    const dc_errcode rc = dc_flash_read(cfg().seg_flash, cfg().pd_offset + which, 4, value);
    if (rc != DC_OK)
        dc_log_msg(DC_LOG_ERROR, "fail rc<0x%x>\n", rc);
    return static_cast<int>(rc);
}

namespace {

// Maps the inner SRAM region and returns the word at offset, or null when mapping fails or the
// word would pass the region's end. va may be set even when null is returned, so callers unmap
// whenever va is non-null.
volatile uint32_t *sram_inner_word(uint32_t offset, void **va)
{
    *va = nullptr;
    const int rc = uio_get_map_vaddr("sram", "sram_inner", kSramInnerSize, 0, va);
    if (rc != 0 || *va == nullptr || offset + 4 > kSramInnerSize) {
        dc_log_msg(DC_LOG_INFO, "uio_get_map_vaddr sram/sram_inner err(%d)\n", rc);
        return nullptr;
    }
    return reinterpret_cast<volatile uint32_t *>(static_cast<uint8_t *>(*va) + offset);
}

}  // namespace

// Each call maps and unmaps the region again; the result tells whether the word was written.
bool sram_inner_write(uint32_t offset, uint32_t value)
{
    void *va = nullptr;
    volatile uint32_t *w = sram_inner_word(offset, &va);
    if (w != nullptr)
        *w = value;
    if (va != nullptr)
        munmap(va, kSramInnerSize);
    return w != nullptr;
}

// value is left untouched when the word cannot be reached.
bool sram_inner_read(uint32_t offset, uint32_t *value)
{
    void *va = nullptr;
    volatile uint32_t *w = sram_inner_word(offset, &va);
    if (w != nullptr)
        *value = *w;
    if (va != nullptr)
        munmap(va, kSramInnerSize);
    return w != nullptr;
}

namespace {
// Set only by aging_init_tu_result_module; a zero size makes lookups return at once, and a zero
// offset makes erasing refuse.
struct TuArea {
    uint32_t flash = 0, offset = 0, size = 0;
} g_tu;
}  // namespace

}  // namespace varda::aging

using namespace varda::aging;

extern "C" {

// offset is relative to the seg area; argument errors come back as AGING_* codes, otherwise the
// flash result.
int aging_seg_area_read(uint32_t offset, void *buf, uint32_t len)
{
    if (const int rc = seg_range(buf, offset, len); rc != AGING_OK)
        return rc;
    const dc_errcode rc = dc_flash_read(g_state.cfg.seg_flash, g_state.cfg.seg_offset + offset, len, buf);
    if (rc != DC_OK)
        dc_log_msg(DC_LOG_ERROR, "fail rc<0x%x>\n", rc);
    return static_cast<int>(rc);
}

// After the bytes land, refresh_seg_crc re-reads the whole area to recompute the CRC, so each
// record write costs a full area read and write plus the backup copy.
int aging_seg_area_write(uint32_t offset, const void *buf, uint32_t len)
{
    if (const int rc = seg_range(buf, offset, len); rc != AGING_OK)
        return rc;
    dc_log_msg(DC_LOG_DEBUG, "to_offset<0x%x> from_buff= , length=<0x%x>\n", offset, len);
    int rc = static_cast<int>(dc_flash_write(g_state.cfg.seg_flash, g_state.cfg.seg_offset + offset, len, buf));
    if (rc != 0) {
        dc_log_msg(DC_LOG_INFO, "fail\n");
    } else {
        dc_log_msg(DC_LOG_DEBUG, "success\n");
        rc = refresh_seg_crc();
    }
    // The backup follows only a whole, valid main copy: copying a main whose
    // CRC is not refreshed would spoil the one good copy left.
    if (rc != 0)
        return rc;
    return rc | copy_area(Copy::SegToBak);
}

// Erases within the area and copies the result to the backup without recomputing word 4; the ORed
// return codes show only that something failed, not which step.
int aging_seg_area_erase(uint32_t offset, uint32_t len)
{
    if (!configured())
        return AGING_UNCONFIGURED;
    if (uint64_t{offset} + len > AGING_SEG_SIZE)
        return AGING_BAD_ARG;
    dc_log_msg(DC_LOG_DEBUG, "dwOffset=<0x%x> dwLength=<0x%x>\n", offset, len);
    const int rc = static_cast<int>(dc_flash_erase(g_state.cfg.seg_flash, g_state.cfg.seg_offset + offset, len));
    dc_log_msg(rc != 0 ? DC_LOG_INFO : DC_LOG_DEBUG, rc != 0 ? "fail\n" : "success\n");
    return rc | copy_area(Copy::SegToBak);
}

// Builds record 0 as all 0xFF with the magic in its first word and writes it through the normal
// path, so the CRC and backup follow; aging_flash_flag_is_valid tests that word.
int aging_seg_write_header(void)
{
    uint8_t head[AGING_SEG_RECORD];
    std::memset(head, 0xFF, sizeof head);
    put32(head, 0, AGING_SEG_MAGIC);
    return aging_seg_area_write(0, head, sizeof head);
}

// The record index selects the fixed slot at index * AGING_SEG_RECORD; slot 0 is the one
// aging_seg_write_header fills.
int aging_seg_write(uint32_t index, const void *rec)
{
    if (rec == nullptr) {
        dc_log_msg(DC_LOG_ERROR, "param is NULL\n");
        return AGING_BAD_ARG;
    }
    if (index >= AGING_SEG_RECORDS)
        return AGING_BAD_ARG;
    return aging_seg_area_write(index * AGING_SEG_RECORD, rec, AGING_SEG_RECORD);
}

int aging_seg_read(uint32_t index, void *rec)
{
    if (rec == nullptr) {
        dc_log_msg(DC_LOG_ERROR, "param is NULL\n");
        return AGING_BAD_ARG;
    }
    if (index >= AGING_SEG_RECORDS)
        return AGING_BAD_ARG;
    return aging_seg_area_read(index * AGING_SEG_RECORD, rec, AGING_SEG_RECORD);
}

// 1 only when the header reads and its first word is AGING_SEG_MAGIC; a read failure counts as 0.
int aging_flash_flag_is_valid(void)
{
    uint32_t magic = 0;
    return aging_seg_area_read(0, &magic, 4) == 0 && magic == AGING_SEG_MAGIC ? 1 : 0;
}

// Scans from index 1 to the first record whose id is 0xffff, the erased end mark. On a match the
// record is copied out with its index. Otherwise index is the first free slot, or
// AGING_SEG_RECORDS when none is free, which apply_item tests. E.g. with ids 1, 3, 5 in slots 1 to
// 3 and slot 4 erased, looking for 7 gives AGING_NOT_FOUND with index 4.
int aging_seg_find(void *rec, uint16_t id, uint32_t *index)
{
    if (rec == nullptr || index == nullptr)
        return AGING_BAD_ARG;
    uint8_t buf[AGING_SEG_RECORD];
    std::memset(buf, 0xFF, sizeof buf);
    uint32_t i = 1;
    for (; i < AGING_SEG_RECORDS; ++i) {
        (void)aging_seg_read(i, buf);  // a failed read leaves the last record
        const uint16_t rid = get16(buf, 0);
        if (rid == 0xffff)
            break;
        if (rid == id) {
            std::memcpy(rec, buf, sizeof buf);
            *index = i;
            return AGING_OK;
        }
    }
    *index = i;
    return AGING_NOT_FOUND;
}

// Reads the fixed AGING_DETAIL_SIZE, not the configured detail_size, so buf must hold that many
// bytes.
int aging_get_detail_rst(void *buf)
{
    if (const int rc = detail_block(buf, "aging_get_detail_rst"); rc != AGING_OK)
        return rc;
    return static_cast<int>(
        dc_flash_read(g_state.cfg.detail_flash, g_state.cfg.detail_offset, AGING_DETAIL_SIZE, buf));
}

int aging_save_detail_rst(const void *buf)
{
    if (const int rc = detail_block(buf, "aging_save_detail_rst"); rc != AGING_OK)
        return rc;
    const int rc = static_cast<int>(
        dc_flash_write(g_state.cfg.detail_flash, g_state.cfg.detail_offset, AGING_DETAIL_SIZE, buf));
    // As for the seg area: a main copy that did not reach flash whole is
    // never copied over its backup.
    if (rc != 0)
        return rc;
    return copy_area(Copy::DetailToBak);
}

// detail_block is given a non-null dummy so it checks only the configuration.
int aging_erase_detail_rst(void)
{
    static const uint8_t any = 0;
    if (const int rc = detail_block(&any, "aging_erase_detail_rst"); rc != AGING_OK)
        return rc;
    const int rc = static_cast<int>(
        dc_flash_erase(g_state.cfg.detail_flash, g_state.cfg.detail_offset, AGING_DETAIL_SIZE));
    return rc | copy_area(Copy::DetailToBak);
}

// Checks the main copy alone: the magic in word 0, then the same 880-byte CRC as
// detail_first_check. Allocation and read failures are reported as AGING_BAD_ARG.
int aging_check_detail_rst(void)
{
    if (!configured() || g_state.cfg.detail_size == 0)
        return AGING_UNCONFIGURED;
    Buffer buf = alloc(AGING_DETAIL_SIZE);
    if (!buf) {
        dc_log_msg(DC_LOG_ERROR, "malloc failed\n");
        return AGING_BAD_ARG;
    }
    if (aging_get_detail_rst(buf.get()) != 0) {
        dc_log_msg(DC_LOG_ERROR, "get detail rst failed\n");
        return AGING_BAD_ARG;
    }
    if (get32(buf.get(), 0) != AGING_DETAIL_MAGIC) {
        dc_log_msg(DC_LOG_ERROR, "Detail magic is invalid\n");
        return AGING_BAD_ARG;
    }
    if (dc_crc32(0, buf.get() + 8, 880) != get32(buf.get(), 4)) {
        dc_log_msg(DC_LOG_ERROR, "Check crc err\n");
        return AGING_BAD_ARG;
    }
    return AGING_OK;
}

// Erases the configured detail_size rather than AGING_DETAIL_SIZE; an unset offset or size is
// logged and treated as success.
int aging_erase_detail_info_area(void)
{
    const aging_config_info &c = g_state.cfg;
    if (c.detail_offset == 0 || c.detail_size == 0) {
        dc_log_msg(DC_LOG_INFO, "Please config detail info area's addr firstly!\r\n");
        return AGING_OK;
    }
    const dc_errcode rc = dc_flash_erase(c.detail_flash, c.detail_offset, c.detail_size);
    if (rc != DC_OK)
        dc_log_msg(DC_LOG_INFO, "Erase detai info area failed(0x%x)!\r\n", rc);
    return static_cast<int>(rc);
}

// Only stores the area; nothing is read or checked here.
int aging_init_tu_result_module(uint32_t flash, uint32_t offset, uint32_t size)
{
    g_tu = {flash, offset, size};
    return AGING_OK;
}

// Records are AGING_TU_RECORD bytes with the key in their first word; the first match is copied to
// out, and a trailing partial record is never looked at. With no match or an unset area, out is
// left as it was and AGING_OK is still returned. E.g. with a 16-byte record and a 40-byte area,
// only offsets 0 and 16 are compared.
int aging_get_tu_result(uint32_t key, void *out)
{
    if (out == nullptr) {
        dc_log_msg(DC_LOG_ERROR, "param is NULL\n");
        return AGING_BAD_ARG;
    }
    if (g_tu.size == 0)
        return AGING_OK;
    Buffer area(static_cast<uint8_t *>(dc_malloc_zero(g_tu.size, kTuOwner)));
    if (!area)
        return AGING_NO_MEM;
    if (const dc_errcode rc = dc_flash_read(g_tu.flash, g_tu.offset, g_tu.size, area.get()); rc != DC_OK) {
        dc_log_msg(DC_LOG_INFO, "Flash read failed(0x%x)!\r\n", rc);
        return static_cast<int>(rc);
    }
    for (uint32_t at = 0; at + AGING_TU_RECORD <= g_tu.size; at += AGING_TU_RECORD) {
        if (get32(area.get(), at) == key) {
            std::memcpy(out, area.get() + at, AGING_TU_RECORD);
            break;
        }
    }
    return AGING_OK;
}

// Needs a prior aging_init_tu_result_module with a non-zero offset.
int aging_erase_tu_result(void)
{
    if (g_tu.offset == 0) {
        dc_log_msg(DC_LOG_INFO, "Please config firstly!\r\n");
        return AGING_BAD_ARG;
    }
    const dc_errcode rc = dc_flash_erase(g_tu.flash, g_tu.offset, g_tu.size);
    dc_log_msg(DC_LOG_INFO, rc == DC_OK ? "success\n" : "fail\n");
    return static_cast<int>(rc);
}

// 1 only when the LOST word holds AGING_PD_RUNNING, which aging_config writes after finding a
// flash test cut by power loss. It also requires pd_offset to be set and seg_size above 4103;
// aging_config sets seg_size to AGING_SEG_SIZE.
int aging_is_power_down(void)
{
    if (!configured() || g_state.cfg.pd_offset == 0 || g_state.seg_size <= 4103)
        return 0;
    uint32_t v = 0;
    return pd_read(AGING_PD_LOST, &v) == 0 && v == AGING_PD_RUNNING ? 1 : 0;
}

// Replaces the LOST word that aging_is_power_down tests.
int aging_power_down_flag_clear(void)
{
    if (!configured() || g_state.cfg.pd_offset == 0)
        return AGING_UNCONFIGURED;
    return pd_write(AGING_PD_LOST, AGING_PD_CLEAR);
}

// The result is the SoC SRAM base plus the offset from dc_cpu_get_qiv_sram_offset, the same offset
// aging_config adds when reading the warm marker.
int aging_get_sram_base(uint32_t *phys)
{
    if (g_dc_cpu_resource == nullptr || g_dc_cpu_resource->sram_base == 0 || phys == nullptr) {
        dc_log_msg(DC_LOG_INFO, "parm error\n");
        return AGING_BAD_ARG;
    }
    *phys = g_dc_cpu_resource->sram_base + dc_cpu_get_qiv_sram_offset();
    return AGING_OK;
}

}  // extern "C"
