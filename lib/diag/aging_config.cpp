// Burn-in configuration: the areas and callbacks, the TLV item lists that
// set up a run, the SRAM hand-over to the boot firmware and the finished
// checks.
#include <varda/log.h>
#include <varda/os.h>
#include <varda/soc.h>
#include <varda/uio.h>

#include <sys/mman.h>

#include <initializer_list>

#include "aging_internal.h"

namespace varda::aging {

// Sets up and drives a burn-in run. aging_config stores the areas in g_state, installs default
// result handlers into g_handlers (indexed by record id), flags a power loss during a flash test
// and repairs the seg and detail areas from their backups. It must come first, since the other
// calls require configured(). Callers build a length-tag-value item list with aging_tlv_handle_new
// and aging_tlv_append. aging_seg_config turns each item, through kRows, into a seg record found
// by id or placed in the first free slot, then mirrors the memory records into SRAM and writes the
// header magic. The finished checks compare each record's mask bits with the high byte of its
// status.
aging_seg_handler g_handlers[64] = {};

namespace {

constexpr uint32_t kTlvOwner = 0x777;
constexpr uint32_t kSramMapSize = 0x4000;

// One row of the item table: the record it works on, the bytes of value it
// reads, and what it does.
struct Row {
    // Matched against each item's tag.
    uint16_t tag;
    // Seg record id the item updates; several tags share one record, each setting its own mask
    // bit.
    uint16_t id;
    uint16_t need;  // value bytes the row reads
    // Every row's need covers the furthest value word its apply reads.
    void (*apply)(aging_seg_record &rec, const uint8_t *value);
};

// Keeps the largest count asked for, with 0xffff as the erased, unset value; given is cut to 16
// bits. E.g. from 0xffff, 3 sets 3, then 2 leaves 3, and 0x10005 counts as 5.
void set_times(aging_seg_record &rec, uint32_t given)
{
    const auto g = static_cast<uint16_t>(given);
    if (rec.times == 0xffff || g > rec.times)
        rec.times = g;
}

// An erased mask (0xffff) is replaced by the bit alone, so erased ones are not kept as set bits;
// e.g. 0xffff then 0x02 gives 0x02, then 0x04 gives 0x06.
void set_mask(aging_seg_record &rec, uint16_t bit) { rec.mask = rec.mask == 0xffff ? bit : rec.mask | bit; }

// Sets the row's mask bit and raises times from the value word at byte TimesAt.
template <uint16_t Bit, uint32_t TimesAt>
void item(aging_seg_record &rec, const uint8_t *v)
{
    set_mask(rec, Bit);
    set_times(rec, get32(v, TimesAt));
}

// Also copies value word 4 into the record at byte 36.
void item2(aging_seg_record &rec, const uint8_t *v)
{
    item<0x02, 8>(rec, v);
    put32(&rec, 36, get32(v, 4));
}

// Also copies value word 8 into the record at byte 56.
void item3(aging_seg_record &rec, const uint8_t *v)
{
    item<0x04, 4>(rec, v);
    put32(&rec, 56, get32(v, 8));
}

// Record 3 keeps a 32-bit mask at byte 48, which pending_clear reads for that id. Value byte 8
// names the bit; an erased mask counts as 0, and bits from 32 up are ignored. E.g. byte 8 of 5 on
// an erased mask stores 0x20.
void flash_item(aging_seg_record &rec, const uint8_t *v)
{
    set_times(rec, get32(v, 4));
    uint32_t mask = get32(&rec, 48);
    if (mask == 0xffffffffu)
        mask = 0;
    const uint32_t bit = v[8];
    if (bit < 32)
        mask |= 1u << bit;
    put32(&rec, 48, mask);
}

void times_item(aging_seg_record &rec, const uint8_t *v) { set_times(rec, get32(v, 4)); }

// Fills one three-word slot: the marker, value word 4 at SlotAt+4 and value word 12 at SlotAt+8.
// aging_set_mem_frequency later writes the SlotAt+4 word to the SRAM address held at SlotAt+8.
template <uint32_t SlotAt>
void freq_item(aging_seg_record &rec, const uint8_t *v)
{
    put32(&rec, SlotAt, AGING_FREQ_MARKER);
    put32(&rec, SlotAt + 4, get32(v, 4));
    put32(&rec, SlotAt + 8, get32(v, 12));
}

// Each tag appears once, so at most one row applies per item. Tags 1 to 4, 18 and 19 build record
// 1 with different mask bits, 9 to 11 record 2, 12 and 13 record 3, and 16, 17 and 20 the three
// frequency slots of record 8.
const Row kRows[] = {
    {1, 1, 8, item<0x01, 4>},   {2, 1, 12, item2},          {3, 1, 12, item3},
    {4, 1, 8, item<0x20, 4>},   {18, 1, 8, item<0x10, 4>},  {19, 1, 8, item<0x40, 4>},
    {9, 2, 12, item<0x01, 8>},  {10, 2, 12, item<0x02, 8>}, {11, 2, 12, item<0x04, 8>},
    {12, 3, 12, flash_item},    {13, 3, 12, flash_item},    {14, 4, 8, times_item},
    {6, 5, 8, times_item},      {7, 6, 8, times_item},      {8, 7, 8, times_item},
    {16, 8, 16, freq_item<12>}, {17, 8, 16, freq_item<24>}, {20, 8, 16, freq_item<36>},
};

// Read-modify-write of one record: an existing record with row.id is updated in place; otherwise a
// fresh all-0xFF record with that id goes to the free slot aging_seg_find reported. Each item
// rewrites its record through aging_seg_write, so the CRC and backup follow every item; a write
// failure is not passed on.
void apply_item(const Row &row, const uint8_t *value)
{
    aging_seg_record rec;
    uint32_t index = 0;
    if (aging_seg_find(&rec, row.id, &index) != AGING_OK) {
        if (index >= AGING_SEG_RECORDS)
            return;  // no free record: the item is dropped
        std::memset(&rec, 0xFF, sizeof rec);
        rec.id = row.id;
    }
    row.apply(rec, value);
    (void)aging_seg_write(index, &rec);
}

// A record counts as done when no bit it asked for is left in status shifted right by 8. E.g. mask
// 0x03 and status 0x0200: 0x02 & 0x03 leaves bit 1, so it is not done. Record 3 uses its 32-bit
// mask at byte 48, record 4 is done once status is no longer 0xffff, and other ids always count as
// done.
bool pending_clear(const aging_seg_record &rec)
{
    switch (rec.id) {
    case 1: case 2: case 5: case 6: case 7: case 9:
        return (rec.mask & (rec.status >> 8)) == 0;
    case 3:
        return (get32(&rec, 48) & (rec.status >> 8)) == 0;
    case 4:
        return rec.status != 0xffff;
    default:
        return true;
    }
}

// 1 when the header reads and holds the magic, 0 without magic, -1 when it
// cannot be read.
int header_state()
{
    uint32_t magic = 0;
    if (aging_seg_area_read(0, &magic, 4) != 0) {
        dc_log_msg(DC_LOG_INFO, "aging_seg_area_read failed!\r\n");
        return -1;
    }
    return magic == AGING_SEG_MAGIC ? 1 : 0;
}

// Walks the item records up to the end mark, skipping the reserved id 8;
// visit returns -1 to go on, else the answer. Without the magic every item
// counts as finished; an unreadable header or record counts as not.
template <class Visit>
int walk_items(Visit visit)
{
    const int head = header_state();
    if (head <= 0)
        return head < 0 ? 0 : 1;
    aging_seg_record rec;
    for (uint32_t i = 1; i < AGING_SEG_RECORDS; ++i) {
        if (aging_seg_read(i, &rec) != 0) {
            dc_log_msg(DC_LOG_INFO, "aging_seg_area_read failed!\r\n");
            return 0;
        }
        if (rec.id == 0xffff)
            return 1;
        if (rec.id == 8)
            continue;
        const int answer = visit(rec);
        if (answer >= 0)
            return answer;
    }
    return 1;
}

// Chooses the copy to keep from the two CRC checks: a sole valid copy overwrites the other, and
// with neither valid nothing is copied.
void repair_seg()
{
    const aging_config_info &c = g_state.cfg;
    const bool main_ok = seg_copy_valid(c.seg_flash, c.seg_offset);
    const bool bak_ok = seg_copy_valid(c.bak_seg_flash, c.bak_seg_offset);
    if (main_ok && bak_ok) {
        // A cut between the main write and its backup copy leaves two valid
        // but different copies; the main one is the newer.
        if (copy_area(Copy::SegToBak) != 0)
            dc_log_msg(DC_LOG_ERROR, "copy data from main to bak fail\n");
    } else if (main_ok) {
        if (copy_area(Copy::SegToBak) != 0)
            dc_log_msg(DC_LOG_ERROR, "copy data from main to bak fail\n");
    } else if (bak_ok) {
        if (copy_area(Copy::BakToSeg) != 0)
            dc_log_msg(DC_LOG_ERROR, "copy data from bak to main fail\n");
    } else {
        dc_log_msg(DC_LOG_ERROR, "Seg main area and bak area is err all, it must be destroyed or not initted\n");
    }
}

// Logs a failed copy by its direction and passes the result through.
int detail_copy(Copy how)
{
    const int rc = copy_area(how);
    if (rc != 0)
        dc_log_msg(DC_LOG_ERROR, "copy data %s fail\n",
                   how == Copy::DetailToBak ? "from main to back\n" : "from bak to main\n");
    return rc;
}

// Decides in two stages. The first parts go first: if exactly one copy fails, it is overwritten
// from the other, and if both fail the backup's code (1) is returned without copying. With both
// first parts sound, the second parts decide: a valid main is copied to the backup, a bad main
// with a valid backup is restored from it, and with both bad the backup's code, 1 or 2, is
// returned.
int repair_detail()
{
    const aging_config_info &c = g_state.cfg;
    const int main1 = detail_first_check(c.detail_flash, c.detail_offset);
    const int bak1 = detail_first_check(c.bak_detail_flash, c.bak_detail_offset);
    if (main1 != 0 && bak1 != 0) {
        dc_log_msg(DC_LOG_DEBUG, "Rst main area and bak area is err all, it must be destroyed or not initted\n");
        return bak1;
    }
    if (main1 != 0)
        return detail_copy(Copy::BakToDetail);
    if (bak1 != 0)
        return detail_copy(Copy::DetailToBak);
    const int main2 = detail_second_check(c.detail_flash, c.detail_offset);
    const int bak2 = detail_second_check(c.bak_detail_flash, c.bak_detail_offset);
    if (main2 != 0 && bak2 == 0)
        return detail_copy(Copy::BakToDetail);
    if (main2 == 0)  // backup invalid, or both valid: the main copy is the newer
        return detail_copy(Copy::DetailToBak);
    return bak2;
}

}  // namespace
}  // namespace varda::aging

using namespace varda::aging;

extern "C" {

// A null cfg returns success without setting configured. The flag word and record copy area sit at
// AGING_SRAM_FLAG and AGING_SRAM_RECORDS in the page cfg->sram points at, and the copy area size
// starts at 256 bytes. The return is only repair_detail's result; seg repair failures are just
// logged.
int aging_config(const aging_config_info *cfg)
{
    if (cfg == nullptr)
        return AGING_OK;
    // The fields are copied, so the caller's struct need not outlive the call, though the SRAM
    // page it points at stays in use.
    g_state.cfg = *cfg;
    g_state.seg_size = AGING_SEG_SIZE;
    auto *page = static_cast<uint8_t *>(cfg->sram);
    g_state.sram_flag = page != nullptr ? reinterpret_cast<volatile uint32_t *>(page + AGING_SRAM_FLAG) : nullptr;
    g_state.sram_records = page != nullptr ? page + AGING_SRAM_RECORDS : nullptr;
    g_state.sram_records_size = 256;
    dc_log_msg(DC_LOG_DEBUG, "Aging config flash<%d> offset<0x%x> size<0x%x>\n", static_cast<int>(cfg->seg_flash),
               cfg->seg_offset, AGING_SEG_SIZE);
    dc_log_msg(DC_LOG_DEBUG, "Aging config bak seg flash<%d> offset<0x%x> size<0x%x>\n",
               static_cast<int>(cfg->bak_seg_flash), cfg->bak_seg_offset, AGING_SEG_SIZE);
    g_state.configured = 1;
    // Defaults go in only while slot 1 is empty. A handler registered for id 1 before this call
    // therefore keeps slots 2, 5, 6, 7 and 9 empty too, and a later aging_config leaves handlers
    // set after the first call alone.
    if (g_handlers[1] == nullptr) {
        for (const uint32_t id : {1u, 2u, 5u, 6u, 9u})
            g_handlers[id] = aging_mem_result_handler;
        g_handlers[7] = aging_l3_result_handler;
    }

    // The header may be set while inner SRAM lacks AGING_WARM_MAGIC or cannot be read. In that
    // case, a PD_TEST word still reading AGING_PD_RUNNING is taken as a power loss during the
    // flash test and recorded in the LOST word that aging_is_power_down reads.
    if (aging_flash_flag_is_valid() && cfg->pd_offset != 0) {
        uint32_t warm = 0;
        const uint32_t at = dc_cpu_get_qiv_sram_offset() + AGING_SRAM_WARM;
        if (!sram_inner_read(at, &warm) || warm != AGING_WARM_MAGIC) {
            uint32_t running = 0;
            if (pd_read(AGING_PD_TEST, &running) == 0 && running == AGING_PD_RUNNING) {
                dc_log_msg(DC_LOG_INFO, "When doing aging flash test, power down!\n");
                (void)pd_write(AGING_PD_LOST, AGING_PD_RUNNING);
            }
        }
    }
    // Repair runs only when asked for and a backup place exists; the detail repair also needs
    // detail_size.
    if (cfg->check_seg != 0 && cfg->bak_seg_offset != 0)
        repair_seg();
    int rc = AGING_OK;
    if (cfg->check_detail != 0 && cfg->bak_detail_offset != 0 && cfg->detail_size != 0)
        rc = repair_detail();
    return rc;
}

// Copies the whole internal state, configuration and SRAM pointers included, so dst must hold
// sizeof(aging_state).
void *get_aging_private_data(void *dst)
{
    if (dst != nullptr)
        std::memcpy(dst, &g_state, sizeof g_state);
    return dst;
}

// Moves only the main detail block; its backup offset is unchanged.
void set_itf_flash_offset(uint32_t offset) { g_state.cfg.detail_offset = offset; }

// A zero size or an unconfigured module leaves the size as it was; the size bounds how many
// records aging_set_mem_flag copies.
void aging_config_mem_seg_area_size(uint32_t size)
{
    if (size == 0)
        return;
    if (!configured()) {
        dc_log_msg(DC_LOG_INFO, "Need config seg module firstly!\r\n");
        return;
    }
    // The copy area lies from 0x800 up to the flag word at 0xFC0.
    if (size > AGING_SRAM_FLAG - AGING_SRAM_RECORDS) {
        dc_log_msg(DC_LOG_INFO, "Need config seg module firstly!\r\n");
        return;
    }
    g_state.sram_records_size = size;
}

// Ids from 64 up are ignored without notice; a null handler empties the slot.
void aging_reg_seg_handler(uint32_t id, aging_seg_handler handler)
{
    if (id < 64)
        g_handlers[id] = handler;
}

void aging_set_led_blink_time(uint32_t ms) { g_led_half_period_ms = ms; }

// Each element has a 4-byte header, a 16-bit length then a 16-bit tag, before its value.
uint32_t tlv_totol_len_get(uint32_t len) { return len + 4; }

// Writes one element at at and lowers room by its full size, returning where the next element
// goes, or null when room cannot hold it. E.g. an 8-byte value with room 20 uses 12 bytes and
// leaves room 8.
uint16_t *tlv_append_v_to_tlv(uint16_t *at, int32_t *room, uint16_t tag, const void *value, uint16_t len)
{
    if (at == nullptr || room == nullptr || value == nullptr || *room <= 0 || *room < int32_t{len} + 4)
        return nullptr;
    put16(at, 0, len);
    put16(at, 2, tag);
    std::memcpy(reinterpret_cast<uint8_t *>(at) + 4, value, len);
    *room -= len + 4;
    return reinterpret_cast<uint16_t *>(reinterpret_cast<uint8_t *>(at) + 4 + len);
}

namespace {

// The element with the tag within len bytes, or null.  `strict`: an element
// is looked at only while len stays above 0 before it.
const uint8_t *tlv_find(const uint16_t *list, int32_t len, uint16_t tag)
{
    const auto *p = reinterpret_cast<const uint8_t *>(list);
    int64_t left = len;
    // Stops when fewer than 4 bytes are left for a header. E.g. len 20 holding values of 4 and 8
    // bytes: the first element spans bytes 0 to 7, the second bytes 8 to 19, then left is 0 and
    // the search ends.
    do {
        if (left < 4)
            return nullptr;
        const uint16_t l = get16(p, 0);
        if (int64_t{l} + 4 > left)
            return nullptr;  // never read past the list
        if (get16(p, 2) == tag)
            return p;
        left -= l + 4;
        p += l + 4;
    } while (left >= 1);
    return nullptr;
}

}  // namespace

// found points at the element's header, not its value; the value starts 4 bytes on.
int tlv_get_v_from_tlv(const uint16_t *list, int32_t len, uint16_t tag, uint16_t **found)
{
    if (list == nullptr || found == nullptr)
        return AGING_BAD_ARG;
    const uint8_t *e = tlv_find(list, len, tag);
    if (e == nullptr)
        return AGING_NOT_FOUND;
    *found = reinterpret_cast<uint16_t *>(const_cast<uint8_t *>(e));
    return AGING_OK;
}

int tlv_get_v_len_from_tlv(const uint16_t *list, int32_t len, uint16_t tag, uint16_t *value_len)
{
    if (list == nullptr || value_len == nullptr)
        return AGING_BAD_ARG;
    const uint8_t *e = tlv_find(list, len, tag);
    if (e == nullptr)
        return AGING_NOT_FOUND;
    *value_len = get16(e, 0);
    return AGING_OK;
}

// element is a whole element, header included, and must have the same length as the one found. It
// is copied over that header and value in place, with memmove allowing the two to overlap.
int tlv_put_v_to_tlv(uint16_t *list, int32_t len, uint16_t tag, const void *element)
{
    if (list == nullptr || element == nullptr)
        return AGING_BAD_ARG;
    const uint8_t *e = tlv_find(list, len, tag);
    if (e == nullptr)
        return AGING_NOT_FOUND;
    if (get16(element, 0) != get16(e, 0))
        return AGING_BAD_ARG;
    std::memmove(const_cast<uint8_t *>(e), element, get16(e, 0) + 4u);
    return AGING_OK;
}

// Hands back the current element in cur and the position after it, lowering left by its size; the
// last element is still returned and leaves left at 0.
uint16_t *tlv_get_next_v_from_tlv(uint16_t *at, int32_t *left, uint16_t **cur)
{
    if (at == nullptr || left == nullptr || cur == nullptr || *left < 4)
        return nullptr;
    const uint16_t l = get16(at, 0);
    if (int64_t{l} + 4 > *left)
        return nullptr;
    *cur = at;
    *left -= l + 4;
    return reinterpret_cast<uint16_t *>(reinterpret_cast<uint8_t *>(at) + 4 + l);
}

// Steps past the current element only when another follows: because of >=, an element ending
// exactly at the end of left gives null. E.g. left 12 with an 8-byte value gives null, while left
// 13 gives the next position with left 1.
uint16_t *tlv_get_netx_tlv(uint16_t *at, int32_t *left)
{
    if (at == nullptr || left == nullptr || *left < 4)
        return nullptr;
    const uint16_t l = get16(at, 0);
    if (int64_t{l} + 4 >= *left)
        return nullptr;
    *left -= l + 4;
    return reinterpret_cast<uint16_t *>(reinterpret_cast<uint8_t *>(at) + 4 + l);
}

// Starts empty, with list null and total 0, which aging_tlv_append and aging_seg_config take as no
// items.
aging_tlv_handle *aging_tlv_handle_new(void)
{
    return static_cast<aging_tlv_handle *>(dc_malloc_zero(sizeof(aging_tlv_handle), kTlvOwner));
}

// Frees the list and the handle and nulls the caller's pointer; a second call finds null and
// returns AGING_OK.
int aging_tlv_handle_delete(aging_tlv_handle **h)
{
    if (h == nullptr)
        return AGING_BAD_ARG;
    if (*h != nullptr) {
        dc_free((*h)->list);
        dc_free(*h);
        *h = nullptr;
    }
    return AGING_OK;
}

// Grows the list by reallocating: a new buffer of total+len+4 bytes takes the old elements, then
// the new header and value, and the old list is freed. The sum is kept, in 64 bits, within
// 0x7fffffff, the positive range of the int32_t lengths the walkers take. On failure the handle is
// unchanged.
int aging_tlv_append(aging_tlv_handle *h, uint16_t tag, const void *value, uint16_t len)
{
    if (h == nullptr || value == nullptr)
        return AGING_BAD_ARG;
    const uint64_t total = uint64_t{h->total} + len + 4;
    if (total > 0x7fffffff)
        return AGING_NO_MEM;
    auto *list = static_cast<uint8_t *>(dc_malloc(static_cast<uint32_t>(total), kTlvOwner));
    if (list == nullptr)
        return AGING_NO_MEM;
    if (h->total != 0)
        std::memcpy(list, h->list, h->total);
    put16(list, h->total, len);
    put16(list, h->total + 2, tag);
    std::memcpy(list + h->total + 4, value, len);
    dc_free(h->list);
    h->list = reinterpret_cast<uint16_t *>(list);
    h->total = static_cast<uint32_t>(total);
    return AGING_OK;
}

// The walk stops at the first element running past total. The header is written last, after
// aging_set_mem_flag mirrors the records, and only its result is returned; item and mirror
// failures are not reported.
int aging_seg_config(const aging_tlv_handle *items)
{
    if (!configured())
        return AGING_UNCONFIGURED;
    if (items != nullptr && items->list != nullptr) {
        const auto *p = reinterpret_cast<const uint8_t *>(items->list);
        uint64_t at = 0;
        while (at + 4 <= items->total) {
            const uint16_t len = get16(p, static_cast<uint32_t>(at));
            const uint16_t tag = get16(p, static_cast<uint32_t>(at + 2));
            if (at + 4 + len > items->total)
                break;
            for (const Row &row : kRows) {
                // A value shorter than the words its row reads is ignored.
                if (row.tag == tag && len >= row.need)
                    apply_item(row, p + at + 4);
            }
            at += 4 + len;
        }
    }
    (void)aging_set_mem_flag();
    return aging_seg_write_header();
}

// Rebuilds the SRAM copy area from flash. It is zeroed, then records with ids 1, 2, 5, 6, 7 and 9
// are copied in slot order while each fits, and record 8 programs its frequency slots instead. The
// walk stops at the end mark or a read failure. The flag word gets the seg magic only afterwards,
// and the inner SRAM marker is written last.
int aging_set_mem_flag(void)
{
    if (!configured() || g_state.sram_records == nullptr)
        return AGING_BAD_ARG;
    std::memset(g_state.sram_records, 0, g_state.sram_records_size);
    uint32_t used = 0;
    aging_seg_record rec;
    for (uint32_t i = 1; i < AGING_SEG_RECORDS; ++i) {
        if (aging_seg_read(i, &rec) != 0 || rec.id == 0xffff)
            break;
        switch (rec.id) {
        case 1: case 2: case 5: case 6: case 7: case 9:
            if (used + AGING_SEG_RECORD <= g_state.sram_records_size) {
                std::memcpy(g_state.sram_records + used, &rec, sizeof rec);
                used += AGING_SEG_RECORD;
            }
            break;
        case 8:
            aging_set_mem_frequency(&rec, 1);
            break;
        default:
            break;
        }
    }
    *g_state.sram_flag = AGING_SEG_MAGIC;
    (void)sram_inner_write(AGING_SRAM_MARKER, AGING_MARKER_MAGIC);
    return AGING_OK;
}

// Clears the flag word but writes the same inner SRAM marker as aging_set_mem_flag.
int aging_clear_mem_flag(void)
{
    if (!configured() || g_state.sram_flag == nullptr)
        return AGING_BAD_ARG;
    *g_state.sram_flag = 0;
    (void)sram_inner_write(AGING_SRAM_MARKER, AGING_MARKER_MAGIC);
    return AGING_OK;
}

// Maps inner SRAM once. For each of the three slots carrying either marker, it writes two words at
// the physical address in the slot's third word: AGING_PD_RUNNING and the slot value when enable
// is 1, zeros otherwise. Subtracting sram_base gives the map offset; e.g. base B and address
// B+0x10 write the words at map offsets 0x10 and 0x14.
void aging_set_mem_frequency(const aging_seg_record *rec, uint32_t enable)
{
    if (rec == nullptr) {
        dc_log_msg(DC_LOG_ERROR, "seg is null pointer!\r\n");
        return;
    }
    if (g_dc_cpu_resource == nullptr)
        return;
    void *va = nullptr;
    const int rc = uio_get_map_vaddr("sram", "sram_inner", kSramMapSize, 0, &va);
    if (rc != 0 || va == nullptr) {
        dc_log_msg(DC_LOG_INFO, "uio_get_map_vaddr sram/sram_inner err(%d)\n", rc);
        return;
    }
    const uint64_t base = g_dc_cpu_resource->sram_base;
    for (const uint32_t slot : {12u, 24u, 36u}) {
        const uint32_t marker = get32(rec, slot);
        const uint64_t addr = get32(rec, slot + 8);
        if (marker != AGING_FREQ_MARKER && marker != AGING_FREQ_MARKER_OLD)
            continue;
        // Both words must lie inside the map: a slot at its last word would
        // put its value past the end.
        if (addr < base || addr % 4 != 0 || addr + 8 > base + kSramMapSize)
            continue;
        auto *w = reinterpret_cast<volatile uint32_t *>(static_cast<uint8_t *>(va) + (addr - base));
        w[0] = enable == 1 ? AGING_PD_RUNNING : 0;
        w[1] = enable == 1 ? get32(rec, slot + 4) : 0;
    }
    munmap(va, kSramMapSize);
}

// 1 only when every record up to the end mark is done; any record id above 63, or any record with
// bits still pending, gives 0.
int aging_test_is_finished(void)
{
    return walk_items([](const aging_seg_record &rec) {
        if (rec.id > 63)
            return 0;
        if (!pending_clear(rec)) {
            dc_log_msg(DC_LOG_INFO, "Aging test is not finished, need reboot for the other test item!\r\n");
            return 0;
        }
        return -1;
    });
}

// 1 when the first record with this id is done and 0 when it is pending; an id with no record also
// gives 1, since the walk reaches the end.
int aging_item_is_finished(uint32_t id)
{
    return walk_items([id](const aging_seg_record &rec) {
        if (rec.id != id)
            return -1;
        return pending_clear(rec) ? 1 : 0;
    });
}

}  // extern "C"
