// NAND test engine march test of one PEB over a whole-PEB pattern, the
// pattern generators, and the dump of the first page that differs.
#include "nandt_internal.h"

#include <brakset.h>

#include <array>
#include <cstring>

namespace {

using Pattern = std::array<uint8_t, NANDT_PATTERN_SIZE>;

// None of these bytes, nor their complements, is 0x00 or 0xFF.
constexpr Pattern kDiagonal = {0x7F, 0x80, 0xBF, 0x40, 0xDF, 0x20, 0xEF, 0x10, 0xF7, 0x08, 0xFB,
                               0x04, 0xFD, 0x02, 0xFE, 0x01, 0x7F, 0x80, 0xBF, 0x40, 0xDF, 0x20,
                               0xEF, 0x10, 0xF7, 0x08, 0xFB, 0x04, 0xFD, 0x02, 0xFE, 0x01};
constexpr Pattern kParallel = {0x55, 0xAA, 0x33, 0xCC, 0x0F, 0xF0, 0xAA, 0x55, 0xCC, 0x33, 0xF0,
                               0x0F, 0x55, 0xAA, 0xAA, 0x55, 0x55, 0xAA, 0x33, 0xCC, 0x0F, 0xF0,
                               0xAA, 0x55, 0xCC, 0x33, 0xF0, 0x0F, 0x55, 0xAA, 0xAA, 0x55};
constexpr Pattern kDiagonalParallel = {0x7F, 0x80, 0xBF, 0x40, 0xDF, 0x20, 0xEF, 0x10, 0x55, 0xAA, 0x33,
                                       0xCC, 0x0F, 0xF0, 0xAA, 0x55, 0xCC, 0x33, 0xF0, 0x0F, 0x55, 0xAA,
                                       0xAA, 0x55, 0xF7, 0x08, 0xFB, 0x04, 0xFD, 0x02, 0xFE, 0x01};

// Tiles pattern over the first peb_size bytes of pattern_buf, which must hold that many, cutting
// the last copy to what is left. With a peb_size of 100 and a 32-byte pattern, copies land at 0,
// 32, 64 and 96, and the last is 4 bytes. Returns 0, -1 for a null device or buffer, or memcpy_s's
// error code.
int fill(nandt_dev *dev, const Pattern &pattern)
{
    if (dev == nullptr || dev->pattern_buf == nullptr) {
        NANDT_ERR("nandt err: para is NULL\r\n");
        return -1;
    }
    for (int32_t at = 0; at < dev->peb_size; at += NANDT_PATTERN_SIZE) {
        const std::size_t room = std::size_t(dev->peb_size - at);
        const std::size_t n = room < pattern.size() ? room : pattern.size();
        if (const errno_t rc = memcpy_s(dev->pattern_buf + at, room, pattern.data(), n); rc != EOK)
            return rc;
    }
    return 0;
}

// A read's corrected bit-flips into the node's record (-117 counts one);
// false for a failed read.
bool count_bitflips(nandt_peb *node, int r)
{
    // A positive r adds r bit-flips and 0 adds none. -117 adds exactly one, since that result is a
    // code rather than a count.
    if (r > 0 || r == -117)
        nandt_add_bitflips(&node->oob, r == -117 ? 1 : r);
    // Any other negative result, such as -74, counts as a failed read.
    return r >= 0 || r == -117;
}

// Pages from the last down to 0 into the read buffer; 0 or step code 2.
int read_pages_down(nandt_dev *dev, nandt_peb *node)
{
    // Reads one page per call, highest page first, each into its own offset of read_buf, so after
    // success read_buf mirrors the whole PEB.
    for (int32_t p = dev->page_num - 1; p >= 0; --p) {
        const int32_t offs = p * dev->min_io_size;
        const int r = nandt_mtd_read(dev, node->pnum, offs, dev->read_buf + offs, dev->min_io_size, nullptr, 0);
        if (!count_bitflips(node, r))
            return NANDT_STEP_READ_FAIL;
    }
    return NANDT_STEP_OK;
}

// Prints only whole rows of 16 bytes, so a len of 20 prints one row.
void dump_page(const uint8_t *page, int32_t len)
{
    for (int32_t i = 0; i + 16 <= len; i += 16) {
        const uint8_t *b = page + i;
        NANDT_INFO("nandt info: \t%02x %02x %02x %02x %02x %02x %02x %02x  %02x %02x %02x %02x %02x %02x %02x "
                   "%02x\r\n",
                   b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                   b[15]);
    }
}

// fmt must take exactly one int, the PEB number. Then the first page where read_buf and
// pattern_buf differ is dumped.
int fail_compare(nandt_dev *dev, const char *fmt, int32_t pnum)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    NANDT_ERR(fmt, pnum);
#pragma GCC diagnostic pop
    nandt_dump_diff_page(dev);
    return NANDT_STEP_DATA_FAIL;
}

}  // namespace

extern "C" {

int nandt_gen_pattern_diagonal(nandt_dev *dev) { return fill(dev, kDiagonal); }
int nandt_gen_pattern_parallel(nandt_dev *dev) { return fill(dev, kParallel); }
int nandt_gen_pattern_diagonal_parallel(nandt_dev *dev) { return fill(dev, kDiagonalParallel); }

void nandt_dump_diff_page(nandt_dev *dev)
{
    if (dev == nullptr) {
        NANDT_INFO("nandt info: nandt dev error\r\n");
        return;
    }
    if (dev->read_buf == nullptr || dev->pattern_buf == nullptr || dev->min_io_size <= 0)
        return;
    // Pages are compared in ascending order and only the first differing one is dumped, pattern
    // first, then what was read. If every page matches, nothing is logged.
    for (int32_t p = 0; p < dev->page_num; ++p) {
        const std::size_t at = std::size_t(p) * uint32_t(dev->min_io_size);
        if (std::memcmp(dev->read_buf + at, dev->pattern_buf + at, uint32_t(dev->min_io_size)) == 0)
            continue;
        NANDT_INFO("nandt info: Begin to dump pattern buf page %d:\r\n", p);
        dump_page(dev->pattern_buf + at, dev->min_io_size);
        NANDT_INFO("nandt info: \r\nBegin to dump read buf page %d:\r\n", p);
        dump_page(dev->read_buf + at, dev->min_io_size);
        return;
    }
}

// Makes one march pass over node's PEB: erase, read down and expect all 0xFF, write the inverted
// pattern down, read it down and compare, then read the whole PEB in one call and compare again.
// Returns 0 or the code of the first failing step.
int nandt_slc_march_test_peb(nandt_dev *dev, nandt_peb *node)
{
    if (dev == nullptr || node == nullptr || dev->pattern_buf == nullptr || dev->read_buf == nullptr) {
        NANDT_ERR("nandt err: para is NULL\r\n");
        return -1;
    }
    const int32_t pnum = node->pnum;
    const std::size_t size = uint32_t(dev->peb_size);
    // Runs before the erase, so it takes effect even when the erase fails.
    nandt_inc_ec(&node->oob);
    if (nandt_mtd_erase(dev, pnum) != 0)
        return NANDT_STEP_ERASE_FAIL;
    if (read_pages_down(dev, node) != NANDT_STEP_OK)
        return NANDT_STEP_READ_FAIL;
    if (nandt_check_pattern(dev->read_buf, -1, dev->peb_size) != 1)
        return fail_compare(dev, "nandt err: pnum %d: data not all 0xff after e3\r\n", pnum);
    // The inversion is done in place and never undone. After the call pattern_buf holds the
    // complement, so a second call on the same buffer writes the original pattern.
    for (std::size_t i = 0; i < size; ++i)
        dev->pattern_buf[i] = static_cast<uint8_t>(~dev->pattern_buf[i]);
    // nandt_mtd_write skips any page whose data is all 0xFF, leaving that page erased instead of
    // programmed.
    for (int32_t p = dev->page_num - 1; p >= 0; --p) {
        const int32_t offs = p * dev->min_io_size;
        if (nandt_mtd_write(dev, pnum, offs, dev->pattern_buf + offs, dev->min_io_size, nullptr, 0, 0) < 0)
            return NANDT_STEP_WRITE_FAIL;
    }
    if (read_pages_down(dev, node) != NANDT_STEP_OK)
        return NANDT_STEP_READ_FAIL;
    if (std::memcmp(dev->read_buf, dev->pattern_buf, size) != 0)
        return fail_compare(dev, "nandt err: pnum %d: data not equal after w~Patt down, r~Patt down\r\n", pnum);
    // nandt_mtd_read takes the pages of this whole-PEB read in ascending order, the opposite
    // direction from read_pages_down.
    const int r = nandt_mtd_read(dev, pnum, 0, dev->read_buf, dev->peb_size, nullptr, 0);
    if (!count_bitflips(node, r))
        return NANDT_STEP_READ_FAIL;
    if (std::memcmp(dev->read_buf, dev->pattern_buf, size) != 0)
        return fail_compare(dev, "nandt err: pnum %d: data not equal after w~Patt down, r~Patt up\r\n", pnum);
    return NANDT_STEP_OK;
}

}  // extern "C"
