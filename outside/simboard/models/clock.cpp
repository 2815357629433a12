// The board's counters and their frequency nodes.
#include <varda_sim/clock.h>

#include <sys/syscall.h>
#include <unistd.h>
#include <varda_sim/sim_time.h>

#include <climits>
#include <ctime>

namespace varda::sim {

namespace {

constexpr uint64_t kPage = 0x1000;

// A frequency as an ioctl result: results above INT_MAX would read as errors.
int as_result(uint32_t hz) { return hz > INT_MAX ? INT_MAX : static_cast<int>(hz); }

}  // namespace

// The registers sit at phys + reg_offset. A UIO entry, mapping layout.window bytes from phys, is
// added only when phys is page-aligned; otherwise uio_index_ keeps its initial value.
CounterRegs::CounterRegs(const CounterLayout &layout, uint64_t phys, uint32_t reg_offset,
                         const std::string &uio_name, const std::string &map_name)
    : layout_(layout), regs_(phys + reg_offset)
{
    if (phys % kPage == 0)
        uio_index_ = Board::instance().add_uio(uio_name, {{map_name, phys, 0, layout.window}});
}

uint32_t CounterRegs::reg(uint32_t off) const
{
    uint32_t v = 0;
    Board::instance().physmem().read(regs_ + off, &v, sizeof v);
    return v;
}

void CounterRegs::set_reg(uint32_t off, uint32_t value) const
{
    Board::instance().physmem().write(regs_ + off, &value, sizeof value);
}

// A counter that counts down stores the complement, so count() still rises: a stored
// 0xFFFFFFFFFFFFFFFE reads as 1.
uint64_t CounterRegs::count() const
{
    const uint64_t value = (uint64_t{reg(layout_.high)} << 32) | reg(layout_.low);
    return layout_.counts_down ? ~value : value;
}

// The low word is written before the high word.
void CounterRegs::set_count(uint64_t count) const
{
    const uint64_t value = layout_.counts_down ? ~count : count;
    set_reg(layout_.low, static_cast<uint32_t>(value));
    set_reg(layout_.high, static_cast<uint32_t>(value >> 32));
}

// The frequency request takes no record. Every other command gets -1.
int SysclkDevice::record_size(uint32_t cmd) const { return cmd == kGetFreq ? 0 : -1; }

// Returns the frequency as the ioctl result, capped at INT_MAX.
int SysclkDevice::serve(uint32_t, void *) { return as_result(freq); }

// Adds one command to SysctlDevice and passes every other command on to it.
int SysctlTimerDevice::record_size(uint32_t cmd) const
{
    return cmd == kTimerFreq ? 0 : SysctlDevice::record_size(cmd);
}

int SysctlTimerDevice::serve(uint32_t cmd, void *arg)
{
    return cmd == kTimerFreq ? as_result(timer_freq) : SysctlDevice::serve(cmd, arg);
}

// The count starts at 0. Per the threads header, adding the counter to the board threads also
// starts its thread unless the board's threads are stopped.
RunningCounter::RunningCounter(const CounterLayout &layout, uint64_t phys, uint32_t hz,
                               const std::string &uio_name, const std::string &map_name)
    : regs_(layout, phys, 0, uio_name, map_name), hz_(hz), start_ns_(now_ns())
{
    regs_.set_count(0);
    detail::add_board_thread(this);
}

// The counter is taken off the board-thread list before it is stopped, as add_board_thread's
// contract asks of the owner.
RunningCounter::~RunningCounter()
{
    detail::remove_board_thread(this);
    stop_thread();
}

// Does nothing when no thread runs. stop_ is cleared after the join so a later start_thread's loop
// does not end at once.
void RunningCounter::stop_thread()
{
    if (!thread_.joinable())
        return;
    stop_ = true;
    thread_.join();
    stop_ = false;
}

void RunningCounter::start_thread()
{
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
}

// The count is elapsed_ns * hz / 1e9, split into whole seconds and remainder so the product stays
// in 64 bits. For 2.5 s at 100 MHz: 2 * 1e8 + 5e8 * 1e8 / 1e9 = 250000000.
void RunningCounter::run()
{
    constexpr uint64_t kSecond = 1000000000;
    while (!stop_) {
        const uint64_t elapsed = now_ns() - start_ns_;
        regs_.set_count(elapsed / kSecond * hz_ + elapsed % kSecond * hz_ / kSecond);
        // A real pause: the board's sleeps may be skipped, this one may not.
        const timespec pause{0, 20000};
        syscall(SYS_clock_nanosleep, CLOCK_MONOTONIC, 0, &pause, nullptr);
    }
}

}  // namespace varda::sim
