// Seeds of the raw-frame target: a perf answer of the frame size, frames
// tagged with 802.1Q and 802.1ad (one inside the other too), frames at the
// auxiliary loop's length limits, and one longer than a capture receive.
#include <string>

#include "seeds.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The perf frame size first (little-endian), then the frame: broadcast from
// a local address, `type` after the addresses, counting bytes after it.
Bytes seed(std::uint16_t perf_size, std::size_t len, std::uint16_t type)
{
    Bytes b{static_cast<std::uint8_t>(perf_size), static_cast<std::uint8_t>(perf_size >> 8)};
    Bytes f(len, 0);
    for (std::size_t i = 0; i < len; ++i)
        f[i] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 6; ++i)
        f[i] = 0xFF;
    f[6] = 0x02;
    f[12] = static_cast<std::uint8_t>(type >> 8);
    f[13] = static_cast<std::uint8_t>(type);
    b.insert(b.end(), f.begin(), f.end());
    return b;
}

// The same with a tag of `tpid` and VLAN 7, priority 1, after the addresses.
Bytes tagged(std::uint16_t perf_size, std::size_t len, std::uint16_t tpid, std::uint16_t inner)
{
    Bytes b = seed(perf_size, len, tpid);
    b[2 + 14] = 0x20;
    b[2 + 15] = 0x07;
    b[2 + 16] = static_cast<std::uint8_t>(inner >> 8);
    b[2 + 17] = static_cast<std::uint8_t>(inner);
    return b;
}

}  // namespace

void varda_fuzz::write_seeds(SeedWriter &out)
{
    out.add("perf_answer", seed(60, 60, 0xDDDD));
    out.add("perf_answer_tagged", tagged(60, 64, 0x8100, 0xDDDD));
    out.add("perf_longer", seed(60, 64, 0xDDDD));
    out.add("vlan_8021q", tagged(64, 64, 0x8100, 0x88B5));
    out.add("vlan_8021ad", tagged(64, 64, 0x88A8, 0x88B5));
    out.add("vlan_q_in_ad", tagged(64, 72, 0x88A8, 0x8100));
    out.add("short_31", seed(20, 31, 0x88B5));
    out.add("short_32", seed(20, 32, 0x88B5));
    out.add("tagged_36", tagged(20, 36, 0x8100, 0x88B5));
    out.add("ipv4_header", seed(100, 100, 0x0800));
    out.add("length_field", seed(100, 60, 0x002E));
    out.add("capture_limit", seed(1500, 10240, 0x88B5));
    out.add("above_capture", seed(1500, 10300, 0x88B5));
    out.add("tagged_above_capture", tagged(1500, 10244, 0x8100, 0x88B5));
}
