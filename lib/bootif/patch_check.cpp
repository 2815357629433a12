// Patch check files and the digests behind them.  The boot loader checks
// every patch file against a line of patchfile.md5 and of patchfile.sha256
// before it starts the patch; lines are only ever appended here.
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level MD5 and SHA-256 calls
#include <varda/bootif.h>

#include <dirent.h>
#include <fcntl.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bootif_files.h"
#include "bootif_log.h"
#include "patch_check.h"

namespace varda::bootif {

namespace {

// The check file is opened for reading and writing with every write going to its end, is created
// when absent, and is not opened through a symbolic link as its last component.
constexpr int kCheckFileFlags = O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW;
// The version buffer holds 256 bytes, but the terminator goes at index 249, so at most 249
// characters of cur_version come before "nextpatch".
constexpr std::size_t kCurVersionSize = 250;

// snprintf into a buffer of kPatchPathSize bytes; false when cut.
template <class... Args>
bool format_path(char *out, const char *fmt, Args... args)
{
    // The output buffer must hold kPatchPathSize bytes. A negative result means an output error,
    // and a result of kPatchPathSize or more means the path was cut.
    const int n = std::snprintf(out, kPatchPathSize, fmt, args...);
    return n >= 0 && static_cast<std::size_t>(n) < kPatchPathSize;
}

// Entry types from lstat where the file system does not give them.
bool is_directory(const dirent *entry, const char *path)
{
    if (entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_DIR;
    // lstat does not follow links, so a symbolic link is neither a directory nor a regular file
    // here, and opendirtree only logs it.
    struct stat st {};
    return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const dirent *entry, const char *path)
{
    if (entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_REG;
    struct stat st {};
    return ::lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The path is changed in place: the three characters after its first "R" become "000". The line is
// then the digest in lowercase hex, two spaces, "/mnt" and the changed path. For example, bytes
// {0xab, 0x01} with "/opt/R015/x" give "ab01  /mnt/opt/R000/x\n".
bool format_check_line(char *path, const uint8_t *digest, std::size_t n, std::string &out)
{
    char *r = std::strchr(path, 'R');
    // Three characters must follow the "R", or "000" would run over the
    // terminator.
    if (r == nullptr || ::strnlen(r + 1, 3) < 3)
        return false;
    std::memcpy(r + 1, "000", 3);
    static constexpr char kHex[] = "0123456789abcdef";
    out.clear();
    out.reserve(n * 2 + std::strlen(path) + 8);
    for (std::size_t i = 0; i < n; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xF];
    }
    out += "  /mnt";
    out += path;
    out += '\n';
    return true;
}

// Returns 0 only when one write takes the whole line. The line is appended, so an earlier line for
// the same file stays.
int write_checksum_file(const char *check_file, char *path, const uint8_t *digest, std::size_t n)
{
    if (check_file == nullptr || path == nullptr || digest == nullptr)
        return -1;
    // The path is checked first, so that a refused line leaves no trace,
    // not even an empty check file.
    std::string line;
    if (!format_check_line(path, digest, n, line))
        return -1;
    UniqueFd fd(open_realpath(check_file, kCheckFileFlags, 0600, true));
    if (!fd.ok()) {
        syslog(LOG_ERR, "Open %s error.\n", check_file);
        BOOTIF_ERR("GetCheckPathFd fail! \n");
        return -1;
    }
    // The size is read before the write so that a partial append can be cut back to it.
    struct stat st {};
    const bool sized = ::fstat(fd.get(), &st) == 0;
    const ssize_t w = ::write(fd.get(), line.data(), line.size());
    if (w == static_cast<ssize_t>(line.size()))
        return 0;
    // A cut line would make the whole file fail its check: take it back.
    if (w > 0 && sized)
        (void)!::ftruncate(fd.get(), st.st_size);
    return -1;
}

// cur_version and "nextpatch" are joined with no separator, so a value of "/opt/v1/" gives
// "/opt/v1/nextpatch".
int get_mpu_patch_tree(char *out)
{
    std::array<char, 256> cur{};
    if (GetEnv("cur_version", cur.data()) != 0) {
        BOOTIF_ERR("GetSysWorkPath fail. \n");
        return -1;
    }
    cur[kCurVersionSize - 1] = '\0';
    if (!format_path(out, "%s%s", cur.data(), "nextpatch")) {
        BOOTIF_ERR("get mpu patch file failed! iRet = 0x%x .\n", static_cast<unsigned>(-1));
        return -1;
    }
    return 0;
}

// Gives the same tree plus "/name". The check files are found through this path when they are
// removed, filled and copied.
int get_mpu_patch_path(char *out, const char *name)
{
    if (out == nullptr || name == nullptr)
        return -1;
    std::array<char, 256> cur{};
    if (GetEnv("cur_version", cur.data()) != 0) {
        BOOTIF_ERR("GetSysWorkPath fail. \n");
        return -1;
    }
    cur[kCurVersionSize - 1] = '\0';
    if (!format_path(out, "%s%s/%s", cur.data(), "nextpatch", name)) {
        BOOTIF_ERR("get mpu patch file failed! iRet = 0x%x .\n", static_cast<unsigned>(-1));
        return -1;
    }
    return 0;
}

// The unlink result is ignored, so a missing check file still gives 0. Only a path that cannot be
// built gives -1.
int RemoveMpuPatchCheckFile(const char *name)
{
    std::array<char, kPatchPathSize> path{};
    if (get_mpu_patch_path(path.data(), name) != 0)
        return -1;
    (void)::unlink(path.data());
    BOOTIF_INFO("Remove Mpu patch file = %s .\n", path.data());
    return 0;
}

// Appends one md5 line and one sha256 line for a patch file. A failed append is only logged. A
// non-zero result comes only from a bad path or a failed read.
int checksum_patch_file(const char *path)
{
    std::array<char, kPatchPathSize> md5_file{};
    std::array<char, kPatchPathSize> sha_file{};
    if (path == nullptr || get_mpu_patch_path(md5_file.data(), kMd5CheckName) != 0 ||
        get_mpu_patch_path(sha_file.data(), kSha256CheckName) != 0)
        return -1;
    // The check files lie in the tree being walked, and listing them inside themselves would be
    // wrong.
    if (std::strcmp(path, md5_file.data()) == 0 || std::strcmp(path, sha_file.data()) == 0)
        return 0;
    std::vector<char> content;
    std::size_t len = 0;
    if (const int r = read_whole_file(path, content, len); r != 0)
        return r;
    const auto *bytes = reinterpret_cast<const uint8_t *>(content.data());

    // Each line changes its own copy of the path.
    std::array<uint8_t, MD5_DIGEST_LENGTH> md{};
    ::MD5(bytes, len, md.data());
    // format_check_line rewrites the characters after "R", and `path` is const, so each line is
    // built from a fresh copy.
    std::array<char, kPatchPathSize> line_path{};
    std::snprintf(line_path.data(), line_path.size(), "%s", path);
    if (write_checksum_file(md5_file.data(), line_path.data(), md.data(), md.size()) != 0)
        BOOTIF_ERR("write %s m.d.5 To %s unOK! \n", path, md5_file.data());

    std::array<uint8_t, SHA256_DIGEST_LENGTH> sha{};
    ::SHA256(bytes, len, sha.data());
    std::snprintf(line_path.data(), line_path.size(), "%s", path);
    if (write_checksum_file(sha_file.data(), line_path.data(), sha.data(), sha.size()) != 0)
        BOOTIF_ERR("write %s s.h.a To %s unOK! \n", path, sha_file.data());
    return 0;
}

// Walks the tree depth first and appends check lines for every regular file. The first cut path,
// failed subtree or failed checksum stops the walk, and the function returns -1. Other entry types
// are logged and skipped.
int opendirtree(const char *dir)
{
    DIR *d = dir != nullptr ? ::opendir(dir) : nullptr;
    if (d == nullptr) {
        BOOTIF_ERR("opendir fail father_path: %s \n", dir != nullptr ? dir : "(null)");
        return -1;
    }
    int ret = 0;
    std::array<char, kPatchPathSize> path{};
    while (const dirent *entry = ::readdir(d)) {
        // This skips ".", "..", and every hidden entry as well.
        if (entry->d_name[0] == '.')
            continue;
        // A cut path would name another file, so the walk stops here.
        if (!format_path(path.data(), "%s/%s", dir, entry->d_name)) {
            ret = -1;
            break;
        }
        if (is_directory(entry, path.data())) {
            if (opendirtree(path.data()) != 0) {
                BOOTIF_ERR("opendirtree %s failed.\n", path.data());
                ret = -1;
                break;
            }
        } else if (is_regular(entry, path.data())) {
            if (checksum_patch_file(path.data()) != 0) {
                BOOTIF_ERR("checksum %s failed.\n", path.data());
                ret = -1;
                break;
            }
        } else {
            BOOTIF_ERR("entry name: %s, entry type: %d  is not supported\n", entry->d_name, entry->d_type);
        }
    }
    ::closedir(d);
    return ret;
}

// Copies the named check file from the patch tree to dir/name. Failures are only logged, and the
// caller gets no result.
void copy_mpu_patch_check_file(const char *dir, const char *name)
{
    std::array<char, kPatchPathSize> src{};
    if (get_mpu_patch_path(src.data(), name) != 0) {
        BOOTIF_ERR("BuildMpuPatchCheckFile fail!\n");
        return;
    }
    BOOTIF_ERR("Copy Mpu patch Src = %s .\n", src.data());
    std::array<char, kPatchPathSize> dst{};
    if (!format_path(dst.data(), "%s/%s", dir, name)) {
        BOOTIF_ERR("add dst  patch file failed! iRet = 0x%x .\n", static_cast<unsigned>(-1));
        return;
    }
    BOOTIF_ERR("Copy Mpu patch Dst = %s .\n", dst.data());
    const int r = CopyFile(src.data(), dst.data());
    if (r != 0)
        BOOTIF_ERR("copy file to bootbak: %s failed! iRet = 0x%x .\n", dst.data(), static_cast<unsigned>(r));
    else
        BOOTIF_ERR("Copy Mpu patch Success .\n");
}

// Splits on "/" and is true when any component is exactly "..". For "/..", the empty first
// component passes, and the rest, "..", matches. "a/..b" gives false.
bool has_dot_dot(std::string_view path)
{
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        if (path.substr(0, slash) == "..")
            return true;
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return false;
}

// A field with no terminator within its width is refused. For width 8 holding "abc\0", out is
// "abc". The view points into the field itself.
bool field_text(const uint8_t *field, std::size_t width, std::string_view &out)
{
    const auto *text = reinterpret_cast<const char *>(field);
    const std::size_t len = ::strnlen(text, width);
    if (len == width)
        return false;
    out = std::string_view(text, len);
    return true;
}

}  // namespace varda::bootif

extern "C" {

unsigned char *md5(const void *data, size_t len, unsigned char *out)
{
    return ::MD5(static_cast<const unsigned char *>(data), len, out);
}

// Returns MD5_Final's result, which OpenSSL sets to 1 on success. The results of Init and Update
// are not checked.
int md5_wd(const void *data, size_t len, unsigned char *out)
{
    MD5_CTX ctx;
    ::MD5_Init(&ctx);
    ::MD5_Update(&ctx, data, len);
    return ::MD5_Final(out, &ctx);
}

// Always returns 0, whatever md5_wd reports.
int bsp_md5_checksum(const void *data, size_t len, unsigned char *out)
{
    (void)md5_wd(data, len, out);
    return 0;
}

unsigned char *sha256_sum(const void *data, size_t len, unsigned char *out)
{
    return ::SHA256(static_cast<const unsigned char *>(data), len, out);
}

// Returns SHA256_Final's result, which is 1 on success. The earlier steps go unchecked.
int sha256_wd(const void *data, size_t len, unsigned char *out)
{
    SHA256_CTX ctx;
    ::SHA256_Init(&ctx);
    ::SHA256_Update(&ctx, data, len);
    return ::SHA256_Final(out, &ctx);
}

// Always returns 0, whatever sha256_wd reports.
int bsp_sha256_checksum(const void *data, size_t len, unsigned char *out)
{
    (void)sha256_wd(data, len, out);
    return 0;
}

}  // extern "C"
