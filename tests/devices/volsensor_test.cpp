// The voltage sensor class and its two converter drivers, each against a
// chip model reached through in-process bus functions.
#include <varda/os.h>
#include <varda/volsensor.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <varda_sim/sensors.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

namespace {

using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using namespace varda::sim;

// -EIO in the drivers' error type. The tests expect it back unchanged from both drivers, and
// printed in hex as fffffffb.
constexpr dc_errcode kBusEio = static_cast<dc_errcode>(-EIO);

// ---- board functions bound to the models ---------------------------------------------

constexpr uint32_t kI2cBus = 2;
// Only this bus and address reach the ADS7830 model. Any other pair gets -ENXIO from
// i2c_write_read, as an absent chip would.
constexpr uint32_t kI2cAddr = 0x4B;
Ads7830 *g_ads7830 = nullptr;

// The driver's I2C function hands the write bytes and the read buffer to the model in one combined
// transaction, and returns the model's code as the bus result.
dc_errcode i2c_write_read(uint32_t bus, uint32_t addr, uint32_t wlen, const uint8_t *wbuf, uint32_t rlen, uint8_t *rbuf)
{
    if (g_ads7830 == nullptr || bus != kI2cBus || addr != kI2cAddr)
        return static_cast<dc_errcode>(-ENXIO);
    return static_cast<dc_errcode>(g_ads7830->transfer(wbuf, wlen, rbuf, rlen));
}

constexpr uint32_t kSpiBus = 1;
constexpr uint8_t kCs = 2;
Ads7953 *g_ads7953 = nullptr;
// Holds the last mode the driver set for each bus and chip select. spi_transfer passes it to the
// model, so each transfer is clocked with whatever spi_configure stored; a pair never configured
// gets a default-constructed entry.
std::map<std::pair<uint32_t, uint8_t>, SpiConfig> g_spi_cfg;  // per bus and chip select
// Counts every configure call, failed ones too, so a test can check that the driver sets the mode
// once per conversion.
unsigned g_configures = 0;
// A nonzero value here or in g_transfer_rc makes the matching bus function fail with that code.
// SetUp sets both back to 0.
dc_errcode g_configure_rc = 0;
dc_errcode g_transfer_rc = 0;

dc_errcode spi_configure(uint32_t bus, uint8_t cs, const dc_spi_mode_cfg *cfg)
{
    ++g_configures;
    // The forced failure returns before the mode is stored, so the model keeps the mode it had.
    if (g_configure_rc != 0)
        return g_configure_rc;
    g_spi_cfg[{bus, cs}] = {cfg->mode, cfg->bit_width, cfg->speed};
    return 0;
}

dc_errcode spi_transfer(uint32_t bus, uint8_t cs, uint32_t len, const void *tx, void *rx)
{
    // This is checked before the device lookup, so a forced error wins even on a bus or select
    // with no model.
    if (g_transfer_rc != 0)
        return g_transfer_rc;
    if (g_ads7953 == nullptr || bus != kSpiBus || cs != kCs)
        return static_cast<dc_errcode>(-ENODEV);
    return static_cast<dc_errcode>(g_ads7953->transfer(g_spi_cfg[{bus, cs}], static_cast<const uint8_t *>(tx),
                                                      static_cast<uint8_t *>(rx), len));
}

// A host may hand the drivers the SPI class's own functions.
static_assert(std::is_same_v<decltype(&dc_spi_set_config_mode), dc_chip_spi_configure_fn>);
static_assert(std::is_same_v<decltype(&dc_spi_transfer), dc_chip_spi_transfer_fn>);

constexpr dc_volsensor_ads7830_cfg k7830Cfg{kI2cAddr, kI2cBus, i2c_write_read};
// Mode 0, 16-bit words, 1 MHz: a mode the ADS7953 install takes without a warning. On a configure
// failure it is printed in hex as width=10,speed=f4240.
constexpr dc_spi_mode_cfg kMode{0, 16, 1000000};

// Magic and mask default to 0, which leaves the optional bit out of every command word.
// Ads7953CommandWords passes DC_ADS7953_OPTION_MAGIC with a mask to turn it on.
dc_volsensor_ads7953_cfg ads7953_cfg(uint32_t magic = 0, uint32_t mask = 0, dc_spi_mode_cfg mode = kMode)
{
    return {kCs, kSpiBus, mode, spi_configure, spi_transfer, magic, mask};
}

// Device 0 is an ADS7830, device 1 an ADS7953.
class Volsensor : public testing::Test {
protected:
    // The models are fixture members, but the bus functions reach them through globals. SetUp
    // therefore binds them before any device is created, and resets the bus state that outlives
    // each test.
    void SetUp() override
    {
        g_ads7830 = &adc8_;
        g_ads7953 = &adc12_;
        g_spi_cfg.clear();
        g_configures = 0;
        g_configure_rc = g_transfer_rc = 0;
        const dc_dev_cfg dev0{dc_volsensor_ads7830_install, &k7830Cfg};
        ASSERT_EQ(dc_new_volsensor(0, &dev0), 0u);
        create_ads7953(ads7953_cfg());
    }
    void TearDown() override
    {
        // All eight slots, 0 to 7, are deleted whatever a test made. A delete of an empty slot
        // returns an error, which is ignored here.
        for (uint32_t i = 0; i < 8; ++i)
            dc_delete_volsensor(i);
        // Cleared so that a later bus call gets -ENXIO or -ENODEV instead of reaching a model that
        // no longer exists.
        g_ads7830 = nullptr;
        g_ads7953 = nullptr;
    }
    // Slot 1 is freed first because dc_new_volsensor on a used slot fails (0x1A00002 in
    // ClassCodes). The ASSERT only leaves this helper, so the caller goes on after a failed
    // create.
    static void create_ads7953(const dc_volsensor_ads7953_cfg &cfg)
    {
        dc_delete_volsensor(1);
        const dc_dev_cfg dev{dc_volsensor_ads7953_install, &cfg};
        ASSERT_EQ(dc_new_volsensor(1, &dev), 0u);
    }

    Ads7830 adc8_;
    Ads7953 adc12_;
};

// ---- the class ------------------------------------------------------------------------

extern "C" {
// The bare device's only operation: it frees what bare_volsensor_install allocated.
static dc_errcode bare_volsensor_destroy(dc_volsensor_interf *obj)
{
    dc_free(obj);
    return 0;
}
// The interface is zeroed apart from destroy, so the class finds no get_addata operation and
// answers 0x1A00004, while delete still works.
static dc_errcode bare_volsensor_install(void **out)
{
    auto *obj = static_cast<dc_volsensor_interf *>(dc_malloc_zero(sizeof(dc_volsensor_interf), 0));
    obj->destroy = bare_volsensor_destroy;
    *out = obj;
    return 0;
}
}

TEST_F(Volsensor, ClassCodes)
{
    const dc_dev_cfg dev{dc_volsensor_ads7830_install, &k7830Cfg};
    const dc_dev_cfg bare{bare_volsensor_install, nullptr};
    ASSERT_EQ(dc_new_volsensor(7, &bare), 0u);
    uint32_t value = 0;
    struct Case {
        const char *what;
        dc_errcode got, want;
    };
    // The calls run in the order of the initializer list, and the cases rely on it. Slot 7 is read
    // before the last case deletes it, and slot 0 is already taken by SetUp, so the third case
    // fails as used.
    const Case cases[] = {
        {"new: index 8", dc_new_volsensor(8, &dev), 0x1A00001},
        {"new: no cfg", dc_new_volsensor(2, nullptr), 0x1A00001},
        {"new: slot used", dc_new_volsensor(0, &dev), 0x1A00002},
        {"ads7830 install: no out", dc_volsensor_ads7830_install(nullptr), 0x1A10001},
        {"ads7953 install: no out", dc_volsensor_ads7953_install(nullptr), 0x1A20001},
        {"get: empty slot", dc_volsensor_get_addata(2, 0, &value), 0x1A00003},
        {"get: no operation", dc_volsensor_get_addata(7, 0, &value), 0x1A00004},
        {"interrefad: index 8", dc_volsensor_enable_interrefad(8, 1), 0x1A00001},
        {"interrefad: empty slot", dc_volsensor_enable_interrefad(2, 1), 0x1A00003},
        {"interrefad: ads7830", dc_volsensor_enable_interrefad(0, 1), 0},
        {"interrefad: ads7953 has none", dc_volsensor_enable_interrefad(1, 1), 0x1A00004},
        {"self test", dc_volsensor_self_test(1), 0},
        {"show: index 8", dc_volsensor_show(8), 0x1A00001},
        {"delete: empty slot", dc_delete_volsensor(2), 0x1A00003},
        {"delete", dc_delete_volsensor(7), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

TEST_F(Volsensor, GetAddataAnnouncesBadArguments)
{
    struct Case {
        uint32_t index;
        bool value;
        const char *out;
    };
    // The null pointer is reported before the index is looked at. Index 2 (an empty slot) and
    // index 8 both print the NULL line and give 0x1A00001; only a real pointer with index 8
    // reaches the index check.
    const Case cases[] = {
        {2, false, "dc_volsensor_get_addata: param is NULL\n"},
        {8, false, "dc_volsensor_get_addata: param is NULL\n"},
        {8, true, "dc_volsensor_get_addata: invalid index: 8\n"},
    };
    for (const Case &c : cases) {
        uint32_t value = 0;
        CaptureStdout();
        EXPECT_EQ(dc_volsensor_get_addata(c.index, 0, c.value ? &value : nullptr), 0x1A00001u);
        EXPECT_EQ(GetCapturedStdout(), c.out);
    }
}

// ---- ADS7830 --------------------------------------------------------------------------------

TEST_F(Volsensor, Ads7830CommandBytesAndTheSecondAnswer)
{
    // The command byte the driver sends for each channel, taken as given; the model's channel_of
    // maps each one back to its channel.
    const uint8_t command[8] = {0x8C, 0xCC, 0x9C, 0xDC, 0xAC, 0xEC, 0xBC, 0xFC};
    for (uint32_t ch = 0; ch < 8; ++ch)
        adc8_.values[ch] = static_cast<uint8_t>(0x10 * ch + 3);
    // Backwards, so that the answer to each first command is another channel's.
    for (uint32_t ch = 8; ch-- > 0;) {
        SCOPED_TRACE(ch);
        adc8_.commands.clear();
        uint32_t value = 0xFFFF;
        EXPECT_EQ(dc_volsensor_get_addata(0, ch, &value), 0u);
        // This holds only if the second answer is kept. Run backwards, the first answer to each
        // command carries a channel other than the one asked for.
        EXPECT_EQ(value, adc8_.values[ch]);
        EXPECT_THAT(adc8_.commands, ElementsAre(command[ch], command[ch]));
        EXPECT_EQ(Ads7830::channel_of(command[ch]), ch);
    }
    uint32_t value = 0xFFFF;
    // Channel 8 is rejected before any bus traffic: 16 transfers are exactly two for each of the
    // eight good reads.
    EXPECT_EQ(dc_volsensor_get_addata(0, 8, &value), 0x1A10001u);
    EXPECT_EQ(adc8_.transfers, 16u);
}

TEST_F(Volsensor, Ads7830BusFailures)
{
    adc8_.values[4] = 200;
    uint32_t value = 0xFFFF;
    ASSERT_EQ(dc_volsensor_get_addata(0, 4, &value), 0u);
    // A failed first transaction is not looked at: the second's answer counts.
    adc8_.fail_next = 1;
    value = 0xFFFF;
    EXPECT_EQ(dc_volsensor_get_addata(0, 4, &value), 0u);
    EXPECT_EQ(value, 200u);

    // With both transactions failing, -EIO comes back and is printed as rt=fffffffb. The output
    // word is set to 0 rather than left at 200.
    adc8_.fail_next = 2;
    CaptureStdout();
    EXPECT_EQ(dc_volsensor_get_addata(0, 4, &value), kBusEio);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("i2c_write_read err!rt=fffffffb\n"));
    EXPECT_EQ(value, 0u);
}

TEST_F(Volsensor, Ads7830Show)
{
    for (uint32_t ch = 0; ch < 8; ++ch)
        adc8_.values[ch] = static_cast<uint8_t>(ch * 30);
    CaptureStdout();
    EXPECT_EQ(dc_volsensor_show(0), 0u);
    // Address 0x4B is printed in decimal as 75, then one line per channel with its value in
    // decimal.
    EXPECT_EQ(GetCapturedStdout(), "ad7830-i2c:2,device addr:75\nch[0]=0\nch[1]=30\nch[2]=60\nch[3]=90\n"
                                   "ch[4]=120\nch[5]=150\nch[6]=180\nch[7]=210\n");
    // With the chip absent, show returns the model's -ENXIO, the failure is reported for channel
    // 0, and no ch[] line is printed.
    adc8_.present = false;
    CaptureStdout();
    EXPECT_EQ(dc_volsensor_show(0), static_cast<dc_errcode>(-ENXIO));
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, testing::StartsWith("ad7830-i2c:2,device addr:75\n"));
    EXPECT_THAT(out, HasSubstr("ads7830 read volsensor failed,channo=0\n"));
    EXPECT_THAT(out, testing::Not(HasSubstr("ch[")));
}

// ---- ADS7953 --------------------------------------------------------------------------------

TEST_F(Volsensor, Ads7953CommandWords)
{
    constexpr uint32_t kMagic = DC_ADS7953_OPTION_MAGIC;
    struct Case {
        uint32_t channel, magic, mask;
        uint16_t word;
    };
    // The words fit 0x1800 + (channel << 7), plus 0x40 only when the magic matches and the mask
    // has the channel's bit. Channel 3 gives 0x1800 + 0x180 = 0x1980, or 0x19C0 with mask 0x8;
    // channel 15 gives 0x1F80.
    const Case cases[] = {
        {3, 0, 0, 0x1980},
        {3, kMagic, 0x8, 0x19C0},
        {3, kMagic, 0x4, 0x1980},        // another channel's bit
        {3, kMagic - 1, 0x8, 0x1980},    // the mask counts only with the magic
        {0, 0, 0xFFFF, 0x1800},
        {0, kMagic, 0x1, 0x1840},
        {15, kMagic, 0x8000, 0x1FC0},
        {15, 0, 0, 0x1F80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        create_ads7953(ads7953_cfg(c.magic, c.mask));
        adc12_.frames.clear();
        adc12_.configs.clear();
        // A distinct value per channel, so a conversion of the wrong channel would show.
        adc12_.values[c.channel] = 0x800 + c.channel;
        uint32_t value = 0;
        EXPECT_EQ(dc_volsensor_get_addata(1, c.channel, &value), 0u);
        EXPECT_EQ(value, 0x800 + c.channel);
        // Each conversion sends three identical frames, 6 bytes on the bus (len=6 in
        // Ads7953BusFailures), after exactly one mode set.
        EXPECT_THAT(adc12_.frames, ElementsAre(c.word, c.word, c.word));
        ASSERT_EQ(adc12_.configs.size(), 1u);
        EXPECT_EQ(adc12_.configs[0].bits, 16);
        EXPECT_EQ(adc12_.configs[0].speed, 1000000u);
    }
    // The mode is set again before every conversion.
    g_configures = 0;
    uint32_t value = 0;
    for (uint32_t ch : {1, 2, 3})
        EXPECT_EQ(dc_volsensor_get_addata(1, ch, &value), 0u);
    EXPECT_EQ(g_configures, 3u);
}

TEST_F(Volsensor, Ads7953AnswerMustCarryTheChannel)
{
    struct Case {
        uint32_t channel;
        uint16_t answer;
        dc_errcode rc;
        uint32_t value;
        const char *line;
    };
    // The answer's top four bits carry the channel and the low twelve the value, so 0x3ABC is
    // channel 3 with 0xABC. An answer from a different channel gives 0x1A20006 and leaves value at
    // 0x5555; 0xFFFF read on channel 15 gives 0xFFF.
    const Case cases[] = {
        {3, 0x3ABC, 0, 0xABC, ""},
        {3, 0x2ABC, 0x1A20006, 0x5555, "result ch 2 not equa ch 3 you wanted, please slow speed of spi\n"},
        {0, 0xF000, 0x1A20006, 0x5555, "result ch 15 not equa ch 0 you wanted"},
        {15, 0xFFFF, 0, 0xFFF, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        adc12_.answer = c.answer;
        uint32_t value = 0x5555;
        CaptureStdout();
        EXPECT_EQ(dc_volsensor_get_addata(1, c.channel, &value), c.rc);
        EXPECT_THAT(GetCapturedStdout(), HasSubstr(c.line));
        EXPECT_EQ(value, c.value);
    }
    adc12_.answer.reset();
    uint32_t value = 0;
    const auto frames = adc12_.frames.size();
    // Channels from 16 up, 0xFFFFFFFF included, are rejected with 0x1A20001 before any frame is
    // sent.
    EXPECT_EQ(dc_volsensor_get_addata(1, 16, &value), 0x1A20001u);
    EXPECT_EQ(dc_volsensor_get_addata(1, 0xFFFFFFFFu, &value), 0x1A20001u);
    EXPECT_EQ(adc12_.frames.size(), frames);
}

TEST_F(Volsensor, Ads7953BusFailures)
{
    uint32_t value = 0x5555;
    // The mode set fails first. Its code comes back as is, the mode is printed in hex (16 as 10,
    // 1000000 as f4240), and no frame is sent.
    g_configure_rc = 0x1700004;
    CaptureStdout();
    EXPECT_EQ(dc_volsensor_get_addata(1, 5, &value), 0x1700004u);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("cfg mode err!index=1,cs=2,mode=0,width=10,speed=f4240,rt=1700004\n"));
    EXPECT_TRUE(adc12_.frames.empty());

    g_configure_rc = 0;
    // A transfer failure returns -EIO and leaves the output word untouched.
    g_transfer_rc = kBusEio;
    CaptureStdout();
    EXPECT_EQ(dc_volsensor_get_addata(1, 5, &value), kBusEio);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("send data err!index=1,cs=2,len=6,rt=fffffffb\n"));
    EXPECT_EQ(value, 0x5555u);

    // The lock was given back each time.
    g_transfer_rc = 0;
    adc12_.values[5] = 0x123;
    EXPECT_EQ(dc_volsensor_get_addata(1, 5, &value), 0u);
    EXPECT_EQ(value, 0x123u);
}

TEST_F(Volsensor, Ads7953InitWarnsAboutTheMode)
{
    struct Case {
        dc_spi_mode_cfg mode;
        const char *line;
    };
    const Case cases[] = {
        {{0, 8, 500000}, "ADS7953 need bit width is 16, but you set 8\n"},
        {{1, 16, 500000}, "ADS7953 need cs falling edge in every transfer word, but you set CPH\n"},
    };
    // A bad mode only prints a warning: create_ads7953 still asserts that the install succeeded.
    for (const Case &c : cases) {
        CaptureStdout();
        create_ads7953(ads7953_cfg(0, 0, c.mode));
        EXPECT_THAT(GetCapturedStdout(), HasSubstr(c.line));
    }
    // The cross-process lock of every ADS7953.
    EXPECT_EQ(access("/tmp/flock/01A20001", F_OK), 0);
}

TEST_F(Volsensor, Ads7953Show)
{
    for (uint32_t ch = 0; ch < 16; ++ch)
        adc12_.values[ch] = static_cast<uint16_t>(ch * 0x101);
    CaptureStdout();
    EXPECT_EQ(dc_volsensor_show(1), 0u);
    // Show prints bus, select and mode, then each channel in decimal and in hex; the lambda
    // formats the hex part with %x.
    std::string want = "ad7953-spi:1,cs:2,bit_width:16,mode:0,speed:1000000\n";
    for (uint32_t ch = 0; ch < 16; ++ch)
        want += "ch[" + std::to_string(ch) + "]= " + std::to_string(ch * 0x101) + " = 0x" +
                [](unsigned v) {
                    char hex[16];
                    std::snprintf(hex, sizeof hex, "%x", v);
                    return std::string(hex);
                }(ch * 0x101) + "\n";
    EXPECT_EQ(GetCapturedStdout(), want);

    // With every answer on channel 15, reads of channels 0 to 14 fail with 0x1A20006, and each is
    // printed with its code and channel. Show still returns 0, and channel 15 matches and prints
    // its value 0.
    adc12_.answer = 0xF000;  // always channel 15
    CaptureStdout();
    EXPECT_EQ(dc_volsensor_show(1), 0u);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("<1a20006>ads7953_get_addata(0)\n"));
    EXPECT_THAT(out, HasSubstr("<1a20006>ads7953_get_addata(14)\nch[15]= 0 = 0x0\n"));
}

}  // namespace
