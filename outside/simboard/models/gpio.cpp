// The GPIO node.
#include <varda_sim/fpga.h>
#include <varda_sim/gpio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace varda::sim {

namespace {

// Record for the set-pad and get-pad commands: pin, then value, four bytes each.
struct PadRecord {
    uint32_t pin;
    uint32_t value;
};

// Low 16 bits of a request word select the pin. Bit 16 carries the direction, bits 17-18 the
// direction extras or the level.
uint16_t pin_of(uint32_t word) { return static_cast<uint16_t>(word & 0xFFFF); }
uint32_t as_word(void *arg) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)); }

}  // namespace

GpioDevice::Pin GpioDevice::pin(uint16_t n) const
{
    const auto it = pins_.find(n);
    return it == pins_.end() ? Pin{} : it->second;
}

// Level read when the pin is not an output and has no source; only the low two bits are kept.
void GpioDevice::set_input(uint16_t n, uint32_t level)
{
    std::lock_guard lock(mu_);
    pins_[n].input = level & 3;
}

// An empty function removes the source, so the pin falls back to its set_input level.
void GpioDevice::set_source(uint16_t n, std::function<uint32_t()> source)
{
    std::lock_guard lock(mu_);
    if (source)
        sources_[n] = std::move(source);
    else
        sources_.erase(n);
}

void GpioDevice::on_change(uint16_t n, std::function<void(const Pin &)> hook)
{
    std::lock_guard lock(mu_);
    hooks_[n] = std::move(hook);
}

uint32_t GpioDevice::pad(uint32_t pin) const
{
    const auto it = pads_.find(pin);
    return it == pads_.end() ? 0 : it->second;
}

void GpioDevice::set_pad(uint32_t pin, uint32_t value)
{
    std::lock_guard lock(mu_);
    pads_[pin] = value;
}

// Also drops the hooks and source that wire_fpga installed, so that wiring must be redone after a
// reset.
void GpioDevice::reset()
{
    std::lock_guard lock(mu_);
    pins_.clear();
    pads_.clear();
    sources_.clear();
    hooks_.clear();
    requests.clear();
    open_flags.clear();
    close_count = 0;
}

// Size of the record the argument points to. 0 means the argument is the value itself, and -1
// marks an unknown command.
int GpioDevice::record_size(uint32_t cmd) const
{
    switch (cmd) {
    case kGetDir:
    case kGetData:
        return 4;
    case kSetPad:
    case kGetPad:
        return sizeof(PadRecord);
    case kSetDir:
    case kSetData:
    case kGpioFunc:
        return 0;
    default:
        return -1;
    }
}

// An output (dir 1) reads back its own level. Otherwise a source, masked to two bits, wins over
// the set_input level. operator[] creates the pin entry if it is missing.
uint32_t GpioDevice::read_level(uint16_t n)
{
    const Pin &p = pins_[n];
    if (p.dir == 1)
        return p.level;
    const auto it = sources_.find(n);
    return it != sources_.end() ? (it->second() & 3) : p.input;
}

// Runs the pin's hook, if one is registered, with the pin's current state.
void GpioDevice::changed(uint16_t n)
{
    const auto it = hooks_.find(n);
    if (it != hooks_.end())
        it->second(pins_[n]);
}

int GpioDevice::serve(uint32_t cmd, void *arg)
{
    // requests must not be empty here, because back() receives the four bytes of the pointer value
    // in place of a record.
    if (takes_no_argument(cmd)) {
        // Keep the word the request carried by value as its record.
        const uint32_t word = as_word(arg);
        requests.back().in.resize(sizeof word);
        std::memcpy(requests.back().in.data(), &word, sizeof word);
    }
    switch (cmd) {
    case kSetDir: {
        const uint32_t w = as_word(arg);
        Pin &p = pins_[pin_of(w)];
        p.dir = (w >> 16) & 1;
        p.dir_extra = (w >> 17) & 3;
        changed(pin_of(w));
        return 0;
    }
    case kGetDir: {
        auto *w = static_cast<uint32_t *>(arg);
        *w = (*w & ~(1u << 16)) | (pin(pin_of(*w)).dir << 16);
        return 0;
    }
    case kSetData: {
        const uint32_t w = as_word(arg);
        pins_[pin_of(w)].level = (w >> 17) & 3;
        changed(pin_of(w));
        return 0;
    }
    case kGetData: {
        auto *w = static_cast<uint32_t *>(arg);
        *w = (*w & ~(3u << 17)) | (read_level(pin_of(*w)) << 17);
        return 0;
    }
    case kSetPad: {
        const auto *rec = static_cast<const PadRecord *>(arg);
        pads_[rec->pin] = rec->value;
        return 0;
    }
    case kGetPad: {
        auto *rec = static_cast<PadRecord *>(arg);
        rec->value = pad(rec->pin);
        return 0;
    }
    case kGpioFunc:
        pins_[pin_of(as_word(arg))].gpio_func = true;
        return 0;
    default:
        return -ENOTTY;
    }
}

// Both fpga and fpga_loaded must be readable, or no device is made. A non-zero fpga wires this
// GPIO to the shared board port. A non-zero fpga_loaded puts that port straight into Done.
std::unique_ptr<Device> GpioDevice::from_params(const ModelParams &params)
{
    uint64_t fpga = 0;
    uint64_t loaded = 0;
    if (!model_param(params, "fpga", fpga) || !model_param(params, "fpga_loaded", loaded))
        return nullptr;
    auto dev = std::make_unique<GpioDevice>();
    if (fpga != 0)
        wire_fpga(*dev, board_fpga());
    if (loaded != 0)
        board_fpga()->set_configured();
    return dev;
}

VARDA_SIM_MODEL("vexo-gpio", GpioDevice);

}  // namespace varda::sim
