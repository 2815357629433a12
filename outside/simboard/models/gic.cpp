// The interrupt controller node; see varda_sim/gic.h.
#include <varda_sim/gic.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace varda::sim {

void GicDevice::set_max_irq(int max)
{
    std::lock_guard lock(mu_);
    max_irq_ = max;
}

void GicDevice::set_translation(uint32_t in, uint32_t out)
{
    std::lock_guard lock(mu_);
    translation_[in] = out;
}

void GicDevice::fail_translation(uint32_t in)
{
    std::lock_guard lock(mu_);
    translation_fails_[in] = true;
}

// Queues the event in one of three class queues (cls modulo 3). Waiters are notified after the
// lock is released.
void GicDevice::raise(uint32_t cls, uint32_t irq, uint64_t stamp)
{
    {
        std::lock_guard lock(mu_);
        pending_[cls % 3].push_back({irq, stamp});
    }
    changed_.notify_all();
}

void GicDevice::fail_waits(unsigned n)
{
    std::lock_guard lock(mu_);
    failing_waits_ = n;
}

// Returns a copy. An unknown number gives a default Irq and adds no entry.
GicDevice::Irq GicDevice::irq(uint32_t number) const
{
    std::lock_guard lock(mu_);
    const auto it = irqs_.find(number);
    return it == irqs_.end() ? Irq{} : it->second;
}

// Re-checks done after each notify, for at most ten seconds, and returns whether it held. The lock
// is dropped while done runs, so done can call the locking accessors without deadlocking.
bool GicDevice::wait_until(const std::function<bool(const GicDevice &)> &done) const
{
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
        // `done` reads the state through the public accessors, which lock.
        lock.unlock();
        const bool ok = done(*this);
        lock.lock();
        return ok;
    });
}

unsigned GicDevice::waiters(uint32_t cls) const
{
    std::lock_guard lock(mu_);
    return waiters_[cls % 3];
}

// A pending fail_waits count makes the call return -EINTR without waiting. Otherwise it registers
// as a waiter and notifies so wait_until can observe it. It then blocks until its queue has an
// event, takes the oldest, counts it on that IRQ and disables the IRQ.
int GicDevice::wait(uint32_t cls, void *arg)
{
    std::unique_lock lock(mu_);
    if (failing_waits_ > 0) {
        --failing_waits_;
        return -EINTR;
    }
    ++waiters_[cls];
    changed_.notify_all();
    changed_.wait(lock, [&] { return !pending_[cls].empty(); });
    --waiters_[cls];
    const Event ev = pending_[cls].front();
    pending_[cls].pop_front();
    Irq &i = at(ev.irq);
    ++i.kernel_count;
    i.enabled = false;
    // Record is irq, then the high and low halves of the stamp: stamp 0x0000000100000002 gives
    // words irq, 1, 2.
    const uint32_t rec[3] = {ev.irq, static_cast<uint32_t>(ev.stamp >> 32), static_cast<uint32_t>(ev.stamp)};
    std::memcpy(arg, rec, sizeof rec);
    changed_.notify_all();
    return 0;
}

// Commands from kWaitLow to kWaitHigh are waits, and the offset from kWaitLow is the class.
// Connect, enable and disable carry the IRQ number in the pointer value itself. Priority, config,
// count and translate point to records of two or one 32-bit words. Anything else gives -ENOTTY.
int GicDevice::ioctl(unsigned long request, void *arg)
{
    const auto cmd = static_cast<uint32_t>(request);
    if (cmd >= kWaitLow && cmd <= kWaitHigh) {
        if (arg == nullptr)
            return -EFAULT;
        return wait(cmd - kWaitLow, arg);
    }
    // Pointer value truncated to 32 bits, used as the IRQ number by the by-value commands.
    const auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    int rc = 0;
    {
        std::lock_guard lock(mu_);
        switch (cmd) {
        case kConnect: at(value).connected = true; break;
        case kEnable: at(value).enabled = true; ++at(value).enables; break;
        case kDisable: at(value).enabled = false; ++at(value).disables; break;
        // The configured maximum comes back as the ioctl result itself.
        case kMaxIrq: rc = max_irq_; break;
        case kPriority:
        case kConfig: {
            if (arg == nullptr)
                return -EFAULT;
            uint32_t rec[2];
            std::memcpy(rec, arg, sizeof rec);
            (cmd == kPriority ? at(rec[0]).priority : at(rec[0]).config) = rec[1];
            break;
        }
        case kCount: {
            if (arg == nullptr)
                return -EFAULT;
            uint32_t n = 0;
            std::memcpy(&n, arg, 4);
            const uint32_t count = at(n).kernel_count;
            std::memcpy(arg, &count, 4);
            break;
        }
        case kTranslate: {
            if (arg == nullptr)
                return -EFAULT;
            uint32_t rec[2];
            std::memcpy(rec, arg, sizeof rec);
            if (translation_fails_.count(rec[0]) != 0)
                return -EINVAL;
            const auto it = translation_.find(rec[0]);
            // Without a mapping the translation is the input plus 100, so 5 becomes 105.
            // set_translation overrides this, and fail_translation makes that input give -EINVAL.
            rec[1] = it != translation_.end() ? it->second : rec[0] + 100;
            std::memcpy(arg, rec, sizeof rec);
            break;
        }
        default: return -ENOTTY;
        }
    }
    // Wakes wait_until after a successful state change; the early error returns inside the switch
    // skip this notify.
    changed_.notify_all();
    return rc;
}

void GicDevice::close()
{
    std::lock_guard lock(mu_);
    ++close_count;
}

std::unique_ptr<Device> GicDevice::from_params(const ModelParams &) { return std::make_unique<GicDevice>(); }

VARDA_SIM_MODEL("vexo-gic", GicDevice);

}  // namespace varda::sim
