// Descriptors of the SoC driver nodes, shared by the SoC queries and the
// small SoC services.
#pragma once

#include <varda/os.h>

#include "raii.h"

#include <cstdint>

namespace varda::soc {

inline constexpr const char *kSysctlPath = "/dev/vexo_sysctl0";

// A node opened around one request: closed with dc_close when it goes.
using ScopedFd = varda::LoggedFd;

// A node kept open for the life of the process once an open succeeded;
// a failed open leaves it at -1, so the next call tries again.
struct ProcessFd {
    const char *path;
    int flags;
    int fd = -1;

    // The descriptor, or -1 (errno set) when the node does not open.
    int get()
    {
        if (fd < 0)
            fd = dc_open2(path, flags);
        return fd;
    }
};

// A pointer in a 64-bit record slot: the 32-bit library runs on a 64-bit
// kernel.
inline uint64_t slot(const void *p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace varda::soc
