// Package (SPK) files: a 6180-byte header listing up to 256 contained files,
// an optional extension table behind a marker row, file lookup and
// extraction, the package version command and the boot-file install.
#include <varda/bootif.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "../platform/shared_names.h"
#include "bootif_files.h"
#include "bootif_log.h"
#include "env_value.h"
#include "patch_check.h"

namespace varda::bootif {

namespace {

// Rows are 24 bytes of big-endian words: id, offset, length and three more; row i starts at 32 +
// 24 * i. With 256 rows they end at 32 + 256 * 24 = 6176, so a 6180-byte header has its CRC word
// right behind them.
constexpr std::size_t kEntrySize = 24;
constexpr std::size_t kTableOffset = 32;
constexpr std::size_t kHeaderCrcOffset = SPK_PKG_HEADER_SIZE - 4;
// The marker id is looked for in the header's last row; the block id sits at byte 8 of the block
// that row points to.
constexpr uint32_t kExtMarkerId = 0x0000ABEF;
constexpr uint32_t kExtBlockId = 0x000012CD;
constexpr std::size_t kVersionMax = 32;

// The package version text lands here, for the unprivileged service account.
constexpr const char *kVerDescPath = "/tmp/ver_desc.bin";

// Raw header bytes; count reads the big-endian word at bytes 4 to 7.
struct spk_pkg_header {
    std::array<uint8_t, SPK_PKG_HEADER_SIZE> raw;
    uint32_t count() const { return be32(&raw[4]); }
};

// CRC-16 table for polynomial 0x1021, most significant bit first, built at compile time. For i = 1
// the start 0x0100 reaches 0x8000 after seven shifts and the eighth gives 0x1021, so table[1] is
// 0x1021.
constexpr std::array<uint16_t, 256> make_crc_table()
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}
constexpr auto kCrcTable = make_crc_table();

// A message on standard error and, prefixed, in the log.
__attribute__((format(printf, 1, 2))) void report(const char *fmt, ...)
{
    std::array<char, 512> text{};
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text.data(), text.size(), fmt, ap);
    va_end(ap);
    std::fputs(text.data(), stderr);
    BOOTIF_ERR("%s", text.data());
}

spk_file_entry entry_at(const uint8_t *row)
{
    spk_file_entry e{};
    e.id = be32(row);
    e.offset = be32(row + 4);
    e.length = be32(row + 8);
    for (std::size_t i = 0; i < 3; ++i)
        e.words[i] = be32(row + 12 + 4 * i);
    return e;
}

// The first of count rows at table with id.
std::optional<spk_file_entry> find_row(const uint8_t *table, uint32_t count, uint32_t id)
{
    // The first matching row wins; later rows with the same id are never returned.
    for (uint32_t i = 0; i < count; ++i)
        if (be32(table + i * kEntrySize) == id)
            return entry_at(table + i * kEntrySize);
    return std::nullopt;
}

int check_spk_header(const spk_pkg_header *h)
{
    if (h == nullptr)
        return -1;
    // The count is checked first, since find_row and find_in_extension rely on it to stay inside
    // the table.
    if (h->count() > SPK_MAX_FILES) {
        report("File is wrong, file num is over upper limit\n");
        return -1;
    }
    // The stored word has 32 bits and the CRC 16, so a header passes only when the upper two bytes
    // of its CRC word are zero.
    const uint32_t stored = be32(&h->raw[kHeaderCrcOffset]);
    const uint32_t computed = crc16_xmodem({h->raw.data(), kHeaderCrcOffset});
    if (stored != computed) {
        report("Boot file CRC check error.\n");
        std::printf("pLoadFileDesc->ulCrc= 0x%08x, usCrc=0x%08x \n", stored, computed);
        return -1;
    }
    return 0;
}

// Opens the resolved package and reads and checks its header; the open
// descriptor, or an empty one.
UniqueFd read_header(const char *path, spk_pkg_header &h)
{
    // Read from offset 0; a descriptor comes back only when the open, the full read and the count
    // and CRC checks all pass.
    UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) {
        report("Can't open file %s!\n", path);
        return {};
    }
    if (!read_full(fd.get(), h.raw.data(), h.raw.size())) {
        report("Get SPK header from %s fail! \n", path);
        return {};
    }
    if (check_spk_header(&h) != 0) {
        report("Check SPK header fail! \n");
        return {};
    }
    return fd;
}

bool pread_full(int fd, void *buf, std::size_t len, off_t off)
{
    // Seeks then reads, so unlike pread it moves the descriptor's offset.
    return ::lseek(fd, off, SEEK_SET) == off && read_full(fd, buf, len);
}

// The extension table of a full header: the row with id, or nothing.
std::optional<spk_file_entry> find_in_extension(const char *path, uint32_t id)
{
    // Reached only for a full table: counts below SPK_MAX_FILES are refused here and counts above
    // it by check_spk_header. The last row's offset points to a block head with its CRC word at
    // bytes 4 to 7 covering byte 8 to the head's end, the id at 8 and a count at 16. A second
    // table follows the head: its own count at 4, rows from 32, a CRC word right behind them.
    spk_pkg_header h{};
    const UniqueFd fd = read_header(path, h);
    if (!fd.ok())
        return std::nullopt;
    if (h.count() < SPK_MAX_FILES) {
        report("file number less than %d, no extend subfiles!\n", static_cast<int>(SPK_MAX_FILES));
        return std::nullopt;
    }
    const spk_file_entry marker = entry_at(&h.raw[kTableOffset + (SPK_MAX_FILES - 1) * kEntrySize]);
    if (marker.id != kExtMarkerId)
        return std::nullopt;

    std::array<uint8_t, SPK_FILE_HEAD_SIZE> head{};
    if (!pread_full(fd.get(), head.data(), head.size(), marker.offset)) {
        report("Get subfile from %s fail! \n", path);
        return std::nullopt;
    }
    if (be32(&head[8]) != kExtBlockId) {
        report("The dummy bin fileID %x is wrong!\n", be32(&head[8]));
        return std::nullopt;
    }
    const uint32_t head_crc = crc16_xmodem({head.data() + 8, head.size() - 8});
    if (head_crc != be32(&head[4])) {
        std::fprintf(stderr, "The dummy bin head CRC %x is wrong!It should be %x.\n", head_crc, be32(&head[4]));
        return std::nullopt;
    }
    const uint32_t count = be32(&head[16]);
    if (count > SPK_MAX_FILES) {
        report("File is wrong, file num is over upper limit\n");
        return std::nullopt;
    }
    // count is at most SPK_MAX_FILES, so the buffer stays bounded; count 3 gives rows_end 32 + 72
    // = 104 and a 108-byte buffer whose last word is the CRC.
    const std::size_t rows_end = kTableOffset + count * kEntrySize;
    std::vector<uint8_t> table(rows_end + 4);
    if (!pread_full(fd.get(), table.data(), table.size(), off_t{marker.offset} + SPK_FILE_HEAD_SIZE)) {
        report("Get subfile from %s fail! \n", path);
        return std::nullopt;
    }
    // The table's own count must agree with the head's.
    if (be32(&table[4]) != count) {
        std::fprintf(stderr, "The last file number %d is wrong.\n", static_cast<int>(be32(&table[4])));
        return std::nullopt;
    }
    const uint32_t table_crc = crc16_xmodem({table.data(), rows_end});
    if (table_crc != be32(&table[rows_end])) {
        std::fprintf(stderr, "The sub header file CRC %x is wrong.It should be %x!\n", table_crc,
                     be32(&table[rows_end]));
        return std::nullopt;
    }
    return find_row(&table[kTableOffset], count, id);
}

// The version between the first "{" behind the marker and the next "}".
std::string version_text(const char *p)
{
    // A "}" before any "{" gives an empty version, as does text with no "{". Braces are dropped
    // and at most 32 characters kept: "[Soft Ver]={V1.2}" gives "V1.2".
    while (*p != '\0' && *p != '{') {
        if (*p == '}')
            return {};
        ++p;
    }
    std::string version;
    for (; *p != '\0' && *p != '}' && version.size() < kVersionMax; ++p)
        if (*p != '{')
            version += *p;
    return version;
}

bool give_to_service_account(int fd)
{
    // False when the account, the group lookup or fchown fails; a group entry larger than the
    // 1024-byte buffer also fails the lookup.
    uid_t uid = 0;
    gid_t own_group = 0;
    if (!varda::platform_account(&uid, &own_group))
        return false;
    // The group of the account's name, which need not be its own group.
    std::array<char, 1024> buf{};
    group gr{};
    group *grp = nullptr;
    if (::getgrnam_r(varda::kPlatformAccount, &gr, buf.data(), buf.size(), &grp) != 0 || grp == nullptr)
        return false;
    return ::fchown(fd, uid, gr.gr_gid) == 0;
}

}  // namespace

uint16_t crc16_xmodem(std::span<const uint8_t> bytes)
{
    // Table-driven CRC-16/XMODEM: start at 0, no final XOR; the single byte 0x01 gives table[1],
    // 0x1021.
    uint16_t crc = 0;
    for (const uint8_t b : bytes)
        crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ b) & 0xFF]);
    return crc;
}

namespace {

// The version file: a new file of root's put in place with one rename
// (what stood there moved aside or removed), written, then given to the
// service account, and read back only from the descriptor that wrote it:
// once the account holds the file it may put anything at the name.
UniqueFd write_ver_desc(const uint8_t *data, uint32_t length)
{
    // The subfile must go out in one write; a short write counts as failure. A chown failure is
    // only reported and the descriptor still returned.
    const varda::shared_names::Name &file = varda::shared_names::kVersionFile;
    varda::SharedDir dir;
    UniqueFd out(dir.open(file.folder, file.rules)
                     ? varda::put_fresh_file(dir, file.name, O_RDWR | O_CLOEXEC, 0600, file.rules)
                     : -1);
    if (!out.ok()) {
        report("Can't open file %s!\n", kVerDescPath);
        return {};
    }
    if (::write(out.get(), data, length) != static_cast<ssize_t>(length)) {
        report("Write subfile %s fail! \n", kVerDescPath);
        return {};
    }
    if (!give_to_service_account(out.get()))
        report("chown ver_desc.bin fail! \n");
    return out;
}

// Extracts file `id` of the package to `target`; for the version file the
// descriptor that wrote it, else any open descriptor.
UniqueFd extract_to(const char *package, const char *target, uint32_t id)
{
    // GetSPKFileInfo resolves the package and reads its header on its own; the package is then
    // opened a second time for the data. Zero-length entries are refused.
    spk_file_entry e{};
    if (GetSPKFileInfo(package, &e, id) != 0) {
        report("Get file info from SPK header fail! \n");
        return {};
    }
    if (e.length == 0) {
        report("File length is error!\n\n");
        return {};
    }
    UniqueFd in(open_realpath_checked(package, ::strnlen(package, kPathMax + 1), O_RDONLY | O_NOFOLLOW));
    if (!in.ok()) {
        report("Can't open file %s!\n", package);
        return {};
    }
    // An entry reaching past the end of the package is refused before any
    // memory is taken for it.
    struct stat st {};
    // The sum is taken in 64 bits so it cannot wrap: offset 0xFFFFFF00 with length 0x200 would
    // give 0x100 in 32 bits and pass.
    if (::fstat(in.get(), &st) != 0 || uint64_t{e.offset} + e.length > static_cast<uint64_t>(st.st_size)) {
        report("Get subfile from %s fail! \n", package);
        return {};
    }
    // The whole subfile is held in memory before it is written out.
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[e.length]);
    if (!data) {
        report("Can't alloc memory!\n");
        return {};
    }
    if (!pread_full(in.get(), data.get(), e.length, e.offset)) {
        report("Get subfile from %s fail! \n", package);
        return {};
    }
    // Only an exact match of kVerDescPath takes the shared-directory route; any other target is
    // created or truncated through open_realpath.
    if (target != nullptr && std::strcmp(target, kVerDescPath) == 0)
        return write_ver_desc(data.get(), e.length);
    UniqueFd out(open_realpath(target, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600, true));
    if (!out.ok()) {
        report("Can't open file %s!\n", target != nullptr ? target : "(null)");
        return {};
    }
    if (::write(out.get(), data.get(), e.length) != static_cast<ssize_t>(e.length)) {
        report("Write subfile %s fail! \n", target);
        return {};
    }
    return out;
}

}  // namespace

int extract_spk_subfile(const char *package, const char *target, uint32_t id)
{
    return extract_to(package, target, id).ok() ? 0 : -1;
}

}  // namespace varda::bootif

using namespace varda::bootif;  // NOLINT: this file's own helpers

extern "C" {

// The main table is searched first; the extension table, with another open of the package, is read
// only on a miss.
int GetSPKFileInfo(const char *package, spk_file_entry *out, uint32_t id)
{
    if (package == nullptr || out == nullptr)
        return -1;
    std::array<char, kPathMax + 1> path{};
    if (!resolve_path(package, path.data())) {
        report("file_path:%s check fail! err:%d\n", package, errno);
        return -1;
    }
    spk_pkg_header h{};
    if (!read_header(path.data(), h).ok())
        return -1;
    std::optional<spk_file_entry> found = find_row(&h.raw[kTableOffset], h.count(), id);
    if (!found)
        found = find_in_extension(path.data(), id);
    if (!found) {
        report("File not found in package!\n");
        return -1;
    }
    *out = *found;
    return 0;
}

// The message data is taken as the package path and then overwritten with the version text. The
// descriptor that wrote the file is rewound and read back instead of reopening the path.
int GetPktVer(int, pdtif_msg *msg)
{
    if (msg == nullptr)
        return -1;
    const char *package = reinterpret_cast<const char *>(msg->data);
    const UniqueFd fd = extract_to(package, kVerDescPath, SPK_ID_VER_DESC);
    if (!fd.ok())
        return -1;
    const off_t size = ::lseek(fd.get(), 0, SEEK_END);
    if (size <= 0) {
        report("move %s offset fail, iFileLen = 0x%x !\n", kVerDescPath, static_cast<unsigned>(size));
        return -1;
    }
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) {
        report("lseek %s fail! \n", kVerDescPath);
        return -1;
    }
    // One byte more than the file, zero-filled, so strstr always finds a terminator.
    std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<std::size_t>(size) + 1]());
    if (!text)
        return -1;
    if (!read_full(fd.get(), text.get(), static_cast<std::size_t>(size))) {
        report("Read %s fail! \n", kVerDescPath);
        return -1;
    }
    // The search starts SPK_FILE_HEAD_SIZE bytes into the file and runs only when the file is
    // longer than that.
    const char *marker = size > static_cast<off_t>(SPK_FILE_HEAD_SIZE)
                             ? std::strstr(text.get() + SPK_FILE_HEAD_SIZE, "[Soft Ver]")
                             : nullptr;
    if (marker == nullptr) {
        report("No version section in %s! \n", kVerDescPath);
        return -1;
    }
    const std::string version = version_text(marker);
    // The terminator is copied and counted too: "V1.2" gives length 5.
    std::memcpy(msg->data, version.c_str(), version.size() + 1);
    msg->length = static_cast<uint32_t>(version.size() + 1);
    return 0;
}

// All three names come from the environment, with fixed fallbacks, and are checked before anything
// is extracted. The dtb is optional and its extraction result ignored. All three extractions then
// run even if one fails, their results ORed, and the flash data area update follows in every case.
int EquipUpdateAllFile(const char *package)
{
    static constexpr const char *kFunc = "EquipUpdateAllFile";
    if (package == nullptr) {
        BOOTIF_ERR("%s : szSpkFileName is NULL.\r\n", kFunc);
        return -1;
    }
    struct Target {
        const char *var;
        const char *fallback;
        uint32_t id;
        std::array<char, 256> path{};
    };
    std::array<Target, 3> targets = {{
        {"bios", "bios_zq5105_mpu.bin", SPK_ID_BIOS, {}},
        {"kernel", "uImage_zq5105_mpu.bin", SPK_ID_KERNEL, {}},
        {"initrd", "initrd_zq5105_mpu.img", SPK_ID_INITRD, {}},
    }};
    // A name from the environment that climbs out of /boot is refused
    // before anything is written.
    auto leaves_boot = [](const char *var, const char *name) {
        if (!has_dot_dot(name))
            return false;
        report("%s : %s env variable %s leaves /boot.\r\n", kFunc, var, name);
        return true;
    };
    for (Target &t : targets) {
        EnvValue value;
        // Points into value, so it reads whatever get_env_value stores there.
        const char *name = value.data();
        // An empty value is treated like a missing one.
        if (get_env_value(t.var, value) != 0 || value[0] == '\0') {
            report("%s : get %s env variable fail.\r\n", kFunc, t.var);
            report("%s : set default %s env to %s.\r\n", kFunc, t.var, t.fallback);
            name = t.fallback;
        }
        if (leaves_boot(t.var, name))
            return -1;
        // A path too long for the buffer fails the whole install: with the 6-character "/boot/"
        // prefix, a name of 250 characters or more gives n of 256 or more.
        const int n = std::snprintf(t.path.data(), t.path.size(), "/boot/%s", name);
        if (n < 0 || static_cast<std::size_t>(n) >= t.path.size())
            return -1;
    }
    EnvValue dtb;
    if (get_env_value("dtb", dtb) == 0 && dtb[0] != '\0') {
        if (leaves_boot("dtb", dtb.data()))
            return -1;
        std::array<char, 256> path{};
        const int n = std::snprintf(path.data(), path.size(), "/boot/%s", dtb.data());
        // A dtb path that does not fit is skipped without an error.
        if (n > 0 && static_cast<std::size_t>(n) < path.size())
            (void)extract_spk_subfile(package, path.data(), SPK_ID_DTB);
    }
    int ret = 0;
    for (const Target &t : targets)
        ret |= extract_spk_subfile(package, t.path.data(), t.id);
    return ret | update_norflash_data_area();
}

}  // extern "C"
