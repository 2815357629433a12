/* Boot-file and package interface: the product-interface command table.
 *
 * A product program opens a handle with bsp_open, sends numbered commands
 * with bsp_control and closes the handle with bsp_close.  Each command is one
 * row of g_astvarda_tbl: an id with a get and a set handler. */
#ifndef VARDA_BOOTIF_H
#define VARDA_BOOTIF_H

#include <varda/types.h>

#include <stddef.h>
#include <sys/types.h>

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

/* The data of the patch messages (SetPrePatchinfo, SetNextPatchinfo,
 * SetMpuPatchFlag, set_mpu_preload_patch_flag), which product programs
 * fill.  Texts end with a terminator inside their field; owner runs to the
 * caller's terminator.  Fields a command does not use may hold anything. */
typedef struct pdtif_patch_info {
    char package[64];      /* package file name, as unpacked under /temp/patch_temp_mnt */
    char name[128];        /* file name */
    char dir[128];         /* directory: starts with "/"; "/boot" marks a boot file */
    uint8_t reserved[260];
    uint8_t action;        /* SetNextPatchinfo: 1 refresh the boot partitions first, 4 deactivate */
    char state[128];       /* patch state text, e.g. "PAT_STATE_RUN" */
    char last_run_num[128];
    char owner[];          /* file type in hexadecimal, 100 to 103 (preload) */
} pdtif_patch_info;

#ifdef __cplusplus
#define PDTIF_LAYOUT static_assert
#else
#define PDTIF_LAYOUT _Static_assert
#endif
PDTIF_LAYOUT(offsetof(pdtif_patch_info, package) == 0, "package");
PDTIF_LAYOUT(offsetof(pdtif_patch_info, name) == 64, "name");
PDTIF_LAYOUT(offsetof(pdtif_patch_info, dir) == 192, "dir");
PDTIF_LAYOUT(offsetof(pdtif_patch_info, action) == 580, "action");
PDTIF_LAYOUT(offsetof(pdtif_patch_info, state) == 581, "state");
PDTIF_LAYOUT(offsetof(pdtif_patch_info, last_run_num) == 709, "last run number");
PDTIF_LAYOUT(offsetof(pdtif_patch_info, owner) == 837, "owner");
PDTIF_LAYOUT(sizeof(pdtif_patch_info) == 837, "patch data");
PDTIF_LAYOUT(offsetof(pdtif_msg, data) == 8, "message data");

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

/* ---- CPU isolation map and zq5105 configuration query ---------------- */

/* The map: bit n for an isolated CPU n.  0 and 0xFFFFFFFF mean unset (worked
 * out again at the next query).  cpu_isolate_map is this process's own
 * word; g_cpu_isolate_map is the word in use (it or a shared-memory word),
 * chosen at the first query. */
VARDA_API extern uint32_t cpu_isolate_map;
VARDA_API extern uint32_t *g_cpu_isolate_map;

/* ORs the CPUs of a list such as "0-3,6" into mask (bit n of word n / 32);
 * stops at the first error, keeping the bits set before it. */
VARDA_API void bitmap_parselist(const char *list, uint32_t *mask, uint32_t nbits);
/* Makes the map word the CPUs listed in path (after pattern, when one is
 * given), complemented when invert is set: 0 or -1. */
VARDA_API int update_cpu_iso_map(const char *path, const char *pattern, int invert);
VARDA_API int varda_is_dir(const char *path);
/* 1 when the board switches CPUs dynamically (/cgroup1 is a directory). */
VARDA_API int varda_is_sup_dyn_cpu_sw(void);
/* The shared word's key file: 1 when it exists, 0 on failure.  Only a plain
 * file with one name of root, this user or the platform user is kept; what
 * else stands there is moved aside and the file made afresh. */
VARDA_API int varda_create_cpu_ios_map(void);
/* The key file to the platform user, mode 0640: 0, or 1 on failure. */
VARDA_API int varda_cpuisomap_file_changeown(void);
/* The shared map word, set to 0xFFFFFFFF; NULL on failure.  A segment at
 * the key that another user made, or too small for the word, is removed
 * and made afresh. */
VARDA_API uint32_t *varda_cpu_iso_shm_init(size_t size);
/* The map into *out (a bounded copy of at most out_size bytes); 0 when it
 * cannot be worked out. */
VARDA_API void get_cpu_iso_map(uint32_t *out, size_t out_size);
/* Re-reads the cpuset after a CPU deployment change. */
VARDA_API void bsp_cpu_deploy_update(void);
/* Reads the zq5105 configuration register through the board-services node
 * dev_path: the ioctl result (0 on success) with the value in *value; -1
 * for a null argument, 1 when the node cannot be resolved or opened. */
VARDA_API int varda_get_zq5105_cfg(const char *dev_path, uint32_t *value);

/* hcpkg messages over /dev/board0. */
VARDA_API int IsHcpkgExisted(int fd, pdtif_msg *msg);
VARDA_API int QureyHcpkg(int fd, pdtif_msg *msg);
VARDA_API int SetHckgCurVer(int fd, pdtif_msg *msg);
VARDA_API int GetHcpkgName(int fd, pdtif_msg *msg);
VARDA_API int GetHcpkgLen(int fd, pdtif_msg *msg);
VARDA_API int GetHcpkgData(int fd, pdtif_msg *msg);
VARDA_API int SetHcpkgOffset(int fd, pdtif_msg *msg);

/* Boot environment wrappers over the board backend's slots: 0 on success,
 * -1 for a null argument or an empty slot, else the slot's result.  A
 * variable is cleared by setting it to "". */
VARDA_API int SetEnv(const char *name, const char *value);
VARDA_API int GetEnv(const char *name, char *buf);  /* buf: 256 bytes, zeroed */
VARDA_API int SaveEnv(void);
VARDA_API int ClrEnv(const char *name);

/* ---- Package (SPK) files ---------------------------------------------- */

#define SPK_PKG_HEADER_SIZE 6180u
#define SPK_FILE_HEAD_SIZE 352u
#define SPK_MAX_FILES 256u

#define SPK_ID_VER_DESC 0x35000001u
#define SPK_ID_BIOS 0x08000005u
#define SPK_ID_KERNEL 0xFE000005u
#define SPK_ID_INITRD 0xFD000005u
#define SPK_ID_DTB 0x08000006u

/* One contained file, in host order (big-endian in the package). */
typedef struct spk_file_entry {
    uint32_t id;
    uint32_t offset;  /* from the start of the package */
    uint32_t length;
    uint32_t words[3];  /* handed over unchanged */
} spk_file_entry;

/* Finds file id in package (its header and, for a full header, the
 * extension table): 0 with *out filled, else -1. */
VARDA_API int GetSPKFileInfo(const char *package, spk_file_entry *out, uint32_t id);
/* Installs the package's bios, kernel and initrd (and dtb when the variable
 * dtb names one) into /boot and refreshes flash set 0: the OR of the
 * results, 0 when everything succeeded. */
VARDA_API int EquipUpdateAllFile(const char *package);

/* ---- File compare, copy and flush to flash ----------------------------- */

/* Length a flush reads from fd: from the image head for /dev/mtdblock*,
 * else the file size; fd is left at 0.  -1 on failure. */
VARDA_API int get_file_len(const char *name, int fd);
/* 0 when both files have the same length and bytes; -1 otherwise (also for
 * two empty files and for every failure). */
VARDA_API int CompareFile(const char *a, const char *b);
VARDA_API int CompareFile_s(const char *a, size_t a_size, const char *b, size_t b_size);
/* Copies src over dst (created with mode, or 0777): 0 or -1. */
VARDA_API int CopyFileMode(const char *src, const char *dst, mode_t mode);
VARDA_API int CopyFile(const char *src, const char *dst);
VARDA_API int CopyFile_s(const char *src, size_t src_size, const char *dst, size_t dst_size);
/* Makes flash device dst hold image src, rewriting it only when its first
 * or last 512 bytes differ: 0; -2, -3, -4 for a boot image failing its head
 * check (CRC field zero, length, body CRC); -1 for any other failure.  The
 * sizes are not used. */
VARDA_API int cmp_and_flush_flash(const char *src, size_t src_size, const char *dst,
                                  size_t dst_size);
/* 0 same ends, 1 different, -1 failure or unsuitable sizes. */
VARDA_API int compare_file_with_flash(const char *src, const char *dst);
VARDA_API int copy_file_to_flash(const char *src, const char *dst);
/* 1 when a and b lie on the same device (b is not a mount of its own). */
VARDA_API int Check_Mnt_Back(const char *a, const char *b);

/* ---- Patch check files and checksums ---------------------------------- */

/* MD5 of len bytes into out (16 bytes): one-shot (libcrypto's result), and
 * through init, update and final (md5_wd: the final step's result, 1 on
 * success; bsp_md5_checksum: 0). */
VARDA_API unsigned char *md5(const void *data, size_t len, unsigned char *out);
VARDA_API int md5_wd(const void *data, size_t len, unsigned char *out);
VARDA_API int bsp_md5_checksum(const void *data, size_t len, unsigned char *out);
/* SHA-256 of len bytes into out (32 bytes), the same three ways. */
VARDA_API unsigned char *sha256_sum(const void *data, size_t len, unsigned char *out);
VARDA_API int sha256_wd(const void *data, size_t len, unsigned char *out);
VARDA_API int bsp_sha256_checksum(const void *data, size_t len, unsigned char *out);

/* ---- Board backend ------------------------------------------------------ */

/* MTD partition types of the two boot sets. */
#define BSP_MTD_BOOT0 0x100u
#define BSP_MTD_KERNEL0 0x101u
#define BSP_MTD_INITRD0 0x102u
#define BSP_MTD_DTB0 0x103u
#define BSP_MTD_BOOT1 0x104u
#define BSP_MTD_KERNEL1 0x105u
#define BSP_MTD_INITRD1 0x106u
#define BSP_MTD_DTB1 0x107u

/* The board backend: 7 slots, NULL when empty.  Filled when the library is
 * loaded, cleared when it is unloaded. */
typedef struct bsp_fun_list {
    int (*update_start_flag)(void);
    int (*update_norflash_data_area)(void);
    int (*setenv)(const char *name, const char *value);
    int (*getenv)(const char *name, char *buf);
    int (*saveenv)(void);
    int (*get_ipsechw_flag)(int fd, pdtif_msg *msg);
    int (*get_mtd_num_by_type)(uint32_t type, uint32_t *mtd_num);
} bsp_fun_list;

VARDA_API extern bsp_fun_list g_fun_list_intf;

VARDA_API int varda_register_zq5103(void);
VARDA_API int varda_unregister_zq5103(void);

/* Weak: a host program may provide its own; the library's callers use the
 * library's. */
VARDA_API int bsp_update_norflash_data_area(void);

/* The update lock that serialises every boot-partition rewrite: op LOCK_EX
 * takes it (fd < 0: opens /tmp/tmp_for_bsp_sync, made afresh when another
 * user made it, what they made moved aside) and returns the descriptor, waiting at most 600 s for
 * another holder; LOCK_UN gives it back and closes fd (0).  -1 on
 * failure. */
VARDA_API int update_lock(int fd, int op);

/* MTD number of a partition type 256..263; non-zero on failure. */
VARDA_API int get_mtd_num_by_type(uint32_t type, uint32_t *mtd_num);

/* The zq5103 backend. */
VARDA_API int SetEnv_zq5103(const char *name, const char *value);
VARDA_API int GetEnv_zq5103(const char *name, char *buf);
VARDA_API int SaveEnv_zq5103(void);
VARDA_API int get_ipsechw_flag(int fd, pdtif_msg *msg);
VARDA_API int bsp_update_norflash_data_area_zq5103(void);
VARDA_API int UpdateStartFlag_Zq5103(void);
/* Make flash set 1 (or 0, when mainflash starts with "1") equal to the
 * other; 0, 1 for a missing partition, -1 on failure. */
VARDA_API int sync_bootfiles_to_flash(void);
VARDA_API int bsp_sync_bootfiles_to_flash(void);
/* Copies the boot files that started the board into /boot/backboot. */
VARDA_API int BackLinuxBootFiles(void);

VARDA_END_DECLS

#endif
