// The SPI class and its user-space driver against the simulated controller
// nodes: class codes, per chip-select configuration, transfers and the
// request records the controller receives.
#include <varda/os.h>
#include <varda/spi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <varda_sim/board.h>
#include <varda_sim/spi.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using namespace varda::sim;

// Class-level codes share the 0x17000xx range and the user-space driver's codes the 0x17100xx
// range, as the tests below expect them.
constexpr dc_errcode kClsBad = 0x1700001;
constexpr dc_errcode kClsUsed = 0x1700002;
constexpr dc_errcode kClsEmpty = 0x1700003;
constexpr dc_errcode kClsNoOp = 0x1700004;
constexpr dc_errcode kSpiBad = 0x1710001;
constexpr dc_errcode kReopened = 0x1710002;
constexpr dc_errcode kSpiOpenFailed = 0x1710007;
constexpr dc_errcode kRawFailure = 0xFFFFFFFF;  // a failed request's -1

// A chip that keeps what it was sent and answers each byte inverted.
class EchoChip : public SpiChip {
public:
    // Records the configuration of each call and a copy of what was sent. When tx is null the copy
    // stays all zeros, because the vector is filled with zeros first. The copy is then written to
    // rx with every bit inverted, so a sent 1 comes back as 0xFE and a receive-only byte comes
    // back as 0xFF.
    int transfer(const SpiConfig &cfg, const uint8_t *tx, uint8_t *rx, std::size_t len) override
    {
        configs.push_back(cfg);
        got.emplace_back(len, 0);
        if (tx != nullptr)
            std::memcpy(got.back().data(), tx, len);
        for (std::size_t i = 0; rx != nullptr && i < len; ++i)
            rx[i] = static_cast<uint8_t>(~got.back()[i]);
        return 0;
    }
    // One entry per transfer, in call order, in step with got.
    std::vector<SpiConfig> configs;
    std::vector<std::vector<uint8_t>> got;
};

// Reads a T from a request's input bytes at offset. It returns a zero T when the field would run
// past the record, so a short record fails the comparison instead of reading out of bounds. For
// example, a uint32_t at offset 28 of a 32-byte record just fits.
template <class T>
T field(const SocRequest &r, std::size_t offset)
{
    T v{};
    if (offset + sizeof v <= r.in.size())
        std::memcpy(&v, r.in.data() + offset, sizeof v);
    return v;
}

class Spi : public testing::Test {
protected:
    // Only buses 0 and 2 get controller nodes. Creations on other bus numbers meet a missing node
    // or a refused number.
    void SetUp() override
    {
        bus0_ = &Board::instance().emplace<SpiBusDevice>("/dev/vexo_spi0", 0);
        bus2_ = &Board::instance().emplace<SpiBusDevice>("/dev/vexo_spi2", 2);
    }
    void TearDown() override
    {
        for (uint32_t i = 0; i < DC_SPI_DEV_NUM; ++i)
            dc_delete_spi(i);
        Board::instance().clear();
    }

    // SPI device `index` over `bus` with the user-space driver.
    static dc_errcode create(uint32_t index, uint8_t bus)
    {
        const dc_dev_cfg cfg{dc_spi_usr_install, &bus};
        return dc_new_spi(index, &cfg);
    }

    SpiBusDevice *bus0_ = nullptr;
    SpiBusDevice *bus2_ = nullptr;
};

// ---- a host's own driver, to reach the class rules ---------------------------------

struct Fake {
    // Being the only member, ops shares the object's address, so the Fake handed out by install
    // can serve as the interface object.
    dc_spi_interf ops;
};
// Counts destroy calls so a test can check that a failed init destroyed the new object exactly
// once.
unsigned g_destroyed = 0;
// Set nonzero to make fake_spi_init fail and see that code come back from dc_new_spi.
dc_errcode g_init_rc = 0;
// Returned by destroy so a test can see that dc_delete_spi does not pass the failure on.
dc_errcode g_destroy_rc = 0;

dc_errcode fake_spi_init(dc_spi_interf *, const void *) { return g_init_rc; }
// Destroy frees its own object, so the class must not free it again.
dc_errcode fake_spi_destroy(dc_spi_interf *obj)
{
    ++g_destroyed;
    dc_free(obj);
    return g_destroy_rc;
}
// Only init and destroy: every SPI operation is missing.
dc_errcode bare_spi_install(void **out)
{
    auto *f = static_cast<Fake *>(dc_malloc_zero(sizeof(Fake), 0));
    f->ops.init = fake_spi_init;
    f->ops.destroy = fake_spi_destroy;
    *out = f;
    return 0;
}
// A zeroed static object with no destroy, which the class refuses as empty.
dc_spi_interf g_no_destroy{};
dc_errcode no_destroy_spi_install(void **out)
{
    *out = &g_no_destroy;
    return 0;
}
// Reports success without handing out an object.
dc_errcode null_spi_install(void **) { return 0; }
// A driver's install failure code, expected back from dc_new_spi unchanged.
dc_errcode failing_spi_install(void **) { return 0x1715555; }

TEST_F(Spi, CreationAndDeletionCodes)
{
    const dc_dev_cfg bare{bare_spi_install, nullptr};
    const dc_dev_cfg no_install{nullptr, nullptr};
    const dc_dev_cfg no_object{null_spi_install, nullptr};
    const dc_dev_cfg no_destroy{no_destroy_spi_install, nullptr};
    const dc_dev_cfg install_fails{failing_spi_install, nullptr};
    struct Case {
        const char *name;
        uint32_t index;
        const dc_dev_cfg *cfg;
        dc_errcode want;
    };
    // None of these creations may leave an object in slot 0.
    const Case cases[] = {
        {"index 8", 8, &bare, kClsBad},
        {"null cfg", 0, nullptr, kClsBad},
        {"null install", 0, &no_install, kClsBad},
        {"install fails", 0, &install_fails, 0x1715555},
        {"no object", 0, &no_object, kClsEmpty},
        {"no destroy", 0, &no_destroy, kClsEmpty},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dc_new_spi(c.index, c.cfg), c.want);
        EXPECT_EQ(g_spi_interf[0], nullptr);
    }

    // Index 8 is refused, while 7 is accepted.
    ASSERT_EQ(dc_new_spi(7, &bare), 0u);
    dc_spi_interf *first = g_spi_interf[7];
    // A second creation on a used slot keeps the first object in place.
    EXPECT_EQ(dc_new_spi(7, &bare), kClsUsed);
    EXPECT_EQ(g_spi_interf[7], first);

    g_destroyed = 0;
    // A failing init returns its own code, and the class destroys the half-made object and empties
    // the slot.
    g_init_rc = 0x1710042;
    EXPECT_EQ(dc_new_spi(3, &bare), 0x1710042u);
    g_init_rc = 0;
    EXPECT_EQ(g_destroyed, 1u);
    EXPECT_EQ(g_spi_interf[3], nullptr);

    EXPECT_EQ(dc_delete_spi(8), kClsBad);
    EXPECT_EQ(dc_delete_spi(3), kClsEmpty);
    // Delete still returns 0 and empties the slot when destroy reports a failure.
    g_destroy_rc = 0x171000E;
    EXPECT_EQ(dc_delete_spi(7), 0u);
    g_destroy_rc = 0;
    EXPECT_EQ(g_spi_interf[7], nullptr);
}

TEST_F(Spi, DispatchCodes)
{
    const dc_dev_cfg bare{bare_spi_install, nullptr};
    ASSERT_EQ(dc_new_spi(1, &bare), 0u);
    dc_spi_mode_cfg mode{};
    uint8_t buf[4] = {};
    struct Op {
        const char *name;
        std::function<dc_errcode(uint32_t)> call;
    };
    const Op ops[] = {
        {"self_test", [](uint32_t i) { return dc_spi_self_test(i); }},
        {"show", [](uint32_t i) { return dc_spi_show(i); }},
        {"reset", [](uint32_t i) { return dc_spi_reset(i); }},
        {"set_config_mode", [&](uint32_t i) { return dc_spi_set_config_mode(i, 0, &mode); }},
        {"get_config_mode", [&](uint32_t i) { return dc_spi_get_config_mode(i, 0, &mode); }},
        {"transfer", [&](uint32_t i) { return dc_spi_transfer(i, 0, 4, buf, buf); }},
        {"set_gpio_cs", [&](uint32_t i) { return dc_spi_set_gpio_cs(i, buf); }},
    };
    // For each operation the index is checked first, then whether the slot has an object, then
    // whether the driver provides the operation: 8 gives kClsBad, empty slot 2 gives kClsEmpty,
    // and bare slot 1 gives kClsNoOp.
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.call(8), kClsBad);
        EXPECT_EQ(op.call(2), kClsEmpty);
        EXPECT_EQ(op.call(1), kClsNoOp);
    }
    // A missing record is refused before the slot is looked at.
    EXPECT_EQ(dc_spi_set_config_mode(1, 0, nullptr), kClsBad);
    // Slot 2 is empty, yet the null record wins with kClsBad.
    EXPECT_EQ(dc_spi_get_config_mode(2, 0, nullptr), kClsBad);
    EXPECT_EQ(dc_spi_set_gpio_cs(2, nullptr), kClsBad);
    // The buffers of a transfer are the driver's to check.
    EXPECT_EQ(dc_spi_transfer(1, 0, 4, nullptr, nullptr), kClsNoOp);
}

TEST_F(Spi, InitOpensTheBusNodeOfTheFirstByte)
{
    // Only the first byte of the init data counts.
    const uint32_t word = 0x0402;
    // On a little-endian host the first byte of 0x0402 is 0x02, so bus 2 is opened and bus 0 is
    // not.
    const dc_dev_cfg cfg{dc_spi_usr_install, &word};
    ASSERT_EQ(dc_new_spi(0, &cfg), 0u);
    EXPECT_EQ(bus2_->open_count, 1u);
    EXPECT_EQ(bus0_->open_count, 0u);
    struct stat st{};
    EXPECT_EQ(stat("/tmp/flock/01710001", &st), 0) << "all SPI buses share one cross-process lock";

    const uint8_t bus = 0;
    // Running init again on an object that already has its bus open is refused with kReopened.
    EXPECT_EQ(g_spi_interf[0]->init(g_spi_interf[0], &bus), kReopened);

    // Failed creations free their objects (the leak check of the sanitizer
    // build watches this).
    EXPECT_EQ(create(1, 4), kSpiBad);
    // Bus 3 has no node on the board, so opening it fails, while 4 is refused as a bus number
    // before any open.
    EXPECT_EQ(create(1, 3), kSpiOpenFailed);
    const dc_dev_cfg no_param{dc_spi_usr_install, nullptr};
    // Missing init data is refused as a bad argument.
    EXPECT_EQ(dc_new_spi(1, &no_param), kSpiBad);
    EXPECT_EQ(g_spi_interf[1], nullptr);

    // Deleting closes the bus node exactly once, which frees the index for the next creation.
    ASSERT_EQ(dc_delete_spi(0), 0u);
    EXPECT_EQ(bus2_->close_count, 1u);
    EXPECT_EQ(create(0, 2), 0u) << "the same index can be created again";
}

TEST_F(Spi, ConfigurationRoundTripPerChipSelect)
{
    ASSERT_EQ(create(4, 2), 0u);
    const uint8_t selects[] = {0, 1, 2, 3, 255};
    for (uint8_t cs : selects) {
        // For cs 255, the mode is 255 % 4 = 3 with 0x08 set, giving 0x0B; the width is 16 because
        // 255 is odd; the speed is 1,000,255. The record checked below carries these values.
        const dc_spi_mode_cfg cfg{static_cast<uint8_t>(cs % 4 | 0x08), static_cast<uint8_t>(cs % 2 ? 16 : 8),
                                  1000000u + cs};
        ASSERT_EQ(dc_spi_set_config_mode(4, cs, &cfg), 0u) << int(cs);
    }
    for (uint8_t cs : selects) {
        SCOPED_TRACE(int(cs));
        // 0xEE fill values make a get that writes nothing fail the checks.
        dc_spi_mode_cfg got{0xEE, 0xEE, 0xEEEEEEEE};
        ASSERT_EQ(dc_spi_get_config_mode(4, cs, &got), 0u);
        EXPECT_EQ(got.mode, cs % 4 | 0x08);
        EXPECT_EQ(got.bit_width, cs % 2 ? 16 : 8);
        EXPECT_EQ(got.speed, 1000000u + cs);
        EXPECT_EQ(bus2_->config(cs).speed, 1000000u + cs);
    }

    // The configuration record as the controller receives it.
    const auto sets = bus2_->requests_of(SpiBusDevice::kConfig);
    ASSERT_EQ(sets.size(), 5u);
    const SocRequest &last = sets.back();
    // The 16-byte record holds word 0 as zero, word 1 as the bus, word 2 as the speed, then the
    // bytes chip select, mode, width and one zero.
    ASSERT_EQ(last.in.size(), 16u);
    EXPECT_EQ(last.word(0), 0u);
    EXPECT_EQ(last.word(1), 2u) << "bus";
    EXPECT_EQ(last.word(2), 1000255u) << "speed";
    EXPECT_THAT(std::vector<uint8_t>(last.in.begin() + 12, last.in.end()), ElementsAre(255, 0x0B, 16, 0));
    const auto gets = bus2_->requests_of(SpiBusDevice::kGetConfig);
    ASSERT_EQ(gets.size(), 5u);
    // gets[1] is the query for chip select 1. Its speed word is still zero because the driver
    // zeroes the record before the controller fills it.
    EXPECT_EQ(gets[1].word(1), 2u);
    EXPECT_EQ(gets[1].word(2), 0u) << "the get record starts zeroed";
    EXPECT_EQ(gets[1].in[12], 1);
}

TEST_F(Spi, InvalidChipSelectsNeverReachTheController)
{
    ASSERT_EQ(create(0, 0), 0u);
    dc_spi_mode_cfg cfg{0, 8, 1000};
    uint8_t buf[2] = {};
    // Chip selects 0 to 3 and 255 are accepted elsewhere, so these values lie outside the accepted
    // set.
    for (uint8_t cs : {4, 5, 128, 254}) {
        SCOPED_TRACE(int(cs));
        EXPECT_EQ(dc_spi_set_config_mode(0, cs, &cfg), kSpiBad);
        EXPECT_EQ(dc_spi_get_config_mode(0, cs, &cfg), kSpiBad);
        EXPECT_EQ(dc_spi_transfer(0, cs, 2, buf, buf), kSpiBad);
    }
    // The driver refused every call itself, so bus 0 recorded no request at all.
    EXPECT_TRUE(bus0_->requests.empty());
}

TEST_F(Spi, TransferRequestAndData)
{
    ASSERT_EQ(create(0, 0), 0u);
    // Chips at chip select 1 and at 255, so both an ordinary and the special select are exercised.
    auto &chip = bus0_->emplace_chip<EchoChip>(1);
    auto &special = bus0_->emplace_chip<EchoChip>(255);
    const dc_spi_mode_cfg cfg{3, 8, 25000000};
    ASSERT_EQ(dc_spi_set_config_mode(0, 1, &cfg), 0u);

    const uint8_t tx[5] = {1, 2, 3, 4, 5};
    uint8_t rx[5] = {};
    ASSERT_EQ(dc_spi_transfer(0, 1, 5, tx, rx), 0u);
    ASSERT_EQ(chip.got.size(), 1u);
    EXPECT_THAT(chip.got[0], ElementsAre(1, 2, 3, 4, 5));
    EXPECT_EQ(chip.configs[0].mode, 3);
    EXPECT_EQ(chip.configs[0].speed, 25000000u);
    EXPECT_THAT(rx, ElementsAre(0xFE, 0xFD, 0xFC, 0xFB, 0xFA));

    auto trans = bus0_->requests_of(SpiBusDevice::kTrans);
    ASSERT_EQ(trans.size(), 1u);
    const SocRequest &r = trans[0];
    // The 32-byte transfer record carries the chip select, a zero word, the caller's tx and rx
    // addresses as 64-bit values at offsets 8 and 16, the length at 24 and a zero word at 28. The
    // controller is given the buffers' addresses, not copies of them.
    ASSERT_EQ(r.in.size(), 32u);
    EXPECT_EQ(r.word(0), 1u) << "chip select";
    EXPECT_EQ(r.word(1), 0u);
    EXPECT_EQ(r.u64(8), static_cast<uint64_t>(reinterpret_cast<uintptr_t>(tx)));
    EXPECT_EQ(r.u64(16), static_cast<uint64_t>(reinterpret_cast<uintptr_t>(rx)));
    EXPECT_EQ(field<uint32_t>(r, 24), 5u);
    EXPECT_EQ(field<uint32_t>(r, 28), 0u);

    // Receive only: no transmit address; the chip sees zeros go out.
    uint8_t in[3] = {};
    ASSERT_EQ(dc_spi_transfer(0, 255, 3, nullptr, in), 0u);
    trans = bus0_->requests_of(SpiBusDevice::kTrans);
    ASSERT_EQ(trans.size(), 2u);
    EXPECT_EQ(trans[1].word(0), 255u);
    EXPECT_EQ(trans[1].u64(8), 0u);
    EXPECT_THAT(special.got.at(0), ElementsAre(0, 0, 0));
    EXPECT_THAT(in, ElementsAre(0xFF, 0xFF, 0xFF));

    // With both buffers null the driver refuses before sending, unlike the bare driver in
    // DispatchCodes, which has no transfer at all. The request count stays at two.
    EXPECT_EQ(dc_spi_transfer(0, 1, 3, nullptr, nullptr), kSpiBad);
    EXPECT_EQ(bus0_->requests_of(SpiBusDevice::kTrans).size(), 2u);
}

TEST_F(Spi, FailedRequestsReturnTheirRawResult)
{
    ASSERT_EQ(create(0, 0), 0u);
    const dc_spi_mode_cfg set{1, 8, 5000};
    ASSERT_EQ(dc_spi_set_config_mode(0, 2, &set), 0u);
    // Every later ioctl on bus 0 fails with EIO until the fault is cleared.
    bus0_->faults.ioctl_errno = EIO;

    CaptureStdout();
    // The driver returns the request's raw -1 instead of mapping it to one of its own codes.
    EXPECT_EQ(dc_spi_set_config_mode(0, 2, &set), kRawFailure);
    dc_spi_mode_cfg got{0xEE, 0xEE, 0xEEEEEEEE};
    EXPECT_EQ(dc_spi_get_config_mode(0, 2, &got), kRawFailure);
    uint8_t buf[2] = {};
    EXPECT_EQ(dc_spi_transfer(0, 2, 2, buf, nullptr), kRawFailure);
    EXPECT_EQ(dc_spi_reset(0), kRawFailure);
    EXPECT_EQ(dc_spi_set_gpio_cs(0, buf), kRawFailure);
    const std::string out = GetCapturedStdout();
    // Each failing request prints its command name with the raw result in hex.
    for (const char *line : {"ZOSPI_CMD_CONFIG error!rt=0xffffffff", "ZOSPI_CMD_GET_CONFIG error!rt=0xffffffff",
                             "ZOSPI_CMD_TRANS error!rt=0xffffffff", "ZOSPI_CMD_RESET error!rt=0xffffffff",
                             "ZOSPI_CMD_GPIO_CS error!rt=0xffffffff"})
        EXPECT_THAT(out, HasSubstr(line));
    // The caller's record is filled from the zeroed request record.
    EXPECT_EQ(got.mode, 0);
    EXPECT_EQ(got.bit_width, 0);
    EXPECT_EQ(got.speed, 0u);

    // The lock was given back each time.
    bus0_->faults.ioctl_errno = 0;
    // A lock still held after the failures above would keep this call from succeeding.
    EXPECT_EQ(dc_spi_get_config_mode(0, 2, &got), 0u);
    EXPECT_EQ(got.speed, 5000u);
}

TEST_F(Spi, ResetAndGpioChipSelectReachTheController)
{
    ASSERT_EQ(create(0, 0), 0u);
    ASSERT_EQ(dc_spi_reset(0), 0u);
    EXPECT_EQ(bus0_->resets, 1u);
    const uint32_t record[3] = {7, 1, 0};
    ASSERT_EQ(dc_spi_set_gpio_cs(0, record), 0u);
    ASSERT_EQ(bus0_->gpio_cs_records.size(), 1u);
    EXPECT_EQ(bus0_->gpio_cs_records[0], record) << "the record is handed over unchanged";
    // The user-space driver implements self test and show and returns 0, where the bare driver
    // gave kClsNoOp.
    EXPECT_EQ(dc_spi_self_test(0), 0u);
    EXPECT_EQ(dc_spi_show(0), 0u);
}

}  // namespace
