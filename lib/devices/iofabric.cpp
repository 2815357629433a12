// ISSU control and the I/O-fabric services: thin front ends for two
// outside kernel modules.  Each call is one request through the front end's
// common request function.
#include <varda/iofabric.h>
#include <varda/log.h>
#include <varda/os.h>

#include "../platform/soc_node.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>

namespace {

using varda::soc::slot;

// ---- ISSU ----

constexpr int kIssuBadArg = 0x19400001;
// Returned by nb_issu_dev_ctl when the ISSU node is unavailable; it is positive, while request
// failures passed up from the ioctl are negative.
constexpr int kIssuNoNode = 0x1940000D;
constexpr dc_log_id kIssuLog = 0x19400001;
// Module indices run 0 to 7, so 8 and above are refused with kIssuBadArg.
constexpr uint32_t kModules = 8;
// Command numbers run 0 to 1023 for the ins and des counters.
constexpr uint32_t kCommands = 1024;

// Process-wide handle on the ISSU node, opened read-only, non-blocking and without following a
// symlink; nb_issu_dev_ctl asks get() for it on every request and treats a negative result as no
// node.
varda::soc::ProcessFd g_issu{"/dev/issu_qiv", O_RDONLY | O_NONBLOCK | O_NOFOLLOW};

// A getter: {key, value returned}; the value, or the failure.
int issu_get(uint32_t cmd, uint32_t key, const char *done)
{
    // Word 0 carries the key to the driver and word 1 holds the answer read back after the
    // request; it starts at 0.
    uint32_t rec[2] = {key, 0};
    const int rc = nb_issu_dev_ctl(cmd, rec);
    if (rc != 0) {
        dc_log_msg(kIssuLog, "ioctl err ret (0x%x)\n", static_cast<unsigned>(rc));
        return rc;
    }
    // `done` takes two %u, filled with the key and the answer, e.g. module 3 with refcount 2 logs
    // "module(3) refcnt is 2".
    dc_log_msg(kIssuLog, done, key, rec[1]);
    return static_cast<int>(rec[1]);
}

// ---- I/O fabric ----

constexpr int kIofBadArg = 1;
// Returned when the I/O-fabric node is unavailable, mirroring kIssuNoNode.
constexpr int kIofNoNode = 13;
constexpr dc_log_id kIofLog = 0x8700001;

// Same handle pattern as g_issu, for the I/O-fabric node.
varda::soc::ProcessFd g_iof{"/dev/sattoq", O_RDONLY | O_NONBLOCK | O_NOFOLLOW};

// Logs the message through "%s", so a % inside it is printed rather than read as a format, and
// returns kIofBadArg without issuing any request.
int iof_refuse(const char *msg)
{
    dc_log_msg(kIofLog, "%s", msg);
    return kIofBadArg;
}

// One request with the call's own failure line after the common one.
int iof(uint32_t cmd, void *rec, const char *fail)
{
    // nb_iof_dev_ctl has already logged the command and code, so `fail` only adds which operation
    // failed.
    const int rc = nb_iof_dev_ctl(cmd, rec);
    if (rc != 0)
        dc_log_msg(kIofLog, "%s", fail);
    return rc;
}

// The I2C transfer records.
struct I2cRecord {
    uint32_t a;
    uint8_t b;
    // Padding keeps c at offset 8 after the one-byte b.
    uint8_t unused_b[3];
    uint32_t c;
    uint32_t unused;
    // The caller's buffer address as slot() renders it into a 64-bit field.
    uint64_t buf;
    uint32_t len;
    uint32_t pad;
};
// 4 + 1 + 3 + 4 + 4 bytes put buf at offset 16, then 8 + 4 + 4 make 32.
static_assert(sizeof(I2cRecord) == 32);

struct I2cWriteReadRecord {
    uint32_t a;
    uint8_t b;
    uint8_t unused_b[3];
    uint32_t wlen;
    uint32_t unused1;
    uint64_t wbuf;
    uint32_t rlen;
    uint32_t unused2;
    uint64_t rbuf;
};
// a, b with padding, wlen and unused1 take 16 bytes, then wbuf at 16, rlen and unused2 at 24 and
// 28, rbuf at 32, 40 in all.
static_assert(sizeof(I2cWriteReadRecord) == 40);

// One layout serves both SPI directions: the direction not in use has its address left 0.
struct SpiRecord {
    uint32_t a;
    uint32_t b;
    uint64_t wbuf;
    uint64_t rbuf;
    uint32_t len;
    uint32_t zero;
};
// a 0, b 4, wbuf 8, rbuf 16, len 24, zero 28: 32 bytes.
static_assert(sizeof(SpiRecord) == 32);

int i2c_transfer(uint32_t cmd, uint32_t a, uint32_t b, uint32_t c, const void *buf, uint32_t len,
                 const char *fail)
{
    // A null buffer or zero length is refused before any request, logging the length, e.g. "param
    // error len=0".
    if (buf == nullptr || len == 0) {
        dc_log_msg(kIofLog, "param error len=%d\n", static_cast<int>(len));
        return kIofBadArg;
    }
    // b keeps only its low byte, so 0x150 arrives as 0x50; buf receives data for a read and
    // supplies it for a write.
    I2cRecord rec{a, static_cast<uint8_t>(b), {}, c, 0, slot(buf), len, 0};
    const int rc = nb_iof_dev_ctl(cmd, &rec);
    if (rc != 0)
        dc_log_msg(kIofLog, fail, a, static_cast<int>(c));
    return rc;
}

}  // namespace

extern "C" {

int nb_issu_dev_ctl(uint32_t request, void *record)
{
    // A negative descriptor means the node could not be opened; errno is logged as it stands.
    if (g_issu.get() < 0) {
        dc_log_msg(kIssuLog, "/dev/issu_qiv open failed %d\n", errno);
        return kIssuNoNode;
    }
    // Any non-negative ioctl result, positive ones included, becomes 0, so callers see only 0 or
    // the negative code.
    const int rc = dc_ioctl3(g_issu.fd, request, record);
    if (rc >= 0)
        return 0;
    dc_log_msg(kIssuLog, "CMD %x nb_issu_dev_ctl failed: %d\n", request, rc);
    return rc;
}

int nb_issu_refcnt_get(uint32_t module)
{
    if (module >= kModules)
        return kIssuBadArg;
    return issu_get(DC_ISSU_CMD_REFCNT_GET, module, "module(%u) refcnt is %u\n");
}

int nb_issu_state_get(uint32_t module)
{
    if (module >= kModules)
        return kIssuBadArg;
    return issu_get(DC_ISSU_CMD_STATE_GET, module, "module(%u) state is %u\n");
}

int nb_issu_state_set(uint32_t module, uint32_t state)
{
    // Only states 0 and 1 are accepted.
    if (module >= kModules || state > 1)
        return kIssuBadArg;
    // Three words {module, state, 0}; unlike the getters nothing is read back, and success returns
    // 0.
    uint32_t rec[3] = {module, state, 0};
    const int rc = nb_issu_dev_ctl(DC_ISSU_CMD_STATE_SET, rec);
    if (rc != 0) {
        dc_log_msg(kIssuLog, "ioctl err ret (0x%x)\n", static_cast<unsigned>(rc));
        return rc;
    }
    dc_log_msg(kIssuLog, "set module(%u) state %u\n", module, state);
    return 0;
}

int nb_issu_cmd_ins_get(uint32_t cmd)
{
    if (cmd >= kCommands)
        return kIssuBadArg;
    return issu_get(DC_ISSU_CMD_INS_GET, cmd, "cmd(%u) ins cnt is %u\n");
}

int nb_issu_cmd_des_get(uint32_t cmd)
{
    if (cmd >= kCommands)
        return kIssuBadArg;
    return issu_get(DC_ISSU_CMD_DES_GET, cmd, "cmd(%u) des cnt is %u\n");
}

int nb_iof_dev_ctl(uint32_t request, void *record)
{
    if (g_iof.get() < 0) {
        dc_log_msg(kIofLog, "/dev/sattoq open failed %d\n", errno);
        return kIofNoNode;
    }
    // Same rule as the ISSU path: any non-negative result becomes 0.
    const int rc = dc_ioctl3(g_iof.fd, request, record);
    if (rc >= 0)
        return 0;
    dc_log_msg(kIofLog, "CMD %x nb_iof_dev_ctl failed: %d\n", request, rc);
    return rc;
}

int nb_iof_i2c_config(const void *rec)
{
    if (rec == nullptr)
        return iof_refuse("null ptr\n");
    // The caller's record goes through unchanged; its layout is between the caller and the driver,
    // and the const_cast only fits the void * request interface.
    return iof(DC_IOF_CMD_I2C_CONFIG, const_cast<void *>(rec), "MORVAT_I2C_CONFIG fail!\n");
}

int nb_iof_i2c_read(uint32_t a, uint32_t b, uint32_t c, void *buf, uint32_t len)
{
    return i2c_transfer(DC_IOF_CMD_I2C_READ, a, b, c, buf, len, "MORVAT_I2C_READ(%x,%d) fail!\n");
}

int nb_iof_i2c_write(uint32_t a, uint32_t b, uint32_t c, const void *buf, uint32_t len)
{
    return i2c_transfer(DC_IOF_CMD_I2C_WRITE, a, b, c, buf, len, "MORVAT_I2C_WRITE(%x, %d) fail!\n");
}

int nb_iof_i2c_write_read(uint32_t a, uint32_t b, uint32_t wlen, const void *wbuf, uint32_t rlen, void *rbuf)
{
    if (wbuf == nullptr || rbuf == nullptr)
        return iof_refuse("param error\n");
    // Only the two pointers are checked here; the lengths go through as given.
    I2cWriteReadRecord rec{a, static_cast<uint8_t>(b), {}, wlen, 0, slot(wbuf), rlen, 0, slot(rbuf)};
    return iof(DC_IOF_CMD_I2C_WRITE_READ, &rec, "MORVAT_I2C_WRITE_READ fail!\n");
}

int nb_iof_gpio_func_set(uint32_t pin, uint32_t b, uint32_t c)
{
    // GPIO records are four words {pin, b, level, c}: function set fills words 1 and 3, level set
    // fills word 2, and level get reads word 2 back.
    uint32_t rec[4] = {pin, b, 0, c};
    return iof(DC_IOF_CMD_GPIO_FUNC_SET, rec, "MORVAT_GPIO_FUNC_SET fail!\n");
}

int nb_iof_gpio_level_set(uint32_t pin, uint32_t level)
{
    uint32_t rec[4] = {pin, 0, level, 0};
    return iof(DC_IOF_CMD_GPIO_LEVEL_SET, rec, "MORVAT_GPIO_LEVEL_SET fail!\n");
}

int nb_iof_gpio_level_get(uint32_t pin, uint32_t *level)
{
    if (level == nullptr)
        return iof_refuse("null ptr\n");
    uint32_t rec[4] = {pin, 0, 0, 0};
    const int rc = iof(DC_IOF_CMD_GPIO_LEVEL_GET, rec, "MORVAT_GPIO_LEVEL_GET fail!\n");
    // Callers have always been given the level word, also after a failure.
    *level = rec[2];
    return rc;
}

int nb_iof_spi_config(const void *rec)
{
    if (rec == nullptr)
        return iof_refuse("null ptr\n");
    return iof(DC_IOF_CMD_SPI_CONFIG, const_cast<void *>(rec), "MORVAT_SPI_CONFIG fail!\n");
}

int nb_iof_spi_read(uint32_t a, uint32_t b, void *buf, uint32_t len)
{
    // A zero length is refused with the same "null ptr" line as a null buffer.
    if (buf == nullptr || len == 0)
        return iof_refuse("null ptr\n");
    // A read leaves wbuf 0 and points rbuf at the caller's buffer.
    SpiRecord rec{a, b, 0, slot(buf), len, 0};
    return iof(DC_IOF_CMD_SPI_READ, &rec, "MORVAT_SPI_READ fail!\n");
}

int nb_iof_spi_write(uint32_t a, uint32_t b, const void *buf, uint32_t len)
{
    if (buf == nullptr || len == 0)
        return iof_refuse("null ptr\n");
    // A write points wbuf at the caller's data and leaves rbuf 0.
    SpiRecord rec{a, b, slot(buf), 0, len, 0};
    return iof(DC_IOF_CMD_SPI_WRITE, &rec, "MORVAT_SPI_WRITE fail!\n");
}

int nb_iof_cpu_mdio_read(uint32_t a, uint32_t b, uint32_t c, uint32_t *value)
{
    if (value == nullptr)
        return iof_refuse("null ptr\n");
    // Four words {a, b, c, value}: a read gets its answer in word 3, where a write sends its
    // value.
    uint32_t rec[4] = {a, b, c, 0};
    const int rc = iof(DC_IOF_CMD_MDIO_READ, rec, "MORVAT_MDIO_READ fail!\n");
    // Unlike the GPIO level getter, *value stays untouched when the request fails.
    if (rc == 0)
        *value = rec[3];
    return rc;
}

int nb_iof_cpu_mdio_write(uint32_t a, uint32_t b, uint32_t c, uint32_t value)
{
    uint32_t rec[4] = {a, b, c, value};
    return iof(DC_IOF_CMD_MDIO_WRITE, rec, "MORVAT_MDIO_WRITE fail!\n");
}

int nb_iof_timer_get_base_64bit(uint32_t *low, uint32_t *high)
{
    if (low == nullptr || high == nullptr)
        return iof_refuse("null ptr\n");
    uint32_t rec[3] = {0, 0, 0};
    // Word 0 returns the low half and word 1 the high half, so the base is (uint64_t)high << 32 |
    // low.
    const int rc = iof(DC_IOF_CMD_TIMER_BASE64, rec, "MORVAT_TIMER_GET_BASE64 fail!\n");
    if (rc == 0) {
        *low = rec[0];
        *high = rec[1];
    }
    return rc;
}

uint32_t nb_iof_timer_get_freq(void)
{
    uint32_t rec[3] = {0, 0, 0};
    // Returns 0 on failure; otherwise the frequency is read from word 2.
    if (iof(DC_IOF_CMD_TIMER_FREQ, rec, "MORVAT_TIMER_GET_FREQ fail!\r\n") != 0)
        return 0;
    return rec[2];
}

}  // extern "C"
