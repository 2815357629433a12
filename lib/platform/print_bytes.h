// Bytes handed to the console printer as they are (a file's contents, NUL
// bytes and all), in the stream the command layer set or on standard
// output, under the print lock.
#pragma once

#include <cstddef>

namespace varda {

// The number of bytes written.
std::size_t print_bytes(const void *data, std::size_t len);

}  // namespace varda
