// pyrmo's run after its arguments were counted: the reset-cause decision
// and what it leads to.
#include <dranta.h>

#include <cstdio>

#include "pyrmo.h"

namespace {

enum ResetFunc { kNone = 0, kSoft = 1, kBoardSoft = 2 };

// The FPGA kept its design: record the soft reset and leave it alone.
int keep_loaded_fpga()
{
    std::printf("check fpga is softreset, no need load fpga .\r\n.");
    pyrmo::set_reset_mode("0");
    bsp_saveenv();
    return 0;
}

void before_load()
{
    pyrmo::env_set("hard_reset_init_flag", "0");
    bsp_saveenv();
}

}  // namespace

namespace pyrmo {

int run(int argc, char **argv)
{
    if (argc <= 6) {
        std::printf("Usage:%s cs byte-order(0~1) mode(0~3) speed bit_width filename \r\n", argv[0]);
        return -1;
    }
    const int board = bsp_get_board_type();

    switch (fpga_reset_func_get()) {
    case kSoft:
        if (dwFpgaReadSoft() == 0 && getWdogType() != 1) {
            if (dwFpgaReadStatus() == 0)
                return keep_loaded_fpga();
            std::printf("check fpga is softreset, but fpga is not OK .\r\n.");
            InnerWdogThresholdSet();
            before_load();
            return -1;
        }
        before_load();
        break;
    case kBoardSoft: {
        const int cause = bd_dwFpgaReadSoft();
        bsp_clrenv("check_pmfs_err");
        if (cause == 0)
            return keep_loaded_fpga();
        std::printf("check fpga is not softreset, need load fpga .\r\n.");
        before_load();
        break;
    }
    default:
        break;
    }
    return load_and_check(argc, argv, board);
}

}  // namespace pyrmo
