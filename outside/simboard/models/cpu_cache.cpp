// Level-1 data-cache geometry files of cpu0.
#include <varda_sim/cpu_cache.h>

#include "../src/core.h"

#include <unistd.h>

#include <cerrno>

namespace varda::sim {

namespace {

constexpr const char *kIndex0 = "/sys/devices/system/cpu/cpu0/cache/index0/";

// nullopt removes the file instead of writing it. A file that is already missing counts as
// success.
bool put(const std::string &name, const std::optional<std::string> &text)
{
    const std::string path = kIndex0 + name;
    if (text)
        return detail::write_text(path, *text);
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

// Returns false when the sandbox does not allow the index0 directory. `size` is handled first, and
// if it fails the line size is not touched.
bool set_l1_dcache(const std::optional<std::string> &size, const std::optional<std::string> &line)
{
    if (!detail::sandbox_allows(kIndex0))
        return false;
    return put("size", size) && put("coherency_line_size", line);
}

}  // namespace varda::sim
