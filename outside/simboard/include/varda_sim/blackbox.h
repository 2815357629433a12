// The kernel black-box module's DFX region (/proc/trelk/regions/dfx): reads
// give the text kernel code logged there, any write clears it.
#pragma once

#include <varda_sim/board.h>

#include <mutex>
#include <string>

namespace varda::sim {

inline constexpr const char *kBlackBoxDfx = "/proc/trelk/regions/dfx";

class BlackBoxRegion : public Device {
public:
    ssize_t read(void *buf, std::size_t len, off_t off) override;
    // Any write empties the region; the bytes are kept for the test.
    ssize_t write(const void *buf, std::size_t len, off_t off) override;
    off_t size() const override;

    // Test side.
    void set_text(std::string text);
    std::string text() const;
    // Everything written so far, in order.
    std::string written() const;

    // Board files: `blackbox-dfx`.
    static std::unique_ptr<Device> from_params(const ModelParams &params);

private:
    mutable std::mutex mu_;
    std::string text_;
    std::string written_;
};

}  // namespace varda::sim
