// The level-1 data cache of cpu0 as sysfs shows it
// (/sys/devices/system/cpu/cpu0/cache/index0).  The sandbox's /sys starts
// empty; a test writes what the board would show.
#pragma once

#include <optional>
#include <string>

namespace varda::sim {

// Writes the files "size" and "coherency_line_size" with the given texts
// exactly (e.g. "32K\n", "64\n"); std::nullopt removes the file.  False
// outside the sandbox or when a file cannot be written.
bool set_l1_dcache(const std::optional<std::string> &size, const std::optional<std::string> &line);

}  // namespace varda::sim
