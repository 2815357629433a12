// The menu password record on flash and its cache.  The record has its main
// place at the password address and a spare place one erase block away; a
// write never touches the place whose record is in force before the other
// place holds the new record whole, and a read takes the valid newest of the
// two.  Records that older programs wrote (no seal) still read from the main
// place.
#include "kmenu.h"

#include <varda/checksum.h>
#include <varda/flash.h>

#include <brakset.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

uint32_t g_passwd_addr = 0;
// Read once per process; null while no record could be had.
std::unique_ptr<menu_passwd_record> g_cache;
// The sequence of the record in force (0: none or unsealed), and whether its
// main place holds it.  The next write goes to the other place first.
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

void reset_record(menu_passwd_record &r)
{
    std::memset(&r, 0xFF, sizeof r);
    r.magic = kPasswdMagic;
    r.count = 0;
}

// The spare place: the same offset in the next erase block, or in the one
// before when the record's block is the flash's last; false without room.
bool spare_addr(uint32_t &addr)
{
    uint32_t block = 0, size = 0;
    if (dc_flash_get_block_size(kPasswdFlash, &block) != 0 || dc_flash_get_size(kPasswdFlash, &size) != 0 ||
        block == 0)
        return false;
    if (uint64_t{g_passwd_addr} + block + kPasswdRecordSize <= size) {
        addr = g_passwd_addr + block;
        return true;
    }
    if (g_passwd_addr >= block) {
        addr = g_passwd_addr - block;
        return true;
    }
    return false;
}

bool erase_at(uint32_t addr) { return dc_flash_erase(kPasswdFlash, addr, kPasswdRecordSize) == 0; }

// A place whose write failed is erased, so that a record that landed there
// after all cannot count.
bool write_at(uint32_t addr, const menu_passwd_record &r)
{
    if (dc_flash_write(kPasswdFlash, addr, kPasswdRecordSize, &r) == 0)
        return true;
    erase_at(addr);
    return false;
}

// Writes `r` so that the next read finds it; true when it does.  A cleared
// record (no magic) carries no seal: it counts only once neither place
// holds another record.  While it is unclear which place holds the record
// in force, the main place is taken to: writing the spare first never
// harms it.
bool write_record(menu_passwd_record &r)
{
    const bool seal = r.magic == kPasswdMagic;
    if (seal) {
        r.seal = kPasswdSeal;
        r.sequence = g_sequence + 1;
        r.crc = seal_crc(r);
    }
    uint32_t spare = 0;
    if (!spare_addr(spare))
        return write_at(g_passwd_addr, r);
    if (g_main_in_force) {
        if (!write_at(spare, r))
            return false;
        if (!write_at(g_passwd_addr, r)) {
            // A sealed record in the spare place is the newest now.
            g_main_in_force = !seal;
            return seal;
        }
        // Both hold it; the main place wins a tie.  The spare is left erased
        // so that a record an older program writes later is not shadowed.
        erase_at(spare);
        return true;
    }
    if (!write_at(g_passwd_addr, r))
        return false;
    // A spare place that cannot be erased keeps the record in force unless
    // the main place's sealed record is newer.
    g_main_in_force = erase_at(spare) || seal;
    return g_main_in_force;
}

}  // namespace

extern "C" {

void passwdaddr_set(uint32_t address) { g_passwd_addr = address; }

void kmenu_passwd_cache_drop(void)
{
    if (g_cache)
        wipe(g_cache.get(), sizeof *g_cache);
    g_cache.reset();
    g_sequence = 0;
    g_main_in_force = false;
}

bool kmenu_passwd_cached(void) { return g_cache != nullptr; }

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
    auto main = std::make_unique<menu_passwd_record>();
    if (dc_flash_read(kPasswdFlash, g_passwd_addr, kPasswdRecordSize, main.get()) != 0) {
        std::printf("read password from flash failed\r\n");
        return nullptr;
    }
    auto spare = std::make_unique<menu_passwd_record>();
    uint32_t at = 0;
    const bool spare_read = spare_addr(at) && dc_flash_read(kPasswdFlash, at, kPasswdRecordSize, spare.get()) == 0;
    const int pick = kmenu_passwd_pick(main.get(), spare_read ? spare.get() : nullptr);
    g_main_in_force = pick == kPasswdMainPlace;
    g_cache = pick == kPasswdSparePlace ? std::move(spare) : std::move(main);
    if (main)
        wipe(main.get(), sizeof *main);
    if (spare)
        wipe(spare.get(), sizeof *spare);
    g_sequence = pick >= 0 && sealed(*g_cache) ? g_cache->sequence : 0;
    if (pick < 0) {
        reset_record(*g_cache);
        passwrd_store_to_flash();
    }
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
    if (!write_record(*g_cache)) {
        std::printf("Store passwrd to flash failed\r\n");
        return 1;
    }
    g_sequence = sealed(*g_cache) ? g_cache->sequence : 0;
    return 0;
}

}  // extern "C"
