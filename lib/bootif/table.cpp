// The command table.  Row order is part of the interface (the first row with
// an id decides), so it is not sorted by id.
#include <varda/bootif.h>

#include <cstddef>

// The static_assert stops the build if a header change moves pdtif_msg's length field off byte 4
// or its data off byte 8.
static_assert(offsetof(pdtif_msg, length) == 4 && offsetof(pdtif_msg, data) == 8);

extern "C" {

// Each row pairs a command id with a read function and a write function. nullptr marks a direction
// the command does not have, and one row puts the same function in both slots. The table has C
// linkage, so other code finds it by its plain name. Aggregate initialisation zeroes any row past
// the listed ones, giving id 0 and two null functions.
pdtif_cmd_entry g_astvarda_tbl[PDTIF_TBL_ROWS] = {
    {0x80000000, GetPkgDevType, nullptr},
    {0x80000001, GetProductType, nullptr},
    {0x80000002, GetCmpDevTypeResult, nullptr},
    {0x80000003, nullptr, SetPrePktinfo},
    {0x80000004, nullptr, SetNextPktinfo},
    {0x80000005, nullptr, SetPreCfginfo},
    {0x80000006, nullptr, SetNextCfginfo},
    {0x80000009, nullptr, SetPreFeatinfo},
    {0x8000000A, nullptr, SetNextFeatinfo},
    {0x80000007, nullptr, UpdateStartFlag},
    {0x80000008, GetNoLogInFlag, ClearNoLogInFlag},
    {0x8000000B, GetRootPath, nullptr},
    {0x8000000C, GetV1tov2TimeFlag, ClearV1tov2TimeFlag},
    {0x8000000D, GetEsn, nullptr},
    {0x40000000, GetTm238Freq, SetTm238Freq},
    {0x8000000E, nullptr, SetPrePatchinfo},
    {0x8000000F, nullptr, SetNextPatchinfo},
    {0x80000010, nullptr, SetBootInfo},
    {0x80000011, GetPktVer, nullptr},
    {0x80000012, ForceRollBack, ForceRollBack},
    {0x8000001A, GetTotalMemSize, nullptr},
    {0x8000001B, GetUseMemSize, nullptr},
    {0x8000001C, GetReserveMemSize, nullptr},
    {0x80000013, IsHcpkgExisted, nullptr},
    {0x80000014, QureyHcpkg, nullptr},
    {0x80000015, nullptr, SetHckgCurVer},
    {0x80000016, GetHcpkgName, nullptr},
    {0x80000017, GetHcpkgLen, nullptr},
    {0x80000018, GetHcpkgData, nullptr},
    {0x80000019, nullptr, SetHcpkgOffset},
    {0x8000001E, GetZUTRootPath, nullptr},
    {0x8000001F, GetDataPath, nullptr},
    {0x80000020, GetHomePath, nullptr},
    {0x80000021, GetInnerlogPath, nullptr},
    {0x80000022, GetAuxPath, nullptr},
    {0x80000023, GetLogPath, nullptr},
    {0x80000026, nullptr, SetMpuPatchFlag},
    {0x80000027, nullptr, ClearMpuPatchFlag},
    {0x8000002E, GetPatchResult, nullptr},
    {0x8000002C, GetDefaultCfgFile, nullptr},
    {0x80000024, GetIsolateCpuMap, nullptr},
    {0x80000033, GetIpsecHW, nullptr},
    {0x80000036, GetBoardProductType, nullptr},
    {0x80000042, nullptr, pkgpool_preload_path_set},
    {0x80000044, nullptr, set_mpu_preload_patch_flag},
};

}  // extern "C"
