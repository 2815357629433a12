// Chip pre-initialisation over the management path: memory init, SCPLL0
// over I2C (register space) and SSPI (configuration space), the lock wait,
// the SerDes and the debug dump.
#include "driver_fixture.h"

#include <utility>

extern "C" {
#include "clk_preadp.h"
}

namespace ticora_test {
namespace {

using Write = std::pair<u32, u32>;   // address, value

// Fixture for the pre-init steps: on top of DriverTest it sends the clock time log into g_diag and
// adds helpers that set the SCPLL0 parameters and turn the SSPI frame record back into address and
// value pairs.
class PreInitTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        // diag_has and g_diag only see messages that pass through capture_diag, so this
        // registration has to happen before any step runs.
        clk_time_log_register(capture_diag);
    }

    // Tests change the shared pre-init data in place through this reference, so each test sets
    // every step it depends on.
    static ClkPreData &pre() { return g_kv6409V2DataKer; }

    // In this file, only this helper sets scpll0Enable to 1; cfg1 goes whole into CFG2 and cfg2
    // into the low 24 bits of CFG3, as the I2C test shows.
    static void scpll0(u32 flags, u32 cfg1, u32 cfg2)
    {
        pre().scpll0Enable = 1;
        pre().scpll0Flags = flags;
        pre().scpll0Cfg1 = cfg1;
        pre().scpll0Cfg2 = cfg2;
    }

    // Drops the values so a test can compare only the order of the addressed registers.
    static std::vector<u32> addresses(const std::vector<Write> &w)
    {
        std::vector<u32> v;
        for (const auto &x : w)
            v.push_back(x.first);
        return v;
    }

    // Reads four bytes with the most significant first, e.g. bytes 00 00 01 10 give 0x110.
    static u32 be32(const u8 *p)
    {
        return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
    }

    // Configuration-space writes sent as SSPI frames, with the clock then.
    static std::vector<Write> cfg_writes()
    {
        std::vector<Write> v;
        // Only frames of kind 0 whose first byte is 0x82 count as writes; their address is in
        // bytes 2-5 and their value in bytes 6-9, both read by be32, and every other frame is
        // skipped.
        for (u32 i = 0; i < calvane_model_sspi_frame_count(); ++i) {
            const calvane_sspi_frame f = calvane_model_sspi_frame_at(i);
            if (f.kind == 0 && f.bytes[0] == 0x82)
                v.emplace_back(be32(f.bytes + 2), be32(f.bytes + 6));
        }
        return v;
    }

    // The SSPI board as the recovery finds it: bus up, configuration mode on.
    void sspi_recovery_state()
    {
        // The bus type has to be set before the bus init, because Kv6409_PreInitPcie reads it and
        // does nothing for an SSPI chip.
        g_clkChipBusIntfInfo[0].accessType = CLK_ACCESS_SSPI;
        install_sspi_peer();
        ASSERT_EQ(Kv6409_ChipSspiBusInit(0), 0u);
        // The reset comes after the bus init so the init's own frames are not in the record, and
        // cfg_writes then sees only the step under test.
        calvane_model_reset();   // a fresh frame record, the bus stays up
        calvane_model_good_chip();
        // Turns configuration mode on for the SSPI steps; each test switches it off again with
        // Kv6409_PreSetSspiCmd(0) when it is done.
        Kv6409_PreSetSspiCmd(1);
    }
};

TEST_F(PreInitTest, Scpll0DisabledTouchesNothing)
{
    // Flags are set but scpll0Enable is left alone, so both the I2C and the SSPI step must return
    // 0 without a single access.
    pre().scpll0Flags = 0x1F3F;
    EXPECT_EQ(Kv6409_I2cInitScpll0(0), 0u);
    EXPECT_EQ(calvane_model_log_count(), 0u);

    sspi_recovery_state();
    EXPECT_EQ(Kv6409_SspiInitScpll0(0), 0u);
    EXPECT_EQ(Kv6409_PreInitSspi(0), 0u);
    EXPECT_EQ(calvane_model_sspi_frame_count(), 0u);
    Kv6409_PreSetSspiCmd(0);

    // a chip on SSPI gets no PCIe pre-init at all
    scpll0(0x3F, 1, 1);
    pre().memInit.enable = 1;
    pre().serdes.enable = 1;
    EXPECT_EQ(Kv6409_PreInitPcie(0), 0u);
    EXPECT_EQ(calvane_model_sspi_frame_count(), 0u);
}

TEST_F(PreInitTest, LockWaitEndsOnThreeLockedReadsInARow)
{
    // pattern is a bit mask over the first scripted lock reads (bit 0 is the first read), and then
    // is the answer after them. For example, 0x1D over 5 reads gives locked, unlocked, locked,
    // locked, locked, so the wait ends on read 5. The poll limit is 30 reads.
    const struct {
        const char *name;
        u32 pattern, scripted, then, reads;
    } cases[] = {
        {"locked, unlocked, three locked", 0x1D, 5, 0, 5},
        {"always locked", 0, 0, 1, 3},
        {"never locked", 0, 0, 0, 30},
        {"locked on the last three", 0, 27, 1, 30},
        {"locked twice, then never", 0x3, 2, 0, 30},
    };
    for (bool sspi : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(sspi ? "SSPI " : "I2C ") + c.name);
            // Each SSPI run starts again from the recovery state, which gives a fresh frame
            // record; the I2C run only needs an empty access log.
            if (sspi)
                sspi_recovery_state();
            else
                calvane_model_log_clear();
            g_diag.clear();
            scpll0(0, 0, 0);
            calvane_model_scpll0_lock(c.pattern, c.scripted, c.then);
            EXPECT_EQ(sspi ? Kv6409_SspiInitScpll0(0) : Kv6409_I2cInitScpll0(0), 0u)
                << "no lock is no failure";
            EXPECT_EQ(calvane_model_scpll0_lock_reads(), c.reads);
            // The lock was reached if the wait ended before the limit, or if then is 1. In that
            // case, with 27 unlocked scripted reads, reads 28-30 are the three locked reads in a
            // row.
            const bool locked = c.reads < 30 || c.then;
            // Only the SSPI path logs the lock message, and only when the lock was reached.
            EXPECT_EQ(diag_has("Scpll0 lock! tryTimes:" + std::to_string(c.reads)), sspi && locked);
            Kv6409_PreSetSspiCmd(0);
        }
    }
}

TEST_F(PreInitTest, Scpll0OverI2cKeepsWhatItDoesNotSet)
{
    // The preset bits show which bits each write keeps and which it replaces.
    calvane_model_poke32(0xB10, 0xFFFF0EC0);   // bits 6-7, 9-11 and the top set
    calvane_model_poke32(0xB30, 0xFFFC0000);
    calvane_model_poke32(0xB50, 0xAB000000);
    calvane_model_poke32(0x618, 0xF0);
    calvane_model_poke32(0x3040, 0x10);
    scpll0(0x1F3F, 0xFFFFFFFF, 0x123456);
    EXPECT_EQ(Kv6409_I2cInitScpll0(0), 0u);

    const auto w = chip_writes();
    EXPECT_EQ(addresses(w), (std::vector<u32>{0x618, 0x3040, 0xB10, 0xB30, 0xB50, 0xB10, 0xB10,
                                              0x3040, 0x618}));
    // 0x618 first has bits 0-1 cleared (0xF0 stays 0xF0), and at the end they are set again, which
    // gives 0xF3. 0x3040 goes from 0x10 to 0x11 in the same way.
    EXPECT_EQ(w[0].second, 0xF0u) << "bits 0-1 cleared";
    EXPECT_EQ(w[2].second, 0xFFFF0EC0u) << "held (bit 7 already set)";
    // The flags are masked to bits 0-5, 8 and 12 (0x1F3F & 0x113F = 0x113F) and ORed into the held
    // word: 0xFFFF0EC0 | 0x113F = 0xFFFF1FFF. The release then clears bit 7, which gives
    // 0xFFFF1F7F.
    EXPECT_EQ(w[5].second, 0xFFFF1FFFu) << "flags bits 0-5, 8, 12 only";
    EXPECT_EQ(calvane_model_peek32(0xB10), 0xFFFF1F7Fu) << "released";
    EXPECT_EQ(calvane_model_peek32(0xB30), 0xFFFFFFFFu);
    EXPECT_EQ(calvane_model_peek32(0xB50), 0xAB123456u);
    EXPECT_EQ(calvane_model_peek32(0x618), 0xF3u);
    EXPECT_EQ(calvane_model_peek32(0x3040), 0x11u);
    EXPECT_TRUE(diag_has("config SYSPLL_SCPLL0_CFG2, val 0xffffffff."));
    EXPECT_TRUE(diag_has("config SYSPLL_SCPLL0_CFG3, val 0xab123456."));
    EXPECT_TRUE(diag_has("config SYSPLL_SCPLL0_CFG1, val 0xffff1fff."));

    // a register that cannot be read is not written; the rest goes on
    calvane_model_log_clear();
    // Only 0xB30 fails, with code 0x40. Its write is skipped, every other write still happens, and
    // the step reports 0xFFFFFFFF instead of the access code.
    calvane_model_fail_range(0xB30, 0xB30, 0x40);
    g_diag.clear();
    EXPECT_EQ(Kv6409_I2cInitScpll0(0), 0xFFFFFFFFu);
    EXPECT_EQ(addresses(chip_writes()),
              (std::vector<u32>{0x618, 0x3040, 0xB10, 0xB50, 0xB10, 0xB10, 0x3040, 0x618}));
    EXPECT_TRUE(diag_has("scpll0CfgConfig Fail, ret:0xffffffff."));
    EXPECT_TRUE(diag_has("InitScpll0 Fails, ret:0xffffffff."));
}

TEST_F(PreInitTest, Scpll0OverSspiInTheConfigurationSpace)
{
    sspi_recovery_state();
    // CFG1 starts with bit 6 set. It is written with bit 7 held (0x40 | 0x113F | 0x80 = 0x11FF,
    // the logged value), and the release clears bit 7, which leaves 0x117F.
    calvane_model_cfg_poke(0x110, 0x40);
    calvane_model_cfg_poke(0x170, 0x5);
    scpll0(0x1F3F, 0x3FFFF, 0xFFFFFF);
    const u64 start = kapi_clock_ns();
    EXPECT_EQ(Kv6409_SspiInitScpll0(0), 0u);
    // At least 4 ms of the clock have to pass across the release.
    EXPECT_GE(kapi_clock_ns() - start, 4000000u) << "2 ms around the release";

    const auto w = cfg_writes();
    EXPECT_EQ(addresses(w), (std::vector<u32>{0x170, 0x150, 0x110, 0x120, 0x130, 0x110, 0x110,
                                              0x150, 0x170}));
    // 0x170 has bit 1 cleared first (0x5 stays 0x5) and set at the end, which gives 0x7.
    EXPECT_EQ(w[0].second, 0x5u) << "bit 1 cleared";
    EXPECT_EQ(calvane_model_cfg_peek(0x110), 0x117Fu);
    EXPECT_EQ(calvane_model_cfg_peek(0x120), 0x3FFFFu);
    EXPECT_EQ(calvane_model_cfg_peek(0x130), 0xFFFFFFu);
    EXPECT_EQ(calvane_model_cfg_peek(0x170), 0x7u);
    EXPECT_EQ(calvane_model_cfg_peek(0x150), 0x1u);
    EXPECT_TRUE(diag_has("config SYSPLL_SCPLL0_CFG2, val 0x3ffff.\n"));
    EXPECT_TRUE(diag_has("config SYSPLL_SCPLL0_CFG1, val 0x11ff.\n"));
    EXPECT_EQ(calvane_model_log_count(), 0u) << "nothing in the register space";
    Kv6409_PreSetSspiCmd(0);

    // every access failing (no SPI in the HAL): collected and returned
    ClkHalIoTable io = g_stClkHalIOIntf;
    io.spi_read = nullptr;
    io.spi_write = nullptr;
    ASSERT_EQ(clk_hal_io_intf_reg(&io), 0);
    g_diag.clear();
    Kv6409_PreSetSspiCmd(1);
    EXPECT_EQ(Kv6409_PreInitSspi(0), 0xFFFFFFFFu);
    Kv6409_PreSetSspiCmd(0);
    EXPECT_TRUE(diag_has("InitScpll0 Fails, ret:0xffffffff.\n"));
    EXPECT_TRUE(diag_has("InitScpll0  ret:0xffffffff!"));
}

TEST_F(PreInitTest, MemoryInitWritesItsPathsPairs)
{
    ClkMemInitRecord &m = pre().memInit;
    // The I2C step writes only the 0x3000-range pairs and the SSPI step only the 0x300-range
    // pairs. Both log the first four entries, and the fifth (0x9999) is neither written nor
    // logged.
    m = {1, {0x3000, 0x3004, 0x300, 0x304, 0x9999}, {0x11, 0x22, 0x33, 0x44, 0x55}};
    EXPECT_EQ(Kv6409_I2cInitMemory(0, &m), 0u);
    EXPECT_EQ(chip_writes(), (std::vector<Write>{{0x3000, 0x11}, {0x3004, 0x22}}));
    EXPECT_TRUE(diag_has("[3]InitMemory addr 0x304 data 0x44!"));
    EXPECT_FALSE(diag_has("[4]InitMemory addr 0x9999 data 0x55!"));

    sspi_recovery_state();
    EXPECT_EQ(Kv6409_SspiInitMemory(0, &m), 0u);
    EXPECT_EQ(cfg_writes(), (std::vector<Write>{{0x300, 0x33}, {0x304, 0x44}}));
    EXPECT_TRUE(diag_has("[0]SSPI InitMemory addr 0x3000 data 0x11!"));
    Kv6409_PreSetSspiCmd(0);

    // a failed write is logged; the step still yields 0
    g_kv6409V2RwIntf = {clk_i2c_read, clk_i2c_write};
    calvane_model_log_clear();
    calvane_model_fail_nth(1, 0x40);
    // The failed write is logged, the second pair is still attempted, and the step returns 0.
    EXPECT_EQ(Kv6409_I2cInitMemory(0, &m), 0u);
    EXPECT_TRUE(diag_has("Init Memony Write Fail. ret:0xffffffff!"));
    EXPECT_EQ(chip_writes(), (std::vector<Write>{{0x3004, 0x22}})) << "both written";

    m.enable = 0;
    calvane_model_log_clear();
    EXPECT_EQ(Kv6409_I2cInitMemory(0, &m), 0u);
    EXPECT_EQ(calvane_model_log_count(), 0u);
    // A disabled record does nothing and returns 0, and a null record is refused with
    // CLK_ERR_NULL.
    EXPECT_EQ(Kv6409_I2cInitMemory(0, nullptr), CLK_ERR_NULL);
}

TEST_F(PreInitTest, PcieChipStopsAtTheFirstFailingStep)
{
    // The order is memory init first, then SCPLL0 (starting at 0x618), then the SerDes (bit 13 of
    // 0x20050), then a dump. The dump logs each address and value in hex and decimal, e.g. 0x3004
    // as 12292.
    pre().memInit = {1, {0x3000, 0x3004}, {0x11, 0x22}};
    scpll0(0x3F, 1, 2);
    pre().serdes.enable = 1;
    EXPECT_EQ(Kv6409_PreInitPcie(0), 0u);
    const auto w = chip_writes();
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w[0], Write(0x3000, 0x11));
    EXPECT_EQ(w[1], Write(0x3004, 0x22));
    EXPECT_EQ(w[2].first, 0x618u);
    EXPECT_EQ(calvane_model_peek32(0x20050), 1u << 13) << "SerDes programmed";
    EXPECT_TRUE(diag_has("read addr 0x3004(12292) data 0x22(34), ret 0x0!"));
    EXPECT_TRUE(diag_has("read addr 0xb50(2896) data 0x2(2), ret 0x0!"));
    EXPECT_TRUE(diag_has("read addr 0x84c(2124) data 0x0(0), ret 0x0!"));

    // SCPLL0 failing: no SerDes, no dump
    calvane_model_reset();
    calvane_model_good_chip();
    // A failing read of 0x3040 makes SCPLL0 fail, and 0x20050 is then never accessed.
    calvane_model_fail_range(0x3040, 0x3040, 0x40);
    g_diag.clear();
    EXPECT_EQ(Kv6409_PreInitPcie(0), 0xFFFFFFFFu);
    EXPECT_TRUE(diag_has("InitScpll0  ret:0xffffffff!"));
    EXPECT_EQ(calvane_model_peek32(0x20050), 0u);
    for (const auto &a : accesses())
        EXPECT_NE(a.addr, 0x20050u);

    // the SerDes bridge never done: its result, no dump
    calvane_model_reset();
    calvane_model_good_chip();
    // The SerDes step waits for an APB done that never comes. Its failure becomes the result, and
    // the dump line for 0x3000 is missing.
    calvane_model_apb_never_done(true);
    g_diag.clear();
    EXPECT_EQ(Kv6409_PreInitPcie(0), 0xFFFFFFFFu);
    EXPECT_TRUE(diag_has("InitOduran ret:0xffffffff!"));
    EXPECT_FALSE(diag_has("read addr 0x3000(12288) data 0x11(17), ret 0x0!"));
}

}  // namespace
}  // namespace ticora_test
