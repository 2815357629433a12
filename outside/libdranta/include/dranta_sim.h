// Test side of the board library: presets, a look at what was stored, and
// failures on demand.  The state lives in files of the sandbox, so it also
// reaches programs that a test starts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#define DRANTA_SIM_API __attribute__((visibility("default")))

namespace dranta_sim {

// The board library's calls, by name: "bsp_getenv", "bsp_saveenv",
// "bsp_reg32_read", "nb_record_bios_seclog", ...
//
// The next `times` calls of `call` fail with `code` (board-type queries
// answer it as their result); times < 0: every call.  False when `call` is
// not a call of the library.
DRANTA_SIM_API bool fail(const std::string &call, int times = -1, int code = -1);
// The next `times` sets of the one variable `name` (bsp_setenv,
// bsp_setenv_s, bsp_setmemenv) fail with `code`; times < 0: every set.
DRANTA_SIM_API void fail_set(const std::string &name, int times = -1, int code = -1);
DRANTA_SIM_API void clear_failures();

// Boot environment: the working set (what bsp_getenv sees) and the saved
// set (what the next start sees).
DRANTA_SIM_API std::optional<std::string> env(const std::string &name);
DRANTA_SIM_API std::optional<std::string> saved_env(const std::string &name);
DRANTA_SIM_API void set_env(const std::string &name, const std::string &value);
DRANTA_SIM_API void set_saved_env(const std::string &name, const std::string &value);
// Every variable of each set, by name.
DRANTA_SIM_API std::map<std::string, std::string> env_vars();
DRANTA_SIM_API std::map<std::string, std::string> saved_env_vars();
// The memory environment, the same way.
DRANTA_SIM_API std::optional<std::string> memenv(const std::string &name);
DRANTA_SIM_API std::optional<std::string> saved_memenv(const std::string &name);
// A start: the working sets become the saved ones again.
DRANTA_SIM_API void restart();

DRANTA_SIM_API void set_board_type(int type, bool ta_lpu = false, bool tb_lpu = false);
// Replaces the kernel command line.
DRANTA_SIM_API void set_cmdline(const std::string &text);
// Entries of the security log, oldest first.
DRANTA_SIM_API std::vector<std::string> seclog();

// Registers by device type (0 CPLD, 1 FPGA, 2 physical), any offset.
DRANTA_SIM_API uint16_t reg16(unsigned dev_type, uint32_t reg);
DRANTA_SIM_API uint32_t reg32(unsigned dev_type, uint32_t reg);
DRANTA_SIM_API void set_reg16(unsigned dev_type, uint32_t reg, uint16_t value);
DRANTA_SIM_API void set_reg32(unsigned dev_type, uint32_t reg, uint32_t value);

// The FPGA as its test registers answer a loaded design: with mode
// "complement" every write to an FPGA register leaves the complement of the
// written low byte there; "once" answers only the first write after the mode
// was set; "never" leaves the registers as they were.  "" (the default):
// plain registers that hold what was written.
DRANTA_SIM_API void set_fpga_answer(const std::string &mode);

// Register accesses that succeeded, oldest first.
struct RegAccess {
    bool write;
    unsigned width;     // bits: 16 or 32
    unsigned dev_type;
    uint32_t reg;
    uint32_t value;     // written, or read
    bool operator==(const RegAccess &) const = default;
};
DRANTA_SIM_API std::vector<RegAccess> reg_log();
DRANTA_SIM_API void clear_reg_log();

}  // namespace dranta_sim
