// Handlers of the command table that the library does not carry yet: each
// answers -1 and leaves the message alone.  A handler leaves this list when
// its own file is written.
#include <varda/bootif.h>

#include "bootif_log.h"

#define BOOTIF_PENDING(name) \
    int name(int, pdtif_msg *) { return -1; }

extern "C" {

BOOTIF_PENDING(SetPrePatchinfo)
BOOTIF_PENDING(SetNextPatchinfo)
BOOTIF_PENDING(ForceRollBack)
BOOTIF_PENDING(GetPatchResult)
BOOTIF_PENDING(SetMpuPatchFlag)
BOOTIF_PENDING(ClearMpuPatchFlag)
BOOTIF_PENDING(set_mpu_preload_patch_flag)

}  // extern "C"
