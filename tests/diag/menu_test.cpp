// The diag menu engine, run in a child on a pseudo-terminal that is its own
// console, driven by keys typed at each prompt.
#include <varda/diag_menu.h>

#include <gtest/gtest.h>

#include <string>

#include "pty_fixture.h"

namespace {

using varda::test::Pty;
using varda::test::spawn_child;
using varda::test::wait_child;

void mark(const char *what, diag_menu_page *page) { diag_printf("<%s %s>\n", what, page->title[0]); }
void entered(diag_menu_page *page) { mark("enter", page); }
void left(diag_menu_page *page) { mark("exit", page); }
void command(diag_menu_item *item) { diag_printf("<run %s>\n", item->text[0]); }
void ends_run(diag_menu_item *) { diag_exit(1); }
void prints_texts(diag_menu_item *)
{
    static const char *const both[2] = {"<en>", "<zh>"};
    static const char *const english_only[2] = {"<en only>", nullptr};
    diag_print_text(both);
    diag_print_text(english_only);
    diag_print_text(nullptr);
}

diag_menu_item cmd(const char *name) { return {DIAG_MENU_ITEM_COMMAND, {.handler = command}, {name, name}}; }

// Pages: a root of 12 items (the last keyed b); P1 with a count beyond its
// array; P2 to P4 nested below it, P4 one level too deep.
struct Tree {
    diag_menu_page p4{{"P4", "P4"}, entered, left, {}, 0, nullptr};
    diag_menu_item to_p4{DIAG_MENU_ITEM_PAGE, {.page = &p4}, {"to P4", "to P4"}};
    diag_menu_page p3{{"P3", "P3"}, entered, left, {&to_p4}, 1, nullptr};
    diag_menu_item to_p3{DIAG_MENU_ITEM_PAGE, {.page = &p3}, {"to P3", "to P3"}};
    diag_menu_page p2{{"P2", "P2"}, entered, left, {&to_p3}, 1, nullptr};
    diag_menu_item to_p2{DIAG_MENU_ITEM_PAGE, {.page = &p2}, {"to P2", "to P2"}};
    diag_menu_page p1{{"P1", "P1"}, entered, left, {}, 25, nullptr};
    diag_menu_item to_p1{DIAG_MENU_ITEM_PAGE, {.page = &p1}, {"to P1", "to P1"}};
    diag_menu_item leave{DIAG_MENU_ITEM_COMMAND, {.handler = ends_run}, {"leave", "leave"}};
    diag_menu_item inert{7, {.handler = command}, {"inert", "inert"}};
    diag_menu_item texts{DIAG_MENU_ITEM_COMMAND, {.handler = prints_texts}, {"texts", "texts"}};
    diag_menu_item items[12] = {cmd("item0"), {}, {}, cmd("item3"), cmd("item4"), cmd("item5"),
                                cmd("item6"), cmd("item7"), cmd("item8"), cmd("item9"), cmd("item10"),
                                cmd("item11")};
    diag_menu_item filler = cmd("filler");
    diag_menu_page root{{"Root", "Root-zh"}, entered, left, {}, 12, nullptr};

    Tree()
    {
        items[1] = to_p1;
        items[2] = leave;
        items[3] = inert;
        items[4] = texts;
        for (int i = 0; i < 12; ++i)
            root.items[i] = &items[i];
        p1.items[0] = &to_p2;
        for (unsigned i = 1; i < DIAG_MENU_ITEMS_MAX; ++i)
            p1.items[i] = &filler;
    }
};

// A menu run in a child: answers are typed one at a time, each after the
// prompt before it showed.
class MenuRun {
public:
    explicit MenuRun(Tree &tree, const char *prompt = "[DIAG]") : prompt_(prompt)
    {
        child_ = spawn_child(&tty_, [&] {
            diag_config_io(tty_.slave().c_str(), 0);
            menu_entry(&tree.root);
            // The run is over: its context is gone, and a late diag_exit
            // may not write into it.
            const bool cleared = g_menu == nullptr;
            diag_exit(5);
            diag_printf(cleared ? "<END>" : "<g_menu kept>");
            return 0;
        });
        listing_ = tty_.wait_for(prompt_);
    }
    ~MenuRun() { EXPECT_EQ(wait_child(child_), 0); }

    const std::string &first_listing() const { return listing_; }
    // Types a line and returns what showed up to the next prompt.
    std::string key(const std::string &line, const char *until = nullptr)
    {
        tty_.type(line + "\n");
        return tty_.wait_for(until != nullptr ? until : prompt_);
    }
    // Ctrl-C is typed as "\x03\x04": Ctrl-D hands it over without a newline
    // that would be left for the next read.
    std::string raw(const std::string &bytes, const char *until)
    {
        tty_.type(bytes);
        return tty_.wait_for(until);
    }

private:
    const char *prompt_;
    Pty tty_;
    pid_t child_ = -1;
    std::string listing_;
};

TEST(DiagMenu, ListingAndChoices)
{
    Tree tree;
    MenuRun run(tree);
    const std::string &listing = run.first_listing();
    EXPECT_NE(listing.find("<enter Root>\n=====================================\n *** Root ***\n"), std::string::npos);
    EXPECT_NE(listing.find(" <0> item0 \n"), std::string::npos);
    EXPECT_NE(listing.find(" <4> texts \n"), std::string::npos);
    EXPECT_NE(listing.find(" <9> item9 \n <a> item10 \n <b> item11 \n <V> Review result \n"
                           " <L> Language Switch \n <U> Upper Menu.. \n"),
              std::string::npos);

    EXPECT_NE(run.key("B").find("<run item11>"), std::string::npos);
    EXPECT_EQ(run.key("c"), "[DIAG]") << "no item c: nothing runs";
    EXPECT_EQ(run.key("10"), "[DIAG]") << "two characters are not a choice";
    EXPECT_EQ(run.key("3"), "[DIAG]") << "an inert item does nothing";
    EXPECT_NE(run.key("0").find("<run item0>"), std::string::npos);

    const std::string chinese = run.key("L");
    EXPECT_NE(chinese.find(" *** Root-zh ***"), std::string::npos);
    EXPECT_NE(chinese.find(" <L> 切换到其它语言 \n"), std::string::npos);
    EXPECT_EQ(chinese.find("<enter"), std::string::npos) << "relisting is not entering";
    EXPECT_EQ(run.key("4"), "<zh><en only>param is NULL\n[DIAG]");
    EXPECT_NE(run.key("l").find(" <L> Language Switch \n"), std::string::npos);
    EXPECT_EQ(run.key("4"), "<en><en only>param is NULL\n[DIAG]");
    EXPECT_NE(run.key("?").find(" *** Root ***"), std::string::npos);

    // V replays what was shown since the page was entered.
    // Its end: the prompt V was typed at, the newline after the replay, and
    // the next prompt.
    const std::string replay = run.key("V", "[DIAG]\n[DIAG]");
    EXPECT_NE(replay.find("<run item11>"), std::string::npos);
    EXPECT_NE(replay.find(" *** Root-zh ***"), std::string::npos);

    EXPECT_NE(run.key("u", "[y/n]: ").find("Are you sure to exit diag?"), std::string::npos);
    EXPECT_EQ(run.key("n"), "[DIAG]");
    run.key("u", "[y/n]: ");
    const std::string end = run.key("Yes", "<END>");
    EXPECT_NE(end.find("<exit Root>"), std::string::npos);
}

TEST(DiagMenu, NestingLeavingAndReturning)
{
    Tree tree;
    MenuRun run(tree);
    const std::string p1 = run.key("1");
    EXPECT_NE(p1.find("<enter P1>"), std::string::npos);
    EXPECT_NE(p1.find(" <j> filler \n <V> "), std::string::npos) << "a count over 20 lists 20 items";
    EXPECT_NE(run.key("j").find("<run filler>"), std::string::npos);
    run.key("0");
    run.key("0");
    EXPECT_EQ(run.key("0").find("<enter P4>"), std::string::npos) << "a fifth page is refused";

    // Leaving a page runs its on_exit, then the parent is entered again.
    const std::string back = run.key("u");
    EXPECT_LT(back.find("<exit P3>"), back.find("<enter P2>"));
    EXPECT_NE(back.find(" *** P2 ***"), std::string::npos);
    const std::string ctrl_c = run.raw("\x03\x04", "[DIAG]");
    EXPECT_LT(ctrl_c.find("<exit P2>"), ctrl_c.find("<enter P1>")) << "Ctrl-C leaves without asking";
    run.key("U");
    // Ctrl-C at the root ends the run, without a question.
    const std::string end = run.raw("\x03\x04", "<END>");
    EXPECT_EQ(end.find("[y/n]"), std::string::npos);
    EXPECT_NE(end.find("<exit Root>"), std::string::npos);
}

TEST(DiagMenu, CommandEndsTheRunWithoutOnExit)
{
    Tree tree;
    MenuRun run(tree);
    const std::string end = run.key("2", "<END>");
    EXPECT_EQ(end.find("<exit"), std::string::npos);
}

TEST(DiagMenu, ALostConsoleEndsTheRun)
{
    Tree tree;
    Pty tty;
    const pid_t child = spawn_child(&tty, [&] {
        signal(SIGHUP, SIG_IGN);
        diag_config_io(tty.slave().c_str(), 0);
        menu_entry(&tree.root);
        return g_menu == nullptr ? 0 : 1;
    });
    tty.wait_for("[DIAG]");
    tty.hang_up();
    EXPECT_EQ(wait_child(child), 0) << "the menu kept reading a line that had gone";
}

TEST(DiagMenu, WithoutARunNothingIsTouched)
{
    diag_exit(3);
    EXPECT_EQ(g_menu, nullptr);
    diag_menu_page page{{"X", "X"}, entered, left, {}, 0, nullptr};
    EXPECT_EQ(diag_enter_menu(&page), 0);
    EXPECT_EQ(diag_exit_menu(), 0);
    EXPECT_EQ(diag_run_menu(), 0);
    menu_entry(nullptr);
}

TEST(DiagMenu, PromptAndDefaultProcessor)
{
    char dollar[] = "$ls\0";
    DIAG_DefaultCmdProcess(dollar, 4);
    EXPECT_STREQ(dollar, "$ls");
    char plain[] = "ab";
    DIAG_DefaultCmdProcess(plain, 3);
    EXPECT_STREQ(plain, "ab");

    EXPECT_NE(diag_config_prompt("ignored", 32), 0);
    EXPECT_EQ(diag_config_prompt("Enter your choice: ", 19), 0);
    Tree tree;
    MenuRun run(tree, "Enter your choice: ");  // spawned after the prompt was set
    EXPECT_NE(run.key("0").find("<run item0>"), std::string::npos);
    run.raw("\x03\x04", "<END>");
}

}  // namespace
