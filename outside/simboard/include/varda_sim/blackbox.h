// The kernel black-box module's regions (/proc/trelk/regions/<name>): reads
// give the text kernel code logged there, any write clears it.  The regions
// directory lists the regions a test or board file serves.
#pragma once

#include <varda_sim/text_node.h>

#include <string>

namespace varda::sim {

inline constexpr const char *kBlackBoxDir = "/proc/trelk/regions";
inline constexpr const char *kBlackBoxDfx = "/proc/trelk/regions/dfx";

class BlackBoxRegion : public TextNode {
public:
    using TextNode::TextNode;
    // Any write empties the region; the bytes are kept for the test.
    ssize_t write(const void *buf, std::size_t len, off_t off) override;

    // Everything written so far, in order.
    std::string written() const;
    // Forgets what was written: for a caller that writes over and over (a
    // long fuzzing run), so that memory stays flat.
    void clear_written();

    // Board files: `blackbox [text=<escaped>]` (as `text`); `blackbox-dfx`
    // is the same model.
    static std::unique_ptr<Device> from_params(const ModelParams &params);

private:
    std::string written_;
};

}  // namespace varda::sim
