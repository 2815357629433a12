// File compare, copy and flush to flash: boot files live as files under
// /boot and as raw images in flash partitions (/dev/mtdblock<n>).
#include <varda/bootif.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <brakset.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "bootif_files.h"
#include "bootif_log.h"

namespace varda::bootif {

namespace {

// Both ends_equal and the size checks rely on this: a comparison reads the first and the last 512
// bytes, so inputs shorter than that are rejected before it runs.
constexpr std::size_t kWindow = 512;              // compared at each end
// 1 MiB per write call, so an image of 0x250000 bytes goes out as writes of 0x100000, 0x100000 and
// 0x50000 bytes at offsets 0, 0x100000 and 0x200000.
constexpr std::size_t kChunk = 0x100000;          // largest flash write
constexpr uint32_t kMaxBodyLen = 0x7FFFFE9F;      // body length + 352 must fit an int
constexpr std::string_view kMtdBlock = "/dev/mtdblock";

// Flash sources and destinations go through O_SYNC descriptors.
constexpr int kFlashSrcFlags = O_RDONLY | O_SYNC | O_NOFOLLOW;
// Destinations need read access too, because their contents are mapped and compared before
// anything is written.
constexpr int kFlashDstFlags = O_RDWR | O_SYNC | O_NOFOLLOW;

// Names of boot images, whose head is checked before they reach flash.
bool is_boot_image(std::string_view resolved)
{
    // A plain substring test on the resolved path, so a directory or file whose name merely
    // contains one of these words also counts as a boot image.
    for (std::string_view key : {"bios", "initrd", "Image"})
        if (resolved.find(key) != std::string_view::npos)
            return true;
    return false;
}

// Returns the size by seeking to the end, which leaves the file offset there; callers that read
// afterwards must seek back first. A negative result means lseek failed.
off_t file_size(int fd)
{
    const off_t size = ::lseek(fd, 0, SEEK_END);
    return size;
}

// Compares only the first and the last kWindow bytes, so two inputs that differ only in the middle
// count as equal; len must be at least kWindow or the second memcmp reads before the start.
bool ends_equal(const uint8_t *a, const uint8_t *b, std::size_t len)
{
    return std::memcmp(a, b, kWindow) == 0 &&
           std::memcmp(a + len - kWindow, b + len - kWindow, kWindow) == 0;
}

// The head check of a boot image of len bytes: 0, or -2 (CRC field 0), -3
// (length), -4 (body CRC), -1 (head copy).
int check_image(const uint8_t *image, std::size_t len)
{
    // The head is copied out first so be32 reads from an aligned local buffer rather than from the
    // mapping.
    std::array<uint8_t, SPK_FILE_HEAD_SIZE> head{};
    if (memcpy_s(head.data(), head.size(), image, head.size()) != 0) {
        BOOTIF_ERR("memcpy spkhead err\r\n");
        return -1;
    }
    const uint32_t crc = be32(&head[344]);
    const uint32_t body = be32(&head[340]);
    const auto file_len = static_cast<uint32_t>(len);
    BOOTIF_ERR("file len spk.length(0x%x)  filelen (0x%x)\r\n", body, file_len);
    // A zero CRC field is rejected outright, before the length checks, so a blank or erased head
    // never reaches the CRC computation.
    if (crc == 0) {
        BOOTIF_ERR("spk head CRC err(0x%x)\r\n", crc);
        return -2;
    }
    // Two length rules: a length that is not a multiple of 8 must be exactly head plus body; a
    // multiple of 8 may carry up to 7 padding bytes after the body. For example, with a file_len
    // of 0x2000, a body that leaves 3 spare bytes passes, one that leaves 8 fails.
    if (file_len % 8 != 0) {
        if (body != file_len - SPK_FILE_HEAD_SIZE) {
            BOOTIF_ERR("file len err spk.length(0x%x)  filelen (0x%x)\r\n", body, file_len);
            return -3;
        }
    } else {
        if (file_len - body - SPK_FILE_HEAD_SIZE > 7) {
            BOOTIF_ERR("file len err spk.length(0x%x)  filelen (0x%x)\r\n", body, file_len);
            return -3;
        }
        if (body == 0) {
            BOOTIF_ERR("spk head len err(0x%x)\r\n", body);
            return -3;
        }
    }
    // The CRC covers only the body bytes named in the head, not the padding and not the head
    // itself.
    if (crc16_xmodem({image + SPK_FILE_HEAD_SIZE, body}) != crc)
        return -4;
    return 0;
}

// Writes len bytes at off, once more when the first write falls short.
bool write_chunk(int fd, const uint8_t *src, std::size_t off, std::size_t len, std::size_t total)
{
    // Each attempt seeks again before writing, because a failed or partial write may have moved
    // the offset; the second attempt rewrites the whole chunk from its start.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ssize_t n = -1;
        // Failing the seek leaves n at -1, so a bad seek is treated the same as a failed write.
        if (::lseek(fd, static_cast<off_t>(off), SEEK_SET) == static_cast<off_t>(off))
            n = ::write(fd, src + off, len);
        if (n == static_cast<ssize_t>(len))
            return true;
        if (attempt == 0)
            BOOTIF_ERR("write flash failed, write len(0x%x), ulSrcLen(0x%x), errno(%d)\r\n",
                       static_cast<unsigned>(n), static_cast<unsigned>(total), errno);
        else
            BOOTIF_ERR("write flash failed again, write len(0x%x), ulSrcLen(0x%x), errno(%d)\r\n",
                       static_cast<unsigned>(n), static_cast<unsigned>(total), errno);
    }
    return false;
}

// Both sizes are cast to unsigned long for %lx, so a negative dst_size from a failed lseek prints
// as a large number.
void log_too_large(const char *src, off_t src_size, const char *dst, off_t dst_size)
{
    BOOTIF_ERR("src file(%s) size(0x%lx) more than flash dev(%s) size(0x%lx)\r\n", src,
               static_cast<unsigned long>(src_size), dst, static_cast<unsigned long>(dst_size));
}

}  // namespace

// Any earlier mapping is released first, so a failed map leaves the object empty rather than
// holding the old region. MAP_SHARED means writes through a PROT_WRITE mapping reach the file.
bool Mapping::map(int fd, std::size_t len, int prot)
{
    reset();
    void *addr = ::mmap(nullptr, len, prot, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED)
        return false;
    addr_ = addr;
    len_ = len;
    return true;
}

// Safe to call repeatedly: after the first call addr_ is null and nothing more is unmapped.
void Mapping::reset()
{
    if (addr_ != nullptr)
        ::munmap(addr_, len_);
    addr_ = nullptr;
    len_ = 0;
}

// Rejects null and over-long paths before realpath; callers pass a buffer of kPathMax + 1 bytes as
// out.
bool resolve_path(const char *path, char *out)
{
    if (path == nullptr || ::strnlen(path, kPathMax + 1) > kPathMax)
        return false;
    return ::realpath(path, out) != nullptr;
}

// Loops until len bytes have arrived, retrying on EINTR; end of file before that counts as
// failure, so a true result always means a full buffer.
bool read_full(int fd, void *buf, std::size_t len)
{
    auto *p = static_cast<uint8_t *>(buf);
    while (len > 0) {
        const ssize_t n = ::read(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// Returns an open descriptor or -1. with_mode chooses whether mode is passed to open, which
// matters only with O_CREAT.
int open_realpath(const char *path, int flags, mode_t mode, bool with_mode)
{
    if (path == nullptr) {
        BOOTIF_ERR("pathname check fail! err:%d\n", EINVAL);
        return -1;
    }
    const std::size_t len = ::strnlen(path, kPathMax + 1);
    if (len < 1 || len > kPathMax) {
        BOOTIF_ERR("pathname len check fail! len:0x%x\n", static_cast<unsigned>(len));
        return -1;
    }
    std::array<char, kPathMax + 1> resolved{};
    const char *target = resolved.data();
    // A path that does not exist yet cannot be resolved, so with O_CREAT the caller's own path is
    // opened instead; without it the call fails silently.
    if (::realpath(path, resolved.data()) == nullptr) {
        if ((flags & O_CREAT) == 0)
            return -1;
        target = path;
    }
    int fd = with_mode ? ::open(target, flags | O_CLOEXEC, mode) : ::open(target, flags | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    BOOTIF_ERR("open(%s, 0x%x, 0x%x) errno<%d>\n", target, static_cast<unsigned>(flags),
               static_cast<unsigned>(mode), errno);
    // On failure the file is reopened read-only and that descriptor is returned, possibly -1, so a
    // caller asking for write access may get a read-only one.
    fd = ::open(target, O_RDONLY | O_CLOEXEC);
    BOOTIF_ERR("open file with rdonly %d.\n", fd);
    return fd;
}

// len is the caller's measure of the path, checked here; the path itself is checked again inside
// open_realpath.
int open_realpath_checked(const char *path, std::size_t len, int flags)
{
    if (path == nullptr || len < 1 || len > kPathMax) {
        BOOTIF_ERR("pathname check fail! err:%d\n", EINVAL);
        return -1;
    }
    return open_realpath(path, flags, 0, false);
}

// On success buf holds size + 1 bytes with a zero after the data, because resize zero-fills; len
// excludes that byte. buf is left untouched on any failure.
int read_whole_file(const char *path, std::vector<char> &buf, std::size_t &len)
{
    std::array<char, kPathMax + 1> resolved{};
    if (!resolve_path(path, resolved.data())) {
        BOOTIF_ERR("Realpath %s error.\n", path != nullptr ? path : "(null)");
        return -1;
    }
    UniqueFd fd(::open(resolved.data(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) {
        BOOTIF_ERR("Open path %s failed.\n", resolved.data());
        return -1;
    }
    const off_t size = file_size(fd.get());
    // Empty files and files over INT32_MAX bytes fail; the seek back undoes the move to the end
    // made by file_size.
    if (size <= 0 || size > INT32_MAX || ::lseek(fd.get(), 0, SEEK_SET) != 0)
        return -1;
    std::vector<char> data;
    data.resize(static_cast<std::size_t>(size) + 1);
    // A single read call; a short read is reported as failure rather than retried.
    const ssize_t n = ::read(fd.get(), data.data(), static_cast<std::size_t>(size));
    if (n != size) {
        BOOTIF_ERR("read fail! size-len = 0x%x, 0x%x. \n", static_cast<unsigned>(size),
                   static_cast<unsigned>(n));
        return -1;
    }
    buf = std::move(data);
    len = static_cast<std::size_t>(size);
    return 0;
}

// Creates every directory along path, like mkdir -p, and returns 0 when the last one exists as a
// directory or was created and set to 0777.
int bsp_mkdir_parents(const char *path)
{
    std::array<char, 1024> buf{};
    if (path == nullptr || strcpy_s(buf.data(), buf.size(), path) != 0)
        return -1;
    // Clearing the owner write and execute bits from the umask keeps each new intermediate
    // directory usable by its owner, so the next level can be created inside it.
    const mode_t saved = ::umask(0);
    ::umask(saved & ~mode_t{0300});
    const std::size_t len = std::strlen(buf.data());
    // Cuts the string at each slash in turn and creates that prefix. A slash right after another
    // slash is skipped, so "a//b" creates "a" once and then "a//b".
    for (std::size_t i = 1; i < len; ++i) {
        if (buf[i] != '/' || buf[i - 1] == '/')
            continue;
        buf[i] = '\0';
        struct stat st {};
        // An existing directory is accepted; an existing non-directory, or any other mkdir error,
        // stops the walk with the umask restored.
        if (::mkdir(buf.data(), 0777) != 0 &&
            !(errno == EEXIST && ::stat(buf.data(), &st) == 0 && S_ISDIR(st.st_mode))) {
            BOOTIF_INFO("bsp_mkdir_parents: cannot create directory \"%s\"", buf.data());
            ::umask(saved);
            return -1;
        }
        buf[i] = '/';
    }
    ::umask(saved);
    // The last component is created under the caller's own umask. If it already exists as a
    // directory the function returns 0 here, so its mode is left unchanged.
    if (::mkdir(buf.data(), 0777) != 0) {
        struct stat st {};
        return errno == EEXIST && ::stat(buf.data(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
    }
    std::array<char, kPathMax + 1> resolved{};
    if (::realpath(buf.data(), resolved.data()) == nullptr) {
        BOOTIF_INFO("file_path:%s check fail! err:%d\n", buf.data(), errno);
        return -1;
    }
    UniqueFd fd(::open(resolved.data(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // Only a freshly created last directory is given 0777, overriding whatever the umask removed.
    if (!fd.ok() || ::fchmod(fd.get(), 0777) != 0) {
        BOOTIF_INFO("bsp_mkdir_parents: cannot chmod directory \"%s\"", buf.data());
        return -1;
    }
    return 0;
}

// Deletes path and everything under it, depth-first, and stops at the first entry it cannot
// remove.
int bsp_rmdir_rf(const char *path)
{
    DIR *dir = path != nullptr ? ::opendir(path) : nullptr;
    if (dir == nullptr) {
        syslog(LOG_ERR, "opendir %s not ok, ret = 0x%x. \n", path != nullptr ? path : "(null)", errno);
        return -1;
    }
    int ret = 0;
    while (const dirent *entry = ::readdir(dir)) {
        // Any name starting with a dot is skipped; this covers "." and "..", and also every hidden
        // entry.
        if (entry->d_name[0] == '.')
            continue;
        const std::string name = std::string(path) + "/" + entry->d_name;
        switch (entry->d_type) {
        // Every non-directory type is removed with unlink.
        case DT_UNKNOWN: case DT_FIFO: case DT_CHR: case DT_BLK: case DT_REG: case DT_LNK: case DT_SOCK:
            if (::unlink(name.c_str()) != 0) {
                syslog(LOG_ERR, "unlink %s not ok, ret = 0x%x. \n", name.c_str(), errno);
                ret = -1;
            }
            break;
        case DT_DIR:
            if (bsp_rmdir_rf(name.c_str()) != 0) {
                syslog(LOG_ERR, "bsp_rmdir_rf %s not ok\n", name.c_str());
                ret = -1;
            }
            break;
        // Types not listed are logged but leave ret at 0, so the walk goes on and the final rmdir
        // decides the result.
        default:
            syslog(LOG_ERR, "entry name: %s, entry type: %d hasn't processed.\n", entry->d_name,
                   entry->d_type);
            break;
        }
        if (ret != 0)
            break;
    }
    ::closedir(dir);
    if (ret != 0)
        return -1;
    if (::rmdir(path) != 0) {
        syslog(LOG_ERR, "rmdir %s not ok, ret = 0x%x. \n", path, errno);
        return -1;
    }
    return 0;
}

}  // namespace varda::bootif

using namespace varda::bootif;  // NOLINT: this file's own helpers

extern "C" {

// Returns the length to process, or -1. For an mtdblock device it reads the head at the current
// offset and returns head size plus the body length rounded up to 8: a body of 0x1001 gives 0x1008
// plus the head. For other files it returns the file size.
int get_file_len(const char *name, int fd)
{
    if (name == nullptr) {
        BOOTIF_ERR("get_file_len name is NULL\n");
        return -1;
    }
    uint64_t len = 0;
    if (std::string_view(name).starts_with(kMtdBlock)) {
        std::array<uint8_t, SPK_FILE_HEAD_SIZE> head{};
        if (::read(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size())) {
            BOOTIF_ERR("read header not equal.......\r\n");
            return -1;
        }
        // The 64-bit sum keeps the rounding of a body near 0xFFFFFFFF from wrapping to a small
        // value.
        len = (uint64_t{be32(&head[340])} + 7) & ~uint64_t{7};
        if (len > kMaxBodyLen) {
            BOOTIF_ERR("len overflow : %d\r\n", static_cast<int>(static_cast<uint32_t>(len)));
            return -1;
        }
        // Adding the head size after the kMaxBodyLen check keeps the total within INT32_MAX.
        len += SPK_FILE_HEAD_SIZE;
    } else {
        const off_t size = file_size(fd);
        if (size < 0) {
            BOOTIF_ERR("lseek errno :%s, %d\r\n", std::strerror(errno), errno);
            return -1;
        }
        len = static_cast<uint64_t>(size);
    }
    ::lseek(fd, 0, SEEK_SET);
    // The fd is rewound to 0 above whatever the outcome, so callers can read or map it from the
    // start afterwards.
    if (len > INT32_MAX) {
        BOOTIF_ERR(" Overflowed or truncated value :  UINT32 -> INT32 len=%u\r\n",
                   static_cast<unsigned>(len));
        return -1;
    }
    return static_cast<int>(len);
}

// Writes src onto dst only when their ends differ. Returns 0 when they already match or after a
// full write, a negative check_image code for a bad boot image, and -1 otherwise. The two size
// arguments are unused.
int cmp_and_flush_flash(const char *src, size_t, const char *dst, size_t)
{
    if (src == nullptr || dst == nullptr) {
        BOOTIF_ERR("[cmp_and_flush_flash] input null\r\n");
        return -1;
    }
    std::array<char, kPathMax + 1> src_path{};
    std::array<char, kPathMax + 1> dst_path{};
    if (!resolve_path(src, src_path.data()) || !resolve_path(dst, dst_path.data()))
        return -1;

    UniqueFd sfd(::open(src_path.data(), kFlashSrcFlags | O_CLOEXEC));
    if (!sfd.ok()) {
        BOOTIF_ERR("open src file(%s) failed=%d\r\n", src_path.data(), errno);
        return -1;
    }
    // For an mtdblock source the length comes from its head, not from the device size, so only the
    // image part is compared and written.
    const int len = get_file_len(src_path.data(), sfd.get());
    if (len <= 0) {
        BOOTIF_ERR("get src file(%s) len(0x%x) failed\r\n", src_path.data(), static_cast<unsigned>(len));
        return -1;
    }
    const auto ulen = static_cast<std::size_t>(len);
    // A head that claims more than the source holds would map past its end.
    const off_t src_size = file_size(sfd.get());
    if (src_size < len) {
        BOOTIF_ERR("get src file(%s) len(0x%x) failed\r\n", src_path.data(), static_cast<unsigned>(len));
        return -1;
    }
    Mapping smap;
    if (!smap.map(sfd.get(), ulen, PROT_READ)) {
        BOOTIF_ERR("mmap src file(%s) len(0x%lx) failed\r\n", src_path.data(), static_cast<unsigned long>(ulen));
        return -1;
    }
    // Images no longer than kWindow skip the head check; shorter ones are rejected further down
    // anyway.
    if (is_boot_image(src_path.data()) && ulen > kWindow) {
        const int ret = check_image(smap.data(), ulen);
        if (ret != 0) {
            BOOTIF_ERR("check src file(%s) failed ret(%d)\r\n", src_path.data(), ret);
            return ret;
        }
    }

    // The destination is opened only after the source has passed every check, so a bad source
    // leaves the flash untouched.
    UniqueFd dfd(::open(dst_path.data(), kFlashDstFlags | O_CLOEXEC));
    if (!dfd.ok()) {
        BOOTIF_ERR("open dst file(%s) failed=%d\r\n", dst_path.data(), errno);
        return -1;
    }
    // A source larger than the device would be cut off at its end.
    const off_t dst_size = file_size(dfd.get());
    if (dst_size < len) {
        log_too_large(src_path.data(), len, dst_path.data(), dst_size);
        return -1;
    }
    Mapping dmap;
    // The destination is mapped read-only with the source's length; writes go through dfd, not
    // through the mapping.
    if (!dmap.map(dfd.get(), ulen, PROT_READ)) {
        BOOTIF_ERR("mmap dst file(%s) len(0x%lx) failed errno %d\r\n", dst_path.data(),
                   static_cast<unsigned long>(ulen), errno);
        return -1;
    }
    // Images of exactly kWindow bytes pass here, and ends_equal then compares the same 512 bytes
    // twice.
    if (ulen < kWindow) {
        BOOTIF_ERR("srcfile(%s) len(0x%lx) is different with dstfile(%s) len(0x%lx).\r\n", src_path.data(),
                   static_cast<unsigned long>(ulen), dst_path.data(), static_cast<unsigned long>(dst_size));
        return -1;
    }
    if (ends_equal(smap.data(), dmap.data(), ulen)) {
        BOOTIF_INFO("srcfile(%s) is same with dstfile(%s)\r\n", src_path.data(), dst_path.data());
        return 0;
    }
    BOOTIF_INFO("srcfile(%s) is different with dstfile(%s) for contents. ulSrcLen is 0x%lx.\r\n",
                src_path.data(), dst_path.data(), static_cast<unsigned long>(ulen));
    // Chunks go out in order from offset 0; a chunk that fails twice stops the copy, leaving the
    // earlier chunks written.
    for (std::size_t off = 0; off < ulen; off += kChunk)
        if (!write_chunk(dfd.get(), smap.data(), off, std::min(ulen - off, kChunk), ulen))
            return -1;
    return 0;
}

// Returns 0 when the ends of src match the same offsets in dst, 1 when they differ, and -1 on any
// error. The paths are opened as given, without realpath.
int compare_file_with_flash(const char *src, const char *dst)
{
    if (src == nullptr || dst == nullptr)
        return -1;
    UniqueFd sfd(::open(src, kFlashSrcFlags | O_CLOEXEC));
    UniqueFd dfd(::open(dst, kFlashSrcFlags | O_CLOEXEC));
    if (!sfd.ok() || !dfd.ok()) {
        BOOTIF_ERR("open file(%s) failed=%d\r\n", sfd.ok() ? dst : src, errno);
        return -1;
    }
    const off_t ssize = file_size(sfd.get());
    const off_t dsize = file_size(dfd.get());
    if (ssize < 0 || dsize < 0) {
        BOOTIF_ERR("get file(%s) size failed=%d\r\n", ssize < 0 ? src : dst, errno);
        return -1;
    }
    // The source must be at least kWindow bytes and strictly smaller than the destination; equal
    // sizes are rejected.
    if (ssize < static_cast<off_t>(kWindow) || ssize >= dsize) {
        BOOTIF_ERR("srcfile(%s) len(0x%lx) is different with dstfile(%s) len(0x%lx).\r\n", src,
                   static_cast<unsigned long>(ssize), dst, static_cast<unsigned long>(dsize));
        return -1;
    }
    Mapping smap;
    Mapping dmap;
    // The destination is mapped at its full size, while only the source's length of it is
    // compared.
    if (!smap.map(sfd.get(), static_cast<std::size_t>(ssize), PROT_READ) ||
        !dmap.map(dfd.get(), static_cast<std::size_t>(dsize), PROT_READ)) {
        // smap.data() being set shows which of the two mappings failed, and so which name and size
        // to log.
        BOOTIF_ERR("mmap file(%s) len(0x%lx) failed\r\n", smap.data() ? dst : src,
                   static_cast<unsigned long>(smap.data() ? dsize : ssize));
        return -1;
    }
    if (ends_equal(smap.data(), dmap.data(), static_cast<std::size_t>(ssize))) {
        BOOTIF_INFO("srcfile(%s) is same with dstfile(%s)\r\n", src, dst);
        return 0;
    }
    BOOTIF_INFO("srcfile(%s) is different with dstfile(%s) for contents.\r\n", src, dst);
    return 1;
}

// Writes the whole source over the start of dst in one write call, tried twice, and returns 0 or
// -1. It does not compare first, and unlike cmp_and_flush_flash there is no 1 MiB chunking.
int copy_file_to_flash(const char *src, const char *dst)
{
    if (src == nullptr || dst == nullptr)
        return -1;
    UniqueFd sfd(::open(src, kFlashSrcFlags | O_CLOEXEC));
    if (!sfd.ok()) {
        BOOTIF_ERR("open src file(%s) failed=%d\r\n", src, errno);
        return -1;
    }
    const off_t ssize = file_size(sfd.get());
    Mapping smap;
    if (ssize <= 0 || !smap.map(sfd.get(), static_cast<std::size_t>(ssize), PROT_READ)) {
        BOOTIF_ERR("mmap src file(%s) len(0x%lx) failed\r\n", src, static_cast<unsigned long>(ssize));
        return -1;
    }
    UniqueFd dfd(::open(dst, kFlashDstFlags | O_CLOEXEC));
    if (!dfd.ok()) {
        BOOTIF_ERR("open dst file(%s) failed=%d\r\n", dst, errno);
        return -1;
    }
    const off_t dsize = file_size(dfd.get());
    // As in compare_file_with_flash, the source must be strictly smaller than the destination
    // device.
    if (ssize >= dsize) {
        log_too_large(src, ssize, dst, dsize);
        return -1;
    }
    const auto len = static_cast<std::size_t>(ssize);
    for (int attempt = 0; attempt < 2; ++attempt) {
        ssize_t n = -1;
        if (::lseek(dfd.get(), 0, SEEK_SET) == 0)
            n = ::write(dfd.get(), smap.data(), len);
        if (n == ssize)
            return 0;
        if (attempt == 0)
            BOOTIF_ERR("write flash dev(%s) failed, write len(0x%x), ulSrcLen(0x%lx), errno(%d)\r\n", dst,
                       static_cast<unsigned>(n), static_cast<unsigned long>(len), errno);
        else
            BOOTIF_ERR("write flash dev(%s) failed again, write len(0x%x), ulSrcLen(0x%lx), errno(%d)\r\n",
                       dst, static_cast<unsigned>(n), static_cast<unsigned long>(len), errno);
    }
    return -1;
}

// Returns 0 only when both files have the same nonzero size and identical bytes, otherwise -1.
// Both files must be openable read-write, because they are mapped with write access.
int CompareFile(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) {
        BOOTIF_ERR("CompareFile input ptr is NULL");
        return -1;
    }
    std::array<Mapping, 2> maps;
    const char *const paths[] = {a, b};
    const char *const fd_names[] = {"iSrcFd", "iDestFd"};
    for (std::size_t i = 0; i < 2; ++i) {
        std::array<char, kPathMax + 1> resolved{};
        if (!resolve_path(paths[i], resolved.data())) {
            BOOTIF_ERR("file_path:%s check fail! err:%d\n", paths[i], errno);
            return -1;
        }
        UniqueFd fd(::open(resolved.data(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.ok()) {
            BOOTIF_ERR("open %s fail, %s = 0x%x \n", resolved.data(), fd_names[i], static_cast<unsigned>(fd.get()));
            return -1;
        }
        const off_t size = file_size(fd.get());
        // Each descriptor closes at the end of its loop pass; the mapping keeps the file contents
        // reachable until maps goes out of scope.
        if (size <= 0 || !maps[i].map(fd.get(), static_cast<std::size_t>(size), PROT_READ | PROT_WRITE)) {
            BOOTIF_ERR("mmap %s fail\n", resolved.data());
            return -1;
        }
    }
    if (maps[0].size() != maps[1].size() || std::memcmp(maps[0].data(), maps[1].data(), maps[0].size()) != 0)
        return -1;
    return 0;
}

// The sizes are checked only for being nonzero; they do not limit the comparison.
int CompareFile_s(const char *a, size_t a_size, const char *b, size_t b_size)
{
    if (a == nullptr || b == nullptr || a_size == 0 || b_size == 0) {
        BOOTIF_ERR("\r invalid para \n");
        return -1;
    }
    return CompareFile(a, b);
}

// Copies src to dst in one write, creating or truncating dst, with mode applied only when dst is
// created. Returns 0 only when every byte was written.
int CopyFileMode(const char *src, const char *dst, mode_t mode)
{
    if (src == nullptr || dst == nullptr) {
        BOOTIF_ERR("CopyFileMode input ptr is NULL");
        return -1;
    }
    Mapping map;
    {
        // The source is opened read-write; if that fails, open_realpath falls back to a read-only
        // descriptor, which the mapping fallback below can still use.
        UniqueFd sfd(open_realpath_checked(src, ::strnlen(src, kPathMax + 1), O_RDWR | O_NOFOLLOW));
        if (!sfd.ok())
            return -1;
        const off_t size = file_size(sfd.get());
        if (size <= 0)
            return -1;
        const auto len = static_cast<std::size_t>(size);
        // A read-write mapping fails on a read-only descriptor, so a read-only mapping is tried
        // before giving up.
        if (!map.map(sfd.get(), len, PROT_READ | PROT_WRITE)) {
            if (!map.map(sfd.get(), len, PROT_READ))
                return -1;
            BOOTIF_ERR("mmap with rdonly.\n");
        }
    }
    // The source descriptor is already closed here; the copy reads from the mapping.
    UniqueFd dfd(open_realpath(dst, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, mode, true));
    if (!dfd.ok())
        return -1;
    const ssize_t n = ::write(dfd.get(), map.data(), map.size());
    return n == static_cast<ssize_t>(map.size()) ? 0 : -1;
}

int CopyFile(const char *src, const char *dst)
{
    if (src == nullptr || dst == nullptr) {
        BOOTIF_ERR("CopyFile input is NULL \n");
        return -1;
    }
    // 0777 is passed through open, so the process umask still trims the mode of a newly created
    // file.
    return CopyFileMode(src, dst, 0777);
}

int CopyFile_s(const char *src, size_t src_size, const char *dst, size_t dst_size)
{
    if (src == nullptr || dst == nullptr || src_size == 0 || dst_size == 0) {
        BOOTIF_ERR("\r invalid para \n");
        return -1;
    }
    return CopyFileMode(src, dst, 0777);
}

// Returns 1 when a and b are on the same device, read as the mount of one onto the other having
// failed, and 0 otherwise, including on null input or stat errors.
int Check_Mnt_Back(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) {
        BOOTIF_ERR("[Check_Mnt_Back] input null\r\n");
        return 0;
    }
    struct stat sa {};
    struct stat sb {};
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) {
        // stat is run again only to pick which name to log.
        BOOTIF_ERR("get %s stat failed, return.\r\n", ::stat(a, &sa) != 0 ? a : b);
        return 0;
    }
    if (sa.st_dev != sb.st_dev)
        return 0;
    BOOTIF_ERR("%s's device id is equal to %s, mount failed.\r\n", a, b);
    return 1;
}

}  // extern "C"
