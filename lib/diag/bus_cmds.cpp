// Diag menu commands for buses and storage.  Each asks on the diag console
// and reports there; the device classes do the work.
#include <varda/ata.h>
#include <varda/diag.h>
#include <varda/diag_bus.h>
#include <varda/diag_console.h>
#include <varda/flash.h>
#include <varda/log.h>
#include <varda/mdio.h>
#include <varda/nand.h>
#include <varda/nand_test.h>
#include <varda/os.h>
#include <varda/spi.h>
#include <varda/task.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Log id used only for the skip-area message in diag_flash_test_chip; everything else reports on
// the diag console.
constexpr dc_log_id kLog = 0x1b30002;

// Filled only by diag_flash_config; any hook may be null, and each command checks the hook it
// needs before calling it.
diag_flash_hooks g_flash_hooks = {};

// Only the name pointers are stored, not the strings, so the caller's names must stay valid for as
// long as the nand commands may run.
struct NandList {
    uint32_t count;
    const char *mtd_name[DIAG_NAND_MAX];
};
NandList g_nand_list = {};

// Asks prompt; false for Ctrl-C.  The answer has its line end removed.
bool ask(const char *prompt, char *buf)
{
    // Zeroing the whole buffer first makes any part the reader leaves unwritten read as the end of
    // the string.
    std::memset(buf, 0, DIAG_LINE_SIZE);
    // A negative result is Ctrl-C or a bad argument; the buffer is then not used by any caller.
    if (diag_read_line(prompt, buf, DIAG_LINE_SIZE) < 0)
        return false;
    // strcspn stops at the first CR or LF, or at the string end, so a line with neither is left
    // whole.
    buf[std::strcspn(buf, "\r\n")] = '\0';
    return true;
}

// Asks for a number with a base prefix (0x hex, leading 0 octal, else
// decimal), read as the board's 32-bit strtoul reads it on every build: a
// number beyond 32 bits is all ones, never its low word.
bool ask_number(const char *prompt, uint32_t *value, int base = 0)
{
    char buf[DIAG_LINE_SIZE];
    if (!ask(prompt, buf))
        return false;
    // Cleared so that ERANGE afterwards can only come from this strtoull.
    errno = 0;
    const unsigned long long v = std::strtoull(buf, nullptr, base);
    // strtoull takes a leading minus and negates in unsigned arithmetic, so the sign is found by
    // skipping the same whitespace it skips. Example: "-1" gives v all ones, magnitude 1, and the
    // result is 0xFFFFFFFF.
    const bool negative = buf[std::strspn(buf, " \t\n\v\f\r")] == '-';
    const unsigned long long magnitude = negative ? 0ULL - v : v;
    // Example: "0x100000000" has magnitude 2^32, above UINT32_MAX, so it gives 0xFFFFFFFF where
    // the low word would have been 0.
    if (errno == ERANGE || magnitude > UINT32_MAX)
        *value = UINT32_MAX;
    else
        *value = negative ? 0U - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
    // True even when nothing numeric was typed: strtoull then yields 0, so an empty answer reads
    // as zero.
    return true;
}

// A request carries these in a byte.  A wider number is refused, as the
// class refuses a bad index, rather than cut to its low byte: the echo
// shows what was typed, and the access must not go elsewhere.
bool fits_byte(uint32_t value) { return value <= 0xFF; }
// Returned in place of the class call and printed like the class's own codes, so the operator sees
// one kind of failure.
constexpr dc_errcode kMdioTooWide = DC_ERRCODE(DC_CLASS_MDIO, 0, DC_REASON_BAD_PARAM);
constexpr dc_errcode kSpiTooWide = DC_ERRCODE(DC_CLASS_SPI, 0, DC_REASON_BAD_PARAM);

// Only a lone y or Y confirms; "yes" or anything else cancels.
bool is_yes(const char *answer) { return std::strcmp(answer, "y") == 0 || std::strcmp(answer, "Y") == 0; }

// Runs a display that prints on standard output.  With to_console set and
// the console on a descriptor of its own, standard output is sent there for
// the display's length.  Either way it is flushed before the console's next
// line: standard output is fully buffered whenever it was not a terminal
// when first used, and the display would then reach the console only after
// the command, out of its place.
template <class Show>
void stdout_display(bool to_console, Show show)
{
    const int out = diag_get_out_fd();
    // Descriptor 1 means the console already is standard output, and a negative one means no
    // console is open; neither is redirected.
    const bool redirect = to_console && out != 1 && out >= 0;
    const int old = redirect ? dc_set_stdout(out) : -1;
    show();
    // Flushing before the restore sends buffered text to the console descriptor, not to the
    // descriptor standard output goes back to.
    std::fflush(stdout);
    if (redirect)
        dc_set_stdout(old);
}

// The block count query serves only as a presence test; the count itself is dropped.
bool flash_exists(uint32_t index)
{
    uint32_t blocks = 0;
    return dc_flash_get_block_num(index, &blocks) == DC_OK;
}

// ---- Flash signal hold ----

struct HoldArea {
    volatile uint32_t *words;
    uint32_t count;
};

void *hold_loop(void *arg)
{
    // area lives on diag_flash_hold_signal's stack; that function waits for this task before
    // returning, which keeps the pointer valid.
    const auto *area = static_cast<const HoldArea *>(arg);
    // Guards the modulo below: an area shorter than four bytes gives a count of 0.
    if (area->count == 0)
        return nullptr;
    // The index runs round the area as a ring, so with count 3 it goes 0, 1, 2, 0, and so on: each
    // word is read, then after 1 ms set to zero.
    for (uint32_t i = 0;; i = (i + 1) % area->count) {
        (void)area->words[i];
        dc_task_sleep_milisecond(1);
        area->words[i] = 0;
        // A waiting key is checked after every word; the input is dropped so it does not become
        // the next menu answer.
        if (diag_tstc() > 0) {
            diag_empty_input_fd();
            return nullptr;
        }
    }
}

// ---- PCIe ----

bool pcie_request(uint32_t request, void *arg)
{
    const int fd = open("/dev/pcie0", O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        diag_printf("get pcie capacity fail: %d\n", errno);
        return false;
    }
    const int rc = ioctl(fd, request, arg);
    // errno is saved before close, which could otherwise replace the code the ioctl left.
    const int err = errno;
    close(fd);
    if (rc != 0) {
        diag_printf("get pcie capacity fail: %d\n", err);
        return false;
    }
    return true;
}

// ---- SATA ----

// Walks /dev/sda onwards with ten attempts in all; a failed attempt is
// repeated on the same name.  show returns true when the device answered.
template <class Show>
void sata_walk(Show show)
{
    // dev[7] is the drive letter, starting at 'a'.
    char dev[] = "/dev/sda";
    bool found = false;
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Only a device that answers moves the letter on; if sda and sdb answer and sdc does not,
        // the remaining eight attempts all go to sdc.
        if (show(dev)) {
            found = true;
            ++dev[7];
        }
    }
    if (!found)
        diag_printf("No sata device find\n");
}

}  // namespace

void diag_mdio_scan(void)
{
    bool scanned = false;
    for (uint32_t bus = 0; bus < 8; ++bus) {
        uint16_t value = 0;
        // Each of the 8 buses is probed at address 0, register 0; only a failure whose low 16 bits
        // are 3 skips the bus, so other errors still lead to a scan.
        const dc_errcode probe = dc_mdio_read(bus, 0, 0, &value);
        if (probe != DC_OK && (probe & 0xFFFF) == 3)
            continue;
        scanned = true;
        diag_printf("[...]scan bus %d\n", static_cast<int>(bus));
        for (uint32_t addr = 0; addr < 32; ++addr) {
            uint16_t r0 = 0;
            // A read of 0 or 0xFFFF from register 0 is taken as no device at that address.
            if (dc_mdio_read(bus, addr, 0, &r0) != DC_OK || r0 == 0 || r0 == 0xFFFF)
                continue;
            uint16_t id1 = 0;
            uint16_t id2 = 0;
            // Registers 2 and 3 are printed together as one 32-bit id, register 2 as the high
            // half.
            if (dc_mdio_read(bus, addr, 2, &id1) == DC_OK && dc_mdio_read(bus, addr, 3, &id2) == DC_OK)
                diag_printf("[...]addr %x find device <0x%04x%04x>\n", addr, id1, id2);
            else
                diag_printf("[...]addr %x find device[%x], but read id fail\n", addr, r0);
        }
    }
    if (!scanned)
        diag_printf("Can not find any mdio device\n");
}

void diag_mdio_test_read(void)
{
    uint32_t bus = 0;
    uint32_t dev = 0;
    uint32_t reg = 0;
    if (!ask_number("read bus: ", &bus) || !ask_number("read device addr: ", &dev) ||
        !ask_number("read register addr: ", &reg)) {
        diag_printf("read fail\n");
        return;
    }
    // The echo shows the numbers as typed, before the byte check below.
    diag_printf("Your input is: %d, 0x%x, 0x%x\n", static_cast<int>(bus), dev, reg);
    uint16_t value = 0;
    const dc_errcode rc =
        fits_byte(dev) && fits_byte(reg) ? dc_mdio_read(bus, dev, reg, &value) : kMdioTooWide;
    if (rc == DC_OK)
        diag_printf("read success, value = 0x%04x\n", value);
    else
        diag_printf("read fail, rc=%x\n", rc);
}

void diag_mdio_test_write(void)
{
    uint32_t bus = 0;
    uint32_t dev = 0;
    uint32_t reg = 0;
    uint32_t value = 0;
    char answer[DIAG_LINE_SIZE];
    if (!ask_number("write bus: ", &bus) || !ask_number("write device addr: ", &dev) ||
        !ask_number("write register addr: ", &reg) || !ask_number("write value: ", &value)) {
        diag_printf("read fail\n");
        return;
    }
    // Cut to 16 bits before the echo, so the echo shows what will be written: 0x12345 is shown and
    // written as 0x2345.
    value &= 0xFFFF;
    diag_printf("Your input is: %d, 0x%x, 0x%x, 0x%04x\n", static_cast<int>(bus), dev, reg, value);
    if (!ask("Are you sure to write? [y/n]: ", answer)) {
        diag_printf("read fail\n");
        return;
    }
    // Any other answer cancels without a message.
    if (!is_yes(answer))
        return;
    const dc_errcode rc = fits_byte(dev) && fits_byte(reg)
                              ? dc_mdio_write(bus, dev, reg, static_cast<uint16_t>(value))
                              : kMdioTooWide;
    if (rc == DC_OK)
        diag_printf("write %x success\n", value);
    else
        diag_printf("read fail, rc=%x\n", rc);
}

void diag_spi_show_config(void)
{
    // All 4 buses with 4 chip selects each are tried; a pair whose query fails prints nothing.
    for (uint32_t bus = 0; bus < 4; ++bus) {
        for (uint8_t cs = 0; cs < 4; ++cs) {
            dc_spi_mode_cfg cfg = {};
            if (dc_spi_get_config_mode(bus, cs, &cfg) == DC_OK)
                diag_printf("spi%d cs%d : mode:%d bit_width:%d speed:%d\n", static_cast<int>(bus), cs, cfg.mode,
                            cfg.bit_width, static_cast<int>(cfg.speed));
        }
    }
}

void diag_spi_modify_config(void)
{
    uint32_t index = 0;
    uint32_t cs = 0;
    if (!ask_number("index: ", &index) || !ask_number("chip select: ", &cs)) {
        diag_printf("read fail\n");
        return;
    }
    dc_spi_mode_cfg cfg = {};
    // The current settings are read first, so fields not asked about keep their values when the
    // struct is written back.
    dc_errcode rc = fits_byte(cs) ? dc_spi_get_config_mode(index, static_cast<uint8_t>(cs), &cfg) : kSpiTooWide;
    if (rc != DC_OK) {
        diag_printf("get config fail, rc=0x%x\n", rc);
        return;
    }
    uint32_t mode = 0;
    uint32_t width = 0;
    uint32_t speed = 0;
    char answer[DIAG_LINE_SIZE];
    if (!ask_number("mode [0-3]: ", &mode) || !ask_number("bit width [8/16]: ", &width) ||
        !ask_number("speed: ", &speed)) {
        diag_printf("read fail\n");
        return;
    }
    diag_printf("Your input is: index:%d cs:%d mode:%d: bit_width:%d speed:%u\n", static_cast<int>(index),
                static_cast<int>(cs), static_cast<int>(mode), static_cast<int>(width), speed);
    if (!ask("Are you sure to config? [y/n]", answer)) {
        diag_printf("read fail\n");
        return;
    }
    if (!is_yes(answer))
        return;
    // These casts come before the width check; the cut values are used only when the check at the
    // call passes.
    cfg.mode = static_cast<uint8_t>(mode);
    cfg.bit_width = static_cast<uint8_t>(width);
    cfg.speed = speed;
    rc = fits_byte(mode) && fits_byte(width) ? dc_spi_set_config_mode(index, static_cast<uint8_t>(cs), &cfg)
                                             : kSpiTooWide;
    if (rc == DC_OK)
        diag_printf("set config success\n");
    else
        diag_printf("set config fail, rc=0x%x\n", rc);
}

void diag_spi_show_signal(void)
{
    uint32_t index = 0;
    uint32_t cs_answer = 0;
    if (!ask_number("index: ", &index) || !ask_number("chip select: ", &cs_answer)) {
        diag_printf("read fail\n");
        return;
    }
    // The chip select is taken as its low byte.
    const auto cs = static_cast<uint8_t>(cs_answer);
    dc_spi_mode_cfg cfg = {};
    dc_errcode rc = dc_spi_get_config_mode(index, cs, &cfg);
    if (rc != DC_OK) {
        diag_printf("get config fail, rc=0x%x\n", rc);
        return;
    }
    diag_printf("config is: mode:%d bit_width:%d speed:%u\n", cfg.mode, cfg.bit_width, cfg.speed);
    uint32_t data = 0;
    if (!ask_number("input trans data, such as 0x55: ", &data)) {
        diag_printf("read fail\n");
        return;
    }
    auto *buf = static_cast<uint8_t *>(std::malloc(512));
    if (buf == nullptr) {
        std::printf("send_data malloc fail\r\n");
        return;
    }
    // Only the low byte of the answer fills all 512 bytes: 0x1255 sends 0x55 throughout.
    std::memset(buf, static_cast<int>(data & 0xFF), 512);
    diag_printf("start show signal, press <enter> key to quit\n");
    // A key is checked before each transfer, so the loop ends within one 512-byte transfer of a
    // key press; a transfer error also ends it.
    for (;;) {
        if (diag_tstc() > 0) {
            diag_empty_input_fd();
            break;
        }
        // No receive buffer is given: the data is only sent.
        rc = dc_spi_transfer(index, cs, 512, buf, nullptr);
        if (rc != DC_OK) {
            diag_printf("spi transefer fail, rc=0x%x\n", rc);
            break;
        }
    }
    std::free(buf);
    diag_printf("spi show signal exit\n");
}

void diag_flash_config(const diag_flash_hooks *hooks)
{
    // The hooks are copied whole; a null argument keeps the earlier set.
    if (hooks != nullptr)
        g_flash_hooks = *hooks;
}

void diag_flash_show(void)
{
    bool found = false;
    for (uint32_t i = 0; i < 4; ++i) {
        if (!flash_exists(i))
            continue;
        found = true;
        diag_printf("Flash chip %d\n", static_cast<int>(i));
        // dc_flash_show prints on standard output, so it is sent to the console for its length.
        stdout_display(true, [i] { dc_flash_show(i); });
        diag_printf("-----------------\n");
    }
    if (!found)
        diag_printf("No flash chip found\n");
}

void diag_flash_hold_signal(void)
{
    uint32_t chip = 0;
    // A chip is asked for only when chips 0 and 1 both exist, otherwise chip 0 is used; a single
    // key is read, and anything outside '0' to '3' means 0.
    if (flash_exists(0) && flash_exists(1)) {
        diag_empty_input_fd();
        diag_printf("Please select chip [0/1/2/3], default to 0\n");
        const int key = diag_getc();
        chip = key >= '0' && key <= '3' ? static_cast<uint32_t>(key - '0') : 0;
        diag_printf("Yor select is %d\n", static_cast<int>(chip));
    }
    // Drops the rest of the typed line, such as the Enter after the digit.
    diag_empty_input_fd();
    if (dc_flash_self_test(chip) != DC_OK) {
        diag_printf("Flash index %d self test fail\n", static_cast<int>(chip));
        return;
    }
    if (g_flash_hooks.get_signal_hold_area == nullptr) {
        diag_printf("func GetSignalHoldArea is not config\n");
        return;
    }
    uint32_t phys = 0;
    uint32_t len = 0;
    if (g_flash_hooks.get_signal_hold_area(chip, &phys, &len) != 0) {
        diag_printf("Call func GetSignalHoldArea fail\n");
        return;
    }
    void *mapped = nullptr;
    if (dc_mmap(phys, len, &mapped) != DC_OK || mapped == nullptr) {
        diag_printf("map phy addr 0x%x len 0x%x fail\n", phys, len);
        return;
    }
    diag_printf("Start flash signal hold at addr 0x%x len 0x%x\nPress enter to exit test\n", phys, len);
    diag_empty_input_fd();
    // len / 4 words are walked, so trailing bytes of a length not a multiple of 4 are never
    // touched: len 0x1002 gives 0x400 words.
    HoldArea area = {static_cast<volatile uint32_t *>(mapped), len / 4};
    dc_task_id task = 0;
    // This thread waits for the task, so area stays alive and the mapping stays in place until
    // hold_loop returns.
    if (dc_task_create(&task, "BspFlshSigHld", hold_loop, &area, 80, 16 * 1024, 1) != DC_OK)
        diag_printf("Create task fail\n");
    else
        dc_task_wait(task);
    // Unmapped only after the task has ended, so hold_loop never touches a removed mapping.
    dc_munmap(mapped, len);
    diag_printf("Signal hold test exit\n");
}

void diag_flash_test_chip(void)
{
    // Chips are tested one after another; a create failure or a zero block size ends the whole
    // command, so later chips are not tested.
    for (uint32_t chip = 0; chip < 4; ++chip) {
        if (!flash_exists(chip))
            continue;
        dc_flash_test_handle *test = nullptr;
        dc_errcode rc = dc_flash_test_create(chip, &test);
        if (rc != DC_OK) {
            diag_printf("Test fail. driver error 0x%x\n", rc);
            return;
        }
        if (g_flash_hooks.setup_test != nullptr)
            g_flash_hooks.setup_test(test);
        dc_flash_test_alg_cfg alg = {};
        diag_printf("Please select backgroud data alg.\n");
        diag_printf("0:55AA; 1:55; 2:AA; 4:check_bord; 8:random; 16:cbd; 32:special\n");
        // Read in base 10, so "0x10" reads as 0; on Ctrl-C the field stays at its zero start, as
        // the result is not checked.
        ask_number("bitmap:", &alg.mask, 10);
        diag_printf("Yor select alg is 0x%x\n", alg.mask);
        diag_printf("Please select stress time.\n");
        ask_number("time:", &alg.param, 10);
        diag_printf("Yor config stress time is %dmin\n", static_cast<int>(alg.param));
        dc_flash_test_config_algorithm(test, &alg);

        const diag_flash_skip_area *areas = nullptr;
        uint32_t count = 0;
        if (g_flash_hooks.get_skip_areas != nullptr && g_flash_hooks.get_skip_areas(chip, &areas, &count) == 0) {
            uint32_t block = 0;
            dc_flash_get_block_size(chip, &block);
            if (block == 0) {
                dc_flash_test_delete(test);
                return;
            }
            for (uint32_t i = 0; areas != nullptr && i < count; ++i) {
                if (areas[i].length == 0)
                    continue;
                // Every block the area touches is skipped, so that the
                // test never rewrites an unaligned area's edges.
                const uint64_t first = areas[i].start / block;
                // Computed in 64 bits so start plus length cannot wrap. Example: block 0x10000,
                // start 0x18000, length 0x10000 gives first 1 and last 2, so 2 blocks from block 1
                // are skipped.
                const uint64_t last = (static_cast<uint64_t>(areas[i].start) + areas[i].length - 1) / block;
                // An area reaching past block 0xFFFF is logged and left out, while the other areas
                // are still configured.
                if (last > 0xFFFF) {
                    dc_log_msg(kLog, "skip area 0x%x len 0x%x beyond block 0xffff\n", areas[i].start,
                               areas[i].length);
                    diag_printf("Flash test skip area out of range\n");
                    continue;
                }
                dc_flash_test_config_skip_block(test, static_cast<uint32_t>(first),
                                                static_cast<uint32_t>(last - first + 1));
                diag_printf("Flash test skip: start at\n");
            }
        }

        dc_flash_test_result result = {};
        rc = dc_flash_test(test, &result);
        diag_printf("        Test use time %dS\nFlash total block num %d\n       Test block num %d\n  Test fail block "
                    "num %d\n",
                    static_cast<int>(result.seconds), result.total_blocks, result.tested_blocks,
                    result.failure_count);
        if (rc != DC_OK) {
            diag_printf("Test fail. driver error 0x%x\n", rc);
            // Only the first entry of the failure arrays is shown.
            diag_printf("fail detail :\nglobal step : 0x%x\n  unit step : 0x%x\n  bad block : %d\n",
                        result.init_error, result.failure_code[0], result.failed_block[0]);
        }
        dc_flash_test_delete(test);
    }
}

void diag_nand_config(uint32_t count, const char *const names[])
{
    // The count is capped at DIAG_NAND_MAX; with null names the earlier pointers stay while the
    // count may change.
    g_nand_list.count = count < DIAG_NAND_MAX ? count : DIAG_NAND_MAX;
    if (names != nullptr)
        for (uint32_t i = 0; i < g_nand_list.count; ++i)
            g_nand_list.mtd_name[i] = names[i];
}

void diag_nand_show(void)
{
    for (uint32_t i = 0; i < g_nand_list.count; ++i) {
        const char *name = g_nand_list.mtd_name[i];
        if (name == nullptr)
            continue;
        // Each name is installed as a nand device at DIAG_NAND_FIRST_INDEX plus its slot; a failed
        // install skips that name.
        dc_nand_mtd_cfg cfg = {name};
        const dc_dev_cfg dev = {dc_nand_mtd_install, &cfg};
        const uint32_t index = DIAG_NAND_FIRST_INDEX + i;
        if (dc_new_nand(index, &dev) != DC_OK)
            continue;
        // Standard output is not redirected here, only flushed; the device is removed inside the
        // display, after it is shown and before its bad blocks are listed by name.
        stdout_display(false, [index, name] {
            dc_nand_show(index);
            dc_delete_nand(index);
            dc_nand_test_show_bad_block(name);
        });
    }
}

void diag_nand_test_chip(void)
{
    dc_nand_test_result r = {};
    // All configured slots are passed at once, null entries included.
    const dc_errcode rc = dc_nand_test_by_mtd_name(g_nand_list.count, const_cast<const char **>(g_nand_list.mtd_name), &r);
    if (rc != DC_OK) {
        diag_printf("Test error, rc = 0x%x\n", rc);
        diag_printf("nand test fail\n");
        return;
    }
    diag_printf("Test complete, result:\n         epend_time : %d\n    total_block_num : %d\n     test_block_num : "
                "%d\ntotal_bad_block_num : %d\n  new_bad_block_num : %d\n ecc_fail_block_num : %d\n    "
                "chip_bad_bitmap : 0x%x\n",
                static_cast<int>(r.seconds), static_cast<int>(r.total_blocks), static_cast<int>(r.tested_blocks),
                static_cast<int>(r.bad_blocks), static_cast<int>(r.new_bad_blocks),
                static_cast<int>(r.ecc_fail_blocks), r.chip_bitmap);
    // Pass or fail is judged by chip_bitmap alone, not by the block counts.
    diag_printf(r.chip_bitmap == 0 ? "nand test pass\n" : "nand test fail\n");
}

void diag_sata_show_identify(void)
{
    sata_walk([](const char *dev) {
        dc_ata_identify_info info;
        std::memset(&info, 0, sizeof info);
        // The raw 512-byte identify data is dumped after the decoded fields.
        uint8_t raw[512] = {};
        if (dc_ata_scsi_read_identify_info(dev, &info, raw) != 0)
            return false;
        diag_printf("find dev: %s\n", dev);
        dc_ata_printf_identify_info(&info);
        dc_d(raw, sizeof raw, 1, 0);
        return true;
    });
}

void diag_sata_show_smart_info(void)
{
    sata_walk([](const char *dev) {
        auto *smart = static_cast<dc_ata_smart_info *>(
            std::calloc(1, sizeof(dc_ata_smart_info) > 760 ? sizeof(dc_ata_smart_info) : 760));
        if (smart == nullptr) {
            std::printf("smart malloc fail\r\n");
            return false;
        }
        const bool ok = dc_ata_scsi_get_smart_info(dev, smart) == 0;
        if (ok)
            dc_ata_printf_smart_info(smart);
        std::free(smart);
        return ok;
    });
}

void diag_pcie_show_link(void)
{
    uint32_t count = 0;
    if (!pcie_request(DIAG_PCIE_COUNT_REQUEST, &count))
        return;
    diag_printf("PCIE controler num : %d\n", static_cast<int>(count));
    // The link array has DIAG_PCIE_MAX entries, so a larger count is refused rather than read past
    // its end.
    if (count > DIAG_PCIE_MAX) {
        diag_printf("controler num is more than 64\n");
        return;
    }
    uint8_t link[DIAG_PCIE_MAX] = {};
    if (!pcie_request(DIAG_PCIE_LINK_REQUEST, link))
        return;
    // A non-zero byte means link up for that controller.
    for (uint32_t i = 0; i < count; ++i)
        diag_printf(link[i] != 0 ? "controler %d is link up\n" : "controler %d is link down\n", static_cast<int>(i));
}
