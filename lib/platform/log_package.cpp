// Log packages: the memory log areas, black-box regions, /proc files, the
// version text and reserved-memory areas packed into one tar.gz file, the
// rotating series of packages, the dump task, and the copy of the flash log.
//
// A package is built under a temporary name beside its path and moved into
// place only when tar succeeded, so a failed or cut build never costs an
// older package; the areas are cleared only once their text is in a package.
#include "log_area.h"
#include "shared_names.h"
#include "raii.h"

#include <varda/exec.h>
#include <varda/flash.h>
#include <varda/log.h>
#include <varda/log_package.h>
#include <varda/os.h>
#include <varda/task.h>
#include <varda/uio.h>

#include <brakset.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// These asserts keep the exported C layouts fixed. In dc_log_file_config the path fills the first
// 4097 bytes, the names follow, and file_num sits at 4728 in a 4732-byte struct.
static_assert(sizeof(dc_log_mem_area) == 28);
static_assert(offsetof(dc_log_mem_area, dwLength) == 8);
static_assert(offsetof(dc_log_mem_area, name) == 12);
static_assert(offsetof(dc_log_file_config, names) == 4097);
static_assert(offsetof(dc_log_file_config, file_num) == 4728);
static_assert(sizeof(dc_log_file_config) == 4732);

extern "C" {
// This table is a dc_malloc'd copy made by dc_log_config_phy_mem_area, and g_dwMemAreaNum is its
// entry count; both are read and replaced under g_config_mu.
dc_log_mem_area *g_pstrPhyMemArea = nullptr;
uint32_t g_dwMemAreaNum = 0;
// A null value makes dc_log_save_all_logs fall back to kDefaultLogDir; g_dwMaxLogSaveNum is the
// number of packages the series keeps.
char *g_szLogSaveDir = nullptr;
uint32_t g_dwMaxLogSaveNum = 5;
}

namespace {

constexpr dc_errcode kBadParam = DC_ERRCODE(DC_CLASS_LOG, 1, DC_REASON_BAD_PARAM);
constexpr dc_errcode kNoMem = DC_ERRCODE(DC_CLASS_LOG, 1, DC_REASON_NO_MEM);
constexpr dc_errcode kOpenFailed = DC_ERRCODE(DC_CLASS_LOG, 1, DC_REASON_OPEN);
constexpr dc_errcode kStepFailed = DC_ERRCODE(DC_CLASS_LOG, 1, DC_REASON_STEP);
constexpr dc_errcode kFormatFailed = DC_ERRCODE(DC_CLASS_LOG, 1, 0x6A);
constexpr uint32_t kOwnerArea = DC_ERRCODE(DC_CLASS_LOG, 1, 1);
constexpr uint32_t kOwnerDir = DC_ERRCODE(DC_CLASS_LOG, 1, 2);
constexpr uint32_t kOwnerFlash = DC_ERRCODE(DC_CLASS_LOG, 1, 0);
// These ids have no module bits (id >> 20 is 0), so deliver stores them in the public area and in
// any area configured as module 0.
constexpr dc_log_id kLogError = 1;
constexpr dc_log_id kLogWarn = 2;
constexpr dc_log_id kLogInfo = 3;

// tar is run with -C /tmp on "BOXTEMP", so the package holds this directory by its last name.
constexpr const char *kWorkDir = "/tmp/BOXTEMP";
constexpr const char *kRegionsDir = "/proc/trelk/regions";
constexpr const char *kDefaultBiosDir = "/zelkan/ofs1/bios";
constexpr const char *kDefaultLogDir = "/zelkan/ofs1/bios/log";
constexpr const char *kProcFiles[] = {"/proc/cmdline", "/proc/mtd", "/proc/mtrc", "/proc/etrelk"};
// Beside the package while it is built; the command buffers leave room for
// it, so a package path keeps its limit of 70 characters.
constexpr const char kTempSuffix[] = ".new";
// A work-directory move is formatted into kCmdBuf, and a command that does not fit is not run. The
// tar buffer adds the four suffix characters: with a 70-character path, "tar -C /tmp -czf
// <path>.new BOXTEMP" takes 99 characters plus a NUL, which is exactly 100.
constexpr size_t kCmdBuf = 96;
constexpr size_t kTarCmdBuf = kCmdBuf + sizeof kTempSuffix - 1;
constexpr size_t kCpCmdBuf = 128;
constexpr size_t kRegionPathBuf = 64;
constexpr size_t kChunk = 4096;
constexpr size_t kVersionBuf = 1024;
// A directory of up to 111 characters plus "/QIVLOG" stays within the 128-byte base buffer, at 118
// characters.
constexpr size_t kSeriesDirMax = 111;
constexpr size_t kSeriesBaseBuf = 128;
constexpr size_t kFlashPathMax = 4096;
// At most 1 MiB of flash log is copied, in up to five fwrite calls.
constexpr uint32_t kFlashCopyMax = 0x100000;
constexpr int kFlashWriteTries = 5;

std::mutex g_config_mu;   // the configured tables and names
std::mutex g_package_mu;  // one package at a time: they share the work directory

// The config is calloc'd, so pathname starts empty and move_named_files moves nothing until
// dc_log_config_file_info sets it. The defaults table holds seven names, and file_num is set to
// match.
dc_log_file_config *g_file_config = [] {
    auto *c = static_cast<dc_log_file_config *>(std::calloc(1, sizeof(dc_log_file_config)));
    if (c) {
        static const char *const defaults[] = {"UBOOT", "QIVLOG", "cmdline", "mtd", "mtrc", "VER.TXT", "etrelk"};
        for (size_t i = 0; i < std::size(defaults); ++i)
            std::strcpy(c->names[i], defaults[i]);
        c->file_num = std::size(defaults);
    }
    return c;
}();

struct DumpSettings {
    char path[DC_LOG_PACKAGE_PATH_MAX + 1] = "/zelkan/ofs1/bios/log/QIVLOGDUMP.TGZ";
    // period is in seconds and is passed to dc_task_sleep_second by dump_task.
    uint32_t period = 3600;
};
DumpSettings g_dump;

// Formats a housekeeping command and runs it; false when it did not fit
// (logged, not run).  `rc` gets the command's result.
template <size_t N, class... Args>
bool run_command(char (&cmd)[N], int *rc, const char *fmt, Args... args)
{
    const int n = std::snprintf(cmd, N, fmt, args...);
    // A command that is too long is logged with its needed length (or -1 on an error) and is not
    // run, so rc stays unchanged.
    if (n < 0 || static_cast<size_t>(n) >= N) {
        dc_log_msg(kLogInfo, "snprintf_s failed!rc = 0x%x\n", static_cast<unsigned>(n < 0 ? -1 : n));
        return false;
    }
    const int r = dc_system_cap(cmd, DC_EXEC_CAP_HOUSEKEEPING);
    if (rc)
        *rc = r;
    return true;
}

void remove_work_dir()
{
    char cmd[kCmdBuf];
    int rc = 0;
    // A failed removal is only logged; make_work_dir deals with whatever is left.
    if (!run_command(cmd, &rc, "rm -rf %s", kWorkDir) || rc != 0)
        dc_log_msg(kLogInfo, "dc_log_delete_tmpdir failed!\n");
}

bool make_work_dir()
{
    const varda::shared_names::Name &work = varda::shared_names::kLogWorkFolder;
    varda::SharedDir tmp;
    // Returns true only when the shared folder opens and a fresh 0700 directory was put in place
    // under the work name.
    return tmp.open(work.folder, work.rules) && varda::put_fresh_dir(tmp, work.name, 0700, work.rules);
}

// Write retries on EINTR and continues after short writes; a return of 0 counts as failure.
bool write_all(int fd, const void *data, size_t len)
{
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        const ssize_t w = write(fd, p, len);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        len -= static_cast<size_t>(w);
    }
    return true;
}

void save_version()
{
    char path[64];
    std::snprintf(path, sizeof path, "%s/VER.TXT", kWorkDir);
    // An existing VER.TXT is only reported; O_TRUNC then overwrites it.
    if (access(path, F_OK) == 0)
        std::printf("[save_ver_to_file] file existed\n");
    varda::LoggedFd fd(dc_open3(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0660));
    varda::MallocPtr<char> text(static_cast<char *>(std::calloc(1, kVersionBuf)));
    if (!fd.ok() || !text) {
        dc_log_msg(kLogInfo, "save_ver_to_file failed!\n");
        return;
    }
    const dc_log_version_fn fn = g_ext_config.get_version;
    // The version text counts only when the callback returns 0. The last byte is forced to NUL so
    // strlen stays within 1024 bytes; without a callback, VER.TXT stays empty.
    if (fn && fn(text.get(), kVersionBuf) == 0) {
        text.get()[kVersionBuf - 1] = '\0';
        if (!write_all(fd.get(), text.get(), std::strlen(text.get())))
            std::printf("[save_ver_to_file] write err\n");
    }
}

void copy_region(const char *src, const char *dst)
{
    // Copying stops without a message on an open error, end of file, a read error or a failed
    // write; whatever was written so far stays in the work directory.
    varda::LoggedFd in(dc_open2(src, O_RDONLY | O_NOFOLLOW));
    if (!in.ok())
        return;
    varda::LoggedFd out(dc_open3(dst, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0660));
    if (!out.ok())
        return;
    char chunk[kChunk];
    for (;;) {
        const ssize_t n = read(in.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !write_all(out.get(), chunk, static_cast<size_t>(n)))
            return;
    }
}

void save_regions()
{
    DIR *dir = opendir(kRegionsDir);
    if (!dir) {
        dc_log_msg(kLogInfo, "dwQivLogSavePath failed!\n");
        return;
    }
    while (const dirent *e = readdir(dir)) {
        // The "." and ".." entries are skipped, since they name directories rather than regions.
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        char src[kRegionPathBuf];
        char dst[kRegionPathBuf];
        int n = std::snprintf(src, sizeof src, "%s/%s", kRegionsDir, e->d_name);
        // The source prefix (20 characters) is longer than the destination prefix (13), so once
        // src fits, dst fits too. A name too long for src ends the whole loop.
        if (n < 0 || static_cast<size_t>(n) >= sizeof src) {
            dc_log_msg(kLogInfo, "dwQivLogSavePath failed!\n");
            break;
        }
        n = std::snprintf(dst, sizeof dst, "%s/%s", kWorkDir, e->d_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof dst) {
            dc_log_msg(kLogInfo, "snprintf_s failed!rc = 0x%x\n", static_cast<unsigned>(n));
            continue;
        }
        copy_region(src, dst);
    }
    closedir(dir);
}

void save_log_areas()
{
    char path[64];
    // Each area_save writes its area's text up to WritePos. The public area becomes QIVLOG, and
    // each module area becomes LOG_MOD<module>.
    if (const dc_log_module_node *pub = g_dc_log_public) {
        std::snprintf(path, sizeof path, "%s/QIVLOG", kWorkDir);
        varda::log::area_save(*pub, path);
    }
    for (const dc_log_module_node *n = g_dc_log_module; n; n = n->next) {
        std::snprintf(path, sizeof path, "%s/LOG_MOD%u", kWorkDir, n->module);
        varda::log::area_save(*n, path);
    }
}

void copy_proc_files()
{
    // Each /proc file is copied by a cp command, and its result is ignored.
    for (const char *file : kProcFiles) {
        char cmd[kCpCmdBuf];
        run_command(cmd, nullptr, "cp -f %s %s", file, kWorkDir);
    }
}

// A reserved-memory area mapped for the package; it is zeroed only once its
// file was written whole and the package holding it is in place.
class MappedArea {
public:
    // base and map_len describe the mapping for munmap; mem and len are the area itself at base +
    // offset.
    MappedArea(void *base, size_t map_len, char *mem, uint32_t len)
        : base_(base), map_len_(map_len), mem_(mem), len_(len)
    {
    }
    MappedArea(const MappedArea &) = delete;
    MappedArea &operator=(const MappedArea &) = delete;
    // A move takes base_ and nulls it in the source, so each mapping is unmapped exactly once.
    MappedArea(MappedArea &&o) noexcept
        : base_(std::exchange(o.base_, nullptr)), map_len_(o.map_len_), mem_(o.mem_), len_(o.len_)
    {
    }
    ~MappedArea()
    {
        if (base_)
            munmap(base_, map_len_);
    }
    void zero() { memset_s(mem_, len_, 0, len_); }

private:
    void *base_;
    size_t map_len_;
    char *mem_;
    uint32_t len_;
};

// The table entries are copied so that mapping and writing run without g_config_mu.
struct AreaCopy {
    uint64_t phys;
    uint32_t len;
    char name[DC_LOG_MEM_NAME_LEN + 1];
};

std::vector<AreaCopy> configured_areas()
{
    std::lock_guard lock(g_config_mu);
    std::vector<AreaCopy> out;
    for (uint32_t i = 0; i < g_dwMemAreaNum && g_pstrPhyMemArea; ++i) {
        const dc_log_mem_area &a = g_pstrPhyMemArea[i];
        AreaCopy c{(uint64_t{a.addr_high} << 32) | a.addr_low, a.dwLength, {}};
        // name has one byte more than the 16 copied, and it is zeroed by the {} above, so c.name
        // always ends in a NUL.
        std::memcpy(c.name, a.name, DC_LOG_MEM_NAME_LEN);  // may fill all 16 bytes
        out.push_back(c);
    }
    return out;
}

// Writes each area to its file; the areas whose file was written whole come
// back mapped, for zeroing once the package is safe.
std::vector<MappedArea> save_mem_areas()
{
    std::vector<MappedArea> written;
    bool failed = false;
    for (const AreaCopy &a : configured_areas()) {
        // A zero or over-4 MiB length is skipped and counted as a failure.
        if (a.len == 0 || a.len > DC_LOG_MEM_AREA_MAX) {
            std::printf("the parameter pMem->dwLength is too big than 4M or zero, pMem->dwLength: 0x%x\n", a.len);
            failed = true;
            continue;
        }
        void *base = nullptr;
        uint64_t offset = 0;
        const int ret = uio_get_vaddr_with_phy_addr(a.phys, a.len, 0, &base, &offset);
        if (ret != 0) {
            std::printf("get uio vaddr by phy addr(0x%llx) size(0x%x) err, iret<%d>\n",
                        static_cast<unsigned long long>(a.phys), a.len, ret);
            failed = true;
            continue;
        }
        // The mapping is released when area goes out of scope, unless it is moved into written.
        MappedArea area(base, offset + a.len, static_cast<char *>(base) + offset, a.len);
        char path[64];
        const int n = std::snprintf(path, sizeof path, "%s/%s", kWorkDir, a.name);
        // A path that does not fit gives fd -1, which counts as a failed write.
        varda::LoggedFd fd(n > 0 && static_cast<size_t>(n) < sizeof path
                               ? dc_open3(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0660)
                               : -1);
        bool whole = fd.ok() && write_all(fd.get(), static_cast<char *>(base) + offset, a.len);
        if (fd.ok() && !whole)
            std::printf("[dwQivLogSaveMemAreaToFile] write err\n");
        // release hands the descriptor to dc_close so LoggedFd does not close it again. A failed
        // close means the area is not zeroed.
        if (fd.ok() && dc_close(fd.release()) != 0)
            whole = false;
        if (whole)
            written.push_back(std::move(area));
        else
            failed = true;
    }
    if (failed)
        dc_log_msg(kLogInfo, "dwQivLogSaveAllMemAreaToFiles failed!\n");
    return written;
}

// The configured names moved from the work directory into the configured
// directory; false when a command did not fit.
bool move_named_files()
{
    dc_log_file_config cfg;
    {
        std::lock_guard lock(g_config_mu);
        if (!g_file_config)
            return true;
        // The config is copied under the lock so the mv commands run unlocked.
        std::memcpy(&cfg, g_file_config, sizeof cfg);
    }
    // The copy's path is forced to end within its buffer before it is formatted into commands.
    cfg.pathname[DC_LOG_FILE_PATH_LEN - 1] = '\0';
    if (cfg.pathname[0] == '\0')
        return true;
    for (uint32_t i = 0; i < cfg.file_num && i < DC_LOG_FILE_NAMES; ++i) {
        char name[DC_LOG_FILE_NAME_LEN + 1] = {};
        // Each name gets a terminator from the extra zeroed byte, even when it fills all of its
        // bytes.
        std::memcpy(name, cfg.names[i], DC_LOG_FILE_NAME_LEN);
        char cmd[kCmdBuf];
        // A command too long for 96 bytes stops the remaining moves. A move that runs but finds no
        // file does not stop them.
        if (!run_command(cmd, nullptr, "mv %s/%s %s/%s", kWorkDir, name, cfg.pathname, name))
            return false;
    }
    return true;
}

// Builds one package at `path`.  `before_place` runs once the new package
// is complete beside its path and before it is renamed into place (the
// series shifts its older packages there).  Under g_package_mu.
dc_errcode build_package(const char *path, dc_errcode (*before_place)(void *), void *ctx)
{
    if (!path)
        return kBadParam;
    // A path of at most 70 characters plus ".new" and its NUL fits in temp.
    const size_t path_len = std::strlen(path);
    if (path_len > DC_LOG_PACKAGE_PATH_MAX) {
        dc_log_msg(kLogInfo, "log package path too long(%zu), must be at most %u\n", path_len,
                   DC_LOG_PACKAGE_PATH_MAX);
        return kStepFailed;
    }
    char temp[DC_LOG_PACKAGE_PATH_MAX + sizeof kTempSuffix];
    std::snprintf(temp, sizeof temp, "%s%s", path, kTempSuffix);

    // The work directory lies in /tmp: only one this call made itself is
    // written into.  It is made under a fresh name and put in place with one
    // rename; what stands there after the removal (a link to another
    // folder, another user's directory) is moved aside.  Once root's
    // directory holds the name, nobody else can move it in the sticky /tmp,
    // so the commands below may name it by its path.
    remove_work_dir();
    if (!make_work_dir()) {
        dc_log_msg(kLogInfo, "mkdir %s failed, errno:%d\n", kWorkDir, errno);
        return kStepFailed;
    }
    save_version();
    save_regions();
    save_log_areas();
    copy_proc_files();
    std::vector<MappedArea> areas = save_mem_areas();

    // Any leftover temp file is removed first, so the checks below see only this tar's output.
    unlink(temp);
    char cmd[kTarCmdBuf];
    int rc = -1;
    // If the command did not fit, rc stays -1 and the package counts as failed.
    run_command(cmd, &rc, "tar -C /tmp -czf %s %s", temp, "BOXTEMP");
    struct stat st{};
    // tar must exit with 0 and leave a regular, non-empty file.
    if (rc != 0 || stat(temp, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        dc_log_msg(kLogInfo, "pack log package %s failed, ret:%d\n", path, rc);
        unlink(temp);
        remove_work_dir();
        return kStepFailed;
    }
    chmod(temp, 0660);
    if (before_place) {
        // If before_place fails, the new package is discarded and its code is returned.
        if (dc_errcode prc = before_place(ctx)) {
            unlink(temp);
            remove_work_dir();
            return prc;
        }
    }
    // temp lies in the same directory as path, so rename replaces any older package in one step.
    if (rename(temp, path) != 0) {
        dc_log_msg(kLogInfo, "rename %s to %s failed, errno:%d\n", temp, path, errno);
        unlink(temp);
        remove_work_dir();
        return kStepFailed;
    }
    // The areas are zeroed only after the package holding their files is in place.
    for (MappedArea &a : areas)
        a.zero();
    // A move command that does not fit gives kFormatFailed, even though the package is already
    // placed.
    if (!move_named_files()) {
        remove_work_dir();
        return kFormatFailed;
    }
    remove_work_dir();
    return DC_OK;
}

// The series: QIVLOG<k>.TGZ moves to QIVLOG<k+1>.TGZ, the last one drops.
struct Series {
    // base is "<dir>/QIVLOG", and count is the number of packages kept.
    char base[kSeriesBaseBuf];
    uint32_t count;
};

dc_errcode shift_series(void *ctx)
{
    const Series &s = *static_cast<const Series *>(ctx);
    // With a count of 0 or 1 there is nothing to shift, and the rename just replaces package 0.
    if (s.count <= 1)
        return DC_OK;
    char cmd[kCmdBuf];
    // The longest move must fit before anything is removed: a shift that
    // stopped halfway would drop a package and place none.
    const int longest = std::snprintf(cmd, sizeof cmd, "mv %s%u.TGZ %s%u.TGZ", s.base, s.count - 2, s.base,
                                      s.count - 1);
    if (longest < 0 || static_cast<size_t>(longest) >= sizeof cmd) {
        dc_log_msg(kLogInfo, "snprintf_s failed!rc = 0x%x\n", static_cast<unsigned>(longest));
        return kFormatFailed;
    }
    if (!run_command(cmd, nullptr, "rm -f %s%u.TGZ", s.base, s.count - 1))
        return kFormatFailed;
    // k runs from count - 2 down to 0. With a count of 5: rm QIVLOG4.TGZ, then mv 3 to 4, 2 to 3,
    // 1 to 2 and 0 to 1, which frees slot 0 for the new package.
    for (uint32_t k = s.count - 1; k-- > 0;) {
        if (!run_command(cmd, nullptr, "mv %s%u.TGZ %s%u.TGZ", s.base, k, s.base, k + 1))
            return kFormatFailed;
        char moved[kSeriesBaseBuf + 16];
        std::snprintf(moved, sizeof moved, "%s%u.TGZ", s.base, k + 1);
        // Each moved package is set to 0660; a failed chmod is ignored.
        chmod(moved, 0660);
    }
    return DC_OK;
}

void clear_log_areas()
{
    // Only the public area and the module areas are cleared; the reserved-memory areas were
    // already zeroed by build_package.
    if (const dc_log_module_node *pub = g_dc_log_public)
        varda::log::area_clear(*pub);
    for (const dc_log_module_node *n = g_dc_log_module; n; n = n->next)
        varda::log::area_clear(*n);
}

void *dump_task(void *)
{
    for (;;) {
        // Both the period and the path are copied again on each round, so a later dc_log_dump_init
        // takes effect after the current sleep.
        uint32_t period;
        char path[sizeof g_dump.path];
        {
            std::lock_guard lock(g_config_mu);
            period = g_dump.period;
            std::memcpy(path, g_dump.path, sizeof path);
        }
        // A failed sleep is logged, and the loop starts the next round at once.
        if (dc_task_sleep_second(period) != DC_OK) {
            dc_log_msg(kLogWarn, "dc_task_sleep_second error\n");
            continue;
        }
        std::lock_guard lock(g_package_mu);
        // g_package_mu is held only while building; the build's result is ignored.
        build_package(path, nullptr, nullptr);
    }
    return nullptr;
}

// The flash log's head fields.
struct FlashLogHead {
    // These fields sit at offsets 0, 8, 12, 16 and 24 of the head.
    uint32_t magic, read_pos, size, write_pos, count;
};

uint32_t word_at(const unsigned char *p, size_t off)
{
    // Reads four bytes least significant first, whatever the host order: bytes 78 56 34 12 give
    // 0x12345678.
    return static_cast<uint32_t>(p[off]) | static_cast<uint32_t>(p[off + 1]) << 8 |
           static_cast<uint32_t>(p[off + 2]) << 16 | static_cast<uint32_t>(p[off + 3]) << 24;
}

void put_word(unsigned char *p, size_t off, uint32_t v)
{
    // Writes v in the same byte order that word_at reads.
    for (int i = 0; i < 4; ++i)
        p[off + i] = static_cast<unsigned char>(v >> (8 * i));
}

FlashLogHead parse_head(const unsigned char *p)
{
    return {word_at(p, 0), word_at(p, 8), word_at(p, 12), word_at(p, 16), word_at(p, 24)};
}

// Writes the bytes and makes them durable; false on any failure.
bool write_and_close(FILE *f, const unsigned char *data, size_t len)
{
    size_t done = 0;
    // Each try continues where the last one stopped, with at most five tries.
    for (int i = 0; i < kFlashWriteTries && done < len; ++i)
        done += std::fwrite(data + done, 1, len - done, f);
    // fflush and fsync make the bytes durable. fclose runs whatever happened, so the stream is
    // always consumed.
    bool ok = done == len && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

}  // namespace

extern "C" {

dc_errcode dc_log_config_phy_mem_area(const dc_log_mem_area *areas, uint32_t count)
{
    if (!areas || count == 0)
        return kBadParam;
    std::lock_guard lock(g_config_mu);
    // The old table is dropped before the new one is checked, so a failed call leaves no table at
    // all.
    dc_free(g_pstrPhyMemArea);
    g_pstrPhyMemArea = nullptr;
    g_dwMemAreaNum = 0;
    // The size is computed in 64 bits and must fit in the uint32_t that dc_malloc takes.
    const uint64_t bytes = uint64_t{count} * sizeof(dc_log_mem_area);
    if (bytes > UINT32_MAX)
        return kBadParam;
    auto *copy = static_cast<dc_log_mem_area *>(dc_malloc(static_cast<uint32_t>(bytes), kOwnerArea));
    if (!copy)
        return kNoMem;
    if (memcpy_s(copy, bytes, areas, bytes) != EOK) {
        dc_free(copy);
        return kBadParam;
    }
    g_pstrPhyMemArea = copy;
    g_dwMemAreaNum = count;
    return DC_OK;
}

// Returns 2 when every whole word of the first area named with a "UBOOT" prefix is zero; 1 when
// the table is missing or has an over-4 MiB entry before it; 0 otherwise, including when the
// mapping fails.
int dc_uboot_empty(void)
{
    AreaCopy found{};
    bool have = false;
    {
        std::lock_guard lock(g_config_mu);
        if (g_dwMemAreaNum == 0)
            return 0;
        for (uint32_t i = 0; i < g_dwMemAreaNum; ++i) {
            const dc_log_mem_area *m = g_pstrPhyMemArea ? &g_pstrPhyMemArea[i] : nullptr;
            if (!m || m->dwLength > DC_LOG_MEM_AREA_MAX) {
                std::printf("the parameter err, pMem = NULL or pMem->dwLength is too big thran 4M\n");
                return 1;
            }
            // This is a five-character prefix match, so "UBOOT2" matches too; the first match
            // wins.
            if (std::strncmp(m->name, "UBOOT", 5) == 0) {
                found = {(uint64_t{m->addr_high} << 32) | m->addr_low, m->dwLength, {}};
                have = true;
                break;
            }
        }
    }
    if (!have)
        return 0;
    void *base = nullptr;
    uint64_t offset = 0;
    const int ret = uio_get_vaddr_with_phy_addr(found.phys, found.len, 0, &base, &offset);
    if (ret != 0) {
        std::printf("[dc_uboot_empty] uio_get_vaddr_with_phy_addr(0x%llx, 0x%x) err, ret<%u>\n",
                    static_cast<unsigned long long>(found.phys), found.len, static_cast<unsigned>(ret));
        return 0;
    }
    // The words are read through volatile, so each one comes from the mapped memory; any trailing
    // bytes after the last whole word are not checked.
    const auto *words = reinterpret_cast<const volatile uint32_t *>(static_cast<char *>(base) + offset);
    int result = 2;
    for (uint32_t i = 0; i < found.len / 4; ++i) {
        if (words[i] != 0) {
            result = 0;
            break;
        }
    }
    munmap(base, offset + found.len);
    return result;
}

dc_errcode dc_log_config_dir_and_num(const char *dir, uint32_t count)
{
    // A count of 0 is allowed, and then shift_series keeps no older packages.
    if (!dir || count > DC_LOG_SAVE_NUM_MAX)
        return kBadParam;
    const size_t len = std::strlen(dir);
    if (len >= UINT32_MAX)
        return kBadParam;
    auto *copy = static_cast<char *>(dc_malloc(static_cast<uint32_t>(len + 1), kOwnerDir));
    if (!copy)
        return kNoMem;
    if (strcpy_s(copy, len + 1, dir) != EOK) {
        dc_free(copy);
        return kBadParam;
    }
    std::lock_guard lock(g_config_mu);
    // A host may still hold the previous copy through the exported pointer:
    // it is kept, not freed.
    static std::vector<char *> *const retired = new std::vector<char *>;
    if (g_szLogSaveDir)
        retired->push_back(g_szLogSaveDir);
    g_szLogSaveDir = copy;
    g_dwMaxLogSaveNum = count;
    return DC_OK;
}

dc_errcode dc_log_config_file_info(const dc_log_file_config *cfg)
{
    if (!cfg) {
        dc_log_msg(kLogInfo, "pfile_config is null!\n");
        return kBadParam;
    }
    // file_num may be 0 or up to DC_LOG_FILE_NAMES, and the pathname must be non-empty.
    if (cfg->file_num > DC_LOG_FILE_NAMES) {
        dc_log_msg(kLogInfo, "file_num exceed the upper limit!\n");
        return kBadParam;
    }
    if (cfg->pathname[0] == '\0') {
        dc_log_msg(kLogInfo, "pathname is not set !\n");
        return kBadParam;
    }
    std::lock_guard lock(g_config_mu);
    if (!g_file_config)
        return kNoMem;
    // A non-zero file_num replaces the whole config, names included. A zero keeps the current
    // names and replaces only the pathname.
    if (cfg->file_num > 0) {
        std::memcpy(g_file_config, cfg, sizeof *cfg);
        return DC_OK;
    }
    if (strcpy_s(g_file_config->pathname, sizeof g_file_config->pathname, cfg->pathname) != EOK) {
        dc_log_msg(kLogInfo, "strcpy_s pathname failed!\n");
        return kBadParam;
    }
    return DC_OK;
}

dc_errcode dc_log_save_to_file(const char *path)
{
    if (!path)
        return kBadParam;
    std::lock_guard lock(g_package_mu);
    // The lock is taken here because build_package itself does not take it.
    return build_package(path, nullptr, nullptr);
}

dc_errcode dc_log_save_all_logs(void)
{
    // This holds up to 111 characters plus a NUL, with one byte to spare.
    char dir[kSeriesDirMax + 2];
    uint32_t count;
    {
        std::lock_guard lock(g_config_mu);
        const char *configured = g_szLogSaveDir;
        if (!configured) {
            // The default directories are created if needed; mkdir errors such as EEXIST are
            // ignored.
            mkdir(kDefaultBiosDir, 0770);
            mkdir(kDefaultLogDir, 0770);
            configured = kDefaultLogDir;
        }
        if (std::strlen(configured) > kSeriesDirMax) {
            std::printf("File path length too long, must less %d", static_cast<int>(kSeriesDirMax + 1));
            return kBadParam;
        }
        std::strcpy(dir, configured);
        count = g_dwMaxLogSaveNum;
    }
    Series series{};
    series.count = count;
    const int n = std::snprintf(series.base, sizeof series.base, "%s/QIVLOG", dir);
    if (n < 0 || static_cast<size_t>(n) >= sizeof series.base)
        return kFormatFailed;
    char package[kSeriesBaseBuf + 8];
    // build_package allows paths of up to 70 characters, and "<dir>/QIVLOG0.TGZ" adds 12, so a
    // directory longer than 58 characters fails there.
    std::snprintf(package, sizeof package, "%s0.TGZ", series.base);

    dc_errcode rc;
    {
        std::lock_guard lock(g_package_mu);
        // shift_series runs after tar succeeds and before the rename, so older packages move only
        // when a new one is ready.
        rc = build_package(package, &shift_series, &series);
        // Only text that is in a package is dropped.
        if (rc == DC_OK)
            clear_log_areas();
    }
    if (rc == DC_OK)
        varda::log::log_cmdline("@after log backup");
    return rc;
}

dc_errcode dc_log_dump_init(const char *path, uint32_t period)
{
    {
        std::lock_guard lock(g_config_mu);
        // A null path and a zero period keep the current settings. Every call that gets this far
        // creates another dump task.
        if (path) {
            if (std::strlen(path) > DC_LOG_PACKAGE_PATH_MAX) {
                dc_log_msg(kLogInfo, "log package path too long, must be at most %u\n", DC_LOG_PACKAGE_PATH_MAX);
                return kBadParam;
            }
            std::strcpy(g_dump.path, path);
        }
        if (period != 0)
            g_dump.period = period;
    }
    dc_task_id task = nullptr;
    return dc_task_create(&task, "BspLogDump", &dump_task, nullptr, 1, 0x8000, 1);
}

int dc_save_flash_log(uint32_t index, uint32_t offset, const char *path)
{
    if (!path) {
        dc_log_msg(kLogError, "Invalid parameter for dump flash log\n");
        return kBadParam;
    }
    varda::MallocPtr<char> resolved(static_cast<char *>(dc_malloc_zero(kFlashPathMax + 1, kOwnerFlash)));
    if (!resolved)
        return DC_REASON_NO_MEM;
    // realpath needs the file to exist already; a path longer than 4096 characters is refused
    // before that.
    if (std::strlen(path) > kFlashPathMax || !realpath(path, resolved.get()))
        return 1;
    FILE *out = std::fopen(resolved.get(), "w");
    if (!out) {
        dc_log_msg(kLogError, "Open file(%s) failed\n", resolved.get());
        return kOpenFailed;
    }
    // owned closes the stream on every early return, until release hands it to write_and_close.
    varda::File owned(out);

    unsigned char head[DC_FLASH_LOG_HEAD_LEN];
    // The head is read first to learn the size of the full read.
    if (dc_errcode rc = dc_flash_read(index, offset, sizeof head, head)) {
        dc_log_msg(kLogError, "Read flash failed: index=0x%x, offset=0x%x, size=%d\n", index, offset,
                   static_cast<int>(sizeof head));
        return static_cast<int>(rc);
    }
    FlashLogHead h = parse_head(head);
    if (h.magic != DC_FLASH_LOG_MAGIC) {
        dc_log_msg(kLogError, "No flash log record(magic: 0x%x)\n", h.magic);
        return kStepFailed;
    }
    if (h.size > DC_FLASH_LOG_DATA_MAX) {
        dc_log_msg(kLogError, "Head size too large\n");
        return kStepFailed;
    }
    const uint32_t total = h.size + DC_FLASH_LOG_HEAD_LEN;
    varda::MallocPtr<unsigned char> log(static_cast<unsigned char *>(dc_malloc(total, kOwnerFlash)));
    if (!log) {
        dc_log_msg(kLogError, "Malloc failed for save flash log: size=0x%x\n", total);
        return kNoMem;
    }
    if (dc_errcode rc = dc_flash_read(index, offset, total, log.get())) {
        dc_log_msg(kLogError, "Read flash log failed: size=0x%x\n", total);
        return static_cast<int>(rc);
    }
    // The writer may have changed the head between the two reads.
    h = parse_head(log.get());
    if (h.magic != DC_FLASH_LOG_MAGIC) {
        dc_log_msg(kLogError, "Invalid flash log magic: 0x%x\n", h.magic);
        return kStepFailed;
    }
    // A write_pos at or below read_pos means nothing new, and that returns 0.
    if (h.write_pos <= h.read_pos) {
        dc_log_msg(kLogError, "No flash log record\n");
        return 0;
    }
    // Example: read_pos 0x100 and write_pos 0x340 copy 0x240 bytes, starting at HEAD_LEN + 0x100
    // in the buffer.
    const uint32_t length = h.write_pos - h.read_pos;
    // The second head is checked again, and its size must still match the buffer length that was
    // read.
    if (length > kFlashCopyMax || h.size > DC_FLASH_LOG_DATA_MAX || h.write_pos > h.size ||
        total != h.size + DC_FLASH_LOG_HEAD_LEN) {
        dc_log_msg(kLogError, "Invaild log size: %uz\n", length);
        return kBadParam;
    }
    // The file is complete and on disk before the log is marked consumed.
    if (!write_and_close(owned.release(), log.get() + DC_FLASH_LOG_HEAD_LEN + h.read_pos, length)) {
        dc_log_msg(kLogError, "Write flash log to file failed\n");
        return 9;
    }
    // The field at offset 16 (write_pos) is set to read_pos and the count at 24 is raised by one,
    // which marks the text consumed. Only the head is written back.
    put_word(log.get(), 16, h.read_pos);
    put_word(log.get(), 24, h.count + 1);
    if (dc_errcode rc = dc_flash_write(index, offset, DC_FLASH_LOG_HEAD_LEN, log.get())) {
        dc_log_msg(kLogError, "Clean flash log failed\n");
        return static_cast<int>(rc);
    }
    return 0;
}

}  // extern "C"
