// GPIO pins and pad configuration against the simulated GPIO node: the
// words and records the node receives, read-back, and failure codes.
#include <varda/gpio.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <varda_sim/board.h>
#include <varda_sim/gpio.h>

#include <cerrno>
#include <functional>
#include <string>

namespace {

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using namespace varda::sim;

// Expected GPIO return codes, compared by value.
constexpr dc_errcode kNullOut = 0x2400001;
constexpr dc_errcode kOpenFailed = 0x2400007;
constexpr dc_errcode kReadFailed = 0x2400008;
constexpr dc_errcode kWriteFailed = 0x2400009;
// In a request word the pin sits in the low 16 bits, bit 16 marks an output and the level starts
// at bit 17; pin 45 as an output at level 1 gives 45 | 0x10000 | 0x20000.
constexpr uint32_t kDir = 1u << 16;
constexpr uint32_t level_bits(uint32_t l) { return l << 17; }

// The library keeps its descriptor for the life of the process, so the
// node is made once per process and reset for each test.
GpioDevice *g_node = nullptr;
// The node is registered on first use and kept; GpioOpen checks that g_node is still null to learn
// whether the library has opened it yet.
GpioDevice &node()
{
    if (g_node == nullptr)
        g_node = &Board::instance().emplace<GpioDevice>("/dev/vexo_gpio0");
    return *g_node;
}

class Gpio : public testing::Test {
protected:
    // Every test starts with empty request and pin state and no injected faults on the shared
    // node.
    void SetUp() override
    {
        node().reset();
        node().faults = {};
    }
    // The most recent request; callers must have caused at least one.
    static SocRequest last() { return node().requests.back(); }
};

TEST(GpioOpen, FirstCallWithoutNodeFailsAndLaterCallsRetry)
{
    // Once any test has created the node, the library has already opened it, so the failing first
    // open cannot be seen in this process.
    if (g_node != nullptr)
        GTEST_SKIP() << "needs a process whose first GPIO call this is";
    uint32_t level = 9;
    EXPECT_EQ(dc_gpio_get_data(118, nullptr), kNullOut) << "the pointer is tested before the node is opened";
    CaptureStdout();
    // No node exists yet, so the open fails, every call reports it, and the output keeps its 9.
    EXPECT_EQ(dc_gpio_get_data(118, &level), kOpenFailed);
    EXPECT_EQ(dc_iocfg_enable_gpio_func(118), static_cast<int>(kOpenFailed));
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("dc_open2(/dev/vexo_gpio0) error\n"));
    EXPECT_EQ(level, 9u);

    // Registering the node lets later calls retry the open; open_count 1 shows that all of them
    // share one descriptor.
    node().set_input(118, 1);
    EXPECT_EQ(dc_gpio_get_data(118, &level), 0u);
    EXPECT_EQ(level, 1u);
    EXPECT_EQ(dc_gpio_set_data(45, 1), 0u);
    EXPECT_EQ(dc_gpio_init(), 0u);
    EXPECT_EQ(node().open_count, 1u) << "one descriptor for the process";
}

TEST_F(Gpio, WordsTheNodeReceives)
{
    // One call paired with the command and first word that the node must receive for it.
    struct Case {
        const char *name;
        std::function<dc_errcode()> call;
        uint32_t cmd;
        uint32_t word;
    };
    const Case cases[] = {
        {"output", [] { return dc_gpio_set_direction(45, 1); }, GpioDevice::kSetDir, 45 | kDir | level_bits(1)},
        {"input", [] { return dc_gpio_set_direction(118, 0); }, GpioDevice::kSetDir, 118 | level_bits(1)},
        {"v2 keeps two bits", [] { return dc_gpio_set_direction_v2(7, 3, 6); }, GpioDevice::kSetDir,
         7 | kDir | level_bits(2)},
        {"level 2", [] { return dc_gpio_set_data(9, 2); }, GpioDevice::kSetData, 9 | level_bits(2)},
        {"level 5 is 1", [] { return dc_gpio_set_data(9, 5); }, GpioDevice::kSetData, 9 | level_bits(1)},
        {"pin above 16 bits", [] { return dc_gpio_set_data(65536 + 118, 1); }, GpioDevice::kSetData,
         118 | level_bits(1)},
        {"gpio function", [] { return static_cast<dc_errcode>(dc_iocfg_enable_gpio_func(46)); },
         GpioDevice::kGpioFunc, 46},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.call(), 0u);
        EXPECT_EQ(last().cmd, c.cmd);
        EXPECT_EQ(last().word(0), c.word);
    }
    EXPECT_EQ(node().pin(118).level, 1u) << "65536 + 118 acted on pin 118";
    EXPECT_TRUE(node().pin(46).gpio_func);
}

TEST_F(Gpio, PinsReadBack)
{
    ASSERT_EQ(dc_gpio_set_direction(45, 1), 0u);
    // Level 3 fits the two kept bits and reads back unchanged from the output.
    ASSERT_EQ(dc_gpio_set_data(45, 3), 0u);
    node().set_input(118, 1);

    uint32_t dir = 9, level = 9;
    ASSERT_EQ(dc_gpio_get_direction(45, &dir), 0u);
    EXPECT_EQ(dir, 1u);
    ASSERT_EQ(dc_gpio_get_data(45, &level), 0u);
    EXPECT_EQ(level, 3u) << "an output reads its latch";
    ASSERT_EQ(dc_gpio_get_direction(118, &dir), 0u);
    EXPECT_EQ(dir, 0u);
    ASSERT_EQ(dc_gpio_get_data(65536 + 118, &level), 0u);
    EXPECT_EQ(level, 1u) << "an input reads what the board drives";
    EXPECT_EQ(last().word(0), 118u) << "the request names the pin's low 16 bits";

    uint32_t source = 0;
    // The source is read at request time, so changing source after registration changes what the
    // next read returns.
    node().set_source(118, [&] { return source; });
    source = 2;
    ASSERT_EQ(dc_gpio_get_data(118, &level), 0u);
    EXPECT_EQ(level, 2u);
}

TEST_F(Gpio, PadsKeepTheWholePinNumber)
{
    // Pad requests carry the whole 32-bit number, so 65536 + 118 and 118 are different pads,
    // holding 7 and 1.
    ASSERT_EQ(dc_iocfg_set_data(65536 + 118, 7), 0u);
    ASSERT_EQ(dc_iocfg_set_data(118, 1), 0u);
    EXPECT_EQ(last().cmd, GpioDevice::kSetPad);
    EXPECT_EQ(last().word(0), 118u);
    EXPECT_EQ(last().word(1), 1u);

    uint32_t value = 9;
    ASSERT_EQ(dc_iocfg_get_data(65536 + 118, &value), 0u);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(last().word(0), 65536u + 118);
    EXPECT_EQ(last().word(1), 0u) << "the get record goes out with value 0";
    ASSERT_EQ(dc_iocfg_get_data(118, &value), 0u);
    EXPECT_EQ(value, 1u);
    // A pad never written reads 0.
    EXPECT_EQ(node().pad(45), 0u);
}

TEST_F(Gpio, NullOutputsAreRefusedBeforeAnyRequest)
{
    CaptureStdout();
    EXPECT_EQ(dc_gpio_get_direction(1, nullptr), kNullOut);
    EXPECT_EQ(dc_gpio_get_data(1, nullptr), kNullOut);
    EXPECT_EQ(dc_iocfg_get_data(1, nullptr), kNullOut);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("para null\n"));
    // None of the refused calls produced a request.
    EXPECT_TRUE(node().requests.empty());
}

TEST_F(Gpio, FailedRequests)
{
    uint32_t out = 0;
    struct Case {
        const char *name;
        uint32_t cmd;
        std::function<int()> call;
        int want;
        const char *line;  // null: no line
    };
    // Each case injects EIO for one command; the table lists the code and log line the layer gives
    // for that command.
    const Case cases[] = {
        {"set direction", GpioDevice::kSetDir, [] { return int(dc_gpio_set_direction(45, 1)); }, int(kWriteFailed),
         "dc_ioctl3(45,1) error(-1)\n"},
        {"get direction", GpioDevice::kGetDir, [&] { return int(dc_gpio_get_direction(45, &out)); },
         int(kWriteFailed), "dc_ioctl3 error\n"},
        {"set level", GpioDevice::kSetData, [] { return int(dc_gpio_set_data(46, 0)); }, int(kWriteFailed),
         "dc_ioctl3(46,0) error(-1)\n"},
        {"get level", GpioDevice::kGetData, [&] { return int(dc_gpio_get_data(118, &out)); }, int(kReadFailed),
         "dc_ioctl3(118) error(-1)\n"},
        {"set pad", GpioDevice::kSetPad, [] { return int(dc_iocfg_set_data(118, 1)); }, int(kReadFailed),
         "dc_ioctl3(118,1) error(-1)\n"},
        {"get pad", GpioDevice::kGetPad, [&] { return int(dc_iocfg_get_data(45, &out)); }, int(kReadFailed),
         "dc_ioctl3(45) error(-1)\n"},
        {"gpio function", GpioDevice::kGpioFunc, [] { return dc_iocfg_enable_gpio_func(118); }, -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fault map is replaced, not added to, so only the current case's command fails.
        node().faults.ioctl_errno_for = {{c.cmd, EIO}};
        CaptureStdout();
        EXPECT_EQ(c.call(), c.want);
        const std::string printed = GetCapturedStdout();
        if (c.line != nullptr)
            EXPECT_THAT(printed, HasSubstr(c.line));
        else
            EXPECT_EQ(printed, "");
    }
}

}  // namespace
