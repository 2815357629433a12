// Exported services: forwards pass their arguments and results through
// unchanged; the services with rules of their own follow them.
#include "morvat_fixture.h"

#include <functional>

namespace morvat_test {
namespace {

// MorvatTest serves unchanged; the fixture gives the tests their own suite name.
class MorvatExports : public MorvatTest {};

// Both bsp_ClearResetType and SYSCTL_SetInnerWdogThreshold read and rewrite this register.
constexpr uint64_t kResetReg = 0xF6013100;

// Each row names the function the fake records, the wrapper call that should reach it, and the
// arguments it must receive.
struct Forward {
    const char *callee;
    std::function<long()> call;
    std::vector<uint64_t> args;  // ~0: a pointer, compared separately
};

TEST_F(MorvatExports, ForwardsPassArgumentsAndResults)
{
    uint16_t v16;
    uint32_t v32, a32, b32;
    uint64_t v64, b64;
    int32_t s32;
    uint8_t buf[4];
    char param[4];
    // Pointer arguments are recorded as numbers, so each pointer is compared by its address.
    const auto P = [](const void *p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); };
    // Some wrappers split their arguments. 0x1234 reaches the callee as 0x12 and 0x34, and 0xFFAB
    // as 0xFF and 0xAB. 0x0001A30B becomes 0x01 (bits 23-16), 0xA3 (bits 15-8), 1 (bits 7-3 of
    // 0x0B) and 3 (bits 2-0). bsp_ecid_read also reaches nb_get_cpu_dieid.
    const Forward rows[] = {
        {"nb_iof_cpu_mdio_read", [&] { return bsp_mdio_read(1, 2, 3, &v16); }, {1, 2, 3, P(&v16)}},
        {"nb_iof_cpu_mdio_write", [&] { return bsp_mdio_write(1, 2, 3, 0xBEEF); }, {1, 2, 3, 0xBEEF}},
        {"nb_iof_gpio_level_get", [&] { return bsp_gpio_level_get(7, &v32); }, {7, P(&v32)}},
        {"nb_iof_gpio_level_set", [&] { return bsp_gpio_level_set(7, 1); }, {7, 1}},
        {"nb_iof_timer_get_base_64bit", [&] { return bsp_timer_get_base_64bit(2, &v64); }, {2, P(&v64)}},
        {"nb_get_cpu_tsensor_temperature", [&] { return bsp_get_tsensor_temperature(1, &s32); }, {1, P(&s32)}},
        {"nb_get_cpu_dieid", [&] { return bsp_get_cpu_dieid(&v32, 4); }, {P(&v32), 4}},
        {"nb_get_cpu_dieid", [&] { return bsp_ecid_read(&a32, 2); }, {P(&a32), 2}},
        {"nb_iof_i2c_read", [&] { return bsp_i2c_read(1, 0x50, 0x10, buf, 4); }, {1, 0x50, 0x10, P(buf), 4}},
        {"nb_iof_i2c_write", [&] { return bsp_i2c_write(1, 0x50, 0x10, buf, 4); }, {1, 0x50, 0x10, P(buf), 4}},
        {"nb_iof_i2c_write_read", [&] { return bsp_i2c_write_read(2, 0x51, buf, 1, buf + 1, 3); },
         {2, 0x51, P(buf), 1, P(buf + 1), 3}},
        {"nb_iof_spi_config", [&] { return bsp_spi_config(param); }, {P(param)}},
        {"nb_iof_spi_write", [&] { return bsp_spi_write(0, 1, buf, 4); }, {0, 1, P(buf), 4}},
        {"nb_iof_spi_read", [&] { return bsp_spi_read(0, 1, buf, 4); }, {0, 1, P(buf), 4}},
        {"nb_get_norflash_erase_count",
         [&] { return bsp_get_norflash_erase_count(0, 1, 2, &v32, &a32, &b32); },
         {0, 1, 2, P(&v32), P(&a32), P(&b32)}},
        {"nb_get_norflash_error_count", [&] { return bsp_get_norflash_error_count(1, &v32, &a32, &b32); },
         {1, P(&v32), P(&a32), P(&b32)}},
        {"nb_get_norflash_chip_info", [&] { return bsp_get_norflash_chip_info(param); }, {P(param)}},
        {"vexo_serdes_set_tx_fir", [&] { return bsp_serdes_set_tx_fir(1, 2, param); }, {1, 2, P(param)}},
        {"vexo_serdes_get_pll_status", [&] { return bsp_serdes_get_pll_status(3, 4, param); }, {3, 4, P(param)}},
        {"vexo_serdes_eye_scan_four_point", [&] { return bsp_serdes_eye_scan_four_point(0, 7, param); },
         {0, 7, P(param)}},
        {"vexo_serdes_read_reg", [&] { return bsp_serdes_read_reg(1, 2, 0x300, &v32); }, {1, 2, 0x300, P(&v32)}},
        {"vexo_serdes_write_reg", [&] { return bsp_serdes_write_reg(1, 2, 0x300, 9); }, {1, 2, 0x300, 9}},
        {"nb_pcie_probe", [&] { return bsp_pci_device_probe(0x1AB0, 0x1234, 2); }, {0x1AB0, 0x1234, 2}},
        {"nb_pci_config_read32", [&] { return bsp_pci_config_read(0x1234, 5, 6, 7, &v32); },
         {0x12, 0x34, 5, 6, 7, P(&v32)}},
        {"nb_pci_config_write32", [&] { return bsp_pci_config_write(0xFFAB, 5, 6, 7, 8); },
         {0xFF, 0xAB, 5, 6, 7, 8}},
        {"nb_pci_get_device_bar", [&] { return bsp_pci_device_get_bar(0x0001A30B, 2, &v64, &b64); },
         {1, 0xA3, 1, 3, 2, P(&v64), P(&b64)}},
        {"dtap_read", [&] { return bsp_dtap_read(1, 2, 3, 4, &v32); }, {1, 2, 3, 4, P(&v32)}},
        {"dtap_write", [&] { return bsp_dtap_write(1, 2, 3, 4, 5); }, {1, 2, 3, 4, 5}},
    };
    // The counter is decremented before each row, so every row gets its own fake result (-101,
    // -102, ...) and a result taken from another callee would not match.
    long result = -100;
    for (const Forward &f : rows) {
        SCOPED_TRACE(f.callee);
        kapi_calls_clear();
        kapi_fake_result(f.callee, --result);
        EXPECT_EQ(f.call(), result);
        const auto c = calls();
        // Exactly one call means a forward makes no extra calls of its own.
        ASSERT_EQ(c.size(), 1u);
        EXPECT_STREQ(c[0].name, f.callee);
        ASSERT_EQ(static_cast<size_t>(c[0].argc), f.args.size());
        for (size_t i = 0; i < f.args.size(); ++i)
            EXPECT_EQ(c[0].args[i], f.args[i]) << "argument " << i;
    }
    kapi_fake_result("nb_iof_timer_get_freq", 125000000);
    EXPECT_EQ(bsp_timer_get_freq(), 125000000u);
}

TEST_F(MorvatExports, GpioFunctionGuard)
{
    // A function other than 0 is refused: the wrapper logs, makes no call and still returns 0.
    EXPECT_EQ(bsp_gpio_func_set(5, 1, 2), 0);
    EXPECT_EQ(kapi_call_count(), 0u);
    EXPECT_EQ(log_all(),
              "bsp_info: drv_varda,level 7 => func input err,product need set gpio only,func = 0x2\n");
    kapi_fake_result("nb_iof_gpio_config", -4);
    // Function 0 is forwarded unchanged, and the callee's result is returned.
    EXPECT_EQ(bsp_gpio_func_set(5, 1, 0), -4);
    const auto c = calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].args[0], 5u);
    EXPECT_EQ(c[0].args[1], 1u);
    EXPECT_EQ(c[0].args[2], 0u);
}

TEST_F(MorvatExports, UsbUartSwitchByRegisterOnItsBoard)
{
    // The low 16 bits are 0x054B, which selects the register path.
    g_board_type_hw_id = 0x1054B;  // only the low 16 bits name the board
    struct {
        uint32_t flag, value;
    } rows[] = {{1, 0}, {0, 3}};
    // Flag 1 writes 0 and flag 0 writes 3 to both registers, 0xF036002C first. The port argument,
    // 99 here, does not matter.
    for (auto r : rows) {
        kapi_access_clear();
        kapi_phys_poke(0xF036002C, 4, 0xAA);
        kapi_phys_poke(0xF0360030, 4, 0xAA);
        EXPECT_EQ(bsp_usb_uart_set_flag(99, r.flag), 0);
        const auto acc = accesses();
        ASSERT_EQ(acc.size(), 2u);
        EXPECT_EQ(acc[0].phys, 0xF036002Cu);
        EXPECT_EQ(acc[1].phys, 0xF0360030u);
        EXPECT_EQ(kapi_phys_peek(0xF036002C, 4), r.value);
        EXPECT_EQ(kapi_phys_peek(0xF0360030, 4), r.value);
    }
    kapi_access_clear();
    // Any flag other than 0 or 1 touches nothing, logs, and still returns 0.
    EXPECT_EQ(bsp_usb_uart_set_flag(0, 2), 0);
    EXPECT_EQ(kapi_access_count(), 0u);
    EXPECT_EQ(kapi_call_count(), 0u);
    EXPECT_EQ(log_all(), "bsp_err: drv_varda=> usb_uard func input error\n");

    // write failures are not looked at
    kapi_ioremap_fail_at(0xF036002C);
    EXPECT_EQ(bsp_usb_uart_set_flag(0, 1), 0);
}

// On this board the switch drives GPIO 38. The pin is first configured with function 1, then its
// level is set to the opposite of the flag.
TEST_F(MorvatExports, UsbUartSwitchByGpioElsewhere)
{
    g_board_type_hw_id = 0x713;
    struct {
        uint32_t flag, level;
    } rows[] = {{1, 0}, {0, 1}};
    for (auto r : rows) {
        kapi_calls_clear();
        EXPECT_EQ(bsp_usb_uart_set_flag(0, r.flag), 0);
        const auto c = calls();
        ASSERT_EQ(c.size(), 2u);
        EXPECT_STREQ(c[0].name, "nb_iof_gpio_config");
        EXPECT_EQ(c[0].args[0], 38u);
        EXPECT_EQ(c[0].args[1], 1u);
        EXPECT_STREQ(c[1].name, "nb_iof_gpio_level_set");
        EXPECT_EQ(c[1].args[0], 38u);
        EXPECT_EQ(c[1].args[1], r.level);
    }
    kapi_calls_clear();
    // An invalid flag still configures the pin before logging and returning 0.
    EXPECT_EQ(bsp_usb_uart_set_flag(0, 5), 0);
    const auto c = calls();
    ASSERT_EQ(c.size(), 1u) << "the GPIO function is still selected";
    EXPECT_STREQ(c[0].name, "nb_iof_gpio_config");
    EXPECT_EQ(log_all(), "bsp_err: drv_varda=> usb_uard func input error\n");
}

uint32_t hook_seen[3];
// The hook returns irq + 1000, so its result shows that the hook ran rather than the default
// mapping.
uint32_t mapping_hook(uint32_t irq, uint32_t a, uint32_t b)
{
    hook_seen[0] = irq;
    hook_seen[1] = a;
    hook_seen[2] = b;
    return irq + 1000;
}

TEST_F(MorvatExports, InterruptMapping)
{
    kapi_fake_out("bsp_get_cpu_irq", 77);
    // Irqs 49 and 104 are answered by bsp_get_cpu_irq. 51, 108 and 47 come back unchanged, so only
    // two calls are made.
    EXPECT_EQ(bsp_mapping_irq(49, 1, 2), 77u);
    EXPECT_EQ(bsp_mapping_irq(104, 0, 0), 77u);
    EXPECT_EQ(bsp_mapping_irq(51, 0, 0), 51u);
    EXPECT_EQ(bsp_mapping_irq(108, 0, 0), 108u);
    EXPECT_EQ(bsp_mapping_irq(47, 0, 0), 47u);
    EXPECT_EQ(kapi_calls_of("bsp_get_cpu_irq"), 2u);

    kapi_reset();  // bsp_get_cpu_irq stores nothing now
    // 107 is also sent to bsp_get_cpu_irq, and with nothing stored the mapping gives 0.
    EXPECT_EQ(bsp_mapping_irq(107, 0, 0), 0u);

    // Once a hook is registered, every irq goes to it with both extra arguments. bsp_find_mapping
    // passes 0 as the second argument, and registering null brings back the identity mapping, so 9
    // maps to 9.
    EXPECT_EQ(bsp_register_mapping_irq(mapping_hook), 0);
    EXPECT_EQ(bsp_mapping_irq(5, 6, 7), 1005u);
    EXPECT_EQ(hook_seen[1], 6u);
    EXPECT_EQ(hook_seen[2], 7u);
    EXPECT_EQ(bsp_find_mapping(48), 1048u);
    EXPECT_EQ(hook_seen[1], 0u);
    EXPECT_EQ(bsp_register_mapping_irq(nullptr), 0);
    EXPECT_EQ(bsp_find_mapping(9), 9u);
}

int bios_answers[2];
int bios_calls;
// which is 1 or 2 and selects bios_answers[which - 1].
int fake_check_bios(uint32_t which)
{
    ++bios_calls;
    return bios_answers[which - 1];
}

TEST_F(MorvatExports, CheckBios)
{
    // Without the kdc_check_bios symbol the result is 3.
    EXPECT_EQ(bsp_check_bios(), 3) << "without the symbol";
    kapi_symbol_provide("kdc_check_bios", reinterpret_cast<void *>(&fake_check_bios));
    const int expected[4] = {0, 1, 2, 3};
    for (int i = 0; i < 4; ++i) {
        // A nonzero first answer sets bit 0 and a nonzero second answer sets bit 1, so the
        // expected result equals i. Both checks run every time, and the symbol reference is
        // released after each call.
        bios_answers[0] = i & 1 ? -1 : 0;
        bios_answers[1] = i & 2 ? 5 : 0;
        bios_calls = 0;
        EXPECT_EQ(bsp_check_bios(), expected[i]);
        EXPECT_EQ(bios_calls, 2);
        EXPECT_EQ(kapi_symbol_refs("kdc_check_bios"), 0) << "the reference is dropped";
    }
}

// A reset-type bit that the hardware keeps set.
void bit6_stuck(uint64_t phys, unsigned, uint64_t *value)
{
    // The hook leaves every other address alone.
    if (phys == kResetReg)
        *value |= 0x40;
}

TEST_F(MorvatExports, ClearResetType)
{
    // 0x1C5 becomes 0x185, which clears only 0x40. The check passes after a single write, and the
    // log reports the value read back and bit 6 as 0.
    kapi_phys_poke(kResetReg, 4, 0x1C5);
    EXPECT_EQ(bsp_ClearResetType(), 0);
    EXPECT_EQ(kapi_phys_peek(kResetReg, 4), 0x185u) << "only bit 6 changes";
    EXPECT_EQ(log_all(), "bsp_err: board_reg=> bsp_ClearResetType check 0x185-0x0 try 5.\r\n");

    kapi_log_clear();
    kapi_access_clear();
    // With bit 6 stuck, six writes are made and the result is still 0. The log shows the bit as 1
    // and the counter at -1.
    kapi_phys_set_write_hook(bit6_stuck);
    EXPECT_EQ(bsp_ClearResetType(), 0);
    size_t writes = 0;
    for (const kapi_access &a : accesses())
        writes += a.write;
    EXPECT_EQ(writes, 6u);
    EXPECT_NE(log_all().find("bsp_ClearResetType check 0x1c5-0x1 try -1.\r\n"), std::string::npos) << log_all();
}

TEST_F(MorvatExports, ResetTypeNeverWrittenAfterAFailedRead)
{
    // When the read fails nothing is written, and -19 is returned.
    kapi_ioremap_fail_at(kResetReg);
    EXPECT_EQ(bsp_ClearResetType(), -19);
    EXPECT_EQ(kapi_access_count(), 0u);
    EXPECT_NE(log_all().find("bsp_err: board_reg=> bsp_ClearResetType fail iRet = 0xffffffed\r\n"),
              std::string::npos);
    EXPECT_NE(log_all().find("try -1."), std::string::npos);

    kapi_log_clear();
    // The watchdog threshold writer also skips its write when the read fails, and logs the code.
    SYSCTL_SetInnerWdogThreshold();
    EXPECT_EQ(kapi_access_count(), 0u);
    EXPECT_NE(log_all().find("SYSCTL_SetInnerWdogThreshold fail(0xffffffed)! \r\n"), std::string::npos);
}

TEST_F(MorvatExports, SetInnerWdogThreshold)
{
    kapi_phys_poke(kResetReg, 4, 0x1001);
    // Bit 6 is set (0x1001 becomes 0x1041) and logged, and every access is made under the lock.
    SYSCTL_SetInnerWdogThreshold();
    EXPECT_EQ(kapi_phys_peek(kResetReg, 4), 0x1041u);
    EXPECT_EQ(log_all(), "SYSCTL_SetInnerWdogThreshold read(0x1041)! \r\n");
    for (const kapi_access &a : accesses())
        EXPECT_EQ(a.locked, 1);
}

TEST_F(MorvatExports, Stubs)
{
    // These stubs return fixed values and call nothing.
    EXPECT_EQ(bsp_pci_dma_transmit(), -21);
    EXPECT_EQ(bsp_cpu_core_common_check(), 0);
    EXPECT_EQ(bsp_cp15_l1cache_read(), 0);
    EXPECT_EQ(bsp_cp15_l2cache_read(), 0);
    EXPECT_EQ(kapi_call_count(), 0u);
}

}  // namespace
}  // namespace morvat_test
