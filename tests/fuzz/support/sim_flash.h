// A flash object over one fresh NOR partition of the simulated board
// (/dev/mtd0), for the targets whose input lands on flash.
#pragma once

#include <varda/flash.h>
#include <varda_sim/mtd.h>

#include <cstdint>

namespace varda_fuzz {

inline bool flash_over_mtd(std::uint32_t flash_index, const char *name, std::uint64_t size, std::uint32_t erase_size)
{
    varda::sim::MtdConfig c;
    c.name = name;
    c.size = size;
    c.erase_size = erase_size;
    c.index = 0;
    c.fresh = true;
    if (!varda::sim::add_mtd(c).ok())
        return false;
    dc_flash_mtd_cfg fc{1, {"/dev/mtd0"}};
    const dc_dev_cfg dev{dc_flash_mtd_install, &fc};
    return dc_new_flash(flash_index, &dev) == DC_OK;
}

}  // namespace varda_fuzz
