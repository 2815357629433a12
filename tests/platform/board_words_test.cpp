// Board settings words over the flash class on simulated NOR, the
// memory-isolation flag in simulated SRAM, the reset-cause node, the
// power-up mark hook and the DDR size from the kernel command line.
#include <varda/board_words.h>
#include <varda/flash.h>
#include <varda/soc.h>

#include <gtest/gtest.h>
#include <nor_flash.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <varda_sim/board.h>
#include <varda_sim/mtd.h>
#include <varda_sim/soc.h>
#include <vector>

namespace {

using namespace varda::sim;

// kFreqCode and kDebugCode are what the frequency and debug-mode calls return on refusal, as the
// tests below expect.
constexpr uint32_t kDev = 1;
constexpr uint32_t kFreqAddr = 0x2000;
constexpr uint32_t kDebugAddr = 0x2010;
constexpr int kFreqCode = 0x8D00001;
constexpr int kDebugCode = 0x8E00001;

// Reads the word's four bytes straight from the flash cells, past the modules, into an integer in
// host byte order.
uint32_t CellWord(const MtdDevice &mtd, uint32_t addr)
{
    const auto b = mtd.raw(addr, 4);
    uint32_t v;
    std::memcpy(&v, b.data(), 4);
    return v;
}

struct FlashWords : testing::Test {
    MtdDevice *mtd = nullptr;

    void SetUp() override
    {
        // A 0x8000-byte NOR flash named "cfg" as device kDev; TearDown deletes it, so each test
        // starts on erased cells.
        mtd = varda::test::install_nor_flash(kDev, "cfg", 0x8000);
        ASSERT_NE(mtd, nullptr);
    }
    void TearDown() override { dc_delete_flash(kDev); }

    // Points both modules at kDev, the frequency one without a real-frequency hook.
    void Configure()
    {
        const dc_cpu_freq_cfg freq{kDev, kFreqAddr, nullptr};
        const dc_debug_mode_cfg debug{kDev, kDebugAddr};
        dc_config_cpu_freq(&freq);
        dc_config_debug_mode(&debug);
    }
};

TEST_F(FlashWords, UnconfiguredModulesRefuse)
{
    uint32_t v = 7;
    // Configuring with nullptr leaves both modules unset: every call returns its module's code, v
    // is not written and the flash stays erased.
    dc_config_cpu_freq(nullptr);
    dc_config_debug_mode(nullptr);
    EXPECT_EQ(dc_set_cpu_freq(1200), kFreqCode);
    EXPECT_EQ(dc_get_cpu_freq(&v), kFreqCode);
    EXPECT_EQ(dc_get_real_cpu_freq(&v), kFreqCode);
    EXPECT_EQ(dc_set_debug_mode(1), kDebugCode);
    EXPECT_EQ(dc_get_debug_mode(&v), kDebugCode);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(CellWord(*mtd, kFreqAddr), 0xFFFFFFFFu);
}

TEST_F(FlashWords, SetAndGet)
{
    Configure();
    struct Case {
        const char *name;
        bool debug;
        uint32_t set;      // the value set; none when ~0u
        int set_rc;
        uint32_t cells;    // the word in flash afterwards
        int get_rc;
        uint32_t got;      // the value read (7 when left unchanged)
    };
    // A word holds a tag in its upper half and the value in its lower: 1200 is 0x04B0, so
    // 0x1A1A04B0. A frequency of 0x10000 does not fit 16 bits and is refused with the word
    // unchanged; an erased frequency word fails to read, while an erased debug word reads as 2.
    const Case cases[] = {
        {"erased frequency", false, ~0u, 0, 0xFFFFFFFF, kFreqCode, 7},
        {"erased debug mode", true, ~0u, 0, 0xFFFFFFFF, 0, 2},
        {"1200 MHz", false, 1200, 0, 0x1A1A04B0, 0, 1200},
        {"0xFFFF MHz", false, 0xFFFF, 0, 0x1A1AFFFF, 0, 0xFFFF},
        {"0x10000 MHz refused", false, 0x10000, kFreqCode, 0x1A1AFFFF, 0, 0xFFFF},
        {"debug 1", true, 1, 0, 0x1B1B0001, 0, 1},
        {"debug 0x1FFFF refused", true, 0x1FFFF, kDebugCode, 0x1B1B0001, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.set != ~0u) {
            EXPECT_EQ(c.debug ? dc_set_debug_mode(c.set) : dc_set_cpu_freq(c.set), c.set_rc);
        }
        EXPECT_EQ(CellWord(*mtd, c.debug ? kDebugAddr : kFreqAddr), c.cells);
        uint32_t v = 7;
        EXPECT_EQ(c.debug ? dc_get_debug_mode(&v) : dc_get_cpu_freq(&v), c.get_rc);
        EXPECT_EQ(v, c.got);
    }
    // A null output pointer is refused with the module's code.
    EXPECT_EQ(dc_get_cpu_freq(nullptr), kFreqCode);
    EXPECT_EQ(dc_get_debug_mode(nullptr), kDebugCode);

    // A flash failure is the flash class's code.
    const dc_cpu_freq_cfg elsewhere{3, kFreqAddr, nullptr};
    dc_config_cpu_freq(&elsewhere);
    uint32_t v = 0;
    EXPECT_EQ(dc_set_cpu_freq(1), 0x2000003);
    EXPECT_EQ(dc_get_cpu_freq(&v), 0x2000003);

    // The real frequency comes from the hook.
    const dc_cpu_freq_cfg hooked{kDev, kFreqAddr, [](uint32_t *mhz) {
                                     *mhz = 1800;
                                     return 5;
                                 }};
    dc_config_cpu_freq(&hooked);
    EXPECT_EQ(dc_get_real_cpu_freq(&v), 5);
    EXPECT_EQ(v, 1800u);
    EXPECT_EQ(dc_get_real_cpu_freq(nullptr), kFreqCode);
}

// The word has no check of its own: a cut can leave the tag over bits of
// neither value.  The get decodes what the cells hold, and a new set
// restores the word.
TEST_F(FlashWords, CutAtEveryByteOfASet)
{
    Configure();
    ASSERT_EQ(dc_set_cpu_freq(1200), 0);
    int tagged_other = 0;
    int cuts = 0;
    // Power is cut after a growing number of flash steps until a set runs through uncut. After
    // each cut, a word whose upper half is the tag must read as its lower half even when that is
    // neither 1200 nor 1300, any other word must fail to read, and setting 1200 restores the start
    // for the next cut.
    for (uint64_t cut = 0;; ++cut) {
        mtd->power_cut_after(cut);
        const int rc = dc_set_cpu_freq(1300);
        const bool cut_hit = mtd->power_is_cut();
        mtd->power_on();
        if (rc == 0 && !cut_hit)
            break;
        ++cuts;
        const uint32_t cells = CellWord(*mtd, kFreqAddr);
        uint32_t v = 7;
        const int get = dc_get_cpu_freq(&v);
        if ((cells >> 16) == 0x1A1A) {
            ASSERT_EQ(get, 0) << cut;
            ASSERT_EQ(v, cells & 0xFFFF) << cut;
            if (v != 1200 && v != 1300)
                ++tagged_other;
        } else {
            ASSERT_EQ(get, kFreqCode) << cut;
            ASSERT_EQ(v, 7u) << cut;
        }
        ASSERT_EQ(dc_set_cpu_freq(1200), 0) << cut;
        ASSERT_EQ(CellWord(*mtd, kFreqAddr), 0x1A1A04B0u) << cut;
    }
    EXPECT_GT(cuts, 0);
    RecordProperty("cuts", cuts);
    RecordProperty("tag_over_other_bits", tagged_other);
    uint32_t v = 0;
    // The loop's last set ran uncut, so 1300 is stored.
    EXPECT_EQ(dc_get_cpu_freq(&v), 0);
    EXPECT_EQ(v, 1300u);
}

// ---- Memory-isolation flag ----

constexpr uint32_t kSram = 0x40000000;
// A SoC resource at the SRAM base, registered and selected as id 77 by the tests below.
const cpu_resource_info kModel{"model", kSram, 0, 0, 0};

TEST(MemIsolate, BeforeInitTouchesNothing)
{
    // Before a successful init, set returns the value given and get returns 0; init fails first
    // with no SoC model selected and then with no sram uio device.
    EXPECT_EQ(dc_mem_isolate_set_flag(5), 5u);
    EXPECT_EQ(dc_mem_isolate_get_flag(), 0u);
    EXPECT_EQ(dc_mem_isolate_init(kSram), 0x3D0006A) << "no SoC model selected";
    ASSERT_EQ(dc_cpu_reg_resource(77, &kModel), 0);
    ASSERT_EQ(dc_cpu_config(77), 0);
    EXPECT_EQ(dc_mem_isolate_init(kSram), 0x3D0006A) << "no sram device";
    EXPECT_EQ(dc_mem_isolate_get_flag(), 0u);
}

TEST(MemIsolate, FlagAcrossTheWholeSram)
{
    ASSERT_EQ(dc_cpu_reg_resource(77, &kModel), 0);
    ASSERT_EQ(dc_cpu_config(77), 0);
    // One 0x20000-byte sram map at kSram.
    ASSERT_GE(Board::instance().add_uio("sram", {{"sram_inner", kSram, 0, 0x20000}}), 0);
    struct Case {
        uint64_t phys;
        int want;
    };
    // Init accepts an address only where four bytes fit inside the map: kSram + 0x1FFFC is the
    // last, kSram + 0x20000 and kSram - 4 fall outside, and kSram + 4 GiB is refused rather than
    // cut to 32 bits.
    const Case cases[] = {
        {kSram, 0}, {kSram + 0x1000, 0}, {kSram + 0x1FFFC, 0}, {kSram + 0x20000, 0x3D0006A},
        {kSram - 4, 0x3D0006A}, {uint64_t(kSram) + 0x100000000ull, 0x3D0006A},
    };
    uint32_t value = 0x100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phys);
        ASSERT_EQ(dc_mem_isolate_init(c.phys), c.want);
        if (c.want != 0)
            continue;
        // A new value each case shows that set writes the flag at the address given to init.
        ++value;
        EXPECT_EQ(dc_mem_isolate_set_flag(value), value);
        uint32_t cell = 0;
        ASSERT_TRUE(Board::instance().physmem().read(c.phys, &cell, 4));
        EXPECT_EQ(cell, value);
        EXPECT_EQ(dc_mem_isolate_get_flag(), value);
    }
}

TEST(MemIsolate, ShortMapRefusesAFlagBeyondIt)
{
    ASSERT_EQ(dc_cpu_reg_resource(77, &kModel), 0);
    ASSERT_EQ(dc_cpu_config(77), 0);
    ASSERT_GE(Board::instance().add_uio("sram", {{"sram_inner", kSram, 0, 0x1000}}), 0);
    // With a 0x1000-byte map, the last word starts at 0xFFC.
    EXPECT_EQ(dc_mem_isolate_init(kSram + 0xFFC), 0);
    EXPECT_EQ(dc_mem_isolate_init(kSram + 0x1000), 0x3D0006A);
}

// ---- Power-up mark, reset cause, DDR size ----

TEST(BoardHooks, PowerUpMark)
{
    uint32_t mark = 0;
    // Without a hook the mark is refused; a null pointer is refused even with a hook, and
    // unregistering with nullptr brings back the first result.
    EXPECT_EQ(dc_get_power_up_mark(&mark), 0x3200004);
    dc_register_get_power_up_mark_func([](uint32_t *m) {
        *m = 0xA5;
        return 3;
    });
    EXPECT_EQ(dc_get_power_up_mark(nullptr), 0x3200001);
    EXPECT_EQ(dc_get_power_up_mark(&mark), 3);
    EXPECT_EQ(mark, 0xA5u);
    dc_register_get_power_up_mark_func(nullptr);
    EXPECT_EQ(dc_get_power_up_mark(&mark), 0x3200004);
}

TEST(BoardHooks, ResetCause)
{
    // With no node, set fails and get returns 0; once the node appears it is opened on the next
    // call and kept open.
    EXPECT_EQ(dc_rc_set(1), 0x320000F) << "no node yet";
    EXPECT_EQ(dc_rc_get(), 0u);
    auto &rc = Board::instance().emplace<ResetCauseDevice>("/dev/vexo_rc0");
    rc.cause = 0x33;
    EXPECT_EQ(dc_rc_get(), 0x33u) << "the node is opened once it appears";
    EXPECT_EQ(dc_rc_set(0x44), 0);
    EXPECT_EQ(rc.cause, 0x44u) << "the value itself is the argument";
    EXPECT_EQ(dc_rc_get(), 0x44u);
    EXPECT_EQ(rc.open_flags.size(), 1u) << "kept open";
    // An ioctl fault makes set fail with its own code and get return 0.
    rc.faults.ioctl_errno = EIO;
    EXPECT_EQ(dc_rc_set(1), 0x3200009);
    EXPECT_EQ(dc_rc_get(), 0u);
}

TEST(BoardHooks, DdrSize)
{
    struct Case {
        const char *cmdline;
        uint64_t want;
    };
    // dramsize= is read with base prefixes: 0x is hex, a leading 0 octal so "010" is 8, a suffix
    // such as M is ignored, and a missing key gives 0.
    const Case cases[] = {
        {"console=ttyS0 dramsize=0x80000000 quiet\n", 0x80000000},
        {"dramsize=512M\n", 512},
        {"dramsize=010 x=1\n", 8},
        {"dramsize=0x200000000\n", 0x200000000ull},
        {"mem=1G\n", 0},
    };
    for (const Case &c : cases) {
        std::ofstream("/proc/cmdline") << c.cmdline;
        EXPECT_EQ(dc_get_ddr_size(), c.want) << c.cmdline;
    }
}

}  // namespace
