// Voltage sensor class and its two converters.  Both drivers reach their
// chip only through the bus functions of their init data.
#include <varda/log.h>
#include <varda/os.h>
#include <varda/print.h>
#include <varda/sem.h>
#include <varda/volsensor.h>

#include "devclass.h"

#include <brakset.h>

#include <array>
#include <cstdio>
#include <span>

extern "C" {
// Eight slots of voltage sensor objects, null at start, used as the Volsensor class's storage.
VARDA_API dc_volsensor_interf *g_volsensor_interf[8] = {};
}

namespace {

using varda::devclass::driver_of;

using Volsensor =
    varda::devclass::DeviceClass<varda::devclass::PlainClass<dc_volsensor_interf, DC_CLASS_VOLSENSOR, g_volsensor_interf>>;

// Each converter passes its own driver number, so the two drivers' codes differ even for the same
// reason.
constexpr dc_errcode code(uint32_t driver, uint32_t reason) { return DC_ERRCODE(DC_CLASS_VOLSENSOR, driver, reason); }

// Fills the third slot of both ops tables and always succeeds.
dc_errcode nothing(dc_volsensor_interf *) { return DC_OK; }

// ---- ADS7830 ------------------------------------------------------------------

constexpr uint32_t kAds7830 = 1;
constexpr dc_errcode k7830Bad = code(kAds7830, DC_REASON_BAD_PARAM);
constexpr dc_log_id k7830Log = code(kAds7830, DC_LOG_ERROR);
// Valid channels are 0 to 7; get_addata rejects anything higher.
constexpr uint32_t k7830Channels = 8;

// Channel to the converter's select bits C2-C0 (single-ended inputs).
constexpr std::array<uint8_t, k7830Channels> kSelect = {0, 4, 1, 5, 2, 6, 3, 7};
// Single-ended, internal reference and converter on.
constexpr uint8_t kSingleEndedRefOn = 0x8C;

constexpr uint8_t ads7830_command(uint32_t channel)
{
    // For channel 1, kSelect gives 4, and 4 << 4 = 0x40 OR 0x8C gives 0xCC.
    return static_cast<uint8_t>(kSingleEndedRefOn | (kSelect[channel] << 4));
}
static_assert(ads7830_command(1) == 0xCC && ads7830_command(7) == 0xFC && ads7830_command(0) == 0x8C);

// Holds only the copied init data; the converter is reached through its write_read callback.
struct Ads7830 {
    dc_volsensor_interf ops;
    dc_volsensor_ads7830_cfg cfg;
};

dc_errcode ads7830_init(dc_volsensor_interf *obj, const void *param)
{
    if (obj == nullptr || param == nullptr)
        return k7830Bad;
    Ads7830 &drv = *driver_of<Ads7830>(obj);
    // The whole init record is copied from param, so it must be a complete
    // dc_volsensor_ads7830_cfg.
    if (memcpy_s(&drv.cfg, sizeof drv.cfg, param, sizeof drv.cfg) != EOK)
        return k7830Bad;
    if (drv.cfg.write_read == nullptr) {
        dc_log_msg(k7830Log, "write_read missing!\n");
        return k7830Bad;
    }
    return DC_OK;
}

dc_errcode ads7830_get_addata(dc_volsensor_interf *obj, uint32_t channel, uint32_t *value)
{
    if (obj == nullptr || value == nullptr || channel >= k7830Channels)
        return k7830Bad;
    *value = 0;
    const Ads7830 &drv = *driver_of<Ads7830>(obj);
    const uint8_t command = ads7830_command(channel);
    uint8_t result = 0;
    // The converter answers a command with the conversion it made before
    // it: the second answer is the one asked for.
    drv.cfg.write_read(drv.cfg.bus, drv.cfg.addr, 1, &command, 1, &result);
    const dc_errcode rc = drv.cfg.write_read(drv.cfg.bus, drv.cfg.addr, 1, &command, 1, &result);
    if (rc != DC_OK) {
        dc_log_msg(k7830Log, "i2c_write_read err!rt=%x\n", static_cast<unsigned>(rc));
        // The bus callback's own code goes back, not a code of this driver.
        return rc;
    }
    *value = result;
    return DC_OK;
}

dc_errcode ads7830_show(dc_volsensor_interf *obj)
{
    const Ads7830 &drv = *driver_of<Ads7830>(obj);
    dc_mml_scmd_printf("ad7830-i2c:%d,device addr:%d\n", static_cast<int>(drv.cfg.bus), static_cast<int>(drv.cfg.addr));
    // The loop stops at the first failing channel and returns its code, so later channels are not
    // shown.
    for (uint32_t ch = 0; ch < k7830Channels; ++ch) {
        uint32_t value = 0;
        if (const dc_errcode rc = ads7830_get_addata(obj, ch, &value); rc != DC_OK) {
            dc_mml_scmd_printf("ads7830 read volsensor failed,channo=%d\n", static_cast<int>(ch));
            return rc;
        }
        dc_mml_scmd_printf("ch[%d]=%d\n", static_cast<int>(ch), static_cast<int>(value));
    }
    return DC_OK;
}

dc_errcode ads7830_destroy(dc_volsensor_interf *obj)
{
    if (obj == nullptr)
        return k7830Bad;
    // The object holds no resources but its memory.
    dc_free(obj);
    return DC_OK;
}

// Any flag is accepted, and nothing happens.
dc_errcode ads7830_interrefad(dc_volsensor_interf *, uint32_t) { return DC_OK; }

// Positional aggregate whose order must match dc_volsensor_interf.
constexpr dc_volsensor_interf kAds7830Ops{ads7830_init, ads7830_destroy, nothing, ads7830_show, ads7830_get_addata,
                                          ads7830_interrefad};

// ---- ADS7953 ------------------------------------------------------------------

constexpr uint32_t kAds7953 = 2;
constexpr dc_errcode k7953Bad = code(kAds7953, DC_REASON_BAD_PARAM);
constexpr dc_errcode k7953WrongChannel = code(kAds7953, DC_REASON_CHECK_FAILED);
constexpr dc_errcode k7953InitFailed = code(kAds7953, 0x28);
constexpr dc_errcode k7953SemDown = code(kAds7953, DC_REASON_SEM_DOWN);
constexpr dc_errcode k7953SemUp = code(kAds7953, DC_REASON_SEM_UP);
constexpr dc_errcode k7953SemDelete = code(kAds7953, 0x2B);
constexpr dc_log_id k7953Log = code(kAds7953, DC_LOG_ERROR);
constexpr uint32_t k7953Channels = 16;

constexpr uint16_t kManualMode = 0x1800;  // manual channel selection, settings in this frame
constexpr uint16_t kDoubleRange = 0x40;
// The answer to a frame comes two frames later: three frames carry one
// conversion, whose result is the third word received.
constexpr uint32_t kFrames = 3;
// Three 16-bit frames make a transfer of 6 bytes.
constexpr uint32_t kTransferLen = kFrames * sizeof(uint16_t);

// Besides the init data, each object holds a semaphore created in init; it is null if init stopped
// before creating it.
struct Ads7953 {
    dc_volsensor_interf ops;
    dc_volsensor_ads7953_cfg cfg;
    dc_sem_id sem;
};

constexpr uint16_t ads7953_command(const dc_volsensor_ads7953_cfg &cfg, uint32_t channel)
{
    // The channel goes in bits 10 to 7. For example, channel 3 gives 0x1800 | 0x180 = 0x1980.
    uint16_t word = static_cast<uint16_t>(kManualMode | (channel << 7));
    // The range bit is set only when option_magic matches and the channel's bit in option_mask is
    // set, so channel 3 with mask bit 3 set gives 0x19C0.
    if (cfg.option_magic == DC_ADS7953_OPTION_MAGIC && ((cfg.option_mask >> channel) & 1u) != 0)
        word |= kDoubleRange;
    return word;
}

dc_errcode ads7953_init(dc_volsensor_interf *obj, const void *param)
{
    if (obj == nullptr || param == nullptr)
        return k7953Bad;
    Ads7953 &drv = *driver_of<Ads7953>(obj);
    if (memcpy_s(&drv.cfg, sizeof drv.cfg, param, sizeof drv.cfg) != EOK)
        return k7953InitFailed;
    // Both callbacks are required, because ads7953_convert calls them unchecked.
    if (drv.cfg.configure == nullptr || drv.cfg.transfer == nullptr) {
        dc_log_msg(k7953Log, "spi function missing!\n");
        return k7953Bad;
    }
    // Bit width and mode are only warned about; init still succeeds with them.
    if (drv.cfg.mode.bit_width != 16)
        dc_log_msg(k7953Log, "ADS7953 need bit width is 16, but you set %d\n", drv.cfg.mode.bit_width);
    if ((drv.cfg.mode.mode & 1u) != 0)
        dc_log_msg(k7953Log, "ADS7953 need cs falling edge in every transfer word, but you set CPH\n");
    // All ADS7953 objects in all processes share one lock through DC_ADS7953_SHARE_ID, with an
    // initial count of 1.
    drv.sem = dc_sem_create(DC_SEM_CROSS_PROCESS, 1, DC_ADS7953_SHARE_ID);
    if (drv.sem == nullptr)
        return k7953InitFailed;
    return DC_OK;
}

// One conversion, with the driver's lock held.
dc_errcode ads7953_convert(const Ads7953 &drv, uint32_t channel, uint32_t &value)
{
    const dc_volsensor_ads7953_cfg &cfg = drv.cfg;
    const auto cs = static_cast<uint8_t>(cfg.cs);
    // The mode is set before every conversion, not once at init, so the chip select always has
    // this driver's mode at transfer time.
    if (const dc_errcode rc = cfg.configure(cfg.bus, cs, &cfg.mode); rc != DC_OK) {
        dc_log_msg(k7953Log, "cfg mode err!index=%x,cs=%x,mode=%x,width=%x,speed=%x,rt=%x\n",
                   static_cast<unsigned>(cfg.bus), static_cast<unsigned>(cs), cfg.mode.mode, cfg.mode.bit_width,
                   static_cast<unsigned>(cfg.mode.speed), static_cast<unsigned>(rc));
        return rc;
    }
    const uint16_t command = ads7953_command(cfg, channel);
    // 16-bit frames go to the controller as words in memory order.
    const std::array<uint16_t, kFrames> tx = {command, command, command};
    std::array<uint16_t, kFrames> rx = {};
    // The transfer takes its length in bytes, here kTransferLen = 6, and the same command is sent
    // in all three frames.
    if (const dc_errcode rc = cfg.transfer(cfg.bus, cs, kTransferLen, tx.data(), rx.data()); rc != DC_OK) {
        dc_log_msg(k7953Log, "send data err!index=%x,cs=%x,len=%x,rt=%x\n", static_cast<unsigned>(cfg.bus),
                   static_cast<unsigned>(cs), static_cast<unsigned>(kTransferLen), static_cast<unsigned>(rc));
        return rc;
    }
    // Each answer word carries the channel in its top 4 bits and the result in its low 12.
    const uint16_t word = rx[kFrames - 1];
    // A mismatch gives k7953WrongChannel, and value is left unwritten.
    if (static_cast<uint32_t>(word >> 12) != channel) {
        dc_log_msg(k7953Log, "result ch %d not equa ch %d you wanted, please slow speed of spi\n", word >> 12,
                   static_cast<int>(channel));
        return k7953WrongChannel;
    }
    // The result is 12 bits, so 0 to 4095.
    value = word & 0xFFFu;
    return DC_OK;
}

dc_errcode ads7953_get_addata(dc_volsensor_interf *obj, uint32_t channel, uint32_t *value)
{
    if (obj == nullptr || value == nullptr || channel >= k7953Channels)
        return k7953Bad;
    const Ads7953 &drv = *driver_of<Ads7953>(obj);
    // If taking the lock fails, nothing is sent; if releasing it fails, k7953SemUp replaces the
    // conversion's result.
    if (dc_sem_down(drv.sem) != DC_OK)
        return k7953SemDown;
    const dc_errcode rc = ads7953_convert(drv, channel, *value);
    if (dc_sem_up(drv.sem) != DC_OK)
        return k7953SemUp;
    return rc;
}

dc_errcode ads7953_show(dc_volsensor_interf *obj)
{
    const Ads7953 &drv = *driver_of<Ads7953>(obj);
    const dc_volsensor_ads7953_cfg &cfg = drv.cfg;
    dc_mml_scmd_printf("ad7953-spi:%d,cs:%d,bit_width:%d,mode:%d,speed:%d\n", static_cast<int>(cfg.bus),
                       static_cast<int>(cfg.cs), cfg.mode.bit_width, cfg.mode.mode, static_cast<int>(cfg.mode.speed));
    // Unlike the ADS7830 show, failures are printed per channel and the loop continues, so this
    // returns DC_OK whatever the channels gave.
    for (uint32_t ch = 0; ch < k7953Channels; ++ch) {
        uint32_t value = 0;
        if (const dc_errcode rc = ads7953_get_addata(obj, ch, &value); rc != DC_OK)
            dc_mml_scmd_printf("<%x>ads7953_get_addata(%d)\n", static_cast<unsigned>(rc), static_cast<int>(ch));
        else
            dc_mml_scmd_printf("ch[%d]= %d = 0x%x\n", static_cast<int>(ch), static_cast<int>(value),
                               static_cast<unsigned>(value));
    }
    return DC_OK;
}

dc_errcode ads7953_destroy(dc_volsensor_interf *obj)
{
    if (obj == nullptr)
        return k7953Bad;
    Ads7953 *drv = driver_of<Ads7953>(obj);
    // A null semaphore counts as deleted, so an object whose init failed before creating one still
    // frees with DC_OK.
    const bool deleted = drv->sem == nullptr || dc_sem_delete(drv->sem) == DC_OK;
    dc_free(drv);
    return deleted ? DC_OK : k7953SemDelete;
}

// The enable_interrefad slot is left empty for this driver.
constexpr dc_volsensor_interf kAds7953Ops{ads7953_init, ads7953_destroy, nothing, ads7953_show, ads7953_get_addata,
                                          nullptr};

}  // namespace

extern "C" {

dc_errcode dc_volsensor_ads7830_install(void **obj)
{
    return varda::devclass::install<Ads7830, DC_CLASS_VOLSENSOR, kAds7830>(obj, kAds7830Ops);
}

dc_errcode dc_volsensor_ads7953_install(void **obj)
{
    return varda::devclass::install<Ads7953, DC_CLASS_VOLSENSOR, kAds7953>(obj, kAds7953Ops);
}

dc_errcode dc_new_volsensor(uint32_t index, const dc_dev_cfg *cfg) { return Volsensor::create(index, cfg); }
dc_errcode dc_delete_volsensor(uint32_t index) { return Volsensor::remove(index); }
dc_errcode dc_volsensor_self_test(uint32_t index) { return Volsensor::dispatch<&dc_volsensor_interf::self_test>(index); }
dc_errcode dc_volsensor_show(uint32_t index) { return Volsensor::dispatch<&dc_volsensor_interf::show>(index); }

dc_errcode dc_volsensor_get_addata(uint32_t index, uint32_t channel, uint32_t *value)
{
    // The value pointer and the index are checked here before dispatch, each failure printing its
    // reason; the channel is checked by the driver.
    if (value == nullptr) {
        std::printf("%s: param is NULL\n", __func__);
        return Volsensor::error(DC_REASON_BAD_PARAM);
    }
    if (index >= Volsensor::kCount) {
        std::printf("%s: invalid index: %u\n", __func__, static_cast<unsigned>(index));
        return Volsensor::error(DC_REASON_BAD_PARAM);
    }
    return Volsensor::dispatch<&dc_volsensor_interf::get_addata>(index, channel, value);
}

dc_errcode dc_volsensor_enable_interrefad(uint32_t index, uint32_t flag)
{
    return Volsensor::dispatch<&dc_volsensor_interf::enable_interrefad>(index, flag);
}

}  // extern "C"
