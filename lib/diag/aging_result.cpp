// Burn-in results: the ten in-memory result lists, the detail area they are
// loaded from, and the pass answers of records and test items.
#include <varda/flash.h>
#include <varda/log.h>
#include <varda/os.h>

#include "aging_internal.h"

namespace varda::aging {
namespace {

// Owner value passed to every dc_malloc in this file, whose blocks are all released with dc_free.
constexpr uint32_t kOwner = 0x666;
// The class of a result is its tag's high byte, and each class 0 to 9 has one list: tag 0x30C goes
// to list 3, and tag 0x40E to list 4.
constexpr uint32_t kClasses = 10;
constexpr uint32_t kMaxData = 0x400000;

// Sentinel of a circular doubly linked list; head_node reinterprets it as a node and uses only
// next and prev. An empty list points at itself both ways.
struct Head {
    aging_result_node *next;
    aging_result_node *prev;
};

// Single instance g_lists, reset to these defaults by forget_results. area is the RAM copy of the
// detail flash area read by aging_result_init, which aging_result_add_to_flash also appends to.
// loaded is set once the area's elements have become nodes, and loading marks that conversion in
// progress.
struct Lists {
    Head heads[kClasses];
    uint8_t *area = nullptr;
    uint32_t size = 0;
    bool initialised = false;
    bool loaded = false;
    bool loading = false;
} g_lists;

aging_result_node *head_node(uint32_t cls) { return reinterpret_cast<aging_result_node *>(&g_lists.heads[cls]); }

// Pointer comparison over all ten lists, so delete only unlinks nodes found in a list; a pointer
// already deleted is no longer found.
bool in_list(const aging_result_node *node)
{
    for (uint32_t c = 0; c < kClasses; ++c)
        for (aging_result_node *n = head_node(c)->next; n != head_node(c); n = n->next)
            if (n == node)
                return true;
    return false;
}

// Each whole element of the area becomes a node through aging_result_add; loaded is set only when
// every add succeeded.
int load_lists()
{
    if (g_lists.loaded)
        return AGING_OK;
    if (g_lists.area == nullptr)
        return AGING_OK;
    int rc = AGING_OK;
    // loading makes the nested aging_result_add calls skip their own load_lists.
    g_lists.loading = true;
    // Oldest first, so that each list ends newest first as when added.
    walk_detail(g_lists.area, g_lists.size, [&](uint32_t at, uint16_t len, uint16_t tag) {
        // After the first failed add, later elements are skipped and that error is returned.
        if (rc == AGING_OK)
            rc = aging_result_add(tag, len, g_lists.area + at + 4);
    });
    g_lists.loading = false;
    if (rc == AGING_OK)
        g_lists.loaded = true;
    return rc;
}

// Visits list cls newest first. A child of -1 takes every node, otherwise only nodes whose tag low
// byte equals child (child 12 matches tag 0x30C). The callback gets the class, the low byte, the
// data and 1.
void for_each(uint32_t cls, int child, aging_result_callback cb)
{
    if (cb == nullptr)
        return;
    for (aging_result_node *n = head_node(cls)->next; n != head_node(cls); n = n->next)
        if (child < 0 || (n->tag & 0xff) == static_cast<uint32_t>(child))
            cb(cls, n->tag & 0xffu, n->data, 1);
}

// One row per child test item. id is the seg record it reads. Set pending bits in status mean the
// item has not run (with pending 0, not run is status 0xffff), and set fail bits mean it failed.
struct Child {
    uint32_t child;
    uint16_t id;
    uint16_t pending;
    uint16_t fail;  // 0: pass is status 0
};

// Child 3, for example, reads record 1, is pending while bit 0x400 is set and has failed when bit
// 0x04 is set.
const Child kChildren[] = {
    {1, 1, 0x100, 0x01},  {2, 1, 0x200, 0x02},  {3, 1, 0x400, 0x04},  {4, 1, 0x2000, 0x20},
    {18, 1, 0x1000, 0x10}, {19, 1, 0x4000, 0x40}, {9, 2, 0x100, 0x01},  {10, 2, 0x200, 0x02},
    {11, 2, 0x400, 0x04}, {12, 3, 0x100, 0x01}, {13, 3, 0x200, 0x02}, {6, 5, 0, 0},
    {7, 6, 0, 0},         {8, 7, 0, 0},         {14, 4, 0, 0},
};

}  // namespace

// Nodes are freed only when initialised is set, since before that the heads may not be linked. The
// reset makes the next call read flash again.
void forget_results()
{
    if (g_lists.initialised)
        for (uint32_t c = 0; c < kClasses; ++c)
            for (aging_result_node *n = head_node(c)->next, *next; n != head_node(c); n = next) {
                next = n->next;
                dc_free(n->data);
                dc_free(n);
            }
    dc_free(g_lists.area);
    g_lists = Lists{};
}

}  // namespace varda::aging

using namespace varda::aging;

extern "C" {

// Returns at once after a success. The heads are emptied before anything can fail, but initialised
// is set only after the area is read, so a failed malloc or read is tried again on the next call.
// Without a configured, nonzero detail offset and size, the lists work in memory only and area
// stays null.
int aging_result_init(void)
{
    if (g_lists.initialised)
        return AGING_OK;
    for (uint32_t c = 0; c < kClasses; ++c)
        g_lists.heads[c] = {head_node(c), head_node(c)};
    const aging_config_info &cfg = g_state.cfg;
    if (configured() && cfg.detail_offset != 0 && cfg.detail_size != 0) {
        auto *area = static_cast<uint8_t *>(dc_malloc(cfg.detail_size, kOwner));
        if (area == nullptr) {
            dc_log_msg(DC_LOG_INFO, "Malloc failed!\r\n");
            return AGING_NO_MEM;
        }
        if (const dc_errcode rc = dc_flash_read(cfg.detail_flash, cfg.detail_offset, cfg.detail_size, area);
            rc != DC_OK) {
            dc_log_msg(DC_LOG_INFO, "Flash read failed(0x%x)!\r\n", rc);
            dc_free(area);
            return static_cast<int>(rc);
        }
        g_lists.area = area;
        g_lists.size = cfg.detail_size;
    }
    g_lists.initialised = true;
    return AGING_OK;
}

// Copies data into a new node linked first in its class's list, so each list runs newest first. A
// zero size still allocates one byte.
int aging_result_add(uint16_t tag, uint32_t size, const void *data)
{
    (void)aging_result_init();
    // A failed init is reported as no memory whatever its cause.
    if (!g_lists.initialised)
        return AGING_NO_MEM;
    if (data == nullptr || size > kMaxData || (tag >> 8) >= kClasses)
        return AGING_BAD_ARG;
    // The stored results come first, so that a result added now is neither
    // lost behind them nor loaded a second time from flash.
    if (!g_lists.loaded && !g_lists.loading)
        if (const int rc = load_lists(); rc != AGING_OK)
            return rc;
    auto *node = static_cast<aging_result_node *>(dc_malloc_zero(sizeof(aging_result_node), kOwner));
    void *copy = dc_malloc(size == 0 ? 1 : size, kOwner);
    if (node == nullptr || copy == nullptr) {
        dc_free(node);
        dc_free(copy);
        return AGING_NO_MEM;
    }
    std::memcpy(copy, data, size);
    node->data = copy;
    node->tag = tag;
    node->size = size;
    // The old first node's prev is set before head->next is replaced; on an empty list head->next
    // is the head itself, so head->prev also becomes the node.
    aging_result_node *head = head_node(tag >> 8);
    node->next = head->next;
    node->prev = head;
    head->next->prev = node;
    head->next = node;
    return AGING_OK;
}

int aging_result_delete(aging_result_node *node)
{
    (void)aging_result_init();
    if (node == nullptr || !in_list(node))
        return AGING_BAD_ARG;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    // Only the node and its data: the loaded area stays in use.
    dc_free(node->data);
    dc_free(node);
    return AGING_OK;
}

aging_result_node *aging_result_first(uint32_t cls)
{
    (void)aging_result_init();
    if (cls >= kClasses || !g_lists.initialised || head_node(cls)->next == head_node(cls))
        return nullptr;
    return head_node(cls)->next;
}

// Appends one element at the free offset found by walk_detail, in both the RAM copy and flash, and
// adds no node. With size 0x1000 and free offset 0xFA0, a length of 96 needs 0xFA0 + 4 + 96 =
// 0x1004 bytes, so it fails for lack of space.
int aging_result_add_to_flash(uint16_t tag, uint16_t len, const void *data)
{
    (void)aging_result_init();
    if (data == nullptr) {
        dc_log_msg(DC_LOG_ERROR, "param is NULL\n");
        return AGING_BAD_ARG;
    }
    if (g_lists.area == nullptr)
        return AGING_UNCONFIGURED;
    const uint32_t free_at = walk_detail(g_lists.area, g_lists.size, [](uint32_t, uint16_t, uint16_t) {});
    if (free_at >= g_lists.size || uint64_t{free_at} + 4 + len > g_lists.size) {
        dc_log_msg(DC_LOG_INFO, "Add record to flash failed, because of no space!\r\n");
        return AGING_NO_SPACE;
    }
    // Only erased space is programmed, length and value first, then the
    // tag: a cut leaves every earlier element whole, and the half-written
    // one is told by its erased tag.
    dc_flash_interf *obj = g_state.cfg.detail_flash < DC_FLASH_COUNT ? g_flash_interf[g_state.cfg.detail_flash] : nullptr;
    if (obj == nullptr || obj->write == nullptr)
        return AGING_BAD_ARG;
    // el is in the RAM copy, so later walks see the new element at once.
    uint8_t *el = g_lists.area + free_at;
    const uint32_t flash_at = g_state.cfg.detail_offset + free_at;
    dc_errcode rc = DC_OK;
    // A nonzero answer means all 4 + len bytes are still 0xFF.
    if (dc_mem_area_is(el, 4u + len, 0xFF) != 0) {
        put16(el, 0, len);
        std::memcpy(el + 4, data, len);
        // Only the length is written here; the tag stays erased until the data is in.
        rc = obj->write(obj, flash_at, 2, el);
        if (rc == DC_OK && len != 0)
            rc = obj->write(obj, flash_at + 4, len, el + 4);
        if (rc == DC_OK) {
            put16(el, 2, tag);
            rc = obj->write(obj, flash_at + 2, 2, el + 2);
        }
    } else {
        // A damaged area: programmed bytes behind the free head.  Programming
        // cannot clear them, so the element goes through the erasing write.
        put16(el, 0, len);
        put16(el, 2, tag);
        std::memcpy(el + 4, data, len);
        rc = dc_flash_write(g_state.cfg.detail_flash, flash_at, 4u + len, el);
    }
    if (rc != DC_OK) {
        dc_log_msg(DC_LOG_INFO, "Add record to flash failed(0x%x), because of writing flash failed!\r\n", rc);
        // What reached flash is unknown: take the copy from flash again.
        (void)dc_flash_read(g_state.cfg.detail_flash, flash_at, 4 + len, el);
    }
    return static_cast<int>(rc);
}

// Finds seg record id and sets pass by its rule: ids 1 and 2 test status against mask, id 3
// against the word at byte 48, and ids 4 to 6 need status 0. Any other id leaves *pass unchanged.
// Every detail result of class id then goes to cb.
int aging_seg_test_result_get(uint32_t *pass, uint32_t id, aging_result_callback cb)
{
    aging_seg_record rec;
    uint32_t index = 0;
    if (aging_seg_find(&rec, static_cast<uint16_t>(id), &index) != AGING_OK) {
        dc_log_msg(DC_LOG_INFO, "Not do aging(%d) test\r\n", static_cast<int>(id));
        return AGING_NOT_FOUND;
    }
    if (pass == nullptr) {
        dc_log_msg(DC_LOG_INFO, "result is null pointer!\r\n");
        return AGING_BAD_ARG;
    }
    switch (id) {
    case 1: case 2:
        *pass = (rec.status & rec.mask) == 0 ? 1 : 0;
        break;
    case 3:
        *pass = (rec.status & get32(&rec, 48)) == 0 ? 1 : 0;
        break;
    case 4: case 5: case 6:
        *pass = rec.status == 0 ? 1 : 0;
        break;
    default:
        break;
    }
    dc_log_msg(DC_LOG_INFO, "Id(%d), status(0x%x), times(%u), success_cnt(%u), failure_cnt(%u)\r\n",
               static_cast<int>(id), rec.status, rec.times, rec.success, rec.failure);
    (void)aging_result_init();
    if (const int rc = load_lists(); rc != AGING_OK)
        return rc;
    // Only ids 0 to 9 have a list, so other found ids return OK without calling cb.
    if (id < kClasses && g_lists.initialised)
        for_each(id, -1, cb);
    return AGING_OK;
}

int aging_seg_child_test_result_get(uint32_t *pass, uint32_t child, aging_result_callback cb)
{
    if (pass == nullptr) {
        dc_log_msg(DC_LOG_ERROR, "param is NULL\n");
        return AGING_BAD_ARG;
    }
    const Child *row = nullptr;
    // The last matching row wins.
    for (const Child &c : kChildren)
        if (c.child == child)
            row = &c;
    aging_seg_record rec;
    uint32_t index = 0;
    if (row == nullptr || aging_seg_find(&rec, row->id, &index) != AGING_OK) {
        dc_log_msg(DC_LOG_INFO, "Not do aging_child(%d) test\r\n", static_cast<int>(child));
        return AGING_NOT_FOUND;
    }
    // Child 9 reads record 2: status 0x0102 has pending bit 0x100 set, so not found; status 0x0002
    // is not pending, its fail bit 0x02 is set, so pass is 0.
    const bool pending = row->pending != 0 ? (rec.status & row->pending) != 0 : rec.status == 0xffff;
    if (pending) {
        dc_log_msg(DC_LOG_INFO, "Not do aging_child(%d) test\r\n", static_cast<int>(child));
        return AGING_NOT_FOUND;
    }
    *pass = row->fail != 0 ? ((rec.status & row->fail) == 0 ? 1 : 0) : (rec.status == 0 ? 1 : 0);
    dc_log_msg(DC_LOG_INFO, "child_id(%d), status(0x%x), result(0x%x)\r\n", static_cast<int>(child), rec.status,
               *pass);
    // Children 11 to 14 list results by row id and tag low byte: child 12 reads list 3 for tag
    // 0x30C, and child 14 reads list 4 for tag 0x40E.
    if (child < 11 || child > 14) {
        // Only the flash and NAND items keep detail results of their own.
        dc_log_msg(DC_LOG_INFO, "Not do aging_child(%d) test\r\n", static_cast<int>(child));
        return AGING_NOT_FOUND;
    }
    (void)aging_result_init();
    if (const int rc = load_lists(); rc != AGING_OK)
        return rc;
    if (g_lists.initialised)
        for_each(row->id, static_cast<int>(child), cb);
    return AGING_OK;
}

}  // extern "C"
