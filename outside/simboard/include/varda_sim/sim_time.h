// The simulated board's time: the monotonic clock plus the sleeps that fast
// sleep skipped.  With fast sleep on, relative sleeps (nanosleep, usleep,
// sleep, clock_nanosleep without TIMER_ABSTIME) return at once and move this
// time forward instead; counters that run by themselves (RunningCounter,
// clock.h) count on it.  Whole programs turn it on with the environment
// variable VARDA_SIM_FAST_SLEEP=1.
#pragma once

#include <cstdint>

extern "C" {
uint64_t vsim_now_ns(void);
// The board time that the calling thread's own sleeps took so far (fast
// sleep on): a task's period, whatever other threads sleep meanwhile.
uint64_t vsim_thread_slept_ns(void);
void vsim_set_fast_sleep(int on);
int vsim_fast_sleep(void);
}

namespace varda::sim {

inline uint64_t now_ns() { return vsim_now_ns(); }
inline uint64_t thread_slept_ns() { return vsim_thread_slept_ns(); }
inline void set_fast_sleep(bool on) { vsim_set_fast_sleep(on ? 1 : 0); }

}  // namespace varda::sim
