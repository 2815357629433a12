// Flash parameter area: two checksummed copies on flash, one shared image in
// memory.  A save rewrites both copies one after the other, and always
// starts with the copy that does not hold the newest image, so that a power
// cut at any byte leaves at least one valid copy with either the old or the
// new contents.
#include <varda/flash_param.h>
#include <varda/log.h>
#include <varda/os.h>
#include <varda/print.h>

#include "../platform/own_file.h"
#include "../platform/shared_names.h"

#include <brakset.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kClass = 0x1E;
constexpr dc_errcode kBadParam = DC_ERRCODE(kClass, 0, 1);
constexpr dc_errcode kLoadFailed = DC_ERRCODE(kClass, 0, 2);  // also: bad item table
constexpr dc_errcode kNoMem = DC_ERRCODE(kClass, 0, DC_REASON_NO_MEM);
constexpr dc_errcode kBadMagic = DC_ERRCODE(kClass, 0, 1);
constexpr dc_errcode kBadChecksum = DC_ERRCODE(kClass, 0, 2);
constexpr dc_log_id kLog = DC_ERRCODE(kClass, 0, DC_LOG_ERROR);
// The load's decisions and the creation's failures.
constexpr dc_log_id kLogNote = DC_ERRCODE(kClass, 0, DC_LOG_INFO);

constexpr uint32_t kNoItems = ~0u;
constexpr uint32_t kCountOffset = 4;
constexpr uint32_t kMagicOffset = 12;

// Which copies on flash hold the newest image (dc_flash_para_handle::fresh).
constexpr uint32_t kFreshNone = 0;
constexpr uint32_t kFreshMain = 1;
constexpr uint32_t kFreshBak = 2;
constexpr uint32_t kFreshBoth = kFreshMain | kFreshBak;

uint32_t get_le32(const void *p)
{
    const auto *b = static_cast<const uint8_t *>(p);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

void put_le32(void *p, uint32_t v)
{
    auto *b = static_cast<uint8_t *>(p);
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint8_t *bytes(void *p) { return static_cast<uint8_t *>(p); }

// Sum of bytes 16..len-1 as little-endian words; a last short group is
// zero-extended.
uint32_t checksum(const uint8_t *img, uint32_t len)
{
    uint32_t sum = 0;
    for (uint32_t i = DC_FLASH_PARA_HEAD_LEN; i < len; i += 4) {
        uint32_t word = 0;
        for (uint32_t k = 0; k < 4 && i + k < len; ++k)
            word |= uint32_t{img[i + k]} << (8 * k);
        sum += word;
    }
    return sum;
}

enum class Copy { Main, Bak };

struct Place {
    uint32_t index;
    uint32_t addr;
};

Place place_of(const dc_flash_para_handle &h, Copy c)
{
    return c == Copy::Main ? Place{h.info.main_flash_index, h.info.main_flash_addr}
                           : Place{h.info.bak_flash_index, h.info.bak_flash_addr};
}

// 0, kBadMagic or kBadChecksum; `bak_words` picks the backup's message.
dc_errcode validate(const dc_flash_para_handle &h, const void *img, bool bak_words)
{
    const uint32_t want = get_le32(bytes(h.item[0].default_data) + kMagicOffset);
    const uint32_t magic = get_le32(static_cast<const uint8_t *>(img) + kMagicOffset);
    if (magic != want) {
        dc_log_msg(kLog, "magic:default(0x%X)!=head(0x%X)\n", want, magic);
        return kBadMagic;
    }
    const uint32_t stored = get_le32(img);
    const uint32_t computed = checksum(static_cast<const uint8_t *>(img), h.info.len);
    if (stored != computed) {
        dc_log_msg(kLog, bak_words ? "chksum:head(0x%X)!=bak(0x%X)\n" : "chksum:head(0x%X)!=data(0x%X)\n", stored,
                   computed);
        return kBadChecksum;
    }
    return DC_OK;
}

bool loaded(const dc_flash_para_handle &h) { return h.last != kNoItems && h.item[0].default_data != nullptr; }

void clear_items(dc_flash_para_handle &h)
{
    for (dc_flash_para_slot &slot : h.item) {
        dc_free(slot.default_data);
        slot = {};
    }
    h.last = kNoItems;
}

// Rewrites one copy from the image.
int write_copy(dc_flash_para_handle &h, Copy c)
{
    const Place at = place_of(h, c);
    const uint32_t len = h.info.len;
    if (const int rc = h.info.flash_erase(at.index, at.addr, len); rc != 0) {
        dc_log_msg(kLog, "flash_erase(0x%X, 0x%X, 0x%X)error\n", at.index, at.addr, len);
        return rc;
    }
    if (const int rc = h.info.flash_write(at.index, at.addr, len, h.main); rc != 0) {
        dc_log_msg(kLog, "flash_write(0x%X, 0x%X, 0x%X)error\n", at.index, at.addr, len);
        return rc;
    }
    return 0;
}

// With the mutex held.  The copy holding the newest image is rewritten last,
// so that until the other one is complete it stays as it was.
dc_errcode save(dc_flash_para_handle &h)
{
    uint8_t *img = bytes(h.main);
    put_le32(img + kCountOffset, get_le32(img + kCountOffset) + 1);
    put_le32(img, checksum(img, h.info.len));

    const std::array<Copy, 2> order =
        h.fresh == kFreshMain ? std::array{Copy::Bak, Copy::Main} : std::array{Copy::Main, Copy::Bak};
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (const int rc = write_copy(h, order[i]); rc != 0)
            return static_cast<dc_errcode>(rc);
        h.fresh = i == 0 ? (order[i] == Copy::Main ? kFreshMain : kFreshBak) : kFreshBoth;
    }
    return DC_OK;
}

dc_errcode restore_defaults(dc_flash_para_handle &h)
{
    for (uint32_t id = 0; id <= h.last; ++id) {
        const dc_flash_para_slot &slot = h.item[id];
        // An empty item has nothing to restore; the bounded copy would
        // refuse it and leave the image half restored.
        if (slot.size == 0)
            continue;
        if (memcpy_s(slot.data, slot.size, slot.default_data, slot.size) != EOK) {
            dc_log_msg(kLog, "memcpy_s failed\n");
            return kBadParam;
        }
    }
    return DC_OK;
}

// Checks the caller's table and fills the handle's items.  Every id from 0
// to item_num - 1 must be given once, inside the area, with item 0 the
// header: otherwise an item would be missing while the area is locked.
dc_errcode fill_items(dc_flash_para_handle &h, const dc_flash_para_item *items, uint32_t item_num)
{
    for (uint32_t i = 0; i < item_num; ++i) {
        const dc_flash_para_item &it = items[i];
        if (it.id >= DC_FLASH_PARA_ITEM_MAX) {
            dc_log_msg(kLogNote, "(%d >= %d)error\n", static_cast<int>(it.id), static_cast<int>(DC_FLASH_PARA_ITEM_MAX));
            return kLoadFailed;
        }
        dc_flash_para_slot &slot = h.item[it.id];
        if (slot.default_data != nullptr) {
            dc_log_msg(kLog, "item(%u) given twice\n", it.id);
            return kLoadFailed;
        }
        if (uint64_t{it.offset} + it.size > h.info.len ||
            (it.id == 0 && (it.offset != 0 || it.size < DC_FLASH_PARA_HEAD_LEN))) {
            dc_log_msg(kLog, "item(%u) offset(0x%X) size(0x%X) outside area(0x%X)\n", it.id, it.offset, it.size,
                       h.info.len);
            return kLoadFailed;
        }
        // At least one byte, so that even an empty item is marked as given.
        slot.default_data = dc_malloc_zero(it.size == 0 ? 1 : it.size, kBadParam);
        if (slot.default_data == nullptr)
            return kNoMem;
        if (it.size != 0 && memcpy_s(slot.default_data, it.size, it.default_data, it.size) != EOK)
            return kBadParam;
        slot.data = bytes(h.main) + it.offset;
        slot.size = it.size;
    }
    for (uint32_t id = 0; id < item_num; ++id) {
        if (h.item[id].default_data == nullptr) {
            dc_log_msg(kLog, "item(%u) missing\n", id);
            return kLoadFailed;
        }
    }
    return DC_OK;
}

// Reads both copies: main into the image, the backup into its own buffer.
bool load_data(dc_flash_para_handle &h)
{
    const dc_flash_para_info &in = h.info;
    if (const int rc = in.flash_read(in.main_flash_index, in.main_flash_addr, in.len, h.main); rc != 0) {
        dc_log_msg(kLog, "flash_read(0x%X, 0x%X, 0x%X)failed(0x%X)\n", in.main_flash_index, in.main_flash_addr,
                   in.len, static_cast<unsigned>(rc));
        return false;
    }
    dc_free(h.bak);
    h.bak = dc_malloc_zero(in.len, kBadParam);
    if (h.bak == nullptr) {
        dc_log_msg(kLog, "dc_malloc_zero(0x%X,)failed\n", in.len);
        return false;
    }
    if (const int rc = in.flash_read(in.bak_flash_index, in.bak_flash_addr, in.len, h.bak); rc != 0) {
        dc_log_msg(kLog, "flash_read(0x%X, 0x%X, 0x%X,)failed(0x%X)\n", in.bak_flash_index, in.bak_flash_addr,
                   in.len, static_cast<unsigned>(rc));
        dc_free(h.bak);
        h.bak = nullptr;
        return false;
    }
    return true;
}

// Compares the copies just read and repairs the pair; with the mutex held.
dc_errcode repair(dc_flash_para_handle &h)
{
    const uint32_t len = h.info.len;
    const bool main_ok = validate(h, h.main, false) == DC_OK;
    const bool bak_ok = validate(h, h.bak, true) == DC_OK;
    bool take_bak = false;
    if (main_ok && bak_ok) {
        if (std::memcmp(h.main, h.bak, len) == 0) {
            dc_log_msg(kLogNote, "main & bak valid, same\n");
            h.fresh = kFreshBoth;
            return DC_OK;
        }
        take_bak = get_le32(bytes(h.main) + kCountOffset) < get_le32(bytes(h.bak) + kCountOffset);
        dc_log_msg(kLogNote, take_bak ? "main & bak valid, bak newer\n" : "main & bak valid, main newer\n");
        h.fresh = take_bak ? kFreshBak : kFreshMain;
    } else if (main_ok) {
        dc_log_msg(kLogNote, "main valid, bak invalid\n");
        h.fresh = kFreshMain;
    } else if (bak_ok) {
        dc_log_msg(kLogNote, "main invalid, bak valid\n");
        take_bak = true;
        h.fresh = kFreshBak;
    } else {
        dc_log_msg(kLogNote, "main & bak invalid\n");
        h.fresh = kFreshNone;
        if (const dc_errcode rc = restore_defaults(h); rc != DC_OK)
            return rc;
    }
    // Without the backup's contents in the image a save would overwrite the
    // only good copy with stale data.
    if (take_bak && memcpy_s(h.main, len, h.bak, len) != EOK) {
        dc_log_msg(kLog, "memcpy_s error\n");
        return kBadParam;
    }
    return save(h);
}

constexpr int kShmMode = 0660;

// Another user's segment at our key would give that user the image root
// saves to flash: it is removed and made afresh.
void note_foreign_image(const char *name, const shmid_ds &ds, bool removed)
{
    dc_log_msg(kLog, "shared image of %s made by uid %u, mode 0%o: %s\n", name,
               static_cast<unsigned>(ds.shm_perm.cuid), static_cast<unsigned>(ds.shm_perm.mode & 0777),
               removed ? "removed" : "not ours to remove");
}

// What an image's segment records it holds, beside the area's place.
constexpr uint64_t kImageKind = 0x46504152;

// The shared image of the area, keyed by the main copy's place.  Keys of
// two areas may agree (ftok keeps 16 bits of the key file's inode): the
// segment records which area it holds, and only the area's own is used.
dc_errcode attach_image(dc_flash_para_handle &h)
{
    std::array<char, 64> name{};
    constexpr const varda::shared_names::Name &kKey = varda::shared_names::kFlashAreaKey;
    std::snprintf(name.data(), name.size(), kKey.name, h.info.main_flash_index, h.info.main_flash_addr);
    varda::SharedDir tmp;
    if (!tmp.open(kKey.folder, kKey.rules)) {
        dc_log_msg(kLog, "open %s/%s failed(%d)\n", kKey.folder, name.data(), errno);
        return DC_ERRCODE(kClass, 0, 7);
    }
    // A segment of ours that is too small is refused, not replaced: another
    // process may hold it as its image.
    const varda::SegmentRequest req{0,
                                    kShmMode,
                                    h.info.len,
                                    kShmMode,
                                    {kImageKind, h.info.main_flash_index, h.info.main_flash_addr},
                                    kKey.rules,
                                    note_foreign_image,
                                    nullptr};
    varda::KeyedSegment image;
    if (!varda::attach_keyed_segment(tmp, name.data(), req, &image)) {
        dc_log_msg(kLog, "shmget(%s,0x%X)error(%d)\n", tmp.path_of(name.data()).c_str(), h.info.len, errno);
        return DC_ERRCODE(kClass, 0, 3);
    }
    h.main_shmid = image.id;
    h.main = image.addr;
    return DC_OK;
}

void detach_image(dc_flash_para_handle &h)
{
    shmdt(h.main);
    shmctl(h.main_shmid, IPC_RMID, nullptr);
}

}  // namespace

extern "C" {

dc_flash_para_handle *dc_new_flash_para(const dc_flash_para_info *info)
{
    if (info == nullptr || info->main_flash_addr == 0 || info->bak_flash_addr == 0 || info->len == 0 ||
        info->flash_read == nullptr || info->flash_write == nullptr || info->flash_erase == nullptr)
        return nullptr;
    auto *h = static_cast<dc_flash_para_handle *>(dc_malloc_zero(sizeof(dc_flash_para_handle), kBadParam));
    if (h == nullptr)
        return nullptr;
    h->info = *info;
    h->last = kNoItems;
    h->fresh = kFreshBoth;
    if (const dc_errcode rc = attach_image(*h); rc != DC_OK) {
        dc_log_msg(kLogNote, "dc_flash_para_alloc_shm failed(0x%X)\n", rc);
        dc_free(h);
        return nullptr;
    }
    h->mutex = dc_sem_create(DC_SEM_CROSS_PROCESS, 1, DC_FLASH_PARA_SEM_SHARE);
    if (h->mutex == nullptr) {
        dc_log_msg(kLog, "dc_sem_create error\n");
        dc_log_msg(kLogNote, "dc_flash_para_alloc_flock failed(0x%X)\n", DC_ERRCODE(kClass, 0, 0x28));
        detach_image(*h);
        dc_free(h);
        return nullptr;
    }
    return h;
}

void dc_delete_flash_para(dc_flash_para_handle *h)
{
    if (h == nullptr)
        return;
    if (dc_sem_delete(h->mutex) != DC_OK)
        dc_log_msg(kLog, "dc_sem_delete error\n");
    detach_image(*h);
    clear_items(*h);
    dc_free(h->bak);
    dc_free(h);
}

dc_errcode dc_flash_para_init_item(dc_flash_para_handle *h, const dc_flash_para_item *items, uint32_t item_num)
{
    if (h == nullptr || items == nullptr || item_num == 0 || item_num > DC_FLASH_PARA_ITEM_MAX) {
        dc_log_msg(kLog, "%s: param is NULL or invalid item_num(%d)\n", "dc_flash_para_init_item",
                   static_cast<int>(item_num));
        return kBadParam;
    }
    clear_items(*h);
    if (const dc_errcode rc = fill_items(*h, items, item_num); rc != DC_OK) {
        clear_items(*h);
        return rc;
    }
    h->last = item_num - 1;
    dc_sem_down(h->mutex);
    dc_errcode rc = kLoadFailed;
    if (load_data(*h))
        rc = repair(*h);
    else
        dc_log_msg(kLog, "dc_flash_para_load_data error\n");
    dc_sem_up(h->mutex);
    return rc;
}

void *dc_flash_para_get_item(dc_flash_para_handle *h, uint32_t id)
{
    if (h == nullptr || h->last == kNoItems || id > h->last)
        return nullptr;
    if (dc_sem_down(h->mutex) != DC_OK)
        return nullptr;
    return h->item[id].data;
}

dc_errcode dc_flash_para_put_item(dc_flash_para_handle *h, uint32_t save_it)
{
    if (h == nullptr)
        return kBadParam;
    dc_errcode rc = DC_OK;
    if (save_it == 1)
        rc = save(*h);
    dc_sem_up(h->mutex);
    return rc;
}

dc_errcode dc_flash_para_get_all(dc_flash_para_handle *h, void *buf, uint32_t *len)
{
    if (h == nullptr || buf == nullptr || len == nullptr)
        return kBadParam;
    if (memcpy_s(buf, *len, h->main, h->info.len) != EOK)
        return kBadParam;
    *len = h->info.len;
    return DC_OK;
}

dc_errcode dc_flash_para_set_all(dc_flash_para_handle *h, const void *buf)
{
    if (h == nullptr || buf == nullptr)
        return kBadParam;
    if (memcpy_s(h->main, h->info.len, buf, h->info.len) != EOK)
        return kBadParam;
    return DC_OK;
}

dc_errcode dc_flash_para_restore_default(dc_flash_para_handle *h)
{
    if (h == nullptr)
        return kBadParam;
    if (h->last == kNoItems)
        return DC_OK;
    return restore_defaults(*h);
}

dc_errcode dc_flash_para_erase(dc_flash_para_handle *h, uint32_t area)
{
    if (h == nullptr || (area != DC_FLASH_PARA_MAIN && area != DC_FLASH_PARA_BAK))
        return kBadParam;
    const Place at = place_of(*h, area == DC_FLASH_PARA_MAIN ? Copy::Main : Copy::Bak);
    return static_cast<dc_errcode>(h->info.flash_erase(at.index, at.addr, h->info.len));
}

dc_errcode dc_flash_para_self_test(dc_flash_para_handle *h)
{
    if (h == nullptr) {
        dc_log_msg(kLog, "param is NULL\n");
        return kBadParam;
    }
    // Before a load there is no backup to compare, nor a magic word.
    if (h->bak == nullptr || !loaded(*h)) {
        dc_log_msg(kLog, "area not loaded\n");
        return kBadParam;
    }
    return validate(*h, h->main, false) | validate(*h, h->bak, true);
}

dc_errcode dc_flash_para_is_valid(dc_flash_para_handle *h, uint32_t area, uint32_t *valid)
{
    if (h == nullptr || valid == nullptr)
        return kBadParam;
    if (area != DC_FLASH_PARA_MAIN && area != DC_FLASH_PARA_BAK) {
        dc_log_msg(kLog, "area error(%d)\n", static_cast<int>(area));
        return kBadParam;
    }
    if (!loaded(*h)) {
        dc_log_msg(kLog, "area not loaded\n");
        return kBadParam;
    }
    *valid = 0;
    void *copy = dc_malloc_zero(h->info.len, kBadParam);
    if (copy == nullptr) {
        dc_log_msg(kLog, "dc_malloc_zero, failed\n");
        return DC_OK;
    }
    const Place at = place_of(*h, area == DC_FLASH_PARA_MAIN ? Copy::Main : Copy::Bak);
    if (h->info.flash_read(at.index, at.addr, h->info.len, copy) != 0)
        dc_log_msg(kLog, "flash_read failed!\n");
    else
        *valid = validate(*h, copy, false) == DC_OK ? 1 : 0;
    dc_free(copy);
    return DC_OK;
}

dc_errcode dc_flash_para_show_ex(dc_flash_para_handle *h, const char *hide, uint32_t hide_len)
{
    if (h == nullptr)
        return kBadParam;
    const dc_flash_para_info &in = h->info;
    dc_mml_scmd_printf("info.flash_read: \n");
    dc_mml_scmd_printf("info.flash_write: \n");
    dc_mml_scmd_printf("info.flash_erase: \n");
    dc_mml_scmd_printf("info.main_flash_addr = 0x%X\n", in.main_flash_addr);
    dc_mml_scmd_printf("info.main_flash_index= 0x%X\n", in.main_flash_index);
    dc_mml_scmd_printf("info.bak_flash_addr  = 0x%X\n", in.bak_flash_addr);
    dc_mml_scmd_printf("info.bak_flash_index = 0x%X\n", in.bak_flash_index);
    dc_mml_scmd_printf("info.len             = 0x%X\n", in.len);
    dc_mml_scmd_printf("main: \n");
    dc_mml_scmd_printf("main_shmid           = 0x%X\n", static_cast<unsigned>(h->main_shmid));
    dc_mml_scmd_printf("bak: \n");
    dc_mml_scmd_printf("last                 = 0x%X\n", h->last);
    dc_mml_scmd_printf("mutex: \n");
    if (h->last == kNoItems)
        return DC_OK;
    for (uint32_t id = 0; id <= h->last; ++id) {
        if (hide != nullptr && id < hide_len && hide[id] != 0)
            continue;
        const dc_flash_para_slot &slot = h->item[id];
        const auto *data = bytes(slot.data);
        const auto *dflt = bytes(slot.default_data);
        dc_mml_scmd_printf("item[%d] = (offset)0x%lX, (data), (size)0x%X, (default)\n", static_cast<int>(id),
                           static_cast<unsigned long>(data - bytes(h->main)), slot.size);
        for (uint32_t i = 0; i < slot.size; ++i) {
            dc_mml_scmd_printf("%02X[%02X] ", data[i], dflt[i]);
            if ((i + 1) % 8 == 0 && i + 1 < slot.size)
                dc_mml_scmd_printf("\n");
        }
        dc_mml_scmd_printf("\n");
    }
    return DC_OK;
}

dc_errcode dc_flash_para_show(dc_flash_para_handle *h)
{
    if (h == nullptr) {
        dc_log_msg(kLog, "param is NULL\n");
        return kBadParam;
    }
    return dc_flash_para_show_ex(h, nullptr, 0);
}

}  // extern "C"
