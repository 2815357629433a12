// Seeds of the hcpkg target: one valid exchange of each command, and a
// sequence of them.
#include "seeds.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes &b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One step: command, length word, message data, answer flags (echo and
// status right), echo, length, status, answer data.
Bytes step(std::uint8_t cmd, std::uint16_t length, const Bytes &msg, std::uint32_t answer_len, const Bytes &answer)
{
    Bytes b = {cmd, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
               static_cast<std::uint8_t>(msg.size())};
    b.insert(b.end(), msg.begin(), msg.end());
    b.push_back(3);
    put32(b, 0);
    put32(b, answer_len);
    put32(b, 0);
    b.push_back(static_cast<std::uint8_t>(answer.size()));
    b.insert(b.end(), answer.begin(), answer.end());
    return b;
}

}  // namespace

void varda_fuzz::write_seeds(SeedWriter &out)
{
    const Bytes value = {1, 0, 0, 0};
    const Bytes name = {'h', 'c', '.', 'p', 'k', 'g', 0};
    Bytes data(100, 0x3C);
    std::vector<Bytes> steps = {
        step(0, 0, {}, 4, value),
        step(1, 0, {}, 4, {0, 0x10, 0, 0}),
        step(2, 4, {0, 0x10, 0, 0}, 4, {}),
        step(3, 64, Bytes(64, 'q'), 4, {}),
        step(4, 5, {'V', '1', '.', '0', 0}, 4, {}),
        step(5, 0, {}, 7, name),
        step(6, 200, {}, 128, data),
    };
    Bytes all;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        out.add("step" + std::to_string(i), steps[i]);
        all.insert(all.end(), steps[i].begin(), steps[i].end());
    }
    out.add("sequence", all);
}
