// Board settings words and board hooks: two tagged words in flash, the
// memory-isolation flag in SRAM, the power-up mark hook, the reset cause
// node and the DDR size from the kernel command line.
#include <varda/board_words.h>
#include <varda/flash.h>
#include <varda/log.h>
#include <varda/os.h>
#include <varda/soc.h>
#include <varda/uio.h>

#include <fcntl.h>

#include <cstdlib>

#include "soc_node.h"

namespace {

constexpr uint32_t kFreqCode = 0x8D00001;
constexpr uint32_t kDebugCode = 0x8E00001;
constexpr uint32_t kIsolateCode = 0x3D0006A;
constexpr uint32_t kMarkBadParam = 0x3200001;
constexpr uint32_t kMarkNoFn = 0x3200004;
constexpr uint32_t kRcIoctl = 0x3200009;
constexpr uint32_t kRcOpen = 0x320000F;

constexpr dc_log_id kFreqLog = 0x8D00001;
constexpr dc_log_id kDebugLog = 0x8E00001;
constexpr dc_log_id kRcLog = 0x3200001;
constexpr dc_log_id kIsolateMapLog = 0x13200001;
constexpr dc_log_id kIsolateLog = 0x3D00001;

// A stored word keeps the tag in its upper 16 bits and the value in its lower 16 bits.
constexpr uint32_t kFreqTag = 0x1A1A0000;
constexpr uint32_t kDebugTag = 0x1B1B0000;
// dc_get_debug_mode reports this value when the stored word does not carry the debug tag.
constexpr uint32_t kDebugDefault = 2;

// A flag address must lie within this many bytes above sram_base.
constexpr uint32_t kSramSpan = 0x20000;
constexpr uint32_t kPage = 4096;

constexpr uint32_t kRcGet = 0xFF010000;
constexpr uint32_t kRcSet = 0xFF010001;

// One tagged word at a configured flash address, with its failure code
// (also its log id) and messages.
struct FlashWord {
    uint32_t tag;
    uint32_t code;              // failure code and log id
    const char *what;           // in the out-of-range message
    const char *unconfigured;   // set and get before configuration
    const char *get_unconfigured;
    const char *null_param;
    const char *set_failed;
    const char *get_failed;
    // set and get refuse with code until configure has run. configure can be called again to move
    // the word.
    bool configured = false;
    uint32_t index = 0;
    uint32_t addr = 0;

    void configure(uint32_t flash_index, uint32_t flash_addr)
    {
        index = flash_index;
        addr = flash_addr;
        configured = true;
    }

    // Builds tag | value, so for tag 0x1A1A0000 and value 1200 (0x4B0) it writes 0x1A1A04B0. It
    // returns code when it refuses, otherwise the flash write result.
    int set(uint32_t value) const
    {
        if (!configured) {
            dc_log_msg(code, "%s", unconfigured);
            return int(code);
        }
        // A value over the low half would change the tag.
        if (value > 0xFFFF) {
            dc_log_msg(code, "%s %u out of range!\r\n", what, value);
            return int(code);
        }
        const uint32_t word = tag | value;
        // Writes the four bytes in the CPU's own byte order.
        const int rc = dc_flash_write(index, addr, sizeof word, &word);
        if (rc != 0)
            dc_log_msg(code, "%s", set_failed);
        return rc;
    }

    // The stored word, whatever its tag.
    int get(uint32_t *out, uint32_t *word) const
    {
        // Only out is checked for null; both callers pass a local variable for word.
        if (out == nullptr) {
            dc_log_msg(code, "%s", null_param);
            return int(code);
        }
        if (!configured) {
            dc_log_msg(code, "%s", get_unconfigured);
            return int(code);
        }
        if (const int rc = dc_flash_read(index, addr, sizeof *word, word); rc != 0) {
            dc_log_msg(code, "%s", get_failed);
            return rc;
        }
        return 0;
    }
    // Compares only the upper half of the word with the tag.
    bool holds(uint32_t word) const { return (word & 0xFFFF0000) == tag; }
};

FlashWord g_freq{kFreqTag,
                 kFreqCode,
                 "cpu frequency",
                 "Please config cpu frequency module firstly!\r\n",
                 "Please cpu frequency module firstly!\r\n",
                 "param is NULL\n",
                 "cpu frequency set failed!\r\n",
                 "cpu frequency get failed!\r\n"};
// Callback supplied by dc_config_cpu_freq; it stays null until configuration.
int (*g_real_freq)(uint32_t *) = nullptr;
FlashWord g_debug{kDebugTag,
                  kDebugCode,
                  "debug mode",
                  "Please config debug firstly!\r\n",
                  "Please config debug firstly!\r\n",
                  "config_value is null pointer!\r\n",
                  "debug set failed!\r\n",
                  "debug get failed!\r\n"};

// Points into the mapped SRAM window. It stays null until dc_mem_isolate_init succeeds, and
// volatile makes each access reach memory.
volatile uint32_t *g_isolate_flag = nullptr;
int (*g_power_up_mark)(uint32_t *) = nullptr;
varda::soc::ProcessFd g_rc{"/dev/vexo_rc0", O_RDWR | O_NOFOLLOW};

// On failure it logs two messages and passes the negative descriptor on to the caller.
int rc_fd()
{
    const int fd = g_rc.get();
    if (fd < 0) {
        dc_log_msg(kRcLog, "dc_open2(%s) error\n", g_rc.path);
        dc_log_msg(kRcLog, "err\n");
    }
    return fd;
}

}  // namespace

extern "C" {

// A null cfg is only logged, so any earlier configuration stays in place.
void dc_config_cpu_freq(const dc_cpu_freq_cfg *cfg)
{
    if (cfg == nullptr) {
        dc_log_msg(kFreqLog, "config is null pointer!\r\n");
        return;
    }
    g_real_freq = cfg->get_real_freq;
    g_freq.configure(cfg->flash_index, cfg->flash_addr);
}

int dc_set_cpu_freq(uint32_t mhz) { return g_freq.set(mhz); }

// A null mhz is refused by get. A word without the tag returns kFreqCode and leaves *mhz
// unchanged; 0x1A1A04B0 yields 1200.
int dc_get_cpu_freq(uint32_t *mhz)
{
    uint32_t word = 0;
    if (const int rc = g_freq.get(mhz, &word); rc != 0)
        return rc;
    if (!g_freq.holds(word))
        return kFreqCode;
    *mhz = word & 0xFFFF;
    return 0;
}

int dc_get_real_cpu_freq(uint32_t *mhz)
{
    if (mhz == nullptr || g_real_freq == nullptr)
        return kFreqCode;
    return g_real_freq(mhz);
}

void dc_config_debug_mode(const dc_debug_mode_cfg *cfg)
{
    if (cfg == nullptr) {
        dc_log_msg(kDebugLog, "config is null pointer!\r\n");
        return;
    }
    g_debug.configure(cfg->flash_index, cfg->flash_addr);
}

int dc_set_debug_mode(uint32_t mode) { return g_debug.set(mode); }

// Unlike the frequency, a word without the tag still returns success and reports kDebugDefault.
int dc_get_debug_mode(uint32_t *mode)
{
    uint32_t word = 0;
    if (const int rc = g_debug.get(mode, &word); rc != 0)
        return rc;
    *mode = g_debug.holds(word) ? (word & 0xFFFF) : kDebugDefault;
    return 0;
}

// For example, with sram_base 0x10000000 and phys 0x10001804, off is 0x1804 (6148) and the window
// is two pages, 8192 bytes. A phys outside the span returns kIsolateCode.
int dc_mem_isolate_init(uint64_t phys)
{
    const cpu_resource_info *cpu = g_dc_cpu_resource;
    if (cpu == nullptr || cpu->sram_base == 0 || phys < cpu->sram_base || phys >= uint64_t(cpu->sram_base) + kSramSpan)
        return kIsolateCode;
    const auto off = static_cast<uint32_t>(phys - cpu->sram_base);
    // The window reaches the page that holds the flag; a map shorter than
    // that fails to map, and the flag is refused.
    const uint32_t length = (off / kPage + 1) * kPage;
    void *window = nullptr;
    const int rc = uio_get_map_vaddr("sram", "sram_inner", length, 1, &window);
    if (rc != 0) {
        dc_log_msg(kIsolateMapLog, "uio_get_map_vaddr sram/sram_inner(%d)\n", rc);
        return kIsolateCode;
    }
    g_isolate_flag = reinterpret_cast<volatile uint32_t *>(static_cast<uint8_t *>(window) + off);
    return 0;
}

// Returns value whether or not it was written, so the result does not show a missing mapping.
uint32_t dc_mem_isolate_set_flag(uint32_t value)
{
    if (g_isolate_flag == nullptr)
        dc_log_msg(kIsolateLog, "memory isolation flag not mapped\n");
    else
        *g_isolate_flag = value;
    return value;
}

// An unmapped flag reads as 0, the same result as a stored 0.
uint32_t dc_mem_isolate_get_flag(void)
{
    if (g_isolate_flag == nullptr) {
        dc_log_msg(kIsolateLog, "memory isolation flag not mapped\n");
        return 0;
    }
    return *g_isolate_flag;
}

// Passing null unregisters the hook, after which dc_get_power_up_mark returns kMarkNoFn.
void dc_register_get_power_up_mark_func(int (*fn)(uint32_t *mark)) { g_power_up_mark = fn; }

int dc_get_power_up_mark(uint32_t *mark)
{
    if (mark == nullptr) {
        dc_log_msg(kRcLog, "param is NULL\n");
        return kMarkBadParam;
    }
    if (g_power_up_mark == nullptr) {
        dc_log_msg(kRcLog, "Please config the ways of getting power up mark firstly!\n");
        return kMarkNoFn;
    }
    return g_power_up_mark(mark);
}

int dc_rc_set(uint32_t value)
{
    const int fd = rc_fd();
    if (fd < 0)
        return kRcOpen;
    // The value itself is passed in the pointer-sized argument, whereas dc_rc_get passes an
    // address.
    const int rc = dc_ioctl3(fd, kRcSet, reinterpret_cast<void *>(static_cast<uintptr_t>(value)));
    if (rc != 0) {
        dc_log_msg(kRcLog, "dc_ioctl3(0x%X,%d) error(%d)\n", kRcSet, value, rc);
        return kRcIoctl;
    }
    return 0;
}

// Any failure returns 0, which cannot be told apart from a stored 0.
uint32_t dc_rc_get(void)
{
    const int fd = rc_fd();
    if (fd < 0)
        return 0;
    uint32_t value = 0;
    const int rc = dc_ioctl3(fd, kRcGet, &value);
    if (rc != 0) {
        dc_log_msg(kRcLog, "dc_ioctl3(0x%X) error(%d)\n", kRcGet, rc);
        return 0;
    }
    return value;
}

uint64_t dc_get_ddr_size(void)
{
    char buf[32] = {};
    if (dc_cmdline_get_var("dramsize", buf, sizeof buf) == nullptr)
        return 0;
    // Base 0 accepts decimal, 0x-prefixed hex and 0-prefixed octal. Text that does not parse gives
    // 0, as a missing variable does.
    return std::strtoull(buf, nullptr, 0);
}

}  // extern "C"
