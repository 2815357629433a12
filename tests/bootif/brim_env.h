// A board library that fills the caller's whole 256-byte buffer, with no
// terminator, for the variables given here; every other variable comes
// from the stand-in.  The readers must take the first 255 bytes and never
// look past the buffer (the sanitizers see a read past it).
#pragma once

#include <varda/bootif.h>

#include <dranta.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace brim_env {

constexpr std::size_t kBuffer = 256;

inline std::map<std::string, std::string> &values()
{
    static std::map<std::string, std::string> v;
    return v;
}

inline int getenv(const char *name, char *buf)
{
    const auto it = values().find(name);
    if (it == values().end())
        return bsp_getenv(name, buf);
    std::memcpy(buf, it->second.data(), kBuffer);
    return 0;
}

// Each text is padded to the buffer's size with its own last character.
// Restoring the table (varda_register_zq5103) ends it.
inline void install(std::initializer_list<std::pair<const char *, std::string>> given)
{
    values().clear();
    for (const auto &[name, text] : given) {
        std::string full = text;
        full.resize(kBuffer, text.empty() ? 'x' : text.back());
        values()[name] = std::move(full);
    }
    g_fun_list_intf.getenv = getenv;
}

// What a reader sees of a given text.
inline std::string seen(const std::string &text)
{
    std::string full = text;
    full.resize(kBuffer - 1, text.empty() ? 'x' : text.back());
    return full;
}

}  // namespace brim_env
