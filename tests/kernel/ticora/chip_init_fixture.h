// Fixture of the chip init's tests: the driver fixture plus a chip window
// in host memory, the built-in parts saved and restored around each case,
// and helpers over the chip model's API log, the boot record and the
// kernel log.
#pragma once

#include "driver_fixture.h"

#include <algorithm>
#include <array>
#include <tuple>

extern "C" {
#include "clk_chip_init.h"
#include "clk_dco.h"
#include "clk_preadp.h"
}

extern "C" {
void *ioremap(uint64_t addr, size_t size);
void iounmap(volatile void *addr);
}

namespace ticora_test {

class ChipInitTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        std::memcpy(ms_saved_, g_clkMsInitParam, sizeof(ms_saved_));
        std::memcpy(fp_saved_, g_clkFpGenInitParam, sizeof(fp_saved_));
        lp_saved_ = g_clkCommLpDiffCfg[0];
        board_saved_ = g_stClkBoardDiffInfo;
        osc_saved_ = g_clkOscFreq;
        kapi_phys_poke(kWindowPhys + 0x10C, 4, 0x64091C3A);
        window_ = ioremap(kWindowPhys, kWindowSize);
        ASSERT_NE(window_, nullptr);
        ASSERT_EQ(clk_pcie_set_device_bar_vir(0, window_, kWindowSize), 0);
        calvane_model_api_clear();
    }

    void TearDown() override
    {
        std::memcpy(g_clkMsInitParam, ms_saved_, sizeof(ms_saved_));
        std::memcpy(g_clkFpGenInitParam, fp_saved_, sizeof(fp_saved_));
        g_clkCommLpDiffCfg[0] = lp_saved_;
        g_stClkBoardDiffInfo = board_saved_;
        g_clkOscFreq = osc_saved_;
        if (window_)
            iounmap(window_);
        DriverTest::TearDown();
    }

    // A board with a 40 MHz reference: hard type 0x90001944 and
    // backplane type 16 through the board-function table.
    static void use_40m_board()
    {
        ferrox_set_board_type(0x1944);
        ClkHalFuncTable f = g_stClkHalFuncIntf;
        f.get_backplane_type = [](u32 *type) {
            *type = 16;
            return 0;
        };
        ASSERT_EQ(clk_hal_func_intf_reg(&f), 0);
        ASSERT_EQ(clk_dev_if_need_40m(), 1u);
    }

    static std::vector<calvane_api_call> api_calls(int fn = -1)
    {
        std::vector<calvane_api_call> v;
        for (uint32_t i = 0; i < calvane_model_api_count(); ++i) {
            calvane_api_call c = calvane_model_api_at(i);
            if (fn < 0 || c.fn == (uint32_t)fn)
                v.push_back(c);
        }
        return v;
    }

    // Function configurations as {type, select, value}, in order.
    static std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> fun_cfgs()
    {
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> v;
        for (const auto &c : api_calls(CALVANE_API_FUN_CFG))
            v.emplace_back(c.a[1], c.a[2], c.a[3]);
        return v;
    }

    static std::vector<std::string> boot_lines()
    {
        std::vector<std::string> v;
        for (uint32_t i = 0; i < ferrox_bootinfo_count(); ++i)
            v.push_back(ferrox_bootinfo_at(i));
        return v;
    }

    static bool boot_has(const std::string &line)
    {
        const auto v = boot_lines();
        return std::find(v.begin(), v.end(), line) != v.end();
    }

    // Index of the first boot line from `from` on equal to line, or -1.
    static int boot_index(const std::string &line, int from = 0)
    {
        const auto v = boot_lines();
        auto it = std::find(v.begin() + std::min<size_t>(from, v.size()), v.end(), line);
        return it == v.end() ? -1 : (int)(it - v.begin());
    }

    // A kernel-log line of the driver (without its prefix and line end).
    static bool klog_has(const std::string &text)
    {
        const std::string want = "[CLK_KERNEL]" + text + "\r\n";
        for (size_t i = 0; i < kapi_log_count(); ++i)
            if (want == kapi_log_text(i))
                return true;
        return false;
    }

    static constexpr uint64_t kWindowPhys = 0x7F000000;
    static constexpr uint32_t kWindowSize = 0x1000;
    void *window_ = nullptr;

private:
    uint32_t ms_saved_[CLK_MS_INIT_WORDS]{};
    uint32_t fp_saved_[CLK_FP_INIT_WORDS]{};
    ClkCommLpDiffCfg lp_saved_{};
    ClkBoardDiffRecord board_saved_{};
    uint32_t osc_saved_ = 0;
};

}  // namespace ticora_test
