// NAND test engine MTD access: the partition found by name and opened once
// for the run, erase, bad blocks, page and OOB transfers with ECC accounting
// (corrected bit-flips counted from the MTD statistics), and a dump.
#include "nandt_internal.h"

#include "../platform/raii.h"
#include "proc_mtd.h"

#include <brakset.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

constexpr const char *kProcMtd = "/proc/mtd";
// This is the highest address the 32-bit ioctl fallbacks can carry. Requests reaching past it are
// refused with -22.
constexpr uint64_t k32BitLimit = 0xFFFFFFFFu;

// The /proc/mtd line of the partition `name`: its number and size.  The
// partition whose name is exactly `name` wins; otherwise the first whose
// name ends with it.  Only whole partition lines after the header count,
// with a number that fits the signed field.  0, -3 (none) or -errno.
int find_partition(const char *name, int32_t &num, uint64_t &size)
{
    const std::string_view want(name);
    struct Hit {
        int32_t num;
        uint64_t size;
    };
    std::optional<Hit> exact, suffix;
    // The callback's result is true only for an exact match. For example, when looking for "data"
    // with lines for "userdata" and then "data", "userdata" is held as the suffix match and "data"
    // then wins as exact.
    const varda::ProcMtdWalk walk = varda::walk_proc_mtd([&](const char *line) {
        unsigned n = 0;
        const std::string_view quoted = varda::proc_mtd_quoted_name(line);
        if (quoted.empty() || !varda::proc_mtd_number(line, &n) || n > INT32_MAX)
            return false;
        // quoted still includes its quote characters, so one byte is dropped from each end.
        const std::string_view part = quoted.substr(1, quoted.size() - 2);
        const bool is_exact = part == want;
        // A suffix match needs a strictly longer name and no earlier suffix match, so the first
        // one found is kept. An empty name never matches as a suffix.
        if (!is_exact && (suffix || want.empty() || part.size() <= want.size() || !part.ends_with(want)))
            return false;
        // The size is parsed as hex from the text after the line's first ':'.
        const Hit hit{static_cast<int32_t>(n), std::strtoull(std::strchr(line, ':') + 1, nullptr, 16)};
        (is_exact ? exact : suffix) = hit;
        return is_exact;
    });
    if (walk == varda::ProcMtdWalk::kNoFile) {
        const int rc = -errno;
        NANDT_ERR("nandt err: Failed to open file \"%s\".(ErrorCode=%d)\r\n", kProcMtd, rc);
        return rc;
    }
    // An exact match beats a suffix match found anywhere in the file.
    const std::optional<Hit> &hit = exact ? exact : suffix;
    if (!hit)
        return -3;
    num = hit->num;
    size = hit->size;
    return 0;
}

// which only tags the error message: 1 for the snapshot before an operation, 2 for the one after.
bool ecc_stats(const nandt_dev *dev, mtd_ecc_stats &s, int which)
{
    if (ioctl(dev->fd, ECCGETSTATS, &s) == 0)
        return true;
    NANDT_ERR("nandt err: Failed to ECCGETSTATS%d ioctl dev \"%s\".(ErrorCode=%d)\r\n", which, dev->name, -errno);
    return false;
}

// Both factors pass through uint32_t before widening, so the product is taken in 64 bits and
// cannot overflow int.
uint64_t part_bytes(const nandt_dev *dev) { return uint64_t(uint32_t(dev->peb_count)) * uint32_t(dev->peb_size); }

uint64_t peb_addr(const nandt_dev *dev, int32_t eb, int32_t offs)
{
    // Example: eb 3, peb_size 131072 and offs 2048 give 393216 + 2048 = 395264.
    return uint64_t(uint32_t(eb)) * uint32_t(dev->peb_size) + uint32_t(offs);
}

// One OOB read with its ECC accounting: bit-flips, -74, -14, or the
// ioctl's failure as -1 with errno.
template <class Req>
int counted_oob_read(nandt_dev *dev, unsigned long request, Req &req, uint64_t start, uint64_t length)
{
    mtd_ecc_stats before{};
    mtd_ecc_stats after{};
    if (!ecc_stats(dev, before, 1))
        return -14;
    // Returns -1 at once so that errno still holds the ioctl's error for oob_transfer's ENOTTY
    // test.
    if (ioctl(dev->fd, request, &req) < 0)
        return -1;
    if (!ecc_stats(dev, after, 2))
        return -14;
    // Any rise in the failed count between the two snapshots marks this read as uncorrectable.
    if (after.failed != before.failed) {
        NANDT_ERR("nandt err: oob ECC error when read %lld oob from mtd%d (offset %lld)\r\n",
                  static_cast<long long>(length), dev->mtd_num, static_cast<long long>(start));
        return -74;
    }
    // The rise in the corrected count is this read's bit-flips. More than 4 is logged with the
    // block and the offset inside it.
    const int d = static_cast<int>(after.corrected - before.corrected);
    if (d > 4)
        NANDT_INFO("nandt info: block: %lld, oob offset: %lld, corrected ECC: %d\r\n",
                   static_cast<long long>(start / uint32_t(dev->peb_size)),
                   static_cast<long long>(start % uint32_t(dev->peb_size)), d);
    return d;
}

int oob_transfer(nandt_dev *dev, uint64_t start, uint64_t length, void *data, bool write)
{
    if (dev == nullptr || data == nullptr) {
        NANDT_ERR("nandt err: param is NULL\n");
        return -22;
    }
    if (dev->peb_size <= 0 || dev->min_io_size <= 0 || start >= part_bytes(dev)) {
        NANDT_ERR("nandt err: bad page addr 0x%llx, mtd%d has %d eraseblocks (%llu bytes)\r\n",
                  static_cast<unsigned long long>(start), dev->mtd_num, dev->peb_count,
                  static_cast<unsigned long long>(part_bytes(dev)));
        return -22;
    }
    // This is the offset inside the page's OOB area; the mask needs a power-of-two min_io_size.
    // With 2048-byte pages and start at a page base plus 16, it is 16.
    const uint64_t oob_offs = start & uint64_t(dev->min_io_size - 1);
    // Offset plus length must fit the OOB area. With a 64-byte area, at most 48 bytes are allowed
    // from offset 16.
    if (length == 0 || oob_offs + length > uint64_t(uint32_t(dev->oob_size))) {
        NANDT_ERR("nandt err: Cannot write 0x%llx OOB bytes to addr 0x%llx (OOB offset %lu) - mtd%d OOB size is "
                  "only %d bytes\r\n",
                  static_cast<unsigned long long>(length), static_cast<unsigned long long>(start),
                  static_cast<unsigned long>(oob_offs), dev->mtd_num, dev->oob_size);
        return -22;
    }
    const char *name64 = write ? "MEMWRITEOOB64" : "MEMREADOOB64";
    mtd_oob_buf64 req64{start, 0, static_cast<uint32_t>(length), reinterpret_cast<uintptr_t>(data)};
    // The 64-bit request is tried first. -14 and -74 come from the ECC accounting, not the ioctl,
    // so they are returned without trying the 32-bit form.
    int r = write ? ioctl(dev->fd, MEMWRITEOOB64, &req64)
                  : counted_oob_read(dev, MEMREADOOB64, req64, start, length);
    if (r >= 0 || r == -14 || r == -74)
        return r;
    // ENOTTY means the driver does not know the 64-bit request, so the fallback runs without
    // logging an error line.
    if (errno != ENOTTY)
        NANDT_ERR("nandt err: %s ioctl failed for mtd%d, offset 0x%llx (eraseblock 0x%llx)(ret=%d)\r\n", name64,
                  dev->mtd_num, static_cast<unsigned long long>(start),
                  static_cast<unsigned long long>(start / uint32_t(dev->peb_size)), r);
    // The 32-bit request struct cannot hold a start past k32BitLimit.
    if (start > k32BitLimit) {
        NANDT_ERR("nandt err: this system can addr only up to addr %lu", static_cast<unsigned long>(k32BitLimit));
        return -22;
    }
    mtd_oob_buf req{static_cast<uint32_t>(start), static_cast<uint32_t>(length), static_cast<unsigned char *>(data)};
    r = write ? ioctl(dev->fd, MEMWRITEOOB, &req) : counted_oob_read(dev, MEMREADOOB, req, start, length);
    // A successful fallback write reports 0, and a read reports its bit-flip count.
    if (r >= 0 || r == -14 || r == -74)
        return write ? 0 : r;
    NANDT_ERR("nandt err: %s ioctl failed for mtd%d, offset 0x%llx (eraseblock 0x%llx)(ret=%d,%d)\r\n",
              write ? "MEMWRITEOOB" : "MEMREADOOB", dev->mtd_num, static_cast<unsigned long long>(start),
              static_cast<unsigned long long>(start / uint32_t(dev->peb_size)), r, errno);
    // Both request forms failed, and the result is -5 whatever their errors were.
    return -5;
}

// fmt must take the MTD number, the position as unsigned long long and errno, in that order.
// Callers return -errno when this yields false.
bool seek_to(nandt_dev *dev, uint64_t pos, const char *fmt)
{
    if (lseek64(dev->fd, static_cast<off64_t>(pos), SEEK_SET) == static_cast<off64_t>(pos))
        return true;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    NANDT_ERR(fmt, dev->mtd_num, static_cast<unsigned long long>(pos), errno);
#pragma GCC diagnostic pop
    return false;
}

const char *type_name(int32_t type)
{
    switch (type) {
    case MTD_RAM: return "ram";
    case MTD_ROM: return "rom";
    case MTD_NORFLASH: return "nor";
    case MTD_NANDFLASH: return "nand";
    case MTD_DATAFLASH: return "dataflash";
    case MTD_UBIVOLUME: return "ubi";
    // Any other type yields null, and open_partition treats that as failure.
    default: return nullptr;
    }
}

// Geometry checks of an opened partition; false after the line.
bool sane_geometry(const nandt_dev *dev, const char *name)
{
    // The checks run in this order and stop at the first failure.
    if (dev->min_io_size < 1) {
        NANDT_ERR("nandt err: mtd%d (%s) has insane min. I/O unit size %d\r\n", dev->mtd_num, name,
                  dev->min_io_size);
        return false;
    }
    if (dev->peb_size < dev->min_io_size || dev->peb_size < 1) {
        NANDT_ERR("nandt err: mtd%d (%s) has insane eraseblock size %d\r\n", dev->mtd_num, name, dev->peb_size);
        return false;
    }
    if (dev->mtd_size == 0 || dev->mtd_size < uint64_t(uint32_t(dev->peb_size))) {
        NANDT_ERR("nandt err: mtd%d (%s) has insane size %lld\r\n", dev->mtd_num, name,
                  static_cast<long long>(dev->mtd_size));
        return false;
    }
    if (dev->oob_size == 0 || dev->oob_size > NANDT_MAX_OOB_SIZE) {
        NANDT_ERR("nandt err: mtd%d (%s) has too big oob size %d, should increase MAX_NAND_TEST_OOB_USR_SIZE\r\n",
                  dev->mtd_num, name, dev->oob_size);
        return false;
    }
    return true;
}

// 0, or a code; `opened` tells whether the descriptor in dev is this call's.
int open_partition(const char *name, nandt_dev *dev, bool &opened)
{
    int32_t num = -1;
    uint64_t size = 0;
    if (const int rc = find_partition(name, num, size); rc != 0) {
        NANDT_ERR("nandt err: Failed to find MTD device \"%s\".(ErrorCode=%d)\r\n", name, rc);
        return rc;
    }
    NANDT_INFO("nandt info: Get mtd \"%s\" device number %d\r\n", name, num);
    // mtd_num is set before the open, so later messages name the device even when a step fails.
    dev->mtd_num = num;
    char path[32];
    (void)snprintf_truncated_s(path, sizeof path, "/dev/mtd%d", num);
    const int fd = open(path, O_RDWR | O_NOFOLLOW | O_LARGEFILE | O_CLOEXEC);
    if (fd < 0) {
        const int rc = -errno;
        NANDT_ERR("nandt err: Failed to open dev \"%s\".(ErrorCode=%d)\r\n", path, rc);
        return rc;
    }
    dev->fd = fd;
    // opened is set as soon as dev holds the descriptor, so nandt_mtd_get_dev_info closes it if
    // any later step fails.
    opened = true;
    mtd_info_user info{};
    if (const int r = ioctl(dev->fd, MEMGETINFO, &info); r != 0) {
        NANDT_ERR("nandt err: Failed to MEMGETINFO ioctl dev \"%s\".(ErrorCode=%d,%d)\r\n", path, r, errno);
        return -1;
    }
    // MEMGETINFO's size is 32 bits wide; /proc/mtd has all of it.
    if (find_partition(name, num, size) != 0)
        size = 0;
    dev->type = info.type;
    dev->peb_size = static_cast<int32_t>(info.erasesize);
    dev->oob_size = static_cast<int32_t>(info.oobsize);
    dev->min_io_size = static_cast<int32_t>(info.writesize);
    dev->mtd_size = size;
    NANDT_INFO("nandt info: mtd size 0x%llx\r\n", static_cast<unsigned long long>(size));
    if (!sane_geometry(dev, name))
        return -1;
    // Example: a 256 MiB partition with 128 KiB PEBs and 2 KiB pages gives 2048 PEBs of 64 pages
    // each.
    dev->peb_count = static_cast<int32_t>(dev->mtd_size / uint32_t(dev->peb_size));
    dev->page_num = dev->peb_size / dev->min_io_size;
    // This check runs only after the geometry checks pass.
    if (dev->type == MTD_ABSENT) {
        NANDT_ERR("nandt err: mtd%d (%s) is removable and is not present\r\n", dev->mtd_num, name);
        return -1;
    }
    const char *type = type_name(dev->type);
    if (type == nullptr || strcpy_s(dev->type_str, sizeof dev->type_str, type) != EOK)
        return -1;
    // The name is cut to fit dev->name.
    if (strncpy_s(dev->name, sizeof dev->name, name, sizeof dev->name - 1) != EOK)
        return -1;
    return 0;
}

// Checks dev and eb, then asks the bad-block ioctl `request` about eb: the
// check's failure in `rc` (ioctl not made), else its result in `r`.
int bad_block_ioctl(nandt_dev *dev, int32_t eb, unsigned long request, int &r)
{
    if (dev == nullptr) {
        NANDT_ERR("nandt err: nandt dev error\r\n");
        return -22;
    }
    // A range-check failure returns its code without any ioctl, and r keeps the caller's value.
    if (const int rc = nandt_mtd_valid_erase_block(dev, eb); rc != 0)
        return rc;
    loff_t ofs = static_cast<loff_t>(peb_addr(dev, eb, 0));
    // The bad-block ioctls take the PEB's byte address, not its number.
    r = ioctl(dev->fd, request, &ofs);
    return 0;
}

}  // namespace

extern "C" {

// Only the number is handed out; the size found is dropped. Returns 0, -3 or -errno from
// find_partition, or -1 for a null argument.
int nandt_mtd_get_dev_num(const char *name, int32_t *mtd_num)
{
    if (name == nullptr || mtd_num == nullptr)
        return -1;
    uint64_t size = 0;
    return find_partition(name, *mtd_num, size);
}

int nandt_mtd_get_dev_info(const char *name, nandt_dev *dev)
{
    if (name == nullptr || dev == nullptr) {
        NANDT_ERR("nandt err: Invalid input parameters.\r\n");
        return -22;
    }
    bool opened = false;
    const int rc = open_partition(name, dev, opened);
    // Failures before the open return open_partition's own code. Failures after it close the
    // descriptor, reset fd to -1 and report -1.
    if (rc == 0 || !opened)
        return rc;
    close(dev->fd);
    dev->fd = -1;
    return -1;
}

int nandt_mtd_release_dev_info(nandt_dev *dev)
{
    if (dev == nullptr) {
        NANDT_ERR("nandt err: nandt dev error\r\n");
        return -22;
    }
    // A negative fd is returned as is without a close. Resetting fd after a close makes a second
    // call return -1 this same way.
    if (dev->fd < 0)
        return dev->fd;
    const int r = close(dev->fd);
    dev->fd = -1;
    return r;
}

int nandt_mtd_valid_erase_block(const nandt_dev *dev, int32_t eb)
{
    if (dev == nullptr) {
        NANDT_ERR("nandt err: Input null nandt device.\r\n");
        return -1;
    }
    if (eb < 0 || eb >= dev->peb_count) {
        NANDT_ERR("nandt err: bad eraseblock number %d, mtd%d has %d eraseblocks\r\n", eb, dev->mtd_num,
                  dev->peb_count);
        return -2;
    }
    return 0;
}

int nandt_mtd_erase_multi(nandt_dev *dev, int32_t eb, int32_t count)
{
    if (dev == nullptr || count <= 0) {
        NANDT_ERR("nandt err: nandt dev error or Invalid blocks %d to erase\r\n", count);
        return -22;
    }
    if (const int rc = nandt_mtd_valid_erase_block(dev, eb); rc != 0)
        return rc;
    if (count > 1) {
        // The last block is computed in 64 bits and clamped, so a run past INT32_MAX still fails
        // the range check. Any run past the end fails too, such as eb 2040 with count 10 on 2048
        // PEBs.
        const int64_t last = int64_t{eb} + count - 1;
        if (const int rc = nandt_mtd_valid_erase_block(dev, last > INT32_MAX ? INT32_MAX : int32_t(last)); rc != 0)
            return rc;
    }
    erase_info_user64 e64{peb_addr(dev, eb, 0), uint64_t(uint32_t(count)) * uint32_t(dev->peb_size)};
    // If the 64-bit erase fails for any reason, the 32-bit request is tried, but only when the
    // whole range fits below k32BitLimit.
    if (ioctl(dev->fd, MEMERASE64, &e64) == 0)
        return 0;
    if (e64.start + e64.length > k32BitLimit) {
        NANDT_ERR("nandt err: this system can addr only %u eraseblocks\r\n",
                  static_cast<unsigned>(k32BitLimit / uint32_t(dev->peb_size)));
        return -22;
    }
    erase_info_user e{static_cast<uint32_t>(e64.start), static_cast<uint32_t>(e64.length)};
    const int r = ioctl(dev->fd, MEMERASE, &e);
    if (r < 0) {
        NANDT_ERR("nandt err: Failed to MEMERASE ioctl dev \"%s\", block %d, count %d.(ErrorCode=%d,%d)\r\n", dev->name,
                  eb, count, r, errno);
        return r;
    }
    return 0;
}

int nandt_mtd_erase(nandt_dev *dev, int32_t eb)
{
    if (dev == nullptr) {
        NANDT_ERR("nandt err: param is NULL\n");
        return -22;
    }
    return nandt_mtd_erase_multi(dev, eb, 1);
}

int nandt_mtd_block_is_bad(nandt_dev *dev, int32_t eb)
{
    int r = 0;
    if (const int rc = bad_block_ioctl(dev, eb, MEMGETBADBLOCK, r); rc != 0)
        return rc;
    // A negative result is a failed ioctl and is logged. Any result is returned, and
    // nandt_mtd_dump_to_file skips the block on any nonzero one.
    if (r < 0)
        NANDT_ERR("nandt err: Failed to MEMGETBADBLOCK ioctl device \"%s\".(peb=%d,ret=%d,%d)\r\n", dev->name, eb, r,
                  errno);
    return r;
}

int nandt_mtd_block_mark_bad(nandt_dev *dev, int32_t eb)
{
    int r = 0;
    if (const int rc = bad_block_ioctl(dev, eb, MEMSETBADBLOCK, r); rc != 0)
        return rc;
    if (r < 0) {
        NANDT_ERR("nandt err: Failed to MEMSETBADBLOCK ioctl dev \"%s\" pnum %d.(ret=%d,errno=%d)\r\n", dev->name, eb, r,
                  errno);
        return r;
    }
    return 0;
}

int nandt_mtd_read_oob(nandt_dev *dev, uint64_t start, uint64_t length, void *data)
{
    return oob_transfer(dev, start, length, data, false);
}

int nandt_mtd_write_oob(nandt_dev *dev, uint64_t start, uint64_t length, const void *data)
{
    // The const is cast away only to fit oob_transfer's single data pointer parameter.
    return oob_transfer(dev, start, length, const_cast<void *>(data), true);
}

int nandt_mtd_read(nandt_dev *dev, int32_t eb, int32_t offs, void *buf, int32_t len, void *oob, int32_t ooblen)
{
    if (dev == nullptr) {
        NANDT_ERR("nandt err: nandt dev error\r\n");
        return -22;
    }
    if (nandt_mtd_valid_erase_block(dev, eb) != 0 || buf == nullptr)
        return -22;
    // Compared against what is left of the PEB, so that no sum can wrap.
    if (offs < 0 || int64_t{len} > int64_t{dev->peb_size} - offs) {
        NANDT_ERR("nandt err: bad offset %d or length %d, mtd%d eraseblock size is %d\r\n", offs, len, dev->mtd_num,
                  dev->peb_size);
        return -22;
    }
    if (offs % dev->min_io_size != 0) {
        NANDT_ERR("nandt err: read offset %d is not aligned to mtd%d min. I/O size %d\r\n", offs, dev->mtd_num,
                  dev->min_io_size);
        return -22;
    }
    if (len < 1 || len % dev->min_io_size != 0) {
        NANDT_ERR("nandt err: read length %d is not aligned to mtd%d min. I/O size %d\r\n", len, dev->mtd_num,
                  dev->min_io_size);
        return -22;
    }
    // With oob, the page counts must match. len 8192 over 2048-byte pages is 4 pages, so an ooblen
    // of 256 with a 64-byte OOB area passes.
    if (oob != nullptr && (dev->oob_size <= 0 || len / dev->min_io_size != ooblen / dev->oob_size)) {
        NANDT_ERR("nandt err: page data num(len=%d,min_io_size=%d) != oob num(ooblen=%d,oob_size=%d)\r\n", len,
                  dev->min_io_size, ooblen, dev->oob_size);
        return -22;
    }
    // One seek covers the whole range, because each full read moves the position on by a page.
    if (!seek_to(dev, peb_addr(dev, eb, offs), "nandt err: cannot seek mtd%d to offset 0x%llx(errno=%d)\r\n"))
        return -errno;
    auto *out = static_cast<uint8_t *>(buf);
    int total = 0;
    // page indexes the OOB slot: each page's OOB lands at page * oob_size within oob.
    for (int32_t done = 0, page = 0; done < len; done += dev->min_io_size, ++page) {
        const int32_t at = offs + done;
        mtd_ecc_stats before{};
        mtd_ecc_stats after{};
        if (!ecc_stats(dev, before, 1))
            return -14;
        const ssize_t r = read(dev->fd, out + done, static_cast<std::size_t>(dev->min_io_size));
        // errno is saved at once because the ECC ioctl after the read can overwrite it.
        const int read_errno = errno;
        // A driver that answers EUCLEAN has delivered the corrected page;
        // one that answers EBADMSG has delivered it uncorrected.
        const bool corrected = r < 0 && read_errno == EUCLEAN;
        const bool uncorrectable = r < 0 && read_errno == EBADMSG;
        if (r != dev->min_io_size && !corrected && !uncorrectable) {
            NANDT_ERR("nandt err: cannot read %d bytes from mtd%d (eraseblock %d, offset %d)\r\n", dev->min_io_size,
                      dev->mtd_num, eb, at);
            return r < 0 ? static_cast<int>(r) : -5;
        }
        if (!ecc_stats(dev, after, 2))
            return -14;
        int d = static_cast<int>(after.corrected - before.corrected);
        // A read answered with EUCLEAN counts at least one bit-flip even when the statistics did
        // not move.
        if (corrected && d < 1)
            d = 1;
        if (d > 0) {
            total += d;
            if (d > 4)
                NANDT_INFO("nandt info: block: %d, offset: %d, corrected ECC: %d\r\n", eb, at, total);
        }
        if (after.failed != before.failed || uncorrectable) {
            NANDT_ERR("nandt err: ECC error when read %d bytes from mtd%d (eraseblock %d, offset %d)\r\n",
                      dev->min_io_size, dev->mtd_num, eb, at);
            return -74;
        }
        // After an EUCLEAN answer the read returned no byte count. The position is therefore set
        // explicitly to the next page instead of relying on the failed read to have moved it.
        if (corrected && !seek_to(dev, peb_addr(dev, eb, at + dev->min_io_size),
                                  "nandt err: cannot seek mtd%d to offset 0x%llx(errno=%d)\r\n"))
            return -errno;
        if (oob != nullptr) {
            const int o = nandt_mtd_read_oob(dev, peb_addr(dev, eb, at), uint32_t(dev->oob_size),
                                             static_cast<uint8_t *>(oob) + std::size_t(dev->oob_size) * page);
            // Corrected counts from the OOB read are not added to total. Among negative results,
            // only -117 is tolerated.
            if (o < 0 && o != -117) {
                NANDT_ERR("nandt err: cannot readoob %d bytes from mtd%d (eraseblock %d, offset %d, ret %d)\r\n",
                          dev->oob_size, dev->mtd_num, eb, at, o);
                return o;
            }
        }
    }
    // The result is the sum of corrected bit-flips over all pages, which count_bitflips adds to a
    // PEB's record.
    return total;
}

int nandt_mtd_write_page(nandt_dev *dev, int32_t eb, int32_t offs, const void *data, int32_t len, const void *oob,
                         int32_t ooblen, uint8_t mode)
{
    if (dev == nullptr) {
        NANDT_ERR("nandt err: nandt dev error\r\n");
        return -22;
    }
    if (const int rc = nandt_mtd_valid_erase_block(dev, eb); rc != 0)
        return rc;
    if (offs < 0 || int64_t{len} > int64_t{dev->peb_size} - offs) {
        NANDT_ERR("nandt err: bad offset %d or length %d, mtd%d eraseblock size is %d\r\n", offs, len, dev->mtd_num,
                  dev->peb_size);
        return -22;
    }
    if (offs % dev->min_io_size != 0) {
        NANDT_ERR("nandt err: write offset %d is not aligned to mtd%d min. I/O size %d\r\n", offs, dev->mtd_num,
                  dev->min_io_size);
        return -22;
    }
    // Each call writes exactly one page.
    if (len != dev->min_io_size) {
        NANDT_ERR("nandt err: write length %d is not aligned to mtd%d min. I/O size %d\r\n", len, dev->mtd_num,
                  dev->min_io_size);
        return -22;
    }
    // With OOB, the page goes through MEMWRITE in the given mode, and the ioctl's result is
    // returned unchanged.
    if (oob != nullptr) {
        mtd_write_req req{};
        req.start = peb_addr(dev, eb, offs);
        req.len = uint32_t(len);
        req.ooblen = uint32_t(ooblen);
        req.usr_data = reinterpret_cast<uintptr_t>(data);
        req.usr_oob = reinterpret_cast<uintptr_t>(oob);
        req.mode = mode;
        const int r = ioctl(dev->fd, MEMWRITE, &req);
        if (r != 0)
            NANDT_ERR("nandt err: Failed to MEMWRITE ioctl dev \"%s\".(ErrorCode=%d)\r\n", dev->name, r);
        return r;
    }
    if (data == nullptr) {
        NANDT_INFO("nandt info: buf error\r\n");
        return 0;
    }
    // An erased page needs no programming.
    if (nandt_check_pattern(data, -1, len) == 1)
        return 0;
    if (!seek_to(dev, peb_addr(dev, eb, offs), "nandt err: cannot seek mtd%d to offset 0x%llx.(errno %d)\r\n"))
        return -errno;
    const ssize_t r = write(dev->fd, data, static_cast<std::size_t>(len));
    if (r != len) {
        NANDT_ERR("nandt err: cannot write %d bytes to mtd%d(eraseblock %d, offset %d)(ret %d, errno %d)\r\n", len,
                  dev->mtd_num, eb, offs, static_cast<int>(r), errno);
        return -1;
    }
    return 0;
}

// Without OOB, len is written page by page through nandt_mtd_write_page, stopping at the first
// nonzero result. A null data writes nothing but still walks the pages.
int nandt_mtd_write(nandt_dev *dev, int32_t eb, int32_t offs, const void *data, int32_t len, const void *oob,
                    int32_t ooblen, uint8_t mode)
{
    if (dev == nullptr) {
        NANDT_ERR("nandt err: nandt dev error\r\n");
        return -22;
    }
    if (oob == nullptr) {
        const auto *src = static_cast<const uint8_t *>(data);
        for (int32_t done = 0; done < len; done += dev->min_io_size) {
            const int r = nandt_mtd_write_page(dev, eb, offs + done, src == nullptr ? nullptr : src + done,
                                               dev->min_io_size, nullptr, 0, mode);
            if (r != 0)
                return r;
            // Stops after one page when min_io_size is not positive, since done could not advance.
            if (dev->min_io_size <= 0)
                break;
        }
        return 0;
    }
    // With OOB, only one page may be written per call.
    if (len > dev->min_io_size) {
        NANDT_ERR("nandt err: not allowed to write %d more than one OOB area at one go, mtd%d I/O size %d\r\n", len,
                  dev->mtd_num, dev->min_io_size);
        return -22;
    }
    return nandt_mtd_write_page(dev, eb, offs, data, dev->min_io_size, oob, ooblen, mode);
}

// Writes each good, non-empty PEB to path in block order, each page followed by its OOB when
// with_oob is nonzero. read_buf must hold a PEB and oob_buf page_num OOB areas.
int nandt_mtd_dump_to_file(nandt_dev *dev, const char *path, int32_t with_oob)
{
    if (dev == nullptr || path == nullptr)
        return -22;
    char resolved[PATH_MAX + 1] = {};
    // The strnlen bound of 4097 rejects paths longer than 4096 without scanning further.
    if (strnlen(path, 4097) > 4096 || realpath(path, resolved) == nullptr) {
        std::printf("File[%s] path error \n", path);
        return -22;
    }
    if (dev->read_buf == nullptr || (with_oob != 0 && dev->oob_buf == nullptr))
        return -22;
    // The file is truncated on open, so each call starts it afresh.
    varda::Fd out(open(resolved, O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_LARGEFILE | O_CLOEXEC, 0660));
    if (!out.ok()) {
        const int rc = -errno;
        NANDT_ERR("nandt err: Failed to open file \"%s\".(ErrorCode=%d)\r\n", resolved, rc);
        return rc;
    }
    const int32_t ooblen = dev->page_num * dev->oob_size;
    for (int32_t eb = 0; eb < dev->peb_count; ++eb) {
        // Any nonzero answer, including a failed ioctl, skips the block.
        if (nandt_mtd_block_is_bad(dev, eb) != 0) {
            NANDT_INFO("nandt info: Skip bad block %d\r\n", eb);
            continue;
        }
        const int r = nandt_mtd_read(dev, eb, 0, dev->read_buf, dev->peb_size, with_oob != 0 ? dev->oob_buf : nullptr,
                                     ooblen);
        // -117 is tolerated. Any other negative read result ends the dump with that code, leaving
        // the blocks written so far in the file.
        if (r < 0 && r != -117)
            return r;
        // Blocks that nandt_block_is_empty reports as empty are left out of the file entirely.
        if (nandt_block_is_empty(dev, nullptr, dev->read_buf) == 1)
            continue;
        for (int32_t p = 0; p < dev->page_num; ++p) {
            const uint8_t *page = dev->read_buf + std::size_t(p) * uint32_t(dev->min_io_size);
            if (write(out.get(), page, uint32_t(dev->min_io_size)) != dev->min_io_size)
                return -1;
            if (with_oob != 0 &&
                write(out.get(), dev->oob_buf + std::size_t(p) * uint32_t(dev->oob_size), uint32_t(dev->oob_size)) !=
                    dev->oob_size)
                return -1;
        }
    }
    return 0;
}

}  // extern "C"
