// The temperature sensor class, the ADT75 driver against a chip model, and
// the TPM byte functions against the simulated /dev/tpm_char0.
#include <varda/os.h>
#include <varda/tempsensor.h>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <varda_sim/board.h>
#include <varda_sim/sensors.h>
#include <varda_sim/tpm.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using namespace varda::sim;

// The only bus and address the fake I2C function answers on; 0x48 is the 72 printed by show.
constexpr uint32_t kBus = 1;
constexpr uint32_t kAddr = 0x48;

// The chip model behind the fake bus. It is null outside a test, so stray bus calls get -ENXIO.
Adt75 *g_adt75 = nullptr;

// Forwards to the chip model only for kBus and kAddr, and casts the model's int result straight
// into the returned code. Any other target, or no model, gives -ENXIO.
dc_errcode bus_write_read(uint32_t bus, uint32_t addr, uint32_t wlen, const uint8_t *wbuf, uint32_t rlen, uint8_t *rbuf)
{
    if (g_adt75 == nullptr || bus != kBus || addr != kAddr)
        return static_cast<dc_errcode>(-ENXIO);
    return static_cast<dc_errcode>(g_adt75->transfer(wbuf, wlen, rbuf, rlen));
}

// Fields in order: device address, bus, and the write-read function the driver calls.
const dc_tempsensor_adt75_cfg kAdt75Cfg{kAddr, kBus, bus_write_read};

extern "C" {
// A host driver without read_temp.
static dc_errcode bare_tempsensor_destroy(dc_tempsensor_interf *obj)
{
    dc_free(obj);
    return 0;
}
// The object is zeroed and only destroy is set, so read_temp stays null and the class answers
// kClsNoOp (0x1800004).
static dc_errcode bare_tempsensor_install(void **out)
{
    auto *obj = static_cast<dc_tempsensor_interf *>(dc_malloc_zero(sizeof(dc_tempsensor_interf), 0));
    obj->destroy = bare_tempsensor_destroy;
    *out = obj;
    return 0;
}
}

class Tempsensor : public testing::Test {
protected:
    // Every test starts with the ADT75 driver in slot 0, talking to chip_.
    void SetUp() override
    {
        g_adt75 = &chip_;
        const dc_dev_cfg dev{dc_tempsensor_adt75_install, &kAdt75Cfg};
        ASSERT_EQ(dc_new_tempsensor(0, &dev), 0u);
    }
    void TearDown() override
    {
        // Deletes all eight slots and ignores the codes of the empty ones.
        for (uint32_t i = 0; i < 8; ++i)
            dc_delete_tempsensor(i);
        g_adt75 = nullptr;
    }
    Adt75 chip_;
};

TEST_F(Tempsensor, ClassCodes)
{
    const dc_dev_cfg dev{dc_tempsensor_adt75_install, &kAdt75Cfg};
    const dc_dev_cfg bare{bare_tempsensor_install, nullptr};
    ASSERT_EQ(dc_new_tempsensor(7, &bare), 0u);
    int value = 0;
    struct Case {
        const char *what;
        dc_errcode got, want;
    };
    // The calls run in the order listed, while the array is built and before any check. "slot
    // used" relies on SetUp's slot 0, "read: no operation" on slot 7 created above, and "delete"
    // must come last to remove slot 7.
    const Case cases[] = {
        {"new: index 8", dc_new_tempsensor(8, &dev), 0x1800001},
        {"new: no cfg", dc_new_tempsensor(1, nullptr), 0x1800001},
        {"new: slot used", dc_new_tempsensor(0, &dev), 0x1800002},
        {"new: no init data", [&] {
             const dc_dev_cfg none{dc_tempsensor_adt75_install, nullptr};
             return dc_new_tempsensor(1, &none);
         }(), 0x1810001},
        {"install: no out", dc_tempsensor_adt75_install(nullptr), 0x1810001},
        {"read: empty slot", dc_tempsensor_read_temp(1, &value), 0x1800003},
        {"read: no operation", dc_tempsensor_read_temp(7, &value), 0x1800004},
        {"self test", dc_tempsensor_self_test(0), 0},
        {"self test: index 8", dc_tempsensor_self_test(8), 0x1800001},
        {"show: empty slot", dc_tempsensor_show(1), 0x1800003},
        {"delete: index 8", dc_delete_tempsensor(8), 0x1800001},
        {"delete: empty slot", dc_delete_tempsensor(1), 0x1800003},
        {"delete", dc_delete_tempsensor(7), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

TEST_F(Tempsensor, ReadTempAnnouncesBadArguments)
{
    struct Case {
        uint32_t index;
        bool value;
        const char *out;
    };
    const Case cases[] = {
        {0, false, "dc_tempsensor_read_temp: param is NULL\n"},
        {9, false, "dc_tempsensor_read_temp: param is NULL\n"},  // the pointer is looked at first
        {8, true, "dc_tempsensor_read_temp: invalid index: 8\n"},
    };
    for (const Case &c : cases) {
        int value = 0;
        CaptureStdout();
        EXPECT_EQ(dc_tempsensor_read_temp(c.index, c.value ? &value : nullptr), 0x1800001u);
        EXPECT_EQ(GetCapturedStdout(), c.out);
    }
    // None of the refused reads reached the chip.
    EXPECT_EQ(chip_.transfers, 0u);
}

TEST_F(Tempsensor, Adt75RawRegisterAndShownTemperature)
{
    struct Case {
        uint16_t reg;
        const char *shown;
    };
    // The temperature is the 11-bit two's-complement field in bits 15 to 5, counted in eighths of
    // a degree. For example, 0xE700 >> 5 = 0x738; minus 0x800 gives -200, and -200 / 8 = -25.0.
    const Case cases[] = {
        {0x1900, "reg_value=0x1900, temperature=25.000000\n"},
        {0x191F, "reg_value=0x191F, temperature=25.000000\n"},  // bits 4-0 are not temperature
        {0x0020, "reg_value=0x20, temperature=0.125000\n"},
        {0x0000, "reg_value=0x0, temperature=0.000000\n"},
        {0x7FE0, "reg_value=0x7FE0, temperature=127.875000\n"},
        {0xFF80, "reg_value=0xFF80, temperature=-0.500000\n"},  // 11-bit field 0x7FC
        {0xFFE0, "reg_value=0xFFE0, temperature=-0.125000\n"},
        {0xE700, "reg_value=0xE700, temperature=-25.000000\n"},
        {0x8000, "reg_value=0x8000, temperature=-128.000000\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        chip_.temperature = c.reg;
        chip_.pointers.clear();
        int value = -1;
        EXPECT_EQ(dc_tempsensor_read_temp(0, &value), 0u);
        EXPECT_EQ(value, c.reg);  // not sign-extended
        // Each read first sets the chip's register pointer to 0.
        EXPECT_THAT(chip_.pointers, ElementsAre(0x00));
        CaptureStdout();
        EXPECT_EQ(dc_tempsensor_show(0), 0u);
        // The header shows the bus as 1 and the address 0x48 in decimal as 72.
        EXPECT_EQ(GetCapturedStdout(), std::string("adt75-i2c:1,device addr:72\n") + c.shown);
    }
    EXPECT_EQ(Adt75::raw_of_eighths(-4), 0xFF80);
}

TEST_F(Tempsensor, Adt75BusFailure)
{
    // With the chip absent the read fails and the caller's value keeps its old 7.
    chip_.present = false;
    int value = 7;
    CaptureStdout();
    EXPECT_EQ(dc_tempsensor_read_temp(0, &value), 0x1810006u);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("i2c_write_read error [-6]!"));
    EXPECT_EQ(value, 7);
    CaptureStdout();
    // Show prints its header first, then the failing read's code.
    EXPECT_EQ(dc_tempsensor_show(0), 0x1810006u);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, testing::StartsWith("adt75-i2c:1,device addr:72\n"));
    EXPECT_THAT(out, HasSubstr("adt75_read_temp failed,rc = 0x1810006\r\n"));
}

// ---- TPM bytes ----------------------------------------------------------------------------

class Tpm : public testing::Test {
protected:
    // Each test gets a fresh node at DC_TPM_DEV, removed afterwards so no request carries over.
    void SetUp() override { node_ = &Board::instance().emplace<TpmNode>(DC_TPM_DEV); }
    void TearDown() override { Board::instance().remove(DC_TPM_DEV); }
    TpmNode *node_ = nullptr;
};

TEST_F(Tpm, WriteThenReadRecords)
{
    EXPECT_EQ(dc_tpm_write_byte(0x1234, 0xA7), 0);
    uint8_t value = 0;
    EXPECT_EQ(dc_tpm_read_byte(0x1234, &value), 0);
    EXPECT_EQ(value, 0xA7);
    ASSERT_EQ(node_->requests.size(), 2u);
    EXPECT_EQ(node_->requests[0].cmd, 0xFF010001u);
    // The 8-byte write record puts the value in byte 0, then three zero bytes, then the address
    // little-endian, so 0x1234 appears as 0x34, 0x12, 0, 0.
    EXPECT_THAT(node_->requests[0].record, ElementsAre(0xA7, 0, 0, 0, 0x34, 0x12, 0, 0));
    EXPECT_EQ(node_->requests[1].cmd, 0xFF010000u);
    // The read record uses the same address bytes and a different command word.
    EXPECT_THAT(node_->requests[1].record, ElementsAre(0, 0x30, 0, 0, 0x34, 0x12, 0, 0));
    // A descriptor of its own each time, read-write, closed again.
    EXPECT_THAT(node_->open_flags, ElementsAre(O_RDWR | O_NOFOLLOW, O_RDWR | O_NOFOLLOW));
    EXPECT_EQ(node_->close_count, 2u);
}

TEST_F(Tpm, NullValueRefusedWithoutOpening)
{
    CaptureStdout();
    // A null destination returns -1 and prints a message before the device is opened.
    EXPECT_EQ(dc_tpm_read_byte(5, nullptr), -1);
    EXPECT_EQ(GetCapturedStdout(), "val ptr null.\r\n");
    EXPECT_EQ(node_->open_count, 0u);
}

TEST_F(Tpm, RequestsTriedTenTimes)
{
    struct Case {
        const char *what;
        bool read;
        unsigned failing;  // requests that fail before one succeeds
        int want;
        const char *out;
    };
    const Case cases[] = {
        {"read: ninth retry succeeds", true, 9, 0, ""},
        {"read: all fail", true, 1000, -2, "ioctl read err(0xffffffff)\r\n"},
        {"write: ninth retry succeeds", false, 9, 0, ""},
        {"write: all fail", false, 1000, -2, "ioctl write err(0xffffffff)\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        node_->requests.clear();
        node_->fail_next = c.failing;
        // Byte 9 is preset so a successful read has a known result.
        node_->bytes[9] = 0x5C;
        const unsigned closes = node_->close_count;
        uint8_t value = 0;
        CaptureStdout();
        EXPECT_EQ(c.read ? dc_tpm_read_byte(9, &value) : dc_tpm_write_byte(9, 0x5C), c.want);
        EXPECT_THAT(GetCapturedStdout(), HasSubstr(c.out));
        // Up to ten requests are sent. With 9 failing, the tenth succeeds; with 1000 failing, all
        // ten fail and the call returns -2.
        EXPECT_EQ(node_->requests.size(), std::min(c.failing + 1, 10u));
        // The descriptor is closed once per call, whether the call succeeds or fails.
        EXPECT_EQ(node_->close_count, closes + 1);
        if (c.read) {
            // After the failed read, value is expected to still be 0, its starting value.
            EXPECT_EQ(value, c.want == 0 ? 0x5C : 0);
        }
    }
}

TEST_F(Tpm, OpenFailure)
{
    // When open fails, both calls return -1 and print the errno, no request is made, and the
    // caller's value stays 0x11.
    node_->faults.open_errno = ENOENT;
    uint8_t value = 0x11;
    CaptureStdout();
    EXPECT_EQ(dc_tpm_read_byte(1, &value), -1);
    EXPECT_EQ(dc_tpm_write_byte(1, 2), -1);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("open dev err(0x2)\r\n"));
    EXPECT_EQ(value, 0x11);
    EXPECT_TRUE(node_->requests.empty());
}

// Whole programs get the node from a board file.
TEST(TpmBoardFile, ServesTheNode)
{
    const char *file = "/tmp/tpm.board";
    std::FILE *f = std::fopen(file, "w");
    ASSERT_NE(f, nullptr);
    // One board-file line declares the TPM node by path and kind.
    std::fputs("node /dev/tpm_char0 tpm-char\n", f);
    std::fclose(f);
    ASSERT_TRUE(Board::instance().load_file(file));
    EXPECT_EQ(dc_tpm_write_byte(3, 0x99), 0);
    uint8_t value = 0;
    EXPECT_EQ(dc_tpm_read_byte(3, &value), 0);
    EXPECT_EQ(value, 0x99);
    // Removing the node keeps it from carrying over into other tests.
    Board::instance().remove(DC_TPM_DEV);
}

}  // namespace
