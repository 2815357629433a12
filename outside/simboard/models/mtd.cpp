// A simulated MTD partition as its character device serves it: read, write,
// seek and the MTD requests, with the kernel's checks and results.
#include "mtd_cells.h"

#include "../src/core.h"

#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace varda::sim {
namespace {

// The kernel refuses OOB transfers longer than this.
constexpr uint32_t kMaxOobTransfer = 4096;
// Above 4 GiB only where the cells can be mapped whole.
constexpr uint64_t kMtdMaxSize = sizeof(void *) < 8 ? 0xFFFFFFFFull : 64ull << 30;
// The first OOB bytes hold the bad-block marker; automatic placement uses
// the rest.
constexpr uint32_t kOobMarkerBytes = 2;

// Copies a request struct from the caller. It fails only on null, which every caller turns into
// -EFAULT.
template <class T>
bool get(const void *arg, T &out)
{
    if (arg == nullptr)
        return false;
    std::memcpy(&out, arg, sizeof out);
    return true;
}

// Copies a reply struct into the caller's memory. It fails only on null, and callers answer
// -EFAULT.
template <class T>
bool put(void *arg, const T &value)
{
    if (arg == nullptr)
        return false;
    std::memcpy(arg, &value, sizeof value);
    return true;
}

// Fills a default write size, 2048 for NAND and 1 otherwise, then prints the first geometry rule
// broken. For example NAND with 128 MiB size and 128 KiB erase blocks passes: 131072 divides the
// size, and 2048 is a power of two dividing 131072.
bool resolve(MtdConfig &cfg)
{
    const bool nand = cfg.type == kMtdNandFlash || cfg.type == kMtdMlcNandFlash;
    if (cfg.write_size == 0)
        cfg.write_size = nand ? 2048 : 1;
    const char *why = nullptr;
    if (cfg.index < 0 || cfg.index >= kMtdMaxDevices)
        why = "index out of range";
    else if (cfg.size == 0 || cfg.size > kMtdMaxSize)
        why = sizeof(void *) < 8 ? "size must be 1 .. 4 GiB - 1" : "size must be 1 .. 64 GiB";
    else if (cfg.erase_size == 0 || cfg.size % cfg.erase_size != 0)
        why = "size must be a multiple of the erase size";
    else if (cfg.erase_size % cfg.write_size != 0 || (cfg.write_size & (cfg.write_size - 1)) != 0)
        why = "write size must be a power of two dividing the erase size";
    else if (!nand && cfg.oob_size != 0)
        why = "only NAND has OOB";
    else if (!nand && (cfg.flags & kMtdSector4k) != 0 && cfg.erase_size % 4096 != 0)
        why = "4096-byte sectors need an erase size that they divide";
    if (why != nullptr)
        std::fprintf(stderr, "varda-sim: mtd%d (%s): %s\n", cfg.index, cfg.name.c_str(), why);
    return why == nullptr;
}

}  // namespace

// A failed check or a sandbox refusal leaves impl_ unattached, so ok() is false and open gives
// -ENODEV. The backing image is mtd<index>.img under kMtdStateDir. A failed attach is detached
// again.
MtdDevice::MtdDevice(const MtdConfig &cfg) : cfg_(cfg), impl_(std::make_unique<Impl>())
{
    if (!resolve(cfg_) || !detail::sandbox_allows("MTD partition " + cfg_.name))
        return;
    file_ = std::string(kMtdStateDir) + "/mtd" + std::to_string(cfg_.index) + ".img";
    if (!impl_->attach(cfg_, file_))
        impl_->detach();
}

MtdDevice::~MtdDevice() { impl_->detach(); }

bool MtdDevice::ok() const { return impl_->base != nullptr; }
bool MtdDevice::is_nand() const { return impl_->nand; }
uint32_t MtdDevice::block_count() const { return impl_->blocks; }
uint32_t MtdDevice::pages_per_block() const { return impl_->ppb; }
uint32_t MtdDevice::page_count() const { return impl_->pages; }
off_t MtdDevice::size() const { return static_cast<off_t>(cfg_.size); }
// Major 90, minor twice the index: index 3 gives 90:6. A negative index is clamped to 0.
dev_t MtdDevice::rdev() const { return makedev(90, 2 * static_cast<unsigned>(std::max(cfg_.index, 0))); }

// Also checks that the node path matches the index. mtd1 served at /dev/mtd2 gives -ENXIO.
int MtdDevice::open(int)
{
    std::lock_guard lock(impl_->mu);
    if (!ok() || impl_->cut)
        return -ENODEV;
    if (path() != "/dev/mtd" + std::to_string(cfg_.index)) {
        std::fprintf(stderr, "varda-sim: %s serves mtd%d: the index and the path differ\n", path().c_str(),
                     cfg_.index);
        return -ENXIO;
    }
    return 0;
}

// A read at or past the end, or of length 0, returns 0 bytes; a longer read is clipped at the end.
// Each erase block touched is checked for an injected read fault first, which fails the whole
// read. With 128 KiB blocks, pos 0x1F000 and length 0x2000 check blocks 0 and 1. The byte count
// comes from read_faulty.
ssize_t MtdDevice::read(void *buf, std::size_t len, off_t off)
{
    Impl &m = *impl_;
    std::lock_guard lock(m.mu);
    if (m.cut)
        return -EIO;
    if (off < 0)
        return -EINVAL;
    const auto pos = static_cast<uint64_t>(off);
    if (pos >= m.size || len == 0)
        return 0;
    const uint64_t n = std::min<uint64_t>(len, m.size - pos);
    for (uint64_t b = pos / m.erase; !m.read_faults.empty() && b <= (pos + n - 1) / m.erase; ++b)
        if (const int err = m.take_fault(m.read_faults, static_cast<uint32_t>(b)))
            return -err;
    return static_cast<ssize_t>(m.read_faulty(static_cast<uint8_t *>(buf), pos, n));
}

// A start at or past the end gives -ENOSPC, and a length running past it is clipped. On NAND the
// start and the clipped length must be whole pages. The op is logged before programming, so a
// failed or cut write still shows in ops(). Success returns the clipped length.
ssize_t MtdDevice::write(const void *buf, std::size_t len, off_t off)
{
    Impl &m = *impl_;
    std::lock_guard lock(m.mu);
    if (m.cut)
        return -EIO;
    if (off < 0)
        return -EINVAL;
    const auto pos = static_cast<uint64_t>(off);
    if (pos >= m.size)
        return -ENOSPC;
    const uint64_t n = std::min<uint64_t>(len, m.size - pos);
    if (n == 0)
        return 0;
    if (m.nand && (pos % m.page != 0 || n % m.page != 0))
        return -EINVAL;  // NAND programs whole pages only
    m.ops.push_back({MtdOp::Kind::Write, pos, n});
    m.begin_request();
    const int64_t r = m.program_faulty(static_cast<const uint8_t *>(buf), pos, n);
    m.end_if_cut();
    return r < 0 ? static_cast<ssize_t>(r) : static_cast<ssize_t>(n);
}

namespace {

// The range must lie inside the partition, and a zero length does nothing. NOR with kMtdSector4k
// erases in 4096-byte units when the range is not block-aligned. On 64 KiB blocks, start 0x1000
// with length 0x1000 is accepted with the flag and gives -EINVAL without it.
int erase_request(MtdDevice::Impl &m, uint32_t flags, uint64_t start, uint64_t len)
{
    if (start >= m.size || len > m.size - start)
        return -EINVAL;
    if (len == 0)
        return 0;
    uint32_t unit = m.erase;
    if (!m.nand && (flags & kMtdSector4k) != 0 && (start % m.erase != 0 || len % m.erase != 0))
        unit = 4096;
    if (start % unit != 0 || len % unit != 0)
        return -EINVAL;
    m.ops.push_back({MtdOp::Kind::Erase, start, len});
    return m.erase_faulty(start, len, unit);
}

// MEMREADOOB / MEMWRITEOOB and their 64-bit forms; *retlen gets the bytes
// done, as the kernel writes back into the request.
int oob_request(MtdDevice::Impl &m, bool write, uint64_t start, uint32_t length, void *ptr, uint32_t *retlen)
{
    if (length > kMaxOobTransfer)
        return -EINVAL;
    if (!m.nand)
        return -EOPNOTSUPP;
    // start is a page's data address plus an offset into that page's OOB area. With 2048-byte
    // pages and 64-byte OOB, start 4106 means page 2 at offset 10, where a write may be at most 54
    // bytes.
    const auto at = static_cast<uint32_t>(start % m.page);
    if (at != 0 && length > m.oob - std::min(at, m.oob))
        return -EINVAL;
    const uint64_t page_start = start - at;
    if (page_start >= m.size)
        return -EINVAL;
    const auto p = static_cast<uint32_t>(page_start / m.page);
    // A write must fit the one page's OOB area. A read may run on through later pages' OOB up to
    // the last page.
    if (write ? uint64_t{at} + length > m.oob : uint64_t{at} + length > uint64_t{m.pages - p} * m.oob)
        return -EINVAL;
    if (length != 0 && ptr == nullptr)
        return -EFAULT;
    int r = 0;
    if (write) {
        m.ops.push_back({MtdOp::Kind::WriteOob, page_start, length});
        m.begin_request();
        r = m.program_oob(static_cast<const uint8_t *>(ptr), p, at, length);
    } else {
        r = m.read_oob(static_cast<uint8_t *>(ptr), p, at, length);  // runs on into the next pages
    }
    // retlen is set only on success; on failure the ioctl leaves the caller's length field as it
    // was.
    if (r == 0)
        *retlen = length;
    return r;
}

// Only the low 32 bits of len and ooblen are used. The data must be whole pages inside the
// partition, and OOB bytes go into each page in turn. A zero len still writes OOB to the single
// page at start. The first failure stops the request, leaving earlier pages programmed.
int write_request(MtdDevice::Impl &m, const mtd_write_req &req)
{
    if (!m.nand)
        return -EOPNOTSUPP;
    if (req.mode > MTD_OPS_RAW)
        return -EINVAL;
    const uint64_t len = req.len & 0xFFFFFFFFu;
    const uint64_t ooblen = req.ooblen & 0xFFFFFFFFu;
    // AUTO placement skips the bad-block marker bytes at the start of each OOB area; the other
    // modes write from offset 0.
    const uint32_t at = req.mode == MTD_OPS_AUTO_OOB ? std::min(kOobMarkerBytes, m.oob) : 0;
    const uint32_t per_page = m.oob - at;
    // For example, len 4096 on 2048-byte pages with 64-byte OOB in AUTO mode gives 2 pages of 62
    // OOB bytes, so ooblen may be at most 124.
    const uint64_t pages = len == 0 ? 1 : len / m.page;
    if (req.start % m.page != 0 || len % m.page != 0 || req.start >= m.size || len > m.size - req.start ||
        ooblen > pages * per_page)
        return -EINVAL;
    const auto *data = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(req.usr_data));
    const auto *oob = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(req.usr_oob));
    if ((len != 0 && data == nullptr) || (ooblen != 0 && oob == nullptr))
        return -EFAULT;
    if (len != 0)
        m.ops.push_back({MtdOp::Kind::Write, req.start, len});
    m.begin_request();
    uint64_t oob_done = 0;
    for (uint64_t i = 0; i < pages; ++i) {
        const uint64_t pos = req.start + i * m.page;
        if (len != 0) {
            const int64_t r = m.program(data + i * m.page, pos, m.page);
            if (r < 0)
                return static_cast<int>(r);
        }
        // Once ooblen is used up, n is 0 and the remaining pages get data only.
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(per_page, ooblen - oob_done));
        if (n != 0) {
            m.ops.push_back({MtdOp::Kind::WriteOob, pos, n});
            if (const int r = m.program_oob(oob + oob_done, static_cast<uint32_t>(pos / m.page), at, n); r != 0)
                return r;
            oob_done += n;
        }
    }
    return 0;
}

}  // namespace

// Runs under the device mutex, and a cut device refuses every request with -EIO. With refuse64
// set, the 64-bit erase and OOB forms and MEMWRITE give -ENOTTY.
int MtdDevice::ioctl(unsigned long request, void *arg)
{
    Impl &m = *impl_;
    std::lock_guard lock(m.mu);
    if (m.cut)
        return -EIO;
    // A request that met a cut asked to end the process ends it on return.
    struct EndAtCut {
        const Impl &m;
        // Runs after the return value has been computed, on every path out of the switch.
        ~EndAtCut() { m.end_if_cut(); }
    } end_at_cut{m};
    const bool is64 = request == MEMERASE64 || request == MEMREADOOB64 || request == MEMWRITEOOB64 ||
                      request == MEMWRITE;
    if (is64 && m.refuse64)
        return -ENOTTY;
    switch (request) {
    case MEMGETINFO: {
        mtd_info_user info{};
        info.type = cfg_.type;
        info.flags = cfg_.flags | (m.nand ? MTD_CAP_NANDFLASH : MTD_CAP_NORFLASH);
        // mtd_info_user holds a 32-bit size, so only the low 32 bits of a larger partition appear
        // here.
        info.size = static_cast<uint32_t>(m.size);
        info.erasesize = m.erase;
        info.writesize = m.page;
        info.oobsize = m.oob;
        return put(arg, info) ? 0 : -EFAULT;
    }
    case MEMGETREGIONCOUNT:
        // The device reports no erase regions, so the count is 0.
        return put(arg, 0) ? 0 : -EFAULT;
    case MEMERASE: {
        erase_info_user e{};
        return get(arg, e) ? erase_request(m, cfg_.flags, e.start, e.length) : -EFAULT;
    }
    case MEMERASE64: {
        erase_info_user64 e{};
        return get(arg, e) ? erase_request(m, cfg_.flags, e.start, e.length) : -EFAULT;
    }
    case MEMREADOOB:
    case MEMWRITEOOB: {
        mtd_oob_buf b{};
        if (!get(arg, b))
            return -EFAULT;
        uint32_t ret = 0;
        // On success the length field of the caller's record is overwritten with the bytes done.
        const int r = oob_request(m, request == MEMWRITEOOB, b.start, b.length, b.ptr, &ret);
        if (r == 0)
            std::memcpy(static_cast<uint8_t *>(arg) + offsetof(mtd_oob_buf, length), &ret, sizeof ret);
        return r;
    }
    case MEMREADOOB64:
    case MEMWRITEOOB64: {
        mtd_oob_buf64 b{};
        if (!get(arg, b))
            return -EFAULT;
        uint32_t ret = 0;
        // The 64-bit form carries the user buffer as an integer, converted back to a pointer here.
        const int r = oob_request(m, request == MEMWRITEOOB64, b.start, b.length,
                                  reinterpret_cast<void *>(static_cast<uintptr_t>(b.usr_ptr)), &ret);
        if (r == 0)
            std::memcpy(static_cast<uint8_t *>(arg) + offsetof(mtd_oob_buf64, length), &ret, sizeof ret);
        return r;
    }
    case MEMWRITE: {
        mtd_write_req req{};
        return get(arg, req) ? write_request(m, req) : -EFAULT;
    }
    case MEMGETBADBLOCK:
    case MEMSETBADBLOCK: {
        loff_t ofs = 0;
        if (!get(arg, ofs))
            return -EFAULT;
        // NOR reports every block good, but cannot mark one bad.
        if (!m.nand)
            return request == MEMGETBADBLOCK ? 0 : -EOPNOTSUPP;  // NOR has no bad blocks
        if (ofs < 0 || static_cast<uint64_t>(ofs) >= m.size)
            return -EINVAL;
        const auto block = static_cast<uint32_t>(static_cast<uint64_t>(ofs) / m.erase);
        // An injected fault for this block wins over the table, and its errno is returned negated.
        if (const int err = m.bad_block_fault(request == MEMGETBADBLOCK, block))
            return -err;
        uint8_t &bad = m.bbt[block];
        if (request == MEMGETBADBLOCK)
            return bad != 0 ? 1 : 0;
        // Marking a block that is already bad changes nothing and is not counted twice.
        if (bad == 0) {
            bad = 1;
            ++m.stats.badblocks;
        }
        return 0;
    }
    case ECCGETSTATS: {
        mtd_ecc_stats s{};
        s.corrected = m.stats.corrected;
        s.failed = m.stats.failed;
        s.badblocks = m.stats.badblocks;
        s.bbtblocks = m.stats.bbtblocks;
        return put(arg, s) ? 0 : -EFAULT;
    }
    case MEMLOCK:
    case MEMUNLOCK:
    case MEMISLOCKED:
        return -EOPNOTSUPP;  // no lockable chip
    default:
        return -ENOTTY;
    }
}

// ---- test side ----

std::vector<uint8_t> MtdDevice::raw(uint64_t off, std::size_t len) const
{
    std::lock_guard lock(impl_->mu);
    // An empty result means the device is unusable or off is past the end. The copy comes straight
    // from the cells, with no faults and no op log.
    if (!ok() || off >= impl_->size)
        return {};
    const uint64_t n = std::min<uint64_t>(len, impl_->size - off);
    std::vector<uint8_t> out(static_cast<std::size_t>(n));
    Impl::cells_out(out.data(), impl_->data + off, out.size());
    return out;
}

void MtdDevice::set_raw(uint64_t off, std::span<const uint8_t> bytes)
{
    std::lock_guard lock(impl_->mu);
    // The span is written whole or not at all; one running past the end is ignored without notice.
    if (ok() && off <= impl_->size && bytes.size() <= impl_->size - off)
        Impl::cells_in(impl_->data + off, bytes.data(), bytes.size());
}

std::vector<uint8_t> MtdDevice::raw_oob(uint32_t page) const
{
    std::lock_guard lock(impl_->mu);
    if (!ok() || page >= impl_->pages)
        return {};
    // One page's whole OOB area.
    std::vector<uint8_t> out(impl_->oob);
    Impl::cells_out(out.data(), impl_->oob_of(page), out.size());
    return out;
}

void MtdDevice::set_raw_oob(uint32_t page, std::span<const uint8_t> bytes)
{
    std::lock_guard lock(impl_->mu);
    if (ok() && page < impl_->pages && bytes.size() <= impl_->oob)
        Impl::cells_in(impl_->oob_of(page), bytes.data(), bytes.size());
}

void MtdDevice::erase_all()
{
    std::lock_guard lock(impl_->mu);
    if (!ok())
        return;
    // The bad-block table is saved around format() so its marks survive.
    std::vector<uint8_t> bbt(impl_->bbt, impl_->bbt + impl_->blocks);
    impl_->format();
    std::copy(bbt.begin(), bbt.end(), impl_->bbt);
}

void MtdDevice::set_bad(uint32_t block, bool bad)
{
    std::lock_guard lock(impl_->mu);
    if (!ok() || block >= impl_->blocks)
        return;
    impl_->bbt[block] = bad ? 1 : 0;
    // Recounted so stats.badblocks agrees with the table.
    impl_->count_bad();
}

bool MtdDevice::is_bad(uint32_t block) const
{
    std::lock_guard lock(impl_->mu);
    return ok() && block < impl_->blocks && impl_->bbt[block] != 0;
}

void MtdDevice::inject_bitflips(uint32_t page, unsigned bits, unsigned reads)
{
    std::lock_guard lock(impl_->mu);
    // Out-of-range pages are ignored, and a later injection on the same page replaces the earlier
    // one.
    if (page < impl_->pages)
        impl_->page_faults[page] = {bits, false, reads};
}

void MtdDevice::inject_uncorrectable(uint32_t page, unsigned reads)
{
    std::lock_guard lock(impl_->mu);
    if (page < impl_->pages)
        impl_->page_faults[page] = {0, true, reads};
}

MtdEccStats MtdDevice::ecc_stats() const
{
    std::lock_guard lock(impl_->mu);
    return impl_->stats;
}

void MtdDevice::fail_erase(uint32_t block, int err, unsigned times, unsigned after)
{
    std::lock_guard lock(impl_->mu);
    // Keyed by erase block, so a later call for the same block replaces the earlier one. err,
    // times and after are stored as given.
    impl_->erase_faults[block] = {err, times, after};
}

void MtdDevice::fail_write(uint32_t block, int err, unsigned times, unsigned after)
{
    std::lock_guard lock(impl_->mu);
    impl_->write_faults[block] = {err, times, after};
}

void MtdDevice::fail_read(uint32_t block, int err, unsigned times, unsigned after)
{
    std::lock_guard lock(impl_->mu);
    impl_->read_faults[block] = {err, times, after};
}

void MtdDevice::clear_faults()
{
    std::lock_guard lock(impl_->mu);
    impl_->page_faults.clear();
    impl_->erase_faults.clear();
    impl_->write_faults.clear();
    impl_->read_faults.clear();
    // Also lifts the refusal of 64-bit requests.
    impl_->refuse64 = false;
    impl_->clear_wear_faults();
    impl_->clear_nor_faults();
}

void MtdDevice::refuse_64bit_requests(bool on)
{
    std::lock_guard lock(impl_->mu);
    impl_->refuse64 = on;
}

// Zero bytes cuts power at once. Any other value arms a cut with that byte budget. A zero seed is
// stored as 1.
void MtdDevice::power_cut_after(uint64_t bytes, uint32_t seed, bool end_process)
{
    std::lock_guard lock(impl_->mu);
    impl_->end_process = end_process;
    impl_->rng = seed != 0 ? seed : 1;
    impl_->budget = bytes;
    impl_->armed = bytes != 0;
    impl_->cut = bytes == 0;
}

void MtdDevice::set_cut_page(CutPage how)
{
    std::lock_guard lock(impl_->mu);
    impl_->cut_page = how;
}

bool MtdDevice::power_is_cut() const
{
    std::lock_guard lock(impl_->mu);
    return impl_->cut;
}

// Restores power, disarms any pending cut, zeroes the ECC counters and recounts bad blocks from
// the table, which persists.
void MtdDevice::power_on()
{
    std::lock_guard lock(impl_->mu);
    impl_->cut = false;
    impl_->armed = false;
    impl_->stats = {};
    if (ok())
        impl_->count_bad();
}

uint64_t MtdDevice::worn_bytes() const
{
    std::lock_guard lock(impl_->mu);
    return impl_->worn;
}

std::vector<MtdOp> MtdDevice::ops() const
{
    std::lock_guard lock(impl_->mu);
    return impl_->ops;
}

void MtdDevice::clear_ops()
{
    std::lock_guard lock(impl_->mu);
    impl_->ops.clear();
}

std::vector<uint32_t> MtdDevice::twice_programmed() const
{
    std::lock_guard lock(impl_->mu);
    std::vector<uint32_t> out;
    // A page is listed when bit 1 of its programmed entry is set; clear_twice_programmed clears
    // only that bit and keeps bit 0.
    for (uint32_t p = 0; ok() && p < impl_->pages; ++p)
        if ((impl_->programmed[p] & 2) != 0)
            out.push_back(p);
    return out;
}

void MtdDevice::clear_twice_programmed()
{
    std::lock_guard lock(impl_->mu);
    for (uint32_t p = 0; ok() && p < impl_->pages; ++p)
        impl_->programmed[p] &= 1;
}

}  // namespace varda::sim
