// I2C class and its user-space driver over /dev/vexo_i2c<bus>.  Every
// transfer is one request to the controller driver, under a semaphore that
// all buses of all processes share.
#include <varda/i2c.h>
#include <varda/log.h>
#include <varda/os.h>
#include <varda/print.h>
#include <varda/sem.h>

#include <brakset.h>
#include <fcntl.h>

#include "devclass.h"

#include <array>
#include <cstdint>
#include <span>

extern "C" {
// One slot per device index, used by the class layer through I2c.
VARDA_API dc_i2c_interf *g_i2c_interf[DC_I2C_DEV_MAX] = {};
}

namespace {

using varda::devclass::driver_of;

using I2c =
    varda::devclass::DeviceClass<varda::devclass::PlainClass<dc_i2c_interf, DC_CLASS_I2C, g_i2c_interf>>;

// The requests reach the controller driver by address, so their size and field offsets are fixed
// here and the build stops if they move.
static_assert(sizeof(dc_i2c_bus_cfg) == 12);
static_assert(sizeof(dc_i2c_xfer_req) == 32);
static_assert(offsetof(dc_i2c_xfer_req, wbuf) == 8 && offsetof(dc_i2c_xfer_req, raddr) == 16 &&
              offsetof(dc_i2c_xfer_req, rlen) == 20 && offsetof(dc_i2c_xfer_req, rbuf) == 24);

constexpr uint32_t kDriver = 1;
constexpr dc_errcode kBadParam = DC_ERRCODE(DC_CLASS_I2C, kDriver, DC_REASON_BAD_PARAM);
constexpr dc_errcode kOpenFailed = DC_ERRCODE(DC_CLASS_I2C, kDriver, DC_REASON_OPEN);
constexpr dc_errcode kRequestFailed = DC_ERRCODE(DC_CLASS_I2C, kDriver, 0xB);
constexpr dc_errcode kSemFailed = DC_ERRCODE(DC_CLASS_I2C, kDriver, DC_REASON_STEP);
constexpr dc_log_id kLogError = DC_ERRCODE(DC_CLASS_I2C, kDriver, DC_LOG_ERROR);
constexpr dc_log_id kLogDebug = DC_ERRCODE(DC_CLASS_I2C, kDriver, DC_LOG_DEBUG);
constexpr dc_log_id kLogClass = DC_ERRCODE(DC_CLASS_I2C, 0, DC_LOG_ERROR);
constexpr dc_log_id kLogFormat = 3;

// Per-bus driver object; self() turns the interface pointer given to each operation into this
// object.
struct UsrDriver {
    dc_i2c_interf ops;
    // Copy of the configuration the driver accepted, kept for usr_show.
    dc_i2c_bus_cfg cfg;
    dc_sem_id sem;
    // -1 from usr_install until init succeeds.
    int fd;
};

UsrDriver *self(dc_i2c_interf *obj) { return driver_of<UsrDriver>(obj); }

// Buffer addresses go into 64-bit request fields, so the layout stays the same whatever the
// pointer width.
uint64_t slot_of(const void *p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

dc_errcode usr_destroy(dc_i2c_interf *obj)
{
    if (obj == nullptr) {
        dc_log_msg(kLogError, "input param is null!\n");
        return kBadParam;
    }
    UsrDriver *drv = self(obj);
    dc_errcode result = DC_OK;
    // Nothing to release on a bus that init never opened.  A refused
    // release is reported, but the object goes all the same: the class has
    // already emptied its slot, so nobody could free it later.
    if (drv->fd >= 0) {
        if (const int rc = dc_ioctl2(drv->fd, DC_I2C_REQ_RELEASE); rc != 0) {
            dc_log_msg(kLogError, "i2c ioctl error![0x%x]\n", static_cast<unsigned>(rc));
            result = kRequestFailed;
        }
        dc_close(drv->fd);
    }
    if (drv->sem != nullptr)
        dc_sem_delete(drv->sem);
    dc_free(drv);
    return result;
}

dc_errcode usr_init(dc_i2c_interf *obj, const void *param)
{
    if (obj == nullptr || param == nullptr)
        return kBadParam;
    UsrDriver *drv = self(obj);
    const auto *cfg = static_cast<const dc_i2c_bus_cfg *>(param);

    std::array<char, 20> path{};
    const int n = snprintf_s(path.data(), path.size(), path.size() - 1, "/dev/vexo_i2c%u", cfg->bus);
    if (n < 0) {
        dc_log_msg(kLogFormat, "snprintf_s failed!rc = 0x%x\n", static_cast<unsigned>(n));
        return 1;
    }
    // The steps run open, semaphore, configure, copy; each failure undoes the earlier steps in
    // reverse.
    const int fd = dc_open2(path.data(), O_RDWR);
    if (fd < 0) {
        dc_log_msg(kLogError, "open %s error!\n", path.data());
        return kOpenFailed;
    }
    dc_sem_id sem = dc_sem_create(DC_SEM_CROSS_PROCESS, 1, DC_I2C_SHARE_ID);
    if (sem == nullptr) {
        dc_log_msg(kLogError, "i2c sem_create error!\n");
        dc_close(fd);
        return kSemFailed;
    }
    int rc = dc_ioctl3(fd, DC_I2C_REQ_CONFIG, const_cast<dc_i2c_bus_cfg *>(cfg));
    // The copy runs only after the driver accepts the configuration, so cfg matches what the bus
    // was set to.
    if (rc == 0)
        rc = memcpy_s(&drv->cfg, sizeof drv->cfg, cfg, sizeof *cfg);
    if (rc != 0) {
        dc_log_msg(kLogError, "i2c ioctl error![%x]\n", static_cast<unsigned>(rc));
        dc_close(fd);
        dc_sem_delete(sem);
        return kRequestFailed;
    }
    // The descriptor and semaphore are recorded only on full success, so a failed init leaves fd
    // at -1 for destroy.
    drv->sem = sem;
    drv->fd = fd;
    return DC_OK;
}

dc_errcode usr_self_test(dc_i2c_interf *) { return DC_OK; }

dc_errcode usr_show(dc_i2c_interf *obj)
{
    if (obj == nullptr) {
        dc_log_msg(kLogError, "input param is null!\n");
        return kBadParam;
    }
    const UsrDriver *drv = self(obj);
    dc_mml_scmd_printf("i2c:%d,speed:%dK,high_ratio:%d%%\n", static_cast<int>(drv->cfg.bus),
                       static_cast<int>(drv->cfg.speed_khz), static_cast<int>(drv->cfg.high_ratio));
    uint32_t resets = 0;
    // The driver writes the reset count into resets in place.
    const int rc = dc_ioctl3(drv->fd, DC_I2C_REQ_RESET_COUNT, &resets);
    if (rc != 0) {
        dc_log_msg(kLogError, "i2c ioctl error![0x%x]\n", static_cast<unsigned>(rc));
        // The driver's raw result goes back as the error code.
        return static_cast<dc_errcode>(rc);
    }
    dc_mml_scmd_printf("bus reset count=%d\n", static_cast<int>(resets));
    return DC_OK;
}

dc_errcode usr_transfer(dc_i2c_interf *obj, uint32_t waddr, uint32_t wlen, const uint8_t *wbuf, uint8_t raddr,
                        uint32_t rlen, uint8_t *rbuf)
{
    if (obj == nullptr) {
        dc_log_msg(kLogError, "input param is null!\n");
        return kBadParam;
    }
    const UsrDriver *drv = self(obj);
    // One request carries both halves: wlen bytes from wbuf written at waddr, and rlen bytes read
    // into rbuf at raddr.
    dc_i2c_xfer_req req{waddr, wlen, slot_of(wbuf), raddr, rlen, slot_of(rbuf)};
    // Without the bus lock the request is not sent: the semaphore's own
    // code tells the caller why.
    if (const dc_errcode down = dc_sem_down(drv->sem); down != DC_OK)
        return down;
    const int rc = dc_ioctl3(drv->fd, DC_I2C_REQ_TRANSFER, &req);
    // Released before the result is checked, so a failed transfer does not keep the bus locked.
    dc_sem_up(drv->sem);
    if (rc != 0)
        dc_log_msg(kLogDebug, "i2c ioctl error![0x%x]\n", static_cast<unsigned>(rc));
    // The driver's return value comes back unchanged as the code.
    return static_cast<dc_errcode>(rc);
}

constexpr dc_i2c_interf kUsrOps{usr_init, usr_destroy, usr_self_test, usr_show, usr_transfer};

dc_errcode usr_install(void **out)
{
    const dc_errcode rc = varda::devclass::install<UsrDriver, DC_CLASS_I2C, kDriver>(out, kUsrOps);
    // Until init opens them, destroy must not take descriptor 0 for the bus.
    if (rc == DC_OK)
        static_cast<UsrDriver *>(*out)->fd = -1;
    return rc;
}

}  // namespace

extern "C" {

dc_errcode dc_i2c_usr_install(void **obj) { return usr_install(obj); }

dc_errcode dc_new_i2c(uint32_t index, const dc_dev_cfg *cfg) { return I2c::create(index, cfg); }
dc_errcode dc_delete_i2c(uint32_t index) { return I2c::remove(index); }
dc_errcode dc_i2c_self_test(uint32_t index) { return I2c::dispatch<&dc_i2c_interf::self_test>(index); }
dc_errcode dc_i2c_show(uint32_t index) { return I2c::dispatch<&dc_i2c_interf::show>(index); }

// Buffers are the driver's to judge: the class checks only the index.
dc_errcode dc_i2c_read(uint32_t index, uint32_t addr, uint32_t len, uint8_t *buf)
{
    // A read sends no write half, and the address keeps only its low 8 bits, so address 0x1A5
    // reads at 0xA5.
    return I2c::dispatch_if<&dc_i2c_interf::transfer>(index, true, 0u, 0u, static_cast<const uint8_t *>(nullptr),
                                                       static_cast<uint8_t>(addr), len, buf);
}

dc_errcode dc_i2c_write(uint32_t index, uint32_t addr, uint32_t len, const uint8_t *buf)
{
    // A write keeps the full 32-bit address as waddr and sends no read half.
    return I2c::dispatch_if<&dc_i2c_interf::transfer>(index, true, addr, len, buf, static_cast<uint8_t>(0), 0u,
                                                       static_cast<uint8_t *>(nullptr));
}

dc_errcode dc_i2c_write_read(uint32_t index, uint32_t addr, uint32_t wlen, const uint8_t *wbuf, uint32_t rlen,
                             uint8_t *rbuf)
{
    // One address serves both halves: all 32 bits for the write, and the low 8 bits for the read.
    return I2c::dispatch_if<&dc_i2c_interf::transfer>(index, true, addr, wlen, wbuf, static_cast<uint8_t>(addr),
                                                       rlen, rbuf);
}

dc_errcode dc_i2c_write_buf2(uint32_t index, uint32_t addr, uint32_t len1, const uint8_t *buf1, uint32_t len2,
                             const uint8_t *buf2)
{
    dc_errcode rc = DC_OK;
    // The buffer check goes into find together with the index, and find fills rc when it returns
    // null.
    dc_i2c_interf *obj = I2c::find(index, len1 != 0 && len2 != 0 && buf1 != nullptr && buf2 != nullptr, rc);
    if (obj == nullptr)
        return rc;
    // The transfer is called directly here, so its null check happens first.
    if (obj->transfer == nullptr)
        return I2c::error(DC_REASON_NO_OP);
    // Wraparound check: len1 0xFFFFFFF0 plus len2 0x20 gives 0x10, which is below len1, so the
    // call is refused.
    const uint32_t total = len1 + len2;
    if (total < len1)
        return I2c::error(DC_REASON_BAD_PARAM);
    // Both parts are joined into one buffer so they go out as a single write under one bus lock.
    auto *joined = static_cast<uint8_t *>(dc_malloc(total, kLogClass));
    if (joined == nullptr)
        return I2c::error(DC_REASON_NO_MEM);
    if (memcpy_s(joined, total, buf1, len1) != 0 || memcpy_s(joined + len1, len2, buf2, len2) != 0) {
        dc_free(joined);
        return I2c::error(DC_REASON_NO_MEM);
    }
    // Called with an empty read half, so only the joined write is sent.
    rc = obj->transfer(obj, addr, total, joined, 0, 0, nullptr);
    // Freed whatever the transfer returned.
    dc_free(joined);
    return rc;
}

}  // extern "C"
