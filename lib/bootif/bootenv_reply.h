// Replies of the command handlers, written over the message's data: status
// and value words, strings, and the zero-terminated input text.
#pragma once

#include <varda/bootif.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace varda::bootif {

// Longest string reply, terminator included.
inline constexpr std::size_t kStringReplyMax = 256;

// The data holds no alignment promise: words go in and out by copy.
inline void put_word(pdtif_msg *msg, std::size_t index, uint32_t value)
{
    std::memcpy(msg->data + index * 4, &value, sizeof value);
}

inline uint32_t word_at(const pdtif_msg *msg, std::size_t index)
{
    uint32_t v = 0;
    std::memcpy(&v, msg->data + index * 4, sizeof v);
    return v;
}

// Length 4 and one word.
inline void reply_value(pdtif_msg *msg, uint32_t value)
{
    msg->length = 4;
    put_word(msg, 0, value);
}

// Length 4 and 0 for success, 1 for failure.
inline void reply_status(pdtif_msg *msg, bool ok) { reply_value(msg, ok ? 0 : 1); }

// The string and its terminator; length = string length + 1.  The caller
// keeps text below kStringReplyMax.
inline void reply_string(pdtif_msg *msg, std::string_view text)
{
    std::memcpy(msg->data, text.data(), text.size());
    msg->data[text.size()] = 0;
    msg->length = static_cast<uint32_t>(text.size() + 1);
}

// The text at the start of the data.
inline char *input_text(pdtif_msg *msg) { return reinterpret_cast<char *>(msg->data); }

}  // namespace varda::bootif
