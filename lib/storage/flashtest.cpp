// The flash test's public face: the handle and its setters, a run with its
// init checks and the chip CRC compared at both ends, the wear statistics
// from the flash driver's monitor, and the storage tests' abort hooks.
#include "flashtest_internal.h"

#include <varda/flash.h>
#include <varda/log.h>
#include <varda/os.h>

#include <fcntl.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// These pin the result layout that callers share: 88 bytes, with failure_count at byte 72 and
// addr_bus_bitmap at byte 80. The monitor record must be DC_FLASH_TEST_MONITOR_REC bytes, which is
// the stride run_init allocates with and the header size monitor_analyse skips.
static_assert(sizeof(dc_flash_test_result) == 88);
static_assert(offsetof(dc_flash_test_result, failure_count) == 72);
static_assert(offsetof(dc_flash_test_result, addr_bus_bitmap) == 80);
static_assert(sizeof(dc_flash_monitor_rec) == DC_FLASH_TEST_MONITOR_REC);

namespace varda::flashtest {
namespace {

// Driver node that reports per-block erase and write figures. It is opened read-write only for the
// length of one monitor_analyse call.
constexpr const char *kMonitorNode = "/dev/cfi_info0";
constexpr dc_log_id kMonitorLog = DC_ERRCODE(DC_CLASS_FLASH_STAT, 0, DC_LOG_ERROR);
constexpr dc_errcode kMonitorOpen = DC_ERRCODE(DC_CLASS_FLASH_STAT, 0, DC_REASON_OPEN);
constexpr dc_errcode kMonitorRequest = DC_ERRCODE(DC_CLASS_FLASH_STAT, 0, 0x08);

// Shared by every handle; -1 while closed.
int g_monitor_fd = -1;

struct Series {
    uint32_t min, max, mean, std;
};

// Minimum, maximum, mean and mean squared deviation, in 32-bit arithmetic.
template <class Get>
Series summarise(const dc_flash_monitor_rec *recs, uint32_t n, Get get)
{
    // With no records it still reads the first record for min and max, and reports mean and std as
    // 1. This also keeps the divisions below from dividing by an n of 0.
    if (n == 0)
        return {get(recs[0]), get(recs[0]), 1, 1};
    Series s{get(recs[0]), get(recs[0]), 0, 0};
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = get(recs[i]);
        s.min = v < s.min ? v : s.min;
        s.max = v > s.max ? v : s.max;
        sum += v;
    }
    s.mean = sum / n;
    uint32_t dev = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // d wraps when a value is below the mean, but its square modulo 2^32 matches the true
        // square: 3 - 5 gives 0xFFFFFFFE, whose square wraps to 4.
        const uint32_t d = get(recs[i]) - s.mean;
        dev += d * d;
    }
    s.std = dev / n;
    return s;
}

// Prints one summary line; kind Erase and of max give "[statistics.Erase] In n blocks of max,
// ...". The `end` argument lets the last line of each kind close with a newline.
void print_series(const char *kind, const char *of, uint32_t n, const Series &s, const char *end)
{
    std::printf("\r\n[statistics.%s] In %u blocks of %s, min=%u,max=%u,mean=%u,std=%u.%s", kind, n, of, s.min, s.max,
                s.mean, s.std, end);
}

// Frees the per-run buffers and nulls their pointers, so a second call, or dc_flash_test_delete
// after a run, frees nothing twice. pattern_buf lies inside group_buf, so it is only nulled.
void free_run_buffers(Handle &h)
{
    std::free(h.block_crc);
    std::free(h.group_buf);
    std::free(h.monitor);
    h.block_crc = nullptr;
    h.group_buf = nullptr;
    h.pattern_buf = nullptr;
    h.monitor = nullptr;
}

// Init checks of a run; on failure init_error is set and the code returned.
dc_errcode run_init(Handle &h, dc_flash_test_result &r)
{
    const uint32_t bs = h.block_size;
    if (const dc_errcode rc = dc_flash_get_size(h.flash_index, &h.chip_size); rc != DC_OK) {
        r.init_error = DC_FLASH_TEST_INIT_SIZE;
        return rc;
    }
    // The whole-chip CRC is taken before anything is written; dc_flash_test compares it with a
    // second CRC after the run.
    if (const dc_errcode rc = chip_crc(h, h.chip_crc); rc != DC_OK) {
        r.init_error = DC_FLASH_TEST_INIT_CRC;
        return rc;
    }
    // One allocation holds the group plus one more block for the pattern. With 4 blocks per group
    // of 0x10000 bytes it is 0x50000 bytes, and pattern_buf starts at 0x40000.
    h.group_buf = static_cast<uint8_t *>(std::malloc(std::size_t{h.blocks_per_group} * bs + bs));
    if (h.group_buf == nullptr) {
        r.init_error = DC_FLASH_TEST_INIT_GROUP;
        return DC_FLASH_TEST_NO_MEM;
    }
    h.pattern_buf = h.group_buf + std::size_t{h.blocks_per_group} * bs;
    // One zeroed CRC slot for each block of a group.
    h.block_crc = static_cast<uint32_t *>(std::calloc(h.blocks_per_group, sizeof(uint32_t)));
    if (h.block_crc == nullptr) {
        r.init_error = DC_FLASH_TEST_INIT_CRC_ARR;
        return DC_FLASH_TEST_NO_MEM;
    }
    // Allocates block_count + 1 records. The first record's space holds the count the driver
    // writes, and the records follow it, which is how monitor_analyse reads them.
    h.monitor = static_cast<uint8_t *>(std::calloc(std::size_t{h.block_count} + 1, DC_FLASH_TEST_MONITOR_REC));
    if (h.monitor == nullptr) {
        r.init_error = DC_FLASH_TEST_INIT_MONITOR;
        return DC_FLASH_TEST_NO_MEM;
    }
    // Type and sector size are read last. run_body uses the type to decide on the address-bus
    // test, and write_and_compare uses both.
    if (const dc_errcode rc = dc_flash_get_flash_type(h.flash_index, &h.flash_type); rc != DC_OK) {
        r.init_error = DC_FLASH_TEST_INIT_TYPE;
        return rc;
    }
    if (const dc_errcode rc = dc_flash_get_sector_size(h.flash_index, &h.sector_size); rc != DC_OK) {
        r.init_error = DC_FLASH_TEST_INIT_SECTOR;
        return rc;
    }
    return DC_OK;
}

// Steps 4-7 of a run: the address bus, then the segments.
dc_errcode run_body(Handle &h, dc_flash_test_result &r)
{
    std::printf("sector_size is 0x%x\n", h.sector_size);
    std::printf("0x%x\n", h.chip_crc);
    // Only type 0 gets the address-bus test; any other type prints the SPI note instead.
    if (h.flash_type == 0) {
        std::printf("test addr bus...\n");
        uint32_t bus[2] = {};
        const dc_errcode rc = dc_flash_test_addr_bus(&h, bus);
        // The first bus word is stored even when the test fails, so the result keeps what the test
        // reported.
        r.addr_bus_bitmap = bus[0];
        if (rc != DC_OK) {
            std::printf("addr bus test fail\n");
            r.init_error = DC_FLASH_TEST_INIT_BUS;
            return DC_FLASH_TEST_ADDR_BUS;
        }
        std::printf("addr bus test ok\n");
    } else {
        std::printf("spi flash, no need to test addr bus...\n");
    }
    std::printf("Start test flash%u\ntotal block num 0x%x=%u\n", h.flash_index, h.block_count, h.block_count);
    dc_test_abort_init();
    // total_blocks is 16-bit, so only the low 16 bits of the block count are kept.
    r.total_blocks = static_cast<uint16_t>(h.block_count);
    r.tested_blocks = 0;
    r.failure_count = 0;

    dc_errcode result = DC_OK;
    // With no configured segments, the whole chip from address 0 is one segment. Otherwise
    // segments run in order until one fails.
    if (h.segments == nullptr) {
        result = run_segment(h, {0, h.block_count * h.block_size});
    } else {
        for (uint32_t i = 0; i < h.seg_count && result == DC_OK; ++i)
            result = run_segment(h, h.segments[i]);
    }
    // The monitor is read after the segments whatever their result, bounded by block_count. Its
    // own status is not returned.
    monitor_analyse(h.monitor, h.block_count);
    dc_test_abort_exit();
    return result;
}

}  // namespace

// Fetches the driver's monitor data into `monitor` and turns each block's totals into
// per-operation averages in place. It then prints min, max and mean summaries for erase and write.
// The buffer must hold the header and min(count, limit) records. A null buffer returns 1.
dc_errcode monitor_analyse(void *monitor, uint32_t limit)
{
    if (monitor == nullptr) {
        std::printf("%s: param is NULL\n", "dc_test_monitor_info_analyse");
        return 1;
    }
    g_monitor_fd = dc_open2(kMonitorNode, O_RDWR | O_NOFOLLOW);
    if (g_monitor_fd < 0) {
        dc_log_msg(kMonitorLog, "open %s error!\n", kMonitorNode);
        return kMonitorOpen;
    }
    const int r = dc_ioctl3(g_monitor_fd, DC_FLASH_TEST_MONITOR_IOC, monitor);
    // The node is closed right after the request, so g_monitor_fd is -1 again on every path past
    // this point.
    dc_close(g_monitor_fd);
    g_monitor_fd = -1;
    if (r != 0) {
        dc_log_msg(kMonitorLog, "flash stat ioctl(get monitor info) error![0x%x]\n", static_cast<unsigned>(r));
        return kMonitorRequest;
    }
    // The driver's record count is the first u32 of the buffer, and the records start one record
    // size in.
    uint32_t n = 0;
    std::memcpy(&n, monitor, sizeof n);
    // The driver's count is not trusted past the array a run allocated.
    n = n < limit ? n : limit;
    auto *recs = reinterpret_cast<dc_flash_monitor_rec *>(static_cast<uint8_t *>(monitor) + DC_FLASH_TEST_MONITOR_REC);
    for (uint32_t i = 0; i < n; ++i) {
        // The division happens in place, so a total of 300 over 3 erases becomes 100. A zero count
        // prints a note and leaves the total as it was, and the buffer stays changed after the
        // call.
        if (recs[i].erase_count != 0)
            recs[i].erase_total /= recs[i].erase_count;
        else
            std::printf("\r\n erase_count div zero:i=%u,blk_num=%u", i, n);
        if (recs[i].write_count != 0)
            recs[i].write_total /= recs[i].write_count;
        else
            std::printf("\r\n write_count div zero:i=%u,blk_num=%u", i, n);
    }
    using R = const dc_flash_monitor_rec &;
    // Six lines: for erase and then for write, the per-block min, max and mean, each summarised
    // across the blocks.
    print_series("Erase", "min", n, summarise(recs, n, [](R r) { return r.erase_min; }), "");
    print_series("Erase", "max", n, summarise(recs, n, [](R r) { return r.erase_max; }), "");
    print_series("Erase", "mean", n, summarise(recs, n, [](R r) { return r.erase_total; }), "\n");
    print_series("Write", "min", n, summarise(recs, n, [](R r) { return r.write_min; }), "");
    print_series("Write", "max", n, summarise(recs, n, [](R r) { return r.write_max; }), "");
    print_series("Write", "mean", n, summarise(recs, n, [](R r) { return r.write_total; }), "\n");
    return DC_OK;
}

}  // namespace varda::flashtest

using namespace varda::flashtest;

extern "C" {

// Abort hooks for the storage tests. Each one returns 0, so dc_test_is_abort never reports an
// abort.
int dc_test_abort_init(void) { return 0; }
int dc_test_is_abort(void) { return 0; }
int dc_test_abort_exit(void) { return 0; }

// With UINT32_MAX as the limit, the driver's record count is used as it stands.
dc_errcode dc_test_monitor_info_analyse(void *monitor) { return monitor_analyse(monitor, UINT32_MAX); }

// Queries block count and size before checking `out`, so a driver error is returned ahead of a
// null out. calloc leaves every optional setting null or 0, and the group size defaults to
// min(block count, DC_FLASH_TEST_GROUP_BLOCKS).
dc_errcode dc_flash_test_create(uint32_t flash, dc_flash_test_handle **out)
{
    uint32_t count = 0, size = 0;
    if (const dc_errcode rc = dc_flash_get_block_num(flash, &count); rc != DC_OK) {
        std::printf("dc_flash_get_block_num error, ret:0x%0x\n", rc);
        return rc;
    }
    if (const dc_errcode rc = dc_flash_get_block_size(flash, &size); rc != DC_OK) {
        std::printf("dc_flash_get_block_size error, ret:0x%0x\n", rc);
        return rc;
    }
    if (out == nullptr) {
        std::printf("handle test error\n");
        return DC_FLASH_TEST_NO_MEM;
    }
    auto *h = static_cast<dc_flash_test_handle *>(std::calloc(1, sizeof(dc_flash_test_handle)));
    if (h == nullptr) {
        std::printf("flash test error\n");
        return DC_FLASH_TEST_NO_MEM;
    }
    h->flash_index = flash;
    h->block_count = count;
    h->block_size = size;
    h->blocks_per_group = count < DC_FLASH_TEST_GROUP_BLOCKS ? count : DC_FLASH_TEST_GROUP_BLOCKS;
    *out = h;
    return DC_OK;
}

// Frees the configuration arrays and any run buffers. The caller's message buffer and callbacks
// are not freed.
dc_errcode dc_flash_test_delete(dc_flash_test_handle *h)
{
    if (h == nullptr)
        return DC_FLASH_TEST_BAD_PARAM;
    std::free(h->segments);
    std::free(h->skip_map);
    free_run_buffers(*h);
    std::free(h);
    return DC_OK;
}

// Only 0 and 1 are accepted.
dc_errcode dc_flash_test_config_crc_err_policy(dc_flash_test_handle *h, uint32_t policy)
{
    if (h == nullptr || policy > 1)
        return DC_FLASH_TEST_BAD_PARAM;
    h->crc_err_policy = policy;
    return DC_OK;
}

// The hook runs at the start of each dc_flash_test, before the result is zeroed, so anything it
// writes into the result is cleared.
dc_errcode dc_flash_test_config_prev_process(dc_flash_test_handle *h, dc_flash_test_prev_fn fn)
{
    if (h == nullptr || fn == nullptr)
        return DC_FLASH_TEST_BAD_PARAM;
    h->prev_process = fn;
    return DC_OK;
}

// Marks blocks [first, first + count) as skipped, and calls add up. With 100 blocks, first 98
// accepts a count of 2 and rejects a count of 3.
dc_errcode dc_flash_test_config_skip_block(dc_flash_test_handle *h, uint32_t first, uint32_t count)
{
    // count is held against what is left after first, so the sum cannot wrap.
    if (h == nullptr || first >= h->block_count || count == 0 || count > h->block_count - first)
        return DC_FLASH_TEST_BAD_PARAM;
    // One byte per block, allocated on the first call and zeroed so that unmarked blocks are
    // tested.
    if (h->skip_map == nullptr) {
        h->skip_map = static_cast<uint8_t *>(std::calloc(h->block_count, 1));
        if (h->skip_map == nullptr)
            return DC_FLASH_TEST_NO_MEM;
    }
    std::memset(h->skip_map + first, 1, count);
    return DC_OK;
}

// Appends segments across calls, up to block_count in total. The capacity check counts all `num`
// entries, including those dropped below, and dropped entries still leave the result DC_OK.
dc_errcode dc_flash_test_config_segment(dc_flash_test_handle *h, const dc_flash_test_seg *segs, uint32_t num)
{
    if (h == nullptr || segs == nullptr || num == 0) {
        std::printf("%s: param is NULL or uiseg_num(%u) equals 0\n", "dc_flash_test_config_segment", num);
        return DC_FLASH_TEST_BAD_PARAM;
    }
    if (h->segments == nullptr) {
        h->segments = static_cast<dc_flash_test_seg *>(std::calloc(h->block_count, sizeof(dc_flash_test_seg)));
        if (h->segments == nullptr)
            return DC_FLASH_TEST_NO_MEM;
        h->seg_capacity = h->block_count;
    }
    if (uint64_t{h->seg_count} + num > h->seg_capacity) {
        std::printf("flash test config seg num %u is too big\n", num);
        return DC_FLASH_TEST_TOO_MANY;
    }
    const uint64_t chip = uint64_t{h->block_count} * h->block_size;
    // On a 0x100000-byte chip, start 0xFFFF0 with length 0x20 ends at 0x100010, so that entry is
    // printed and dropped.
    for (uint32_t i = 0; i < num; ++i) {
        // 64-bit end: a segment that wraps 32 bits runs past the chip.
        if (segs[i].start >= chip || uint64_t{segs[i].start} + segs[i].length > chip) {
            std::printf("block_num:0x%x block_size:0x%x\n", h->block_count, h->block_size);
            std::printf("seg start:0x%x length:0x%x invalid\n", segs[i].start, segs[i].length);
            continue;
        }
        h->segments[h->seg_count++] = segs[i];
    }
    return DC_OK;
}

// Stores the mask and parameter as given; no bits are checked here.
dc_errcode dc_flash_test_config_algorithm(dc_flash_test_handle *h, const dc_flash_test_alg_cfg *cfg)
{
    if (h == nullptr || cfg == nullptr)
        return DC_FLASH_TEST_BAD_PARAM;
    h->alg_mask = cfg->mask;
    h->alg_param = cfg->param;
    return DC_OK;
}

// The caller keeps ownership of the buffer. size is at least 1, so the terminator at buf[0] stays
// inside it and the buffer starts as an empty string.
dc_errcode dc_flash_test_config_msg_buffer(dc_flash_test_handle *h, char *buf, uint32_t size)
{
    if (h == nullptr || buf == nullptr || size == 0)
        return DC_FLASH_TEST_BAD_PARAM;
    h->msg_buf = buf;
    h->msg_size = size;
    buf[0] = '\0';
    return DC_OK;
}

// Clamped to block_count. run_init sizes group_buf and block_crc from this value, so a change
// takes effect at the next run.
dc_errcode dc_flash_test_config_block_num_per_group(dc_flash_test_handle *h, uint32_t n)
{
    if (h == nullptr || n == 0)
        return DC_FLASH_TEST_BAD_PARAM;
    h->blocks_per_group = n < h->block_count ? n : h->block_count;
    return DC_OK;
}

// Either function may be null, and nulls replace any earlier pair.
dc_errcode dc_flash_test_config_backup_func(dc_flash_test_handle *h, dc_flash_test_backup_fn backup,
                                            dc_flash_test_restore_fn restore)
{
    if (h == nullptr)
        return DC_FLASH_TEST_BAD_PARAM;
    h->backup = backup;
    h->restore = restore;
    return DC_OK;
}

// A run goes: prev_process, zero the result, init checks with the baseline CRC, body, free
// buffers, then a second chip CRC. h->result is set only while the run lasts, so record_failure
// lists failures only during a test.
dc_errcode dc_flash_test(dc_flash_test_handle *h, dc_flash_test_result *result)
{
    if (h == nullptr || result == nullptr) {
        std::printf("%s: param is NULL\n", "dc_flash_test");
        return DC_FLASH_TEST_BAD_PARAM;
    }
    if (h->prev_process != nullptr)
        h->prev_process(h, result);
    std::memset(result, 0, sizeof *result);
    h->result = result;
    const int64_t began = now_seconds();
    std::printf("caculate whole chip crc ...");
    std::fflush(stdout);

    if (const dc_errcode rc = run_init(*h, *result); rc != DC_OK) {
        // Init can fail after some buffers were allocated, and the body will not run, so they are
        // freed here.
        free_run_buffers(*h);
        std::printf("<0x%x>flash test init fail\n", rc);
        h->result = nullptr;
        return rc;
    }
    dc_errcode rc = run_body(*h, *result);

    // The run buffers are released before the closing CRC, so none stay allocated between runs.
    free_run_buffers(*h);
    uint32_t after = 0;
    // An error from the body wins over a CRC problem. A changed CRC becomes the returned code only
    // when the body passed.
    if (const dc_errcode crc_rc = chip_crc(*h, after); crc_rc != DC_OK) {
        std::printf("After test, caculate flash crc fail, rc=0x%x\n", crc_rc);
        result->init_error = DC_FLASH_TEST_INIT_BUS;
        rc = rc != DC_OK ? rc : crc_rc;
    } else if (after != h->chip_crc) {
        result->init_error = DC_FLASH_TEST_INIT_CHANGED;
        std::printf("After test, crc %x != old %x\n", after, h->chip_crc);
        rc = rc != DC_OK ? rc : DC_FLASH_TEST_CHANGED;
    }
    // Whole seconds of the monotonic clock, so changes to the wall clock do not affect it.
    result->seconds = static_cast<uint32_t>(now_seconds() - began);
    std::printf("\nEnd flash%u test. consumed %us\n", h->flash_index, result->seconds);
    h->result = nullptr;
    return rc;
}

}  // extern "C"
