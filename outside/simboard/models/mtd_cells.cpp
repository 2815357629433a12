// The cells of a simulated MTD partition and the physics of programming
// and erasing them: programming only clears bits, erasing sets a whole unit
// to 0xFF, and a power cut leaves the unit in flight half done.
#include "mtd_cells.h"

#include "../src/core.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace varda::sim {
namespace {

constexpr std::size_t kHeaderSize = 4096;
constexpr char kMagic[8] = {'v', 's', 'i', 'm', 'm', 't', 'd', '2'};
// A NOR chip programs through a write buffer of this many bytes: a cut
// leaves at most the rest of one buffer half programmed.
constexpr uint64_t kNorWriteBuffer = 256;

struct FileHeader {
    char magic[8];
    uint32_t type;
    uint32_t erase;
    uint32_t page;
    uint32_t oob;
    uint64_t size;
};

FileHeader header_for(const MtdConfig &cfg)
{
    FileHeader h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.type = cfg.type;
    h.erase = cfg.erase_size;
    h.page = cfg.write_size;
    h.oob = cfg.oob_size;
    h.size = cfg.size;
    return h;
}

}  // namespace

// Derives the geometry from `cfg`, then maps one file laid out as header, data, one OOB area per
// page, one bad-block byte per block and three per-page bytes (broken, weak, programmed). Example:
// size 1 MiB, erase 64 KiB, page 2 KiB, oob 64 gives blocks 16, ppb 32 and pages 512, so total =
// 4096 + 1048576 + 32768 + 16 + 1536 = 1086992 bytes.
bool MtdDevice::Impl::attach(const MtdConfig &cfg, const std::string &file)
{
    size = cfg.size;
    erase = cfg.erase_size;
    page = cfg.write_size;
    oob = cfg.oob_size;
    blocks = static_cast<uint32_t>(size / erase);
    ppb = erase / page;
    pages = static_cast<uint32_t>(size / page);
    nand = cfg.type == kMtdNandFlash || cfg.type == kMtdMlcNandFlash;

    const uint64_t total = kHeaderSize + size + uint64_t{pages} * oob + blocks + 3ull * pages;
    // Lengths above half of SIZE_MAX are refused, so the casts to size_t for mmap and the region
    // offsets below cannot wrap.
    if (total > SIZE_MAX / 2) {
        std::fprintf(stderr, "varda-sim: mtd%d: partition too large for this process\n", cfg.index);
        return false;
    }
    if (!detail::make_dirs(kMtdStateDir))
        return false;
    fd = vsim_real_open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "varda-sim: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
        return false;
    }
    const FileHeader want = header_for(cfg);
    FileHeader have{};
    const int64_t file_size = vsim_real_lseek(fd, 0, SEEK_END);
    // The file is kept only when `fresh` is not set, its length equals `total` exactly and its
    // header reads back equal to the one this geometry would write; any other file is rebuilt.
    const bool keep = !cfg.fresh && file_size == static_cast<int64_t>(total) &&
                      vsim_real_pread(fd, &have, sizeof have, 0) == static_cast<ssize_t>(sizeof have) &&
                      std::memcmp(&have, &want, sizeof have) == 0;
    // Truncating to zero before sizing discards the old contents, so the rebuilt file reads all
    // zero, which the inverted cells treat as erased.
    if (!keep && (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(total)) != 0)) {
        std::fprintf(stderr, "varda-sim: cannot size %s: %s\n", file.c_str(), std::strerror(errno));
        return false;
    }
    void *m = vsim_real_mmap(nullptr, static_cast<std::size_t>(total), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
        std::fprintf(stderr, "varda-sim: cannot map %s: %s\n", file.c_str(), std::strerror(errno));
        return false;
    }
    // The regions follow one another in file order, and the end of `programmed` is exactly
    // `total`, so no region overlaps the next.
    base = static_cast<uint8_t *>(m);
    map_len = static_cast<std::size_t>(total);
    data = base + kHeaderSize;
    oob_area = data + size;
    bbt = oob_area + static_cast<std::size_t>(pages) * oob;
    broken = bbt + blocks;
    weak = broken + pages;
    programmed = weak + pages;
    if (!keep) {
        // A file sized afresh is all zero: erased, good, without wear.
        std::memcpy(base, &want, sizeof want);  // last: a torn set-up is redone
    }
    // Recounted on every attach, because a kept file may already carry bad blocks.
    count_bad();
    return true;
}

// Releases only what is open and resets both handles, so a second call does nothing.
void MtdDevice::Impl::detach()
{
    if (base != nullptr)
        ::munmap(base, map_len);
    if (fd >= 0)
        vsim_real_close(fd);
    base = nullptr;
    fd = -1;
}

// Weak pages and the header are left alone; the zeroed cells read back as 0xFF.
void MtdDevice::Impl::format()
{
    cells_erase(data, static_cast<std::size_t>(size));
    cells_erase(oob_area, static_cast<std::size_t>(pages) * oob);
    std::memset(bbt, 0, blocks);
    std::memset(broken, 0, pages);
    std::memset(programmed, 0, pages);
}

// `_exit` skips destructors and atexit handlers, but the shared mapping still holds every byte
// already programmed.
void MtdDevice::Impl::end_if_cut() const
{
    if (cut && end_process)
        ::_exit(kMtdCutExitStatus);
}

// NAND only. The per-request set lets a page count once, however often one request touches it. Bit
// 0 means programmed since the erase, and bit 1 is added on a second program: the first request
// takes the byte from 0 to 1, and a later one takes it to 3.
void MtdDevice::Impl::note_program(uint32_t p)
{
    if (!nand || !request_pages.insert(p).second)
        return;
    if ((programmed[p] & 1) != 0)
        programmed[p] |= 2;
    programmed[p] |= 1;
}

// The cells are turned over a word at a time: every test that reads or
// writes a partition goes through here, byte for byte, and under the
// sanitizers or the emulator a byte loop costs several times more.
namespace {

// Applies `op` to whole 64-bit words through memcpy, so no alignment is needed, then byte by byte
// to the tail: for n = 13, one word covers bytes 0..7 and the loop covers 8..12.
template <class Op>
void cells_apply(uint8_t *dst, const uint8_t *src, std::size_t n, Op op)
{
    std::size_t i = 0;
    for (; i + sizeof(uint64_t) <= n; i += sizeof(uint64_t)) {
        uint64_t d;
        uint64_t s;
        std::memcpy(&d, dst + i, sizeof d);
        std::memcpy(&s, src + i, sizeof s);
        d = op(d, s);
        std::memcpy(dst + i, &d, sizeof d);
    }
    for (; i < n; ++i)
        dst[i] = static_cast<uint8_t>(op(uint64_t{dst[i]}, uint64_t{src[i]}));
}

}  // namespace

// Stored cells are inverted, so a zero cell reads 0xFF.
void MtdDevice::Impl::cells_out(uint8_t *out, const uint8_t *cells, std::size_t n)
{
    cells_apply(out, cells, n, [](uint64_t, uint64_t c) { return ~c; });
}

// Overwrites the cells outright, whatever they held, unlike cells_program.
void MtdDevice::Impl::cells_in(uint8_t *cells, const uint8_t *bytes, std::size_t n)
{
    cells_apply(cells, bytes, n, [](uint64_t, uint64_t b) { return ~b; });
}

// Programming clears bits: the inverted cell gains them.
void MtdDevice::Impl::cells_program(uint8_t *cells, const uint8_t *src, std::size_t n)
{
    // Programming 0x0F over an erased cell (0x00) stores 0xF0, which reads back as 0x0F; a source
    // of 0xFF changes nothing, and a second program can only clear more of the bits read.
    cells_apply(cells, src, n, [](uint64_t c, uint64_t b) { return c | ~b; });
}

void MtdDevice::Impl::cells_erase(uint8_t *cells, std::size_t n)
{
    // Pages already erased stay untouched, so that they stay holes.
    constexpr std::size_t kChunk = 4096;
    static const uint8_t kErased[kChunk] = {};
    // The last chunk may be shorter than 4096 bytes; `k` bounds both the compare and the memset.
    for (std::size_t at = 0; at < n; at += kChunk) {
        const std::size_t k = std::min(kChunk, n - at);
        uint8_t *c = cells + at;
        if (std::memcmp(c, kErased, k) != 0)
            std::memset(c, 0, k);
    }
}

void MtdDevice::Impl::count_bad()
{
    stats.badblocks = static_cast<uint32_t>(std::count_if(bbt, bbt + blocks, [](uint8_t b) { return b != 0; }));
}

// Unarmed, every byte passes and counts as wear. Armed, at most `budget` bytes pass: with a budget
// of 100, n = 300 returns 100 and sets `cut`. A request that uses up the budget exactly still sets
// `cut`, although all of it passes. After the cut `armed` is false, so later calls pass in full.
uint64_t MtdDevice::Impl::allow(uint64_t n)
{
    if (!armed) {
        worn += n;
        return n;
    }
    const uint64_t k = std::min(n, budget);
    budget -= k;
    worn += k;
    if (budget == 0) {
        armed = false;
        cut = true;
    }
    return k;
}

// Xorshift32 step on `rng`. A nonzero state never becomes zero, so the sequence is fixed by the
// seed; the result is bits 11..18 of the new state.
uint8_t MtdDevice::Impl::noise()
{
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return static_cast<uint8_t>(rng >> 11);
}

// `after` lets that many requests through first. Then `err` is returned, and `times` counts down,
// removing the entry when it reaches zero; 0 keeps the fault for good. Example: after 2, times 1
// returns 0, 0, then err, and the entry is gone.
int MtdDevice::Impl::take_fault(std::map<uint32_t, BlockFault> &faults, uint32_t block)
{
    const auto it = faults.find(block);
    if (it == faults.end())
        return 0;
    if (it->second.after != 0) {
        --it->second.after;
        return 0;
    }
    const int err = it->second.err;
    if (it->second.times != 0 && --it->second.times == 0)
        faults.erase(it);
    return err;
}

bool MtdDevice::Impl::cut_rest(uint8_t *cells, const uint8_t *src, std::size_t n)
{
    // NOR has no ECC: its half-written buffer is always a random part.
    const CutPage how = nand ? cut_page : CutPage::Garbled;
    if (how == CutPage::FirstBytes)
        return false;
    // Each byte keeps a random subset of the bits it was to clear: ~(src | noise) is set only
    // where both are zero. Any mode other than Garbled garbles the bytes without reporting ECC
    // failure.
    for (std::size_t i = 0; i < n; ++i)
        cells[i] |= static_cast<uint8_t>(~(src[i] | noise()));
    return how == CutPage::Garbled;
}

int64_t MtdDevice::Impl::read(uint8_t *out, uint64_t off, uint64_t len)
{
    // The data is copied first, so `out` holds the contents even when an error is returned.
    cells_out(out, data + off, static_cast<std::size_t>(len));
    if (!nand || len == 0)
        return static_cast<int64_t>(len);
    bool any_corrected = false;
    bool any_failed = false;
    // As the NAND layer: ECC per page read; an uncorrectable page comes back
    // as read, the counters tell.
    for (uint64_t p = off / page; p <= (off + len - 1) / page; ++p) {
        bool failed = broken[p] != 0;
        if (weak_bits(static_cast<uint32_t>(p)) != 0) {
            stats.corrected += weak_bits(static_cast<uint32_t>(p));
            any_corrected = true;
        }
        const auto it = page_faults.find(static_cast<uint32_t>(p));
        if (it != page_faults.end()) {
            PageFault &f = it->second;
            if (f.uncorrectable) {
                failed = true;
                // Flips bit 0 of the first byte and bit 7 of the last byte of this page's part of
                // the read; when only one byte of the page is read, both flips land on it.
                const uint64_t first = std::max(p * page, off);
                const uint64_t last = std::min((p + 1) * page, off + len) - 1;
                out[first - off] ^= 0x01;
                out[last - off] ^= 0x80;
            } else {
                stats.corrected += f.bits;
                any_corrected = any_corrected || f.bits != 0;
            }
            // A `reads` of 0 keeps the fault until an erase drops it.
            if (f.reads != 0 && --f.reads == 0)
                page_faults.erase(it);
        }
        if (failed)
            ++stats.failed;
        any_failed = any_failed || failed;
    }
    // Some drivers hand the data over and still fail the read.
    if (ecc_on_read && any_failed)
        return -EBADMSG;
    if (ecc_on_read && any_corrected)
        return -EUCLEAN;
    return static_cast<int64_t>(len);
}

int64_t MtdDevice::Impl::program(const uint8_t *src, uint64_t off, uint64_t len)
{
    uint64_t done = 0;
    while (done < len) {
        const uint64_t pos = off + done;
        const auto block = static_cast<uint32_t>(pos / erase);
        // Chunks end at erase-block boundaries, so each block's write fault is checked once: with
        // erase 65536, off 65000 and len 1000, the chunks are 536 bytes in block 0 and 464 in
        // block 1. Earlier chunks stay programmed when a later one fails.
        const uint64_t chunk = std::min(len - done, (uint64_t{block} + 1) * erase - pos);
        if (const int err = take_fault(write_faults, block))
            return -err;
        const uint64_t k = allow(chunk);
        // Only pages that receive granted bytes are noted; when k = 0, none are.
        if (nand)
            for (uint64_t q = pos / page; q * page < pos + k; ++q)
                note_program(static_cast<uint32_t>(q));
        cells_program(data + pos, src + done, static_cast<std::size_t>(k));
        // Stuck bits are forced after the cells change, so they override what was just programmed.
        apply_stuck(pos, k);
        if (k < chunk) {
            // The unit in flight keeps a random part of the bits it was to
            // clear.
            const uint64_t cut_at = pos + k;
            const uint64_t unit = nand ? page : kNorWriteBuffer;
            // A cut on a unit boundary leaves no unit half done. Example: page 2048, pos 0, k 3000
            // gives cut_at 3000, and bytes 3000..4095 are garbled, clipped to the chunk's end.
            if (cut_at % unit != 0) {
                const uint64_t end = std::min(pos + chunk, (cut_at / unit + 1) * unit);
                if (cut_rest(data + cut_at, src + done + (cut_at - pos), end - cut_at) && nand)
                    broken[cut_at / page] = 1;
            }
            // -EIO also when the cut fell on a boundary; `cut` itself was set by allow.
            return -EIO;
        }
        done += chunk;
    }
    return static_cast<int64_t>(len);
}

int MtdDevice::Impl::program_oob(const uint8_t *src, uint32_t p, uint32_t at, uint32_t len)
{
    // The write fault is looked up by the page's block, p / ppb.
    if (const int err = take_fault(write_faults, p / ppb))
        return -err;
    uint8_t *cells = oob_of(p) + at;
    const uint64_t k = allow(len);
    if (k != 0)
        note_program(p);
    cells_program(cells, src, static_cast<std::size_t>(k));
    if (k < len) {
        // A cut before the first byte leaves the OOB untouched and the page neither noted nor
        // broken.
        if (k != 0 && cut_rest(cells + k, src + k, len - k))
            broken[p] = 1;
        return -EIO;
    }
    return 0;
}

int MtdDevice::Impl::read_oob(uint8_t *out, uint32_t p, uint32_t at, uint32_t len)
{
    cells_out(out, oob_of(p) + at, len);
    // Always returns 0; ECC accounting for the OOB happens in oob_ecc.
    oob_ecc(p);
    return 0;
}

int MtdDevice::Impl::erase_range(uint64_t start, uint64_t len, uint32_t unit)
{
    // Steps by `unit` from `start`; units erased before a refusal or fault stay erased.
    for (uint64_t pos = start; pos < start + len; pos += unit) {
        const auto block = static_cast<uint32_t>(pos / erase);
        if (nand && bbt[block] != 0)
            return -EIO;  // the NAND layer refuses to erase a bad block
        if (const int err = take_fault(erase_faults, block))
            return -err;
        const uint64_t k = allow(unit);
        cells_erase(data + pos, static_cast<std::size_t>(k));
        apply_stuck(pos, k);
        if (nand) {
            // Whole blocks only on NAND.
            const uint32_t first = block * ppb;
            // Only whole pages erased are counted (k / page). Their OOB, broken flag and bit 0 of
            // `programmed` are cleared, while bit 1, the "programmed twice" mark, survives the
            // erase.
            const auto erased = static_cast<uint32_t>(k / page);
            cells_erase(oob_of(first), std::size_t{erased} * oob);
            std::memset(broken + first, 0, erased);
            for (uint32_t q = first; q < first + erased; ++q)
                programmed[q] &= 2;
            // Page and OOB faults are dropped for all ppb pages of the block.
            page_faults.erase(page_faults.lower_bound(first), page_faults.lower_bound(first + ppb));
            oob_faults.erase(oob_faults.lower_bound(first), oob_faults.lower_bound(first + ppb));
        }
        if (k < unit) {
            // The rest of the unit is half erased: random bits set.
            for (uint64_t i = pos + k; i < pos + unit; ++i)
                data[i] &= static_cast<uint8_t>(~noise());
            if (nand) {
                // Starts at the page holding pos + k, so a page erased only in part is also marked
                // broken and programmed, and its OOB gets random bits.
                for (uint64_t p = (pos + k) / page; p < (pos + unit) / page; ++p) {
                    broken[p] = 1;
                    programmed[p] |= 1;
                    for (uint32_t i = 0; i < oob; ++i)
                        oob_of(static_cast<uint32_t>(p))[i] &= static_cast<uint8_t>(~noise());
                }
            }
            return -EIO;
        }
    }
    return 0;
}

}  // namespace varda::sim
