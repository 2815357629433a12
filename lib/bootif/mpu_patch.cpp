// MPU patch install, preload and removal: the patch files go where the next
// start finds them (/boot/nextpatch/root, and /bootbak/nextpatch/root when
// the backup area is mounted of its own), with check files that list them,
// or are taken away again.
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level MD5 and SHA-256 calls
#include <varda/bootif.h>

#include <fcntl.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bootif_files.h"
#include "bootif_log.h"
#include "env_value.h"
#include "patch_check.h"

namespace varda::bootif {

namespace {

using PathBuf = std::array<char, kPatchPathSize>;

constexpr const char *kPreloadSource = "/temp/patch_temp_mnt";
constexpr const char *kInstallTree = "/mnt/opt/rel2R015p03";
constexpr uint32_t kFirstPreloadType = BSP_MTD_BOOT0;
constexpr uint32_t kLastPreloadType = BSP_MTD_DTB0;

template <class... Args>
bool format_path(PathBuf &out, const char *fmt, Args... args)
{
    const int n = std::snprintf(out.data(), out.size(), fmt, args...);
    return n >= 0 && static_cast<std::size_t>(n) < out.size();
}

// Directory and file name of a patch message; false when either runs past
// its field or would lead out of the patch trees.
bool patch_location(const pdtif_msg *msg, std::string_view &dir, std::string_view &name)
{
    const pdtif_patch_info *info = patch_info(msg);
    if (!field_text(info->dir, dir) || !field_text(info->name, name)) {
        BOOTIF_ERR("patch directory or file name too long\n");
        return false;
    }
    if (has_dot_dot(dir) || has_dot_dot(name)) {
        BOOTIF_ERR("patch path %.*s/%.*s refused\n", static_cast<int>(dir.size()), dir.data(),
                   static_cast<int>(name.size()), name.data());
        return false;
    }
    return true;
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string collapse_slashes(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (const char c : path)
        if (c != '/' || out.empty() || out.back() != '/')
            out += c;
    return out;
}

// The check line names the file whose path ends with `tail` (which starts
// with "/", so the match falls on a component boundary).
bool names_file(std::string_view line, std::string_view tail)
{
    const std::size_t sep = line.find("  ");
    if (sep == std::string_view::npos)
        return false;
    return collapse_slashes(line.substr(sep + 2)).ends_with(tail);
}

// The update lock over a rewrite of the boot files and their check files,
// as every rewrite of the boot partitions takes it (failures logged).
class UpdateLock {
public:
    UpdateLock() : fd_(update_lock(-1, LOCK_EX))
    {
        if (fd_ < 0)
            BOOTIF_ERR("supdate norflash set lock fail.......\r\n");
    }
    ~UpdateLock() { release(); }
    UpdateLock(const UpdateLock &) = delete;
    UpdateLock &operator=(const UpdateLock &) = delete;
    bool held() const { return fd_ >= 0; }
    // Given back before the scope ends; false when that failed.
    bool release()
    {
        const bool ok = fd_ < 0 || update_lock(fd_, LOCK_UN) == 0;
        if (!ok)
            BOOTIF_ERR("supdate norflash unset lock fail.......\r\n");
        fd_ = -1;
        return ok;
    }

private:
    int fd_;
};

// One check file of /boot/nextpatch/root rewritten with the replaced file's
// new line first and every other old line after it, in order.  The new
// content goes into a temporary file that replaces the check file only once
// it is whole, so a failure or a crash leaves the old check file.
class CheckFileRewrite {
public:
    CheckFileRewrite(std::string file, bool create) : file_(std::move(file)), tmp_(file_ + "_tmp"), create_(create) {}
    ~CheckFileRewrite()
    {
        if (pending_)
            (void)::unlink(tmp_.c_str());
    }
    CheckFileRewrite(const CheckFileRewrite &) = delete;
    CheckFileRewrite &operator=(const CheckFileRewrite &) = delete;

    // Writes the temporary file: false on failure.
    bool prepare(const std::string &new_line, std::string_view tail, const char *source, const char *what)
    {
        (void)::unlink(tmp_.c_str());
        std::string old;
        bool exists = true;
        if (!read_old(old, exists))
            return false;
        if (!exists && !create_)
            return true;  // nothing lists the file
        UniqueFd fd(::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        pending_ = fd.ok();
        if (!fd.ok() || !write_all(fd.get(), new_line)) {
            BOOTIF_ERR("write %s %s To %s unOK! \n", source, what, tmp_.c_str());
            return false;
        }
        std::string kept;
        kept.reserve(old.size());
        for (std::size_t pos = 0; pos < old.size();) {
            std::size_t end = old.find('\n', pos);
            end = end == std::string::npos ? old.size() : end + 1;
            const std::string_view line(old.data() + pos, end - pos);
            if (!names_file(line.substr(0, line.ends_with('\n') ? line.size() - 1 : line.size()), tail))
                kept += line;
            pos = end;
        }
        if (!write_all(fd.get(), kept) || ::fsync(fd.get()) != 0) {
            BOOTIF_ERR("write %s to %s fail, errno:%d.\n", file_.c_str(), tmp_.c_str(), errno);
            return false;
        }
        ready_ = true;
        return true;
    }

    // Moves the temporary file onto the check file: false on failure.
    bool commit()
    {
        if (!ready_)
            return true;
        if (::rename(tmp_.c_str(), file_.c_str()) != 0) {
            BOOTIF_ERR("rename errno:%d tmp:%s md5f:%s\n", errno, tmp_.c_str(), file_.c_str());
            return false;
        }
        pending_ = false;
        const std::string dir = file_.substr(0, file_.rfind('/'));
        UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dfd.ok())
            (void)::fsync(dfd.get());
        return true;
    }

private:
    bool read_old(std::string &old, bool &exists)
    {
        UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.ok()) {
            BOOTIF_ERR("open %s fail, errno:%d\n", file_.c_str(), errno);
            exists = false;
            return errno == ENOENT;
        }
        std::array<char, 4096> buf{};
        ssize_t n;
        while ((n = ::read(fd.get(), buf.data(), buf.size())) != 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            old.append(buf.data(), static_cast<std::size_t>(n));
        }
        return true;
    }

    std::string file_;
    std::string tmp_;
    bool create_;
    bool pending_ = false;  // the temporary file exists
    bool ready_ = false;    // and holds the whole new content
};

// Both check files of /boot/nextpatch/root get the preloaded file's new
// digests, under the update lock so that two preloads do not interleave:
// true when both were replaced.
bool rewrite_check_files(const std::string_view dir, const std::string_view name, const char *install_path,
                         const std::vector<char> &content, const char *source)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(content.data());
    const std::size_t len = content.size() - 1;
    std::array<uint8_t, MD5_DIGEST_LENGTH> md{};
    ::MD5(bytes, len, md.data());
    std::array<uint8_t, SHA256_DIGEST_LENGTH> sha{};
    ::SHA256(bytes, len, sha.data());

    // The line lists the install path without its leading "/mnt".
    std::array<std::string, 2> lines;
    PathBuf path{};
    const bool formatted =
        format_path(path, "%s", install_path + 4) && format_check_line(path.data(), md.data(), md.size(), lines[0]) &&
        format_path(path, "%s", install_path + 4) && format_check_line(path.data(), sha.data(), sha.size(), lines[1]);
    if (!formatted) {
        BOOTIF_ERR("write %s m.d.5 To %s unOK! \n", source, kMd5CheckName);
        return false;
    }
    const std::string tail = collapse_slashes("/" + std::string(dir) + "/" + std::string(name));
    const std::string root = kBootPatchRoot;

    UpdateLock lock;
    if (!lock.held())
        return false;
    // The md5 file always lists the file; a sha256 file beside it is kept in
    // step with it, and replaced first so that a new md5 file means both.
    CheckFileRewrite md5_file(root + "/" + kMd5CheckName, true);
    CheckFileRewrite sha_file(root + "/" + kSha256CheckName, false);
    bool ok = md5_file.prepare(lines[0], tail, source, "m.d.5") && sha_file.prepare(lines[1], tail, source, "s.h.a");
    return ok && sha_file.commit() && md5_file.commit();
}

// Writes the preloaded file into its partition of flash set 0 under the
// update lock: true on success or when the backend has no partitions.
bool flash_preloaded(const char *target, uint32_t type)
{
    if (g_fun_list_intf.get_mtd_num_by_type == nullptr) {
        BOOTIF_ERR("update fun is null, no update\n");
        return true;
    }
    UpdateLock lock;
    if (!lock.held())
        return false;
    bool ok = false;
    uint32_t num = 0;
    std::array<char, 64> device{};
    if (g_fun_list_intf.get_mtd_num_by_type(type, &num) != 0) {
        BOOTIF_ERR("can't get mtdnum from type 0x%x\n", type);
    } else {
        const int n = std::snprintf(device.data(), device.size(), "%s%u", "/dev/mtdblock", num);
        ok = n > 0 && static_cast<std::size_t>(n) < device.size() &&
             cmp_and_flush_flash(target, kPatchPathSize, device.data(), device.size()) == 0;
    }
    return lock.release() && ok;
}

}  // namespace

}  // namespace varda::bootif

using namespace varda::bootif;  // NOLINT: this file's own helpers

extern "C" {

int SetMpuPatchFlag(int, pdtif_msg *msg)
{
    BOOTIF_INFO("SetMpuPatchFlag enter\n");
    if (msg == nullptr)
        return -1;
    PathBuf tree{};
    if (get_mpu_patch_tree(tree.data()) != 0)
        return -1;
    std::string_view dir, name;
    if (!patch_location(msg, dir, name))
        return -1;
    // The directory is joined onto the trees as it is: it must start a
    // component of its own.
    if (!dir.empty() && dir.front() != '/') {
        BOOTIF_ERR("patch directory %.*s refused\n", static_cast<int>(dir.size()), dir.data());
        return -1;
    }
    const std::string d(dir);
    const std::string n(name);
    PathBuf src{}, dst_dir{}, dst{}, bak_dir{}, bak{};
    if (!format_path(src, "%s%s/%s", tree.data(), d.c_str(), n.c_str()) ||
        !format_path(dst_dir, "%s%s", kBootPatchRoot, d.c_str()) ||
        !format_path(dst, "%s/%s", dst_dir.data(), n.c_str()) ||
        !format_path(bak_dir, "%s%s", kBackPatchRoot, d.c_str()) ||
        !format_path(bak, "%s/%s", bak_dir.data(), n.c_str()))
        return -1;
    BOOTIF_INFO("aucSrcFile = %s, aucDstFile = %s, aucDstBakFile = %s\n", src.data(), dst.data(), bak.data());

    // The check files are rebuilt and copied under the update lock that the
    // preload holds for its own rewrite of them: two handlers at once would
    // leave one tree's check files from the other's state.
    UpdateLock lock;
    if (!lock.held())
        return -1;
    // Lines are appended, so the check files are built again from nothing.
    if (RemoveMpuPatchCheckFile(kMd5CheckName) != 0)
        BOOTIF_ERR("RemoveMpuPatchCheckFile failed!\n");
    if (RemoveMpuPatchCheckFile(kSha256CheckName) != 0)
        BOOTIF_ERR("RemoveMpuPatchCheckFile fail!\n");
    if (const int r = opendirtree(tree.data()); r != 0) {
        BOOTIF_ERR("opendirtree(%s) failed, iRet = 0x%x .\n", tree.data(), static_cast<unsigned>(r));
        return -1;
    }
    if (bsp_mkdir_parents(dst_dir.data()) != 0) {
        BOOTIF_INFO("mkdir %s failed. \n", dst_dir.data());
        return -1;
    }
    if (bsp_mkdir_parents(bak_dir.data()) != 0)
        BOOTIF_ERR("mkdir %s failed. \n", bak_dir.data());
    if (const int r = CopyFile(src.data(), dst.data()); r != 0) {
        BOOTIF_ERR("copy file: %s failed! iRet = 0x%x .\n", dst.data(), static_cast<unsigned>(r));
        return -1;
    }
    const bool bak_mounted = Check_Mnt_Back("/", kBackPatchRoot) == 0;
    if (bak_mounted) {
        if (const int r = CopyFile(src.data(), bak.data()); r != 0)
            BOOTIF_ERR("copy file to bootbak: %s failed! iRet = 0x%x .\n", bak.data(), static_cast<unsigned>(r));
    }
    copy_mpu_patch_check_file(kBootPatchRoot, kMd5CheckName);
    copy_mpu_patch_check_file(kBootPatchRoot, kSha256CheckName);
    if (bak_mounted) {
        copy_mpu_patch_check_file(kBackPatchRoot, kMd5CheckName);
        copy_mpu_patch_check_file(kBackPatchRoot, kSha256CheckName);
    }
    (void)lock.release();

    EnvValue stat;
    if (get_env_value("mpu_patch_stat", stat) == 0 && std::string_view(stat.data()).starts_with("delete")) {
        BOOTIF_ERR("reload:clearenv mpu patch state start\n");
        (void)ClrEnv("mpu_patch_stat");
    }
    BOOTIF_ERR("setenv mpu_patchflag/mpu_patch_valid start\n");
    int ret = SetEnv("mpu_patchflag", "enable");
    ret |= SetEnv("mpu_patch_valid", "yes");
    if (ret != 0) {
        BOOTIF_ERR("setenv mpu_patchflag/mpu_patch_valid fail, iRet = 0x%x .\n", static_cast<unsigned>(ret));
        return -1;
    }
    if (const int r = SaveEnv(); r != 0) {
        BOOTIF_ERR("saveenv mpu_patchflag/mpu_patch_valid fail, iRet = 0x%x .\n", static_cast<unsigned>(r));
        return -1;
    }
    BOOTIF_ERR("SetMpuPatchFlag success! \n");
    return 0;
}

int ClearMpuPatchFlag(int, pdtif_msg *)
{
    BOOTIF_INFO("ClearMpuPatchFlag enter. \n");
    syslog(LOG_ERR, "bsp_update_norflash_data_area recover boot files to flash \n");
    if (update_norflash_data_area() != 0)
        BOOTIF_INFO("bsp_update_norflash_data_area fail!\n");
    if (RemoveMpuPatchCheckFile(kMd5CheckName) != 0)
        BOOTIF_ERR("RemoveMpuPatchCheckFile failed!\n");
    if (RemoveMpuPatchCheckFile(kSha256CheckName) != 0)
        BOOTIF_ERR("RemoveMpuPatchCheckFile fail!\n");
    (void)::unlink("/boot/.verlist");
    remove_patch_trees();

    int ret = SetEnv("mpu_patchflag", "");
    ret |= SetEnv("mpu_patch_valid", "");
    ret |= SetEnv("mpu_patch_stat", "delete");
    ret |= SetEnv("mpu_patch_err_retry", "0");
    ret |= SetEnv("mpu_patch_err_roll", "0");
    if (ret != 0) {
        BOOTIF_ERR("setenv mpu_patchflag/mpu_patch_valid fail, iRet = 0x%x \n", static_cast<unsigned>(ret));
        return -1;
    }
    if (const int r = SaveEnv(); r != 0) {
        BOOTIF_ERR("saveenv mpu_patchflag/mpu_patch_valid fail, iRet = 0x%x \n", static_cast<unsigned>(r));
        return -1;
    }
    BOOTIF_INFO("ClearMpuPatchFlag success! \n");
    return 0;
}

int set_mpu_preload_patch_flag(int, pdtif_msg *msg)
{
    std::string_view package, dir, name;
    if (msg == nullptr) {
        BOOTIF_ERR("malloc fail or args invalid.\n");
        return 1;
    }
    const pdtif_patch_info *info = patch_info(msg);
    if (!field_text(info->package, package) || !patch_location(msg, dir, name))
        return 1;
    if (has_dot_dot(package)) {
        BOOTIF_ERR("patch package %.*s refused\n", static_cast<int>(package.size()), package.data());
        return 1;
    }
    const std::string p(package), d(dir), n(name);
    PathBuf src{}, dst_dir{}, md5_file{}, dst{}, install{};
    // A cut path would name another file: nothing is touched unless all fit.
    const bool built = format_path(src, "%s/%s", kPreloadSource, p.c_str()) &&
                       format_path(dst_dir, "%s/%s", kBootPatchRoot, d.c_str()) &&
                       format_path(md5_file, "%s/%s", kBootPatchRoot, kMd5CheckName) &&
                       format_path(dst, "%s/%s", dst_dir.data(), n.c_str()) &&
                       format_path(install, "%s/%s/%s", kInstallTree, d.c_str(), n.c_str());
    if (!built) {
        BOOTIF_ERR("snprintf_truncated_s failed: %d\n", -1);
        return 1;
    }
    BOOTIF_ERR("dst_path: %s\n", dst_dir.data());
    BOOTIF_ERR("md5_file: %s\n", md5_file.data());
    BOOTIF_ERR("src_file: %s\n", src.data());
    BOOTIF_ERR("dst_file: %s\n", dst.data());
    BOOTIF_ERR("file_md5_patch: %s\n", install.data());

    if (bsp_mkdir_parents(dst_dir.data()) != 0)
        return 1;
    {
        std::vector<char> content;
        std::size_t len = 0;
        if (read_whole_file(src.data(), content, len) != 0)
            return 1;
        if (!rewrite_check_files(dir, name, install.data(), content, src.data()))
            return 1;
    }
    if (CopyFile_s(src.data(), src.size(), dst.data(), dst.size()) != 0) {
        BOOTIF_ERR("copy src file %s to dst file %s fail.\n", src.data(), dst.data());
        return 1;
    }
    const char *owner = info->owner;
    const auto type = static_cast<uint32_t>(std::strtoul(owner, nullptr, 16));
    BOOTIF_ERR("file_type:0x%x acOwnerName:%s\n", type, owner);
    if (type < kFirstPreloadType || type > kLastPreloadType || !flash_preloaded(dst.data(), type)) {
        BOOTIF_ERR("preload file 0x%x fail.\n", type);
        return 1;
    }

    int ret = SetEnv("mpu_patch_stat", "");
    ret |= SetEnv("mpu_patchflag", "enable");
    if (dir.size() >= 1 && dir.substr(1) == "boot")
        ret |= SetEnv("mpu_boot_patchflag", "enable");
    ret |= SetEnv("mpu_patch_valid", "yes");
    ret |= SaveEnv();
    if (ret != 0)
        BOOTIF_ERR("saveenv mpu_patchflag/mpu_patch_valid not success, ret = 0x%x .", static_cast<unsigned>(ret));
    return ret;
}

}  // extern "C"
