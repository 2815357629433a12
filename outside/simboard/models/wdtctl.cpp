// The watchdog control entry: records what is written.
#include <varda_sim/wdtctl.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace varda::sim {

// Each write opens, appends and closes the log file, so written() sees every byte written by any
// node. The offset is ignored.
ssize_t WdtCtl::write(const void *buf, std::size_t len, off_t)
{
    // O_APPEND: writers in several processes never overwrite each other.
    const int fd = ::open(kWdtCtlLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return -EIO;
    const ssize_t n = ::write(fd, buf, len);
    ::close(fd);
    // A failed write becomes -EIO; a short write returns its count unchanged.
    return n < 0 ? -EIO : n;
}

// Reads always give end of file.
ssize_t WdtCtl::read(void *, std::size_t, off_t) { return 0; }

std::string WdtCtl::written()
{
    // A missing log file reads as an empty string.
    std::ifstream in(kWdtCtlLog, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::unique_ptr<Device> WdtCtl::from_params(const ModelParams &params)
{
    if (!params.empty()) {
        std::fprintf(stderr, "varda-sim: wdtctl takes no keys\n");
        return nullptr;
    }
    return std::make_unique<WdtCtl>();
}

VARDA_SIM_MODEL("wdtctl", WdtCtl);

}  // namespace varda::sim
