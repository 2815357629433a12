// NAND test engine PEB lists: six circular lists of the device record that
// together hold every PEB of the partition once.  Counts are kept by the
// callers; linking and unlinking never change them.
#include "nandt_internal.h"

#include <brakset.h>

#include <array>
#include <cstdlib>

namespace {

// Pairs a list's display name with a pointer to its count field inside the device record.
struct ListRef {
    const char *name;
    int32_t *count;
};

// The list of dev whose head is `list`; a null name for a foreign head.
ListRef which(nandt_dev *dev, nandt_list_head *list)
{
    // The table is rebuilt on each call from dev's own heads; since the six heads are distinct, at
    // most one entry can match.
    const std::array<std::pair<nandt_list_head *, ListRef>, 6> lists = {{
        {&dev->free_list, {"free", &dev->free_peb_count}},
        {&dev->data_list, {"data", &dev->data_peb_count}},
        {&dev->backup_list, {"backup", &dev->backup_peb_count}},
        {&dev->step_list, {"step", &dev->step_peb_count}},
        {&dev->bad_list, {"bad", &dev->bad_peb_count}},
        {&dev->unknown_list, {"unknown", &dev->unknown_peb_count}},
    }};
    for (const auto &[head, ref] : lists)
        if (head == list)
            return ref;
    return {nullptr, nullptr};
}

// Inserts node just before at. Passing the head appends at the tail, and passing head->next puts
// it first. The node's old links are overwritten, so it must not still be linked elsewhere.
void link_before(nandt_list_head *node, nandt_list_head *at)
{
    node->prev = at->prev;
    node->next = at;
    at->prev->next = node;
    at->prev = node;
}

// A node with a null link is only made self-linked, never spliced out of a list. Because the node
// always ends self-linked, unlinking it twice does no harm.
void unlink(nandt_list_head *node)
{
    if (node->next != nullptr && node->prev != nullptr) {
        node->prev->next = node->next;
        node->next->prev = node->prev;
    }
    node->next = node;
    node->prev = node;
}

// The cast is valid only because the link is the first member of nandt_peb, as the next line
// asserts.
nandt_peb *peb_of(nandt_list_head *link) { return reinterpret_cast<nandt_peb *>(link); }
static_assert(offsetof(nandt_peb, list) == 0);

}  // namespace

extern "C" {

// Bad input gives the fixed strings "error" or "invalid" instead of null, so callers can always
// print the result.
const char *nandt_list_name(nandt_dev *dev, nandt_list_head *list)
{
    if (dev == nullptr || list == nullptr) {
        NANDT_ERR("nandt err: nandt dev error\r\n");
        return "error";
    }
    const ListRef ref = which(dev, list);
    if (ref.name == nullptr) {
        NANDT_ERR("nandt err: Invalid peb list to get name\r\n");
        return "invalid";
    }
    return ref.name;
}

// A negative count is first reset to 0, so after the increment it reads 1.
void nandt_inc_list_peb_count(nandt_dev *dev, nandt_list_head *list)
{
    if (dev == nullptr || list == nullptr) {
        NANDT_ERR("nandt err: nandt dev error\r\n");
        return;
    }
    const ListRef ref = which(dev, list);
    if (ref.name == nullptr) {
        NANDT_ERR("nandt err: Invalid peb type to inc peb, something is wrong\r\n");
        return;
    }
    if (*ref.count < 0) {
        NANDT_ERR("nandt err: Invalid %s list peb count to increase(peb_count=%d), set to 0\r\n", ref.name,
                  *ref.count);
        *ref.count = 0;
    }
    ++*ref.count;
}

// The count never goes below 0: a count of 0 or less is logged and set to 0.
void nandt_dec_list_peb_count(nandt_dev *dev, nandt_list_head *list)
{
    if (dev == nullptr || list == nullptr) {
        NANDT_ERR("nandt err: para is NULL\r\n");
        return;
    }
    const ListRef ref = which(dev, list);
    if (ref.name == nullptr) {
        NANDT_ERR("nandt err: Invalid peb type to dec peb, something is wrong\r\n");
        return;
    }
    if (*ref.count > 0) {
        --*ref.count;
        return;
    }
    NANDT_ERR("nandt err: Invalid %s list peb count to decrease(peb_count=%d), set to 0\r\n", ref.name,
              *ref.count);
    *ref.count = 0;
}

// Allocates a node, copies info into it (or fills its record with 0xFF when info is null), and
// links it at the head or tail. It does not change the count, nor does it check for a duplicate
// pnum. Returns -1 for null or unlinked input, -5 for a foreign head, -12 when allocation fails,
// or the memcpy_s/memset_s code, in which case the node is freed.
int nandt_add_to_list(nandt_dev *dev, int32_t pnum, const nandt_oob_info *info, int32_t at_head,
                      nandt_list_head *list)
{
    if (dev == nullptr || list == nullptr || list->next == nullptr || list->prev == nullptr) {
        NANDT_ERR("nandt err: para is NULL\r\n");
        return -1;
    }
    const ListRef ref = which(dev, list);
    if (ref.name == nullptr) {
        NANDT_ERR("nandt err: Invalid peb type to add, something is wrong\r\n");
        return -5;
    }
    // Additions to the free list are not logged.
    if (list != &dev->free_list)
        NANDT_DBG("nandt dbg: add to %s list: PEB %d\r\n", ref.name, pnum);
    auto *node = static_cast<nandt_peb *>(std::malloc(sizeof(nandt_peb)));
    if (node == nullptr) {
        NANDT_ERR("nandt err: Failed to alloc %d bytes memory\r\n", static_cast<int>(sizeof(nandt_peb)));
        return -12;
    }
    const errno_t rc = info != nullptr ? memcpy_s(&node->oob, sizeof node->oob, info, sizeof *info)
                                       : memset_s(&node->oob, sizeof node->oob, 0xFF, sizeof node->oob);
    if (rc != EOK) {
        if (info != nullptr)
            NANDT_ERR("nandt err: memcpy_s failed! ret = %d\r\n", rc);
        else
            NANDT_ERR("nandt err: memset_s failed! ret = %d\r\n", rc);
        std::free(node);
        return rc;
    }
    node->pnum = pnum;
    link_before(&node->list, at_head != 0 ? list->next : list);
    return 0;
}

// Walks the list linearly and returns the first node with this pnum, logging each hit; returns
// null on a miss or an unlinked head.
nandt_peb *nandt_search_peb_list(nandt_dev *dev, nandt_list_head *list, int32_t pnum)
{
    if (dev == nullptr || list == nullptr || list->next == nullptr) {
        NANDT_INFO("nandt info: para is NULL\r\n");
        return nullptr;
    }
    for (nandt_list_head *l = list->next; l != list; l = l->next) {
        if (peb_of(l)->pnum == pnum) {
            NANDT_INFO("nandt info: Find pnum %d in %s list\r\n", pnum, nandt_list_name(dev, list));
            return peb_of(l);
        }
    }
    return nullptr;
}

// Unlinks node from whatever list holds it and inserts it before the first node with a larger pnum
// (or a smaller one when descending). Equal pnums therefore go after the ones already there. For
// example, 8 goes between 7 and 9 in 3, 7, 9. Counts are not touched.
void nandt_move_list_ordered(nandt_peb *node, nandt_list_head *list, int32_t descending)
{
    if (node == nullptr || list == nullptr || list->next == nullptr || list->prev == nullptr) {
        NANDT_DBG("nandt dbg: para is NULL\n");
        return;
    }
    unlink(&node->list);
    nandt_list_head *at = list->next;
    for (; at != list; at = at->next) {
        const int32_t p = peb_of(at)->pnum;
        if (descending == 0 ? p > node->pnum : p < node->pnum)
            break;
    }
    link_before(&node->list, at);
}

void nandt_destroy_peb_list(nandt_dev *dev, nandt_list_head *list)
{
    if (dev == nullptr || list == nullptr) {
        NANDT_ERR("nandt err: para is NULL\r\n");
        return;
    }
    const ListRef ref = which(dev, list);
    if (ref.name == nullptr) {
        NANDT_ERR("nandt err: Invalid peb type to destroy, something is wrong\r\n");
        return;
    }
    NANDT_DBG("nandt dbg: destroy %s list [peb count %d]:\r\n", ref.name, *ref.count);
    if (list->next == nullptr || list->prev == nullptr) {
        list->next = list->prev = list;  // a head never linked holds nothing
        return;
    }
    // Frees one node per pass and decrements the count each time, so a count that matched the list
    // ends at 0.
    while (list->next != list) {
        nandt_list_head *l = list->next;
        unlink(l);
        std::free(peb_of(l));
        nandt_dec_list_peb_count(dev, list);
    }
}

// Frees all six lists; the nodes, not the device record, are released.
void nandt_dev_destroy(nandt_dev *dev)
{
    if (dev == nullptr) {
        NANDT_ERR("nandt err: nandt dev error\r\n");
        return;
    }
    nandt_list_head *order[] = {&dev->unknown_list, &dev->bad_list,  &dev->step_list,
                                &dev->backup_list,  &dev->data_list, &dev->free_list};
    for (nandt_list_head *l : order)
        nandt_destroy_peb_list(dev, l);
}

// Sums the counts in 64 bits so the total cannot overflow. Returns 0 when it equals peb_count,
// else -1; the log's "total" field shows peb_count, not the sum.
int nandt_check_total_peb_count(nandt_dev *dev)
{
    if (dev == nullptr) {
        NANDT_INFO("nandt info: nandt dev error\r\n");
        return -1;
    }
    const int64_t total = int64_t{dev->free_peb_count} + dev->data_peb_count + dev->backup_peb_count +
                          dev->step_peb_count + dev->bad_peb_count + dev->unknown_peb_count;
    if (total == dev->peb_count)
        return 0;
    NANDT_ERR("nandt err: Peb list is not correct, something is wrong(free=%d,data=%d,backup=%d,step=%d,bad=%d,"
              "unknown=%d,total=%d)\r\n",
              dev->free_peb_count, dev->data_peb_count, dev->backup_peb_count, dev->step_peb_count,
              dev->bad_peb_count, dev->unknown_peb_count, dev->peb_count);
    return -1;
}

void nandt_show_list_peb(nandt_dev *dev, nandt_list_head *list)
{
    if (dev == nullptr || list == nullptr) {
        NANDT_ERR("nandt err: para is NULL\r\n");
        return;
    }
    const ListRef ref = which(dev, list);
    if (ref.name == nullptr) {
        NANDT_ERR("nandt err: Invalid list to show peb\r\n");
        return;
    }
    NANDT_INFO("nandt info: show %s peb list [peb count %d]:\r\n", ref.name, *ref.count);
    // Stops at a null link as well as at the head, so a head that was never linked prints nothing.
    for (nandt_list_head *l = list->next; l != nullptr && l != list; l = l->next)
        NANDT_INFO("nandt info: [%8d] [next: %8d]\r\n", peb_of(l)->pnum, peb_of(l)->oob.next_pnum);
    NANDT_INFO("nandt info: --------------------------------\r\n");
}

void nandt_show_list_oob_info(nandt_dev *dev, nandt_list_head *list)
{
    if (dev == nullptr || list == nullptr) {
        NANDT_ERR("nandt err: nandt dev error\r\n");
        return;
    }
    const ListRef ref = which(dev, list);
    if (ref.name == nullptr) {
        NANDT_ERR("nandt err: Invalid list to show oob info\r\n");
        return;
    }
    NANDT_INFO("nandt info: show %s peb oob info list [peb count %d]:\r\n", ref.name, *ref.count);
    for (nandt_list_head *l = list->next; l != nullptr && l != list; l = l->next) {
        NANDT_INFO("nandt info: Diaplay peb [%8d] nandt_oob_info:\r\n", peb_of(l)->pnum);
        nandt_show_oob_info(&peb_of(l)->oob);
    }
}

void nandt_show_list_ec_info(nandt_dev *dev, nandt_list_head *list)
{
    if (dev == nullptr || list == nullptr) {
        NANDT_ERR("nandt err: nandt dev error\r\n");
        return;
    }
    const ListRef ref = which(dev, list);
    if (ref.name == nullptr) {
        NANDT_ERR("nandt err: Invalid list to show ec info\r\n");
        return;
    }
    NANDT_INFO("nandt info: show %s peb oob info list [peb count %d]:\r\n", ref.name, *ref.count);
    // A count below 1 is refused here, which keeps the mean below from dividing by zero.
    if (*ref.count < 1) {
        NANDT_ERR("nandt err: peb_count error\r\n");
        return;
    }
    int64_t sum = 0;
    int32_t max = 0;
    int32_t min = 0;
    for (nandt_list_head *l = list->next; l != nullptr && l != list; l = l->next) {
        const int32_t ec = peb_of(l)->oob.ec;
        // Negative values are skipped, such as the -1 left by the 0xFF fill that nandt_add_to_list
        // gives a node without a record.
        if (ec < 0)
            continue;
        sum += ec;
        if (ec > max)
            max = ec;
        // A zero minimum is taken as "none yet", as the display always did.
        if (min == 0 || ec < min)
            min = ec;
    }
    // The mean divides by the whole count, skipped nodes included, and the sum is cut to 32 bits
    // for printing.
    NANDT_INFO("nandt info: -----ec min %d, ec max %d, ec sum %d, ec mean %d-----\r\n", min, max,
               static_cast<int32_t>(sum), static_cast<int32_t>(sum / *ref.count));
}

}  // extern "C"
