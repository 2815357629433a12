// Read-only text nodes whose text a test or a board-file line sets.
#include <varda_sim/text_node.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace varda::sim {
namespace {

// Gives the value of one hexadecimal digit in either case, or -1 for any other character. unescape
// relies on the -1 to reject a malformed \xNN.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> unescape(const std::string &in)
{
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        // '\0' stands for the end of the input, so a trailing lone backslash falls through to the
        // error branch.
        const char e = i + 1 < in.size() ? in[i + 1] : '\0';
        if (e == 'n' || e == 't' || e == '\\') {
            out += e == 'n' ? '\n' : e == 't' ? '\t' : '\\';
            ++i;
        } else if (e == 'x' && i + 3 < in.size() && hex_digit(in[i + 2]) >= 0 && hex_digit(in[i + 3]) >= 0) {
            out += static_cast<char>(hex_digit(in[i + 2]) * 16 + hex_digit(in[i + 3]));
            // Together with the loop's ++i, this steps past the backslash, the x and both digits.
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

ssize_t TextNode::read(void *buf, std::size_t len, off_t off)
{
    std::lock_guard lock(mu_);
    if (off < 0)
        return -EINVAL;
    // An offset at or past the end reads as end of file, not as an error.
    if (static_cast<std::size_t>(off) >= text_.size())
        return 0;
    // Clamps the copy to the remaining text. For example, with 10 bytes of text, offset 7 and len
    // 100, 3 bytes are copied.
    len = std::min(len, text_.size() - static_cast<std::size_t>(off));
    std::memcpy(buf, text_.data() + off, len);
    return static_cast<ssize_t>(len);
}

off_t TextNode::size() const
{
    std::lock_guard lock(mu_);
    return static_cast<off_t>(text_.size());
}

void TextNode::set_text(std::string text)
{
    std::lock_guard lock(mu_);
    text_ = std::move(text);
}

std::string TextNode::text() const
{
    std::lock_guard lock(mu_);
    return text_;
}

std::optional<std::string> TextNode::text_param(const ModelParams &params)
{
    const auto it = params.find("text");
    // A line without text= gives an empty node rather than an error.
    if (it == params.end())
        return std::string();
    std::optional<std::string> text = unescape(it->second);
    if (!text)
        std::fprintf(stderr, "varda-sim: text=%s: bad escape (\\n, \\t, \\\\ or \\xNN)\n", it->second.c_str());
    return text;
}

std::unique_ptr<Device> TextNode::from_params(const ModelParams &params)
{
    std::optional<std::string> text = text_param(params);
    // A bad escape makes the factory return null, which a board-file line reports as refused
    // parameters.
    return text ? std::make_unique<TextNode>(std::move(*text)) : nullptr;
}

VARDA_SIM_MODEL("text", TextNode);
// The name the boot-file interface's boards have used.
[[maybe_unused]] static const bool bootif_text_alias = register_model("bootif-text", &TextNode::from_params);

}  // namespace varda::sim
