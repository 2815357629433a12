// The FPGA's configuration port: an SpiChip that takes a bitstream, with
// program lines and a done signal that the GPIO model carries.
//
// Bitstream format (our own): any bytes before the sync word 5A C3 3C A5,
// then the payload length (u32, big-endian), the payload, its FNV-1a
// checksum (u32, big-endian), and at least kStartupBytes more bytes of
// clocks.  Done rises only after all of that; a bad length or checksum
// leaves the FPGA in error until the next program pulse.  While a program
// line is asserted the FPGA is cleared (done low) and ignores its input;
// once all are released it waits for a bitstream.  An FPGA that holds a
// configuration ignores further bytes.
//
// The controller's mode bit 3 sends bytes least significant bit first: the
// FPGA then receives each byte bit-reversed.
#pragma once

#include <varda_sim/bus.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace varda::sim {

class GpioDevice;

class FpgaConfigPort : public SpiChip {
public:
    static constexpr uint8_t kSync[4] = {0x5A, 0xC3, 0x3C, 0xA5};
    static constexpr std::size_t kStartupBytes = 64;
    static constexpr uint32_t kMaxPayload = 64u << 20;

    enum class State { Ready, Length, Payload, Checksum, Startup, Done, Error, Clearing };
    enum class DoneFault { None, StuckLow, StuckHigh };

    int transfer(const SpiConfig &cfg, const uint8_t *tx, uint8_t *rx, std::size_t len) override;

    // Board side: program line `line` (0-31) asserted or released.
    void set_program_line(unsigned line, bool asserted);
    bool done() const;

    // Test side.
    void set_fault(DoneFault f);
    // Holds a configuration, as after a soft reset that kept it.
    void set_configured();
    State state() const;
    uint64_t bytes_since_program() const;  // bytes received since the last program pulse
    unsigned program_pulses() const;       // completed clears
    unsigned configurations() const;       // times done rose
    std::vector<uint8_t> payload() const;  // of the last well-formed bitstream

private:
    void take(uint8_t b);

    mutable std::mutex mu_;
    DoneFault fault_ = DoneFault::None;
    State state_ = State::Ready;
    uint32_t lines_ = 0;
    uint64_t bytes_ = 0;
    unsigned pulses_ = 0;
    unsigned configs_ = 0;
    uint32_t window_ = 0;    // last four bytes, while looking for sync
    uint32_t field_ = 0;     // length or checksum being read
    unsigned field_bytes_ = 0;
    uint32_t length_ = 0;
    uint32_t hash_ = 0;
    std::size_t startup_ = 0;
    std::vector<uint8_t> payload_, last_payload_;
};

// A well-formed bitstream for `payload`, after `lead` bytes of 0xFF; with
// lsb_first, as a file to be sent least significant bit first.  A short
// stream is this one cut.
std::vector<uint8_t> fpga_bitstream(std::span<const uint8_t> payload, bool lsb_first = false,
                                    std::size_t lead = 16);

// The zq5103 board wiring: program lines on GPIO 45 (asserted low) and 46
// (asserted high), both only when driven as outputs; done on GPIO 118.
struct FpgaPins {
    uint16_t program_low = 45;
    uint16_t program_high = 46;
    uint16_t done = 118;
};
void wire_fpga(GpioDevice &gpio, const std::shared_ptr<FpgaConfigPort> &fpga, const FpgaPins &pins = {});

// The FPGA that board files name (`vexo-spi fpga_cs=N`, `vexo-gpio fpga=1`;
// `vexo-gpio fpga=1 fpga_loaded=1` starts it holding a configuration).
std::shared_ptr<FpgaConfigPort> board_fpga();

}  // namespace varda::sim
