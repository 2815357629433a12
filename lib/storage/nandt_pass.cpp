// NAND test engine list pass: each PEB of the free or data list saved into
// the next backup of the ring, march-tested in the test stages, and put
// back in the form the stage asks for; the re-checks of other PEBs against
// their records.
#include "nandt_internal.h"

namespace {

using varda::nandt::first_peb;
using varda::nandt::free_image;
using varda::nandt::move_peb;
using varda::nandt::next_peb;
using varda::nandt::read_peb;
using varda::nandt::retire_backup;
using varda::nandt::ring_next;

// How a list pass handles each PEB at one stage. copy_data reads the PEB into read_buf and writes
// that data with its record into the backup; otherwise free_image and write_record_pages are used.
// restore_flag goes to restore and rescue. march runs the march tests between backup and restore.
struct Stage {
    bool copy_data;
    int32_t restore_flag;
    bool march;
};

// Any stage not listed here takes the default: copy, restore with NANDT_RESTORE_DATA, no march.
// nandt_run.cpp reaches this default for the data list with NANDT_CLEAR_DATA_DONE.
Stage stage_of(int32_t stage)
{
    switch (stage) {
    case NANDT_INIT_FREE_OOB_DONE: return {false, NANDT_RESTORE_FREE, false};
    case NANDT_INIT_DATA_OOB_DONE: return {true, NANDT_RESTORE_DATA_OOB, false};
    case NANDT_TEST_FREE_DONE: return {false, NANDT_RESTORE_FREE, true};
    case NANDT_TEST_DATA_DONE: return {true, NANDT_RESTORE_DATA_OOB, true};
    case NANDT_CLEAR_FREE_DONE: return {false, NANDT_RESTORE_ERASE, false};
    default: return {true, NANDT_RESTORE_DATA, false};
    }
}

// The march tests that config.flags enables, in order, until one fails:
// 0 or its step code.
int run_marches(nandt_dev *dev, nandt_peb *node)
{
    // One row per march test: the config.flags bit that enables it, the pattern generator it needs
    // and its failure format, which takes the pnum.
    struct March {
        int32_t flag;
        int (*gen)(nandt_dev *);
        const char *fail;
    };
    // The table order is the order the tests run in.
    static const March marches[] = {
        {NANDT_FLAG_DIAGONAL, nandt_gen_pattern_diagonal, "nandt err: Failed to test pnum %d use slc march diagonal\r\n"},
        {NANDT_FLAG_PARALLEL, nandt_gen_pattern_parallel, "nandt err: Failed to test pnum %d use slc march parallel\r\n"},
        {NANDT_FLAG_DIAGONAL_PARALLEL, nandt_gen_pattern_diagonal_parallel,
         "nandt err: Failed to test pnum %d use slc march diagonal&parallel\r\n"},
    };
    for (const March &m : marches) {
        if ((dev->config.flags & m.flag) == 0)
            continue;
        // The generator prepares dev for the march test that follows, so each test runs on its own
        // pattern.
        m.gen(dev);
        if (const int code = nandt_slc_march_test_peb(dev, node); code != NANDT_STEP_OK) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            // The format comes from the table rather than a literal, which is why the format
            // warning is silenced here.
            NANDT_ERR(m.fail, node->pnum);
#pragma GCC diagnostic pop
            // The first failing test ends the run, so later enabled tests are not tried on this
            // PEB.
            return code;
        }
    }
    return NANDT_STEP_OK;
}

// A PEB of `list` found failing: to the bad list, recorded with persisting.
int retire(nandt_dev *dev, nandt_peb *node, nandt_list_head *list, int32_t cross, int32_t reason)
{
    // The PEB is moved before logging, so the logged bad count already includes it; cross and
    // reason go to the result as given.
    move_peb(dev, node, list, &dev->bad_list);
    NANDT_INFO("nandt info: Move pnum %d from %s list to bad list.(bad count=%d)\r\n", node->pnum,
               nandt_list_name(dev, list), dev->bad_peb_count);
    return nandt_record_bad_result(dev, node->pnum, cross, reason, 1);
}

void rescue(nandt_dev *dev, nandt_peb *backup, nandt_peb *node, int32_t flag, int32_t stage)
{
    // A failed rescue is only logged; the caller retires the node whatever this returns.
    if (nandt_rescue_data_peb(dev, backup, flag, stage) != 0)
        NANDT_ERR("nandt err: Focus: failed to rescue data pnum %d\r\n", node->pnum);
}

// Gives up the content of node: it becomes a free PEB on the free image;
// 0 or the failure of recording it bad.
int drop_content(nandt_dev *dev, nandt_peb *node, nandt_list_head *list, int32_t stage)
{
    // A node already on the free list stays in place and is not moved again.
    if (list != &dev->free_list) {
        move_peb(dev, node, list, &dev->free_list);
        NANDT_INFO("nandt info: Move pnum %d from %s list to free list\r\n", node->pnum, nandt_list_name(dev, list));
    }
    const int32_t code = varda::nandt::make_free(dev, node, stage);
    if (code == NANDT_STEP_OK)
        return 0;
    // If make_free fails, the node goes on from the free list to the bad list, with make_free's
    // step code as its reason and no cross PEB.
    move_peb(dev, node, &dev->free_list, &dev->bad_list);
    NANDT_INFO("nandt info: Move pnum %d from free list to bad list.(bad count=%d)\r\n", node->pnum,
               dev->bad_peb_count);
    return nandt_record_bad_result(dev, node->pnum, 0, code, 1);
}

}  // namespace

namespace varda::nandt {

// Gives nandt_run.cpp's put_back access to drop_content, which is otherwise local to this file.
int drop_peb_content(nandt_dev *dev, nandt_peb *node, nandt_list_head *list, int32_t stage)
{
    return drop_content(dev, node, list, stage);
}

}  // namespace varda::nandt

extern "C" {

int nandt_test_list(nandt_dev *dev, nandt_list_head *list, int32_t stage)
{
    if (dev == nullptr || list == nullptr) {
        NANDT_INFO("nandt info: para is NULL\r\n");
        return -1;
    }
    const Stage how = stage_of(stage);
    const char *name = nandt_list_name(dev, list);
    // Only in these two stages does a failed read of the backup drop the node's content; in other
    // stages the backup is retired and a data node is retried.
    const bool test_stage = stage == NANDT_TEST_FREE_DONE || stage == NANDT_TEST_DATA_DONE;

    nandt_peb *candidate = nullptr;
    nandt_peb *last_test = nullptr;
    int32_t last_pnum = -1;
    int32_t max_sqnum = 0;
    // Finds the member with the largest sqnum (candidate). last_test is the last member that
    // raised the maximum while holding a backup_pnum >= 0. Members with sqnum 0 or below are never
    // picked. Example: sqnum 5 with backup_pnum 10, then sqnum 7 with backup_pnum -1. candidate is
    // the second, last_test the first, last_pnum 10, and the log shows sqnum 7.
    for (nandt_peb *b = first_peb(&dev->backup_list); b != nullptr; b = next_peb(&dev->backup_list, b)) {
        if (b->oob.sqnum <= max_sqnum)
            continue;
        max_sqnum = b->oob.sqnum;
        candidate = b;
        if (b->oob.backup_pnum >= 0) {
            last_test = b;
            last_pnum = b->oob.backup_pnum;
        }
    }
    nandt_peb *backup = last_test;
    if (last_test != nullptr) {
        NANDT_INFO("nandt info: Find last test pnum %d, try to test from it(sqnum=%d)\r\n", last_pnum, max_sqnum);
    } else if (candidate != nullptr) {
        NANDT_INFO("nandt info: Not found any backup pnum, just use the max sqnum one(sqnum=%d)\r\n", max_sqnum);
        backup = candidate;
        last_pnum = -1;
    } else if (first_peb(&dev->backup_list) != nullptr) {
        // Every member without a sequence number yet: the ring's head.
        backup = first_peb(&dev->backup_list);
    } else {
        NANDT_INFO("nandt info: Empty backup list, can not continue to test %s list(test_status=%d)\r\n", name,
                   dev->test_status);
        return -1;
    }
    nandt_peb *node = nullptr;
    // Resuming needs the stage byte (bits 8 to 15 of peb_status, written below as stage << 8) to
    // match this stage. The walk then stops at the first PEB whose pnum is not below last_pnum.
    // Example: list 3, 8, 12. last_pnum 8 resumes at 8, and 9 resumes at 12. 20 finds nothing, so
    // the pass starts at 3.
    if (last_pnum != -1 && ((last_test->oob.peb_status >> 8) & 0xFF) == stage) {
        NANDT_INFO("nandt info: Try to match last test pnum %d in %s list\r\n", last_pnum, name);
        for (node = first_peb(list); node != nullptr && node->pnum < last_pnum; node = next_peb(list, node)) {
        }
    }
    if (node == nullptr) {
        NANDT_INFO("nandt info: Not found last backup pnum %d, just test %s list from the beginning\r\n", last_pnum,
                   name);
        node = first_peb(list);
    }
    NANDT_INFO("nandt info: Begin to test %s list from pnum %d(backup_flag=%d,restore_flag=%d,test_status=%d)\r\n",
               name, node != nullptr ? node->pnum : -1, how.copy_data ? 1 : 0, how.restore_flag, dev->test_status);

    while (node != nullptr) {
        // next is taken before any work, because the node may move to the bad or free list below.
        nandt_peb *next = next_peb(list, node);
        // Each PEB uses the next backup of the ring. On a resume, the first node goes back into
        // the backup that held it.
        nandt_peb *next_backup = ring_next(dev, backup);
        int32_t backup_code = NANDT_STEP_OK;
        bool retry = false;
        if (how.copy_data) {
            // A PEB that cannot be read is retired. Both node and backup still advance, even
            // though this backup was not written.
            if (!read_peb(dev, node)) {
                if (const int rc = retire(dev, node, list, 0, NANDT_STEP_READ_FAIL); rc != 0)
                    return rc;
                node = next;
                backup = next_backup;
                continue;
            }
        } else {
            free_image(dev);
        }
        if (nandt_mtd_erase(dev, backup->pnum) != 0) {
            backup_code = NANDT_STEP_ERASE_FAIL;
        } else {
            // The record names node as the backup's content and keeps the ring link. Its status is
            // stage << 8 | NANDT_BACKUP_HOLDS: the matching above and put_back in nandt_run.cpp
            // read these two bytes.
            nandt_fill_oob_info(dev, backup, NANDT_PEB_BACKUP, backup->oob.next_pnum, node->pnum,
                                (stage << 8) | NANDT_BACKUP_HOLDS);
            const int w = how.copy_data ? nandt_mtd_set_block_data_oob_info(dev, &backup->oob, backup->pnum, dev->read_buf)
                                        : varda::nandt::write_record_pages(dev, backup);
            if (w != 0)
                backup_code = NANDT_STEP_WRITE_FAIL;
        }
        // The marches run only once the backup holds the node's content.
        if (backup_code == NANDT_STEP_OK && how.march) {
            if (const int code = run_marches(dev, node); code != NANDT_STEP_OK) {
                rescue(dev, backup, node, how.restore_flag, stage);
                if (const int rc = retire(dev, node, list, 0, code); rc != 0)
                    return rc;
                node = next;
                backup = next_backup;
                continue;
            }
            // With check_block 2 or 3, every list is re-checked after each tested PEB.
            // nandt_check_list skips node itself in both modes, so node stays in the list. next
            // and next_backup are taken again because the check may have moved them to the bad
            // list.
            if (dev->config.check_block >= 2) {
                NANDT_INFO("nandt info: Begin to check all peb when test pnum %d\r\n", node->pnum);
                if (const int rc = nandt_check_all_peb(dev, node->pnum); rc != 0)
                    return rc;
                NANDT_INFO("nandt info: Check all peb when test pnum %d done\r\n", node->pnum);
                next = next_peb(list, node);
                if (!varda::nandt::in_list(&dev->backup_list, next_backup))
                    next_backup = first_peb(&dev->backup_list);
            }
        }
        if (backup_code == NANDT_STEP_OK) {
            const int rc = nandt_restore_from_backup(dev, backup, node, how.restore_flag, stage);
            if (rc == 0) {
                node = next;
                backup = next_backup;
                continue;
            }
            // A failing restore returns the failing PEB's type in bits 8 to 15 and its step code
            // in the low byte. If that PEB is not the backup, the node failed: it is rescued from
            // the backup and retired with the low byte as reason.
            if (((rc >> 8) & 0xFF) != NANDT_PEB_BACKUP) {
                rescue(dev, backup, node, how.restore_flag, stage);
                if (const int r = retire(dev, node, list, 0, rc & 0xFF); r != 0)
                    return r;
                node = next;
                backup = next_backup;
                continue;
            }
            backup_code = rc & 0xFF;
        }
        // The backup failed.
        bool dropped = false;
        // If the backup cannot be read in a test stage, the node's content cannot come back, so
        // the node is emptied to the free list and the backup is recorded with
        // NANDT_STEP_READ_FAIL.
        if (test_stage && backup_code == NANDT_STEP_READ_FAIL) {
            NANDT_INFO("nandt info: Focus: read backup pnum %d fail when restore pnum %d, should drop it\r\n",
                       backup->pnum, node->pnum);
            if (const int rc = drop_content(dev, node, list, stage); rc != 0)
                return rc;
            dropped = true;
        }
        if (const int rc = retire_backup(dev, backup, dropped ? NANDT_STEP_READ_FAIL : backup_code); rc != 0)
            return rc;
        if (const int rc = nandt_build_backup_list(dev); rc != 0) {
            NANDT_ERR("nandt err: Failed to build backup peb.(ErrorCode=%d)\r\n", rc);
            return rc;
        }
        // Go on with the member that followed the failed one, or with the
        // head of the ring when the rebuild took that one out.
        if (!varda::nandt::in_list(&dev->backup_list, next_backup))
            next_backup = first_peb(&dev->backup_list);
        backup = next_backup;
        // A data node whose backup failed is tried again with the next member of the rebuilt ring.
        // Free-list nodes and dropped nodes are not retried.
        retry = !dropped && list != &dev->free_list;
        if (!retry)
            node = next;
    }
    return 0;
}

// Re-checks each PEB of list: it must read back, its manage CRC must hold, its cur_pnum must match
// and its data must match data_crc32. Any PEB that fails is retired as a cross failure of
// tested_pnum. With tested_pnum 7, mode 2 checks only pnums below 7, mode 3 checks all but 7, and
// other modes check every PEB.
int nandt_check_list(nandt_dev *dev, nandt_list_head *list, int32_t tested_pnum)
{
    if (dev == nullptr || list == nullptr) {
        NANDT_INFO("nandt info: para is NULL\r\n");
        return -1;
    }
    for (nandt_peb *node = first_peb(list); node != nullptr;) {
        nandt_peb *next = next_peb(list, node);
        const int32_t mode = dev->config.check_block;
        if ((mode == 2 && node->pnum >= tested_pnum) || (mode == 3 && node->pnum == tested_pnum)) {
            node = next;
            continue;
        }
        // read starts zeroed and is shown only when the read succeeded. The data CRC is tried only
        // after the earlier checks have passed.
        nandt_oob_info read{};
        const bool ok_read = read_peb(dev, node, &read);
        bool ok = ok_read && nandt_check_oob_manage_crc(&read) == 0;
        if (ok && read.cur_pnum != node->pnum) {
            NANDT_ERR("nandt err: Invalid oob manage pnum, expected: %d, actual: %d\r\n", node->pnum, read.cur_pnum);
            ok = false;
        }
        ok = ok && nandt_check_data_crc(read.data_crc32, dev->read_buf, dev->peb_size) == 0;
        if (!ok) {
            if (ok_read) {
                nandt_show_oob_info(&read);
                nandt_show_oob_info(&node->oob);
            }
            NANDT_ERR("nandt err: Failed to check peb %d in %s list when test peb %d, mark it as bad\r\n", node->pnum,
                      nandt_list_name(dev, list), tested_pnum);
            // Any failure to record the bad PEB ends the check with -1; its own code is not passed
            // on.
            if (retire(dev, node, list, tested_pnum, NANDT_BAD_CROSS) != 0)
                return -1;
        }
        node = next;
    }
    return 0;
}

int nandt_check_all_peb(nandt_dev *dev, int32_t tested_pnum)
{
    if (dev == nullptr) {
        NANDT_INFO("nandt info: para is NULL\r\n");
        return -1;
    }
    // Lists are checked in this order, and the first failing list stops the rest with -1.
    for (nandt_list_head *list : {&dev->step_list, &dev->backup_list, &dev->data_list, &dev->free_list})
        if (nandt_check_list(dev, list, tested_pnum) != 0)
            return -1;
    return 0;
}

}  // extern "C"
