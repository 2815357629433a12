// pyrmo, the FPGA loader: decides from the reset cause whether the FPGA kept
// its design through a soft reset, and otherwise loads and checks it.
//
// The functions and variables below are the program's exported symbols.
#pragma once

#include <cstdint>
#include <string>
#include <syslog.h>

#define PYRMO_API __attribute__((visibility("default")))

// Log lines go to syslog at priority 3 with the program's tag in the text.
#define PYRMO_ERR(fmt, ...) syslog(LOG_ERR, "bsp_err: %s=> " fmt, "pyrmo" __VA_OPT__(, ) __VA_ARGS__)
#define PYRMO_INFO(fmt, ...) syslog(LOG_ERR, "bsp_info: %s=> " fmt, "pyrmo" __VA_OPT__(, ) __VA_ARGS__)

extern "C" {

// FPGA test register offsets in FPGA 0's window.
PYRMO_API extern uint32_t FGPA_TEST_REG_ADRS;          // boards that are no LPU
PYRMO_API extern uint32_t FPGA_TEST_REG_ADRS_LPU;      // LPU boards
PYRMO_API extern uint32_t FPGA_TEST_REG_ADRS_LPU_OHP;  // LPU boards, variant run
// The logic-result check: board id, CPLD register, mask, expected value.
PYRMO_API extern uint32_t reg_table[1][4];

// Reset-cause decision.
PYRMO_API int fpga_reset_func_get(void);
PYRMO_API int dwFpgaReadSoft(void);
PYRMO_API int dwFpgaReadStatus(void);
PYRMO_API int bd_dwFpgaReadSoft(void);
PYRMO_API int dwCheckFpgaDone(void);
PYRMO_API int dwCheckFpgaTestReg(void);

// Load, reset sequence and checks.
PYRMO_API int load_fpga_init(void);
PYRMO_API int fpga_gpio_get(void);
PYRMO_API int fpga_gpio_program(uint32_t index);
PYRMO_API int load_fpga(const char *file, uint32_t speed, uint32_t bit_width, uint32_t byte_order,
                        uint32_t mode);
PYRMO_API void fpga_reset(void);
PYRMO_API void fpga_dereset(uint32_t variant);

// Watchdog and reset-status registers.
PYRMO_API int getWdogType(void);
PYRMO_API int InnerWdogThresholdSet(void);
PYRMO_API int InnerDogEnable(void);

}  // extern "C"

namespace pyrmo {

inline constexpr int kLoadFailed = 0xA001;
inline constexpr int kHandshakeFailed = 0xA002;
inline constexpr int kLogicFailed = 0xA003;

// Boot environment: a variable that cannot be read reads as empty.
std::string env_get(const char *name);
bool env_is_one(const char *name);
void env_set(const char *name, const char *value);
void set_reset_mode(const char *value);

// Whether the board is an LPU (either kind).
bool board_is_lpu();

// The load, the CPLD reset and release and the checks that follow a
// decision to load; the result is main's.
int load_and_check(int argc, char **argv, int board);

// Everything main does after opening the log; its result is main's.
int run(int argc, char **argv);

}  // namespace pyrmo
