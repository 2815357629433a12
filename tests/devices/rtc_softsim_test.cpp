// The software RTC: the calendar over the shared record, setting the time,
// the one-second tick (driven here by raising SIGALRM), and a record shared
// by two processes.
#include <varda/os.h>
#include <varda/rtc.h>

#include <gtest/gtest.h>
#include <varda_sim/sim_time.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

constexpr uint32_t kDay = 86400;
constexpr dc_errcode kSoftsimBad = 0x1520001;

std::string captured_stdout(const std::function<void()> &run)
{
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

class Softsim : public testing::Test {
protected:
    void SetUp() override
    {
        void *mem = mmap(nullptr, sizeof *state, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mem, MAP_FAILED);
        state = static_cast<dc_rtc_softsim_state *>(mem);
        std::memset(state, 0, sizeof *state);
    }
    void TearDown() override
    {
        dc_delete_rtc(0);
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        munmap(state, sizeof *state);
    }
    dc_errcode create(uint32_t tick = 0)
    {
        cfg = {state, tick};
        const dc_dev_cfg dev{dc_rtc_softsim_install, &cfg};
        return dc_new_rtc(0, &dev);
    }
    dc_rtc_time now()
    {
        dc_rtc_time t;
        std::memset(&t, 0xAA, sizeof t);
        EXPECT_EQ(dc_rtc_get_time(0, &t), 0u);
        return t;
    }

    dc_rtc_softsim_state *state = nullptr;
    dc_rtc_softsim_cfg cfg{};
};

// year, month, day, hour, minute, second
struct Ymd {
    uint32_t y, mo, d, h, mi, s;
    bool operator==(const Ymd &) const = default;
};
Ymd ymd(const dc_rtc_time &t) { return {t.year, t.month, t.day, t.hour, t.minute, t.second}; }
void PrintTo(const Ymd &v, std::ostream *os)
{
    *os << v.y << "-" << v.mo << "-" << v.d << " " << v.h << ":" << v.mi << ":" << v.s;
}

TEST_F(Softsim, AFreshRecordStartsAtYearTwo)
{
    state->offset = 5;  // kept: only a wholly fresh date is set
    ASSERT_EQ(create(), 0u);
    EXPECT_EQ(state->ticks, 731 * kDay);
    EXPECT_EQ(state->offset, 5u);
    const dc_rtc_time t = now();
    EXPECT_EQ(ymd(t), (Ymd{2, 1, 1, 0, 0, 5}));
    EXPECT_EQ(t.weekday, 0u);
    EXPECT_EQ(t.reserved[0], 0xAAAAAAAAu);  // not the software RTC's to touch
    EXPECT_EQ(state->weekday, 0);

    // A record already in use is left as it is.
    dc_delete_rtc(0);
    state->ticks = 77;
    ASSERT_EQ(create(), 0u);
    EXPECT_EQ(state->ticks, 77u);
}

TEST_F(Softsim, Calendar)
{
    state->year = 9;  // not fresh
    ASSERT_EQ(create(), 0u);
    struct Case {
        uint32_t ticks, offset;
        Ymd expected;
    };
    const Case cases[] = {
        {0, 0, {0, 1, 1, 0, 0, 0}},
        {366 * kDay, 0, {1, 1, 1, 0, 0, 0}},
        {59 * kDay, 0, {0, 2, 29, 0, 0, 0}},                 // day 60 of year 0 (a leap year)
        {(366 + 59) * kDay, 0, {1, 3, 1, 0, 0, 0}},          // day 60 of year 1
        {366 * kDay - 1, 0, {0, 12, 31, 23, 59, 59}},
        {10, 0xFFFFFFFF - 4, {0, 1, 1, 0, 0, 5}},             // the sum wraps
        {3 * 365 * kDay + 366 * kDay, 3723, {4, 1, 1, 1, 2, 3}},
        {1, (366 + 365 + 365 + 365 + 366 + 31 + 28) * kDay + 45296, {5, 3, 1, 12, 34, 57}},
    };
    for (const Case &c : cases) {
        state->ticks = c.ticks;
        state->offset = c.offset;
        const dc_rtc_time t = now();
        EXPECT_EQ(ymd(t), c.expected) << c.ticks << "+" << c.offset;
        EXPECT_EQ(state->year, c.expected.y);
        EXPECT_EQ(state->day, c.expected.d);
        EXPECT_EQ(state->second, c.expected.s);
    }
}

TEST_F(Softsim, SetTimeMovesTheOffset)
{
    ASSERT_EQ(create(), 0u);
    const dc_rtc_time t{56, 34, 12, 29, 2, 24, 5, {0, 0}};
    ASSERT_EQ(dc_rtc_set_time(0, &t), 0u);
    EXPECT_EQ(state->weekday, 5);
    EXPECT_EQ(ymd(now()), ymd(t));
    EXPECT_EQ(state->ticks + state->offset, 0u + ((24 * 365 + 6 + 31 + 28) * kDay + 45296));

    // Month and day 0 are stored as 1 (through the slot: the class refuses them).
    dc_rtc_interf *obj = g_rtc_interf[0];
    const dc_rtc_time zero{0, 0, 0, 0, 0, 3, 1, {0, 0}};
    ASSERT_EQ(obj->set_time(obj, &zero), 0u);
    EXPECT_EQ(ymd(now()), (Ymd{3, 1, 1, 0, 0, 0}));

    // A masked write keeps the other half of what the record holds.
    ASSERT_EQ(dc_rtc_set_time(0, &t), 0u);
    const dc_rtc_time other{1, 2, 3, 4, 5, 6, 7, {0, 0}};
    ASSERT_EQ(dc_rtc_set_time_with_mask(0, &other, DC_RTC_MASK_TIME), 0u);
    EXPECT_EQ(ymd(now()), (Ymd{24, 2, 29, 3, 2, 1}));
    ASSERT_EQ(dc_rtc_set_time_with_mask(0, &other, DC_RTC_MASK_DATE), 0u);
    EXPECT_EQ(ymd(now()), (Ymd{6, 5, 4, 3, 2, 1}));
    const uint32_t offset = state->offset;
    EXPECT_EQ(dc_rtc_set_time_with_mask(0, &other, 0x10002), kSoftsimBad);
    EXPECT_EQ(state->offset, offset);

    uint32_t low = 0;
    EXPECT_EQ(dc_rtc_get_battery_lowlevel(0, &low), 0x1500004u);
}

TEST_F(Softsim, TheTickingProcessCountsSeconds)
{
    ASSERT_EQ(create(1), 0u);
    itimerval armed{};
    ASSERT_EQ(getitimer(ITIMER_REAL, &armed), 0);
    EXPECT_EQ(armed.it_interval.tv_sec, 1);
    // The test drives the clock itself from here on.
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);

    const Ymd before = ymd(now());
    raise(SIGALRM);
    raise(SIGALRM);
    EXPECT_EQ(ymd(now()), (Ymd{before.y, before.mo, before.d, before.h, before.mi, before.s + 2}));

    // After destroy a late tick has no record to count into.
    ASSERT_EQ(dc_delete_rtc(0), 0u);
    const uint32_t ticks = state->ticks;
    raise(SIGALRM);
    EXPECT_EQ(state->ticks, ticks);
}

TEST_F(Softsim, BadInitData)
{
    const dc_dev_cfg no_param{dc_rtc_softsim_install, nullptr};
    EXPECT_EQ(dc_new_rtc(0, &no_param), 0x1520028u);
    const dc_rtc_softsim_cfg no_state{nullptr, 0};
    const dc_dev_cfg dev{dc_rtc_softsim_install, &no_state};
    EXPECT_EQ(dc_new_rtc(0, &dev), 0x1520028u);
    EXPECT_EQ(g_rtc_interf[0], nullptr);
    EXPECT_EQ(dc_rtc_softsim_install(nullptr), kSoftsimBad);
}

// Two processes on one record: what one sets, the other reads, under one
// cross-process lock.
TEST_F(Softsim, ProcessesShareTheRecord)
{
    ASSERT_EQ(create(), 0u);
    struct stat st{};
    EXPECT_EQ(stat("/tmp/flock/01520001", &st), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dc_delete_rtc(0);
        const dc_dev_cfg dev{dc_rtc_softsim_install, &cfg};
        const dc_rtc_time t{9, 8, 7, 6, 5, 4, 3, {0, 0}};
        _exit(dc_new_rtc(0, &dev) == 0 && dc_rtc_set_time(0, &t) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ymd(now()), (Ymd{4, 5, 6, 7, 8, 9}));
}

TEST_F(Softsim, ShowAndSelfTest)
{
    ASSERT_EQ(create(), 0u);
    const dc_rtc_time t{5, 4, 3, 2, 1, 9, 6, {0, 0}};
    ASSERT_EQ(dc_rtc_set_time(0, &t), 0u);
    dc_errcode rc = 1;
    EXPECT_EQ(captured_stdout([&] { rc = dc_rtc_show(0); }),
              "----------this is softsim----------\ncurrent time is     :09-01-02,03:04:05\nday in week         :0\n");
    EXPECT_EQ(rc, 0u);
    // Nobody ticks: the clock stands still, however long the pause.
    varda::sim::set_fast_sleep(true);
    EXPECT_EQ(captured_stdout([&] { rc = dc_rtc_self_test(0); }), "softsim does not work well!,sec[0]=5,sec[1]=5\n");
    varda::sim::set_fast_sleep(false);
    EXPECT_EQ(rc, 0x1520006u);
}

TEST_F(Softsim, SelfTestWithTheTick)
{
    ASSERT_EQ(create(1), 0u);
    dc_errcode rc = 1;
    EXPECT_EQ(captured_stdout([&] { rc = dc_rtc_self_test(0); }), "rtc softsim work well!\n");
    EXPECT_EQ(rc, 0u);
}

}  // namespace
