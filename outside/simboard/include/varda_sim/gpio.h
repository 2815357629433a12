// /dev/vexo_gpio0: the SoC's GPIO pins and their pad configuration.
//
// A pin is an input after power-up.  Reading an input gives what the board
// drives on it (set_input, or a source such as the FPGA's done signal);
// reading an output gives its latch.  Boards hang logic on output pins with
// on_change.  Requests that carry the GPIO word by value are kept in
// `requests` with the word as their record.
#pragma once

#include <varda_sim/soc.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace varda::sim {

class GpioDevice : public SocDevice {
public:
    static constexpr uint32_t kSetDir = 0xFF010001;
    static constexpr uint32_t kGetDir = 0xFF010002;
    static constexpr uint32_t kSetData = 0xFF010003;
    static constexpr uint32_t kGetData = 0xFF010004;
    static constexpr uint32_t kSetPad = 0xFF010005;
    static constexpr uint32_t kGetPad = 0xFF010006;
    static constexpr uint32_t kGpioFunc = 0xFF010007;

    struct Pin {
        uint32_t dir = 0;        // 1 output
        uint32_t dir_extra = 0;  // bits 17-18 of the last direction request
        uint32_t level = 0;      // output latch
        uint32_t input = 0;      // what the board drives when nothing else does
        bool gpio_func = false;  // switched to its GPIO function
    };

    // Test side.  Not while other threads use the node.
    Pin pin(uint16_t n) const;
    void set_input(uint16_t n, uint32_t level);
    // The level an input pin reads from now on (null: back to set_input).
    void set_source(uint16_t n, std::function<uint32_t()> source);
    // Called after each direction or level request on pin n, with its state.
    void on_change(uint16_t n, std::function<void(const Pin &)> hook);
    uint32_t pad(uint32_t pin) const;  // 0 until set
    void set_pad(uint32_t pin, uint32_t value);
    // Back to power-up: pins, pads, sources, hooks and records.
    void reset();

    // Board files: `vexo-gpio [fpga=1]`; fpga=1 wires the board's FPGA
    // (varda_sim/fpga.h) to its pins.
    static std::unique_ptr<Device> from_params(const ModelParams &params);

protected:
    int record_size(uint32_t cmd) const override;
    int serve(uint32_t cmd, void *arg) override;
    bool takes_no_argument(uint32_t cmd) const override
    {
        return cmd == kSetDir || cmd == kSetData || cmd == kGpioFunc;
    }

private:
    uint32_t read_level(uint16_t n);
    void changed(uint16_t n);

    std::map<uint16_t, Pin> pins_;
    std::map<uint32_t, uint32_t> pads_;
    std::map<uint16_t, std::function<uint32_t()>> sources_;
    std::map<uint16_t, std::function<void(const Pin &)>> hooks_;
};

}  // namespace varda::sim
