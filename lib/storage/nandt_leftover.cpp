// NAND test engine: PEBs that a power cut left with only the start of one
// of the engine's own writes and no record yet.  The scan takes such a PEB
// for user data, and a run would keep it for good; told apart from user
// data by what the engine was writing there, it is unknown instead: a
// put-back or ring repair finds it there, and what is left becomes free.
#include "nandt_internal.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using varda::nandt::first_peb;
using varda::nandt::move_peb;
using varda::nandt::next_peb;
using varda::nandt::Placement;
using varda::nandt::read_peb;

// Where a step PEB's image names the partition: its name, type and
// geometry, words that no user data holds there by chance.
constexpr std::size_t kImageIdStart = 84;
constexpr std::size_t kImageIdEnd = 192;

bool erased(const uint8_t *p, std::size_t n) { return nandt_check_pattern(p, -1, static_cast<int32_t>(n)) == 1; }

// Whether `got` can be what a cut left of programming `want`: every 0 bit
// of it a 0 bit of `want` (a program only clears bits, a cut clears a part
// of them), and at least a quarter of the bits to clear cleared, so that a
// user page with a few cleared bits is not taken for a half-programmed one.
bool part_of(const uint8_t *got, const uint8_t *want, std::size_t n)
{
    std::size_t to_clear = 0;
    std::size_t cleared = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if ((static_cast<uint8_t>(~got[i]) & want[i]) != 0)
            return false;
        to_clear += static_cast<std::size_t>(std::popcount(static_cast<uint8_t>(~want[i])));
        cleared += static_cast<std::size_t>(std::popcount(static_cast<uint8_t>(~got[i])));
    }
    return cleared != 0 && cleared * 4 >= to_clear;
}

void data_to_unknown(nandt_dev *dev, nandt_peb *node)
{
    NANDT_INFO("nandt info: Move pnum %d from data list to unknown list\r\n", node->pnum);
    move_peb(dev, node, &dev->data_list, &dev->unknown_list);
}

// The engine's writes that a cut can leave without a record, and what
// they put on a PEB from page 0 up.
struct Leftovers {
    nandt_dev *dev;
    std::size_t page;
    int32_t record_start;  // first record page
    int32_t record_end;    // page after the last record page
    const uint8_t *image;  // the step image's first page, or null
    bool data_stage;       // the stored status is in a pass over the data list
    std::vector<nandt_peb *> holders;  // backups that hold a PEB's data

    // The read buffer (a PEB without a record whose last programmed page is
    // `last`) as what a cut left of writing `target` from page 0 up.
    bool cut_short_of(const uint8_t *target, int32_t last) const
    {
        const uint8_t *got = dev->read_buf;
        const std::size_t at = std::size_t(uint32_t(last)) * page;
        return std::memcmp(got, target, at) == 0 && part_of(got + at, target + at, page);
    }

    // A step PEB: its first page names this partition.
    bool step(int32_t last) const
    {
        if (image == nullptr || last >= record_end)
            return false;
        const uint8_t *got = dev->read_buf + kImageIdStart;
        const uint8_t *want = image + kImageIdStart;
        const std::size_t n = kImageIdEnd - kImageIdStart;
        return last == 0 ? part_of(got, want, n) : std::memcmp(got, want, n) == 0;
    }

    // A ring member: the parallel pattern.
    bool ring_member(int32_t last) const
    {
        if (last >= record_end)
            return false;
        nandt_gen_pattern_parallel(dev);
        return cut_short_of(dev->pattern_buf, last);
    }

    // The record pages of a free PEB or an idle backup: 0xAD, all else 0xFF.
    bool free_record(int32_t last) const
    {
        if (last < record_start || last >= record_end)
            return false;
        uint8_t *image_of_free = dev->pattern_buf;
        std::memset(image_of_free, 0xFF, std::size_t(uint32_t(record_start)) * page);
        std::memset(image_of_free + std::size_t(uint32_t(record_start)) * page, 0xAD,
                    std::size_t(uint32_t(last + 1 - record_start)) * page);
        return cut_short_of(image_of_free, last);
    }

    // A copy of `source`'s data from page 0 up; false when it cannot be read.
    bool copy_of(const nandt_peb *source, int32_t last) const
    {
        const auto n = static_cast<int32_t>(std::size_t(uint32_t(last + 1)) * page);
        if (nandt_mtd_read(dev, source->pnum, 0, dev->pattern_buf, n, nullptr, 0) < 0)
            return false;
        return cut_short_of(dev->pattern_buf, last);
    }

    // A PEB that the engine's stored state names as the one it was copying
    // data into: a rescue copy of a backup's data (with or without record
    // pages to come), or a ring member's copy of the data PEB under test,
    // which has its record pages before any later page.
    bool copy(const nandt_peb *node, int32_t last) const
    {
        for (const nandt_peb *b : holders)
            if (copy_of(b, last))
                return true;
        if (!data_stage || last >= record_end)
            return false;
        for (nandt_peb *d = first_peb(&dev->data_list); d != nullptr; d = next_peb(&dev->data_list, d))
            if (d != node && copy_of(d, last))
                return true;
        return false;
    }
};

bool listed(nandt_list_head *list, int32_t pnum)
{
    for (nandt_peb *p = first_peb(list); p != nullptr; p = next_peb(list, p))
        if (p->pnum == pnum)
            return true;
    return false;
}

// The last page of the read buffer with a programmed byte, or -1.
int32_t last_programmed(const nandt_dev *dev, std::size_t page)
{
    for (int32_t p = dev->page_num - 1; p >= 0; --p)
        if (!erased(dev->read_buf + std::size_t(uint32_t(p)) * page, page))
            return p;
    return -1;
}

// The step PEB written last, or null.
nandt_peb *newest_step(nandt_dev *dev)
{
    nandt_peb *newest = nullptr;
    for (nandt_peb *s = first_peb(&dev->step_list); s != nullptr; s = next_peb(&dev->step_list, s))
        if (s->oob.peb_status >= 0 && s->oob.peb_status <= NANDT_CLEAR_BACKUP_DONE &&
            (newest == nullptr || s->oob.sqnum > newest->oob.sqnum))
            newest = s;
    return newest;
}

// The PEBs that the stored state names as taking a copy: the one the step
// image names, and the one the newest ring member names as its successor
// (in a pass over the data list each member takes the copy after the one
// before it; a cut leaves the one being written without its record).
std::vector<int32_t> named_copy_targets(nandt_dev *dev, const uint8_t *stored_image, bool data_stage)
{
    std::vector<int32_t> out;
    if (const int32_t word = varda::nandt::image_word(stored_image, varda::nandt::kImageCopyTarget); word > 0)
        out.push_back(word - 1);
    if (!data_stage)
        return out;
    const nandt_peb *newest = nullptr;
    for (nandt_peb *b = first_peb(&dev->backup_list); b != nullptr; b = next_peb(&dev->backup_list, b))
        if (newest == nullptr || b->oob.sqnum > newest->oob.sqnum)
            newest = b;
    if (newest != nullptr && newest->oob.next_pnum >= 0 && !listed(&dev->backup_list, newest->oob.next_pnum))
        out.push_back(newest->oob.next_pnum);
    return out;
}

}  // namespace

namespace varda::nandt {

// A PEB without a record is the engine's when all it holds, with every OOB
// byte erased, is what a cut left of one of its writes from page 0 up: the
// pages before the cut as written, the page the cut met a part of it, the
// rest erased.  The step image, the ring pattern
// and free record pages are the engine's own content; a copy of data is
// taken only in the PEB the stored state names, as a user PEB may well
// hold the same first pages as another (the erase-counter header of every
// free UBI PEB).
int unknown_half_written(nandt_dev *dev)
{
    const Placement pl = Placement::of(*dev);
    const std::size_t page = uint32_t(dev->min_io_size);
    if (pl.start_page < 1 || pl.pages < 1 || pl.start_page + pl.pages > dev->page_num || page < kImageIdEnd ||
        dev->peb_size < NANDT_DEV_IMAGE_SIZE)
        return 0;
    // Without step PEBs no run is under way: only a cut step PEB can be
    // the engine's, the first write of a run.
    nandt_peb *step = newest_step(dev);
    const int32_t status = step != nullptr ? step->oob.peb_status : -1;
    // Free list done, the data list's pass under way.
    const bool data_stage = status == NANDT_INIT_FREE_OOB_DONE || status == NANDT_TEST_FREE_DONE ||
                            status == NANDT_CLEAR_FREE_DONE;
    Leftovers left{dev, page, pl.start_page, pl.start_page + pl.pages, nullptr, data_stage, {}};
    // A backup whose PEB is bad may keep the only whole copy besides a
    // rescue copy: that one stays.
    for (nandt_peb *b = first_peb(&dev->backup_list); b != nullptr; b = next_peb(&dev->backup_list, b))
        if (b->oob.backup_pnum >= 0 && (b->oob.peb_status & 0xFF) == NANDT_BACKUP_HOLDS &&
            !listed(&dev->bad_list, b->oob.backup_pnum))
            left.holders.push_back(b);
    auto *image = static_cast<uint8_t *>(std::malloc(NANDT_DEV_IMAGE_SIZE));
    std::vector<uint8_t> stored(page);
    if (image == nullptr) {
        NANDT_ERR("nandt err: Failed to alloc %d bytes memory\r\n", NANDT_DEV_IMAGE_SIZE);
        return -12;
    }
    dev_image(*dev, std::span<uint8_t, NANDT_DEV_IMAGE_SIZE>(image, NANDT_DEV_IMAGE_SIZE));
    left.image = image;
    std::vector<int32_t> named;
    const int r = step == nullptr ? -1 : nandt_mtd_read(dev, step->pnum, 0, stored.data(), dev->min_io_size, nullptr, 0);
    if (r >= 0) {
        if (r > 0)
            nandt_add_bitflips(&step->oob, r);
        named = named_copy_targets(dev, stored.data(), data_stage);
    }
    for (nandt_peb *node = first_peb(&dev->data_list); node != nullptr;) {
        nandt_peb *next = next_peb(&dev->data_list, node);
        const bool is_named = std::find(named.begin(), named.end(), node->pnum) != named.end();
        // Being put back: the put-back rewrites it.
        const bool put_back = std::any_of(left.holders.begin(), left.holders.end(),
                                          [&](const nandt_peb *b) { return b->oob.backup_pnum == node->pnum; });
        if (node->oob.magic == NANDT_MAGIC || put_back) {
            node = next;
            continue;
        }
        // Every write but a named copy has its record pages done before any
        // later page: read that page alone first.
        bool maybe = true;
        if (!is_named && left.record_end < dev->page_num) {
            const int ra = nandt_mtd_read(dev, node->pnum, left.record_end * dev->min_io_size, dev->read_buf,
                                          dev->min_io_size, nullptr, 0);
            if (ra > 0)
                nandt_add_bitflips(&node->oob, ra);
            maybe = ra >= 0 && erased(dev->read_buf, page);
        }
        if (maybe && read_peb(dev, node) &&
            erased(dev->oob_buf, std::size_t(uint32_t(dev->page_num)) * uint32_t(dev->oob_size))) {
            const int32_t last = last_programmed(dev, page);
            const bool own = last >= 0 && (left.step(last) || (step != nullptr && (left.ring_member(last) ||
                                                                                   left.free_record(last))));
            if (own || (last >= 0 && is_named && left.copy(node, last)))
                data_to_unknown(dev, node);
        }
        node = next;
    }
    std::free(image);
    return 0;
}

}  // namespace varda::nandt
