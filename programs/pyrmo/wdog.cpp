// The system controller's reset-status bits, reached as physical registers
// through the board library.
#include <dranta.h>

#include <cstdio>

#include "pyrmo.h"

namespace {

constexpr unsigned kResetCauseReg = 0xF6013110;
constexpr unsigned kNpModeReg = 0xF6013100;  // NP_MODE_REG_ADRS
constexpr unsigned kWdogEnableReg = 0xF3E0008C;
constexpr uint32_t kNoWatchdogCause = 6;
constexpr uint32_t kResetTypeBit = 1u << 6;
constexpr uint32_t kWdogEnableBit = 1u << 12;

int read_phys(unsigned reg, unsigned *value)
{
    *value = 0;
    return bsp_reg32_read(DRANTA_DEV_PHYS, 0, reg, value);
}

}  // namespace

extern "C" {

int getWdogType(void)
{
    unsigned value = 0;
    if (const int rc = read_phys(kResetCauseReg, &value); rc != 0) {
        std::printf("bsp_getWdogType fail(0x%x)! \r\n", static_cast<unsigned>(rc));
        return rc;
    }
    if ((value & 7) != kNoWatchdogCause) {
        std::printf("getWdogType, check reg is not 0x6.\r\n.");
        pyrmo::set_reset_mode("6");
        return 1;
    }
    (void)read_phys(kNpModeReg, &value);
    if ((value & kResetTypeBit) == 0)
        return 0;
    std::printf("NP_MODE_REG_ADRS, check 0xF6013100 bit6 = 1.\r\n.");
    pyrmo::set_reset_mode("6");
    return 1;
}

// A register that could not be read is not written: writing the bit alone
// would clear every other bit of the system controller's word.
int InnerWdogThresholdSet(void)
{
    unsigned value = 0;
    int rc = read_phys(kNpModeReg, &value);
    if (rc == 0)
        rc = bsp_reg32_write(DRANTA_DEV_PHYS, 0, kNpModeReg, value | kResetTypeBit);
    if (rc != 0)
        std::printf("bsp_reg32_write fail(0x%x)! \r\n", static_cast<unsigned>(rc));
    else
        std::printf("Hard reset set! \r\n");
    return rc;
}

int InnerDogEnable(void)
{
    unsigned value = 0;
    if (const int rc = read_phys(kWdogEnableReg, &value); rc != 0) {
        std::printf("bsp_reg32_read fail(0x%x)! \r\n", static_cast<unsigned>(rc));
        return rc;
    }
    if ((value & kWdogEnableBit) != 0)
        return 0;
    const int rc = bsp_reg32_write(DRANTA_DEV_PHYS, 0, kWdogEnableReg, value | kWdogEnableBit);
    if (rc != 0)
        std::printf("bsp_reg32_write fail(0x%x)! \r\n", static_cast<unsigned>(rc));
    return rc;
}

}  // extern "C"
