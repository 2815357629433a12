// Memory log areas, for the log package code that saves and clears them.
#pragma once

#include <varda/log.h>

namespace varda::log {

// Write the area's text before WritePos to `path`; dc_close's result, or -1.
int area_save(const dc_log_module_node &node, const char *path);

// Zero the area's text and rewind WritePos; 0, or -1 for a bad head.
int area_clear(const dc_log_module_node &node);

// Log the process's command line with `reason` ("@log init", ...).
void log_cmdline(const char *reason);

}  // namespace varda::log
