// The FPGA's configuration port and its wiring to the GPIO pins.
#include <varda_sim/fpga.h>
#include <varda_sim/gpio.h>

#include <algorithm>
#include <cerrno>

namespace varda::sim {

namespace {

// Offset basis and prime of 32-bit FNV-1a. The port's checksum check and fpga_bitstream both start
// from this basis, so a stream built here hashes to the value the port expects.
constexpr uint32_t kFnvBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

// One FNV-1a step: xor the byte in, then multiply. uint32_t wraps modulo 2^32, and the hash relies
// on that wrap.
uint32_t fnv(uint32_t h, uint8_t b) { return (h ^ b) * kFnvPrime; }

// Mirrors the bit order of a byte by swapping nibbles, then bit pairs, then single bits. For
// example 0x01 becomes 0x10, then 0x40, then 0x80. Applying it twice gives the original byte back.
uint8_t reversed(uint8_t b)
{
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

constexpr uint32_t kSyncWord = 0x5AC33CA5u;
// Bit of SpiConfig::mode that transfer tests to choose LSB-first byte order.
constexpr uint8_t kLsbFirst = 0x08;

// Appends v most significant byte first, so 0x00000102 appends 00 00 01 02.
void put_be32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

// Feeds every transmitted byte to take under the lock. LSB-first bytes are bit-reversed first, so
// the parser always sees MSB-first order. A null tx clocks in len zero bytes, which are still
// parsed and counted. Always returns 0.
int FpgaConfigPort::transfer(const SpiConfig &cfg, const uint8_t *tx, uint8_t *rx, std::size_t len)
{
    std::lock_guard lock(mu_);
    const bool lsb_first = (cfg.mode & kLsbFirst) != 0;
    for (std::size_t i = 0; i < len; ++i) {
        const uint8_t b = tx != nullptr ? tx[i] : 0;
        take(lsb_first ? reversed(b) : b);
    }
    if (rx != nullptr)
        std::fill(rx, rx + len, uint8_t{0xFF});  // the port sends nothing back
    return 0;
}

// Byte-at-a-time parser. Ready hunts for the sync word, then reads a big-endian length, then the
// payload (hashed as it arrives), then a big-endian checksum, then kStartupBytes more bytes before
// Done. While Clearing, bytes are dropped before they are counted.
void FpgaConfigPort::take(uint8_t b)
{
    if (state_ == State::Clearing)
        return;
    // Counts every byte outside Clearing, including those ignored in Done or Error.
    ++bytes_;
    switch (state_) {
    case State::Ready:
        // Sliding window of the last four bytes, with the newest in the low byte. Leading filler
        // shifts out until the four latest bytes equal the sync word.
        window_ = (window_ << 8) | b;
        if (window_ == kSyncWord) {
            state_ = State::Length;
            field_ = 0;
            field_bytes_ = 0;
        }
        return;
    case State::Length:
    case State::Checksum:
        // Length and checksum share one accumulator: four bytes big-endian, so 00 00 01 00 gives
        // 256.
        field_ = (field_ << 8) | b;
        if (++field_bytes_ < 4)
            return;
        field_bytes_ = 0;
        if (state_ == State::Length) {
            length_ = field_;
            // A zero or oversized length fails at once, before anything is buffered. This also
            // keeps the reserve below within kMaxPayload.
            if (length_ == 0 || length_ > kMaxPayload) {
                state_ = State::Error;
                return;
            }
            hash_ = kFnvBasis;
            payload_.clear();
            payload_.reserve(length_);
            state_ = State::Payload;
        } else if (field_ == hash_) {
            startup_ = 0;
            state_ = State::Startup;
        } else {
            state_ = State::Error;
        }
        // Cleared so the checksum field, which follows the length, accumulates from zero.
        field_ = 0;
        return;
    case State::Payload:
        hash_ = fnv(hash_, b);
        payload_.push_back(b);
        if (payload_.size() == length_)
            state_ = State::Checksum;
        return;
    case State::Startup:
        // Done needs kStartupBytes more bytes after a good checksum, so the host must keep
        // clocking. Only then is the payload published and configs_ counted.
        if (++startup_ >= kStartupBytes) {
            state_ = State::Done;
            last_payload_ = std::move(payload_);
            payload_.clear();
            ++configs_;
        }
        return;
    default:  // configured or in error: the input is ignored
        return;
    }
}

// Keeps each program line as one bit of lines_ (line number taken modulo 32). The first line
// asserted enters Clearing and drops any partial payload. Releasing the last asserted line counts
// a pulse and restarts sync hunting from Ready with the byte count at zero. Changes between two
// non-zero line sets do nothing.
void FpgaConfigPort::set_program_line(unsigned line, bool asserted)
{
    std::lock_guard lock(mu_);
    const uint32_t before = lines_;
    const uint32_t bit = 1u << (line % 32);
    lines_ = asserted ? (lines_ | bit) : (lines_ & ~bit);
    if (before == 0 && lines_ != 0) {
        state_ = State::Clearing;
        payload_.clear();
    } else if (before != 0 && lines_ == 0) {
        ++pulses_;
        state_ = State::Ready;
        bytes_ = 0;
        window_ = 0;
    }
}

// The done pin as the host sees it: a fault forces it low or high, otherwise it follows the Done
// state.
bool FpgaConfigPort::done() const
{
    std::lock_guard lock(mu_);
    switch (fault_) {
    case DoneFault::StuckLow:
        return false;
    case DoneFault::StuckHigh:
        return true;
    default:
        return state_ == State::Done;
    }
}

// Jumps straight to Done without a bitstream; configs_ and the last payload are left unchanged.
void FpgaConfigPort::set_configured()
{
    std::lock_guard lock(mu_);
    state_ = State::Done;
}

void FpgaConfigPort::set_fault(DoneFault f)
{
    std::lock_guard lock(mu_);
    fault_ = f;
}

FpgaConfigPort::State FpgaConfigPort::state() const
{
    std::lock_guard lock(mu_);
    return state_;
}

uint64_t FpgaConfigPort::bytes_since_program() const
{
    std::lock_guard lock(mu_);
    return bytes_;
}

unsigned FpgaConfigPort::program_pulses() const
{
    std::lock_guard lock(mu_);
    return pulses_;
}

unsigned FpgaConfigPort::configurations() const
{
    std::lock_guard lock(mu_);
    return configs_;
}

std::vector<uint8_t> FpgaConfigPort::payload() const
{
    std::lock_guard lock(mu_);
    return last_payload_;
}

// Builds the stream take accepts: lead 0xFF filler bytes, kSync, the big-endian length, the
// payload, and the big-endian FNV-1a hash of the payload. With lsb_first every byte, filler
// included, is bit-reversed; transfer reverses them back when the SPI mode has kLsbFirst set.
std::vector<uint8_t> fpga_bitstream(std::span<const uint8_t> payload, bool lsb_first, std::size_t lead)
{
    std::vector<uint8_t> out(lead, 0xFF);
    out.insert(out.end(), std::begin(FpgaConfigPort::kSync), std::end(FpgaConfigPort::kSync));
    put_be32(out, static_cast<uint32_t>(payload.size()));
    uint32_t h = kFnvBasis;
    for (uint8_t b : payload)
        h = fnv(h, b);
    out.insert(out.end(), payload.begin(), payload.end());
    put_be32(out, h);
    if (lsb_first)
        for (uint8_t &b : out)
            b = reversed(b);
    return out;
}

void wire_fpga(GpioDevice &gpio, const std::shared_ptr<FpgaConfigPort> &fpga, const FpgaPins &pins)
{
    gpio.on_change(pins.program_low, [fpga](const GpioDevice::Pin &p) {
        fpga->set_program_line(0, p.dir == 1 && p.level == 0);
    });
    gpio.on_change(pins.program_high, [fpga](const GpioDevice::Pin &p) {
        fpga->set_program_line(1, p.dir == 1 && p.level != 0);
    });
    gpio.set_source(pins.done, [fpga] { return fpga->done() ? 1u : 0u; });
}

// Made on the first call and then shared by every caller. Every GPIO wired through it drives and
// reads the same port state.
std::shared_ptr<FpgaConfigPort> board_fpga()
{
    static const auto fpga = std::make_shared<FpgaConfigPort>();
    return fpga;
}

}  // namespace varda::sim
