// Diag mode at boot.  A product program writes the flag word into the CPU's
// on-chip SRAM page, which survives a warm restart, and reboots; at the next
// start diag_3rd_entry finds the flag, runs the diag menu, clears the flag
// and reboots into normal operation.
#include <varda/diag_menu.h>
#include <varda/exec.h>
#include <varda/log.h>
#include <varda/os.h>
#include <varda/soc.h>

#include <unistd.h>

#include <cstdint>

namespace {

// The page once mapped (kept for the life of the process); -1 until then.
volatile uint8_t *g_sram_page = reinterpret_cast<volatile uint8_t *>(static_cast<uintptr_t>(-1));
void (*g_switch_led)(int) = nullptr;

bool mapped() { return g_sram_page != reinterpret_cast<volatile uint8_t *>(static_cast<uintptr_t>(-1)); }

volatile uint32_t &word(uint32_t offset) { return *reinterpret_cast<volatile uint32_t *>(g_sram_page + offset); }

// Maps the page at the SRAM base of the selected CPU plus the in-house
// component offset.  The mapping starts at the page boundary below it.
dc_errcode map_sram_page()
{
    if (g_dc_cpu_resource == nullptr)
        return DC_OS_BAD_ARG;
    const uint64_t phys = uint64_t{g_dc_cpu_resource->sram_base} + dc_cpu_get_qiv_sram_offset();
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t lead = phys % page;
    void *va = nullptr;
    const dc_errcode rc = dc_mmap(phys - lead, static_cast<uint32_t>(DIAG_SRAM_PAGE_SIZE + lead), &va);
    if (rc != DC_OK)
        return rc;
    g_sram_page = static_cast<volatile uint8_t *>(va) + lead;
    return DC_OK;
}

}  // namespace

extern "C" {

void diag_get_flag(uint32_t *out)
{
    if (out == nullptr || !mapped()) {
        dc_log_msg(DC_LOG_ERROR, "get flag para error\n");
        return;
    }
    *out = word(DIAG_SRAM_FLAG);
}

int diag_set_flag(uint32_t value)
{
    if (!mapped())
        return 1;
    word(DIAG_SRAM_FLAG) = value;
    return 0;
}

void diag_clear_flag(void)
{
    if (!mapped()) {
        dc_log_msg(DC_LOG_ERROR, "get flag para error\n");
        return;
    }
    word(DIAG_SRAM_FLAG) = 0;
}

void diag_get_language(uint32_t *out)
{
    if (out == nullptr || !mapped()) {
        dc_log_msg(DC_LOG_ERROR, "get flag para error\n");
        return;
    }
    const uint32_t lang = word(DIAG_SRAM_LANGUAGE);
    *out = lang > DIAG_LANG_CHINESE ? DIAG_LANG_ENGLISH : lang;
}

void diag_config_switch_led(void (*fn)(int)) { g_switch_led = fn; }

void diag_3rd_entry(const diag_menu_page *root)
{
    if (root == nullptr) {
        dc_log_msg(DC_LOG_ERROR, "param is NULL\n");
        return;
    }
    if (!mapped()) {
        if (const dc_errcode rc = map_sram_page(); rc != DC_OK) {
            dc_log_msg(DC_LOG_ERROR, "nDIAG_initSram err!rt=%x\n", rc);
            return;
        }
    }
    if (word(DIAG_SRAM_FLAG) != DIAG_FLAG_MAGIC)
        return;
    if (const int rc = diag_init_io(); rc != 0) {
        dc_log_msg(DC_LOG_ERROR, "diag_init_io err!rt=%d\n", rc);
        return;
    }
    dc_log_msg(DC_LOG_INFO, "Enter diag mode\n");
    if (g_switch_led != nullptr)
        g_switch_led(0);
    diag_menu_stack ctx{};
    diag_get_language(&ctx.language);
    diag_init_menu(&ctx);
    diag_enter_menu(const_cast<diag_menu_page *>(root));
    diag_run_menu();
    g_menu = nullptr;
    diag_clear_flag();
    dc_log_msg(DC_LOG_ERROR, "Exit diag reboot\n");
    dc_system_cap("reboot", DIAG_REBOOT_CAPS);
}

}  // extern "C"
