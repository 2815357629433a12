// The menu password record on flash and its cache.  The record has its main
// place at the password address and, only where the board gives one, a
// spare place: then a write never touches the place whose record is in
// force before the other place holds a whole record, and a read takes the
// valid newest of the two.  Without a spare place nothing but the record's
// own 256 bytes is written.  Records that older programs wrote (no seal)
// still read from the main place.
#include "kmenu.h"

#include <varda/checksum.h>
#include <varda/flash.h>

#include <brakset.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

uint32_t g_passwd_addr = 0;
uint32_t g_spare_addr = 0;
// Read once per process; null while no record could be had.
std::unique_ptr<menu_passwd_record> g_cache;
// What the flash holds in force, which the next start takes (a reset record
// while it holds none); its sequence (0: none or unsealed), and whether its
// main place holds it.  The next write goes to the other place first.
menu_passwd_record g_in_force{};
uint32_t g_sequence = 0;
bool g_main_in_force = false;

void wipe(void *p, std::size_t n) { memset_s(p, n, 0, n); }

uint32_t seal_crc(const menu_passwd_record &r)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(&r);
    constexpr uint32_t kAfter = offsetof(menu_passwd_record, crc) + sizeof r.crc;
    const uint32_t head = dc_crc32(0, bytes, offsetof(menu_passwd_record, crc));
    return dc_crc32(head, bytes + kAfter, kPasswdRecordSize - kAfter);
}

bool sealed(const menu_passwd_record &r)
{
    return r.magic == kPasswdMagic && r.seal == kPasswdSeal && r.count <= kPasswdEntries && r.crc == seal_crc(r);
}

void seal_as(menu_passwd_record &r, uint32_t sequence)
{
    r.seal = kPasswdSeal;
    r.sequence = sequence;
    r.crc = seal_crc(r);
}

void reset_record(menu_passwd_record &r)
{
    std::memset(&r, 0xFF, sizeof r);
    r.magic = kPasswdMagic;
    r.count = 0;
}

// The passwords a record gives its readers: a record without the magic
// gives none, and no entry lies past the third.
uint32_t served(const menu_passwd_record &r) { return r.magic == kPasswdMagic ? std::min(r.count, kPasswdEntries) : 0; }

bool same_passwords(const menu_passwd_record &a, const menu_passwd_record &b)
{
    if (served(a) != served(b))
        return false;
    for (uint32_t i = 0; i < served(a); ++i)
        if (std::memcmp(a.entry[i].salt, b.entry[i].salt, kPasswdSaltLen) != 0 ||
            std::memcmp(a.entry[i].key, b.entry[i].key, kPasswdKeyLen) != 0)
            return false;
    return true;
}

bool overlap_blocks(uint32_t a, uint32_t b, uint32_t block)
{
    const uint32_t a_first = a / block, a_last = static_cast<uint32_t>((uint64_t{a} + kPasswdRecordSize - 1) / block);
    const uint32_t b_first = b / block, b_last = static_cast<uint32_t>((uint64_t{b} + kPasswdRecordSize - 1) / block);
    return a_first <= b_last && b_first <= a_last;
}

// The spare place in `spare`, 0 for none.  False when nothing can be said
// of the places: the flash cannot tell its geometry, or the place the board
// names lies past this start's flash or in the record's erase block (an
// erase of one would take the other along).  The flash is joined from the
// partitions found at each start, so such a spare may still hold the
// record in force, and the main place alone is not the record.
bool spare_place(uint32_t &spare)
{
    spare = 0;
    if (g_spare_addr == 0)
        return true;
    uint32_t block = 0, size = 0;
    if (dc_flash_get_block_size(kPasswdFlash, &block) != 0 || dc_flash_get_size(kPasswdFlash, &size) != 0 ||
        block == 0)
        return false;
    if (uint64_t{g_spare_addr} + kPasswdRecordSize > size || overlap_blocks(g_spare_addr, g_passwd_addr, block)) {
        std::printf("password spare place 0x%x does not fit the flash (size 0x%x, block 0x%x)\r\n", g_spare_addr,
                    size, block);
        return false;
    }
    spare = g_spare_addr;
    return true;
}

// Both places as a start reads them.  A place that cannot be read is not an
// empty one: then nothing can be said of the record.
struct Places {
    menu_passwd_record main{};
    menu_passwd_record spare{};
    int pick = -1;

    Places() = default;
    Places(const Places &) = delete;
    Places &operator=(const Places &) = delete;
    ~Places()
    {
        wipe(&main, sizeof main);
        wipe(&spare, sizeof spare);
    }

    bool read()
    {
        uint32_t at = 0;
        if (!spare_place(at) || dc_flash_read(kPasswdFlash, g_passwd_addr, kPasswdRecordSize, &main) != 0 ||
            (at != 0 && dc_flash_read(kPasswdFlash, at, kPasswdRecordSize, &spare) != 0))
            return false;
        pick = kmenu_passwd_pick(&main, at != 0 ? &spare : nullptr);
        return true;
    }

    // Takes what was read as what the flash holds in force.
    void adopt() const
    {
        if (pick < 0)
            reset_record(g_in_force);
        else
            g_in_force = pick == kPasswdSparePlace ? spare : main;
        g_main_in_force = pick == kPasswdMainPlace;
        g_sequence = pick >= 0 && sealed(g_in_force) ? g_in_force.sequence : 0;
    }
};

bool write_at(uint32_t addr, const menu_passwd_record &r)
{
    return dc_flash_write(kPasswdFlash, addr, kPasswdRecordSize, &r) == 0;
}

bool erase_at(uint32_t addr) { return dc_flash_erase(kPasswdFlash, addr, kPasswdRecordSize) == 0; }

// The steps that write `r` (sealed here unless it is a cleared record,
// which carries no seal); true when every step went through.  With a spare
// place the main place is written only while the spare holds the record in
// force: the new one, or for a clear a copy of the old one.  The spare is
// left erased at the end, so that a record an older program writes later is
// not shadowed.
bool write_steps(menu_passwd_record &r)
{
    const bool seal = r.magic == kPasswdMagic;
    if (seal)
        seal_as(r, g_sequence + 1);
    uint32_t spare = 0;
    if (!spare_place(spare))
        return false;
    if (spare == 0)
        return write_at(g_passwd_addr, r);
    if (g_main_in_force) {
        menu_passwd_record first = r;
        if (!seal) {
            first = g_in_force;
            seal_as(first, g_sequence + 1);
        }
        const bool written = write_at(spare, first);
        wipe(&first, sizeof first);
        if (!written)
            return false;
    }
    return write_at(g_passwd_addr, r) && erase_at(spare);
}

// After a failed step the places hold what they hold: what the next start
// finds there decides whether `r` was stored.  False also when that cannot
// be read.
bool stored_after_all(const menu_passwd_record &r)
{
    Places places;
    if (!places.read())
        return false;
    places.adopt();
    return same_passwords(g_in_force, r);
}

}  // namespace

extern "C" {

void passwdaddr_set(uint32_t address) { g_passwd_addr = address; }
void kmenu_passwd_spare_set(uint32_t address) { g_spare_addr = address; }

void kmenu_passwd_cache_drop(void)
{
    if (g_cache)
        wipe(g_cache.get(), sizeof *g_cache);
    g_cache.reset();
    wipe(&g_in_force, sizeof g_in_force);
    g_sequence = 0;
    g_main_in_force = false;
}

int kmenu_passwd_pick(const menu_passwd_record *main, const menu_passwd_record *spare)
{
    const bool main_sealed = main != nullptr && sealed(*main);
    const bool spare_sealed = spare != nullptr && sealed(*spare);
    // Sequences compare as serial numbers, so that their wrap changes nothing.
    if (main_sealed && spare_sealed)
        return static_cast<int32_t>(spare->sequence - main->sequence) > 0 ? kPasswdSparePlace : kPasswdMainPlace;
    if (spare_sealed)
        return kPasswdSparePlace;
    if (main != nullptr && main->magic == kPasswdMagic)
        return kPasswdMainPlace;
    return -1;
}

menu_passwd_record *kmenu_passwd_record(void)
{
    if (g_cache)
        return g_cache.get();
    Places places;
    if (!places.read()) {
        std::printf("read password from flash failed\r\n");
        return nullptr;
    }
    places.adopt();
    g_cache = std::make_unique<menu_passwd_record>(g_in_force);
    if (places.pick < 0)
        passwrd_store_to_flash();
    return g_cache.get();
}

int passwrd_get_in_flash(uint8_t salt[16], uint8_t key[32], uint32_t index)
{
    const menu_passwd_record *r = kmenu_passwd_record();
    if (r == nullptr || index >= r->count || index >= kPasswdEntries)
        return 1;
    std::memcpy(salt, r->entry[index].salt, kPasswdSaltLen);
    std::memcpy(key, r->entry[index].key, kPasswdKeyLen);
    return 0;
}

int passwrd_store_to_flash(void)
{
    if (!g_cache) {
        std::printf("Please init space firstly\r\n");
        return 1;
    }
    if (write_steps(*g_cache)) {
        g_in_force = *g_cache;
        if (g_cache->magic != kPasswdMagic)
            reset_record(g_in_force);
        g_main_in_force = g_cache->magic == kPasswdMagic;
        g_sequence = sealed(*g_cache) ? g_cache->sequence : 0;
        return 0;
    }
    if (stored_after_all(*g_cache))
        return 0;
    // The session goes on with what the flash holds, as the next start will.
    *g_cache = g_in_force;
    std::printf("Store passwrd to flash failed\r\n");
    return 1;
}

}  // extern "C"
