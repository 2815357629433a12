/* The diag menu: a bilingual text menu on the diag console, described by a
 * program as static pages of items, and its entry at boot when the CPU's
 * SRAM page asks for diag mode. */
#ifndef VARDA_DIAG_MENU_H
#define VARDA_DIAG_MENU_H

#include <varda/diag_console.h>

VARDA_BEGIN_DECLS

#define DIAG_MENU_ITEMS_MAX 20u
#define DIAG_MENU_DEPTH_MAX 4u
#define DIAG_PROMPT_SIZE 32u

#define DIAG_MENU_ITEM_COMMAND 0u
#define DIAG_MENU_ITEM_PAGE 1u

#define DIAG_LANG_ENGLISH 0u
#define DIAG_LANG_CHINESE 1u

typedef struct diag_menu_page diag_menu_page;
typedef struct diag_menu_item diag_menu_item;
typedef void (*diag_menu_handler)(diag_menu_item *item);
typedef void (*diag_menu_page_fn)(diag_menu_page *page);

struct diag_menu_item {
    uint32_t kind; /* command, sub-page; other values make the item inert */
    union {
        diag_menu_handler handler;
        diag_menu_page *page;
    };
    const char *text[2]; /* [0] English, [1] Chinese */
};

struct diag_menu_page {
    const char *title[2];
    diag_menu_page_fn on_enter; /* each time the page becomes current */
    diag_menu_page_fn on_exit;  /* when the page is left */
    diag_menu_item *items[DIAG_MENU_ITEMS_MAX];
    uint32_t count;
    diag_menu_page_fn show; /* replaces the standard listing when set */
};

/* One menu run's context, on the stack of the function that runs it. */
typedef struct diag_menu_stack {
    diag_menu_page *pages[DIAG_MENU_DEPTH_MAX];
    uint32_t depth;
    uint32_t language;
    uint32_t exit_value; /* non-zero ends the run */
} diag_menu_stack;

/* The running run's context; null while no run lasts. */
VARDA_API extern diag_menu_stack *g_menu;

VARDA_API void menu_entry(const diag_menu_page *root);
VARDA_API diag_menu_stack *diag_init_menu(diag_menu_stack *ctx);
VARDA_API int diag_enter_menu(diag_menu_page *page);
VARDA_API int diag_exit_menu(void);
VARDA_API int diag_show_menu(diag_menu_page *page);
VARDA_API int diag_run_menu(void);
VARDA_API void diag_exit(uint32_t value);
VARDA_API void diag_print_text(const char *const texts[2]);
VARDA_API int diag_config_prompt(const char *text, uint32_t len);
VARDA_API void DIAG_DefaultCmdProcess(char *line, int len);

/* Diag mode at boot.  The SRAM page: the flag word at DIAG_SRAM_FLAG asks
 * for diag mode with DIAG_FLAG_MAGIC; the word at DIAG_SRAM_LANGUAGE is the
 * language the menu starts in. */
#define DIAG_SRAM_PAGE_SIZE 4096u
#define DIAG_SRAM_LANGUAGE 0x8B4u
#define DIAG_SRAM_FLAG 0x8B8u
#define DIAG_FLAG_MAGIC 0x44335244u
/* Capability mask of the reboot that ends diag mode. */
#define DIAG_REBOOT_CAPS 0x480020ULL

VARDA_API void diag_get_flag(uint32_t *out);
VARDA_API int diag_set_flag(uint32_t value);
VARDA_API void diag_clear_flag(void);
VARDA_API void diag_get_language(uint32_t *out);
VARDA_API void diag_config_switch_led(void (*fn)(int));
VARDA_API void diag_3rd_entry(const diag_menu_page *root);

VARDA_END_DECLS

#endif
