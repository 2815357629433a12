// NAND test engine manage records on flash and the scan: records sealed,
// written into and read from the OOB areas of their record pages, checked
// against their CRCs, and every PEB of the partition sorted into a list.
#include "nandt_internal.h"

#include <varda/log.h>

#include <brakset.h>

#include <array>
#include <cstring>

namespace {

using varda::nandt::blank_record;
using varda::nandt::is_blank;
using varda::nandt::Placement;

// The record transfers log into the library log, not through the hooks.
constexpr dc_log_id kLogId = 3;

// A read result as bit-flips: -117 (corrected) counts one; other negative
// results are failures.
bool add_read_bitflips(int r, int &bitflips)
{
    if (r > 0)
        bitflips += r;
    else if (r == -117)
        bitflips += 1;
    return r >= 0 || r == -117;
}

uint32_t manage_crc(const nandt_oob_info &info)
{
    // The CRC covers the record from byte 8 up to NANDT_OOB_INFO_SIZE, so the first 8 bytes are
    // outside it. Sealing in nandt_fill_oob_info and checking in nandt_check_oob_manage_crc both
    // go through this helper, so they always cover the same range.
    return nandt_crc32(0, reinterpret_cast<const uint8_t *>(&info) + 8, NANDT_OOB_INFO_SIZE - 8);
}

// Page p of the PEB as a record page: its index in the record, or -1.
int32_t record_page_index(const Placement &pl, int32_t p)
{
    // Example: with start_page 2 and pages 3, pages 2, 3 and 4 map to indexes 0, 1 and 2. Pages 1
    // and 5 give -1, and the caller writes those pages without OOB.
    return p >= pl.start_page && p - pl.start_page < pl.pages ? p - pl.start_page : -1;
}

// The OOB bytes of record page i: 0xFF, the page's chunks copied in.
bool build_oob(const Placement &pl, const nandt_oob_info &info, int32_t i, std::array<uint8_t, NANDT_MAX_OOB_SIZE> &oob)
{
    // Starting from all 0xFF means any byte that to_oob does not fill stays at the erased value.
    // On failure the caller stops before writing the page.
    if (const errno_t rc = memset_s(oob.data(), oob.size(), 0xFF, oob.size()); rc != EOK) {
        dc_log_msg(kLogId, "memset_s failed!rc = 0x%x\n", static_cast<unsigned>(rc));
        return false;
    }
    pl.to_oob(info, i, oob.data());
    return true;
}

// Every type other than the four named ones falls through to unknown_list, including
// NANDT_PEB_UNKNOWN and any unexpected value.
nandt_list_head *list_of_type(nandt_dev *dev, int32_t type)
{
    switch (type) {
    case NANDT_PEB_FREE: return &dev->free_list;
    case NANDT_PEB_DATA: return &dev->data_list;
    case NANDT_PEB_BACKUP: return &dev->backup_list;
    case NANDT_PEB_STEP: return &dev->step_list;
    default: return &dev->unknown_list;
    }
}

}  // namespace

extern "C" {

// Returns 1 when all len bytes equal the low byte of value, 0 at the first mismatch, and -1 for a
// null buffer. A len of zero or less also returns 1. Bytes are compared as int8_t, so a value of
// -1 matches bytes of 0xFF, which is how nandt_block_is_empty tests for erased data.
int nandt_check_pattern(const void *buf, int32_t value, int32_t len)
{
    if (buf == nullptr) {
        NANDT_INFO("nandt info: buf error\r\n");
        return -1;
    }
    const auto *p = static_cast<const int8_t *>(buf);
    const auto v = static_cast<int8_t>(value);
    for (int32_t i = 0; i < len; ++i)
        if (p[i] != v)
            return 0;
    return 1;
}

int nandt_inc_ec(nandt_oob_info *info)
{
    if (info == nullptr) {
        NANDT_INFO("nandt info: nandt_oob error\r\n");
        return -1;
    }
    // A zero or negative count restarts at 1, so a record built from blank starts counting from
    // one. Example: ec -1 becomes 1, and ec 4 becomes 5. The new count is also returned.
    info->ec = info->ec < 1 ? 1 : info->ec + 1;
    return info->ec;
}

void nandt_add_bitflips(nandt_oob_info *info, int32_t n)
{
    if (info == nullptr) {
        NANDT_INFO("nandt info: buf error\r\n");
        return;
    }
    // A count of zero or less is replaced rather than added to, so a blank record's value does not
    // offset the total. Example: bitflips -1 with n 2 gives 2, and bitflips 3 with n 2 gives 5.
    info->bitflips = info->bitflips > 0 ? info->bitflips + n : n;
}

int nandt_check_oob_manage_crc(const nandt_oob_info *info)
{
    if (info == nullptr) {
        NANDT_INFO("nandt info: buf error\r\n");
        return -1;
    }
    // The magic is tested before the CRC, so a blank or foreign record fails here with a magic
    // error and no CRC is computed. The function returns 0 only when both checks pass.
    if (info->magic != NANDT_MAGIC) {
        NANDT_ERR("nandt err: Invalid oob manage magic, expected magic: %08x, actual magic: %08x\r\n", NANDT_MAGIC,
                  info->magic);
        return -1;
    }
    const uint32_t crc = manage_crc(*info);
    if (crc != info->manage_crc32) {
        NANDT_ERR("nandt err: The oob manage has a CRC error, expected CRC: %08x, actual CRC: %08x\r\n",
                  info->manage_crc32, crc);
        return -1;
    }
    return 0;
}

int nandt_check_data_crc(uint32_t crc, const void *data, int32_t len)
{
    if (data == nullptr) {
        NANDT_ERR("nandt err: param is NULL\n");
        return -1;
    }
    // Seeded with 0 over len bytes, the same seed nandt_fill_oob_info uses when it stores
    // data_crc32, so a PEB written and read back unchanged matches.
    const uint32_t actual = nandt_crc32(0, data, len);
    if (actual != crc) {
        NANDT_ERR("nandt err: The data has a CRC error, expected CRC: %08x, actual CRC: %08x\r\n", crc, actual);
        return -1;
    }
    return 0;
}

void nandt_fill_oob_info(nandt_dev *dev, nandt_peb *node, int32_t peb_type, int32_t next_pnum, int32_t backup_pnum,
                         int32_t peb_status)
{
    // Sealing needs read_buf because the data CRC is taken from it. The caller must place the
    // PEB's contents there before calling.
    if (dev == nullptr || node == nullptr || dev->read_buf == nullptr) {
        NANDT_INFO("nandt info: nandt dev error\r\n");
        return;
    }
    nandt_oob_info &r = node->oob;
    r.magic = NANDT_MAGIC;
    r.peb_type = peb_type;
    r.cur_pnum = node->pnum;
    r.next_pnum = next_pnum;
    r.backup_pnum = backup_pnum;
    r.peb_status = peb_status;
    nandt_inc_ec(&r);
    // Each seal takes the next sequence number, so a record sealed later always carries a higher
    // sqnum than any record counted into max_sqnum by the scan.
    r.sqnum = ++dev->max_sqnum;
    if (r.bitflips < 0)
        r.bitflips = 0;
    r.data_crc32 = nandt_crc32(0, dev->read_buf, dev->peb_size);
    // The manage CRC is computed last so that it covers every field set above. If it were computed
    // earlier, nandt_check_oob_manage_crc would reject the record.
    r.manage_crc32 = manage_crc(r);
}

int nandt_mtd_get_oob_info(nandt_dev *dev, nandt_oob_info *info, int32_t pnum)
{
    if (dev == nullptr || info == nullptr) {
        dc_log_msg(kLogId, "nandt dev error\r\n");
        return -1;
    }
    // Only the OOB of the record pages is read, and the record is assembled chunk by chunk. Fields
    // that from_oob does not fill keep whatever the caller left in info. The result is the total
    // bitflip count, or the first failing read result.
    const Placement pl = Placement::of(*dev);
    int bitflips = 0;
    for (int32_t i = 0; i < pl.pages; ++i) {
        std::array<uint8_t, NANDT_MAX_OOB_SIZE> oob;
        if (const errno_t rc = memset_s(oob.data(), oob.size(), 0xFF, oob.size()); rc != EOK)
            dc_log_msg(kLogId, "memset_s failed!rc = 0x%x\n", static_cast<unsigned>(rc));
        // Example: pnum 100, peb_size 131072, start_page 1, min_io_size 2048 gives 13107200 + 2048
        // = 13109248. It is computed in 64 bits so that large pnum values cannot wrap.
        const uint64_t start = uint64_t(uint32_t(pnum)) * uint32_t(dev->peb_size) +
                               uint64_t(uint32_t(pl.start_page + i)) * uint32_t(dev->min_io_size);
        // If the memset_s above failed, it is only logged and the read still goes ahead.
        const int r = nandt_mtd_read_oob(dev, start, uint32_t(dev->oob_size), oob.data());
        if (!add_read_bitflips(r, bitflips))
            return r;
        pl.from_oob(oob.data(), i, *info);
    }
    return bitflips;
}

int nandt_mtd_set_oob_info(nandt_dev *dev, const nandt_oob_info *info, int32_t pnum, const void *data)
{
    if (dev == nullptr || info == nullptr) {
        dc_log_msg(kLogId, "nandt dev error\r\n");
        return -1;
    }
    const Placement pl = Placement::of(*dev);
    const auto *src = static_cast<const uint8_t *>(data);
    // Record page i takes data from offset i*min_io_size of data, so data is laid out from the
    // first record page rather than from page 0 of the PEB. With null data only the OOB is
    // written.
    for (int32_t i = 0; i < pl.pages; ++i) {
        std::array<uint8_t, NANDT_MAX_OOB_SIZE> oob;
        if (!build_oob(pl, *info, i, oob))
            return -1;
        const int r = nandt_mtd_write_page(dev, pnum, (pl.start_page + i) * dev->min_io_size,
                                           src == nullptr ? nullptr : src + std::size_t(i) * uint32_t(dev->min_io_size),
                                           dev->min_io_size, oob.data(), dev->oob_size, 0);
        if (r != 0)
            return r;
    }
    return 0;
}

int nandt_mtd_get_block_data_oob_info(nandt_dev *dev, nandt_oob_info *info, int32_t pnum, void *data)
{
    if (dev == nullptr || data == nullptr) {
        dc_log_msg(kLogId, "nandt dev error\r\n");
        return -1;
    }
    // dev->oob_buf must hold page_num*oob_size bytes, because one read fills it with the OOB of
    // every page of the PEB. A null buffer or a failed memset_s returns 34 rather than a negative
    // code.
    const std::size_t ooblen = std::size_t(uint32_t(dev->page_num)) * uint32_t(dev->oob_size);
    if (dev->oob_buf == nullptr || memset_s(dev->oob_buf, ooblen, 0xFF, ooblen) != EOK) {
        dc_log_msg(kLogId, "memset_s failed!rc = 0x%x\n", 34u);
        return 34;
    }
    int bitflips = 0;
    const int r = nandt_mtd_read(dev, pnum, 0, data, dev->peb_size, dev->oob_buf, static_cast<int32_t>(ooblen));
    if (!add_read_bitflips(r, bitflips))
        return r;
    // info may be null when only the data is wanted. Otherwise the record starts blank, and record
    // pages that fall past page_num are skipped, leaving their fields blank.
    if (info != nullptr) {
        const Placement pl = Placement::of(*dev);
        *info = blank_record();
        for (int32_t i = 0; i < pl.pages && pl.start_page + i < dev->page_num; ++i)
            pl.from_oob(dev->oob_buf + std::size_t(pl.start_page + i) * uint32_t(dev->oob_size), i, *info);
    }
    return bitflips;
}

int nandt_mtd_set_block_data_oob_info(nandt_dev *dev, const nandt_oob_info *info, int32_t pnum, const void *data)
{
    if (dev == nullptr) {
        dc_log_msg(kLogId, "nandt dev error\r\n");
        return -1;
    }
    // With no record, the whole PEB is written in one call without any OOB.
    if (info == nullptr)
        return nandt_mtd_write(dev, pnum, 0, data, dev->peb_size, nullptr, 0, 0);
    const Placement pl = Placement::of(*dev);
    const auto *src = static_cast<const uint8_t *>(data);
    // The PEB is written page by page. Only pages inside the record placement get OOB, built the
    // same way as in nandt_mtd_set_oob_info. The loop stops at the first nonzero write result.
    for (int32_t p = 0; p < dev->page_num; ++p) {
        const int32_t offs = p * dev->min_io_size;
        const uint8_t *page = src == nullptr ? nullptr : src + offs;
        const int32_t i = record_page_index(pl, p);
        int r = 0;
        if (i >= 0) {
            std::array<uint8_t, NANDT_MAX_OOB_SIZE> oob;
            if (!build_oob(pl, *info, i, oob))
                return -1;
            r = nandt_mtd_write_page(dev, pnum, offs, page, dev->min_io_size, oob.data(), dev->oob_size, 0);
        } else {
            r = nandt_mtd_write_page(dev, pnum, offs, page, dev->min_io_size, nullptr, 0, 0);
        }
        if (r != 0)
            return r;
    }
    return 0;
}

int nandt_block_is_empty(nandt_dev *dev, const nandt_oob_info *info, const void *data)
{
    if (dev == nullptr || data == nullptr) {
        NANDT_ERR("nandt err: nandt dev and peb buf error\r\n");
        return -22;
    }
    // A record that is not blank means the PEB is in use, whatever its data holds. The function
    // returns 1 for empty, 0 for not empty, and -22 for bad arguments.
    if (info != nullptr && !is_blank(*info))
        return 0;
    const auto *bytes = static_cast<const uint8_t *>(data);
    if (dev->config.empty_define == 1) {
        // An erased PEB, or one that holds only a UBI erase-counter header.
        uint32_t first = 0;
        // Copying into a local avoids reading an unaligned uint32_t from the buffer. A single-page
        // PEB is judged on this first word alone. Otherwise the second page must also be all 0xFF.
        std::memcpy(&first, bytes, sizeof first);
        if (first != 0xFFFFFFFFu && first != 0x23494255u)
            return 0;
        if (dev->page_num < 2)
            return 1;
        return nandt_check_pattern(bytes + dev->min_io_size, -1, dev->min_io_size) == 1 ? 1 : 0;
    }
    // In the other configuration, every byte of the PEB must read 0xFF.
    return nandt_check_pattern(bytes, -1, dev->peb_size) == 1 ? 1 : 0;
}

int nandt_get_peb_type(nandt_dev *dev, nandt_oob_info *info, int32_t pnum, int32_t *peb_type, int32_t *bitflips)
{
    if (dev == nullptr || info == nullptr || peb_type == nullptr || bitflips == nullptr || dev->read_buf == nullptr) {
        NANDT_ERR("nandt err: para is NULL\r\n");
        return -22;
    }
    *bitflips = 0;
    // The whole PEB lands in read_buf, which the empty check and the data CRC check below both
    // read. Only a read failure or bad arguments return nonzero. Every classified outcome returns
    // 0 with *peb_type set.
    const int r = nandt_mtd_get_block_data_oob_info(dev, info, pnum, dev->read_buf);
    if (r < 0)
        return r;
    *bitflips += r;
    if (nandt_block_is_empty(dev, info, dev->read_buf) == 1) {
        *peb_type = NANDT_PEB_FREE;
        return 0;
    }
    // The data is not empty but carries no record, so the PEB is treated as plain data.
    if (is_blank(*info)) {
        *peb_type = NANDT_PEB_DATA;
        return 0;
    }
    if (nandt_check_oob_manage_crc(info) != 0) {
        nandt_show_oob_info(info);
        *peb_type = NANDT_PEB_UNKNOWN;
        *info = blank_record();
        NANDT_ERR("nandt err: pnum %d oob crc error, clear oob info\r\n", pnum);
        return 0;
    }
    // A record that names a different PEB is cleared like a corrupt one, so it cannot be filed
    // under this pnum.
    if (info->cur_pnum != pnum) {
        nandt_show_oob_info(info);
        *peb_type = NANDT_PEB_UNKNOWN;
        const int32_t actual = info->cur_pnum;
        *info = blank_record();
        NANDT_ERR("nandt err: Invalid oob manage pnum, expected: %d, actual: %d, clear oob info\r\n", pnum, actual);
        return 0;
    }
    // On a data CRC mismatch the record is kept rather than cleared, so the unknown_list entry
    // carries the adjusted status.
    if (nandt_check_data_crc(info->data_crc32, dev->read_buf, dev->peb_size) != 0) {
        nandt_show_oob_info(info);
        *peb_type = NANDT_PEB_UNKNOWN;
        if (info->peb_type == NANDT_PEB_STEP) {
            info->peb_status = 12;
            info->sqnum = 0;
            NANDT_ERR("nandt err: step pnum %d data crc error, change peb status to %d\r\n", pnum, info->peb_status);
        } else if (info->peb_type == NANDT_PEB_BACKUP) {
            // Only the low byte is replaced. Example: status 0x0305 becomes 0x0300 |
            // NANDT_BACKUP_IDLE.
            info->peb_status = static_cast<int32_t>((static_cast<uint32_t>(info->peb_status) & ~0xFFu) |
                                                    NANDT_BACKUP_IDLE);
            NANDT_ERR("nandt err: backup pnum %d data crc error, change peb status to 0x%x\r\n", pnum,
                      static_cast<unsigned>(info->peb_status));
        }
        return 0;
    }
    *peb_type = info->peb_type;
    // This keeps max_sqnum at the highest valid sequence number on flash, so nandt_fill_oob_info
    // numbers new records above all of them. A value of -1 is skipped.
    if (info->sqnum != -1 && info->sqnum > dev->max_sqnum)
        dev->max_sqnum = info->sqnum;
    return 0;
}

int nandt_dev_scan_peb(nandt_dev *dev, int32_t pnum)
{
    if (dev == nullptr) {
        NANDT_ERR("nandt err: nandt dev error\r\n");
        return -22;
    }
    nandt_oob_info record = blank_record();
    // Bad PEBs are logged into the result table and filed with no record.
    if (nandt_mtd_block_is_bad(dev, pnum) != 0) {
        // Bad, or the query failed: either way the PEB is not used.
        if (const int rc = nandt_update_bad_result(dev, pnum, 0, NANDT_BAD_SCANNED); rc != 0)
            return rc;
        nandt_inc_list_peb_count(dev, &dev->bad_list);
        return nandt_add_to_list(dev, pnum, nullptr, 0, &dev->bad_list);
    }
    int32_t type = 0;
    int32_t bitflips = 0;
    // A failed classification does not stop the scan. The PEB is filed as unknown with a blank
    // record.
    if (const int rc = nandt_get_peb_type(dev, &record, pnum, &type, &bitflips); rc != 0) {
        nandt_show_oob_info(&record);
        NANDT_ERR("nandt err: Failed to get pnum %d peb type, mark it as unknown(ret=%d)\r\n", pnum, rc);
        type = NANDT_PEB_UNKNOWN;
        record = blank_record();
    }
    // The read's bitflips are added to the record before it is filed, including for records
    // cleared to blank.
    nandt_add_bitflips(&record, bitflips);
    // An unexpected type is only logged. list_of_type still sends it to unknown_list, while the
    // record keeps the type it read.
    if (type != NANDT_PEB_FREE && type != NANDT_PEB_DATA && type != NANDT_PEB_BACKUP && type != NANDT_PEB_STEP &&
        type != NANDT_PEB_UNKNOWN)
        NANDT_ERR("nandt err: pnum %d got peb type 0x%x, mark it as unknown\r\n", pnum, static_cast<unsigned>(type));
    nandt_list_head *list = list_of_type(dev, type);
    // The list count is raised before the entry is added, and nandt_check_total_peb_count later
    // compares these counts.
    nandt_inc_list_peb_count(dev, list);
    return nandt_add_to_list(dev, pnum, &record, 0, list);
}

int nandt_dev_scan_all(nandt_dev *dev, int32_t start_pnum)
{
    if (dev == nullptr) {
        NANDT_ERR("nandt err: nandt dev error\r\n");
        return -22;
    }
    if (start_pnum < 0) {
        NANDT_ERR("nandt err: Invalid start pnum %d to scan all\r\n", start_pnum);
        return -22;
    }
    // PEBs are scanned in order, and the first failing PEB aborts the whole scan. A start_pnum at
    // or beyond peb_count scans nothing and goes straight to the count check.
    for (int32_t pnum = start_pnum; pnum < dev->peb_count; ++pnum) {
        if (const int rc = nandt_dev_scan_peb(dev, pnum); rc != 0) {
            NANDT_ERR("nandt err: Failed to scan peb %d.(ret=%d)\r\n", pnum, rc);
            return rc;
        }
    }
    nandt_show_list_peb(dev, &dev->backup_list);
    nandt_show_list_peb(dev, &dev->step_list);
    nandt_show_list_peb(dev, &dev->bad_list);
    nandt_show_list_peb(dev, &dev->unknown_list);
    // Any mismatch in the list counts turns an otherwise successful scan into -22.
    return nandt_check_total_peb_count(dev) == 0 ? 0 : -22;
}

int nandt_update_bad_result(nandt_dev *dev, int32_t pnum, int32_t cross_peb, int32_t bad_reason)
{
    if (dev == nullptr) {
        NANDT_INFO("nandt info: nandt dev error\r\n");
        return -1;
    }
    nandt_result &r = dev->result;
    // A count outside 0..bad_peb_limit is refused before the table is touched.
    if (r.beb_count < 0 || r.beb_count > dev->bad_peb_limit) {
        NANDT_ERR("nandt err: Bad peb count %d is too many to record.(max=%d)\r\n", r.beb_count, dev->bad_peb_limit);
        return -1;
    }
    // A PEB already in the table is updated in place, so repeated reports never add duplicates.
    // Example: beb_count 2 with pnum equal to beb_id[1] rewrites index 1, and the count stays 2.
    for (int32_t i = 0; i < r.beb_count && i < NANDT_MAX_BEB; ++i) {
        if (r.beb_id[i] == pnum) {
            r.beb_reason[i] = bad_reason;
            if (bad_reason == NANDT_BAD_CROSS)
                r.cross_beb_id[i] = cross_peb;
            return 0;
        }
    }
    if (r.beb_count >= NANDT_MAX_BEB) {
        NANDT_ERR("nandt err: Bad peb count %d is too many to record.(max=%d)\r\n", r.beb_count, dev->bad_peb_limit);
        return -1;
    }
    r.beb_id[r.beb_count] = pnum;
    // The cross PEB is stored only for NANDT_BAD_CROSS. For other reasons the cross_beb_id slot is
    // left as it was.
    if (bad_reason == NANDT_BAD_CROSS)
        r.cross_beb_id[r.beb_count] = cross_peb;
    r.beb_reason[r.beb_count] = bad_reason;
    ++r.beb_count;
    return 0;
}

}  // extern "C"
