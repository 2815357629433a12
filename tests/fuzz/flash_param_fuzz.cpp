// The flash parameter area: two copies of arbitrary bytes and an item table
// over an in-memory flash whose reads, writes and erases fail on demand;
// load, get and put, save, restore of the defaults, the whole-image calls,
// erase, the validity checks and a load again.  The oracle follows the copy format
// and the load's decision table: a load gives the newer valid copy, the
// defaults or an error, never a mix; after any failed save a fresh load
// still finds the last saved items or the new ones.
//
// Input: area length (1 byte), item count (1 byte), flags (1 byte: bits 0-3
// make the main and backup copies' magic and checksum right, bit 4 takes
// the item ids from the input, bit 5 starts the backup as a copy of main),
// failing flash calls (4 bytes, one bit a call), per item offset (2), size
// (1) and id (1), the two copies and the defaults, then operations.
#include <varda/flash_param.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "be_bytes.h"
#include "fuzz.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kMainIndex = 1;
constexpr std::uint32_t kMainAddr = 0x1000;
constexpr std::uint32_t kBakIndex = 2;
constexpr std::uint32_t kBakAddr = 0x2000;
constexpr dc_errcode kBadParam = 0x1E00001;
constexpr dc_errcode kLoadFailed = 0x1E00002;
constexpr int kReadFault = 0x7001;
constexpr int kWriteFault = 0x7002;
constexpr int kEraseFault = 0x7003;

// The flash: one copy at each place; failing calls write nothing.
struct Flash {
    std::map<std::pair<std::uint32_t, std::uint32_t>, Bytes> copies;
    std::uint32_t fail_mask = 0;
    unsigned calls = 0;
    unsigned failures = 0;
    unsigned changes = 0;

    bool fails()
    {
        const bool f = calls < 32 && ((fail_mask >> calls) & 1) != 0;
        ++calls;
        failures += f ? 1 : 0;
        return f;
    }
} flash;

int flash_read(std::uint32_t index, std::uint32_t addr, std::uint32_t len, void *buf)
{
    if (flash.fails())
        return kReadFault;
    const Bytes &c = flash.copies.at({index, addr});
    FUZZ_CHECK(len == c.size(), "read of 0x%x bytes from an area of 0x%zx", len, c.size());
    std::memcpy(buf, c.data(), len);
    return 0;
}

int flash_write(std::uint32_t index, std::uint32_t addr, std::uint32_t len, const void *buf)
{
    if (flash.fails())
        return kWriteFault;
    Bytes &c = flash.copies.at({index, addr});
    FUZZ_CHECK(len == c.size(), "write of 0x%x bytes to an area of 0x%zx", len, c.size());
    for (const std::uint8_t b : c)
        FUZZ_CHECK(b == 0xFF, "a write over flash that was not erased");
    std::memcpy(c.data(), buf, len);
    ++flash.changes;
    return 0;
}

int flash_erase(std::uint32_t index, std::uint32_t addr, std::uint32_t len)
{
    if (flash.fails())
        return kEraseFault;
    Bytes &c = flash.copies.at({index, addr});
    FUZZ_CHECK(len == c.size(), "erase of 0x%x bytes of an area of 0x%zx", len, c.size());
    std::fill(c.begin(), c.end(), 0xFF);
    ++flash.changes;
    return 0;
}

using varda_fuzz::le32;
using varda_fuzz::put_le32;

std::uint32_t checksum(const Bytes &img)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 16; i < img.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4 && i + k < img.size(); ++k)
            word |= std::uint32_t{img[i + k]} << (8 * k);
        sum += word;
    }
    return sum;
}

struct Item {
    std::uint32_t id, offset, size;
    Bytes def;
};

struct Area {
    std::uint32_t len = 0;
    std::vector<Item> items;  // by id, once the table is valid
    bool overlapping = false;

    std::uint32_t magic() const { return le32(items[0].def, 12); }
    // 0, the magic's code or the checksum's.
    dc_errcode validate(const Bytes &img) const
    {
        if (le32(img, 12) != magic())
            return 0x1E00001;
        return le32(img, 0) == checksum(img) ? 0 : 0x1E00002;
    }
    void restore(Bytes &img) const
    {
        for (const Item &it : items)
            std::copy(it.def.begin(), it.def.end(), img.begin() + it.offset);
    }
    void seal(Bytes &img) const
    {
        put_le32(img, 4, le32(img, 4) + 1);
        put_le32(img, 0, checksum(img));
    }
    // What a load keeps of an image: everything but the checksum and the
    // write count; with overlapping items only the bytes outside them are
    // fixed by the format.
    Bytes kept(const Bytes &img) const { return Bytes(img.begin() + 8, img.end()); }
};

// The table as the format requires it: ids 0 .. n-1 once each, inside the
// area, item 0 the header at offset 0.
bool table_valid(const std::vector<Item> &raw, std::uint32_t len)
{
    std::set<std::uint32_t> ids;
    for (const Item &it : raw) {
        if (it.id >= raw.size() || !ids.insert(it.id).second || std::uint64_t{it.offset} + it.size > len)
            return false;
        if (it.id == 0 && (it.offset != 0 || it.size < 16))
            return false;
    }
    return true;
}

std::vector<dc_flash_para_item> table_of(const std::vector<Item> &raw)
{
    std::vector<dc_flash_para_item> t;
    for (const Item &it : raw)
        t.push_back({it.id, it.offset, it.size, it.def.data()});
    return t;
}

Bytes image_of(dc_flash_para_handle *h, std::uint32_t len)
{
    Bytes img(len);
    std::uint32_t got = len;
    FUZZ_CHECK(dc_flash_para_get_all(h, img.data(), &got) == 0 && got == len, "get_all");
    return img;
}

// Each area length has places of its own on flash, and so a shared image
// of its own (keyed by the main copy's place) that fits it.
dc_flash_para_info info_for(std::uint32_t len)
{
    constexpr std::uint32_t kStride = 0x10000;
    return {flash_read, flash_write, flash_erase, kMainAddr + len * kStride, kMainIndex,
            kBakAddr + len * kStride, kBakIndex, len};
}

using FlashPlace = std::pair<std::uint32_t, std::uint32_t>;
FlashPlace main_place(const dc_flash_para_info &info) { return {info.main_flash_index, info.main_flash_addr}; }
FlashPlace bak_place(const dc_flash_para_info &info) { return {info.bak_flash_index, info.bak_flash_addr}; }

// One handle for each area length, kept for the whole run and loaded afresh
// by every input: the semaphore module keeps the record of every handle
// deleted, so that a stale one is refused, and a handle made and deleted
// by each input would grow a long run without end.  (Their shared images
// go with the sandbox's IPC namespace.)
dc_flash_para_handle *handle_for(const dc_flash_para_info &info)
{
    static auto &handles = *new std::map<std::uint32_t, dc_flash_para_handle *>;
    dc_flash_para_handle *&h = handles[info.len];
    if (h == nullptr)
        h = dc_new_flash_para(&info);
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    varda_fuzz::Input in(data, size);
    Area area;
    area.len = 16 + in.take<std::uint8_t>() % 200;
    const std::uint32_t n = 1 + in.take<std::uint8_t>() % 8;
    const auto flags = in.take<std::uint8_t>();
    const auto fail_mask = in.take<std::uint32_t>();

    std::vector<Item> raw;
    for (std::uint32_t i = 0; i < n; ++i) {
        Item it{};
        it.offset = in.take<std::uint16_t>() % (area.len + 8);
        it.size = in.take<std::uint8_t>();
        const auto id = in.take<std::uint8_t>();
        it.id = (flags & 0x10) != 0 ? id % 70u : i;
        if ((flags & 0x10) == 0) {
            // A well-formed table most of the time: inside the area.
            it.offset = i == 0 ? 0 : 16 + it.offset % (area.len - 16 + 1);
            it.size = i == 0 ? 16 + it.size % (area.len - 16 + 1) : it.size % (area.len - it.offset + 1);
        }
        raw.push_back(it);
    }
    auto copy_bytes = [&](std::size_t len) {
        const auto b = in.bytes(len);
        Bytes out(b.begin(), b.end());
        out.resize(len, 0xFF);
        return out;
    };
    Bytes main_copy = copy_bytes(area.len);
    Bytes bak_copy = (flags & 0x20) != 0 ? main_copy : copy_bytes(area.len);
    for (Item &it : raw)
        it.def = copy_bytes(it.size);

    const bool valid_table = table_valid(raw, area.len);
    if (valid_table) {
        area.items.resize(n);
        for (const Item &it : raw)
            area.items[it.id] = it;
        std::vector<int> owner(area.len, -1);
        for (const Item &it : area.items)
            for (std::uint32_t b = it.offset; b < it.offset + it.size; ++b) {
                area.overlapping |= owner[b] >= 0;
                owner[b] = static_cast<int>(it.id);
            }
        const std::uint32_t magic = area.magic();
        for (auto [copy, bit] : {std::pair{&main_copy, 0}, std::pair{&bak_copy, 2}}) {
            if ((flags >> bit & 1) != 0)
                put_le32(*copy, 12, magic);
            if ((flags >> (bit + 1) & 1) != 0)
                put_le32(*copy, 0, checksum(*copy));
        }
    }

    const dc_flash_para_info info = info_for(area.len);
    flash = Flash{};
    flash.copies[main_place(info)] = main_copy;
    flash.copies[bak_place(info)] = bak_copy;
    flash.fail_mask = fail_mask;

    dc_flash_para_handle *h = handle_for(info);
    FUZZ_CHECK(h != nullptr, "no handle for an area of %u bytes", area.len);
    const auto table = table_of(raw);
    const dc_errcode rc = dc_flash_para_init_item(h, table.data(), n);

    if (!valid_table) {
        FUZZ_CHECK(rc == kLoadFailed, "a malformed item table loaded: 0x%x", rc);
        FUZZ_CHECK(flash.calls == 0, "flash used for a malformed table");
        FUZZ_CHECK(dc_flash_para_get_item(h, 0) == nullptr, "items of a malformed table");
        return 0;
    }

    // The load's decision.
    const bool read_failed = (fail_mask & 3) != 0;
    const bool main_ok = area.validate(main_copy) == 0;
    const bool bak_ok = area.validate(bak_copy) == 0;
    Bytes expected;
    bool saves = true;
    if (main_ok && bak_ok && main_copy == bak_copy) {
        expected = main_copy;
        saves = false;
    } else if (main_ok && (!bak_ok || le32(main_copy, 4) >= le32(bak_copy, 4))) {
        expected = main_copy;
    } else if (bak_ok) {
        expected = bak_copy;
    } else {
        expected = main_copy;
        area.restore(expected);
    }
    const bool from_defaults = !main_ok && !bak_ok;
    const Bytes winner = expected;
    if (saves)
        area.seal(expected);

    if (read_failed) {
        FUZZ_CHECK(rc == kLoadFailed, "load with a failing read: 0x%x", rc);
        FUZZ_CHECK(flash.changes == 0, "flash changed by a failed load");
        return 0;
    }
    const bool save_failed = saves && (fail_mask & 0x3C) != 0;
    const int first_fault = (fail_mask & 4) != 0 ? kEraseFault : (fail_mask & 8) != 0 ? kWriteFault
                            : (fail_mask & 16) != 0 ? kEraseFault : kWriteFault;
    FUZZ_CHECK(rc == static_cast<dc_errcode>(save_failed ? first_fault : 0), "load result 0x%x", rc);
    if (!(area.overlapping && from_defaults))
        FUZZ_CHECK(image_of(h, area.len) == expected, "the loaded image is neither copy nor the defaults");
    if (!saves)
        FUZZ_CHECK(flash.changes == 0, "equal valid copies were rewritten");
    if (saves && !save_failed)
        for (const auto &[place, c] : flash.copies)
            FUZZ_CHECK(c == expected, "copy %u not saved", place.first);

    // What a later load may find: the image of every save that could have
    // reached flash since the last complete one.
    Bytes model = image_of(h, area.len);
    const Bytes bak_at_load = flash.copies.count(bak_place(info)) != 0 ? bak_copy : Bytes{};
    std::vector<Bytes> committed = {model};
    if (save_failed)
        committed.push_back(winner);
    bool track = !from_defaults;
    auto after_save = [&](unsigned failures_before) {
        if (flash.failures == failures_before)
            committed = {model};
        else
            committed.push_back(model);
    };

    for (int op = 0; op < 16 && !in.empty(); ++op) {
        switch (in.take<std::uint8_t>() % 6) {
        case 0: {  // change an item in place, maybe saving
            const std::uint32_t id = in.take<std::uint8_t>() % (n + 2);
            const auto bytes = in.sized_bytes();
            const bool save = in.take_bool();
            auto *p = static_cast<std::uint8_t *>(dc_flash_para_get_item(h, id));
            if (id >= n) {
                FUZZ_CHECK(p == nullptr, "item %u of %u", id, n);
                break;
            }
            const Item &it = area.items[id];
            FUZZ_CHECK(p == static_cast<std::uint8_t *>(h->main) + it.offset, "item %u not in the image", id);
            const std::size_t k = std::min<std::size_t>(bytes.size(), it.size);
            std::copy_n(bytes.begin(), k, p);
            std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(k), model.begin() + it.offset);
            const unsigned failures = flash.failures;
            // A failed save is reported, not only logged.
            const dc_errcode put = dc_flash_para_put_item(h, save ? 1 : 0);
            FUZZ_CHECK((put == 0) == (flash.failures == failures), "put 0x%x", put);
            if (save) {
                area.seal(model);
                after_save(failures);
            }
            break;
        }
        case 1:
            FUZZ_CHECK(dc_flash_para_restore_default(h) == 0, "restore");
            if (area.overlapping)
                track = false, model = image_of(h, area.len);
            else
                area.restore(model);
            break;
        case 2: {
            Bytes all = copy_bytes(area.len);
            FUZZ_CHECK(dc_flash_para_set_all(h, all.data()) == 0, "set_all");
            model = all;
            break;
        }
        case 3: {
            const std::uint32_t which = in.take<std::uint8_t>() % 4;
            const bool fails = (which == 1 || which == 2) && flash.calls < 32 && ((fail_mask >> flash.calls) & 1) != 0;
            const dc_errcode e = dc_flash_para_erase(h, which);
            FUZZ_CHECK(e == (which == 1 || which == 2 ? (fails ? kEraseFault : 0) : kBadParam), "erase(%u) 0x%x",
                       which, e);
            // An erased copy is the caller's choice, not a lost save.
            track &= !(which == 1 || which == 2);
            break;
        }
        case 4: {
            const dc_errcode e = dc_flash_para_self_test(h);
            const dc_errcode want = area.validate(model) | area.validate(bak_at_load);
            FUZZ_CHECK(e == want, "self test 0x%x, expected 0x%x", e, want);
            break;
        }
        default: {
            const std::uint32_t which = in.take<std::uint8_t>() % 4;
            const bool fails = (which == 1 || which == 2) && flash.calls < 32 && ((fail_mask >> flash.calls) & 1) != 0;
            std::uint32_t valid = 7;
            const dc_errcode e = dc_flash_para_is_valid(h, which, &valid);
            if (which != 1 && which != 2) {
                FUZZ_CHECK(e == kBadParam, "is_valid(%u) 0x%x", which, e);
                break;
            }
            const Bytes &c = flash.copies.at(which == 1 ? main_place(info) : bak_place(info));
            FUZZ_CHECK(e == 0 && valid == (!fails && area.validate(c) == 0 ? 1u : 0u), "is_valid(%u) 0x%x %u", which, e,
                       valid);
            break;
        }
        }
        FUZZ_CHECK(image_of(h, area.len) == model, "image differs from its model after operation %d", op);
    }

    // A fresh load over what is on flash now, without failures, finds one of
    // the saved images (the load reads both copies into the image anew).  An
    // image saved after the caller overwrote its magic is no valid copy: the
    // load rightly falls back to the defaults then.
    for (const Bytes &c : committed)
        track &= area.validate(c) == 0;
    if (track && area.magic() != 0xFFFFFFFF) {
        flash.fail_mask = 0;
        flash.calls = 32;
        FUZZ_CHECK(dc_flash_para_init_item(h, table.data(), n) == 0, "second load");
        const Bytes found = area.kept(image_of(h, area.len));
        bool known = false;
        for (const Bytes &c : committed)
            known |= area.kept(c) == found;
        FUZZ_CHECK(known, "a fresh load found an image that was never saved");
    }
    return 0;
}
