// A flash device on a fresh simulated MTD partition, for the targets whose
// records live on flash.
#pragma once

#include <varda/flash.h>

#include <varda_sim/mtd.h>

#include <string>

namespace varda_fuzz {

// Flash device `index` over /dev/mtd<index> of `size` bytes in 4 KiB erase
// blocks; false when either is refused.
inline bool add_sim_flash(unsigned index, const char *name, std::uint64_t size)
{
    varda::sim::MtdConfig c;
    c.name = name;
    c.size = size;
    c.erase_size = 0x1000;
    c.index = static_cast<int>(index);
    c.fresh = true;
    if (!varda::sim::add_mtd(c).ok())
        return false;
    static std::string nodes[DC_FLASH_COUNT];  // the configuration keeps the path
    nodes[index] = "/dev/mtd" + std::to_string(index);
    dc_flash_mtd_cfg fc{1, {nodes[index].c_str()}};
    const dc_dev_cfg dev{dc_flash_mtd_install, &fc};
    return dc_new_flash(index, &dev) == DC_OK;
}

}  // namespace varda_fuzz
