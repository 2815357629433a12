// /dev/varda: the product-interface driver node.  Of its driver the library
// uses only a lock: ioctl 0x8000 takes it (waiting while it is held) and
// 0x8001 gives it back.  Open failures come from Device::faults, a refused
// lock from faults.ioctl_errno_for[kLock].
#pragma once

#include <varda_sim/board.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace varda::sim {

class VardaNode : public Device {
public:
    static constexpr uint32_t kLock = 0x8000;
    static constexpr uint32_t kUnlock = 0x8001;

    int open(int flags) override;
    void close() override;
    int ioctl(unsigned long request, void *arg) override;

    struct Request {
        uint32_t cmd;
        uintptr_t arg;  // the third argument as an integer
    };

    // Test side.  Read them while no other thread uses the node.
    std::vector<int> open_flags;     // flags of every successful open
    unsigned close_count = 0;
    std::vector<Request> requests;   // lock and unlock requests served, in order
    bool held() const;
    // Called after each served request, with the lock state it left; lets a
    // test look at the board while the lock is held.
    std::function<void(uint32_t cmd, bool held)> on_request;

private:
    mutable std::mutex mu_;
    std::condition_variable released_;
    bool held_ = false;
};

}  // namespace varda::sim
