// Driver nodes around the UIO maps: /dev/uio_mmap (is UIO mapping
// supported), the UIO unregistration request of /dev/pcie0, and the log
// read of /dev/sec_boot.
//
// Each model keeps the requests it served and the flags of every open;
// Device::ioctl_log also holds the requests that a fault refused.  A test
// makes a request fail with Device::faults (the caller sees -1 and errno) or
// with `result` (a positive value the request returns as it is).
#pragma once

#include <varda_sim/board.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varda::sim {

// Open flags and positive results, common to the three nodes.
class RecordingDevice : public Device {
public:
    int open(int flags) override;

    // Test side.  Not while other threads use the node.
    std::vector<int> open_flags;  // flags of every successful open
    int result = 0;               // > 0: what a known request returns, without serving it

protected:
    std::mutex mu_;
};

// /dev/uio_mmap.  Request 0x5502 takes an int and sets it to the support
// flag.
class UioMmapDevice : public RecordingDevice {
public:
    static constexpr uint32_t kGetSupportFlag = 0x5502;

    int32_t support_flag = 1;       // written back into the caller's int
    std::vector<int32_t> requests;  // the int as each request brought it

    int ioctl(unsigned long request, void *arg) override;
    // Board files: `uio-mmap [support=N]`.
    static std::unique_ptr<Device> from_params(const ModelParams &params);
};

// /dev/pcie0, as far as UIO unregistration goes: request 0x5025 with a
// 148-byte record whose first two 64-byte fields are the UIO name and the
// map name.
class PcieUioDevice : public RecordingDevice {
public:
    static constexpr uint32_t kUioUnregister = 0x5025;
    static constexpr std::size_t kRecordSize = 148;
    static constexpr std::size_t kNameField = 64;

    struct Request {
        std::array<uint8_t, kRecordSize> raw{};
        // A name field up to its first zero byte (the whole field when none).
        std::string uio_name() const;
        std::string map_name() const;
    };
    std::vector<Request> requests;

    int ioctl(unsigned long request, void *arg) override;
    // Board files: `pcie-uio`.
    static std::unique_ptr<Device> from_params(const ModelParams &params);
};

// /dev/sec_boot: request 0x4407 with a 264-byte record; the node fills its
// first 256 bytes with `log` (cut at 256, zero-padded) and leaves the size
// and selector words at 256 and 260 alone.
class SecBootDevice : public RecordingDevice {
public:
    static constexpr uint32_t kReadLog = 0x4407;
    static constexpr std::size_t kRecordSize = 264;
    static constexpr std::size_t kLogBytes = 256;

    struct Request {
        uint32_t size = 0;
        uint32_t selector = 0;
    };
    std::string log;
    std::vector<Request> requests;

    int ioctl(unsigned long request, void *arg) override;
    // Board files: `sec-boot [log=TEXT]` (one word).
    static std::unique_ptr<Device> from_params(const ModelParams &params);
};

}  // namespace varda::sim
