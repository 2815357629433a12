// The clock class: its drivers reading counters on the simulated board, the
// class's own checks, time conversion, the busy wait, and the log stamp.
#include <varda/clock.h>
#include <varda/log.h>
#include <varda/os.h>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <varda_sim/board.h>
#include <varda_sim/clock.h>

#include <fstream>
#include <functional>
#include <string>

namespace {

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using namespace varda::sim;

// Codes the clock class itself returns, named as the tests below use them; a driver's own codes
// appear as literals in the cases.
constexpr dc_errcode kBadParam = 0x2100001;
constexpr dc_errcode kClockSlotUsed = 0x2100002;
constexpr dc_errcode kNoClock = 0x2100003;
constexpr dc_errcode kClockNoOp = 0x2100004;
// Used both as the widest counter maximum and, in fake_count, as the marker that the counter wraps
// by plain 64-bit overflow instead of by modulo.
constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint64_t kBase = 0xF0110000;  // pyrmo's timer

// Mappings of simulated physical memory in this process.
int physmem_maps()
{
    // Each line of this process's memory map naming kPhysMemFile counts once, so comparing the
    // count before and after a driver's life shows whether its register window was mapped and
    // later released.
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);)
        n += line.find(kPhysMemFile) != std::string::npos;
    return n;
}

// ---- a host program's own driver: a counter that advances per read ----------

struct FakeCfg {
    uint32_t hz = 200000000;
    uint64_t start = 0;
    // With step 0 the counter stays at start, so every read sees the same value no matter how many
    // reads a call makes.
    uint64_t step = 1;         // added after every read
    // For any other max the next value is (count + step) % (max + 1); e.g. max 0xFFFF, count
    // 0xFFF0 and step 0x100 give 0x100F0 % 0x10000 = 0xF0.
    uint64_t max = kAllOnes;   // the counter wraps from max to 0
    bool max_val = true;       // provides get_max_val
    bool freq = true;          // provides get_freq
    // Reads are numbered from 1 in fake_count, so the default 0 never matches and no read fails;
    // only the numbered read fails, and later reads succeed again.
    unsigned fail_read = 0;    // this read (1 = first) fails
    dc_errcode fail_rc = 0;
};

// ops sits at offset 0 so the dc_clock_interf pointer the class hands back can be cast to the
// whole FakeClock; count is the value the next read returns and reads counts every read, failed
// ones included.
struct FakeClock {
    dc_clock_interf ops;
    FakeCfg cfg;
    uint64_t count;
    unsigned reads;
};
// Set by fake_init and cleared by fake_destroy, so a test reads g_fake->reads only while the clock
// still exists.
FakeClock *g_fake = nullptr;

// param is taken as a FakeCfg and copied, so changing g_next_fake for a later install does not
// alter the live clock.
dc_errcode fake_init(dc_clock_interf *obj, const void *param)
{
    g_fake = reinterpret_cast<FakeClock *>(obj);
    g_fake->cfg = *static_cast<const FakeCfg *>(param);
    g_fake->count = g_fake->cfg.start;
    return 0;
}

// The object came from dc_malloc_zero in fake_install, so it is released here with dc_free.
dc_errcode fake_destroy(dc_clock_interf *obj)
{
    g_fake = nullptr;
    dc_free(obj);
    return 0;
}

dc_errcode fake_freq(dc_clock_interf *obj, uint32_t *hz)
{
    *hz = reinterpret_cast<FakeClock *>(obj)->cfg.hz;
    return 0;
}

// reads is bumped before the failure check, so a failing read still counts; on failure *count is
// left unwritten, which Get32StoresLowWordEvenWhenCountFails relies on.
dc_errcode fake_count(dc_clock_interf *obj, uint64_t *count)
{
    auto &f = *reinterpret_cast<FakeClock *>(obj);
    if (++f.reads == f.cfg.fail_read)
        return f.cfg.fail_rc;
    *count = f.count;
    // The current value is returned and then advanced; e.g. start kAllOnes - 9 with step 1 returns
    // kAllOnes on the tenth read and 0 on the eleventh.
    f.count = f.cfg.max == kAllOnes ? f.count + f.cfg.step : (f.count + f.cfg.step) % (f.cfg.max + 1);
    return 0;
}

dc_errcode fake_max(dc_clock_interf *obj, uint64_t *max)
{
    *max = reinterpret_cast<FakeClock *>(obj)->cfg.max;
    return 0;
}

FakeCfg g_next_fake;          // what the next install builds
FakeClock *g_made = nullptr;  // what the last install built

// The freq and max_val flags of g_next_fake, read at install time, decide whether the get_freq and
// get_max_val slots are filled or null; zeroed memory starts reads at 0, and g_made keeps the
// pointer so a test can free an object the class refused.
dc_errcode fake_install(void **out)
{
    auto *f = static_cast<FakeClock *>(dc_malloc_zero(sizeof(FakeClock), 0));
    f->ops = {fake_init, fake_destroy, nullptr, nullptr, g_next_fake.freq ? fake_freq : nullptr, fake_count,
              g_next_fake.max_val ? fake_max : nullptr};
    *out = g_made = f;
    return 0;
}

// dev is built once and points at g_next_fake, which is overwritten in place, so each call
// installs the new settings; ASSERT_EQ here only leaves this helper, not the calling test.
void create_fake(const FakeCfg &cfg)
{
    g_next_fake = cfg;
    static dc_dev_cfg dev{fake_install, &g_next_fake};
    ASSERT_EQ(dc_new_clock(0, &dev), 0u);
}

// Deleting slot 0 after every test keeps the next test's dc_new_clock from hitting an occupied
// slot; the result is ignored because many tests leave the slot empty.
class Clock : public testing::Test {
protected:
    void TearDown() override { dc_delete_clock(0); }
};

// ---- the class ---------------------------------------------------------------------

TEST_F(Clock, NoClockYet)
{
    // The 77 sentinels show that kNoClock leaves the output untouched.
    uint64_t c64 = 77;
    uint32_t c32 = 77;
    EXPECT_EQ(dc_clock_get_64(0, &c64), kNoClock);
    EXPECT_EQ(c64, 77u);
    // Index 1 and a null output are refused with kBadParam even while no clock exists.
    EXPECT_EQ(dc_clock_get_64(1, &c64), kBadParam);
    EXPECT_EQ(dc_clock_get_64(0, nullptr), kBadParam);
    EXPECT_EQ(dc_clock_get_32(0, &c32), kNoClock);
    EXPECT_EQ(c32, 77u);
    EXPECT_EQ(dc_clock_get_freq(0, &c32), kNoClock);
    EXPECT_EQ(dc_clock_get_max_val(0, &c64), kNoClock);
    EXPECT_EQ(dc_delete_clock(0), kNoClock);
    EXPECT_EQ(dc_delete_clock(1), kBadParam);
}

TEST_F(Clock, CreationRules)
{
    // fake_install takes the freq and max_val choices from g_next_fake, while fake_init copies
    // plain through param, so the flags below are changed on g_next_fake, not on plain.
    static const FakeCfg plain{};
    const dc_dev_cfg dev{fake_install, &plain};
    g_next_fake = {};
    EXPECT_EQ(dc_new_clock(1, &dev), kBadParam);
    EXPECT_EQ(dc_new_clock(0, nullptr), kBadParam);

    g_next_fake.freq = false;  // get_freq is mandatory for a clock
    EXPECT_EQ(dc_new_clock(0, &dev), kNoClock);
    EXPECT_EQ(g_clock_interf, nullptr);
    dc_free(g_made);  // refused, so still the test's

    g_next_fake = {};
    g_next_fake.max_val = false;
    // Without get_max_val creation still succeeds, and only dc_clock_get_max_val reports
    // kClockNoOp.
    ASSERT_EQ(dc_new_clock(0, &dev), 0u);
    // A second create into the filled slot is refused with kClockSlotUsed.
    EXPECT_EQ(dc_new_clock(0, &dev), kClockSlotUsed);
    uint64_t max = 0;
    EXPECT_EQ(dc_clock_get_max_val(0, &max), kClockNoOp);
    EXPECT_EQ(dc_delete_clock(1), kBadParam);
    EXPECT_EQ(dc_delete_clock(0), 0u);
    EXPECT_EQ(dc_delete_clock(0), kNoClock);
}

TEST_F(Clock, Get32StoresLowWordEvenWhenCountFails)
{
    // The first read succeeds with the start value, whose low word is 0xABCDEF01; the second read
    // fails, and get_32 returns the driver's code unchanged.
    create_fake({.start = 0x12345678ABCDEF01, .fail_read = 2, .fail_rc = 0x2E00009});
    uint32_t c32 = 0;
    EXPECT_EQ(dc_clock_get_32(0, &c32), 0u);
    EXPECT_EQ(c32, 0xABCDEF01u);
    EXPECT_EQ(dc_clock_get_32(0, &c32), 0x2E00009u);
    EXPECT_EQ(c32, 0u);  // the local that get_count did not fill
}

TEST_F(Clock, LogLinesStampedWithCount)
{
    // The stamp shows 0 while no clock exists and the counter value in uppercase hex once one
    // does; step 0 keeps the count at 0xABCDEF for every read.
    CaptureStdout();
    dc_log_msg(3, "before\n");
    create_fake({.start = 0xABCDEF, .step = 0});
    dc_log_msg(3, "after\n");
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr(":0:0:p"));
    EXPECT_THAT(out, HasSubstr(":ABCDEF:0:p"));
}

// ---- time conversion -------------------------------------------------------------------

TEST_F(Clock, GetTime)
{
    // Sentinel that marks outputs the conversion did not write.
    constexpr uint32_t kUntouched = 0xDEAD;
    struct Case {
        uint32_t hz;
        uint64_t count;
        uint64_t seconds;
        uint32_t ns;
    };
    // Seconds are count / hz and ns the remaining ticks scaled; e.g. 200000001 ticks at 200 MHz is
    // 1 s plus 1 tick of 5 ns, and 3 * 4294967295 - 1 ticks gives 2 s plus 4294967294 ticks,
    // rounded down to 999999999 ns.
    const Case cases[] = {
        {200000000, 200000001, 1, 5},
        {200000000, kAllOnes, 92233720368, 547758075},  // no overflow at the top
        {19200000, 2 * 19200000ull - 1, 1, 999999947},  // not 1010526263 (whole MHz)
        {19200000, 3 * 19200000ull + 9600000, 3, 500000000},
        {1000000, 1500000, 1, 500000000},
        {4294967295u, 3 * 4294967295ull - 1, 2, 999999999},
        {32768, 3 * 32768 + 5, 3, kUntouched},           // below 1 MHz: seconds only
        {0, 12345, kUntouched, kUntouched},              // no frequency: nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hz);
        // step 0 makes every read inside dc_clock_get_time see c.count.
        create_fake({.hz = c.hz, .start = c.count, .step = 0});
        uint64_t s = kUntouched;
        uint32_t ns = kUntouched;
        EXPECT_EQ(dc_clock_get_time(0, &s, &ns), 0u);
        EXPECT_EQ(s, c.seconds);
        EXPECT_EQ(ns, c.ns);
        // Deleting in the loop frees slot 0, or the next create_fake would fail with
        // kClockSlotUsed.
        dc_delete_clock(0);
    }
}

TEST_F(Clock, GetTimeFailures)
{
    uint64_t s = 0;
    uint32_t ns = 0;
    EXPECT_EQ(dc_clock_get_time(0, &s, &ns), kNoClock);
    // The very first read fails, so the bad-parameter calls below must be refused without reading
    // the counter, or the failure would not reach the last call.
    create_fake({.fail_read = 1, .fail_rc = 0x2E0000B});
    EXPECT_EQ(dc_clock_get_time(1, &s, &ns), kBadParam);
    EXPECT_EQ(dc_clock_get_time(0, nullptr, &ns), kBadParam);
    EXPECT_EQ(dc_clock_get_time(0, &s, nullptr), kBadParam);
    EXPECT_EQ(dc_clock_get_time(0, &s, &ns), 0x2E0000Bu);
}

// ---- busy wait ------------------------------------------------------------------------------

TEST_F(Clock, DelayWaitsTheTicksOfTheExactFrequency)
{
    // reads is the total counter reads: one starting read, then one per step until the wanted
    // ticks have passed.
    struct Case {
        const char *name;
        uint32_t hz;
        uint32_t us;
        FakeCfg counter;  // hz is taken from the case
        unsigned reads;   // the first read, then one per step
    };
    // Ticks are hz * us / 1e6; e.g. 10 s at 200 MHz is 2e9 ticks, which a step of 1e6 covers in
    // 2000 reads, and 0x30000 us at 1 MHz with step 0x100 takes 0x300 steps, wrapping the 16-bit
    // counter three times.
    const Case cases[] = {
        {"200 MHz, 1 ms: 200000 ticks", 200000000, 1000, {}, 1 + 200000},
        {"19.2 MHz, 1 ms: 19200 ticks", 19200000, 1000, {}, 1 + 19200},
        {"32768 Hz, 1 s", 32768, 1000000, {}, 1 + 32768},
        {"longest wait", 200000000, 10000000, {.step = 1000000}, 1 + 2000},
        {"across the 64-bit wrap", 1000000, 100, {.start = kAllOnes - 9}, 1 + 100},
        {"narrow counter, several wraps", 1000000, 0x30000, {.start = 0xFFF0, .step = 0x100, .max = 0xFFFF},
         1 + 0x300},
        {"no wait", 200000000, 0, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeCfg cfg = c.counter;
        cfg.hz = c.hz;
        create_fake(cfg);
        EXPECT_EQ(dc_clock_delay_us(0, c.us), 0u);
        // Checked before the delete below, since fake_destroy clears g_fake.
        EXPECT_EQ(g_fake->reads, c.reads);
        dc_delete_clock(0);
    }
}

TEST_F(Clock, DelayRefusals)
{
    struct Case {
        const char *name;
        bool clock;
        FakeCfg counter;
        uint32_t index, us;
        dc_errcode want;
        const char *line;
    };
    // 10000001 us is refused while 10000000 us is accepted by the delay test; a clock without
    // get_max_val is created but cannot delay; the third read failing returns its code as is, and
    // the empty line matches any output.
    const Case cases[] = {
        {"index", true, {}, 1, 5, kBadParam, "para(1, 5) error\n"},
        {"above ten seconds", true, {}, 0, 10000001, kBadParam, "para(0, 10000001) error\n"},
        {"no clock", false, {}, 0, 5, kNoClock, "g_clock_interf[0] null\n"},
        {"no get_max_val", true, {.max_val = false}, 0, 5, kNoClock, "g_clock_interf[0] init error\n"},
        {"count fails while waiting", true, {.fail_read = 3, .fail_rc = 0x2E00009}, 0, 5, 0x2E00009, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.clock)
            create_fake(c.counter);
        CaptureStdout();
        EXPECT_EQ(dc_clock_delay_us(c.index, c.us), c.want);
        EXPECT_THAT(GetCapturedStdout(), HasSubstr(c.line));
        // In the no-clock case this delete returns kNoClock, which is ignored.
        dc_delete_clock(0);
    }
}

// ---- drivers on the simulated board -----------------------------------------------------

// The records the drivers are created from.
uint32_t g_base32 = static_cast<uint32_t>(kBase);
// These are globals because DriverCase and InitFailures keep pointers to them for the whole run;
// g_ext's names match the window SetUp builds for the ext driver.
dc_clock_timer64_v2_cfg g_v2{static_cast<uint32_t>(kBase), 200000000};
dc_clock_timer64_v3_cfg g_v3{static_cast<uint32_t>(kBase), 0x100, 25000000};
dc_clock_timer64_cfg g_t64{static_cast<uint32_t>(kBase), 0x40, {7, 8}};
dc_clock_timer64_ext_cfg g_ext{0, 0x80, "timer_ext", "cnt"};

// Where the driver must find its frequency: its config record, a register in the window, or one of
// two device nodes.
enum class FreqFrom { Config, Register, SysclkNode, SysctlNode };

struct DriverCase {
    const char *name;
    dc_dev_install_fn install;
    const void *cfg;
    CounterLayout layout;
    uint32_t reg_offset;
    // The value that makes the simulated counter run; StartsStoppedCounter never sets it.
    uint32_t running;  // control word of a running counter
    FreqFrom from;
    uint32_t hz;
    // Registers (offset, value) after init started a stopped counter.
    std::vector<std::pair<uint32_t, uint32_t>> started;
};

// The case name becomes the test name, and PrintTo puts it in failure messages.
std::string case_name(const testing::TestParamInfo<DriverCase> &info) { return info.param.name; }
void PrintTo(const DriverCase &d, std::ostream *os) { *os << d.name; }

class ClockDriver : public testing::TestWithParam<DriverCase> {
protected:
    void SetUp() override
    {
        const DriverCase &d = GetParam();
        // Only the ext driver looks its window up by the names in g_ext, so its simulated window
        // gets those names.
        const bool ext = d.install == dc_clock_timer64_ext_install;
        regs_ = std::make_unique<CounterRegs>(d.layout, kBase, d.reg_offset, ext ? "timer_ext" : "clock",
                                              ext ? "cnt" : "regs");
        ASSERT_GE(regs_->uio_index(), 0);
        if (d.from == FreqFrom::Register)
            regs_->set_reg(kSysCounterFreq, d.hz);
        if (d.from == FreqFrom::SysclkNode)
            sysclk_ = &Board::instance().emplace<SysclkDevice>("/dev/vexo_sysclk0");
        if (d.from == FreqFrom::SysctlNode)
            sysctl_ = &Board::instance().emplace<SysctlTimerDevice>("/dev/vexo_sysctl0");
        // The node pointers stay null unless the case reads its frequency from that node.
        if (sysclk_)
            sysclk_->freq = d.hz;
        if (sysctl_)
            sysctl_->timer_freq = d.hz;
        // The baseline is taken after the board is set up, so only mappings the driver adds are
        // counted.
        maps_before_ = physmem_maps();
    }
    void TearDown() override { dc_delete_clock(0); }

    dc_errcode create() const
    {
        const dc_dev_cfg dev{GetParam().install, GetParam().cfg};
        return dc_new_clock(0, &dev);
    }

    std::unique_ptr<CounterRegs> regs_;
    SysclkDevice *sysclk_ = nullptr;
    SysctlTimerDevice *sysctl_ = nullptr;
    int maps_before_ = 0;
};

TEST_P(ClockDriver, ReadsRunningCounterAndLeavesItRunning)
{
    const DriverCase &d = GetParam();
    constexpr uint64_t kCount = 0x0123456789ABCDEF;
    regs_->set_control(d.running);
    regs_->set_count(kCount);

    ASSERT_EQ(create(), 0u);
    uint64_t c64 = 0, max = 0, s = 0;
    uint32_t c32 = 0, hz = 0, ns = 0;
    EXPECT_EQ(dc_clock_get_64(0, &c64), 0u);
    EXPECT_EQ(c64, kCount);
    EXPECT_EQ(dc_clock_get_32(0, &c32), 0u);
    EXPECT_EQ(c32, 0x89ABCDEFu);
    EXPECT_EQ(dc_clock_get_freq(0, &hz), 0u);
    EXPECT_EQ(hz, d.hz);
    EXPECT_EQ(dc_clock_get_max_val(0, &max), 0u);
    EXPECT_EQ(max, kAllOnes);
    EXPECT_EQ(dc_clock_get_time(0, &s, &ns), 0u);
    // Whole seconds are the count divided by the frequency, rounded down.
    EXPECT_EQ(s, kCount / d.hz);
    EXPECT_EQ(regs_->control(), d.running);  // a running counter is not restarted

    // Changing the high word after creation shows that each read goes to the registers, not to a
    // value saved at init.
    regs_->set_count(kCount + 0x100000000ull);  // the window is read live
    EXPECT_EQ(dc_clock_get_64(0, &c64), 0u);
    EXPECT_EQ(c64, kCount + 0x100000000ull);

    // After init and the get_freq and get_time calls, exactly one frequency request and one close
    // are recorded, so the node is asked once, opened read-only without following links, and
    // closed.
    if (sysclk_) {
        EXPECT_EQ(sysclk_->requests_of(SysclkDevice::kGetFreq).size(), 1u);
        EXPECT_EQ(sysclk_->open_flags, std::vector<int>{O_RDONLY | O_NOFOLLOW});
        EXPECT_EQ(sysclk_->close_count, 1u);
    }
    if (sysctl_) {
        EXPECT_EQ(sysctl_->requests_of(SysctlTimerDevice::kTimerFreq).size(), 1u);
        EXPECT_EQ(sysctl_->open_flags, std::vector<int>{O_RDONLY | O_NOFOLLOW});
        EXPECT_EQ(sysctl_->close_count, 1u);
    }

    EXPECT_GT(physmem_maps(), maps_before_);
    EXPECT_EQ(dc_delete_clock(0), 0u);
    EXPECT_EQ(physmem_maps(), maps_before_);  // the window went with the object
    EXPECT_EQ(create(), 0u);                  // and the slot is free again
}

// The counter is left at its stopped default; each listed register must hold its value after init.
TEST_P(ClockDriver, StartsStoppedCounter)
{
    const DriverCase &d = GetParam();
    regs_->set_count(0x5555);
    ASSERT_EQ(create(), 0u);
    for (const auto &[off, value] : d.started)
        EXPECT_EQ(regs_->reg(off), value) << "register 0x" << std::hex << off;
    uint64_t c64 = 1;
    // An empty list, as for syscounter, means init leaves the counter stopped, so reading fails
    // with 0x211000F; otherwise the read succeeds and yields 0, not the 0x5555 set before init.
    EXPECT_EQ(dc_clock_get_64(0, &c64), d.started.empty() ? 0x211000Fu : 0u);
    if (!d.started.empty()) {
        EXPECT_EQ(c64, 0u);
    }
}

constexpr uint32_t kOnes = 0xFFFFFFFF;

// Each case pairs an install function and its config record with the register layout, register
// offset, running control word, frequency source and expected frequency; timer64_ext shares
// timer64's layout and start registers.
INSTANTIATE_TEST_SUITE_P(
    Drivers, ClockDriver,
    testing::Values(
        // The system counter is never started by the library.
        DriverCase{"syscounter", dc_syscounter_install, &g_base32, kSysCounter, 0, 1, FreqFrom::Register,
                   24000000, {}},
        DriverCase{"sysclk", dc_clock_vexo_install, &g_base32, kSysClock, 0, 1, FreqFrom::SysclkNode, 100000000,
                   {{0x200, 0}, {0x204, 0}, {0x208, 1}}},
        DriverCase{"timer64_v2", dc_clock_timer64_v2_install, &g_v2, kTimer64V2, 0, 0x80, FreqFrom::Config,
                   200000000,
                   {{0x00, kOnes}, {0x04, kOnes}, {0x08, kOnes}, {0x0C, kOnes}, {0x10, 0xC2}, {0x20, kOnes},
                    {0x24, kOnes}}},
        DriverCase{"timer64_v3", dc_clock_timer64_v3_install, &g_v3, kTimer64V3, 0x100, 1, FreqFrom::Config,
                   25000000, {{0x00, kOnes}, {0x04, kOnes}, {0x08, kOnes}, {0x0C, kOnes}, {0x10, 0x0F}}},
        DriverCase{"timer64", dc_clock_timer64_install, &g_t64, kTimer64, 0x40, 0x80, FreqFrom::SysctlNode,
                   19200000,
                   {{0x00, kOnes}, {0x04, kOnes}, {0x08, kOnes}, {0x0C, kOnes}, {0x10, 0xC2}, {0x20, kOnes},
                    {0x24, kOnes}}},
        DriverCase{"timer64_ext", dc_clock_timer64_ext_install, &g_ext, kTimer64, 0x80, 0x80,
                   FreqFrom::SysctlNode, 50000000,
                   {{0x00, kOnes}, {0x04, kOnes}, {0x08, kOnes}, {0x0C, kOnes}, {0x10, 0xC2}, {0x20, kOnes},
                    {0x24, kOnes}}}),
    case_name);

TEST_F(Clock, SysCounterStoppedOrHalted)
{
    CounterRegs regs(kSysCounter, kBase);
    regs.set_reg(kSysCounterFreq, 24000000);
    regs.set_count(0x1234);
    const dc_dev_cfg dev{dc_syscounter_install, &g_base32};
    ASSERT_EQ(dc_new_clock(0, &dev), 0u);

    struct Case {
        uint32_t control, status;
        dc_errcode want;
    };
    // A control of 0, or control 1 with status 2, makes both reads fail with 0x211000F; control 1
    // with status 0 reads 0x1234.
    for (const Case &c : {Case{0, 0, 0x211000F}, Case{1, 2, 0x211000F}, Case{1, 0, 0}}) {
        regs.set_control(c.control);
        regs.set_reg(kSysCounterStatus, c.status);
        uint64_t c64 = 99;
        uint32_t c32 = 99;
        EXPECT_EQ(dc_clock_get_64(0, &c64), c.want);
        EXPECT_EQ(dc_clock_get_32(0, &c32), c.want);
        // A failed read writes 0 over the 99 sentinel rather than leaving it.
        EXPECT_EQ(c64, c.want ? 0u : 0x1234u);
        EXPECT_EQ(c32, c.want ? 0u : 0x1234u);
    }
    regs.set_reg(kSysCounterFreq, 25000000);  // read at every call
    uint32_t hz = 0;
    EXPECT_EQ(dc_clock_get_freq(0, &hz), 0u);
    EXPECT_EQ(hz, 25000000u);
}

// Init failures leave no object and no mapping behind.
TEST_F(Clock, InitFailures)
{
    // Offset 0xFF0 puts the registers past the window, and 0x42 is not a multiple of 4.
    static const dc_clock_timer64_v3_cfg v3_far{static_cast<uint32_t>(kBase), 0xFF0, 1000000};
    static const dc_clock_timer64_cfg t64_odd{static_cast<uint32_t>(kBase), 0x42, {}};
    static const dc_clock_timer64_ext_cfg ext_no_names{0, 0, nullptr, "cnt"};
    static const dc_clock_timer64_ext_cfg ext_no_map{0, 0, "timer_ext", "nothing"};
    const auto uio = [] { CounterRegs(kTimer64, kBase, 0, "timer_ext", "cnt"); };
    const auto sysclk = [] { Board::instance().emplace<SysclkDevice>("/dev/vexo_sysclk0").freq = 100; };
    const auto sysctl = [] { Board::instance().emplace<SysctlTimerDevice>("/dev/vexo_sysctl0").timer_freq = 100; };
    const auto sysclk_fails = [] {
        Board::instance().emplace<SysclkDevice>("/dev/vexo_sysclk0").faults.ioctl_errno = EIO;
    };
    const auto none = [] {};
    struct Case {
        const char *name;
        std::function<void()> board;
        dc_dev_install_fn install;
        const void *cfg;
        dc_errcode want;
    };
    // Each case's board function builds only the devices that case needs, so the driver fails at
    // the step where its node, window, record or request is missing.
    const Case cases[] = {
        {"syscounter, no map", none, dc_syscounter_install, &g_base32, 0xFFFFFFFF},
        {"syscounter, no record", uio, dc_syscounter_install, nullptr, 0x2110001},
        {"sysclk, no node", uio, dc_clock_vexo_install, &g_base32, 0x2110007},
        {"sysclk, request fails", [&] { uio(); sysclk_fails(); }, dc_clock_vexo_install, &g_base32, 0x211000B},
        {"sysclk, no map", sysclk, dc_clock_vexo_install, &g_base32, 0x2110007},
        {"timer64_v2, no map", none, dc_clock_timer64_v2_install, &g_v2, 0x2E00007},
        {"timer64_v2, no record", uio, dc_clock_timer64_v2_install, nullptr, 0x2E00001},
        {"timer64_v3, no map", none, dc_clock_timer64_v3_install, &g_v3, 0x2E00007},
        {"timer64_v3, registers past the window", uio, dc_clock_timer64_v3_install, &v3_far, 0x2E00001},
        {"timer64, no node", uio, dc_clock_timer64_install, &g_t64, 0x2E00007},
        {"timer64, no map", sysctl, dc_clock_timer64_install, &g_t64, 0x2E00066},
        {"timer64, unaligned registers", [&] { uio(); sysctl(); }, dc_clock_timer64_install, &t64_odd, 0x2E00001},
        {"timer64_ext, no record", uio, dc_clock_timer64_ext_install, nullptr, 0x2E00001},
        {"timer64_ext, no names", [&] { uio(); sysctl(); }, dc_clock_timer64_ext_install, &ext_no_names,
         0x2E00001},
        {"timer64_ext, unknown map", [&] { uio(); sysctl(); }, dc_clock_timer64_ext_install, &ext_no_map,
         0x2E00066},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the board first keeps devices from an earlier case out of this one.
        Board::instance().clear();
        c.board();
        const int maps = physmem_maps();
        const dc_dev_cfg dev{c.install, c.cfg};
        CaptureStdout();
        EXPECT_EQ(dc_new_clock(0, &dev), c.want);
        // The fixed text, 8 hex digits, newline and terminator take 28 bytes, well within 40.
        char line[40];
        std::snprintf(line, sizeof line, "clock init fail 0x%x\n", c.want);
        EXPECT_THAT(GetCapturedStdout(), HasSubstr(line));
        // A failed init leaves nothing in the slot and no extra mapping.
        EXPECT_EQ(g_clock_interf, nullptr);
        EXPECT_EQ(physmem_maps(), maps);
    }
}

}  // namespace
