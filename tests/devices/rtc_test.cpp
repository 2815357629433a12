// The RTC class layer and the four chip drivers against their chip models:
// BCD encoding and decoding, masked writes with their read-back checks,
// battery indications, the chips' set-up, show and self test, and one run
// through the I2C class.
#include <varda/i2c.h>
#include <varda/os.h>
#include <varda/rtc.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <varda_sim/board.h>
#include <varda_sim/i2c.h>
#include <varda_sim/rtc_chips.h>
#include <varda_sim/sim_time.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace varda::sim;
using Write = RtcChip::Write;

// Class-level RTC codes. Driver codes are built by the fixture's code(): for example, driver 4
// with reason 6 gives 0x1540006, the value the I2C test expects.
constexpr dc_errcode kRtcBad = 0x1500001;
constexpr dc_errcode kRtcSlotUsed = 0x1500002;
constexpr dc_errcode kRtcSlotEmpty = 0x1500003;
constexpr dc_errcode kRtcNoOp = 0x1500004;

// Returns everything `run` prints to stdout, and nothing printed before or after it.
std::string captured(const std::function<void()> &run)
{
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

// ---- the class layer, over a driver of the test's own --------------------------

struct FakeRtc {
    // ops stays the first member, so the address of a FakeRtc is also the address of its
    // dc_rtc_interf. The class can then use the installed object directly.
    dc_rtc_interf ops;
};
// Globals that steer and count the fake driver's calls. RtcClass::SetUp resets them for each test.
dc_errcode g_fake_init_rc = 0;
int g_fake_destroys = 0;
int g_fake_sets = 0;
dc_errcode g_fake_destroy_rc = 0;

// A nonzero value makes creation fail with that code.
dc_errcode fake_rtc_init(dc_rtc_interf *, const void *) { return g_fake_init_rc; }
// Frees the object made by fake_rtc_install. The count lets tests see when the class destroyed a
// half-made device.
dc_errcode fake_rtc_destroy(dc_rtc_interf *obj)
{
    ++g_fake_destroys;
    dc_free(obj);
    return g_fake_destroy_rc;
}
// Counts set_time calls that reached the driver, so a refusal by the class can be told apart from
// one by the driver.
dc_errcode fake_rtc_set(dc_rtc_interf *, const dc_rtc_time *)
{
    ++g_fake_sets;
    return 0;
}
dc_errcode fake_rtc_get(dc_rtc_interf *, dc_rtc_time *) { return 0; }

dc_errcode fake_rtc_install(void **out)
{
    // The zeroed allocation leaves every function pointer not assigned below null. The class
    // answers operations that reach such a slot with kRtcNoOp, as DispatchChecks shows.
    auto *f = static_cast<FakeRtc *>(dc_malloc_zero(sizeof(FakeRtc), 0));
    f->ops.init = fake_rtc_init;
    f->ops.destroy = fake_rtc_destroy;
    f->ops.set_time = fake_rtc_set;
    f->ops.get_time = fake_rtc_get;
    *out = f;
    return 0;
}
// An install that produces no object makes creation fail with kRtcSlotEmpty.
dc_errcode null_install(void **out)
{
    *out = nullptr;
    return 0;
}
dc_errcode no_destroy_install(void **out)
{
    // Static storage, so nothing has to free it when the class refuses an object without a destroy
    // function.
    static dc_rtc_interf kept{};  // not freed by anyone
    *out = &kept;
    return 0;
}

class RtcClass : public testing::Test {
protected:
    void SetUp() override
    {
        g_fake_init_rc = 0;
        g_fake_destroys = g_fake_sets = 0;
        g_fake_destroy_rc = 0;
    }
    void TearDown() override
    {
        // Deletes every slot and ignores the codes for slots that were already empty.
        for (uint32_t i = 0; i < DC_RTC_DEV_MAX; ++i)
            dc_delete_rtc(i);
    }
    const dc_dev_cfg fake{fake_rtc_install, nullptr};
};

TEST_F(RtcClass, CreationAndDeletion)
{
    const dc_dev_cfg no_install{nullptr, nullptr};
    const dc_dev_cfg no_object{null_install, nullptr};
    const dc_dev_cfg no_destroy{no_destroy_install, nullptr};
    // Slot 8 is out of range, while 7 is accepted below.
    EXPECT_EQ(dc_new_rtc(8, &fake), kRtcBad);
    EXPECT_EQ(dc_new_rtc(0, nullptr), kRtcBad);
    EXPECT_EQ(dc_new_rtc(0, &no_install), kRtcBad);
    EXPECT_EQ(dc_new_rtc(0, &no_object), kRtcSlotEmpty);
    // An object lacking a destroy function is refused just like a missing object.
    EXPECT_EQ(dc_new_rtc(0, &no_destroy), kRtcSlotEmpty);
    ASSERT_EQ(dc_new_rtc(7, &fake), 0u);
    dc_rtc_interf *first = g_rtc_interf[7];
    EXPECT_EQ(dc_new_rtc(7, &fake), kRtcSlotUsed);
    EXPECT_EQ(g_rtc_interf[7], first);
    // The slot was checked before the install ran, so the fake's destroy was never called.
    EXPECT_EQ(g_fake_destroys, 0);  // refused before anything was made

    g_fake_init_rc = 0x1510001;
    // An init failure returns the driver's code unchanged. The new object is destroyed and slot 3
    // stays empty.
    EXPECT_EQ(dc_new_rtc(3, &fake), 0x1510001u);
    EXPECT_EQ(g_fake_destroys, 1);
    EXPECT_EQ(g_rtc_interf[3], nullptr);

    EXPECT_EQ(dc_delete_rtc(8), kRtcBad);
    EXPECT_EQ(dc_delete_rtc(3), kRtcSlotEmpty);
    g_fake_destroy_rc = 0x1510006;
    // The destroy function's failure is not passed on. The delete returns 0 and the slot is still
    // emptied.
    EXPECT_EQ(dc_delete_rtc(7), 0u);
    EXPECT_EQ(g_rtc_interf[7], nullptr);
}

TEST_F(RtcClass, DispatchChecks)
{
    ASSERT_EQ(dc_new_rtc(3, &fake), 0u);
    dc_rtc_time t{0, 0, 0, 31, 2, 0, 1, {0, 0}};  // 31 February: not the class's to judge
    uint32_t low = 0;
    // Slot 3 holds a device, and slot 4 with a null output still gives kRtcBad. This shows the
    // null check comes before the slot lookup, which is why kRtcSlotEmpty appears only when the
    // output is given.
    EXPECT_EQ(dc_rtc_get_time(3, nullptr), kRtcBad);
    EXPECT_EQ(dc_rtc_get_time(4, nullptr), kRtcBad);
    EXPECT_EQ(dc_rtc_get_time(4, &t), kRtcSlotEmpty);
    EXPECT_EQ(dc_rtc_get_time(8, &t), kRtcBad);
    // The fake has no battery function, so a valid call returns kRtcNoOp, while a null output is
    // refused first.
    EXPECT_EQ(dc_rtc_get_battery_lowlevel(3, nullptr), kRtcBad);
    EXPECT_EQ(dc_rtc_get_battery_lowlevel(3, &low), kRtcNoOp);
    EXPECT_EQ(dc_rtc_show(3), kRtcNoOp);
    EXPECT_EQ(dc_rtc_self_test(9), kRtcBad);
    EXPECT_EQ(dc_rtc_set_time(3, &t), 0u);
    EXPECT_EQ(g_fake_sets, 1);

    // Each field just outside its range, then just inside.
    struct Field {
        // A member pointer lets one loop probe each field of the same record.
        uint32_t dc_rtc_time::*field;
        uint32_t bad, good;
    };
    // Together these bounds give the accepted ranges: weekday 1 to 7, day 1 to 31, month 1 to 12,
    // year up to 99, second and minute up to 59, hour up to 23. Hour 0xFFFFFFFF is refused rather
    // than treated as negative.
    const Field fields[] = {
        {&dc_rtc_time::weekday, 0, 7}, {&dc_rtc_time::weekday, 8, 1},  {&dc_rtc_time::day, 0, 1},
        {&dc_rtc_time::day, 32, 31},   {&dc_rtc_time::month, 0, 12},   {&dc_rtc_time::month, 13, 1},
        {&dc_rtc_time::year, 100, 99}, {&dc_rtc_time::second, 60, 59}, {&dc_rtc_time::minute, 60, 59},
        {&dc_rtc_time::hour, 24, 23},  {&dc_rtc_time::hour, 0xFFFFFFFF, 0},
    };
    for (const Field &f : fields) {
        // Each probe starts from t, so only the field under test is out of range.
        dc_rtc_time probe = t;
        probe.*f.field = f.bad;
        EXPECT_EQ(dc_rtc_set_time(3, &probe), kRtcBad) << f.bad;
        probe.*f.field = f.good;
        EXPECT_EQ(dc_rtc_set_time(3, &probe), 0u) << f.good;
    }
    // The first set plus one accepted probe for each of the 11 rows. Refused probes never reach
    // the driver.
    EXPECT_EQ(g_fake_sets, 1 + 11);
    EXPECT_EQ(dc_rtc_set_time(3, nullptr), kRtcBad);
}

TEST_F(RtcClass, MaskedSetSaysWhyItRefused)
{
    ASSERT_EQ(dc_new_rtc(3, &fake), 0u);
    const dc_rtc_time t{};
    dc_errcode rc = 0;
    // A null record is reported first, even with the bad index 9.
    EXPECT_EQ(captured([&] { rc = dc_rtc_set_time_with_mask(9, nullptr, 0x10000); }),
              "dc_rtc_set_time_with_mask: param is NULL\n");
    EXPECT_EQ(rc, kRtcBad);
    EXPECT_EQ(captured([&] { rc = dc_rtc_set_time_with_mask(9, &t, 0x10000); }),
              "dc_rtc_set_time_with_mask: invalid index: 9\n");
    EXPECT_EQ(rc, kRtcBad);
    // An empty slot and a driver without a masked write both fail silently, with different codes.
    EXPECT_EQ(captured([&] { rc = dc_rtc_set_time_with_mask(2, &t, 0x10000); }), "");
    EXPECT_EQ(rc, kRtcSlotEmpty);
    EXPECT_EQ(captured([&] { rc = dc_rtc_set_time_with_mask(3, &t, 0x10000); }), "");
    EXPECT_EQ(rc, kRtcNoOp);
}

// ---- chip drivers ------------------------------------------------------------------

// The board's register functions, bound to the chip under test; a register
// listed in g_fail_read fails with its code.
RtcChip *g_chip = nullptr;
// A register listed in one of these maps returns its code and never reaches the chip. g_reads logs
// each read attempt, failed ones included, because the register is recorded before the check.
std::map<uint32_t, dc_errcode> g_fail_read, g_fail_write;
std::vector<uint32_t> g_reads;

// g_chip must point at the chip under test before a driver is created, since a driver may read
// during init. The chip's result is cast, so -ENXIO arrives as a large unsigned code.
dc_errcode chip_read(uint32_t reg, uint32_t len, uint8_t *buf)
{
    g_reads.push_back(reg);
    if (const auto it = g_fail_read.find(reg); it != g_fail_read.end())
        return it->second;
    return static_cast<dc_errcode>(g_chip->read_regs(reg, len, buf));
}
dc_errcode chip_write(uint32_t reg, uint32_t len, uint8_t *buf)
{
    if (const auto it = g_fail_write.find(reg); it != g_fail_write.end())
        return it->second;
    return static_cast<dc_errcode>(g_chip->write_regs(reg, len, buf));
}
// A global constant, so the address handed to each driver stays valid for the whole program.
const dc_rtc_reg_ops kOps{chip_read, chip_write};

struct ChipCase {
    const char *name;
    dc_dev_install_fn install;
    std::function<std::unique_ptr<RtcChip>()> make;
    // The driver number that code() shifts into the class code.
    uint32_t driver;
    uint8_t first;            // first register written by set_time
    bool verified;            // masked writes register by register, read back
    std::string banner, get_failed, works, not_works;
    std::vector<uint8_t> encoded;      // set_time of kSample
    std::vector<uint8_t> encoded_odd;  // the slot's set_time of kOdd
};

// 31 December of year 25, 23:59:58, weekday 7.
constexpr dc_rtc_time kSample{58, 59, 23, 31, 12, 25, 7, {0, 0}};
// Out of every range, to show the write masks.
constexpr dc_rtc_time kOdd{99, 87, 45, 45, 25, 99, 9, {0, 0}};

// kSample's second 58 becomes BCD 0x58 on every chip. Driver 1 writes a leading 0x00 before the
// seconds, and driver 3 starts at register 0x13. For driver 5, weekday 7 is stored as 0x40. In
// kOdd, second 99 (BCD 0x99) is stored as 0x19 on all four chips, and month 25 as 0x05.
const ChipCase kChips[] = {
    {"M41T83", dc_rtc_m41t83_install, [] { return std::make_unique<M41t83Chip>(); }, 1, 0x00, false,
     "----------this is M41T83----------\n", "m41t83_get_time err,rc=0x%x\n", "m41t83 work well!\n",
     "m41t83 does not work well!,sec[0]=%d,sec[1]=%d\n",
     {0x00, 0x58, 0x59, 0x23, 0x07, 0x31, 0x12, 0x25},
     {0x00, 0x19, 0x07, 0x45, 0x01, 0x05, 0x05, 0x99}},
    {"KV4731", dc_rtc_kv4731_install, [] { return std::make_unique<Kv4731Chip>(); }, 3, 0x13, false,
     "----------this is KV4731----------\n", "kv4731_get_time error,rc=0x%x\n", "kv4731 work well!\n",
     "kv4731 does not work well!,sec[0]=%d,sec[1]=%d\n",
     {0x58, 0x59, 0x23, 0x07, 0x31, 0x12, 0x25},
     {0x19, 0x07, 0x05, 0x01, 0x45, 0x25, 0x99}},
    {"DS3231", dc_rtc_ds3231_install, [] { return std::make_unique<Ds3231Chip>(); }, 4, 0x00, true,
     "----------this is DS3231----------\n", "ds3231_get_time err,rc=0x%x\n", "ds3231 work well!\n",
     "ds3231 does not work well!,sec[0]=%d,sec[1]=%d\n",
     {0x58, 0x59, 0x23, 0x07, 0x31, 0x12, 0x25},
     {0x19, 0x07, 0x45, 0x01, 0x05, 0x05, 0x99}},
    {"RX8900CE", dc_rtc_rx890ce_install, [] { return std::make_unique<Rx8900Chip>(); }, 5, 0x00, true,
     "----------this is RX890CE----------\n", "rx890ce_get_time err, rc=0x%x\n", "rx890ce work well!\n",
     "rx890ce does not work well!, sec[0]=%d, sec[1]=%d\n",
     {0x58, 0x59, 0x23, 0x40, 0x31, 0x12, 0x25},
     {0x19, 0x07, 0x45, 0x00, 0x05, 0x05, 0x99}},
};

// Names the chip in failure messages instead of dumping the whole struct.
void PrintTo(const ChipCase &c, std::ostream *os) { *os << c.name; }

// The first register of the seconds.
uint8_t seconds_reg(const ChipCase &c) { return c.first + (c.driver == 1 ? 1 : 0); }

// Fills a printf template from the table. b defaults to 0 for the one-argument get_failed
// templates, and output longer than 255 characters is cut off.
std::string format(const std::string &fmt, int a, int b = 0)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt.c_str(), a, b);
    return buf;
}

class RtcChipTest : public testing::TestWithParam<ChipCase> {
protected:
    void SetUp() override
    {
        // The chip model is rebuilt for each test, and the read log and failure map are cleared.
        chip = GetParam().make();
        g_chip = chip.get();
        g_fail_read.clear();
        g_reads.clear();
        // An RX8900CE that was set up before; an M41T83 oscillator bit already set.
        chip->set_reg(0x0D, 0x0C);
        // Only driver 1's chip gets register 0x13 set.
        if (GetParam().driver == 1)
            chip->set_reg(0x13, 0x01);
    }
    void TearDown() override
    {
        dc_delete_rtc(0);
        g_chip = nullptr;
    }
    // Clears the writes and reads the driver made during creation, so the expectations cover only
    // the test's own calls.
    void create()
    {
        const dc_dev_cfg cfg{GetParam().install, &kOps};
        ASSERT_EQ(dc_new_rtc(0, &cfg), 0u);
        chip->writes.clear();
        g_reads.clear();
    }
    // For example, driver 5 with reason 6 gives 0x1550006.
    dc_errcode code(uint32_t reason) const { return 0x1500000 | (GetParam().driver << 16) | reason; }
    // The time block as set_time of kSample leaves it.
    void load_sample() { ASSERT_EQ(dc_rtc_set_time(0, &kSample), 0u); }
    // Pairs the values with consecutive registers: from 0x13, seven values go to 0x13 through
    // 0x19.
    std::vector<Write> writes_from(uint8_t reg, const std::vector<uint8_t> &values)
    {
        std::vector<Write> w;
        for (uint8_t v : values)
            w.push_back({reg++, v});
        return w;
    }

    std::unique_ptr<RtcChip> chip;
};

TEST_P(RtcChipTest, SetTimeWritesTheBcdBlock)
{
    const ChipCase &c = GetParam();
    create();
    ASSERT_EQ(dc_rtc_set_time(0, &kSample), 0u);
    EXPECT_EQ(chip->writes, writes_from(c.first, c.encoded));
    chip->writes.clear();
    // The write masks, through the slot: the class would refuse these values.
    dc_rtc_interf *obj = g_rtc_interf[0];
    // Calls the driver through the slot, bypassing the class range checks. The registers'
    // contents, not the write log, are compared, because they hold only what the masks let
    // through.
    ASSERT_EQ(obj->set_time(obj, &kOdd), 0u);
    EXPECT_EQ(chip->regs(c.first, c.encoded_odd.size()), c.encoded_odd);
}

TEST_P(RtcChipTest, GetTimeDecodesWithTheTensMasks)
{
    const ChipCase &c = GetParam();
    create();
    // For driver 1, the seconds register is one past the first register, because the leading byte
    // comes before it.
    const uint8_t s = seconds_reg(c);
    struct Case {
        std::array<uint8_t, 7> regs;  // second .. year
        dc_rtc_time expected;         // weekday: three-bit chips; RX8900CE below
        uint32_t rx_weekday;
    };
    const Case cases[] = {
        {{0x58, 0x59, 0x23, 0x07, 0x31, 0x12, 0x25}, {58, 59, 23, 31, 12, 25, 7, {0, 0}}, 3},
        // Control bits above the tens masks are not part of the values.
        {{0xD9, 0xD9, 0xE3, 0xFE, 0xF1, 0x92, 0x99}, {59, 59, 23, 31, 12, 99, 6, {0, 0}}, 1},
        {{0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00}, {0, 0, 0, 1, 1, 0, 0, {0, 0}}, 1},
        {{0x00, 0x00, 0x00, 0x40, 0x01, 0x10, 0x00}, {0, 0, 0, 1, 10, 0, 0, {0, 0}}, 7},
        {{0x00, 0x00, 0x00, 0x08, 0x01, 0x01, 0x00}, {0, 0, 0, 1, 1, 0, 0, {0, 0}}, 4},
    };
    for (const Case &k : cases) {
        for (std::size_t i = 0; i < 7; ++i)
            chip->set_reg(s + i, k.regs[i]);
        dc_rtc_time t;
        // The 0xAA fill makes memcmp catch any field the driver leaves unwritten, reserved
        // included. The expected record has reserved set to {0, 0}.
        std::memset(&t, 0xAA, sizeof t);
        ASSERT_EQ(dc_rtc_get_time(0, &t), 0u);
        dc_rtc_time want = k.expected;
        // Driver 5 decodes the weekday byte differently, so its expected value comes from the
        // case's own column.
        if (c.driver == 5)
            want.weekday = k.rx_weekday;
        EXPECT_EQ(std::memcmp(&t, &want, sizeof t), 0)
            << std::hex << int(k.regs[0]) << ": " << std::dec << t.second << " " << t.minute << " " << t.hour
            << " " << t.day << " " << t.month << " " << t.year << " " << t.weekday << " " << t.reserved[0];
    }
    // A failed read leaves the record alone.
    chip->present = false;
    dc_rtc_time t{1, 2, 3, 4, 5, 6, 7, {8, 9}};
    // With the chip absent, the read fails with -ENXIO and the record keeps every value it had,
    // reserved included.
    EXPECT_EQ(dc_rtc_get_time(0, &t), static_cast<dc_errcode>(-ENXIO));
    EXPECT_EQ(t.reserved[1], 9u);
    EXPECT_EQ(t.second, 1u);
}

TEST_P(RtcChipTest, MaskedWrites)
{
    const ChipCase &c = GetParam();
    create();
    const uint8_t s = seconds_reg(c);
    const std::vector<uint8_t> &e = c.encoded;
    const uint8_t hs = c.driver == 1 ? 1 : 0;  // the M41T83's hundredths byte comes first
    // The time part is the optional leading byte plus second, minute and hour. The date part is
    // the rest: 4 and 4 bytes for driver 1, 3 and 4 for the others.
    std::vector<uint8_t> time_part(e.begin(), e.begin() + hs + 3);
    std::vector<uint8_t> date_part(e.begin() + hs + 3, e.end());

    ASSERT_EQ(dc_rtc_set_time_with_mask(0, &kSample, DC_RTC_MASK_TIME), 0u);
    EXPECT_EQ(chip->writes, writes_from(c.first, time_part));
    // The date registers still hold the fresh model's zeros.
    EXPECT_EQ(chip->regs(s + 3, 4), std::vector<uint8_t>(4, 0));  // the date untouched
    chip->writes.clear();
    ASSERT_EQ(dc_rtc_set_time_with_mask(0, &kSample, DC_RTC_MASK_DATE), 0u);
    EXPECT_EQ(chip->writes, writes_from(s + 3, date_part));
    EXPECT_EQ(chip->regs(c.first, e.size()), e);
    // A mask that is neither time nor date is refused with reason 1.
    EXPECT_EQ(dc_rtc_set_time_with_mask(0, &kSample, 0x10002), code(1));

    if (!c.verified)
        return;
    // A chip that ignores the first writes: written again until it reads back.
    chip->writes.clear();
    // The remaining steps apply only to drivers whose masked writes are read back.
    dc_rtc_time later = kSample;
    later.hour = 7;
    // The first three writes, one full attempt at the three time registers, are dropped. The
    // second attempt reads back correctly, giving 6 writes.
    chip->drop_writes = 3;
    ASSERT_EQ(dc_rtc_set_time_with_mask(0, &later, DC_RTC_MASK_TIME), 0u);
    EXPECT_EQ(chip->writes.size(), 6u);
    EXPECT_EQ(chip->reg(s + 2), 0x07);
    // A clock that ticked between write and read-back counts as written...
    chip->writes.clear();
    // The running model advances the seconds between write and read-back. 0x58 reads back as 0x59
    // and is still accepted after one attempt of 3 writes.
    chip->running = true;
    ASSERT_EQ(dc_rtc_set_time_with_mask(0, &kSample, DC_RTC_MASK_TIME), 0u);
    EXPECT_EQ(chip->writes.size(), 3u);
    EXPECT_EQ(chip->reg(s), 0x59);
    chip->running = false;
    // ...a chip that never takes the date fails after five attempts.
    chip->writes.clear();
    // Four date registers written on each of five attempts gives 20 writes, then reason 6.
    later.year = 26;
    chip->drop_writes = 100;
    EXPECT_EQ(dc_rtc_set_time_with_mask(0, &later, DC_RTC_MASK_DATE), code(6));
    EXPECT_EQ(chip->writes.size(), 20u);
    // A refused write ends it at once with the writes' results ORed.
    chip->drop_writes = 0;
    chip->writes.clear();
    chip->fail_next = 1;
    EXPECT_EQ(dc_rtc_set_time_with_mask(0, &later, DC_RTC_MASK_DATE), static_cast<dc_errcode>(-EIO));
    EXPECT_EQ(chip->writes.size(), 3u);  // the other three were still made
}

TEST_P(RtcChipTest, Battery)
{
    const ChipCase &c = GetParam();
    create();
    struct Case {
        uint8_t reg, value;
        uint32_t low;
    };
    std::vector<Case> cases;
    // Driver 1 reads register 0x0F: 0x10 reports low and 0xEF does not, so only the bit 0x10
    // matters. For driver 3's register 0x84, 0x8F and 0x00 report low while 0x90 and 0xFF do not.
    switch (c.driver) {
    case 1: cases = {{0x0F, 0x10, 1}, {0x0F, 0xEF, 0}}; break;
    case 3: cases = {{0x84, 0x8F, 1}, {0x84, 0x90, 0}, {0x84, 0x00, 1}, {0x84, 0xFF, 0}}; break;
    default: cases = {{0x00, 0xFF, 0}, {0x00, 0x00, 0}}; break;  // only whether the chip answers
    }
    for (const Case &k : cases) {
        chip->set_reg(k.reg, k.value);
        uint32_t low = 7;
        g_reads.clear();
        ASSERT_EQ(dc_rtc_get_battery_lowlevel(0, &low), 0u);
        EXPECT_EQ(low, k.low) << int(k.value);
        // Each call reads that one register exactly once.
        EXPECT_EQ(g_reads, std::vector<uint32_t>{k.reg});
    }
    chip->present = false;
    uint32_t low = 7;
    // On a failed read the output keeps its 7.
    EXPECT_EQ(dc_rtc_get_battery_lowlevel(0, &low), static_cast<dc_errcode>(-ENXIO));
    EXPECT_EQ(low, 7u);
}

TEST_P(RtcChipTest, ChipAbsentAtInit)
{
    const ChipCase &c = GetParam();
    chip->present = false;
    const dc_dev_cfg cfg{c.install, &kOps};
    // Driver 5 runs its set-up inside init, so an absent chip fails creation. The other drivers
    // create without reaching the chip.
    if (c.driver == 5) {  // its set-up is part of init
        EXPECT_EQ(dc_new_rtc(0, &cfg), static_cast<dc_errcode>(-ENXIO));
        EXPECT_EQ(g_rtc_interf[0], nullptr);
        return;
    }
    ASSERT_EQ(dc_new_rtc(0, &cfg), 0u);
    chip->present = true;
    if (c.driver == 1)
        chip->set_reg(0x0C, 0x40);  // halted when it came up
    // The first operation now finds the chip present and works.
    load_sample();
    dc_rtc_time t{};
    ASSERT_EQ(dc_rtc_get_time(0, &t), 0u);
    EXPECT_EQ(t.day, 31u);
    if (c.driver == 1) {
        EXPECT_EQ(chip->reg(0x0C), 0x00);  // the set-up ran before set_time
        g_reads.clear();
        ASSERT_EQ(dc_rtc_get_time(0, &t), 0u);
        // Once the set-up has succeeded, later operations read only the time block.
        EXPECT_EQ(g_reads, std::vector<uint32_t>{0x00});  // and not again once it worked
    }
}

TEST_P(RtcChipTest, ShowAndSelfTest)
{
    // The self test's two-second pause passes on the board's time.
    varda::sim::set_fast_sleep(true);
    // The destructor restores normal sleeping even when an ASSERT leaves the test early.
    struct SlowAgain {
        ~SlowAgain() { varda::sim::set_fast_sleep(false); }
    } slow_again;
    const ChipCase &c = GetParam();
    create();
    load_sample();
    std::string battery;
    // Only drivers 1 and 3 print a battery line.
    if (c.driver == 1 || c.driver == 3)
        battery = "battery state       : normal\n";
    if (c.driver == 3)
        static_cast<Kv4731Chip *>(chip.get())->set_battery_level(0x90);
    dc_errcode rc = 0;
    EXPECT_EQ(captured([&] { rc = dc_rtc_show(0); }),
              c.banner + "current time is     :25-12-31,23:59:58\nday in week         :7\n" + battery);
    EXPECT_EQ(rc, 0u);

    // Stopped: the same second two seconds apart.
    EXPECT_EQ(captured([&] { rc = dc_rtc_self_test(0); }), format(c.not_works, 58, 58));
    // The stopped model reads 58 both times, and the self test fails with reason 6.
    EXPECT_EQ(rc, code(6));
    // The running model's seconds differ between the two reads, so the self test passes.
    chip->running = true;
    EXPECT_EQ(captured([&] { rc = dc_rtc_self_test(0); }), c.works);
    EXPECT_EQ(rc, 0u);

    chip->present = false;
    // %x prints -ENXIO as its unsigned two's complement form.
    EXPECT_EQ(captured([&] { rc = dc_rtc_show(0); }), format(c.get_failed, -ENXIO));
    EXPECT_EQ(captured([&] { rc = dc_rtc_self_test(0); }), format(c.get_failed, -ENXIO));
    EXPECT_EQ(rc, static_cast<dc_errcode>(-ENXIO));
}

// Each instantiation is named after its chip case's name field.
INSTANTIATE_TEST_SUITE_P(Chips, RtcChipTest, testing::ValuesIn(kChips),
                         [](const testing::TestParamInfo<ChipCase> &info) { return std::string(info.param.name); });

// ---- chip set-up ---------------------------------------------------------------------

class RtcSetup : public testing::Test {
protected:
    void TearDown() override
    {
        // The failure maps are globals. Clearing them keeps a planted failure from reaching later
        // tests.
        dc_delete_rtc(0);
        g_chip = nullptr;
        g_fail_read.clear();
        g_fail_write.clear();
    }
    dc_errcode create(dc_dev_install_fn install)
    {
        // g_chip must be set before the install, because init may read the chip.
        g_chip = chip.get();
        const dc_dev_cfg cfg{install, &kOps};
        return dc_new_rtc(0, &cfg);
    }
    std::unique_ptr<RtcChip> chip;
};

TEST_F(RtcSetup, M41t83RestartsAHaltedOscillator)
{
    chip = std::make_unique<M41t83Chip>();
    chip->set_regs(0x00, {0x00, 0x85});
    chip->set_reg(0x0C, 0x7F);
    chip->set_reg(0x13, 0xA0);
    ASSERT_EQ(create(dc_rtc_m41t83_install), 0u);
    // Traced set-up: 0x0C goes from 0x7F to 0x3F (0x40 cleared), 0x01 from 0x85 to 0x05 (0x80
    // cleared), and 0x13 from 0xA0 to 0xA1 (0x01 set).
    EXPECT_EQ(chip->writes, (std::vector<Write>{{0x0C, 0x3F}, {0x01, 0x05}, {0x13, 0xA1}}));

    // Nothing to do on a running chip: reads only.
    dc_delete_rtc(0);
    chip->writes.clear();
    ASSERT_EQ(create(dc_rtc_m41t83_install), 0u);
    // The same model, now already set up, gets no writes on a second creation.
    EXPECT_TRUE(chip->writes.empty());
}

TEST_F(RtcSetup, M41t83KeepsTheFirstFailureOfItsSetUp)
{
    chip = std::make_unique<M41t83Chip>();
    // Two failures whose sum would be 0, which would count as a set-up done.
    g_fail_read = {{0x01, 0xFFFFFFFF}, {0x13, 1}};
    // A failed set-up does not fail creation. It is retried on the next operation.
    ASSERT_EQ(create(dc_rtc_m41t83_install), 0u);
    g_fail_read.clear();
    g_reads.clear();
    dc_rtc_time t{};
    ASSERT_EQ(dc_rtc_get_time(0, &t), 0u);
    EXPECT_EQ(g_reads, (std::vector<uint32_t>{0x0C, 0x01, 0x13, 0x00}));  // set-up again, then the time

    // A failing first step stops the set-up; the operation still runs.
    g_fail_read = {{0x0C, 0x123}};
    // 0x0C still fails, so each operation reads only 0x0C before the time block.
    dc_delete_rtc(0);
    ASSERT_EQ(create(dc_rtc_m41t83_install), 0u);
    g_reads.clear();
    ASSERT_EQ(dc_rtc_get_time(0, &t), 0u);
    EXPECT_EQ(g_reads, (std::vector<uint32_t>{0x0C, 0x00}));
}

class Rx8900Setup : public RtcSetup {
protected:
    // Creates the marker's directory and ignores the error when it already exists. Removing the
    // marker means each test starts without it.
    void SetUp() override
    {
        chip = std::make_unique<Rx8900Chip>();
        mkdir("/zelkan/ofs1", 0755);
        unlink(DC_RTC_RX890CE_MARKER);
    }
    static bool marker() { return access(DC_RTC_RX890CE_MARKER, F_OK) == 0; }
    static void make_marker() { ASSERT_EQ(close(creat(DC_RTC_RX890CE_MARKER, 0644)), 0); }
};

TEST_F(Rx8900Setup, FirstSetUpLeavesTheMarker)
{
    chip->set_reg(0x0D, 0x23);
    ASSERT_EQ(create(dc_rtc_rx890ce_install), 0u);
    // 0x23 gains 0x0C to become 0x2F, and the marker file is created.
    EXPECT_EQ(chip->writes, (std::vector<Write>{{0x0D, 0x2F}}));
    EXPECT_TRUE(marker());

    // Bits already set: nothing written.
    dc_delete_rtc(0);
    // The register now already holds 0x0C, so nothing is written and the marker is not made again.
    unlink(DC_RTC_RX890CE_MARKER);
    chip->writes.clear();
    ASSERT_EQ(create(dc_rtc_rx890ce_install), 0u);
    EXPECT_TRUE(chip->writes.empty());
    EXPECT_FALSE(marker());
}

TEST_F(Rx8900Setup, AChipThatLostItsSettingsGetsTheDefaultTime)
{
    make_marker();
    chip->set_reg(0x0D, 0x00);
    ASSERT_EQ(create(dc_rtc_rx890ce_install), 0u);
    // With the marker present and 0x0D lacking 0x0C, a fixed time block goes to registers 0x00
    // through 0x06 before 0x0D is set.
    EXPECT_EQ(chip->writes, (std::vector<Write>{{0x00, 0x00},
                                                {0x01, 0x00},
                                                {0x02, 0x16},
                                                {0x03, 0x01},
                                                {0x04, 0x31},
                                                {0x05, 0x12},
                                                {0x06, 0x01},
                                                {0x0D, 0x0C}}));
    // With its bits set, a known chip is left as it is.
    dc_delete_rtc(0);
    // With 0x0D now holding its bits, a second creation writes nothing, even with the marker
    // present.
    chip->writes.clear();
    ASSERT_EQ(create(dc_rtc_rx890ce_install), 0u);
    EXPECT_TRUE(chip->writes.empty());
}

TEST_F(Rx8900Setup, BusFailuresFailTheCreation)
{
    make_marker();
    chip->set_reg(0x0D, 0x00);
    g_fail_read = {{0x0D, 0x777}};
    // Each bus code is returned unchanged, and the slot stays empty.
    EXPECT_EQ(create(dc_rtc_rx890ce_install), 0x777u);
    EXPECT_EQ(g_rtc_interf[0], nullptr);
    g_fail_read.clear();
    g_fail_write = {{0x00, 0x888}};  // the default time
    EXPECT_EQ(create(dc_rtc_rx890ce_install), 0x888u);
    g_fail_write = {{0x0D, 0x999}};
    EXPECT_EQ(create(dc_rtc_rx890ce_install), 0x999u);
    // A failed write to 0x0D leaves the register at 0x00.
    EXPECT_EQ(chip->reg(0x0D), 0x00);
    EXPECT_EQ(g_rtc_interf[0], nullptr);
}

// ---- through the I2C class ---------------------------------------------------------------

constexpr uint32_t kRtcAddr = 0x68;

// Sends the register number as one byte, cut to 8 bits, to the fixed address on I2C slot 0, then
// reads len bytes.
dc_errcode i2c_read(uint32_t reg, uint32_t len, uint8_t *buf)
{
    const uint8_t r = static_cast<uint8_t>(reg);
    return dc_i2c_write_read(0, kRtcAddr, 1, &r, len, buf);
}
dc_errcode i2c_write(uint32_t reg, uint32_t len, uint8_t *buf)
{
    const uint8_t r = static_cast<uint8_t>(reg);
    return dc_i2c_write_buf2(0, kRtcAddr, 1, &r, len, buf);
}

TEST(RtcOverI2c, Ds3231OnBusZero)
{
    // Bus 0 of the configuration below uses this node, just as bus 3 uses vexo_i2c3 in the
    // board-file test.
    auto &node = Board::instance().emplace<I2cController>("/dev/vexo_i2c0");
    Ds3231Chip chip;
    node.attach(kRtcAddr, chip);
    const dc_i2c_bus_cfg bus{0, 100, 50};
    const dc_dev_cfg i2c{dc_i2c_usr_install, &bus};
    ASSERT_EQ(dc_new_i2c(0, &i2c), 0u);
    const dc_rtc_reg_ops ops{i2c_read, i2c_write};
    const dc_dev_cfg rtc{dc_rtc_ds3231_install, &ops};
    ASSERT_EQ(dc_new_rtc(0, &rtc), 0u);

    ASSERT_EQ(dc_rtc_set_time(0, &kSample), 0u);
    EXPECT_EQ(chip.regs(0, 7), (std::vector<uint8_t>{0x58, 0x59, 0x23, 0x07, 0x31, 0x12, 0x25}));
    dc_rtc_time t{};
    ASSERT_EQ(dc_rtc_get_time(0, &t), 0u);
    EXPECT_EQ(t.hour, 23u);
    // Hour 45 does not survive the write mask: the read-back check fails.
    EXPECT_EQ(dc_rtc_set_time_with_mask(0, &kOdd, DC_RTC_MASK_TIME), 0x1540006u);
    // With the chip gone from the bus, reads fail at the I2C layer.
    chip.present = false;
    EXPECT_EQ(dc_rtc_get_time(0, &t), 0xFFFFFFFFu);  // the bus's -1, passed on
    EXPECT_EQ(dc_delete_rtc(0), 0u);
    EXPECT_EQ(dc_delete_i2c(0), 0u);
}

}  // namespace

namespace {

bool load_board(const char *text)
{
    // Returns false when the file cannot be created.
    std::FILE *f = std::fopen("/tmp/i2c.board", "w");
    if (f == nullptr)
        return false;
    std::fputs(text, f);
    std::fclose(f);
    // Swallows whatever the loader prints to stderr, so rejected lines do not clutter the output.
    testing::internal::CaptureStderr();
    const bool ok = Board::instance().load_file("/tmp/i2c.board");
    testing::internal::GetCapturedStderr();
    return ok;
}

TEST(RtcOverI2c, BoardFilePutsChipsOnABus)
{
    ASSERT_TRUE(load_board("node /dev/vexo_i2c3 vexo-i2c reset_count=2 0x68=m41t83 0x32=rx8900ce\n"));
    const dc_i2c_bus_cfg bus{3, 100, 50};
    const dc_dev_cfg i2c{dc_i2c_usr_install, &bus};
    ASSERT_EQ(dc_new_i2c(0, &i2c), 0u);
    const dc_rtc_reg_ops ops{i2c_read, i2c_write};
    const dc_dev_cfg rtc{dc_rtc_m41t83_install, &ops};
    ASSERT_EQ(dc_new_rtc(0, &rtc), 0u);
    ASSERT_EQ(dc_rtc_set_time(0, &kSample), 0u);
    dc_rtc_time t{};
    ASSERT_EQ(dc_rtc_get_time(0, &t), 0u);
    EXPECT_EQ(t.year, 25u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(dc_i2c_show(0), 0u);
    // The reset_count given in the board line shows up as the bus reset count.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "i2c:3,speed:100K,high_ratio:50%\nbus reset count=2\n");
    dc_delete_rtc(0);
    dc_delete_i2c(0);

    // In turn: an unknown chip name, an unusable speed, and a non-numeric reset count. Each is
    // rejected.
    for (const char *bad : {"node /dev/vexo_i2c4 vexo-i2c 0x68=nochip\n", "node /dev/vexo_i2c4 vexo-i2c speed=1\n",
                            "node /dev/vexo_i2c4 vexo-i2c reset_count=x\n"})
        EXPECT_FALSE(load_board(bad)) << bad;
}

}  // namespace
