// NAND test engine results and step PEBs: bad PEBs and bit-flips in the
// result record, and the two step PEBs that keep the test status and the
// results on flash, so that a cut run finds both again.
#include "nandt_internal.h"

#include <brakset.h>

#include <cstring>

namespace {

using varda::nandt::first_peb;
using varda::nandt::move_peb;
using varda::nandt::next_peb;
using varda::nandt::read_peb;

// The device record image over the start of the read buffer.
bool image_into_read_buf(nandt_dev *dev)
{
    // The image needs a read buffer and a PEB at least as large as the image; false tells callers
    // to treat this as a failed step (the build returns -22, the update records a write failure).
    if (dev->read_buf == nullptr || dev->peb_size < NANDT_DEV_IMAGE_SIZE)
        return false;
    // Only the first NANDT_DEV_IMAGE_SIZE bytes are overwritten, so whatever the rest of the
    // buffer holds (a pattern or an old step PEB's content) is written along with it.
    varda::nandt::dev_image(*dev, std::span<uint8_t, NANDT_DEV_IMAGE_SIZE>(dev->read_buf, NANDT_DEV_IMAGE_SIZE));
    return true;
}

// Erases node and writes the read buffer with a step record of `status`;
// 0 or the step code of the failure.
int write_step_peb(nandt_dev *dev, nandt_peb *node, int32_t status)
{
    // The erase comes first; if it fails, the node's OOB is left untouched.
    if (nandt_mtd_erase(dev, node->pnum) != 0)
        return NANDT_STEP_ERASE_FAIL;
    // The status goes into the step PEB's OOB record, where nandt_build_step_list reads it back as
    // peb_status on the next run.
    nandt_fill_oob_info(dev, node, NANDT_PEB_STEP, -1, -1, status);
    nandt_show_oob_info(&node->oob);
    // The read buffer must already hold the full PEB content; it is written unchanged together
    // with the new OOB record.
    if (nandt_mtd_set_block_data_oob_info(dev, &node->oob, node->pnum, dev->read_buf) != 0)
        return NANDT_STEP_WRITE_FAIL;
    return NANDT_STEP_OK;
}

// Keeps the step PEB with the greatest sqnum (the first of equals); the
// others go back to the free list.
void keep_newest_step(nandt_dev *dev)
{
    // The first PEB is the starting candidate; the loop only runs when the list has more than one
    // entry.
    nandt_peb *kept = first_peb(&dev->step_list);
    for (nandt_peb *p = next_peb(&dev->step_list, kept); p != nullptr;) {
        // The successor is taken before any move, because move_peb relinks p into the free list
        // and walking from it afterwards would leave the step list.
        nandt_peb *after = next_peb(&dev->step_list, p);
        // Strictly greater, so of equal sqnums the earlier one stays. Example: sqnums 5, 7, 7 keep
        // the first 7 and free the 5 and the second 7, leaving exactly one step PEB.
        if (p->oob.sqnum > kept->oob.sqnum) {
            NANDT_INFO("nandt info: Move pnum %d from step list to free list, sqnum %d\r\n", kept->pnum,
                       kept->oob.sqnum);
            move_peb(dev, kept, &dev->step_list, &dev->free_list);
            kept = p;
        } else {
            NANDT_INFO("nandt info: Move pnum %d from step to free, sqnum %d\r\n", p->pnum, p->oob.sqnum);
            move_peb(dev, p, &dev->step_list, &dev->free_list);
        }
        p = after;
    }
}

}  // namespace

namespace varda::nandt {

void move_peb(nandt_dev *dev, nandt_peb *node, nandt_list_head *from, nandt_list_head *to)
{
    // The counts are adjusted for the lists named by the caller, not for the list the node was
    // really on, so `from` must be the node's current list.
    nandt_move_list_ordered(node, to, 0);
    nandt_dec_list_peb_count(dev, from);
    nandt_inc_list_peb_count(dev, to);
}

bool free_image(nandt_dev *dev)
{
    if (dev->read_buf == nullptr)
        return false;
    // The whole PEB image starts as 0xFF; only the pages chosen by Placement are then filled with
    // 0xAD.
    std::memset(dev->read_buf, 0xFF, uint32_t(dev->peb_size));
    const Placement pl = Placement::of(*dev);
    // The loop stops at pl.pages or at the end of the PEB, whichever comes first. Example:
    // start_page 2, pages 3 and page_num 4 fill only pages 2 and 3, each at offset page *
    // min_io_size.
    for (int32_t i = 0; i < pl.pages && pl.start_page + i < dev->page_num; ++i)
        std::memset(dev->read_buf + std::size_t(pl.start_page + i) * uint32_t(dev->min_io_size), 0xAD,
                    uint32_t(dev->min_io_size));
    return true;
}

int32_t make_free(nandt_dev *dev, nandt_peb *node, int32_t stage)
{
    // The buffer is prepared before the erase; its result is not checked.
    free_image(dev);
    if (nandt_mtd_erase(dev, node->pnum) != 0)
        return NANDT_STEP_ERASE_FAIL;
    // The OOB marks the PEB free and carries `stage` in the status slot; the return values are the
    // same step codes as write_step_peb.
    nandt_fill_oob_info(dev, node, NANDT_PEB_FREE, -1, -1, stage);
    if (write_record_pages(dev, node) != 0)
        return NANDT_STEP_WRITE_FAIL;
    return NANDT_STEP_OK;
}

bool read_peb(nandt_dev *dev, nandt_peb *node, nandt_oob_info *info)
{
    // A negative result is a read failure. A positive result is a bit-flip count that is added to
    // the node's own OOB (not to `info`), where it stays until nandt_record_bitflips moves it into
    // the result.
    const int r = nandt_mtd_get_block_data_oob_info(dev, info, node->pnum, dev->read_buf);
    if (r < 0)
        return false;
    if (r > 0)
        nandt_add_bitflips(&node->oob, r);
    return true;
}

int set_copy_target(nandt_dev *dev, int32_t pnum)
{
    // The target is stored shifted by one, so 0 means "no target". Example: pnum 0 is stored as 1
    // and pnum -1 as 0.
    const int32_t word = pnum < 0 ? 0 : pnum + 1;
    // If the value is unchanged, nothing is written to flash.
    if (dev->reserved == word)
        return 0;
    dev->reserved = word;
    // The step PEBs are rewritten only while the test is between BUILD_BACKUP_DONE and
    // CLEAR_BACKUP_DONE; in any other state the new value lives only in memory.
    if (dev->test_status < NANDT_BUILD_BACKUP_DONE || dev->test_status > NANDT_CLEAR_BACKUP_DONE)
        return 0;
    return nandt_update_step(dev, dev->test_status);
}

nandt_peb *ring_next(nandt_dev *dev, nandt_peb *node)
{
    // Walks backup_list as a ring: after the last node, or with no node given, it starts again at
    // the first.
    nandt_peb *n = node == nullptr ? nullptr : next_peb(&dev->backup_list, node);
    return n != nullptr ? n : first_peb(&dev->backup_list);
}

}  // namespace varda::nandt

extern "C" {

int nandt_update_bitfilps_result(nandt_dev *dev, int32_t pnum, int32_t bitflips)
{
    if (dev == nullptr) {
        NANDT_INFO("nandt info: nandt dev error\r\n");
        return -1;
    }
    nandt_result &r = dev->result;
    // Once the table is full, further calls are dropped with 0, including calls for a pnum that is
    // already listed.
    if (r.bitfilp_peb_count >= NANDT_MAX_BITFLIP)
        return 0;
    // A negative count is treated as an empty table.
    if (r.bitfilp_peb_count < 0)
        r.bitfilp_peb_count = 0;
    // A pnum keeps one slot, and repeated reports add up. Example: 3 flips and then 2 flips on
    // pnum 12 leave a sum of 5.
    for (int32_t i = 0; i < r.bitfilp_peb_count; ++i) {
        if (r.bitfilp_id[i] == pnum) {
            r.bitfilp_id_sum[i] += bitflips;
            return 0;
        }
    }
    r.bitfilp_id[r.bitfilp_peb_count] = pnum;
    r.bitfilp_id_sum[r.bitfilp_peb_count] = bitflips;
    ++r.bitfilp_peb_count;
    return 0;
}

int nandt_record_bad_result(nandt_dev *dev, int32_t pnum, int32_t cross_peb, int32_t bad_reason, int32_t persist)
{
    if (dev == nullptr) {
        NANDT_INFO("nandt info: para is NULL\r\n");
        return -1;
    }
    NANDT_INFO("nandt info: Focus: try to mark pnum %d as bad.(cross_peb=%d,bad_reason=%d)\r\n", pnum, cross_peb,
               bad_reason);
    // If the mark cannot be written, the failure is only logged and the PEB is still recorded as
    // bad.
    if (nandt_mtd_block_mark_bad(dev, pnum) != 0)
        NANDT_ERR("nandt err: Unable to mark pnum %d as bad, just record it as bad\r\n", pnum);
    if (const int rc = nandt_update_bad_result(dev, pnum, cross_peb, bad_reason); rc != 0)
        return rc;
    // With persist set, the step PEBs are rewritten with the unchanged status. The step code
    // passes 0 here so that it does not start a nested nandt_update_step.
    return persist != 0 ? nandt_set_test_status(dev, dev->test_status) : 0;
}

int nandt_record_bitflips(nandt_dev *dev, int32_t persist)
{
    if (dev == nullptr) {
        NANDT_INFO("nandt info: para is NULL\r\n");
        return -1;
    }
    // PEBs on the bad list are not collected.
    for (nandt_list_head *list : {&dev->free_list, &dev->data_list, &dev->backup_list, &dev->step_list}) {
        for (nandt_list_head *l = list->next; l != list; l = l->next) {
            nandt_peb *node = varda::nandt::peb_of(l);
            if (node->oob.bitflips == 0)
                continue;
            if (const int rc = nandt_update_bitfilps_result(dev, node->pnum, node->oob.bitflips); rc != 0)
                return rc;
            // Clearing the count after it is stored means each flip is reported once; if a store
            // fails, the nodes after it keep their counts.
            node->oob.bitflips = 0;
        }
    }
    return persist != 0 ? nandt_set_test_status(dev, dev->test_status) : 0;
}

int nandt_build_step_list(nandt_dev *dev)
{
    if (dev == nullptr) {
        NANDT_INFO("nandt info: para is NULL\r\n");
        return -1;
    }
    // Past CLEAR_BACKUP_DONE the step PEBs are no longer kept, so they are left as they are.
    if (dev->test_status > NANDT_CLEAR_BACKUP_DONE) {
        NANDT_INFO("nandt info: No need to do: build step peb.(test_status=%d)\r\n", dev->test_status);
        return 0;
    }
    // With fewer than two step PEBs the status from flash is not trusted; the loop below builds
    // the missing ones.
    if (dev->step_peb_count < 2) {
        NANDT_INFO("nandt info: Get non-perfect step peb count %d, need to build\r\n", dev->step_peb_count);
        dev->test_status = NANDT_INIT;
    } else {
        nandt_oob_info first{};
        nandt_oob_info second{};
        nandt_peb *a = first_peb(&dev->step_list);
        nandt_peb *b = next_peb(&dev->step_list, a);
        if (const errno_t rc = memcpy_s(&first, sizeof first, &a->oob, sizeof a->oob); rc != EOK) {
            NANDT_ERR("nandt err: memcpy_s failed!ret = 0x%x\r\n", static_cast<unsigned>(rc));
            NANDT_ERR("nandt err: Failed to get step peb.(ErrorCode=%d)\r\n", rc);
            return rc;
        }
        second = b->oob;
        nandt_show_oob_info(&first);
        nandt_show_oob_info(&second);
        // A valid pair is exactly two step PEBs with the same status; anything else is cut down to
        // the newest one and rebuilt from it.
        const bool differ = first.peb_status != second.peb_status;
        if (differ || dev->step_peb_count > 2) {
            if (differ)
                NANDT_ERR("nandt err: Corrupt step list, status[%d] %d is not equal to status[0] %d, need to "
                          "rebuild\r\n",
                          1, second.peb_status, first.peb_status);
            else
                NANDT_ERR("nandt err: Corrupt step list(count=%d), need to rebuild\r\n", dev->step_peb_count);
            NANDT_ERR("nandt err: Invalid step peb(count=%d), just reserve the max sqnum.\r\n",
                      dev->step_peb_count);
            keep_newest_step(dev);
            dev->test_status = NANDT_INIT;
        } else if (first.peb_status < NANDT_CLEAR_STEP_DONE) {
            dev->test_status = first.peb_status;
            NANDT_INFO("nandt info: Get perfect step peb.(count=%d,status=%d)\r\n", dev->step_peb_count,
                       first.peb_status);
        } else {
            dev->test_status = NANDT_INIT;
            NANDT_ERR("nandt err: Get invalid step peb status, init it.(count=%d,status=%d)\r\n",
                      dev->step_peb_count, first.peb_status);
        }
    }
    // This is the only path that returns with test_status taken directly from two agreeing step
    // PEBs.
    if (dev->step_peb_count == 2) {
        NANDT_INFO("nandt info: No need to build step peb.(step_peb_count=%d,test_status=%d)\r\n",
                   dev->step_peb_count, dev->test_status);
        return 0;
    }
    // `empty` means new step PEBs get the fresh pattern; `remembered` means they copy a surviving
    // PEB and its status.
    bool empty = false;
    bool remembered = false;
    int32_t status = NANDT_BUILD_STEP_DONE;
    while (dev->step_peb_count < 2) {
        // Once set, this stays set, so starting from zero PEBs gives both new PEBs the pattern and
        // image.
        if (dev->step_peb_count == 0)
            empty = true;
        NANDT_INFO("nandt info: Build step list.(step_peb_count=%d,test_status=%d,step_empty=%d)\r\n",
                   dev->step_peb_count, dev->test_status, empty ? 1 : 0);
        nandt_peb *failed = nullptr;
        int32_t code = NANDT_STEP_OK;
        if (empty) {
            if (nandt_gen_pattern_diagonal(dev) != 0 ||
                memcpy_s(dev->read_buf, uint32_t(dev->peb_size), dev->pattern_buf, uint32_t(dev->peb_size)) != EOK ||
                !image_into_read_buf(dev))
                return -22;
        } else {
            // A survivor's content is read into the read buffer and its status is reused, so the
            // new PEB becomes a copy of it.
            nandt_peb *old = first_peb(&dev->step_list);
            status = old->oob.peb_status;
            remembered = true;
            // If the survivor cannot be read, it is retired below and the loop continues; if the
            // count reaches 0, later copies use the pattern but keep the remembered status.
            if (!read_peb(dev, old)) {
                failed = old;
                code = NANDT_STEP_READ_FAIL;
            }
        }
        if (failed == nullptr) {
            nandt_peb *fresh = first_peb(&dev->free_list);
            // Running out of free PEBs leaves the step list partly built and returns -1.
            if (fresh == nullptr) {
                NANDT_ERR("nandt err: Free peb is not enough, can not build step peb.(free=%d,step=%d,need=%d)\r\n",
                          dev->free_peb_count, dev->step_peb_count, 2);
                return -1;
            }
            // The PEB joins the step list before it is written, so a write failure can retire it
            // from there like any other step PEB.
            move_peb(dev, fresh, &dev->free_list, &dev->step_list);
            NANDT_INFO("nandt info: Move pnum %d from free list to step list.(step count=%d)\r\n", fresh->pnum,
                       dev->step_peb_count);
            code = write_step_peb(dev, fresh, remembered ? status : NANDT_BUILD_STEP_DONE);
            if (code != NANDT_STEP_OK)
                failed = fresh;
        }
        if (failed != nullptr) {
            move_peb(dev, failed, &dev->step_list, &dev->bad_list);
            NANDT_INFO("nandt info: Move pnum %d from step list to bad list.(bad count=%d)\r\n", failed->pnum,
                       dev->bad_peb_count);
            // persist 0 keeps this from calling nandt_update_step while the list is incomplete.
            if (const int rc = nandt_record_bad_result(dev, failed->pnum, 0, code, 0); rc != 0)
                return rc;
        }
    }
    // A copied status beyond CLEAR_BACKUP_DONE cannot be kept in step PEBs, so the test restarts
    // from INIT.
    if (remembered && status > NANDT_CLEAR_BACKUP_DONE) {
        dev->test_status = NANDT_INIT;
        NANDT_ERR("nandt err: Get invalid step peb status after building, init it.(count=%d,status=%d)\r\n",
                  dev->step_peb_count, status);
    } else {
        dev->test_status = remembered ? status : NANDT_BUILD_STEP_DONE;
    }
    nandt_show_list_peb(dev, &dev->step_list);
    return 0;
}

int nandt_update_step(nandt_dev *dev, int32_t status)
{
    if (dev == nullptr) {
        NANDT_INFO("nandt info: para is NULL\r\n");
        return -1;
    }
    // Statuses past CLEAR_BACKUP_DONE are set only in memory; the step PEBs keep their last
    // status.
    if (status > NANDT_CLEAR_BACKUP_DONE) {
        NANDT_INFO("nandt info: No need to update step, only change status(%d -> %d)\r\n", dev->test_status, status);
        dev->test_status = status;
        return 0;
    }
    // Each failed PEB is retired, the list is rebuilt and every step PEB is rewritten again from
    // the first. The loop ends when a full pass succeeds or when the bad-PEB accounting or the
    // rebuild fails (for example, no free PEB is left).
    for (;;) {
        nandt_peb *failed = nullptr;
        int32_t code = NANDT_STEP_OK;
        // Each PEB is read into the read buffer, erased, given a fresh device image over its start
        // and written back with the new status, so the data after the image is kept.
        for (nandt_peb *node = first_peb(&dev->step_list); node != nullptr; node = next_peb(&dev->step_list, node)) {
            const int32_t old = dev->test_status;
            if (!read_peb(dev, node))
                code = NANDT_STEP_READ_FAIL;
            else if (nandt_mtd_erase(dev, node->pnum) != 0)
                code = NANDT_STEP_ERASE_FAIL;
            else if (!image_into_read_buf(dev))
                code = NANDT_STEP_WRITE_FAIL;
            if (code == NANDT_STEP_OK) {
                nandt_fill_oob_info(dev, node, NANDT_PEB_STEP, -1, -1, status);
                nandt_show_oob_info(&node->oob);
                if (nandt_mtd_set_block_data_oob_info(dev, &node->oob, node->pnum, dev->read_buf) != 0)
                    code = NANDT_STEP_WRITE_FAIL;
            }
            if (code != NANDT_STEP_OK) {
                failed = node;
                break;
            }
            NANDT_INFO("nandt info: Update step pnum %d status(%d -> %d)\r\n", node->pnum, old, status);
            // test_status follows the first PEB that holds the new status, so a rebuild that
            // copies this PEB also copies the new status.
            dev->test_status = status;
        }
        if (failed == nullptr)
            return 0;
        move_peb(dev, failed, &dev->step_list, &dev->bad_list);
        NANDT_ERR("nandt err: Move pnum %d from step list to bad list.(bad count=%d)\r\n", failed->pnum,
                  dev->bad_peb_count);
        NANDT_INFO("nandt info: Focus: try to mark pnum %d as bad\r\n", failed->pnum);
        // The PEB is marked and recorded here directly rather than through
        // nandt_record_bad_result, whose persist path would call back into this function.
        if (nandt_mtd_block_mark_bad(dev, failed->pnum) != 0)
            NANDT_ERR("nandt err: Unable to mark pnum %d as bad, just record it as bad\r\n", failed->pnum);
        if (const int rc = nandt_update_bad_result(dev, failed->pnum, 0, code); rc != 0)
            return rc;
        if (const int rc = nandt_build_step_list(dev); rc != 0) {
            NANDT_ERR("nandt err: Failed to build step peb.(ErrorCode=%d)\r\n", rc);
            return rc;
        }
    }
}

int nandt_set_test_status(nandt_dev *dev, int32_t status)
{
    if (dev == nullptr) {
        NANDT_INFO("nandt info: para is NULL\r\n");
        return -1;
    }
    // Statuses above TEST_DONE are refused with -22 before anything is written.
    if (status > NANDT_TEST_DONE) {
        NANDT_ERR("nandt err: Invalid test status to set.(test_status=%d)\r\n", status);
        return -22;
    }
    return nandt_update_step(dev, status);
}

}  // extern "C"
