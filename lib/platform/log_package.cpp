// Log packages: everything worth keeping after a fault is copied into
// /tmp/BOXTEMP and packed with tar into a gzip-compressed package; a
// numbered series of them rotates in the log directory, a task rebuilds one
// periodically, and the log kept in a flash partition is copied out.
//
// A package is packed under a temporary name beside its path and put in
// place only once tar succeeded, so a failed tar (a full file system) never
// costs an older package or the logs it would have held.
#include <varda/exec.h>
#include <varda/flash.h>
#include <varda/log.h>
#include <varda/log_package.h>
#include <varda/os.h>
#include <varda/task.h>
#include <varda/uio.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <brakset.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log_area.h"
#include "raii.h"

extern "C" {
dc_log_mem_area *g_pstrPhyMemArea = nullptr;
uint32_t g_dwMemAreaNum = 0;
char *g_szLogSaveDir = nullptr;
uint32_t g_dwMaxLogSaveNum = 5;
}

namespace {

constexpr dc_log_id kLog = 3;
constexpr dc_log_id kFlashLog = 1;
constexpr dc_log_id kTaskLog = 2;
constexpr uint64_t kCapMask = 0x400000000ull;

constexpr dc_errcode kBadParam = 0x1B10001;
constexpr dc_errcode kNoMemory = 0x1B10005;
constexpr dc_errcode kOpenFailed = 0x1B10007;
constexpr dc_errcode kFailed = 0x1B1000F;
constexpr dc_errcode kNoFit = 0x1B1006A;

constexpr const char *kWorkDir = "/tmp/BOXTEMP";
constexpr const char *kDefaultDir = "/zelkan/ofs1/bios/log";
constexpr uint32_t kMaxArea = 4u << 20;
constexpr std::size_t kCmdLen = 96;
constexpr std::size_t kCpLen = 128;
constexpr std::size_t kPathLen = 64;

dc_log_file_config g_file_cfg = [] {
    dc_log_file_config c{};
    const char *names[] = {"UBOOT", "QIVLOG", "cmdline", "mtd", "mtrc", "VER.TXT", "etrelk"};
    for (std::size_t i = 0; i < std::size(names); ++i)
        std::strcpy(c.names[i], names[i]);
    c.file_num = 7;
    return c;
}();

// One package at a time: the dump task and the series share /tmp/BOXTEMP.
std::mutex g_package_lock;

// Plain storage: the task outlives static destruction at process exit.
char g_dump_path[4097] = "/zelkan/ofs1/bios/log/QIVLOGDUMP.TGZ";
uint32_t g_dump_period = 3600;

// Formats a housekeeping command into a bounded buffer and runs it; false
// (logged, not run) when it does not fit.  *rc receives the command's result.
template <std::size_t N, class... A>
bool run(int *rc, const char *fmt, A... args)
{
    char cmd[N];
    const int n = snprintf_s(cmd, sizeof cmd, sizeof cmd - 1, fmt, args...);
    if (n < 0) {
        dc_log_msg(kLog, "snprintf_s failed!rc = 0x%x\n", unsigned(n));
        return false;
    }
    const int r = dc_system_cap(cmd, kCapMask);
    if (rc != nullptr)
        *rc = r;
    return true;
}

void remove_work_dir()
{
    int rc = 0;
    if (!run<kCmdLen>(&rc, "rm -rf %s", kWorkDir) || rc != 0)
        dc_log_msg(kLog, "dc_log_delete_tmpdir failed!\n");
}

void save_version()
{
    const std::string path = std::string(kWorkDir) + "/VER.TXT";
    if (access(path.c_str(), F_OK) == 0)
        std::printf("[save_ver_to_file] file existed\n");
    varda::LoggedFd fd(dc_open2(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW));
    if (!fd.ok()) {
        dc_log_msg(kLog, "save_ver_to_file failed!\n");
        return;
    }
    fchmod(fd.get(), 0660);
    std::array<char, 1024> text{};
    if (g_ext_config.get_version != nullptr && g_ext_config.get_version(text.data(), text.size()) == 0) {
        text.back() = '\0';
        const std::size_t n = std::strlen(text.data());
        if (write(fd.get(), text.data(), n) != static_cast<ssize_t>(n))
            std::printf("[save_ver_to_file] write err\n");
    }
}

void copy_file(const char *from, const char *to)
{
    varda::LoggedFd in(dc_open2(from, O_RDONLY | O_NOFOLLOW));
    if (!in.ok())
        return;
    varda::LoggedFd out(open(to, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0660));
    if (!out.ok())
        return;
    std::vector<char> chunk(4096);
    for (;;) {
        const ssize_t n = read(in.get(), chunk.data(), chunk.size());
        if (n <= 0 || write(out.get(), chunk.data(), std::size_t(n)) != n)
            return;
    }
}

void save_regions()
{
    constexpr const char *kRegions = "/proc/trelk/regions";
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(kRegions), closedir);
    if (!dir) {
        dc_log_msg(kLog, "dwQivLogSavePath failed!\n");
        return;
    }
    while (const dirent *e = readdir(dir.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        char from[kPathLen];
        char to[kPathLen];
        int n = snprintf_s(from, sizeof from, sizeof from - 1, "%s/%s", kRegions, e->d_name);
        if (n < 0) {
            dc_log_msg(kLog, "dwQivLogSavePath failed!\n");
            return;
        }
        n = snprintf_s(to, sizeof to, sizeof to - 1, "%s/%s", kWorkDir, e->d_name);
        if (n < 0) {
            dc_log_msg(kLog, "snprintf_s failed!rc = 0x%x\n", unsigned(n));
            continue;
        }
        copy_file(from, to);
    }
}

void save_areas()
{
    const std::string dir(kWorkDir);
    if (g_dc_log_public != nullptr)
        varda::log::area_save(*g_dc_log_public, (dir + "/QIVLOG").c_str());
    for (const dc_log_module_node *n = g_dc_log_module; n != nullptr; n = n->next) {
        char path[kPathLen];
        if (snprintf_s(path, sizeof path, sizeof path - 1, "%s/LOG_MOD%u", kWorkDir, n->module) >= 0)
            varda::log::area_save(*n, path);
    }
}

// A reserved-memory area, mapped while its package is built.
struct MappedArea {
    void *base = nullptr;
    std::size_t span = 0;
    uint8_t *data = nullptr;
    uint32_t len = 0;
    bool saved = false;  // its file was written whole

    MappedArea() = default;
    MappedArea(const MappedArea &) = delete;
    MappedArea &operator=(const MappedArea &) = delete;
    MappedArea(MappedArea &&o) noexcept { *this = std::move(o); }
    MappedArea &operator=(MappedArea &&o) noexcept
    {
        std::swap(base, o.base);
        std::swap(span, o.span);
        data = o.data;
        len = o.len;
        saved = o.saved;
        return *this;
    }
    ~MappedArea()
    {
        if (base != nullptr)
            munmap(base, span);
    }
};

bool map_area(const dc_log_mem_area &a, MappedArea *out)
{
    const uint64_t phys = uint64_t(a.addr_high) << 32 | a.addr_low;
    void *base = nullptr;
    uint64_t offset = 0;
    const int rc = uio_get_vaddr_with_phy_addr(phys, a.dwLength, 0, &base, &offset);
    if (rc != 0)
        return false;
    out->base = base;
    out->span = std::size_t(offset + a.dwLength);
    out->data = static_cast<uint8_t *>(base) + offset;
    out->len = a.dwLength;
    return true;
}

std::vector<MappedArea> save_mem_areas()
{
    std::vector<MappedArea> mapped;
    bool failed = false;
    for (uint32_t i = 0; i < g_dwMemAreaNum; ++i) {
        const dc_log_mem_area &a = g_pstrPhyMemArea[i];
        if (a.dwLength == 0 || a.dwLength > kMaxArea) {
            std::printf("the parameter pMem->dwLength is too big than 4M or zero, pMem->dwLength: 0x%x\n",
                        a.dwLength);
            failed = true;
            continue;
        }
        MappedArea m;
        if (!map_area(a, &m)) {
            std::printf("get uio vaddr by phy addr(0x%llx) size(0x%x) err, iret<%d>\n",
                        (unsigned long long)(uint64_t(a.addr_high) << 32 | a.addr_low), a.dwLength, -1);
            failed = true;
            continue;
        }
        char name[sizeof a.name + 1] = {};
        std::memcpy(name, a.name, sizeof a.name);
        char path[kPathLen];
        if (snprintf_s(path, sizeof path, sizeof path - 1, "/tmp/BOXTEMP/%s", name) < 0) {
            failed = true;
            continue;
        }
        varda::LoggedFd fd(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0660));
        if (fd.ok() && write(fd.get(), m.data, m.len) == static_cast<ssize_t>(m.len)) {
            m.saved = true;
        } else {
            std::printf("[dwQivLogSaveMemAreaToFile] write err\n");
            failed = true;
        }
        mapped.push_back(std::move(m));
    }
    if (failed)
        dc_log_msg(kLog, "dwQivLogSaveAllMemAreaToFiles failed!\n");
    return mapped;
}

// Builds a package and hands its temporary file to `install`, which puts
// it in place (0) or fails.  Everything but the package is left as it was
// when tar or install fails.
dc_errcode build_package(const char *path, const std::function<bool(const char *tmp)> &install)
{
    if (path == nullptr)
        return kBadParam;
    // The package path must fit the tar command of its final name.
    char probe[kCmdLen];
    if (snprintf_s(probe, sizeof probe, sizeof probe - 1, "tar -C /tmp -czf %s %s", path, "BOXTEMP") < 0) {
        dc_log_msg(kLog, "snprintf_s failed!rc = 0x%x\n", unsigned(-1));
        return kFailed;
    }
    const std::string tmp = std::string(path) + ".tmp";

    std::lock_guard lock(g_package_lock);
    remove_work_dir();
    if (mkdir(kWorkDir, 0700) != 0)
        dc_log_msg(kLog, "mkdir %s failed!\n", kWorkDir);
    save_version();
    save_regions();
    save_areas();
    for (const char *src : {"/proc/cmdline", "/proc/mtd", "/proc/mtrc", "/proc/etrelk"})
        run<kCpLen>(nullptr, "cp -f %s %s", src, kWorkDir);
    std::vector<MappedArea> areas = save_mem_areas();

    unlink(tmp.c_str());
    int rc = -1;
    struct stat st {};
    const bool packed = run<kCpLen>(&rc, "tar -C /tmp -czf %s %s", tmp.c_str(), "BOXTEMP") && rc == 0 &&
                        stat(tmp.c_str(), &st) == 0 && st.st_size > 0;
    if (!packed || !install(tmp.c_str())) {
        dc_log_msg(kLog, "tar %s failed, rc = %d!\n", path, rc);
        unlink(tmp.c_str());
        remove_work_dir();
        return kFailed;
    }
    chmod(path, 0660);
    // The areas' bytes are safe in the package now.
    for (MappedArea &m : areas)
        if (m.saved)
            std::memset(m.data, 0, m.len);
    areas.clear();

    dc_errcode result = DC_OK;
    if (g_file_cfg.pathname[0] != '\0' && g_file_cfg.file_num > 0) {
        for (uint32_t i = 0; i < g_file_cfg.file_num && i < DC_LOG_FILE_NAMES; ++i) {
            if (!run<kCmdLen>(nullptr, "mv %s/%s %s/%s", kWorkDir, g_file_cfg.names[i], g_file_cfg.pathname,
                              g_file_cfg.names[i])) {
                result = kNoFit;
                break;
            }
        }
    }
    remove_work_dir();
    return result;
}

void *dump_task(void *)
{
    for (;;) {
        if (dc_task_sleep_second(g_dump_period) != DC_OK) {
            dc_log_msg(kTaskLog, "dc_task_sleep_second error\n");
            continue;
        }
        dc_log_save_to_file(g_dump_path);
    }
    return nullptr;
}

}  // namespace

extern "C" {

dc_errcode dc_log_config_phy_mem_area(const dc_log_mem_area *table, uint32_t count)
{
    if (table == nullptr || count == 0)
        return kBadParam;
    dc_free(g_pstrPhyMemArea);
    g_pstrPhyMemArea = nullptr;
    g_dwMemAreaNum = 0;
    auto *copy = static_cast<dc_log_mem_area *>(dc_malloc(uint32_t(sizeof *table * count), 0x1B10001));
    if (copy == nullptr)
        return kNoMemory;
    std::memcpy(copy, table, sizeof *table * count);
    g_pstrPhyMemArea = copy;
    g_dwMemAreaNum = count;
    return DC_OK;
}

int dc_uboot_empty(void)
{
    if (g_pstrPhyMemArea == nullptr || g_dwMemAreaNum == 0)
        return 0;
    for (uint32_t i = 0; i < g_dwMemAreaNum; ++i) {
        const dc_log_mem_area &a = g_pstrPhyMemArea[i];
        if (a.dwLength > kMaxArea) {
            std::printf("the parameter err, pMem = NULL or pMem->dwLength is too big thran 4M\n");
            return 1;
        }
        if (std::strncmp(a.name, "UBOOT", 5) != 0)
            continue;
        MappedArea m;
        if (a.dwLength == 0 || !map_area(a, &m)) {
            std::printf("[dc_uboot_empty] uio_get_vaddr_with_phy_addr(0x%llx, 0x%x) err, ret<%u>\n",
                        (unsigned long long)(uint64_t(a.addr_high) << 32 | a.addr_low), a.dwLength, 1u);
            return 0;
        }
        for (uint32_t off = 0; off + 4 <= m.len; off += 4) {
            uint32_t w;
            std::memcpy(&w, m.data + off, 4);
            if (w != 0)
                return 0;
        }
        return 2;
    }
    return 0;
}

dc_errcode dc_log_config_dir_and_num(const char *dir, uint32_t count)
{
    if (dir == nullptr || count > DC_LOG_SAVE_MAX)
        return kBadParam;
    const std::size_t n = std::strlen(dir) + 1;
    auto *copy = static_cast<char *>(dc_malloc(uint32_t(n), 0x1B10002));
    if (copy == nullptr)
        return kNoMemory;
    std::memcpy(copy, dir, n);
    g_szLogSaveDir = copy;
    g_dwMaxLogSaveNum = count;
    return DC_OK;
}

dc_errcode dc_log_config_file_info(const dc_log_file_config *cfg)
{
    if (cfg == nullptr) {
        dc_log_msg(kLog, "pfile_config is null!\n");
        return kBadParam;
    }
    if (cfg->file_num > DC_LOG_FILE_NAMES) {
        dc_log_msg(kLog, "file_num exceed the upper limit!\n");
        return kBadParam;
    }
    if (cfg->pathname[0] == '\0') {
        dc_log_msg(kLog, "pathname is not set !\n");
        return kBadParam;
    }
    if (cfg->file_num > 0) {
        g_file_cfg = *cfg;
        g_file_cfg.pathname[sizeof g_file_cfg.pathname - 1] = '\0';
        return DC_OK;
    }
    if (strcpy_s(g_file_cfg.pathname, sizeof g_file_cfg.pathname, cfg->pathname) != 0) {
        dc_log_msg(kLog, "strcpy_s pathname failed!\n");
        return kBadParam;
    }
    return DC_OK;
}

dc_errcode dc_log_save_to_file(const char *path)
{
    return build_package(path, [path](const char *tmp) { return rename(tmp, path) == 0; });
}

dc_errcode dc_log_save_all_logs(void)
{
    const char *dir = g_szLogSaveDir;
    if (dir == nullptr) {
        mkdir("/zelkan/ofs1/bios", 0770);
        mkdir(kDefaultDir, 0770);
        dir = kDefaultDir;
    }
    if (std::strlen(dir) > 111) {
        std::printf("File path length too long, must less %d", 112);
        return kBadParam;
    }
    char base[128];
    if (snprintf_s(base, sizeof base, sizeof base - 1, "%s/QIVLOG", dir) < 0)
        return kNoFit;
    char newest[160];
    std::snprintf(newest, sizeof newest, "%s0.TGZ", base);
    const uint32_t count = g_dwMaxLogSaveNum;

    // The series shifts only once the new package exists.
    bool fits = true;
    const dc_errcode rc = build_package(newest, [&](const char *tmp) {
        if (count > 1) {
            fits = run<kCmdLen>(nullptr, "rm -f %s%u.TGZ", base, count - 1);
            for (uint32_t k = count - 1; fits && k-- > 0;) {
                fits = run<kCmdLen>(nullptr, "mv %s%u.TGZ %s%u.TGZ", base, k, base, k + 1);
                char moved[160];
                std::snprintf(moved, sizeof moved, "%s%u.TGZ", base, k + 1);
                chmod(moved, 0660);
            }
        }
        return fits && rename(tmp, newest) == 0;
    });
    if (rc == DC_OK) {
        if (g_dc_log_public != nullptr)
            varda::log::area_clear(*g_dc_log_public);
        for (const dc_log_module_node *n = g_dc_log_module; n != nullptr; n = n->next)
            varda::log::area_clear(*n);
    }
    varda::log::log_cmdline("@after log backup");
    return !fits ? kNoFit : rc;
}

dc_errcode dc_log_dump_init(const char *path, uint32_t period)
{
    if (path != nullptr && strcpy_s(g_dump_path, sizeof g_dump_path, path) != 0)
        return kBadParam;
    if (period != 0)
        g_dump_period = period;
    dc_task_id task = nullptr;
    return dc_task_create(&task, "BspLogDump", dump_task, nullptr, 1, 0x8000, 1);
}

int dc_save_flash_log(uint32_t index, uint32_t offset, const char *path)
{
    if (path == nullptr) {
        dc_log_msg(kFlashLog, "Invalid parameter for dump flash log\n");
        return kBadParam;
    }
    constexpr uint32_t kHead = 64;
    constexpr uint32_t kMagic = 0x5A5AA5A5;
    constexpr uint32_t kMaxData = 0xFFFC0;
    std::unique_ptr<char, void (*)(void *)> real(static_cast<char *>(dc_malloc_zero(PATH_MAX + 1, 0x1B10000)),
                                                 dc_free);
    if (!real)
        return 5;
    if (std::strlen(path) > PATH_MAX || realpath(path, real.get()) == nullptr)
        return 1;
    FILE *file = std::fopen(real.get(), "w");
    if (file == nullptr) {
        dc_log_msg(kFlashLog, "Open file(%s) failed\n", real.get());
        return kOpenFailed;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> out(file, std::fclose);

    auto word = [](const uint8_t *p, uint32_t off) {
        uint32_t v;
        std::memcpy(&v, p + off, 4);
        return v;
    };
    std::array<uint8_t, kHead> head{};
    if (dc_errcode rc = dc_flash_read(index, offset, kHead, head.data()); rc != DC_OK) {
        dc_log_msg(kFlashLog, "Read flash failed: index=0x%x, offset=0x%x, size=%d\n", index, offset, int(kHead));
        return int(rc);
    }
    if (word(head.data(), 0) != kMagic) {
        dc_log_msg(kFlashLog, "No flash log record(magic: 0x%x)\n", word(head.data(), 0));
        return kFailed;
    }
    const uint32_t size = word(head.data(), 12);
    if (size > kMaxData) {
        dc_log_msg(kFlashLog, "Head size too large\n");
        return kFailed;
    }
    std::unique_ptr<uint8_t, void (*)(void *)> buf(static_cast<uint8_t *>(dc_malloc(size + kHead, 0x1B10000)),
                                                   dc_free);
    if (!buf) {
        dc_log_msg(kFlashLog, "Malloc failed for save flash log: size=0x%x\n", size);
        return kNoMemory;
    }
    if (dc_errcode rc = dc_flash_read(index, offset, size + kHead, buf.get()); rc != DC_OK) {
        dc_log_msg(kFlashLog, "Read flash log failed: size=0x%x\n", size);
        return int(rc);
    }
    // The writer may have changed the record between the two reads.
    if (word(buf.get(), 0) != kMagic) {
        dc_log_msg(kFlashLog, "Invalid flash log magic: 0x%x\n", word(buf.get(), 0));
        return kFailed;
    }
    const uint32_t rd = word(buf.get(), 8);
    const uint32_t wr = word(buf.get(), 16);
    if (wr <= rd) {
        dc_log_msg(kFlashLog, "No flash log record\n");
        return 0;
    }
    const uint32_t len = wr - rd;
    if (len > 0x100000 || wr > size) {
        dc_log_msg(kFlashLog, "Invaild log size: %uz\n", len);
        return kBadParam;
    }
    const uint8_t *data = buf.get() + kHead + rd;
    std::size_t done = 0;
    for (int i = 0; i < 5 && done < len; ++i)
        done += std::fwrite(data + done, 1, len - done, out.get());
    // The head is consumed only once the copy is safely on disk.
    FILE *f = out.release();
    const bool synced = done == len && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    const bool closed = std::fclose(f) == 0;
    if (!synced || !closed) {
        dc_log_msg(kFlashLog, "Write flash log to file failed\n");
        return 9;
    }
    std::memcpy(head.data(), buf.get(), kHead);
    std::memcpy(head.data() + 16, &rd, 4);
    const uint32_t dumps = word(head.data(), 24) + 1;
    std::memcpy(head.data() + 24, &dumps, 4);
    if (dc_errcode rc = dc_flash_write(index, offset, kHead, head.data()); rc != DC_OK) {
        dc_log_msg(kFlashLog, "Clean flash log failed\n");
        return int(rc);
    }
    return 0;
}

}  // extern "C"
