// Burn-in item lists and detail areas from arbitrary bytes, in process: the
// TLV walks over a buffer of exactly the input's size (the sanitizer sees
// any read past it), the set-up of records from the input as an item list,
// and the result lists loaded afresh from the input as a detail area.
//
// The oracle walks the detail area from its layout ({length, tag, value}
// elements up to the erased pair 0xffff 0xffff; an element running past the
// area ends the walk; an erased tag or a class above 9 is stepped over):
// every id's callbacks give that class's elements newest first with their
// values, and a result added to flash lands in the free space when it fits
// and is refused with "no space" otherwise.
//
// Input: the whole input is the list and the detail area; its first byte
// also picks the tag the TLV walks look for.
#include <varda/aging.h>
#include <varda/flash.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/aging_internal.h"
#include "fuzz.h"
#include <nor_flash.h>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDetail = 0x20000;
constexpr uint32_t kDetailSize = 0x2000;

uint16_t le16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

struct Element {
    uint16_t tag;
    Bytes value;
    bool operator==(const Element &) const = default;
};

struct Walk {
    std::vector<Element> by_class[10];  // newest first
    size_t free_at = 0;
    bool has_free = false;
};

Walk walk(const Bytes &area)
{
    Walk w;
    size_t at = 0;
    while (at + 4 <= area.size()) {
        const uint16_t len = le16(area, at), tag = le16(area, at + 2);
        if (len == 0xffff && tag == 0xffff) {
            w.free_at = at;
            w.has_free = true;
            break;
        }
        if (at + 4 + len > area.size())
            break;
        if (tag != 0xffff && (tag >> 8) <= 9) {
            const auto v = area.begin() + static_cast<std::ptrdiff_t>(at + 4);
            w.by_class[tag >> 8].insert(w.by_class[tag >> 8].begin(), Element{tag, Bytes(v, v + len)});
        }
        at += 4 + len;
    }
    return w;
}

std::vector<Element> g_seen;
uint32_t g_class = 0;
const Walk *g_want = nullptr;

void collect(uint32_t cls, uint32_t tag, const void *data, uint32_t one)
{
    FUZZ_CHECK(cls == g_class && one == 1 && data != nullptr, "callback of class %u for id %u", cls, g_class);
    const auto &want = g_want->by_class[cls];
    const size_t i = g_seen.size();
    FUZZ_CHECK(i < want.size(), "class %u: more results than the area holds", cls);
    FUZZ_CHECK(tag == (want[i].tag & 0xffu), "class %u result %zu: tag 0x%x, expected 0x%x", cls, i, tag,
               want[i].tag & 0xffu);
    const auto *p = static_cast<const uint8_t *>(data);
    g_seen.push_back({want[i].tag, Bytes(p, p + want[i].value.size())});
}

void tlv_walks(const uint8_t *data, size_t size)
{
    const uint16_t tag = data[0];
    auto *list = static_cast<uint16_t *>(std::malloc(size));
    std::memcpy(list, data, size);
    const auto len = static_cast<int32_t>(size);
    uint16_t *found = nullptr;
    uint16_t value_len = 0;
    if (tlv_get_v_from_tlv(list, len, tag, &found) == 0)
        FUZZ_CHECK(reinterpret_cast<uint8_t *>(found) + 4 + found[0] <= reinterpret_cast<uint8_t *>(list) + size,
                   "found element past the list");
    (void)tlv_get_v_len_from_tlv(list, len, tag, &value_len);
    int32_t left = len;
    for (uint16_t *at = list; at != nullptr;) {
        uint16_t *cur = nullptr;
        at = tlv_get_next_v_from_tlv(at, &left, &cur);
        FUZZ_CHECK(left >= 0, "left %d", left);
    }
    left = len;
    for (uint16_t *at = list; at != nullptr;)
        at = tlv_get_netx_tlv(at, &left);

    const aging_tlv_handle items{list, static_cast<uint32_t>(size)};
    (void)aging_seg_config(&items);
    FUZZ_CHECK(aging_flash_flag_is_valid() == 1, "header not written");
    std::free(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static varda::sim::MtdDevice *const mtd = varda::test::install_nor_flash(0, "aging", 0x30000);
    FUZZ_CHECK(mtd != nullptr, "no flash");
    // Nothing reads the flash's records of operations and requests: kept
    // over a long run they would fill the memory.
    mtd->clear_ops();
    mtd->ioctl_log.clear();
    if (size == 0 || size > kDetailSize)
        return 0;

    aging_config_info cfg{};
    cfg.detail_offset = kDetail;
    cfg.detail_size = kDetailSize;
    (void)aging_config(&cfg);
    (void)aging_seg_area_erase(0, AGING_SEG_SIZE);
    tlv_walks(data, size);

    // One record for each id, so that every list is asked for.
    for (uint16_t id = 1; id <= 9; ++id) {
        aging_seg_record rec;
        std::memset(&rec, 0, sizeof rec);
        rec.id = id;
        FUZZ_CHECK(aging_seg_write(id, &rec) == 0, "record %u not written", id);
    }

    Bytes area(kDetailSize, 0xFF);
    std::memcpy(area.data(), data, size);
    FUZZ_CHECK(dc_flash_erase(0, kDetail, kDetailSize) == DC_OK &&
                   dc_flash_write(0, kDetail, kDetailSize, area.data()) == DC_OK,
               "detail area not written");
    varda::aging::forget_results();
    const Walk want = walk(area);
    g_want = &want;
    for (uint32_t id = 1; id <= 9; ++id) {
        uint32_t pass = 0;
        g_seen.clear();
        g_class = id;
        FUZZ_CHECK(aging_seg_test_result_get(&pass, id, collect) == 0, "id %u not read", id);
        FUZZ_CHECK(g_seen == want.by_class[id], "id %u: %zu results, the area holds %zu", id, g_seen.size(),
                   want.by_class[id].size());
    }

    const uint8_t v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const int rc = aging_result_add_to_flash(0x30C, sizeof v, v);
    const bool fits = want.has_free && want.free_at + 4 + sizeof v <= kDetailSize;
    FUZZ_CHECK(rc == (fits ? 0 : AGING_NO_SPACE), "add to flash gave %d (free space %s at %zu)", rc,
               want.has_free ? "found" : "none", want.free_at);
    Bytes after(kDetailSize);
    FUZZ_CHECK(dc_flash_read(0, kDetail, kDetailSize, after.data()) == DC_OK, "detail area not read");
    if (fits) {
        const uint8_t head[4] = {sizeof v, 0, 0x0C, 0x03};
        FUZZ_CHECK(std::memcmp(after.data() + want.free_at, head, 4) == 0 &&
                       std::memcmp(after.data() + want.free_at + 4, v, sizeof v) == 0,
                   "added result not at the free space %zu", want.free_at);
        std::copy(head, head + 4, area.begin() + static_cast<std::ptrdiff_t>(want.free_at));
        std::copy(v, v + sizeof v, area.begin() + static_cast<std::ptrdiff_t>(want.free_at + 4));
    }
    FUZZ_CHECK(after == area, "add to flash changed the area elsewhere");
    return 0;
}
