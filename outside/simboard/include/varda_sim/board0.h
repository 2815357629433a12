// /dev/board0: the board driver's hcpkg exchange.  The library hands it
// three buffer descriptors (request frame, response frame, status word) with
// ioctl 3 (fetch) or 2 (send); the test scripts the answer.
#pragma once

#include <varda_sim/board.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace varda::sim {

class Board0Node : public Device {
public:
    static constexpr unsigned long kSend = 2;
    static constexpr unsigned long kFetch = 3;

    // One served exchange, as the driver saw it.
    struct Exchange {
        unsigned long request = 0;
        std::vector<uint8_t> frame;          // the whole request buffer
        uint32_t lengths[3] = {};            // the descriptors' length words
        uint32_t kinds[3] = {};              // the words at offset 8 (4)
        uint32_t command() const;            // frame word 2
        uint32_t data_length() const;        // frame word 3
    };
    // What the driver writes back.  The response frame gets the echo at
    // offset 20, `length` at 24 and `data` from 28 (cut at the buffer's
    // end); the status word gets `status`, by default 28 + data.size().
    struct Answer {
        uint32_t echo = 0;
        uint32_t length = 0;
        std::vector<uint8_t> data;
        std::optional<uint32_t> status;
    };
    // A word answer valid for `cmd`: echo, length 4, the value, status 32.
    static Answer word(uint32_t cmd, uint32_t value);

    int ioctl(unsigned long request, void *arg) override;

    // Test side.
    std::function<Answer(const Exchange &)> answer;
    std::vector<Exchange> exchanges() const;
    void clear_exchanges();

private:
    mutable std::mutex mu_;
    std::vector<Exchange> exchanges_;
};

}  // namespace varda::sim
