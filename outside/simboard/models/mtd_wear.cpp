// Wear of a simulated NAND partition and the drivers' ways of reporting
// it: stuck bits and weak pages (kept in the partition's file), ECC over the
// OOB free bytes, reads that report correction, and bad-block requests that
// fail for one block.
#include "mtd_cells.h"

#include <cstring>

namespace varda::sim {
namespace {

// The stuck-bit table lives in the file header, after the geometry.
constexpr std::size_t kStuckTableAt = 512;

struct StuckBit {
    uint64_t off;
    uint8_t bit;
    uint8_t value;  // 0: stuck at 0, 1: stuck at 1
    uint8_t used;
    uint8_t pad[5];
};
static_assert(kStuckTableAt + kMtdMaxStuckBits * sizeof(StuckBit) <= 4096);

StuckBit *stuck_table(uint8_t *base) { return reinterpret_cast<StuckBit *>(base + kStuckTableAt); }

}  // namespace

void MtdDevice::Impl::apply_stuck(uint64_t off, uint64_t len)
{
    const StuckBit *t = stuck_table(base);
    for (unsigned i = 0; i < kMtdMaxStuckBits && t[i].used != 0; ++i) {
        if (t[i].off < off || t[i].off - off >= len)
            continue;
        // Cells are inverted: a bit stuck at 0 reads 0, so is 1 in the cell.
        const auto mask = static_cast<uint8_t>(1u << t[i].bit);
        if (t[i].value == 0)
            data[t[i].off] |= mask;
        else
            data[t[i].off] &= static_cast<uint8_t>(~mask);
    }
}

void MtdDevice::Impl::oob_ecc(uint32_t p)
{
    const auto it = oob_faults.find(p);
    if (it == oob_faults.end())
        return;
    if (it->second.uncorrectable)
        ++stats.failed;
    else
        stats.corrected += it->second.bits;
    if (it->second.reads != 0 && --it->second.reads == 0)
        oob_faults.erase(it);
}

int MtdDevice::Impl::bad_block_fault(bool query, uint32_t block) const
{
    const auto &faults = query ? bad_query_faults : mark_bad_faults;
    const auto it = faults.find(block);
    return it == faults.end() ? 0 : it->second;
}

void MtdDevice::Impl::clear_wear_faults()
{
    oob_faults.clear();
    bad_query_faults.clear();
    mark_bad_faults.clear();
    ecc_on_read = false;
}

void MtdDevice::stick_bit(uint64_t off, unsigned bit, bool value)
{
    std::lock_guard lock(impl_->mu);
    if (!ok() || off >= impl_->size || bit > 7)
        return;
    StuckBit *t = stuck_table(impl_->base);
    for (unsigned i = 0; i < kMtdMaxStuckBits; ++i) {
        if (t[i].used == 0 || (t[i].off == off && t[i].bit == bit)) {
            t[i] = {off, static_cast<uint8_t>(bit), static_cast<uint8_t>(value), 1, {}};
            impl_->apply_stuck(off, 1);
            return;
        }
    }
}

void MtdDevice::set_weak_page(uint32_t page, unsigned bits)
{
    std::lock_guard lock(impl_->mu);
    if (ok() && page < impl_->pages)
        impl_->weak[page] = static_cast<uint8_t>(bits > 255 ? 255 : bits);
}

void MtdDevice::inject_oob_bitflips(uint32_t page, unsigned bits, unsigned reads)
{
    std::lock_guard lock(impl_->mu);
    if (page < impl_->pages)
        impl_->oob_faults[page] = {bits, false, reads};
}

void MtdDevice::inject_oob_uncorrectable(uint32_t page, unsigned reads)
{
    std::lock_guard lock(impl_->mu);
    if (page < impl_->pages)
        impl_->oob_faults[page] = {0, true, reads};
}

void MtdDevice::report_ecc_on_read(bool on)
{
    std::lock_guard lock(impl_->mu);
    impl_->ecc_on_read = on;
}

void MtdDevice::fail_bad_block_query(uint32_t block, int err)
{
    std::lock_guard lock(impl_->mu);
    impl_->bad_query_faults[block] = err;
}

void MtdDevice::fail_mark_bad(uint32_t block, int err)
{
    std::lock_guard lock(impl_->mu);
    impl_->mark_bad_faults[block] = err;
}

}  // namespace varda::sim
