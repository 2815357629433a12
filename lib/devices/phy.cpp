// PHY class and the 88E1512 driver.  The driver reaches the chip only
// through the board's paged register functions from its init data; the page
// selection is theirs.  Every value but the loopback state is read from the
// chip when asked.
#include <varda/clock.h>
#include <varda/log.h>
#include <varda/os.h>
#include <varda/phy.h>
#include <varda/print.h>

#include "devclass.h"

#include <cstring>

extern "C" {
// One slot per PHY index, all null until a device is created there; the Phy device class below is
// bound to this table, and every dc_phy_* call is dispatched through it.
VARDA_API dc_phy_interf *g_phy_interf[DC_PHY_DEV_NUM] = {};
}

namespace {

using varda::devclass::driver_of;
using Phy = varda::devclass::DeviceClass<varda::devclass::PlainClass<dc_phy_interf, DC_CLASS_PHY, g_phy_interf>>;

// Driver number 1. It goes into this driver's error and log codes and into dc_phy_mvl1512_install.
constexpr uint32_t kDriver = 1;
// Returned by init and destroy when obj or param is null.
constexpr dc_errcode kBad = DC_ERRCODE(DC_CLASS_PHY, kDriver, DC_REASON_BAD_PARAM);
// Returned by self_test when the chip ID is out of range.
constexpr dc_errcode kWrongChip = DC_ERRCODE(DC_CLASS_PHY, kDriver, DC_REASON_CHECK_FAILED);
// Log id for every message this driver writes through dc_log_msg.
constexpr dc_log_id kLog = DC_ERRCODE(DC_CLASS_PHY, kDriver, DC_LOG_ERROR);
// The class-wide code for a null output pointer or an out-of-range argument.
constexpr dc_errcode kArg = DC_PHY_RC_BAD_ARG;
// Returned when a register holds a bit combination that no output value matches.
constexpr dc_errcode kUndecoded = DC_PHY_RC_UNDECODED;
// The ID whose low four bits are zero. self_test accepts this value up to this value plus 15.
constexpr uint32_t kChipId = 0x01410DD0;

// Registers (page 0 unless named) and their bits.
constexpr uint32_t kCtrl = 0, kId1 = 2, kId2 = 3, kAdv = 4, kGbAdv = 9, kSpecCtrl = 16, kStatus = 17;
// The mode register (20) lives on page 18 and the MAC control register (21) on page 2. Every other
// register here is on page 0, which rd, wr and rmw use by default.
constexpr uint32_t kModeReg = 20, kModePage = 18, kMacCtrl = 21, kMacPage = 2;
// kSpeedLow and kSpeedHigh together hold the forced speed: neither bit is 0, bit 13 alone is 1,
// bit 6 alone is 2, and both bits set is rejected by get_speed.
constexpr uint16_t kReset = 1u << 15, kLoop = 1u << 14, kSpeedLow = 1u << 13, kAnEnable = 1u << 12;
constexpr uint16_t kAnRestart = 1u << 9, kDuplex = 1u << 8, kSpeedHigh = 1u << 6;
// kInternalLoop belongs to kSpecCtrl and kLineLoop to kMacCtrl on page 2.
constexpr uint16_t kInternalLoop = 1u << 10, kLineLoop = 1u << 14;
// Bits of kStatus, which report what the link resolved rather than what was configured.
constexpr uint16_t kStResolved = 1u << 11, kStLink = 1u << 10, kStDuplex = 1u << 13;

// Per-device state: the interface handed out, a copy of the board's paged register functions taken
// at init, and the loopback mode last set successfully.
struct Mvl1512 {
    dc_phy_interf ops;
    // Copied byte for byte by m_init. Every register access passes regs.user back to these
    // functions.
    dc_phy_reg_ops regs;
    // A DC_PHY_LOOPBACK_* value. Only a successful m_set_loopback changes it, and m_init resets
    // it.
    uint32_t loopback;
};

// Maps the interface pointer back to its driver object through the device class. obj must be an
// object this driver installed.
Mvl1512 &self(dc_phy_interf *obj) { return *driver_of<Mvl1512>(obj); }

// Logs a failed read with the register and the code, then returns the code unchanged. On failure v
// should not be trusted.
dc_errcode rd(Mvl1512 &d, uint32_t reg, uint16_t &v, uint32_t page = 0)
{
    const dc_errcode rc = d.regs.read(d.regs.user, reg, page, &v);
    if (rc != DC_OK)
        dc_log_msg(kLog, "read reg(%x) err!rt=%x\n", reg, rc);
    return rc;
}

// Same as rd but for writes. A failure is logged and returned as is.
dc_errcode wr(Mvl1512 &d, uint32_t reg, uint16_t v, uint32_t page = 0)
{
    const dc_errcode rc = d.regs.write(d.regs.user, reg, page, v);
    if (rc != DC_OK)
        dc_log_msg(kLog, "write reg(%x) err!rt=%x\n", reg, rc);
    return rc;
}

// Read-modify-write: the bits of `clear` cleared, those of `set` set.
dc_errcode rmw(Mvl1512 &d, uint32_t reg, uint16_t clear, uint16_t set, uint32_t page = 0)
{
    // If the read fails, the function returns before any write, so the register is left untouched.
    uint16_t v = 0;
    if (const dc_errcode rc = rd(d, reg, v, page); rc != DC_OK)
        return rc;
    // Example: v=0x1140, clear=0x2040, set=0x2000 gives (0x1140 & ~0x2040) | 0x2000 = 0x3100.
    return wr(d, reg, static_cast<uint16_t>((v & ~clear) | set), page);
}

// Clock 0's wait; without a clock there is nothing to wait with.
void settle(uint32_t us) { (void)dc_clock_delay_us(0, us); }

// Sets bit 15 of the control register while keeping its other bits. It waits 2000 us only if the
// write succeeded.
dc_errcode soft_reset(Mvl1512 &d)
{
    const dc_errcode rc = rmw(d, kCtrl, 0, kReset);
    if (rc == DC_OK)
        settle(2000);
    return rc;
}

// A control change takes effect through a soft reset.
dc_errcode change_and_reset(Mvl1512 &d, uint16_t clear, uint16_t set)
{
    // If the control write fails, no reset is done. If the reset fails, that is logged here as
    // well as by rd and wr.
    if (const dc_errcode rc = rmw(d, kCtrl, clear, set); rc != DC_OK)
        return rc;
    const dc_errcode rc = soft_reset(d);
    if (rc != DC_OK)
        dc_log_msg(kLog, "reset mvl1512 err!rt=%x\n", rc);
    return rc;
}

// A getter's register read, once the caller's output is known to be there.
dc_errcode checked_read(dc_phy_interf *obj, const uint32_t *out, const char *what, uint32_t reg, uint16_t &v)
{
    // Checks the output pointer before touching the device. obj itself is not checked.
    if (out == nullptr) {
        dc_log_msg(kLog, "%s is NULL!\n", what);
        return kArg;
    }
    // The caller decodes v only when this returns DC_OK.
    return rd(self(obj), reg, v);
}

// Does not touch the chip. param must point to a whole dc_phy_reg_ops, because exactly that many
// bytes are copied.
dc_errcode m_init(dc_phy_interf *obj, const void *param)
{
    if (obj == nullptr || param == nullptr)
        return kBad;
    Mvl1512 &d = self(obj);
    std::memcpy(&d.regs, param, sizeof d.regs);
    // A new device records no loopback, whatever state the chip is in.
    d.loopback = DC_PHY_LOOPBACK_NONE;
    return DC_OK;
}

// Frees the whole driver object. obj must not be used after this returns.
dc_errcode m_destroy(dc_phy_interf *obj)
{
    if (obj == nullptr)
        return kBad;
    dc_free(&self(obj));
    return DC_OK;
}

// ID1 gives the high half and ID2 the low half. For example, hi=0x0141 and lo=0x0DD3 give
// 0x01410DD3. If the second read fails, *id is not written.
dc_errcode m_get_devid(dc_phy_interf *obj, uint32_t *id)
{
    Mvl1512 &d = self(obj);
    uint16_t hi = 0;
    uint16_t lo = 0;
    if (const dc_errcode rc = rd(d, kId1, hi); rc != DC_OK)
        return rc;
    if (const dc_errcode rc = rd(d, kId2, lo); rc != DC_OK)
        return rc;
    *id = static_cast<uint32_t>(hi) << 16 | lo;
    return DC_OK;
}

// Passes for any ID from kChipId to kChipId+15. For example, kChipId+3 passes and kChipId+16 fails
// with kWrongChip.
dc_errcode m_self_test(dc_phy_interf *obj)
{
    uint32_t id = 0;
    if (const dc_errcode rc = m_get_devid(obj, &id); rc != DC_OK)
        return rc;
    // Any revision (low 4 bits) of the chip.
    return id >= kChipId && id <= kChipId + 15 ? DC_OK : kWrongChip;
}

// Only the soft reset. The loopback record is left as it was.
dc_errcode m_reset(dc_phy_interf *obj) { return soft_reset(self(obj)); }

// Only the low three bits of mode are used, so mode 9 writes 1. The bits go into register 20 on
// page 18, then bit 15 of that same register is set, then the function waits 1000 us.
dc_errcode m_set_intf_mode(dc_phy_interf *obj, uint32_t mode)
{
    Mvl1512 &d = self(obj);
    if (const dc_errcode rc = rmw(d, kModeReg, 0x7, static_cast<uint16_t>(mode & 7), kModePage); rc != DC_OK)
        return rc;
    // The new mode takes effect with the mode-change reset.
    if (const dc_errcode rc = rmw(d, kModeReg, 0, kReset, kModePage); rc != DC_OK)
        return rc;
    settle(1000);
    return DC_OK;
}

dc_errcode m_get_intf_mode(dc_phy_interf *, uint32_t *) { return 4; }

// Reads control first so that only the enable bit changes. With enable 1, it adjusts the
// advertised bits for speed and then restarts negotiation.
dc_errcode m_set_auto_neg(dc_phy_interf *obj, uint32_t speed, uint32_t enable)
{
    Mvl1512 &d = self(obj);
    uint16_t ctrl = 0;
    if (const dc_errcode rc = rd(d, kCtrl, ctrl); rc != DC_OK)
        return rc;
    // Any value other than 1, including 2, disables negotiation. It returns without touching the
    // advertised bits and without a restart.
    if (enable != 1)
        return wr(d, kCtrl, static_cast<uint16_t>(ctrl & ~kAnEnable));
    if (const dc_errcode rc = wr(d, kCtrl, static_cast<uint16_t>(ctrl | kAnEnable)); rc != DC_OK)
        return rc;
    dc_errcode rc = DC_OK;
    // Speed 2 and 1 set 0x0D40 in kAdv. Speed 2 also sets 0x0200 in kGbAdv, while speed 1 clears
    // 0x0300 there. Speed 0 clears 0x0300 in kGbAdv, then clears 0x0180 and sets 0x0C40 in kAdv.
    // These are the bits m_get_auto_neg decodes.
    switch (speed) {
    case 2:
        rc = rmw(d, kAdv, 0, 0x0D40);
        if (rc == DC_OK)
            rc = rmw(d, kGbAdv, 0, 0x0200);
        break;
    case 1:
        rc = rmw(d, kAdv, 0, 0x0D40);
        if (rc == DC_OK)
            rc = rmw(d, kGbAdv, 0x0300, 0);
        break;
    case 0:
        rc = rmw(d, kGbAdv, 0x0300, 0);
        if (rc == DC_OK)
            rc = rmw(d, kAdv, 0x0180, 0x0C40);
        break;
    // An unknown speed leaves the advertised bits alone but still enables and restarts
    // negotiation.
    default: break;
    }
    if (rc != DC_OK)
        return rc;
    return rmw(d, kCtrl, 0, kAnRestart);
}

// *enable is written before the advertised bits are read, so a later read failure can leave
// *enable set and *speed unwritten.
dc_errcode m_get_auto_neg(dc_phy_interf *obj, uint32_t *speed, uint32_t *enable)
{
    if (speed == nullptr || enable == nullptr) {
        dc_log_msg(kLog, "speed or enable is NULL!\n");
        return kArg;
    }
    Mvl1512 &d = self(obj);
    uint16_t v = 0;
    if (const dc_errcode rc = rd(d, kCtrl, v); rc != DC_OK)
        return rc;
    *enable = (v & kAnEnable) != 0 ? 1 : 0;
    if (const dc_errcode rc = rd(d, kGbAdv, v); rc != DC_OK)
        return rc;
    // Checked first because speed 2 also leaves 0x0D40 in kAdv, which would otherwise read as 1.
    if ((v & 0x0200) != 0) {
        *speed = 2;
        return DC_OK;
    }
    if (const dc_errcode rc = rd(d, kAdv, v); rc != DC_OK)
        return rc;
    // After set_auto_neg with speed 1, 0x0100 is set, giving 1. With speed 0, 0x0100 is cleared
    // and 0x0040 is set, giving 0.
    if ((v & 0x0100) != 0) {
        *speed = 1;
    } else if ((v & 0x0040) != 0) {
        *speed = 0;
    } else {
        dc_log_msg(kLog, "val=%x is invalid!\n", v);
        return kUndecoded;
    }
    return DC_OK;
}

// Rejects speeds above 2. Both speed bits are cleared, the chosen one is set, and then the chip is
// soft-reset.
dc_errcode m_set_speed(dc_phy_interf *obj, uint32_t speed)
{
    if (speed > 2) {
        dc_log_msg(kLog, "speed=%x err!\n", speed);
        return kArg;
    }
    Mvl1512 &d = self(obj);
    // Example: speed 2 clears 0x2040 and sets 0x0040. Speed 0 only clears.
    const uint16_t bits = speed == 1 ? kSpeedLow : speed == 2 ? kSpeedHigh : 0;
    return change_and_reset(d, kSpeedLow | kSpeedHigh, bits);
}

// Reads the configured speed from control, not the resolved one.
dc_errcode m_get_speed(dc_phy_interf *obj, uint32_t *speed)
{
    uint16_t v = 0;
    if (const dc_errcode rc = checked_read(obj, speed, "speed", kCtrl, v); rc != DC_OK)
        return rc;
    // Example: v=0x2040 sets both bits and gives t=3, which is logged and returned as kUndecoded.
    const uint32_t t = ((v & kSpeedHigh) != 0 ? 2u : 0u) | ((v & kSpeedLow) != 0 ? 1u : 0u);
    if (t == 3) {
        dc_log_msg(kLog, "val=%x,tmp=%x is invalid!\n", v, t);
        return kUndecoded;
    }
    *speed = t;
    return DC_OK;
}

// Only 0 (half) and 1 (full) are accepted. The change takes effect through a soft reset.
dc_errcode m_set_duplex(dc_phy_interf *obj, uint32_t duplex)
{
    if (duplex > 1) {
        dc_log_msg(kLog, "mode=%x err!\n", duplex);
        return kArg;
    }
    Mvl1512 &d = self(obj);
    return change_and_reset(d, kDuplex, duplex != 0 ? kDuplex : 0);
}

// The configured duplex bit, whatever the link resolved.
dc_errcode m_get_duplex(dc_phy_interf *obj, uint32_t *duplex)
{
    uint16_t v = 0;
    if (const dc_errcode rc = checked_read(obj, duplex, "mode", kCtrl, v); rc != DC_OK)
        return rc;
    *duplex = (v & kDuplex) != 0 ? 1 : 0;
    return DC_OK;
}

// The top two bits of the status register, taken as is, so any value from 0 to 3 can come out. For
// example, v=0x8000 gives 2. The resolved bit is not consulted.
dc_errcode m_query_speed(dc_phy_interf *obj, uint32_t *speed)
{
    uint16_t v = 0;
    if (const dc_errcode rc = checked_read(obj, speed, "speed", kStatus, v); rc != DC_OK)
        return rc;
    *speed = v >> 14;
    return DC_OK;
}

dc_errcode m_query_linkstat(dc_phy_interf *obj, uint32_t *up)
{
    uint16_t v = 0;
    if (const dc_errcode rc = checked_read(obj, up, "stat", kStatus, v); rc != DC_OK)
        return rc;
    *up = (v & kStLink) != 0 ? 1 : 0;
    return DC_OK;
}

// Fails with kUndecoded until the chip sets the resolved bit, so it only succeeds once the link
// has resolved.
dc_errcode m_query_duplex(dc_phy_interf *obj, uint32_t *duplex)
{
    uint16_t v = 0;
    if (const dc_errcode rc = checked_read(obj, duplex, "mode", kStatus, v); rc != DC_OK)
        return rc;
    if ((v & kStResolved) == 0) {
        dc_log_msg(kLog, "val=%x is invalid!\n", v);
        return kUndecoded;
    }
    *duplex = (v & kStDuplex) != 0 ? 1 : 0;
    return DC_OK;
}

// Forces the resolved speed and duplex, then loops inside the chip.
dc_errcode internal_loopback_on(dc_phy_interf *obj)
{
    // The order matters. The resolved speed and duplex are read while negotiation still holds
    // them, then negotiation is turned off, then both values are forced with their resets, and
    // only then are the loop bits set.
    Mvl1512 &d = self(obj);
    uint32_t speed = 0;
    uint32_t duplex = 0;
    // A resolved speed of 3 would make the m_set_speed call below fail with kArg.
    if (const dc_errcode rc = m_query_speed(obj, &speed); rc != DC_OK) {
        dc_log_msg(kLog, "mvl1512_query_speed err!rt=%x\n", rc);
        return rc;
    }
    if (const dc_errcode rc = m_query_duplex(obj, &duplex); rc != DC_OK) {
        dc_log_msg(kLog, "mvl1512_query_duplex err!rt=%x\n", rc);
        return rc;
    }
    // With enable 0, m_set_auto_neg only clears the enable bit, so the speed argument has no
    // effect here.
    if (const dc_errcode rc = m_set_auto_neg(obj, speed, 0); rc != DC_OK) {
        dc_log_msg(kLog, "mvl1512_set_auto_neg(%x,%x) err!rt=%x\n", speed, 0u, rc);
        return rc;
    }
    if (const dc_errcode rc = m_set_speed(obj, speed); rc != DC_OK) {
        dc_log_msg(kLog, "mvl1512_set_speed(%x) err!rt=%x\n", speed, rc);
        return rc;
    }
    if (const dc_errcode rc = m_set_duplex(obj, duplex); rc != DC_OK) {
        dc_log_msg(kLog, "mvl1512_set_duplex(%x) err!rt=%x\n", duplex, rc);
        return rc;
    }
    // The chip-level loop bit is set first, then the control loop bit.
    if (const dc_errcode rc = rmw(d, kSpecCtrl, 0, kInternalLoop); rc != DC_OK)
        return rc;
    return rmw(d, kCtrl, 0, kLoop);
}

// At most one loopback can be active, and switching needs two calls: first mode 0, then the new
// mode. The stored state says which bits to undo.
dc_errcode m_set_loopback(dc_phy_interf *obj, uint32_t mode)
{
    Mvl1512 &d = self(obj);
    const uint32_t s = d.loopback;
    if (mode > 2) {
        dc_log_msg(kLog, "mode=%x err!\n", mode);
        return kArg;
    }
    // A recorded loopback blocks every nonzero mode, including the one already set.
    if (s != 0 && mode != 0) {
        dc_log_msg(kLog, "LOOPBACK has been enabled!Please disable first!loopstat=%x,mode=%x!\n", s, mode);
        return kArg;
    }
    dc_errcode rc = DC_OK;
    // With a loopback recorded, only mode 0 gets past the check above, so this branch undoes the
    // loopback and then records the mode.
    if (s == DC_PHY_LOOPBACK_LINE) {
        rc = rmw(d, kMacCtrl, kLineLoop, 0, kMacPage);
    } else if (s == DC_PHY_LOOPBACK_INTERNAL) {
        // Only the loop bits are cleared. The speed, duplex and disabled negotiation forced by
        // internal_loopback_on stay in place.
        rc = rmw(d, kCtrl, kLoop, 0);
        if (rc == DC_OK)
            rc = rmw(d, kSpecCtrl, kInternalLoop, 0);
    } else if (mode == DC_PHY_LOOPBACK_NONE) {
        // Mode 0 with nothing recorded has nothing to do.
        return DC_OK;
    } else if (mode == DC_PHY_LOOPBACK_LINE) {
        // Line loopback is refused while the link is down, with DC_PHY_RC_LINK_DOWN.
        uint32_t up = 0;
        if (rc = m_query_linkstat(obj, &up); rc != DC_OK)
            return rc;
        if (up == 0) {
            dc_log_msg(kLog, "phy link down!");
            return DC_PHY_RC_LINK_DOWN;
        }
        rc = rmw(d, kMacCtrl, 0, kLineLoop, kMacPage);
    } else {
        // Any remaining mode (2 after the range check) takes the internal path.
        rc = internal_loopback_on(obj);
    }
    // On failure the record keeps its old value, even if some registers were already changed.
    if (rc == DC_OK)
        d.loopback = mode;
    return rc;
}

// Returns the recorded mode without reading the chip.
dc_errcode m_get_loopback(dc_phy_interf *obj, uint32_t *mode)
{
    if (mode == nullptr) {
        dc_log_msg(kLog, "mode is NULL!\n");
        return kArg;
    }
    *mode = self(obj).loopback;
    return DC_OK;
}

// Passes the caller's page straight to the board function, without the logging that rd and wr add.
dc_errcode m_read_reg(dc_phy_interf *obj, uint32_t reg, uint32_t page, uint16_t *value)
{
    const Mvl1512 &d = self(obj);
    return d.regs.read(d.regs.user, reg, page, value);
}

dc_errcode m_write_reg(dc_phy_interf *obj, uint32_t reg, uint32_t page, uint16_t value)
{
    const Mvl1512 &d = self(obj);
    return d.regs.write(d.regs.user, reg, page, value);
}

// On a failed read it still prints, showing 0 as the value, and returns the error.
dc_errcode m_show_reg(dc_phy_interf *obj, uint32_t reg, uint32_t page)
{
    uint16_t v = 0;
    const dc_errcode rc = m_read_reg(obj, reg, page, &v);
    if (rc != DC_OK)
        v = 0;
    dc_mml_scmd_printf("PageAddr:0x%x RegAddr:0x%x Value:0x%x\n", page, reg, v);
    return rc;
}

// Any failure in the three reads returns before anything is printed.
dc_errcode m_show(dc_phy_interf *obj)
{
    uint32_t id = 0;
    uint32_t up = 0;
    uint32_t speed = 0;
    uint32_t enable = 0;
    if (const dc_errcode rc = m_get_devid(obj, &id); rc != DC_OK)
        return rc;
    if (const dc_errcode rc = m_query_linkstat(obj, &up); rc != DC_OK)
        return rc;
    if (const dc_errcode rc = m_get_auto_neg(obj, &speed, &enable); rc != DC_OK)
        return rc;
    dc_mml_scmd_printf("=== PHY[0x%x] Index[0x%x] config as follows ===\n", id, self(obj).regs.user);
    if (enable != 0) {
        dc_mml_scmd_printf("     WorkMode : NEGOTIATE\n");
    } else {
        // Starts at 2 so that a failed or unresolved duplex query prints UNKNOWN_DUPLEX.
        uint32_t duplex = 2;
        (void)m_query_duplex(obj, &duplex);
        // speed is the advertised speed from m_get_auto_neg. Any value other than 0 or 1 prints as
        // 1000M.
        dc_mml_scmd_printf("     WorkMode : %s %s\n", speed == 0 ? "10M" : speed == 1 ? "100M" : "1000M",
                           duplex == 0 ? "HALF_DUPLEX" : duplex == 1 ? "FULL_DUPLEX" : "UNKNOWN_DUPLEX");
    }
    dc_mml_scmd_printf("   LinkStatus : %s\n", up == 1 ? "link up" : "link down");
    return DC_OK;
}

// Any member not assigned here, such as the mdix, flowctrl and powerstat entries, stays null
// because ops{} value-initializes it.
dc_phy_interf make_ops()
{
    dc_phy_interf ops{};
    ops.init = m_init;
    ops.destroy = m_destroy;
    ops.self_test = m_self_test;
    ops.show = m_show;
    ops.reset = m_reset;
    ops.get_devid = m_get_devid;
    ops.set_intf_mode = m_set_intf_mode;
    ops.get_intf_mode = m_get_intf_mode;
    ops.set_auto_neg = m_set_auto_neg;
    ops.get_auto_neg = m_get_auto_neg;
    ops.set_loopback = m_set_loopback;
    ops.get_loopback = m_get_loopback;
    ops.set_speed = m_set_speed;
    ops.get_speed = m_get_speed;
    ops.set_duplex = m_set_duplex;
    ops.get_duplex = m_get_duplex;
    ops.query_speed = m_query_speed;
    ops.query_linkstat = m_query_linkstat;
    ops.query_duplex = m_query_duplex;
    ops.read_reg = m_read_reg;
    ops.write_reg = m_write_reg;
    ops.show_reg = m_show_reg;
    return ops;
}

// Built once at static initialization. This is the table that dc_phy_mvl1512_install hands to the
// device class.
const dc_phy_interf kMvlOps = make_ops();

// Forwards the index and arguments to the Phy device class, naming the interface member to call.
template <auto Op, class... Args>
dc_errcode call(uint32_t index, Args... args)
{
    return Phy::dispatch<Op>(index, args...);
}

}  // namespace

extern "C" {

// Creating and removing a device at an index is handled by the device class.
dc_errcode dc_new_phy(uint32_t index, const dc_dev_cfg *cfg) { return Phy::create(index, cfg); }
dc_errcode dc_delete_phy(uint32_t index) { return Phy::remove(index); }
dc_errcode dc_phy_self_test(uint32_t index) { return call<&dc_phy_interf::self_test>(index); }
dc_errcode dc_phy_show(uint32_t index) { return call<&dc_phy_interf::show>(index); }
dc_errcode dc_phy_reset(uint32_t index) { return call<&dc_phy_interf::reset>(index); }
dc_errcode dc_phy_get_devid(uint32_t index, uint32_t *id) { return call<&dc_phy_interf::get_devid>(index, id); }
dc_errcode dc_phy_set_intf_mode(uint32_t index, uint32_t mode)
{
    return call<&dc_phy_interf::set_intf_mode>(index, mode);
}
dc_errcode dc_phy_get_intf_mode(uint32_t index, uint32_t *mode)
{
    return call<&dc_phy_interf::get_intf_mode>(index, mode);
}
dc_errcode dc_phy_set_auto_neg(uint32_t index, uint32_t speed, uint32_t enable)
{
    return call<&dc_phy_interf::set_auto_neg>(index, speed, enable);
}
dc_errcode dc_phy_get_auto_neg(uint32_t index, uint32_t *speed, uint32_t *enable)
{
    return call<&dc_phy_interf::get_auto_neg>(index, speed, enable);
}
dc_errcode dc_phy_set_loopback(uint32_t index, uint32_t mode)
{
    return call<&dc_phy_interf::set_loopback>(index, mode);
}
dc_errcode dc_phy_get_loopback(uint32_t index, uint32_t *mode)
{
    return call<&dc_phy_interf::get_loopback>(index, mode);
}
dc_errcode dc_phy_set_speed(uint32_t index, uint32_t speed) { return call<&dc_phy_interf::set_speed>(index, speed); }
dc_errcode dc_phy_get_speed(uint32_t index, uint32_t *speed) { return call<&dc_phy_interf::get_speed>(index, speed); }
dc_errcode dc_phy_set_duplex(uint32_t index, uint32_t duplex)
{
    return call<&dc_phy_interf::set_duplex>(index, duplex);
}
dc_errcode dc_phy_get_duplex(uint32_t index, uint32_t *duplex)
{
    return call<&dc_phy_interf::get_duplex>(index, duplex);
}
// This driver leaves set_mdix, get_mdix and the flowctrl and powerstat members null. What dispatch
// returns for them is up to the device class.
dc_errcode dc_phy_set_mdix(uint32_t index, uint32_t mode) { return call<&dc_phy_interf::set_mdix>(index, mode); }
dc_errcode dc_phy_get_mdix(uint32_t index, uint32_t *mode) { return call<&dc_phy_interf::get_mdix>(index, mode); }
dc_errcode dc_phy_set_flowctrl(uint32_t index, uint32_t mode)
{
    return call<&dc_phy_interf::set_flowctrl>(index, mode);
}
dc_errcode dc_phy_get_flowctrl(uint32_t index, uint32_t *mode)
{
    return call<&dc_phy_interf::get_flowctrl>(index, mode);
}
dc_errcode dc_phy_query_speed(uint32_t index, uint32_t *speed)
{
    return call<&dc_phy_interf::query_speed>(index, speed);
}
dc_errcode dc_phy_query_linkstat(uint32_t index, uint32_t *up)
{
    return call<&dc_phy_interf::query_linkstat>(index, up);
}
dc_errcode dc_phy_query_duplex(uint32_t index, uint32_t *duplex)
{
    return call<&dc_phy_interf::query_duplex>(index, duplex);
}
dc_errcode dc_phy_query_flowctrl(uint32_t index, uint32_t *mode)
{
    return call<&dc_phy_interf::query_flowctrl>(index, mode);
}
dc_errcode dc_phy_query_powerstat(uint32_t index, uint32_t *state)
{
    return call<&dc_phy_interf::query_powerstat>(index, state);
}
dc_errcode dc_phy_read_reg(uint32_t index, uint32_t reg, uint32_t page, uint16_t *value)
{
    return call<&dc_phy_interf::read_reg>(index, reg, page, value);
}
dc_errcode dc_phy_write_reg(uint32_t index, uint32_t reg, uint32_t page, uint16_t value)
{
    return call<&dc_phy_interf::write_reg>(index, reg, page, value);
}
dc_errcode dc_phy_show_reg(uint32_t index, uint32_t reg, uint32_t page)
{
    return call<&dc_phy_interf::show_reg>(index, reg, page);
}

// Registers the Mvl1512 object type, the PHY class, driver number 1 and kMvlOps.
dc_errcode dc_phy_mvl1512_install(void **obj)
{
    return varda::devclass::install<Mvl1512, DC_CLASS_PHY, kDriver>(obj, kMvlOps);
}

}  // extern "C"
