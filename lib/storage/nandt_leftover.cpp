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
    bool run_under_way;    // step PEBs found: a run may have been cut
    bool ring_lost;        // the step PEBs say a ring stands, none found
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
        if (!run_under_way || last >= record_end)
            return false;
        nandt_gen_pattern_parallel(dev);
        return cut_short_of(dev->pattern_buf, last);
    }

    // The record pages of a free PEB or an idle backup: 0xAD, all else 0xFF.
    bool free_record(int32_t last) const
    {
        if (!run_under_way || last < record_start || last >= record_end)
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

    // A backup copy that a lost ring of one was taking of a data PEB, or a
    // rescue copy of a backup's data into the first free PEB, cut before
    // its record pages were done.
    bool copy(const nandt_peb *node, int32_t last) const
    {
        if (last >= record_end)
            return false;
        const nandt_peb *free_head = first_peb(&dev->free_list);
        const bool rescue_target = free_head == nullptr || node->pnum < free_head->pnum;
        for (const nandt_peb *b : holders) {
            if (b->oob.backup_pnum == node->pnum)
                return false;  // being put back: the put-back rewrites it
            if (rescue_target && copy_of(b, last))
                return true;
        }
        if (!ring_lost)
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

// The test status that the step PEBs found keep, or -1.
int32_t stored_status(nandt_dev *dev)
{
    int32_t status = -1;
    for (nandt_peb *s = first_peb(&dev->step_list); s != nullptr; s = next_peb(&dev->step_list, s))
        if (s->oob.peb_status >= 0 && s->oob.peb_status <= NANDT_CLEAR_DATA_DONE)
            status = std::max(status, s->oob.peb_status);
    return status;
}

}  // namespace

namespace varda::nandt {

void unknown_without_record(nandt_dev *dev)
{
    // While every data PEB carries a record (from the data records stage up
    // to the clearing of data PEBs, when the run writes them), a data PEB
    // without one is a PEB that a cut stopped before its record pages: a
    // step PEB being rewritten, a PEB being put back or a rescue target.
    // Such a cut leaves nothing past the first record page.  A PEB with data
    // there is user data that a run without re-checks (which skips the data
    // records but reaches the same status) left as it was: it stays.
    if (dev->config.check_block < 2 || dev->test_status < NANDT_INIT_DATA_OOB_DONE ||
        dev->test_status > NANDT_TEST_DATA_DONE)
        return;
    const Placement pl = Placement::of(*dev);
    const std::size_t page = uint32_t(dev->min_io_size);
    if (pl.start_page < 0 || pl.start_page + 1 >= dev->page_num)
        return;
    const auto from = static_cast<int32_t>(std::size_t(uint32_t(pl.start_page + 1)) * page);
    const int32_t len = dev->peb_size - from;
    for (nandt_peb *node = first_peb(&dev->data_list); node != nullptr;) {
        nandt_peb *next = next_peb(&dev->data_list, node);
        if (node->oob.magic != NANDT_MAGIC) {
            const int r = nandt_mtd_read(dev, node->pnum, from, dev->read_buf, len, nullptr, 0);
            if (r > 0)
                nandt_add_bitflips(&node->oob, r);
            if (r >= 0 && erased(dev->read_buf, std::size_t(uint32_t(len))))
                data_to_unknown(dev, node);
        }
        node = next;
    }
}

// Reads the first page of every PEB without a record, the whole PEB only
// when that page can be the start of one of the engine's writes.  A PEB
// is the engine's when all it holds, with every OOB byte erased, is what
// a cut left of such a write from page 0 up: the pages before the cut as
// written, the page the cut met a part of it, the rest erased.  A copy of
// data is taken only where it can be one and only when one PEB alone fits,
// as a user PEB may hold another's first page.
int unknown_half_written(nandt_dev *dev)
{
    const Placement pl = Placement::of(*dev);
    const std::size_t page = uint32_t(dev->min_io_size);
    if (pl.start_page < 1 || pl.pages < 1 || pl.start_page + pl.pages > dev->page_num || page < kImageIdEnd)
        return 0;
    Leftovers left{dev, page, pl.start_page, pl.start_page + pl.pages, nullptr, dev->step_peb_count > 0, false, {}};
    const int32_t status = stored_status(dev);
    left.ring_lost = dev->backup_peb_count == 0 && status >= NANDT_BUILD_BACKUP_DONE && status <= NANDT_CLEAR_FREE_DONE;
    // A backup whose PEB is bad may keep the only whole copy besides a
    // rescue copy: that one stays.
    for (nandt_peb *b = first_peb(&dev->backup_list); b != nullptr; b = next_peb(&dev->backup_list, b))
        if (b->oob.backup_pnum >= 0 && (b->oob.peb_status & 0xFF) == NANDT_BACKUP_HOLDS &&
            !listed(&dev->bad_list, b->oob.backup_pnum))
            left.holders.push_back(b);
    const bool copies = left.ring_lost || !left.holders.empty();
    uint8_t *image = nullptr;
    if (dev->peb_size >= NANDT_DEV_IMAGE_SIZE) {
        image = static_cast<uint8_t *>(std::malloc(NANDT_DEV_IMAGE_SIZE));
        if (image == nullptr) {
            NANDT_ERR("nandt err: Failed to alloc %d bytes memory\r\n", NANDT_DEV_IMAGE_SIZE);
            return -12;
        }
        dev_image(*dev, std::span<uint8_t, NANDT_DEV_IMAGE_SIZE>(image, NANDT_DEV_IMAGE_SIZE));
        left.image = image;
    }
    if (left.run_under_way)
        nandt_gen_pattern_parallel(dev);
    std::vector<nandt_peb *> copied;
    for (nandt_peb *node = first_peb(&dev->data_list); node != nullptr;) {
        nandt_peb *next = next_peb(&dev->data_list, node);
        if (node->oob.magic == NANDT_MAGIC) {
            node = next;
            continue;
        }
        const int r = nandt_mtd_read(dev, node->pnum, 0, dev->read_buf, dev->min_io_size, nullptr, 0);
        if (r > 0)
            nandt_add_bitflips(&node->oob, r);
        const uint8_t *first = dev->read_buf;
        bool maybe = r >= 0 && ((image != nullptr && part_of(first + kImageIdStart, image + kImageIdStart,
                                                              kImageIdEnd - kImageIdStart)) ||
                                (left.run_under_way && (erased(first, page) || part_of(first, dev->pattern_buf, page))) ||
                                (copies && !erased(first, page)));
        // Every such write has its record pages done before any later page:
        // a PEB with data after them is not one (read that page alone first).
        if (maybe && left.record_end < dev->page_num) {
            uint8_t *after = dev->read_buf + page;
            const int ra =
                nandt_mtd_read(dev, node->pnum, left.record_end * dev->min_io_size, after, dev->min_io_size, nullptr, 0);
            if (ra > 0)
                nandt_add_bitflips(&node->oob, ra);
            maybe = ra >= 0 && erased(after, page);
        }
        if (maybe && read_peb(dev, node) &&
            erased(dev->oob_buf, std::size_t(uint32_t(dev->page_num)) * uint32_t(dev->oob_size))) {
            const int32_t last = last_programmed(dev, page);
            if (last >= 0 && (left.step(last) || left.ring_member(last) || left.free_record(last)))
                data_to_unknown(dev, node);
            else if (last >= 0 && copies && left.copy(node, last))
                copied.push_back(node);
            if (left.run_under_way)
                nandt_gen_pattern_parallel(dev);  // the checks used the buffer
        }
        node = next;
    }
    if (copied.size() == 1)
        data_to_unknown(dev, copied.front());
    std::free(image);
    return 0;
}

}  // namespace varda::nandt
