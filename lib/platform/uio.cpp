// UIO devices and their maps: lookup under /sys/class/uio by number, by
// class-entry name or by physical address, and mapping through the device
// node (map N lives at offset N * page size).
#include <varda/uio.h>

#include "raii.h"
#include "uio_sysfs.h"

#include <brakset.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

extern "C" {
// Names of devices found by their class-entry name rather than by number; a name's position in
// this list is the device index that uio_find_dev returns for it. Entries are only appended here,
// so an index stays valid for the life of the process.
uio_match_list g_uio_match_list;
}

namespace {

using varda::uio::AttrFault;

constexpr const char *kClassDir = "/sys/class/uio";
constexpr int kMaxDevices = UIO_MAX_DEVICES;
constexpr int kMaxMaps = UIO_MAX_MAPS;
constexpr int kMaxMapsByAddr = 256;
// Buffer size for attribute paths; kAttrTextMax leaves one byte for the terminator that
// read_attr_text always writes.
constexpr size_t kAttrPathLen = 256;
constexpr size_t kNodePathLen = 64;
constexpr size_t kAttrTextMax = 4095;
constexpr size_t kPathMax = 4096;

using CStr = varda::MallocPtr<char>;

// Owns an open directory stream and closes it on scope exit; a null stream from a failed opendir
// is left alone.
struct Dir {
    DIR *d;
    ~Dir() { if (d) closedir(d); }
};

using varda::Fd;

bool same(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// The text of a sysfs attribute, trailing newlines removed; null when the
// path does not resolve or the file cannot be read.
CStr read_attr(const char *path)
{
    // read_attr_text reads at most cap - 1 bytes, so the 4096-byte buffer always has room for the
    // terminator. On a failed read the buffer is freed with the returned null.
    CStr text(static_cast<char *>(std::malloc(kAttrTextMax + 1)));
    if (!text || varda::uio::read_attr_text(path, text.get(), kAttrTextMax + 1).fault != AttrFault::none)
        return nullptr;
    return text;
}

// One numeric attribute (addr, offset, size) of a map; base 0 so that a
// 0x prefix reads as hexadecimal.
std::optional<uint64_t> read_map_number(const char *dev, int map, const char *attr, bool wide)
{
    char path[kAttrPathLen];
    if (sprintf_s(path, sizeof path, "%s/%s/maps/map%d/%s", kClassDir, dev, map, attr) < 0) {
        std::printf("sprintf_s failed, uio_name(%s), map_id(%d)\n", dev, map);
        return std::nullopt;
    }
    CStr text = read_attr(path);
    if (!text)
        return std::nullopt;
    auto v = varda::uio::parse_attr_number(text.get());
    // Offset and size go into 32-bit fields, so a narrow value above UINT32_MAX is refused rather
    // than truncated: a size of 0x100000000 would otherwise become 0.
    if (!v || (!wide && *v > UINT32_MAX))
        return std::nullopt;
    return v;
}

// Null in gives null out, so fill_dev stores null for a missing string; copies are released with
// free by the destroy functions.
char *heap_copy(const char *s) { return s ? strdup(s) : nullptr; }

// Fill a map record from the map's attributes; the record is touched only
// when every attribute was read.
bool fill_map(uio_map_info *info, const char *sysname, int32_t dev_index, int map,
              const char *map_name)
{
    // All three numbers are read before anything is written, and both strings are held by CStr
    // until the end, so a failed second strdup frees the first and leaves info as it was.
    auto offset = read_map_number(sysname, map, "offset", false);
    auto addr = read_map_number(sysname, map, "addr", true);
    auto size = read_map_number(sysname, map, "size", false);
    if (!offset || !addr || !size)
        return false;
    CStr name(heap_copy(map_name));
    CStr dev(heap_copy(sysname));
    if (!name || !dev)
        return false;
    info->dev_index = dev_index;
    info->map_index = map;
    // From here info owns both strings; destroy_uio_map_info frees them.
    info->map_name = name.release();
    info->addr = *addr;
    info->offset = static_cast<uint32_t>(*offset);
    info->size = static_cast<uint32_t>(*size);
    info->dev_name = dev.release();
    return true;
}

void fill_dev(uio_dev_info *info, int32_t index, const char *name_path, const char *name,
              const char *version_path)
{
    info->index = index;
    info->name_path = heap_copy(name_path);
    info->name = heap_copy(name);
    // The version is optional: an unreadable version attribute leaves a null pointer rather than
    // failing the lookup.
    info->version = version_path ? read_attr(version_path).release() : nullptr;
}

bool prepare_match_list()
{
    static std::once_flag once;
    // call_once makes concurrent first callers initialise the mutex exactly once. If
    // pthread_mutex_init fails, lock_ready stays 0 and, since the lambda never runs again, every
    // later call reports failure.
    std::call_once(once, [] {
        g_uio_match_list.count = 0;
        if (pthread_mutex_init(&g_uio_match_list.lock, nullptr) == 0)
            g_uio_match_list.lock_ready = 1;
    });
    return g_uio_match_list.lock_ready != 0;
}

// Locks the list mutex for its scope; only constructed after lock_ready has been checked.
struct MatchListLock {
    MatchListLock() { pthread_mutex_lock(&g_uio_match_list.lock); }
    ~MatchListLock() { pthread_mutex_unlock(&g_uio_match_list.lock); }
};

// Index of `name` in the match list, added when new: -1 when the list
// cannot be prepared, -2 when it is full.
int match_list_index(const char *name)
{
    if (!prepare_match_list())
        return -1;
    MatchListLock lock;
    auto &list = g_uio_match_list;
    // A name already listed gets its old index back, so repeated lookups of one device agree: the
    // first new name gets 0, the next 1.
    for (uint32_t i = 0; i < list.count; ++i)
        if (same(list.names[i], name))
            return static_cast<int>(i);
    // The cap keeps every index below kMaxDevices, the bound uio_find_dev_map enforces on
    // dev_index.
    if (list.count >= kMaxDevices)
        return -2;
    char *copy = heap_copy(name);
    if (!copy)
        return -2;
    list.names[list.count] = copy;
    return static_cast<int>(list.count++);
}

// The name the match list holds at `index`, or null.
CStr match_list_name(uint32_t index)
{
    if (!g_uio_match_list.lock_ready)
        return nullptr;
    MatchListLock lock;
    if (index >= g_uio_match_list.count)
        return nullptr;
    // A heap copy is returned so the caller's string does not depend on the list after the lock is
    // dropped.
    return CStr(heap_copy(g_uio_match_list.names[index]));
}

int open_flags(uint32_t flags)
{
    // Only bit 0 of flags is read: set, the node is opened without O_SYNC; clear (flags 0, say),
    // O_SYNC is added.
    return (flags & 1u) ? O_RDWR | O_NOFOLLOW : O_RDWR | O_SYNC | O_NOFOLLOW;
}

// The UIO node selects map N by the mmap offset N times the page size: with 4096-byte pages map 2
// is at offset 8192.
off_t map_offset(int map) { return static_cast<off_t>(map) * sysconf(_SC_PAGESIZE); }

// Overflow-free form of addr <= phys && phys + len <= addr + size.
bool covers(uint64_t addr, uint64_t size, uint64_t phys, uint64_t len)
{
    // Example: addr 0x1000, size 0x1000, phys 0x1800 gives phys - addr 0x800, so len up to 0x800
    // fits and 0x801 does not. Each subtraction is taken only after the comparison before it
    // guarantees it cannot wrap.
    return phys >= addr && phys - addr <= size && len <= size - (phys - addr);
}

// The entry name is copied into the match because the dirent storage is gone once the directory is
// closed.
struct PhysMatch {
    std::array<char, NAME_MAX + 1> entry;
    int map;
    uint64_t addr;
};

// The first map of any class entry whose range covers [phys, phys + len).
std::optional<PhysMatch> find_map_by_phys(uint64_t phys, uint32_t len)
{
    Dir dir{opendir(kClassDir)};
    if (!dir.d) {
        std::printf("open %s err, errno:%d\n", kClassDir, errno);
        return std::nullopt;
    }
    while (const dirent *de = readdir(dir.d)) {
        if (same(de->d_name, ".") || same(de->d_name, ".."))
            continue;
        // An unreadable map is skipped rather than ending the scan, so every entry is probed for
        // all 256 map numbers; size is only read for a map whose addr was read.
        for (int i = 0; i < kMaxMapsByAddr; ++i) {
            auto addr = read_map_number(de->d_name, i, "addr", true);
            auto size = addr ? read_map_number(de->d_name, i, "size", false) : std::nullopt;
            if (!addr || !size || !covers(*addr, *size, phys, len))
                continue;
            PhysMatch m{{}, i, *addr};
            // d_name is at most NAME_MAX characters, so with its terminator it fits the array.
            int rt = memcpy_s(m.entry.data(), m.entry.size(), de->d_name, std::strlen(de->d_name) + 1);
            if (rt != EOK) {
                std::printf("memcpy_s err, d_name:%s, err:%d\n", de->d_name, rt);
                std::printf("reset action err, ret:%d\n", rt);
                return std::nullopt;
            }
            return m;
        }
    }
    return std::nullopt;
}


// A mapping of `len` bytes at `off` of the node at `path`; MAP_FAILED when
// the node cannot be opened (open_failed set) or mapped.
void *map_node(const char *path, size_t len, off_t off, bool &open_failed)
{
    // The descriptor closes on return; the mapping stays valid without it. open_failed lets
    // uio_mmap tell a failed open from a failed mmap.
    Fd fd(open(path, O_RDWR | O_NOFOLLOW));
    open_failed = fd.get() < 0;
    if (open_failed)
        return MAP_FAILED;
    return mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), off);
}

// Holds 0 or 1 once the ioctl has answered; a failed open or ioctl leaves 2, so the driver is
// asked again next time.
std::atomic<int> g_support_flag{2};  // 2 until the driver has answered

constexpr const char *kSupportNode = "/dev/uio_mmap";
constexpr unsigned long kUioGetSupportFlag = 0x5502;
constexpr const char *kPcieNode = "/dev/pcie0";
constexpr unsigned long kPcieUioRegister = 0x5025;
constexpr size_t kUioNameField = 64;

// Request of uio_unregister_dev; the library fills the two name fields.
struct UioUnregisterRequest {
    char uio_name[kUioNameField];
    char map_name[kUioNameField];
    uint8_t reserved[20];
};
static_assert(sizeof(UioUnregisterRequest) == 148);
static_assert(offsetof(UioUnregisterRequest, map_name) == 64);

// A window larger than this, 64 KiB, is refused by dc_map_addrwin; kAddrWinFailed has the value of
// MAP_FAILED.
constexpr uint64_t kAddrWinMax = 0x10000;
constexpr size_t kAddrWinName = 64;
constexpr size_t kAddrWinNumber = 32;
void *const kAddrWinFailed = reinterpret_cast<void *>(-1);

void report_addrwin_read(const varda::uio::AttrRead &r, const char *path)
{
    // Prints nothing for AttrFault::none, so callers may pass every result through it.
    switch (r.fault) {
    case AttrFault::none:
        break;
    case AttrFault::path:
        std::printf("file_path check fail! \n");
        break;
    case AttrFault::open:
        std::printf("failed to open %s: %d\n", path, r.err);
        break;
    case AttrFault::read:
        std::printf("failed to read file! %d\n", r.err);
        break;
    }
}

// Map 0's addr or size for dc_map_addrwin.
std::optional<uint64_t> addrwin_number(const char *entry, const char *attr)
{
    char path[kAttrPathLen];
    int rc = sprintf_s(path, sizeof path, "%s/%s/maps/map0/%s", kClassDir, entry, attr);
    if (rc < 0) {
        std::printf("construct /sys/class/uio/%s/maps/map0/%s fail %d!\n", entry, attr, rc);
        return std::nullopt;
    }
    char text[kAddrWinNumber];
    // Only map0 is read; the 32-byte buffer takes at most 31 characters of text.
    auto r = varda::uio::read_attr_text(path, text, sizeof text);
    report_addrwin_read(r, path);
    // On a path or open fault nothing was written to text, so it is parsed only on success.
    return r.fault == AttrFault::none ? varda::uio::parse_attr_number(text) : std::nullopt;
}

// The first class entry whose device name starts with `name`.
std::optional<std::array<char, NAME_MAX + 1>> find_addrwin_entry(const char *name)
{
    Dir dir{opendir(kClassDir)};
    if (!dir.d) {
        std::printf("failed to open dir /sys/class/uio.\n");
        return std::nullopt;
    }
    // The length is bounded at 65, so a name longer than the 64-byte field is measured no further
    // and then matches nothing.
    const size_t name_len = strnlen(name, kAddrWinName + 1);
    while (const dirent *de = readdir(dir.d)) {
        if (same(de->d_name, ".") || same(de->d_name, ".."))
            continue;
        char path[kAttrPathLen];
        int rc = sprintf_s(path, sizeof path, "%s/%s/name", kClassDir, de->d_name);
        if (rc < 0) {
            std::printf("failed to construct string %s/%s/name %d\n", kClassDir, de->d_name, rc);
            continue;
        }
        char text[kAddrWinName];
        // A failed read skips this entry rather than ending the search.
        auto r = varda::uio::read_attr_text(path, text, sizeof text);
        if (r.fault != AttrFault::none) {
            report_addrwin_read(r, path);
            std::printf("failed to get uio drv name: %d\n", -1);
            continue;
        }
        // A prefix match: name "pcie" would accept a device named "pcie_win0". readdir order
        // decides which of several matches is first.
        if (name_len > kAddrWinName || std::strncmp(text, name, name_len) != 0)
            continue;
        std::array<char, NAME_MAX + 1> entry{};
        if (strcpy_s(entry.data(), entry.size(), de->d_name) != EOK)
            continue;
        return entry;
    }
    return std::nullopt;
}

}  // namespace

namespace varda::uio {

AttrRead read_attr_text(const char *path, char *buf, std::size_t cap)
{
    // Class entries are symlinks, so the path is resolved first; realpath's failure is reported
    // with its errno.
    CStr real(realpath(path, nullptr));
    if (!real)
        return {AttrFault::path, errno};
    std::FILE *f = std::fopen(real.get(), "r");
    if (!f)
        return {AttrFault::open, errno};
    // cap must be at least 1. At most cap - 1 bytes are read, so buf[n] is always in bounds;
    // longer text is cut off silently.
    size_t n = std::fread(buf, 1, cap - 1, f);
    const bool failed = std::ferror(f) != 0;
    // errno is saved before fclose can change it.
    const int err = errno;
    std::fclose(f);
    if (failed) {
        buf[0] = '\0';
        return {AttrFault::read, err};
    }
    // Trailing newlines go so names compare exactly: "uio_dev\n\n" becomes "uio_dev".
    while (n > 0 && buf[n - 1] == '\n')
        --n;
    buf[n] = '\0';
    return {AttrFault::none, 0};
}

std::optional<uint64_t> parse_attr_number(const char *text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    // The number itself must come next: strtoull would skip other white
    // space too and then wrap a minus round.
    if (*text < '0' || *text > '9')
        return std::nullopt;
    // strtoull sets errno only on error, so it is cleared first to tell ERANGE from a stale value.
    errno = 0;
    char *end = nullptr;
    // Base 0 takes "0x1000" as 4096 and also reads a leading 0 as octal, so "010" gives 8.
    unsigned long long v = std::strtoull(text, &end, 0);
    if (end == text || errno == ERANGE)
        return std::nullopt;
    // Only spaces, tabs and newlines may follow the number: "12abc" is refused.
    while (*end == ' ' || *end == '\t' || *end == '\n')
        ++end;
    if (*end != '\0')
        return std::nullopt;
    return v;
}

}  // namespace varda::uio

extern "C" {

void init_uio_dev_info(uio_dev_info *info)
{
    if (!info) {
        std::printf("[init_uio_dev_info error]:info is NULL\n");
        return;
    }
    // dev_index -1 marks a record not yet filled; the pointers are nulled so destroy_uio_dev_info
    // may be called on it at once.
    info->index = -1;
    info->name_path = nullptr;
    info->name = nullptr;
    info->version = nullptr;
}

void destroy_uio_dev_info(uio_dev_info *info)
{
    if (!info) {
        std::printf("destroy_uio_dev_info para is NULL\n");
        return;
    }
    std::free(info->name_path);
    std::free(info->name);
    std::free(info->version);
    // Pointers are nulled after freeing, so destroying the same record twice frees nothing twice.
    info->name_path = nullptr;
    info->name = nullptr;
    info->version = nullptr;
}

void init_uio_map_info(uio_map_info *info)
{
    if (!info) {
        std::printf("init_uio_map_info para is NULL\n");
        return;
    }
    // dev_index is left alone here, which is why uio_mmap_by_devname sets it before calling this.
    info->map_index = -1;
    info->map_name = nullptr;
    info->addr = 0;
    info->offset = 0;
    info->size = 0;
    info->dev_name = nullptr;
}

void destroy_uio_map_info(uio_map_info *info)
{
    if (!info) {
        std::printf("destroy_uio_map_info para is NULL\n");
        return;
    }
    std::free(info->map_name);
    std::free(info->dev_name);
    info->map_name = nullptr;
    info->dev_name = nullptr;
}

int uio_find_dev(int start, const char *name, uio_dev_info *info)
{
    if (!name || start < 0)
        return -1;

    char path[kAttrPathLen];
    // Numbered entries uio<start>, uio<start+1> and so on are tried; the first one whose name
    // cannot be read ends the scan, so a gap in the numbering stops it there.
    for (int n = start; n < kMaxDevices; ++n) {
        sprintf_s(path, sizeof path, "%s/uio%d/name", kClassDir, n);
        CStr text = read_attr(path);
        if (!text)
            break;
        if (same(text.get(), name)) {
            if (info) {
                char version[kAttrPathLen];
                sprintf_s(version, sizeof version, "%s/uio%d/version", kClassDir, n);
                // path still holds this entry's name attribute path, stored as name_path.
                fill_dev(info, n, path, name, version);
            }
            return n;
        }
    }

    // A class entry called like the device.  A name with a slash would
    // reach outside the class directory.
    if (std::strchr(name, '/') != nullptr)
        return -1;
    if (sprintf_s(path, sizeof path, "%s/%s/name", kClassDir, name) < 0) {
        std::printf("sprintf_s failed, uio_name = %s\n", name);
        return -1;
    }
    CStr text = read_attr(path);
    // The class entry's own name attribute must equal the name it was reached by.
    if (!text || !same(text.get(), name))
        return -1;
    if (info) {
        char version[kAttrPathLen];
        if (sprintf_s(version, sizeof version, "%s/%s/version", kClassDir, name) < 0) {
            std::printf("sprintf_s path fialed, uio_name = %s\n", name);
            // The record is filled without a version; -2 here is also what match_list_index
            // returns for a full list.
            fill_dev(info, 0, path, name, nullptr);
            return -2;
        }
        fill_dev(info, 0, path, name, version);
    }
    // A device found this way is reported by its match-list index, while info, if given, carries
    // index 0.
    return match_list_index(name);
}

int uio_find_dev_map(uint32_t dev_index, int start, const char *map_name, uio_map_info *info)
{
    if (dev_index >= kMaxDevices || !map_name || start < 0)
        return -1;

    char path[kAttrPathLen];
    // A match-list index is tried as a uio number first, so if uio<dev_index> has a map of that
    // name it wins; a failed fill_map falls through to the listed device.
    for (int i = start; i < kMaxMaps; ++i) {
        sprintf_s(path, sizeof path, "%s/uio%u/maps/map%d/name", kClassDir, dev_index, i);
        CStr text = read_attr(path);
        if (!text)
            break;
        if (!same(text.get(), map_name))
            continue;
        if (!info)
            return i;
        char dev[16];
        if (sprintf_s(dev, sizeof dev, "uio%u", dev_index) < 0)
            std::printf("sprintf_s path falied, dev_index = %d\n", static_cast<int>(dev_index));
        else if (fill_map(info, dev, static_cast<int32_t>(dev_index), i, map_name))
            return i;
        break;
    }

    CStr name = match_list_name(dev_index);
    if (!name)
        return -1;
    for (int i = start; i < kMaxMaps; ++i) {
        // A formatting error is returned as sprintf_s gave it.
        int rt = sprintf_s(path, sizeof path, "%s/%s/maps/map%d/name", kClassDir, name.get(), i);
        if (rt < 0) {
            std::printf("sprintf_s %s failed, rt = %d\r\n", name.get(), rt);
            return rt;
        }
        CStr text = read_attr(path);
        if (!text)
            break;
        if (!same(text.get(), map_name))
            continue;
        // Returns -2 when the record could not be filled, -3 below when no map of that name
        // exists.
        if (info && !fill_map(info, name.get(), 0, i, map_name))
            return -2;
        return i;
    }
    return -3;
}

int uio_get_index(const char *dev_name, const char *map_name, int *dev_index, int *map_index)
{
    if (!dev_name || !map_name || !dev_index || !map_index) {
        std::printf("Some parameter is illegal\n");
        return -1;
    }
    // Every failure of the lookup below is reduced to -2 or -3 for the caller.
    int dev = uio_find_dev(0, dev_name, nullptr);
    if (dev < 0) {
        std::printf("find uio dev(%s) failed, _uio_index[%d]\n", dev_name, dev);
        return -2;
    }
    int map = uio_find_dev_map(static_cast<uint32_t>(dev), 0, map_name, nullptr);
    if (map < 0) {
        std::printf("find map(%s) of uio dev(%s) failed, _map_index[%d]\n", map_name, dev_name, map);
        return -3;
    }
    *dev_index = dev;
    *map_index = map;
    return 0;
}

char *get_real_path(const char *path, uint32_t limit)
{
    if (!path || limit == 0) {
        std::printf("path is null, or len is 0\n");
        return nullptr;
    }
    // Example: limit 64 and a 70-character path give len 65, which is refused without reading the
    // rest.
    size_t len = strnlen(path, static_cast<size_t>(limit) + 1);
    if (len > limit) {
        std::printf("strlen(len)(%zu) > len (%zu)\n", std::strlen(path), static_cast<size_t>(limit));
        return nullptr;
    }
    CStr out(static_cast<char *>(std::malloc(kPathMax)));
    if (!out) {
        std::printf("malloc fails, errno:%d\n", errno);
        return nullptr;
    }
    static_assert(kPathMax >= PATH_MAX, "realpath needs PATH_MAX bytes");
    // realpath writes up to PATH_MAX bytes into the buffer, hence the static_assert. The result is
    // the caller's to free.
    if (len > kPathMax || realpath(path, out.get()) == nullptr) {
        std::printf("path check fail, %s\n", path);
        return nullptr;
    }
    return out.release();
}

int uio_get_map_vaddr(const char *dev_name, const char *map_name, uint32_t length, uint32_t flags,
                      void **out)
{
    if (!dev_name || !map_name || !out || length == 0) {
        std::printf("para is NULL\n");
        return -1;
    }
    int dev = -1;
    int map = -1;
    int ret = uio_get_index(dev_name, map_name, &dev, &map);
    if (ret != 0) {
        std::printf("uio_get_index %s/%s err, ret:%x\n", dev_name, map_name, static_cast<unsigned>(ret));
        return -2;
    }

    char node[kNodePathLen];
    CStr listed = match_list_name(static_cast<uint32_t>(dev));
    // A device found by name is opened as /dev/<name>; any other, say uio3 when list entry 3 is
    // some other name, as /dev/uio<dev>.
    if (listed && same(listed.get(), dev_name)) {
        ret = snprintf_s(node, sizeof node, sizeof node - 1, "/dev/%s", dev_name);
        if (ret < 0)
            std::printf("snprintf_s err, /dev/%s, ret:%d\n", dev_name, ret);
    } else {
        ret = snprintf_s(node, sizeof node, sizeof node - 1, "/dev/uio%d", dev);
        if (ret < 0)
            std::printf("snprintf_s err, /dev/uio%d, ret:%d\n", dev, ret);
    }
    if (ret < 0) {
        std::printf("get adapt uio full-path name(%s) err, ret:%x\n", dev_name, static_cast<unsigned>(ret));
        return -3;
    }

    CStr real(get_real_path(node, kNodePathLen));
    if (!real) {
        std::printf("get real path(%s) err\n", node);
        return -4;
    }
    Fd fd(open(real.get(), open_flags(flags)));
    if (fd.get() < 0) {
        std::printf("open %s err, errno:%d\n", real.get(), errno);
        return -5;
    }
    // The mapping starts at the map's page; unlike uio_mmap, the map's offset within that page is
    // not added.
    void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), map_offset(map));
    if (p == MAP_FAILED || p == nullptr) {
        std::printf("mmap fails, errno:%d\n", errno);
        return -6;
    }
    *out = p;
    return 0;
}

int uio_get_vaddr_with_phy_addr(uint64_t phys, uint32_t length, uint32_t flags, void **base,
                                uint64_t *offset)
{
    if (length == 0 || !base || !offset) {
        std::printf("some par is illeagel.\n");
        return -1;
    }

    auto found = find_map_by_phys(phys, length);
    if (!found) {
        std::printf("mathch uio map failed, len(0x%x), ret:%d.\n", length, -2);
        return -2;
    }
    const char *entry = found->entry.data();
    uint64_t addr = found->addr;

    char node[kNodePathLen];
    int rt = snprintf_s(node, sizeof node, sizeof node - 1, "/dev/%s", entry);
    if (rt < 0) {
        std::printf("snprintf_s err, ret:%d, uio name:%s\n", rt, entry);
        return -3;
    }
    CStr real(get_real_path(node, kNodePathLen));
    if (!real) {
        std::printf("get real path err, %s\n", node);
        return -4;
    }
    Fd fd(open(real.get(), open_flags(flags)));
    if (fd.get() < 0) {
        std::printf("open %s failed, errno:%d\n", real.get(), errno);
        return -5;
    }
    // Maps from the start of the covering map through phys + length. Example: addr 0x1000, phys
    // 0x1800, length 0x100 give span 0x900 and *offset 0x800, so the data is at *base + *offset.
    uint64_t span = phys + length - addr;
    void *p = span <= SIZE_MAX
                  ? mmap(nullptr, static_cast<size_t>(span), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(),
                         map_offset(found->map))
                  : MAP_FAILED;
    if (p == MAP_FAILED) {
        // With a span too large mmap was never called, so EOVERFLOW is printed instead of errno.
        std::printf("mmap failed, errno:%d\n", span <= SIZE_MAX ? errno : EOVERFLOW);
        return -6;
    }
    *base = p;
    *offset = phys - addr;
    return 0;
}

int uio_mmap(uio_map_info *info, void **out)
{
    if (!info || !out || info->map_index < 0)
        return -1;
    // The map's offset is its start within the first page: size 0x100 with offset 0x80 maps 0x180
    // bytes and returns base + 0x80.
    const uint64_t span = static_cast<uint64_t>(info->size) + info->offset;
    if (span > SIZE_MAX)
        return -3;
    const off_t off = map_offset(info->map_index);
    bool open_failed = false;

    // A device found by name carries index 0, which is another device's
    // number: only a record of a numbered device tries /dev/uio<index>.
    char numbered[kNodePathLen];
    // /dev/uio<index> is tried only when the record has no device name or its name is
    // "uio<index>"; a failure there falls back to /dev/<dev_name>.
    if (info->dev_index >= 0 && sprintf_s(numbered, sizeof numbered, "uio%d", info->dev_index) > 0 &&
        (!info->dev_name || same(numbered, info->dev_name))) {
        char node[kNodePathLen];
        sprintf_s(node, sizeof node, "/dev/%s", numbered);
        void *p = map_node(node, static_cast<size_t>(span), off, open_failed);
        if (p != MAP_FAILED) {
            *out = static_cast<char *>(p) + info->offset;
            return 0;
        }
    }

    if (!info->dev_name)
        return -1;
    char node[kAttrPathLen];
    if (sprintf_s(node, sizeof node, "/dev/%s", info->dev_name) < 0) {
        std::printf("sprintf_s failed, name = %s\n", info->dev_name);
        return -1;
    }
    CStr real(realpath(node, nullptr));
    if (!real)
        return -1;
    void *p = map_node(real.get(), static_cast<size_t>(span), off, open_failed);
    if (p == MAP_FAILED)
        return open_failed ? -1 : -3;
    *out = static_cast<char *>(p) + info->offset;
    return 0;
}

void *uio_mmap_by_devname(const char *dev_name, const char *map_name, uint32_t *size)
{
    if (!dev_name || !map_name) {
        std::printf("[uio lib] param is NULL\n");
        return nullptr;
    }
    int dev = uio_find_dev(0, dev_name, nullptr);
    if (dev < 0) {
        std::printf("[uio lib] uio_find_dev %s failed, %d\n", dev_name, dev);
        return nullptr;
    }
    uio_map_info map;
    // init_uio_map_info does not set dev_index, so it is set first.
    map.dev_index = dev;
    init_uio_map_info(&map);
    void *addr = nullptr;
    if (uio_find_dev_map(static_cast<uint32_t>(dev), 0, map_name, &map) < 0) {
        std::printf("[uio lib] uio_find_dev_map %s fail\n", map_name);
    } else if (int rc = uio_mmap(&map, &addr); rc != 0) {
        std::printf("[uio lib] uio_mmap %s fail: %d\n", map_name, rc);
        addr = nullptr;
    } else if (size) {
        *size = map.size;
    }
    // Only the record's strings are freed; the mapping outlives it.
    destroy_uio_map_info(&map);
    return addr;
}

int uio_open_dev(int n)
{
    char node[kNodePathLen];
    if (sprintf_s(node, sizeof node, "/dev/uio%d", n) < 0)
        return -1;
    int fd = open(node, O_RDWR | O_NOFOLLOW);
    // The descriptor belongs to the caller; any open failure gives -1.
    return fd < 0 ? -1 : fd;
}

int uio_open_dev_with_name(const char *name, int n)
{
    if (!name) {
        std::printf("param is NULL\n");
        return -1;
    }
    if (n > 255)
        return -10;
    char node[kAttrPathLen];
    int rc = sprintf_s(node, sizeof node, "/dev/%s", name);
    if (rc < 0) {
        std::printf("sprintf_s failed, dev_name: %s\n", name);
        return rc;
    }
    CStr real(realpath(node, nullptr));
    if (!real) {
        std::printf("path error - %s\n", node);
        return -1;
    }
    int fd = open(real.get(), O_RDWR | O_NOFOLLOW);
    return fd < 0 ? -1 : fd;
}

int is_uio_support(void)
{
    int flag = g_support_flag.load(std::memory_order_relaxed);
    if (flag != 2)
        return flag == 1;
    // Failures return 0 without caching, leaving the flag at 2.
    Fd fd(open(kSupportNode, O_RDWR | O_NOFOLLOW));
    if (fd.get() < 0)
        return 0;
    int answer = 2;
    int rc = ioctl(fd.get(), kUioGetSupportFlag, &answer);
    if (rc != 0) {
        std::printf("ioctl UIO_GET_SUPPORT_FLAG_CMD ret:%d\n", rc);
        return 0;
    }
    flag = answer == 1 ? 1 : 0;
    g_support_flag.store(flag, std::memory_order_relaxed);
    return flag;
}

int uio_unregister_dev(const char *uio_name, const char *map_name)
{
    if (is_uio_support() == 0 || !uio_name || !map_name) {
        std::printf("not support uio, or input par is illegal, support flag(%d).\n",
                    g_support_flag.load(std::memory_order_relaxed));
        return -1;
    }
    Fd fd(open(kPcieNode, O_RDWR | O_NOFOLLOW));
    if (fd.get() < 0) {
        std::printf("open %s fails, errno:%d\n", kPcieNode, errno);
        return -2;
    }
    UioUnregisterRequest req{};
    // Each name is copied with its terminator; at 64 characters or more strnlen gives 64, 65 bytes
    // exceed the field, and the call returns -3, so names are limited to 63 characters.
    errno_t err = memcpy_s(req.uio_name, sizeof req.uio_name, uio_name, strnlen(uio_name, kUioNameField) + 1);
    if (err == EOK)
        err = memcpy_s(req.map_name, sizeof req.map_name, map_name, strnlen(map_name, kUioNameField) + 1);
    if (err != EOK) {
        std::printf("memcpy_s uio_name or map_name err, err:%u\n", static_cast<unsigned>(err));
        return -3;
    }
    int rc = ioctl(fd.get(), kPcieUioRegister, &req);
    if (rc != 0) {
        std::printf("ioctl PCIE_CMD_UIO_REGISTER fails, ret:%d\n", rc);
        return -4;
    }
    return 0;
}

void *dc_map_addrwin(const char *name, int prot, int flags, uint64_t *addr, uint32_t *size)
{
    // Every failure returns kAddrWinFailed, not null, so callers compare against MAP_FAILED; *addr
    // and *size are written only on success.
    if (!name || !addr || !size)
        return kAddrWinFailed;
    auto entry = find_addrwin_entry(name);
    if (!entry) {
        std::printf("failed to get addr win by name %s\n", name);
        return kAddrWinFailed;
    }
    auto phys = addrwin_number(entry->data(), "addr");
    if (!phys) {
        std::printf("failed to get addr!\n");
        return kAddrWinFailed;
    }
    auto len = addrwin_number(entry->data(), "size");
    if (!len) {
        std::printf("failed to get size!\n");
        return kAddrWinFailed;
    }
    if (*len == 0) {
        std::printf("size should not be zero!\n");
        return kAddrWinFailed;
    }
    if (*len > kAddrWinMax) {
        std::printf("size out of range 0x%llx\n", static_cast<unsigned long long>(*len));
        return kAddrWinFailed;
    }
    char node[kNodePathLen];
    int rc = sprintf_s(node, sizeof node, "/dev/%s", entry->data());
    if (rc < 0) {
        std::printf("failed to get device path /dev/%s %d!\n", entry->data(), rc);
        return kAddrWinFailed;
    }
    CStr real(realpath(node, nullptr));
    if (!real) {
        std::printf("file_path check fail! \n");
        return kAddrWinFailed;
    }
    Fd fd(open(real.get(), O_RDWR | O_NOFOLLOW));
    if (fd.get() < 0) {
        std::printf("failed to open %s\n", real.get());
        return kAddrWinFailed;
    }
    // Offset 0 selects map0, the map whose addr and size were read above.
    void *p = mmap(nullptr, static_cast<size_t>(*len), prot, flags, fd.get(), 0);
    if (p == MAP_FAILED)
        return kAddrWinFailed;
    *addr = *phys;
    *size = static_cast<uint32_t>(*len);
    return p;
}

int dc_unmap_addrwin(void *addr, uint32_t len)
{
    // Returns munmap's result: 0, or -1 with errno set.
    return munmap(addr, len);
}

}  // extern "C"
