// The interrupt layer against the simulated /dev/vexo_gic0: initialisation,
// number translation, connection and counts, the interrupt tasks with hooks
// and timing on clock 0.  Each test is its own process, so the layer's
// process-wide state starts afresh in each.
#include <varda/clock.h>
#include <varda/gic.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <varda_sim/board.h>
#include <varda_sim/clock.h>
#include <varda_sim/gic.h>

#include <atomic>
#include <regex>
#include <string>

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using namespace varda::sim;

// Expected return codes of the interrupt layer, compared by value; each test pairs a call with the
// code its situation must give, for example kNotInit for any table-dependent call before
// initialisation.
constexpr dc_errcode kGicBad = 0x2300001;
constexpr dc_errcode kInited = 0x2300002;
constexpr dc_errcode kNotInit = 0x2300003;
constexpr dc_errcode kRange = 0x2300004;
constexpr dc_errcode kOpen = 0x230000D;
constexpr dc_errcode kRefused = 0x230005F;
// One base address given both to the simulated counter registers and to the clock driver's
// configuration, so the installed clock reads the registers the test controls.
constexpr uint64_t kClockBase = 0xF0110000;

// Written by the interrupt tasks' threads and read by the test thread, hence atomic; SetUp zeroes
// the call count but leaves g_last_para as it was.
std::atomic<unsigned> g_handler_calls{0};
std::atomic<uint32_t> g_last_para{0};
// Connected as the interrupt function: it records its parameter and counts calls, so a test can
// check both how often it ran and with which parameter.
void handler(uint32_t para)
{
    g_last_para = para;
    ++g_handler_calls;
}

// The search restarts one character after each match, so overlapping matches count: "aaa" with
// "aa" finds 0, then 1, then npos, giving 2.
std::size_t occurrences(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

// Each test registers a fresh simulated node at the path the library opens, before any dc_gic
// call.
class Gic : public testing::Test {
protected:
    void SetUp() override
    {
        g_handler_calls = 0;
        // The node must exist before the first dc_gic call, because initialisation opens this
        // path.
        node_ = &Board::instance().emplace<GicDevice>("/dev/vexo_gic0");
    }
    // Waits until interrupt `dev` was enabled again `n` times by the tasks.
    bool handled(uint32_t dev, uint32_t n)
    {
        // The tasks enable an interrupt again after handling it, so the enable count tells how
        // many events were fully served; the result is whether the predicate came true while
        // waiting.
        return node_->wait_until([&](const GicDevice &g) { return g.irq(dev).enables >= n; });
    }
    GicDevice *node_ = nullptr;
    // One translation pair: key 40 stands for hardware interrupt 72, so tests connect by 40 and
    // look for the effect on node interrupt 72.
    const dc_gic_vector_map map_[1] = {{40, 72}};
};

TEST_F(Gic, BeforeInitialisation)
{
    uint32_t v = 0, w = 0;
    EXPECT_EQ(dc_gic_show(5), kNotInit) << "no table to show yet";
    EXPECT_EQ(dc_gic_connect(5, handler, 0), kNotInit);
    EXPECT_EQ(dc_gic_enable(5), kNotInit);
    EXPECT_EQ(dc_gic_get_count(5, &v, &w), kNotInit);
    // 160 is one past the default maximum of 159, and it gives kGicBad rather than kNotInit: the
    // number is refused before the missing table matters.
    EXPECT_EQ(dc_gic_get_count(160, &v, &w), kGicBad);
    // The interrupt count is available without initialisation: the default maximum 159 plus one
    // gives 160.
    ASSERT_EQ(dc_gic_get_int_num(&v), DC_OK);
    EXPECT_EQ(v, 160u);
    dc_gic_vector_map *map = nullptr;
    EXPECT_EQ(dc_gic_get_init_info(&map, &v), kNotInit);
    // Without a table a reverse lookup has nothing to search and is refused as a bad argument.
    EXPECT_EQ(dc_gic_get_irq_no(72, &v), kGicBad);
}

TEST_F(Gic, InitialisationRefusesABadMaximumAndRunsOnce)
{
    // A null table is refused as a bad argument.
    EXPECT_EQ(dc_gic_init(nullptr, 0), kGicBad);
    // The node now reports a maximum number of -1; initialisation must refuse it and undo its
    // open.
    node_->set_max_irq(-1);
    EXPECT_EQ(dc_gic_init_ext(map_, 1), kOpen) << "a maximum of -1 would give tables of no size";
    // The refusal leaves the descriptor at -1 and the maximum at its default of 159; open_count
    // shows the node had been opened once.
    EXPECT_EQ(g_gic_fd, -1);
    EXPECT_EQ(g_max_irq_no, 159);
    EXPECT_EQ(node_->open_count, 1u);
    EXPECT_EQ(dc_gic_connect(40, handler, 0), kNotInit);
    // An open that fails outright with ENOENT gives the same kOpen as the refused maximum.
    node_->faults.open_errno = ENOENT;
    EXPECT_EQ(dc_gic_init_ext(map_, 1), kOpen);

    node_->faults = {};
    // With a maximum of 99 initialisation succeeds and dc_gic_get_int_num reports 99 + 1 = 100.
    node_->set_max_irq(99);
    ASSERT_EQ(dc_gic_init_ext(map_, 1), DC_OK);
    EXPECT_EQ(g_max_irq_no, 99);
    uint32_t n = 0;
    ASSERT_EQ(dc_gic_get_int_num(&n), DC_OK);
    EXPECT_EQ(n, 100u);
    // A second initialisation in either form is refused once the layer is set up.
    EXPECT_EQ(dc_gic_init(map_, 1), kInited);
    EXPECT_EQ(dc_gic_init_ext(map_, 1), kInited);
    dc_gic_vector_map *copy = nullptr;
    // The table comes back as a copy with the count that was passed in.
    ASSERT_EQ(dc_gic_get_init_info(&copy, &n), DC_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_NE(copy, map_) << "the library's own copy";
    EXPECT_EQ(copy[0].key, 40u);
    EXPECT_EQ(copy[0].irq, 72u);
}

TEST_F(Gic, TranslationConnectionAndRange)
{
    // Key 41 translates to 500, beyond the 160-entry table, so every call by 41 must fail its
    // range check.
    const dc_gic_vector_map map[] = {{40, 72}, {41, 500}};
    ASSERT_EQ(dc_gic_init_ext(map, 2), DC_OK);
    ASSERT_EQ(dc_gic_connect(40, handler, 7), DC_OK);
    // Connecting by key 40 acts on hardware number 72; the node's own interrupt 40 stays
    // untouched.
    EXPECT_TRUE(node_->irq(72).connected);
    EXPECT_FALSE(node_->irq(40).connected);
    uint32_t key = 0;
    // The reverse lookup maps hardware 72 back to key 40; 40 is not a hardware number in the
    // table, and a null output is refused too.
    ASSERT_EQ(dc_gic_get_irq_no(72, &key), DC_OK);
    EXPECT_EQ(key, 40u);
    EXPECT_EQ(dc_gic_get_irq_no(40, &key), kGicBad);
    EXPECT_EQ(dc_gic_get_irq_no(72, nullptr), kGicBad);

    // Each number goes through connect, enable, priority and configuration: 159 is the highest
    // valid number, 160 and 0xFFFFFFFF are past the table, and 41 translates past it.
    const struct {
        uint32_t irq;
        dc_errcode rc;
    } numbers[] = {{159, DC_OK}, {160, kRange}, {0xFFFFFFFF, kRange}, {41, kRange} /* maps past the table */};
    for (const auto &c : numbers) {
        EXPECT_EQ(dc_gic_connect(c.irq, handler, 0), c.rc) << c.irq;
        EXPECT_EQ(dc_gic_enable(c.irq), c.rc) << c.irq;
        EXPECT_EQ(dc_gic_set_priority(c.irq, 3), c.rc) << c.irq;
        EXPECT_EQ(dc_gic_config(c.irq, 1), c.rc) << c.irq;
    }

    // Priority goes to the device only when it changes.
    ASSERT_EQ(dc_gic_set_priority(40, 5), DC_OK);
    // The repeated value 5 must send no second priority request to the device.
    ASSERT_EQ(dc_gic_set_priority(40, 5), DC_OK);
    EXPECT_EQ(node_->irq(72).priority, 5u);
    // Log entries are compared on their low 32 bits against the priority request code.
    unsigned priority_requests = 0;
    for (unsigned long r : node_->ioctl_log)
        priority_requests += static_cast<uint32_t>(r) == GicDevice::kPriority ? 1 : 0;
    EXPECT_EQ(priority_requests, 2u) << "159 and the first change of 40";
    ASSERT_EQ(dc_gic_config(40, 0x11), DC_OK);
    EXPECT_EQ(node_->irq(72).config, 0x11u);

    // The device refuses the connect request with EBUSY, which comes back as kRefused.
    node_->faults.ioctl_errno_for[GicDevice::kConnect] = EBUSY;
    EXPECT_EQ(dc_gic_connect(9, handler, 0), kRefused);
    // Because the refused connect left 9 unconnected, enable reports kNotInit.
    EXPECT_EQ(dc_gic_enable(9), kNotInit) << "not connected";

    // Disconnecting a never-connected number fails with the disable step's code.
    CaptureStdout();
    EXPECT_EQ(dc_gic_disconnect(10), kNotInit);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("not register(10)"));
    EXPECT_THAT(out, HasSubstr("para error(" + std::to_string(kNotInit) + ")"));
}

TEST_F(Gic, VirtualNumbers)
{
    dc_gic_vector_map pairs[] = {{1, 10}, {2, 20}, {3, 30}};
    // Device number 10 translates to 72, translating 30 fails, and 20 has no set translation and
    // comes back as 120 from the node.
    node_->set_translation(10, 72);
    node_->fail_translation(30);
    // The call fails as a whole with kRefused, yet the entries before the failing one are already
    // rewritten and the failing entry keeps its number.
    EXPECT_EQ(dc_gic_get_virtual_int_no(pairs, 3), kRefused);
    EXPECT_EQ(pairs[0].irq, 72u);
    EXPECT_EQ(pairs[1].irq, 120u);
    EXPECT_EQ(pairs[2].irq, 30u) << "left as it was";
    EXPECT_EQ(dc_gic_get_virtual_int_no(nullptr, 3), kGicBad);
    // After both calls only one close is counted: the translation closes the descriptor it used,
    // and the null call added no open of its own.
    EXPECT_EQ(node_->close_count, 1u);
}

TEST_F(Gic, TasksCountReportAndReconnect)
{
    // Unlike dc_gic_init_ext, dc_gic_init also starts one task per event class 0 to 2; the wait
    // below confirms each is blocked on the node.
    ASSERT_EQ(dc_gic_init(map_, 1), DC_OK);
    ASSERT_TRUE(node_->wait_until([](const GicDevice &g) {
        return g.waiters(0) == 1 && g.waiters(1) == 1 && g.waiters(2) == 1;
    })) << "three tasks wait";
    ASSERT_EQ(dc_gic_connect(40, handler, 0x1234), DC_OK);

    CaptureStdout();
    // 1001 events of class 1 on interrupt 72; handled() waits until each one has been served and
    // enabled again.
    for (int i = 0; i < 1001; ++i)
        node_->raise(1, 72);
    ASSERT_TRUE(handled(72, 1001));
    EXPECT_EQ(g_handler_calls, 1001u);
    EXPECT_EQ(g_last_para, 0x1234u);
    uint32_t kernel = 0, count = 0;
    // The kernel's count and the library's count agree at 1001.
    ASSERT_EQ(dc_gic_get_count(40, &kernel, &count), DC_OK);
    EXPECT_EQ(kernel, 1001u);
    EXPECT_EQ(count, 1001u);

    // Connecting again replaces the handler and keeps the count.
    ASSERT_EQ(dc_gic_connect(40, handler, 0x99), DC_OK);
    ASSERT_EQ(dc_gic_get_count(40, &kernel, &count), DC_OK);
    EXPECT_EQ(count, 1001u);

    // After a disconnection and a new connection the report comes again at 1000.
    ASSERT_EQ(dc_gic_disconnect(40), DC_OK);
    ASSERT_EQ(dc_gic_connect(40, handler, 0x99), DC_OK);
    for (int i = 0; i < 1000; ++i)
        node_->raise(1, 72);
    ASSERT_TRUE(handled(72, 2001));
    const std::string out = GetCapturedStdout();
    // One report comes at the 1000th event of the first run and one at the 1000th after
    // reconnecting, so the disconnection restarted the count; no report ever names 1001.
    EXPECT_EQ(occurrences(out, "irq(72) count(1000)"), 2u) << out;
    EXPECT_EQ(occurrences(out, "irq(72) count(1001)"), 0u);

    // Out-of-range events and failed waits are retried without handling.
    node_->fail_waits(3);
    node_->raise(0, 0xFFFFFFFF);
    node_->raise(0, 160);
    node_->raise(0, 72);
    ASSERT_TRUE(handled(72, 2002));
    EXPECT_EQ(g_handler_calls, 2002u);
}

TEST_F(Gic, NullHandlerDisablesAndHooksRunInOrder)
{
    ASSERT_EQ(dc_gic_init(map_, 1), DC_OK);
    // Disconnecting leaves the interrupt with no function and disabled once.
    ASSERT_EQ(dc_gic_connect(5, handler, 0), DC_OK);
    ASSERT_EQ(dc_gic_disconnect(5), DC_OK);
    EXPECT_EQ(node_->irq(5).disables, 1u);
    CaptureStdout();
    // An event for an interrupt with no function makes the task print an error and disable it
    // again rather than enable it.
    node_->raise(2, 5);
    ASSERT_TRUE(node_->wait_until([](const GicDevice &g) { return g.irq(5).disables == 2; }));
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("int[5] error null function\n"));
    EXPECT_EQ(node_->irq(5).enables, 0u) << "left disabled";
    EXPECT_EQ(g_handler_calls, 0u);

    // Static because the hooks and handler are captureless lambdas converted to plain function
    // pointers, which cannot capture locals.
    static std::string order;
    static std::atomic<int> seen_trace{0};
    // The GPIO hooks wrap the whole service (first and last), and the ordinary hooks run just
    // around the handler, as the expected order shows.
    dc_gic_gpio_handle_hook([](uint32_t irq) { order += "first" + std::to_string(irq) + " "; },
                            [](uint32_t irq) { order += "last" + std::to_string(irq); });
    dc_gic_add_hook([](uint32_t irq) { order += "before" + std::to_string(irq) + " "; },
                    [](uint32_t irq) { order += "after" + std::to_string(irq) + " "; });
    // The handler stores 7 in the second trace slot and records whether the setter returned 7.
    ASSERT_EQ(dc_gic_connect(40, [](uint32_t) { seen_trace = dc_gic_set_trace_2nd(7) == 7 ? 1 : 0; }, 0), DC_OK);
    node_->raise(0, 72);
    ASSERT_TRUE(node_->wait_until([](const GicDevice &) { return order.find("last") != std::string::npos; }));
    EXPECT_EQ(order, "first72 before72 after72 last72");
    CaptureStdout();
    dc_gic_trace_show();
    // Only the second slot was set; the other three show -1.
    EXPECT_EQ(GetCapturedStdout(), "1st=-1-2nd=7-3rd=-1-4th=-1\r\n");
    dc_gic_add_hook(nullptr, nullptr);
    dc_gic_gpio_handle_hook(nullptr, nullptr);
}

TEST_F(Gic, ExtendedStartRunsOneClass)
{
    ASSERT_EQ(dc_gic_init_ext(map_, 1), DC_OK);
    // Only classes 0 to 2 exist, so 3 is refused.
    EXPECT_EQ(dc_gic_start_thread_ext(3), kGicBad);
    // Only the class 2 task is started; the waiter counts confirm that classes 0 and 1 have none.
    ASSERT_EQ(dc_gic_start_thread_ext(2), DC_OK);
    ASSERT_TRUE(node_->wait_until([](const GicDevice &g) { return g.waiters(2) == 1; }));
    EXPECT_EQ(node_->waiters(0), 0u);
    EXPECT_EQ(node_->waiters(1), 0u);

    CaptureStdout();
    EXPECT_EQ(dc_gic_show(40), DC_OK);
    EXPECT_EQ(GetCapturedStdout(), "") << "not connected, and no time table without the tasks of dc_gic_init";
    ASSERT_EQ(dc_gic_connect(40, handler, 0xAB), DC_OK);
    CaptureStdout();
    EXPECT_EQ(dc_gic_show(40), DC_OK);
    // Once connected, the record shows hardware number 72, the default priority 0, the parameter
    // in hex and a count of 0.
    EXPECT_EQ(GetCapturedStdout(),
              "------vec 72----\npriority    = 0\nfunc\npara        = 0xAB\ncount       = 0\n");
}

// Clock 0 over a counter whose value the test sets; the handler moves it on.
class GicTiming : public Gic {
protected:
    // Simulated counter registers at kClockBase are set running, and clock 0 is installed on them
    // with hz as its frequency; the base is cut to 32 bits for the driver's configuration.
    void start_clock(uint32_t hz)
    {
        regs_ = std::make_unique<CounterRegs>(kTimer64V2, kClockBase);
        regs_->set_control(0x80);  // running
        cfg_ = {static_cast<uint32_t>(kClockBase), hz};
        const dc_dev_cfg dev{dc_clock_timer64_v2_install, &cfg_};
        ASSERT_EQ(dc_new_clock(0, &dev), DC_OK);
    }
    // Clock 0 is deleted after each timing test so the next test can install it again.
    void TearDown() override { dc_delete_clock(0); }
    // Static so the captureless handler lambda can reach the counter; each test sets it from regs_
    // after start_clock.
    static inline CounterRegs *counter = nullptr;
    std::unique_ptr<CounterRegs> regs_;
    dc_clock_timer64_v2_cfg cfg_{};
};

TEST_F(GicTiming, MeasuresAt100MHz)
{
    // At 100 MHz there are 100 counter ticks per microsecond.
    start_clock(100000000);
    counter = regs_.get();
    ASSERT_EQ(dc_gic_init(map_, 1), DC_OK);
    ASSERT_EQ(dc_gic_connect(40, [](uint32_t) { counter->set_count(9000); }, 0), DC_OK);
    // The call is expected to return 3, the value of the two flags together.
    EXPECT_EQ(dc_gic_set_debug(DC_GIC_DEBUG_TIME | DC_GIC_DEBUG_PRINT), 3u);
    regs_->set_count(5000);
    CaptureStdout();
    node_->raise(0, 72, 1000);
    ASSERT_TRUE(handled(72, 1));
    // The event is stamped 1000, the counter reads 5000 when the task takes it, and the handler
    // moves it to 9000; at 100 ticks per microsecond these are 10, 50 and 90 us, and each step
    // between them is 40 us.
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("int[72]:1:10:50:90:40:40(us)\n"));
    CaptureStdout();
    EXPECT_EQ(dc_gic_show(40), DC_OK);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("handle max time = 0x80\nhandle cur time = 0x80\n"
                                               "kernel max time = 0x40\nkernel cur time = 0x40\n"));
}

TEST_F(GicTiming, SlowClockKeepsTheTaskServing)
{
    // At 500 kHz there is less than one counter tick per microsecond.
    start_clock(500000);
    counter = regs_.get();
    ASSERT_EQ(dc_gic_init(map_, 1), DC_OK);
    ASSERT_EQ(dc_gic_connect(40, handler, 0), DC_OK);
    dc_gic_set_debug(DC_GIC_DEBUG_TIME | DC_GIC_DEBUG_PRINT);
    CaptureStdout();
    node_->raise(0, 72, 10);
    ASSERT_TRUE(handled(72, 1)) << "enabled again after the skipped measurement";
    node_->raise(0, 72, 20);
    ASSERT_TRUE(handled(72, 2)) << "and the task still serves";
    const std::string out = GetCapturedStdout();
    // Over two events the zero-frequency message appears exactly once and no microsecond line is
    // printed, yet both events are served.
    EXPECT_EQ(occurrences(out, "frep equl 0"), 1u) << out;
    EXPECT_THAT(out, Not(HasSubstr("(us)")));
}

}  // namespace
