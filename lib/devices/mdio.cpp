// MDIO class and its user-space driver over /dev/vexo_mdio0.  Each bus
// device holds a descriptor of its own on the one node; the bus number
// travels in every request.  No lock: the kernel driver serialises the bus.
#include <varda/mdio.h>
#include <varda/os.h>

#include "devclass.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern "C" {
// The class's device table, one slot per bus index, handed to DeviceClass through slots().
VARDA_API dc_mdio_interf *g_mdio_interf[DC_MDIO_DEV_NUM] = {};
}

// The request layout the driver reads: 8 bytes, with phy at offset 4 and value at offset 6.
static_assert(sizeof(dc_mdio_req) == 8 && offsetof(dc_mdio_req, phy) == 4 && offsetof(dc_mdio_req, value) == 6);
static_assert(sizeof(dc_mdio_bus_cfg) == 8);

namespace {

using varda::devclass::driver_of;

struct MdioClass {
    using Object = dc_mdio_interf;
    static constexpr uint32_t kClass = DC_CLASS_MDIO;
    static std::span<Object *, DC_MDIO_DEV_NUM> slots() { return g_mdio_interf; }
    // A bus that was never set up cannot serve a request.
    static bool complete(const Object &obj) { return obj.init != nullptr; }
};
using Mdio = varda::devclass::DeviceClass<MdioClass>;

// Driver number used in this driver's error codes and in install.
constexpr uint32_t kDriver = 1;
constexpr dc_errcode kNoInitData = DC_ERRCODE(DC_CLASS_MDIO, 0, DC_REASON_BAD_PARAM);
constexpr dc_errcode kOpenFailed = DC_ERRCODE(DC_CLASS_MDIO, 0, 0x0D);
constexpr dc_errcode kRequestFailed = DC_ERRCODE(DC_CLASS_MDIO, kDriver, 0x08);
// PHY addresses 0 to 31 are scanned.
constexpr uint32_t kPhyCount = 32;
// Register 2 is read to tell an address with a PHY from an empty one.
constexpr uint32_t kIdReg = 2;

// Driver state: the ops table, the bus configuration copied at init, and the node descriptor,
// which is -1 whenever the node is not open.
struct MdioUsr {
    dc_mdio_interf ops;
    dc_mdio_bus_cfg cfg;
    int fd;
};

MdioUsr *self(dc_mdio_interf *obj) { return driver_of<MdioUsr>(obj); }

// phy and reg keep only their low byte, so phy 0x121 goes out as 0x21; the bus comes from the
// configuration stored at init.
dc_mdio_req request(const MdioUsr &d, uint32_t phy, uint32_t reg, uint16_t value)
{
    dc_mdio_req req{};
    req.bus = d.cfg.bus;
    req.phy = static_cast<uint8_t>(phy);
    req.reg = static_cast<uint8_t>(reg);
    req.value = value;
    return req;
}

// The register's value (0 to 0xFFFF), or negative when the request failed.
int raw_read(MdioUsr &d, uint32_t phy, uint32_t reg)
{
    dc_mdio_req req = request(d, phy, reg, 0);
    // The ioctl result is the value itself, with no separate output field.
    return dc_ioctl3(d.fd, ZOMDIO_CMD_READ, &req);
}

// The plain open, with no path resolution: the node is the kernel's own.
dc_errcode usr_init(dc_mdio_interf *obj, const void *param)
{
    if (obj == nullptr || param == nullptr)
        return kNoInitData;
    MdioUsr &d = *self(obj);
    // Copies sizeof cfg bytes, 8 per the static_assert, so param must point at least that far.
    std::memcpy(&d.cfg, param, sizeof d.cfg);
    const int fd = open("/dev/vexo_mdio0", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return kOpenFailed;
    d.fd = fd;
    // The setting word is passed as the ioctl argument itself, not as a pointer to it; on failure
    // the descriptor is closed and reset to -1 so destroy does not close it again.
    if (dc_ioctl3(d.fd, ZOMDIO_CMD_SETUP, reinterpret_cast<void *>(static_cast<uintptr_t>(d.cfg.setting))) != 0) {
        close(d.fd);
        d.fd = -1;
        return kRequestFailed;
    }
    return DC_OK;
}

dc_errcode usr_destroy(dc_mdio_interf *obj)
{
    if (obj == nullptr)
        return DC_ERRCODE(DC_CLASS_MDIO, kDriver, DC_REASON_BAD_PARAM);
    MdioUsr *d = self(obj);
    // fd is -1 when init never ran or its setup failed.
    if (d->fd != -1)
        close(d->fd);
    // The whole MdioUsr is released, so obj must not be used after this.
    dc_free(d);
    return DC_OK;
}

// 0 as soon as one address answers register 2 with neither 0 nor 0xFFFF
// (what an empty address reads); a failed request ends the search.
dc_errcode find_phy(MdioUsr &d)
{
    for (uint32_t phy = 0; phy < kPhyCount; ++phy) {
        const int v = raw_read(d, phy, kIdReg);
        if (v < 0)
            return kRequestFailed;
        if (v != 0 && v != 0xFFFF)
            return DC_OK;
    }
    // All 32 addresses empty also counts as a failure.
    return kRequestFailed;
}

dc_errcode usr_self_test(dc_mdio_interf *obj) { return find_phy(*self(obj)); }

dc_errcode usr_show(dc_mdio_interf *obj)
{
    MdioUsr &d = *self(obj);
    for (uint32_t phy = 0; phy < kPhyCount; ++phy) {
        const int id = raw_read(d, phy, kIdReg);
        if (id < 0)
            return kRequestFailed;
        // Empty addresses are skipped; each present PHY has registers 0 to 3 printed.
        if (id == 0 || id == 0xFFFF)
            continue;
        for (uint32_t reg = 0; reg <= 3; ++reg)
            std::printf("phy[0x%X], reg[0x%X]=0x%04X\n", phy, reg, static_cast<unsigned>(raw_read(d, phy, reg)));
    }
    return DC_OK;
}

dc_errcode usr_write(dc_mdio_interf *obj, uint32_t phy, uint32_t reg, uint16_t value)
{
    MdioUsr &d = *self(obj);
    dc_mdio_req req = request(d, phy, reg, value);
    // The ioctl result is returned as the error code unchanged.
    return static_cast<dc_errcode>(dc_ioctl3(d.fd, ZOMDIO_CMD_WRITE, &req));
}

dc_errcode usr_read(dc_mdio_interf *obj, uint32_t phy, uint32_t reg, uint16_t *value)
{
    const int v = raw_read(*self(obj), phy, reg);
    if (v < 0)
        return kRequestFailed;
    *value = static_cast<uint16_t>(v);
    return DC_OK;
}

// Aggregate initialisation follows member order, so these six must stay in dc_mdio_interf's order:
// init, destroy, self_test, show, write, read.
constexpr dc_mdio_interf kUsrOps{usr_init, usr_destroy, usr_self_test, usr_show, usr_write, usr_read};

}  // namespace

extern "C" {

dc_errcode dc_new_mdio(uint32_t index, const dc_dev_cfg *cfg) { return Mdio::create(index, cfg); }
dc_errcode dc_delete_mdio(uint32_t index) { return Mdio::remove(index); }
dc_errcode dc_mdio_self_test(uint32_t index) { return Mdio::dispatch<&dc_mdio_interf::self_test>(index); }
dc_errcode dc_mdio_show(uint32_t index) { return Mdio::dispatch<&dc_mdio_interf::show>(index); }

dc_errcode dc_mdio_write(uint32_t index, uint32_t phy, uint32_t reg, uint16_t value)
{
    return Mdio::dispatch<&dc_mdio_interf::write>(index, phy, reg, value);
}

dc_errcode dc_mdio_read(uint32_t index, uint32_t phy, uint32_t reg, uint16_t *value)
{
    return Mdio::dispatch<&dc_mdio_interf::read>(index, phy, reg, value);
}

dc_errcode dc_mdio_usr_install(void **obj)
{
    const dc_errcode rc = varda::devclass::install<MdioUsr, DC_CLASS_MDIO, kDriver>(obj, kUsrOps);
    if (rc == DC_OK)
        driver_of<MdioUsr>(static_cast<dc_mdio_interf *>(*obj))->fd = -1;
    return rc;
}

}  // extern "C"
