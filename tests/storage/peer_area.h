// One flash parameter area that several processes open at once, each
// keeping an item of its own: what the peers' tests share.  Item 0 is the
// header; process k keeps item k + 1, four bytes marked mark_of(k).
#pragma once

#include <varda/flash_param.h>
#include <varda_sim/mtd.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "param_flash.h"

namespace varda::test::peer_area {

inline constexpr uint32_t kMtdIndex = 1;
inline constexpr uint32_t kMain = 0x200;
inline constexpr uint32_t kBak = 0x800;
inline constexpr uint32_t kLen = 64;
inline constexpr uint32_t kMagic = 0x50415241;
inline constexpr int kMaxProcs = 8;

inline constexpr dc_flash_para_info kArea{param_flash::read, param_flash::write, param_flash::erase, kMain,
                                          kMtdIndex,         kBak,               kMtdIndex,          kLen};

using Bytes = std::vector<uint8_t>;

inline void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline const Bytes kHead = [] {
    Bytes h(16, 0);
    put32(&h[12], kMagic);
    return h;
}();
inline const Bytes kZero(4, 0);

inline const std::array<dc_flash_para_item, kMaxProcs + 1> kItems = [] {
    std::array<dc_flash_para_item, kMaxProcs + 1> items{};
    items[0] = {0, 0, 16, kHead.data()};
    for (uint32_t k = 1; k <= kMaxProcs; ++k)
        items[k] = {k, 16 + 4 * (k - 1), 4, kZero.data()};
    return items;
}();

inline uint8_t mark_of(int k) { return static_cast<uint8_t>(0xA0 + k); }

// A valid copy with every item zero.
inline Bytes blank_copy()
{
    Bytes img(kLen, 0);
    put32(&img[12], kMagic);
    put32(&img[4], 1);
    return img;  // the checksum of zero items is zero
}

// The area's partition, fresh.
inline sim::MtdDevice &add_partition()
{
    sim::MtdConfig c;
    c.name = "param";
    c.type = sim::kMtdNorFlash;
    c.size = 8 * param_flash::kErase;
    c.erase_size = param_flash::kErase;
    c.index = kMtdIndex;
    c.fresh = true;
    return sim::add_mtd(c);
}

// The segments of the sandbox's own IPC namespace.
inline int segments()
{
    std::ifstream list("/proc/sysvipc/shm");
    std::string line;
    std::getline(list, line);
    int n = 0;
    while (std::getline(list, line))
        ++n;
    return n;
}

}  // namespace varda::test::peer_area
