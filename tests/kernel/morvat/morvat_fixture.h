// Shared fixture of morvat's host tests: a fresh stand-in kernel and fresh
// module globals for each test, and a check that nothing misused it.
#pragma once

#include <gtest/gtest.h>
#include <kapi_test.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <linux/fs.h>
#include <linux/io.h>

#include "hal_ioctl_arg.h"
#include "morvat.h"

// `class` is a C++ keyword: the class pointers are seen as plain pointers.
extern unsigned int g_uiHalDevMajor;
extern void *g_pstHalClass;
extern unsigned int g_uiRegDevMajor;
extern void *g_pstRegicClass;
}

namespace morvat_test {

// Addresses of the register windows the tests give the board.
inline constexpr uint64_t kCpldBase = 0x80000000;
inline constexpr uint64_t kFpgaBase = 0x90000000;
inline constexpr uint64_t kWindowSize = 0x1000;

inline std::string log_all()
{
    return kapi_log_all();
}

class MorvatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        i2c_exit();
        bsp_register_mapping_irq(nullptr);
        std::memset(&g_cpld_info_list, 0, sizeof(g_cpld_info_list));
        std::memset(&g_fpga_info_list, 0, sizeof(g_fpga_info_list));
        std::memset(&g_flash_info_list, 0, sizeof(g_flash_info_list));
        for (auto *t : {&g_bsp_i2c_seek_len1, &g_bsp_i2c_seek_len2,
                        &g_bsp_i2c_seek_len3, &g_bsp_i2c_seek_len4})
            std::memset(t, 0, sizeof(*t));
        g_max_i2c_num = 0;
        g_board_type_hw_id = 0;
        bsp_proc_root = nullptr;
        g_uiHalDevMajor = g_uiRegDevMajor = 0;
        g_pstHalClass = g_pstRegicClass = nullptr;
        kapi_reset();
    }

    void TearDown() override
    {
        EXPECT_EQ(kapi_violations(), 0u) << kapi_last_violation();
    }

    // A window of `size` bytes mapped straight into the list.
    static void add_window(board_logic_list &list, uint64_t base,
                           uint64_t size = kWindowSize)
    {
        auto &e = list.entry[list.count++];
        e.base = base;
        e.size = size;
        e.mapped = ioremap(base, size);
    }

    // Accesses logged since the last clear.
    static std::vector<kapi_access> accesses()
    {
        std::vector<kapi_access> v;
        for (size_t i = 0; i < kapi_access_count(); ++i)
            v.push_back(kapi_access_at(i));
        return v;
    }

    static std::vector<kapi_call> calls()
    {
        std::vector<kapi_call> v;
        for (size_t i = 0; i < kapi_call_count(); ++i)
            v.push_back(kapi_call_at(i));
        return v;
    }
};

}  // namespace morvat_test
