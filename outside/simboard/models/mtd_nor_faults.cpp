// Faults of a simulated NOR chip: an address line that aliases, reads that
// do not settle, and a sector erase that disturbs the rest of its block.
// They sit between the character device and the cells, so they apply to
// reads, programs and erases alike; with none set the cells are reached
// directly.
#include "mtd_cells.h"

#include <algorithm>

namespace varda::sim {
namespace {

// Runs `fn(cell offset, done, n)` over [off, off + len) in pieces that the
// aliased line maps to contiguous cells.
template <class Fn>
int64_t each_alias_run(uint64_t mask, uint64_t off, uint64_t len, Fn fn)
{
    for (uint64_t done = 0; done < len;) {
        const uint64_t pos = off + done;
        const uint64_t n = mask == 0 ? len - done : std::min(len - done, mask - pos % mask);
        if (const int64_t r = fn(pos & ~mask, done, n); r < 0)
            return r;
        done += n;
    }
    return static_cast<int64_t>(len);
}

}  // namespace

int64_t MtdDevice::Impl::read_faulty(uint8_t *out, uint64_t off, uint64_t len)
{
    const int64_t r = each_alias_run(alias_mask, off, len, [&](uint64_t at, uint64_t done, uint64_t n) {
        return read(out + done, at, n);
    });
    if (r < 0 && r != -EUCLEAN && r != -EBADMSG)
        return r;
    for (auto it = unstable.lower_bound(off); it != unstable.end() && it->first < off + len;) {
        Unstable &u = it->second;
        if (u.after != 0) {
            --u.after;
        } else {
            if (u.flip)
                out[it->first - off] ^= 0x01;
            u.flip = !u.flip;
            if (--u.reads == 0) {
                it = unstable.erase(it);
                continue;
            }
        }
        ++it;
    }
    return r;
}

int64_t MtdDevice::Impl::program_faulty(const uint8_t *src, uint64_t off, uint64_t len)
{
    return each_alias_run(alias_mask, off, len, [&](uint64_t at, uint64_t done, uint64_t n) {
        return program(src + done, at, n);
    });
}

int MtdDevice::Impl::erase_faulty(uint64_t start, uint64_t len, uint32_t unit)
{
    for (uint64_t pos = start; pos < start + len; pos += unit) {
        const uint64_t at = pos & ~alias_mask;
        if (const int r = erase_range(at, unit, unit); r != 0)
            return r;
        const auto block = static_cast<uint32_t>(at / erase);
        const auto it = disturb.find(block);
        if (unit < erase && it != disturb.end()) {
            disturb.erase(it);
            const uint64_t block_start = uint64_t{block} * erase;
            const uint64_t victim = at + unit < block_start + erase ? at + unit : at - unit;
            data[victim] ^= 0x01;
        }
    }
    return 0;
}

void MtdDevice::Impl::clear_nor_faults()
{
    alias_mask = 0;
    unstable.clear();
    disturb.clear();
}

void MtdDevice::alias_address_line(unsigned line)
{
    std::lock_guard lock(impl_->mu);
    if (line < 64 && (uint64_t{1} << line) < impl_->size)
        impl_->alias_mask = uint64_t{1} << line;
}

void MtdDevice::inject_unstable_reads(uint64_t off, unsigned reads, unsigned after)
{
    std::lock_guard lock(impl_->mu);
    if (off < impl_->size && reads != 0)
        impl_->unstable[off] = {after, reads, true};
}

void MtdDevice::disturb_next_sector_erase(uint32_t block)
{
    std::lock_guard lock(impl_->mu);
    if (block < impl_->blocks)
        impl_->disturb[block] = true;
}

}  // namespace varda::sim
