// kmenu: the Kernel Menu offered on the serial console at boot.
//
//   kmenu <mode> <password flash address> [<Ethernet index> [<spare place>]]
//
// The spare place is flash the board gives to a second copy of the
// password record (0: none); without one the record has its single place.
//
// Flash device 1 spans every MTD partition of the board; it is made before
// the library's own start-up and removed when the program ends.
#include "kmenu.h"

#include <varda/flash.h>

#include <array>
#include <cstdio>

namespace {

// "/dev/mtd0" ... "/dev/mtd63", made at compile time: the constructor that
// uses it runs before any other initialisation.
constexpr auto kMtdPaths = [] {
    std::array<std::array<char, 12>, DC_FLASH_MTD_MAX_PARTS> paths{};
    for (unsigned n = 0; n < paths.size(); ++n) {
        constexpr char prefix[] = "/dev/mtd";
        unsigned at = 0;
        for (; prefix[at] != '\0'; ++at)
            paths[n][at] = prefix[at];
        if (n >= 10)
            paths[n][at++] = static_cast<char>('0' + n / 10);
        paths[n][at] = static_cast<char>('0' + n % 10);
    }
    return paths;
}();

}  // namespace

extern "C" {

__attribute__((constructor(101))) void menu_flash_init(void)
{
    uint32_t count = 0;
    const int rc = menu_mtd_num_get(&count);
    if (rc != 0) {
        std::printf("get flash mtd num failure, ret: %d\n", rc);
        return;
    }
    static dc_flash_mtd_cfg cfg{};
    cfg.count = count;
    for (uint32_t n = 0; n < count; ++n)
        cfg.path[n] = kMtdPaths[n].data();
    const dc_dev_cfg dev{dc_flash_mtd_install, &cfg};
    dc_new_flash(kPasswdFlash, &dev);
}

__attribute__((destructor(101))) void menu_flash_exit(void)
{
    if (const dc_errcode rc = dc_delete_flash(kPasswdFlash); rc != 0)
        std::printf("menu flash delete error, ret = %u", static_cast<unsigned>(rc));
}

}  // extern "C"

int main(int argc, char **argv) { return kmenu_main(argc, argv); }
