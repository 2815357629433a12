// The board's time for whole-program runs: sleeps skipped by fast sleep move
// it forward, and a counter described in a board file runs on it, so that
// the clock class's busy waits end.
#include <varda/clock.h>
#include <varda/task.h>

#include <gtest/gtest.h>

#include <varda_sim/board.h>
#include <varda_sim/sim_time.h>

#include <ctime>
#include <fstream>

namespace {

using varda::sim::Board;

// Reads the host's real monotonic time in nanoseconds, apart from the board's time, so the tests
// can tell whether a sleep was really taken and can bound a busy loop.
uint64_t monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Turns fast sleep on for one scope and off again in the destructor, so later tests get real
// sleeps even when an assertion leaves a test early.
struct FastSleep {
    FastSleep() { varda::sim::set_fast_sleep(true); }
    ~FastSleep() { varda::sim::set_fast_sleep(false); }
};

TEST(FastSleep, RelativeSleepsMoveTheBoardsTimeInstead)
{
    FastSleep fast;
    const uint64_t board0 = varda::sim::now_ns();
    const uint64_t real0 = monotonic_ns();
    ASSERT_EQ(dc_task_sleep_second(5), 0u);
    ASSERT_EQ(dc_task_sleep_milisecond(1500), 0u);
    const timespec tenth{0, 100000000};
    ASSERT_EQ(clock_nanosleep(CLOCK_MONOTONIC, 0, &tenth, nullptr), 0);
    // 5 s + 1500 ms + 100 ms add up to 6.6 s, or 6,600,000,000 ns, which the board's time must
    // have moved by at least.
    EXPECT_GE(varda::sim::now_ns() - board0, 6600000000u);
    // Real sleeping would take over 6.6 s, so less than 5 s of real time shows the sleeps were
    // skipped.
    EXPECT_LT(monotonic_ns() - real0, 5000000000u) << "the sleeps were taken for real";
}

TEST(RunningCounter, BoardFileCounterServesTheClockAndItsWaits)
{
    {
        // The inner block closes the stream, so the line is flushed to disk before load_file reads
        // it.
        std::ofstream file("/tmp/board");
        file << "counter timer64-v2 0xF0110000 freq=200000000\n";
    }
    ASSERT_TRUE(Board::instance().load_file("/tmp/board"));

    // Address and frequency match the board file's counter line, so the clock is served by that
    // counter.
    dc_clock_timer64_v2_cfg cfg{0xF0110000, 200000000};
    const dc_dev_cfg dev{dc_clock_timer64_v2_install, &cfg};
    ASSERT_EQ(dc_new_clock(0, &dev), 0u);
    // A 2000 us delay can only return if the counter really advances while the class busy-waits.
    EXPECT_EQ(dc_clock_delay_us(0, 2000), 0u);

    // A skipped second shows on the counter once its thread has run.
    FastSleep fast;
    uint64_t before = 0, after = 0;
    ASSERT_EQ(dc_clock_get_64(0, &before), 0u);
    ASSERT_EQ(dc_task_sleep_second(1), 0u);
    // A real ten-second deadline makes a counter that never moves fail the test instead of hanging
    // it.
    const uint64_t deadline = monotonic_ns() + 10000000000u;
    do {
        ASSERT_EQ(dc_clock_get_64(0, &after), 0u);
    } while (after - before < 200000000u && monotonic_ns() < deadline);
    EXPECT_GE(after - before, 200000000u);
    dc_delete_clock(0);
}

TEST(RunningCounter, MalformedCounterLinesAreRefused)
{
    // The lines in turn lack freq, name an unknown counter type "nosuch", use address 0xF0110004,
    // and give freq=0.
    for (const char *line : {"counter timer64-v2 0xF0110000\n", "counter nosuch 0xF0110000 freq=1\n",
                             "counter timer64 0xF0110004 freq=1\n", "counter timer64 0x1000 freq=0\n"}) {
        SCOPED_TRACE(line);
        {
            std::ofstream file("/tmp/board");
            file << line;
        }
        EXPECT_FALSE(Board::instance().load_file("/tmp/board"));
    }
}

}  // namespace
