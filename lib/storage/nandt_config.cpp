// NAND test engine configuration: the caller's record completed with the
// defaults that follow from the partition's PEB count, and checked against
// the partition's geometry.
#include "nandt_internal.h"

#include <brakset.h>

extern "C" {

// Copies the caller's record into dev->config, then turns backup_pnums into a PEB count and sets
// bad_peb_limit, so dev->peb_count must already be set. If the copy fails, nothing after it runs
// and bad_peb_limit keeps its old value.
void nandt_mtd_dev_config(nandt_dev *dev, const nandt_config *config)
{
    if (dev == nullptr || config == nullptr)
        return;
    if (const errno_t rc = memcpy_s(&dev->config, sizeof dev->config, config, sizeof *config); rc != EOK) {
        NANDT_ERR("nandt err: memcpy_s failed! ret = 0x%x\r\n", static_cast<unsigned>(rc));
        return;
    }
    nandt_config &c = dev->config;
    // One tenth of the PEBs is the fallback in all three backup cases below; 1000 PEBs give 100.
    const int32_t tenth = dev->peb_count / 10;
    if (c.backup_pnums > 0) {
        // A configured value is a divisor, not a count: 20 with 1000 PEBs gives 1000 / 20 = 50
        // backup PEBs.
        c.backup_pnums = dev->peb_count / c.backup_pnums;
    } else {
        c.backup_pnums = tenth;
        NANDT_INFO("nandt info: backup pnums not config, use default 10%% %d\r\n", c.backup_pnums);
    }
    // Catches a divisor above half the PEB count, such as 600 with 1000 PEBs, which gives 1. With
    // fewer than 20 PEBs the fallback is itself 1 or less, and it is kept anyway.
    if (c.backup_pnums <= 1) {
        c.backup_pnums = tenth;
        NANDT_INFO("nandt info: backup pnums is too little, use default 10%% %d\r\n", c.backup_pnums);
    }
    // Keeps at least two PEBs outside the backups. A divisor of 1 gives the full PEB count, which
    // always lands here.
    if (c.backup_pnums >= dev->peb_count - 2) {
        c.backup_pnums = tenth;
        NANDT_INFO("nandt info: backup pnums is too many, use default 10%% %d\r\n", c.backup_pnums);
    }
    if (c.max_beb_per1024 == 0) {
        c.max_beb_per1024 = 30;
        NANDT_INFO("nandt info: max bab peb per 1024 not config, use default %d per 1024\r\n", c.max_beb_per1024);
    }
    // The product is taken in 64 bits so it cannot overflow, and the +1 keeps the limit at least
    // 1. For example, 30 per 1024 on 2048 PEBs gives 30 * 2048 / 1024 + 1 = 61.
    const int64_t limit = int64_t{c.max_beb_per1024} * dev->peb_count / 1024 + 1;
    dev->bad_peb_limit = static_cast<int32_t>(limit);
    if (limit > NANDT_MAX_BEB) {
        dev->bad_peb_limit = NANDT_MAX_BEB;
        NANDT_INFO("nandt info: max bab peb limits too big, set it %d\r\n", dev->bad_peb_limit);
    }
}

// Checks the rules in this order and stops at the first one broken, logging it and returning -22;
// returns 0 when all pass. It reads dev->oob_size and dev->page_num, so the geometry must be
// filled in first.
int nandt_mtd_check_config(nandt_dev *dev)
{
    if (dev == nullptr)
        return -22;
    const nandt_config &c = dev->config;
    // Any nonzero flags value is accepted here.
    if (c.flags == 0) {
        NANDT_ERR("nandt err: invalid config flags %d\r\n", c.flags);
        return -22;
    }
    // Negative fields are refused with their rule's line: a negative offset
    // or start page would place records outside the PEB's own OOB bytes.
    if (c.bad_handle < 0 || c.bad_handle > 1) {
        NANDT_ERR("nandt err: invalid config bad handle %d\r\n", c.bad_handle);
        return -22;
    }
    if (c.check_block < 0 || c.check_block > 3) {
        NANDT_ERR("nandt err: invalid config check block %d\r\n", c.check_block);
        return -22;
    }
    if (c.empty_define < 0 || c.empty_define > 1) {
        NANDT_ERR("nandt err: invalid config empty define %d\r\n", c.empty_define);
        return -22;
    }
    // All three must be positive, so page 0 can never hold the record.
    if (c.oob_avail_start_page <= 0 || c.oob_avail_step_size <= 0 || c.oob_avail_steps <= 0) {
        NANDT_ERR("nandt err: invalid config oob para zero(start_page=%d,step_size=%d,steps=%d)\r\n",
                  c.oob_avail_start_page, c.oob_avail_step_size, c.oob_avail_steps);
        return -22;
    }
    // The OOB area is cut into equal strides, one per step: 64 bytes over 4 steps gives 16-byte
    // strides.
    if (dev->oob_size % c.oob_avail_steps != 0) {
        NANDT_ERR("nandt err: oob avail steps not aligned(oob_size=%d,steps=%d)\r\n", dev->oob_size, c.oob_avail_steps);
        return -22;
    }
    const int64_t per_page = int64_t{c.oob_avail_step_size} * c.oob_avail_steps;
    if (per_page > 255) {
        NANDT_ERR("nandt err: invalid config oob para(step_size=%d,steps=%d)\r\n", c.oob_avail_step_size,
                  c.oob_avail_steps);
        return -22;
    }
    // Rounds up, so a record one byte over a multiple of per_page costs a whole extra page.
    const int64_t pages = (per_page + NANDT_OOB_INFO_SIZE - 1) / per_page;
    // With >=, the record must end before the last page. For example, start page 1 with 3 record
    // pages fails when page_num is 4.
    if (c.oob_avail_start_page + pages >= dev->page_num) {
        NANDT_ERR("nandt err: invalid config oob para(start_page=%d,step_size=%d,steps=%d)\r\n", c.oob_avail_start_page,
                  c.oob_avail_step_size, c.oob_avail_steps);
        return -22;
    }
    // Each chunk must fit inside its own stride: a stride of 16 with a step size of 4 allows
    // offsets 0 to 12.
    const int32_t step = dev->oob_size / c.oob_avail_steps;
    if (c.oob_avail_step_offset < 0 || int64_t{c.oob_avail_step_offset} + c.oob_avail_step_size > step) {
        NANDT_ERR("nandt err: invalid config oob avail step offset %d, oob avail page size %d, oob step size %d\r\n",
                  c.oob_avail_step_offset, c.oob_avail_step_size, step);
        return -22;
    }
    return 0;
}

}  // extern "C"
