// A command message as the product software hands it to bsp_control: room
// for any reply, and filled with a pattern so that an untouched reply shows.
#pragma once

#include <varda/bootif.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace varda::test {

template <std::size_t Size = 1024>
struct BasicMsg {
    alignas(pdtif_msg) std::array<uint8_t, Size> bytes{};

    explicit BasicMsg(uint32_t id, const std::string &text = {})
    {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        get()->id = id;
        std::memcpy(get()->data, text.c_str(), text.size() + 1);
    }
    // Two strings one after the other.
    BasicMsg(uint32_t id, const std::string &a, const std::string &b) : BasicMsg(id, a)
    {
        std::memcpy(get()->data + a.size() + 1, b.c_str(), b.size() + 1);
    }

    pdtif_msg *get() { return reinterpret_cast<pdtif_msg *>(bytes.data()); }
    uint32_t length() { return get()->length; }
    uint32_t word(std::size_t i = 0)
    {
        uint32_t v;
        std::memcpy(&v, get()->data + 4 * i, 4);
        return v;
    }
    void set_word(std::size_t i, uint32_t v) { std::memcpy(get()->data + 4 * i, &v, 4); }
    std::string text() { return reinterpret_cast<const char *>(get()->data); }
    int get_op(int fd = -1) { return bsp_control(fd, PDTIF_OP_GET, get()); }
    int set_op(int fd = -1) { return bsp_control(fd, PDTIF_OP_SET, get()); }
};

using Msg = BasicMsg<>;

}  // namespace varda::test
