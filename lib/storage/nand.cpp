// NAND class: the device-class rules plus a lock per slot for verified block
// writes, and the driver over one MTD NAND partition.  The driver opens the
// partition's node for every operation and closes it before returning, so a
// device holds no descriptor between calls.
#include <varda/log.h>
#include <varda/nand.h>
#include <varda/os.h>

#include "../devices/devclass.h"
#include "../platform/raii.h"

#include <brakset.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

extern "C" {
// One interface pointer per NAND slot, all null until a device is created in that slot; C linkage
// keeps the symbol names usable from C callers.
VARDA_API dc_nand_interf *g_nand_interf[DC_NAND_SLOTS] = {};
// One semaphore per slot: write_verified locks it for a whole block write, and creation and
// removal pass the same array to the class helpers.
VARDA_API dc_sem_id g_nand_sem[DC_NAND_SLOTS] = {};
}

namespace {

using varda::LoggedFd;
using varda::MallocPtr;
using varda::devclass::driver_of;

struct NandClass {
    using Object = dc_nand_interf;
    static constexpr uint32_t kClass = DC_CLASS_NAND;
    // Exposes the slot table as a span of fixed extent DC_NAND_SLOTS, so the class template gets
    // the array size from the type.
    static std::span<Object *, DC_NAND_SLOTS> slots() { return std::span<Object *, DC_NAND_SLOTS>(g_nand_interf); }
    static bool complete(const Object &o)
    {
        // Members outside this list, such as the block and OOB size getters, may be null; get_size
        // turns such an empty getter into DC_REASON_NO_OP.
        return o.init != nullptr && o.erase_block != nullptr && o.get_block_num != nullptr &&
               o.get_page_size != nullptr && o.read_page != nullptr && o.write_page != nullptr &&
               o.read_page_oob != nullptr && o.write_page_oob != nullptr;
    }
};
using Nand = varda::devclass::DeviceClass<NandClass>;
using varda::devclass::SlotLock;

constexpr uint32_t kReasonVerify = 0x60;
// Class-level error that write_verified returns when a page read back differs from what was
// written.
constexpr dc_errcode kVerifyFailed = Nand::error(kReasonVerify);

// A size getter of the object: its result, or "not provided" for an empty
// optional slot.
dc_errcode get_size(dc_nand_interf *obj, dc_errcode (*dc_nand_interf::*op)(dc_nand_interf *, uint32_t *),
                    uint32_t &out)
{
    // Reads the function pointer through the member pointer, so one helper serves both
    // get_block_size and get_oob_size.
    const auto fn = obj->*op;
    return fn == nullptr ? Nand::error(DC_REASON_NO_OP) : fn(obj, &out);
}

// The block and page sizes of an object: both, or the first failure.
dc_errcode block_and_page(dc_nand_interf *obj, uint32_t &block, uint32_t &page)
{
    // The block size getter is optional and goes through get_size; the page size getter is one of
    // the members complete() requires, so it is called directly.
    if (const dc_errcode rc = get_size(obj, &dc_nand_interf::get_block_size, block); rc != DC_OK)
        return rc;
    return obj->get_page_size(obj, &page);
}

// Page and OOB sizes, pages per block of the object in slot index.
struct Geometry {
    uint32_t page;   // bytes of one unit: the page, or the page and its OOB
    uint32_t pages;  // per block
};

dc_errcode block_geometry(uint32_t index, dc_nand_interf *obj, bool with_oob, Geometry &geo)
{
    uint32_t page = 0;
    // The page size comes from the object itself, while the OOB size and pages per block go
    // through the public entry points for the same slot index, which look the object up again.
    if (const dc_errcode rc = obj->get_page_size(obj, &page); rc != DC_OK)
        return rc;
    uint32_t oob = 0;
    if (with_oob) {
        if (const dc_errcode rc = dc_nand_get_oob_size(index, &oob); rc != DC_OK)
            return rc;
    }
    uint32_t pages = 0;
    if (const dc_errcode rc = dc_nand_get_pages_per_block(index, &pages); rc != DC_OK)
        return rc;
    // Example: page 2048, OOB 64 and 64 pages give a unit of 2112 bytes, so a whole block with OOB
    // takes 64 × 2112 = 135168 bytes of caller buffer; with a page size of 0, pages stays 0 and
    // the callers' loops run no page.
    geo = {page + oob, pages};
    return DC_OK;
}

using WriteOp = dc_errcode (*dc_nand_interf::*)(dc_nand_interf *, uint32_t, uint32_t, const void *);
using ReadOp = dc_errcode (*dc_nand_interf::*)(dc_nand_interf *, uint32_t, uint32_t, void *);

// Every page written, read back and compared, under the slot's lock; the
// first failure ends the block, leaving the later pages as they were.
dc_errcode write_verified(uint32_t index, uint32_t block, const void *data, WriteOp write, ReadOp read,
                          bool with_oob)
{
    dc_errcode rc = DC_OK;
    // find is told whether data is non-null; when it returns null, rc holds the error it set and
    // that is returned unchanged.
    dc_nand_interf *obj = Nand::find(index, data != nullptr, rc);
    if (obj == nullptr)
        return rc;
    Geometry geo{};
    if (rc = block_geometry(index, obj, with_oob, geo); rc != DC_OK)
        return rc;
    // The read-back buffer holds one unit, page plus OOB in the OOB variant, because read_page_oob
    // fills the OOB bytes right after the page.
    MallocPtr<uint8_t> back(static_cast<uint8_t *>(dc_malloc(geo.page, Nand::error(1))));
    if (!back)
        return Nand::error(DC_REASON_NO_MEM);

    // The slot's lock is requested only from here, after the geometry and the buffer are ready, so
    // failures of those return before it.
    const auto *src = static_cast<const uint8_t *>(data);
    // A write goes ahead even when the lock cannot be had.
    SlotLock lock(g_nand_sem[index]);
    for (uint32_t p = 0; p < geo.pages; ++p) {
        // The offset is computed in size_t, e.g. page 63 of 2112-byte units is 133056, so large
        // geometries do not wrap a 32-bit product.
        const uint8_t *unit = src + std::size_t{p} * geo.page;
        if (rc = (obj->*write)(obj, block, p, unit); rc != DC_OK)
            return rc;
        if (rc = (obj->*read)(obj, block, p, back.get()); rc != DC_OK)
            return rc;
        // Compares the whole unit, OOB included when with_oob is set; a mismatch stops the block
        // with kVerifyFailed while the earlier pages stay written.
        if (std::memcmp(unit, back.get(), geo.page) != 0)
            return kVerifyFailed;
    }
    return DC_OK;
}

// Same lookup and geometry as write_verified, but with no lock and no check; pages land back to
// back in data, and on a failure the earlier pages are already there.
dc_errcode read_pages(uint32_t index, uint32_t block, void *data, ReadOp read, bool with_oob)
{
    dc_errcode rc = DC_OK;
    dc_nand_interf *obj = Nand::find(index, data != nullptr, rc);
    if (obj == nullptr)
        return rc;
    Geometry geo{};
    if (rc = block_geometry(index, obj, with_oob, geo); rc != DC_OK)
        return rc;
    auto *dst = static_cast<uint8_t *>(data);
    for (uint32_t p = 0; p < geo.pages; ++p) {
        if (rc = (obj->*read)(obj, block, p, dst + std::size_t{p} * geo.page); rc != DC_OK)
            return rc;
    }
    return DC_OK;
}

}  // namespace

extern "C" {

dc_errcode dc_new_nand(uint32_t index, const dc_dev_cfg *cfg)
{
    // Creation and removal both pass g_nand_sem to the class helpers, the same semaphores
    // write_verified locks.
    return varda::devclass::create_locked<Nand>(index, cfg, g_nand_sem, DC_NAND_SEM_SHARE);
}

dc_errcode dc_delete_nand(uint32_t index)
{
    return varda::devclass::remove_locked<Nand>(index, g_nand_sem);
}

// These entry points forward the index and arguments to the member of the same name through
// Nand::dispatch.
dc_errcode dc_nand_self_test(uint32_t index) { return Nand::dispatch<&dc_nand_interf::self_test>(index); }
dc_errcode dc_nand_show(uint32_t index) { return Nand::dispatch<&dc_nand_interf::show>(index); }

dc_errcode dc_nand_get_block_num(uint32_t index, uint32_t *count)
{
    return Nand::dispatch<&dc_nand_interf::get_block_num>(index, count);
}

dc_errcode dc_nand_get_block_size(uint32_t index, uint32_t *bytes)
{
    return Nand::dispatch<&dc_nand_interf::get_block_size>(index, bytes);
}

dc_errcode dc_nand_get_page_size(uint32_t index, uint32_t *bytes)
{
    return Nand::dispatch<&dc_nand_interf::get_page_size>(index, bytes);
}

dc_errcode dc_nand_get_oob_size(uint32_t index, uint32_t *bytes)
{
    return Nand::dispatch<&dc_nand_interf::get_oob_size>(index, bytes);
}

dc_errcode dc_nand_get_pages_per_block(uint32_t index, uint32_t *pages)
{
    dc_errcode rc = DC_OK;
    // pages must be non-null; the block size comes from the optional getter, so an object without
    // it fails with DC_REASON_NO_OP. Example: 131072-byte blocks and 2048-byte pages give 64.
    dc_nand_interf *obj = Nand::find(index, pages != nullptr, rc);
    if (obj == nullptr)
        return rc;
    uint32_t block = 0;
    uint32_t page = 0;
    if (rc = block_and_page(obj, block, page); rc != DC_OK)
        return rc;
    if (page != 0)  // callers start from 0 pages, so none is handled
        *pages = block / page;
    return DC_OK;
}

dc_errcode dc_nand_get_block_size_with_oob(uint32_t index, uint32_t *bytes)
{
    dc_errcode rc = DC_OK;
    dc_nand_interf *obj = Nand::find(index, bytes != nullptr, rc);
    if (obj == nullptr)
        return rc;
    uint32_t block = 0;
    uint32_t page = 0;
    uint32_t oob = 0;
    if (rc = block_and_page(obj, block, page); rc != DC_OK)
        return rc;
    if (rc = get_size(obj, &dc_nand_interf::get_oob_size, oob); rc != DC_OK)
        return rc;
    // A zero page size is rejected here, unlike in dc_nand_get_pages_per_block. Example:
    // 131072-byte blocks, 2048-byte pages and 64-byte OOB give 131072 + 64 × 64 = 135168.
    if (page == 0)
        return Nand::error(DC_REASON_BAD_PARAM);
    *bytes = block + oob * (block / page);
    return DC_OK;
}

dc_errcode dc_nand_erase_block(uint32_t index, uint32_t block)
{
    return Nand::dispatch<&dc_nand_interf::erase_block>(index, block);
}

dc_errcode dc_nand_mark_block_bad(uint32_t index, uint32_t block)
{
    return Nand::dispatch<&dc_nand_interf::mark_bad>(index, block);
}

dc_errcode dc_nand_get_block_status(uint32_t index, uint32_t block, uint32_t *bad)
{
    return Nand::dispatch<&dc_nand_interf::get_block_status>(index, block, bad);
}

dc_errcode dc_nand_get_ecc_stats(uint32_t index, dc_nand_ecc_stats *stats)
{
    return Nand::dispatch<&dc_nand_interf::get_ecc_stats>(index, stats);
}

dc_errcode dc_nand_write_block(uint32_t index, uint32_t block, const void *data)
{
    // A plain block write is page data only, verified with read_page; the buffer holds
    // pages-per-block pages of page size.
    return write_verified(index, block, data, &dc_nand_interf::write_page, &dc_nand_interf::read_page, false);
}

dc_errcode dc_nand_write_block_with_oob(uint32_t index, uint32_t block, const void *data)
{
    // Each unit in the buffer is a page followed by its OOB bytes, written and read back as one.
    return write_verified(index, block, data, &dc_nand_interf::write_page_oob, &dc_nand_interf::read_page_oob,
                          true);
}

dc_errcode dc_nand_read_block(uint32_t index, uint32_t block, void *data)
{
    // data must hold pages-per-block pages of page size; the OOB variant below needs page plus OOB
    // for each.
    return read_pages(index, block, data, &dc_nand_interf::read_page, false);
}

dc_errcode dc_nand_read_block_with_oob(uint32_t index, uint32_t block, void *data)
{
    return read_pages(index, block, data, &dc_nand_interf::read_page_oob, true);
}

}  // extern "C"

// ---- the MTD NAND driver -----------------------------------------------------

namespace {

// Driver id that goes into every error code of this driver and into its log id.
constexpr uint32_t kMtdDriver = 1;
constexpr dc_errcode drv_error(uint32_t reason) { return DC_ERRCODE(DC_CLASS_NAND, kMtdDriver, reason); }
// Log id built the same way as the errors, with DC_LOG_ERROR in the reason position.
constexpr dc_log_id kMtdLog = DC_ERRCODE(DC_CLASS_NAND, kMtdDriver, DC_LOG_ERROR);

constexpr dc_errcode kBadParam = drv_error(DC_REASON_BAD_PARAM);
constexpr dc_errcode kNoMem = drv_error(DC_REASON_NO_MEM);
constexpr dc_errcode kEccFailed = drv_error(DC_REASON_CHECK_FAILED);
constexpr dc_errcode kOpenFailed = drv_error(DC_REASON_OPEN);
constexpr dc_errcode kShortIo = drv_error(0x08);
constexpr dc_errcode kRequestFailed = drv_error(0x09);
constexpr dc_errcode kOutOfRange = drv_error(0x5D);
constexpr dc_errcode kSeekFailed = drv_error(0x5E);
constexpr dc_errcode kMtdFailed = drv_error(0x5F);

// A page that keeps raising the uncorrectable counter is given up after
// this many reads.
constexpr int kReadAttempts = 4;

// ops is the first member; self() maps the interface pointer every callback receives to this
// driver through driver_of. The geometry fields are set by mtd_init from MEMGETINFO, and path is a
// heap copy that mtd_destroy frees.
struct MtdNand {
    dc_nand_interf ops;
    char *path;
    uint32_t block_size;
    uint32_t block_count;
    uint32_t page_size;
    uint32_t oob_size;
    uint32_t pages_per_block;
};

MtdNand *self(dc_nand_interf *obj) { return driver_of<MtdNand>(obj); }

// The partition's node, opened for one operation.
LoggedFd open_node(const MtdNand &drv, int flags) { return LoggedFd(dc_open2(drv.path, flags | O_NOFOLLOW)); }

bool in_range(const MtdNand &drv, uint32_t block, uint32_t page)
{
    // Both indices are checked against the geometry from mtd_init before any offset is computed
    // from them.
    return block < drv.block_count && page < drv.pages_per_block;
}

// Wraps at 32 bits like the partition offsets of the board's MTD layer.
uint32_t page_offset(const MtdNand &drv, uint32_t block, uint32_t page)
{
    // Example: block 3, page 5 with 131072-byte blocks and 2048-byte pages gives 393216 + 10240 =
    // 403456.
    return page * drv.page_size + block * drv.block_size;
}

dc_errcode seek_page(const MtdNand &drv, int fd, uint32_t offset)
{
    // lseek reports failure as (off_t)-1; the offset is logged in hex together with errno.
    if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1)) {
        dc_log_msg(kMtdLog, "file<%s> fd<%d> lseek<0x%x> errno<%d>\n", drv.path, fd, offset, errno);
        return kSeekFailed;
    }
    return DC_OK;
}

dc_errcode mtd_init(dc_nand_interf *obj, const void *param)
{
    const auto *cfg = static_cast<const dc_nand_mtd_cfg *>(param);
    // param must be a dc_nand_mtd_cfg with a path; otherwise init fails before any allocation.
    if (cfg == nullptr || cfg->path == nullptr)
        return kBadParam;
    MtdNand &drv = *self(obj);
    // The length includes the terminator, so strcpy_s has room for it; a copy error comes back as
    // kBadParam.
    const std::size_t len = std::strlen(cfg->path) + 1;
    drv.path = static_cast<char *>(dc_malloc(static_cast<uint32_t>(len), kBadParam));
    if (drv.path == nullptr)
        return kNoMem;
    if (strcpy_s(drv.path, len, cfg->path) != EOK)
        return kBadParam;

    mtd_info_user info{};
    {
        // The inner scope closes the descriptor before the type and geometry checks, so init keeps
        // no descriptor open.
        LoggedFd fd(dc_open2(drv.path, O_RDWR | O_NOFOLLOW));
        if (!fd.ok()) {
            dc_log_msg(kMtdLog, "open<%s> errno<%d>\n", drv.path, errno);
            return kOpenFailed;
        }
        if (ioctl(fd.get(), MEMGETINFO, &info) < 0) {
            dc_log_msg(kMtdLog, "<%s> ioctl<%d> errno<%d>\n", drv.path, fd.get(), errno);
            return kMtdFailed;
        }
    }
    // MEMGETINFO reports any MTD type; only NAND flash is accepted.
    if (info.type != MTD_NANDFLASH) {
        dc_log_msg(kMtdLog, "<%s> is not nand mtd\n", drv.path);
        return kBadParam;
    }
    // Every address computation divides by these.
    if (info.erasesize == 0 || info.writesize == 0) {
        dc_log_msg(kMtdLog, "<%s> geometry erase<0x%x> write<0x%x>\n", drv.path, info.erasesize, info.writesize);
        return kOutOfRange;
    }
    drv.block_size = info.erasesize;
    // Example: a 0x8000000-byte partition with 0x20000-byte erase blocks and 0x800-byte pages
    // gives 1024 blocks of 64 pages; a remainder of size is dropped by the division.
    drv.block_count = info.size / info.erasesize;
    drv.page_size = info.writesize;
    drv.oob_size = info.oobsize;
    drv.pages_per_block = info.erasesize / info.writesize;
    return DC_OK;
}

dc_errcode mtd_destroy(dc_nand_interf *obj)
{
    // The path is freed through the object before the object itself is released.
    dc_free(self(obj)->path);
    dc_free(obj);
    return DC_OK;
}

dc_errcode mtd_self_test(dc_nand_interf *) { return DC_OK; }

dc_errcode mtd_show(dc_nand_interf *obj)
{
    const MtdNand &drv = *self(obj);
    // Prints the geometry to stdout in hex; pages per block is not shown.
    std::printf("nand {%s} info>>>\nblock num : 0x%x\nblock size : 0x%x\npage size: 0x%x\noob size: 0x%x\n",
                drv.path, drv.block_count, drv.block_size, drv.page_size, drv.oob_size);
    return DC_OK;
}

// One getter per field, instantiated in kMtdOps for block count, block size, page size and OOB
// size.
template <uint32_t MtdNand::*Field>
dc_errcode mtd_get(dc_nand_interf *obj, uint32_t *out)
{
    if (out == nullptr)
        return kBadParam;
    *out = self(obj)->*Field;
    return DC_OK;
}

dc_errcode mtd_get_ecc_stats(dc_nand_interf *obj, dc_nand_ecc_stats *stats)
{
    if (stats == nullptr)
        return kBadParam;
    const MtdNand &drv = *self(obj);
    // Opens its own descriptor, so mtd_read_page can call it while holding another one.
    LoggedFd fd = open_node(drv, O_RDWR);
    if (!fd.ok())
        return kOpenFailed;
    // The MTD counters corrected, failed and badblocks are copied in that order into the caller's
    // struct.
    mtd_ecc_stats ecc{};
    if (const int rc = ioctl(fd.get(), ECCGETSTATS, &ecc); rc < 0) {
        dc_log_msg(kMtdLog, "<%d>ioctl( ECCGETSTATS) errno=%d\n", rc, errno);
        return kRequestFailed;
    }
    *stats = {ecc.corrected, ecc.failed, ecc.badblocks};
    return DC_OK;
}

dc_errcode mtd_write_page(dc_nand_interf *obj, uint32_t block, uint32_t page, const void *buf)
{
    const MtdNand &drv = *self(obj);
    if (!in_range(drv, block, page))
        return kOutOfRange;
    // The write descriptor uses O_SYNC; the whole page must go out in one write call, or the
    // result is kShortIo.
    LoggedFd fd = open_node(drv, O_RDWR | O_SYNC);
    if (!fd.ok())
        return kOpenFailed;
    const uint32_t offset = page_offset(drv, block, page);
    if (const dc_errcode rc = seek_page(drv, fd.get(), offset); rc != DC_OK)
        return rc;
    if (write(fd.get(), buf, drv.page_size) != static_cast<ssize_t>(drv.page_size)) {
        dc_log_msg(kMtdLog, "file<%s> fd<%d> write<0x%x, 0x%x> errno<%d>\n", drv.path, fd.get(), offset,
                   drv.page_size, errno);
        return kShortIo;
    }
    return DC_OK;
}

// Reads are retried while they raise the uncorrectable counter; the data of
// the last read stays in buf.
dc_errcode mtd_read_page(dc_nand_interf *obj, uint32_t block, uint32_t page, void *buf)
{
    const MtdNand &drv = *self(obj);
    if (!in_range(drv, block, page))
        return kOutOfRange;
    LoggedFd fd = open_node(drv, O_RDONLY | O_SYNC);
    if (!fd.ok())
        return kOpenFailed;
    // The uncorrectable counter is sampled before the first read as the baseline.
    dc_nand_ecc_stats before{};
    if (const dc_errcode rc = mtd_get_ecc_stats(obj, &before); rc != DC_OK)
        return rc;
    const uint32_t offset = page_offset(drv, block, page);
    // With kReadAttempts at 4, a rise after reads 1 to 3 leads to another read, and a rise after
    // read 4 returns kEccFailed with buf holding read 4.
    for (int attempt = 1;; ++attempt) {
        // Each attempt seeks again, since the previous read moved the file position by a page.
        if (const dc_errcode rc = seek_page(drv, fd.get(), offset); rc != DC_OK)
            return rc;
        if (read(fd.get(), buf, drv.page_size) != static_cast<ssize_t>(drv.page_size)) {
            dc_log_msg(kMtdLog, "file<%s> fd<%d> read<0x%x, 0x%x> errno<%d>\n", drv.path, fd.get(), offset,
                       drv.page_size, errno);
            return kShortIo;
        }
        dc_nand_ecc_stats after{};
        if (const dc_errcode rc = mtd_get_ecc_stats(obj, &after); rc != DC_OK)
            return rc;
        if (after.failed == before.failed)
            return DC_OK;
        if (attempt == kReadAttempts)
            return kEccFailed;
        dc_log_msg(kMtdLog, "file<%s> fd<%d> read<0x%x, 0x%x> errno<%d>\n", drv.path, fd.get(), offset,
                   drv.page_size, errno);
        // Each attempt is judged only by the rise its own read caused.
        before = after;
    }
}

// The OOB bytes that follow the page in buf, moved by MEMWRITEOOB or
// MEMREADOOB.
dc_errcode transfer_oob(const MtdNand &drv, uint32_t block, uint32_t page, unsigned long request,
                        const char *name, uint8_t *oob)
{
    LoggedFd fd = open_node(drv, O_RDWR | O_SYNC);
    if (!fd.ok())
        return kOpenFailed;
    // The request starts at the page's offset and covers oob_size bytes at oob.
    mtd_oob_buf req{};
    req.start = page_offset(drv, block, page);
    req.length = drv.oob_size;
    req.ptr = oob;
    if (ioctl(fd.get(), request, &req) != 0) {
        // errno is saved before reset() closes the descriptor, since the close may change it.
        const int err = errno;
        fd.reset();
        dc_log_msg(kMtdLog, "ioclt(%s) errno(%d)\n", name, err);
        return kRequestFailed;
    }
    return DC_OK;
}

dc_errcode mtd_write_page_oob(dc_nand_interf *obj, uint32_t block, uint32_t page, const void *buf)
{
    const MtdNand &drv = *self(obj);
    if (!in_range(drv, block, page))
        return kOutOfRange;
    // The page part of buf is written first through mtd_write_page; the OOB bytes follow at buf +
    // page_size.
    if (const dc_errcode rc = mtd_write_page(obj, block, page, buf); rc != DC_OK)
        return rc;
    // With no OOB on the device, the call is a plain page write.
    if (drv.oob_size == 0)
        return DC_OK;
    // MEMWRITEOOB takes a non-const buffer but only reads it.
    auto *oob = const_cast<uint8_t *>(static_cast<const uint8_t *>(buf)) + drv.page_size;
    return transfer_oob(drv, block, page, MEMWRITEOOB, "MEMWRITEOOB", oob);
}

dc_errcode mtd_read_page_oob(dc_nand_interf *obj, uint32_t block, uint32_t page, void *buf)
{
    const MtdNand &drv = *self(obj);
    if (!in_range(drv, block, page))
        return kOutOfRange;
    // The page read includes its ECC retries; the OOB is then read into buf + page_size.
    if (const dc_errcode rc = mtd_read_page(obj, block, page, buf); rc != DC_OK)
        return rc;
    if (drv.oob_size == 0)
        return DC_OK;
    return transfer_oob(drv, block, page, MEMREADOOB, "MEMREADOOB", static_cast<uint8_t *>(buf) + drv.page_size);
}

dc_errcode mtd_erase_block(dc_nand_interf *obj, uint32_t block)
{
    const MtdNand &drv = *self(obj);
    if (block >= drv.block_count)
        return kOutOfRange;
    LoggedFd fd = open_node(drv, O_RDWR | O_SYNC);
    if (!fd.ok())
        return kOpenFailed;
    // Start and length of the block; the start is a 32-bit product like page_offset.
    erase_info_user erase{block * drv.block_size, drv.block_size};
    if (ioctl(fd.get(), MEMERASE, &erase) != 0) {
        dc_log_msg(kMtdLog, "ioclt(MEMERASE) errno(%d)\n", errno);
        return kMtdFailed;
    }
    return DC_OK;
}

// The bad-block requests take a 64-bit offset and leave the range to the
// MTD layer.
dc_errcode mtd_mark_bad(dc_nand_interf *obj, uint32_t block)
{
    const MtdNand &drv = *self(obj);
    LoggedFd fd = open_node(drv, O_RDWR);
    if (!fd.ok())
        return kOpenFailed;
    // The product is taken in 64 bits: block 40000 of 131072 bytes is 5242880000, past 32 bits.
    loff_t offset = static_cast<loff_t>(uint64_t{block} * drv.block_size);
    if (const int rc = ioctl(fd.get(), MEMSETBADBLOCK, &offset); rc < 0) {
        dc_log_msg(kMtdLog, "<%d>ioctl( MEMSETBADBLOCK ) errno=%d\n", rc, errno);
        return kRequestFailed;
    }
    return DC_OK;
}

dc_errcode mtd_get_block_status(dc_nand_interf *obj, uint32_t block, uint32_t *bad)
{
    if (bad == nullptr)
        return kBadParam;
    const MtdNand &drv = *self(obj);
    LoggedFd fd = open_node(drv, O_RDWR);
    if (!fd.ok())
        return kOpenFailed;
    loff_t offset = static_cast<loff_t>(uint64_t{block} * drv.block_size);
    // A non-negative result is the block's status, non-zero for a bad block, and goes to *bad
    // unchanged.
    const int rc = ioctl(fd.get(), MEMGETBADBLOCK, &offset);
    if (rc < 0) {
        dc_log_msg(kMtdLog, "<%d>ioctl( MEMGETBADBLOCK) errno=%d\n", rc, errno);
        return kRequestFailed;
    }
    *bad = static_cast<uint32_t>(rc);
    return DC_OK;
}

// Initialised by position, so the entries must follow the member order of dc_nand_interf.
constexpr dc_nand_interf kMtdOps{
    mtd_init,
    mtd_destroy,
    mtd_self_test,
    mtd_show,
    mtd_read_page,
    mtd_write_page,
    mtd_read_page_oob,
    mtd_write_page_oob,
    mtd_get<&MtdNand::block_count>,
    mtd_get<&MtdNand::block_size>,
    mtd_get<&MtdNand::page_size>,
    mtd_get<&MtdNand::oob_size>,
    mtd_erase_block,
    mtd_mark_bad,
    mtd_get_block_status,
    mtd_get_ecc_stats,
};

}  // namespace

extern "C" dc_errcode dc_nand_mtd_install(void **obj)
{
    // Hands the MTD ops table and driver id to the class install helper, which reports through
    // obj.
    return varda::devclass::install<MtdNand, DC_CLASS_NAND, kMtdDriver>(obj, kMtdOps);
}
