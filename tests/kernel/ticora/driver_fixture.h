// Shared fixture of the clock driver's host tests: the library fixture,
// plus the board (ferrox) with the chip model on its I2C bus, the HAL
// tables filled as at load, and the driver's state as at load.
#pragma once

#include "ticora_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

extern "C" {
#include <ferrox.h>

#include "clk_apb.h"
#include "clk_board_diff.h"
#include "clk_drv_log.h"
#include "clk_hal.h"
#include "clk_predata.h"
#include "clk_sspi.h"
#include "clk_time_pre_data.h"
}

namespace ticora_test {

class DriverTest : public TicoraTest {
protected:
    void SetUp() override
    {
        TicoraTest::SetUp();
        ferrox_reset();
        ferrox_i2c_attach(clk_api_reg_read, clk_api_reg_write);
        if (g_clkDiagFileHandle)
            clk_kernel_diag_close();
        clk_set_is_support_private_log(1);
        g_stChipBusMngInfo = {g_clkChipBusIntfInfoSize, g_clkChipBusIntfInfo};
        saved_record_ = g_clkChipBusIntfInfo[0];
        g_piceProbeErrFlag = 0;
        g_stClkBoardDiffInfo.flags = 0;
        g_kv6409V2RwIntf = {clk_i2c_read, clk_i2c_write};
        g_kv6409SspiCmd = 0;
        std::memset(&g_kv6409V2DataKer, 0, sizeof(g_kv6409V2DataKer));
        g_kv6409V2TestStubKer = {};
        g_stKv6409V2FpgenData = {};
        g_stKv6409V2AdpllData = {};
        g_stKv6409V2MsIntfData = {};
        g_stPredata = {};
        ASSERT_EQ(clk_chip_hal_init(), 0);
        calvane_model_good_chip();
        kapi_log_clear();
        ferrox_calls_clear();
        calvane_model_log_clear();
    }

    void TearDown() override
    {
        if (g_clkDiagFileHandle)
            clk_kernel_diag_close();
        EXPECT_EQ(kapi_files_open(), 0u) << "a file left open";
        g_clkChipBusIntfInfo[0] = saved_record_;
        TicoraTest::TearDown();
    }

    // Writes of the board's registers, in order.
    static std::vector<ferrox_call> board_calls(ferrox_op op)
    {
        std::vector<ferrox_call> v;
        for (uint32_t i = 0; i < ferrox_call_count(); ++i)
            if (ferrox_call_at(i).op == op)
                v.push_back(ferrox_call_at(i));
        return v;
    }

    // The library's messages (module 12) as the driver's tests see them.
    static bool diag_has(const std::string &text)
    {
        for (const auto &d : g_diag)
            if (d.text == text)
                return true;
        return false;
    }

    // Text the driver logged (private or kernel log), anywhere in a line.
    static bool log_has(const std::string &text)
    {
        return std::string(kapi_log_all()).find(text) != std::string::npos;
    }

    // A whole line of the boot record.
    static bool boot_has(const std::string &line)
    {
        for (uint32_t i = 0; i < ferrox_bootinfo_count(); ++i)
            if (line == ferrox_bootinfo_at(i))
                return true;
        return false;
    }

    // The SSPI peer of the chip model in the HAL's SPI slots.
    static void install_sspi_peer()
    {
        ClkHalIoTable io = g_stClkHalIOIntf;
        io.spi_init = calvane_sspi_init;
        io.spi_read = calvane_sspi_read;
        io.spi_write = calvane_sspi_write;
        ASSERT_EQ(clk_hal_io_intf_reg(&io), 0);
    }

private:
    ClkChipBusRecord saved_record_{};
};

inline std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void make_dirs(const std::string &path)
{
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

// The parameter files' folders, without any of the four files.
inline void no_parameter_files()
{
    make_dirs("/home/expara/ckv2");
    make_dirs("/opt/zedi8/home");
    for (const char *f : {CLK_PREFILE_V1, CLK_PREFILE_V2, CLK_PREFILE_STUB_V1, CLK_PREFILE_STUB_V2})
        unlink(f);
}

}  // namespace ticora_test
