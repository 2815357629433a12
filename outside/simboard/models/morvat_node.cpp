// /dev/morvat over the module's own command table (kernel/morvat, compiled
// for the host with the kernel-API stand-in in outside/kapi).
#include <varda_sim/morvat_node.h>

#include <kapi_test.h>

#include <cstdio>

// The module's command entry (kernel/morvat/hal_ioctl.c).
extern "C" long morvat_hal_ioctl(unsigned int cmd, void *arg);

namespace varda::sim {

namespace {

uint64_t phys_read(void *, uint64_t phys, unsigned int width)
{
    uint64_t v = 0;  // little-endian, as the board
    if (!Board::instance().physmem().read(phys, &v, width))
        return ~0ull;
    return v;
}

void phys_write(void *, uint64_t phys, unsigned int width, uint64_t v)
{
    Board::instance().physmem().write(phys, &v, width);
}

}  // namespace

MorvatNode::MorvatNode()
{
    static const kapi_phys_backend backend{phys_read, phys_write, nullptr};
    kapi_phys_set_backend(&backend);
}

std::unique_ptr<Device> MorvatNode::from_params(const ModelParams &params)
{
    if (!params.empty()) {
        std::fprintf(stderr, "varda-sim: morvat: takes no keys\n");
        return nullptr;
    }
    return std::make_unique<MorvatNode>();
}

int MorvatNode::open(int)
{
    return 0;
}

int MorvatNode::ioctl(unsigned long request, void *arg)
{
    const auto cmd = static_cast<uint32_t>(request);
    {
        std::lock_guard lock(mu_);
        commands.push_back(cmd);
    }
    // The module serialises register access itself; results are already
    // 0 or a negative errno.
    return static_cast<int>(morvat_hal_ioctl(cmd, arg));
}

VARDA_SIM_MODEL("morvat", MorvatNode);

}  // namespace varda::sim
