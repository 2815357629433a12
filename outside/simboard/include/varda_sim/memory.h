// A node that is a plain array of bytes: register files, EEPROM-like nodes,
// anything that only needs read, write and seek.
#pragma once

#include <varda_sim/board.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace varda::sim {

class MemoryDevice : public Device {
public:
    explicit MemoryDevice(std::size_t size, uint8_t fill = 0) : data_(size, fill) {}

    // Reads stop at the end; a write that starts at or after the end fails
    // with ENOSPC, one that runs past it is cut there.
    ssize_t read(void *buf, std::size_t len, off_t off) override;
    ssize_t write(const void *buf, std::size_t len, off_t off) override;
    off_t size() const override { return static_cast<off_t>(data_.size()); }

    // Test side: the bytes.  Not while other threads use the node.
    std::vector<uint8_t> &data() { return data_; }

    // Board files: `memory size=N [fill=0xNN]`.
    static std::unique_ptr<Device> from_params(const ModelParams &params);

private:
    std::mutex mu_;
    std::vector<uint8_t> data_;
};

}  // namespace varda::sim
