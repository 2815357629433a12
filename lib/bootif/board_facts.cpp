// Board facts for the product software: fixed product strings and paths,
// the package device type, memory figures, reserved search-engine memory,
// the serial number, the IPsec hardware flag and the boot log text.
#include <varda/bootif.h>

#include <brakset.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "bootenv_reply.h"
#include "bootif_files.h"
#include "bootif_log.h"

namespace varda::bootif {

namespace {

constexpr const char *kProductType = "KRB2100";
constexpr std::size_t kDevTypeMax = 64;  // each string of the compare, terminator included

// A constant string as the reply; handler names the log lines.
int fixed_answer(pdtif_msg *msg, const char *handler, const char *answer)
{
    if (msg == nullptr) {
        BOOTIF_ERR("[%s] pBuffer pointer null\r\n", handler);
        return -1;
    }
    const std::size_t len = std::strlen(answer);
    if (strcpy_s(input_text(msg), kStringReplyMax, answer) != EOK) {
        BOOTIF_ERR("[%s] strcpy pOutBuffer fail\r\n", handler);
        return -1;
    }
    msg->length = static_cast<uint32_t>(len + 1);
    return 0;
}

// /proc/meminfo's figure for key, in kB: 0 or -2 .. -6 (see the callers).
int meminfo_figure(pdtif_msg *msg, const char *key, const char *scan_fmt, const char *fail_fmt)
{
    if (msg == nullptr)
        return -1;
    reply_value(msg, 0);
    int rc = 0;
    std::array<char, 1024> text{};
    UniqueFd fd(::open("/proc/meminfo", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    int value = 0;
    if (!fd.ok()) {
        rc = -2;
    } else if (::read(fd.get(), text.data(), text.size() - 1) <= 0) {
        rc = -4;
    } else if (const char *at = std::strstr(text.data(), key); at == nullptr) {
        rc = -5;
    } else if (std::sscanf(at, scan_fmt, &value) != 1 || value == 0) {
        rc = -6;
    }
    if (rc != 0) {
        syslog(LOG_ERR, fail_fmt, rc);
        return rc;
    }
    put_word(msg, 0, static_cast<uint32_t>(value));
    return 0;
}

// Search-engine nodes whose size is the memory their driver reserved.
constexpr std::array<const char *, 3> kReservedNodes = {
    "/dev/NSE_ALG_RANGE20", "/dev/NSE_ALG_TCAM", "/dev/NSE_MEMGR_SHARE",
};

constexpr std::array<const char *, 2> kEsnFiles = {
    "/opt/zedi8/var/backplane_esn.bin", "/opt/zedi8/var/board_esn.bin",
};
constexpr off_t kEsnMax = 31;

// The serial number in one file: 1 to 31 bytes, taken as they stand.
std::optional<std::string> read_esn(const char *path)
{
    std::array<char, kPathMax + 1> resolved{};
    if (!resolve_path(path, resolved.data()))
        return std::nullopt;
    UniqueFd fd(::open(resolved.data(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok())
        return std::nullopt;
    const off_t size = ::lseek(fd.get(), 0, SEEK_END);
    if (size < 1 || size > kEsnMax) {
        BOOTIF_ERR("\n\r open E_SN file size wrong! file_size:%d \n", static_cast<int>(size));
        return std::nullopt;
    }
    std::array<char, kEsnMax + 1> esn{};
    ::lseek(fd.get(), 0, SEEK_SET);
    const ssize_t n = ::read(fd.get(), esn.data(), static_cast<std::size_t>(size));
    if (n != size) {
        BOOTIF_ERR("\n\r open E_SN read file fail! uReadLen:%d \n", static_cast<int>(n));
        return std::nullopt;
    }
    const std::string text(esn.data());
    BOOTIF_INFO("\n\r open E_SN(%s) read file =%s esn_msg=%s\n", path, resolved.data(), text.c_str());
    return text;
}

constexpr std::size_t kBootInfoMax = 4096;  // texts this long or longer are refused
constexpr const char *kLogFifo = "/dev/log_fifo";

// The text whose address the length word carries.  On the board the word is
// the pointer; a 64-bit process can name only texts in its low 4 GiB.
const char *boot_info_text(const pdtif_msg *msg)
{
    return reinterpret_cast<const char *>(static_cast<uintptr_t>(msg->length));
}

}  // namespace

}  // namespace varda::bootif

using namespace varda::bootif;  // NOLINT: this file's own helpers

extern "C" {

// ---- Fixed product answers ----

int GetRootPath(int, pdtif_msg *msg) { return fixed_answer(msg, "GetRootPath", "/"); }
int GetZUTRootPath(int, pdtif_msg *msg) { return fixed_answer(msg, "GetZUTRootPath", "/opt/zedi8"); }
int GetHomePath(int, pdtif_msg *msg) { return fixed_answer(msg, "GetHomePath", "/opt/zedi8/home"); }
int GetDataPath(int, pdtif_msg *msg) { return fixed_answer(msg, "GetDataPath", "/opt/zedi8/data"); }
int GetInnerlogPath(int, pdtif_msg *msg) { return fixed_answer(msg, "GetInnerlogPath", "/opt/zedi8/var/log"); }
int GetAuxPath(int, pdtif_msg *msg) { return fixed_answer(msg, "GetAuxPath", "/opt/zedi8/logfile"); }
int GetLogPath(int, pdtif_msg *msg) { return fixed_answer(msg, "GetLogPath", "/opt/zedi8/home/logfile"); }
int GetDefaultCfgFile(int, pdtif_msg *msg)
{
    return fixed_answer(msg, "GetDefaultCfgFile", "/opt/zedi8/conf/default.cfg");
}

int GetProductType(int, pdtif_msg *msg)
{
    if (msg == nullptr) {
        BOOTIF_ERR("[GetProductType] pBuffer pointer null\r\n");
        return -1;
    }
    const errno_t r = strcpy_s(input_text(msg), kStringReplyMax, kProductType);
    if (r != EOK) {
        BOOTIF_ERR("[GetProductType] strcpy_s outbuffer failed(%u)\n", static_cast<unsigned>(r));
        return -1;
    }
    msg->length = static_cast<uint32_t>(std::strlen(kProductType) + 1);
    return 0;
}

// ---- Package device type ----

// The header is read to prove the package is there and whole; none of its
// fields decides the answer.
int GetPkgDevType(int, pdtif_msg *msg)
{
    if (msg == nullptr) {
        BOOTIF_ERR("[GetPkgDevType] pBuffer pointer null\r\n");
        return -1;
    }
    std::array<char, 256> path{};
    const char *in = input_text(msg);
    const errno_t r = strncpy_s(path.data(), path.size(), in, strnlen(in, path.size()));
    if (r != EOK) {
        BOOTIF_ERR("Get Pkg DevType strncpy_s failed(%u)\n", static_cast<unsigned>(r));
        return -1;
    }
    std::array<char, kPathMax + 1> resolved{};
    if (!resolve_path(path.data(), resolved.data())) {
        BOOTIF_ERR("file_path:%s check fail! err:%d\n", path.data(), errno);
        return -1;
    }
    UniqueFd fd(::open(resolved.data(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) {
        BOOTIF_ERR("\r open %s fail, iFd = 0x%x\n", resolved.data(), static_cast<unsigned>(fd.get()));
        return -1;
    }
    auto header = std::make_unique<std::array<uint8_t, SPK_PKG_HEADER_SIZE>>();
    const ssize_t n = ::read(fd.get(), header->data(), header->size());
    fd.reset();
    if (n != static_cast<ssize_t>(header->size())) {
        BOOTIF_ERR("\r read pkg header fail, iRet = 0x%x \n", static_cast<unsigned>(n));
        return -1;
    }
    reply_string(msg, kProductType);
    return 0;
}

int GetCmpDevTypeResult(int, pdtif_msg *msg)
{
    if (msg == nullptr)
        return -1;
    std::array<char, kDevTypeMax> product{};
    std::array<char, kDevTypeMax> package{};
    const char *in = input_text(msg);
    // A string of 64 characters or more does not fit, so at most 64 are looked at.
    errno_t r = strncpy_s(product.data(), product.size(), in, strnlen(in, kDevTypeMax));
    if (r != EOK) {
        BOOTIF_ERR("GetCmpDevTypeResult:strncpy_s ProductType failed(%d)", r);
        reply_status(msg, false);
        return -1;
    }
    in += std::strlen(product.data()) + 1;
    r = strncpy_s(package.data(), package.size(), in, strnlen(in, kDevTypeMax));
    if (r != EOK) {
        BOOTIF_ERR("GetCmpDevTypeResult:strncpy_s PkgDevType failed(%d)", r);
        reply_status(msg, false);
        return -1;
    }
    const bool same = std::strcmp(product.data(), package.data()) == 0;
    if (!same)
        BOOTIF_ERR("\r Cmp DevType result unmatch: szProductType = %s, szPkgDevType = %s \n", product.data(),
                   package.data());
    reply_status(msg, same);
    return 0;
}

// ---- Memory figures ----

// Failures: -2 open, -4 nothing read, -5 no key, -6 no number or 0.  (The
// buffer is on the stack, so the codes -3 and -7 of a failed allocation or
// clearing cannot occur.)
int GetTotalMemSize(int, pdtif_msg *msg)
{
    return meminfo_figure(msg, "CommitLimit", "CommitLimit:%d", "Fail to get total memory size, ret:%d.");
}

int GetUseMemSize(int, pdtif_msg *msg)
{
    return meminfo_figure(msg, "Committed_AS", "Committed_AS:%d", "Fail to get use memory size, ret: %d.");
}

// In KiB; a missing node counts 0.  Summed wide, so that sizes of 4 GiB and
// more do not wrap.
int GetReserveMemSize(int, pdtif_msg *msg)
{
    if (msg == nullptr)
        return -1;
    uint64_t total = 0;
    for (const char *node : kReservedNodes) {
        struct stat st {};
        if (::stat(node, &st) == 0 && st.st_size > 0)
            total += static_cast<uint64_t>(st.st_size);
    }
    const uint64_t kib = total >> 10;
    reply_value(msg, kib > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(kib));
    return 0;
}

// ---- Serial number ----

int GetEsn(int, pdtif_msg *msg)
{
    if (msg == nullptr)
        return -1;
    for (const char *file : kEsnFiles) {
        if (const auto esn = read_esn(file)) {
            reply_string(msg, *esn);
            return 0;
        }
    }
    return -1;
}

// ---- Board backend flag ----

int GetIpsecHW(int fd, pdtif_msg *msg)
{
    if (msg == nullptr) {
        BOOTIF_ERR("pBuffer is NULL\n");
        return -1;
    }
    if (g_fun_list_intf.get_ipsechw_flag == nullptr) {
        BOOTIF_ERR("get_ipsechw_flag is not init\n");
        return -1;
    }
    put_word(msg, 0, static_cast<uint32_t>(g_fun_list_intf.get_ipsechw_flag(fd, msg)));
    return 0;
}

// ---- Boot log text ----

int SetBootInfo(int, pdtif_msg *msg)
{
    if (msg == nullptr)
        return -1;
    const char *text = boot_info_text(msg);
    if (text == nullptr)
        return -1;
    const std::size_t len = strnlen(text, kBootInfoMax);
    if (len >= kBootInfoMax)
        return -1;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[len + 1]);
    if (!copy) {
        std::fputs("Can't malloc buffer!\n", stderr);
        BOOTIF_ERR("Can't malloc buffer!\n");
        return -1;
    }
    std::memcpy(copy.get(), text, len);
    copy[len] = 0;
    UniqueFd fifo(::open(kLogFifo, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fifo.ok()) {
        std::fputs("open fifo for write Error\n", stderr);
        BOOTIF_ERR("open fifo for write Error\n");
        return -1;
    }
    // Below PIPE_BUF a fifo write goes whole or not at all.
    const ssize_t n = ::write(fifo.get(), copy.get(), len);
    return n == static_cast<ssize_t>(len) ? 0 : -1;
}

}  // extern "C"
