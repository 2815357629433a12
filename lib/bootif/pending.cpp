// Handlers of the command table that the library does not carry yet: each
// answers -1 and leaves the message alone.  A handler leaves this list when
// its own file is written.
#include <varda/bootif.h>

#define BOOTIF_PENDING(name) \
    int name(int, pdtif_msg *) { return -1; }

extern "C" {

BOOTIF_PENDING(GetPkgDevType)
BOOTIF_PENDING(GetProductType)
BOOTIF_PENDING(GetCmpDevTypeResult)
BOOTIF_PENDING(SetPrePktinfo)
BOOTIF_PENDING(SetNextPktinfo)
BOOTIF_PENDING(SetPreCfginfo)
BOOTIF_PENDING(SetNextCfginfo)
BOOTIF_PENDING(SetPreFeatinfo)
BOOTIF_PENDING(SetNextFeatinfo)
BOOTIF_PENDING(UpdateStartFlag)
BOOTIF_PENDING(GetNoLogInFlag)
BOOTIF_PENDING(ClearNoLogInFlag)
BOOTIF_PENDING(GetRootPath)
BOOTIF_PENDING(GetV1tov2TimeFlag)
BOOTIF_PENDING(ClearV1tov2TimeFlag)
BOOTIF_PENDING(GetEsn)
BOOTIF_PENDING(GetTm238Freq)
BOOTIF_PENDING(SetTm238Freq)
BOOTIF_PENDING(SetBootInfo)
BOOTIF_PENDING(GetTotalMemSize)
BOOTIF_PENDING(GetUseMemSize)
BOOTIF_PENDING(GetReserveMemSize)
BOOTIF_PENDING(GetZUTRootPath)
BOOTIF_PENDING(GetDataPath)
BOOTIF_PENDING(GetHomePath)
BOOTIF_PENDING(GetInnerlogPath)
BOOTIF_PENDING(GetAuxPath)
BOOTIF_PENDING(GetLogPath)
BOOTIF_PENDING(GetDefaultCfgFile)
BOOTIF_PENDING(GetIpsecHW)
BOOTIF_PENDING(GetBoardProductType)
BOOTIF_PENDING(pkgpool_preload_path_set)
BOOTIF_PENDING(GetPktVer)
BOOTIF_PENDING(SetPrePatchinfo)
BOOTIF_PENDING(SetNextPatchinfo)
BOOTIF_PENDING(ForceRollBack)
BOOTIF_PENDING(GetPatchResult)
BOOTIF_PENDING(SetMpuPatchFlag)
BOOTIF_PENDING(ClearMpuPatchFlag)
BOOTIF_PENDING(set_mpu_preload_patch_flag)
BOOTIF_PENDING(GetIsolateCpuMap)

}  // extern "C"
