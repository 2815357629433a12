// The board's counters: their register windows on simulated physical memory,
// served as UIO maps, and the nodes that tell their frequencies
// (/dev/vexo_sysclk0, and request 0xFF010004 of /dev/vexo_sysctl0).
//
// The library reads the registers with plain loads from its mapping, so a
// count changes only when the test sets it.
#pragma once

#include <varda_sim/soc.h>
#include <varda_sim/threads.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace varda::sim {

// Where a counter keeps its count and its control word.
struct CounterLayout {
    uint32_t window;      // bytes of the register window
    uint32_t low, high;   // the count's words, from the registers' start
    bool counts_down;     // the registers hold the complement of the count
    uint32_t control;
};

inline constexpr CounterLayout kSysCounter{0x2000, 0x1008, 0x100C, false, 0x000};
inline constexpr CounterLayout kSysClock{0x1000, 0x200, 0x204, false, 0x208};
inline constexpr CounterLayout kTimer64V2{0x1000, 0x20, 0x24, true, 0x10};
inline constexpr CounterLayout kTimer64V3{0x1000, 0x08, 0x0C, true, 0x10};
inline constexpr CounterLayout kTimer64{0x1000, 0x08, 0x0C, true, 0x10};

// System counter registers besides the count.
inline constexpr uint32_t kSysCounterStatus = 0x004;  // bit 1: halted
inline constexpr uint32_t kSysCounterFreq = 0x020;

// One counter's register window at a page-aligned physical address, with
// the registers `reg_offset` bytes in.  The constructor adds a UIO device
// `uio_name` whose map `map_name` covers the window (see uio_index()).
class CounterRegs {
public:
    CounterRegs(const CounterLayout &layout, uint64_t phys, uint32_t reg_offset = 0,
                const std::string &uio_name = "clock", const std::string &map_name = "regs");

    int uio_index() const { return uio_index_; }

    // Registers by offset from the registers' start.
    uint32_t reg(uint32_t off) const;
    void set_reg(uint32_t off, uint32_t value) const;

    // The count as the library should read it (complemented in the
    // registers of a down-counter).
    uint64_t count() const;
    void set_count(uint64_t count) const;
    uint32_t control() const { return reg(layout_.control); }
    void set_control(uint32_t value) const { set_reg(layout_.control, value); }

private:
    CounterLayout layout_;
    uint64_t regs_;  // physical address of the registers
    int uio_index_ = -1;
};

// /dev/vexo_sysclk0: request 0xFF010000 (no argument) answers the system
// clock's frequency.
class SysclkDevice : public SocDevice {
public:
    static constexpr uint32_t kGetFreq = 0xFF010000;
    uint32_t freq = 0;  // test side

protected:
    int record_size(uint32_t cmd) const override;
    int serve(uint32_t cmd, void *arg) override;
    bool takes_no_argument(uint32_t cmd) const override { return cmd == kGetFreq; }
};

// /dev/vexo_sysctl0 with the timers' frequency request 0xFF010004 (no
// argument); every other request as SysctlDevice serves it.
class SysctlTimerDevice : public SysctlDevice {
public:
    static constexpr uint32_t kTimerFreq = 0xFF010004;
    uint32_t timer_freq = 0;  // test side

protected:
    int record_size(uint32_t cmd) const override;
    int serve(uint32_t cmd, void *arg) override;
    bool takes_no_argument(uint32_t cmd) const override { return cmd == kTimerFreq; }
};

// A counter that runs by itself at `hz`, on the board's time (sim_time.h):
// a thread of its own rewrites the count every few tens of microseconds, so
// that a program's busy waits on the counter end.  Counting starts at 0.
class RunningCounter : private BoardThread {
public:
    RunningCounter(const CounterLayout &layout, uint64_t phys, uint32_t hz,
                   const std::string &uio_name = "timer", const std::string &map_name = "regs");
    ~RunningCounter();
    RunningCounter(const RunningCounter &) = delete;
    RunningCounter &operator=(const RunningCounter &) = delete;

    const CounterRegs &regs() const { return regs_; }

private:
    void run();
    void stop_thread() override;
    void start_thread() override;

    CounterRegs regs_;
    uint32_t hz_;
    uint64_t start_ns_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace varda::sim
