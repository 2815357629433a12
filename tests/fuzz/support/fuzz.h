// What every fuzz target uses: the entry point's declaration, a reader that
// takes typed values off the input, and the oracle check.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace varda_fuzz {

// Prints the failed oracle and aborts, so that libFuzzer keeps the input and
// the replay test fails.
[[noreturn]] void fail(const char *file, int line, const char *what, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// Takes values off the front of the input; once it runs dry every value is
// zero and every byte run empty, so a short input is still a whole case.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }

    template <typename T>
    T take()
    {
        static_assert(std::is_integral_v<T>);
        std::make_unsigned_t<T> value = 0;
        for (std::size_t i = 0; i < sizeof(T) && size_ > 0; ++i) {
            value |= static_cast<std::make_unsigned_t<T>>(std::make_unsigned_t<T>(*data_) << (8 * i));
            ++data_;
            --size_;
        }
        return static_cast<T>(value);
    }

    bool take_bool() { return (take<std::uint8_t>() & 1) != 0; }

    // A value in [0, bound); bound must not be zero.
    std::uint32_t below(std::uint32_t bound) { return take<std::uint32_t>() % bound; }

    // Up to n bytes (fewer when the input runs out).
    std::span<const std::uint8_t> bytes(std::size_t n)
    {
        n = std::min(n, size_);
        std::span<const std::uint8_t> out(data_, n);
        data_ += n;
        size_ -= n;
        return out;
    }

    // A run of bytes whose length is the next byte (or 16-bit value when wide).
    std::vector<std::uint8_t> sized_bytes(bool wide = false)
    {
        const std::size_t n = wide ? take<std::uint16_t>() : take<std::uint8_t>();
        auto b = bytes(n);
        return {b.begin(), b.end()};
    }

    std::string sized_text()
    {
        auto b = sized_bytes();
        return {b.begin(), b.end()};
    }

    std::span<const std::uint8_t> rest() { return bytes(size_); }

private:
    const std::uint8_t *data_;
    std::size_t size_;
};

}  // namespace varda_fuzz

#define FUZZ_CHECK(cond, ...)                                              \
    do {                                                                   \
        if (!(cond))                                                       \
            ::varda_fuzz::fail(__FILE__, __LINE__, #cond, __VA_ARGS__);    \
    } while (0)
