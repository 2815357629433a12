// DDR ECC: the class's one-driver rules and each driver's registers over
// UIO windows of the simulated physical memory.
#include <varda/ddr_ecc.h>

#include <gtest/gtest.h>

#include <varda_sim/board.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace {

using varda::sim::Board;

// Physical bases of the six register windows. AddMaps exposes each one through a named UIO window,
// while Put and Get reach the same addresses directly in the simulated physical memory, so a word
// the test writes is the word a driver reads through its window.
constexpr uint64_t kDdrc = 0x61000000;
constexpr uint64_t kPaEcc = 0x61100000;
constexpr uint64_t kDmc0 = 0x61200000;
constexpr uint64_t kDmc1 = 0x61300000;
constexpr uint64_t kSram = 0x61400000;
constexpr uint64_t kPub = 0x61500000;

// One bit per window for AddMaps; all is the OR of the six (1+2+4+8+16+32 = 63), and leaving a bit
// out makes a driver's lookup of that window fail.
enum Maps : unsigned { ddrc = 1, pa_ecc = 2, dmc0 = 4, dmc1 = 8, sram = 16, pub = 32, all = 63 };

// Registers UIO devices for the selected windows: ddrc and pa_ecc share the ddr_reg device, dmc0
// and dmc1 share cpu_reg, and sram and pub each get a device of their own.
void AddMaps(unsigned maps)
{
    Board &b = Board::instance();
    std::vector<varda::sim::UioMap> ddr_reg;
    if (maps & ddrc)
        ddr_reg.push_back({"ddrc", kDdrc, 0, 0x1000});
    if (maps & pa_ecc)
        ddr_reg.push_back({"pa_ecc", kPaEcc, 0, 0x1000});
    // A device is added only when at least one of its windows was selected, so AddMaps(dmc0)
    // leaves ddr_reg absent rather than empty, and AddMaps(0) adds nothing.
    if (!ddr_reg.empty())
        b.add_uio("ddr_reg", ddr_reg);
    std::vector<varda::sim::UioMap> cpu_reg;
    if (maps & dmc0)
        cpu_reg.push_back({"dmc0", kDmc0, 0, 0x2000});
    if (maps & dmc1)
        cpu_reg.push_back({"dmc1", kDmc1, 0, 0x2000});
    if (!cpu_reg.empty())
        b.add_uio("cpu_reg", cpu_reg);
    if (maps & sram)
        b.add_uio("sram", {{"sram_inner", kSram, 0, 0x2000}});
    if (maps & pub)
        b.add_uio("cpu_mem_maps", {{"DDRC_PUB_BASE", kPub, 0, 0x1000}});
}

// ASSERT_TRUE in a void helper returns only from Put, so the calling test carries on after a
// failed write.
void Put(uint64_t phys, uint32_t v) { ASSERT_TRUE(Board::instance().physmem().write(phys, &v, 4)); }
// A failed read is recorded as a test failure and 0 is returned.
uint32_t Get(uint64_t phys)
{
    uint32_t v = 0;
    EXPECT_TRUE(Board::instance().physmem().read(phys, &v, 4));
    return v;
}

// Deletes whatever driver is installed after each test, so the next one starts with the slot
// empty; the result is ignored because the slot may already be empty.
class DdrEcc : public testing::Test {
protected:
    void TearDown() override { (void)dc_delete_ddr_ecc(); }
};

// An init that does nothing and succeeds, for an ops table whose only member is init.
int NoInit() { return 0; }

TEST_F(DdrEcc, OneDriverAtATime)
{
    AddMaps(all);
    uint32_t count = 0;
    EXPECT_EQ(dc_delete_ddr_ecc(), 0);  // nothing installed
    // A null output is refused with the same code as a null ops table, and before the missing
    // driver is noticed; with a valid pointer the next call gets a different code.
    EXPECT_EQ(dc_ddr_ecc_get_merr_count(0, 0, nullptr), 0x3A00001);
    EXPECT_EQ(dc_ddr_ecc_get_merr_count(0, 0, &count), 0x3A00003);
    EXPECT_EQ(dc_new_ddr_ecc(nullptr), 0x3A00001);
    const dc_ddr_ecc_ops no_init{};
    // An ops table without init is refused like a null one.
    EXPECT_EQ(dc_new_ddr_ecc(&no_init), 0x3A00001);

    ASSERT_EQ(dc_ddr_ecc_zq5105_install(), 0);
    // The second install is refused while the first driver holds the one slot.
    EXPECT_EQ(dc_ddr_ecc_tm2356_install(), 0x3A00002);
    // ddrc offset 0x37C is what zq5105 reports as the multi-bit count of chip 0, controller 0, as
    // the Counts cases also show.
    Put(kDdrc + 0x37C, 9);
    EXPECT_EQ(dc_ddr_ecc_get_merr_count(0, 0, &count), 0);  // the first one stayed
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(dc_delete_ddr_ecc(), 0);
    // Once the slot is emptied, a different driver installs.
    EXPECT_EQ(dc_ddr_ecc_tm2356_install(), 0);
    // Without data reads the dispatcher answers for the driver.
    dc_ddr_ecc_err_data data{};
    EXPECT_EQ(dc_ddr_ecc_get_merr_data(0, 0, &data), 0x3A00003);

    // A driver without deinit cannot be deleted.
    EXPECT_EQ(dc_delete_ddr_ecc(), 0);
    // Only init is set, to NoInit. The delete after it still returns 0, yet the tm2356 install
    // that follows is refused because this driver keeps the slot.
    const dc_ddr_ecc_ops bare{NoInit, nullptr, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(dc_new_ddr_ecc(&bare), 0);
    EXPECT_EQ(dc_delete_ddr_ecc(), 0);
    EXPECT_EQ(dc_ddr_ecc_tm2356_install(), 0x3A00002);
}

// A failed init leaves the driver installed; its reads find no window.
struct FailedInit {
    const char *name;
    int (*install)();
    unsigned maps;  // present: the one the driver needs is left out
    // init_code is what the install returns when its window is missing; read_code is what both
    // counter reads return afterwards.
    int init_code;
    int read_code;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const FailedInit &c, std::ostream *os) { *os << c.name; }

class InitFails : public testing::TestWithParam<FailedInit> {
protected:
    void TearDown() override { (void)dc_delete_ddr_ecc(); }
};

TEST_P(InitFails, StaysInstalledAndReadsNothing)
{
    const FailedInit &c = GetParam();
    AddMaps(c.maps);
    EXPECT_EQ(c.install(), c.init_code);
    // A sentinel that shows the failing reads never wrote to count.
    uint32_t count = 0xA5A5A5A5;
    EXPECT_EQ(dc_ddr_ecc_get_merr_count(0, 0, &count), c.read_code);
    EXPECT_EQ(dc_ddr_ecc_get_serr_count(0, 0, &count), c.read_code);
    EXPECT_EQ(count, 0xA5A5A5A5u);
    // The driver whose init failed still holds the slot, so installing it again is refused.
    EXPECT_EQ(c.install(), 0x3A00002);
    EXPECT_EQ(dc_delete_ddr_ecc(), 0);
    // Drops the windows added above, so the install after AddMaps(all) finds every window it needs
    // and succeeds.
    Board::instance().clear();
    AddMaps(all);
    EXPECT_EQ(c.install(), 0);
}

// tm2381 is the only case given a window (dmc0), and it still fails because others are missing.
// Its init code differs from its read code, unlike the pattern of the other drivers. The lambda
// names each instance after its driver.
INSTANTIATE_TEST_SUITE_P(Drivers, InitFails,
                         testing::Values(FailedInit{"zq5105", dc_ddr_ecc_zq5105_install, 0, 0x3100066, 0x3100003},
                                         FailedInit{"zq5103", dc_ddr_ecc_zq5103_install, 0, 0x3100066, 0x3100003},
                                         FailedInit{"tm2395", dc_ddr_ecc_tm2395_install, 0, 0x3C00066, 0x3C00003},
                                         FailedInit{"zq5102", dc_ddr_ecc_zq5102_install, 0, 0x3C00066, 0x3C00003},
                                         FailedInit{"tm2381", dc_ddr_ecc_tm2381_install, dmc0, 0x3A00066,
                                                    0x3100003},
                                         FailedInit{"tm2356", dc_ddr_ecc_tm2356_install, 0, 0x3300066, 0x3100003}),
                         [](const auto &i) { return std::string(i.param.name); });

// ---- counters of each driver ----

enum class Op { merr, serr };

// regs are written before the read; chip and controller are passed through as given, and count is
// checked only when rc is 0.
struct CountCase {
    const char *name;
    int (*install)();
    std::vector<std::pair<uint64_t, uint32_t>> regs;
    Op op;
    uint32_t chip;
    uint32_t controller;
    int rc;
    uint32_t count = 0;  // when rc is 0
};

void PrintTo(const CountCase &c, std::ostream *os) { *os << c.name; }

class Counts : public testing::TestWithParam<CountCase> {
protected:
    void TearDown() override { (void)dc_delete_ddr_ecc(); }
};

TEST_P(Counts, ReadTheirRegisters)
{
    const CountCase &c = GetParam();
    AddMaps(all);
    ASSERT_EQ(c.install(), 0);
    for (const auto &[phys, v] : c.regs)
        Put(phys, v);
    uint32_t count = 0xA5A5A5A5;
    const int rc = c.op == Op::merr ? dc_ddr_ecc_get_merr_count(c.chip, c.controller, &count)
                                    : dc_ddr_ecc_get_serr_count(c.chip, c.controller, &count);
    EXPECT_EQ(rc, c.rc);
    // A refused read must leave the output at its sentinel.
    EXPECT_EQ(count, c.rc == 0 ? c.count : 0xA5A5A5A5u);
}

// Controller 1's registers sit 0x800 above controller 0's. The Counts cases read 0x37C as the
// multi-bit count and 0x378 as the single-bit count.
const std::vector<std::pair<uint64_t, uint32_t>> kZqRegs{
    {kDdrc + 0x37C, 11}, {kDdrc + 0x378, 12}, {kDdrc + 0x800 + 0x37C, 21}, {kDdrc + 0x800 + 0x378, 22}};
// tm2381 sums the two dmc registers: multi-bit 3 + 4 = 7 at 0x1180, single-bit 30 + 40 = 70 at
// 0x117C. tm2356 reads pa_ecc 0xC0C (5) and 0xC04 (6).
const std::vector<std::pair<uint64_t, uint32_t>> kTmRegs{
    {kDmc0 + 0x1180, 3}, {kDmc1 + 0x1180, 4}, {kDmc0 + 0x117C, 30}, {kDmc1 + 0x117C, 40},
    {kPaEcc + 0xC0C, 5}, {kPaEcc + 0xC04, 6}};

// zq5105 accepts controllers 0 and 1 of chip 0, zq5103 only controller 0, tm2381 chips 0 and 1 but
// not 2, and tm2356 only controller 0. tm2395 and zq5102 refuse chip 1 and controller 1 with no
// registers written, so the range check needs none.
INSTANTIATE_TEST_SUITE_P(
    Drivers, Counts,
    testing::Values(CountCase{"zq5105_merr0", dc_ddr_ecc_zq5105_install, kZqRegs, Op::merr, 0, 0, 0, 11},
                    CountCase{"zq5105_serr0", dc_ddr_ecc_zq5105_install, kZqRegs, Op::serr, 0, 0, 0, 12},
                    CountCase{"zq5105_merr1", dc_ddr_ecc_zq5105_install, kZqRegs, Op::merr, 0, 1, 0, 21},
                    CountCase{"zq5105_serr1", dc_ddr_ecc_zq5105_install, kZqRegs, Op::serr, 0, 1, 0, 22},
                    CountCase{"zq5105_controller2", dc_ddr_ecc_zq5105_install, kZqRegs, Op::merr, 0, 2, 0x3100001},
                    CountCase{"zq5105_chip1", dc_ddr_ecc_zq5105_install, kZqRegs, Op::serr, 1, 0, 0x3100001},
                    CountCase{"zq5103_merr", dc_ddr_ecc_zq5103_install, kZqRegs, Op::merr, 0, 0, 0, 11},
                    CountCase{"zq5103_serr", dc_ddr_ecc_zq5103_install, kZqRegs, Op::serr, 0, 0, 0, 12},
                    CountCase{"zq5103_controller1", dc_ddr_ecc_zq5103_install, kZqRegs, Op::merr, 0, 1, 0x3100001},
                    CountCase{"tm2381_merr_sum", dc_ddr_ecc_tm2381_install, kTmRegs, Op::merr, 1, 1, 0, 7},
                    CountCase{"tm2381_serr_sum", dc_ddr_ecc_tm2381_install, kTmRegs, Op::serr, 0, 0, 0, 70},
                    CountCase{"tm2381_chip2", dc_ddr_ecc_tm2381_install, kTmRegs, Op::merr, 2, 0, 0x3A00001},
                    CountCase{"tm2356_merr", dc_ddr_ecc_tm2356_install, kTmRegs, Op::merr, 0, 0, 0, 5},
                    CountCase{"tm2356_serr", dc_ddr_ecc_tm2356_install, kTmRegs, Op::serr, 0, 0, 0, 6},
                    CountCase{"tm2356_controller1", dc_ddr_ecc_tm2356_install, kTmRegs, Op::serr, 0, 1, 0x3A00001},
                    CountCase{"tm2395_chip1", dc_ddr_ecc_tm2395_install, {}, Op::merr, 1, 0, 0x3C00001},
                    CountCase{"zq5102_controller1", dc_ddr_ecc_zq5102_install, {}, Op::serr, 0, 1, 0x3C00001}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(DdrEcc, Zq5105DataReadsTheirTenRegistersPerController)
{
    AddMaps(all);
    ASSERT_EQ(dc_ddr_ecc_zq5105_install(), 0);
    // The ten offsets of each kind, in the order they must fill reg[]; offsets between them, such
    // as 0x328 and 0x32C, are not part of the record.
    const uint32_t merr[10] = {0x320, 0x324, 0x330, 0x334, 0x338, 0x33C, 0x354, 0x358, 0x35C, 0x360};
    const uint32_t serr[10] = {0x2D0, 0x2D4, 0x2D8, 0x2DC, 0x2E0, 0x2E4, 0x2FC, 0x300, 0x304, 0x308};
    for (uint32_t ctrl : {0u, 1u}) {
        for (int i = 0; i < 10; ++i) {
            // Each register gets a value built from its controller and offset: controller 1,
            // offset 0x320 gets 0x2000 + 0x320 = 0x2320, so a word read from the wrong controller
            // or put in the wrong reg[] entry does not match.
            Put(kDdrc + 0x800 * ctrl + merr[i], 0x1000 * (ctrl + 1) + merr[i]);
            Put(kDdrc + 0x800 * ctrl + serr[i], 0x1000 * (ctrl + 1) + serr[i]);
        }
        dc_ddr_ecc_err_data m{}, s{};
        ASSERT_EQ(dc_ddr_ecc_get_merr_data(0, ctrl, &m), 0);
        ASSERT_EQ(dc_ddr_ecc_get_serr_data(0, ctrl, &s), 0);
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(m.reg[i], 0x1000 * (ctrl + 1) + merr[i]) << ctrl << " " << i;
            EXPECT_EQ(s.reg[i], 0x1000 * (ctrl + 1) + serr[i]) << ctrl << " " << i;
        }
    }
    dc_ddr_ecc_err_data d{};
    // An out-of-range controller or chip is refused with the same code as in the counter reads.
    EXPECT_EQ(dc_ddr_ecc_get_merr_data(0, 2, &d), 0x3100001);
    EXPECT_EQ(dc_ddr_ecc_get_serr_data(1, 0, &d), 0x3100001);
}

TEST_F(DdrEcc, Zq5103DataReadsLeaveTheRecord)
{
    AddMaps(all);
    ASSERT_EQ(dc_ddr_ecc_zq5103_install(), 0);
    // Only reg[0] is set, and only reg[0] is checked: both zq5103 data reads succeed without
    // writing to the record.
    dc_ddr_ecc_err_data d;
    d.reg[0] = 0xA5A5A5A5;
    EXPECT_EQ(dc_ddr_ecc_get_merr_data(0, 0, &d), 0);
    EXPECT_EQ(dc_ddr_ecc_get_serr_data(0, 0, &d), 0);
    EXPECT_EQ(d.reg[0], 0xA5A5A5A5u);
}

// The "CCED" marker goes into SRAM for a non-zero multi-bit sum, and only
// when the SRAM window is mapped.
TEST_F(DdrEcc, Tm2381MarkerOnlyWithSramMapped)
{
    AddMaps(all);
    ASSERT_EQ(dc_ddr_ecc_tm2381_install(), 0);
    uint32_t count = 0;
    // With both dmc counters at zero the sum is 0, and the SRAM word at 0x890 stays 0.
    ASSERT_EQ(dc_ddr_ecc_get_merr_count(0, 0, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Get(kSram + 0x890), 0u);
    // dmc1 = 2 with dmc0 still 0 makes the sum 2, and a non-zero sum writes the marker.
    Put(kDmc1 + 0x1180, 2);
    ASSERT_EQ(dc_ddr_ecc_get_merr_count(0, 0, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Get(kSram + 0x890), 0x44454343u);
    ASSERT_EQ(dc_delete_ddr_ecc(), 0);

    // clear removes the windows, but the physical memory keeps its words: dmc1 still holds 2, so
    // the SRAM word is zeroed by hand.
    Board::instance().clear();
    Put(kSram + 0x890, 0);
    AddMaps(dmc0 | dmc1);
    // With only the two dmc windows, init fails but the driver stays. Reads still work through
    // those windows (chip 1 gives the same sum of 2), and without the SRAM window no marker is
    // written.
    EXPECT_EQ(dc_ddr_ecc_tm2381_install(), 0x3A00066);
    ASSERT_EQ(dc_ddr_ecc_get_merr_count(1, 0, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Get(kSram + 0x890), 0u);
}

// Each half of the counter register keeps its own reference, and a 16-bit
// counter that wrapped still counts its change.
class HalfCounters : public testing::TestWithParam<int (*)()> {
protected:
    void TearDown() override { (void)dc_delete_ddr_ecc(); }
};

// ddrc offset 0x254 holds both counters: the high half is multi-bit and the low half is
// single-bit. Each read returns the difference, modulo 0x10000, between that half and the value it
// had at the previous read of that same half, starting from 0.
TEST_P(HalfCounters, EachHalfCountsItsOwnChange)
{
    AddMaps(all);
    ASSERT_EQ(GetParam()(), 0);
    struct Step {
        uint32_t reg;
        Op op;
        uint32_t change;
    };
    // Trace: multi-bit 1-0 = 1, single-bit 2-0 = 2; then 3-1 = 2 and 5-2 = 3; an unchanged word
    // gives 0; 0xFFFF-5 = 0xFFFA; 0x0001 after 0xFFFF gives 2; multi-bit 0xFFFF-3 = 0xFFFC, then
    // 0x0001 after 0xFFFF gives 2.
    const Step steps[] = {
        {0x00010002, Op::merr, 1}, {0x00010002, Op::serr, 2},  // the reference 0x00010002
        {0x00030005, Op::merr, 2}, {0x00030005, Op::serr, 3},  // the single-bit change is not swallowed
        {0x00030005, Op::serr, 0}, {0x0003FFFF, Op::serr, 0xFFFA},
        {0x00030001, Op::serr, 2},                              // wrapped: 0x0001 after 0xFFFF
        {0xFFFF0001, Op::merr, 0xFFFC}, {0x00010001, Op::merr, 2},
    };
    for (const Step &s : steps) {
        // The whole word is rewritten before every read; only the half matching the step's op is
        // expected to move.
        Put(kDdrc + 0x254, s.reg);
        uint32_t count = 0;
        const int rc = s.op == Op::merr ? dc_ddr_ecc_get_merr_count(0, 0, &count)
                                        : dc_ddr_ecc_get_serr_count(0, 0, &count);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(count, s.change) << std::hex << s.reg << (s.op == Op::merr ? " merr" : " serr");
    }
}

// After a delete the window is gone: a re-init that fails must not read
// through the old pointer.
TEST_P(HalfCounters, FailedReinitAfterDeleteReadsNothing)
{
    AddMaps(all);
    ASSERT_EQ(GetParam()(), 0);
    ASSERT_EQ(dc_delete_ddr_ecc(), 0);
    // With the windows gone, the re-install's init fails, and the read after it must be refused
    // and leave count at its sentinel.
    Board::instance().clear();
    EXPECT_EQ(GetParam()(), 0x3C00066);
    uint32_t count = 0xA5A5A5A5;
    EXPECT_EQ(dc_ddr_ecc_get_merr_count(0, 0, &count), 0x3C00003);
    EXPECT_EQ(count, 0xA5A5A5A5u);
}

// Index 0 and 1 follow the order of the two install functions in Values.
INSTANTIATE_TEST_SUITE_P(Drivers, HalfCounters, testing::Values(dc_ddr_ecc_tm2395_install, dc_ddr_ecc_zq5102_install),
                         [](const auto &i) { return i.index == 0 ? std::string("tm2395") : std::string("zq5102"); });

// ---- reference voltages ----

TEST(DdrVerf, UnitsReadTheirTwoRegisters)
{
    AddMaps(pub);
    // Nine registers 0x100 apart; r >> 8 gives 7 for 0x718 up to 0xF for 0xF18, so the value
    // written to 0x718 is 0xFFFFFFC7.
    const uint32_t regs[] = {0x718, 0x818, 0x918, 0xA18, 0xB18, 0xC18, 0xD18, 0xE18, 0xF18};
    for (uint32_t r : regs)
        Put(kPub + r, 0xFFFFFFC0u | (r >> 8));  // the low 6 bits name the register
    struct Case {
        uint32_t unit;
        uint32_t first;
        uint32_t second;
    };
    // Unit 0 reads neither register, units 3 and 8 read only 0xB18 with second left at 0, and
    // units 6 to 10 read the same pairs as units 1 to 5.
    const Case cases[] = {{0, 0, 0},       {1, 0x7, 0x8},  {2, 0x9, 0xA},  {3, 0xB, 0},     {4, 0xC, 0xD},
                          {5, 0xE, 0xF},   {6, 0x7, 0x8},  {7, 0x9, 0xA},  {8, 0xB, 0},     {9, 0xC, 0xD},
                          {10, 0xE, 0xF}};
    for (const Case &c : cases) {
        dc_ddr_verf_value v{99, 99};
        ASSERT_EQ(dc_get_ddr_verf_value(c.unit, &v), 0) << c.unit;
        EXPECT_EQ(v.first, c.first) << c.unit;
        EXPECT_EQ(v.second, c.second) << c.unit;
    }
    dc_ddr_verf_value v{99, 99};
    // Unit 11 and a null output are refused with the same code, and v is left as it was.
    EXPECT_EQ(dc_get_ddr_verf_value(11, &v), 0x3100001);
    EXPECT_EQ(dc_get_ddr_verf_value(1, nullptr), 0x3100001);
    EXPECT_EQ(v.first, 99u);
}

TEST(DdrVerf, MissingWindowGivesTheMappingResult)
{
    dc_ddr_verf_value v{99, 99};
    // Without the pub window the call returns a negative result and leaves v untouched.
    EXPECT_LT(dc_get_ddr_verf_value(1, &v), 0);
    EXPECT_EQ(v.first, 99u);
}

}  // namespace
