// The HAL tables and their wrappers, the bus record's operations over
// ferrox's answers, and the chip resets.
#include "driver_fixture.h"

#include <functional>

namespace ticora_test {
namespace {

using HalTest = DriverTest;

// Registering zero-filled tables puts every HAL wrapper on its empty-slot path. Most wrappers then
// return -1 and the rest return 0, as listed in cases. No empty slot reaches ferrox or advances
// the clock.
TEST_F(HalTest, EmptySlotsGiveTheirFixedResults)
{
    const ClkHalIoTable no_io{};
    const ClkHalFuncTable no_fn{};
    // A null table is refused with -1. Only a non-null table, even an all-empty one, replaces the
    // registered one.
    EXPECT_EQ(clk_hal_io_intf_reg(nullptr), -1);
    EXPECT_EQ(clk_hal_func_intf_reg(nullptr), -1);
    ASSERT_EQ(clk_hal_io_intf_reg(&no_io), 0);
    ASSERT_EQ(clk_hal_func_intf_reg(&no_fn), 0);

    u8 b8 = 0;
    u16 b16 = 0;
    u32 w = 0, bits[2] = {0, 0};
    u64 base = 0;
    int a = 0;
    char env[8] = {};
    const ClkPcieAddr addr{1, 2, 0, 0};
    const ClkResetDesc reset{};
    const ClkOscDesc osc{};
    // Each case pairs a wrapper call, bound by reference to the locals above, with the fixed
    // result its empty slot gives. The name is printed when a result differs.
    const struct {
        const char *name;
        std::function<int()> call;
        int result;
    } cases[] = {
        {"get_device_base_range", [&] { return clk_hal_get_device_base_range(&a, &a, &a); }, -1},
        {"reg8_read", [&] { return clk_hal_reg8_read(0, 2, 0, &b8); }, -1},
        {"reg8_write", [&] { return clk_hal_reg8_write(0, 2, 0, 1); }, -1},
        {"reg16_read", [&] { return clk_hal_reg16_read(0, 2, 0, &b16); }, -1},
        {"reg16_write", [&] { return clk_hal_reg16_write(0, 2, 0, 1); }, -1},
        {"reg32_read", [&] { return clk_hal_reg32_read(0, 2, 0, &w); }, -1},
        {"reg32_write", [&] { return clk_hal_reg32_write(0, 2, 0, 1); }, -1},
        {"i2c_read", [&] { return clk_hal_i2c_read(0x1D, 0x70, 0, &b8, 4); }, -1},
        {"i2c_write", [&] { return clk_hal_i2c_write(0x1D, 0x70, 0, &b8, 4); }, -1},
        {"pcie_device_probe", [&] { return clk_hal_pcie_device_probe(&addr, 1, 2); }, -1},
        {"pcie_get_device_bar", [&] { return clk_hal_pcie_get_device_bar(&addr, 0, &base, &w); }, -1},
        {"pcie_cfg_read32", [&] { return clk_hal_pcie_cfg_read32(&addr, 0, &w); }, -1},
        {"pcie_cfg_write32", [&] { return clk_hal_pcie_cfg_write32(&addr, 0, 0); }, -1},
        {"spi_init", [&] { return clk_hal_spi_init(0xFFFFFFFF); }, -1},
        {"spi_read", [&] { return clk_hal_spi_read(0, &b8, 10, &b8, 12); }, -1},
        {"spi_write", [&] { return clk_hal_spi_write(0, &b8, 14); }, -1},
        {"get_peer_online_status", [&] { return clk_hal_get_peer_online_status(0); }, -1},
        {"get_self_slotid", [&] { return clk_hal_get_self_slotid(0); }, -1},
        {"msc_get_state", [&] { return clk_hal_msc_get_state(0, &w); }, -1},
        {"reset_chip", [&] { return clk_hal_reset_chip(0, &reset); }, -1},
        {"msc_get_switch_en", [&] { return clk_hal_msc_get_switch_en(0); }, -1},
        {"get_chassic_info", [&] { return clk_hal_get_chassic_info(0); }, 0},
        {"get_rsvd_mem", [&] { return clk_hal_get_rsvd_mem(0, 0, 0); }, 0},
        {"delay_time", [&] { return clk_hal_delay_time(0, 5); }, 0},
        {"get_dev_reset_mode", [&] { return clk_hal_get_dev_reset_mode(0); }, 0},
        {"GetBrdOscInfo", [&] { return clk_hal_GetBrdOscInfo(0, &osc, bits); }, 0},
        {"set_sync_los_sel", [&] { return clk_hal_set_sync_los_sel(0, 0); }, 0},
        {"set_pic_atom_gps_8k_sel", [&] { return clk_hal_set_pic_atom_gps_8k_sel(0, 0, 0, 0); }, 0},
        {"get_env", [&] { return clk_hal_get_env("x", env, sizeof env); }, 0},
    };
    // All the calls run in one loop, so a failing case shows by its name rather than by its
    // position.
    for (const auto &c : cases)
        EXPECT_EQ(c.call(), c.result) << c.name;

    // the out values of the empty slots
    w = 0x1234;
    // With no board-type slot, 0xFFFF is written out and -1 returned, so the caller's 0x1234 is
    // overwritten. The two slots below return 0 and leave the out value alone.
    EXPECT_EQ(clk_hal_get_board_type_item(&w), -1);
    EXPECT_EQ(w, 0xFFFFu);
    w = 0x55;
    EXPECT_EQ(clk_hal_get_mpu_hardtype(&w), 0);
    EXPECT_EQ(clk_hal_get_backplane_type(&w), 0);
    EXPECT_EQ(w, 0x55u) << "left unchanged";
    // Both counters are still zero after every call above. This proves that no empty slot touched
    // the bus and that the empty delay_time waited nothing.
    EXPECT_EQ(ferrox_call_count(), 0u);
    EXPECT_EQ(kapi_clock_ns(), 0u);
}

// After the fixture's load, only some slots of the two global tables are filled. The rest stay
// null, so their wrappers fall back to the fixed results of the test above.
TEST_F(HalTest, LoadFillsTheBoardSlotsOnly)
{
    // The pointers are listed in the table's field order, so each loop index matches a slot
    // position.
    const void *const io[] = {
        (void *)g_stClkHalIOIntf.get_device_base_range, (void *)g_stClkHalIOIntf.reg8_read,
        (void *)g_stClkHalIOIntf.reg8_write, (void *)g_stClkHalIOIntf.reg16_read,
        (void *)g_stClkHalIOIntf.reg16_write, (void *)g_stClkHalIOIntf.reg32_read,
        (void *)g_stClkHalIOIntf.reg32_write, (void *)g_stClkHalIOIntf.i2c_read,
        (void *)g_stClkHalIOIntf.i2c_write, (void *)g_stClkHalIOIntf.pcie_device_probe,
        (void *)g_stClkHalIOIntf.pcie_get_device_bar, (void *)g_stClkHalIOIntf.pcie_cfg_read32,
        (void *)g_stClkHalIOIntf.pcie_cfg_write32, (void *)g_stClkHalIOIntf.spi_init,
        (void *)g_stClkHalIOIntf.spi_read, (void *)g_stClkHalIOIntf.spi_write,
    };
    // In the I/O table, slot 0 (get_device_base_range) and slots 13 to 15 (the three SPI calls)
    // stay null. Slots 1 to 12 are filled.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(io[i] != nullptr, i >= 1 && i <= 12) << "I/O slot " << i;
    const void *const fn[] = {
        (void *)g_stClkHalFuncIntf.get_peer_online_status, (void *)g_stClkHalFuncIntf.get_self_slotid,
        (void *)g_stClkHalFuncIntf.msc_get_state, (void *)g_stClkHalFuncIntf.reset_chip,
        (void *)g_stClkHalFuncIntf.msc_get_switch_en, (void *)g_stClkHalFuncIntf.get_chassic_info,
        (void *)g_stClkHalFuncIntf.get_board_type_item, (void *)g_stClkHalFuncIntf.get_rsvd_mem,
        (void *)g_stClkHalFuncIntf.delay_time, (void *)g_stClkHalFuncIntf.get_dev_reset_mode,
        (void *)g_stClkHalFuncIntf.GetBrdOscInfo, (void *)g_stClkHalFuncIntf.get_mpu_hardtype,
        (void *)g_stClkHalFuncIntf.set_sync_los_sel, (void *)g_stClkHalFuncIntf.set_pic_atom_gps_8k_sel,
        (void *)g_stClkHalFuncIntf.get_backplane_type, (void *)g_stClkHalFuncIntf.get_env,
    };
    // In the function table, only reset_chip, delay_time, GetBrdOscInfo, get_mpu_hardtype and
    // get_backplane_type are filled.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(fn[i] != nullptr, i == 3 || i == 8 || i == 10 || i == 11 || i == 14)
            << "board-function slot " << i;
}

// The loaded board functions are checked against ferrox's simulated registers and clock.
TEST_F(HalTest, BoardFunctionsOverFerrox)
{
    ferrox_set_board_type(0x12341B44);
    u32 hard = 0;
    EXPECT_EQ(clk_hal_get_mpu_hardtype(&hard), 0);
    // Only the low 16 bits survive, under a fixed high part. 0x12341B44 keeps 0x1B44, and the
    // result is 0x90001B44.
    EXPECT_EQ(hard, 0x90001B44u) << "the low 16 bits of the board type";

    ferrox_reg_poke(0, 2, 0x40, 1u << 3);
    ferrox_reg_poke(0, 2, 0x42, 0);
    // The description reads bit 3 of register 0x40 and bit 5 of register 0x42 on unit 0, device 2.
    // With 0x40 holding 1<<3 and 0x42 holding 0, bits becomes {1, 0}, and both preset 9s are
    // overwritten.
    const ClkOscDesc osc{0, 2, 0x40, 3, 0x42, 5};
    u32 bits[2] = {9, 9};
    EXPECT_EQ(clk_hal_GetBrdOscInfo(0, &osc, bits), 0);
    EXPECT_EQ(bits[0], 1u);
    EXPECT_EQ(bits[1], 0u);
    // A failure on the second register read is returned as ferrox's own code, 0x77. A null
    // description is refused with -1.
    ferrox_fail_nth_read(2, 0x77);
    EXPECT_EQ(clk_hal_GetBrdOscInfo(0, &osc, bits), 0x77);
    EXPECT_EQ(clk_hal_GetBrdOscInfo(0, nullptr, bits), -1);

    // Flag 0 waits 7 ms as seven 1 ms busy waits. Flag 1 leaves the clock at 7,000,000 ns.
    EXPECT_EQ(clk_hal_delay_time(0, 7), 0);
    EXPECT_EQ(kapi_clock_ns(), 7000000u);
    EXPECT_EQ(kapi_busy_waits(), 7u) << "1 ms at a time";
    EXPECT_EQ(clk_hal_delay_time(1, 7), 0);
    EXPECT_EQ(kapi_clock_ns(), 7000000u) << "another flag waits nothing";

    // 8-bit writes pass the low 8 bits, 16-bit writes the low 16
    EXPECT_EQ(clk_hal_reg8_write(0xFFFFFFFF, 1, 0x10, 0x1AB), 0);
    // The 16-bit write keeps 0x1ABCD's low half, 0xABCD. The 8-bit write above keeps 0x1AB's low
    // byte, 0xAB.
    EXPECT_EQ(clk_hal_reg16_write(0xFFFFFFFF, 1, 0x12, 0x1ABCD), 0);
    EXPECT_EQ(ferrox_reg_peek(0xFFFFFFFF, 1, 0x10), 0xABu);
    EXPECT_EQ(ferrox_reg_peek(0xFFFFFFFF, 1, 0x12), 0xABCDu);
    u16 v16 = 0;
    EXPECT_EQ(clk_hal_reg16_read(0xFFFFFFFF, 1, 0x12, &v16), 0);
    EXPECT_EQ(v16, 0xABCDu);
    // A null out pointer is refused with -1.
    EXPECT_EQ(clk_hal_reg16_read(0xFFFFFFFF, 1, 0x12, nullptr), -1);
}

// Chip registers are 32-bit values moved over I2C through the chip model, so a write can be
// checked by peeking the model and a read by poking it first.
TEST_F(HalTest, ChipRegistersOverI2c)
{
    EXPECT_EQ(clk_i2c_write(0, 0x5880, 0xAA5555AA), 0u);
    EXPECT_EQ(calvane_model_peek32(0x5880), 0xAA5555AAu);
    calvane_model_poke32(0x10C, 0x64091C3A);
    u32 v = 0;
    EXPECT_EQ(clk_i2c_read(0, 0x10C, &v), 0u);
    EXPECT_EQ(v, 0x64091C3Au);
    // One I2C read reaches the board layer, with 0x1D and 0x70 as its first two arguments and a
    // length of 4, the size of one register.
    const auto i2c = board_calls(FERROX_I2C_READ);
    ASSERT_EQ(i2c.size(), 1u);
    EXPECT_EQ(i2c[0].a[0], 0x1Du);
    EXPECT_EQ(i2c[0].a[1], 0x70u);
    EXPECT_EQ(i2c[0].a[3], 4u);

    // A model failure with code 0x40 comes back as 0xFFFFFFFF, not as 0x40.
    calvane_model_fail_nth(1, 0x40);
    EXPECT_EQ(clk_i2c_read(0, 0x10C, &v), 0xFFFFFFFFu);
    // Moving the record's I2C address to 0x71 leaves nothing to answer, and the write also returns
    // 0xFFFFFFFF.
    g_clkChipBusIntfInfo[0].i2cAddr = 0x71;
    EXPECT_EQ(clk_i2c_write(0, 0x5880, 1), 0xFFFFFFFFu) << "no chip at that address";
}

// The bus manager holds one chip, so index 1 is at the count and out of range.
TEST_F(HalTest, ChipIndexAtTheCountIsRefused)
{
    u32 w = 0;
    u64 base = 0;
    void __iomem *virt = nullptr;
    int dummy = 0;
    // Each operation takes a chip index. The two I2C calls return u32, cast to int here so that
    // their all-ones failure compares as -1.
    const std::function<int(u32)> ops[] = {
        [&](u32 c) { return clk_bus_get_access_type(c, &w); },
        [&](u32 c) { return CLK_SetPcieProbeErrFlag(c, 1); },
        [&](u32 c) { return CLK_GetPcieProbeErrFlag(c); },
        [&](u32 c) { return clk_pcie_device_probe(c); },
        [&](u32 c) { return clk_pcie_get_device_bar(c, &base, &w); },
        [&](u32 c) { return clk_pcie_set_device_bar_vir(c, &dummy, 4096); },
        [&](u32 c) { return clk_pcie_get_device_bar_vir(c, &virt, &w); },
        [&](u32 c) { return (int)clk_i2c_read(c, 0, &w); },
        [&](u32 c) { return (int)clk_i2c_write(c, 0, 0); },
    };
    // The index check comes before any bus work. Every operation returns -1 with no ferrox call,
    // and the refused set leaves g_piceProbeErrFlag at 0.
    ASSERT_EQ(g_stChipBusMngInfo.count, 1u);
    for (size_t i = 0; i < std::size(ops); ++i)
        EXPECT_EQ(ops[i](1), -1) << "operation " << i;
    EXPECT_EQ(ferrox_call_count(), 0u);
    EXPECT_EQ(g_piceProbeErrFlag, 0u);

    // Initialisation refuses a null record array and a count of 0.
    EXPECT_EQ(clk_chip_bus_info_init(nullptr, 1), -1);
    EXPECT_EQ(clk_chip_bus_info_init(g_clkChipBusIntfInfo, 0), -1);
    EXPECT_EQ(clk_bus_get_access_type(0, &w), 0);
    EXPECT_EQ(w, 0u) << "the built-in chip is on PCIe";
    // At a valid index, the error flag reads back exactly the value set.
    EXPECT_EQ(CLK_SetPcieProbeErrFlag(0, 5), 0);
    EXPECT_EQ(CLK_GetPcieProbeErrFlag(0), 5);
}

// The record's probeType decides which addresses are probed and in what order.
TEST_F(HalTest, ProbeTypesAsProbeSequences)
{
    const u32 vendor = CLK_CHIP_PCI_VENDOR_ID, device = CLK_CHIP_PCI_DEVICE_ID;
    // The chip at 1:2:3.1, its root at 1:0:0.1; probes carry no bus.
    const u32 chip_addr = 1u << 16 | (3u << 3 | 1);
    const u32 root_addr = 1u << 16 | 1;
    const struct {
        u32 probe_type;
        bool root_present;
        std::vector<u32> probes;
        int result_zero;
    } cases[] = {
        {0, true, {chip_addr}, 1},
        {1, true, {root_addr, chip_addr}, 1},
        {1, false, {root_addr}, 0},
        {2, true, {root_addr}, 1},
        {2, false, {root_addr}, 0},
    };
    for (const auto &c : cases) {
        // Resetting ferrox between cases clears both its devices and its call log, so each case
        // sees only its own probes.
        ferrox_reset();
        ferrox_pci_add(1, 2, 3, 1, vendor, device);
        if (c.root_present)
            ferrox_pci_add(1, 0, 0, 1, vendor, device);
        ClkChipBusRecord &r = g_clkChipBusIntfInfo[0];
        r.pcie = {1, 2, 3, 1};
        r.probeType = c.probe_type;
        const int rc = clk_pcie_device_probe(0);
        EXPECT_EQ(rc == 0, c.result_zero == 1) << "type " << c.probe_type;
        const auto probes = board_calls(FERROX_PCI_PROBE);
        std::vector<u32> seen;
        for (const auto &p : probes) {
            EXPECT_EQ(p.a[0], vendor);
            EXPECT_EQ(p.a[1], device);
            seen.push_back(p.a[2]);
        }
        EXPECT_EQ(seen, c.probes) << "type " << c.probe_type << " root " << c.root_present;
    }

    // a device that fails its first probes
    ferrox_reset();
    // A chip set to fail its first two probes makes the first two calls fail and the third
    // succeed. Each call therefore makes exactly one attempt.
    const int chip = ferrox_pci_add(1, 2, 3, 1, vendor, device);
    ferrox_pci_fail_probes(chip, 2);
    g_clkChipBusIntfInfo[0].probeType = 0;
    EXPECT_NE(clk_pcie_device_probe(0), 0);
    EXPECT_NE(clk_pcie_device_probe(0), 0);
    EXPECT_EQ(clk_pcie_device_probe(0), 0);
}

// Queried BAR sizes are capped and bases pass through. A preset BAR skips the PCI query entirely.
TEST_F(HalTest, BarIsCappedAndAPresetBarIsNotQueried)
{
    ClkChipBusRecord &r = g_clkChipBusIntfInfo[0];
    const int chip = ferrox_pci_add(1, 2, 0, 0, CLK_CHIP_PCI_VENDOR_ID, CLK_CHIP_PCI_DEVICE_ID);
    const struct {
        u64 base;
        u32 size, reported;
    } cases[] = {
        {0x40000000, 0x800000, 0x800000},
        {0x40000000, 0x1000000, 0x1000000},
        {0x1240000000, 0x4000000, 0x1000000},
    };
    for (const auto &c : cases) {
        ferrox_pci_set_bar(chip, c.base, c.size);
        u64 base = 0;
        u32 size = 0;
        ASSERT_EQ(clk_pcie_get_device_bar(0, &base, &size), 0);
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(size, c.reported);
    }
    const auto bars = board_calls(FERROX_PCI_BAR);
    ASSERT_EQ(bars.size(), 3u);
    // The BAR query packs domain<<16 | bus<<8 | devfn. For 1:2:0.0 that is 0x10200, and the query
    // asks for BAR 0.
    EXPECT_EQ(bars[0].a[0], 1u << 16 | 2u << 8 | 0) << "domain, bus, device and function";
    EXPECT_EQ(bars[0].a[1], 0u) << "BAR 0";

    ferrox_calls_clear();
    // A preset BAR carries the CLK_PRESET_BAR flag OR-ed with the address. The flag is stripped
    // from the returned base, and the stored windowSize is returned without the cap.
    r.presetBar = CLK_PRESET_BAR | 0x2080000000ull;
    r.windowSize = 0x4000000;
    u64 base = 0;
    u32 size = 0;
    EXPECT_EQ(clk_pcie_get_device_bar(0, &base, &size), 0);
    EXPECT_EQ(base, 0x2080000000ull);
    EXPECT_EQ(size, 0x4000000u) << "as stored, not capped";
    EXPECT_EQ(ferrox_call_count(), 0u) << "no PCI query";

    r.presetBar = 0;
    r.pcie.bus = 7;   // nothing answers there
    // When no device answers on bus 7, ferrox's FERROX_ERR_NODEV is returned unchanged.
    EXPECT_EQ(clk_pcie_get_device_bar(0, &base, &size), FERROX_ERR_NODEV);

    // the window
    void __iomem *virt = nullptr;
    int window = 0;
    // The mapped window can be read only after it is set. Setting it refuses a null pointer and a
    // size of 0.
    EXPECT_EQ(clk_pcie_get_device_bar_vir(0, &virt, &size), -1) << "not mapped yet";
    EXPECT_EQ(clk_pcie_set_device_bar_vir(0, nullptr, 4096), -1);
    EXPECT_EQ(clk_pcie_set_device_bar_vir(0, &window, 0), -1);
    EXPECT_EQ(clk_pcie_set_device_bar_vir(0, &window, 4096), 0);
    EXPECT_EQ(clk_pcie_get_device_bar_vir(0, &virt, &size), 0);
    EXPECT_EQ(virt, (void *)&window);
    EXPECT_EQ(size, 4096u);
}

// The CPU5105 setup writes the chip's memory base into config register 0x10 (BAR 0).
TEST_F(HalTest, MemoryWindowOfTheCpu5105)
{
    const int chip = ferrox_pci_add(1, 2, 0, 0, CLK_CHIP_PCI_VENDOR_ID, CLK_CHIP_PCI_DEVICE_ID);
    const ClkPcieAddr addr{1, 2, 0, 0};
    EXPECT_EQ(clk_chip_cfg_pcie_mem_cpu5105(0, &addr), 0);
    // With no preset BAR, the base written is 0x1000000.
    EXPECT_EQ(ferrox_pci_config_peek(chip, 0x10), 0x1000000u);
    g_clkChipBusIntfInfo[0].presetBar = CLK_PRESET_BAR | 0x12345678000ull;
    EXPECT_EQ(clk_chip_cfg_pcie_mem_cpu5105(0, &addr), 0);
    // A preset base of 0x12345678000 is written as its low 32 bits, 0x45678000.
    EXPECT_EQ(ferrox_pci_config_peek(chip, 0x10), 0x45678000u);
    const ClkPcieAddr nowhere{1, 9, 0, 0};
    // A failed config write returns ferrox's code and logs the register and the value it tried to
    // write.
    EXPECT_EQ(clk_chip_cfg_pcie_mem_cpu5105(0, &nowhere), FERROX_ERR_NODEV);
    EXPECT_NE(std::string(kapi_log_all()).find("pcie cfg write32 failed! regid = 0x10, regValue = 0x45678000"),
              std::string::npos);
}

// Register 0xD2 holds the enables and 0xD0 holds the resets. Both start at 0xFF03, and each write
// changes one bit of the value last read.
TEST_F(HalTest, ChipResetIsEightBitWritesAnd180Ms)
{
    ferrox_reg_poke(0, 2, 0xD2, 0xFF03);
    ferrox_reg_poke(0, 2, 0xD0, 0xFF03);
    clk_chip_reset(0);

    // The enables are cleared (bit 0, then bit 1). Reset bits 0 and 1 are each pulsed low and
    // back. The enables are then restored, bit 1 first.
    const std::vector<std::pair<u32, u32>> expected = {
        {0xD2, 0xFF02}, {0xD2, 0xFF00},   // enables to the active level 0
        {0xD0, 0xFF02}, {0xD0, 0xFF03},   // reset 0 pulsed
        {0xD0, 0xFF01}, {0xD0, 0xFF03},   // reset 1 pulsed
        {0xD2, 0xFF02}, {0xD2, 0xFF03},   // enables back, 1 then 0
    };
    const auto writes = board_calls(FERROX_REG_WRITE);
    ASSERT_EQ(writes.size(), expected.size());
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].a[0], 0u) << "unit";
        EXPECT_EQ(writes[i].a[1], 2u) << "the CPLD";
        EXPECT_EQ(writes[i].a[3], 2u) << "16-bit";
        EXPECT_EQ(writes[i].a[2], expected[i].first) << i;
        EXPECT_EQ(writes[i].a[4], expected[i].second) << i;
        // Each write lands 20 ms after the one before it, so write i is at i*20 ms.
        EXPECT_EQ(writes[i].ns, i * 20000000u) << "20 ms after each bit write";
    }
    // Eight writes, each followed by 20 ms, reach 160 ms. The extra 20 ms after the reset gives
    // 180 ms.
    EXPECT_EQ(kapi_clock_ns(), 180000000u) << "eight 20 ms waits and 20 ms after";
    const std::string log = kapi_log_all();
    for (const char *line : {"[CLK_KERNEL]clk chip reset start!\r\n",
                             "[CLK_KERNEL]clk chip reset ok!  ret = 0x0  \r\n",
                             "[CLK_KERNEL]clk chip after reset,delay 20ms!\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(HalTest, AFailingResetStepStopsWithItsCode)
{
    // the n-th read or write failing, and the writes tried by then
    const struct {
        bool read;
        u32 n;
        size_t writes;
    } cases[] = {
        {false, 1, 1},   // enable 0: its write fails
        {true, 2, 1},    // enable 1: its read fails
        {false, 3, 4},   // reset 0 start fails: its end is still written
        {false, 6, 6},   // reset 1 end fails
        {false, 8, 8},   // enable 0 back fails
    };
    // The reset description is copied from record 0, so each case runs clk_hal_reset_chip_v2 on
    // the same description.
    const ClkResetDesc d = g_clkChipBusIntfInfo[0].reset;
    for (const auto &c : cases) {
        ferrox_reset();
        if (c.read)
            ferrox_fail_nth_read(c.n, 0x300);
        else
            ferrox_fail_nth_write(c.n, 0x300);
        // The step's failure code 0x300 is returned as the reset's result.
        EXPECT_EQ(clk_hal_reset_chip_v2(0, &d), 0x300) << c.n;
        EXPECT_EQ(board_calls(FERROX_REG_WRITE).size(), c.writes) << c.n;
    }

    // the chip reset reports the description
    ferrox_reset();
    kapi_log_clear();
    kapi_clock_set_ns(0);
    ferrox_fail_nth_write(1, 0x300);
    // When the chip reset fails, it logs the failure and the description fields in decimal, so
    // registers 0xD2 and 0xD0 appear as 210 and 208. It skips the after-reset message and the 20
    // ms wait.
    clk_chip_reset(0);
    const std::string log = kapi_log_all();
    for (const char *line : {"clk chip reset failed!  ret = 0x300 ",
                             "reset glb data 0-2-65535-0", "reset en data 0-210-1-210",
                             "reset data 208-0-208-1"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find("after reset"), std::string::npos);
    EXPECT_EQ(kapi_clock_ns(), 0u) << "no wait after a failed write";
}

// A lock register set in the description adds one write before the sequence and one after it,
// making 10 writes instead of 8.
TEST_F(HalTest, LockRegisterFramesTheReset)
{
    ClkResetDesc d = g_clkChipBusIntfInfo[0].reset;
    d.lockReg = 0x30;
    d.level = 1;
    EXPECT_EQ(clk_hal_reset_chip_v2(0, &d), 0);
    const auto writes = board_calls(FERROX_REG_WRITE);
    ASSERT_EQ(writes.size(), 10u);
    EXPECT_EQ(writes.front().a[2], 0x30u);
    // The sequence opens with 0x5A written to lock register 0x30 and closes with 0 written to it.
    EXPECT_EQ(writes.front().a[4], 0x5Au);
    // With active level 1, the first enable write sets its bit instead of clearing it.
    EXPECT_EQ(writes[1].a[4], 0x1u) << "active level 1 sets the bit";
    EXPECT_EQ(writes.back().a[2], 0x30u);
    EXPECT_EQ(writes.back().a[4], 0u);
}

// Register 0xFFFF is treated as no register. The bit write returns 0 without any bus call, clock
// advance or sleep.
TEST_F(HalTest, BitWriteToNoRegisterDoesNothing)
{
    EXPECT_EQ(clk_hal_reg16_write_by_bit_v2(0, 2, 0xFFFF, 3, 1), 0);
    EXPECT_EQ(ferrox_call_count(), 0u);
    EXPECT_EQ(kapi_clock_ns(), 0u);
    EXPECT_EQ(kapi_sleeps(), 0u);
}

// The CLK_BOARD_KRB21_CHASSIS flag switches clk_chip_reset to a four-write sequence on unit 1. It
// writes 0x5A to 0xD2 and 0xD0, then 0xFF to 0xD0 and 0xD2.
TEST_F(HalTest, ChassisReset)
{
    g_stClkBoardDiffInfo.flags = CLK_BOARD_KRB21_CHASSIS;
    clk_chip_reset(0);
    const std::vector<std::pair<u32, u32>> expected = {
        {0xD2, 0x5A}, {0xD0, 0x5A}, {0xD0, 0xFF}, {0xD2, 0xFF}};
    // The writes land at 0, 5, 15 and 20 ms.
    const u64 at[] = {0, 5000000, 15000000, 20000000};
    const auto writes = board_calls(FERROX_REG_WRITE);
    ASSERT_EQ(writes.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(writes[i].a[0], 1u) << "unit 1";
        EXPECT_EQ(writes[i].a[1], 2u);
        EXPECT_EQ(writes[i].a[2], expected[i].first);
        EXPECT_EQ(writes[i].a[4], expected[i].second);
        EXPECT_EQ(writes[i].ns, at[i]);
    }
    // The clock ends at 120 ms, the 20 ms of the sequence plus the 100 ms delay named in the log.
    EXPECT_EQ(kapi_clock_ns(), 120000000u);
    std::string log = kapi_log_all();
    EXPECT_NE(log.find("clk reg16 write(1,0,0xd0,0x5a ) success! "), std::string::npos);
    EXPECT_NE(log.find("clk chip reset ok! delay 100ms "), std::string::npos);

    ferrox_reset();
    kapi_log_clear();
    // When the third write fails, its code is logged, no fourth write is made, and "reset ok" is
    // never logged.
    ferrox_fail_nth_write(3, 0x42);
    clk_chip_reset(0);
    log = kapi_log_all();
    EXPECT_NE(log.find("clk reg16 write(1,0,0xd0,0xff ) failed, ret=0x42"), std::string::npos);
    EXPECT_EQ(board_calls(FERROX_REG_WRITE).size(), 3u) << "the first failure ends it";
    EXPECT_EQ(log.find("reset ok"), std::string::npos);
}

}  // namespace
}  // namespace ticora_test
