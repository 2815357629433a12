/* Boot-file and package interface: the product-interface command table.
 *
 * A product program opens a handle with bsp_open, sends numbered commands
 * with bsp_control and closes the handle with bsp_close.  Each command is one
 * row of g_astvarda_tbl: an id with a get and a set handler. */
#ifndef VARDA_BOOTIF_H
#define VARDA_BOOTIF_H

#include <varda/types.h>

VARDA_BEGIN_DECLS

/* Operations of bsp_control. */
#define PDTIF_OP_GET 0x8000001u
#define PDTIF_OP_SET 0x8000002u

#define PDTIF_TBL_ROWS 45

/* The message of every command, in native byte order.  The caller owns it
 * and makes it large enough for the command: at least 264 bytes for string
 * replies.  Handlers write their reply over the input. */
typedef struct pdtif_msg {
    uint32_t id;
    uint32_t length;  /* reply length; SetBootInfo takes its text's address here */
    uint8_t data[];
} pdtif_msg;

typedef int (*pdtif_handler)(int fd, pdtif_msg *msg);

typedef struct pdtif_cmd_entry {
    uint32_t id;
    pdtif_handler get;  /* run for PDTIF_OP_GET, or NULL */
    pdtif_handler set;  /* run for PDTIF_OP_SET, or NULL */
} pdtif_cmd_entry;

/* The command table; the first row with a message's id decides. */
VARDA_API extern pdtif_cmd_entry g_astvarda_tbl[PDTIF_TBL_ROWS];

/* Opens /dev/varda; the descriptor, or -1. */
VARDA_API int bsp_open(void);
/* Closes fd; 0. */
VARDA_API int bsp_close(int fd);
/* Transfer nothing and return len. */
VARDA_API int bsp_read(int fd, void *buf, int len);
VARDA_API int bsp_write(int fd, const void *buf, int len);
/* Runs the handler of op for msg->id and returns its result; -1, with msg
 * untouched, for a null msg, an id without a row, another op or a missing
 * handler.  Only command 0x80000008 uses fd. */
VARDA_API int bsp_control(int fd, uint32_t op, pdtif_msg *msg);

/* Command handlers, all run through bsp_control. */

/* Boot environment records and board facts. */
VARDA_API int GetPkgDevType(int fd, pdtif_msg *msg);
VARDA_API int GetProductType(int fd, pdtif_msg *msg);
VARDA_API int GetCmpDevTypeResult(int fd, pdtif_msg *msg);
VARDA_API int SetPrePktinfo(int fd, pdtif_msg *msg);
VARDA_API int SetNextPktinfo(int fd, pdtif_msg *msg);
VARDA_API int SetPreCfginfo(int fd, pdtif_msg *msg);
VARDA_API int SetNextCfginfo(int fd, pdtif_msg *msg);
VARDA_API int SetPreFeatinfo(int fd, pdtif_msg *msg);
VARDA_API int SetNextFeatinfo(int fd, pdtif_msg *msg);
VARDA_API int UpdateStartFlag(int fd, pdtif_msg *msg);
VARDA_API int GetNoLogInFlag(int fd, pdtif_msg *msg);
VARDA_API int ClearNoLogInFlag(int fd, pdtif_msg *msg);
VARDA_API int GetRootPath(int fd, pdtif_msg *msg);
VARDA_API int GetV1tov2TimeFlag(int fd, pdtif_msg *msg);
VARDA_API int ClearV1tov2TimeFlag(int fd, pdtif_msg *msg);
VARDA_API int GetEsn(int fd, pdtif_msg *msg);
VARDA_API int GetTm238Freq(int fd, pdtif_msg *msg);
VARDA_API int SetTm238Freq(int fd, pdtif_msg *msg);
VARDA_API int SetBootInfo(int fd, pdtif_msg *msg);
VARDA_API int GetTotalMemSize(int fd, pdtif_msg *msg);
VARDA_API int GetUseMemSize(int fd, pdtif_msg *msg);
VARDA_API int GetReserveMemSize(int fd, pdtif_msg *msg);
VARDA_API int GetZUTRootPath(int fd, pdtif_msg *msg);
VARDA_API int GetDataPath(int fd, pdtif_msg *msg);
VARDA_API int GetHomePath(int fd, pdtif_msg *msg);
VARDA_API int GetInnerlogPath(int fd, pdtif_msg *msg);
VARDA_API int GetAuxPath(int fd, pdtif_msg *msg);
VARDA_API int GetLogPath(int fd, pdtif_msg *msg);
VARDA_API int GetDefaultCfgFile(int fd, pdtif_msg *msg);
VARDA_API int GetIpsecHW(int fd, pdtif_msg *msg);
VARDA_API int GetBoardProductType(int fd, pdtif_msg *msg);
VARDA_API int pkgpool_preload_path_set(int fd, pdtif_msg *msg);

/* Package files. */
VARDA_API int GetPktVer(int fd, pdtif_msg *msg);

/* Patch records, patch results and roll back. */
VARDA_API int SetPrePatchinfo(int fd, pdtif_msg *msg);
VARDA_API int SetNextPatchinfo(int fd, pdtif_msg *msg);
VARDA_API int ForceRollBack(int fd, pdtif_msg *msg);
VARDA_API int GetPatchResult(int fd, pdtif_msg *msg);

/* MPU patch install, preload and removal. */
VARDA_API int SetMpuPatchFlag(int fd, pdtif_msg *msg);
VARDA_API int ClearMpuPatchFlag(int fd, pdtif_msg *msg);
VARDA_API int set_mpu_preload_patch_flag(int fd, pdtif_msg *msg);

/* CPU isolation map. */
VARDA_API int GetIsolateCpuMap(int fd, pdtif_msg *msg);

/* hcpkg messages over /dev/board0. */
VARDA_API int IsHcpkgExisted(int fd, pdtif_msg *msg);
VARDA_API int QureyHcpkg(int fd, pdtif_msg *msg);
VARDA_API int SetHckgCurVer(int fd, pdtif_msg *msg);
VARDA_API int GetHcpkgName(int fd, pdtif_msg *msg);
VARDA_API int GetHcpkgLen(int fd, pdtif_msg *msg);
VARDA_API int GetHcpkgData(int fd, pdtif_msg *msg);
VARDA_API int SetHcpkgOffset(int fd, pdtif_msg *msg);

VARDA_END_DECLS

#endif
