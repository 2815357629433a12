// Simulated NOR flash as a device of the flash class: the MTD model at
// /dev/mtd0 (index 0, erased) with the flash class installed over it.
#pragma once

#include <varda/flash.h>

#include <cstdint>
#include <varda_sim/mtd.h>

namespace varda::test {

// The model, or nullptr when the model or the flash device was refused.
inline varda::sim::MtdDevice *install_nor_flash(uint32_t dev, const char *name, uint32_t size,
                                                uint32_t erase_size = 0x1000)
{
    varda::sim::MtdConfig c;
    c.name = name;
    c.size = size;
    c.erase_size = erase_size;
    c.index = 0;
    c.fresh = true;
    varda::sim::MtdDevice *mtd = &varda::sim::add_mtd(c);
    if (!mtd->ok())
        return nullptr;
    const dc_flash_mtd_cfg cfg{1, {"/dev/mtd0"}};
    const dc_dev_cfg dc{dc_flash_mtd_install, &cfg};
    return dc_new_flash(dev, &dc) == DC_OK ? mtd : nullptr;
}

}  // namespace varda::test
