// NAND test engine backup ring: PEBs that hold the content of the PEB under
// test, linked by their records into a ring that a cut can break and the
// next run finds again; the put-back of a PEB from its backup and the rescue
// of backed-up data into a fresh PEB.
#include "nandt_internal.h"

#include <brakset.h>

namespace {

using varda::nandt::first_peb;
using varda::nandt::free_image;
using varda::nandt::move_peb;
using varda::nandt::next_peb;
using varda::nandt::read_peb;
using varda::nandt::retire_backup;

int32_t restore_code(const nandt_peb *node, int32_t step)
{
    return ((node->oob.peb_type * 256) & 0xFFFF) + step;
}

// Finds pnum in the unknown list, then the free list, and links it right
// after `at` in the backup list; true when found.  Never from the data
// list: a member that a cut left without a record is unknown by then
// (nandt_leftover.cpp), and any other data PEB is the user's.
bool take_into_ring(nandt_dev *dev, nandt_peb *at, int32_t pnum)
{
    nandt_list_head *from = &dev->unknown_list;
    nandt_peb *found = nandt_search_peb_list(dev, from, pnum);
    if (found == nullptr) {
        NANDT_INFO("nandt info: Not found pnum %d in unknown list, try free list\r\n", pnum);
        from = &dev->free_list;
        found = nandt_search_peb_list(dev, from, pnum);
    }
    if (found == nullptr) {
        NANDT_INFO("nandt info: Not found pnum %d in free list, just skip it\r\n", pnum);
        return false;
    }
    // Unlink, then link after `at`, outside pnum order: the chain decides.
    found->list.prev->next = found->list.next;
    found->list.next->prev = found->list.prev;
    found->list.prev = &at->list;
    found->list.next = at->list.next;
    at->list.next->prev = &found->list;
    at->list.next = &found->list;
    nandt_dec_list_peb_count(dev, from);
    nandt_inc_list_peb_count(dev, &dev->backup_list);
    // Its content is damaged or half written: the check below rewrites it.
    found->oob.next_pnum = -1;
    if (from == &dev->unknown_list)
        NANDT_INFO("nandt info: Move pnum %d from unknown list to backup list\r\n", pnum);
    else
        NANDT_INFO("nandt info: Move pnum %d from free list to backup list\r\n", pnum);
    return true;
}

// The successor a ring member must name: the next of the list, or the first.
int32_t expected_next(nandt_dev *dev, nandt_peb *node)
{
    nandt_peb *n = next_peb(&dev->backup_list, node);
    return (n != nullptr ? n : first_peb(&dev->backup_list))->pnum;
}

void repair_chain(nandt_dev *dev)
{
    NANDT_INFO("nandt info: Get fisrt backup pnum %d\r\n", first_peb(&dev->backup_list)->pnum);
    for (nandt_peb *node = first_peb(&dev->backup_list); node != nullptr; node = next_peb(&dev->backup_list, node)) {
        const int32_t expect = expected_next(dev, node);
        const int32_t actual = node->oob.next_pnum;
        if (actual == -1 || actual == expect)
            continue;
        NANDT_ERR("nandt err: Next pnum not correct, try to search it.(actual=%d,expect=%d)\r\n", expect, actual);
        take_into_ring(dev, node, actual);
    }
}

// Moves PEBs out of an oversized ring, the oldest record first.
void trim_ring(nandt_dev *dev, int32_t want)
{
    NANDT_INFO("nandt info: Invalid backup peb(count=%d), just delete the min sqnum one.\r\n",
               dev->backup_peb_count);
    while (dev->backup_peb_count > want) {
        nandt_peb *oldest = first_peb(&dev->backup_list);
        for (nandt_peb *p = oldest; p != nullptr; p = next_peb(&dev->backup_list, p))
            if (p->oob.sqnum < oldest->oob.sqnum)
                oldest = p;
        NANDT_INFO("nandt info: Move pnum %d from backup list to free list, sqnum %d\r\n", oldest->pnum,
                   oldest->oob.sqnum);
        move_peb(dev, oldest, &dev->backup_list, &dev->free_list);
    }
}

// Erases node and writes it as an idle ring member naming `next`; 0 or the
// step code of the failure.
int rewrite_member(nandt_dev *dev, nandt_peb *node, int32_t next)
{
    if (nandt_mtd_erase(dev, node->pnum) != 0)
        return NANDT_STEP_ERASE_FAIL;
    nandt_gen_pattern_parallel(dev);
    if (const errno_t rc = memcpy_s(dev->read_buf, uint32_t(dev->peb_size), dev->pattern_buf, uint32_t(dev->peb_size));
        rc != EOK)
        NANDT_INFO("nandt info: memcpy_s failed, ret=%d\r\n", rc);
    nandt_fill_oob_info(dev, node, NANDT_PEB_BACKUP, next, node->oob.backup_pnum,
                        ((dev->test_status + 1) << 8) | NANDT_BACKUP_IDLE);
    if (nandt_mtd_set_block_data_oob_info(dev, &node->oob, node->pnum, dev->read_buf) != 0)
        return NANDT_STEP_WRITE_FAIL;
    return NANDT_STEP_OK;
}

}  // namespace

int varda::nandt::retire_backup(nandt_dev *dev, nandt_peb *backup, int32_t code)
{
    move_peb(dev, backup, &dev->backup_list, &dev->bad_list);
    NANDT_INFO("nandt info: Move pnum %d from backup list to bad list.(bad count=%d)\r\n", backup->pnum,
               dev->bad_peb_count);
    return nandt_record_bad_result(dev, backup->pnum, 0, code, 1);
}

extern "C" {

int nandt_build_backup_list(nandt_dev *dev)
{
    if (dev == nullptr) {
        NANDT_INFO("nandt info: para is NULL\r\n");
        return -1;
    }
    if (dev->test_status > NANDT_CLEAR_FREE_DONE) {
        NANDT_INFO("nandt info: No need to do: build backup peb.(test_status=%d)\r\n", dev->test_status);
        return 0;
    }
    const int32_t want = dev->config.backup_pnums;
    bool empty = false;
    if (dev->backup_peb_count < want) {
        NANDT_INFO("nandt info: Get backup count %d less than config %d, need to build backup list.\r\n",
                   dev->backup_peb_count, want);
        if (dev->backup_peb_count == 0) {
            NANDT_INFO("nandt info: Get empty backup list, just build it.\r\n");
            empty = true;
        } else {
            repair_chain(dev);
        }
    }
    if (dev->backup_peb_count > want)
        trim_ring(dev, want);
    for (;;) {
        NANDT_INFO("nandt info: Build backup list.(backup_peb_count=%d,config=%d,test_status=%d,backup_empty=%d)\r\n",
                   dev->backup_peb_count, want, dev->test_status, empty ? 1 : 0);
        if (dev->free_peb_count + dev->backup_peb_count <= want) {
            NANDT_ERR("nandt err: Free peb is not enough, can not build backup peb.(free=%d,backup=%d,need=%d)\r\n",
                      dev->free_peb_count, dev->backup_peb_count, want);
            return -1;
        }
        if (dev->backup_peb_count == want) {
            NANDT_INFO("nandt info: No need to build backup peb, but have a check.(backup_peb_count=%d)\r\n",
                       dev->backup_peb_count);
        } else {
            while (dev->backup_peb_count < want)
                move_peb(dev, first_peb(&dev->free_list), &dev->free_list, &dev->backup_list);
        }
        if (first_peb(&dev->backup_list) != nullptr)
            NANDT_INFO("nandt info: Get fisrt backup pnum %d\r\n", first_peb(&dev->backup_list)->pnum);
        nandt_peb *failed = nullptr;
        int32_t code = NANDT_STEP_OK;
        for (nandt_peb *node = first_peb(&dev->backup_list); node != nullptr;
             node = next_peb(&dev->backup_list, node)) {
            const int32_t expect = expected_next(dev, node);
            const bool last = next_peb(&dev->backup_list, node) == nullptr;
            if (last)
                NANDT_INFO("nandt info: Get last backup pnum %d, next pnum use %d\r\n", node->pnum, expect);
            if (node->oob.next_pnum == expect)
                continue;
            if (node->oob.next_pnum != -1) {
                NANDT_INFO("nandt info: pnum %d: next pnum not correct, fix it.(actual=%d,expect=%d)\r\n", node->pnum,
                           node->oob.next_pnum, expect);
                NANDT_INFO("nandt info: process backup pnum %d [next: %8d]\r\n", node->pnum, node->oob.next_pnum);
            }
            code = rewrite_member(dev, node, expect);
            if (code != NANDT_STEP_OK) {
                failed = node;
                break;
            }
            if (last)
                NANDT_INFO("nandt info: Build backup list done\r\n");
        }
        if (failed == nullptr)
            break;
        NANDT_INFO("nandt info: Pnum %d became bad, mark bad and try to build again\r\n", failed->pnum);
        if (const int rc = retire_backup(dev, failed, code); rc != 0)
            return rc;
        if (nandt_peb *fresh = first_peb(&dev->free_list); fresh != nullptr) {
            move_peb(dev, fresh, &dev->free_list, &dev->backup_list);
            NANDT_INFO("nandt info: Move pnum %d from free list to backup list.(backup count=%d)\r\n", fresh->pnum,
                       dev->backup_peb_count);
        }
    }
    // A ring of one loses its only record while it takes a copy: the step
    // PEBs name it instead.
    const int32_t only = dev->backup_peb_count == 1 ? first_peb(&dev->backup_list)->pnum : -1;
    if (empty) {
        dev->reserved = only + 1;
        return nandt_update_step(dev, NANDT_BUILD_BACKUP_DONE);
    }
    if (dev->test_status < NANDT_BUILD_BACKUP_DONE) {
        NANDT_ERR("nandt err: Get invalid test status %d after build backup done, change to it\r\n",
                  dev->test_status);
        dev->test_status = NANDT_BUILD_BACKUP_DONE;
        dev->reserved = only + 1;
        return 0;
    }
    return varda::nandt::set_copy_target(dev, only);
}

int nandt_restore_from_backup(nandt_dev *dev, nandt_peb *backup, nandt_peb *target, int32_t restore_flag,
                              int32_t stage)
{
    if (dev == nullptr || backup == nullptr || target == nullptr) {
        NANDT_INFO("nandt info: para is NULL\r\n");
        return -1;
    }
    switch (restore_flag) {
    case NANDT_RESTORE_ERASE:
        if (nandt_mtd_erase(dev, target->pnum) != 0)
            return restore_code(target, NANDT_STEP_ERASE_FAIL);
        // Only the record in memory: the PEB reads as empty.  Its
        // bit-flips stay counted.
        target->oob.peb_type = NANDT_PEB_FREE;
        target->oob.next_pnum = -1;
        target->oob.backup_pnum = -1;
        target->oob.peb_status = stage;
        break;
    case NANDT_RESTORE_FREE:
        free_image(dev);
        if (nandt_mtd_erase(dev, target->pnum) != 0)
            return restore_code(target, NANDT_STEP_ERASE_FAIL);
        nandt_fill_oob_info(dev, target, NANDT_PEB_FREE, -1, -1, stage);
        if (varda::nandt::write_record_pages(dev, target) != 0)
            return restore_code(target, NANDT_STEP_WRITE_FAIL);
        break;
    default:
        if (!read_peb(dev, backup))
            return restore_code(backup, NANDT_STEP_READ_FAIL);
        if (nandt_mtd_erase(dev, target->pnum) != 0)
            return restore_code(target, NANDT_STEP_ERASE_FAIL);
        nandt_fill_oob_info(dev, target, NANDT_PEB_DATA, -1, -1, stage);
        if (nandt_mtd_set_block_data_oob_info(dev, restore_flag == NANDT_RESTORE_DATA_OOB ? &target->oob : nullptr,
                                              target->pnum, dev->read_buf) != 0)
            return restore_code(target, NANDT_STEP_WRITE_FAIL);
        break;
    }
    free_image(dev);
    if (nandt_mtd_erase(dev, backup->pnum) != 0)
        return restore_code(backup, NANDT_STEP_ERASE_FAIL);
    nandt_fill_oob_info(dev, backup, NANDT_PEB_BACKUP, backup->oob.next_pnum, target->pnum,
                        (stage << 8) | NANDT_BACKUP_IDLE);
    if (varda::nandt::write_record_pages(dev, backup) != 0)
        return restore_code(backup, NANDT_STEP_WRITE_FAIL);
    return 0;
}

int nandt_rescue_data_peb(nandt_dev *dev, nandt_peb *backup, int32_t restore_flag, int32_t stage)
{
    if (dev == nullptr || backup == nullptr) {
        NANDT_INFO("nandt info: para is NULL\r\n");
        return -1;
    }
    const int32_t origin = backup->oob.backup_pnum;
    if (dev->config.bad_handle != 0 || (restore_flag != NANDT_RESTORE_DATA && restore_flag != NANDT_RESTORE_DATA_OOB)) {
        NANDT_INFO("nandt info: No need to rescue data pnum %d.(restore_flag=%d,next_status=%d)\r\n", origin,
                   restore_flag, stage);
        return 0;
    }
    NANDT_INFO("nandt info: Try to rescue data pnum %d.(restore_flag=%d,next_status=%d)\r\n", origin, restore_flag,
               stage);
    // The backup cannot be read: its data is lost.
    const auto unreadable = [&]() -> int {
        NANDT_INFO("nandt info: Failed to read backup pnum %d, can not recover data\r\n", backup->pnum);
        if (const int rc = retire_backup(dev, backup, NANDT_STEP_READ_FAIL); rc != 0)
            return rc;
        if (const int rc = nandt_build_backup_list(dev); rc != 0) {
            NANDT_ERR("nandt err: Failed to build backup peb.(ErrorCode=%d)\r\n", rc);
            return rc;
        }
        return -1;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Read again before every attempt: recording a failed PEB rewrites
        // the step PEBs through the same buffer.
        if (!read_peb(dev, backup))
            return unreadable();
        nandt_peb *fresh = first_peb(&dev->free_list);
        if (fresh == nullptr) {
            NANDT_ERR("nandt err: Free peb is not enough, can not rescue data peb.(free=%d,data=%d)\r\n",
                      dev->free_peb_count, dev->data_peb_count);
            return -1;
        }
        move_peb(dev, fresh, &dev->free_list, &dev->data_list);
        NANDT_INFO("nandt info: Move pnum %d from free list to data list.(step count=%d)\r\n", fresh->pnum,
                   dev->data_peb_count);
        // The copy has no record until its record pages (none at all
        // without one): the step PEBs name it first, so that a cut copy is
        // known for the engine's by its place, not taken for user data or
        // a user PEB taken for it.  That rewrite uses the read buffer.
        const int32_t ring_word = dev->reserved;
        if (const int rc = varda::nandt::set_copy_target(dev, fresh->pnum); rc != 0)
            return rc;
        if (!read_peb(dev, backup)) {
            dev->reserved = ring_word;
            return unreadable();
        }
        int32_t code = NANDT_STEP_OK;
        if (nandt_mtd_erase(dev, fresh->pnum) != 0) {
            code = NANDT_STEP_ERASE_FAIL;
        } else {
            // The record names the PEB the data came from, so that a run
            // cut before that PEB is marked bad does not keep two copies.
            nandt_fill_oob_info(dev, fresh, NANDT_PEB_DATA, -1, origin, stage);
            nandt_show_oob_info(&fresh->oob);
            if (nandt_mtd_set_block_data_oob_info(dev, restore_flag == NANDT_RESTORE_DATA_OOB ? &fresh->oob : nullptr,
                                                  fresh->pnum, dev->read_buf) != 0)
                code = NANDT_STEP_WRITE_FAIL;
        }
        // The next rewrite of the step PEBs (the bad PEB's record) no
        // longer names the copy.
        dev->reserved = ring_word;
        if (code == NANDT_STEP_OK) {
            NANDT_INFO("nandt info: Rescue data pnum %d use new pnum %d successfully.\r\n", origin, fresh->pnum);
            return 0;
        }
        move_peb(dev, fresh, &dev->data_list, &dev->bad_list);
        NANDT_ERR("nandt err: Move pnum %d from data list to bad list.(bad count=%d)\r\n", fresh->pnum,
                  dev->bad_peb_count);
        if (const int rc = nandt_record_bad_result(dev, fresh->pnum, 0, code, 1); rc != 0)
            return rc;
    }
    return -1;
}

}  // extern "C"
