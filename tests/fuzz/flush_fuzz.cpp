// Boot image heads: get_file_len and cmp_and_flush_flash with a file or a
// simulated partition as source and a simulated partition as destination,
// checked against the image format: what the call returns, and that the
// destination is rewritten exactly when the ends differ and the image passes.
//
// Input: source kind (1 byte: boot image file, plain file, partition),
// flags (1 byte: bit 0 set the body CRC right, bit 1 set the body length
// from the size, bits 2-3 failing writes), destination size (2 bytes, in
// 64-byte units), where the old contents differ (2 bytes), then the source.
#include <varda/bootif.h>

#include <fcntl.h>
#include <unistd.h>
#include <varda_sim/bootif.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "be_bytes.h"
#include "fuzz.h"

namespace {

using varda_fuzz::be32;
using varda_fuzz::Bytes;
using varda_fuzz::crc16;
using varda_fuzz::put_be32;
using varda::sim::Board;
using varda::sim::BootFlash;

constexpr const char *kDst = "/dev/mtdblock3";
constexpr const char *kSrcPart = "/dev/mtdblock5";
constexpr const char *kImageFile = "/boot/bios_fuzz.bin";
constexpr const char *kPlainFile = "/boot/dtb_fuzz.bin";
constexpr std::size_t kHead = 352;
constexpr std::size_t kWindow = 512;

// The length a flush reads: from the head for a partition, else the size.
std::optional<std::uint64_t> expected_len(const Bytes &src, bool partition)
{
    if (!partition)
        return src.size();
    if (src.size() < kHead)
        return std::nullopt;
    const std::uint64_t body = (std::uint64_t{be32(src, 340)} + 7) & ~std::uint64_t{7};
    if (body > 0x7FFFFE9F)
        return std::nullopt;
    return body + kHead;
}

// The head check of a boot image of len bytes: 0, -2, -3 or -4.
int expected_image_check(const Bytes &src, std::uint64_t len)
{
    const std::uint32_t crc = be32(src, 344);
    const std::uint32_t body = be32(src, 340);
    if (crc == 0)
        return -2;
    if (len % 8 != 0) {
        if (body != len - kHead)
            return -3;
    } else if (len - kHead < body || len - kHead - body > 7 || body == 0) {
        return -3;
    }
    return crc16(&src[kHead], body) == crc ? 0 : -4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    varda_fuzz::Input in(data, size);
    const unsigned kind = in.take<std::uint8_t>() % 3;
    const auto flags = in.take<std::uint8_t>();
    const std::size_t dst_size = (std::size_t{in.take<std::uint16_t>()} % 1024 + 1) * 64;
    const auto differ_at = in.take<std::uint16_t>();
    const auto rest = in.rest();
    Bytes src(rest.begin(), rest.end());
    const bool partition = kind == 2;
    // A partition of 0 bytes cannot be made: one byte stands for it.
    if (partition && src.empty())
        src.assign(1, 0);
    const bool image = kind == 0;

    if (src.size() >= kHead) {
        if ((flags & 2) != 0)
            put_be32(src, 340, static_cast<std::uint32_t>(src.size() - kHead));
        const std::uint32_t body = be32(src, 340);
        if ((flags & 1) != 0 && body <= src.size() - kHead)
            put_be32(src, 344, crc16(&src[kHead], body));
    }

    // The destination holds the source, changed at one byte unless that lies
    // beyond it.
    // The same two models for every input.
    static BootFlash &dst = Board::instance().emplace<BootFlash>(kDst, 1);
    static BootFlash &src_part = Board::instance().emplace<BootFlash>(kSrcPart, 1);
    dst.reset(dst_size);
    Bytes old(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(std::min(src.size(), dst_size)));
    if (differ_at < old.size())
        old[differ_at] ^= 0x5A;
    dst.set_bytes(0, old);
    const unsigned failing_writes = (flags >> 2) & 3;
    dst.fail_writes(failing_writes);

    const char *src_path = partition ? kSrcPart : image ? kImageFile : kPlainFile;
    if (partition) {
        src_part.reset(src.size(), 0);
        src_part.set_bytes(0, src);
    } else {
        std::ofstream f(src_path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(src.data()), static_cast<std::streamsize>(src.size()));
    }

    const auto len = expected_len(src, partition);
    {
        const int fd = ::open(src_path, O_RDONLY | O_CLOEXEC);
        FUZZ_CHECK(fd >= 0, "open %s: %s", src_path, std::strerror(errno));
        const int got = get_file_len(src_path, fd);
        FUZZ_CHECK(got == (len ? static_cast<int>(*len) : -1), "get_file_len %d", got);
        FUZZ_CHECK(::lseek(fd, 0, SEEK_CUR) == 0 || !len, "descriptor not left at 0");
        ::close(fd);
    }

    dst.clear_writes();
    const int rc = cmp_and_flush_flash(src_path, 0, kDst, 0);
    int want = 0;
    bool written = false;
    if (!len || *len == 0 || *len > src.size()) {
        want = -1;
    } else if (image && *len > kWindow && expected_image_check(src, *len) != 0) {
        want = expected_image_check(src, *len);
    } else if (*len > dst_size || *len < kWindow) {
        want = -1;
    } else {
        const std::size_t l = *len;
        const Bytes &before = old;
        const bool same = std::equal(src.begin(), src.begin() + kWindow, before.begin()) &&
                          std::equal(src.begin() + (l - kWindow), src.begin() + l, before.begin() + (l - kWindow));
        written = !same;
        // One retry a chunk: two failures in a row give up.
        want = !same && failing_writes >= 2 ? -1 : 0;
    }
    FUZZ_CHECK(rc == want, "cmp_and_flush_flash %d, expected %d (len %lld, dst %zu)", rc, want,
               len ? static_cast<long long>(*len) : -1LL, dst_size);
    FUZZ_CHECK(written || dst.writes().empty(), "a write where none was due");
    if (written && want == 0)
        FUZZ_CHECK(dst.bytes(0, *len) == Bytes(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(*len)),
                   "the partition does not hold the image");
    if (!written)
        FUZZ_CHECK(dst.bytes(0, old.size()) == old, "the partition changed");
    return 0;
}
