// NAND test engine PEB lists: ordered moves, counts and their repair,
// foreign heads, destruction and the list displays.
#include "nandt_fixture.h"

#include <gmock/gmock.h>

#include <functional>

using namespace varda::test;
using testing::HasSubstr;

namespace {

class NandtList : public testing::Test {
protected:
    void SetUp() override
    {
        // Catching starts before the device exists, so every line the lists print during the test
        // lands in nandt_lines() for the exact comparisons below.
        nandt_catch_lines();
        dev_ = std::make_unique<nandt_dev>();
        // All counts start at zero; CountsAndForeignLists relies on that for its "peb_count=0"
        // line, and TotalsAndDestruction for its sums.
        std::memset(dev_.get(), 0, sizeof *dev_);
        // -1 is the no-descriptor value, the same one nandt_mtd_release_dev_info leaves behind in
        // the MTD tests.
        dev_->fd = -1;
        // Each list head must be linked to itself before any add, move or destroy walks it.
        init_lists(*dev_);
    }
    void TearDown() override
    {
        // Destruction frees the nodes each test added. TotalsAndDestruction has already destroyed
        // the lists, so here destruction runs a second time, on empty lists.
        nandt_dev_destroy(dev_.get());
        // Unregistering stops later tests from writing into this test's capture.
        nandt_log_func_register(nullptr, nullptr, nullptr);
    }
    // Adds pnum to list with its count, as the engine does.
    void add(nandt_list_head &list, int32_t pnum, int32_t ec = -1)
    {
        // The record is all 0xFF apart from ec, so the node carries no valid magic, the same as a
        // PEB without a record.
        nandt_oob_info rec;
        std::memset(&rec, 0xFF, sizeof rec);
        rec.ec = ec;
        // nandt_add_to_list leaves the list count alone. TotalsAndDestruction shows free=2 after
        // two adds through this helper, not 4. So the count is raised here, before the node is
        // linked.
        nandt_inc_list_peb_count(dev_.get(), &list);
        ASSERT_EQ(nandt_add_to_list(dev_.get(), pnum, &rec, 0, &list), 0);
    }
    std::unique_ptr<nandt_dev> dev_;
};

// An ordered move unlinks the node from whatever list holds it and inserts it by pnum into the
// target list.
TEST_F(NandtList, OrderedMove)
{
    nandt_dev &d = *dev_;
    // Each append goes to the tail, so the data list reads 3, 5, 9 in ascending order.
    for (int32_t p : {3, 5, 9})
        add(d.data_list, p);
    add(d.free_list, 7);
    nandt_peb *seven = nandt_search_peb_list(&d, &d.free_list, 7);
    ASSERT_NE(seven, nullptr);
    // A last argument of 0 keeps the target ascending: 7 goes after 5 and before 9, and the free
    // list is left empty.
    nandt_move_list_ordered(seven, &d.data_list, 0);
    EXPECT_EQ(pnums(d.data_list), (std::vector<int32_t>{3, 5, 7, 9}));
    EXPECT_TRUE(pnums(d.free_list).empty());

    // Into an empty list, and back by the descending rule.
    nandt_move_list_ordered(seven, &d.backup_list, 0);
    EXPECT_EQ(pnums(d.backup_list), (std::vector<int32_t>{7}));
    EXPECT_EQ(pnums(d.data_list), (std::vector<int32_t>{3, 5, 9}));
    add(d.step_list, 9);
    add(d.step_list, 4);
    // With 1 the target is kept descending: 7 lands between 9 and 4, and it leaves the backup
    // list.
    nandt_move_list_ordered(seven, &d.step_list, 1);
    EXPECT_EQ(pnums(d.step_list), (std::vector<int32_t>{9, 7, 4}));

    // At the head, and past the end.
    nandt_add_to_list(&d, 1, nullptr, 1, &d.data_list);
    EXPECT_EQ(pnums(d.data_list), (std::vector<int32_t>{1, 3, 5, 9}));
    nandt_peb *one = nandt_search_peb_list(&d, &d.data_list, 1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->oob.magic, 0xFFFFFFFFu);  // no record: all 0xFF
    // A pnum that is not on the list gives nullptr, not a neighbour.
    EXPECT_EQ(nandt_search_peb_list(&d, &d.data_list, 2), nullptr);
    nandt_lines().clear();
    nandt_move_list_ordered(nullptr, &d.data_list, 0);
    // The null-node message is a debug line ending in a bare "\n", unlike the "\r\n" endings of
    // the error lines.
    EXPECT_EQ(nandt_lines(), "nandt dbg: para is NULL\n");
}

TEST_F(NandtList, CountsAndForeignLists)
{
    nandt_dev &d = *dev_;
    // A self-linked head that is none of the device's lists. Every function that picks a list by
    // its address takes it as foreign.
    nandt_list_head foreign{&foreign, &foreign};
    struct Case {
        const char *what;
        std::function<void()> call;
        const char *line;
    };
    // The cases share d and run in order. The final count checks depend on the decrement from 0
    // and the add to the bad list.
    const Case cases[] = {
        {"decrement 0", [&] { nandt_dec_list_peb_count(&d, &d.bad_list); },
         "nandt err: Invalid bad list peb count to decrease(peb_count=0), set to 0\r\n"},
        {"increment -2", [&] { d.unknown_peb_count = -2; nandt_inc_list_peb_count(&d, &d.unknown_list); },
         "nandt err: Invalid unknown list peb count to increase(peb_count=-2), set to 0\r\n"},
        {"name of foreign", [&] { EXPECT_STREQ(nandt_list_name(&d, &foreign), "invalid"); },
         "nandt err: Invalid peb list to get name\r\n"},
        {"name of null", [&] { EXPECT_STREQ(nandt_list_name(nullptr, &d.free_list), "error"); },
         "nandt err: nandt dev error\r\n"},
        {"inc foreign", [&] { nandt_inc_list_peb_count(&d, &foreign); },
         "nandt err: Invalid peb type to inc peb, something is wrong\r\n"},
        {"dec foreign", [&] { nandt_dec_list_peb_count(&d, &foreign); },
         "nandt err: Invalid peb type to dec peb, something is wrong\r\n"},
        {"add foreign", [&] { EXPECT_EQ(nandt_add_to_list(&d, 1, nullptr, 0, &foreign), -5); },
         "nandt err: Invalid peb type to add, something is wrong\r\n"},
        {"add null", [&] { EXPECT_EQ(nandt_add_to_list(&d, 1, nullptr, 0, nullptr), -1); },
         "nandt err: para is NULL\r\n"},
        {"destroy foreign", [&] { nandt_destroy_peb_list(&d, &foreign); },
         "nandt err: Invalid peb type to destroy, something is wrong\r\n"},
        {"show foreign", [&] { nandt_show_list_peb(&d, &foreign); }, "nandt err: Invalid list to show peb\r\n"},
        {"oob foreign", [&] { nandt_show_list_oob_info(&d, &foreign); },
         "nandt err: Invalid list to show oob info\r\n"},
        {"ec foreign", [&] { nandt_show_list_ec_info(&d, &foreign); }, "nandt err: Invalid list to show ec info\r\n"},
        {"ec of empty", [&] { nandt_show_list_ec_info(&d, &d.free_list); },
         "nandt info: show free peb oob info list [peb count 0]:\r\nnandt err: peb_count error\r\n"},
        {"free list adds silently", [&] { nandt_add_to_list(&d, 4, nullptr, 0, &d.free_list); }, ""},
        {"others with a debug line", [&] { nandt_add_to_list(&d, 4, nullptr, 0, &d.bad_list); },
         "nandt dbg: add to bad list: PEB 4\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from empty output, so c.line must be the call's whole output, and ""
        // means the call printed nothing.
        nandt_lines().clear();
        c.call();
        EXPECT_EQ(nandt_lines(), c.line);
    }
    // The decrement from 0 stays at 0, and the bad-list add in the last case does not count the
    // node.
    EXPECT_EQ(d.bad_peb_count, 0);
    // The count of -2 is reset to 0 and then still incremented, which leaves 1.
    EXPECT_EQ(d.unknown_peb_count, 1);
    // The name comes from matching the head's address against the device's lists.
    EXPECT_EQ(std::string(nandt_list_name(&d, &d.backup_list)), "backup");
}

TEST_F(NandtList, EraseCountStatisticsAndDisplays)
{
    nandt_dev &d = *dev_;
    // These erase counts are 4, 0, 6 and -1. The sum of 10 leaves out the -1, and the mean 10 / 4
    // = 2 comes from integer division over all four nodes.
    add(d.data_list, 2, 4);
    add(d.data_list, 5, 0);
    add(d.data_list, 8, 6);
    add(d.data_list, 9, -1);  // no record: counted in the mean only
    nandt_lines().clear();
    nandt_show_list_ec_info(&d, &d.data_list);
    EXPECT_EQ(nandt_lines(), "nandt info: show data peb oob info list [peb count 4]:\r\n"
                             "nandt info: -----ec min 6, ec max 6, ec sum 10, ec mean 2-----\r\n");

    nandt_lines().clear();
    nandt_show_list_peb(&d, &d.data_list);
    // Each node is printed right-aligned in eight columns with a next value of -1, followed by a
    // closing rule.
    EXPECT_EQ(nandt_lines(), "nandt info: show data peb list [peb count 4]:\r\n"
                             "nandt info: [       2] [next:       -1]\r\n"
                             "nandt info: [       5] [next:       -1]\r\n"
                             "nandt info: [       8] [next:       -1]\r\n"
                             "nandt info: [       9] [next:       -1]\r\n"
                             "nandt info: --------------------------------\r\n");
    nandt_lines().clear();
    nandt_show_list_oob_info(&d, &d.data_list);
    // The per-PEB header appears once for each node (PEB 8's is counted here), and the record
    // block is printed once per node, four times in all.
    EXPECT_EQ(count_of(nandt_lines(), "nandt info: Diaplay peb [       8] nandt_oob_info:\r\n"), 1u);
    EXPECT_EQ(count_of(nandt_lines(), "nandt info: Diaplay nandt oob info: ------\r\n"), 4u);
}

TEST_F(NandtList, TotalsAndDestruction)
{
    nandt_dev &d = *dev_;
    // This total is what the six list counts must add up to.
    d.peb_count = 6;
    nandt_list_head *lists[] = {&d.free_list, &d.data_list, &d.backup_list, &d.step_list, &d.bad_list,
                                &d.unknown_list};
    // One PEB on each list gives every count 1, summing to 6.
    for (int32_t i = 0; i < 6; ++i)
        add(*lists[i], i);
    EXPECT_EQ(nandt_check_total_peb_count(&d), 0);
    add(d.free_list, 6);
    nandt_lines().clear();
    // A seventh PEB raises free to 2, the sum becomes 7 against a total of 6, and the error line
    // lists every count.
    EXPECT_EQ(nandt_check_total_peb_count(&d), -1);
    EXPECT_EQ(nandt_lines(), "nandt err: Peb list is not correct, something is wrong(free=2,data=1,backup=1,step=1,"
                             "bad=1,unknown=1,total=6)\r\n");
    EXPECT_EQ(nandt_check_total_peb_count(nullptr), -1);

    nandt_lines().clear();
    // The test destroys early so it can inspect the result; TearDown destroys again.
    nandt_dev_destroy(&d);
    EXPECT_EQ(d.free_peb_count + d.data_peb_count + d.backup_peb_count + d.step_peb_count + d.bad_peb_count +
                  d.unknown_peb_count,
              0);
    EXPECT_EQ(d.free_peb_count, 0);
    // An empty list is a head that points to itself.
    for (nandt_list_head *l : lists)
        EXPECT_EQ(l->next, l);
    EXPECT_THAT(nandt_lines(), HasSubstr("nandt dbg: destroy unknown list [peb count 1]:\r\n"));
    // Taking rfind at size minus the length checks that the free list's destroy line is the last
    // output, coming after the other lists such as unknown.
    EXPECT_EQ(nandt_lines().rfind("nandt dbg: destroy free list [peb count 2]:\r\n"),
              nandt_lines().size() - std::string("nandt dbg: destroy free list [peb count 2]:\r\n").size());
}

}  // namespace
