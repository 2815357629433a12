// The I2C controller node and the registry of chip types for board files.
#include <varda_sim/i2c.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace varda::sim {

namespace {

// Function-local static, so a registration made from another file's static initialiser finds the
// map already constructed.
std::map<std::string, I2cChipFactory> &chip_types()
{
    static std::map<std::string, I2cChipFactory> types;
    return types;
}

// A pointer carried in a 64-bit slot; null when it does not fit.
void *pointer_of(uint64_t slot)
{
    // On a 32-bit host a slot above the address range cannot be a pointer. The null result makes
    // transfer return -EFAULT for a non-empty buffer.
    if (slot > UINTPTR_MAX)
        return nullptr;
    return reinterpret_cast<void *>(static_cast<uintptr_t>(slot));
}

// Reads a T at byte offset off through memcpy, so the caller's record need not be aligned.
template <class T>
T take(const void *arg, std::size_t off)
{
    T v;
    std::memcpy(&v, static_cast<const uint8_t *>(arg) + off, sizeof v);
    return v;
}

}  // namespace

// The first registration of a type wins; a duplicate returns false and keeps the earlier factory.
bool register_i2c_chip(const std::string &type, I2cChipFactory factory)
{
    return chip_types().emplace(type, std::move(factory)).second;
}

// The chip is only referenced, so the caller must keep it alive while attached. Any chip already
// at the address is replaced.
void I2cController::attach(uint32_t addr, I2cChip &chip)
{
    std::lock_guard lock(mu_);
    chips_[addr] = &chip;
}

void I2cController::detach(uint32_t addr)
{
    std::lock_guard lock(mu_);
    chips_.erase(addr);
}

// owned_ keeps the chip alive for the controller's lifetime, even after another chip replaces its
// map entry.
void I2cController::adopt(uint32_t addr, std::unique_ptr<I2cChip> chip)
{
    std::lock_guard lock(mu_);
    chips_[addr] = chip.get();
    owned_.push_back(std::move(chip));
}

I2cChip *I2cController::chip_at(uint32_t addr)
{
    std::lock_guard lock(mu_);
    const auto it = chips_.find(addr);
    return it == chips_.end() ? nullptr : it->second;
}

// kRelease needs no argument. With a null argument, configure, transfer and reset-count give
// -EFAULT and anything else gives -ENOTTY. The transfer record holds write address, write length,
// 64-bit write buffer, read address, read length and 64-bit read buffer, at offsets 0, 4, 8, 16,
// 20 and 24.
int I2cController::ioctl(unsigned long request, void *arg)
{
    const auto cmd = static_cast<uint32_t>(request);
    if (cmd == kRelease) {
        std::lock_guard lock(mu_);
        ++releases;
        return 0;
    }
    if (arg == nullptr)
        return cmd == kConfigure || cmd == kTransfer || cmd == kResetCount ? -EFAULT : -ENOTTY;
    switch (cmd) {
    case kConfigure: {
        std::lock_guard lock(mu_);
        config = Config{take<uint32_t>(arg, 0), take<uint32_t>(arg, 4), take<uint32_t>(arg, 8)};
        return 0;
    }
    case kResetCount: {
        std::lock_guard lock(mu_);
        std::memcpy(arg, &reset_count, sizeof reset_count);
        return 0;
    }
    case kTransfer: {
        Transfer t;
        t.waddr = take<uint32_t>(arg, 0);
        t.wlen = take<uint32_t>(arg, 4);
        t.wbuf = take<uint64_t>(arg, 8);
        t.raddr = take<uint32_t>(arg, 16);
        t.rlen = take<uint32_t>(arg, 20);
        t.rbuf = take<uint64_t>(arg, 24);
        // transfer runs without mu_ held, since chip_at takes mu_ itself. The finished record and
        // its result are logged afterwards.
        t.result = transfer(t);
        std::lock_guard lock(mu_);
        transfers.push_back(t);
        return t.result;
    }
    default:
        return -ENOTTY;
    }
}

// Write phase, then read phase; one chip transfer with a repeated start when
// both go to the same address.
int I2cController::transfer(Transfer &t)
{
    // Order matters. Buffers are checked before on_transfer sees the request, and chips only
    // after, so a missing device gives -ENXIO after the hook has already run.
    if (t.wlen == 0 && t.rlen == 0)
        return -EINVAL;
    const auto *wbuf = static_cast<const uint8_t *>(pointer_of(t.wbuf));
    auto *rbuf = static_cast<uint8_t *>(pointer_of(t.rbuf));
    if ((t.wlen > 0 && wbuf == nullptr) || (t.rlen > 0 && rbuf == nullptr))
        return -EFAULT;
    if (t.wlen > 0)
        t.written.assign(wbuf, wbuf + t.wlen);
    if (on_transfer)
        on_transfer(t);

    std::vector<uint8_t> in(t.rlen);
    I2cChip *writer = t.wlen > 0 ? chip_at(t.waddr) : nullptr;
    I2cChip *reader = t.rlen > 0 ? chip_at(t.raddr) : nullptr;
    if ((t.wlen > 0 && writer == nullptr) || (t.rlen > 0 && reader == nullptr))
        return -ENXIO;
    int rc = 0;
    // Same chip and same address make one combined call, a repeated start. Otherwise a write-only
    // call runs, and only if it returned 0 does a read-only call follow.
    if (writer != nullptr && writer == reader && t.waddr == t.raddr) {
        rc = writer->transfer(t.written.data(), t.written.size(), in.data(), in.size());
    } else {
        if (writer != nullptr)
            rc = writer->transfer(t.written.data(), t.written.size(), nullptr, 0);
        if (rc == 0 && reader != nullptr)
            rc = reader->transfer(nullptr, 0, in.data(), in.size());
    }
    // Read data reaches the caller only when every chip call succeeded.
    if (rc == 0 && !in.empty())
        std::memcpy(rbuf, in.data(), in.size());
    return rc;
}

// Each key is either reset_count or an address in any base strtoul accepts with base 0, at most
// 0x3FF, whose value names a registered chip type. Any other key, value or number aborts with a
// message and null.
std::unique_ptr<Device> I2cController::from_params(const ModelParams &params)
{
    auto dev = std::make_unique<I2cController>();
    for (const auto &[key, value] : params) {
        if (key == "reset_count") {
            uint64_t n = 0;
            if (!model_param(params, key, n) || n > UINT32_MAX) {
                std::fprintf(stderr, "vexo-i2c: bad reset_count=%s\n", value.c_str());
                return nullptr;
            }
            dev->reset_count = static_cast<uint32_t>(n);
            continue;
        }
        char *end = nullptr;
        const unsigned long addr = std::strtoul(key.c_str(), &end, 0);
        const auto type = chip_types().find(value);
        if (key.empty() || *end != '\0' || addr > 0x3FF || type == chip_types().end()) {
            std::fprintf(stderr, "vexo-i2c: unknown key or chip type: %s=%s\n", key.c_str(), value.c_str());
            return nullptr;
        }
        dev->adopt(static_cast<uint32_t>(addr), type->second());
    }
    return dev;
}

VARDA_SIM_MODEL("vexo-i2c", I2cController);

}  // namespace varda::sim
