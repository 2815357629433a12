// SPI class and its user-space driver over /dev/vexo_spi<bus>.  The kernel
// driver keeps the configuration per bus and chip select; the object keeps
// only the descriptor and the bus semaphore, which one share id makes
// common to every SPI bus in every process.
#include <varda/log.h>
#include <varda/os.h>
#include <varda/sem.h>
#include <varda/spi.h>

#include "../platform/soc_node.h"
#include "devclass.h"

#include <fcntl.h>

#include <cstdio>
#include <span>

extern "C" {
// Table of SPI interface objects, one slot per index and all null at start; the Spi class alias
// below is given it as its storage.
VARDA_API dc_spi_interf *g_spi_interf[DC_SPI_DEV_NUM] = {};
}

// These layouts are pinned because the records go to the kernel whole through dc_ioctl3, so a
// header change that moves a field fails to build.
static_assert(sizeof(dc_spi_mode_cfg) == 8 && offsetof(dc_spi_mode_cfg, speed) == 4);
static_assert(sizeof(dc_spi_cfg_req) == 16 && offsetof(dc_spi_cfg_req, speed) == 8 &&
              offsetof(dc_spi_cfg_req, cs) == 12 && offsetof(dc_spi_cfg_req, bit_width) == 14);
static_assert(sizeof(dc_spi_xfer_req) == 32 && offsetof(dc_spi_xfer_req, tx) == 8 &&
              offsetof(dc_spi_xfer_req, rx) == 16 && offsetof(dc_spi_xfer_req, len) == 24);

namespace {

using varda::devclass::driver_of;

using Spi =
    varda::devclass::DeviceClass<varda::devclass::PlainClass<dc_spi_interf, DC_CLASS_SPI, g_spi_interf>>;

// ---- the user-space driver -----------------------------------------------------

constexpr uint32_t kDriver = 1;
// Packs the SPI class, driver number 1 and a reason into one error code, so every code below names
// this driver.
constexpr dc_errcode code(uint32_t reason) { return DC_ERRCODE(DC_CLASS_SPI, kDriver, reason); }
constexpr dc_errcode kBad = code(DC_REASON_BAD_PARAM);
constexpr dc_errcode kReopened = code(DC_REASON_SLOT_USED);
constexpr dc_errcode kOpenFailed = code(DC_REASON_OPEN);
// Returned only when taking the bus semaphore fails; the semaphore's own code is logged and not
// passed on.
constexpr dc_errcode kNoLock = code(0x0D);
// Used both for a failed close of the descriptor and for a failed delete of the semaphore.
constexpr dc_errcode kCloseFailed = code(0x0E);
constexpr dc_errcode kNotOpened = code(DC_REASON_STEP);
constexpr dc_errcode kSemDown = code(DC_REASON_SEM_DOWN);
constexpr dc_errcode kSemUp = code(DC_REASON_SEM_UP);
constexpr dc_log_id kLog = code(DC_LOG_ERROR);
// One share id for all buses: requests on every SPI bus exclude each other.
constexpr uint32_t kShareId = 0x1710001;

// The SPI driver object; driver_of maps the ops pointer the class holds back to it. bus, sem and
// fd are set only by a successful init, and opened is 1 from then on.
struct SpiUsr {
    dc_spi_interf ops;
    uint8_t bus;
    dc_sem_id sem;
    int fd;
    uint32_t opened;
};

SpiUsr *self(dc_spi_interf *obj) { return driver_of<SpiUsr>(obj); }

// Both conditions are needed: opened guards an object whose init never finished, and fd != -1
// guards the descriptor itself.
bool usable(const SpiUsr &d) { return d.opened == 1 && d.fd != -1; }
// Chip selects 0 to DC_SPI_CS_MAX are accepted, plus the single value DC_SPI_CS_SPECIAL above that
// range.
bool valid_cs(uint8_t cs) { return cs <= DC_SPI_CS_MAX || cs == DC_SPI_CS_SPECIAL; }

dc_errcode lock(SpiUsr &d)
{
    // A failure is logged with the semaphore's code but reported as kSemDown, so callers see a
    // code of this driver.
    if (const dc_errcode rc = dc_sem_down(d.sem); rc != DC_OK) {
        dc_log_msg(kLog, "sem_down error!rt=0x%x\n", static_cast<unsigned>(rc));
        return kSemDown;
    }
    return DC_OK;
}

dc_errcode unlock(SpiUsr &d)
{
    if (const dc_errcode rc = dc_sem_up(d.sem); rc != DC_OK) {
        dc_log_msg(kLog, "sem_up error!rt=0x%x\n", static_cast<unsigned>(rc));
        // The second line reports kSemUp under the close message whatever operation was unlocking.
        dc_log_msg(kLog, "spi usr close error!rt=0x%x\n", static_cast<unsigned>(kSemUp));
        return kSemUp;
    }
    return DC_OK;
}

// The request's raw result, unless giving the lock back failed.
dc_errcode unlock(SpiUsr &d, int request_rc)
{
    // A failed unlock takes precedence, so the request's result is lost even when the request
    // itself succeeded.
    if (const dc_errcode rc = unlock(d); rc != DC_OK)
        return rc;
    return static_cast<dc_errcode>(request_rc);
}

// Sends `cmd` with the lock held; `name` names it in the failure line.
int locked_request(SpiUsr &d, uint32_t cmd, const char *name, void *record)
{
    // The raw int from the ioctl goes back unchanged; it becomes the caller's dc_errcode through
    // unlock.
    const int rc = dc_ioctl3(d.fd, cmd, record);
    if (rc != 0)
        dc_log_msg(kLog, "%s error!rt=0x%x\n", name, static_cast<unsigned>(rc));
    return rc;
}

// The checks that configuration requests share.
dc_errcode config_checks(dc_spi_interf *obj, uint8_t cs, const void *cfg)
{
    // The checks run in a fixed order: null pointers give kBad, an unopened object gives
    // kNotOpened, and only then are bus and chip select range-checked.
    if (obj == nullptr || cfg == nullptr)
        return kBad;
    const SpiUsr &d = *self(obj);
    if (!usable(d))
        return kNotOpened;
    if (d.bus > DC_SPI_BUS_MAX || !valid_cs(cs))
        return kBad;
    return DC_OK;
}

dc_errcode usr_init(dc_spi_interf *obj, const void *param)
{
    if (obj == nullptr || param == nullptr)
        return kBad;
    SpiUsr &d = *self(obj);
    // param points to a single byte holding the bus number.
    const uint8_t bus = *static_cast<const uint8_t *>(param);
    if (bus > DC_SPI_BUS_MAX)
        return kBad;
    // A second init is refused so that the open descriptor and semaphore of the first are not
    // overwritten.
    if (d.opened == 1)
        return kReopened;

    char path[50];
    // Bus 2, for example, gives "/dev/vexo_spi2"; a bus number of at most three digits fits the 50
    // bytes.
    std::snprintf(path, sizeof path, "/dev/vexo_spi%u", static_cast<unsigned>(bus));
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link.
    const int fd = dc_open2(path, O_RDWR | O_NOFOLLOW);
    if (fd == -1) {
        dc_log_msg(kLog, "open %s error!\n", path);
        return kOpenFailed;
    }
    // An initial count of 1 makes the semaphore a mutex, and the fixed share id gives every bus
    // and every process the same one.
    dc_sem_id sem = dc_sem_create(DC_SEM_CROSS_PROCESS, 1, kShareId);
    if (sem == nullptr) {
        dc_log_msg(kLog, "sem_create error!\n");
        // The descriptor is closed here so a failed init holds nothing, and the result is
        // kNotOpened, not kOpenFailed.
        dc_close(fd);
        return kNotOpened;
    }
    // The fields are written only after both resources exist, so a failed init leaves opened
    // unchanged and usable() false.
    d.bus = bus;
    d.sem = sem;
    d.fd = fd;
    d.opened = 1;
    return DC_OK;
}

// Frees the object whatever else fails, so that a failed creation (the
// class destroys an object whose init failed) leaves nothing behind.
dc_errcode usr_destroy(dc_spi_interf *obj)
{
    if (obj == nullptr)
        return kBad;
    SpiUsr *d = self(obj);
    dc_errcode rc = DC_OK;
    // An object that never opened is still freed below, and kNotOpened is reported.
    if (!usable(*d)) {
        rc = kNotOpened;
    } else {
        if (const int closed = dc_close(d->fd); closed != 0) {
            dc_log_msg(kLog, "close dev error!rt=0x%x\n", static_cast<unsigned>(closed));
            rc = kCloseFailed;
        }
        // The semaphore is deleted even when the close failed, and the first failure's code is the
        // one kept.
        if (const dc_errcode deleted = dc_sem_delete(d->sem); deleted != DC_OK) {
            dc_log_msg(kLog, "sem_delete error!rt=0x%x\n", static_cast<unsigned>(deleted));
            if (rc == DC_OK)
                rc = kCloseFailed;
        }
    }
    // d is freed on every path past the null check, so obj must not be used after this call.
    dc_free(d);
    return rc;
}

// Fills two slots of kUsrOps, each succeeding without touching the device.
dc_errcode usr_nothing(dc_spi_interf *) { return DC_OK; }

dc_errcode usr_set_config(dc_spi_interf *obj, uint8_t cs, const dc_spi_mode_cfg *cfg)
{
    if (const dc_errcode rc = config_checks(obj, cs, cfg); rc != DC_OK)
        return rc;
    SpiUsr &d = *self(obj);
    // Any lock failure is reported as kNoLock, and nothing has been sent by then.
    if (const dc_errcode rc = lock(d); rc != DC_OK) {
        dc_log_msg(kLog, "spi_open error!rt=0x%x\n", static_cast<unsigned>(rc));
        return kNoLock;
    }
    // Zero-initialised so every field not set below goes to the kernel as zero.
    dc_spi_cfg_req req{};
    req.bus = d.bus;
    req.speed = cfg->speed;
    req.cs = cs;
    req.mode = cfg->mode;
    req.bit_width = cfg->bit_width;
    const int rc = locked_request(d, ZOSPI_CMD_CONFIG, "ZOSPI_CMD_CONFIG", &req);
    // The result is the ioctl's raw return value unless giving the lock back failed.
    return unlock(d, rc);
}

dc_errcode usr_get_config(dc_spi_interf *obj, uint8_t cs, dc_spi_mode_cfg *cfg)
{
    if (const dc_errcode rc = config_checks(obj, cs, cfg); rc != DC_OK)
        return rc;
    SpiUsr &d = *self(obj);
    if (const dc_errcode rc = lock(d); rc != DC_OK) {
        dc_log_msg(kLog, "spi_open error!rt=0x%x\n", static_cast<unsigned>(rc));
        return kNoLock;
    }
    dc_spi_cfg_req req{};
    req.bus = d.bus;
    req.cs = cs;
    const int request_rc = locked_request(d, ZOSPI_CMD_GET_CONFIG, "ZOSPI_CMD_GET_CONFIG", &req);
    // The lock is released before cfg is touched, and if that fails cfg is left as it was.
    if (const dc_errcode rc = unlock(d); rc != DC_OK)
        return rc;
    // cfg is written even when the request failed; it then gets whatever req holds, which started
    // zeroed.
    cfg->mode = req.mode;
    cfg->bit_width = req.bit_width;
    cfg->speed = req.speed;
    return static_cast<dc_errcode>(request_rc);
}

dc_errcode usr_transfer(dc_spi_interf *obj, uint8_t cs, uint32_t len, const void *tx, void *rx)
{
    // At least one buffer is required; a single null buffer makes the transfer one-way.
    if (obj == nullptr || (tx == nullptr && rx == nullptr))
        return kBad;
    SpiUsr &d = *self(obj);
    if (!usable(d))
        return kNotOpened;
    if (d.bus > DC_SPI_BUS_MAX || !valid_cs(cs))
        return kBad;
    dc_spi_xfer_req req{};
    req.cs = cs;
    req.tx = varda::soc::slot(tx);
    req.rx = varda::soc::slot(rx);
    req.len = len;
    // All argument checks happen before locking, so a bad request never takes the lock shared by
    // every bus.
    if (lock(d) != DC_OK) {
        dc_log_msg(kLog, "spi_open error!\n");
        return kNoLock;
    }
    const int rc = locked_request(d, ZOSPI_CMD_TRANS, "ZOSPI_CMD_TRANS", &req);
    return unlock(d, rc);
}

dc_errcode usr_reset(dc_spi_interf *obj)
{
    dc_errcode rc = DC_OK;
    // A null object, an unopened object and a failed lock all end in kNoLock below.
    if (obj == nullptr)
        rc = kBad;
    else if (!usable(*self(obj)))
        rc = kNotOpened;
    else
        rc = lock(*self(obj));
    if (rc != DC_OK) {
        dc_log_msg(kLog, "spi_open error!rt=0x%x\n", static_cast<unsigned>(rc));
        return kNoLock;
    }
    SpiUsr &d = *self(obj);
    // Reset carries no record, so the two-argument ioctl is used.
    const int request_rc = dc_ioctl2(d.fd, ZOSPI_CMD_RESET);
    if (request_rc != 0)
        dc_log_msg(kLog, "ZOSPI_CMD_RESET error!rt=0x%x\n", static_cast<unsigned>(request_rc));
    return unlock(d, request_rc);
}

// Unlocked: the controller serialises it.
dc_errcode usr_set_gpio_cs(dc_spi_interf *obj, const void *record)
{
    if (obj == nullptr || record == nullptr)
        return kBad;
    // Only the pointers are checked, and the record goes to the kernel as given.
    const int rc = dc_ioctl3(self(obj)->fd, ZOSPI_CMD_GPIO_CS, const_cast<void *>(record));
    if (rc != 0)
        dc_log_msg(kLog, "ZOSPI_CMD_GPIO_CS error!rt=0x%x\n", static_cast<unsigned>(rc));
    return static_cast<dc_errcode>(rc);
}

// The aggregate is positional, so this order must match the member order of dc_spi_interf.
constexpr dc_spi_interf kUsrOps{usr_init,       usr_destroy,  usr_nothing, usr_nothing,    usr_set_config,
                                usr_get_config, usr_transfer, usr_reset,   usr_set_gpio_cs};

}  // namespace

extern "C" {

dc_errcode dc_new_spi(uint32_t index, const dc_dev_cfg *cfg) { return Spi::create(index, cfg); }
dc_errcode dc_delete_spi(uint32_t index) { return Spi::remove(index); }
dc_errcode dc_spi_self_test(uint32_t index) { return Spi::dispatch<&dc_spi_interf::self_test>(index); }
dc_errcode dc_spi_show(uint32_t index) { return Spi::dispatch<&dc_spi_interf::show>(index); }
dc_errcode dc_spi_reset(uint32_t index) { return Spi::dispatch<&dc_spi_interf::reset>(index); }

dc_errcode dc_spi_set_config_mode(uint32_t index, uint8_t cs, const dc_spi_mode_cfg *cfg)
{
    return Spi::dispatch<&dc_spi_interf::set_config_mode>(index, cs, cfg);
}

dc_errcode dc_spi_get_config_mode(uint32_t index, uint8_t cs, dc_spi_mode_cfg *cfg)
{
    return Spi::dispatch<&dc_spi_interf::get_config_mode>(index, cs, cfg);
}

// The buffers are the driver's to check: either may be null.
dc_errcode dc_spi_transfer(uint32_t index, uint8_t cs, uint32_t len, const void *tx, void *rx)
{
    // Unlike the other entry points, this one goes through dispatch_if with a condition of true.
    return Spi::dispatch_if<&dc_spi_interf::transfer>(index, true, cs, len, tx, rx);
}

dc_errcode dc_spi_set_gpio_cs(uint32_t index, const void *record)
{
    return Spi::dispatch<&dc_spi_interf::set_gpio_cs>(index, record);
}

dc_errcode dc_spi_usr_install(void **obj)
{
    // Builds a SpiUsr under the SPI class and driver number 1, with kUsrOps as its table.
    return varda::devclass::install<SpiUsr, DC_CLASS_SPI, kDriver>(obj, kUsrOps);
}

}  // extern "C"
