// GPIO pins and pad configuration through /dev/vexo_gpio0, one descriptor
// for the whole process.  The library keeps no pin state: it lives in the
// hardware.
#include <varda/gpio.h>
#include <varda/log.h>
#include <varda/os.h>

#include "../platform/soc_node.h"

#include <fcntl.h>

#include <cstdint>

// The pad requests hand the driver a pointer to this struct, so the build stops if its size moves
// away from eight bytes.
static_assert(sizeof(dc_iocfg_req) == 8);

namespace {

// Every GPIO code carries the GPIO class and driver field 0; only the reason differs between them.
constexpr dc_errcode code(uint32_t reason) { return DC_ERRCODE(DC_CLASS_GPIO, 0, reason); }
constexpr dc_errcode kNullOut = code(DC_REASON_BAD_PARAM);
constexpr dc_errcode kOpenFailed = code(DC_REASON_OPEN);
constexpr dc_errcode kReadFailed = code(8);   // get level, pad requests
constexpr dc_errcode kWriteFailed = code(9);  // direction requests, set level
constexpr dc_log_id kLog = code(DC_LOG_ERROR);

// Every call below uses this one descriptor; dc_gpio_init treats a negative get() as an open
// failure.
varda::soc::ProcessFd g_gpio{"/dev/vexo_gpio0", O_RDWR | O_NOFOLLOW};

// The GPIO word: pin in bits 0-15, direction in bit 16, level in bits 17-18.
constexpr uint32_t word(uint32_t pin, uint32_t dir, uint32_t level)
{
    // Each field is masked before it is shifted, so out-of-range input is cut instead of spilling
    // into the next field: pin 0x10076 keeps only 118, and level 5 keeps only its low bits, 1.
    return (pin & 0xFFFFu) | ((dir & 1u) << 16) | ((level & 3u) << 17);
}
constexpr uint32_t dir_of(uint32_t w) { return (w >> 16) & 1u; }
constexpr uint32_t level_of(uint32_t w) { return (w >> 17) & 3u; }

// These asserts pin the masking with worked values: the stray bit 16 of the pin is dropped, so
// only the direction argument sets bit 16.
static_assert(word(0x10000 + 118, 1, 1) == (118u | 0x10000u | 0x20000u));
static_assert(word(7, 0, 5) == (7u | (1u << 17)));

// The requests that take the word by value.
void *by_value(uint32_t w) { return reinterpret_cast<void *>(static_cast<uintptr_t>(w)); }

// Every request goes through the shared descriptor, so each caller runs dc_gpio_init first to make
// sure it is open.
int request(uint32_t cmd, void *arg) { return dc_ioctl3(g_gpio.fd, cmd, arg); }

dc_errcode null_out()
{
    dc_log_msg(kLog, "para null\n");
    return kNullOut;
}

// A set request: the pin and the value it sets appear in the failure line.
dc_errcode set_request(uint32_t cmd, uint32_t pin, uint32_t value, void *arg, dc_errcode failed)
{
    // The open is checked on every call, so no separate setup call is needed before the first set
    // request; when the open fails, nothing is sent and the open error comes back.
    if (const dc_errcode rc = dc_gpio_init(); rc != DC_OK)
        return rc;
    const int rc = request(cmd, arg);
    if (rc != 0) {
        // The driver's own return code is only logged; the caller gets the fixed failure code
        // passed in.
        dc_log_msg(kLog, "dc_ioctl3(%d,%d) error(%d)\n", static_cast<int>(pin), static_cast<int>(value), rc);
        return failed;
    }
    return DC_OK;
}

}  // namespace

extern "C" {

// Each public call runs this before its request; it only checks that g_gpio yields a usable
// descriptor and logs the device path when it does not.
dc_errcode dc_gpio_init(void)
{
    if (g_gpio.get() < 0) {
        dc_log_msg(kLog, "dc_open2(%s) error\n", g_gpio.path);
        return kOpenFailed;
    }
    return DC_OK;
}

dc_errcode dc_gpio_set_direction_v2(uint32_t pin, uint32_t dir, uint32_t extra)
{
    return set_request(DC_GPIO_CMD_SET_DIR, pin, dir, by_value(word(pin, dir, extra)), kWriteFailed);
}

// The short form always sends level bits 01 with the direction, so pin 3 as output (dir 1) gives
// the word 0x30003.
dc_errcode dc_gpio_set_direction(uint32_t pin, uint32_t dir) { return dc_gpio_set_direction_v2(pin, dir, 1); }

dc_errcode dc_gpio_get_direction(uint32_t pin, uint32_t *dir)
{
    if (dir == nullptr)
        return null_out();
    if (const dc_errcode rc = dc_gpio_init(); rc != DC_OK)
        return rc;
    // The driver overwrites the word in place, and only the direction bit is read back from it.
    uint32_t w = word(pin, 0, 0);
    if (request(DC_GPIO_CMD_GET_DIR, &w) != 0) {
        dc_log_msg(kLog, "dc_ioctl3 error\n");
        return kWriteFailed;
    }
    *dir = dir_of(w);
    return DC_OK;
}

dc_errcode dc_gpio_set_data(uint32_t pin, uint32_t level)
{
    // The direction bit is sent as 0 here; the level rides in bits 17-18.
    return set_request(DC_GPIO_CMD_SET_DATA, pin, level, by_value(word(pin, 0, level)), kWriteFailed);
}

dc_errcode dc_gpio_get_data(uint32_t pin, uint32_t *level)
{
    if (level == nullptr)
        return null_out();
    if (const dc_errcode rc = dc_gpio_init(); rc != DC_OK)
        return rc;
    uint32_t w = word(pin, 0, 0);
    if (const int rc = request(DC_GPIO_CMD_GET_DATA, &w); rc != 0) {
        dc_log_msg(kLog, "dc_ioctl3(%d) error(%d)\n", static_cast<int>(pin), rc);
        return kReadFailed;
    }
    *level = level_of(w);
    return DC_OK;
}

dc_errcode dc_iocfg_set_data(uint32_t pin, uint32_t value)
{
    // Unlike the GPIO requests, pad requests pass a pin/value pair by address instead of a packed
    // word by value.
    dc_iocfg_req req{pin, value};
    return set_request(DC_IOCFG_CMD_SET, pin, value, &req, kReadFailed);
}

dc_errcode dc_iocfg_get_data(uint32_t pin, uint32_t *value)
{
    if (value == nullptr)
        return null_out();
    if (const dc_errcode rc = dc_gpio_init(); rc != DC_OK)
        return rc;
    // The driver fills req.value in place; the pin field tells it which pad to read.
    dc_iocfg_req req{pin, 0};
    if (const int rc = request(DC_IOCFG_CMD_GET, &req); rc != 0) {
        dc_log_msg(kLog, "dc_ioctl3(%d) error(%d)\n", static_cast<int>(pin), rc);
        return kReadFailed;
    }
    *value = req.value;
    return DC_OK;
}

int dc_iocfg_enable_gpio_func(uint32_t pin)
{
    if (const dc_errcode rc = dc_gpio_init(); rc != DC_OK)
        return static_cast<int>(rc);
    // The driver's raw result is returned as an int, and the error code appears only when the open
    // fails.
    return request(DC_IOCFG_CMD_GPIO_FUNC, by_value(pin));
}

}  // extern "C"
