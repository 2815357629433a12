// The watchdog control entry of the board's watchdog module
// (/proc/bsp/wdtctl): what is written to it is appended to a file of the
// sandbox, so that the writes of every process (a shell's echo too) can be
// looked at afterwards.
#pragma once

#include <varda_sim/board.h>

#include <string>

namespace varda::sim {

inline constexpr const char *kWdtCtl = "/proc/bsp/wdtctl";
inline constexpr const char *kWdtCtlLog = "/run/varda/wdtctl.log";

class WdtCtl : public Device {
public:
    ssize_t write(const void *buf, std::size_t len, off_t off) override;
    ssize_t read(void *buf, std::size_t len, off_t off) override;

    // Everything written to the entry so far, by any process.
    static std::string written();

    // Board files: `wdtctl`.
    static std::unique_ptr<Device> from_params(const ModelParams &params);
};

}  // namespace varda::sim
