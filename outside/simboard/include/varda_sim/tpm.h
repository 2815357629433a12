// /dev/tpm_char0: single bytes of the board's TPM.  Requests carry an
// 8-byte record {u8 data, u8 op, u8 reserved[2], u32 addr}: 0xFF010000
// reads the byte at addr into data, 0xFF010001 writes data there.
// Board-file type `tpm-char` (no keys).
#pragma once

#include <varda_sim/board.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace varda::sim {

class TpmNode : public Device {
public:
    static constexpr uint32_t kRead = 0xFF010000;
    static constexpr uint32_t kWrite = 0xFF010001;

    static std::unique_ptr<Device> from_params(const ModelParams &params);

    int open(int flags) override;
    void close() override;
    int ioctl(unsigned long request, void *arg) override;

    // Test side.  Read them while no other thread uses the node.
    std::map<uint32_t, uint8_t> bytes;  // unwritten bytes read as 0
    unsigned fail_next = 0;             // the next n requests fail with EIO
    struct Request {
        uint32_t cmd;
        std::array<uint8_t, 8> record;  // as received
    };
    std::vector<Request> requests;  // requests that reached the model (failed ones too)
    std::vector<int> open_flags;
    unsigned close_count = 0;

private:
    std::mutex mu_;
};

}  // namespace varda::sim
