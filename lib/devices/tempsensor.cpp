// Temperature sensor class, the ADT75 driver, and single bytes of the
// board's TPM through its kernel node.
#include <varda/log.h>
#include <varda/os.h>
#include <varda/print.h>
#include <varda/tempsensor.h>

#include "../platform/raii.h"
#include "devclass.h"

#include <brakset.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <span>

extern "C" {
// Eight slots of sensor objects, all null at start, used as the Tempsensor class's storage.
VARDA_API dc_tempsensor_interf *g_tempsensor_interf[8] = {};
}

namespace {

using varda::devclass::driver_of;

using Tempsensor =
    varda::devclass::DeviceClass<varda::devclass::PlainClass<dc_tempsensor_interf, DC_CLASS_TEMPSENSOR, g_tempsensor_interf>>;

constexpr uint32_t kAdt75 = 1;
constexpr dc_errcode kBadParam = DC_ERRCODE(DC_CLASS_TEMPSENSOR, kAdt75, DC_REASON_BAD_PARAM);
constexpr dc_errcode kBusFailed = DC_ERRCODE(DC_CLASS_TEMPSENSOR, kAdt75, DC_REASON_CHECK_FAILED);
constexpr dc_log_id kLog = DC_ERRCODE(DC_CLASS_TEMPSENSOR, kAdt75, DC_LOG_ERROR);

// ---- ADT75 ------------------------------------------------------------------

constexpr uint8_t kTempRegister = 0x00;

// The ADT75 object holds only its own copy of the init data, including the bus callback and
// address.
struct Adt75 {
    dc_tempsensor_interf ops;
    dc_tempsensor_adt75_cfg cfg;
};

Adt75 *adt75(dc_tempsensor_interf *obj) { return driver_of<Adt75>(obj); }

// Bits 15-5 of the register: a signed count of eighths of a degree.
constexpr double celsius_of(uint32_t reg)
{
    // Bits 15 to 5 form an 11-bit field. For example, 0x1900 >> 5 gives 200, which times 0.125 is
    // 25.0 degrees.
    const int32_t field = static_cast<int32_t>((reg >> 5) & 0x7FF);
    // Bit 10 is the sign, so 0x400 becomes 0x400 - 0x800 = -1024, which is -128.0 degrees.
    return ((field & 0x400) != 0 ? field - 0x800 : field) * 0.125;
}
static_assert(celsius_of(0x1900) == 25.0 && celsius_of(0x7FC << 5) == -0.5 && celsius_of(0x8000) == -128.0);

dc_errcode adt75_init(dc_tempsensor_interf *obj, const void *param)
{
    if (obj == nullptr || param == nullptr)
        return kBadParam;
    Adt75 &drv = *adt75(obj);
    // A full sizeof cfg bytes is read from param, so the caller must pass a complete
    // dc_tempsensor_adt75_cfg.
    if (memcpy_s(&drv.cfg, sizeof drv.cfg, param, sizeof drv.cfg) != EOK) {
        dc_log_msg(kLog, "memcpy_s faill!");
        return kBadParam;
    }
    // This is required because adt75_read_temp calls write_read without checking it.
    if (drv.cfg.write_read == nullptr) {
        dc_log_msg(kLog, "write_read missing!");
        return kBadParam;
    }
    return DC_OK;
}

dc_errcode adt75_read_temp(dc_tempsensor_interf *obj, int *value)
{
    if (obj == nullptr || value == nullptr) {
        dc_log_msg(kLog, "tempval null!");
        return kBadParam;
    }
    const Adt75 &drv = *adt75(obj);
    const uint8_t pointer = kTempRegister;
    uint8_t reg[2] = {};
    // Writes the one-byte register pointer 0 and then reads the two register bytes, most
    // significant first.
    const dc_errcode rc = drv.cfg.write_read(drv.cfg.bus, drv.cfg.addr, 1, &pointer, 2, reg);
    // The bus callback's own code is logged, and the caller gets kBusFailed.
    if (rc != DC_OK) {
        dc_log_msg(kLog, "i2c_write_read error [%d]!", static_cast<int>(rc));
        return kBusFailed;
    }
    *value = (reg[0] << 8) | reg[1];
    return DC_OK;
}

dc_errcode adt75_show(dc_tempsensor_interf *obj)
{
    const Adt75 &drv = *adt75(obj);
    dc_mml_scmd_printf("adt75-i2c:%d,device addr:%d\n", static_cast<int>(drv.cfg.bus),
                       static_cast<int>(drv.cfg.addr));
    int value = 0;
    if (const dc_errcode rc = adt75_read_temp(obj, &value); rc != DC_OK) {
        dc_mml_scmd_printf("adt75_read_temp failed,rc = 0x%x\r\n", static_cast<unsigned>(rc));
        return rc;
    }
    dc_mml_scmd_printf("reg_value=0x%X, temperature=%f\n", static_cast<unsigned>(value),
                       celsius_of(static_cast<uint32_t>(value)));
    return DC_OK;
}

dc_errcode adt75_destroy(dc_tempsensor_interf *obj)
{
    // The object owns nothing but its memory, so freeing it is all destroy does.
    dc_free(obj);
    return DC_OK;
}

dc_errcode nothing(dc_tempsensor_interf *) { return DC_OK; }

// Positional aggregate: the order must match the members of dc_tempsensor_interf, with nothing in
// the third slot.
constexpr dc_tempsensor_interf kAdt75Ops{adt75_init, adt75_destroy, nothing, adt75_show, adt75_read_temp};

// ---- TPM bytes ----------------------------------------------------------------

static_assert(sizeof(dc_tpm_req) == 8 && offsetof(dc_tpm_req, op) == 1 && offsetof(dc_tpm_req, addr) == 4);

// These two codes are plain negative ints returned by the TPM functions, not dc_errcode values.
constexpr int kTpmBadArg = -1;
constexpr int kTpmRequestFailed = -2;
constexpr int kTpmTries = 10;

// One request on a descriptor of its own, tried up to ten times back to
// back; 0, or the last result.
int tpm_request(uint32_t cmd, dc_tpm_req &req, int &result)
{
    // Each request opens DC_TPM_DEV anew; if that fails, errno is printed and kTpmBadArg is
    // returned, the same code as a null argument.
    varda::LoggedFd fd(dc_open2(DC_TPM_DEV, O_RDWR | O_NOFOLLOW));
    if (!fd.ok()) {
        std::printf("open dev err(0x%x)\r\n", static_cast<unsigned>(errno));
        return kTpmBadArg;
    }
    // Up to ten tries run with no pause between them, and result keeps the last attempt's return
    // value for the caller to print.
    for (int i = 0; i < kTpmTries; ++i) {
        result = dc_ioctl3(fd.get(), cmd, &req);
        if (result == 0)
            return 0;
    }
    return kTpmRequestFailed;
}

}  // namespace

extern "C" {

dc_errcode dc_tempsensor_adt75_install(void **obj)
{
    return varda::devclass::install<Adt75, DC_CLASS_TEMPSENSOR, kAdt75>(obj, kAdt75Ops);
}

dc_errcode dc_new_tempsensor(uint32_t index, const dc_dev_cfg *cfg) { return Tempsensor::create(index, cfg); }
dc_errcode dc_delete_tempsensor(uint32_t index) { return Tempsensor::remove(index); }

dc_errcode dc_tempsensor_self_test(uint32_t index)
{
    return Tempsensor::dispatch<&dc_tempsensor_interf::self_test>(index);
}

dc_errcode dc_tempsensor_show(uint32_t index) { return Tempsensor::dispatch<&dc_tempsensor_interf::show>(index); }

dc_errcode dc_tempsensor_read_temp(uint32_t index, int *value)
{
    // The value pointer and the index are checked here first, each failure printing its reason
    // before the class error code is returned.
    if (value == nullptr) {
        std::printf("%s: param is NULL\n", __func__);
        return Tempsensor::error(DC_REASON_BAD_PARAM);
    }
    if (index >= Tempsensor::kCount) {
        std::printf("%s: invalid index: %u\n", __func__, static_cast<unsigned>(index));
        return Tempsensor::error(DC_REASON_BAD_PARAM);
    }
    return Tempsensor::dispatch<&dc_tempsensor_interf::read_temp>(index, value);
}

int dc_tpm_read_byte(uint32_t addr, uint8_t *value)
{
    if (value == nullptr) {
        std::printf("val ptr null.\r\n");
        return kTpmBadArg;
    }
    // The request sets op to DC_TPM_READ_MARK with data 0, and a successful read leaves the byte
    // in req.data.
    dc_tpm_req req{0, DC_TPM_READ_MARK, {}, addr};
    int result = 0;
    const int rc = tpm_request(DC_TPM_IOC_READ, req, result);
    // Only an ioctl failure is printed here, since an open failure was already printed in
    // tpm_request.
    if (rc == kTpmRequestFailed)
        std::printf("ioctl read err(0x%x)\r\n", static_cast<unsigned>(result));
    if (rc != 0)
        return rc;
    *value = req.data;
    return 0;
}

int dc_tpm_write_byte(uint32_t addr, uint8_t value)
{
    // A write sends the byte in data with op 0.
    dc_tpm_req req{value, 0, {}, addr};
    int result = 0;
    const int rc = tpm_request(DC_TPM_IOC_WRITE, req, result);
    if (rc == kTpmRequestFailed)
        std::printf("ioctl write err(0x%x)\r\n", static_cast<unsigned>(result));
    return rc;
}

}  // extern "C"
