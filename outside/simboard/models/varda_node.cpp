// The /dev/varda node and its lock.
#include <varda_sim/varda_node.h>

#include <cerrno>

namespace varda::sim {

int VardaNode::open(int flags)
{
    std::lock_guard lock(mu_);
    open_flags.push_back(flags);
    return 0;
}

void VardaNode::close()
{
    std::lock_guard lock(mu_);
    ++close_count;
}

bool VardaNode::held() const
{
    std::lock_guard lock(mu_);
    return held_;
}

int VardaNode::ioctl(unsigned long request, void *arg)
{
    const auto cmd = static_cast<uint32_t>(request);
    if (cmd != kLock && cmd != kUnlock)
        return -ENOTTY;
    // The hook is copied under the lock and called only after the lock is released. A hook may
    // therefore call back into the node, for example held(), without deadlocking.
    std::function<void(uint32_t, bool)> hook;
    bool now_held = false;
    {
        std::unique_lock lock(mu_);
        if (cmd == kLock) {
            // Blocks until the node is free. The unlock branch's notify_one wakes exactly one
            // waiter.
            released_.wait(lock, [this] { return !held_; });
            held_ = true;
        } else {
            // Unlocking a node that is not held fails with -EPERM and is not recorded.
            if (!held_)
                return -EPERM;
            held_ = false;
            released_.notify_one();
        }
        requests.push_back({cmd, reinterpret_cast<uintptr_t>(arg)});
        hook = on_request;
        now_held = held_;
    }
    if (hook)
        hook(cmd, now_held);
    return 0;
}

}  // namespace varda::sim
