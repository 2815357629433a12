// NAND test engine run: one call tests a whole MTD partition, resuming
// where a cut run stopped, and leaves it without a trace of the test.
#include "nandt_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

using varda::nandt::drop_peb_content;
using varda::nandt::first_peb;
using varda::nandt::move_peb;
using varda::nandt::next_peb;
using varda::nandt::read_peb;

// A bad PEB kept by an earlier run.  One the scan found bad again is
// already in the table: its entry takes the stored reason in place, as
// restoring is no new bad PEB.  Through the limit check instead, a table
// already full with the scan's entries would refuse it, and every later
// call would fail the same way with the test's records left on the flash.
int restore_bad_entry(nandt_dev *dev, int32_t pnum, int32_t cross, int32_t reason)
{
    nandt_result &r = dev->result;
    for (int32_t i = 0; i < r.beb_count && i < NANDT_MAX_BEB; ++i) {
        if (r.beb_id[i] == pnum) {
            r.beb_reason[i] = reason;
            if (reason == NANDT_BAD_CROSS)
                r.cross_beb_id[i] = cross;
            return 0;
        }
    }
    return nandt_update_bad_result(dev, pnum, cross, reason);
}

// What the device record image in the read buffer keeps for a resumed run.
// The check mode decides which PEBs carry records from which stage on: a
// run resumed with another mode than the one that wrote them would take
// the user's PEBs without records for its own leftovers or mark them bad
// in its re-checks, so a run under way goes on in the mode it began in.
void take_stored_state(nandt_dev *dev)
{
    dev->reserved = varda::nandt::image_word(dev->read_buf, varda::nandt::kImageCopyTarget);
    const int32_t mode = varda::nandt::image_word(dev->read_buf, varda::nandt::kImageCheckBlock);
    if (dev->test_status < NANDT_INIT_FREE_OOB_DONE || dev->test_status > NANDT_CLEAR_BACKUP_DONE || mode < 0 ||
        mode > 3 || mode == dev->config.check_block)
        return;
    NANDT_INFO("nandt info: Resume in check block mode %d of the cut run, not %d\r\n", mode, dev->config.check_block);
    dev->config.check_block = mode;
}

// Reads the first step PEB and takes over the results it keeps.
int restore_results(nandt_dev *dev)
{
    for (;;) {
        nandt_peb *step = first_peb(&dev->step_list);
        if (step == nullptr) {
            NANDT_ERR("nandt err: Empty step list, this is impossible, abort test\r\n");
            return -1;
        }
        if (read_peb(dev, step))
            break;
        move_peb(dev, step, &dev->step_list, &dev->bad_list);
        NANDT_ERR("nandt err: Move pnum %d from step to bad.(bad count=%d)\r\n", step->pnum, dev->bad_peb_count);
        if (const int rc = nandt_record_bad_result(dev, step->pnum, 0, NANDT_STEP_READ_FAIL, 0); rc != 0)
            return rc;
        if (const int rc = nandt_build_step_list(dev); rc != 0) {
            NANDT_ERR("nandt err: Failed to build step peb.(ErrorCode=%d)\r\n", rc);
            return rc;
        }
    }
    take_stored_state(dev);
    auto *stored = static_cast<nandt_result *>(std::malloc(sizeof(nandt_result)));
    if (stored == nullptr)
        return -12;
    std::memcpy(stored, dev->read_buf + NANDT_DEV_IMAGE_RESULT, sizeof *stored);
    int rc = 0;
    if (std::memcmp(stored, &dev->result, sizeof *stored) == 0) {
        NANDT_INFO("nandt info: Result info stored in step is equal to nandt result, no need to restore it\r\n");
    } else {
        if (stored->beb_count >= 1 && stored->beb_count <= NANDT_MAX_BEB) {
            NANDT_INFO("nandt info: Try to restore beb result[count %d] from step result\r\n", stored->beb_count);
            for (int32_t i = 0; i < stored->beb_count && rc == 0; ++i) {
                rc = restore_bad_entry(dev, stored->beb_id[i], stored->cross_beb_id[i], stored->beb_reason[i]);
                NANDT_INFO("nandt info: Restore bad peb %d from step result\r\n", stored->beb_id[i]);
            }
        }
        if (rc == 0 && stored->bitfilp_peb_count >= 1 && stored->bitfilp_peb_count <= NANDT_MAX_BITFLIP) {
            NANDT_INFO("nandt info: Try to restore bitflips result[count %d] from step result\r\n",
                       stored->bitfilp_peb_count);
            for (int32_t i = 0; i < stored->bitfilp_peb_count && rc == 0; ++i) {
                rc = nandt_update_bitfilps_result(dev, stored->bitfilp_id[i], stored->bitfilp_id_sum[i]);
                NANDT_INFO("nandt info: Restore bitflips peb %d from step result\r\n", stored->bitfilp_id[i]);
            }
        }
    }
    std::free(stored);
    return rc;
}

// The PEB `pnum` when it is in `list` (called `lname` in the log), moved
// into `target` unless it is there already; null when it is not in `list`.
nandt_peb *take_listed(nandt_dev *dev, nandt_list_head *list, const char *lname, int32_t pnum,
                       nandt_list_head *target, const char *tname)
{
    nandt_peb *p = nandt_search_peb_list(dev, list, pnum);
    if (p != nullptr && target != list) {
        move_peb(dev, p, list, target);
        NANDT_INFO("nandt info: Move pnum %d from %s list to %s list\r\n", pnum, lname, tname);
    }
    return p;
}

// The PEB `pnum` for a put-back, moved into `target`; null when it is in
// none of the lists it could be in.
nandt_peb *find_for_put_back(nandt_dev *dev, int32_t pnum, nandt_list_head *target)
{
    const char *tname = nandt_list_name(dev, target);
    if (nandt_peb *p = nandt_search_peb_list(dev, &dev->unknown_list, pnum); p != nullptr) {
        move_peb(dev, p, &dev->unknown_list, target);
        NANDT_INFO("nandt info: Move pnum %d from unknown list to %s list\r\n", pnum, tname);
        return p;
    }
    NANDT_INFO("nandt info: Not found pnum %d in unknown list, try data list\r\n", pnum);
    if (nandt_peb *p = take_listed(dev, &dev->data_list, "data", pnum, target, tname); p != nullptr)
        return p;
    NANDT_INFO("nandt info: Not found pnum %d in data list, try free list\r\n", pnum);
    if (nandt_peb *p = take_listed(dev, &dev->free_list, "free", pnum, target, tname); p != nullptr)
        return p;
    NANDT_INFO("nandt info: Not found pnum %d in free list, maybe it's rescued, skip it\r\n", pnum);
    return nullptr;
}

// A data PEB rescued from pnum's backup while pnum itself was cut short of
// being marked bad: pnum comes back from the backup and its test decides
// again, so the early copy goes, or the data would be kept twice.
int drop_early_rescue(nandt_dev *dev, int32_t pnum)
{
    for (nandt_peb *node = first_peb(&dev->data_list); node != nullptr; node = next_peb(&dev->data_list, node)) {
        if (node->pnum == pnum || node->oob.magic != NANDT_MAGIC || node->oob.peb_type != NANDT_PEB_DATA ||
            node->oob.backup_pnum != pnum)
            continue;
        NANDT_INFO("nandt info: Move pnum %d from data list to free list\r\n", node->pnum);
        move_peb(dev, node, &dev->data_list, &dev->free_list);
        if (nandt_mtd_erase(dev, node->pnum) == 0) {
            const int32_t ec = node->oob.ec;
            const int32_t bitflips = node->oob.bitflips;
            node->oob = varda::nandt::blank_record();
            node->oob.ec = ec;
            node->oob.bitflips = bitflips;
            return 0;
        }
        move_peb(dev, node, &dev->free_list, &dev->bad_list);
        NANDT_ERR("nandt err: Move pnum %d from free list to bad list.(bad count=%d)\r\n", node->pnum,
                  dev->bad_peb_count);
        return nandt_record_bad_result(dev, node->pnum, 0, NANDT_STEP_ERASE_FAIL, 1);
    }
    return 0;
}

// Puts back every PEB whose content still sits in a backup.
int put_back(nandt_dev *dev)
{
    const int32_t h = dev->test_status;
    int32_t flag = NANDT_RESTORE_ERASE;
    nandt_list_head *target = &dev->free_list;
    if (h == 2 || h == 4) {
        flag = NANDT_RESTORE_FREE;
    } else if (h == 3 || h == 5) {
        flag = NANDT_RESTORE_DATA_OOB;
        target = &dev->data_list;
    } else if (h == 7) {
        flag = NANDT_RESTORE_DATA;
        target = &dev->data_list;
    }
    const char *tname = nandt_list_name(dev, target);
    for (nandt_peb *b = first_peb(&dev->backup_list); b != nullptr;) {
        if (b->oob.backup_pnum < 0 || (b->oob.peb_status & 0xFF) != NANDT_BACKUP_HOLDS) {
            b = next_peb(&dev->backup_list, b);
            continue;
        }
        const int32_t pnum = b->oob.backup_pnum;
        NANDT_INFO("nandt info: Begin to restore pnum %d use backup pnum %d to %s list.(restore_flag=%d)\r\n", pnum,
                   b->pnum, tname, flag);
        nandt_peb *node = find_for_put_back(dev, pnum, target);
        if (node == nullptr) {
            b = next_peb(&dev->backup_list, b);
            continue;
        }
        if (const int r = drop_early_rescue(dev, pnum); r != 0) {
            NANDT_ERR("nandt err: Failed to restore all backup pnum.(ErrorCode=%d)\r\n", r);
            return r;
        }
        const int rc = nandt_restore_from_backup(dev, b, node, flag, h + 1);
        if (rc == 0) {
            NANDT_INFO("nandt info: Restore pnum %d use backup pnum %d to %s list successfully\r\n", pnum, b->pnum,
                       tname);
            b = next_peb(&dev->backup_list, b);
            continue;
        }
        if (((rc >> 8) & 0xFF) != NANDT_PEB_BACKUP) {
            if (const int r = nandt_rescue_data_peb(dev, b, flag, h + 1); r != 0)
                NANDT_ERR("nandt err: Failed to rescue data peb.(ret=%d)\r\n", rc);
            move_peb(dev, node, target, &dev->bad_list);
            NANDT_INFO("nandt info: Move pnum %d from %s list to bad list.(bad count=%d)\r\n", pnum, tname,
                       dev->bad_peb_count);
            if (const int r = nandt_record_bad_result(dev, pnum, 0, rc & 0xFF, 1); r != 0) {
                NANDT_ERR("nandt err: Failed to restore all backup pnum.(ErrorCode=%d)\r\n", r);
                return r;
            }
            b = next_peb(&dev->backup_list, b);
            continue;
        }
        bool given_up = false;
        if ((rc & 0xFF) == NANDT_STEP_READ_FAIL && (h == 4 || h == 5)) {
            NANDT_INFO("nandt info: Focus: read backup pnum %d fail when restore data pnum %d, erase it\r\n", b->pnum,
                       pnum);
            if (const int r = drop_peb_content(dev, node, target, h + 1); r != 0) {
                NANDT_ERR("nandt err: Failed to restore all backup pnum.(ErrorCode=%d)\r\n", r);
                return r;
            }
            given_up = true;
        }
        move_peb(dev, b, &dev->backup_list, &dev->bad_list);
        NANDT_ERR("nandt err: Move pnum %d from backup list to bad list.(bad count=%d)\r\n", b->pnum,
                  dev->bad_peb_count);
        int r = nandt_record_bad_result(dev, b->pnum, 0, given_up ? NANDT_STEP_READ_FAIL : rc & 0xFF, 1);
        if (r == 0) {
            r = nandt_build_backup_list(dev);
            if (r != 0)
                NANDT_ERR("nandt err: Failed to build backup peb.(ErrorCode=%d)\r\n", r);
        }
        if (r != 0) {
            NANDT_ERR("nandt err: Failed to restore all backup pnum.(ErrorCode=%d)\r\n", r);
            return r;
        }
        // The rebuild may have reordered the ring: start again at its head;
        // members already put back are idle and passed over.
        b = first_peb(&dev->backup_list);
    }
    return 0;
}

// Every unknown PEB becomes free: a cut left it half written.
int clean_unknown(nandt_dev *dev)
{
    const int32_t stage = dev->test_status + 1;
    while (nandt_peb *node = first_peb(&dev->unknown_list)) {
        NANDT_INFO("nandt info: Focus: try to move pnum %d from unknown to free\r\n", node->pnum);
        move_peb(dev, node, &dev->unknown_list, &dev->free_list);
        const int32_t code = varda::nandt::make_free(dev, node, stage);
        if (code == NANDT_STEP_OK)
            continue;
        move_peb(dev, node, &dev->free_list, &dev->bad_list);
        NANDT_ERR("nandt err: Move pnum %d from free list to bad list.(bad count=%d)\r\n", node->pnum,
                  dev->bad_peb_count);
        if (const int rc = nandt_record_bad_result(dev, node->pnum, 0, code, 1); rc != 0) {
            NANDT_ERR("nandt err: Failed to restore all backup pnum.(ErrorCode=%d)\r\n", rc);
            return rc;
        }
    }
    return 0;
}

// Once the free PEBs are being or have been cleared, a free PEB that still
// holds a record (one left unknown by a cut and made free above, or a
// surplus step or backup PEB sent back to the free list) lies where a
// resumed clear pass may not come: erase it now, or the test's trace stays.
int clear_stale_free(nandt_dev *dev)
{
    if (dev->test_status < NANDT_TEST_DATA_DONE || dev->test_status > NANDT_CLEAR_STEP_DONE)
        return 0;
    for (nandt_peb *node = first_peb(&dev->free_list); node != nullptr;) {
        nandt_peb *next = next_peb(&dev->free_list, node);
        if (node->oob.magic == NANDT_MAGIC) {
            if (nandt_mtd_erase(dev, node->pnum) == 0) {
                // Nothing on flash any more; the counts stay.
                const int32_t ec = node->oob.ec;
                const int32_t bitflips = node->oob.bitflips;
                node->oob = varda::nandt::blank_record();
                node->oob.ec = ec;
                node->oob.bitflips = bitflips;
            } else {
                move_peb(dev, node, &dev->free_list, &dev->bad_list);
                NANDT_ERR("nandt err: Move pnum %d from free list to bad list.(bad count=%d)\r\n", node->pnum,
                          dev->bad_peb_count);
                if (const int rc = nandt_record_bad_result(dev, node->pnum, 0, NANDT_STEP_ERASE_FAIL, 1); rc != 0)
                    return rc;
            }
        }
        node = next;
    }
    return 0;
}

// A stage's list pass, or the skip of an empty list; then the new status.
int list_stage(nandt_dev *dev, nandt_list_head *list, int32_t stage)
{
    if (first_peb(list) == nullptr) {
        NANDT_INFO(list == &dev->free_list ? "nandt info: Empty free list, just update step peb(test_status=%d)\r\n"
                                           : "nandt info: Empty data list, just update step peb(test_status=%d)\r\n",
                   dev->test_status);
    } else if (const int rc = nandt_test_list(dev, list, stage); rc != 0) {
        return rc;
    } else if (stage == NANDT_TEST_DATA_DONE && dev->config.check_block == 1) {
        NANDT_INFO("nandt info: Begin to check all peb after testing\r\n");
        if (const int r = nandt_check_all_peb(dev, -1); r != 0)
            return r;
        NANDT_INFO("nandt info: Check all peb after testing done\r\n");
    }
    return nandt_update_step(dev, stage);
}

// Erases every PEB of a list that must end without records.
int clear_list(nandt_dev *dev, nandt_list_head *list, int32_t stage)
{
    const bool backups = list == &dev->backup_list;
    if (first_peb(list) == nullptr) {
        NANDT_INFO(backups ? "nandt info: Empty backup list, just update step peb(test_status=%d)\r\n"
                           : "nandt info: Empty free step, just update step peb(test_status=%d)\r\n",
                   dev->test_status);
        return nandt_update_step(dev, stage);
    }
    NANDT_INFO(backups ? "nandt info: Begin to clear backup peb ...\r\n" : "nandt info: Begin to clear step peb ...\r\n");
    for (nandt_peb *node = first_peb(list); node != nullptr;) {
        nandt_peb *next = next_peb(list, node);
        if (backups)
            nandt_inc_ec(&node->oob);
        if (nandt_mtd_erase(dev, node->pnum) != 0) {
            move_peb(dev, node, list, &dev->bad_list);
            NANDT_ERR(backups ? "nandt err: Move pnum %d from backup list to bad list.(bad count=%d)\r\n"
                              : "nandt err: Move pnum %d from step list to bad list.(bad count=%d)\r\n",
                      node->pnum, dev->bad_peb_count);
            if (const int rc = nandt_record_bad_result(dev, node->pnum, 0, NANDT_STEP_ERASE_FAIL, backups ? 1 : 0);
                rc != 0)
                return rc;
        }
        node = next;
    }
    return nandt_update_step(dev, stage);
}

struct StageRow {
    int32_t from;
    const char *words;
    const char *error;
};

constexpr StageRow kStages[] = {
    {2, "init free peb oob", "nandt err: Failed to init free peb oob.(ErrorCode=%d)\r\n"},
    {3, "init data peb oob", "nandt err: Failed to init data peb oob.(ErrorCode=%d)\r\n"},
    {4, "test free peb", "nandt err: Failed to test free peb list.(ErrorCode=%d)\r\n"},
    {5, "test data peb", "nandt err: Failed to test data peb list.(ErrorCode=%d)\r\n"},
    {6, "clear free peb", "nandt err: Failed to clear free peb list.(ErrorCode=%d)\r\n"},
    {7, "clear data peb", "nandt err: Failed to clear data peb list.(ErrorCode=%d)\r\n"},
    {8, "clear backup peb", "nandt err: Failed to clear backup peb list.(ErrorCode=%d)\r\n"},
    {9, "clear step peb", "nandt err: Failed to clear step peb list.(ErrorCode=%d)\r\n"},
};

int run_stage(nandt_dev *dev, int32_t from)
{
    switch (from) {
    case 2:
        if (dev->config.check_block < 2) {
            NANDT_INFO("nandt info: Check block mode %d, skip NANDT_INIT_FREE_OOB_DONE & NANDT_INIT_DATA_OOB_DONE\r\n",
                       dev->config.check_block);
            return nandt_update_step(dev, NANDT_INIT_DATA_OOB_DONE);
        }
        return list_stage(dev, &dev->free_list, NANDT_INIT_FREE_OOB_DONE);
    case 3:
        if (dev->config.check_block < 2) {
            NANDT_INFO("nandt info: Check block mode %d, skip NANDT_INIT_DATA_OOB_DONE\r\n", dev->config.check_block);
            return nandt_update_step(dev, NANDT_INIT_DATA_OOB_DONE);
        }
        return list_stage(dev, &dev->data_list, NANDT_INIT_DATA_OOB_DONE);
    case 4: return list_stage(dev, &dev->free_list, NANDT_TEST_FREE_DONE);
    case 5: return list_stage(dev, &dev->data_list, NANDT_TEST_DATA_DONE);
    case 6: return list_stage(dev, &dev->free_list, NANDT_CLEAR_FREE_DONE);
    case 7: return list_stage(dev, &dev->data_list, NANDT_CLEAR_DATA_DONE);
    case 8: return clear_list(dev, &dev->backup_list, NANDT_CLEAR_BACKUP_DONE);
    default: return clear_list(dev, &dev->step_list, NANDT_CLEAR_STEP_DONE);
    }
}

int run_stages(nandt_dev *dev)
{
    for (const StageRow &row : kStages) {
        if (dev->test_status != row.from) {
            NANDT_INFO("nandt info: No need to do: %s.(test_status=%d)\r\n", row.words, dev->test_status);
        } else if (const int rc = run_stage(dev, row.from); rc != 0) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            NANDT_ERR(row.error, rc);
#pragma GCC diagnostic pop
            return rc;
        }
        if (row.from == 5) {
            if (const int rc = nandt_record_bitflips(dev, 1); rc != 0) {
                NANDT_ERR("nandt err: Failed to record bitfilps result.(ErrorCode=%d)\r\n", rc);
                return rc;
            }
        }
    }
    return 0;
}

// Steps from the scan to the end of the run; the run's code.
int run(nandt_dev *dev)
{
    if (const int rc = nandt_dev_scan_all(dev, 0); rc != 0) {
        NANDT_ERR("nandt err: Failed to scan mtd%d:%s.(ret=%d)\r\n", dev->mtd_num, dev->name, rc);
        return rc;
    }
    nandt_show_dev_info(dev);
    if (const int rc = varda::nandt::unknown_half_written(dev); rc != 0)
        return rc;
    if (const int rc = nandt_build_step_list(dev); rc != 0) {
        NANDT_ERR("nandt err: Failed to build step peb list.(ErrorCode=%d)\r\n", rc);
        return rc;
    }
    if (const int rc = restore_results(dev); rc != 0) {
        NANDT_ERR("nandt err: Failed to restore result info.(ErrorCode=%d)\r\n", rc);
        return rc;
    }
    if (const int rc = nandt_build_backup_list(dev); rc != 0) {
        NANDT_ERR("nandt err: Failed to build backup peb list.(ErrorCode=%d)\r\n", rc);
        return rc;
    }
    if (const int rc = put_back(dev); rc != 0)
        return rc;
    if (const int rc = clean_unknown(dev); rc != 0)
        return rc;
    if (const int rc = clear_stale_free(dev); rc != 0)
        return rc;
    if ((dev->config.flags & NANDT_FLAG_TEST) == 0) {
        if ((dev->config.flags & NANDT_FLAG_RECOVER) != 0) {
            dev->test_status = NANDT_TEST_DONE;
            NANDT_INFO("nandt info: ONLY RECOVER, change test status to %d\r\n", dev->test_status);
        } else if ((dev->config.flags & NANDT_FLAG_RECOVER_CLEAR) != 0) {
            dev->test_status = NANDT_TEST_DATA_DONE;
            NANDT_INFO("nandt info: RECOVER AND CLEAR, change test status to %d\r\n", dev->test_status);
        }
    }
    if (const int rc = run_stages(dev); rc != 0)
        return rc;
    if (const int rc = nandt_record_bitflips(dev, 0); rc != 0) {
        NANDT_ERR("nandt err: Failed to record bitfilps result.(ErrorCode=%d)\r\n", rc);
        return rc;
    }
    dev->test_status = NANDT_TEST_DONE;
    nandt_check_total_peb_count(dev);
    return 0;
}

}  // namespace

extern "C" {

int nandt_mtd_dev_process(const char *name, const nandt_config *config, nandt_result *result)
{
    if (name == nullptr || config == nullptr || result == nullptr) {
        NANDT_ERR("nandt err: Input invalid parameter");
        return -22;
    }
    auto *dev = static_cast<nandt_dev *>(std::calloc(1, sizeof(nandt_dev)));
    if (dev == nullptr) {
        NANDT_ERR("nandt err: Failed to alloc %d bytes memory\r\n", NANDT_DEV_IMAGE_SIZE);
        return -12;
    }
    for (nandt_list_head *h : {&dev->free_list, &dev->data_list, &dev->backup_list, &dev->step_list, &dev->bad_list,
                               &dev->unknown_list})
        h->next = h->prev = h;
    dev->fd = -1;
    dev->test_status = NANDT_INIT;
    int rc = nandt_mtd_get_dev_info(name, dev);
    if (rc != 0) {
        NANDT_ERR("nandt err: Failed to get mtd info of \"%s\"\r\n", name);
    } else {
        nandt_mtd_dev_config(dev, config);
        // Too few PEBs for a tenth to make a ring: a run could build its
        // step PEBs but test and clear nothing, and leave them for good.
        const bool no_ring = dev->config.backup_pnums < 1;
        if (no_ring)
            NANDT_ERR("nandt err: No backup peb for %d pebs.(backup_pnums=%d)\r\n", dev->peb_count,
                      dev->config.backup_pnums);
        if (no_ring || nandt_mtd_check_config(dev) != 0) {
            NANDT_ERR("nandt err: Failed to check config of nandt dev\r\n");
            rc = -22;
        }
    }
    const std::size_t peb = rc == 0 ? uint32_t(dev->peb_size) : 0;
    const std::size_t oob = rc == 0 ? std::size_t(uint32_t(dev->page_num)) * uint32_t(dev->oob_size) : 0;
    if (rc == 0) {
        dev->read_buf = static_cast<uint8_t *>(std::calloc(1, peb));
        dev->pattern_buf = static_cast<uint8_t *>(std::calloc(1, peb));
        dev->oob_buf = static_cast<uint8_t *>(std::calloc(1, oob == 0 ? 1 : oob));
        if (dev->read_buf == nullptr || dev->pattern_buf == nullptr || dev->oob_buf == nullptr) {
            NANDT_ERR("nandt err: Failed to alloc %d bytes memory\r\n",
                      static_cast<int>(dev->read_buf == nullptr || dev->pattern_buf == nullptr ? peb : oob));
            rc = -12;
        }
    }
    if (rc == 0) {
        rc = run(dev);
        if (rc != 0) {
            nandt_record_bitflips(dev, 0);
            NANDT_ERR("nandt err: Failed to test mtd%d:%s.(ret=%d)\r\n", dev->mtd_num, dev->name, rc);
        }
        for (nandt_list_head *l : {&dev->free_list, &dev->data_list, &dev->backup_list, &dev->step_list, &dev->bad_list})
            nandt_show_list_ec_info(dev, l);
        NANDT_INFO("nandt info: mtd%d:%s maxsqnum %d\r\n", dev->mtd_num, dev->name, dev->max_sqnum);
    }
    nandt_dev_destroy(dev);
    std::free(dev->read_buf);
    std::free(dev->pattern_buf);
    std::free(dev->oob_buf);
    std::memcpy(result, &dev->result, sizeof *result);
    result->peb_count = dev->peb_count;
    nandt_mtd_release_dev_info(dev);
    std::free(dev);
    return rc;
}

}  // extern "C"
