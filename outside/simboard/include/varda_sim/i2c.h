// /dev/vexo_i2cN: the I2C controller node.  It keeps the bus configuration
// that the library sent, routes each 32-byte transfer request by device
// address to an I2cChip (varda_sim/bus.h), and counts bus resets.
//
// A transfer whose address has no chip, or whose chip is absent, is NAKed
// (-ENXIO); a chip's own faults (I2cChip::fail_errno, fail_next) come back
// as they are; whole-request faults come from Device::faults.  Chips may be
// attached at any time, also after the library opened the bus.
#pragma once

#include <varda_sim/board.h>
#include <varda_sim/bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace varda::sim {

class I2cController : public Device {
public:
    static constexpr uint32_t kConfigure = 0xFF010000;
    static constexpr uint32_t kTransfer = 0xFF010004;
    static constexpr uint32_t kRelease = 0xFF010006;
    static constexpr uint32_t kResetCount = 0xFF010009;

    struct Config {
        uint32_t bus = 0, speed_khz = 0, high_ratio = 0;
    };
    // One transfer request as it came in; the write bytes as the chip got them.
    struct Transfer {
        uint32_t waddr = 0, wlen = 0;
        uint64_t wbuf = 0;
        uint32_t raddr = 0, rlen = 0;
        uint64_t rbuf = 0;
        std::vector<uint8_t> written;
        int result = 0;
    };

    int ioctl(unsigned long request, void *arg) override;

    // Test side.  The chip is not owned; it must outlive the node's use.
    void attach(uint32_t addr, I2cChip &chip);
    void detach(uint32_t addr);
    // A chip made by the node (board files).
    void adopt(uint32_t addr, std::unique_ptr<I2cChip> chip);
    I2cChip *chip_at(uint32_t addr);

    uint32_t reset_count = 0;
    // Read while no other thread uses the node.
    std::optional<Config> config;   // the last configure request
    unsigned releases = 0;
    std::vector<Transfer> transfers;
    // Called with every transfer request before it reaches the chips,
    // outside the node's lock (a test may block in it).
    std::function<void(const Transfer &)> on_transfer;

    // Board files: `vexo-i2c` with `reset_count=N` and `<addr>=<chip type>`
    // (types registered with VARDA_SIM_I2C_CHIP).
    static std::unique_ptr<Device> from_params(const ModelParams &params);

private:
    int transfer(Transfer &t);
    std::mutex mu_;
    std::map<uint32_t, I2cChip *> chips_;
    std::vector<std::unique_ptr<I2cChip>> owned_;
};

// Chip models that board files may put on a bus, by type name.
using I2cChipFactory = std::function<std::unique_ptr<I2cChip>()>;
bool register_i2c_chip(const std::string &type, I2cChipFactory factory);

#define VARDA_SIM_I2C_CHIP(name, Class)                                          \
    [[maybe_unused]] static const bool varda_sim_i2c_chip_##Class =              \
        ::varda::sim::register_i2c_chip(name, [] { return std::make_unique<Class>(); })

}  // namespace varda::sim
