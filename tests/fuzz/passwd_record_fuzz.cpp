// The menu password record read from arbitrary bytes in its main and spare
// places, then changed (or cleared) with program and erase steps failing on
// demand.  The oracle follows the record format: the read takes the valid
// newest sealed record, else a main record with the magic, else none (and
// then writes an empty sealed record); without a spare place named, the
// main record with the magic, and the spare's bytes are never touched;
// entries are served only below the count and never past the third; after
// a change or a clear, a fresh read finds the new record when the store
// said so, else what the session then holds, which with a spare place is
// the old record.
//
// Input: flags (1 byte: bits 0 and 1 make the main place's magic and seal
// right, bits 2 and 3 the spare's, bit 4 starts the spare as a copy of the
// main place, bit 5 makes the change a clear, bit 6 puts the record in the
// flash's last block, bit 7 names no spare place), faults (1 byte: bits 0-3 fail the main place's
// programs and erases and the spare's, bits 4-5 let that many requests
// through first), the two sequences (4 bytes each), the two counts (1 byte
// each), the two records (256 bytes each, erased where the input ends),
// then the new current entry (64 bytes).
#include <kmenu.h>
#include <varda/flash.h>

#include <nor_flash.h>
#include <varda_sim/mtd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "be_bytes.h"
#include "fuzz.h"

namespace {

using namespace varda::sim;
using Record = std::array<std::uint8_t, kPasswdRecordSize>;

constexpr std::uint32_t kBlock = 0x10000;
constexpr std::uint32_t kBlocks = 8;

using varda_fuzz::le32;
using varda_fuzz::put_le32;

// CRC-32 (reflected, 0xEDB88320) of all bytes but the check word at 16.
std::uint32_t crc_of(const Record &r)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (i >= 16 && i < 20)
            continue;
        crc ^= r[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

bool has_magic(const Record &r) { return le32(r, 0) == kPasswdMagic; }
bool sealed(const Record &r)
{
    return has_magic(r) && le32(r, 8) == kPasswdSeal && le32(r, 4) <= kPasswdEntries && le32(r, 16) == crc_of(r);
}

// What the record gives to its readers: the count and the entries below it.
struct Content {
    std::uint32_t count = 0;
    std::array<std::uint8_t, 3 * 48> keys{};  // salt and key of each entry
    bool operator==(const Content &) const = default;
};

Content content_of(const std::optional<Record> &r)
{
    Content c;
    if (!r)
        return c;
    c.count = std::min<std::uint32_t>(le32(*r, 4), kPasswdEntries);
    for (std::uint32_t i = 0; i < c.count; ++i)
        std::memcpy(c.keys.data() + 48 * i, r->data() + 64 + 64 * i, 48);
    return c;
}

// What the passwords' readers find now.
Content read_back()
{
    Content c;
    for (std::uint32_t i = 0; i < 4; ++i) {
        std::array<std::uint8_t, 16> salt{};
        std::array<std::uint8_t, 32> key{};
        if (passwrd_get_in_flash(salt.data(), key.data(), i) != 0)
            continue;
        FUZZ_CHECK(i < kPasswdEntries && i == c.count, "entry %u served after %u entries", i, c.count);
        std::memcpy(c.keys.data() + 48 * i, salt.data(), 16);
        std::memcpy(c.keys.data() + 48 * i + 16, key.data(), 32);
        c.count = i + 1;
    }
    return c;
}

Record place(varda_fuzz::Input &in, bool magic, bool seal, std::uint32_t sequence, std::uint8_t count)
{
    Record r;
    r.fill(0xFF);
    const auto bytes = in.bytes(r.size());
    std::memcpy(r.data(), bytes.data(), bytes.size());
    if (magic) {
        put_le32(r, 0, kPasswdMagic);
        put_le32(r, 4, count);
    }
    if (seal) {
        put_le32(r, 8, kPasswdSeal);
        put_le32(r, 12, sequence);
        put_le32(r, 16, crc_of(r));
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static MtdDevice *const flash = varda::test::install_nor_flash(kPasswdFlash, "boot", kBlocks * kBlock, kBlock);
    FUZZ_CHECK(flash != nullptr, "no flash");
    MtdDevice &mtd = *flash;
    varda_fuzz::Input in(data, size);
    const auto flags = in.take<std::uint8_t>();
    const auto faults = in.take<std::uint8_t>();
    const auto main_seq = in.take<std::uint32_t>();
    const auto spare_seq = in.take<std::uint32_t>();
    const auto main_count = in.take<std::uint8_t>();
    const auto spare_count = in.take<std::uint8_t>();
    const std::uint32_t main_at = (flags & 0x40) != 0 ? (kBlocks - 1) * kBlock : 2 * kBlock;
    const std::uint32_t spare_at = (flags & 0x40) != 0 ? main_at - kBlock : main_at + kBlock;

    const bool spare_named = (flags & 0x80) == 0;
    const Record main = place(in, flags & 1, flags & 2, main_seq, main_count);
    Record spare = place(in, flags & 4, flags & 8, spare_seq, spare_count);
    if ((flags & 0x10) != 0)
        spare = main;
    mtd.clear_faults();
    // Nothing reads the flash's records of operations and requests: kept
    // over a long run they would fill the memory.
    mtd.clear_ops();
    mtd.ioctl_log.clear();
    mtd.erase_all();
    mtd.set_raw(main_at, main);
    mtd.set_raw(spare_at, spare);

    // The record in force, from the format.
    std::optional<Record> in_force;
    if (!spare_named) {
        if (has_magic(main))
            in_force = main;
    } else if (sealed(main) && sealed(spare))
        in_force = static_cast<std::int32_t>(le32(spare, 12) - le32(main, 12)) > 0 ? spare : main;
    else if (sealed(spare))
        in_force = spare;
    else if (has_magic(main))
        in_force = main;

    passwdaddr_set(main_at);
    kmenu_passwd_spare_set(spare_named ? spare_at : 0);
    kmenu_passwd_cache_drop();
    const Content old = content_of(in_force);
    FUZZ_CHECK(read_back() == old, "the read did not give the record in force");
    if (!in_force) {
        Record now;
        const auto raw = mtd.raw(main_at, now.size());
        std::copy(raw.begin(), raw.end(), now.begin());
        FUZZ_CHECK(sealed(now) && le32(now, 4) == 0, "no empty record written in place of none");
    }

    // One change of the cached record, as a new password or a clear makes it.
    menu_passwd_record *cache = kmenu_passwd_record();
    FUZZ_CHECK(cache != nullptr, "no cached record");
    const bool clear = (flags & 0x20) != 0;
    if (clear) {
        std::memset(cache, 0xFF, sizeof *cache);
    } else {
        cache->entry[2] = cache->entry[1];
        cache->entry[1] = cache->entry[0];
        const auto entry = in.bytes(sizeof cache->entry[0]);
        std::memcpy(&cache->entry[0], entry.data(), entry.size());
        cache->count = cache->count >= kPasswdEntries ? kPasswdEntries : cache->count + 1;
    }
    Record changed;
    std::memcpy(changed.data(), cache, changed.size());
    const Content fresh = clear ? Content{} : content_of(changed);

    const unsigned after = (faults >> 4) & 3;
    if ((faults & 1) != 0)
        mtd.fail_write(main_at / kBlock, EIO, 0, after);
    if ((faults & 2) != 0)
        mtd.fail_erase(main_at / kBlock, EIO, 0, after);
    if ((faults & 4) != 0)
        mtd.fail_write(spare_at / kBlock, EIO, 0, after);
    if ((faults & 8) != 0)
        mtd.fail_erase(spare_at / kBlock, EIO, 0, after);
    const bool stored = passwrd_store_to_flash() == 0;
    mtd.clear_faults();
    const Content session = read_back();

    kmenu_passwd_cache_drop();
    const Content now = read_back();
    FUZZ_CHECK(stored ? now == fresh : now == session && (!spare_named || now == old),
               "after a %s store of a %s the read found %u entries; old %u, new %u, the session's %u",
               stored ? "reported" : "failed", clear ? "clear" : "change", now.count, old.count, fresh.count,
               session.count);
    if (!spare_named) {
        const auto raw = mtd.raw(spare_at, spare.size());
        FUZZ_CHECK(std::equal(raw.begin(), raw.end(), spare.begin()), "flash outside the record written");
    }
    kmenu_passwd_cache_drop();
    return 0;
}
