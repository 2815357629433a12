// /dev/uio_mmap, the UIO request of /dev/pcie0 and /dev/sec_boot.
#include <varda_sim/uio_support.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace varda::sim {

namespace {

// Board-file lines of these nodes take only the keys in `known`.
bool only_keys(const char *type, const ModelParams &params, std::initializer_list<const char *> known)
{
    // Stops at the first key not in known and names it on stderr. With an empty known list, any
    // key is an error.
    for (const auto &param : params) {
        const std::string &key = param.first;
        if (std::none_of(known.begin(), known.end(), [&](const char *k) { return key == k; })) {
            std::fprintf(stderr, "varda-sim: %s: unknown key %s\n", type, key.c_str());
            return false;
        }
    }
    return true;
}

std::string name_field(const uint8_t *field, std::size_t len)
{
    // The name ends at the first zero byte, or covers all len bytes when none is zero.
    const auto *end = std::find(field, field + len, uint8_t{0});
    return std::string(field, end);
}

}  // namespace

int RecordingDevice::open(int flags)
{
    std::lock_guard lock(mu_);
    open_flags.push_back(flags);
    return 0;
}

// ---- UioMmapDevice ----

int UioMmapDevice::ioctl(unsigned long request, void *arg)
{
    // Only the support-flag request is served; any other request gives -ENOTTY.
    if (static_cast<uint32_t>(request) != kGetSupportFlag)
        return -ENOTTY;
    if (arg == nullptr)
        return -EFAULT;
    std::lock_guard lock(mu_);
    int32_t asked;
    // The caller's int32 is recorded as it was asked. On success it is then overwritten with
    // support_flag.
    std::memcpy(&asked, arg, sizeof asked);
    requests.push_back(asked);
    // A positive result set by a test is returned as it is, leaving the argument untouched.
    if (result > 0)
        return result;
    std::memcpy(arg, &support_flag, sizeof support_flag);
    return 0;
}

std::unique_ptr<Device> UioMmapDevice::from_params(const ModelParams &params)
{
    auto dev = std::make_unique<UioMmapDevice>();
    // Starting from the current flag makes it the default when there is no support= key, because
    // model_param leaves its output unchanged then.
    uint64_t flag = static_cast<uint64_t>(dev->support_flag);
    if (!only_keys("uio-mmap", params, {"support"}) || !model_param(params, "support", flag))
        return nullptr;
    // support_flag is an int32_t, so larger values are refused rather than wrapped.
    if (flag > INT32_MAX) {
        std::fprintf(stderr, "varda-sim: uio-mmap: support is out of range\n");
        return nullptr;
    }
    dev->support_flag = static_cast<int32_t>(flag);
    return dev;
}

// ---- PcieUioDevice ----

std::string PcieUioDevice::Request::uio_name() const { return name_field(raw.data(), kNameField); }

std::string PcieUioDevice::Request::map_name() const
{
    // The record holds two name fields of kNameField bytes each: the UIO name first, then the map
    // name.
    return name_field(raw.data() + kNameField, kNameField);
}

int PcieUioDevice::ioctl(unsigned long request, void *arg)
{
    if (static_cast<uint32_t>(request) != kUioUnregister)
        return -ENOTTY;
    if (arg == nullptr)
        return -EFAULT;
    std::lock_guard lock(mu_);
    Request r;
    // The whole record is kept raw; uio_name and map_name decode it when asked.
    std::memcpy(r.raw.data(), arg, kRecordSize);
    requests.push_back(r);
    // The request is recorded even when a positive result is returned.
    return result > 0 ? result : 0;
}

std::unique_ptr<Device> PcieUioDevice::from_params(const ModelParams &params)
{
    if (!only_keys("pcie-uio", params, {}))
        return nullptr;
    return std::make_unique<PcieUioDevice>();
}

// ---- SecBootDevice ----

int SecBootDevice::ioctl(unsigned long request, void *arg)
{
    if (static_cast<uint32_t>(request) != kReadLog)
        return -ENOTTY;
    if (arg == nullptr)
        return -EFAULT;
    std::lock_guard lock(mu_);
    auto *bytes = static_cast<uint8_t *>(arg);
    Request r;
    // The buffer holds kLogBytes of log space, then the requested size, then the selector four
    // bytes later.
    std::memcpy(&r.size, bytes + kLogBytes, sizeof r.size);
    std::memcpy(&r.selector, bytes + kLogBytes + 4, sizeof r.selector);
    requests.push_back(r);
    if (result > 0)
        return result;
    // The log area is zeroed first, so a shorter log is followed by zeros. A longer log is cut to
    // kLogBytes.
    std::memset(bytes, 0, kLogBytes);
    std::memcpy(bytes, log.data(), std::min(log.size(), kLogBytes));
    return 0;
}

std::unique_ptr<Device> SecBootDevice::from_params(const ModelParams &params)
{
    if (!only_keys("sec-boot", params, {"log"}))
        return nullptr;
    auto dev = std::make_unique<SecBootDevice>();
    // Without log=, the device keeps its default log.
    if (auto it = params.find("log"); it != params.end())
        dev->log = it->second;
    return dev;
}

VARDA_SIM_MODEL("uio-mmap", UioMmapDevice);
VARDA_SIM_MODEL("pcie-uio", PcieUioDevice);
VARDA_SIM_MODEL("sec-boot", SecBootDevice);

}  // namespace varda::sim
