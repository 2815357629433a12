// Flash statistics: one process-wide set of operations, registered once,
// and a built-in set over the NOR flash driver's information node.
#include <varda/flash_stats.h>
#include <varda/log.h>
#include <varda/os.h>
#include <varda/print.h>

#include <fcntl.h>

#include <array>
#include <cstring>

namespace {

// Each status code and the log id in this file use the flash-stat class with a middle argument of
// 0; only the reason argument differs.
constexpr dc_errcode code(uint32_t reason) { return DC_ERRCODE(DC_CLASS_FLASH_STAT, 0, reason); }
constexpr dc_errcode kBadParam = code(DC_REASON_BAD_PARAM);
constexpr dc_errcode kRegistered = code(DC_REASON_SLOT_USED);
constexpr dc_errcode kNone = code(DC_REASON_SLOT_EMPTY);
constexpr dc_errcode kOpen = code(DC_REASON_OPEN);
constexpr dc_errcode kRequest = code(0x08);
constexpr dc_errcode kClose = code(0x0E);
constexpr dc_log_id kLog = code(DC_LOG_ERROR);

// O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so each node
// path must name the device itself.
constexpr int kReadOnly = O_RDONLY | O_SYNC | O_NOFOLLOW;

// The labels show prints, by counter word; word 13 has none.
constexpr std::array<const char *, DC_FLASH_STAT_COUNTERS> kLabels = {
    "read_ok_times:0x%x\n",
    "read_ok_bytes:0x%x\n",
    "read_err_times:0x%x\n",
    "read_err_bytes:0x%x\n",
    "write_ok_times:0x%x\n",
    "write_ok_bytes:0x%x\n",
    "buffer_write_err_times:0x%x\n",
    "buffer_write_err_bytes:0x%x\n",
    "buffer_write_overtime_times:0x%x\n",
    "buffer_write_checkerr_times:0x%x\n",
    "word_write_err_times:0x%x\n",
    "word_write_err_bytes:0x%x\n",
    "word_write_overtime_times:0x%x\n",
    nullptr,
    "erase_ok_times:0x%x\n",
    "erase_err_times:0x%x\n",
    "erase_overtime_times:0x%x\n",
    "erase_checkerr_times:0x%x\n",
};

// Opens the information node into the shared g_flashstat_fd and falls back to the SPI node when
// the first open fails. The interface argument is not used. The descriptor stays open until
// builtin_destroy.
dc_errcode builtin_init(const dc_flash_stat_interf *)
{
    g_flashstat_fd = dc_open2(DC_FLASH_STAT_INFO_NODE, kReadOnly);
    if (g_flashstat_fd < 0)
        g_flashstat_fd = dc_open2(DC_FLASH_STAT_SPI_INFO_NODE, kReadOnly);
    if (g_flashstat_fd < 0) {
        dc_log_msg(kLog, "open %s and %s unsuccess!\n", DC_FLASH_STAT_INFO_NODE, DC_FLASH_STAT_SPI_INFO_NODE);
        return kOpen;
    }
    return DC_OK;
}

// Closes the shared descriptor, and succeeds without doing anything when none is open. A failed
// close keeps the descriptor, so a later destroy tries again.
dc_errcode builtin_destroy()
{
    if (g_flashstat_fd < 0)
        return DC_OK;
    const int r = dc_close(g_flashstat_fd);
    if (r != 0) {
        dc_log_msg(kLog, "close %s error,ret %d!\n", DC_FLASH_STAT_INFO_NODE, r);
        return kClose;
    }
    g_flashstat_fd = -1;
    return DC_OK;
}

dc_errcode builtin_get(dc_flash_stat_info *info)
{
    if (info == nullptr || g_flashstat_fd < 0) {
        dc_log_msg(kLog, "param error!\n");
        // A null pointer and a closed descriptor both give kNone, the same code the dispatchers
        // return for an empty slot.
        return kNone;
    }
    // The struct is zeroed before the request, so fields the driver does not write read as 0.
    std::memset(info, 0, sizeof *info);
    const int r = dc_ioctl3(g_flashstat_fd, DC_FLASH_STAT_IOC_GET, info);
    if (r != 0) {
        dc_log_msg(kLog, "flash stat ioctl(cfi info) error![0x%x]\n", static_cast<unsigned>(r));
        return kRequest;
    }
    return DC_OK;
}

// Fetches the counters the same way as builtin_get and prints one line for each label. The label
// index is the counter index, so label k prints info.counter[k] and the null entry is left out.
dc_errcode builtin_show()
{
    if (g_flashstat_fd < 0) {
        dc_log_msg(kLog, "param error!\n");
        return kNone;
    }
    dc_flash_stat_info info{};
    const int r = dc_ioctl3(g_flashstat_fd, DC_FLASH_STAT_IOC_GET, &info);
    if (r != 0) {
        dc_log_msg(kLog, "ioctl error![0x%x]\n", static_cast<unsigned>(r));
        return kRequest;
    }
    for (std::size_t i = 0; i < kLabels.size(); ++i)
        if (kLabels[i] != nullptr)
            dc_mml_scmd_printf(kLabels[i], info.counter[i]);
    return DC_OK;
}

dc_errcode builtin_id_get(uint16_t *id)
{
    if (id == nullptr || g_flashstat_fd < 0) {
        dc_log_msg(kLog, "param error!\n");
        return kNone;
    }
    *id = 0;
    const int r = dc_ioctl3(g_flashstat_fd, DC_FLASH_STAT_IOC_ID, id);
    if (r != 0) {
        dc_log_msg(kLog, "flash stat ioctl(cfi id) error![0x%x]\n", static_cast<unsigned>(r));
        return kRequest;
    }
    return DC_OK;
}

// Built-in set in dc_flash_stat_interf field order: init, destroy, show, get, id_get.
constexpr dc_flash_stat_interf kBuiltin = {builtin_init, builtin_destroy, builtin_show, builtin_get,
                                           builtin_id_get};

}  // namespace

extern "C" {

// The registered set. A null init marks the slot as empty, and every dc_flash_stat_* call
// dispatches through this set.
dc_flash_stat_interf g_flashstat_interf = {};
int g_flashstat_fd = -1;

// The set is copied before init runs. It therefore counts as registered whether or not init
// succeeds, and a second call returns kRegistered without calling init.
dc_errcode dc_flash_stat_new(const dc_flash_stat_interf *set)
{
    if (set == nullptr || set->init == nullptr)
        return kBadParam;
    if (g_flashstat_interf.init != nullptr)
        return kRegistered;
    g_flashstat_interf = *set;
    return set->init(set);
}

// Each dispatcher returns kNone when the slot has no function for it, for example show before any
// set is registered.
dc_errcode dc_flash_stat_delete(void)
{
    return g_flashstat_interf.destroy != nullptr ? g_flashstat_interf.destroy() : kNone;
}

dc_errcode dc_flash_stat_show(void)
{
    return g_flashstat_interf.show != nullptr ? g_flashstat_interf.show() : kNone;
}

dc_errcode dc_flash_stat_get(dc_flash_stat_info *info)
{
    if (info == nullptr || g_flashstat_interf.get == nullptr)
        return kNone;
    return g_flashstat_interf.get(info);
}

dc_errcode dc_flash_id_get(uint16_t *id)
{
    if (id == nullptr || g_flashstat_interf.id_get == nullptr)
        return kNone;
    return g_flashstat_interf.id_get(id);
}

// Registers and initializes the built-in set. On success the information node is open for show,
// get and id_get.
dc_errcode dc_flash_stat_install(void) { return dc_flash_stat_new(&kBuiltin); }

dc_errcode dc_flash_stat_uninstall(void) { return dc_flash_stat_delete(); }

// Reads the serial-flash-controller id through its own short-lived descriptor, separate from the
// registered set and from g_flashstat_fd. The caller's buffer must hold DC_FLASH_SFC_ID_SIZE
// bytes, and they are zeroed first.
int dc_sfc_flash_id_get(void *id)
{
    if (id == nullptr) {
        dc_log_msg(kLog, "param id is null\n");
        return static_cast<int>(kBadParam);
    }
    const int fd = dc_open2(DC_FLASH_STAT_SFC_NODE, kReadOnly);
    if (fd < 0) {
        dc_log_msg(kLog, "open %s unsuccess or invalid input para!\n", DC_FLASH_STAT_SFC_NODE);
        return static_cast<int>(kOpen);
    }
    std::memset(id, 0, DC_FLASH_SFC_ID_SIZE);
    const int r = dc_ioctl3(fd, DC_FLASH_STAT_IOC_ID, id);
    if (r != 0)
        dc_log_msg(kLog, "flash id get ioctl error![0x%x]\n", static_cast<unsigned>(r));
    dc_close(fd);
    // Returns the raw request result, which is 0 on success; the result of the close is not
    // checked. The earlier error paths cast their codes to int.
    return r;
}

}  // extern "C"
