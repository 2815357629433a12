// The clock driver's default time-module init record, built from the
// built-in parts' words as the driver fills it for the built-in
// board-difference record {1, 0, 3, 0, 0, 0}: master, SMI master/slave
// scene, MPU line scene, oscillator type 1.  The driver's own builder
// (clk_chip_time_para_init) is checked byte for byte against this record
// (chip_steps_test.cpp), so the golden run and the driver use one record.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include "clk_time_init.h"
}

namespace ticora_test {

inline ClkTimeInitParam default_time_init_record()
{
    static const std::vector<uint32_t> ms = {
        0xFF, 1, 0x380000, 0xC, 0x380000, 0xC, 0xFE, 0, 0, 0, 0, 0, 0xFE, 0, 0,
        0, 0, 0, 0x33, 0x606001, 2, 0, 0x189, 0x140028, 0, 0, 0, 0, 0x1010000};
    static const std::vector<uint32_t> line = {0x1010101, 0x10101, 0, 0, 0, 0x1010000, 2};
    static const std::vector<uint32_t> ext = {0x30000, 0, 0x10AF7C00, 0x25};
    static const std::vector<uint32_t> fp = {0, 0xBDD8, 0x5EEC, 0xBDD8, 0, 0, 0, 0, 0, 0, 0,
                                             0, 0xFE, 0, 0, 0, 0, 0xFE, 0, 0, 0, 0};
    static const std::vector<uint32_t> srtc = {7, 0, 0, 0, 0xA, 0, 0, 0, 0};
    static const std::vector<uint32_t> out_mux = [] {
        std::vector<uint32_t> v = {0x3F3F3F10, 0x3F231D17, 0x1AB0103, 0x3E4AE0};
        v.insert(v.end(), 12, 0);
        v.insert(v.end(), {0x1C0, 0, 0x2F});
        v.insert(v.end(), 13, 0);
        v.insert(v.end(), {0x7C, 0x7D});
        return v;
    }();

    ClkTimeInitParam p;
    std::memset(&p, 0, sizeof(p));
    auto put = [&](size_t at, const std::vector<uint32_t> &w) {
        std::memcpy(reinterpret_cast<uint8_t *>(&p) + at, w.data(), w.size() * 4);
    };
    put(0, ms);
    put(116, line);
    put(144, ext);
    put(160, fp);
    put(248, srtc);
    put(284, out_mux);
    p.column = 0;     // master
    p.msScene = 3;    // SMI
    p.lineScene = 0;  // MPU
    p.hybEt4Type = p.hybEt5Type = p.hybSys0Type = 8;
    p.rsvType[0] = p.rsvType[1] = p.hybSys3Type = 8;
    p.cmnPllType = 0;
    p.adpll0Type = 2;
    p.adpll1Type = 4;
    p.adpll2Type = 6;
    p.cmnTgt.fgTarget = 1335977;
    p.cmnTgt.cdgTarget = (uint64_t)(int64_t)-1335978;
    return p;
}

}  // namespace ticora_test
