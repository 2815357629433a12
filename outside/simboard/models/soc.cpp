// SoC driver nodes and the /sys/module writer.
#include <varda_sim/soc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <iterator>

#include "../src/core.h"

namespace varda::sim {

namespace {

// Writes value at a byte offset of arg through memcpy, so no alignment is needed; the offset is
// not checked against any size, and the caller's record must reach it.
template <class T>
void put(void *arg, std::size_t offset, T value)
{
    std::memcpy(static_cast<uint8_t *>(arg) + offset, &value, sizeof value);
}

// Unlike the scripted node's take, this one has no bounds check; callers pass offsets that lie
// inside records of the size record_size gave.
template <class T>
T take(const void *arg, std::size_t offset)
{
    T v;
    std::memcpy(&v, static_cast<const uint8_t *>(arg) + offset, sizeof v);
    return v;
}

// Reads the u32 keys of a board-file line into their targets; refuses other
// keys and values above u32.
bool u32_params(const char *type, const ModelParams &params,
                std::initializer_list<std::pair<const char *, uint32_t *>> keys)
{
    // Every key is checked before any is read, so an unknown key fails before any target changes;
    // with an empty key list, as net-rtc and efuse use, any key at all fails.
    for (const auto &param : params) {
        const std::string &key = param.first;
        const bool known = std::any_of(keys.begin(), keys.end(), [&](const auto &k) { return key == k.first; });
        if (!known) {
            std::fprintf(stderr, "varda-sim: %s: unknown key %s\n", type, key.c_str());
            return false;
        }
    }
    for (const auto &[key, target] : keys) {
        // v starts at the target's current value and is written back only after model_param
        // succeeds and the value fits, so 4294967295 passes and 4294967296 fails.
        uint64_t v = *target;
        if (!model_param(params, key, v))
            return false;
        if (v > UINT32_MAX) {
            std::fprintf(stderr, "varda-sim: %s: %s is above 32 bits\n", type, key);
            return false;
        }
        *target = static_cast<uint32_t>(v);
    }
    return true;
}

// Fills a caller's buffer from `data`, up to `len` bytes.
int fill_buffer(uint64_t slot, uint32_t len, const std::vector<uint8_t> &data)
{
    // Copies the smaller of len and data.size(), so with len 64 and 10 bytes of data only 10 bytes
    // change; a slot that is zero or cannot be mapped gives -EFAULT and copies nothing.
    void *buf = slot_pointer(slot);
    if (buf == nullptr)
        return -EFAULT;
    std::memcpy(buf, data.data(), std::min<std::size_t>(len, data.size()));
    return 0;
}

}  // namespace

void *slot_pointer(uint64_t slot)
{
    // Slot 0 means no buffer; a slot wider than a pointer, which can happen on 32-bit hosts, also
    // gives nullptr instead of a truncated address.
    if (slot == 0 || slot > UINTPTR_MAX)
        return nullptr;
    return reinterpret_cast<void *>(static_cast<uintptr_t>(slot));
}

// ---- SocDevice ----

int SocDevice::open(int flags)
{
    std::lock_guard lock(mu_);
    // Each open's flags are kept in order for tests, and open never fails.
    open_flags.push_back(flags);
    return 0;
}

void SocDevice::close()
{
    std::lock_guard lock(mu_);
    ++close_count;
}

int SocDevice::ioctl(unsigned long request, void *arg)
{
    // The numbers are u32; a caller may have sign-extended them.
    const auto cmd = static_cast<uint32_t>(request);
    // mu_ is held through serve, so each serve runs under the device lock and requests stays in
    // step with the calls.
    std::lock_guard lock(mu_);
    const int size = record_size(cmd);
    if (size < 0)
        return -ENOTTY;
    // A no-argument command hands arg straight to serve, where it may be an integer rather than a
    // pointer; its request is logged with no input bytes.
    if (takes_no_argument(cmd)) {
        requests.push_back({cmd, {}});
        return serve(cmd, arg);
    }
    if (arg == nullptr)
        return -EFAULT;
    const auto *bytes = static_cast<const uint8_t *>(arg);
    // The input is copied before serve runs, so requests shows what the caller sent, not what
    // serve wrote back.
    requests.push_back({cmd, std::vector<uint8_t>(bytes, bytes + size)});
    return serve(cmd, arg);
}

// Returns copies of the requests for one command, in arrival order.
std::vector<SocRequest> SocDevice::requests_of(uint32_t cmd) const
{
    std::vector<SocRequest> out;
    std::copy_if(requests.begin(), requests.end(), std::back_inserter(out),
                 [cmd](const SocRequest &r) { return r.cmd == cmd; });
    return out;
}

// ---- SysctlDevice ----

int SysctlDevice::record_size(uint32_t cmd) const
{
    // These sizes are what ioctl copies into requests. Size-0 commands are logged with no input
    // bytes even though serve still writes to arg, and -1 makes ioctl answer -ENOTTY.
    switch (cmd) {
    case kSdsSet:
    case kSdsGet:
        return 12;
    case kDieId:
        return 136;
    case kSramOffset:
    case kSecBoot:
    case kRealSecBoot:
    case kBootFlag:
    case kCertLen:
    case kVersion:
        return 4;
    case kVersionExt:
        return 8;
    case kJunctionTemp:
    case kCert:
        return 0;
    default:
        return -1;
    }
}

int SysctlDevice::serve(uint32_t cmd, void *arg)
{
    switch (cmd) {
    case kSecBoot:
        put(arg, 0, sec_boot);
        return 0;
    case kRealSecBoot:
        put(arg, 0, real_sec_boot);
        return 0;
    case kBootFlag:
        put(arg, 0, boot_flag);
        return 0;
    case kSramOffset:
        put(arg, 0, sram_offset);
        return 0;
    case kVersion:
        put(arg, 0, version);
        return 0;
    case kVersionExt:
        put(arg, 0, version_ext[0]);
        put(arg, 4, version_ext[1]);
        return 0;
    case kJunctionTemp:
        // junction_temp and cert are written in full, with no record size to bound them, so the
        // caller's buffer must be large enough; kCertLen reports the byte count that kCert writes.
        std::memcpy(arg, junction_temp.data(), junction_temp.size());
        return 0;
    case kDieId:
        // The first 4 bytes of the die-id record keep what the caller sent; the count goes at
        // offset 4 and the words start at offset 8.
        put(arg, 4, die_id_count);
        std::memcpy(static_cast<uint8_t *>(arg) + 8, die_id_words.data(), sizeof die_id_words);
        return 0;
    case kSdsSet:
    case kSdsGet: {
        const auto macro = take<uint32_t>(arg, 0);
        const auto lane = take<uint32_t>(arg, 4);
        // Only macros 0 to 1 and lanes 0 to 3 are modeled; macro 2 or lane 4 gives -EINVAL and
        // nothing is stored.
        if (macro > 1 || lane > 3)
            return -EINVAL;
        // Values are kept per (macro, lane) pair; a get for a pair that was never set writes the
        // value that low_power[] creates for it.
        if (cmd == kSdsSet)
            low_power[{macro, lane}] = take<uint32_t>(arg, 8);
        else
            put(arg, 8, low_power[{macro, lane}]);
        return 0;
    }
    case kCertLen:
        put(arg, 0, static_cast<uint32_t>(cert.size()));
        return 0;
    case kCert:
        std::memcpy(arg, cert.data(), cert.size());
        return 0;
    default:
        return -ENOTTY;
    }
}

std::unique_ptr<Device> SysctlDevice::from_params(const ModelParams &params)
{
    auto dev = std::make_unique<SysctlDevice>();
    if (!u32_params("vexo-sysctl", params,
                    {{"sec_boot", &dev->sec_boot},
                     {"real_sec_boot", &dev->real_sec_boot},
                     {"boot_flag", &dev->boot_flag},
                     {"sram_offset", &dev->sram_offset},
                     {"version", &dev->version},
                     {"version_ext0", &dev->version_ext[0]},
                     {"version_ext1", &dev->version_ext[1]}}))
        return nullptr;
    return dev;
}

// ---- CpuDfxDevice ----

int CpuDfxDevice::record_size(uint32_t cmd) const
{
    switch (cmd) {
    case kDfxRead:
    case kDfxCmdRead:
    case kFmeaParam:
    case kFmeaRead:
    case kFmeaExtRead:
        // The request number carries its argument size in bits 16 to 29, as in the Linux _IOC
        // layout, so these commands need no size table.
        return static_cast<int>((cmd >> 16) & 0x3FFF);  // the size is in the number
    default:
        return -1;
    }
}

int CpuDfxDevice::serve(uint32_t cmd, void *arg)
{
    switch (cmd) {
    case kDfxRead:
        return fill_buffer(take<uint64_t>(arg, 8), take<uint32_t>(arg, 16), data);
    case kDfxCmdRead:
        // kDfxCmdRead only requires its first pointer word to be nonzero and mappable and reads
        // nothing through it; its output slot sits at 16 and its length at 24.
        if (slot_pointer(take<uint64_t>(arg, 0)) == nullptr)
            return -EFAULT;
        return fill_buffer(take<uint64_t>(arg, 16), take<uint32_t>(arg, 24), data);
    case kFmeaRead:
    case kFmeaExtRead:
        // Both FMEA reads put fmea_value at offset 8 and fmea_value2 at offset 16; kFmeaParam is
        // accepted and has no effect.
        put(arg, 8, fmea_value);
        put(arg, 16, fmea_value2);
        return 0;
    case kFmeaParam:
        return 0;
    default:
        return -ENOTTY;
    }
}

std::unique_ptr<Device> CpuDfxDevice::from_params(const ModelParams &params)
{
    auto dev = std::make_unique<CpuDfxDevice>();
    uint32_t low = 0;
    uint32_t high = 0;
    if (!u32_params("cpu-dfx", params, {{"value", &low}, {"value_hi", &high}, {"value2", &dev->fmea_value2}}))
        return nullptr;
    // The two u32 keys form one 64-bit value: value_hi 1 and value 2 give 0x100000002.
    dev->fmea_value = (uint64_t{high} << 32) | low;
    return dev;
}

// ---- NetRtcDevice ----

int NetRtcDevice::record_size(uint32_t cmd) const
{
    return cmd == kInit ? 12 : cmd == kClock ? 4 : -1;
}

// Both commands succeed with no effect; ioctl has already logged them.
int NetRtcDevice::serve(uint32_t, void *) { return 0; }

std::unique_ptr<Device> NetRtcDevice::from_params(const ModelParams &params)
{
    if (!u32_params("net-rtc", params, {}))
        return nullptr;
    return std::make_unique<NetRtcDevice>();
}

// ---- CpuMiscDevice ----

int CpuMiscDevice::record_size(uint32_t cmd) const { return cmd == kGeLink ? 8 : -1; }

int CpuMiscDevice::serve(uint32_t, void *arg)
{
    // The port number is read at offset 0 and its status written at offset 4; a port with no entry
    // reads 0.
    const auto it = link_status.find(take<uint32_t>(arg, 0));
    put(arg, 4, it != link_status.end() ? it->second : 0u);
    return 0;
}

std::unique_ptr<Device> CpuMiscDevice::from_params(const ModelParams &params)
{
    uint32_t status = 0;
    if (!u32_params("cpu-misc", params, {{"status", &status}}))
        return nullptr;
    auto dev = std::make_unique<CpuMiscDevice>();
    // All 21 ports, 0 to 20, get the same status.
    for (uint32_t port = 0; port <= 20; ++port)
        dev->link_status[port] = status;
    return dev;
}

// ---- EfuseDevice ----

int EfuseDevice::record_size(uint32_t cmd) const
{
    return cmd == kWrite ? int(kImage) : cmd == kRead ? int(kReadBack) : -1;
}

int EfuseDevice::serve(uint32_t cmd, void *arg)
{
    auto *bytes = static_cast<uint8_t *>(arg);
    if (cmd == kWrite) {
        // A write ORs each image byte into the fuses, so a bit once set stays set: a fuse byte
        // 0x01 written with 0x10 becomes 0x11, and writing 0x00 clears nothing.
        for (std::size_t i = 0; i < kImage; ++i)
            fuses[i] |= bytes[i];
    } else {
        std::memcpy(bytes, fuses.data(), kImage);
        // A read returns kImage bytes of fuses, followed by zeros up to kReadBack.
        std::memset(bytes + kImage, 0, kReadBack - kImage);
    }
    return 0;
}

std::unique_ptr<Device> EfuseDevice::from_params(const ModelParams &params)
{
    if (!u32_params("efuse", params, {}))
        return nullptr;
    return std::make_unique<EfuseDevice>();
}

// ---- ResetCauseDevice ----

int ResetCauseDevice::record_size(uint32_t cmd) const
{
    return cmd == kGet ? 4 : cmd == kSet ? 0 : -1;
}

int ResetCauseDevice::serve(uint32_t cmd, void *arg)
{
    if (cmd == kSet) {
        // kSet carries the cause in the argument value itself, not behind a pointer.
        cause = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
        // ioctl has just pushed this call with no input bytes, so the cause is stored there as 4
        // bytes, and requests_of(kSet) then shows the value that was set.
        requests.back().in.resize(4);
        std::memcpy(requests.back().in.data(), &cause, 4);
        return 0;
    }
    put(arg, 0, cause);
    return 0;
}

std::unique_ptr<Device> ResetCauseDevice::from_params(const ModelParams &params)
{
    auto dev = std::make_unique<ResetCauseDevice>();
    if (!u32_params("vexo-rc", params, {{"cause", &dev->cause}}))
        return nullptr;
    return dev;
}

// Each name here matches the type string that its from_params passes to u32_params for error
// messages.
VARDA_SIM_MODEL("vexo-sysctl", SysctlDevice);
VARDA_SIM_MODEL("efuse", EfuseDevice);
VARDA_SIM_MODEL("vexo-rc", ResetCauseDevice);
VARDA_SIM_MODEL("cpu-dfx", CpuDfxDevice);
VARDA_SIM_MODEL("net-rtc", NetRtcDevice);
VARDA_SIM_MODEL("cpu-misc", CpuMiscDevice);

// ---- /sys/module ----

bool write_module_version(const std::string &module, const std::string &text)
{
    // When the sandbox refuses, this returns false without touching /sys/module.
    if (!detail::sandbox_allows("writing /sys/module"))
        return false;
    return detail::write_text("/sys/module/" + module + "/version", text);
}

bool write_module_without_version(const std::string &module)
{
    if (!detail::sandbox_allows("writing /sys/module"))
        return false;
    // Only the module directory is made, so the module shows up with no version file.
    return detail::make_dirs("/sys/module/" + module);
}

}  // namespace varda::sim
