// The reset-cause decision: kernel command line, boot environment and the
// FPGA's own state tell whether it kept its design through the reset.
#include <dranta.h>
#include <varda/gpio.h>
#include <varda/task.h>

#include <cstdio>
#include <cstring>

#include "pyrmo.h"

namespace {

// A GPIO that dwCheckFpgaDone expects to read 1.
constexpr uint32_t kDonePin = 118;
constexpr uint8_t kDipOk = 0x79;  // 'y'
constexpr int kBoardWithCpuWatchdog = 0x1906;

uint16_t cpld_read(uint32_t reg)
{
    unsigned short value = 0;
    (void)bsp_reg16_read(DRANTA_DEV_CPLD, 0, reg, &value);  // a failed read leaves 0
    return value;
}

// The FPGA's own state after a soft reset: its done pin, then its test
// register.  0, or the reset mode recorded (2 or 3).
int fpga_runs()
{
    // The done pin is checked first, so a board that fails both checks records mode 2.
    if (dwCheckFpgaDone() != 0) {
        std::printf("check fpga done err.\r\n.");
        pyrmo::set_reset_mode("2");
        return 2;
    }
    if (dwCheckFpgaTestReg() != 0) {
        std::printf("check fpga test reg err.\r\n.");
        pyrmo::set_reset_mode("3");
        return 3;
    }
    return 0;
}

}  // namespace

namespace pyrmo {

// A failed read gives an empty string, so callers cannot tell a missing variable from an empty
// one. The last byte is forced to NUL before the buffer is copied.
std::string env_get(const char *name)
{
    char buf[256] = {};
    if (bsp_getenv(name, buf) != 0)
        return {};
    buf[sizeof buf - 1] = '\0';
    return buf;
}

// True only for exactly "1"; "01" or "1 " count as not set.
bool env_is_one(const char *name) { return env_get(name) == "1"; }

void env_set(const char *name, const char *value) { (void)bsp_setenv(name, value); }

void set_reset_mode(const char *value) { env_set("board_reset_mode", value); }

bool board_is_lpu() { return bsp_get_board_type_is_ta_lpu() != 0 || bsp_get_board_type_is_tb_lpu() != 0; }

}  // namespace pyrmo

extern "C" {

// Reads reset_func from the kernel command line. "soft" gives 1. "bd_soft" gives 2 and, on every
// such call, also changes the non-LPU test register to 2. Any other value, or a missing item,
// gives 0.
int fpga_reset_func_get(void)
{
    char value[128] = {};
    if (bsp_get_cmdline_item("reset_func", value, 0x7F) != 0)
        return 0;
    if (std::strcmp(value, "soft") == 0)
        return 1;
    if (std::strcmp(value, "bd_soft") == 0) {
        FGPA_TEST_REG_ADRS = 2;
        return 2;
    }
    return 0;
}

int dwFpgaReadSoft(void)
{
    using namespace pyrmo;
    // The checks run in this order, and the first one that hits records its mode and returns. For
    // example, a missing hard_reset_init_flag gives 5 even when package_set_flag is 1.
    if (!env_is_one("hard_reset_init_flag")) {
        std::printf("check hard_reset_init_flag occur.\r\n.");
        set_reset_mode("5");
        return 5;
    }
    // Only a recorded mode of one or two characters passes. "10" passes, while an empty value or a
    // failed read gives 7.
    const std::size_t len = env_get("board_reset_mode").size();
    if (len == 0 || len > 2) {
        std::printf("board_reset_mode is null .\r\n.");
        set_reset_mode("7");
        return 7;
    }
    if (env_is_one("package_set_flag")) {
        std::printf("package_set_flag, is 1 ...............\r\n.");
        set_reset_mode("9");
        // The flag is cleared so that mode 9 is reported for this reset only.
        env_set("package_set_flag", "0");
        return 9;
    }
    if (env_is_one("start_from_cfg")) {
        std::printf("start_from_cfg, is 1 ...............\r\n.");
        set_reset_mode("10");
        return 10;
    }
    std::printf("check fpga is softreset.\r\n.");
    return 0;
}

int dwCheckFpgaDone(void)
{
    // Three reads are made 1 ms apart. A failed GPIO read counts as a miss, the same as level 0.
    for (unsigned attempt = 1; attempt <= 3; ++attempt) {
        uint32_t level = 0;
        if (dc_gpio_get_data(kDonePin, &level) == 0 && level == 1) {
            std::printf("Check Fpga_Done signal Ok!\r\n");
            return 0;
        }
        dc_task_sleep_milisecond(1);
        std::printf("Check Program_Done signal fail, try times(%u) again!\r\n", attempt);
    }
    return 2;
}

int dwCheckFpgaTestReg(void)
{
    const uint32_t reg = pyrmo::board_is_lpu() ? FPGA_TEST_REG_ADRS_LPU : FGPA_TEST_REG_ADRS;
    std::printf("fpga_test_reg_addr = 0x%x\r\n", static_cast<unsigned>(reg));
    (void)bsp_reg16_write(DRANTA_DEV_FPGA, 0, reg, 0xAA);
    for (int poll = 0; poll < 60; ++poll) {
        dc_task_sleep_milisecond(1);
        std::printf(".");
        unsigned short value = 0;
        (void)bsp_reg16_read(DRANTA_DEV_FPGA, 0, reg, &value);
        if ((value & 0xFF) == 0x55) {
            std::printf("Check FPGA success! \r\n");
            return 0;
        }
    }
    std::printf("Check FPGA error! \r\n");
    return 3;
}

int dwFpgaReadStatus(void)
{
    using pyrmo::set_reset_mode;
    // CPLD register 8 is checked before the FPGA itself, so a wrong value gives mode 1 whatever
    // the FPGA's state.
    if ((cpld_read(8) & 0xFF) != kDipOk) {
        std::printf("check cpld dip occur.\r\n.");
        set_reset_mode("1");
        return 1;
    }
    if (const int rc = fpga_runs(); rc != 0)
        return rc;
    return 0;
}

int bd_dwFpgaReadSoft(void)
{
    using namespace pyrmo;
    // The order of checks here is: CPLD register 0x1E (1), done pin (2), test register (3), init
    // flag (5), CPU watchdog (11), then pmfs (9).
    const uint16_t dip = cpld_read(0x1E);
    if ((dip & 0xFF) != kDipOk) {
        std::printf("CPLD dip occur, dip reg(0x%x) = 0x%x.\r\n.", 0x1Eu, static_cast<unsigned>(dip));
        set_reset_mode("1");
        return 1;
    }
    if (const int rc = fpga_runs(); rc != 0)
        return rc;
    if (!env_is_one("hard_reset_init_flag")) {
        std::printf("hard_reset_init_flag has been set.\r\n.");
        set_reset_mode("5");
        return 5;
    }
    if (bsp_get_board_type() == kBoardWithCpuWatchdog && getWdogType() == 1) {
        std::printf("CPU global watchdog reset.\r\n.");
        set_reset_mode("11");
        return 11;
    }
    // Only the value "3" counts. The variable is then cleared from the environment, so the next
    // decision does not see it.
    if (const std::string pmfs = env_get("check_pmfs_err"); pmfs == "3") {
        std::printf("check pmfs error, pmfs_flag = %s.\r\n.", pmfs.c_str());
        set_reset_mode("9");
        bsp_clrenv("check_pmfs_err");
        return 9;
    }
    std::printf("check fpga is softreset.\r\n.");
    return 0;
}

}  // extern "C"
