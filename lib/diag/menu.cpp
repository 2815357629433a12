// The diag menu engine: a stack of at most four open pages, the standard
// listing, and the input loop that acts on one-key choices.  Output is
// recorded while a page is shown, so that V can replay it.
#include <varda/diag_menu.h>
#include <varda/log.h>

#include <brakset.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

extern "C" {
// The active menu stack. diag_init_menu sets it and menu_entry clears it, and every function here
// checks it for null before use.
diag_menu_stack *g_menu = nullptr;
}

namespace {

constexpr const char *kRule = "=====================================\n";
// The prompt diag_run_menu shows on each read; diag_config_prompt overwrites it.
std::array<char, DIAG_PROMPT_SIZE> g_prompt = {"[DIAG]"};

// The two texts of a built-in choice, indexed by language().
struct EngineLabel {
    const char *text[2];
};
constexpr EngineLabel kReview{{"Review result", "查看测试结果"}};
constexpr EngineLabel kLanguage{{"Language Switch", "切换到其它语言"}};
constexpr EngineLabel kUpper{{"Upper Menu..", "返回到上一层菜单.."}};

uint32_t language()
{
    // Any value past DIAG_LANG_CHINESE, or no stack at all, falls back to English, so title and
    // text arrays are never indexed out of range.
    return g_menu != nullptr && g_menu->language <= DIAG_LANG_CHINESE ? g_menu->language : DIAG_LANG_ENGLISH;
}

diag_menu_page *current_page()
{
    return g_menu != nullptr && g_menu->depth > 0 ? g_menu->pages[g_menu->depth - 1] : nullptr;
}

// A page never claims more items than its array holds.
uint32_t item_count(const diag_menu_page *page) { return std::min(page->count, DIAG_MENU_ITEMS_MAX); }

// Shows a page as it is shown on entry: its own hook first, then its listing.
void present(diag_menu_page *page)
{
    // Recording starts before the hook and listing, so V replays everything the page printed on
    // entry.
    diag_start_output_recording();
    if (page->on_enter != nullptr)
        page->on_enter(page);
    if (page->show != nullptr)
        page->show(page);
    else
        diag_show_menu(page);
}

// Indexes 0 to 9 use digits and later ones use letters, so index 12 gets 'c'. item_number maps 'c'
// or 'C' back to 12.
char item_key(uint32_t index) { return index < 10 ? static_cast<char>('0' + index) : static_cast<char>('a' + index - 10); }

// The item number a key names, or -1.
int item_number(char key)
{
    if (key >= '0' && key <= '9')
        return key - '0';
    if (key >= 'a' && key <= 'j')
        return key - 'a' + 10;
    if (key >= 'A' && key <= 'J')
        return key - 'A' + 10;
    // Only '0' to '9' and 'a' to 'j' in either case name items, so at most twenty items can be
    // chosen by key.
    return -1;
}

// The console went away: the line reader can give nothing any more.
bool console_hung_up()
{
    pollfd p{g_diag_fd_in, POLLIN, 0};
    // A zero timeout makes this a non-blocking check. Only a hang-up, error or invalid descriptor
    // counts, not plain readable input.
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Takes one choice of a single character; false when the run is over.
bool choose(char key, char *line, int len)
{
    switch (key) {
    case 'V':
    case 'v':
        diag_show_output_recording();
        DIAG_DefaultCmdProcess(line, len);
        return true;
    case 'L':
    case 'l':
        // Toggles between 0 and 1, and any larger value wraps to 0. The current page is then
        // relisted in the new language.
        g_menu->language = g_menu->language + 1 > 1 ? 0 : g_menu->language + 1;
        diag_show_menu(current_page());
        return true;
    case 'U':
    case 'u':
        if (g_menu->depth == 1) {
            // Clearing the buffer first means only a fresh reply beginning with y or Y confirms
            // leaving the root page.
            std::memset(line, 0, DIAG_LINE_SIZE);
            diag_read_line("Are you sure to exit diag? [y/n]: ", line, DIAG_LINE_SIZE);
            if (line[0] != 'y' && line[0] != 'Y')
                return true;
        }
        // diag_exit_menu returns the depth left, so closing the last page ends the run.
        return diag_exit_menu() > 0;
    case '?':
        diag_show_menu(current_page());
        return true;
    default: break;
    }
    diag_menu_page *page = current_page();
    const int number = item_number(key);
    // Keys that name no item on this page, such as '$', go to the default command handling.
    if (number < 0 || static_cast<uint32_t>(number) >= item_count(page)) {
        DIAG_DefaultCmdProcess(line, len);
        return true;
    }
    diag_menu_item *item = page->items[number];
    if (item == nullptr)
        return true;
    if (item->kind == DIAG_MENU_ITEM_COMMAND) {
        if (item->handler != nullptr)
            item->handler(item);
    } else if (item->kind == DIAG_MENU_ITEM_PAGE) {
        diag_enter_menu(item->page);
    }
    return true;
}

}  // namespace

extern "C" {

diag_menu_stack *diag_init_menu(diag_menu_stack *ctx)
{
    if (ctx == nullptr)
        return nullptr;
    ctx->exit_value = 0;
    g_menu = ctx;
    return ctx;
}

int diag_enter_menu(diag_menu_page *page)
{
    if (g_menu == nullptr)
        return 0;
    if (page == nullptr || g_menu->depth >= DIAG_MENU_DEPTH_MAX)
        return static_cast<int>(g_menu->depth);
    // The page is pushed before present runs, so its hooks already see it as current_page().
    g_menu->pages[g_menu->depth++] = page;
    present(page);
    return static_cast<int>(g_menu->depth);
}

int diag_exit_menu(void)
{
    if (g_menu == nullptr || g_menu->depth == 0)
        return 0;
    // Pops the top page and clears its slot. Recording stops before on_exit runs, and the page
    // below is presented again, which restarts recording.
    diag_menu_page *left = g_menu->pages[--g_menu->depth];
    g_menu->pages[g_menu->depth] = nullptr;
    diag_stop_output_recording();
    if (left != nullptr && left->on_exit != nullptr)
        left->on_exit(left);
    if (diag_menu_page *page = current_page())
        present(page);
    return static_cast<int>(g_menu->depth);
}

int diag_show_menu(diag_menu_page *page)
{
    if (page == nullptr)
        return 0;
    const uint32_t lang = language();
    diag_printf("%s", kRule);
    diag_printf(" *** %s ***\n", page->title[lang] != nullptr ? page->title[lang] : "");
    diag_printf("%s", kRule);
    const uint32_t count = item_count(page);
    for (uint32_t i = 0; i < count; ++i) {
        const diag_menu_item *item = page->items[i];
        const char *text = item != nullptr ? item->text[lang] : nullptr;
        diag_printf(" <%c> %s \n", item_key(i), text != nullptr ? text : "");
    }
    diag_printf(" <V> %s \n", kReview.text[lang]);
    diag_printf(" <L> %s \n", kLanguage.text[lang]);
    diag_printf(" <U> %s \n", kUpper.text[lang]);
    return 0;
}

int diag_run_menu(void)
{
    std::array<char, DIAG_LINE_SIZE> line{};
    // Runs until the stack is empty, a choice returns false, or diag_exit sets a nonzero
    // exit_value.
    while (g_menu != nullptr && g_menu->depth > 0) {
        const int len = diag_read_line(g_prompt.data(), line.data(), DIAG_LINE_SIZE);
        bool going = true;
        // A read result of -1 closes only the top page. A two-character read is taken as a one-key
        // choice held in line[0].
        if (len == -1) {
            going = diag_exit_menu() > 0;
        } else if (len == 2) {
            going = choose(line[0], line.data(), len);
        } else if (len >= 1) {
            DIAG_DefaultCmdProcess(line.data(), len);
        } else if (console_hung_up()) {
            // Nobody can answer any more: close every page as Ctrl-C would,
            // rather than spin on a dead line.
            while (diag_exit_menu() > 0) {
            }
            going = false;
        }
        if (!going || g_menu == nullptr || g_menu->exit_value != 0)
            break;
    }
    return 0;
}

void diag_exit(uint32_t value)
{
    if (g_menu != nullptr)
        g_menu->exit_value = value;
}

void diag_print_text(const char *const texts[2])
{
    if (texts == nullptr) {
        diag_puts("param is NULL\n");
        return;
    }
    const char *text = texts[language()];
    // A missing text in the chosen language falls back to the English one.
    diag_puts(text != nullptr ? text : texts[DIAG_LANG_ENGLISH]);
}

int diag_config_prompt(const char *text, uint32_t len)
{
    // len must leave room for the terminator. The copy itself is bounded by the prompt buffer's
    // size.
    if (len >= DIAG_PROMPT_SIZE)
        return -1;
    if (text == nullptr) {
        diag_puts("param is NULL\n");
        return -1;
    }
    const errno_t rc = strncpy_s(g_prompt.data(), g_prompt.size(), text, g_prompt.size() - 1);
    if (rc != 0) {
        diag_printf("strncpy_s failed! ret = %d\n", rc);
        return -1;
    }
    return 0;
}

void DIAG_DefaultCmdProcess(char *line, int len)
{
    // Trims the last character of '$' lines. For example, "$12\n" with len 4 has line[3] set to
    // the terminator, leaving "$12".
    if (line != nullptr && line[0] == '$' && len > 2)
        line[len - 1] = '\0';
}

void menu_entry(const diag_menu_page *root)
{
    if (root == nullptr) {
        dc_log_msg(DC_LOG_ERROR, "param is NULL\n");
        return;
    }
    if (const int rc = diag_init_io(); rc != 0) {
        dc_log_msg(DC_LOG_ERROR, "diag_init_io err!rt=%d\n", rc);
        return;
    }
    // The stack lives in this frame and is only valid until diag_run_menu returns.
    diag_menu_stack ctx{};
    diag_init_menu(&ctx);
    diag_enter_menu(const_cast<diag_menu_page *>(root));
    diag_run_menu();
    // The context dies with this frame: no later call may reach it.
    g_menu = nullptr;
}

}  // extern "C"
