// /dev/vexo_spiN: an SPI controller node.  It keeps the configuration of
// each chip select, hands every transfer to the SpiChip on its chip select
// (with that chip select's configuration), and records what it served.
// Chip selects 0-3 and 255 exist; the controller refuses others.
#pragma once

#include <varda_sim/bus.h>
#include <varda_sim/soc.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace varda::sim {

class SpiBusDevice : public SocDevice {
public:
    static constexpr uint32_t kConfig = 0xFF010000;
    static constexpr uint32_t kTrans = 0xFF010001;
    static constexpr uint32_t kReset = 0xFF010002;
    static constexpr uint32_t kGetConfig = 0xFF010003;
    static constexpr uint32_t kGpioCs = 0xFF010004;

    explicit SpiBusDevice(uint32_t bus = 0) : bus_(bus) {}

    // Test side.  Not while other threads use the node.
    // Puts `chip` on chip select `cs` (null: nothing there; reads then see
    // a floating line, all ones).
    void attach(uint8_t cs, std::shared_ptr<SpiChip> chip);
    template <class C, class... A>
    C &emplace_chip(uint8_t cs, A &&...args)
    {
        auto chip = std::make_shared<C>(std::forward<A>(args)...);
        C &ref = *chip;
        attach(cs, std::move(chip));
        return ref;
    }
    SpiConfig config(uint8_t cs) const;
    void set_config(uint8_t cs, const SpiConfig &cfg);

    struct Transfer {
        uint8_t cs;
        uint32_t len;
        bool tx, rx;    // the buffers that were given
        SpiConfig cfg;  // the chip select's configuration at the time
    };
    std::vector<Transfer> transfers;  // in order, the refused ones too
    // Called with every transfer as it is recorded (a test may learn from
    // it that a loop of transfers has begun).
    std::function<void(const Transfer &)> on_transfer;
    unsigned resets = 0;
    std::vector<const void *> gpio_cs_records;  // the records as passed

    // Board files: `vexo-spi [bus=N] [fpga_cs=N]`; fpga_cs puts the board's
    // FPGA configuration port (varda_sim/fpga.h) on that chip select.
    static std::unique_ptr<Device> from_params(const ModelParams &params);

protected:
    int record_size(uint32_t cmd) const override;
    int serve(uint32_t cmd, void *arg) override;
    bool takes_no_argument(uint32_t cmd) const override { return cmd == kReset || cmd == kGpioCs; }

private:
    int transfer(void *record);

    uint32_t bus_;
    std::map<uint8_t, SpiConfig> configs_;
    std::map<uint8_t, std::shared_ptr<SpiChip>> chips_;
};

}  // namespace varda::sim
