// Diagnostic driver nodes.
//
// /dev/ng_cpu_dfx0: request 0x4FE8 takes {u64 buffer address, u32 length,
// five u32 values}; the model keeps the values and writes `text` into the
// buffer, cut to fit the length word with its terminator.
//
// /dev/vexo_nand0: 0xFF010000 (no argument) counts a show; 0xFF010001 fills
// the five id bytes after the chip word of {u32 chip; u8 id[16]} from
// `ids`; 0xFF010002 copies `info` (56 bytes, erase counts at 20 and 24);
// 0xFF010003 writes `pin_err` into one byte.
//
// /dev/pcie0 (link display requests): 0x501B writes the controller count as
// a u32, 0x501A one byte a controller (non-zero: link up) into 64 bytes.
//
// Failures per request come from Device::faults.
#pragma once

#include <varda_sim/board.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace varda::sim {

class CpuDfxNode : public Device {
public:
    static constexpr uint32_t kInfo = 0x4FE8;

    int ioctl(unsigned long request, void *arg) override;

    std::string text = "cpu dfx\n";
    std::vector<std::array<uint32_t, 5>> values;  // of every served request
    std::vector<uint32_t> lengths;                // their length words

private:
    std::mutex mu_;
};

class NandDfxNode : public Device {
public:
    static constexpr uint32_t kShow = 0xFF010000;
    static constexpr uint32_t kChipId = 0xFF010001;
    static constexpr uint32_t kInfo = 0xFF010002;
    static constexpr uint32_t kPinErr = 0xFF010003;

    int ioctl(unsigned long request, void *arg) override;

    void set_erase_counts(uint32_t erase, uint32_t erase_err);

    std::array<uint8_t, 56> info{};
    std::map<uint32_t, std::array<uint8_t, 5>> ids;
    uint8_t pin_err = 0;
    unsigned shows = 0;

private:
    std::mutex mu_;
};

class PcieLinkNode : public Device {
public:
    static constexpr uint32_t kCount = 0x501B;
    static constexpr uint32_t kLinks = 0x501A;

    int ioctl(unsigned long request, void *arg) override;

    uint32_t count = 0;
    std::array<uint8_t, 64> links{};

private:
    std::mutex mu_;
};

}  // namespace varda::sim
