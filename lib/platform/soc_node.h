// Descriptors of the SoC driver nodes, shared by the SoC queries and the
// small SoC services.
#pragma once

#include <varda/log.h>
#include <varda/os.h>

#include <fcntl.h>

#include <cerrno>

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

// /dev/vexo_sysctl0 opened with `access` for one request; a failure is
// logged (log id 1).
inline int open_sysctl(int access)
{
    int fd = dc_open2(kSysctlPath, access | O_NOFOLLOW);
    if (fd < 0)
        dc_log_msg(1, "open /dev/vexo_sysctl0 fail errno<%d>\n", errno);
    return fd;
}

// A word that the system-control node gives once: read at the first
// successful open, then kept for the life of the process (a failed request
// keeps 0).
struct CachedWord {
    uint32_t cmd;
    bool read = false;
    uint32_t value = 0;

    uint32_t get()
    {
        if (read)
            return value;
        ScopedFd fd(open_sysctl(O_RDONLY));
        if (!fd.ok())
            return 0;
        uint32_t v = 0;
        if (dc_ioctl3(fd.get(), cmd, &v) != 0)
            v = 0;
        value = v;
        read = true;
        return value;
    }
};

}  // namespace varda::soc
