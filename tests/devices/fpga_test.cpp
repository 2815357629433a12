// The FPGA class: the order of the loading callbacks and its codes; and the
// zq5103 set loading a simulated FPGA over SPI device 0, chip select 1, with
// its program and done signals on the simulated GPIO node.
#include <varda/clock.h>
#include <varda/fpga.h>
#include <varda/gpio.h>
#include <varda/os.h>
#include <varda/spi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <varda_sim/board.h>
#include <varda_sim/fpga.h>
#include <varda_sim/gpio.h>
#include <varda_sim/spi.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using namespace varda::sim;

// Expected dc_errcode values, compared against what the dc_fpga_* calls return.
constexpr dc_errcode kFpgaBad = 0x6A00001;
constexpr dc_errcode kConfigured = 0x6A00002;
constexpr dc_errcode kNotConfigured = 0x6A00003;
constexpr dc_errcode kLoadFailed = 0x6A00006;
constexpr dc_errcode kNotLoaded = 0x6A00068;
constexpr uint32_t kMiB = 1048576;

// ---- the class, with recording callbacks ------------------------------------------

std::vector<std::string> g_calls;
// Each recording callback returns one of these, so a test steers a callback's result by setting
// it. The values are shared across tests, so a test restores the default after changing one.
int g_pre_rc = 0, g_load_rc = 0, g_is_load = 1, g_reg_check = 0;

// Joins four numbers with commas, and c and d default to 0. For example, args(1, 4, 9) gives
// "1,4,9,0", which is why each recorded line ends in zeros.
std::string args(uint32_t a, uint32_t b, uint32_t c = 0, uint32_t d = 0)
{
    return std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," + std::to_string(d);
}
// Records the index, length and argument. The tests expect the length to arrive as 0 ("pre
// 2,0,1,0") even when the image is 8 bytes long.
int rec_pre(uint32_t i, const void *, uint32_t len, uint32_t arg)
{
    g_calls.push_back("pre " + args(i, len, arg));
    return g_pre_rc;
}
int rec_load(uint32_t i, const void *, uint32_t len, uint32_t arg)
{
    g_calls.push_back("load " + args(i, len, arg));
    return g_load_rc;
}
int rec_post(uint32_t i, int pre)
{
    // The pre_load result is cast to uint32_t, so -7 is recorded as 4294967289. The test builds
    // the same text with uint32_t(-7).
    g_calls.push_back("post " + args(i, static_cast<uint32_t>(pre)));
    return 0;
}
int rec_clear(uint32_t i)
{
    g_calls.push_back("clear " + std::to_string(i));
    // Returns 0x77 so that ConfigurationRules can see dc_fpga_clear pass the callback's result
    // straight through.
    return 0x77;
}
int rec_is_load(uint32_t i)
{
    g_calls.push_back("is_load " + std::to_string(i));
    return g_is_load;
}
int rec_reg_check(uint32_t i)
{
    g_calls.push_back("reg_check " + std::to_string(i));
    return g_reg_check;
}
// Returns 5, which dc_fpga_is_need_clear is expected to return unchanged.
int rec_need_clear(uint32_t) { return 5; }

// The callbacks are given by position: pre_load, load, post_load, clear, is_load, reg_check,
// is_need_clear. The without() helper below relies on these slot numbers.
constexpr dc_fpga_ops kRecording{rec_pre, rec_load, rec_post, rec_clear, rec_is_load, rec_reg_check, rec_need_clear};

// First: configurations last as long as the process.
TEST(FpgaClass, UnconfiguredAndBadIndexes)
{
    const uint8_t image[1] = {};
    struct Case {
        uint32_t index;
        dc_errcode want;
    };
    // Index 1 is still unconfigured, because this test runs before ConfigurationRules, and index 3
    // is out of range. Both cases give an error code from the four calls that return one, and 0
    // from the two predicate calls.
    for (const Case c : {Case{1, kNotConfigured}, Case{3, kFpgaBad}}) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(dc_fpga_load(c.index, image, 1, 0), c.want);
        EXPECT_EQ(dc_fpga_self_test(c.index), c.want);
        EXPECT_EQ(dc_fpga_clear(c.index), c.want);
        EXPECT_EQ(dc_fpga_reg_check(c.index), c.want);
        EXPECT_EQ(dc_fpga_is_load(c.index), 0);
        EXPECT_EQ(dc_fpga_is_need_clear(c.index), 0);
    }
    // With nothing configured yet, the summary reports 0.
    EXPECT_EQ(dc_fpga_show(), 0u);
}

TEST(FpgaClass, ConfigurationRules)
{
    // Treats the record as an array of seven pointers in declaration order and nulls one of them.
    // This means slot 0 is pre_load and slot 2 is post_load.
    auto without = [](int slot) {
        dc_fpga_ops ops = kRecording;
        auto **slots = reinterpret_cast<void **>(&ops);
        slots[slot] = nullptr;
        return ops;
    };
    // Slots 0 and 2 are left out because pre_load and post_load are optional: a set missing slot 0
    // is accepted below.
    const dc_fpga_ops missing[] = {without(1), without(3), without(4), without(5), without(6)};
    for (const dc_fpga_ops &ops : missing)
        EXPECT_EQ(dc_fpga_config(1, &ops), kFpgaBad);
    // Index 3 is rejected even with a complete set, and so is a null record.
    EXPECT_EQ(dc_fpga_config(3, &kRecording), kFpgaBad);
    EXPECT_EQ(dc_fpga_config(1, nullptr), kFpgaBad);

    // The class keeps a copy: the caller's record may change afterwards.
    dc_fpga_ops mine = without(0);
    mine.post_load = rec_post;
    ASSERT_EQ(dc_fpga_config(1, &mine), 0u);
    // Nulling load after configuring must not matter, since the library stored its own copy; the
    // load below still reaches rec_load.
    mine.load = nullptr;
    // A second configuration of index 1 is refused with kConfigured, and the first set stays in
    // force.
    EXPECT_EQ(dc_fpga_config(1, &kRecording), kConfigured);

    g_calls.clear();
    const uint8_t image[4] = {};
    EXPECT_EQ(dc_fpga_load(1, image, 4, 9), 0u);
    EXPECT_THAT(g_calls, ElementsAre("load 1,4,9,0", "post 1,0,0,0", "is_load 1", "reg_check 1"))
        << "without pre_load, post_load gets 0; the first set stays";
    EXPECT_EQ(dc_fpga_clear(1), 0x77u);
    EXPECT_EQ(dc_fpga_is_need_clear(1), 5);
}

TEST(FpgaClass, LoadRunsTheCallbacksInOrder)
{
    ASSERT_EQ(dc_fpga_config(2, &kRecording), 0u);
    const uint8_t image[8] = {};

    g_calls.clear();
    // A failing pre_load does not stop the load, and its -7 is handed on to post_load.
    g_pre_rc = -7;
    g_reg_check = 0x1234;
    // After is_load succeeds, reg_check's 0x1234 becomes dc_fpga_load's result.
    EXPECT_EQ(dc_fpga_load(2, image, 8, 1), 0x1234u) << "the result is the self test's";
    EXPECT_THAT(g_calls, ElementsAre("pre 2,0,1,0", "load 2,8,1,0", "post 2," + std::to_string(uint32_t(-7)) + ",0,0",
                                     "is_load 2", "reg_check 2"));
    g_reg_check = 0;

    g_calls.clear();
    g_load_rc = 3;
    // A nonzero load result becomes kLoadFailed, and post_load, is_load and reg_check are never
    // called.
    EXPECT_EQ(dc_fpga_load(2, image, 8, 1), kLoadFailed);
    EXPECT_THAT(g_calls, ElementsAre("pre 2,0,1,0", "load 2,8,1,0"));
    g_load_rc = 0;

    g_is_load = 0;
    // When is_load reports 0, both the load and the self test give kNotLoaded before reg_check is
    // reached.
    EXPECT_EQ(dc_fpga_load(2, image, 8, 1), kNotLoaded);
    EXPECT_EQ(dc_fpga_self_test(2), kNotLoaded);
    EXPECT_EQ(dc_fpga_is_load(2), 0);
    g_is_load = 1;
    EXPECT_EQ(dc_fpga_reg_check(2), 0u);
    // A null image is rejected with kFpgaBad.
    EXPECT_EQ(dc_fpga_load(2, nullptr, 8, 1), kFpgaBad);
}

TEST(FpgaClass, Zq5103DefaultSet)
{
    dc_fpga_ops ops{};
    // Only a null output record is refused; index 7 is accepted here, even though dc_fpga_config
    // rejects index 3.
    EXPECT_EQ(dc_fpga_get_zq5103_defaut_loading_config(0, nullptr), kFpgaBad);
    ASSERT_EQ(dc_fpga_get_zq5103_defaut_loading_config(7, &ops), 0u);
    EXPECT_EQ(ops.pre_load, nullptr);
    EXPECT_EQ(ops.post_load, nullptr);
    ASSERT_NE(ops.load, nullptr);
    ASSERT_NE(ops.clear, nullptr);
    ASSERT_NE(ops.is_load, nullptr);
    ASSERT_NE(ops.reg_check, nullptr);
    ASSERT_NE(ops.is_need_clear, nullptr);
    // These two return 0 without touching hardware.
    EXPECT_EQ(ops.reg_check(0), 0);
    EXPECT_EQ(ops.is_need_clear(0), 0);
    // load rejects a null image and a zero length, returning kFpgaBad as an int.
    EXPECT_EQ(ops.load(0, nullptr, 10, 0), static_cast<int>(kFpgaBad));
    const uint8_t one = 0;
    EXPECT_EQ(ops.load(0, &one, 0, 0), static_cast<int>(kFpgaBad));
}

// ---- the zq5103 set on the simulated board ---------------------------------------------

// Clock device 0: a counter that moves 10 ms at every read, so that the
// set's waits end after a few reads.
struct TickingClock {
    // ops is the first member, so tick_count can cast the dc_clock_interf pointer it is given back
    // to the whole TickingClock.
    dc_clock_interf ops;
    uint64_t count;
};
dc_errcode tick_destroy(dc_clock_interf *obj)
{
    dc_free(obj);
    return 0;
}
dc_errcode tick_freq(dc_clock_interf *, uint32_t *hz)
{
    *hz = 200000000;
    return 0;
}
dc_errcode tick_count(dc_clock_interf *obj, uint64_t *count)
{
    auto *c = reinterpret_cast<TickingClock *>(obj);
    *count = c->count;
    // At the 200,000,000 Hz that tick_freq reports, 2,000,000 ticks is 10 ms.
    c->count += 2000000;
    return 0;
}
dc_errcode tick_max(dc_clock_interf *, uint64_t *max)
{
    *max = ~uint64_t{0};
    return 0;
}
dc_errcode tick_install(void **out)
{
    auto *c = static_cast<TickingClock *>(dc_malloc_zero(sizeof(TickingClock), 0));
    // The destroy, frequency, count and maximum callbacks sit at their positions, and the other
    // slots are null.
    c->ops = {nullptr, tick_destroy, nullptr, nullptr, tick_freq, tick_count, tick_max};
    *out = c;
    return 0;
}

// The board's nodes live as long as the process: the library keeps its
// GPIO descriptor.  Each test gets a fresh FPGA on them.
struct Rig {
    GpioDevice &gpio = Board::instance().emplace<GpioDevice>("/dev/vexo_gpio0");
    SpiBusDevice &spi = Board::instance().emplace<SpiBusDevice>("/dev/vexo_spi0", 0);
};
Rig &rig()
{
    // A function-local static builds the two nodes once, on first use, and they are never rebuilt.
    static Rig r;
    return r;
}

std::vector<uint8_t> pattern(std::size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
    return v;
}

class FpgaLoad : public testing::Test {
protected:
    void SetUp() override
    {
        Rig &r = rig();
        // Clears the node state that the previous test left behind, then attaches a fresh
        // FpgaConfigPort at chip select 1 and wires it to the GPIO node.
        r.gpio.reset();
        r.gpio.faults = {};
        r.spi.faults = {};
        r.spi.transfers.clear();
        r.spi.requests.clear();
        r.spi.set_config(1, {});
        fpga_ = std::make_shared<FpgaConfigPort>();
        r.spi.attach(1, fpga_);
        wire_fpga(r.gpio, fpga_);

        // The clock and SPI devices are created per test and deleted in TearDown.
        const dc_dev_cfg clock{tick_install, nullptr};
        ASSERT_EQ(dc_new_clock(0, &clock), 0u);
        const uint8_t bus = 0;
        const dc_dev_cfg spi{dc_spi_usr_install, &bus};
        ASSERT_EQ(dc_new_spi(0, &spi), 0u);
        dc_fpga_ops ops{};
        ASSERT_EQ(dc_fpga_get_zq5103_defaut_loading_config(0, &ops), 0u);
        const dc_errcode rc = dc_fpga_config(0, &ops);
        // Index 0 stays configured for the life of the process, so every FpgaLoad test after the
        // first gets kConfigured.
        ASSERT_TRUE(rc == 0 || rc == kConfigured);
        // As the loader program sets it up: MSB first, mode 0.
        ASSERT_EQ(dc_iocfg_set_data(118, 1), 0u);
        // This write is one of the kConfig requests counted in the tests below.
        set_spi_mode(0);
    }
    void TearDown() override
    {
        dc_delete_spi(0);
        dc_delete_clock(0);
    }

    static void set_spi_mode(uint8_t mode)
    {
        // Mode, 8 bits per word and 10,000,000 Hz, set on SPI device 0 at chip select 1.
        const dc_spi_mode_cfg cfg{mode, 8, 10000000};
        ASSERT_EQ(dc_spi_set_config_mode(0, 1, &cfg), 0u);
    }
    static std::vector<uint32_t> transfer_lengths()
    {
        std::vector<uint32_t> out;
        // Also checks that every transfer went to chip select 1 and only transmitted.
        for (const auto &t : rig().spi.transfers) {
            EXPECT_EQ(t.cs, 1);
            EXPECT_TRUE(t.tx && !t.rx) << "transmit only";
            out.push_back(t.len);
        }
        return out;
    }
    // The GPIO requests as sent: "<cmd> <pin> <bits 16-18>", or the pad record.
    static std::vector<std::string> gpio_requests()
    {
        std::vector<std::string> out;
        for (const SocRequest &r : rig().gpio.requests) {
            const uint32_t w = r.word(0);
            char buf[40];
            if (r.cmd == GpioDevice::kSetPad)
                std::snprintf(buf, sizeof buf, "pad %u=%u", w, r.word(1));
            else
                std::snprintf(buf, sizeof buf, "%x %u %x", r.cmd & 0xF, w & 0xFFFF, w >> 16);
            out.emplace_back(buf);
        }
        return out;
    }

    std::shared_ptr<FpgaConfigPort> fpga_;
};

TEST_F(FpgaLoad, FullLoadInTheBoardsOrder)
{
    const std::vector<uint8_t> payload = pattern(3000, 1);
    const std::vector<uint8_t> image = fpga_bitstream(payload);
    // Drops the requests made by SetUp so that only the load's own requests are compared.
    rig().gpio.requests.clear();

    ASSERT_EQ(dc_fpga_load(0, image.data(), static_cast<uint32_t>(image.size()), 1), 0u);
    EXPECT_EQ(fpga_->configurations(), 1u);
    EXPECT_EQ(fpga_->payload(), payload);
    EXPECT_EQ(fpga_->program_pulses(), 1u);
    EXPECT_EQ(fpga_->bytes_since_program(), image.size() + DC_FPGA_TAIL) << "every byte came after the clear";
    // The whole image goes in one transfer, followed by a separate 1000-byte tail.
    EXPECT_THAT(transfer_lengths(), ElementsAre(image.size(), 1000u));

    // Clear: done in, 45 out low, 46 out high; one reading of done (low
    // at once); 45 high, 46 low.  Then the done check with its pad set.
    EXPECT_THAT(gpio_requests(), ElementsAre("1 118 2", "1 45 3", "3 45 0", "1 46 3", "3 46 2", "4 118 0",
                                             "3 45 2", "3 46 0", "pad 118=1", "4 118 0", "pad 118=1", "4 118 0"));
    // Byte order 1 with mode bit 3 clear: the configuration is only read.
    EXPECT_EQ(rig().spi.requests_of(SpiBusDevice::kConfig).size(), 1u);
    // The single kConfig request is SetUp's mode write; the load itself only reads.
    EXPECT_EQ(rig().spi.requests_of(SpiBusDevice::kGetConfig).size(), 1u);
    EXPECT_EQ(dc_fpga_is_load(0), 1);
}

TEST_F(FpgaLoad, ByteOrderZeroSendsLeastSignificantBitFirst)
{
    const std::vector<uint8_t> payload = pattern(500, 2);
    const std::vector<uint8_t> image = fpga_bitstream(payload, true);
    ASSERT_EQ(dc_fpga_load(0, image.data(), static_cast<uint32_t>(image.size()), 0), 0u);
    EXPECT_EQ(fpga_->payload(), payload);
    // One write is SetUp's, and the other is the load switching the mode to least significant bit
    // first.
    ASSERT_EQ(rig().spi.requests_of(SpiBusDevice::kConfig).size(), 2u);
    EXPECT_EQ(rig().spi.config(1).mode, DC_SPI_MODE_LSB_FIRST);
    EXPECT_EQ(rig().spi.config(1).speed, 10000000u) << "only the mode byte changes";

    // Bit 3 already set: no rewrite.  Byte order 1 clears it again.
    ASSERT_EQ(dc_fpga_load(0, image.data(), static_cast<uint32_t>(image.size()), 0), 0u);
    // The mode bit was already set, so the count stays at 2.
    EXPECT_EQ(rig().spi.requests_of(SpiBusDevice::kConfig).size(), 2u);
    const std::vector<uint8_t> msb = fpga_bitstream(payload);
    ASSERT_EQ(dc_fpga_load(0, msb.data(), static_cast<uint32_t>(msb.size()), 1), 0u);
    EXPECT_EQ(rig().spi.config(1).mode, 0);
    // Each of the three loads configured the port.
    EXPECT_EQ(fpga_->configurations(), 3u);
}

TEST_F(FpgaLoad, ChunksOfOneMebibyteThenTheTail)
{
    // An image of 28 bytes or fewer cannot hold a bitstream, so the loop sends raw 0xFF bytes
    // instead.
    constexpr std::size_t kOverhead = 16 + 12;  // lead, sync, length, checksum
    struct Case {
        std::size_t size;
        std::vector<uint32_t> lengths;
    };
    const Case cases[] = {
        {10, {10, 1000}},
        {kMiB, {kMiB, 1000}},
        {2 * kMiB + 10, {kMiB, kMiB, 10, 1000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        rig().spi.transfers.clear();
        std::vector<uint8_t> image(c.size, 0xFF);
        if (c.size > kOverhead)
            image = fpga_bitstream(pattern(c.size - kOverhead, 3));
        ASSERT_EQ(image.size(), c.size);
        // Captures the failure messages so the output stays quiet; their text is not checked here.
        CaptureStdout();
        const dc_errcode rc = dc_fpga_load(0, image.data(), static_cast<uint32_t>(image.size()), 1);
        GetCapturedStdout();
        // The 10-byte image is still sent in full with its tail, and then the load fails.
        EXPECT_EQ(rc, c.size > kOverhead ? 0u : kLoadFailed);
        EXPECT_EQ(transfer_lengths(), c.lengths);
    }
}

TEST_F(FpgaLoad, DoneThatNeverRisesOrAShortStreamFailsTheLoad)
{
    const std::vector<uint8_t> good = fpga_bitstream(pattern(4000, 4));
    std::vector<uint8_t> cut = good;
    // Dropping the last 100 bytes leaves the port short of a whole stream.
    cut.resize(cut.size() - 100);
    struct Case {
        const char *name;
        FpgaConfigPort::DoneFault fault;
        const std::vector<uint8_t> *image;
    };
    const Case cases[] = {
        {"done never rises", FpgaConfigPort::DoneFault::StuckLow, &good},
        {"short stream", FpgaConfigPort::DoneFault::None, &cut},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fpga_->set_fault(c.fault);
        rig().spi.transfers.clear();
        CaptureStdout();
        EXPECT_EQ(dc_fpga_load(0, c.image->data(), static_cast<uint32_t>(c.image->size()), 1), kLoadFailed);
        const std::string out = GetCapturedStdout();
        EXPECT_THAT(out, HasSubstr("fpga done pin not high!\n"));
        EXPECT_THAT(out, HasSubstr("Load fail, done pin is not high\n"));
        // Even a failing load sends the full image and its tail.
        EXPECT_THAT(transfer_lengths(), ElementsAre(c.image->size(), 1000u)) << "the whole image was sent";
        CaptureStdout();
        EXPECT_EQ(dc_fpga_self_test(0), kNotLoaded);
        GetCapturedStdout();
    }
    // The port counted the complete stream in the stuck-low case; the cut stream configured
    // nothing.
    EXPECT_EQ(fpga_->configurations(), 1u) << "only the whole stream configured the FPGA";
}

TEST_F(FpgaLoad, DoneThatNeverFallsTimesOutTheClear)
{
    fpga_->set_fault(FpgaConfigPort::DoneFault::StuckHigh);
    CaptureStdout();
    // With done stuck high, the clear reads done five times, returns 2, and prints its timeout
    // message.
    EXPECT_EQ(dc_fpga_clear(0), 2u);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("FPGA_CHECK_TIME time out \n"));
    EXPECT_EQ(rig().gpio.requests_of(GpioDevice::kGetData).size(), 5u);
    // Both program lines end as they do after a successful clear: 45 high and 46 low.
    EXPECT_EQ(rig().gpio.pin(45).level, 1u) << "program lines released";
    EXPECT_EQ(rig().gpio.pin(46).level, 0u);

    const std::vector<uint8_t> image = fpga_bitstream(pattern(100, 5));
    CaptureStdout();
    EXPECT_EQ(dc_fpga_load(0, image.data(), static_cast<uint32_t>(image.size()), 1), kLoadFailed);
    // The load reports the clear's code 0x2 and sends nothing over SPI.
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("<0x2>dc_fpga_clear()\n"));
    EXPECT_TRUE(rig().spi.transfers.empty()) << "nothing is sent to an FPGA that did not clear";
}

TEST_F(FpgaLoad, ClearAndReload)
{
    const std::vector<uint8_t> first = pattern(2000, 6), second = pattern(3000, 7);
    const std::vector<uint8_t> a = fpga_bitstream(first), b = fpga_bitstream(second);
    ASSERT_EQ(dc_fpga_load(0, a.data(), static_cast<uint32_t>(a.size()), 1), 0u);
    EXPECT_EQ(fpga_->payload(), first);

    ASSERT_EQ(dc_fpga_clear(0), 0u);
    // The explicit clear leaves the port Ready, so done is low and is_load prints its warning.
    EXPECT_EQ(fpga_->state(), FpgaConfigPort::State::Ready);
    CaptureStdout();
    EXPECT_EQ(dc_fpga_is_load(0), 0);
    EXPECT_EQ(GetCapturedStdout(), "fpga done pin not high!\n");

    ASSERT_EQ(dc_fpga_load(0, b.data(), static_cast<uint32_t>(b.size()), 1), 0u);
    EXPECT_EQ(fpga_->payload(), second);
    EXPECT_EQ(fpga_->configurations(), 2u);
    // Three pulses: one from each load's clear, and one from the explicit clear between them.
    EXPECT_EQ(fpga_->program_pulses(), 3u);
}

TEST_F(FpgaLoad, SpiFailuresPassThroughAsLoadFailures)
{
    const std::vector<uint8_t> image = fpga_bitstream(pattern(100, 8));
    const uint32_t len = static_cast<uint32_t>(image.size());
    struct Case {
        const char *name;
        std::function<void()> setup;
        uint32_t byte_order;
        const char *line;
    };
    const Case cases[] = {
        {"configuration unreadable", [] { rig().spi.faults.ioctl_errno_for = {{SpiBusDevice::kGetConfig, EIO}}; }, 1,
         "<0xffffffff>dc_spi_get_config_mode(0,1)\n"},
        {"configuration unwritable", [] { rig().spi.faults.ioctl_errno_for = {{SpiBusDevice::kConfig, EIO}}; }, 0,
         "<0xffffffff>dc_spi_set_config_mode(0,1)\n"},
        {"transfer fails", [] { rig().spi.faults.ioctl_errno_for = {{SpiBusDevice::kTrans, EIO}}; }, 1,
         "<0xffffffff>dc_spi_transfer()\n"},
        {"no SPI device", [] { dc_delete_spi(0); }, 1, "<0x1700003>dc_spi_get_config_mode(0,1)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        CaptureStdout();
        EXPECT_EQ(dc_fpga_load(0, image.data(), len, c.byte_order), kLoadFailed);
        EXPECT_THAT(GetCapturedStdout(), HasSubstr(c.line));
        // Faults are cleared after each case so that the next case fails only where it intends.
        rig().spi.faults = {};
    }
    // No case configured the port.
    EXPECT_EQ(fpga_->configurations(), 0u);
}

}  // namespace

namespace {

// Board files: `vexo-spi fpga_cs=1` and `vexo-gpio fpga=1` put one FPGA on
// both nodes, so that a whole program can load it.
TEST(FpgaBoardFile, SpiAndGpioNodesShareTheBoardsFpga)
{
    // A bus of 4 and a chip select of 7 are refused, and from_params returns null.
    EXPECT_EQ(SpiBusDevice::from_params({{"bus", "4"}}), nullptr);
    EXPECT_EQ(SpiBusDevice::from_params({{"fpga_cs", "7"}}), nullptr);
    const auto spi = SpiBusDevice::from_params({{"bus", "0"}, {"fpga_cs", "1"}});
    const auto gpio = GpioDevice::from_params({{"fpga", "1"}});
    ASSERT_TRUE(spi && gpio);

    const auto by_value = [&](uint32_t cmd, uint32_t word) {
        // For these commands the word itself travels as the pointer value.
        return gpio->bus_ioctl(cmd, reinterpret_cast<void *>(static_cast<uintptr_t>(word)));
    };
    const auto done = [&] {
        uint32_t word = 118;
        EXPECT_EQ(gpio->bus_ioctl(GpioDevice::kGetData, &word), 0);
        // done reports bits 17 and 18 of the word that kGetData writes back.
        return (word >> 17) & 3;
    };
    const auto send = [&](const std::vector<uint8_t> &bytes) {
        dc_spi_xfer_req req{};
        req.cs = 1;
        req.tx = reinterpret_cast<uintptr_t>(bytes.data());
        req.len = static_cast<uint32_t>(bytes.size());
        EXPECT_EQ(spi->bus_ioctl(SpiBusDevice::kTrans, &req), 0);
    };
    // A program pulse on GPIO 46, then the bitstream and its clocks.
    ASSERT_EQ(by_value(GpioDevice::kSetDir, 46 | 1u << 16), 0);
    // Sets pin 46 as an output, then drives it high and low to make one program pulse.
    ASSERT_EQ(by_value(GpioDevice::kSetData, 46 | 1u << 17), 0);
    EXPECT_EQ(done(), 0u);
    ASSERT_EQ(by_value(GpioDevice::kSetData, 46), 0);
    send(fpga_bitstream(pattern(100, 9)));
    EXPECT_EQ(done(), 0u) << "no start-up clocks yet";
    // done rises only after the tail of 0xFF bytes follows the bitstream.
    send(std::vector<uint8_t>(DC_FPGA_TAIL, 0xFF));
    EXPECT_EQ(done(), 1u);
    // board_fpga is the port that both nodes share, so the payload sent over SPI is read back
    // here.
    EXPECT_EQ(board_fpga()->payload(), pattern(100, 9));
}

}  // namespace
