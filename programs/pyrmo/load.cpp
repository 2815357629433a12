// Loading the FPGA over SPI, its reset and release on the CPLD, and the
// checks that tell whether the loaded design runs.
#include <dranta.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <varda/clock.h>
#include <varda/fpga.h>
#include <varda/gpio.h>
#include <varda/spi.h>
#include <varda/task.h>

#include <brakset.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pyrmo.h"

extern "C" {

// FGPA_TEST_REG_ADRS is the test register for non-LPU boards, and fpga_reset_func_get changes it
// to 2 on bd_soft. load_and_check picks one of the two LPU registers depending on the argument
// count.
uint32_t FGPA_TEST_REG_ADRS = 6;
uint32_t FPGA_TEST_REG_ADRS_LPU = 8;
uint32_t FPGA_TEST_REG_ADRS_LPU_OHP = 0x200018;
// Each row holds a board type, a CPLD register, a mask and the expected masked value, and
// logic_check reads the rows in this layout.
uint32_t reg_table[1][4] = {{0x713, 0x2E0, 1, 0}};

}  // extern "C"

namespace {

constexpr uint32_t kFpga = 0;
constexpr uint32_t kSpiDevice = 0;
constexpr uint8_t kSpiChipSelect = 1;
constexpr uint32_t kDonePin = 118;
constexpr uint32_t kProgramPin = 45;
constexpr uint32_t kProgramEnablePin = 46;
constexpr int kBoardNoResetReg = 0x5FD;
constexpr int kBoardLogicCheck = 0x713;
constexpr unsigned kLoadTries = 3;
constexpr std::size_t kFileNameMax = 128;

uint8_t g_spi_bus = 0;

void cpld_write(unsigned reg, unsigned short value) { (void)bsp_reg16_write(DRANTA_DEV_CPLD, 0, reg, value); }

// Read-modify-write of one CPLD register; nothing is written when the read
// failed, since the register's other bits would be lost.
template <class Change>
void cpld_change(unsigned reg, Change change)
{
    unsigned short value = 0;
    if (bsp_reg16_read(DRANTA_DEV_CPLD, 0, reg, &value) == 0)
        cpld_write(reg, change(value));
}

// Each call reads the command line again, and on bd_soft it also sets FGPA_TEST_REG_ADRS to 2.
bool reset_func_is_board_soft() { return fpga_reset_func_get() == 2; }

// The CPLD's release sequence around the FPGA's reset lines: `reset` says
// which half runs.
void reset_lines(bool reset, uint32_t variant)
{
    const int board = bsp_get_board_type();
    // On all other boards, CPLD 0xB4 gets 0 when entering reset and 1 when leaving it.
    if (board != kBoardNoResetReg && board != kBoardLogicCheck)
        cpld_write(0xB4, reset ? 0 : 1);
    if (reset_func_is_board_soft()) {
        std::printf(reset ? "fpga reset in.\n" : "fpga dereset in.\n");
        if (pyrmo::board_is_lpu()) {
            // On LPU boards, 0x5C is read first. Entering reset clears it. Leaving reset keeps its
            // bits and, with a variant, also sets bits 0x41. A failed read leaves 0 to be written.
            unsigned short value = 0;
            (void)bsp_reg16_read(DRANTA_DEV_CPLD, 0, 0x5C, &value);
            if (reset) {
                value = 0;
            } else {
                if (variant != 0)
                    value |= 0x41;
                std::printf("cpld_reg_value = 0x%x!\r\n", static_cast<unsigned>(value));
            }
            // The 0x5C write sits between these two 0x3C writes, and this order is kept.
            cpld_write(0x3C, 0x5A5A);
            cpld_write(0x5C, value);
            cpld_write(0x3C, 0);
        } else {
            // The 0x74 write sits between two writes to 0x66, first 0xAA and then 0x55.
            cpld_write(0x66, 0xAA);
            cpld_write(0x74, reset ? 0x55 : 0);
            cpld_write(0x66, 0x55);
        }
        // Only entry into reset waits here, 100 ms. load_and_check adds its own 1.5 s waits after
        // both halves.
        if (reset)
            dc_task_sleep_milisecond(100);
    }
    // On the logic-check board, bit 2 of 0x10A is cleared in reset and set out of it. cpld_change
    // keeps the register's other bits.
    if (board == kBoardLogicCheck)
        cpld_change(0x10A, [reset](unsigned short v) {
            return static_cast<unsigned short>(reset ? (v & ~0x4u) : (v | 0x4u));
        });
}

// The logic-result bit of the boards that have one.  0 or kLogicFailed.
int logic_check(int board)
{
    // The first row that matches the board decides. For example, board 0x713 reads 0x2E0 and
    // passes when bit 0 is 0 (mask 1, expected 0). A board that is not in the table passes.
    for (const auto &row : reg_table) {
        if (static_cast<uint32_t>(board) != row[0])
            continue;
        unsigned short value = 0;
        // A result that cannot be read is no passed check.
        const bool read = bsp_reg16_read(DRANTA_DEV_CPLD, 0, row[1], &value) == 0;
        if (!read || (value & row[2]) != row[3]) {
            std::printf("Logic full test result\n");
            return pyrmo::kLogicFailed;
        }
        return 0;
    }
    std::printf("Not find boardtype 0x%x logic result\n", static_cast<unsigned>(board));
    return 0;
}

// Polls the test register for `want` in its low byte, up to 60 times 1 ms
// apart; the last value read in *last.
bool wait_for_answer(uint32_t reg, uint16_t want, uint16_t *last)
{
    for (int poll = 0; poll < 60; ++poll) {
        dc_task_sleep_milisecond(1);
        unsigned short value = 0;
        (void)bsp_reg16_read(DRANTA_DEV_FPGA, 0, reg, &value);
        *last = value;
        if ((value & 0xFF) == want)
            return true;
    }
    return false;
}

// There are two rounds: write 0x55 and expect 0xAA, then write 0xAA and expect 0x55. On failure,
// the message shows the value written in the failing round and the last value read.
int handshake(uint32_t reg)
{
    uint16_t written = 0x55, last = 0;
    (void)bsp_reg16_write(DRANTA_DEV_FPGA, 0, reg, written);
    if (wait_for_answer(reg, 0xAA, &last)) {
        PYRMO_INFO("Check FPGA success0!\r\n");
        written = 0xAA;
        (void)bsp_reg16_write(DRANTA_DEV_FPGA, 0, reg, written);
        if (wait_for_answer(reg, 0x55, &last)) {
            std::printf("Check FPGA success! \r\n");
            PYRMO_INFO("Check FPGA success1!\r\n");
            return 0;
        }
    }
    std::printf("Check FPGA error! write  0x%x check_data 0x%x\r\n", static_cast<unsigned>(written),
                static_cast<unsigned>(last));
    PYRMO_ERR("Check FPGA error! write  0x%x check_data 0x%x\r\n", static_cast<unsigned>(written),
              static_cast<unsigned>(last));
    return pyrmo::kHandshakeFailed;
}

// An argument's first character within [lo, hi].
bool first_in(const char *arg, char lo, char hi) { return arg[0] >= lo && arg[0] <= hi; }

}  // namespace

extern "C" {

int fpga_gpio_get(void)
{
    char value[8] = {};
    if (bsp_get_cmdline_item("fpga_gpio", value, 7) != 0)
        return 0;
    // Parsed with base 0, so a hex value is accepted. A missing item gives 0, and load_fpga_init
    // then keeps the default clear step.
    return static_cast<int>(std::strtoul(value, nullptr, 0));
}

// This is the clear step when fpga_gpio is set. It drives the chosen pin low with program-enable
// high and waits up to five reads, 45 ms apart, for done to go low. It then releases both pins
// either way, and returns 0 or -1.
int fpga_gpio_program(uint32_t)
{
    const auto pin = static_cast<uint32_t>(fpga_gpio_get());
    dc_iocfg_enable_gpio_func(kDonePin);
    dc_iocfg_enable_gpio_func(pin);
    dc_iocfg_enable_gpio_func(kProgramEnablePin);
    dc_gpio_set_direction(kDonePin, 0);
    dc_gpio_set_direction(pin, 1);
    dc_gpio_set_data(pin, 0);
    dc_gpio_set_direction(kProgramEnablePin, 1);
    dc_gpio_set_data(kProgramEnablePin, 1);
    dc_clock_delay_us(0, 400);

    int result = -1;
    for (int read = 0; read < 5; ++read) {
        uint32_t level = 0;
        dc_gpio_get_data(kDonePin, &level);
        if (level == 0) {
            result = 0;
            break;
        }
        dc_task_sleep_milisecond(45);
    }
    if (result != 0)
        PYRMO_ERR("FPGA_CHECK_TIME time out \n");
    dc_gpio_set_data(pin, 1);
    dc_gpio_set_data(kProgramEnablePin, 0);
    dc_task_sleep_milisecond(45);
    return result;
}

int load_fpga_init(void)
{
    const dc_dev_cfg spi{dc_spi_usr_install, &g_spi_bus};
    // If SPI device 0 cannot be created, the function returns 1 and skips both the loader
    // configuration and the pin setup.
    if (const dc_errcode rc = dc_new_spi(kSpiDevice, &spi); rc != DC_OK) {
        PYRMO_ERR("[FAIL]<0x%x>dc_new_spi(1)\n", static_cast<unsigned>(rc));
        return 1;
    }
    dc_fpga_ops ops{};
    dc_fpga_get_zq5103_defaut_loading_config(kFpga, &ops);
    if (fpga_gpio_get() != 0)
        ops.clear = fpga_gpio_program;
    const dc_errcode rc = dc_fpga_config(kFpga, &ops);
    if (rc != DC_OK)
        PYRMO_ERR("[FAIL]<0x%x>dc_fpga_config(0)\n", static_cast<unsigned>(rc));
    // The pins are set even when dc_fpga_config failed, and its code is what the function returns.
    dc_iocfg_set_data(kProgramPin, 0);
    dc_iocfg_set_data(kProgramEnablePin, 0);
    dc_iocfg_set_data(kDonePin, 1);
    return static_cast<int>(rc);
}

int load_fpga(const char *file, uint32_t speed, uint32_t bit_width, uint32_t byte_order, uint32_t mode)
{
    if (file == nullptr) {
        PYRMO_ERR("param is NULL\n");
        return 1;
    }
    char resolved[PATH_MAX];
    // Names longer than 4096 characters return 7 before realpath is called. The resolved path is
    // then opened with O_NOFOLLOW.
    if (std::strlen(file) > 4096 || realpath(file, resolved) == nullptr) {
        PYRMO_ERR("file_path check fail! err:%d\n", errno);
        return 7;
    }
    const int fd = ::open(resolved, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        PYRMO_ERR("load_fpga:get file fail(%d)\n", fd);
        return -1;
    }
    PYRMO_INFO("load_fpga:file=%s,speed=%u,bit_width=%d,bit_order=%d,mode=%d  \r\n", file,
               static_cast<unsigned>(speed), static_cast<int>(bit_width), static_cast<int>(byte_order),
               static_cast<int>(mode));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        std::printf("fstat fail\n");
        ::close(fd);
        return -4;
    }
    std::printf("file length %d\n", static_cast<int>(st.st_size));
    const auto size = static_cast<std::size_t>(st.st_size);
    // The mapping outlives the descriptor, so the descriptor is closed at once. A zero-length file
    // makes mmap fail, which gives -2.
    void *image = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (image == MAP_FAILED) {
        PYRMO_ERR("load_fpga:mmap file failed\n");
        return -2;
    }

    int result = 0;
    dc_spi_mode_cfg cfg{};
    cfg.mode = static_cast<uint8_t>(mode);
    cfg.bit_width = static_cast<uint8_t>(bit_width);
    cfg.speed = speed;
    // The configuration is set and then read back into cfg. If either step fails, the result is -3
    // and nothing is loaded.
    if (const dc_errcode rc = dc_spi_set_config_mode(kSpiDevice, kSpiChipSelect, &cfg); rc != DC_OK) {
        PYRMO_ERR("load_fpga:dc_spi_set_config_mode [FAIL]<0x%x>\n", static_cast<unsigned>(rc));
        result = -3;
    } else if (const dc_errcode rc2 = dc_spi_get_config_mode(kSpiDevice, kSpiChipSelect, &cfg); rc2 != DC_OK) {
        PYRMO_ERR("load_fpga:dc_spi_get_config_mode [FAIL]<0x%x>\n", static_cast<unsigned>(rc2));
        result = -3;
    } else {
        // dc_fpga_load's code is returned unchanged, and the image is unmapped on every path after
        // a successful mmap.
        result = static_cast<int>(dc_fpga_load(kFpga, image, static_cast<uint32_t>(size), byte_order));
        if (result != 0)
            PYRMO_ERR("dc_fpga_load fail(0x%x)\n", static_cast<unsigned>(result));
    }
    ::munmap(image, size);
    return result;
}

void fpga_reset(void) { reset_lines(true, 0); }

void fpga_dereset(uint32_t variant) { reset_lines(false, variant); }

}  // extern "C"

namespace pyrmo {

int load_and_check(int argc, char **argv, int board)
{
    // argv[1] to argv[6] are read, so the caller must pass at least seven arguments. More than
    // seven selects the variant: the OHP test register on LPU boards, and bits 0x41 at dereset.
    const bool variant = argc > 7;
    const uint32_t test_reg =
        board_is_lpu() ? (variant ? FPGA_TEST_REG_ADRS_LPU_OHP : FPGA_TEST_REG_ADRS_LPU) : FGPA_TEST_REG_ADRS;

    // argv[1] is only checked here and is not used further.
    if (!first_in(argv[1], '0', '4')) {
        std::printf("error cs\n");
        return -1;
    }
    if (!first_in(argv[2], '0', '1')) {
        std::printf("error byte_order\n");
        return -1;
    }
    if (!first_in(argv[3], '0', '3')) {
        std::printf("error spi_mode\n");
        return -1;
    }
    if (std::strlen(argv[6]) >= kFileNameMax) {
        std::printf("strlen(argv[6]) err\n");
        return -1;
    }
    char file[kFileNameMax] = {};
    if (const int rc = strncpy_s(file, sizeof file, argv[6], std::strlen(argv[6])); rc != EOK) {
        PYRMO_ERR("[main] strncpy_s file name failed: %d\r\n", rc);
        return -1;
    }
    const auto byte_order = static_cast<uint32_t>(argv[2][0] - '0');
    const auto mode = static_cast<uint32_t>(argv[3][0] - '0');
    const auto speed = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0));
    const auto bit_width = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 0));

    // The timer clock is installed before loading. Both this result and load_fpga_init's are
    // ignored, so a failed init shows up as load failures.
    dc_clock_timer64_v2_cfg clock_cfg{0xF0110000, 200000000};
    const dc_dev_cfg clock{dc_clock_timer64_v2_install, &clock_cfg};
    (void)dc_new_clock(0, &clock);
    (void)load_fpga_init();

    // Up to kLoadTries attempts are made with no pause between them, and the third failure returns
    // kLoadFailed.
    for (unsigned attempt = 1;; ++attempt) {
        const int rc = load_fpga(file, speed, bit_width, byte_order, mode);
        if (rc == 0)
            break;
        std::printf("load_fpga fail times %d,ret=%d\r\n", static_cast<int>(attempt), rc);
        PYRMO_ERR("load_fpga fail times %d,ret=%d\r\n", static_cast<int>(attempt), rc);
        if (attempt == kLoadTries)
            return kLoadFailed;
    }

    // The FPGA is reset and then released, with a wait of 1.5 s after each, before the logic
    // result and the handshake are read.
    fpga_reset();
    dc_task_sleep_milisecond(1500);
    fpga_dereset(variant ? 1 : 0);
    dc_task_sleep_milisecond(1500);

    // A failed logic check returns before the handshake is tried.
    if (const int rc = logic_check(board); rc != 0)
        return rc;
    return handshake(test_reg);
}

}  // namespace pyrmo
