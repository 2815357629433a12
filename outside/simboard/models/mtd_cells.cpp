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
constexpr char kMagic[8] = {'v', 's', 'i', 'm', 'm', 't', 'd', '1'};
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

    const uint64_t total = kHeaderSize + size + uint64_t{pages} * oob + blocks + pages;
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
    const bool keep = !cfg.fresh && file_size == static_cast<int64_t>(total) &&
                      vsim_real_pread(fd, &have, sizeof have, 0) == static_cast<ssize_t>(sizeof have) &&
                      std::memcmp(&have, &want, sizeof have) == 0;
    if (!keep && (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(total)) != 0)) {
        std::fprintf(stderr, "varda-sim: cannot size %s: %s\n", file.c_str(), std::strerror(errno));
        return false;
    }
    void *m = vsim_real_mmap(nullptr, static_cast<std::size_t>(total), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
        std::fprintf(stderr, "varda-sim: cannot map %s: %s\n", file.c_str(), std::strerror(errno));
        return false;
    }
    base = static_cast<uint8_t *>(m);
    map_len = static_cast<std::size_t>(total);
    data = base + kHeaderSize;
    oob_area = data + size;
    bbt = oob_area + static_cast<std::size_t>(pages) * oob;
    broken = bbt + blocks;
    if (!keep) {
        format();
        std::memcpy(base, &want, sizeof want);  // last: a torn set-up is redone
    }
    count_bad();
    return true;
}

void MtdDevice::Impl::detach()
{
    if (base != nullptr)
        ::munmap(base, map_len);
    if (fd >= 0)
        vsim_real_close(fd);
    base = nullptr;
    fd = -1;
}

void MtdDevice::Impl::format()
{
    std::memset(data, 0xFF, static_cast<std::size_t>(size));
    std::memset(oob_area, 0xFF, static_cast<std::size_t>(pages) * oob);
    std::memset(bbt, 0, blocks);
    std::memset(broken, 0, pages);
}

void MtdDevice::Impl::count_bad()
{
    stats.badblocks = static_cast<uint32_t>(std::count_if(bbt, bbt + blocks, [](uint8_t b) { return b != 0; }));
}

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

uint8_t MtdDevice::Impl::noise()
{
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return static_cast<uint8_t>(rng >> 11);
}

int MtdDevice::Impl::take_fault(std::map<uint32_t, BlockFault> &faults, uint32_t block)
{
    const auto it = faults.find(block);
    if (it == faults.end())
        return 0;
    const int err = it->second.err;
    if (it->second.times != 0 && --it->second.times == 0)
        faults.erase(it);
    return err;
}

int64_t MtdDevice::Impl::read(uint8_t *out, uint64_t off, uint64_t len)
{
    std::memcpy(out, data + off, static_cast<std::size_t>(len));
    if (!nand || len == 0)
        return static_cast<int64_t>(len);
    // As the NAND layer: ECC per page read; an uncorrectable page comes back
    // as read, the counters tell.
    for (uint64_t p = off / page; p <= (off + len - 1) / page; ++p) {
        bool failed = broken[p] != 0;
        const auto it = page_faults.find(static_cast<uint32_t>(p));
        if (it != page_faults.end()) {
            PageFault &f = it->second;
            if (f.uncorrectable) {
                failed = true;
                const uint64_t first = std::max(p * page, off);
                const uint64_t last = std::min((p + 1) * page, off + len) - 1;
                out[first - off] ^= 0x01;
                out[last - off] ^= 0x80;
            } else {
                stats.corrected += f.bits;
            }
            if (f.reads != 0 && --f.reads == 0)
                page_faults.erase(it);
        }
        if (failed)
            ++stats.failed;
    }
    return static_cast<int64_t>(len);
}

int64_t MtdDevice::Impl::program(const uint8_t *src, uint64_t off, uint64_t len)
{
    uint64_t done = 0;
    while (done < len) {
        const uint64_t pos = off + done;
        const auto block = static_cast<uint32_t>(pos / erase);
        const uint64_t chunk = std::min(len - done, (uint64_t{block} + 1) * erase - pos);
        if (const int err = take_fault(write_faults, block))
            return -err;
        const uint64_t k = allow(chunk);
        for (uint64_t i = 0; i < k; ++i)
            data[pos + i] &= src[done + i];
        if (k < chunk) {
            // The unit in flight keeps a random part of the bits it was to
            // clear.
            const uint64_t cut_at = pos + k;
            const uint64_t unit = nand ? page : kNorWriteBuffer;
            if (cut_at % unit != 0) {
                const uint64_t end = std::min(pos + chunk, (cut_at / unit + 1) * unit);
                for (uint64_t i = cut_at; i < end; ++i)
                    data[i] &= static_cast<uint8_t>(src[done + (i - pos)] | noise());
                if (nand)
                    broken[cut_at / page] = 1;
            }
            return -EIO;
        }
        done += chunk;
    }
    return static_cast<int64_t>(len);
}

int MtdDevice::Impl::program_oob(const uint8_t *src, uint32_t p, uint32_t at, uint32_t len)
{
    if (const int err = take_fault(write_faults, p / ppb))
        return -err;
    uint8_t *cells = oob_of(p) + at;
    const uint64_t k = allow(len);
    for (uint64_t i = 0; i < k; ++i)
        cells[i] &= src[i];
    if (k < len) {
        if (k != 0) {
            for (uint64_t i = k; i < len; ++i)
                cells[i] &= static_cast<uint8_t>(src[i] | noise());
            broken[p] = 1;
        }
        return -EIO;
    }
    return 0;
}

int MtdDevice::Impl::read_oob(uint8_t *out, uint32_t p, uint32_t at, uint32_t len)
{
    std::memcpy(out, oob_of(p) + at, len);
    return 0;
}

int MtdDevice::Impl::erase_range(uint64_t start, uint64_t len, uint32_t unit)
{
    for (uint64_t pos = start; pos < start + len; pos += unit) {
        const auto block = static_cast<uint32_t>(pos / erase);
        if (nand && bbt[block] != 0)
            return -EIO;  // the NAND layer refuses to erase a bad block
        if (const int err = take_fault(erase_faults, block))
            return -err;
        const uint64_t k = allow(unit);
        std::memset(data + pos, 0xFF, static_cast<std::size_t>(k));
        if (nand) {
            // Whole blocks only on NAND.
            const uint32_t first = block * ppb;
            const auto erased = static_cast<uint32_t>(k / page);
            std::memset(oob_of(first), 0xFF, std::size_t{erased} * oob);
            std::memset(broken + first, 0, erased);
            page_faults.erase(page_faults.lower_bound(first), page_faults.lower_bound(first + ppb));
        }
        if (k < unit) {
            // The rest of the unit is half erased: random bits set.
            for (uint64_t i = pos + k; i < pos + unit; ++i)
                data[i] |= noise();
            if (nand) {
                for (uint64_t p = (pos + k) / page; p < (pos + unit) / page; ++p) {
                    broken[p] = 1;
                    for (uint32_t i = 0; i < oob; ++i)
                        oob_of(static_cast<uint32_t>(p))[i] |= noise();
                }
            }
            return -EIO;
        }
    }
    return 0;
}

}  // namespace varda::sim
