// File helpers of the boot-file interface shared by its handlers: path
// checks before open, whole-file reads, directory trees, big-endian fields,
// CRC-16/XMODEM, MTD lookups and the package reader.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <varda/bootif.h>

#include "../platform/raii.h"

namespace varda::bootif {

// Longest path accepted before resolving; resolved paths need one more byte.
inline constexpr std::size_t kPathMax = 4096;

// A descriptor closed when it goes out of scope.
using UniqueFd = varda::Fd;

// A mapping released when it goes out of scope.
class Mapping {
public:
    Mapping() = default;
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    ~Mapping() { reset(); }
    // False with errno on failure.
    bool map(int fd, std::size_t len, int prot);
    void reset();
    const uint8_t *data() const { return static_cast<const uint8_t *>(addr_); }
    std::size_t size() const { return len_; }

private:
    void *addr_ = nullptr;
    std::size_t len_ = 0;
};

inline uint32_t be32(const uint8_t *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
uint16_t crc16_xmodem(std::span<const uint8_t> bytes);

// The resolved form of path in out (kPathMax + 1 bytes); false when it is
// null, longer than kPathMax or does not resolve.
bool resolve_path(const char *path, char *out);

// Opens path after resolving it (an unresolvable path only with O_CREAT);
// when the open fails, the path is opened read-only instead.  The
// descriptor or -1.
int open_realpath(const char *path, int flags, mode_t mode, bool with_mode);
// The same after checking the given length (1 .. kPathMax), without a mode.
int open_realpath_checked(const char *path, std::size_t len, int flags);

// The whole file, zero-terminated (buf.size() == len + 1); 0 or -1.
int read_whole_file(const char *path, std::vector<char> &buf, std::size_t &len);

// Reads exactly len bytes (retrying short reads); false otherwise.
bool read_full(int fd, void *buf, std::size_t len);

// Removes a directory tree (entries starting with "." stay): 0 or -1.
int bsp_rmdir_rf(const char *path);
// Creates a directory and its missing parents: 0 or -1.
int bsp_mkdir_parents(const char *path);

// MTD number of the partition whose whole name, quoted, is quoted_name:
// 0; 1 null name, -1 no /proc/mtd, -2 no header line, -3 not found.
int find_mtd_num(const char *quoted_name, uint32_t *num);

// Extracts file id of package into target: 0 or -1.  Nothing is written
// when the package is refused.
int extract_spk_subfile(const char *package, const char *target, uint32_t id);

// The library's own flash-area refresh, whatever a host program put in
// front of the exported symbol.
int update_norflash_data_area();

}  // namespace varda::bootif
