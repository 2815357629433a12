// What the NAND test engine's files share: message routing, the placement
// of the manage record in the OOB area, and the step-PEB image.
#pragma once

#include <varda/nandt.h>

#include <cstddef>
#include <cstdint>
#include <span>

// An information or error line goes to its hook when one is set, else to
// nandt_printf with the same format and arguments; a debug line only to its
// hook.  Each is an int expression: the result of the print.
#define NANDT_INFO(...) \
    (get_nandt_log_prt() != nullptr ? get_nandt_log_prt()(__VA_ARGS__) : nandt_printf(__VA_ARGS__))
#define NANDT_ERR(...) \
    (get_nandt_log_err() != nullptr ? get_nandt_log_err()(__VA_ARGS__) : nandt_printf(__VA_ARGS__))
#define NANDT_DBG(...) (get_nandt_log_dbg() != nullptr ? get_nandt_log_dbg()(__VA_ARGS__) : 0)

namespace varda::nandt {

static_assert(sizeof(nandt_oob_info) == NANDT_OOB_INFO_SIZE);
static_assert(offsetof(nandt_oob_info, manage_crc32) == 4 && offsetof(nandt_oob_info, magic) == 8 &&
              offsetof(nandt_oob_info, data_crc32) == 28 && offsetof(nandt_oob_info, sqnum) == 40);
static_assert(sizeof(nandt_config) == 44 && offsetof(nandt_config, max_beb_per1024) == 36);
static_assert(sizeof(nandt_result) == 57372 && offsetof(nandt_result, cross_beb_id) == 8200 &&
              offsetof(nandt_result, beb_reason) == 16392 && offsetof(nandt_result, bitfilp_peb_count) == 24584 &&
              offsetof(nandt_result, bitfilp_id) == 24592 && offsetof(nandt_result, bitfilp_id_sum) == 40976);
static_assert(sizeof(nandt_debug) == 1);
#if UINTPTR_MAX == 0xFFFFFFFFu
// On the board the record is its own image.
static_assert(sizeof(nandt_dev) == NANDT_DEV_IMAGE_SIZE);
static_assert(offsetof(nandt_dev, free_peb_count) == 48 && offsetof(nandt_dev, fd) == 72 &&
              offsetof(nandt_dev, name) == 84 && offsetof(nandt_dev, type_str) == 148 &&
              offsetof(nandt_dev, peb_count) == 164 && offsetof(nandt_dev, mtd_size) == 184 &&
              offsetof(nandt_dev, bad_peb_limit) == 192 && offsetof(nandt_dev, test_status) == 200 &&
              offsetof(nandt_dev, config) == 208 && offsetof(nandt_dev, read_buf) == 252 &&
              offsetof(nandt_dev, result) == NANDT_DEV_IMAGE_RESULT && offsetof(nandt_dev, debug) == 57636);
#endif

// Writes the device record as the step PEBs keep it: links and buffer
// addresses as 32-bit words (meaningless when read back).
void dev_image(const nandt_dev &dev, std::span<uint8_t, NANDT_DEV_IMAGE_SIZE> out);

// Where the manage record lies in the OOB areas of a PEB.
struct Placement {
    int32_t start_page = 0;  // first record page
    int32_t step_size = 0;   // record bytes per chunk
    int32_t stride = 0;      // OOB bytes from one chunk to the next
    int32_t offset = 0;      // of chunk 0 in the OOB area
    int32_t steps = 0;       // chunks per page
    int32_t per_page = 0;    // record bytes per page
    int32_t pages = 0;       // record pages; 0 or less when unusable

    static Placement of(const nandt_dev &dev);
    // Copies page i's chunks between the record and that page's OOB bytes.
    void to_oob(const nandt_oob_info &info, int32_t page, uint8_t *oob) const;
    void from_oob(const uint8_t *oob, int32_t page, nandt_oob_info &info) const;
};

// The record of a PEB that has none.
nandt_oob_info blank_record();
bool is_blank(const nandt_oob_info &info);

// ---- shared by the result, ring, pass and run code ----

inline nandt_peb *peb_of(nandt_list_head *link) { return reinterpret_cast<nandt_peb *>(link); }
// The first PEB of a list, or null when it is empty.
inline nandt_peb *first_peb(nandt_list_head *list) { return list->next == list ? nullptr : peb_of(list->next); }
// The PEB after node in its list, or null at the end.
inline nandt_peb *next_peb(nandt_list_head *list, nandt_peb *node)
{
    return node->list.next == list ? nullptr : peb_of(node->list.next);
}
// Moves node from one list of dev to another, in pnum order, counts with it.
void move_peb(nandt_dev *dev, nandt_peb *node, nandt_list_head *from, nandt_list_head *to);
// A backup PEB that failed (`code`) moves to the bad list and its result is
// recorded; 0 or the record's failure.
int retire_backup(nandt_dev *dev, nandt_peb *backup, int32_t code);
// The read buffer as the image of a PEB without data: 0xFF, record pages
// 0xAD.  False when the buffer cannot be set.
bool free_image(nandt_dev *dev);
// Reads the PEB's whole data (and record) into the read buffer, bit-flips
// into node's record; false when the read failed.
bool read_peb(nandt_dev *dev, nandt_peb *node, nandt_oob_info *info = nullptr);
// The ring member after node, wrapping to the first; null for an empty list.
nandt_peb *ring_next(nandt_dev *dev, nandt_peb *node);
// Writes node's record pages from the read buffer (a free image).
inline int write_record_pages(nandt_dev *dev, const nandt_peb *node)
{
    return nandt_mtd_set_oob_info(dev, &node->oob, node->pnum,
                                  dev->read_buf + std::size_t(uint32_t(dev->config.oob_avail_start_page)) *
                                                      uint32_t(dev->min_io_size));
}
// Erases node and writes it a free record of the given stage: the step
// code of the outcome (NANDT_STEP_OK, or the erase or write failure).
int32_t make_free(nandt_dev *dev, nandt_peb *node, int32_t stage);
// Whether node is linked in list.
inline bool in_list(nandt_list_head *list, const nandt_peb *node)
{
    for (nandt_list_head *l = list->next; l != list; l = l->next)
        if (l == &node->list)
            return true;
    return false;
}
// Gives up node's content: from `list` to the free list, erased, with a
// free record of `stage`; a PEB that fails goes bad.  0 or the failure of
// recording it.
int drop_peb_content(nandt_dev *dev, nandt_peb *node, nandt_list_head *list, int32_t stage);

// ---- what a cut left of the engine's own writes (nandt_leftover.cpp) ----

// Where the step image keeps words a resumed run reads back: the PEB that
// the engine writes a copy into that no record names (the device record's
// `reserved` word, below), and the check mode of the run that wrote it.
constexpr std::size_t kImageCopyTarget = 196;
constexpr std::size_t kImageCheckBlock = 216;
inline int32_t image_word(const uint8_t *image, std::size_t at)
{
    return static_cast<int32_t>(uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
                                uint32_t(image[at + 3]) << 24);
}
// The device record's `reserved` word names, as pnum + 1 (0: none), the
// PEB that the engine may be writing a copy of data into with no record
// to name it while it is cut short: a rescue target while a rescue runs,
// else the only member of a ring of one.  The step PEBs keep it, so that
// a resumed run knows that PEB without guessing from its content.
// set_copy_target sets it, rewriting the step PEBs when it changes under a
// stored status: 0 or the failure of the rewrite.
int set_copy_target(nandt_dev *dev, int32_t pnum);

// Data PEBs without a record that are only the start of one of the
// engine's writes, as a cut left them, move to the unknown list: by the
// engine's own content (step image, ring pattern, free record pages) or,
// for a copy of data, only where its stored state names that PEB as the
// one it was writing.  Run after the scan; 0 or -12.
int unknown_half_written(nandt_dev *dev);

}  // namespace varda::nandt
