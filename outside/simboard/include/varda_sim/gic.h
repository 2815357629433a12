// /dev/vexo_gic0: the interrupt controller's user-space node.
//
// Tests raise interrupts (class, number, time stamp); the wait request of
// that class returns them in order.  A delivered interrupt is masked until
// the library enables it again, as the kernel driver leaves it.  Waits block
// outside the node's lock, so the other requests go on meanwhile.
#pragma once

#include <varda_sim/board.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace varda::sim {

class GicDevice : public Device {
public:
    static constexpr uint32_t kConnect = 0xFF010000;
    static constexpr uint32_t kEnable = 0xFF010001;
    static constexpr uint32_t kDisable = 0xFF010002;
    static constexpr uint32_t kWaitLow = 0xFF010003;
    static constexpr uint32_t kWaitHigh = 0xFF010005;
    static constexpr uint32_t kPriority = 0xFF010006;
    static constexpr uint32_t kConfig = 0xFF010007;
    static constexpr uint32_t kMaxIrq = 0xFF010009;
    static constexpr uint32_t kCount = 0xFF01000B;
    static constexpr uint32_t kTranslate = 0xFF01000C;

    struct Irq {
        bool connected = false;
        bool enabled = false;
        uint32_t priority = 0;
        uint32_t config = 0;
        uint32_t kernel_count = 0;  // interrupts delivered
        uint32_t enables = 0;       // enable requests served
        uint32_t disables = 0;
    };

    // Test side.
    void set_max_irq(int max);                      // the answer of kMaxIrq (159 at start)
    void set_translation(uint32_t in, uint32_t out);  // kTranslate; absent: in + 100
    void fail_translation(uint32_t in);
    // Queues an interrupt for the wait of `cls` (0-2); the number may be any
    // word, out-of-range ones included.
    void raise(uint32_t cls, uint32_t irq, uint64_t stamp = 0);
    // The next `n` waits of every class fail with -EINTR before blocking.
    void fail_waits(unsigned n);
    Irq irq(uint32_t number) const;
    // Waits until `done` holds on the node's state; false after 10 s.
    bool wait_until(const std::function<bool(const GicDevice &)> &done) const;
    // Number of tasks blocked in a wait, by class.
    unsigned waiters(uint32_t cls) const;

    unsigned close_count = 0;

    int ioctl(unsigned long request, void *arg) override;
    void close() override;

    static std::unique_ptr<Device> from_params(const ModelParams &params);

private:
    struct Event {
        uint32_t irq;
        uint64_t stamp;
    };
    int wait(uint32_t cls, void *arg);
    Irq &at(uint32_t number) { return irqs_[number]; }

    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    int max_irq_ = 159;
    std::map<uint32_t, Irq> irqs_;
    std::map<uint32_t, uint32_t> translation_;
    std::map<uint32_t, bool> translation_fails_;
    std::deque<Event> pending_[3];
    unsigned failing_waits_ = 0;
    unsigned waiters_[3] = {};
};

}  // namespace varda::sim
