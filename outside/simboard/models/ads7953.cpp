// The ADS7953 converter.
#include <varda_sim/sensors.h>

#include <cerrno>
#include <cstring>

namespace varda::sim {

namespace {
// The mode field is the frame's top four bits. Only a manual-mode frame (0x1000) with the program
// bit 0x0800 set picks the channel that later frames answer.
constexpr uint16_t kModeMask = 0xF000;
constexpr uint16_t kManual = 0x1000;
constexpr uint16_t kProgram = 0x0800;
}  // namespace

// Each 16-bit frame is answered from the channel queued two frames earlier. queued_[0] answers the
// current frame and queued_[1] answers the next one. The queue lives in the object, so it carries
// on from one transfer call to the next.
int Ads7953::transfer(const SpiConfig &cfg, const uint8_t *tx, uint8_t *rx, std::size_t len)
{
    // The chip needs its chip select raised after every 16-bit frame.
    if (cfg.bits != 16 || len % 2 != 0)
        return -EINVAL;
    // The lock is taken only after the frame shape is checked, so a refused call leaves no trace
    // in configs or frames.
    std::lock_guard lock(mu_);
    configs.push_back(cfg);
    for (std::size_t at = 0; at < len; at += 2) {
        uint16_t in = 0;
        if (tx != nullptr)
            std::memcpy(&in, tx + at, 2);
        frames.push_back(in);
        const unsigned ch = queued_[0];
        // A set `answer` replaces every reply. Otherwise the reply has the channel in bits 15-12
        // and the low 12 bits of its value: channel 3 with value 0x123 gives 0x3123.
        const uint16_t out = answer ? *answer : static_cast<uint16_t>((ch << 12) | (values[ch] & 0xFFF));
        if (rx != nullptr)
            std::memcpy(rx + at, &out, 2);
        queued_[0] = queued_[1];
        // Worked example: frame 0x1980 is manual with the program bit set, and (0x1980 >> 7) & 0xF
        // = 3. So channel 3 answers two frames after it.
        if ((in & kModeMask) == kManual && (in & kProgram) != 0)
            queued_[1] = (in >> 7) & 0xFu;
    }
    return 0;
}

}  // namespace varda::sim
