// Flash drivers over Linux MTD partitions: a list of partitions seen as one
// flash with one block size and one flat address space.  The first driver
// joins the partitions one after the other; the second places each at a
// base address the caller gives.  A partition's node is opened for every
// operation and closed again, so the device holds no descriptor.
//
// Blocks are numbered in units of the device's block size (the largest
// erase size), so a partition with a smaller erase size is still addressed
// byte for byte; partitions that do not fit that numbering are refused.
#include <varda/flash.h>
#include <varda/log.h>
#include <varda/os.h>

#include "../devices/devclass.h"

#include <brakset.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

constexpr uint32_t kDriver = 1;
constexpr dc_errcode code(uint32_t reason) { return DC_ERRCODE(DC_CLASS_FLASH, kDriver, reason); }
constexpr dc_errcode kBad = code(DC_REASON_BAD_PARAM);
constexpr dc_errcode kNoMem = code(DC_REASON_NO_MEM);
constexpr dc_errcode kOpen = code(DC_REASON_OPEN);
constexpr dc_errcode kShortIo = code(DC_FLASH_REASON_SHORT_IO);
constexpr dc_errcode kGeometry = code(DC_FLASH_REASON_GEOMETRY);
constexpr dc_errcode kSeek = code(DC_FLASH_REASON_SEEK);
constexpr dc_errcode kMtd = code(DC_FLASH_REASON_MTD);
constexpr dc_log_id kLog = code(DC_LOG_ERROR);

constexpr uint32_t kMaxParts = DC_FLASH_MTD_MAX_PARTS;
constexpr uint32_t kPathSlot = DC_FLASH_MTD_PATH_MAX + 1;
constexpr uint32_t kPathStore = kMaxParts * kPathSlot;  // 16384 bytes
constexpr uint32_t kPageSize = 32;
constexpr uint32_t kSectorSize = 4096;
constexpr uint32_t kFlagSector4k = 0x4;
constexpr uint32_t kFlagSpi = 0x8;
// Block numbers are kept in 16 bits.
constexpr uint64_t kMaxBlocks = 65536;

struct Part {
    uint32_t size;
    uint32_t erase_size;
    uint16_t first;  // in the device's block numbering
    uint16_t last;
};

struct MtdFlash {
    dc_flash_interf ops;
    uint32_t part_count;
    char *paths[kMaxParts];  // 256-byte slots of path_store
    uint32_t base[kMaxParts];  // second driver: where each partition starts
    uint32_t block_size;
    uint32_t block_count;
    uint32_t sector_size;  // first driver only
    uint32_t flash_type;   // first driver only
    Part parts[kMaxParts];
    char *path_store;
    bool placed;  // the second driver
};

MtdFlash *self(dc_flash_interf *obj) { return varda::devclass::driver_of<MtdFlash>(obj); }

// Where partition p starts in the flat address space.
uint64_t start_of(const MtdFlash &d, uint32_t p) { return uint64_t{d.parts[p].first} * d.block_size; }

// The first partition whose blocks hold `block`, or part_count.
uint32_t part_of_block(const MtdFlash &d, uint64_t block)
{
    uint32_t p = 0;
    while (p < d.part_count && !(block >= d.parts[p].first && block <= d.parts[p].last))
        ++p;
    return p;
}

// Walks [addr, addr + len) through partitions that follow each other
// without a gap, calling step(partition, offset in it, bytes); false when
// the range leaves the partitions (after a log line).
template <class Step>
dc_errcode walk(const MtdFlash &d, uint32_t addr, uint32_t len, Step step)
{
    uint64_t at = addr;
    uint64_t left = len;
    while (left > 0) {
        const uint32_t p = d.block_size == 0 ? d.part_count : part_of_block(d, at / d.block_size);
        if (p == d.part_count) {
            dc_log_msg(kLog, "para error: addr(0x%X) len(0x%x)\n", static_cast<unsigned>(at),
                       static_cast<unsigned>(left));
            return kOpen;
        }
        const uint64_t offset = at - start_of(d, p);
        const uint64_t n = std::min<uint64_t>(d.parts[p].size - offset, left);
        if (const dc_errcode rc = step(p, static_cast<uint32_t>(offset), static_cast<uint32_t>(n)); rc != DC_OK)
            return rc;
        at += n;
        left -= n;
    }
    return DC_OK;
}

// The second driver does not add O_NOFOLLOW to its opens.
int open_part(const MtdFlash &d, uint32_t p, int flags)
{
    return ::open(d.paths[p], d.placed ? flags : flags | O_NOFOLLOW);
}

class PartFd {
public:
    explicit PartFd(int fd) : fd_(fd) {}
    PartFd(const PartFd &) = delete;
    PartFd &operator=(const PartFd &) = delete;
    ~PartFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// One partition's part of a read or write.
template <bool Write>
dc_errcode transfer(const MtdFlash &d, uint32_t p, uint32_t offset, uint32_t len, uint8_t *buf)
{
    const char *path = d.paths[p];
    PartFd fd(open_part(d, p, (Write ? O_RDWR : O_RDONLY) | O_SYNC));
    if (fd.get() < 0) {
        dc_log_msg(kLog, "open<%s> errno<%d>\n", path, errno);
        return kOpen;
    }
    if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1)) {
        dc_log_msg(kLog, "file<%s> fd<%d> lseek<0x%x> errno<%d>\n", path, fd.get(), static_cast<unsigned>(offset),
                   errno);
        return kSeek;
    }
    const ssize_t n = Write ? ::write(fd.get(), buf, len) : ::read(fd.get(), buf, len);
    if (n != static_cast<ssize_t>(len)) {
        dc_log_msg(kLog, Write ? "file<%s> fd<%d> write<0x%x, 0x%x> errno<%d>\n"
                               : "file<%s> fd<%d> read<0x%x, 0x%x> errno<%d>\n",
                   path, fd.get(), static_cast<unsigned>(offset), static_cast<unsigned>(len), errno);
        return kShortIo;
    }
    return DC_OK;
}

template <bool Write>
dc_errcode move_bytes(dc_flash_interf *obj, uint32_t addr, uint32_t len, uint8_t *buf)
{
    const MtdFlash &d = *self(obj);
    return walk(d, addr, len, [&](uint32_t p, uint32_t offset, uint32_t n) {
        const dc_errcode rc = transfer<Write>(d, p, offset, n, buf);
        buf += n;
        return rc;
    });
}

dc_errcode op_read(dc_flash_interf *obj, uint32_t addr, uint32_t len, void *buf)
{
    return move_bytes<false>(obj, addr, len, static_cast<uint8_t *>(buf));
}

dc_errcode op_write(dc_flash_interf *obj, uint32_t addr, uint32_t len, const void *buf)
{
    // Only read from: the write path never stores through it.
    return move_bytes<true>(obj, addr, len, const_cast<uint8_t *>(static_cast<const uint8_t *>(buf)));
}

dc_errcode erase(dc_flash_interf *obj, uint32_t block, uint32_t offset, uint32_t length)
{
    const MtdFlash &d = *self(obj);
    const uint32_t p = part_of_block(d, block);
    if (p == d.part_count)
        return kOpen;
    PartFd fd(open_part(d, p, O_RDWR | O_SYNC));
    if (fd.get() < 0) {
        dc_log_msg(kLog, "open<%s> errno<%d>\n", d.paths[p], errno);
        return kOpen;
    }
    erase_info_user req{};
    req.start = static_cast<uint32_t>(uint64_t{d.block_size} * (block - d.parts[p].first) + offset);
    req.length = length;
    if (::ioctl(fd.get(), MEMERASE, &req) != 0) {
        dc_log_msg(kLog, "errno(%d)\n", errno);
        return kMtd;
    }
    return DC_OK;
}

dc_errcode op_erase_block(dc_flash_interf *obj, uint32_t block)
{
    return erase(obj, block, 0, self(obj)->block_size);
}

// A sector must lie inside its block: an offset past it would erase
// another block's bytes.
dc_errcode op_erase_sector(dc_flash_interf *obj, uint32_t block, uint32_t offset)
{
    if (uint64_t{offset} + kSectorSize > self(obj)->block_size)
        return kGeometry;
    return erase(obj, block, offset, kSectorSize);
}

// Sums in 64 bits: a wrapping addr + len must not pass.
uint32_t op_check_range(dc_flash_interf *obj, uint32_t addr, uint32_t len)
{
    const MtdFlash &d = *self(obj);
    const uint64_t total = uint64_t{d.block_size} * d.block_count;
    return len != 0 && len <= total && addr <= total - len;
}

uint32_t op_check_range_v2(dc_flash_interf *obj, uint32_t addr, uint32_t len)
{
    if (len == 0)
        return 0;
    return walk(*self(obj), addr, len, [](uint32_t, uint32_t, uint32_t) { return DC_OK; }) == DC_OK;
}

dc_errcode getter(uint32_t *out, uint32_t value)
{
    *out = value;
    return DC_OK;
}

dc_errcode op_flash_type(dc_flash_interf *obj, uint32_t *out) { return getter(out, self(obj)->flash_type); }
dc_errcode op_block_num(dc_flash_interf *obj, uint32_t *out) { return getter(out, self(obj)->block_count); }
dc_errcode op_block_size(dc_flash_interf *obj, uint32_t *out) { return getter(out, self(obj)->block_size); }
dc_errcode op_sector_size(dc_flash_interf *obj, uint32_t *out) { return getter(out, self(obj)->sector_size); }
dc_errcode op_page_size(dc_flash_interf *, uint32_t *out) { return getter(out, kPageSize); }
dc_errcode op_self_test(dc_flash_interf *) { return DC_OK; }

dc_errcode op_show(dc_flash_interf *obj)
{
    const MtdFlash &d = *self(obj);
    std::printf("flash info>>>\nblock num : 0x%x\nblock size : 0x%x\nparts:\n", d.block_count, d.block_size);
    for (uint32_t i = 0; i < d.part_count; ++i) {
        const Part &p = d.parts[i];
        if (d.placed)
            std::printf("%2u:offset 0x%x: size 0x%x: block size 0x%x: %s\n", i, d.base[i], p.size, p.erase_size,
                        d.paths[i]);
        else
            std::printf("%2u:size 0x%x: block size 0x%x: %s\n", i, p.size, p.erase_size, d.paths[i]);
    }
    return DC_OK;
}

dc_errcode op_destroy(dc_flash_interf *obj)
{
    dc_free(self(obj)->path_store);
    dc_free(obj);
    return DC_OK;
}

// ---- init ---------------------------------------------------------------------

dc_errcode take_paths(MtdFlash &d, uint32_t count, const char *const *paths)
{
    d.path_store = static_cast<char *>(dc_malloc_zero(kPathStore, kLog));
    if (d.path_store == nullptr)
        return kNoMem;
    for (uint32_t i = 0; i < count; ++i) {
        d.paths[i] = d.path_store + i * kPathSlot;
        if (paths[i] == nullptr || strncpy_s(d.paths[i], kPathSlot, paths[i], DC_FLASH_MTD_PATH_MAX) != EOK)
            return kBad;
    }
    return DC_OK;
}

// MEMGETINFO of partition i; `first_driver` picks that driver's log line.
dc_errcode query_part(const MtdFlash &d, uint32_t i, uint32_t count, mtd_info_user &info)
{
    const int fd = open_part(d, i, O_RDONLY);
    if (fd < 0) {
        if (d.placed)
            dc_log_msg(kLog, "open<%s> errno<%d>\n", d.paths[i], errno);
        else
            dc_log_msg(kLog, "i %d, count %d, open<%s> errno<%d>\n", static_cast<int>(i), static_cast<int>(count),
                       d.paths[i], errno);
        return kOpen;
    }
    PartFd owner(fd);
    info = mtd_info_user{};
    if (::ioctl(fd, MEMGETINFO, &info) != 0) {
        dc_log_msg(kLog, "<%s> ioctl<%d> errno<%d>\n", d.paths[i], fd, errno);
        return kMtd;
    }
    return DC_OK;
}

// Gives partition i the device blocks from `first` on.  Refused when it does
// not fill whole device blocks, or when a block number would not fit in 16
// bits (it would wrap onto another partition's numbers).
dc_errcode place(MtdFlash &d, uint32_t i, uint64_t first)
{
    const Part &p = d.parts[i];
    const uint64_t blocks = p.size / d.block_size;
    if (p.size == 0 || p.size % d.block_size != 0 || d.block_size % p.erase_size != 0) {
        dc_log_msg(kLog, "<%s> size 0x%x erasesize 0x%x: not whole blocks of 0x%x\n", d.paths[i], p.size,
                   p.erase_size, d.block_size);
        return kGeometry;
    }
    if (first + blocks > kMaxBlocks) {
        dc_log_msg(kLog, "<%s> blocks 0x%llx-0x%llx beyond block 0x%llx\n", d.paths[i],
                   static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + blocks - 1),
                   static_cast<unsigned long long>(kMaxBlocks - 1));
        return kGeometry;
    }
    d.parts[i].first = static_cast<uint16_t>(first);
    d.parts[i].last = static_cast<uint16_t>(first + blocks - 1);
    return DC_OK;
}

dc_errcode init_joined(dc_flash_interf *obj, const void *param)
{
    MtdFlash &d = *self(obj);
    const auto *cfg = static_cast<const dc_flash_mtd_cfg *>(param);
    if (cfg == nullptr || cfg->count > kMaxParts - 1)
        return kBad;
    if (const dc_errcode rc = take_paths(d, cfg->count, cfg->path); rc != DC_OK)
        return rc;

    uint32_t used = cfg->count;
    uint32_t flags = 0;
    for (uint32_t i = 0; i < cfg->count; ++i) {
        mtd_info_user info;
        if (const dc_errcode rc = query_part(d, i, cfg->count, info); rc != DC_OK)
            return rc;
        flags = info.flags;
        // NAND is not for this class: the list ends before it.
        if (info.type == MTD_NANDFLASH || info.type == MTD_MLCNANDFLASH) {
            used = i;
            break;
        }
        if (info.size == 0 || info.erasesize == 0) {
            dc_log_msg(kLog, "erasesize(%d) or size(%d) is 0\n", static_cast<int>(info.erasesize),
                       static_cast<int>(info.size));
            return kGeometry;
        }
        d.parts[i] = Part{info.size, info.erasesize, 0, 0};
        d.block_size = std::max(d.block_size, info.erasesize);
    }
    d.sector_size = (flags & kFlagSector4k) != 0 ? kSectorSize : 0;
    d.flash_type = (flags & kFlagSpi) != 0 ? 1 : 0;

    uint64_t next = 0;
    for (uint32_t i = 0; i < used; ++i) {
        if (const dc_errcode rc = place(d, i, next); rc != DC_OK)
            return rc;
        next = d.parts[i].last + uint64_t{1};
    }
    // The flat space and its size are 32-bit.
    if (next * d.block_size > UINT32_MAX) {
        dc_log_msg(kLog, "flash of 0x%llx blocks of 0x%x is beyond 4 GiB\n", static_cast<unsigned long long>(next),
                   d.block_size);
        return kGeometry;
    }
    d.part_count = used;
    d.block_count = static_cast<uint32_t>(next);
    return DC_OK;
}

dc_errcode init_placed(dc_flash_interf *obj, const void *param)
{
    MtdFlash &d = *self(obj);
    d.placed = true;
    const auto *cfg = static_cast<const dc_flash_mtd_v2_cfg *>(param);
    if (cfg == nullptr || cfg->part_num > kMaxParts)
        return kBad;
    const char *paths[kMaxParts];
    for (uint32_t i = 0; i < cfg->part_num; ++i) {
        paths[i] = cfg->part[i].dev_path;
        d.base[i] = cfg->part[i].base;
    }
    if (const dc_errcode rc = take_paths(d, cfg->part_num, paths); rc != DC_OK)
        return rc;

    for (uint32_t i = 0; i < cfg->part_num; ++i) {
        mtd_info_user info;
        if (const dc_errcode rc = query_part(d, i, cfg->part_num, info); rc != DC_OK)
            return rc;
        d.parts[i] = Part{info.size, info.erasesize, 0, 0};
        d.block_size = std::max(d.block_size, info.erasesize);
    }
    uint64_t count = 0;
    for (uint32_t i = 0; i < cfg->part_num; ++i) {
        if (d.parts[i].erase_size == 0) {
            std::printf("pthis->parts[i].block_size is zero!\n");
            return 1;
        }
        if (d.base[i] % d.block_size != 0) {
            dc_log_msg(kLog, "<%s> base 0x%x is not on a block of 0x%x\n", d.paths[i], d.base[i], d.block_size);
            return kGeometry;
        }
        if (const dc_errcode rc = place(d, i, d.base[i] / d.block_size); rc != DC_OK)
            return rc;
        count += d.parts[i].size / d.block_size;
    }
    d.part_count = cfg->part_num;
    d.block_count = static_cast<uint32_t>(count);
    return DC_OK;
}

// The slots both drivers fill.
dc_flash_interf shared_slots(dc_errcode (*init)(dc_flash_interf *, const void *),
                             dc_errcode (*check_range)(dc_flash_interf *, uint32_t, uint32_t))
{
    dc_flash_interf slots{};
    slots.init = init;
    slots.destroy = op_destroy;
    slots.self_test = op_self_test;
    slots.show = op_show;
    slots.read = op_read;
    slots.write = op_write;
    slots.get_block_num = op_block_num;
    slots.get_block_size = op_block_size;
    slots.erase_block = op_erase_block;
    slots.get_page_size = op_page_size;
    slots.check_range = check_range;
    return slots;
}

}  // namespace

extern "C" {

dc_errcode dc_flash_mtd_install(void **obj)
{
    dc_flash_interf slots = shared_slots(init_joined, op_check_range);
    slots.get_flash_type = op_flash_type;
    slots.get_sector_size = op_sector_size;
    slots.erase_sector = op_erase_sector;
    return varda::devclass::install<MtdFlash, DC_CLASS_FLASH, kDriver>(obj, slots);
}

// No flash type, sector size or sector erase: the class answers "not
// provided" for them.
dc_errcode dc_flash_mtd_v2_install(void **obj)
{
    return varda::devclass::install<MtdFlash, DC_CLASS_FLASH, kDriver>(obj, shared_slots(init_placed, op_check_range_v2));
}

}  // extern "C"
