// Flash class: the device-class rules plus the block-level write and erase
// that keep the rest of a block when part of it changes.  Every programmed
// range is read back; every erase the class makes is blank-tested.
#include <varda/diag.h>
#include <varda/flash.h>
#include <varda/log.h>
#include <varda/os.h>

#include "../devices/devclass.h"

#include <brakset.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>

extern "C" {
// One driver pointer per flash slot, where null means the slot is empty; the matching entry in
// g_flash_sem serializes driver calls on that slot.
VARDA_API dc_flash_interf *g_flash_interf[DC_FLASH_COUNT] = {};
VARDA_API dc_sem_id g_flash_sem[DC_FLASH_COUNT] = {};
}

namespace {

using Object = dc_flash_interf;

// Traits for the shared DeviceClass template: the class id, the slot table and the driver entries
// a slot must have. get_block_size is not required, so every read of it goes through query.
struct FlashClass {
    using Object = dc_flash_interf;
    static constexpr uint32_t kClass = DC_CLASS_FLASH;
    static std::span<Object *, DC_FLASH_COUNT> slots() { return g_flash_interf; }
    static bool complete(const Object &o)
    {
        return o.read != nullptr && o.write != nullptr && o.get_block_num != nullptr && o.erase_block != nullptr &&
               o.get_page_size != nullptr && o.check_range != nullptr;
    }
};
using Flash = varda::devclass::DeviceClass<FlashClass>;
using varda::devclass::SlotLock;

constexpr dc_errcode kBad = Flash::error(DC_REASON_BAD_PARAM);
constexpr dc_errcode kEmpty = Flash::error(DC_REASON_SLOT_EMPTY);
constexpr dc_errcode kNoOp = Flash::error(DC_REASON_NO_OP);
constexpr dc_errcode kNoMem = Flash::error(DC_REASON_NO_MEM);
constexpr dc_errcode kMismatch = Flash::error(DC_FLASH_REASON_VERIFY);
constexpr dc_log_id kLog = DC_ERRCODE(DC_CLASS_FLASH, 0, DC_LOG_ERROR);
constexpr dc_log_id kGeneralError = 1;
// Stack chunk sizes for the read-back compare and the blank test, and the largest range the bit
// test takes, which is also the size of its pattern array.
constexpr uint32_t kCompareChunk = 512;
constexpr uint32_t kBlankChunk = 256;
constexpr uint32_t kBitTestMax = 256;

// One block of scratch for a whole write or erase.
class BlockBuffer {
public:
    // dc_malloc may fail, so callers check ok() before use. The memory is freed when the buffer
    // leaves scope, and copying is deleted so it is never freed twice.
    explicit BlockBuffer(uint32_t size)
        : data_(static_cast<uint8_t *>(dc_malloc(size, kLog))), size_(size) {}
    BlockBuffer(const BlockBuffer &) = delete;
    BlockBuffer &operator=(const BlockBuffer &) = delete;
    ~BlockBuffer() { dc_free(data_); }
    bool ok() const { return data_ != nullptr; }
    // data() is const but returns a writable pointer, so the helpers write into scratch through a
    // const reference.
    uint8_t *data() const { return data_; }
    uint32_t size() const { return size_; }

private:
    uint8_t *data_;
    uint32_t size_;
};

// A getter slot that may be empty.
dc_errcode query(Object *obj, dc_errcode (*Object::*op)(Object *, uint32_t *), uint32_t &out)
{
    // op selects a function-pointer field of the driver object. An empty field gives kNoOp instead
    // of a call through null.
    const auto fn = obj->*op;
    return fn == nullptr ? kNoOp : fn(obj, &out);
}

bool all_erased(const uint8_t *p, uint32_t len)
{
    // Erased flash reads 0xFF; an empty range counts as erased.
    return std::all_of(p, p + len, [](uint8_t b) { return b == 0xFF; });
}

// ---- the steps shared by write, erase and the bit test (slot held) --------

// Flash against memory: a failed read, else the memcmp order of the first
// differing chunk.
struct Comparison {
    dc_errcode read_rc;
    int order;
    bool equal() const { return read_rc == DC_OK && order == 0; }
};

// Reads back in 512-byte chunks and stops at the first chunk that differs; len 1300 reads 512, 512
// and 276 bytes. A len of 0 compares equal without reading, and a read error ends the walk before
// any later difference.
Comparison flash_verify(Object *obj, uint32_t addr, uint32_t len, const uint8_t *data)
{
    std::array<uint8_t, kCompareChunk> chunk;
    for (uint32_t done = 0; done < len;) {
        const uint32_t n = std::min(len - done, kCompareChunk);
        if (const dc_errcode rc = obj->read(obj, addr + done, n, chunk.data()); rc != DC_OK)
            return {rc, 0};
        if (const int order = std::memcmp(chunk.data(), data + done, n); order != 0)
            return {DC_OK, order};
        done += n;
    }
    return {DC_OK, 0};
}

// Programs the range, then reads it back. A read-back failure is returned as is, and a difference
// becomes kMismatch.
dc_errcode flash_write_verify(Object *obj, uint32_t addr, uint32_t len, const uint8_t *data)
{
    if (const dc_errcode rc = obj->write(obj, addr, len, data); rc != DC_OK)
        return rc;
    const Comparison c = flash_verify(obj, addr, len, data);
    if (c.read_rc != DC_OK)
        return c.read_rc;
    return c.order == 0 ? DC_OK : kMismatch;
}

// A read failure counts as not blank, and flash_erase_verify then reports it as kMismatch.
bool flash_is_blank(Object *obj, uint32_t addr, uint32_t len)
{
    std::array<uint8_t, kBlankChunk> chunk;
    for (uint32_t done = 0; done < len;) {
        const uint32_t n = std::min(len - done, kBlankChunk);
        if (obj->read(obj, addr + done, n, chunk.data()) != DC_OK || !all_erased(chunk.data(), n))
            return false;
        done += n;
    }
    return true;
}

// The block size is fetched before erasing, so if it cannot be read nothing is erased.
dc_errcode flash_erase_verify(Object *obj, uint32_t block)
{
    uint32_t block_size = 0;
    if (const dc_errcode rc = query(obj, &Object::get_block_size, block_size); rc != DC_OK)
        return rc;
    if (const dc_errcode rc = obj->erase_block(obj, block); rc != DC_OK)
        return rc;
    return flash_is_blank(obj, block * block_size, block_size) ? DC_OK : kMismatch;
}

// ---- block walk of write and erase -------------------------------------------

// Where a range falls in blocks.  Sums are 64-bit: a range may end at 4 GiB.
struct Span {
    uint32_t block_size;
    uint32_t addr;
    uint64_t end;
    uint32_t first, last;

    // len must be nonzero, because with len 0 the end - 1 step would wrap; write and erase reject
    // len 0 first. addr 0xFFFFF000 with len 0x1000 gives end 0x100000000, which fits only because
    // end is 64-bit.
    Span(uint32_t bs, uint32_t a, uint32_t len)
        : block_size(bs), addr(a), end(uint64_t{a} + len),
          first(a / bs), last(static_cast<uint32_t>((end - 1) / bs)) {}

    bool aligned() const { return addr % block_size == 0 && end % block_size == 0; }
    uint32_t start_of(uint32_t block) const { return block * block_size; }
    // The bytes of the range inside `block`, as offsets [lo, hi) in it.
    uint32_t lo(uint32_t block) const { return block == first ? addr % block_size : 0; }
    // With block size 0x1000, addr 0x1800 and len 0x2000: end is 0x3800 and blocks 1 to 3 are
    // covered. Block 1 covers [0x800, 0x1000), block 2 is whole, and block 3 covers [0, 0x800).
    uint32_t hi(uint32_t block) const
    {
        return block == last ? static_cast<uint32_t>(end - start_of(block)) : block_size;
    }
    // When first == last, the single block is trimmed at both ends.
    bool partial(uint32_t block) const { return block == first || block == last; }
};

// memcpy_s bounds the copy by the room left in the block; a failure is logged and reported as
// kNoMem.
dc_errcode copy_into(uint8_t *dst, uint32_t room, const uint8_t *src, uint32_t len)
{
    if (const errno_t e = memcpy_s(dst, room, src, len); e != EOK) {
        dc_log_msg(kGeneralError, "memcpy_s  failed 0x%x\r\n", static_cast<unsigned>(e));
        return kNoMem;
    }
    return DC_OK;
}

// A first or last block of a write: program only the page-widened window
// when it is erased, else erase once and rewrite the whole block.
dc_errcode write_partial(Object *obj, const Span &s, uint32_t block, uint32_t page_size, const uint8_t *buf,
                         const BlockBuffer &scratch)
{
    const uint32_t base = s.start_of(block);
    const uint32_t lo = s.lo(block);
    const uint32_t hi = s.hi(block);
    // For the first block base + lo equals addr, so copying starts at buf[0].
    const uint8_t *src = buf + (base + lo - s.addr);
    uint8_t *blk = scratch.data();

    // The whole block is read first. It serves the erased test and also holds the bytes to keep if
    // the block must be erased.
    if (const dc_errcode rc = obj->read(obj, base, s.block_size, blk); rc != DC_OK)
        return rc;
    // With a page size of 0x200, lo 0x130 and hi 0x450 widen to the window [0x000, 0x600); the
    // window is capped at block_size.
    const uint32_t win_lo = lo - lo % page_size;
    const auto win_hi = static_cast<uint32_t>(
        std::min<uint64_t>((uint64_t{hi} + page_size - 1) / page_size * page_size, s.block_size));

    // The window is programmed only over erased bytes. Window bytes outside [lo, hi) are still
    // 0xFF, so writing them back leaves them unchanged.
    if (all_erased(blk + win_lo, win_hi - win_lo)) {
        if (const dc_errcode rc = copy_into(blk + lo, s.block_size - lo, src, hi - lo); rc != DC_OK)
            return rc;
        return flash_write_verify(obj, base + win_lo, win_hi - win_lo, blk + win_lo);
    }
    // Otherwise the block is erased and blank-tested, the new bytes are spliced into the saved
    // copy, and the whole block is rewritten.
    if (const dc_errcode rc = flash_erase_verify(obj, block); rc != DC_OK)
        return rc;
    if (const dc_errcode rc = copy_into(blk + lo, s.block_size - lo, src, hi - lo); rc != DC_OK)
        return rc;
    return flash_write_verify(obj, base, s.block_size, blk);
}

// A first or last block of an erase: leave it alone when the bytes are
// already erased, else erase it and put back what lies outside the range.
dc_errcode erase_partial(Object *obj, const Span &s, uint32_t block, const BlockBuffer &scratch)
{
    const uint32_t base = s.start_of(block);
    const uint32_t lo = s.lo(block);
    const uint32_t hi = s.hi(block);
    uint8_t *blk = scratch.data();

    // The copy must be taken before the erase, because it restores the bytes outside [lo, hi).
    if (const dc_errcode rc = obj->read(obj, base, s.block_size, blk); rc != DC_OK)
        return rc;
    // Already-erased target bytes need no erase, so the block is left untouched.
    if (all_erased(blk + lo, hi - lo))
        return DC_OK;
    if (const dc_errcode rc = flash_erase_verify(obj, block); rc != DC_OK)
        return rc;
    std::memset(blk + lo, 0xFF, hi - lo);
    return flash_write_verify(obj, base, s.block_size, blk);
}

// The slot is taken once per block, so a long write does not starve others.
template <class PerBlock>
dc_errcode each_block(uint32_t index, const Span &s, PerBlock per_block)
{
    for (uint32_t block = s.first; block <= s.last; ++block) {
        // The lock is released at the end of each iteration.
        SlotLock lock(g_flash_sem[index]);
        if (const dc_errcode rc = per_block(block); rc != DC_OK)
            return rc;
        // The loop stops after block UINT32_MAX, since ++block would wrap to 0 and never exceed
        // last.
        if (block == UINT32_MAX)
            break;
    }
    return DC_OK;
}

dc_errcode write_blocks(uint32_t index, Object *obj, uint32_t addr, uint32_t len, const uint8_t *buf)
{
    uint32_t count = 0, block_size = 0, page_size = 0;
    // A failing get_block_num aborts the write before anything changes.
    if (const dc_errcode rc = obj->get_block_num(obj, &count); rc != DC_OK)
        return rc;
    if (const dc_errcode rc = query(obj, &Object::get_block_size, block_size); rc != DC_OK)
        return rc;
    if (const dc_errcode rc = obj->get_page_size(obj, &page_size); rc != DC_OK)
        return rc;
    // A zero block or page size would divide by zero in Span and in the window rounding.
    if (block_size == 0 || page_size == 0)
        return kBad;

    const Span s(block_size, addr, len);
    // An aligned range needs no scratch: every block is replaced whole, so each block is erased
    // and written straight from the caller's buffer.
    if (s.aligned()) {
        return each_block(index, s, [&](uint32_t block) {
            if (const dc_errcode rc = obj->erase_block(obj, block); rc != DC_OK)
                return rc;
            return flash_write_verify(obj, s.start_of(block), block_size, buf + (s.start_of(block) - addr));
        });
    }
    const BlockBuffer scratch(block_size);
    if (!scratch.ok())
        return kNoMem;
    return each_block(index, s, [&](uint32_t block) {
        if (s.partial(block))
            return write_partial(obj, s, block, page_size, buf, scratch);
        // Middle blocks are replaced whole, so they are erased, blank-tested and rewritten without
        // reading the old data.
        if (const dc_errcode rc = flash_erase_verify(obj, block); rc != DC_OK)
            return rc;
        return flash_write_verify(obj, s.start_of(block), block_size, buf + (s.start_of(block) - addr));
    });
}

dc_errcode erase_blocks(uint32_t index, Object *obj, uint32_t addr, uint32_t len)
{
    uint32_t count = 0, block_size = 0;
    if (const dc_errcode rc = obj->get_block_num(obj, &count); rc != DC_OK)
        return rc;
    if (const dc_errcode rc = query(obj, &Object::get_block_size, block_size); rc != DC_OK)
        return rc;
    if (block_size == 0)
        return kBad;

    const Span s(block_size, addr, len);
    // An aligned range erases and blank-tests every block; no content needs to be kept.
    if (s.aligned())
        return each_block(index, s, [&](uint32_t block) { return flash_erase_verify(obj, block); });
    const BlockBuffer scratch(block_size);
    if (!scratch.ok())
        return kNoMem;
    return each_block(index, s, [&](uint32_t block) {
        return s.partial(block) ? erase_partial(obj, s, block, scratch) : flash_erase_verify(obj, block);
    });
}

// Dispatch of an operation under the slot's semaphore.
template <auto Op, class... Args>
dc_errcode locked(uint32_t index, bool args_ok, Args... args)
{
    // find checks the index and args_ok and leaves the error in rc when it returns null. A missing
    // driver entry gives kNoOp, and the lock is held only for the one driver call.
    dc_errcode rc = DC_OK;
    Object *obj = Flash::find(index, args_ok, rc);
    if (obj == nullptr)
        return rc;
    const auto op = obj->*Op;
    if (op == nullptr)
        return kNoOp;
    SlotLock lock(g_flash_sem[index]);
    return op(obj, args...);
}

void log_range(uint32_t index, uint32_t addr, uint32_t len)
{
    dc_log_msg(kLog, "addr error(%u, 0x%x, 0x%x)\n", static_cast<unsigned>(index), static_cast<unsigned>(addr),
               static_cast<unsigned>(len));
}

}  // namespace

extern "C" {

dc_errcode dc_new_flash(uint32_t index, const dc_dev_cfg *cfg)
{
    return varda::devclass::create_locked<Flash>(index, cfg, g_flash_sem, DC_FLASH_SHARE_ID);
}

dc_errcode dc_delete_flash(uint32_t index)
{
    return varda::devclass::remove_locked<Flash>(index, g_flash_sem);
}

dc_errcode dc_flash_self_test(uint32_t index) { return Flash::dispatch<&Object::self_test>(index); }
dc_errcode dc_flash_show(uint32_t index) { return Flash::dispatch<&Object::show>(index); }

dc_errcode dc_flash_get_block_num(uint32_t index, uint32_t *count)
{
    return Flash::dispatch<&Object::get_block_num>(index, count);
}
dc_errcode dc_flash_get_block_size(uint32_t index, uint32_t *bytes)
{
    return Flash::dispatch<&Object::get_block_size>(index, bytes);
}
dc_errcode dc_flash_get_sector_size(uint32_t index, uint32_t *bytes)
{
    return Flash::dispatch<&Object::get_sector_size>(index, bytes);
}
dc_errcode dc_flash_get_flash_type(uint32_t index, uint32_t *type)
{
    return Flash::dispatch<&Object::get_flash_type>(index, type);
}
dc_errcode dc_flash_get_page_size(uint32_t index, uint32_t *bytes)
{
    return Flash::dispatch<&Object::get_page_size>(index, bytes);
}

// The size is block size times block count, so 256 blocks of 0x10000 give 0x1000000; the product
// is 32-bit.
dc_errcode dc_flash_get_size(uint32_t index, uint32_t *bytes)
{
    dc_errcode rc = DC_OK;
    Object *obj = Flash::find(index, bytes != nullptr, rc);
    if (obj == nullptr)
        return rc;
    uint32_t block_size = 0, count = 0;
    if ((rc = query(obj, &Object::get_block_size, block_size)) != DC_OK)
        return rc;
    if ((rc = obj->get_block_num(obj, &count)) != DC_OK)
        return rc;
    *bytes = block_size * count;
    return DC_OK;
}

dc_errcode dc_flash_read(uint32_t index, uint32_t addr, uint32_t len, void *buf)
{
    if (buf == nullptr) {
        dc_log_msg(kLog, "to_buff is NULL\n");
        return kBad;
    }
    if (index >= DC_FLASH_COUNT) {
        dc_log_msg(kLog, "invalid index_v: %d\n", static_cast<int>(index));
        return kBad;
    }
    Object *obj = g_flash_interf[index];
    if (obj == nullptr)
        return kEmpty;
    // The range check runs under the slot lock, just before the read; check_range returns 0 for a
    // range the driver rejects.
    SlotLock lock(g_flash_sem[index]);
    if (obj->check_range(obj, addr, len) == 0) {
        log_range(index, addr, len);
        return kBad;
    }
    return obj->read(obj, addr, len, buf);
}

// No lock is taken here, because write_blocks takes it once per block.
dc_errcode dc_flash_write(uint32_t index, uint32_t addr, uint32_t len, const void *buf)
{
    if (index >= DC_FLASH_COUNT || len == 0 || buf == nullptr) {
        dc_log_msg(kLog, "%s: from_buff is NULL or invalid index_v(%d)/length(%d)\n", "dc_flash_write",
                   static_cast<int>(index), static_cast<int>(len));
        return kBad;
    }
    Object *obj = g_flash_interf[index];
    if (obj == nullptr) {
        dc_log_msg(kLog, "%s: flash not install\n", "dc_flash_write");
        return kEmpty;
    }
    if (obj->check_range(obj, addr, len) == 0) {
        log_range(index, addr, len);
        return kNoOp;
    }
    return write_blocks(index, obj, addr, len, static_cast<const uint8_t *>(buf));
}

dc_errcode dc_flash_erase(uint32_t index, uint32_t addr, uint32_t len)
{
    dc_errcode rc = DC_OK;
    Object *obj = Flash::find(index, true, rc);
    if (obj == nullptr)
        return rc;
    // len 0 is rejected here because Span needs a nonzero length.
    if (len == 0 || obj->check_range(obj, addr, len) == 0) {
        log_range(index, addr, len);
        return kBad;
    }
    return erase_blocks(index, obj, addr, len);
}

dc_errcode dc_flash_compare(uint32_t index, uint32_t addr, uint32_t len, const void *data)
{
    dc_errcode rc = DC_OK;
    // find rejects a zero length or a null buffer together with a bad index; a difference gives
    // kMismatch.
    Object *obj = Flash::find(index, len != 0 && data != nullptr, rc);
    if (obj == nullptr)
        return rc;
    SlotLock lock(g_flash_sem[index]);
    const Comparison c = flash_verify(obj, addr, len, static_cast<const uint8_t *>(data));
    if (c.read_rc != DC_OK)
        return c.read_rc;
    return c.order == 0 ? DC_OK : kMismatch;
}

// Returns the memcmp order of the first differing chunk (negative, zero or positive) or, on a read
// failure, the driver's code cast to int.
int dc_flash_compare_with_mem(uint32_t index, uint32_t addr, uint32_t len, const void *data)
{
    if (data == nullptr) {
        dc_log_msg(kLog, "mem_addr is NULL\n");
        return static_cast<int>(kBad);
    }
    if (index >= DC_FLASH_COUNT) {
        dc_log_msg(kLog, "invalid index_v: %d\n", static_cast<int>(index));
        return static_cast<int>(kBad);
    }
    Object *obj = g_flash_interf[index];
    if (obj == nullptr)
        return static_cast<int>(kEmpty);
    SlotLock lock(g_flash_sem[index]);
    const Comparison c = flash_verify(obj, addr, len, static_cast<const uint8_t *>(data));
    return c.read_rc != DC_OK ? static_cast<int>(c.read_rc) : c.order;
}

dc_errcode dc_flash_erase_block(uint32_t index, uint32_t block)
{
    // Passes one block to the driver under the lock, without a blank test.
    return locked<&Object::erase_block>(index, true, block);
}

dc_errcode dc_flash_erase_sector(uint32_t index, uint32_t block, uint32_t offset)
{
    return locked<&Object::erase_sector>(index, true, block, offset);
}

dc_errcode dc_flash_test_bit_error(uint32_t index, uint32_t addr, uint32_t len)
{
    if (index >= DC_FLASH_COUNT || g_flash_interf[index] == nullptr) {
        std::printf("flash index_v param error\n");
        return index >= DC_FLASH_COUNT ? kBad : kEmpty;
    }
    Object *obj = g_flash_interf[index];
    uint32_t block_size = 0;
    if (const dc_errcode rc = query(obj, &Object::get_block_size, block_size); rc != DC_OK) {
        std::printf("flash driver error\n");
        return rc;
    }
    std::printf("start test\n");
    // len 0x100 with addr 0x1F80 gives 0x80 + 0x100 = 0x180, which passes when the block is at
    // least that large.
    if (!(len <= kBitTestMax && (addr & (len - 1)) + len <= block_size)) {
        std::printf("test parameter error\n");
        return kBad;
    }
    // dc_flash_erase takes the slot lock per block on its own, so it runs before this function
    // takes the lock.
    if (const dc_errcode rc = dc_flash_erase(index, addr, len); rc != DC_OK) {
        std::printf("erase test area fail\n");
        return rc;
    }

    std::array<uint8_t, kBitTestMax> pattern;
    pattern.fill(0xFF);
    dc_errcode rc = DC_OK;
    {
        SlotLock lock(g_flash_sem[index]);
        // Bits are cleared least significant first and stay cleared: each
        // round programs one more zero over the last state, no erase between.
        for (uint32_t bit = 0; bit < 8 * len && rc == DC_OK; ++bit) {
            // Round 0 makes byte 0 0xFE, round 1 makes it 0xFC, and after 8 rounds byte 0 is 0x00
            // and byte 1 begins; len 256 means 2048 program-and-verify rounds.
            pattern[bit / 8] = static_cast<uint8_t>(pattern[bit / 8] & ~(1u << (bit % 8)));
            rc = flash_write_verify(obj, addr, len, pattern.data());
        }
    }
    if (rc != DC_OK) {
        std::printf("test fail.\n");
        std::printf("write data:\n");
        dc_d(pattern.data(), len, 1, 0);
        {
            SlotLock lock(g_flash_sem[index]);
            // The pattern buffer is reused: it is overwritten with the flash contents after the
            // attempted pattern has been dumped.
            obj->read(obj, addr, len, pattern.data());
        }
        std::printf("read data:\n");
        dc_d(pattern.data(), len, 1, 0);
        return rc;
    }
    std::printf("test is ok\n");
    return DC_OK;
}

}  // extern "C"
