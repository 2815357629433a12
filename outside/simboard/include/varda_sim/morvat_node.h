// /dev/morvat: the board-services kernel module's command node, served by
// the module's own ioctl core compiled for the host.  Its physical register
// commands reach the simulated physical memory (Board::physmem); the board
// has no CPLD or FPGA windows, so those commands answer -15 (errno 15).
#pragma once

#include <varda_sim/board.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace varda::sim {

class MorvatNode : public Device {
public:
    MorvatNode();
    static std::unique_ptr<Device> from_params(const ModelParams &params);

    int open(int flags) override;
    int ioctl(unsigned long request, void *arg) override;

    // Test side: the commands served, in order.  Read while no other thread
    // uses the node.
    std::vector<uint32_t> commands;

private:
    std::mutex mu_;
};

}  // namespace varda::sim
