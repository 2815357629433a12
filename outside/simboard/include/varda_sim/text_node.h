// A read-only text node (/proc/meminfo, /proc/mtrc and the like): reads give
// the text the test or the board file set.
#pragma once

#include <varda_sim/board.h>

#include <mutex>
#include <optional>
#include <string>

namespace varda::sim {

class TextNode : public Device {
public:
    explicit TextNode(std::string text = {}) : text_(std::move(text)) {}
    ssize_t read(void *buf, std::size_t len, off_t off) override;
    off_t size() const override;

    // Test side.
    void set_text(std::string text);
    std::string text() const;

    // Board files: `text [text=<escaped>]`; the text is one word, with
    // \n, \t, \\ and \xNN for a newline, a tab, a backslash and any byte
    // (\x20 for a blank).  `bootif-text` is the same model.
    static std::unique_ptr<Device> from_params(const ModelParams &params);
    // The `text=` value decoded; nothing for a bad escape (said on stderr).
    static std::optional<std::string> text_param(const ModelParams &params);

protected:
    mutable std::mutex mu_;
    std::string text_;
};

}  // namespace varda::sim
