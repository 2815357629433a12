// The value of a boot-environment variable as every reader here takes it:
// a zeroed 256-byte buffer whose last byte ends the text, also when the
// board library filled the buffer to the brim without a terminator.
#pragma once

#include <varda/bootif.h>

#include <array>

namespace varda::bootif {

using EnvValue = std::array<char, 256>;

// GetEnv's result; the value is a terminated string whatever it returned.
inline int get_env_value(const char *name, EnvValue &value)
{
    value.fill(0);
    const int r = GetEnv(name, value.data());
    value.back() = 0;
    return r;
}

}  // namespace varda::bootif
