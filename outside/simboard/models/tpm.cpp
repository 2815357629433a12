// The TPM byte node.
#include <varda_sim/tpm.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace varda::sim {

VARDA_SIM_MODEL("tpm-char", TpmNode);

std::unique_ptr<Device> TpmNode::from_params(const ModelParams &params)
{
    // Every key is refused; only the first one in map order is named in the message.
    if (!params.empty()) {
        std::fprintf(stderr, "tpm-char: takes no keys (got %s)\n", params.begin()->first.c_str());
        return nullptr;
    }
    return std::make_unique<TpmNode>();
}

int TpmNode::open(int flags)
{
    std::lock_guard lock(mu_);
    open_flags.push_back(flags);
    return 0;
}

void TpmNode::close()
{
    std::lock_guard lock(mu_);
    ++close_count;
}

int TpmNode::ioctl(unsigned long request, void *arg)
{
    const auto cmd = static_cast<uint32_t>(request);
    if (cmd != kRead && cmd != kWrite)
        return -ENOTTY;
    if (arg == nullptr)
        return -EFAULT;
    // The argument is an 8-byte record: byte 0 holds the value and bytes 4 to 7 hold the address,
    // in host byte order.
    std::array<uint8_t, 8> record;
    std::memcpy(record.data(), arg, record.size());
    std::lock_guard lock(mu_);
    requests.push_back({cmd, record});
    // The request is recorded before fail_next is checked, so failed calls still appear in
    // requests. Each injected failure uses up one count.
    if (fail_next > 0) {
        --fail_next;
        return -EIO;
    }
    uint32_t addr = 0;
    std::memcpy(&addr, record.data() + 4, sizeof addr);
    if (cmd == kWrite) {
        bytes[addr] = record[0];
        return 0;
    }
    const auto it = bytes.find(addr);
    // A read answers in byte 0 of the caller's record. An address never written reads as 0.
    static_cast<uint8_t *>(arg)[0] = it != bytes.end() ? it->second : 0;
    return 0;
}

}  // namespace varda::sim
